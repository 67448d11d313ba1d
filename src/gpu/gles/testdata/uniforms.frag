#version 300 es
// Uses one uniform of every kind the setters write, so all stay active.
precision highp float;

uniform bool uFlag;
uniform int uInt;
uniform float uFloat;
uniform vec2 uVec2;
uniform vec3 uVec3;
uniform float uArray1[2];
uniform vec3 uArray3[2];
uniform vec4 uArray4[2];
uniform mat3 uMat3[2];
uniform mat4 uMat4;

out vec4 fragColor;

void main() {
  float sum = (uFlag ? 1.0 : 0.0) + float(uInt) + uFloat + uVec2.x + uVec3.y +
              uArray1[1] + uArray3[1].z + uArray4[1].w + uMat3[1][2][0] +
              uMat4[3][1];
  fragColor = vec4(sum);
}

#version 300 es
// A quad placed by a world-to-NDC matrix; texture coordinates follow from
// the clip-space position.
precision highp float;

uniform mat4 uNdcFromWorld;
uniform mat4 uTextureFromNdc;

in vec2 vXY;
out vec2 vTexCoord;

void main() {
  gl_Position = uNdcFromWorld * vec4(vXY, 0.0, 1.0);
  vTexCoord = (uTextureFromNdc * gl_Position).xy;
}

#version 300 es
// Full-screen pass: the quad's corner in normalized device coordinates, and
// the texture coordinate of the fragment (0..1 over the viewport with
// uTextureMatrix = TextureSpaceFromNdc()).
precision highp float;

uniform highp mat4 uTextureMatrix;

layout(location = 0) in highp vec2 vXY;

out highp vec2 vTexCoord;

void main() {
  vec4 position = vec4(vXY, 0.0, 1.0);
  gl_Position = position;
  vTexCoord = (uTextureMatrix * position).xy;
}

#version 300 es
// Full-screen pass whose fragment shader addresses its inputs from
// gl_FragCoord. Fed by the quad's two components, z and w default to 0 and 1.
precision highp float;

layout(location = 0) in highp vec4 position;

void main() {
  gl_Position = position;
}

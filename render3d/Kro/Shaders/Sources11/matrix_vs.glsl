#version 330 core
// Position (x, y, z, 1) as a row vector times "ProjMatrix", which the buffer holds
// column by column; texture coordinates and colour pass through.
layout(std140) uniform vs_b0 {
  mat4 ProjMatrix;
} MatrixBuffer;

in vec4 POSITION;
in vec4 TEXCOORD;
in vec4 COLOR;
out vec4 vTexCoord;
out vec4 vColor;

void main() {
  gl_Position = vec4(POSITION.xyz, 1.0) * MatrixBuffer.ProjMatrix;
  vTexCoord = TEXCOORD;
  vColor = COLOR;
}

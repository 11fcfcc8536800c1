#version 330 core
// The vertex shader that pixel shaders read from source files are paired with (entry
// "VS"), and a plain colour pixel shader (entry "PS").
#ifdef VS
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
#endif
#ifdef PS
in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

void main() {
  SV_Target0 = vColor;
}
#endif

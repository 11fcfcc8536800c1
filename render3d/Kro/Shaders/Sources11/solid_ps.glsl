#version 330 core
// The vertex colour (clears and untextured quads).
in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

void main() {
  SV_Target0 = vColor;
}

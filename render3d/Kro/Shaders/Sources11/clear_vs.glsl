#version 330 core
// Positions in pixels around the viewport centre: x, y divided by half the viewport
// size, z by its height; texture coordinates and colour pass through.
layout(std140) uniform vs_b0 {
  vec4 viewportSize;
} VSBuffer;

in vec4 POSITION;
in vec4 TEXCOORD;
in vec4 COLOR;
out vec4 vTexCoord;
out vec4 vColor;

void main() {
  gl_Position = vec4(POSITION.xy / (VSBuffer.viewportSize.xy * 0.5), POSITION.z / VSBuffer.viewportSize.y, 1.0);
  vTexCoord = TEXCOORD;
  vColor = COLOR;
}

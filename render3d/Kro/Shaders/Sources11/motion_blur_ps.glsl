#version 330 core
// Motion-blur accumulation: (texture 0 + texture 1 * slot 0.x) * slot 0.y.
uniform sampler2D ps_t0;  // the sum so far
uniform sampler2D ps_t1;  // the new sub-frame

layout(std140) uniform ps_b0 {
  vec4 Weights;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

void main() {
  SV_Target0 = (texture(ps_t0, vTexCoord.xy) + texture(ps_t1, vTexCoord.zw) * Params.Weights.x) * Params.Weights.y;
}

#version 330 core
// One horizontal pass of the 7-tap blur: slot 0 = the weights of offsets 3, 2, 1 and 0
// (mirrored on the other side), slot 1.x = one step in texture coordinates.
uniform sampler2D ps_t0;

layout(std140) uniform ps_b0 {
  vec4 Weights;
  vec4 Step;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

vec4 At(float k) {
  float d = k * Params.Step.x;
  return texture(ps_t0, clamp(vTexCoord.xy + vec2(d, 0.0), 0.0, 1.0));
}

void main() {
  vec4 w = Params.Weights;
  SV_Target0 = (At(-3.0) + At(3.0)) * w.x + (At(-2.0) + At(2.0)) * w.y + (At(-1.0) + At(1.0)) * w.z + At(0.0) * w.w;
}

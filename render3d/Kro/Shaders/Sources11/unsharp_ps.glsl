#version 330 core
// Unsharp mask: slot 0 = (texel width, texel height, threshold, amount), slot 1 = the
// clamp rectangle in texture coordinates. Blur is the 3 * 3 binomial of the clamped
// neighbours; differences of at least the threshold are scaled by the amount.
uniform sampler2D ps_t0;

layout(std140) uniform ps_b0 {
  vec4 Step;
  vec4 Clamp;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

vec4 At(vec2 tc) {
  return texture(ps_t0, clamp(tc, Params.Clamp.xy, Params.Clamp.zw));
}

void main() {
  vec2 tc = vTexCoord.xy, d = Params.Step.xy;
  vec4 colour = At(tc);
  vec4 blur = (At(tc + vec2(-d.x, -d.y)) + 2.0 * At(tc + vec2(0.0, -d.y)) + At(tc + vec2(d.x, -d.y)) +
               2.0 * At(tc + vec2(-d.x, 0.0)) + 4.0 * colour + 2.0 * At(tc + vec2(d.x, 0.0)) +
               At(tc + vec2(-d.x, d.y)) + 2.0 * At(tc + vec2(0.0, d.y)) + At(tc + vec2(d.x, d.y))) / 16.0;
  vec3 diff = colour.rgb - blur.rgb;
  vec3 sharp = colour.rgb + diff * Params.Step.w;
  vec3 result = mix(colour.rgb, sharp, greaterThanEqual(abs(diff), vec3(Params.Step.z)));
  SV_Target0 = vec4(clamp(result, 0.0, 1.0), colour.a);
}

// What the directional blur entries share: taps at the texture coordinate + i times
// the direction (slot 0), held inside the texture; the tap counts are in slot 1.
uniform sampler2D ps_t0;

layout(std140) uniform ps_b0 {
  vec4 Direction;
  vec4 KSize;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

vec2 TapAt(float i) { return clamp(vTexCoord.xy + i * Params.Direction.xy, 0.0, 1.0); }

vec4 At(float i) { return texture(ps_t0, TapAt(i)); }

// Lookup coordinates from the volume's own edge, so that 0 and 1 land on the centres
// of the first and last entries whatever its size.
vec3 Lookup(sampler3D lut, vec3 c) {
  vec3 n = vec3(textureSize(lut, 0));
  return texture(lut, c * (n - 1.0) / n + 0.5 / n).rgb;
}

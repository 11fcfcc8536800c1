// Limited-range Y'CbCr to RGB with the coefficients (v to R, v to G, u to G, u to B).
vec3 ToRGB(float y, float u, float v, vec4 c) {
  y = 1.16438 * (y - 0.0627451);
  u -= 0.5019608;
  v -= 0.5019608;
  return clamp(vec3(y + v * c.x, y - v * c.y - u * c.z, y + u * c.w), 0.0, 1.0);
}

/*
 * Converts rows of pixels in place: each pixel is widened to three floats, run through a virtual
 * Encode or Decode and rounded back to bytes. The row loops live in the base class; a subclass
 * changes the maths through Encode and Decode, and its own byte range through FloatToBytes and
 * BytesToFloat. Decoding reads the class's range and writes full range, encoding does the reverse.
 * The shared converters are made on demand under one lock, and pointers to them must not be used
 * after FinalizeFloatColor.
 */
#include "imaging/FloatColor.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace qv {

namespace {
std::mutex SharedLock;
TYUVPixelConverter* YUVConverters[3] = {};
TFloatPixelConverter* GammaConverters[2] = {};

// The clamp comes before the cast because casting a float outside 0..255 to uint8_t is undefined.
// 300 gives 255 and -3 gives 0.
uint8_t ClampByte(float v) {
  const float r = std::nearbyint(v);
  return static_cast<uint8_t>(std::clamp(r, 0.0f, 255.0f));
}
}  // namespace

// ---- base ----

void TFloatPixelConverter::FloatToBytes(uint8_t* out, const TFloatTriple& in) { FloatToFullRange(out, in); }

// Without an override the class's own range is the full range, so both ends of the row loops then
// use 0..255.
void TFloatPixelConverter::BytesToFloat(TFloatTriple& out, const uint8_t* in) { FullRangeToFloat(out, in); }

void TFloatPixelConverter::FullRangeToFloat(TFloatTriple& out, const uint8_t* in) {
  constexpr float k = 1.0f / 255.0f;
  for (int i = 0; i < 3; ++i) out.V[i] = in[i] * k;
}

void TFloatPixelConverter::FloatToFullRange(uint8_t* out, const TFloatTriple& in) {
  for (int i = 0; i < 3; ++i) out[i] = ClampByte(in.V[i] * 255.0f);
}

void TFloatPixelConverter::DecodeRow(uint8_t* row, int32_t start, int32_t count) {
  // start counts pixels, not bytes; it is widened before the multiplication so that a large value
  // cannot overflow 32 bits.
  uint8_t* p = row + static_cast<ptrdiff_t>(start) * 3;
  for (int32_t i = 0; i < count; ++i, p += 3) {
    TFloatTriple in, out;
    BytesToFloat(in, p);
    Decode(out, in);
    FloatToFullRange(p, out);
  }
}

void TFloatPixelConverter::DecodeRow2(uint8_t* row, int32_t start, int32_t count) { DecodeRow(row, start, count); }

void TFloatPixelConverter::EncodeRow(uint8_t* row, int32_t start, int32_t count) {
  uint8_t* p = row + static_cast<ptrdiff_t>(start) * 3;
  for (int32_t i = 0; i < count; ++i, p += 3) {
    TFloatTriple in, out;
    FullRangeToFloat(in, p);
    Encode(out, in);
    FloatToBytes(p, out);
  }
}

// ---- YUV ----

TYUVPixelConverter::TYUVPixelConverter(float kr, float kb) : Kr(kr), Kg(1.0f - kr - kb), Kb(kb) {
  // The scale factors bring Cb and Cr into -0.5..0.5. With Kb = 0.114, CbToB is 1.772; pure blue
  // has y = 0.114, so Cb = 0.886 / 1.772 = 0.5.
  CbToB = 2.0f * (1.0f - Kb);
  CrToR = 2.0f * (1.0f - Kr);
  // The green factors come from solving y = Kr r + Kg g + Kb b for g, hence the division by Kg: kr
  // + kb must stay below 1.
  CrToG = 2.0f * Kr * (1.0f - Kr) / Kg;
  CbToG = 2.0f * Kb * (1.0f - Kb) / Kg;
  BToCb = 1.0f / (2.0f * (1.0f - Kb));
  RToCr = 1.0f / (2.0f * (1.0f - Kr));
}

void TYUVPixelConverter::Encode(TFloatTriple& out, const TFloatTriple& in) {
  const float b = in.V[0], g = in.V[1], r = in.V[2];
  const float y = Kr * r + Kg * g + Kb * b;
  out.V[0] = y;
  out.V[1] = (b - y) * BToCb;
  out.V[2] = (r - y) * RToCr;
}

void TYUVPixelConverter::Decode(TFloatTriple& out, const TFloatTriple& in) {
  const float y = in.V[0], cb = in.V[1], cr = in.V[2];
  out.V[0] = y + CbToB * cb;
  out.V[1] = y - CrToG * cr - CbToG * cb;
  out.V[2] = y + CrToR * cr;
}

void TYUVPixelConverter::FloatToBytes(uint8_t* out, const TFloatTriple& in) {
  // Luma 0..1 lands on 16..235 and chroma -0.5..0.5 on 16..240, for example 0.5 x 224 + 128 = 240.
  out[0] = ClampByte(in.V[0] * 219.0f + 16.0f);
  out[1] = ClampByte(in.V[1] * 224.0f + 128.0f);
  out[2] = ClampByte(in.V[2] * 224.0f + 128.0f);
}

void TYUVPixelConverter::BytesToFloat(TFloatTriple& out, const uint8_t* in) {
  // Bytes outside the video range are not cut here: luma 0 gives about -0.073. The limit is
  // applied only when the result is written back as bytes.
  out.V[0] = static_cast<float>((in[0] - 16) / 219.0);
  out.V[1] = static_cast<float>((in[1] - 128) / 224.0);
  out.V[2] = static_cast<float>((in[2] - 128) / 224.0);
}

void TYUVPixelConverter::DecodeRow32(uint8_t* row, int32_t start, int32_t count) {
  uint8_t* p = row + static_cast<ptrdiff_t>(start) * 4;
  for (int32_t i = 0; i < count; ++i, p += 4) {
    TFloatTriple in, out;
    BytesToFloat(in, p);
    Decode(out, in);
    FloatToFullRange(p, out);
  }
}

// ---- gamma ----

void TGamma24Converter::Encode(TFloatTriple& out, const TFloatTriple& in) {
  for (int i = 0; i < 3; ++i) {
    // The curve works on the magnitude and the sign is put back afterwards, so pow never gets a
    // negative base. 0.5 becomes about 0.735.
    const float v = in.V[i], a = std::fabs(v);
    const float e = a <= 0.0031308f ? 12.92f * a : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
    out.V[i] = v < 0 ? -e : e;
  }
}

void TGamma24Converter::Decode(TFloatTriple& out, const TFloatTriple& in) {
  for (int i = 0; i < 3; ++i) {
    const float v = in.V[i];
    // Negative values take the linear branch, which keeps them away from pow. 0.5 becomes about
    // 0.214.
    out.V[i] = v <= 0.04045f ? v * (1.0f / 12.92f) : std::pow((v + 0.055f) * (1.0f / 1.055f), 2.4f);
  }
}

void TGammaConverter::Encode(TFloatTriple& out, const TFloatTriple& in) {
  // Input must not be negative: pow gives NaN for a negative base with a fractional exponent. The
  // row loops meet this, since their bytes become 0..1.
  for (int i = 0; i < 3; ++i) out.V[i] = std::pow(in.V[i], InvGamma);
}

void TGammaConverter::Decode(TFloatTriple& out, const TFloatTriple& in) {
  for (int i = 0; i < 3; ++i) out.V[i] = std::pow(in.V[i], Gamma);
}

// ---- shared instances ----

TYUVPixelConverter* GetYUVConverter(int32_t standard) {
  // Each row holds Kr and Kb; the constructor derives Kg from them.
  static const float coefficients[3][2] = {{0.299f, 0.114f}, {0.2126f, 0.0722f}, {0.2627f, 0.0593f}};
  if (standard < 0 || standard > 2) return nullptr;
  std::lock_guard<std::mutex> lock(SharedLock);
  if (!YUVConverters[standard])
    YUVConverters[standard] = Create<TYUVPixelConverter>(coefficients[standard][0], coefficients[standard][1]);
  return YUVConverters[standard];
}

TFloatPixelConverter* GetGammaConverter(int32_t kind) {
  if (kind < 0 || kind > 1) return nullptr;
  std::lock_guard<std::mutex> lock(SharedLock);
  if (!GammaConverters[kind]) {
    if (kind == 0)
      GammaConverters[0] = Create<TGammaConverter>(2.2f);
    else
      GammaConverters[1] = Create<TGamma24Converter>();
  }
  return GammaConverters[kind];
}

void InitFloatColor() {
  for (int32_t i = 0; i < 3; ++i) GetYUVConverter(i);
  for (int32_t i = 0; i < 2; ++i) GetGammaConverter(i);
}

void FinalizeFloatColor() {
  std::lock_guard<std::mutex> lock(SharedLock);
  for (auto*& c : YUVConverters) {
    TRefObject::Free(c);
    // Clearing the slot lets a later getter call build a new converter instead of returning a
    // freed one.
    c = nullptr;
  }
  for (auto*& c : GammaConverters) {
    TRefObject::Free(c);
    c = nullptr;
  }
}

}  // namespace qv

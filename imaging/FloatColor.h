// Colour conversions in floating point on 3-channel pixels: YUV (BT.601, BT.709, BT.2020)
// to and from RGB, the sRGB transfer curve and a plain power-law gamma. One shared
// converter of each kind lives for the whole run.
#pragma once
#include <cstdint>

#include "core/RefObject.h"

namespace qv {

// Three singles in the memory order of a 3-byte pixel: blue, green, red for RGB;
// Y, Cb, Cr for YUV.
struct TFloatTriple {
  float V[3] = {0, 0, 0};
};

// Named apart from the pixel-format converter, which has another job.
class TFloatPixelConverter : public TRefObject {
  QV_CLASS(TFloatPixelConverter, TRefObject)
 public:
  virtual void Encode(TFloatTriple& out, const TFloatTriple& in) = 0;
  virtual void Decode(TFloatTriple& out, const TFloatTriple& in) = 0;
  // Each value × 255 rounded to nearest (halves to even), limited to 0..255.
  virtual void FloatToBytes(uint8_t* out, const TFloatTriple& in);
  // Each byte × (1/255).
  virtual void BytesToFloat(TFloatTriple& out, const uint8_t* in);
  // In place over 3-byte pixels: this class's byte range in, Decode, full-range bytes out.
  virtual void DecodeRow(uint8_t* row, int32_t start, int32_t count);
  virtual void DecodeRow2(uint8_t* row, int32_t start, int32_t count);
  // In place: full-range bytes in, Encode, this class's byte range out.
  virtual void EncodeRow(uint8_t* row, int32_t start, int32_t count);

 protected:
  void FullRangeToFloat(TFloatTriple& out, const uint8_t* in);
  void FloatToFullRange(uint8_t* out, const TFloatTriple& in);
};

// RGB <-> YCbCr with coefficients Kr, Kb; its bytes are in the video range (16..235,
// 16..240 for chroma).
class TYUVPixelConverter : public TFloatPixelConverter {
  QV_CLASS(TYUVPixelConverter, TFloatPixelConverter)
 public:
  TYUVPixelConverter(float kr, float kb);
  void Encode(TFloatTriple& out, const TFloatTriple& in) override;
  void Decode(TFloatTriple& out, const TFloatTriple& in) override;
  void FloatToBytes(uint8_t* out, const TFloatTriple& in) override;
  void BytesToFloat(TFloatTriple& out, const uint8_t* in) override;
  // The same over 4-byte pixels: bytes 0..2 (Y, Cb, Cr in the video range) become blue,
  // green and red; byte 3 is left as it is.
  void DecodeRow32(uint8_t* row, int32_t start, int32_t count);

  float Kr, Kg, Kb;
  float CbToB, CrToR, CrToG, CbToG, BToCb, RToCr;
};

// The sRGB transfer curve (exponent 2.4 with a linear toe).
class TGamma24Converter : public TFloatPixelConverter {
  QV_CLASS(TGamma24Converter, TFloatPixelConverter)
 public:
  void Encode(TFloatTriple& out, const TFloatTriple& in) override;
  void Decode(TFloatTriple& out, const TFloatTriple& in) override;
};

// A plain power law: Encode v^(1/g), Decode v^g.
class TGammaConverter : public TFloatPixelConverter {
  QV_CLASS(TGammaConverter, TFloatPixelConverter)
 public:
  explicit TGammaConverter(float gamma) : Gamma(gamma), InvGamma(1.0f / gamma) {}
  void Encode(TFloatTriple& out, const TFloatTriple& in) override;
  void Decode(TFloatTriple& out, const TFloatTriple& in) override;

  float Gamma, InvGamma;
};

// 0 = BT.601, 1 = BT.709, 2 = BT.2020; nil for other values. Shared: no new reference.
TYUVPixelConverter* GetYUVConverter(int32_t standard);
// 0 = gamma 2.2, 1 = the sRGB curve; nil for other values. Shared: no new reference.
TFloatPixelConverter* GetGammaConverter(int32_t kind);

void InitFloatColor();
void FinalizeFloatColor();

}  // namespace qv

/*
 * Tests the converters between byte pixels and float colours: three for YUV standards and two for
 * gamma curves, fetched by index as shared objects. Single colours pass through Encode or Decode
 * as float triples and through FloatToBytes or BytesToFloat at the byte end, while the row methods
 * convert pixels in place, given a start pixel and a count. Results are checked against values
 * worked out from the formulas, and YUV decoding also against FFmpeg's scaler.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "imaging/FloatColor.h"

using namespace qv;

TEST(FloatColor, SharedConvertersExist) {
  for (int32_t i = 0; i < 3; ++i) EXPECT_NE(GetYUVConverter(i), nullptr);
  EXPECT_EQ(GetYUVConverter(0), GetYUVConverter(0));
  // An index past the last converter gives null, for the gamma converters below as well.
  EXPECT_EQ(GetYUVConverter(3), nullptr);
  EXPECT_NE(GetGammaConverter(0), nullptr);
  EXPECT_TRUE(GetGammaConverter(1)->Is<TGamma24Converter>());
  EXPECT_EQ(GetGammaConverter(2), nullptr);
  // The green weight is what the red and blue weights leave of 1: 1 - 0.2126 - 0.0722 = 0.7152.
  EXPECT_FLOAT_EQ(GetYUVConverter(1)->Kg, 1.0f - 0.2126f - 0.0722f);
}

TEST(FloatColor, WhiteAndBlackInTheVideoRange) {
  TYUVPixelConverter* bt601 = GetYUVConverter(0);
  TFloatTriple white{{1, 1, 1}}, yuv;
  bt601->Encode(yuv, white);
  EXPECT_NEAR(yuv.V[0], 1.0f, 1e-6);
  EXPECT_NEAR(yuv.V[1], 0.0f, 1e-6);
  EXPECT_NEAR(yuv.V[2], 0.0f, 1e-6);
  uint8_t bytes[3];
  bt601->FloatToBytes(bytes, yuv);
  // Video range puts white at 16 + 219 = 235, and chroma without colour at 128.
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 3), (std::vector<uint8_t>{235, 128, 128}));

  for (int32_t standard : {0, 1, 2}) {
    SCOPED_TRACE(standard);
    uint8_t row[9] = {0, 0, 0, 16, 128, 128, 235, 128, 128};
    // Start 1 and count 2: the first pixel stays as it is, and video black and white become 0 and
    // 255.
    GetYUVConverter(standard)->DecodeRow(row, 1, 2);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 9), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 255, 255, 255}));
    uint8_t row32[12] = {16, 128, 128, 77, 235, 128, 128, 0, 9, 9, 9, 9};
    // The fourth byte of each pixel, 77 and 0 here, is passed over, and the third pixel lies
    // beyond the count.
    GetYUVConverter(standard)->DecodeRow32(row32, 0, 2);
    EXPECT_EQ(std::vector<uint8_t>(row32, row32 + 12),
              (std::vector<uint8_t>{0, 0, 0, 77, 255, 255, 255, 0, 9, 9, 9, 9}));
    uint8_t back[6] = {0, 0, 0, 255, 255, 255};
    GetYUVConverter(standard)->EncodeRow(back, 0, 2);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 6), (std::vector<uint8_t>{16, 128, 128, 235, 128, 128}));
  }
}

TEST(FloatColor, FullRangeBytesAndGammaCurves) {
  TFloatPixelConverter* srgb = GetGammaConverter(1);
  uint8_t b[3];
  srgb->FloatToBytes(b, TFloatTriple{{0.5f, -0.1f, 2.0f}});
  EXPECT_EQ(b[0], 128);  // 127.5 rounds to the even 128
  // Values outside 0 to 1 are clamped when they become bytes, so -0.1 gives 0 and 2.0 gives 255.
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[2], 255);
  TFloatTriple t;
  srgb->BytesToFloat(t, b);
  EXPECT_FLOAT_EQ(t.V[0], 128.0f / 255.0f);

  TFloatTriple out;
  srgb->Decode(out, TFloatTriple{{0.04f, 0.5f, 1.0f}});
  // 0.04 lies on the straight part of the sRGB curve, near black, while 0.5 below takes the power
  // branch.
  EXPECT_FLOAT_EQ(out.V[0], 0.04f / 12.92f);
  EXPECT_NEAR(out.V[1], std::pow((0.5 + 0.055) / 1.055, 2.4), 1e-6);
  EXPECT_NEAR(out.V[2], 1.0f, 1e-6);
  TFloatTriple pos, neg;
  srgb->Encode(pos, TFloatTriple{{0.5f, 0.001f, 0}});
  srgb->Encode(neg, TFloatTriple{{-0.5f, -0.001f, 0}});
  // Negative input is encoded as the mirror image of the positive, on both the power part and the
  // straight part.
  EXPECT_EQ(neg.V[0], -pos.V[0]);
  EXPECT_FLOAT_EQ(pos.V[1], 0.01292f);
  EXPECT_EQ(neg.V[1], -pos.V[1]);

  TFloatPixelConverter* g22 = GetGammaConverter(0);
  g22->Decode(out, TFloatTriple{{0.5f, 0, 1}});
  EXPECT_NEAR(out.V[0], std::pow(0.5, 2.2), 1e-6);
  // Source and destination are the same object, so Encode must cope with being used in place.
  g22->Encode(out, out);
  EXPECT_NEAR(out.V[0], 0.5f, 1e-6);
  // A gamma row round trip keeps every byte.
  std::vector<uint8_t> row(256 * 3);
  // Three equal bytes for each value from 0 to 255, which makes a grey ramp.
  for (int i = 0; i < 256 * 3; ++i) row[i] = uint8_t(i / 3);
  auto copy = row;
  srgb->DecodeRow(row.data(), 0, 256);
  srgb->EncodeRow(row.data(), 0, 256);
  int worst = 0;
  for (size_t i = 0; i < row.size(); ++i) worst = std::max(worst, std::abs(row[i] - copy[i]));
  // Linear byte 1 encodes to about 12.7, so 13, while 0 stays 0; the bound is the width of this
  // largest step.
  EXPECT_LE(worst, 13);  // the dark end is quantised by the 8-bit linear step
}

// FFmpeg's scaler converting video-range YCbCr 4:4:4 to BGR is the reference.
TEST(FloatColor, YuvDecodeAgreesWithSwscale) {
  constexpr int kW = 16, kH = 2;
  // The fixed seed makes the random colours the same in each run.
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> luma(16, 235), chroma(16, 240);
  for (int standard : {0, 1}) {
    SCOPED_TRACE(standard);
    std::vector<uint8_t> planes[3];
    for (auto& p : planes) p.assign(kW * kH, 128);
    // Pixels that get no random colour are video black: luma 16 with both chroma planes at 128.
    for (auto& v : planes[0]) v = 16;
    std::vector<std::array<uint8_t, 3>> triples;
    for (int i = 0; i < 10; ++i) {
      std::array<uint8_t, 3> t = {uint8_t(luma(rng)), uint8_t(chroma(rng)), uint8_t(chroma(rng))};
      triples.push_back(t);
      for (int c = 0; c < 3; ++c) planes[c][i] = t[c];
    }
    // Source and destination have the same size, so the scaler converts colours without
    // resampling.
    SwsContext* ctx = sws_getContext(kW, kH, AV_PIX_FMT_YUV444P, kW, kH, AV_PIX_FMT_BGR24,
                                     SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr,
                                     nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    const int* coeffs = sws_getCoefficients(standard == 0 ? SWS_CS_ITU601 : SWS_CS_ITU709);
    // The 0 and 1 after the coefficient tables select video range for the source and full range
    // for the result. Brightness is 0, and contrast and saturation are 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(ctx, coeffs, 0, coeffs, 1, 0, 1 << 16, 1 << 16);
    std::vector<uint8_t> bgr(kW * kH * 3);
    const uint8_t* src[4] = {planes[0].data(), planes[1].data(), planes[2].data(), nullptr};
    const int srcStride[4] = {kW, kW, kW, 0};
    uint8_t* dst[4] = {bgr.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {kW * 3, 0, 0, 0};
    // The return value is the number of rows written, which must be the full height.
    ASSERT_EQ(sws_scale(ctx, src, srcStride, 0, kH, dst, dstStride), kH);
    sws_freeContext(ctx);

    std::vector<uint8_t> row;
    // The scaler takes separate planes, but DecodeRow wants the three values of a pixel side by
    // side.
    for (const auto& t : triples) row.insert(row.end(), t.begin(), t.end());
    GetYUVConverter(standard)->DecodeRow(row.data(), 0, 10);
    // The ten colours fit in the first row of 16 pixels, so one index serves both buffers; both
    // hold blue, green, red after conversion.
    for (int i = 0; i < 10; ++i)
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(row[i * 3 + c], bgr[i * 3 + c], 1) << "YCbCr " << int(triples[i][0]) << "," << int(triples[i][1])
                                                       << "," << int(triples[i][2]) << " channel " << c;
  }
}

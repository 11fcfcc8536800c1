/*
 * Checks how decoded FFmpeg frames reach picture planes and RGB bitmaps, comparing the bytes that
 * arrive with values worked out by hand or with swscale's own output. A test builds a frame of a
 * given format, fills in samples, and hands it to a copy function with a target and an empty
 * converter slot. The slot shows which path ran: it stays empty when samples are copied directly
 * and holds a converter once the scaler was needed. The picture's lock count must be back at zero
 * after success and refusal alike. Later tests use pictures that record calls, to tell written,
 * shared and scaled planes apart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "MediaTestUtil.h"
#include "core/UString.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "media/FFApi.h"
#include "media/FFLoader.h"
#include "media/FrameConvert.h"

namespace qv {
namespace {

using qvtest::TTestYUVImage;

// A frame of FFmpeg's own allocation, freed with the test.
struct TFrame {
  AVFrame* F = nullptr;
  TFrame(int format, int width, int height) {
    // The library has to be loaded before the first ff:: call below.
    EXPECT_TRUE(LoadLibAV(0));
    F = ff::av_frame_alloc();
    F->format = format;
    F->width = width;
    F->height = height;
    // The buffer is laid out from format, width and height, so those must be set first; alignment
    // 0 lets FFmpeg choose the row padding.
    EXPECT_GE(ff::av_frame_get_buffer(F, 0), 0);
    for (int p = 0; p < 4 && F->data[p]; ++p)
      for (int y = 0; y < F->height; ++y) std::memset(F->data[p] + F->linesize[p] * y, 0, F->linesize[p]);
  }
  // Drops this frame's reference to its buffers and nulls F; the samples live on if something else
  // still holds a reference.
  ~TFrame() { ff::av_frame_free(&F); }
  // Steps by linesize, which counts bytes and may exceed the visible width because of padding.
  uint8_t* Row(int plane, int y) { return F->data[plane] + F->linesize[plane] * y; }
  // The row offset is applied in bytes before the cast, so an index on the result counts 16-bit
  // samples.
  uint16_t* Row16(int plane, int y) { return reinterpret_cast<uint16_t*>(Row(plane, y)); }
};

// One plane of the kind the picture's flags ask for.
class TSinglePlaneImage : public TYUVImage {
 public:
  // The rgba argument picks one of two exclusive kinds: a BGRA plane, or a single 16-bit plane
  // when false. The bitmap format must be passed to match.
  TSinglePlaneImage(int32_t w, int32_t h, TPixelFormat* format, bool rgba) : TYUVImage(w, h) {
    Rgba = rgba;
    SinglePlane = !rgba;
    Plane = CreateSysDirectBitmap(w, h, format);
  }
  // The picture owns the bitmap made in its constructor and frees it here, ahead of the base
  // class's own teardown.
  void Destroy() override {
    TRefObject::Free(Plane);
    TYUVImage::Destroy();
  }
  // Returns null for a kind the picture does not have, which is how a caller learns that the plane
  // is missing.
  TBitmap* LockPlane(int32_t kind) override { return kind == (Rgba ? ypBgra : ypSingle16) ? Plane : nullptr; }
  // Accepts back just the bitmap that LockPlane hands out. No lock count is kept, so balanced
  // locking is checked with TTestYUVImage instead.
  bool UnlockPlane(int32_t /*kind*/, TBitmap* b) override { return b == Plane; }
  void Commit() override {}
  TSysDirectWrapper* Plane;
};

TEST(FrameConvert, CommonFormatsCopySampleBySample) {
  // NV12 chroma pairs split between the two chroma planes.
  {
    TFrame f(AV_PIX_FMT_NV12, 4, 2);
    // A 4x2 NV12 frame has one chroma row with two pairs, (10, 20) and (30, 40).
    const uint8_t chroma[4] = {10, 20, 30, 40};
    std::memcpy(f.Row(1, 0), chroma, 4);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) f.Row(0, y)[x] = static_cast<uint8_t>(y * 4 + x);
    Ref<TTestYUVImage> image = MakeRef<TTestYUVImage>(4, 2);
    Ref<TFFVideoFormatConvertor> slot;
    ASSERT_TRUE(CopyFrameToImage(image.Get(), f.F, AV_PIX_FMT_NV12, slot));
    // Eight luma bytes, then 10 and 30 for the first chroma plane, then 20 and 40 for the second.
    // The explicit length is needed because the data starts with a zero byte, which would
    // otherwise end the string.
    EXPECT_EQ(image->Packed(), std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x0a\x1e\x14\x28", 12));
    EXPECT_EQ(image->Locked, 0);
    EXPECT_FALSE(slot) << "no scaler for a format copied directly";
  }
  // 10-bit samples: times 64 into 16-bit planes, shifted right by 2 into 8-bit planes.
  {
    TFrame f(AV_PIX_FMT_YUV420P10LE, 2, 2);
    // The samples cover the top of the range and the rounding at the bottom. Wide: 1023 * 64 =
    // 65472 and 3 * 64 = 192. Narrow: 1023 >> 2 = 255, 4 >> 2 = 1, and 3 >> 2 = 0, so the low two
    // bits are cut off, not rounded.
    f.Row16(0, 0)[0] = 1023;
    f.Row16(0, 1)[1] = 4;
    f.Row16(1, 0)[0] = 512;
    f.Row16(2, 0)[0] = 3;
    Ref<TTestYUVImage> wide = MakeRef<TTestYUVImage>(2, 2, true);
    Ref<TTestYUVImage> narrow = MakeRef<TTestYUVImage>(2, 2);
    Ref<TFFVideoFormatConvertor> slot;
    ASSERT_TRUE(CopyFrameToImage(wide.Get(), f.F, AV_PIX_FMT_YUV420P10LE, slot));
    ASSERT_TRUE(CopyFrameToImage(narrow.Get(), f.F, AV_PIX_FMT_YUV420P10LE, slot));
    EXPECT_EQ(wide->Planes[0]->Row16(0)[0], 65472);
    EXPECT_EQ(wide->Planes[0]->Row16(1)[1], 256);
    EXPECT_EQ(wide->Planes[1]->Row16(0)[0], 32768);
    EXPECT_EQ(wide->Planes[2]->Row16(0)[0], 192);
    EXPECT_EQ(narrow->Planes[0]->Row8(0)[0], 255);
    EXPECT_EQ(narrow->Planes[0]->Row8(1)[1], 1);
    EXPECT_EQ(narrow->Planes[1]->Row8(0)[0], 128);
    EXPECT_EQ(narrow->Planes[2]->Row8(0)[0], 0);
  }
  // P010: words unchanged into 16-bit planes, the high byte into 8-bit planes.
  {
    TFrame f(AV_PIX_FMT_P010LE, 2, 2);
    // P010 keeps its ten bits at the top of the word: 0xFFC0 is 1023 << 6, so no scaling is needed
    // for 16-bit planes and the high byte alone gives 255.
    f.Row16(0, 0)[0] = 0xFFC0;
    // Neighbouring words of plane 1 form one chroma pair, so 0x8040 must land in picture plane 1
    // and 0x1240 in plane 2.
    f.Row16(1, 0)[0] = 0x8040;
    f.Row16(1, 0)[1] = 0x1240;
    Ref<TTestYUVImage> wide = MakeRef<TTestYUVImage>(2, 2, true);
    Ref<TTestYUVImage> narrow = MakeRef<TTestYUVImage>(2, 2);
    Ref<TFFVideoFormatConvertor> slot;
    ASSERT_TRUE(CopyFrameToImage(wide.Get(), f.F, AV_PIX_FMT_P010LE, slot));
    ASSERT_TRUE(CopyFrameToImage(narrow.Get(), f.F, AV_PIX_FMT_P010LE, slot));
    EXPECT_EQ(wide->Planes[0]->Row16(0)[0], 0xFFC0);
    EXPECT_EQ(wide->Planes[1]->Row16(0)[0], 0x8040);
    EXPECT_EQ(wide->Planes[2]->Row16(0)[0], 0x1240);
    EXPECT_EQ(narrow->Planes[0]->Row8(0)[0], 255);
    EXPECT_EQ(narrow->Planes[1]->Row8(0)[0], 0x80);
    EXPECT_EQ(narrow->Planes[2]->Row8(0)[0], 0x12);
  }
}

// Chroma sizes round up: 5x3 luma has (5 + 1) / 2 = 3 columns and (3 + 1) / 2 = 2 rows. Rounding
// down would give 2x1 and leave the last column and row unfilled.
TEST(FrameConvert, OddSizesFillTheLastChromaColumnAndRow) {
  TFrame f(AV_PIX_FMT_YUV420P, 5, 3);
  for (int c = 1; c <= 2; ++c)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) f.Row(c, y)[x] = static_cast<uint8_t>(100 + c * 10 + y * 3 + x);
  Ref<TTestYUVImage> image = MakeRef<TTestYUVImage>(5, 3);
  Ref<TFFVideoFormatConvertor> slot;
  ASSERT_TRUE(CopyFrameToImage(image.Get(), f.F, AV_PIX_FMT_YUV420P, slot));
  // Column 2 of row 1 is the corner sample that exists just because of the rounding up.
  EXPECT_EQ(image->Planes[1]->Row8(1)[2], 110 + 3 + 2);
  EXPECT_EQ(image->Planes[2]->Row8(1)[2], 120 + 3 + 2);
}

TEST(FrameConvert, OtherFormatsGoThroughTheScalerLikeFFmpeg) {
  // An RGB frame into a YUV picture equals swscale's own YUV420P output.
  TFrame f(AV_PIX_FMT_RGB24, 8, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 24; ++x) f.Row(0, y)[x] = static_cast<uint8_t>(x * 10 + y * 7);
  TFrame expected(AV_PIX_FMT_YUV420P, 8, 4);
  // The reference must use the same size, formats and SWS_BICUBIC filter as the copy under test,
  // or the byte comparison means nothing. Passing null as the cached context makes swscale create
  // a new one.
  SwsContext* sws = ff::sws_getCachedContext(nullptr, 8, 4, AV_PIX_FMT_RGB24, 8, 4, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                             nullptr, nullptr, nullptr);
  ff::sws_scale(sws, f.F->data, f.F->linesize, 0, 4, expected.F->data, expected.F->linesize);
  ff::sws_freeContext(sws);
  Ref<TTestYUVImage> image = MakeRef<TTestYUVImage>(8, 4);
  Ref<TFFVideoFormatConvertor> slot;
  ASSERT_TRUE(CopyFrameToImage(image.Get(), f.F, AV_PIX_FMT_RGB24, slot));
  // RGB24 has no direct copy into YUV planes, so the call must have left a converter in the slot.
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->DstFormat, AV_PIX_FMT_YUV420P);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(0, std::memcmp(image->Planes[0]->Row8(y), expected.Row(0, y), 8));
  for (int c = 1; c <= 2; ++c)
    for (int y = 0; y < 2; ++y) EXPECT_EQ(0, std::memcmp(image->Planes[c]->Row8(y), expected.Row(c, y), 4));
}

// swscale writes past the end of rows; small pictures show it when a plane's last row
// spills into the next plane.
TEST(FrameConvert, ScaledPlanesStayIntactAtEverySize) {
  // Odd and even sizes are mixed so that chroma rounding and rows of many different lengths are
  // covered.
  for (int w : {2, 3, 4, 5, 7, 8, 13, 17, 33}) {
    for (int h : {2, 3, 5}) {
      TFrame f(AV_PIX_FMT_RGB24, w, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 * w; ++x) f.Row(0, y)[x] = static_cast<uint8_t>(x * 37 + y * 91);
      TFrame expected(AV_PIX_FMT_YUV420P, w, h);
      SwsContext* sws = ff::sws_getCachedContext(nullptr, w, h, AV_PIX_FMT_RGB24, w, h, AV_PIX_FMT_YUV420P,
                                                 SWS_BICUBIC, nullptr, nullptr, nullptr);
      ff::sws_scale(sws, f.F->data, f.F->linesize, 0, h, expected.F->data, expected.F->linesize);
      ff::sws_freeContext(sws);
      Ref<TTestYUVImage> image = MakeRef<TTestYUVImage>(w, h);
      Ref<TFFVideoFormatConvertor> slot;
      ASSERT_TRUE(CopyFrameToImage(image.Get(), f.F, AV_PIX_FMT_RGB24, slot));
      for (int c = 0; c < 3; ++c) {
        // Chroma dimensions round up, so a 5x3 picture compares 3x2 chroma samples. Just the
        // visible width is compared, since bytes beyond it may differ between the two buffers.
        int pw = c ? (w + 1) / 2 : w, ph = c ? (h + 1) / 2 : h;
        for (int y = 0; y < ph; ++y)
          EXPECT_EQ(0, std::memcmp(image->Planes[c]->Row8(y), expected.Row(c, y), pw)) << w << "x" << h << " plane " << c;
      }
    }
  }
}

TEST(FrameConvert, RgbFramesIntoTheBgraPlane) {
  struct TCase {
    int Format;
    uint8_t In[4];
    uint8_t Out[4];
  };
  // The four rows hold the same colour, red 0x10, green 0x20, blue 0x30 and alpha 0x80, in
  // different byte orders. The expected bytes are therefore identical: blue, green, red, alpha.
  const TCase cases[] = {
      {AV_PIX_FMT_ARGB, {0x80, 0x10, 0x20, 0x30}, {0x30, 0x20, 0x10, 0x80}},
      {AV_PIX_FMT_RGBA, {0x10, 0x20, 0x30, 0x80}, {0x30, 0x20, 0x10, 0x80}},
      {AV_PIX_FMT_BGRA, {0x30, 0x20, 0x10, 0x80}, {0x30, 0x20, 0x10, 0x80}},
      {AV_PIX_FMT_ABGR, {0x80, 0x30, 0x20, 0x10}, {0x30, 0x20, 0x10, 0x80}},  // through the scaler
  };
  for (const TCase& c : cases) {
    TFrame f(c.Format, 2, 1);
    // The colour goes into the second pixel, four bytes in, so a copy that handles just the first
    // pixel or steps wrongly is noticed.
    std::memcpy(f.Row(0, 0) + 4, c.In, 4);
    Ref<TSinglePlaneImage> image = MakeRef<TSinglePlaneImage>(2, 1, pfA8R8G8B8, true);
    Ref<TFFVideoFormatConvertor> slot;
    ASSERT_TRUE(IsRgbAlphaFormat(c.Format));
    ASSERT_TRUE(CopyRgbFrameToImage(image.Get(), f.F, c.Format, slot)) << c.Format;
    EXPECT_EQ(0, std::memcmp(image->Plane->ScanLine(0) + 4, c.Out, 4)) << c.Format;
  }
  // A three-plane picture has no BGRA plane.
  TFrame f(AV_PIX_FMT_BGRA, 2, 2);
  Ref<TTestYUVImage> planar = MakeRef<TTestYUVImage>(2, 2);
  Ref<TFFVideoFormatConvertor> slot;
  EXPECT_FALSE(CopyRgbFrameToImage(planar.Get(), f.F, AV_PIX_FMT_BGRA, slot));
  // A refusal must not leave a plane locked.
  EXPECT_EQ(planar->Locked, 0);
}

TEST(FrameConvert, GreyPlaneTakesLumaThroughTheTable) {
  // The table gives a grey in 5-6-5 bits that stops short of both ends: 0x1082 is red 2, green 4,
  // blue 2, and 0xEF5D is red 29, green 58, blue 29. Green has one bit more, hence twice the
  // value.
  EXPECT_EQ(GreyPlaneValue(0), 0x1082);
  EXPECT_EQ(GreyPlaneValue(255), 0xEF5D);
  TFrame f(AV_PIX_FMT_YUV420P, 2, 1);
  f.Row(0, 0)[0] = 0;
  f.Row(0, 0)[1] = 255;
  Ref<TSinglePlaneImage> image = MakeRef<TSinglePlaneImage>(2, 1, pfB5G6R5, false);
  Ref<TFFVideoFormatConvertor> slot;
  ASSERT_TRUE(CopyFrameToImage(image.Get(), f.F, AV_PIX_FMT_YUV420P, slot));
  EXPECT_EQ(image->Plane->Row16(0)[0], 0x1082);
  EXPECT_EQ(image->Plane->Row16(0)[1], 0xEF5D);
  // 10-bit luma meets the grey plane through its high eight bits.
  TFrame ten(AV_PIX_FMT_YUV420P10LE, 2, 1);
  // 1023 >> 2 is 255, so this sample must give the same grey as 8-bit white above.
  ten.Row16(0, 0)[1] = 1023;
  ASSERT_TRUE(CopyFrameToImage(image.Get(), ten.F, AV_PIX_FMT_YUV420P10LE, slot));
  EXPECT_EQ(image->Plane->Row16(0)[1], 0xEF5D);
}

TEST(FrameConvert, RefusesWhatCannotBeCopiedSafely) {
  Ref<TFFVideoFormatConvertor> slot;
  TFrame small(AV_PIX_FMT_YUV420P, 8, 8);
  // Format -1 is never copied.
  Ref<TTestYUVImage> image = MakeRef<TTestYUVImage>(8, 8);
  EXPECT_FALSE(CopyFrameToImage(image.Get(), small.F, -1, slot));
  // A null frame is refused with a false result, not dereferenced.
  EXPECT_FALSE(CopyFrameToImage(image.Get(), nullptr, AV_PIX_FMT_YUV420P, slot));
  // A picture larger than the frame would read past the frame's rows.
  Ref<TTestYUVImage> large = MakeRef<TTestYUVImage>(16, 8);
  EXPECT_FALSE(CopyFrameToImage(large.Get(), small.F, AV_PIX_FMT_YUV420P, slot));
  // The size check has to hold on the scaler path as well as on the direct one.
  EXPECT_FALSE(CopyFrameToImage(large.Get(), small.F, AV_PIX_FMT_RGB24, slot));
  EXPECT_EQ(large->Locked, 0);
  // Planes smaller than the picture they claim to hold.
  Ref<TTestYUVImage> lying = MakeRef<TTestYUVImage>(8, 8);
  lying->Width = 8;
  // The 8x8 picture needs 4x4 chroma, but plane 1 is swapped for a 2x2 bitmap while the picture's
  // own size still says 8x8. The old bitmap is freed first because its pointer is about to be
  // overwritten.
  TRefObject::Free(lying->Planes[1]);
  lying->Planes[1] = CreateSysDirectBitmap(2, 2, pfY8);
  EXPECT_FALSE(CopyFrameToImage(lying.Get(), small.F, AV_PIX_FMT_YUV420P, slot));
  // Planes locked before the size mismatch was found must be released again.
  EXPECT_EQ(lying->Locked, 0);
  // Bitmaps: larger than the frame, or not 24 bits.
  Ref<TSysDirectWrapper> big = Ref<TSysDirectWrapper>::Adopt(CreateSysDirectBitmap(9, 8, pfR8G8B8));
  EXPECT_FALSE(CopyFrameToBitmap(big.Get(), small.F, AV_PIX_FMT_YUV420P, slot));
  Ref<TSysDirectWrapper> wrong = Ref<TSysDirectWrapper>::Adopt(CreateSysDirectBitmap(8, 8, pfA8R8G8B8));
  EXPECT_FALSE(CopyFrameToBitmap(wrong.Get(), small.F, AV_PIX_FMT_YUV420P, slot));
}

TEST(FrameConvert, FramesIntoRgbBitmaps) {
  // YUV through the BT.601 converter: video-range white and black.
  TFrame f(AV_PIX_FMT_YUV420P, 2, 2);
  // Limited-range luma runs from 16 to 235, so 235 becomes 255 and 16 becomes 0. Chroma 128 is
  // neutral and adds no colour; one chroma sample serves the whole 2x2 block.
  f.Row(0, 0)[0] = 235;
  f.Row(0, 0)[1] = 16;
  f.Row(1, 0)[0] = 128;
  f.Row(2, 0)[0] = 128;
  Ref<TSysDirectWrapper> bitmap = Ref<TSysDirectWrapper>::Adopt(CreateSysDirectBitmap(2, 2, pfR8G8B8));
  Ref<TFFVideoFormatConvertor> slot;
  ASSERT_TRUE(CopyFrameToBitmap(bitmap.Get(), f.F, AV_PIX_FMT_YUV420P, slot));
  const uint8_t* row = bitmap->ScanLine(0);
  // One white pixel followed by one black one. The length is given because the black pixel
  // consists of zero bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(row), 6), std::string("\xff\xff\xff\x00\x00\x00", 6));

  // Other formats through swscale into BGR24, copied row by row into separate rows or
  // into rows in one block, whose padding stays untouched.
  TFrame rgb(AV_PIX_FMT_RGB24, 3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      rgb.Row(0, y)[3 * x] = static_cast<uint8_t>(10 + x + 40 * y);
      rgb.Row(0, y)[3 * x + 1] = 20;
      rgb.Row(0, y)[3 * x + 2] = 30;
    }
  // Three BGR pixels take 9 of the 12 bytes in a row, leaving 3 bytes of padding marked 0xEE. The
  // block is declared before the bitmap that points into it, so it outlives that bitmap.
  std::vector<uint8_t> block(2 * 12, 0xEE);
  Ref<TRefBitmap> direct = MakeRef<TRefBitmap>(TSize{3, 2}, pfR8G8B8, TScanLines{block.data(), block.data() + 12}, 12,
                                               nullptr, false);
  Ref<TSysDirectWrapper> rows = Ref<TSysDirectWrapper>::Adopt(CreateSysDirectBitmap(3, 2, pfR8G8B8));
  for (TSysBitmap* target : {static_cast<TSysBitmap*>(direct.Get()), static_cast<TSysBitmap*>(rows.Get())}) {
    // A fresh slot per target keeps the two runs independent of each other.
    Ref<TFFVideoFormatConvertor> rgbSlot;
    ASSERT_TRUE(CopyFrameToBitmap(target, rgb.F, AV_PIX_FMT_RGB24, rgbSlot));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        // The bitmap stores blue first, so the frame's third byte, 30, comes out at p[0] and its
        // varying red at p[2].
        const uint8_t* p = target->ScanLine(y) + 3 * x;
        EXPECT_EQ(p[0], 30);
        EXPECT_EQ(p[1], 20);
        EXPECT_EQ(p[2], 10 + x + 40 * y);
      }
  }
  // Offset 9 is the first byte after row 0; a row copy rounded up to whole words would overwrite
  // it.
  EXPECT_EQ(block[9], 0xEE) << "the padding after a row stays untouched";
}

TEST(FrameConvert, InterleavesPlanesWithoutColourConversion) {
  Ref<TTestYUVImage> image = MakeRef<TTestYUVImage>(4, 2);
  TPlaneSet set;
  ASSERT_TRUE(LockPlanes(image.Get(), set));
  // One lock per plane; they stay held until UnlockPlanes, including across the refused call
  // below.
  EXPECT_EQ(image->Locked, 3);
  for (int x = 0; x < 4; ++x) image->Planes[0]->Row8(0)[x] = static_cast<uint8_t>(x);
  image->Planes[1]->Row8(0)[1] = 50;
  image->Planes[2]->Row8(0)[1] = 60;
  Ref<TSysDirectWrapper> bitmap = Ref<TSysDirectWrapper>::Adopt(CreateSysDirectBitmap(4, 2, pfR8G8B8));
  ASSERT_TRUE(InterleaveToBitmap(set, bitmap.Get()));
  // Pixel 3 starts at byte 9 and holds its luma and two chroma samples as they are. It takes
  // chroma column 3 / 2 = 1, hence 50 at byte 10; row 1 shares chroma row 0, hence 60 at byte 11.
  EXPECT_EQ(bitmap->ScanLine(0)[9], 3);
  EXPECT_EQ(bitmap->ScanLine(0)[10], 50);
  EXPECT_EQ(bitmap->ScanLine(1)[11], 60);
  Ref<TSysDirectWrapper> grey = Ref<TSysDirectWrapper>::Adopt(CreateSysDirectBitmap(4, 2, pfY8));
  // The target must have 24 bits per pixel, as three samples are written for one pixel.
  EXPECT_FALSE(InterleaveToBitmap(set, grey.Get()));
  EXPECT_TRUE(UnlockPlanes(set));
  EXPECT_EQ(image->Locked, 0);
}

TEST(FrameConvert, ConverterKeepsItsScalerAndBuffer) {
  TFrame f(AV_PIX_FMT_RGB24, 4, 4);
  Ref<TFFVideoFormatConvertor> c = MakeRef<TFFVideoFormatConvertor>(AV_PIX_FMT_YUV420P, SWS_BICUBIC);
  // A zero dimension is refused.
  EXPECT_FALSE(c->SetSize(0, 4));
  ASSERT_TRUE(c->SetSize(4, 4));
  uint8_t* buffer = c->Buffer;
  ASSERT_TRUE(c->Convert(f.F, AV_PIX_FMT_RGB24));
  SwsContext* sws = c->Sws;
  ASSERT_TRUE(c->Convert(f.F, AV_PIX_FMT_RGB24));
  // Converting again from the same format and size reuses the scaler context, so a run of like
  // frames does not rebuild it.
  EXPECT_EQ(c->Sws, sws);
  ASSERT_TRUE(c->SetSize(2, 2));
  EXPECT_EQ(c->Buffer, buffer) << "the buffer only grows";
  // A new size also forgets the source format, -1 meaning that none is set.
  EXPECT_EQ(c->SrcFormat, -1);
  EXPECT_FALSE(c->Convert(f.F, -1));
  // A frame smaller than the output size is refused.
  ASSERT_TRUE(c->SetSize(8, 8));
  EXPECT_FALSE(c->Convert(f.F, AV_PIX_FMT_RGB24));
  c->SetFormat(AV_PIX_FMT_BGR24, SWS_BICUBIC);
  // Changing the output format drops the size too, so SetSize has to be called again before
  // converting.
  EXPECT_EQ(c->Width, 0);
}

// Frames flagged full range (and the full-range formats) reach the planes in the limited
// range; unflagged frames are copied as they are.
TEST(FrameConvert, FullRangeFramesMapToTheLimitedRange) {
  // The second case is full range by its format alone, with no flag on the frame. Where mapping
  // applies, 0 becomes 16 and 255 becomes 235; the last two cases keep 0 and 255 untouched.
  struct {
    int Format;
    AVColorRange Range;
    uint8_t Black, White;
  } cases[] = {{AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, 16, 235},
               {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, 16, 235},
               {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 0, 255},
               {AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED, 0, 255}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Format) + " range " + std::to_string(c.Range));
    TFrame f(c.Format, 16, 2);
    f.F->color_range = c.Range;
    for (int y = 0; y < 2; ++y) std::memset(f.Row(0, y), y == 0 ? 0 : 255, 16);
    std::memset(f.Row(1, 0), 128, 8);
    std::memset(f.Row(2, 0), 128, 8);
    Ref<TTestYUVImage> image = MakeRef<TTestYUVImage>(16, 2);
    Ref<TFFVideoFormatConvertor> slot;
    ASSERT_TRUE(CopyFrameToImage(image.Get(), f.F, c.Format, slot));
    std::string planes = image->Packed();
    // Packed puts the 32 luma bytes first, so index 16 starts the white row and index 32 the first
    // chroma plane. The casts matter because a signed char would read 235 as a negative number.
    EXPECT_EQ(uint8_t(planes[0]), c.Black);
    EXPECT_EQ(uint8_t(planes[16]), c.White);
    EXPECT_EQ(uint8_t(planes[32]), 128);  // neutral chroma stays neutral
  }
}

TEST(FrameConvert, AspectClasses) {
  struct {
    // Class 1 is close to 16:9, class 2 close to 4:3, and 0 is the rest, including a zero aspect.
    // The tolerance is narrow: 1.778 is about 0.0002 away from 16:9 and matches, while 1.7765 is
    // about 0.0013 away and does not.
    float Aspect;
    int32_t Class;
  } cases[] = {{1.778f, 1}, {16.0f / 9, 1}, {1.3333f, 2}, {4.0f / 3, 2}, {2.35f, 0}, {0.0f, 0}, {1.7765f, 0}};
  for (auto& c : cases) EXPECT_EQ(ClassifyAspect(c.Aspect), c.Class) << c.Aspect;
}

// A limited-range 4:2:0 frame reaches the picture as the frame's own rows (no copy in
// between); a full-range one goes through the scaler and the planes' locks instead.
TEST(FrameConvert, PlainFramesAreWrittenFromTheirOwnRows) {
  struct TWriteImage : TTestYUVImage {
    TWriteImage() : TTestYUVImage(6, 4) {}
    // Records the arguments, then lets the base class do the write, so both the source pointers
    // and the resulting samples can be checked.
    bool WritePlane(int32_t kind, const uint8_t* data, int32_t pitch, int32_t width, int32_t height,
                    int32_t bytesPerSample) override {
      Writes.push_back({kind, data, pitch, width, height});
      return TTestYUVImage::WritePlane(kind, data, pitch, width, height, bytesPerSample);
    }
    struct TWrite {
      int32_t Kind;
      const uint8_t* Data;
      int32_t Pitch, Width, Height;
    };
    std::vector<TWrite> Writes;
  };
  for (bool full : {false, true}) {
    SCOPED_TRACE(full);
    TFrame f(AV_PIX_FMT_YUV420P, 6, 4);
    if (full) f.F->color_range = AVCOL_RANGE_JPEG;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) f.Row(0, y)[x] = uint8_t(16 + y * 6 + x);
    for (int c = 1; c <= 2; ++c)
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) f.Row(c, y)[x] = uint8_t(100 + c * 20 + y * 3 + x);
    auto image = MakeRef<TWriteImage>();
    Ref<TFFVideoFormatConvertor> slot;
    ASSERT_TRUE(CopyFrameToImage(image.Get(), f.F, AV_PIX_FMT_YUV420P, slot));
    EXPECT_EQ(image->Locked, 0);
    // Mapped samples do not exist in the frame's rows, so the scaler produces them and WritePlane
    // is not called.
    if (full) {
      EXPECT_TRUE(image->Writes.empty());
      EXPECT_TRUE(slot);
      continue;
    }
    ASSERT_EQ(image->Writes.size(), 3u);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(image->Writes[c].Kind, c);
      // Equal pointers, not just equal samples, prove that no buffer sat between the frame and the
      // picture.
      EXPECT_EQ(image->Writes[c].Data, f.F->data[c]);
      EXPECT_EQ(image->Writes[c].Pitch, f.F->linesize[c]);
      EXPECT_EQ(image->Writes[c].Width, c ? 3 : 6);
      EXPECT_EQ(image->Writes[c].Height, c ? 2 : 4);
    }
    // The last sample of each plane checked: luma 16 + 18 + 5 = 39 and second chroma 140 + 3 + 2 =
    // 145.
    EXPECT_EQ(image->Planes[0]->Row8(3)[5], 16 + 3 * 6 + 5);
    EXPECT_EQ(image->Planes[2]->Row8(1)[2], 140 + 3 + 2);
    EXPECT_FALSE(slot);
  }
}

// A picture that can share planes takes a limited-range 4:2:0 frame's rows themselves,
// kept by a reference of its own: they outlive the caller's frame and go when the picture
// lets them go. One that declines on the way gets them written, as one that never shares;
// a full-range frame is never shared (its samples are mapped first).
TEST(FrameConvert, PlainFramesAreSharedWithPicturesThatTakeThem) {
  struct TShareImage : TTestYUVImage {
    explicit TShareImage(bool accepts) : TTestYUVImage(6, 4), Accepts(accepts) {}
    bool SharesPlanes() const override { return true; }
    // Returning false declines the offer and must lead to ordinary writes. On acceptance the row
    // pointers are stored, not the samples, so they stay valid just as long as Keeper is held.
    bool SharePlanes(const uint8_t* const planes[3], const int32_t pitches[3],
                     const std::shared_ptr<const void>& keeper) override {
      ++Offers;
      if (!Accepts) return false;
      std::copy(planes, planes + 3, Planes3);
      std::copy(pitches, pitches + 3, Pitches);
      Keeper = keeper;
      return true;
    }
    bool WritePlane(int32_t kind, const uint8_t* data, int32_t pitch, int32_t width, int32_t height,
                    int32_t bytesPerSample) override {
      ++Writes;
      return TTestYUVImage::WritePlane(kind, data, pitch, width, height, bytesPerSample);
    }
    bool Accepts;
    int32_t Offers = 0, Writes = 0;
    const uint8_t* Planes3[3] = {};
    int32_t Pitches[3] = {};
    std::shared_ptr<const void> Keeper;
  };
  struct TCase {
    bool Full, Accepts;
    int32_t Offers, Writes;
  };
  // In order: accepted, so one offer and no writes; declined, so one offer and then three plane
  // writes; full range, so neither, because the scaler fills locked planes.
  for (const TCase& c : {TCase{false, true, 1, 0}, TCase{false, false, 1, 3}, TCase{true, true, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << "full " << c.Full << " accepts " << c.Accepts);
    // Held by pointer so that the frame can be destroyed in the middle of the test, while the
    // picture is still alive.
    auto f = std::make_unique<TFrame>(AV_PIX_FMT_YUV420P, 6, 4);
    if (c.Full) f->F->color_range = AVCOL_RANGE_JPEG;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) f->Row(0, y)[x] = uint8_t(16 + y * 6 + x);
    // Noted now because the frame is gone by the end of the test.
    const uint8_t* rows[3] = {f->F->data[0], f->F->data[1], f->F->data[2]};
    const int32_t pitches[3] = {f->F->linesize[0], f->F->linesize[1], f->F->linesize[2]};
    auto image = MakeRef<TShareImage>(c.Accepts);
    Ref<TFFVideoFormatConvertor> slot;
    ASSERT_TRUE(CopyFrameToImage(image.Get(), f->F, AV_PIX_FMT_YUV420P, slot));
    EXPECT_EQ(image->Offers, c.Offers);
    EXPECT_EQ(image->Writes, c.Writes);
    if (!image->Keeper) {
      // Written: the picture holds its own copy (of the mapped samples where full range).
      if (!c.Full) EXPECT_EQ(image->Planes[0]->Row8(3)[5], 16 + 3 * 6 + 5);
      continue;
    }
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(image->Planes3[p], rows[p]) << p;
      EXPECT_EQ(image->Pitches[p], pitches[p]) << p;
    }
    // The caller's frame goes; the rows stay while the picture holds them.
    std::weak_ptr<const void> held = image->Keeper;
    f.reset();
    // Row 3, column 5 is read through the shared pointer after the caller's frame was freed, and
    // still gives 16 + 18 + 5 = 39.
    EXPECT_EQ(image->Planes3[0][3 * image->Pitches[0] + 5], 16 + 3 * 6 + 5);
    image->Keeper.reset();
    // Expiry shows that the picture held the last reference and that the copy left no other behind
    // to leak the rows.
    EXPECT_TRUE(held.expired());
  }
}

}  // namespace
}  // namespace qv

#include <cstring>

#include <gtest/gtest.h>

#include "codecs/CodecHelpers.h"
#include "data/UTF16Detect.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"

using namespace qv;

namespace {

Ref<TSysBitmap> MakeBitmap(int32_t w, int32_t h, uint32_t fill) {
  Ref<TSysBitmap> b = Ref<TSysBitmap>::Adopt(CreateSysBitmap(w, h, pfA8R8G8B8));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->Row32(y)[x] = fill;
  return b;
}

std::vector<uint32_t> Pixels(TSysBitmap* b) {
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < b->Height(); ++y)
    for (int32_t x = 0; x < b->Width(); ++x) out.push_back(b->Row32(y)[x]);
  return out;
}

TEST(CommandProgramName, Table) {
  struct TCase {
    std::u16string Line, Name;
  };
  const TCase cases[] = {
      {u"a > b", u">"},
      {u"", u""},
      {u"   ", u""},
      {u"C:\\Tools\\FFMPEG.EXE -i x", u"ffmpeg"},
      {u"\"C:\\Program Files\\My Tool\\Run.Me.exe\" arg", u"run"},
      {u"/usr/bin/ffmpeg -y out.mp4", u"ffmpeg"},
      {u"\t@echo off", u"echo"},
      {u"prog|more", u"progmore"},
      {u"\"/opt/A B/x.sh\"", u"x"},
  };
  for (const TCase& c : cases) EXPECT_EQ(CommandProgramName(c.Line), c.Name);
}

TEST(CodecLists, GrowthAndIndexes) {
  TIntList ints;
  EXPECT_EQ(ints.Add(5, 16), 0);
  EXPECT_EQ(ints.Items.size(), 16u);
  for (int i = 1; i < 16; ++i) ints.Add(i, 16);
  EXPECT_EQ(ints.Items.size(), 16u);
  EXPECT_EQ(ints.Add(99, 16), 16);
  EXPECT_EQ(ints.Items.size(), 32u);
  EXPECT_EQ(ints.Items[16], 99);
  EXPECT_EQ(ints.AddSlots(3, 16), 19);  // the last new slot
  EXPECT_EQ(ints.Count, 20);

  TObjList objs;
  EXPECT_EQ(objs.AddSlots(3, 2), 0);  // the first new slot
  EXPECT_EQ(objs.Items.size(), 4u);
  EXPECT_EQ(objs.AddSlots(2, 2), 3);
  EXPECT_EQ(objs.Items.size(), 8u);
}

// The codecs take the data library's detector; the cases of its callers here.
TEST(CodecUtf16, DetectorAnswers) {
  const uint8_t le[] = {0xFF, 0xFE, 'A', 0};
  const uint8_t be[] = {0xFE, 0xFF, 0, 'A'};
  const uint8_t bare[] = {'A', 0};
  EXPECT_EQ(DetectUTF16Encoding(le, 0, 4, UTF16_LE_MASK) & UTF16_SIGNATURE, UTF16_SIGNATURE);
  EXPECT_EQ(DetectUTF16Encoding(be, 0, 4, UTF16_BE_MASK) & UTF16_REVERSE_SIGNATURE, UTF16_REVERSE_SIGNATURE);
  EXPECT_EQ(DetectUTF16Encoding(bare, 0, 2, UTF16_LE_MASK), 0);
}

TEST(HalveAlphaAware, SizesAndWeights) {
  struct TCase {
    int32_t W, H, OW, OH;
  };
  const TCase sizes[] = {{5, 5, 4, 4}, {1, 1, 4, 4}, {20, 9, 10, 5}, {8, 2, 4, 4}};
  for (const TCase& c : sizes) {
    Ref<TSysBitmap> src = MakeBitmap(c.W, c.H, 0xFF102030);
    Ref<TSysBitmap> half = Ref<TSysBitmap>::Adopt(HalveAlphaAware(src.Get()));
    EXPECT_EQ(half->Width(), c.OW);
    EXPECT_EQ(half->Height(), c.OH);
    // A uniform opaque source stays that colour wherever a kernel ran.
    EXPECT_EQ(half->Row32(0)[0], 0xFF102030u);
  }
  // Transparent pixels do not darken the average; nothing visible gives 0.
  Ref<TSysBitmap> src = MakeBitmap(8, 8, 0);
  src->Row32(0)[0] = 0x80FF0000;
  Ref<TSysBitmap> half = Ref<TSysBitmap>::Adopt(HalveAlphaAware(src.Get()));
  EXPECT_EQ(half->Row32(0)[0], 0x80FF0000u);
  EXPECT_EQ(half->Row32(3)[3], 0u);
}

TEST(HalveAlphaAware, PhaseAlternates) {
  // One visible pixel at (3, 3): the interior kernel of result (1, 1) centres on
  // (3, 3) in phase 1 (weight 2 alone) and on (2, 2) in phase 0 (weight 1 alone).
  Ref<TSysBitmap> src = MakeBitmap(10, 10, 0);
  src->Row32(3)[3] = 0xFF0000FF;
  ResetHalvingPhase();
  Ref<TSysBitmap> first = Ref<TSysBitmap>::Adopt(HalveAlphaAware(src.Get()));
  Ref<TSysBitmap> second = Ref<TSysBitmap>::Adopt(HalveAlphaAware(src.Get()));
  EXPECT_EQ(first->Row32(1)[1], 0xFF0000FFu);
  EXPECT_EQ(second->Row32(1)[1], 0xFF0000FFu);
  // In phase 0 the pixel also falls under result (2, 2)'s kernel, centred on (4, 4).
  EXPECT_EQ(first->Row32(2)[2], 0u);
  EXPECT_EQ(second->Row32(2)[2], 0xFF0000FFu);
}

TEST(BleedTransparentColours, Cases) {
  // Too narrow or too low: unchanged.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 6}, std::pair{6, 1}}) {
    Ref<TSysBitmap> b = MakeBitmap(w, h, 0x00000000);
    b->Row32(0)[0] = 0xFF123456;
    auto before = Pixels(b.Get());
    BleedTransparentColours(b.Get());
    EXPECT_EQ(Pixels(b.Get()), before);
  }
  // Fully transparent: unchanged.
  Ref<TSysBitmap> clear = MakeBitmap(16, 16, 0x00ABCDEF);
  auto before = Pixels(clear.Get());
  BleedTransparentColours(clear.Get());
  EXPECT_EQ(Pixels(clear.Get()), before);

  // A visible block: its neighbours take its colour and stay transparent; the
  // visible pixels keep theirs.
  Ref<TSysBitmap> b = MakeBitmap(16, 16, 0x00000000);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) b->Row32(y)[x] = 0xFF20A040;
  BleedTransparentColours(b.Get());
  EXPECT_EQ(b->Row32(0)[0], 0xFF20A040u);
  EXPECT_EQ(b->Row32(5)[5], 0x0020A040u);
  EXPECT_EQ(b->Row32(15)[15] >> 24, 0u);
}

}  // namespace

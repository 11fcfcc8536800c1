/*
 * Checks the pixel routines of the imaging code against results worked out a second way: by
 * formula, by a plain loop over the source, or by hand. Sources are seeded random bytes, linear
 * gradients or values that encode their own position, so a sample taken from the wrong place shows
 * up as a wrong number. The turning tests go through a TLevelLoad, whose Owned flag decides who
 * frees the bitmap, while the other tests mostly hold bitmaps in an adopting Ref. Many checks
 * compare exact integers, so a change of rounding in the tested code fails here even when the
 * picture looks the same.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/ColorTypes.h"
#include "imaging/Resampling.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysImage.h"
#include "imaging/TileBitmap.h"

using namespace qv;

namespace {

// Fills the rows byte by byte through ScanLine, so it serves 3-byte and 4-byte pixels alike, with
// random alpha in the latter. The same seed gives the same pixels on every run, because the output
// sequence of std::mt19937 is fixed by the C++ standard.
Ref<TSysBitmap> RandomSys(int32_t w, int32_t h, TPixelFormat* f, uint32_t seed) {
  auto b = Ref<TSysBitmap>::Adopt(CreateSysBitmap(w, h, f));
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t i = 0; i < w * f->BytesPerPixel; ++i) b->ScanLine(y)[i] = uint8_t(rng());
  return b;
}

// Copies the bytes of one pixel out, so that comparing two results compares every channel at once,
// whatever the pixel size. The position is not checked against the bitmap.
std::vector<uint8_t> Pixel(TSysBitmap* b, int32_t x, int32_t y) {
  const int32_t bpp = b->BytesPerPixel();
  return std::vector<uint8_t>(b->ScanLine(y) + x * bpp, b->ScanLine(y) + (x + 1) * bpp);
}

// Compares only the Width × BytesPerPixel bytes that hold pixels, so bytes past the pixels of a
// row cannot make equal pictures differ. Size and format are compared first, since the row loop
// relies on both bitmaps having the same layout.
bool SamePixels(TSysBitmap* a, TSysBitmap* b) {
  if (a->Size() != b->Size() || a->Format() != b->Format()) return false;
  for (int32_t y = 0; y < a->Height(); ++y)
    if (std::memcmp(a->ScanLine(y), b->ScanLine(y), size_t(a->Width()) * a->BytesPerPixel()) != 0) return false;
  return true;
}

}  // namespace

// The sizes include one with a middle pixel that stays in place in a half turn (3 × 3), single
// rows and columns, and 1 × 1, where nothing moves.
TEST(Turns, HalfAndQuarterTurnsAgainstTheirDefinitions) {
  for (auto [w, h] : std::vector<std::pair<int, int>>{{3, 3}, {2, 1}, {1, 2}, {4, 3}, {5, 2}, {1, 1}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    auto src = RandomSys(w, h, pfA8R8G8B8, w * 10 + h);
    // Half turn, in place on an owned A8R8G8B8 system bitmap: the same object.
    TLevelLoad half{src->Clone(), true, 0};
    // Kept to tell a turn in place from one that puts a new bitmap into the holder.
    TBitmap* before = half.Bitmap;
    RotateBitmapHalfTurn(nullptr, half);
    ASSERT_EQ(half.Bitmap, before);
    auto* hb = static_cast<TSysBitmap*>(half.Bitmap);
    // Both axes are mirrored: at 4 × 3, target (0, 0) must show source (3, 2).
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) ASSERT_EQ(Pixel(hb, x, y), Pixel(src.Get(), w - 1 - x, h - 1 - y));
    half.Bitmap->Free();

    // Quarter turns make a new bitmap of swapped size; the caller's bitmap is not touched.
    TLevelLoad quarter{src.Get(), false, 0};
    RotateBitmapQuarter(nullptr, quarter);
    ASSERT_TRUE(quarter.Owned);
    auto* qb = static_cast<TSysBitmap*>(quarter.Bitmap);
    ASSERT_EQ(qb->Size(), (TSize{h, w}));
    // A clockwise turn: a 4 × 3 source becomes 3 × 4, target (0, 0) shows source (0, 2), and the
    // source's top left pixel lands at target (2, 0).
    for (int32_t y = 0; y < w; ++y)
      for (int32_t x = 0; x < h; ++x) ASSERT_EQ(Pixel(qb, x, y), Pixel(src.Get(), y, h - 1 - x));
    // Ownership of the turned bitmap moves into this holder, so only back.Bitmap is freed below.
    // Freeing quarter.Bitmap as well would release it twice.
    TLevelLoad back{qb, true, 0};
    RotateBitmapQuarterBack(nullptr, back);
    ASSERT_TRUE(SamePixels(static_cast<TSysBitmap*>(back.Bitmap), src.Get()));  // back where it started
    back.Bitmap->Free();
  }
}

TEST(Turns, HeldBitmapsAreMadeSystemBitmapsOfTheTurnFormat) {
  auto grey = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(2, 1, pfY8));
  grey->Row8(0)[0] = 10;
  grey->Row8(0)[1] = 20;
  TLevelLoad held{grey.Get(), false, 0};
  // The holder does not own the grey bitmap, so the turn has to put a new one in its place and
  // leave the source alone. The row {10, 20} becomes {20, 10}, with the grey value repeated in all
  // three channels.
  RotateBitmapHalfTurn(nullptr, held);
  ASSERT_NE(held.Bitmap, grey.Get());
  EXPECT_TRUE(held.Bitmap->Is<TSysBitmap>());
  EXPECT_EQ(held.Bitmap->Format(), pfR8G8B8);
  EXPECT_EQ(static_cast<TSysBitmap*>(held.Bitmap)->Row24(0)[0], (TFColor{20, 20, 20}));
  EXPECT_EQ(grey->Row8(0)[0], 10);
  held.Bitmap->Free();

  // The lower-case format is the premultiplied one, a different format from pfA8R8G8B8, which the
  // turn must produce.
  auto premul = Ref<TSysBitmap>::Adopt(CreateSysBitmap(1, 1, pfA8r8g8b8));
  TLevelLoad p{premul.Get(), false, 0};
  RotateBitmapQuarter(nullptr, p);
  EXPECT_EQ(p.Bitmap->Format(), pfA8R8G8B8);
  p.Bitmap->Free();

  // Setting a held bitmap frees the old one only when it was owned.
  TLevelLoad h{CreateSysBitmap(1, 1, pfY8), true, 0};
  // The premultiplied bitmap is already in this count, so the swap adds nothing to it and freeing
  // the owned pfY8 bitmap has to lower it.
  const size_t live = TRefObject::LiveObjectCount();
  SetHeldBitmap(h, premul.Get(), false, TBitmapProgress());
  EXPECT_LT(TRefObject::LiveObjectCount(), live);
  EXPECT_FALSE(h.Owned);
  // The holder only borrows the premultiplied bitmap here. The conversion therefore makes a new
  // bitmap that the holder owns, and the borrowed one keeps its single reference.
  EXPECT_TRUE(ConvertHeldBitmap(h, pfR8G8B8, nullptr, TBitmapProgress()));
  EXPECT_EQ(premul->RefCount(), 1);
  EXPECT_TRUE(h.Owned);
  h.Bitmap->Free();
}

// A 7 × 5 source gives 4 × 3, half of each odd side rounded up. Target (x, y) is centred on source
// (2x, 2y).
TEST(Halving, OneTwoOneFilterWithClampedEdges) {
  for (TPixelFormat* f : {pfR8G8B8, pfA8R8G8B8}) {
    SCOPED_TRACE(f->Name);
    const int32_t bpp = f->BytesPerPixel;
    auto src = RandomSys(7, 5, f, 5);
    auto dst = Ref<TSysBitmap>::Adopt(CreateSysBitmap(4, 3, f));
    ASSERT_TRUE(bpp == 3 ? HalveBitmapSmooth24(src.Get(), dst.Get()) : HalveBitmapSmooth(src.Get(), dst.Get()));
    // The products of these weights are 4 in the centre, 2 at the sides and 1 in the corners, 16
    // in all. At x = 3 the centre is source column 6, and the neighbour beyond it is clamped back
    // to 6, so that column carries 3 of the 4 horizontal weights.
    const int wt[3] = {1, 2, 1};
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 4; ++x)
        for (int32_t c = 0; c < bpp; ++c) {
          int sum = 0;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
              sum += wt[dy + 1] * wt[dx + 1] *
                     src->ScanLine(std::clamp(2 * y + dy, 0, 4))[std::clamp(2 * x + dx, 0, 6) * bpp + c];
          // The division drops the remainder, so an implementation that rounds to nearest would
          // fail on the random bytes.
          ASSERT_EQ(dst->ScanLine(y)[x * bpp + c], sum / 16) << x << "," << y << " channel " << c;
        }
  }
  // 5 × 5 into a half-size destination gives 2 × 2; into the level size (3 × 3) every
  // pixel is made, so odd levels have no unfilled edge.
  auto uniform = Ref<TSysBitmap>::Adopt(CreateSysBitmap(5, 5, pfA8R8G8B8));
  // With weights that add up to 16 a uniform picture must come back unchanged in every channel,
  // alpha included. A neighbour read from outside the picture, or an edge left unfilled, would
  // change the value.
  uniform->FillRect(TRect{0, 0, 5, 5}, 0x80402010);
  auto two = Ref<TSysBitmap>::Adopt(CreateSysBitmap(2, 2, pfA8R8G8B8));
  HalveBitmapSmooth(uniform.Get(), two.Get());
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 2; ++x) EXPECT_EQ(two->Row32(y)[x], 0x80402010u);
  auto three = Ref<TSysBitmap>::Adopt(CreateSysBitmap(3, 3, pfA8R8G8B8));
  HalveBitmapSmooth(uniform.Get(), three.Get());
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(three->Row32(y)[x], 0x80402010u);
  // Wrong pixel sizes are refused.
  EXPECT_FALSE(HalveBitmapSmooth24(uniform.Get(), three.Get()));
}

TEST(Halving, ProgressCanStopIt) {
  auto src = RandomSys(8, 8, pfA8R8G8B8, 1);
  auto dst = Ref<TSysBitmap>::Adopt(CreateSysBitmap(4, 4, pfA8R8G8B8));
  struct Stop {
    // The first two calls answer true and the third answers false, which asks the halving to stop.
    int calls = 0;
    bool On(float) { return ++calls < 3; }
  } stop;
  // The callback holds a pointer to the local object, which therefore has to live until the
  // halving returns.
  dst->OnProgress = TBitmapProgress::Bind<&Stop::On>(&stop);
  EXPECT_FALSE(HalveBitmapSmooth(src.Get(), dst.Get()));
  // Two calls let the work go on and the third ends it, so row 1 has to be written while row 2
  // still holds the zeros the bitmap began with.
  EXPECT_NE(dst->Row32(1)[0], 0u);
  EXPECT_EQ(dst->Row32(2)[0], 0u);
}

TEST(NearestScale, StepsInFixedPoint) {
  // Each source pixel stores row × 16 + column, so a result names the pixel it came from: 33 is
  // row 2, column 1.
  auto src = Ref<TSysBitmap>::Adopt(CreateSysBitmap(3, 4, pfA8R8G8B8));
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 3; ++x) src->Row32(y)[x] = uint32_t(y * 16 + x);
  auto dst = Ref<TSysBitmap>::Adopt(CreateSysBitmap(5, 2, pfA8R8G8B8));
  ASSERT_TRUE(ScaleNearest32(src.Get(), dst.Get()));
  // Columns: step (3 << 16) / 5 gives 0, 0, 1, 1, 2; rows: step 2 gives 0, 2.
  const uint32_t want[2][5] = {{0, 0, 1, 1, 2}, {32, 32, 33, 33, 34}};
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(dst->Row32(y)[x], want[y][x]);
  // A destination without columns counts as done, not as a failure.
  auto empty = Ref<TSysBitmap>::Adopt(CreateSysBitmap(0, 3, pfA8R8G8B8));
  EXPECT_TRUE(ScaleNearest32(src.Get(), empty.Get()));
  auto rgb = Ref<TSysBitmap>::Adopt(CreateSysBitmap(2, 2, pfR8G8B8));
  EXPECT_FALSE(ScaleNearest32(src.Get(), rgb.Get()));
}

// Opacity is checked for each place alpha can sit in: no alpha at all, a byte, a 16-bit channel
// and a single bit. A null bitmap is not opaque.
TEST(Opacity, IsOpaqueAndColorToAlpha) {
  EXPECT_FALSE(IsOpaque(nullptr));
  auto rgb = Ref<TSysBitmap>::Adopt(CreateSysBitmap(2, 2, pfR8G8B8));
  EXPECT_TRUE(IsOpaque(rgb.Get()));
  auto argb = Ref<TSysBitmap>::Adopt(CreateSysBitmap(3, 2, pfA8R8G8B8));
  argb->FillRect(TRect{0, 0, 3, 2}, 0xFF000000);
  EXPECT_TRUE(IsOpaque(argb.Get()));
  // Only the very last pixel is changed, and only by one step of alpha, so the scan has to reach
  // the end and accept nothing below 255.
  argb->Row32(1)[2] = 0xFE123456;
  EXPECT_FALSE(IsOpaque(argb.Get()));
  auto wide = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(1, 1, pfA16R16G16B16));
  wide->Row16(0)[3] = 0xFFFF;
  EXPECT_TRUE(IsOpaque(wide.Get()));
  // The high byte is still full, so this fails a test that looks at only the upper 8 bits of the
  // 16-bit alpha.
  wide->Row16(0)[3] = 0xFF00;
  EXPECT_FALSE(IsOpaque(wide.Get()));
  auto packed = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(2, 1, FindPixelFormat("A1R5G5B5")));
  // In this format the top bit alone is alpha: 0x8000 is opaque black, while 0x7FFF further down
  // is white with alpha off.
  packed->Row16(0)[0] = 0x8000;
  packed->Row16(0)[1] = 0xFFFF;
  EXPECT_TRUE(IsOpaque(packed.Get()));
  packed->Row16(0)[1] = 0x7FFF;
  EXPECT_FALSE(IsOpaque(packed.Get()));

  auto c = Ref<TSysBitmap>::Adopt(CreateSysBitmap(3, 1, pfA8R8G8B8));
  c->Row32(0)[0] = 0x00FF0000;  // pure red
  c->Row32(0)[1] = 0x00808080;  // grey 128
  c->Row32(0)[2] = 0x00FF8000;  // R 255, G 128, B 0
  ColorToAlpha(c.Get());
  // Alpha becomes the largest channel. Each channel c moves toward white by (255 − c) × k / 255³,
  // where k multiplies 255 minus each of the three differences between channels. Pure red has a
  // difference of 255, so k is 0 and the colour stays. Grey has no differences, so k is 255³ and
  // the colour becomes white at alpha 128.
  EXPECT_EQ(c->Row32(0)[0], 0xFFFF0000u);
  EXPECT_EQ(c->Row32(0)[1], 0x80FFFFFFu);
  // e = 127, f = 128, k = 127 × 0 × 128 = 0: unchanged colours, alpha 255.
  EXPECT_EQ(c->Row32(0)[2], 0xFFFF8000u);
  c->Row32(0)[0] = 0x00C86432;  // R 200, G 100, B 50
  ColorToAlpha(c.Get());
  // The differences are G − B = 50, R − B = 150 and R − G = 100, so k = 205 × 105 × 155 = 3336375,
  // about a fifth of 255³. The result is R 211, G 131, B 91 at alpha 200. The type is 64 bits wide
  // because 255 × 255³, the largest possible product, does not fit in 32.
  const int64_t k = int64_t(255 - 50) * (255 - 150) * (255 - 100);
  const uint8_t b = uint8_t(50 + (205 * k) / 16581375), g = uint8_t(100 + (155 * k) / 16581375),
                r = uint8_t(200 + (55 * k) / 16581375);
  EXPECT_EQ(c->Row32(0)[0], MakeFColorA(r, g, b, 200));
}

// Two tiles of 2 × 2 pixels, each with a border of 1 on all sides, give a view of 2 × (2 + 2) by 2
// + 2, which is 8 × 4.
TEST(TileBitmap, PadsEveryTileWithItsEdge) {
  auto src = Ref<TSysBitmap>::Adopt(CreateSysBitmap(4, 2, pfA8R8G8B8));
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x) src->Row32(y)[x] = 0xFF000000u | uint32_t(y << 8 | x);
  auto tile = Ref<TTileBitmap>::Adopt(Create<TTileBitmap>(src.Get(), 2, 1, false));
  ASSERT_EQ(tile->Size(), (TSize{8, 4}));
  EXPECT_EQ(tile->Format(), pfA8R8G8B8);
  // The source column shown by each view column: the first and last column of a tile repeat the
  // pixel next to them, never one of the neighbouring tile.
  const int32_t cols[8] = {0, 0, 1, 1, 2, 2, 3, 3};
  const int32_t rows[4] = {0, 0, 1, 1};
  for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(tile->SourceColumn(x), cols[x]) << x;
  EXPECT_EQ(tile->BorderColumns(), (std::vector<uint8_t>{1, 0, 0, 1, 1, 0, 0, 1}));
  uint32_t row[10];
  // The marker value shows which entries a read leaves alone. The 8 pixels go to entries 1 to 8,
  // so entry 9 must keep it although 20 pixels are asked for.
  std::fill(row, row + 10, 0xDEADBEEF);
  tile->ReadRow32(row, 1, 0, 1, 20);  // cut at the row's end
  for (int32_t x = 0; x < 8; ++x) {
    const uint32_t colour = uint32_t(rows[1] << 8 | cols[x]);
    // A border pixel keeps the colour of the edge it repeats and loses only its alpha.
    EXPECT_EQ(row[x + 1], (tile->BorderColumns()[x] ? 0u : 0xFF000000u) | colour) << x;
  }
  EXPECT_EQ(row[9], 0xDEADBEEFu);
  tile->ReadRow32(row, 0, 1, 0, 2);  // the border row is transparent too
  EXPECT_EQ(row[0], 0u);
  EXPECT_EQ(row[1], 1u);
  // Without room for alpha the edge is repeated as it is.
  auto rgb = Ref<TSysBitmap>::Adopt(CreateSysBitmap(4, 2, pfR8G8B8));
  rgb->FillRect(TRect{0, 0, 4, 2}, 0xFF010203);
  auto tile24 = Ref<TTileBitmap>::Adopt(Create<TTileBitmap>(rgb.Get(), 2, 1, false));
  std::vector<uint8_t> px(24 * 3, 0xEE);
  // The 7 bytes offered hold two whole 3-byte pixels, so 6 are written and the seventh keeps its
  // marker. The bytes lie in the order blue, green, red.
  EXPECT_EQ(tile24->ReadPixels(px.data(), 7, 0, 0, 0, 8), 6);
  EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 7), (std::vector<uint8_t>{3, 2, 1, 3, 2, 1, 0xEE}));
  // A copy through the factory reads every pixel of the view.
  auto copy = Ref<TBitmap>::Adopt(tile->CloneAs(nullptr, nullptr, TBitmapProgress()));
  ASSERT_TRUE(copy);
  // View position (6, 2) is inside the second tile, at source column 3, row 1, and so stays
  // opaque.
  EXPECT_EQ(static_cast<TSysBitmap*>(copy.Get())->Row32(2)[6], 0xFF000103u);
  EXPECT_EQ(tile->Clone(), nullptr);
  // No tiles count as one; a source smaller than its grid gives an empty view.
  auto one = Ref<TTileBitmap>::Adopt(Create<TTileBitmap>(src.Get(), 0, 0, false));
  // One tile of the whole source: 4 + 2 columns by 2 + 2 rows. Column 5 is the right border and
  // repeats source column 3.
  EXPECT_EQ(one->Size(), (TSize{6, 4}));
  EXPECT_EQ(one->SourceColumn(5), 3);
  // Four columns split into five tiles leave 0 columns per tile.
  auto none = Ref<TTileBitmap>::Adopt(Create<TTileBitmap>(src.Get(), 5, 1, false));
  EXPECT_EQ(none->Size(), (TSize{0, 0}));
  EXPECT_EQ(none->ReadPixels(px.data(), 72, 0, 0, 0, 1), 0);
}

TEST(ImageFromBitmap, WrapsCopiesAndPicksTextureFormats) {
  EXPECT_EQ(ImageFromBitmap(nullptr, true, u"x"), nullptr);
  auto direct = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(4, 2, pfA8R8G8B8));
  direct->FillRect(TRect{0, 0, 4, 2}, 0xFF102030);
  // Passing false leaves the caller its own reference. The image adds what it needs, and the count
  // must be back at 1 once the image is released.
  TImage* image = ImageFromBitmap(direct.Get(), false, u"made");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Params().Name, u"made");
  EXPECT_EQ(image->Width(), 4);
  TBitmap* level0 = image->GetBitmap();
  ASSERT_TRUE(level0->Is<TSysDirectWrapper>());
  // The same pointer inside the wrapper means that the pixels are shared, not copied.
  EXPECT_EQ(static_cast<TSysDirectWrapper*>(level0)->Wrapped(), direct.Get());
  EXPECT_TRUE(image->Store()->Is<TWrapperBitmapStore>());
  // An opaque image asked for alpha still gets R8G8B8 when its format has none; this one
  // has alpha.
  TSysBitmap* tex = TImage::GetTextureBitmap(image, true, false, false);
  EXPECT_EQ(tex, level0);
  // The last flag asks for premultiplied alpha, which needs another format than level 0 has, so
  // this cannot be the level 0 bitmap itself.
  EXPECT_EQ(TImage::GetTextureBitmap(image, true, false, true)->Format(), pfA8r8g8b8);
  EXPECT_EQ(TImage::GetTextureBitmap(image, false, false, false)->Format(), pfR8G8B8);
  // ReleaseImage also clears the variable passed to it, as the next check shows.
  EXPECT_TRUE(ReleaseImage(image));
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(direct->RefCount(), 1);

  // Another system bitmap is used as it is; a view is copied.
  TSysBitmap* sys = CreateSysBitmap(2, 2, pfR8G8B8);
  // Passing true hands the bitmap over, so the test frees only the image.
  TImage* owned = ImageFromBitmap(sys, true, u"");
  EXPECT_EQ(owned->GetBitmap(), sys);
  EXPECT_EQ(TImage::GetTextureBitmap(owned, true, true, true)->Format(), pfR8G8B8);
  ReleaseImage(owned);
  auto src = Ref<TSysBitmap>::Adopt(CreateSysBitmap(2, 1, pfA8R8G8B8));
  // The view is handed over too. Its pixels are copied into a system bitmap, and the source's
  // count of 1 at the end shows that the view has let go of it.
  TImage* viewImage = ImageFromBitmap(Create<TTileBitmap>(src.Get(), 1, 1, false), true, u"tile");
  ASSERT_NE(viewImage, nullptr);
  EXPECT_EQ(viewImage->GetBitmap()->Size(), (TSize{4, 3}));
  EXPECT_TRUE(viewImage->GetBitmap()->Is<TSysBitmap>());
  ReleaseImage(viewImage);
  EXPECT_EQ(src->RefCount(), 1);
  EXPECT_EQ(ImageFromBitmapHook, &ImageFromBitmap);
  EXPECT_EQ(QuarterTurnProc, &RotateBitmapQuarter);
}

// ---- bilinear resize ----

namespace {
// The values are linear in x and y, so bilinear interpolation should reproduce them between the
// pixels as well. At the 9 × 7 used below the largest is 160 + 42 + 3 = 205, so no byte wraps.
Ref<TDirectBitmap> Gradient(int32_t w, int32_t h, TPixelFormat* f) {
  auto b = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(w, h, f));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int32_t c = 0; c < f->BytesPerPixel; ++c)
        b->RowBytes(y)[x * f->BytesPerPixel + c] = uint8_t(20 * x + 7 * y + c);
  return b;
}
}  // namespace

TEST(BilinearResize, GradientAgreesWithDirectEvaluation) {
  for (TPixelFormat* f : {pfY8, pfR8G8B8, pfA8R8G8B8}) {
    SCOPED_TRACE(f->Name);
    const int32_t bpp = f->BytesPerPixel;
    auto src = Gradient(9, 7, f);
    // The pairs enlarge both axes, shrink both, or keep one axis as it is. All sides are above 1,
    // which the divisions by n − 1 and m − 1 below depend on.
    for (auto [n, m] : std::vector<std::pair<int, int>>{{17, 13}, {5, 4}, {9, 20}, {30, 7}}) {
      auto dst = Ref<TSysBitmap>::Adopt(CreateSysBitmap(n, m, f));
      ASSERT_TRUE(ResizeBitmap(dst.Get(), src.Get()));
      for (int32_t y = 0; y < m; ++y)
        for (int32_t x = 0; x < n; ++x) {
          // The corners of both pictures coincide: with n = 17, target column 1 lies at source 0.5
          // and column 16 at source 8. The tolerance of 2 leaves room for rounding in integer
          // arithmetic.
          const double gx = x * 8.0 / (n - 1), gy = y * 6.0 / (m - 1);
          for (int32_t c = 0; c < bpp; ++c)
            ASSERT_NEAR(dst->ScanLine(y)[x * bpp + c], 20 * gx + 7 * gy + c, 2.0)
                << n << "x" << m << " at " << x << "," << y;
        }
      // The last column and row take the source's exactly.
      EXPECT_EQ(dst->ScanLine(m - 1)[(n - 1) * bpp], src->RowBytes(6)[8 * bpp]);
    }
  }
}

TEST(BilinearResize, EdgeCases) {
  // 1 × 1 fills; equal size copies exactly.
  auto dot = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(1, 1, pfA8R8G8B8));
  dot->Row32(0)[0] = 0x80C0FFEE;
  auto big = Ref<TSysBitmap>::Adopt(CreateSysBitmap(6, 5, pfA8R8G8B8));
  ASSERT_TRUE(ResizeBitmap(big.Get(), dot.Get()));
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x) ASSERT_EQ(big->Row32(y)[x], 0x80C0FFEEu);
  auto random = RandomSys(7, 4, pfR8G8B8, 9);
  auto same = Ref<TSysBitmap>::Adopt(CreateSysBitmap(7, 4, pfR8G8B8));
  ASSERT_TRUE(ResizeBitmap(same.Get(), random.Get()));
  EXPECT_TRUE(SamePixels(same.Get(), random.Get()));
  // One pixel wide takes the last column; a single source row is interpolated then repeated.
  auto thin = Ref<TSysBitmap>::Adopt(CreateSysBitmap(1, 4, pfR8G8B8));
  ASSERT_TRUE(ResizeBitmap(thin.Get(), random.Get()));
  EXPECT_EQ(Pixel(thin.Get(), 0, 3), Pixel(random.Get(), 6, 3));
  auto line = Ref<TSysBitmap>::Adopt(CreateSysBitmap(5, 1, pfY8));
  // Nine columns over five put every target half a source pixel further on, so steps of 40 become
  // steps of exactly 20.
  for (int32_t x = 0; x < 5; ++x) line->Row8(0)[x] = uint8_t(x * 40);
  auto rows = Ref<TSysBitmap>::Adopt(CreateSysBitmap(9, 3, pfY8));
  ASSERT_TRUE(ResizeBitmap(rows.Get(), line.Get()));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(rows->Row8(y)[x], x * 20) << x << "," << y;
  // Differing formats, 16-bit pixels and views are refused, Dst untouched.
  auto grey = Ref<TSysBitmap>::Adopt(CreateSysBitmap(2, 2, pfY8));
  // The refusal must come before anything is written, so the target still holds its zeros.
  EXPECT_FALSE(ResizeBitmap(grey.Get(), random.Get()));
  EXPECT_EQ(grey->Row8(1)[1], 0);
  auto w16 = Ref<TSysBitmap>::Adopt(CreateSysBitmap(2, 2, pfB5G6R5));
  auto w16b = Ref<TSysBitmap>::Adopt(CreateSysBitmap(3, 3, pfB5G6R5));
  EXPECT_FALSE(ResizeBitmap(w16.Get(), w16b.Get()));
  auto tile = Ref<TTileBitmap>::Adopt(Create<TTileBitmap>(random.Get(), 1, 1, false));
  EXPECT_FALSE(ResizeBitmap(same.Get(), tile.Get()));
  // Empty bitmaps do nothing.
  auto empty = Ref<TSysBitmap>::Adopt(CreateSysBitmap(0, 0, pfR8G8B8));
  EXPECT_TRUE(ResizeBitmap(empty.Get(), random.Get()));
  EXPECT_TRUE(ResizeBitmap(same.Get(), empty.Get()));
}

TEST(BilinearResize, ParamsOfRectanglesAndBuffers) {
  auto b = RandomSys(6, 4, pfA8R8G8B8, 3);
  TBitmapParams p;
  // The rectangle is cut to the 6 × 4 bitmap: columns 0 to 2 and rows 1 to 3 remain, and the first
  // scan line is the bitmap's row 1.
  ASSERT_TRUE(GetBitmapParamsRect(p, b.Get(), TRect{-2, 1, 3, 10}));
  EXPECT_EQ(p.Width, 3);
  EXPECT_EQ(p.Height, 3);
  EXPECT_EQ(p.ScanLines[0], b->ScanLine(1));
  ASSERT_TRUE(GetBitmapParamsRect(p, b.Get(), TRect{2, 1, 3, 2}));
  // Two pixels of 4 bytes from the left edge make the offset of 8.
  EXPECT_EQ(p.ScanLines[0], b->ScanLine(1) + 8);
  // A rectangle wholly beside the bitmap is still a success, with nothing in it.
  ASSERT_TRUE(GetBitmapParamsRect(p, b.Get(), TRect{7, 0, 9, 2}));
  EXPECT_EQ(p.Width, 0);
  EXPECT_EQ(p.Height, 0);
  auto tile = Ref<TTileBitmap>::Adopt(Create<TTileBitmap>(b.Get(), 1, 1, false));
  EXPECT_FALSE(GetBitmapParamsOf(p, tile.Get()));
  std::vector<uint8_t> buffer;
  // A negative width counts as 0, and 0 bits per pixel are raised to 1.
  AllocBitmapParams(p, -3, 2, 0, buffer);
  EXPECT_EQ(p.Width, 0);
  EXPECT_EQ(p.BitsPerPixel, 1);
  AllocBitmapParams(p, 3, 2, 24, buffer);
  // Three pixels of 24 bits take 9 bytes, and the rows follow each other without padding. The scan
  // lines point into the buffer, which must therefore outlive the parameters.
  EXPECT_EQ(buffer.size(), 18u);
  EXPECT_EQ(p.ScanLines[1], buffer.data() + 9);
  // Resizing a rectangle of one bitmap into another.
  TBitmapParams src, dst;
  GetBitmapParamsRect(src, b.Get(), TRect{1, 1, 3, 3});
  auto out = Ref<TSysBitmap>::Adopt(CreateSysBitmap(2, 2, pfA8R8G8B8));
  GetBitmapParams(dst, out.Get());
  ResizeBitmap32(dst, src);
  // The rectangle has the size of the target, so this is a plain copy in which target (1, 1) is
  // source (2, 2).
  EXPECT_EQ(out->Row32(1)[1], b->Row32(2)[2]);
}

TEST(BilinearResize, Unpremultiply) {
  auto b = Ref<TSysBitmap>::Adopt(CreateSysBitmap(4, 1, pfA8r8g8b8));
  b->Row32(0)[0] = 0x00112233;
  b->Row32(0)[1] = 0xFF112233;
  b->Row32(0)[2] = 0x80404040;  // 64 at alpha 128: 64 × 510 / 256 = 127
  b->Row32(0)[3] = 0x10FF0000;  // not a premultiplied value: kept in range
  // The second argument is the value given to pixels of alpha 0, whose own colour cannot be
  // recovered by a division. In the last pixel 255 × 255 / 16 would be about 4064, so red has to
  // stop at 255.
  Unpremultiply(b.Get(), 0x00ABCDEF);
  EXPECT_EQ(b->Row32(0)[0], 0x00ABCDEFu);
  EXPECT_EQ(b->Row32(0)[1], 0xFF112233u);
  EXPECT_EQ(b->Row32(0)[2], 0x807F7F7Fu);
  EXPECT_EQ(b->Row32(0)[3], 0x10FF0000u);
}

/*
 * Checks how bitmaps store, clip, convert, fill, clone and view pixels, and how DIBs lay out,
 * decode and draw theirs. Sources are small and often filled with a pattern made from each pixel's
 * position, so a copied value shows which column and row it came from. New objects arrive with one
 * reference, which Adopt takes over. Bitmaps made through CreateSysBitmap or Clone depend on the
 * global CreateBitmapHook, so a test that replaces the hook has to put it back.
 */
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "core/ColorTypes.h"
#include "imaging/Bitmap.h"
#include "imaging/DibBitmap.h"
#include "imaging/SysBitmap.h"

using namespace qv;

namespace {

template <class T>
Ref<T> Adopt(T* p) {
  return Ref<T>::Adopt(p);
}

// Each pixel of a 32-bit bitmap gets a value from its position.
void FillPattern(TDirectBitmap* b) {
  // Alpha is 255, the row sits in the green byte and the column in the blue one: (5, 1) gives
  // 0xFF000105. The column must stay below 256 or it would run into the row's bits.
  for (int32_t y = 0; y < b->Height(); ++y)
    for (int32_t x = 0; x < b->Width(); ++x) b->Row32(y)[x] = 0xFF000000u | uint32_t(y << 8 | x);
}

}  // namespace

// A copy is cut against a destination and a source of 10 x 10 each, and all six values move
// together: left -3 with width 10 becomes left 0, width 7, source left 3. The rows with INT32_MAX
// have a right edge or a source shift at or beyond the 32-bit limit, so the sums must not be made
// in a way that wraps.
TEST(ClipCopyRects, Table) {
  struct Case {
    int32_t x, y, w, h, sx, sy;
    bool ok;
    int32_t ex, ey, ew, eh, esx, esy;
  } cases[] = {
      {0, 0, 10, 10, 0, 0, true, 0, 0, 10, 10, 0, 0},
      {-3, 0, 10, 10, 0, 0, true, 0, 0, 7, 10, 3, 0},  // negative left moves the source right
      {2, 2, 20, 20, 0, 0, true, 2, 2, 8, 8, 0, 0},    // cut at the destination
      {0, 0, 10, 10, 6, 7, true, 0, 0, 4, 3, 6, 7},    // cut at the source
      {0, 0, 10, 10, -4, -2, true, 4, 2, 6, 8, 0, 0},  // negative origin moves the destination
      {10, 0, 5, 5, 0, 0, false, 0, 0, 0, 0, 0, 0},    // right of the destination
      {-5, 0, 5, 5, 0, 0, false, 0, 0, 0, 0, 0, 0},    // ends at 0
      {0, 0, 5, 5, 10, 0, false, 0, 0, 0, 0, 0, 0},    // right of the source
      {0, 0, 5, 5, -5, 0, false, 0, 0, 0, 0, 0, 0},
      {INT32_MAX - 1, 0, INT32_MAX, 5, 0, 0, false, 0, 0, 0, 0, 0, 0},
      {-INT32_MAX, 0, INT32_MAX, 5, 0, 0, false, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Working copies, because the call changes its arguments and the failure text needs the
    // originals.
    int32_t x = c.x, y = c.y, w = c.w, h = c.h, sx = c.sx, sy = c.sy;
    const bool ok = ClipCopyRects(x, y, w, h, sx, sy, TSize{10, 10}, TSize{10, 10});
    EXPECT_EQ(ok, c.ok) << c.x << "," << c.y << " " << c.w << "x" << c.h << " from " << c.sx << "," << c.sy;
    // After a refusal the rectangles have no agreed values, so they are compared only for a copy
    // that goes ahead.
    if (ok && c.ok) {
      EXPECT_EQ((std::vector<int32_t>{x, y, w, h, sx, sy}),
                (std::vector<int32_t>{c.ex, c.ey, c.ew, c.eh, c.esx, c.esy}));
    }
  }
}

TEST(DirectBitmap, RowSetsByPixelSizeStartZero) {
  // The formats take 1, 2, 3, 4, 8 and 6 bytes a pixel; the longest row is 7 * 8 = 56 bytes and
  // fits the buffer of 64.
  for (TPixelFormat* f : {pfY8, pfB5G6R5, pfR8G8B8, pfA8R8G8B8, pfA16R16G16B16, FindPixelFormat("R16G16B16")}) {
    auto b = Adopt(Create<TDirectBitmap>(7, 3, f));
    EXPECT_EQ(b->RowSize(), 7 * f->BytesPerPixel);
    // The filler 0xAA keeps a byte that was not written from passing for a zero pixel.
    std::vector<uint8_t> buf(64, 0xAA);
    for (int32_t y = 0; y < 3; ++y) {
      ASSERT_EQ(b->ReadPixels(buf.data(), 64, 0, 0, y, 7), 7 * f->BytesPerPixel);
      for (int32_t i = 0; i < 7 * f->BytesPerPixel; ++i) EXPECT_EQ(buf[i], 0) << f->Name;
    }
  }
  // Negative sizes become 0 and are not refused.
  auto empty = Adopt(Create<TDirectBitmap>(-4, -1, pfY8));
  EXPECT_EQ(empty->Width(), 0);
  EXPECT_EQ(empty->Height(), 0);
  // Rows whose byte size would not fit 32 bits are refused rather than allocated short.
  const size_t live = TRefObject::LiveObjectCount();
  // 0x40000001 pixels of 4 bytes need 0x100000004 bytes. Cut to 32 bits that is 4, an allocation
  // that would succeed and hold a single pixel.
  EXPECT_THROW(Create<TDirectBitmap>(0x40000001, 1, pfA8R8G8B8), std::bad_alloc);
  EXPECT_THROW(Create<TDirectBitmap>(INT32_MAX, 1, pfR8G8B8), std::bad_alloc);
  // The failed constructions must not leave an object counted as alive.
  EXPECT_EQ(TRefObject::LiveObjectCount(), live);
}

TEST(DirectBitmap, ReadsStayInsideRowAndBuffer) {
  auto b = Adopt(Create<TDirectBitmap>(8, 2, pfA8R8G8B8));
  FillPattern(b.Get());
  std::vector<uint8_t> buf(64, 0xAA);
  // The run is cut at the row's end.
  EXPECT_EQ(b->ReadPixels(buf.data(), 64, 0, 5, 1, 10), 3 * 4);
  // Pixel (5, 1) is 0xFF000105, and its lowest byte comes first in memory: the column, then the
  // row. Byte 12 is the first one after the three pixels.
  EXPECT_EQ(buf[0], 5);
  EXPECT_EQ(buf[1], 1);
  EXPECT_EQ(buf[12], 0xAA);
  // And at the buffer's capacity, in whole pixels.
  std::fill(buf.begin(), buf.end(), 0xAA);
  // Two pixels starting at buffer offset 2 fill bytes 2 to 9. A third would need bytes 10 to 13,
  // past the capacity of 11.
  EXPECT_EQ(b->ReadPixels(buf.data(), 11, 2, 0, 0, 8), 2 * 4);
  EXPECT_EQ(buf[10], 0xAA);
  // Rows and columns outside the bitmap give nothing.
  EXPECT_EQ(b->ReadPixels(buf.data(), 64, 0, 0, 2, 1), 0);
  EXPECT_EQ(b->ReadPixels(buf.data(), 64, 0, -1, 0, 1), 0);
  EXPECT_EQ(b->ReadPixels(buf.data(), 64, 0, 8, 0, 1), 0);
  uint32_t row[4] = {1, 1, 1, 1};
  b->ReadRow32(row, 0, 0, -1, 4);
  b->ReadRow32(row, 0, 0, 2, 4);
  EXPECT_EQ(row[0], 1u);
  // The second argument is the index in the target: columns 6 and 7 land in entries 1 and 2, and
  // the entries around them keep their 1.
  b->ReadRow32(row, 1, 6, 0, 4);  // cut to 2 pixels
  EXPECT_EQ(row[0], 1u);
  EXPECT_EQ(row[1], 0xFF000006u);
  EXPECT_EQ(row[2], 0xFF000007u);
  EXPECT_EQ(row[3], 1u);
}

TEST(DirectBitmap, FillRectClipsAndPacksByPixelSize) {
  auto b = Adopt(Create<TDirectBitmap>(4, 4, pfA8R8G8B8));
  b->FillRect(TRect{10, 10, 20, 20}, 0xFF112233);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(b->Row32(y)[x], 0u);
  // Cut to columns 0 and 1 and rows 2 and 3. The value is stored as given, alpha 0x80 included,
  // with no blending.
  b->FillRect(TRect{-2, 2, 2, 9}, 0x80112233);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(b->Row32(y)[x], (y >= 2 && x < 2) ? 0x80112233u : 0u) << x << "," << y;

  auto grey = Adopt(Create<TDirectBitmap>(3, 1, pfY8));
  grey->FillRect(TRect{0, 0, 3, 1}, 0x00302010);
  EXPECT_EQ(grey->Row8(0)[2], 0x20);
  auto rgb = Adopt(Create<TDirectBitmap>(2, 1, pfR8G8B8));
  rgb->FillRect(TRect{1, 0, 2, 1}, 0x00302010);
  // The fill value has red in its high byte, while TFColor lists blue first, so 0x302010 reads
  // back as 0x10, 0x20, 0x30.
  EXPECT_EQ(rgb->Row24(0)[1], (TFColor{0x10, 0x20, 0x30}));
  EXPECT_EQ(rgb->Row24(0)[0], (TFColor{0, 0, 0}));
  auto w565 = Adopt(Create<TDirectBitmap>(1, 1, pfB5G6R5));
  // Full red fills the top five bits in the 5-6-5 layout, 0xF800. In the 5-5-5 layout below, the
  // top bit is unused and red sits one place lower, 0x7C00.
  w565->FillRect(TRect{0, 0, 1, 1}, 0x00FF0000);
  EXPECT_EQ(w565->Row16(0)[0], 0xF800);
  auto w555 = Adopt(Create<TDirectBitmap>(1, 1, pfX1R5G5B5));
  w555->FillRect(TRect{0, 0, 1, 1}, 0x00FF0000);
  EXPECT_EQ(w555->Row16(0)[0], 0x7C00);
}

TEST(DirectBitmap, CopyRectClipsAndConverts) {
  auto src = Adopt(Create<TDirectBitmap>(6, 4, pfA8R8G8B8));
  FillPattern(src.Get());
  // Same format: rows copied unchanged; a negative left moves the source origin right.
  auto dst = Adopt(Create<TDirectBitmap>(4, 4, pfA8R8G8B8));
  // Cutting the left from -2 to 0 moves the source column from 1 to 3. Destination (2, 2) then
  // reads column 5 of source row 1, which is 0xFF000105. Column 3 and rows 0 and 3 stay untouched.
  EXPECT_TRUE(dst->CopyRect(TRect{-2, 1, 3, 3}, src.Get(), TPoint{1, 0}));
  EXPECT_EQ(dst->Row32(1)[0], 0xFF000003u);  // source column 1 + 2
  EXPECT_EQ(dst->Row32(2)[2], 0xFF000105u);
  EXPECT_EQ(dst->Row32(1)[3], 0u);
  EXPECT_EQ(dst->Row32(0)[0], 0u);
  EXPECT_EQ(dst->Row32(3)[0], 0u);
  // Another format: each row converted.
  auto rgb = Adopt(Create<TDirectBitmap>(6, 4, pfR8G8B8));
  EXPECT_TRUE(rgb->CopyFrom(src.Get()));
  // Source pixel (5, 3) is 0xFF000305: blue 5, green 3, red 0. The alpha has no place in this
  // format.
  EXPECT_EQ(rgb->Row24(3)[5], (TFColor{5, 3, 0}));
  auto grey = Adopt(Create<TDirectBitmap>(2, 2, FindPixelFormat("X8Y8")));  // 2 bytes, no 16-bit shortcut
  EXPECT_TRUE(grey->CopyFrom(src.Get()));
  // Row8 counts bytes, so with 2 bytes a pixel index 2 is the first byte of the second pixel.
  EXPECT_EQ(grey->Row8(1)[2], 0xFF);
  // Nothing to copy.
  EXPECT_FALSE(dst->CopyRect(TRect{4, 0, 8, 4}, src.Get(), TPoint{}));
  EXPECT_FALSE(dst->CopyRect(TRect{0, 0, 4, 4}, nullptr, TPoint{}));
}

TEST(DirectBitmap, CloneKeepsClassSizeFormatAndPixels) {
  auto src = Adopt(Create<TDirectBitmap>(5, 3, pfA8R8G8B8));
  FillPattern(src.Get());
  auto copy = Adopt(src->Clone());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->ClassInfo(), TDirectBitmap::StaticClassInfo());
  EXPECT_EQ(copy->Size(), (TSize{5, 3}));
  EXPECT_EQ(copy->Format(), pfA8R8G8B8);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(static_cast<TDirectBitmap*>(copy.Get())->Row32(y)[x], src->Row32(y)[x]);
  // Without a class the system factory answers first: never a TDirectBitmap.
  auto any = Adopt(src->CloneAs(pfR8G8B8, nullptr, TBitmapProgress()));
  ASSERT_TRUE(any);
  EXPECT_EQ(any->ClassInfo(), TSysDirectWrapper::StaticClassInfo());
  EXPECT_EQ(any->Format(), pfR8G8B8);
  std::vector<uint8_t> px(3);
  // Pixel (4, 2) is 0xFF000204 in the source and becomes the bytes 4, 2, 0 in 24 bits.
  any->ReadPixels(px.data(), 3, 0, 4, 2, 1);
  EXPECT_EQ(px, (std::vector<uint8_t>{4, 2, 0}));
  // A null format or class matches anything, and a base class is enough: the wrapper counts as a
  // TSysBitmap.
  EXPECT_TRUE(any->IsCompatible(pfR8G8B8, TSysBitmap::StaticClassInfo()));
  EXPECT_TRUE(any->IsCompatible(nullptr, nullptr));
  EXPECT_FALSE(any->IsCompatible(pfA8R8G8B8, nullptr));
  EXPECT_FALSE(any->IsCompatible(nullptr, TDirectBitmap::StaticClassInfo()));
}

TEST(BitmapFactory, ChainMakesTheNamedClasses) {
  auto sys = Adopt(CreateSysBitmap(10, 10, pfA8R8G8B8));
  ASSERT_TRUE(sys);
  ASSERT_EQ(sys->ClassInfo(), TSysDirectWrapper::StaticClassInfo());
  auto* wrapper = static_cast<TSysDirectWrapper*>(sys.Get());
  ASSERT_NE(wrapper->Wrapped(), nullptr);
  EXPECT_TRUE(wrapper->OwnsWrapped());
  // The wrapper has no rows of its own; its scan lines point into the bitmap it wraps.
  for (int32_t y = 0; y < 10; ++y) EXPECT_EQ(sys->ScanLine(y), wrapper->Wrapped()->RowBytes(y));
  // With a pitch of 0 nobody can step from one row to the next, so callers have to ask ScanLine
  // for each row.
  EXPECT_EQ(sys->Pitch(), 0);

  auto dib = Adopt(CreateBitmapHook(3, 2, pfR8G8B8, TDibBitmap::StaticClassInfo(), nullptr, TBitmapProgress()));
  ASSERT_TRUE(dib);
  EXPECT_EQ(dib->ClassInfo(), TDibBitmap::StaticClassInfo());
  // B5G5R5X1 has 16 bits, which the DIB factory maps to B5G6R5; no other factory makes DIBs.
  EXPECT_EQ(CreateBitmapHook(3, 2, pfB5G5R5X1, TDibBitmap::StaticClassInfo(), nullptr, TBitmapProgress()), nullptr);
  // Views are made by no factory, so they cannot be cloned.
  auto crop = Adopt(Create<TCropBitmap>(TRect{0, 0, 2, 2}, sys.Get(), false));
  EXPECT_EQ(crop->Clone(), nullptr);
  // Without a format and without a class there is nothing to choose by, and the chain answers
  // null.
  EXPECT_EQ(CreateBitmapHook(3, 2, nullptr, nullptr, nullptr, TBitmapProgress()), nullptr);
}

namespace {
// Holds the normal factory chain while a test replaces it. The hook is global, and without it
// CreateSysBitmap returns null in the tests that follow.
TCreateBitmapFunc SavedHook;
// Ignores the class it is asked for. A TDirectBitmap is no system bitmap, which gives
// CreateSysBitmap something to refuse.
TBitmap* DirectOnly(int32_t w, int32_t h, TPixelFormat* f, TBitmapClass, TBitmap*, const TBitmapProgress&) {
  return Create<TDirectBitmap>(w, h, f);
}
}  // namespace

TEST(BitmapFactory, CreateSysBitmapRefusesOtherClasses) {
  SavedHook = CreateBitmapHook;
  CreateBitmapHook = &DirectOnly;
  // Counted before the call, so that the check after the exception shows the refused bitmap was
  // released.
  const size_t live = TRefObject::LiveObjectCount();
  EXPECT_THROW(CreateSysBitmap(2, 2, pfY8), EInvalidCast);
  EXPECT_EQ(TRefObject::LiveObjectCount(), live);
  // No hook at all is a different case from a wrong class: the result is null, with no exception.
  CreateBitmapHook = nullptr;
  EXPECT_EQ(CreateSysBitmap(2, 2, pfY8), nullptr);
  CreateBitmapHook = SavedHook;
}

TEST(SysBitmap, CropViewsTheClippedRectangle) {
  auto sys = Adopt(CreateSysBitmap(10, 10, pfA8R8G8B8));
  // The corner at (-5, -5) is cut to (0, 0), which leaves 5 x 5. The last argument false means
  // that the view does not own sys, so sys has to outlive it.
  auto crop = Adopt(Create<TCropBitmap>(TRect{-5, -5, 5, 5}, sys.Get(), false));
  EXPECT_EQ(crop->Size(), (TSize{5, 5}));
  EXPECT_EQ(crop->ScanLine(0), sys->ScanLine(0));
  auto inner = Adopt(Create<TCropBitmap>(TRect{2, 3, 4, 10}, sys.Get(), false));
  EXPECT_EQ(inner->Size(), (TSize{2, 7}));
  // Row 1 of the view is row 3 + 1 of the source, and its left edge of 2 pixels at 4 bytes gives
  // the 8.
  EXPECT_EQ(inner->ScanLine(1), sys->ScanLine(4) + 8);
  // The fill is cut to the view and written through to the source: columns 2 and 3 from row 3
  // down. Column 4 and row 2 lie just outside and must stay 0.
  inner->FillRect(TRect{0, 0, 100, 100}, 0xFFABCDEF);
  EXPECT_EQ(sys->Row32(3)[2], 0xFFABCDEFu);
  EXPECT_EQ(sys->Row32(3)[4], 0u);
  EXPECT_EQ(sys->Row32(2)[2], 0u);
  auto missed = Adopt(Create<TCropBitmap>(TRect{20, 20, 30, 30}, sys.Get(), false));
  EXPECT_EQ(missed->Size(), (TSize{0, 0}));
  // The view is empty, so this must write nothing, neither here nor in sys.
  missed->FillRect(TRect{0, 0, 10, 10}, 0xFFFFFFFF);
  // Owning a source keeps it alive after the caller lets go.
  TSysBitmap* raw = CreateSysBitmap(4, 4, pfY8);
  auto owner = Adopt(Create<TCropBitmap>(TRect{1, 1, 3, 3}, raw, true));
  EXPECT_EQ(owner->Source(), raw);
  // The view takes over the creation reference and adds none, so raw must not be adopted or
  // released here as well.
  EXPECT_EQ(raw->RefCount(), 1);
}

TEST(SysBitmap, CopyRectPremultipliesOnRequest) {
  auto src = Adopt(Create<TDirectBitmap>(2, 1, pfA8R8G8B8));
  src->Row32(0)[0] = 0x80000000u | 200;  // B = 200 at alpha 128
  src->Row32(0)[1] = 0xFF0000C8u;        // opaque
  // Both modes turn 200 at alpha 128 into 100: 25600 >> 8 is exactly 100, and 25600 / 255 is
  // 100.4, cut down.
  for (int32_t mode : {TSysBitmap::pmShift8, TSysBitmap::pmDivide255}) {
    auto dst = Adopt(CreateSysBitmap(2, 1, pfA8R8G8B8));
    dst->CopyRect(TRect{0, 0, 2, 1}, src.Get(), TPoint{}, mode);
    EXPECT_EQ(dst->Row32(0)[0], 0x80000000u | 100) << mode;
    // An opaque pixel must come through unchanged. A bare 200 * 255 >> 8 would give 199, so the
    // shifting mode has to allow for full alpha.
    EXPECT_EQ(dst->Row32(0)[1], 0xFF0000C8u);
  }
  // Formats without alpha ignore the mode.
  auto rgb = Adopt(CreateSysBitmap(2, 1, pfR8G8B8));
  rgb->CopyRect(TRect{0, 0, 2, 1}, src.Get(), TPoint{}, TSysBitmap::pmShift8);
  EXPECT_EQ(rgb->Row24(0)[0].b, 200);
  // Alpha 0x40 is a quarter, so 0x10, 0x20 and 0x30 become 0x04, 0x08 and 0x0C. With alpha 0 the
  // colour is wiped out altogether.
  uint32_t px[2] = {0x40102030u, 0x00FFFFFFu};
  PremultiplyRow(px, 2);
  EXPECT_EQ(px[0], 0x4004080Cu);
  EXPECT_EQ(px[1], 0u);
}

TEST(SysBitmap, CopyBetweenSystemBitmapsAndFromOthers) {
  auto direct = Adopt(Create<TDirectBitmap>(4, 3, pfA8R8G8B8));
  FillPattern(direct.Get());
  auto a = Adopt(CreateSysBitmap(4, 3, pfA8R8G8B8));
  EXPECT_TRUE(a->CopyFrom(direct.Get()));  // through ReadPixels
  auto b = Adopt(CreateSysBitmap(4, 3, pfR8G8B8));
  EXPECT_TRUE(b->CopyFrom(a.Get()));  // row pointers, converted
  auto c = Adopt(CreateSysBitmap(4, 3, pfA8R8G8B8));
  EXPECT_TRUE(c->CopyRect(TRect{1, 1, 4, 3}, a.Get(), TPoint{0, 0}));  // row pointers, same format
  EXPECT_EQ(b->Row24(2)[3], (TFColor{3, 2, 0}));
  // (3, 2) lies two columns and one row into a rectangle that starts at (1, 1), so it holds source
  // pixel (2, 1).
  EXPECT_EQ(c->Row32(2)[3], 0xFF000102u);
  EXPECT_EQ(c->Row32(0)[0], 0u);
  auto d = Adopt(CreateSysBitmap(4, 3, pfY8));
  EXPECT_TRUE(d->CopyFrom(direct.Get()));  // through a buffer, converted
  EXPECT_EQ(d->Row8(1)[1], 0xFF);
  std::vector<uint8_t> buf(8, 0xAA);
  EXPECT_EQ(a->ReadPixels(buf.data(), 6, 0, 0, 0, 4), 4);  // one whole pixel fits in 6 bytes
  EXPECT_EQ(buf[4], 0xAA);
  uint32_t row[2] = {};
  // Column 3 is the last one, so the count of 5 is cut to 1. Without that the call would write
  // past the two entries of row.
  a->ReadRow32(row, 1, 3, 2, 5);
  EXPECT_EQ(row[1], 0xFF000203u);
}

TEST(SysBitmap, ProgressStopsTheCopyAndEndsWithOne) {
  auto src = Adopt(CreateSysBitmap(3, 4, pfA8R8G8B8));
  src->FillRect(TRect{0, 0, 3, 4}, 0xFF102030);
  struct Recorder {
    std::vector<float> calls;
    bool answer = true;
    bool OnProgress(float f) {
      calls.push_back(f);
      return answer;
    }
  } rec;
  auto dst = Adopt(CreateSysBitmap(3, 4, pfA8R8G8B8));
  // The event keeps the address of rec, which is declared before the bitmaps and therefore
  // outlives them.
  dst->OnProgress = TBitmapProgress::Bind<&Recorder::OnProgress>(&rec);
  dst->CopyFrom(src.Get());
  // One call comes before each of the four rows with the share already done, row / 4, and a last
  // one with 1.
  EXPECT_EQ(rec.calls, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
  EXPECT_EQ(dst->Row32(3)[2], 0xFF102030u);

  rec.calls.clear();
  rec.answer = false;
  auto stopped = Adopt(CreateSysBitmap(3, 4, pfA8R8G8B8));
  stopped->OnProgress = TBitmapProgress::Bind<&Recorder::OnProgress>(&rec);
  stopped->CopyFrom(src.Get());
  // The false answer to the call at 0 stops the copy before its first row. The closing 1 is still
  // sent, so a listener learns of the end after a stop too.
  EXPECT_EQ(rec.calls, (std::vector<float>{0.0f, 1.0f}));
  for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(stopped->Row32(y)[0], 0u);
}

TEST(SysBitmap, FillRectRepeatsAPatternAcrossWideRows) {
  auto wide = Adopt(CreateSysBitmap(5000, 2, pfR8G8B8));
  // A row is 5000 * 3 = 15000 bytes. A fill that repeats a block of bytes has to start each block
  // on a pixel boundary, or the three channels would shift partway along the row.
  wide->FillRect(TRect{-10, 1, 6000, 5}, 0xFF112233);
  for (int32_t x = 0; x < 5000; ++x) {
    ASSERT_EQ(wide->Row24(1)[x], (TFColor{0x33, 0x22, 0x11})) << x;
    ASSERT_EQ(wide->Row24(0)[x], (TFColor{0, 0, 0})) << x;
  }
  auto packed = Adopt(CreateSysBitmap(3, 1, pfR5G6B5));
  packed->FillRect(TRect{0, 0, 3, 1}, 0xFFFF0000);
  EXPECT_EQ(packed->Row16(0)[2], 0xF800);
}

TEST(DibBitmap, StridesMasksAndRowOrder) {
  // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits are 9 bytes and take 12, and 33
  // pixels of 1 bit need 5 bytes and take 8.
  EXPECT_EQ(DibStride(3, 24), 12);
  EXPECT_EQ(DibStride(33, 1), 8);
  EXPECT_EQ(DibStride(5, 4), 4);
  EXPECT_EQ(DibStride(5, 8), 8);
  EXPECT_EQ(DibStride(3, 16), 8);
  EXPECT_EQ(DibStride(3, 32), 12);

  auto dib = Adopt(Create<TFastDIB>());
  int resized = 0;
  struct Counter {
    int* n;
    void On(TFastDIB*) { ++*n; }
  } counter{&resized};
  dib->OnResize = TDIBResizeEvent::Bind<&Counter::On>(&counter);
  // Green with 6 bits needs explicit masks, hence BI_BITFIELDS. Three pixels are 6 bytes in a
  // stride of 8, so the gap is 2 and two rows make 16 bytes.
  dib->SetSize(3, 2, 16, 5, 6, 5);
  EXPECT_EQ(resized, 1);
  EXPECT_EQ(dib->Header().biCompression, BI_BITFIELDS);
  EXPECT_EQ(dib->Masks(), (std::array<uint32_t, 3>{0xF800, 0x07E0, 0x001F}));
  EXPECT_EQ(dib->Header().biSizeImage, 16u);
  EXPECT_EQ(dib->RowGap(), 2);
  dib->SetSize(3, 2, 16, 5, 6, 5);
  EXPECT_EQ(resized, 1);  // unchanged: nothing happens
  // Without channel sizes 16 bits mean 5-5-5, which BI_RGB describes without masks. It differs
  // from the state before, so green must drop from 6 to 5.
  dib->SetSize(3, 2, 16);
  EXPECT_EQ(dib->Header().biCompression, BI_RGB);
  EXPECT_EQ(dib->GreenBits(), 5);
  dib->SetSize(2, 2, 32, 8, 8, 8);
  EXPECT_EQ(dib->Masks(), (std::array<uint32_t, 3>{0xFF0000, 0xFF00, 0xFF}));
  // Masks are stacked from the low end, blue first: 11 bits give 0x7FF, green's 11 bits above them
  // 0x3FF800, and red's 10 bits the top, 0xFFC00000.
  dib->SetSize(2, 2, 32, 10, 11, 11);
  EXPECT_EQ(dib->Masks(), (std::array<uint32_t, 3>{0xFFC00000u, 0x3FF800, 0x7FF}));

  auto bmp = Adopt(CreateDibBitmap(3, 4, 24));
  ASSERT_TRUE(bmp);
  TFastDIB* d = bmp->Dib();
  EXPECT_EQ(bmp->Format(), pfR8G8B8);
  EXPECT_EQ(bmp->ScanLine(0), d->ScanLines()[3]);  // row 0 is the last memory row
  // A positive height stores the rows bottom-up, so the next row down lies one stride of 12 bytes
  // earlier in memory.
  EXPECT_EQ(bmp->Pitch(), -12);
  auto topDown = Adopt(Create<TFastDIB>());
  // A negative height asks for rows stored top-down; the bitmap made from it still reports a
  // height of 3.
  topDown->SetSize(2, -3, 8);
  auto td = Adopt(CreateDibBitmapFromDIB(topDown.Get(), false));
  EXPECT_EQ(td->Size(), (TSize{2, 3}));
  EXPECT_EQ(td->ScanLine(0), topDown->ScanLines()[0]);
  EXPECT_EQ(td->Format(), pfY8);
  EXPECT_EQ(FormatOfDibBits(15), pfB5G5R5X1);
  EXPECT_EQ(FormatOfDibBits(4), nullptr);
}

TEST(DibBitmap, TakesBitmapInfoDescriptions) {
  auto dib = Adopt(Create<TFastDIB>());
  TBitmapInfoHeader h;
  h.biWidth = 5;
  h.biHeight = 3;
  h.biBitCount = 16;
  h.biCompression = BI_BITFIELDS;
  h.biXPelsPerMeter = 2835;
  const uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  // These masks have 5 bits each, the layout that BI_RGB would imply, yet the compression stays
  // BI_BITFIELDS as the header gave it.
  dib->SetFromBitmapInfo(h, masks, nullptr, 0);
  EXPECT_EQ(dib->Header().biCompression, BI_BITFIELDS);
  EXPECT_EQ(dib->RedBits(), 5);
  EXPECT_EQ(dib->GreenBits(), 5);
  EXPECT_EQ(dib->Masks(), (std::array<uint32_t, 3>{0x7C00, 0x03E0, 0x001F}));
  EXPECT_EQ(dib->Stride(), 12);
  EXPECT_EQ(dib->Header().biXPelsPerMeter, 2835);
  // A palette image compressed with RLE8 becomes a plain description with its colour table.
  h.biBitCount = 8;
  h.biCompression = BI_RLE8;
  std::vector<uint8_t> palette(256 * 4);
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i);
  // 300 entries are announced, but 8 bits can index only 256 and the array holds no more. The
  // count has to be cut to 256, or the copy would read past the palette; byte 1023 is then the
  // last one.
  dib->SetFromBitmapInfo(h, nullptr, palette.data(), 300);
  EXPECT_EQ(dib->Header().biCompression, BI_RGB);
  EXPECT_EQ(dib->Bits(), 8);
  EXPECT_EQ(dib->ColorTable()[1023], 255);
  EXPECT_EQ(dib->Stride(), 8);
  EXPECT_EQ(dib->ScanLines().size(), 3u);
}

TEST(DibBitmap, DecodesRle8AndRle4InsideTheBitmap) {
  auto dib = Adopt(Create<TFastDIB>());
  dib->SetSize(6, 3, 8);
  // Row 0: run of 3 × 7, absolute 2 bytes (padded), end of line; delta to (4, 2); run; end.
  const uint8_t rle8[] = {3, 7, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 4, 1, 2, 9, 0, 1};
  // 3, 7 writes three 7s. 0, 3 copies the bytes 1, 2, 3 and skips a pad byte, so that the next
  // code starts at an even offset. After the end of line, 0, 2, 4, 1 moves from (0, 1) four right
  // and one down to (4, 2), where 2, 9 writes two 9s. Row 1 is jumped over and stays 0.
  EXPECT_TRUE(dib->DecodeRLE8(rle8, sizeof(rle8)));
  const auto& rows = dib->ScanLines();
  EXPECT_EQ(std::vector<uint8_t>(rows[0], rows[0] + 6), (std::vector<uint8_t>{7, 7, 7, 1, 2, 3}));
  EXPECT_EQ(rows[2][4], 9);
  EXPECT_EQ(rows[2][5], 9);
  EXPECT_EQ(rows[1][0], 0);
  // Runs past the row's end and rows past the bitmap are dropped, and said so.
  const uint8_t wild[] = {200, 5, 0, 2, 0, 200, 10, 6};
  // The run of 200 fills the row's six pixels and loses the rest. The delta then goes 200 rows
  // down, so the run of 10 has nowhere to go. What fitted stays written although the result is
  // false.
  EXPECT_FALSE(dib->DecodeRLE8(wild, sizeof(wild)));
  EXPECT_EQ(rows[0][5], 5);
  // Truncated absolute run.
  const uint8_t cut[] = {0, 9, 1, 2};
  // Nine bytes are announced and two follow, so the decoder must stop at the end of the data.
  EXPECT_FALSE(dib->DecodeRLE8(cut, sizeof(cut)));

  auto dib4 = Adopt(Create<TFastDIB>());
  dib4->SetSize(5, 1, 4);
  dib4->ScanLines()[0][0] = 0xA0;
  // Delta to x = 1 (an odd nibble) then a run of 3 alternating 1 and 2: merged with the first nibble.
  const uint8_t rle4[] = {0, 2, 1, 0, 3, 0x12, 0, 1};
  // The run writes 1, 2, 1 to columns 1 to 3. Column 1 is the low half of byte 0, whose high half
  // A must survive, giving 0xA1; columns 2 and 3 make 0x21.
  EXPECT_TRUE(dib4->DecodeRLE4(rle4, sizeof(rle4)));
  EXPECT_EQ(dib4->ScanLines()[0][0], 0xA1);
  EXPECT_EQ(dib4->ScanLines()[0][1], 0x21);
  EXPECT_FALSE(dib4->DecodeRLE8(rle4, sizeof(rle4)));  // wrong depth
}

TEST(DibBitmap, DrawsThirtyTwoBitsByStraightAlpha) {
  auto target = Adopt(CreateSysBitmap(3, 1, pfR8G8B8));
  target->FillRect(TRect{0, 0, 3, 1}, 0xFF646464);  // 100 everywhere
  auto src = Adopt(CreateDibBitmap(3, 1, 32));
  src->Row32(0)[0] = 0x00FFFFFF;  // transparent: left alone
  src->Row32(0)[1] = 0xFF0A141E;  // opaque: copied
  src->Row32(0)[2] = 0x80C8C8C8;  // 200 at alpha 128: 100 - (128 * (100 - 200)) >> 8 = 150
  // The source colours are not multiplied by alpha beforehand, so the draw itself weighs them
  // against the target.
  src->Dib()->Draw(target.Get(), 0, 0, 3, 1, 0, 0);
  EXPECT_EQ(target->Row24(0)[0], (TFColor{100, 100, 100}));
  EXPECT_EQ(target->Row24(0)[1], (TFColor{0x1E, 0x14, 0x0A}));
  EXPECT_EQ(target->Row24(0)[2], (TFColor{150, 150, 150}));
  // Other depths copy.
  auto grey = Adopt(CreateDibBitmap(2, 1, 8));
  grey->FillRect(TRect{0, 0, 2, 1}, 0x0A0A0A0A);  // Y8 takes the alpha byte
  // The 5 x 5 asked for is cut to the 2 x 1 that the source has. Drawn at column 1 it changes
  // columns 1 and 2 and leaves column 0 at 100.
  grey->Dib()->Draw(target.Get(), 1, 0, 5, 5, 0, 0);
  EXPECT_EQ(target->Row24(0)[0], (TFColor{100, 100, 100}));
  EXPECT_EQ(target->Row24(0)[2], (TFColor{10, 10, 10}));
}

/*
 * Checks how a scheme turns into colours, scales, cached objects and finally pixels. A store hands
 * out items and their states, a state's box generator makes a view for one size, and the view
 * yields an image, or none when there is nothing to draw. Most checks read single pixels back and
 * compare them with values worked out from the scale, the frame width and the alpha. Views, styles
 * and bitmaps that a test obtains carry a reference it must adopt or release, while states, items
 * and themes are only borrowed.
 */
#include <gtest/gtest.h>

#include "controls/ControlStyles.h"
#include "controls/StylesStore.h"
#include "data/IniFile.h"
#include "gui/controls/RecordingSurface.h"
#include "gui/controls/StyleTestUtil.h"
#include "imaging/Bitmap.h"
#include "imaging/DevDrawer.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"

namespace qv {
namespace {

using test::BuiltInStore;
using test::TRecordingSurface;

// Reads one pixel as the bitmap stores it, so for a premultiplied format the colour channels are
// already scaled by the alpha. The image must exist, as there is no null check.
uint32_t Pixel32(TImage* image, int32_t x, int32_t y) {
  uint32_t p = 0;
  image->GetBitmap()->ReadRow32(&p, 0, x, y, 1);
  return p;
}

TFColor Pixel24(TImage* image, int32_t x, int32_t y) {
  TFColor p;
  image->GetBitmap()->ReadRow24(&p, 0, x, y, 1);
  return p;
}

// 144 / 96 = 1.5. Halves go to the even neighbour, so 4.5 becomes 4 where plain rounding up would
// give 5, and 7.5 becomes 8 either way.
TEST(ControlStyles, AFormOn144DpiScalesByOneAndAHalfRoundingHalvesToEven) {
  Ref<TStylesStore> store = BuiltInStore(ssLightScheme);
  Ref<TControlStyles> styles = Ref<TControlStyles>::Adopt(Create<TControlStyles>(store.Get(), 144, 144));
  EXPECT_EQ(styles->ScaleX, 1.5);
  EXPECT_EQ(styles->ScaleY, 1.5);
  EXPECT_EQ(styles->Scale(10), 15);
  EXPECT_EQ(styles->Scale(5), 8);  // 7.5
  EXPECT_EQ(styles->Scale(3), 4);  // 4.5
  EXPECT_EQ(styles->Scale(0), 0);
  // The states carry the form's scale and can draw boxes.
  EXPECT_EQ(styles->DefaultState->Scale, 1.5f);
  EXPECT_NE(styles->DefaultState->BoxGenerator, nullptr);
  // Taken literally, a dpi of 0 would give a scale of 0 and shrink every size to nothing.
  Ref<TControlStyles> unknownDpi = Ref<TControlStyles>::Adopt(Create<TControlStyles>(store.Get(), 0, 0));
  EXPECT_EQ(unknownDpi->ScaleX, 1.0) << "an unknown dpi counts as 96";
}

TEST(ControlStyles, TheColourSetComesFromTheSchemesStates) {
  Ref<TStylesStore> light = BuiltInStore(ssLightScheme);
  Ref<TControlStyles> styles = Ref<TControlStyles>::Adopt(Create<TControlStyles>(light.Get(), 96, 96));
  EXPECT_EQ(styles->DefaultFill, 0xFFF0F0F0u);
  EXPECT_EQ(styles->SelectionFill, 0xFF1080C0u);
  EXPECT_EQ(styles->DialogFill, 0xFFFBFBFBu);
  EXPECT_EQ(styles->InfoFill, 0xFFFFFFE0u);
  EXPECT_EQ(styles->Light3D, light->RampColor(0.8f));
  EXPECT_EQ(styles->SoftTone, light->RampColor(0.2f));
  EXPECT_EQ(styles->HoverFill, MixFColorA(0xFF1080C0u, 0xFFF0F0F0u, 96));
  // The same colour as DialogFill, without its alpha byte.
  EXPECT_EQ(styles->AccentFontOnDialog.Color2, MakeFColor(0xFB, 0xFB, 0xFB));
  EXPECT_FALSE(styles->IsDark());

  Ref<TStylesStore> dark = BuiltInStore(ssDarkScheme);
  Ref<TControlStyles> darkStyles = Ref<TControlStyles>::Adopt(Create<TControlStyles>(dark.Get(), 96, 96));
  EXPECT_TRUE(darkStyles->IsDark());
  // The dark scheme takes its soft tone from the other side of the ramp, -0.2 in place of 0.2, and
  // its hover fill straight from the ramp instead of mixing it from the selection and default
  // fills.
  EXPECT_EQ(darkStyles->SoftTone, dark->RampColor(-0.2f));
  EXPECT_EQ(darkStyles->HoverFill, dark->RampColor(0.5f));

  // The hatch is a checkerboard: a pixel is opaque where x + y is even and clear where it is odd.
  TImage* hatch = styles->GetFocusHatch();
  ASSERT_NE(hatch, nullptr);
  EXPECT_EQ(hatch->Width(), 32);
  EXPECT_EQ(Pixel32(hatch, 0, 0), 0xFF101010u);
  EXPECT_EQ(Pixel32(hatch, 1, 0), 0u);
  EXPECT_EQ(Pixel32(hatch, 1, 1), 0xFF101010u);
  // A second call gives the same image, which the styles keep, so the test does not release it.
  EXPECT_EQ(styles->GetFocusHatch(), hatch);
}

TEST(ControlStyles, BoxesOfOneSizeShareOneViewAndTheCacheHoldsNoReference) {
  Ref<TStylesStore> store = BuiltInStore(ssLightScheme);
  TStyleState* state = store->GetState(u"light_btn", u"def", 1);
  TStageView* first = state->GetBoxImage(85, 23);
  TStageView* second = state->GetBoxImage(85, 23);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  // Two requests, two references: both belong to the callers, and the cache adds none of its own.
  // The view can therefore die as soon as the callers let go of it.
  EXPECT_EQ(first->RefCount(), 2);
  // Sizes in one bucket ((w + h) mod 64) stay apart.
  TStageView* sameBucket = state->GetBoxImage(40, 68);
  // 85 + 23 and 40 + 68 are both 108, which lands in bucket 44, so the lookup has to compare the
  // width and height as well.
  EXPECT_NE(sameBucket, first);
  EXPECT_EQ(sameBucket->Width, 40);
  TStageView* again = state->GetBoxImage(40, 68);
  EXPECT_EQ(again, sameBucket);
  // One release for each request, four in all. After the last one both views are gone.
  TRefObject::Release(again);
  TRefObject::Release(sameBucket);
  TRefObject::Release(second);
  TRefObject::Release(first);
  // A released view left the cache: the next request makes a working one.
  TStageView* fresh = state->GetBoxImage(85, 23);
  EXPECT_EQ(fresh->RefCount(), 1);
  EXPECT_NE(fresh->GetImage(), nullptr);
  // UpdateBoxImage swaps views only when the size changes.
  EXPECT_FALSE(TStyleState::UpdateBoxImage(state, fresh, 85, 23));
  // The view is passed by reference: on a new size the old one is given up and the variable holds
  // the replacement, which the caller then owns.
  EXPECT_TRUE(TStyleState::UpdateBoxImage(state, fresh, 90, 23));
  EXPECT_EQ(fresh->Width, 90);
  // Without a state there is no box to show, so the view is dropped and the variable is cleared.
  // Nothing is left to release afterwards.
  EXPECT_TRUE(TStyleState::UpdateBoxImage(nullptr, fresh, 90, 23));
  EXPECT_EQ(fresh, nullptr);
}

TEST(ControlStyles, WholePixelFramesDrawExactEdgesOthersGoThroughTheRasteriser) {
  const TFColorA fill = 0xFFE1E1E1u, frame = 0xFFADADADu;
  {
    Ref<TBoxGenerator> box = Ref<TBoxGenerator>::Adopt(Create<TBoxGenerator>(1.25f, fill, frame, 1, 0));
    Ref<TStageView> view = Ref<TStageView>::Adopt(box->GetView(10, 8));
    TImage* image = view->GetImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetBitmap()->Format(), pfR8G8B8) << "opaque fill: 24 bits";
    EXPECT_EQ(Pixel24(image, 0, 4), MakeFColor(0xAD, 0xAD, 0xAD));
    EXPECT_EQ(Pixel24(image, 9, 4), MakeFColor(0xAD, 0xAD, 0xAD));
    EXPECT_EQ(Pixel24(image, 5, 0), MakeFColor(0xAD, 0xAD, 0xAD));
    EXPECT_EQ(Pixel24(image, 5, 7), MakeFColor(0xAD, 0xAD, 0xAD));
    EXPECT_EQ(Pixel24(image, 1, 4), MakeFColor(0xE1, 0xE1, 0xE1)) << "round(1.25) = 1 pixel";
    EXPECT_TRUE(view->RectOnly);
    // A box without rounding is hit in its corners too.
    EXPECT_TRUE(view->HitTest(0, 0));
  }
  {
    Ref<TBoxGenerator> box = Ref<TBoxGenerator>::Adopt(Create<TBoxGenerator>(1.25f, 0x80FFFFFFu, frame, 2, 0));
    Ref<TStageView> view = Ref<TStageView>::Adopt(box->GetView(10, 8));
    TImage* image = view->GetImage();
    EXPECT_EQ(image->GetBitmap()->Format(), pfA8r8g8b8) << "translucent fill: premultiplied";
    // 2 * 1.25 = 2.5 is rounded to the even 2, so columns 0 and 1 are frame and column 2 is the
    // first one of fill.
    EXPECT_EQ(Pixel32(image, 1, 4), 0xFFADADADu) << "round(2.5) = 2 pixels";
    // White at alpha 0x80, premultiplied: 255 * 128 / 255 = 128, so all four bytes are 0x80.
    EXPECT_EQ(Pixel32(image, 2, 4), 0x80808080u);
  }
  {
    Ref<TBoxGenerator> box = Ref<TBoxGenerator>::Adopt(Create<TBoxGenerator>(1.0f, fill, frame, 1.5f, 0));
    Ref<TStageView> view = Ref<TStageView>::Adopt(box->GetView(10, 8));
    TImage* image = view->GetImage();
    EXPECT_EQ(image->GetBitmap()->Format(), pfA8R8G8B8) << "a fractional frame is rasterised";
    const uint32_t edge = Pixel32(image, 1, 4);
    // Column 0 is covered by the stroke completely and column 1 only by half, so the two must
    // differ.
    EXPECT_NE(edge, Pixel32(image, 0, 4)) << "the 1.5-pixel stroke ends inside the second column";
    EXPECT_EQ(Pixel32(image, 5, 4), fill);
  }
  {
    // Fill and frame are both fully transparent. Such a view has no image and cannot be hit, not
    // even in its middle.
    Ref<TBoxGenerator> none = Ref<TBoxGenerator>::Adopt(Create<TBoxGenerator>(1.0f, 0, 0, 1, 2));
    Ref<TStageView> view = Ref<TStageView>::Adopt(none->GetView(10, 8));
    EXPECT_EQ(view->GetImage(), nullptr) << "nothing to draw";
    EXPECT_FALSE(view->HitTest(5, 4));
  }
}

TEST(ControlStyles, ARoundOf100GivesACircleEndedBarWithinTheHeight) {
  // The radio button's "def": frame 1.2, round 100.
  Ref<TBoxGenerator> box = Ref<TBoxGenerator>::Adopt(Create<TBoxGenerator>(1.0f, 0xFFF0F0F0u, 0xFF101010u, 1.2f, 100));
  Ref<TStageView> view = Ref<TStageView>::Adopt(box->GetView(40, 16));
  TImage* image = view->GetImage();
  ASSERT_NE(image, nullptr);
  // Radius min(100, (16 - 1.2) / 2) = 7.4 around the frame's middle line.
  EXPECT_EQ(AlphaOf(Pixel32(image, 0, 0)), 0);
  EXPECT_EQ(AlphaOf(Pixel32(image, 1, 1)), 0);
  EXPECT_EQ(AlphaOf(Pixel32(image, 39, 15)), 0);
  EXPECT_GT(AlphaOf(Pixel32(image, 0, 8)), 100) << "the round end reaches the left edge";
  EXPECT_GT(AlphaOf(Pixel32(image, 20, 0)), 100) << "the straight part runs along the top";
  EXPECT_EQ(Pixel32(image, 20, 8), 0xFFF0F0F0u);
  // Turning the 40 by 16 box by half a turn takes (3, 2) to (39 - 3, 15 - 2) = (36, 13).
  EXPECT_EQ(AlphaOf(Pixel32(image, 3, 2)), AlphaOf(Pixel32(image, 36, 13))) << "point symmetric";
  EXPECT_FALSE(view->RectOnly);
  // The radius is exactly the limit: the same picture as a box asked for 7.4, not
  // the one of a smaller radius.
  const auto samePicture = [&](float radius) {
    Ref<TBoxGenerator> other =
        Ref<TBoxGenerator>::Adopt(Create<TBoxGenerator>(1.0f, 0xFFF0F0F0u, 0xFF101010u, 1.2f, radius));
    Ref<TStageView> otherView = Ref<TStageView>::Adopt(other->GetView(40, 16));
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 40; ++x)
        if (Pixel32(otherView->GetImage(), x, y) != Pixel32(image, x, y)) return false;
    return true;
  };
  EXPECT_TRUE(samePicture(7.4f));
  // Shows that the comparison can fail at all: if the radius had no effect on the picture, the
  // check above would pass for nothing.
  EXPECT_FALSE(samePicture(6.0f));
}

// The section name is unknown, so the state comes from the default section. (10, 0) lies on the
// straight top edge between two corners. The box covers 0 to 19, so -1 and 20 are just outside.
TEST(ControlStyles, HitTestsOfRoundedBoxesMissTheTransparentCorners) {
  Ref<TStylesStore> store = BuiltInStore(ssLightScheme);
  // [default] "def": frame 1, round 2.
  Ref<TStageView> view = Ref<TStageView>::Adopt(store->GetState(u"nosuch", u"def", 2)->GetBoxImage(20, 20));
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->HitTest(0, 0));
  EXPECT_FALSE(view->HitTest(19, 19));
  EXPECT_TRUE(view->HitTest(10, 10));
  EXPECT_TRUE(view->HitTest(10, 0));
  EXPECT_FALSE(view->HitTest(-1, 10));
  EXPECT_FALSE(view->HitTest(20, 10));
}

// Records that Init called the virtual Load, and gives FindInstance a class of its own to search
// for.
class TTestStyle : public TCustomStyle {
  QV_CLASS(TTestStyle, TCustomStyle)
 public:
  using TCustomStyle::TCustomStyle;
  void Load() override { Loaded = true; }
  bool Loaded = false;
};

// A theme class with nothing added. Make has the plain function signature that GetTheme takes for
// creating a theme it does not have yet.
class TTestTheme : public TFrameControlTheme {
  QV_CLASS(TTestTheme, TFrameControlTheme)
 public:
  static TFrameControlTheme* Make() { return Create<TTestTheme>(); }
};

// A shared style is found by class, item and scale together, so the lookups change one of them at
// a time and expect null. A theme is found by its item: two requests for txt give one object, and
// edit gets another.
TEST(ControlStyles, StyleObjectsAreSharedPerKindClassAndScaleThemesPerItem) {
  Ref<TStylesStore> store = BuiltInStore(ssLightScheme);
  TStyleItem* item = store->GetItem(u"scroll");
  // Nothing has been created yet. Looking a style up does not create one.
  EXPECT_EQ(TCustomStyle::FindInstance(TTestStyle::StaticClassInfo(), item, 1.5f), nullptr);
  Ref<TTestStyle> style = Ref<TTestStyle>::Adopt(Create<TTestStyle>(item, 1.5f));
  style->Init(true);
  EXPECT_TRUE(style->Loaded);
  EXPECT_EQ(TCustomStyle::FindInstance(TTestStyle::StaticClassInfo(), item, 1.5f), style.Get());
  EXPECT_EQ(TCustomStyle::FindInstance(TTestStyle::StaticClassInfo(), item, 1.25f), nullptr);
  EXPECT_EQ(TCustomStyle::FindInstance(TColorStyles::StaticClassInfo(), item, 1.5f), nullptr);
  // States reached through a style take over its scale, so the caller does not pass it again.
  EXPECT_EQ(style->GetState(u"hot")->Scale, 1.5f);
  EXPECT_EQ(style->GetState(u"hot")->Object, store->Sheet()->FindSection(u"scroll")->FindObject(u"hot"));

  Ref<TControlStyles> styles = Ref<TControlStyles>::Adopt(Create<TControlStyles>(store.Get(), 96, 96));
  TFrameControlTheme* theme = TFrameControlTheme::GetTheme(styles.Get(), u"txt", TTestTheme::StaticClassInfo(), &TTestTheme::Make);
  ASSERT_NE(theme, nullptr);
  EXPECT_EQ(theme->Item, store->GetItem(u"txt"));
  EXPECT_EQ(TFrameControlTheme::GetTheme(styles.Get(), u"txt", TTestTheme::StaticClassInfo(), &TTestTheme::Make), theme);
  EXPECT_NE(TFrameControlTheme::GetTheme(styles.Get(), u"edit", TTestTheme::StaticClassInfo(), &TTestTheme::Make), theme);
}

// A 24-bit bitmap shows the mixing of colours and the clipping, and a 32-bit one shows what
// happens to the alpha.
TEST(ControlStyles, BlendFillRectMixesByAlphaAndClips) {
  TDirectBitmap* rgb = CreateBoxBitmap(4, 1, false);
  rgb->FillRect(TRect{0, 0, 4, 1}, 0);
  for (int i = 0; i < 4; ++i) rgb->Row24(0)[i] = MakeFColor(200, 200, 200);
  BlendFillRect(rgb, TRect{0, 0, 1, 1}, 0x00FF0000u);   // alpha 0: nothing
  BlendFillRect(rgb, TRect{1, 0, 2, 1}, 0xFFFF0000u);   // opaque: plain fill
  // The rectangle runs to column 9 but only columns 2 and 3 exist. Red becomes 128 + 200 * 127 /
  // 256 = 128 + 99 = 227, and green and blue become 99.
  BlendFillRect(rgb, TRect{2, 0, 9, 5}, 0x80FF0000u);   // half, clipped to the bitmap
  BlendFillRect(rgb, TRect{-5, -5, 0, 0}, 0xFFFF0000u); // outside
  EXPECT_EQ(rgb->Row24(0)[0], MakeFColor(200, 200, 200));
  EXPECT_EQ(rgb->Row24(0)[1], MakeFColor(255, 0, 0));
  // colour premultiplied + pixel * 127 / 256
  EXPECT_EQ(rgb->Row24(0)[2], MakeFColor(uint8_t(128 + 200 * 127 / 256), uint8_t(200 * 127 / 256), uint8_t(200 * 127 / 256)));
  TRefObject::Release(rgb);

  TDirectBitmap* argb = CreateBoxBitmap(2, 1, true);
  argb->Row32(0)[0] = 0;
  argb->Row32(0)[1] = 0xFF000000u;
  BlendFillRect(argb, TRect{0, 0, 2, 1}, 0x80FF0000u);
  EXPECT_EQ(argb->Row32(0)[0], PremultiplyFColorA(0x80FF0000u)) << "a clear pixel takes the colour";
  // 128 + 255 * 127 / 256 = 128 + 126 = 254. Dividing by 256 instead of 255 leaves an opaque pixel
  // one step short of full alpha.
  EXPECT_EQ(AlphaOf(argb->Row32(0)[1]), uint8_t(128 + 255 * 127 / 256));
  TRefObject::Release(argb);
}

TEST(ControlStyles, AViewDrawsItsImageAtThePointUnlessItHasNone) {
  Ref<TRecordingSurface> surface = Ref<TRecordingSurface>::Adopt(Create<TRecordingSurface>());
  Ref<TBoxGenerator> box = Ref<TBoxGenerator>::Adopt(Create<TBoxGenerator>(1.0f, 0xFFFFFFFFu, 0xFF000000u, 1, 2));
  Ref<TStageView> view = Ref<TStageView>::Adopt(box->GetView(12, 6));
  view->Draw(surface.Get(), 30, 40);
  EXPECT_EQ(surface->Draws, 1);
  EXPECT_EQ(surface->Image, view->GetImage());
  EXPECT_EQ(surface->At.x, 30);
  EXPECT_EQ(surface->At.y, 40);
  // The clip is the view's own size moved to the drawing point: 30 + 12 = 42 and 40 + 6 = 46.
  EXPECT_EQ(surface->ImageClip, (TRect{30, 40, 42, 46}));
  Ref<TBoxGenerator> none = Ref<TBoxGenerator>::Adopt(Create<TBoxGenerator>(1.0f, 0, 0, 1, 2));
  Ref<TStageView> empty = Ref<TStageView>::Adopt(none->GetView(12, 6));
  empty->Draw(surface.Get(), 0, 0);
  // Drawing to no surface has to return quietly. The count stays at 1, so neither this call nor
  // the one on the empty view reached the surface.
  view->Draw(nullptr, 0, 0);
  EXPECT_EQ(surface->Draws, 1);
}

TEST(ControlStyles, ArrowGlyphsAndThreeDFramesArePlacedPixelByPixel) {
  const TFColorA ink = 0xFF202020u;
  // Turns a 32-bit bitmap into text, one string per row, with # for a pixel that is not zero. It
  // reads through Row32, so it does not suit the 24-bit frame below.
  const auto rows = [](TDirectBitmap* b) {
    std::vector<std::string> out;
    for (int32_t y = 0; y < b->Height(); ++y) {
      std::string row;
      for (int32_t x = 0; x < b->Width(); ++x) row += b->Row32(y)[x] ? '#' : '.';
      out.push_back(row);
    }
    return out;
  };
  auto* right = Create<TDirectBitmap>(5, 5, pfA8R8G8B8);
  right->FillRect(TRect{0, 0, 5, 5}, 0);
  // The arguments are the left column, the top row, the height, the ink and whether the arrow
  // points right. A height of 5 gives rows 1, 2, 3, 2 and 1 pixels wide, all starting in column 1.
  DrawArrowGlyph(right, 1, 0, 5, ink, true);
  EXPECT_EQ(rows(right), (std::vector<std::string>{".#...", ".##..", ".###.", ".##..", ".#..."}));
  right->FillRect(TRect{0, 0, 5, 5}, 0);
  // Pointing left, the same shape is mirrored: the tip is in column 0 and the rows end together in
  // column 2.
  DrawArrowGlyph(right, 0, 0, 5, ink, false);
  EXPECT_EQ(rows(right), (std::vector<std::string>{"..#..", ".##..", "###..", ".##..", "..#.."}));
  DrawArrowGlyph(right, 3, 3, 40, ink, true);  // clipped, not written outside
  TRefObject::Release(right);

  auto* frame = Create<TDirectBitmap>(5, 5, pfR8G8B8);
  // The blue byte numbers each colour, so the picture can be read as digits. 1 is the outer top
  // and left edge, 3 the outer bottom and right, 2 and 4 the same for the inner ring, and 9 the
  // middle. The top right and bottom left corners go to 3 and 4, not to 1 and 2.
  Draw3DFrame(frame, 0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u, 0xFF000009u);
  std::vector<std::string> seen;
  for (int32_t y = 0; y < 5; ++y) {
    std::string row;
    for (int32_t x = 0; x < 5; ++x) row += char('0' + frame->Row24(y)[x].b);
    seen.push_back(row);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"11113", "12243", "12943", "14443", "33333"}));
  TRefObject::Release(frame);
}

// A contact sheet of the states of the main control kinds at scale 1.5 on the scheme's
// dialog fill, one per scheme, for a reviewer: build/evidence/styles-light.png and
// styles-dark.png. The test checks that every box state drew and kept its size.
TEST(ControlStyles, EvidenceSheetsOfTheBoxStatesOfBothSchemes) {
  const char16_t* kinds[] = {u"btn", u"spdbtn", u"txt", u"scroll", u"checkbox", u"radiobtn", u"edit"};
  const char16_t* states[] = {u"def", u"hot", u"focused", u"down", u"press", u"disabled"};
  // A box of 80 by 27 in a cell of 90 by 36 starts 5 pixels in and 4 down, so neighbouring boxes
  // never touch.
  const int32_t cellW = 90, cellH = 36, boxW = 80, boxH = 27;
  for (int32_t scheme : {ssLightScheme, ssDarkScheme}) {
    Ref<TStylesStore> store = BuiltInStore(scheme);
    Ref<TControlStyles> styles = Ref<TControlStyles>::Adopt(Create<TControlStyles>(store.Get(), 144, 144));
    auto* sheet = Create<TDirectBitmap>(cellW * 6, cellH * 7, pfR8G8B8);
    BlendFillRect(sheet, TRect{0, 0, sheet->Width(), sheet->Height()}, styles->DialogFill);
    for (int32_t k = 0; k < 7; ++k)
      for (int32_t s = 0; s < 6; ++s) {
        TStyleState* state = store->GetItem(kinds[k])->GetState(states[s], 1.5f);
        // Kind 5 is the radio button, which gets a square of 27 by 27 in place of the wide box.
        Ref<TStageView> view = Ref<TStageView>::Adopt(state->GetBoxImage(k == 5 ? boxH : boxW, boxH));
        ASSERT_NE(view, nullptr);
        TImage* image = view->GetImage();
        ASSERT_NE(image, nullptr) << UnicodeToUTF8(kinds[k]) << "." << UnicodeToUTF8(states[s]);
        EXPECT_EQ(image->Width(), k == 5 ? boxH : boxW);
        // Straight or premultiplied alpha over the opaque sheet.
        TBitmap* b = image->GetBitmap();
        const bool premultiplied = b->Format()->Premultiplied;
        for (int32_t y = 0; y < image->Height(); ++y)
          for (int32_t x = 0; x < image->Width(); ++x) {
            // The kind picks the row of cells and the state the column. For kind 5 and state 2 the
            // box starts at row 5 * 36 + 4 = 184 and column 2 * 90 + 5 = 185.
            TFColor& out = sheet->Row24(s * 0 + k * cellH + 4 + y)[s * cellW + 5 + x];
            // A 24-bit image has no alpha, so its pixels replace those of the sheet without
            // mixing.
            if (b->Format()->BitsPerPixel == 24) {
              b->ReadRow24(&out, 0, x, y, 1);
              continue;
            }
            uint32_t p = 0;
            b->ReadRow32(&p, 0, x, y, 1);
            const uint32_t a = AlphaOf(p);
            const auto mix = [&](uint8_t src, uint8_t dst) {
              // A premultiplied source already contains its alpha, so only the sheet's share is
              // scaled. A straight source is weighted here. White at alpha 128 over black gives
              // 128 both ways.
              return uint8_t(premultiplied ? src + dst * (255 - a) / 255 : (src * a + dst * (255 - a)) / 255);
            };
            // The new colour is complete before it is assigned, so each channel is mixed with the
            // sheet's old value even though out is read and written in one statement.
            out = TFColor{mix(BlueOf(p), out.b), mix(GreenOf(p), out.g), mix(RedOf(p), out.r)};
          }
      }
    EXPECT_TRUE(test::SaveEvidence(sheet, scheme == ssLightScheme ? "styles-light" : "styles-dark"));
    TRefObject::Release(sheet);
  }
}

}  // namespace
}  // namespace qv

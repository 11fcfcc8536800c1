#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "controls/MediaControls.h"
#include "gui/controls/FrameTestUtil.h"
#include "gui/controls/MediaGlyph.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"

namespace qv {
namespace {

using test::PixelOf;
using test::Rgb;
using test::TFrameTree;

// A tree whose root answers the built-in styles of the scheme at the dpi.
struct TMediaTree {
  TFrameTree T;
  Ref<TStylesStore> Store;
  Ref<TControlStyles> Styles;
  explicit TMediaTree(int32_t dpi = 96, int32_t scheme = ssLightScheme) : T(200, 60, false) {
    Store = test::BuiltInStore(scheme);
    Styles = Ref<TControlStyles>::Adopt(Create<TControlStyles>(Store.Get(), dpi, dpi));
    static_cast<test::TStyledRoot*>(T.Root.Get())->Styles = Styles.Get();
  }
  ~TMediaTree() { static_cast<test::TStyledRoot*>(T.Root.Get())->Styles = nullptr; }
  TFrameMediaButton* Button(int32_t kind, int32_t x = 0, int32_t y = 0) {
    TFrameMediaButton* b = CreateMediaButton(T.Root->CreateChildFrame(), kind);
    b->SetPosition(x, y);
    TRefObject::Release(b);
    return b;
  }
  TFrameMediaTracker* Tracker(int32_t width, double xf = 1, double yf = 1) {
    TFrameMediaTracker* t = CreateMediaTracker(T.Root->CreateChildFrame(), xf, yf);
    t->SetBounds(TRect{0, 0, width, t->Height});
    TRefObject::Release(t);
    return t;
  }
};

uint32_t Pixel32(TBitmap* b, int32_t x, int32_t y) {
  uint32_t p = 0;
  b->ReadRow32(&p, 0, x, y, 1);
  return p;
}

// The colour of a straight-alpha pixel blended over an opaque one.
TFColor Over(TFColor under, uint32_t p) {
  const int32_t a = AlphaOf(p);
  const auto mix = [a](int32_t u, int32_t c) { return uint8_t(u + (c - u) * a / 255); };
  return MakeFColor(mix(under.r, RedOf(p)), mix(under.g, GreenOf(p)), mix(under.b, BlueOf(p)));
}

void ExpectNear(TFColor got, TFColor want, int32_t tolerance, const char* what) {
  EXPECT_LE(std::abs(got.r - want.r), tolerance) << what;
  EXPECT_LE(std::abs(got.g - want.g), tolerance) << what;
  EXPECT_LE(std::abs(got.b - want.b), tolerance) << what;
}

// The drawer may round a channel by one.
bool Near(TFColor a, TFColor b) { return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1; }

const TFColor kWhite = MakeFColor(255, 255, 255);

TEST(MediaPictures, EveryBuiltInPictureLoadsAtItsSize) {
  struct TCase {
    const char16_t* Name;
    int32_t W, H;
  };
  for (const TCase& c : {TCase{u"mediastrip1", 114, 17}, TCase{u"mediastrip", 308, 20}, TCase{u"trackthumb100", 10, 16},
                         TCase{u"trackthumb125", 12, 20}, TCase{u"trackthumb150", 14, 24}}) {
    TDirectBitmap* b = LoadMediaPicture(c.Name);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width(), c.W);
    EXPECT_EQ(b->Height(), c.H);
    EXPECT_EQ(b->Format(), pfA8R8G8B8);
    // Cut corners are transparent: the alpha channel survived loading.
    EXPECT_EQ(AlphaOf(Pixel32(b, 0, 0)), 0);
    TRefObject::Free(b);
  }
  EXPECT_EQ(LoadMediaPicture(u"no-such-picture"), nullptr);
}

TEST(MediaButton, StripsAreCutIntoCellsAndTheIconIndexIsClamped) {
  TMediaTree k;
  TFrameMediaButton* small = k.Button(mkStripSmall);
  TFrameMediaButton* large = k.Button(mkStripLarge, 40, 0);
  EXPECT_EQ(small->CellCount, 5);
  EXPECT_EQ(small->Width, 22);
  EXPECT_EQ(small->Height, 17);
  EXPECT_EQ(large->CellCount, 6);
  EXPECT_EQ(large->Width, 51);
  EXPECT_EQ(large->Height, 20);
  // The size stays one cell whatever is asked.
  small->SetSize(80, 80);
  EXPECT_EQ(small->Width, 22);

  // At 100 % the strip is the built-in picture itself.
  TDirectBitmap* source = LoadMediaPicture(u"mediastrip1");
  ASSERT_NE(source, nullptr);
  TBitmap* strip = small->Strip->GetBitmap();
  ASSERT_EQ(strip->Width(), 114);
  for (int32_t x : {0, 1, 23, 50, 77, 100})
    for (int32_t y : {0, 3, 8, 16}) EXPECT_EQ(Pixel32(strip, x, y), Pixel32(source, x, y)) << x << "," << y;
  TRefObject::Free(source);

  // Outside the icon cells the index is clamped: past the end to the last cell, below 0
  // to the background cell, whose face shows alone.
  auto painted = [&](int32_t index) {
    small->SetImageIndex(index);
    auto s = k.T.Paint();
    std::vector<TFColor> out;
    for (int32_t y = 0; y < small->Height; ++y)
      for (int32_t x = 0; x < small->Width; ++x) out.push_back(PixelOf(s.Get(), x, y));
    return out;
  };
  const std::vector<TFColor> last = painted(5), pause = painted(2), below = painted(-7);
  EXPECT_TRUE(std::equal(last.begin(), last.end(), pause.begin(), Near)) << "index 5 shows cell 4";
  EXPECT_TRUE(Near(below[size_t(8 * small->Width + 11)], MakeFColor(236, 236, 236))) << "index -7 shows cell 0";
}

// A button of either strip shows the glyph its image index names: back 0, play 1,
// pause 2, and stop 3 where the strip has a cell for it (the small strip's last cell
// is pause, which index 3 clamps to). At 150 % every cell is scaled on its own, so the
// glyphs keep their shapes; the dark scheme recolours them.
TEST(MediaButton, EachImageIndexShowsItsGlyph) {
  struct TCase {
    int32_t Kind, Index;
    const char* Glyph;
  };
  const TCase cases[] = {{mkStripSmall, 0, "back"}, {mkStripSmall, 1, "play"},  {mkStripSmall, 2, "pause"},
                         {mkStripSmall, 3, "pause"}, {mkStripLarge, 0, "back"}, {mkStripLarge, 1, "play"},
                         {mkStripLarge, 2, "pause"}, {mkStripLarge, 3, "stop"}};
  struct TLook {
    int32_t Dpi, Scheme;
  };
  for (const TLook& look : {TLook{96, ssLightScheme}, TLook{144, ssLightScheme}, TLook{96, ssDarkScheme}}) {
    const int32_t dpi = look.Dpi;
    TMediaTree k(dpi, look.Scheme);
    TFrameMediaButton* small = k.Button(mkStripSmall);
    TFrameMediaButton* large = k.Button(mkStripLarge, small->Width + 4, 0);
    for (const TCase& c : cases) {
      TFrameMediaButton* b = c.Kind == mkStripSmall ? small : large;
      b->SetImageIndex(c.Index);
      auto s = k.T.Paint();
      const TRect area = b->GetBoundsRect();
      const std::string glyph = test::ReadMediaGlyph(
          [&](int32_t x, int32_t y) {
            const TFColor p = PixelOf(s.Get(), x, y);
            return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
          },
          area);
      EXPECT_EQ(glyph, c.Glyph) << (c.Kind == mkStripSmall ? "small" : "large") << " strip, index " << c.Index
                                << ", " << dpi << " dpi" << (look.Scheme == ssDarkScheme ? ", dark" : "");
    }
  }
}

TEST(MediaButton, PressedDisabledAndHoverOnlyLooks) {
  TMediaTree k;
  TFrameMediaButton* b = k.Button(mkStripSmall);
  b->SetImageIndex(1);  // the play triangle spans x 6..16, y 3..13, its corner at (6, 3)
  const TFColor ink = MakeFColor(64, 64, 64), face = MakeFColor(236, 236, 236), down = MakeFColor(204, 204, 204);
  {
    auto s = k.T.Paint();
    EXPECT_TRUE(Near(PixelOf(s.Get(), 6, 3), ink));
    EXPECT_TRUE(Near(PixelOf(s.Get(), 17, 3), face));
  }
  // Pressed: the pressed background, the icon one pixel down and right.
  k.T.Mouse(5, 5, mbLeft, mkDown, mbtLeft);
  ASSERT_TRUE(b->IsDown());
  TRect paintRect{0, 0, 0, 0};
  b->GetPaintRect(paintRect);
  EXPECT_EQ(paintRect.right, 23);
  EXPECT_EQ(paintRect.bottom, 18);
  {
    auto s = k.T.Paint();
    EXPECT_TRUE(Near(PixelOf(s.Get(), 7, 4), ink));
    EXPECT_TRUE(Near(PixelOf(s.Get(), 6, 8), down));
    EXPECT_TRUE(Near(PixelOf(s.Get(), 2, 1), MakeFColor(204, 204, 204)));
    b->NoPressOffset = true;
    auto t = k.T.Paint();
    EXPECT_TRUE(Near(PixelOf(t.Get(), 6, 3), ink));
    EXPECT_TRUE(Near(PixelOf(t.Get(), 17, 3), down));
  }
  // Disabling clears the press; a disabled icon is drawn at half alpha.
  b->SetEnabled(false);
  EXPECT_FALSE(b->IsDown());
  {
    auto s = k.T.Paint();
    ExpectNear(PixelOf(s.Get(), 11, 8), Over(face, 0x7F404040u), 2, "half-alpha icon over the background");
  }
  b->SetEnabled(true);

  // Hover only: no background until the pointer is over the button.
  b->SetHoverOnly(true);
  k.T.Mouse(150, 50, 0, mkMove);
  {
    auto s = k.T.Paint();
    EXPECT_TRUE(Near(PixelOf(s.Get(), 2, 1), kWhite));
    EXPECT_TRUE(Near(PixelOf(s.Get(), 11, 8), ink));
  }
  k.T.Mouse(2, 1, 0, mkMove);
  EXPECT_TRUE(b->IsHot());
  {
    auto s = k.T.Paint();
    EXPECT_TRUE(Near(PixelOf(s.Get(), 2, 1), face));
  }
}

TEST(MediaButton, ClicksOnlyWhenReleasedPressed) {
  test::TRecorder rec;  // before the controls: their event lists unhook it as they go
  TMediaTree k;
  TFrameMediaButton* b = k.Button(mkStripSmall);
  rec.Watch(b, {fnClick});
  // Press, leave while held, release outside: nothing.
  k.T.Mouse(5, 5, mbLeft, mkDown, mbtLeft);
  k.T.Mouse(100, 40, mbLeft, mkMove);
  EXPECT_FALSE(b->IsDown());
  EXPECT_FALSE(b->IsHot());
  k.T.Mouse(100, 40, 0, mkUp, mbtLeft);
  EXPECT_EQ(rec.Count(fnClick), 0);
  // Press, out and back in, release: one click.
  k.T.Mouse(5, 5, mbLeft, mkDown, mbtLeft);
  k.T.Mouse(100, 40, mbLeft, mkMove);
  k.T.Mouse(6, 6, mbLeft, mkMove);
  EXPECT_TRUE(b->IsDown());
  k.T.Mouse(6, 6, 0, mkUp, mbtLeft);
  EXPECT_EQ(rec.Count(fnClick), 1);
  EXPECT_FALSE(b->IsDown());
  // A left press while the right button is held does not press.
  k.T.Mouse(5, 5, mbLeft | mbRight, mkDown, mbtLeft);
  EXPECT_FALSE(b->IsDown());
  k.T.Mouse(5, 5, 0, mkUp, mbtLeft);
  // A disabled button ignores the mouse.
  b->SetEnabled(false);
  k.T.Mouse(5, 5, mbLeft, mkDown, mbtLeft);
  k.T.Mouse(5, 5, 0, mkUp, mbtLeft);
  EXPECT_EQ(rec.Count(fnClick), 1);
}

TEST(MediaButton, At150PercentEachCellIsScaledOnItsOwn) {
  TMediaTree k(144);
  TFrameMediaButton* b = k.Button(mkStripSmall);
  EXPECT_EQ(b->Width, 33);
  EXPECT_EQ(b->Height, 26);
  TBitmap* strip = b->Strip->GetBitmap();
  ASSERT_EQ(strip->Width(), 5 * 33);
  TDirectBitmap* source = LoadMediaPicture(u"mediastrip1");
  ASSERT_NE(source, nullptr);
  // The 3-pixel corners of every cell are kept as they are: scaling the strip as one
  // picture would smear the neighbouring cells into them.
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 3; ++x) {
        EXPECT_EQ(Pixel32(strip, c * 33 + x, y), Pixel32(source, c * 22 + x, y)) << c << ":" << x << "," << y;
        EXPECT_EQ(Pixel32(strip, c * 33 + 32 - x, 25 - y), Pixel32(source, c * 22 + 21 - x, 16 - y))
            << c << ":" << x << "," << y;
      }
  TRefObject::Free(source);
}

TEST(MediaButton, DarkSchemeAdaptsTheStrip) {
  TMediaTree k(96, ssDarkScheme);
  TFrameMediaButton* b = k.Button(mkStripSmall);
  // The light face of the background cell turns dark.
  const uint32_t face = Pixel32(b->Strip->GetBitmap(), 11, 8);
  EXPECT_LT(RedOf(face), 128);
}

TEST(MediaTracker, ThumbImageFollowsTheScale) {
  struct TCase {
    int32_t Dpi;
    double XFactor;
    int32_t W, H;
  };
  // 115 %: the 100 % picture grows to (round(10 × 115) / 100, round(16 × 115) / 100);
  // 145 %: the 125 % picture grows; 175 %: the 150 % picture grows.
  for (const TCase& c : {TCase{96, 1, 10, 16}, TCase{110, 1, 11, 18}, TCase{120, 1, 12, 20}, TCase{139, 1, 13, 23},
                         TCase{144, 1, 14, 24}, TCase{168, 1, 16, 28}, TCase{96, 2, 20, 16}}) {
    TMediaTree k(c.Dpi);
    TFrameMediaTracker* t = k.Tracker(100, c.XFactor);
    ASSERT_NE(t->Thumb, nullptr) << c.Dpi;
    EXPECT_EQ(t->Thumb->Width(), c.W) << c.Dpi << " x" << c.XFactor;
    EXPECT_EQ(t->Thumb->Height(), c.H) << c.Dpi << " x" << c.XFactor;
    EXPECT_EQ(t->Height, c.H);
  }
  // The thumb's face is tinted to the selection colour.
  TMediaTree k;
  TFrameMediaTracker* t = k.Tracker(100);
  ExpectNear(Rgb(Pixel32(t->Thumb->GetBitmap(), 5, 8)), Rgb(k.Styles->SelectionFill), 3, "tinted face");
}

TEST(MediaTracker, PositionMovesTheThumbInSubSteps) {
  test::TRecorder rec;  // before the controls: their event lists unhook it as they go
  TMediaTree k;
  TFrameMediaTracker* t = k.Tracker(70);  // 60 pixels of travel
  rec.Watch(t, {fnContentChanged});
  t->SetPosition(0.5f);
  EXPECT_EQ(t->ThumbLeft(), 30.0f);
  EXPECT_EQ(rec.Count(fnContentChanged), 1);
  // Whole pixels: 0.503 is still pixel 30, nothing told.
  t->SetPosition(0.503f);
  EXPECT_EQ(rec.Count(fnContentChanged), 1);
  t->SetPosition(0.5f);
  t->SetSubSteps(6);
  // A sixth of a pixel is 1/360 of the travel: less tells nothing, more moves the thumb.
  t->SetPosition(0.501f);
  EXPECT_EQ(rec.Count(fnContentChanged), 1);
  t->SetPosition(0.503f);
  EXPECT_EQ(rec.Count(fnContentChanged), 2);
  EXPECT_FLOAT_EQ(t->ThumbLeft(), 181.0f / 6);
  // Clamped to 0..1.
  t->SetPosition(7.0f);
  EXPECT_EQ(t->Position, 1.0f);
  t->SetPosition(-1.0f);
  EXPECT_EQ(t->Position, 0.0f);
  t->SetSubSteps(-3);
  EXPECT_EQ(t->SubSteps, 0);
}

TEST(MediaTracker, DraggingCentresTheThumbOnThePointer) {
  test::TRecorder rec;  // before the controls: their event lists unhook it as they go
  TMediaTree k;
  TFrameMediaTracker* t = k.Tracker(70);
  rec.Watch(t, {fnContentChanged});
  k.T.Mouse(35, 5, mbLeft, mkDown, mbtLeft);
  EXPECT_TRUE(t->Dragging);
  EXPECT_FLOAT_EQ(t->Position, 0.5f);
  k.T.Mouse(65, 5, mbLeft, mkMove);
  EXPECT_FLOAT_EQ(t->Position, 1.0f);
  k.T.Mouse(-20, 5, mbLeft, mkMove);
  EXPECT_FLOAT_EQ(t->Position, 0.0f);
  const int32_t told = rec.Count(fnContentChanged);
  // Releasing where it already is still tells once.
  k.T.Mouse(-20, 5, 0, mkUp, mbtLeft);
  EXPECT_FALSE(t->Dragging);
  EXPECT_EQ(rec.Count(fnContentChanged), told + 1);
  // Disabling during a drag ends it and tells.
  k.T.Mouse(35, 5, mbLeft, mkDown, mbtLeft);
  const int32_t before = rec.Count(fnContentChanged);
  t->SetEnabled(false);
  EXPECT_FALSE(t->Dragging);
  EXPECT_EQ(rec.Count(fnContentChanged), before + 1);
}

TEST(MediaTracker, AsWideAsItsThumbItStaysAtZero) {
  test::TRecorder rec;  // before the controls: their event lists unhook it as they go
  TMediaTree k;
  TFrameMediaTracker* t = k.Tracker(4);  // raised to the thumb's width
  EXPECT_EQ(t->Width, 10);
  rec.Watch(t, {fnContentChanged});
  k.T.Mouse(9, 5, mbLeft, mkDown, mbtLeft);
  k.T.Mouse(100, 5, mbLeft, mkMove);
  k.T.Mouse(100, 5, 0, mkUp, mbtLeft);
  EXPECT_EQ(t->Position, 0.0f);
  // The press and the release still tell, the position never changes.
  EXPECT_EQ(rec.Count(fnContentChanged), 2);
}

TEST(MediaTracker, PaintsTheTrackAndTheThumbOnlyWhileEnabled) {
  TMediaTree k;
  TFrameMediaTracker* t = k.Tracker(70);
  t->SetPosition(0.5f);  // thumb at x 30..39
  const TFColor track = Rgb(k.Store->ReadColor(u"ScrollDef", k.Store->RampColor(0.3f)));
  const TFColor face = Rgb(k.Styles->SelectionFill);
  {
    auto s = k.T.Paint();
    EXPECT_TRUE(Near(PixelOf(s.Get(), 10, 8), track));
    EXPECT_TRUE(Near(PixelOf(s.Get(), 10, 1), kWhite)) << "the track is 6 pixels high, centred";
    ExpectNear(PixelOf(s.Get(), 35, 2), face, 3, "thumb face");
    EXPECT_TRUE(Near(PixelOf(s.Get(), 0, 8), kWhite)) << "the track starts at x = 1";
  }
  t->SetEnabled(false);
  {
    auto s = k.T.Paint();
    EXPECT_TRUE(Near(PixelOf(s.Get(), 35, 2), kWhite));
    EXPECT_TRUE(Near(PixelOf(s.Get(), 35, 8), track));
    EXPECT_TRUE(Near(PixelOf(s.Get(), 10, 8), track));
  }
  t->NoTrack = true;
  {
    auto s = k.T.Paint();
    EXPECT_TRUE(Near(PixelOf(s.Get(), 10, 8), kWhite));
  }
}

}  // namespace
}  // namespace qv

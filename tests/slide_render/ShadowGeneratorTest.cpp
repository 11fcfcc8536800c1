/*
 * Follows a shadow from alpha values to a draw request. TDropShadow blurs the alpha of a bitmap
 * into a larger 8-bit Result, TShadowProducer passes that through curves and a colour, and
 * TShadowGenerator prepares the shape or source image described by TShadowParams before handing it
 * to its producer. TShadow sits on top: it asks an accessor for shadow images by key, compares
 * parameters and works out where the image is drawn. Many expected sizes depend on the pad that
 * the blur adds on each side, ceil(2.5 * (radius + 1)).
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/Streams.h"
#include "slide_render/DropShadow.h"
#include "slide_render/ShadowGenerator.h"
#include "slide_render/SlideRender.h"
#include "tests/slide_render/GenTestUtil.h"

using namespace qv;
using qvtest::MakeImage32;
using qvtest::PixelAt;

namespace {
// Colour is left at zero, so that just the alpha byte differs from an empty bitmap.
Ref<TSysBitmap> Alpha32(int w, int h, uint8_t a) {
  Ref<TSysBitmap> b = Ref<TSysBitmap>::Adopt(CreateSysDirectBitmap(w, h, pfA8R8G8B8));
  b->FillRect(TRect{0, 0, w, h}, uint32_t(a) << 24);
  return b;
}
uint8_t A(uint32_t p) { return uint8_t(p >> 24); }
}  // namespace

TEST(DropShadow, RadiusNineShrinksTo16By11AndComesBack) {
  Ref<TDropShadow> d = Ref<TDropShadow>::Adopt(Create<TDropShadow>(TGenProgress()));
  EXPECT_EQ(d->Radius, 3);  // created with 2 + 1
  d->SetRadius(9);
  Ref<TSysBitmap> src = Alpha32(100, 50, 255);
  ASSERT_TRUE(d->Render(src.Get()));
  // The pad is ceil(2.5 * 10) = 25 a side, so 100 by 50 becomes 150 by 100. The small bitmap
  // matches one sample per 10 pixels plus one more: 150 / 10 + 1 = 16 and 100 / 10 + 1 = 11.
  EXPECT_EQ(d->Small->Width(), 16);
  EXPECT_EQ(d->Small->Height(), 11);
  EXPECT_EQ(d->Result->Width(), 150);
  EXPECT_EQ(d->Result->Height(), 100);
  // Deep inside the shape it stays opaque, far outside it is clear, and the edge is soft.
  EXPECT_GT(d->Result->Row8(50)[75], 245);
  EXPECT_EQ(d->Result->Row8(0)[0], 0);
  // Column 25 is the first column of the shape after the pad, so the blur leaves it somewhere
  // around half opaque.
  const uint8_t edge = d->Result->Row8(50)[25];
  EXPECT_GT(edge, 60);
  EXPECT_LT(edge, 200);
}

TEST(DropShadow, RadiusZeroOrLessWorksAsOne) {
  // NaN is in the list because every ordered comparison with it is false, so a plain "less than"
  // limit would let it through.
  for (double r : {-1.0, -5.0, std::nan("")}) {
    Ref<TDropShadow> d = Ref<TDropShadow>::Adopt(Create<TDropShadow>(TGenProgress()));
    d->SetRadius(r);
    Ref<TSysBitmap> src = Alpha32(10, 8, 255);
    ASSERT_TRUE(d->Render(src.Get()));
    EXPECT_EQ(d->Result->Width(), 16) << r;  // e = 3 on each side
    EXPECT_EQ(d->Result->Height(), 14) << r;
  }
  // A huge radius is capped, so the pad does not grow without bound.
  Ref<TDropShadow> d = Ref<TDropShadow>::Adopt(Create<TDropShadow>(TGenProgress()));
  d->SetRadius(1e12);
  Ref<TSysBitmap> src = Alpha32(4, 4, 255);
  ASSERT_TRUE(d->Render(src.Get()));
  // The bound is the source width plus two pads at the largest radius allowed.
  EXPECT_LE(d->Result->Width(), 4 + 2 * int(std::ceil(2.5 * (kMaxDropShadowRadius + 1))));
}

TEST(ShadowProducer, ContourAndColour) {
  struct {
    int preset;
    uint32_t color;
    uint8_t inputAlpha;
    int wantAlpha;  // at the centre; -1: about half of the opaque case
  } cases[] = {
      {0, 0xFFFFFFFFu, 0, 0},      // Linear, nothing casts: clear
      {2, 0xFFFFFFFFu, 0, 255},    // Cone - Inverted: curve(0) = 255, opaque
      {0, 0xFFFFFFFFu, 255, 255},  // an opaque shape
      {0, 0x80FFFFFFu, 255, 128},  // colour alpha 128 halves: (128 * 255) div 255
  };
  for (auto& c : cases) {
    Ref<TShadowProducer> p = Ref<TShadowProducer>::Adopt(Create<TShadowProducer>(TGenProgress()));
    p->GetCurves().LoadPreset(c.preset);
    // Radius 0 still pads by 3, hence the width of 20 + 6 = 26 and the centre at 13, far enough
    // from the edges for the blur not to reach it.
    p->Radius = 0;
    p->Color = c.color;
    Ref<TImage> in = Ref<TImage>::Adopt(MakeImage32(20, 20, [&](int, int) { return uint32_t(c.inputAlpha) << 24; },
                                                    u"name-kept"));
    Ref<TImage> out = Ref<TImage>::Adopt(p->Produce(in.Get()));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Params().Name, u"name-kept");
    EXPECT_EQ(out->Width(), 26);
    EXPECT_EQ(A(PixelAt(out.Get(), 13, 13)), c.wantAlpha) << c.preset;
    // The shadow shapes just the alpha; red, green and blue come straight from Color, even where
    // the result is fully clear.
    EXPECT_EQ(PixelAt(out.Get(), 13, 13) & 0xFFFFFF, c.color & 0xFFFFFF);
  }
}

TEST(ShadowProducer, ConeIsClearOutsideAndDeepInsideAndDarkestAtTheEdge) {
  Ref<TShadowProducer> p = Ref<TShadowProducer>::Adopt(Create<TShadowProducer>(TGenProgress()));
  // This preset is dark for middling input and clear at both ends. The blurred alpha passes
  // through the middle values just around the outline, and that is where the shadow appears.
  p->GetCurves().LoadPreset(1);
  p->Radius = 4;
  p->Color = 0xFF000000u;
  Ref<TImage> in = Ref<TImage>::Adopt(MakeImage32(80, 80, [](int, int) { return 0xFF000000u; }));
  Ref<TImage> out = Ref<TImage>::Adopt(p->Produce(in.Get()));
  ASSERT_TRUE(out);
  // With radius 4 the pad is ceil(12.5) = 13, so e + 40 is the middle of the 80-pixel shape.
  const int e = int(std::ceil(2.5 * 5));
  const int mid = out->Height() / 2;
  EXPECT_LT(A(PixelAt(out.Get(), 0, mid)), 10);
  EXPECT_LT(A(PixelAt(out.Get(), e + 40, mid)), 10);
  int best = 0;
  // The exact column of the peak depends on the blur, so the darkest value is searched for across
  // the outline at column 13 instead of being read at one fixed place.
  for (int x = 0; x < e + 10; ++x) best = std::max<int>(best, A(PixelAt(out.Get(), x, mid)));
  EXPECT_GT(best, 240);
}

TEST(ShadowGenerator, ReduceShadowSize) {
  // Both sides are halved together, and g is the total divisor: 4000 goes to 2000, 1000 and 500,
  // so g = 8. 12000 by 10 covers less area than the 1000 by 500 that is kept, yet it is halved for
  // its long side. Infinite, negative and NaN sizes come back as 0 by 0 with g = 1.
  struct {
    float w, h, rw, rh, g;
  } cases[] = {
      {2000, 1000, 1000, 500, 2}, {12000, 10, 6000, 5, 2}, {500, 500, 500, 500, 1}, {4000, 4000, 500, 500, 8},
      {INFINITY, 10, 0, 0, 1},    {-5, 10, 0, 0, 1},       {NAN, NAN, 0, 0, 1},
  };
  for (auto& c : cases) {
    float w = c.w, h = c.h;
    // Starting at -1 shows that the count is written even when nothing is halved, since 1 << n
    // must equal g in every case.
    int32_t n = -1;
    EXPECT_EQ(ReduceShadowSize(w, h, n), c.g) << c.w << "x" << c.h;
    EXPECT_EQ(w, c.rw);
    EXPECT_EQ(h, c.rh);
    EXPECT_EQ(1 << n, int(c.g));
  }
}

TEST(ShadowGenerator, FillAlphaGradient) {
  Ref<TSysBitmap> b = Alpha32(4, 2, 9);
  FillAlphaGradient(b.Get(), nullptr, 0, 255, 6);
  // Type 6 runs from left to right and divides by the width: 255 * x / 4, rounded down. The last
  // column therefore stops at 191 and does not reach the second alpha.
  const int want[] = {0, 63, 127, 191};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(A(b->Row32(1)[x]), want[x]);
  FillAlphaGradient(b.Get(), nullptr, 10, 200, 9);  // unknown type: unchanged
  EXPECT_EQ(A(b->Row32(0)[1]), 63);
  FillAlphaGradient(b.Get(), nullptr, 40, 200, 8);
  // Type 8 is uniform and uses just the first alpha, 40 = 0x28; the 200 is ignored.
  EXPECT_EQ(b->Row32(1)[3], 0x28000000u);
  FillAlphaGradient(b.Get(), nullptr, 0, 255, 4);  // bottom row a1, towards the top
  EXPECT_EQ(A(b->Row32(1)[0]), 0);
  // Two rows give 255 * 1 / 2, rounded down to 127, by the same rule as in the horizontal case.
  EXPECT_EQ(A(b->Row32(0)[0]), 127);
}

namespace {
// Builds a uniform, fully opaque rectangle with equal margins and no blur size. Tests vary one
// thing from here, through the setters or by writing fields directly.
TShadowParams RectParams(float w, float h, float margin) {
  TShadowParams p;
  p.SetRect(RectF(0, 0, w, h));
  p.SetMargin(PointF(margin, margin));
  p.SetAlpha1(255);
  p.SetAlpha2(255);
  p.SetGradientType(8);
  p.SetSpreadIndex(0);
  return p;
}
}  // namespace

TEST(ShadowGenerator, OpaqueRectangleInsideATransparentFrame) {
  Ref<TShadowGenerator> g = Ref<TShadowGenerator>::Adopt(Create<TShadowGenerator>(TGenProgress()));
  // The margin lies outside the rectangle: 40 + 2 * 10 = 60 wide and 20 + 2 * 10 = 40 high, before
  // the blur adds its pad.
  TShadowParams p = RectParams(40, 20, 10);
  Ref<TImage> img = Ref<TImage>::Adopt(g->MakeShadowImage(p, nullptr));
  ASSERT_TRUE(img);
  // The image is named with the key of its parameters, the same text by which a shadow is later
  // asked for.
  EXPECT_EQ(img->Params().Name, p.GetKey());
  EXPECT_EQ(img->Width(), 60 + 6);  // radius 0 works as 1: 3 pixels of pad on each side
  EXPECT_EQ(img->Height(), 40 + 6);
  EXPECT_GT(A(PixelAt(img.Get(), 33, 23)), 240);  // inside the shape
  EXPECT_EQ(A(PixelAt(img.Get(), 5, 5)), 0);      // in the frame
  // The generated image is white; the visible colour is supplied later, with the draw request.
  EXPECT_EQ(PixelAt(img.Get(), 33, 23) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(ShadowGenerator, SourceImageAlphaCastsTheShadow) {
  qvtest::TFakeAccessor files;
  // Left half opaque, right half clear.
  files.Put(u"pic.png", MakeImage32(40, 40, [](int x, int) { return x < 20 ? 0xFF102030u : 0x00102030u; }));
  Ref<TShadowGenerator> g = Ref<TShadowGenerator>::Adopt(Create<TShadowGenerator>(TGenProgress()));
  TShadowParams p = RectParams(40, 40, 0);
  p.SourceKey = u"pic.png";
  Ref<TImage> img = Ref<TImage>::Adopt(g->MakeShadowImage(p, &files));
  ASSERT_TRUE(img);
  // The 3 skips the pad. The picture's opaque half ends at column 3 + 20 = 23, so 8 lies well
  // inside the shadow and 38 well outside it.
  EXPECT_GT(A(PixelAt(img.Get(), 3 + 5, 23)), 240);
  EXPECT_LT(A(PixelAt(img.Get(), 3 + 35, 23)), 10);

  // With margins the cast shape goes into the inner rectangle.
  TShadowParams m = RectParams(40, 40, 10);
  m.SourceKey = u"pic.png";
  Ref<TImage> framed = Ref<TImage>::Adopt(g->MakeShadowImage(m, &files));
  ASSERT_TRUE(framed);
  EXPECT_EQ(framed->Width(), 66);
  // The inner rectangle starts at 3 + 10 = 13 and its opaque half ends at 33. Column 6 is thus in
  // the frame and column 18 in the shadow.
  EXPECT_LT(A(PixelAt(framed.Get(), 3 + 3, 33)), 10);
  EXPECT_GT(A(PixelAt(framed.Get(), 3 + 15, 33)), 240);

  // No such image: no shadow.
  p.SourceKey = u"missing.png";
  EXPECT_EQ(g->MakeShadowImage(p, &files), nullptr);
}

TEST(ShadowGenerator, ALargeShapeIsHalvedAndTheRadiusWithIt) {
  Ref<TShadowGenerator> g = Ref<TShadowGenerator>::Adopt(Create<TShadowGenerator>(TGenProgress()));
  TShadowParams p = RectParams(2000, 1000, 0);
  p.SetSize(20);
  Ref<TImage> img = Ref<TImage>::Adopt(g->MakeShadowImage(p, nullptr));
  ASSERT_TRUE(img);
  // Halving the shape without the radius would make the blur look twice as wide once the image is
  // scaled back up.
  EXPECT_EQ(g->Producer->Radius, 10);
  const int e = int(std::ceil(2.5 * 11));
  // The pad follows the reduced radius: ceil(2.5 * 11) = 28, giving 1056 by 556.
  EXPECT_EQ(img->Width(), 1000 + 2 * e);
  EXPECT_EQ(img->Height(), 500 + 2 * e);
}

TEST(ShadowGenerator, SizesThatCannotBeHalvedIntoRangeAreRefused) {
  Ref<TShadowGenerator> g = Ref<TShadowGenerator>::Adopt(Create<TShadowGenerator>(TGenProgress()));
  for (const char16_t* key : {u"Shadow: 0:0:inf:10:0:0:255:0:0:8:255:255:0:0:N\\A",
                              u"Shadow: 0:0:-50:10:0:0:255:0:0:8:255:255:0:0:N\\A",
                              u"Shadow: 0:0:3e38:3e38:0:0:255:0:0:8:255:255:0:0:N\\A"}) {
    TShadowParams p;
    p.ParseKey(key);
    // Both outcomes are accepted here, a refusal or a tiny image, so the result is kept as a raw
    // pointer and freed by hand when there is one.
    TImage* img = g->MakeShadowImage(p, nullptr);
    if (img) {
      // 3e38 is not a plain decimal: the field falls back to 0 and the image is tiny.
      EXPECT_LE(img->Width(), 16) << std::string(key, key + 20);
      TRefObject::Free(img);
    }
  }
  TShadowParams p = RectParams(10, 10, 0);
  // Infinity is written straight into the rectangle, since a key holds plain decimals and could
  // not carry it.
  p.Rect.right = INFINITY;
  EXPECT_EQ(g->MakeShadowImage(p, nullptr), nullptr);
  p.Rect.right = -40;
  EXPECT_EQ(g->MakeShadowImage(p, nullptr), nullptr);

  // A source image: enormous rectangles halve many times, odd levels are refused.
  qvtest::TFakeAccessor files;
  files.Put(u"pic", MakeImage32(8, 8, [](int, int) { return 0xFF000000u; }));
  TShadowParams big;
  // Bringing 1e20 below 10000 takes at least 54 halvings, more than a shift of a 32-bit integer
  // can express.
  big.ParseKey(u"Shadow: 0:0:100000000000000000000:100000000000000000000:0:0:255:0:0:8:255:255:0:0:pic");
  Ref<TImage> huge = Ref<TImage>::Adopt(g->MakeShadowImage(big, &files));
  ASSERT_TRUE(huge);
  EXPECT_LE(huge->Width(), 10000);
  // Shifting by a negative count or by 2000000000 is undefined in C++, and 1 << 31 has no positive
  // 32-bit value, so these levels have to be refused before they are used as a shift.
  for (int shift : {-1, 31, 2000000000}) {
    TShadowParams q = RectParams(8, 8, 0);
    q.SourceKey = u"pic";
    q.SetScaleShift(shift);
    EXPECT_EQ(g->MakeShadowImage(q, &files), nullptr) << shift;
  }
}

TEST(ShadowGenerator, TextShadowCarriesOneShadowPerLine) {
  Ref<TShadowGenerator> g = Ref<TShadowGenerator>::Adopt(Create<TShadowGenerator>(TGenProgress()));
  TShadowParams p = RectParams(0, 0, 0);
  p.SetTextFlag(true);
  std::vector<Ref<TImage>> lines;
  // The generator is given bare pointers; the references in lines keep the images alive during the
  // call.
  std::vector<TImage*> raw;
  for (int w : {30, 50, 20}) {
    lines.push_back(Ref<TImage>::Adopt(MakeImage32(w, 10, [](int, int) { return 0xFF000000u; })));
    raw.push_back(lines.back().Get());
  }
  Ref<TImage> img = Ref<TImage>::Adopt(g->MakeTextShadowImage(p, raw));
  ASSERT_TRUE(img);
  // The returned image is a small carrier whose size has nothing to do with the lines. The real
  // shadows hang on its store as a tag of class TShadowList.
  EXPECT_EQ(img->Width(), 16);
  EXPECT_EQ(img->Height(), 16);
  auto* list = static_cast<TShadowList*>(TBitmapStore::FindTag(img->Store(), TShadowList::StaticClassInfo()));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Count(), 3);
  // Each line keeps its own width plus the 3-pixel pad on both sides: 30, 50 and 20 become 36, 56
  // and 26, in the order passed in.
  EXPECT_EQ(list->Shadow(0)->Image->Width(), 36);
  EXPECT_EQ(list->Shadow(1)->Image->Width(), 56);
  EXPECT_EQ(list->Shadow(2)->Image->Width(), 26);

  // An image shadow fetched under that name borrows the line shadows.
  qvtest::TFakeAccessor files;
  TShadowParams q = p;
  q.SourceKey = u"text";
  // The accessor gets a reference of its own here, because img keeps and later releases the one it
  // already holds.
  TRefObject::AddRef(img.Get());
  files.Put(q.GetKey(), img.Get());
  // This image needs an alpha channel even though it is fully clear. Without one the shadow would
  // not keep "text" as its source, and the key would not match the stored one.
  Ref<TImage> textImage = Ref<TImage>::Adopt(MakeImage32(4, 4, [](int, int) { return 0u; }));
  Ref<TShadow> s = Ref<TShadow>::Adopt(CreateImageShadow(textImage.Get(), u"text", p, 1, &files));
  EXPECT_EQ(s->SubShadows.size(), 3u);
  // The sub-shadows are the very objects of the list, not copies of them.
  EXPECT_EQ(s->SubShadows[1], list->Shadow(1));
}

TEST(Shadow, ShapeShadowsOfTheSameProportionsAreTheSame) {
  qvtest::TFakeAccessor files;
  TShadowParams a = RectParams(100, 50, 0);
  a.SetSize(8);
  Ref<TShadow> s = Ref<TShadow>::Adopt(CreateShapeShadow(a, &files));
  EXPECT_TRUE(s->IsShape);
  EXPECT_EQ(s->Params.SourceKey, kNoShadowSource);
  EXPECT_TRUE(s->Params.Key.empty());
  EXPECT_EQ(s->Params.Size, 8);  // restored after naming
  ASSERT_EQ(files.Asked.size(), 1u);
  // The name carries the normalised shape (283 × 141) and the size scaled to it.
  EXPECT_EQ(files.Asked[0].rfind(u"Shadow: 0:0:283:141:", 0), 0u);

  TShadowParams b = RectParams(200, 100, 0);
  b.SetSize(8);
  // 200 by 100 normalises to the same 283 by 141, and the size is 8 in both, so one shadow serves
  // both shapes.
  EXPECT_TRUE(TShadow::IsSameParams(s.Get(), b));
  EXPECT_FALSE(b.Key.empty());
  EXPECT_EQ(b.Rect.right, 200);  // the caller's own key and rectangle are kept
  EXPECT_EQ(b.Key, b.BuildKey());
  TShadowParams c = RectParams(200, 50, 0);
  c.SetSize(8);
  // 200 by 50 normalises to 400 by 100, a different proportion, so it needs a shadow of its own.
  EXPECT_FALSE(TShadow::IsSameParams(s.Get(), c));
}

TEST(Shadow, ImageShadowSourceAndSameness) {
  qvtest::TFakeAccessor files;
  Ref<TImage> withAlpha = Ref<TImage>::Adopt(MakeImage32(8, 8, [](int, int) { return 0u; }));
  qv::TSysDirectWrapper* rgb = CreateSysDirectBitmap(8, 8, pfR8G8B8);
  Ref<TImage> noAlpha = Ref<TImage>::Adopt(ImageFromBitmap(rgb, true, u""));
  TShadowParams p = RectParams(8, 8, 0);
  p.SetSize(4);
  Ref<TShadow> a = Ref<TShadow>::Adopt(CreateImageShadow(withAlpha.Get(), u"a.png", p, 2, &files));
  EXPECT_EQ(a->Params.SourceKey, u"a.png");
  // The searched text is three neighbouring fields of the key: size 8, spread index 0, gradient
  // type 8.
  EXPECT_NE(files.Asked.back().find(u":8:0:8:"), std::u16string::npos);  // size 4 × 2 in the name
  EXPECT_EQ(a->Params.Size, 4);
  Ref<TShadow> b = Ref<TShadow>::Adopt(CreateImageShadow(noAlpha.Get(), u"b.jpg", p, 1, &files));
  EXPECT_EQ(b->Params.SourceKey, kNoShadowSource);
  TShadowParams ignore = p;
  // Ignoring the alpha has the same effect as having none: the picture is not used as the source.
  ignore.IgnoreAlpha = 1;
  Ref<TShadow> c = Ref<TShadow>::Adopt(CreateImageShadow(withAlpha.Get(), u"a.png", ignore, 1, &files));
  EXPECT_EQ(c->Params.SourceKey, kNoShadowSource);

  TShadowParams other = p;
  // The source key does not take part in the comparison, so a different file with equal settings
  // still counts as the same.
  other.SourceKey = u"elsewhere.png";
  EXPECT_TRUE(TShadow::IsSameParams(a.Get(), other));
  EXPECT_FALSE(TShadow::IsSameParams(c.Get(), other));  // IgnoreAlpha differs
}

TEST(Shadow, OffsetAndDrawRequest) {
  const T3DPoint o{5, 5, 1}, ux{1, 0, 0}, uy{0, 1, 0};
  // The distance scale is a percentage, so 100 leaves the distance of 10 as it is.
  T3DPoint off = ShadowOffset(o, ux, uy, 90, 10, 100, false);
  EXPECT_NEAR(off.x, 5, 1e-4);
  EXPECT_NEAR(off.y, 15, 1e-4);
  EXPECT_EQ(off.z, 1);
  // With object axes the offset turns with the object (axes turned a quarter).
  off = ShadowOffset(o, T3DPoint{0, 2, 0}, T3DPoint{-2, 0, 0}, 0, 10, 100, true);
  EXPECT_NEAR(off.x, 5, 1e-4);
  EXPECT_NEAR(off.y, 25, 1e-4);  // e = 2 × 10

  auto s = Ref<TShadow>::Adopt(Create<TShadow>());
  s->Params = RectParams(20, 10, 0);
  s->Image = MakeImage32(26, 16, [](int, int) { return 0xFFFFFFFFu; });
  s->DistanceScale = 100;
  TShadowDrawRequest r;
  // Opacity 0 leaves nothing to see, so no request is made.
  EXPECT_FALSE(TShadow::GetDrawRequest(s.Get(), r, o, TFloatPoint{}, ux, uy, 10, 45, 0, TFColor{}));
  for (float angle : {0.0f, 90.0f, 200.0f}) {
    // The distance is 0 here, so the origin must be the same for every angle.
    ASSERT_TRUE(TShadow::GetDrawRequest(s.Get(), r, o, TFloatPoint{4, 2}, ux, uy, 0, angle, 50, MakeFColor(1, 2, 3)));
    EXPECT_NEAR(r.Origin.x, 5 - 3, 1e-4);  // centred: the image is 3 pixels larger on each side
    EXPECT_NEAR(r.Origin.y, 5 - 3, 1e-4);
    EXPECT_EQ(r.Opacity, 50);
    EXPECT_EQ(r.Color, MakeFColor(1, 2, 3));
    EXPECT_EQ(r.Anchor.x, 4);
  }
  s->Params.SetScaleShift(1);
  // One halving doubles the axes to make up for the smaller image, and it halves the anchor, 4 to
  // 2, because the anchor is counted in pixels of that image.
  ASSERT_TRUE(TShadow::GetDrawRequest(s.Get(), r, o, TFloatPoint{4, 2}, ux, uy, 0, 0, 100, TFColor{}));
  EXPECT_EQ(r.AxisX.x, 2);
  EXPECT_EQ(r.Anchor.x, 2);

  TShadowPlacement pl;
  ASSERT_TRUE(TShadow::GetPlacement(s.Get(), pl, 20, 10));
  EXPECT_EQ(pl.Scale, 2);
  EXPECT_EQ(pl.Offset.x, 6);
}

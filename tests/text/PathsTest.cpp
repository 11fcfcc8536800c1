/*
 * Follows a shape from path text to pixels: text is parsed into items of position and kind, and a
 * raster helper fills or strokes them onto a 32-bit target in a solid colour or through a gradient
 * table. Results are checked by printing the items, counting or reading pixels, and comparing with
 * a flattened polygon or stored masks. A path's length is its Count, not the size of its Items
 * array. A helper without a target refuses to fill, so tests that expect pixels create one first.
 */
#include "text/Paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/UString.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"

using namespace qv;

namespace {

// Entries from Count onwards are spare room and must not be compared.
std::vector<TPathItem> Items(const TPath& p) { return std::vector<TPathItem>(p.Items.begin(), p.Items.begin() + p.Count); }

std::string Describe(const TPath& p) {
  std::ostringstream s;
  for (const TPathItem& it : Items(p)) s << it.Kind << "(" << it.X << "," << it.Y << ") ";
  return s.str();
}

Ref<TRasterHelper> Filler(int32_t w, int32_t h) {
  Ref<TRasterHelper> f = MakeRef<TRasterHelper>();
  f->CreateClearTarget(w, h);
  return f;
}

uint8_t AlphaAt(TDirectBitmap* b, int32_t x, int32_t y) { return AlphaOf(b->Row32(y)[x]); }

int32_t CoveredPixels(TDirectBitmap* b) {
  int32_t n = 0;
  for (int32_t y = 0; y < b->Height(); ++y)
    for (int32_t x = 0; x < b->Width(); ++x) n += AlphaAt(b, x, y) != 0;
  return n;
}

}  // namespace

TEST(PathTextTest, ReadsCommandsIntoItems) {
  struct TCase {
    const char* Text;
    // Matters for relative curves: from 1,1 the points 1,1 2,1 3,0 end at 4,1 when false, since
    // only the start is added. When true the steps add up to 1+1+2+3 = 7 across and 1+1+1+0 = 3
    // down.
    bool Chained;
    // 0 when the whole text was read, otherwise the position, counted from 1, where reading
    // stopped. In "M0,0 S1,1 2,2" the S is character 6. Text that ends too early gives one past
    // its length, and the items read so far stay in the path.
    int32_t Result;
    // Expected items as Describe prints them. For the smooth T, control 1,2 is mirrored at 2,0,
    // which gives 2*2-1 = 3 and 2*0-2 = -2.
    const char* Items;
  } cases[] = {
      // The arrow of the built-in style sheet.
      {"m 0,0 l 5,4.5 l -5,4.5 l 0,-9", true, 0, "0(0,0) 1(5,4.5) 1(0,9) 1(0,0) "},
      {"M 1 2 3 4", false, 0, "0(1,2) 1(3,4) "},
      {"m 1 2 3 4", false, 0, "0(1,2) 1(4,6) "},
      {"M0,0H5V3h-1v-1", false, 0, "0(0,0) 1(5,0) 1(5,3) 1(4,3) 1(4,2) "},
      {"M0,0 Q1,1 2,0", false, 0, "0(0,0) 2(1,1) 1(2,0) "},
      {"M0,0 C1,1 2,1 3,0", false, 0, "0(0,0) 3(1,1) 2(2,1) 1(3,0) "},
      // Relative curve points: all from the segment start, or each from the one before.
      {"M1,1 c1,1 2,1 3,0", false, 0, "0(1,1) 3(2,2) 2(3,2) 1(4,1) "},
      {"M1,1 c1,1 2,1 3,0", true, 0, "0(1,1) 3(2,2) 2(4,3) 1(7,3) "},
      // Smooth forms reflect the point before the current one.
      {"M0,0 Q1,2 2,0 T4,0", false, 0, "0(0,0) 2(1,2) 1(2,0) 2(3,-2) 1(4,0) "},
      {"M0,0 C0,1 1,1 1,0 S2,-1 2,0", false, 0, "0(0,0) 3(0,1) 2(1,1) 1(1,0) 3(1,-1) 2(2,-1) 1(2,0) "},
      {"M0,0 L1,1 2,2", false, 0, "0(0,0) 1(1,1) 1(2,2) "},
      {"M0,0 L1,1 Z M5,5 L6,6", false, 0, "0(0,0) 1(1,1) 0(5,5) 1(6,6) "},
      {"M1e1,-.5 L+2,3", false, 0, "0(10,-0.5) 1(2,3) "},
      // Reading stops: an arc, a missing move, smooth after a move, a command after Z,
      // a bad number, a number cut off at the end.
      {"M0,0 L1,1 A 1 1 0 0 1 2 2", false, 11, "0(0,0) 1(1,1) "},
      {"L1,1", false, 1, ""},
      {"M0,0 S1,1 2,2", false, 6, "0(0,0) "},
      {"M0,0 Z L1,1", false, 8, "0(0,0) "},
      {"M0,0 L1-2,3", false, 8, "0(0,0) "},
      {"M0,0 L1", false, 8, "0(0,0) "},
      {"M0,0 L 1,1 +2,2", false, 12, "0(0,0) 1(1,1) "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TPath path;
    EXPECT_EQ(ParsePathText(UTF8ToUnicode(c.Text), path, c.Chained), c.Result);
    EXPECT_EQ(Describe(path), c.Items);
  }
}

TEST(PathsTest, BuildersAndBounds) {
  TPath p;
  AddRectToPath(p, 1, 2, 3, 4);
  // The arguments are x, y, width and height, so the far corner is 1+3 = 4, 2+4 = 6. The first
  // corner is repeated to close the outline.
  EXPECT_EQ(Describe(p), "0(1,2) 1(4,2) 1(4,6) 1(1,6) 1(1,2) ");
  TFloatRect b = GetPathBounds(p);
  EXPECT_EQ(b.left, 1);
  EXPECT_EQ(b.bottom, 6);
  // Only the first sub-path counts; leading close markers are skipped.
  TPath q;
  AddPathPoint(q, 0, 0, pkClose);
  AddRectToPath(q, 10, 10, 1, 1);
  AddPathPoint(q, 0, 0, pkClose);
  // If this second square counted, the bounds would grow to 0..100.
  AddRectToPath(q, 0, 0, 100, 100);
  b = GetPathBounds(q);
  EXPECT_EQ(b.left, 10);
  EXPECT_EQ(b.right, 11);
  TPath empty;
  b = GetPathBounds(empty);
  EXPECT_EQ(b.right, 0);
  // A path emptied by its count starts again with 16 entries.
  p.Count = 0;
  AddPathPoint(p, 7, 7, pkMove);
  EXPECT_EQ(p.Items.size(), 16u);
  // With the move this makes 21 items. They pass the 16 entries, so the array doubles to 32 while
  // Count stays the true length.
  for (int i = 0; i < 20; ++i) AddPathPoint(p, 0, 0, pkLine);
  EXPECT_EQ(p.Items.size(), 32u);
  EXPECT_EQ(p.Count, 21);
}

TEST(PathFillTest, RefusesBrokenPathsWithoutDrawing) {
  struct TCase {
    const char* Name;
    // A quadratic item needs one more point after it and a cubic item two more; the cut-short
    // cases lack the last one.
    std::vector<TPathItem> Items;
  } cases[] = {
      {"no move first", {{0, 0, pkLine}, {4, 0, pkLine}, {4, 4, pkLine}}},
      {"quadratic cut short", {{0, 0, pkMove}, {8, 0, pkLine}, {8, 8, pkLine}, {0, 8, pkQuadratic}}},
      {"cubic cut short", {{0, 0, pkMove}, {8, 0, pkLine}, {8, 8, pkCubic}, {0, 8, pkCubic}}},
      {"line after a close", {{0, 0, pkMove}, {8, 0, pkLine}, {8, 8, pkLine}, {0, 0, pkClose}, {0, 8, pkLine}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<TRasterHelper> f = Filler(10, 10);
    TPath p;
    // The fields are set directly, so Count has to be set along with the array.
    p.Items = c.Items;
    p.Count = int32_t(c.Items.size());
    EXPECT_FALSE(f->FillPath(p, false));
    // The cases with a valid beginning must not leave it painted, so the path has to be refused
    // before any pixel is written.
    EXPECT_EQ(CoveredPixels(f->Target()), 0);
  }
  // Without a target nothing is drawn and nothing breaks.
  Ref<TRasterHelper> none = MakeRef<TRasterHelper>();
  TPath p;
  AddRectToPath(p, 0, 0, 4, 4);
  EXPECT_FALSE(none->FillPath(p, false));
}

TEST(PathFillTest, FillsStrokesAndClamps) {
  TPath square;
  AddRectToPath(square, 2, 2, 6, 6);
  {
    Ref<TRasterHelper> f = Filler(10, 10);
    f->Color = 0xFF102030;
    ASSERT_TRUE(f->FillPath(square, false));
    EXPECT_EQ(f->Target()->Row32(4)[4], 0xFF102030u);
    EXPECT_EQ(f->Target()->Row32(1)[4], 0x00FFFFFFu);  // clear target keeps white at alpha 0
    // The edges lie on whole coordinates, so no pixel is partly covered and the count is exactly 6
    // * 6.
    EXPECT_EQ(CoveredPixels(f->Target()), 36);
  }
  {
    // Width below 0.0001 draws nothing and succeeds.
    Ref<TRasterHelper> f = Filler(10, 10);
    EXPECT_TRUE(f->StrokePath(square, 0.00001f, true));
    EXPECT_EQ(CoveredPixels(f->Target()), 0);
  }
  {
    // A closed square stroked 2 wide is a ring: edges covered, middle empty.
    Ref<TRasterHelper> f = Filler(10, 10);
    EXPECT_TRUE(f->StrokePath(square, 2, true));
    // The stroke reaches 1 to each side of the outline. The left edge at x = 2 covers columns 1
    // and 2, the right edge at 8 covers 7 and 8, and columns 3 to 6 stay empty.
    EXPECT_EQ(AlphaAt(f->Target(), 5, 5), 0);
    EXPECT_EQ(AlphaAt(f->Target(), 2, 5), 255);
    EXPECT_EQ(AlphaAt(f->Target(), 1, 5), 255);
    EXPECT_EQ(AlphaAt(f->Target(), 4, 4), 0);
  }
  {
    // An open two-point line stroked 4 wide is a 4-pixel band centred on it.
    Ref<TRasterHelper> f = Filler(10, 10);
    TPath line;
    AddPathPoint(line, 1, 5, pkMove);
    AddPathPoint(line, 9, 5, pkLine);
    EXPECT_TRUE(f->StrokePath(line, 4, false));
    // The line runs from x = 1 to 9 with no caps added at its ends, and its width of 4 around y =
    // 5 covers rows 3 to 6.
    EXPECT_EQ(CoveredPixels(f->Target()), 8 * 4);
    EXPECT_EQ(AlphaAt(f->Target(), 5, 3), 255);
    EXPECT_EQ(AlphaAt(f->Target(), 5, 6), 255);
    EXPECT_EQ(AlphaAt(f->Target(), 5, 7), 0);
    // Fills and strokes share the helper, so the mode must be back at smFill or a later fill would
    // be affected.
    EXPECT_EQ(f->StrokeMode, smFill);
  }
  {
    // Huge and non-finite coordinates are clamped: the rectangle covers everything.
    Ref<TRasterHelper> f = Filler(8, 8);
    TPath huge;
    // Spans -1e12 to 2e12, far beyond what a 32-bit integer can hold.
    AddRectToPath(huge, -1e12f, -1e12f, 3e12f, 3e12f);
    EXPECT_TRUE(f->FillPath(huge, false));
    EXPECT_EQ(CoveredPixels(f->Target()), 64);
    TPath nan;
    AddPathPoint(nan, 0, 0, pkMove);
    AddPathPoint(nan, std::nanf(""), 4, pkQuadratic);
    AddPathPoint(nan, 4, 4, pkQuadratic);
    EXPECT_TRUE(f->FillPath(nan, false));
  }
  {
    // A clip rectangle limits the rows and columns drawn.
    Ref<TRasterHelper> f = Filler(10, 10);
    f->ClipLeft = 4;
    f->ClipTop = 3;
    f->ClipRight = 6;
    f->ClipBottom = 5;
    ASSERT_TRUE(f->FillPath(square, false));
    // Right and bottom are exclusive: of the square's 2..8, columns 4 and 5 and rows 3 and 4
    // remain.
    EXPECT_EQ(CoveredPixels(f->Target()), 2 * 2);
  }
}

TEST(PathFillTest, CurvesLeavingTheAreaAreCheapAndExact) {
  // A square whose last side bulges far out to the left.
  auto shape = [](float reach) {
    // Three straight sides, then a cubic from 2,14 back to 2,2. A larger reach pulls both control
    // points further left, so most of the curve lies outside the 16-pixel target.
    TPath p;
    AddPathPoint(p, 2, 2, pkMove);
    AddPathPoint(p, 14, 2, pkLine);
    AddPathPoint(p, 14, 14, pkLine);
    AddPathPoint(p, 2, 14, pkLine);
    AddPathPoint(p, -reach, reach / 2, pkCubic);
    AddPathPoint(p, -reach, -reach / 2, pkCubic);
    AddPathPoint(p, 2, 2, pkCubic);
    return p;
  };
  // Reference: the same curve flattened everywhere, filled as a polygon.
  const TPath curved = shape(3000);
  TPath polygon;
  // Takes over the move and the three straight sides; the cubic is added below as the points
  // Flatten delivers.
  for (int32_t i = 0; i < 4; ++i) AddPathPoint(polygon, curved.Items[size_t(i)].X, curved.Items[size_t(i)].Y, curved.Items[size_t(i)].Kind);
  struct TSink {
    TPath* Path;
    void Add(TFloatPoint q) { AddPathPoint(*Path, q.x, q.y, pkLine); }
  } sink{&polygon};
  TCurveSegment seg;
  seg.Kind = skCubic;
  // The segment starts at the last straight point. The loop then takes items 4 to 6 as the two
  // controls and the end.
  seg.P[0] = {2, 14};
  for (int k = 1; k <= 3; ++k) seg.P[k] = {curved.Items[size_t(3 + k)].X, curved.Items[size_t(3 + k)].Y};
  seg.LineTo = TMethod<void(TFloatPoint)>::Bind<&TSink::Add>(&sink);
  seg.Flatten();
  // The reference must be finely divided, or the edge comparison below would prove little.
  ASSERT_GT(polygon.Count, 1000);
  Ref<TRasterHelper> a = Filler(16, 16), b = Filler(16, 16);
  ASSERT_TRUE(a->FillPath(curved, false));
  ASSERT_TRUE(b->FillPath(polygon, false));
  // The part outside the target may cost only a few edges, yet the pixels must match the full
  // polygon exactly.
  EXPECT_LT(a->Outline->EdgeCount, polygon.Count / 4);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(a->Target()->Row32(y)[x], b->Target()->Row32(y)[x]) << x << "," << y;
  // At the ends of the coordinate range the fill still takes few pieces.
  Ref<TRasterHelper> huge = Filler(16, 16);
  ASSERT_TRUE(huge->FillPath(shape(6e7f), false));
  // The reach is 20000 times that of the first shape, so work that grew with the curve's length
  // would break this limit.
  EXPECT_LT(huge->Outline->EdgeCount, 5000);
}

TEST(PathFillTest, AgreesWithCairoOnRandomPolygons) {
  std::ifstream in(std::string(QV_FIXTURES_DIR) + "/text/polygon-masks.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int32_t polygons = 0;
  while (std::getline(in, line)) {
    // A header line "polygon", width, height and path text is followed by one row of coverage per
    // pixel row, two hex digits a pixel. Other lines between polygons are skipped.
    if (line.rfind("polygon ", 0) != 0) continue;
    std::istringstream head(line.substr(8));
    int32_t w = 0, h = 0;
    head >> w >> h;
    std::string text;
    // The path text contains spaces, so all that follows the two numbers is taken.
    std::getline(head, text);
    SCOPED_TRACE(text);
    TPath path;
    ASSERT_EQ(ParsePathText(UTF8ToUnicode(text), path, false), 0);
    Ref<TRasterHelper> f = Filler(w, h);
    ASSERT_TRUE(f->FillPath(path, false));
    double diff = 0;
    for (int32_t y = 0; y < h; ++y) {
      std::string row;
      ASSERT_TRUE(std::getline(in, row));
      for (int32_t x = 0; x < w; ++x)
        diff += std::abs(std::stoi(row.substr(size_t(x * 2), 2), nullptr, 16) - AlphaAt(f->Target(), x, y));
    }
    // The mean difference per pixel may be up to 1/16 of full coverage: an average of 15 levels
    // passes (0.059), 16 fails (0.063).
    EXPECT_LE(diff / (w * h) / 255.0, 1.0 / 16);
    ++polygons;
  }
  // A fixture that was cut short or not recognised would otherwise pass without comparing
  // anything.
  EXPECT_EQ(polygons, 20);
}

TEST(GradientTest, TableAndColours) {
  Ref<TLinearGradient> g = MakeRef<TLinearGradient>();
  // Positions 0 to 1 map to entries 0 to 1024, both ends included.
  EXPECT_EQ(g->Table.size(), 1025u);
  g->AddStop(0.75f, 0xFF0000FF);
  // Added out of order on purpose, as AddStop has to keep the stops sorted by position.
  g->AddStop(0.25f, 0xFFFF0000);
  g->AddStop(0.75f, 0x800000FF);  // equal positions keep their order
  ASSERT_EQ(g->Stops.size(), 3u);
  EXPECT_EQ(g->Stops[1].Color, 0xFF0000FFu);
  EXPECT_EQ(g->Stops[2].Color, 0x800000FFu);
  g->Build(1.0f);
  // The stops at 0.25 and 0.75 fall on entries 256 and 768; outside them this table is fully
  // transparent.
  for (int i : {0, 255, 769, 1024}) EXPECT_EQ(g->Table[size_t(i)], 0u) << i;
  EXPECT_EQ(g->Table[256], 0xFFFF0000u);
  EXPECT_EQ(g->Table[768], 0x800000FFu);  // the later equal stop wins
  // 512 lies halfway between the stops, a weight of 128 out of 256. The blend runs towards the
  // first of the two equal stops, though the later one takes entry 768 itself.
  EXPECT_EQ(g->Table[512], MixFColorA(0xFFFF0000, 0xFF0000FF, 128));
  // Colours along an axis from (0,0) to (1024,0), clamped beyond its ends.
  g->SetAxis({0, 0}, {1024, 0});
  // The axis is horizontal, so y has no influence on the colour.
  EXPECT_EQ(g->ColorAt(512, 77), g->Table[512]);
  EXPECT_EQ(g->ColorAt(-50, 0), g->Table[0]);
  EXPECT_EQ(g->ColorAt(5000, 0), g->Table[1024]);
  // Opacity scales alpha; no stops is opaque black; stops beyond 0..1 stay in the table.
  Ref<TLinearGradient> one = MakeRef<TLinearGradient>();
  one->AddStop(0.5f, 0xFF00FF00);
  one->Build(0.5f);
  // A single stop at 0.5 still colours the last entry. Alpha 255 * 0.5 = 127.5 becomes 0x80.
  EXPECT_EQ(one->Table[1024], 0x8000FF00u);
  Ref<TLinearGradient> none = MakeRef<TLinearGradient>();
  none->Build(1.0f);
  EXPECT_EQ(none->Table[7], 0xFF000000u);
  Ref<TLinearGradient> wide = MakeRef<TLinearGradient>();
  wide->AddStop(-1.0f, 0xFF000000);
  wide->AddStop(2.0f, 0xFFFFFFFF);
  wide->Build(1.0f);
  // The stops fall on entries -1024 and 2048, 3072 apart. Entry 0 is 1024 past the first, a weight
  // of 85.33 that rounds to 85.
  EXPECT_EQ(wide->Table[0], MixFColorA(0xFF000000, 0xFFFFFFFF, int32_t(std::nearbyint(1024 * 256.0 / 3072))));
}

TEST(GradientTest, FillerUsesTheGradient) {
  Ref<TLinearGradient> g = MakeRef<TLinearGradient>();
  g->AddStop(0, 0xFF000000);
  g->AddStop(1, 0xFFFFFFFF);
  // The table must be built and the axis set before the fill, which takes its colours from both.
  g->Build(1);
  g->SetAxis({0, 0}, {10, 0});
  Ref<TRasterHelper> f = Filler(10, 2);
  f->Gradient = g.Get();
  TPath p;
  AddRectToPath(p, 0, 0, 10, 2);
  ASSERT_TRUE(f->FillPath(p, false));
  EXPECT_EQ(f->Target()->Row32(0)[0], 0xFF000000u);
  EXPECT_EQ(f->Target()->Row32(1)[5], g->ColorAt(5, 1));
  // Column 9 lies at 0.9 of the axis, about 229 out of 255.
  EXPECT_GT(RedOf(f->Target()->Row32(0)[9]), 200);
}

TEST(RectFillTest, VerticalGradientBevelAndClip) {
  Ref<TDirectBitmap> full = MakeRef<TDirectBitmap>(4, 10, pfA8R8G8B8);
  Ref<TDirectBitmap> clipped = MakeRef<TDirectBitmap>(4, 10, pfA8R8G8B8);
  const TRect r{0, 0, 4, 10};
  FillVerticalGradient(full.Get(), r, r, 0xFF000000, 0xFFC8C8C8);
  // The clip limits the rows drawn but not the gradient's span, so row 4 keeps the colour it has
  // in the full picture.
  FillVerticalGradient(clipped.Get(), r, TRect{0, 4, 4, 10}, 0xFF000000, 0xFFC8C8C8);
  EXPECT_EQ(full->Row32(0)[0], 0xFF000000u);
  EXPECT_EQ(full->Row32(5)[0], 0xFF646464u);  // 200 × 5 / 10
  EXPECT_EQ(clipped->Row32(3)[0], 0u);
  for (int32_t y = 4; y < 10; ++y) EXPECT_EQ(clipped->Row32(y)[2], full->Row32(y)[2]) << y;

  Ref<TDirectBitmap> frame = MakeRef<TDirectBitmap>(5, 5, pfA8R8G8B8);
  DrawBevelFrame(frame.Get(), TRect{0, 0, 5, 5}, 0xFFFFFFFF, 0xFF808080, TRect{0, 0, 5, 5});
  EXPECT_EQ(frame->Row32(0)[0], 0xFFFFFFFFu);
  // Light runs along the top and left, dark along the bottom and right. Dark wins at the two
  // corners where they meet.
  EXPECT_EQ(frame->Row32(4)[0], 0xFF808080u);
  EXPECT_EQ(frame->Row32(0)[4], 0xFF808080u);
  EXPECT_EQ(frame->Row32(2)[2], 0u);
  // The clip leaves two pixels of the oversized rectangle: columns 1 and 2 of row 1.
  FillRectClipped(frame.Get(), -10, -10, 100, 100, 0xFF010203, TRect{1, 1, 3, 2});
  EXPECT_EQ(frame->Row32(1)[2], 0xFF010203u);
  EXPECT_EQ(frame->Row32(2)[2], 0u);
}

TEST(PathTextBitmapTest, ArrowIconFillsItsRectangle) {
  // The arrow is 5 by 9 units, so 10 by 18 pixels doubles it and puts the tip at 10,9.
  TImage* image = CreatePathTextBitmap(u"m 0,0 l 5,4.5 l -5,4.5 l 0,-9", 10, 18, 0xFF000000, true);
  ASSERT_NE(image, nullptr);
  TBitmap* b = image->GetBitmap();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Width(), 10);
  auto alpha = [b](int32_t x, int32_t y) {
    uint32_t px = 0;
    b->ReadRow32(&px, 0, x, y, 1);
    return AlphaOf(px);
  };
  EXPECT_EQ(alpha(1, 9), 255);  // inside, near the left edge
  EXPECT_EQ(alpha(9, 1), 0);    // right of the upper edge
  EXPECT_GT(alpha(9, 9), 0);    // the tip reaches the right side
  ReleaseImage(image);
  // Parsing stops at the arc, and a path read only in part gives no image.
  EXPECT_EQ(CreatePathTextBitmap(u"m 0,0 a 1", 10, 10, 0xFF000000, true), nullptr);
  Ref<TDirectBitmap> small = MakeRef<TDirectBitmap>(4, 4, pfA8R8G8B8);
  // The rectangle ends at x = 5 in a bitmap 4 wide; it is refused, not clipped.
  EXPECT_FALSE(FillPathTextInRect(small.Get(), u"M0,0 L1,1 L0,1", TRect{0, 0, 5, 4}, 0xFF000000, false));
  EXPECT_FALSE(FillPathTextInRect(nullptr, u"M0,0 L1,1 L0,1", TRect{0, 0, 4, 4}, 0xFF000000, false));
}

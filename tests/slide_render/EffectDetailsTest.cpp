// Particular behaviours of the transition filters beyond their overall coverage.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "EffTestUtil.h"
#include "core/Random.h"
#include "slide_render/DepthFilters.h"
#include "slide_render/DissolveFilters.h"
#include "slide_render/PatternFilters.h"
#include "slide_render/RollEffect.h"
#include "slide_render/SlidePushFilters.h"
#include "slide_render/SweepFilters.h"

using namespace qv;
using namespace qvtest;

namespace {
constexpr double kPi = 3.14159265358979323846;

// Holds a recording controller for one grid and draws a filter into it at chosen moments.
struct TDrawn {
  Ref<TRecordingController> C = MakeRef<TRecordingController>();
  explicit TDrawn(const TRect& frame, int nx = 1, int ny = 1) { C->SetCells(frame, nx, ny); }
  // Takes the moment as a fraction of the duration, so the filter must be set up first. The
  // recording is cleared before each draw and returned by reference: the next Draw overwrites it,
  // and a caller that compares two moments has to copy it.
  TRecording& Draw(TDrawFilter* f, double p) {
    C->Rec.Clear();
    f->SetPosition(float(p * f->Duration));
    f->Draw(C.Get());
    return C->Rec;
  }
};
}  // namespace

TEST(ClockEffectTest, HalfWayCoversTheRightHalf) {
  const TRect frame{0, 0, 200, 120};
  for (bool ccw : {false, true}) {
    auto f = MakeRef<TClockEffect>(0.5f, 0.5f, ccw);
    f->Setup(frame, 1, 10);
    TDrawn d(frame);
    TCoverageMap m = Rasterize(d.Draw(f.Get(), 0.5), frame, CoverageOf::MaskAlpha);
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 200; ++x) {
        // The hand stands on the vertical line x = 100 at half time. The ten columns from 95 to
        // 104 are left unchecked because the soft edge gives them partial alpha.
        const bool swept = ccw ? x < 95 : x >= 105;
        const bool unswept = ccw ? x >= 105 : x < 95;
        if (swept) {
          ASSERT_GT(m.At(x, y), 0.98f) << x << "," << y << " ccw " << ccw;
        }
        if (unswept) {
          ASSERT_LT(m.At(x, y), 0.02f) << x << "," << y << " ccw " << ccw;
        }
      }
    // At the end two triangles cover the frame.
    EXPECT_EQ(d.Draw(f.Get(), 1).Triangles.size(), 2u);
    // At the start no triangles are emitted at all, not merely transparent ones.
    EXPECT_TRUE(d.Draw(f.Get(), 0).Triangles.empty());
  }
}

TEST(ClockEffectTest, QuarterTurnIsTheUpperRightQuadrant) {
  const TRect frame{0, 0, 200, 120};
  auto f = MakeRef<TClockEffect>(0.5f, 0.5f, false);
  f->Setup(frame, 1, 6);
  TDrawn d(frame);
  TCoverageMap m = Rasterize(d.Draw(f.Get(), 0.25), frame, CoverageOf::MaskAlpha);
  // One sample per quadrant, each at least 40 pixels from the centre lines x = 100 and y = 60 and
  // so clear of the soft edge.
  EXPECT_GT(m.At(150, 20), 0.98f);
  EXPECT_LT(m.At(150, 100), 0.02f);
  EXPECT_LT(m.At(50, 20), 0.02f);
  EXPECT_LT(m.At(50, 100), 0.02f);
}

// From the pivot, the frame lies exactly between start + soft angle and the end angle.
TEST(BroomTest, SweepRangeIsExactlyTheFrame) {
  const TSweepFrame frame{10, 90, 20, 160};  // top, height, left, width
  for (int type = 1; type <= 8; ++type)
    for (float offset : {0.0f, 15.0f, 60.0f}) {
      auto b = MakeRef<TBroom>(type, frame, offset, 8.0f);
      float start, end;
      b->GetRange(start, end);
      // These collect the smallest and largest angle of the frame's corners as seen from the
      // pivot. A corner that is itself the pivot has no direction and is skipped. The 1e-3 slack
      // in the loop below keeps a corner lying on the start angle from being pushed a full turn
      // ahead by rounding.
      double lo = 1e9, hi = -1e9;
      const float xs[2] = {frame.Left, frame.Left + frame.Width}, ys[2] = {frame.Top, frame.Top + frame.Height};
      for (float x : xs)
        for (float y : ys) {
          if (x == b->PivotX && y == b->PivotY) continue;
          // Clockwise from up, taken in the turn that begins at the range's start.
          double a = std::atan2(x - b->PivotX, -(y - b->PivotY));
          while (a < start + b->SoftAngle - 1e-3) a += 2 * kPi;
          lo = std::min(lo, a);
          hi = std::max(hi, a);
        }
      SCOPED_TRACE(testing::Message() << "type " << type << " offset " << offset);
      // The range begins one soft angle before the first corner, so the soft edge is still outside
      // the frame at the start.
      EXPECT_NEAR(start + b->SoftAngle, lo, 1e-4);
      EXPECT_NEAR(end, hi, 1e-4);
      EXPECT_EQ(b->Wrap, type == 3);
    }
}

// Each broom keeps its own wrap flag: making another kind of broom does not change
// how an existing one sweeps.
TEST(BroomTest, WrapFlagBelongsToEachBroom) {
  const TRect frame{0, 0, 160, 90};
  auto down = MakeRef<TBroomEffect>(3, 20.0f);
  down->Setup(frame, 1, 10);
  TDrawn d(frame);
  // Reduced to a number at once, because the next draw reuses the same recording.
  const double before = Rasterize(d.Draw(down.Get(), 0.5), frame, CoverageOf::MaskAlpha).Sum();
  auto up = MakeRef<TBroomEffect>(1, 20.0f);
  up->Setup(frame, 1, 10);
  d.Draw(up.Get(), 0.5);
  EXPECT_DOUBLE_EQ(Rasterize(d.Draw(down.Get(), 0.5), frame, CoverageOf::MaskAlpha).Sum(), before);
}

// In a frame away from the origin the sweeps still start empty and end covering the
// frame exactly.
TEST(SweepEffectsTest, OffsetFrameIsCoveredExactly) {
  const TRect frame{50, 30, 210, 120};
  // The map is larger than the frame, so mask that strays outside it at position 0 also counts
  // toward the sum.
  const TRect around{0, 0, 260, 160};
  std::vector<Ref<TDrawFilter>> filters;
  for (int t = 1; t <= 8; ++t) filters.push_back(Ref<TDrawFilter>::Adopt(Create<TBroomEffect>(t, 20.0f)));
  filters.push_back(Ref<TDrawFilter>::Adopt(Create<TClockEffect>(0.5f, 0.5f, false)));
  for (auto& f : filters) {
    SCOPED_TRACE(f->ClassName());
    f->Setup(frame, 1, 10);
    TDrawn d(frame);
    EXPECT_LT(Rasterize(d.Draw(f.Get(), 0), around, CoverageOf::MaskAlpha).Sum(), 1.0);
    TCoverageMap m = Rasterize(d.Draw(f.Get(), 1), around, CoverageOf::MaskAlpha);
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 260; ++x) {
        const bool inside = x >= frame.left && x < frame.right && y >= frame.top && y < frame.bottom;
        if (inside) {
          ASSERT_GT(m.At(x, y), 0.99f) << x << "," << y;
        }
      }
  }
}

TEST(RollEffectTest, RadiusGivesStripWidth) {
  const TRect frame{0, 0, 640, 360};
  // The rows cover the limits: radii of 1, 0 and -7 are raised to 2 with a strip of 3 pixels. The
  // strip width does not simply grow with the radius, since 95 gives 9 but 100 gives 8.
  struct Case {
    int32_t radius, wantRadius, wantStep;
  } cases[] = {{95, 95, 9}, {100, 100, 8}, {250, 250, 8}, {40, 40, 4}, {1, 2, 3}, {-7, 2, 3}, {0, 2, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    auto f = MakeRef<TRollEffect2>(14, 1);
    f->Radius = c.radius;
    f->Setup(frame, 1, 0);
    TDrawn d(frame);
    const TRecording& rec = d.Draw(f.Get(), 0.5);
    ASSERT_NE(f->Roller, nullptr);
    EXPECT_EQ(f->Roller->Radius, float(c.wantRadius));
    // Roller is read after the draw at half time, so its roll position belongs to the triangles
    // examined below.
    EXPECT_EQ(f->Roller->StepPixels, c.wantStep);
    // Inside the curl the flat strips are cut at that width.
    const double P = f->Roller->RollPos, curlEnd = P + c.wantRadius * kPi;
    // Distinct source positions of the cuts within the curl. The curl takes up half the cylinder's
    // circumference of flat slide, about 298.5 pixels for a radius of 95. Its last strip and the
    // frame's right edge are left out, since a strip there can be cut short.
    std::set<float> xs;
    for (const auto& t : rec.Triangles)
      for (int i = 0; i < 3; ++i)
        if (t.SrcX[i] > P && t.SrcX[i] < curlEnd - c.wantStep && t.SrcX[i] < 640) xs.insert(t.SrcX[i]);
    // A radius of 2 curls only about 6.3 pixels, too few for the four cuts required below at a
    // strip of 3.
    if (c.wantRadius < 10) continue;
    ASSERT_GE(xs.size(), 4u);
    int regular = 0;
    for (auto it = std::next(xs.begin()); it != xs.end(); ++it) {
      // A gap may be narrower than the strip width but not wider; at least half as many gaps as
      // there are cuts must match it.
      EXPECT_LE(*it - *std::prev(it), c.wantStep + 1e-3);
      if (std::fabs(*it - *std::prev(it) - c.wantStep) < 1e-3) ++regular;
    }
    EXPECT_GE(regular, int(xs.size()) / 2);
  }
}

// The curl: a flat point just past the roll line lands on the cylinder within a radius
// of the line, shaded darker toward its silhouette; with a colour the back is that
// colour times the shade.
TEST(RollEffectTest, CurlGeometryAndColouredBack) {
  const TRect frame{0, 0, 400, 200};
  auto f = MakeRef<TRollEffect2>(14, 1);
  f->Radius = 30;
  f->UseColor = true;
  f->Color = MakeFColor(200, 100, 0);
  f->Setup(frame, 1, 0);
  TDrawn d(frame);
  const TRecording& rec = d.Draw(f.Get(), 0.5);
  const float P = f->Roller->RollPos;
  int back = 0;
  for (const auto& t : rec.Triangles) {
    for (int i = 0; i < 3; ++i) {
      // Nothing may reach further right than one radius past the roll line, which is the
      // silhouette of the cylinder; the 0.01 absorbs rounding.
      EXPECT_LE(t.X[i], P + 30.01f);
      // The curl shows only in the x positions and the shade, and the depth stays 0.
      EXPECT_EQ(t.Z[i], 0.0f);
    }
    if (t.Kind == TriKind::Color3D) {
      ++back;
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(AlphaOf(t.Colors[i]), 255);
        EXPECT_EQ(BlueOf(t.Colors[i]), 0);
        // Shading scales all channels alike, so red stays twice green as in the colour 200, 100,
        // 0. The tolerance of 2 covers rounding: a shade near 0.503 turns 200 and 100 into about
        // 100.6 and 50.3.
        EXPECT_NEAR(RedOf(t.Colors[i]), 2 * GreenOf(t.Colors[i]), 2);
      }
    }
  }
  EXPECT_GT(back, 0);
  EXPECT_GT(rec.Count(TriKind::Textured3D), 0u);
  // Front before back, every cell begun textured-premultiplied then colour-only.
  ASSERT_EQ(rec.BeginArgs.size(), 2u);
  EXPECT_EQ(rec.BeginArgs[0], std::make_pair(true, true));
  EXPECT_EQ(rec.BeginArgs[1], std::make_pair(false, false));
}

// A volume factor of 0 with the volume option on must not divide by zero.
TEST(RollEffectTest, VolumeZeroStaysFinite) {
  const TRect frame{0, 0, 160, 90};
  for (int type : {14, 15})
    for (float vol : {0.0f, 0.5f}) {
      auto f = MakeRef<TRollEffect2>(type, 2);
      f->Radius = 20;
      f->UseVolume = true;
      f->Volume = vol;
      f->Setup(frame, 1, 0);
      TDrawn d(frame);
      // Includes both ends, where the roll has not begun or is complete, as well as two moments in
      // between.
      for (double p : {0.0, 0.3, 0.6, 1.0}) {
        const TRecording& rec = d.Draw(f.Get(), p);
        for (const auto& t : rec.Triangles)
          for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(std::isfinite(t.X[i]) && std::isfinite(t.Y[i]) && std::isfinite(t.Z[i]));
          }
      }
      // With the roll complete the slide must fill the frame, for a volume of 0 as well.
      EXPECT_GT(Rasterize(d.Draw(f.Get(), 1), frame, CoverageOf::Positions).Min(), 0.99f);
    }
}

TEST(OverturnTest, WholeSlideEveryMomentEdgeOnHalfWay) {
  const TRect frame{0, 0, 160, 90};
  for (int dir = 1; dir <= 4; ++dir)
    for (bool spin : {false, true})
      for (bool nonLinear : {false, true}) {
        SCOPED_TRACE(testing::Message() << dir << spin << nonLinear);
        auto f = MakeRef<TOverturnEffect>(dir, 0.3f, spin, nonLinear);
        f->Setup(frame, 1, 0);
        TDrawn d(frame, 2, 1);
        for (double p : {0.0, 0.2, 0.5, 0.8, 1.0}) {
          const TRecording& rec = d.Draw(f.Get(), p);
          // Measured on texture coordinates, not on positions, so it holds even at half time when
          // the turned slide has no width on screen.
          EXPECT_GT(Rasterize(rec, frame, CoverageOf::Sources).Min(), 0.99f);
          EXPECT_EQ(rec.Count(TriKind::Color), 4u);  // black behind both cells
          // Directions 1 and 2 narrow the slide along x, the others along y.
          const bool vertical = dir <= 2;
          float lo = 1e9f, hi = -1e9f, shade = 0;
          for (const auto& t : rec.Triangles)
            if (t.Kind == TriKind::Textured3D)
              for (int i = 0; i < 3; ++i) {
                const float c = vertical ? t.X[i] : t.Y[i];
                lo = std::min(lo, c);
                hi = std::max(hi, c);
                // Ends up as the shade of the last 3D vertex read.
                shade = t.Value[i];
              }
          const float extent = vertical ? 160.0f : 90.0f;
          // Comparing doubles exactly works here because p comes straight from the literals in the
          // list.
          if (p == 0.5) {
            EXPECT_LT(hi - lo, 1e-3f);
            EXPECT_NEAR(lo, extent / 2, 1e-3);
            // The slide is darkest edge-on, with a shade of 100, and has the full 255 when it lies
            // flat at either end.
            EXPECT_EQ(shade, 100.0f);
          } else if (p == 0 || p == 1) {
            EXPECT_NEAR(hi - lo, extent, 1e-3);
            EXPECT_EQ(shade, 255.0f);
          } else {
            EXPECT_GT(hi - lo, 1.0f);
            EXPECT_LT(hi - lo, extent);
          }
        }
      }
}

TEST(OverturnTest, NonLinearStartsSlowly) {
  auto lin = MakeRef<TOverturnEffect>(1, 0.3f, false, false);
  auto eased = MakeRef<TOverturnEffect>(1, 0.3f, false, true);
  for (auto* f : {lin.Get(), eased.Get()}) {
    f->Setup(TRect{0, 0, 100, 100}, 1, 0);
    f->SetPosition(0.1f);
  }
  EXPECT_NEAR(lin->TurnAngle(), 0.1 * kPi, 1e-6);
  // At a tenth of the time the eased turn has gone 0.02 of a half turn, which equals 2 × 0.1²,
  // against 0.1 for the linear one.
  EXPECT_NEAR(eased->TurnAngle(), 0.02 * kPi, 1e-6);
}

// The drawer names the slide of each draw; the result does not depend on how many
// draws came before.
TEST(TwoSlidesTest, BothSlidesDrawnAndSelectedExplicitly) {
  const TRect frame{0, 0, 160, 90};
  for (int dir = 1; dir <= 4; ++dir) {
    SCOPED_TRACE(dir);
    auto f = MakeRef<TTwoSlidesEffect>(dir, 0.5f, 0.4f, 20.0f);
    f->Setup(frame, 1, 0);
    TDrawn d(frame);
    for (double p : {0.0, 0.3, 0.7, 1.0}) {
      f->SelectSlide(false);
      // Copied, not bound by reference: the draw of the second slide clears the controller's
      // recording.
      const TRecording first = d.Draw(f.Get(), p);
      f->SelectSlide(true);
      const TRecording second = d.Draw(f.Get(), p);
      // The two flat colour triangles belong to the draw of the first slide alone; the second is
      // laid over that picture and must not bring its own.
      EXPECT_EQ(first.Count(TriKind::Color), 2u);
      EXPECT_EQ(second.Count(TriKind::Color), 0u);
      // Two triangles make one rectangle, so 4 means the slide and its reflection.
      const size_t perSlide = dir <= 2 ? 4u : 2u;  // reflection for sideways moves only
      EXPECT_EQ(first.Count(TriKind::Textured3D), perSlide);
      EXPECT_EQ(second.Count(TriKind::Textured3D), perSlide);
      EXPECT_GT(Rasterize(second, frame, CoverageOf::Sources).Min(), 0.99f);
      // Drawn again without the first draw, the second slide is the same.
      const TRecording again = d.Draw(f.Get(), p);
      ASSERT_EQ(again.Triangles.size(), second.Triangles.size());
      for (size_t i = 0; i < again.Triangles.size(); ++i)
        for (int k = 0; k < 3; ++k) {
          EXPECT_EQ(again.Triangles[i].X[k], second.Triangles[i].X[k]);
          EXPECT_EQ(again.Triangles[i].Z[k], second.Triangles[i].Z[k]);
        }
    }
    // At the start the first slide is in place and the second far away; at the end
    // the other way round.
    f->SelectSlide(false);
    const TRecording s0 = d.Draw(f.Get(), 0);
    // Colour triangles are left out, since the background alone would otherwise fill the frame and
    // the check would pass without the slide.
    EXPECT_GT(Rasterize(s0, frame, CoverageOf::Positions, false).Min(), 0.99f);
  }
}

TEST(MosaicTest, SeedGivesTheSameMosaicFromItsOwnGenerator) {
  // Setup is part of the helper because the cell values are compared without any draw in between.
  auto make = [](int32_t seed) {
    auto f = MakeRef<TRandomFilter>(6, 4, seed);
    f->Appearance = 0.5f;
    f->Setup(TRect{0, 0, 120, 80}, 1, 0);
    return f;
  };
  // A known state for the shared generator, set before the mosaics are made so that any draw they
  // took from it would show up below.
  SetRandomSeed(99);
  auto a = make(12345);
  auto b = make(12345);
  auto other = make(54321);
  EXPECT_EQ(a->Cells, b->Cells);
  EXPECT_NE(a->Cells, other->Cells);
  // The process-wide sequence is untouched.
  EXPECT_EQ(NextRandom(), 99u * 1664525u + 1013904223u);
  // Row by row, the first draws of the sequence seeded with the filter's seed.
  uint32_t s = 12345;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 6; ++col) {
      // Unsigned arithmetic wraps at 2^32, which is part of the generator.
      s = s * 1664525u + 1013904223u;
      // The low 23 bits become the mantissa of a float between 1 and 2, and subtracting 1 leaves a
      // value from 0 up to but not including 1. The first step from 12345 gives 87628868, whose
      // low bits are 3742788, so r is about 0.446 and the first cell is 22.
      const float r = std::bit_cast<float>((s & 0x7FFFFFu) | 0x3F800000u) - 1.0f;
      EXPECT_EQ(a->Cell(col, row), int32_t(std::trunc(r * 50.0f)));
    }
  // Drawn twice at one moment, the mosaic repeats.
  TDrawn d(TRect{0, 0, 120, 80});
  const double s1 = Rasterize(d.Draw(a.Get(), 0.4), TRect{0, 0, 120, 80}, CoverageOf::MaskAlpha).Sum();
  // Exact equality holds only if drawing leaves the cell values as they were.
  EXPECT_EQ(Rasterize(d.Draw(a.Get(), 0.4), TRect{0, 0, 120, 80}, CoverageOf::MaskAlpha).Sum(), s1);
}

TEST(MosaicTest, ColumnsAndRowsFromAProjectAreBounded) {
  // Counts below 1 become 1, and each side is capped separately, so 2000000000 by 2000000000
  // becomes MaxCells by MaxCells.
  struct Case {
    int32_t cols, rows, wantCols, wantRows;
  } cases[] = {{0, 0, 1, 1}, {-5, 3, 1, 3}, {2000000000, 2000000000, TRandomFilter::MaxCells, TRandomFilter::MaxCells}};
  for (const Case& c : cases) {
    auto f = MakeRef<TRandomFilter>(c.cols, c.rows, 1);
    f->Appearance = 0.2f;
    f->Setup(TRect{0, 0, 64, 48}, 1, 0);
    EXPECT_EQ(f->Cols, c.wantCols);
    EXPECT_EQ(f->Rows, c.wantRows);
    TDrawn d(TRect{0, 0, 64, 48});
    // Only the small grids are drawn and rasterised; the capped one is checked by its counts.
    if (c.cols < 100) {
      EXPECT_GT(Rasterize(d.Draw(f.Get(), 1), TRect{0, 0, 64, 48}, CoverageOf::MaskAlpha).Min(), 0.99f);
    }
  }
}

TEST(PatternMaskTest, SoftEdgeWiderThanRadiusStartsBelowFullAtCentre) {
  const TRect frame{0, 0, 200, 200};
  auto f = MakeRef<TCircleFilter>(0.5f, 0.5f, false);
  f->Setup(frame, 1, 80);
  TDrawn d(frame);
  TCoverageMap m = Rasterize(d.Draw(f.Get(), 0.2), frame, CoverageOf::MaskAlpha);
  // The soft edge of 80 pixels still reaches over the centre this early, so its alpha has to lie
  // strictly between empty and full.
  EXPECT_GT(m.At(100, 100), 0.05f);
  EXPECT_LT(m.At(100, 100), 0.99f);
  // 256 segments when the centre lies outside the frame.
  auto out = MakeRef<TCircleFilter>(-0.5f, 0.5f, false);
  out->Setup(frame, 1, 10);
  EXPECT_EQ(out->Segments, 256);
  // A centre inside the frame gets by with half as many segments.
  EXPECT_EQ(f->Segments, 128);
}

TEST(FilterBasicsTest, PositionClampsZeroDurationAndMissingController) {
  auto f = MakeRef<TCircleFilter>(0.5f, 0.5f, false);
  f->Setup(TRect{0, 0, 100, 100}, 0, 10);
  // With no duration the inverse is set to 0 instead of dividing by zero, and the only valid
  // position is 0, where the circle draws nothing.
  EXPECT_EQ(f->InvDuration, 0.0);
  f->SetPosition(5);
  EXPECT_EQ(f->Position, 0.0f);
  TDrawn d(TRect{0, 0, 100, 100});
  f->Draw(d.C.Get());
  EXPECT_TRUE(d.C->Rec.Triangles.empty());
  // A missing controller has to be tolerated: the call must simply return.
  f->Draw(nullptr);

  f->Setup(TRect{0, 0, 100, 100}, 3, 10);
  // Positions are held between 0 and the duration: -1 becomes 0, and 7 becomes 3.
  f->SetPosition(-1);
  EXPECT_EQ(f->Position, 0.0f);
  f->SetPosition(7);
  EXPECT_EQ(f->Position, 3.0f);

  Ref<TDrawFilter> all[] = {Ref<TDrawFilter>::Adopt(Create<TAlphaFilter>()),
                            Ref<TDrawFilter>::Adopt(Create<TSlideFilter>(1)),
                            Ref<TDrawFilter>::Adopt(Create<TClockEffect>(0.5f, 0.5f, false)),
                            Ref<TDrawFilter>::Adopt(Create<TBroomEffect>(2, 5.0f)),
                            Ref<TDrawFilter>::Adopt(Create<TRollEffect2>(14, 1)),
                            Ref<TDrawFilter>::Adopt(Create<TOverturnEffect>(1, 0.2f, false, false)),
                            Ref<TDrawFilter>::Adopt(Create<TTwoSlidesEffect>(1, 0.2f, 0.2f, 10))};
  // These filters are drawn straight after Setup, without a call to SetPosition, so the initial
  // position must be usable too.
  for (auto& g : all) {
    g->Setup(TRect{0, 0, 100, 100}, 1, 5);
    g->Draw(nullptr);
  }
}

TEST(PushTest, ReversePushTwiceRestores) {
  auto f = MakeRef<TPushFilter>(1);
  f->Setup(TRect{0, 0, 100, 50}, 4, 0);
  f->SetPosition(1);
  // Reversing swaps directions 1 and 2 and mirrors the time within the duration: position 1 of 4
  // becomes 3. Doing both twice gives back the starting state.
  ReversePush(f.Get());
  EXPECT_EQ(f->Direction, 2);
  EXPECT_EQ(f->Position, 3.0f);
  ReversePush(f.Get());
  EXPECT_EQ(f->Direction, 1);
  EXPECT_EQ(f->Position, 1.0f);
  // Reversed, the outgoing slide leaves toward the side the incoming one moves to.
  ReversePush(f.Get());
  TDrawn d(TRect{0, 0, 100, 50});
  const TRecording& rec = d.Draw(f.Get(), f->Position / f->Duration);
  ASSERT_EQ(rec.Triangles.size(), 2u);
  // Placement minus source is the shift of the slide. At position 3 of 4 a quarter of the 100
  // pixel width remains, so the first triangle sits 25 pixels to the right of its source.
  EXPECT_FLOAT_EQ(rec.Triangles[0].X[0] - rec.Triangles[0].SrcX[0], 25.0f);
}

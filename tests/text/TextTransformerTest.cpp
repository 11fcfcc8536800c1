/*
 * Checks how an animation rule is turned into time windows for glyphs, and how a glyph animator
 * turns progress within such a window into position, opacity and rotation. Transformer tests build
 * a row of glyphs, finish it, and then compare the windows or set a time and read the draw
 * parameters. Animator tests set the progress first and then compute the parameters for one glyph.
 * Times are fractions of the whole duration, from 0 to 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/ByteString.h"
#include "data/Json.h"
#include "text/TextTransformer.h"

using namespace qv;

namespace {

Ref<TTextTransformer> Make(const char* rule, int32_t glyphs, int32_t wordLength = 1000) {
  Ref<TTextTransformer> t = Ref<TTextTransformer>::Adopt(
      rule ? CreateTextTransformer(TByteString::FromBytes(rule), 1) : Create<TTextTransformer>(nullptr));
  for (int32_t i = 0; i < glyphs; ++i) t->AddGlyph(TFloatPoint{10, 20}, TFloatPoint{10.0f * i, 0}, 0, i / wordLength);
  t->FinishGlyphs();
  return t;
}

// Phase 0 is the in phase, by which glyphs appear, and phase 1 the out phase, by which they leave.
void ExpectWindow(const TTextTransformer& t, int32_t glyph, int32_t phase, double start, double end) {
  const TTimeWindow& w = t.Glyphs[size_t(glyph)].Windows[phase];
  EXPECT_NEAR(w.Start, start, 1e-6) << "glyph " << glyph;
  EXPECT_NEAR(w.End, end, 1e-6) << "glyph " << glyph;
}

TEST(TextTransformer, DefaultRuleAnimatesGlyphAfterGlyph) {
  Ref<TTextTransformer> t = Make(nullptr, 10);
  for (int32_t k = 0; k < 10; ++k) {
    // Ten glyphs divide 0.3 into steps of 0.03, so glyph 1 appears from 0.03 to 0.06 and leaves
    // from 0.73 to 0.76.
    ExpectWindow(*t, k, 0, 0.03 * k, 0.03 * (k + 1));
    // The out phase mirrors the in phase over the last 30 per cent.
    ExpectWindow(*t, k, 1, 0.7 + 0.03 * k, 0.7 + 0.03 * (k + 1));
  }
  t->SetTime(0.3);
  for (const TGlyphDrawParams& p : t->DrawParams) EXPECT_FLOAT_EQ(p.Opacity, 1);
  t->SetTime(0.045);  // half way through glyph 1
  EXPECT_FLOAT_EQ(t->DrawParams[0].Opacity, 1);
  EXPECT_NEAR(t->DrawParams[1].Opacity, 0.5, 1e-6);
  EXPECT_FLOAT_EQ(t->DrawParams[2].Opacity, 0);
  t->SetTime(1);
  for (const TGlyphDrawParams& p : t->DrawParams) EXPECT_FLOAT_EQ(p.Opacity, 0);
}

TEST(TextTransformer, GroupDirections) {
  // Backward: the last glyph first.
  Ref<TTextTransformer> back = Make("{mod:1,in:{ord:1,dur:100,gl:{g1:{dir:1,time:100}}}}", 4);
  ExpectWindow(*back, 3, 0, 0, 0.25);
  ExpectWindow(*back, 0, 0, 0.75, 1);
  // All at once: every glyph over the whole window.
  Ref<TTextTransformer> all = Make("{mod:1,in:{ord:1,dur:50,gl:{g1:{dir:4,time:100}}}}", 4);
  for (int32_t k = 0; k < 4; ++k) ExpectWindow(*all, k, 0, 0, 0.5);
  // Two groups: even and odd glyphs, each spread over the whole window.
  Ref<TTextTransformer> two =
      Make("{mod:1,in:{ord:1,dur:100,gl:{gcnt:2,g1:{dir:0,time:100},g2:{dir:0,time:100}}}}", 6);
  // The integer division gives the place within the group: glyphs 4 and 5 are both third of three,
  // so each has the window 2/3 to 1.
  for (int32_t k = 0; k < 6; ++k) ExpectWindow(*two, k, 0, (k / 2) / 3.0, (k / 2 + 1) / 3.0);
  // Words: each word's glyphs share its window.
  Ref<TTextTransformer> words = Make("{mod:1,in:{ord:2,dur:100,wd:{g1:{dir:0,time:100}}}}", 6, 3);
  for (int32_t k = 0; k < 3; ++k) ExpectWindow(*words, k, 0, 0, 0.5);
  for (int32_t k = 3; k < 6; ++k) ExpectWindow(*words, k, 0, 0.5, 1);
}

TEST(TextTransformer, OutPhaseReusingInNeedsTheInPhase) {
  // Only the out phase is asked for, yet its style refers to the in definitions. Without an active
  // in phase there is nothing to reuse, so the out phase stays off and its windows have no length.
  Ref<TTextTransformer> t = Make("{mod:2,in:{ord:1,dur:30,gl:{g1:{time:100}}},out:{effstl:\".rev\",dur:30}}", 5);
  EXPECT_FALSE(t->Phases[1].On);
  for (const TGlyphTransform& g : t->Glyphs) EXPECT_FALSE(g.Windows[1].HasLength());
  // ".rev" reverses the directions of the in definitions.
  Ref<TTextTransformer> rev = Make("{mod:3,in:{ord:1,dur:50,gl:{g1:{time:100}}},out:{effstl:\".rev\",dur:50}}", 2);
  // Glyph 0 came in first, so reversed it is glyph 1 that leaves first. Two glyphs divide the
  // range 0.5 to 1 into steps of 0.25.
  ExpectWindow(*rev, 1, 1, 0.5, 0.75);
  ExpectWindow(*rev, 0, 1, 0.75, 1);
}

TEST(TextTransformer, TimesOutsideTheRangeActAsTheNearestEnd) {
  Ref<TTextTransformer> t = Make(nullptr, 3);
  t->SetTime(-5);
  // A copy, because the next SetTime overwrites DrawParams.
  const std::vector<TGlyphDrawParams> before = t->DrawParams;
  t->SetTime(0);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(before[i].Opacity, t->DrawParams[i].Opacity);
  t->SetTime(7);
  const float last = t->DrawParams[2].Opacity;
  t->SetTime(1);
  EXPECT_EQ(last, t->DrawParams[2].Opacity);
  EXPECT_TRUE(t->IsActive(0.5));
  // Only SetTime pulls a time into the range; IsActive reports 1.5 as outside.
  EXPECT_FALSE(t->IsActive(1.5));
}

// A rule without any phase leaves the text fully shown rather than invisible.
TEST(TextTransformer, NoPhaseLeavesGlyphsAtTheirFinalState) {
  for (const char* rule : {"{mod:0}", "{mod:3,in:{dur:0},out:{dur:0}}", "not json"}) {
    Ref<TTextTransformer> t = Make(rule, 3);
    // This pass shows only that text which is no rule still yields a transformer.
    if (std::string(rule) == "not json") continue;  // the default rule, covered above
    t->SetTime(0.5);
    for (const TGlyphDrawParams& p : t->DrawParams) EXPECT_FLOAT_EQ(p.Opacity, 1) << rule;
  }
}

TEST(TextTransformer, DurationScaleStretchesBothPhases) {
  Ref<TTextTransformer> t = Ref<TTextTransformer>::Adopt(CreateTextTransformer(
      TByteString::FromBytes("{mod:3,in:{ord:1,dur:20,gl:{g1:{time:100}}},out:{ord:1,dur:10,gl:{g1:{time:100}}}}"), 2));
  // The rule's 20 per cent times the scale 2 gives 0.4, and 10 per cent gives 0.2. Make passes a
  // scale of 1, so this test creates its transformer directly.
  EXPECT_DOUBLE_EQ(t->Phases[0].Duration, 0.4);
  EXPECT_DOUBLE_EQ(t->Phases[1].Duration, 0.2);
}

// ---- Glyph animator

TEST(GlyphAnimator, FadeEasingAndSlide) {
  // Without a style the animator simply fades: the opacity follows the eased progress.
  Ref<TGlyphAnimator> fade = MakeRef<TGlyphAnimator>(nullptr);
  TGlyphDrawParams p;
  fade->SetProgress(0.5);
  fade->Compute(p, TFloatPoint{0, 0}, TFloatPoint{10, 20});
  EXPECT_NEAR(p.Opacity, 0.5, 1e-6);

  fade->SetEasing(2);
  // Progress is set again after each change of easing, so that Eased is worked out with the new
  // mode.
  fade->SetProgress(0.5);
  EXPECT_DOUBLE_EQ(fade->Eased, 0.75);
  const std::pair<uint8_t, double> easings[] = {{1, 0.25}, {3, 0.5}, {0, 0.5}};
  for (auto [mode, eased] : easings) {
    fade->SetEasing(mode);
    fade->SetProgress(0.5);
    EXPECT_DOUBLE_EQ(fade->Eased, eased) << int(mode);
  }

  int32_t index = -1;
  Ref<TJSONItem> style = Ref<TJSONItem>::Adopt(BuildGlyphStyle(u"SlideUp", false, index));
  EXPECT_EQ(index, 4);
  Ref<TGlyphAnimator> slide = MakeRef<TGlyphAnimator>(style.Get());
  slide->SetProgress(0.5);  // eased 0.75
  slide->Compute(p, TFloatPoint{100, 50}, TFloatPoint{10, 20});
  // Down by (1 - 0.75) x 200 % of half the height (10), from the glyph's centre.
  EXPECT_NEAR(p.Y - (50 + 10), 0.25 * 2 * 10, 1e-4);
  // Computed positions are glyph centres: 100 + 10 / 2 = 105, with no sideways movement.
  EXPECT_NEAR(p.X, 105, 1e-4);
  EXPECT_NEAR(p.Opacity, 0.75, 1e-6);
  // Style names are matched by case: "SlideUp" was found above, "slideup" is not.
  EXPECT_EQ(FindGlyphStyle(u"slideup"), -1);
}

TEST(GlyphAnimator, MirroringNegatesPanCentreAndRotation) {
  const char* description = "{par:{pan:{x:50,y:40,z:10},ctr:{x:20,y:30},rot:{x:90}},kf:[0]}";
  Ref<TGlyphAnimator> plain = MakeRef<TGlyphAnimator>(nullptr);
  Ref<TGlyphAnimator> mirrored = MakeRef<TGlyphAnimator>(nullptr);
  ASSERT_TRUE(plain->LoadFromJsonText(TByteString::FromBytes(description)));
  ASSERT_TRUE(mirrored->LoadFromJsonText(TByteString::FromBytes(description)));
  mirrored->Mirror = true;
  TGlyphDrawParams a, b;
  plain->SetProgress(0.5);
  mirrored->SetProgress(0.5);
  const TFloatPoint pos{0, 0}, size{20, 20};
  plain->Compute(a, pos, size);
  mirrored->Compute(b, pos, size);
  // The glyph's centre is at 10,10. Taking 10 off leaves the bare offset, and it is this offset,
  // not the position, that changes sign.
  EXPECT_NEAR(a.X - 10, -(b.X - 10), 1e-4);
  EXPECT_NEAR(a.Y - 10, -(b.Y - 10), 1e-4);
  EXPECT_NEAR(a.CenterX - 10, -(b.CenterX - 10), 1e-4);
  EXPECT_NEAR(a.AxisX[1], -b.AxisX[1], 1e-5);
  // Keeps the comparison above meaningful, as two zeros would also count as negated.
  EXPECT_NE(a.AxisX[1], 0);
  EXPECT_FALSE(plain->LoadFromJsonText(TByteString::FromBytes("{par:")));
}

TEST(GlyphAnimator, KeyIndexesAndJsonRoundTrip) {
  Ref<TGlyphAnimator> a = MakeRef<TGlyphAnimator>(nullptr);
  // A digit after a name is its key index, and a name without one means key 0: op3 belongs to key
  // 3. Four parameters are kept: op, op3, pan1 and sz. The unknown name and the rot that is a
  // number instead of an object are skipped without failing the load.
  ASSERT_TRUE(a->LoadFromJsonText(TByteString::FromBytes(
      "{sm:3,glasp:1.5,kf:[0,0.5],par:{op:{x:10},op3:{x:90},pan1:{x:1,y:2,z:3},sz:{x:50,y:60},bogus:{x:1},rot:5}}")));
  ASSERT_EQ(a->Lists[goOpacity].size(), 2u);
  EXPECT_EQ(a->Lists[goOpacity][0].KeyIndex, 0);
  EXPECT_EQ(a->Lists[goOpacity][1].KeyIndex, 3);
  // There are only two key times, 0 and 0.5, so key 3 has none and counts as the end.
  EXPECT_DOUBLE_EQ(a->KeyTime(3), 1.0);  // beyond the key times
  EXPECT_TRUE(a->Lists[goRotate].empty());
  EXPECT_EQ(a->ParamCount, 4);

  Ref<TJSONItem> saved = Ref<TJSONItem>::Adopt(a->SaveToJson());
  Ref<TGlyphAnimator> b = MakeRef<TGlyphAnimator>(saved.Get());
  EXPECT_EQ(b->Easing, 3);
  EXPECT_FLOAT_EQ(b->Aspect, 1.5f);
  EXPECT_EQ(b->KeyTimes, a->KeyTimes);
  for (int32_t op = 1; op <= 6; ++op) {
    ASSERT_EQ(b->Lists[op].size(), a->Lists[op].size()) << op;
    for (size_t i = 0; i < a->Lists[op].size(); ++i) {
      EXPECT_EQ(b->Lists[op][i].KeyIndex, a->Lists[op][i].KeyIndex) << op;
      for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(b->Lists[op][i].Value[c], a->Lists[op][i].Value[c]) << op;
    }
  }
}

}  // namespace

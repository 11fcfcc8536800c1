/*
 * Each test builds a show as INI text, loads it into a tree, wraps that in a TKroSource and
 * queries it for timings, transitions, end actions or sections. Small text builders supply the
 * slide table and a shared effect library, so a test spells out only the entries it is about.
 * Sources are deterministic unless a test opts out, which lets exact variants and seeds be
 * asserted. Slide indexes in the calls are zero-based, while the INI sections and keys count from
 * one. The per-slide random lists live outside the source, so tests that fetch them clear them at
 * the end.
 */
#include "scene/ShowSource.h"

#include <gtest/gtest.h>

#include "SceneTestUtil.h"
#include "data/IniFile.h"
#include "scene/EffectStore.h"
#include "slide_render/KroEffect.h"

using namespace qv;
using qvtest::LoadTree;

namespace {

// Detach gives up the local reference as the tree is handed to the source, so later access goes
// through s->Tree(). Deterministic is set after construction but before any transition is asked
// for.
Ref<TKroSource> Source(const std::string& text, bool deterministic = true) {
  Ref<TIniFile> tree = LoadTree(text);
  auto s = Ref<TKroSource>::Adopt(Create<TKroSource>(nullptr, tree.Detach(), true));
  s->Deterministic = deterministic ? 1 : 0;
  return s;
}

// The values are cumulative end times, not durations: {4000, 9000, 15000} describes slides of
// 4000, 5000 and 6000 ms. The extra text lands after the [Times] keys, so it has to open with its
// own section header or its keys would join [Times].
std::string Slides(const std::vector<int>& ends, const std::string& extra = "") {
  std::string t = "[Times]\nopt_slidescount=" + std::to_string(ends.size()) + "\n";
  for (size_t i = 0; i < ends.size(); ++i)
    t += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(ends[i]) + "\n";
  return t + extra;
}

// A library of one effect and n slides that all take "default" transitions.
std::string Library(const std::string& effect, int slides) {
  // The effect text must be a nested object closed by its own "end"; the one added here closes
  // TheEffect.
  std::string t = "[Main]\nobject TheEffect:AnEffect\n  time=2000\n" + effect + "end\n";
  std::vector<int> ends;
  std::string sections;
  for (int i = 0; i < slides; ++i) {
    // Each slide lasts 5000 ms, longer than the library's 2000 ms transition.
    ends.push_back(5000 * (i + 1));
    sections += "[Slide" + std::to_string(i + 1) + "]\n";
  }
  return t + Slides(ends, sections);
}

// A null effect yields an empty vector, so a missing transition fails the comparison instead of
// crashing the test.
std::vector<uint8_t> Flags(TKroEffect* e) { return e ? e->Flags : std::vector<uint8_t>{}; }

}  // namespace

TEST(ShowSource, TimingTableAndTimeQueries) {
  auto s = Source(Slides({4000, 9000, 15000}));
  ASSERT_EQ(s->SlideCount(), 3);
  const double rows[3][2] = {{0, 4000}, {4000, 9000}, {9000, 15000}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s->TimingTable()[size_t(i)].Times.Start, rows[i][0]);
    EXPECT_EQ(s->TimingTable()[size_t(i)].Times.End, rows[i][1]);
  }
  EXPECT_EQ(s->ShowDuration(), 15000);
  TSlideTimes t;
  // The return value is the pass through the show, and times keep counting across passes: index 4
  // of 3 slides is pass 1, slide 1, so it starts at 15000 + 4000 = 19000.
  EXPECT_EQ(s->GetSlideTiming(4, t), 1);
  EXPECT_EQ(t.Start, 19000);
  EXPECT_EQ(t.End, 24000);
  // Index -1 is the lead-in that ends at 0. Anything lower, such as -7, shares one interval that
  // ends where the lead-in starts, and both report pass -1.
  EXPECT_EQ(s->GetSlideTiming(-1, t), -1);
  EXPECT_EQ(t.Start, kLeadInStart);
  EXPECT_EQ(t.End, 0);
  EXPECT_EQ(s->GetSlideTiming(-7, t), -1);
  EXPECT_EQ(t.Start, kBeforeLeadInStart);
  EXPECT_EQ(t.End, kLeadInStart);

  // A slide owns its end time but not its start: 4000 still belongs to slide 0, 4000.5 to slide 1,
  // and 0 to the lead-in.
  struct {
    double time;
    int32_t slide;
  } at[] = {{4000, 0}, {4000.5, 1}, {0, -1}, {-5, -1}, {15000, 2}, {15000.5, 3}, {19000.5, 4}, {-1.5e9, -2}};
  for (auto& c : at) EXPECT_EQ(s->SlideIndexAtTime(c.time), c.slide) << c.time;
}

TEST(ShowSource, TransitionDurationsInTheTable) {
  // A 3000 ms transition into a slide of 2000 ms.
  const std::string slides = "[Slide2]\nobject TheEffect:AnEffect\n  ref=dissolve\n  time=3000\nend\n"
                             "[Slide1]\nobject TheEffect:AnEffect\n  ref=dissolve\n  time=500\nend\n";
  auto s = Source(Slides({4000, 6000}, slides));
  // The incoming time is capped at the slide's own length, 6000 - 4000 = 2000, but the previous
  // slide's outgoing time keeps the full 3000.
  EXPECT_EQ(s->TimingTable()[1].Times.InTransition, 2000);
  EXPECT_EQ(s->TimingTable()[0].Times.OutTransition, 3000);
  // Repeating shows wrap to the first slide's transition, closing ones end without one.
  EXPECT_EQ(s->TimingTable()[1].Times.OutTransition, 500);
  auto closing = Source("[Main]\nopt_repeat=close\n" + Slides({4000, 6000}, slides));
  EXPECT_EQ(closing->TimingTable()[1].Times.OutTransition, 0);
  EXPECT_EQ(closing->RepeatMode, 1);
  // The lead-in runs out into the first slide, so it carries that slide's 500 ms transition.
  TSlideTimes lead;
  s->GetSlideTiming(-1, lead);
  EXPECT_EQ(lead.OutTransition, 500);
}

TEST(ShowSource, EmptyAndZeroLengthShowsAnswerAtOnce) {
  auto empty = Source("[Main]\n");
  TSlideTimes t;
  EXPECT_EQ(empty->GetSlideTiming(0, t), 0);
  EXPECT_EQ(empty->GetSlideTiming(5, t), 0);
  EXPECT_EQ(empty->GetSlideTiming(-1, t), -1);
  EXPECT_EQ(t.OutTransition, 0);
  EXPECT_EQ(empty->SlideIndexAtTime(1e9), -1);
  double time = 1;
  float smooth = 1;
  EXPECT_FALSE(empty->GetSlideTransition(3, time, smooth));

  // A damaged count does not size the table beyond reason.
  auto huge = Source("[Main]\nProjectFilePath=/tmp/showsource-huge.kro\n[Times]\nopt_slidescount=2000000000\n");
  // The count is cut to 65536, and the random list is sized from the cut value too.
  EXPECT_EQ(huge->SlideCount(), 1 << 16);
  EXPECT_EQ(GetSlideRandomList(huge->Tree())->Items.size(), size_t(1) << 16);
  ClearSlideRandomLists();

  // The converter writes 0 ms slides when probing a clip fails.
  auto zero = Source(Slides({0, 0}));
  EXPECT_EQ(zero->ShowDuration(), 0);
  // With a total of zero there is no pass length to divide by, so any positive time answers with
  // the last slide. Index 7 still counts passes by slide number: 7 / 2 = 3.
  EXPECT_EQ(zero->SlideIndexAtTime(5), 1);
  EXPECT_EQ(zero->SlideIndexAtTime(1e12), 1);
  EXPECT_EQ(zero->GetSlideTiming(7, t), 3);
  EXPECT_EQ(t.End, 0);
}

TEST(ShowSource, HourhandVariants) {
  const std::string fx = "  object hourhand:hourhand\n    stdidx=4\n    key=action,direction\n    action=11\n"
                         "    direction=110000000\n  end\n";
  auto s = Source(Library(fx, 4));
  ASSERT_EQ(s->RandomTransitionCount(), 1);
  // Two enabled actions times two enabled directions make four variants.
  EXPECT_EQ(s->RandomTransition(0)->VariantCount, 4);
  double time;
  float smooth;
  Ref<TKroEffect> v1 = Ref<TKroEffect>::Adopt(s->GetSlideTransition(1, time, smooth));
  ASSERT_TRUE(v1);
  EXPECT_EQ(time, 2000);
  EXPECT_EQ(v1->EffectKind, 2);
  // Flags follow the order in key: two for action, then nine for direction. Slide 1 gets the first
  // action with the second direction, slide 2 the second action with the first direction.
  EXPECT_EQ(Flags(v1.Get()), (std::vector<uint8_t>{1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  Ref<TKroEffect> v2 = Ref<TKroEffect>::Adopt(s->GetSlideTransition(2, time, smooth));
  EXPECT_EQ(Flags(v2.Get()), (std::vector<uint8_t>{0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Deterministic: the same slide gets the same variant every time.
  Ref<TKroEffect> again = Ref<TKroEffect>::Adopt(s->GetSlideTransition(1, time, smooth));
  EXPECT_EQ(Flags(again.Get()), Flags(v1.Get()));

  // One action: every pick keeps it and both directions (the other row's copy).
  std::string one = fx;
  // The replacement has the same length, and only the second action is switched off, leaving 1 x 2
  // = 2 variants. This source is not deterministic, so the expected flags must hold for whichever
  // variant is picked.
  one.replace(one.find("action=11"), 9, "action=10");
  auto s1 = Source(Library(one, 4), false);
  EXPECT_EQ(s1->RandomTransition(0)->VariantCount, 2);
  for (int i = 0; i < 4; ++i) {
    Ref<TKroEffect> e = Ref<TKroEffect>::Adopt(s1->GetSlideTransition(i, time, smooth));
    EXPECT_EQ(Flags(e.Get()), (std::vector<uint8_t>{1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0})) << i;
  }
}

TEST(ShowSource, UnusableEntriesGiveNoTransition) {
  struct {
    const char* ref;
    const char* extra;
  } cases[] = {
      {"gates", "  direction=00000000\n  time=1000\n"},
      {"dissolve", "  checked=0\n  time=1000\n"},
      {"dissolve", "  time=0\n"},
      {"dissolve", "  time=soon\n"},
      {"quick", "  time=1000\n"},
  };
  for (auto& c : cases) {
    auto s = Source(Slides({5000}, std::string("[Slide1]\nobject TheEffect:AnEffect\n  ref=") + c.ref + "\n" +
                                       c.extra + "end\n"));
    // Starting at -1 shows that a refused transition also resets the time to 0.
    double time = -1;
    float smooth;
    EXPECT_FALSE(s->GetSlideTransition(0, time, smooth)) << c.ref << " " << c.extra;
    EXPECT_EQ(time, 0);
  }
  // A usable one for contrast.
  auto s = Source(Slides({5000}, "[Slide1]\nobject TheEffect:AnEffect\n  ref=gates\n  direction=01000000\n"
                                 "  time=1000\n  smoothline=0.5\nend\n"));
  double time;
  float smooth;
  Ref<TKroEffect> e = Ref<TKroEffect>::Adopt(s->GetSlideTransition(0, time, smooth));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->EffectKind, 4);
  EXPECT_EQ(time, 1000);
  EXPECT_FLOAT_EQ(smooth, 0.5f);
  EXPECT_DOUBLE_EQ(e->Smoothness, 0.5);
}

TEST(ShowSource, MosaicSeedIsTheSlideIndexWhenDeterministic) {
  const std::string fx = "  object mosaic:mosaic\n    stdidx=8\n    key=checked\n    checked=1\n    cols=4\n  end\n";
  auto s = Source(Library(fx, 6));
  double time;
  float smooth;
  Ref<TKroEffect> e = Ref<TKroEffect>::Adopt(s->GetSlideTransition(5, time, smooth));
  ASSERT_TRUE(e);
  ASSERT_EQ(e->IntParams.size(), 4u);
  EXPECT_EQ(e->IntParams[0], 4);
  // The last parameter is the seed, equal to the slide index 5; the first comes from cols. Index
  // 11 below gives 11 - 6 = 5 again.
  EXPECT_EQ(e->IntParams[3], 5);
  // Slides past the end wrap to their slide in the first pass.
  Ref<TKroEffect> wrapped = Ref<TKroEffect>::Adopt(s->GetSlideTransition(11, time, smooth));
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->IntParams[3], 5);
}

TEST(ShowSource, SectionsEndActionsAndRunApps) {
  const std::string text = "[Main]\nProjectFilePath=/tmp/showsource-order-test.kro\nopt_manualshow=1\n" +
                           Slides({3000, 8000, 9000}) +
                           "[Slide1]\nPers_EndAction=loop\n[Slide2]\nPers_EndAction=timer\nPers_RunApp=1\n"
                           "RunAppFN=/bin/true\n[Slide3]\nslideid=third\n[Slide6]\nmarker=6\n";
  auto s = Source(text);
  TSlideRandomList* list = GetSlideRandomList(s->Tree());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Items.size(), 3u);
  // Index 5 names [Slide6], beyond the three counted slides. Looking it up extends the same list
  // to six items, filling the gap with entries that carry their own index.
  TIniList* sixth = FindSlideSection(s->Tree(), 5);
  ASSERT_TRUE(sixth);
  EXPECT_EQ(sixth->ReadString(u"marker", u""), u"6");
  ASSERT_EQ(list->Items.size(), 6u);
  EXPECT_EQ(list->Items[3].Index, 3);
  EXPECT_EQ(list->Items[5].Index, 5);
  EXPECT_EQ(s->TimingTable()[2].Name, u"third");

  double loop = -1;
  EXPECT_TRUE(s->GetEndAction(0, loop));
  // A looping slide reports its length, here 3000 - 0. The timer slide returns false and
  // overwrites the old value with 0.
  EXPECT_EQ(loop, 3000);
  EXPECT_FALSE(s->GetEndAction(1, loop));
  EXPECT_EQ(loop, 0);
  EXPECT_TRUE(s->GetEndAction(2, loop));  // no action: "pause" in a manual show
  std::u16string app;
  EXPECT_TRUE(s->GetRunApp(1, app));
  EXPECT_EQ(app, u"/bin/true");
  EXPECT_FALSE(s->GetRunApp(0, app));

  // Only the ascending key order is checked, since the keys themselves are random.
  ShuffleSlideOrder(list, 6);
  for (size_t i = 1; i < 6; ++i) EXPECT_LE(list->Items[i - 1].Key, list->Items[i].Key);
  ClearSlideRandomLists();
}

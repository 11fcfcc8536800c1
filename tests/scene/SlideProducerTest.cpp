/*
 * Checks how a slide producer maps show times to slide indexes, builds slide items and dialogs and
 * sizes its content, and how the slide cache follows it through time. A test writes a show as ini
 * text; the rig loads it into a source, hands the source to a producer and puts a cache on top.
 * The cache's two callbacks append strings to one event list, so a test can compare both what was
 * loaded and in which order. Slide indexes run on through repeated passes: in a three-slide show,
 * index 7 is the second slide of the third pass.
 */
#include "scene/SlideProducer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "data/IniFile.h"
#include "imaging/Image.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "scene/KroDialog.h"
#include "scene/KroSlide.h"
#include "scene/ObjectProps.h"
#include "slide_render/KroEffect.h"

using namespace qv;
using qvtest::LoadTree;

namespace {

// Slides ending at the given times; slide 1 comes in with a 1000 ms dissolve when asked.
std::string Show(const std::vector<int>& ends, bool firstTransition, const std::string& main = "") {
  // The extra keys land inside [Main], so each needs its own line end. The ends are points in
  // time, not lengths: {4000, 9000} makes a second slide of 5000 ms.
  std::string t = "[Main]\n" + main + "[Times]\nopt_slidescount=" + std::to_string(ends.size()) + "\n";
  for (size_t i = 0; i < ends.size(); ++i)
    t += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(ends[i]) + "\n";
  for (size_t i = 0; i < ends.size(); ++i) {
    // Without firstTransition the first slide still gets an effect object, but with time 0; the
    // later slides keep 1000.
    t += "[Slide" + std::to_string(i + 1) + "]\nobject TheEffect:AnEffect\n  ref=dissolve\n  time=" +
         std::to_string(i == 0 && !firstTransition ? 0 : 1000) + "\nend\n";
  }
  return t;
}

struct TRig {
  explicit TRig(const std::string& text, int32_t wanted = 2) {
    Ref<TIniFile> tree = LoadTree(text);
    auto* source = Create<TKroSource>(nullptr, tree.Detach(), true);
    source->Deterministic = 1;
    Producer = Ref<TSlideProducer>::Adopt(Create<TSlideProducer>(source, true));
    Producer->Clock = MakeRef<TTiming>();
    Producer->SetFrameSize(TPoint{640, 360}, 100, 100, false);
    Cache = Ref<TSlideCache>::Adopt(Create<TSlideCache>(Producer.Get(), false, wanted));
    // Both callbacks hold this rig's address, so a rig must stay where it was built; a copy's
    // cache would go on writing to the first rig's events.
    Cache->OnPrepared = TSlideCache::TPreparedEvent::Bind<&TRig::Prepared>(this);
    Cache->OnChanged = TSlideCache::TChangedEvent::Bind<&TRig::ChangedItems>(this);
  }
  void Prepared(TSlideCache*, TDrawContainer* item) { Events.push_back("prepared " + std::to_string(item->SlideIndex)); }
  void ChangedItems(TSlideCache*, TDrawContainer* const* items, int32_t count) {
    std::string e = "changed";
    for (int32_t i = 0; i < count; ++i) e += " " + std::to_string(items[i]->SlideIndex);
    Events.push_back(e);
  }
  std::pair<int32_t, int32_t> Range(double t) {
    int32_t a, b;
    Producer->FindSlideRange(t, a, b);
    return {a, b};
  }
  // Members are destroyed in reverse order, so the cache, built on the producer's raw pointer,
  // lets go of its reference before the producer does.
  Ref<TSlideProducer> Producer;
  Ref<TSlideCache> Cache;
  std::vector<std::string> Events;
};

using TRange = std::pair<int32_t, int32_t>;

}  // namespace

TEST(SlideProducer, FindSlideRange) {
  TRig r(Show({4000, 9000, 15000}, true));
  EXPECT_EQ(r.Range(0), TRange(-1, 0));  // the lead-in and the first slide coming in
  EXPECT_EQ(r.Range(-5), TRange(-1, -1));
  EXPECT_EQ(r.Range(1500), TRange(0, 0));
  // Slide 0 stays first up to its out-end (4000 + 1000) after rounding.
  EXPECT_EQ(r.Range(4000), TRange(0, 1));
  EXPECT_EQ(r.Range(5000.4), TRange(0, 1));
  EXPECT_EQ(r.Range(5000.6), TRange(1, 1));
  // Far ahead, in the third pass, and back again.
  EXPECT_EQ(r.Range(30000 + 9500), TRange(7, 8));
  // A pass lasts 15000 ms, so this is 10001 ms into the third pass. Slide 7's out-end at 10000 is
  // behind, which leaves index 2 * 3 + 2 = 8.
  EXPECT_EQ(r.Range(30000 + 10001), TRange(8, 8));
  // Earlier times asked after a far one must give the same answers as before, so the result may
  // not depend on the last position looked up.
  EXPECT_EQ(r.Range(1500), TRange(0, 0));
  EXPECT_EQ(r.Range(100), TRange(-1, 0));
}

TEST(SlideProducer, EmptyAndZeroLengthShowsAreBounded) {
  // Times both shows together. With a pass of 0 ms, a search that steps pass by pass gets no
  // nearer to 1e12, so the lookups must end by other means.
  const auto start = std::chrono::steady_clock::now();
  TRig empty("[Main]\n");
  EXPECT_EQ(empty.Range(1e9), TRange(-1, -1));
  EXPECT_TRUE(empty.Cache->Update(1e9));
  EXPECT_EQ(empty.Cache->FirstIndex, -1);
  Ref<TDrawContainer> item = Ref<TDrawContainer>::Adopt(empty.Producer->CreateSlideItem(4));
  EXPECT_FALSE(item->Slide);

  TRig zero(Show({0, 0}, false));
  EXPECT_EQ(zero.Range(5000), TRange(1, 1));
  EXPECT_EQ(zero.Range(1e12), TRange(1, 1));
  EXPECT_TRUE(zero.Cache->Update(5000));
  item = Ref<TDrawContainer>::Adopt(zero.Producer->CreateSlideItem(5));
  // Index 5 of a two-slide show lies in pass 2, but two passes of 0 ms still add up to an offset
  // of 0.
  EXPECT_EQ(item->LoopOffset, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(SlideProducer, CacheWindowEvents) {
  TRig r(Show({4000, 9000, 15000}, false));
  // Wanted 2 with one slide in range: the current and the next.
  EXPECT_TRUE(r.Cache->Update(1000));
  EXPECT_EQ(r.Events, (std::vector<std::string>{"prepared 0", "prepared 1", "changed 0 1"}));
  EXPECT_EQ(r.Cache->FirstIndex, 0);
  EXPECT_EQ(r.Cache->Count, 2);
  EXPECT_FALSE(r.Cache->Update(2000));
  r.Events.clear();
  EXPECT_TRUE(r.Cache->Update(9500));
  // At 9500 slide 2 is coming in over slide 1, so both are in range. Dropping slide 0 is announced
  // first, then slide 2 is prepared, then the new window is announced.
  EXPECT_EQ(r.Events, (std::vector<std::string>{"changed 1", "prepared 2", "changed 1 2"}));
  r.Events.clear();
  // Back to the start: the earlier slides come in front.
  EXPECT_TRUE(r.Cache->Update(100));
  EXPECT_EQ(r.Events, (std::vector<std::string>{"changed 1", "prepared 0", "changed 0 1"}));
  ASSERT_TRUE(r.Cache->Items[0]->Slide);
  EXPECT_EQ(r.Cache->Items[0]->Slide->SlideIndex, 0);
  EXPECT_EQ(r.Cache->Items[1]->Transition->Duration, 1000);
  EXPECT_TRUE(r.Cache->Items[1]->Transition->Effect);

  // One slide per loading step.
  TRig live(Show({4000, 9000}, false));
  EXPECT_TRUE(live.Cache->LoadStep(0));
  EXPECT_EQ(live.Cache->Count, 1);
  EXPECT_TRUE(live.Cache->LoadStep(0));
  EXPECT_EQ(live.Cache->Count, 2);
  EXPECT_EQ(live.Events, (std::vector<std::string>{"prepared 0", "changed 0", "prepared 1", "changed 0 1"}));
}

// Slides whose sections are missing leave items without a slide; the loader's size
// check leaves them alone instead of remaking them, and announcing them, every time.
TEST(SlideProducer, ItemsWithoutASlideAreNotRemadeForTheirSize) {
  TRig r("[Main]\n[Times]\nopt_slidescount=3\nopt_synchpos1=4000\nopt_synchpos2=8000\nopt_synchpos3=12000\n");
  EXPECT_TRUE(r.Cache->LoadStep(1000));
  EXPECT_TRUE(r.Cache->LoadStep(1000));
  ASSERT_EQ(r.Cache->Count, 2);
  EXPECT_FALSE(r.Cache->Items[0]->Slide);
  // Both wanted items exist by now, so further steps must report no work and add no events.
  EXPECT_FALSE(r.Cache->LoadStep(1000));
  EXPECT_FALSE(r.Cache->LoadStep(1000));
  EXPECT_EQ(r.Events, (std::vector<std::string>{"prepared 0", "changed 0", "prepared 1", "changed 0 1"}));
}

// Only a repeating show has slides past its last one: a show that stops or closes at its
// end (a rendered show stops) never prepares the next pass's copy of its first slide,
// which would open its clips a second time for nothing.
TEST(SlideProducer, AShowThatEndsIsNotPreparedPastItsLastSlide) {
  struct TCase {
    const char* Main;
    std::vector<std::string> Events;
    // Expected range at 33000, which is three passes of 9000 plus 6000: index 3 * 2 + 1 = 7 when
    // repeating, still 1 when the show has ended.
    TRange Late;
  };
  const TCase cases[] = {
      {"", {"prepared 1", "prepared 2", "changed 1 2"}, TRange(7, 7)},
      {"opt_repeat=stop\n", {"prepared 1", "changed 1"}, TRange(1, 1)},
      {"opt_repeat=close\n", {"prepared 1", "changed 1"}, TRange(1, 1)},
  };
  for (const TCase& c : cases) {
    TRig r(Show({4000, 9000}, false, c.Main));
    EXPECT_TRUE(r.Cache->Update(6000)) << c.Main;
    EXPECT_EQ(r.Events, c.Events) << c.Main;
    EXPECT_FALSE(r.Cache->Update(8000)) << c.Main;
    EXPECT_EQ(r.Range(3 * 9000 + 6000), c.Late) << c.Main;
    // Step by step too.
    TRig live(Show({4000, 9000}, false, c.Main));
    // Runs until a step finds nothing to load; a LoadStep that kept returning true would hang the
    // test here.
    while (live.Cache->LoadStep(6000)) {
    }
    // Each expected list is one "prepared" per slide held plus a closing "changed", so its size
    // less one is the slide count: 2 when repeating, 1 otherwise.
    EXPECT_EQ(live.Cache->Count, int32_t(c.Events.size()) - 1) << c.Main;
  }
  // A one-slide show that stops holds that slide alone from its start.
  TRig one(Show({20000}, false, "opt_repeat=stop\n"));
  EXPECT_TRUE(one.Cache->Update(0));
  EXPECT_EQ(one.Events, (std::vector<std::string>{"prepared 0", "changed 0"}));
}

TEST(SlideProducer, RepeatedShowItems) {
  TRig r(Show({4000, 9000}, false));
  Ref<TDrawContainer> item = Ref<TDrawContainer>::Adopt(r.Producer->CreateSlideItem(2));
  EXPECT_EQ(item->SlideIndex, 2);
  // Index 2 is the first slide of the second pass, so its times are the first pass's 0 to 4000
  // moved on by 9000.
  EXPECT_EQ(item->Times.Start, 9000);
  EXPECT_EQ(item->Times.End, 13000);
  EXPECT_EQ(item->LoopOffset, 9000);
  ASSERT_TRUE(item->Slide);
  EXPECT_EQ(item->Slide->LoopIndex, 1);
  EXPECT_EQ(item->Slide->SlideIndex, 0);
  Ref<TDrawContainer> lead = Ref<TDrawContainer>::Adopt(r.Producer->CreateSlideItem(-1));
  ASSERT_TRUE(lead->Slide);
  EXPECT_EQ(lead->Slide->SynchStart, kLeadInStart);
  EXPECT_FALSE(lead->Transition);
  item->SetTime(9500);
  // Elapsed time counts from the item's own start, 9500 - 9000, even though this slide's effect
  // has time 0.
  EXPECT_EQ(item->Transition->ElapsedTime, 500);
}

TEST(SlideProducer, ContentSizes) {
  struct {
    const char* main;
    TPoint frame;
    bool fill;
    TPoint content;
    TRect rect;
  } cases[] = {
      {"opt_scr_width=1279\nopt_scr_height=720\n", {1280, 720}, false, {1280, 720}, {0, 0, 1280, 720}},
      {"opt_scr_width=1281\nopt_scr_height=720\n", {1280, 720}, true, {1281, 720}, {0, 0, 1280, 720}},
      {"opt_scr_width=1920\nopt_scr_height=1080\n", {1000, 1000}, false, {1000, 564}, {0, 218, 1000, 782}},
      {"opt_scr_width=640\nopt_scr_height=480\nopt_scr_fullfixedsize=1\n", {1280, 720}, false, {640, 480},
       {320, 120, 960, 600}},
  };
  // Without fill, 1920x1080 in a 1000x1000 frame gives height 564, not the exact 562.5, and the
  // rect is centred: (1000 - 564) / 2 = 218. With fill, the odd width 1281 stays while the rect is
  // the whole frame. The fixed size keeps 640x480, centred at (320, 120).
  for (auto& c : cases) {
    TRig r(Show({1000}, false, c.main));
    r.Producer->SetFrameSize(c.frame, 100, 100, c.fill);
    EXPECT_EQ(r.Producer->ContentSize, c.content) << c.main;
    EXPECT_EQ(r.Producer->ContentRect(), c.rect) << c.main;
  }
  TRig r(Show({1000}, false, "MinorVersion=13\n"));
  r.Producer->SetFrameSize(TPoint{640, 0}, 100, 100, false);
  // The literal is the expected value itself: 4.0 / 3 differs from it by far more than this
  // comparison allows.
  EXPECT_DOUBLE_EQ(r.Producer->AspectRatio, 1.333333333);
  TFloatPoint size;
  // A frame height of 0 makes the call fail, yet the size is still filled in, with 32 by 18.
  EXPECT_FALSE(r.Producer->GetSlideSize(size));
  EXPECT_EQ(size.x, 32);
  EXPECT_EQ(size.y, 18);
}

TEST(SlideProducer, DialogSections) {
  TRig r(Show({1000}, false,
              "opt_customdialogscount=3\ncustom_dialog1=One\ncustom_dialog2=Two\ncustom_dialog3=Third\n") +
         "[dialog_3_]\nDialogPause=1\n[dialog_1_]\n[dialog_2_]\nhelp=1\nDialogPause=0\n");
  // The number in custom_dialog3 picks the section, whatever the section order, and case is
  // ignored. DialogName keeps the spelling that was asked for.
  Ref<TKroDialog> third = Ref<TKroDialog>::Adopt(r.Producer->CreateDialogSlide(u"THIRD"));
  ASSERT_TRUE(third);
  EXPECT_EQ(third->Name.GetText(), u"dialog_3_");
  EXPECT_EQ(third->DialogName, u"THIRD");
  EXPECT_TRUE(third->DialogPause);
  // No custom name says help; the section is found by its help=1 key, although its listed name is
  // Two.
  Ref<TKroDialog> help = Ref<TKroDialog>::Adopt(r.Producer->CreateDialogSlide(u"help"));
  ASSERT_TRUE(help);
  EXPECT_EQ(help->Name.GetText(), u"dialog_2_");
  EXPECT_EQ(help->DialogName, u"help");
  EXPECT_FALSE(help->DialogPause);
  EXPECT_FALSE(r.Producer->CreateDialogSlide(u"missing"));
}

namespace {
// Starts at a number the test doesn't ask for, so a callback that never ran can't pass as a match.
int32_t gResourceAsked = -1;
TImage* ProducerEffectResource(void*, int32_t number) {
  gResourceAsked = number;
  return ImageFromBitmap(CreateSysBitmap(8, 8, pfA8R8G8B8), true, u"resource");
}
}  // namespace

// The host a producer makes asks the producer's owner for effect resources.
TEST(SlideProducer, MadeHostAsksTheOwnersEffectResourceMethod) {
  Ref<TIniFile> tree = LoadTree("[Main]\nopt_scr_width=640\nopt_scr_height=360\n[Times]\nopt_slidescount=1\n");
  auto* source = Create<TKroSource>(nullptr, tree.Detach(), true);
  auto producer = Ref<TSlideProducer>::Adopt(Create<TSlideProducer>(
      source, true, nullptr, TKroSlideHost::TEffectResourceCallback::FromCode(&ProducerEffectResource, nullptr)));
  producer->SetFrameSize(TPoint{640, 360}, 100, 100, false);
  Ref<TImage> picture = Ref<TImage>::Adopt(producer->Host->GetPicture(u"EffectResource:3"));
  EXPECT_EQ(gResourceAsked, 3);
  EXPECT_NE(picture, nullptr);
  // Without the method the key gives nothing.
  auto plain = Ref<TSlideProducer>::Adopt(
      Create<TSlideProducer>(Create<TKroSource>(nullptr, LoadTree("[Main]\n").Detach(), true), true));
  EXPECT_EQ(Ref<TImage>::Adopt(plain->Host->GetPicture(u"EffectResource:3")), nullptr);
}

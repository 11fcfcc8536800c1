/*
 * Checks the slide sets that go from the loader to the engine: which times a set covers, how it
 * holds its references, and how the loader sizes its frames and delivers sets. A set given to
 * OnSlidesReady is queued, reaches the loaded handler only when the main loop runs, and is freed
 * after that. Two of the loader tests pass false as the last constructor argument and drive the
 * loader by hand; the last one leaves it out and relies on the loader's thread.
 */
#include "playback/KroSlideLoader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ByteString.h"
#include "data/IniFile.h"
#include "gui/GuiTestUtil.h"
#include "playback/KroDrawController.h"
#include "scene/SlideProducer.h"

using namespace qv;

namespace {

Ref<TDrawContainer> Slide(int index, double start, double end, double in, double out) {
  auto s = MakeRef<TDrawContainer>();
  s->SlideIndex = index;
  s->Times = TSlideTimes{start, end, in, out};
  return s;
}

TKroSource* TwoSlideShow() {
  auto* tree = Create<TIniFile>();
  tree->LoadFromText(TByteString::FromBytes("[Main]\n[Times]\nopt_slidescount=2\nopt_synchpos1=4000\n"
                                            "opt_synchpos2=8000\n"));
  return Create<TKroSource>(nullptr, tree, true);
}

// Notes only the slide numbers, because the set and its references are freed once the handler has
// returned.
struct Received {
  std::vector<std::vector<int>> Sets;
  void OnLoaded(TKroSlideLoader*, TSlidesCache* set) {
    std::vector<int> ids;
    for (int i = 0; i < set->Count; ++i) ids.push_back(set->Slides[i]->SlideIndex);
    Sets.push_back(ids);
    // The engine moves the references it keeps; this one keeps none.
  }
};

}  // namespace

TEST(SlidesCache, CoversAShownSlideOrATransitionWithBothSlides) {
  // Times are start, end, in and out. Slide a stands alone from 1000 to 5000; b comes in from 5000
  // to 6000, so 5500 needs both slides, and 9500 is past b's end at 9000.
  auto a = Slide(0, 0, 5000, 1000, 1000), b = Slide(1, 5000, 9000, 1000, 0);
  struct Case {
    std::vector<TDrawContainer*> Slides;
    double T;
    bool Covered;
  } cases[] = {
      {{a.Get()}, 500, false},  // still in its in-transition
      {{a.Get()}, 1000, true},
      {{a.Get()}, 5000, true},
      {{a.Get()}, 5500, false},  // in the transition, the next slide missing
      {{a.Get(), b.Get()}, 5500, true},
      {{a.Get(), b.Get()}, 9500, false},
      {{}, 0, false},
  };
  for (const auto& c : cases) {
    auto set = MakeRef<TSlidesCache>();
    set->CopyFrom(c.Slides.data(), int32_t(c.Slides.size()), 3);
    EXPECT_EQ(set->Covers(c.T), c.Covered) << c.Slides.size() << " slides at " << c.T;
  }
}

TEST(SlidesCache, CopyTakesUpToThreeNonEmptySlidesAndFreeingReleasesThem) {
  auto a = Slide(0, 0, 1, 0, 0), b = Slide(1, 1, 2, 0, 0), c = Slide(2, 2, 3, 0, 0), d = Slide(3, 3, 4, 0, 0);
  TDrawContainer* items[] = {a.Get(), nullptr, b.Get(), c.Get(), d.Get()};
  auto* set = Create<TSlidesCache>();
  // Of the five entries the null is skipped and a, b and c fill the limit of three, so d is left
  // out and keeps its single reference.
  set->CopyFrom(items, 5, 3);
  ASSERT_EQ(set->Count, 3);
  EXPECT_EQ(set->Items(1), b.Get());
  EXPECT_EQ(set->Items(3), nullptr);
  EXPECT_EQ(d->RefCount(), 1);
  auto* copy = Create<TSlidesCache>();
  copy->Assign(set, true);
  // One reference is the test's own, and each of the two sets holds one.
  EXPECT_EQ(a->RefCount(), 3);
  TRefObject::Free(set);
  EXPECT_EQ(a->RefCount(), 2);
  copy->Clear();  // no release: the references were moved elsewhere
  EXPECT_EQ(a->RefCount(), 2);
  TRefObject::Free(copy);
  EXPECT_EQ(a->RefCount(), 2);
  // Clear emptied the copy without releasing, so freeing it gave nothing back. One reference to
  // each slide is still owed and is released by hand.
  TRefObject::Release(a.Get());
  TRefObject::Release(b.Get());
  TRefObject::Release(c.Get());
}

TEST(KroSlideLoader, FrameSizeFollowsTheDrawRectangleAtLeastTenPixels) {
  test::TAppScope app;
  auto controller = MakeRef<TKroDrawController>(nullptr);
  auto* loader = Create<TKroSlideLoader>(TwoSlideShow(), true, controller.Get(), TKroSlideLoader::TPreparedEvent{},
                                         TKroSlideLoader::TLoadedEvent{}, 0.0, 3, false);
  EXPECT_EQ(loader->Producer->FrameSize, (TPoint{10, 10})) << "a 0 x 0 rectangle";
  EXPECT_EQ(loader->SlidesKept, 3);
  controller->SetRect(TRect{5, 5, 645, 365});
  loader->UpdateFrameSize();
  EXPECT_EQ(loader->Producer->FrameSize, (TPoint{640, 360}));
  // Each side is raised to 10 separately: 4 x 300 becomes 10 x 300.
  controller->SetRect(TRect{0, 0, 4, 300});
  loader->UpdateFrameSize();
  EXPECT_EQ(loader->Producer->FrameSize, (TPoint{10, 300}));
  TRefObject::Free(loader);
}

TEST(KroSlideLoader, SetsMadeBeforeTheMainThreadRunsArriveInOrderOnceEach) {
  test::TAppScope app;
  Received got;
  auto* loader = Create<TKroSlideLoader>(TwoSlideShow(), true, nullptr, TKroSlideLoader::TPreparedEvent{},
                                         TKroSlideLoader::TLoadedEvent::Bind<&Received::OnLoaded>(&got), 0.0, 3,
                                         false);
  auto a = Slide(0, 0, 4000, 0, 0), b = Slide(1, 4000, 8000, 0, 0), c = Slide(2, 8000, 9000, 0, 0);
  TDrawContainer* first[] = {a.Get()};
  TDrawContainer* second[] = {a.Get(), b.Get()};
  TDrawContainer* third[] = {b.Get(), c.Get()};
  // Three calls with no pumping in between, so all three sets wait in the queue together and their
  // order is put to the test.
  loader->OnSlidesReady(nullptr, first, 1);
  loader->OnSlidesReady(nullptr, second, 2);
  loader->OnSlidesReady(nullptr, third, 2);
  EXPECT_TRUE(got.Sets.empty()) << "delivered on the main thread's loop only";
  app.PumpUntil([&] { return got.Sets.size() >= 3; }, 2000);
  // Keeps the loop running after the third set, so that a set delivered twice would show up in the
  // comparison.
  app.PumpUntil([] { return false; }, 30);
  EXPECT_EQ(got.Sets, (std::vector<std::vector<int>>{{0}, {0, 1}, {1, 2}}));
  EXPECT_EQ(a->RefCount(), 1) << "each delivered set was freed with its references";
  TRefObject::Free(loader);
}

TEST(KroSlideLoader, ThreadPreparesTheSlidesAroundTheShowTime) {
  test::TAppScope app;
  Received got;
  auto* loader = Create<TKroSlideLoader>(TwoSlideShow(), true, nullptr, TKroSlideLoader::TPreparedEvent{},
                                         TKroSlideLoader::TLoadedEvent::Bind<&Received::OnLoaded>(&got), 5000.0, 3);
  ASSERT_TRUE(app.PumpUntil([&] { return !got.Sets.empty(); }, 5000));
  // Slides count from 0 here: slide 1 runs from 4000 to 8000 and so holds the start time of 5000.
  for (const auto& set : got.Sets) EXPECT_EQ(set.front(), 1) << "the slide at 5000 ms comes first";
  // Terminate only asks the thread to stop; the wait makes sure it has finished before the loader
  // it works on is freed.
  loader->Terminate();
  loader->WaitForDone();
  TRefObject::Free(loader);
}

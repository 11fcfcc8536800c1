#include "scene/RootItem.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "MediaTestUtil.h"
#include "SceneTestUtil.h"
#include "core/FileStreams.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "media/VideoSource.h"
#include "render3d/ScreenTestUtil.h"
#include "scene/KroSlide.h"
#include "scene/ObjectProps.h"
#include "scene/SlideProducer.h"
#include "slide_render/Drawer3D.h"
#include "slide_render/EffectFactory.h"
#include "slide_render/KroEffect.h"

using namespace qv;
using qvtest::LoadTree;

namespace {

// A slide that records the times it is set to.
class TRecordingSlide : public TKroSlide {
 public:
  TRecordingSlide() : TKroSlide(nullptr, 0, nullptr) {}
  void Update(double time, bool) override { Times.push_back(time); }
  void UpdateFrames() override { ++FrameUpdates; }
  std::vector<double> Times;
  int FrameUpdates = 0;
};

class TOverlay : public TDrawItem {
 public:
  void DrawTo(T3DDrawer*) override {}
};

struct TItems {
  TItems() {
    Clock = MakeRef<TTiming>();
    const TSlideTimes times[2] = {{0, 4000, 0, 1000}, {4000, 9000, 1000, 0}};
    for (int i = 0; i < 2; ++i) {
      auto item = MakeRef<TDrawContainer>();
      item->Clock = Clock;
      item->Times = times[i];
      item->SlideIndex = i;
      Slides[i] = Create<TRecordingSlide>();
      Slides[i]->SynchEnd = times[i].End;
      Slides[i]->OutTransition = times[i].OutTransition;
      item->Slide = Slides[i];
      Slides[i]->Transition = Create<TKroFilter>();
      item->Transition = Slides[i]->Transition;
      Items.push_back(item);
    }
    Items[1]->Transition->Effect = Create<TKroEffect>(1);
    Items[1]->Transition->Duration = 1000;
  }
  TDrawContainer* const* Raw() {
    Ptrs.clear();
    for (auto& i : Items) Ptrs.push_back(i.Get());
    return Ptrs.data();
  }
  Ref<TTiming> Clock;
  std::vector<Ref<TDrawContainer>> Items;
  std::vector<TDrawContainer*> Ptrs;
  TRecordingSlide* Slides[2] = {nullptr, nullptr};
};

}  // namespace

TEST(RootItem, SelectSlides) {
  TItems it;
  auto root = MakeRef<TRootItem>(true);
  auto overlay = MakeRef<TOverlay>();
  TDrawItem* s0 = it.Slides[0];
  TDrawItem* s1 = it.Slides[1];
  TDrawItem* o = overlay.Get();
  struct {
    double clock;
    bool effect;
    bool result;
    std::vector<TDrawItem*> layers;
  } cases[] = {
      {-10, true, false, {}},
      {3000, true, true, {s0, o}},
      {4000, true, true, {s0, s1, o}},  // exactly at the start
      {5000, true, true, {s0, s1, o}},  // exactly at the previous slide's out-end
      {5001, true, true, {s1, o}},
      {4500, false, true, {s0, o}},  // a transition without an effect keeps the previous slide
  };
  for (auto& c : cases) {
    it.Clock->Time = c.clock;
    Ref<TKroEffect> saved(it.Items[1]->Transition->Effect);
    if (!c.effect) {
      TRefObject::Release(it.Items[1]->Transition->Effect);
      it.Items[1]->Transition->Effect = nullptr;
    }
    EXPECT_EQ(root->SelectItems(it.Raw(), 2, o), c.result) << c.clock;
    EXPECT_EQ(root->Layers, c.layers) << c.clock;
    if (c.result && c.layers.size() == 3) {
      EXPECT_EQ(root->Transition, it.Items[1]->Transition);
      EXPECT_EQ(root->Transition->ElapsedTime, c.clock - 4000);
    } else {
      EXPECT_FALSE(root->Transition);
    }
    if (!c.effect) it.Items[1]->Transition->Effect = saved.Detach();
  }
  // The current slide's time never passes its out-end.
  it.Clock->Time = 20000;
  EXPECT_TRUE(root->SelectItems(it.Raw(), 2, nullptr));
  EXPECT_EQ(root->Time, 9000);
  EXPECT_EQ(it.Slides[1]->Times.back(), 9000);
  EXPECT_FALSE(root->SelectItems(nullptr, 0, nullptr));
  // Through the proxy's interface, with objects of other kinds ignored.
  TRefObject* mixed[3] = {it.Items[0].Get(), overlay.Get(), it.Items[1].Get()};
  it.Clock->Time = 3000;
  EXPECT_TRUE(root->SelectSlides(mixed, 3, nullptr));
  EXPECT_EQ(root->Layers, (std::vector<TDrawItem*>{s0, nullptr}));
  root->UpdateFrames();
  EXPECT_EQ(it.Slides[0]->FrameUpdates, 1);
  EXPECT_EQ(it.Slides[1]->FrameUpdates, 0);
}

TEST(RootItem, MotionBlurPasses) {
  QV_REQUIRE_GL();
  auto proxy = Ref<TDrawProxy>::Adopt(CreateDrawProxy());
  ASSERT_TRUE(proxy->Root);
  auto* root = dynamic_cast<TRootItem*>(proxy->Root.Get());
  ASSERT_TRUE(root);
  TScreenView v;
  v.Viewport = TRect{0, 0, 32, 18};
  v.SourceRect = TFloatRect{0, 0, 32, 18};
  v.ScaleSize = TFloatPoint{32, 18};
  ASSERT_TRUE(proxy->Setup(TRect{0, 0, 32, 18}, v));
  ASSERT_TRUE(proxy->Wrapper->SetOutput(TSize{32, 18}, false, false, false, false, false));
  proxy->Wrapper->Drawer->Offscreen = 1;

  TItems it;
  it.Clock->Time = 1000;
  struct {
    int32_t frames, span;
    std::vector<double> passes;
    double scale;
  } cases[] = {{3, 30, {1000, 1010, 1020}, 4}, {1, 30, {}, 1}, {5, 50, {1000, 1010, 1020, 1030, 1040}, 8}};
  for (auto& c : cases) {
    root->SetMotionBlur(c.frames, c.span);
    EXPECT_EQ(root->BlurScale, c.scale);
    it.Slides[0]->Times.clear();
    auto bmp = Ref<TSysBitmap>::Adopt(CreateSysBitmap(32, 18, pfA8R8G8B8));
    proxy->Wrapper->OutputBitmap = bmp.Get();
    TRefObject* items[2] = {it.Items[0].Get(), it.Items[1].Get()};
    EXPECT_TRUE(proxy->DrawFrame(items, 2, nullptr));
    proxy->Wrapper->OutputBitmap = nullptr;
    // The selection sets the slide once; each sub-frame then sets it again.
    std::vector<double> passes(it.Slides[0]->Times.begin() + 1, it.Slides[0]->Times.end());
    EXPECT_EQ(passes, c.passes) << c.frames;
  }
}

TEST(RootItem, FrameSmoother) {
  auto f = MakeRef<TFrameInterpolator>();
  // Irregular input: unchanged for 16 warm-up calls and the 32 that fill the ring.
  std::vector<double> in;
  for (int i = 0; i < 60; ++i) in.push_back(i * 40.0 + (i % 3 == 0 ? 7 : 0));
  for (int i = 0; i < 48; ++i) EXPECT_EQ(f->Next(in[size_t(i)]), in[size_t(i)]) << i;
  const double smoothed = f->Next(in[48]);
  EXPECT_NE(smoothed, in[48]);
  EXPECT_NEAR(smoothed, in[48], 10);
  // Held: the input passes through; released after the next value.
  f->SetHold(true);
  EXPECT_EQ(f->Next(5000), 5000);
  EXPECT_EQ(f->Next(6000), 6000);
  f->SetHold(false);
  EXPECT_EQ(f->Next(6040), 6040);
  EXPECT_FALSE(f->Hold);
  EXPECT_NE(f->Next(6081), 6081);
}

namespace {

// Frames of a show through the whole path: show source, slide producer and cache, the
// root item the scene installs into the drawer's proxy, and the read-back (RGB).
struct TShowFrames {
  int W, H;
  Ref<TSlideProducer> Producer;
  Ref<TSlideCache> Cache;
  Ref<TDrawProxy> Proxy;
  TShowFrames(const std::string& ini, int w, int h, TPoint slideSize) : W(w), H(h) {
    auto* source = Create<TKroSource>(nullptr, LoadTree(ini).Detach(), true);
    source->Deterministic = 1;
    Producer = Ref<TSlideProducer>::Adopt(Create<TSlideProducer>(source, true));
    Producer->Clock = MakeRef<TTiming>();
    Producer->SetFrameSize(slideSize, 100, 100, false);
    Cache = Ref<TSlideCache>::Adopt(Create<TSlideCache>(Producer.Get(), false, 2));
    Proxy = Ref<TDrawProxy>::Adopt(DrawProxyFactory ? DrawProxyFactory() : nullptr);
    if (!Proxy) return;
    TScreenView v;
    v.Viewport = TRect{0, 0, W, H};
    v.SourceRect = TFloatRect{0, 0, float(W), float(H)};
    v.ScaleSize = TFloatPoint{float(W), float(H)};
    // A proxy that cannot make its frames is none: the tests assert on it.
    if (!Proxy->Setup(TRect{0, 0, W, H}, v) ||
        !Proxy->Wrapper->SetOutput(TSize{W, H}, false, false, false, false, false)) {
      Proxy = nullptr;
      return;
    }
    Proxy->Wrapper->Drawer->Offscreen = 1;
  }
  Ref<TSysBitmap> Frame(double t) {
    Producer->Clock->Time = t;
    Cache->SeekTo(t);
    auto out = Ref<TSysBitmap>::Adopt(CreateSysBitmap(W, H, pfA8R8G8B8));
    Proxy->Wrapper->OutputBitmap = out.Get();
    Proxy->Wrapper->Pass = 0;
    TRefObject* items[3] = {Cache->Items[0], Cache->Items[1], Cache->Items[2]};
    EXPECT_TRUE(Proxy->DrawFrame(items, Cache->Count, nullptr)) << t;
    Proxy->Wrapper->OutputBitmap = nullptr;
    return out;
  }
};

uint32_t Colour(TSysBitmap* b, int x, int y) { return reinterpret_cast<const uint32_t*>(b->ScanLine(y))[x] & 0xFFFFFF; }

}  // namespace

// The whole path of a rendered frame, from the show's tree to the read-back.
TEST(RootItem, OneRealFrameOfARedSlide) {
  QV_REQUIRE_GL();
  constexpr int W = 64, H = 32;
  TShowFrames show(
      "[Main]\nopt_scr_width=64\nopt_scr_height=32\n[Times]\nopt_slidescount=2\nopt_synchpos1=2000\n"
      "opt_synchpos2=4000\n[Slide1]\nbstyle=1\nbcolor=255\n[Slide2]\nbstyle=1\nbcolor=16711680\n",
      W, H, TPoint{W, H});
  ASSERT_TRUE(show.Proxy);
  ASSERT_TRUE(dynamic_cast<TRootItem*>(show.Proxy->Root.Get()));
  Ref<TSysBitmap> red = show.Frame(500);
  EXPECT_EQ(Colour(red.Get(), W / 2, H / 2), 0xFF0000u);
  EXPECT_EQ(Colour(red.Get(), 0, H - 1), 0xFF0000u);
  // The second slide (blue) once the show has moved on.
  Ref<TSysBitmap> blue = show.Frame(3000);
  EXPECT_EQ(Colour(blue.Get(), W / 2, H / 2), 0x0000FFu);
}

// A slide whose size differs from the view's fills the view's source rectangle: the whole
// view, or the narrower rectangle of a letterboxed picture.
TEST(RootItem, SlideFillsTheSourceRectangleWhateverItsSize) {
  QV_REQUIRE_GL();
  constexpr int W = 64, H = 32;
  TShowFrames show(
      "[Main]\nopt_scr_width=64\nopt_scr_height=32\n[Times]\nopt_slidescount=1\nopt_synchpos1=2000\n"
      "[Slide1]\nbstyle=1\nbcolor=255\n",
      W, H, TPoint{W / 2, H / 2});  // slides half the view's size
  ASSERT_TRUE(show.Proxy);
  auto red = [](TSysBitmap* b, int x, int y) { return Colour(b, x, y) == 0xFF0000u; };
  Ref<TSysBitmap> whole = show.Frame(500);
  for (auto [x, y] : {std::pair{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}, {W / 2, H / 2}})
    EXPECT_TRUE(red(whole.Get(), x, y)) << x << "," << y;
  // Letterboxed: the picture's rectangle only.
  TScreenView v = show.Proxy->View;
  v.SourceRect = TFloatRect{16, 8, 48, 24};
  v.ScaleSize = TFloatPoint{32, 16};
  show.Proxy->View = v;
  show.Proxy->Wrapper->View = v;
  Ref<TSysBitmap> boxed = show.Frame(500);
  for (auto [x, y] : {std::pair{16, 8}, {47, 8}, {16, 23}, {47, 23}, {32, 16}})
    EXPECT_TRUE(red(boxed.Get(), x, y)) << x << "," << y;
  for (auto [x, y] : {std::pair{13, 16}, {50, 16}, {32, 5}, {32, 26}})
    EXPECT_FALSE(red(boxed.Get(), x, y)) << x << "," << y;
}

namespace {

// A custom transition's prepared resource that only counts its frame updates.
class TCountingFilter : public TDrawFilter {
 public:
  void Draw(TEffController*) override {}
  void UpdateFrames() override { ++Updates; }
  int Updates = 0;
};

}  // namespace

// Between frames the running transition's resource moves on with the slides; with no
// transition running, or a resource that is no draw filter, nothing else is called.
TEST(RootItem, FrameUpdateReachesTheTransitionsResource) {
  TItems it;
  auto root = MakeRef<TRootItem>(true);
  auto filter = MakeRef<TCountingFilter>();
  it.Items[1]->Transition->EffectResource = Ref<TCountingFilter>(filter).Detach();
  struct {
    double clock;
    int updates;  // after this frame
  } frames[] = {{3000, 0}, {4200, 1}, {4600, 2}, {6000, 2}};
  for (auto& f : frames) {
    it.Clock->Time = f.clock;
    ASSERT_TRUE(root->SelectItems(it.Raw(), 2, nullptr));
    root->UpdateFrames();
    EXPECT_EQ(filter->Updates, f.updates) << f.clock;
  }
  EXPECT_EQ(it.Slides[1]->FrameUpdates, 3);
  TRefObject::Release(it.Items[1]->Transition->EffectResource);
  it.Items[1]->Transition->EffectResource = Create<TRefObject>();
  it.Clock->Time = 4500;
  ASSERT_TRUE(root->SelectItems(it.Raw(), 2, nullptr));
  root->UpdateFrames();
  EXPECT_EQ(filter->Updates, 2);
}

namespace {

// A custom three-dimensional transition that shows a clip: the decoder holds one frame
// and takes the next at every frame update, as a video resource does.
class TClipTransition : public TSlideEffFilter {
 public:
  class TPicture : public TDrawItem {
   public:
    explicit TPicture(TClipTransition* owner) : Owner(owner) {}
    void DrawTo(T3DDrawer* drawer) override {
      TVideoSource* s = Owner->Source.Get();
      auto rgb = Ref<TSysBitmap>::Adopt(CreateSysBitmap(s->Params.Width, s->Params.Height, pfR8G8B8));
      if (!s->CopyToBitmap(rgb.Get())) return;
      auto* argb = CreateSysBitmap(s->Params.Width, s->Params.Height, pfA8R8G8B8);
      for (int y = 0; y < argb->Height(); ++y) {
        const uint8_t* in = rgb->ScanLine(y);
        uint32_t* out = argb->Row32(y);
        for (int x = 0; x < argb->Width(); ++x)
          out[x] = 0xFF000000u | uint32_t(in[3 * x + 2]) << 16 | uint32_t(in[3 * x + 1]) << 8 | in[3 * x];
      }
      // A new name per frame: the texture cache must not give back the last one.
      auto image = Ref<TImage>::Adopt(ImageFromBitmap(argb, true, u"clip frame " + IntToText(Owner->Frame)));
      drawer->DrawImage(image.Get(), TPlacement{}, TImageDrawParams{});
    }
    TClipTransition* Owner;
  };

  explicit TClipTransition(const std::string& clip) {
    TStream* stream = TFileStream::CreateAndOpen(UTF8ToUnicode(clip), 0x80000000u, 1, 3);
    Source = Ref<TVideoSource>::Adopt(OpenVideoSource(stream, true, UTF8ToUnicode(clip)));
    TFrameInfo info;
    if (Source) Source->NextFrame(info);
    Picture = MakeRef<TPicture>(this);
    Item = Picture.Get();
  }
  void UpdateFrames() override {
    TFrameInfo info;
    if (Source->NextFrame(info)) ++Frame;
  }
  void Attach(TCustomD3DEffecter*) override {}
  void Finish() override {}
  void Reserved() override {}
  void SetProgress(float) override {}
  void SetSlides(TDrawItem*, TDrawItem*) override {}

  Ref<TVideoSource> Source;
  Ref<TPicture> Picture;
  int Frame = 0;
};

TClipTransition* gClipTransition = nullptr;
TDrawFilter* ShareClipTransition(TRefObject*, TRefObject*) {
  TRefObject::AddRef(gClipTransition);
  return gClipTransition;
}

}  // namespace

// A custom transition with a video resource, drawn through the drawer's proxy at the
// clip's own rate: every output frame shows the clip's frame of that time, as ffmpeg
// decodes it.
TEST(RootItem, CustomTransitionsVideoFollowsTheOutputFrames) {
  QV_REQUIRE_GL();
  const std::string clip = qvtest::Fixture("h264.mp4");  // 320 x 240, 25 fps
  constexpr int W = 320, H = 240, kFrame = W * H * 3;
  std::string reference;
  ASSERT_EQ(qvtest::RunFFmpeg({"-i", clip, "-frames:v", "25", "-f", "rawvideo", "-pix_fmt", "bgr24", "-"}, &reference), 0);
  ASSERT_EQ(reference.size(), size_t(25 * kFrame));
  auto proxy = Ref<TDrawProxy>::Adopt(CreateDrawProxy());
  TScreenView v;
  v.Viewport = TRect{0, 0, W, H};
  v.SourceRect = TFloatRect{0, 0, float(W), float(H)};
  v.ScaleSize = TFloatPoint{float(W), float(H)};
  ASSERT_TRUE(proxy->Setup(TRect{0, 0, W, H}, v));
  ASSERT_TRUE(proxy->Wrapper->SetOutput(TSize{W, H}, false, false, false, false, false));
  proxy->Wrapper->Drawer->Offscreen = 1;
  auto* root = dynamic_cast<TRootItem*>(proxy->Root.Get());
  ASSERT_TRUE(root);

  TItems it;
  for (TRecordingSlide* slide : it.Slides) slide->Size = TFloatPoint{float(W), float(H)};
  TKroFilter* transition = it.Items[1]->Transition;
  TRefObject::Release(transition->Effect);
  transition->Effect = Create<TKroEffect>(12);
  auto resource = MakeRef<TClipTransition>(clip);
  ASSERT_TRUE(resource->Source);
  transition->EffectResource = Ref<TClipTransition>(resource).Detach();
  gClipTransition = resource.Get();
  const TCustomTransitionCreator saved = CustomTransitionCreator;
  CustomTransitionCreator = &ShareClipTransition;

  for (int k = 0; k < 25; ++k) {
    it.Clock->Time = 4000 + k * 40;
    auto out = Ref<TSysBitmap>::Adopt(CreateSysBitmap(W, H, pfA8R8G8B8));
    proxy->Wrapper->OutputBitmap = out.Get();
    TRefObject* items[2] = {it.Items[0].Get(), it.Items[1].Get()};
    EXPECT_TRUE(proxy->DrawFrame(items, 2, nullptr)) << k;
    proxy->Wrapper->OutputBitmap = nullptr;
    root->UpdateFrames();
    if (k % 6 != 0) continue;
    std::string shown;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) shown.append(reinterpret_cast<const char*>(out->Row32(y) + x), 3);
    // The frame of this time, not one before or after it.
    int best = -1;
    double bestPsnr = 0;
    for (int n = 0; n < 25; ++n) {
      const double p = qvtest::Psnr(shown, reference.substr(size_t(n) * kFrame, kFrame));
      if (p > bestPsnr) best = n, bestPsnr = p;
    }
    EXPECT_EQ(best, k);
    EXPECT_GT(bestPsnr, 30.0) << k;
  }
  CustomTransitionCreator = saved;
  gClipTransition = nullptr;
}

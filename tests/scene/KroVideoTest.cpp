#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "MediaTestUtil.h"
#include "core/FileTestDir.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "imaging/Image.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "media/ReverseSource.h"
#include "media/SpeedVideoSource.h"
#include "media/VideoExtractor.h"
#include "render3d/ColorGradeGenerator.h"
#include "render3d/RecordingRenderer.h"
#include "imaging/ColorProfile.h"
#include "imaging/LcmsColorTransform.h"
#include "render3d/ScreenTestUtil.h"
#include "scene/FileAccessor.h"
#include "scene/ImageTasks.h"
#include "scene/KroSlide.h"
#include "scene/KroVideo.h"
#include "scene/SceneTestUtil.h"
#include "scene/ShowSource.h"
#include "scene/SlideHost.h"
#include "scene/SlideProducer.h"
#include "slide_render/Drawer3D.h"
#include "slide_render/ShadowGenerator.h"
#include "tests/platform/WaitUntil.h"

using namespace qv;
using namespace qv::test;
using qvtest::LoadTree;

namespace {

// 320 x 240 at 25 fps, 50 frames.
const int kW = 320, kH = 240, kFrames = 50;
const size_t kFrameBytes = size_t(kW) * kH * 3 / 2;

const std::string& Clip() {
  static std::string path = qvtest::Fixture("h264.mp4");
  return path;
}

// Every frame of the clip as ffmpeg decodes it, yuv420p back to back.
const std::string& ReferenceFrames() {
  static std::string all;
  if (all.empty()) qvtest::RunFFmpeg({"-i", Clip(), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"}, &all);
  return all;
}

std::string Reference(int k) { return ReferenceFrames().substr(size_t(k) * kFrameBytes, kFrameBytes); }

TIniList* LookupInTree(void* data, const std::u16string& name) {
  return static_cast<TIniFile*>(data)->FindSection(name);
}

// The recording engine must be the one the screen is made on: any engine made before
// goes first.
struct TFreshEngine {
  TFreshEngine() { FreeEngine3D(); }
  ~TFreshEngine() { FreeEngine3D(); }
};

// Slides of a project over a drawer of the recording engine: what DrawYUVFrame was
// handed lands in the recorded plane textures.
struct TShow {
  TFreshEngine Fresh;
  TRecordingEngineScope Scope;
  std::unique_ptr<TScreenRig> Rig;
  Ref<T3DDrawer> Drawer;
  Ref<TIniFile> Tree;
  Ref<TKroSlideHost> Host;

  explicit TShow(const std::string& project, TFileAccessor* accessor = nullptr) {
    Rig = std::make_unique<TScreenRig>(kW, kH);
    Drawer = MakeRef<T3DDrawer>(Rig->Screen.Get());
    Drawer->Offscreen = 1;
    Drawer->CreateShaders();
    Tree = LoadTree(project);
    Host = MakeRef<TKroSlideHost>(accessor, false, u"", TKroSlideHost::TFrameSizeCallback(),
                                  TKroSlideHost::TSectionLookup::FromCode(&LookupInTree, Tree.Get()),
                                  TKroSlideHost::TEffectResourceCallback());
  }
  ~TShow() {
    Host = nullptr;
    Drawer = nullptr;
    Rig.reset();
  }
  // Slide n (1-based) of the project.
  Ref<TKroSlide> Load(int n, int32_t loop = 0) {
    auto slide = MakeRef<TKroSlide>(Host.Get(), loop, nullptr);
    slide->SetSize(kW, kH);
    slide->LoadSlide(Tree->FindSection(u"Main"), Tree->FindSection(u"Slide" + IntToText(n)),
                     Tree->FindSection(u"Times"), n - 1, 0, 0, false);
    return slide;
  }
  static TKroVideo* Video(TKroSlide* slide) {
    return slide->GetChildCount() > 0 ? dynamic_cast<TKroVideo*>(slide->GetChild(0)) : nullptr;
  }
  // Draws the video at show time t and answers the picture the drawer was handed.
  std::string DrawAt(TKroSlide* slide, double t) {
    TKroVideo* video = Video(slide);
    if (!video) return {};
    slide->Update(t, true);
    Drawer->BeginScene();
    {
      std::lock_guard<std::mutex> lock(Scope.Log.Mutex);
      Scope.Log.Calls.clear();
    }
    video->DrawContent(Drawer.Get());
    Drawer->EndScene();
    std::string picture;
    {
      // The decoder thread keeps recording its plane uploads meanwhile.
      std::lock_guard<std::mutex> lock(Scope.Log.Mutex);
      picture = HandedPicture();
    }
    video->UpdateFrames();
    return picture;
  }
  // Y, U and V of the last video draw, without the planes' padding.
  std::string HandedPicture() {
    const TRecordedCall* draw = Scope.Log.Last("DrawVertexList");
    if (!draw || draw->Objects.size() < 5) return {};
    std::string out;
    for (int p = 0; p < 3; ++p) {
      auto* texture = static_cast<const TRecordingTexture*>(draw->Objects[size_t(2 + p)]);
      const TRecordingSurface* s = texture->Surfaces[0];
      const int w = p == 0 ? kW : kW / 2, h = p == 0 ? kH : kH / 2;
      if (s->PixelsSize.cx < w || s->PixelsSize.cy < h) return {};
      for (int y = 0; y < h; ++y)
        out.append(reinterpret_cast<const char*>(s->Pixels.data()) + size_t(y) * s->PixelsSize.cx, size_t(w));
    }
    return out;
  }
};

std::string Project(const std::string& videoKeys, int slides = 1, const std::string& tracks = "") {
  std::string text = "[Main]\n[Times]\nopt_slidescount=" + std::to_string(slides) + "\n";
  for (int i = 1; i <= slides; ++i) text += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * 2000) + "\n";
  for (int i = 1; i <= slides; ++i)
    text += "[Slide" + std::to_string(i) + "]\nobject Container:Root\nobject clip:Video\n" + videoKeys + "end\nend\n";
  if (!tracks.empty()) text += "[Tracks]\n" + tracks;
  return text;
}

std::string ClipKeys(const std::string& extra = "") {
  return "ImageIndex=1\nFileName=" + Clip() + "\nDuration=2000\n" + extra;
}

// Frame k of the picture handed to the drawer at t = k * 40 ms, as the options map it.
TEST(KroVideo, DrawsTheFramesFFmpegDecodes) {
  ASSERT_EQ(ReferenceFrames().size(), kFrameBytes * kFrames);
  struct TCase {
    const char* Keys;
    int (*Expected)(int k);
  } cases[] = {
      {"", [](int k) { return k; }},
      {"FPSMultiplier=2\n", [](int k) { return std::min(2 * k, kFrames - 1); }},
      {"Reverse=1\n", [](int k) { return std::min(kFrames - k, kFrames - 1); }},
      {"StartVideoTime=400\n", [](int k) { return std::min(k + 10, kFrames - 1); }},
  };
  for (const TCase& c : cases) {
    TShow show(Project(ClipKeys(c.Keys)));
    Ref<TKroSlide> slide = show.Load(1);
    TKroVideo* video = TShow::Video(slide.Get());
    ASSERT_NE(video, nullptr) << c.Keys;
    ASSERT_NE(video->Source(), nullptr) << c.Keys;
    EXPECT_EQ(video->GetNaturalSize(), (TPoint{kW, kH}));
    for (int k : {0, 1, 2, 7, 12, 13, 24, 31, 49}) {
      const int expected = c.Expected(k);
      std::string picture = show.DrawAt(slide.Get(), k * 40.0);
      ASSERT_EQ(picture.size(), kFrameBytes) << c.Keys << " k=" << k;
      EXPECT_TRUE(picture == Reference(expected)) << c.Keys << " k=" << k << " expected frame " << expected;
    }
  }
}

TEST(KroVideo, ReversedClipsDecodeThroughTheReverseSource) {
  TShow show(Project(ClipKeys("Reverse=1\n")));
  Ref<TKroSlide> slide = show.Load(1);
  TKroVideo* video = TShow::Video(slide.Get());
  ASSERT_NE(video, nullptr);
  EXPECT_TRUE(video->Source() && video->Source()->Is<TReverseSource>());
  EXPECT_TRUE(video->Wrapper->Reversed());
}

// Object time to clip time, as the object's keys and its slide's clip entry give it.
TEST(KroVideo, MapsObjectTimeToClipTime) {
  struct TCase {
    const char* Keys;
    double T, Expected;
  } cases[] = {
      {"StartKROTime=1000\nDuration=5000\nStartVideoTime=2000\n", 500, 2000},
      {"StartKROTime=1000\nDuration=5000\nStartVideoTime=2000\n", 3000, 4000},
      {"StartKROTime=1000\nDuration=5000\nStartVideoTime=2000\n", 7000, 7000},
      {"StartKROTime=1000\nDuration=5000\nStartVideoTime=2000\nReverse=1\n", 500, 7000},
      {"StartKROTime=1000\nDuration=5000\nStartVideoTime=2000\nReverse=1\n", 3000, 5000},
      {"StartKROTime=1000\nDuration=5000\nStartVideoTime=2000\nFPSMultiplier=2\n", 1500, 3000},
      // The object's own start offset delays the clip's start.
      {"StartKROTime=0\nDuration=5000\nDeltaTime1=300\n", 200, 0},
      {"StartKROTime=0\nDuration=5000\nDeltaTime1=300\n", 400, 400},
  };
  for (const TCase& c : cases) {
    // An object without a clip entry keeps Duration and StartVideoTime as written.
    TShow show(Project("FileName=" + Clip() + "\n" + c.Keys));
    Ref<TKroSlide> slide = show.Load(1);
    TKroVideo* video = TShow::Video(slide.Get());
    ASSERT_NE(video, nullptr);
    EXPECT_DOUBLE_EQ(video->MapTime(c.T), c.Expected) << c.Keys << " t=" << c.T;
  }
}

TEST(KroVideo, SpeedCurveMapsThroughTheSpeedSource) {
  TShow show(Project(ClipKeys("UseSpeeds=1\nSpeeds=5000,1,10000,3\n")));
  Ref<TKroSlide> slide = show.Load(1);
  TKroVideo* video = TShow::Video(slide.Get());
  ASSERT_NE(video, nullptr);
  auto* speed = dynamic_cast<TSpeedVideoSource*>(video->Source());
  ASSERT_NE(speed, nullptr);
  EXPECT_DOUBLE_EQ(speed->MapTime(7500), 8750);
  EXPECT_DOUBLE_EQ(speed->MapTime(12000), 21000);
  EXPECT_DOUBLE_EQ(speed->MapTime(4000), 4000);
}

std::u16string ErrorLines;
TImage* RecordErrorLines(const std::u16string& line1, const std::u16string& line2, TFColorA, TFColorA, double) {
  ErrorLines = line1 + u"|" + line2;
  return ImageFromBitmap(CreateSysBitmap(120, 40, pfA8R8G8B8), true, u"error");
}

// A file that is there but is no video is a load error; only a missing one is "not found".
TEST(KroVideo, AnUndecodableClipShowsALoadError) {
  qvtest::TTestDir dir;
  dir.Write("broken.mp4", std::string(4096, 'x'));
  TErrorTextDrawer saved = ErrorTextDrawHook;
  ErrorTextDrawHook = &RecordErrorLines;
  ErrorLines.clear();
  {
    TShow show(Project("ImageIndex=1\nFileName=" + dir.Path + "/broken.mp4\nDuration=2000\n"));
    Ref<TKroSlide> slide = show.Load(1);
    TKroVideo* video = TShow::Video(slide.Get());
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Source(), nullptr);
    EXPECT_EQ(video->Wrapper->LoadState, TExtractorWrapper::lsLoadError);
    EXPECT_NE(video->ErrorImage, nullptr);
  }
  ErrorTextDrawHook = saved;
  EXPECT_EQ(ErrorLines.find(u"Video load error:"), 1u) << UnicodeToUTF8(ErrorLines);
  EXPECT_NE(ErrorLines.find(u"broken.mp4"), std::u16string::npos);
}

// The show's accessor finds clips by their bare name in the show's folder: a clip found
// that way that does not decode is a load error too, and one found that way that does
// decode plays.
TEST(KroVideo, ClipsFoundThroughTheAccessorsRulesReportLoadErrors) {
  qvtest::TTestDir dir;
  dir.Write("broken.mp4", std::string(4096, 'x'));
  std::filesystem::copy_file(Clip(), dir.Path + "/moved.mp4");
  Ref<TFileAccessor> accessor = Ref<TFileAccessor>::Adopt(CreateDefaultAccessor());
  accessor->BaseFolder = UTF8ToUnicode(dir.Path);
  TErrorTextDrawer saved = ErrorTextDrawHook;
  ErrorTextDrawHook = &RecordErrorLines;
  const struct {
    const char* Name;
    int32_t State;
    const char16_t* Line;
  } cases[] = {{"broken.mp4", TExtractorWrapper::lsLoadError, u" Video load error: | broken.mp4 "},
               {"moved.mp4", TExtractorWrapper::lsOpened, u""},
               {"absent.mp4", TExtractorWrapper::lsNotFound, u" Video not found | absent.mp4 "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ErrorLines.clear();
    TShow show(Project(std::string("ImageIndex=1\nFileName=/no/such/folder/") + c.Name + "\nDuration=2000\n"),
               accessor.Get());
    // A conversion hears of every clip that does not load, by its file; nothing of one that does.
    struct TFailures {
      std::vector<std::u16string> Files;
      void Note(const std::u16string& file) { Files.push_back(file); }
    } failures;
    show.Host->OnLoadFailed = TKroSlideHost::TLoadFailed::Bind<&TFailures::Note>(&failures);
    Ref<TKroSlide> slide = show.Load(1);
    TKroVideo* video = TShow::Video(slide.Get());
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(failures.Files.empty(), c.State == TExtractorWrapper::lsOpened);
    for (const std::u16string& file : failures.Files)
      EXPECT_NE(file.find(UTF8ToUnicode(c.Name)), std::u16string::npos) << UnicodeToUTF8(file);
    EXPECT_EQ(video->Wrapper->LoadState, c.State);
    EXPECT_EQ(video->Source() != nullptr, c.State == TExtractorWrapper::lsOpened);
    EXPECT_EQ(video->ErrorImage != nullptr, c.State != TExtractorWrapper::lsOpened);
    EXPECT_EQ(ErrorLines, c.Line) << UnicodeToUTF8(ErrorLines);
  }
  ErrorTextDrawHook = saved;
}

// The first shadow is made at once; a size change with the host's queue in place is
// queued, the old shadow drawn until the new one is delivered.
TEST(KroVideo, ShadowFollowsTheSizeThroughTheHostsQueue) {
  TShow show(Project(ClipKeys("ShadowEnable=1\nShadowSize=10\n")));
  Ref<TKroSlide> slide = show.Load(1);
  TKroVideo* video = TShow::Video(slide.Get());
  ASSERT_NE(video, nullptr);
  slide->Update(0, true);
  video->UpdateVideoShadow();
  ASSERT_NE(video->CachedShadow, nullptr);
  TShadow* first = video->CachedShadow;
  EXPECT_TRUE(first->IsShape);
  EXPECT_EQ(first->Params.GradientType, 8);
  video->UpdateVideoShadow();
  EXPECT_EQ(video->CachedShadow, first);

  auto queue = MakeRef<TImageTaskQueue>(show.Host.Get());
  show.Host->TaskQueue = Create<THostImageQueue>(queue.Get());
  video->SetSize(video->Size.x / 2, video->Size.y);
  video->UpdateVideoShadow();
  EXPECT_EQ(video->CachedShadow, first);
  {
    TLockGuard lock(queue.Get());
    ASSERT_EQ(queue->Tasks.size(), 1u);
    EXPECT_EQ(queue->Tasks[0]->TaskKey, video->GetName());
    EXPECT_EQ(queue->Tasks[0]->ShadowKey.rfind(u"Shadow: ", 0), 0u);
  }
  ASSERT_TRUE(queue->Start());
  WaitUntil([&] { return DeliverImageTasks(queue.Get()) > 0; });
  ASSERT_NE(video->CachedShadow, nullptr);
  EXPECT_NE(video->CachedShadow, first);
  EXPECT_TRUE(TShadow::IsSameParams(video->CachedShadow, video->Shadow));
  StopImageTaskQueue(queue.Get());
}

// Little CMS behind the colour layer's factory for one test (the program's colour
// transforms come from there).
struct TLcmsTransforms {
  TColorTransformFactory Saved = ColorTransformFactoryHook;
  TLcmsTransforms() { InstallLcmsColorTransforms(); }
  ~TLcmsTransforms() { ColorTransformFactoryHook = Saved; }
};

// With a display profile the frames are converted through the cached cube of the
// clip's colour space; without one, or when the cube would convert nothing (the clip's
// profile and the display's hold the same data), they are drawn unconverted.
TEST(KroVideo, ColorLookupFollowsTheDisplayProfile) {
  TLcmsTransforms lcms;
  TShow show(Project(ClipKeys()));
  Ref<TKroSlide> slide = show.Load(1);
  TKroVideo* video = TShow::Video(slide.Get());
  ASSERT_NE(video, nullptr);
  ASSERT_NE(video->Source(), nullptr);
  EXPECT_EQ(video->GetColorLookup(), nullptr);
  show.Host->ColorProfile = GetBuiltinColorProfile(u"sRGB");
  EXPECT_EQ(video->GetColorLookup(), nullptr);  // the identity
  TColorProfile* adobe = GetBuiltinColorProfile(u"AdobeRGB");
  ASSERT_NE(adobe, nullptr);
  show.Host->ColorProfile = adobe;
  TBitmap* lookup = video->GetColorLookup();
  ASSERT_NE(lookup, nullptr);
  Ref<TSysBitmap> cube = Ref<TSysBitmap>::Adopt(GetColorCube(false, 0, adobe));  // a BT.709 clip
  EXPECT_EQ(lookup, static_cast<TBitmap*>(cube.Get()));
  EXPECT_EQ(lookup->Width(), ColorGradeVolumeSize());
  EXPECT_EQ(video->GetColorLookup(), lookup);  // held, not made again
  // Without key frames the lookup reaches the drawer as the frame's grading volume.
  slide->Update(100, true);
  video->DrawContent(show.Drawer.Get());
  video->UpdateFrames();
  ASSERT_NE(video->FrameLookupTexture(), nullptr);
  EXPECT_EQ(video->FrameLookupTexture()->Source, lookup);
  show.Host->ColorProfile = nullptr;
  video->DrawContent(show.Drawer.Get());
  video->UpdateFrames();
  EXPECT_EQ(video->FrameLookupTexture()->Source, nullptr);
  EXPECT_EQ(video->GetColorLookup(), nullptr);
  // Without a transform factory nothing converts: no lookup either.
  ColorTransformFactoryHook = nullptr;
  show.Host->ColorProfile = GetBuiltinColorProfile(u"FunkyRGB");
  EXPECT_EQ(video->GetColorLookup(), nullptr);
}

// Between two frames the next frame is blended in by the time's share of the frame span;
// on a frame's start nothing of the next one shows.
TEST(KroVideo, InterpolationBlendsTheFollowingFrame) {
  TShow show(Project(ClipKeys("InterpFrames=1\n")));
  Ref<TKroSlide> slide = show.Load(1);
  TKroVideo* video = TShow::Video(slide.Get());
  ASSERT_NE(video, nullptr);
  // The nearest frame is shown; from 430 ms that is frame 11, which starts after the
  // time: it is shown unblended, never mixed backwards.
  const struct {
    double T;
    int32_t Frame;
    double Weight;
  } cases[] = {{400, 10, 0}, {410, 10, 0.25}, {415, 10, 0.375}, {430, 11, 0}, {450, 11, 0.25}};
  for (auto c : cases) {
    slide->Update(c.T, true);
    video->DrawContent(show.Drawer.Get());
    ASSERT_NE(video->CurrentFrame, nullptr) << c.T;
    ASSERT_NE(video->NextFrame, nullptr) << c.T;
    EXPECT_EQ(video->CurrentFrame->Info.Index, c.Frame) << c.T;
    EXPECT_EQ(video->NextFrame->Info.Index, c.Frame + 1) << c.T;
    EXPECT_NEAR(video->BlendWeight, c.Weight, 0.01) << c.T;
    video->UpdateFrames();
  }
  // Output asks for each frame itself: three pictures carry the frame drawn, the one it
  // blends with and the next being decoded.
  EXPECT_EQ(show.Drawer->YUVFrames.size(), size_t(TExtractorWrapper::kOffscreenPictureCount));
  // Without interpolation no second frame is held.
  TShow plain(Project(ClipKeys()));
  Ref<TKroSlide> other = plain.Load(1);
  TKroVideo* single = TShow::Video(other.Get());
  other->Update(420, true);
  single->DrawContent(plain.Drawer.Get());
  EXPECT_EQ(single->NextFrame, nullptr);
  EXPECT_DOUBLE_EQ(single->BlendWeight, 0);
  single->UpdateFrames();
}

// A prefetched time is ready; a clip shorter than 10 ms and times outside the slide
// never hold the show up.
TEST(KroVideo, PrefetchMakesATimeReady) {
  TShow show(Project(ClipKeys()));
  Ref<TKroSlide> slide = show.Load(1);
  TKroVideo* video = TShow::Video(slide.Get());
  ASSERT_NE(video, nullptr);
  video->PrefetchFrames(show.Drawer.Get(), 1200, 1200);
  int32_t state = 0;
  WaitUntil([&] { return (state = video->GetReadyState(0, 1200)) >= 2; });
  EXPECT_GE(state, 1);
  // The prefetched frame is the one drawn.
  EXPECT_EQ(show.DrawAt(slide.Get(), 1200), Reference(30));

  TShow brief(Project(ClipKeys(), 1, ""));
  Ref<TKroSlide> s2 = brief.Load(1);
  TKroVideo* v2 = TShow::Video(s2.Get());
  v2->Duration = 5;
  EXPECT_EQ(v2->GetReadyState(0, 1000), 2);
}

TEST(KroVideo, AMissingClipShowsVideoNotFound) {
  TErrorTextDrawer saved = ErrorTextDrawHook;
  ErrorTextDrawHook = &RecordErrorLines;
  ErrorLines.clear();
  TShow show(Project("ImageIndex=1\nFileName=/nonexistent/holiday.mp4\nDuration=2000\n"));
  Ref<TKroSlide> slide = show.Load(1);
  TKroVideo* video = TShow::Video(slide.Get());
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->Source(), nullptr);
  EXPECT_EQ(video->Wrapper->LoadState, TExtractorWrapper::lsNotFound);
  ASSERT_NE(video->ErrorImage, nullptr);
  ErrorTextDrawHook = saved;
  EXPECT_EQ(ErrorLines, u" Video not found | holiday.mp4 ");
  EXPECT_EQ(video->Size.x, 120);
  EXPECT_EQ(video->Size.y, 40);
  // Drawing shows the error picture and nothing else.
  slide->Update(500, true);
  video->DrawContent(show.Drawer.Get());
  video->UpdateFrames();
  EXPECT_EQ(show.Drawer->YUVFrames.size(), 0u);
}

TEST(KroVideo, ADurationOfZeroDrawsOnlyTheErrorPicture) {
  TShow show(Project("FileName=" + Clip() + "\nDuration=0\n"));
  Ref<TKroSlide> slide = show.Load(1);
  TKroVideo* video = TShow::Video(slide.Get());
  ASSERT_NE(video, nullptr);
  // The object's own Duration becomes the source's length when the clip opens, and the
  // key then sets it back to 0.
  EXPECT_EQ(video->Duration, 0);
  slide->Update(500, true);
  video->DrawContent(show.Drawer.Get());
  EXPECT_EQ(show.Drawer->YUVFrames.size(), 0u);  // no decoder pictures were made
}

// Two slides naming one clip share a decoder in a show pass; the next pass has its own.
TEST(KroVideo, SlidesOfOnePassShareTheClipDecoder) {
  const std::string tracks = "object c1:VideoClip\nClipGUID={CLIP-1}\nFileName=" + Clip() +
                             "\nDuration=4000\nStartSlideIdx=0\nend\n";
  TShow show(Project("ClipGUID={CLIP-1}\nImageIndex=1\n", 2, tracks));
  Ref<TKroSlide> first = show.Load(1), second = show.Load(2);
  Ref<TKroSlide> again = show.Load(2, 1);
  TKroVideo *a = TShow::Video(first.Get()), *b = TShow::Video(second.Get()), *c = TShow::Video(again.Get());
  ASSERT_TRUE(a && b && c);
  ASSERT_NE(a->Clip(), nullptr);
  EXPECT_EQ(a->Wrapper, b->Wrapper);
  EXPECT_NE(a->Wrapper, c->Wrapper);
  EXPECT_EQ(a->Source(), b->Source());
  EXPECT_NE(c->Source(), nullptr);
  EXPECT_NE(a->Source(), c->Source());
  // The clip continues on the second slide: its time 500 is 2500 into the clip.
  EXPECT_DOUBLE_EQ(b->MapTime(500), 2500);
  EXPECT_DOUBLE_EQ(a->MapTime(500), 500);
  // The entry's values are kept inside the clip and written back.
  TVideoClip2* clip = a->Clip();
  clip->SetDuration(99999);
  EXPECT_DOUBLE_EQ(clip->Duration, 2000);
  clip->SetStartVideoTime(-5);
  EXPECT_DOUBLE_EQ(clip->StartVideoTime, 0);
  clip->SetStartVideoTime(500);
  TIniList* entry = show.Tree->FindSection(u"Tracks")->GetFirstObject();
  EXPECT_EQ(entry->ReadString(u"StartVideoTime", u""), u"500");
  EXPECT_EQ(entry->ReadString(u"Duration", u""), u"2000");
  EXPECT_EQ(entry->ReadString(u"ClipGUID", u""), u"{CLIP-1}");
  // A GUID that names no clip entry is dropped: the object opens its own block's file.
  TShow lost(Project("ClipGUID={NO-SUCH}\nFileName=" + Clip() + "\n"));
  Ref<TKroSlide> slide = lost.Load(1);
  EXPECT_TRUE(TShow::Video(slide.Get())->ClipGUID.empty());
  EXPECT_NE(TShow::Video(slide.Get())->Source(), nullptr);
}

// The last object that lets a decoder go ends it: the host does not keep it alive.
TEST(KroVideo, TheLastObjectReleasesTheDecoder) {
  TShow show(Project(ClipKeys()));
  {
    Ref<TKroSlide> slide = show.Load(1);
    EXPECT_EQ(show.Host->SharedItems.size(), 1u);
    show.DrawAt(slide.Get(), 0);
  }
  EXPECT_EQ(show.Host->SharedItems.size(), 0u);
}

// Without UpdateFrames between two output frames the second still shows its own frame.
TEST(KroVideo, ANewTimeNeverShowsTheFrameOfAnEarlierOne) {
  TShow show(Project(ClipKeys()));
  Ref<TKroSlide> slide = show.Load(1);
  TKroVideo* video = TShow::Video(slide.Get());
  ASSERT_NE(video, nullptr);
  for (int k : {3, 4, 9}) {
    slide->Update(k * 40.0, true);
    show.Drawer->BeginScene();
    video->DrawContent(show.Drawer.Get());
    show.Drawer->EndScene();
    ASSERT_NE(video->CurrentFrame, nullptr);
    EXPECT_EQ(video->CurrentFrame->Info.Index, k);
  }
  video->UpdateFrames();
}

TEST(KroVideo, ChromaKeyAndDeinterlaceKeys) {
  TShow show(Project(ClipKeys("ChromaEnable=1\nChromakey=0.5,0.25,0.75\nChromaDelta=0.1\nDeinterlaceType=bobodd\n")));
  Ref<TKroSlide> slide = show.Load(1);
  TKroVideo* video = TShow::Video(slide.Get());
  ASSERT_NE(video, nullptr);
  EXPECT_TRUE(video->Chroma.Enable);
  EXPECT_FLOAT_EQ(video->Chroma.Key[1], 0.25f);
  EXPECT_FLOAT_EQ(video->Chroma.Key[2], 0.75f);
  EXPECT_FLOAT_EQ(video->Chroma.Delta, 0.1f);
  EXPECT_EQ(video->DeinterlaceType, dtBobOdd);
}

TEST(KroVideo, GeometryFollowsRotationAndPixelAspect) {
  TShow show(Project(ClipKeys("AutoRotate=1\nVideoRotateAngle=90\n")));
  Ref<TKroSlide> slide = show.Load(1);
  TKroVideo* video = TShow::Video(slide.Get());
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->Rotation(), 90);
  EXPECT_FLOAT_EQ(video->ContentSize.x, 240.0f * 240 / 320);
  EXPECT_FLOAT_EQ(video->ContentSize.y, 240);
}

// The whole road of a converted clip: a project as the conversion builder writes it,
// opened as a show, its slides made by the producer and held by the cache around each
// frame time; every frame hands the drawer ffmpeg's frame of that time.
TEST(KroVideo, AConversionProjectPlaysItsClipsFrameByFrame) {
  std::string text = "[Main]\nopt_scr_width=320\nopt_scr_height=240\n[Times]\nopt_slidescount=2\n"
                     "opt_synchpos1=2000\nopt_synchpos2=4000\n";
  for (int i = 1; i <= 2; ++i)
    text += "[Slide" + std::to_string(i) + "]\nobject Container:Root\nobject clip:Video\n" +
            ClipKeys(i == 2 ? "Reverse=1\n" : "") + "end\nend\n";
  TFreshEngine fresh;
  TRecordingEngineScope scope;
  auto rig = std::make_unique<TScreenRig>(kW, kH);
  auto drawer = MakeRef<T3DDrawer>(rig->Screen.Get());
  drawer->Offscreen = 1;
  drawer->CreateShaders();
  {
    Ref<TIniFile> tree = LoadTree(text);
    TRefObject::AddRef(tree.Get());
    auto* source = Create<TKroSource>(GetDefaultAccessor(), tree.Get(), true);
    auto* producer = Create<TSlideProducer>(source, true);
    producer->Host->DecodeFlags[0] = 0;  // software decoding, as the reference
    producer->SetFrameSize(TPoint{kW, kH}, 100, 100, false);
    auto cache = Ref<TSlideCache>::Adopt(Create<TSlideCache>(producer, true, 2));
    int drawn = 0;
    for (int k = 0; k < 100; k += 3) {
      const double t = k * 40.0;
      cache->Update(t);
      TDrawContainer* item = nullptr;
      for (int32_t i = 0; i < cache->Count; ++i)
        if (cache->Items[i] && cache->Items[i]->Times.Start <= t && t < cache->Items[i]->Times.End) item = cache->Items[i];
      ASSERT_NE(item, nullptr) << k;
      ASSERT_NE(item->Slide, nullptr) << k;
      item->SetTime(t);
      TKroVideo* video = TShow::Video(item->Slide);
      ASSERT_NE(video, nullptr) << k;
      drawer->BeginScene();
      {
        std::lock_guard<std::mutex> lock(scope.Log.Mutex);
        scope.Log.Calls.clear();
      }
      video->DrawContent(drawer.Get());
      drawer->EndScene();
      std::string picture;
      {
        std::lock_guard<std::mutex> lock(scope.Log.Mutex);
        const TRecordedCall* draw = scope.Log.Last("DrawVertexList");
        ASSERT_TRUE(draw && draw->Objects.size() >= 5) << k;
        for (int p = 0; p < 3; ++p) {
          const TRecordingSurface* s = static_cast<const TRecordingTexture*>(draw->Objects[size_t(2 + p)])->Surfaces[0];
          const int w = p == 0 ? kW : kW / 2, h = p == 0 ? kH : kH / 2;
          for (int y = 0; y < h; ++y)
            picture.append(reinterpret_cast<const char*>(s->Pixels.data()) + size_t(y) * s->PixelsSize.cx, size_t(w));
        }
      }
      video->UpdateFrames();
      // Slide 2 plays its clip backwards from the last frame.
      const int expected = k < 50 ? k : std::min(kFrames - (k - 50), kFrames - 1);
      EXPECT_TRUE(picture == Reference(expected)) << "k=" << k << " expected frame " << expected;
      ++drawn;
    }
    EXPECT_EQ(drawn, 34);
  }
  drawer = nullptr;
  rig.reset();
}

// ---- Colour range and colour space -----------------------------------------------------------

// Four flat quarters (dark grey, light grey, orange, blue) in 320 × 240, made by ffmpeg
// from RGB in the range and tags asked for.
const uint32_t kQuarters[4] = {0x404040, 0xC0C0C0, 0xC04020, 0x2060C0};

std::string RangeClip(const std::string& name) {
  const std::string path = qvtest::FixtureDir() + "/video-range-" + name;
  if (std::filesystem::exists(path)) return path;
  std::string graph;
  for (int i = 0; i < 4; ++i) {
    char colour[16];
    std::snprintf(colour, sizeof colour, "0x%06X", kQuarters[i]);
    graph += std::string("color=") + colour + ":s=160x120:r=25:d=0.4[q" + std::to_string(i) + "];";
  }
  graph += "[q0][q1]hstack[top];[q2][q3]hstack[bottom];[top][bottom]vstack";
  std::vector<std::string> args;
  if (name == "tv.mp4" || name == "pc.mp4") {
    const std::string range = name == "tv.mp4" ? "tv" : "pc";
    // x264 stores full range as yuvj420p.
    args = {"-filter_complex", graph + ",scale=out_range=" + range + ":out_color_matrix=bt709,format=yuv420p",
            "-c:v", "libx264", "-qp", "0", "-color_range", range, "-colorspace", "bt709", "-color_primaries",
            "bt709", "-color_trc", "bt709", path};
  } else if (name == "pcflag.mkv") {
    // yuv420p frames that only carry the full-range flag.
    args = {"-filter_complex", graph + ",scale=out_range=pc:out_color_matrix=bt709,format=yuv420p", "-c:v", "ffv1",
            "-color_range", "pc", "-colorspace", "bt709", path};
  } else if (name == "bt2020.mp4") {
    args = {"-filter_complex", graph + ",scale=out_color_matrix=bt2020,format=yuv420p", "-c:v", "libx264", "-qp",
            "0", "-colorspace", "bt2020nc", "-color_primaries", "bt2020", "-color_trc", "bt2020-10", path};
  }
  if (args.empty() || qvtest::RunFFmpeg(args) != 0) return {};
  return path;
}

// A slide with one video object over a real 3D screen; frames are read back.
struct TGLShow {
  TFreshEngine Fresh;
  std::unique_ptr<TScreenRig> Rig;
  Ref<T3DDrawer> Drawer;
  Ref<TIniFile> Tree;
  Ref<TKroSlideHost> Host;
  Ref<TKroSlide> Slide;

  explicit TGLShow(const std::string& clip) {
    Rig = std::make_unique<TScreenRig>(kW, kH);
    Drawer = MakeRef<T3DDrawer>(Rig->Screen.Get());
    Drawer->Offscreen = 1;
    Drawer->CreateShaders();
    Tree = LoadTree(Project("ImageIndex=1\nFileName=" + clip + "\nDuration=400\n"));
    Host = MakeRef<TKroSlideHost>(nullptr, false, u"", TKroSlideHost::TFrameSizeCallback(),
                                  TKroSlideHost::TSectionLookup::FromCode(&LookupInTree, Tree.Get()),
                                  TKroSlideHost::TEffectResourceCallback());
    Host->DecodeFlags[0] = 0;
    Slide = MakeRef<TKroSlide>(Host.Get(), 0, nullptr);
    Slide->SetSize(kW, kH);
    Slide->LoadSlide(Tree->FindSection(u"Main"), Tree->FindSection(u"Slide1"), Tree->FindSection(u"Times"), 0, 0, 0,
                     false);
  }
  ~TGLShow() {
    Slide = nullptr;
    Host = nullptr;
    Drawer = nullptr;
    Rig.reset();
  }
  TKroVideo* Video() { return TShow::Video(Slide.Get()); }
  Ref<TSysBitmap> Frame(double t) {
    Slide->Update(t, true);
    auto root = MakeRef<qvtest::TClearRoot>(Rig->Screen.Get(), Slide.Get());
    TScreenView v;
    v.Viewport = TRect{0, 0, kW, kH};
    v.SourceRect = TFloatRect{0, 0, float(kW), float(kH)};
    v.ScaleSize = TFloatPoint{float(kW), float(kH)};
    EXPECT_TRUE(Drawer->Draw(root.Get(), v));
    Ref<TSysBitmap> out = Rig->ReadBack();
    if (TKroVideo* video = Video()) video->UpdateFrames();
    return out;
  }
};

// Clips in the limited range, in full range stored as yuvj420p and as yuv420p with the
// range flag all draw the colours they were made from, with and without a display
// profile (through the lookup and the plain conversion).
TEST(KroVideo, FullAndLimitedRangeClipsDrawTheSameColours) {
  QV_REQUIRE_GL();
  TLcmsTransforms lcms;
  const int xs[2] = {kW / 4, kW * 3 / 4}, ys[2] = {kH / 4, kH * 3 / 4};
  uint32_t limited[2][4] = {};  // the limited-range clip's colours, plain and through the lookup
  for (const char* name : {"tv.mp4", "pc.mp4", "pcflag.mkv"}) {
    const std::string clip = RangeClip(name);
    ASSERT_FALSE(clip.empty()) << "ffmpeg could not make " << name;
    const bool full = std::string(name) != "tv.mp4";
    for (bool profile : {false, true}) {
      SCOPED_TRACE(std::string(name) + (profile ? " through the Adobe RGB lookup" : " plain"));
      TGLShow show(clip);
      TKroVideo* video = show.Video();
      ASSERT_NE(video, nullptr);
      ASSERT_NE(video->Source(), nullptr);
      EXPECT_EQ(video->Source()->Params.FullRange, full);
      if (profile) show.Host->ColorProfile = GetBuiltinColorProfile(u"AdobeRGB");
      EXPECT_EQ(video->GetColorLookup() != nullptr, profile);
      Ref<TSysBitmap> out = show.Frame(100);
      for (int i = 0; i < 4; ++i) {
        const uint32_t got = out->Row32(ys[i / 2])[xs[i % 2]] & 0xFFFFFF;
        // ffmpeg's own conversion costs a few levels.
        if (!profile) {
          EXPECT_LE(MaxChannelDiff(got, kQuarters[i]), 4) << "quarter " << i << std::hex << " drawn " << got;
        }
        if (!full) {
          limited[profile][i] = got;
        } else {  // a full range taken as limited is 8 levels off in the dark grey, 13 in the light
          EXPECT_LE(MaxChannelDiff(got, limited[profile][i]), 5) << "quarter " << i << std::hex << " drawn " << got;
        }
      }
      // Through the lookup the saturated quarters come out in the display's colours.
      if (profile && !full) {
        EXPECT_GT(MaxChannelDiff(limited[1][2], kQuarters[2]), 8) << std::hex << limited[1][2];
      }
    }
  }
}

// The lookup follows the clip's colour space: BT.2020 clips convert from that gamut even
// without a display profile; the range of a BT.709 clip does not change its lookup.
TEST(KroVideo, ColorLookupFollowsTheClipsColourSpace) {
  TLcmsTransforms lcms;
  TColorProfile* srgb = GetBuiltinColorProfile(u"sRGB");
  TColorProfile* adobe = GetBuiltinColorProfile(u"AdobeRGB");
  ASSERT_TRUE(srgb && adobe);
  Ref<TSysBitmap> lookups[3];
  const char* names[3] = {"tv.mp4", "pc.mp4", "bt2020.mp4"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    const std::string clip = RangeClip(names[i]);
    ASSERT_FALSE(clip.empty()) << "ffmpeg could not make " << names[i];
    TShow show(Project("ImageIndex=1\nFileName=" + clip + "\nDuration=400\n"));
    Ref<TKroSlide> slide = show.Load(1);
    TKroVideo* video = TShow::Video(slide.Get());
    ASSERT_NE(video, nullptr);
    ASSERT_NE(video->Source(), nullptr);
    const int32_t variant = i == 2 ? 1 : 0;
    EXPECT_EQ(ClipColorCubeVariant(video->Source()->Params), variant);
    // Without a display profile only the BT.2020 clip is converted (into the working space).
    TBitmap* bare = video->GetColorLookup();
    if (i < 2) {
      EXPECT_EQ(bare, nullptr);
    } else {
      Ref<TSysBitmap> expected = Ref<TSysBitmap>::Adopt(GetColorCube(false, 1, nullptr));
      EXPECT_EQ(bare, static_cast<TBitmap*>(expected.Get()));
    }
    // An sRGB display converts only the BT.2020 clip.
    show.Host->ColorProfile = srgb;
    EXPECT_EQ(video->GetColorLookup() != nullptr, i == 2);
    show.Host->ColorProfile = adobe;
    Ref<TSysBitmap> cube = Ref<TSysBitmap>::Adopt(GetColorCube(false, variant, adobe));
    EXPECT_EQ(video->GetColorLookup(), static_cast<TBitmap*>(cube.Get()));
    lookups[i] = cube;
  }
  ASSERT_TRUE(lookups[0] && lookups[2]);
  auto differingRows = [](TSysBitmap* a, TSysBitmap* b) {
    int n = 0;
    for (int32_t y = 0; y < a->Height(); ++y) n += std::memcmp(a->ScanLine(y), b->ScanLine(y), size_t(a->Width()) * 4) != 0;
    return n;
  };
  EXPECT_EQ(differingRows(lookups[0].Get(), lookups[1].Get()), 0);  // full and limited range: one lookup
  // The BT.2020 cube converts from its own gamut: most of it differs from the BT.709 one.
  EXPECT_GT(differingRows(lookups[2].Get(), lookups[0].Get()), lookups[0]->Height() / 2);
}

}  // namespace

// The drawn quad of a turned picture covers the object's turned box: texture width along
// the object's height, texture height along its width.
TEST(KroVideo, ATurnedPictureFillsItsTurnedBox) {
  for (const char* angle : {"0", "90", "270"}) {
    SCOPED_TRACE(angle);
    TShow show(Project(ClipKeys(std::string("AutoRotate=1\nVideoRotateAngle=") + angle + "\n")));
    Ref<TKroSlide> slide = show.Load(1);
    TKroVideo* video = TShow::Video(slide.Get());
    ASSERT_NE(video, nullptr);
    ASSERT_FALSE(show.DrawAt(slide.Get(), 400).empty());
    std::lock_guard<std::mutex> lock(show.Scope.Log.Mutex);
    const TRecordedCall* draw = show.Scope.Log.Last("DrawVertexList");
    ASSERT_NE(draw, nullptr);
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
    for (const TVertexParams& v : draw->Vertices) {
      x0 = std::min(x0, v.X), x1 = std::max(x1, v.X), y0 = std::min(y0, v.Y), y1 = std::max(y1, v.Y);
    }
    EXPECT_NEAR(x1 - x0, video->ContentSize.x, 0.5);
    EXPECT_NEAR(y1 - y0, video->ContentSize.y, 0.5);
    EXPECT_NEAR(x1 - x0, std::string(angle) == "0" ? 320.0 : 180.0, 0.5);
    EXPECT_NEAR((x0 + x1) / 2, kW / 2.0, 0.5);
    // Along the quad's left edge only the turned picture's texture x changes.
    const bool turned = std::string(angle) != "0";
    for (const TVertexParams& a : draw->Vertices)
      for (const TVertexParams& b : draw->Vertices)
        if (std::fabs(a.X - x0) < 0.5f && std::fabs(b.X - x0) < 0.5f && std::fabs(a.Y - b.Y) > 100) {
          EXPECT_EQ(std::fabs(a.Tex[0].U - b.Tex[0].U) > 0.5f, turned);
          EXPECT_EQ(std::fabs(a.Tex[0].V - b.Tex[0].V) > 0.5f, !turned);
        }
  }
}

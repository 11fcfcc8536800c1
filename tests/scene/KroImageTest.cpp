/*
 * Checks image objects from their keys to the draw calls: animation timing, atlas loading, crop
 * and border layout, shadows, and grading through a colour profile. Most pictures are small text
 * files such as "200x100", which a test loader turns into a blank bitmap of that size, so layout
 * numbers can be chosen freely. Load builds a slide with one image object; Prepare or a slide
 * update then fetches the picture and works out what depends on it. The loader table, the colour
 * hook and the 3D engine are global, so the code that changes them also puts them back or frees
 * them.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <string>
#include <vector>

#include "codecs/GifFixtures.h"
#include "codecs/SysGifLoader.h"
#include "core/FileTestDir.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "imaging/ColorProfile.h"
#include "imaging/Image.h"
#include "imaging/ImageTags.h"
#include "imaging/LcmsColorTransform.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "render3d/ColorGradeGenerator.h"
#include "scene/FileAccessor.h"
#include "scene/ImageTasks.h"
#include "scene/KroImage.h"
#include "scene/KroSlide.h"
#include "scene/SceneTestUtil.h"
#include "render3d/RecordingRenderer.h"
#include "render3d/ScreenTestUtil.h"
#include "scene/SlideHost.h"
#include "slide_render/Drawer3D.h"
#include "slide_render/ShadowGenerator.h"
#include "tests/platform/WaitUntil.h"

using namespace qv;
using qv::test::WaitUntil;
using qvtest::LoadTree;

namespace {

// The names SizeLoader accepted, in order. The last one shows under which name a picture was
// really requested.
std::vector<std::u16string> LoadedNames;

// A file holding "<width>x<height>" loads as a picture of that size.
TBitmapStore* SizeLoader(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser&) {
  // Zero-filled, and the read asks for fewer than its 32 bytes, so a zero is left to end the
  // string for sscanf.
  char text[32] = {};
  const int64_t start = stream->GetPosition();
  const int32_t n = stream->Read(text, sizeof text - 2, 0, sizeof text - 1);
  int w = 0, h = 0;
  // Turns down empty input, text that is not a size, and sizes of 0 or less. A real GIF starts
  // with the letters "GIF", fails the scan and so passes on to another loader.
  if (n <= 0 || std::sscanf(text, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
    stream->SetPosition(start);  // the next loader reads from where this one started
    return nullptr;
  }
  LoadedNames.push_back(name);
  TImage* image = ImageFromBitmap(CreateSysBitmap(w, h, pfA8R8G8B8), true, name);
  TBitmapStore* store = image->Store();
  // The store needs its own reference before the image is freed, or it could go with the image.
  TRefObject::AddRef(store);
  image->Free();
  // The stream is freed only on success; after a refusal the caller still needs it for the next
  // loader.
  if (owns) stream->Free();
  return store;
}

// The same, carrying the Adobe RGB profile.
TBitmapStore* AdobeLoader(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser& chooser) {
  TBitmapStore* store = SizeLoader(stream, name, owns, chooser);
  TColorProfile* adobe = GetBuiltinColorProfile(u"AdobeRGB");
  TRefObject::AddRef(adobe);
  // The store is null when SizeLoader refused the content, and that null is passed on.
  if (store) store->SetColorProfile(adobe);
  return store;
}

// The last effect number asked for; -1 means there was no request.
int32_t ResourceAsked = -1;
TImage* EffectResource(void*, int32_t number) {
  ResourceAsked = number;
  return ImageFromBitmap(CreateSysBitmap(64, 32, pfA8R8G8B8), true, u"resource");
}
// EffectBufferPicturesComeFromTheHost finds this size again as the text "64, 32" in ImageName.
TPoint FrameSize(void*) { return TPoint{64, 32}; }

class KroImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registering loaders changes the global table and its count, so both are saved and restored
    // together.
    SavedLoaders = ImageLoaders;
    SavedCount = ImageLoaderCount;
    // The GIF spellings are listed one by one, including the name with the atlas suffix, so a test
    // can use size text as the content of a .gif file and still see the exact name requested.
    RegisterImageLoader(&SizeLoader, {u".qvs", u".gif|framesatlas", u".GIF", u".gif"});
    RegisterImageLoader(&AdobeLoader, {u".qva"});
    LoadedNames.clear();
    Accessor = Ref<TFileAccessor>::Adopt(CreateDefaultAccessor());
    Host = MakeRef<TKroSlideHost>(Accessor.Get(), false, u"", TKroSlideHost::TFrameSizeCallback::FromCode(&FrameSize, nullptr),
                                  TKroSlideHost::TSectionLookup(),
                                  TKroSlideHost::TEffectResourceCallback::FromCode(&EffectResource, nullptr));
  }
  void TearDown() override {
    Slide = nullptr;
    Host = nullptr;
    Accessor = nullptr;
    ImageLoaders = SavedLoaders;
    ImageLoaderCount = SavedCount;
  }
  // Writes the content into the test's directory and returns the full path for use in an ImageName
  // key. Usually the content is size text, but it may be any bytes, such as a real GIF.
  std::string File(const std::string& name, const std::string& size) {
    Dir.Write(name, size);
    return Dir.Path + "/" + name;
  }
  // The image object of a one-slide project with these keys.
  TKroImage* Load(const std::string& keys) {
    Tree = LoadTree("[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=5000\n[Slide1]\nobject Container:Root\n"
                    "object pic:Image\n" + keys + "end\nend\n");
    Slide = MakeRef<TKroSlide>(Host.Get(), 0, nullptr);
    Slide->SetSize(1000, 500);
    Slide->LoadSlide(Tree->FindSection(u"Main"), Tree->FindSection(u"Slide1"), Tree->FindSection(u"Times"), 0, 0, 0,
                     false);
    return Slide->GetChildCount() ? dynamic_cast<TKroImage*>(Slide->GetChild(0)) : nullptr;
  }

  std::vector<TImageLoader> SavedLoaders;
  int32_t SavedCount = 0;
  // Declared before the references below, so the directory is destroyed after the objects that may
  // read from it.
  qvtest::TTestDir Dir;
  Ref<TFileAccessor> Accessor;
  Ref<TKroSlideHost> Host;
  Ref<TIniFile> Tree;
  Ref<TKroSlide> Slide;
};

TEST_F(KroImageTest, FilteringNamesIgnoreCase) {
  const struct {
    const char* Value;
    uint8_t Mode;
  } cases[] = {{"nearest", 0}, {"Nearest", 0}, {"BILINEAR", 1}, {"Default", 2}, {"Smooth", 2}};
  // "Smooth" ends at the same 2 as "Default" and as a missing key, checked below.
  for (auto c : cases) {
    TKroImage* image = Load(std::string("Filtering=") + c.Value + "\n");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Filtering, c.Mode) << c.Value;
  }
  TKroImage* image = Load("");
  EXPECT_EQ(image->Filtering, 2);
  EXPECT_FLOAT_EQ(image->MipLodBias, 0);  // the key's default, not the object's initial -0.5
  EXPECT_EQ(image->ImageIndex, kImageIndexUnset);
}

TEST_F(KroImageTest, AnimationIntervalsFollowTheFrameCount) {
  const struct {
    const char* Keys;
    // There is one interval per frame: a single value is repeated, an empty one gives 100 each,
    // and surplus values are cut off. Without AnimCount the list stays empty even with animation
    // on.
    std::vector<int32_t> Intervals;
  } cases[] = {
      {"AnimCount=3\nAnimInterval=50\n", {50, 50, 50}},
      {"AnimCount=3\nAnimInterval=\n", {100, 100, 100}},
      {"AnimCount=2\nAnimInterval=10,20,30,40\n", {10, 20}},
      {"AnimEnable=1\n", {}},
  };
  for (const auto& c : cases) {
    TKroImage* image = Load(c.Keys);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Anim.AnimIntervals, c.Intervals) << c.Keys;
  }
}

// Three frames of 100 ms played twice: the last frame then stays.
TEST_F(KroImageTest, AnimationFramesStopAfterTheRepeatCount) {
  const std::string atlas = File("strip.qvs", "300x100");
  TKroImage* image = Load("ImageName=" + atlas + "\nAnimEnable=1\nAnimColumns=3\nAnimRows=1\nAnimCount=3\n"
                          "AnimInterval=100\nAnimRepCount=2\n");
  ASSERT_NE(image, nullptr);
  const struct {
    double T;
    // One round takes 300 ms and two take 600. At 250 the third frame shows; 450 is 150 into the
    // second round, so frame 1; from 600 on frame 2 stays. The row for 100 shows that a frame
    // still holds at the very end of its interval.
    int32_t Frame;
  } cases[] = {{0, 0}, {100, 0}, {250, 2}, {450, 1}, {700, 2}, {1000, 2}, {50000, 2}};
  for (auto c : cases) {
    // Sets the clock by hand, so the frame is asked for without running an update.
    image->Props->LastTime = c.T;
    EXPECT_EQ(image->GetAnimationFrame(), c.Frame) << c.T;
  }
  // Endless play wraps around.
  image = Load("ImageName=" + atlas + "\nAnimEnable=1\nAnimColumns=3\nAnimCount=3\nAnimInterval=100\n");
  image->Props->LastTime = 450;
  EXPECT_EQ(image->GetAnimationFrame(), 1);
  image->Props->LastTime = 650;
  // 650 is two rounds of 300 plus 50, which falls in the first frame.
  EXPECT_EQ(image->GetAnimationFrame(), 0);
  // No frame count: the first cell always.
  image = Load("ImageName=" + atlas + "\nAnimEnable=1\nAnimColumns=3\n");
  image->Props->LastTime = 450;
  EXPECT_EQ(image->GetAnimationFrame(), 0);
  // A third of 300 is 100, and with one pixel left on each side a cell takes up 102. Cell 1
  // therefore starts at 1 + 102 = 103 and ends at 203; vertically it runs from 1 to 101.
  const TFloatRect cell = AtlasCellRect(300, 100, 3, 1, 1, 0);
  EXPECT_EQ(std::vector<float>({cell.left, cell.top, cell.right, cell.bottom}), std::vector<float>({103, 1, 203, 101}));
}

TEST_F(KroImageTest, OnlyALowerCaseGifIsFetchedAsAnAtlas) {
  const std::string lower = File("a.gif", "30x10"), upper = File("B.GIF", "30x10");
  TKroImage* image = Load("ImageName=" + lower + "\nAnimEnable=1\nAnimColumns=3\nAnimCount=3\n");
  ASSERT_NE(image, nullptr);
  image->Prepare(true);
  ASSERT_NE(image->Picture, nullptr);
  ASSERT_FALSE(LoadedNames.empty());
  EXPECT_EQ(LoadedNames.back(), UTF8ToUnicode(lower) + u"|framesatlas");
  EXPECT_FLOAT_EQ(image->Size.x, 10);  // one cell of three
  image = Load("ImageName=" + upper + "\nAnimEnable=1\nAnimColumns=3\nAnimCount=3\n");
  image->Prepare(true);
  ASSERT_FALSE(LoadedNames.empty());
  // The upper-case file arrives under its plain name, without the atlas suffix, although the keys
  // are the same.
  EXPECT_EQ(LoadedNames.back(), UTF8ToUnicode(upper));
}

// An animated object over a real GIF gets the three-cell atlas and shows one cell.
TEST_F(KroImageTest, AnimatedGifLoadsItsFramesAtlas) {
  // Adds the real GIF loader to the table; TearDown restores the table as it was before the
  // fixture's own changes.
  InitSysGifLoader();
  std::vector<qvtest::TGifFrameSpec> frames(3);
  // Each frame is a single pixel whose value is its palette index, so frames 0, 1 and 2 are red,
  // green and blue.
  for (size_t i = 0; i < 3; ++i) frames[i].Pixels = {uint8_t(i)};
  const std::string path = File("anim.gif", qvtest::MakeGif(1, 1, {0xFF0000, 0x00FF00, 0x0000FF}, frames, 0));
  TKroImage* image = Load("ImageName=" + path + "\nAnimEnable=1\nAnimColumns=3\nAnimCount=3\n");
  ASSERT_NE(image, nullptr);
  image->Prepare(true);
  ASSERT_NE(image->Picture, nullptr);
  EXPECT_EQ(image->Picture->Width(), 3);
  TTilesTag* tag = FindTilesTag(image->Picture);
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->Count, 3);
  uint32_t cells[3] = {};
  image->Picture->GetBitmap()->ReadRow32(cells, 0, 0, 0, 3);
  // The middle cell is the second frame: palette green with a full alpha byte.
  EXPECT_EQ(cells[1], 0xFF00FF00u);
  EXPECT_FLOAT_EQ(image->Size.x, 1);
}

TEST_F(KroImageTest, AspectCutAndBorderLayout) {
  TKroImage* image = Load("ImageName=" + File("w.qvs", "200x100") + "\nEnableAspect=1\nAspect=1\n");
  ASSERT_NE(image, nullptr);
  image->Prepare(true);
  // The natural size is the whole picture; the cut shows only in CropRect and Size.
  EXPECT_EQ(image->GetNaturalSize(), (TPoint{200, 100}));
  const TFloatRect r = image->CropRect;
  // An aspect of 1 leaves a 100 x 100 square of the 200 x 100 picture, centred: (200 - 100) / 2 =
  // 50, so it runs from 50 to 150.
  EXPECT_EQ(std::vector<float>({r.left, r.top, r.right, r.bottom}), std::vector<float>({50, 0, 150, 100}));
  EXPECT_FLOAT_EQ(image->Size.x, 100);

  image = Load("ImageName=" + File("h.qvs", "2000x1000") + "\nEnableBorder=1\nBorderWidth=1.5\n");
  image->Prepare(true);
  // The width is a percentage: 1.5 % of the height of 1000 is 15. Both sides add it, which gives
  // 2030 x 1030.
  EXPECT_FLOAT_EQ(image->BorderOffset.x, 15);
  EXPECT_FLOAT_EQ(image->Size.y, 1030);
  EXPECT_FLOAT_EQ(image->Size.x, 2030);

  // Cropping everything away leaves one pixel.
  image = Load("ImageName=" + File("c.qvs", "200x100") + "\nEnableCrop=1\nCropRect=50,0,50,0\n");
  image->Prepare(true);
  // 50 % off the left and 50 % off the right would leave nothing of the 200 pixels, and a width of
  // 0 would be no use to the layout.
  EXPECT_NEAR(image->CropRect.right - image->CropRect.left, 1, 0.001);
}

TEST_F(KroImageTest, AMissingFileShowsTheAccessorsErrorPicture) {
  TKroImage* image = Load("ImageName=" + Dir.Path + "/missing.qvs\n");
  ASSERT_NE(image, nullptr);
  image->Prepare(true);
  ASSERT_NE(image->Picture, nullptr);
  EXPECT_GT(image->GetNaturalSize().x, 0);
}

TEST_F(KroImageTest, EffectBufferPicturesComeFromTheHost) {
  ResourceAsked = -1;
  TKroImage* image = Load("ReplaceWithEffectBuffer=2\n");
  ASSERT_NE(image, nullptr);
  image->Prepare(true);
  EXPECT_EQ(ResourceAsked, 2);
  EXPECT_EQ(image->ImageName, u"64, 32");
  ASSERT_NE(image->Picture, nullptr);
  // The slide's size, not the picture's.
  EXPECT_EQ(image->GetNaturalSize(), (TPoint{1000, 500}));
  EXPECT_EQ(image->ColorLookup, nullptr);
}

// Frees the shared 3D engine on entry and on exit, so a test neither inherits an engine nor leaves
// its own behind. Declare it before the recording scope: its destructor then runs after the
// scope's.
struct TFreshEngine {
  TFreshEngine() { FreeEngine3D(); }
  ~TFreshEngine() { FreeEngine3D(); }
};

// The picture reaches the drawer as a textured quad covering the cropped part, framed by
// its border when one is on.
TEST_F(KroImageTest, DrawsThePictureAndItsBorder) {
  TFreshEngine fresh;
  qv::test::TRecordingEngineScope scope;
  {
    qv::test::TScreenRig rig(1000, 500);
    auto drawer = MakeRef<T3DDrawer>(rig.Screen.Get());
    drawer->Offscreen = 1;
    drawer->CreateShaders();
    TKroImage* image = Load("ImageName=" + File("d.qvs", "200x100") + "\nEnableBorder=1\nBorderWidth=10\n");
    ASSERT_NE(image, nullptr);
    Slide->Update(100, true);
    ASSERT_NE(image->Picture, nullptr);
    // Drops what was recorded during setup and the update, so only the calls of this scene are
    // counted.
    scope.Log.Calls.clear();
    drawer->BeginScene();
    image->DrawContent(drawer.Get());
    drawer->EndScene();
    // Four border strips and the picture.
    size_t draws = 0;
    bool pictureDrawn = false;
    for (const auto& call : scope.Log.Calls) {
      if (call.Op != "DrawVertexList") continue;
      // A quad is two triangles, so six vertices. Counting vertices instead of calls gives the
      // same result whether the strips are drawn together or one by one.
      draws += call.Vertices.size() / 6;
      for (size_t i = 2; i < call.Objects.size(); ++i) {
        auto* t = static_cast<const qv::test::TRecordingTexture*>(call.Objects[i]);
        // The texture may be larger than the picture, so at least 200 x 100 is enough to recognise
        // it.
        if (t && t->Size.cx >= 200 && t->Size.cy >= 100) pictureDrawn = true;
      }
    }
    EXPECT_GE(draws, 5u);
    EXPECT_TRUE(pictureDrawn);
    EXPECT_FLOAT_EQ(image->BorderOffset.x, 10);
    image = nullptr;
    // The slide is released here, while the drawer and the engine still exist, rather than later
    // in TearDown.
    Slide = nullptr;
  }
}

// The first shadow is made at once; unchanged settings keep it; a change made while the
// host has a background queue goes to the queue, and the old shadow stays until the new
// one is delivered, which replaces it and tells the slide.
TEST_F(KroImageTest, ShadowIsMadeAtOnceThenThroughTheHostsQueue) {
  TKroImage* image = Load("ImageName=" + File("s.qvs", "200x100") + "\nShadowEnable=1\nShadowSize=10\n"
                          "EnableBorder=1\nBorderWidth=10\n");
  ASSERT_NE(image, nullptr);
  // There is no queue yet, so the shadow is ready when this call returns.
  image->Prepare(true);
  ASSERT_NE(image->ObjShadow, nullptr);
  TShadow* first = image->ObjShadow;
  EXPECT_EQ(first->Params.GradientType, 8);
  EXPECT_EQ(first->Params.Alpha1, 255);
  // The picture's crop plus its border as margin.
  EXPECT_FLOAT_EQ(first->Params.Rect.right, 200);
  // BorderWidth=10 is 10 % of the height of 100, hence a margin of 10.
  EXPECT_FLOAT_EQ(first->Params.Margin.x, 10);
  image->Prepare(true);
  EXPECT_EQ(image->ObjShadow, first);

  std::atomic<int> produced{0};
  Ref<TImage> made = Ref<TImage>::Adopt(ImageFromBitmap(CreateSysBitmap(8, 8, pfA8R8G8B8), true, u"made"));
  struct TProduce {
    std::atomic<int>* Count;
    TImage* Image;
    void Run(TImageTask* task) {
      ++*Count;
      // Gives the task its own reference, since "made" keeps the one it holds.
      TRefObject::AddRef(Image);
      task->Shadow = Image;
    }
  } producer{&produced, made.Get()};
  auto queue = MakeRef<TImageTaskQueue>(Host.Get());
  queue->Producer = TImageTaskQueue::TProducer::Bind<&TProduce::Run>(&producer);
  Host->TaskQueue = Create<THostImageQueue>(queue.Get());
  int changes = 0;
  struct TCount {
    int* N;
    void Hit() { ++*N; }
  } count{&changes};
  // Counts the slide's change notices; a delivered shadow should cause exactly one.
  Slide->ChangeCallback = TMethod<void()>::Bind<&TCount::Hit>(&count);

  image->Shadow.Size = 20;
  // The size was written straight to the field, so the key built from the old settings has to be
  // cleared by hand for the change to count.
  image->Shadow.ClearKey();
  image->Prepare(true);
  EXPECT_EQ(image->ObjShadow, first);  // still the old one
  {
    // The queue has not been started, so the task is still waiting and can be looked at. Its
    // TaskKey is the object's name, while the ShadowKey describes the shadow wanted.
    TLockGuard lock(queue.Get());
    ASSERT_EQ(queue->Tasks.size(), 1u);
    EXPECT_EQ(queue->Tasks[0]->TaskKey, image->GetName());
    EXPECT_EQ(queue->Tasks[0]->ShadowKey.rfind(u"Shadow: ", 0), 0u);
  }
  ASSERT_TRUE(queue->Start());
  WaitUntil([&] { return DeliverImageTasks(queue.Get()) > 0; });
  EXPECT_EQ(produced.load(), 1);
  ASSERT_NE(image->ObjShadow, nullptr);
  EXPECT_EQ(image->ObjShadow->Image, made.Get());
  EXPECT_EQ(changes, 1);
  // The delivered shadow answers for the new settings: nothing more is queued.
  image->Prepare(true);
  EXPECT_EQ(image->ObjShadow->Image, made.Get());
  // The producer and the counter are locals, so the queue is stopped and the slide with its
  // callback released before they go out of scope.
  StopImageTaskQueue(queue.Get());
  Slide = nullptr;
}

// A plain picture's shadow: blurred by √(0.5^(2·level)·width·height)/400 of its size, its
// distance measured against √(width·height), made in the background when a queue exists.
TEST_F(KroImageTest, PlainPictureShadowScales) {
  TKroImage* image = Load("ImageName=" + File("s.qvs", "200x100") + "\nShadowEnable=1\nShadowSize=10\n");
  ASSERT_NE(image, nullptr);
  image->Prepare(true);
  ASSERT_FLOAT_EQ(image->Size.x, 200);
  ASSERT_FLOAT_EQ(image->Size.y, 100);
  // At level 0, √(200·100) is 141.42, and divided by 400 that is 0.3536. Each further level halves
  // it: 0.1768 at level 1 and 0.0442 at level 3.
  const struct {
    int32_t Level;
    float Blur;
  } cases[] = {{0, 0.35355339f}, {1, 0.17677670f}, {3, 0.04419417f}};
  for (auto c : cases) {
    // Set by hand without loading a smaller picture, so the width and height in the formula stay
    // at 200 and 100.
    image->DownscaleLevel = c.Level;
    EXPECT_NEAR(image->ShadowBlurScale(), c.Blur, 1e-6) << c.Level;
  }
  EXPECT_NEAR(image->ShadowReferenceSize(), 141.421356f, 1e-4);
  // True even though this test installs no queue: it says the image is willing, not that a queue
  // is there.
  EXPECT_TRUE(image->ShadowsInBackground());
  EXPECT_FALSE(image->ShadowTextFlag());
}

TEST_F(KroImageTest, DrawOptionsCarryAlphaBorderAndRestoreMode) {
  TKroImage* image = Load("ImageName=" + File("o.qvs", "20x10") + "\nEnableBorder=1\n"
                          "RestoreAlpha=3\n");
  ASSERT_NE(image, nullptr);
  image->Prepare(true);
  TImageDrawParams options;
  image->FillImageDrawOptions(options, nullptr);
  EXPECT_EQ(options.HasAlpha, 1);  // the test pictures are A8R8G8B8
  EXPECT_EQ(options.RestoreAlpha, 3);
  EXPECT_EQ(options.BorderColor, image->DisplayBorderColor);
  EXPECT_NE(options.BorderColor, 0u);
  image = Load("ImageName=" + File("p.qvs", "20x10") + "\n");
  image->Prepare(true);
  // The same options are filled a second time on purpose: the border colour and the restore mode
  // of 3 from the first image must be reset to 0, not left standing.
  image->FillImageDrawOptions(options, nullptr);
  EXPECT_EQ(options.BorderColor, 0u);
  EXPECT_EQ(options.RestoreAlpha, 0);
}

// A picture with a profile is drawn through its lookup into the host's profile, with
// key frames and without; a picture loaded again brings its new lookup to the drawer.
TEST_F(KroImageTest, AProfiledPictureIsGradedByItsCurrentLookup) {
  TFreshEngine fresh;
  qv::test::TRecordingEngineScope scope;
  const TColorTransformFactory saved = ColorTransformFactoryHook;
  // Needed before the first update, since the lookup is made by converting between two profiles.
  InstallLcmsColorTransforms();
  // The .qva pictures carry Adobe RGB, so a different host profile is what makes a lookup
  // necessary.
  Host->ColorProfile = GetBuiltinColorProfile(u"sRGB");
  {
    qv::test::TScreenRig rig(1000, 500);
    auto drawer = MakeRef<T3DDrawer>(rig.Screen.Get());
    const std::string first = File("a.qva", "20x10"), second = File("b.qva", "30x10");
    // The second round adds a key point at time 0, so the lookup is also checked for an object
    // that has key frames.
    for (const std::string& keys : {std::string(), std::string("object K1:KeyPoint\nTime=0\nend\n")}) {
      SCOPED_TRACE(keys.empty() ? "without key frames" : "with a key frame");
      TKroImage* image = Load("ImageName=" + first + "\n" + keys);
      ASSERT_NE(image, nullptr);
      Slide->Update(100, true);
      ASSERT_NE(image->ColorLookup, nullptr);
      TColorGradeParams grade;
      image->GetColorGrade(grade, drawer.Get());
      EXPECT_EQ(grade.Kind, 1);
      ASSERT_TRUE(grade.LutA && grade.LutB);
      // Compares the objects themselves: the drawer's texture must be made from the very lookup
      // the image holds now.
      EXPECT_EQ(static_cast<TCustomColorGradeTexture*>(grade.LutA)->Source, image->ColorLookup);
      image->SetImageName(UTF8ToUnicode(second));
      // The new name takes effect with this update, which loads the second picture and its lookup.
      // A grade texture kept from the first picture would fail the comparison below.
      Slide->Update(200, true);
      ASSERT_NE(image->ColorLookup, nullptr);
      image->GetColorGrade(grade, drawer.Get());
      ASSERT_TRUE(grade.LutA);
      EXPECT_EQ(static_cast<TCustomColorGradeTexture*>(grade.LutA)->Source, image->ColorLookup);
      // Released in each round while the drawer is still alive, so the next round starts without
      // the old image.
      Slide = nullptr;
    }
  }
  Host->ColorProfile = nullptr;
  ColorTransformFactoryHook = saved;
}

}  // namespace

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/List.h"
#include "core/Streams.h"
#include "imaging/ColorProfile.h"
#include "imaging/Image.h"
#include "imaging/Resampling.h"
#include "imaging/SysImage.h"

using namespace qv;

namespace {

// Keeps the global loader registry as it was around each test.
class ImageRegistry : public ::testing::Test {
 public:
  static std::vector<std::string> Calls;

 protected:
  void SetUp() override {
    FSaved = ImageLoaders;
    FSavedCount = ImageLoaderCount;
    ImageLoaders.clear();
    ImageLoaderCount = 0;
    Calls.clear();
  }
  void TearDown() override {
    ImageLoaders = FSaved;
    ImageLoaderCount = FSavedCount;
  }

 private:
  std::vector<TImageLoader> FSaved;
  int32_t FSavedCount = 0;
};
std::vector<std::string> ImageRegistry::Calls;

// A loader store: level 0 from a bitmap it makes, counting its loads.
class TTestStore : public TSysBitmapStore {
 public:
  TTestStore(TBitmap* level0, const TLevelChooser& chooser = TLevelChooser())
      : TSysBitmapStore(u"test", level0 ? level0->Size() : TSize{}, level0 ? level0->Format() : nullptr, chooser),
        FLevel0(level0) {}
  void Destroy() override {
    TRefObject::Free(FLevel0);
    TSysBitmapStore::Destroy();
  }
  void LoadLevel(TLevelLoad& result, int32_t level) override {
    ++Loads;
    // Hands out a clone each time, owned by the store.
    result = TLevelLoad{level == 0 && FLevel0 ? FLevel0->Clone() : nullptr, true, level};
  }
  int Loads = 0;

 private:
  TBitmap* FLevel0;
};

std::string Tag(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TBitmapStore* LoaderA(TStream*, const std::u16string& name, bool, const TLevelChooser&) {
  ImageRegistry::Calls.push_back("A:" + Tag(name));
  return nullptr;
}
TBitmapStore* LoaderB(TStream* s, const std::u16string& name, bool owns, const TLevelChooser& chooser) {
  ImageRegistry::Calls.push_back("B:" + Tag(name));
  if (s->ReadByte() != 'B') {
    s->SetPosition(s->GetPosition() - 1);
    return nullptr;
  }
  if (owns) s->Free();  // a store that does not keep the stream releases it
  return Create<TTestStore>(CreateSysBitmap(3, 2, pfR8G8B8), chooser);
}
// Takes the stream over like a loader that recognised it, then fails decoding.
TBitmapStore* Raising(TStream* s, const std::u16string&, bool owns, const TLevelChooser&) {
  if (owns) s->Free();
  throw EStreamReadError("bad");
}

}  // namespace

TEST(ImageExtensions, NormalForm) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"*.jpg", u".jpg"}, {u"jpg", u".jpg"}, {u" .jpg", u".jpg"}, {u"\t*png", u".png"},
      {u"", u""},          {u"   ", u""},     {u"*", u""},         {u".gif|framesatlas", u".gif|framesatlas"},
      {u"JPG ", u".JPG "},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeImageExtension(in), out) << Tag(in);
}

TEST(ImageExtensions, MipLevelForSize) {
  struct Case {
    int32_t w, h, ww, wh, level;
  } cases[] = {
      {1000, 800, 500, 400, 0}, {1000, 800, 300, 300, 1}, {1000, 800, 499, 399, 1},
      {1, 1, 0, 0, 0},          {1, 1, 100, 100, 0},      {1, 1, -5, -5, 0},
      {2, 2, 0, 0, 1},          {1000, 800, 2000, 10, 0}, {5, 5, 1, 1, 2},
  };
  for (const Case& c : cases) {
    const TSize size{c.w, c.h};
    EXPECT_EQ(GetMipLevelForSize(size, c.ww, c.wh), c.level) << c.w << "x" << c.h << " for " << c.ww << "x" << c.wh;
    EXPECT_EQ(size, (TSize{c.w, c.h}));
  }
}

TEST_F(ImageRegistry, LoadersAreTriedByExtensionInOrder) {
  RegisterImageLoader(&LoaderA, {u"*.PNG", u"bmp"});
  RegisterImageLoader(&LoaderB, {u".png"});
  RegisterImageLoader(&LoaderA, {u"jpg"});
  for (int i = 0; i < 7; ++i) RegisterImageLoader(&LoaderA, {u".none"});  // the array grows past 8
  EXPECT_EQ(ImageLoaderCount, 10);
  EXPECT_EQ(ImageLoaders.size(), 16u);
  EXPECT_EQ(ImageLoaders[0].Extensions, (std::vector<std::u16string>{u".PNG", u".bmp"}));

  auto stream = Ref<TStream>::Adopt(Create<TStringStream>(std::string("B-data")));
  TBitmapStore* store = LoadBitmapStore(stream.Get(), u"/a/Photo.Png", false, TLevelChooser());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(Calls, (std::vector<std::string>{"A:/a/Photo.Png", "B:/a/Photo.Png"}));
  EXPECT_EQ(stream->RefCount(), 1);
  store->Free();

  // An empty name offers the stream to every loader in order until one answers.
  Calls.clear();
  stream->SetPosition(0);
  store = LoadBitmapStore(stream.Get(), u"", false, TLevelChooser());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(Calls, (std::vector<std::string>{"A:", "B:"}));
  store->Free();

  // The extension is taken after the last separator only; a name without one is offered
  // to every loader.
  Calls.clear();
  stream->SetPosition(0);
  EXPECT_EQ(LoadBitmapStore(stream.Get(), u"C:\\pics.png\\file.txt", false, TLevelChooser()), nullptr);
  EXPECT_EQ(LoadBitmapStore(stream.Get(), u"dir.png/file.gif", false, TLevelChooser()), nullptr);
  EXPECT_TRUE(Calls.empty());
  store = LoadBitmapStore(stream.Get(), u"dir.jpg/file", false, TLevelChooser());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(Calls, (std::vector<std::string>{"A:dir.jpg/file", "B:dir.jpg/file"}));
  store->Free();
}

TEST_F(ImageRegistry, PngDataNamedBmpGoesToPngLoaders) {
  RegisterImageLoader(&LoaderA, {u".bmp"});
  RegisterImageLoader(&LoaderB, {u".png"});
  const std::string png = "\x89PNG\r\n\x1a\nrest";
  auto stream = Ref<TStream>::Adopt(Create<TStringStream>(png));
  EXPECT_EQ(LoadBitmapStore(stream.Get(), u"x.bmp", false, TLevelChooser()), nullptr);
  EXPECT_EQ(Calls, (std::vector<std::string>{"B:x.bmp"}));
  EXPECT_EQ(stream->GetPosition(), 0);  // the sniffing and the loader put it back
  // The sniffing is case-sensitive: ".BMP" goes to the bmp loaders only.
  Calls.clear();
  EXPECT_EQ(LoadBitmapStore(stream.Get(), u"x.BMP", false, TLevelChooser()), nullptr);
  EXPECT_EQ(Calls, (std::vector<std::string>{"A:x.BMP"}));
  // A short stream is no PNG.
  Calls.clear();
  auto shortStream = Ref<TStream>::Adopt(Create<TStringStream>(std::string("\x89PN")));
  EXPECT_EQ(LoadBitmapStore(shortStream.Get(), u"x.bmp", false, TLevelChooser()), nullptr);
  EXPECT_EQ(Calls, (std::vector<std::string>{"A:x.bmp"}));
  EXPECT_EQ(shortStream->GetPosition(), 0);
}

TEST_F(ImageRegistry, HandlesOwnTheirStoreAndStreams) {
  RegisterImageLoader(&LoaderB, {u".b"});
  // Handed-over streams are dropped when nothing loads them.
  TStream* refused = Create<TStringStream>(std::string("x"));
  TRefObject::AddRef(refused);
  EXPECT_EQ(LoadImageFromStream(refused, u"f.b", true), nullptr);
  EXPECT_EQ(refused->RefCount(), 1);
  refused->Free();

  TImage* image = LoadImageFromString("B", u"f.b");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Store()->RefCount(), 1);  // the handle holds the only reference
  EXPECT_EQ(image->Width(), 3);
  EXPECT_EQ(image->PixelFormat(), pfR8G8B8);
  TImage* second = image->Clone();
  EXPECT_EQ(second->Store(), image->Store());
  EXPECT_EQ(image->Store()->RefCount(), 2);
  EXPECT_EQ(second->GetBitmap(), image->GetBitmap());
  image->GetTags()->Add(Create<TColorProfile>(u"tag", std::vector<uint8_t>{}));  // released with the handle

  TImage* images[3] = {image, nullptr, second};
  EXPECT_EQ(ReleaseImages(images, 3, -1), 0);
  EXPECT_EQ(images[0], image);
  EXPECT_EQ(ReleaseImages(images, 2, 5), 2);
  EXPECT_EQ(images[0], nullptr);
  EXPECT_FALSE(ReleaseImage(images[1]));
  EXPECT_EQ(second->Store()->RefCount(), 1);
  EXPECT_TRUE(ReleaseImage(images[2]));

  // Raised errors pass LoadImageFromStream and are swallowed by the string and path forms.
  RegisterImageLoader(&Raising, {u".r"});
  auto s = Ref<TStream>::Adopt(Create<TStringStream>(std::string("x")));
  EXPECT_THROW(LoadImageFromStream(s.Get(), u"f.r", false), EStreamReadError);
  EXPECT_EQ(LoadImageFromString("x", u"f.r"), nullptr);
  EXPECT_EQ(LoadImageFromPath(u"/nonexistent/file.b"), nullptr);
  EXPECT_EQ(LoadImageFromString("zz", u"f.b"), nullptr);
}

TEST(BitmapStore, LevelsAreHalvedOnceAndCachedPerFormatAndClass) {
  // The second round counts live objects: the first makes the converters it needs, which
  // are kept for the run.
  for (int round = 0; round < 2; ++round) {
    TBitmap* top = CreateSysBitmap(101, 51, pfA8R8G8B8);
    static_cast<TSysBitmap*>(top)->FillRect(TRect{0, 0, 101, 51}, 0x80402010);
    auto store = Ref<TTestStore>::Adopt(Create<TTestStore>(top));
    const size_t liveBefore = TRefObject::LiveObjectCount();

    TBitmap* level1 = store->GetBitmap(1, nullptr, nullptr);
    ASSERT_NE(level1, nullptr);
    EXPECT_EQ(level1->Size(), (TSize{51, 26}));
    EXPECT_EQ(level1->Format(), pfA8R8G8B8);
    // Halved from a premultiplied copy and converted back: the uniform colour survives
    // within the rounding of one premultiply.
    const uint32_t px = static_cast<TSysBitmap*>(level1)->Row32(25)[50];
    EXPECT_EQ(px >> 24, 0x80u);
    EXPECT_NEAR(int(px >> 16 & 0xFF), 0x40, 2);
    EXPECT_NEAR(int(px & 0xFF), 0x10, 2);
    EXPECT_EQ(store->Loads, 2);  // level 0 from the loader, level 1 asked and not given
    EXPECT_EQ(store->GetBitmap(1, nullptr, nullptr), level1);
    EXPECT_EQ(store->GetBitmap(1, pfA8R8G8B8, TSysBitmap::StaticClassInfo()), level1);
    EXPECT_EQ(store->Loads, 2);

    // Asked in the premultiplied format first, a level is halved straight into it.
    TBitmap* premul2 = store->GetBitmap(2, pfA8r8g8b8, TSysBitmap::StaticClassInfo());
    ASSERT_NE(premul2, nullptr);
    EXPECT_EQ(premul2->Format(), pfA8r8g8b8);
    EXPECT_EQ(premul2->Size(), (TSize{26, 13}));
    // Another format is a second bitmap of that level, made once.
    TBitmap* rgb2 = store->GetBitmap(2, pfR8G8B8, nullptr);
    ASSERT_NE(rgb2, premul2);
    EXPECT_EQ(rgb2->Format(), pfR8G8B8);
    EXPECT_EQ(store->GetBitmap(2, pfR8G8B8, nullptr), rgb2);
    // A class no factory makes gives nil and caches nothing.
    EXPECT_EQ(store->GetBitmap(2, nullptr, TTestStore::StaticClassInfo()), nullptr);
    EXPECT_GT(TRefObject::LiveObjectCount(), liveBefore);
    EXPECT_EQ(store->GetBitmap(-1, nullptr, nullptr), nullptr);

    // Everything made is released with the store, which also frees its level-0 source
    // (a system wrapper and its direct bitmap).
    store = nullptr;
    if (round == 1) {
      EXPECT_EQ(TRefObject::LiveObjectCount(), liveBefore - 3);
    }
  }
}

TEST(BitmapStore, LevelZeroMissingIsNotHalved) {
  auto store = Ref<TTestStore>::Adopt(Create<TTestStore>(nullptr));
  EXPECT_EQ(store->GetBitmap(0, nullptr, nullptr), nullptr);
  EXPECT_EQ(store->GetBitmap(2, nullptr, nullptr), nullptr);
  EXPECT_EQ(store->GetBitmap(0, nullptr, nullptr), nullptr);
}

TEST(BitmapStore, WrapperStoresAndDirectBitmaps) {
  auto direct = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(5, 3, pfR8G8B8));
  direct->FillRect(TRect{0, 0, 5, 3}, 0xFF336699);
  TSysDirectWrapper* wrapper = Create<TSysDirectWrapper>(direct.Get(), false);
  {
    auto store = Ref<TWrapperBitmapStore>::Adopt(Create<TWrapperBitmapStore>(u"w", wrapper, false, TLevelChooser()));
    EXPECT_EQ(store->GetBitmap(0, nullptr, nullptr), wrapper);
    // The wrapped direct bitmap satisfies a request for its class without a copy.
    EXPECT_EQ(store->GetBitmap(0, pfR8G8B8, TDirectBitmap::StaticClassInfo()), direct.Get());
    EXPECT_EQ(store->GetBitmap(0, nullptr, TDirectBitmap::StaticClassInfo()), direct.Get());
    TBitmap* other = store->GetBitmap(0, pfA8R8G8B8, TDirectBitmap::StaticClassInfo());
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->Is<TDirectBitmap>());
    EXPECT_EQ(static_cast<TDirectBitmap*>(other)->Row32(2)[4], 0xFF336699u);
    TBitmap* half = store->GetBitmap(1, nullptr, nullptr);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->Size(), (TSize{3, 2}));
    EXPECT_EQ(static_cast<TSysBitmap*>(half)->Row24(1)[2], (TFColor{0x99, 0x66, 0x33}));
  }
  // The store did not own the wrapper: it is still ours.
  EXPECT_EQ(wrapper->RefCount(), 1);
  {
    auto store = Ref<TWrapperBitmapStore>::Adopt(Create<TWrapperBitmapStore>(u"w", wrapper, true, TLevelChooser()));
    store->GetBitmap(0, nullptr, nullptr);
  }
  EXPECT_EQ(direct->RefCount(), 1);  // the wrapper is gone, released once
}

TEST(BitmapStore, ChooserTurnsLoaderLevels) {
  struct Chooser {
    TLevelPostProcess Choose(TImageParams& p) {
      std::swap(p.Width, p.Height);
      return QuarterTurnProc;
    }
  } chooser;
  TSysBitmap* top = CreateSysBitmap(4, 2, pfR8G8B8);
  top->Row24(1)[0] = TFColor{1, 2, 3};  // bottom-left lands at the top-left after a quarter turn
  auto store = Ref<TTestStore>::Adopt(Create<TTestStore>(top, TLevelChooser::Bind<&Chooser::Choose>(&chooser)));
  EXPECT_EQ(store->Params().Width, 2);
  EXPECT_EQ(store->Params().Height, 4);
  TBitmap* level0 = store->GetBitmap(0, nullptr, nullptr);
  ASSERT_NE(level0, nullptr);
  EXPECT_EQ(level0->Size(), (TSize{2, 4}));
  EXPECT_EQ(static_cast<TSysBitmap*>(level0)->Row24(0)[0], (TFColor{1, 2, 3}));
  // Halved levels come from the turned level 0 and are not turned again.
  EXPECT_EQ(store->GetBitmap(1, nullptr, nullptr)->Size(), (TSize{1, 2}));
}

TEST(BitmapStore, TagsByClass) {
  auto store = Ref<TTestStore>::Adopt(Create<TTestStore>(nullptr));
  EXPECT_EQ(TBitmapStore::FindTag(store.Get(), TColorProfile::StaticClassInfo()), nullptr);
  EXPECT_EQ(TBitmapStore::FindTag(nullptr, TColorProfile::StaticClassInfo()), nullptr);
  EXPECT_EQ(store->LockTags(false), nullptr);
  store->UnlockTags();
  auto* a = Create<TColorProfile>(u"a", std::vector<uint8_t>{});
  auto* b = Create<TColorProfile>(u"b", std::vector<uint8_t>{});
  TBitmapStore::AddTag(store.Get(), a);
  TBitmapStore::AddTag(store.Get(), b);
  EXPECT_EQ(TBitmapStore::FindTag(store.Get(), TColorProfile::StaticClassInfo()), a);
  EXPECT_EQ(TBitmapStore::FindTag(store.Get(), TRefObject::StaticClassInfo()), a);
  EXPECT_EQ(TBitmapStore::FindTag(store.Get(), TBitmap::StaticClassInfo()), nullptr);
  EXPECT_TRUE(TBitmapStore::RemoveTag(store.Get(), a));
  EXPECT_FALSE(TBitmapStore::RemoveTag(store.Get(), a));
  EXPECT_FALSE(TBitmapStore::RemoveTag(nullptr, a));
  EXPECT_EQ(TBitmapStore::FindTag(store.Get(), TColorProfile::StaticClassInfo()), b);
  TList* tags = store->LockTags(true);
  EXPECT_EQ(tags->Count(), 1);
  store->UnlockTags();
  a->Free();  // removed tags are the caller's again
  store->SetColorProfile(Create<TColorProfile>(u"p", std::vector<uint8_t>{1}));
  const size_t live = TRefObject::LiveObjectCount();
  store = nullptr;  // releases b, the colour profile and the store (and its tag list)
  EXPECT_EQ(TRefObject::LiveObjectCount(), live - 4);
}

TEST(BitmapStore, ThreadsAskingForLevelsShareEachBitmap) {
  TSysBitmap* top = CreateSysBitmap(64, 48, pfR8G8B8);
  top->FillRect(TRect{0, 0, 64, 48}, 0xFF204060);
  auto store = Ref<TTestStore>::Adopt(Create<TTestStore>(top));
  constexpr int kThreads = 6;
  std::vector<std::vector<TBitmap*>> got(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      // Deepest first, so each thread races through the recursion to level 0.
      for (int32_t level = 4; level >= 0; --level) got[t].push_back(store->GetBitmap(level, pfA8R8G8B8, nullptr));
    });
  for (auto& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(got[t], got[0]);
  EXPECT_EQ(store->Loads, 5);  // each level asked of the loader once
  EXPECT_EQ(got[0][0]->Size(), (TSize{4, 3}));
}

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "core/ByteString.h"
#include "core/Streams.h"
#include "core/FileTestDir.h"
#include "data/VirtFileSystem.h"
#include "imaging/SysImage.h"
#include "media/SpeedVideoSource.h"
#include "scene/FileAccessor.h"

using namespace qv;
using qvtest::TTestDir;

namespace {

// A tiny picture format: "QVT" and one byte w, one byte h. The loader counts its decodes.
int gDecodes = 0;
// The image made from the bitmap holds the store, so the store gets a reference of its own before
// that image is freed; without it the returned pointer would dangle. A null result means the data
// is not this format, and then the stream is not freed here even when owns is set.
TBitmapStore* CountingLoader(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser&) {
  uint8_t head[5] = {};
  if (stream->Read(head, 4, 0, 5) != 5 || head[0] != 'Q' || head[1] != 'V' || head[2] != 'T') return nullptr;
  ++gDecodes;
  TSysBitmap* bitmap = CreateSysBitmap(head[3], head[4], pfA8R8G8B8);
  TImage* image = ImageFromBitmap(bitmap, true, name);
  TBitmapStore* store = image->Store();
  TRefObject::AddRef(store);
  image->Free();
  if (owns) stream->Free();
  return store;
}

// Adds the test format to the global loader table and restores the saved copy at the end of the
// scope. The decode counter starts at zero with each scope, so tests can expect exact numbers.
class TLoaderScope {
 public:
  TLoaderScope() : FSaved(ImageLoaders), FSavedCount(ImageLoaderCount) {
    RegisterImageLoader(&CountingLoader, {u".qvt"});
    gDecodes = 0;
  }
  ~TLoaderScope() {
    ImageLoaders = FSaved;
    ImageLoaderCount = FSavedCount;
  }

 private:
  std::vector<TImageLoader> FSaved;
  int32_t FSavedCount;
};

// Records what the error pictures were asked to show.
struct TErrorRecorder {
  // The hook is a plain function that cannot carry an object, so the lines are collected in a
  // static list, which has to be emptied for each new recorder.
  TErrorRecorder() : Saved(ErrorTextDrawHook) {
    Lines.clear();
    ErrorTextDrawHook = &Draw;
  }
  ~TErrorRecorder() { ErrorTextDrawHook = Saved; }
  TErrorTextDrawer Saved;
  static TImage* Draw(const std::u16string& a, const std::u16string& b, TFColorA c1, TFColorA c2, double scale) {
    Lines.push_back(a + u"|" + b);
    EXPECT_EQ(c1, 0xFFE6E6E6u);
    EXPECT_EQ(c2, 0xFF646464u);
    EXPECT_DOUBLE_EQ(scale, 0.5);
    // The unusual size of 3 by 3 lets a test recognise that the picture came from this drawer.
    return ImageFromBitmap(CreateSysBitmap(3, 3, pfA8R8G8B8), true, u"error");
  }
  static inline std::vector<std::u16string> Lines;
};

// Members are destroyed from the bottom up: the accessor goes first, then the loader table is
// restored, and the folder goes last.
struct TAccessorFixture {
  TAccessorFixture() : Accessor(Ref<TFileAccessor>::Adopt(CreateDefaultAccessor())) {}
  Ref<TImage> Get(const std::string& rel) {
    return Ref<TImage>::Adopt(Accessor->GetImageHandle(Dir.U(rel)));
  }
  TTestDir Dir;
  TLoaderScope Loaders;
  Ref<TFileAccessor> Accessor;
};

}  // namespace

TEST(FileAccessor, PathModifierExamples) {
  TTestDir dir;
  dir.Write("store/Slide Styles/Frames/a.png", "x");
  dir.Write("store/x.png", "x");
  dir.Write("store/Transitions/t.png", "x");
  dir.Write("pics/p.jpg", "x");
  TCommaList roots;
  roots.SplitText(dir.U("store"));
  SetVirtualFileRoots(roots, 0);

  TPathModifiersList list;
  // Entries for the same token are tried in order until one leads to an existing file. The
  // spelling %IMG% is stored in small letters, as checked below.
  list.Add(u"%IMG%", dir.U("missing"), false);  // tried first, file not there
  list.Add(u"%img%", dir.U("pics") + u"/", false);
  list.Add(u"%store%", dir.U("pics"), true);  // never consulted for the store token
  ReplaceModifiers(list);
  EXPECT_EQ(GetModifiers().Items[1].Folder, dir.U("pics"));  // trailing separator removed
  EXPECT_EQ(GetModifiers().Items[0].Name, u"%img%");

  // Tokens match without case, and a "|1" suffix is kept while the file before it is looked up.
  // Backslashes after the store tokens become slashes, but after %img% they stay as written,
  // although the file is still found.
  struct TCase {
    std::u16string in, out;
  } cases[] = {
      {u"%styles%\\Frames\\a.png", dir.U("store/Slide Styles/Frames/a.png")},
      {u"%STYLES%\\Frames\\a.png", dir.U("store/Slide Styles/Frames/a.png")},
      {u"%store%\\x.png|1", dir.U("store/x.png") + u"|1"},
      {u"%effects%/t.png", dir.U("store/Transitions/t.png")},
      {u"%Img%\\p.jpg", dir.U("pics") + u"\\p.jpg"},
      {u"%img%\\gone.jpg", u"%img%\\gone.jpg"},  // no file, no primary entry: unchanged
      {u"plain/a%b.png", u"plain/a%b.png"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ApplyPathModifiers(c.in), c.out) << UnicodeToUTF8(c.in);

  list.Clear();
  list.Add(u"%img%", dir.U("other"), true);  // primary: rewritten even without the file
  ReplaceModifiers(list);
  EXPECT_EQ(ApplyPathModifiers(u"%img%/gone.jpg"), dir.U("other") + u"/gone.jpg");
  // An unknown token stays and the scan goes on after it.
  EXPECT_EQ(ApplyPathModifiers(u"%nothing%/%img%/gone.jpg"), u"%nothing%/" + dir.U("other") + u"/gone.jpg");
  // Position 5 is beyond the single entry, so the insertion is refused, whereas position 0 is
  // valid.
  EXPECT_FALSE(list.Insert(5, u"%x%", u"/", false));
  EXPECT_TRUE(list.Insert(0, u"%x%", u"/x", false));
  // Empties both global settings so that later tests do not resolve names through this folder.
  ReplaceModifiers(TPathModifiersList());
  SetVirtualFileRoots(TCommaList(), -1);
}

TEST(FileAccessor, StreamsAndNameResolution) {
  TTestDir dir;
  dir.Write("a.jpg", "hello");
  dir.Write("base/img.png", "png");
  Ref<TFileAccessor> accessor = Ref<TFileAccessor>::Adopt(CreateDefaultAccessor());
  // A "|" suffix opens the file before it.
  Ref<TStream> s = Ref<TStream>::Adopt(accessor->OpenStream(dir.U("a.jpg") + u"|thumb"));
  ASSERT_TRUE(s);
  char buf[8] = {};
  // Eight bytes are asked for but the file has five; a short read returns the number delivered and
  // is no error.
  EXPECT_EQ(s->Read(buf, 7, 0, 8), 5);
  EXPECT_EQ(std::string(buf), "hello");
  EXPECT_EQ(accessor->OpenStream(dir.U("none.jpg")), nullptr);
  // "|" is a plain character of file names: a file named so opens as itself, with or
  // without a suffix of its own, even where the part before a bar is a file too.
  dir.Write("x", "short");
  dir.Write("x|y.jpg", "barred");
  dir.Write("x|y.jpg|z", "longer");
  // The longest existing name that ends at a bar wins. For "x|y.jpg|z|w" that is "x|y.jpg|z",
  // while "x|none.jpg" falls all the way back to "x".
  for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"x|y.jpg", "barred"}, {"x|y.jpg|thumb", "barred"}, {"x|y.jpg|z", "longer"}, {"x|y.jpg|z|w", "longer"},
           {"x|none.jpg", "short"}}) {
    SCOPED_TRACE(name);
    Ref<TStream> barred = Ref<TStream>::Adopt(accessor->OpenStream(dir.U(name)));
    ASSERT_TRUE(barred);
    char text[16] = {};
    barred->Read(text, 15, 0, 16);
    EXPECT_EQ(std::string(text), content);
  }

  // A fallback opener answers what the source does not have.
  static int fallbacks = 0;
  accessor->FallbackOpener = TFallbackOpener::FromCode(
      [](void*, const std::u16string&) -> TStream* {
        ++fallbacks;
        return nullptr;
      },
      nullptr);
  EXPECT_EQ(accessor->OpenStream(dir.U("none.jpg")), nullptr);
  // The missing file was also asked for earlier, before the opener was installed, so a single call
  // is counted.
  EXPECT_EQ(fallbacks, 1);

  accessor->BaseFolder = dir.U("base");
  // The folder part belongs to another machine's layout. Only the last name, cut at the backslash,
  // is looked for in the base folder, and a name that cannot be found is left as it was.
  std::u16string name = u"D:\\old\\img.png";
  EXPECT_TRUE(accessor->ResolveFileName(name));
  EXPECT_EQ(name, dir.U("base") + u"/img.png");
  name = u"/nowhere/else.png";
  EXPECT_FALSE(accessor->ResolveFileName(name));
  EXPECT_EQ(name, u"/nowhere/else.png");
  Ref<TStream> plain = Ref<TStream>::Adopt(accessor->OpenFileStream(u"C:\\x\\img.png"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->GetSize(), 3);

  // The clone keeps source and base folder; media opens clips through the same accessor.
  Ref<TFileAccessor> clone = Ref<TFileAccessor>::Adopt(accessor->Clone());
  EXPECT_EQ(clone->Source(), accessor->Source());
  EXPECT_EQ(clone->BaseFolder, accessor->BaseFolder);
  // The same object seen through its media interface; a bare file name must reach the same base
  // folder lookup.
  TClipFileAccessor* clip = clone.Get();
  name = u"img.png";
  EXPECT_TRUE(clip->ResolveFileName(name));
}

TEST(FileAccessor, CacheDecodesOncePerSourceAndExactName) {
  TAccessorFixture f;
  f.Dir.Write("A.qvt", std::string("QVT\x04\x02", 5));
  // The two names differ only in case, so the test needs a file system that tells them apart;
  // otherwise the second write would replace the first file.
  f.Dir.Write("a.qvt", std::string("QVT\x08\x03", 5));
  // Handles are counted relative to this number, so pictures alive elsewhere do not disturb the
  // checks.
  const int32_t liveBefore = LiveImageHandleCount();
  {
    Ref<TImage> one = f.Get("A.qvt");
    Ref<TImage> two = f.Get("A.qvt");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(gDecodes, 1);
    EXPECT_EQ(one->Store(), two->Store());
    EXPECT_EQ(LiveImageHandleCount(), liveBefore + 1);

    // Names differing in case are different files with their own pictures.
    Ref<TImage> lower = f.Get("a.qvt");
    EXPECT_EQ(gDecodes, 2);
    EXPECT_EQ(lower->Width(), 8);
    EXPECT_EQ(one->Width(), 4);

    // Another source gets its own handle.
    Ref<TFileAccessor> other = Ref<TFileAccessor>::Adopt(CreateDefaultAccessor());
    Ref<TImage> three = Ref<TImage>::Adopt(other->GetImageHandle(f.Dir.U("A.qvt")));
    EXPECT_EQ(gDecodes, 3);
    EXPECT_NE(three->Store(), one->Store());
    // A clone over the same source shares the picture; cloning an image keeps the handle.
    Ref<TFileAccessor> clone = Ref<TFileAccessor>::Adopt(f.Accessor->Clone());
    Ref<TImage> four = Ref<TImage>::Adopt(clone->GetImageHandle(f.Dir.U("A.qvt")));
    EXPECT_EQ(four->Store(), one->Store());
    Ref<TImage> copy = Ref<TImage>::Adopt(four->Clone());
    one = two = four = nullptr;
    // Three pictures remain: the first, now held by the copy alone, the lower-case one and the one
    // from the other source.
    EXPECT_EQ(LiveImageHandleCount(), liveBefore + 3);
    Ref<TImage> again = f.Get("A.qvt");
    EXPECT_EQ(gDecodes, 3);  // the clone kept it alive
  }
  // The accessor still exists here, yet the count is back at its start, so the cache by itself
  // does not keep a picture alive.
  EXPECT_EQ(LiveImageHandleCount(), liveBefore);
  Ref<TImage> reload = f.Get("A.qvt");
  EXPECT_EQ(gDecodes, 4);  // released pictures are decoded again
}

TEST(FileAccessor, ParallelRequestsDecodeOnce) {
  TAccessorFixture f;
  f.Dir.Write("p.qvt", std::string("QVT\x02\x02", 5));
  std::vector<std::thread> threads;
  std::vector<Ref<TImage>> images(8);
  // Each thread writes its own element of a vector sized beforehand, so the writes need no lock
  // and nothing moves. The index is captured by value because the loop goes on changing it.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { images[i] = f.Get("p.qvt"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(gDecodes, 1);
  for (auto& image : images) EXPECT_EQ(image->Store(), images[0]->Store());
}

TEST(FileAccessor, MissingAndBrokenPicturesGiveErrorPictures) {
  TAccessorFixture f;
  // The file exists and reaches the loader, which rejects it for its first bytes. That has to be
  // reported differently from a file that is not there.
  f.Dir.Write("broken.qvt", "not a picture");
  {
    TErrorRecorder recorder;
    Ref<TImage> missing = f.Get("sub/missing.qvt");
    Ref<TImage> broken = f.Get("broken.qvt");
    ASSERT_TRUE(missing && broken);
    ASSERT_EQ(TErrorRecorder::Lines.size(), 2u);
    EXPECT_EQ(TErrorRecorder::Lines[0], u" Image not found | missing.qvt ");
    EXPECT_EQ(TErrorRecorder::Lines[1], u" Image load error: | broken.qvt ");
    EXPECT_EQ(missing->Width(), 3);
  }
  // Without the text drawer a plain picture still names the problem.
  const TErrorTextDrawer saved = ErrorTextDrawHook;
  ErrorTextDrawHook = nullptr;
  // The second argument chooses between a load error and a file not found, the third between the
  // video and the image wording. Just the last part of the path is shown, whichever separator it
  // uses.
  Ref<TImage> video = Ref<TImage>::Adopt(MakeErrorImage(u"C:\\clips\\x.mp4", true, true));
  ASSERT_TRUE(video);
  EXPECT_EQ(video->Params().Name, u" Video load error: \n x.mp4 ");
  Ref<TImage> gone = Ref<TImage>::Adopt(MakeErrorImage(u"/clips/y.mp4", false, true));
  EXPECT_EQ(gone->Params().Name, u" Video not found \n y.mp4 ");
  ErrorTextDrawHook = saved;
}

// The installed drawer: light vector text on the dark grey, two centred lines, the
// longer message making the wider picture.
TEST(FileAccessor, ErrorPicturesAreDrawnText) {
  // Both pictures name the same file, so the difference in width comes from the message alone.
  Ref<TImage> notFound = Ref<TImage>::Adopt(MakeErrorImage(u"/pics/a.jpg", false, false));
  Ref<TImage> loadError = Ref<TImage>::Adopt(MakeErrorImage(u"/pics/a.jpg", true, false));
  ASSERT_TRUE(notFound && loadError);
  EXPECT_GT(loadError->Width(), notFound->Width());
  for (TImage* image : {notFound.Get(), loadError.Get()}) {
    EXPECT_GT(image->Width(), 64);
    EXPECT_GT(image->Height(), 32);  // two lines
    auto pixel = [image](int32_t x, int32_t y) {
      uint32_t px = 0;
      image->GetBitmap()->ReadRow32(&px, 0, x, y, 1);
      return px;
    };
    int32_t light = 0, other = 0;
    for (int32_t y = 0; y < image->Height(); ++y)
      for (int32_t x = 0; x < image->Width(); ++x) {
        const uint32_t px = pixel(x, y);
        ASSERT_EQ(px >> 24, 255u);
        // Pixels fall into pure text colour, pure background and blends of the two. Requiring some
        // of the last kind shows that the edges are smoothed.
        if (px == 0xFFE6E6E6u) ++light;
        else if (px != 0xFF646464u) ++other;  // antialiased edges
      }
    EXPECT_GT(light, 100);
    EXPECT_GT(other, 0);
    EXPECT_EQ(pixel(0, 0), 0xFF646464u);
  }
}

TEST(FileAccessor, CallbacksAnswerFirst) {
  TAccessorFixture f;
  f.Dir.Write("c.qvt", std::string("QVT\x02\x02", 5));
  static int calls = 0;
  // The callback stays registered for as long as this handle is held.
  Ref<TCallbackHandle> cb = Ref<TCallbackHandle>::Adopt(f.Accessor->Source()->AddCallback(TImageCallback::FromCode(
      [](void*, TFileSource*, const std::u16string& name) -> TImage* {
        ++calls;
        if (name.ends_with(u"gen:1")) return ImageFromBitmap(CreateSysBitmap(7, 1, pfA8R8G8B8), true, name);
        return nullptr;
      },
      nullptr)));
  Ref<TImage> generated = Ref<TImage>::Adopt(f.Accessor->GetImageHandle(u"gen:1"));
  EXPECT_EQ(generated->Width(), 7);
  Ref<TImage> file = f.Get("c.qvt");
  EXPECT_EQ(file->Width(), 2);
  // One call for gen:1 and one for the file: the callback is asked about both, and returning null
  // lets the normal loading go on.
  EXPECT_EQ(calls, 2);
  cb = nullptr;  // removed from the source
  Ref<TImage> later = Ref<TImage>::Adopt(f.Accessor->GetImageHandle(u"gen:2"));
  // After the handle is released the count stays at 2, so this request went past the callback.
  EXPECT_EQ(calls, 2);
}

TEST(FileAccessor, EmptyShowAccessorOpensNothing) {
  TTestDir dir;
  dir.Write("a.qvt", std::string("QVT\x02\x02", 5));
  TEmptyShowAccessor* empty = EmptyShowAccessor();
  ASSERT_NE(empty, nullptr);
  // The file does exist, so the null result shows that this accessor does not look at the disk.
  // Its picture request must therefore report "not found" and not a load error.
  EXPECT_EQ(empty->OpenStream(dir.U("a.qvt")), nullptr);
  TErrorRecorder recorder;
  Ref<TImage> image = Ref<TImage>::Adopt(empty->GetImageHandle(dir.U("a.qvt")));
  ASSERT_EQ(TErrorRecorder::Lines.size(), 1u);
  EXPECT_EQ(TErrorRecorder::Lines[0], u" Image not found | a.qvt ");
}

/*
 * Checks how the slide host turns a text key into a picture: the prefix picks a generator, the
 * rest is its parameters, and a key it cannot use gives null. The first test replaces the
 * generators to watch the choice alone; the others run the real ones and read sizes and pixels.
 * Two further tests cover what else the host does: reading the show's identity as it is made, to
 * key the global glyph cache, and keeping shared items by key. Pictures from GetPicture carry a
 * reference that the caller has to adopt.
 */
#include <gtest/gtest.h>

#include "core/FileTestDir.h"
#include "core/Streams.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "scene/FileAccessor.h"
#include "scene/SlideHost.h"
#include "text/GlyphCache.h"

using namespace qv;

namespace {

// Answers which generator a key reached.
class TRecHost : public TKroSlideHost {
  QV_CLASS(TRecHost, TKroSlideHost)
 public:
  TRecHost() : TKroSlideHost(nullptr, false, u"", {}, {}, {}) {}
  // Returns a real 1 x 1 image, so that a null picture can only mean that no generator was
  // reached.
  TImage* Record(const char* what) {
    Reached = what;
    return ImageFromBitmap(CreateSysBitmap(1, 1, pfR8G8B8), true, u"rec");
  }
  TImage* MakeCustomButton(const std::u16string&) override { return Record("custom button"); }
  TImage* MakeButton(const std::u16string&) override { return Record("button"); }
  TImage* MakeShadow(const std::u16string&) override { return Record("shadow"); }
  TImage* MakeText(const std::u16string&) override { return Record("text"); }
  TImage* MakeMask(const std::u16string&) override { return Record("mask"); }
  TImage* MakePresetMask(const std::u16string&) override { return Record("preset mask"); }
  TImage* MakeEffectBuffer(const std::u16string&) override { return Record("effect buffer"); }
  TImage* MakeEffectResource(const std::u16string&) override { return Record("effect resource"); }
  TImage* MakeSizedText(const std::u16string&) override { return Record("sized text"); }
  std::string Reached;
};

TPoint FrameSize(void*) { return TPoint{64, 32}; }

int32_t ResourceAsked = -1;
// The picture is only 4 x 4 in one colour, so its enlargement by the host can be seen in the
// result.
TImage* EffectResource(void*, int32_t number) {
  ResourceAsked = number;
  TSysBitmap* b = CreateSysBitmap(4, 4, pfR8G8B8);
  b->FillRect(TRect{0, 0, 4, 4}, 0xFF204080);
  return ImageFromBitmap(b, true, u"res");
}

int32_t ButtonState = -1;
std::u16string ButtonStyle;
TImage* CustomButton(int32_t state, const std::u16string& style) {
  ButtonState = state;
  ButtonStyle = style;
  return ImageFromBitmap(CreateSysBitmap(2, 2, pfA8R8G8B8), true, u"btn");
}

// Without resources the callback stays empty, and EffectResource keys then give null.
Ref<TKroSlideHost> MakeHost(TFileAccessor* accessor, bool withResources) {
  return MakeRef<TKroSlideHost>(
      accessor, false, u"", TKroSlideHost::TFrameSizeCallback::FromCode(&FrameSize, nullptr),
      TKroSlideHost::TSectionLookup(),
      withResources ? TKroSlideHost::TEffectResourceCallback::FromCode(&EffectResource, nullptr)
                    : TKroSlideHost::TEffectResourceCallback());
}

// "QVM" + width + height + RGB pixels: a picture without alpha.
TBitmapStore* RgbLoader(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser&) {
  // Width and height take one byte each, so a picture is at most 255 x 255. A short read or wrong
  // letters give null.
  uint8_t head[5] = {};
  if (stream->Read(head, 4, 0, 5) != 5 || head[0] != 'Q' || head[1] != 'V' || head[2] != 'M') return nullptr;
  TSysBitmap* bitmap = CreateSysBitmap(head[3], head[4], pfR8G8B8);
  for (int32_t y = 0; y < head[4]; ++y)
    for (int32_t x = 0; x < head[3]; ++x) {
      uint8_t rgb[3] = {};
      stream->Read(rgb, 2, 0, 3);
      // The file stores red, green, blue, while TFColor is filled from blue to red, hence the
      // reversed indices.
      bitmap->Row24(y)[x] = TFColor{rgb[2], rgb[1], rgb[0]};
    }
  TImage* image = ImageFromBitmap(bitmap, true, name);
  TBitmapStore* store = image->Store();
  // The reference must be taken before the image is freed, or the store could go with it. It
  // passes to the caller.
  TRefObject::AddRef(store);
  image->Free();
  if (owns) stream->Free();
  return store;
}

}  // namespace

TEST(SlideHost, EachPrefixReachesItsGenerator) {
  struct {
    const char16_t* Key;
    const char* Reached;
  } cases[] = {
      {u"CustomBtn:1:{\"a\":1}", "custom button"},
      {u"Button: 1:120:0:0:0:Aqua", "button"},
      {u"Button:1:120:0:0:0:Aqua", ""},
      {u"Shadow: 16:0", "shadow"},
      {u"Text: 100:x", "text"},
      {u"TextWithSize:200:100:Hello", "sized text"},
      {u"Mask: a.png", "mask"},
      {u"PresetedMask:1", "preset mask"},
      {u"SlideEffectBuffer:", "effect buffer"},
      {u"EffectResource:7", "effect resource"},
      {u"text: lower case", ""},
      {u"/home/me/pic.jpg", ""},
  };
  Ref<TRecHost> host = MakeRef<TRecHost>();
  for (const auto& c : cases) {
    // Cleared for each case, so that a name left by the previous key cannot pass for this one.
    host->Reached.clear();
    Ref<TImage> image = Ref<TImage>::Adopt(host->GetPicture(c.Key));
    EXPECT_EQ(host->Reached, c.Reached);
    // A picture is expected exactly when the case names a generator; an empty name starts with the
    // terminating 0.
    EXPECT_EQ(image.Get() != nullptr, *c.Reached != 0);
  }
}

TEST(SlideHost, CustomButtonsGoThroughTheButtonHook) {
  Ref<TKroSlideHost> host = MakeHost(nullptr, false);
  EXPECT_EQ(host->GetPicture(u"CustomBtn:2:style"), nullptr);  // not a style description
  const TCustomButtonPictureHook saved = CustomButtonPictureHook;
  CustomButtonPictureHook = &CustomButton;
  // Only the first two colons separate fields. The one inside "a:b" belongs to the style and must
  // arrive unchanged.
  Ref<TImage> a = Ref<TImage>::Adopt(host->GetPicture(u"CustomBtn:2:{\"x\":\"a:b\"}"));
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(ButtonState, 2);
  EXPECT_EQ(ButtonStyle, u"{\"x\":\"a:b\"}");
  // A state that is not a number becomes 0 and the hook is still called: ButtonState was 2 before.
  Ref<TImage> b = Ref<TImage>::Adopt(host->GetPicture(u"CustomBtn:x:s"));
  EXPECT_EQ(ButtonState, 0);
  CustomButtonPictureHook = saved;
}

TEST(SlideHost, PlaceholdersAndEffectResources) {
  Ref<TKroSlideHost> host = MakeHost(nullptr, true);
  // The text after this prefix does not matter; the size comes from the frame size callback.
  Ref<TImage> buffer = Ref<TImage>::Adopt(host->GetPicture(u"SlideEffectBuffer:whatever"));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->Width(), 64);
  EXPECT_EQ(buffer->Height(), 32);

  Ref<TImage> resource = Ref<TImage>::Adopt(host->GetPicture(u"EffectResource:7"));
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(ResourceAsked, 7);
  auto* bitmap = dynamic_cast<TSysBitmap*>(resource->GetBitmap());
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Width(), 64);
  // Pixel (10, 10) lies outside the original 4 x 4 picture, so its colour shows that the larger
  // bitmap was filled from it.
  EXPECT_EQ(bitmap->Row24(10)[10].r, 0x20);
  // A missing or unreadable number gives null and is not taken as resource 0.
  EXPECT_EQ(host->GetPicture(u"EffectResource:x"), nullptr);
  EXPECT_EQ(host->GetPicture(u"EffectResource:"), nullptr);
  EXPECT_EQ(MakeHost(nullptr, false)->GetPicture(u"EffectResource:3"), nullptr);

  Ref<TImage> sized = Ref<TImage>::Adopt(host->GetPicture(u"TextWithSize:200: 100:Hello"));
  ASSERT_NE(sized, nullptr);
  auto* s = dynamic_cast<TSysBitmap*>(sized->GetBitmap());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Width(), 200);
  EXPECT_EQ(s->Height(), 100);
  // A light border of round(100 x 0.02) = 2 pixels around a dark inside.
  EXPECT_EQ(s->Row24(1)[1].g, 170);
  EXPECT_EQ(s->Row24(2)[2].g, 100);
  // With 2 pixels of border the inside ends at x = 197 and y = 97; row 98 is border again.
  EXPECT_EQ(s->Row24(97)[197].g, 100);
  EXPECT_EQ(s->Row24(98)[197].g, 170);
  EXPECT_EQ(host->GetPicture(u"TextWithSize:0:100:x"), nullptr);

  // The words in light grey, centred: a fifth of the height at most.
  int32_t top = 100, bottom = -1, left = 200, right = -1;
  // Starts inside the border, whose 170 would pass the test for words. The inside is 100, so only
  // the lettering exceeds 140.
  for (int32_t y = 3; y < 97; ++y)
    for (int32_t x = 3; x < 197; ++x)
      if (s->Row24(y)[x].g > 140) {
        top = std::min(top, y), bottom = std::max(bottom, y);
        left = std::min(left, x), right = std::max(right, x);
      }
  ASSERT_GE(bottom, 0) << "no words drawn";
  // A fifth of 100 is 20 rows, with one more allowed for rounding.
  EXPECT_LE(bottom - top + 1, 21);
  EXPECT_GE(bottom - top + 1, 8);
  EXPECT_NEAR((left + right) / 2.0, 100, 6);
  EXPECT_NEAR((top + bottom) / 2.0, 50, 6);
  // A long text is limited by 90 % of the width instead.
  Ref<TImage> wide = Ref<TImage>::Adopt(host->GetPicture(u"TextWithSize:200:100:A rather long placeholder text"));
  auto* w = dynamic_cast<TSysBitmap*>(wide->GetBitmap());
  int32_t wl = 200, wr = -1;
  for (int32_t x = 3; x < 197; ++x)
    for (int32_t y = 3; y < 97; ++y)
      if (w->Row24(y)[x].g > 140) wl = std::min(wl, x), wr = std::max(wr, x);
  // 90 % of 200 is 180, with 2 to spare for rounding. The lower limit shows that the text really
  // fills the width.
  EXPECT_GE(wr - wl + 1, 160);
  EXPECT_LE(wr - wl + 1, 182);
}

std::string gShowFile;
// An empty gShowFile stands for a show without the file. Writing leaves the position at the end,
// so it is set back for the reader.
TStream* OpenShowFile(void*, const std::u16string& name) {
  if (name != u"ExeGUID" || gShowFile.empty()) return nullptr;
  auto* stream = Create<TMemoryStream>();
  stream->WriteBuf(gShowFile.data(), static_cast<int32_t>(gShowFile.size()));
  stream->SetPosition(0);
  return stream;
}

TEST(SlideHost, ShowIdentityFromExeGuidKeysTheGlyphCache) {
  const std::u16string id = u"{12345678-ABCD}";
  const int32_t n = static_cast<int32_t>(id.size());
  // The layout is a 4-byte count of UTF-16 units followed by the units, here 15 of them in 30
  // bytes.
  gShowFile.assign(reinterpret_cast<const char*>(&n), 4);
  for (char16_t c : id) gShowFile.append(reinterpret_cast<const char*>(&c), 2);
  Ref<TFileAccessor> accessor = Ref<TFileAccessor>::Adopt(CreateDefaultAccessor());
  accessor->FallbackOpener = TFallbackOpener::FromCode(&OpenShowFile, nullptr);
  { Ref<TKroSlideHost> host = MakeHost(accessor.Get(), false); }
  // Making the host is enough to set the key, and it stays in the global cache after the host is
  // gone.
  EXPECT_EQ(FontCache()->CacheKey(), id);
  // A length beyond the file is no identity.
  gShowFile = std::string("\x40\x00\x00\x00", 4) + "ab";
  { Ref<TKroSlideHost> host = MakeHost(accessor.Get(), false); }
  // The count says 64 units, which need 128 bytes, but only 2 follow. The key from before is
  // cleared, not kept.
  EXPECT_EQ(FontCache()->CacheKey(), u"");
  // A key is set again first, so that the empty one afterwards proves that a host without an
  // ExeGUID file clears it.
  FontCache()->SetKey(id);
  gShowFile.clear();
  { Ref<TKroSlideHost> host = MakeHost(accessor.Get(), false); }
  EXPECT_EQ(FontCache()->CacheKey(), u"");
}

TEST(SlideHost, MaskTakesAlphaFromTheBrightestChannelThroughTheAccessor) {
  // Registering a loader changes the global list and its count, so both are saved and put back
  // together.
  std::vector<TImageLoader> saved = ImageLoaders;
  int32_t savedCount = ImageLoaderCount;
  RegisterImageLoader(&RgbLoader, {u".qvm"});
  qvtest::TTestDir dir;
  // Two pixels in one row: 10, 200, 30 gives alpha 200 from its green, and black gives 0. The
  // explicit lengths are needed because the data contains zero bytes, where a plain string would
  // end.
  dir.Write("m.qvm", std::string("QVM\x02\x01", 5) + std::string("\x0A\xC8\x1E\x00\x00\x00", 6));
  Ref<TFileAccessor> accessor = Ref<TFileAccessor>::Adopt(CreateDefaultAccessor());
  {
    // The inner block ends the host and its mask before the loaders are restored.
    Ref<TKroSlideHost> host = MakeHost(accessor.Get(), false);
    // Through the accessor: the host answers its keys for the show's file source.
    Ref<TImage> mask = Ref<TImage>::Adopt(accessor->GetImageHandle(u"Mask: " + dir.U("m.qvm")));
    ASSERT_NE(mask, nullptr);
    auto* m = dynamic_cast<TSysBitmap*>(mask->GetBitmap());
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->Width(), 2);
    EXPECT_EQ(m->Row32(0)[0] >> 24, 200u);
    EXPECT_EQ(m->Row32(0)[1] >> 24, 0u);
    EXPECT_EQ(host->GetPicture(u"Mask: " + dir.U("missing.qvm")), nullptr);
  }
  ImageLoaders = saved;
  ImageLoaderCount = savedCount;
}

TEST(SlideHost, SharedItemsByKey) {
  Ref<TKroSlideHost> host = MakeHost(nullptr, false);
  Ref<TSharedItem> a = MakeRef<TSharedItem>();
  a->Key = u"clip|0";
  host->AddSharedItem(a.Get());
  Ref<TSharedItem> found = Ref<TSharedItem>::Adopt(host->FindSharedItem(u"clip|0"));
  EXPECT_EQ(found, a);
  // The three references are the test's own, the host's and the one FindSharedItem added for its
  // caller.
  EXPECT_EQ(a->RefCount(), 3);
  EXPECT_EQ(host->FindSharedItem(u"clip|1"), nullptr);
  host->RemoveSharedItem(a.Get());
  EXPECT_EQ(host->FindSharedItem(u"clip|0"), nullptr);
}

/*
 * Makes pictures on demand from text keys. When the accessor has a source, the constructor
 * registers SourceCallback there, and a request that arrives through it goes to GetPicture, which
 * picks one Make method by the key's prefix. MakeMask and the text branch of MakeShadow ask the
 * same accessor for their source picture, so one generated key can contain another. A key that is
 * malformed, or whose source is missing, mostly ends as null rather than as an exception. The host
 * also keeps a counted list of items shared by key, and Destroy returns those references.
 */
#include "scene/SlideHost.h"

#include <algorithm>
#include <cmath>

#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "scene/FileAccessor.h"
#include "slide_render/ButtonGenerator.h"
#include "slide_render/MaskGenerator.h"
#include "slide_render/ShadowGenerator.h"
#include "slide_render/ShadowParams.h"
#include "core/Streams.h"
#include "text/GlyphCache.h"
#include "text/TextImages.h"
#include "text/TextProducer.h"
#include "text/VectorText.h"

namespace qv {

TCustomButtonPictureHook CustomButtonPictureHook = nullptr;
THostProgressHook HostProgressHook = nullptr;
float HostPixelScale = 1.0f;

namespace {

bool StartsWith(const std::u16string& key, const std::u16string& prefix) { return key.compare(0, prefix.size(), prefix) == 0; }

// The host argument is the this pointer given to FromCode in the constructor, so the cast holds
// only while a TKroSlideHost is what gets registered.
TImage* SourceCallback(void* host, TFileSource*, const std::u16string& name) {
  return static_cast<TKroSlideHost*>(host)->GetPicture(name);
}

// Has to name the same prefixes that GetPicture tests: MakeMask would look for a file under any
// generated key missing from this list and give no mask.
const char16_t* const kGeneratedPrefixes[] = {u"CustomBtn:",    u"Button: ",           u"Shadow: ",
                                            u"Text: ",        u"Mask: ",             u"PresetedMask:",
                                            u"SlideEffectBuffer:", u"EffectResource:", u"TextWithSize:"};

bool IsGeneratedKey(const std::u16string& key) {
  for (const char16_t* prefix : kGeneratedPrefixes)
    if (StartsWith(key, prefix)) return true;
  return false;
}

// Null passes through, so MakeEffectBuffer can hand over the result of CreateSysBitmap without
// testing it first.
TImage* Wrap(TSysBitmap* bitmap, const std::u16string& name) {
  return bitmap ? ImageFromBitmap(bitmap, true, name) : nullptr;
}

// The show's "ExeGUID" file: a 32-bit length and that many UTF-16 characters; empty when
// missing or inconsistent.
std::u16string ReadShowIdentity(TFileAccessor* accessor) {
  if (!accessor) return std::u16string();
  try {
    Ref<TStream> stream = Ref<TStream>::Adopt(accessor->OpenStream(u"ExeGUID"));
    if (!stream) return std::u16string();
    const int32_t length = stream->ReadInt32();
    const int64_t left = stream->BytesLeft();
    // The length is checked before memory is taken for it: 36 characters need at least 72 bytes
    // left. A negative BytesLeft skips that test, and a stream that is too short is then caught by
    // the count ReadUnicodeChars returns.
    if (length <= 0 || length > 4096 || (left >= 0 && left < int64_t(length) * 2)) return std::u16string();
    std::u16string text(static_cast<size_t>(length), u'\0');
    if (stream->ReadUnicodeChars(text, 1, length) != length) return std::u16string();
    return text;
  } catch (const std::exception&) {
    return std::u16string();
  }
}

}  // namespace

// With count 2, "3: 12:abc" gives 3 and 12 and leaves "abc" in rest. Blanks before the first field
// are not skipped, so " 3:" counts as no number and gives 0.
void ParseKeyFields(const std::u16string& text, int32_t count, int32_t* values, std::u16string& rest) {
  size_t pos = 0;
  for (int32_t i = 0; i < count; ++i) {
    while (i > 0 && pos < text.size() && text[pos] == u' ') ++pos;
    size_t colon = text.find(u':', pos);
    std::u16string field = text.substr(pos, colon == std::u16string::npos ? std::u16string::npos : colon - pos);
    int32_t value = 0;
    // Ten characters at most keep v far inside 64 bits. A ten-digit value above INT32_MAX, such as
    // 2147483648, passes here but still ends as 0 below.
    bool number = !field.empty() && field.size() <= 10;
    int64_t v = 0;
    for (size_t k = 0; k < field.size() && number; ++k) {
      char16_t c = field[k];
      // A minus counts only in first place with something after it; a lone "-" falls through to
      // the digit test and gives 0.
      if (c == u'-' && k == 0 && field.size() > 1) continue;
      if (c < u'0' || c > u'9') number = false;
      else v = v * 10 + (c - u'0');
    }
    if (number && v <= INT32_MAX) value = static_cast<int32_t>(field[0] == u'-' ? -v : v);
    values[i] = value;
    // Without a closing colon the position moves to the end, so the remaining fields read as
    // empty, give 0, and rest comes out empty.
    pos = colon == std::u16string::npos ? text.size() : colon + 1;
  }
  while (count > 0 && pos < text.size() && text[pos] == u' ') ++pos;
  rest = text.substr(std::min(pos, text.size()));
}

TKroSlideHost::TKroSlideHost(TFileAccessor* accessor, bool ownsAccessor, const std::u16string& buttonsPath,
                             TFrameSizeCallback frameSize, TSectionLookup sectionLookup,
                             TEffectResourceCallback effectResource)
    : FrameSizeCallback(frameSize),
      EffectResourceCallback(effectResource),
      Accessor(accessor),
      OwnsAccessor(ownsAccessor),
      ButtonsPath(buttonsPath),
      SectionLookup(sectionLookup) {
  // The callback holds a bare pointer to this host, which is why the handle is kept and freed in
  // Destroy.
  if (Accessor && Accessor->Source())
    ProviderHandle = Accessor->Source()->AddCallback(TImageCallback::FromCode(&SourceCallback, this));
  ButtonProducers = Create<TButtonProducerHost>();
  ButtonProducers->LoadImage = TButtonLoadImage::Bind<&TKroSlideHost::LoadButtonPicture>(this);
  ButtonProducers->Progress = TGenProgress::Bind<&TKroSlideHost::HostProgress>(this);
  TextProducer = Create<TTextProducer>();
  MaskGenerator = Create<TMaskGenerator>();
  MaskGenerator->Progress = TGenProgress::Bind<&TKroSlideHost::HostProgress>(this);
  PixelScale = HostPixelScale;
  // Glyphs cached for another show are not this show's.
  if (TFontCache* fonts = FontCache()) fonts->SetKey(ReadShowIdentity(Accessor));
}

void TKroSlideHost::Destroy() {
  if (FallbackContent) TRefObject::Release(FallbackContent);
  FallbackContent = nullptr;
  TRefObject::Free(ButtonProducers);
  TRefObject::Free(TextProducer);
  TRefObject::Free(ProviderHandle);
  if (OwnedExtra) TRefObject::Free(OwnedExtra);
  OwnedExtra = nullptr;
  TRefObject::Free(MaskGenerator);
  // The worker is stopped before the reference to its queue is given up.
  if (TaskQueue) {
    TaskQueue->StopQueue();
    TRefObject::Free(TaskQueue);
    TaskQueue = nullptr;
  }
  ButtonProducers = nullptr;
  TextProducer = nullptr;
  ProviderHandle = nullptr;
  MaskGenerator = nullptr;
  // Comes after ProviderHandle is freed, because that handle was registered with this accessor's
  // source. An accessor the host does not own is merely forgotten.
  if (OwnsAccessor) TRefObject::Free(Accessor);
  Accessor = nullptr;
  // Gives back the reference AddSharedItem took for each entry; objects that still hold their own
  // keep the item alive.
  for (TSharedItem* item : SharedItems) item->Free();
  SharedItems.clear();
  TRefObject::Destroy();
}

// Several Make methods cut the prefix off by a fixed length, so changing a prefix means changing
// that number too: "Button: " has 8 characters, hence substr(8) in MakeButton, and "TextWithSize:"
// has 13.
TImage* TKroSlideHost::GetPicture(const std::u16string& key) {
  // Longer prefixes that share a start with shorter ones come first.
  if (StartsWith(key, u"CustomBtn:")) return MakeCustomButton(key);
  if (StartsWith(key, u"Button: ")) return MakeButton(key);
  if (StartsWith(key, u"Shadow: ")) return MakeShadow(key);
  if (StartsWith(key, u"Text: ")) return MakeText(key);
  if (StartsWith(key, u"Mask: ")) return MakeMask(key);
  if (StartsWith(key, u"PresetedMask:")) return MakePresetMask(key);
  if (StartsWith(key, u"SlideEffectBuffer:")) return MakeEffectBuffer(key);
  if (StartsWith(key, u"EffectResource:")) return MakeEffectResource(key);
  if (StartsWith(key, u"TextWithSize:")) return MakeSizedText(key);
  return nullptr;
}

// Without a callback the size is 0 by 0, which makes MakeEffectBuffer and MakeEffectResource
// return null.
TPoint TKroSlideHost::GetFrameSize() { return FrameSizeCallback ? FrameSizeCallback() : TPoint{}; }

TButtonProducer* TKroSlideHost::GetButtonProducer(const std::u16string& name) {
  return ButtonProducers->GetProducer(name);
}

// The first match wins, since AddSharedItem does not refuse a second item with the same key.
TSharedItem* TKroSlideHost::FindSharedItem(const std::u16string& key) {
  for (TSharedItem* item : SharedItems)
    if (item->Key == key) {
      TRefObject::AddRef(item);
      return item;
    }
  return nullptr;
}

// The list takes a reference of its own; the caller's stays with the caller.
void TKroSlideHost::AddSharedItem(TSharedItem* item) {
  TRefObject::AddRef(item);
  SharedItems.push_back(item);
}

// An item that is not in the list is left untouched, so a second removal cannot drop a reference
// belonging to someone else. The entry is erased before Free because that may be the last
// reference.
void TKroSlideHost::RemoveSharedItem(TSharedItem* item) {
  auto it = std::find(SharedItems.begin(), SharedItems.end(), item);
  if (it == SharedItems.end()) return;
  SharedItems.erase(it);
  item->Free();
}

// The first character of ButtonsPath decides the separator: with "/b/" the name "set\a.png"
// becomes "/b/set/a.png", while any other start, or an empty path, turns slashes into backslashes.
// Nothing is put between path and name, so one of them has to bring the separator.
TImage* TKroSlideHost::LoadButtonPicture(const std::u16string& name) {
  char16_t separator = !ButtonsPath.empty() && ButtonsPath[0] == u'/' ? u'/' : u'\\';
  char16_t other = separator == u'/' ? u'\\' : u'/';
  std::u16string fixed = name;
  std::replace(fixed.begin(), fixed.end(), other, separator);
  return Accessor ? Accessor->GetImageHandle(ButtonsPath + fixed) : nullptr;
}

// Sets stop but never clears it, so a stop that was already requested stands.
void TKroSlideHost::HostProgress(void*, bool& stop) {
  if (HostProgressHook && !HostProgressHook()) stop = true;
}

// "CustomBtn:2:abc:d" gives state 2 and style "abc:d", because only the first colon after the
// prefix splits. Without that colon the style is empty, and a state that is not a number counts as
// 0.
TImage* TKroSlideHost::MakeCustomButton(const std::u16string& key) {
  std::u16string rest = key.substr(10);
  size_t colon = rest.find(u':');
  std::u16string stateText = rest.substr(0, colon);
  int32_t state = 0;
  int32_t values[1] = {0};
  std::u16string ignored;
  ParseKeyFields(stateText + u":", 1, values, ignored);
  state = values[0];
  std::u16string style = colon == std::u16string::npos ? std::u16string() : rest.substr(colon + 1);
  return CustomButtonPictureHook ? CustomButtonPictureHook(state, style) : nullptr;
}

// Five integers come before the producer's name, and they go to DrawButton in key order with the
// "CustomBtn:" flag set between the first and the second. A producer that has not loaded gives no
// picture.
TImage* TKroSlideHost::MakeButton(const std::u16string& key) {
  int32_t v[5] = {};
  std::u16string name;
  ParseKeyFields(key.substr(8), 5, v, name);
  TButtonProducer* producer = GetButtonProducer(name);
  if (!producer || !producer->Loaded) return nullptr;
  return producer->DrawButton(v[0], StartsWith(name, u"CustomBtn:"), v[1], v[2], v[3], v[4]);
}

// A text shadow is built from the glyph images of the source's text store. If the source is
// missing or is not backed by such a store, the key falls through to the ordinary picture shadow.
TImage* TKroSlideHost::MakeShadow(const std::u16string& key) {
  TShadowParams params;
  params.ParseKey(key);
  Ref<TShadowGenerator> generator = MakeRef<TShadowGenerator>(TGenProgress::Bind<&TKroSlideHost::HostProgress>(this));
  if (params.TextFlag && Accessor) {
    Ref<TImage> source = Ref<TImage>::Adopt(Accessor->GetImageHandle(params.SourceKey));
    if (source && source->Store() && source->Store()->InheritsFrom(TTextBitmapStore::StaticClassInfo())) {
      auto* store = static_cast<TTextBitmapStore*>(source->Store());
      // The returned bitmap is dropped; the call is made for what it does to the store before
      // GlyphImages is read below.
      store->GetBitmap(0, nullptr, nullptr);
      return generator->MakeTextShadowImage(params, store->GlyphImages);
    }
  }
  return generator->MakeShadowImage(params, Accessor);
}

TImage* TKroSlideHost::MakeText(const std::u16string& key) {
  Ref<TVectorText> text;
  TTextParams params;
  bool perGlyph = false;
  try {
    // Fills text, params and perGlyph as well as returning the size. Detach then hands the text's
    // reference to the store, so text must not be used after that.
    TSize size = BuildVectorTextStore(key, Accessor, text, params, perGlyph);
    if (!text) return nullptr;
    Ref<TTextBitmapStore> store =
        MakeRef<TTextBitmapStore>(key, size, pfA8R8G8B8, TLevelChooser(), text.Detach(), params, perGlyph);
    return Create<TImage>(store.Get());
  } catch (const std::exception&) {
    // A damaged text record in the show shows no picture.
    return nullptr;
  }
}

// Copies the source into a 32-bit bitmap of the same size and, where the source carries no usable
// alpha, derives alpha from its brightness.
TImage* TKroSlideHost::MakeMask(const std::u16string& key) {
  if (!Accessor) return nullptr;
  // A missing source file gives no mask, not a mask of the accessor's error picture.
  std::u16string name = key.substr(6);
  std::u16string resolved = name;
  // A generated key has no file to resolve, so it skips this test. The resolved name serves only
  // the test; the picture is requested by the original name.
  if (!IsGeneratedKey(name) && !Accessor->ResolveFileName(resolved)) return nullptr;
  Ref<TImage> source = Ref<TImage>::Adopt(Accessor->GetImageHandle(name));
  TBitmap* bitmap = source ? source->GetBitmap() : nullptr;
  if (!bitmap || bitmap->Width() <= 0 || bitmap->Height() <= 0) return nullptr;
  TSysBitmap* mask = CreateSysBitmap(bitmap->Width(), bitmap->Height(), pfA8R8G8B8);
  if (!mask) return nullptr;
  // Working on a copy leaves the source picture unchanged, since others may hold the same image.
  mask->CopyRect(TRect{0, 0, bitmap->Width(), bitmap->Height()}, bitmap, TPoint{0, 0});
  // One pixel whose alpha is not FF is enough to count the alpha as meaningful, so the scan ends
  // there.
  bool opaque = true;
  for (int32_t y = 0; y < mask->Height() && opaque; ++y) {
    const uint32_t* row = mask->Row32(y);
    for (int32_t x = 0; x < mask->Width(); ++x)
      if ((row[x] >> 24) != 0xFF) {
        opaque = false;
        break;
      }
  }
  // Alpha becomes the largest of the three colour channels and the colours stay: FF204080 turns
  // into 80204080, and black becomes fully transparent. A source with real transparency keeps its
  // alpha.
  if (!bitmap->Format()->HasAlpha || opaque) {
    for (int32_t y = 0; y < mask->Height(); ++y) {
      uint32_t* row = mask->Row32(y);
      for (int32_t x = 0; x < mask->Width(); ++x) {
        uint32_t p = row[x];
        uint32_t a = std::max({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF});
        row[x] = (a << 24) | (p & 0xFFFFFF);
      }
    }
  }
  return Wrap(mask, key);
}

TImage* TKroSlideHost::MakePresetMask(const std::u16string& key) {
  TPresetMaskParams params;
  ParseMaskKey(params, key);
  return MaskGenerator->Generate(params);
}

// The key's text is ignored; the picture depends on the current frame size alone.
TImage* TKroSlideHost::MakeEffectBuffer(const std::u16string&) {
  TPoint size = GetFrameSize();
  if (size.x <= 0 || size.y <= 0) return nullptr;
  return Wrap(CreateSysBitmap(size.x, size.y, pfR8G8B8), u"zaglushka for slide-effect buffer");
}

TImage* TKroSlideHost::MakeEffectResource(const std::u16string& key) {
  // The prefix has 15 characters, so index 15 is the first one after it. That single digit is the
  // resource number, which limits the numbers to 0 through 9.
  if (key.size() < 16 || key[15] < u'0' || key[15] > u'9') return nullptr;
  if (!EffectResourceCallback) return nullptr;
  Ref<TImage> resource = Ref<TImage>::Adopt(EffectResourceCallback(key[15] - u'0'));
  TBitmap* source = resource ? resource->GetBitmap() : nullptr;
  TPoint size = GetFrameSize();
  if (!source || size.x <= 0 || size.y <= 0) return nullptr;
  TSysBitmap* bitmap = CreateSysBitmap(size.x, size.y, pfR8G8B8);
  if (!bitmap) return nullptr;
  ResizeBitmap(bitmap, source);
  return Wrap(bitmap, u"effect resource");
}

// "TextWithSize:640:480:Hello" gives a 640 by 480 picture with a grey border and "Hello" in the
// middle.
TImage* TKroSlideHost::MakeSizedText(const std::u16string& key) {
  int32_t v[2] = {};
  std::u16string text;
  ParseKeyFields(key.substr(13), 2, v, text);
  // The sizes come straight from the key, so they are bounded before a bitmap of that size is
  // requested.
  if (v[0] <= 0 || v[1] <= 0 || v[0] > 16384 || v[1] > 16384) return nullptr;
  TSysBitmap* bitmap = CreateSysBitmap(v[0], v[1], pfR8G8B8);
  if (!bitmap) return nullptr;
  // The border is 2 % of the height on all four sides: a height of 480 gives 9.6, rounded to 10.
  int32_t inset = static_cast<int32_t>(std::nearbyint(v[1] * 0.02));
  bitmap->FillRect(TRect{0, 0, v[0], v[1]}, 0xFFAAAAAA);
  bitmap->FillRect(TRect{inset, inset, v[0] - inset, v[1] - inset}, 0xFF646464);
  // The text fits 90 % of the width and 20 % of the height.
  Ref<TVectorText> vector = Ref<TVectorText>::Adopt(CreateSimpleVectorText(DefaultTextFont(), {text}));
  const TFloatPoint size = vector ? vector->GetBitmapSize(1, 0) : TFloatPoint{};
  if (!text.empty() && size.x > 0 && size.y > 0) {
    const double w = v[0], h = v[1];
    // The tighter limit sets the scale. In 640 by 480 the words may take 576 by 96, a ratio of 6.
    // Text of 400 by 50 has ratio 8, so width decides: 576 / 400 = 1.44. Text of 200 by 50 has
    // ratio 4, so height decides: 96 / 50 = 1.92.
    const double s = w * 0.9 / (h * 0.2) <= size.x / size.y ? w * 0.9 / size.x : h * 0.2 / size.y;
    // A producer of our own: the host's may be drawing for another picture meanwhile.
    Ref<TTextProducer> producer = MakeRef<TTextProducer>();
    producer->SetVectorText(vector.Get(), false);
    Ref<TImage> words = Ref<TImage>::Adopt(producer->DrawTextEx(0xFFAAAAAA, 0xFF646464, s, false, false,
                                                                TFloatPoint{}, std::u16string()));
    producer->SetVectorText(nullptr, false);
    TBitmap* drawn = words ? words->GetBitmap() : nullptr;
    if (drawn) {
      const TPoint at{(v[0] - drawn->Width()) / 2, (v[1] - drawn->Height()) / 2};
      bitmap->CopyRect(TRect{at.x, at.y, at.x + drawn->Width(), at.y + drawn->Height()}, drawn, TPoint{0, 0});
    }
  }
  return Wrap(bitmap, u"Sized Text Zaglushka");
}

}  // namespace qv

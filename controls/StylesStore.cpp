/*
 * Reads a style sheet for the light or the dark scheme and answers requests for colours, drawing
 * states, icons and bitmaps fitted to that scheme. The constructor fixes the two end colours
 * first, since defaults and ramp positions are worked out from them. A state request goes from a
 * section to an object of the sheet, and that object notes under "%idx" keys which entry of the
 * store's state list was made from it. States then hand out box images through a generator tied to
 * their scale. The stores are loaded on first request, shared by index, and freed together after
 * the default control styles.
 */
#include "controls/StylesStore.h"

#include <algorithm>
#include <cmath>

#include "controls/ControlStyles.h"
#include "core/ByteString.h"
#include "core/ColorText.h"
#include "core/FileStreams.h"
#include "core/PathMacros.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "imaging/Bitmap.h"
#include "imaging/PixelFormat.h"
#include "text/FontServices.h"
#include "text/VectorIcons.h"

namespace qv {

TStyleSectionHook StyleSectionHookPtr = nullptr;

namespace {

// Tried is kept apart from the result, so one load is attempted per scheme until FreeStylesStores
// resets the entry.
struct TCachedStore {
  TStylesStore* Store = nullptr;
  bool Tried = false;
};
TCachedStore gStores[2];

// Names of scheme keys nest through one another; a chain longer than this is a loop
// the visited list did not catch (it cannot be, but a user's sheet is read first).
constexpr size_t kMaxColorNesting = 64;

uint8_t ClampByte(float v) { return uint8_t(std::clamp(v, 0.0f, 255.0f)); }

// The longest prefix of digits, an optional "." and digits, after an optional "-".
float ReadRampPosition(const std::u16string& text) {
  // Whatever follows the number is ignored, so "0.5x" reads as 0.5, and a lone "-" reads as 0.
  std::string number;
  size_t i = 0;
  if (i < text.size() && text[i] == u'-') number += char(text[i++]);
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') number += char(text[i++]);
  if (i < text.size() && text[i] == u'.') {
    number += char(text[i++]);
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') number += char(text[i++]);
  }
  return float(std::strtod(number.c_str(), nullptr));
}

// Scale 1 gives "%idx", 1.25 gives "%idx125" and 0 gives "%idx0". Other scales that round to the
// same hundredth share a key, and with it a state.
std::u16string CacheKey(float scale) {
  if (scale == 1.0f) return u"%idx";
  return u"%idx" + IntToText(int32_t(std::nearbyint(scale * 100.0f)));
}

}  // namespace

const char16_t* const TStylesStore::SchemeNames[2] = {u"lightcolors", u"darkcolors"};

// In the light scheme "btn" is looked up as "light_btn" and "spdbtn" as "light_spdbtn". A null
// answer sends FindSection on to its ordinary lookup.
TIniList* StyleSectionHook(TStylesStore* store, const std::u16string& name) {
  if (!store || store->SchemeName() != TStylesStore::SchemeNames[ssLightScheme]) return nullptr;
  if (name != u"btn" && name != u"spdbtn") return nullptr;
  return TIniFile::FindSection(store->Sheet(), u"light_" + name);
}

// ---- TStylesStore --------------------------------------------------------------------

TStylesStore::TStylesStore(TStream* stream, const std::u16string& schemeName) : FSchemeName(schemeName) {
  FSheet = Create<TIniFile>();
  FReadable = stream && FSheet->LoadFromStream(stream);
  FScheme = FSheet->GetSection(schemeName);
  FDefault = FSheet->GetSection(u"default");
  FDefaultObject = FDefault->FindObject(u"def");
  // GetStateIn ends its search at this object, so one is made when the sheet has none.
  if (!FDefaultObject) FDefaultObject = new TIniObject(FDefault, u"def", u"");
  if (TFontUtils* services = TextServices())
    services->GetDefaultFont(FDefaultFont);
  else
    FDefaultFont = MakeFontParams(u"Arial", 9.0f, 0, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), true);
  // Both ends of the ramp have to be known before the defaults are parsed, because a default
  // written as a number is a position between them.
  FMinColor = ReadColor(u"min", MakeFColorA(255, 255, 255, 255));
  FMaxColor = ReadColor(u"max", MakeFColorA(0, 0, 0, 255));
  FDefaultFill = ParseColor(FDefaultObject->ReadString(u"fone", u""), FMinColor);
  FDefaultText = ParseColor(FDefaultObject->ReadString(u"color", u""), FMaxColor);
  // The scheme counts as dark when the average channel of the low end is below 128: 30, 30, 30 is
  // dark and white is not.
  FDark = (int32_t(RedOf(FMinColor)) + GreenOf(FMinColor) + BlueOf(FMinColor)) / 3 < 128;
  for (int32_t i = 0; i < 256; ++i) FRamp[i] = RampColor(float(i) / 255.0f);
}

void TStylesStore::Destroy() {
  if (FIcons) TRefObject::Release(FIcons);
  FIcons = nullptr;
  // The states point at objects of the sheet, so they are released while the sheet is still there.
  for (TStyleState* state : FStates) TRefObject::Release(state);
  FStates.clear();
  FFirstItem = nullptr;
  ObjMapClear(FItems);
  if (FSheet) TRefObject::Release(FSheet);
  FSheet = nullptr;
  TRefObject::Destroy();
}

// Interpolates each channel, alpha included, from the low to the high colour. From 255 to 0,
// position 0.5 gives 255 - 128 = 127. Positions outside 0 to 1 run past the ends and are clamped,
// and a result that is not a number falls back to the low colour.
TFColorA TStylesStore::RampColor(float position) const {
  TFColorA result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int32_t lo = (FMinColor >> shift) & 0xFF, hi = (FMaxColor >> shift) & 0xFF;
    const float v = float(lo) + std::nearbyint(float(hi - lo) * position);
    result |= TFColorA(ClampByte(std::isnan(v) ? float(lo) : v)) << shift;
  }
  return result;
}

TFColorA TStylesStore::ParseColor(const std::u16string& text, TFColorA def) {
  std::vector<std::u16string> visited;
  return ParseColorAt(text, def, visited);
}

// A "#" starts a literal colour, a digit or "-" a ramp position, and other text names a scheme key
// whose value is parsed in the same way. With a set to "b" and b set to "a", parsing "a" visits a,
// then b, then finds a in the list and returns the default.
TFColorA TStylesStore::ParseColorAt(const std::u16string& text, TFColorA def, std::vector<std::u16string>& visited) {
  if (text.empty()) return def;
  const char16_t first = text[0];
  if (first == u'#') return ParseColorText(TByteString::FromText(text), def);
  if (first == u'-' || (first >= u'0' && first <= u'9')) return RampColor(ReadRampPosition(text));
  // A key naming itself, directly or through others, has no colour.
  const std::u16string key = LowerCase(text);
  if (visited.size() >= kMaxColorNesting || std::find(visited.begin(), visited.end(), key) != visited.end())
    return def;
  TIniItem* item = TIniList::FindValue(FScheme, text);
  if (!item) return def;
  visited.push_back(key);
  return ParseColorAt(item->GetString(), def, visited);
}

TFColorA TStylesStore::ReadColor(const std::u16string& key, TFColorA def) {
  if (key.empty()) return def;
  // The scheme is asked first, so a key that begins with a digit is not mistaken for a ramp
  // position. The key goes on the visited list at once, which stops a value that leads back to it.
  if (TIniItem* item = TIniList::FindValue(FScheme, key)) {
    std::vector<std::u16string> visited{LowerCase(key)};
    return ParseColorAt(item->GetString(), def, visited);
  }
  return ParseColor(key, def);
}

TFColorA TStylesStore::LookColor(const std::u16string& look, const std::u16string& key, TFColorA def) {
  TIniList* section = look.empty() ? nullptr : FSheet->FindSection(look);
  if (TIniItem* item = TIniList::FindValue(section, key)) {
    // A scheme key is named as it stands, even one that begins with a digit ("3DShadow").
    const std::u16string text = item->GetString();
    return TIniList::FindValue(FScheme, text) ? ReadColor(text, def) : ParseColor(text, def);
  }
  // Unlike ReadColor, a key missing from the scheme is not parsed as a colour here; the caller's
  // default stands.
  if (key.empty() || !TIniList::FindValue(FScheme, key)) return def;
  return ReadColor(key, def);
}

TIniList* TStylesStore::FindSection(const std::u16string& name) {
  // The hook goes first so that a scheme's own variant wins over the plain section. A name found
  // nowhere gets the default section.
  if (StyleSectionHookPtr)
    if (TIniList* section = StyleSectionHookPtr(this, name)) return section;
  // An empty name would answer the lines before the first section.
  if (!name.empty())
    if (TIniList* section = FSheet->FindSection(name)) return section;
  if (!FDefault) FDefault = FSheet->GetSection(u"default");
  return FDefault;
}

TStyleItem* TStylesStore::GetItem(const std::u16string& name) {
  // One item is kept per name, including a name without a section of its own, whose item then
  // works on the default section.
  if (auto* item = static_cast<TStyleItem*>(ObjMapLookup(FItems, name, true))) return item;
  auto* item = Create<TStyleItem>(this, name, FindSection(name));
  item->Next = FFirstItem;
  FFirstItem = item;
  ObjMapAdd(FItems, TByteString::FromText(name), item);
  return item;
}

TStyleState* TStylesStore::GetState(const std::u16string& sectionName, const std::u16string& stateName, float scale) {
  return GetStateIn(FindSection(sectionName), stateName, scale);
}

TIniObject* TStylesStore::FindStateObject(TIniList* section, const std::u16string& stateName) {
  if (!section || stateName.empty()) return nullptr;
  // A plain value under the state's name redirects it. "btn.hot" means the object hot of section
  // btn, and "hot" without a dot means that object of the default section. If the target is
  // missing or the text starts with a dot, the section's own object is used.
  if (TIniItem* alias = section->FindValue(stateName)) {
    const std::u16string target = alias->GetString();
    const size_t dot = target.find(u'.');
    TIniObject* object = nullptr;
    if (dot == std::u16string::npos)
      object = FDefault->FindObject(target);
    else if (dot > 0)
      object = TIniList::FindObject(FSheet->FindSection(target.substr(0, dot)), target.substr(dot + 1));
    if (object) return object;
  }
  return section->FindObject(stateName);
}

// Looks for the object in the section, then in the default section, then settles for the default
// object, so an unknown name still gets a state. The store keeps the reference in FStates, and
// callers hold a borrowed pointer that lasts until the store is destroyed.
TStyleState* TStylesStore::GetStateIn(TIniList* section, const std::u16string& stateName, float scale) {
  // The negated test also catches a value that is not a number. Scale 0 stands for a state not yet
  // tied to a scale.
  if (!(scale >= 0.0f) || !std::isfinite(scale)) scale = 0.0f;
  TIniObject* object = FindStateObject(section, stateName);
  if (!object) object = FindStateObject(FDefault, stateName);
  if (!object) object = FDefaultObject;

  const std::u16string key = CacheKey(scale);
  // A number the sheet itself brought (a user's file may hold any key) names no state
  // unless that state was read from this very object.
  const auto stateAt = [&](TIniItem* item) -> TStyleState* {
    if (!item) return nullptr;
    const int32_t index = item->GetInteger(-1);
    if (index < 0 || index >= int32_t(FStates.size()) || FStates[index]->Object != object) return nullptr;
    return FStates[index];
  };
  if (TStyleState* state = stateAt(object->FindValue(key))) return state;
  TIniItem* unbound = scale > 0 ? object->FindValue(u"%idx0") : nullptr;
  // The first request with a real scale takes over a state made at scale 0. A request at 0 makes
  // state 0; one at 1.5 sets its scale and notes 0 under "%idx150"; one at 2 finds the state taken
  // and makes state 1.
  if (TStyleState* state = stateAt(unbound); state && state->Scale == 0.0f) {
    state->Scale = scale;
    state->CreateBoxGenerator();
    object->GetValue(key)->SetInteger(int32_t(std::find(FStates.begin(), FStates.end(), state) - FStates.begin()));
    return state;
  }
  auto* state = Create<TStyleState>(this, scale, object);
  state->Load();
  if (scale > 0) state->CreateBoxGenerator();
  const int32_t index = int32_t(FStates.size());
  FStates.push_back(state);
  object->GetValue(key)->SetInteger(index);
  // When no unscaled state exists, the new one is noted for scale 0 as well, so later requests
  // without a scale share it.
  if (scale > 0 && !stateAt(unbound)) object->GetValue(u"%idx0")->SetInteger(index);
  return state;
}

// The channels are inverted and sent through the ramp: white lands on entry 0, the low colour, and
// black on entry 255, the high colour. Each channel is looked up by its own value, and alpha is
// kept.
TFColorA TStylesStore::AdaptColor(TFColorA color, const TFColorA* ramp) {
  const TFColorA r = ramp[255 - RedOf(color)], g = ramp[255 - GreenOf(color)], b = ramp[255 - BlueOf(color)];
  return MakeFColorA(RedOf(r), GreenOf(g), BlueOf(b), AlphaOf(color));
}

// Takes over the caller's reference and hands one back, so the caller must go on with the result
// alone. In a light scheme, or when the 32-bit copy fails, that is the same bitmap; otherwise the
// old one is released and a new one returned. A 24-bit bitmap keeps its format, and other layouts
// come back as 32-bit.
TBitmap* TStylesStore::AdaptBitmap(TBitmap* bitmap) {
  if (!FDark || !bitmap) return bitmap;
  const int32_t bits = bitmap->Format() ? bitmap->Format()->BitsPerPixel : 0;
  TPixelFormat* format = bits == 24 ? bitmap->Format() : pfA8R8G8B8;
  TBitmap* source = bitmap;
  // Other layouts are read through a 32-bit copy.
  if (bits != 24 && bitmap->Format() != pfA8R8G8B8) {
    source = bitmap->CloneAs(pfA8R8G8B8, TDirectBitmap::StaticClassInfo(), {});
    if (!source) return bitmap;
  }
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  auto* result = Create<TDirectBitmap>(w, h, format);
  std::vector<uint32_t> row32(size_t(std::max(w, 1)));
  std::vector<TFColor> row24(size_t(std::max(w, 1)));
  for (int32_t y = 0; y < h; ++y) {
    if (bits == 24) {
      source->ReadRow24(row24.data(), 0, 0, y, w);
      TFColor* out = result->Row24(y);
      for (int32_t x = 0; x < w; ++x) {
        const TFColor& p = row24[x];
        out[x] = TFColor{BlueOf(FRamp[255 - p.b]), GreenOf(FRamp[255 - p.g]), RedOf(FRamp[255 - p.r])};
      }
    } else {
      source->ReadRow32(row32.data(), 0, 0, y, w);
      uint32_t* out = result->Row32(y);
      for (int32_t x = 0; x < w; ++x) out[x] = AdaptColor(row32[x], FRamp);
    }
  }
  if (source != bitmap) TRefObject::Release(source);
  TRefObject::Release(bitmap);
  return result;
}

// Recolours a 32-bit bitmap in place and leaves grey pixels as they are. The first pass finds the
// largest distance of a channel from its pixel's grey; the second stretches the distances so that
// the most colourful pixel moves almost fully to the target. Other bitmaps are returned untouched.
TBitmap* TStylesStore::TintBitmap(TBitmap* bitmap, TFColorA color) {
  auto* direct = dynamic_cast<TDirectBitmap*>(bitmap);
  if (!direct || !direct->Format() || direct->Format()->BitsPerPixel != 32) return bitmap;
  const int32_t w = direct->Width(), h = direct->Height();
  int32_t largest = 0;
  const auto greyAndDistance = [](uint32_t p, int32_t& g) {
    const int32_t b = BlueOf(p), gr = GreenOf(p), r = RedOf(p);
    g = (b + 2 * gr + r) / 4;
    return std::max({std::abs(b - g), std::abs(gr - g), std::abs(r - g)});
  };
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t* row = direct->Row32(y);
    for (int32_t x = 0; x < w; ++x) {
      int32_t g = 0;
      largest = std::max(largest, greyAndDistance(row[x], g));
    }
  }
  const int32_t target[3] = {BlueOf(color), GreenOf(color), RedOf(color)};
  for (int32_t y = 0; y < h; ++y) {
    uint32_t* row = direct->Row32(y);
    for (int32_t x = 0; x < w; ++x) {
      int32_t g = 0;
      int32_t d = greyAndDistance(row[x], g);
      // The test avoids a division by zero in an all-grey bitmap. With a largest distance of 100,
      // a pixel at 50 gets 127; a grey of 100 with a target channel of 200 then becomes 100 + 49 =
      // 149.
      if (largest >= 1) d = d * 255 / largest;
      uint32_t out = row[x] & 0xFF000000u;
      for (int c = 0; c < 3; ++c) out |= uint32_t(std::clamp(g - d * (g - target[c]) / 256, 0, 255)) << (8 * c);
      row[x] = out;
    }
  }
  return bitmap;
}

TImage* TStylesStore::GetIconImage(const std::u16string& name, int32_t width, int32_t height, TFColorA defaultColor,
                                   int32_t rotation) {
  TIniObject* icon = TIniList::FindObject(FSheet->FindSection(u"icons"), name);
  if (!icon) return nullptr;
  // One icon object serves the whole store, so Load has to come right before Render. Its colour
  // names are resolved through this store's scheme.
  if (!FIcons) {
    FIcons = Create<TVectorIcon>();
    FIcons->ResolveColor = TIconColorResolver::Bind<&TStylesStore::ResolveIconColor>(this);
  }
  if (!FIcons->Load(icon)) return nullptr;
  return FIcons->Render(width, height, defaultColor, rotation);
}

// ---- TStyleItem ----------------------------------------------------------------------

TStyleItem::TStyleItem(TStylesStore* store, const std::u16string& name, TIniList* section)
    : Name(TByteString::FromText(name).ToStdString()), Store(store), Section(section) {}

void TStyleItem::Destroy() {
  for (TRefObject* object : FStyleObjects) TRefObject::Release(object);
  FStyleObjects.clear();
  TRefObject::Destroy();
}

TStyleState* TStyleItem::GetState(const std::u16string& stateName, float scale) {
  // The section was settled when the item was made, so neither the hook nor the name lookup runs
  // again here.
  return Store->GetStateIn(Section, stateName, scale);
}

// ---- TStyleState ---------------------------------------------------------------------

TStyleState::TStyleState(TStylesStore* store, float scale, TIniObject* object)
    : Store(store), Scale(scale), Object(object) {}

void TStyleState::Destroy() {
  if (BoxGenerator) TRefObject::Release(BoxGenerator);
  BoxGenerator = nullptr;
  TRefObject::Destroy();
}

float TStyleState::ReadFloat(const std::u16string& key, float def) const {
  const double v = TIniItem::GetFloat(TIniList::FindValue(Object, key), def);
  // A value that is infinite or not a number gives the default, which keeps it out of the box
  // generator.
  return std::isfinite(v) ? float(v) : def;
}

void TStyleState::Load() {
  // The text colour is read first because the frame colour falls back to it when the sheet names
  // none.
  TextColor = Store->ParseColor(TIniList::ReadString(Object, u"color", u""), Store->DefaultTextColor());
  FillColor = Store->ParseColor(TIniList::ReadString(Object, u"fone", u""), Store->DefaultFill());
  Font = Store->DefaultFont();
  Font.Color = FColorAToFColor(TextColor);
  Font.Color2 = FColorAToFColor(FillColor);
  Font.SingleColor = false;
  FrameColor = Store->ParseColor(TIniList::ReadString(Object, u"framecolor", u""), TextColor);
  Kind = UnicodeSameText(TIniList::ReadString(Object, u"typ", u""), u"9patch") ? skNinePatch : skBox;
}

void TStyleState::CreateBoxGenerator() {
  // Nine-patch states get no generator, so GetBoxImage returns null for them. An existing
  // generator is kept, which makes repeated calls harmless.
  if (Kind != skBox || BoxGenerator) return;
  BoxGenerator = Create<TBoxGenerator>(Scale, FillColor, FrameColor, ReadFloat(u"frame", 0), ReadFloat(u"round", 0));
}

TStageView* TStyleState::GetBoxImage(int32_t width, int32_t height) {
  CreateBoxGenerator();
  return BoxGenerator ? BoxGenerator->GetView(width, height) : nullptr;
}

// The view variable owns one reference, and GetBoxImage delivers another. If both are the same
// image, the extra reference is released and the result is false; otherwise the old view is
// replaced, possibly by null, and the result is true.
bool TStyleState::UpdateBoxImage(TStyleState* state, TStageView*& view, int32_t width, int32_t height) {
  TStageView* next = state ? state->GetBoxImage(width, height) : nullptr;
  if (next == view) {
    if (next) TRefObject::Release(next);
    return false;
  }
  if (view) TRefObject::Release(view);
  view = next;
  return true;
}

// ---- Loading -------------------------------------------------------------------------

TStylesStore* LoadStyleSheet(int32_t schemeIndex) {
  if (schemeIndex < 0 || schemeIndex > 1) return nullptr;
  TStylesStore* store = nullptr;
  const std::u16string candidates[] = {u"styles.txt", u"%ZKROOT%\\Src\\Composite\\Controls\\styles.txt"};
  // The first file that opens and reads as a sheet wins. The built-in resource is the last resort,
  // and its store is returned without the readable test, since the constructor also copes with a
  // null stream by using its default colours.
  for (const std::u16string& candidate : candidates) {
    const std::u16string path = ResolveAgainstProgramFolder(ExpandPathMacros(candidate));
    TStream* stream = OpenReadStreamHook ? OpenReadStreamHook(path) : nullptr;
    if (!stream) continue;
    store = Create<TStylesStore>(stream, TStylesStore::SchemeNames[schemeIndex]);
    TRefObject::Release(stream);
    if (store->Readable()) return store;
    // A file that opens but does not read as a sheet counts as unreadable.
    TRefObject::Release(store);
    store = nullptr;
  }
  TStream* builtIn = LoadResourceStream(u"styles");
  store = Create<TStylesStore>(builtIn, TStylesStore::SchemeNames[schemeIndex]);
  if (builtIn) TRefObject::Release(builtIn);
  return store;
}

TStylesStore* GetStylesStore(int32_t schemeIndex) {
  if (schemeIndex < 0 || schemeIndex > 1) return nullptr;
  TCachedStore& cached = gStores[schemeIndex];
  if (!cached.Tried) {
    // Set before loading, so a request for the same scheme made during the load gets null instead
    // of starting a second load.
    cached.Tried = true;
    cached.Store = LoadStyleSheet(schemeIndex);
  }
  return cached.Store;
}

void FreeStylesStores() {
  // The default control styles refer to the stores and their items, so they go first. Clearing the
  // entries afterwards lets a later request load the sheet again.
  FreeDefaultControlStyles();
  for (TCachedStore& cached : gStores) {
    if (cached.Store) TRefObject::Release(cached.Store);
    cached = TCachedStore();
  }
}

void InitStylesStore() { StyleSectionHookPtr = &StyleSectionHook; }

void FinalizeStylesStore() {
  FreeStylesStores();
  StyleSectionHookPtr = nullptr;
}

}  // namespace qv

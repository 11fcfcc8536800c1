/*
 * Composes button pictures from a theme's nine part rectangles and a request for state, width and
 * colour shift. A producer first takes in its layout, either parsed from a stream or built in
 * memory for a custom theme, and DrawButton then checks that layout, assembles the bitmap and
 * recolours it. Preset images come through the shared ButtonBitmaps cache, which on a miss calls
 * back into the producer set as its Owner. InitButtonGenerator has to run before drawing, since
 * without the cache DrawButton returns error pictures.
 */
#include "slide_render/ButtonGenerator.h"

#include <algorithm>

#include "core/HashList.h"
#include "core/SysUtils.h"
#include "data/IniFile.h"
#include "data/ValueConverters.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/ProjectFileAccessor.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "slide_render/HSLColorize.h"
#include "slide_render/NineSlice.h"
#include "text/TextImages.h"
#include "text/TextProducer.h"
#include "text/VectorText.h"

namespace qv {

const std::u16string kBtnIniFileName = u"btn.ini";
const std::u16string kButtonKeyPrefix = u"Button: ";
const std::u16string kCustomButtonPrefix = u"CustomBtn:";
const std::u16string kDefaultButtonTheme = u"Aqua";

TButtonGeneratorFactory ButtonGeneratorFactory = nullptr;
THashBitmaps* ButtonBitmaps = nullptr;

namespace {
// Indexed by the state number, as kStateFiles is, so both keep the order normal, hover, click.
const char16_t* const kStateSections[3] = {u"NormalState", u"HoverState", u"ClickState"};
const char16_t* const kStateFiles[3] = {u"preset_normal", u"preset_hover", u"preset_click"};
// The order has to match the bp constants, because ReadTheme and LoadCustom index this table by
// part number.
const char16_t* const kPartKeys[bpCount] = {u"LeftTop",     u"Top",        u"RightTop", u"Right", u"RightBottom",
                                            u"Bottom",      u"LeftBottom", u"Left",     u"Center"};

// Strips only the space character; tabs stay, and a text of nothing but spaces becomes empty.
std::u16string TrimSpaces(const std::u16string& s) {
  const std::size_t a = s.find_first_not_of(u' ');
  if (a == std::u16string::npos) return {};
  return s.substr(a, s.find_last_not_of(u' ') - a + 1);
}

// A field that does not parse counts as 0, so a malformed key or ini value never stops the parsing
// functions below.
int32_t IntOr0(const std::u16string& s) {
  int32_t v = 0;
  return ParseKeyInt(TrimSpaces(s), v) ? v : 0;
}

std::u16string RectText(const std::u16string& file, int32_t l, int32_t t, int32_t r, int32_t b) {
  return file + u"," + IntToText(l) + u"," + IntToText(t) + u"," + IntToText(r) + u"," + IntToText(b);
}

// Right and Bottom are exclusive, so they may equal the image size. Empty parts with Left equal to
// Right pass as well.
bool PartInside(const TBtnIniString& p, int32_t w, int32_t h) {
  return p.Left >= 0 && p.Top >= 0 && p.Left <= p.Right && p.Top <= p.Bottom && p.Right <= w && p.Bottom <= h;
}

// Pixel copies that never leave either bitmap.
struct TPartCopier {
  TSysBitmap* Src;
  TSysBitmap* Dst;
  // Leaves v unset when it returns false, so the caller has to test the result before using the
  // pixel.
  bool Get(int32_t x, int32_t y, uint32_t& v) const {
    if (x < 0 || y < 0 || x >= Src->Width() || y >= Src->Height()) return false;
    v = Src->Row32(y)[x];
    return true;
  }
  void Put(int32_t x, int32_t y, uint32_t v) const {
    if (x >= 0 && y >= 0 && x < Dst->Width() && y < Dst->Height()) Dst->Row32(y)[x] = v;
  }
};
}  // namespace

bool IsPlainThemeName(const std::u16string& theme) {
  if (theme.empty() || theme == u"." || theme == u"..") return false;
  for (char16_t c : theme)
    if (c == u'/' || c == u'\\' || c == u':' || c < 32) return false;
  return true;
}

bool IsThemeRelativeName(const std::u16string& name) {
  if (name.empty() || name[0] == u'/' || name[0] == u'\\') return false;
  std::u16string part;
  // Runs one step past the end with a pretended slash, so the last component meets the same test
  // as the others: in "a/.." the part ".." is caught at i = 4.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const char16_t c = i < name.size() ? name[i] : u'/';
    if (c == u':' || (c < 32 && i < name.size())) return false;
    if (c == u'/' || c == u'\\') {
      if (part == u"..") return false;
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  return true;
}

// State 1, width 120 and no colour shift for Aqua give "Button: 1:120:0:0:0:Aqua". For a custom
// theme the last field itself holds a colon, because the producer's Key is "CustomBtn:" plus the
// name.
std::u16string BuildButtonKey(const std::u16string& theme, int32_t state, int32_t width, int32_t hue,
                              int32_t saturation, int32_t lightness) {
  return kButtonKeyPrefix + IntToText(state) + u":" + IntToText(width) + u":" + IntToText(hue) + u":" +
         IntToText(saturation) + u":" + IntToText(lightness) + u":" + theme;
}

void ParseButtonKey(const std::u16string& key, std::u16string& theme, int32_t& state, int32_t& width, int32_t& hue,
                    int32_t& saturation, int32_t& lightness) {
  // Positions count from 1, so the split starts at 9, just after the eight characters of the
  // prefix. The prefix itself is not checked here.
  std::vector<std::u16string> f = SplitKeyFields(key, static_cast<int32_t>(kButtonKeyPrefix.size()) + 1, u':', 6);
  // Pads a short key with empty fields so that the indexing below stays in range.
  f.resize(6);
  // Only the low byte is kept: -1 becomes 255, which DrawButton then refuses as a state.
  state = IntOr0(f[0]) & 0xFF;
  width = IntOr0(f[1]);
  hue = IntOr0(f[2]);
  saturation = IntOr0(f[3]);
  lightness = IntOr0(f[4]);
  theme = f[5];
}

// Field 0 is the prefix word, since the split starts at the first character. "CustomBtn:2:Foo"
// gives state 2 and name "Foo", the form in which LoadCustom asks for its state images.
void ParseCustomBtnKey(const std::u16string& key, int32_t& state, std::u16string& name) {
  std::vector<std::u16string> f = SplitKeyFields(key, 1, u':', 3);
  f.resize(3);
  state = IntOr0(f[1]);
  name = f[2];
}

// "a.png,0,0,10,8" gives the file a.png and a part 10 wide and 8 high. Missing numbers become 0
// and fields after the fifth are ignored.
TBtnIniString ParseBtnIniString(const std::u16string& text) {
  std::vector<std::u16string> f = SplitKeyFields(text, 1, u',', INT32_MAX);
  f.resize(std::max<std::size_t>(f.size(), 5));
  TBtnIniString s;
  s.FileName = f[0];
  s.Left = IntOr0(f[1]);
  s.Top = IntOr0(f[2]);
  s.Right = IntOr0(f[3]);
  s.Bottom = IntOr0(f[4]);
  return s;
}

// ---- THashBitmaps ---------------------------------------------------------------------

THashBitmaps::THashBitmaps(int32_t buckets) { FList = Create<THashList>(buckets); }

// Clear has to come first, as it reaches the images through FList.
void THashBitmaps::Destroy() {
  Clear();
  TRefObject::Free(FList);
  FList = nullptr;
  TRefObject::Destroy();
}

// The list is cleared only after the walk, because its entries hold the sole pointers through
// which the cache's references can be released.
void THashBitmaps::Clear() {
  for (int32_t b = 0; b < FList->BucketCount(); ++b) {
    THashItem* bucket = FList->Bucket(b);
    if (!bucket) continue;
    for (TKeyItem* e = bucket->First(); e; e = e->Next())
      for (int32_t i = 0; i < e->Count(); ++i) TRefObject::Free(static_cast<TImage*>(e->GetItem(i)));
  }
  FList->Clear(false);
}

// The first image under a key wins; a later one is ignored and gains no reference. A null image
// still creates the key, and GetBitmap then answers null for it without asking the loader.
void THashBitmaps::AddBitmap(const std::u16string& key, TImage* image) {
  bool created = false;
  TKeyItem* entry = FList->FindOrAdd(key, created);
  if (!created) return;
  if (image) {
    TRefObject::AddRef(image);
    entry->Add(image);
  }
}

TImage* THashBitmaps::GetBitmap(const std::u16string& key) {
  TKeyItem* entry = nullptr;
  if (FList->Find(key, entry)) return entry->Count() > 0 ? static_cast<TImage*>(entry->GetItem(0)) : nullptr;
  // A failed load is remembered too: the key is added without an image, so later lookups return
  // null until Clear. The key is added only after the loader returns, so a loader that throws
  // leaves no entry.
  TImage* image = Owner && Owner->LoadImage ? Owner->LoadImage(key) : nullptr;
  entry = FList->Add(key);
  if (image) entry->Add(image);  // the cache takes over the loader's reference
  return image;
}

// ---- TButtonProducer --------------------------------------------------------------------

void TButtonProducer::Destroy() {
  for (TImage*& image : StateImages) {
    TRefObject::Free(image);
    image = nullptr;
  }
  TRefObject::Free(TextProducer);
  TextProducer = nullptr;
  // The cache can outlive this producer; a stale Owner would make the next miss call into a freed
  // object.
  if (ButtonBitmaps && ButtonBitmaps->Owner == this) ButtonBitmaps->Owner = nullptr;
  TRefObject::Destroy();
}

void TButtonProducer::ReadTheme(TIniFile* ini) {
  for (int32_t s = 0; s < 3; ++s) {
    TIniList* section = ini->FindSection(kStateSections[s]);
    for (int32_t p = 0; p < bpCount; ++p)
      Ini.States[s][p] = ParseBtnIniString(TIniItem::GetString(TIniList::FindValue(section, kPartKeys[p])));
  }
  TIniList* text = ini->FindSection(u"TextParams");
  Ini.Color = ReadColor24(TIniList::FindValue(text, u"Color"), MakeFColor(0, 0, 0));
  Ini.BtnOffset = static_cast<float>(TIniItem::GetFloat(TIniList::FindValue(text, u"BtnOffset"), 0));
  Ini.BtnMinWidth = static_cast<float>(TIniItem::GetFloat(TIniList::FindValue(text, u"BtnMinWidth"), 0));
  // The names stand in the order of fmNearest, fmBilinear and fmDefault, because the index found
  // is stored as the value.
  Ini.Filtering = static_cast<uint8_t>(TIniItem::IndexOfValue(TIniList::FindValue(text, u"Filtering"),
                                                              {u"Nearest", u"Bilinear", u"Default"}, true, fmDefault));
  // The expected image size is derived from the normal state: a right part ending at column 100
  // and a bottom part ending at row 30 mean 100 by 30. DrawButton holds the images of all three
  // states to this size.
  Ini.Width = Ini.States[0][bpRight].Right;
  Ini.Height = Ini.States[0][bpBottom].Bottom;
  Loaded = true;
}

bool TButtonProducer::LoadFromStream(TStream* stream, const std::u16string& theme) {
  // The theme becomes part of every image path: it must name one folder.
  if (!stream || !IsPlainThemeName(theme)) return false;
  Ref<TIniFile> ini = MakeRef<TIniFile>();
  if (!ini->LoadFromStream(stream)) return false;
  // Set only after the text was read, so a failed load leaves Key, Ini and Loaded as they were.
  Key = theme;
  ReadTheme(ini.Get());
  return true;
}

// Writes an ini in memory from the generator's inner rectangles and passes it to ReadTheme, so
// custom and preset themes end up in the same layout. The prefix in Key holds a colon, which
// IsPlainThemeName refuses, so a custom theme cannot share a Key with a preset one.
void TButtonProducer::LoadCustom(const std::u16string& name, TProjectFileAccessor* accessor) {
  Key = kCustomButtonPrefix + name;
  Ref<TIniFile> ini = MakeRef<TIniFile>();
  Ref<TButtonGenerator> generator;
  if (ButtonGeneratorFactory) generator = Ref<TButtonGenerator>::Adopt(ButtonGeneratorFactory());
  const bool styled = generator && generator->LoadCustomButton(name);
  for (int32_t s = 0; s < 3; ++s) {
    // Releases the image of an earlier call before the slot is filled again.
    TRefObject::Free(StateImages[s]);
    StateImages[s] = nullptr;
    // Without the style generator there is nothing to cut: the state stays unmatched and
    // drawing it shows the error picture.
    if (styled && accessor) StateImages[s] = accessor->GetImageHandle(kCustomButtonPrefix + IntToText(s) + u":" + name);
    const TRect in = styled ? generator->GetInnerRect(s) : TRect{};
    const int32_t W = StateImages[s] ? StateImages[s]->Width() : 0;
    const int32_t H = StateImages[s] ? StateImages[s]->Height() : 0;
    const std::u16string file = kStateFiles[s];
    // Listed in the order of the bp constants, clockwise from the top left with the centre last.
    // An inner rectangle of 10,8,90,22 in a 100 by 30 image gives a top part of 10,0,90,8 and a
    // right part of 90,8,100,22.
    const TRect rects[bpCount] = {{0, 0, in.left, in.top},          {in.left, 0, in.right, in.top},
                                  {in.right, 0, W, in.top},         {in.right, in.top, W, in.bottom},
                                  {in.right, in.bottom, W, H},      {in.left, in.bottom, in.right, H},
                                  {0, in.bottom, in.left, H},       {0, in.top, in.left, in.bottom},
                                  {in.left, in.top, in.right, in.bottom}};
    for (int32_t p = 0; p < bpCount; ++p)
      ini->WriteString(kStateSections[s], kPartKeys[p],
                       RectText(file, rects[p].left, rects[p].top, rects[p].right, rects[p].bottom));
  }
  ini->WriteString(u"TextParams", u"Color", u"0,0,0");
  ini->WriteString(u"TextParams", u"BtnOffset", u"50");
  ini->WriteString(u"TextParams", u"BtnMinWidth", u"100");
  ini->WriteString(u"TextParams", u"Filtering", u"Default");
  ReadTheme(ini.Get());
}

// Presets are assembled part by part and custom themes by the nine-slice drawing; both then share
// the recolouring and naming. The output bitmap is created only after every part is known to lie
// inside the source.
TImage* TButtonProducer::DrawButton(int32_t state, bool isCustom, int32_t width, int32_t hue, int32_t saturation,
                                    int32_t lightness) {
  if (!ButtonBitmaps) return MakeErrorImage(u"FileOpenError");
  if (state < 0 || state > 2) return nullptr;
  const TBtnIniSection& sec = Ini.States[state];
  // These are the four border thicknesses. Left and top are measured from the image origin, right
  // and bottom as differences: a right part from 90 to 100 gives rw 10.
  const int32_t lw = sec[bpLeft].Right, th = sec[bpTop].Bottom;
  const int32_t rw = sec[bpRight].Right - sec[bpRight].Left, bh = sec[bpBottom].Bottom - sec[bpBottom].Top;
  // Side parts are copied at fixed columns: a narrower button cannot hold them.
  if (width < 1 || width < std::max(lw, rw) || width > kMaxButtonWidth) return nullptr;
  const int32_t W = Ini.Width, H = Ini.Height;
  const std::u16string& file = sec[bpCenter].FileName;
  const std::u16string incorrect = u"Incorrect Image: ";

  TImage* image = isCustom ? StateImages[state] : nullptr;
  if (!image) {
    // All nine names have to pass, although only the centre part's file is loaded: a state is cut
    // from one image.
    for (const TBtnIniString& part : sec)
      if (!isCustom && !IsThemeRelativeName(part.FileName)) return MakeErrorImage(incorrect + part.FileName);
    if (!IsThemeRelativeName(file)) return MakeErrorImage(incorrect + file);
    // The cache is shared by all producers, so the owner is set right before the lookup; otherwise
    // a miss would go to the loader of whichever producer drew last. The image returned is
    // borrowed and is not released here.
    ButtonBitmaps->Owner = this;
    image = ButtonBitmaps->GetBitmap(Key + u"\\" + file);
  }
  // Stays null when the image is missing, differs in size from the ini or yields no TSysBitmap;
  // all of these end in the same error picture.
  TSysBitmap* src = nullptr;
  if (image && image->Width() == W && image->Height() == H && image->Store())
    src = dynamic_cast<TSysBitmap*>(image->Store()->GetBitmap(0, pfA8R8G8B8, TSysBitmap::StaticClassInfo()));
  if (!src || H < 1) return MakeErrorImage(incorrect + file);
  // TPartCopier clips by itself, but the nine-slice branch does not go through it. The check also
  // bounds the row and column loops below by the image size.
  for (const TBtnIniString& part : sec)
    if (!PartInside(part, W, H)) return MakeErrorImage(incorrect + part.FileName);

  TSysDirectWrapper* bmp = CreateSysDirectBitmap(width, H, pfA8R8G8B8);
  if (isCustom) {
    T9Patch record;
    NineSliceSetImage(record, src, lw, th, rw, bh);
    NineSliceDraw(bmp, TRect{0, 0, width, H}, record);
    NineSliceClear(record);
  } else {
    const TPartCopier c{src, bmp};
    // With 10-pixel sides, 8-pixel top and bottom and a height of 30, width 200 gives x0 10, x1
    // 190, y0 8 and y1 22. At width 15, x1 is 5: the stretched band is empty and the right parts,
    // drawn after the left ones, overwrite the columns they share.
    const int32_t x0 = lw, x1 = width - rw, y0 = th, y1 = H - bh;
    // Asked after each row. A false answer ends only the current part; each later part still
    // copies its first row, and the partly filled picture is recoloured and returned.
    auto goOn = [&] { return GenProgressGoesOn(Progress, this); };
    // Stretched parts: one source column repeated over the band.
    auto stretch = [&](const TBtnIniString& p, int32_t rowFrom, int32_t rowTo, int32_t destRow0) {
      for (int32_t y = rowFrom; y < rowTo; ++y) {
        uint32_t v;
        if (c.Get(p.Left, y, v))
          for (int32_t x = x0; x < x1; ++x) c.Put(x, destRow0 + (y - rowFrom), v);
        if (!goOn()) break;
      }
    };
    // Fixed parts: columns copied to destCol0 onwards.
    auto block = [&](const TBtnIniString& p, int32_t rowFrom, int32_t rowTo, int32_t destRow0, int32_t destCol0) {
      for (int32_t y = rowFrom; y < rowTo; ++y) {
        for (int32_t x = p.Left; x < p.Right; ++x) {
          uint32_t v;
          if (c.Get(x, y, v)) c.Put(destCol0 + (x - p.Left), destRow0 + (y - rowFrom), v);
        }
        if (!goOn()) break;
      }
    };
    const TBtnIniString &center = sec[bpCenter], &top = sec[bpTop], &bottom = sec[bpBottom];
    // The centre, left and right parts take their rows from y0 to y1, not from their own Top and
    // Bottom. The height is never scaled, so source and target rows are the same.
    stretch(center, y0, y1, y0);
    stretch(top, top.Top, top.Bottom, top.Top);
    stretch(bottom, bottom.Top, bottom.Bottom, y1);
    block(sec[bpLeft], y0, y1, y0, sec[bpLeft].Left);
    block(sec[bpRight], y0, y1, y0, x1);
    block(sec[bpLeftTop], sec[bpLeftTop].Top, sec[bpLeftTop].Bottom, sec[bpLeftTop].Top, sec[bpLeftTop].Left);
    block(sec[bpRightTop], sec[bpRightTop].Top, sec[bpRightTop].Bottom, sec[bpRightTop].Top, x1);
    block(sec[bpRightBottom], sec[bpRightBottom].Top, sec[bpRightBottom].Bottom, y1, x1);
    block(sec[bpLeftBottom], sec[bpLeftBottom].Top, sec[bpLeftBottom].Bottom, y1, sec[bpLeftBottom].Left);
  }
  // Works on the new bitmap, so one cached theme image serves every hue, saturation and lightness.
  ColorizeRectHSL(bmp, TRect{0, 0, width, H}, this, hue, saturation, lightness);
  return ImageFromBitmap(bmp, true, BuildButtonKey(Key, state, width, hue, saturation, lightness));
}

TImage* TButtonProducer::MakeErrorImage(const std::u16string& text) {
  // Light text on dark grey, as the other stand-in pictures of a show look.
  const TFColorA ink = 0xFFE6E6E6u, ground = 0xFF646464u;
  // Gives text of 18 points.
  constexpr double kErrorTextScale = 0.25;  // of the 72-point outlines
  if (!TextProducer) TextProducer = Create<TTextProducer>();
  TImage* image = nullptr;
  if (TSimpleVectorText* vt = CreateSimpleVectorText(DefaultTextFont(), {text})) {
    TextProducer->SetVectorText(vt, true);
    image = TextProducer->DrawTextEx(ink, ground, kErrorTextScale, false, false, TFloatPoint{}, text);
  }
  // Null here means that either the outlines or the drawing of the text failed; the plain picture
  // below then takes its place.
  if (image) return image;
  TSysDirectWrapper* bmp = CreateSysDirectBitmap(64, 16, pfA8R8G8B8);
  bmp->FillRect(TRect{0, 0, 64, 16}, ground);
  return ImageFromBitmap(bmp, true, text);
}

// ---- TButtonProducerHost ------------------------------------------------------------------

TButtonProducerHost::TButtonProducerHost() { Producers = Create<TList>(); }

// The list holds bare pointers, so the producers are released before it.
void TButtonProducerHost::Destroy() {
  for (int32_t i = 0; i < Producers->Count(); ++i) TRefObject::Free(static_cast<TButtonProducer*>(Producers->GetItem(i)));
  TRefObject::Free(Producers);
  Producers = nullptr;
  TRefObject::Destroy();
}

// A new producer has an empty Key and is found under its theme only once LoadFromStream or
// LoadCustom has set it. Custom themes have to be looked up with their prefix.
TButtonProducer* TButtonProducerHost::GetProducer(const std::u16string& theme) {
  for (int32_t i = Producers->Count() - 1; i >= 0; --i) {
    auto* p = static_cast<TButtonProducer*>(Producers->GetItem(i));
    if (p->Key == theme) return p;
  }
  auto* p = Create<TButtonProducer>();
  // Copied once, at creation: changing the host's LoadImage or Progress later does not reach
  // producers that already exist.
  p->LoadImage = LoadImage;
  p->Progress = Progress;
  Producers->Add(p);
  return p;
}

// Repeated calls keep the existing cache and its images.
void InitButtonGenerator() {
  if (!ButtonBitmaps) ButtonBitmaps = Create<THashBitmaps>(200);
}

// The pointer is reset because DrawButton and the producers' Destroy test it, and both may still
// run afterwards.
void FinalizeButtonGenerator() {
  TRefObject::Free(ButtonBitmaps);
  ButtonBitmaps = nullptr;
}

}  // namespace qv

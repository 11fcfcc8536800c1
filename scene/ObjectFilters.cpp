/*
 * Colour filters that rewrite the pixels of a 32-bit lookup bitmap one after another. A registry
 * turns the name of a settings block into a filter, whose Read ties it to that block and
 * recomputes its working values when the revision has moved. Filters are chained through
 * NextFilter and applied from the tail to the head. Linear and levels filters go through one
 * 256-entry table for all channels, while colourisation and HSL need the whole pixel. Parameter
 * descriptors are built on first use into shared lists, which are emptied when the interface
 * language changes.
 */
#include "scene/ObjectFilters.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "core/ColorText.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "imaging/SysBitmap.h"

namespace qv {

namespace {

// Head of a linked list with the newest registration first; the entries are owned here until
// FinalizeObjectFilters deletes them.
TFilterInfo* gRegistry = nullptr;
std::u16string gParamLanguage;
// Held while the shared lists and gParamLanguage are filled or emptied.
std::mutex gParamLock;

TFilterParamList gBrightContrastParams;
TFilterParamList gLevelsParams;
TFilterParamList gColorizationParams;
TFilterParamList gHSLParams;

const std::u16string kObjects = u"Objects";

int32_t ClampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
uint8_t ClampByte(int32_t v) { return static_cast<uint8_t>(ClampInt(v, 0, 255)); }

TFilterParamInfo MakeParam(const char* key, const char16_t* display, TFilterParamType type, double lo, double hi,
                           double def) {
  TFilterParamInfo p;
  // The key stays untranslated because settings are stored under it; only the caption goes through
  // Translate, as "filteropt_Brightness" for instance.
  p.Name = TByteString::FromBytes(key);
  p.Display = Translate(kObjects, std::u16string(u"filteropt_") + display, display);
  p.Type = type;
  p.Min = lo;
  p.Max = hi;
  p.Default = def;
  return p;
}

// Empties every shared descriptor list when the interface language changed.
void CheckParamLanguage() {
  // GetParams calls this with gParamLock held. The translation of an empty text serves as the mark
  // of the language, and a list emptied here is built again at its next use.
  std::u16string language = Translate(std::u16string(), std::u16string(), std::u16string());
  if (language == gParamLanguage) return;
  gParamLanguage = language;
  gBrightContrastParams.clear();
  gLevelsParams.clear();
  gColorizationParams.clear();
  gHSLParams.clear();
}

// GetParams returns a reference, so the empty list has to outlive the call.
const TFilterParamList kNoParams;

uint32_t* LookupRow(TSysBitmap* bitmap, int32_t y) { return reinterpret_cast<uint32_t*>(bitmap->ScanLine(y)); }

// Per-channel filters compute the first rows and copy row 0 over the rest.
void CopyFirstRowDown(TSysBitmap* bitmap, int32_t pixels, int32_t rows) {
  // With rows 1 and a height of 4, rows 1 to 3 become copies of row 0. This suits filters that
  // treat each channel alone, since no result depends on the other two.
  if (rows < 1) return;
  const uint32_t* first = LookupRow(bitmap, 0);
  for (int32_t y = rows; y < bitmap->Height(); ++y) std::copy(first, first + pixels, LookupRow(bitmap, y));
}

// Clamps the counts to the bitmap so a wrong caller cannot write outside it.
bool LimitLookup(TSysBitmap* bitmap, int32_t& pixels, int32_t& rows) {
  // LookupRow reads pixels as uint32_t, so other depths are refused. False means there is nothing
  // to write; otherwise both counts have been cut to the bitmap in place.
  if (!bitmap || bitmap->Format() == nullptr || bitmap->Format()->BitsPerPixel != 32) return false;
  pixels = ClampInt(pixels, 0, bitmap->Width());
  rows = ClampInt(rows, 0, bitmap->Height());
  return pixels > 0 && rows > 0;
}

void ApplyChannelTable(TSysBitmap* bitmap, int32_t pixels, int32_t rows, const uint8_t* table) {
  for (int32_t y = 0; y < rows; ++y) {
    uint32_t* row = LookupRow(bitmap, y);
    for (int32_t x = 0; x < pixels; ++x) {
      uint32_t c = row[x];
      row[x] = 0xFF000000u | (uint32_t(table[(c >> 16) & 0xFF]) << 16) | (uint32_t(table[(c >> 8) & 0xFF]) << 8) |
               table[c & 0xFF];
    }
  }
  CopyFirstRowDown(bitmap, pixels, rows);
}

}  // namespace

// ---- TObjectFilter

void TObjectFilter::Destroy() {
  // A filter owns the rest of its chain, so releasing the head lets go of the filters behind it
  // too.
  ReleaseFilter(NextFilter);
  TRefObject::Destroy();
}

void TObjectFilter::ApplyToLookup(TSysBitmap* /*bitmap*/, int32_t /*pixels*/, int32_t /*rows*/) {}

int32_t TObjectFilter::GetParamCount() { return static_cast<int32_t>(GetParams().size()); }

const TFilterParamList& TObjectFilter::GetParams() {
  TFilterParamList* store = ParamStore();
  if (!store) return kNoParams;
  std::lock_guard<std::mutex> lock(gParamLock);
  CheckParamLanguage();
  // The language check comes first, so a list it has just emptied is refilled in the same call.
  if (store->empty()) BuildParams(*store);
  return *store;
}

void TObjectFilter::GetParamValue(std::u16string& text, int32_t index) {
  // Cleared first, so a bad index or a combo value without a matching entry gives an empty text.
  text.clear();
  const TFilterParamList& params = GetParams();
  if (index < 0 || index >= static_cast<int32_t>(params.size())) return;
  const TFilterParamInfo& p = params[index];
  std::u16string value = TIniItem::GetString(TIniList::FindValue(Block, p.Name.GetText()));
  if (p.Type != fptCombo) {
    text = value;
    return;
  }
  for (size_t i = 0; i < p.ComboValues.size() && i < p.ComboTexts.size(); ++i)
    if (p.ComboValues[i] == value) {
      text = p.ComboTexts[i];
      return;
    }
}

int32_t TObjectFilter::SetParamValue(int32_t index, const std::u16string& text) {
  const TFilterParamList& params = GetParams();
  if (!Block || index < 0 || index >= static_cast<int32_t>(params.size())) return 0;
  const TFilterParamInfo& p = params[index];
  TIniItem* item = Block->GetValue(p.Name.GetText());
  std::u16string value = text;
  if (p.Type == fptCombo) {
    // Goes from the last entry to the first, so the last of several equal texts wins. A text that
    // matches none is stored as it was given.
    for (size_t i = std::min(p.ComboTexts.size(), p.ComboValues.size()); i-- > 0;)
      if (p.ComboTexts[i] == text) {
        value = p.ComboValues[i];
        break;
      }
  }
  // An equal value returns before BumpRevision, which spares the next Read a needless LoadParams.
  if (item->GetString() == value) return 0;
  item->SetString(value);
  BumpRevision();
  return 1;
}

bool TObjectFilter::Read(TIniList* block) {
  // The first call binds the filter and takes over the block's id and revision. Later calls accept
  // only a block with the same id and "$rev", and on a mismatch return false with the old binding
  // untouched.
  if (FilterId.IsEmpty()) {
    if (!block) return false;
    if (Caption.empty()) Caption = block->GetName();
    TIniItem* id = block->GetValue(u"id");
    // A block without an id gets a new one, since later calls recognise it by that.
    if (id->Value().IsEmpty()) {
      TGUID guid;
      CreateGuid(guid);
      id->SetString(GuidToText(guid));
    }
    Block = block;
    FilterId = id->GetValue();
    Revision = TIniItem::GetInt64(block->FindValue(u"$rev"), 0);
  } else {
    if (!block) return false;
    TIniItem* id = block->FindValue(u"id");
    if (!id || id->Value().Compare(FilterId) != 0) return false;
    if (TIniItem::GetInt64(block->FindValue(u"$rev"), 0) != Revision) return false;
    Block = block;
  }
  // Read on each successful call because the switch is not covered by the revision test below.
  Disabled = TIniItem::GetBool(Block->FindValue(u"Disable"), false) ? 1 : 0;
  // CompiledRevision holds the revision plus one, so revision 0 leaves 1 and differs from a plain
  // 0. After a parameter change Revision goes from 0 to 1, 2 is compared with 1, and LoadParams
  // runs again.
  if (Revision + 1 != CompiledRevision) {
    CompiledRevision = Revision + 1;
    // A failed load is only recorded: Read still returns true, and it is not tried again until the
    // revision changes.
    LoadFailed = LoadParams() ? 0 : 1;
  }
  return true;
}

void TObjectFilter::BumpRevision() {
  ++Revision;
  // Written to the block too, or the next Read would find a different "$rev" and refuse its own
  // block.
  if (Block) Block->GetValue(u"$rev")->SetInt64(Revision);
}

int32_t TObjectFilter::ReadIntParam(int32_t index) {
  // The index is the position in BuildParams, so the order there and the numbers used in
  // LoadParams must change together. Stored values are clamped to the descriptor's range; an
  // unknown index gives 0.
  const TFilterParamList& params = GetParams();
  if (index < 0 || index >= static_cast<int32_t>(params.size())) return 0;
  const TFilterParamInfo& p = params[index];
  int32_t def = static_cast<int32_t>(p.Default);
  int32_t v = TIniItem::GetInteger(TIniList::FindValue(Block, p.Name.GetText()), def);
  return ClampInt(v, static_cast<int32_t>(p.Min), static_cast<int32_t>(p.Max));
}

// ---- Registry

void RegisterFilter(TFilterFactory factory, const std::u16string& typeName, const std::u16string& displayName) {
  auto* info = new TFilterInfo;
  // Put in front, so of two entries with the same type name the later one is found first.
  info->Next = gRegistry;
  info->TypeName = typeName;
  info->DisplayName = displayName.empty() ? typeName : displayName;
  info->Factory = factory;
  gRegistry = info;
}

TFilterInfo* FilterRegistry() { return gRegistry; }

TObjectFilter* CreateFilterFromBlock(TIniList* block) {
  if (!block) return nullptr;
  const std::u16string name = block->GetName();
  for (TFilterInfo* info = gRegistry; info; info = info->Next) {
    if (!UnicodeSameText(info->TypeName, name)) continue;
    TObjectFilter* filter = info->Factory();
    // Set before Read, which falls back on the block's name only when the caption is still empty.
    // The filter is returned whatever Read answers.
    filter->Caption = Translate(kObjects, u"filter_" + name, info->DisplayName);
    filter->Read(block);
    return filter;
  }
  return nullptr;
}

// ---- Chains

int32_t GetChainLevel(TObjectFilter* head) {
  int32_t level = 0;
  for (TObjectFilter* f = head; f; f = f->NextFilter) {
    if (f->Disabled) continue;
    level = std::max(level, f->GetLookupLevel());
    // From llMixing on the answer is settled and the remaining filters are not asked.
    if (level >= llMixing) break;
  }
  return level;
}

namespace {
void ApplyFromTail(TObjectFilter* f, TSysBitmap* bitmap, int32_t pixels, int32_t rows) {
  // The chain is short (one key frame's filters); iterate to avoid deep recursion anyway.
  std::vector<TObjectFilter*> order;
  // For a chain A, B, C the calls run C, B, A. LinkFilter puts each new filter in front, so
  // filters work in the order they were linked.
  for (; f; f = f->NextFilter) order.push_back(f);
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    if (!(*it)->Disabled) (*it)->ApplyToLookup(bitmap, pixels, rows);
}
}  // namespace

void ApplyChainToLookup(TObjectFilter* head, TSysBitmap* bitmap, int32_t pixels, int32_t rows) {
  ApplyFromTail(head, bitmap, pixels, rows);
}

void GetChainRevisionText(TObjectFilter* head, std::u16string& text) {
  int64_t sum = 0;
  // Disabled filters count too. Revisions 2, 0 and 3 give "5", and a chain whose parameters were
  // never changed gives an empty text.
  for (TObjectFilter* f = head; f; f = f->NextFilter) sum += f->Revision;
  text = sum < 1 ? std::u16string() : TByteString::FromBytes(std::to_string(sum)).GetText();
}

TObjectFilter* TakeNextFilter(TObjectFilter* head) {
  if (!head) return nullptr;
  TObjectFilter* next = head->NextFilter;
  // Cut off so that releasing head no longer takes the rest along; the caller now holds the
  // returned part.
  head->NextFilter = nullptr;
  return next;
}

TObjectFilter* LinkFilter(TObjectFilter* head, TObjectFilter* filter) {
  if (!filter) return head;
  // Overwrites the link, so filter must be a single one and not the head of another chain. The
  // result is the new head.
  filter->NextFilter = head;
  return filter;
}

TObjectFilter* ReverseChain(TObjectFilter* head) {
  TObjectFilter* result = nullptr;
  while (head) {
    TObjectFilter* next = head->NextFilter;
    head->NextFilter = result;
    result = head;
    head = next;
  }
  return result;
}

void ReleaseFilter(TObjectFilter*& head) {
  // Released one by one from the head so a long chain never recurses deeply.
  TObjectFilter* f = head;
  head = nullptr;
  while (f) {
    // Unlinked before the release, so the filter's own Destroy finds no successor to follow.
    TObjectFilter* next = TakeNextFilter(f);
    TRefObject::Release(f);
    f = next;
  }
}

// ---- Linear family

void TLinearGenerator::ApplyToLookup(TSysBitmap* bitmap, int32_t pixels, int32_t rows) {
  if (!LimitLookup(bitmap, pixels, rows)) return;
  // Built from K and D at each call; results are cut to whole numbers and held within 0 to 255.
  uint8_t table[256];
  for (int32_t v = 0; v < 256; ++v) {
    float x = static_cast<float>(v) * K + D;
    float t = std::trunc(x);
    table[v] = t <= 0 ? 0 : (t >= 255 ? 255 : static_cast<uint8_t>(t));
  }
  ApplyChannelTable(bitmap, pixels, rows, table);
}

void TBrightContrastGenerator::SetValues(int32_t bright, int32_t contrast) {
  const int32_t b = ClampInt(bright, -100, 100);
  const int32_t c = ClampInt(contrast, -100, 100);
  // Contrast becomes an angle whose cotangent is the slope: 0 gives pi/4 and slope 1, 50 gives
  // pi/8 and about 2.41, and -100 gives pi/2 and 0. At 100 the angle is 0, where the cotangent has
  // no value, so the slope is set to 10000.
  const float a = static_cast<float>((100 - c) * std::numbers::pi * 0.0025);
  float k;
  if (std::fabs(a) <= 0.001f) {
    k = 10000;
  } else {
    const double ad = a;
    k = static_cast<float>(std::cos(ad) / std::sin(ad));
    // At contrast -100 the rounded angle lies just above pi/2 and its cotangent just below 0,
    // hence the lower limit.
    k = std::clamp(k, 0.0f, 10000.0f);
  }
  K = k;
  // The second term keeps the middle level, 127.5, in place when only the contrast changes.
  // Brightness is multiplied by the slope: with slope 1 a brightness of 20 adds 20, with slope 0
  // it adds nothing.
  D = (static_cast<float>(b) / 255.0f * k + (1.0f - k) * 0.5f) * 255.0f;
}

bool TBrightContrastGenerator::LoadParams() {
  SetValues(ReadIntParam(0), ReadIntParam(1));
  return true;
}

TFilterParamList* TBrightContrastGenerator::ParamStore() { return &gBrightContrastParams; }

void TBrightContrastGenerator::BuildParams(TFilterParamList& list) {
  list.push_back(MakeParam("Bright", u"Brightness", fptInt, -100, 100, 0));
  list.push_back(MakeParam("Contrast", u"Contrast", fptInt, -100, 100, 0));
}

// ---- Levels

namespace {
double PowerOf(double x, double g) {
  // Zero exponent and zero base are settled before the logarithm, which has no value at 0. Whole
  // exponents are multiplied out, so an exponent of 1 returns x itself.
  if (g == 0) return 1;
  if (x == 0 && g > 0) return 0;
  if (g == std::floor(g) && g > 0) {
    double r = 1;
    for (int32_t i = 0; i < static_cast<int32_t>(g); ++i) r *= x;
    return r;
  }
  if (x < 0) return 0;
  return std::exp(g * std::log(x));
}
}  // namespace

void TLevelsGenerator::SetValues(int32_t lo, int32_t med, int32_t hi) {
  lo = ClampInt(lo, 0, 255);
  const int32_t m = ClampInt(med, -100, 100);
  hi = ClampInt(hi, 0, 255);
  // With lo equal to hi there is no range to divide by. A scale of 1 then makes a hard step:
  // levels up to lo give 0, and the next one already reaches 255.
  const double s = lo == hi ? 1.0 : 1.0 / (hi - lo);
  // Med 0 gives exponent 1, 50 gives 50/150 or a third and lightens, -50 gives 150/50 or 3 and
  // darkens. At -100 the divisor would be 0, so 10 is set directly; at 100 the quotient 0 is
  // raised to 0.1.
  double g = m == -100 ? 10.0 : static_cast<double>(100 - m) / (m + 100);
  g = std::clamp(g, 0.1, 10.0);
  for (int32_t v = 0; v < 256; ++v) {
    const double x = std::max(v - lo, 0) * s;
    const double out = std::trunc(255 * PowerOf(x, g));
    Table[v] = out <= 0 ? 0 : (out >= 255 ? 255 : static_cast<uint8_t>(out));
  }
}

bool TLevelsGenerator::LoadParams() {
  SetValues(ReadIntParam(0), ReadIntParam(1), ReadIntParam(2));
  return true;
}

void TLevelsGenerator::ApplyToLookup(TSysBitmap* bitmap, int32_t pixels, int32_t rows) {
  if (!LimitLookup(bitmap, pixels, rows)) return;
  ApplyChannelTable(bitmap, pixels, rows, Table);
}

TFilterParamList* TLevelsGenerator::ParamStore() { return &gLevelsParams; }

void TLevelsGenerator::BuildParams(TFilterParamList& list) {
  list.push_back(MakeParam("Min", u"Min", fptInt, 0, 255, 0));
  list.push_back(MakeParam("Med", u"Med", fptInt, -100, 100, 0));
  list.push_back(MakeParam("Max", u"Max", fptInt, 0, 255, 255));
}

// ---- Colourisation family

void TColorizationGenerator::SetValues(uint32_t color, int32_t amount) {
  Color = color;
  // Scaled to 0..256 rather than 255, so that amount 100 divided by 256 in MixChannel reaches the
  // target fully; 50 gives 128.
  K = static_cast<int32_t>(std::nearbyint(ClampInt(amount, 0, 100) / 100.0 * 256));
}

bool TColorizationGenerator::LoadParams() {
  // Color is kept as text and parsed here; only Amount, at index 1, goes through ReadIntParam.
  SetValues(TextToColor(TIniItem::GetValue(TIniList::FindValue(Block, u"Color"))), ReadIntParam(1));
  return true;
}

int32_t TColorizationGenerator::MixChannel(int32_t v, int32_t c, int32_t y) {
  // The colour tints the brightness y and drops the channel's own value. A component of 128 is
  // neutral: 128 * 100 >> 7 is 100. Brighter ones can pass 255, which the min below catches.
  const int32_t target = (c * y) >> 7;
  return std::min(255, v + (K * (target - v)) / 256);
}

int32_t TColorMultiply::MixChannel(int32_t v, int32_t c, int32_t /*y*/) {
  // Can only darken: even c = 255 turns 200 into 199.
  const int32_t target = (c * v) >> 8;
  const int32_t delta = K * (target - v);
  // floor division
  const int32_t q = delta >= 0 ? delta / 256 : -((-delta + 255) / 256);
  return std::min(255, v + q);
}

int32_t TDoubleColorMultiply::MixChannel(int32_t v, int32_t c, int32_t /*y*/) {
  // Twice the gain of TColorMultiply: 128 leaves v as it is and 255 turns 100 into 199.
  const int32_t target = std::min(255, (c * v) >> 7);
  return std::min(255, v + (K * (target - v)) / 256);
}

void TColorizationGenerator::ApplyToLookup(TSysBitmap* bitmap, int32_t pixels, int32_t rows) {
  if (!LimitLookup(bitmap, pixels, rows)) return;
  const int32_t cr = (Color >> 16) & 0xFF, cg = (Color >> 8) & 0xFF, cb = Color & 0xFF;
  // Each result needs all three channels of its pixel, so rows are worked one by one and row 0 is
  // not copied down.
  for (int32_t y = 0; y < rows; ++y) {
    uint32_t* row = LookupRow(bitmap, y);
    for (int32_t x = 0; x < pixels; ++x) {
      const uint32_t c = row[x];
      const int32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      const int32_t luma = (13933 * r + 46871 * g + 7471 * b) >> 16;
      row[x] = 0xFF000000u | (uint32_t(ClampByte(MixChannel(r, cr, luma))) << 16) |
               (uint32_t(ClampByte(MixChannel(g, cg, luma))) << 8) | ClampByte(MixChannel(b, cb, luma));
    }
  }
}

void TColorizationGenerator::GetCaption(std::u16string& text) {
  std::u16string preset = TIniItem::GetString(TIniList::FindValue(Block, u"Preset"));
  if (preset.empty()) {
    text = Caption;
    return;
  }
  text = Caption + u": " + Translate(u"ColorCorrect", preset, preset);
}

int32_t TColorizationGenerator::SetParamValue(int32_t index, const std::u16string& text) {
  int32_t r = TObjectFilter::SetParamValue(index, text);
  if (r == 0 || !Block) return r;
  // A preset name stands for the values it was saved with, so a real change removes it and
  // GetCaption falls back on the plain caption.
  if (TIniItem* preset = Block->FindValue(u"Preset")) {
    preset->Detach();
    TRefObject::Release(preset);
  }
  // Returned for each real change, whether or not there was a preset to remove.
  return 2;
}

TFilterParamList* TColorizationGenerator::ParamStore() { return &gColorizationParams; }

void TColorizationGenerator::BuildParams(TFilterParamList& list) {
  // The type is fptColor, not fptCombo, so GetParamValue and SetParamValue pass the stored text
  // through and the lists below are only suggestions.
  TFilterParamInfo color = MakeParam("Color", u"Color", fptColor, 0, 0, 0);
  // The colour presets offered beside the parameter: a name, ";" and a value.
  static const char16_t* const kPresets[] = {u"GrayScale;#808080", u"Sepia;155,130,99", u"Cyan;#6B7E92", u"Custom"};
  for (const char16_t* preset : kPresets) {
    std::u16string text = preset;
    size_t semi = text.find(u';');
    std::u16string name = text.substr(0, semi);
    color.ComboTexts.push_back(Translate(u"ColorCorrect", name, name));
    // "Custom" has no ";", so its whole text is the name and its value stays empty.
    color.ComboValues.push_back(semi == std::u16string::npos ? std::u16string() : text.substr(semi + 1));
  }
  list.push_back(color);
  list.push_back(MakeParam("Amount", u"Amount", fptInt, 0, 100, 100));
}

// ---- HSL

void RGBToHSL255(uint8_t r, uint8_t g, uint8_t b, int32_t& h, int32_t& s, int32_t& l) {
  const int32_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
  l = (mx + mn) / 2;
  // Grey has no hue, and d would be 0 as a divisor below.
  if (mx == mn) {
    h = 0;
    s = 0;
    return;
  }
  const double d = mx - mn;
  // All three results use a 0..255 scale. Pure red has l = 127 and d = 255, which gives s = 255.
  s = static_cast<int32_t>(std::nearbyint(l <= 127 ? d * 255 / (mx + mn) : d * 255 / (510 - mx - mn)));
  double hue;
  if (mx == r)
    hue = (g - b) / d;
  else if (mx == g)
    hue = 2 + (b - r) / d;
  else
    hue = 4 + (r - g) / d;
  // A sixth of the circle is 42.5, so red lies at 0, green at 85 and blue at 170. Reds leaning to
  // blue come out negative: 255, 0, 128 gives -21, which wraps to 234.
  int32_t hv = static_cast<int32_t>(std::nearbyint(hue * 42.5));
  if (hv < 0) hv += 255;
  h = ClampInt(hv, 0, 255);
}

namespace {
double HueToChannel(double m1, double m2, double hue) {
  // Callers pass the hue moved by 85 either way, so one turn of 255 brings it back into range.
  // From there the channel rises over a sixth, holds m2 up to the half, falls until two thirds and
  // then stays at m1.
  if (hue < 0) hue += 255;
  if (hue > 255) hue -= 255;
  if (hue < 42.5) return m1 + (m2 - m1) * hue / 42.5;
  if (hue < 127.5) return m2;
  if (hue < 170) return m1 + (m2 - m1) * (170 - hue) / 42.5;
  return m1;
}
}  // namespace

void HSLToRGB255(int32_t h, int32_t s, int32_t l, uint8_t& r, uint8_t& g, uint8_t& b) {
  if (s == 0) {
    r = g = b = ClampByte(l);
    return;
  }
  const double L = l, S = s;
  // m2 is the highest channel and m1 the lowest. Hue 0, s 255, l 127 gives 254 and 0, so pure red
  // returns from both conversions as 254, 0, 0, because l was rounded down.
  const double m2 = L <= 127 ? L * (255 + S) / 255 : L + S - L * S / 255;
  const double m1 = 2 * L - m2;
  r = ClampByte(static_cast<int32_t>(std::nearbyint(HueToChannel(m1, m2, h + 85))));
  g = ClampByte(static_cast<int32_t>(std::nearbyint(HueToChannel(m1, m2, h))));
  b = ClampByte(static_cast<int32_t>(std::nearbyint(HueToChannel(m1, m2, h - 85))));
}

void THSLGenerator::SetValues(int32_t hue, int32_t saturation, int32_t lightness) {
  HueShift = static_cast<int32_t>(std::nearbyint(ClampInt(hue, -180, 180) / 360.0 * 256));
  const int32_t s = static_cast<int32_t>(std::nearbyint(ClampInt(saturation, -100, 100) * 2.56));
  Lightness = static_cast<int32_t>(std::nearbyint(ClampInt(lightness, -100, 100) * 2.56));
  // The sign is taken out first, since pow has no real result for a negative base with exponent
  // 1.5.
  const double a = s >= 0 ? std::pow(s / 256.0, 1.5) : -std::pow(-s / 256.0, 1.5);
  // Saturation 0 gives factor 1, -100 gives 0 and so grey, and 100 gives 2 to the power 2.4, about
  // 5.28.
  SatFactor = std::pow(1 + a, 2.4);
}

bool THSLGenerator::LoadParams() {
  SetValues(ReadIntParam(0), ReadIntParam(1), ReadIntParam(2));
  return true;
}

void THSLGenerator::ApplyToLookup(TSysBitmap* bitmap, int32_t pixels, int32_t rows) {
  if (!LimitLookup(bitmap, pixels, rows)) return;
  for (int32_t y = 0; y < rows; ++y) {
    uint32_t* row = LookupRow(bitmap, y);
    for (int32_t x = 0; x < pixels; ++x) {
      const uint32_t c = row[x];
      int32_t h, s, l;
      RGBToHSL255((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, h, s, l);
      // HueShift lies within -128 to 128, so one correction by 256 is enough.
      h += HueShift;
      if (h < 0) h += 256;
      if (h >= 256) h -= 256;
      // The factor can push s far above 255, hence the clamp. Grey pixels have s = 0 and stay grey
      // at any setting.
      s = ClampByte(static_cast<int32_t>(std::nearbyint(SatFactor * s)));
      l = ClampByte(l + Lightness);
      uint8_t r, g, b;
      HSLToRGB255(h, s, l, r, g, b);
      row[x] = 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
    }
  }
}

TFilterParamList* THSLGenerator::ParamStore() { return &gHSLParams; }

void THSLGenerator::BuildParams(TFilterParamList& list) {
  list.push_back(MakeParam("Hue", u"Hue", fptInt, -180, 180, 0));
  list.push_back(MakeParam("Saturation", u"Saturation", fptInt, -100, 100, 0));
  list.push_back(MakeParam("Lightness", u"Lightness", fptInt, -100, 100, 0));
}

// ---- Start-up

namespace {
template <class T>
TObjectFilter* MakeFilter() {
  return Create<T>();
}
}  // namespace

void InitObjectFilters() {
  // The names are what CreateFilterFromBlock compares with block names, so renaming one orphans
  // the settings saved under it. An empty display name falls back on the type name.
  RegisterFilter(&MakeFilter<TLevelsGenerator>, u"Levels", u"");
  RegisterFilter(&MakeFilter<TColorizationGenerator>, u"Colorization", u"");
  RegisterFilter(&MakeFilter<TBrightContrastGenerator>, u"BrightContrast", u"");
  RegisterFilter(&MakeFilter<THSLGenerator>, u"HSL", u"");
  RegisterFilter(&MakeFilter<TColorMultiply>, u"Colorisation2", u"");
  RegisterFilter(&MakeFilter<TDoubleColorMultiply>, u"Colorisation3", u"");
  RegisterFilter(&MakeFilter<TInvertColor>, u"Invert", u"");
}

void FinalizeObjectFilters() {
  while (gRegistry) {
    // Read before the entry is deleted; pointers obtained from FilterRegistry are dead after this
    // loop.
    TFilterInfo* next = gRegistry->Next;
    delete gRegistry;
    gRegistry = next;
  }
  std::lock_guard<std::mutex> lock(gParamLock);
  gBrightContrastParams.clear();
  gLevelsParams.clear();
  gColorizationParams.clear();
  gHSLParams.clear();
  gParamLanguage.clear();
}

}  // namespace qv

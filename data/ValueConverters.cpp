/*
 * Turns INI values into typed ones by splitting them into fields and converting each field with
 * its own fallback. The tuple readers share one gate, which demands the exact field count before a
 * field is looked at. The font style readers differ only in their name tables, and the 24-bit
 * colour reader builds on the 32-bit one. No state is kept between calls.
 */
#include "data/ValueConverters.h"

#include <cstring>

#include "core/ColorText.h"
#include "core/Exceptions.h"

namespace qv {

std::u16string BoolToText(bool value) { return value ? u"1" : u"0"; }

bool TextIsTrue(const std::u16string& text) { return text == u"1"; }

std::u16string FloatToIniText(double value) { return FloatToByteString(value, 6).GetText(); }

float TextToFloatAnySep(const std::u16string& text) {
  std::u16string kept;
  int32_t afterSeparator = -1;  // characters kept after the first separator
  for (char16_t c : text) {
    // Further digits are cut, not rounded: "1,23456" is read as "1.234". A second separator is
    // kept and uses up one of the three places.
    if (afterSeparator >= 3) break;
    if (c == u',') c = u'.';
    if (afterSeparator >= 0)
      ++afterSeparator;
    else if (c == u'.')
      afterSeparator = 0;
    kept.push_back(c);
  }
  TByteString bytes = TByteString::FromText(kept);
  return static_cast<float>(bytes.ToFloatDef(0));
}

namespace {

// Splits the item's value; false when it does not have exactly count fields.
bool SplitFields(const TIniItem* item, int32_t count, TCommaList& parts) {
  if (!item) return false;
  item->SplitValue(parts, ',');
  return parts.Count() == count;
}

float FieldFloat(const TCommaList& parts, int32_t i, float def) {
  return static_cast<float>(parts.GetFloat(i, def));
}

// Compares the bytes in place within the list's text. The lengths must match too, so "Bold " with
// a blank is not "Bold".
bool FieldEquals(const TCommaList& parts, int32_t i, const char* name) {
  int32_t start, length;
  if (!parts.GetRange(i, start, length)) return false;
  const std::size_t n = std::strlen(name);
  return std::size_t(length) == n && std::memcmp(parts.Text().Data() + start, name, n) == 0;
}

uint8_t FontStylesOf(const TIniItem* item, const char* const names[4]) {
  if (!item) return 0;
  TCommaList parts;
  item->SplitValue(parts, ',');
  uint8_t styles = 0;
  // A name's place in the table is its style bit, so both tables must keep the same order:
  // "Bold,Underline" gives 1 | 4 = 5. Unknown fields are ignored and repeated ones change nothing.
  for (int32_t i = 0; i < parts.Count(); ++i)
    for (int bit = 0; bit < 4; ++bit)
      if (FieldEquals(parts, i, names[bit])) styles |= uint8_t(1 << bit);
  return styles;
}

}  // namespace

// With the default (1, 2), "5,x" gives (5, 2), while "5" and "5,6,7" give (1, 2).
TPoint ReadIntPair(const TIniItem* item, TPoint def) {
  TCommaList parts;
  if (!SplitFields(item, 2, parts)) return def;
  return TPoint{parts.GetInt(0, def.x), parts.GetInt(1, def.y)};
}

TFloatPoint ReadFloatPair(const TIniItem* item, TFloatPoint def) {
  TCommaList parts;
  if (!SplitFields(item, 2, parts)) return def;
  return TFloatPoint{FieldFloat(parts, 0, def.x), FieldFloat(parts, 1, def.y)};
}

TFloatPoint ReadFloatPair(const TIniList* list, const std::u16string& key, TFloatPoint def) {
  return ReadFloatPair(TIniList::FindValue(list, key), def);
}

T3DPoint ReadFloatTriple(const TIniItem* item, T3DPoint def) {
  TCommaList parts;
  if (!SplitFields(item, 3, parts)) return def;
  return T3DPoint{FieldFloat(parts, 0, def.x), FieldFloat(parts, 1, def.y), FieldFloat(parts, 2, def.z)};
}

TFloatRect ReadFloatQuad(const TIniItem* item, TFloatRect def) {
  TCommaList parts;
  if (!SplitFields(item, 4, parts)) return def;
  return TFloatRect{FieldFloat(parts, 0, def.left), FieldFloat(parts, 1, def.top), FieldFloat(parts, 2, def.right),
                    FieldFloat(parts, 3, def.bottom)};
}

TFColorA ReadColorValue(const TIniItem* item, TFColorA def) {
  return item ? ParseColorText(item->Value(), def) : def;
}

// The default is widened to alpha 255 only to pass through the 32-bit reader; the alpha is dropped
// again on return.
TFColor ReadColor24(const TIniItem* item, TFColor def) {
  return FColorAToFColor(ReadColorValue(item, FColorToFColorA(def, 255)));
}

uint8_t ReadFontStyles(const TIniItem* item) {
  static const char* const kNames[4] = {"Bold", "Italic", "Underline", "StrikeOut"};
  return FontStylesOf(item, kNames);
}

uint8_t ReadFontStylesFs(const TIniList* list, const std::u16string& key) {
  static const char* const kNames[4] = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
  return FontStylesOf(TIniList::FindValue(list, key), kNames);
}

// The top byte is left out: 0xFF336699 gives 0x33, 0x66, 0x99.
void ColorToRGBBytes(uint8_t bytes[3], TFColorA color) {
  bytes[0] = uint8_t(color >> 16);
  bytes[1] = uint8_t(color >> 8);
  bytes[2] = uint8_t(color);
}

void ParseTextWithSize(const std::u16string& name, std::u16string& text, TSize& size) {
  // The added ":" ends a last field that has none, so the search below finds a colon and i never
  // wraps round from npos.
  const std::u16string s = name + u":";
  std::size_t i = kTextWithSizePrefixLength;
  // "TextWithSize:120:40:A:B" gives 120, then 40, then the text from index 20, "A:B".
  // "TextWithSize:120" leaves the loop after the width, with height and text untouched.
  for (int field = 0; i < s.size(); ++field) {
    while (i < s.size() && s[i] == u' ') ++i;
    if (field == 2) {
      // Taken from name, not s, to keep the added ":" out. A name ending right after the height's
      // colon gives an empty text.
      text = i < name.size() ? name.substr(i) : std::u16string();
      return;
    }
    if (i >= s.size()) return;
    std::size_t colon = s.find(u':', i);
    int32_t value = TextToIntDef(s.substr(i, colon - i), 0);
    if (field == 0)
      size.cx = value;
    else
      size.cy = value;
    i = colon + 1;
  }
}

}  // namespace qv

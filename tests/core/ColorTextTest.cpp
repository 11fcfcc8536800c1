/*
 * Checks the conversion between colours and their text forms: "#RRGGBB", a decimal COLORREF, and
 * comma-separated components, each with an optional alpha. Parsing and formatting are tested
 * against fixed tables first, then against each other by reading written text back. The last test
 * covers the entry points that fall back to GlobalDefaultColor, and the parsing of single list
 * items.
 */
#include <gtest/gtest.h>

#include "core/ColorText.h"

using namespace qv;

namespace {
TByteString B(const char* s) { return TByteString::FromBytes(s); }
// Differs from the expected colours in the table, so a fallback to the default cannot be mistaken
// for a parsed result.
constexpr TFColorA kDefault = 0x12345678;
}  // namespace

// The number of items decides the reading: one or two are a whole colour and its alpha, three or
// four are components, and an empty text or five items give the default. 33023 is 0x80FF, so red
// is 255 and green 128. Alpha and components treat large values differently: alpha 300 becomes
// 255, while component 256 wraps to 0.
TEST(ColorText, Parse) {
  struct Case {
    const char* text;
    TFColorA color;
  } cases[] = {
      {"#FF8000", MakeFColorA(255, 128, 0, 255)},
      {"#FF8000,128", MakeFColorA(255, 128, 0, 128)},
      {"#ff8000", MakeFColorA(255, 128, 0, 255)},
      {"255", MakeFColorA(255, 0, 0, 255)},          // a COLORREF: red in the low byte
      {"16711680", MakeFColorA(0, 0, 255, 255)},
      {"33023,0", MakeFColorA(255, 128, 0, 0)},
      {"10,20,30", MakeFColorA(10, 20, 30, 255)},
      {"10,20,30,40", MakeFColorA(10, 20, 30, 40)},
      {" 10, 20, 30", MakeFColorA(10, 20, 30, 255)},
      {"255,#10", MakeFColorA(255, 0, 0, 16)},        // alpha may be hexadecimal
      {"255,300", MakeFColorA(255, 0, 0, 255)},       // alpha of 255 or more is 255
      {"255,256", MakeFColorA(255, 0, 0, 255)},
      {"0,-1", MakeFColorA(0, 0, 0, 255)},            // low byte of -1
      {"256,0,1", MakeFColorA(0, 0, 1, 255)},         // components keep their low byte
      {"#FF,0,0", MakeFColorA(0, 0, 0, 255)},         // components are decimal only
      {"x", MakeFColorA(0, 0, 0, 255)},               // unreadable item: 0
      {"#GG0000", MakeFColorA(0, 0, 0, 255)},         // non-hex: the item default 0
      {"1,2,3,4,5", kDefault},
      {"", kDefault},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseColorText(B(c.text), kDefault), c.color) << '"' << c.text << '"';
}

TEST(ColorText, Format) {
  const TFColorA orange = MakeFColorA(255, 128, 0, 255);
  EXPECT_EQ(ColorToText(orange, cfHex, false).ToStdString(), "#FF8000");
  EXPECT_EQ(ColorToText(orange, cfComponents, false).ToStdString(), "255,128,0");
  // 255 + 128 * 256 = 33023, with red in the low byte.
  EXPECT_EQ(ColorToText(orange, cfDecimal, false).ToStdString(), "33023");
  EXPECT_EQ(ColorToText(orange, cfHex, true).ToStdString(), "#FF8000");  // opaque: no alpha part
  const TFColorA half = MakeFColorA(255, 128, 0, 128);
  EXPECT_EQ(ColorToText(half, cfHex, true).ToStdString(), "#FF8000,128");
  EXPECT_EQ(ColorToText(half, cfDecimal, true).ToStdString(), "33023,128");
  EXPECT_EQ(ColorToText(half, cfHex, false).ToStdString(), "#FF8000");
  EXPECT_EQ(ColorToText(half, 7, true).ToStdString(), ",128");  // unknown selector: no colour part
  // Only alpha 255 is left out; alpha 0 must be written, because a missing alpha reads back as
  // 255. Single-digit channels are padded to two hex digits.
  EXPECT_EQ(ColorToText(MakeFColorA(1, 2, 3, 0), cfHex, true).ToStdString(), "#010203,0");

  // Every form reads back as the colour written.
  for (TFColorA c : {orange, half, MakeFColorA(0, 0, 0, 0), MakeFColorA(1, 254, 77, 254)})
    for (uint8_t f : {cfDecimal, cfHex, cfComponents})
      EXPECT_EQ(ParseColorText(ColorToText(c, f, true), kDefault), c) << std::hex << c << " format " << int(f);
}

TEST(ColorText, DefaultsAndItems) {
  // The default is a global that other tests may read, so it is put back at the end. The checks in
  // between are EXPECT_ macros, which do not return early and skip that.
  const TFColorA saved = GlobalDefaultColor;
  GlobalDefaultColor = 0xFF0000FF;
  EXPECT_EQ(TextToColor(B("")), 0xFF0000FFu);
  EXPECT_EQ(AnsiTextToColor("1,2,3,4,5"), 0xFF0000FFu);
  EXPECT_EQ(AnsiTextToColor("#010203"), MakeFColorA(1, 2, 3, 255));
  GlobalDefaultColor = saved;

  TCommaList items;
  items.Split(B("#1f,12,,x,#"), ',');
  int32_t v = 0;
  // The result tells whether the item was hexadecimal, not whether it could be read: "12" returns
  // false and still delivers 12. Empty, unreadable or missing items store the passed default, here
  // -1, in v.
  EXPECT_TRUE(ParseColorItem(items, 0, -1, v));
  EXPECT_EQ(v, 0x1f);
  EXPECT_FALSE(ParseColorItem(items, 1, -1, v));
  EXPECT_EQ(v, 12);
  EXPECT_FALSE(ParseColorItem(items, 2, -1, v));
  EXPECT_EQ(v, -1);
  EXPECT_FALSE(ParseColorItem(items, 3, -1, v));
  EXPECT_EQ(v, -1);
  EXPECT_TRUE(ParseColorItem(items, 4, -1, v));  // "#" alone: an empty hexadecimal part
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(ParseColorItem(items, 9, -1, v));  // missing item
  EXPECT_EQ(v, -1);
}

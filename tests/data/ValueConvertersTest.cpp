/*
 * Pins how settings text becomes booleans, numbers, points, colours and font styles, and what
 * comes back when the text does not fit. Item() builds a single value straight from bytes, while
 * the cases that look a key up load a small TIniFile first. In the tuple cases a missing source or
 * a wrong number of fields gives the whole default, but one bad field takes only its own part of
 * it.
 */
#include "data/ValueConverters.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

Ref<TIniItem> Item(const char* value) {
  return MakeRef<TIniItem>(TByteString::FromBytes("k"), TByteString::FromBytes(value));
}

TEST(ValueConverters, BooleansAndFloatTexts) {
  EXPECT_EQ(BoolToText(true), u"1");
  EXPECT_EQ(BoolToText(false), u"0");
  EXPECT_TRUE(TextIsTrue(u"1"));
  for (const char16_t* t : {u"0", u"true", u"01", u"", u" 1"}) EXPECT_FALSE(TextIsTrue(t));

  struct {
    double Value;
    const char16_t* Text;
  } floats[] = {{2.5, u"2.5"}, {3, u"3"}, {0.1234567, u"0.123457"}, {-1.25, u"-1.25"}, {0, u"0"}};
  for (auto& f : floats) EXPECT_EQ(FloatToIniText(f.Value), f.Text);
}

// The text is cut, not rounded, after three characters: 3,14159 becomes 3.141. The cut comes
// before parsing, so 1.2345e5 loses its exponent and gives 1.234, while the x in 1.5x is still
// inside the kept part and makes the result 0.
TEST(ValueConverters, TextToFloatAnySepKeepsThreeCharactersAfterTheSeparator) {
  struct {
    const char16_t* Text;
    float Value;
  } cases[] = {
      {u"1,5", 1.5f},       {u"1.5", 1.5f},      {u"2.71828", 2.718f}, {u"3,14159", 3.141f},
      {u"-0,25", -0.25f},   {u"  7", 7.0f},      {u"abc", 0.0f},       {u"", 0.0f},
      {u"12", 12.0f},       {u"1.5x", 0.0f},     {u"1,2.3", 0.0f},     {u"1.2345e5", 1.234f},
  };
  for (auto& c : cases) EXPECT_FLOAT_EQ(TextToFloatAnySep(c.Text), c.Value);
}

// A blank before a number is accepted but one after it is not, so "5,6 " keeps 5 and takes 8 from
// the default.
TEST(ValueConverters, IntPairsNeedExactlyTwoFields) {
  const TPoint def{7, 8};
  struct {
    const char* Value;
    TPoint Result;
  } cases[] = {
      {"10,20", {10, 20}}, {"10", {7, 8}},     {"10,20,30", {7, 8}}, {"10,x", {10, 8}},
      {"", {7, 8}},        {" 5,-6", {5, -6}}, {"5, 6", {5, 6}},     {"5,6 ", {5, 8}},
  };
  for (auto& c : cases) EXPECT_EQ(ReadIntPair(Item(c.Value).Get(), def), c.Result) << c.Value;
  EXPECT_EQ(ReadIntPair(nullptr, def), def);
}

TEST(ValueConverters, FloatTuples) {
  Ref<TIniFile> file = MakeRef<TIniFile>();
  ASSERT_TRUE(file->LoadFromText(TByteString::FromBytes("Pos=1.5,-2\r\nBad=1,2,3\r\n")));
  // The key is found without regard to case: pos matches Pos.
  TFloatPoint p = ReadFloatPair(file.Get(), u"pos", TFloatPoint{9, 9});
  EXPECT_FLOAT_EQ(p.x, 1.5f);
  EXPECT_FLOAT_EQ(p.y, -2.0f);
  p = ReadFloatPair(file.Get(), u"Bad", TFloatPoint{9, 8});
  EXPECT_FLOAT_EQ(p.x, 9.0f);
  p = ReadFloatPair(static_cast<TIniList*>(nullptr), u"Pos", TFloatPoint{4, 4});
  EXPECT_FLOAT_EQ(p.y, 4.0f);

  // Exponents count here, unlike in TextToFloatAnySep: 3e1 is 30. The x leaves the default 5 in
  // the middle.
  T3DPoint t = ReadFloatTriple(Item("1,x,3e1").Get(), T3DPoint{0, 5, 0});
  EXPECT_FLOAT_EQ(t.x, 1.0f);
  EXPECT_FLOAT_EQ(t.y, 5.0f);
  EXPECT_FLOAT_EQ(t.z, 30.0f);
  TFloatRect q = ReadFloatQuad(Item("1,2,3,4").Get(), TFloatRect{});
  EXPECT_FLOAT_EQ(q.bottom, 4.0f);
  q = ReadFloatQuad(Item("1,2,3").Get(), TFloatRect{0, 0, 0, 9});
  EXPECT_FLOAT_EQ(q.bottom, 9.0f);
}

TEST(ValueConverters, Colours) {
  EXPECT_EQ(ReadColorValue(Item("#102030").Get(), 0x11223344u), 0xFF102030u);
  EXPECT_EQ(ReadColorValue(Item("1,2,3,4,5").Get(), 0x11223344u), 0x11223344u);
  EXPECT_EQ(ReadColorValue(Item("").Get(), 0x11223344u), 0x11223344u);
  // The fourth field is the alpha and lands in the top byte: 40, 10, 20, 30 are 28, 0A, 14, 1E in
  // hex. The # form above has no alpha and gets FF.
  EXPECT_EQ(ReadColorValue(Item("10,20,30,40").Get(), 0u), 0x280A141Eu);
  EXPECT_EQ(ReadColorValue(nullptr, 0x5u), 0x5u);
  TFColor def = MakeFColor(1, 2, 3);
  EXPECT_EQ(ReadColor24(Item("#A0B0C0").Get(), def), MakeFColor(0xA0, 0xB0, 0xC0));
  EXPECT_EQ(ReadColor24(Item("").Get(), def), def);
  // A lone number is no error here: 255 sets red and leaves green and blue 0, not the default's 2
  // and 3.
  EXPECT_EQ(ReadColor24(Item("255").Get(), def), MakeFColor(255, 0, 0));
  EXPECT_EQ(ReadColor24(nullptr, def), def);
  uint8_t rgb[3];
  ColorToRGBBytes(rgb, 0x44A1B2C3u);
  EXPECT_EQ(rgb[0], 0xA1);
  EXPECT_EQ(rgb[1], 0xB2);
  EXPECT_EQ(rgb[2], 0xC3);
}

// Fields are not trimmed, so the blank in "Bold, Italic" loses the second style and leaves 1. The
// order of fields does not matter: 13 is 8 + 4 + 1.
TEST(ValueConverters, FontStylesCompareFieldsExactly) {
  struct {
    const char* Value;
    uint8_t Styles;
  } cases[] = {{"Bold,Italic", 3}, {"Bold, Italic", 1}, {"", 0}, {"bold", 0}, {"StrikeOut,Underline,Bold", 13}};
  for (auto& c : cases) EXPECT_EQ(ReadFontStyles(Item(c.Value).Get()), c.Styles) << c.Value;
  EXPECT_EQ(ReadFontStyles(nullptr), 0);

  Ref<TIniFile> file = MakeRef<TIniFile>();
  ASSERT_TRUE(file->LoadFromText(TByteString::FromBytes("Style=fsBold,fsUnderline,Italic\r\n")));
  // This reader wants the fs prefix, so the bare Italic adds nothing.
  EXPECT_EQ(ReadFontStylesFs(file.Get(), u"Style"), fsBold | fsUnderline);
  EXPECT_EQ(ReadFontStylesFs(file.Get(), u"Missing"), 0);
}

TEST(ValueConverters, TextWithSize) {
  std::u16string text = u"unchanged";
  TSize size{1, 2};
  // Only the first colons split the text; those after the height belong to it, which keeps "Time:
  // 10:30" whole.
  ParseTextWithSize(u"TextWithSize:320: 240:Time: 10:30", text, size);
  EXPECT_EQ(size.cx, 320);
  EXPECT_EQ(size.cy, 240);
  EXPECT_EQ(text, u"Time: 10:30");

  text = u"unchanged";
  size = TSize{1, 2};
  ParseTextWithSize(u"TextWithSize:abc", text, size);
  EXPECT_EQ(size.cx, 0);  // not a number
  EXPECT_EQ(size.cy, 2);  // missing: left as it was
  EXPECT_EQ(text, u"unchanged");

  ParseTextWithSize(u"TextWithSize:5:6:", text, size);
  EXPECT_EQ(size.cx, 5);
  EXPECT_EQ(text, u"");
}

}  // namespace
}  // namespace qv

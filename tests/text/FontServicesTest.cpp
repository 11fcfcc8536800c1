/*
 * Tests font lookup, text measurement, text rendering and a glowing caption with the fonts
 * installed on the machine, taking the expected family from Fontconfig's fc-match. Where it can, a
 * test reaches the same number by two routes, such as a handle and a description, and compares
 * them instead of fixing a value. Font handles and images are reference-counted and are given back
 * through a scope guard or ReleaseImage. The text services object is shared by the whole process,
 * so the test that uninstalls it has to put it back before the next one runs.
 */
#include "text/FontServices.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/UString.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"

using namespace qv;

namespace {

// Returns what the command prints. A pipe that can't be opened gives an empty string, so callers
// have to check for that themselves. Lines over 255 characters arrive in pieces and are joined
// again.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// Black text with white as the second colour. The rendering test relies on this pair to turn a
// blue value back into coverage.
TFontParams Font(const std::u16string& name, float size, uint8_t style = 0, bool transparent = true) {
  return MakeFontParams(name, size, style, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), transparent);
}

// Releases the handle on scope exit, so a failed ASSERT that leaves the test early doesn't leak
// it. Null is allowed because tests check the handle only after the guard exists.
struct TFontScope {
  TFontHandle* F;
  explicit TFontScope(TFontHandle* f) : F(f) {}
  ~TFontScope() {
    if (F) TRefObject::Release(F);
  }
};

// ReadRow32 delivers 32-bit values for both image formats used here, so one helper serves the
// 24-bit picture too.
uint32_t Pixel(TImage* image, int32_t x, int32_t y) {
  uint32_t px = 0;
  image->GetBitmap()->ReadRow32(&px, 0, x, y, 1);
  return px;
}

}  // namespace

TEST(FontServicesTest, LogicalFontFromADescription) {
  struct TCase {
    int32_t Dpi;
    float Size;
    // Height is the negated size times dpi over 72: 9 pt at 120 dpi gives -15. The last case comes
    // to 10.5 and must yield 10, so a half is not rounded up.
    int32_t Height;
  } sizes[] = {{96, 12, -16}, {120, 9, -15}, {96, 9, -12}, {96, 7.5f, -10}, {72, 10.5f, -10}};
  for (const TCase& c : sizes) {
    TLogFont lf;
    EXPECT_TRUE(MakeLogFont(lf, c.Dpi, u"Arial", c.Size, 0));
    EXPECT_EQ(lf.lfHeight, c.Height) << c.Dpi << " dpi " << c.Size << " pt";
  }
  TLogFont lf;
  // A face name can hold 31 characters. One of 32 is replaced by Arial, not cut short.
  MakeLogFont(lf, 96, std::u16string(31, u'x'), 10, fsBold | fsItalic | fsUnderline | fsStrikeOut);
  EXPECT_EQ(lf.lfFaceName, std::u16string(31, u'x'));
  EXPECT_EQ(lf.lfWeight, 700);
  EXPECT_EQ(lf.lfItalic + lf.lfUnderline + lf.lfStrikeOut, 3);
  EXPECT_EQ(lf.lfQuality, 2);
  MakeLogFont(lf, 96, std::u16string(32, u'x'), 10, 0);
  EXPECT_EQ(lf.lfFaceName, u"Arial");
  EXPECT_EQ(lf.lfWeight, 0);
}

TEST(FontServicesTest, FaceNamesResolveAsFontconfigMatchesThem) {
  // This format prints the first family name and no newline, so the output can be compared as it
  // is.
  const std::string expected = Output("fc-match -f '%{family[0]}' Arial");
  ASSERT_FALSE(expected.empty()) << "fontconfig's fc-match is needed";
  EXPECT_EQ(expected, "Liberation Sans");
  // The second name is one character over the limit, so it takes the Arial replacement and must
  // resolve to the same family.
  for (const std::u16string& name : {std::u16string(u"Arial"), std::u16string(32, u'Q')}) {
    TFontScope f(CreateFontHandle(name, 96, 12, 0));
    ASSERT_NE(f.F, nullptr);
    EXPECT_EQ(UnicodeToUTF8(f.F->Family()), expected);
    EXPECT_EQ(f.F->PixelSize(), 16);
    TTextMetric tm;
    ASSERT_TRUE(GetTextMetrics(f.F, tm));
    // The em height is 16; the cell with its internal leading is larger.
    EXPECT_GT(tm.tmHeight, 16);
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_TRUE(tm.tmPitchAndFamily & TMPF_TRUETYPE);
    EXPECT_TRUE(tm.tmPitchAndFamily & TMPF_VARIABLE_PITCH);
  }
  TFontScope mono(CreateFontHandle(u"DejaVu Sans Mono", 96, 12, 0));
  ASSERT_NE(mono.F, nullptr);
  TTextMetric tm;
  GetTextMetrics(mono.F, tm);
  // The bit marks proportional faces, so a monospaced one leaves it clear.
  EXPECT_FALSE(tm.tmPitchAndFamily & TMPF_VARIABLE_PITCH);
  // Metrics through the description agree with the font's own.
  TFontMetrics m;
  GetFontMetricsOf(m, Font(u"Arial", 12));
  // The description has no resolution, so the handle is made at 96 dpi; equal numbers show that
  // both routes use that one.
  TFontScope arial(CreateFontHandle(u"Arial", 96, 12, 0));
  GetTextMetrics(arial.F, tm);
  EXPECT_EQ(m.Height, tm.tmHeight);
  EXPECT_EQ(m.Ascent, tm.tmAscent);
}

TEST(FontServicesTest, OverhangsOfItalicAndUprightLetters) {
  // The serif "f" leans out of its cell on both sides when slanted.
  TFontScope italic(CreateFontHandle(u"DejaVu Serif", 96, 48, fsItalic));
  TFontScope upright(CreateFontHandle(u"Arial", 96, 48, 0));
  // 48 pt at 96 dpi is an em of 64 pixels, so the lean is large enough to show in whole pixels. A
  // negative A is ink before the pen position, a negative C is ink past the advance.
  const TABC f = GetCharABC(italic.F, u'f');
  EXPECT_LT(f.abcA, 0);
  EXPECT_LT(f.abcC, 0);
  int32_t l = 0, r = 0;
  const int32_t w = MeasureTextDc(italic.F, u"f", 1, 1, l, r);
  EXPECT_EQ(l, f.abcA);
  EXPECT_EQ(r, f.abcC);
  // The overhangs widen the result: an advance of 20 with A = -3 and C = -2 measures 20 + 3 + 2 =
  // 25.
  EXPECT_EQ(w, GetTextExtent(italic.F, u"f", 1) - f.abcA - f.abcC);
  EXPECT_EQ(MeasureTextDc(upright.F, u"H", 1, 1, l, r), GetTextExtent(upright.F, u"H", 1));
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 0);
  // A + B + C is the advance; the extent of a text is the sum of its advances.
  const TABC h = GetCharABC(upright.F, u'H');
  EXPECT_GT(h.abcB, 0);
  EXPECT_EQ(GetTextExtent(upright.F, u"HH", 2), 2 * (h.abcA + h.abcB + h.abcC));
  // Empty and out-of-range runs measure nothing.
  EXPECT_EQ(MeasureTextDc(upright.F, u"HH", 3, 1, l, r), 0);
  EXPECT_EQ(MeasureTextDc(upright.F, u"HH", 0, 1, l, r), 0);
  // Positions count from 1. A start outside the text gives 0, but a last argument that is too
  // large is cut to the text, so starting at 2 leaves one H.
  EXPECT_EQ(MeasureTextDc(upright.F, u"HH", 2, 99, l, r), GetTextExtent(upright.F, u"H", 1));
  int32_t pos = 0, thick = 0;
  TextServices()->GetUnderlineMetrics(Font(u"Arial", 12), pos, thick);
  EXPECT_LT(pos, 0);
  EXPECT_GE(thick, 1);
}

TEST(FontServicesTest, RenderTextOnTransparentAndOpaqueBackgrounds) {
  TFontUtils* services = TextServices();
  ASSERT_NE(services, nullptr);
  // The offset starts away from zero so that a refused call which left it untouched would show.
  TPoint offset{7, 7};
  EXPECT_EQ(services->RenderText(Font(u"Arial", 12), u"Hi", 1, 0, offset), nullptr);
  EXPECT_EQ(offset, TPoint{});
  EXPECT_EQ(services->RenderText(Font(u"Arial", 12), u"Hi", 3, 1, offset), nullptr);

  TImage* clear = services->RenderText(Font(u"Arial", 20), u"HIH", 1, 3, offset);
  TPoint opaqueOffset;
  TImage* opaque = services->RenderText(Font(u"Arial", 20, 0, false), u"HIH", 1, 3, opaqueOffset);
  ASSERT_NE(clear, nullptr);
  ASSERT_NE(opaque, nullptr);
  EXPECT_EQ(clear->PixelFormat(), pfA8R8G8B8);
  EXPECT_EQ(opaque->PixelFormat(), pfR8G8B8);
  EXPECT_EQ(offset, opaqueOffset);
  ASSERT_EQ(clear->Width(), opaque->Width());
  EXPECT_EQ(clear->Width(), services->GetTextWidth(Font(u"Arial", 20), u"HIH", 1, 3) + 1);
  int32_t ink = 0;
  for (int32_t y = 0; y < clear->Height(); ++y)
    for (int32_t x = 0; x < clear->Width(); ++x) {
      // The mask drops the top byte, which is not part of a 24-bit pixel's colour.
      const uint32_t c = Pixel(clear, x, y), o = Pixel(opaque, x, y) & 0xFFFFFF;
      // Background in the opaque picture is alpha 0 in the transparent one; ink is
      // black with the coverage as alpha.
      if (o == 0xFFFFFF) {
        EXPECT_EQ(AlphaOf(c), 0) << x << "," << y;
      } else {
        // Black over white at coverage 64 leaves blue at 191, and 255 - 191 recovers the alpha of
        // 64. One level of slack allows for rounding.
        EXPECT_NEAR(AlphaOf(c), 255 - BlueOf(o), 1) << x << "," << y;
        EXPECT_EQ(c & 0xFFFFFF, 0u);
        ++ink;
      }
    }
  // Two blank pictures would pass each pixel check above, so some ink is required.
  EXPECT_GT(ink, 50);
  ReleaseImage(clear);
  ReleaseImage(opaque);

  // An underlined font reaches below the line when the underline does.
  TImage* under = services->RenderText(Font(u"Arial", 20, fsUnderline), u"HIH", 1, 3, offset);
  ASSERT_NE(under, nullptr);
  bool lineFound = false;
  for (int32_t y = 0; y < under->Height(); ++y) lineFound |= AlphaOf(Pixel(under, 3, y)) == 255 && y > 20;
  EXPECT_TRUE(lineFound);
  ReleaseImage(under);
}

TEST(FontServicesTest, DefaultFontsAndServicesInstance) {
  TFontParams f;
  TextServices()->GetDefaultFont(f);
  EXPECT_EQ(f.Name, u"sans-serif");
  EXPECT_FLOAT_EQ(f.Size, 9.0f);
  EXPECT_EQ(f.Color, MakeFColor(0, 0, 0));
  EXPECT_EQ(f.Color2, MakeFColor(0xF0, 0xF0, 0xF0));
  EXPECT_TRUE(f.SingleColor);
  Ref<TWinFontUtils> win = MakeRef<TWinFontUtils>();
  // The qualified name runs the base class's version on the derived object, and its defaults
  // differ from those of the installed services.
  win->TFontUtils::GetDefaultFont(f);
  EXPECT_EQ(f.Name, u"Arial");
  EXPECT_EQ(f.Color2, MakeFColor(255, 255, 255));

  // Without text services there is no text image.
  TFontUtils* saved = TextServices();
  // Holds the services while they are uninstalled; without this reference the saved pointer could
  // be dead when it is installed again.
  TRefObject::AddRef(saved);
  SetTextServices(nullptr);
  TPoint offset{1, 1};
  EXPECT_EQ(RenderTextImage(Font(u"Arial", 12), u"x", 1, 1, offset), nullptr);
  EXPECT_EQ(offset, TPoint{});
  SetTextServices(saved);
  TImage* image = RenderTextImage(Font(u"Arial", 12), u"x", 1, 1, offset);
  EXPECT_NE(image, nullptr);
  ReleaseImage(image);
}

TEST(FontServicesTest, GlowCaption) {
  TGlowCaption caption;
  caption.Font = Font(u"Arial", 12);
  caption.GlowColor = MakeFColor(0, 128, 255);
  caption.SetText(u"Publish");
  ASSERT_NE(caption.Image, nullptr);
  TPoint plain;
  TImage* rendered = TextServices()->RenderText(caption.Font, u"Publish", 1, 7, plain);
  // The glow needs room around the letters: the picture gains 8 columns, and its origin moves 3
  // left and 5 up.
  EXPECT_EQ(caption.Image->Width(), rendered->Width() + 8);
  EXPECT_EQ(caption.Offset, (TPoint{plain.x - 3, plain.y - 5}));
  EXPECT_EQ(caption.TextWidth, TextServices()->GetTextWidth(caption.Font, u"Publish", 1, 7));
  ReleaseImage(rendered);
  // The glow is in the glow colour and spreads beyond the text's own pixels.
  const uint32_t px = Pixel(caption.Image, 5, caption.Image->Height() / 2);
  // The glow colour packed as red 0, green 128, blue 255.
  EXPECT_EQ(px & 0xFFFFFF, 0x0080FFu);
  EXPECT_GT(AlphaOf(Pixel(caption.Image, 3, caption.Image->Height() / 2)), 0);
  // A fixed height makes the expected position independent of the font: the rectangle is 40 high,
  // so the text starts (40 - 20) / 2 = 10 below its top. Across, the text width is centred in 200
  // columns, not the wider picture.
  caption.Metrics.Height = 20;
  EXPECT_EQ(caption.GetDrawPos(TRect{10, 10, 210, 50}),
            (TPoint{(200 - caption.TextWidth) / 2 + 10 + caption.Offset.x, 10 + 10 + caption.Offset.y}));
  caption.Clear();
  EXPECT_EQ(caption.Image, nullptr);
  EXPECT_EQ(caption.Metrics.Height, 0);
}

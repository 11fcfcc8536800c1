/*
 * Compares the vectorizer's outlines with paths rebuilt straight from FreeType, and checks font
 * keys, metrics, font fallback and use from several threads. A glyph is asked for by font key,
 * glyph index and size, so the outline tests first open a font handle to turn characters into
 * indices. Reference takes that handle, decomposes the glyph in a FreeType library of its own and
 * applies the width fit, giving the items a path must match one by one.
 */
#include "text/Vectorizer.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <thread>
#include <vector>

using namespace qv;

namespace {

TFontParams Arial(float size, uint8_t style = 0) {
  return MakeFontParams(u"Arial", size, style, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), true);
}

Ref<TVectorizer> Vectorizer() {
  Ref<TVectorizer> v = Ref<TVectorizer>::Adopt(VectorizerFactory());
  EXPECT_TRUE(v);
  return v;
}

// FreeType's own decomposition of the glyph, quadratic pieces raised to cubics, y
// flipped; then the ABC fit applied the same way.
std::vector<TPathItem> Reference(TFontHandle* font, uint32_t glyph) {
  const TFontFileRef file = FontFileOf(font);
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  EXPECT_EQ(FT_New_Face(lib, file.File.c_str(), file.Index, &face), 0);
  FT_Set_Pixel_Sizes(face, 0, FT_UInt(font->PixelSize()));
  // Hinting would move points to the pixel grid, and an embedded bitmap would leave no outline to
  // decompose. The pixel size has to be set first, because loading scales the outline.
  FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
  struct TSink {
    std::vector<TPathItem> Items;
    // The last end point, kept because the conic callback is given the control and end points but
    // not the start.
    double LX = 0, LY = 0;
    void Add(double x, double y, int32_t k) { Items.push_back(TPathItem{float(x), float(y), k}); }
  } sink;
  FT_Outline_Funcs f{};
  // Captureless lambdas convert to FreeType's C callbacks, with the sink passed as the user
  // pointer. Returning 0 lets the decomposition go on.
  f.move_to = [](const FT_Vector* p, void* u) {
    auto* s = static_cast<TSink*>(u);
    s->LX = p->x / 64.0, s->LY = -p->y / 64.0;
    s->Add(s->LX, s->LY, pkMove);
    return 0;
  };
  f.line_to = [](const FT_Vector* p, void* u) {
    auto* s = static_cast<TSink*>(u);
    s->LX = p->x / 64.0, s->LY = -p->y / 64.0;
    s->Add(s->LX, s->LY, pkLine);
    return 0;
  };
  f.conic_to = [](const FT_Vector* c, const FT_Vector* p, void* u) {
    auto* s = static_cast<TSink*>(u);
    const double cx = c->x / 64.0, cy = -c->y / 64.0, x = p->x / 64.0, y = -p->y / 64.0;
    // A cubic control point lies two thirds of the way from an end to the quadratic one: start (0,
    // 0), control (3, -3) and end (6, 0) give (2, -2) and (4, -2). LX and LY must still hold the
    // start here.
    s->Add(s->LX + 2.0 / 3 * (cx - s->LX), s->LY + 2.0 / 3 * (cy - s->LY), pkCubic);
    s->Add(x + 2.0 / 3 * (cx - x), y + 2.0 / 3 * (cy - y), pkCubic);
    s->Add(x, y, pkCubic);
    s->LX = x, s->LY = y;
    return 0;
  };
  f.cubic_to = [](const FT_Vector* a, const FT_Vector* b, const FT_Vector* p, void* u) {
    auto* s = static_cast<TSink*>(u);
    s->Add(a->x / 64.0, -a->y / 64.0, pkCubic);
    s->Add(b->x / 64.0, -b->y / 64.0, pkCubic);
    s->LX = p->x / 64.0, s->LY = -p->y / 64.0;
    s->Add(s->LX, s->LY, pkCubic);
    return 0;
  };
  FT_Outline_Decompose(&face->glyph->outline, &f, &sink);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  TABC abc;
  GetGlyphABCWidths(font, glyph, abc);
  // With no points both sentinels stay, neither condition below holds and the empty path is
  // returned as it is.
  float minX = 1e9f, maxX = -1e9f;
  for (const TPathItem& it : sink.Items) minX = std::min(minX, it.X), maxX = std::max(maxX, it.X);
  // Ink left of abcA shifts the whole glyph right. With abcA 2, abcB 18 and ink 1.5..20, the shift
  // of 0.5 gives 2..20.5. maxX is updated before minX, since it needs the old value.
  if (abc.abcA - minX > 0) {
    for (TPathItem& it : sink.Items) it.X += abc.abcA - minX;
    maxX += abc.abcA - minX;
    minX = float(abc.abcA);
  }
  // Ink past abcA + abcB is squeezed about minX: in the same example x = 20.5 becomes 2 + 18.5 *
  // 18 / 18.5 = 20.
  if (maxX - abc.abcA - abc.abcB > 0)
    for (TPathItem& it : sink.Items) it.X = minX + (it.X - minX) * (abc.abcA + abc.abcB - minX) / (maxX - minX);
  return sink.Items;
}

}  // namespace

TEST(VectorizerTest, OutlinesMatchFreeTypeRaisedToCubics) {
  Ref<TVectorizer> v = Vectorizer();
  TFontHandle* font = CreateFontFromParams(Arial(40));
  for (char16_t ch : {u'H', u'O'}) {
    SCOPED_TRACE(std::string(1, char(ch)));
    TGlyphID id{u"Arial:", GetGlyphIndex(font, ch), 40};
    TPath path;
    ASSERT_TRUE(v->GetGlyphOutline(id, path));
    const std::vector<TPathItem> ref = Reference(font, id.Glyph);
    ASSERT_EQ(path.Count, int32_t(ref.size()));
    int32_t cubics = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      EXPECT_EQ(path.Items[i].Kind, ref[i].Kind) << i;
      EXPECT_NEAR(path.Items[i].X, ref[i].X, 1e-3) << i;
      EXPECT_NEAR(path.Items[i].Y, ref[i].Y, 1e-3) << i;
      cubics += ref[i].Kind == pkCubic;
    }
    if (ch == u'O') {
      EXPECT_GT(cubics, 0);
    } else {
      EXPECT_EQ(cubics, 0);
    }
  }
  // y grows downwards: the top of "H" is above the baseline, at negative y.
  TPath h;
  v->GetGlyphOutline(TGlyphID{u"Arial:", GetGlyphIndex(font, u'H'), 40}, h);
  float top = 0;
  for (int32_t i = 0; i < h.Count; ++i) top = std::min(top, h.Items[size_t(i)].Y);
  EXPECT_LT(top, -20);
  // A space, and a glyph beyond the font, give empty paths and still succeed.
  TPath space;
  // Old content, to show that the call empties the path it is given.
  AddRectToPath(space, 0, 0, 1, 1);
  EXPECT_TRUE(v->GetGlyphOutline(TGlyphID{u"Arial:", GetGlyphIndex(font, u' '), 40}, space));
  EXPECT_EQ(space.Count, 0);
  EXPECT_TRUE(v->GetGlyphOutline(TGlyphID{u"Arial:", 999999, 40}, space));
  EXPECT_EQ(space.Count, 0);
  TRefObject::Release(font);
}

TEST(VectorizerTest, FontKeysParse) {
  // The name ends at the first colon, and a second colon ends the styles. Blanks after a comma are
  // skipped, unknown words and wrong case are ignored, and a fifth entry is not read, so Bold four
  // times hides Italic.
  struct TCase {
    const char16_t* Key;
    const char16_t* Name;
    uint8_t Style;
  } cases[] = {{u"Arial:", u"Arial", 0},
               {u"Arial", u"Arial", 0},
               {u"Arial:Bold, Italic", u"Arial", fsBold | fsItalic},
               {u"Arial:Bold,\tStrikeOut,Underline", u"Arial", fsBold | fsStrikeOut | fsUnderline},
               {u"Arial:Heavy,Italic", u"Arial", fsItalic},
               {u"Arial:Italic:Bold", u"Arial", fsItalic},
               {u"Arial:bold", u"Arial", 0},
               {u"Arial:Bold,Bold,Bold,Bold,Italic", u"Arial", fsBold},
               {u":Bold", u"", fsBold}};
  for (const TCase& c : cases) {
    const TFontParams f = ParseFontKey(c.Key, 12.5f);
    EXPECT_EQ(f.Name, c.Name);
    EXPECT_EQ(f.Style, c.Style);
    EXPECT_EQ(f.Size, 12.5f);
  }
  // The key carries neither size nor colours, so the size has to travel beside it.
  EXPECT_EQ(MakeFontKey(Arial(9, fsBold | fsUnderline)), u"Arial:Bold,Underline");
}

TEST(VectorizerTest, MetricsVectorFontsAndFactory) {
  Ref<TVectorizer> v = Vectorizer();
  TVectorFontMetrics m;
  v->GetFontMetrics(Arial(30), m);
  EXPECT_GT(m.Ascent, 30);
  EXPECT_GT(m.Descent, 0);
  EXPECT_LT(m.UnderlinePos, 0);
  EXPECT_GT(m.StrikeOutPos, 0);
  EXPECT_GE(m.UnderlineSize, 1);
  EXPECT_TRUE(v->IsVectorFont(Arial(12)));
  EXPECT_FALSE(v->IsVectorFont(MakeFontParams(u"Noto Color Emoji", 12, 0, TFColor(), TFColor(), true)));
  EXPECT_EQ(NoVectorizer(), nullptr);
}

TEST(VectorizerTest, TextElementsFallBackOnlyToOutlineFonts) {
  Ref<TVectorizer> v = Vectorizer();
  // An emoji that only the colour (bitmap) emoji face has.
  std::u16string text;
  // Tries several, as the installed fonts decide the fallback. An emoji here takes two UTF-16
  // units, so with the letter in front there are 3 to insert.
  for (const char16_t* emoji : {u"\U0001F9D1", u"\U0001F970", u"\U0001FA78", u"\U0001F600"}) {
    Ref<TWinTextElement> plain = MakeRef<TWinTextElement>(Arial(12), 0);
    plain->InsertText(1, std::u16string(u"a") + emoji, 1, 3);
    if (plain->RunCount() == 2 && plain->Run(1).Font.Name == u"Noto Color Emoji") {
      text = std::u16string(u"a") + emoji;
      break;
    }
  }
  ASSERT_FALSE(text.empty());
  Ref<TTextElementEx> vec = Ref<TTextElementEx>::Adopt(v->CreateTextElement(Arial(12), text, 1, 1));
  auto* e = static_cast<TWinTextElement*>(vec.Get());
  ASSERT_EQ(e->RunCount(), 2);
  EXPECT_NE(e->Run(1).Font.Name, u"Noto Color Emoji");
  EXPECT_FALSE(e->OnFontRun);  // the hook is put back
  EXPECT_EQ(e->Text(), text);  // first and count do not cut the text
}

TEST(VectorizerTest, ThreadsVectoriseAtOnce) {
  Ref<TVectorizer> v = Vectorizer();
  TFontHandle* font = CreateFontFromParams(Arial(20));
  std::vector<uint32_t> glyphs;
  for (char16_t c : std::u16string(u"QuorvaneOH")) glyphs.push_back(GetGlyphIndex(font, c));
  TRefObject::Release(font);
  std::vector<TPath> expected(glyphs.size());
  for (size_t i = 0; i < glyphs.size(); ++i) v->GetGlyphOutline(TGlyphID{u"Arial:", glyphs[i], 20}, expected[i]);
  std::vector<std::thread> threads;
  // One counter per thread, so no lock is needed, and the gtest checks wait until the threads are
  // joined.
  std::vector<int32_t> mismatches(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      Ref<TVectorizer> mine = Ref<TVectorizer>::Adopt(VectorizerFactory());
      for (int round = 0; round < 30; ++round)
        for (size_t i = 0; i < glyphs.size(); ++i) {
          TPath p;
          mine->GetGlyphOutline(TGlyphID{u"Arial:", glyphs[i], 20}, p);
          TVectorFontMetrics m;
          // A different size in each thread, 10 to 13, between outlines of size 20: a size leaking
          // from one call into another would change the points.
          mine->GetFontMetrics(Arial(float(10 + t)), m);
          if (p.Count != expected[i].Count) ++mismatches[size_t(t)];
          for (int32_t k = 0; k < p.Count && k < expected[i].Count; ++k)
            if (p.Items[size_t(k)].X != expected[i].Items[size_t(k)].X) ++mismatches[size_t(t)];
        }
    });
  for (std::thread& th : threads) th.join();
  for (int32_t m : mismatches) EXPECT_EQ(m, 0);
}

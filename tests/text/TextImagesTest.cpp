/*
 * Follows text images from key to pixels: lines and parameters are packed into a cache key, the
 * key is parsed back, and a store built from it renders when a level is first requested. An
 * in-memory show records which names are opened, so a test can tell what was read from its
 * streams. The glyph cache and VectorizerFactory are global; the test that changes them clears the
 * one and restores the other before it ends.
 */
#include "text/TextImages.h"

#include <gtest/gtest.h>

#include <map>

#include "core/UString.h"

#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/ProjectFileAccessor.h"

using namespace qv;

namespace {

// A show's files held in memory; every name asked for is recorded.
class TMemoryAccessor : public TProjectFileAccessor {
 public:
  TStream* OpenStream(const std::u16string& name) override {
    // Recorded before the lookup, so that names the show does not have are counted too.
    Asked.push_back(name);
    auto it = Files.find(name);
    if (it == Files.end()) return nullptr;
    TMemoryStream* s = Create<TMemoryStream>();
    s->WriteBuf(it->second.data(), int32_t(it->second.size()));
    // Writing leaves the position at the end, so the stream is rewound for its reader.
    s->SetPosition(0);
    return s;
  }
  // Neither changes the name nor records it, so Asked lists only attempts to open a stream.
  bool ResolveFileName(std::u16string& name) override { return Files.count(name) != 0; }
  TStream* OpenFileStream(const std::u16string& name) override { return OpenStream(name); }
  TImage* GetImageHandle(const std::u16string&) override { return nullptr; }
  std::map<std::u16string, std::string> Files;
  std::vector<std::u16string> Asked;
};

// Reads from the start wherever the position was, and leaves it at the end.
std::string Bytes(TMemoryStream* s) {
  std::string out(size_t(s->Size()), '\0');
  s->SetPosition(0);
  s->ReadBuf(out.data(), int32_t(out.size()));
  return out;
}

std::u16string Key(const std::vector<std::u16string>& lines, TTextParams params = TTextParams(), bool perGlyph = false) {
  // Capitals are marked before the key is built, so the case of the text survives when the whole
  // key is folded.
  return BuildTextCacheKey(MarkUpperCaseRuns(lines), params, perGlyph);
}

int32_t OpaquePixels(TBitmap* b) {
  int32_t n = 0;
  for (int32_t y = 0; y < b->Height(); ++y)
    for (int32_t x = 0; x < b->Width(); ++x) {
      uint32_t px = 0;
      b->ReadRow32(&px, 0, x, y, 1);
      // Counts fully opaque pixels only; the soft edges of glyphs are left out.
      n += AlphaOf(px) == 255;
    }
  return n;
}

struct TFactoryScope {
  // Initialised before the constructor body replaces the global, so it holds the factory to put
  // back.
  TVectorizerFactoryFunc Saved = VectorizerFactory;
  explicit TFactoryScope(TVectorizerFactoryFunc f) { VectorizerFactory = f; }
  ~TFactoryScope() { VectorizerFactory = Saved; }
};

}  // namespace

TEST(TextKeyTest, CaseMarking) {
  // A run of capitals is wrapped in angle brackets, and brackets of the text itself are doubled so
  // that the marking can be undone. In "A>" the run closes first and the doubled bracket follows,
  // which gives "<A>>>".
  struct TCase {
    const char16_t* Line;
    const char16_t* Marked;
  } cases[] = {
      {u"Ab<c>", u"<A>b<<c>>"},
      {u"ABC", u"<ABC>"},
      {u"aBCd", u"a<BC>d"},
      {u"A<", u"<A><<"},
      {u"A>", u"<A>>>"},
      {u"<<>>", u"<<<<>>>>"},
      {u"\u00C4rger \u0130", u"<\u00C4>rger <\u0130>"},
      {u"", u""},
      {u"x:y", u"x:y"},
  };
  for (const TCase& c : cases) {
    const std::vector<std::u16string> marked = MarkUpperCaseRuns({c.Line});
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(marked[0], c.Marked);
    EXPECT_EQ(UnmarkCaseRuns(marked[0]), c.Line);
  }
  EXPECT_NE(Key({u"Hello"}), Key({u"hello"}));
  // Once folded, the two keys differ only by the marks, "<h>ello" against "hello". Without the
  // marks the texts would share one key.
  EXPECT_NE(FoldCase(Key({u"Hello"})), FoldCase(Key({u"hello"})));
}

TEST(TextKeyTest, KeysParseBack) {
  TTextParams p;
  p.FontName = u"Liberation Serif";
  p.Style = fsBold | fsUnderline;
  p.Align = ta_Right;
  p.Spacing = 50;
  p.Scale = 1.5;
  p.Factor = 2;
  p.OffsetX = 0.25f;
  p.OffsetY = -3;
  // Holds what the key format itself uses, colons, quotes and angle brackets, and an empty line
  // that must not vanish.
  const std::vector<std::u16string> lines = {u"Time: 10:30", u"", u"\"Quoted\" <b>"};
  const std::u16string key = Key(lines, p, true);
  // The 55 characters cover the font, scale, two offsets, style, alignment and factor, and stop
  // after the first digit of the spacing 50.
  EXPECT_EQ(key.substr(0, 55), u"Text: Liberation Serif:1.5:0.25:-3:Bold,Underline:2:2:5");
  std::vector<std::u16string> back;
  TTextParams q;
  bool perGlyph = false;
  // The marks must come off first, as the parser returns the lines as they stand in the key.
  ParseTextImageKey(UnmarkCaseRuns(key), back, q, perGlyph);
  EXPECT_EQ(back, lines);
  EXPECT_EQ(q.FontName, p.FontName);
  EXPECT_EQ(q.Style, 5);
  EXPECT_EQ(q.Align, ta_Right);
  EXPECT_EQ(q.Spacing, 50);
  EXPECT_EQ(q.Scale, 1.5);
  EXPECT_EQ(q.Factor, 2);
  EXPECT_EQ(q.OffsetX, 0.25f);
  EXPECT_EQ(q.OffsetY, -3);
  EXPECT_TRUE(perGlyph);
  // Bad numbers keep their defaults.
  ParseTextImageKey(u"Text: Arial:x:1e:?:Italic,Wide:right:z:1.5:yes:\"a\"", back, q, perGlyph);
  // Since q still holds the values of the first parse, these checks also show that bad fields are
  // reset. The style keeps Italic and drops the unknown word, the alignment is not accepted as a
  // word, and 1.5 is no valid spacing.
  EXPECT_EQ(q.Scale, 1.0);
  EXPECT_EQ(q.OffsetX, 0);
  EXPECT_EQ(q.Style, fsItalic);
  EXPECT_EQ(q.Align, ta_Center);
  EXPECT_EQ(q.Factor, 1.0);
  EXPECT_EQ(q.Spacing, 0);
  EXPECT_FALSE(perGlyph);
  EXPECT_EQ(back, (std::vector<std::u16string>{u"a"}));
  EXPECT_EQ(FontStyleToText(fsBold | fsUnderline), u"Bold,Underline");
  EXPECT_EQ(FontStyleFromText(u"Bold,Underline"), 5);
  // Style names are case-sensitive: "bold" is ignored and only StrikeOut counts.
  EXPECT_EQ(FontStyleFromText(u"bold,StrikeOut"), fsStrikeOut);

  // The vector-text key keeps only font, style and the marked text.
  const std::u16string v = MakeVectorTextKey(key);
  // Keys that differ only in scale, offsets, alignment, factor or spacing lead to the same vector
  // key.
  EXPECT_EQ(v, u"VectTxt2: Liberation Serif:Bold,Underline:" + JoinQuotedLines(MarkUpperCaseRuns(lines)));
  TFontParams font;
  ParseVectorTextKey(UnmarkCaseRuns(v), back, font);
  EXPECT_EQ(font.Name, u"Liberation Serif");
  // The key carries no size, so the parser supplies this one.
  EXPECT_EQ(font.Size, 72);
  EXPECT_EQ(font.Style, 5);
  EXPECT_EQ(back, lines);
}

TEST(TextKeyTest, QuotedLines) {
  // A carriage return and line feed form one break in either order, while two carriage returns are
  // two breaks with an empty line between. The closing quote may be missing, a lone quote is kept
  // as text, and an empty pair of quotes gives no lines.
  struct TCase {
    const char16_t* Text;
    std::vector<std::u16string> Lines;
  } cases[] = {
      {u"\"a\r\nb\"", {u"a", u"b"}},
      {u"\"a\n\rb\"", {u"a", u"b"}},
      {u"\"a\r\rb\"", {u"a", u"", u"b"}},
      {u"\"a\nb", {u"a", u"b"}},
      {u"\"", {u"\""}},
      {u"\"\"", {}},
  };
  for (const TCase& c : cases) {
    std::vector<std::u16string> lines;
    SplitQuotedTextLines(c.Text, lines);
    EXPECT_EQ(lines, c.Lines);
  }
}

TEST(TextBitmapStoreTest, RendersOnTheFirstLevelRequest) {
  TTextParams p;
  p.Style = fsUnderline;
  const std::u16string key = Key({u"Hello", u"World"}, p);
  Ref<TVectorText> text;
  TTextParams params;
  // Starts as true, so the check below proves that it was written.
  bool perGlyph = true;
  const TSize size = BuildVectorTextStore(key, nullptr, text, params, perGlyph);
  ASSERT_TRUE(text);
  EXPECT_FALSE(perGlyph);
  EXPECT_GT(size.cx, 200);
  // Detach hands the reference to the store, which leaves text empty; from here on the vector text
  // is reached through the store's record.
  Ref<TTextBitmapStore> store =
      MakeRef<TTextBitmapStore>(key, size, pfA8R8G8B8, TLevelChooser(), text.Detach(), params, false);
  EXPECT_TRUE(TextRecordHasKey(store->Text, key));
  EXPECT_FALSE(TextRecordHasKey(store->Text, key + u"x"));
  TBitmap* level = store->GetBitmap(0, nullptr, nullptr);
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->Width(), size.cx);
  EXPECT_EQ(level->Height(), size.cy);
  // A loose lower limit that proves glyphs were drawn without depending on their exact shapes.
  EXPECT_GT(OpaquePixels(level), 500);
  EXPECT_EQ(store->GetBitmap(0, nullptr, nullptr), level);  // made once
  // The placed lines are kept with the image for hit tests.
  auto* rects = static_cast<TRectListWrapper*>(TBitmapStore::FindTag(store.Get(), TRectListWrapper::StaticClassInfo()));
  ASSERT_NE(rects, nullptr);
  EXPECT_EQ(rects->List.Count, 2);
  EXPECT_TRUE(rects->List.Contains(size.cx / 2, 5));
  EXPECT_FALSE(rects->List.Contains(-1, 5));
  const TFloatRect bounds = GetTextImageBounds(store->Text, 0);
  EXPECT_GT(bounds.right - bounds.left, 200);
  EXPECT_FLOAT_EQ(GetTextLineHeight(store->Text), float(store->Text.VectorText->FontMetrics.Ascent +
                                                        store->Text.VectorText->FontMetrics.Descent));
}

TEST(TextBitmapStoreTest, PerGlyphTextGivesOneImagePerGlyph) {
  const std::u16string key = Key({u"ab c"}, TTextParams(), true);
  TVectorTextStore record;
  LoadTextRecord(record, key, nullptr);
  ASSERT_TRUE(record.PerGlyph);
  Ref<TTextBitmapStore> store = MakeRef<TTextBitmapStore>(key, record.Size, pfA8R8G8B8, TLevelChooser(),
                                                          record.VectorText.Detach(), record.Params, true);
  TBitmap* level = store->GetBitmap(0, nullptr, nullptr);
  ASSERT_NE(level, nullptr);
  // The level is only 8 by 8 in this mode; the glyphs are found in GlyphItems and GlyphImages
  // instead.
  EXPECT_EQ(level->Width(), 8);
  EXPECT_EQ(level->Height(), 8);
  EXPECT_EQ(store->GlyphItems.Count, 3);
  ASSERT_EQ(store->GlyphImages.size(), 3u);
  // The space yields no glyph but starts a new word: c is the third item, index 2, and belongs to
  // word 1, counted from 0.
  EXPECT_EQ(store->GlyphItems.Get(2)->Word, 1);
}

TEST(TextBitmapStoreTest, ShowStreamsSpareTheFonts) {
  const std::u16string key = Key({u"Show text"});
  // What a show carries: the vector text and the glyph cache of its font.
  FontCache()->Clear();
  TMemoryAccessor show;
  {
    Ref<TCachedVectorText> made = Ref<TCachedVectorText>::Adopt(
        CreateCachedVectorText(DefaultTextFont(), {u"Show text"}));
    Ref<TMemoryStream> s = MakeRef<TMemoryStream>();
    made->SaveToStream(s.Get());
    show.Files[VectorTextStreamName(MakeVectorTextKey(key))] = Bytes(s.Get());
    Ref<TMemoryStream> c = MakeRef<TMemoryStream>();
    // Saved after the text has been made, because making it is what fills the cache that was
    // cleared above.
    SaveGlyphCache(c.Get(), FontCache()->FindFont(u"Arial:"));
    show.Files[u"VectTextCache: Arial:"] = Bytes(c.Get());
  }
  Ref<TVectorText> fromFonts;
  TTextParams params;
  bool perGlyph = false;
  const TSize fontSize = BuildVectorTextStore(key, nullptr, fromFonts, params, perGlyph);

  FontCache()->Clear();
  // With the cache emptied and no vectorizer to be had, outlines can come only from the show's
  // streams.
  TFactoryScope noFonts(&NoVectorizer);
  Ref<TVectorText> fromShow;
  const TSize showSize = BuildVectorTextStore(key, &show, fromShow, params, perGlyph);
  ASSERT_TRUE(fromShow);
  EXPECT_EQ(showSize, fontSize);
  // Exactly two streams are opened, the vector text first and then the glyph cache of its font.
  EXPECT_EQ(show.Asked.size(), 2u);
  EXPECT_EQ(show.Asked[1], u"VectTextCache: Arial:");
  TPath a, b;
  fromFonts->GetGlyphOutline(a, 0, 0);
  fromShow->GetGlyphOutline(b, 0, 0);
  EXPECT_GT(b.Count, 0);
  EXPECT_EQ(a.Count, b.Count);
  // A damaged show stream is an error, not a crash.
  show.Files[VectorTextStreamName(MakeVectorTextKey(key))] = "\x05\x00";
  // The stream is now a single byte long, because assigning the literal stops at its zero byte,
  // and the reader must report that by throwing.
  EXPECT_THROW(BuildVectorTextStore(key, &show, fromShow, params, perGlyph), EStreamError);
  // Drops the glyphs loaded from the show, so that later tests do not draw with them.
  FontCache()->Clear();
}

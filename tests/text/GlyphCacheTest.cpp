/*
 * Checks that a glyph is vectorised once and scaled to each size, that changing the cache key
 * empties the cache, and that texts and glyph caches survive being streamed. The cache is shared
 * by the whole process, so the fixture clears it around each test. A text keeps pen positions and
 * font keys and looks its outlines up in the cache, which is why they vanish when it is cleared
 * and return when it is loaded again. The last test feeds cut and patched streams to both loaders
 * and expects exceptions.
 */
#include "text/GlyphCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

using namespace qv;

namespace {

// Global because the vectorizers are made through a plain factory function, so the test has no
// object to ask for a count.
std::atomic<int32_t> gOutlineCalls{0};

// The installed vectorizer, counting the outlines it is asked for.
class TCountingVectorizer : public TWinVectorizer {
 public:
  bool GetGlyphOutline(const TGlyphID& id, TPath& path) override {
    ++gOutlineCalls;
    return TWinVectorizer::GetGlyphOutline(id, path);
  }
};
TVectorizer* CountingFactory() { return Create<TCountingVectorizer>(); }

// The member initialiser saves the old factory before the constructor body replaces it. The
// destructor puts it back even when an assertion ends the test early.
struct TFactoryScope {
  TVectorizerFactoryFunc Saved = VectorizerFactory;
  explicit TFactoryScope(TVectorizerFactoryFunc f) { VectorizerFactory = f; }
  ~TFactoryScope() { VectorizerFactory = Saved; }
};

TFontParams Font(const std::u16string& name, float size) {
  return MakeFontParams(name, size, 0, TFColor(), TFColor(), false);
}

Ref<TCachedVectorText> Cached(const TFontParams& font, const std::vector<std::u16string>& lines) {
  return Ref<TCachedVectorText>::Adopt(CreateCachedVectorText(font, lines));
}

// Rewinds first, because a stream that was just written stands at its end.
std::string Bytes(TMemoryStream* s) {
  std::string out(size_t(s->Size()), '\0');
  s->SetPosition(0);
  s->ReadBuf(out.data(), int32_t(out.size()));
  return out;
}

// Returns the stream rewound, ready for a loader. Empty input is allowed, since the shortest
// truncation has no bytes at all.
Ref<TMemoryStream> StreamOf(const std::string& bytes) {
  Ref<TMemoryStream> s = MakeRef<TMemoryStream>();
  if (!bytes.empty()) s->WriteBuf(bytes.data(), int32_t(bytes.size()));
  s->SetPosition(0);
  return s;
}

// Expects a to equal b scaled by k. The ASSERT leaves this helper when the counts differ, so the
// loop can't index past the shorter path.
void ExpectSamePaths(const TPath& a, const TPath& b, float k = 1) {
  ASSERT_EQ(a.Count, b.Count);
  for (int32_t i = 0; i < a.Count; ++i) {
    EXPECT_FLOAT_EQ(a.Items[size_t(i)].X, b.Items[size_t(i)].X * k);
    EXPECT_FLOAT_EQ(a.Items[size_t(i)].Y, b.Items[size_t(i)].Y * k);
    EXPECT_EQ(a.Items[size_t(i)].Kind, b.Items[size_t(i)].Kind);
  }
}

}  // namespace

class GlyphCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { FontCache()->Clear(); }
  void TearDown() override { FontCache()->Clear(); }
};

TEST_F(GlyphCacheTest, OneOutlinePerGlyphScaledToEachSize) {
  TFactoryScope scope(&CountingFactory);
  gOutlineCalls = 0;
  Ref<TCachedVectorText> small = Cached(Font(u"Arial", 10), {u"HH"});
  EXPECT_EQ(gOutlineCalls, 1);  // "H" twice, vectorised once
  Ref<TCachedVectorText> large = Cached(Font(u"Arial", 20), {u"H"});
  // The outline stored for 10 pt also serves 20 pt, so the vectorizer isn't asked again.
  EXPECT_EQ(gOutlineCalls, 1);
  TPath a, b;
  small->GetGlyphOutline(a, 0, 0);
  large->GetGlyphOutline(b, 0, 0);
  ASSERT_GT(a.Count, 0);
  ExpectSamePaths(b, a, 2);
  EXPECT_GT(small->Lines[0][1].X, small->Lines[0][0].X);
  EXPECT_EQ(large->Lines[0][0].Size, 20);
  // The key holds no size, so both sizes of Arial share one entry.
  EXPECT_EQ(FontCache()->FontCount(), 1);
  EXPECT_NE(FontCache()->FindFont(u"Arial:"), nullptr);
  // A bitmap-only face is replaced by Arial.
  Ref<TCachedVectorText> emoji = Cached(Font(u"Noto Color Emoji", 10), {u"H"});
  EXPECT_EQ(emoji->Lines[0][0].FontKey, u"Arial:");
}

TEST_F(GlyphCacheTest, CacheKeyOfTheShow) {
  Cached(Font(u"Arial", 10), {u"x"});
  FontCache()->SetKey(u"show-1");
  EXPECT_EQ(FontCache()->FontCount(), 0);
  // The returned text is dropped at once, yet its glyphs stay in the cache. Setting the same key
  // again then keeps them, while a different key empties the cache.
  Cached(Font(u"Arial", 10), {u"x"});
  FontCache()->SetKey(u"show-1");
  EXPECT_EQ(FontCache()->FontCount(), 1);
  FontCache()->SetKey(u"");
  EXPECT_EQ(FontCache()->FontCount(), 0);
}

TEST_F(GlyphCacheTest, StreamRoundTrip) {
  // The empty line and the character from a second face make the stream carry a line without
  // glyphs and more than one font key.
  Ref<TCachedVectorText> text = Cached(Font(u"Arial", 30), {u"Ab", u"", u"c\u4E2D"});
  Ref<TMemoryStream> s = MakeRef<TMemoryStream>();
  text->SaveToStream(s.Get());
  // Glyph caches of every font the text uses.
  std::vector<std::string> caches;
  for (const std::u16string& key : {std::u16string(u"Arial:"), text->Lines[2][1].FontKey}) {
    Ref<TMemoryStream> c = MakeRef<TMemoryStream>();
    SaveGlyphCache(c.Get(), FontCache()->FindFont(key));
    caches.push_back(Bytes(c.Get()));
  }
  EXPECT_NE(text->Lines[2][1].FontKey, u"Arial:");  // a fallback face
  std::vector<std::u16string> needed;
  struct TNeeded {
    std::vector<std::u16string>* Keys;
    void Add(const std::u16string& k) { Keys->push_back(k); }
  } sink{&needed};

  Ref<TCachedVectorText> back = MakeRef<TCachedVectorText>();
  s->SetPosition(0);
  back->LoadFromStream(s.Get(), TFontNeededProc::Bind<&TNeeded::Add>(&sink));
  // Four glyphs but two faces: the callback is not limited to one call per key.
  EXPECT_EQ(needed.size(), 4u);
  ASSERT_EQ(back->LineCount, 3);
  EXPECT_EQ(back->FontMetrics.Ascent, text->FontMetrics.Ascent);
  EXPECT_EQ(back->FontMetrics.StrikeOutPos, text->FontMetrics.StrikeOutPos);
  // The cache is still filled here, so both texts draw on the same outlines. A difference would
  // come from a position, size or key that was read back wrongly.
  for (int32_t line = 0; line < 3; ++line) {
    ASSERT_EQ(back->GetGlyphCount(line), text->GetGlyphCount(line));
    for (int32_t g = 0; g < text->GetGlyphCount(line); ++g) {
      TGlyphMetrics m1, m2;
      int32_t x1 = 0, x2 = 0;
      text->GetGlyphInfo(line, g, m1, x1);
      back->GetGlyphInfo(line, g, m2, x2);
      EXPECT_EQ(x1, x2);
      EXPECT_EQ(m1.Advance, m2.Advance);
      TPath p1, p2;
      text->GetGlyphOutline(p1, line, g);
      back->GetGlyphOutline(p2, line, g);
      ExpectSamePaths(p2, p1);
    }
  }
  // Without the glyph caches the glyphs are missing but keep their pen positions.
  FontCache()->Clear();
  TGlyphMetrics m;
  int32_t x = 0;
  back->GetGlyphInfo(0, 1, m, x);
  EXPECT_EQ(x, text->Lines[0][1].X);
  EXPECT_EQ(m.Advance, 0);
  TPath empty;
  back->GetGlyphOutline(empty, 0, 1);
  EXPECT_EQ(empty.Count, 0);
  // Loading the caches brings the outlines back.
  for (const std::string& c : caches) LoadGlyphCache(StreamOf(c).Get());
  // The text itself is not loaded again; it finds the returned glyphs by its font key.
  back->GetGlyphOutline(empty, 0, 1);
  EXPECT_GT(empty.Count, 0);
  back->GetGlyphInfo(0, 1, m, x);
  EXPECT_GT(m.Advance, 0);
}

TEST_F(GlyphCacheTest, DamagedStreamsRaiseAndNeverOverRead) {
  Ref<TCachedVectorText> text = Cached(Font(u"Arial", 12), {u"Hi", u"yo"});
  Ref<TMemoryStream> s = MakeRef<TMemoryStream>();
  text->SaveToStream(s.Get());
  const std::string good = Bytes(s.Get());
  Ref<TMemoryStream> c = MakeRef<TMemoryStream>();
  SaveGlyphCache(c.Get(), FontCache()->FindFont(u"Arial:"));
  const std::string cache = Bytes(c.Get());
  // Every truncation is an error, and leaves the text empty.
  for (size_t n = 0; n < good.size(); ++n) {
    Ref<TCachedVectorText> t = MakeRef<TCachedVectorText>();
    EXPECT_THROW(t->LoadFromStream(StreamOf(good.substr(0, n)).Get(), TFontNeededProc()), EStreamError) << n;
    EXPECT_EQ(t->LineCount, 0);
  }
  const int32_t before = FontCache()->FontCount();
  for (size_t n = 0; n < cache.size(); ++n)
    EXPECT_THROW(LoadGlyphCache(StreamOf(cache.substr(0, n)).Get()), EStreamError) << n;
  EXPECT_EQ(FontCache()->FontCount(), before);  // nothing half-read joins the cache

  // Inflated counts and lengths are refused before anything is allocated.
  auto patched = [](std::string bytes, size_t at, uint32_t value) {
    // Copies four bytes in the machine's own order; memcpy is needed as the offset may be
    // unaligned.
    std::memcpy(&bytes[at], &value, 4);
    return bytes;
  };
  // The line count takes 4 bytes and the next 24 include the ascent at 4 and the underline at 12.
  // The glyph count follows at 28, then 10 bytes of the first glyph, which puts its key length at
  // 42.
  const size_t firstKeyLength = 4 + 24 + 4 + 4 + 4 + 2;
  struct TCase {
    const char* Name;
    std::string Bytes;
    // Chooses the loader. A glyph cache starts with its glyph count at 0 and the key length at 4;
    // the key takes 12 bytes from 8, and after 2 more the first glyph's A width stands at 22.
    bool Cache;
  } cases[] = {
      {"line count", patched(good, 0, 0xFFFFFFFFu), false},
      {"glyph count", patched(good, 28, 0x40000000u), false},
      {"key length", patched(good, firstKeyLength, 0x7FFFFFFFu), false},
      {"cache glyph count", patched(cache, 0, 0xFFFFFFFFu), true},
      {"cache key length", patched(cache, 4, 0x10000000u), true},
      {"impossible ascent", patched(good, 4, 0x7FFFFFFFu), false},
      {"underline not a number", patched(good, 12, 0x7FC00000u), false},
      {"glyph A width", patched(cache, 4 + 4 + 12 + 2, 0x80000000u), true},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    if (k.Cache) {
      // Cut streams were checked against EStreamError; values that can't be right must raise this
      // more specific type.
      EXPECT_THROW(LoadGlyphCache(StreamOf(k.Bytes).Get()), EVectorTextStreamError);
    } else {
      Ref<TCachedVectorText> t = MakeRef<TCachedVectorText>();
      EXPECT_THROW(t->LoadFromStream(StreamOf(k.Bytes).Get(), TFontNeededProc()), EVectorTextStreamError);
    }
  }
  // The item count of a glyph's outline.
  const size_t keyBytes = 2 * 6;  // "Arial:"
  // The sum is 46: the 12 bytes after the key and its 2 extra bytes begin with the A width at 22,
  // and 8 + 4 more lead up to the item count.
  const size_t firstItems = 4 + 4 + keyBytes + 2 + 12 + 8 + 4;
  EXPECT_THROW(LoadGlyphCache(StreamOf(patched(cache, firstItems, 0x20000000u)).Get()), EVectorTextStreamError);
}

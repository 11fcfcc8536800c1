/*
 * Checks how text is divided into runs by font when the requested font lacks characters, and how a
 * text element lays those runs out. The fallback tests send a text through a font replacer, whose
 * callback reports each run to a log that can also refuse a face. The element tests insert text
 * and then query glyphs, caret positions and widths, once against the output of the hb-shape tool.
 * Text positions count from 1 in UTF-16 units. The results depend on installed fonts such as
 * Arial, Liberation Sans Narrow and the Noto Sans CJK faces.
 */
#include "text/FontFallback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <regex>
#include <sstream>

#include "core/UString.h"
#include "core/UnicodeTable.h"
#include "text/WinTextElement.h"

using namespace qv;

namespace {

TFontParams Arial(float size = 12) {
  return MakeFontParams(u"Arial", size, 0, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), true);
}

// Receives the runs SplitText reports and keeps the accepted ones in order. It can play a caller
// that refuses a certain face, to see what is offered next.
struct TRunLog {
  struct TRun {
    int32_t Start, Count;
    TFontParams Font;
    bool Covered;
  };
  std::vector<TRun> Runs;
  std::u16string Reject;  // a face whose covered runs are refused
  void OnRun(const std::u16string&, int32_t start, int32_t count, const TFontParams& font, bool covered,
             bool& accepted) {
    // Only covered runs can be refused; an uncovered run is accepted whatever its font. Refused
    // runs are not logged, so Runs holds the final division of the text.
    accepted = !(covered && font.Name == Reject);
    if (accepted) Runs.push_back(TRun{start, count, font, covered});
  }
  // Clears the log first, so after several calls it describes the last text only. Unless a
  // replacer is passed, the shared one is used and its caches carry over from one test to the
  // next.
  void Split(const std::u16string& text, const TFontParams& font, TFontReplacer* replacer = FontReplacer()) {
    Runs.clear();
    replacer->SplitText(text, 1, int32_t(text.size()), font, TFontRunProc::Bind<&TRunLog::OnRun>(this));
  }
};

Ref<TWinTextElement> Element(const std::u16string& text, const TFontParams& font = Arial(), int32_t mode = 0) {
  Ref<TWinTextElement> e = MakeRef<TWinTextElement>(font, mode);
  e->InsertText(1, text, 1, int32_t(text.size()));
  return e;
}

// Ascent in pixels at 96 dpi, the measure by which a fallback face's size is matched. The handle
// is released here, after the metrics have been copied out.
int32_t Ascent(const std::u16string& name, float size) {
  TFontHandle* f = CreateFontHandle(name, 96, size, 0);
  TTextMetric tm;
  GetTextMetrics(f, tm);
  TRefObject::Release(f);
  return tm.tmAscent;
}

// Returns what the command wrote to standard output. A command that cannot run shows up as an
// empty string, since its exit status is not looked at; callers test for that.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

}  // namespace

TEST(FontCoverageTest, PagesAndRanges) {
  Ref<TFontUnicodeChars> c = MakeRef<TFontUnicodeChars>();
  c->AddRange(0x41, 0x5A);
  c->AddRange(0x400, 0x6FF);  // pages 4 and 5 whole, 6 in part
  c->AddRange(0x1F600, 0x1F600);
  // Both ends of each range are included, as is 0x5FF, the last character of a page that is
  // covered whole.
  for (char32_t cp : {0x41u, 0x5Au, 0x400u, 0x5FFu, 0x6FFu, 0x1F600u}) EXPECT_TRUE(c->HasChar(cp)) << uint32_t(cp);
  // The neighbours just outside the ranges must be missing; 0x700 lies on the page after the
  // partly filled one.
  for (char32_t cp : {0x40u, 0x5Bu, 0x700u, 0x1F601u, 0x10FFFFu}) EXPECT_FALSE(c->HasChar(cp)) << uint32_t(cp);
  // A page holds 256 characters, so 0x1F600 lies on page 0x1F600 / 0x100 = 0x1F6.
  EXPECT_GE(c->Capacity(), 0x1F6);
  // The arguments are the text, the first position and the last one allowed. The letter and its
  // two marks make 3; the x starts a new cluster.
  EXPECT_EQ(ClusterLength(u"e\u0301\u0302x", 1, 4), 3);
  // The emoji takes two UTF-16 units, a surrogate pair, and its mark a third.
  EXPECT_EQ(ClusterLength(u"\U0001F600\u0301", 1, 3), 3);
  EXPECT_EQ(ClusterLength(u"ab", 2, 2), 1);
  EXPECT_EQ(ClusterLength(u"e\u0301\u0302", 1, 2), 2);  // stays within last
}

TEST(FontCoverageTest, CandidateOrderFollowsTheLanguage) {
  auto position = [](const std::vector<std::u16string>& names, const std::u16string& n) {
    // A name that is not in the list gets the index just past its end.
    return std::find(names.begin(), names.end(), n) - names.begin();
  };
  const auto neutral = CandidateFontNames(0x0409);
  EXPECT_EQ(neutral.front(), u"Liberation Sans");
  // The CJK faces share many code points but draw them in regional forms, so whichever comes first
  // decides how such a character looks.
  EXPECT_LT(position(neutral, u"Noto Sans CJK JP"), position(neutral, u"Noto Sans CJK SC"));
  const auto chinese = CandidateFontNames(0x0804), taiwan = CandidateFontNames(0x0404);
  EXPECT_LT(position(chinese, u"Noto Sans CJK SC"), position(chinese, u"Noto Sans CJK JP"));
  EXPECT_LT(position(taiwan, u"Noto Sans CJK TC"), position(taiwan, u"Noto Sans CJK SC"));
  const auto korean = CandidateFontNames(0x0412);
  EXPECT_LT(position(korean, u"Noto Sans CJK KR"), position(korean, u"Noto Sans CJK JP"));
  // The language changes the order of the names, not how many there are.
  EXPECT_EQ(neutral.size(), korean.size());
  EXPECT_EQ(neutral.back(), u"Noto Color Emoji");
}

TEST(FontFallbackTest, CoveredTextIsOneRunInTheRequestedFont) {
  TRunLog log;
  log.Split(u"Hello, world", Arial(11.5f));
  ASSERT_EQ(log.Runs.size(), 1u);
  EXPECT_EQ(log.Runs[0].Start, 1);
  EXPECT_EQ(log.Runs[0].Count, 12);
  // The fractional size must come through unchanged; only fallback faces have their size adjusted.
  EXPECT_TRUE(SameFontParams(log.Runs[0].Font, Arial(11.5f)));
  EXPECT_TRUE(log.Runs[0].Covered);
}

TEST(FontFallbackTest, CjkCharacterGetsACandidateWithAMatchedSize) {
  TRunLog log;
  // The ideograph stands at position 3, so the runs should be 1 to 2, 3, and 4 to 5.
  log.Split(u"ab\u4E2Dcd", Arial(12));
  ASSERT_EQ(log.Runs.size(), 3u);
  EXPECT_EQ(log.Runs[0].Font.Name, u"Arial");
  const TRunLog::TRun& cjk = log.Runs[1];
  EXPECT_EQ(cjk.Start, 3);
  EXPECT_EQ(cjk.Count, 1);
  // The 13 characters are the family name without its regional ending, which depends on the
  // language in use.
  EXPECT_EQ(cjk.Font.Name.substr(0, 13), u"Noto Sans CJK");
  // The size whose ascent first exceeds the requested font's: one pixel less does not.
  const int32_t arial = Ascent(u"Arial", 12);
  EXPECT_GT(Ascent(cjk.Font.Name, cjk.Font.Size), arial);
  // 72 / 96 = 0.75 point is one pixel at 96 dpi, so this is the next smaller pixel size.
  EXPECT_LE(Ascent(cjk.Font.Name, cjk.Font.Size - 72.0f / 96), arial);
  EXPECT_EQ(log.Runs[2].Start, 4);
  // Asked again, the size comes from the item's cache and is the same.
  TRunLog again;
  again.Split(u"\u4E2D", Arial(12));
  EXPECT_EQ(again.Runs[0].Font.Size, cjk.Font.Size);
}

// The candidate faces are opened at the first character a text's own font lacks, and
// the list is the same as had it been made first: a face already used as a text's own
// font is a candidate too, in its place.
TEST(FontFallbackTest, CandidateFacesOpenAtTheFirstCharacterTheOwnFontLacks) {
  Ref<TFontReplacer> replacer = MakeRef<TFontReplacer>();
  // A replacer of its own is needed because the shared one may already have opened its candidates
  // in an earlier test. The middle name is there to be skipped.
  replacer->SetCandidateNames({u"DejaVu Sans", u"No Such Face Anywhere", u"Noto Sans CJK JP"});
  TRunLog log;
  const TFontParams dejaVu = MakeFontParams(u"DejaVu Sans", 12, 0, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), true);
  // Here DejaVu Sans is opened as a text's own font before the candidate list exists.
  log.Split(u"Hello", dejaVu, replacer.Get());
  log.Split(u"Hello", Arial(), replacer.Get());
  ASSERT_EQ(log.Runs.size(), 1u);
  EXPECT_FALSE(replacer->CandidatesLoaded()) << "texts their own fonts cover open no other face";
  log.Split(u"ab\u4E2Dcd", Arial(), replacer.Get());
  EXPECT_TRUE(replacer->CandidatesLoaded());
  ASSERT_EQ(log.Runs.size(), 3u);
  // DejaVu Sans comes earlier in the list but is passed over for this character.
  EXPECT_EQ(log.Runs[1].Font.Name, u"Noto Sans CJK JP");
  ASSERT_EQ(replacer->CandidateCount(), 2) << "a face that is not installed is left out";
  // It keeps its first place in the list although it had been opened earlier for another purpose.
  EXPECT_EQ(replacer->Candidate(0)->Font.Name, u"DejaVu Sans");
  EXPECT_EQ(replacer->Candidate(1)->Font.Name, u"Noto Sans CJK JP");
}

TEST(FontFallbackTest, MarksStayWithTheirBase) {
  // A combining mark the requested font lacks takes its base letter along.
  TFontHandle* arial = CreateFontHandle(u"Arial", 96, 12, 0);
  // The mark is searched for instead of fixed, because which marks Arial lacks depends on the
  // installed font file.
  char16_t mark = 0;
  for (char16_t m = 0x1DC0; m <= 0x1DFF && !mark; ++m)
    if (!FontHasChar(arial, m) && UnicodeCategory(m) == 2) mark = m;
  TRefObject::Release(arial);
  // Without such a mark the test would prove nothing, so it stops here.
  ASSERT_NE(mark, 0);
  const std::u16string text = std::u16string(u"xa") + mark + u"y";
  TRunLog log;
  log.Split(text, Arial());
  for (const TRunLog::TRun& r : log.Runs) {
    // The base letter is at position 2 and the mark at 3. A run contains position p when it starts
    // at or before p and ends after it; if the two answers differ for a run, the cluster was torn
    // apart.
    const bool hasBase = r.Start <= 2 && r.Start + r.Count > 2;
    const bool hasMark = r.Start <= 3 && r.Start + r.Count > 3;
    EXPECT_EQ(hasBase, hasMark) << "run " << r.Start << "+" << r.Count;
  }
}

TEST(FontFallbackTest, SequencesTheFaceComposesStayInIt) {
  // This face maps A-ring-acute but neither combining mark: shaping composes the three
  // into one glyph, so the cluster stays in the requested font.
  const TFontParams narrow = MakeFontParams(u"Liberation Sans Narrow", 12, 0, MakeFColor(0, 0, 0),
                                            MakeFColor(255, 255, 255), true);
  TFontHandle* f = CreateFontFromParams(narrow);
  ASSERT_NE(f, nullptr);
  // The case only means something if the face has the composed letter and lacks both marks, so
  // this is verified before the split is judged.
  const bool premise = FontHasChar(f, 0x01FA) && !FontHasChar(f, 0x030A) && !FontHasChar(f, 0x0301);
  TRefObject::Release(f);
  ASSERT_TRUE(premise);
  TRunLog log;
  log.Split(u"xA\u030A\u0301y", narrow);
  ASSERT_EQ(log.Runs.size(), 1u);
  // All five characters, x, A, two marks and y, stay together although two of them are missing
  // from the face's character map.
  EXPECT_EQ(log.Runs[0].Count, 5);
  EXPECT_TRUE(SameFontParams(log.Runs[0].Font, narrow));
  // A further mark no composition absorbs leaves a missing glyph: the cluster goes elsewhere,
  // whole. So does a single mark (as many glyphs as characters left to show).
  for (const std::u16string& cluster : {std::u16string(u"A\u030A\u0301\u0308"), std::u16string(u"e\u0301\u0301")}) {
    // The x and the y are covered by the requested font, so the cluster must come out as a run of
    // its own between them.
    log.Split(u"x" + cluster + u"y", narrow);
    ASSERT_EQ(log.Runs.size(), 3u);
    EXPECT_EQ(log.Runs[1].Start, 2);
    // The length is that of the whole cluster, 4 and then 3, so the base letter moves to the other
    // font along with its marks.
    EXPECT_EQ(log.Runs[1].Count, int32_t(cluster.size()));
    EXPECT_NE(log.Runs[1].Font.Name, narrow.Name);
  }
}

TEST(FontFallbackTest, UncoveredAndRejectedRuns) {
  TRunLog log;
  log.Split(u"a\u0378b", Arial());  // an unassigned code point no font has
  ASSERT_EQ(log.Runs.size(), 3u);
  EXPECT_FALSE(log.Runs[1].Covered);
  // When no font has the character, the run is still reported, marked as uncovered and with the
  // font that was asked for.
  EXPECT_TRUE(SameFontParams(log.Runs[1].Font, Arial()));
  // A refused covered run is offered to the following candidates.
  log.Reject = u"Noto Sans CJK JP";
  log.Split(u"\u4E2D", Arial());
  // The refused offer leaves no entry in the log, so only the run from the next suitable face
  // remains.
  ASSERT_EQ(log.Runs.size(), 1u);
  EXPECT_TRUE(log.Runs[0].Covered);
  EXPECT_NE(log.Runs[0].Font.Name, u"Noto Sans CJK JP");
  EXPECT_EQ(log.Runs[0].Font.Name.substr(0, 13), u"Noto Sans CJK");
}

TEST(WinTextElementTest, RunsGlyphsAndCarets) {
  // An element without text must answer queries with zeros rather than fail, even for a character
  // that does not exist.
  Ref<TWinTextElement> empty = MakeRef<TWinTextElement>(Arial(), 0);
  TTextWidthInfo w;
  empty->GetWidthInfo(w);
  EXPECT_EQ(w.Width, 0);
  EXPECT_EQ(empty->RunCount(), 0);
  EXPECT_EQ(empty->GetCharBounds(0).Left, 0);

  Ref<TWinTextElement> e = Element(u"Hello");
  ASSERT_EQ(e->RunCount(), 1);
  EXPECT_EQ(e->GetGlyphCount(), 5);
  e->GetWidthInfo(w);
  // CaretX(k) is the edge after the first k characters, so the caret after the fifth is the full
  // width.
  EXPECT_EQ(w.Width, e->CaretX(5));
  EXPECT_EQ(e->GetRangeWidth(1, 5), w.Width);  // no kerning in this word at 12 pt
  for (int32_t k = 1; k <= 5; ++k) EXPECT_GT(e->CaretX(k), e->CaretX(k - 1));
  TGlyphInfo info;
  e->GetGlyphInfo(1, info);
  EXPECT_EQ(info.ID.FontKey, u"Arial:");
  // Glyphs count from 0: glyph 1 is the e, which begins where the caret stands after one
  // character.
  EXPECT_EQ(info.X, e->CaretX(1));
  EXPECT_EQ(info.Advance, e->GlyphAdvance(1));
  EXPECT_EQ(info.Height, info.Ascent + info.Descent);

  // Inserting: before the start and after the end.
  e->InsertText(0, u">>", 1, 1);
  // The last two arguments select part of the inserted string. The first call takes one of the two
  // characters in ">>"; here a count of 5 is cut to the single one available, and position 99 to
  // the end of the text.
  e->InsertText(99, u"!", 1, 5);
  EXPECT_EQ(e->Text(), u">Hello!");

  TFontParams bold = Arial();
  bold.Style = fsBold | fsItalic;
  Ref<TWinTextElement> b = Element(u"x", bold);
  b->GetGlyphInfo(0, info);
  // Style names follow the colon, separated by commas; a plain font has nothing after it, as in
  // the key checked above.
  EXPECT_EQ(info.ID.FontKey, u"Arial:Bold,Italic");
}

TEST(WinTextElementTest, RightToLeftCaretsDecrease) {
  Ref<TWinTextElement> e = Element(u"ab\u05E9\u05DC\u05D5\u05DD");
  // The Latin and the Hebrew letters run in opposite directions and cannot share a run; font
  // fallback may divide the text further, hence at least 2.
  ASSERT_GE(e->RunCount(), 2);
  EXPECT_LT(e->CaretX(1), e->CaretX(2));  // "ab" left to right
  // Each further Hebrew letter moves the caret left, starting from the caret after "ab", which
  // stands at the right end of the word.
  for (int32_t k = 3; k <= 6; ++k) EXPECT_LT(e->CaretX(k), e->CaretX(k - 1)) << k;
  // The right-to-left word starts at the right end of the line.
  TTextWidthInfo w;
  e->GetWidthInfo(w);
  EXPECT_EQ(e->CaretX(2), w.Width);
  EXPECT_EQ(e->CaretX(6), e->CaretX(2) - (e->CaretX(2) - e->CaretX(6)));
  // The extent is given in reading order, so its first edge lies to the right of its second.
  EXPECT_GT(e->CharExtent(2).first, e->CharExtent(2).second);  // right-to-left extent
}

TEST(WinTextElementTest, GlyphsAndAdvancesAgreeWithHbShape) {
  const std::u16string text = u"Wave office";
  Ref<TWinTextElement> e = Element(text, Arial(30));
  TFontHandle* f = CreateFontFromParams(Arial(30));
  // The file reference and the pixel size are read before the handle is released; both are needed
  // below to run the tool on the very same face.
  const TFontFileRef file = FontFileOf(f);
  const int32_t ppem = f->PixelSize();
  TRefObject::Release(f);
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(lib, file.File.c_str(), file.Index, &face), 0);
  // Read before the face is closed. The tool reports advances in font units, and this is the
  // number of units per em needed to scale them.
  const int32_t upem = face->units_per_EM;
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  // This output serves only to tell whether the tool is there at all; the figures are taken from
  // the second call.
  const std::string out = Output("hb-shape --no-glyph-names --no-clusters --no-positions --face-index=" +
                                 std::to_string(file.Index) + " '" + file.File + "' '" + UnicodeToUTF8(text) + "'");
  const std::string adv = Output("hb-shape --no-glyph-names --no-clusters --face-index=" +
                                 std::to_string(file.Index) + " '" + file.File + "' '" + UnicodeToUTF8(text) + "'");
  ASSERT_FALSE(out.empty()) << "hb-shape is needed";
  std::vector<uint32_t> ids;
  std::vector<int32_t> advances;
  // Matches a glyph such as 57+1933 or 57@10,0+1933: the glyph index, an optional offset that is
  // skipped, and the advance.
  std::regex item("(\\d+)(?:@-?\\d+,-?\\d+)?\\+(-?\\d+)");
  for (auto it = std::sregex_iterator(adv.begin(), adv.end(), item); it != std::sregex_iterator(); ++it) {
    ids.push_back(uint32_t(std::stoul((*it)[1])));
    // Font units become whole pixels one glyph at a time. At 40 pixels per em and 2048 units per
    // em, an advance of 1139 is 22.2 and rounds to 22.
    advances.push_back(int32_t(std::nearbyint(std::stod((*it)[2]) * ppem / upem)));
  }
  // The counts must agree first, otherwise the loop would index past the end of the parsed arrays.
  ASSERT_EQ(int32_t(ids.size()), e->GetGlyphCount()) << adv;
  for (int32_t g = 0; g < e->GetGlyphCount(); ++g) {
    EXPECT_EQ(e->Glyph(g), ids[size_t(g)]) << g;
    EXPECT_EQ(e->GlyphAdvance(g), advances[size_t(g)]) << g;
  }
}

TEST(WinTextElementTest, ClustersAndUncoveredText) {
  Ref<TWinTextElement> e = Element(u"e\u0301x");
  EXPECT_FALSE(e->IsClusterContinuation(1));
  // Position 2 is the accent, which belongs to the e before it; the x at position 3 begins a new
  // cluster.
  EXPECT_TRUE(e->IsClusterContinuation(2));
  EXPECT_FALSE(e->IsClusterContinuation(3));
  EXPECT_EQ(e->GetCharBounds(2).Right, e->GetCharBounds(2).Left);  // no caret stop inside

  Ref<TWinTextElement> none = Element(u"\u0378\u0379");
  // Both unassigned characters share one run, as neither is covered by a font.
  ASSERT_EQ(none->RunCount(), 1);
  EXPECT_FALSE(none->Run(0).HasFont);
  EXPECT_EQ(none->Run(0).Font.Name, u"Wingdings");
  TGlyphInfo info;
  none->GetGlyphInfo(1, info);
  TFontHandle* w = CreateFontFromParams(none->Run(0).Font);
  // Glyph 1 belongs to the second character, so its position is the room taken by the first: the
  // width of one L in the substitute font.
  EXPECT_EQ(info.X, GetTextExtent(w, u"L", 1));
  TRefObject::Release(w);
  EXPECT_EQ(info.ID.FontKey, u"Wingdings:");
}

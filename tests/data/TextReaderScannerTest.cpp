// The buffered character scanner over a character reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "data/TextScanner.h"

using namespace qv;

namespace {

// Delivers a fixed text at most `chunk` characters per call, counting resets.
class TStringTextReader : public TTextReader {
  QV_CLASS(TStringTextReader, TTextReader)
 public:
  TStringTextReader(std::u16string text, int32_t chunk) : FText(std::move(text)), FChunk(chunk) {}
  bool Reset() override {
    FPos = 0;
    CharsRead = 0;
    AtEnd = FText.empty();
    return !AtEnd;
  }
  int32_t ReadChars(std::u16string& buffer, int32_t start, int32_t count) override {
    int32_t n = std::min({count, FChunk, int32_t(FText.size()) - FPos});
    if (n <= 0) {
      AtEnd = true;
      return 0;
    }
    std::copy_n(FText.begin() + FPos, n, buffer.begin() + (start - 1));
    CharsRead = FPos;
    FPos += n;
    return n;
  }
  int32_t SkipChars(int32_t count) override {
    int32_t n = std::min(count, int32_t(FText.size()) - FPos);
    FPos += n;
    return n;
  }
  int64_t GetPosition() override { return FPos; }
  bool SeekTo(int64_t position) override {
    FPos = int32_t(std::clamp<int64_t>(position, 0, FText.size()));
    return FPos < int32_t(FText.size());
  }
  int64_t TextOffset(int64_t position) override { return position; }

 private:
  std::u16string FText;
  int32_t FChunk;
  int32_t FPos = 0;
};

TScanCharSet Set(std::string_view chars) {
  TScanCharSet s;
  for (char c : chars) s.set(uint8_t(c));
  return s;
}

Ref<TTextScanner> ScannerOver(const std::u16string& text, int32_t bufferSize, int32_t chunk) {
  return Ref<TTextScanner>::Adopt(
      Create<TTextScanner>(Create<TStringTextReader>(text, chunk), true, bufferSize));
}

}  // namespace

TEST(TextScanner, TokensSurviveRefills) {
  // Buffers of 4 characters: every token below spans several refills.
  for (int32_t chunk : {1, 3, 4}) {
    Ref<TTextScanner> s = ScannerOver(u"  alpha=beta-gamma;\r\nnext", 4, chunk);
    const TScanCharSet blanks = Set(" \t");
    ASSERT_TRUE(s->SkipWhile(blanks));
    EXPECT_EQ(s->Current(), u'a');
    s->StartToken();
    ASSERT_TRUE(s->ScanTo(Set("=")));
    EXPECT_EQ(s->EndToken(), u"alpha") << chunk;
    ASSERT_TRUE(s->Next());
    s->StartToken();
    s->StartToken();  // a token already open stays where it started
    ASSERT_TRUE(s->ScanTo(Set(";")));
    EXPECT_EQ(s->EndToken(), u"beta-gamma") << chunk;
    EXPECT_EQ(s->Position(), 18);
    EXPECT_EQ(s->EndToken(), u"");  // no token open
    ASSERT_TRUE(s->SkipWhile(Set(";\r\n")));
    s->StartToken();
    EXPECT_FALSE(s->ScanTo(Set("\r\n")));  // the data ends first
    EXPECT_EQ(s->EndToken(), u"next") << chunk;
    // After the end: 0 and false, however often asked.
    EXPECT_EQ(s->Current(), 0);
    EXPECT_FALSE(s->Next());
    EXPECT_FALSE(s->Next());
    EXPECT_FALSE(s->SkipWhile(blanks));
    s->StartToken();
    EXPECT_EQ(s->EndToken(), u"");
  }
}

TEST(TextScanner, CharactersAbove255) {
  // ScanTo passes over them; SkipWhile stops at them.
  Ref<TTextScanner> s = ScannerOver(u"\u00E9\u65E5\u0120x\n \u3000y", 3, 2);
  s->StartToken();
  ASSERT_TRUE(s->ScanTo(Set("\n")));
  EXPECT_EQ(s->EndToken(), u"\u00E9\u65E5\u0120x");
  ASSERT_TRUE(s->Next());
  ASSERT_TRUE(s->SkipWhile(Set(" ")));
  EXPECT_EQ(s->Current(), 0x3000);
  // A set never holds a character above 255, even one whose low byte it has.
  ASSERT_TRUE(s->SkipWhile(Set("\x00")));
  EXPECT_EQ(s->Current(), 0x3000);
}

TEST(TextScanner, ResetStartsOverAndEmptyData) {
  Ref<TTextScanner> s = ScannerOver(u"abc", 2, 2);
  ASSERT_TRUE(s->Next());
  ASSERT_TRUE(s->Next());
  EXPECT_EQ(s->Current(), u'c');
  EXPECT_FALSE(s->Next());
  s->Reset();
  EXPECT_EQ(s->Current(), u'a');
  EXPECT_FALSE(s->AtEnd());

  Ref<TTextScanner> empty = ScannerOver(u"", 8, 8);
  EXPECT_TRUE(empty->AtEnd());
  EXPECT_EQ(empty->Current(), 0);
  EXPECT_FALSE(empty->ScanTo(Set("a")));
}

TEST(TextScanner, OwnershipOfTheReader) {
  TStringTextReader* reader = Create<TStringTextReader>(u"x", 1);
  {
    Ref<TTextScanner> s = Ref<TTextScanner>::Adopt(Create<TTextScanner>(reader, false, 4));
    EXPECT_EQ(s->Current(), u'x');
  }
  // Not owned: still ours after the scanner is gone.
  EXPECT_EQ(reader->RefCount(), 1);
  reader->Free();
}

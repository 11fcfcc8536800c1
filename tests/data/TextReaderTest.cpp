// Encoding detection, the byte-to-UTF-16 converters and the stream text reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Streams.h"
#include "core/UString.h"
#include "data/TextConverter.h"
#include "data/TextReader.h"
#include "data/UTF16Detect.h"

using namespace qv;

namespace {

std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(char(b));
  return s;
}

std::string Utf16LE(const std::u16string& text, bool bom) {
  std::string s = bom ? Bytes({0xFF, 0xFE}) : std::string();
  for (char16_t c : text) s += Bytes({c & 0xFF, c >> 8});
  return s;
}

std::string Utf16BE(const std::u16string& text, bool bom) {
  std::string s = bom ? Bytes({0xFE, 0xFF}) : std::string();
  for (char16_t c : text) s += Bytes({c >> 8, c & 0xFF});
  return s;
}

uint16_t Detect16(const std::string& bytes, uint16_t mask) {
  return DetectUTF16Encoding(reinterpret_cast<const uint8_t*>(bytes.data()), 0, int32_t(bytes.size()), mask);
}

int DetectUtf8(const std::string& bytes) {
  return TUTF8Converter::Detect(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()) - 1, 0,
                                int32_t(bytes.size()));
}

TClassConverter DetectedClass(const std::string& bytes) {
  Ref<TCustomConverter> c = DetectConverterFor(reinterpret_cast<const uint8_t*>(bytes.data()),
                                               int32_t(bytes.size()) - 1, 0, int32_t(bytes.size()));
  return c ? c->ConverterClass() : nullptr;
}

// A reader over an in-memory stream with the detected converter attached.
struct OpenText {
  Ref<TStringStream> Stream;
  Ref<TStreamReader> Reader;
  bool Attached = false;
  explicit OpenText(const std::string& bytes)
      : Stream(MakeRef<TStringStream>(bytes)), Reader(MakeRef<TStreamReader>()) {
    Reader->Open(Stream.Get());
    Attached = Reader->AttachConverter(Reader->DetectConverter(), TTextPosition());
  }
  // Everything that is left, read in blocks of the given size.
  std::u16string ReadAll(int32_t block = 7) {
    std::vector<char16_t> buffer(static_cast<size_t>(block));
    std::u16string out;
    for (int guard = 0; guard < 100000; ++guard) {
      int32_t count = 0;
      Reader->ReadChars(buffer.data(), block - 1, count, block);
      if (count == 0) break;
      out.append(buffer.data(), size_t(count));
    }
    return out;
  }
};

}  // namespace

TEST(UTF16Detection, EvidenceFlags) {
  // Byte-order marks decide, under the masks the text readers use.
  EXPECT_EQ(Detect16(Utf16LE(u"A", true), UTF16_LE_MASK), UTF16_SIGNATURE);
  EXPECT_EQ(Detect16(Utf16BE(u"A", true), UTF16_BE_MASK), UTF16_REVERSE_SIGNATURE);
  EXPECT_EQ(Detect16(Utf16LE(u"A", true), UTF16_BE_MASK), 0);
  EXPECT_EQ(Detect16(Utf16BE(u"A", true), UTF16_LE_MASK), 0);
  // A longer marked text still counts as marked although its zero bytes are illegal.
  EXPECT_NE(Detect16(Utf16LE(u"<root a=\"1\"/>\r\n", true), UTF16_LE_MASK), 0);
  EXPECT_NE(Detect16(Utf16BE(u"<root a=\"1\"/>\r\n", true), UTF16_BE_MASK), 0);
  // Unmarked ASCII in UTF-16 has zero bytes, which count as illegal: not detected.
  EXPECT_EQ(Detect16(Utf16LE(u"A", false), 0), 0);
  EXPECT_EQ(Detect16(Utf16LE(u"Hello world", false), 0), 0);
  // Plain 8-bit text is not UTF-16.
  EXPECT_EQ(Detect16("<?xml version=\"1.0\"?><root/>", 0), 0);
  // Too short, or one ASCII character with its zero.
  EXPECT_EQ(Detect16("A", 0), 0);
  EXPECT_EQ(Detect16(Bytes({'A', 0}), 0), 0);
  // Unmarked CJK text in UTF-16LE: the high bytes vary little, the low ones a lot.
  std::u16string cjk = u"\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3067\u3059\u3002\u3053\u308C\u306F\u30C6\u30B9\u30C8";
  uint16_t le = Detect16(Utf16LE(cjk, false), 0);
  EXPECT_NE(le & 0x000F, 0) << std::hex << le;
  EXPECT_EQ(le & 0x00F0, 0);
  uint16_t be = Detect16(Utf16BE(cjk, false), 0);
  EXPECT_NE(be & 0x00F0, 0) << std::hex << be;
  EXPECT_EQ(be & 0x000F, 0);
  // An ideographic space has a zero byte, which counts as illegal without a mark.
  EXPECT_EQ(Detect16(Utf16LE(u"\u65E5\u3000\u672C\u3000\u8A9E", false), 0), 0);
}

TEST(UTF8Detection, Answers) {
  struct Case {
    std::string bytes;
    int expected;
  } cases[] = {
      {Bytes({0xEF, 0xBB, 0xBF, 'a'}), 2},             // the mark
      {"plain ascii text\r\n", 1},                      // possible
      {"caf\xC3\xA9", 2},                                // a valid multi-byte sequence
      {"emoji \xF0\x9F\x98\x80!", 2},
      {"cut at the end \xE2\x82", 2},                    // accepted: the sample just ends
      {"caf\xE9 au lait", 0},                            // Windows-1252
      {"\x80 stray continuation", 0},
      {"\xF8\x88\x80\x80\x80", 0},                       // lead byte from F8 up
      {"a\xC3(b", 0},                                    // bad continuation
      {Bytes({'a', 1, 'b', 'c'}), 0},                    // control bytes: binary
      {std::string(199, 'x') + Bytes({2}), 0},           // 1 in 200: already too many
      {std::string(200, 'x') + Bytes({2}), 1},           // fewer than 0.5 per cent
      {std::string(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DetectUtf8(c.bytes), c.expected) << c.bytes;
}

TEST(TextConverters, DetectionChoosesAClass) {
  EXPECT_EQ(DetectedClass(Utf16LE(u"<a/>", true)), TUnicodeConverter::Class());
  EXPECT_EQ(DetectedClass(Utf16BE(u"<a/>", true)), TBEConverter::Class());
  EXPECT_EQ(DetectedClass("<a/>"), TUTF8Converter::Class());
  EXPECT_EQ(DetectedClass("\xEF\xBB\xBF<a/>"), TUTF8Converter::Class());
  // Invalid UTF-8 that is not UTF-16 (Windows-1252 text) has no converter.
  EXPECT_EQ(DetectedClass("<a>caf\xE9</a>"), nullptr);
  EXPECT_EQ(DetectedClass(""), nullptr);
  // The class that failed is left out of the next detection.
  EXPECT_EQ(DetectConverterFor(reinterpret_cast<const uint8_t*>("abc"), 2, 0, 3, TUTF8Converter::Class()), nullptr);
  // Every detection makes its own converter: readers never share one.
  Ref<TCustomConverter> a = DetectConverterFor(reinterpret_cast<const uint8_t*>("abc"), 2, 0, 3);
  Ref<TCustomConverter> b = DetectConverterFor(reinterpret_cast<const uint8_t*>("abc"), 2, 0, 3);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.Get(), b.Get());
}

TEST(TextConverters, RegistryDisableAndEnable) {
  TRegisterConverter* registry = ConverterRegistry();
  RegisterConverter(TUTF8Converter::Class());  // already registered: no second entry
  int32_t count = registry->Count();
  EXPECT_GE(registry->Disable(TUTF8Converter::Class()), 0);
  EXPECT_EQ(DetectedClass("abc"), nullptr);
  registry->Enable(TUTF8Converter::Class());
  EXPECT_EQ(DetectedClass("abc"), TUTF8Converter::Class());
  EXPECT_EQ(registry->Disable(TBEConverter::Class()), -1);
  registry->EnableAll();
  EXPECT_EQ(registry->Count(), count);
}

TEST(StreamTextReader, ReadsEachEncoding) {
  const std::u16string text = u"<p a='\u00E9'>\u65E5\u672C \U0001F600</p>\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string expected;
  } cases[] = {
      {"UTF-8", UnicodeToUTF8(text), text},
      // The mark is delivered as the character U+FEFF.
      {"UTF-8 with mark", "\xEF\xBB\xBF" + UnicodeToUTF8(text), u"\uFEFF" + text},
      {"UTF-16LE", Utf16LE(text, true), u"\uFEFF" + text},
      {"UTF-16BE", Utf16BE(text, true), u"\uFEFF" + text},
      // Older files may hold characters above U+FFFF as two 3-byte surrogates.
      {"six-byte surrogates", "<p>\xED\xA0\xBD\xED\xB8\x80</p>", u"<p>\U0001F600</p>"},
  };
  for (const Case& c : cases) {
    for (int32_t block : {1, 2, 3, 64, 70000}) {
      OpenText t(c.bytes);
      ASSERT_TRUE(t.Attached) << c.name;
      EXPECT_EQ(t.ReadAll(block), c.expected) << c.name << " block " << block;
      EXPECT_EQ(t.Reader->CharPos, int64_t(c.expected.size())) << c.name;
      EXPECT_EQ(t.Reader->BytePos, int64_t(c.bytes.size())) << c.name;
    }
  }
}

TEST(StreamTextReader, AnsiTextHasNoConverter) {
  // A Windows-1252 file is not UTF-8 and not UTF-16: nothing can read it.
  OpenText t("<preset name=\"Caf\xE9\"/>");
  EXPECT_FALSE(t.Attached);
  EXPECT_EQ(t.Reader->Converter(), nullptr);
  EXPECT_EQ(t.ReadAll(), u"");
}

TEST(StreamTextReader, SurrogatePairSplitsAcrossCalls) {
  OpenText t("a\xF0\x9F\x98\x80z");
  ASSERT_TRUE(t.Attached);
  char16_t buffer[4] = {};
  int32_t count = 0;
  // Room for two units: "a" and the high surrogate only.
  EXPECT_TRUE(t.Reader->ReadChars(buffer, 3, count, 2));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(buffer[0], u'a');
  EXPECT_EQ(buffer[1], 0xD83D);
  EXPECT_EQ(t.Reader->SplitPending, 1);
  EXPECT_EQ(t.Reader->CharPos, 2);
  EXPECT_EQ(t.Reader->BytePos, 1);  // the sequence is decoded again next time
  count = 0;
  EXPECT_TRUE(t.Reader->ReadChars(buffer, 3, count, 4));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(buffer[0], 0xDE00);
  EXPECT_EQ(buffer[1], u'z');
  EXPECT_EQ(t.Reader->SplitPending, 0);
  EXPECT_EQ(t.Reader->BytePos, 6);
}

TEST(StreamTextReader, InvalidBytesMidFileDetectAgain) {
  // Valid UTF-8 for the first 512 bytes, then a Windows-1252 byte: the reader
  // detects again from there without UTF-8 and finds nothing, so the characters
  // before the bad byte are all that is delivered.
  std::string head = "<root>" + std::string(600, 'x');
  OpenText t(head + "\xE9tail</root>");
  ASSERT_TRUE(t.Attached);
  EXPECT_EQ(t.ReadAll(100), UTF8ToUnicode(head));
  EXPECT_EQ(t.Reader->Converter(), nullptr);
  EXPECT_EQ(t.Reader->BytePos, int64_t(head.size()));

  // When the rest is UTF-16 with a mark, the new detection finds it.
  OpenText u(head + Utf16LE(u"\u65E5!", true));
  ASSERT_TRUE(u.Attached);
  EXPECT_EQ(u.ReadAll(100), UTF8ToUnicode(head) + u"\uFEFF\u65E5!");
  ASSERT_NE(u.Reader->Converter(), nullptr);
  EXPECT_EQ(u.Reader->Converter()->ConverterClass(), TUnicodeConverter::Class());
}

TEST(StreamTextReader, SeekChar) {
  OpenText t("0123\xC3\xA9" "56789");
  ASSERT_TRUE(t.Attached);
  EXPECT_TRUE(t.Reader->SeekChar(5));
  EXPECT_EQ(t.Reader->BytePos, 6);
  EXPECT_EQ(t.ReadAll(), u"56789");
  // Backwards restarts from the beginning.
  EXPECT_TRUE(t.Reader->SeekChar(4));
  EXPECT_EQ(t.ReadAll(), u"\u00E956789");
  // Beyond the end: false, position unchanged.
  EXPECT_TRUE(t.Reader->SeekChar(2));
  TTextPosition before = t.Reader->GetPosition();
  EXPECT_FALSE(t.Reader->SeekChar(50));
  EXPECT_EQ(t.Reader->GetPosition(), before);
  EXPECT_EQ(t.ReadAll(), u"23\u00E956789");

  Ref<TStreamReader> none = MakeRef<TStreamReader>();
  EXPECT_FALSE(none->SeekChar(0));
}

TEST(StreamTextReader, TextStartsAtTheStreamPosition) {
  Ref<TStringStream> stream = MakeRef<TStringStream>(std::string("JUNK") + "h\xC3\xA9llo");
  stream->SetPosition(4);
  Ref<TStreamReader> reader = MakeRef<TStreamReader>();
  reader->Open(stream.Get());
  int64_t progressCalls = 0;
  auto onProgress = [](void* calls, TStream*, int64_t, int64_t) { ++*static_cast<int64_t*>(calls); };
  reader->OnProgress = TReadProgressEvent::FromCode(onProgress, &progressCalls);
  ASSERT_TRUE(reader->AttachConverter(reader->DetectConverter(), TTextPosition()));
  char16_t buffer[16];
  int32_t count = 0;
  EXPECT_TRUE(reader->ReadChars(buffer, 15, count, 16));
  EXPECT_EQ(std::u16string(buffer, size_t(count)), u"h\u00E9llo");
  EXPECT_GT(progressCalls, 0);
}

// The XML analyzer: a pull tokenizer over characters from a text reader. The
// element being loaded asks for the next token and decides what to do with it, so
// the grammar is split between the tokenizer and the load operations of the
// elements. Declarations, processing instructions and the document type are
// skipped; text after the top-level load ends is not read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"
#include "core/Streams.h"
#include "data/TextReader.h"
#include "data/XmlDom.h"

namespace qv {

enum TXMLToken : uint8_t {
  // End of the text, a closing tag, or the "/>" ending a tag after its attributes.
  xtEnd = 0,
  // A start tag (also one whose attributes follow).
  xtStartTag = 1,
  // A tag closed by "/>" right after its name.
  xtEmptyTag = 2,
  xtAttribute = 3,
  xtText = 4,
  xtComment = 5,
  xtCDATA = 6,
  // "<!" followed by a name, as a document type.
  xtDeclaration = 7,
  // "<?" ... "?>".
  xtProcessing = 8,
};

// The abstract tokenizer.
class TAnalyzer : public TRefObject {
  QV_CLASS(TAnalyzer, TRefObject)
 public:
  // Elements nested deeper than this fail the load instead of exhausting the stack.
  static constexpr int32_t kMaxDepth = 512;

  TReadProgressEvent OnProgress;
  // Elements being loaded right now (maintained by the load operations).
  int32_t Depth = 0;

  // Absolute position of the current token in the text, in characters.
  virtual int64_t GetTokenPos() = 0;
  virtual int32_t GetTokenLength() = 0;
  virtual TXMLToken NextToken() = 0;
  // The tag name; true when the current token is a start or empty tag.
  virtual bool GetTagName(std::u16string& name) = 0;
  // True when the last tag name read equals the name and the current token ends it.
  virtual bool IsEndOf(const std::u16string& name) = 0;
  // True when the current token is a well-formed attribute.
  virtual bool GetAttribute(std::u16string& name, std::u16string& value) = 0;
  // Copy the current token's raw text into the node.
  virtual void ReadText(TXMLText* node) = 0;
  virtual void ReadComment(TXMLText* node) = 0;
  virtual void ReadCDATA(TXMLText* node) = 0;
  // Marks the document as malformed: every further token is xtEnd and no end tag
  // matches, so each open element fails its load.
  virtual void Fail() = 0;
  virtual bool Failed() const = 0;
  virtual bool Parse(TXMLElement* element);
};

// Reads characters into a growable buffer through ReadChars (normally a text
// reader's ReadChars); tokens are spans into the buffer.
class TXMLAnalyzer : public TAnalyzer {
  QV_CLASS(TXMLAnalyzer, TAnalyzer)
 public:
  using TReadCharsProc = TMethod<bool(char16_t* buffer, int32_t lastIndex, int32_t& count, int32_t max)>;
  static constexpr int32_t kInitialBuffer = 65536;
  // Past this many characters in one token the document counts as malformed.
  static constexpr int32_t kMaxBuffer = 1 << 28;

  TXMLAnalyzer();

  TReadCharsProc ReadChars;

  int64_t GetTokenPos() override { return BufBase + TokenStart; }
  int32_t GetTokenLength() override { return TokenLength; }
  TXMLToken NextToken() override;
  bool GetTagName(std::u16string& name) override;
  bool IsEndOf(const std::u16string& name) override;
  bool GetAttribute(std::u16string& name, std::u16string& value) override;
  void ReadText(TXMLText* node) override;
  void ReadComment(TXMLText* node) override;
  void ReadCDATA(TXMLText* node) override;
  void Fail() override { FFailed = true; }
  bool Failed() const override { return FFailed; }

  TXMLToken TokenKind() const { return FTokenKind; }
  const std::u16string& TagName() const { return FTagName; }
  bool InTag() const { return FInTag; }

 private:
  // The character at BufPos + offset, refilling as needed; -1 past the end.
  int32_t CharAt(int32_t offset);
  bool Refill();
  void SkipWhiteSpace();
  int32_t SkipWhiteSpaceFrom(int32_t offset);
  // Offset just past the first occurrence of the terminator at or after offset
  // (the end of the text when none).
  int32_t ScanPast(int32_t offset, const char16_t* terminator);
  // Offset past a comment's closing ">" (at least two "-" before it), scanning from offset.
  int32_t ScanCommentEnd(int32_t offset);
  int32_t Available() const { return BufLen - BufPos; }
  TXMLToken ReadMarkup(int32_t& length);
  TXMLToken ReadText(int32_t& length);
  TXMLToken ReadAttributeToken(int32_t& length);
  std::u16string Span(int32_t offset, int32_t length) const;
  std::u16string TokenText() const;

  std::vector<char16_t> Buffer;
  int32_t BufPos = 0;
  int32_t BufLen = 0;
  bool FInTag = false;
  std::u16string FTagName;
  int64_t BufBase = 0;
  int32_t TokenStart = 0;
  int32_t TokenLength = 0;
  TXMLToken FTokenKind = xtEnd;
  bool FEndOfText = false;
  bool FLastWasTextEnd = false;
  bool FFailed = false;
};

// Reads the whole stream into the element: 0 success, 1 no text decoder could be
// set up for the stream, 2 the document is malformed, 3 the element is nil. The
// encoding comes from the first 512 bytes. Partially loaded children stay in the
// element on failure.
uint8_t LoadXMLStream(TStream* stream, TXMLElement* element, TReadProgressEvent onProgress = TReadProgressEvent());

}  // namespace qv

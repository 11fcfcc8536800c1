/*
 * Splits XML text from a stream into tokens from which an element loads itself. LoadXMLStream ties
 * a reader to the analyzer, and Parse hands control to the element's Load, which gets the analyzer
 * to draw on. Beneath NextToken, CharAt looks ahead in a sliding buffer and calls Refill when it
 * runs dry. FInTag carries over between calls, because attributes come as tokens of their own. The
 * queries look at the latest token, so they belong before the next NextToken. Once FFailed is set,
 * NextToken yields only xtEnd.
 */
#include "data/XmlAnalyzer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qv {

namespace {

bool IsWhiteSpace(int32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20; }

// Name-start characters: the Latin letters, ":", "_", the Latin-1 letters, and every
// character from U+0100 to U+D7A3.
bool IsNameStart(int32_t c) {
  // CharAt reports the end of the text as -1; refusing it here and in IsNameChar ends the loops
  // over a name there.
  if (c < 0) return false;
  if (c >= 0x100) return c <= 0xD7A3;
  return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || c >= 0xF8;
}

// Name characters: the name-start characters below 256, "-", ".", digits, U+00B7,
// and every character from U+0100 on.
bool IsNameChar(int32_t c) {
  if (c < 0) return false;
  // Surrogate halves pass here but not in IsNameStart, so a character beyond U+FFFF may stand
  // inside a name but not begin it.
  if (c >= 0x100) return true;
  return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7;
}

}  // namespace

bool TAnalyzer::Parse(TXMLElement* element) { return element && element->Load(this); }

// The initial size must be above zero, since Refill grows the buffer by doubling it.
TXMLAnalyzer::TXMLAnalyzer() : Buffer(kInitialBuffer) {}

// ---------------------------------------------------------------- buffer

bool TXMLAnalyzer::Refill() {
  if (FEndOfText) return false;
  // Drops the consumed part and moves the unread rest to the front: with BufPos 3 and BufLen 10,
  // seven characters move and BufBase grows by 3, so BufBase + BufPos still names the same place
  // in the text. Indexes into Buffer go stale here; offsets from BufPos stay valid, which is why
  // the scanners work with those.
  BufBase += BufPos;
  int32_t unread = BufLen - BufPos;
  if (unread > 0 && BufPos > 0) std::memmove(Buffer.data(), Buffer.data() + BufPos, size_t(unread) * sizeof(char16_t));
  BufLen = unread;
  BufPos = 0;
  if (BufLen >= static_cast<int32_t>(Buffer.size())) {
    // One token as large as the whole buffer: grow it, within reason.
    if (Buffer.size() >= size_t(kMaxBuffer)) {
      FEndOfText = true;
      FFailed = true;
      return false;
    }
    Buffer.resize(Buffer.size() * 2);
  }
  int32_t before = BufLen;
  int32_t size = static_cast<int32_t>(Buffer.size());
  if (ReadChars) ReadChars(Buffer.data(), size - 1, BufLen, size);
  // Keeps the unread characters and the buffer's bounds whatever count comes back; a count that
  // did not grow means the text has ended.
  BufLen = std::clamp(BufLen, before, size);
  if (BufLen == before) {
    FEndOfText = true;
    return false;
  }
  return true;
}

int32_t TXMLAnalyzer::CharAt(int32_t offset) {
  // Looks ahead without consuming. It loops because one refill may bring fewer characters than the
  // offset needs, and BufPos is read anew after each.
  while (BufPos + offset >= BufLen)
    if (!Refill()) return -1;
  return Buffer[BufPos + offset];
}

void TXMLAnalyzer::SkipWhiteSpace() {
  while (IsWhiteSpace(CharAt(0))) ++BufPos;
}

int32_t TXMLAnalyzer::SkipWhiteSpaceFrom(int32_t offset) {
  while (IsWhiteSpace(CharAt(offset))) ++offset;
  return offset;
}

int32_t TXMLAnalyzer::ScanPast(int32_t offset, const char16_t* terminator) {
  // Returns the offset just after the terminator, or the end of the text without one. A failed
  // match moves on by one character only, so "]]]>" searched for "]]>" fails at 0, matches at 1
  // and gives 4.
  const int32_t n = static_cast<int32_t>(std::char_traits<char16_t>::length(terminator));
  for (;;) {
    int32_t c = CharAt(offset);
    if (c < 0) return offset;
    if (c == terminator[0]) {
      int32_t k = 1;
      while (k < n && CharAt(offset + k) == terminator[k]) ++k;
      if (k == n) return offset + n;
    }
    ++offset;
  }
}

int32_t TXMLAnalyzer::ScanCommentEnd(int32_t offset) {
  // Counts the dashes directly before a ">", so "--->" ends a comment too. Callers start behind
  // the opening dashes, which therefore do not count.
  int32_t dashes = 0;
  for (;;) {
    int32_t c = CharAt(offset);
    if (c < 0) return offset;
    ++offset;
    if (c == '>' && dashes >= 2) return offset;
    dashes = c == '-' ? dashes + 1 : 0;
  }
}

std::u16string TXMLAnalyzer::Span(int32_t offset, int32_t length) const {
  // Copies only what is already buffered and never refills; the caller must have scanned the range
  // through CharAt first.
  int32_t start = std::clamp(BufPos + offset, 0, BufLen);
  length = std::clamp(length, 0, BufLen - start);
  return std::u16string(Buffer.data() + start, size_t(length));
}

std::u16string TXMLAnalyzer::TokenText() const {
  int32_t start = std::clamp(TokenStart, 0, BufLen);
  int32_t length = std::clamp(TokenLength, 0, BufLen - start);
  return std::u16string(Buffer.data() + start, size_t(length));
}

// ---------------------------------------------------------------- tokens

TXMLToken TXMLAnalyzer::NextToken() {
  FLastWasTextEnd = false;
  if (FFailed) {
    FTokenKind = xtEnd;
    TokenLength = 0;
    return xtEnd;
  }
  for (;;) {
    // White space is dropped only between the parts of a tag; in content it belongs to the text
    // token.
    if (FInTag) SkipWhiteSpace();
    int32_t c = CharAt(0);
    if (c < 0) {
      // The kind of the previous token stays; no end tag matches from here on.
      FLastWasTextEnd = true;
      TokenStart = BufPos;
      TokenLength = 0;
      return xtEnd;
    }
    int32_t length = 0;
    TXMLToken kind;
    if (c == '<') {
      kind = FInTag ? xtEnd : ReadMarkup(length);
    } else if (c == '>' && FInTag) {
      FInTag = false;
      ++BufPos;
      continue;
    } else if (c == '/' && FInTag) {
      // FTagName still holds the name from the start tag, so for <a b="1"/> this xtEnd satisfies
      // IsEndOf("a").
      length = CharAt(1) >= 0 ? 2 : 1;
      FInTag = false;
      kind = xtEnd;
    } else if (FInTag) {
      kind = IsNameStart(c) ? ReadAttributeToken(length) : xtEnd;
    } else {
      kind = ReadText(length);
    }
    // ReadMarkup and the readers may have refilled: offsets are from BufPos.
    TokenStart = BufPos;
    TokenLength = length;
    BufPos += length;
    FTokenKind = kind;
    return kind;
  }
}

TXMLToken TXMLAnalyzer::ReadText(int32_t& length) {
  int32_t off = 1;
  // Starts at 1 because NextToken has already seen that the first character is no "<".
  for (int32_t c = CharAt(off); c >= 0 && c != '<'; c = CharAt(++off)) {
  }
  length = off;
  return xtText;
}

TXMLToken TXMLAnalyzer::ReadMarkup(int32_t& length) {
  int32_t c1 = CharAt(1);
  if (c1 == '!') {
    int32_t c2 = CharAt(2);
    if (c2 == '-') {
      // The character after the "-" is stepped over unread (normally the second "-").
      length = ScanCommentEnd(CharAt(3) >= 0 ? 4 : 3);
      return xtComment;
    }
    if (c2 == '[') {
      static const char16_t kCData[] = u"CDATA[";
      int32_t k = 0;
      while (k < 6 && CharAt(3 + k) == kCData[k]) ++k;
      if (k == 6) {
        // The content begins at 9, after "<![" and the six characters of kCData; <![CDATA[x]]>
        // gives length 13.
        length = ScanPast(9, u"]]>");
        return xtCDATA;
      }
      length = 2;
      return xtText;
    }
    if (IsNameStart(c2)) {
      // A declaration: to its closing ">", over nested declarations and comments,
      // or to "]>" closing an internal subset.
      int32_t off = 2, depth = 1;
      // In <!DOCTYPE a [<!ENTITY b "c">]> the inner "<!" raises depth to 2, its ">" lowers it to
      // 1, and the "]>" then ends the token.
      for (;;) {
        int32_t c = CharAt(off);
        if (c < 0) break;
        if (c == '<' && CharAt(off + 1) == '!') {
          // A nested comment is skipped whole, so a ">" or "<!" inside it leaves depth alone.
          if (CharAt(off + 2) == '-' && CharAt(off + 3) == '-') {
            off = ScanCommentEnd(off + 4);
          } else {
            ++depth;
            off += 2;
          }
          continue;
        }
        if (c == ']' && CharAt(off + 1) == '>') {
          off += 2;
          break;
        }
        ++off;
        if (c == '>' && --depth == 0) break;
      }
      length = off;
      return xtDeclaration;
    }
    length = 2;
    return xtText;
  }
  if (c1 == '?') {
    length = ScanPast(2, u"?>");
    return xtProcessing;
  }
  if (c1 == '/' || IsNameStart(c1)) {
    // Stays set when attributes follow: <a b="1"> gives the start tag "<a ", then the attribute,
    // and NextToken swallows the ">". For <a> the ">" is taken below and the flag is cleared.
    FInTag = true;
    bool closing = c1 == '/';
    int32_t off = closing ? 2 : 1;
    int32_t nameStart = off;
    if (IsNameStart(CharAt(off))) {
      ++off;
      while (IsNameChar(CharAt(off))) ++off;
    }
    FTagName = Span(nameStart, off - nameStart);
    off = SkipWhiteSpaceFrom(off);
    int32_t c = CharAt(off);
    if (c == '/') {
      off = SkipWhiteSpaceFrom(off + 1);
      if (CharAt(off) == '>') ++off;
      FInTag = false;
      length = off;
      return xtEmptyTag;
    }
    if (c == '>') {
      FInTag = false;
      ++off;
    }
    length = off;
    return closing ? xtEnd : xtStartTag;
  }
  // A "<" that starts nothing: consumed alone.
  length = 1;
  return xtEnd;
}

TXMLToken TXMLAnalyzer::ReadAttributeToken(int32_t& length) {
  int32_t off = 1;
  while (IsNameChar(CharAt(off))) ++off;
  int32_t nameEnd = off;
  off = SkipWhiteSpaceFrom(off);
  int32_t quote = -1;
  if (CharAt(off) == '=') {
    off = SkipWhiteSpaceFrom(off + 1);
    int32_t q = CharAt(off);
    if (q == '"' || q == '\'') quote = q;
  }
  if (quote < 0) {
    // No "=" or no opening quote: the document is malformed. The name is consumed
    // so the same attribute is never read twice.
    FFailed = true;
    length = nameEnd;
    return xtEnd;
  }
  ++off;
  // Only the same kind of quote closes the value, so b="it's" is one token.
  for (int32_t c = CharAt(off); c >= 0; c = CharAt(++off))
    if (c == quote) {
      ++off;
      break;
    }
  length = off;
  return xtAttribute;
}

// ---------------------------------------------------------------- queries

bool TXMLAnalyzer::GetTagName(std::u16string& name) {
  if (FTokenKind != xtStartTag && FTokenKind != xtEmptyTag) return false;
  name = FTagName;
  return true;
}

bool TXMLAnalyzer::IsEndOf(const std::u16string& name) {
  // An empty tag counts as its own end, so <a/> matches at once without a further token.
  return !FFailed && !FLastWasTextEnd && FTagName == name && (FTokenKind == xtEnd || FTokenKind == xtEmptyTag);
}

bool TXMLAnalyzer::GetAttribute(std::u16string& name, std::u16string& value) {
  if (FTokenKind != xtAttribute || FFailed) return false;
  // Takes the token apart again, as ReadAttributeToken keeps only its length. The value is the raw
  // text between the quotes, with entities left as written; b="" succeeds with an empty value. The
  // name may already be overwritten when the result is false.
  const std::u16string span = TokenText();
  const int32_t n = static_cast<int32_t>(span.size());
  int32_t i = 0;
  while (i < n && IsWhiteSpace(span[i])) ++i;
  int32_t nameStart = i;
  while (i < n && IsNameChar(span[i])) ++i;
  name.assign(span, size_t(nameStart), size_t(i - nameStart));
  while (i < n && IsWhiteSpace(span[i])) ++i;
  if (i >= n || span[i] != '=') return false;
  ++i;
  while (i < n && IsWhiteSpace(span[i])) ++i;
  if (i >= n || (span[i] != '"' && span[i] != '\'')) return false;
  char16_t quote = span[i++];
  int32_t valueStart = i;
  while (i < n && span[i] != quote) ++i;
  value.assign(span, size_t(valueStart), size_t(i - valueStart));
  return !name.empty();
}

void TXMLAnalyzer::ReadText(TXMLText* node) {
  // Stores the whole token, so comments and CDATA sections keep their delimiters.
  if (node) node->Text = TokenText();
}

void TXMLAnalyzer::ReadComment(TXMLText* node) { ReadText(node); }
void TXMLAnalyzer::ReadCDATA(TXMLText* node) { ReadText(node); }

// ---------------------------------------------------------------- loading a stream

uint8_t LoadXMLStream(TStream* stream, TXMLElement* element, TReadProgressEvent onProgress) {
  // Results: 0 loaded, 1 no stream or no converter attached, 2 parsing failed or memory ran out, 3
  // no element.
  if (!element) return 3;
  if (!stream) return 1;
  Ref<TXMLAnalyzer> analyzer = MakeRef<TXMLAnalyzer>();
  Ref<TStreamReader> reader = MakeRef<TStreamReader>();
  reader->Open(stream);
  analyzer->OnProgress = onProgress;
  reader->OnProgress = analyzer->OnProgress;
  if (!reader->AttachConverter(reader->DetectConverter(), TTextPosition())) return 1;
  // The callback points into the reader, so the reader has to live until Parse is done.
  analyzer->ReadChars = TXMLAnalyzer::TReadCharsProc::Bind<&TCustomReader::ReadChars>(
      static_cast<TCustomReader*>(reader.Get()));
  bool ok;
  try {
    ok = analyzer->Parse(element);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  reader->Close();
  // Failed() is asked as well, because a malformed attribute or a token too large for the buffer
  // only sets a flag and ends the tokens, whatever Load returns.
  return ok && !analyzer->Failed() ? 0 : 2;
}

}  // namespace qv

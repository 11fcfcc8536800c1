// The INI dialect of every settings, language, task and project file: decoding a
// text stream to UTF-8 by its byte-order mark, and scanning it line by line.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/ByteString.h"
#include "core/Streams.h"

namespace qv {

// Results of DecodeTextStream.
enum : int32_t {
  dtFailed = 0,
  dtAnsi = 1,        // no mark, read from the code page
  dtUtf16LE = 2,     // mark FF FE
  dtUtf8 = 3,        // mark EF BB BF
  dtUtf8NoMark = 4,  // no mark, but the bytes are valid multi-byte UTF-8
};

// Streams larger than this are refused.
constexpr int64_t kMaxTextStreamSize = 0x7FFFFFF;

// Decodes the stream's text into UTF-8 (result); the stream is read from its current
// position and must hold its whole size from there (so from its start). codePage 0
// is the ANSI code page. Text without a mark is read as UTF-8 when its bytes are
// valid multi-byte UTF-8, else from the code page.
int32_t DecodeTextStream(TBytes& result, TStream* stream, uint32_t codePage = 0);
// The decoded text; an empty result and false on failure. Frees the stream when asked.
bool ReadTextStreamUtf8(TStream* stream, bool freeStream, TByteString& result);

// Line kinds of ScanIniLine.
enum : int32_t {
  ilNameless = 0,  // blank, comment, bare text, or "[" without "]"
  ilValue = 1,
  ilSection = 2,
  ilObject = 3,
  ilEnd = 4,
};

// How a line ended.
enum : int32_t { leEndOfText = 0, leCrLf = 1, leLfCr = 2, leCr = 3, leLf = 4 };

// The reader's state. Positions are 0-based offsets into Text.
struct TIniParserParams {
  int32_t NameStart = 0;
  int32_t NameLength = 0;
  int32_t ValueStart = 0;
  int32_t ValueLength = 0;
  TByteString Text;
  int32_t Position = 0;
  int32_t TextEnd = 0;
  int32_t LineStart = 0;
  int32_t Indent = 0;
  int32_t LineEnd = 0;

  // Reader over a whole text.
  void Reset(const TByteString& text) {
    Text = text;
    Position = 0;
    TextEnd = text.Length();
  }
};

// Scans one line at Position: fills the spans and LineEnd, moves Position past the
// line end and returns the line kind.
int32_t ScanIniLine(TIniParserParams& params);
// The keyword at position (letters ignoring ASCII case), not followed by an
// identifier byte, nor, after blanks, by "=". The length matched, or 0.
int32_t MatchIniKeyword(const TByteString& text, int32_t position, int32_t end, std::string_view keyword);

}  // namespace qv

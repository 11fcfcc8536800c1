// A small Mustache-style template expander: names in double braces are replaced by
// values and sections are shown or hidden, both answered by the caller's events.
// Plain tags, sections ({{#s}}), inverted sections ({{^s}}) and comments ({{! }});
// no escaping, no iteration, no partials.
#pragma once
#include <cstdint>
#include <string>

#include "core/ByteString.h"
#include "core/RefObject.h"
#include "core/Streams.h"

namespace qv {

class TMustacheParser;

using TMustacheValueEvent = TMethod<void(TMustacheParser* parser, const std::u16string& name, std::u16string& value)>;
using TMustacheSectionEvent = TMethod<bool(TMustacheParser* parser, const std::u16string& name)>;

class TMustacheParser : public TRefObject {
  QV_CLASS(TMustacheParser, TRefObject)
 public:
  // The template's bytes as loaded (UTF-8, possibly with a byte-order mark).
  TByteString Source;
  TByteStringBuilder Output;
  TMustacheValueEvent OnGetValue;
  TMustacheSectionEvent OnSection;

  // OnGetValue when assigned, else empty.
  virtual std::u16string GetValue(const std::u16string& name);
  // OnSection when assigned, else false.
  virtual bool IsSectionOn(const std::u16string& name);

  // False when the file cannot be opened or read.
  bool LoadFromFile(const std::u16string& fileName);
  // Reads from the stream's position to its end; on a short read Source is empty
  // and the result false.
  bool LoadFromStream(TStream* stream);
  // Expands Source from a byte position into Output; a negative start skips a
  // UTF-8 byte-order mark.
  void Execute(int32_t start = -1);
  std::u16string GetResult() const;
  // Writes a pending file that replaces the old one only when complete; false (the
  // old file kept) when it cannot be written.
  bool SaveToFile(const std::u16string& fileName);
  // Writes the byte-order mark when Source began with one, then Output; true when
  // every byte was written.
  bool SaveToStream(TStream* stream);

  bool SourceHasBOM() const;

 private:
  void Render(int32_t position);
};

}  // namespace qv

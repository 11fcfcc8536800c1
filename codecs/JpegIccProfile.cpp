/*
 * Walks a JPEG's marker segments from offset 0 and collects the ICC profile pieces stored in APP2
 * segments. Each piece goes into the slot of its chunk number, and the profile is returned as soon
 * as the last empty slot is filled. The start of each payload is remembered, so the next marker is
 * found by seeking, however much of the segment was read. Damage, or reaching the scan first,
 * gives an empty result.
 */
#include "codecs/JpegIccProfile.h"

#include <cstring>
#include <string>

#include "core/Log.h"
#include "core/Streams.h"

namespace qv {

namespace {

// Codes 0xD0 to 0xD9 (restart markers, start and end of image) stand alone: reading a length after
// them would swallow the next marker.
bool HasLengthField(uint8_t code) {
  return (code >= 0xC0 && code <= 0xCF) || (code >= 0xE0 && code <= 0xEF) || (code >= 0xDA && code <= 0xDD) ||
         code == 0xFE;
}

void LogLine(const std::u16string& text, int64_t offset) {
  const std::string number = std::to_string(offset);
  GetGlobalLog()->Log(text + std::u16string(number.begin(), number.end()));
}

constexpr char kIccIdentifier[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
// Identifier, chunk number, chunk count.
constexpr uint16_t kIccChunkHeader = 14;

}  // namespace

bool ReadMarkerByte(TStream* stream, uint8_t& value) { return stream->ReadBuf(&value, 1) == 1; }

bool ReadMarkerWord(TStream* stream, uint16_t& value) {
  uint8_t bytes[2];
  if (stream->ReadBuf(bytes, 2) != 2) return false;
  value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  return true;
}

std::vector<uint8_t> ReadJpegICCProfile(TStream* stream) {
  if (!stream || stream->GetSize() > kMaxJpegIccScanBytes) return {};
  stream->SetPosition(0);
  std::vector<std::vector<uint8_t>> chunks;  // index = chunk number - 1
  std::vector<bool> seen;
  int32_t chunkCount = 0, chunksSeen = 0;
  uint8_t code = 0;
  bool seenSOI = false;
  for (;;) {
    uint8_t byte;
    if (!ReadMarkerByte(stream, byte)) {
      GetGlobalLog()->Log(u"Jpeg Marker expected");
      return {};
    }
    if (byte != 0xFF) {
      LogLine(u"Error: marker expected at ", stream->GetPosition() - 1);
      return {};
    }
    ReadMarkerByte(stream, code);
    while (code == 0xFF) {
      // Zeroed first, so a stream that ends here leaves 0, which stops this loop and then the
      // walk.
      code = 0;
      LogLine(u"Error: duplicate $FF encountered at ", stream->GetPosition() - 1);
      ReadMarkerByte(stream, code);
    }
    if (code == 0xD8) seenSOI = true;
    if (!seenSOI) return {};

    uint16_t length = 0;
    bool hasLength = false;
    if (HasLengthField(code)) {
      hasLength = ReadMarkerWord(stream, length);
      // A length below its own two bytes is damage: the walk cannot go on safely.
      if (!hasLength || length < 2) return {};
      length = static_cast<uint16_t>(length - 2);
    }
    // For a marker without a length field, length is 0 and the next marker is expected right here.
    const int64_t payloadStart = stream->GetPosition();

    if (code == 0xE2 && length >= kIccChunkHeader) {
      uint8_t header[kIccChunkHeader];
      if (stream->ReadBuf(header, kIccChunkHeader) != kIccChunkHeader) return {};
      if (std::memcmp(header, kIccIdentifier, sizeof(kIccIdentifier)) == 0) {
        const int32_t number = header[12], count = header[13];
        // Keeps number - 1 inside both vectors, which are sized once from the first chunk's count;
        // later chunks must state the same count.
        if (number < 1 || count < 1 || number > count || (chunkCount && count != chunkCount)) return {};
        if (!chunkCount) {
          chunkCount = count;
          chunks.resize(static_cast<size_t>(count));
          seen.resize(static_cast<size_t>(count));
        }
        if (seen[number - 1]) return {};  // the same chunk twice
        seen[number - 1] = true;
        std::vector<uint8_t>& chunk = chunks[static_cast<size_t>(number - 1)];
        // A length field of 65535 leaves 65533 after its own two bytes, hence 65519 bytes of
        // profile data.
        chunk.resize(length - kIccChunkHeader);
        if (!chunk.empty() &&
            stream->ReadBuf(chunk.data(), static_cast<int32_t>(chunk.size())) != static_cast<int32_t>(chunk.size()))
          return {};  // cut short: no zero-padded profile
        // Repeats were refused above, so equal counts mean no slot is empty. Chunks met as 2, 1
        // are still joined as 1, 2.
        if (++chunksSeen == chunkCount) {
          std::vector<uint8_t> profile;
          for (const auto& part : chunks) profile.insert(profile.end(), part.begin(), part.end());
          return profile;
        }
      }
    }
    stream->SetPosition(payloadStart + length);
    // Compressed scan data follows 0xDA, so markers can no longer be reached by lengths.
    if (code == 0xDA || code == 0) return {};
  }
}

}  // namespace qv

// The ICC profile embedded in a JPEG file: the "ICC_PROFILE" APP2 segments met before the
// scan, joined in chunk order. The walk reads marker segments only and decodes nothing.
#pragma once
#include <cstdint>
#include <vector>

namespace qv {

class TStream;

// Streams above this size are not examined.
constexpr int64_t kMaxJpegIccScanBytes = 104857600;

// Walks from offset 0 and leaves the position where it stopped. Empty when the file has
// no complete profile before its scan (a chunk missing, cut or of a wrong number, a
// damaged marker sequence); complaints go to the global log.
std::vector<uint8_t> ReadJpegICCProfile(TStream* stream);
bool ReadMarkerByte(TStream* stream, uint8_t& value);
// Big-endian.
bool ReadMarkerWord(TStream* stream, uint16_t& value);

}  // namespace qv

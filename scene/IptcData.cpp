/*
 * Finds the IPTC texts of a JPEG by walking three nested layers of lengths: file segments, 8BIM
 * resources inside a Photoshop segment, and datasets inside resource 0x0404. LoadFromStream reads
 * a bounded prefix and hands it to LoadFromBytes, which fills Datasets through the two helper
 * readers. Each load clears Datasets first, so Get and GetAll answer from the latest load alone.
 */
#include "scene/IptcData.h"

#include <cstring>

#include "codecs/JpegExif.h"
#include "core/Streams.h"

namespace qv {

namespace {

uint32_t BE16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t BE32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// Record-2 datasets of an IPTC-IIM block.
void ReadDatasets(const uint8_t* p, size_t n, std::vector<std::pair<int32_t, std::u16string>>& out) {
  size_t i = 0;
  // Five bytes make a dataset header: the 0x1C tag, record, dataset and a two-byte length; another
  // tag byte ends the walk.
  while (i + 5 <= n && p[i] == 0x1C) {
    const int32_t record = p[i + 1], dataset = p[i + 2];
    size_t length = BE16(p + i + 3);
    i += 5;
    // A length field of 0x8004 followed by 00 01 00 00 gives 65536.
    if (length & 0x8000) {
      // Extended length: the next (length & 0x7FFF) bytes hold the size.
      const size_t bytes = length & 0x7FFF;
      if (bytes == 0 || bytes > 4 || i + bytes > n) return;
      length = 0;
      for (size_t k = 0; k < bytes; ++k) length = (length << 8) | p[i + k];
      i += bytes;
    }
    // Comparing with n - i, where i is at most n, avoids the wrap that i + length could suffer.
    if (length > n - i) return;
    if (record == 2) out.emplace_back(dataset, ExifBytesToString(TBytes(p + i, p + i + length)));
    i += length;
  }
}

// 8BIM resources of a Photoshop block.
bool ReadResources(const uint8_t* p, size_t n, std::vector<std::pair<int32_t, std::u16string>>& out) {
  size_t i = 0;
  bool found = false;
  // The smallest resource takes 12 bytes: signature 4, id 2, padded empty name 2, size 4.
  while (i + 12 <= n && std::memcmp(p + i, "8BIM", 4) == 0) {
    const uint32_t id = BE16(p + i + 4);
    i += 6;
    // A Pascal name padded to an even size, length byte included.
    const size_t nameLength = p[i];
    // A three-letter name takes 4 bytes with its length byte, a four-letter one 5, padded to 6.
    size_t name = nameLength + 1;
    if (name & 1) ++name;
    if (name > n - i) return found;
    i += name;
    if (i + 4 > n) return found;
    size_t size = BE32(p + i);
    i += 4;
    if (size > n - i) return found;
    if (id == 0x0404) {
      ReadDatasets(p + i, size, out);
      found = true;
    }
    if (size & 1) ++size;
    if (size > n - i) return found;
    i += size;
  }
  return found;
}

}  // namespace

bool TIptcData::LoadFromBytes(const uint8_t* p, size_t n) {
  Clear();
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
  size_t i = 2;
  bool found = false;
  static const char kPhotoshop[] = "Photoshop 3.0";  // with its terminating zero
  while (i + 4 <= n) {
    if (p[i] != 0xFF) return found;
    const uint8_t marker = p[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return found;  // end of image, start of scan
    const size_t length = BE16(p + i + 2);
    // The length counts its own two bytes, so a value under 2 is malformed.
    if (length < 2 || length > n - i - 2) return found;
    const uint8_t* body = p + i + 4;
    const size_t size = length - 2;
    // ReadResources stands left of the ||, so a later segment is still read and appended after an
    // earlier one succeeded.
    if (marker == 0xED && size >= sizeof kPhotoshop && std::memcmp(body, kPhotoshop, sizeof kPhotoshop) == 0)
      found = ReadResources(body + sizeof kPhotoshop, size - sizeof kPhotoshop, Datasets) || found;
    i += 2 + length;
  }
  return found;
}

bool TIptcData::LoadFromStream(TStream* stream) {
  Clear();
  if (!stream) return false;
  // The metadata segments stand before the picture data; a few megabytes hold them.
  const int64_t left = stream->BytesLeft();
  const int32_t n = static_cast<int32_t>(left < 0 || left > (8 << 20) ? (8 << 20) : left);
  std::vector<uint8_t> bytes(size_t(n > 0 ? n : 0));
  const int32_t got = n > 0 ? stream->ReadBuf(bytes.data(), n) : 0;
  return LoadFromBytes(bytes.data(), size_t(got > 0 ? got : 0));
}

std::u16string TIptcData::Get(int32_t dataset) const {
  for (const auto& d : Datasets)
    if (d.first == dataset) return d.second;
  return std::u16string();
}

std::vector<std::u16string> TIptcData::GetAll(int32_t dataset) const {
  std::vector<std::u16string> values;
  for (const auto& d : Datasets)
    if (d.first == dataset) values.push_back(d.second);
  return values;
}

}  // namespace qv

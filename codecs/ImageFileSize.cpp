#include "codecs/ImageFileSize.h"

#include <cstdint>
#include <cstdlib>

#include "core/Streams.h"
#include "imaging/Image.h"

namespace qv {

namespace {

uint32_t BE16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t BE32(const uint8_t* p) { return (BE16(p) << 16) | BE16(p + 2); }
uint32_t LE16(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8); }
uint32_t LE32(const uint8_t* p) { return LE16(p) | (LE16(p + 2) << 16); }

bool Valid(int64_t w, int64_t h, TSize& size) {
  if (w <= 0 || h <= 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return false;
  size = TSize{static_cast<int32_t>(w), static_cast<int32_t>(h)};
  return true;
}

int32_t ReadAt(TStream* s, int64_t position, uint8_t* buffer, int32_t count) {
  s->SetPosition(position);
  return s->ReadBuf(buffer, count);
}

// Walks the markers up to the first frame header.
bool JpegSize(TStream* s, TSize& size) {
  int64_t position = 2, end = s->GetSize();
  uint8_t b[9];
  while (position + 4 <= end) {
    if (ReadAt(s, position, b, 4) != 4 || b[0] != 0xFF) return false;
    uint8_t marker = b[1];
    if (marker == 0xFF) {  // fill byte
      ++position;
      continue;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      position += 2;
      continue;
    }
    uint32_t length = BE16(b + 2);
    if (length < 2) return false;
    bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (ReadAt(s, position + 4, b, 5) != 5) return false;
      return Valid(BE16(b + 3), BE16(b + 1), size);
    }
    if (marker == 0xD9 || marker == 0xDA) return false;  // image data before any frame header
    position += 2 + length;
  }
  return false;
}

}  // namespace

bool GetImageFileSize(const std::u16string& fileName, TSize& size) {
  size = TSize{};
  Ref<TStream> s;
  try {
    s = Ref<TStream>::Adopt(OpenReadStreamHook ? OpenReadStreamHook(fileName) : nullptr);
    if (!s) return false;
    uint8_t h[32] = {};
    int32_t got = ReadAt(s.Get(), 0, h, sizeof(h));
    if (got >= 24 && BE32(h) == 0x89504E47 && BE32(h + 12) == 0x49484452)  // PNG, IHDR first
      return Valid(BE32(h + 16), BE32(h + 20), size);
    if (got >= 10 && h[0] == 'G' && h[1] == 'I' && h[2] == 'F') return Valid(LE16(h + 6), LE16(h + 8), size);
    if (got >= 26 && h[0] == 'B' && h[1] == 'M') {
      if (LE32(h + 14) == 12) return Valid(LE16(h + 18), LE16(h + 20), size);  // OS/2 core header
      int32_t height = static_cast<int32_t>(LE32(h + 22));                       // negative: top-down
      return Valid(static_cast<int32_t>(LE32(h + 18)), std::llabs(static_cast<int64_t>(height)), size);
    }
    if (got >= 4 && h[0] == 0xFF && h[1] == 0xD8) return JpegSize(s.Get(), size);
  } catch (const std::exception&) {
    return false;
  }
  s = nullptr;
  // Another kind: whatever loader knows it.
  TImage* image = LoadImageFromPath(fileName);
  if (!image) return false;
  bool valid = Valid(image->Width(), image->Height(), size);
  ReleaseImage(image);
  return valid;
}

}  // namespace qv

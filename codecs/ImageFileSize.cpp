/*
 * Finds a picture's pixel size by picking a reader from the file extension. PNG, GIF, BMP and
 * container files are opened as a stream and only their header fields are read; other extensions
 * go through the image loader. Both sizes start at 0 and a reader writes them only once it has
 * found the fields, so an early return or an exception leaves 0 to mean unknown.
 */
#include "codecs/ImageFileSize.h"

#include <cstring>

#include "codecs/SysGfxLoader.h"
#include "core/FileAPI.h"
#include "core/FileStreams.h"
#include "core/Paths.h"
#include "core/Streams.h"
#include "core/UString.h"
#include "imaging/Image.h"

namespace qv {

namespace {

// Low byte first, whatever the byte order of the machine: 0x20 0x03 gives 800.
uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void SizeFromLoader(const std::u16string& path, uint16_t& width, uint16_t& height) {
  TImage* image = LoadImageFromPath(path);
  if (!image) return;
  width = uint16_t(image->Params().Width);
  height = uint16_t(image->Params().Height);
  ReleaseImage(image);
}

// A container stored under another picture's name.
bool ContainerSize(TStream* s, uint16_t& width, uint16_t& height) {
  s->SetPosition(0);
  Ref<TGfxImage> image(Create<TGfxImage>());
  // The Ref keeps its own reference, so the one from creation is given back here.
  image->Free();
  if (!image->ReadHeader(s, u"", true)) return false;
  width = uint16_t(image->Width);
  height = uint16_t(image->Height);
  return true;
}

bool IsContainer(const uint8_t* head, int32_t got) { return got >= 4 && std::memcmp(head, "ZKGF", 4) == 0; }

void PngSize(TStream* s, uint16_t& width, uint16_t& height) {
  static const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t head[8];
  const int32_t got = s->ReadBuf(head, 8);
  if (IsContainer(head, got)) {
    ContainerSize(s, width, height);
    return;
  }
  if (got != 8 || std::memcmp(head, kSignature, 8) != 0) return;
  // Width and height are 32-bit big-endian numbers at offsets 16 and 20, so their low words stand
  // at 18 and 22. A width of 800 is stored as 00 00 03 20, and the word at 18 is 03 20.
  s->SetPosition(18);
  width = ReadBigEndianWord(s);
  s->SetPosition(22);
  height = ReadBigEndianWord(s);
}

// The first image descriptor's size. Extension blocks are stepped over whole, so a
// separator byte inside one is not taken for the image.
void GifSize(TStream* s, uint16_t& width, uint16_t& height) {
  uint8_t header[13];
  if (s->ReadBuf(header, 13) != 13 || std::memcmp(header, "GIF", 3) != 0) return;
  if (header[10] & 0x80) {
    // The global colour table follows the 13 header bytes with three bytes per colour. Size bits
    // of 7 mean 256 colours, so the blocks begin at 13 + 768 = 781.
    const int64_t table = 13 + 3 * (int64_t(1) << ((header[10] & 7) + 1));
    s->SetPosition(table);
    if (s->GetPosition() != table || table > s->GetSize()) return;
  }
  uint8_t b;
  while (s->ReadBuf(&b, 1) == 1) {
    if (b == 0x2C) {
      // Left and top come first, two bytes each, which puts the width at 4 and the height at 6.
      uint8_t d[10];
      if (s->ReadBuf(d, 10) != 10) return;
      width = LE16(d + 4);
      height = LE16(d + 6);
      return;
    }
    if (b == 0x3B) return;  // the trailer: no image
    // An extension is a label followed by sub-blocks, each led by its length; a length of 0 ends
    // it.
    if (b == 0x21) {
      uint8_t label, size;
      if (s->ReadBuf(&label, 1) != 1) return;
      while (s->ReadBuf(&size, 1) == 1 && size != 0) s->SetPosition(s->GetPosition() + size);
    }
  }
}

// The information header's width and height fields, low 16 bits as stored (a top-down
// bitmap's negative height included).
void BmpSize(TStream* s, uint16_t& width, uint16_t& height) {
  uint8_t h[54];
  const int32_t got = s->ReadBuf(h, 54);
  if (IsContainer(h, got)) {
    ContainerSize(s, width, height);
    return;
  }
  // 26 bytes are the 14-byte file header plus the smallest information header, 12 bytes, and cover
  // every field read below.
  if (got < 26 || h[0] != 'B' || h[1] != 'M') return;
  const uint32_t headerSize = uint32_t(LE16(h + 14)) | uint32_t(LE16(h + 16)) << 16;
  if (headerSize == 12) {  // the old core header: 16-bit width and height
    width = LE16(h + 18);
    height = LE16(h + 20);
    return;
  }
  width = LE16(h + 18);
  height = LE16(h + 22);
}

}  // namespace

uint16_t ReadBigEndianWord(TStream* stream) {
  // Zeroed so that bytes missing at the end of the stream count as 0.
  uint8_t b[2] = {0, 0};
  stream->ReadBuf(b, 2);
  return uint16_t(b[0] << 8 | b[1]);
}

void GetImageFileSize(const std::u16string& path, uint16_t& width, uint16_t& height) {
  width = height = 0;
  if (!FileExists(path)) return;
  const std::u16string ext = LowerCase(ExtractFileExt(path));
  const bool png = ext == u".png", gif = ext == u".gif", bmp = ext == u".bmp", gfx = ext == u".zkgfx";
  if (!png && !gif && !bmp && !gfx) {
    // A loader that raises is treated like an unreadable file: the caller sees no exception.
    try {
      SizeFromLoader(path, width, height);
    } catch (const std::exception&) {
    }
    return;
  }
  try {
    Ref<TFileStream> s(TFileStream::CreateAndOpen(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    s->Free();
    if (png)
      PngSize(s.Get(), width, height);
    else if (gif)
      GifSize(s.Get(), width, height);
    else if (bmp)
      BmpSize(s.Get(), width, height);
    else
      ContainerSize(s.Get(), width, height);
  } catch (const std::exception&) {
    // Unreadable: the sizes stay as far as they were read.
  }
}

bool GetImageFileSize(const std::u16string& path, TSize& size) {
  uint16_t w = 0, h = 0;
  GetImageFileSize(path, w, h);
  size = w && h ? TSize{w, h} : TSize{};
  return w && h;
}

}  // namespace qv

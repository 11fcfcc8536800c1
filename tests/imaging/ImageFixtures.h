// Fixture helpers for the BMP, icon and resource tests: files written by hand or made
// with ImageMagick and icoutils at test time, and pixel readers for comparing results.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

#include "core/FileTestDir.h"
#include "core/Streams.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/ResUtils.h"
#include "imaging/SysImage.h"

namespace qvtest {

inline void Put16(std::string& s, uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// The info header and what follows it (masks, palette as 0x00RRGGBB, rows), without the
// file header: the layout of an icon image or the body of a BMP file.
inline std::string MakeDib(int32_t width, int32_t height, int bits, uint32_t compression,
                           const std::vector<uint32_t>& palette, const std::string& rows, uint32_t colorsUsed = 0,
                           const std::vector<uint32_t>& masks = {}) {
  std::string s;
  Put32(s, 40);
  Put32(s, uint32_t(width));
  Put32(s, uint32_t(height));
  Put16(s, 1);
  Put16(s, uint32_t(bits));
  Put32(s, compression);
  Put32(s, uint32_t(rows.size()));
  Put32(s, 2835);
  Put32(s, 2835);
  Put32(s, colorsUsed);
  Put32(s, 0);
  for (uint32_t m : masks) Put32(s, m);
  for (uint32_t c : palette) Put32(s, c);
  return s + rows;
}

// A whole BMP file around MakeDib's body.
inline std::string MakeBmp(int32_t width, int32_t height, int bits, uint32_t compression,
                           const std::vector<uint32_t>& palette, const std::string& rows, uint32_t colorsUsed = 0,
                           const std::vector<uint32_t>& masks = {}) {
  std::string body = MakeDib(width, height, bits, compression, palette, rows, colorsUsed, masks);
  std::string s = "BM";
  Put32(s, uint32_t(14 + body.size()));
  Put32(s, 0);
  Put32(s, uint32_t(14 + body.size() - rows.size()));
  return s + body;
}

// A memory stream holding the bytes, at position 0.
inline qv::Ref<qv::TMemoryStream> StreamOf(const std::string& bytes) {
  auto stream = qv::MakeRef<qv::TMemoryStream>();
  if (!bytes.empty()) stream->WriteBuf(bytes.data(), int32_t(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

inline bool RunTool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The pixels of an image file as ImageMagick decodes them: R, G, B, A bytes per pixel.
inline std::string DecodeWithImageMagick(const std::string& path, int32_t& width, int32_t& height) {
  std::string raw = path + ".rgba";
  width = height = 0;
  if (!RunTool("convert '" + path + "' -depth 8 RGBA:'" + raw + "'")) return std::string();
  if (FILE* p = popen(("identify -format '%w %h' '" + path + "' 2>/dev/null").c_str(), "r")) {
    if (fscanf(p, "%d %d", &width, &height) != 2) width = height = 0;
    pclose(p);
  }
  std::ifstream in(raw, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline uint8_t Expand5(uint32_t v) { return uint8_t((v << 3) | (v >> 2)); }
inline uint8_t Expand6(uint32_t v) { return uint8_t((v << 2) | (v >> 4)); }

// A pixel of a decoded bitmap as 0xAARRGGBB (formats without alpha are opaque; 16-bit
// pixels as DIBs store them, red in the top bits).
inline uint32_t PixelARGB(qv::TDirectBitmap* b, int32_t x, int32_t y) {
  using namespace qv;
  TPixelFormat* f = b->Format();
  if (f == pfA8R8G8B8) return b->Row32(y)[x];
  if (f == pfR8G8B8) {
    const uint8_t* p = b->RowBytes(y) + x * 3;
    return 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
  uint16_t v = b->Row16(y)[x];
  if (f == pfB5G6R5)
    return 0xFF000000u | uint32_t(Expand5(v >> 11)) << 16 | uint32_t(Expand6((v >> 5) & 0x3F)) << 8 | Expand5(v & 31);
  if (f == pfB5G5R5X1)
    return 0xFF000000u | uint32_t(Expand5((v >> 10) & 31)) << 16 | uint32_t(Expand5((v >> 5) & 31)) << 8 |
           Expand5(v & 31);
  ADD_FAILURE() << "unexpected format " << f->Name;
  return 0;
}

// Counts the pixels that differ from the RGBA bytes (alpha compared only when asked).
inline int32_t CountDifferences(qv::TDirectBitmap* b, const std::string& rgba, bool compareAlpha) {
  int32_t diffs = 0;
  for (int32_t y = 0; y < b->Height(); ++y)
    for (int32_t x = 0; x < b->Width(); ++x) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(rgba.data()) + (size_t(y) * b->Width() + x) * 4;
      uint32_t want = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      uint32_t got = PixelARGB(b, x, y);
      uint32_t mask = compareAlpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
      if ((got & mask) != (want & mask)) ++diffs;
    }
  return diffs;
}

// A picture with many colours and an alpha ramp, written as PAM (RGBA) for ImageMagick.
inline uint32_t PatternPixel(int32_t x, int32_t y) {
  uint32_t r = (x * 37 + y * 11) & 0xFF, g = (x * 5 + y * 29) & 0xFF, b = (x * y * 3 + 40) & 0xFF;
  uint32_t a = (x * 7 + y * 3 + 1) & 0xFF;
  return a << 24 | r << 16 | g << 8 | b;
}
inline void WritePatternPam(const std::string& path, int32_t w, int32_t h, bool alpha) {
  std::ofstream out(path, std::ios::binary);
  out << "P7\nWIDTH " << w << "\nHEIGHT " << h << "\nDEPTH " << (alpha ? 4 : 3) << "\nMAXVAL 255\nTUPLTYPE "
      << (alpha ? "RGB_ALPHA" : "RGB") << "\nENDHDR\n";
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint32_t p = PatternPixel(x, y);
      out.put(char(p >> 16)).put(char(p >> 8)).put(char(p));
      if (alpha) out.put(char(p >> 24));
    }
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- A PNG loader for the tests (the program's own arrives with the codecs): ImageMagick
// decodes the stream's bytes. Installed by TPngLoaderScope, which restores the registry.

inline int32_t PngLoaderCalls = 0;

inline qv::TBitmapStore* ImageMagickPngLoader(qv::TStream* stream, const std::u16string& name, bool owns,
                                              const qv::TLevelChooser&) {
  using namespace qv;
  if (!StreamStartsWithPng(stream)) return nullptr;
  ++PngLoaderCalls;
  std::string bytes(size_t(stream->GetSize() - stream->GetPosition()), '\0');
  if (!bytes.empty()) stream->ReadBuf(bytes.data(), int32_t(bytes.size()));
  char tmpl[] = "/tmp/qvpng-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return nullptr;
  close(fd);
  std::string path = std::string(tmpl) + ".png";
  std::rename(tmpl, path.c_str());
  std::ofstream(path, std::ios::binary) << bytes;
  int32_t w = 0, h = 0;
  std::string rgba = DecodeWithImageMagick(path, w, h);
  std::remove(path.c_str());
  std::remove((path + ".rgba").c_str());
  if (rgba.size() != size_t(w) * h * 4 || w <= 0) return nullptr;
  TDirectBitmap* bitmap = Create<TDirectBitmap>(w, h, pfA8R8G8B8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(rgba.data()) + (size_t(y) * w + x) * 4;
      bitmap->Row32(y)[x] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
  TImage* image = ImageFromBitmap(bitmap, true, name);
  TBitmapStore* store = image->Store();
  TRefObject::AddRef(store);
  image->Free();
  if (owns) stream->Free();
  return store;
}

class TPngLoaderScope {
 public:
  TPngLoaderScope() : FSaved(qv::ImageLoaders), FSavedCount(qv::ImageLoaderCount) {
    qv::RegisterImageLoader(&ImageMagickPngLoader, {u".png"});
    PngLoaderCalls = 0;
  }
  ~TPngLoaderScope() {
    qv::ImageLoaders = FSaved;
    qv::ImageLoaderCount = FSavedCount;
  }

 private:
  std::vector<qv::TImageLoader> FSaved;
  int32_t FSavedCount;
};

// ---- Packed resource files and icon data

// A 32-bit icon image of w x h in one colour, opaque, with its AND mask.
inline std::string SolidIconDib(int32_t w, int32_t h, uint32_t argb) {
  std::string rows, mask;
  for (int32_t i = 0; i < w * h; ++i) Put32(rows, argb);
  mask.assign(size_t(((w + 31) / 32) * 4 * h), '\0');
  return MakeDib(w, h * 2, 32, 0, {}, rows + mask);
}

struct TGroupEntry {
  int Width, Height, Bits, Id;
};
// An icon group directory (stored sizes: 256 as 0).
inline std::string GroupDirectory(const std::vector<TGroupEntry>& entries) {
  std::string s;
  Put16(s, 0);
  Put16(s, 1);
  Put16(s, uint32_t(entries.size()));
  for (const auto& e : entries) {
    s += char(e.Width & 0xFF);
    s += char(e.Height & 0xFF);
    s += char(0);
    s += char(0);
    Put16(s, 1);
    Put16(s, uint32_t(e.Bits));
    Put32(s, 0);
    Put16(s, uint32_t(e.Id));
  }
  return s;
}

// Writes ".zkres" bytes: "ZKRES0", blocks, the INI index, its length.
class TZkResWriter {
 public:
  // key: the stored key (already encoded); returns the block's offset.
  int32_t Add(const std::string& section, const std::string& key, const std::string& bytes) {
    int32_t offset = int32_t(FData.size());
    Put32(FData, uint32_t(bytes.size()));
    FData += bytes;
    FIndex[section] += key + "=" + std::to_string(offset) + "\r\n";
    return offset;
  }
  void AddRaw(const std::string& section, const std::string& line) { FIndex[section] += line + "\r\n"; }
  std::string Finish() const {
    std::string index = "\xEF\xBB\xBF";
    for (const auto& [section, lines] : FIndex) index += "[" + section + "]\r\n" + lines;
    std::string out = FData + index;
    Put32(out, uint32_t(index.size()));
    return out;
  }

 private:
  std::string FData = "ZKRES0";
  std::map<std::string, std::string> FIndex;
};

}  // namespace qvtest

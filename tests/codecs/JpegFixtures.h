// JPEG fixtures for the codec tests: pictures made at test time with cjpeg, djpeg and
// ImageMagick, a small CMYK/YCCK writer over libjpeg, BMP parsing of djpeg's output, and
// helpers that cut and patch marker segments.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "core/FileTestDir.h"
#include "core/Streams.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"

namespace qvtest {

inline bool Sh(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

inline qv::Ref<qv::TMemoryStream> MemoryStreamOf(const std::string& bytes) {
  auto stream = qv::MakeRef<qv::TMemoryStream>();
  if (!bytes.empty()) stream->WriteBuf(bytes.data(), int32_t(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

// A BMP as djpeg writes it, expanded to top-down B, G, R bytes (palette images through
// their palette).
struct TBmpPixels {
  int32_t Width = 0, Height = 0, Bits = 0;
  std::vector<uint8_t> Bgr;
  std::vector<uint8_t> Palette;  // B, G, R, 0 entries of 8-bit files
};

inline uint32_t Le32(const std::string& s, size_t at) {
  return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8 | uint8_t(s[at + 2]) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

inline TBmpPixels ParseBmp(const std::string& bmp) {
  TBmpPixels p;
  if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M') return p;
  const uint32_t offset = Le32(bmp, 10), headerSize = Le32(bmp, 14);
  p.Width = int32_t(Le32(bmp, 18));
  p.Height = int32_t(Le32(bmp, 22));
  p.Bits = uint8_t(bmp[28]) | uint8_t(bmp[29]) << 8;
  if (p.Bits == 8) p.Palette.assign(bmp.begin() + 14 + headerSize, bmp.begin() + offset);
  const size_t stride = (size_t(p.Width) * p.Bits / 8 + 3) & ~size_t(3);
  p.Bgr.resize(size_t(p.Width) * p.Height * 3);
  for (int32_t y = 0; y < p.Height; ++y) {
    const uint8_t* row = reinterpret_cast<const uint8_t*>(bmp.data()) + offset + stride * (p.Height - 1 - y);
    for (int32_t x = 0; x < p.Width; ++x) {
      uint8_t* d = &p.Bgr[(size_t(y) * p.Width + x) * 3];
      if (p.Bits == 24) {
        d[0] = row[x * 3], d[1] = row[x * 3 + 1], d[2] = row[x * 3 + 2];
      } else {
        const uint8_t* e = &p.Palette[size_t(row[x]) * 4];
        d[0] = e[0], d[1] = e[1], d[2] = e[2];
      }
    }
  }
  return p;
}

// The B, G, R bytes of a 24-bit system bitmap, top row first.
inline std::vector<uint8_t> BgrOf(qv::TBitmap* bitmap) {
  std::vector<uint8_t> out;
  auto* sys = dynamic_cast<qv::TSysBitmap*>(bitmap);
  if (!sys || sys->Format() != qv::pfR8G8B8) return out;
  out.resize(size_t(sys->Width()) * sys->Height() * 3);
  for (int32_t y = 0; y < sys->Height(); ++y)
    std::memcpy(&out[size_t(y) * sys->Width() * 3], sys->ScanLine(y), size_t(sys->Width()) * 3);
  return out;
}

inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / a.size()));
}

// Offset of the first marker segment with that code, or npos.
inline size_t FindMarker(const std::string& jpeg, uint8_t code) {
  for (size_t i = 2; i + 3 < jpeg.size();) {
    if (uint8_t(jpeg[i]) != 0xFF) return std::string::npos;
    const uint8_t c = uint8_t(jpeg[i + 1]);
    if (c == code) return i;
    if (c == 0xDA) return std::string::npos;
    i += 2 + (uint8_t(jpeg[i + 2]) << 8 | uint8_t(jpeg[i + 3]));
  }
  return std::string::npos;
}

// The file without its segments of that code (before the scan).
inline std::string WithoutSegments(std::string jpeg, uint8_t code) {
  for (size_t at; (at = FindMarker(jpeg, code)) != std::string::npos;)
    jpeg.erase(at, 2 + (uint8_t(jpeg[at + 2]) << 8 | uint8_t(jpeg[at + 3])));
  return jpeg;
}

// Writes 4-component pixels (C, M, Y, K bytes as stored) as a CMYK or YCCK JPEG through
// libjpeg, with the Adobe marker (whose files store 255 - ink) unless told otherwise.
inline std::string EncodeFourComponents(int32_t width, int32_t height, const std::vector<uint8_t>& cmyk,
                                        J_COLOR_SPACE space, bool adobeMarker = true) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, space);
  jpeg_set_quality(&c, 95, TRUE);
  c.write_Adobe_marker = adobeMarker ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&cmyk[size_t(c.next_scanline) * width * 4]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(buffer), size);
  jpeg_destroy_compress(&c);
  free(buffer);
  return out;
}

}  // namespace qvtest

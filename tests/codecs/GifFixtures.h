// GIF files for the reader and loader tests: written by hand (for exact bytes, bad data
// and sizes no tool makes quickly) or with gifbuild from a text description.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/ImageFixtures.h"

namespace qvtest {

struct TGifFrameSpec {
  int Left = 0, Top = 0, Width = 1, Height = 1;
  std::vector<uint8_t> Pixels;  // palette indexes, in file order
  bool Control = true;          // write a graphic control extension
  int Disposal = 0, Delay = 0, TransparentIndex = -1;
  bool Interlaced = false;
  std::vector<uint32_t> LocalPalette;  // 0xRRGGBB
  std::string Data;                    // raw LZW data (minimum code size + sub-blocks) instead
};

// LZW codes of the pixels, each code written at the starting width: a clear code comes
// before the table would grow.
inline std::string GifLzw(const std::vector<uint8_t>& pixels, int minSize) {
  const int clear = 1 << minSize, width = minSize + 1;
  std::vector<int> codes{clear};
  int inGroup = 0;
  for (uint8_t p : pixels) {
    if (inGroup == clear - 2) {
      codes.push_back(clear);
      inGroup = 0;
    }
    codes.push_back(p);
    ++inGroup;
  }
  codes.push_back(clear + 1);
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  for (int c : codes) {
    bits |= uint32_t(c) << count;
    count += width;
    while (count >= 8) {
      bytes += char(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
  }
  if (count > 0) bytes += char(bits & 0xFF);
  return bytes;
}

// The minimum code size byte, the bytes in sub-blocks of at most 255, the terminator.
inline std::string GifSubBlocks(int minSize, const std::string& bytes) {
  std::string s(1, char(minSize));
  for (size_t i = 0; i < bytes.size(); i += 255) {
    const size_t n = std::min<size_t>(255, bytes.size() - i);
    s += char(n);
    s += bytes.substr(i, n);
  }
  return s + '\0';
}

inline void GifPut16(std::string& s, int v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}

inline std::string GifPalette(const std::vector<uint32_t>& colors) {
  std::string s;
  for (uint32_t c : colors) {
    s += char((c >> 16) & 0xFF);
    s += char((c >> 8) & 0xFF);
    s += char(c & 0xFF);
  }
  return s;
}

// Table size bits for n colours (2 ^ (bits + 1) >= n); the palette is padded to that size.
inline int GifTableBits(size_t n) {
  int bits = 0;
  while ((size_t(2) << bits) < n) ++bits;
  return bits;
}

inline std::string GifPaddedPalette(std::vector<uint32_t> colors) {
  colors.resize(size_t(2) << GifTableBits(colors.size()), 0);
  return GifPalette(colors);
}

// loop < 0: no NETSCAPE2.0 block.
inline std::string MakeGif(int screenW, int screenH, const std::vector<uint32_t>& palette,
                           const std::vector<TGifFrameSpec>& frames, int loop = -1, int background = 0,
                           bool trailer = true) {
  std::string s = "GIF89a";
  GifPut16(s, screenW);
  GifPut16(s, screenH);
  s += char(palette.empty() ? 0 : 0x80 | GifTableBits(palette.size()));
  s += char(background);
  s += '\0';
  if (!palette.empty()) s += GifPaddedPalette(palette);
  if (loop >= 0) {
    s += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
    GifPut16(s, loop);
    s += '\0';
  }
  for (const TGifFrameSpec& f : frames) {
    if (f.Control) {
      s += std::string("\x21\xF9\x04", 3);
      s += char((f.Disposal << 2) | (f.TransparentIndex >= 0 ? 1 : 0));
      GifPut16(s, f.Delay);
      s += char(f.TransparentIndex >= 0 ? f.TransparentIndex : 0);
      s += '\0';
    }
    s += ',';
    GifPut16(s, f.Left);
    GifPut16(s, f.Top);
    GifPut16(s, f.Width);
    GifPut16(s, f.Height);
    uint8_t packed = f.Interlaced ? 0x40 : 0;
    if (!f.LocalPalette.empty()) packed |= 0x80 | GifTableBits(f.LocalPalette.size());
    s += char(packed);
    if (!f.LocalPalette.empty()) s += GifPaddedPalette(f.LocalPalette);
    if (!f.Data.empty()) {
      s += f.Data;
    } else {
      std::vector<uint8_t> pixels = f.Pixels;
      pixels.resize(size_t(f.Width) * f.Height, 0);
      s += GifSubBlocks(8, GifLzw(pixels, 8));
    }
  }
  if (trailer) s += ';';
  return s;
}

// Runs gifbuild on the description; the GIF's path, or empty when it failed.
inline std::string GifBuild(const TTestDir& dir, const std::string& name, const std::string& text) {
  dir.Write(name + ".txt", text);
  const std::string path = dir.Sys(name);
  if (!RunTool("(gifbuild '" + dir.Sys(name + ".txt") + "' > '" + path + "')")) return std::string();
  return path;
}

}  // namespace qvtest

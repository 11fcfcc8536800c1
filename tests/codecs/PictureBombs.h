// Tiny pictures that declare huge ones: each must fail at once, without memory of its
// declared size. Built at test time; shared by the codec and the program tests.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "codecs/GifFixtures.h"

namespace qvtest {

// An animated GIF of a 16 × 16 screen whose ten frames each declare 7240 × 7240 pixels
// (just under the frame cap) with a few bytes of data.
inline std::string GifBomb() {
  std::vector<TGifFrameSpec> frames(10);
  for (TGifFrameSpec& f : frames) {
    f.Width = f.Height = 7240;
    f.Delay = 65535;
    f.Data = GifSubBlocks(2, GifLzw({0, 1, 0}, 2));
  }
  return MakeGif(16, 16, {0xFF0000, 0x00FF00}, frames, 0);
}

inline std::string PngChunk(const std::string& type, const std::string& data) {
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  const std::string body = type + data;
  return be32(uint32_t(data.size())) + body +
         be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// A PNG declaring 16384 × 16384 RGB whose data holds one row's filter byte and a pixel.
inline std::string PngBomb() {
  const std::string header{"\x00\x00\x40\x00\x00\x00\x40\x00\x08\x02\x00\x00\x00", 13};
  const std::string raw(4, '\0');
  uLongf size = compressBound(uLong(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), 9);
  packed.resize(size);
  return std::string("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", packed) +
         PngChunk("IEND", "");
}

// A progressive JPEG of 16 × 16 pixels (made by ImageMagick at `scratch`) whose frame
// header is made to declare 16384 × 16384: its scans hold data for 4 blocks of 4 million.
inline std::string JpegBomb(const std::string& scratch) {
  const std::string command = "convert -size 16x16 gradient:red-blue -sampling-factor 2x2 -interlace JPEG -quality 50 "
                              "-strip '" + scratch + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(scratch, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string jpeg = bytes.str();
  for (size_t i = 2; i + 9 < jpeg.size();) {
    if (uint8_t(jpeg[i]) != 0xFF) return {};
    const uint8_t code = uint8_t(jpeg[i + 1]);
    if (code == 0xC2) {
      jpeg[i + 5] = '\x40', jpeg[i + 6] = '\0';  // height
      jpeg[i + 7] = '\x40', jpeg[i + 8] = '\0';  // width
      return jpeg;
    }
    if (code == 0xDA) return {};
    i += 2 + (uint8_t(jpeg[i + 2]) << 8 | uint8_t(jpeg[i + 3]));
  }
  return {};
}

}  // namespace qvtest

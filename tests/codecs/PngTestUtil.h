// PNG files for the tests: written through libpng (the reference decoder as well), and
// taken apart into chunks and put back together with correct CRCs, so single chunks can
// be changed, added or split.
#pragma once
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace pngtest {

// Describes a small test image, makes its sample rows, and has libpng encode them to a file in
// memory or decode a file to RGBA for comparison. The usual path is TPngSpec to TestRows to
// WritePng; SplitChunks then turns the file into a list of TRawChunk that a test can edit, and
// JoinChunks builds a file from it again. Lengths and CRCs are not kept in the list but worked out
// on joining. Header and RawPng go round libpng's writer, so they can also build files with header
// values it would refuse.
struct TPngSpec {
  TPngSpec() = default;
  TPngSpec(int width, int height, int colorType, int depth, int interlace)
      : Width(width), Height(height), ColorType(colorType), Depth(depth), Interlace(interlace) {}
  int Width = 1, Height = 1, ColorType = 0, Depth = 8, Interlace = 0;
  int Filters = PNG_ALL_FILTERS;
  std::vector<png_color> Palette;
  std::vector<uint8_t> Trns;  // palette alpha values
  // Has no effect when Trns is filled, as WritePng looks at Trns first.
  bool GrayKey = false;       // a tRNS gray or colour key of sample value 1
};

// Samples per pixel by PNG colour type; gray (0) and palette (3) both fall to the default of one.
inline int Channels(int colorType) {
  switch (colorType) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

// Rounds up to whole bytes: 37 one-bit pixels give (37 + 7) / 8 = 5. The filter byte that precedes
// a row in the file is not counted.
inline size_t RowBytes(const TPngSpec& s) { return (size_t(s.Width) * Channels(s.ColorType) * s.Depth + 7) / 8; }

// Rows with a gradient and some noise, so every filter type finds its use; palette
// samples stay below the palette's size.
inline std::vector<std::vector<uint8_t>> TestRows(const TPngSpec& s, unsigned seed = 7) {
  // The standard fixes the output of mt19937, so a given spec and seed yield the same rows on
  // every platform.
  std::mt19937 random(seed);
  // The rows must start as zeros, because samples below 8 bits are ORed into their bytes.
  std::vector<std::vector<uint8_t>> rows(size_t(s.Height), std::vector<uint8_t>(RowBytes(s)));
  const int samples = s.Width * Channels(s.ColorType);
  // A palette image needs its Palette filled before this call: an empty one gives -1 here and a
  // modulus of 0 below. With 200 entries the highest sample is 199.
  const int maxValue = s.ColorType == 3 ? int(s.Palette.size()) - 1 : (1 << s.Depth) - 1;
  for (int y = 0; y < s.Height; ++y)
    for (int i = 0; i < samples; ++i) {
      const uint64_t spread = s.Depth == 16 ? 1031 : 1;  // 16-bit samples use their high bytes too
      // The modulus wraps the gradient into the sample range. At depth 2, i = 3 and y = 2 give 21
      // + 10 = 31, plus noise of 0 to 2, so the sample is 3, 0 or 1.
      const int v = std::min(maxValue, int((uint64_t(i * 7 + y * 5) * spread + random() % 3) % uint64_t(maxValue + 1)));
      uint8_t* row = rows[size_t(y)].data();
      if (s.Depth == 16) {
        // PNG stores 16-bit samples with the high byte first.
        row[2 * i] = uint8_t(v >> 8);
        row[2 * i + 1] = uint8_t(v);
      } else if (s.Depth == 8) {
        row[i] = uint8_t(v);
      } else {
        const int bit = i * s.Depth;
        // The leftmost sample takes the highest bits. At depth 2, sample 1 has bit = 2 and is
        // shifted by 8 - 2 - 2 = 4, into bits 5 and 4.
        row[bit / 8] = uint8_t(row[bit / 8] | (v << (8 - s.Depth - bit % 8)));
      }
    }
  return rows;
}

inline void WriteToString(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// The rows must match the spec: libpng reads Height rows of RowBytes each, going by the header and
// not by the vectors' sizes.
inline std::string WritePng(const TPngSpec& s, const std::vector<std::vector<uint8_t>>& rows) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here with a nonzero value; it is turned into an
  // exception once the structs are freed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng could not write the test image");
  }
  png_set_write_fn(png, &out, &WriteToString, nullptr);
  png_set_IHDR(png, info, png_uint_32(s.Width), png_uint_32(s.Height), s.Depth, s.ColorType,
               s.Interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, s.Filters);
  if (!s.Palette.empty()) png_set_PLTE(png, info, s.Palette.data(), int(s.Palette.size()));
  png_color_16 key{};
  // libpng takes the key from gray for gray images and from red, green and blue for colour ones,
  // so setting them all serves both.
  key.gray = key.red = key.green = key.blue = 1;
  if (!s.Trns.empty())
    png_set_tRNS(png, info, s.Trns.data(), int(s.Trns.size()), nullptr);
  else if (s.GrayKey)
    png_set_tRNS(png, info, nullptr, 0, &key);
  png_write_info(png, info);
  std::vector<png_bytep> pointers;
  for (const auto& r : rows) pointers.push_back(const_cast<png_bytep>(r.data()));
  // Runs the Adam7 passes itself, so interlaced images need no loop here.
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct TReadState {
  // Not owned; the string must outlive the decoding.
  const std::string* Data;
  size_t At;
};

inline void ReadFromString(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<TReadState*>(png_get_io_ptr(png));
  // png_error does not return, so the copy below is never reached with too few bytes. A truncated
  // file ends up as an empty result of DecodeWithLibpng.
  if (state->At + length > state->Data->size()) png_error(png, "read past the end");
  std::memcpy(data, state->Data->data() + state->At, length);
  state->At += length;
}

// RGBA bytes as libpng decodes the file (16 bits stripped to their high byte, no gamma);
// empty when libpng refuses it.
inline std::vector<uint8_t> DecodeWithLibpng(const std::string& file, int& width, int& height) {
  std::vector<uint8_t> rgba;
  TReadState state{&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Errors from all the calls below land here. width and height are set only after the header has
  // been read, so a caller should test for an empty result before using them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return {};
  }
  png_set_read_fn(png, &state, &ReadFromString);
  png_read_info(png, info);
  png_set_strip_16(png);
  png_set_palette_to_rgb(png);
  png_set_expand_gray_1_2_4_to_8(png);
  png_set_tRNS_to_alpha(png);
  png_set_gray_to_rgb(png);
  // Adds an opaque alpha byte only where the image has no alpha of its own, so every pixel ends up
  // with four bytes.
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Must follow the transform requests: it applies them to the row layout, and the buffer below
  // relies on rows of width * 4 bytes.
  png_read_update_info(png, info);
  width = int(png_get_image_width(png, info));
  height = int(png_get_image_height(png, info));
  rgba.resize(size_t(width) * height * 4);
  std::vector<png_bytep> pointers;
  for (int y = 0; y < height; ++y) pointers.push_back(rgba.data() + size_t(y) * width * 4);
  // Reading stops with the image data; chunks after it are not looked at, so damage there does not
  // make the result empty.
  png_read_image(png, pointers.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return rgba;
}

// ---- Chunk surgery

struct TRawChunk {
  std::string Type;
  std::string Data;
  // Set by tests only. SplitChunks does not compare CRCs, so a wrong one in its input is replaced
  // by a right one on joining.
  bool BadCrc = false;
};

inline uint32_t BE32(const std::string& s, size_t at) {
  // The casts to uint8_t keep bytes from 0x80 up from being sign-extended into the higher bits.
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint8_t(s[at + 3]);
}
inline std::string Put32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

inline std::vector<TRawChunk> SplitChunks(const std::string& file) {
  std::vector<TRawChunk> chunks;
  // Starts behind the signature, which is not checked. An empty chunk such as IEND takes exactly
  // 12 bytes: length, type and CRC.
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = BE32(file, at);
    chunks.push_back({file.substr(at + 4, 4), file.substr(at + 8, length)});
    // An IHDR at 8 with 13 data bytes puts the next chunk at 8 + 12 + 13 = 33.
    at += 12 + length;
  }
  return chunks;
}

inline std::string ChunkBytes(const TRawChunk& c) {
  std::string body = c.Type + c.Data;
  // The CRC covers type and data but not the length field.
  uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
  if (c.BadCrc) crc ^= 0x5A5A5A5A;
  return Put32(uint32_t(c.Data.size())) + body + Put32(crc);
}

// Adds nothing of its own but the signature; the list must hold IHDR and IEND where the file needs
// them.
inline std::string JoinChunks(const std::vector<TRawChunk>& chunks) {
  std::string out = kSignature;
  for (const TRawChunk& c : chunks) out += ChunkBytes(c);
  return out;
}

// The image data of all IDAT chunks, and the chunks with the IDAT ones replaced by
// pieces of the given size.
inline std::string ImageData(const std::vector<TRawChunk>& chunks) {
  std::string data;
  for (const TRawChunk& c : chunks)
    if (c.Type == "IDAT") data += c.Data;
  return data;
}

// The new IDAT chunks all go where the first one stood. piece must be above 0 or the loop would
// not advance; 10 bytes in pieces of 4 become 4, 4 and 2.
inline std::vector<TRawChunk> SplitImageData(const std::vector<TRawChunk>& chunks, size_t piece) {
  std::vector<TRawChunk> out;
  bool done = false;
  for (const TRawChunk& c : chunks) {
    if (c.Type != "IDAT") {
      out.push_back(c);
      continue;
    }
    if (done) continue;
    const std::string data = ImageData(chunks);
    for (size_t at = 0; at < data.size(); at += piece) out.push_back({"IDAT", data.substr(at, piece)});
    done = true;
  }
  return out;
}

inline std::string Compress(const std::string& raw, int level = 6) {
  // size is the room available on the way in and the length used on the way out, hence the resize
  // below.
  uLongf size = compressBound(uLong(raw.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), level);
  out.resize(size);
  return out;
}

// A 13-byte header payload.
inline std::string Header(uint32_t width, uint32_t height, int depth, int colorType, int interlace = 0,
                          int compression = 0) {
  // The bytes follow the IHDR layout, in which interlace comes last, while the parameters have it
  // before compression. The fixed 0 is the filter method. Values are not checked.
  return Put32(width) + Put32(height) + std::string{char(depth), char(colorType), char(compression), 0, char(interlace)};
}

// A whole file of unfiltered rows (filter byte 0 before each) around the given chunks.
inline std::string RawPng(const std::string& header, const std::string& rows,
                          const std::vector<TRawChunk>& beforeData = {}) {
  std::vector<TRawChunk> chunks{{"IHDR", header}};
  // These land between IHDR and IDAT, the place PNG demands for PLTE and tRNS.
  chunks.insert(chunks.end(), beforeData.begin(), beforeData.end());
  chunks.push_back({"IDAT", Compress(rows)});
  chunks.push_back({"IEND", ""});
  return JoinChunks(chunks);
}

}  // namespace pngtest

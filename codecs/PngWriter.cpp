// The chunk writers, the image data writer with its filter choice, and pixel access of
// the in-memory PNG image.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/PngImage.h"
#include "core/Streams.h"

namespace qv {

namespace {

// Stores v with its most significant byte first, the byte order PNG uses for its integers; p must
// have room for 4 bytes.
void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The length field counts the data alone, while the CRC runs over the type and the data.
// ContinueCrc is used as a running step, so the inversion at the start and the end is done here.
// Any short write makes the result false, with the bytes before it already in the stream.
bool WriteChunk(TStream* stream, const char type[4], const uint8_t* data, int32_t size) {
  uint8_t head[8];
  PutBE32(head, uint32_t(size));
  std::memcpy(head + 4, type, 4);
  uint32_t crc = ContinueCrc(0xFFFFFFFF, head + 4, 4);
  crc = ContinueCrc(crc, data, size_t(size)) ^ 0xFFFFFFFF;
  uint8_t tail[4];
  PutBE32(tail, crc);
  return stream->WriteBuf(head, 8) == 8 && (size == 0 || stream->WriteBuf(data, size) == size) &&
         stream->WriteBuf(tail, 4) == 4;
}

// Replaces the payload with a copy, so callers may pass a local buffer. The size test keeps memcpy
// away from the pointer of an empty vector, which may be null.
void SetPayload(TChunk* chunk, const uint8_t* data, size_t size) {
  chunk->ResizePayload(int32_t(size));
  if (size) std::memcpy(chunk->Payload.data(), data, size);
}

// The distances are those of a, b and c from the estimate a + b - c, with that sum simplified.
// Ties must go to a, then b, then c, or a decoder would rebuild other bytes. With a = 10, b = 20,
// c = 12 the distances are 8, 2 and 6, so b is returned.
inline uint8_t Paeth(int32_t a, int32_t b, int32_t c) {
  const int32_t pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  return uint8_t(pb <= pc ? b : c);
}

// Filters a raw row (length bytes) into out for one filter type.
void FilterRow(int32_t type, const uint8_t* row, const uint8_t* prev, int32_t length, int32_t distance, uint8_t* out) {
  // Neighbours come from the raw rows, so out must not be the same buffer as row: a later byte
  // would then be predicted from an already filtered one. Bytes left of the first pixel count as
  // 0.
  for (int32_t i = 0; i < length; ++i) {
    const int32_t a = i >= distance ? row[i - distance] : 0, b = prev[i], c = i >= distance ? prev[i - distance] : 0;
    int32_t predictor = 0;
    switch (type) {
      case 1: predictor = a; break;
      case 2: predictor = b; break;
      case 3: predictor = (a + b) >> 1; break;
      case 4: predictor = Paeth(a, b, c); break;
      default: break;
    }
    // The difference wraps modulo 256, which a decoder undoes by adding: 5 with predictor 10 is
    // stored as 251.
    out[i] = uint8_t(row[i] - predictor);
  }
}

// Counts bytes equal to one of the two before them, as a cheap estimate of how well the row will
// compress; higher is better. The bytes 7 7 7 3 7 score 2, and a row shorter than 3 bytes scores
// 0.
int32_t FilterScore(const uint8_t* out, int32_t length) {
  int32_t score = 0;
  for (int32_t i = 2; i < length; ++i) score += out[i] == out[i - 1] || out[i] == out[i - 2];
  return score;
}

// Feeds filtered rows to zlib and writes an IDAT chunk whenever limit bytes are ready.
class TIdatWriter {
 public:
  // The buffer size is also the size of a full IDAT chunk. It is at least 1, since with no output
  // space deflate could never advance. If zlib refuses the level, its default level is tried
  // instead.
  TIdatWriter(TStream* stream, int32_t level, int32_t limit)
      : FStream(stream), FBuffer(size_t(std::max(limit, 1))) {
    if (deflateInit(&FZ, level) != Z_OK) {
      deflateInit(&FZ, Z_DEFAULT_COMPRESSION);
    }
    FZ.next_out = FBuffer.data();
    FZ.avail_out = uInt(FBuffer.size());
  }
  ~TIdatWriter() { deflateEnd(&FZ); }

  // Compresses length bytes and returns once zlib has taken them all, so data need not outlive the
  // call. The calls together form one zlib stream cut into chunks at arbitrary points. The call
  // with finish set must come last, as it ends that stream.
  bool Put(const uint8_t* data, int32_t length, bool finish) {
    FZ.next_in = const_cast<Bytef*>(data);
    FZ.avail_in = uInt(length);
    for (;;) {
      const int r = deflate(&FZ, finish ? Z_FINISH : Z_NO_FLUSH);
      // Z_BUF_ERROR means just that no progress was possible, as when the previous round filled
      // the buffer exactly and used up the input; it is not a failure.
      if (r < 0 && r != Z_BUF_ERROR) return false;
      // A full buffer is written out before the end test, because zlib may still hold output for
      // which there was no room. If the stream ended exactly on a full buffer, the next round
      // reports Z_STREAM_END again with nothing left to write.
      if (FZ.avail_out == 0) {
        if (!WriteChunk(FStream, "IDAT", FBuffer.data(), int32_t(FBuffer.size()))) return false;
        ++FChunks;
        FZ.next_out = FBuffer.data();
        FZ.avail_out = uInt(FBuffer.size());
        continue;
      }
      if (finish ? r == Z_STREAM_END : FZ.avail_in == 0) break;
    }
    if (finish) {
      const int32_t left = int32_t(FBuffer.size() - FZ.avail_out);
      // The last, shorter chunk; an empty one only when there was no chunk at all.
      if (left > 0 || FChunks == 0) return WriteChunk(FStream, "IDAT", FBuffer.data(), left);
    }
    return true;
  }

 private:
  TStream* FStream;
  std::vector<uint8_t> FBuffer;
  z_stream FZ{};
  int32_t FChunks = 0;
};

// One image row (or Adam7 pass row, columns start, start + step, ...) as file samples.
void RowToFile(TPNGObject* png, int32_t y, int32_t start, int32_t step, int32_t count, uint8_t* out) {
  // Column k of the output comes from image column start + k * step. The memory rows hold 8-bit
  // samples even where the file uses 16 bits, so the sample becomes the high byte and the low byte
  // is 0.
  const TPngHeaderFields& h = png->HeaderChunk()->HeaderFields;
  const int32_t depth = h.BitDepth;
  const uint8_t* row = png->RowAddress(y);
  const uint8_t* alpha = png->AlphaRowAddress(y);
  const uint8_t* undo = png->GammaUndo;
  switch (h.ColorType) {
    case 0:
    case 3:
      if (depth < 8) {
        const int32_t mask = (1 << depth) - 1;
        // Samples are merged in with OR below, so bits left over from the previous row have to be
        // cleared first.
        std::memset(out, 0, size_t((int64_t(count) * depth + 7) / 8));
        for (int32_t k = 0; k < count; ++k) {
          // Both positions count bits from the top of a byte. At depth 1 with start 4 and step 8,
          // k = 1 reads column 12, which is bit 3 of row[1], and stores it in bit 6 of out[0].
          const int32_t col = (start + k * step) * depth, bit = k * depth;
          const int32_t s = (row[col >> 3] >> (8 - depth - (col & 7))) & mask;
          out[bit >> 3] = uint8_t(out[bit >> 3] | (s << (8 - depth - (bit & 7))));
        }
      } else {
        for (int32_t k = 0; k < count; ++k) {
          const uint8_t s = row[start + k * step];
          if (depth == 16) {
            out[2 * k] = s;
            out[2 * k + 1] = 0;
          } else {
            out[k] = s;
          }
        }
      }
      break;
    case 4: {
      const int32_t b = depth == 16 ? 2 : 1;
      for (int32_t k = 0; k < count; ++k) {
        const int32_t col = start + k * step;
        uint8_t* o = out + 2 * b * k;
        std::memset(o, 0, size_t(2 * b));
        // Gray samples go out as stored: ReadPixel applies GammaLookup when reading them, so there
        // is no correction in the row to undo. Without an alpha row the pixel is written opaque.
        o[0] = row[col];
        o[b] = alpha ? alpha[col] : 255;
      }
      break;
    }
    case 2:
    case 6: {
      const int32_t channels = h.ColorType == 6 ? 4 : 3, b = depth == 16 ? 2 : 1;
      for (int32_t k = 0; k < count; ++k) {
        const int32_t col = start + k * step;
        const uint8_t* p = row + col * 3;
        uint8_t* o = out + channels * b * k;
        std::memset(o, 0, size_t(channels * b));
        // Memory order is blue, green, red and the file wants red first. The colours in the row
        // are gamma corrected, so they pass through the undo table; alpha does not.
        o[0] = undo[p[2]];
        o[b] = undo[p[1]];
        o[2 * b] = undo[p[0]];
        if (channels == 4) o[3 * b] = alpha ? alpha[col] : 255;
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

bool TChunkIHDR::SaveToStream(TStream* stream) {
  uint8_t p[13];
  PutBE32(p, HeaderFields.Width);
  PutBE32(p + 4, HeaderFields.Height);
  p[8] = HeaderFields.BitDepth;
  p[9] = HeaderFields.ColorType;
  p[10] = HeaderFields.CompressionMethod;
  p[11] = HeaderFields.FilterMethod;
  // The interlace byte comes from the image's own setting, the same one TChunkIDAT tests when it
  // lays out the rows, so header and data agree.
  p[12] = Owner->Interlace;
  SetPayload(this, p, 13);
  return TChunk::SaveToStream(stream);
}

bool TChunkPLTE::SaveToStream(TStream* stream) {
  // The colours are taken from the header's colour table, not from the old payload, and their
  // gamma correction is undone. The clamp keeps the index inside a table of 256 entries.
  const int32_t count = std::clamp(EntryCount, 0, 256);
  std::vector<uint8_t> p(size_t(count) * 3);
  const TRGBQuad* colors = Owner->HeaderChunk()->BufferInfo.Colors;
  for (int32_t i = 0; i < count; ++i) {
    p[size_t(i) * 3] = Owner->GammaUndo[colors[i].Red];
    p[size_t(i) * 3 + 1] = Owner->GammaUndo[colors[i].Green];
    p[size_t(i) * 3 + 2] = Owner->GammaUndo[colors[i].Blue];
  }
  SetPayload(this, p.data(), p.size());
  return TChunk::SaveToStream(stream);
}

bool TChunktRNS::SaveToStream(TStream* stream) {
  // PayloadSize decides how many alpha values are written. A payload above 256 bytes is left as it
  // is.
  if (PayloadSize <= 256) std::memcpy(Payload.data(), AlphaValues, size_t(PayloadSize));
  return TChunk::SaveToStream(stream);
}

bool TChunkgAMA::SaveToStream(TStream* stream) {
  // A payload that already has 4 bytes is kept unchanged; another size is first stored anew from
  // the value ReadGamma returns.
  if (PayloadSize != 4) StoreGamma(ReadGamma());
  return TChunk::SaveToStream(stream);
}

bool TChunktIME::SaveToStream(TStream* stream) {
  // The year takes two bytes, high byte first, so 2024 is written as 7, 232.
  const uint8_t p[7] = {uint8_t(Year >> 8), uint8_t(Year), Month, Day, Hour, Minute, Second};
  SetPayload(this, p, 7);
  return TChunk::SaveToStream(stream);
}

bool TChunktEXt::SaveToStream(TStream* stream) {
  std::vector<uint8_t> p(Keyword.begin(), Keyword.end());
  // The zero byte separates keyword and text. The text itself gets no terminator, as the chunk
  // length ends it.
  p.push_back(0);
  p.insert(p.end(), Text.begin(), Text.end());
  SetPayload(this, p.data(), p.size());
  return TChunk::SaveToStream(stream);
}

bool TChunkzTXt::SaveToStream(TStream* stream) {
  // An empty text is written as one space.
  const std::string text = Text.empty() ? std::string(" ") : Text;
  std::vector<uint8_t> packed;
  std::string error;
  // Packing comes before the payload is touched or anything is written, so a failure here leaves
  // the stream as it was.
  if (!DeflateBuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size(), Owner->ZlibLevel, packed, error))
    return false;
  std::vector<uint8_t> p(Keyword.begin(), Keyword.end());
  p.push_back(0);
  p.push_back(0);  // method: deflate
  p.insert(p.end(), packed.begin(), packed.end());
  SetPayload(this, p.data(), p.size());
  return TChunk::SaveToStream(stream);
}

// Builds the image data straight from the pixels and streams it as one or more IDAT chunks,
// without using this chunk's payload. Rows pass through RowToFile, then writeRow, then the
// TIdatWriter. On failure, chunks already written stay in the stream.
bool TChunkIDAT::SaveToStream(TStream* stream) {
  TChunkIHDR* header = Owner->HeaderChunk();
  const int32_t width = int32_t(header->HeaderFields.Width), height = int32_t(header->HeaderFields.Height);
  int32_t rowLength = 0, distance = 0;
  Owner->RowGeometry(rowLength, distance);
  if (!header->Pixels) return false;
  // Raw file samples of the row in work and the one above it. They are sized for a full row, which
  // also covers the narrower Adam7 rows; previous starts as zeros because the first row has
  // nothing above it.
  std::vector<uint8_t> current(size_t(rowLength) + 1, 0), previous(size_t(rowLength) + 1, 0);
  std::vector<uint8_t> outputs[5];
  for (auto& o : outputs) o.assign(size_t(rowLength), 0);
  // One bit for each of the filter types 0 to 4.
  const uint8_t filters = Owner->WriteFilters & 31;
  TIdatWriter writer(stream, std::clamp<int32_t>(Owner->ZlibLevel, 0, 9), Owner->IdatLimit);

  // Tries the allowed filters on current, sends the type byte and then the chosen row. Since the
  // comparison is strict, equal scores go to the lower type.
  auto writeRow = [&](int32_t length, int32_t dist) {
    int32_t chosen = 0;
    if (filters != 0 && filters != TPNGObject::pfNone) {
      int32_t best = 0;
      for (int32_t t = 0; t < 5; ++t) {
        if (!(filters & (1 << t))) continue;
        FilterRow(t, current.data(), previous.data(), length, dist, outputs[t].data());
        if (filters == (1 << t)) {  // the only member
          chosen = t;
          // Marks the choice as forced. With best still 0 the test after the loop would turn it
          // back to type 0.
          best = -1;
          break;
        }
        const int32_t score = FilterScore(outputs[t].data(), length);
        if (score > best) {
          best = score;
          chosen = t;
        }
      }
      // No candidate showed any repetition, so the row goes out unfiltered even if type 0 is not
      // among the allowed ones.
      if (best == 0) chosen = 0;
    }
    // Type 0 may not have been run through FilterRow, so its output is filled here.
    if (chosen == 0) std::memcpy(outputs[0].data(), current.data(), size_t(length));
    const uint8_t type = uint8_t(chosen);
    if (!writer.Put(&type, 1, false)) return false;
    if (!writer.Put(outputs[size_t(chosen)].data(), length, false)) return false;
    // The raw row, not the filtered one, becomes the row above for the next call. The old buffer
    // is overwritten by the next RowToFile.
    std::swap(current, previous);
    return true;
  };

  if (Owner->Interlace == 0) {
    for (int32_t y = 0; y < height; ++y) {
      RowToFile(Owner, y, 0, 1, width, current.data());
      if (!writeRow(rowLength, distance)) return false;
    }
  } else {
    static const int32_t startRow[7] = {0, 0, 4, 0, 2, 0, 1}, startCol[7] = {0, 4, 0, 2, 0, 1, 0},
                         rowStep[7] = {8, 8, 8, 4, 4, 2, 2}, colStep[7] = {8, 8, 4, 4, 2, 2, 1};
    for (int32_t pass = 0; pass < 7; ++pass) {
      // Rounds up the number of columns the pass covers. In pass 1, which starts at column 4 with
      // step 8, a width of 5 gives (5 + 8 - 4 - 1) / 8 = 1, and a width of 4 gives 0.
      const int32_t passWidth = (width + colStep[pass] - startCol[pass] - 1) / colStep[pass];
      int32_t passLength = 0, passDistance = 0;
      Owner->RowGeometryFor(uint32_t(std::max(passWidth, 0)), passLength, passDistance);
      // A pass without columns or rows adds nothing to the data, not even filter type bytes.
      if (passLength <= 0 || startRow[pass] >= height) continue;
      // Each pass is filtered like an image of its own, so its first row must see zeros above it,
      // not the last row of the pass before. The zlib stream does run on across passes.
      std::fill(previous.begin(), previous.end(), 0);
      for (int32_t y = startRow[pass]; y < height; y += rowStep[pass]) {
        RowToFile(Owner, y, startCol[pass], colStep[pass], passWidth, current.data());
        if (!writeRow(passLength, passDistance)) return false;
      }
    }
  }
  // Flushes what zlib still holds; without this call the data would lack its end and checksum.
  return writer.Put(nullptr, 0, true);
}

// ---- Pixel access

HPALETTE* TPNGObject::PaletteHandle() {
  // The palette is built on first use and then kept; later colour changes show in it only once
  // PixelPalette has been reset.
  if (!PixelPalette) {
    TChunkIHDR* header = HeaderChunk();
    // Only the entries a sample can name: a nearer unused entry would store an index the
    // row's bits cannot hold, or one past the palette.
    int32_t count = 1 << std::min<int32_t>(header->BufferInfo.Header.BitCount, 8);
    if (header->HeaderFields.ColorType == 3)
      if (auto* plte = static_cast<TChunkPLTE*>(ChunkList.ChunkOfClass(TChunkPLTE::StaticClassInfo())))
        count = std::min(count, std::max(plte->EntryCount, 1));
    std::vector<TPaletteEntry> entries(size_t(std::min(count, 256)));
    for (size_t i = 0; i < entries.size(); ++i) {
      const TRGBQuad& c = header->BufferInfo.Colors[i];
      entries[i] = TPaletteEntry{c.Red, c.Green, c.Blue, 0};
    }
    PixelPalette = CreatePalette(0x300, entries);
  }
  return PixelPalette;
}

// Returns the colour with red in the lowest byte, then green and blue. Positions outside the image
// and missing pixels give 0, the same value as black.
uint32_t TPNGObject::ReadPixel(int32_t x, int32_t y) {
  if (!HasHeader()) return 0;
  TChunkIHDR* header = HeaderChunk();
  const TPngHeaderFields& h = header->HeaderFields;
  if (x < 0 || y < 0 || uint32_t(x) >= h.Width || uint32_t(y) >= h.Height || !header->Pixels) return 0;
  const uint8_t* row = RowAddress(y);
  switch (h.ColorType) {
    case 0:
    case 3:
    case 4: {
      const int32_t d = std::min<int32_t>(header->BufferInfo.Header.BitCount, 8), perByte = 8 / d;
      // The leftmost pixel sits in the highest bits. With d = 4, x = 3 lies in byte 1 with shift 8
      // - 4 * 2 = 0, the low half.
      const int32_t s = (row[x / perByte] >> (8 - d * (x % perByte + 1))) & ((1 << d) - 1);
      if (h.ColorType == 3) {
        auto* plte = static_cast<TChunkPLTE*>(ChunkList.ChunkOfClass(TChunkPLTE::StaticClassInfo()));
        if (!plte) return 0;
        // The entries already hold corrected colours.
        const TRGBQuad c = plte->Entry(uint8_t(s));
        return c.Red | c.Green << 8 | uint32_t(c.Blue) << 16;
      }
      // Scales the sample to 0..255 before the gamma lookup: at 4 bits, 3 becomes 3 * 255 / 15 =
      // 51.
      const uint8_t g = GammaLookup[s * 255 / ((1 << d) - 1)];
      return g | g << 8 | uint32_t(g) << 16;
    }
    case 2:
    case 6: {
      const uint8_t* p = row + x * 3;
      return p[2] | p[1] << 8 | uint32_t(p[0]) << 16;
    }
    default:
      return 0;
  }
}

// Changes colour alone and leaves the alpha row as it is. Calls outside the image or without
// pixels are ignored.
void TPNGObject::WritePixel(int32_t x, int32_t y, uint32_t color) {
  if (!HasHeader()) return;
  TChunkIHDR* header = HeaderChunk();
  const TPngHeaderFields& h = header->HeaderFields;
  if (x < 0 || y < 0 || uint32_t(x) >= h.Width || uint32_t(y) >= h.Height || !header->Pixels) return;
  uint8_t* row = RowAddress(y);
  switch (h.ColorType) {
    case 0:
    case 3:
    case 4: {
      // These types store an index or gray sample, so the colour is replaced by the closest
      // palette entry.
      const int32_t index = GetNearestPaletteIndex(PaletteHandle(), color);
      if (index < 0) return;
      const int32_t d = std::min<int32_t>(header->BufferInfo.Header.BitCount, 8), perByte = 8 / d;
      // The mask protects the neighbours sharing the byte: with d = 1, x = 10 has shift 5 in byte
      // 1 and mask 0x20.
      const int32_t shift = 8 - d * (x % perByte + 1), mask = ((1 << d) - 1) << shift;
      uint8_t& b = row[x / perByte];
      b = uint8_t((b & ~mask) | ((index << shift) & mask));
      break;
    }
    case 2:
    case 6: {
      uint8_t* p = row + x * 3;
      p[0] = uint8_t(color >> 16);
      p[1] = uint8_t(color >> 8);
      p[2] = uint8_t(color);
      break;
    }
    default:
      break;
  }
}

}  // namespace qv

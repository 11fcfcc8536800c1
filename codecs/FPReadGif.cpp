/*
 * Decodes GIF frames row by row into a sink, either the caller's or one that fills a bitmap. The
 * first read rewinds the stream and resets palettes and flags; later reads and skips go on from
 * the stream's position. Each read scans past extension blocks to an image, takes its descriptor
 * and palette, works out transparency, lets the sink prepare and then decompresses the data. The
 * global palette and a pending transparency change carry over from frame to frame.
 */
#include "codecs/FPReadGif.h"

#include <algorithm>
#include <cstring>

#include "core/Log.h"
#include "core/Streams.h"
#include "imaging/Bitmap.h"
#include "imaging/PixelFormat.h"

namespace qv {

bool TFPCustomImageReader::DoProgress(uint8_t stage, uint8_t percent, bool redrawNow, const TRect& rect,
                                      const std::u16string& message) {
  bool goOn = true;
  if (OnProgress) OnProgress(this, stage, percent, redrawNow, rect, message, goOn);
  return goOn;
}

void TFPPalette::Clear() {
  Colors.clear();
  Count = 0;
}

void TFPPalette::Add(uint32_t color) {
  if (Count >= static_cast<int32_t>(Colors.size())) Colors.resize(Colors.empty() ? 16 : Colors.size() * 2);
  Colors[static_cast<size_t>(Count++)] = color;
}

void TFPPalette::SetCount(int32_t count) {
  // Storage only grows here, so a smaller count leaves old colours behind it; ReadPalette blanks
  // them itself.
  Count = std::max(count, 0);
  if (Count > static_cast<int32_t>(Colors.size())) Colors.resize(static_cast<size_t>(Count));
}

namespace {

// One byte, or -1 at the end of the stream.
int ReadOptionalByte(TStream* stream) {
  uint8_t b;
  return stream->ReadBuf(&b, 1) == 1 ? b : -1;
}

// Steps over data sub-blocks up to the terminating size 0 (or the end of the stream).
void SkipSubBlocks(TStream* stream) {
  for (;;) {
    const int size = ReadOptionalByte(stream);
    if (size <= 0) return;
    const int64_t target = stream->GetPosition() + size;
    if (target > stream->GetSize()) {
      stream->SetPosition(stream->GetSize());
      return;
    }
    stream->SetPosition(target);
  }
}

// The stream read error when fewer bytes come.
void ReadFully(TStream* stream, void* buffer, int32_t count) {
  if (stream->ReadBuf(buffer, count) != count) throw EStreamReadError();
}

void Warn(const char16_t* text) { GetGlobalLog()->Log(text); }

// The frame row that the n-th row of an interlaced frame's data fills.
int32_t InterlacedRow(int32_t n, int32_t height) {
  // The four passes start at rows 0, 4, 2 and 1. With height 10 they hold 2, 1, 2 and 5 rows, so n
  // = 3 passes over the first two and lands on row 2.
  static constexpr int32_t kStart[4] = {0, 4, 2, 1};
  static constexpr int32_t kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    const int32_t rows = height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
    if (n < rows) return kStart[pass] + n * kStep[pass];
    n -= rows;
  }
  return height - 1;
}

}  // namespace

void TFPReaderGif::Destroy() {
  if (LocalPalette) LocalPalette->Free();
  if (GlobalPalette) GlobalPalette->Free();
  LocalPalette = GlobalPalette = CurrentPalette = nullptr;
  FRow.clear();
  TFPCustomImageReader::Destroy();
}

void TFPReaderGif::EnsurePalettes() {
  if (!LocalPalette) LocalPalette = Create<TFPPalette>();
  if (!GlobalPalette) GlobalPalette = Create<TFPPalette>();
}

bool TFPReaderGif::CheckSignature(TStream* stream) {
  if (!stream) return false;
  // Only a look: the position is put back, and a stream shorter than the header leaves Header as
  // it was.
  const int64_t start = stream->GetPosition();
  TGifHeader header{};
  const int32_t got = stream->ReadBuf(&header, sizeof(header));
  stream->SetPosition(start);
  if (got != static_cast<int32_t>(sizeof(header))) return false;
  Header = header;
  return std::memcmp(header.Signature, "GIF", 3) == 0 &&
         (std::memcmp(header.Version, "87a", 3) == 0 || std::memcmp(header.Version, "89a", 3) == 0);
}

// Answers with -1 at the end of the stream, '!' once an extension has been consumed, or else the
// byte itself for ScanForImage to judge. Zero bytes before a block are passed over.
int TFPReaderGif::ReadBlockIntro(TStream* stream) {
  int b;
  do {
    b = ReadOptionalByte(stream);
    if (b < 0) return -1;
  } while (b == 0);
  if (b != '!') return b;
  const int label = ReadOptionalByte(stream);
  switch (label) {
    case 0xF9:
      ReadFully(stream, &GraphicControl, sizeof(GraphicControl));
      HasGraphicControl = true;
      break;
    case 0xFE:
      SkipSubBlocks(stream);
      break;
    case 0x01: {
      const uint8_t size = stream->ReadByte();
      stream->SetPosition(std::min(stream->GetPosition() + size, stream->GetSize()));
      SkipSubBlocks(stream);
      break;
    }
    case 0xFF:
      // Walks the sub-blocks until size 0. An 11-byte one is taken for an identifier; after
      // NETSCAPE2.0 a 3-byte one holds a kind byte and a loop count word. Other sub-blocks are
      // stepped over.
      for (;;) {
        const uint8_t size = stream->ReadByte();
        if (size == 0) break;
        if (size == 11) {
          char id[11];
          ReadFully(stream, id, 11);
          if (std::memcmp(id, "NETSCAPE2.0", 11) != 0) continue;
          HasNetscapeBlock = true;
          const uint8_t next = stream->ReadByte();
          if (next == 0) break;
          if (next == 3) {
            const uint8_t kind = stream->ReadByte();
            const uint16_t value = stream->ReadWord();
            if (kind == 1) {
              // Makes ReadImageRows stop right after the first frame instead of scanning for a
              // second.
              HasMoreFrames = true;
              LoopCount = value == 65535 ? 0 : value;
            }
          } else {
            stream->SetPosition(std::min(stream->GetPosition() + next, stream->GetSize()));
          }
          continue;
        }
        stream->SetPosition(std::min(stream->GetPosition() + size, stream->GetSize()));
      }
      break;
    default:
      // Label 0 or unknown: what follows is scanned like any other bytes.
      break;
  }
  return '!';
}

uint8_t TFPReaderGif::ScanForImage(TStream* stream) {
  for (;;) {
    const int b = ReadBlockIntro(stream);
    // The end of the stream counts as the trailer.
    if (b < 0) return ';';
    if (b == ',') return ',';
    if (b == ';') {
      // Stay on the trailer so that later scans find it again.
      stream->SetPosition(stream->GetPosition() - 1);
      return ';';
    }
  }
}

void TFPReaderGif::ReadPalette(TStream* stream, TFPPalette* palette, int32_t count) {
  palette->SetCount(0);
  // Room for three bytes for each of at most 256 colours, as callers pass 1 << (3 bits + 1). After
  // a short read only whole triples are added.
  uint8_t rgb[768] = {};
  const int32_t got = std::max(stream->ReadBuf(rgb, count * 3), 0);
  for (int32_t i = 0; i + 3 <= got; i += 3)
    palette->Add(0xFF000000u | (uint32_t(rgb[i]) << 16) | (uint32_t(rgb[i + 1]) << 8) | rgb[i + 2]);
  // Any index byte is valid: indexes past the table are transparent black.
  if (palette->Colors.size() < 256) palette->Colors.resize(256);
  std::fill(palette->Colors.begin() + palette->Count, palette->Colors.end(), 0u);
}

// Needs BeginFrame first, for the descriptor and CurrentPalette. Without a control block a
// background index other than 0 counts as the transparent one; with one, its flag decides. False
// means the frame is too large, found before the palette is touched.
bool TFPReaderGif::AnalyzeHeader() {
  Width = Descriptor.Width;
  Height = Descriptor.Height;
  Interlaced = (Descriptor.Packed & 0x40) != 0;
  Transparent = Header.BackgroundIndex != 0;
  TransparentIndex = Header.BackgroundIndex;
  if (HasGraphicControl) {
    Transparent = (GraphicControl.Packed & 1) != 0;
    if (Transparent) TransparentIndex = GraphicControl.TransparentIndex;
  }
  FrameComplete = false;
  // 64-bit: 65535 × 65536 wraps in 32 bits.
  if (int64_t(Width) * Height > kMaxGifFramePixels) return false;
  if (Transparent) {
    // Only alpha is cleared, and the full colour is saved because the global palette serves later
    // frames too.
    SavedTransparentColor = CurrentPalette->Colors[TransparentIndex];
    CurrentPalette->Colors[TransparentIndex] &= 0x00FFFFFFu;
    FTransparentSet = true;
  }
  return true;
}

void TFPReaderGif::RestoreTransparentColor() {
  // An index past Count needs no restoring: its entry was transparent black already.
  if (FTransparentSet && CurrentPalette && TransparentIndex < CurrentPalette->Count)
    CurrentPalette->Colors[TransparentIndex] = SavedTransparentColor;
  FTransparentSet = false;
}

void TFPReaderGif::BeginFrame(TStream* stream) {
  ReadFully(stream, &Descriptor, sizeof(Descriptor));
  if (Descriptor.Packed & 0x80) {
    ReadPalette(stream, LocalPalette, 1 << ((Descriptor.Packed & 7) + 1));
    CurrentPalette = LocalPalette;
  } else {
    CurrentPalette = GlobalPalette;
  }
}

namespace {

// Allocates the frame's bitmap once its descriptor is known and stores the rows.
class TBitmapRowSink : public TGifRowSink {
 public:
  // Keeps a reference to the caller's pointer, so a bitmap made here reaches the caller even if
  // decoding then fails, with the rows stored until then.
  explicit TBitmapRowSink(TDirectBitmap*& bitmap) : FBitmap(bitmap) {}
  bool BeginFrame(TFPReaderGif& reader) override {
    FBitmap = Create<TDirectBitmap>(reader.Width, reader.Height, pfA8R8G8B8);
    return true;
  }
  void StoreRow(TFPReaderGif& reader, int32_t y, const uint8_t* indexes) override {
    const uint32_t* colors = reader.CurrentPalette->Colors.data();
    uint32_t* row = FBitmap->Row32(y);
    for (int32_t x = 0; x < reader.Width; ++x) row[x] = colors[indexes[x]];
  }

 private:
  TDirectBitmap*& FBitmap;
};

}  // namespace

bool TFPReaderGif::ReadImage(TStream* stream, TDirectBitmap*& bitmap) {
  bitmap = nullptr;
  TBitmapRowSink sink(bitmap);
  return ReadImageRows(stream, sink) && bitmap != nullptr;
}

bool TFPReaderGif::ReadNextFrame(TStream* stream, TDirectBitmap*& bitmap) {
  bitmap = nullptr;
  TBitmapRowSink sink(bitmap);
  return ReadNextFrameRows(stream, sink);
}

bool TFPReaderGif::ReadImageRows(TStream* stream, TGifRowSink& sink) {
  HasMoreFrames = false;
  LoopCount = 1;
  HasGraphicControl = false;
  FTransparentSet = false;
  FrameComplete = false;
  EnsurePalettes();
  LocalPalette->Clear();
  GlobalPalette->Clear();
  // A global table the file lacks still answers every index with transparent black.
  GlobalPalette->Colors.assign(256, 0u);
  CurrentPalette = GlobalPalette;
  if (!DoProgress(0, 0, false, TRect{}, u"")) return false;
  stream->SetPosition(0);
  ReadFully(stream, &Header, sizeof(Header));
  const int64_t size = stream->GetSize();
  const uint8_t percent = size > 0 ? static_cast<uint8_t>(std::min<int64_t>(100, stream->GetPosition() * 100 / size)) : 0;
  if (!DoProgress(1, percent, false, TRect{}, u"")) return false;
  if (Header.Packed & 0x80) ReadPalette(stream, GlobalPalette, 1 << ((Header.Packed & 7) + 1));
  bool frameRead = false;
  for (;;) {
    const uint8_t b = ScanForImage(stream);
    if (b == ';') break;
    if (frameRead) {
      // A second image was found. Stepping back onto its ',' lets ReadNextFrameRows find it again.
      HasMoreFrames = true;
      stream->SetPosition(stream->GetPosition() - 1);
      break;
    }
    BeginFrame(stream);
    if (!AnalyzeHeader() || !sink.BeginFrame(*this)) return false;
    frameRead = true;
    if (!ReadFrameData(stream, sink)) return false;
    if (HasMoreFrames) break;
  }
  DoProgress(2, 100, false, TRect{0, 0, Width, Height}, u"");
  return frameRead;
}

bool TFPReaderGif::ReadNextFrameRows(TStream* stream, TGifRowSink& sink) {
  // Comes first, while CurrentPalette is still the last frame's; after BeginFrame the saved colour
  // could land in the wrong palette.
  RestoreTransparentColor();
  FrameComplete = false;
  EnsurePalettes();
  if (GlobalPalette->Colors.size() < 256) GlobalPalette->Colors.resize(256);
  HasGraphicControl = false;
  if (ScanForImage(stream) == ';') return false;
  BeginFrame(stream);
  if (!AnalyzeHeader() || !sink.BeginFrame(*this)) return false;
  return ReadFrameData(stream, sink);
}

// Steps over a frame without decoding or touching the palettes, so a pending transparency change
// stays for the next ReadNextFrameRows to undo. False at the trailer or when the data is cut
// short.
bool TFPReaderGif::SkipFrame(TStream* stream) {
  HasGraphicControl = false;
  if (ScanForImage(stream) == ';') return false;
  ReadFully(stream, &Descriptor, sizeof(Descriptor));
  if (Descriptor.Packed & 0x80) {
    const int64_t table = 3 * (int64_t(1) << ((Descriptor.Packed & 7) + 1));
    stream->SetPosition(std::min(stream->GetPosition() + table, stream->GetSize()));
  }
  return SkipFrameData(stream);
}

// Looks only at the size bytes, through a 4096-byte window: a size of 255 at position 100 puts the
// next one at 356. The window outlives the call and goes by position alone, so it suits successive
// skips on one stream. Success leaves the stream just behind the terminating 0.
bool TFPReaderGif::SkipFrameData(TStream* stream) {
  const int64_t size = stream->GetSize();
  int64_t pos = stream->GetPosition() + 1;  // the minimum code size
  if (FSkipBuffer.empty()) FSkipBuffer.resize(4096);
  for (;;) {
    if (pos >= size) {
      stream->SetPosition(size);
      return false;
    }
    if (FSkipStart < 0 || pos < FSkipStart || pos >= FSkipStart + FSkipLength) {
      stream->SetPosition(pos);
      FSkipStart = pos;
      FSkipLength = std::max(stream->ReadBuf(FSkipBuffer.data(), 4096), 0);
      if (FSkipLength == 0) {
        FSkipStart = -1;
        return false;
      }
    }
    const uint8_t blockSize = FSkipBuffer[static_cast<size_t>(pos - FSkipStart)];
    if (blockSize == 0) {
      stream->SetPosition(pos + 1);
      return true;
    }
    pos += 1 + blockSize;
  }
}

// Decompresses LZW data into rows for the sink. True only when every pixel was produced; on false
// the sink keeps the full rows it already got. A frame without pixels has its data skipped and
// counts as complete.
bool TFPReaderGif::ReadFrameData(TStream* stream, TGifRowSink& sink) {
  const int minSize = ReadOptionalByte(stream);
  if (minSize < 0) return false;
  // Beyond 11 bits the clear code would not fit the 12-bit table.
  if (minSize > 11) {
    SkipSubBlocks(stream);
    return false;
  }
  // With minSize 8 the clear code is 256, the end code 257, the first free code 258 and the first
  // width 9 bits.
  const int clearCode = 1 << minSize;
  const int endCode = clearCode + 1;

  uint8_t block[256];
  int blockLen = 0, blockPos = 0;
  // Set once the terminating size 0 or the end of the stream is met. SkipSubBlocks must not run
  // after that, or it would take the following block for frame data.
  bool dataEnd = false;
  auto nextByte = [&](int& out) -> bool {
    while (blockPos >= blockLen) {
      if (dataEnd) return false;
      int size = ReadOptionalByte(stream);
      if (size <= 0) {
        dataEnd = true;
        return false;
      }
      const int64_t remain = stream->GetSize() - stream->GetPosition();
      if (size > remain) {
        Warn(u"GIFWarning: OutOfData! ");
        size = static_cast<int>(std::max<int64_t>(remain, 0));
      }
      blockLen = std::max(stream->ReadBuf(block, size), 0);
      blockPos = 0;
      if (blockLen == 0) {
        dataEnd = true;
        return false;
      }
    }
    out = block[blockPos++];
    return true;
  };
  uint32_t bits = 0;
  int bitCount = 0;
  auto readCode = [&](int width) -> int {
    while (bitCount < width) {
      int b;
      if (!nextByte(b)) {
        Warn(u"GIFWarning: DecodeTooFewBits! ");
        return -1;
      }
      // Codes are packed from the lowest bit: bytes 0x00 and 0x03 at width 9 give 0x100 = 256 and
      // leave the value 1 in 7 bits.
      bits |= uint32_t(b) << bitCount;
      bitCount += 8;
    }
    const int code = static_cast<int>(bits & ((1u << width) - 1));
    bits >>= width;
    bitCount -= width;
    return code;
  };

  // A code's string is its prefix's string plus its suffix byte. Codes have at most 12 bits, hence
  // 4096 entries; the stack has one more for the final root byte.
  std::vector<uint16_t> prefix(4096);
  std::vector<uint8_t> suffix(4096);
  std::vector<uint8_t> stack(4097);
  for (int i = 0; i < clearCode; ++i) suffix[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  int width = minSize + 1, freeCode = clearCode + 2;
  int prev = -1;
  uint8_t firstByte = 0;
  const int64_t total = int64_t(Width) * Height;
  int64_t produced = 0;
  // Rows go to the sink as they fill, in the file's order mapped to the frame's rows.
  FRow.assign(static_cast<size_t>(std::max(Width, 1)), 0);
  int32_t fill = 0, rowsDone = 0;
  auto put = [&](uint8_t index) {
    FRow[static_cast<size_t>(fill++)] = index;
    ++produced;
    if (fill == Width) {
      sink.StoreRow(*this, Interlaced ? InterlacedRow(rowsDone, Height) : rowsDone, FRow.data());
      ++rowsDone;
      fill = 0;
    }
  };

  while (produced < total) {
    const int code = readCode(width);
    if (code < 0) return false;
    if (code == clearCode) {
      // The tables are not wiped; moving freeCode back lets their entries be defined afresh. prev
      // = -1 marks that no string precedes the next code.
      width = minSize + 1;
      freeCode = clearCode + 2;
      prev = -1;
      continue;
    }
    if (code == endCode) {
      if (!dataEnd) SkipSubBlocks(stream);
      return false;  // pixels were still missing
    }
    if (prev < 0) {
      // The first code after a clear must be a single byte; anything else is corrupt
      // data, not an entry to unwind.
      if (code > clearCode) {
        if (!dataEnd) SkipSubBlocks(stream);
        return false;
      }
      firstByte = static_cast<uint8_t>(code);
      put(firstByte);
      prev = code;
      continue;
    }
    int sp = 0;
    int cur = code;
    // The code may be the very entry about to be added; its string is then the previous one plus
    // that one's first byte. With minSize 2 the codes 4, 1, 6 get here at 6, the first free code,
    // and put 1, then 1, 1.
    if (code >= freeCode) {
      stack[static_cast<size_t>(sp++)] = firstByte;
      cur = prev;
    }
    // Walks from the last byte to the root, so the stack turns the order round. The checks end a
    // walk that circles or would overrun the stack.
    while (cur > endCode) {
      if (prefix[static_cast<size_t>(cur)] == cur || sp >= 4096) {
        Warn(u"GIF Warning: DecodeCircular! ");
        if (!dataEnd) SkipSubBlocks(stream);
        return false;
      }
      stack[static_cast<size_t>(sp++)] = suffix[static_cast<size_t>(cur)];
      cur = prefix[static_cast<size_t>(cur)];
    }
    firstByte = static_cast<uint8_t>(cur);
    stack[static_cast<size_t>(sp++)] = firstByte;
    while (sp > 0 && produced < total) put(stack[static_cast<size_t>(--sp)]);
    // A full table takes no more entries until a clear, and the width stays 12. Before that the
    // width grows as soon as freeCode no longer fits: at minSize 2, adding entry 7 makes freeCode
    // 8 and the width 4.
    if (freeCode < 4096) {
      prefix[static_cast<size_t>(freeCode)] = static_cast<uint16_t>(prev);
      suffix[static_cast<size_t>(freeCode)] = firstByte;
      ++freeCode;
      if (freeCode >= (1 << width) && width < 12) ++width;
    }
    prev = code;
  }
  // Leave the stream after the frame's data, whatever trails the last pixel.
  if (!dataEnd) SkipSubBlocks(stream);
  FrameComplete = true;
  return true;
}

}  // namespace qv

/*
 * Reads PNG pictures into a list of chunk objects and a bottom-up bitmap, with CRC, zlib and
 * colour-profile helpers beside them. TPNGObject::LoadFromStream checks the signature, makes an
 * object for each chunk it keeps and lets that object read itself. IHDR comes first and allocates
 * the pixels; gAMA, PLTE and tRNS prepare tables, and the first IDAT inflates, unfilters and
 * stores the rows, running on through the IDAT chunks behind it. Chunks reach the header through
 * Owner, so it must stay in slot 0. InitPngImage must fill the class registry before a picture is
 * loaded.
 */
#include "codecs/PngImage.h"

#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/Streams.h"

namespace qv {

const char* const SPngInvalidFileHeader =
    "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an invalid "
    "header. This file may be corruped, try obtaining it again.";
const char* const SPngIHDRNotFirst =
    "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk is not the "
    "first)";
const char* const SPngUnexpectedEnd =
    "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file.";
const char* const SPngInvalidIHDR =
    "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data (ihdr) "
    "might be corrupted";
const char* const SPngSizeExceeds =
    "This \"Portable Network Graphics\" image is not supported because either it's width or height exceeds the "
    "maximum size, which is 65535 pixels length.";
const char* const SPngUnknownCompression =
    "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which could not be "
    "decoded.";
const char* const SPngUnknownInterlace =
    "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be decoded.";
const char* const SPngInvalidPalette = "The \"Portable Network Graphics\" image contains an invalid palette.";
const char* const SPngUnknownCriticalChunk =
    "This \"Portable Network Graphics\" image contains an unknown critical part which could not be decoded.";
const char* const SPngMissingMultipleIDAT =
    "This \"Portable Network Graphics\" image is invalid because it has missing image parts.";
// Ends open: the zlib message is appended where it is thrown.
const char* const SPngZLIBError =
    "Could not decompress the image because it contains invalid compressed data.\r\n Description: ";
const char* const SPngNoImageData = "This \"Portable Network Graphics\" image contains no data.";
const char* const SPngHeaderNotPresent =
    "This operation is not valid because the current image contains no valid header.";
const char* const SPngIncompatibleChunks = "The chunks must be compatible to be assigned.";
const char* const SPngNoSuchPaletteEntry = "There is no such palette entry.";
// The number in the text is typed in, not taken from kMaxPngPixels, so a new limit has to be
// changed in both places.
const char* const SPngTooManyPixels =
    "This \"Portable Network Graphics\" image is not supported because it holds more pixels than the decoder "
    "accepts (268435456).";

namespace {

const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// Chunk lengths above this are not PNG lengths.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;
// Payloads are read in pieces of this size, so a length that the data does not back
// never turns into one large allocation.
constexpr int32_t kPayloadPiece = 1 << 20;
// Pixel blocks from this size on are mapped on their own, in huge pages where the system
// grants them.
constexpr size_t kHugeBlock = size_t(4) << 20;

uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

bool SameType(const char* a, const char* b) { return std::memcmp(a, b, 4) == 0; }

// Created by the first registration and null again after FinalizePngImage. While it is null,
// MakeChunkForType makes plain TChunk objects.
std::vector<TChunkClass>* ChunkClasses = nullptr;

uint32_t CrcTable[256];
bool CrcTableComputed = false;

template <class T>
TChunk* MakeChunkOf(TPNGObject* owner) {
  return new T(owner);
}

// Whether the standard allows the pair.
bool LegalColorDepth(uint8_t colorType, uint8_t depth) {
  switch (colorType) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

// The chunk's data must lie in the stream: checked before anything is sized from it.
void CheckChunkFits(TStream* stream, uint32_t length) {
  // The extra 4 bytes below are the CRC: a 13-byte IHDR needs 17 bytes after its head. A stream
  // that reports a negative size passes here, and its end is met while reading.
  if (length > kMaxChunkLength) throw EPngUnexpectedEnd(SPngUnexpectedEnd);
  const int64_t size = stream->GetSize();
  if (size >= 0 && int64_t(length) + 4 > size - stream->GetPosition()) throw EPngUnexpectedEnd(SPngUnexpectedEnd);
}

}  // namespace

// ---- Device objects

TZeroedBytes::TZeroedBytes(const TZeroedBytes& other) { *this = other; }

TZeroedBytes& TZeroedBytes::operator=(const TZeroedBytes& other) {
  if (this != &other) {
    assign(other.FSize);
    if (FSize) std::memcpy(FData, other.FData, FSize);
  }
  return *this;
}

// Leaves size zero bytes and discards what was there. The old block goes before the new one is
// allocated, so a bad_alloc leaves the object empty, not with its former contents.
void TZeroedBytes::assign(size_t size) {
  clear();
  if (size == 0) return;
  if (size >= kHugeBlock) {
    // Anonymous mappings arrive zeroed, as calloc memory does, so neither path clears by hand.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    madvise(p, size, MADV_HUGEPAGE);  // a hint: without it the pages are ordinary ones
    FData = static_cast<uint8_t*>(p);
    FMapped = true;
  } else {
    FData = static_cast<uint8_t*>(std::calloc(size, 1));
    if (!FData) throw std::bad_alloc();
  }
  FSize = size;
}

void TZeroedBytes::clear() {
  // FMapped and FSize must still describe the block here: munmap needs the length, and neither
  // kind of memory can be released by the other's function.
  if (FMapped)
    munmap(FData, FSize);
  else
    std::free(FData);
  FData = nullptr;
  FSize = 0;
  FMapped = false;
}

HDC* CreateCompatibleDC() { return Create<HDC>(); }

// Makes the zero-filled pixel block and, given a DC, selects it there. bits points into the
// bitmap's own storage, so it dies with the bitmap.
HBITMAP* CreateDIBSection(HDC* dc, const TBmpInfoHeader& info, uint8_t*& bits) {
  const int64_t width = info.Width, height = std::abs(int64_t(info.Height));
  if (width * height > kMaxPngPixels) throw EPNGSizeExceeds(SPngTooManyPixels);
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, rounded up to 128, so 16 bytes.
  const int64_t stride = ((int64_t(info.BitCount) * width + 31) / 32) * 4;
  // Adopt frees the bitmap if sizing its storage throws; Detach passes the reference on to the
  // caller.
  Ref<HBITMAP> bitmap = Ref<HBITMAP>::Adopt(Create<HBITMAP>());
  bitmap->Info = info;
  bitmap->Bits.assign(size_t(stride * height));
  bits = bitmap->Bits.data();
  if (dc) SelectObject(dc, bitmap.Get());
  return bitmap.Detach();
}

// Returns the object selected before, or null for the first one and for other kinds. The DC only
// notes the pointer; the object still has to be deleted separately.
TRefObject* SelectObject(HDC* dc, TRefObject* object) {
  if (!dc || !object) return nullptr;
  if (object->Is<HBITMAP>()) return std::exchange(dc->Bitmap, static_cast<HBITMAP*>(object));
  if (object->Is<HPALETTE>()) return std::exchange(dc->Palette, static_cast<HPALETTE*>(object));
  return nullptr;
}

void DeleteObject(TRefObject* object) { TRefObject::Free(object); }

void DeleteDC(HDC* dc) {
  if (!dc) return;
  // Selected objects are not the DC's to free, so its pointers are cleared first.
  dc->Bitmap = nullptr;
  dc->Palette = nullptr;
  dc->Free();
}

HPALETTE* CreatePalette(uint16_t version, const std::vector<TPaletteEntry>& entries) {
  HPALETTE* palette = Create<HPALETTE>();
  palette->Version = version;
  palette->Count = uint16_t(std::min<size_t>(entries.size(), 65535));
  palette->Entries.assign(entries.begin(), entries.begin() + palette->Count);
  return palette;
}

// Red is the low byte of color. Compares squared distances over the three channels, and the strict
// test keeps the lower index on a tie. For 0x0000FF, (250, 0, 0) at distance 25 beats (255, 10, 0)
// at 100.
int32_t GetNearestPaletteIndex(HPALETTE* palette, uint32_t color) {
  if (!palette || palette->Count == 0) return -1;
  const int32_t r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
  int32_t best = -1;
  int64_t bestDistance = 0;
  for (int32_t i = 0; i < palette->Count; ++i) {
    const TPaletteEntry& e = palette->Entries[size_t(i)];
    const int64_t d = int64_t(e.Red - r) * (e.Red - r) + int64_t(e.Green - g) * (e.Green - g) +
                      int64_t(e.Blue - b) * (e.Blue - b);
    if (best < 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

// ---- Lists

void* TPNGPointerList::Remove(void* item) {
  // Searches from the end, so the last of several equal entries goes. Memory keeps its length;
  // from here on Count says where the list ends.
  for (int32_t i = Count - 1; i >= 0; --i)
    if (Memory[size_t(i)] == item) {
      std::move(Memory.begin() + i + 1, Memory.begin() + Count, Memory.begin() + i);
      --Count;
      return item;
    }
  return nullptr;
}

void TPNGPointerList::Add(void* item) {
  SetSize(Count + 1);
  Memory[size_t(Count - 1)] = item;
}

void* TPNGPointerList::GetItem(int32_t index) const {
  return index >= 0 && index < Count ? Memory[size_t(index)] : nullptr;
}

void TPNGPointerList::SetItem(int32_t index, void* item) {
  if (index >= 0 && index < Count) Memory[size_t(index)] = item;
}

// New places hold null. Shrinking forgets pointers without deleting the chunks behind them.
void TPNGPointerList::SetSize(int32_t size) {
  size = std::max(size, 0);
  Memory.resize(size_t(size), nullptr);
  Count = size;
}

TChunk* TPNGList::ChunkOfClass(const TClassInfo* cls) const {
  for (int32_t i = 0; i < Count; ++i) {
    TChunk* chunk = Item(i);
    if (chunk && chunk->InheritsFrom(cls)) return chunk;
  }
  return nullptr;
}

// ---- Chunk base

TChunk::TChunk(TPNGObject* owner) : Payload(1, 0), Owner(owner) {}

// Cuts off the six letters of "TChunk": TChunkIHDR gives "IHDR", and TChunk itself gives an empty
// name.
std::string TChunk::GetName() const {
  const std::string name = ClassName();
  return name.size() > 6 ? name.substr(6) : std::string();
}

void TChunk::ResizePayload(int32_t size) {
  size = std::max(size, 0);
  // One zero byte more than PayloadSize, so data() stays usable for an empty payload.
  Payload.assign(size_t(size) + 1, 0);
  PayloadSize = size;
}

void TChunk::Assign(TChunk* source) {
  // The classes must be the same, since the overrides cast source to their own type after this
  // call.
  if (!source || source->ClassInfo() != ClassInfo()) throw EPngError(SPngIncompatibleChunks);
  std::memcpy(ChunkType, source->ChunkType, 4);
  Payload = source->Payload;
  PayloadSize = source->PayloadSize;
}

bool TChunk::LoadFromStream(TStream* stream, const char type[4], int32_t size) {
  std::memcpy(ChunkType, type, 4);
  // In pieces: the payload grows only as far as the stream really holds bytes.
  ResizePayload(0);
  Payload.clear();
  int32_t have = 0;
  while (have < size) {
    const int32_t piece = std::min(size - have, kPayloadPiece);
    Payload.resize(size_t(have) + size_t(piece));
    const int32_t got = stream->ReadBuf(Payload.data() + have, piece);
    have += std::max(got, 0);
    if (got < piece) break;
  }
  Payload.resize(size_t(size) + 1, 0);
  PayloadSize = size;
  stream->ReadUInt32BE();  // the CRC, not checked
  return true;
}

bool TChunk::SaveToStream(TStream* stream) {
  uint8_t head[8];
  PutBE32(head, uint32_t(PayloadSize));
  std::memcpy(head + 4, ChunkType, 4);
  // The CRC covers the type and the payload but not the length. It starts from all ones and is
  // inverted at the end.
  uint32_t crc = ContinueCrc(0xFFFFFFFF, head + 4, 4);
  crc = ContinueCrc(crc, Payload.data(), size_t(PayloadSize)) ^ 0xFFFFFFFF;
  uint8_t tail[4];
  PutBE32(tail, crc);
  return stream->WriteBuf(head, 8) == 8 && stream->WriteBuf(Payload.data(), PayloadSize) == PayloadSize &&
         stream->WriteBuf(tail, 4) == 4;
}

// ---- Header

TChunkIHDR::~TChunkIHDR() { FreeImageData(); }

// The DC goes first because it still points at PixelBuffer. Pointers are nulled after release, so
// a repeated call does nothing.
void TChunkIHDR::FreeImageData() {
  if (PixelDC) {
    DeleteDC(PixelDC);
    PixelDC = nullptr;
  }
  if (PixelBuffer) {
    DeleteObject(PixelBuffer);
    PixelBuffer = nullptr;
  }
  Pixels = nullptr;
  AlphaPlane.clear();
}

void TChunkIHDR::Assign(TChunk* source) {
  TChunk::Assign(source);
  auto* other = static_cast<TChunkIHDR*>(source);
  HeaderFields = other->HeaderFields;
  PrepareImageData();
  // PrepareImageData has just reset BufferInfo, so the colour table can only be copied now.
  BufferInfo = other->BufferInfo;
  if (PixelBuffer && other->PixelBuffer && PixelBuffer->Bits.size() == other->PixelBuffer->Bits.size())
    PixelBuffer->Bits = other->PixelBuffer->Bits;
  AlphaPlane = other->AlphaPlane;
}

bool TChunkIHDR::LoadFromStream(TStream* stream, const char type[4], int32_t size) {
  TChunk::LoadFromStream(stream, type, size);
  // The fields take up 13 bytes; a longer payload is accepted and its further bytes are ignored.
  if (PayloadSize < 13) throw EPngInvalidIHDR(SPngInvalidIHDR);
  const uint8_t* p = Payload.data();
  HeaderFields.Width = BE32(p);
  HeaderFields.Height = BE32(p + 4);
  HeaderFields.BitDepth = p[8];
  HeaderFields.ColorType = p[9];
  HeaderFields.CompressionMethod = p[10];
  HeaderFields.FilterMethod = p[11];
  HeaderFields.InterlaceMethod = p[12];
  // With both sides at most 65535, the later casts to int32_t keep their values. A zero side
  // passes here and gives a picture without rows to decode.
  if (HeaderFields.Width > 65535 || HeaderFields.Height > 65535) throw EPNGSizeExceeds(SPngSizeExceeds);
  if (HeaderFields.CompressionMethod != 0) throw EPNGUnknownCompression(SPngUnknownCompression);
  if (HeaderFields.InterlaceMethod > 1) throw EPNGUnknownInterlace(SPngUnknownInterlace);
  // Pairs the standard forbids have no storage and no row copier.
  if (!LegalColorDepth(HeaderFields.ColorType, HeaderFields.BitDepth)) throw EPngInvalidIHDR(SPngInvalidIHDR);
  Owner->Interlace = HeaderFields.InterlaceMethod;
  PrepareImageData();
  return true;
}

// Sizes the storage from HeaderFields. Grey, palette and grey-alpha pictures become indexed
// bitmaps, with 16-bit samples cut to 8; colour pictures become 24-bit, and alpha goes to a plane
// of its own. Former pixels and the owner's palette are discarded.
void TChunkIHDR::PrepareImageData() {
  BufferInfo = TPngBufferInfo{};
  FreeImageData();
  const uint8_t type = HeaderFields.ColorType, depth = HeaderFields.BitDepth;
  int32_t bpp = 0;
  Indexed = false;
  if (type == 0 || type == 3 || type == 4) {
    if (depth == 1 || depth == 2 || depth == 4 || depth == 8) {
      bpp = depth;
      Indexed = true;
    } else if (depth == 16) {
      bpp = 8;
      Indexed = true;
    }
  } else if (type == 2 || type == 6) {
    bpp = 24;
  }
  TBmpInfoHeader& h = BufferInfo.Header;
  h.HeaderSize = 40;
  h.Width = int32_t(HeaderFields.Width);
  h.Height = int32_t(HeaderFields.Height);
  h.Planes = 1;
  h.BitCount = uint16_t(bpp);
  h.Compression = 0;
  // The side limits alone do not bound the memory: 65535 by 65535 is about 4.3 billion pixels.
  // Tested before the alpha plane is allocated.
  const int64_t pixels = int64_t(HeaderFields.Width) * HeaderFields.Height;
  if (pixels > kMaxPngPixels) throw EPNGSizeExceeds(SPngTooManyPixels);
  // Must agree with the stride in CreateDIBSection, since RowAddress steps through that block with
  // it: 10 pixels of 24 bits give 240 bits, rounded up to 256, so 32 bytes.
  Stride = int32_t(((int64_t(bpp) * HeaderFields.Width + 31) & ~int64_t(31)) / 8);
  if (type == 4 || type == 6) AlphaPlane.assign(size_t(pixels));
  PixelDC = CreateCompatibleDC();
  PixelBuffer = CreateDIBSection(PixelDC, h, Pixels);  // zero-filled
  if (Owner && Owner->PixelPalette) {
    DeleteObject(Owner->PixelPalette);
    Owner->PixelPalette = nullptr;
  }
}

// ---- Ancillary chunks

TChunkgAMA::TChunkgAMA(TPNGObject* owner) : TChunk(owner) { StoreGamma(1); }

uint32_t TChunkgAMA::ReadGamma() {
  if (PayloadSize != 4) {
    ResizePayload(4);
    StoreGamma(1);
  }
  return BE32(Payload.data());
}

void TChunkgAMA::StoreGamma(uint32_t value) {
  if (PayloadSize != 4) ResizePayload(4);
  PutBE32(Payload.data(), value);
}

bool TChunkgAMA::LoadFromStream(TStream* stream, const char type[4], int32_t size) {
  TChunk::LoadFromStream(stream, type, size);
  const uint32_t v = ReadGamma();
  // A zero would end in a division by zero, so it leaves the tables as they were.
  if (v != 0) {
    // A stored 100000 gives the exponent 1 / 2.2 = 0.4545, and sample 128 becomes 186. PLTE and
    // IDAT use the table while they load, so a gAMA chunk after them changes nothing already
    // stored.
    const double exponent = 1.0 / (double(v) / 100000.0 * 2.2);
    for (int32_t i = 0; i < 256; ++i) {
      const double x = i / 255.0;
      const double power = x == 0 ? (exponent == 0 ? 1.0 : 0.0) : std::exp(exponent * std::log(x));
      const int32_t c = std::clamp(int32_t(std::nearbyint(255.0 * power)), 0, 255);
      Owner->GammaLookup[i] = uint8_t(c);
      // Where several inputs share an output, the largest input stays. Outputs that are not
      // reached keep their former value.
      Owner->GammaUndo[c] = uint8_t(i);
    }
  }
  return true;
}

void TChunkPLTE::Assign(TChunk* source) {
  TChunk::Assign(source);
  EntryCount = static_cast<TChunkPLTE*>(source)->EntryCount;
}

bool TChunkPLTE::LoadFromStream(TStream* stream, const char type[4], int32_t size) {
  TChunk::LoadFromStream(stream, type, size);
  // Three bytes an entry, so 768 bytes are 256 entries, as many as an 8-bit index can address.
  if (PayloadSize % 3 != 0 || PayloadSize > 768) throw EPNGInvalidPalette(SPngInvalidPalette);
  EntryCount = PayloadSize / 3;
  TChunkIHDR* header = Owner->HeaderChunk();
  const uint8_t* gamma = Owner->GammaLookup;
  for (int32_t i = 0; i < EntryCount; ++i) {
    const uint8_t* p = Payload.data() + i * 3;
    // The file has red first, the table blue. The gamma-corrected colours live in the header's
    // BufferInfo, which is where Entry reads them back.
    header->BufferInfo.Colors[i] = TRGBQuad{gamma[p[2]], gamma[p[1]], gamma[p[0]], 0};
  }
  return true;
}

TRGBQuad TChunkPLTE::Entry(uint8_t index) {
  if (index >= EntryCount) throw EPngError(SPngNoSuchPaletteEntry);
  return Owner->HeaderChunk()->BufferInfo.Colors[index];
}

void TChunktRNS::Assign(TChunk* source) {
  TChunk::Assign(source);
  auto* other = static_cast<TChunktRNS*>(source);
  SingleTransparent = other->SingleTransparent;
  std::memcpy(AlphaValues, other->AlphaValues, 256);
}

bool TChunktRNS::LoadFromStream(TStream* stream, const char type[4], int32_t size) {
  TChunk::LoadFromStream(stream, type, size);
  if (PayloadSize > 256) throw EPNGInvalidPalette(SPngInvalidPalette);
  // Entries beyond the payload count as opaque: 3 bytes for a 16-colour palette leave entries 3 to
  // 15 at 255.
  std::memset(AlphaValues, 255, 256);
  std::memcpy(AlphaValues, Payload.data(), size_t(PayloadSize));
  const uint8_t colorType = Owner->HeaderChunk()->HeaderFields.ColorType;
  if (colorType == 0 || colorType == 2) {
    SingleTransparent = true;
  } else if (colorType == 3) {
    int32_t below = 0;
    // Exactly one value below 255 sets the flag: 255, 0, 255 does, while 0, 128 does not.
    for (int32_t i = 0; i < PayloadSize; ++i) below += Payload[size_t(i)] != 255;
    SingleTransparent = below == 1;
  }
  return true;
}

void TChunktIME::Assign(TChunk* source) {
  TChunk::Assign(source);
  auto* o = static_cast<TChunktIME*>(source);
  Year = o->Year;
  Month = o->Month;
  Day = o->Day;
  Hour = o->Hour;
  Minute = o->Minute;
  Second = o->Second;
}

bool TChunktIME::LoadFromStream(TStream* stream, const char type[4], int32_t size) {
  TChunk::LoadFromStream(stream, type, size);
  // Other lengths leave the fields as they were, and the chunk still counts as loaded. The year is
  // big-endian: 07 D0 gives 2000.
  if (PayloadSize == 7) {
    const uint8_t* p = Payload.data();
    Year = uint16_t(p[0] << 8 | p[1]);
    Month = p[2];
    Day = p[3];
    Hour = p[4];
    Minute = p[5];
    Second = p[6];
  }
  return true;
}

void TChunktEXt::Assign(TChunk* source) {
  TChunk::Assign(source);
  auto* o = static_cast<TChunktEXt*>(source);
  Keyword = o->Keyword;
  Text = o->Text;
}

bool TChunktEXt::LoadFromStream(TStream* stream, const char type[4], int32_t size) {
  TChunk::LoadFromStream(stream, type, size);
  Keyword.clear();
  Text.clear();
  if (PayloadSize > 2) {
    const char* p = reinterpret_cast<const char*>(Payload.data());
    // The search is bounded because the zero byte may be missing; then the whole payload is the
    // keyword and Text stays empty. "Title", a zero and "Sky" give 5 and 3 bytes.
    const size_t keyLength = strnlen(p, size_t(PayloadSize));
    Keyword.assign(p, keyLength);
    if (keyLength < size_t(PayloadSize)) Text.assign(p + keyLength + 1, size_t(PayloadSize) - keyLength - 1);
  }
  return true;
}

bool TChunkzTXt::LoadFromStream(TStream* stream, const char type[4], int32_t size) {
  TChunktEXt::LoadFromStream(stream, type, size);
  if (PayloadSize > 3) {
    // The base class split the payload at the first zero, so Text now holds the method byte and
    // packed data, not text. For the keyword "Title" the method byte is at 6 and the data starts
    // at 7.
    Text.clear();
    const size_t methodAt = Keyword.size() + 1;
    if (methodAt < size_t(PayloadSize) && Payload[methodAt] == 0) {
      // If inflating fails, Text stays empty and the picture still loads.
      std::vector<uint8_t> text;
      std::string error;
      // Bounded: a few bytes of a deflate stream can stand for gigabytes.
      if (InflateBuffer(Payload.data() + methodAt + 1, size_t(PayloadSize) - methodAt - 1, text, error,
                        kMaxPngTextBytes))
        Text.assign(text.begin(), text.end());
    }
  }
  return true;
}

// ---- Image data

namespace {

// Inflates the image data straight into row buffers, reading the stream in pieces and
// moving on to the next IDAT chunk when one ends.
class TIdatReader {
 public:
  // chunkEnd is the stream position just after the current IDAT data, where its CRC begins.
  TIdatReader(TStream* stream, int64_t chunkEnd) : FStream(stream), FChunkEnd(chunkEnd), FInput(65535) {
    std::memset(&FZ, 0, sizeof(FZ));
  }
  ~TIdatReader() {
    if (FStarted) inflateEnd(&FZ);
  }
  int64_t ChunkEnd() const { return FChunkEnd; }

  // Up to count bytes; fewer when the data ends.
  int32_t Read(uint8_t* buffer, int32_t count) {
    FZ.next_out = buffer;
    FZ.avail_out = uInt(count);
    // The inflater state and unread input carry over between calls, so a row may begin in one
    // chunk and end in another. The result falls short when the deflate data or the stream runs
    // out, which the callers test for.
    while (FZ.avail_out > 0 && !FFinished) {
      if (FZ.avail_in == 0) {
        const int64_t position = FStream->GetPosition();
        // One deflate stream runs across the IDAT chunks. If it has not ended at the end of a
        // chunk, the next chunk has to be IDAT too.
        if (position == FChunkEnd) {
          FStream->ReadUInt32BE();  // CRC of the chunk just read
          const uint32_t length = FStream->ReadUInt32BE();
          char type[4];
          if (FStream->ReadBuf(type, 4) != 4) throw EPngUnexpectedEnd(SPngUnexpectedEnd);
          if (!SameType(type, "IDAT")) throw EPNGMissingMultipleIDAT(SPngMissingMultipleIDAT);
          CheckChunkFits(FStream, length);
          FChunkEnd = FStream->GetPosition() + length;
          continue;  // an empty chunk goes straight on to the next
        }
        // Reading stops at the chunk's end at the latest, so the position test above can meet it
        // exactly.
        const int32_t want = int32_t(std::min<int64_t>(FChunkEnd - position, int64_t(FInput.size())));
        const int32_t got = want > 0 ? FStream->ReadBuf(FInput.data(), want) : 0;
        if (got <= 0) break;
        FZ.next_in = FInput.data();
        FZ.avail_in = uInt(got);
      }
      if (!FStarted) {
        if (inflateInit(&FZ) != Z_OK) throw EPNGZLIBError(std::string(SPngZLIBError) + zError(Z_MEM_ERROR));
        FStarted = true;
      }
      const int r = inflate(&FZ, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        // The data ended: further reads give nothing, and a row they miss fails the picture.
        FFinished = true;
      } else if (r == Z_NEED_DICT) {
        throw EPNGZLIBError(std::string(SPngZLIBError) + "need dictionary");
      } else if (r < 0) {
        throw EPNGZLIBError(std::string(SPngZLIBError) + zError(r));
      }
    }
    return count - int32_t(FZ.avail_out);
  }

 private:
  TStream* FStream;
  int64_t FChunkEnd;
  std::vector<uint8_t> FInput;
  z_stream FZ;
  bool FStarted = false;
  bool FFinished = false;
};

// Picks the neighbour nearest to a + b - c, preferring a, then b, then c on a tie. For a = 10, b =
// 20, c = 15 the distances are 5, 5 and 0, which gives 15.
inline uint8_t Paeth(int32_t a, int32_t b, int32_t c) {
  const int32_t pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  return uint8_t(pb <= pc ? b : c);
}

// Undoes a row's filter in place. prev is the row above, already unfiltered, or zeros for the
// first row; distance is the byte gap to the same sample one pixel to the left. Sums wrap at 256:
// 200 + 100 gives 44.
void Unfilter(uint8_t filter, uint8_t* row, const uint8_t* prev, int32_t length, int32_t distance) {
  const int32_t d = std::min(distance, length);
  switch (filter) {
    case 1:
      for (int32_t i = d; i < length; ++i) row[i] = uint8_t(row[i] + row[i - d]);
      break;
    case 2:
      for (int32_t i = 0; i < length; ++i) row[i] = uint8_t(row[i] + prev[i]);
      break;
    case 3:
      for (int32_t i = 0; i < d; ++i) row[i] = uint8_t(row[i] + (prev[i] >> 1));
      // Added as int, so the carry survives the halving: (200 + 100) >> 1 is 150.
      for (int32_t i = d; i < length; ++i) row[i] = uint8_t(row[i] + ((row[i - d] + prev[i]) >> 1));
      break;
    case 4:
      // The first pixel has no left neighbour, and Paeth(0, b, 0) is b, so the byte above is the
      // whole prediction.
      for (int32_t i = 0; i < d; ++i) row[i] = uint8_t(row[i] + prev[i]);
      for (int32_t i = d; i < length; ++i) row[i] = uint8_t(row[i] + Paeth(row[i - d], prev[i], prev[i - d]));
      break;
    default:
      break;  // None, and unknown filters leave the row as it is
  }
}

// Stores count pixels of a file row at columns start, start + step, ...
void CopyPixels(const TPngHeaderFields& h, const uint8_t* gamma, const uint8_t* src, int32_t count, uint8_t* dst,
                uint8_t* alpha, int32_t start, int32_t step) {
  const int32_t depth = h.BitDepth;
  switch (h.ColorType) {
    case 0:
    case 3:
      // Source and target are packed alike here, so whole bytes can be copied, the last one with
      // its padding bits.
      if (depth < 8 && step == 1 && start == 0) {
        std::memcpy(dst, src, size_t((int64_t(count) * depth + 7) / 8));
      } else if (depth < 8) {
        // Moves one sample at a time. With depth 2, start 4, step 8 and k = 1, the second bit pair
        // of src[0] goes to column 12, the top pair of dst[3]. Samples are ORed in, so the target
        // bits must be zero, as they are in a fresh pixel buffer.
        const int32_t mask = (1 << depth) - 1;
        for (int32_t k = 0; k < count; ++k) {
          const int32_t bit = k * depth, col = (start + k * step) * depth;
          const int32_t s = (src[bit >> 3] >> (8 - depth - (bit & 7))) & mask;
          dst[col >> 3] = uint8_t(dst[col >> 3] | (s << (8 - depth - (col & 7))));
        }
      } else if (depth == 8) {
        if (step == 1)
          std::memcpy(dst + start, src, size_t(count));
        else
          for (int32_t k = 0; k < count; ++k) dst[start + k * step] = src[k];
      } else {
        for (int32_t k = 0; k < count; ++k) dst[start + k * step] = src[2 * k];
      }
      break;
    case 2: {
      // Samples come as red, green, blue and are stored blue first. In 16-bit files the first byte
      // of each sample is the high one, so s[4], s[2] and s[0] are kept and the low bytes dropped.
      const int32_t bytes = depth == 16 ? 2 : 1, px = 3 * bytes;
      for (int32_t k = 0; k < count; ++k) {
        const uint8_t* s = src + k * px;
        uint8_t* d = dst + (start + k * step) * 3;
        d[0] = gamma[s[2 * bytes]];
        d[1] = gamma[s[bytes]];
        d[2] = gamma[s[0]];
      }
      break;
    }
    case 4: {
      const int32_t bytes = depth == 16 ? 2 : 1;
      for (int32_t k = 0; k < count; ++k) {
        const int32_t col = start + k * step;
        // Grey goes in without gamma, because TChunkIDAT has put the correction into the colour
        // table.
        dst[col] = src[2 * bytes * k];
        alpha[col] = src[2 * bytes * k + bytes];
      }
      break;
    }
    case 6: {
      if (depth == 8) {
        for (int32_t k = 0; k < count; ++k) {
          const uint8_t* s = src + 4 * k;
          const int32_t col = start + k * step;
          uint8_t* d = dst + col * 3;
          d[0] = gamma[s[2]];
          d[1] = gamma[s[1]];
          d[2] = gamma[s[0]];
          // Alpha bypasses the gamma table and goes to its own plane at the same column.
          alpha[col] = s[3];
        }
      } else {
        for (int32_t k = 0; k < count; ++k) {
          const uint8_t* s = src + 8 * k;
          const int32_t col = start + k * step;
          uint8_t* d = dst + col * 3;
          d[0] = gamma[s[4]];
          d[1] = gamma[s[2]];
          d[2] = gamma[s[0]];
          alpha[col] = s[6];
        }
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

// Decodes the whole picture, starting with the stream at the chunk's data. Pixels go to the
// header's storage, and the packed bytes are not kept in Payload. Gamma is applied on the way, so
// GammaLookup must be final by now.
bool TChunkIDAT::LoadFromStream(TStream* stream, const char type[4], int32_t size) {
  std::memcpy(ChunkType, type, 4);
  TChunkIHDR* header = Owner->HeaderChunk();
  const TPngHeaderFields& h = header->HeaderFields;
  if (header->Indexed && (h.ColorType == 0 || h.ColorType == 4)) {
    // Grey samples serve as palette indexes, so the table must hold the greys: a 2-bit picture
    // gets 0, 85, 170 and 255 before gamma.
    const int32_t levels = 1 << header->BufferInfo.Header.BitCount;
    for (int32_t i = 0; i < levels; ++i) {
      const uint8_t g = Owner->GammaLookup[i * 255 / (levels - 1)];
      header->BufferInfo.Colors[i] = TRGBQuad{g, g, g, 0};
    }
  }
  const int32_t width = int32_t(h.Width), height = int32_t(h.Height);
  int32_t rowLength = 0, distance = 0;
  Owner->RowGeometry(rowLength, distance);
  TIdatReader reader(stream, stream->GetPosition() + size);
  // The extra byte holds the filter type in front of each row. Two buffers are enough, since
  // filters look back one row only.
  std::vector<uint8_t> bufferA(size_t(rowLength) + 1, 0), bufferB(size_t(rowLength) + 1, 0);
  uint8_t* alphaBase = header->AlphaPlane.empty() ? nullptr : header->AlphaPlane.data();
  if (width == 0 || height == 0) {
    // Nothing to store: an empty picture, which the loader refuses.
  } else if (Owner->Interlace == 0) {
    uint8_t *current = bufferA.data(), *previous = bufferB.data();
    for (int32_t r = 0; r < height; ++r) {
      // Rows the data does not hold are not made up: the picture fails at once.
      if (reader.Read(current, rowLength + 1) < rowLength + 1) throw EPngUnexpectedEnd(SPngUnexpectedEnd);
      Unfilter(current[0], current + 1, previous + 1, rowLength, distance);
      CopyPixels(h, Owner->GammaLookup, current + 1, width, Owner->RowAddress(r),
                 alphaBase ? alphaBase + size_t(r) * width : nullptr, 0, 1);
      std::swap(current, previous);
    }
  } else {
    // The seven Adam7 passes: first row and column, then the steps between them. In an 8 by 8
    // tile, pass 1 holds just the pixel at row 0, column 4.
    static const int32_t startRow[7] = {0, 0, 4, 0, 2, 0, 1}, startCol[7] = {0, 4, 0, 2, 0, 1, 0},
                         rowStep[7] = {8, 8, 8, 4, 4, 2, 2}, colStep[7] = {8, 8, 4, 4, 2, 2, 1};
    for (int32_t pass = 0; pass < 7; ++pass) {
      // Rounds the number of columns up: width 5 gives 1 in pass 0 (12 / 8), while width 3 gives 0
      // in pass 1 (6 / 8).
      const int32_t passWidth = (width + colStep[pass] - startCol[pass] - 1) / colStep[pass];
      int32_t passLength = 0, passDistance = 0;
      Owner->RowGeometryFor(uint32_t(std::max(passWidth, 0)), passLength, passDistance);
      // A pass without columns has no rows in the file, not even filter bytes, so nothing may be
      // read for it.
      if (passLength <= 0) continue;
      // Each pass is filtered as a picture of its own, so its first row must see zeros above it.
      std::fill(bufferA.begin(), bufferA.end(), 0);
      std::fill(bufferB.begin(), bufferB.end(), 0);
      uint8_t *current = bufferA.data(), *previous = bufferB.data();
      for (int32_t r = startRow[pass]; r < height; r += rowStep[pass]) {
        if (reader.Read(current, passLength + 1) < passLength + 1) throw EPngUnexpectedEnd(SPngUnexpectedEnd);
        Unfilter(current[0], current + 1, previous + 1, passLength, passDistance);
        CopyPixels(h, Owner->GammaLookup, current + 1, passWidth, Owner->RowAddress(r),
                   alphaBase ? alphaBase + size_t(r) * width : nullptr, startCol[pass], colStep[pass]);
        std::swap(current, previous);
      }
    }
  }
  // The data may end before the chunk does (trailing bytes, or the checksum still
  // unread): the CRC stands at the chunk's end.
  stream->SetPosition(reader.ChunkEnd());
  stream->ReadUInt32BE();
  return true;
}

// ---- The image

TPNGObject::TPNGObject() : ChunkList(this) {
  for (int32_t i = 0; i < 256; ++i) GammaLookup[i] = GammaUndo[i] = uint8_t(i);
}

TPNGObject::~TPNGObject() {
  ClearChunks();
  if (PixelPalette) DeleteObject(PixelPalette);
}

void TPNGObject::ClearChunks() {
  for (int32_t i = 0; i < ChunkList.Count; ++i) delete ChunkList.Item(i);
  ChunkList.SetSize(0);
}

// Drops the former chunks and resets the gamma tables first. After an exception the chunks made so
// far stay in the list, and the next load or the destructor deletes them.
void TPNGObject::LoadFromStream(TStream* stream) {
  ClearChunks();
  for (int32_t i = 0; i < 256; ++i) GammaLookup[i] = GammaUndo[i] = uint8_t(i);
  uint8_t signature[8];
  if (stream->ReadBuf(signature, 8) != 8 || std::memcmp(signature, kSignature, 8) != 0)
    throw EPNGInvalidFileHeader(SPngInvalidFileHeader);
  ChunkList.SetSize(10);
  // n counts the kept chunks, including the one in hand. The list grows ten places at a time, so
  // each exit cuts it back to n, or to n - 1 when no object was made for the current chunk.
  int32_t n = 0;
  bool hasImageData = false;
  for (;;) {
    ++n;
    if (ChunkList.Count < n) ChunkList.SetSize(ChunkList.Count + 10);
    uint8_t head[8];
    if (stream->ReadBuf(head, 8) != 8) {
      ChunkList.SetSize(n - 1);
      throw EPngUnexpectedEnd(SPngUnexpectedEnd);
    }
    const uint32_t length = BE32(head);
    const char* type = reinterpret_cast<const char*>(head + 4);
    // Later chunks read the header's fields and write into its storage, so nothing may come before
    // it.
    if (n == 1 && !SameType(type, "IHDR")) {
      ChunkList.SetSize(n - 1);
      throw EPNGIHDRNotFirst(SPngIHDRNotFirst);
    }
    try {
      CheckChunkFits(stream, length);
    } catch (...) {
      ChunkList.SetSize(n - 1);
      throw;
    }
    // IDAT chunks met after the first lie beyond the end of its deflate data. They and cHRM give
    // their number back and are skipped together with the 4-byte CRC.
    if ((hasImageData && SameType(type, "IDAT")) || SameType(type, "cHRM")) {
      --n;
      stream->SetPosition(stream->GetPosition() + int64_t(length) + 4);
      continue;
    }
    if (SameType(type, "IDAT")) hasImageData = true;
    TChunk* chunk = MakeChunkForType(this, type);
    // Listed before it loads, so that a chunk whose loading throws is still deleted with the
    // others.
    ChunkList.SetItem(n - 1, chunk);
    // Bit 0x20 means a lower-case first letter, the mark of an optional chunk: "tEXt" has it,
    // "IDAT" does not. A plain TChunk means that no registered class knew the type.
    if (chunk->ClassInfo() == TChunk::StaticClassInfo() && !(type[0] & 0x20)) {
      ChunkList.SetSize(n);
      throw EPNGUnknownCriticalChunk(SPngUnknownCriticalChunk);
    }
    bool ok;
    try {
      ok = chunk->LoadFromStream(stream, type, int32_t(length));
    } catch (...) {
      ChunkList.SetSize(n);
      throw;
    }
    if (!ok || SameType(type, "IEND")) break;
  }
  ChunkList.SetSize(n);
  if (!hasImageData) throw EPNGNoImageData(SPngNoImageData);
}

bool TPNGObject::HasHeader() const { return ChunkList.Count > 0 && ChunkList.Item(0) && ChunkList.Item(0)->Is<TChunkIHDR>(); }

TChunkIHDR* TPNGObject::HeaderChunk() const {
  if (!HasHeader()) throw EPNGHeaderNotPresent(SPngHeaderNotPresent);
  return static_cast<TChunkIHDR*>(ChunkList.Item(0));
}

uint32_t TPNGObject::Width() const { return HasHeader() ? HeaderChunk()->HeaderFields.Width : 0; }
uint32_t TPNGObject::Height() const { return HasHeader() ? HeaderChunk()->HeaderFields.Height : 0; }

uint8_t* TPNGObject::RowAddress(int32_t row) const {
  TChunkIHDR* h = HeaderChunk();
  // Rows are stored bottom-up: row 0 of 100 starts 99 strides into the block. row must lie between
  // 0 and Height - 1.
  return h->Pixels + (int64_t(h->HeaderFields.Height) - row - 1) * h->Stride;
}

uint8_t* TPNGObject::AlphaRowAddress(int32_t row) const {
  TChunkIHDR* h = HeaderChunk();
  if (h->AlphaPlane.empty()) return nullptr;
  // The alpha plane, unlike the pixels, runs from the top down and has no padding.
  return h->AlphaPlane.data() + int64_t(row) * h->HeaderFields.Width;
}

// 0 means no transparency, 1 a single transparent colour or palette entry, and 2 graded alpha from
// the alpha plane or the palette's tRNS values.
int32_t TPNGObject::TransparencyKind() const {
  if (!HasHeader()) return 0;
  auto* trns = static_cast<TChunktRNS*>(ChunkList.ChunkOfClass(TChunktRNS::StaticClassInfo()));
  switch (HeaderChunk()->HeaderFields.ColorType) {
    case 0:
    case 2:
      return trns ? 1 : 0;
    case 3:
      return !trns ? 0 : trns->SingleTransparent ? 1 : 2;
    case 4:
    case 6:
      return 2;
    default:
      return 0;
  }
}

bool TPNGObject::RowGeometry(int32_t& rowLength, int32_t& filterDistance) const {
  if (!HasHeader()) {
    rowLength = filterDistance = 0;
    return false;
  }
  return RowGeometryFor(HeaderChunk()->HeaderFields.Width, rowLength, filterDistance);
}

// Gives the bytes of a file row without its filter byte, and how far back Unfilter looks. Ten
// 16-bit RGB pixels give 60 and 6; ten 1-bit grey ones give 2 and 1, as pixels below a byte count
// as one byte. Interlace passes call it with their own widths.
bool TPNGObject::RowGeometryFor(uint32_t width, int32_t& rowLength, int32_t& filterDistance) const {
  rowLength = filterDistance = 0;
  if (!HasHeader()) return false;
  const TPngHeaderFields& h = HeaderChunk()->HeaderFields;
  const int64_t w = width, d = h.BitDepth;
  switch (h.ColorType) {
    case 0:
      rowLength = int32_t((w * d + 7) / 8);
      filterDistance = d == 16 ? 2 : 1;
      break;
    case 2:
      rowLength = int32_t(w * d * 3 / 8);
      filterDistance = int32_t(d * 3 / 8);
      break;
    case 3:
      rowLength = int32_t((w * d + 7) / 8);
      filterDistance = 1;
      break;
    case 4:
      rowLength = int32_t(w * d * 2 / 8);
      filterDistance = int32_t(d * 2 / 8);
      break;
    case 6:
      rowLength = int32_t(w * d * 4 / 8);
      filterDistance = int32_t(d * 4 / 8);
      break;
    default:
      break;
  }
  return true;
}

// ---- Registry

void RegisterChunkClass(const TChunkClass& cls) {
  if (!ChunkClasses) ChunkClasses = new std::vector<TChunkClass>();
  ChunkClasses->push_back(cls);
}

TChunk* MakeChunkForType(TPNGObject* owner, const char type[4]) {
  TChunk* chunk = nullptr;
  if (ChunkClasses)
    for (const TChunkClass& cls : *ChunkClasses)
      if (std::strlen(cls.Name) == 4 && SameType(cls.Name, type)) {
        chunk = cls.Make(owner);
        break;
      }
  if (!chunk) chunk = new TChunk(owner);
  // A plain TChunk keeps the type this way too, so an unknown optional chunk can be saved again
  // under its own name.
  std::memcpy(chunk->ChunkType, type, 4);
  return chunk;
}

void InitPngImage() {
  if (ChunkClasses) ChunkClasses->clear();
  RegisterChunkClass({TChunkIEND::StaticClassInfo(), &MakeChunkOf<TChunkIEND>, "IEND"});
  RegisterChunkClass({TChunkIHDR::StaticClassInfo(), &MakeChunkOf<TChunkIHDR>, "IHDR"});
  RegisterChunkClass({TChunkIDAT::StaticClassInfo(), &MakeChunkOf<TChunkIDAT>, "IDAT"});
  RegisterChunkClass({TChunkPLTE::StaticClassInfo(), &MakeChunkOf<TChunkPLTE>, "PLTE"});
  RegisterChunkClass({TChunkgAMA::StaticClassInfo(), &MakeChunkOf<TChunkgAMA>, "gAMA"});
  RegisterChunkClass({TChunktRNS::StaticClassInfo(), &MakeChunkOf<TChunktRNS>, "tRNS"});
  RegisterChunkClass({TChunktIME::StaticClassInfo(), &MakeChunkOf<TChunktIME>, "tIME"});
  RegisterChunkClass({TChunktEXt::StaticClassInfo(), &MakeChunkOf<TChunktEXt>, "tEXt"});
  RegisterChunkClass({TChunkzTXt::StaticClassInfo(), &MakeChunkOf<TChunkzTXt>, "zTXt"});
}

// Loading needs InitPngImage again after this: with no classes registered, IHDR itself counts as
// an unknown critical chunk.
void FinalizePngImage() {
  delete ChunkClasses;
  ChunkClasses = nullptr;
}

// ---- Helpers

void BuildCrcTable() {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // Eight shift-and-xor steps with the reflected CRC-32 polynomial work out the effect of one
    // byte, so ContinueCrc needs a single lookup per byte.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    CrcTable[n] = c;
  }
  CrcTableComputed = true;
}

// Works on the raw register: start with 0xFFFFFFFF, feed the pieces in order and invert the last
// result, as TChunk::SaveToStream does.
uint32_t ContinueCrc(uint32_t crc, const uint8_t* buffer, size_t length) {
  if (!CrcTableComputed) BuildCrcTable();
  for (size_t i = 0; i < length; ++i) crc = CrcTable[(crc ^ buffer[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

// Expects zlib format, header and checksum included. On failure output is empty and error holds
// the reason.
bool InflateBuffer(const uint8_t* input, size_t length, std::vector<uint8_t>& output, std::string& error,
                   int64_t maxOutput) {
  output.clear();
  error.clear();
  z_stream z;
  std::memset(&z, 0, sizeof(z));
  if (inflateInit(&z) != Z_OK) {
    error = zError(Z_MEM_ERROR);
    return false;
  }
  z.next_in = const_cast<Bytef*>(input);
  z.avail_in = uInt(std::min<size_t>(length, 0x7FFFFFFF));
  uint8_t window[16384];
  bool ok = false;
  for (;;) {
    z.next_out = window;
    z.avail_out = sizeof(window);
    const int r = inflate(&z, Z_NO_FLUSH);
    const size_t produced = sizeof(window) - z.avail_out;
    // Tested before the window is added, so output never grows past maxOutput; exactly maxOutput
    // bytes still pass.
    if (int64_t(output.size() + produced) > maxOutput) {
      error = "output too large";
      break;
    }
    output.insert(output.end(), window, window + produced);
    if (r == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (r == Z_NEED_DICT) {
      error = "need dictionary";
      break;
    }
    // Truncated input ends here: with nothing left to read, inflate returns Z_BUF_ERROR, so the
    // loop cannot spin.
    if (r < 0) {
      error = zError(r);
      break;
    }
  }
  inflateEnd(&z);
  if (!ok) output.clear();
  return ok;
}

bool DeflateBuffer(const uint8_t* input, size_t length, int32_t level, std::vector<uint8_t>& output,
                   std::string& error) {
  output.clear();
  error.clear();
  z_stream z;
  std::memset(&z, 0, sizeof(z));
  if (deflateInit(&z, level) != Z_OK) {
    error = zError(Z_STREAM_ERROR);
    return false;
  }
  z.next_in = const_cast<Bytef*>(input);
  z.avail_in = uInt(length);
  uint8_t window[16384];
  bool ok = false;
  for (;;) {
    z.next_out = window;
    z.avail_out = sizeof(window);
    // Z_OK means only that the 16384-byte window is full and more follows, so Z_FINISH is repeated
    // with an empty window until Z_STREAM_END.
    const int r = deflate(&z, Z_FINISH);
    output.insert(output.end(), window, window + (sizeof(window) - z.avail_out));
    if (r == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (r < 0) {
      error = zError(r);
      break;
    }
  }
  deflateEnd(&z);
  return ok;
}

// Looks for the iCCP chunk without decoding the picture. Failures, exceptions included, give an
// empty result, so a caller cannot tell a broken profile from a missing one. The stream position
// is not restored.
std::vector<uint8_t> ReadPngIccProfile(TStream* stream) {
  try {
    uint8_t signature[8];
    if (stream->ReadBuf(signature, 8) != 8 || std::memcmp(signature, kSignature, 8) != 0) return {};
    const int64_t size = stream->GetSize();
    if (size < 0) return {};
    for (;;) {
      const int64_t position = stream->GetPosition();
      // The smallest chunk is 12 bytes, 8 of head and 4 of CRC. Each skipped chunk moves the
      // position at least that far, so the search ends even on nonsense lengths.
      if (size - position < 12) return {};
      uint8_t head[8];
      if (stream->ReadBuf(head, 8) != 8) return {};
      const int64_t length = BE32(head) & 0x7FFFFFFF;
      if (!SameType(reinterpret_cast<const char*>(head + 4), "iCCP")) {
        stream->SetPosition(position + 8 + length + 4);
        continue;
      }
      // Name (1 to 79 bytes), its zero byte, the method byte, then the compressed profile.
      uint8_t name[81];
      const int32_t got = stream->ReadBuf(name, int32_t(std::min<int64_t>(length, 81)));
      if (got < 2) return {};
      const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(name, 0, size_t(got)));
      if (!zero) return {};
      const int64_t nameLength = zero - name;
      // The method byte must lie inside the chunk and among the bytes read. For the name "sRGB" it
      // is name[5]; the packed data starts 14 bytes after the chunk's start and is length - 6
      // bytes long.
      if (nameLength + 2 > length || nameLength + 1 >= got) return {};
      if (name[nameLength + 1] != 0) return {};
      const int64_t packed = length - nameLength - 2;
      const int64_t dataAt = position + 8 + nameLength + 2;
      // Bounds the allocation below twice: by what the stream still holds and by a fixed limit.
      if (packed > size - dataAt || packed > 2 * kMaxPngProfileBytes) return {};
      stream->SetPosition(dataAt);
      std::vector<uint8_t> input(static_cast<size_t>(packed));
      if (stream->ReadBuf(input.data(), int32_t(packed)) != int32_t(packed)) return {};
      std::vector<uint8_t> profile;
      std::string error;
      if (!InflateBuffer(input.data(), input.size(), profile, error, kMaxPngProfileBytes)) return {};
      // A profile states its own size; fill bytes past it are dropped, and data that
      // falls short of it (or states nothing sensible) is no profile.
      if (profile.size() < 128) return {};
      // The first field of an ICC header is the profile's size, and the header itself takes 128
      // bytes.
      const uint32_t declared = BE32(profile.data());
      if (declared < 128 || declared > profile.size()) return {};
      profile.resize(declared);
      return profile;
    }
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace qv

// PNG reading: every chunk of a file becomes an object of its registered chunk class (or a
// plain TChunk), and the first image data chunk decodes the whole image into a bottom-up
// pixel buffer held by the header chunk, with a separate alpha plane for the colour types
// with alpha. Also the embedded ICC profile walker and the whole-buffer zlib helpers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "core/RefObject.h"
#include "imaging/BmpLoader.h"

namespace qv {

class TStream;
class TPNGObject;

QV_EXCEPTION(EPNGInvalidFileHeader, TCommonException)
QV_EXCEPTION(EPNGIHDRNotFirst, TCommonException)
QV_EXCEPTION(EPngUnexpectedEnd, TCommonException)
QV_EXCEPTION(EPngInvalidIHDR, TCommonException)
QV_EXCEPTION(EPNGSizeExceeds, TCommonException)
QV_EXCEPTION(EPNGUnknownCompression, TCommonException)
QV_EXCEPTION(EPNGUnknownInterlace, TCommonException)
QV_EXCEPTION(EPNGInvalidPalette, TCommonException)
QV_EXCEPTION(EPNGUnknownCriticalChunk, TCommonException)
QV_EXCEPTION(EPNGMissingMultipleIDAT, TCommonException)
QV_EXCEPTION(EPNGZLIBError, TCommonException)
QV_EXCEPTION(EPNGNoImageData, TCommonException)
QV_EXCEPTION(EPNGHeaderNotPresent, TCommonException)
QV_EXCEPTION(EPngError, TCommonException)

// The exception texts (format name in double quotes as the messages show it).
extern const char* const SPngInvalidFileHeader;
extern const char* const SPngIHDRNotFirst;
extern const char* const SPngUnexpectedEnd;
extern const char* const SPngInvalidIHDR;
extern const char* const SPngSizeExceeds;
extern const char* const SPngUnknownCompression;
extern const char* const SPngUnknownInterlace;
extern const char* const SPngInvalidPalette;
extern const char* const SPngUnknownCriticalChunk;
extern const char* const SPngMissingMultipleIDAT;
extern const char* const SPngZLIBError;
extern const char* const SPngNoImageData;
extern const char* const SPngHeaderNotPresent;
extern const char* const SPngIncompatibleChunks;
extern const char* const SPngNoSuchPaletteEntry;
extern const char* const SPngTooManyPixels;

// The largest image the decoder makes a buffer for (as many pixels as 16384 x 16384):
// a few bytes of compressed data can describe a 65535 x 65535 image.
constexpr int64_t kMaxPngPixels = int64_t(1) << 28;
// Inflated text of a zTXt chunk and an embedded ICC profile stop here.
constexpr int64_t kMaxPngTextBytes = int64_t(256) << 10;
constexpr int64_t kMaxPngProfileBytes = int64_t(16) << 20;

// ---- Pixel storage, after the device objects they imitate

// A zero-filled byte block: fresh zero pages from the system, with no pass over the
// memory before the decoder writes it; large blocks ask for huge pages, which makes
// first touching them far cheaper.
class TZeroedBytes {
 public:
  TZeroedBytes() = default;
  TZeroedBytes(const TZeroedBytes& other);
  TZeroedBytes& operator=(const TZeroedBytes& other);
  ~TZeroedBytes() { clear(); }
  // Raises std::bad_alloc when the memory is not there.
  void assign(size_t size);
  void clear();
  uint8_t* data() const { return FData; }
  size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }

 private:
  uint8_t* FData = nullptr;
  size_t FSize = 0;
  bool FMapped = false;
};

struct TPaletteEntry {
  uint8_t Red = 0, Green = 0, Blue = 0, Flags = 0;
};
struct TRGBQuad {
  uint8_t Blue = 0, Green = 0, Red = 0, Reserved = 0;
};

class HBITMAP;
class HPALETTE;

class HDC : public TRefObject {
  QV_CLASS(HDC, TRefObject)
 public:
  HBITMAP* Bitmap = nullptr;    // not counted
  HPALETTE* Palette = nullptr;  // not counted
};

class HBITMAP : public TRefObject {
  QV_CLASS(HBITMAP, TRefObject)
 public:
  TBmpInfoHeader Info;
  TZeroedBytes Bits;
};

class HPALETTE : public TRefObject {
  QV_CLASS(HPALETTE, TRefObject)
 public:
  uint16_t Version = 0;
  uint16_t Count = 0;
  std::vector<TPaletteEntry> Entries;
};

HDC* CreateCompatibleDC();
// Rows of ((bits per pixel x width + 31) div 32) x 4 bytes, zero-filled, selected into
// dc. Raises EPNGSizeExceeds when the buffer would pass kMaxPngPixels pixels.
HBITMAP* CreateDIBSection(HDC* dc, const TBmpInfoHeader& info, uint8_t*& bits);
// Answers the object of the same kind that was selected before (nil for other objects).
TRefObject* SelectObject(HDC* dc, TRefObject* object);
void DeleteObject(TRefObject* object);
void DeleteDC(HDC* dc);
HPALETTE* CreatePalette(uint16_t version, const std::vector<TPaletteEntry>& entries);
// The entry nearest by the sum of squared differences (first on ties); -1 when empty.
int32_t GetNearestPaletteIndex(HPALETTE* palette, uint32_t color);

// ---- Lists

class TPNGPointerList : public TObject {
  QV_CLASS(TPNGPointerList, TObject)
 public:
  explicit TPNGPointerList(TPNGObject* owner) : Owner(owner) {}
  // Removes the last occurrence and answers it; nil when absent.
  virtual void* Remove(void* item);
  void Add(void* item);
  void* GetItem(int32_t index) const;
  void SetItem(int32_t index, void* item);
  void SetSize(int32_t size);

  TPNGObject* Owner;
  int32_t Count = 0;
  std::vector<void*> Memory;
};

class TChunk;
struct TChunkClass;

class TPNGList : public TPNGPointerList {
  QV_CLASS(TPNGList, TPNGPointerList)
 public:
  using TPNGPointerList::TPNGPointerList;
  TChunk* Item(int32_t index) const { return static_cast<TChunk*>(GetItem(index)); }
  // The first chunk of the class or of a class derived from it.
  TChunk* ChunkOfClass(const TClassInfo* cls) const;
};

// ---- Chunks

class TChunk : public TObject {
  QV_CLASS(TChunk, TObject)
 public:
  explicit TChunk(TPNGObject* owner);
  // The class name after "TChunk" ("IHDR" for TChunkIHDR, empty for TChunk).
  std::string GetName() const;
  // Copies type and payload; raises EPngError when the other chunk is of another class.
  virtual void Assign(TChunk* source);
  // Sizes the payload, reads it and the CRC (not checked).
  virtual bool LoadFromStream(TStream* stream, const char type[4], int32_t size);
  // Length, type, payload and CRC-32 of type and payload, numbers big-endian.
  virtual bool SaveToStream(TStream* stream);

  void ResizePayload(int32_t size);
  std::string TypeText() const { return std::string(ChunkType, 4); }

  std::vector<uint8_t> Payload;  // always one byte longer than PayloadSize
  int32_t PayloadSize = 0;
  TPNGObject* Owner;
  char ChunkType[4] = {0, 0, 0, 0};
};

struct TPngHeaderFields {
  uint32_t Width = 0, Height = 0;
  uint8_t BitDepth = 0, ColorType = 0, CompressionMethod = 0, FilterMethod = 0, InterlaceMethod = 0;
};

struct TPngBufferInfo {
  TBmpInfoHeader Header;
  TRGBQuad Colors[256];
};

class TChunkIHDR : public TChunk {
  QV_CLASS(TChunkIHDR, TChunk)
 public:
  bool SaveToStream(TStream* stream) override;
  using TChunk::TChunk;
  ~TChunkIHDR() override;
  void Assign(TChunk* source) override;
  bool LoadFromStream(TStream* stream, const char type[4], int32_t size) override;
  // Releases the old image and makes an empty one for the header fields.
  void PrepareImageData();

  HBITMAP* PixelBuffer = nullptr;
  HDC* PixelDC = nullptr;
  bool Indexed = false;
  TPngBufferInfo BufferInfo{};
  int32_t Stride = 0;
  uint8_t* Pixels = nullptr;
  TZeroedBytes AlphaPlane;  // empty when the colour type has no alpha
  TPngHeaderFields HeaderFields;

 private:
  void FreeImageData();
};

class TChunkIEND : public TChunk {
  QV_CLASS(TChunkIEND, TChunk)
 public:
  using TChunk::TChunk;
};

class TChunkgAMA : public TChunk {
  QV_CLASS(TChunkgAMA, TChunk)
 public:
  bool SaveToStream(TStream* stream) override;
  explicit TChunkgAMA(TPNGObject* owner);
  bool LoadFromStream(TStream* stream, const char type[4], int32_t size) override;
  // Gamma times 100000; a payload that is not 4 bytes long is made so and reads as 1.
  uint32_t ReadGamma();
  void StoreGamma(uint32_t value);
};

class TChunkPLTE : public TChunk {
  QV_CLASS(TChunkPLTE, TChunk)
 public:
  bool SaveToStream(TStream* stream) override;
  using TChunk::TChunk;
  void Assign(TChunk* source) override;
  bool LoadFromStream(TStream* stream, const char type[4], int32_t size) override;
  // The header's colour entry; raises EPngError past EntryCount.
  TRGBQuad Entry(uint8_t index);

  int32_t EntryCount = 0;
};

class TChunktRNS : public TChunk {
  QV_CLASS(TChunktRNS, TChunk)
 public:
  bool SaveToStream(TStream* stream) override;
  using TChunk::TChunk;
  void Assign(TChunk* source) override;
  bool LoadFromStream(TStream* stream, const char type[4], int32_t size) override;

  bool SingleTransparent = false;
  uint8_t AlphaValues[256] = {};
};

class TChunkIDAT : public TChunk {
  QV_CLASS(TChunkIDAT, TChunk)
 public:
  // The image data writer: rows filtered and deflated at the owner's ZlibLevel, written as
  // IDAT chunks of IdatLimit bytes and a last, shorter one.
  bool SaveToStream(TStream* stream) override;
  using TChunk::TChunk;
  // Decodes the whole image, reading the IDAT chunks that follow as well.
  bool LoadFromStream(TStream* stream, const char type[4], int32_t size) override;
};

class TChunktIME : public TChunk {
  QV_CLASS(TChunktIME, TChunk)
 public:
  bool SaveToStream(TStream* stream) override;
  using TChunk::TChunk;
  void Assign(TChunk* source) override;
  bool LoadFromStream(TStream* stream, const char type[4], int32_t size) override;

  uint16_t Year = 0;
  uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

class TChunktEXt : public TChunk {
  QV_CLASS(TChunktEXt, TChunk)
 public:
  bool SaveToStream(TStream* stream) override;
  using TChunk::TChunk;
  void Assign(TChunk* source) override;
  bool LoadFromStream(TStream* stream, const char type[4], int32_t size) override;

  std::string Keyword, Text;
};

class TChunkzTXt : public TChunktEXt {
  QV_CLASS(TChunkzTXt, TChunktEXt)
 public:
  bool SaveToStream(TStream* stream) override;
  using TChunktEXt::TChunktEXt;
  bool LoadFromStream(TStream* stream, const char type[4], int32_t size) override;
};

// ---- The image

class TPNGObject : public TObject {
  QV_CLASS(TPNGObject, TObject)
 public:
  TPNGObject();
  ~TPNGObject() override;
  TPNGObject(const TPNGObject&) = delete;
  TPNGObject& operator=(const TPNGObject&) = delete;

  // Reads a whole PNG from the stream's position; raises the EPNG... exceptions. A failed
  // load keeps the chunks read so far.
  void LoadFromStream(TStream* stream);
  void ClearChunks();

  uint32_t Width() const;
  uint32_t Height() const;
  TChunkIHDR* HeaderChunk() const;  // raises EPNGHeaderNotPresent
  bool HasHeader() const;
  uint8_t* RowAddress(int32_t row) const;
  uint8_t* AlphaRowAddress(int32_t row) const;  // nil without an alpha plane
  // 0 none, 1 bit transparency, 2 partial transparency.
  int32_t TransparencyKind() const;
  // Byte length of one unfiltered row of the file's data and the filter distance.
  bool RowGeometry(int32_t& rowLength, int32_t& filterDistance) const;
  // For a pass of another width (Adam7).
  bool RowGeometryFor(uint32_t width, int32_t& rowLength, int32_t& filterDistance) const;

  // Colours packed as red + green x 256 + blue x 65536. Outside the image ReadPixel gives 0
  // and WritePixel does nothing. Gray and palette images store the nearest palette entry.
  virtual uint32_t ReadPixel(int32_t x, int32_t y);
  virtual void WritePixel(int32_t x, int32_t y, uint32_t color);
  // The palette WritePixel matches against, made on first use.
  HPALETTE* PaletteHandle();

  uint8_t GammaUndo[256];
  HPALETTE* PixelPalette = nullptr;
  // Filter type bits for WriteFilters.
  enum : uint8_t { pfNone = 1, pfSub = 2, pfUp = 4, pfAverage = 8, pfPaeth = 16 };
  uint8_t WriteFilters = 1 << 1;  // {Sub}
  uint8_t ZlibLevel = 7;
  int32_t IdatLimit = 65535;
  uint8_t Interlace = 0;
  TPNGList ChunkList;
  uint8_t GammaLookup[256];
};

// ---- Chunk-class registry

struct TChunkClass {
  const TClassInfo* Info;
  TChunk* (*Make)(TPNGObject* owner);
  const char* Name;  // "" for the plain chunk
};
void RegisterChunkClass(const TChunkClass& cls);
// A chunk of the first registered class named like the type, else a plain TChunk; its
// ChunkType is the type. The caller owns it.
TChunk* MakeChunkForType(TPNGObject* owner, const char type[4]);

// ---- Helpers

// The profile of the first iCCP chunk from the stream's position (the PNG's start), or
// empty. Raises nothing of its own.
std::vector<uint8_t> ReadPngIccProfile(TStream* stream);

void BuildCrcTable();
uint32_t ContinueCrc(uint32_t crc, const uint8_t* buffer, size_t length);

// zlib-format inflate of a whole buffer; an output longer than maxOutput, a preset
// dictionary or data that ends early fail with a text.
bool InflateBuffer(const uint8_t* input, size_t length, std::vector<uint8_t>& output, std::string& error,
                   int64_t maxOutput);
bool DeflateBuffer(const uint8_t* input, size_t length, int32_t level, std::vector<uint8_t>& output,
                   std::string& error);

// Fills the chunk-class registry (the module's initialisation).
void InitPngImage();
void FinalizePngImage();

}  // namespace qv

// Pixel formats named by their channels ("A8R8G8B8": the last channel in the lowest
// bits, little-endian in memory), interned once per name, and the row converters
// between any two of them.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

struct TFColor;

// Channel kinds used to match channels between formats; alpha and luminance share one.
enum TChannelKind : uint8_t { ckX = 0, ckR = 1, ckG = 2, ckB = 3, ckAY = 4 };

class TPixelFormat : public TRefObject {
  QV_CLASS(TPixelFormat, TRefObject)
 public:
  explicit TPixelFormat(std::string name) : Name(std::move(name)) {}

  std::string Name;
  bool HasColor = false;
  bool HasLuminance = false;
  bool HasAlpha = false;
  bool Premultiplied = false;
  bool BitPacked = false;
  int32_t BytesPerPixel = 1;
  int32_t BitsPerPixel = 0;
};

// Converts runs of pixels of one format into another. Each row operation takes the
// destination row, a start index in elements of the row's type (1, 2, 3, 4 or 8 bytes),
// the source bytes, a start offset in bytes and a pixel count.
class TPixelConverter : public TRefObject {
  QV_CLASS(TPixelConverter, TRefObject)
 public:
  virtual void ConvertToRow8(uint8_t* dest, int32_t destIndex, const uint8_t* src, int32_t srcOffset,
                             int32_t count) = 0;
  virtual void ConvertToRow16(uint16_t* dest, int32_t destIndex, const uint8_t* src, int32_t srcOffset,
                              int32_t count) = 0;
  virtual void ConvertToRow24(TFColor* dest, int32_t destIndex, const uint8_t* src, int32_t srcOffset,
                              int32_t count) = 0;
  virtual void ConvertToRow32(uint32_t* dest, int32_t destIndex, const uint8_t* src, int32_t srcOffset,
                              int32_t count) = 0;
  virtual void ConvertToRow64(uint64_t* dest, int32_t destIndex, const uint8_t* src, int32_t srcOffset,
                              int32_t count) = 0;
};

// One channel of a parsed format, lowest bits first.
struct TPixelChannel {
  uint8_t Kind = ckX;
  int32_t Bits = 0;
  bool Premultiplied = false;
  char Letter = 'X';
  int32_t Shift = 0;  // position of the channel's lowest bit in the pixel value
};

class TConvertOperator;

// The implementation's format: channels, and the converters whose source it is.
class TCommonPixelFormat : public TPixelFormat {
  QV_CLASS(TCommonPixelFormat, TPixelFormat)
 public:
  explicit TCommonPixelFormat(const std::string& name);
  void Destroy() override;

  TCommonPixelFormat* Next = nullptr;
  std::vector<TPixelChannel> Channels;
  std::mutex Lock;  // guards the creation of converters
  std::atomic<TConvertOperator*> Converters{nullptr};
  int32_t Depth = 0;
};

// A converter between two concrete formats: one pixel routine behind all row operations.
class TConvertOperator : public TPixelConverter {
  QV_CLASS(TConvertOperator, TPixelConverter)
 public:
  void ConvertToRow8(uint8_t* dest, int32_t destIndex, const uint8_t* src, int32_t srcOffset, int32_t count) override;
  void ConvertToRow16(uint16_t* dest, int32_t destIndex, const uint8_t* src, int32_t srcOffset, int32_t count) override;
  void ConvertToRow24(TFColor* dest, int32_t destIndex, const uint8_t* src, int32_t srcOffset, int32_t count) override;
  void ConvertToRow32(uint32_t* dest, int32_t destIndex, const uint8_t* src, int32_t srcOffset, int32_t count) override;
  void ConvertToRow64(uint64_t* dest, int32_t destIndex, const uint8_t* src, int32_t srcOffset, int32_t count) override;
  virtual void ConvertPixels(uint8_t* dest, const uint8_t* src, int32_t count) = 0;

  TPixelFormat* Dest = nullptr;
  TConvertOperator* Next = nullptr;
};

// Hooks: set at initialisation to GetPixelFormatByName and GetPixelConverter.
using TPixelFormatByNameHook = TPixelFormat* (*)(const std::u16string& name);
using TPixelConverterHook = TPixelConverter* (*)(TPixelFormat* dest, TPixelFormat* source);
extern TPixelFormatByNameHook PixelFormatByNameHook;
extern TPixelConverterHook PixelConverterHook;

// The interned format of an 8-bit name; created on first request, never nil
// (a name that breaks the grammar gives a format without channels).
TPixelFormat* FindPixelFormat(const std::string& name);
TPixelFormat* GetPixelFormatByName(const std::u16string& name);
// Through PixelFormatByNameHook; nil while the hook is unset.
TPixelFormat* PixelFormatByName(const std::u16string& name);
TCommonPixelFormat* AsCommonPixelFormat(TPixelFormat* format);
// Channels of a name, lowest bits first; false (and no channels) when it breaks the grammar.
bool ParsePixelFormatName(const std::string& name, std::vector<TPixelChannel>& channels);

// The converter for a pair, made once and kept for the run; nil when either is nil.
TPixelConverter* GetPixelConverter(TPixelFormat* dest, TPixelFormat* source);
// Through PixelConverterHook.
TPixelConverter* PixelConverter(TPixelFormat* dest, TPixelFormat* source);
// Puts a converter first in the source's list; the list takes over the creation reference.
void RegisterPixelConverter(TPixelFormat* dest, TPixelFormat* source, TConvertOperator* converter);
TConvertOperator* CreateDefaultConverter(TPixelFormat* dest, TPixelFormat* source);

// Named formats, bound at initialisation. Premultiplied channels are lower case.
extern TPixelFormat* pfY8;
extern TPixelFormat* pfA8;
extern TPixelFormat* pfY16;
extern TPixelFormat* pfR8G8B8;
extern TPixelFormat* pfA8R8G8B8;
extern TPixelFormat* pfA16R16G16B16;
extern TPixelFormat* pfB8G8R8;
extern TPixelFormat* pfA8B8G8R8;
extern TPixelFormat* pfB5G6R5;
extern TPixelFormat* pfB5G5R5X1;
extern TPixelFormat* pfX8B8G8R8;
extern TPixelFormat* pfA8r8g8b8;
extern TPixelFormat* pfA8b8g8r8;
extern TPixelFormat* pfR5G6B5;
extern TPixelFormat* pfX1R5G5B5;
void BindNamedPixelFormats();

// Module set-up: the format table, both hooks, the named formats, the registered converters.
void InitPixelFormats();
void FinalizePixelFormats();

}  // namespace qv

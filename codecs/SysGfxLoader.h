// The packed graphics container: "ZKGF", a count of name/value text pairs (File, Width,
// Height, OriginalSize, ...) and a raw-deflated BMP file. The loader is tried first for
// its own extension and for the BMP, PNG and frame-atlas names, and takes the stream only
// when the signature is there. The payload is unpacked on the first request for a bitmap.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "imaging/ColorProfile.h"
#include "imaging/SysImage.h"

namespace qv {

class TStream;
class TBitmap;

// Unpacked payloads stop here whatever their header announces.
constexpr int64_t kMaxGfxUnpackedBytes = int64_t(512) << 20;

struct TFieldValue {
  std::u16string Value;
};

class TGfxImage : public TRefObject {
  QV_CLASS(TGfxImage, TRefObject)
 public:
  void Destroy() override;

  // False (the stream back where it stood) for a missing signature or an invalid header.
  // A stream that ends right after the signature raises the stream read error. Unless
  // headerOnly, the rest of the stream is copied as the payload.
  bool ReadHeader(TStream* stream, const std::u16string& name, bool headerOnly);
  // The first value stored under the name (names compare exactly), or nil.
  const TFieldValue* FindField(const std::u16string& name) const;
  bool GetString(const std::u16string& name, std::u16string& text) const;
  bool GetInt(const std::u16string& name, int32_t& value) const;
  // Unpacks and decodes on first use; nil when the payload is not a BMP. A corrupt
  // payload raises EZDecompressionError. The payload is unpacked no further than the
  // size its BMP header announces (and never past kMaxGfxUnpackedBytes).
  TBitmap* GetBitmap();

  std::vector<std::pair<std::u16string, TFieldValue>> Fields;  // in file order
  int32_t Width = 0, Height = 0;
  std::u16string FileName;
  int32_t OriginalSize = 0;
  TStream* Payload = nullptr;
  TBitmap* Bitmap = nullptr;
  TPixelFormat* PixelFormat = nullptr;
  std::u16string Name;
  bool OpaqueIfNoAlpha = true;
};

class TGfxBitmapStore : public TSysBitmapStore {
  QV_CLASS(TGfxBitmapStore, TSysBitmapStore)
 public:
  // Takes over the caller's reference on the image.
  TGfxBitmapStore(const std::u16string& name, TGfxImage* image, const TLevelChooser& chooser);
  void Destroy() override;
  void LoadLevel(TLevelLoad& result, int32_t level) override;

  TGfxImage* Image;
};

// A profile that only names the picture.
class TDumpColorProfile : public TColorProfile {
  QV_CLASS(TDumpColorProfile, TColorProfile)
 public:
  explicit TDumpColorProfile(const std::u16string& name) : TColorProfile(name, {}) {}
};

bool HasGfxSignature(TStream* stream);
bool ReadGfxString(TStream* stream, std::u16string& text);
TBitmapStore* LoadGfxStore(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser& chooser);

void InitSysGfxLoader();

}  // namespace qv

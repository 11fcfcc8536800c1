// The PNG image loader: the pixel format a decoded PNG is delivered in, the conversion of
// its in-memory image into a system bitmap, and the bitmap store that decodes level 0 once.
#pragma once
#include <cstdint>
#include <string>

#include "imaging/Image.h"
#include "imaging/SysImage.h"

namespace qv {

class TPNGObject;
class TPixelFormat;
class TStream;
class TSysBitmap;

// R8G8B8 or A8R8G8B8 (palette, gray with alpha and partial transparency always carry
// alpha; a gray or colour key is dropped); nil without a header.
TPixelFormat* PngPixelFormat(TPNGObject* image, bool wantAlpha);
// Fills every pixel. False, touching nothing, for a nil bitmap, another size or another
// format than PngPixelFormat(image, 32-bit bitmap); false also for a palette sample past
// the palette (the bitmap then partly written).
bool FillBitmapFromPng(TPNGObject* image, TSysBitmap* bitmap);
// Unpacks samples of 1, 2 or 4 bits (most significant first) through the level table.
void ExpandGrayRow(uint8_t* dest, const uint8_t* packed, const uint8_t* levels, int32_t bits, int32_t count);

class TPngBitmapStore : public TSysBitmapStore {
  QV_CLASS(TPngBitmapStore, TSysBitmapStore)
 public:
  // Takes over the decoded image.
  TPngBitmapStore(const std::u16string& name, TPNGObject* png, const TLevelChooser& chooser);
  void Destroy() override;
  // Level 0 only, made once: the decoded image is dropped after it. A conversion that
  // fails gives a blank bitmap of the store's size and format.
  void LoadLevel(TLevelLoad& result, int32_t level) override;

  TPNGObject* Png = nullptr;
};

// The image loader for ".png": nil, with the stream where it was, when the data is not a
// PNG it can decode.
TBitmapStore* LoadPngStore(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser& chooser);
// The embedded ICC profile from the stream's position (the PNG's start), or nil.
TColorProfile* ReadPngColorProfile(TStream* stream, const std::u16string& name);

// Registers the loader for ".png" (the codecs' initialisation, after JPEG and BMP) and
// fills the PNG chunk-class registry.
void InitSysPngLoader();

}  // namespace qv

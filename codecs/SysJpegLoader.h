// The JPEG image loader: a bitmap store whose levels 0 to 3 are decoded straight at 1/1,
// 1/2, 1/4 and 1/8 scale from the file bytes the decoder keeps; deeper levels are halved.
#pragma once
#include <string>

#include "core/Geometry.h"
#include "imaging/SysImage.h"

namespace qv {

class TColorProfile;
class TJpegLoader;
class TStream;

class TJpegBitmapStore : public TSysBitmapStore {
  QV_CLASS(TJpegBitmapStore, TSysBitmapStore)
 public:
  // Takes over the caller's reference on the decoder.
  TJpegBitmapStore(const std::u16string& name, TJpegLoader* decoder, const TLevelChooser& chooser);
  void Destroy() override;
  void LoadLevel(TLevelLoad& result, int32_t level) override;

  TJpegLoader* Decoder = nullptr;

 private:
  void JpegStoreProgress(TJpegLoader* sender, uint8_t stage, uint8_t percentDone, bool redrawNow, const TRect& rect,
                         const std::u16string& message);
};

// A 24-bit bitmap of the level (the caller's reference), or nil when decoding failed.
// Grey files arrive with their palette colours; CMYK and YCCK files converted to RGB.
TBitmap* DecodeJpegLevel(TJpegBitmapStore* store, int32_t scale);
// The embedded profile (read from the stream's start), or nil.
TColorProfile* ReadJpegColorProfile(TStream* stream, const std::u16string& name);
// Nil, with the stream where it was, for data that does not start FF D8 or whose header
// the decoder refuses.
TBitmapStore* LoadJpegStore(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser& chooser);

void InitSysJpegLoader();

}  // namespace qv

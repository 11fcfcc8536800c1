#include "imaging/Imaging.h"

#include "imaging/Bitmap.h"
#include "imaging/ColorProfile.h"
#include "imaging/DibBitmap.h"
#include "imaging/FloatColor.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"

namespace qv {

void InitImaging() {
  InitPixelFormats();
  InitBitmaps();
  InitSysBitmaps();
  InitDibBitmaps();
  InitFloatColor();
  InitColorProfiles();
  InitImages();
  InitSysImage();
}

void FinalizeImaging() {
  FinalizeSysImage();
  FinalizeImages();
  FinalizeColorProfiles();
  FinalizeFloatColor();
  FinalizeDibBitmaps();
  FinalizeSysBitmaps();
  FinalizeBitmaps();
  FinalizePixelFormats();
}

}  // namespace qv

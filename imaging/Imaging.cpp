#include "imaging/Imaging.h"

#include "imaging/Bitmap.h"
#include "imaging/ColorProfile.h"
#include "imaging/DibBitmap.h"
#include "imaging/FloatColor.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"

namespace qv {

void InitImaging() {
  InitPixelFormats();
  InitBitmaps();
  InitSysBitmaps();
  InitDibBitmaps();
  InitFloatColor();
  InitColorProfiles();
}

void FinalizeImaging() {
  FinalizeColorProfiles();
  FinalizeFloatColor();
  FinalizeDibBitmaps();
  FinalizeSysBitmaps();
  FinalizeBitmaps();
  FinalizePixelFormats();
}

}  // namespace qv

#include "imaging/Imaging.h"

#include "imaging/Bitmap.h"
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
}

void FinalizeImaging() {
  FinalizeFloatColor();
  FinalizeDibBitmaps();
  FinalizeSysBitmaps();
  FinalizeBitmaps();
  FinalizePixelFormats();
}

}  // namespace qv

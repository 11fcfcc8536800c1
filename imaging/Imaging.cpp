/*
 * Starts and stops the imaging stages as one unit. FinalizeImaging runs them in the exact reverse
 * of InitImaging, so each stage ends before the ones set up ahead of it. Pixel formats come first
 * and go last, because the pf pointers are nil outside that span.
 */
#include "imaging/Imaging.h"

#include "imaging/Bitmap.h"
#include "imaging/ColorProfile.h"
#include "imaging/DibBitmap.h"
#include "imaging/FloatColor.h"
#include "imaging/IconUtils.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/ScreenCapture.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/WinResUtils.h"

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
  InitScreenCapture();
  InitWinResUtils();
  InitIconUtils();
}

void FinalizeImaging() {
  FinalizeIconUtils();
  FinalizeWinResUtils();
  FinalizeScreenCapture();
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

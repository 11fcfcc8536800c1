#include "imaging/ScreenCapture.h"

#include <cstring>
#include <vector>

#include "core/Screen.h"
#include "imaging/DibBitmap.h"
#include "imaging/Image.h"
#include "platform/Desktop.h"

namespace qv {

TImage* CaptureScreenImage(const TRect& rect) {
  const int64_t width = int64_t{rect.right} - rect.left;
  const int64_t height = int64_t{rect.bottom} - rect.top;
  // Wider or taller than any screen buffer: refused rather than allocated.
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767 || !ImageFromBitmapHook) return nullptr;
  std::vector<uint8_t> bgr;
  if (!platform::CaptureScreen(rect.left, rect.top, static_cast<int32_t>(width), static_cast<int32_t>(height), bgr))
    return nullptr;
  auto bitmap = Ref<TDibBitmap>::Adopt(CreateDibBitmap(static_cast<int32_t>(width), static_cast<int32_t>(height), 24));
  // The DIB's 24-bit pixels are B, G, R in memory, as the capture delivers them.
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(bitmap->ScanLine(y), bgr.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
  return ImageFromBitmapHook(bitmap.Detach(), true, std::u16string());
}

void InitScreenCapture() { CaptureScreenRectHook = &CaptureScreenImage; }

void FinalizeScreenCapture() {
  if (CaptureScreenRectHook == &CaptureScreenImage) CaptureScreenRectHook = nullptr;
}

}  // namespace qv

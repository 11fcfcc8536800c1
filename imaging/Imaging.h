// Initialisation of the imaging library.
#pragma once

namespace qv {
// Pixel formats and converters, the bitmap factory chain (direct, then system, then DIB
// bitmaps), float colour converters, colour profiles and the image registry, in that order.
void InitImaging();
void FinalizeImaging();
}  // namespace qv

// Screen capture into images: the imaging side of core's CaptureScreenRect, which
// cannot make bitmaps itself.
#pragma once
#include "core/Geometry.h"

namespace qv {

class TImage;

// The screen inside rect as an image over a 24-bit DIB bitmap (R8G8B8; the
// caller's reference); what lies outside the screen is black. Nil for an empty
// rectangle or when there is no screen to read (see platform::CaptureScreen).
TImage* CaptureScreenImage(const TRect& rect);

// Installs CaptureScreenImage as core's CaptureScreenRectHook.
void InitScreenCapture();
void FinalizeScreenCapture();

}  // namespace qv

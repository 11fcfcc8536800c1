// Initialisation of the media library.
#pragma once

namespace qv {
// The FFmpeg loader (floating-point set-up first), the video-source registry and
// parameter cache, then the FFmpeg frame source as the first source factory.
void InitMedia();
void FinalizeMedia();
}  // namespace qv

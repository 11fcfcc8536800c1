// Whether a video encoder can be used here: libavcodec has it and it opens at a small
// size. Hardware encoders are offered only when this succeeds.
#pragma once
#include <cstdint>
#include <string>

namespace qv {

struct THardwareProbe;

// Whether libavcodec has a video encoder of that name.
bool VideoEncoderExists(const std::u16string& name);
// Opens and closes the named encoder (meant for the hardware encoders: some software
// encoders wait forever when closed without having encoded) at the size and rate given (yuv420p; nv12 for
// the qsv encoders); false when FFmpeg is missing, the encoder is unknown or does not
// open.
bool VideoEncoderOpens(const std::u16string& name, int32_t width, int32_t height, int32_t fpsNum,
                       int32_t fpsDen);
// The parameter line's test set-up until the encoding job provides its own.
bool ProbeHardwareEncoder(const THardwareProbe& probe);

}  // namespace qv

// The memory of an encoding job. The frames a job holds ready (the render pool's slots,
// the frames in flight between drawing and the encoder, the planes kept for the encoder)
// are counted in bytes, so that a huge frame gets fewer of them and an ordinary one, up
// to 4096x2160, as many as ever. A job whose estimated peak exceeds the memory
// available is refused before it starts.
#pragma once
#include <cstdint>
#include <string>

#include "core/Geometry.h"

namespace qv {

struct TEncodeJobParams;

// What the frames held ready of each kind may take together.
constexpr int64_t kHeldFramesBytes = int64_t(80) << 20;

// Slots of the render pool for frames of that size: 1 to 3 frames of R8G8B8.
int32_t RenderPoolSlots(const TSize& frameSize);
// Frames in flight between drawing and the encoder, each read back as 32-bit pixels: 1
// to limit.
int32_t RenderFramesInFlight(const TSize& frameSize, int32_t limit);
// 4:2:0 frames the encoder keeps for the frames that follow: 1 to limit.
int32_t KeptPlaneFrames(const TSize& frameSize, int32_t limit);

// The job's own peak (bytes), beyond what the program holds before it starts: the
// frames it holds ready, the drawing device's targets and the video encoder's frames
// (see EstimateEncoderMemory) for the settings' frame size, encoder and options;
// frameCount (0: not known) is the number of frames the job makes.
int64_t EstimateJobMemory(const TEncodeJobParams& settings, int32_t frameCount);

// The memory available to a new job (bytes): MemAvailable of /proc/meminfo, or the
// environment's QV_MEMORY_AVAILABLE_MB (megabytes) when set, as tests set it; -1 when
// neither can be read.
int64_t AvailableMemoryBytes();

// "" when the job's estimated peak fits in the memory available (or that is not known);
// otherwise the message that refuses the job, naming the frame size and both figures.
std::u16string JobMemoryError(const TEncodeJobParams& settings, int32_t frameCount);

}  // namespace qv

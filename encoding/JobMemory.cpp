#include "encoding/JobMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/SysUtils.h"
#include "encoding/EncodeJob.h"
#include "encoding/FFEncoder.h"

namespace qv {

namespace {

double Pixels(const TSize& size) { return double(std::max(size.cx, 0)) * double(std::max(size.cy, 0)); }

// How many frames of bytesPerPixel fit in kHeldFramesBytes, 1 to limit.
int32_t HeldFrames(const TSize& size, double bytesPerPixel, int32_t limit) {
  const double bytes = Pixels(size) * bytesPerPixel;
  if (bytes <= 0) return std::max(limit, 1);
  return int32_t(std::clamp(std::floor(double(kHeldFramesBytes) / bytes), 1.0, double(std::max(limit, 1))));
}

// A memory figure as the user reads it: megabytes below a gigabyte, else gigabytes.
std::u16string MemoryText(int64_t bytes) {
  const double mb = double(bytes) / double(1 << 20);
  if (mb < 1024) return Int64ToText(int64_t(std::ceil(mb))) + u" MB";
  return FloatToText(mb / 1024, 1) + u" GB";
}

}  // namespace

int32_t RenderPoolSlots(const TSize& frameSize) { return HeldFrames(frameSize, 3, 3); }

int32_t RenderFramesInFlight(const TSize& frameSize, int32_t limit) { return HeldFrames(frameSize, 4, limit); }

int32_t KeptPlaneFrames(const TSize& frameSize, int32_t limit) { return HeldFrames(frameSize, 1.5, limit); }

int64_t EstimateJobMemory(const TEncodeJobParams& settings, int32_t frameCount) {
  const TSize& size = settings.FrameSize;
  const double pixels = Pixels(size);
  // The job's own frames, in bytes per pixel: the pool's slots and the frame drawn into
  // (R8G8B8), the frames in flight read back (32-bit), the drawing device's targets
  // (three of 32 bits), and 4:2:0 planes: those kept, one per pool slot, the frame taken
  // and the encoder's own.
  const double slots = RenderPoolSlots(size), inFlight = RenderFramesInFlight(size, 4),
               kept = KeptPlaneFrames(size, 4);
  const double own = pixels * (3 * (slots + 1) + 4 * inFlight + 4 * 3 + 1.5 * (kept + slots + 2));
  // The encoder stores a portrait frame turned: its width is the longer side.
  return int64_t(own) + EstimateEncoderMemory(settings.VideoEncoder, settings.ExtraOptions,
                                              std::max(size.cx, size.cy), std::min(size.cx, size.cy), frameCount);
}

int64_t AvailableMemoryBytes() {
  if (const char* forced = std::getenv("QV_MEMORY_AVAILABLE_MB"); forced && *forced) {
    char* end = nullptr;
    const double mb = std::strtod(forced, &end);
    if (end != forced && *end == 0 && std::isfinite(mb) && mb >= 0) return int64_t(mb * double(1 << 20));
  }
  std::ifstream in("/proc/meminfo");
  std::string key;
  int64_t kb = 0;
  std::string unit;
  while (in >> key >> kb) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return kb * 1024;
  }
  return -1;
}

std::u16string JobMemoryError(const TEncodeJobParams& settings, int32_t frameCount) {
  const int64_t available = AvailableMemoryBytes();
  if (available < 0) return std::u16string();
  const int64_t needed = EstimateJobMemory(settings, frameCount);
  if (needed <= available) return std::u16string();
  return u"The frame size " + IntToText(settings.FrameSize.cx) + u"x" + IntToText(settings.FrameSize.cy) +
         u" needs about " + MemoryText(needed) + u" of memory to convert, more than the " + MemoryText(available) +
         u" available.";
}

}  // namespace qv

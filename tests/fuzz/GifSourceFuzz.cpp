// libFuzzer target: arbitrary bytes through the GIF clip source: indexing, every frame
// in order, then jumps back and forth through the key pictures. A GIF that does not open
// or a frame that does not decode is a clean refusal; nothing may crash, leak or touch
// memory it does not own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/FPReadGif.h"
#include "core/Core.h"
#include "core/LeakReport.h"
#include "core/Streams.h"
#include "data/Data.h"
#include "imaging/Bitmap.h"
#include "imaging/Imaging.h"
#include "imaging/PixelFormat.h"
#include "media/GifVideoSource.h"

using namespace qv;

constexpr int64_t kSmall = 1 << 16;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LeakReportDisabled = true;
  InitCore();
  InitData();
  InitImaging();
  return 0;
}

namespace {

// Small pictures only: large screens and frames are legal but slow to decode, and their
// rows of many sizes would fill the memory limit with the sanitizer's allocator caches.
bool SmallPictures(TStream* stream) {
  auto reader = MakeRef<TFPReaderGif>();
  if (!reader->CheckSignature(stream)) return true;
  const TGifHeader& h = reader->Header;
  if (int64_t(h.ScreenWidth) * h.ScreenHeight > kSmall) return false;
  stream->SetPosition(13 + ((h.Packed & 0x80) ? 3 << ((h.Packed & 7) + 1) : 0));
  try {
    while (reader->SkipFrame(stream))
      if (int64_t(reader->Descriptor.Width) * reader->Descriptor.Height > kSmall) return false;
  } catch (const EStreamReadError&) {
  }
  return true;
}

void Body(const uint8_t* data, size_t size) {
  Ref<TStringStream> stream = MakeRef<TStringStream>(std::string(reinterpret_cast<const char*>(data), size));
  if (!SmallPictures(stream.Get())) return;
  stream->SetPosition(0);
  auto source = MakeRef<TGifVideoSource>(stream.Get(), false, u"f.gif");
  if (!source->Load()) return;
  const TVideoParams& p = source->Params;
  if (p.Width <= 0 || p.Height <= 0 || !(p.Fps > 0) || source->FrameCount() < 2) __builtin_trap();
  auto bitmap = MakeRef<TDirectBitmap>(p.Width, p.Height, pfA8R8G8B8);
  volatile uint32_t sink = 0;
  const int32_t count = std::min(source->FrameCount(), 64);
  auto show = [&](int32_t frame) {
    if (TDirectBitmap* screen = source->ComposeFrame(frame)) {
      if (screen->Width() != p.Width || screen->Height() != p.Height) __builtin_trap();
      sink = sink + screen->Row32(p.Height - 1)[p.Width - 1];
    }
  };
  for (int32_t i = 0; i < count; ++i) show(i);
  for (int32_t i : {count - 1, count / 2, 0, count - 1, 1}) show(i);
  for (int32_t index : {0, 3, 1000, -5}) {
    TFrameInfo info;
    source->ReadFrame(index, info);
    source->CopyToBitmap(bitmap.Get());
  }
}

}  // namespace

// Reference-counted objects stay reachable through the live-object registry, so the
// leak checker cannot see them: their count must come back after every input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t before = TRefObject::LiveObjectCount();
  Body(data, size);
  if (TRefObject::LiveObjectCount() != before) __builtin_trap();
  return 0;
}

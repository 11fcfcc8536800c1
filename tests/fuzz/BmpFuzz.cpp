// libFuzzer target: arbitrary bytes through the BMP decoder (with and without the
// opaque flag) and the icon-image decoder; every pixel of a result is read back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "core/Streams.h"
#include "data/Data.h"
#include "imaging/BmpLoader.h"
#include "imaging/Imaging.h"

using namespace qv;

namespace {

uint32_t Checksum(TDirectBitmap* b) {
  if (!b) return 0;
  uint32_t sum = 0;
  const int64_t rowBytes = int64_t(b->Width()) * b->Format()->BytesPerPixel;
  for (int32_t y = 0; y < b->Height(); ++y) {
    const uint8_t* row = b->RowBytes(y);
    for (int64_t i = 0; i < rowBytes; ++i) sum = sum * 31 + row[i];
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LeakReportDisabled = true;
  InitCore();
  InitData();
  InitImaging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  volatile uint32_t sink = 0;
  for (bool opaque : {false, true}) {
    Ref<TStringStream> stream = MakeRef<TStringStream>(bytes);
    try {
      auto bitmap = Ref<TDirectBitmap>::Adopt(LoadBmpStream(stream.Get(), opaque));
      // A refused image leaves the stream where it stood.
      if (!bitmap && stream->GetPosition() != 0) __builtin_trap();
      sink = sink + Checksum(bitmap.Get());
    } catch (const std::exception&) {
    }
  }
  // The same bytes as an icon image: an info header without the file header.
  Ref<TStringStream> stream = MakeRef<TStringStream>(bytes);
  try {
    auto icon = Ref<TDirectBitmap>::Adopt(LoadIconDib(stream.Get()));
    if (!icon && stream->GetPosition() != 0) __builtin_trap();
    sink = sink + Checksum(icon.Get());
  } catch (const std::exception&) {
  }
  return 0;
}

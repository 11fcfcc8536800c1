// libFuzzer target: arbitrary bytes through the JPEG loader (levels 0 to 3 read back),
// the embedded-profile walker and the EXIF reader (which may end with the stream read
// error). Library errors leave the library by a jump; nothing may leak or touch memory
// it does not own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/JpegExif.h"
#include "codecs/JpegIccProfile.h"
#include "codecs/SysJpegLoader.h"
#include "core/Core.h"
#include "core/LeakReport.h"
#include "core/Streams.h"
#include "data/Data.h"
#include "imaging/Imaging.h"
#include "imaging/SysBitmap.h"

using namespace qv;

namespace {

uint32_t Checksum(TBitmap* bitmap) {
  auto* b = dynamic_cast<TSysBitmap*>(bitmap);
  if (!b) return 0;
  uint32_t sum = 0;
  const int64_t rowBytes = int64_t(b->Width()) * b->BytesPerPixel();
  for (int32_t y = 0; y < b->Height(); ++y) {
    const uint8_t* row = b->ScanLine(y);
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
  Ref<TStringStream> stream = MakeRef<TStringStream>(bytes);
  sink = sink + uint32_t(ReadJpegICCProfile(stream.Get()).size());
  {
    TExif exif;
    try {
      exif.LoadFromStream(stream.Get());
    } catch (const EStreamReadError&) {
    }
    sink = sink + exif.Orientation + uint32_t(exif.Make.size());
  }
  stream->SetPosition(0);
  auto store = Ref<TBitmapStore>::Adopt(LoadJpegStore(stream.Get(), u"f.jpg", false, TLevelChooser()));
  if (!store) {
    if (stream->GetPosition() != 0) __builtin_trap();
    return 0;
  }
  // A small file can declare a large picture; decode only the cheap levels of those.
  const int64_t pixels = int64_t(store->Params().Width) * store->Params().Height;
  for (int32_t level = pixels > 4000000 ? 3 : 0; level <= 3; ++level) {
    TBitmap* bitmap = store->GetBitmap(level, nullptr, nullptr);
    if (bitmap && (bitmap->Width() != (store->Params().Width + (1 << level) - 1) >> level)) __builtin_trap();
    sink = sink + Checksum(bitmap);
  }
  return 0;
}

// libFuzzer target: arbitrary bytes through the PNG loader (level 0 made and every pixel
// read back) and the embedded-profile walker.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/Codecs.h"
#include "codecs/PngImage.h"
#include "codecs/SysPngLoader.h"
#include "core/Core.h"
#include "core/LeakReport.h"
#include "core/Streams.h"
#include "data/Data.h"
#include "imaging/Imaging.h"
#include "imaging/SysBitmap.h"

using namespace qv;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LeakReportDisabled = true;
  InitCore();
  InitData();
  InitImaging();
  InitCodecs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Pictures the cap allows but the fuzzer's memory limit does not are skipped.
  if (size >= 24) {
    // In a PNG the width and height of the header chunk sit at bytes 16 and 20, after the 8
    // signature bytes, the chunk length and its type, high byte first. The signature is not looked
    // at here, so other input with large numbers there is skipped too.
    const uint64_t w = uint64_t(data[16]) << 24 | data[17] << 16 | data[18] << 8 | data[19];
    const uint64_t h = uint64_t(data[20]) << 24 | data[21] << 16 | data[22] << 8 | data[23];
    // The limit is 4194304 pixels: 2048 by 2048 passes, 2049 by 2048 does not. Two 32-bit sizes
    // cannot overflow the 64-bit product.
    if (w * h > (uint64_t(1) << 22)) return 0;
  }
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  volatile uint32_t sink = 0;
  Ref<TStringStream> stream = MakeRef<TStringStream>(bytes);
  Ref<TBitmapStore> store = Ref<TBitmapStore>::Adopt(LoadPngStore(stream.Get(), u"f.png", false, TLevelChooser()));
  // A refused input must leave the stream where it was, at position 0.
  if (!store && stream->GetPosition() != 0) __builtin_trap();
  if (store) {
    TBitmap* bitmap = store->GetBitmap(0, nullptr, nullptr);
    // The type check has to come before the unchecked cast below.
    if (!bitmap || !bitmap->Is<TSysBitmap>()) __builtin_trap();
    auto* sys = static_cast<TSysBitmap*>(bitmap);
    if (sys->Width() != store->Params().Width || sys->Height() != store->Params().Height) __builtin_trap();
    const int32_t rowBytes = sys->Width() * sys->BytesPerPixel();
    for (int32_t y = 0; y < sys->Height(); ++y)
      for (int32_t i = 0; i < rowBytes; ++i) sink = sink * 31 + sys->ScanLine(y)[i];
  }
  // The profile walker gets its own stream, since the loader may have moved the first one, and it
  // runs even when the loader refused the bytes.
  Ref<TStringStream> again = MakeRef<TStringStream>(bytes);
  sink = sink + uint32_t(ReadPngIccProfile(again.Get()).size());
  return 0;
}

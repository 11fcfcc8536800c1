// libFuzzer target: arbitrary bytes through the GIF loader (first frame and frames atlas)
// and through the reader frame by frame and by skipping. Bad data may end reading with
// the stream read error; nothing else may leave, leak or touch memory it does not own.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "codecs/FPReadGif.h"
#include "codecs/SysGifLoader.h"
#include "core/Core.h"
#include "core/LeakReport.h"
#include "core/Streams.h"
#include "data/Data.h"
#include "imaging/Bitmap.h"
#include "imaging/ImageTags.h"
#include "imaging/Imaging.h"

using namespace qv;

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
  for (bool atlas : {false, true}) {
    Ref<TStringStream> stream = MakeRef<TStringStream>(bytes);
    auto store = Ref<TBitmapStore>::Adopt(LoadGifStore(stream.Get(), u"f.gif", false, TLevelChooser(), atlas));
    if (!store) continue;
    TBitmap* bitmap = store->GetBitmap(0, nullptr, nullptr);
    if (!bitmap) __builtin_trap();
    sink = sink + uint32_t(bitmap->Width());
  }
  for (bool skip : {false, true}) {
    Ref<TStringStream> stream = MakeRef<TStringStream>(bytes);
    auto reader = MakeRef<TFPReaderGif>();
    if (!reader->CheckSignature(stream.Get())) break;
    try {
      TDirectBitmap* frame = nullptr;
      reader->ReadImage(stream.Get(), frame);
      Ref<TDirectBitmap> hold = Ref<TDirectBitmap>::Adopt(frame);
      for (int i = 0; i < 64; ++i) {
        if (skip) {
          if (!reader->SkipFrame(stream.Get())) break;
          continue;
        }
        reader->ReadNextFrame(stream.Get(), frame);
        if (!frame) break;
        hold = Ref<TDirectBitmap>::Adopt(frame);
        if (hold->Width() > 0 && hold->Height() > 0) sink = sink + hold->Row32(hold->Height() - 1)[hold->Width() - 1];
      }
    } catch (const EStreamReadError&) {
    }
  }
  return 0;
}

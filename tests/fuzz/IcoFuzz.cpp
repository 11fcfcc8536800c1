// libFuzzer target: arbitrary bytes as an ".ico"/".cur" file: the directory is read and
// the image of every entry decoded (a bounded number of them), then the best fit for a
// few sizes chosen.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "core/Streams.h"
#include "data/Data.h"
#include "imaging/IcoFile.h"
#include "imaging/Image.h"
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
  auto* stream = Create<TStringStream>(std::string(reinterpret_cast<const char*>(data), size));
  try {
    auto ico = MakeRef<TIcoFile>(stream, true, u"fuzz.ico");
    volatile int64_t sink = 0;
    const int32_t count = std::min<int32_t>(static_cast<int32_t>(ico->Entries.size()), 16);
    for (int32_t i = 0; i < count; ++i) {
      auto image = Ref<TImage>::Adopt(ico->LoadImage(i));
      if (image) sink = sink + int64_t(image->Width()) * image->Height();
    }
    for (int32_t side : {16, 48, 256}) {
      auto image = Ref<TImage>::Adopt(ico->ChooseImage(side, side, true));
      if (image) sink = sink + image->Width();
    }
  } catch (const std::exception&) {
  }
  return 0;
}

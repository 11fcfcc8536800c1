#include "codecs/SysBmpLoader.h"

#include "core/Streams.h"
#include "imaging/BmpLoader.h"
#include "imaging/SysBitmap.h"

namespace qv {

TBitmapStore* LoadBmpStore(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser& chooser) {
  if (!stream) return nullptr;
  const int64_t start = stream->GetPosition();
  TDirectBitmap* bitmap = LoadBmpStream(stream, true);
  if (!bitmap) {
    stream->SetPosition(start);
    return nullptr;
  }
  auto* wrapper = Create<TSysDirectWrapper>(bitmap, true);
  auto* store = Create<TWrapperBitmapStore>(name, wrapper, true, chooser);
  if (owns) stream->Free();
  return store;
}

void InitSysBmpLoader() { RegisterImageLoader(&LoadBmpStore, {u".bmp", u".dib"}); }

}  // namespace qv

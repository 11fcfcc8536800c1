#include "codecs/SysBmpLoader.h"

#include "core/Streams.h"
#include "imaging/BmpLoader.h"
#include "imaging/ColorProfile.h"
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
  // The profile a version 5 header embeds: the picture is drawn converted from it.
  const int64_t end = stream->GetPosition();
  stream->SetPosition(start);
  store->SetColorProfile(ReadBmpColorProfile(stream, name));
  stream->SetPosition(end);
  if (owns) stream->Free();
  return store;
}

void InitSysBmpLoader() {
  RegisterImageLoader(&LoadBmpStore, {u".bmp", u".dib"});
  // Profile lookups by file name find the profile a BMP embeds, as for PNG.
  RegisterColorProfileReader(&ReadBmpColorProfile, {u".bmp", u".dib"});
}

}  // namespace qv

/*
 * Turns a JPEG stream into a bitmap store that decodes its levels on request. LoadJpegStore checks
 * the signature, lets a decoder read the stream, hands that decoder to a new store and then
 * rereads the stream for the colour profile. LoadLevel later calls DecodeJpegLevel, which widens
 * grey results to 24 bits. Progress from the decoder and from that widening both go out through
 * the store's OnProgress.
 */
#include "codecs/SysJpegLoader.h"

#include <climits>
#include <exception>

#include "codecs/JpegIccProfile.h"
#include "codecs/JpegLoader.h"
#include "core/Streams.h"
#include "imaging/ColorProfile.h"
#include "imaging/DibBitmap.h"
#include "imaging/PixelFormat.h"

namespace qv {

TJpegBitmapStore::TJpegBitmapStore(const std::u16string& name, TJpegLoader* decoder, const TLevelChooser& chooser)
    : TSysBitmapStore(name, decoder->GetSize(), pfR8G8B8, chooser), Decoder(decoder) {
  Decoder->OnProgress = TJpegProgressEvent::Bind<&TJpegBitmapStore::JpegStoreProgress>(this);
}

void TJpegBitmapStore::Destroy() {
  TRefObject::Free(Decoder);
  Decoder = nullptr;
  TSysBitmapStore::Destroy();
}

void TJpegBitmapStore::JpegStoreProgress(TJpegLoader*, uint8_t, uint8_t percentDone, bool, const TRect&,
                                         const std::u16string&) {
  // The decoder counts in percent, the store's event in fractions: 50 becomes 0.5.
  if (OnProgress) OnProgress(percentDone * 0.01f);
}

void TJpegBitmapStore::LoadLevel(TLevelLoad& result, int32_t level) {
  result = TLevelLoad{nullptr, false, level};
  if (level < 0 || level > 3) return;  // deeper levels are halved from level 3
  TBitmap* bitmap = nullptr;
  try {
    bitmap = DecodeJpegLevel(this, level);
  } catch (const std::exception&) {
    // A header that no longer reads: no picture at this level.
  }
  // A failed level 0 leaves the result as first set, with false; a failed level 1 to 3 is still
  // reported with true and a nil bitmap.
  if (level == 0 && !bitmap) return;
  result = TLevelLoad{bitmap, true, level};
  if (OnProgress) OnProgress(1.0f);
}

TBitmap* DecodeJpegLevel(TJpegBitmapStore* store, int32_t scale) {
  TJpegLoader* decoder = store->Decoder;
  TDibBitmap* bitmap = decoder->Decode(static_cast<uint8_t>(scale));
  if (!bitmap) return nullptr;
  // Holds the decoder's bitmap, so the returns below release it, except the 24-bit one, which
  // passes the reference to the caller.
  auto decoded = Ref<TDibBitmap>::Adopt(bitmap);
  if (bitmap->Dib()->Bits() == 24) return decoded.Detach();
  if (bitmap->Dib()->Bits() != 8) return nullptr;

  // Grey files decode to palette indexes.
  const int32_t width = bitmap->Width(), height = bitmap->Height();
  auto color = Ref<TDibBitmap>::Adopt(CreateDibBitmap(width, height, 24));
  if (!color) return nullptr;
  for (int32_t y = 0; y < height; ++y) {
    // The widening reports the second half of the range: row 100 of 200 gives 0.75.
    if (store->OnProgress) store->OnProgress(0.5f + y * 0.5f / height);
    const uint8_t* source = bitmap->ScanLine(y);
    TFColor* target = color->Row24(y);
    if (decoder->PaletteCount < 1) {
      for (int32_t x = 0; x < width; ++x) target[x] = TFColor{source[x], source[x], source[x]};
    } else {
      for (int32_t x = 0; x < width; ++x) target[x] = decoder->Palette[source[x]];
    }
  }
  return color.Detach();
}

TColorProfile* ReadJpegColorProfile(TStream* stream, const std::u16string& name) {
  return CreateColorProfile(name, ReadJpegICCProfile(stream));
}

TBitmapStore* LoadJpegStore(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser& chooser) {
  if (!stream) return nullptr;
  const int64_t start = stream->GetPosition();
  uint8_t signature[2] = {};
  const int32_t got = stream->ReadBuf(signature, 2);
  // The position is put back before the test, so a refused stream is untouched and the decoder
  // starts at the signature.
  stream->SetPosition(start);
  if (got != 2 || signature[0] != 0xFF || signature[1] != 0xD8) return nullptr;

  auto decoder = Ref<TJpegLoader>::Adopt(Create<TJpegLoader>());
  decoder->HighQuality = false;
  try {
    decoder->LoadFromStream(stream, INT_MAX);
  } catch (const std::exception&) {
    stream->SetPosition(start);
    return nullptr;
  }
  const TSize size = decoder->GetSize();
  // Files of a colour space we cannot turn into RGB are not loadable either.
  if (size.cx == 0 || size.cy == 0 || decoder->Data->ColorKind == TJpegColorKind::Unknown) {
    stream->SetPosition(start);
    return nullptr;
  }
  auto* store = Create<TJpegBitmapStore>(name, decoder.Detach(), chooser);
  // The profile reader needs the image's first byte, so the stream is rewound for it and then
  // returned to where the decoder stopped.
  const int64_t after = stream->GetPosition();
  stream->SetPosition(start);
  TColorProfile* profile = nullptr;
  try {
    profile = ReadJpegColorProfile(stream, name);
  } catch (const std::exception&) {
    // The picture loads without its profile.
  }
  store->SetColorProfile(profile);
  stream->SetPosition(after);
  // Freed last, as the profile is read from it; the nil returns above leave the stream to the
  // caller even when owns is set.
  if (owns) stream->Free();
  return store;
}

void InitSysJpegLoader() { RegisterImageLoader(&LoadJpegStore, {u".jpg", u".jpeg", u".jpe", u".jfif"}); }

}  // namespace qv

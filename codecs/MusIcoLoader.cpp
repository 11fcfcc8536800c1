/*
 * Builds and shares one image store per audio extension. LoadMusIcoStore turns a file name into an
 * extension key, the key into a slot, and hands out the store found there or a new one; LoadLevel
 * composes the picture when level 0 is first asked for, and Destroy empties the slot again. The
 * glyph, the key table and the slots are shared between threads under gLock. InitMusIcoLoader must
 * run before the first load, because it prepares the key table.
 */
#include "codecs/MusIcoLoader.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/ColorTypes.h"
#include "core/FileStreams.h"
#include "core/Paths.h"
#include "core/StringHash.h"
#include "core/UString.h"
#include "imaging/Bitmap.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "text/TextProducer.h"
#include "text/VectorText.h"

namespace qv {

namespace {
std::mutex gLock;
TImage* gGlyph = nullptr;
// Extension key to index in gSlots. Slots are emptied but not removed one by one, so an index
// holds until ClearMusIcoCache drops both tables together.
TStringHash gExtensions;
std::vector<TMusIcoStore*> gSlots;  // weak: a store clears its own slot when it dies

constexpr int32_t kIconSide = 256;
constexpr int32_t kLabelBottomGap = 21;

void LoadGlyph() {
  TResourceStream* stream = LoadResourceStream(u"musnote");
  if (!stream) return;
  try {
    gGlyph = LoadImageFromStream(stream, u"musnote.png", true);
  } catch (const std::exception&) {
    gGlyph = nullptr;
  }
}

// Turns "song.mp3" into ".MP3". Characters from 0x100 up become '?', which no audio key contains,
// so such an extension cannot match by accident.
std::string ExtensionKey(const std::u16string& name) {
  std::u16string ext = UpperCase(ExtractFileExt(name));
  std::string key;
  for (char16_t c : ext) key.push_back(static_cast<char>(c < 0x100 ? c : '?'));
  return key;
}
const TStringHash& kAudioExtensions() {
  static const TStringHash table = [] {
    TStringHash t;
    StringHashInit(t);
    int32_t i = 0;
    for (const char* e : {".MP3", ".WMA", ".OGG", ".WAV", ".M4A", ".FLAC"}) StringHashPut(t, e, i++);
    return t;
  }();
  return table;
}
}  // namespace

void TMusIcoStore::Destroy() {
  {
    // gLock is not recursive, so the last reference to a store must not be dropped while it is
    // held.
    std::lock_guard<std::mutex> lock(gLock);
    // A newer store may already own the slot (this one died while it was being made).
    if (!gSlots.empty() && Slot >= 0 && Slot < int32_t(gSlots.size()) && gSlots[Slot] == this) gSlots[Slot] = nullptr;
  }
  ReleaseImage(Glyph);
  TRefObject::Free(Picture);
  Picture = nullptr;
  TSysBitmapStore::Destroy();
}

// Clips at the right and bottom edges: 70 source rows at y = 200 on a 256-row target give 56
// blended rows. A corner beyond the edge gives a negative count and nothing is drawn.
void BlendBitmapOnto(TDirectBitmap* dest, TDirectBitmap* source, int32_t x, int32_t y) {
  if (!dest || !source) return;
  x = std::max(x, 0);
  y = std::max(y, 0);
  int32_t rows = std::min(source->Height(), dest->Height() - y);
  int32_t cols = std::min(source->Width(), dest->Width() - x);
  for (int32_t r = 0; r < rows; ++r) {
    const uint32_t* src = reinterpret_cast<const uint32_t*>(source->RowBytes(r));
    uint8_t* dst = dest->RowBytes(y + r) + 4 * x;
    for (int32_t c = 0; c < cols; ++c) BlendFColorAOverPixel(dst + 4 * c, src[c]);
  }
}

TImage* MakeExtensionLabel(const std::u16string& text) {
  TFontParams font;
  font.Name = u"Arial";
  font.Size = 72;
  font.Style = fsBold;
  TSimpleVectorText* vector = CreateSimpleVectorText(font, {text});
  if (!vector) return nullptr;
  auto producer = Ref<TTextProducer>::Adopt(new TTextProducer());
  producer->SetVectorText(vector, true);
  TFloatPoint size = vector->GetBitmapSize(1, 0);
  if (!(size.y > 0)) return nullptr;
  const TFColorA grey = 0xFF626262u;
  // The ground is the same grey with zero alpha, so half-covered edge pixels do not shift in
  // colour. The last argument scales the 72-size text: a measured height of 80 gives 0.625.
  return producer->DrawText(grey, grey & 0x00FFFFFFu, 50.0 / size.y);
}

void TMusIcoStore::LoadLevel(TLevelLoad& result, int32_t level) {
  result = TLevelLoad{};
  result.Level = level;
  if (level >= 1) return;
  if (!Picture && Glyph && Glyph->Store()) {
    TBitmap* glyph = Glyph->Store()->GetBitmap(0, pfA8R8G8B8, nullptr);
    if (!glyph) return;
    auto* canvas = new TDirectBitmap(glyph->Width(), glyph->Height(), pfA8R8G8B8);
    canvas->CopyFrom(glyph);
    std::u16string text = UpperCase(ExtractFileExt(Params().Name));
    if (!text.empty()) text.erase(0, 1);
    if (TImage* label = MakeExtensionLabel(text)) {
      auto* bitmap = static_cast<TDirectBitmap*>(
          label->Store()->GetBitmap(0, pfA8R8G8B8, TDirectBitmap::StaticClassInfo()));
      // Centred near the bottom: a 120 by 50 label on a 256-pixel square lands at (68, 185).
      if (bitmap)
        BlendBitmapOnto(canvas, bitmap, (canvas->Width() - bitmap->Width()) / 2,
                        canvas->Height() - bitmap->Height() - kLabelBottomGap);
      ReleaseImage(label);
    }
    Picture = new TSysDirectWrapper(canvas, true);
  }
  result.Bitmap = Picture;
  // The store keeps Picture for later calls and frees it in Destroy.
  result.Owned = false;
}

TBitmapStore* LoadMusIcoStore(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser& chooser) {
  // Data without one of the audio extensions is not ours (a nameless stream reaches
  // every loader).
  if (StringHashGet(kAudioExtensions(), ExtensionKey(name), -1) < 0) return nullptr;
  TMusIcoStore* store = nullptr;
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (!gGlyph) LoadGlyph();
    std::string key = ExtensionKey(name);
    int32_t slot = StringHashGet(gExtensions, key, -1);
    if (slot < 0) {
      slot = int32_t(gSlots.size());
      if (gSlots.capacity() < 8) gSlots.reserve(8);
      gSlots.push_back(nullptr);
      StringHashPut(gExtensions, key, slot);
    }
    store = gSlots[slot];
    // A store whose count already reached zero is being destroyed on another thread:
    // it must not be handed out again, so a new one takes the slot.
    if (!store || !TRefObject::TryAddRef(store)) {
      store = new TMusIcoStore(name, TSize{kIconSide, kIconSide}, pfA8R8G8B8, chooser);
      store->Slot = slot;
      // A clone for each store, so that ClearMusIcoCache can release gGlyph while stores are still
      // in use.
      store->Glyph = gGlyph ? gGlyph->Clone() : nullptr;
      gSlots[slot] = store;
    }
  }
  // Freed only once a store exists: after a null return the stream still belongs to the caller.
  if (owns) TRefObject::Free(stream);
  return store;
}

void ClearMusIcoCache() {
  std::lock_guard<std::mutex> lock(gLock);
  // Only forgets the stores. Those still alive find their slot gone or taken when they die and
  // leave it alone.
  gSlots.clear();
  StringHashClear(gExtensions);
  ReleaseImage(gGlyph);
}

void InitMusIcoLoader() {
  StringHashInit(gExtensions);
  RegisterImageLoader(&LoadMusIcoStore, {u".mp3", u".wma", u".ogg", u".wav", u".m4a", u".flac"});
}

void FinalizeMusIcoLoader() { ClearMusIcoCache(); }

}  // namespace qv

// Audio files shown like pictures: a document icon with a musical note and the file's
// extension written near its bottom edge, one shared store per extension.
#pragma once
#include <cstdint>
#include <string>

#include "imaging/SysImage.h"

namespace qv {

class TDirectBitmap;
class TImage;
class TSysDirectWrapper;

class TMusIcoStore : public TSysBitmapStore {
  QV_CLASS(TMusIcoStore, TSysBitmapStore)
 public:
  using TSysBitmapStore::TSysBitmapStore;
  void Destroy() override;
  // Level 0 (and below) is the composed picture; deeper levels are halved from it.
  void LoadLevel(TLevelLoad& result, int32_t level) override;

  int32_t Slot = -1;
  TImage* Glyph = nullptr;
  TSysDirectWrapper* Picture = nullptr;
};

// The loader of the six audio extensions: never reads the stream.
TBitmapStore* LoadMusIcoStore(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser& chooser);
// The text in bold 50-pixel-high grey letters on a transparent ground, or nil.
TImage* MakeExtensionLabel(const std::u16string& text);
// Source-over of a 32-bit bitmap onto another with its corner at (x, y) (negatives taken as 0).
void BlendBitmapOnto(TDirectBitmap* dest, TDirectBitmap* source, int32_t x, int32_t y);
void ClearMusIcoCache();

void InitMusIcoLoader();
void FinalizeMusIcoLoader();

}  // namespace qv

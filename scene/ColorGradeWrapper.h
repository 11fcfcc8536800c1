// Keeps a colour-grading lookup texture up to date with a key frame's filter chain: the
// chain is baked into the texture again only when the chain object or its revisions
// change, or when the texture has to change between a volume and a ramp.
#pragma once
#include <cstdint>
#include <string>

#include "core/RefObject.h"

namespace qv {

class T3DScreen;
class TBitmap;
class TCustomColorGradeTexture;
class TObjectFilter;

class TColorGradeWrapper : public TRefObject {
  QV_CLASS(TColorGradeWrapper, TRefObject)
 public:
  // chain may be nil: the texture then holds the lookup (or the identity) alone.
  explicit TColorGradeWrapper(TObjectFilter* chain);
  void Destroy() override;

  void SetGrading(TObjectFilter* chain);
  // The texture for a lookup level (3: a volume, else a ramp), refilled from lookup
  // (nil: the identity) and the chain when anything changed. Not the caller's reference.
  TCustomColorGradeTexture* GetTexture(T3DScreen* screen, int32_t mode, TBitmap* lookup);

  TCustomColorGradeTexture* Texture = nullptr;  // owned
  // One reference of our own on the head only: the key frame's chain may be taken apart
  // (ReleaseFilter) while we still hold it, and ours must never take theirs apart.
  TObjectFilter* Chain = nullptr;
  std::u16string Description;
  uint8_t Changed = 1;
};

}  // namespace qv

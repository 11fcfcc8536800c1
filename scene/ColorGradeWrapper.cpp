#include "scene/ColorGradeWrapper.h"

#include "imaging/Bitmap.h"
#include "render3d/ColorGradeGenerator.h"
#include "scene/ObjectFilters.h"

namespace qv {

namespace {

std::u16string DescribeChain(TObjectFilter* chain) {
  std::u16string text;
  GetChainRevisionText(chain, text);
  return text;
}

}  // namespace

TColorGradeWrapper::TColorGradeWrapper(TObjectFilter* chain) {
  if (chain) TRefObject::AddRef(chain);
  Chain = chain;
  Description = DescribeChain(chain);
}

void TColorGradeWrapper::Destroy() {
  if (Texture) TRefObject::Free(Texture);
  Texture = nullptr;
  // Release, not ReleaseFilter: the chain behind the head belongs to the key frame too.
  if (Chain) TRefObject::Release(Chain);
  Chain = nullptr;
  TRefObject::Destroy();
}

void TColorGradeWrapper::SetGrading(TObjectFilter* chain) {
  std::u16string description = DescribeChain(chain);
  if (chain == Chain && description == Description) return;
  if (chain != Chain) {
    if (chain) TRefObject::AddRef(chain);
    if (Chain) TRefObject::Release(Chain);
    Chain = chain;
  }
  Description = description;
  Changed = 1;
}

TCustomColorGradeTexture* TColorGradeWrapper::GetTexture(T3DScreen* screen, int32_t mode, TBitmap* lookup) {
  const uint8_t kind = mode == 3 ? 1 : 0;
  if (!Texture || Texture->Kind != kind || Texture->Screen != screen) {
    if (Texture) TRefObject::Free(Texture);
    Texture = Create<TCustomColorGradeTexture>(screen, kind);
    Changed = 1;
  }
  // A new lookup (the picture was loaded again) changes the texture as a new chain does.
  if (!Changed && lookup == Texture->Source) return Texture;
  // The texture keeps its own reference on the lookup: it may refill itself after a
  // device loss, long after this call.
  if (lookup != Texture->Source) {
    if (lookup) TRefObject::AddRef(lookup);
    Texture->SetSource(lookup != nullptr, lookup);
  }
  Texture->SetChain(Chain);
  Texture->ReleaseDeviceObjects();
  Changed = 0;
  return Texture;
}

}  // namespace qv

/*
 * Manages the counted store item of a slide transition: Clone takes a reference for the copy and
 * Destroy gives back the one held.
 */
#include "slide_render/KroEffect.h"

namespace qv {

void TKroEffect::Destroy() {
  if (Attached) TRefObject::Release(Attached);
  Attached = nullptr;
  TRefObject::Destroy();
}

TKroEffect* TKroEffect::Clone() const {
  auto* copy = Create<TKroEffect>(EffectKind);
  copy->IntParams = IntParams;
  copy->FloatParams = FloatParams;
  copy->Flags = Flags;
  copy->Text = Text;
  copy->Smoothness = Smoothness;
  copy->Attached = Attached;
  if (Attached) TRefObject::AddRef(Attached);
  return copy;
}

}  // namespace qv

// A slide transition as the show source fills it: a kind, the parameter lists its kind
// reads, a text and the effects-store item it came from. The effect factory turns it
// into a filter; the scene keeps it in the slide's transition state.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

class TKroEffect : public TRefObject {
  QV_CLASS(TKroEffect, TRefObject)
 public:
  explicit TKroEffect(int32_t kind = 1) : EffectKind(kind) {}
  // Releases the store item.
  void Destroy() override;
  // Values below 0.1 become 0.001.
  void SetSmoothness(double value) { Smoothness = value >= 0.1 ? value : 0.001; }
  // Copies kind, lists, text, smoothness and the store item (one more reference); not
  // the variant count.
  TKroEffect* Clone() const;

  double Smoothness = 0.001;
  int32_t EffectKind;       // 1 to 12; 12 is a custom transition
  int32_t VariantCount = 0; // 0: the entry cannot be used
  std::vector<int32_t> IntParams;
  std::vector<float> FloatParams;
  std::vector<uint8_t> Flags;  // booleans
  std::u16string Text;
  // The effects-store item; for kind 12 the transition slide. Counted.
  TRefObject* Attached = nullptr;
};

}  // namespace qv

// Helpers of the list tests: rows of a fixed preferred size, and a tree with a list
// (or a list box) under a styled root.
#pragma once
#include <string>
#include <vector>

#include "controls/FrameList.h"
#include "controls/ListBox.h"
#include "gui/controls/FrameTestUtil.h"

namespace qv::test {

// A row whose preferred size is given, whatever it holds.
class TFixedRow : public TFrameListItem {
  QV_CLASS(TFixedRow, TFrameListItem)
 public:
  TFixedRow(TFrameList* list, int32_t index, int32_t w, int32_t h) : TFrameListItem(list, index), W(w), H(h) {}
  int32_t GetPreferredWidth() override { return W; }
  int32_t GetPreferredHeight(int32_t) override { return H; }
  int32_t W, H;
};

inline TFixedRow* AddFixedRow(TFrameList* list, int32_t w, int32_t h) {
  auto* row = Create<TFixedRow>(list, list->GetCount(), w, h);
  TRefObject::Release(row);  // the list keeps it
  return row;
}

inline Ref<TKeyboardData> KeyRecord(uint8_t kind, uint16_t code, uint8_t shift = 0) {
  auto key = MakeRef<TKeyboardData>();
  key->Kind = kind;
  key->Key = code;
  key->Shift = shift;
  return key;
}

// A wheel record of whole steps (positive: away from the user), or of a fraction of a
// step when steps is 0.
inline Ref<TFrameMouseData> WheelRecord(int32_t steps, float delta = 0) {
  auto m = MakeRef<TFrameMouseData>();
  m->Kind = mkWheel;
  MakeWheelInfo(m->Wheel, steps, 0, nullptr);
  if (steps == 0) m->Wheel.DeltaY = delta;
  return m;
}

}  // namespace qv::test

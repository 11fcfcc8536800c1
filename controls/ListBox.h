// The scrolling list: a scroll box whose content panel holds one frame list named
// "list", sized to the list, scrolled to keep the focused row in view, with Page Up,
// Page Down and the mouse wheel on top of the list's own keys.
#pragma once
#include <cstdint>
#include <string>

#include "controls/ScrollBox.h"

namespace qv {

class TFrameList;
class TFrameListItem;

// Option bits of the list box.
enum : uint32_t { lboFixedWheelStep = 2 };

class TFrameListBox : public TFrameScrollBox {
  QV_CLASS(TFrameListBox, TFrameScrollBox)
 public:
  explicit TFrameListBox(TDrawFrame* frame);
  void AfterConstruction() override;

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Resized() override;
  bool HitTest(int32_t, int32_t) override { return false; }
  int32_t GetPreferredWidth() override;

  // Makes the inner list on the content panel; descendants may make their own kind.
  virtual TFrameList* CreateList();

  // Sizes the content panel and the list to the list's preferred size and the viewport.
  void ArrangeList();
  // Scrolls the least that shows the rectangle (content coordinates) vertically.
  void RevealRect(const TRect& rect);
  void RevealFocused();
  TFrameListItem* PageUpTarget(TFrameListItem* focused);
  TFrameListItem* PageDownTarget(TFrameListItem* focused);
  // The vertical scroll offset (0 at the top, growing downwards).
  int32_t GetScrollOffset() const;
  void SetScrollOffset(int32_t offset);
  void SetOption(uint32_t bit, bool on) { Options = on ? (Options | bit) : (Options & ~bit); }

  TFrameList* List = nullptr;  // not counted: the content panel holds it
  uint32_t Options = 0;
  bool ListFillsContent = false;
  bool FitListToWidth = false;
  // Pixels per unit of a precise (touchpad) wheel delta.
  double WheelFactor = 40.0;

 private:
  void KeyFromList(TKeyboardData* key);
  void WheelFromList(TFrameMouseData* mouse);
  int32_t FArranging = 0;
};

TFrameListBox* CreateListBox(TDrawFrame* parent, const std::u16string& name);

}  // namespace qv

// The information icon of a control with an explanation: a small image in a child frame
// of the control that lights up while the pointer is over the control and, when the
// control or the icon is clicked, shows the explanation in a drawn message box.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "controls/FrameControl.h"
#include "controls/PressTracker.h"

namespace qv {

class TBitmap;
class TDirectBitmap;
class TFrameImage;

// Icon states.
enum : uint8_t { phsNormal = 0, phsHot = 1, phsPressed = 2 };

class TPopupHintHelper : public TEventHandler {
  QV_CLASS(TPopupHintHelper, TEventHandler)
 public:
  explicit TPopupHintHelper(TFrameControl* host);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  std::vector<std::u16string>& GetLines() { return Lines; }
  // Shows the lines in a message box; true when the box answered 1.
  bool ShowHint();
  // 0 (16 px) below 125 %, 1 (20 px) below 150 %, 2 (24 px) below 200 %, else 3 (32 px).
  int32_t SizeLevel();
  // The icon of a state at the host's size level, inverted in the dark scheme; held by
  // the cache.
  TBitmap* GetImage(uint8_t state);
  void ShowState(uint8_t state);
  // The icon state of the tracker: pressed while the box is up, hot while the pointer is
  // over the host.
  uint8_t IconState() const;

  TFrameControl* Host = nullptr;  // not counted: the host's tags hold the helper
  std::vector<std::u16string> Lines;
  TFrameImage* Icon = nullptr;    // a child of the host; nil once it is gone
  TDirectBitmap* Images[4][4] = {};  // state x size level
  // The host is the one part: hovered by its moves, held while the box is up.
  TPressTracker Press;

 protected:
  void Destroy() override;
};

// The control's helper, made and added to its tags on first use.
TPopupHintHelper* GetPopupHint(TFrameControl* control);

// A copy with red, green and blue inverted and alpha kept (the caller's reference).
TDirectBitmap* InvertBitmapImage(TBitmap* bitmap);
// The built-in hint icon of a state and size level as a 32-bit bitmap (the caller's
// reference); nil for a missing or damaged picture.
TDirectBitmap* LoadHintIcon(uint8_t state, int32_t level);

}  // namespace qv

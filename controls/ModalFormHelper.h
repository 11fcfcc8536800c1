// The OK / Cancel pair of a modal panel: the two buttons with localised captions at the
// bottom right of the panel, and Escape anywhere on the form as Cancel.
#pragma once
#include <cstdint>
#include <string>

#include "controls/FrameControl.h"

namespace qv {

class TFrameButton;

// Flag bits of TModalFormHelper.
enum : uint32_t { mfhOk = 1, mfhCancel = 2 };
// Results told to the callback.
enum : int32_t { mfrOk = 1, mfrCancel = 2 };

// OK and Cancel buttons with localised captions at the bottom right of a panel, and
// Escape anywhere on the form as Cancel.
class TModalFormHelper : public TEventHandler {
  QV_CLASS(TModalFormHelper, TEventHandler)
 public:
  using TResultCallback = TMethod<void(TModalFormHelper* helper, int32_t result)>;
  using TCaptionCallback = TMethod<void(TModalFormHelper* helper, int32_t result, std::u16string& caption)>;

  TModalFormHelper(TFrameControl* panel, uint32_t flags);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void UpdateCaptions();
  void Layout();
  // Unsubscribes from the panel, its root and the buttons.
  void Detach();

  TFrameControl* Panel = nullptr;  // not counted
  TFrameControl* Root = nullptr;   // not counted
  TFrameButton* OkButton = nullptr;
  TFrameButton* CancelButton = nullptr;
  bool RightAligned = true;
  TResultCallback OnResult;
  TCaptionCallback OnCaption;

 protected:
  void Destroy() override;

 private:
  void Report(int32_t result);
};

}  // namespace qv

// The base of the drawn dialogs: a form component with a content panel above a row of
// buttons laid out from the right edge; the two named buttons end the form with modal
// result 1 (OK) and 0 (Cancel).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "controls/FormServices.h"
#include "controls/FramePanel.h"

namespace qv {

class TFrameButton;

// Button names whose clicks end a TFrameDialogForm with modal result 1 and 0.
extern const char16_t* const kDialogOkName;
extern const char16_t* const kDialogCancelName;

// A button from the button factory in a new child frame of the parent, which holds
// the only reference; nil without a factory or a parent.
TFrameButton* NewDialogButton(TFrameControl* parent, const std::u16string& name);

// A row of buttons laid out from the right edge; tells its content-changed callback
// whenever a button is added.
class TButtonsPanel : public TFramePanel {
  QV_CLASS(TButtonsPanel, TFramePanel)
 public:
  explicit TButtonsPanel(TDrawFrame* frame);
  void AfterConstruction() override;

  // The handler, when given, hears the button's clicks (13).
  TFrameButton* AddButton(const std::u16string& caption, const std::u16string& name, TEventHandler* handler);
  void LayoutButtons();
  void Resized() override;
  void ContentChanged(TFrameControl* child) override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t width) override;

  std::vector<TFrameButton*> Buttons;  // children of the panel
  TMethod<void(TButtonsPanel* panel)> OnContentChanged;
  int32_t MarginLeft = 10, MarginTop = 13, MarginRight = 10, MarginBottom = 13, Gap = 8;
};

// A content panel above a row of buttons; the two named buttons end the form.
class TFrameDialogForm : public TFormComponent {
  QV_CLASS(TFrameDialogForm, TFormComponent)
 public:
  using TFormComponent::TFormComponent;

  void Init() override;
  void Resized() override;
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  TFramePanel* GetClientPanel();
  TButtonsPanel* GetButtonsPanel();
  void LayoutPanels();
  // The content area's size; the row of buttons comes on top of it.
  void SetClientSize(int32_t width, int32_t height);

  TFramePanel* ClientPanel = nullptr;     // children of the form component
  TButtonsPanel* ButtonsPanel = nullptr;

 private:
  void ButtonsChanged(TButtonsPanel*) { LayoutPanels(); }
};

}  // namespace qv

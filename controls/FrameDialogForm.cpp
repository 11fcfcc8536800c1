/*
 * Lays out a dialog as a content panel above an optional row of buttons and turns clicks on two
 * reserved button names into the modal result. Both panels are created on first request. A new
 * button calls OnContentChanged, which leads to LayoutPanels; a resize of the form ends there too.
 * Clicks reach HandleEvent for buttons the form is subscribed to, for example by passing itself as
 * the handler to AddButton.
 */
#include "controls/FrameDialogForm.h"

#include <algorithm>
#include <cmath>

#include "controls/ControlStyles.h"
#include "controls/FrameCaption.h"
#include "controls/UnstyledControls.h"

namespace qv {

const char16_t* const kDialogOkName = u"{BCE04BDD-5BD4-4F17-84A8-57933FAF6C5A}";
const char16_t* const kDialogCancelName = u"{11B26CFF-2F32-4603-BE9D-78D2CAFB49BB}";

TFrameButton* NewDialogButton(TFrameControl* parent, const std::u16string& name) {
  if (!parent) return nullptr;
  TDrawFrame* frame = parent->CreateChildFrame();
  if (!frame) return nullptr;
  TFrameButton* button = ButtonFactory(frame, name);
  if (button) TRefObject::Release(button);  // the parent's reference remains
  return button;
}

// ---- TButtonsPanel ----------------------------------------------------------------------

TButtonsPanel::TButtonsPanel(TDrawFrame* frame) : TFramePanel(frame) {}

// Turns the unscaled margins into pixels. In the default rounding mode nearbyint takes halves to
// the even number: at scale 1.25, 10 gives 12.5 and becomes 12, while 13 gives 16.25 and becomes
// 16.
void TButtonsPanel::AfterConstruction() {
  TFramePanel::AfterConstruction();
  TControlStyles* styles = GetStyles();
  const double sx = styles->ScaleX, sy = styles->ScaleY;
  auto scaled = [](int32_t v, double s) { return static_cast<int32_t>(std::nearbyint(v * s)); };
  MarginLeft = scaled(10, sx);
  MarginRight = scaled(10, sx);
  Gap = scaled(8, sx);
  MarginTop = scaled(13, sy);
  MarginBottom = scaled(13, sy);
}

TFrameButton* TButtonsPanel::AddButton(const std::u16string& caption, const std::u16string& name,
                                       TEventHandler* handler) {
  TFrameButton* button = NewDialogButton(this, name);
  if (!button) return nullptr;
  button->SetName(name);
  button->GetCaption()->SetText(caption);
  if (handler) button->GetEvents()->Subscribe(fnClick, handler);
  // The button must be in the list before ContentChanged, because the form's callback asks for the
  // preferred height, which is computed from this list. The LayoutButtons call below places the
  // button even when no callback is set.
  Buttons.push_back(button);
  ContentChanged(button);
  LayoutButtons();
  return button;
}

void TButtonsPanel::ContentChanged(TFrameControl* child) {
  if (OnContentChanged) OnContentChanged(this);
  TFramePanel::ContentChanged(child);
}

// Walks the list backwards, so the button added last stands rightmost. With width 300, right
// margin 10, gap 8 and two buttons of 80, the last one starts at 210 and the one before it at 122.
void TButtonsPanel::LayoutButtons() {
  int32_t x = Width - MarginRight;
  for (auto it = Buttons.rbegin(); it != Buttons.rend(); ++it) {
    TFrameButton* b = *it;
    x -= b->Width;
    b->SetPosition(x, (Height - b->Height) / 2);
    x -= Gap;
  }
}

void TButtonsPanel::Resized() {
  LayoutButtons();
  TFramePanel::Resized();
}

int32_t TButtonsPanel::GetPreferredWidth() {
  if (Buttons.empty()) return 0;
  int32_t w = MarginLeft + MarginRight + static_cast<int32_t>(Buttons.size() - 1) * Gap;
  for (TFrameButton* b : Buttons) w += b->Width;
  return w;
}

int32_t TButtonsPanel::GetPreferredHeight(int32_t) {
  // An empty row asks for no height, not even its margins, so the content panel keeps the whole
  // form.
  if (Buttons.empty()) return 0;
  int32_t h = 0;
  for (TFrameButton* b : Buttons) h = std::max(h, b->Height);
  return h + MarginTop + MarginBottom;
}

// ---- TFrameDialogForm -----------------------------------------------------------------

void TFrameDialogForm::Init() {
  GetClientPanel()->SetColor(GetStyles()->DialogFill | 0xFF000000u);
}

TFramePanel* TFrameDialogForm::GetClientPanel() {
  if (!ClientPanel) {
    // The member is a plain pointer; after the Release the panel lives by its parent's reference.
    // It is set before LayoutPanels, which skips a panel that is still null.
    ClientPanel = CreateFramePanel(CreateChildFrame(), u"");
    TRefObject::Release(ClientPanel);
    LayoutPanels();
  }
  return ClientPanel;
}

TButtonsPanel* TFrameDialogForm::GetButtonsPanel() {
  if (!ButtonsPanel) {
    ButtonsPanel = Create<TButtonsPanel>(CreateChildFrame());
    TRefObject::Release(ButtonsPanel);
    ButtonsPanel->OnContentChanged = TMethod<void(TButtonsPanel*)>::Bind<&TFrameDialogForm::ButtonsChanged>(this);
    LayoutPanels();
  }
  return ButtonsPanel;
}

// The row takes its preferred height from the bottom and the content panel gets the rest. With
// form height 300 and a row of 51, the content ends at 249.
void TFrameDialogForm::LayoutPanels() {
  int32_t contentBottom = Height;
  if (ButtonsPanel) {
    const int32_t h = ButtonsPanel->GetPreferredHeight(Width);
    ButtonsPanel->SetBounds(TRect{0, Height - h, Width, Height});
    contentBottom = Height - h;
  }
  if (ClientPanel) ClientPanel->SetBounds(TRect{0, 0, Width, contentBottom});
}

void TFrameDialogForm::Resized() {
  LayoutPanels();
  TFormComponent::Resized();
}

// Counts the row as it is now, so add the buttons first: a button added later makes the row take
// its height from the content panel.
void TFrameDialogForm::SetClientSize(int32_t width, int32_t height) {
  SetSize(width, height + (ButtonsPanel ? ButtonsPanel->GetPreferredHeight(width) : 0));
}

// Ending the form does not consume the event; the base class still receives it. Without Services
// the two buttons end nothing.
void TFrameDialogForm::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (value == fnClick) {
    if (auto* button = dynamic_cast<TFrameButton*>(sender)) {
      const std::u16string name = button->GetName();
      if (name == kDialogCancelName) {
        if (Services) Services->EndModal(0);
      } else if (name == kDialogOkName) {
        if (Services) Services->EndModal(1);
      }
    }
  }
  TFormComponent::HandleEvent(sender, value, param);
}

}  // namespace qv

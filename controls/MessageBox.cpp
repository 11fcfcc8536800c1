/*
 * Builds message boxes and runs them modally, answering with the index of the pressed button.
 * ShowMessageBoxEx packs its arguments into a request and hands it to MessageBoxHook if one is
 * set; otherwise BuildMessageBox fills a new hidden form and ShowModalForm runs it. Adding a
 * button, text line or extra control ends in Layout, which recomputes the whole geometry, so the
 * form has its final size before it is placed. A click stores PressedIndex before ending the modal
 * loop, and ShowMessageBoxEx reads it back afterwards. The box keeps plain pointers to its parts;
 * the frame tree under the form's services holds the references.
 */
#include "controls/MessageBox.h"

#include <algorithm>
#include <cmath>

#include "controls/ControlStyles.h"
#include "controls/FrameCaption.h"
#include "controls/FrameDialogForm.h"
#include "controls/StyledControl.h"
#include "controls/UnstyledControls.h"
#include "data/Translate.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "text/TextElement.h"

namespace qv {

// While this is null a real box is shown; once set, ShowMessageBoxEx calls it instead and builds
// no form.
TMessageBoxHook MessageBoxHook = nullptr;

namespace {

// Unscaled; BuildMessageBox passes it through the box's Scale before wrapping.
constexpr int32_t kWrapWidth = 420;

// Rounds odd values up: 251 becomes 252, 250 stays.
int32_t MakeEven(int32_t v) { return (v & 1) ? v + 1 : v; }

// Line breaks need no case here, since BuildMessageBox splits the text at them before wrapping.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

// "Save && E&xit" becomes "Save  Exit", with both blanks kept. The result is never longer than the
// input, so one reserve is enough.
std::u16string RemoveAllAmpersands(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text)
    if (c != u'&') out += c;
  return out;
}

// ---- TFrameMessageBox -----------------------------------------------------------------

TFrameMessageBox::TFrameMessageBox(TFrameControl* owner, bool followOwner, bool initialise, bool takeFocus)
    : TFormComponent(owner, followOwner, initialise, takeFocus) {}

// The order matters: the icon's frame is created on MessagePanel, and Layout does nothing until
// both panels exist. Each Release drops the creation reference, leaving the part to the frame
// tree.
void TFrameMessageBox::Init() {
  TControlStyles* styles = GetStyles();
  MessagePanel = CreateFramePanel(CreateChildFrame(), u"");
  // The OR forces the top byte to FF whatever the style holds, so 0x00F0F0F0 becomes 0xFFF0F0F0.
  MessagePanel->SetColor(styles->DialogFill | 0xFF000000u);
  TRefObject::Release(MessagePanel);
  ButtonPanel = CreateFramePanel(CreateChildFrame(), u"");
  ButtonPanel->SetColor(styles->DefaultFill | 0xFF000000u);
  TRefObject::Release(ButtonPanel);
  Icon = CreateFrameImage(MessagePanel->CreateChildFrame(), u"");
  TRefObject::Release(Icon);
  Owner->GetEvents()->Subscribe(fnResized, this);
}

// The subscription is removed first so that Owner cannot notify a destroyed box. Clearing the
// vectors frees nothing, as they hold uncounted pointers.
void TFrameMessageBox::Destroy() {
  if (Owner && Owner->Events) Owner->Events->Unsubscribe(fnResized, this);
  Buttons.clear();
  TextLines.clear();
  ExtraControls.clear();
  TFormComponent::Destroy();
}

// The button's place in Buttons is the index later reported in PressedIndex, so the order of the
// calls decides the answers.
TFrameButton* TFrameMessageBox::AddButton(const std::u16string& caption) {
  TFrameButton* button = NewDialogButton(ButtonPanel, u"");
  if (!button) return nullptr;
  button->SetWidthFlags(bsfDialogButton);
  button->GetCaption()->SetText(RemoveAllAmpersands(caption));
  button->GetEvents()->Subscribe(fnClick, this);
  Buttons.push_back(button);
  Layout();
  return button;
}

// Wraps one paragraph into as many captions as it needs. Each pass starts with the whole rest of
// the text and moves the end back to a word start until the line fits. Empty text still adds one
// empty caption, which keeps blank lines visible.
void TFrameMessageBox::AddTextLine(const std::u16string& text, int32_t wrapWidth) {
  const std::u16string all = RemoveAllAmpersands(text);
  const size_t n = all.size();
  // The widths of every range of the text, measured once: a line longer than the most
  // characters that can fit the wrap width is cut without being shown.
  Ref<TTextElement> widths;
  size_t from = 0;  // each line is all[from, end)
  do {
    TFrameCaption* caption = CreateFrameCaption(MessagePanel->CreateChildFrame(), u"");
    TRefObject::Release(caption);
    if (!widths && n > 0 && caption->Frame)
      widths = Ref<TTextElement>::Adopt(caption->Frame->CreateTextLayout(all, 1, int32_t(n), caption->Font, 0));
    // The layout counts characters from 1, hence from + 1. Without a layout the bound is n, and
    // each line is found by measuring the caption alone.
    const size_t most = widths ? size_t(std::max(widths->MaxFitCount(int32_t(from + 1), wrapWidth), 0)) : n;
    // A word start: a non-blank character after a blank.
    const auto wordStart = [&](size_t p) { return IsBlank(all[p - 1]) && !IsBlank(all[p]); };
    size_t end = n;
    for (;;) {
      // With "one two three" and a bound of 9, the search goes down from 9 to 8, where "three"
      // starts, so the line becomes "one two " and the next begins at 8.
      if (end - from > most) {
        // Cutting word by word passes every word start from the end down: the first one
        // that may fit is the last one within the bound.
        size_t start = from + most;
        while (start > from && !wordStart(start)) --start;
        // With "extraordinary day" and a bound of 5 no word start is found, so stop runs from 6 to
        // 14 and the line is "extraordinary ". It is accepted without measuring, because it cannot
        // be cut any further.
        if (start == from) {
          // None: the cutting stops at the first word start past the bound, or at the end.
          size_t stop = from + most + 1;
          while (stop < end && !wordStart(stop)) ++stop;
          caption->SetText(all.substr(from, stop - from));
          end = stop;
          break;
        }
        end = start;
        continue;
      }
      // The character bound is only an upper limit; the caption's own preferred width decides.
      caption->SetText(all.substr(from, end - from));
      if (caption->GetPreferredWidth() <= wrapWidth) break;
      // The last word with the blanks that follow it goes to the next line.
      size_t cut = end;
      while (cut > from && IsBlank(all[cut - 1])) --cut;
      size_t start = cut;
      while (start > from && !IsBlank(all[start - 1])) --start;
      // A single word wider than the wrap width stays on its line.
      if (start == from) break;
      end = start;
    }
    caption->SetSize(caption->GetPreferredWidth(), caption->GetPreferredHeight(caption->GetPreferredWidth()));
    TextLines.push_back(caption);
    // Here end is past from unless the text is empty, so each pass consumes something and the loop
    // terminates.
    from = end;
  } while (from < n);
  Layout();
}

void TFrameMessageBox::AddExtraControl(TFrameControl* control) {
  if (!control) return;
  ExtraControls.push_back(control);
  Layout();
}

TFrameButton* TFrameMessageBox::GetButton(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(Buttons.size())) return nullptr;
  return Buttons[static_cast<size_t>(index)];
}

// Sizes the message panel to its contents, puts the button panel below it and then resizes the box
// and its form. The lock makes a nested call return at once, for instance when resizing the form
// makes Owner send fnResized.
void TFrameMessageBox::Layout() {
  if (FLayoutLock || !MessagePanel || !ButtonPanel) return;
  ++FLayoutLock;
  // Lowers the lock on every way out of the method.
  struct TUnlock {
    int32_t& Lock;
    ~TUnlock() { --Lock; }
  } unlock{FLayoutLock};
  auto S = [this](int32_t v) { return Scale(v); };
  const int32_t n = static_cast<int32_t>(Buttons.size());
  int32_t buttonsWidth = S(10) + S(10) + std::max(0, n - 1) * S(8);
  for (TFrameButton* b : Buttons) buttonsWidth += b->Width;

  int32_t textHeight = 0, widest = 0;
  for (TFrameCaption* line : TextLines) {
    textHeight += line->Height;
    widest = std::max(widest, line->Width);
  }
  // Icon and text are centred against the taller of the two. At scale 1, a 32 by 32 icon and 13 of
  // text give a block of 32, the icon at y 24, and the text at x 72 and y 24 + 9 = 33.
  int32_t block = textHeight, textX = S(16);
  if (Icon && Icon->Width >= 1) {
    block = std::max(Icon->Height, textHeight);
    Icon->SetPosition(S(24), S(24) + (block - Icon->Height) / 2);
    textX = S(24) + Icon->Width + S(16);
  }
  int32_t y = S(24) + (block - textHeight) / 2;
  for (TFrameCaption* line : TextLines) {
    line->SetPosition(textX, y);
    y += line->Height;
  }
  // Extra controls stack under the block, aligned with the text; block grows by each height, so
  // the next one lands below.
  if (!ExtraControls.empty()) {
    ++block;
    for (TFrameControl* c : ExtraControls) {
      c->SetPosition(textX, S(24) + S(15) + block);
      block += c->Height;
      widest = std::max(widest, c->Width);
    }
  }
  // The widest of text, button row and minimum wins. Two buttons of 75 at scale 1 need 20 + 8 +
  // 150 = 178, so the minimum of 250 applies.
  const int32_t w = MakeEven(std::max({textX + widest + S(16), buttonsWidth, S(250)}));
  const int32_t h = MakeEven(block + S(24) + S(24));
  MessagePanel->SetBounds(TRect{0, 0, w, h});

  const int32_t panelHeight = MakeEven(Buttons.empty() ? 0 : 2 * Buttons[0]->Height);
  ButtonPanel->SetBounds(TRect{0, h, w, h + panelHeight});
  // Placed from the right in reverse, so the last button added is rightmost. With w = 250 and two
  // buttons of 75, the last goes to x 165 and the first to x 82.
  int32_t x = w - S(10);
  for (auto it = Buttons.rbegin(); it != Buttons.rend(); ++it) {
    TFrameButton* b = *it;
    x -= b->Width;
    b->SetPosition(x, (panelHeight - b->Height) / 2);
    x -= S(8);
  }
  SetBounds(TRect{0, 0, w, h + panelHeight});
  if (Services) Services->SetClientSize(w, h + panelHeight);
}

void TFrameMessageBox::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (value == fnResized && sender == Owner) {
    Layout();
  } else if (value == fnClick) {
    const auto it = std::find(Buttons.begin(), Buttons.end(), sender);
    if (it != Buttons.end()) {
      // Must be set before EndModal, since ShowMessageBoxEx reads it once the modal loop has
      // returned.
      PressedIndex = static_cast<int32_t>(it - Buttons.begin());
      if (Services) Services->EndModal(1);
    }
  }
  TFormComponent::HandleEvent(sender, value, param);
}

// ---- Icons ----------------------------------------------------------------------------

void SetMessageBoxIcon(TFrameImage* image, TMessageBoxIcon& icon, bool release) {
  // Releases the icon's image on every return, including the early ones. It works through a
  // reference, so the caller's record ends up with a null Image and cannot be freed twice.
  struct TDrop {
    TMessageBoxIcon& Icon;
    bool Release;
    ~TDrop() {
      if (Release && Icon.Image) {
        TRefObject::Free(Icon.Image);
        Icon.Image = nullptr;
      }
    }
  } drop{icon, release};
  if (!image) return;
  TBitmap* bitmap = icon.Image ? icon.Image->GetBitmap() : nullptr;
  if (!bitmap) {
    image->SetBitmap(nullptr, false, 0);
    return;
  }
  // The image keeps its own reference, since the icon's image may go first.
  TRefObject::AddRef(bitmap);
  image->SetBitmap(bitmap, true, 0);
  // Scaling needs both sizes to be positive and at least one to differ from the bitmap. A 48 by 48
  // bitmap wanted at 24 by 24 gets a factor of 0.5 on each axis.
  if (icon.Width > 0 && icon.Height > 0 && (icon.Width != bitmap->Width() || icon.Height != bitmap->Height())) {
    image->SetSize(icon.Width, icon.Height);
    image->SetTransform(TFloatPoint{0, 0}, TFloatPoint{0, 0},
                        TFloatPoint{float(icon.Width) / float(bitmap->Width()), 0},
                        TFloatPoint{0, float(icon.Height) / float(bitmap->Height())});
  }
}

void LoadStockIcon(TMessageBoxIcon& icon, uint8_t kind) {
  // Cleared first, so that each early return leaves an empty record.
  icon = TMessageBoxIcon{};
  TIconUtils* provider = GetIconUtils();
  if (!provider) return;
  std::u16string name;
  provider->GetStockIconName(name, kind);
  if (name.empty()) return;
  GetNamedIcon(icon, name, 0, 0);
}

// ---- Running a box --------------------------------------------------------------------

TFrameMessageBox* CreateMessageBoxForm() {
  TFormServices* services = CreateDialogServices(fkDialog, ddSoftware);
  if (!services) return nullptr;
  services->Name = u"MessageBox";
  auto* box = Create<TFrameMessageBox>(services->RootControl, false, true, true);
  TRefObject::Release(box);  // the root control holds it
  box->Layout();
  return box;
}

// Takes over the request's icon image: it is released whether or not the form can be created, and
// Icon.Image is null afterwards.
TFrameMessageBox* BuildMessageBox(TMessageBoxRequest& request) {
  TFrameMessageBox* box = CreateMessageBoxForm();
  if (!box) {
    if (request.Icon.Image) TRefObject::Free(request.Icon.Image);
    request.Icon.Image = nullptr;
    return nullptr;
  }
  TFormServices* services = box->Services;
  services->SetCaption(request.Caption);
  // Added before any other extra control, because ShowMessageBoxEx reads the check state from
  // ExtraControls[0].
  if (!request.CheckText.empty()) {
    if (TDrawFrame* frame = box->MessagePanel->CreateChildFrame()) {
      if (TFrameCheckBox* check = CheckBoxFactory(frame, u"")) {
        TRefObject::Release(check);
        check->GetCaption()->SetText(RemoveAllAmpersands(request.CheckText));
        check->SetChecked(request.CheckValue);
        check->SetSize(check->GetPreferredWidth(), check->GetPreferredHeight(check->GetPreferredWidth()));
        box->AddExtraControl(check);
      }
    }
  }
  // This does not run Layout itself; the AddTextLine calls below do, and so make room for the
  // icon.
  SetMessageBoxIcon(box->Icon, request.Icon, true);
  for (size_t i = 0; i < request.Buttons.size(); ++i) {
    TFrameButton* b = box->AddButton(request.Buttons[i]);
    if (!b) continue;
    if (static_cast<int32_t>(i) == request.DefaultIndex) {
      b->SetDefault(true);
      b->SetFocus();
    } else {
      b->SetCancel(static_cast<int32_t>(i) == request.CancelIndex);
    }
  }
  // Without captions a single "Ok" button is made, whose index is 0.
  if (request.Buttons.empty()) {
    if (TFrameButton* b = box->AddButton(u"Ok"))
      if (request.DefaultIndex == 0) {
        b->SetDefault(true);
        b->SetFocus();
      }
  }
  // A lone button becomes the cancel button whatever CancelIndex says, even if it is also the
  // default.
  if (box->Buttons.size() == 1) box->Buttons[0]->SetCancel(true);

  const int32_t wrap = box->Scale(kWrapWidth);
  // CR, LF and CR LF each end a line; the break itself is never shown.
  const std::u16string& text = request.Text;
  // "a\r\nb" yields "a" and "b": at the CR the first line is added, the LF is skipped and start
  // moves to 3.
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    box->AddTextLine(text.substr(start, i - start), wrap);
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  // Adds what follows the last break, so there is at least one line; text ending in a break gets
  // an empty last line.
  box->AddTextLine(text.substr(start), wrap);

  // Placement comes last because each added line may still change the form's size.
  if (IsFormShown(request.Owner)) {
    TRect r;
    request.Owner->GetBounds(r);
    services->CenterInRect(r);
  } else {
    services->CenterOnWorkArea();
  }
  return box;
}

int32_t ShowMessageBoxEx(TFormServices* owner, const std::u16string& text, const std::u16string& caption,
                         const std::u16string& checkText, const std::u16string* captions, int32_t highIndex,
                         bool* checkValue, TMessageBoxIcon icon, int32_t defaultIndex, int32_t cancelIndex) {
  TMessageBoxRequest request;
  request.Owner = owner;
  request.Text = text;
  request.Caption = caption;
  request.CheckText = checkText;
  // highIndex is inclusive: 1 copies captions[0] and captions[1], while -1 copies nothing.
  if (captions)
    for (int32_t i = 0; i <= highIndex; ++i) request.Buttons.push_back(captions[i]);
  request.CheckValue = checkValue && *checkValue;
  request.Icon = icon;
  request.DefaultIndex = defaultIndex;
  request.CancelIndex = cancelIndex;
  if (MessageBoxHook) {
    const int32_t answer = MessageBoxHook(request);
    // BuildMessageBox does not run on this path, so the image has to be released here.
    if (request.Icon.Image) TRefObject::Free(request.Icon.Image);
    if (checkValue) *checkValue = request.CheckValue;
    return answer;
  }
  TFrameMessageBox* box = BuildMessageBox(request);
  if (!box) return cancelIndex;
  // Adopting the services frees the form when this function returns. The extra reference keeps the
  // box readable after the modal loop and, being declared later, is dropped first.
  Ref<TFormServices> services = Ref<TFormServices>::Adopt(box->Services);
  Ref<TFrameMessageBox> keep(box);
  box->PressedIndex = -1;
  const uint8_t result = ShowModalForm(services.Get(), owner);
  // A zero result or an untouched PressedIndex of -1 means that no button ended the box.
  const int32_t answer = result && box->PressedIndex >= 0 ? box->PressedIndex : cancelIndex;
  // The check state is written back however the box was closed, even when the answer is
  // cancelIndex.
  if (checkValue && !box->ExtraControls.empty())
    if (auto* check = dynamic_cast<TFrameCheckBox*>(box->ExtraControls[0])) *checkValue = check->IsChecked();
  return answer;
}

int32_t ShowMessageBox(TFormServices* owner, const std::u16string& text, const std::u16string& caption,
                       const std::u16string* captions, int32_t highIndex, TMessageBoxIcon icon, int32_t defaultIndex,
                       int32_t cancelIndex) {
  return ShowMessageBoxEx(owner, text, caption, u"", captions, highIndex, nullptr, icon, defaultIndex, cancelIndex);
}

}  // namespace qv

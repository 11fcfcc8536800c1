/*
 * Creates the editors of an options list and lets their values be read and written as text. Each
 * New function builds a property on a frame, puts a control into it and registers that control
 * with SetEditor. The simple kinds share TOptionsPropProxy and differ in the accessor function
 * they store, which reads or writes depending on its set argument. The drop-down and colour kinds
 * have classes of their own, whose SetCaption takes a configuration string rather than a plain
 * label.
 */
#include "controls/OptionProps.h"

#include "controls/ColorDlgHelper.h"
#include "controls/ComboHelper.h"
#include "controls/EditBox.h"
#include "controls/FrameCaption.h"
#include "controls/FrameEditText.h"
#include "controls/MemoParagraph.h"
#include "controls/UnstyledControls.h"
#include "core/ColorText.h"
#include "core/StringList.h"

namespace qv {

namespace {

// Values are shown as they are: the caption's ampersand filter is off while they are set.
void SetLiteralText(TFrameCaption* caption, const std::u16string& text) {
  // The filter has to be off during SetText and is put back at once, so later texts set in the
  // usual way are still filtered.
  if (!caption) return;
  const TFrameCaption::TTextFilter filter = caption->TextFilter;
  caption->TextFilter = nullptr;
  caption->SetText(text);
  caption->TextFilter = filter;
}

// The digits and the minus sign are plain ASCII, so widening each char is a correct conversion.
std::u16string IndexText(int32_t v) {
  const std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

// The button of a button-like kind: it takes the width the line gives it.
TFrameButton* MakeButton(TOptionsProp* prop) {
  TFrameButton* button = ButtonFactory(prop->CreateChildFrame(), u"");
  if (!button) return nullptr;
  TRefObject::Release(button);  // the property's tree holds it
  button->SetWidthFlags(bsfTakeGivenSize);
  return button;
}

// The three states travel as "0", "1" and "2" for grey; when setting, any other text unchecks the
// box.
void CheckAccessor(std::u16string& text, TFrameControl* editor, const std::u16string& newText, bool set) {
  TFrameCheckBox* box = static_cast<TFrameCheckBox*>(editor);
  if (!set) {
    text = box->State == cbChecked ? u"1" : box->State == cbGrey ? u"2" : u"0";
  } else if (newText == u"1") {
    box->SetChecked(true);
  } else if (newText == u"2") {
    box->SetState(cbGrey);
  } else {
    box->SetChecked(false);
  }
}

void EditAccessor(std::u16string& text, TFrameControl* editor, const std::u16string& newText, bool set) {
  // The cast is unchecked, so this accessor may only be paired with the editor that NewEditProp
  // creates.
  TFrameEdit* edit = static_cast<TFrameEdit*>(editor);
  if (set)
    edit->SetText(newText);
  else
    text = edit->GetText();
}

void EditTextAccessor(std::u16string& text, TFrameControl* editor, const std::u16string& newText, bool set) {
  TFrameEditText* edit = static_cast<TFrameEditText*>(editor);
  if (set)
    edit->SetText(newText);
  else
    text = edit->GetText();
}

// Writing replaces the whole content through the selection. Positions count from 1, so after
// setting "abc" the caret goes to 4, behind the last character.
void MemoAccessor(std::u16string& text, TFrameControl* editor, const std::u16string& newText, bool set) {
  TFrameMultiline* memo = static_cast<TFrameMultiline*>(editor);
  if (!set) {
    text = memo->GetText();
    return;
  }
  std::u16string old;
  memo->SetSelection(1, memo->Length());
  memo->ReplaceSelection(newText, old);
  memo->SetSelection(static_cast<int32_t>(newText.size()) + 1, 0);
}

// The value of a button property is its own caption, written literally so that an ampersand in it
// survives.
void ButtonAccessor(std::u16string& text, TFrameControl* editor, const std::u16string& newText, bool set) {
  TFrameCaption* caption = static_cast<TFrameButton*>(editor)->GetCaption();
  if (!caption) return;
  if (set)
    SetLiteralText(caption, newText);
  else
    text = caption->Text;
}

TOptionsPropProxy* NewProxy(TDrawFrame* frame, TOptionsPropProxy::TAccessor accessor) {
  TOptionsPropProxy* prop = Create<TOptionsPropProxy>(frame);
  prop->Accessor = accessor;
  return prop;
}

}  // namespace

// The caption serves as both the editor and the label of the property.
TOptionsProp* NewLabelProp(TDrawFrame* frame) {
  TOptionsProp* prop = Create<TOptionsProp>(frame);
  TFrameCaption* caption = CreateFrameCaption(prop->CreateChildFrame(), u"");
  TRefObject::Release(caption);  // the property's tree holds it
  caption->SetAlignment(caLeft);
  prop->SetEditor(caption, caption);
  return prop;
}

TOptionsProp* NewCheckProp(TDrawFrame* frame) {
  TOptionsPropProxy* prop = NewProxy(frame, CheckAccessor);
  TFrameCheckBox* box = CheckBoxFactory(prop->CreateChildFrame(), u"");
  if (!box) {
    // Without a box there is no editor, and CheckAccessor would use it unchecked, so the property
    // is returned without an accessor.
    prop->Accessor = nullptr;
    return prop;
  }
  TRefObject::Release(box);
  box->SetAutoWidth(false);
  TFrameCaption* caption = box->GetCaption();
  if (caption) caption->SetAlignment(caLeft);
  prop->SetEditor(box, caption);
  return prop;
}

TOptionsProp* NewEditProp(TDrawFrame* frame) {
  TOptionsPropProxy* prop = NewProxy(frame, EditAccessor);
  TFrameEdit* edit = CreateFrameEdit(prop->CreateChildFrame());
  TRefObject::Release(edit);
  prop->SetEditor(edit, nullptr);
  return prop;
}

TOptionsProp* NewEditTextProp(TDrawFrame* frame) {
  TOptionsPropProxy* prop = NewProxy(frame, EditTextAccessor);
  TFrameEditText* edit = CreateFrameEditText(prop->CreateChildFrame(), u"");
  TRefObject::Release(edit);
  prop->SetEditor(edit, nullptr);
  return prop;
}

TOptionsProp* NewMemoProp(TDrawFrame* frame) {
  TOptionsPropProxy* prop = NewProxy(frame, MemoAccessor);
  TFrameMultiline* memo = Create<TFrameMultiline>(prop->CreateChildFrame());
  TRefObject::Release(memo);
  // Wrapping is switched on before the memo is registered as the editor.
  memo->SetWordWrap(true);
  prop->SetEditor(memo, nullptr);
  return prop;
}

TOptionsProp* NewButtonProp(TDrawFrame* frame) {
  TOptionsPropProxy* prop = NewProxy(frame, ButtonAccessor);
  TFrameButton* button = MakeButton(prop);
  if (!button) {
    prop->Accessor = nullptr;
    return prop;
  }
  prop->SetEditor(button, button->GetCaption());
  return prop;
}

// ---- Drop-down ------------------------------------------------------------------------

TOptionsProp* NewComboProp(TDrawFrame* frame) {
  TComboProp* prop = Create<TComboProp>(frame);
  TFrameButton* button = MakeButton(prop);
  // The property is still returned without a button; Button and Helper then stay unset, and the
  // methods below test for that.
  if (!button) return prop;
  prop->Button = button;
  TFrameCaption* caption = button->GetCaption();
  if (caption) caption->SetAlignment(caLeft);
  prop->SetEditor(button, caption);
  prop->Helper = GetComboHelper(button, RootControlOf(prop), true);
  return prop;
}

std::u16string TComboProp::ShownText() {
  TFrameCaption* caption = Button ? Button->GetCaption() : nullptr;
  return caption ? caption->Text : std::u16string();
}

void TComboProp::ShowText(const std::u16string& text) {
  if (Button) SetLiteralText(Button->GetCaption(), text);
}

// The value is the index of the shown item, as text. Reading compares the shown text with the
// items from last to first, so with "a|b|a" and "a" shown the answer is "2". Writing ignores text
// that is not a number and clears the display for an index out of range.
void TComboProp::ValueText(std::u16string& text, const std::u16string& newText, bool set) {
  if (!set) {
    text.clear();
    const std::u16string shown = ShownText();
    if (shown.empty()) return;
    for (int32_t i = Items.Count() - 1; i >= 0; --i)
      if (Items.GetText(i) == shown) {
        text = IndexText(i);
        return;
      }
    return;
  }
  int32_t n;
  if (!ParseInt32(newText, n)) return;
  ShowText(n >= 0 && n < Items.Count() ? Items.GetText(n) : std::u16string());
}

std::u16string TComboProp::GetCaption() { return Items.Text().GetText(); }

// Here the caption is the item list: "Low|Mid|High" gives three items, copied to the helper's
// list. The first item is then shown, replacing the current choice, so a value has to be set after
// the caption.
void TComboProp::SetCaption(const std::u16string& text) {
  Items.SplitText(text, '|');
  if (Helper) {
    Helper->Items->Clear();
    for (int32_t i = 0; i < Items.Count(); ++i) Helper->Items->Add(Items.GetText(i));
  }
  if (Items.Count() > 0) ShowText(Items.GetText(0));
  Layout();
}

// ---- Colour ---------------------------------------------------------------------------

TOptionsProp* NewColorProp(TDrawFrame* frame) {
  TOptionsProp_Color* prop = Create<TOptionsProp_Color>(frame);
  TFrameButton* button = MakeButton(prop);
  if (!button) return prop;
  prop->SetEditor(button, nullptr);
  prop->Helper = GetColorDlgHelper(button);
  return prop;
}

// The caption configures the editor: "Color_HEX,usealpha" selects hex text and turns alpha editing
// on. An unknown kind leaves Format as it was, and nothing here turns alpha editing off again.
void TOptionsProp_Color::SetCaption(const std::u16string& text) {
  if (!Helper) return;
  TCommaList fields;
  fields.SplitText(text, ',');
  const std::u16string kind = fields.GetText(0);
  if (kind == u"Color_INT")
    Format = cfDecimal;
  else if (kind == u"Color_HEX")
    Format = cfHex;
  else if (kind == u"Color_RGB")
    Format = cfComponents;
  if (fields.GetText(1) == u"usealpha") Helper->AlphaEditing = true;
}

// Reading formats the helper's current colour, so the result need not equal the text that was set.
// While the helper is empty, the text last set is returned instead.
void TOptionsProp_Color::ValueText(std::u16string& text, const std::u16string& newText, bool set) {
  if (!set) {
    if (!Helper)
      text.clear();
    else if (Helper->Empty)
      text = LastText;
    else
      text = ColorToText(Helper->GetColor(), Format, Helper->AlphaEditing).GetText();
    return;
  }
  if (!Helper) return;
  // Empty text marks the helper as empty and leaves its colour alone; other text clears the mark
  // before the parsed colour is set.
  Helper->SetEmpty(newText.empty());
  if (!newText.empty()) Helper->SetColor(ParseColorText(TByteString::FromText(newText), Helper->DefaultColor));
  LastText = newText;
}

}  // namespace qv

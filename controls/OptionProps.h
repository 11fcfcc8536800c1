// The editable property kinds of the options list: check box, edit, bare edit text,
// memo, button, drop-down and colour. Each reads and writes its value as text, so the
// settings code handles every kind alike (TOptionsProp::GetValue and SetValue).
#pragma once
#include <cstdint>
#include <string>

#include "controls/OptionsList.h"
#include "core/ByteString.h"

namespace qv {

class TColorDlgHelper;
class TComboHelper;
class TFrameButton;

// "1" checked, "2" grey, "0" otherwise; writing any text but "1" and "2" unchecks.
// A plain left-aligned text, the label in the first column of a line.
TOptionsProp* NewLabelProp(TDrawFrame* frame);
TOptionsProp* NewCheckProp(TDrawFrame* frame);
TOptionsProp* NewEditProp(TDrawFrame* frame);
TOptionsProp* NewEditTextProp(TDrawFrame* frame);
// A word-wrapping multi-line text.
TOptionsProp* NewMemoProp(TDrawFrame* frame);
// The value is the button's caption.
TOptionsProp* NewButtonProp(TDrawFrame* frame);
TOptionsProp* NewComboProp(TDrawFrame* frame);
TOptionsProp* NewColorProp(TDrawFrame* frame);

// A drop-down: the caption set is the item list joined by "|"; the value is the index
// of the item shown.
class TComboProp : public TOptionsProp {
  QV_CLASS(TComboProp, TOptionsProp)
 public:
  using TOptionsProp::TOptionsProp;

  // The last item equal to the shown text (case-sensitive, empty items never match),
  // empty for none; a decimal n shows item n (empty when there is none), other texts
  // change nothing.
  void ValueText(std::u16string& text, const std::u16string& newText, bool set) override;
  std::u16string GetCaption() override;
  // Splits at "|" into the items and shows the first.
  void SetCaption(const std::u16string& text) override;
  bool HasValue() override { return true; }

  std::u16string ShownText();
  void ShowText(const std::u16string& text);

  TFrameButton* Button = nullptr;
  TCommaList Items;
  TComboHelper* Helper = nullptr;  // on the button's tags
};

// A colour swatch button; the caption set names its text format
// ("Color_INT", "Color_HEX" or "Color_RGB", then optionally "usealpha").
class TOptionsProp_Color : public TOptionsProp {
  QV_CLASS(TOptionsProp_Color, TOptionsProp)
 public:
  using TOptionsProp::TOptionsProp;

  // Reads the colour in the format (the last text written while in the no-colour
  // state); writing an empty text sets the no-colour state.
  void ValueText(std::u16string& text, const std::u16string& newText, bool set) override;
  std::u16string GetCaption() override { return std::u16string(); }
  void SetCaption(const std::u16string& text) override;
  bool HasValue() override { return true; }

  TColorDlgHelper* Helper = nullptr;  // a child of the button
  std::u16string LastText;
  uint8_t Format = 1;  // the forms of ColorToText: 0 decimal, 1 "#RRGGBB", 2 "r,g,b"
};

}  // namespace qv

// The options list: the settings editor of the program. A vertically scrolling list of
// lines grouped under header lines; each line holds properties laid out in the columns
// of a numbered line format, and each property exchanges its value as text, optionally
// mapped to and from a list of value names. The editable property kinds live in
// OptionProps.h; the header, spacer and link rows are made here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "controls/FormServices.h"
#include "controls/FramePanel.h"
#include "controls/UnstyledControls.h"
#include "core/ByteString.h"
#include "data/HashedArrays.h"
#include "data/OptionsStore.h"

namespace qv {

// A decimal 32-bit integer with an optional sign and nothing else: the index texts of
// value names and drop-down properties.
bool ParseInt32(const std::u16string& text, int32_t& value);

class TFrameOptionsList;
class TOptionsLine;
class TOptionsProp;

// Makes a property on the new child frame of a line (the caller's reference).
using TOptionsPropCreator = TOptionsProp* (*)(TDrawFrame* frame);

class TOptionsLineFormat : public TRefObject {
  QV_CLASS(TOptionsLineFormat, TRefObject)
 public:
  int32_t AddColumn(int32_t x);
  void AddColumns(const int32_t* xs, int32_t count);
  void Clear() { Columns.clear(); }
  void Assign(const TOptionsLineFormat* other);
  int32_t Count() const { return static_cast<int32_t>(Columns.size()); }

  std::vector<int32_t> Columns;
  // A column position is never larger than any later one.
  bool Clamp = false;
};

class TOptionsProp : public TFrameControl, public IOptionsProp {
  QV_CLASS(TOptionsProp, TFrameControl)
 public:
  // Margins 3, 4, 3, 4 scaled by the form's factors.
  explicit TOptionsProp(TDrawFrame* frame);

  bool HitTest(int32_t, int32_t) override { return false; }
  void Resized() override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t width) override;

  virtual void Layout();
  // Reads the value as text, or with set writes newText; the base reads empty.
  virtual void ValueText(std::u16string& text, const std::u16string& newText, bool set);
  virtual std::u16string GetCaption();
  virtual void SetCaption(const std::u16string& text);
  virtual bool SetOption(const std::u16string& name, const std::u16string& value);
  virtual bool SetOptionById(int32_t /*id*/, const std::u16string& /*value*/) { return false; }
  virtual bool SetOptionById2(int32_t /*id*/, const std::u16string& /*value*/) { return false; }
  virtual bool HasValue() { return false; }

  // 0 when the value is not a number.
  int32_t GetValueInt();
  void SetEditor(TFrameControl* editor, TFrameControl* captionControl);
  // Comma-separated; empty clears them.
  void SetValueNames(const std::u16string& names);

  // The options store reads and writes rows by their editor's name.
  std::u16string GetControlName() const override;
  // The value; a valid integer n below the number of value names reads as the n-th name.
  std::u16string GetValue() const override;
  // A value name (any case) is stored as its index, any other text as it is.
  void SetValue(const std::u16string& text) override;

  TOptionsLine* Line = nullptr;
  TFrameControl* Editor = nullptr;
  TFrameControl* CaptionControl = nullptr;
  TFrameControl* Extra = nullptr;  // the separator of a header
  TTextArray OptionNames;          // option name -> id (its index)
  int32_t MarginLeft = 3, MarginTop = 4, MarginRight = 3, MarginBottom = 4;
  int32_t Group = 0;
  TCommaList ValueNames;
};

// The editor of a nil property is nil.
TFrameControl* GetPropEditor(TOptionsProp* prop);

// A property whose value goes through an accessor of its editor.
class TOptionsPropProxy : public TOptionsProp {
  QV_CLASS(TOptionsPropProxy, TOptionsProp)
 public:
  using TAccessor = void (*)(std::u16string& text, TFrameControl* editor, const std::u16string& newText, bool set);
  using TOptionsProp::TOptionsProp;

  // Writes only when the text differs from what the accessor reads now, so writing the
  // current value changes nothing and tells nothing.
  void ValueText(std::u16string& text, const std::u16string& newText, bool set) override;
  bool HasValue() override { return Accessor != nullptr; }

  TAccessor Accessor = nullptr;
};

class TOptionsLine : public TFramePanel {
  QV_CLASS(TOptionsLine, TFramePanel)
 public:
  TOptionsLine(TDrawFrame* frame, TFrameOptionsList* list);

  bool HitTest(int32_t, int32_t) override { return false; }
  void Tick() override;
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  TOptionsProp* AddProp(TOptionsPropCreator creator, const std::u16string& caption, const std::u16string& value);
  // Nil for an index outside 0..count.
  TOptionsProp* InsertProp(int32_t index, TOptionsPropCreator creator, const std::u16string& caption,
                           const std::u16string& value);
  TFrameControl* GetEditor(int32_t index);
  int32_t ColumnX(int32_t column);
  void Layout();
  int32_t PropCount() const { return static_cast<int32_t>(Props.size()); }
  // Shows or hides the line once delay ms have passed since now.
  void SetDelayedVisibility(bool visible, uint32_t delay);

  TFrameOptionsList* List = nullptr;
  int32_t LineIndex = -1;
  std::vector<TOptionsProp*> Props;  // held by the line's control tree
  uint32_t DelayStart = 0, Delay = 0;
  bool DelayedVisible = true;
  bool DelayPending = false;
  // Which part of the line to scroll into view when it gets the focus.
  TMethod<void(TOptionsLine* line, TRect& rect)> FocusRectCallback;
  int32_t Format = 0;
  int32_t Group = 0;
};

class TFrameOptionsList : public TFormComponent {
  QV_CLASS(TFrameOptionsList, TFormComponent)
 public:
  explicit TFrameOptionsList(TFrameControl* owner);

  void Init() override;
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Resized() override;
  void FocusChanged() override;
  virtual TFrameScrollBar* CreateScrollBar(TDrawFrame* frame);

  // Nil for a negative index or one above 4095; a missing format is made.
  TOptionsLineFormat* GetLineFormat(int32_t index);
  int32_t NextGroup() { return ++GroupCounter; }
  TOptionsLine* AddLine(int32_t format);
  // Before the line at the index; appended past the end.
  TOptionsLine* InsertLine(int32_t index, int32_t format);
  TOptionsLine* CreateLine(TDrawFrame* frame, int32_t index, int32_t format);
  TOptionsLine* AddHeader(const std::u16string& text, int32_t format);
  // A new line of format 0 when the list is empty.
  TOptionsLine* GetLastLine();
  // Releases first..last (last cut to the end); the caller relays out.
  void DeleteLines(int32_t first, int32_t last);
  void SetClipping(bool flag);
  // Nil for an empty name.
  TFrameControl* FindControl(const std::u16string& name);
  // The line that holds the control of that name (a line may carry the name itself),
  // so a settings page can show, hide or delete the row of one option; nil when none.
  TOptionsLine* FindLineByName(const std::u16string& name);
  int32_t IndexOfLine(const TOptionsLine* line) const;
  // Returns the content height.
  int32_t Relayout(int32_t from);
  void UpdateScrollBar();
  // The width the lines take: the list less the paddings and a shown scroll bar.
  int32_t AvailableWidth();
  int32_t ScrollBarWidth();
  bool ScrollBarShown() const;
  void ScrollIntoView(TOptionsLine* line);
  // The content offset (0 at the top) and how far it can go.
  int32_t ScrollOffset() const;
  int32_t ScrollRange() const;
  void SetScrollOffset(int32_t offset);
  int32_t LineCount() const { return static_cast<int32_t>(Lines.size()); }
  TOptionsLine* LineAt(int32_t index) const;

  std::vector<TOptionsLine*> Lines;  // held by the content panel's tree
  int32_t GroupCounter = 0;
  TFramePanel* Content = nullptr;
  TFrameScrollBar* ScrollBar = nullptr;
  std::vector<TOptionsLineFormat*> Formats;  // owned
  bool Clipping = false;
  bool FocusOnClick = false;
  TScrollBarFactoryHook ScrollBarFactoryCallback = nullptr;
  bool NoScrollBar = false;
  int32_t PaddingLeft = 0, PaddingTop = 0, PaddingRight = 0, PaddingBottom = 0;
  TFColorA LineColor = 0;
  int32_t ContentHeight = 0;

 protected:
  void Destroy() override;

 private:
  void CheckRadioGroup(TFrameRadioButton* checked);
  void WheelScroll(TFrameMouseData* mouse);
  bool FScrollShown = false;
  bool FInRadioGroup = false;
};

// An options list on the owner, not following its size, with the focus.
TFrameOptionsList* CreateOptionsList(TFrameControl* owner);
// The list that holds the control, nil outside any.
TFrameOptionsList* OptionsListOf(TFrameControl* control);

// Row creators of this module; the value kinds are in OptionProps.h.
TOptionsProp* NewHeaderProp(TDrawFrame* frame);
TOptionsProp* NewSpacerProp(TDrawFrame* frame);
TOptionsProp* NewLinkProp(TDrawFrame* frame);

}  // namespace qv

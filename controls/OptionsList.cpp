/*
 * Builds rows of controls from creator functions, captions and value texts, places them in columns
 * and scrolls them. The list holds a content panel, the panel holds lines and a line holds
 * properties; the control tree keeps the references, while Lines and Props are plain pointers in
 * display order. Relayout stacks the lines, each line asks the list back for its width and column
 * positions, and the total height decides whether a scroll bar appears, which narrows the lines
 * and calls for a second pass. Adding a property lays out its own line alone, so callers run
 * Relayout once the rows are filled. Values pass through GetValue and SetValue, which translate
 * value names around the virtual ValueText.
 */
#include "controls/OptionsList.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "controls/ControlStyles.h"
#include "controls/FrameCaption.h"
#include "controls/Hyperlink.h"
#include "core/SysUtils.h"
#include "core/Timers.h"
#include "core/UString.h"

namespace qv {

// On failure value is left as it was, so callers must test the result first. An empty text, a lone
// sign, a space or any other non-digit fails.
bool ParseInt32(const std::u16string& text, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  if (i >= text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    v = v * 10 + (text[i] - u'0');
    // The limit is one above INT32_MAX so that the digits of "-2147483648" get through before the
    // sign is applied. Stopping here also keeps v far below the 64-bit range, however many digits
    // follow.
    if (v > int64_t(INT32_MAX) + 1) return false;
  }
  if (negative) v = -v;
  // "2147483648" passes the loop and is refused here, while the same digits with a minus are
  // accepted.
  if (v > INT32_MAX || v < INT32_MIN) return false;
  value = static_cast<int32_t>(v);
  return true;
}

namespace {

// Delayed visibility runs on the timer module's clock.
uint32_t Now() { return static_cast<uint32_t>(TimerNow()); }


std::u16string IntText(int32_t v) { return UTF8ToUnicode(std::to_string(v)); }

// Lowers the wheel admission while the inner controls of a property are made, so the
// wheel passes them on to the list.
struct TNoWheelHits {
  // A count rather than a flag, so nested scopes work, and the destructor restores it on every way
  // out.
  TNoWheelHits() { --FrameWheelAdmission; }
  ~TNoWheelHits() { ++FrameWheelAdmission; }
};

}  // namespace

constexpr int32_t kMaxLineFormat = 4095;

// ---- Line format ----------------------------------------------------------------------

int32_t TOptionsLineFormat::AddColumn(int32_t x) {
  Columns.push_back(x);
  return Count() - 1;
}

// Appends to the columns already there; a zero or negative count adds nothing.
void TOptionsLineFormat::AddColumns(const int32_t* xs, int32_t count) {
  if (!xs) return;
  for (int32_t i = 0; i < count; ++i) Columns.push_back(xs[i]);
}

// Lines already placed with this format keep their positions until their next Layout.
void TOptionsLineFormat::Assign(const TOptionsLineFormat* other) {
  if (!other || other == this) return;
  Columns = other->Columns;
  Clamp = other->Clamp;
}

// ---- Property -------------------------------------------------------------------------

TOptionsProp::TOptionsProp(TDrawFrame* frame) : TFrameControl(frame) {
  MarginLeft = ScaleX(3);
  MarginRight = ScaleX(3);
  MarginTop = ScaleY(4);
  MarginBottom = ScaleY(4);
}

TFrameControl* GetPropEditor(TOptionsProp* prop) { return prop ? prop->Editor : nullptr; }

void TOptionsProp::Resized() {
  TFrameControl::Resized();
  Layout();
}

int32_t TOptionsProp::GetPreferredWidth() { return Editor ? Editor->GetPreferredWidth() : Width; }

// Without an editor the property keeps its own height, which is how a spacer row gets its size.
int32_t TOptionsProp::GetPreferredHeight(int32_t width) {
  return Editor ? Editor->GetPreferredHeight(width) : Height;
}

// Places the editor, and with an Extra gives the editor its preferred width and the rest of the
// row to the Extra. With an editor 100 wide and side margins of 3, the Extra starts at 106; in a
// height of 40 an Extra 1 high gets y = 39 / 2 + 1 = 20. The right edge is at least x, so a
// caption wider than the row gives an Extra of no width instead of an inverted rectangle.
void TOptionsProp::Layout() {
  if (!Editor) return;
  if (Extra) {
    const int32_t editorWidth = Editor->GetPreferredWidth();
    Editor->SetBounds(TRect{0, 0, editorWidth, Height});
    const int32_t x = Editor->Width + MarginLeft + MarginRight;
    const int32_t y = (Height - Extra->Height) / 2 + 1;
    Extra->SetBounds(TRect{x, y, std::max(x, Width), y + Extra->Height});
  } else {
    Editor->SetBounds(TRect{0, 0, Width, Height});
  }
}

void TOptionsProp::ValueText(std::u16string& text, const std::u16string&, bool set) {
  if (!set) text.clear();
}

// Gives the text as shown, so accelerator ampersands removed by SetCaption do not come back.
std::u16string TOptionsProp::GetCaption() {
  if (CaptionControl && CaptionControl->Is<TFrameCaption>()) return static_cast<TFrameCaption*>(CaptionControl)->Text;
  return std::u16string();
}

void TOptionsProp::SetCaption(const std::u16string& text) {
  if (!CaptionControl) return;
  // Ampersands are taken out here once; the caption's own filter would take out the
  // "&" that "&&" left, so it is off while the text is set.
  const std::u16string shown = StripAccelMarks(text);
  if (CaptionControl->Is<TFrameCaption>()) {
    TFrameCaption* caption = static_cast<TFrameCaption*>(CaptionControl);
    const TFrameCaption::TTextFilter filter = caption->TextFilter;
    caption->TextFilter = nullptr;
    caption->SetText(shown);
    caption->TextFilter = filter;
  } else if (CaptionControl->Is<TFramePanel>()) {
    static_cast<TFramePanel*>(CaptionControl)->SetText(shown);
  }
  // A new caption can change the editor's preferred width and so move the Extra. The height of the
  // line is not worked out again here.
  Layout();
}

// The position of the name in OptionNames is the id. The result of the search is passed on
// unchecked, so an override of SetOptionById must cope with the id of an unknown name; the base
// refuses every id.
bool TOptionsProp::SetOption(const std::u16string& name, const std::u16string& value) {
  const int32_t id = TextArrayIndexOf(OptionNames, TByteString::FromText(name), true, false);
  return SetOptionById(id, value);
}

// With the names "off,on,auto" a stored "2" reads as "auto", while "3" or "abc" comes back
// unchanged. The cast is needed because ValueText serves both reading and writing and so is not
// const.
std::u16string TOptionsProp::GetValue() const {
  std::u16string text;
  const_cast<TOptionsProp*>(this)->ValueText(text, std::u16string(), false);
  int32_t n;
  if (ValueNames.Count() > 0 && ParseInt32(text, n) && n >= 0 && n < ValueNames.Count()) return ValueNames.GetText(n);
  return text;
}

// The reverse of GetValue: with the names "off,on,auto", "ON" is stored as "1". The first matching
// name wins if names repeat, and a plain index such as "2" passes through as long as no name
// equals it.
void TOptionsProp::SetValue(const std::u16string& text) {
  std::u16string stored = text;
  for (int32_t i = 0; i < ValueNames.Count(); ++i)
    if (UnicodeSameText(ValueNames.GetText(i), text)) {
      stored = IntText(i);
      break;
    }
  std::u16string unused;
  ValueText(unused, stored, true);
}

// Reads the raw value without the value names, so a property that GetValue reports as "on" gives
// its index here.
int32_t TOptionsProp::GetValueInt() {
  std::u16string text;
  ValueText(text, std::u16string(), false);
  int32_t n;
  return ParseInt32(text, n) ? n : 0;
}

// Takes no references; the controls must stay in the property's tree. Both arguments may be the
// same control, as in header and link rows. Nothing is laid out until the next Layout.
void TOptionsProp::SetEditor(TFrameControl* editor, TFrameControl* captionControl) {
  Editor = editor;
  CaptionControl = captionControl;
}

void TOptionsProp::SetValueNames(const std::u16string& names) { ValueNames.SplitText(names, ','); }

std::u16string TOptionsProp::GetControlName() const { return ControlName(Editor); }

// ---- Proxy ----------------------------------------------------------------------------

void TOptionsPropProxy::ValueText(std::u16string& text, const std::u16string& newText, bool set) {
  // Without an accessor or an editor the base takes over: reading gives empty text and writing is
  // dropped.
  if (!Accessor || !Editor) {
    TOptionsProp::ValueText(text, newText, set);
    return;
  }
  std::u16string current;
  Accessor(current, Editor, std::u16string(), false);
  if (!set) {
    text = current;
    return;
  }
  if (current == newText) return;
  std::u16string unused;
  Accessor(unused, Editor, newText, true);
}

// ---- Line -----------------------------------------------------------------------------

TOptionsLine::TOptionsLine(TDrawFrame* frame, TFrameOptionsList* list) : TFramePanel(frame), List(list) {
  WheelHit = false;
}

TOptionsProp* TOptionsLine::AddProp(TOptionsPropCreator creator, const std::u16string& caption,
                                    const std::u16string& value) {
  return InsertProp(PropCount(), creator, caption, value);
}

// The index decides the place in Props and with it the column; the new frame is made the same way
// for any index. The returned pointer is borrowed, since the reference from the creator is
// released here.
TOptionsProp* TOptionsLine::InsertProp(int32_t index, TOptionsPropCreator creator, const std::u16string& caption,
                                       const std::u16string& value) {
  // Checked before the frame is made, so a refused call leaves nothing on the line.
  if (index < 0 || index > PropCount() || !creator) return nullptr;
  TDrawFrame* frame = CreateChildFrame();
  if (!frame) return nullptr;
  TOptionsProp* prop;
  {
    TNoWheelHits noWheel;
    prop = creator(frame);
  }
  if (!prop) {
    // A creator that made nothing leaves no empty frame behind.
    if (!frame->Handler) frame->Free();
    return nullptr;
  }
  // Set before the caption and the value, so that overrides of their setters can already reach the
  // line.
  prop->Line = this;
  if (!caption.empty()) prop->SetCaption(caption);
  if (!value.empty()) prop->SetValue(value);
  Props.insert(Props.begin() + index, prop);
  prop->Group = Group;
  // Subscribed after the initial value is written, so a change event sent during that write does
  // not reach the list through this subscription.
  if (List && prop->Editor && prop->Editor->Is<TFrameRadioButton>())
    prop->Editor->GetEvents()->Subscribe(fnContentChanged, List);
  TRefObject::Release(prop);  // the line's tree holds it
  Layout();
  return prop;
}

// Also null for a property without an editor, such as a spacer.
TFrameControl* TOptionsLine::GetEditor(int32_t index) {
  if (index < 0 || index >= PropCount()) return nullptr;
  return Props[index]->Editor;
}

// Gives the left edge of a column, not counting the list's left padding. Past the last column the
// answer is the right edge, which lets Layout ask for one column more than there are properties:
// columns 12 and 200 in a width of 400 give 12, 200 and 400. With Clamp, columns 150 and 100 both
// start at 100, so an earlier column cannot begin right of a later one.
int32_t TOptionsLine::ColumnX(int32_t column) {
  const int32_t w = List ? List->AvailableWidth() : Width;
  TOptionsLineFormat* f = List ? List->GetLineFormat(Format) : nullptr;
  if (!f || column < 0 || column >= f->Count()) return column >= 1 ? w : 0;
  int32_t x = std::min(f->Columns[column], w);
  if (f->Clamp)
    for (int32_t k = column + 1; k < f->Count(); ++k) x = std::min(x, f->Columns[k]);
  return x;
}

// Works in two rounds, because the line height is known only after each property has its width and
// height. With columns 12 and 200, a width of 400 and side margins of 3, the first property gets
// 200 - 12 - 6 = 182 and the second 400 - 200 - 6 = 194. Columns too close together give a width
// of 0, not a negative one.
void TOptionsLine::Layout() {
  const int32_t n = PropCount();
  std::vector<int32_t> xs(n + 1);
  for (int32_t i = 0; i <= n; ++i) xs[i] = ColumnX(i);
  int32_t lineHeight = 0;
  for (int32_t i = 0; i < n; ++i) {
    TOptionsProp* p = Props[i];
    const int32_t w = std::max(0, xs[i + 1] - xs[i] - p->MarginLeft - p->MarginRight);
    p->SetSize(w, p->GetPreferredHeight(w));
    lineHeight = std::max(lineHeight, p->MarginTop + p->Height + p->MarginBottom);
  }
  int32_t lineWidth = 0;
  if (List) {
    lineWidth = List->Width - List->ScrollBarWidth();
  } else {
    for (TOptionsProp* p : Props) lineWidth = std::max(lineWidth, p->GetBoundsRect().right);
  }
  SetSize(lineWidth, lineHeight);
  // A line spans the full list width: Relayout sets it at -PaddingLeft inside a panel that stands
  // at PaddingLeft. The padding therefore has to be added back to each property.
  const int32_t pad = List ? List->PaddingLeft : 0;
  for (int32_t i = 0; i < n; ++i) {
    TOptionsProp* p = Props[i];
    // Centres the property together with its margins: in a line of 40, a height of 20 with margins
    // of 4 gives (40 - 28) / 2 + 4 = 10.
    const int32_t y = (lineHeight - (p->MarginTop + p->MarginBottom + p->Height)) / 2 + p->MarginTop;
    p->SetPosition(pad + xs[i] + p->MarginLeft, y);
  }
}

// A second call replaces a pending change and starts the delay afresh. Even a delay of 0 takes
// effect in Tick, not here.
void TOptionsLine::SetDelayedVisibility(bool visible, uint32_t delay) {
  DelayedVisible = visible;
  Delay = delay;
  DelayStart = Now();
  DelayPending = true;
  RequestTick();
}

void TOptionsLine::Tick() {
  TFramePanel::Tick();
  if (!DelayPending) return;
  // The unsigned difference stays right when the 32-bit clock wraps: from 0xFFFFFFF0 to 0x10 is
  // 32.
  if (Now() - DelayStart < Delay) {
    RequestTick();
    return;
  }
  // Cleared before the visibility changes, so events raised by that change find nothing pending.
  DelayPending = false;
  SetVisible(DelayedVisible);
  // A hidden line takes no height in Relayout, so the lines below have to move.
  if (List) List->Relayout(0);
}

void TOptionsLine::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFramePanel::HandleEvent(sender, value, param);
  // Ticks reported by other objects can complete the delay too; the line's own tick event is left
  // out so that it does not run Tick again.
  if (value == fnTick && sender != this && DelayPending) Tick();
}

// ---- List -----------------------------------------------------------------------------

TFrameOptionsList::TFrameOptionsList(TFrameControl* owner) : TFormComponent(owner, false, true, true) {}

TFrameOptionsList* CreateOptionsList(TFrameControl* owner) {
  if (!owner) return nullptr;
  return Create<TFrameOptionsList>(owner);
}

// The search starts at the control itself, so a list passed in is returned.
TFrameOptionsList* OptionsListOf(TFrameControl* control) {
  for (TFrameControl* c = control; c; c = c->Parent)
    if (c->Is<TFrameOptionsList>()) return static_cast<TFrameOptionsList*>(c);
  return nullptr;
}

void TFrameOptionsList::Init() {
  Content = CreateFramePanel(CreateChildFrame(), u"");
  Content->SetColor(0);
  TRefObject::Release(Content);  // the list's tree holds it
  Content->GetEvents()->SubscribeMany({fnMouse, fnFocusedChildChanged}, this);
  GetEvents()->Subscribe(fnMouse, this);
  // Format 0 starts with a single column, so a line with one property runs from the scaled 12 to
  // the right edge.
  TOptionsLineFormat* f = GetLineFormat(0);
  f->AddColumn(ScaleX(12));
  f->Clamp = true;
  FocusOnClick = true;
}

// Events are cut first, so that none reaches a list that is being taken down. The base runs last,
// when nothing here still needs the content panel.
void TFrameOptionsList::Destroy() {
  if (Content && Content->Events) Content->Events->UnsubscribeAll(this);
  if (ScrollBar && ScrollBar->Events) ScrollBar->Events->UnsubscribeAll(this);
  // The lines belong to the panel's tree and can outlive this step; with a null List they fall
  // back on their own width.
  for (TOptionsLine* line : Lines) line->List = nullptr;
  Lines.clear();
  for (TOptionsLineFormat* f : Formats)
    if (f) TRefObject::Release(f);
  Formats.clear();
  TFormComponent::Destroy();
}

TOptionsLineFormat* TFrameOptionsList::GetLineFormat(int32_t index) {
  // Pages number their formats from 0 upwards; an index far beyond any page's is a
  // caller's mistake that must not allocate without bound.
  if (index < 0 || index > kMaxLineFormat) return nullptr;
  // The table grows by doubling from 4, so index 5 in an empty table makes 8 slots, and the
  // highest index makes 4096. Slots stay null until they are asked for.
  if (index >= static_cast<int32_t>(Formats.size())) {
    size_t capacity = std::max<size_t>(Formats.size(), 4);
    while (capacity <= static_cast<size_t>(index)) capacity *= 2;
    Formats.resize(capacity, nullptr);
  }
  // A new format has no columns; ColumnX then starts the first property at 0 and any further one
  // at the right edge.
  if (!Formats[index]) Formats[index] = Create<TOptionsLineFormat>();
  return Formats[index];
}

TOptionsLine* TFrameOptionsList::AddLine(int32_t format) {
  return CreateLine(Content->CreateChildFrame(), LineCount(), format);
}

// The new frame goes in front of that line's frame, which keeps the panel's children in the order
// of Lines.
TOptionsLine* TFrameOptionsList::InsertLine(int32_t index, int32_t format) {
  if (index >= 0 && index < LineCount())
    return CreateLine(Content->Frame->InsertChildBefore(Lines[index]->Frame), index, format);
  return AddLine(format);
}

TOptionsLine* TFrameOptionsList::CreateLine(TDrawFrame* frame, int32_t index, int32_t format) {
  if (!frame) return nullptr;
  if (index < 0 || index > LineCount()) index = LineCount();
  // A line without properties has no height. The spacer turns an empty last line into a gap, so
  // two AddLine calls in a row leave a blank row.
  if (!Lines.empty() && Lines.back()->PropCount() == 0) Lines.back()->AddProp(NewSpacerProp, u"", u"");
  TOptionsLine* line = Create<TOptionsLine>(frame, this);
  TRefObject::Release(line);  // the content panel's tree holds it
  line->SetColor(LineColor);
  line->WheelHit = false;
  line->Format = format;
  // The line joins the current group wherever it is inserted, and its properties copy the group in
  // InsertProp.
  line->Group = GroupCounter;
  Lines.insert(Lines.begin() + index, line);
  for (int32_t i = index; i < LineCount(); ++i) Lines[i]->LineIndex = i;
  // The line is still empty here and counts with no height. The next line added is placed by its
  // filled height, but the final line needs another Relayout by the caller.
  Relayout(index);
  return line;
}

TOptionsLine* TFrameOptionsList::AddHeader(const std::u16string& text, int32_t format) {
  // The counter moves before the line is made, so the header and the lines after it share a new
  // group, and radio buttons under different headers do not affect each other.
  NextGroup();
  TOptionsLine* line = AddLine(format);
  if (line) line->AddProp(NewHeaderProp, text, u"");
  return line;
}

TOptionsLine* TFrameOptionsList::GetLastLine() { return Lines.empty() ? AddLine(0) : Lines.back(); }

TOptionsLine* TFrameOptionsList::LineAt(int32_t index) const {
  return index >= 0 && index < LineCount() ? Lines[index] : nullptr;
}

// Compares pointers without following them, so a pointer to something other than a line simply
// gives -1.
int32_t TFrameOptionsList::IndexOfLine(const TOptionsLine* line) const {
  for (int32_t i = 0; i < LineCount(); ++i)
    if (Lines[i] == line) return i;
  return -1;
}

void TFrameOptionsList::DeleteLines(int32_t first, int32_t last) {
  if (first < 0) first = 0;
  if (first >= LineCount() || last < first) return;
  last = std::min(last, LineCount() - 1);
  // The focus is taken off a line before it is deleted, so the panel does not go on naming it as
  // its focused child.
  if (TFrameControl* focused = Content->FocusedChild) {
    const int32_t at = IndexOfLine(static_cast<TOptionsLine*>(focused));
    if (at >= first && at <= last) Content->SetFocusedChild(nullptr);
  }
  // Lines is cut and renumbered before the controls are removed, so code that runs during the
  // removal sees a consistent list.
  std::vector<TOptionsLine*> gone(Lines.begin() + first, Lines.begin() + last + 1);
  Lines.erase(Lines.begin() + first, Lines.begin() + last + 1);
  for (int32_t i = first; i < LineCount(); ++i) Lines[i]->LineIndex = i;
  for (TOptionsLine* line : gone) {
    // After the tail of the list is cut, the counter holds the group of the last line removed, so
    // lines added in its place continue that group.
    GroupCounter = line->Group;
    line->List = nullptr;
    // Index is the control's place among the panel's children, not LineIndex.
    if (TFrameControl* removed = Content->DeleteChild(line->Index)) TRefObject::Release(removed);
  }
}

void TFrameOptionsList::SetClipping(bool flag) {
  if (flag == Clipping) return;
  Clipping = flag;
  // The rectangle is a copy of the current size, so Resized sets it again while clipping is on.
  if (Frame) Frame->SetClip(TRect{0, 0, Width, Height}, flag);
}

TFrameControl* TFrameOptionsList::FindControl(const std::u16string& name) {
  if (name.empty()) return nullptr;
  return FindByName(name, false);
}

TOptionsLine* TFrameOptionsList::FindLineByName(const std::u16string& name) {
  if (name.empty()) return nullptr;
  for (TOptionsLine* line : Lines)
    if (line->FindByName(name, false)) return line;
  return nullptr;
}

TFrameScrollBar* TFrameOptionsList::CreateScrollBar(TDrawFrame* frame) {
  TFrameScrollBar* bar =
      ScrollBarFactoryCallback ? ScrollBarFactoryCallback(frame, 2, u"") : ScrollBarFactory(frame, 2, u"");
  if (bar) bar->WheelHit = false;
  return bar;
}

// FScrollShown records that the content overflows. If no bar could be made, the list counts as
// having none and gives up no width.
bool TFrameOptionsList::ScrollBarShown() const { return FScrollShown && ScrollBar; }

int32_t TFrameOptionsList::ScrollBarWidth() { return ScrollBarShown() ? ScrollBar->Width : 0; }

int32_t TFrameOptionsList::AvailableWidth() {
  return Width - PaddingLeft - PaddingRight - ScrollBarWidth();
}

// Scrolling moves the panel upwards, so a panel at y = -120 means an offset of 120.
int32_t TFrameOptionsList::ScrollOffset() const { return Content ? -Content->GetPosition().y : 0; }

int32_t TFrameOptionsList::ScrollRange() const { return std::max(0, ContentHeight - Height); }

void TFrameOptionsList::SetScrollOffset(int32_t offset) {
  if (!Content) return;
  offset = std::clamp(offset, 0, ScrollRange());
  Content->SetPosition(Content->GetPosition().x, -offset);
  UpdateScrollBar();
}

// Lines before from keep their size and place, and stacking goes on below the last of them. With
// from equal to the line count only the height and the scroll bar are brought up to date.
int32_t TFrameOptionsList::Relayout(int32_t from) {
  if (!Content) return 0;
  from = std::clamp(from, 0, LineCount());
  // The bar changes the width of the lines, which can change their heights and so the need for the
  // bar. The second pass is final; otherwise content that fits at one width and not at the other
  // could switch the bar on and off for ever.
  for (int32_t pass = 0; pass < 2; ++pass) {
    int32_t y = PaddingTop;
    if (from > 0) {
      TOptionsLine* before = Lines[from - 1];
      y = before->GetPosition().y + (before->GetVisible() ? before->Height : 0);
    }
    for (int32_t i = from; i < LineCount(); ++i) {
      TOptionsLine* line = Lines[i];
      line->Layout();
      line->SetPosition(-PaddingLeft, y);
      if (line->GetVisible()) y += line->Height;
    }
    Content->SetPosition(PaddingLeft, ScrollBarShown() ? Content->GetPosition().y : 0);
    // The panel is at least as tall as the list, so clicks below the last line still land on it.
    Content->SetSize(std::max(0, Width - PaddingLeft - PaddingRight - ScrollBarWidth()),
                     std::max(y + PaddingBottom, Height));
    ContentHeight = y + PaddingBottom;
    const bool need = ContentHeight > Height && !NoScrollBar;
    if (need == FScrollShown || pass == 1) break;
    FScrollShown = need;
    if (need) {
      // The bar is made when first needed and then kept; later changes show or hide it.
      if (!ScrollBar) {
        ScrollBar = CreateScrollBar(CreateChildFrame());
        if (ScrollBar) {
          TRefObject::Release(ScrollBar);  // the list's tree holds it
          ScrollBar->GetEvents()->Subscribe(fnContentChanged, this);
        }
      }
      if (ScrollBar) ScrollBar->SetVisible(true);
    } else {
      if (ScrollBar) ScrollBar->SetVisible(false);
      Content->SetPosition(PaddingLeft, 0);
    }
    // The width of the lines changed with the bar: lay them out again once.
    from = 0;
  }
  UpdateScrollBar();
  return ContentHeight;
}

void TFrameOptionsList::UpdateScrollBar() {
  if (!ScrollBar) return;
  ScrollBar->SetSize(ScrollBar->Width, Height);
  // The qualified call places the control itself; the bar's own SetPosition further down sets the
  // slider.
  ScrollBar->TFrameControl::SetPosition(Width - ScrollBar->Width, 0);
  if (!ScrollBarShown()) return;
  const int32_t range = ContentHeight - Height;
  if (range <= 0) return;
  int32_t offset = ScrollOffset();
  // After the content has shrunk the old offset can lie beyond the end, so the panel is pulled
  // back before the slider is set.
  if (offset > range) {
    offset = range;
    Content->SetPosition(Content->GetPosition().x, -offset);
  }
  // The bar works in fractions of the scroll range. With a content of 1000 in a height of 200 the
  // range is 800: an offset of 400 gives 0.5, the page and large step are 0.25, and a small step
  // of 32 is 0.04.
  const float r = static_cast<float>(range);
  ScrollBar->SetPosition(static_cast<float>(offset) / r, static_cast<float>(Height) / r, false);
  ScrollBar->SetSmallStep(static_cast<float>(ScaleY(32)) / r);
  ScrollBar->SetLargeStep(static_cast<float>(Height) / r);
}

void TFrameOptionsList::WheelScroll(TFrameMouseData* m) {
  if (!ScrollBarShown()) return;
  int32_t delta;
  // With flags set the turn is taken as a distance and scaled; otherwise it counts in steps of 32
  // scaled units. One step down from offset 100 is a delta of -32 at scale 1 and leads to 132.
  if (m->Wheel.Flags != 0) {
    delta = static_cast<int32_t>(std::lround(WheelDeltaY(m->Wheel, this) * GetStyles()->ScaleY));
  } else {
    delta = WheelSteps(m->Wheel) * ScaleY(32);
  }
  // A downward turn (negative steps) moves the content up.
  const int32_t offset = std::clamp(ScrollOffset() - delta, 0, ScrollRange());
  Content->SetPosition(Content->GetPosition().x, -offset);
  UpdateScrollBar();
  // Other controls now lie under a pointer that has not moved.
  RefreshMouse();
}

void TFrameOptionsList::ScrollIntoView(TOptionsLine* line) {
  if (!line || !ScrollBarShown()) return;
  TRect r = line->GetBoundsRect();
  // The callback may change the rectangle, for example to show just one part of a tall line. It is
  // in the panel's coordinates, like the offset.
  if (line->FocusRectCallback) line->FocusRectCallback(line, r);
  const int32_t top = ScrollOffset();
  int32_t offset = top;
  // Moves no further than needed: at offset 100 in a height of 300, a line from 380 to 420 ends
  // below 400, so the offset becomes 120.
  if (r.top < top)
    offset = r.top;
  else if (r.bottom > top + Height)
    offset = r.bottom - Height;
  if (offset != top) SetScrollOffset(offset);
}

// A group can span several lines, so the whole list is searched. A button that is not the editor
// of a property changes nothing.
void TFrameOptionsList::CheckRadioGroup(TFrameRadioButton* checked) {
  TOptionsProp* owner = nullptr;
  for (TOptionsLine* line : Lines)
    for (TOptionsProp* p : line->Props)
      if (p->Editor == checked) owner = p;
  if (!owner) return;
  // Unchecking the others can report further changes; the flag makes HandleEvent ignore those
  // until the loop is done.
  FInRadioGroup = true;
  for (TOptionsLine* line : Lines)
    for (TOptionsProp* p : line->Props)
      if (p != owner && p->Group == owner->Group && p->Editor && p->Editor->Is<TFrameRadioButton>())
        static_cast<TFrameRadioButton*>(p->Editor)->SetChecked(false);
  FInRadioGroup = false;
}

void TFrameOptionsList::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFormComponent::HandleEvent(sender, value, param);
  if (value == fnContentChanged) {
    if (ScrollBar && sender == ScrollBar) {
      // The position runs over the scroll range: 0.5 of 800 is an offset of 400. The panel is
      // moved directly, because SetScrollOffset would write the position back into the bar that
      // has just reported it.
      const int32_t range = ScrollRange();
      Content->SetPosition(Content->GetPosition().x,
                           -static_cast<int32_t>(std::lround(range * static_cast<double>(ScrollBar->Position))));
    } else if (!FInRadioGroup && sender && static_cast<TObject*>(sender)->Is<TFrameRadioButton>()) {
      TFrameRadioButton* radio = static_cast<TFrameRadioButton*>(sender);
      // A button that was unchecked leaves its group alone.
      if (radio->Checked) CheckRadioGroup(radio);
    }
    return;
  }
  if (value == fnMouse && (sender == this || sender == Content)) {
    TFrameMouseData* m = NotifyObject<TFrameMouseData>(param);
    if (!m) return;
    if (m->Kind == mkWheel) {
      WheelScroll(m);
    } else if (m->Kind == mkDown && m->Button == mbtLeft && FocusOnClick) {
      Content->SetFocusedChild(nullptr);
      Content->SetFocus();
    }
    return;
  }
  // The cast relies on the panel holding lines and nothing else; the scroll bar is a child of the
  // list itself.
  if (value == fnFocusedChildChanged && sender == Content && Content->FocusedChild)
    ScrollIntoView(static_cast<TOptionsLine*>(Content->FocusedChild));
}

// When the list gets the focus back, the line that had it before may have been scrolled out of
// view.
void TFrameOptionsList::FocusChanged() {
  TFormComponent::FocusChanged();
  if (Focused && Content && Content->FocusedChild && Content->FocusedChild->Is<TOptionsLine>())
    ScrollIntoView(static_cast<TOptionsLine*>(Content->FocusedChild));
}

void TFrameOptionsList::Resized() {
  UpdateScrollBar();
  // Every line depends on the list width, so the layout starts at the top.
  Relayout(0);
  if (Clipping && Frame) Frame->SetClip(TRect{0, 0, Width, Height}, true);
  TFormComponent::Resized();
}

// ---- Row creators ---------------------------------------------------------------------

TOptionsProp* NewHeaderProp(TDrawFrame* frame) {
  // The property is returned with its creation reference, which InsertProp releases.
  TOptionsProp* prop = Create<TOptionsProp>(frame);
  TFrameCaption* caption = CreateFrameCaption(prop->CreateChildFrame(), u"");
  TRefObject::Release(caption);  // the property's tree holds it
  caption->SetOwnFont(prop->GetStyles()->AccentFontOnDialog, 15);
  prop->MarginTop = prop->ScaleY(13);
  prop->MarginBottom = prop->ScaleY(13);
  TFramePanel* separator = CreateFramePanel(prop->CreateChildFrame(), u"");
  TRefObject::Release(separator);
  separator->SetColor(prop->GetStyles()->Separator);
  separator->HitTestMode = phTransparent;
  // Only the height of 1 matters, as Layout sets the width from the end of the caption.
  separator->SetSize(0, 1);
  // The caption is also the editor, so its preferred width decides where the separator begins.
  prop->SetEditor(caption, caption);
  prop->Extra = separator;
  return prop;
}

TOptionsProp* NewSpacerProp(TDrawFrame* frame) {
  TOptionsProp* prop = Create<TOptionsProp>(frame);
  // There is no editor, so this height is what the line gets, plus the margins.
  prop->SetSize(0, 8);
  return prop;
}

TOptionsProp* NewLinkProp(TDrawFrame* frame) {
  TOptionsProp* prop = Create<TOptionsProp>(frame);
  TFrameCaption* caption = CreateFrameCaption(prop->CreateChildFrame(), u"");
  TRefObject::Release(caption);
  THyperlinkHelper* link = THyperlinkHelper::Attach(caption);
  link->SetTransparentWhenPassive(true);
  link->SetPassive(true);
  link->SetNormalFont(prop->GetStyles()->TextFont);
  // With the caption in both roles, SetCaption sets the link text and GetControlName gives the
  // caption's name.
  prop->SetEditor(caption, caption);
  return prop;
}

}  // namespace qv

/*
 * Builds the editor lines for a preset's property items inside an options list and carries values
 * both ways between item and editor. Fill clears its own lines and calls AddPropLine per property;
 * that picks the controls by the item's kind, tags them with the item, shows the value and adds
 * the lines that depend on the current choice. Later events come in through HandleEvent, which
 * climbs from the sender to the tagged editor and calls ValueChanged; this rebuilds dependent
 * lines, keeps start, length and end consistent, stores the value and tells the owner. Values set
 * by the code itself are wrapped in BeginUpdate and EndUpdate, because HandleEvent ignores content
 * changes meanwhile. LineIndex finds a line by item path and must lose its entry when the line is
 * destroyed.
 */
#include "app/options/PropHelper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "app/options/TrimHelper.h"
#include "controls/ColorDlgHelper.h"
#include "controls/EditBox.h"
#include "controls/FrameCaption.h"
#include "controls/FramePanel.h"
#include "controls/Hyperlink.h"
#include "controls/OptionProps.h"
#include "controls/ScrollHelper.h"
#include "controls/SegmentEditor.h"
#include "controls/SpinEdit.h"
#include "controls/TimeEdit.h"
#include "controls/UnstyledControls.h"
#include "core/UString.h"
#include "data/Translate.h"
#include "encoding/VideoPreset.h"
#include "imaging/Bitmap.h"
#include "shell/FileDialogs.h"

namespace qv {

namespace {

// Compares without regard to ASCII case. The cast to unsigned char is needed because std::tolower
// is undefined for negative char values, which UTF-8 bytes can be.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::u16string Tr(const std::u16string& caption) { return Translate(u"Property", caption, caption); }

// Takes the whole text or nothing: "12 ", "+5", a lone "-" and the empty text all fail. On failure
// value keeps what the caller put there.
bool ParseInt(const std::string& text, int64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i >= text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  value = text[0] == '-' ? -v : v;
  return true;
}

// The whole text must be consumed, so "12px" fails, as do infinities and NaN. On failure value is
// untouched; the slider set-up in AddPropLine relies on this to keep its own limits when an
// attribute is missing.
bool ParseDouble(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

std::string Dec(int64_t v) { return std::to_string(v); }

// Up to 16 decimals, trailing zeros (and a bare point) removed.
std::string NumberText(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.16f", v);
  std::string s = buffer;
  // 1.5 prints as "1.5000000000000000" and ends as "1.5"; 2 loses its zeros and then the point.
  // The test for a point keeps a whole number's own zeros from being stripped.
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // A negative value too small for 16 decimals, or negative zero, has come down to "-0" by now.
  if (s == "-0") s = "0";
  return s;
}

// "r,g,b,a" (alpha optional) as ARGB; false for anything else.
bool ParseColorValue(const std::string& text, TFColorA& color) {
  // Alpha starts at 255, so "255,128,0" is opaque. An empty piece fails in ParseInt, which makes
  // "1,2,3," invalid rather than a colour without alpha.
  int64_t parts[4] = {0, 0, 0, 255};
  size_t start = 0;
  int32_t n = 0;
  while (n < 4) {
    const size_t comma = text.find(',', start);
    const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!ParseInt(piece, parts[n]) || parts[n] < 0 || parts[n] > 255) return false;
    ++n;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (n < 3) return false;
  // Alpha goes into the top byte, then red, green and blue: "255,128,0" becomes 0xFFFF8000.
  // ReadEditorValue takes the bytes apart in the same order.
  color = (static_cast<uint32_t>(parts[3]) << 24) | (static_cast<uint32_t>(parts[0]) << 16) |
          (static_cast<uint32_t>(parts[1]) << 8) | static_cast<uint32_t>(parts[2]);
  return true;
}

TFrameControl* Child(TOptionsProp* prop) { return prop ? prop->Editor : nullptr; }

// The control carrying the item among the control and its parents.
TFrameControl* EditorOf(TFrameControl* control) {
  // Events may come from an inner part such as a combo button's caption, so the walk goes up to
  // the control with the item tag. It stops below the line because a resolution line carries an
  // item tag too and would otherwise pass for an editor.
  for (TFrameControl* c = control; c && !c->Is<TOptionsLine>(); c = c->Parent)
    if (ControlPropItem(c) && !c->Is<TOptionsProp>()) return c;
  return nullptr;
}

// Gives null for a control that sits in no line; callers check for that.
TOptionsLine* LineOf(TFrameControl* control) {
  for (TFrameControl* c = control; c; c = c->Parent)
    if (c->Is<TOptionsLine>()) return static_cast<TOptionsLine*>(c);
  return nullptr;
}

TOptionsProp* PropOf(TFrameControl* control) {
  for (TFrameControl* c = control; c; c = c->Parent)
    if (c->Is<TOptionsProp>()) return static_cast<TOptionsProp*>(c);
  return nullptr;
}

// The subtype in lower case, so that the comparisons with lower-case kind names hold for any
// spelling. A null item gives the empty kind, which matches no branch.
std::string Kind(TVCPropItem* item) {
  std::string s = item ? item->GetSubtype() : std::string();
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The kinds that get a line of their own in AddPropLine. An item of another kind yields no editor;
// if it has children it acts as a group and they are added in its place.
bool IsLineKind(const std::string& kind) {
  static const char* const kKinds[] = {"function", "edit", "enum", "opendialog", "color",
                                       "checkbox", "time", "trim", "resolution"};
  for (const char* k : kKinds)
    if (kind == k) return true;
  return false;
}

std::u16string ItemCaption(TVCPropItem* item) { return item->GetCaption(); }

}  // namespace

// Text is the untranslated key, kept so that a language change starts from it and not from an
// earlier translation. Default replaces it as the fallback when set, as for the resolution
// caption.
std::u16string TLocalizeControl::Translated() const {
  return Translate(u"Property", Text, Default.empty() ? Text : Default);
}

namespace {

// Walks the control and its children and renews the text wherever a localize tag hangs. A caption
// gets one text; a combo's tag holds its items joined with "|", which are translated one by one.
void RelocalizeTree(TFrameControl* control) {
  if (!control) return;
  if (auto* loc = static_cast<TLocalizeControl*>(control->FindTag(TLocalizeControl::StaticClassInfo()))) {
    if (control->Is<TFrameCaption>()) {
      static_cast<TFrameCaption*>(control)->SetText(loc->Translated());
    } else if (TOptionsProp* prop = PropOf(control); prop && prop->Is<TComboProp>()) {
      // Items again from the untranslated list, the chosen index kept.
      std::u16string index, items;
      // Read before SetCaption replaces the item list; the choice is put back by index since the
      // item texts change with the language.
      prop->ValueText(index, u"", false);
      size_t start = 0;
      for (;;) {
        const size_t bar = loc->Text.find(u'|', start);
        // The test of start keeps the separator after an empty first item: for "|A" items may
        // still be empty in the second round, and without the bar every index would move down by
        // one.
        if (!items.empty() || start > 0) items += u"|";
        items += Tr(loc->Text.substr(start, bar == std::u16string::npos ? std::u16string::npos : bar - start));
        if (bar == std::u16string::npos) break;
        start = bar + 1;
      }
      prop->SetCaption(items);
      std::u16string unused;
      prop->ValueText(unused, index.empty() ? u"-1" : index, true);
      if (index.empty()) static_cast<TComboProp*>(prop)->ShowText(u"");
    }
  }
  for (int32_t i = 0; i < control->ChildCount(); ++i) RelocalizeTree(control->ChildAt(i));
}

}  // namespace

// Runs as an update so that the new texts, a combo's among them, are not taken for edits by the
// user. Lines before FirstLine belong to someone else and are left alone.
void TVCPropHelper::Relocalize() {
  if (!List) return;
  BeginUpdate();
  for (int32_t i = FirstLine; i < List->LineCount(); ++i) RelocalizeTree(List->LineAt(i));
  List->Relayout(FirstLine);
  EndUpdate();
}

// The item tag is what links a control to its property; null when the control is null or carries
// none.
TVCPropItem* ControlPropItem(TFrameControl* control) {
  return control ? static_cast<TVCPropItem*>(control->FindTag(TVCPropItem::StaticClassInfo())) : nullptr;
}

// Lines already in the list stay in front: FirstLine remembers their number, and Fill and
// Relocalize work from there on. The subscription brings the list's resizes to HandleEvent, which
// recomputes the columns.
TVCPropHelper::TVCPropHelper(TFrameOptionsList* list) : List(list) {
  if (!list) return;
  FirstLine = list->LineCount();
  list->GetEvents()->Subscribe(fnResized, this);
  UpdateFormats();
}

void TVCPropHelper::Destroy() {
  LineIndex.clear();
  if (TrimControl) {
    // The strip's line may outlive this editor: it must not reach back.
    TrimControl->OnDestroy = {};
    TrimControl->PropEditor = nullptr;
  }
  TrimControl = nullptr;
  TFrameHandler::Destroy();
}

// Sets the column positions for each line format from the list's present width. The value column g
// follows column 1 of the list's own line format 1 if there is one, so both sets of lines align;
// else it is the caption's end. At scale 1 that is 2 * 10 + 240 = 260.
void TVCPropHelper::UpdateFormats() {
  if (!List) return;
  auto r = [&](double x) { return List->Scale(x); };
  const int32_t w = List->Width;
  TOptionsLineFormat* own = List->GetLineFormat(1);
  const int32_t g = own && own->Count() > 1 ? own->Columns[1] : 2 * r(10) + r(240);
  const int32_t c0 = 2 * r(10), c1 = c0 + r(240);
  auto set = [&](int32_t offset, std::initializer_list<int32_t> xs) {
    if (TOptionsLineFormat* f = List->GetLineFormat(FirstFormat + offset)) {
      f->Clear();
      for (int32_t x : xs) f->AddColumn(x);
    }
  };
  set(pfCaptionValue, {c0, c1, g, g + r(125), g + r(125) + 2 * r(10), w - 2 * r(10)});
  // The browse button's left edge, counted from the right. At scale 1 and width 600 it is 600 - 24
  // - 30 - 3 = 543, so the edit ends there and the button spans 543 to 567.
  const int32_t browse = w - r(24) - 3 * r(10) - r(3);
  set(pfFileEdit, {c0, c1, g, browse, browse + r(24)});
  set(pfTextEdit, {c0, c1, g, w - 2 * r(10)});
  set(pfHeader, {r(10), w - 2 * r(10)});
  set(pfCheckBox, {c0, w - 2 * r(10)});
  // Caption, width edit, gap, height edit: at scale 1 the edges are 20, 260, 335, 345, 420 and
  // 430. The order matches the props the resolution branch of AddPropLine adds.
  const int32_t p1 = c0, p2 = p1 + r(240), p3 = p2 + r(75), p4 = p3 + r(10), p5 = p4 + r(75), p6 = p5 + r(10);
  set(pfResolution, {p1, p2, p3, p4, p5, p6, w - 2 * r(10)});
  // Right edge of the combo, independent of the list's width: 150 + 240 + 30 = 420 at scale 1.
  const int32_t d = 2 * r(75) + r(240) + 3 * r(10);
  set(pfDropDown, {c0, c1, g, d, d + 2 * r(10), w - 2 * r(10)});
}

TOptionsLine* TVCPropHelper::FindLine(const std::string& path) const {
  auto it = LineIndex.find(path);
  return it == LineIndex.end() ? nullptr : it->second;
}

// The fnDestroyed subscription lets HandleEvent drop the line from LineIndex. Without it, lines
// deleted by ReplaceDependents would leave dangling pointers for FindLine to hand out.
TOptionsLine* TVCPropHelper::NewLine(int32_t position, int32_t kind) {
  TOptionsLine* line = List->InsertLine(position, FirstFormat + kind);
  if (line) line->GetEvents()->Subscribe(fnDestroyed, this);
  return line;
}

// The caption carries the same item as the editor beside it, which lets a click on it reach the
// property. The item gets a reference of its own for the tag list. The link is passive without a
// default, since ResetToDefault then has nothing to restore.
TOptionsProp* TVCPropHelper::AddCaption(TOptionsLine* line, TVCPropItem* item) {
  TOptionsProp* prop = line->AddProp(NewLabelProp, u"", u"");
  auto* caption = prop ? static_cast<TFrameCaption*>(prop->Editor) : nullptr;
  if (!caption) return prop;
  const std::u16string text = ItemCaption(item);
  caption->SetText(Tr(text));
  caption->GetTags().push_back(Create<TLocalizeControl>(caption, text));
  TRefObject::AddRef(item);
  caption->GetTags().push_back(item);
  THyperlinkHelper* link = THyperlinkHelper::Attach(caption);
  if (link) link->SetPassive(item->GetAttribute("default").empty());
  caption->GetEvents()->SubscribeMany({fnMouse, fnClick}, this);
  return prop;
}

// The tag is what ReadEditorValue and EditorOf look for, so an editor has to be attached before
// its value is read or its changes are handled.
void TVCPropHelper::Attach(TFrameControl* editor, TVCPropItem* item, TOptionsLine* line) {
  if (!editor) return;
  TRefObject::AddRef(item);
  editor->GetTags().push_back(item);
  editor->SetName(UTF8ToUnicode(item->GetPath()));
  editor->GetEvents()->SubscribeMany({fnContentChanged, fnClick}, this);
  (void)line;
}

// Gives -1 when no callback is set; callers must expect a length below zero.
int32_t TVCPropHelper::ClipLength(TVCPropItem* item) {
  int32_t time = 0, length = -1;
  if (OnTimeInfo) OnTimeInfo(item, time, length);
  return length;
}

// Goes from the sibling's guid to its path, to its line, to the first time edit in it. Null if the
// sibling's line is not built, so a trim item has to come after its start, length and end items.
TFrameTimeEdit* TVCPropHelper::FindTimeEditor(TVCPropItem* group, const std::string& guid) {
  if (!group || guid.empty()) return nullptr;
  TVCPropItem* sibling = group->FindChild(guid);
  if (!sibling) return nullptr;
  TOptionsLine* line = FindLine(sibling->GetPath());
  if (!line) return nullptr;
  for (TOptionsProp* prop : line->Props)
    if (prop->Editor && prop->Editor->Is<TFrameTimeEdit>()) return static_cast<TFrameTimeEdit*>(prop->Editor);
  return nullptr;
}

// Puts a stored value into the editor without writing to the item. Callers do this during an
// update or call ValueChanged themselves afterwards.
void TVCPropHelper::ShowValue(TFrameControl* editor, TVCPropItem* item, const std::string& value) {
  const std::string kind = Kind(item);
  TOptionsProp* prop = PropOf(editor);
  if (kind == "function" || kind == "edit" || kind == "opendialog") {
    // The browse button of a file line carries the item too, and ResetToDefault passes it in as an
    // editor; the type test keeps the text away from it.
    if (editor->Is<TFrameEdit>()) static_cast<TFrameEdit*>(editor)->SetText(UTF8ToUnicode(value));
  } else if (kind == "enum") {
    auto* combo = static_cast<TComboProp*>(prop);
    std::u16string shown;
    bool found = false;
    for (int32_t i = 0; i < item->GetCount(); ++i)
      if (SameText(item->GetChild(i)->GetGuid(), value)) {
        shown = Tr(ItemCaption(item->GetChild(i)));
        found = true;
        break;
      }
    // A value that matches no child is shown as it stands, so the user sees what the preset holds;
    // an empty one leaves the combo blank.
    if (!found && !value.empty()) shown = UTF8ToUnicode(value);
    combo->ShowText(shown);
  } else if (kind == "color") {
    auto* colorProp = static_cast<TOptionsProp_Color*>(prop);
    TFColorA color = 0;
    if (colorProp->Helper) {
      if (!ParseColorValue(value, color)) color = 0;
      colorProp->Helper->AlphaEditing = true;
      colorProp->Helper->SetColor(color);
    }
  } else if (kind == "checkbox") {
    auto* box = static_cast<TFrameCheckBox*>(editor);
    // Accepts words or a state number from 0 to 2. Everything else, the empty value included,
    // shows as unchecked.
    uint8_t state = cbUnchecked;
    int64_t n;
    if (SameText(value, "Yes"))
      state = cbChecked;
    else if (SameText(value, "No"))
      state = cbUnchecked;
    else if (value == "NoDefine")
      state = cbGrey;
    else if (ParseInt(value, n) && n >= 0 && n <= 2)
      state = static_cast<uint8_t>(n);
    box->SetState(state);
  } else if (kind == "time") {
    auto* time = static_cast<TFrameTimeEdit*>(editor);
    int64_t ms;
    // A text that is no number clears the field instead of showing 0, so that "no value" and "time
    // zero" stay distinct. ReadEditorValue returns empty for the cleared field.
    if (ParseInt(value, ms))
      time->SetTime(ms);
    else
      time->ClearText();
  }
}

// Counts by the list's growth, as one child item may bring several lines, nested dependents
// included. The count is tagged to the line, even when it is 0, so ReplaceDependents knows how
// many lines below to delete.
int32_t TVCPropHelper::AddDependent(TOptionsLine* line, TVCPropItem* child, int32_t position) {
  const int32_t before = List->LineCount();
  if (child) AddPropLine(child, position);
  const int32_t count = List->LineCount() - before;
  if (line) line->GetTags().push_back(Create<TDataInteger>(count));
  return count;
}

// Adds the lines for an item and for what depends on it, at position or, when that is out of
// range, at the end. Returns the index of the item's own line; a group returns -1 even if its
// children added lines, so callers measure growth through LineCount.
int32_t TVCPropHelper::AddPropLine(TVCPropItem* item, int32_t position) {
  if (!List || !item) return -1;
  if (position < 0 || position > List->LineCount()) position = List->LineCount();
  const std::string kind = Kind(item);
  const bool lineKind = IsLineKind(kind);
  const bool group = item->GetCount() > 0 && item->GetAttribute("isheader") != "0";
  // Only a group whose parent has no parent gets a heading; deeper groups just contribute their
  // children's lines. The item must have a parent here.
  if (group && !lineKind && !item->Parent()->Parent()) {
    TOptionsLine* header = NewLine(position, pfHeader);
    if (header) {
      TOptionsProp* prop = header->AddProp(NewHeaderProp, Tr(ItemCaption(item)), u"");
      if (prop && prop->CaptionControl)
        prop->CaptionControl->GetTags().push_back(Create<TLocalizeControl>(prop->CaptionControl, ItemCaption(item)));
      ++position;
    }
  }
  // A copy for display: changes to it below do not reach the item.
  std::string value = item->GetValue();
  // Differing values show empty; a check box shows them grey.
  if (value == "NoDefine" && kind != "checkbox") value.clear();
  TOptionsLine* line = nullptr;
  TFrameControl* editor = nullptr;
  int32_t ownIndex = -1;

  if (kind == "function" || kind == "edit" || kind == "opendialog" || kind == "color" || kind == "time" ||
      kind == "enum") {
    const int32_t format = kind == "edit" ? pfTextEdit : kind == "opendialog" ? pfFileEdit
                           : kind == "enum" ? pfDropDown : pfCaptionValue;
    line = NewLine(position, format);
    if (!line) return -1;
    AddCaption(line, item);
    line->AddProp(NewSpacerProp, u"", u"");
    if (kind == "function" || kind == "edit" || kind == "opendialog") {
      TOptionsProp* prop = line->AddProp(NewEditProp, u"", u"");
      editor = Child(prop);
      if (kind == "function" && editor) {
        TScrollHelper* slider = GetScrollHelper(static_cast<TFrameEdit*>(editor), RootControlOf(List));
        if (slider) {
          // Starts from the slider's own limits, so a missing or unreadable "a" or "b" leaves that
          // side unchanged.
          double a = slider->MinValue, b = slider->MaxValue, dec = 0;
          ParseDouble(item->GetAttribute("a"), a);
          ParseDouble(item->GetAttribute("b"), b);
          slider->SetRange(a, b);
          if (ParseDouble(item->GetAttribute("dec"), dec)) slider->SetDecimals(static_cast<int32_t>(dec));
        }
        const std::string measure = item->GetAttribute("measure");
        if (!measure.empty()) {
          TOptionsProp* unit = line->AddProp(NewLabelProp, u"", u"");
          if (unit && unit->Editor) {
            static_cast<TFrameCaption*>(unit->Editor)->SetText(Tr(UTF8ToUnicode(measure)));
            unit->Editor->GetTags().push_back(Create<TLocalizeControl>(unit->Editor, UTF8ToUnicode(measure)));
          }
        }
      }
      if (kind == "opendialog") {
        TOptionsProp* browse = line->AddProp(NewButtonProp, u"", u"");
        if (TFrameControl* button = Child(browse)) {
          button->SetName(u"OpenDialogEdit");
          if (auto* caption = static_cast<TFrameButton*>(button)->GetCaption())
            if (TDirectBitmap* folder = LoadSegmentPicture(u"folderopen")) AddFrameImage(caption, folder, true);
          // The button shares the item so that OpenFileDialog can read its file mask; HandleEvent
          // recognizes the button by the name set above.
          TRefObject::AddRef(item);
          button->GetTags().push_back(item);
          button->GetEvents()->Subscribe(fnClick, this);
        }
      }
    } else if (kind == "enum") {
      TOptionsProp* prop = line->AddProp(NewComboProp, u"", u"");
      // Two lists in the same order: the untranslated one goes into the localize tag for
      // Relocalize, the translated one is shown. The positions must match the item's children,
      // since the combo's index is used to pick the child.
      std::u16string joined, shown;
      for (int32_t i = 0; i < item->GetCount(); ++i) {
        if (i) joined += u"|";
        joined += ItemCaption(item->GetChild(i));
      }
      std::u16string translated;
      for (int32_t i = 0; i < item->GetCount(); ++i) {
        if (i) translated += u"|";
        translated += Tr(ItemCaption(item->GetChild(i)));
      }
      if (prop) {
        prop->SetCaption(translated);
        editor = Child(prop);
        if (editor) editor->GetTags().push_back(Create<TLocalizeControl>(editor, joined));
        // A new choice is noticed by the change of the button's caption; HandleEvent climbs from
        // there to the combo's editor.
        if (auto* combo = static_cast<TComboProp*>(prop); combo->Button)
          if (TFrameCaption* caption = combo->Button->GetCaption()) caption->GetEvents()->Subscribe(fnContentChanged, this);
      }
      // Blank while several files differ (or nothing is chosen and nothing is a default).
      if (value.empty() && Mode >= 2) value.clear();
    } else if (kind == "color") {
      TOptionsProp* prop = line->AddProp(NewColorProp, u"", u"");
      editor = Child(prop);
      // The colour found here is only displayed; the item stays empty until the user changes it.
      // The source comes with a reference that has to be freed.
      if (item->GetValue().empty() && item->GetAttribute("default").empty() && item->Preset()) {
        // Nothing set: the colour the property's key finds in the template.
        if (TVCKeyItem* key = item->Preset()->FindKeyForProp(item)) {
          if (TIniItem* source = item->Preset()->GetSubstSource(key->GetName())) {
            value = UnicodeToUTF8(source->GetString());
            TRefObject::Free(source);
          }
        }
      }
    } else {  // time
      TOptionsProp* prop = line->AddProp(NewTimeEditProp, u"", u"");
      editor = Child(prop);
      if (auto* time = static_cast<TFrameTimeEdit*>(editor)) {
        const int32_t length = ClipLength(item);
        time->SetRange(0, length);
      }
    }
  } else if (kind == "checkbox") {
    line = NewLine(position, pfCheckBox);
    if (!line) return -1;
    TOptionsProp* prop = line->AddProp(NewCheckProp, u"", u"");
    editor = Child(prop);
    if (editor) {
      const std::u16string text = ItemCaption(item);
      if (auto* caption = static_cast<TFrameCheckBox*>(editor)->GetCaption()) {
        caption->SetText(Tr(text));
        caption->GetTags().push_back(Create<TLocalizeControl>(caption, text));
      }
    }
  } else if (kind == "resolution") {
    line = NewLine(position, pfResolution);
    if (!line) return -1;
    TOptionsProp* caption = AddCaption(line, item);
    // The caption made from the item is replaced by a fixed one, and its localize tag is changed
    // along with it; otherwise the next Relocalize would bring the item's own caption back.
    if (caption && caption->Editor && caption->Editor->Is<TFrameCaption>()) {
      auto* text = static_cast<TFrameCaption*>(caption->Editor);
      text->SetText(Translate(u"Property", u"Resolution", u"?Resolution?"));
      if (auto* loc = static_cast<TLocalizeControl*>(text->FindTag(TLocalizeControl::StaticClassInfo()))) {
        loc->Text = u"Resolution";
        loc->Default = u"?Resolution?";
      }
    }
    TOptionsProp* width = line->AddProp(NewEditProp, u"", u"");
    line->AddProp(NewSpacerProp, u"", u"");
    TOptionsProp* height = line->AddProp(NewEditProp, u"", u"");
    // Params is kept because ReadEditorValue and ResetToDefault later compare with or show the
    // display size of this same file.
    if (OnCurrentFile) Params = GetVideoParams(OnCurrentFile());
    std::string w, h;
    const bool autoAspect = GlobalAspect.empty() || SameText(GlobalAspect, "Auto");
    // An automatic size is shown as the file's real display size. Otherwise the value is split at
    // the "x": "1280x720" gives 1280 and 720, while a text without one fills the width and leaves
    // the height blank.
    if ((value.empty() || SameText(value, "Auto")) && autoAspect) {
      const TSize shown = GetDisplaySize(Params);
      w = Dec(shown.cx);
      h = Dec(shown.cy);
    } else {
      const size_t x = value.find_first_of("xX");
      w = value.substr(0, x);
      h = x == std::string::npos ? std::string() : value.substr(x + 1);
    }
    // Both edits carry the same item, so a change in either makes ReadEditorValue read the pair
    // from the line. The text is set before Attach subscribes, so it raises no change here.
    for (auto [prop, text] : {std::pair{width, w}, std::pair{height, h}}) {
      auto* edit = static_cast<TFrameEdit*>(Child(prop));
      if (!edit) continue;
      if (TSpinEditHelper* spin = GetSpinEditHelper(edit)) {
        spin->SetValueKind(svkInteger);
        spin->SetRange(1, 262144);
      }
      edit->SetText(UTF8ToUnicode(text));
      Attach(edit, item, line);
    }
    TRefObject::AddRef(item);
    line->GetTags().push_back(item);
    line->SetEnabled(autoAspect);
  } else if (kind == "trim") {
    // The strip goes above the start, length and end lines made before it.
    const int32_t at = std::max(FirstLine, position - 3);
    line = NewLine(at, pfHeader);
    if (!line) return -1;
    // The strip needs only a bare panel as its editor; the trim helper created below works on it.
    TOptionsProp* prop = line->AddProp(
        [](TDrawFrame* frame) -> TOptionsProp* {
          auto* p = Create<TVCOptionsPropProxy>(frame);
          TFramePanel* panel = CreateFramePanel(p->CreateChildFrame(), u"");
          TRefObject::Release(panel);
          panel->SetColor(0);
          p->SetEditor(panel, nullptr);
          return p;
        },
        u"", u"");
    editor = Child(prop);
    TVCPropItem* group = item->Parent();
    TFrameTimeEdit* startEdit = FindTimeEditor(group, item->GetAttribute("start"));
    TFrameTimeEdit* durationEdit = FindTimeEditor(group, item->GetAttribute("duration"));
    TFrameTimeEdit* endEdit = FindTimeEditor(group, item->GetAttribute("last"));
    const int32_t length = ClipLength(item);
    int64_t s = 0, d = 0;
    TVCPropItem* startItem = group ? group->FindChild(item->GetAttribute("start")) : nullptr;
    TVCPropItem* durationItem = group ? group->FindChild(item->GetAttribute("duration")) : nullptr;
    TVCPropItem* endItem = group ? group->FindChild(item->GetAttribute("last")) : nullptr;
    // A missing start counts as 0. A missing length becomes the rest of the clip and is stored:
    // with clip length 10000 and start 2000 it is 8000. An unknown clip length of -1 gives 0, not
    // a negative span.
    if (!startItem || !ParseInt(startItem->GetValue(), s)) s = 0;
    if (!durationItem || !ParseInt(durationItem->GetValue(), d)) {
      d = std::max<int64_t>(length - s, 0);
      if (durationItem) durationItem->SetValue(Dec(d));
      if (durationEdit) durationEdit->SetTime(d);
    }
    // The end is recomputed from start and length whatever was stored, so the three values agree
    // from the beginning.
    if (endItem) endItem->SetValue(Dec(s + d));
    if (endEdit) endEdit->SetTime(s + d);
    if (editor) {
      editor->SetSize(editor->Width, editor->Scale(25));
      auto* helper = Create<TTrimHelper>(this, editor, item, startEdit, durationEdit, endEdit, static_cast<int32_t>(s),
                                         static_cast<int32_t>(d), length);
      editor->GetTags().push_back(helper);  // lives as long as the line
      helper->OnDestroy = TMethod<void(TTrimHelper*)>::Bind<&TVCPropHelper::TrimGone>(this);
      // A plain pointer to a helper that the editor's tag list holds; TrimGone clears it when the
      // strip goes away with its line.
      TrimControl = helper;
      if (OnCurrentFile) helper->SetFile(OnCurrentFile());
      helper->SetEnabled(Mode == 1);
      line->SetEnabled(Mode == 1);
    }
  }

  if (line) {
    // The two size edits were attached above with their texts. A trim strip is attached but shows
    // no value, as its helper was given the times directly.
    if (editor && kind != "resolution") {
      Attach(editor, item, line);
      if (kind != "trim") ShowValue(editor, item, value);
    }
    // With several files selected, a property marked as not for multiple selection stays visible
    // but cannot be edited.
    if (Mode >= 2 && item->GetAttribute("multiselect") == "No") line->SetEnabled(false);
    line->SetName(UTF8ToUnicode(item->GetPath()));
    LineIndex.emplace(item->GetPath(), line);
    // Asked from the list and not taken from position, because the trim strip is inserted higher
    // up.
    ownIndex = List->IndexOfLine(line);
    if (kind == "checkbox" && editor) {
      // Stores the state just shown, so a box whose item had no value now has an explicit one. A
      // grey box gives an empty result and leaves the item as it is.
      ReadEditorValue(editor);
      const bool checked = static_cast<TFrameCheckBox*>(editor)->State == cbChecked;
      AddDependent(line, item->GetChild(checked ? 1 : 0), ownIndex + 1);
    } else if (kind == "enum" && editor) {
      std::u16string index;
      // ShowValue has only set the text, so the index comes back from the combo. Empty means
      // nothing is chosen, and a dependent count of 0 is stored.
      PropOf(editor)->ValueText(index, u"", false);
      int32_t chosen = -1;
      if (!index.empty()) chosen = TextToIntDef(index, -1);
      AddDependent(line, chosen >= 0 ? item->GetChild(chosen) : nullptr, ownIndex + 1);
    }
    return List->IndexOfLine(line);
  }
  // Each child may add no line, one or several, so position moves by the real growth. This also
  // holds for a trim child, which inserts above position but still pushes the end down by one.
  if (group && !lineKind) {
    for (int32_t i = 0; i < item->GetCount(); ++i) {
      const int32_t before = List->LineCount();
      AddPropLine(item->GetChild(i), position);
      position += List->LineCount() - before;
    }
  }
  return -1;
}

// Rebuilds the lines from FirstLine on; a null preset just empties them. Items marked global are
// gathered in front in their own order: A, G1, B, G2 with G1 and G2 global come out as G1, G2, A,
// B.
void TVCPropHelper::Fill(TKroVideoPreset* preset, int32_t mode) {
  if (!List) return;
  Mode = mode;
  BeginUpdate();
  // The second index is inclusive, hence the - 1, and the test above it avoids a call with an
  // empty range.
  if (List->LineCount() > FirstLine) List->DeleteLines(FirstLine, List->LineCount() - 1);
  LineIndex.clear();
  if (preset) {
    int32_t globals = FirstLine;
    for (int32_t i = 0; i < preset->GetPropCount(); ++i) {
      TVCPropItem* item = preset->GetProp(i);
      if (item->GetAttribute("global") == "Yes") {
        const int32_t before = List->LineCount();
        AddPropLine(item, globals);
        globals += List->LineCount() - before;
      } else {
        AddPropLine(item, -1);
      }
    }
  }
  if (TOptionsLine* spacer = List->AddLine(0)) {
    if (TOptionsProp* prop = spacer->AddProp(NewSpacerProp, u"", u"")) prop->SetSize(prop->Width, List->Scale(8));
  }
  List->Relayout(FirstLine);
  EndUpdate();
}

// Reads the editor, stores the result in the item and returns it. An empty result, as from a grey
// box, a blank combo or a cleared time, is not stored, so fields that are blank because files
// differ do not wipe the item's value.
std::string TVCPropHelper::ReadEditorValue(TFrameControl* editor) {
  TVCPropItem* item = ControlPropItem(editor);
  if (!item) return std::string();
  const std::string kind = Kind(item);
  TOptionsProp* prop = PropOf(editor);
  std::string result;
  if (kind == "function") {
    double v = 0;
    if (ParseDouble(UnicodeToUTF8(static_cast<TFrameEdit*>(editor)->GetText()), v)) {
      double a, b;
      // The typed number is brought into the limits for storing only: with "b" at 100, a typed 150
      // is stored as "100" while the edit keeps its text.
      if (ParseDouble(item->GetAttribute("a"), a)) v = std::max(v, a);
      if (ParseDouble(item->GetAttribute("b"), b)) v = std::min(v, b);
      result = NumberText(v);
    }
  } else if (kind == "edit" || kind == "opendialog") {
    if (editor->Is<TFrameEdit>()) result = UnicodeToUTF8(static_cast<TFrameEdit*>(editor)->GetText());
  } else if (kind == "enum") {
    std::u16string index;
    if (prop) prop->ValueText(index, u"", false);
    const int32_t i = index.empty() ? -1 : TextToIntDef(index, -1);
    if (TVCPropItem* child = i >= 0 ? item->GetChild(i) : nullptr) result = child->GetGuid();
  } else if (kind == "color") {
    auto* colorProp = static_cast<TOptionsProp_Color*>(prop);
    if (colorProp && colorProp->Helper) {
      const TFColorA c = colorProp->Helper->GetColor();
      result = Dec((c >> 16) & 0xFF) + "," + Dec((c >> 8) & 0xFF) + "," + Dec(c & 0xFF) + "," + Dec(c >> 24);
    }
  } else if (kind == "checkbox") {
    const uint8_t state = static_cast<TFrameCheckBox*>(editor)->State;
    if (state != cbGrey)
      if (TVCPropItem* child = item->GetChild(state == cbChecked ? 1 : 0)) result = child->GetGuid();
  } else if (kind == "time") {
    auto* time = static_cast<TFrameTimeEdit*>(editor);
    if (!time->GetText().empty()) result = Dec(time->GetTime());
  } else if (kind == "resolution") {
    TOptionsLine* line = LineOf(editor);
    std::vector<TFrameEdit*> edits;
    if (line)
      for (TOptionsProp* p : line->Props)
        if (p->Editor && p->Editor->Is<TFrameEdit>() && ControlPropItem(p->Editor)) edits.push_back(static_cast<TFrameEdit*>(p->Editor));
    if (edits.size() == 2) {
      // A pair equal to the file's display size is stored as "Auto": for a 1920 by 1080 file those
      // numbers give "Auto", while 1280 and 720 give "1280x720".
      const int32_t w = TextToIntDef(edits[0]->GetText(), 0), h = TextToIntDef(edits[1]->GetText(), 0);
      const TSize shown = GetDisplaySize(Params);
      if (w > 0 && h > 0 && w == shown.cx && h == shown.cy)
        result = "Auto";
      else
        result = Dec(w) + "x" + Dec(h);
    }
  }
  if (!result.empty()) item->SetValue(result);
  return result;
}

// Stores what the editor holds after the call rather than the time passed in, so item and display
// agree even if the editor adjusts it. The caller must hold an update, or the change would come
// back as an edit.
void TVCPropHelper::SetTimeQuiet(TFrameTimeEdit* editor, int64_t time) {
  if (!editor || editor->GetTime() == time) return;
  editor->SetTime(time);
  if (TVCPropItem* item = ControlPropItem(editor)) item->SetValue(Dec(editor->GetTime()));
}

// Keeps length = end - start after one of the three times changed. The group names them: "calc" is
// the length's guid, "a" the start's and "b" the end's. Does nothing unless all three editors
// exist.
void TVCPropHelper::UpdateTrimTimes(TVCPropItem* changed) {
  TVCPropItem* group = changed ? changed->Parent() : nullptr;
  if (!group) return;
  const std::string calc = group->GetAttribute("calc"), a = group->GetAttribute("a"), b = group->GetAttribute("b");
  TFrameTimeEdit* dEdit = FindTimeEditor(group, calc);
  TFrameTimeEdit* sEdit = FindTimeEditor(group, a);
  TFrameTimeEdit* eEdit = FindTimeEditor(group, b);
  if (!dEdit || !sEdit || !eEdit) return;
  int64_t d = dEdit->GetTime(), s = sEdit->GetTime(), e = eEdit->GetTime();
  const int64_t l = ClipLength(changed);
  const std::string guid = changed->GetGuid();
  // A value still being typed passes through its prefixes ("1" on the way to "10"): it
  // moves the other end of the span only once the typing ends, so a prefix that crosses
  // it leaves it where it was.
  TFrameTimeEdit* changedEdit = SameText(guid, calc) ? dEdit : SameText(guid, a) ? sEdit : eEdit;
  const bool typing = changedEdit->IsTyping();
  BeginUpdate();
  if (SameText(guid, calc)) {
    // A length that runs past the clip pushes the start back: clip 10000, start 2000, length 9000
    // gives end 10000 and start 1000. If it fits, the end follows: length 3000 gives end 5000.
    if (s + d > l) {
      if (!typing) {
        e = l;
        s = e - d;
      }
    } else {
      e = s + d;
    }
  } else if (SameText(guid, a)) {
    // The length follows in both branches, so the span stored is the span shown.
    if (s > e && !typing) e = std::min(s + 100, l);
    // After a start of 6000 crossed an end of 5000, the end has moved to 6100 and the length is
    // 100. Near the clip's end the clip limits it: start 9950 in a clip of 10000 leaves a length
    // of 50.
    if (s <= e) d = e - s;
  } else if (SameText(guid, b)) {
    // The mirror case: an end of 1000 before a start of 2000 pulls the start to 900, but not below
    // 0.
    if (e < s && !typing) s = std::max<int64_t>(e - 100, 0);
    if (e >= s) d = e - s;
  }
  SetTimeQuiet(sEdit, s);
  SetTimeQuiet(dEdit, d);
  SetTimeQuiet(eEdit, e);
  EndUpdate();
  // The strip gets the times read back from the editors, after any adjustment they made.
  if (group->FindChild("trim") && TrimControl)
    TrimControl->SetRange(static_cast<int32_t>(sEdit->GetTime()), static_cast<int32_t>(dEdit->GetTime()),
                          static_cast<int32_t>(l));
}

// Swaps the lines below a check box or combo for those of the new choice; a childIndex of -1 only
// removes. With 2 old lines and a choice that brings 3, it deletes at + 1 to at + 2 and then
// stores 3.
void TVCPropHelper::ReplaceDependents(TFrameControl* editor, TVCPropItem* item, int32_t childIndex) {
  TOptionsLine* line = LineOf(editor);
  if (!line || !List) return;
  auto* count = static_cast<TDataInteger*>(line->FindTag(TDataInteger::StaticClassInfo()));
  const int32_t at = List->IndexOfLine(line);
  BeginUpdate();
  if (count && count->Value > 0) List->DeleteLines(at + 1, at + count->Value);
  // Measured after the deletion; taken earlier, the difference would mix removed and added lines
  // and spoil the stored count.
  const int32_t before = List->LineCount();
  if (TVCPropItem* child = childIndex >= 0 ? item->GetChild(childIndex) : nullptr) AddPropLine(child, at + 1);
  const int32_t added = List->LineCount() - before;
  if (count)
    count->Value = added;
  else
    line->GetTags().push_back(Create<TDataInteger>(added));
  List->Relayout(at);
  EndUpdate();
}

// The single path for a changed value, whether from an event, a reset or a caption click. The
// owner is told last, when the item holds the new value and the dependent lines or partner times
// are up to date.
void TVCPropHelper::ValueChanged(TFrameControl* editor) {
  TVCPropItem* item = ControlPropItem(editor);
  if (!item) return;
  const std::string kind = Kind(item);
  if (kind == "enum") {
    std::u16string index;
    if (TOptionsProp* prop = PropOf(editor)) prop->ValueText(index, u"", false);
    ReplaceDependents(editor, item, index.empty() ? -1 : TextToIntDef(index, -1));
  } else if (kind == "checkbox") {
    const uint8_t state = static_cast<TFrameCheckBox*>(editor)->State;
    // Grey selects neither child, so the dependent lines are removed.
    ReplaceDependents(editor, item, state == cbChecked ? 1 : state == cbUnchecked ? 0 : -1);
  } else if (kind == "time") {
    ReadEditorValue(editor);
    UpdateTrimTimes(item);
  }
  ReadEditorValue(editor);
  if (OnValueChanged) OnValueChanged(PropOf(editor), 1);
}

// Works on every prop of the line whose item has a default. Captions are skipped: they carry the
// item too but show no value.
void TVCPropHelper::ResetToDefault(TOptionsLine* line) {
  if (!line) return;
  // A size line holds its default as it stands ("Auto" stays "Auto"); the owner hears of
  // it once, after both edits show it.
  TFrameControl* sizeEdit = nullptr;
  for (TOptionsProp* prop : line->Props) {
    TFrameControl* editor = prop->Editor;
    TVCPropItem* item = ControlPropItem(editor);
    if (!item || editor->Is<TFrameCaption>()) continue;
    const std::string def = item->GetAttribute("default");
    if (def.empty()) continue;
    if (Kind(item) == "resolution") {
      // Set directly, since ValueChanged would read both edits after only the first was replaced
      // and pair a new width with the old height.
      item->SetValue(def);
      BeginUpdate();
      const bool autoSize = SameText(def, "Auto");
      const TSize shown = GetDisplaySize(Params);
      const size_t x = def.find_first_of("xX");
      // Props[0] is the caption and Props[1] the width edit, as AddPropLine adds them; the other
      // edit is the height. For "Auto" the edits show the file's display size.
      const std::string text = autoSize ? Dec(editor == line->Props[1]->Editor ? shown.cx : shown.cy)
                                        : (editor == line->Props[1]->Editor ? def.substr(0, x)
                                                                            : (x == std::string::npos ? "" : def.substr(x + 1)));
      static_cast<TFrameEdit*>(editor)->SetText(UTF8ToUnicode(text));
      EndUpdate();
      sizeEdit = editor;
      continue;
    }
    BeginUpdate();
    ShowValue(editor, item, def);
    // The update ends before ValueChanged is called, so the change is reported by this call and
    // not by the events of ShowValue as well.
    EndUpdate();
    ValueChanged(editor);
  }
  if (sizeEdit && OnValueChanged) OnValueChanged(PropOf(sizeEdit), 1);
}

// A click on a time property's caption takes over the current time from the owner. Lines without a
// time edit are left unchanged.
void TVCPropHelper::CaptionClicked(TFrameControl* caption) {
  TVCPropItem* item = ControlPropItem(caption);
  if (!item || !OnTimeInfo) return;
  int32_t time = 0, length = -1;
  OnTimeInfo(item, time, length);
  // The time is the clip's own; a trim group's length reaches to it from the group's
  // start, so the span ends where the clip is.
  if (TVCPropItem* group = item->Parent()) {
    // For the length, the start is subtracted: at time 7000 with start 2000 the length becomes
    // 5000. A time before the start gives 0.
    const std::string calc = group->GetAttribute("calc");
    if (!calc.empty() && SameText(item->GetGuid(), calc))
      if (TFrameTimeEdit* start = FindTimeEditor(group, group->GetAttribute("a")))
        time = int32_t(std::max<int64_t>(time - start->GetTime(), 0));
  }
  TOptionsLine* line = LineOf(caption);
  if (!line) return;
  for (TOptionsProp* prop : line->Props)
    if (prop->Editor && prop->Editor->Is<TFrameTimeEdit>()) {
      auto* edit = static_cast<TFrameTimeEdit*>(prop->Editor);
      BeginUpdate();
      edit->SetTime(time);
      EndUpdate();
      ValueChanged(edit);
    }
}

void TVCPropHelper::OpenFileDialog(TFrameControl* button) {
  TVCPropItem* item = ControlPropItem(button);
  TOptionsLine* line = LineOf(button);
  if (!item || !line) return;
  const std::u16string mask = UTF8ToUnicode(item->GetAttribute("filemask"));
  auto dialog = Ref<TOpenDialog>::Adopt(Create<TOpenDialog>(0));
  // The mask serves as both the description and the pattern of the one filter entry: "*.png"
  // becomes "*.png|*.png".
  dialog->Filter = mask + u"|" + mask;
  if (!RunFileDialog(*dialog, TFileDialogKind::Open)) return;
  for (TOptionsProp* prop : line->Props)
    if (prop->Editor && prop->Editor->Is<TFrameEdit>() && ControlPropItem(prop->Editor)) {
      static_cast<TFrameEdit*>(prop->Editor)->SetText(dialog->FileName);
      if (!IsUpdating()) ValueChanged(prop->Editor);
      break;
    }
}

// Compares first, so the end of an older helper does not clear the pointer to a newer one.
void TVCPropHelper::TrimGone(TTrimHelper* helper) {
  if (TrimControl == helper) TrimControl = nullptr;
}

// Sorts events by sender: the list for resizes, a dying line for the index, property captions for
// reset and time, the browse button for its dialog, and the rest as value changes.
void TVCPropHelper::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (sender == List) {
    if (value == fnResized) UpdateFormats();
    return;
  }
  auto* control = dynamic_cast<TFrameControl*>(sender);
  if (!control) return;
  if (value == fnDestroyed) {
    // The map is keyed by path, so the line is searched by its pointer. It is only compared, not
    // used, as the line is being destroyed.
    for (auto it = LineIndex.begin(); it != LineIndex.end();)
      it = it->second == control ? LineIndex.erase(it) : std::next(it);
    return;
  }
  // Means a property's own caption: it carries an item and no editor lies above it. Captions
  // inside an editor, such as a combo button's, go on to the content change below.
  if (control->Is<TFrameCaption>() && ControlPropItem(control) && !EditorOf(control->Parent)) {
    if (value == fnMouse) {
      auto* m = NotifyObject<TFrameMouseData>(param);
      if (m && m->Kind == 1 && m->Button == 1) ResetToDefault(LineOf(control));
    } else if (value == fnClick) {
      CaptionClicked(control);
    }
    return;
  }
  if (value == fnClick) {
    if (control->GetName() == u"OpenDialogEdit") OpenFileDialog(control);
    return;
  }
  // During an update the texts come from the code itself. Without this test ReplaceDependents and
  // UpdateTrimTimes would set off ValueChanged again for the editors they fill.
  if (value == fnContentChanged && !IsUpdating()) {
    if (TFrameControl* editor = EditorOf(control)) ValueChanged(editor);
  }
}

}  // namespace qv

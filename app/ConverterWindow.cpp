/*
 * Builds and runs the converter window: tool panels at top and bottom, a property list, a preview
 * and a file list. File changes go through FileList and then RefreshFileList, which brings the
 * view, the files' preset copies and the preview into line. Focus and selection changes merge the
 * selected files' copies into CurrentPreset, which the property editor edits; RequestPreview with
 * apply writes the result back to the copies. Preview requests are delayed until Tick, and
 * PreviewBuilt shows the result. Construction order matters: controls, preset line and settings
 * come first, then the task hooks, then a task to re-open.
 */
#include "app/ConverterWindow.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/AboutDialog.h"
#include "app/AudioExport.h"
#include "app/FileInfoDialog.h"
#include "app/FileListView.h"
#include "app/ViewerPanel.h"
#include "controls/ComboHelper.h"
#include "controls/ControlStyles.h"
#include "controls/DrawFormServices.h"
#include "controls/EditBox.h"
#include "controls/FrameCaption.h"
#include "controls/FrameEditText.h"
#include "controls/MessageBox.h"
#include "controls/OptionProps.h"
#include "controls/OptionsList.h"
#include "controls/SpinEdit.h"
#include "controls/SplitterPanel.h"
#include "controls/UnstyledControls.h"
#include "controls/WinMenuServices.h"
#include "core/ByteString.h"
#include "core/List.h"
#include "core/Paths.h"
#include "core/Screen.h"
#include "core/StringList.h"
#include "core/SysUtils.h"
#include "core/Timers.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "encoding/AfterJobCommands.h"
#include "app/options/EncoderOptions.h"
#include "encoding/FileInfoThread.h"
#include "encoding/ProgramData.h"
#include "app/options/PropHelper.h"
#include "app/options/TrimHelper.h"
#include "encoding/VideoConvertBuilder.h"
#include "encoding/VideoPreset.h"
#include "imaging/DevDrawer.h"
#include "imaging/IconUtils.h"
#include "legacy_import/TemplatePaths.h"
#include "playback/ShowViewer.h"
#include "shell/Application.h"
#include "shell/DialogFilters.h"
#include "shell/FileDialogs.h"

namespace qv::converter {

// When set, ShowListPopup calls this in place of the menus' own list popup, after PopupIndex and
// PopupFile are filled.
TListPopupHook ListPopupHook = nullptr;

namespace {

constexpr int32_t kProbeMsg = 1;
// Least distance, in ClockNow units, between two accepted popup requests. A dropped request does
// not move the stored time: with one accepted at 1000, a request at 1150 is dropped and one at
// 1300 opens again.
constexpr int32_t kPopupGuard = 200;
constexpr uint16_t kDeleteKey = 46;

// The clock of the window's delays; never 0, which marks "nothing pending".
int32_t ClockNow() {
  const int32_t now = TimerNow();
  return now == 0 ? 1 : now;
}

// Hands back a borrowed pointer: the reference from the factory is released because the parent
// holds the button. A null parent or a failed factory gives null, so callers test the result
// before use.
TFrameButton* NewButton(TFrameControl* parent, const std::u16string& name) {
  if (!parent) return nullptr;
  TFrameButton* button = ButtonFactory(parent->CreateChildFrame(), name);
  if (!button) return nullptr;
  TRefObject::Release(button);  // the parent holds it
  // The panels give their buttons their widths.
  button->SetWidthFlags(bsfTakeGivenSize);
  return button;
}

// Borrowed like the result of NewButton, but the parent is used without a test and must exist.
TFrameCaption* NewCaption(TFrameControl* parent, const std::u16string& name) {
  TFrameCaption* caption = CreateFrameCaption(parent->CreateChildFrame(), name);
  if (caption) TRefObject::Release(caption);
  return caption;
}

TFramePanel* NewPanel(TFrameControl* parent, const std::u16string& name) {
  TFramePanel* panel = CreateFramePanel(parent->CreateChildFrame(), name);
  if (panel) TRefObject::Release(panel);
  return panel;
}

// The text on a button is also the window's record of a choice: GetAspectValue and PresetChosen
// read the chosen aspect and preset back from here. A missing button or caption gives an empty
// text.
std::u16string ButtonText(TFrameButton* button) {
  TFrameCaption* caption = button ? button->GetCaption() : nullptr;
  return caption ? caption->Text : std::u16string();
}

void SetButtonText(TFrameButton* button, const std::u16string& text) {
  if (TFrameCaption* caption = button ? button->GetCaption() : nullptr) caption->SetText(text);
}

// The minimum is expected already scaled, the padding is scaled here. At scale 1 with a minimum of
// 100, a text 90 wide gives 114 and one 60 wide gives 100.
int32_t ButtonWidth(TFrameButton* button, int32_t minimum) {
  TFrameCaption* caption = button ? button->GetCaption() : nullptr;
  const int32_t text = caption ? caption->GetPreferredWidth() : 0;
  return std::max(minimum, text + button->Scale(24));
}

// The lines are one device pixel high at every scale. Right and bottom edges of the rectangles are
// exclusive, hence Height - 1 to Height for the lower line.
void DrawEdgeLines(TFrameControl* control, TDrawSurface* surface) {
  const TFColorA color = control->GetStyles()->Separator;
  surface->FillRectAlpha(TRect{0, 0, control->Width, 1}, color);
  surface->FillRectAlpha(TRect{0, control->Height - 1, control->Width, control->Height}, color);
}

// The effective value of a saved property object: its value, else its default.
std::u16string Effective(const TIniList* object) {
  std::u16string value = TIniList::ReadString(object, u"value", u"");
  return value.empty() ? TIniList::ReadString(object, u"default", u"") : value;
}

// Copies name and string but no saved value. MergePresetValues writes the value afterwards and
// reaches the children by its recursion.
TIniObject* AddObjectLike(TIniList* parent, const TIniObject* like) {
  auto* object = Create<TIniObject>(parent, like->GetName(), like->GetString());
  return object;
}

// A splitter distance from the settings file, or def when it is missing or damaged:
// negative, or longer than the screens reach along that side (horizontal: a width).
int32_t StoredSplitterDistance(TIniFile* settings, const char16_t* key, int32_t def, bool horizontal) {
  // Without a settings object the default goes through the same checks. LoadSettings passes -1 as
  // default to learn that nothing usable is stored, since a negative value comes back as def.
  const int32_t value = settings ? settings->ReadInteger(u"Main", key, def) : def;
  TScreen* screen = Screen();
  int64_t low = 0, high = 0;
  // Collects the span of the monitors along one side. Monitors at -1280..0 and 0..1920 span 3200,
  // so a stored width of 3300 is refused. The sums are 64 bit so that extreme coordinates cannot
  // overflow the subtraction.
  for (int32_t i = 0; i < screen->GetMonitorCount(); ++i) {
    TScreen::TMonitor* m = screen->GetMonitor(i);
    if (!m) continue;
    TRect r;
    m->GetBoundsRect(r);
    const int64_t a = horizontal ? r.left : r.top, b = horizontal ? r.right : r.bottom;
    low = i == 0 ? a : std::min(low, a);
    high = i == 0 ? b : std::max(high, b);
  }
  // When no span was found (high equals low), just the sign is checked.
  if (value < 0 || (high > low && value > high - low)) return def;
  return value;
}

}  // namespace

// Merges the saved values of one more selected entry into the common set: equal values
// stay, differing ones (or one empty) become "NoDefine", both empty stay empty.
void MergePresetValues(TIniList* common, const TIniList* entry) {
  // Walks the entry's objects, so an object found in common alone keeps its value. "NoDefine"
  // sticks: values 5, 5 and 7 give "5" and then "NoDefine", and a fourth entry with 5 differs from
  // "NoDefine" and leaves it there.
  for (TIniObject* own = entry->GetFirstObject(); own; own = entry->GetNextObject(own)) {
    const std::u16string mine = Effective(own);
    TIniObject* other = common->FindObject(own->GetName());
    if (!other) {
      other = AddObjectLike(common, own);
      // The first entries had nothing here: they show the default.
      const std::u16string def = TIniList::ReadString(own, u"default", u"");
      // An own value equal to the default agrees with what the earlier entries show, so it is kept
      // as a real value. Another non-empty value means the entries differ. An empty one writes
      // nothing, but the object now exists for the recursion below.
      if (!mine.empty() && mine == def) {
        other->WriteString(u"value", mine);
        other->WriteString(u"default", mine);
      } else if (!mine.empty()) {
        other->WriteString(u"value", u"NoDefine");
      }
    } else {
      const std::u16string theirs = Effective(other);
      if (mine.empty() && theirs.empty())
        other->WriteString(u"value", u"");
      else if (mine.empty() || theirs.empty() || mine != theirs)
        other->WriteString(u"value", u"NoDefine");
      else
        other->WriteString(u"value", mine);
    }
    // Runs for objects just added as well, so nested settings that the first entries lacked are
    // compared by the same rules.
    MergePresetValues(other, own);
  }
}

// ---- TTopToolPanel ------------------------------------------------------------------

TTopToolPanel::TTopToolPanel(TDrawFrame* frame, TMainFrame* owner) : TFramePanel(frame), Owner(owner) {}

// Creates the children and keeps borrowed pointers to them. The width, "x" and height fields end
// up hidden; AspectChanged shows them while the aspect is "Custom".
void TTopToolPanel::AfterConstruction() {
  TFramePanel::AfterConstruction();
  CheckBoxUnit = CheckBoxFactory(CreateChildFrame(), u"CheckBoxUnit");
  if (CheckBoxUnit) TRefObject::Release(CheckBoxUnit);
  ResolutionLabel = NewCaption(this, u"ResolutionLabel");
  GlobalAspect = NewButton(this, u"GlobalAspect");
  if (GlobalAspect) {
    if (TFrameCaption* caption = GlobalAspect->GetCaption()) caption->SetAlignment(caLeft);
    GetComboHelper(GlobalAspect, RootControlOf(this), true);
  }
  // Goes over the addresses of the two members, so a field that could not be created stays null
  // and is skipped by the null tests further on.
  for (TFrameEdit** edit : {&GlobalWidth, &GlobalHeight}) {
    *edit = CreateFrameEdit(CreateChildFrame());
    if (!*edit) continue;
    TRefObject::Release(*edit);
    if (TSpinEditHelper* spin = GetSpinEditHelper(*edit)) {
      // Whole pixels: the size is read back as "width x height" in integers.
      spin->SetValueKind(svkInteger);
      spin->SetRange(1, 16384);
    }
  }
  if (GlobalWidth) {
    GlobalWidth->SetName(u"GlobalWidth");
    GlobalWidth->SetText(u"1920");
  }
  if (GlobalHeight) {
    GlobalHeight->SetName(u"GlobalHeight");
    GlobalHeight->SetText(u"1080");
  }
  TimesLabel = NewCaption(this, u"TimesLabel");
  if (TimesLabel) TimesLabel->SetText(u"x");
  BtnShowTasks = NewButton(this, u"BtnShowTasks");
  for (TFrameControl* c : {static_cast<TFrameControl*>(GlobalWidth), static_cast<TFrameControl*>(TimesLabel),
                           static_cast<TFrameControl*>(GlobalHeight)})
    if (c) c->SetVisible(false);
}

// An assigned OnFillList replaces the filling below. The items are translated texts, and
// GetAspectValue finds the key again by translating with the same section and key, so both places
// must keep using "VideoOutput" and the value itself.
void TTopToolPanel::FillAspectList() {
  if (OnFillList) {
    OnFillList(this);
    return;
  }
  TComboHelper* helper = GlobalAspect ? FindComboHelper(GlobalAspect) : nullptr;
  if (!helper) return;
  helper->Items->ClearWithObjects(helper->OwnsItemObjects);
  for (const std::u16string& value : BuiltInAspectList()) helper->Items->Add(Translate(u"VideoOutput", value, value));
}

void TTopToolPanel::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFramePanel::HandleEvent(sender, value, param);
}

void TTopToolPanel::Resized() {
  TFramePanel::Resized();
  Layout();
}

void TTopToolPanel::Paint(TDrawSurface* surface) {
  TFramePanel::Paint(surface);
  DrawEdgeLines(this, surface);
}

// Does nothing until the owner has a property editor, because the label is lined up with that
// editor's value column. RebuildPropertyEditor therefore calls this again once it has created the
// editor.
void TTopToolPanel::Layout() {
  if (!Owner || !Owner->PropEditor) return;
  const int32_t h = Height;
  // Centres a control of height ch in the panel: with a panel height of 40 and ch 23 the top is 8
  // and the bottom 31. Null controls are skipped, so callers need not test them.
  auto centre = [h](TFrameControl* c, int32_t x, int32_t w, int32_t ch) {
    if (c) c->SetBounds(TRect{x, (h - ch) / 2, x + w, (h - ch) / 2 + ch});
  };
  int32_t x = Scale(20);
  if (CheckBoxUnit) {
    const int32_t w = CheckBoxUnit->GetPreferredWidth();
    const int32_t ch = std::max(CheckBoxUnit->GetPreferredHeight(w), Scale(17));
    centre(CheckBoxUnit, x, w, ch);
    x += w;
  }
  // The label ends 10 before the value column of the property editor, at least 30
  // right of the check box.
  int32_t labelW = ResolutionLabel ? ResolutionLabel->GetPreferredWidth() : 0;
  // Smallest column that leaves 30 after the check box. With the check box ending at 120 and a
  // label 80 wide this is 240. If the editor's column lies at 300, the label starts at 210 and the
  // aspect button at 300, exactly on that column.
  int32_t valueColumn = x + Scale(30) + labelW + Scale(10);
  if (Owner->PropList)
    if (TOptionsLineFormat* format = Owner->PropList->GetLineFormat(Owner->PropEditor->FirstFormat + pfResolution))
      if (format->Count() > 2) valueColumn = std::max(valueColumn, format->Columns[2]);
  int32_t labelX = std::max(x + Scale(30), valueColumn - Scale(10) - labelW);
  if (ResolutionLabel) centre(ResolutionLabel, labelX, labelW, ResolutionLabel->GetPreferredHeight(labelW));
  x = labelX + labelW + Scale(10);
  const int32_t rowH = Scale(23);
  if (GlobalAspect) {
    const int32_t w = ButtonWidth(GlobalAspect, Scale(125));
    centre(GlobalAspect, x, w, rowH);
    x += w + Scale(10);
  }
  // The visibility of the width field is what tells a custom size here, so AspectChanged has to
  // set it before it calls Layout.
  const bool custom = GlobalWidth && GlobalWidth->GetVisible();
  if (custom) {
    centre(GlobalWidth, x, Scale(75), rowH);
    x += Scale(75) + Scale(5);
    const int32_t tw = TimesLabel ? TimesLabel->GetPreferredWidth() : 0;
    if (TimesLabel) centre(TimesLabel, x, tw, TimesLabel->GetPreferredHeight(tw));
    x += tw + Scale(5);
    centre(GlobalHeight, x, Scale(75), rowH);
  }
  // Placed from the right edge, independent of x, so it stays 20 from the border whatever the
  // fields on the left need.
  if (BtnShowTasks) {
    const int32_t w = ButtonWidth(BtnShowTasks, Scale(100));
    centre(BtnShowTasks, Width - Scale(20) - w, w, rowH);
  }
}

// New texts change the preferred widths, so the layout has to come after the captions are set.
void TTopToolPanel::Retranslate() {
  if (CheckBoxUnit)
    if (TFrameCaption* c = CheckBoxUnit->GetCaption()) c->SetText(Translate(u"Menu", u"Menu_UnitAllFiles", u"?UnitAllFiles?"));
  if (ResolutionLabel) ResolutionLabel->SetText(Translate(u"Common", u"Resolution", u"?Resolution?"));
  SetButtonText(BtnShowTasks, Translate(u"Common", u"BtnShowTasks", u"?Show Tasks?"));
  // The shown aspect item in the new language.
  const std::u16string value = Owner ? Owner->GetAspectValue() : std::u16string(u"Auto");
  FillAspectList();
  SetButtonText(GlobalAspect, Translate(u"VideoOutput", value, value));
  Layout();
}

// ---- TVCBottomToolPanel -------------------------------------------------------------

namespace {
const char16_t* const kStatusNames[5] = {u"Status_SelectCount", u"Status_Resolution", u"Status_Duration",
                                         u"Status_FPS", u"Status_FileName"};
// Minimum widths at scale 1, in the order of kStatusNames. The file name has 0 because Layout
// gives it whatever width is left.
const int32_t kStatusMin[5] = {100, 75, 90, 75, 0};
}  // namespace

TVCBottomToolPanel::TVCBottomToolPanel(TDrawFrame* frame) : TFramePanel(frame) {}

void TVCBottomToolPanel::AfterConstruction() {
  TFramePanel::AfterConstruction();
  // Has to be set before the first Layout that places the buttons, which uses it as their minimum
  // width.
  MinButtonWidth = Scale(100);
  ButtonPanel = NewPanel(this, u"ButtonPanel");
  BtnAddFile = NewButton(ButtonPanel, u"BtnAddFile");
  BtnConvert = NewButton(ButtonPanel, u"BtnConvert");
  StatusPanel = NewPanel(this, u"StatusBar");
  for (int32_t i = 0; i < 5; ++i) {
    StatusItems[i] = NewCaption(StatusPanel, kStatusNames[i]);
    if (StatusItems[i]) StatusItems[i]->SetAlignment(caLeft);
  }
}

// The button row of 43 plus the status bar of 24, so 67 at scale 1. Both numbers must match those
// in Layout, or the status bar is cut off or leaves a gap.
int32_t TVCBottomToolPanel::GetPreferredHeight(int32_t) { return Scale(43) + Scale(24); }

void TVCBottomToolPanel::Resized() {
  TFramePanel::Resized();
  Layout();
}

void TVCBottomToolPanel::Paint(TDrawSurface* surface) {
  TFramePanel::Paint(surface);
  DrawEdgeLines(this, surface);
}

void TVCBottomToolPanel::Layout() {
  const int32_t rowH = Scale(43), barH = Scale(24);
  if (ButtonPanel) ButtonPanel->SetBounds(TRect{0, 0, Width, rowH});
  const int32_t buttonH = Scale(27);
  int32_t x = Scale(10);
  for (TFrameButton* b : {BtnAddFile, BtnConvert}) {
    if (!b) continue;
    const int32_t w = ButtonWidth(b, MinButtonWidth);
    b->SetBounds(TRect{x, (rowH - buttonH) / 2, x + w, (rowH - buttonH) / 2 + buttonH});
    x += w + Scale(10);
  }
  if (!StatusPanel) return;
  StatusPanel->SetBounds(TRect{0, rowH, Width, rowH + barH});
  x = Scale(5);
  const int32_t top = Scale(2), bottom = barH - Scale(2);
  for (int32_t i = 0; i < 5; ++i) {
    TFrameCaption* item = StatusItems[i];
    if (!item) continue;
    // The first four items take their text's width or the minimum. At scale 1 and all minimums the
    // file name starts at 373, so in a panel 800 wide it gets 422 and ends 5 before the edge. The
    // lower limit of 0 keeps its rectangle valid in a narrow panel.
    int32_t w = std::max(item->GetPreferredWidth(), Scale(kStatusMin[i]));
    if (i == 4) w = std::max(0, Width - Scale(5) - x);
    item->SetBounds(TRect{x, top, x + w, bottom});
    x += w + Scale(7);
  }
}

void TVCBottomToolPanel::Retranslate() {
  SetButtonText(BtnAddFile, Translate(u"Common", u"BtnAddFile", u"?Add file?"));
  SetButtonText(BtnConvert, Translate(u"Menu", u"Menu_File_Convert", u"?Convert?"));
  Layout();
}

// Sets the text without placing anything. As the items' widths follow their texts, a caller
// finishes its changes with Layout. An index outside 0 to 4 is ignored.
void TVCBottomToolPanel::SetStatus(int32_t index, const std::u16string& text, int32_t /*minWidth*/) {
  if (index < 0 || index > 4 || !StatusItems[index]) return;
  StatusItems[index]->SetText(text);
}

std::u16string TVCBottomToolPanel::GetStatus(int32_t index) const {
  if (index < 0 || index > 4 || !StatusItems[index]) return std::u16string();
  return StatusItems[index]->Text;
}

// ---- TMainFrame: construction ------------------------------------------------------

TMainFrame::TMainFrame(TFrameControl* owner, const std::u16string& taskName)
    : TFormComponent(owner, true, true, true),
      Previews(TAppPostman::THandler::Bind<&TMainFrame::PreviewBuilt>(this)),
      InitialTask(taskName) {}

// The order of steps matters: the menus exist before buttons are bound to them, the property list
// before the preset line, and the preset line before a task is opened, since it loads the preset
// that the files get copies of.
void TMainFrame::AfterConstruction() {
  TFormComponent::AfterConstruction();
  // Probes files in the background. UpdateStatusBar asks for a file and the answer arrives later
  // in ShowFileParams, possibly after the focus has moved on.
  Prober = Create<TThreadVCFileInfo>(kProbeMsg, TAppPostman::THandler::Bind<&TMainFrame::ShowFileParams>(this));
  if (Services) {
    Services->SetMinSize(Scale(800), Scale(600));
    // The placement is read while the form still shows.
    Services->CloseCallback = TMethod<bool(TFormServices*)>::FromCode(
        [](void* self, TFormServices*) {
          static_cast<TMainFrame*>(self)->SaveSettings();
          return true;
        },
        this);
  }
  // Key events that bubble up to the root reach HandleEvent from here. Destroy takes the
  // subscription back, because the root is not this window's to free.
  if (TFrameControl* root = RootControlOf(this)) root->GetEvents()->Subscribe(fnKeyBubble, this);
  // Window settings; a short aspect list gets the built-in one.
  Presets.LoadSettings();
  Previews.Reset();
  Mode = 1;
  Menus = Create<TConverterMenus>(Services, static_cast<TConverterCommands*>(this));
  Menus->Build();
  // The menu bar is drawn over the top of the form's client area: the window starts
  // below it.
  if (auto* draw = dynamic_cast<TDrawFormServices*>(Services))
    if (auto* bar = dynamic_cast<TWinMenuServices*>(draw->MenuHost)) {
      MarginTop = bar->BarHeight();
      ApplyPlacement();
    }

  // ---- the controls
  TopPanel = Create<TTopToolPanel>(CreateChildFrame(), this);
  // Create hands over a reference, and the child frame holds the control as well. Releasing it
  // leaves a borrowed pointer that is valid as long as the parent keeps the child.
  TRefObject::Release(TopPanel);
  TopPanel->SetName(u"TopToolPanel");
  TopPanel->OnFillList = TTopToolPanel::TFillList::FromCode(
      [](void*, TTopToolPanel* panel) {
        TComboHelper* helper = panel->GlobalAspect ? FindComboHelper(panel->GlobalAspect) : nullptr;
        if (!helper) return;
        helper->Items->ClearWithObjects(helper->OwnsItemObjects);
        for (const std::u16string& value : BuiltInAspectList())
          helper->Items->Add(Translate(u"VideoOutput", value, value));
      },
      nullptr);
  BottomPanel = Create<TVCBottomToolPanel>(CreateChildFrame());
  TRefObject::Release(BottomPanel);
  BottomPanel->SetName(u"BottomToolPanel");
  UpperPanel = NewPanel(this, u"UpperPanel");
  ListPanel = NewPanel(this, u"ListPanel");
  HorzSplitter = Create<TSplitterPanel>(CreateChildFrame(), uint8_t(1));
  TRefObject::Release(HorzSplitter);
  VertSplitter = Create<TSplitterPanel>(UpperPanel->CreateChildFrame(), uint8_t(0));
  TRefObject::Release(VertSplitter);
  HorzSplitter->SetSize(Width, Scale(5));
  VertSplitter->SetSize(Scale(5), UpperPanel->Height);
  if (HorzSplitter->Helper) HorzSplitter->Helper->SetMinSizes(Scale(240), Scale(160));
  if (VertSplitter->Helper) VertSplitter->Helper->SetMinSizes(Scale(480), Scale(120));
  PropList = CreateOptionsList(UpperPanel);
  TRefObject::Release(PropList);
  Preview = TVCViewerPanel::Create(UpperPanel);
  // Unlike the panels, this helper is not released here: the window keeps the reference and frees
  // it in Destroy.
  ListOwner = Create<TVCListViewHelper>(ListPanel);
  ListOwner->ListView->SetMultiSelect(true);
  ListOwner->OnPopup = TFileListPopup::Bind<&TMainFrame::ShowListPopup>(this);
  ListOwner->OnCollectFiles = TFileListCollect::Bind<&TMainFrame::DragFilesOut>(this);
  ListOwner->OnFilesDropped = TFileListDropped::Bind<&TMainFrame::ReorderFiles>(this);
  ListOwner->ListView->GetEvents()->Subscribe(fnFocusedChildChanged, this);
  Menus->BindButton(BottomPanel->BtnAddFile, ccAddFile);
  Menus->BindButton(BottomPanel->BtnConvert, ccConvert);
  Menus->BindButton(TopPanel->BtnShowTasks, ccShowTasks);
  if (TopPanel->CheckBoxUnit) TopPanel->CheckBoxUnit->GetEvents()->Subscribe(fnContentChanged, this);
  if (TComboHelper* aspect = TopPanel->GlobalAspect ? FindComboHelper(TopPanel->GlobalAspect) : nullptr) {
    // The lambda captures nothing and gets the window as self, as FromCode takes plain code plus
    // an object. The button text is set first because AspectChanged reads the choice back from the
    // button.
    aspect->OnChange = TComboHelper::TChangeEvent::FromCode(
        [](void* self, TComboHelper*, TFrameControl*, const std::u16string& text, bool) {
          auto* w = static_cast<TMainFrame*>(self);
          SetButtonText(w->TopPanel->GlobalAspect, text);
          w->TopPanel->Layout();
          w->AspectChanged(w->TopPanel->GlobalAspect);
        },
        this);
    // The list is refilled at each opening, so it follows the current language. If the shown text
    // is not among the items, the first item takes its place on the button, without going through
    // AspectChanged.
    aspect->OnOpen = TComboHelper::TOpenEvent::FromCode(
        [](void* self, TFrameControl*) {
          auto* w = static_cast<TMainFrame*>(self);
          w->TopPanel->FillAspectList();
          TComboHelper* h = FindComboHelper(w->TopPanel->GlobalAspect);
          if (h && h->Items->IndexOf(ButtonText(w->TopPanel->GlobalAspect)) < 0 && h->Items->GetCount() > 0)
            SetButtonText(w->TopPanel->GlobalAspect, h->Items->GetString(0));
        },
        this);
  }
  // The events come from the inner Editor, not from the edit itself; HandleEvent compares the
  // sender with Editor and passes the edit on.
  for (TFrameEdit* edit : {TopPanel->GlobalWidth, TopPanel->GlobalHeight})
    if (edit && edit->Editor) edit->Editor->GetEvents()->Subscribe(fnContentChanged, this);
  HorzSplitter->GetEvents()->Subscribe(fnMoved, this);
  VertSplitter->GetEvents()->Subscribe(fnMoved, this);
  // Also loads a first preset through PresetChosen, so CurrentPreset is normally filled before the
  // settings and the task below need it.
  BuildPresetLine();
  // The language the settings name, when it is not the current one.
  const std::u16string language = Settings->ReadString(u"Main", u"Localization", u"");
  // The menus take an index into the language list, so the stored name is looked up first,
  // ignoring case. SetLanguage calls Retranslate back, which is why this waits until the controls
  // and the preset line exist. An unknown name changes nothing.
  if (!language.empty() && !UnicodeSameText(language, GetCurrentLanguage()))
    if (TStringList* languages = GetProgramData()->Languages())
      for (int32_t i = 0; i < languages->GetCount(); ++i)
        if (UnicodeSameText(languages->GetString(i), language)) {
          Menus->SetLanguage(i);
          break;
        }

  // Until this is set, SplitterMoved stores nothing. Otherwise the moves made while the window is
  // being built would overwrite the stored distances.
  SettingsLoaded = 1;
  LoadSettings();
  TaskLoaded = 0;
  // Must come before OpenTask, which reports the file list, preset name and mode through these
  // hooks.
  BindTask();
  if (!InitialTask.empty()) {
    Task.CurrentPreset = CurrentPreset;
    Task.Mode = Mode;
    Task.OpenTask(InitialTask);
    TaskLoaded = Task.TaskLoaded ? 1 : 0;
    TaskGuid = Task.TaskGuid();
    FocusedFileChanged();
  } else {
    TaskGuid.clear();
  }
  LayoutAreas();
  Retranslate();
  // An opened task has already refreshed the list through its hook. Without files this refresh is
  // what shows the empty preview and disables the property list.
  if (FileList.Count() == 0) RefreshFileList();
}

// The flag comes first: events, preview results and probe answers that still arrive are then
// ignored or just released. Settings are saved while the splitters and the current preset still
// exist, so that has to stay ahead of the clearing below.
void TMainFrame::Destroy() {
  FDestroying = true;
  // The callback holds a bare pointer to this window and must not outlive it.
  if (Services) Services->CloseCallback = {};
  if (Settings) SaveSettings();
  if (TFrameControl* root = RootControlOf(this))
    if (root->Events) root->Events->Unsubscribe(fnKeyBubble, this);
  // The exchange empties the member before the object is freed, so code that runs during the
  // freeing finds null and its null test holds. The same pattern is used for the other owned
  // objects below.
  TRefObject::Free(std::exchange(Menus, nullptr));
  FileList.Clear();
  Presets.Clear();
  TRefObject::Free(std::exchange(PropEditor, nullptr));
  TRefObject::Free(std::exchange(ShownProject, nullptr));
  Previews.Stop();
  // The thread is told to stop before it is freed.
  if (Prober) {
    Prober->Terminate();
    TRefObject::Free(std::exchange(Prober, nullptr));
  }
  TRefObject::Free(std::exchange(ListOwner, nullptr));
  if (AudioExport) {
    AudioExport->Terminate();
    TRefObject::Free(std::exchange(AudioExport, nullptr));
  }
  TFormComponent::Destroy();
  // Destroying this window ends the program.
  if (Application) Application->Terminate();
}

// ---- layout ----------------------------------------------------------------------

void TMainFrame::Resized() {
  TFormComponent::Resized();
  // A resize can arrive before the controls exist. A minimised form is skipped too, because
  // LayoutUpperArea limits the splitter to the current width and would lose its place in a tiny
  // client area.
  if (!TopPanel || FDestroying) return;
  if (Services && IsFormMinimized(Services)) return;
  LayoutAreas();
}

// The lower part keeps its height on a resize, since the splitter is placed from the stored
// distance to the bottom edge. For a height of 900, a stored 240 and a bottom panel of 67, y is
// 660, the splitter covers 660 to 665 and the list 666 to 833.
void TMainFrame::LayoutAreas() {
  if (!TopPanel || !HorzSplitter) return;
  // Setting the splitter's bounds raises fnMoved. With the flag on, SplitterMoved ignores it and
  // does not store the move or start another layout.
  FLayingOut = true;
  const int32_t w = Width, h = Height;
  const int32_t topH = Scale(40);
  TopPanel->SetBounds(TRect{0, 0, w, topH});
  const int32_t bottomH = BottomPanel->GetPreferredHeight(w);
  BottomPanel->SetBounds(TRect{0, h - bottomH, w, h});
  const int32_t previewHeight = StoredSplitterDistance(Settings, u"PreviewHeight", Scale(240), false);
  const int32_t splitH = Scale(5);
  int32_t y = h - previewHeight;
  // The splitter stays at least 100 below the top panel and leaves 40 for the list. The outer max
  // wins when the window is too short for both, so the upper area keeps its minimum.
  y = std::max(topH + Scale(100), std::min(y, h - bottomH - splitH - Scale(40)));
  HorzSplitter->SetBounds(TRect{0, y, w, y + splitH});
  if (HorzSplitter->Helper) HorzSplitter->Helper->Remembered = HorzSplitter->GetPosition();
  UpperPanel->SetBounds(TRect{0, topH, w, y});
  ListPanel->SetBounds(TRect{0, y + splitH + 1, w, std::max(y + splitH + 1, h - bottomH)});
  LayoutUpperArea();
  FLayingOut = false;
}

// While FHalfWidth holds, the split follows half of the width: 1400 puts the splitter at 700 to
// 705 and the preview at 705 to 1400. After that the splitter's own position counts, limited so
// that the splitter stays inside the panel.
void TMainFrame::LayoutUpperArea() {
  if (!UpperPanel || !VertSplitter) return;
  // The former value is put back at the end, because this also runs inside LayoutAreas, which
  // still needs the guard.
  const bool was = std::exchange(FLayingOut, true);
  const int32_t w = UpperPanel->Width, h = UpperPanel->Height;
  const int32_t splitW = Scale(5);
  int32_t x = FHalfWidth ? w / 2 : VertSplitter->GetPosition().x;
  x = std::max(0, std::min(x, w - splitW));
  VertSplitter->SetBounds(TRect{x, 0, x + splitW, h});
  if (VertSplitter->Helper) VertSplitter->Helper->Remembered = VertSplitter->GetPosition();
  if (PropList) PropList->SetBounds(TRect{0, 0, x, h});
  if (Preview) Preview->SetBounds(TRect{x + splitW, 0, w, h});
  FLayingOut = was;
}

// Moves made by the layout code are filtered out by FLayingOut, so what is stored here comes from
// dragging. The height is measured from the bottom: a window 900 high with the splitter at 600
// stores 300. It must be written before LayoutAreas runs, which reads that setting to place the
// splitter.
void TMainFrame::SplitterMoved(TSplitterPanel* splitter) {
  if (FLayingOut || FDestroying) return;
  if (Services && IsFormMinimized(Services)) return;
  if (SettingsLoaded && Settings) {
    if (splitter == HorzSplitter)
      Settings->WriteInteger(u"Main", u"PreviewHeight", Height - HorzSplitter->GetPosition().y);
    else {
      // From the first move of this splitter on, the property list no longer follows half the
      // width.
      FHalfWidth = false;
      Settings->WriteInteger(u"Main", u"PreviewWidth", VertSplitter->GetPosition().x);
    }
  }
  if (splitter == HorzSplitter)
    LayoutAreas();
  else
    LayoutUpperArea();
}

// ---- events ----------------------------------------------------------------------

void TMainFrame::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFormComponent::HandleEvent(sender, value, param);
  if (FDestroying || !sender) return;
  if (value == fnKeyBubble && sender == RootControlOf(this)) {
    if (auto* key = NotifyObject<TKeyboardData>(param)) KeyEventBubble(key);
    return;
  }
  if (value == fnMoved && (sender == HorzSplitter || sender == VertSplitter)) {
    SplitterMoved(static_cast<TSplitterPanel*>(sender));
    return;
  }
  if (ListOwner && sender == ListOwner->ListView && value == fnFocusedChildChanged) {
    FocusedFileChanged();
    return;
  }
  // Comes from any tile whose content changed, a change of selection included. The work is put off
  // to Tick, so selecting many tiles does not rebuild the properties for each one.
  if (value == fnItemContentChanged && dynamic_cast<TListViewItem*>(sender)) {
    ItemSelectionChanged();
    return;
  }
  if (value == fnContentChanged) {
    if (TopPanel && sender == TopPanel->CheckBoxUnit) {
      SetMode(TopPanel->CheckBoxUnit->IsChecked() ? 0 : 1);
      return;
    }
    // AspectChanged needs the edit and not its Editor, because it takes both the text and the name
    // under which the last text is remembered from it.
    for (TFrameEdit* edit : {TopPanel ? TopPanel->GlobalWidth : nullptr, TopPanel ? TopPanel->GlobalHeight : nullptr})
      if (edit && sender == edit->Editor) {
        AspectChanged(edit);
        return;
      }
  }
}

void TMainFrame::KeyEventBubble(TKeyboardData* key) {
  // A key that a control below the root has already handled is left alone.
  if (!key || key->Handled) return;
  if (key->Kind == kkKeyDown) {
    if (key->Key == kDeleteKey) {
      RemoveSelected();
      key->Handled = true;
    }
    if (Menus && Menus->DispatchShortcut(key->Key, key->Shift)) key->Handled = true;
    return;
  }
  // The space bar is taken as a character message and not as a key press.
  if (key->Kind == kkChar && key->Key == 32) {
    TogglePlayback();
    key->Handled = true;
  }
}

// ---- files -----------------------------------------------------------------------

int32_t TMainFrame::FileCount() const { return FileList.Count(); }

std::u16string TMainFrame::FileName(int32_t index) const { return FileList.Name(index); }

TKroVideoPreset* TMainFrame::FilePreset(int32_t index) const { return FileList.Preset(index); }

// Changes the list alone; the view, the preset copies and the preview follow at the next
// RefreshFileList.
void TMainFrame::AppendFile(const std::u16string& name, TKroVideoPreset* preset) { FileList.Append(name, preset); }

void TMainFrame::ClearFiles() { FileList.Clear(); }

// One refresh after the whole batch. The result is whatever index AddNames reports, unlike the
// dialog, which also selects the last file.
int32_t TMainFrame::AddFiles(const std::vector<std::u16string>& names) {
  const int32_t last = FileList.AddNames(names);
  RefreshFileList();
  return last;
}

void TMainFrame::AddFileDialog() {
  Ref<TOpenDialog> dialog = MakeRef<TOpenDialog>(0);
  const std::u16string folder = Settings->ReadString(u"Main", u"AddFileFolder", u"");
  if (!folder.empty()) dialog->InitialDir = IncludeTrailingBackslash(folder);
  dialog->Filter = GetDialogFilter(3);
  dialog->FilterIndex = 1;
  dialog->Options |= doAllowMultiSelect;
  // A cancelled dialog leaves the list, the selection and the remembered folder as they were.
  if (!dialog->Execute()) return;
  int32_t last = -1;
  std::u16string first;
  for (int32_t i = 0; i < dialog->Files->GetCount(); ++i) {
    const std::u16string name = ExpandFileName(dialog->Files->GetString(i));
    if (name.empty()) continue;
    if (first.empty()) first = name;
    last = FileList.Append(name, nullptr);
  }
  if (last < 0) return;
  // Cleared before the refresh, because the refresh rewrites the status bar with this notice in
  // it.
  LeftOutNotice.clear();
  RefreshFileList();
  TFrameListView* view = ListOwner->ListView;
  // The new tile exists only after RefreshFileList has synchronised the view, so selecting it must
  // come after that call. Of several added files the last one ends up selected and focused.
  view->ClearSelection();
  view->SetItemSelected(last, true);
  view->SetItemIndex(last);
  // The folder of the first chosen file is stored without its trailing backslash, as D:\Clips for
  // D:\Clips\a.mp4, and gets one again when the dialog next opens.
  Settings->WriteString(u"Main", u"AddFileFolder", ExcludeTrailingBackslash(ExtractFileDir(first)));
}

// An empty list clears the notice. Otherwise the bare names are joined with commas and put into
// the text, so a.txt and b.doc show as "a.txt, b.doc" behind it.
void TMainFrame::SetLeftOutFiles(const std::vector<std::u16string>& names) {
  std::u16string list;
  for (const std::u16string& name : names) list += (list.empty() ? u"" : u", ") + ExtractFileName(name);
  LeftOutNotice = list.empty() ? list
                               : ReplaceDoubleHash(Translate(u"StatusBar", u"Status_LeftOut",
                                                             u"Left out, not a video file: ##"),
                                                   list);
  UpdateStatusBar();
}

void TMainFrame::SyncFilePresets() { FileList.SyncPresets(CurrentPreset, Presets.PresetFile); }

void TMainFrame::SubscribeItems() {
  TFrameListView* view = ListOwner->ListView;
  for (int32_t i = 0; i < view->GetCount(); ++i) {
    TListViewItem* item = view->GetItem(i);
    // Tiles that survive a refresh are already subscribed. Unsubscribing first keeps one
    // subscription per tile however often this runs.
    item->GetEvents()->Unsubscribe(fnItemContentChanged, this);
    item->GetEvents()->Subscribe(fnItemContentChanged, this);
  }
}

// Brings everything that depends on FileList up to date and has to follow a change to that list.
// The focused name is read before SyncItems, while the tiles still show the old state.
void TMainFrame::RefreshFileList() {
  TFrameListView* view = ListOwner->ListView;
  const int32_t oldFocus = view->GetItemIndex();
  // The focused tile's own file: the list may have changed under it already.
  std::u16string focusedName;
  if (TListViewItem* focused = view->GetItem(oldFocus))
    for (const auto& [name, items] : ListOwner->ItemIndex)
      if (std::find(items.begin(), items.end(), focused) != items.end()) focusedName = name;
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < FileList.Count(); ++i) names.push_back(FileList.Name(i));
  // The tiles come first: the subscriptions and the focus below work on the new ones.
  ListOwner->SyncItems(names);
  SyncFilePresets();
  SubscribeItems();
  RequestPreview(nullptr, false);
  int32_t focus = view->GetItemIndex();
  // The focus follows the file, not the slot. With A, B, C and the focus on C, removing A makes
  // slot 2 no longer name C, so C is looked up and found at 1. If C itself was removed nothing is
  // found, and the old 2 is limited to the last slot, 1.
  if (oldFocus >= 0) {
    focus = oldFocus;
    if (FileName(oldFocus) != focusedName) {
      const int32_t found = FileList.IndexOf(focusedName);
      if (found >= 0) focus = found;
    }
  }
  const int32_t count = FileList.Count();
  if (count > 0) {
    focus = std::clamp(focus, 0, count - 1);
    // Set only when it differs, as a change of focus leads to FocusedFileChanged, which rebuilds
    // the properties and resets the preview position.
    if (focus != view->GetItemIndex()) view->SetItemIndex(focus);
  }
  PropList->SetEnabled(count > 0);
  // Keeps at least one tile selected while there are files, because the property editor is filled
  // from the selection and would otherwise be empty and disabled.
  if (count > 0 && view->SelectedIndexes().empty()) view->SetItemSelected(view->GetItemIndex(), true);
  if (Menus) Menus->UpdateButtons();
  UpdateStatusBar();
}

// The selection is asked for by index, so view and FileList must still have the same order here.
// Nothing is refreshed when nothing was removed.
void TMainFrame::RemoveSelected() {
  TFrameListView* view = ListOwner->ListView;
  if (FileList.RemoveSelected(view->GetCount(), [view](int32_t i) { return view->GetItemSelected(i); }))
    RefreshFileList();
}

void TMainFrame::CollectExistingFiles(TStringList* out) const { FileList.CollectExisting(out); }

// ---- list view -------------------------------------------------------------------

int32_t TMainFrame::FocusIndex() const { return ListOwner ? ListOwner->ListView->GetItemIndex() : -1; }

std::vector<int32_t> TMainFrame::SelectedIndexes() const {
  return ListOwner ? ListOwner->ListView->SelectedIndexes() : std::vector<int32_t>();
}

// The focus can rest on a tile that is not selected, so one selected file is not enough: it must
// be the focused one too.
bool TMainFrame::SingleFileSelected() const {
  const std::vector<int32_t> selected = SelectedIndexes();
  return selected.size() == 1 && selected[0] == FocusIndex();
}

// Notes the time and asks for a tick; Tick does one refresh after the changes have settled.
void TMainFrame::ItemSelectionChanged() {
  Previews.SelectionChanged(ClockNow());
  RequestControlTick(this);
}

// Does at once what Tick would do later for a selection change, plus a preview from the clip's
// start. ForgetSelection at the end therefore drops a pending selection refresh, which would
// repeat the work.
void TMainFrame::FocusedFileChanged() {
  PopupFile = FileName(FocusIndex());
  PopupIndex = FocusIndex();
  RebuildPropertyEditor();
  UpdateStatusBar();
  if (Menus) Menus->UpdateButtons();
  ResetPosition = 1;
  RequestPreview(nullptr, false);
  Previews.ForgetSelection();
}

// With a mouse the tile under the pointer is meant; without one the focused tile is, and the menu
// opens at its centre.
void TMainFrame::ShowListPopup(TFrameListView* view, TFrameMouseData* mouse) {
  const int32_t now = ClockNow();
  if (PopupTimeSet && now - PopupTime < kPopupGuard) return;
  PopupTimeSet = true;
  PopupTime = now;
  int32_t index = -1;
  TPoint at{};
  if (mouse) {
    at = mouse->ScreenPos;
    TListViewItem* item = view ? view->ItemAt(at, true) : nullptr;
    if (item) index = view->IndexOfItem(item);
  } else if (view) {
    index = view->GetItemIndex();
    if (TListViewItem* item = view->GetItem(index)) {
      const TPoint origin = item->ClientToScreen();
      at = TPoint{origin.x + item->Width / 2, origin.y + item->Height / 2};
    }
  }
  // A click beside the tiles opens no menu, and PopupIndex and PopupFile keep their former values.
  if (index < 0 || index >= FileCount()) return;
  PopupIndex = index;
  PopupFile = FileName(index);
  if (ListPopupHook)
    ListPopupHook(this, at);
  else if (Menus)
    Menus->PopupListMenu(at.x, at.y);
}

void TMainFrame::DragFilesOut(TStringList* names) { FileList.CollectForDrag(SelectedIndexes(), names); }

void TMainFrame::ReorderFiles(int32_t insertIndex) {
  TStringList* dragged = ListOwner->DraggedNames;
  TFrameListView* view = ListOwner->ListView;
  // Like RemoveSelected, this reads the selection by index and so needs the view as it was before
  // the refresh.
  FileList.Reorder(insertIndex, [view](int32_t i) { return view->GetItemSelected(i); }, dragged);
  if (dragged) dragged->ClearWithObjects(true);
  // Runs before the notice is set, so the final status bar text belongs to the new list. After a
  // drop from outside with nothing left out, the empty list also clears an older notice.
  RefreshFileList();
  // Files dropped from another program are an addition; a move inside the list is not.
  if (ListOwner->OutsideDrag) SetLeftOutFiles(ListOwner->LeftOutNames);
}

// ---- preview ---------------------------------------------------------------------

void TMainFrame::ShowEmptyPreview() {
  if (!Preview) return;
  // Adopt takes over the reference that came with the new project, so it is released at the end of
  // the method.
  Ref<TIniFile> project = Ref<TIniFile>::Adopt(CreateEmptyShowProject());
  Preview->OpenShow(nullptr, project.Get(), 0, true);
  // With no clip on show there are no positions to map, so GetFileTiming must not find the former
  // project.
  TRefObject::Free(std::exchange(ShownProject, nullptr));
  if (TFrameShowViewer* viewer = Preview->GetShowViewer()) viewer->SetVisible(false);
}

// With apply, the values of CurrentPreset are first copied to the preset copies of the focused
// file and the selected files. The build itself waits for Tick, so a quick run of edits does not
// start a build from here each time.
void TMainFrame::RequestPreview(TObject* /*sender*/, bool apply) {
  // A request during an update is dropped and not remembered.
  if (UpdateCounter > 0 || !Preview) return;
  if (FileCount() == 0) {
    ShowEmptyPreview();
    Preview->SetEnabled(false);
    return;
  }
  Preview->SetEnabled(true);
  if (TFrameShowViewer* viewer = Preview->GetShowViewer()) viewer->SetVisible(true);
  if (apply && CurrentPreset) {
    // The values are saved once and then loaded into each of the chosen files' copies, so those
    // files end up with the same set.
    Ref<TIniFile> values = MakeRef<TIniFile>();
    CurrentPreset->SaveValues(values.Get());
    const int32_t focus = FocusIndex();
    for (int32_t i = 0; i < FileCount(); ++i) {
      if (i != focus && !ListOwner->ListView->GetItemSelected(i)) continue;
      if (TKroVideoPreset* copy = FilePreset(i)) copy->LoadValues(values.Get(), true);
    }
  }
  Previews.RequestPreview(ClockNow());
  RequestControlTick(this);
}

// Does the delayed work: starts a preview build when it is due and refreshes the properties after
// selection changes.
void TMainFrame::Tick() {
  TFormComponent::Tick();
  const int32_t now = ClockNow();
  if (Previews.PreviewDue(now)) {
    Ref<TStringList> files = MakeRef<TStringList>();
    FileList.CollectForPreview(Mode == 0, FocusIndex(), SelectedIndexes(), files.Get());
    // With nothing to show the request stays pending.
    if (files->GetCount() > 0 && CurrentPreset) Previews.Build(CurrentPreset, files.Get());
  }
  // Taking the refresh also clears it, so one settled change of selection leads to one rebuild.
  if (Previews.TakeSelectionRefresh(now)) {
    UpdateStatusBar();
    RebuildPropertyEditor();
    if (Menus) Menus->UpdateButtons();
  }
  // Ticks have to be asked for again. While something is still waiting the window keeps asking;
  // after that the ticking stops by itself.
  if (Previews.PreviewWaiting(now) || Previews.SelectionWaiting(now)) RequestControlTick(this);
}

// Takes the object out of data, so the sender no longer has it. A project that is shown is kept in
// ShownProject; everything else, such as a build that a newer one has overtaken, is released at
// the end.
void TMainFrame::PreviewBuilt(int32_t msgId, TObject*& data) {
  TObject* object = std::exchange(data, nullptr);
  auto* project = msgId == TPreviewScheduler::kPreviewMsg ? dynamic_cast<TIniFile*>(object) : nullptr;
  if (project && !FDestroying && Preview && Previews.IsLatest(project)) {
    // An edit of values keeps the viewer where it is. Only after a change of file, preset or mode
    // does ResetPosition send it to the start of the clip.
    int32_t start = Preview->CurrentPosition;
    if (ResetPosition) {
      start = 0;
      if (Mode == 0) {
        // The start of the focused clip inside the joined show.
        const int32_t focus = std::max(0, FocusIndex());
        // The joined show has one position per clip, so the focused clip's start is looked up and
        // moved one further: 12000 gives 12001. The first clip starts at 1 in any case.
        start = ReadSynchPos(project->FindSection(u"Times"), focus) + 1;
        if (focus == 0) start = 1;
      }
    }
    // Playback goes on over a rebuild only if it was running and the position was not reset.
    const bool paused = Preview->IsPaused() || !Preview->IsEnabled() || ResetPosition;
    ++PreviewsShown;
    Preview->OpenShow(nullptr, project, start, paused);
    ResetPosition = 0;
    // Kept to map the preview's positions to the clips' own times.
    TRefObject::Free(std::exchange(ShownProject, project));
    // ShownProject owns the project now, so the release below must not see it.
    object = nullptr;
  }
  if (object) TList::ReleaseOrFree(object);
}

// ---- status bar and properties --------------------------------------------------------

void TMainFrame::UpdateStatusBar() {
  if (!BottomPanel) return;
  const int32_t count = FileCount();
  if (count == 0) {
    // All five items are blanked first; the file name item then gets the notice, so the order of
    // these steps matters.
    for (int32_t i = 0; i < 5; ++i) BottomPanel->SetStatus(i, u"");
    FiguresFile.clear();
    // Files given that were all left out are still named.
    BottomPanel->SetStatus(TVCBottomToolPanel::siFileName, LeftOutNotice);
    BottomPanel->Layout();
    return;
  }
  const std::vector<int32_t> selected = SelectedIndexes();
  const int32_t focus = FocusIndex();
  std::u16string text;
  // The text has two "##" marks, filled one after the other: the position or the number selected
  // here, the total below. Focus index 2 among 10 files gives 3 and 10, as positions are shown
  // from 1.
  if (selected.size() < 2)
    text = ReplaceDoubleHash(Translate(u"StatusBar", u"Status_SelectCountN", u"File ## from ##?"),
                             IntToText(focus + 1));
  else
    text = ReplaceDoubleHash(Translate(u"StatusBar", u"Status_SelectCount", u"Selected ## from ##?"),
                             IntToText(int32_t(selected.size())));
  text = ReplaceDoubleHash(text, IntToText(count));
  BottomPanel->SetStatus(TVCBottomToolPanel::siSelectCount, text);
  std::u16string name;
  if (selected.size() <= 1) {
    name = ExtractFileName(FileName(focus));
    // Another file's figures never stand beside this one's name while it is probed.
    if (!SameFileName(FiguresFile, FileName(focus))) ClearFileFigures();
    FiguresFile = FileName(focus);
    // The answer comes later through ShowFileParams, which lays the bar out again once the figures
    // are in.
    if (Prober && focus >= 0) Prober->RequestFile(FileName(focus));
  } else {
    ClearFileFigures();
    // Forgotten here so that going back to a single file counts as a new file for the figures.
    FiguresFile.clear();
  }
  if (!LeftOutNotice.empty()) name += (name.empty() ? u"" : u" \u2014 ") + LeftOutNotice;
  BottomPanel->SetStatus(TVCBottomToolPanel::siFileName, name);
  BottomPanel->Layout();
}

namespace {
// Rounds to two decimals and drops trailing zeros: 23.976 becomes 23.98, 12.50 becomes 12.5 and
// 25.00 becomes 25. Zeros are cut only behind a decimal point, or 30 would turn into 3.
std::u16string FrameRateText(double fps) {
  std::u16string text = FloatToText(std::round(fps * 100) / 100, 2);
  if (text.find(u'.') != std::u16string::npos) {
    while (!text.empty() && text.back() == u'0') text.pop_back();
    if (!text.empty() && text.back() == u'.') text.pop_back();
  }
  return text;
}
}  // namespace

void TMainFrame::ClearFileFigures() {
  for (int32_t i : {TVCBottomToolPanel::siResolution, TVCBottomToolPanel::siDuration, TVCBottomToolPanel::siFPS})
    BottomPanel->SetStatus(i, u"");
}

// Receives the answer to a request made by UpdateStatusBar. It is used only if its file is still
// the focused one and no more than one file is selected; a late answer for another file is just
// released.
void TMainFrame::ShowFileParams(int32_t /*msgId*/, TObject*& data) {
  TObject* object = std::exchange(data, nullptr);
  auto* info = dynamic_cast<TVCFileData*>(object);
  const bool focused = info && !FDestroying && BottomPanel && SelectedIndexes().size() <= 1 &&
                       SameFileName(info->FileName, FileName(FocusIndex()));
  if (focused && !info->IsValid()) {
    // A file that gives no picture says so rather than show nothing.
    ClearFileFigures();
    BottomPanel->SetStatus(TVCBottomToolPanel::siResolution,
                           Translate(u"StatusBar", u"Status_Unreadable", u"Cannot be read"));
    BottomPanel->Layout();
  } else if (focused) {
    const TVideoParams& p = info->Params;
    BottomPanel->SetStatus(TVCBottomToolPanel::siResolution, IntToText(p.Width) + u"x" + IntToText(p.Height));
    BottomPanel->SetStatus(TVCBottomToolPanel::siDuration, FormatDuration(int64_t(p.GetDurationMsExact())));
    BottomPanel->SetStatus(TVCBottomToolPanel::siFPS,
                           Translate(u"VideoOutput", u"FPS", u"FPS") + u" " + FrameRateText(p.Fps));
    BottomPanel->Layout();
  }
  if (object) TList::ReleaseOrFree(object);
}

// Fills the editor from the selected files' preset copies. CurrentPreset serves as the working
// copy: it takes the merged values here, and an edit goes back to the copies through
// RequestPreview with apply.
void TMainFrame::RebuildPropertyEditor() {
  if (!PropList || !CurrentPreset) return;
  // Ends a call that comes back in while the editor is changing its own lines.
  if (PropEditor && PropEditor->IsUpdating()) return;
  if (PropEditor) PropEditor->BeginUpdate();
  PropList->DeleteLines(2, PropList->LineCount() - 1);
  if (PropEditor) PropEditor->EndUpdate();
  const std::vector<int32_t> selected = SelectedIndexes();
  Ref<TIniFile> common = MakeRef<TIniFile>();
  bool first = true;
  for (int32_t index : selected) {
    TKroVideoPreset* copy = FilePreset(index);
    if (!copy) continue;
    // The first copy is taken whole as the common set and the later ones are merged into it. With
    // nothing selected the set stays empty.
    if (first) {
      copy->SaveValues(common.Get());
      first = false;
    } else {
      Ref<TIniFile> values = MakeRef<TIniFile>();
      copy->SaveValues(values.Get());
      MergePresetValues(common.Get(), values.Get());
    }
  }
  CurrentPreset->LoadValues(common.Get(), false);
  // Created on the first call and kept from then on, with its hooks. They hold a bare pointer to
  // the window, which frees the editor in Destroy.
  if (!PropEditor) {
    PropEditor = Create<TVCPropHelper>(PropList);
    PropEditor->OnValueChanged = TVCPropHelper::TValueChanged::FromCode(
        [](void* self, TOptionsProp*, int32_t) { static_cast<TMainFrame*>(self)->RequestPreview(nullptr, true); }, this);
    PropEditor->OnTimeInfo = TVCPropHelper::TTimeInfo::Bind<&TMainFrame::GetFileTiming>(this);
    PropEditor->OnCurrentFile = TVCPropHelper::TCurrentFile::FromCode(
        [](void* self) {
          auto* w = static_cast<TMainFrame*>(self);
          return w->FileName(w->FocusIndex());
        },
        this);
  }
  PropEditor->SetGlobalAspect(UnicodeToUTF8(GetAspectText()));
  // The editor is told none, one or several: five selected files are passed as 2.
  PropEditor->Fill(CurrentPreset, int32_t(std::min<size_t>(selected.size(), 2)));
  PropList->SetEnabled(!selected.empty());
  if (TTrimHelper* trim = PropEditor->GetTrimControl()) trim->SetFile(FileName(FocusIndex()));
  PropList->Relayout(0);
  // Needed above all after the first run, as the top panel places nothing before the editor
  // exists.
  if (TopPanel) TopPanel->Layout();
}

// Both results are 0 when no file has the focus. The length is limited to what 32 bits can hold.
void TMainFrame::GetFileTiming(TVCPropItem* /*item*/, int32_t& time, int32_t& length) {
  time = 0;
  length = 0;
  const int32_t focus = FocusIndex();
  if (focus < 0 || focus >= FileCount()) return;
  time = Preview ? Preview->CurrentPosition : 0;
  length = int32_t(std::clamp<int64_t>(GetVideoParams(FileName(focus)).GetDurationMs(), 0, 2147483647));
  // The preview shows the clip from its trim's start (and at its speed): its position
  // is the clip's own time only when the clip starts at 0. A preview still of another
  // clip keeps the position as it is.
  int64_t clipTime = 0;
  std::u16string shown;
  // The mapped time is taken only when the shown slide really belongs to the focused file, as a
  // new preview may still be under way. Otherwise time stays the viewer's position.
  if (ClipTimeAtShowTime(ShownProject, PreviewSlideOf(focus), time, clipTime, &shown) &&
      SameFileName(shown, FileName(focus)))
    time = int32_t(std::clamp<int64_t>(clipTime, 0, 2147483647));
}

// Slides count from 1, and 0 means there is none. In a joined show of A, a missing B and C, C has
// slide 2 and B has 0. With one output per file the preview holds a single clip, so the slide is
// 1.
int32_t TMainFrame::PreviewSlideOf(int32_t index) const {
  if (index < 0 || index >= FileCount()) return 0;
  if (Mode != 0) return 1;
  // The joined show has a slide for each file that exists, in the list's order.
  if (!FileExists(FileName(index))) return 0;
  int32_t slide = 1;
  for (int32_t i = 0; i < index; ++i) slide += FileExists(FileName(i)) ? 1 : 0;
  return slide;
}

// ---- aspect and mode -------------------------------------------------------------

std::u16string TMainFrame::GetAspectValue() const {
  // Works back from the translated button text to the untranslated key. A text that matches no
  // built-in entry counts as "Auto".
  const std::u16string shown = TopPanel ? ButtonText(TopPanel->GlobalAspect) : std::u16string();
  for (const std::u16string& value : BuiltInAspectList())
    if (Translate(u"VideoOutput", value, value) == shown) return value;
  return u"Auto";
}

std::u16string TMainFrame::GetAspectText() const {
  // "Custom" is turned into the typed size, so 1920 and 1080 give "1920x1080"; the other keys are
  // returned as they are.
  const std::u16string value = GetAspectValue();
  if (value != u"Custom" || !TopPanel || !TopPanel->GlobalWidth || !TopPanel->GlobalHeight) return value;
  return TopPanel->GlobalWidth->GetText() + u"x" + TopPanel->GlobalHeight->GetText();
}

// Reacts to the aspect button and to both size fields. The new value goes to CurrentPreset and to
// the copies of all files, not just the selected ones.
void TMainFrame::AspectChanged(TFrameControl* sender) {
  if (!TopPanel || !sender) return;
  std::u16string text;
  if (auto* edit = dynamic_cast<TFrameEdit*>(sender))
    text = edit->GetText();
  else
    text = ButtonText(dynamic_cast<TFrameButton*>(sender));
  const std::u16string name = sender->GetName();
  // The last text is kept per control name, so an event without a real change ends here and does
  // not rebuild the editor. LoadPreset empties this map to force the aspect onto a newly loaded
  // preset.
  auto it = LastTexts.find(name);
  if (!text.empty() && it != LastTexts.end() && it->second == text) return;
  LastTexts[name] = text;
  const bool custom = GetAspectValue() == u"Custom";
  for (TFrameControl* c : {static_cast<TFrameControl*>(TopPanel->GlobalWidth),
                           static_cast<TFrameControl*>(TopPanel->TimesLabel),
                           static_cast<TFrameControl*>(TopPanel->GlobalHeight)})
    if (c) c->SetVisible(custom);
  TopPanel->Layout();
  const std::string aspect = UnicodeToUTF8(GetAspectText());
  if (PropEditor) PropEditor->SetGlobalAspect(aspect);
  if (!CurrentPreset) return;
  if (TVCPropItem* item = CurrentPreset->FindProp(std::string("Resolution"))) item->SetValue(aspect);
  // Must happen before the rebuild, which loads CurrentPreset from the selected copies and would
  // otherwise bring the old resolution back.
  for (int32_t i = 0; i < FileCount(); ++i)
    if (TKroVideoPreset* copy = FilePreset(i))
      if (TVCPropItem* item = copy->FindProp(std::string("Resolution"))) item->SetValue(aspect);
  RebuildPropertyEditor();
  RequestPreview(sender, true);
}

void TMainFrame::SetMode(uint8_t mode) {
  // Also stops the echo when a task is opened: the hook sets the mode, then the check box, whose
  // event asks for the same mode again.
  if (mode == Mode) return;
  Mode = mode;
  ResetPosition = 1;
  if (FileCount() > 0) RequestPreview(nullptr, false);
}

// ---- presets and settings ------------------------------------------------------------

std::u16string TMainFrame::PresetFolder() const { return Presets.PresetFolder(); }

void TMainFrame::FillPresetList(TStringList* items) { Presets.FillPresetList(items); }

// Adds the two fixed lines of the property list, the header and the preset choice, and then loads
// the chosen preset. RebuildPropertyEditor relies on there being exactly two.
void TMainFrame::BuildPresetLine() {
  const int32_t width = PropList->Width;
  const int32_t f1[] = {Scale(20), Scale(260), width - Scale(20)};
  const int32_t f2[] = {Scale(20), Scale(260), Scale(335), Scale(345), Scale(420), Scale(430), width - Scale(20)};
  if (TOptionsLineFormat* f = PropList->GetLineFormat(0)) {
    f->Clear();
    f->AddColumn(Scale(10));
  }
  if (TOptionsLineFormat* f = PropList->GetLineFormat(1)) {
    f->Clear();
    f->AddColumns(f1, 3);
  }
  if (TOptionsLineFormat* f = PropList->GetLineFormat(2)) {
    f->Clear();
    f->AddColumns(f2, 7);
  }
  PropList->AddHeader(Translate(u"Common", u"PresetSettings", u"?Preset Settings?"), 6);
  TOptionsLine* line = PropList->AddLine(1);
  line->AddProp(NewLabelProp, Translate(u"Common", u"PresetName", u"?PresetName?"), u"");
  Presets.FillItems();
  std::u16string joined;
  // The combo takes its choices as one text with "|" between them, so items A and B are passed as
  // "A|B".
  for (int32_t i = 0; i < PresetItems->GetCount(); ++i) joined += (i ? u"|" : u"") + PresetItems->GetString(i);
  TOptionsProp* prop = line->AddProp(NewComboProp, joined, u"");
  auto* combo = dynamic_cast<TComboProp*>(prop);
  PresetCombo = combo ? combo->Button : nullptr;
  if (PresetCombo) PresetCombo->SetName(u"PresetComboList");
  int32_t index = 0;
  // "Main" is the first choice, in whatever case it is written; without it the first item is used.
  for (int32_t i = 0; i < PresetItems->GetCount(); ++i)
    if (UnicodeSameText(PresetItems->GetString(i), u"Main")) {
      index = i;
      break;
    }
  if (PresetItems->GetCount() > 0) SetButtonText(PresetCombo, PresetItems->GetString(index));
  if (combo && combo->Helper) {
    combo->Helper->OnChange = TComboHelper::TChangeEvent::FromCode(
        [](void* self, TComboHelper*, TFrameControl*, const std::u16string& text, bool) {
          auto* w = static_cast<TMainFrame*>(self);
          // The text goes onto the button first, because PresetChosen reads the choice from there.
          SetButtonText(w->PresetCombo, text);
          w->PresetChosen();
        },
        this);
  }
  line->SetVisible(false);
  PropList->Relayout(0);
  PresetChosen();
}

// Finds the item by its shown text and loads by the name of the section attached to it, which need
// not be the same text. Without a match the current preset stays.
void TMainFrame::PresetChosen() {
  const std::u16string shown = ButtonText(PresetCombo);
  if (!PresetItems) return;
  for (int32_t i = 0; i < PresetItems->GetCount(); ++i)
    if (PresetItems->GetString(i) == shown) {
      if (auto* section = dynamic_cast<TIniList*>(PresetItems->GetItem(i)->Object())) LoadPreset(section->GetName());
      return;
    }
}

void TMainFrame::LoadPreset(const std::u16string& baseName) {
  // A preset that cannot be loaded leaves the files, the editor and the preview untouched.
  if (!Presets.LoadPreset(baseName)) return;
  SyncFilePresets();
  // The aspect text on the button is usually unchanged at this point, and AspectChanged would skip
  // it. With the map empty it writes the window's aspect into the new preset and the files'
  // copies.
  LastTexts.clear();
  if (TopPanel && TopPanel->GlobalAspect) AspectChanged(TopPanel->GlobalAspect);
  RebuildPropertyEditor();
  ResetPosition = 1;
  RequestPreview(nullptr, false);
}

bool TMainFrame::SelectPresetByName(const std::u16string& text) {
  const int32_t index = PresetCombo ? Presets.FindItem(text) : -1;
  if (index < 0) return false;
  SetButtonText(PresetCombo, PresetItems->GetString(index));
  return true;
}

void TMainFrame::RetranslatePresetLine() {
  if (PropList->LineCount() < 2) return;
  if (TOptionsLine* header = PropList->LineAt(0))
    if (!header->Props.empty()) header->Props[0]->SetCaption(Translate(u"Common", u"PresetSettings", u"?Preset Settings?"));
  if (TOptionsLine* line = PropList->LineAt(1))
    if (!line->Props.empty()) line->Props[0]->SetCaption(Translate(u"Common", u"PresetName", u"?PresetName?"));
  const int32_t w = PropList->Width, h = PropList->Height;
  // Changing the width by one and back sends the list through its resize handling with the new
  // captions.
  PropList->SetSize(w + 1, h);
  PropList->SetSize(w, h);
}

void TMainFrame::LoadSettings() {
  const bool was = std::exchange(FLayingOut, true);
  const int32_t previewHeight = StoredSplitterDistance(Settings, u"PreviewHeight", Scale(240), false);
  const std::u16string placement = Settings->ReadString(u"Main", u"MainFormSizePos", u"0,0,,,1");
  if (Services) RestoreFormPlacement(Services, placement, TRect{}, Scale(1400), Scale(960));
  if (Services && Services->RootControl) {
    // The window follows its form's client area.
    ApplyPlacement();
  }
  // Height must already be that of the restored window: with 960 and a stored 240 the splitter
  // goes to 720.
  HorzSplitter->SetPosition(0, Height - previewHeight);
  FLayingOut = was;
  LayoutAreas();
  // Without a stored width the property list keeps half the window's width until the
  // user moves the splitter (a maximised window gets its size after this).
  const int32_t storedWidth = StoredSplitterDistance(Settings, u"PreviewWidth", -1, true);
  FHalfWidth = storedWidth < 0;
  const int32_t previewWidth = FHalfWidth ? Width / 2 : storedWidth;
  {
    // Without the guard this move would pass for one by the user: it would be stored and would end
    // the half-width mode.
    const bool quiet = std::exchange(FLayingOut, true);
    VertSplitter->SetPosition(previewWidth, 0);
    FLayingOut = quiet;
  }
  LayoutUpperArea();
  const std::u16string preset = Settings->ReadString(u"Main", u"PresetName", u"");
  if (!preset.empty()) SelectPresetByName(preset);
}

// Runs from the close callback while the form still shows and once more from Destroy. The second
// time the form may be hidden, and the test below then keeps the placement saved earlier.
void TMainFrame::SaveSettings() {
  if (!Settings) return;
  if (CurrentPreset) Settings->WriteString(u"Main", u"PresetName", UTF8ToUnicode(CurrentPreset->GetName()));
  if (HorzSplitter) Settings->WriteInteger(u"Main", u"PreviewHeight", Height - HorzSplitter->GetPosition().y);
  if (VertSplitter) Settings->WriteInteger(u"Main", u"PreviewWidth", VertSplitter->GetPosition().x);
  TRect bounds{};
  // The normal bounds are asked for to tell whether the form has a usable size; empty ones store
  // no placement.
  if (Services) Services->GetNormalBounds(bounds);
  // A form already gone keeps the placement it had.
  if (Services && IsFormShown(Services) && bounds.right > bounds.left && bounds.bottom > bounds.top) {
    std::u16string placement;
    SaveFormPlacement(placement, Services, TRect{});
    Settings->WriteString(u"Main", u"MainFormSizePos", placement);
  }
  Presets.SaveSettings();
}

void TMainFrame::Retranslate() {
  BeginUpdate();
  if (Services) Services->SetCaption(Translate(u"Common", u"ProgName", u"?Quorvane?"));
  if (TopPanel) TopPanel->Retranslate();
  if (BottomPanel) BottomPanel->Retranslate();
  UpdateStatusBar();
  RetranslatePresetLine();
  if (Menus) Menus->Retranslate();
  if (PropEditor) PropEditor->Relocalize();
  if (ListOwner) ListOwner->Retranslate();
  EndUpdate();
}

// ---- commands -------------------------------------------------------------------

bool TMainFrame::CommandEnabled(int32_t command) const { return Menus && Menus->CommandEnabled(command); }

bool TMainFrame::ExecuteCommand(int32_t command) { return Menus && Menus->RunCommand(command); }

void TMainFrame::TogglePlayback() {
  if (Preview && Preview->IsEnabled()) Preview->SetPaused(!Preview->IsPaused());
}

void TMainFrame::ShowAbout() { ShowAboutDialog(Services); }

void TMainFrame::SetLanguage(int32_t index) {
  // The menus switch the language and call Retranslate back.
  if (Menus) Menus->SetLanguage(index);
}

void TMainFrame::SetDarkMode(bool dark) {
  // The window closes only when AskThemeRestart returns true.
  if (Menus && Menus->AskThemeRestart(dark)) Close();
}

void TMainFrame::ShowMediaInfo(int32_t index) {
  if (index < 0 || index >= FileCount()) return;
  qv::ShowFileInfo(FileName(index), 2, Services);
}

void TMainFrame::ExtractAudio(int32_t index) {
  if (index < 0 || index >= FileCount() || !CurrentPreset) return;
  // The audio file goes next to its source: a.mp4 gives a.mp3 in the same folder.
  const std::u16string output = ChangeFileExt(FileName(index), u".mp3");
  // Works on a clone, so the values shown in the editor are not touched by the load below.
  Ref<TKroVideoPreset> copy = Ref<TKroVideoPreset>::Adopt(CurrentPreset->Clone());
  copy->LoadValues(nullptr, false);
  Ref<TStringList> one = MakeRef<TStringList>();
  one->AddObject(FileName(index), copy.Get());
  Ref<TVideoConvertBuilder> builder = MakeRef<TVideoConvertBuilder>(one.Get());
  TIniFile* project = builder->BuildProject(copy.Get(), -1, 2147483647);
  if (!project) return;
  const int32_t length = ReadSynchPosDelta(project->FindSection(u"Times"), 1);
  // Created for the first export and kept for later ones until Destroy stops and frees it.
  if (!AudioExport) AudioExport = Create<TKroAudioExport>();
  TZkForm* form = nullptr;
  if (auto* draw = dynamic_cast<TDrawFormServices*>(Services)) form = draw->Form;
  // A successful Start takes the project over. When it returns false the project is still ours and
  // is freed here.
  if (!AudioExport->Start(form, length, ListOwner->ListView, output, project)) TRefObject::Free(project);
}

// Points the task at the window's own file list, not at a copy, so files added later are seen too.
// The hooks hold a bare pointer to the window.
void TMainFrame::BindTask() {
  Task.Files = FileList.Items();
  Task.Owner = Services;
  // The encoder options dialog is the program's own, over this window's form.
  Task.ShowMessage = TConverterTask::TMessageHook::FromCode(
      [](void* self, const std::u16string& text, const std::u16string& caption, bool error) {
        auto* w = static_cast<TMainFrame*>(self);
        TMessageBoxIcon icon{};
        LoadStockIcon(icon, error ? sikError : sikInformation);
        const std::u16string ok = Translate(u"Common", u"BtnOK", u"?OK?");
        ShowMessageBox(w->Services, text, caption, &ok, 0, icon, 0, 0);
      },
      this);
  Task.PausePreview = TConverterTask::TNotifyHook::FromCode(
      [](void* self) {
        auto* w = static_cast<TMainFrame*>(self);
        if (w->Preview) w->Preview->SetPaused(true);
      },
      this);
  Task.CloseWindow =
      TConverterTask::TNotifyHook::FromCode([](void* self) { static_cast<TMainFrame*>(self)->Close(); }, this);
  Task.RefreshFileList =
      TConverterTask::TNotifyHook::FromCode([](void* self) { static_cast<TMainFrame*>(self)->RefreshFileList(); }, this);
  Task.SelectPresetByName = TConverterTask::TTextHook::FromCode(
      [](void* self, const std::u16string& text) { static_cast<TMainFrame*>(self)->SelectPresetByName(text); }, this);
  Task.ModeChanged = TConverterTask::TNotifyHook::FromCode(
      [](void* self) {
        auto* w = static_cast<TMainFrame*>(self);
        // The mode is set before the check box, so the event the box raises finds the mode already
        // in place and does nothing.
        w->SetMode(w->Task.Mode);
        if (w->TopPanel && w->TopPanel->CheckBoxUnit) w->TopPanel->CheckBoxUnit->SetChecked(w->Task.Mode == 0);
      },
      this);
  Task.AspectText = TConverterTask::TTextQuery::FromCode(
      [](void* self) { return static_cast<TMainFrame*>(self)->GetAspectText(); }, this);
}

void TMainFrame::Convert() {
  // Preset and mode may have changed since the last call, so the task gets both afresh right
  // before it uses them.
  Task.CurrentPreset = CurrentPreset;
  Task.Mode = Mode;
  Task.CreateTask();
  TaskGuid = Task.TaskGuid();
}

void TMainFrame::ShowTasks() { TConverterTask::StartTaskListProcess(); }

void TMainFrame::Close() {
  // Ends a modal run with result 1 and then hides the form. The window object itself is not freed
  // here.
  if (Services) Services->EndModal(1);
  if (Services) Services->SetState(fsShown, false);
}

// ---- opening ---------------------------------------------------------------------

TMainFrame* OpenConverterWindow(const std::u16string& taskName) {
  // Adopt holds the new services for the length of this function, so an early return with null
  // releases them.
  Ref<TFormServices> services = Ref<TFormServices>::Adopt(CreateFormServices(fkMainWindow, false));
  if (!services || !services->RootControl) return nullptr;
  services->MainForm = true;
  auto* window = Create<TMainFrame>(services->RootControl, taskName);
  TRefObject::Release(window);  // the root holds it
  ShowForm(services.Get());
  // The local reference ends on return. This extra one keeps the services alive and belongs to the
  // caller, who has to release it.
  TRefObject::AddRef(services.Get());  // the caller's, through window->Services
  return window;
}

}  // namespace qv::converter

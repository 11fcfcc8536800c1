/*
 * Shows conversion tasks as a list of rows, each with the first clip's name, a progress bar and
 * edit and delete buttons, above a strip that hides or shows the finished ones. SyncRows matches
 * rows to tasks by name, reuses or replaces them, then sets the strip's state; the strip's
 * notification brings the filter, and the filter lays the strip out again. Button clicks climb
 * from row to list as notifications and end in the OnEdit and OnDelete callbacks. Rows redraw when
 * a key built from their task's state differs from the one last drawn. The free functions at the
 * end decide what a task panel shows for one task.
 */
#include "app/TaskListView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "app/TaskRunner.h"
#include "app/ViewerPanel.h"
#include "codecs/SysPngLoader.h"
#include "controls/ControlStyles.h"
#include "controls/FrameCaption.h"
#include "controls/FrameDialogForm.h"
#include "controls/ListBox.h"
#include "controls/PopupHint.h"
#include "controls/SmallProgress.h"
#include "controls/StyledControl.h"
#include "controls/UnstyledControls.h"
#include "core/StringList.h"
#include "data/Translate.h"
#include "encoding/TaskData.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "platform/Win32Messages.h"

namespace qv {

void RegisterTaskListIconResources();  // generated from app/pictures/task*.png and the ready mark

namespace {

// Every picture loader calls this first; call_once lets them do so repeatedly, from any thread,
// with a single registration.
void EnsureIconResources() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterTaskListIconResources(); });
}

// Both tables are indexed by TaskIconLevel's 0 to 3 and hold the base size times 1, 1.25, 1.5 and
// 2. The numbers are also the suffixes of the resource names, so a size without a picture of that
// name cannot be loaded.
const int32_t kRowIconSizes[4] = {16, 20, 24, 32};
const int32_t kArrowSizes[4] = {12, 15, 18, 24};

// Widens byte by byte, which is right for plain ASCII such as digits, not for UTF-8 text.
std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The file name without its folder.
std::u16string FileNameOf(const std::u16string& path) {
  // Either separator counts, whichever comes last; a path that ends in one gives an empty name.
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string UnknownText() { return Translate(u"StatusBar", u"Status_Unknown", u"?Unknown?"); }

// The bitmap turned by 180 degrees (the caller's reference).
TDirectBitmap* Rotated180(TBitmap* bitmap) {
  auto* out = Create<TDirectBitmap>(bitmap->Width(), bitmap->Height(), pfA8R8G8B8);
  out->CopyFrom(bitmap);
  const int32_t w = out->Width(), h = out->Height();
  // Swaps each pixel with its point reflection, so half the rows are enough. (h + 1) / 2 takes in
  // the middle row of an odd height: with h = 3, row 0 swaps with row 2 and row 1 with itself.
  for (int32_t y = 0; y < (h + 1) / 2; ++y) {
    uint32_t* top = out->Row32(y);
    uint32_t* bottom = out->Row32(h - 1 - y);
    for (int32_t x = 0; x < w; ++x) {
      // The middle row is its own partner; going past its centre would swap the pixels back. With
      // w = 5 it stops at x = 2, with w = 4 also at x = 2, after two swaps.
      if (top == bottom && x >= w - 1 - x) break;
      std::swap(top[x], bottom[w - 1 - x]);
    }
  }
  return out;
}

bool DarkOf(TFrameControl* control) { return control->GetStyles()->IsDark(); }

// The returned pointer is borrowed: the creation reference is dropped here and the parent keeps
// the caption alive.
TFrameCaption* NewCaption(TFrameControl* parent, const std::u16string& name) {
  TFrameCaption* c = CreateFrameCaption(parent->CreateChildFrame(), name);
  TRefObject::Release(c);
  return c;
}

}  // namespace

// ---- Icons ----------------------------------------------------------------------------------

int32_t TaskIconLevel(double scale) {
  // Rounds down to the nearest prepared size: a scale of 1.4 gives level 1, 1.75 gives level 2,
  // and anything from 2 up gives level 3.
  if (scale >= 2) return 3;
  if (scale >= 1.5) return 2;
  if (scale >= 1.25) return 1;
  return 0;
}

// Returns a reference the caller must release or hand on, or null for an unknown name. Levels
// outside 0 to 3 are clamped, so they cannot index past the tables. "taskedit" at level 2 loads
// "taskedit24".
TDirectBitmap* LoadTaskListIcon(const std::u16string& name, int32_t level) {
  level = std::clamp(level, 0, 3);
  int32_t size = 0;
  if (name == u"taskedit" || name == u"taskdelete")
    size = kRowIconSizes[level];
  else if (name == u"taskarrow")
    size = kArrowSizes[level];
  else
    return nullptr;
  EnsureIconResources();
  return LoadResourceBitmap32(name + Ascii(std::to_string(size)), &LoadPngStore);
}

TDirectBitmap* LoadReadyMarkPicture() {
  EnsureIconResources();
  return LoadResourceBitmap32(u"encoder_preview_readycheck", &LoadPngStore);
}

// ---- TFrameTaskListItem ---------------------------------------------------------------------

TFrameTaskListItem::TFrameTaskListItem(TFrameList* list, int32_t index, TTaskData* task,
                                       const TTaskPausedQuery& isPaused)
    : TFrameListItem(list, index), IsPaused(isPaused), FTask(task) {}

// Makes the child controls first and fills them last, since UpdateView writes to Caption and
// Progress without testing them.
void TFrameTaskListItem::AfterConstruction() {
  TFrameListItem::AfterConstruction();
  Caption = NewCaption(this, u"caption");
  TFontParams bold;
  bold.Style = fsBold;
  Caption->SetOwnFont(bold, fpStyle);
  Progress = CreateSmallProgress(CreateChildFrame());
  TRefObject::Release(Progress);
  // May return null, so every later use of EditButton and DeleteButton tests the pointer. The
  // click subscription brings both buttons to the row's HandleEvent.
  auto button = [this](const std::u16string& name) -> TFrameSpeedButton* {
    TFrameSpeedButton* b = SpeedButtonFactory(CreateChildFrame(), name);
    if (!b) return nullptr;
    TRefObject::Release(b);  // the row keeps it
    b->SetFreeSize(true);
    b->SetFlat(true);
    b->SetTabStop(false);
    b->GetEvents()->Subscribe(fnClick, this);
    return b;
  };
  EditButton = button(u"edit");
  DeleteButton = button(u"delete");
  // Called on its own because UpdateView returns early for a task without items and would leave
  // the buttons without icons.
  UpdateIcons();
  UpdateView();
}

// Lets go of the task before the base class tears down; from here on TaskName is empty and
// ShowProgress does nothing.
void TFrameTaskListItem::Destroy() {
  FTask = nullptr;
  TFrameListItem::Destroy();
}

const std::u16string& TFrameTaskListItem::TaskName() const {
  // A lasting empty string, because the method returns a reference even when the row has no task.
  static const std::u16string kNone;
  return FTask ? FTask->Name : kNone;
}

// Turns a button's click into the row's own edit or delete notification, which the task list
// subscribes to in AddRow. Everything else goes to the base class.
void TFrameTaskListItem::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (value == fnClick && sender && (sender == EditButton || sender == DeleteButton)) {
    Notify(sender == EditButton ? tlnEditTask : tlnDeleteTask);
    return;
  }
  TFrameListItem::HandleEvent(sender, value, param);
}

// Replaces the task object and redraws without comparing keys. If the new task has no items, the
// earlier text stays on the row.
void TFrameTaskListItem::SetTask(TTaskData* task) {
  FTask = Ref<TTaskData>(task);
  UpdateView();
}

// Sums up what the view depends on, so that a string comparison tells whether to redraw: data
// time, PresetMode, item count, one character per job state and the pause mark. With PresetMode 1,
// two items, job states 0 and 1 and no pause, the key ends in "|1|2|01-". Anything new that
// UpdateView displays belongs in here too, or its change may go unnoticed.
std::string TFrameTaskListItem::ViewKey() const {
  if (!FTask) return std::string();
  const TSystemTime& t = FTask->GetTaskDataTime();
  char text[96];
  std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d.%d|%d|%d|", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                t.Second, t.Milliseconds, FTask->PresetMode, FTask->Items ? FTask->Items->GetCount() : 0);
  std::string key = text;
  for (int32_t j = 0; j < FTask->GetJobCount(); ++j) key += char('0' + FTask->GetJobState(j));
  // A waiting task's text follows the runner's pause.
  key += IsPaused && IsPaused() ? 'P' : '-';
  return key;
}

// A row whose task or items are missing counts as outdated each time, so it is tried again at
// every check until UpdateView can fill it.
bool TFrameTaskListItem::ViewOutdated() const { return !FTask || !FTask->Items || ViewKey() != FViewKey; }

void TFrameTaskListItem::UpdateIcons() {
  const bool dark = DarkOf(this);
  const int32_t level = TaskIconLevel(ScaleXOf(this));
  // Makes the call cheap enough for every Resized: pictures are loaded again only when the theme
  // or the size level has changed.
  if (dark == FIconsDark && level == FIconLevel) return;
  FIconsDark = dark;
  FIconLevel = level;
  for (TFrameSpeedButton* b : {EditButton, DeleteButton}) {
    if (!b) continue;
    TDirectBitmap* icon = LoadTaskListIcon(b == EditButton ? u"taskedit" : u"taskdelete", level);
    if (icon && dark) {
      // The inverted picture is a new bitmap, so the loaded one is released before the pointer
      // moves on.
      TDirectBitmap* inverted = InvertBitmapImage(icon);
      TRefObject::Release(icon);
      icon = inverted;
    }
    TFrameCaption* caption = b->GetCaption();
    if (!caption) {
      // No image takes over the bitmap on this path, so its reference is dropped here.
      TRefObject::Release(icon);
      continue;
    }
    // An image already in the caption gets the new bitmap; adding another at each theme or scale
    // change would pile them up.
    auto* image = caption->ChildCount() > 0 ? dynamic_cast<TFrameImage*>(caption->ChildAt(0)) : nullptr;
    if (image && icon)
      image->SetBitmap(icon, true, 0);
    else if (icon)
      AddFrameImage(caption, icon, true);
    caption->SetAlignment(caCenter);
  }
}

void TFrameTaskListItem::UpdateView() {
  if (!FTask || !FTask->Items || FTask->Items->GetCount() == 0) return;  // unreadable: the view stays
  // Holds the row through the notification at the end, whose listeners might remove it.
  Ref<TFrameControl> keep(this);
  // Taken before drawing, so a state that changes during the update leaves a stale key and the
  // next check redraws the row.
  FViewKey = ViewKey();
  Caption->SetText(FileNameOf(FTask->Items->GetString(0)));
  const int32_t jobs = FTask->GetJobCount();
  if (jobs >= 2) {
    if (!MoreFiles) MoreFiles = NewCaption(this, u"morefiles");
    std::u16string text = Translate(u"Common", u"MoreFiles_Header", u"and ## file(-s)");
    const size_t at = text.find(u"##");
    // The first file has its own caption, so the text counts the others: three jobs give "and 2
    // file(-s)". A translation without "##" is shown as it stands.
    if (at != std::u16string::npos) text.replace(at, 2, Ascii(std::to_string(jobs - 1)));
    MoreFiles->SetText(text);
  } else if (MoreFiles) {
    TFrameCaption* gone = MoreFiles;
    // Cleared before the child is deleted, so that a layout run meanwhile does not reach for the
    // dying caption.
    MoreFiles = nullptr;
    for (int32_t i = 0; i < ChildCount(); ++i)
      if (ChildAt(i) == gone) {
        if (TFrameControl* c = DeleteChild(i)) TRefObject::Release(c);
        break;
      }
  }
  switch (FTask->GetTaskState()) {
    case kJobFinished:
      Progress->SetPercent(100);
      Progress->SetCaption(Translate(u"Task", u"Finished", u"Finished"));
      break;
    case kJobSkipped:
      Progress->SetPercent(0);
      Progress->SetCaption(Translate(u"Task", u"Skipped", u"Skipped"));
      break;
    default:
      // A pause changes the text but leaves the bar where it was; a waiting task goes back to 0.
      // For a running task that lasts until the next ShowProgress.
      if (IsPaused && IsPaused()) {
        Progress->SetCaption(Translate(u"Task", u"Paused", u"Paused"));
      } else {
        Progress->SetPercent(0);
        Progress->SetCaption(Translate(u"Task", u"Wait", u"Wait"));
      }
      break;
  }
  // The texts, and with MoreFiles the row's height, may have changed: the row lays out its own
  // children, then tells its listeners.
  Resized();
  Notify(fnContentChanged);
}

// Empties the state text while a job runs; the next UpdateView puts one back. TaskRowProgress
// turns the job's percentage into the one for the whole row.
void TFrameTaskListItem::ShowProgress(double jobPercent) {
  if (!FTask) return;
  Progress->SetCaption(std::u16string());
  Progress->SetPercent(float(TaskRowProgress(FTask.Get(), jobPercent)));
}

void TFrameTaskListItem::Resized() {
  TFrameListItem::Resized();
  // The base class may resize the row before AfterConstruction has made the children.
  if (!Caption || !Progress) return;
  UpdateIcons();
  const auto s = [this](int32_t v) { return Scale(v); };
  const int32_t icon = kRowIconSizes[std::max(0, FIconLevel)];
  // Buttons are placed from the right edge inwards, and the text gets what remains. At scale 1 and
  // width 300 a side is 24: delete spans 273 to 297, edit 246 to 270, and the text must end by
  // 243.
  const int32_t side = icon + s(8);
  int32_t buttonsLeft = Width - s(3);
  if (DeleteButton) {
    DeleteButton->SetBounds(TRect{Width - s(3) - side, s(3), Width - s(3), s(3) + side});
    buttonsLeft = DeleteButton->GetBoundsRect().left;
  }
  if (EditButton) {
    EditButton->SetBounds(TRect{buttonsLeft - s(3) - side, s(3), buttonsLeft - s(3), s(3) + side});
    buttonsLeft = EditButton->GetBoundsRect().left;
  }
  const TRowLayout layout = LayoutRow(Width, std::max(s(10), buttonsLeft - s(3)));
  Caption->SetBounds(layout.Caption);
  if (MoreFiles) MoreFiles->SetBounds(layout.MoreFiles);
  Progress->SetBounds(layout.Bar);
}

// Stacks caption, optional MoreFiles line and bar with a gap around each, and serves both Resized
// and GetPreferredHeight so that placing and measuring agree. At scale 1 with captions 18 high and
// both lines present, they lie at 10 to 28 and 38 to 56, the bar at 66 to 81, and the height is
// 91. textRight limits the captions; the bar uses the full width, as it lies below them.
TFrameTaskListItem::TRowLayout TFrameTaskListItem::LayoutRow(int32_t width, int32_t textRight) {
  constexpr int32_t kGap = 10, kLeft = 10, kBarHeight = 15;
  const auto s = [this](int32_t v) { return Scale(v); };
  TRowLayout layout;
  int32_t y = 0;
  auto line = [&](TFrameCaption* c) {
    const int32_t w = std::min(c->GetPreferredWidth(), textRight - s(kLeft));
    y += s(kGap);
    const TRect at{s(kLeft), y, s(kLeft) + std::max(0, w), y + c->GetPreferredHeight(w)};
    y = at.bottom;
    return at;
  };
  layout.Caption = line(Caption);
  if (MoreFiles) layout.MoreFiles = line(MoreFiles);
  y += s(kGap);
  layout.Bar = TRect{s(kLeft), y, std::max(s(kLeft), width - s(kLeft)), y + s(kBarHeight)};
  layout.Height = layout.Bar.bottom + s(kGap);
  return layout;
}

// Falls back to the base height while the children do not exist yet. Half the largest integer
// serves as "no limit" and leaves room for the sums made with it.
int32_t TFrameTaskListItem::GetPreferredHeight(int32_t width) {
  const int32_t base = TFrameListItem::GetPreferredHeight(width);
  if (!Caption || !Progress) return base;
  // Measured with the captions at their own widths.
  return std::max(base, LayoutRow(width, std::numeric_limits<int32_t>::max() / 2).Height);
}

// ---- TFrameShowHideTaskControl --------------------------------------------------------------

TFrameShowHideTaskControl::TFrameShowHideTaskControl(TDrawFrame* frame) : TFramePanel(frame) {}

void TFrameShowHideTaskControl::AfterConstruction() {
  TFramePanel::AfterConstruction();
  HitTestMode = phClick;
  Caption = NewCaption(this, u"caption");
  // The caption must take the mouse itself for its click event to arrive; clicks beside it are
  // handled in MouseEvent.
  Caption->MouseTransparent = false;
  Caption->SetAlignment(caCenter);
  Caption->GetEvents()->Subscribe(fnClick, this);
  // Sets the first text and arrow. The task list subscribes after creation, so this notification
  // does not reach its filter.
  SetShowFinished(true);
}

void TFrameShowHideTaskControl::UpdateArrow() {
  const bool dark = DarkOf(this);
  const int32_t level = TaskIconLevel(ScaleXOf(this));
  TDirectBitmap* icon = LoadTaskListIcon(u"taskarrow", level);
  if (!icon) return;
  // The picture is stored in one direction; while finished tasks are shown it is turned the other
  // way.
  if (ShowFinished) {
    TDirectBitmap* turned = Rotated180(icon);
    TRefObject::Release(icon);
    icon = turned;
  }
  if (dark) {
    TDirectBitmap* inverted = InvertBitmapImage(icon);
    TRefObject::Release(icon);
    icon = inverted;
  }
  // Recorded once a picture has been loaded, so a failed load is tried again at the next resize.
  FArrowLevel = level;
  FArrowDark = dark;
  if (!Arrow) {
    Arrow = AddFrameImage(Caption, icon, true);
  } else {
    Arrow->SetBitmap(icon, true, 0);
  }
}

// The text names what a click will do, not the present state. The notification goes out even when
// the state stays the same, and SyncRows relies on that to have the filter run again. Its
// parameter is 1 for a refresh and 0 for a click.
void TFrameShowHideTaskControl::SetShowFinished(bool state, bool byRefresh) {
  ShowFinished = state;
  Caption->SetText(state ? Translate(u"Common", u"HideFinishedTasks", u"?Hide Finished?")
                         : Translate(u"Common", u"ShowFinishedTasks", u"?Show Finished?"));
  Caption->SetSpacing(Scale(10));
  UpdateArrow();
  Resized();
  Notify(fnContentChanged, byRefresh ? 1 : 0);
}

void TFrameShowHideTaskControl::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (sender == Caption && value == fnClick) {
    SetShowFinished(!ShowFinished);
    return;
  }
  TFramePanel::HandleEvent(sender, value, param);
}

void TFrameShowHideTaskControl::MouseEvent(TFrameMouseData* mouse) {
  // The whole panel is the one part, and the left press toggles at once.
  if (mouse && Press.Track(mouse, 0, prAnyLeftDown | prClickOnPress) == paPressClick) {
    SetShowFinished(!ShowFinished);
    return;
  }
  TFramePanel::MouseEvent(mouse);
}

void TFrameShowHideTaskControl::MouseLeave(TDrawFrame* frame) {
  Press.Leave();
  TFramePanel::MouseLeave(frame);
}

void TFrameShowHideTaskControl::Resized() {
  TFramePanel::Resized();
  if (!Caption) return;
  // Theme and scale changes are noticed here, on the next layout. UpdateArrow comes before the
  // measuring because the arrow is part of the caption's width.
  if (FArrowLevel != TaskIconLevel(ScaleXOf(this)) || FArrowDark != DarkOf(this)) UpdateArrow();
  const int32_t w = std::min(Width, Caption->GetPreferredWidth());
  const int32_t h = Caption->GetPreferredHeight(w);
  Caption->SetBounds(TRect{(Width - w) / 2, (Height - h) / 2, (Width - w) / 2 + w, (Height - h) / 2 + h});
}

int32_t TFrameShowHideTaskControl::GetPreferredWidth() {
  return (Caption ? Caption->GetPreferredWidth() : 0) + 2 * Scale(10);
}

// ---- TVCTaskList ----------------------------------------------------------------------------

TVCTaskList::TVCTaskList(TFrameControl* host) : Host(host) {
  // Without a host the members stay unset, which is why the other methods test them.
  if (!host) return;
  ListBox = CreateListBox(host->CreateChildFrame(), u"tasks");
  TRefObject::Release(ListBox);  // the host keeps it
  ListBox->FitListToWidth = true;
  ListBox->ListFillsContent = true;
  TTopPanel* header = ListBox->GetTopPanel();
  header->SetSize(host->Width, host->Scale(40));
  // A child of the host, not of the list, so it does not scroll away with the rows; LayoutToggle
  // moves it instead.
  Toggle = Create<TFrameShowHideTaskControl>(host->CreateChildFrame());
  TRefObject::Release(Toggle);
  Toggle->SetName(u"showhide");
  NewButton = NewDialogButton(header, u"newtask");
  if (NewButton) {
    NewButton->GetCaption()->SetText(Translate(u"Common", u"BtnNew", u"?New Task?"));
    NewButton->SetTabStop(false);
  }
  // These subscriptions drive HandleEvent: the host's size leads to a full layout, the toggle to
  // the filter, and changes of the list or its scrolled content to a new place for the toggle.
  host->GetEvents()->Subscribe(fnResized, this);
  Toggle->GetEvents()->Subscribe(fnContentChanged, this);
  if (ListBox->List) ListBox->List->GetEvents()->Subscribe(fnContentChanged, this);
  if (ListBox->Content) ListBox->Content->GetEvents()->SubscribeMany({fnMoved, fnResized}, this);
  // The host may already have its final size, in which case no resize event would bring the first
  // layout.
  HostResized();
}

void TVCTaskList::Destroy() {
  // Emptied before the base class goes down; HandleEvent tests each callback, so a late click
  // finds nothing to call.
  OnEdit = TTaskRowEvent();
  OnDelete = TTaskRowEvent();
  OnIsPaused = TTaskPausedQuery();
  TEventHandler::Destroy();
}

TFrameList* TVCTaskList::List() const { return ListBox ? ListBox->List : nullptr; }

int32_t TVCTaskList::RowCount() const { return List() ? List()->GetCount() : 0; }

// Null for an index without an item and for items of another type, so callers test the result.
TFrameTaskListItem* TVCTaskList::Row(int32_t index) const {
  TFrameListItem* item = List() ? List()->GetItem(index) : nullptr;
  return item && item->Is<TFrameTaskListItem>() ? static_cast<TFrameTaskListItem*>(item) : nullptr;
}

TFrameTaskListItem* TVCTaskList::FocusedRow() const {
  TFrameListItem* item = List() ? List()->GetFocusedItem() : nullptr;
  return item && item->Is<TFrameTaskListItem>() ? static_cast<TFrameTaskListItem*>(item) : nullptr;
}

// Searches from the end, so the last of several rows with one name is found; SyncRows keeps the
// same one. FocusTask searches from the front.
TFrameTaskListItem* TVCTaskList::FindRow(const std::u16string& taskName) const {
  for (int32_t i = RowCount() - 1; i >= 0; --i)
    if (TFrameTaskListItem* row = Row(i); row && row->TaskName() == taskName) return row;
  return nullptr;
}

void TVCTaskList::HandleEvent(TObject* sender, int32_t value, int64_t) {
  // A callback or layout may drop the last outside reference to the list while it is still
  // handling the event.
  Ref<TVCTaskList> keep(this);
  if (sender == Toggle && value == fnContentChanged) {
    ApplyFilter();
  } else if (sender == Host && value == fnResized) {
    HostResized();
  } else if (List() && sender == List() && value == fnContentChanged) {
    LayoutToggle();
  } else if (ListBox && sender == ListBox->Content) {
    LayoutToggle();
  } else if (value == tlnEditTask || value == tlnDeleteTask) {
    auto* row = dynamic_cast<TFrameTaskListItem*>(sender);
    const TTaskRowEvent& event = value == tlnEditTask ? OnEdit : OnDelete;
    if (row && event) event(row);
  }
}

// Appends the row at the end; SyncRows then moves it to its place. The result is borrowed from the
// list, and null when there is no list or task.
TFrameTaskListItem* TVCTaskList::AddRow(TTaskData* task) {
  TFrameList* list = List();
  if (!list || !task) return nullptr;
  auto* row = Create<TFrameTaskListItem>(list, list->GetCount(), task, OnIsPaused);
  TRefObject::Release(row);  // the list keeps it
  row->GetEvents()->SubscribeMany({tlnEditTask, tlnDeleteTask}, this);
  return row;
}

// A row passed in saves the search and is not checked against the name. Without force the row is
// redrawn only when its key is out of date.
TFrameTaskListItem* TVCTaskList::UpdateRow(const std::u16string& taskName, TFrameTaskListItem* row, bool force) {
  if (!row) row = FindRow(taskName);
  if (row && (force || row->ViewOutdated())) row->UpdateView();
  return row;
}

// Makes the rows match the tasks in content and order while keeping existing rows. Rows A, B, C
// and tasks C, A, D give C moved to 0, A to 1, a new D at 2, and B removed. Focus follows the
// task's name, and the toggle is set last from what is still visible.
void TVCTaskList::SyncRows(const std::vector<Ref<TTaskData>>& tasks) {
  TFrameList* list = List();
  if (!list) return;
  Ref<TVCTaskList> keep(this);
  TFrameTaskListItem* focused = FocusedRow();
  const std::u16string focusedName = focused ? focused->TaskName() : std::u16string();
  const int32_t focusedIndex = focused ? focused->ItemIndex : -1;
  std::vector<TFrameTaskListItem*> old;
  // Each task's row by name (the last row of a name, as FindRow gives it).
  std::unordered_map<std::u16string, size_t> rowOf;
  for (int32_t i = 0; i < RowCount(); ++i)
    if (TFrameTaskListItem* row = Row(i)) {
      // A repeated name overwrites the earlier index; the earlier row is then claimed by no task
      // and goes in the removal loop.
      rowOf[row->TaskName()] = old.size();
      old.push_back(row);
    }
  list->BeginUpdate();
  TFrameTaskListItem* refocus = nullptr;
  int32_t index = 0;
  for (const Ref<TTaskData>& task : tasks) {
    if (!task) continue;
    TFrameTaskListItem* row = nullptr;
    if (auto it = rowOf.find(task->Name); it != rowOf.end() && old[it->second]) {
      row = old[it->second];
      // An emptied slot means the row is taken, so a second task of the same name gets a new row.
      // What is left in old afterwards has no task any more.
      old[it->second] = nullptr;
    }
    if (row) {
      // Another object of the same name replaces the row's task; the same object costs a redraw
      // only if its key has changed.
      if (row->Task() != task.Get())
        row->SetTask(task.Get());
      else if (row->ViewOutdated())
        row->UpdateView();
      list->PlaceItem(row, index);
    } else {
      row = AddRow(task.Get());
      if (!row) continue;
      list->PlaceItem(row, index);
    }
    if (!focusedName.empty() && task->Name == focusedName) refocus = row;
    // Counts placed rows, not tasks, so a null task or a failed AddRow leaves no gap.
    ++index;
  }
  for (TFrameTaskListItem* gone : old) {
    if (!gone) continue;
    // A focused row that goes hands the focus on below, not to its neighbour.
    if (gone == focused) list->SetFocusedChild(nullptr);
    list->RemoveItem(gone);
  }
  list->EndUpdate();
  // When the focused task is gone, the row now at its position takes the focus, or the last one:
  // index 4 with three rows left gives row 2. With no earlier focus the first row gets it.
  if (!refocus && focusedIndex >= 0 && RowCount() > 0) refocus = Row(std::min(focusedIndex, RowCount() - 1));
  if (!refocus && RowCount() > 0) refocus = Row(0);
  if (refocus && refocus != FocusedRow()) list->SetFocusedChild(refocus);
  // The toggle stays on "show" if at least one finished row is visible, and the filter then
  // reveals all finished rows. With none visible it turns to "hide", so hidden rows stay hidden
  // after a refresh.
  bool finishedShown = false;
  for (int32_t i = 0; i < RowCount(); ++i)
    if (TFrameTaskListItem* row = Row(i); row && row->GetVisible() && row->Task() &&
                                           row->Task()->GetTaskState() == kJobFinished)
      finishedShown = true;
  if (Toggle) Toggle->SetShowFinished(finishedShown, true);  // the filter follows its notification
  LayoutToggle();
}

// Compares the control's name, not the task's name as FocusTask does.
bool TVCTaskList::SelectByName(const std::u16string& text) {
  for (int32_t i = 0; i < RowCount(); ++i)
    if (TFrameTaskListItem* row = Row(i); row && row->GetName() == text) {
      List()->SetFocusedChild(row);
      return true;
    }
  return false;
}

bool TVCTaskList::FocusTask(const std::u16string& taskName) {
  for (int32_t i = 0; i < RowCount(); ++i)
    if (TFrameTaskListItem* row = Row(i); row && row->TaskName() == taskName) {
      List()->SetFocusedChild(row);
      return true;
    }
  return false;
}

// Every row of that name gets the progress, not just the first one found.
void TVCTaskList::ShowProgress(const std::u16string& taskName, double jobPercent) {
  for (int32_t i = 0; i < RowCount(); ++i)
    if (TFrameTaskListItem* row = Row(i); row && row->TaskName() == taskName) row->ShowProgress(jobPercent);
}

void TVCTaskList::ApplyFilter() {
  TFrameList* list = List();
  if (!list) return;
  Ref<TVCTaskList> keep(this);
  // Without a toggle nothing is hidden.
  const bool showFinished = !Toggle || Toggle->ShowFinished;
  list->BeginUpdate();
  for (int32_t i = 0; i < RowCount(); ++i)
    if (TFrameTaskListItem* row = Row(i)) {
      const bool finished = row->Task() && row->Task()->GetTaskState() == kJobFinished;
      row->SetVisible(!finished || showFinished);
    }
  list->EndUpdate();
  // The order matters: the list settles its rows, the box then arranges the list, and the toggle
  // is placed from the resulting bounds.
  list->Layout();
  ListBox->ArrangeList();
  LayoutToggle();
}

// Puts the toggle right below the last visible row, but within the viewport's edges. At scale 1,
// with the box at 0, a header of 40 and a viewport of 300, rows ending at 180 give y = 220; rows
// ending at 500 give 540, cut to 340, which is the strip HostResized leaves free below the box.
// Scrolling makes offset negative and moves the toggle up with the rows.
void TVCTaskList::LayoutToggle() {
  if (!Toggle || !ListBox || !Host) return;
  TFrameList* list = List();
  const TRect box = ListBox->GetBoundsRect();
  const int32_t header = ListBox->TopPanel ? ListBox->TopPanel->Height : 0;
  int32_t bottom = 0;  // the last visible row's bottom in the list
  for (int32_t i = 0; list && i < RowCount(); ++i)
    if (TFrameTaskListItem* row = Row(i); row && row->GetVisible()) bottom = row->GetBoundsRect().bottom;
  int32_t offset = 0;  // where the list's top lies in the viewport
  if (list && ListBox->Content) offset = ListBox->Content->GetPosition().y + list->GetPosition().y;
  const int32_t viewTop = box.top + header;
  const int32_t viewBottom = viewTop + (ListBox->Viewport ? ListBox->Viewport->Height : box.bottom - viewTop);
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow.
  const int32_t y = std::clamp(viewTop + offset + bottom, viewTop, std::max(viewTop, viewBottom));
  Toggle->SetPosition(box.left, y);
}

void TVCTaskList::HostResized() {
  if (!Host || !ListBox || !Toggle) return;
  Ref<TVCTaskList> keep(this);
  const int32_t toggleH = Host->Scale(40);
  Toggle->SetSize(std::max(Host->Width, Toggle->GetPreferredWidth()), toggleH);
  // Leaves a strip of the toggle's height under the list box, so the toggle covers no row even
  // when the list is full.
  ListBox->SetBounds(TRect{0, 0, Host->Width, std::max(0, Host->Height - toggleH)});
  if (TTopPanel* header = ListBox->TopPanel) {
    header->SetSize(ListBox->Width, Host->Scale(40));
    // Brings the header to its final size before the button is centred in it.
    ListBox->Layout();
    if (NewButton) {
      const int32_t w = NewButton->GetPreferredWidth(), h = NewButton->GetPreferredHeight(w);
      NewButton->SetBounds(TRect{(header->Width - w) / 2, (header->Height - h) / 2, (header->Width - w) / 2 + w,
                                 (header->Height - h) / 2 + h});
    }
  }
  ListBox->ArrangeList();
  LayoutToggle();
}

// ---- Task panel rules -----------------------------------------------------------------------

TTaskPanelButtons TaskPanelButtons(const TTaskData* shown, bool shownIsActive, bool anyActive, bool paused) {
  // With no task shown, everything that depends on one stays off; only PauseVisible can be set, as
  // it follows the running task alone.
  TTaskPanelButtons b;
  const uint8_t state = shown ? shown->GetTaskState() : kJobWaiting;
  b.ContentVisible = shown && state == kJobWaiting;
  // Off for the shown task only while that task itself is running unpaused: with another task
  // active it can still be started, and a paused one can be resumed.
  b.StartEnabled = shown && (!anyActive || !shownIsActive || paused);
  b.PlayVisible = b.ShowInFolderVisible = shown && state == kJobFinished;
  b.StopVisible = shown && state == kJobWaiting && shownIsActive;
  b.PauseVisible = anyActive;
  return b;
}

std::u16string TaskTimeElapsedText(const TTaskData* task) {
  const std::u16string label = Translate(u"VideoOutput", u"TimeElapsed", u"?Convert time?") + u": ";
  // Less than one millisecond counts as not measured and gives the unknown text.
  if (!task || task->TimeElapsed < 1) return label + UnknownText();
  return label + FormatMilliseconds(task->TimeElapsed);
}

std::u16string TaskFPSText(const TTaskData* task) {
  // Written as !(FPS > 0) so that NaN is caught along with zero and negative values; isfinite then
  // rules out infinity. A rate of 23.976 becomes "23.98" and the unit.
  if (!task || !(task->FPS > 0) || !std::isfinite(task->FPS)) return UnknownText();
  char text[48];
  // Two decimals and "." whatever the locale: snprintf follows the C locale here.
  std::snprintf(text, sizeof text, "%.2f", task->FPS);
  std::string s = text;
  std::replace(s.begin(), s.end(), ',', '.');
  return Ascii(s) + u" " + Translate(u"VideoOutput", u"FPS", u"FPS");
}

// Space pauses or resumes the preview of a finished task. In all other cases the key is left
// unhandled and false returned, so the caller can pass it on.
bool TaskListSpaceKey(TKeyboardData* key, const TTaskData* selected, TVCViewerPanel* preview) {
  if (!key || key->Kind != kkKeyDown || key->Key != platform::VK_SPACE) return false;
  if (!selected || !preview || selected->GetTaskState() != kJobFinished) return false;
  preview->SetPaused(!preview->IsPaused());
  key->Handled = true;
  return true;
}

}  // namespace qv

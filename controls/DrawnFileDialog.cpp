/*
 * Builds and runs a modal file chooser over the caller's request object, reading folders through
 * std::filesystem. RunDrawnFileDialog builds the form and blocks in the modal loop, while Init
 * creates the controls and ShowFolder fills the list. Rows and entries share one index: a list
 * event arrives in HandleEvent, is turned into an index, and ActivateRow or RowFocused looks it up
 * in Entries. Clicks on OK and on file rows both end in Accept, which writes the chosen paths into
 * the request's Files; a true answer closes the form with result 1, and another result empties
 * Files again.
 */
#include "controls/DrawnFileDialog.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "controls/ComboHelper.h"
#include "controls/DrawFormServices.h"
#include "controls/EditBox.h"
#include "controls/FrameCaption.h"
#include "controls/FrameList.h"
#include "controls/ListBox.h"
#include "controls/MessageBox.h"
#include "controls/PicturePreview.h"
#include "controls/UnstyledControls.h"
#include "core/Paths.h"
#include "imaging/IconUtils.h"
#include "imaging/Image.h"
#include "core/StringList.h"
#include "core/UString.h"
#include "shell/Localize.h"

namespace qv {

// Set while RunDrawnFileDialog is in its modal loop. A nested dialog puts the outer one back when
// it ends.
TDrawnFileDialog* RunningDrawnFileDialog = nullptr;

namespace {

// Unscaled sizes: the preview width goes through Scale in Layout, the client size straight to
// SetClientSize.
constexpr int32_t kClientWidth = 600, kClientHeight = 380, kPreviewWidth = 166;
constexpr int32_t kRowIcon = 16, kRowIconGap = 4;

// A row of the file list: the icon of the folder or of the file's type (the desktop's
// icon provider's) before the name.
class TFileRow : public TFrameListItem {
  QV_CLASS(TFileRow, TFrameListItem)
 public:
  using TFrameListItem::TFrameListItem;
  TFrameImage* Icon = nullptr;  // a child of the row

  // A null image leaves the row without an icon, and its caption then starts at the margin. The
  // new image changes where the caption begins, so the row is placed again.
  void SetIcon(TImage* image) {
    if (!image) return;
    TMessageBoxIcon icon{image, kRowIcon, kRowIcon};
    Icon = AddFrameImage(this, nullptr, false);
    SetMessageBoxIcon(Icon, icon, true);
    Place();
  }
  void Resized() override {
    TFrameListItem::Resized();
    Place();
  }

 private:
  // With a left margin of 2 the caption starts at 2 + 16 + 4 = 22 beside an icon and at 2 without
  // one. The max calls keep the rectangle from turning inside out while the row is narrower or
  // lower than its margins.
  void Place() {
    const TRect m = GetMargins();
    const int32_t left = m.left + (Icon ? kRowIcon + kRowIconGap : 0);
    if (Icon) Icon->SetPosition(m.left, std::max(0, (Height - kRowIcon) / 2));
    if (TFrameCaption* caption = GetCaption(false))
      caption->SetBounds(TRect{left, m.top, std::max(left, Width - m.right), std::max(m.top, Height - m.bottom)});
  }
};

// Drops the creator's reference and hands the pointer on uncounted. Use it just for a control that
// already has a parent holding it, as otherwise the release would free it.
template <class T>
T* Adopted(T* control) {
  if (control) TRefObject::Release(control);  // the parent's reference remains
  return control;
}

std::u16string Trimmed(const std::u16string& text) {
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == u' ' || text[a] == u'\t')) ++a;
  while (b > a && (text[b - 1] == u' ' || text[b - 1] == u'\t')) --b;
  return text.substr(a, b - a);
}

// "a.mp4" "b c.mp4" -> both names; a text without quotes is one name.
std::vector<std::u16string> SplitNames(const std::u16string& text) {
  if (text.find(u'"') == std::u16string::npos) return {text};
  std::vector<std::u16string> names;
  size_t i = 0;
  // Text between two quoted names is skipped, and a quote that is not closed takes the rest. In
  // "a.mp4" "b c.mp4" the first pair is at 0 and 6, so five characters from 1 are copied and the
  // search goes on at 7.
  while ((i = text.find(u'"', i)) != std::u16string::npos) {
    const size_t end = text.find(u'"', i + 1);
    const std::u16string name = text.substr(i + 1, end == std::u16string::npos ? std::u16string::npos : end - i - 1);
    if (!Trimmed(name).empty()) names.push_back(name);
    if (end == std::u16string::npos) break;
    i = end + 1;
  }
  return names;
}

// The error_code overload makes a path that cannot be examined answer false instead of throwing.
bool IsFolderPath(const std::u16string& path) {
  std::error_code error;
  return std::filesystem::is_directory(UnicodeToUTF8(path), error);
}

// True for whatever exists and is not a folder, so devices and pipes count as files too.
bool IsFilePath(const std::u16string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(UnicodeToUTF8(path), error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// "/usr/lib/" gives "/usr". The trailing separator goes first, or the folder itself would come
// back as its own parent; an empty result becomes the root.
std::u16string ParentOf(const std::u16string& folder) {
  const std::u16string parent = ExtractFileDir(ExcludeTrailingBackslash(folder));
  return parent.empty() ? std::u16string(u"/") : parent;
}

}  // namespace

TDrawnFileDialog::TDrawnFileDialog(TFrameControl* owner, TSaveDialog* dialog, TFileDialogKind kind)
    : TFrameDialogForm(owner, true, true, true), Dialog(dialog), Kind(kind) {}

void TDrawnFileDialog::Init() {
  TFrameDialogForm::Init();
  TFramePanel* client = GetClientPanel();
  FolderCaption = Adopted(CreateFrameCaption(client->CreateChildFrame(), u"Folder"));
  ListBox = Adopted(CreateListBox(client->CreateChildFrame(), u"Entries"));
  if (ListBox) ListBox->ListFillsContent = true;  // rows as wide as the list
  // These two events drive the dialog through HandleEvent: a click activates a row, a change of
  // focus updates the name and the preview.
  if (ListBox && ListBox->List) ListBox->List->GetEvents()->SubscribeMany({fnClick, fnFocusedChildChanged}, this);
  NameEdit = Adopted(CreateFrameEdit(client->CreateChildFrame()));
  if (NameEdit) NameEdit->SetName(u"FileName");
  // A folder dialog leaves Filters empty and has no filter button, so code that indexes Filters
  // has to check for that first.
  if (Kind != TFileDialogKind::Folder) {
    Filters = SplitDialogFilter(Dialog->Filter);
    // The fallback pair keeps Filters filled for opening and saving, so FilterIndex has an entry
    // to point at there.
    if (Filters.empty()) Filters.push_back({TranslateKey(u"Messages:OpenDialogAllFiles:All Files"), u"*"});
    FilterButton = Adopted(ButtonFactory(client->CreateChildFrame(), u"Filter"));
    if (FilterButton) {
      FilterCombo = GetComboHelper(FilterButton, this, true);
      for (const TFileFilterPair& pair : Filters) FilterCombo->Items->Add(pair.Caption);
      FilterCombo->OnChange = TComboHelper::TChangeEvent::Bind<&TDrawnFileDialog::FilterChosen>(this);
    }
  }
  // The cast relies on the caller: a request of kind Open must really be a TOpenDialog. Preview
  // and SizeLabel are created together, so testing Preview is enough for both.
  if (Kind == TFileDialogKind::Open && static_cast<TOpenDialog*>(Dialog)->ShowPreview) {
    SizeLabel = Adopted(CreateFrameCaption(client->CreateChildFrame(), u"PictureSize"));
    Preview = Adopted(Create<TPicturePreview>(client->CreateChildFrame()));
    Preview->Background = GetStyles()->DialogFill & 0xFFFFFF;
  }
  TButtonsPanel* buttons = GetButtonsPanel();
  // OK is handled here: it may enter a folder instead of ending the dialog.
  if (TFrameButton* ok = buttons->AddButton(TranslateKey(u"Common:BtnOK_nohotkey:Ok"), u"FileOk", this)) ok->SetDefault(true);
  if (TFrameButton* cancel = buttons->AddButton(TranslateKey(u"Common:BtnCancel_nohotkey:Cancel"), kDialogCancelName, this))
    cancel->SetCancel(true);
  SetClientSize(kClientWidth, kClientHeight);

  std::u16string folder, name;
  DialogStartPlace(Dialog->InitialDir, Kind == TFileDialogKind::Folder ? std::u16string() : Dialog->FileName, folder,
                   name);
  // A start folder that does not exist is replaced by the current one.
  if (folder.empty() || !IsFolderPath(folder)) folder = GetCurrentFolder();
  // The request counts filters from 1, this form from 0. With three filters, 0 becomes -1 and is
  // held at 0, and 7 becomes 6 and is held at 2. The inner max keeps the upper bound at 0 when
  // there are no filters, as clamp needs ordered bounds.
  FilterIndex = std::clamp(Dialog->FilterIndex - 1, 0, std::max<int32_t>(0, int32_t(Filters.size()) - 1));
  if (FilterButton && !Filters.empty()) FilterButton->GetCaption()->SetText(Filters[FilterIndex].Caption);
  // Listing needs Filters and FilterIndex, so it comes after both are settled. The root is the
  // last resort when the start folder cannot be opened.
  if (!ShowFolder(folder)) ShowFolder(u"/");
  if (NameEdit) {
    // The name goes in after the list is filled, so a focus event raised by the filling cannot
    // replace it.
    NameEdit->SetText(name);
    NameEdit->SetFocus();
  }
}

void TDrawnFileDialog::Resized() {
  TFrameDialogForm::Resized();
  Layout();
}

void TDrawnFileDialog::Layout() {
  // Resized can call this before Init has made the list, and then there is nothing to place.
  if (!ClientPanel || !ListBox) return;
  const int32_t w = ClientPanel->Width, h = ClientPanel->Height, m = Scale(10);
  const int32_t row = NameEdit ? NameEdit->GetPreferredHeight(0) : Scale(24);
  // The name row is placed from the bottom and the list takes what is left. At scale 1 with a
  // height of 380 and a row of 24, the row starts at 346 and the list runs from 36 to 336.
  const int32_t rowTop = h - m - row;
  if (FolderCaption) FolderCaption->SetBounds(TRect{m, m, w - m, m + Scale(20)});
  const int32_t listTop = m + Scale(26);
  // For a width of 600 at scale 1 the list ends at 590, or at 424 beside a preview.
  const int32_t listRight = Preview ? w - m - Scale(kPreviewWidth) : w - m;
  ListBox->SetBounds(TRect{m, listTop, listRight, rowTop - m});
  if (Preview) {
    const int32_t left = listRight + Scale(3);
    SizeLabel->SetBounds(TRect{left + Scale(6), listTop, w - m, listTop + Scale(23)});
    Preview->SetBounds(TRect{left + Scale(3), listTop + Scale(29), w - m, rowTop - m});
  }
  const int32_t filterWidth = FilterButton ? Scale(190) : 0;
  // At a width of 600 and scale 1 the filter button runs from 400 to 590 and the edit box ends at
  // 390, one margin before it.
  if (NameEdit) NameEdit->SetBounds(TRect{m, rowTop, w - m - (FilterButton ? filterWidth + m : 0), rowTop + row});
  if (FilterButton) FilterButton->SetBounds(TRect{w - m - filterWidth, rowTop, w - m, rowTop + row});
}

bool TDrawnFileDialog::ShowFolder(const std::u16string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  // The folder is opened before any member changes, so a failure here leaves the path, the entries
  // and the list as they were.
  fs::directory_iterator it(UnicodeToUTF8(folder), fs::directory_options::skip_permission_denied, error);
  if (error) return false;
  std::vector<TEntry> folders, files;
  const bool showHidden = Dialog->Options & doForceShowHidden;
  const std::u16string masks = Filters.empty() ? std::u16string() : Filters[FilterIndex].Masks;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::u16string name = UTF8ToUnicode(it->path().filename().string());
    if (name.empty() || (name[0] == u'.' && !showHidden)) continue;
    // A separate error code keeps one entry whose type cannot be read from ending the whole
    // listing; that entry is treated as a file.
    std::error_code kindError;
    if (it->is_directory(kindError))
      folders.push_back({name, true});
    else if (Kind != TFileDialogKind::Folder && NameMatchesMasks(name, masks))
      files.push_back({name, false});
  }
  // Names compare without case first. Names that differ in case alone fall back to an exact
  // comparison, so "README" and "readme" keep a fixed order.
  auto byName = [](const TEntry& a, const TEntry& b) {
    const std::u16string la = LowerCase(a.Name), lb = LowerCase(b.Name);
    return la != lb ? la < lb : a.Name < b.Name;
  };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(files.begin(), files.end(), byName);

  Folder = ExcludeTrailingBackslash(folder);
  // Removing the trailing separator can leave nothing of "/", so the root is put back.
  if (Folder.empty()) Folder = u"/";
  Entries.clear();
  // ".." takes index 0 except at the root, which has no parent. The rows below are created in the
  // order of Entries, and the row handlers depend on the two matching.
  if (Folder != u"/") Entries.push_back({u"..", true});
  Entries.insert(Entries.end(), folders.begin(), folders.end());
  Entries.insert(Entries.end(), files.begin(), files.end());
  if (FolderCaption) FolderCaption->SetText(Folder);
  if (ListBox && ListBox->List) {
    TFrameList* list = ListBox->List;
    list->BeginUpdate();
    list->Clear();
    std::u16string folderName;
    if (TIconUtils* provider = GetIconUtils()) provider->GetStockIconName(folderName, sikFolder);
    for (const TEntry& e : Entries) {
      auto* row = Create<TFileRow>(list, list->GetCount());
      // The slash is for display; Entries keeps the bare name, which is what Resolve and
      // ActivateRow work with.
      row->GetCaption(true)->SetText(e.IsFolder && e.Name != u".." ? e.Name + u"/" : e.Name);
      TRefObject::Release(row);  // the list keeps it
      TImage* icon = nullptr;
      if (e.IsFolder) {
        if (!folderName.empty()) icon = GetNamedIconBitmap(folderName, true, kRowIcon, kRowIcon);
      } else {
        icon = GetFileIconBitmap(IncludeTrailingBackslash(Folder) + e.Name, kRowIcon, kRowIcon);
      }
      row->SetIcon(icon);
    }
    list->EndUpdate();
    ListBox->ArrangeList();
    ListBox->SetScrollOffset(0);
  }
  // The previewed file's row is gone, so its picture goes too.
  UpdatePreview(u"");
  return true;
}

void TDrawnFileDialog::SetFilter(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(Filters.size())) return;
  FilterIndex = index;
  // Written back counting from 1, so the caller can read the user's choice from the request.
  Dialog->FilterIndex = index + 1;
  if (FilterButton) FilterButton->GetCaption()->SetText(Filters[index].Caption);
  ShowFolder(Folder);
}

// The combo reports the caption, not a position, so the index is looked up. A text that matches no
// filter changes nothing.
void TDrawnFileDialog::FilterChosen(TComboHelper*, TFrameControl*, const std::u16string& text, bool) {
  for (int32_t i = 0; i < static_cast<int32_t>(Filters.size()); ++i)
    if (Filters[i].Caption == text) {
      SetFilter(i);
      return;
    }
}

// With "/data" shown, "a.mkv" becomes "/data/a.mkv", ".." becomes "/", and a name that starts with
// a separator is taken as it is.
std::u16string TDrawnFileDialog::Resolve(const std::u16string& name) const {
  if (!name.empty() && IsPathSeparator(name[0])) return name;
  if (name == u"..") return ParentOf(Folder);
  return IncludeTrailingBackslash(Folder) + name;
}

// False means the dialog stays open, which also covers a folder that was just entered. Files is
// emptied first, so a refused attempt leaves no paths from an earlier one.
bool TDrawnFileDialog::Accept() {
  const std::u16string text = NameEdit ? Trimmed(NameEdit->GetText()) : std::u16string();
  const int32_t focused = ListBox && ListBox->List ? ListBox->List->GetItemIndex() : -1;
  const bool focusedFolder = focused >= 0 && focused < static_cast<int32_t>(Entries.size()) && Entries[focused].IsFolder;
  Dialog->Files->Clear();

  if (Kind == TFileDialogKind::Folder) {
    // A typed name wins over the focused row, and the folder on show is the answer when neither
    // gives one. A focused ".." does not count as a choice.
    std::u16string chosen = Folder;
    if (!text.empty()) {
      chosen = Resolve(text);
      if (!IsFolderPath(chosen)) return false;
    } else if (focusedFolder && Entries[focused].Name != u"..") {
      chosen = Resolve(Entries[focused].Name);
    }
    Dialog->Files->Add(ExcludeTrailingBackslash(chosen));
    return true;
  }
  if (text.empty()) {
    if (focusedFolder) ShowFolder(Resolve(Entries[focused].Name));
    return false;
  }
  // A named folder is entered; a folder path with a mask ("/data/*.mkv") filters it.
  if (IsFolderPath(Resolve(text))) {
    ShowFolder(Resolve(text));
    NameEdit->SetText(u"");
    return false;
  }
  std::vector<std::u16string> names = SplitNames(text);
  // Several quoted names are kept just for an opening dialog that allows multiple selection;
  // otherwise the first one stands.
  if (names.size() > 1 && !(Kind == TFileDialogKind::Open && (Dialog->Options & doAllowMultiSelect))) names.resize(1);
  std::vector<std::u16string> paths;
  for (const std::u16string& name : names) {
    std::u16string path = Resolve(name);
    if (!IsFolderPath(ExtractFileDir(path))) return false;  // the folder must exist
    if (Kind == TFileDialogKind::Open) {
      if (!IsFilePath(path)) return false;
    } else {
      // The extension is added before the tests below, so the question about replacing concerns
      // the final name. "clip" with a default of "mp4" or ".mp4" becomes "clip.mp4".
      if (ExtractFileExt(path).empty() && !Dialog->DefaultExt.empty())
        path += (Dialog->DefaultExt[0] == u'.' ? u"" : u".") + Dialog->DefaultExt;
      if (IsFolderPath(path)) return false;
      if ((Dialog->Options & doOverwritePrompt) && IsFilePath(path)) {
        const std::u16string buttons[] = {TranslateKey(u"Messages:Button_Yes:Yes"), TranslateKey(u"Messages:Button_No:No")};
        const std::u16string question =
            ExtractFileName(path) + u"\n" +
            TranslateKey(u"Messages:FileDialogReplace:The file already exists. Do you want to replace it?");
        TMessageBoxIcon icon;
        // Answer 0 is the first button, Yes; another answer returns to the dialog.
        if (ShowMessageBox(Services, question, Services ? Services->GetCaption() : std::u16string(), buttons, 1, icon,
                           1, 1) != 0)
          return false;
      }
    }
    paths.push_back(path);
  }
  // Paths are handed over after the whole loop has passed, so one bad name in a multiple selection
  // leaves Files empty.
  for (const std::u16string& path : paths) Dialog->Files->Add(path);
  return !paths.empty();
}

void TDrawnFileDialog::ActivateRow(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(Entries.size())) return;
  if (Entries[index].IsFolder) {
    if (Kind == TFileDialogKind::Folder || !NameEdit || Trimmed(NameEdit->GetText()).empty() ||
        Trimmed(NameEdit->GetText()) == Entries[index].Name) {
      ShowFolder(Resolve(Entries[index].Name));
      return;
    }
  }
  // Accept reads the edit box and not the row, so the file's name has to be there before the call.
  if (NameEdit && !Entries[index].IsFolder) NameEdit->SetText(Entries[index].Name);
  if (!Entries[index].IsFolder && Accept() && Services) Services->EndModal(1);
}

void TDrawnFileDialog::RowFocused(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(Entries.size())) return;
  const TEntry& entry = Entries[index];
  // Focusing a folder leaves the edit box alone, so a name typed for saving survives a walk
  // through the list.
  if (!entry.IsFolder) {
    if (NameEdit) NameEdit->SetText(entry.Name);
    UpdatePreview(Resolve(entry.Name));
  } else {
    UpdatePreview(u"");
  }
}

void TDrawnFileDialog::UpdatePreview(const std::u16string& path) {
  // The path is remembered before loading, so a repeated focus event neither decodes the picture
  // again nor retries a file that failed.
  if (!Preview || path == LastPreviewFile) return;
  LastPreviewFile = path;
  if (!path.empty() && IsFilePath(path) && Preview->LoadFromFile(path)) {
    SizeLabel->SetText(PictureSizeText(Preview->Image));
  } else {
    Preview->Clear();
    SizeLabel->SetText(u"");
  }
}

void TDrawnFileDialog::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFrameList* list = ListBox ? ListBox->List : nullptr;
  if (list && sender == list) {
    if (value == fnClick) ActivateRow(list->GetItemIndex());  // a double click
    if (value == fnFocusedChildChanged) RowFocused(list->GetItemIndex());
  } else if (value == fnClick) {
    // OK is recognised by its control name and kept from the base class. Other events, Cancel's
    // click included, go on to it.
    if (auto* button = dynamic_cast<TFrameButton*>(sender); button && button->GetName() == u"FileOk") {
      if (Accept() && Services) Services->EndModal(1);
      return;
    }
  }
  TFrameDialogForm::HandleEvent(sender, value, param);
}

namespace {

// The drawn form whose window owns the dialog; nil for another window or none.
TFormServices* OwnerServices(HWND window) {
  if (!window) return nullptr;
  auto* form = dynamic_cast<TServiceForm*>(FindFormByHandle(window));
  return form ? form->Services : nullptr;
}

}  // namespace

// Null when no form services can be created. The form is returned uncounted: the services' root
// control holds it, so releasing the services ends both.
TDrawnFileDialog* BuildDrawnFileDialog(TSaveDialog& dialog, TFileDialogKind kind) {
  TFormServices* services = CreateDialogServices(fkSizeableDialog, ddSoftware);
  if (!services) return nullptr;
  services->Name = u"FileDialog";
  services->SetCaption(FileDialogTitle(kind));
  auto* form = Adopted(Create<TDrawnFileDialog>(services->RootControl, &dialog, kind));
  services->SetClientSize(form->Width, form->Height);
  TFormServices* owner = OwnerServices(dialog.OwnerWindow);
  if (IsFormShown(owner)) {
    TRect r;
    owner->GetBounds(r);
    services->CenterInRect(r);
  } else {
    services->CenterOnWorkArea();
  }
  return form;
}

bool RunDrawnFileDialog(TSaveDialog& dialog, TFileDialogKind kind) {
  TDrawnFileDialog* form = BuildDrawnFileDialog(dialog, kind);
  if (!form) return false;
  // Takes over the reference the builder left to its caller, so the window and the form go when
  // this function returns, after the global pointer has been restored.
  Ref<TFormServices> services = Ref<TFormServices>::Adopt(form->Services);
  TDrawnFileDialog* outer = RunningDrawnFileDialog;
  RunningDrawnFileDialog = form;
  const uint8_t result = ShowModalForm(services.Get(), OwnerServices(dialog.OwnerWindow));
  RunningDrawnFileDialog = outer;
  // Files may still hold names from before the dialog opened, so a cancelled run clears them.
  if (result != 1) dialog.Files->Clear();
  return result == 1 && dialog.Files->GetCount() > 0;
}

}  // namespace qv

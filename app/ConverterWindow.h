// The converter window: the list of input files shown as a strip of thumbnails, the
// current preset's properties for the selected files, the live preview of what the
// conversion makes, a status bar with the focused file's facts, and the road from the
// list to a conversion task. The window works on a form of its own; closing it ends
// the program's message loop.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "controls/FormServices.h"
#include "app/ConverterFileList.h"
#include "app/ConverterMenus.h"
#include "app/ConverterPresets.h"
#include "app/ConverterTask.h"
#include "app/PreviewScheduler.h"
#include "controls/FramePanel.h"

namespace qv {
class TFrameButton;
class TFrameCaption;
class TFrameCheckBox;
class TFrameEdit;
class TFrameFileListView;
class TFrameListView;
class TFrameMouseData;
class TFrameOptionsList;
class TIniFile;
class TIniList;
class TIniSection;
class TKeyboardData;
class TKroAudioExport;
class TKroVideoPreset;
class TOptionsProp;
class TSplitterPanel;
class TStringList;
class TThreadVCFileInfo;
class TToolBarHelper;
class TToolBarHelper_StatusBar;
class TVCListViewHelper;
class TVCPropHelper;
class TVCPropItem;
class TVCViewerPanel;
}  // namespace qv

namespace qv::converter {

class TMainFrame;

// The strip above the property list and the preview: the "one output for all files"
// check box, the resolution choice and the Show tasks button.
class TTopToolPanel : public TFramePanel {
  QV_CLASS(TTopToolPanel, TFramePanel)
 public:
  using TFillList = TMethod<void(TTopToolPanel* panel)>;
  TTopToolPanel(TDrawFrame* frame, TMainFrame* owner);
  void AfterConstruction() override;
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Resized() override;
  void Paint(TDrawSurface* surface) override;

  void Layout();
  void Retranslate();
  // Refills the aspect combo's items from the built-in list (translated).
  void FillAspectList();

  TFrameCheckBox* CheckBoxUnit = nullptr;  // children
  TFrameCaption* ResolutionLabel = nullptr;
  TFrameButton* GlobalAspect = nullptr;
  TFrameEdit* GlobalWidth = nullptr;
  TFrameCaption* TimesLabel = nullptr;
  TFrameEdit* GlobalHeight = nullptr;
  TFrameButton* BtnShowTasks = nullptr;
  TMainFrame* Owner = nullptr;  // not counted
  TFillList OnFillList;
};

// The strip at the bottom: Add file and Convert, and the status bar.
class TVCBottomToolPanel : public TFramePanel {
  QV_CLASS(TVCBottomToolPanel, TFramePanel)
 public:
  // The status bar's items, by index.
  enum : int32_t { siSelectCount = 0, siResolution = 1, siDuration = 2, siFPS = 3, siFileName = 4 };

  explicit TVCBottomToolPanel(TDrawFrame* frame);
  void AfterConstruction() override;
  void Resized() override;
  void Paint(TDrawSurface* surface) override;
  int32_t GetPreferredHeight(int32_t width) override;

  void Layout();
  void Retranslate();
  // The status item's text, with at least the width (scaled by the caller).
  void SetStatus(int32_t index, const std::u16string& text, int32_t minWidth = 0);
  std::u16string GetStatus(int32_t index) const;

  int32_t MinButtonWidth = 100;
  TFramePanel* ButtonPanel = nullptr;  // children
  TFrameButton* BtnAddFile = nullptr;
  TFrameButton* BtnConvert = nullptr;
  TFramePanel* StatusPanel = nullptr;
  TFrameCaption* StatusItems[5] = {};
};

// The commands of the window by their action ids (app/ConverterMenus.cpp holds each
// command's enabled rule and step).
enum TConverterCommandId : int32_t {
  ccAddFile = caFileAdd,
  ccMediaInfo = caFileInfo,
  ccExtractAudio = caFileExtractAudio,
  ccConvert = caFileConvert,
  ccExit = caFileExit,
  ccRemove = caListRemove,
  ccShowTasks = caShowTasks,
  ccWebSite = caHelpWebsite,
  ccAbout = caHelpAbout,
};

// The converter window's view: its controls, their layout and events. What it shows
// lives in its parts: the file list (FileList), the presets and settings (Presets), the
// delayed preview builds and refreshes (Previews) and the commands with their menus and
// buttons (Menus).
class TMainFrame : public TFormComponent, public TConverterCommands {
  QV_CLASS(TMainFrame, TFormComponent)
 public:
  // taskName: the task folder to re-open, empty for none.
  TMainFrame(TFrameControl* owner, const std::u16string& taskName);
  void AfterConstruction() override;

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Resized() override;
  void Tick() override;
  void KeyEventBubble(TKeyboardData* key) override;

  // ---- files
  // Appends every non-empty name (duplicates kept) and refreshes; the index of the last
  // appended entry or -1.
  int32_t AddFiles(const std::vector<std::u16string>& names);
  void AddFileDialog();
  // The names an addition of files left out (no video files): the status bar names
  // them until the next addition.
  void SetLeftOutFiles(const std::vector<std::u16string>& names);
  void RefreshFileList();
  // Removes the selected entries by their list positions.
  void RemoveSelected() override;
  int32_t FileCount() const;
  std::u16string FileName(int32_t index) const;
  TKroVideoPreset* FilePreset(int32_t index) const;
  // The existing files with their preset copies (the list's own references: no new ones).
  void CollectExistingFiles(TStringList* out) const;
  // Gives every entry a copy of the current preset unless its copy is of that preset.
  void SyncFilePresets();
  void ClearFiles();
  // Appends an entry that takes over the caller's reference to preset (none: a copy is
  // made on the next refresh).
  void AppendFile(const std::u16string& name, TKroVideoPreset* preset);

  // ---- list view
  int32_t FocusIndex() const;
  std::vector<int32_t> SelectedIndexes() const;
  void FocusedFileChanged();
  void ShowListPopup(TFrameListView* view, TFrameMouseData* mouse);
  void ReorderFiles(int32_t insertIndex);
  void DragFilesOut(TStringList* names);

  // ---- preview
  void RequestPreview(TObject* sender, bool apply);
  void ShowEmptyPreview();
  void PreviewBuilt(int32_t msgId, TObject*& data);
  void BeginUpdate() { ++UpdateCounter; }
  void EndUpdate() {
    if (UpdateCounter > 0) --UpdateCounter;
  }

  // ---- status and properties
  void UpdateStatusBar();
  void ShowFileParams(int32_t msgId, TObject*& data);
  // Empties the focused file's size, length and frame rate.
  void ClearFileFigures();
  void RebuildPropertyEditor();
  // The focused clip's time that the preview shows now, and the clip's length (ms).
  void GetFileTiming(TVCPropItem* item, int32_t& time, int32_t& length);
  // The slide of the preview project that holds the entry's clip (1-based; 0 for none).
  int32_t PreviewSlideOf(int32_t index) const;
  bool SingleFileSelected() const;

  // ---- aspect and mode
  std::u16string GetAspectValue() const;
  std::u16string GetAspectText() const;
  void AspectChanged(TFrameControl* sender);
  void SetMode(uint8_t mode);

  // ---- presets and settings
  void BuildPresetLine();
  void FillPresetList(TStringList* items);
  void LoadPreset(const std::u16string& baseName);
  bool SelectPresetByName(const std::u16string& text);
  std::u16string PresetFolder() const;
  void RetranslatePresetLine();
  void LoadSettings();
  void SaveSettings();
  void Retranslate() override;

  // ---- what the menus ask
  void AddFiles() override { AddFileDialog(); }
  void ShowFileInfo() override { ShowMediaInfo(FocusIndex()); }
  void ExtractAudio() override { ExtractAudio(FocusIndex()); }
  void ExitWindow() override { Close(); }
  void ShowAbout() override;
  void SetLanguage(int32_t index) override;
  void SetDarkMode(bool dark) override;
  bool OneFileSelected() override { return SingleFileSelected(); }
  bool HasFiles() override { return FileCount() > 0; }
  void SaveWindowSettings() override { SaveSettings(); }

  // ---- commands, through their actions
  // False when the command is disabled.
  bool ExecuteCommand(int32_t command);
  bool CommandEnabled(int32_t command) const;
  // Space: the preview plays or pauses.
  void TogglePlayback();
  void ExtractAudio(int32_t index);
  void ShowMediaInfo(int32_t index);
  // Convert: writes the task after the encoder options dialog, starts the task list
  // and closes the window.
  void Convert() override;
  void ShowTasks() override;
  void Close();

  // ---- layout
  void LayoutAreas();
  void LayoutUpperArea();

  // ---- the parts
  TConverterFileList FileList;
  TConverterPresets Presets;
  TPreviewScheduler Previews;
  // Their state under the names the window's readers use.
  TKroVideoPreset* const& CurrentPreset = Presets.CurrentPreset;  // the working copy
  TStringList* const& PresetItems = Presets.Items;
  TIniFile* const& Settings = Presets.Settings;  // "MainSettings.ini"
  const int32_t& PreviewRequestTime = Previews.RequestTime;  // 0: no build pending
  const int32_t& PreviewBuilds = Previews.Builds;            // requests handed to the builder
  const int32_t& StatusRefreshes = Previews.Refreshes;       // delayed status and editor refreshes done

  TFramePanel* UpperPanel = nullptr;  // children of the window
  TFramePanel* ListPanel = nullptr;
  TVCListViewHelper* ListOwner = nullptr;  // owned
  int32_t PopupTime = 0;
  bool PopupTimeSet = false;
  uint8_t ResetPosition = 0;
  uint8_t TaskLoaded = 0;
  TSplitterPanel* HorzSplitter = nullptr;
  TSplitterPanel* VertSplitter = nullptr;
  TFrameOptionsList* PropList = nullptr;
  TVCViewerPanel* Preview = nullptr;
  std::u16string PopupFile;  // the file the list menu was opened for
  int32_t PopupIndex = -1;
  TTopToolPanel* TopPanel = nullptr;
  TVCBottomToolPanel* BottomPanel = nullptr;
  TVCPropHelper* PropEditor = nullptr;       // owned
  TKroAudioExport* AudioExport = nullptr;  // owned
  uint8_t Mode = 1;
  TThreadVCFileInfo* Prober = nullptr;  // owned
  uint8_t SettingsLoaded = 0;
  std::u16string TaskGuid;
  std::map<std::u16string, std::u16string> LastTexts;  // by control name
  int32_t UpdateCounter = 0;
  TConverterMenus* Menus = nullptr;     // owned
  TConverterTask Task;                  // the task this window writes or re-opened
  TFrameButton* PresetCombo = nullptr;  // the hidden preset line's editor
  int32_t PreviewsShown = 0;            // built previews opened
  TIniFile* ShownProject = nullptr;     // owned: the built preview the viewer shows
  std::u16string InitialTask;
  // What the status bar says of the last addition's left-out files ("" when none).
  std::u16string LeftOutNotice;
  // The file whose size, length and frame rate the status bar shows.
  std::u16string FiguresFile;

 protected:
  void Destroy() override;

 private:
  void BindTask();
  void ItemSelectionChanged();
  void PresetChosen();
  void ControlChanged(TFrameControl* sender);
  void SplitterMoved(TSplitterPanel* splitter);
  void SubscribeItems();
  int32_t FSubscribedSplitters = 0;
  bool FLayingOut = false;
  bool FHalfWidth = false;
  bool FDestroying = false;
};

// ---- hooks and helpers ------------------------------------------------------------

// The list's context menu for the window's PopupFile, at the screen point (tests record
// it); unset, the menus' list menu shows.
using TListPopupHook = void (*)(TMainFrame* window, TPoint screen);
extern TListPopupHook ListPopupHook;

// Merges one more entry's saved preset values into the common set.
void MergePresetValues(TIniList* common, const TIniList* entry);

// The window on a new main form, shown; nil without a form factory. Closing the form
// asks the application to end.
TMainFrame* OpenConverterWindow(const std::u16string& taskName);

}  // namespace qv::converter

// The converter window on an offscreen form with the timer clock driven by the test:
// its presets and settings file, the empty list, the common values of several files,
// the delayed refreshes and preview builds, the status bar, removing, reordering and
// the list's callbacks.
#include "app/ConverterWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/DrawnControlsSuite.h"
#include "app/FileListView.h"
#include "app/ProgramTestUtil.h"
#include "app/TranslateRecorder.h"
#include "app/ViewerPanel.h"
#include "controls/Actions.h"
#include "controls/EditBox.h"
#include "controls/FrameCaption.h"
#include "controls/OptionsList.h"
#include "controls/SpinEdit.h"
#include "controls/SplitterPanel.h"
#include "controls/UnstyledControls.h"
#include "core/FileTestDir.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "encoding/AfterJobCommands.h"
#include "encoding/FileInfoThread.h"
#include "app/options/EncoderOptions.h"
#include "encoding/VideoPreset.h"
#include "gui/FakeClock.h"
#include "gui/controls/OffscreenFormUtil.h"
#include "playback/ShowViewer.h"
#include "scene/Scene.h"
#include "shell/Menus.h"
#include "slide_render/SlideRender.h"

namespace qv {
namespace {

using converter::TMainFrame;
using converter::TVCBottomToolPanel;
using qvtest::TTestDir;
using test::TFakeClock;

std::string PresetXml(const std::string& name) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<template name=")" + name + R"(" filename="t.kro">
  <body>
    <properties>
      <prop guid="Resolution" caption="Resolution" subtype="Resolution" default="Auto"/>
      <prop guid="Title" caption="Title" subtype="edit"/>
    </properties>
    <slide><subst section="S"/><sectionlink section="S"/></slide>
  </body>
</template>
)";
}

// Texts a test gives the window in place of a language file.
std::vector<std::pair<std::u16string, std::u16string>> gTexts;
void FixtureTexts(void*, std::u16string& result, const std::u16string& section, const std::u16string& name,
                  const std::u16string& def) {
  for (const auto& [key, text] : gTexts)
    if (key == section + u"/" + name) {
      result = text;
      return;
    }
  result = def;
}

struct TPopupRecord {
  int32_t Count = 0;
  std::u16string File;
};
TPopupRecord gPopups;
void RecordPopup(TMainFrame* window, TPoint) {
  ++gPopups.Count;
  gPopups.File = window->PopupFile;
}

// Shows an aspect item as a choice in the combo would.
void SetButtonTextForTest(TMainFrame* w, const std::u16string& value) {
  if (TFrameCaption* caption = w->TopPanel->GlobalAspect->GetCaption()) caption->SetText(value);
  w->AspectChanged(w->TopPanel->GlobalAspect);
}

class ConverterWindow : public qvtest::TShowControlsSuite {
 protected:
  void SetUp() override {
    gTexts.clear();
    gPopups = {};
    SetTranslateHook(&FixtureTexts, nullptr);
    converter::ListPopupHook = &RecordPopup;
  }
  void TearDown() override {
    Close();
    converter::ListPopupHook = nullptr;
    SetTranslateHook(nullptr, nullptr);
  }

  // A program folder with presets of these base names (each template named alike).
  void Presets(const std::vector<std::string>& names, const std::string& index = std::string()) {
    for (const std::string& name : names) {
      Dir.Write("src/" + name + "/preset.xml", PresetXml(name));
      Dir.Write("src/" + name + "/t.kro", "[S]\nobject container:Root\nend\n");
      const std::string cmd = "cd '" + Dir.Sys("src/" + name) + "' && zip -q '" +
                              Dir.Sys("prog/PresetList/" + name + ".krovc") + "' preset.xml t.kro";
      std::filesystem::create_directories(Dir.Sys("prog/PresetList"));
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    if (!index.empty()) Dir.Write("prog/PresetList/presetlist.data", index);
  }
  void Open(const std::u16string& task = std::u16string()) {
    if (!Program)
      Program = std::make_unique<qvtest::TScratchProgram>(Dir.Sys("config"),
                                                          Shipped ? QV_DIST_DIR "/KroX/Main/" : Dir.Sys("prog/"));
    Screen = std::make_unique<test::TOffscreenMainForm>();
    ASSERT_TRUE(Screen->Ready);
    Screen->Main->SetBounds(TRect{0, 0, 1400, 960});
    W = Create<TMainFrame>(Screen->Root(), task);
    TRefObject::Release(W);
  }
  void Close() {
    W = nullptr;
    Screen.reset();
  }
  // n names of files that exist.
  std::vector<std::u16string> Clips(int n) {
    std::vector<std::u16string> out;
    for (int i = 0; i < n; ++i) {
      const std::string name = "clips/clip" + std::to_string(i) + ".mp4";
      Dir.Write(name, "x");
      out.push_back(Dir.U(name));
    }
    return out;
  }
  TFrameListView* View() { return W->ListOwner->ListView; }
  void Select(const std::vector<int32_t>& indexes, int32_t focus) {
    View()->ClearSelection();
    for (int32_t i : indexes) View()->SetItemSelected(i, true);
    View()->SetItemIndex(focus);
  }
  // Lets the delays pass and runs the window's tick.
  void Pass(int32_t ms) {
    TFakeClock::Advance(ms);
    W->Tick();
  }
  std::string Resolution(TKroVideoPreset* preset) { return preset->FindProp(std::string("Resolution"))->GetValue(); }

  TTestDir Dir;
  TFakeClock Clock{1000};
  std::unique_ptr<qvtest::TScratchProgram> Program;
  std::unique_ptr<test::TOffscreenMainForm> Screen;
  TMainFrame* W = nullptr;
  bool Shipped = false;  // the installed tree's program folder and presets
};

// ---- presets and settings

TEST_F(ConverterWindow, MainAndWebWithoutAnIndexAreListedAndMainIsLoaded) {
  Presets({"Main", "Web"});
  Open();
  ASSERT_NE(W->PresetItems, nullptr);
  ASSERT_EQ(W->PresetItems->GetCount(), 2);
  EXPECT_EQ(W->PresetItems->GetString(0), u"Main");
  EXPECT_EQ(W->PresetItems->GetString(1), u"Web");
  ASSERT_NE(W->CurrentPreset, nullptr);
  EXPECT_EQ(W->CurrentPreset->GetName(), "Main");
}

TEST_F(ConverterWindow, IndexTextsNameThePresetsAndAMainShownOtherwiseLoadsTheFirst) {
  // Web sorts after Alpha; Main is shown as "Everyday", so no item reads "Main".
  Presets({"Alpha", "Main", "Web"}, "[Main]\nPresetName=Everyday\n[Web]\nPresetName=ForWeb\n");
  gTexts = {{u"PresetList/Everyday", u"Everyday"}, {u"PresetList/ForWeb", u"For the web"}};
  Open();
  ASSERT_EQ(W->PresetItems->GetCount(), 3);
  EXPECT_EQ(W->PresetItems->GetString(1), u"Everyday");
  EXPECT_EQ(W->PresetItems->GetString(2), u"For the web");
  ASSERT_NE(W->CurrentPreset, nullptr);
  EXPECT_EQ(W->CurrentPreset->GetName(), "Alpha");
  // Showing a preset by its text changes the shown item only.
  EXPECT_TRUE(W->SelectPresetByName(u"for the WEB"));
  EXPECT_FALSE(W->SelectPresetByName(u"Nothing"));
  EXPECT_EQ(W->CurrentPreset->GetName(), "Alpha");
}

TEST_F(ConverterWindow, AShortAspectListIsReplacedByTheNineBuiltInItemsALongerOneIsKept) {
  Presets({"Main"});
  struct TCase {
    std::string Stored;
    int Expected;
    std::string Item3;
  };
  for (const TCase& c : {TCase{"[AspectList]\nitem1=Auto\n", 9, "1024x768"},
                         TCase{"[AspectList]\nitem1=Auto\nitem2=640x480\nitem3=Custom\n", 3, "Custom"}}) {
    Dir.Write("config/Quorvane/MainSettings.ini", c.Stored);
    Open();
    Close();
    Ref<TIniFile> saved = MakeRef<TIniFile>();
    ASSERT_TRUE(saved->LoadFromFile(Dir.U("config/Quorvane/MainSettings.ini")));
    int count = 0;
    while (!saved->ReadString(u"AspectList", u"item" + IntToText(count + 1), u"").empty()) ++count;
    EXPECT_EQ(count, c.Expected) << c.Stored;
    EXPECT_EQ(UnicodeToUTF8(saved->ReadString(u"AspectList", u"item3", u"")), c.Item3);
    EXPECT_EQ(saved->ReadString(u"Main", u"PresetName", u""), u"Main");
  }
}

TEST_F(ConverterWindow, WithoutSettingsTheWindowIsMaximisedWithTheDefaultAreas) {
  Presets({"Main"});
  Open();
  EXPECT_TRUE(IsFormMaximized(W->Services));
  EXPECT_EQ(W->Height - W->HorzSplitter->GetPosition().y, W->Scale(240));
  EXPECT_EQ(W->VertSplitter->GetPosition().x, W->Width / 2);
  EXPECT_EQ(W->PropList->Width, W->Width / 2);
  EXPECT_EQ(W->TopPanel->Height, W->Scale(40));
  // A moved splitter is written back, and the next window starts from it.
  W->HorzSplitter->SetPosition(0, W->Height - 300);
  Close();
  Open();
  EXPECT_EQ(W->Height - W->HorzSplitter->GetPosition().y, 300);
}

// ---- the list and what it enables

TEST_F(ConverterWindow, AnEmptyListShowsTheEmptyShowAndDisablesWhatNeedsFiles) {
  Presets({"Main"});
  Open();
  EXPECT_FALSE(W->Preview->IsEnabled());
  EXPECT_FALSE(W->Preview->GetShowViewer()->GetVisible());
  EXPECT_FALSE(W->PropList->IsEnabled());
  EXPECT_FALSE(W->BottomPanel->BtnConvert->IsEnabled());
  W->AddFiles(Clips(2));
  EXPECT_TRUE(W->Preview->IsEnabled());
  EXPECT_TRUE(W->PropList->IsEnabled());
  EXPECT_TRUE(W->BottomPanel->BtnConvert->IsEnabled());
  EXPECT_NE(W->BottomPanel->GetStatus(TVCBottomToolPanel::siSelectCount), u"");
  Select({0, 1}, 0);
  W->RemoveSelected();
  EXPECT_EQ(W->FileCount(), 0);
  EXPECT_FALSE(W->Preview->IsEnabled());
  EXPECT_FALSE(W->PropList->IsEnabled());
  EXPECT_FALSE(W->BottomPanel->BtnConvert->IsEnabled());
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(W->BottomPanel->GetStatus(i), u"") << i;
}

TEST_F(ConverterWindow, DifferingValuesOfTheSelectedFilesShowNoDefineEqualOnesTheValue) {
  Presets({"Main"});
  Open();
  W->AddFiles(Clips(3));
  for (const auto& [values, expected] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{{{"1280x720", "1920x1080", "1280x720"}, "NoDefine"},
                                                                     {{"800x600", "800x600", "800x600"}, "800x600"}}) {
    for (int32_t i = 0; i < 3; ++i) W->FilePreset(i)->FindProp(std::string("Resolution"))->SetValue(values[i]);
    Select({0, 1, 2}, 0);
    W->RebuildPropertyEditor();
    EXPECT_EQ(Resolution(W->CurrentPreset), expected);
  }
  // Each file keeps its own value.
  EXPECT_EQ(Resolution(W->FilePreset(1)), "800x600");
}

TEST_F(ConverterWindow, MergingTreatsEmptyAndDefaultValuesAsTheFilesShowThem) {
  Ref<TIniFile> common = MakeRef<TIniFile>(), other = MakeRef<TIniFile>();
  common->LoadFromText(TByteString::FromBytes(
      "[S]\nobject A:propitem\n  value=1\nend\nobject B:propitem\n  default=5\nend\nobject C:propitem\nend\n"));
  other->LoadFromText(TByteString::FromBytes(
      "[S]\nobject A:propitem\n  value=2\nend\nobject B:propitem\n  value=5\nend\nobject C:propitem\nend\n"
      "object D:propitem\n  value=7\n  default=7\nend\n"));
  converter::MergePresetValues(common->FindSection(u"S"), other->FindSection(u"S"));
  TIniList* s = common->FindSection(u"S");
  EXPECT_EQ(s->FindObject(u"A")->ReadString(u"value", u""), u"NoDefine");
  EXPECT_EQ(s->FindObject(u"B")->ReadString(u"value", u""), u"5") << "a default equal to the value agrees";
  EXPECT_EQ(s->FindObject(u"C")->ReadString(u"value", u""), u"");
  EXPECT_EQ(s->FindObject(u"D")->ReadString(u"value", u""), u"7");
}

TEST_F(ConverterWindow, BurstsOfSelectionChangesAndEditsAreCollapsed) {
  Presets({"Main"});
  Open();
  W->AddFiles(Clips(3));
  Pass(600);
  const int32_t builds = W->PreviewBuilds, refreshes = W->StatusRefreshes;
  // Two selection changes 50 ms apart: one refresh once 100 ms passed after the last.
  View()->SetItemSelected(1, true);
  Pass(50);
  View()->SetItemSelected(2, true);
  Pass(60);
  EXPECT_EQ(W->StatusRefreshes, refreshes);
  Pass(50);
  EXPECT_EQ(W->StatusRefreshes, refreshes + 1);
  Pass(200);
  EXPECT_EQ(W->StatusRefreshes, refreshes + 1);
  // Three edits within 500 ms: one preview build.
  for (int i = 0; i < 3; ++i) {
    W->RequestPreview(nullptr, true);
    Pass(200);
  }
  EXPECT_EQ(W->PreviewBuilds, builds);
  Pass(400);
  EXPECT_EQ(W->PreviewBuilds, builds + 1);
  Pass(600);
  EXPECT_EQ(W->PreviewBuilds, builds + 1);
}

TEST_F(ConverterWindow, AnEditReachesTheFocusedAndSelectedFilesOnly) {
  Presets({"Main"});
  Open();
  W->AddFiles(Clips(3));
  Select({1}, 1);
  W->RebuildPropertyEditor();
  W->CurrentPreset->FindProp(std::string("Title"))->SetValue("Edited");
  W->RequestPreview(nullptr, true);
  EXPECT_EQ(W->FilePreset(1)->FindProp(std::string("Title"))->GetValue(), "Edited");
  EXPECT_EQ(W->FilePreset(0)->FindProp(std::string("Title"))->GetValue(), "");
  EXPECT_EQ(W->FilePreset(2)->FindProp(std::string("Title"))->GetValue(), "");
}

TEST_F(ConverterWindow, ModeOneWithNothingFocusedOrSelectedBuildsNoPreview) {
  Presets({"Main"});
  Open();
  W->AddFiles(Clips(2));
  Pass(600);
  const int32_t builds = W->PreviewBuilds;
  View()->ClearSelection();
  View()->Container->SetFocusedChild(nullptr);
  ASSERT_EQ(W->FocusIndex(), -1);
  W->RequestPreview(nullptr, false);
  Pass(600);
  Pass(600);
  EXPECT_EQ(W->PreviewBuilds, builds);
  EXPECT_NE(W->PreviewRequestTime, 0) << "the request waits for a file";
  // Mode 0 takes every existing file.
  W->TopPanel->CheckBoxUnit->SetChecked(true);
  EXPECT_EQ(W->Mode, 0);
  Pass(600);
  EXPECT_EQ(W->PreviewBuilds, builds + 1);
}

TEST_F(ConverterWindow, MediaInformationAndExtractAudioNeedExactlyOneSelectedFile) {
  Presets({"Main"});
  Open();
  W->AddFiles(Clips(3));
  for (const auto& [selected, enabled] : std::vector<std::pair<std::vector<int32_t>, bool>>{
           {{}, false}, {{1}, true}, {{0, 1}, false}}) {
    Select(selected, 1);
    if (selected.empty()) View()->ClearSelection();
    EXPECT_EQ(W->CommandEnabled(converter::ccMediaInfo), enabled) << selected.size();
    EXPECT_EQ(W->CommandEnabled(converter::ccExtractAudio), enabled) << selected.size();
  }
}

TEST_F(ConverterWindow, TheStatusBarCountsTheFocusedOrTheSelectedFiles) {
  Presets({"Main"});
  gTexts = {{u"StatusBar/Status_SelectCountN", u"File ## of ##"},
            {u"StatusBar/Status_SelectCount", u"## selected of ##"}};
  Open();
  W->AddFiles(Clips(5));
  Select({2}, 2);
  W->UpdateStatusBar();
  EXPECT_EQ(W->BottomPanel->GetStatus(TVCBottomToolPanel::siSelectCount), u"File 3 of 5");
  EXPECT_EQ(W->BottomPanel->GetStatus(TVCBottomToolPanel::siFileName), u"clip2.mp4");
  Select({1, 2, 4}, 2);
  W->UpdateStatusBar();
  EXPECT_EQ(W->BottomPanel->GetStatus(TVCBottomToolPanel::siSelectCount), u"3 selected of 5");
  EXPECT_EQ(W->BottomPanel->GetStatus(TVCBottomToolPanel::siFileName), u"");
}

// A probe's answer as the prober posts it.
void Probed(TMainFrame* w, const std::u16string& file, int32_t width) {
  auto* data = Create<TVCFileData>(file);
  data->Success = width > 0;
  data->Params.Width = width;
  data->Params.Height = width / 2;
  data->Params.Fps = 25;
  data->Params.FrameCount = 50;
  TObject* object = data;
  w->ShowFileParams(1, object);
}

TEST_F(ConverterWindow, TheStatusBarNeverShowsAnotherFilesFiguresAndNamesTheFilesLeftOut) {
  Presets({"Main"});
  gTexts = {{u"StatusBar/Status_Unreadable", u"unreadable"}, {u"StatusBar/Status_LeftOut", u"left out: ##"}};
  Open();
  const auto c = Clips(2);
  W->AddFiles(c);
  const auto status = [&](int32_t item) { return W->BottomPanel->GetStatus(item); };
  Select({0}, 0);
  W->UpdateStatusBar();
  Probed(W, c[0], 640);
  EXPECT_EQ(status(TVCBottomToolPanel::siResolution), u"640x320");
  EXPECT_EQ(status(TVCBottomToolPanel::siDuration), u"00:02");
  // Another file focused: the first one's figures go before its probe answers...
  Select({1}, 1);
  W->UpdateStatusBar();
  for (int32_t item : {TVCBottomToolPanel::siResolution, TVCBottomToolPanel::siDuration, TVCBottomToolPanel::siFPS})
    EXPECT_EQ(status(item), u"") << item;
  // ... and a file that gives no picture says so.
  Probed(W, c[1], 0);
  EXPECT_EQ(status(TVCBottomToolPanel::siResolution), u"unreadable");
  EXPECT_EQ(status(TVCBottomToolPanel::siFPS), u"");
  // The same file refreshed keeps what its probe said; an answer for another file is dropped.
  Probed(W, c[0], 640);
  W->UpdateStatusBar();
  EXPECT_EQ(status(TVCBottomToolPanel::siResolution), u"unreadable");

  // Files an addition left out are named beside the focused one until the next addition.
  W->SetLeftOutFiles({Dir.U("clips/b.jpg"), u"notes.txt"});
  EXPECT_EQ(status(TVCBottomToolPanel::siFileName), u"clip1.mp4 \u2014 left out: b.jpg, notes.txt");
  Select({0, 1}, 1);
  W->UpdateStatusBar();
  EXPECT_EQ(status(TVCBottomToolPanel::siFileName), u"left out: b.jpg, notes.txt");
  W->SetLeftOutFiles({});
  EXPECT_EQ(status(TVCBottomToolPanel::siFileName), u"");
  // With every file left out the list is empty, and they are still named.
  Close();
  Open();
  W->SetLeftOutFiles({u"b.jpg"});
  EXPECT_EQ(status(TVCBottomToolPanel::siFileName), u"left out: b.jpg");
  EXPECT_EQ(status(TVCBottomToolPanel::siSelectCount), u"");
}

TEST_F(ConverterWindow, TheAspectChoiceSetsEveryFilesResolutionAndCustomShowsTheSizeEdits) {
  Presets({"Main"});
  Open();
  W->AddFiles(Clips(2));
  EXPECT_FALSE(W->TopPanel->GlobalWidth->GetVisible());
  SetButtonTextForTest(W, u"1280x720");
  EXPECT_EQ(W->GetAspectValue(), u"1280x720");
  for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(Resolution(W->FilePreset(i)), "1280x720") << i;
  SetButtonTextForTest(W, u"Custom");
  EXPECT_TRUE(W->TopPanel->GlobalWidth->GetVisible());
  EXPECT_TRUE(W->TopPanel->GlobalHeight->GetVisible());
  W->TopPanel->GlobalWidth->SetText(u"1000");
  W->AspectChanged(W->TopPanel->GlobalWidth);
  EXPECT_EQ(W->GetAspectText(), u"1000x1080");
  for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(Resolution(W->FilePreset(i)), "1000x1080") << i;
  EXPECT_EQ(Resolution(W->CurrentPreset), "1000x1080");
  // Leaving the edit writes its number in its normal form: a whole number, which the
  // project builder reads as the width.
  GetSpinEditHelper(W->TopPanel->GlobalWidth)->Normalize(true, true);
  W->AspectChanged(W->TopPanel->GlobalWidth);
  EXPECT_EQ(W->GetAspectText(), u"1000x1080");
  EXPECT_EQ(Resolution(W->FilePreset(0)), "1000x1080");
}

// ---- removing and reordering

TEST_F(ConverterWindow, RemoveTakesTheSelectedPositionsAndKeepsTheFocusedFile) {
  Presets({"Main"});
  Open();
  const auto c = Clips(4);
  // c0 listed twice: removing the second copy keeps the first one with its values.
  W->AddFiles({c[0], c[1], c[0], c[2], c[3]});
  TKroVideoPreset* firstCopy = W->FilePreset(0);
  Select({2}, 3);
  ASSERT_EQ(W->FocusIndex(), 3);
  W->RemoveSelected();
  ASSERT_EQ(W->FileCount(), 4);
  EXPECT_EQ(W->FileName(0), c[0]);
  EXPECT_EQ(W->FilePreset(0), firstCopy);
  EXPECT_EQ(W->FileName(2), c[2]);
  EXPECT_EQ(W->FocusIndex(), 2) << "the focused c2 moved up";
  // The focused file moves to index 0.
  Select({0, 1}, 2);
  W->RemoveSelected();
  ASSERT_EQ(W->FileCount(), 2);
  EXPECT_EQ(W->FocusIndex(), 0);
  EXPECT_EQ(W->FileName(0), c[2]);
  // The focused file itself goes: the same index, clamped.
  Select({1}, 1);
  W->RemoveSelected();
  EXPECT_EQ(W->FocusIndex(), 0);
  EXPECT_EQ(View()->GetCount(), 1);
}

TEST_F(ConverterWindow, TheDeleteKeyRemovesTheSelectedFiles) {
  Presets({"Main"});
  Open();
  W->AddFiles(Clips(3));
  Select({0, 2}, 0);
  TKeyboardData key;
  key.Key = 46;
  key.Kind = kkKeyDown;
  W->KeyEventBubble(&key);
  EXPECT_TRUE(key.Handled);
  ASSERT_EQ(W->FileCount(), 1);
  EXPECT_EQ(ExtractFileName(W->FileName(0)), u"clip1.mp4");
}

TEST_F(ConverterWindow, ADropPutsTheDraggedFilesAtTheInsertIndex) {
  Presets({"Main"});
  Open();
  const auto c = Clips(4);
  W->AddFiles(c);
  TKroVideoPreset* p1 = W->FilePreset(1);
  TKroVideoPreset* p3 = W->FilePreset(3);
  // Dragging the second and fourth file to index 1, as the strip collects them.
  Select({1, 3}, 1);
  if (!W->ListOwner->DraggedNames) W->ListOwner->DraggedNames = Create<TStringList>();
  W->DragFilesOut(W->ListOwner->DraggedNames);
  ASSERT_EQ(W->ListOwner->DraggedNames->GetCount(), 2);
  W->ReorderFiles(1);
  ASSERT_EQ(W->FileCount(), 4);
  EXPECT_EQ(W->FileName(0), c[0]);
  EXPECT_EQ(W->FileName(1), c[1]);
  EXPECT_EQ(W->FileName(2), c[3]);
  EXPECT_EQ(W->FileName(3), c[2]);
  EXPECT_EQ(W->FilePreset(1), p1) << "the dragged files keep their values";
  EXPECT_EQ(W->FilePreset(2), p3);
  EXPECT_EQ(W->ListOwner->DraggedNames->GetCount(), 0);
  // A drop from another program: nothing selected, the new file goes in at k.
  View()->ClearSelection();
  W->ListOwner->DraggedNames->Add(Dir.U("clips/new.mp4"));
  W->ReorderFiles(2);
  ASSERT_EQ(W->FileCount(), 5);
  EXPECT_EQ(W->FileName(2), Dir.U("clips/new.mp4"));
  EXPECT_NE(W->FilePreset(2), nullptr);
  EXPECT_EQ(W->FileName(4), c[2]);
}

TEST_F(ConverterWindow, AFileGoneFromDiskIsNotDraggedAndAListMenuNeedsTwoHundredMs) {
  Presets({"Main"});
  Open();
  const auto c = Clips(3);
  W->AddFiles(c);
  std::filesystem::remove(Dir.Sys("clips/clip1.mp4"));
  Select({0, 1}, 0);
  Ref<TStringList> names = MakeRef<TStringList>();
  W->DragFilesOut(names.Get());
  ASSERT_EQ(names->GetCount(), 1);
  EXPECT_EQ(names->GetString(0), c[0]);
  names->ClearWithObjects(true);
  // The context menu of the focused item, then a second one too soon.
  Select({2}, 2);
  W->ShowListPopup(View(), nullptr);
  EXPECT_EQ(gPopups.Count, 1);
  EXPECT_EQ(gPopups.File, c[2]);
  TFakeClock::Advance(150);
  W->ShowListPopup(View(), nullptr);
  EXPECT_EQ(gPopups.Count, 1);
  TFakeClock::Advance(100);
  W->ShowListPopup(View(), nullptr);
  EXPECT_EQ(gPopups.Count, 2);
}

// ---- the task

std::vector<std::vector<std::u16string>> gLaunches;
int32_t RecordLaunch(const std::vector<std::u16string>& args, bool) {
  gLaunches.push_back(args);
  return 0;
}
std::u16string gOutputFolder;
bool AnswerOptions(TEncoderOptionsRequest& request) {
  request.Params = request.Args.ProjectFile + u"|1|" + gOutputFolder +
                   u"|640|360|||||1280|720|aac|libx264|230|25|1|192|44100|0|65|-crf|-preset fast|[1280x720]";
  return true;
}

TEST_F(ConverterWindow, ConvertWritesTheTaskStartsTheTaskListAndTheTaskReopensWithItsFiles) {
  Presets({"Main"});
  gLaunches.clear();
  gOutputFolder = Dir.U("out/");
  TLaunchHook savedLaunch = std::exchange(LaunchHook, &RecordLaunch);
  TEncoderOptionsHook savedOptions = std::exchange(EncoderOptionsHook, &AnswerOptions);
  Open();
  const auto c = Clips(2);
  W->AddFiles(c);
  W->FilePreset(1)->FindProp(std::string("Title"))->SetValue("Second");
  W->Convert();
  const std::u16string guid = W->TaskGuid;
  ASSERT_FALSE(guid.empty());
  const std::string folder = "config/Quorvane/TaksList/" + UnicodeToUTF8(guid) + "/";
  EXPECT_TRUE(Dir.Exists(folder + "TaskData"));
  EXPECT_FALSE(Dir.Exists(folder + "src.kro"));
  ASSERT_EQ(gLaunches.size(), 1u);
  EXPECT_EQ(gLaunches[0].back(), u"-TaskListMode");
  EXPECT_FALSE(IsFormShown(W->Services)) << "the window closes once the task is handed over";
  Close();
  // "-TaskEdit" of that task: the files with their own values, the mode, the folder kept.
  Open(guid);
  ASSERT_EQ(W->FileCount(), 2);
  EXPECT_EQ(W->FileName(0), c[0]);
  EXPECT_EQ(W->FilePreset(1)->FindProp(std::string("Title"))->GetValue(), "Second");
  EXPECT_EQ(W->Mode, 1);
  EXPECT_FALSE(W->TopPanel->CheckBoxUnit->IsChecked());
  EXPECT_EQ(W->TaskLoaded, 1);
  EXPECT_EQ(W->TaskGuid, guid);
  Close();
  EncoderOptionsHook = savedOptions;
  LaunchHook = savedLaunch;
}

// A command has one enabled rule and one step for its button and its menu entry: with
// an empty list Convert is greyed in the File menu as on its button, and a click on a
// button runs the same command its menu entry runs.
// Launches recorded and the options dialog answered for the time of a test.
struct TRecordedConvert {
  TLaunchHook SavedLaunch = std::exchange(LaunchHook, &RecordLaunch);
  TEncoderOptionsHook SavedOptions = std::exchange(EncoderOptionsHook, &AnswerOptions);
  explicit TRecordedConvert(const std::u16string& outputFolder) {
    gLaunches.clear();
    gOutputFolder = outputFolder;
  }
  ~TRecordedConvert() {
    EncoderOptionsHook = SavedOptions;
    LaunchHook = SavedLaunch;
  }
};

TEST_F(ConverterWindow, ButtonsAndMenuEntriesShareTheirCommandsRuleAndStep) {
  Presets({"Main"});
  TRecordedConvert hooks(Dir.U("out/"));
  Open();
  auto convertEntryDisabled = [this] {
    Ref<TMenuDesc> file = Ref<TMenuDesc>::Adopt(BuildMenuDesc(W->Menus->FileGroup));
    return file->Items.at(3).Disabled;
  };
  // On an empty list the button is disabled; the menu entry stays enabled and runs
  // nothing.
  EXPECT_FALSE(W->BottomPanel->BtnConvert->IsEnabled());
  EXPECT_FALSE(convertEntryDisabled());
  W->ExecuteCommand(converter::ccConvert);
  EXPECT_TRUE(W->TaskGuid.empty());
  EXPECT_TRUE(gLaunches.empty());
  W->AddFiles(Clips(1));
  EXPECT_TRUE(W->BottomPanel->BtnConvert->IsEnabled());
  EXPECT_FALSE(convertEntryDisabled());

  W->TopPanel->BtnShowTasks->Click();
  ASSERT_EQ(gLaunches.size(), 1u);
  EXPECT_EQ(gLaunches[0].back(), u"-TaskListMode");
  W->BottomPanel->BtnConvert->Click();
  EXPECT_FALSE(W->TaskGuid.empty()) << "the button wrote the task as File > Convert does";
  EXPECT_EQ(gLaunches.size(), 2u);
  EXPECT_FALSE(IsFormShown(W->Services));
  Close();
}

// Names enter the window relative to the folder the program runs in; the window keeps
// them absolute, so the options dialog proposes the clip's folder and the task names
// the clip wherever the task list runs.
TEncoderOptionsArgs gSeenOptions;
std::u16string gSeenProposal;
bool RecordOptions(TEncoderOptionsRequest& request) {
  gSeenOptions = request.Args;
  gSeenProposal = request.Args.Project ? request.Args.Project->ReadString(u"Main", u"opt_vidmp4fn", u"") : u"";
  return AnswerOptions(request);
}

TEST_F(ConverterWindow, RelativeNamesAreListedAbsoluteAndTheOutputIsProposedBesideTheClip) {
  Presets({"Main"});
  gOutputFolder = Dir.U("out/");
  TLaunchHook savedLaunch = std::exchange(LaunchHook, &RecordLaunch);
  TEncoderOptionsHook savedOptions = std::exchange(EncoderOptionsHook, &RecordOptions);
  Clips(2);
  const std::u16string saved = GetCurrentFolder();
  ASSERT_TRUE(SetCurrentFolder(Dir.U("clips")));
  Open();
  W->AddFiles({u"clip0.mp4", u"../clips/./clip1.mp4", u"", u"sub/../clip0.mp4"});
  ASSERT_EQ(W->FileCount(), 3);
  EXPECT_EQ(W->FileName(0), Dir.U("clips/clip0.mp4"));
  EXPECT_EQ(W->FileName(1), Dir.U("clips/clip1.mp4"));
  EXPECT_EQ(W->FileName(2), Dir.U("clips/clip0.mp4"));
  W->Convert();
  EXPECT_EQ(gSeenOptions.DefaultOutputFolder, Dir.U("clips/"));
  EXPECT_EQ(gSeenProposal, Dir.U("clips/clip0.converted.mp4"));
  const std::u16string guid = W->TaskGuid;
  Close();
  // The task names its clips absolute, and an item stored relative is read back in
  // the working folder.
  const std::string data = "config/Quorvane/TaksList/" + UnicodeToUTF8(guid) + "/TaskData";
  Ref<TIniFile> task = MakeRef<TIniFile>();
  ASSERT_TRUE(task->LoadFromFile(Dir.U(data)));
  EXPECT_EQ(task->ReadString(u"item1", u""), Dir.U("clips/clip0.mp4"));
  task->WriteString(u"item2", u"clip1.mp4");
  ASSERT_TRUE(task->SaveToFile(Dir.U(data)));
  Open(guid);
  ASSERT_EQ(W->FileCount(), 3);
  EXPECT_EQ(W->FileName(1), Dir.U("clips/clip1.mp4"));
  Close();
  ASSERT_TRUE(SetCurrentFolder(saved));
  EncoderOptionsHook = savedOptions;
  LaunchHook = savedLaunch;
}

// ---- texts

TEST_F(ConverterWindow, EveryTextTheWindowLooksUpIsInTheEnglishFile) {
  SetTranslateHook(nullptr, nullptr);
  Shipped = true;
  qvtest::TTranslateRecorder texts;
  Open();
  W->AddFiles(Clips(3));
  Select({0, 1}, 0);
  W->UpdateStatusBar();
  Select({1}, 1);
  W->UpdateStatusBar();
  W->RebuildPropertyEditor();
  W->TopPanel->FillAspectList();
  SetButtonTextForTest(W, u"Custom");
  W->Retranslate();
  EXPECT_EQ(W->CurrentPreset->GetName(), "Main");
  EXPECT_TRUE(texts.Saw(u"StatusBar", u"Status_SelectCountN"));
  EXPECT_TRUE(texts.Saw(u"VideoOutput", u"1920x1080"));
  texts.ExpectAllInEnglish();
}

}  // namespace
}  // namespace qv

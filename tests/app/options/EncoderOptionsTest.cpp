// The encoder options dialog on offscreen forms: the output box as a file or a folder,
// the questions OK asks about existing and locked outputs, the format switch between
// the two profiles, what Cancel removes and keeps, the settings it saves and the line
// it hands back.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/DrawnControlsSuite.h"
#include "app/ProgramTestUtil.h"
#include "app/options/EncoderOptions.h"
#include "controls/DrawFormServices.h"
#include "controls/EditBox.h"
#include "controls/FrameCaption.h"
#include "controls/FrameFileDialogs.h"
#include "controls/Hyperlink.h"
#include "controls/MediaControls.h"
#include "controls/MessageBox.h"
#include "controls/OptionProps.h"
#include "controls/OptionsList.h"
#include "controls/ScrollHelper.h"
#include "controls/SpinEdit.h"
#include "controls/UnstyledControls.h"
#include "core/FileTestDir.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/TempFolders.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "encoding/AfterJobCommands.h"
#include "encoding/OutputNaming.h"
#include "encoding/ParamLine.h"
#include "encoding/ProgramData.h"
#include "gui/GuiTestUtil.h"
#include "render3d/FormSurfaceHook.h"
#include "shell/Application.h"
#include "shell/DialogFilters.h"
#include "shell/DrawForms.h"
#include "shell/WinForms.h"

namespace qv {
namespace {

using qvtest::TTestDir;
using test::TAppScope;

using qvtest::SoftwareSurfaceHook;

const char* const kHdProfile =
    "[main]\nExt=mp4\nCodecV=libx264\nCodecA=aac\nQualityRange=34,20\nFPS=24,25,30\nAudRate=128,192,256\n"
    "SampleRate=44100,48000\nobject HD:Preset\n  Sz=1280x720\nend\n\n"
    "[Defaults]\nSz=1920x1080\nFPS=25\nQuality=71\nVidrate=8000\nAudRate=192\nSampleRate=48000\nPreview=10\n";
// Its own extension and sample rates, so a switch shows which profile is current.
const char* const kAv1Profile =
    "[main]\nExt=mkv\nCodecV=libsvtav1\nCodecA=libopus\nQualityRange=50,24\nFPS=24,25,30\nAudRate=128,192\n"
    "SampleRate=24000,96000\n\n[Defaults]\nSz=1920x1080\nFPS=30\nSampleRate=96000\n";

// Message boxes answered by a script: each request is recorded and answered with the
// next answer (0 when none is left).
std::vector<TMessageBoxRequest> gAsked;
std::vector<int32_t> gAnswers;
int32_t ScriptedBox(TMessageBoxRequest& request) {
  gAsked.push_back(request);
  if (gAnswers.empty()) return 0;
  const int32_t answer = gAnswers.front();
  gAnswers.erase(gAnswers.begin());
  return answer;
}

// The language as "<section.name>" texts, with every lookup recorded.
std::set<std::pair<std::u16string, std::u16string>> gLookups;
void MarkingLookup(void*, std::u16string& result, const std::u16string& section, const std::u16string& name,
                   const std::u16string&) {
  gLookups.insert({section, name});
  result = u"<" + section + u"." + name + u">";
}

std::vector<std::u16string> Fields(const std::u16string& line) {
  std::vector<std::u16string> fields(1);
  for (char16_t c : line) {
    if (c == u'|')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

bool LineShown(TOptionsProp* prop) { return prop && prop->Parent && prop->Parent->GetVisible(); }

class EncoderOptions : public qvtest::TDrawnControlsSuite {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    FSavedSurface = std::exchange(FormSurfaceHook, &SoftwareSurfaceHook);
    FSavedFactory = std::exchange(FormFactoryHook, &DrawFormFactory);
    FSavedTranslate = GetTranslateHook();
    SetTranslateHook(&MarkingLookup, nullptr);
    FSavedBox = std::exchange(MessageBoxHook, &ScriptedBox);
    ASSERT_TRUE(InitWinForms(true));
    InitDrawForms();
    gAsked.clear();
    gAnswers.clear();
    FDir.Write("profiles/encoder-hd.ini", kHdProfile);
    FDir.Write("profiles/encoder-av1.ini", kAv1Profile);
    FDir.Write("task/src.kro", "[Main]\nprojectname=show\n");
    std::filesystem::create_directories(FDir.Sys("out"));
    FProject = MakeRef<TIniFile>();
    FProject->WriteString(u"Main", u"projectname", u"show");
    FSettings = MakeRef<TIniFile>();
    Args.ProjectFile = FDir.U("task/src.kro");
    Args.DefaultOutputFolder = FDir.U("out/");
    Args.ProfilesFolder = FDir.U("profiles/");
    Args.ForbiddenFolder = u"{5C1E}/{77A0}kro";
    Args.Caption = u"Quorvane";
    Args.Project = FProject.Get();
    Args.Settings = FSettings.Get();
  }
  void TearDown() override {
    Close();
    FApp.PumpUntil([] { return false; }, 30);
    FreeDeferredHandlers();
    FinalizeDrawForms();
    FinalizeWinForms();
    MessageBoxHook = FSavedBox;
    SetTranslateHook(FSavedTranslate, nullptr);
    FormSurfaceHook = FSavedSurface;
    FormFactoryHook = FSavedFactory;
    EncoderOptionsAnswerHook = nullptr;
    EncoderOptionsHook = nullptr;
  }
  // A dialog on its hidden form, set up from Args.
  TKroEncoderOptionsFrame* Open() {
    Close();
    TFormServices* services = CreateDialogServices(fkDialog);
    if (!services) return nullptr;
    FServices = Ref<TFormServices>::Adopt(services);
    auto* frame = Create<TKroEncoderOptionsFrame>(services->RootControl, true, true, true);
    TRefObject::Release(frame);  // the root control holds it
    frame->Setup(Args);
    return frame;
  }
  // Frees the form and with it the dialog, whose clean-up saves the settings.
  void Close() { FServices.Reset(); }

  TAppScope FApp;
  TTestDir FDir;
  TEncoderOptionsArgs Args;
  Ref<TIniFile> FProject, FSettings;
  Ref<TFormServices> FServices;
  TFormSurfaceHook FSavedSurface = nullptr;
  TFormFactoryHook FSavedFactory = nullptr;
  TTranslateHook FSavedTranslate = nullptr;
  TMessageBoxHook FSavedBox = nullptr;
};

TEST_F(EncoderOptions, OneOutputIsAFileAndSeveralAFolder) {
  TKroEncoderOptionsFrame* d = Open();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->GetOutputText(), FDir.U("out/show.mp4")) << "the default folder and the project's name";
  EXPECT_EQ(d->OutputHeader->Props[0]->GetCaption(), u"<VideoOutput.GroupFN>");
  EXPECT_EQ(FServices->GetCaption(), u"<VideoOutput.HDFormCaption>");

  Args.SingleOutput = false;
  Args.InputFiles = {FDir.U("a.mov"), FDir.U("b.mkv")};
  d = Open();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->GetOutputText(), FDir.U("out/"));
  EXPECT_EQ(d->OutputHeader->Props[0]->GetCaption(), u"<VideoOutput.GroupDir>");
  // A folder typed without its separator still ends with one.
  d->OutputEdit->SetValue(FDir.U("out"));
  EXPECT_EQ(d->GetOutputText(), FDir.U("out/"));

  // A stored name in an existing folder is kept with the profile's extension; one in a
  // missing folder or in the forbidden folder is made anew.
  struct TCase {
    const char* Stored;
    std::u16string Expected;
  };
  std::filesystem::create_directories(FDir.Sys("kept"));
  std::filesystem::create_directories(FDir.Sys("{5C1E}"));
  const TCase cases[] = {
      {"kept/holiday.avi", FDir.U("kept/holiday.mp4")},
      {"kept/", FDir.U("kept/show.mp4")},  // a folder kept from several outputs
      {"missing/holiday.avi", FDir.U("out/show.mp4")},
      {"{5C1E}/holiday.mp4", FDir.U("out/show.mp4")},
  };
  Args.SingleOutput = true;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stored);
    Close();  // its clean-up writes the name it shows
    FProject->WriteString(u"Main", u"opt_vidmp4fn", FDir.U(c.Stored));
    d = Open();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetOutputText(), c.Expected);
  }
}

TEST_F(EncoderOptions, SeveralInputsAreCheckedForTheirConvertedNames) {
  Args.SingleOutput = false;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) {
    Args.InputFiles.push_back(FDir.U(std::string("in/") + name + ".mov"));
    FDir.Write(std::string("in/") + name + ".mov", "clip");
  }
  FDir.Write("out/b.converted.mp4", "x");
  FDir.Write("out/a.mp4", "x");  // not a converted name: never asked about

  // One existing output: listed by name alone; Cancel keeps the dialog open.
  TKroEncoderOptionsFrame* d = Open();
  ASSERT_TRUE(d);
  gAnswers = {1};
  EXPECT_FALSE(d->PressOk());
  EXPECT_FALSE(d->Accepted());
  ASSERT_EQ(gAsked.size(), 1u);
  EXPECT_EQ(gAsked[0].Text, u"<Messages.OutputFileExists>\r\n\r\nb.converted.mp4");
  EXPECT_EQ(gAsked[0].Caption, u"Quorvane");
  EXPECT_EQ(gAsked[0].Buttons, (std::vector<std::u16string>{u"<CommonDialogs.Yes>", u"<Common.BtnCancel>"}));

  // Yes accepts, and the OK button rests.
  gAsked.clear();
  gAnswers = {0};
  EXPECT_TRUE(d->PressOk());
  EXPECT_TRUE(d->Accepted());
  EXPECT_FALSE(d->OkButton->IsEnabled());
  EXPECT_EQ(gAsked.size(), 1u);

  // More than five: the first five and "...".
  for (const char* name : {"c", "d", "e", "f", "g"}) FDir.Write(std::string("out/") + name + ".converted.mp4", "x");
  d = Open();
  gAsked.clear();
  gAnswers = {1};
  EXPECT_FALSE(d->PressOk());
  ASSERT_EQ(gAsked.size(), 1u);
  EXPECT_EQ(gAsked[0].Text,
            u"<Messages.OutputFileExists>\r\n\r\nb.converted.mp4\r\nc.converted.mp4\r\nd.converted.mp4\r\n"
            u"e.converted.mp4\r\nf.converted.mp4\r\n...");
}

TEST_F(EncoderOptions, OkAsksBeforeReplacingAndStopsOnLockedOrUnwritableOutputs) {
  FDir.Write("out/show.mp4", "old");
  TKroEncoderOptionsFrame* d = Open();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->GetOutputText(), FDir.U("out/show (2).mp4")) << "a new name passes the existing one by";
  d->OutputEdit->SetValue(FDir.U("out/show.mp4"));
  // Replacing a single output is asked once, with the quoted name.
  gAnswers = {1};
  EXPECT_FALSE(d->PressOk());
  ASSERT_EQ(gAsked.size(), 1u);
  EXPECT_EQ(gAsked[0].Text, u"\"" + FDir.U("out/show.mp4") + u"\"\r<VideoOutput.ConfirmReplace>");
  gAsked.clear();
  gAnswers = {0};
  EXPECT_TRUE(d->PressOk());
  EXPECT_EQ(gAsked.size(), 1u) << "no second question about the same file";

  // An output another job holds cannot be opened for writing: named, and OK stops.
  const int held = ::open(FDir.Sys("out/show.mp4").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  d = Open();
  d->OutputEdit->SetValue(FDir.U("out/show.mp4"));
  gAsked.clear();
  gAnswers = {0, 0};
  EXPECT_FALSE(d->PressOk());
  ::close(held);
  ASSERT_EQ(gAsked.size(), 2u);
  EXPECT_EQ(gAsked[1].Text,
            u"<Messages.CantCreatePreview1a>\rshow.mp4\r\r<Messages.CantCreatePreview1b>\r"
            u"<Messages.CantCreatePreview1c>");
  EXPECT_EQ(gAsked[1].Caption, u"<Messages.Caption_Error>");
  EXPECT_EQ(gAsked[1].Buttons, std::vector<std::u16string>{u"<Common.BtnOK>"});
  EXPECT_FALSE(d->Accepted());

  // A folder that cannot take a file, and a name with a control character.
  struct TCase {
    const char* Name;
    std::u16string Output;
    const char16_t* Message;
  };
  const TCase cases[] = {
      // A folder that is not there says so on a second line.
      {"missing folder", FDir.U("gone/show.mp4"),
       u"<Messages.OutputFolder_AccessError>\r\n<Messages.OutputFolder_NotFound>"},
      {"control character", FDir.U("out/sh\now.mp4"), u"<Messages.OutputName_Invalid>"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    d = Open();
    d->OutputEdit->SetValue(c.Output);
    gAsked.clear();
    EXPECT_FALSE(d->PressOk());
    ASSERT_EQ(gAsked.size(), 1u);
    EXPECT_EQ(gAsked[0].Text, c.Message);
    EXPECT_FALSE(d->Accepted());
  }
  EXPECT_FALSE(FileExists(FDir.U("out/sh\now.mp4")));
  // The folder check leaves no scratch file behind.
  int32_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(FDir.Sys("out"))) entries += e.path().extension() == ".test";
  EXPECT_EQ(entries, 0);
}

TEST_F(EncoderOptions, Av1HidesHardwareAndLosslessAndTakesItsOwnSampleRates) {
  FSettings->WriteString(u"EncoderOptions_HD", u"SampleRate", u"44100");
  FSettings->WriteString(u"EncoderOptions_HD", u"ShowCustom", u"1");
  TKroEncoderOptionsFrame* d = Open();
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->IsAV1());
  EXPECT_TRUE(LineShown(d->HardwareCheck));
  EXPECT_TRUE(LineShown(d->LosslessCheck));
  EXPECT_EQ(d->SampleRateBox->Items.Count(), 2);
  EXPECT_EQ(d->SampleRateBox->ShownText(), u"44100") << "the stored choice";
  d->OutputEdit->SetValue(FDir.U("out/typed.mp4"));

  d->FormatBox->SetValue(u"1");
  EXPECT_TRUE(d->IsAV1());
  EXPECT_FALSE(LineShown(d->HardwareCheck));
  EXPECT_FALSE(LineShown(d->LosslessCheck));
  EXPECT_EQ(d->SampleRateBox->Items.GetText(0), u"24000");
  EXPECT_EQ(d->SampleRateBox->Items.GetText(1), u"96000");
  EXPECT_EQ(d->SampleRateBox->ShownText(), u"96000") << "the AV1 profile's default";
  EXPECT_EQ(d->GetOutputText(), FDir.U("out/show.mkv")) << "derived again with the new extension";
  EXPECT_EQ(d->SaveDefaultExt, u"mkv");

  d->FormatBox->SetValue(u"0");
  EXPECT_TRUE(LineShown(d->HardwareCheck));
  EXPECT_EQ(d->SampleRateBox->ShownText(), u"44100");
  EXPECT_EQ(d->GetOutputText(), FDir.U("out/show.mp4"));
  d->FormatBox->SetValue(u"1");
  Close();
  EXPECT_EQ(FSettings->ReadString(u"EncoderOptions_HD", u"FormatIdx", u""), u"1");
  EXPECT_EQ(FSettings->ReadString(u"EncoderOptions_HD", u"SampleRate", u""), u"44100")
      << "the H.264 choice is not overwritten by AV1's rate";
}

TEST_F(EncoderOptions, TheCustomSectionFollowsTheLinkModeAndLossless) {
  TKroEncoderOptionsFrame* d = Open();
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->IsCustom());
  EXPECT_TRUE(LineShown(d->QualityBox));
  EXPECT_FALSE(LineShown(d->ModeBox));
  EXPECT_FALSE(LineShown(d->SampleRateBox));
  static_cast<TFrameCaption*>(d->CustomLink->Editor)->Click();
  EXPECT_TRUE(d->IsCustom());
  EXPECT_EQ(static_cast<TFrameCaption*>(d->CustomLink->Editor)->Text, u"<VideoOutput.HideCustom>");
  EXPECT_FALSE(LineShown(d->QualityBox));
  EXPECT_TRUE(LineShown(d->ModeBox));
  EXPECT_TRUE(LineShown(d->QualityEdit));
  EXPECT_FALSE(LineShown(d->BitrateEdit));
  EXPECT_TRUE(LineShown(d->FastDecodeCheck));
  d->ModeBox->SetValue(u"1");
  EXPECT_FALSE(LineShown(d->QualityEdit));
  EXPECT_TRUE(LineShown(d->BitrateEdit));
  // Lossless rests the rate controls and rules out fast decoding.
  d->LosslessCheck->SetValue(u"1");
  EXPECT_FALSE(d->BitrateEdit->Parent->IsEnabled());
  EXPECT_FALSE(d->ModeBox->Parent->IsEnabled());
  EXPECT_FALSE(LineShown(d->FastDecodeCheck));
  d->LosslessCheck->SetValue(u"0");
  EXPECT_TRUE(d->BitrateEdit->Parent->IsEnabled());
  // The quality level fills the custom quality and audio rate; the frame rates follow
  // each other.
  d->QualityBox->SetValue(u"2");
  EXPECT_EQ(d->QualityEdit->GetValue(), u"43");
  EXPECT_EQ(d->AudioRateBox->ShownText(), u"128");
  d->FrameRateBox->SetValue(u"2");
  EXPECT_EQ(d->CustomFrameRateBox->ShownText(), u"25p");
  d->CustomFrameRateBox->SetValue(u"0");
  EXPECT_EQ(d->FrameRateBox->ShownText(), u"<VideoOutput.Auto>");
}

// The custom quality is a slider edit of 0..150 without decimals, the bit rate an
// integer spin edit of 100..99999: numbers outside them reach the line and the settings
// at the nearer end, and the slider's position is what the line's quality is made of.
TEST_F(EncoderOptions, QualitySliderAndBitRateSpinKeepTheirRangesUpToTheBuiltLine) {
  TKroEncoderOptionsFrame* d = Open();
  ASSERT_TRUE(d);
  d->SetCustomShown(true);
  auto* qualityBox = static_cast<TFrameEdit*>(d->QualityEdit->Editor);
  auto* bitrateBox = static_cast<TFrameEdit*>(d->BitrateEdit->Editor);
  TScrollHelper* slider = FindScrollHelper(qualityBox);
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->MinValue, 0);
  EXPECT_EQ(slider->MaxValue, 150);
  EXPECT_EQ(slider->Decimals, 0);
  auto* spin = static_cast<TSpinEditHelper*>(bitrateBox->FindTag(TSpinEditHelper::StaticClassInfo()));
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(spin->ValueKind, svkInteger);
  EXPECT_EQ(spin->Minimum, 100);
  EXPECT_EQ(spin->Maximum, 99999);

  // Profile QualityRange=34,20: the line's quality is 340 - 1.4 x the scale value. A
  // fraction is rounded by the slider's normal form as soon as it is set.
  struct TQuality {
    const char16_t* Typed;
    const char16_t* Taken;
    const char16_t* Quality;
  } qualities[] = {{u"87", u"87", u"219"}, {u"200", u"150", u"130"}, {u"-5", u"0", u"340"}, {u"70.6", u"71", u"241"}};
  for (const TQuality& c : qualities) {
    d->QualityEdit->SetValue(c.Typed);
    EXPECT_EQ(d->QualityText(), c.Taken) << UnicodeToUTF8(c.Typed);
    std::u16string line;
    ASSERT_TRUE(d->BuildParamLine(line));
    const std::vector<std::u16string> f = Fields(line);
    ASSERT_EQ(f.size(), 23u);
    EXPECT_EQ(f[13], c.Quality) << UnicodeToUTF8(c.Typed);
    EXPECT_NE(f[22].find(u": " + std::u16string(c.Taken) + u"]"), std::u16string::npos) << UnicodeToUTF8(f[22]);
  }
  // Leaving the box with a number past the range shows the number taken.
  d->QualityEdit->SetValue(u"400");
  qualityBox->Editor->SetFocus();
  d->OkButton->SetFocus();
  EXPECT_EQ(d->QualityEdit->GetValue(), u"150");

  // The slider dragged to the middle writes its value into the box and so the line.
  qualityBox->Click();
  auto* tracker = dynamic_cast<TFrameMediaTracker*>(slider->GetSlider());
  ASSERT_NE(tracker, nullptr);
  tracker->SetPosition(0.5f);
  EXPECT_EQ(d->QualityEdit->GetValue(), u"75");
  slider->ClosePopup();
  std::u16string line;
  ASSERT_TRUE(d->BuildParamLine(line));
  EXPECT_EQ(Fields(line)[13], u"235");

  d->ModeBox->SetValue(u"1");
  struct TRate {
    const char16_t* Typed;
    const char16_t* Taken;
  } rates[] = {{u"4500", u"4500"}, {u"50", u"100"}, {u"250000", u"99999"}, {u"none", u"none"}};
  for (const TRate& c : rates) {
    d->BitrateEdit->SetValue(c.Typed);
    ASSERT_TRUE(d->BuildParamLine(line));
    // A text that is no number leaves the builder's own default.
    EXPECT_EQ(Fields(line)[13], std::u16string(c.Typed) == u"none" ? u"1300" : c.Taken) << UnicodeToUTF8(c.Typed);
  }
  // The spin edit itself brings the text into the range when the box is left.
  d->BitrateEdit->SetValue(u"50");
  bitrateBox->Editor->SetFocus();
  d->OkButton->SetFocus();
  EXPECT_EQ(d->BitrateEdit->GetValue(), u"100");
  d->BitrateEdit->SetValue(u"250000");
  d->QualityEdit->SetValue(u"999");
  Close();
  EXPECT_EQ(FSettings->ReadString(u"EncoderOptions_HD", u"VidRate", u""), u"99999") << "stored as taken";
  EXPECT_EQ(FSettings->ReadString(u"EncoderOptions_HD", u"Quality", u""), u"150");
}

// The two links show in the link colour before the pointer reaches them.
TEST_F(EncoderOptions, TheLinksAreActiveAndInTheLinkColour) {
  TKroEncoderOptionsFrame* d = Open();
  ASSERT_TRUE(d);
  for (TOptionsProp* prop : {d->CustomLink, d->PlayerLink}) {
    auto* caption = static_cast<TFrameCaption*>(prop->Editor);
    THyperlinkHelper* link = THyperlinkHelper::Attach(caption);
    EXPECT_FALSE(link->Passive);
    EXPECT_TRUE(link->AlwaysColored);
    EXPECT_EQ(caption->Font.Color, link->LinkColor);
    EXPECT_NE(link->LinkColor, link->NormalFont.Color) << "the link colour differs from the text's";
  }
}

// File and folder dialogs answering with fixed names, recording what they were given.
struct TFakeSave : TFrameFormSaveDialog {
  using TFrameFormSaveDialog::TFrameFormSaveDialog;
  bool Run(HWND) override {
    Seen = Filter + u"/" + IntToText(FilterIndex) + u"/" + DefaultExt + u"/" + FileName;
    FileName = u"/videos/chosen.mp4";
    return true;
  }
  static inline std::u16string Seen;
};
struct TFakeFolder : TFrameFormFolderDialog {
  using TFrameFormFolderDialog::TFrameFormFolderDialog;
  bool Run(HWND) override {
    Seen = Folder;
    Folder = u"/videos/all";
    return true;
  }
  static inline std::u16string Seen;
};
std::vector<std::vector<std::u16string>> gLaunched;
int32_t RecordLaunch(const std::vector<std::u16string>& args, bool) {
  gLaunched.push_back(args);
  return 0;
}

TEST_F(EncoderOptions, BrowseAsksForAFileOrAFolderAndTheLinkOpensThePlayersSite) {
  const auto savedSave = std::exchange(SaveDialogFactory, [](TFormServices* s) -> TFrameFormSaveDialog* {
    return Create<TFakeSave>(s);
  });
  const auto savedFolder = std::exchange(FolderDialogFactory, [](TFormServices* s) -> TFrameFormFolderDialog* {
    return Create<TFakeFolder>(s);
  });
  const auto savedLaunch = std::exchange(LaunchHook, &RecordLaunch);
  TKroEncoderOptionsFrame* d = Open();
  ASSERT_TRUE(d);
  d->BrowseButton->Editor->Click();
  EXPECT_EQ(TFakeSave::Seen, u"<Messages.OpenDialogVideo> (*.mp4)|*.mp4|" + GetDialogFilter(dfAllFiles) + u"/1/mp4/" +
                                 FDir.U("out/show.mp4"));
  EXPECT_EQ(d->GetOutputText(), u"/videos/chosen.mp4");

  Args.SingleOutput = false;
  d = Open();
  d->BrowseButton->Editor->Click();
  EXPECT_EQ(TFakeFolder::Seen, FDir.U("out/"));
  EXPECT_EQ(d->GetOutputText(), u"/videos/all/");

  gLaunched.clear();
  static_cast<TFrameCaption*>(d->PlayerLink->Editor)->Click();
  ASSERT_EQ(gLaunched.size(), 1u);
  EXPECT_EQ(gLaunched[0], (std::vector<std::u16string>{u"xdg-open", u"https://www.videolan.org/vlc/"}));
  LaunchHook = savedLaunch;
  FolderDialogFactory = savedFolder;
  SaveDialogFactory = savedSave;
}

TEST_F(EncoderOptions, CancelRemovesOnlyAProjectInTheTemporaryRootAndKeepsTheSettings) {
  const std::u16string root = GetTempRoot();
  ASSERT_FALSE(root.empty());
  TGUID guid;
  CreateGuid(guid);
  const std::u16string temporary = IncludeTrailingBackslash(root) + GuidToText(guid) + u".kro";
  struct TCase {
    const char* Name;
    bool InTemporaryRoot;
    bool Ok;
    bool Kept;
  };
  const TCase cases[] = {
      {"cancelled in the temporary root", true, false, false},
      {"accepted in the temporary root", true, true, true},
      {"cancelled in the task folder", false, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Args.ProjectFile = c.InTemporaryRoot ? temporary : FDir.U("task/src.kro");
    {
      Ref<TIniFile> file = MakeRef<TIniFile>();
      file->WriteString(u"Main", u"projectname", u"show");
      ASSERT_TRUE(file->SaveToFile(Args.ProjectFile));
    }
    FSettings->Clear();
    TKroEncoderOptionsFrame* d = Open();
    ASSERT_TRUE(d);
    d->QualityBox->SetValue(u"1");
    if (c.Ok) {
      EXPECT_TRUE(d->PressOk());
    }
    Close();
    EXPECT_EQ(FileExists(Args.ProjectFile), c.Kept);
    EXPECT_EQ(FSettings->ReadString(u"EncoderOptions_HD", u"QualityIdx", u""), u"1") << "saved either way";
    EXPECT_EQ(FProject->ReadString(u"Main", u"opt_vidmp4fn", u""), FDir.U("out/show.mp4"));
  }
  ForceDeleteFile(temporary);
}

TEST_F(EncoderOptions, SavedChoicesComeBackAndStoredIndexesOutsideTheListsFallBack) {
  TKroEncoderOptionsFrame* d = Open();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->FrameRateBox->ShownText(), u"25p") << "the profile's default rate";
  EXPECT_EQ(d->SampleRateBox->ShownText(), u"48000");
  EXPECT_EQ(d->Width, u"1920");
  d->QualityBox->SetValue(u"2");
  d->FrameRateBox->SetValue(u"3");
  d->SetCustomShown(true);
  d->ModeBox->SetValue(u"1");
  d->BitrateEdit->SetValue(u"4500");
  Close();
  d = Open();
  EXPECT_EQ(d->QualityBox->ShownText(), u"<VideoOutput.QualityLow>");
  EXPECT_EQ(d->FrameRateBox->ShownText(), u"30p");
  EXPECT_TRUE(d->IsCustom());
  EXPECT_TRUE(LineShown(d->BitrateEdit));
  EXPECT_EQ(d->BitrateEdit->GetValue(), u"4500");
  Close();

  for (const char16_t* key : {u"FPSIdx", u"QualityIdx", u"PresetIdx", u"FormatIdx"})
    FSettings->WriteString(u"EncoderOptions_HD", key, u"99");
  FSettings->WriteString(u"EncoderOptions_HD", u"MotionBlurFreq", u"0");
  d = Open();
  EXPECT_EQ(d->FrameRateBox->ShownText(), u"<VideoOutput.Auto>");
  EXPECT_EQ(d->QualityBox->ShownText(), u"<VideoOutput.QualityHigh>");
  EXPECT_EQ(d->PresetIdx, 0);
  EXPECT_FALSE(d->IsAV1());
  EXPECT_EQ(d->MotionBlurFreq, u"1") << "at least one frame";
}

TEST_F(EncoderOptions, ShowReturnsTheBuiltLineOnOkAndNothingOnCancel) {
  std::vector<std::u16string> inputs;
  static int32_t sAnswer;
  EncoderOptionsAnswerHook = [](TKroEncoderOptionsFrame* frame) -> int32_t {
    if (sAnswer == 1 && !frame->PressOk()) return 0;
    return sAnswer;
  };
  sAnswer = 1;
  std::u16string params = u"stale";
  EXPECT_TRUE(ShowEncoderOptions(nullptr, 0, Args.ProjectFile, Args.DefaultOutputFolder, Args.ProfilesFolder,
                                 Args.ForbiddenFolder, Args.Caption, true, FProject.Get(), FSettings.Get(), nullptr,
                                 params, true, true, inputs));
  const std::vector<std::u16string> f = Fields(params);
  ASSERT_EQ(f.size(), 23u);
  EXPECT_EQ(f[0], Args.ProjectFile);
  EXPECT_EQ(f[2], FDir.U("out/show.mp4"));
  EXPECT_EQ(f[12], u"libx264");
  EXPECT_EQ(f[14], u"2500");
  EXPECT_EQ(f[15], u"100");
  EXPECT_EQ(f[17], u"48000") << "the profile's default rate in the simple view";
  Ref<TIniFile> written = MakeRef<TIniFile>();
  ASSERT_TRUE(written->LoadFromFile(Args.ProjectFile));
  EXPECT_EQ(written->ReadString(u"Main", u"opt_motion_blur_frames", u""), u"0");
  EXPECT_EQ(FSettings->ReadString(u"EncoderOptions_HD", u"FPSIdx", u""), u"2");

  sAnswer = 0;
  EXPECT_FALSE(ShowEncoderOptions(nullptr, 0, Args.ProjectFile, Args.DefaultOutputFolder, Args.ProfilesFolder,
                                  Args.ForbiddenFolder, Args.Caption, true, FProject.Get(), FSettings.Get(),
                                  nullptr, params, true, true, inputs));
  EXPECT_TRUE(params.empty());
  EXPECT_EQ(TFormServices::InstanceCount(), 0) << "the form is freed after the answer";

  // A headless answer goes through the request hook with the arguments as given.
  EncoderOptionsHook = [](TEncoderOptionsRequest& request) {
    request.Params = request.Args.ProjectFile + u"|" + (request.Args.SingleOutput ? u"1" : u"0") + u"|" +
                     IntToText(int32_t(request.Args.InputFiles.size()));
    return true;
  };
  inputs = {u"/a.mov", u"/b.mov"};
  EXPECT_TRUE(ShowEncoderOptions(nullptr, 0, u"/t/src.kro", u"", u"", u"", u"", true, nullptr, nullptr, nullptr,
                                 params, true, false, inputs));
  EXPECT_EQ(params, u"/t/src.kro|0|2");
}

TEST_F(EncoderOptions, EscapeCancelsTheModalRunAndEnterConfirms) {
  const std::vector<std::u16string> inputs;
  static TKroEncoderOptionsFrame* sShown;
  struct TCase {
    int32_t Key;
    bool Answer;
  };
  for (const TCase c : {TCase{27, false}, TCase{13, true}}) {
    SCOPED_TRACE(c.Key);
    sShown = nullptr;
    struct TKey {
      int32_t Key;
      void Run(void*, int32_t, TObject*) {
        if (sShown) static_cast<TDrawFormServices*>(sShown->Services)->Form->KeyEvent(0, Key, kkKeyDown);
      }
    } key{c.Key};
    FApp.App->PostCall(TMethod<void(void*, int32_t, TObject*)>::Bind<&TKey::Run>(&key), nullptr, 0, nullptr);
    std::u16string params;
    EXPECT_EQ(ShowEncoderOptions(nullptr, 0, Args.ProjectFile, Args.DefaultOutputFolder, Args.ProfilesFolder,
                                 Args.ForbiddenFolder, Args.Caption, true, FProject.Get(), FSettings.Get(),
                                 [](TKroEncoderOptionsFrame* frame) { sShown = frame; }, params, true, true, inputs),
              c.Answer);
    EXPECT_TRUE(sShown);
    EXPECT_EQ(params.empty(), !c.Answer);
  }
}

TEST_F(EncoderOptions, EveryTextItLooksUpIsInTheLanguageFile) {
  gLookups.clear();
  Args.SingleOutput = false;
  Args.InputFiles = {FDir.U("a.mov")};
  FDir.Write("a.mov", "clip");
  FDir.Write("out/a.converted.mp4", "x");
  TKroEncoderOptionsFrame* d = Open();
  ASSERT_TRUE(d);
  d->SetCustomShown(true);
  d->SetCustomShown(false);
  gAnswers = {0};
  EXPECT_TRUE(d->PressOk());
  d->OutputEdit->SetValue(u"\x01");
  d->PressOk();
  std::u16string params;
  EXPECT_TRUE(d->BuildParamLine(params));
  Close();
  Ref<TIniFile> english = MakeRef<TIniFile>();
  ASSERT_TRUE(english->LoadFromFile(UTF8ToUnicode(std::string(QV_DIST_DIR) + "/KroX/Main/English.ini")));
  EXPECT_GT(gLookups.size(), 30u);
  for (const auto& [section, name] : gLookups)
    EXPECT_NE(english->ReadString(section, name, u"\x1F"), u"\x1F") << UnicodeToUTF8(section + u"." + name);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// What OK makes of the typed output: a relative name taken in the working folder, a
// folder (with or without its separator) or a name without a base name completed with
// the proposed file name and checked as that folder; no output in the task folder, none
// in a folder that is missing or cannot be written.
TEST_F(EncoderOptions, OkCompletesTheTypedOutputAndRefusesTheTaskFolder) {
  qvtest::TScratchProgram program(FDir.Sys("config"));
  const std::u16string task = GetProgramData()->GetTaskFolder() + u"{0A1B2C3D-0000-4000-8000-00000000000B}/";
  ASSERT_TRUE(ForceDirectories(task));
  for (const char* folder : {"clips", "out", "ro"}) std::filesystem::create_directories(FDir.Sys(folder));
  chmod(FDir.Sys("ro").c_str(), 0555);
  // The converter's project: no name of its own, the builder's proposal beside the clip.
  FProject = MakeRef<TIniFile>();
  FProject->WriteString(u"Main", u"opt_vidmp4fn", FDir.U("clips/long10.converted.mp4"));
  Args.Project = FProject.Get();
  Args.DefaultOutputFolder = FDir.U("clips/");
  const std::u16string proposed = FDir.U("clips/long10.converted.mp4");

  const std::u16string saved = GetCurrentFolder();
  ASSERT_TRUE(SetCurrentFolder(FDir.U("clips")));
  const char16_t* const kAccess = u"<Messages.OutputFolder_AccessError>";
  const char16_t* const kMissing = u"<Messages.OutputFolder_AccessError>\r\n<Messages.OutputFolder_NotFound>";
  struct TCase {
    std::u16string Typed, Output;
    const char16_t* Message;  // nil: accepted
  };
  std::vector<TCase> cases = {
      {u"", proposed, nullptr},
      {u"mine.avi", FDir.U("clips/mine.mp4"), nullptr},
      {u"../out/./x.mkv", FDir.U("out/x.mp4"), nullptr},
      {FDir.U("out/"), FDir.U("out/long10.converted.mp4"), nullptr},
      {FDir.U("out"), FDir.U("out/long10.converted.mp4"), nullptr},
      {FDir.U("out/.mp4"), FDir.U("out/long10.converted.mp4"), nullptr},
      {FDir.U("out/q\"t sp|ace?.mp4"), FDir.U("out/q\"t sp|ace?.mp4"), nullptr},
      {FDir.U("missing/"), FDir.U("missing/long10.converted.mp4"), kMissing},
      {FDir.U("missing/x.mp4"), FDir.U("missing/x.mp4"), kMissing},
      {task, task + u"long10.converted.mp4", kAccess},
      {task + u"x.mp4", task + u"x.mp4", kAccess},
      {GetProgramData()->GetTaskFolder(), GetProgramData()->GetTaskFolder() + u"long10.converted.mp4", kAccess},
  };
  // A read-only folder refuses files only to a user without the power to override it.
  if (geteuid() != 0) cases.push_back({FDir.U("ro/x.mp4"), FDir.U("ro/x.mp4"), kAccess});
  for (const TCase& c : cases) {
    SCOPED_TRACE(UnicodeToUTF8(c.Typed));
    Close();  // its clean-up stores the name it shows: the builder's proposal comes back
    FProject->WriteString(u"Main", u"opt_vidmp4fn", proposed);
    TKroEncoderOptionsFrame* d = Open();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetOutputText(), proposed);
    d->OutputEdit->SetValue(c.Typed);
    gAsked.clear();
    EXPECT_EQ(d->PressOk(), c.Message == nullptr);
    EXPECT_EQ(d->GetOutputText(), c.Output) << "the box shows the name OK checked";
    if (c.Message) {
      ASSERT_EQ(gAsked.size(), 1u);
      EXPECT_EQ(gAsked[0].Text, c.Message);
      EXPECT_FALSE(d->Accepted());
      continue;
    }
    EXPECT_TRUE(gAsked.empty());
    std::u16string line;
    ASSERT_TRUE(d->BuildParamLine(line));
    EXPECT_EQ(SplitParamLineNames(Fields(line)[2]), std::vector<std::u16string>{c.Output});
  }
  ASSERT_TRUE(SetCurrentFolder(saved));
  std::vector<std::string> left;
  for (auto& e : std::filesystem::recursive_directory_iterator(UnicodeToUTF8(task))) left.push_back(e.path());
  EXPECT_TRUE(left.empty()) << left.front();

  // One output per input: the typed folder itself is checked.
  Args.SingleOutput = false;
  Args.InputFiles = {FDir.U("clips/long10.mp4")};
  for (const TCase& c : {TCase{u"../out", FDir.U("out/"), nullptr}, TCase{task, task, kAccess},
                         TCase{FDir.U("missing"), FDir.U("missing/"), kMissing}}) {
    SCOPED_TRACE(UnicodeToUTF8(c.Typed));
    ASSERT_TRUE(SetCurrentFolder(FDir.U("clips")));
    TKroEncoderOptionsFrame* d = Open();
    ASSERT_TRUE(d);
    d->OutputEdit->SetValue(c.Typed);
    gAsked.clear();
    EXPECT_EQ(d->PressOk(), c.Message == nullptr);
    EXPECT_EQ(d->GetOutputText(), c.Output);
    EXPECT_EQ(gAsked.size(), c.Message ? 1u : 0u);
    ASSERT_TRUE(SetCurrentFolder(saved));
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// OK never lets the task write over one of its own clips, whichever way the output names
// it; a folder output is checked under the names the task will really write, which step
// past the task's clips.
TEST_F(EncoderOptions, OkRefusesAClipOfTheTaskAndChecksTheNamesTheTaskWrites) {
  FDir.Write("v/b.mp4", "clip b");
  FDir.Write("v/b.converted.mp4", "clip b.converted");
  std::filesystem::create_directory_symlink(FDir.Sys("v"), FDir.Sys("link"));
  const std::u16string refused = u"<Messages.OutputIsSource>\r";
  struct TCase {
    const char* Name;
    std::vector<std::u16string> Inputs;  // the list the converter hands over (mode 1)
    const char* ProjectClip;             // a clip of the project alone (mode 0)
    std::u16string Typed;
  };
  const TCase cases[] = {
      {"one output for all clips", {}, "v/b.converted.mp4", FDir.U("v/b.converted.mp4")},
      {"one file, named through a link", {FDir.U("v/b.mp4")}, "v/b.mp4", FDir.U("link/b.mp4")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FProject->WriteString(u"Slide1", u"FileName", FDir.U(c.ProjectClip));
    Args.InputFiles = c.Inputs;
    TKroEncoderOptionsFrame* d = Open();
    ASSERT_TRUE(d);
    d->OutputEdit->SetValue(c.Typed);
    gAsked.clear();
    gAnswers = {0, 0};
    EXPECT_FALSE(d->PressOk());
    ASSERT_EQ(gAsked.size(), 1u) << "no question whose Yes would lose the clip";
    EXPECT_EQ(gAsked[0].Text, refused + c.Typed);
    EXPECT_EQ(gAsked[0].Caption, u"<Messages.Caption_Error>");
    EXPECT_FALSE(d->Accepted());
  }
  EXPECT_EQ(FDir.Read("v/b.converted.mp4"), "clip b.converted");

  // One output per clip into the clips' folder: b.mp4 gets b.converted2.mp4, so the
  // clip b.converted.mp4 is not asked about, and an existing b.converted2.mp4 is.
  Args.SingleOutput = false;
  Args.InputFiles = {FDir.U("v/b.mp4"), FDir.U("v/b.converted.mp4"), FDir.U("v/gone.mp4")};
  TKroEncoderOptionsFrame* d = Open();
  ASSERT_TRUE(d);
  d->OutputEdit->SetValue(FDir.U("v/"));
  gAsked.clear();
  EXPECT_TRUE(d->PressOk());
  EXPECT_TRUE(gAsked.empty());
  FDir.Write("v/b.converted2.mp4", "an earlier output");
  d = Open();
  d->OutputEdit->SetValue(FDir.U("v/"));
  gAsked.clear();
  gAnswers = {1};
  EXPECT_FALSE(d->PressOk());
  ASSERT_EQ(gAsked.size(), 1u);
  EXPECT_EQ(gAsked[0].Text, u"<Messages.OutputFileExists>\r\n\r\nb.converted2.mp4");
}

// An output that a task waiting in the task list will also write, or reads as a clip,
// is asked about as an existing output is; finished tasks and the task being edited
// are not looked at.
TEST_F(EncoderOptions, OkAsksAboutAnOutputThatAWaitingTaskAlsoWritesOrReads) {
  qvtest::TScratchProgram program(FDir.Sys("config"));
  const std::u16string tasks = IncludeTrailingBackslash(GetProgramData()->GetTaskFolder());
  ASSERT_EQ(tasks, FDir.U("config/Quorvane/TaksList/"));
  FDir.Write("clips/c.mp4", "a waiting task's clip");
  const auto task = [&](const char* name, const std::u16string& clip, const std::u16string& output,
                        const char* state) {
    FDir.Write(std::string("config/Quorvane/TaksList/") + name + "/TaskData",
               "PresetMode=1\r\nPresetName=Main\r\nParams=/x/src.kro|0|" + UnicodeToUTF8(output) +
                   "|854|480|||||1280|720|aac|libx264|230|25|1|192|44100|0|65|-crf||[1280x720]\r\noutput1=" +
                   UnicodeToUTF8(output) + "\r\nitem1=" + UnicodeToUTF8(clip) + "\r\n[file1]\r\n" + state);
  };
  task("{WAIT}", FDir.U("clips/c.mp4"), FDir.U("out/theirs.mp4"), "");
  task("{DONE}", FDir.U("clips/c.mp4"), FDir.U("out/done.mp4"), "State=1\r\n");
  task("{OWN}", FDir.U("clips/c.mp4"), FDir.U("out/mine.mp4"), "");
  FDir.Write("config/Quorvane/TaksList/{OWN}/src.kro", "[Main]\nprojectname=show\n");
  Args.ProjectFile = tasks + u"{OWN}/src.kro";
  const std::u16string asked = u"<Messages.OutputFileExists>\r\n\r\n";
  struct TCase {
    const char* Name;
    std::u16string Output;
    // The questions asked: Yes to the replace question, Cancel to the list.
    std::vector<std::u16string> Texts;
    std::vector<int32_t> Answers;
  };
  const TCase cases[] = {
      {"a waiting task writes it", FDir.U("out/theirs.mp4"), {asked + u"theirs.mp4"}, {1}},
      {"a waiting task reads it",
       FDir.U("clips/c.mp4"),
       {u"\"" + FDir.U("clips/c.mp4") + u"\"\r<VideoOutput.ConfirmReplace>", asked + u"c.mp4"},
       {0, 1}},
      {"a finished task wrote it", FDir.U("out/done.mp4"), {}, {}},
      {"the task being edited writes it", FDir.U("out/mine.mp4"), {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TKroEncoderOptionsFrame* d = Open();
    ASSERT_TRUE(d);
    d->OutputEdit->SetValue(c.Output);
    gAsked.clear();
    gAnswers = c.Answers;
    EXPECT_EQ(d->PressOk(), c.Texts.empty());
    std::vector<std::u16string> texts;
    for (const TMessageBoxRequest& r : gAsked) texts.push_back(r.Text);
    EXPECT_EQ(texts, c.Texts);
  }
  // Yes goes on.
  TKroEncoderOptionsFrame* d = Open();
  d->OutputEdit->SetValue(FDir.U("out/theirs.mp4"));
  gAnswers = {0};
  EXPECT_TRUE(d->PressOk());
}

}  // namespace
}  // namespace qv

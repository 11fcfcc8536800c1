// The converter's small dialogs on offscreen forms: the sound export's options (format
// and bitrate, the bitrate line following the format, OK and Cancel), the media
// information dialog over generated files and the about dialog with its credits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/AboutDialog.h"
#include "app/AudioExport.h"
#include "app/AudioExportDialog.h"
#include "app/DrawnControlsSuite.h"
#include "app/FileInfoDialog.h"
#include "app/MediaInfo.h"
#include "controls/ControlStyles.h"
#include "controls/Controls.h"
#include "controls/DrawFormServices.h"
#include "controls/FrameCaption.h"
#include "controls/FrameEditText.h"
#include "controls/FrameFileDialogs.h"
#include "controls/FramePanel.h"
#include "controls/Memo.h"
#include "controls/MessageBox.h"
#include "controls/OptionProps.h"
#include "controls/OptionsList.h"
#include "controls/StylesStore.h"
#include "controls/UnstyledControls.h"
#include "core/FileTestDir.h"
#include "core/UString.h"
#include "data/Translate.h"
#include "encoding/ProgramData.h"
#include "gui/GuiTestUtil.h"
#include "media/MediaTestUtil.h"
#include "render3d/FormSurfaceHook.h"
#include "render3d/Render3D.h"
#include "shell/Application.h"
#include "shell/DrawForms.h"
#include "shell/WinForms.h"
#include "text/Text.h"

namespace qv {
namespace {

using qvtest::TTestDir;
using test::TAppScope;

using qvtest::SoftwareSurfaceHook;

// Borrowed pointers only; nothing here frees them. A form released after its modal run keeps its
// entry in the list, so only the newest entry may be followed, and only while that form is alive.
// The list also serves as a count of the forms made so far.
std::vector<TFormServices*> gMade;  // by the recording factory, newest last
// Wraps the normal drawn form factory, so tests get real forms and can still reach those made
// inside a modal call that never hands its dialog back.
TFormServices* RecordingFactory(uint8_t kind, TFColorA background) {
  TFormServices* s = DrawFormFactory(kind, background);
  gMade.push_back(s);
  return s;
}

// Finds the dialog of a running modal call. It searches only the direct children of the newest
// form's root control, and gives null when that form has no root or holds a dialog of another
// type, so callers must test the result.
template <class T>
T* NewestDialog() {
  if (gMade.empty() || !gMade.back()->RootControl) return nullptr;
  for (TFrameControl* c : gMade.back()->RootControl->Children)
    if (auto* d = dynamic_cast<T*>(c)) return d;
  return nullptr;
}

// Texts of the language as "<section.name>", so a test sees which key a text came from.
void MarkingLookup(void*, std::u16string& result, const std::u16string& section, const std::u16string& name,
                   const std::u16string&) {
  // Section About with name 5 gives <About.5>. The fourth argument is ignored, so whatever the
  // caller passes there cannot show up in a result.
  result = u"<" + section + u"." + name + u">";
}

// Fixture for the dialog tests. It swaps the global form hooks for test ones, brings up the window
// and drawing layers, and owns the forms that tests put in FMade. Forms opened by a modal call are
// not added there, since that call releases them itself.
class ConverterDialogs : public qvtest::TDrawnControlsSuite {
 protected:
  void SetUp() override {
    // The final 0 means that a video driver already set in the environment is kept.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // Each exchange installs the test hook and keeps the old value in one step. Both are in place
    // before a test makes its first form.
    FSavedHook = std::exchange(FormSurfaceHook, &SoftwareSurfaceHook);
    FSavedFactory = std::exchange(FormFactoryHook, &RecordingFactory);
    FSavedTranslate = GetTranslateHook();
    // A failed assertion leaves SetUp here and the test body is skipped, but TearDown still runs.
    ASSERT_TRUE(InitWinForms(true));
    InitDrawForms();
  }
  void TearDown() override {
    SetTranslateHook(FSavedTranslate, nullptr);
    // Newest first, so a dialog goes before the owner window that was made ahead of it.
    for (auto it = FMade.rbegin(); it != FMade.rend(); ++it) TRefObject::Free(*it);
    FMade.clear();
    // The condition is never true, so the pump ends by its limit of 30 rather than by an event.
    // This happens after the forms are freed and before the layers beneath them are shut down.
    FApp.PumpUntil([] { return false; }, 30);
    FreeDeferredHandlers();
    FinalizeDrawForms();
    FinalizeWinForms();
    // The global hooks outlive the fixture, so they must go back to their former values for the
    // tests that follow.
    FormSurfaceHook = FSavedHook;
    FormFactoryHook = FSavedFactory;
    gMade.clear();
  }
  // The program's window the dialogs centre on.
  TFormServices* Owner() {
    TFormServices* main = CreateFormServices(0, false);
    FMade.push_back(main);
    // The centre of these bounds is x (300 + 1100) / 2 = 700 and y (200 + 900) / 2 = 550, the
    // point the centring checks compare against.
    main->SetBounds(TRect{300, 200, 1100, 900});
    main->SetState(fsShown, true);
    return main;
  }
  // Runs act on the message loop once the modal run has started.
  template <class F>
  void WhenShown(F act) {
    // PostCall takes a bound method, so the callable is wrapped in an object whose Run ignores the
    // message arguments.
    struct TAct {
      F Fn;
      void Run(void*, int32_t, TObject*) { Fn(); }
    };
    // The posted call holds only a raw pointer, so the act is kept here for the life of the
    // fixture. A shared_ptr to void still destroys the right type. The acts capture test locals by
    // reference, so the modal run must come before those locals leave scope.
    FActs.push_back(std::make_shared<TAct>(TAct{act}));
    auto* a = static_cast<TAct*>(FActs.back().get());
    FApp.App->PostCall(TMethod<void(void*, int32_t, TObject*)>::Bind<&TAct::Run>(a), nullptr, 0, nullptr);
  }

  // Declared first, so it is destroyed last, after the acts that were posted to it.
  TAppScope FApp;
  std::vector<TFormServices*> FMade;
  std::vector<std::shared_ptr<void>> FActs;
  TFormSurfaceHook FSavedHook = nullptr;
  TFormFactoryHook FSavedFactory = nullptr;
  TTranslateHook FSavedTranslate = nullptr;
};

// Whole-number halves, so a centre can be off by a pixel when a side is odd; the callers allow a
// small difference.
TPoint Centre(TFormServices* s) {
  TRect r;
  s->GetBounds(r);
  return TPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// A save dialog answering with a fixed name, or cancelling after changing the name.
struct TFakeSave : TFrameFormSaveDialog {
  using TFrameFormSaveDialog::TFrameFormSaveDialog;
  bool Run(HWND) override {
    // Recorded before the name is changed, so it shows what the caller had set up: filter, default
    // extension and starting name, joined with slashes.
    Seen = Filter + u"/" + DefaultExt + u"/" + FileName;
    if (!Answer) {
      FileName = u"changed before cancel";
      return false;
    }
    FileName = u"/music/harbour.mp3";
    return true;
  }
  // Static because the dialog is made inside the code under test, where a test has no instance to
  // read or set.
  static inline std::u16string Seen;
  static inline bool Answer = true;
};

// ---- Sound export options ---------------------------------------------------------------

TEST_F(ConverterDialogs, ExportOptionsOpenOnMp3AndTheBitrateLineFollowsTheFormat) {
  TFrameAudioExport* d = CreateAudioExportDialog(nullptr);
  ASSERT_TRUE(d);
  FMade.push_back(d->Services);
  // The kind given is not the one shown: WAV opens on MP3 and MP3 opens on WAV. Building without a
  // modal run lets the test inspect the controls directly.
  d->Build(aekWav, u"256", kAudioExportBitrates, u"Bitrate", u"OK", u"Cancel");
  ASSERT_TRUE(d->FormatProp && d->BitrateProp && d->OkButton && d->CancelButton);
  EXPECT_EQ(d->FormatProp->ShownText(), u"MP3") << "a WAV kind opens the dialog on MP3";
  EXPECT_EQ(d->BitrateProp->ShownText(), u"256");
  EXPECT_EQ(d->BitrateProp->Items.Count(), 7);
  EXPECT_TRUE(d->BitrateProp->Button->IsEnabled());
  EXPECT_TRUE(d->OkButton->IsDefault());
  EXPECT_EQ(d->Width, 300);
  // A margin of 15 on each side: the width of 300 gives a right edge of 300 - 15 = 285.
  EXPECT_EQ(d->Options->GetBoundsRect(), (TRect{15, 15, 285, d->GetClientPanel()->Height - 15}));
  EXPECT_GE(d->Options->Height, d->Options->ContentHeight) << "both lines fit without scrolling";

  // The format is set by its value as text, "1" for WAV and "0" for MP3, while ShownText gives the
  // readable name.
  d->FormatProp->SetValue(u"1");
  EXPECT_EQ(d->FormatProp->ShownText(), u"WAV");
  EXPECT_FALSE(d->BitrateProp->Button->IsEnabled()) << "WAV has no bitrate";
  EXPECT_EQ(d->ChosenKind(), aekWav);
  d->FormatProp->SetValue(u"0");
  EXPECT_TRUE(d->BitrateProp->Button->IsEnabled()) << "MP3 again";
  EXPECT_EQ(d->ChosenKind(), aekMp3);

  // A second dialog, because the opening format is settled by Build. It also shows that the
  // bitrate line is disabled from the start and not only after a change.
  TFrameAudioExport* other = CreateAudioExportDialog(nullptr);
  FMade.push_back(other->Services);
  other->Build(aekMp3, u"128", kAudioExportBitrates, u"Bitrate", u"OK", u"Cancel");
  EXPECT_EQ(other->FormatProp->ShownText(), u"WAV") << "the dialog shows the kind opposite to the one given";
  EXPECT_FALSE(other->BitrateProp->Button->IsEnabled());
}

TEST_F(ConverterDialogs, ExportOptionsAnswerOnOkAndLeaveEverythingOnCancel) {
  TFormServices* main = Owner();
  struct TCase {
    const char* Name;
    const char16_t* Format;  // chosen before the button, nil for none
    const char16_t* Bitrate;
    bool Ok;
    bool Answer;
    uint8_t Kind;
    const char16_t* Text;
  };
  // Every case starts from WAV and 256. A plain OK therefore turns the kind into MP3, while the
  // cancel case must give back WAV and 256 although the dialog held other choices.
  const TCase cases[] = {
      {"ok as opened", nullptr, nullptr, true, true, aekMp3, u"256"},
      {"mp3 at 128", nullptr, u"128", true, true, aekMp3, u"128"},
      {"wav", u"1", nullptr, true, true, aekWav, u"256"},
      {"cancel after changes", u"1", u"96", false, false, aekWav, u"256"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPoint centre;
    // Posted before the call that shows the dialog, because that call blocks until a button ends
    // it.
    WhenShown([&] {
      TFrameAudioExport* d = NewestDialog<TFrameAudioExport>();
      if (!d) return;
      // Read during the run, since the form is gone once the modal call returns.
      centre = Centre(d->Services);
      if (c.Format) d->FormatProp->SetValue(c.Format);
      // The bitrate goes in by its shown text, unlike the format, which goes in by value.
      if (c.Bitrate) d->BitrateProp->ShowText(c.Bitrate);
      (c.Ok ? d->OkButton : d->CancelButton)->Click();
    });
    // Both are passed in and changed in place, so each case needs fresh starting values.
    uint8_t kind = aekWav;
    std::u16string text = u"256";
    EXPECT_EQ(ShowAudioExportOptions(main, kind, text, kAudioExportBitrates, u"Bitrate", u"Save Sound", u"OK",
                                     u"Cancel", false),
              c.Answer);
    EXPECT_EQ(kind, c.Kind);
    EXPECT_EQ(text, c.Text);
    // The horizontal and vertical differences are added, and together may be at most 2 pixels.
    EXPECT_LE(std::abs(centre.x - 700) + std::abs(centre.y - 550), 2) << "centred on the owner";
  }
}

TEST_F(ConverterDialogs, TheExportAsksThroughTheInstalledDialogs) {
  // Fills the AudioExportUi callbacks, through which the rest of this test works instead of
  // calling the dialogs by name.
  InstallAudioExportDialogs();
  ASSERT_TRUE(AudioExportUi.AskOptions && AudioExportUi.ShowMessage);
  std::u16string caption;
  WhenShown([&] {
    TFrameAudioExport* d = NewestDialog<TFrameAudioExport>();
    if (!d) return;
    caption = d->Services->GetCaption();
    d->OkButton->Click();
  });
  uint8_t kind = aekWav;
  std::u16string text = u"256";
  EXPECT_TRUE(AudioExportUi.AskOptions(nullptr, kind, text));
  EXPECT_EQ(kind, aekMp3);
  EXPECT_EQ(text, u"256");
  // Compared with the lookup itself, so the check holds whatever language is active.
  EXPECT_EQ(caption, Translate(u"SynchWindow", u"ExportSndToFile"));

  // The notice is a drawn message box with one button.
  size_t buttons = 0;
  std::u16string line;
  WhenShown([&] {
    TFrameMessageBox* box = NewestDialog<TFrameMessageBox>();
    if (!box) return;
    buttons = box->Buttons.size();
    if (!box->TextLines.empty()) line = box->TextLines[0]->Text;
    // Ends the modal run; the count and the text are copied out first because the box does not
    // outlive it.
    box->GetButton(0)->Click();
  });
  AudioExportUi.ShowMessage(nullptr, u"Information", u"This clip has no length.");
  EXPECT_EQ(buttons, 1u);
  EXPECT_EQ(line, u"This clip has no length.");

  // The file name comes from the save dialog the factory makes; Cancel keeps the name.
  const TSaveDialogFactory savedFactory = std::exchange(
      SaveDialogFactory, [](TFormServices* s) -> TFrameFormSaveDialog* { return Create<TFakeSave>(s); });
  std::u16string name = u"clip.mp3";
  EXPECT_TRUE(AudioExportUi.AskFileName(nullptr, u"MP3 (*.mp3)|*.mp3", u"mp3", name));
  EXPECT_EQ(TFakeSave::Seen, u"MP3 (*.mp3)|*.mp3/mp3/clip.mp3");
  EXPECT_EQ(name, u"/music/harbour.mp3");
  TFakeSave::Answer = false;
  name = u"clip.mp3";
  EXPECT_FALSE(AudioExportUi.AskFileName(nullptr, u"MP3 (*.mp3)|*.mp3", u"mp3", name));
  EXPECT_EQ(name, u"clip.mp3");
  // With no factory the answer must be false, the same as a cancelled dialog.
  SaveDialogFactory = nullptr;
  EXPECT_FALSE(AudioExportUi.AskFileName(nullptr, u"MP3 (*.mp3)|*.mp3", u"mp3", name)) << "no dialog, no file";
  SaveDialogFactory = savedFactory;
}

// ---- Media information ------------------------------------------------------------------

TEST_F(ConverterDialogs, MediaInformationListsTheFilesLinesAndClosesOnEscapeAndClose) {
  TTestDir dir;
  // The space in the name checks that it reaches the caption and the reader unbroken.
  const std::string clip = dir.Sys("clip one.mkv");
  // One second of a 320 by 240 test picture at 25 frames with a 440 Hz tone. The title tag is what
  // gives the list its tags section.
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=1", "-f", "lavfi", "-i",
                               "sine=f=440:d=1", "-c:v", "mpeg4", "-c:a", "mp2", "-metadata", "title=Harbour",
                               clip}),
            0);
  const std::u16string file = UTF8ToUnicode(clip);
  TFormServices* main = Owner();

  TKroFileInfo* d = CreateFileInfoDialog(file, fikVideo, main);
  ASSERT_TRUE(d);
  FMade.push_back(d->Services);
  TRect r;
  d->Services->GetBounds(r);
  EXPECT_EQ(r.right - r.left, 385);
  EXPECT_EQ(r.bottom - r.top, 647);
  EXPECT_EQ(d->Services->MinWidth, 300);
  EXPECT_EQ(d->Services->MinHeight, 400);
  EXPECT_LE(std::abs(Centre(d->Services).x - 700) + std::abs(Centre(d->Services).y - 550), 2);
  // The caption is a text key in the form ?name@section, then the file's name without its
  // directory.
  EXPECT_EQ(d->Services->GetCaption(), u"?0@FileInfoFormEx clip one.mkv");
  const TFramePanel* client = d->GetClientPanel();
  EXPECT_EQ(d->Options->GetBoundsRect(), (TRect{3, 0, client->Width - 10, client->Height - 10}));
  ASSERT_TRUE(d->CloseButton);
  EXPECT_EQ(d->CloseButton->GetName(), u"btn_close");
  EXPECT_EQ(d->CloseButton->GetCaption()->Text, u"?BtnClose@Common");

  // Every line of the file, in order: headers as header rows, the rest as label and a
  // read-only value.
  const std::vector<TFileInfoLine> lines = BuildFileInfoLines(file, fikVideo);
  // Must hold before the loop, which uses one index for both the rows and the expected lines.
  ASSERT_EQ(d->Options->LineCount(), int32_t(lines.size()));
  int32_t headers = 0;
  for (int32_t i = 0; i < d->Options->LineCount(); ++i) {
    TOptionsLine* row = d->Options->LineAt(i);
    SCOPED_TRACE(UnicodeToUTF8(lines[i].Label));
    if (lines[i].Header) {
      ++headers;
      // Fatal checks on the count, because the lines below index straight into Props.
      ASSERT_EQ(row->PropCount(), 1);
      EXPECT_EQ(row->Props[0]->GetCaption(), lines[i].Label);
      continue;
    }
    ASSERT_EQ(row->PropCount(), 2);
    EXPECT_EQ(static_cast<TFrameCaption*>(row->Props[0]->CaptionControl)->Text, lines[i].Label);
    EXPECT_EQ(row->Props[1]->GetValue(), lines[i].Value);
    auto* edit = dynamic_cast<TFrameEditText*>(row->Props[1]->Editor);
    ASSERT_TRUE(edit);
    EXPECT_TRUE(edit->ReadOnly);
  }
  EXPECT_EQ(headers, 4) << "general, video, audio and tags";

  // Escape and the Close button each end the modal run.
  for (const bool escape : {true, false}) {
    // Set only when the act found the dialog, so a run that ended for some other reason does not
    // pass.
    bool seen = false;
    WhenShown([&] {
      TKroFileInfo* shown = NewestDialog<TKroFileInfo>();
      if (!shown) return;
      seen = true;
      if (escape)
        static_cast<TDrawFormServices*>(shown->Services)->Form->KeyEvent(0, 27, kkKeyDown);
      else
        shown->CloseButton->Click();
    });
    // Taken with the owner and the earlier dialog still alive, so only a form left over from this
    // run would change it.
    const int32_t before = TFormServices::InstanceCount();
    EXPECT_TRUE(ShowFileInfo(file, fikVideo, main));
    EXPECT_TRUE(seen);
    EXPECT_EQ(TFormServices::InstanceCount(), before) << "released after its run";
  }
}

TEST_F(ConverterDialogs, MediaInformationOfAMissingFileOpensNothing) {
  TTestDir dir;
  // The recording factory adds an entry for each form, so an unchanged size shows that both calls
  // gave up before making one.
  const size_t before = gMade.size();
  EXPECT_FALSE(ShowFileInfo(UTF8ToUnicode(dir.Sys("gone.mp4")), fikVideo, nullptr));
  EXPECT_FALSE(ShowFileInfo(u"", fikVideo, nullptr));
  EXPECT_EQ(gMade.size(), before) << "no form was made";
}

// ---- About ------------------------------------------------------------------------------

TEST_F(ConverterDialogs, AboutShowsNameVersionAndRevealsTheCredits) {
  EXPECT_EQ(AboutVersionText(), u"Version 1.0.2 (64-bit) Build 2");
  TKroAboutFrame* d = CreateAboutDialog(Owner());
  ASSERT_TRUE(d);
  FMade.push_back(d->Services);
  EXPECT_EQ(d->Services->GetCaption(), GetProgramData()->GetFullProgramName());
  EXPECT_GE(d->Width, 720);
  ASSERT_TRUE(d->Logo && d->Logo->Bitmap) << "the logo is built in";
  // 160 times 0.71453 is about 114.3, which gives a side of 114.
  EXPECT_EQ(d->Logo->GetBoundsRect(), (TRect{30, 40, 30 + 114, 40 + 114})) << "160 px zoomed by 0.71453";
  const TRect name = d->ProgramCaption->GetBoundsRect();
  // The logo's right edge is 30 + 114 = 144, and the text column starts 35 further on, at 179. The
  // button and the credits share that column.
  EXPECT_EQ(name.left, 144 + 35);
  EXPECT_EQ(name.top, 40 - 10);
  EXPECT_EQ(d->ProgramCaption->Text, GetProgramData()->GetProgramName() + u" ");
  EXPECT_FLOAT_EQ(d->ProgramCaption->Font.Size, 20);
  EXPECT_EQ(d->VersionCaption->Text, AboutVersionText());
  EXPECT_EQ(d->VersionCaption->GetBoundsRect().top, name.bottom + 10);
  EXPECT_FALSE(d->WebLink->GetVisible()) << "no product page to lead to";

  ASSERT_TRUE(d->CreditsButton && d->Credits);
  EXPECT_TRUE(d->CreditsButton->GetVisible());
  EXPECT_FALSE(d->Credits->GetVisible());
  EXPECT_EQ(d->CreditsButton->GetPosition().x, name.left);
  EXPECT_EQ(d->Credits->GetBoundsRect(),
            (TRect{name.left, d->VersionCaption->GetBoundsRect().bottom + 20, name.left + 350,
                   d->VersionCaption->GetBoundsRect().bottom + 20 + 92}));
  EXPECT_TRUE(d->Credits->ReadOnly);
  // The height already leaves room for the hidden credits, 20 below their bottom edge.
  EXPECT_EQ(d->GetClientPanel()->Height, d->Credits->GetBoundsRect().bottom + 20);
  d->CreditsButton->Click();
  EXPECT_FALSE(d->CreditsButton->GetVisible()) << "the button gives way to the memo";
  EXPECT_TRUE(d->Credits->GetVisible());
  const std::u16string text = d->Credits->GetText();
  EXPECT_NE(text.find(u"Developed by:\r\nThe Quorvane team"), std::u16string::npos) << "English without a language";

  // With a language the three headings are its texts; other lines stay.
  SetTranslateHook(&MarkingLookup, nullptr);
  // The credits text is built anew on each call, so it follows the lookup just installed; the
  // dialog made earlier is not involved.
  const std::u16string localised = AboutCreditsText();
  EXPECT_EQ(localised.find(u"Developed by:"), std::u16string::npos);
  EXPECT_EQ(localised.find(u"Translators:"), std::u16string::npos);
  for (const char16_t* key : {u"<About.5>\r\n", u"<About.6>\r\n", u"<About.7>\r\n"})
    EXPECT_NE(localised.find(key), std::u16string::npos) << UnicodeToUTF8(key);
  EXPECT_NE(localised.find(u"\r\nCompression: zlib\r\n"), std::u16string::npos);
  // Only the word is looked up; the numbers stay as they are.
  EXPECT_EQ(AboutVersionText(), u"<About.Version> 1.0.2 (64-bit) Build 2");
}

TEST_F(ConverterDialogs, AboutClosesOnEscapeAndOk) {
  TFormServices* main = Owner();
  for (const bool escape : {true, false}) {
    bool seen = false;
    WhenShown([&] {
      TKroAboutFrame* d = NewestDialog<TKroAboutFrame>();
      if (!d) return;
      seen = true;
      if (escape)
        static_cast<TDrawFormServices*>(d->Services)->Form->KeyEvent(0, 27, kkKeyDown);
      else
        d->OkButton->Click();
    });
    ShowAboutDialog(main);
    // ShowAboutDialog gives no result, so the flag together with its return shows that the dialog
    // opened and then closed.
    EXPECT_TRUE(seen);
  }
}

}  // namespace
}  // namespace qv

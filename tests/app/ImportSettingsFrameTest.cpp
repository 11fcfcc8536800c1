/*
 * Tests how the settings of an earlier installation are taken over: copying its style and effect
 * folders, joining paths into the text of the drop-down, and the dialog that offers the
 * candidates. The dialog tests open real forms on an offscreen main form and act on them through
 * clicks, keys and a window close. What the dialog reports goes through a plain callback into a
 * static list, and it arrives when the form is freed, so a test has to free the form or pump
 * events before it looks. The last test follows the whole path from the importer's run to the
 * copied file.
 */
#include "app/ImportSettingsFrame.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/DrawnControlsSuite.h"
#include "controls/Controls.h"
#include "controls/FrameCaption.h"
#include "controls/OptionProps.h"
#include "controls/OptionsList.h"
#include "controls/UnstyledControls.h"
#include "core/FileTestDir.h"
#include "gui/controls/OffscreenFormUtil.h"
#include "render3d/Render3D.h"
#include "text/Text.h"

namespace qv {
namespace {

using qvtest::TTestDir;

TEST(ImportUserStylesAndEffects, EachFolderNeedsItsMarkerAndAnExistingStylesFileIsKept) {
  struct Case {
    const char* name;
    bool stylesMarker, effectsMarker, targetHasStyles;
    // Follows the styles file and the effects, not the other files: with "OLD" in the way it is
    // true only if the effects came over.
    bool result;
    const char* stylesFile;  // target's "Slide Styles/styles.ini" afterwards ("" for none)
    bool transitions;        // target's "Transitions/effectuser.ini" afterwards
  } cases[] = {
      {"styles without marker", false, true, false, true, "", true},
      {"styles file in the way", true, false, true, false, "OLD", false},
      {"styles file in the way, effects copied", true, true, true, true, "OLD", true},
      {"both", true, true, false, true, "NEW", true},
      {"neither", false, false, false, false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTestDir d;
    d.Write("old/styles/frame.png", "F");
    // The marker is also the content: in the row "both" its text "NEW" ends up in the target's
    // styles.ini.
    if (c.stylesMarker) d.Write("old/styles/userstyles_v9.ini", "NEW");
    d.Write("old/effects/swirl/swirl.effsrc", "X");
    if (c.effectsMarker) d.Write("old/effects/effectuser.ini", "E");
    if (c.targetHasStyles) d.Write("new/Slide Styles/styles.ini", "OLD");
    EXPECT_EQ(ImportUserStylesAndEffects(d.U("old/styles"), d.U("old/effects"), d.U("new")), c.result);
    EXPECT_EQ(d.Exists("new/Slide Styles/styles.ini") ? d.Read("new/Slide Styles/styles.ini") : "", c.stylesFile);
    // An existing styles.ini blocks only itself. In the second row frame.png still arrives
    // although the call returns false.
    EXPECT_EQ(d.Exists("new/Slide Styles/frame.png"), c.stylesMarker) << "a folder without its marker stays out";
    EXPECT_EQ(d.Exists("new/Transitions/effectuser.ini"), c.transitions);
    EXPECT_EQ(d.Exists("new/Transitions/swirl/swirl.effsrc"), c.transitions);
  }
}

TEST(JoinFileNames, LastComponentsJoinedAndABarCannotSplitAName) {
  // Slash and backslash both separate components and a trailing one is ignored, so the last path
  // gives "Kro 10" and not an empty name.
  EXPECT_EQ(JoinFileNames({u"/home/u/.config/Kro 11.0", u"/home/u/.config/Kro 12.0/", u"C:\\Users\\Kro 10\\"}),
            u"Kro 11.0|Kro 12.0|Kro 10");
  // The bar separates the entries of the drop-down, so one inside a name becomes U+00A6. Left
  // alone, "one|two" would be two entries and "three" would move from index 1 to 2.
  EXPECT_EQ(JoinFileNames({u"/a/one|two", u"/a/three"}), u"one\u00A6two|three");
  EXPECT_EQ(JoinFileNames({}), u"");
}

// The program's controls on the offscreen video driver; the dialog forms are found
// through the factory.
class ImportSettingsDialog : public qvtest::TDrawnControlsSuite {
 protected:
  // A failed assertion here keeps the test body from running. Calls is static and outlives the
  // fixture object, so it is emptied or a test would see the texts of the one before.
  void SetUp() override {
    Screen = std::make_unique<test::TOffscreenMainForm>();
    ASSERT_TRUE(Screen->Ready);
    Calls.clear();
  }
  void TearDown() override { Screen.reset(); }

  static void Closed(void*, const std::u16string& chosen) { Calls.push_back(chosen); }
  static TImportSettingsClosed Callback() { return TImportSettingsClosed::FromCode(&Closed, nullptr); }
  // The condition never holds, so events are handled for the whole time given.
  void Pump(int ms = 100) { Screen->App.PumpUntil([] { return false; }, ms); }

  std::unique_ptr<test::TOffscreenMainForm> Screen;
  // Makes the form with the normal factory and notes it, so that a test can reach a form it did
  // not open itself.
  static TFormServices* Recording(uint8_t kind, TFColorA background) {
    Made.push_back(DrawFormFactory(kind, background));
    return Made.back();
  }
  static inline std::vector<std::u16string> Calls;
  static inline std::vector<TFormServices*> Made;
};

TEST_F(ImportSettingsDialog, ListsTheLastComponentsWithTheLastPreselected) {
  const std::vector<std::vector<std::u16string>> lists = {
      {u"/u/cfg/Kro 10.0", u"/u/cfg/Kro 11.0/", u"/u/cfg/Kro 11.5"},
      {u"/u/cfg/Only one"},
  };
  // Calls is not cleared between the two lists, so this running count shows that each freed form
  // adds exactly one entry.
  size_t told = 0;
  for (const auto& candidates : lists) {
    SCOPED_TRACE(std::string(candidates.back().begin(), candidates.back().end()));
    TKroImportSettingsFrame* dialog = ShowImportSettings(candidates, Callback());
    ASSERT_NE(dialog, nullptr);
    TFormServices* services = dialog->Services;
    EXPECT_TRUE(IsFormShown(services));
    EXPECT_EQ(services->Kind, 2);
    EXPECT_EQ(services->GetCaption(), u"Import settings");
    EXPECT_EQ(dialog->Choice->GetCaption(), JoinFileNames(candidates));
    EXPECT_EQ(dialog->Choice->Items.Count(), static_cast<int32_t>(candidates.size()));
    EXPECT_EQ(dialog->Choice->ShownText(), candidates.size() == 1 ? u"Only one" : u"Kro 11.5");
    EXPECT_EQ(dialog->SelectedIndex(), static_cast<int32_t>(candidates.size()) - 1);
    // Three lines: the label, the drop-down and an empty one; the window fits them.
    ASSERT_EQ(dialog->Options->LineCount(), 3);
    EXPECT_EQ(dialog->Options->LineAt(0)->Props[0]->GetCaption(), u"Take over the settings of");
    EXPECT_EQ(dialog->Width, 350);
    EXPECT_EQ(dialog->Height, dialog->Options->ContentHeight + dialog->ButtonsPanel->Height);
    EXPECT_FALSE(dialog->Options->ScrollBarShown());
    const TRect choice = dialog->Choice->GetBoundsRect();
    EXPECT_GE(choice.left, 15);
    // The right edge is the offset from the frame in screen coordinates plus the control's width.
    // With a margin of 15 it may reach 350 - 15 = 335.
    EXPECT_LE(dialog->Choice->ClientToScreen().x - dialog->ClientToScreen().x + choice.right - choice.left, 335);
    EXPECT_EQ(dialog->OkButton->GetCaption()->Text.find(u"OK") != std::u16string::npos, true);
    EXPECT_EQ(Calls.size(), told) << "nothing is told while the dialog is open";
    TRefObject::Free(services);
    EXPECT_EQ(Calls.size(), ++told);
  }
  EXPECT_EQ(Calls, (std::vector<std::u16string>{u"", u""})) << "freed without OK: an empty text";
}

TEST_F(ImportSettingsDialog, EveryWayOfClosingTellsTheCallbackOnceWhenTheFormIsFreed) {
  const std::vector<std::u16string> candidates = {u"/u/cfg/Kro 10.0", u"/u/cfg/Kro 11.0", u"/u/cfg/Kro 11.5"};
  enum { kOk, kOkFirst, kCancel, kEscape, kEnter, kEnterOnChoice, kWindowClose, kOkTwice };
  const struct {
    const char* Name;
    int Action;
    const char16_t* Expected;
  } cases[] = {
      {"OK on the preselected entry", kOk, u"/u/cfg/Kro 11.5"},
      {"OK after picking the first", kOkFirst, u"/u/cfg/Kro 10.0"},
      {"Cancel", kCancel, u""},
      {"Escape", kEscape, u""},
      {"Enter", kEnter, u"/u/cfg/Kro 11.5"},
      {"Enter with the drop-down focused", kEnterOnChoice, u"/u/cfg/Kro 11.5"},
      {"the window manager's close", kWindowClose, u""},
      {"OK clicked twice before the form goes", kOkTwice, u"/u/cfg/Kro 11.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Calls.clear();
    TKroImportSettingsFrame* dialog = ShowImportSettings(candidates, Callback());
    ASSERT_NE(dialog, nullptr);
    auto* services = static_cast<TDrawFormServices*>(dialog->Services);
    // Counted with the dialog open, so its end shows as one form less.
    const int32_t formsBefore = TFormServices::InstanceCount();
    switch (c.Action) {
      // The value is the entry's index as text. The case then falls through to the OK click.
      case kOkFirst: dialog->Choice->SetValue(u"0"); [[fallthrough]];
      case kOk: dialog->OkButton->Click(); break;
      // The form still exists after the first click, so the second one reaches it; the result must
      // hold one text, not two.
      case kOkTwice:
        dialog->OkButton->Click();
        dialog->OkButton->Click();
        break;
      case kCancel: dialog->CancelButton->Click(); break;
      case kEscape: services->Form->KeyEvent(0, 27, kkKeyDown); break;
      // With the focus on the drop-down's button, Enter must still confirm the dialog as it does
      // without it.
      case kEnterOnChoice: dialog->Choice->Button->SetFocus(); [[fallthrough]];
      case kEnter: services->Form->KeyEvent(0, 13, kkKeyDown); break;
      case kWindowClose: services->Form->Controller->Close(); break;
    }
    EXPECT_TRUE(Calls.empty()) << "told when freed, not when clicked";
    ASSERT_TRUE(Screen->App.PumpUntil([&] { return !Calls.empty(); }, 3000));
    // Pumping goes on after the first call, so that a second one would arrive in time to fail the
    // comparison.
    Pump();
    EXPECT_EQ(Calls, std::vector<std::u16string>{c.Expected});
    EXPECT_EQ(TFormServices::InstanceCount(), formsBefore - 1) << "the dialog's form is gone";
  }
}

TEST_F(ImportSettingsDialog, TheSettingsImportOffersItsCandidatesAndCopiesTheChoice) {
  ASSERT_NE(ShowImportSettingsDialog, nullptr) << "the program's start installs the dialog";
  qvtest::TTestDir d;
  d.Write("users/Kro 10.0/apr.ini", "[Main]\nA=10\n");
  d.Write("users/Kro 11.0/apr.ini", "[Main]\nA=11\n");
  auto importer = MakeRef<TKroImportSettings>();
  int finished = 0;
  importer->OnFinished = TImportSettingsFinished::FromCode(
      [](void* data, TKroImportSettings*) { ++*static_cast<int*>(data); }, &finished);
  // Has to be set before Run, which opens the dialog itself and hands out no pointer to it.
  FormFactoryHook = &Recording;
  // The folder "Kro 12.0" does not exist yet; the candidates are its two neighbours in "users".
  importer->Run(d.U("users/Kro 12.0"), u"12.0", u"");
  ASSERT_FALSE(Made.empty());
  ASSERT_TRUE(importer->Offered);
  EXPECT_EQ(finished, 0) << "the dialog does not block";
  // The newest form is the dialog; the user takes the older installation.
  TKroImportSettingsFrame* dialog = nullptr;
  for (TFrameControl* c : Made.back()->RootControl->Children)
    if (auto* dlg = dynamic_cast<TKroImportSettingsFrame*>(c)) dialog = dlg;
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->Choice->GetCaption(), u"Kro 10.0|Kro 11.0");
  // Index 0 is not the preselected entry, so A=10 in the copy proves that the user's choice was
  // followed; the preselection would give A=11.
  dialog->Choice->SetValue(u"0");
  dialog->OkButton->Click();
  ASSERT_TRUE(Screen->App.PumpUntil([&] { return finished == 1; }, 3000));
  EXPECT_EQ(d.Read("users/Kro 12.0/apr.ini"), "[Main]\nA=10\n");
}

}  // namespace
}  // namespace qv

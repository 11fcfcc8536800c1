// Drawn message boxes on offscreen forms: the geometry of laid-out boxes (wrapping,
// line breaks, minimum width, even sizes, buttons from the right), captions without
// ampersands, the default and cancel buttons, modal answers (a button, the window
// closed, Escape, the check box), the dialog form's two named buttons and the modal
// helper's OK / Cancel pair with Escape reported once.
#include "controls/MessageBox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "controls/ControlStyles.h"
#include "controls/DrawFormServices.h"
#include "controls/FrameCaption.h"
#include "controls/FrameDialogForm.h"
#include "controls/ModalFormHelper.h"
#include "controls/UnstyledControls.h"
#include "core/Paths.h"
#include "core/UString.h"
#include "gui/GuiTestUtil.h"
#include "gui/controls/FrameTestUtil.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"
#include "render3d/FormSurfaceHook.h"
#include "shell/Application.h"
#include "shell/WinForms.h"

using namespace qv;
using namespace qv::test;

namespace {

// Fits the FormSurfaceHook signature and ignores the flag. An object that is not a TDrawForm is
// refused with false. A TDrawForm gets a new surface drawn through a TWinDevDrawer, so the boxes
// can be drawn without a graphics device.
bool SoftwareSurfaceHook(TObject* object, bool) {
  auto* form = dynamic_cast<TDrawForm*>(object);
  if (!form) return false;
  form->SetSurface(Create<TDevDrawSurface>(Create<TWinDevDrawer>()));
  return true;
}

// Cuts each UTF-16 unit to one char, so the result is readable for ASCII only. That is enough for
// the captions compared here and for failure messages.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

std::string ButtonText(TFrameButton* b) { return b && b->Caption ? Narrow(b->Caption->Text) : "<none>"; }

// Each test runs between the SetUp and TearDown of this fixture. The forms a test makes are
// collected in FMade, and both global hooks are put back afterwards, so the tests do not influence
// each other through them.
class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument 0 keeps a driver that the environment already names.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // Both hooks are in place before the form layer starts and before a test makes its first form.
    // The exchange hands back the earlier values for TearDown.
    FSavedHook = std::exchange(FormSurfaceHook, &SoftwareSurfaceHook);
    FSavedFactory = std::exchange(FormFactoryHook, &DrawFormFactory);
    ASSERT_TRUE(InitWinForms(true));
    InitDrawForms();
  }
  void TearDown() override {
    // The newest form goes first. All forms must be gone before the finalizers below shut down the
    // layers they live on.
    for (auto it = FMade.rbegin(); it != FMade.rend(); ++it) TRefObject::Free(*it);
    FMade.clear();
    // The predicate is never true, so the pump ends only at its limit of 30. Calls still queued by
    // the freed forms get their turn here, before the deferred handlers are freed.
    FApp.PumpUntil([] { return false; }, 30);
    FreeDeferredHandlers();
    // The reverse of SetUp: the draw forms were started last and are shut down first.
    FinalizeDrawForms();
    FinalizeWinForms();
    FormSurfaceHook = FSavedHook;
    FormFactoryHook = FSavedFactory;
    ClearFormColor();
  }
  // Builds a box without running it. The caller must not free the result, because its form is
  // freed in TearDown. The default cancel index 1 lies past the end of a list with one button.
  TFrameMessageBox* Build(const std::u16string& text, std::vector<std::u16string> buttons, int32_t def = 0,
                          int32_t cancel = 1, const std::u16string& check = u"") {
    TMessageBoxRequest r;
    r.Text = text;
    r.Caption = u"Quorvane";
    r.CheckText = check;
    r.Buttons = std::move(buttons);
    r.DefaultIndex = def;
    r.CancelIndex = cancel;
    TFrameMessageBox* box = BuildMessageBox(r);
    // The form services are kept, not the box: freeing the form takes the box with it.
    if (box) FMade.push_back(box->Services);
    return box;
  }
  // Queues the call for the message loop. A test posts its user action first and then starts the
  // modal run, which blocks and delivers the call from within.
  void PostCall(TMethod<void(void*, int32_t, TObject*)> m) { FApp.App->PostCall(m, nullptr, 0, nullptr); }

  TAppScope FApp;
  // Services of the forms still to be freed, in the order they were made. A form that a modal run
  // releases by itself must not be added.
  std::vector<TFormServices*> FMade;
  TFormSurfaceHook FSavedHook = nullptr;
  TFormFactoryHook FSavedFactory = nullptr;
};

// One row of the geometry dump: the box, its lines and its buttons.
std::string Dump(const std::string& name, TFrameMessageBox* box) {
  // The row goes to the evidence file and is also streamed into the failed expectations, so a
  // failure shows the whole layout and not just one number.
  std::ostringstream s;
  s << name << ": box " << box->Width << "x" << box->Height << " message " << box->MessagePanel->Width << "x"
    << box->MessagePanel->Height << " buttons-panel " << box->ButtonPanel->Height << " |";
  for (TFrameCaption* l : box->TextLines)
    s << " line(" << l->GetPosition().x << "," << l->GetPosition().y << " " << l->Width << "x" << l->Height << ")";
  s << " |";
  for (TFrameButton* b : box->Buttons)
    s << " button(" << b->GetPosition().x << "," << b->GetPosition().y << " " << b->Width << "x" << b->Height << ")";
  return s.str();
}

// The user acts through a posted call on the newest form the factory made: 0 clicks
// button 1, 1 closes the window, 2 presses Escape, 3 ticks the check box and clicks
// button 0.
struct TBoxUser {
  int32_t Action = 0;
  // Middle of the box's window, written by action 0 only. The test compares it with the middle of
  // the owner.
  TPoint Centre;
  // Null until Factory has made a form. Nothing is ever taken out of Made, so only the newest
  // entry, whose modal run is still going on, may be followed.
  static TDrawFormServices* Newest() {
    return Made.empty() ? nullptr : static_cast<TDrawFormServices*>(Made.back());
  }
  // Static because FormFactoryHook takes a plain function. The real factory does the work and the
  // result is only noted down, which lets Act find a box whose pointer ShowMessageBox never hands
  // out.
  static TFormServices* Factory(uint8_t kind, TFColorA background) {
    TFormServices* s = DrawFormFactory(kind, background);
    Made.push_back(s);
    return s;
  }
  static inline std::vector<TFormServices*> Made;
  // Runs inside the modal loop of ShowMessageBox; the parameters only match the type PostCall
  // expects. Without a form, or without a box on it, nothing happens.
  void Act(void*, int32_t, TObject*) {
    TDrawFormServices* s = Newest();
    if (!s) return;
    TFrameMessageBox* box = nullptr;
    // The box is found by its type among the root's direct children. If there were several, the
    // last one would count.
    for (TFrameControl* c : s->RootControl->Children)
      if (auto* b = dynamic_cast<TFrameMessageBox*>(c)) box = b;
    if (!box) return;
    switch (Action) {
      case 0: {
        TRect r;
        // The bounds are read before the click, because the click ends the run and the form is
        // released after it. With bounds of 450, 390, 750, 510 the centre is (600, 450).
        s->GetBounds(r);
        Centre = TPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        box->GetButton(1)->Click();
        break;
      }
      case 1: s->Form->Controller->Close(); break;
      // 27 is the Escape key, sent to the form and not to a control, the way a key press would
      // arrive.
      case 2: s->Form->KeyEvent(0, 27, kkKeyDown); break;
      case 3:
        // Needs a request with a check text, since the first extra control is taken to be the
        // check box without a test. The tick comes before the click, which ends the run.
        static_cast<TFrameCheckBox*>(box->ExtraControls[0])->Toggle();
        box->GetButton(0)->Click();
        break;
    }
  }
};

// Answers in place of the user: it notes the request, ticks the check value and chooses button 1.
struct THook {
  static int32_t Answer(TMessageBoxRequest& r) {
    Seen = r;
    // Seen is static and outlives the request, so the copy must not go on pointing at the icon's
    // image.
    Seen.Icon = {};
    r.CheckValue = true;
    return 1;
  }
  static inline TMessageBoxRequest Seen;
};
}  // namespace

// Lays out one box per case and derives the expected positions from the sizes the box reports.
// Apart from the fixed margins and limits, no number depends on the font.
TEST_F(MessageBoxTest, GeometryOfLaidOutBoxes) {
  const std::u16string longLine =
      u"This sentence is long enough that it cannot possibly fit on one line of a message box, so the box "
      u"breaks it at the blanks between its words and never inside one of them.";
  // There is no blank to break at, so the 90 letters must stay on one line even though it is wider
  // than the wrap width of 420.
  const std::u16string wideWord(90, u'W');
  struct TCase {
    const char* Name;
    std::u16string Text;
    std::vector<std::u16string> Buttons;
    // The range allows for fonts of different widths in the wrapped case. The others are exact:
    // "first\r\rthird" has an empty middle line and so three lines, and CR LF counts as one break,
    // which makes three lines and not five.
    int32_t MinLines, MaxLines;
  };
  const std::vector<TCase> cases = {
      {"short", u"Done.", {u"Ok"}, 1, 1},
      {"long", longLine, {u"Yes", u"No", u"Cancel"}, 2, 10},
      {"wide-word", wideWord, {u"Ok"}, 1, 1},
      {"two-cr", u"first\rsecond\rthird", {u"Ok", u"Cancel"}, 3, 3},
      {"empty-middle", u"first\r\rthird", {u"Ok"}, 3, 3},
      {"cr-lf", u"one\r\ntwo\r\nthree", {u"Ok"}, 3, 3},
  };
  std::ofstream dump(std::string(QV_DIST_DIR) + "/../evidence/message-box-geometry.txt");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The last button is the cancel button, so a single button has index 0 for both roles.
    TFrameMessageBox* box = Build(c.Text, c.Buttons, 0, static_cast<int32_t>(c.Buttons.size()) - 1);
    ASSERT_TRUE(box);
    const std::string row = Dump(c.Name, box);
    dump << row << "\n";
    const int32_t W = box->MessagePanel->Width, H = box->MessagePanel->Height;
    const int32_t lines = static_cast<int32_t>(box->TextLines.size());
    EXPECT_GE(lines, c.MinLines) << row;
    EXPECT_LE(lines, c.MaxLines) << row;
    EXPECT_EQ(W % 2, 0) << row;
    EXPECT_EQ(H % 2, 0) << row;
    EXPECT_EQ(box->ButtonPanel->Height % 2, 0) << row;
    EXPECT_GE(W, 250);
    EXPECT_EQ(box->Width, W);
    // The button panel sits below the message panel at the same width, so only the heights add up.
    EXPECT_EQ(box->Height, H + box->ButtonPanel->Height);
    // Lines stacked without gaps, each one either within the wrap width or a lone word.
    int32_t y = box->TextLines[0]->GetPosition().y;
    // Collects the lines as shown. For the long sentence they must give the original again, which
    // means that the blank at a break stays on one of the lines and is not dropped.
    std::u16string joined;
    for (TFrameCaption* l : box->TextLines) {
      EXPECT_EQ(l->GetPosition().y, y) << row;
      EXPECT_GT(l->Height, 0) << "an empty line still takes a line's height: " << row;
      y += l->Height;
      // Only a line with a blank in it could have been broken further. A lone word has no such
      // place and may be wider.
      if (l->Text.find(u' ') != std::u16string::npos) {
        EXPECT_LE(l->Width, 420) << Narrow(l->Text);
      }
      EXPECT_EQ(l->Text.find_first_of(u"\r\n"), std::u16string::npos) << "no break character is shown";
      joined += l->Text;
    }
    if (c.Text == longLine) {
      EXPECT_EQ(joined, longLine) << "wrapping keeps every character";
    }
    if (c.Text == wideWord) {
      EXPECT_GT(box->TextLines[0]->Width, 420);
    }
    // Buttons from the right: the last one's right edge at W - 10, gaps of 8, centred.
    int32_t right = W - 10;
    // Walks from the last button to the first. With W = 250 the last one ends at 240; if it is 80
    // wide it starts at 160, and the button before it must end at 152.
    for (auto it = box->Buttons.rbegin(); it != box->Buttons.rend(); ++it) {
      TFrameButton* b = *it;
      EXPECT_EQ(b->GetPosition().x + b->Width, right) << row;
      EXPECT_EQ(b->GetPosition().y, (box->ButtonPanel->Height - b->Height) / 2);
      right = b->GetPosition().x - 8;
    }
    // The window's client area is the box.
    TRect bounds;
    box->Services->GetBounds(bounds);
    auto* services = static_cast<TDrawFormServices*>(box->Services);
    EXPECT_EQ(services->Form->ClientSize().cx, box->Width);
    EXPECT_EQ(services->Form->ClientSize().cy, box->Height);
  }
  TFrameMessageBox* shortBox = Build(u"Done.", {u"Ok"});
  // 250 is the least width, reached because neither the text nor the button needs more.
  EXPECT_EQ(shortBox->MessagePanel->Width, 250) << "a short text and one short button";
  EXPECT_EQ(Build(u"first\rsecond\rthird", {u"Ok"})->MessagePanel->Height % 2, 0);
}

TEST_F(MessageBoxTest, LengthsFollowTheDisplayScale) {
  // A box on a 150 % root: every design length is scaled, sizes stay even.
  Ref<TRecordingDevice> device = MakeRef<TRecordingDevice>();
  Ref<TStylesStore> store = BuiltInStore(ssLightScheme);
  // 144 dpi against the usual 96 is the factor 1.5 behind the numbers below.
  auto styles = Ref<TControlStyles>::Adopt(Create<TControlStyles>(store.Get(), 144, 144));
  auto root = Ref<TFrameControl>::Adopt(Create<TStyledRoot>(device->CreateRootFrame(), styles.Get()));
  root->SetSize(800, 600);
  auto* box = Create<TFrameMessageBox>(root.Get(), false, true, true);
  // Gives up the creator's reference. The box stays alive through its parent until the root is
  // dropped at the end of the test.
  TRefObject::Release(box);
  box->AddButton(u"Ok");
  // The caller scales the wrap width itself: 420 becomes 630.
  box->AddTextLine(u"Done.", box->Scale(420));
  EXPECT_EQ(box->MessagePanel->Width, 376) << "250 at 150 % is 375, made even";
  // The design margins are 16 on the left and 24 at the top, so 24 and 36 here.
  EXPECT_EQ(box->TextLines[0]->GetPosition().x, 24);
  EXPECT_EQ(box->TextLines[0]->GetPosition().y, 36);
  EXPECT_EQ(box->MessagePanel->Height % 2, 0);
  // 72 is the scaled margin of 36 above and below. It is even, so only an odd line height adds the
  // extra pixel: a line of 23 gives 23 + 72 + 1 = 96.
  EXPECT_EQ(box->MessagePanel->Height, box->TextLines[0]->Height + 72 + (box->TextLines[0]->Height & 1));
  TFrameButton* b = box->GetButton(0);
  // The right margin of 10 becomes 15.
  EXPECT_EQ(b->GetPosition().x + b->Width, 376 - 15);
  const std::u16string words = u"Many small words that together make a line much wider than the wrap width allows here";
  box->AddTextLine(words, box->Scale(420));
  for (size_t i = 1; i < box->TextLines.size(); ++i) EXPECT_LE(box->TextLines[i]->Width, 630);
  EXPECT_GE(box->TextLines.size(), 2u);
  // The controls go first, then the handlers they left behind, while the styles and the device
  // still exist.
  root = nullptr;
  FreeDeferredHandlers();
}

// A long text breaks where cutting the last word again and again until the line fits
// breaks it, each line measured on its own; a text of half a megabyte (a language file's
// text gone wrong) is laid out too, every line within the width or a single word.
TEST_F(MessageBoxTest, LongTextsBreakWhereCuttingWordByWordBreaksThem) {
  Ref<TRecordingDevice> device = MakeRef<TRecordingDevice>();
  Ref<TStylesStore> store = BuiltInStore(ssLightScheme);
  auto styles = Ref<TControlStyles>::Adopt(Create<TControlStyles>(store.Get(), 96, 96));
  auto root = Ref<TFrameControl>::Adopt(Create<TStyledRoot>(device->CreateRootFrame(), styles.Get()));
  root->SetSize(800, 600);
  // Each call lays the text out in a new box on the same root and returns the box with the texts
  // of its lines. The box can be used until the root is dropped.
  const auto lines = [&](const std::u16string& text) {
    auto* box = Create<TFrameMessageBox>(root.Get(), false, true, true);
    TRefObject::Release(box);
    box->AddTextLine(text, 420);
    std::vector<std::u16string> out;
    for (TFrameCaption* c : box->TextLines) out.push_back(c->Text);
    return std::make_pair(box, out);
  };
  // Words of every length, a word wider than the width, tabs and runs of blanks.
  std::u16string text;
  const char16_t* words[] = {u"a", u"fjord", u"W&W", u"\U0001F3B5", u"e\u0301t\u00E9", u"supercalifragilistic",
                             u"mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm", u"of"};
  // Since 7 is -1 modulo 8, the index runs 0, 7, 6, 5 and so on, which uses all eight words in
  // turn. Every fifth separator is a run with a tab in it.
  for (int i = 0; text.size() < 1500; ++i) text += std::u16string(words[i * 7 % 8]) + (i % 5 ? u" " : u" \t  ");
  auto [box, got] = lines(text);
  // The expected lines are measured in the font the box really uses, otherwise the two results
  // could differ without an error in the breaking.
  TFontParams font = box->TextLines[0]->Font;
  const auto widthOf = [&](const std::u16string& t) {
    int32_t l = 0, r = 0;
    return t.empty() ? 0 : TextServices()->MeasureText(font, t, 1, int32_t(t.size()), l, r);
  };
  std::vector<std::u16string> expected;
  // "W&W" loses its ampersand in the box too, so both sides must start from the same text.
  std::u16string rest = RemoveAllAmpersands(text);
  do {
    std::u16string line = rest;
    rest.clear();
    // Cuts the last word until the line fits. If "aa bb cc" is too wide, start is 6: "cc" moves to
    // rest and "aa bb " stays, its blank included. Cut words go in front of rest, which keeps
    // their order.
    while (widthOf(line) > 420) {
      size_t end = line.size();
      while (end > 0 && (line[end - 1] == u' ' || line[end - 1] == u'\t')) --end;
      size_t start = end;
      while (start > 0 && line[start - 1] != u' ' && line[start - 1] != u'\t') --start;
      // A single word is left, or only blanks. It stays on the line however wide it is; without
      // this stop the line would become empty and the outer loop would never end.
      if (start == 0) break;
      rest = line.substr(start) + rest;
      line.resize(start);
    }
    expected.push_back(line);
  } while (!rest.empty());
  // Makes sure the text really wraps many times, so that the comparison below says something.
  EXPECT_GT(expected.size(), 10u);
  EXPECT_EQ(got, expected);

  // Compared by its properties only: the loop above measures the whole remaining text again for
  // each word it cuts, far too slow at this size. The text has no ampersand, so the joined lines
  // must equal it exactly.
  std::u16string large;
  while (large.size() < 500000) large += u"Gr\u00FC\u00DFe, this text came from a language file gone wrong; ";
  auto [bigBox, big] = lines(large);
  std::u16string joined;
  for (size_t i = 0; i < big.size(); ++i) {
    joined += big[i];
    // True with one blank, where both searches find the same place, and with none, where both
    // return npos.
    const bool oneWord = big[i].find_first_of(u" \t") == big[i].find_last_of(u" \t") ;
    EXPECT_TRUE(bigBox->TextLines[i]->GetPreferredWidth() <= 420 || oneWord) << i;
  }
  // Compared inside EXPECT_TRUE so that a failure does not print half a megabyte twice.
  EXPECT_TRUE(joined == large) << "every character on one of the lines";
  EXPECT_GT(big.size(), 1000u);
  root = nullptr;
  FreeDeferredHandlers();
}

TEST_F(MessageBoxTest, IconPlacesTheTextBesideIt) {
  // The stock icons come from the installed tree.
  const std::u16string savedFolder = ProgramFolder;
  SetProgramFolderForTests(UTF8ToUnicode(std::string(QV_DIST_DIR) + "/KroX/Main/"));
  SetIconUtils(Create<TDefIconUtils>());
  // The destructor undoes the folder and the icon utilities on every way out, also when an ASSERT
  // leaves the test early.
  struct TRestore {
    std::u16string Folder;
    ~TRestore() {
      SetIconUtils(Create<TDefIconUtils>());
      SetProgramFolderForTests(Folder);
    }
  } restore{savedFolder};
  TMessageBoxRequest r;
  r.Text = u"With an icon";
  r.Buttons = {u"Ok"};
  LoadStockIcon(r.Icon, sikInformation);
  ASSERT_TRUE(r.Icon.Image) << "the information icon from the installed icon pack";
  TFrameMessageBox* box = BuildMessageBox(r);
  ASSERT_TRUE(box);
  // The box was not made by Build, because the request needs an icon, so its form has to be
  // registered for TearDown by hand.
  FMade.push_back(box->Services);
  EXPECT_FALSE(r.Icon.Image) << "the box released the icon";
  ASSERT_EQ(box->Icon->Width, 32);
  // Icon and text share a block as high as the taller of the two, and the icon is centred in it.
  // With an icon of 32 and a line of 16 the block is 32, the icon lies at y = 24 and the panel is
  // 32 + 48 = 80 high.
  const int32_t block = std::max(box->Icon->Height, box->TextLines[0]->Height);
  EXPECT_EQ(box->Icon->GetPosition().x, 24);
  EXPECT_EQ(box->Icon->GetPosition().y, 24 + (block - box->Icon->Height) / 2);
  // Left margin, icon width and gap: the text starts at 72.
  EXPECT_EQ(box->TextLines[0]->GetPosition().x, 24 + 32 + 16);
  EXPECT_EQ(box->MessagePanel->Height, block + 48 + (block & 1));

  // A wanted size other than the bitmap's scales the picture to it.
  TMessageBoxIcon icon;
  LoadStockIcon(icon, sikWarning);
  icon.Width = icon.Height = 48;
  SetMessageBoxIcon(box->Icon, icon, true);
  EXPECT_EQ(box->Icon->Width, 48);
  // The horizontal axis carries the scale. A bitmap 32 wide shown at 48 gives 1.5.
  EXPECT_FLOAT_EQ(box->Icon->AxisX.x, 48.0f / float(box->Icon->Bitmap->Width()));
  TMessageBoxIcon none;
  SetMessageBoxIcon(box->Icon, none, true);
  EXPECT_FALSE(box->Icon->Bitmap);
  // Both numbers lie outside the stock kinds, and such an icon stays without an image.
  for (uint8_t kind : {uint8_t(0), uint8_t(7)}) {
    LoadStockIcon(icon, kind);
    EXPECT_FALSE(icon.Image) << int(kind);
  }
  // Every stock icon of the installed pack at each drawn size, with see-through corners
  // and an opaque centre.
  for (uint8_t kind = sikError; kind <= sikFolder; ++kind) {
    std::u16string name;
    GetIconUtils()->GetStockIconName(name, kind);
    for (int32_t n : {16, 24, 32, 48}) {
      TImage* image = GetNamedIconBitmap(name, false, n, n);
      ASSERT_TRUE(image) << Narrow(name) << " " << n;
      TBitmap* bitmap = image->GetBitmap();
      EXPECT_EQ(bitmap->Width(), n);
      EXPECT_EQ(bitmap->Height(), n);
      uint32_t corner = 0, centre = 0;
      // Reads one pixel at the top left and one in the middle, at (8, 8) for size 16. The top byte
      // is alpha: 0 is see-through, 255 opaque.
      bitmap->ReadRow32(&corner, 0, 0, 0, 1);
      bitmap->ReadRow32(&centre, 0, n / 2, n / 2, 1);
      EXPECT_EQ(corner >> 24, 0u) << Narrow(name) << " " << n;
      EXPECT_EQ(centre >> 24, 255u) << Narrow(name) << " " << n;
      // The image belongs to the caller and is freed in each round.
      image->Free();
    }
  }
}

TEST_F(MessageBoxTest, CaptionsLoseEveryAmpersandAndTheDefaultsAreSet) {
  TFrameMessageBox* box = Build(u"Save?", {u"Save &as", u"A && B", u"&Cancel"}, 0, 2);
  ASSERT_EQ(box->Buttons.size(), 3u);
  EXPECT_EQ(ButtonText(box->GetButton(0)), "Save as");
  // Both ampersands go, so the two blanks around them are left side by side. A doubled ampersand
  // is not kept as a literal one.
  EXPECT_EQ(ButtonText(box->GetButton(1)), "A  B");
  EXPECT_EQ(ButtonText(box->GetButton(2)), "Cancel");
  // An index past the last button gives null.
  EXPECT_FALSE(box->GetButton(3));
  EXPECT_TRUE(box->GetButton(0)->IsDefault());
  EXPECT_TRUE(box->GetButton(0)->Focused);
  // The default button's helper also knows the cancel button, which is how Escape finds its
  // answer.
  auto* helper = box->GetButton(0)->Helper;
  EXPECT_EQ(helper->CancelButton, box->GetButton(2));

  // An empty button list still gives a box that can be closed: it gets one "Ok" button with both
  // roles.
  TFrameMessageBox* bare = Build(u"Nothing to choose", {}, 0, 0);
  ASSERT_EQ(bare->Buttons.size(), 1u);
  EXPECT_EQ(ButtonText(bare->GetButton(0)), "Ok");
  EXPECT_TRUE(bare->GetButton(0)->IsDefault());
  EXPECT_EQ(bare->GetButton(0)->Helper->CancelButton, bare->GetButton(0)) << "the only button is also Cancel";

  TFrameMessageBox* checked = Build(u"Text", {u"Ok"}, 0, 0, u"Don't &show again");
  ASSERT_EQ(checked->ExtraControls.size(), 1u);
  auto* check = dynamic_cast<TFrameCheckBox*>(checked->ExtraControls[0]);
  ASSERT_TRUE(check);
  EXPECT_EQ(Narrow(check->GetCaption()->Text), "Don't show again");
  // The check box comes below the text, so its top lies under the bottom of the first line.
  EXPECT_GT(check->GetPosition().y, checked->TextLines[0]->GetPosition().y + checked->TextLines[0]->Height);
}

TEST_F(MessageBoxTest, ModalRunsAnswerTheButtonOrTheCancelIndex) {
  TBoxUser driver;
  const std::u16string buttons[] = {u"&Yes", u"&No", u"Cancel"};
  // The program's main window stays open over the runs: the box centres on it.
  TFormServices* main = CreateFormServices(0, false);
  FMade.push_back(main);
  main->SetBounds(TRect{300, 200, 900, 700});
  main->SetState(fsShown, true);
  // Swapped only after the main window exists, so Made holds nothing but box forms. TearDown puts
  // the factory back.
  FormFactoryHook = &TBoxUser::Factory;
  // The main window is already counted, so each run must come back to this number.
  const int32_t before = TFormServices::InstanceCount();
  struct TCase {
    int32_t Action, Expected;
  };
  // Clicking button 1 answers 1. Closing the window and pressing Escape both answer the cancel
  // index, 2.
  for (const TCase c : {TCase{0, 1}, TCase{1, 2}, TCase{2, 2}}) {
    driver.Action = c.Action;
    PostCall(TMethod<void(void*, int32_t, TObject*)>::Bind<&TBoxUser::Act>(&driver));
    // The number after the array is the index of the last button, not a count: 2 stands for three
    // buttons. The last two arguments are the default and the cancel index.
    EXPECT_EQ(ShowMessageBox(main, u"Replace the file?", u"Quorvane", buttons, 2, TMessageBoxIcon{}, 0, 2),
              c.Expected)
        << c.Action;
    EXPECT_EQ(TFormServices::InstanceCount(), before) << "the box is released after its run";
    if (c.Action == 0) {
      // The owner spans 300 to 900 and 200 to 700, so its middle is (600, 450). The slack of 2
      // covers the halving of odd sizes.
      EXPECT_LE(std::abs(driver.Centre.x - 600) + std::abs(driver.Centre.y - 450), 2) << "centred on the owner";
    }
  }
  driver.Action = 3;
  bool check = false;
  PostCall(TMethod<void(void*, int32_t, TObject*)>::Bind<&TBoxUser::Act>(&driver));
  // The last index 1 offers only the first two buttons, and Cancel is left out. Button 0 is
  // clicked after the tick, so the answer is 0 and the tick must reach the caller's variable.
  EXPECT_EQ(ShowMessageBoxEx(main, u"Text", u"Quorvane", u"Remember", buttons, 1, &check, TMessageBoxIcon{}, 0, 1),
            0);
  EXPECT_TRUE(check) << "the check value follows the box";
}

TEST_F(MessageBoxTest, TheHookAnswersForTheUser) {

  TMessageBoxHook saved = std::exchange(MessageBoxHook, &THook::Answer);
  const std::u16string buttons[] = {u"A", u"B"};
  bool check = false;
  TMessageBoxIcon icon;
  LoadStockIcon(icon, sikQuestion);
  // No user action is posted, so the call can only return because the hook answers. It must pass
  // on the hook's index 1 and its check value.
  EXPECT_EQ(ShowMessageBoxEx(nullptr, u"Text", u"Caption", u"Check", buttons, 1, &check, icon, 0, 1), 1);
  MessageBoxHook = saved;
  EXPECT_TRUE(check);
  // Last index 1 means two buttons in the request.
  EXPECT_EQ(THook::Seen.Buttons.size(), 2u);
  EXPECT_EQ(Narrow(THook::Seen.Caption), "Caption");
}

TEST_F(MessageBoxTest, DialogFormEndsWithItsNamedButtons) {
  auto* services = CreateFormServices(4, true);
  ASSERT_TRUE(services);
  FMade.push_back(services);
  services->MainForm = false;
  auto* dialog = Create<TFrameDialogForm>(services->RootControl, true, true, true);
  TRefObject::Release(dialog);
  TButtonsPanel* panel = dialog->GetButtonsPanel();
  TFrameButton* ok = panel->AddButton(u"Ok", kDialogOkName, dialog);
  TFrameButton* cancel = panel->AddButton(u"Cancel", kDialogCancelName, dialog);
  ASSERT_TRUE(ok && cancel);
  // The size is that of the client part alone; the dialog grows by the height of the buttons panel
  // below it.
  dialog->SetClientSize(300, 120);
  const int32_t ph = panel->GetPreferredHeight(0);
  EXPECT_EQ(ph, std::max(ok->Height, cancel->Height) + 26);
  // 20 for the two edges and 8 for the gap between the buttons.
  EXPECT_EQ(panel->GetPreferredWidth(), 20 + 8 + ok->Width + cancel->Width);
  EXPECT_EQ(dialog->Height, 120 + ph);
  EXPECT_EQ(dialog->GetClientPanel()->GetBoundsRect(), (TRect{0, 0, 300, 120}));
  EXPECT_EQ(panel->GetBoundsRect(), (TRect{0, 120, 300, 120 + ph}));
  EXPECT_EQ(cancel->GetPosition().x + cancel->Width, 290);
  EXPECT_EQ(ok->GetPosition().x + ok->Width, cancel->GetPosition().x - 8);

  // Clicks whichever button is set when the posted call arrives, so one driver serves both runs.
  struct TDriver {
    TFrameButton* Button;
    void Act(void*, int32_t, TObject*) { Button->Click(); }
  } driver{ok};
  // The same form is run twice, so a finished run must leave it ready for the next one. Ok gives 1
  // and Cancel gives 0.
  for (auto [button, expected] : {std::pair{ok, 1}, std::pair{cancel, 0}}) {
    driver.Button = button;
    PostCall(TMethod<void(void*, int32_t, TObject*)>::Bind<&TDriver::Act>(&driver));
    EXPECT_EQ(ShowModalForm(services, nullptr), expected);
  }
}

TEST_F(MessageBoxTest, ModalHelperReportsOkCancelAndEscapeOnce) {
  TFrameTree tree(400, 60);
  auto* panel = tree.Add<TFrameControl>(tree.Root.Get(), TRect{0, 0, 400, 60});
  struct TLog {
    std::vector<int32_t> Results;
    void Heard(TModalFormHelper*, int32_t r) { Results.push_back(r); }
  } log;
  auto helper = MakeRef<TModalFormHelper>(panel, mfhOk | mfhCancel);
  helper->OnResult = TModalFormHelper::TResultCallback::Bind<&TLog::Heard>(&log);
  ASSERT_TRUE(helper->OkButton && helper->CancelButton);
  EXPECT_EQ(ButtonText(helper->OkButton), "Ok");
  EXPECT_EQ(ButtonText(helper->CancelButton), "Cancel");
  // The margin is 10, so Cancel ends at 400 - 10. The gap to Ok is 10 as well, unlike the 8 in a
  // message box.
  EXPECT_EQ(helper->CancelButton->GetPosition().x + helper->CancelButton->Width, 390);
  EXPECT_EQ(helper->OkButton->GetPosition().x + helper->OkButton->Width, helper->CancelButton->GetPosition().x - 10);
  EXPECT_EQ(helper->OkButton->GetPosition().y, (60 - helper->OkButton->Height) / 2);
  // The helper is not called here. It has to notice the panel's new size by itself and move its
  // buttons.
  panel->SetSize(300, 60);
  EXPECT_EQ(helper->CancelButton->GetPosition().x + helper->CancelButton->Width, 290) << "follows the panel's size";

  helper->OkButton->Click();
  helper->CancelButton->Click();
  // Escape from a focused control bubbles to the root: one result, and the key stops.
  auto* focused = tree.Add<TFrameControl>(panel, TRect{0, 0, 10, 10});
  // The focused control lies inside the panel and is neither of the two buttons, so the result
  // must come from the key's way up.
  focused->SetFocus();
  auto key = MakeRef<TKeyboardData>();
  key->Key = 27;
  tree.Root->DispatchKey(key.Get());
  // One entry for Ok, one for the Cancel click and one for Escape. A second report of the same key
  // would add another 2.
  EXPECT_EQ(log.Results, (std::vector<int32_t>{1, 2, 2}));
  EXPECT_TRUE(key->Handled);

  // With the Cancel button disabled Escape still answers Cancel, once.
  helper->CancelButton->SetEnabled(false);
  log.Results.clear();
  // A new key object is needed, since the first one is already marked as handled.
  auto again = MakeRef<TKeyboardData>();
  again->Key = 27;
  tree.Root->DispatchKey(again.Get());
  EXPECT_EQ(log.Results, (std::vector<int32_t>{2}));

  // A caption callback replaces the language file.
  struct TCaptions {
    // Receives the result code of a button and writes that button's caption into c.
    void Give(TModalFormHelper*, int32_t r, std::u16string& c) { c = r == mfrOk ? u"Apply" : u"Discard"; }
  } captions;
  helper->OnCaption = TModalFormHelper::TCaptionCallback::Bind<&TCaptions::Give>(&captions);
  // The new callback takes effect on the buttons with this call.
  helper->UpdateCaptions();
  EXPECT_EQ(ButtonText(helper->OkButton), "Apply");
  EXPECT_EQ(ButtonText(helper->CancelButton), "Discard");
  // Detached while the panel still exists. The captions object is declared after the helper and
  // destroyed before it, so the callback must not be used any more.
  helper->Detach();
}

// The drawn form services over offscreen SDL windows: keys to the newest popup,
// popups closed by presses, activation and their owner's hiding, the minimum size
// against the dragged edge, states, modal runs, closing, the remembered normal bounds,
// the empty answers after the form is gone, shared styles and the text-input levels.
#include "controls/DrawFormServices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "controls/ControlStyles.h"
#include "controls/StylesStore.h"
#include "controls/WinMenuServices.h"
#include "gui/GuiTestUtil.h"
#include "imaging/SysBitmap.h"
#include "render3d/FormSurfaceHook.h"
#include "shell/Application.h"
#include "shell/WinForms.h"

using namespace qv;
using namespace qv::test;

namespace {

// Logs the keys that reach it through the form's root control.
class TKeyLog : public TFrameControl {
  QV_CLASS(TKeyLog, TFrameControl)
 public:
  TKeyLog(TDrawFrame* frame, std::vector<std::string>* log, std::string tag)
      : TFrameControl(frame), Log(log), Tag(std::move(tag)) {}
  std::vector<std::string>* Log;
  std::string Tag;
  // Logs key presses as tag and code, so 'A' sent to "main" reads "main:65". Other kinds of key
  // event are marked handled as well but leave no entry.
  void KeyEvent(TKeyboardData* key) override {
    if (key->Kind == kkKeyDown) Log->push_back(Tag + ":" + std::to_string(key->Key));
    key->Handled = true;
  }
};

// Gives a drawn form a software surface, so no graphics device is needed and a test can read the
// painted pixels back. An object that is not a drawn form is refused.
bool SoftwareSurfaceHook(TObject* object, bool) {
  auto* form = dynamic_cast<TDrawForm*>(object);
  if (!form) return false;
  form->SetSurface(Create<TDevDrawSurface>(Create<TWinDevDrawer>()));
  return true;
}

class TTestClient : public TTextInputClient {
  QV_CLASS(TTestClient, TTextInputClient)
 public:
  // The reasons in the order they arrived, which shows whether the services pass notifications on
  // to the client's earlier handler.
  std::vector<int> Seen;
  // The text methods are bare stubs: these tests look at notifications and at which client is
  // attached, not at the text.
  bool ReplaceRange(const std::u16string&, int32_t, int32_t) override { return true; }
  void GetRange(std::u16string& text, int32_t, int32_t) override { text.clear(); }
  int32_t GetLength() override { return 0; }
  void Heard(TTextInputClient*, uint8_t reason, int64_t) { Seen.push_back(reason); }
};

class DrawFormServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument 0 keeps a driver already chosen in the environment. It has to be set
    // before the window system starts below, which is when SDL picks its driver.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // Both hooks are global, so the previous values are saved here and put back in TearDown.
    FSavedHook = std::exchange(FormSurfaceHook, &SoftwareSurfaceHook);
    FSavedFactory = std::exchange(FormFactoryHook, &DrawFormFactory);
    ASSERT_TRUE(InitWinForms(true));
    InitDrawForms();
    // Services left alive by an earlier test would show up here, before they can disturb the
    // checks on which form is the main one.
    ASSERT_EQ(TFormServices::InstanceCount(), 0);
  }
  void TearDown() override {
    // Newest first: the tests make popups and dialogs after their owners, so these are gone before
    // the services they refer to.
    for (auto it = FMade.rbegin(); it != FMade.rend(); ++it) TRefObject::Free(*it);
    FMade.clear();
    // The condition is never met, so this runs for its whole time limit and lets posted work
    // finish before the systems it needs are shut down, in the reverse order of their start.
    FApp.PumpUntil([] { return false; }, 50);
    FreeDeferredHandlers();
    FinalizeDrawForms();
    FinalizeWinForms();
    FormSurfaceHook = FSavedHook;
    FormFactoryHook = FSavedFactory;
    ClearFormColor();
  }
  // Services of the kind with a focused key logger on their root control.
  TDrawFormServices* Make(uint8_t kind, const std::string& tag, TRect bounds = {100, 100, 400, 300}) {
    // The cast relies on DrawFormFactory being installed by SetUp. The services are listed for
    // TearDown at once, before anything else is done with them.
    auto* s = static_cast<TDrawFormServices*>(CreateFormServices(kind, false));
    FMade.push_back(s);
    s->SetBounds(bounds);
    auto* log = Create<TKeyLog>(s->RootControl->CreateChildFrame(), &Keys, tag);
    // Kept to a 50 × 50 corner, so that the rest of the client area shows the plain form
    // background.
    log->SetBounds(TRect{0, 0, 50, 50});
    // Gives up the reference from Create. The control is used after this, so its frame must
    // already be holding it.
    TRefObject::Release(log);
    // A key given to a form ends at its focused control, so without the focus the logger would
    // hear nothing.
    log->SetFocus();
    return s;
  }
  // Enters at the form, where a window's keys arrive, so the choice between the form and its
  // popups is part of what is tested.
  void Key(TDrawFormServices* s, uint16_t key) { s->Form->KeyEvent(0, key, kkKeyDown); }
  bool Shown(TDrawFormServices* s) { return s->GetState(fsShown); }

  TAppScope FApp;
  std::vector<TDrawFormServices*> FMade;
  std::vector<std::string> Keys;
  TFormSurfaceHook FSavedHook = nullptr;
  TFormFactoryHook FSavedFactory = nullptr;
};

TEST_F(DrawFormServicesTest, KindsSetBorderIconsAndOwnerBeforeTheWindowExists) {
  struct TCase {
    // Border and Icons are the values expected on the form. Unowned is compared with
    // ShowInTaskbar: kinds 0 to 2 have a taskbar button, 3 to 6 do not.
    uint8_t Kind, Border, Icons;
    bool Unowned;
  };
  const TCase cases[] = {{0, 1, 7, true},  {1, 1, 5, true},  {2, 6, 7, true}, {3, 6, 1, false},
                         {4, 1, 5, false}, {5, 4, 7, false}, {6, 4, 7, false}};
  for (const TCase& c : cases) {
    // The form is not shown in this test, so these values are in place from the creation of the
    // services on.
    TDrawFormServices* s = Make(c.Kind, "k");
    EXPECT_EQ(s->Form->BorderStyle, c.Border) << int(c.Kind);
    EXPECT_EQ(s->Form->BorderIcons, c.Icons) << int(c.Kind);
    EXPECT_EQ(s->Form->ShowInTaskbar, c.Unowned) << int(c.Kind);
  }
}

// Each key is given to the main form, whoever is expected to receive it. The letters differ, so a
// missing or misrouted key can be told from the log.
TEST_F(DrawFormServicesTest, KeysGoToTheNewestPopupOrToAnEnabledForm) {
  TDrawFormServices* main = Make(0, "main");
  TDrawFormServices* first = Make(5, "first");
  TDrawFormServices* second = Make(5, "second");
  main->SetState(fsShown, true);
  Key(main, 'A');
  EXPECT_TRUE(first->ShowPopup(main));
  EXPECT_FALSE(first->ShowPopup(main)) << "already shown";
  Key(main, 'B');
  EXPECT_TRUE(second->ShowPopup(main));
  Key(main, 'C');
  second->SetEnabled(false);
  Key(main, 'D');  // the newest popup is disabled: swallowed, not passed down
  second->SetEnabled(true);
  // Hiding the newest popup makes the one below it the receiver again, so 'E' reaches "first".
  second->SetState(fsShown, false);
  Key(main, 'E');
  first->SetState(fsShown, false);
  // With no popup left, the form's own enabled state decides, so 'F' goes nowhere.
  main->SetEnabled(false);
  Key(main, 'F');
  main->SetEnabled(true);
  Key(main, 'G');
  // Codes 68 and 70 are absent: 'D' met a disabled popup and 'F' a disabled form.
  EXPECT_EQ(Keys, (std::vector<std::string>{"main:65", "first:66", "second:67", "first:69", "main:71"}));
  EXPECT_TRUE(main->Popups.empty()) << "hidden popups leave their owner's list";
}

TEST_F(DrawFormServicesTest, PressesAndActivationCloseThePopupChainsFromTheNewest) {
  TDrawFormServices* main = Make(0, "main");
  main->SetState(fsShown, true);
  TDrawFormServices* a = Make(5, "a");
  TDrawFormServices* b = Make(6, "b");
  // Builds a chain in which main owns a and a owns b. ShowPopup refuses a popup already shown, so
  // each use also proves that the round before left both hidden.
  const auto open = [&] {
    ASSERT_TRUE(a->ShowPopup(main));
    ASSERT_TRUE(b->ShowPopup(a));
    ASSERT_TRUE(Shown(a) && Shown(b));
  };
  open();
  // The last argument tells a press, 1, from a move, 0. This press lands in a, the owner of b.
  a->Form->MouseEvent(0, 5, 5, 1, 1);
  EXPECT_TRUE(Shown(a)) << "a press inside a popup closes only what is over it";
  EXPECT_FALSE(Shown(b));
  ASSERT_TRUE(b->ShowPopup(a));
  // Watch the order in which the chain hides.
  std::vector<std::string> hidden;
  struct TWatch : TEventHandler {
    std::vector<std::string>* Log;
    std::string Tag;
    void HandleEvent(TObject*, int32_t, int64_t) override { Log->push_back(Tag); }
  };
  // The watchers are subscribed once both popups are open, so the log holds the closing alone.
  auto* wa = Create<TWatch>();
  wa->Log = &hidden;
  wa->Tag = "a";
  auto* wb = Create<TWatch>();
  wb->Log = &hidden;
  wb->Tag = "b";
  a->Form->Events->Subscribe(fuVisible + 1, wa);
  b->Form->Events->Subscribe(fuVisible + 1, wb);
  main->Form->MouseEvent(0, 10, 10, 1, 0);
  EXPECT_TRUE(Shown(a)) << "a move closes nothing";
  main->Form->MouseEvent(0, 10, 10, 1, 1);
  // An owned popup hides before its owner, so at no time is b left open over a hidden a.
  EXPECT_EQ(hidden, (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(Shown(a) || Shown(b));
  TRefObject::Free(wa);
  TRefObject::Free(wb);
  for (uint8_t kind : {fuActivated, fuDeactivated, fuNonClientClick}) {
    open();
    // The update is handed straight to the form, as if the window had reported it, so no real
    // activation is needed.
    main->Form->HandleFormUpdate(kind);
    EXPECT_FALSE(Shown(a) || Shown(b)) << int(kind);
    // The owners' lists must be empty as well, or the keys of main would still be routed to a
    // hidden popup.
    EXPECT_TRUE(main->Popups.empty() && a->Popups.empty());
  }
  open();
  main->Form->HandleFormUpdate(fuCaption);
  EXPECT_TRUE(Shown(b)) << "other updates leave the popups";
}

TEST_F(DrawFormServicesTest, MinimumSizePushesBackTheEdgeThatMoved) {
  // The form's current bounds are what a proposed rectangle is compared with, to find the edge
  // that moved.
  TDrawFormServices* s = Make(0, "s", TRect{100, 100, 400, 300});
  // In the first case the width is 400 - 250 = 150, under 200. The left edge differs from the
  // current 100, so it is the one set back, to 400 - 200 = 200. In the fourth the height is 80 and
  // the bottom moved, so it becomes 100 + 150 = 250.
  s->SetMinSize(200, 150);
  struct TCase {
    TRect In, Out;
  };
  const TCase cases[] = {
      {{250, 100, 400, 300}, {200, 100, 400, 300}},  // left edge dragged right: the right edge stays
      {{100, 100, 250, 300}, {100, 100, 300, 300}},  // right edge dragged left: the left edge stays
      {{100, 200, 400, 300}, {100, 150, 400, 300}},  // top edge down
      {{100, 100, 400, 180}, {100, 100, 400, 250}},  // bottom edge up
      {{100, 100, 350, 280}, {100, 100, 350, 280}},  // large enough: kept
  };
  for (const TCase& c : cases) {
    TRect r = c.In;
    // Corrects the rectangle in place and leaves the form where it is, so every case starts from
    // the same bounds.
    s->Form->AdjustBounds(r);
    EXPECT_EQ(r, c.Out) << c.In.left << "," << c.In.top << "," << c.In.right << "," << c.In.bottom;
  }
}

TEST_F(DrawFormServicesTest, StatesGetAndSet) {
  TDrawFormServices* s = Make(0, "s");
  EXPECT_FALSE(s->GetState(fsShown));
  s->SetState(fsShown, true);
  EXPECT_TRUE(s->GetState(fsShown) && s->Form->Visible);
  s->SetState(fsMaximized, true);
  EXPECT_TRUE(s->GetState(fsMaximized));
  EXPECT_FALSE(s->GetState(fsMinimized));
  // Each state is cleared again before the next is set, so minimising starts from a normal window.
  s->SetState(fsMaximized, false);
  EXPECT_FALSE(s->GetState(fsMaximized));
  s->SetState(fsMinimized, true);
  EXPECT_TRUE(s->GetState(fsMinimized));
  s->SetState(fsMinimized, false);
  EXPECT_FALSE(s->GetState(fsMinimized));
  s->SetState(fsAccelerated, false);
  EXPECT_FALSE(s->GetState(fsAccelerated));
  EXPECT_FALSE(s->GetState(fsFullScreen));
  EXPECT_FALSE(s->GetState(7)) << "an unknown index";
  s->SetState(fsShown, false);
  EXPECT_FALSE(s->GetState(fsShown));
}

TEST_F(DrawFormServicesTest, ShowModalAnswersTheResultGivenToEndModal) {
  TDrawFormServices* main = Make(0, "main");
  main->SetState(fsShown, true);
  TDrawFormServices* dialog = Make(4, "dialog");
  // Stands in for the user closing the dialog: its call ends the modal run with the number it was
  // posted with.
  struct TEnder {
    TDrawFormServices* Dialog;
    void Call(void*, int32_t result, TObject*) { Dialog->EndModal(result); }
  } ender{dialog};
  // Posted before ShowModal, which does not return until the run ends. The call is delivered by
  // the loop inside it, and the 7 arrives as the result argument.
  FApp.App->PostCall(TCallMethod::Bind<&TEnder::Call>(&ender), nullptr, 7, nullptr);
  EXPECT_EQ(dialog->ShowModal(main), 7);
  EXPECT_FALSE(Shown(dialog));
  FApp.App->PostCall(TCallMethod::Bind<&TEnder::Call>(&ender), nullptr, 2, nullptr);
  EXPECT_EQ(dialog->ShowModal(main), 2) << "each run starts from a cleared result";
}

TEST_F(DrawFormServicesTest, ClosingReleasesTheMainFormHidesOthersAndHonoursTheCallback) {
  TDrawFormServices* main = Make(0, "main");
  TDrawFormServices* other = Make(0, "other");
  // The first services made with kind 0 hold the main form; a second one of the same kind does
  // not.
  ASSERT_TRUE(main->MainForm);
  ASSERT_FALSE(other->MainForm);
  main->SetState(fsShown, true);
  other->SetState(fsShown, true);
  // Counts how often it is asked and answers as told, so that one callback serves for both the
  // refused and the accepted close.
  struct TRefuse {
    bool Answer = false;
    int Asked = 0;
    bool Ask(TFormServices*) {
      ++Asked;
      return Answer;
    }
  } refuse;
  other->CloseCallback = TMethod<bool(TFormServices*)>::Bind<&TRefuse::Ask>(&refuse);
  other->Form->Controller->Close();
  EXPECT_TRUE(Shown(other)) << "the callback refused";
  refuse.Answer = true;
  other->Form->Controller->Close();
  EXPECT_FALSE(Shown(other));
  EXPECT_EQ(refuse.Asked, 2);
  // Runs for its full time. The release of a closed form is not immediate, so checking without
  // this wait would prove nothing.
  FApp.PumpUntil([] { return false; }, 100);
  EXPECT_NE(other->Form, nullptr) << "any other form only hides";

  main->Form->Controller->Close();
  // The form goes later, from the message loop, while the services stay alive with a null Form.
  // The calls below check that they cope with that.
  ASSERT_TRUE(FApp.PumpUntil([&] { return main->Form == nullptr; }, 2000)) << "the main form is released";
  // Every forwarded operation answers empty now.
  TRect r{1, 2, 3, 4};
  main->GetBounds(r);
  EXPECT_EQ(r, TRect{});
  main->SetBounds(TRect{0, 0, 10, 10});
  main->SetCaption(u"gone");
  EXPECT_EQ(main->GetCaption(), u"");
  for (int32_t i = 0; i <= 4; ++i) {
    // Set first and read after, so a state remembered in the services without a form would be
    // noticed.
    main->SetState(i, true);
    EXPECT_FALSE(main->GetState(i)) << i;
  }
  EXPECT_FALSE(main->IsForeground());
  EXPECT_FALSE(main->IsKeyDown(16));
  EXPECT_EQ(main->GetMenuHost(), nullptr);
  EXPECT_EQ(main->GetWindowHandle(), HWND(0));
  EXPECT_FALSE(main->ShowPopup(other));
  EXPECT_EQ(main->ShowModal(other), 0);
  main->EndModal(5);
  // Ending a modal run on services without a form must not leave a result behind.
  EXPECT_EQ(main->ModalResult, 0);
  main->GetNormalBounds(r);
  EXPECT_EQ(r, TRect{});
  main->Refresh();
  main->SetTaskbarProgress(1, 0.5f);
  main->SetMouseTag(3);
  TFormInputParams p;
  p.HasPosition = true;
  main->SetInputParams(&p);
  auto client = MakeRef<TTestClient>();
  // With no form to attach to, the client is not kept, as the null answer below shows.
  main->SetTextInputClient(client.Get());
  EXPECT_EQ(main->GetTextInputClient(), nullptr);
  // The other form still takes keys, 'K' being 75, though it is hidden and the main form is gone.
  other->Form->KeyEvent(0, 'K', kkKeyDown);
  EXPECT_EQ(Keys, (std::vector<std::string>{"other:75"}));
}

TEST_F(DrawFormServicesTest, AClosedMainFormWithAMenuBarGoesAtOnceAndItsServicesGoAfter) {
  InitWinMenuServices();
  struct TFinal {
    // A destructor runs even when a failed assertion leaves the test early, and it runs before the
    // fixture's TearDown frees the services.
    ~TFinal() { FinalizeWinMenuServices(); }
  } final;
  TDrawFormServices* main = Make(0, "main");
  auto* host = dynamic_cast<TWinMenuServices*>(main->GetMenuHost());
  ASSERT_NE(host, nullptr);
  ASSERT_EQ(host->Form.Get(), main->Form);
  // The bar needs an item to have a height. The check before closing makes sure it is above 0, so
  // that the 0 afterwards is a real change.
  host->AddMainItem(u"&File", Create<TMenuDesc>(u"File"), true);
  main->SetState(fsShown, true);
  ASSERT_GT(host->BarHeight(), 0);

  // The controller frees the closed main form through the services' reference; the bar's
  // own reference must not keep it (and its services' pointer to it) past that.
  main->Form->Controller->Close();
  ASSERT_TRUE(FApp.PumpUntil([&] { return main->Form == nullptr; }, 2000)) << "the main form is released";
  // The host outlives the form, so its reference must be empty rather than point to the released
  // form, and its measures must fall back to nothing.
  EXPECT_EQ(host->Form.Get(), nullptr);
  EXPECT_EQ(host->BarHeight(), 0);
  EXPECT_EQ(host->ClientRect(), TRect{});
  // The services, with the bar, go after the form (the fixture frees them).
}

TEST_F(DrawFormServicesTest, LeavingMaximisedGivesTheNormalBoundsBack) {
  TDrawFormServices* s = Make(0, "s", TRect{100, 100, 400, 300});
  TZkForm* f = s->Form;
  // Feeds the form one update, as its window would report it. The size is derived from the
  // rectangle's edges, and the count of 1 means that only the first record is applied.
  const auto update = [&](uint8_t kind, TRect bounds, uint8_t state) {
    TFormUpdate u[2];
    u[0].Kind = kind;
    u[0].Position = TPoint{bounds.left, bounds.top};
    u[0].Size = TSize{bounds.right - bounds.left, bounds.bottom - bounds.top};
    u[0].WindowState = state;
    f->ApplyUpdates(u, 1);
  };
  // A move in the normal state, 0, is what sets the bounds to be remembered.
  update(fuPosition, TRect{150, 120, 450, 320}, 0);
  TRect r;
  s->GetNormalBounds(r);
  EXPECT_EQ(r, (TRect{150, 120, 450, 320}));
  // The change to state 2 comes before the new bounds. In the other order the full-screen
  // rectangle would arrive while the form still counted as normal.
  update(fuWindowState, {}, 2);
  update(fuPosition, TRect{0, 0, 1920, 1080}, 2);
  update(fuSize, TRect{0, 0, 1920, 1080}, 2);
  update(fuPosition, TRect{10, 0, 1930, 1080}, 2);  // the maximised window moved
  s->GetNormalBounds(r);
  EXPECT_EQ(r, (TRect{150, 120, 450, 320})) << "maximised bounds are not remembered";
  // No bounds come with the return to normal, so the form has to put back the remembered rectangle
  // itself.
  update(fuWindowState, {}, 0);
  EXPECT_EQ(f->Bounds, (TRect{150, 120, 450, 320}));
}

TEST_F(DrawFormServicesTest, RootControlsOfASchemeShareOneStyles) {
  TDrawFormServices* a = Make(0, "a");
  TDrawFormServices* b = Make(2, "b");
  TControlStyles* styles = a->RootControl->GetStyles();
  ASSERT_NE(styles, nullptr);
  EXPECT_EQ(b->RootControl->GetStyles(), styles);
  EXPECT_EQ(a->RootControl->GetFirstChild()->GetStyles(), styles) << "children find it through the root";
  // The hook is asked for the scheme while a form is being made. It is taken away right after, so
  // forms made later do not turn dark as well.
  FormSchemeHook = [] { return int32_t(ssDarkScheme); };
  TDrawFormServices* dark = Make(0, "dark");
  FormSchemeHook = nullptr;
  EXPECT_NE(dark->RootControl->GetStyles(), styles);
  EXPECT_EQ(dark->Form->RootControl->Scheme, 1);
  TRefObject::Free(a);
  // These services were made first, so they are the first entry. Without this, TearDown would free
  // them a second time.
  FMade.erase(FMade.begin());
  EXPECT_EQ(b->RootControl->GetStyles(), styles) << "released by one form, still held by the others";
}

// The colour behind the controls is the form's own: a form of the other scheme made
// later (a light drop-down over a dark window) does not change it.
TEST_F(DrawFormServicesTest, AFormRepaintsItsBackgroundInItsOwnSchemeAfterAFormOfTheOtherWasMade) {
  // Gives just this form the dark scheme; the popup made below gets the default one.
  FormSchemeHook = [] { return int32_t(ssDarkScheme); };
  TDrawFormServices* dark = Make(0, "dark");
  FormSchemeHook = nullptr;
  dark->SetState(fsShown, true);
  Make(5, "light popup");
  // The repaint must happen after the light form was made, so one is forced here instead of
  // relying on the painting done when the form was shown.
  dark->RootControl->Invalidate();
  dark->Refresh();
  // The cast depends on the software surface from the fixture's hook; its back buffer holds the
  // pixels just painted.
  auto* drawer = dynamic_cast<TSysDevDrawer*>(dark->Form->Surface->Drawer);
  ASSERT_TRUE(drawer && drawer->BackBuffer);
  uint32_t pixel = 0;
  drawer->BackBuffer->ReadRow32(&pixel, 0, 200, 150, 1);  // away from the key logger
  // The mask leaves out the top byte, so only the colour is compared.
  EXPECT_EQ(pixel & 0xFFFFFFu, GetStylesStore(ssDarkScheme)->RampColor(0.0f) & 0xFFFFFFu);
}

TEST_F(DrawFormServicesTest, TextInputNotificationsOpenAndCloseUpdateLevels) {
  TDrawFormServices* s = Make(0, "s");
  s->SetState(fsShown, true);
  auto client = MakeRef<TTestClient>();
  // Bound before the client is attached, so the services have to keep this handler and call it
  // along with their own.
  client->OnChange = TTextInputNotify::Bind<&TTestClient::Heard>(client.Get());
  // Levels are counted from here, since the form may already have some open.
  const int32_t base = s->Form->UpdateCount;
  s->SetTextInputClient(client.Get());
  EXPECT_EQ(s->GetTextInputClient(), client.Get());
  // Reason 1 opens an update level, 2 closes one and 0 does neither: two opens give base + 2, the
  // close leaves base + 1, and the last notification changes nothing.
  NotifyChange(client.Get(), 1);
  NotifyChange(client.Get(), 1);
  EXPECT_EQ(s->Form->UpdateCount, base + 2);
  NotifyChange(client.Get(), 2);
  EXPECT_EQ(s->Form->UpdateCount, base + 1);
  NotifyChange(client.Get(), 0);
  EXPECT_EQ(s->Form->UpdateCount, base + 1);
  EXPECT_EQ(client->Seen, (std::vector<int>{1, 1, 2, 0})) << "every notification reaches the editor";
  // Replacing the client closes the level still open and gives the old one its handler.
  auto next = MakeRef<TTestClient>();
  // One level is still open at this point, so the count must fall from base + 1 to base.
  s->SetTextInputClient(next.Get());
  EXPECT_EQ(s->Form->UpdateCount, base);
  NotifyChange(client.Get(), 1);
  EXPECT_EQ(s->Form->UpdateCount, base) << "a detached client opens nothing";
  // The last reason seen before the replacement was 0, so the 1 shows that the old client's own
  // handler is working again.
  EXPECT_EQ(client->Seen.back(), 1);
  // The new client has opened no level, and the count must not drop below base on its account.
  NotifyChange(next.Get(), 2);
  EXPECT_EQ(s->Form->UpdateCount, base) << "a close without an open level";
  s->SetTextInputClient(nullptr);
  EXPECT_EQ(s->GetTextInputClient(), nullptr);
}

}  // namespace

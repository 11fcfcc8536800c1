// Drawn menus on offscreen SDL windows: command ids, the popup's layout, popups run
// by keys sent to their owner form, and the menu bar painted across a drawn form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "controls/ControlStyles.h"
#include "controls/DrawnMenus.h"
#include "controls/WinMenuServices.h"
#include "gui/GuiTestUtil.h"
#include "gui/controls/StyleTestUtil.h"
#include "platform/NativeWindows.h"
#include "shell/DrawForms.h"
#include "shell/WinForms.h"

using namespace qv;
using namespace qv::test;
namespace pf = qv::platform;

namespace {

// Fully opaque, so a pixel read back from the window can be compared with it directly. The bar
// tests tell the form's own area from the bar by this value.
constexpr TFColorA kFormColor = 0xFF30A060u;

class TPlainForm : public TDrawForm {
  QV_CLASS(TPlainForm, TDrawForm)
 public:
  TPlainForm() : TDrawForm(false) {}
  // Counts surface paints; SetUp pumps messages until it is above 0, so a test starts with a form
  // that has been drawn once.
  int32_t Paints = 0;
  void PaintSurface(TDevDrawSurface* s) override {
    ++Paints;
    s->FillRectAlpha(TRect{0, 0, Width(), Height()}, kFormColor);
  }
};

// Records the commands a description announces.
class TCommands : public TEventHandler {
  QV_CLASS(TCommands, TEventHandler)
 public:
  std::vector<int32_t> Ids;
  // The sender is cast without a check, so this handler may only be added to a TMenuDesc. The
  // chosen id is read at the moment of the event, and the event's code and parameter are ignored.
  void HandleEvent(TObject* sender, int32_t, int64_t) override {
    Ids.push_back(static_cast<TMenuDesc*>(sender)->SelectedId());
  }
};

class DrawnMenusTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The last argument 0 keeps a driver already set in the environment; offscreen is only the
    // fallback.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    ASSERT_TRUE(InitWinForms(true));
    InitDrawForms();
    FForm = Create<TPlainForm>();
    FForm->SetBounds(TRect{100, 100, 500, 400});
    FForm->SetCaption(u"Menu owner");
    FForm->SetVisible(true);
    ASSERT_TRUE(FApp.PumpUntil([&] { return FForm->Paints > 0; }));
  }
  // Undoes SetUp in reverse: the services go before the form they were made on, and the form
  // before the two Finalize calls.
  void TearDown() override {
    FServices = nullptr;
    TRefObject::Free(std::exchange(FForm, nullptr));
    // The last form gone asked the loop to quit: that quit ends here, not in the
    // next test's popup loop.
    pf::MSG m;
    while (pf::PeekMessage(m, 0, 0, 0, pf::PM_REMOVE)) {
    }
    FinalizeDrawForms();
    FinalizeWinForms();
    ClearFormColor();
  }
  // Keys the owner form receives once the popup loop runs; at the first key the
  // popup forms shown are noted.
  void SendKeysLater(std::vector<uint16_t> keys) {
    // PopupMenu and OpenEntry return only when their popup is closed, so the keys have to be
    // queued before the call and get delivered from inside its loop.
    FKeys = std::move(keys);
    // -1 means the posted call has not run, 0 that it ran and found no popup.
    FPopupsSeen = -1;
    FApp.App->PostCall(TCallMethod::FromCode(&DrawnMenusTest::SendKeys, this), nullptr, 0, nullptr);
  }
  // Notes the visible popups first and sends the keys after, because the keys may close the popups
  // and take their windows away. All keys are sent in one go, so a sequence must end by closing
  // the popup or the caller's loop keeps waiting.
  static void SendKeys(void* self, void*, int32_t, TObject*) {
    auto* t = static_cast<DrawnMenusTest*>(self);
    t->FPopupsSeen = 0;
    t->FPopupWindows.clear();
    for (TZkForm* f = FormList; f; f = f->Next)
      if (f->FormStyle == 4 && f->Visible) {
        ++t->FPopupsSeen;
        t->FPopupWindows.push_back(f->Controller->Handle());
        // With several popups open this keeps the bounds of the last one in the list; the tests
        // that read it open a single level.
        t->FPopupBounds = f->Bounds;
      }
    for (uint16_t key : t->FKeys) t->FForm->KeyEvent(0, key, 1);
  }
  // The form's window as it is now, row after row.
  std::vector<uint32_t> Pixels() {
    std::vector<uint32_t> px(static_cast<size_t>(FForm->Width()) * FForm->Height());
    pf::ReadWindowPixels(FForm->Controller->Handle(), px.data(), FForm->Width(), FForm->Height());
    return px;
  }
  // Each call copies the whole window to return one pixel, so loops over many pixels take one
  // Pixels() copy instead. The coordinates are not range checked.
  uint32_t Pixel(int32_t x, int32_t y) { return Pixels()[static_cast<size_t>(y) * FForm->Width() + x]; }
  // The fixture keeps a second reference, so TearDown can drop the services before the form even
  // when a test stops early. A test that wants them gone sooner must clear both its own reference
  // and FServices.
  Ref<TWinMenuServices> MakeServices(int32_t scheme) {
    Ref<TStylesStore> store = BuiltInStore(scheme);
    auto styles = MakeRef<TControlStyles>(store.Get(), 96, 96);
    auto* theme = Create<TMenuTheme>(styles.Get());
    FServices = MakeRef<TWinMenuServices>(FForm, theme);
    return FServices;
  }

  // Declared first and so destroyed last, after the other members.
  TAppScope FApp;
  TPlainForm* FForm = nullptr;
  Ref<TWinMenuServices> FServices;
  std::vector<uint16_t> FKeys;
  int32_t FPopupsSeen = -1;
  // Handles noted while the popups were open; once a popup has closed they serve only to ask
  // whether the window still exists.
  std::vector<HWND> FPopupWindows;
  TRect FPopupBounds;
};

// Item indices count the separator: 0 is Open, 1 Save, 2 the separator, 3 Exit. The result is a
// raw new object that the caller has to adopt or hand on.
TMenuDesc* FileMenu() {
  auto* d = Create<TMenuDesc>(u"File");
  d->AddCommand(u"&Open", 101)->AddCommand(u"&Save", 102)->AddSeparator()->AddCommand(u"E&xit", 103);
  d->SetItemShortcut('O', fsCtrl, 0);
  return d;
}

}  // namespace

TEST(MenuIdsTest, TheSetDoublesWhenFullAndNeverHandsOutZero) {
  ASSERT_EQ(MenuIdSetSize(), 256) << "no menu item of another test is alive";
  std::vector<Ref<TZkMenuItem>> items;
  std::set<int32_t> ids;
  // Ids 1 to 255 together with the reserved 0 fill all 256 places, so the size must hold through
  // this loop and the next item has to double it.
  for (int32_t i = 0; i < 255; ++i) {
    items.push_back(MakeRef<TZkMenuItem>());
    ids.insert(items.back()->Id);
  }
  EXPECT_EQ(MenuIdSetSize(), 256);
  EXPECT_EQ(ids.size(), 255u);
  EXPECT_EQ(*ids.begin(), 1) << "0 is never an id";
  items.push_back(MakeRef<TZkMenuItem>());  // the 256th
  EXPECT_EQ(MenuIdSetSize(), 512);
  EXPECT_EQ(items.back()->Id, 256);
  // Copied before the erase, which drops the vector's reference to the item. A set that only
  // counted upwards would hand out 257 next instead of this id.
  const int32_t freed = items[10]->Id;
  items.erase(items.begin() + 10);
  EXPECT_EQ(MakeRef<TZkMenuItem>()->Id, freed) << "a freed id is taken again first";
}

TEST(MenuLayoutTest, ShortcutColumnHiddenItemsAndSubmenuItems) {
  auto menu = MakeRef<TZkMenu>();
  TZkMenuItem* open = menu->AddItem();
  open->Caption = u"&Open";
  TZkMenuItem* hidden = menu->AddItem();
  hidden->Caption = u"Hidden";
  hidden->State = msHidden;
  menu->AddItem()->Caption = u"-";
  TZkMenuItem* quit = menu->AddItem();
  quit->Caption = u"&Quit";
  EXPECT_EQ(open->DisplayText(), u"&Open") << "no tab without a shortcut key";
  TMenuLayout plain;
  LayoutPopupMenu(menu.Get(), nullptr, plain);
  EXPECT_EQ(plain.ShortcutX, -1);
  ASSERT_EQ(plain.Boxes.size(), 3u) << "the hidden item gets no box";
  // Box indices run over visible items only: box 1 is menu item 2, the separator, and box 2 is
  // menu item 3. Code that needs the item has to go through Item and not through the index.
  EXPECT_EQ(plain.Boxes[0].Item, open);
  EXPECT_EQ(plain.Boxes[1].Item->Caption, u"-");
  EXPECT_EQ(plain.Boxes[2].Item, quit);
  EXPECT_EQ(plain.Boxes[0].Text, u"Open");
  EXPECT_LT(plain.Boxes[1].Rect.bottom - plain.Boxes[1].Rect.top, plain.ItemHeight);
  EXPECT_EQ(plain.Boxes[0].Rect.bottom, plain.Boxes[1].Rect.top) << "boxes follow each other";

  quit->Shortcut = MakeShortcut('Q', fsCtrl, 15);
  // DisplayText joins caption and key with a tab, while the layout splits them again into Text and
  // Shortcut. A single item with a key is enough to give the whole menu the column: ShortcutX was
  // -1 before and now lies right of TextX.
  EXPECT_EQ(quit->DisplayText(), u"&Quit\tCtrl+Q");
  TMenuLayout withKeys;
  LayoutPopupMenu(menu.Get(), nullptr, withKeys);
  EXPECT_GT(withKeys.ShortcutX, withKeys.TextX);
  EXPECT_EQ(withKeys.Boxes[2].Shortcut, u"Ctrl+Q");
  EXPECT_GT(withKeys.Width, plain.Width);

  // Built from a description: an item that opens a sub-menu shows no shortcut.
  auto desc = MakeRef<TMenuDesc>(u"d");
  desc->AddCommand(u"&More", 1)->AddCommand(u"&Key", 2);
  desc->SetItemShortcut('M', fsCtrl, 0);
  desc->SetItemShortcut('K', fsCtrl, 1);
  // The item already has its Ctrl+M shortcut when it gets the sub-menu, so the key must be
  // suppressed at display time, whatever was set earlier.
  desc->SetItemSubmenu(FileMenu(), 0);
  desc->SetDefaultItem(1);
  desc->SetItemFlags(mfRadio | mfChecked, 1);
  auto built = MakeRef<TZkMenu>();
  BuildFromDesc(nullptr, built.Get(), desc.Get());
  ASSERT_EQ(built->Count(), 2);
  EXPECT_EQ(built->Items[0]->DisplayText(), u"&More");
  ASSERT_TRUE(built->Items[0]->Submenu);
  EXPECT_EQ(built->Items[0]->Submenu->Count(), 4);
  EXPECT_EQ(built->Items[1]->DisplayText(), u"&Key\tCtrl+K");
  // The default bit comes from SetDefaultItem and the other two from the flags, so neither call
  // may overwrite what the other one set.
  EXPECT_EQ(built->Items[1]->State, msDefault | msRadio | msChecked);
  // Rebuilt from a shorter description, the extra items go.
  desc->Clear();
  desc->AddSeparator();
  BuildFromDesc(nullptr, built.Get(), desc.Get());
  ASSERT_EQ(built->Count(), 1);
  EXPECT_TRUE(built->Items[0]->IsSeparator());
  // Place 0 held the File sub-menu in the build before; a rebuild that left it there would give
  // the separator a sub-menu.
  EXPECT_EQ(built->Items[0]->Submenu, nullptr);
}

TEST_F(DrawnMenusTest, PopupClosedWithoutAChoiceRunsNothingAndLeavesNoWindow) {
  auto menu = MakeRef<TZkMenu>();
  int32_t clicks = 0;
  struct TClick {
    static void Run(void* n, TZkMenuItem*) { ++*static_cast<int32_t*>(n); }
  };
  for (const char16_t* caption : {u"&One", u"&Two"}) {
    TZkMenuItem* item = menu->AddItem();
    item->Caption = caption;
    item->OnClick = TZkMenuItem::TClick::FromCode(&TClick::Run, &clicks);
  }
  const int32_t forms = FormCount;
  SendKeysLater({pf::VK_DOWN, pf::VK_ESCAPE});
  EXPECT_EQ(PopupMenu(menu.Get(), 150, 160, false, FForm), nullptr);
  EXPECT_EQ(clicks, 0);
  // Also proves that the posted keys ran inside the popup's loop, since the count would otherwise
  // still be -1.
  EXPECT_EQ(FPopupsSeen, 1);
  EXPECT_EQ(FPopupBounds.left, 150);
  EXPECT_EQ(FPopupBounds.top, 160);
  EXPECT_EQ(FormCount, forms);
  ASSERT_EQ(FPopupWindows.size(), 1u);
  EXPECT_FALSE(pf::IsWindow(FPopupWindows[0])) << "the popup's window is gone";
  EXPECT_EQ(OpenPopupCount, 0);
  // A press on the owner outside the popup closes it the same way.
  FApp.App->PostCall(TCallMethod::FromCode(
                         [](void* form, void*, int32_t, TObject*) {
                           static_cast<TZkForm*>(form)->MouseEvent(fsLeft, 300, 250, 1, 1);
                         },
                         FForm),
                     nullptr, 0, nullptr);
  EXPECT_EQ(PopupMenu(menu.Get(), 150, 160, false, FForm), nullptr);
  EXPECT_EQ(clicks, 0);
  // An empty menu opens nothing at all.
  auto empty = MakeRef<TZkMenu>();
  // No closing key is queued here, so the call has to return by itself; a popup opened now would
  // wait for input.
  EXPECT_EQ(PopupMenu(empty.Get(), 150, 160, false, FForm), nullptr);
}

TEST_F(DrawnMenusTest, KeysChooseSkippingSeparatorsAndNeverADisabledItem) {
  auto services = MakeServices(ssLightScheme);
  auto commands = MakeRef<TCommands>();
  auto desc = Ref<TMenuDesc>::Adopt(FileMenu());
  desc->Items[1].Disabled = true;
  desc->AddHandler(commands.Get(), true, 13);
  // Three downs go Open, Save, Exit: a disabled item still takes the selection, while the
  // separator is stepped over. Return or the letter on the disabled Save leaves the popup open, so
  // those two cases need a final Escape to end the loop.
  const struct {
    std::vector<uint16_t> Keys;
    std::vector<int32_t> Ids;
  } cases[] = {
      {{pf::VK_DOWN, pf::VK_RETURN}, {101}},
      {{pf::VK_DOWN, pf::VK_DOWN, pf::VK_RETURN, pf::VK_ESCAPE}, {}},  // Save is disabled
      {{pf::VK_DOWN, pf::VK_DOWN, pf::VK_DOWN, pf::VK_RETURN}, {103}},  // over the separator
      {{pf::VK_UP, pf::VK_RETURN}, {103}},                              // from the end
      {{'X'}, {103}},                                                   // the letter after "&"
      {{'S', pf::VK_ESCAPE}, {}},
  };
  for (const auto& c : cases) {
    // The handler is shared by all cases, so ids left from one case would spoil the comparison of
    // the next.
    commands->Ids.clear();
    SendKeysLater(c.Keys);
    services->Popup(200, 200, desc.Get());
    EXPECT_EQ(commands->Ids, c.Ids) << ::testing::PrintToString(c.Keys);
    EXPECT_EQ(FPopupsSeen, 1);
  }
}

TEST_F(DrawnMenusTest, BarIsPaintedInTheSchemeColoursAcrossTheWholeWidth) {
  // Indexed by the scheme constant itself, which relies on the two constants being 0 and 1, with
  // dark as 1.
  TFColorA colours[2] = {};
  for (int32_t scheme : {ssLightScheme, ssDarkScheme}) {
    auto services = MakeServices(scheme);
    services->AddMainItem(u"&File", FileMenu(), true);
    services->AddMainItem(u"&Edit", nullptr, false);
    std::vector<TWinMenuServices::TBarEntry> entries;
    services->LayoutBar(entries);
    ASSERT_EQ(entries.size(), 2u);
    const int32_t bar = services->BarHeight();
    ASSERT_GE(bar, 20);
    EXPECT_EQ(services->ClientRect().top, bar);
    // Keeps the samples below on empty bar: on a form 400 wide the last entry ends before 350, so
    // x = 395 and right + 3 both lie past it.
    EXPECT_LT(entries[1].Rect.right, FForm->Width() - 50);
    // The free space right of the last entry, and the form below the bar.
    colours[scheme] = services->Theme->BarColor;
    // Window pixels are compared with full alpha, so the theme's colour gets its alpha byte filled
    // first.
    EXPECT_EQ(Pixel(FForm->Width() - 5, bar / 2), services->Theme->BarColor | 0xFF000000u);
    EXPECT_EQ(Pixel(entries[1].Rect.right + 3, bar - 1), services->Theme->BarColor | 0xFF000000u);
    EXPECT_EQ(Pixel(FForm->Width() - 5, bar + 2), kFormColor);
    // Text of each entry inside its rectangle.
    const std::vector<uint32_t> shot = Pixels();
    for (const auto& e : entries) {
      // Counts the pixels that differ from the bar's background; asking for more than 10 keeps a
      // few stray pixels from passing as text.
      int32_t ink = 0;
      for (int32_t y = e.Rect.top; y < e.Rect.bottom; ++y)
        for (int32_t x = e.Rect.left; x < e.Rect.right; ++x)
          ink += shot[static_cast<size_t>(y) * FForm->Width() + x] != (services->Theme->BarColor | 0xFF000000u);
      EXPECT_GT(ink, 10) << UnicodeToUTF8(e.Item->Caption);
    }
    // Both references have to go before the services are destroyed and the bar disappears; the
    // next scheme then starts on a bare form.
    services = nullptr;
    FServices = nullptr;
    EXPECT_EQ(Pixel(FForm->Width() - 5, 2), kFormColor) << "no bar once the services are gone";
  }
  EXPECT_NE(colours[0], colours[1]);
  EXPECT_TRUE(RedOf(colours[1]) < 128) << "the dark sheet gives a dark bar";
}

TEST_F(DrawnMenusTest, BarEntriesFollowTheirMainItems) {
  auto services = MakeServices(ssDarkScheme);
  TMainMenuItem* file = services->AddMainItem(u"&File", nullptr, false);
  TMainMenuItem* view = services->AddMainItem(u"&View", nullptr, false);
  TMainMenuItem* help = services->AddMainItem(u"&Help", nullptr, false);
  TMainMenuItem* edit = services->InsertMainItem(1, u"&Edit", nullptr, false);
  std::vector<TWinMenuServices::TBarEntry> entries;
  // Lays the bar out anew on each call and refills the shared entries, so the rectangles used
  // further down are those of the last call.
  auto captions = [&] {
    services->LayoutBar(entries);
    std::vector<std::u16string> out;
    for (const auto& e : entries) out.push_back(e.Item->Caption);
    return out;
  };
  EXPECT_EQ(captions(), (std::vector<std::u16string>{u"&File", u"&Edit", u"&View", u"&Help"}));
  view->SetHidden(true);
  EXPECT_EQ(captions(), (std::vector<std::u16string>{u"&File", u"&Edit", u"&Help"})) << "no entry, order kept";
  // Entry indices count only what is shown: with View hidden, Help is entry 2 although it is the
  // fourth main item.
  EXPECT_EQ(services->EntryAt(entries[2].Rect.left + 1, 3), 2);
  EXPECT_EQ(services->EntryAt(entries[2].Rect.right + 40, 3), -1);

  // An entry whose sub-menu is empty opens nothing; a non-empty one later opens.
  int32_t clicks = 0;
  struct TClick {
    static void Run(void* n, TMainMenuItem*) { ++*static_cast<int32_t*>(n); }
  };
  file->OnClick = TMainMenuItem::TClick::FromCode(&TClick::Run, &clicks);
  file->SetSubmenu(Create<TMenuDesc>(u"empty"), true);
  // The cast holds because these services create the item. The pointer is taken once and read
  // again after the second SetSubmenu, so the native item must stay the same object while its
  // sub-menu changes.
  auto* native = static_cast<TWinMainMenuItem*>(file)->NativeItem;
  EXPECT_EQ(native->Submenu, nullptr);
  // Nothing is queued to close a popup, so this must return without starting a popup loop.
  services->OpenEntry(0, false);
  EXPECT_EQ(clicks, 1) << "a click, as on an entry without a menu";
  file->SetSubmenu(FileMenu(), true);
  ASSERT_NE(native->Submenu, nullptr);
  SendKeysLater({pf::VK_ESCAPE});
  services->OpenEntry(0, false);
  EXPECT_EQ(FPopupsSeen, 1);
  EXPECT_EQ(clicks, 2) << "opening the menu tells the item";
  // The popup's bounds are in screen coordinates, so the entry's left edge and the bar's height
  // are converted from the form's client area first.
  const TPoint below = FForm->ClientToScreen(TPoint{entries[0].Rect.left, services->BarHeight()});
  EXPECT_EQ(FPopupBounds.left, below.x);
  EXPECT_EQ(FPopupBounds.top, below.y) << "the popup opens just below its entry";
  // Right arrow: the next entry (Edit has no menu: it is clicked and the run ends).
  int32_t editClicks = 0;
  edit->OnClick = TMainMenuItem::TClick::FromCode(&TClick::Run, &editClicks);
  // No Escape is needed: moving on to Edit, which has no menu, ends the run.
  SendKeysLater({pf::VK_RIGHT});
  services->OpenEntry(0, true);
  EXPECT_EQ(editClicks, 1);
  (void)help;
}

TEST_F(DrawnMenusTest, HiddenMenuLeavesNoBarAndGivesItsHeightToTheClientArea) {
  auto services = MakeServices(ssDarkScheme);
  services->AddMainItem(u"&File", FileMenu(), true);
  int32_t resizes = 0;
  struct TResize {
    static void Run(void* n, TMenuServices*) { ++*static_cast<int32_t*>(n); }
  };
  services->OnMenuBarResize = TMenuServices::TServicesEvent::FromCode(&TResize::Run, &resizes);
  const int32_t bar = services->BarHeight();
  const TRect before = services->ClientRect();
  // The resize event follows a change of height, not each rebuild, so an unchanged bar must stay
  // silent.
  services->RebuildMainMenu();
  EXPECT_EQ(resizes, 0) << "nothing changed";
  // A plain field: the bar and the client area are checked only after RebuildMainMenu has applied
  // it, here and when it is shown again.
  services->MenuHidden = true;
  services->RebuildMainMenu();
  EXPECT_EQ(resizes, 1);
  EXPECT_EQ(services->BarHeight(), 0);
  const TRect after = services->ClientRect();
  EXPECT_EQ(after.bottom - after.top, before.bottom - before.top + bar);
  EXPECT_EQ(Pixel(FForm->Width() - 5, 2), kFormColor) << "no bar is drawn";
  EXPECT_EQ(services->EntryAt(5, 5), -1);
  services->MenuHidden = false;
  services->RebuildMainMenu();
  EXPECT_EQ(resizes, 2);
  EXPECT_EQ(Pixel(FForm->Width() - 5, 2), services->Theme->BarColor | 0xFF000000u);
}

TEST_F(DrawnMenusTest, FactoryServicesShowAPostedPopupFromTheLoop) {
  Ref<TStylesStore> store = BuiltInStore(ssDarkScheme);
  auto styles = MakeRef<TControlStyles>(store.Get(), 96, 96);
  EXPECT_EQ(MenuServicesFactory(0, styles.Get()), nullptr) << "no form owns window 0";
  // The factory returns a raw pointer whose reference the caller takes over, hence Adopt.
  auto services = Ref<TMenuServices>::Adopt(MenuServicesFactory(FForm->Controller->Handle(), styles.Get()));
  ASSERT_TRUE(services && services->Is<TWinMenuServices>());
  EXPECT_TRUE(static_cast<TWinMenuServices*>(services.Get())->Theme->Dark);
  auto commands = MakeRef<TCommands>();
  TMenuDesc* desc = FileMenu();
  desc->AddHandler(commands.Get(), false, 13);
  const int32_t forms = FormCount;
  PostPopupMenu(services.Get(), 220, 230, desc, true);
  EXPECT_EQ(FormCount, forms) << "nothing opens inside the request";
  // Queued after the popup request, so the popup's loop is already running when the keys arrive.
  // In the other order they would reach the owner form with no popup open.
  SendKeysLater({pf::VK_DOWN, pf::VK_DOWN, pf::VK_RETURN});
  ASSERT_TRUE(FApp.PumpUntil([&] { return !commands->Ids.empty(); }));
  EXPECT_EQ(commands->Ids, std::vector<int32_t>{102});
  EXPECT_EQ(FPopupBounds.left, 220);
  EXPECT_FALSE(services->PopupPending());
}

TEST_F(DrawnMenusTest, SubmenusOpenByKeyAndALevelClosesFromItsOwnInput) {
  auto menu = MakeRef<TZkMenu>();
  TZkMenuItem* more = menu->AddItem();
  more->Caption = u"&More";
  more->Submenu = Create<TZkMenu>();
  TZkMenuItem* deep = more->Submenu->AddItem();
  deep->Caption = u"&Deep";
  int32_t clicks = 0;
  struct TClick {
    static void Run(void* n, TZkMenuItem*) { ++*static_cast<int32_t*>(n); }
  };
  deep->OnClick = TZkMenuItem::TClick::FromCode(&TClick::Run, &clicks);
  SendKeysLater({pf::VK_RIGHT, pf::VK_RETURN});
  // The result is the item that was run, from whatever level it came: Right enters the sub-menu,
  // Return picks Deep there.
  EXPECT_EQ(PopupMenu(menu.Get(), 150, 160, true, FForm), deep);
  EXPECT_EQ(clicks, 1);

  // Escape given to the sub-menu's own window closes that level only; the owner's
  // Escape then closes the rest.
  struct TSteps {
    // Used in place of SendKeys because the middle key must go to a popup form and not to the
    // owner.
    static void Run(void* self, void*, int32_t, TObject*) {
      auto* t = static_cast<DrawnMenusTest*>(self);
      t->FForm->KeyEvent(0, pf::VK_RIGHT, 1);
      std::vector<TZkForm*> popups;
      for (TZkForm* f = FormList; f; f = f->Next)
        if (f->FormStyle == 4 && f->Visible) popups.push_back(f);
      t->FPopupsSeen = static_cast<int32_t>(popups.size());
      // List order does not tell the level, so the popup furthest right is taken as the sub-menu,
      // which opens to the right of its parent.
      TZkForm* deepest = popups.empty() ? nullptr : popups[0];
      for (TZkForm* f : popups)
        if (f->Bounds.left > deepest->Bounds.left) deepest = f;
      if (deepest) deepest->KeyEvent(0, pf::VK_ESCAPE, 1);
      int32_t left = 0;
      for (TZkForm* f = FormList; f; f = f->Next) left += f->FormStyle == 4 && f->Visible;
      // FKeys is only borrowed here to carry the count back to the test body; no keys are sent
      // from it in this run.
      t->FKeys = {static_cast<uint16_t>(left)};
      t->FForm->KeyEvent(0, pf::VK_ESCAPE, 1);
    }
  };
  FApp.App->PostCall(TCallMethod::FromCode(&TSteps::Run, this), nullptr, 0, nullptr);
  EXPECT_EQ(PopupMenu(menu.Get(), 150, 160, true, FForm), nullptr);
  EXPECT_EQ(FPopupsSeen, 2);
  EXPECT_EQ(FKeys, std::vector<uint16_t>{1}) << "one level left after the sub-menu's Escape";
  EXPECT_EQ(clicks, 1);
  // Looks at hidden popup forms too, unlike the counts above: a closed level may stay in the list,
  // no longer visible, until the loop has released it.
  ASSERT_TRUE(FApp.PumpUntil([] {
    for (TZkForm* f = FormList; f; f = f->Next)
      if (f->FormStyle == 4) return false;
    return true;
  })) << "the level closed from its own input is released after its message";
}

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "controls/Actions.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "shell/Forms.h"
#include "shell/Menus.h"

using namespace qv;

namespace {

// A language file written at test time, looked up by section and name.
class ActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder.
    FDir = std::filesystem::temp_directory_path() / ("qv-actions-" + std::to_string(getpid()));
    std::filesystem::create_directories(FDir);
    // FileOpen stands in two sections with different texts, and Open exists as a key, so a caption
    // shows which section was used and whether a lookup took place at all.
    Write("English.ini",
          "[Actions]\nFileOpen=&Open file\nFileSave=&Save\nPlain=Plain\nOpen=Looked up\n"
          "[Menu]\nFileOpen=Open from the menu section\n");
    FLanguage = MakeRef<TIniFile>();
    ASSERT_TRUE(FLanguage->LoadFromFile(UTF8ToUnicode((FDir / "English.ini").string())));
    // The hook gets a plain pointer as its context, so FLanguage has to stay alive until the hook
    // is cleared.
    SetTranslateHook(&Lookup, FLanguage.Get());
    FSet = MakeRef<TActionsSet>(nullptr, u"Actions");
    // The handler is bound to this fixture; the second handler is left empty.
    FSet->SetHandlers(TActionEvent::Bind<&ActionsTest::Executed>(this), {});
  }
  void TearDown() override {
    // The hook goes first, while the language file it points to still exists. The set follows
    // while the fixture its handler is bound to is alive.
    SetTranslateHook(nullptr, nullptr);
    FSet = nullptr;
    std::filesystem::remove_all(FDir);
  }
  // Runs for each translated text; ctx is the language file given to SetTranslateHook. A missing
  // key gives def.
  static void Lookup(void* ctx, std::u16string& result, const std::u16string& section, const std::u16string& name,
                     const std::u16string& def) {
    result = static_cast<TIniFile*>(ctx)->ReadString(section, name, def);
  }
  // Packs the action and its entry into one number: 20 is action 2 with entry 0, and 22 is action
  // 2 with entry 2. This is unambiguous while entries stay below 10.
  void Executed(TActionsSet*, TAction* action) { Runs.push_back(action->Index * 10 + action->SubIndex); }
  // Returns the full path in the form the loaders take. The temporary stream closes the file
  // before the return.
  std::u16string Write(const std::string& name, const std::string& text) {
    std::ofstream(FDir / name, std::ios::binary) << text;
    return UTF8ToUnicode((FDir / name).string());
  }
  // A null menu gives an empty list, so "no menu" can be compared like any other result.
  static std::vector<std::u16string> Captions(TMenuDesc* d) {
    std::vector<std::u16string> out;
    if (d)
      for (const TMenuItemDesc& i : d->Items) out.push_back(i.Caption);
    return out;
  }

  std::filesystem::path FDir;
  Ref<TIniFile> FLanguage;
  Ref<TActionsSet> FSet;
  // Runs in the order they happened, coded as Executed packs them.
  std::vector<int32_t> Runs;
};

}  // namespace

TEST_F(ActionsTest, CaptionsFollowTheirSpecification) {
  const struct {
    const char* Name;
    const char16_t* Spec;
    bool Keep;
    const char16_t* Caption;
  } cases[] = {
      {"FileOpen", u"", true, u"&Open file"},                      // the name in the set's section
      {"FileOpen", u"", false, u"Open file"},                      // without its markers
      {"Other", u"FileSave", true, u"&Save"},                      // a name of its own
      {"FileOpen", u"Menu:FileOpen", true, u"Open from the menu section"},
      {"X", u"=Open", true, u"Open"},                              // literal, though "Open" is a key
      {"X", u"=&Keep & all", false, u"&Keep & all"},               // literal means untouched
      {"Sa&ve", u"", false, u"?Sa&ve"},                            // missing: "?" and the name as it is
      {"Sa&ve", u"Menu:Nothing", true, u"?Sa&ve"},
  };
  // Names repeat among the cases, so each action gets an index of its own.
  int32_t index = 100;
  for (const auto& c : cases) {
    TAction* a = FSet->AddAction(index++, c.Name, c.Spec);
    EXPECT_EQ(a->GetCaption(c.Keep), c.Caption) << c.Name << " " << UnicodeToUTF8(c.Spec);
  }
  TAction* literal = FSet->AddAction(200, "Lit");
  // A caption set as text is not looked up, otherwise "A&B" would come back with the "?" of a
  // missing key.
  literal->SetCaptionText(u"A&B");
  EXPECT_EQ(GetActionCaption(literal), u"A&B");
}

TEST_F(ActionsTest, MenuFromIndexesCollapsesSeparatorsAndSkipsHiddenActions) {
  FSet->AddAction(4096, "FileOpen");
  FSet->AddAction(8191, "FileSave");
  TAction* hidden = FSet->AddAction(5000, "Plain");
  hidden->Hidden = true;
  TAction* greyed = FSet->AddAction(5001, "Plain");
  // This action is hidden by two flags together: HideWhenDisabled takes effect because the action
  // is disabled.
  greyed->Disabled = true;
  greyed->HideWhenDisabled = true;
  // An index of -1 is a separator. In the fourth case hidden action 5000 leaves two separators
  // side by side, which become one; 5001 goes as well. Separators at the start or end are dropped.
  const struct {
    std::vector<int32_t> Indexes;
    std::vector<std::u16string> Captions;
  } cases[] = {
      {{4096, -1, -1, 8191}, {u"&Open file", u"-", u"&Save"}},
      {{-1, 4096}, {u"&Open file"}},
      {{4096, -1}, {u"&Open file"}},
      {{4096, -1, 5000, -1, 5001, 8191}, {u"&Open file", u"-", u"&Save"}},
      {{-1, 5000, -1}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    TActionsList* list = CreateActionsList(FSet.Get(), c.Indexes);
    // The built menu is handed to the caller. Adopt takes it over and also accepts the null that
    // stands for an empty menu.
    auto d = Ref<TMenuDesc>::Adopt(BuildMenuDesc(list));
    EXPECT_EQ(Captions(d.Get()), c.Captions) << ::testing::PrintToString(c.Indexes);
    EXPECT_EQ(d == nullptr, c.Captions.empty()) << "an empty menu is no menu";
  }
}

TEST_F(ActionsTest, MenuItemsCarryIdsStatesDefaultShortcutAndSubmenus) {
  TAction* open = FSet->AddAction(1, "FileOpen");
  TAction* radio = FSet->AddAction(2, "Plain");
  TAction* check = FSet->AddAction(3, "FileSave");
  TAction* off = FSet->AddAction(4, "Plain");
  radio->Radio = radio->Checked = true;
  check->Checked = true;
  off->Disabled = true;
  open->SetShortcutsText(u"Ctrl+O,F3", u',');
  TActionsList* sub = FSet->CreateGroup({3});
  TActionsList* list = FSet->CreateGroup({1, 2, 3, 4});
  list->DefaultAction = check;
  // A sub-menu can only be attached to an action of the list, so the set's unknown action is
  // refused.
  EXPECT_TRUE(list->SetSubGroup(open, sub));
  EXPECT_FALSE(list->SetSubGroup(FSet->UnknownAction, sub));
  auto d = Ref<TMenuDesc>::Adopt(BuildGroupMenu(list));
  ASSERT_EQ(d->Count(), 4);
  // Id is the action's number in the global table, not the index given to AddAction.
  EXPECT_EQ(d->Items[0].Id, open->Id);
  EXPECT_EQ(d->Items[0].Command, "FileOpen");
  EXPECT_EQ(d->Items[0].Shortcut, MakeShortcut('O', fsCtrl, 15)) << "the first shortcut";
  ASSERT_TRUE(d->Items[0].Submenu);
  EXPECT_EQ(Captions(d->Items[0].Submenu), std::vector<std::u16string>{u"&Save"});
  // Being disabled is a field of the item and not one of its flags, so the last item has flags 0.
  EXPECT_EQ((std::vector<int>{d->Items[1].Flags, d->Items[2].Flags, d->Items[3].Flags}),
            (std::vector<int>{mfRadio | mfChecked, mfChecked, 0}));
  EXPECT_TRUE(d->Items[3].Disabled);
  // The default is given as a position: check is the third action of the list, at 2.
  EXPECT_EQ(d->DefaultItem, 2);
  // Choosing an item runs its action through the set.
  d->RunCommand(1);
  // RunCommand takes the item's position in the menu: position 1 holds action 2, which is recorded
  // as 20.
  EXPECT_EQ(Runs, std::vector<int32_t>{20});
  d->RunCommand(3);  // disabled: its update says no
  EXPECT_EQ(Runs, std::vector<int32_t>{20});
}

TEST_F(ActionsTest, MultiEntryActionsAndTogglesRunFromTheMenu) {
  FSet->AddAction(1, "FileOpen");
  TAction* recent = FSet->AddAction(2, "Recent");
  // One action that fills four menu items; their captions come from the callback, which is asked
  // per entry.
  recent->EntryCount = 4;
  struct TEntries {
    static void Get(void*, std::u16string& caption, TAction*, int32_t entry, bool& isDefault) {
      caption = u"File " + IntToText(entry);
      isDefault = entry == 1;
    }
  };
  recent->OnGetEntry = TGetEntryEvent::FromCode(&TEntries::Get, nullptr);
  TAction* toggle = FSet->AddAction(3, "Plain");
  toggle->Toggle = true;
  auto d = Ref<TMenuDesc>::Adopt(BuildMenuDesc(FSet->CreateGroup({1, 2, 3})));
  EXPECT_EQ(Captions(d.Get()),
            (std::vector<std::u16string>{u"&Open file", u"File 0", u"File 1", u"File 2", u"File 3", u"Plain"}));
  // The entries start at position 1, after FileOpen, so the default entry 1 is at position 2.
  EXPECT_EQ(d->DefaultItem, 2);
  d->RunCommand(3);  // the third entry of the action
  // The chosen entry is the position less the action's first: 3 - 1 = 2. It is stored in SubIndex
  // before the handler runs, which is why the handler records 22.
  EXPECT_EQ(recent->SubIndex, 2);
  EXPECT_EQ(Runs, std::vector<int32_t>{22});
  d->RunCommand(1);
  EXPECT_EQ(recent->SubIndex, 0);
  d->RunCommand(5);
  EXPECT_TRUE(toggle->Checked) << "a toggle flips";
  EXPECT_EQ(Runs.size(), 2u) << "and runs no handler";
}

TEST_F(ActionsTest, ShortcutFileSetsListedActionsAndClearsTheOthers) {
  TAction* open = FSet->AddAction(1, "FileOpen");
  TAction* save = FSet->AddAction(2, "FileSave");
  save->SetShortcutsText(u"Ctrl+S", u',');
  const std::u16string file =
      Write("ShortCut.ini", "[Other]\nFileSave=F9\n[SortCuts]\nFileOpen=Ctrl+O, Hyper+O ,Shift+F3\n");
  // The file exists but is empty. These three failed loads must leave the shortcuts as they were,
  // which is checked before the load that succeeds.
  EXPECT_FALSE(FSet->LoadShortcuts(Write("Missing.ini", ""), u"SortCuts")) << "no such section";
  EXPECT_FALSE(FSet->LoadShortcuts(UTF8ToUnicode((FDir / "none.ini").string()), u"SortCuts"));
  EXPECT_FALSE(FSet->LoadShortcuts(file, u"Absent"));
  EXPECT_TRUE(open->Shortcuts.empty());
  EXPECT_EQ(save->Shortcuts, TShortcutArray{MakeShortcut('S', fsCtrl, 15)}) << "unchanged";
  ASSERT_TRUE(FSet->LoadShortcuts(file, u"SortCuts"));
  // The unknown "Hyper+O" is dropped and the spaces around it do no harm. 0x72 is the key code of
  // F3. The F9 of the other section is not read.
  EXPECT_EQ(open->Shortcuts,
            (TShortcutArray{MakeShortcut('O', fsCtrl, 15), MakeShortcut(0x72, fsShift, 15)}));
  EXPECT_TRUE(save->Shortcuts.empty()) << "an action the section does not list loses its shortcuts";
  EXPECT_TRUE(FSet->DispatchShortcut(0x72, fsShift));
  EXPECT_FALSE(FSet->DispatchShortcut('S', fsCtrl));
}

TEST_F(ActionsTest, ShortcutDispatchSkipsDisabledActionsThenTriesChildSets) {
  auto* child = Create<TActionsSet>(FSet.Get(), u"Actions");  // owned by the parent
  std::vector<int32_t> childRuns;
  struct TChild {
    static void Run(void* runs, TActionsSet*, TAction* a) { static_cast<std::vector<int32_t>*>(runs)->push_back(a->Index); }
  };
  child->SetHandlers(TActionEvent::FromCode(&TChild::Run, &childRuns), {});
  TAction* older = FSet->AddAction(1, "A");
  TAction* newer = FSet->AddAction(2, "B");  // first in its bucket
  TAction* lone = FSet->AddAction(3, "C");
  TAction* toggle = FSet->AddAction(4, "D");
  // Two actions share one shortcut, so that the dispatch has to choose between them.
  for (TAction* a : {older, newer}) a->SetShortcutsText(u"Ctrl+O", u',');
  lone->SetShortcutsText(u"Ctrl+P", u',');
  toggle->SetShortcutsText(u"F5", u',');
  toggle->Toggle = true;
  child->AddAction(7, "E")->SetShortcutsText(u"Ctrl+P", u',');
  // The action met first is switched off, so the dispatch must go on to the older one. Disabling
  // lone likewise leaves Ctrl+P to the child set.
  newer->Disabled = true;
  lone->Disabled = true;

  EXPECT_TRUE(FSet->DispatchShortcut('O', fsCtrl));
  EXPECT_EQ(Runs, std::vector<int32_t>{10}) << "the next matching action of the bucket";
  EXPECT_TRUE(FSet->DispatchShortcut('P', fsCtrl | fsLeft)) << "mouse buttons do not count";
  // The child has its own handler, so its run lands in childRuns and Runs keeps its single entry.
  EXPECT_EQ(childRuns, std::vector<int32_t>{7}) << "then the child sets";
  EXPECT_FALSE(FSet->DispatchShortcut('O', fsShift));
  EXPECT_FALSE(FSet->DispatchShortcut('O' + 32, fsCtrl)) << "same bucket, other key";
  // 0x74 is the key code of F5. The toggle counts as handled and flips, but no handler is called.
  EXPECT_TRUE(FSet->DispatchShortcut(0x74, 0));
  EXPECT_TRUE(toggle->Checked);
  EXPECT_EQ(Runs.size(), 1u);
  // A changed shortcut is seen by the next dispatch.
  older->SetShortcutsText(u"Ctrl+K", u',');
  // The older action has moved to another key and the newer one is still disabled, so nothing
  // answers Ctrl+O any more.
  EXPECT_FALSE(FSet->DispatchShortcut('O', fsCtrl));
  EXPECT_TRUE(FSet->DispatchShortcut('K', fsCtrl));
  EXPECT_EQ(FSet->FindAction(7), child->Actions[7]) << "found in the child";
  EXPECT_EQ(FSet->FindAction(-1), nullptr);
}

TEST_F(ActionsTest, ActionTableReusesSlotsOfDestroyedActions) {
  const int32_t before = ActionCount();
  auto* other = Create<TActionsSet>(nullptr, u"Actions");
  TAction* a = other->AddAction(1, "A");
  TAction* b = FSet->AddAction(1, "B");
  // Read before the set is freed, because the action is destroyed with it.
  const int32_t slotOfA = a->Id;
  EXPECT_EQ(ActionById(b->Id), b);
  TRefObject::Free(other);  // its Unknown action and A go
  // The freed set takes two actions with it, A and its unknown action, so only B remains above the
  // starting count.
  EXPECT_EQ(ActionCount(), before + 1);
  EXPECT_EQ(ActionById(b->Id), b);
  // B was added after A, yet must end no higher than A's old slot. Its Id is read again after the
  // free, since a kept value could be out of date.
  EXPECT_LE(b->Id, slotOfA);
  // Numbers stay below the count, so the count itself names no action.
  EXPECT_EQ(ActionById(ActionCount()), nullptr);
}

namespace {

// A bar item that shows nothing: the test reads its fields directly, so both notifications can be
// empty.
class TBarItem : public TMainMenuItem {
  QV_CLASS(TBarItem, TMainMenuItem)
 public:
  void Update() override {}
  void SubmenuChanged() override {}
};

// Supplies the bare items and counts the rebuild requests, which shows how often the helper asks
// for one.
class TBarServices : public TMenuServices {
  QV_CLASS(TBarServices, TMenuServices)
 public:
  int32_t Rebuilds = 0;
  TMainMenuItem* CreateMainItem(int32_t, const std::u16string&, TMenuDesc*) override { return Create<TBarItem>(); }
  void Popup(int32_t, int32_t, TMenuDesc*) override {}
  void RebuildMainMenu() override { ++Rebuilds; }
};

}  // namespace

TEST_F(ActionsTest, MainMenuBindingKeepsTheBarInStepWithItsActions) {
  auto services = MakeRef<TBarServices>();
  TAction* file = FSet->AddAction(1, "FileOpen");
  TAction* help = FSet->AddAction(2, "Plain");
  TAction* gone = FSet->AddAction(3, "FileSave");
  FSet->AddAction(10, "FileSave");
  TActionsList* fileMenu = FSet->CreateGroup({10});
  // Creating the helper binds it to the services' rebuild event, and releasing it below undoes
  // that.
  auto helper = MakeRef<TMainMenuActionsHelper>(nullptr, services.Get());
  EXPECT_TRUE(services->RebuildBound);
  // Entries added until EndUpdate cause no rebuild of their own.
  helper->BeginUpdate();
  helper->AddMenu(file, fileMenu);
  // An entry with neither action nor list is a separator, which shows as "-".
  helper->AddEntry(nullptr, nullptr);
  helper->AddEntry(help, nullptr);
  helper->AddEntry(gone, nullptr);
  EXPECT_EQ(services->Rebuilds, 0);
  helper->EndUpdate();
  EXPECT_EQ(services->Rebuilds, 1) << "one rebuild for the whole update";
  ASSERT_EQ(services->MainItemCount(), 4);
  EXPECT_EQ(services->MainItems[0]->Caption, u"&Open file");
  EXPECT_EQ(services->MainItems[1]->Caption, u"-");
  ASSERT_TRUE(services->MainItems[0]->Submenu);
  EXPECT_EQ(Captions(services->MainItems[0]->Submenu), std::vector<std::u16string>{u"&Save"});

  // Both hide the item only together: help is disabled without HideWhenDisabled and so stays
  // visible but greyed.
  gone->Disabled = true;
  gone->HideWhenDisabled = true;
  help->Disabled = true;
  helper->Refresh();
  EXPECT_TRUE(services->MainItems[3]->Hidden);
  EXPECT_TRUE(services->MainItems[2]->Disabled && !services->MainItems[2]->Hidden);
  // Opening the entry builds its sub-menu afresh; an entry with only an action runs it.
  TMenuDesc* old = services->MainItems[0]->Submenu;
  services->MainItems[0]->Click();
  // The old pointer is compared only as an address and must not be followed, since the click may
  // have released that menu.
  EXPECT_NE(services->MainItems[0]->Submenu, old);
  help->Disabled = false;
  services->MainItems[2]->Click();
  // Only help's run is recorded; the click on the first entry opened its sub-menu and ran nothing.
  EXPECT_EQ(Runs, std::vector<int32_t>{20});
  // Fewer entries: the bar loses its last items.
  helper->Bar->Entries.resize(2);
  // Changing the entries directly does not update the bar, so the rebuild is asked for here.
  helper->Rebuild();
  EXPECT_EQ(services->MainItemCount(), 2);
  // The services keep their two items after the helper is gone, so a click can still arrive and
  // must find nothing to call.
  helper = nullptr;
  EXPECT_FALSE(services->OnRebuild);
  services->MainItems[0]->Click();  // the binding is gone: nothing runs
}

/*
 * Checks menu descriptions, which hold items and sub-menus, and the services that build a main
 * menu and open popups from them. Most of the tests are about ownership: objects are reference
 * counted, and a watch subscribed to meDestroying shows when a description is really freed.
 * Recording subclasses stand in for a real menu and count updates, rebuilds and popups. A popup
 * request goes through the application's loop, so that test needs a TAppScope and has to pump
 * before it can look at the result.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gui/GuiTestUtil.h"
#include "shell/Forms.h"
#include "shell/Menus.h"

using namespace qv;
using namespace qv::test;

namespace {

// Counts how often a description announced its destruction.
class TDestroyWatch : public TEventHandler {
  QV_CLASS(TDestroyWatch, TEventHandler)
 public:
  int32_t Destroyed = 0;
  void HandleEvent(TObject*, int32_t value, int64_t) override {
    // Other notifications arrive here too and must not count.
    if (value == meDestroying) ++Destroyed;
  }
};

// Counts the calls a real item would answer by changing the menu on screen, so a test can see
// whether a setter pushed anything.
class TRecordingItem : public TMainMenuItem {
  QV_CLASS(TRecordingItem, TMainMenuItem)
 public:
  int32_t Updates = 0, SubmenuChanges = 0;
  void Update() override { ++Updates; }
  void SubmenuChanged() override { ++SubmenuChanges; }
};

class TRecordingServices : public TMenuServices {
  QV_CLASS(TRecordingServices, TMenuServices)
 public:
  struct TShown {
    int32_t X, Y, Count;
  };
  std::vector<TShown> Shown;
  int32_t Rebuilds = 0;
  TMainMenuItem* CreateMainItem(int32_t, const std::u16string&, TMenuDesc*) override {
    return Create<TRecordingItem>();
  }
  // Notes the item count and not the pointer, because the description may be freed once the popup
  // is over.
  void Popup(int32_t x, int32_t y, TMenuDesc* menu) override { Shown.push_back({x, y, menu->Count()}); }
  void RebuildMainMenu() override { ++Rebuilds; }
};

// The caller owns the returned reference and must adopt, hand over or free it. Ids run from 1
// while indexes run from 0, so the item at index 1 has id 2.
TMenuDesc* ThreeItems() {
  auto* d = Create<TMenuDesc>(u"three");
  d->AddCommand(u"One", 1)->AddCommand(u"Two", 2)->AddCommand(u"Three", 3);
  return d;
}

}  // namespace

TEST(MenuDescTest, ItemChangesAimAtTheLastItemBeyondTheCountAndNowhereBelowZero) {
  Ref<TMenuDesc> d = Ref<TMenuDesc>::Adopt(ThreeItems());
  // With three items, index 1000 lands on the last one, index 2.
  d->SetItemShortcut('S', fsCtrl, 1000);
  EXPECT_EQ(d->Items[2].Shortcut, MakeShortcut('S', fsCtrl, 15));
  EXPECT_EQ(d->Items[2].Shortcut.Mask, 15);
  d->SetItemShortcut('X', 0, -1);
  d->SetItemFlags(mfRadio | mfChecked, -1);
  for (const TMenuItemDesc& item : d->Items) EXPECT_NE(item.Shortcut.Key, 'X');
  EXPECT_FALSE(d->IsRadio(0) || d->IsRadio(1));
  d->SetItemFlags(mfRadio | mfChecked, 99);
  EXPECT_TRUE(d->IsRadio(2) && d->IsChecked(2));
  // The default item is held within -1 to the last index: 7 becomes 2 and -5 becomes -1, which
  // means no default.
  d->SetDefaultItem(7);
  EXPECT_EQ(d->DefaultItem, 2);
  d->SetDefaultItem(-5);
  EXPECT_EQ(d->DefaultItem, -1);

  // A sub-menu given to no item is freed; one replaced is freed too.
  Ref<TMenuDesc> empty = MakeRef<TMenuDesc>(u"empty");
  auto watch = MakeRef<TDestroyWatch>();
  auto* lost = Create<TMenuDesc>(u"lost");
  lost->Subscribe(meDestroying, watch.Get());
  // This description has no items, so index 0 has nowhere to put the sub-menu, yet the reference
  // was handed over and has to be released.
  empty->SetItemSubmenu(lost, 0);
  EXPECT_EQ(watch->Destroyed, 1);
  auto* first = Create<TMenuDesc>(u"first");
  // One watch serves all the sub-menus here, so its count runs on: 1 after lost, and 2 once first
  // is replaced.
  first->Subscribe(meDestroying, watch.Get());
  d->SetItemSubmenu(first, 0);
  d->SetItemSubmenu(first, 0);  // the same one again changes nothing
  EXPECT_EQ(watch->Destroyed, 1);
  d->SetItemSubmenu(Create<TMenuDesc>(u"second"), 0);
  EXPECT_EQ(watch->Destroyed, 2);
}

TEST(MenuDescTest, AssignCopiesSubmenusAsIndependentDescriptions) {
  // Held as a plain pointer because the test frees it by hand before it looks at the copy.
  auto* source = Create<TMenuDesc>(u"source");
  source->Add(u"&File", "file")->AddSeparator();
  auto* level1 = Create<TMenuDesc>(u"level1");
  level1->AddCommand(u"Open", 10);
  auto* level2 = Create<TMenuDesc>(u"level2");
  level2->AddCommand(u"Deep", 20, false);
  level2->SetItemShortcut('D', fsShift, 0);
  level1->SetItemSubmenu(level2, 0);
  source->SetItemSubmenu(level1, 0);
  // Set to a real index so that the -1 found in the copy proves something.
  source->SetDefaultItem(1);

  auto copy = MakeRef<TMenuDesc>(u"copy");
  copy->Assign(source);
  // Freed before the checks, so a copy that shared a sub-menu with the source would be left
  // pointing at freed memory.
  TRefObject::Free(source);  // the whole source tree goes

  ASSERT_EQ(copy->Count(), 2);
  EXPECT_EQ(copy->Name, u"copy");
  EXPECT_EQ(copy->DefaultItem, -1) << "the default item is not copied";
  EXPECT_EQ(copy->Items[0].Command, "file");
  // A separator is an ordinary item whose caption is a single dash, so it takes up an index.
  EXPECT_EQ(copy->Items[1].Caption, u"-");
  TMenuDesc* c1 = copy->Items[0].Submenu;
  ASSERT_TRUE(c1);
  EXPECT_EQ(c1->Name, u"level1");
  ASSERT_EQ(c1->Count(), 1);
  TMenuDesc* c2 = c1->Items[0].Submenu;
  ASSERT_TRUE(c2);
  EXPECT_EQ(c2->Name, u"level2");
  EXPECT_EQ(c2->Items[0].Caption, u"Deep");
  EXPECT_EQ(c2->Items[0].Id, 20);
  EXPECT_TRUE(c2->Items[0].Disabled);
  EXPECT_EQ(c2->Items[0].Shortcut, MakeShortcut('D', fsShift, 15));
}

TEST(MenuDescTest, CommandNotificationNamesTheItemAndOutlivesItsLastOutsideReference) {
  struct TDropper : TEventHandler {
    TMenuDesc* Menu = nullptr;
    std::vector<int32_t> Seen;  // tag, selected id, destroyed count at the time
    TDestroyWatch* Watch = nullptr;
    void HandleEvent(TObject* sender, int32_t value, int64_t param) override {
      EXPECT_EQ(sender, Menu);
      EXPECT_EQ(ParamObject(param), Menu);
      // The exchange clears Menu before the reference is dropped, so no stale pointer stays
      // behind. The two checks above compare against Menu and must therefore come first.
      TRefObject::Free(std::exchange(Menu, nullptr));  // the last reference outside
      // Still valid after the release, because the running notification keeps the description
      // alive.
      auto* d = static_cast<TMenuDesc*>(sender);
      Seen = {value, d->SelectedId(), Watch->Destroyed};
    }
  };
  auto watch = MakeRef<TDestroyWatch>();
  TMenuDesc* d = ThreeItems();
  EXPECT_EQ(d->SelectedId(), -1);
  EXPECT_TRUE(d->SelectedCommand().empty());
  auto dropper = Ref<TDropper>::Adopt(new TDropper);
  dropper->Menu = d;
  dropper->Watch = watch.Get();
  d->AddHandler(dropper.Get(), false, 77);
  d->Subscribe(meDestroying, watch.Get());
  // Runs the item at index 1, whose id is 2. The handler should see its tag 77, that id and a
  // destroyed count of 0. After this call d is gone and must not be used.
  d->RunCommand(1);
  EXPECT_EQ(dropper->Seen, (std::vector<int32_t>{77, 2, 0})) << "alive and naming item 1 inside the handler";
  EXPECT_EQ(watch->Destroyed, 1) << "freed once the notification ended";
}

TEST(MenuDescTest, SelectedIsRestoredAndHandlersReachSubmenus) {
  struct TRecorder : TEventHandler {
    std::vector<std::pair<int32_t, int32_t>> Calls;  // tag, id
    void HandleEvent(TObject* sender, int32_t value, int64_t) override {
      Calls.push_back({value, static_cast<TMenuDesc*>(sender)->SelectedId()});
    }
  };
  auto d = Ref<TMenuDesc>::Adopt(ThreeItems());
  auto* sub = ThreeItems();
  d->SetItemSubmenu(sub, 0);
  auto all = Ref<TRecorder>::Adopt(new TRecorder);
  auto top = Ref<TRecorder>::Adopt(new TRecorder);
  // The second argument decides whether the handler also hears commands run in sub-menus; the
  // third is the tag it gets back as value.
  d->AddHandler(all.Get(), true, 5);
  d->AddHandler(top.Get(), false, 6);
  // A null handler is accepted and adds no calls.
  d->AddHandler(nullptr, true, 7);
  // Index 2 of the sub-menu has id 3, so only the handler with tag 5 hears it. The next two calls
  // are on the top menu and reach both handlers.
  sub->RunCommand(2);
  d->RunCommand(0);
  d->RunCommand(9);  // outside the items: announced with no item
  EXPECT_EQ(all->Calls, (std::vector<std::pair<int32_t, int32_t>>{{5, 3}, {5, 1}, {5, -1}}));
  EXPECT_EQ(top->Calls, (std::vector<std::pair<int32_t, int32_t>>{{6, 1}, {6, -1}}));
  // The selection holds only during a notification and returns to -1 afterwards.
  EXPECT_EQ(d->Selected, -1);
  EXPECT_EQ(sub->Selected, -1);
}

TEST(MenuServicesTest, EndUpdateRebuildsOnlyWhenAskedAndThenOnce) {
  auto s = MakeRef<TRecordingServices>();
  s->BeginUpdate();
  EXPECT_EQ(s->EndUpdate(), 0);
  EXPECT_EQ(s->Rebuilds, 0) << "nothing was asked for";
  s->BeginUpdate();
  s->BeginUpdate();
  s->AddMainItem(u"&File", nullptr, false);
  s->AddMainItem(u"&Edit", nullptr, false);
  // Hiding an item asks for a rebuild as well, so three requests are waiting here and end in a
  // single one.
  s->MainItems[0]->SetHidden(true);
  EXPECT_EQ(s->Rebuilds, 0);
  // EndUpdate returns how many updates are still open, and the rebuild waits until that is 0.
  EXPECT_EQ(s->EndUpdate(), 1);
  EXPECT_EQ(s->Rebuilds, 0) << "still inside the outer update";
  EXPECT_EQ(s->EndUpdate(), 0);
  EXPECT_EQ(s->Rebuilds, 1);
  EXPECT_FALSE(s->Dirty);
  s->AddMainItem(u"&Help", nullptr, false);
  EXPECT_EQ(s->Rebuilds, 2) << "outside an update the rebuild comes at once";
}

TEST(MenuServicesTest, MainItemsKeepTheirIndexesAndSubmenuReferences) {
  auto s = MakeRef<TRecordingServices>();
  auto watch = MakeRef<TDestroyWatch>();
  auto* sub = ThreeItems();
  sub->Subscribe(meDestroying, watch.Get());
  // The list is still empty, so 0 is the only index it would take. The last argument is false, so
  // the refused call leaves the caller's reference to sub alone and sub can be used again below.
  EXPECT_EQ(s->InsertMainItem(1, u"x", sub, false), nullptr) << "above the count";
  EXPECT_EQ(s->InsertMainItem(-1, u"x", nullptr, false), nullptr);
  TMainMenuItem* b = s->AddMainItem(u"B", sub, false);
  // Inserting at the front moves B from index 0 to 1, and C is then appended at 2.
  TMainMenuItem* a = s->InsertMainItem(0, u"A", nullptr, false);
  TMainMenuItem* c = s->AddMainItem(u"C", nullptr, false);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ((std::vector<int32_t>{a->Index, b->Index, c->Index}), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(b->Submenu, sub);
  auto* rb = static_cast<TRecordingItem*>(b);
  // Taken as a starting point, since adding the item may already have caused updates.
  const int32_t updates = rb->Updates;
  b->SetCaption(u"B");
  b->SetDisabled(false);
  EXPECT_EQ(rb->Updates, updates) << "an unchanged value is not pushed";
  b->SetCaption(u"Bee");
  EXPECT_EQ(rb->Updates, updates + 1);
  TRefObject::Free(sub);  // the item keeps its own reference
  EXPECT_EQ(watch->Destroyed, 0);
  TRefObject::Free(a);    // an item that goes takes itself out
  ASSERT_EQ(s->MainItemCount(), 2);
  EXPECT_EQ(s->MainItems[0], b);
  EXPECT_EQ(b->Index, 0);
  EXPECT_EQ(c->Index, 1);
  // The item held the last reference, so clearing it frees the sub-menu.
  b->SetSubmenu(nullptr, false);
  EXPECT_EQ(watch->Destroyed, 1);
  // A handed-over reference of a refused insert is released.
  auto* refused = Create<TMenuDesc>(u"refused");
  refused->Subscribe(meDestroying, watch.Get());
  // Index 5 is above the count of 2. With true the reference belongs to the call even when it
  // fails, so the caller must not free it.
  s->InsertMainItem(5, u"x", refused, true);
  EXPECT_EQ(watch->Destroyed, 2);
}

TEST(MenuServicesTest, PopupOpensFromTheLoopAndReleasesItsDescriptionAfterwards) {
  TAppScope app;
  auto s = MakeRef<TRecordingServices>();
  auto watch = MakeRef<TDestroyWatch>();
  // Compared against later, because the application may have events of its own in the queue.
  const int32_t queued = app.App->QueuedCount();
  auto* empty = Create<TMenuDesc>(u"empty");
  empty->Subscribe(meDestroying, watch.Get());
  PostPopupMenu(s.Get(), 1, 2, empty, true);
  EXPECT_EQ(app.App->QueuedCount(), queued) << "an empty description posts nothing";
  EXPECT_EQ(watch->Destroyed, 1) << "and its handed-over reference is released";
  PostPopupMenu(s.Get(), 1, 2, nullptr, false);
  EXPECT_FALSE(s->PopupPending());

  TMenuDesc* d = ThreeItems();
  d->Subscribe(meDestroying, watch.Get());
  // The reference is handed over, so d must not be freed here; the request releases it after the
  // popup.
  PostPopupMenu(s.Get(), 30, 40, d, true);
  EXPECT_TRUE(s->Shown.empty()) << "never opened inside the caller";
  EXPECT_TRUE(s->PopupPending());
  // Waits for the release and not for the popup. The count was 1 from the empty description, so 2
  // means that this one has gone, and the popup came before that.
  ASSERT_TRUE(app.PumpUntil([&] { return watch->Destroyed == 2; }));
  ASSERT_EQ(s->Shown.size(), 1u);
  EXPECT_EQ(s->Shown[0].X, 30);
  EXPECT_EQ(s->Shown[0].Y, 40);
  EXPECT_EQ(s->Shown[0].Count, 3);
  EXPECT_FALSE(s->PopupPending());

  // Services that go while a request is on its way: the request runs nothing and
  // its description is still released.
  TMenuDesc* late = ThreeItems();
  late->Subscribe(meDestroying, watch.Get());
  // With false the caller keeps its own reference and the request holds another, so freeing late
  // below does not destroy it yet.
  PostPopupMenu(s.Get(), 0, 0, late, false);
  TRefObject::Free(late);
  // Drops the last reference to the services while the request is still queued.
  s = nullptr;
  ASSERT_TRUE(app.PumpUntil([&] { return watch->Destroyed == 3; }));
}

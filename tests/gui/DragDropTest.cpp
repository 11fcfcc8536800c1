// Drag and drop without a display: the effect table, dropped text lines, a window's
// drop target fed through the window layer's interface, in-program drags over a frame
// tree driven through its device, and the drag feedback form over recording services.
#include "shell/DragDrop.h"

#include <gtest/gtest.h>

#include <functional>

#include "controls/DragForm.h"
#include "controls/FormServices.h"
#include "gui/GuiTestUtil.h"
#include "gui/controls/FrameTestUtil.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"

namespace qv {
namespace {

namespace pf = qv::platform;

TEST(DragDropEffects, ChooseEffectFollowsTheModifiersAndWhatTheSourceAllows) {
  struct TCase {
    uint8_t Allowed, Shift;
    int32_t Effect;
  } cases[] = {
      {deCopyBit | deMoveBit, mbCtrl, deCopy},
      {deCopyBit | deMoveBit, 0, deMove},
      {deCopyBit | deMoveBit | deLinkBit, mbAlt, deLink},
      {deCopyBit | deMoveBit, mbAlt, deMove},  // no link allowed: the plain choice
      {deCopyBit | deMoveBit | deLinkBit, mbCtrl | mbShift, deLink},
      {deMoveBit, mbCtrl, deMove},
      {deCopyBit, 0, deCopy},
      {deLinkBit, 0, deLink},
      {deCopyBit | deMoveBit, mbCtrl | mbLeft, deCopy},  // buttons are not modifiers
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ChooseEffect(c.Allowed, c.Shift), c.Effect) << int(c.Allowed) << " " << int(c.Shift);
  EXPECT_EQ(DragKeyStateToShift(pf::MK_LBUTTON | pf::MK_CONTROL), mbLeft | mbCtrl);
  EXPECT_EQ(DragKeyStateToShift(pf::MK_RBUTTON | pf::MK_MBUTTON | pf::MK_SHIFT | pf::MK_ALT),
            mbRight | mbMiddle | mbShift | mbAlt);
}

TEST(DragDropEffects, DroppedTextSplitsIntoLines) {
  using L = std::vector<std::u16string>;
  struct TCase {
    std::u16string Text;
    L Lines;
  } cases[] = {
      {u"a\r\nb\n\nc", {u"a", u"b", u"", u"c"}},
      {u"a\n\rb", {u"a", u"b"}},
      {u"a\r\rb", {u"a", u"", u"b"}},
      {u"a\n", {u"a", u""}},
      {u"", {}},
      {std::u16string(u"a\0b", 3), {u"a"}},
      {u"one", {u"one"}},
  };
  for (const TCase& c : cases) {
    L lines;
    SplitDroppedText(c.Text, lines);
    EXPECT_EQ(lines, c.Lines);
  }
}

// What another program dropped.
class TFakeData : public pf::IDataObject {
 public:
  std::vector<std::string> Files;
  std::string Text;
  bool HasText = false;
  bool QueryGetData(uint16_t format) override {
    return (format == pf::CF_HDROP && !Files.empty()) || (format == pf::CF_UNICODETEXT && HasText);
  }
  uint32_t DragQueryFile(uint32_t index, std::string* name) override {
    if (index == 0xFFFFFFFFu) return static_cast<uint32_t>(Files.size());
    if (index >= Files.size()) return 0;
    if (name) *name = Files[index];
    return static_cast<uint32_t>(Files[index].size());
  }
  bool GetText(std::string& text) override {
    text = Text;
    return HasText;
  }
};

class TRecordingImageHelper : public IDropImageHelper {
 public:
  static inline std::vector<std::string>* Log = nullptr;
  void DragEnter(pf::HWND, pf::IDataObject*, pf::POINT, uint32_t effect) override {
    Log->push_back("enter " + std::to_string(effect));
  }
  void DragOver(pf::POINT, uint32_t effect) override { Log->push_back("over " + std::to_string(effect)); }
  void DragLeave() override { Log->push_back("leave"); }
};

// A record window at (100, 50) of 200 × 100 in the window layer, without a display.
class DropTarget : public ::testing::Test {
 public:
  static pf::LRESULT Proc(pf::HWND w, uint32_t m, pf::WPARAM wp, pf::LPARAM lp) {
    return pf::DefWindowProc(w, m, wp, lp);
  }
  void SetUp() override {
    pf::WNDCLASS cls;
    cls.lpfnWndProc = Proc;
    cls.lpszClassName = u"TDropTest";
    pf::RegisterClass(cls);
    Window = pf::CreateWindowEx(0, u"TDropTest", u"", 0, 100, 50, 200, 100, 0, 0, nullptr, nullptr);
    ASSERT_NE(Window, 0u);
  }
  void TearDown() override {
    pf::DestroyWindow(Window);
    DropImageHelperFactory = nullptr;
  }
  Ref<TWinDragDropTarget> Make() { return Ref<TWinDragDropTarget>::Adopt(Create<TWinDragDropTarget>(Window)); }

  bool OnOver(TDragDropTarget*, TPoint screen, TPoint client, TDragOverInfo& info) {
    Seen.push_back({screen, client, info.Shift, info.Allowed, info.Effect});
    info.Effect = NewEffect;
    return Accept;
  }
  bool OnDrop(TDragDropTarget* t, TPoint screen, TPoint client, uint8_t shift, uint8_t allowed, int32_t& effect) {
    Seen.push_back({screen, client, shift, allowed, effect});
    t->GetData(Dropped);
    return Accept;
  }
  void OnLeave(TDragDropTarget*) { ++Leaves; }

  struct TSeen {
    TPoint Screen, Client;
    uint8_t Shift, Allowed;
    int32_t Effect;
  };
  test::TAppScope App;
  pf::HWND Window = 0;
  std::vector<TSeen> Seen;
  std::vector<std::u16string> Dropped;
  int32_t NewEffect = deCopy;
  bool Accept = true;
  int32_t Leaves = 0;
};

TEST_F(DropTarget, WithoutHandlersTheAllowedEffectsDecide) {
  auto t = Make();
  TFakeData data;
  data.Files = {"/tmp/a.mp4"};
  uint32_t effect = pf::DROPEFFECT_COPY | pf::DROPEFFECT_MOVE;
  t->DragEnter(&data, 0, pf::POINT{150, 60}, effect);
  EXPECT_EQ(effect, 0u) << "no allowed effects set: refused";
  EXPECT_EQ(t->Phase, dpEntered);
  t->SetAllowedEffects(deCopyBit | deLinkBit);
  effect = pf::DROPEFFECT_COPY | pf::DROPEFFECT_MOVE;
  t->DragOver(pf::MK_CONTROL, pf::POINT{150, 60}, effect);
  EXPECT_EQ(effect, pf::DROPEFFECT_COPY);
  EXPECT_EQ(t->Phase, dpOver);
  effect = pf::DROPEFFECT_COPY;
  t->Drop(&data, 0, pf::POINT{150, 60}, effect);
  EXPECT_EQ(effect, 0u) << "a drop nobody handles takes nothing";
  EXPECT_EQ(t->Phase, dpDropped);
  EXPECT_EQ(t->DataObject, nullptr);
}

TEST_F(DropTarget, HandlersGetTheClientPointAndChooseTheEffect) {
  auto t = Make();
  t->OnDragOver = TDragOverEvent::Bind<&DropTarget::OnOver>(this);
  t->OnDrop = TDropEvent::Bind<&DropTarget::OnDrop>(this);
  t->OnDragLeave = TDragLeaveEvent::Bind<&DropTarget::OnLeave>(this);
  TFakeData data;
  data.Files = {"/tmp/a.mp4"};
  uint32_t effect = 7;
  NewEffect = deLink;
  t->DragEnter(&data, pf::MK_CONTROL | pf::MK_LBUTTON, pf::POINT{130, 70}, effect);
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Client, (TPoint{30, 20}));
  EXPECT_EQ(Seen[0].Shift, mbCtrl | mbLeft);
  EXPECT_EQ(Seen[0].Allowed, 7);
  EXPECT_EQ(Seen[0].Effect, deCopy) << "Ctrl chooses copy";
  EXPECT_EQ(effect, pf::DROPEFFECT_LINK) << "the handler's choice";
  Accept = false;
  effect = 7;
  t->DragOver(0, pf::POINT{130, 70}, effect);
  EXPECT_EQ(effect, 0u);
  t->DragLeave();
  EXPECT_EQ(t->Phase, dpNone);
  EXPECT_EQ(Leaves, 1);

  Accept = true;
  effect = pf::DROPEFFECT_COPY | pf::DROPEFFECT_MOVE;
  t->Drop(&data, 0, pf::POINT{130, 70}, effect);
  EXPECT_EQ(Seen.back().Effect, deMove);
  EXPECT_EQ(effect, pf::DROPEFFECT_MOVE);
  EXPECT_EQ(Dropped, (std::vector<std::u16string>{u"/tmp/a.mp4"}));
}

TEST_F(DropTarget, DataGivesTextLinesFirstAndWholeFileNames) {
  auto t = Make();
  std::vector<std::u16string> list;
  EXPECT_FALSE(t->GetData(list)) << "nothing while no drag is over the window";
  TFakeData data;
  // A name longer than the 260 characters a Windows buffer would keep.
  const std::string longName = "/tmp/" + std::string(291, 'n') + ".mp4";
  ASSERT_EQ(longName.size(), 300u);
  data.Files = {longName, "/tmp/\xC3\xA9t\xC3\xA9.mkv"};
  uint32_t effect = 7;
  t->DragEnter(&data, 0, pf::POINT{}, effect);
  EXPECT_TRUE(t->HasFormat(dkFiles));
  EXPECT_FALSE(t->HasFormat(dkText));
  EXPECT_FALSE(t->HasFormat(dkImage));
  ASSERT_TRUE(t->GetData(list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].size(), 300u);
  EXPECT_EQ(list[0], std::u16string(longName.begin(), longName.end()));
  EXPECT_EQ(list[1], u"/tmp/\u00E9t\u00E9.mkv");
  data.HasText = true;
  data.Text = "x\r\ny";
  list.clear();
  ASSERT_TRUE(t->GetData(list));
  EXPECT_EQ(list, (std::vector<std::u16string>{u"x", u"y"})) << "text wins over files";
  data.Files.clear();
  data.HasText = false;
  list.clear();
  EXPECT_FALSE(t->GetData(list));
  t->DragLeave();
}

TEST_F(DropTarget, TheDragImageHelperFollowsTheDragWhenThereIsOne) {
  std::vector<std::string> log;
  {
    auto plain = Make();
    EXPECT_FALSE(plain->ShowDragImage) << "no helper on this desktop: no images";
    TFakeData data;
    data.Files = {"/tmp/a"};
    plain->SetAllowedEffects(7);
    uint32_t effect = 7;
    plain->DragEnter(&data, 0, pf::POINT{}, effect);
    EXPECT_EQ(effect, pf::DROPEFFECT_MOVE) << "works without images";
    plain->DragLeave();
  }
  TRecordingImageHelper::Log = &log;
  DropImageHelperFactory = [] { return static_cast<IDropImageHelper*>(new TRecordingImageHelper); };
  auto t = Make();
  EXPECT_TRUE(t->ShowDragImage);
  t->SetAllowedEffects(deCopyBit);
  TFakeData data;
  data.Files = {"/tmp/a"};
  uint32_t effect = 7;
  t->DragEnter(&data, 0, pf::POINT{}, effect);
  effect = 7;
  t->DragOver(0, pf::POINT{}, effect);
  t->SetShowDragImage(false);
  effect = 7;
  t->DragOver(0, pf::POINT{}, effect);
  effect = 7;
  t->Drop(&data, 0, pf::POINT{}, effect);
  EXPECT_EQ(log, (std::vector<std::string>{"enter 1", "over 1", "leave"}));
}

// Form services over a window of the layer (0: none).
class TWindowForm : public TFormServices {
  QV_CLASS(TWindowForm, TFormServices)
 public:
  TWindowForm(pf::HWND w) : TFormServices(0), W(w) {}
  pf::HWND W;
  HWND GetWindowHandle() override { return W; }
  std::u16string GetCaption() override { return {}; }
  void SetCaption(const std::u16string&) override {}
  bool GetState(int32_t) override { return false; }
  void SetState(int32_t, bool) override {}
  void GetBounds(TRect&) override {}
  void SetBounds(const TRect&) override {}
  bool IsForeground() override { return false; }
  int32_t ShowModal(TFormServices*) override { return 0; }
  void Refresh() override {}
  bool ShowPopup(TFormServices*) override { return false; }
  void EndModal(int32_t) override {}
  void GetNormalBounds(TRect&) override {}
  bool IsKeyDown(int32_t) override { return false; }
};

TEST_F(DropTarget, TheFactoryMakesTargetsOnlyForFormsWithAWindow) {
  ASSERT_EQ(DropTargetFactory, &WinDropTargetFactory);
  auto plainObject = Ref<TRefObject>::Adopt(Create<TRefObject>());
  EXPECT_EQ(DropTargetFactory(plainObject.Get()), nullptr);
  EXPECT_EQ(DropTargetFactory(nullptr), nullptr);
  auto windowless = Ref<TWindowForm>::Adopt(Create<TWindowForm>(0));
  EXPECT_EQ(DropTargetFactory(windowless.Get()), nullptr);
  auto form = Ref<TWindowForm>::Adopt(Create<TWindowForm>(Window));
  auto target = Ref<TDragDropTarget>::Adopt(DropTargetFactory(form.Get()));
  ASSERT_TRUE(target);
  EXPECT_EQ(DropTargetFactory(form.Get()), nullptr) << "one target per window";
  target = nullptr;  // its release revokes the registration
  auto again = Ref<TDragDropTarget>::Adopt(DropTargetFactory(form.Get()));
  EXPECT_TRUE(again);
}

// ---- In-program drags -----------------------------------------------------------------

// Accepts every drag and logs what reaches it.
class TLogHelper : public TDragDropHelper {
  QV_CLASS(TLogHelper, TDragDropHelper)
 public:
  TLogHelper(TFrameControl* c, TDragDropManager* m, std::vector<std::string>* log)
      : TDragDropHelper(c, m), Log(log) {}
  std::vector<std::string>* Log;
  bool Accepts(TDragDropData*, TFrameMouseData*) override { return true; }
  int32_t DragOver(TDragDropData*, TFrameMouseData* m, int32_t phase) override {
    static const char* const names[] = {"enter", "over", "leave"};
    Log->push_back(std::string(names[phase]) + " " + std::to_string(m->ScreenPos.x));
    return 2;
  }
  void Drop(TDragDropData*, TFrameMouseData* m, bool cancelled) override {
    Log->push_back(std::string(cancelled ? "cancel " : "drop ") + std::to_string(m->ScreenPos.x));
  }
};

// A 400 × 200 tree: the source at the left, a drop place at the right.
class InProgramDrag : public ::testing::Test {
 public:
  void SetUp() override {
    Manager = Ref<TDragDropManager>::Adopt(Create<TDragDropManager>());
    Source = Tree.AddProbe(Tree.Root.Get(), TRect{10, 10, 110, 60}, "src");
    Place = Tree.AddProbe(Tree.Root.Get(), TRect{200, 10, 300, 60}, "dst");
    Source->TabStop = true;
    Source->SetFocus();
  }
  void TearDown() override {
    Helper = nullptr;
    Manager = nullptr;
  }
  void AddHelper() {
    Helper = Ref<TLogHelper>::Adopt(Create<TLogHelper>(Place, Manager.Get(), &Log));
    Manager->RegisterHelper(Helper.Get());
  }
  // Button down on the source, which starts the drag.
  TDragDropData* Press(int32_t x = 20) {
    Tree.Mouse(x, 20, mbLeft, mkDown, mbtLeft);
    return Manager->StartDrag(Source, Tree.Device->Mouse, TDragMoveEvent::Bind<&InProgramDrag::OnOver>(this),
                              TDragEndEvent::Bind<&InProgramDrag::OnEnd>(this));
  }
  void Move(int32_t x) { Tree.Mouse(x, 30, mbLeft, mkMove); }
  void Release(int32_t x) { Tree.Mouse(x, 30, 0, mkUp, mbtLeft); }
  void OnOver(TFrameControl* target, TDragDropData*, TFrameMouseData*, int32_t effect) {
    Log.push_back(std::string("moved ") + (target && target == Place ? "place" : target ? "?" : "none") + " " +
                  std::to_string(effect));
  }
  void OnEnd(TFrameControl* target, TDragDropData* data, TFrameMouseData* mouse, bool cancelled) {
    Log.push_back(std::string("end ") + (target && target == Place ? "place" : target ? "?" : "none") +
                  (cancelled ? " cancelled " : " dropped ") + std::to_string(mouse->ScreenPos.x));
    EXPECT_EQ(data->Source, Source);
  }

  void OnRootEnd(TFrameControl*, TDragDropData*, TFrameMouseData*, bool cancelled) {
    Log.push_back(std::string("root end ") + (cancelled ? "cancelled" : "dropped"));
  }

  test::TFrameTree Tree{400, 200};
  Ref<TDragDropManager> Manager;
  Ref<TLogHelper> Helper;
  test::TProbe* Source = nullptr;
  test::TProbe* Place = nullptr;
  std::vector<std::string> Log;
};

TEST_F(InProgramDrag, AMoveThenAReleaseDropsOnTheHelperUnderTheMouse) {
  AddHelper();
  Press();
  Move(150);  // between the two: no target
  Move(250);  // the source holds the capture: the move still reaches it
  Move(260);
  Move(350);
  Move(260);
  Release(270);
  EXPECT_EQ(Log, (std::vector<std::string>{"moved none 0", "enter 250", "moved place 2", "over 260",
                                           "moved place 2", "leave 350", "moved none 0", "enter 260",
                                           "moved place 2", "drop 260", "end place dropped 260"}))
      << "the drop comes with the last move's mouse";
  EXPECT_FALSE(Manager->IsDragging());
  Log.clear();
  Move(280);
  EXPECT_TRUE(Log.empty()) << "the ended drag no longer follows the source";
}

TEST_F(InProgramDrag, CancelPaths) {
  AddHelper();
  struct TCase {
    const char* Name;
    std::function<void(InProgramDrag*)> Act;
    std::vector<std::string> Log;
  } cases[] = {
      {"release without a move", [](InProgramDrag* t) { t->Release(20); }, {"end none cancelled 20"}},
      {"another button", [](InProgramDrag* t) {
         t->Move(250);
         t->Tree.Mouse(250, 30, mbLeft | mbRight, mkDown, mbtRight);
       },
       {"enter 250", "moved place 2", "cancel 250", "end place cancelled 250"}},
      {"Escape", [](InProgramDrag* t) {
         t->Move(250);
         TKeyboardData key;
         key.Key = 27;
         key.Kind = kkKeyDown;
         t->Tree.Root->DispatchKey(&key);
         EXPECT_TRUE(key.Handled);
       },
       {"enter 250", "moved place 2", "cancel 250", "end place cancelled 250"}},
      {"manager ends it", [](InProgramDrag* t) { t->Manager->EndDrag(t->Source, true); }, {"end none cancelled 20"}},
  };
  for (TCase& c : cases) {
    Log.clear();
    Press();
    c.Act(this);
    EXPECT_EQ(Log, c.Log) << c.Name;
    EXPECT_FALSE(Manager->IsDragging()) << c.Name;
    Tree.Mouse(20, 20, 0, mkUp, mbtLeft);
    Tree.Mouse(20, 20, 0, mkUp, mbtRight);
  }
}

TEST_F(InProgramDrag, EscapeDuringADragDoesNotReachTheForm) {
  auto formKeys = MakeRef<test::TRecorder>();
  formKeys->Watch(Tree.Root.Get(), {fnKeyBubble});
  Press();
  TKeyboardData key;
  key.Key = 27;
  key.Kind = kkKeyDown;
  Tree.Root->DispatchKey(&key);
  EXPECT_EQ(formKeys->Count(fnKeyBubble), 0) << "the drag took the Escape";
  EXPECT_EQ(Log, (std::vector<std::string>{"end none cancelled 20"}));
  TKeyboardData later;
  later.Key = 27;
  later.Kind = kkKeyDown;
  Tree.Root->DispatchKey(&later);
  EXPECT_EQ(formKeys->Count(fnKeyBubble), 1) << "without a drag Escape reaches the form";
}

TEST_F(InProgramDrag, ADestroyedSourceCancels) {
  AddHelper();
  Press();
  Move(250);
  Log.clear();
  Tree.Root->DeleteChild(Source->Index)->Free();
  EXPECT_EQ(Log, (std::vector<std::string>{"cancel 250", "end place cancelled 250"}));
  EXPECT_FALSE(Manager->IsDragging());
  Source = nullptr;
}

TEST_F(InProgramDrag, ARootSourceThatGoesCancelsToo) {
  AddHelper();  // the root becomes a place to drop on
  ASSERT_EQ(Manager->Roots.size(), 1u);
  auto mouse = Ref<TFrameMouseData>::Adopt(Create<TFrameMouseData>());
  Manager->StartDrag(Tree.Root.Get(), mouse.Get(), {}, TDragEndEvent::Bind<&InProgramDrag::OnRootEnd>(this));
  Helper = nullptr;
  Source = Place = nullptr;
  Tree.Root = nullptr;
  EXPECT_EQ(Log, (std::vector<std::string>{"root end cancelled"}));
  EXPECT_FALSE(Manager->IsDragging());
  EXPECT_TRUE(Manager->Roots.empty());
}

TEST_F(InProgramDrag, ANewDragCancelsTheOneStillRunning) {
  Press();
  Move(150);
  Manager->StartDrag(Source, Tree.Device->Mouse, TDragMoveEvent::Bind<&InProgramDrag::OnOver>(this),
                     TDragEndEvent::Bind<&InProgramDrag::OnEnd>(this));
  EXPECT_EQ(Log, (std::vector<std::string>{"moved none 0", "end none cancelled 150"}));
  Log.clear();
  Move(250);
  Release(250);
  EXPECT_EQ(Log, (std::vector<std::string>{"moved none 0", "end none dropped 250"})) << "one end per drag";
}

TEST_F(InProgramDrag, WithoutHelpersADragEndsThroughOnEndWithNoTarget) {
  Press();
  Move(250);
  Release(250);
  EXPECT_EQ(Log, (std::vector<std::string>{"moved none 0", "end none dropped 250"}));
}

TEST_F(InProgramDrag, AHelperWhoseControlGoesIsNoTargetAnyMore) {
  AddHelper();
  Press();
  Move(250);
  Tree.Root->DeleteChild(Place->Index)->Free();
  Place = nullptr;
  Log.clear();
  Move(260);
  Release(260);
  EXPECT_EQ(Log, (std::vector<std::string>{"moved none 0", "end none dropped 260"}));
  EXPECT_TRUE(Manager->Helpers.empty());
}

// ---- Drag feedback form ---------------------------------------------------------------

// Form services that record what the drag form asks of them.
class TPopupServices : public TFormServices {
  QV_CLASS(TPopupServices, TFormServices)
 public:
  using TFormServices::TFormServices;
  static inline int32_t Made = 0;
  static inline bool AcceleratedAtCreation = true;
  TRect Bounds;
  bool Shown = false;
  int32_t SetBoundsCalls = 0, Shows = 0;
  Ref<TRefObject> Image;
  std::u16string GetCaption() override { return {}; }
  void SetCaption(const std::u16string&) override {}
  bool GetState(int32_t i) override { return i == fsShown && Shown; }
  void SetState(int32_t i, bool v) override {
    if (i == fsShown) Shown = v;
  }
  void GetBounds(TRect& r) override { r = Bounds; }
  void SetBounds(const TRect& r) override {
    ++SetBoundsCalls;
    Bounds = r;
  }
  bool IsForeground() override { return false; }
  int32_t ShowModal(TFormServices*) override { return 0; }
  void Refresh() override {}
  bool ShowPopup(TFormServices* owner) override {
    EXPECT_EQ(owner, nullptr);
    ++Shows;
    Shown = true;
    return true;
  }
  void EndModal(int32_t) override { Shown = false; }
  void GetNormalBounds(TRect& r) override { r = Bounds; }
  bool IsKeyDown(int32_t) override { return false; }
  void SetWindowImage(TObject* image, bool release, int32_t) override {
    Image = Ref<TRefObject>::Adopt(static_cast<TRefObject*>(image));
    EXPECT_TRUE(release);
  }
};

TFormServices* PopupFactory(uint8_t kind, TFColorA) {
  EXPECT_EQ(kind, 6);
  ++TPopupServices::Made;
  TPopupServices::AcceleratedAtCreation = NewFormsAccelerated;
  return Create<TPopupServices>(kind);
}

TImage* SolidImage(int32_t w, int32_t h) {
  auto* bitmap = Create<TDirectBitmap>(w, h, pfA8R8G8B8);
  bitmap->FillRect(TRect{0, 0, w, h}, 0xFF3060C0u);
  return ImageFromBitmap(bitmap, true, u"");
}

class DragForm : public ::testing::Test {
 protected:
  void SetUp() override {
    FinalizeDragForms();
    FormFactoryHook = PopupFactory;
    TPopupServices::Made = 0;
  }
  void TearDown() override {
    FinalizeDragForms();
    FormFactoryHook = nullptr;
  }
  static TPopupServices* WindowOf(TDragForm* f) { return static_cast<TPopupServices*>(f->Window); }
};

TEST_F(DragForm, AnImageIsCentredOnThePointAndDrawnInSoftware) {
  auto f = Ref<TDragForm>::Adopt(Create<TDragForm>(SolidImage(40, 30)));
  f->MoveToPoint(TPoint{100, 100}, true);
  ASSERT_NE(f->Window, nullptr);
  EXPECT_EQ(WindowOf(f.Get())->Bounds, (TRect{80, 85, 120, 115}));
  EXPECT_TRUE(f->IsShown());
  EXPECT_TRUE(WindowOf(f.Get())->Image) << "the window took the image";
  EXPECT_EQ(f->PendingImage, nullptr);
  EXPECT_FALSE(TPopupServices::AcceleratedAtCreation);
  EXPECT_TRUE(NewFormsAccelerated) << "the setting is put back";
  f->MoveTo(200, 50);
  EXPECT_EQ(WindowOf(f.Get())->Bounds, (TRect{180, 35, 220, 65}));
  const int32_t calls = WindowOf(f.Get())->SetBoundsCalls;
  f->MoveTo(200, 50);
  EXPECT_EQ(WindowOf(f.Get())->SetBoundsCalls, calls) << "an unchanged place is not set again";
}

TEST_F(DragForm, WithoutAnImageNoWindowShows) {
  auto f = Ref<TDragForm>::Adopt(Create<TDragForm>(nullptr));
  f->MoveToPoint(TPoint{100, 100}, true);
  EXPECT_FALSE(f->IsShown());
  f->Show();
  EXPECT_FALSE(f->IsShown());
  if (f->Window) {
    EXPECT_EQ(WindowOf(f.Get())->Shows, 0);
  }
}

TEST_F(DragForm, AHiddenMoveKeepsOnlyThePointAndShowAppearsThere) {
  auto f = Ref<TDragForm>::Adopt(Create<TDragForm>(SolidImage(40, 30)));
  f->MoveToPoint(TPoint{100, 100}, true);
  f->MoveToPoint(TPoint{100, 100}, false);
  ASSERT_FALSE(f->IsShown());
  const int32_t calls = WindowOf(f.Get())->SetBoundsCalls;
  f->MoveTo(300, 400);
  EXPECT_EQ(f->Pos, (TPoint{300, 400}));
  EXPECT_EQ(WindowOf(f.Get())->SetBoundsCalls, calls);
  EXPECT_FALSE(f->IsShown());
  f->Show();
  EXPECT_TRUE(f->IsShown());
  EXPECT_EQ(WindowOf(f.Get())->Bounds, (TRect{280, 385, 320, 415}));
}

TEST_F(DragForm, TheNextDragReusesThePooledWindow) {
  TFormServices* first;
  {
    auto f = Ref<TDragForm>::Adopt(Create<TDragForm>(SolidImage(40, 30)));
    f->MoveToPoint(TPoint{100, 100}, true);
    first = f->Window;
  }
  EXPECT_EQ(DragWindowPoolCount(), 1);
  EXPECT_FALSE(IsFormShown(first)) << "a window goes back to the pool hidden";
  auto g = Ref<TDragForm>::Adopt(Create<TDragForm>(SolidImage(10, 10)));
  g->MoveToPoint(TPoint{5, 5}, true);
  EXPECT_EQ(g->Window, first);
  EXPECT_EQ(TPopupServices::Made, 1);
  EXPECT_EQ(DragWindowPoolCount(), 0);
}

TEST_F(DragForm, WithoutAFormFactoryTheFormStaysWindowless) {
  FormFactoryHook = nullptr;
  auto f = Ref<TDragForm>::Adopt(Create<TDragForm>(SolidImage(40, 30)));
  f->MoveToPoint(TPoint{100, 100}, true);
  EXPECT_FALSE(f->IsShown());
  EXPECT_EQ(f->Window, nullptr);
}

TEST_F(InProgramDrag, TheDragImageFollowsTheMouseAndGoesWithTheDrag) {
  FinalizeDragForms();
  FormFactoryHook = PopupFactory;
  TDragDropData* data = Press(20);
  data->SetImage(SolidImage(40, 30), TPoint{5, 10});
  ASSERT_NE(Manager->DragForm, nullptr);
  auto* window = static_cast<TPopupServices*>(Manager->DragForm->Window);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Bounds, (TRect{5, 10, 45, 40}));
  EXPECT_TRUE(window->Shown);
  Move(120);  // 100 to the right, 10 down
  EXPECT_EQ(window->Bounds, (TRect{105, 20, 145, 50}));
  Release(120);
  EXPECT_EQ(Manager->DragForm, nullptr);
  EXPECT_FALSE(window->Shown);
  EXPECT_EQ(DragWindowPoolCount(), 1);
  FinalizeDragForms();
  FormFactoryHook = nullptr;
}

}  // namespace
}  // namespace qv

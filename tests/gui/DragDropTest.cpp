// Drops from other programs without a display: the effect table, dropped text lines,
// and a window's drop target fed through the window layer's interface.
#include "shell/DragDrop.h"

#include <gtest/gtest.h>

#include <functional>

#include "controls/DragDropManager.h"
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

// Ctrl asks for copy, Alt or Ctrl+Shift for link. If the source does not allow that, the plain
// choice applies: move, else copy, else link. So Ctrl with a source that only allows move still
// gives move.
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
  // Key state bits of the window layer are translated one by one into the toolkit's own shift
  // bits, buttons included.
  EXPECT_EQ(DragKeyStateToShift(pf::MK_LBUTTON | pf::MK_CONTROL), mbLeft | mbCtrl);
  EXPECT_EQ(DragKeyStateToShift(pf::MK_RBUTTON | pf::MK_MBUTTON | pf::MK_SHIFT | pf::MK_ALT),
            mbRight | mbMiddle | mbShift | mbAlt);
}

TEST(DragDropEffects, DroppedTextSplitsIntoLines) {
  using L = std::vector<std::u16string>;
  // CR LF and LF CR each count as one line break, while two CRs are two breaks with an empty line
  // between them. A break at the end leaves a last empty line, empty text gives no line at all,
  // and a NUL ends the text.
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
    // A new list for every case, so lines from the previous case cannot mix in.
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
  // Files are offered as soon as the list has an entry, but text depends on its own flag. A test
  // can thus switch either format on or off in the middle of a drag.
  bool QueryGetData(uint16_t format) override {
    return (format == pf::CF_HDROP && !Files.empty()) || (format == pf::CF_UNICODETEXT && HasText);
  }
  // Follows the Windows convention: index 0xFFFFFFFF asks for the number of files, and a null name
  // asks only for the length. The length here is counted in UTF-8 bytes.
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
  // Static because the helper is made by the factory and the test never holds it. It must point to
  // a live log before the first drag, as the methods do not check it.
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
  // The window layer keeps windows without a display, so an ordinary class and window are enough
  // to register a drop target on.
  void SetUp() override {
    pf::WNDCLASS cls;
    cls.lpfnWndProc = Proc;
    cls.lpszClassName = u"TDropTest";
    pf::RegisterClass(cls);
    Window = pf::CreateWindowEx(0, u"TDropTest", u"", 0, 100, 50, 200, 100, 0, 0, nullptr, nullptr);
    ASSERT_NE(Window, 0u);
  }
  // Targets are locals of the test body and are gone by now, so each could still revoke its
  // registration on a live window. The helper factory is global and is cleared for the next test.
  void TearDown() override {
    pf::DestroyWindow(Window);
    DropImageHelperFactory = nullptr;
  }
  // Adopt takes over the reference that creation gives, without adding one, so the target dies
  // with the returned Ref.
  Ref<TWinDragDropTarget> Make() { return Ref<TWinDragDropTarget>::Adopt(Create<TWinDragDropTarget>(Window)); }

  // Records the effect proposed by the target before overwriting it with NewEffect. Seen therefore
  // holds the proposal, while the caller gets the handler's choice.
  bool OnOver(TDragDropTarget*, TPoint screen, TPoint client, TDragOverInfo& info) {
    Seen.push_back({screen, client, info.Shift, info.Allowed, info.Effect});
    info.Effect = NewEffect;
    return Accept;
  }
  // Leaves the effect as it came, so the proposed one is what the source is told. The data is
  // fetched here because the target lets go of the data object once the drop is over.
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
  // Built with the fixture, so the application exists before SetUp makes the window and is still
  // there when TearDown destroys it.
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
  // The effect goes in as what the source allows and comes back as the answer, so it has to be set
  // again before each call.
  uint32_t effect = pf::DROPEFFECT_COPY | pf::DROPEFFECT_MOVE;
  t->DragEnter(&data, 0, pf::POINT{150, 60}, effect);
  EXPECT_EQ(effect, 0u) << "no allowed effects set: refused";
  EXPECT_EQ(t->Phase, dpEntered);
  t->SetAllowedEffects(deCopyBit | deLinkBit);
  effect = pf::DROPEFFECT_COPY | pf::DROPEFFECT_MOVE;
  // The source allows copy and move, the target copy and link. Only copy is in both sets, and Ctrl
  // asks for it as well.
  t->DragOver(pf::MK_CONTROL, pf::POINT{150, 60}, effect);
  EXPECT_EQ(effect, pf::DROPEFFECT_COPY);
  EXPECT_EQ(t->Phase, dpOver);
  effect = pf::DROPEFFECT_COPY;
  t->Drop(&data, 0, pf::POINT{150, 60}, effect);
  EXPECT_EQ(effect, 0u) << "a drop nobody handles takes nothing";
  EXPECT_EQ(t->Phase, dpDropped);
  // The target must not hold on to the source's data after the drop.
  EXPECT_EQ(t->DataObject, nullptr);
}

TEST_F(DropTarget, HandlersGetTheClientPointAndChooseTheEffect) {
  auto t = Make();
  t->OnDragOver = TDragOverEvent::Bind<&DropTarget::OnOver>(this);
  t->OnDrop = TDropEvent::Bind<&DropTarget::OnDrop>(this);
  t->OnDragLeave = TDragLeaveEvent::Bind<&DropTarget::OnLeave>(this);
  TFakeData data;
  data.Files = {"/tmp/a.mp4"};
  // 7 is copy (1), move (2) and link (4) together, the full set a source can allow here.
  uint32_t effect = 7;
  NewEffect = deLink;
  t->DragEnter(&data, pf::MK_CONTROL | pf::MK_LBUTTON, pf::POINT{130, 70}, effect);
  ASSERT_EQ(Seen.size(), 1u);
  // The window's corner is at (100, 50), so the screen point (130, 70) becomes (30, 20) inside it.
  EXPECT_EQ(Seen[0].Client, (TPoint{30, 20}));
  EXPECT_EQ(Seen[0].Shift, mbCtrl | mbLeft);
  EXPECT_EQ(Seen[0].Allowed, 7);
  EXPECT_EQ(Seen[0].Effect, deCopy) << "Ctrl chooses copy";
  EXPECT_EQ(effect, pf::DROPEFFECT_LINK) << "the handler's choice";
  // A handler that returns false overrules its own choice of effect: the answer is 0 although
  // NewEffect is still link.
  Accept = false;
  effect = 7;
  t->DragOver(0, pf::POINT{130, 70}, effect);
  EXPECT_EQ(effect, 0u);
  t->DragLeave();
  EXPECT_EQ(t->Phase, dpNone);
  EXPECT_EQ(Leaves, 1);

  Accept = true;
  effect = pf::DROPEFFECT_COPY | pf::DROPEFFECT_MOVE;
  // With no modifier and both copy and move allowed, move is proposed. The handler keeps it, so
  // the same effect goes back to the source.
  t->Drop(&data, 0, pf::POINT{130, 70}, effect);
  EXPECT_EQ(Seen.back().Effect, deMove);
  EXPECT_EQ(effect, pf::DROPEFFECT_MOVE);
  EXPECT_EQ(Dropped, (std::vector<std::u16string>{u"/tmp/a.mp4"}));
}

TEST_F(DropTarget, DataGivesTextLinesFirstAndWholeFileNames) {
  auto t = Make();
  std::vector<std::u16string> list;
  // The target reads from the data object of the current drag, and there is none yet.
  EXPECT_FALSE(t->GetData(list)) << "nothing while no drag is over the window";
  TFakeData data;
  // A name longer than the 260 characters a Windows buffer would keep.
  const std::string longName = "/tmp/" + std::string(291, 'n') + ".mp4";
  ASSERT_EQ(longName.size(), 300u);
  // The second name is UTF-8, where the bytes C3 A9 form one letter. It must arrive as a single
  // UTF-16 unit and not as two characters.
  data.Files = {longName, "/tmp/\xC3\xA9t\xC3\xA9.mkv"};
  uint32_t effect = 7;
  // With neither handlers nor allowed effects the drag itself is refused, yet its data can still
  // be read.
  t->DragEnter(&data, 0, pf::POINT{}, effect);
  EXPECT_TRUE(t->HasFormat(dkFiles));
  EXPECT_FALSE(t->HasFormat(dkText));
  EXPECT_FALSE(t->HasFormat(dkImage));
  ASSERT_TRUE(t->GetData(list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].size(), 300u);
  EXPECT_EQ(list[0], std::u16string(longName.begin(), longName.end()));
  EXPECT_EQ(list[1], u"/tmp/\u00E9t\u00E9.mkv");
  // Changed during the same drag: the target asks the data object each time and keeps no copy of
  // the formats.
  data.HasText = true;
  data.Text = "x\r\ny";
  list.clear();
  ASSERT_TRUE(t->GetData(list));
  EXPECT_EQ(list, (std::vector<std::u16string>{u"x", u"y"})) << "text wins over files";
  data.Files.clear();
  data.HasText = false;
  list.clear();
  EXPECT_FALSE(t->GetData(list));
  // The data object is destroyed before the target, so the drag is ended first and the target is
  // not left pointing to it.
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
  // Has to be set before the next target is made, since ShowDragImage is already true right after
  // creation.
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
  // Switching images off during a drag sends the helper a leave at once. The following DragOver
  // and Drop must then not reach it, which is why the log ends with "leave".
  t->SetShowDragImage(false);
  effect = 7;
  t->DragOver(0, pf::POINT{}, effect);
  effect = 7;
  t->Drop(&data, 0, pf::POINT{}, effect);
  // The logged 1 is the chosen effect, copy, and not the 7 passed in: the helper is told the
  // result of the decision.
  EXPECT_EQ(log, (std::vector<std::string>{"enter 1", "over 1", "leave"}));
}

// Form services over a window of the layer (0: none).
class TWindowForm : public TFormServices {
  QV_CLASS(TWindowForm, TFormServices)
 public:
  // Only the window handle matters to the factory; the other overrides are stubs that make the
  // class complete. The form does not own the window, which the fixture destroys.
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
  // An object that is not a form is turned down with null, and so are a null pointer and a form
  // whose handle is 0.
  EXPECT_EQ(DropTargetFactory(plainObject.Get()), nullptr);
  EXPECT_EQ(DropTargetFactory(nullptr), nullptr);
  auto windowless = Ref<TWindowForm>::Adopt(Create<TWindowForm>(0));
  EXPECT_EQ(DropTargetFactory(windowless.Get()), nullptr);
  auto form = Ref<TWindowForm>::Adopt(Create<TWindowForm>(Window));
  // The factory returns a plain pointer with one reference for the caller, which Adopt takes over.
  auto target = Ref<TDragDropTarget>::Adopt(DropTargetFactory(form.Get()));
  ASSERT_TRUE(target);
  EXPECT_EQ(DropTargetFactory(form.Get()), nullptr) << "one target per window";
  target = nullptr;  // its release revokes the registration
  // Works only because the first target was released before; while it lived, the same call gave
  // null.
  auto again = Ref<TDragDropTarget>::Adopt(DropTargetFactory(form.Get()));
  EXPECT_TRUE(again);
}

}  // namespace
}  // namespace qv

// The multi-line editor in a real window on the private X server: a triple click at
// one point, copying two paragraphs to the X clipboard (read back with xclip), typing
// with xdotool into a word-wrapped memo (build/evidence/memo-typed.png), and the
// context menu of a read-only memo.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "controls/DrawFormServices.h"
#include "controls/Memo.h"
#include "controls/MemoParagraph.h"
#include "controls/ScrollBox.h"
#include "gui/GuiTestUtil.h"
#include "shell/Clipboard.h"
#include "shell/DrawForms.h"
#include "shell/WinForms.h"
#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;

namespace {

// The selected text each time the left button comes up over the memo.
class TReleaseLog : public TEventHandler {
  QV_CLASS(TReleaseLog, TEventHandler)
 public:
  TFrameMemo* Memo = nullptr;
  std::vector<std::u16string> Selections;
  void HandleEvent(TObject*, int32_t value, int64_t param) override {
    auto* m = NotifyObject<TFrameMouseData>(param);
    if (value == fnMouse && m && m->Kind == mkUp && m->Button == mbtLeft) Selections.push_back(Memo->GetSelectedText());
  }
};

std::string U8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 128 ? char(c) : '?';
  return out;
}

class MemoWindow : public WindowFixture {
 protected:
  void SetUp() override {
    QV_REQUIRE_DISPLAY();
    alarm(90);
    ASSERT_TRUE(InitWinForms(true));
    InitDrawForms();
    FSavedFactory = std::exchange(FormFactoryHook, &DrawFormFactory);
    FServices = static_cast<TDrawFormServices*>(CreateFormServices(0, false));
    FServices->SetCaption(u"Quorvane memo");
    FServices->SetBounds(TRect{300, 200, 620, 440});
    FServices->KeyHandler = TMethod<void(TKeyboardData*)>::Bind<&MemoWindow::Key>(this);
    TFrameControl* root = FServices->RootControl;
    FMemo = CreateFrameMemo(root->CreateChildFrame(), u"memo");
    TRefObject::Release(FMemo);
    FMemo->SetBounds(TRect{20, 20, 220, 200});
    root->SetFocus();
    FServices->SetState(fsShown, true);
    FId = WaitForWindow(u"Quorvane memo");
    ASSERT_FALSE(FId.empty());
    RunTool({"xdotool", "windowactivate", "--sync", FId});
    ASSERT_TRUE(WaitUntil([&] { return FServices->Form->Active; })) << "the memo's form is active";
    ASSERT_TRUE(Placed(FId, [&] { return FServices->RootControl->ClientToScreen(); })) << "placed";
  }
  void TearDown() override {
    if (FServices) TRefObject::Free(FServices);
    FServices = nullptr;
    Drain();
    FreeDeferredHandlers();
    if (FSavedFactory) FormFactoryHook = FSavedFactory;
    FinalizeDrawForms();
    FinalizeWinForms();
    alarm(0);
  }
  void Key(TKeyboardData* key) {
    FServices->RootControl->DispatchKey(key);
  }
  // A click of its own at the memo point p: past the double-click time since the last.
  void ClickInWindow(TPoint p) {
    RunTool({"xdotool", "mousemove", "--window", FId, std::to_string(p.x), std::to_string(p.y)});
    InputHandled();
    WaitUntil([&] { return FClicks.Past(); });
    RunTool({"xdotool", "click", "1"});
    InputHandled();
    FClicks.Clicked();
  }
  // Runs the tool on another thread while this one answers the X server (the
  // clipboard's owner must serve the selection request).
  std::string RunPumping(const std::vector<std::string>& args) {
    std::atomic<bool> done{false};
    std::string out;
    std::thread t([&] {
      out = RunTool(args);
      done = true;
    });
    FApp.PumpUntil([&] { return done.load(); }, 5000);
    t.join();
    return out;
  }
  // A memo point in window coordinates.
  TPoint InWindow(TMemoPos p, int32_t dx) {
    const TRect r = FMemo->Navigator.CaretScreenRect(p);
    const TPoint origin = FServices->RootControl->ClientToScreen();
    return TPoint{r.left + dx - origin.x, (r.top + r.bottom) / 2 - origin.y};
  }

  TDrawFormServices* FServices = nullptr;
  TFormFactoryHook FSavedFactory = nullptr;
  TFrameMemo* FMemo = nullptr;
  std::string FId;
};

TEST_F(MemoWindow, TripleClickAndCopyToTheXClipboard) {
  FMemo->SetText(u"alpha beta gamma\r\nsecond line");
  auto log = MakeRef<TReleaseLog>();
  log->Memo = FMemo;
  FMemo->GetEvents()->Subscribe(fnMouse, log.Get());
  const TPoint p = InWindow(TMemoPos{0, 8}, 1);
  RunTool({"xdotool", "mousemove", "--window", FId, std::to_string(p.x), std::to_string(p.y)});
  InputHandled();
  RunTool({"xdotool", "click", "--repeat", "3", "--delay", "150", "1"});
  FApp.PumpUntil([&] { return log->Selections.size() >= 3; }, 3000);
  InputHandled();
  FClicks.Clicked();
  ASSERT_EQ(log->Selections.size(), 3u);
  EXPECT_EQ(U8(log->Selections[0]), "") << "the first click places the caret";
  EXPECT_EQ(U8(log->Selections[1]), "beta") << "the second selects the word";
  EXPECT_EQ(U8(log->Selections[2]), "alpha beta gamma\r\nsecond line") << "the third the whole text";
  FMemo->GetEvents()->Unsubscribe(fnMouse, log.Get());
  EXPECT_TRUE(FMemo->Focused);

  // Ctrl+A, Ctrl+C: another program reads both paragraphs with CR LF between them.
  ClickInWindow(p);
  ASSERT_EQ(FMemo->GetSelectedText(), u"");
  // Ctrl is held while the letters go: the form reads the modifiers when it takes the
  // key, and xdotool's "ctrl+a" may release Ctrl before that.
  RunTool({"xdotool", "keydown", "--window", FId, "ctrl"});
  InputHandled();
  RunTool({"xdotool", "key", "--window", FId, "a"});
  InputHandled();
  RunTool({"xdotool", "key", "--window", FId, "c"});
  InputHandled();
  RunTool({"xdotool", "keyup", "--window", FId, "ctrl"});
  InputHandled();
  EXPECT_EQ(FMemo->GetSelectedText(), u"alpha beta gamma\r\nsecond line");
  EXPECT_EQ(RunPumping({"xclip", "-o", "-selection", "clipboard"}), "alpha beta gamma\r\nsecond line");
}

TEST_F(MemoWindow, TypedTextWrapsAtWordBoundaries) {
  FMemo->SetWordWrap(true);
  ClickInWindow(InWindow(TMemoPos{0, 0}, 1));
  ASSERT_TRUE(FMemo->Focused);
  const std::string typed = "the quick brown fox jumps over the lazy dog and keeps running far";
  RunTool({"xdotool", "type", "--window", FId, "--delay", "15", typed});
  FApp.PumpUntil([&] { return U8(FMemo->GetText()) == typed; }, 30000);
  ASSERT_EQ(U8(FMemo->GetText()), typed);
  ASSERT_EQ(FMemo->ParagraphCount(), 1);
  TFrameMultiline* para = FMemo->GetParagraph(0);
  ASSERT_GE(para->LineCount(), 3);
  const std::u16string& text = para->GetText();
  for (int32_t i = 1; i < para->LineCount(); ++i) {
    const int32_t first = para->Line(i).FirstChar;  // 1-based
    EXPECT_EQ(text[size_t(first - 2)], u' ') << "line " << i << " starts after a space";
    EXPECT_NE(text[size_t(first - 1)], u' ') << "line " << i << " starts with a word";
  }
  EXPECT_LE(para->Width, FMemo->Width - 10) << "the lines stay inside the margins";

  // The window's picture: ink on as many text rows as there are lines, none of it
  // right of the memo's border.
  const TShot shot = CaptureSettled(FId, "memo-typed.png");
  ASSERT_GT(shot.W, 0);
  const int32_t w = shot.W, h = shot.H;
  auto dark = [&](int x, int y) {
    const uint32_t c = shot.At(x, y);
    return (c >> 16) < 96 && ((c >> 8) & 0xFF) < 96 && (c & 0xFF) < 96;
  };
  const TPoint memoAt = FMemo->ClientToScreen(), origin = FServices->RootControl->ClientToScreen();
  const int32_t mx = memoAt.x - origin.x, my = memoAt.y - origin.y;
  int32_t inkRows = 0;
  const int32_t lineHeight = para->GetLineHeight();
  for (int32_t line = 0; line < para->LineCount(); ++line) {
    const int32_t top = my + 5 + line * lineHeight;
    bool ink = false;
    for (int32_t y = top; y < top + lineHeight && y < h && !ink; ++y)
      for (int32_t x = mx + 2; x < mx + FMemo->Width - 2 && !ink; ++x) ink = dark(x, y);
    inkRows += ink;
  }
  EXPECT_EQ(inkRows, para->LineCount());
  int32_t outside = 0;
  for (int32_t y = my; y < my + FMemo->Height; ++y)
    for (int32_t x = mx + FMemo->Width + 1; x < std::min(w, mx + FMemo->Width + 60); ++x) outside += dark(x, y);
  EXPECT_EQ(outside, 0) << "nothing drawn right of the memo";
}

TEST_F(MemoWindow, ARightClickOpensTheContextMenuAndAClickOutsideClosesIt) {
  FMemo->SetText(u"progress line one\r\nline two");
  FMemo->SetReadOnly(true);
  ClickInWindow(InWindow(TMemoPos{0, 9}, 1));
  FMemo->SetSelection(TMemoPos{0, 9}, TMemoPos{1, 4});
  // The right click goes past the double-click time: nothing counts it with the left one.
  WaitUntil([&] { return FClicks.Past(); });
  auto menuWindow = [] { return VisibleWindow("^Menu$"); };
  // The menu runs its own loop on this thread: the user acts from another one.
  std::atomic<bool> opened{false}, closed{false}, done{false};
  std::thread user([&] {
    RunTool({"xdotool", "click", "3"});
    opened = PollFor([&] { return !menuWindow().empty(); }, 3000);
    // The menu's loop takes the press outside once its window is drawn.
    if (opened) PollSettledCapture(menuWindow(), "memo-context-menu.png");
    RunTool({"xdotool", "mousemove", "--window", FId, "300", "225"});
    RunTool({"xdotool", "click", "1"});
    closed = PollFor([&] { return menuWindow().empty(); }, 3000);
    done = true;
  });
  FApp.PumpUntil([&] { return done.load(); }, 10000);
  user.join();
  Drain();
  EXPECT_TRUE(opened) << "a right click opens the context menu";
  EXPECT_TRUE(closed) << "a press outside closes it";
  EXPECT_EQ(FMemo->GetText(), u"progress line one\r\nline two");
}

}  // namespace

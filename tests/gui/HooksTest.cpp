/*
 * Tests the two ways code can listen in on window messages, and the thin window functions beneath
 * them. The hook manager keeps lists of handlers per owner and calls them itself, while
 * subclassing replaces a window's procedure and has to put the old one back at the right moment.
 * Handlers write to a log in the order they run, so most checks compare whole sequences. Several
 * tests also compare the live object count before and after, to show that a removed hook is really
 * freed.
 */
#include "shell/Hooks.h"

#include <gtest/gtest.h>

#include "gui/GuiTestUtil.h"

using namespace qv;

namespace {

// Each handler logs its own name followed by the message number in decimal, so 0x0500 appears as
// 1280.
struct THookLog {
  std::vector<std::string> Calls;
  THookManager* Manager = nullptr;
  const void* Owner = nullptr;
  void A(HWND, THookMessage& m, bool&) { Calls.push_back("A" + std::to_string(m.Msg)); }
  void B(HWND, THookMessage& m, bool& handled) {
    Calls.push_back("B" + std::to_string(m.Msg));
    // Marks the message as handled. This does not end the walk: hooks added earlier still run
    // after it.
    handled = true;
  }
  // Removes its own hook while the walk runs.
  void SelfRemoving(HWND, THookMessage& m, bool&) {
    Calls.push_back("S" + std::to_string(m.Msg));
    // Removal matches on owner, message and handler together, so the same binding is built again
    // here.
    Manager->RemoveMessageHooks(Owner, {m.Msg}, THookHandler::Bind<&THookLog::SelfRemoving>(this));
  }
  void All(HWND, THookMessage& m, bool&) { Calls.push_back("all" + std::to_string(m.Msg)); }
  // Logs the result instead of the message number, because the result is what a post hook adds.
  void Post(HWND, THookMessage& m) { Calls.push_back("post" + std::to_string(m.Result)); }
};

}  // namespace

TEST(HookManagerTest, PrivateIdsCountFrom0x1400AndNamesKeepTheirId) {
  auto m = Ref<TPrivateHookManager>::Adopt(Create<TPrivateHookManager>());
  EXPECT_EQ(m->AllocUserMessage(), 0x1400u);
  const uint32_t a = m->RegisterNamedMessage(u"TaskbarButtonCreated");
  const uint32_t b = m->RegisterNamedMessage(u"MSWHEEL_ROLLMSG");
  EXPECT_EQ(a, 0x1401u);
  EXPECT_EQ(b, 0x1402u);
  // A known name gives back its first id and uses up no number, so the next free one is 0x1403.
  EXPECT_EQ(m->RegisterNamedMessage(u"TaskbarButtonCreated"), a);
  EXPECT_EQ(m->AllocUserMessage(), 0x1403u);  // one sequence for both
}

TEST(HookManagerTest, MessagesOfOneBucketStayApartAndOwnersAreKeptApart) {
  auto m = Ref<TPrivateHookManager>::Adopt(Create<TPrivateHookManager>());
  THookLog log;
  // Only the addresses matter, as keys that tell the owners apart; the values are never read.
  int owner = 0, other = 0;
  // 0x0101 and 0x0201 are equal in their low byte and differ only above it, so a lookup by that
  // byte alone would mix them up.
  m->AddMessageHooks(&owner, {0x0101}, THookHandler::Bind<&THookLog::A>(&log));
  m->AddMessageHooks(&owner, {0x0201}, THookHandler::Bind<&THookLog::B>(&log));
  // Registered without a message number, so it runs for every message of its owner, 0x0301
  // included.
  m->AddHook(&owner, THookHandler::Bind<&THookLog::All>(&log));
  m->AddMessageHooks(&other, {0x0101}, THookHandler::Bind<&THookLog::B>(&log));
  for (uint32_t id : {0x0101u, 0x0201u, 0x0301u}) {
    THookMessage msg{id, 0, 0, 0};
    bool handled = false;
    m->CallHooks(&owner, 0, msg, handled);
    EXPECT_EQ(handled, id == 0x0201u);
  }
  // The general hook comes first each time, although it was added after the message hooks. B257 is
  // missing because that hook belongs to the other owner.
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"all257", "A257", "all513", "B513", "all769"}));
  m->RemoveMessageHooks(&owner, {0x0101}, THookHandler::Bind<&THookLog::A>(&log));
  m->RemoveHook(&owner, THookHandler::Bind<&THookLog::All>(&log));
  log.Calls.clear();
  THookMessage msg{0x0101, 0, 0, 0};
  bool handled = false;
  // The other owner still has its hook for this message, yet nothing is logged for this one.
  m->CallHooks(&owner, 0, msg, handled);
  EXPECT_TRUE(log.Calls.empty());
}

TEST(HookManagerTest, HookRemovingItselfDuringTheWalkDoesNotBreakIt) {
  auto m = Ref<TPrivateHookManager>::Adopt(Create<TPrivateHookManager>());
  THookLog log;
  int owner = 0;
  log.Manager = m.Get();
  log.Owner = &owner;
  m->AddMessageHooks(&owner, {0x0500}, THookHandler::Bind<&THookLog::A>(&log));
  m->AddMessageHooks(&owner, {0x0500}, THookHandler::Bind<&THookLog::SelfRemoving>(&log));
  m->AddMessageHooks(&owner, {0x0500}, THookHandler::Bind<&THookLog::B>(&log));
  // Taken with all three hooks in place, so freeing the one that removes itself lowers it by
  // exactly one.
  const size_t live = TRefObject::LiveObjectCount();
  // The first round runs newest first: B, the hook that removes itself, then A, which must still
  // be reached. The second round shows the removed hook gone.
  for (int round = 0; round < 2; ++round) {
    THookMessage msg{0x0500, 0, 0, 0};
    bool handled = false;
    m->CallHooks(&owner, 0, msg, handled);
  }
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"B1280", "S1280", "A1280", "B1280", "A1280"}));
  EXPECT_EQ(TRefObject::LiveObjectCount(), live - 1);  // the removed hook was freed
}

TEST(HookManagerTest, PostHooksSeeTheResult) {
  auto m = Ref<TPrivateHookManager>::Adopt(Create<TPrivateHookManager>());
  THookLog log;
  int owner = 0;
  m->AddPostHook(&owner, TPostHookHandler::Bind<&THookLog::Post>(&log));
  THookMessage msg{0x10, 0, 0, 42};
  m->CallPostHooks(&owner, 0, msg);
  m->CallPostHooks(&log, 0, msg);  // another owner
  m->RemovePostHook(&owner, TPostHookHandler::Bind<&THookLog::Post>(&log));
  m->CallPostHooks(&owner, 0, msg);
  EXPECT_EQ(log.Calls, std::vector<std::string>{"post42"});
}

namespace {

// Each entry holds a letter for who got the message, 'o' original, 'f' foreign or 'h' handler, and
// its number. It is global because a window procedure is a plain function with no object to log
// to.
std::vector<std::pair<char, uint32_t>> gProcLog;
LRESULT OriginalProc(HWND w, uint32_t msg, WPARAM wp, LPARAM lp) {
  gProcLog.emplace_back('o', msg);
  return platform::DefWindowProc(w, msg, wp, lp);
}
// Answers by itself and never calls the procedure it replaced, so nothing below it sees the
// message.
LRESULT ForeignProc(HWND, uint32_t msg, WPARAM, LPARAM) {
  gProcLog.emplace_back('f', msg);
  return 0;
}

struct TSubclassHandler {
  LRESULT Handle(TWndMessage& m) {
    gProcLog.emplace_back('h', m.Msg);
    // A value the other procedures here do not return by themselves, so a result of 7 shows that
    // the handler answered.
    return 7;
  }
  TWndHandler Method() { return TWndHandler::Bind<&TSubclassHandler::Handle>(this); }
};

struct TWindowFixture {
  TWindowFixture() {
    WNDCLASS cls;
    cls.lpfnWndProc = &OriginalProc;
    cls.lpszClassName = u"THookTestWindow";
    EXPECT_NE(TWndAPI::RegisterClass(cls), 0);
    // Entries left by an earlier test would upset the exact comparisons.
    gProcLog.clear();
  }
  // A class cannot be unregistered while windows of it exist, so each test destroys its windows
  // before the fixture goes.
  ~TWindowFixture() { TWndAPI::UnregisterClass(u"THookTestWindow", ProgramInstance()); }
  // Every window is 30 by 40 at (10, 20), relative to its parent when it is a child. The bounds
  // test relies on these numbers.
  HWND Make(HWND parent = 0, uint32_t style = 0) {
    TWndCreateParams p;
    p.ClassName = u"THookTestWindow";
    p.Style = style;
    p.Parent = parent;
    p.X = 10;
    p.Y = 20;
    p.Width = 30;
    p.Height = 40;
    return TWndAPI::CreateWindow(p, nullptr);
  }
};

}  // namespace

TEST(SubclassTest, DestroyedWindowGetsItsProcedureBackAfterTheHandlerSawWMDestroy) {
  TWindowFixture f;
  const HWND w = f.Make();
  TSubclassHandler handler;
  const size_t live = TRefObject::LiveObjectCount();
  ASSERT_NE(SubclassWindow(w, handler.Method()), nullptr);
  EXPECT_EQ(TWndAPI::SendMessage(w, platform::WM_USER, 0, 0), 7);
  gProcLog.clear();
  TWndAPI::DestroyWindow(w);
  // The handler answers WM_DESTROY without passing it on. The old procedure is back by the time
  // WM_NCDESTROY, the last message of a window, is sent.
  EXPECT_EQ(gProcLog, (std::vector<std::pair<char, uint32_t>>{{'h', platform::WM_DESTROY},
                                                                {'o', platform::WM_NCDESTROY}}));
  EXPECT_EQ(TRefObject::LiveObjectCount(), live);  // the hook is freed
}

TEST(SubclassTest, UnsubclassBelowAForeignProcedureLeavesADetachedHook) {
  TWindowFixture f;
  const HWND w = f.Make();
  TSubclassHandler handler;
  const size_t live = TRefObject::LiveObjectCount();
  SubclassWindow(w, handler.Method());
  // Someone else subclasses above us, keeping our procedure as its old one.
  const auto ours = TWndAPI::SetWindowLongPtr(w, platform::GWLP_WNDPROC, reinterpret_cast<intptr_t>(&ForeignProc));
  // The foreign procedure is on top now, so writing the old one back would cut it out of the
  // chain. The hook stays instead and only stops calling its handler.
  UnsubclassWindow(w);
  EXPECT_EQ(TRefObject::LiveObjectCount(), live + 1);  // kept, detached
  gProcLog.clear();
  // Calls our procedure the way one that subclassed above it would, through the pointer it kept.
  platform::CallWindowProc(reinterpret_cast<WNDPROC>(ours), w, platform::WM_USER, 0, 0);
  EXPECT_EQ(gProcLog, (std::vector<std::pair<char, uint32_t>>{{'o', platform::WM_USER}}));  // passed on
  // Once ours is on top again the next message puts the old procedure back.
  TWndAPI::SetWindowLongPtr(w, platform::GWLP_WNDPROC, ours);
  // This message finds our procedure on top, so the detached hook can restore the original and
  // free itself.
  TWndAPI::SendMessage(w, platform::WM_USER, 0, 0);
  EXPECT_EQ(TWndAPI::GetWindowLongPtr(w, platform::GWLP_WNDPROC), reinterpret_cast<intptr_t>(&OriginalProc));
  EXPECT_EQ(TRefObject::LiveObjectCount(), live);
  TWndAPI::DestroyWindow(w);
}

TEST(SubclassTest, DispatcherTurnsTheProcedureIntoAMethodCall) {
  TWindowFixture f;
  const HWND w = f.Make();
  TSubclassHandler handler;
  // Returns a procedure that looks up the handler by window handle, which is why it answers 0 for
  // a handle without an entry.
  const WNDPROC proc = AddWindowHandler(w, handler.Method());
  TWndAPI::SetWindowLongPtr(w, platform::GWLP_WNDPROC, reinterpret_cast<intptr_t>(proc));
  EXPECT_EQ(TWndAPI::SendMessage(w, platform::WM_USER + 1, 0, 0), 7);
  EXPECT_EQ(proc(w + 4000, platform::WM_USER, 0, 0), 0);  // a window without entry
  EXPECT_TRUE(RemoveWindowHandler(w));
  EXPECT_FALSE(RemoveWindowHandler(w));
  // The procedure is still installed, but its entry is gone, so the message gets 0 instead of 7.
  EXPECT_EQ(TWndAPI::SendMessage(w, platform::WM_USER + 2, 0, 0), 0);
  // Calls a handler directly with no window procedure involved; an empty handler gives 0.
  EXPECT_EQ(CallWindowHook(handler.Method(), w, platform::WM_USER + 3, 0, 0), 7);
  EXPECT_EQ(CallWindowHook(TWndHandler(), w, platform::WM_USER + 3, 0, 0), 0);
  // Puts the class's own procedure back before the window is destroyed, so the closing messages go
  // to it.
  TWndAPI::SetWindowLongPtr(w, platform::GWLP_WNDPROC, reinterpret_cast<intptr_t>(&OriginalProc));
  TWndAPI::DestroyWindow(w);
}

// What a show command left, read back from the window's record.
struct TShown {
  bool Visible, Minimised, Maximised, Activated;
};

TShown ShownOf(HWND w) {
  // Activation is derived from the recorded show command and the visibility, not asked from the
  // system.
  const int32_t s = platform::GetShowState(w);
  const bool visible = platform::IsWindowVisible(w);
  return {visible, s == platform::SW_MINIMIZE || s == platform::SW_SHOWMINIMIZED || s == platform::SW_SHOWMINNOACTIVE,
          s == platform::SW_MAXIMIZE,
          // Minimising hands the activation to the next window.
          visible && s != platform::SW_MINIMIZE && s != platform::SW_SHOWMINNOACTIVE && s != platform::SW_SHOWNA &&
              s != platform::SW_SHOWNOACTIVATE};
}

TEST(WndAPITest, EachShowStateLeavesTheWindowAsItsNameSays) {
  TWindowFixture f;
  const HWND w = f.Make();
  // The table separates states that look alike: "minimize" and "show minimized" both leave a
  // minimised window, but only the second counts as activated.
  struct TCase {
    int32_t State;
    const char* Name;
    TShown Expected;
  } cases[] = {
      {TWndAPI::ssHide, "hide", {false, false, false, false}},
      {TWndAPI::ssMaximize, "maximize", {true, false, true, true}},
      {TWndAPI::ssMinimize, "minimize", {true, true, false, false}},
      {TWndAPI::ssRestore, "restore", {true, false, false, true}},
      {TWndAPI::ssShow, "show", {true, false, false, true}},
      {TWndAPI::ssShowDefault, "show default", {true, false, false, true}},
      {TWndAPI::ssShowMaximized, "show maximized", {true, false, true, true}},
      {TWndAPI::ssShowMinimized, "show minimized", {true, true, false, true}},
      {TWndAPI::ssShowMinNoActive, "show min no active", {true, true, false, false}},
      {TWndAPI::ssShowNA, "show NA", {true, false, false, false}},
      {TWndAPI::ssShowNoActivate, "show no activate", {true, false, false, false}},
      {TWndAPI::ssShowNormal, "show normal", {true, false, false, true}},
  };
  for (const TCase& c : cases) {
    // Hiding first gives every row the same start, so no state is carried over from the row
    // before.
    TWndAPI::ShowWindow(w, TWndAPI::ssHide, true);
    TWndAPI::ShowWindow(w, c.State, true);
    const TShown shown = ShownOf(w);
    EXPECT_EQ(shown.Visible, c.Expected.Visible) << c.Name;
    EXPECT_EQ(shown.Minimised, c.Expected.Minimised) << c.Name;
    EXPECT_EQ(shown.Maximised, c.Expected.Maximised) << c.Name;
    EXPECT_EQ(shown.Activated, c.Expected.Activated) << c.Name;
  }
  TWndAPI::ShowWindow(w, TWndAPI::ssHide, true);
  // With false as the last argument the command is only recorded, so a hidden window becomes
  // maximised without appearing.
  EXPECT_TRUE(TWndAPI::ShowWindow(w, TWndAPI::ssMaximize, false));
  EXPECT_TRUE(ShownOf(w).Maximised) << "the recorded state changes";
  EXPECT_FALSE(platform::IsWindowVisible(w)) << "a hidden window stays hidden";
  // Numbers on either side of the known states are refused.
  EXPECT_FALSE(TWndAPI::ShowWindow(w, 12, true));
  EXPECT_FALSE(TWndAPI::ShowWindow(w, -1, true));
  TWndAPI::DestroyWindow(w);
}

TEST(WndAPITest, BuffersTextsAndBounds) {
  // Empty text gives a null pointer instead of a buffer, so callers must expect one.
  EXPECT_EQ(TWndAPI::StringToWideBuffer(u""), nullptr);
  char16_t* b = TWndAPI::StringToWideBuffer(u"abc");
  std::u16string s;
  // A length of -1 reads up to the terminator, while 2 below takes just the first two characters.
  TWndAPI::WideBufferToString(s, b, -1);
  EXPECT_EQ(s, u"abc");
  TWndAPI::WideBufferToString(s, b, 2);
  EXPECT_EQ(s, u"ab");
  // The buffer belongs to the caller and goes back through FreeBuffer.
  TWndAPI::FreeBuffer(b);

  TWindowFixture f;
  const HWND parent = f.Make();
  const HWND child = f.Make(parent, platform::WS_CHILD);
  platform::RECT r;
  ASSERT_TRUE(TWndAPI::GetWindowBounds(r, child));
  EXPECT_EQ(r.left, 10);  // in the owner's client coordinates
  // The child's top of 20 plus its height of 40.
  EXPECT_EQ(r.bottom, 60);
  ASSERT_TRUE(platform::GetWindowRect(child, r));
  // The parent's left of 10 plus the child's own 10.
  EXPECT_EQ(r.left, 20);  // on the screen
  TWndAPI::SetWindowText(parent, u"Title");
  TWndAPI::GetWindowText(s, parent);
  EXPECT_EQ(s, u"Title");
  EXPECT_FALSE(TWndAPI::UnregisterClass(u"THookTestWindow", ProgramInstance()));  // windows exist
  EXPECT_TRUE(TWndAPI::DestroyWindow(parent));
  EXPECT_FALSE(platform::IsWindow(child));  // children go with it
  EXPECT_EQ(TWndAPI::MessageBox(0, u"text", u"caption", 0), 0);
}

// Text fields in real windows on the private X server: typing through xdotool, the X
// clipboard through xclip, the input method's rectangle at the caret, the spin edit's
// held button, the numeric drag area, and the picture of a dialog of edit boxes
// (build/evidence/G10-edits.png).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "controls/DrawFormServices.h"
#include "controls/DrawnMenus.h"
#include "controls/EditBox.h"
#include "controls/FloatEdit.h"
#include "controls/FrameCaption.h"
#include "controls/FrameEditText.h"
#include "controls/HoverFade.h"
#include "controls/SpinEdit.h"
#include "controls/StylesStore.h"
#include "controls/WinMenuServices.h"
#include "gui/GuiTestUtil.h"
#include "imaging/Image.h"
#include "platform/NativeWindows.h"
#include "platform/Win32Messages.h"
#include "shell/DrawForms.h"
#include "shell/WinForms.h"
#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;
namespace pf = qv::platform;

namespace {

std::string U8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 63));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 63));
      out += static_cast<char>(0x80 | (c & 63));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 63));
      out += static_cast<char>(0x80 | ((c >> 6) & 63));
      out += static_cast<char>(0x80 | (c & 63));
    }
  }
  return out;
}

// xclip owning the clipboard with the text until the object goes.
struct TXclipOwner {
  pid_t Pid = -1;
  // read gives the clipboard's text; it must keep our own window answering, which may
  // still own the clipboard while xclip starts.
  TXclipOwner(const std::string& text, const std::function<std::string()>& read) {
    int in[2];
    if (pipe(in) != 0) return;
    Pid = fork();
    if (Pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(in[0], 0);
      close(in[1]);
      freopen("/dev/null", "w", stderr);
      execlp("xclip", "xclip", "-quiet", "-i", "-selection", "clipboard", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    (void)!write(in[1], text.data(), text.size());
    close(in[1]);
    PollFor([&] { return read() == text; });
  }
  ~TXclipOwner() { Stop(Pid); }
};

// The texts an edit box showed, with the time of each change.
class TChangeLog : public TEventHandler {
  QV_CLASS(TChangeLog, TEventHandler)
 public:
  TFrameEdit* Box = nullptr;
  struct TEntry {
    double Ms;
    std::string Text;
  };
  std::vector<TEntry> Seen;
  std::chrono::steady_clock::time_point Zero = std::chrono::steady_clock::now();
  void HandleEvent(TObject*, int32_t value, int64_t) override {
    if (value != fnContentChanged || !Box) return;
    const std::string text = U8(Box->GetText());
    if (!Seen.empty() && Seen.back().Text == text) return;
    Seen.push_back({Ms(), text});
  }
  double Ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Zero).count();
  }
};


class EditWindowTest : public WindowFixture {
 protected:
  void SetUp() override {
    QV_REQUIRE_DISPLAY();
    alarm(150);
    pf::MSG pending;
    while (pf::PeekMessage(pending, 0, 0, 0, pf::PM_REMOVE)) {
    }
    ASSERT_TRUE(InitWinForms(true));
    InitDrawForms();
    FSavedFactory = std::exchange(FormFactoryHook, &DrawFormFactory);
  }
  void TearDown() override {
    TimerClockHook = FSavedClock;
    for (auto it = FMade.rbegin(); it != FMade.rend(); ++it) TRefObject::Free(*it);
    FMade.clear();
    Drain();
    FreeDeferredHandlers();
    FormFactoryHook = FSavedFactory;
    FinalizeDrawForms();
    FinalizeWinForms();
    pf::MSG m;
    while (pf::PeekMessage(m, 0, 0, 0, pf::PM_REMOVE)) {
    }
    alarm(0);
  }

  // A dialog with an owner, shown; FId is its X window.
  TDrawFormServices* ShowDialog(const std::u16string& caption, TRect bounds,
                                const std::function<void(TFrameControl* root)>& build) {
    TDrawFormServices* owner = Make(0, caption + u" owner", TRect{40, 40, 200, 120});
    EXPECT_FALSE(Show(owner).empty());
    TDrawFormServices* s = Make(4, caption, bounds);
    build(s->RootControl);
    FId = Show(s);
    EXPECT_FALSE(FId.empty());
    Tool({"xdotool", "windowactivate", "--sync", FId});
    EXPECT_TRUE(WaitUntil([&] { return s->Form->Active; })) << "the dialog is active";
    InputHandled();
    return s;
  }
  TDrawFormServices* Make(uint8_t kind, const std::u16string& caption, TRect bounds) {
    auto* s = static_cast<TDrawFormServices*>(CreateFormServices(kind, false));
    FMade.push_back(s);
    s->SetCaption(caption);
    s->SetBounds(bounds);
    return s;
  }
  std::string Show(TDrawFormServices* s) {
    s->SetState(fsShown, true);
    const std::string id = WaitForWindow(s->GetCaption());
    if (!id.empty()) {
      EXPECT_TRUE(Placed(id, [&] { return s->RootControl->ClientToScreen(); })) << "placed";
    }
    return id;
  }
  // Runs the steps on another thread while this one keeps the windows' messages going
  // (our window answers xclip's selection requests from here).
  void WhilePumping(const std::function<void()>& steps) {
    std::atomic<bool> done{false};
    std::thread user([&] {
      steps();
      done = true;
    });
    FApp.PumpUntil([&] { return done.load(); }, 60000);
    user.join();
  }
  std::string Tool(const std::vector<std::string>& args) {
    std::string out;
    WhilePumping([&] { out = RunTool(args); });
    return out;
  }
  // Through XTEST to the focused window: the server's own modifier state goes with the key.
  void Key(const char* name) {
    Tool({"xdotool", "key", name});
    InputHandled();
  }
  // Window coordinates of a control's point.
  TPoint InWindow(TFrameControl* c, TPoint p, TDrawFormServices* s) {
    const TPoint screen = c->ClientToScreen(), origin = s->RootControl->ClientToScreen();
    return TPoint{screen.x - origin.x + p.x, screen.y - origin.y + p.y};
  }
  void MoveTo(TPoint window) {
    Tool({"xdotool", "mousemove", "--window", FId, std::to_string(window.x), std::to_string(window.y)});
    InputHandled();
  }
  // A click of its own: past the double-click time since the last one.
  void Click(TPoint window, const char* button = "1") {
    MoveTo(window);
    WaitUntil([&] { return FClicks.Past(); });
    Tool({"xdotool", "click", button});
    InputHandled();
    FClicks.Clicked();
  }
  // The window's absolute upper-left corner on the screen.
  TPoint WindowOrigin() {
    const std::string info = RunTool({"xwininfo", "-id", FId});
    TPoint p{-1, -1};
    const size_t x = info.find("Absolute upper-left X:"), y = info.find("Absolute upper-left Y:");
    if (x != std::string::npos) p.x = std::stoi(info.substr(x + 22));
    if (y != std::string::npos) p.y = std::stoi(info.substr(y + 22));
    return p;
  }
  std::string FId;
  std::vector<TDrawFormServices*> FMade;
  TFormFactoryHook FSavedFactory = nullptr;
  TTimerClock FSavedClock = TimerClockHook;
};

TFrameEdit* AddEdit(TFrameControl* root, TRect bounds, const std::u16string& text) {
  TFrameEdit* box = CreateFrameEdit(root->CreateChildFrame());
  TRefObject::Release(box);
  box->SetBounds(bounds);
  box->SetText(text);
  return box;
}

}  // namespace

TEST_F(EditWindowTest, TypingClipboardAndTheInputRectangle) {
  TFrameEdit *first = nullptr, *second = nullptr;
  TDrawFormServices* s = ShowDialog(u"Quorvane edits", TRect{300, 200, 620, 360}, [&](TFrameControl* root) {
    first = AddEdit(root, TRect{20, 20, 300, 43}, u"");
    second = AddEdit(root, TRect{20, 60, 300, 83}, u"second");
  });
  TFrameEditText* editor = first->Editor;
  const TPoint origin = WindowOrigin();
  Click(InWindow(first, TPoint{40, 11}, s));
  ASSERT_TRUE(editor->Focused);

  // Typed keys arrive as characters, non-ASCII ones too.
  // xdotool types a character missing from the keymap by remapping a key for it; on a
  // busy machine the server may deliver the key before the new mapping reaches us, and
  // the character is lost on the way: such a character is typed again.
  struct TChunk {
    const char* Typed;
    std::u16string Expected;
  } chunks[] = {{"Gr", u"Gr"}, {"\xC3\xBC", u"Grü"}, {"\xC3\x9F", u"Grüß"}, {"e 42", u"Grüße 42"}};
  for (const TChunk& c : chunks) {
    for (int attempt = 0; attempt < 6 && first->GetText() != c.Expected; ++attempt) {
      Tool({"xdotool", "type", "--window", FId, "--delay", "30", c.Typed});
      FApp.PumpUntil([&] { return first->GetText() == c.Expected; }, 3000);
    }
    ASSERT_EQ(first->GetText(), c.Expected) << U8(first->GetText());
  }

  // The caret's screen point reaches the form, and the form hands SDL the rectangle
  // there, in the window's coordinates.
  const auto expectRectAtCaret = [&](TFrameEditText* e, const char* what) {
    ASSERT_TRUE(e->InputParams.Active) << what;
    const TPoint caret = e->Frame->ToScreen(TPoint{e->CaretX, 0});
    EXPECT_EQ(e->InputParams.Position.x, caret.x) << what;
    EXPECT_EQ(e->InputParams.Position.y, caret.y) << what;
    pf::HWND window = 0;
    pf::RECT rect{};
    ASSERT_TRUE(pf::GetTextInputRect(window, rect)) << what;
    EXPECT_EQ(window, s->GetWindowHandle()) << what;
    EXPECT_EQ(origin.x + rect.left, caret.x) << what;
    EXPECT_EQ(origin.y + rect.top, caret.y) << what;
    EXPECT_GT(rect.right, rect.left) << what;
    EXPECT_GT(rect.bottom, rect.top) << what;
  };
  expectRectAtCaret(editor, "after typing");
  EXPECT_GT(editor->CaretX, 30) << "the caret stands after the text";
  Key("Home");
  EXPECT_EQ(editor->CaretX, 0);
  expectRectAtCaret(editor, "at the start");
  Key("Tab");
  ASSERT_TRUE(second->Editor->Focused);
  EXPECT_FALSE(editor->InputParams.Active) << "the field that lost the focus gives the form up";
  expectRectAtCaret(second->Editor, "in the second field");
  Key("shift+Tab");
  ASSERT_TRUE(editor->Focused);

  // Ctrl+A, Ctrl+C puts the text on the X clipboard for other programs.
  Key("End");
  Key("ctrl+a");
  EXPECT_EQ(editor->Anchor, 0);
  Key("ctrl+c");
  EXPECT_EQ(Tool({"xclip", "-o", "-selection", "clipboard"}), "Grüße 42");

  // Another program's text pasted over the selection keeps its line breaks and tabs as
  // characters of the one line; Ctrl+Z takes the paste back in one step.
  {
    TXclipOwner owner("first line\nsecond\tline\r\nend",
                      [&] { return Tool({"xclip", "-o", "-selection", "clipboard"}); });
    Key("ctrl+a");
    Key("ctrl+v");
    EXPECT_EQ(first->GetText(), u"first line\nsecond\tline\r\nend");
    EXPECT_EQ(editor->Caret, static_cast<int32_t>(first->GetText().size()));
  }
  Key("ctrl+z");
  EXPECT_EQ(first->GetText(), u"Grüße 42");
}

// Another program's text of more than a megabyte, which it sends in pieces, pastes whole
// with Ctrl+V; the field then still takes clicks, and Ctrl+Z takes the paste back.
TEST_F(EditWindowTest, AMegabytePasteArrivesWholeAndTheFieldStaysUsable) {
  TFrameEdit* box = nullptr;
  TDrawFormServices* s = ShowDialog(u"Quorvane long paste", TRect{300, 200, 620, 300}, [&](TFrameControl* root) {
    box = AddEdit(root, TRect{20, 20, 300, 43}, u"before");
  });
  TFrameEditText* editor = box->Editor;
  Click(InWindow(box, TPoint{40, 11}, s));
  ASSERT_TRUE(editor->Focused);
  std::u16string large;
  while (large.size() < 1200000) large += u"file:///home/user/Videos/Gr\u00FC\u00DFe-\u65E5\u672C clip ";
  {
    TXclipOwner owner(U8(large), [&] { return Tool({"xclip", "-o", "-selection", "clipboard"}); });
    Key("ctrl+a");
    Key("ctrl+v");
    WaitUntil([&] { return box->GetText().size() == large.size(); }, 10000);
    ASSERT_EQ(box->GetText().size(), large.size());
    EXPECT_TRUE(box->GetText() == large) << "the same characters";
    EXPECT_EQ(editor->Caret, static_cast<int32_t>(large.size()));
  }
  // The end of the text is shown: a click in the middle of the field puts the caret
  // among the last characters.
  Click(InWindow(box, TPoint{140, 11}, s));
  EXPECT_GT(editor->Caret, static_cast<int32_t>(large.size()) - 100);
  EXPECT_LT(editor->Caret, static_cast<int32_t>(large.size()));
  EXPECT_EQ(editor->Caret, editor->Anchor);
  Key("ctrl+z");
  EXPECT_EQ(box->GetText(), u"before");
}

TEST_F(EditWindowTest, HeldSpinButtonRepeatsAndPausesOffTheButton) {
  TFrameEdit* box = nullptr;
  TSpinEditHelper* spin = nullptr;
  TDrawFormServices* s = ShowDialog(u"Quorvane spin", TRect{300, 200, 560, 320}, [&](TFrameControl* root) {
    box = AddEdit(root, TRect{20, 20, 160, 43}, u"0");
    spin = GetSpinEditHelper(box);
  });
  ASSERT_EQ(box->ButtonKind, 2);
  auto log = MakeRef<TChangeLog>();
  log->Box = box;
  box->GetEvents()->Subscribe(fnContentChanged, log.Get());
  const TRect up = box->Parts.Parts[2].Rect, text = box->Parts.Parts[0].Rect;
  const TPoint onUp = InWindow(box, TPoint{(up.left + up.right) / 2, (up.top + up.bottom) / 2}, s);
  MoveTo(onUp);

  // Held, the button repeats; released, it stops.
  Tool({"xdotool", "mousedown", "1"});
  EXPECT_TRUE(WaitUntil([&] { return log->Seen.size() >= 4; })) << "held, the button repeats";
  Tool({"xdotool", "mouseup", "1"});
  InputHandled();
  EXPECT_EQ(box->PressedPart(), -1);
  const size_t atRelease = log->Seen.size();
  Watch(200);  // four repeat intervals: no step may come after the release
  EXPECT_EQ(log->Seen.size(), atRelease) << "no step after the release";
  for (size_t i = 0; i < log->Seen.size(); ++i) EXPECT_EQ(log->Seen[i].Text, std::to_string(i + 1)) << "one step at a time";
  EXPECT_EQ(U8(box->GetText()), std::to_string(log->Seen.size()));

  // Pressed and moved off the button: still pressed but drawn up, and no steps until
  // the pointer is back; released outside the box, no part stays pressed.
  log->Seen.clear();
  FClicks.Clicked();
  WaitUntil([&] { return FClicks.Past(); });
  Tool({"xdotool", "mousedown", "1"});
  WaitUntil([&] { return box->PressedPart() == 2; });
  EXPECT_EQ(box->PressedPart(), 2);
  const auto upImage = [&] { return box->States[2].Image ? U8(box->States[2].Image->Params().Name) : std::string(); };
  EXPECT_EQ(upImage().substr(upImage().size() - 2), "TT") << "drawn pressed";
  MoveTo(InWindow(box, TPoint{(text.left + up.left) / 2, (text.top + text.bottom) / 2}, s));
  WaitUntil([&] { return upImage().ends_with("FT"); });
  const size_t offAt = log->Seen.size();
  Watch(300);  // six repeat intervals off the button
  EXPECT_EQ(log->Seen.size(), offAt) << "the repeat pauses off the button";
  EXPECT_EQ(box->PressedPart(), 2);
  EXPECT_EQ(upImage().substr(upImage().size() - 2), "FT") << "drawn up while off it";
  MoveTo(onUp);
  WaitUntil([&] { return log->Seen.size() > offAt + 2; });
  EXPECT_GT(log->Seen.size(), offAt + 2) << "the repeat goes on once the pointer is back";
  MoveTo(InWindow(box, TPoint{box->Width + 40, box->Height + 30}, s));
  Tool({"xdotool", "mouseup", "1"});
  InputHandled();
  EXPECT_EQ(box->PressedPart(), -1) << "released outside the box";
  const size_t after = log->Seen.size();
  Watch(200);  // four repeat intervals after the release
  EXPECT_EQ(log->Seen.size(), after);
  EXPECT_EQ(upImage().substr(upImage().size() - 2), "FT");
  (void)spin;
}

namespace {
uint32_t Rgb(TFColor c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }
int32_t Distance(uint32_t a, uint32_t b) {
  int32_t d = 0;
  for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(int32_t((a >> s) & 255) - int32_t((b >> s) & 255)));
  return d;
}
}  // namespace

TEST_F(EditWindowTest, DialogOfEditsPicture) {
  TFrameEdit *plain = nullptr, *drop = nullptr, *spinBox = nullptr;
  TDrawFormServices* s = ShowDialog(u"Quorvane edit boxes", TRect{300, 200, 620, 350}, [&](TFrameControl* root) {
    plain = AddEdit(root, TRect{20, 20, 300, 43}, u"Plain text");
    drop = AddEdit(root, TRect{20, 60, 300, 83}, u"Drop-down choice");
    drop->SetButtonKind(1);
    spinBox = AddEdit(root, TRect{20, 100, 160, 123}, u"12.50");
    TSpinEditHelper* spin = GetSpinEditHelper(spinBox);
    spin->ValueKind = svkFloat;
  });
  TFrameEditText* editor = spinBox->Editor;
  Click(InWindow(spinBox, TPoint{30, 11}, s));
  ASSERT_TRUE(editor->Focused);
  Tool({"xdotool", "mousemove", "5", "5"});  // nothing hovered: only the focus lights a border
  InputHandled();
  WaitUntil([&] { return !spinBox->AnyFading(); });
  ASSERT_FALSE(spinBox->AnyFading());
  editor->SetSelection(5, 2);  // ".50", the caret at its right end
  // The caret blinks: the picture is taken in its visible phase, once the new selection
  // is drawn (the caret column inverted, the text left of the selection on the box's fill).
  const TPoint e0Now = InWindow(editor, TPoint{0, 0}, s);
  const TShot shot = CaptureWhen(FId, "G10-edits.png", [&](const TShot& shot) {
    const int32_t midY = e0Now.y + editor->Store->Metrics.Height / 2;
    const uint32_t inverse = (editor->Background & 0xFFFFFF) ^ 0xFFFFFF;
    return shot.W > 0 && shot.At(e0Now.x + editor->CaretX, midY) == inverse &&
           shot.At(e0Now.x + editor->Store->GetCaretX(2) - 1, e0Now.y + 1) != Rgb(editor->GetStyles()->SelectionFont.Color2);
  });
  ASSERT_EQ(shot.W, 320);
  ASSERT_EQ(shot.H, 150);

  TControlStyles* styles = s->RootControl->GetStyles();
  ASSERT_TRUE(styles && styles->Store);
  const uint32_t frame = styles->TextFrame & 0xFFFFFF;
  const uint32_t hover = styles->Store->ReadColor(u"selfone", styles->TextFrame) & 0xFFFFFF;
  ASSERT_NE(hover, frame) << "the scheme's hover colour differs from the plain border";
  const auto borderAt = [&](TFrameEdit* b) {
    const TPoint p = InWindow(b, TPoint{0, b->Height / 2}, s);
    return shot.At(p.x, p.y);
  };
  EXPECT_EQ(borderAt(spinBox), hover) << "the focused box's border once its fade ended";
  EXPECT_EQ(borderAt(plain), frame);
  EXPECT_EQ(borderAt(drop), frame);

  // The drop-down arrow and the spin pair are drawn in the text colour.
  const uint32_t ink = Rgb(styles->TextFont.Color);
  const auto inkIn = [&](TFrameEdit* b, int32_t part) {
    const TRect r = b->Parts.Parts[part].Rect;
    int32_t n = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) {
        const TPoint p = InWindow(b, TPoint{x, y}, s);
        n += shot.At(p.x, p.y) == ink;
      }
    return n;
  };
  EXPECT_GE(inkIn(drop, 1), 9) << "the drop-down arrow";
  EXPECT_GE(inkIn(spinBox, 1), 4) << "the down arrow";
  EXPECT_GE(inkIn(spinBox, 2), 4) << "the up arrow";

  // The selected span in the "sel" colours of section "txt".
  const int32_t lineHeight = editor->Store->Metrics.Height;
  ASSERT_GT(lineHeight, 8);
  const TFontParams& sel = styles->SelectionFont;
  const uint32_t selBack = Rgb(sel.Color2), selText = Rgb(sel.Color);
  const TPoint e0 = InWindow(editor, TPoint{0, 0}, s);
  const int32_t x1 = e0.x + editor->Store->GetCaretX(2), x2 = e0.x + editor->Store->GetCaretX(5);
  int32_t back = 0, text = 0, other = 0;
  for (int32_t y = e0.y; y < e0.y + lineHeight; ++y)
    for (int32_t x = x1; x < x2; ++x) {
      const uint32_t c = shot.At(x, y);
      if (c == selBack) {
        ++back;
      } else if (Distance(c, selText) < 40) {
        ++text;
      } else {
        ++other;
      }
    }
  const int32_t area = (x2 - x1) * lineHeight;
  EXPECT_GT(back, area / 2) << "the selection's background";
  EXPECT_GT(text, 5) << "its text";
  // Outside the selection the text keeps the box's fill.
  EXPECT_EQ(shot.At(e0.x + editor->Store->GetCaretX(2) - 1, e0.y + 1), styles->TextFill & 0xFFFFFF);

  // The caret column: the inverse of the editor's background where no glyph covers it.
  const uint32_t inverse = (editor->Background & 0xFFFFFF) ^ 0xFFFFFF;
  const int32_t cx = e0.x + editor->CaretX;
  ASSERT_EQ(editor->CaretX, editor->Store->GetCaretX(5));
  int32_t inverted = 0;
  for (int32_t y = e0.y; y < e0.y + lineHeight; ++y) inverted += shot.At(cx, y) == inverse;
  EXPECT_GE(inverted, lineHeight - 1) << "the caret in its visible phase";
  EXPECT_NE(shot.At(cx + 1, e0.y + 1), inverse) << "one pixel wide";
  std::printf("selection %d px: %d background, %d text, %d mixed; caret %d of %d rows\n", area, back, text, other,
              inverted, lineHeight);
}

TEST_F(EditWindowTest, NumericDragAreaUnderTheMouse) {
  TFrameEdit *box = nullptr, *other = nullptr;
  TFrameCaption* label = nullptr;
  TFloatEditHelper* helper = nullptr;
  TDrawFormServices* s = ShowDialog(u"Quorvane drag edit", TRect{300, 200, 620, 340}, [&](TFrameControl* root) {
    label = CreateFrameCaption(root->CreateChildFrame(), u"alpha");
    TRefObject::Release(label);
    label->SetText(u"Alpha");
    label->SetBounds(TRect{20, 20, 120, 43});
    box = AddEdit(root, TRect{130, 20, 230, 43}, u"10");
    other = AddEdit(root, TRect{20, 70, 230, 93}, u"");
    helper = AttachFloatEditHelper(box, label, 0, 0, true);
  });
  ASSERT_TRUE(helper);
  const TPoint onLabel = InWindow(label, TPoint{50, 11}, s);
  const auto text = [&] { return U8(box->GetText()); };
  // A left drag over the caption by the steps; the text after each step.
  const auto drag = [&](std::vector<int> steps) {
    std::vector<std::string> seen;
    MoveTo(onLabel);
    WaitUntil([&] { return FClicks.Past(); });  // a press of its own, not a double click
    Tool({"xdotool", "mousedown", "1"});
    InputHandled();
    for (int dx : steps) {
      Tool({"xdotool", "mousemove_relative", "--", std::to_string(dx), "0"});
      InputHandled();
      seen.push_back(text());
    }
    Tool({"xdotool", "mouseup", "1"});
    InputHandled();
    FClicks.Clicked();
    return seen;
  };

  EXPECT_EQ(drag({37}), std::vector<std::string>{"47"}) << "37 px right from 10";
  EXPECT_EQ(text(), "47");

  helper->SetRange(0, 255, feRangeActive | feClamp);
  helper->SetValue(250);
  EXPECT_EQ(drag({20, 10, -3}), (std::vector<std::string>{"255", "255", "252"}))
      << "held at the bound, lowered at once on the way back";
  EXPECT_EQ(text(), "252");

  // The right-click menu offers the minimum and the maximum once each (the default is
  // the minimum); choosing one sets it.
  helper->SetValue(100);
  std::vector<std::string> captions;
  MoveTo(onLabel);
  WaitUntil([&] { return FClicks.Past(); });
  WhilePumping([&] {
    RunTool({"xdotool", "click", "3"});
    std::string popup;
    PollFor([&] { return !(popup = VisibleWindow("^Menu$")).empty(); }, 3000);
    if (popup.empty()) return;
    // The menu's loop takes clicks once its window is drawn.
    PollSettledCapture(popup, "float-edit-menu.png");
    auto* menus = static_cast<TWinMenuServices*>(s->MenuHost);
    if (!menus || !menus->PopupMenu) return;
    for (TZkMenuItem* item : menus->PopupMenu->Items) captions.push_back(U8(item->Caption));
    TMenuLayout layout;
    LayoutPopupMenu(menus->PopupMenu, menus->Theme, layout);
    if (layout.Boxes.size() < 2) return;
    const std::string info = RunTool({"xwininfo", "-id", popup});
    const int px = std::stoi(info.substr(info.find("Absolute upper-left X:") + 22));
    const int py = std::stoi(info.substr(info.find("Absolute upper-left Y:") + 22));
    const TRect r = layout.Boxes[1].Rect;
    RunTool({"xdotool", "mousemove", "--sync", std::to_string(px + (r.left + r.right) / 2),
             std::to_string(py + (r.top + r.bottom) / 2), "click", "1"});
    PollFor([] { return VisibleWindow("^Menu$").empty(); }, 3000);
  });
  Drain();
  FClicks.Clicked();
  EXPECT_EQ(captions, (std::vector<std::string>{"0", "255"}));
  EXPECT_EQ(text(), "255") << "the chosen item";

  // A double click and a middle click on the caption reset to the default.
  helper->SetValue(77);
  MoveTo(onLabel);
  WaitUntil([&] { return FClicks.Past(); });
  Tool({"xdotool", "click", "--repeat", "2", "--delay", "60", "1"});
  InputHandled();
  FClicks.Clicked();
  EXPECT_EQ(text(), "0") << "double click";
  helper->SetValue(77);
  Click(onLabel, "2");
  EXPECT_EQ(text(), "0") << "middle click";

  // Typed past the maximum, the field shows the maximum once it loses the focus.
  Click(InWindow(box, TPoint{30, 11}, s));
  ASSERT_TRUE(box->Editor->Focused);
  Tool({"xdotool", "type", "--window", FId, "--delay", "30", "300"});
  InputHandled();
  EXPECT_EQ(text(), "300");
  Key("Tab");
  EXPECT_TRUE(other->Editor->Focused);
  EXPECT_EQ(text(), "255");

  // Page Up/Down step by 10, Up/Down by 1, inside the range.
  Click(InWindow(box, TPoint{30, 11}, s));
  helper->SetValue(100);
  struct TStep {
    const char* Key;
    const char* Shown;
  } steps[] = {{"Prior", "110"}, {"Next", "100"}, {"Next", "90"}, {"Up", "91"}, {"Down", "90"}, {"Down", "89"}};
  for (const TStep& st : steps) {
    Key(st.Key);
    EXPECT_EQ(text(), st.Shown) << st.Key;
  }
  helper->SetValue(250);
  Key("Prior");
  EXPECT_EQ(text(), "255") << "held at the maximum";
}

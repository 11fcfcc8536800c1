// The converter's dialogs as real windows: the media information dialog (its size by
// xwininfo, its picture in build/evidence/media-info.png, Escape closing it), the about
// dialog (the program name drawn in its blue in build/evidence/about.png, a click on
// the credits button showing the memo) and Enter on the sound export's options.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/AboutDialog.h"
#include "app/AudioExport.h"
#include "app/AudioExportDialog.h"
#include "app/FileInfoDialog.h"
#include "codecs/Codecs.h"
#include "controls/FrameCaption.h"
#include "controls/Memo.h"
#include "controls/OptionsList.h"
#include "controls/UnstyledControls.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "media/Media.h"
#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;

namespace {

// Plain pointers that nothing here deletes. The thread running the modal call adds to the list,
// and the user's thread reads it once the dialog's window is found. TearDown empties it, so a test
// starts without an earlier one's forms.
std::vector<TFormServices*> gForms;  // made by the recording factory, newest last
// Installed as FormFactoryHook in SetUp. It passes on what DrawFormFactory makes, unchanged, and
// only remembers the pointer so that Newest can reach the controls of a dialog made inside a modal
// call.
TFormServices* RecordingFactory(uint8_t kind, TFColorA background) {
  TFormServices* s = DrawFormFactory(kind, background);
  gForms.push_back(s);
  return s;
}

// Searches only the direct children of the newest form's root control and returns the first that
// is a T. Null means no form yet, no root control or no such child. A form made after the dialog
// would hide it, since older entries are not searched.
template <class T>
T* Newest() {
  if (gForms.empty() || !gForms.back()->RootControl) return nullptr;
  for (TFrameControl* c : gForms.back()->RootControl->Children)
    if (auto* d = dynamic_cast<T*>(c)) return d;
  return nullptr;
}

// A visible window whose name matches the regular expression, waited for from a user's
// thread; empty after 5 s.
std::string FindWindow(const std::string& pattern) {
  std::string id;
  // The predicate stores each answer in id, so the value returned is that of the last poll.
  PollFor([&] { return !(id = VisibleWindow(pattern)).empty(); });
  return id;
}

// The installed English texts, looked up as the program does: the section, then
// "Common", then the caller's default.
void EnglishLookup(void* ctx, std::u16string& result, const std::u16string& section, const std::u16string& name,
                   const std::u16string& def) {
  auto* ini = static_cast<TIniFile*>(ctx);
  // The marker _Error_ stands for a missing entry, which sends the lookup one step on. A name
  // found only under Common gets that text; one found in neither place gets def.
  result = ini->ReadString(section, name, u"_Error_");
  if (result == u"_Error_") result = ini->ReadString(u"Common", name, u"_Error_");
  if (result == u"_Error_") result = def;
}

// The key goes after the window is active: the server sends the focus change before it.
void Key(const std::string& id, const std::string& key) {
  RunTool({"xdotool", "windowactivate", "--sync", id});
  // No window is named here, so the key goes to whichever has the focus; that is why the
  // activation above must finish first.
  RunTool({"xdotool", "key", key});
}

class ConverterDialogsWindow : public FormWindowFixture {
 protected:
  static void SetUpTestSuite() {
    InitCodecs();
    InitMedia();
  }
  static void TearDownTestSuite() {
    FinalizeMedia();
    FinalizeCodecs();
  }
  void SetUp() override {
    FormWindowFixture::SetUp();
    // Returning from the base SetUp does not stop this one, so a skip or a fatal failure there has
    // to be checked before windows are made.
    if (IsSkipped() || HasFatalFailure()) return;
    FormFactoryHook = &RecordingFactory;
    // Read before the hook is replaced below, so that TearDown can put it back.
    FSavedTranslate = GetTranslateHook();
    FEnglish = MakeRef<TIniFile>();
    ASSERT_TRUE(FEnglish->LoadFromFile(UTF8ToUnicode(std::string(QV_DIST_DIR) + "/KroX/Main/English.ini")));
    // The hook gets a bare pointer as its context; FEnglish holds the reference that keeps the
    // file alive while lookups can come.
    SetTranslateHook(&EnglishLookup, FEnglish.Get());
    FOwner = Make(0, u"Quorvane dialog owner", TRect{60, 40, 1000, 800});
    ASSERT_FALSE(ShowActive(FOwner).empty());
  }
  void TearDown() override {
    SetTranslateHook(FSavedTranslate, nullptr);
    gForms.clear();
    FormWindowFixture::TearDown();
  }
  // Runs the modal call on this thread while the user acts from another. A user whose
  // checks stopped early still presses Escape, so the modal run ends.
  void RunWithUser(const std::function<void()>& modal, const std::function<void()>& user) {
    // A failed ASSERT in user() returns from that function only, so done becomes false and TEnd
    // presses Escape as the thread ends. Without this the modal call would go on waiting and the
    // join would never be reached.
    std::thread t([&] {
      bool done = false;
      struct TEnd {
        bool& Done;
        ~TEnd() {
          if (!Done) RunTool({"xdotool", "key", "Escape"});
        }
      } end{done};
      user();
      done = !::testing::Test::HasFatalFailure();
    });
    modal();
    // The callbacks write to the test's locals by reference; after the join the test can read them
    // without a lock.
    t.join();
  }

  TDrawFormServices* FOwner = nullptr;
  Ref<TIniFile> FEnglish;
  TTranslateHook FSavedTranslate = nullptr;
};

TEST_F(ConverterDialogsWindow, MediaInformationHasItsSizeItsLinesAndClosesOnEscape) {
  const std::string clip = (EvidenceDir() / "media-info-clip.mkv").string();
  // Starts at a failing value, so the check below passes only when a status of 0 was stored.
  int st = -1;
  RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=1", "-f", "lavfi", "-i",
           "sine=f=440:d=1", "-c:v", "mpeg4", "-c:a", "mp2", clip},
          &st);
  ASSERT_EQ(st, 0);

  TRect rect;
  TShot shot;
  std::vector<int32_t> headerRows;
  TRect close;
  bool open = true;
  std::atomic<bool> shown{false};
  RunWithUser([&] { shown = ShowFileInfo(UTF8ToUnicode(clip), 2, FOwner); },
              [&] {
                const std::string id = FindWindow("^Media information: media-info-clip\\.mkv$");
                ASSERT_FALSE(id.empty()) << "the dialog's window";
                shot = PollSettledCapture(id, "media-info.png");
                rect = WindowRect(id);
                // The controls are read while the dialog is still open, before Escape is sent.
                // Positions are made relative to the window to match the picture: a button at
                // screen x 700 in a window starting at 400 gets 300.
                if (TKroFileInfo* d = Newest<TKroFileInfo>()) {
                  for (TOptionsLine* line : d->Options->Lines)
                    if (line->PropCount() == 1 && line->Props[0]->Extra)
                      headerRows.push_back(line->Props[0]->Extra->ClientToScreen().y - rect.top);
                  const TPoint p = d->CloseButton->ClientToScreen();
                  close = TRect{p.x - rect.left, p.y - rect.top, p.x - rect.left + d->CloseButton->Width,
                                p.y - rect.top + d->CloseButton->Height};
                }
                Key(id, "Escape");
                // PollFor is true once the window is gone, so open is its opposite. It starts as
                // true, so a user who stopped early also fails the check.
                open = !PollFor([] { return VisibleWindow("media-info-clip\\.mkv$").empty(); }, 3000);
              });
  EXPECT_TRUE(shown);
  EXPECT_FALSE(open) << "Escape closed the dialog";
  EXPECT_EQ(rect.right - rect.left, 385);
  EXPECT_EQ(rect.bottom - rect.top, 647);
  // Fatal, unlike the two checks above, because the pixel loops below rely on this size.
  ASSERT_EQ(shot.W, 385);
  ASSERT_EQ(shot.H, 647);
  // General, video and audio headers, each with its separator drawn across the list.
  ASSERT_EQ(headerRows.size(), 3u);
  for (int32_t y : headerRows) {
    int32_t line = 0;
    // Each comparison adds 0 or 1, so line counts the pixels of exactly the separator's colour in
    // that row.
    for (int32_t x = 0; x < shot.W; ++x) line += shot.At(x, y) == 0xD5DFE5u;
    EXPECT_GT(line, 150) << "separator at " << y;
  }
  // The Close button is drawn at the bottom right.
  ASSERT_GT(close.right, 0);
  EXPECT_GT(close.top, 647 - 60);
  EXPECT_LE(close.right, 385 - 5);
  int32_t ink = 0;
  // The background is sampled three pixels left of the button, on its middle row. More than half
  // of that row must differ from it: for a button 80 wide, at least 41 pixels.
  const uint32_t back = shot.At(close.left - 3, (close.top + close.bottom) / 2);
  for (int32_t x = close.left; x < close.right; ++x) ink += shot.At(x, (close.top + close.bottom) / 2) != back;
  EXPECT_GT(ink, (close.right - close.left) / 2);
}

TEST_F(ConverterDialogsWindow, AboutDrawsTheNameInBlueAndShowsTheCreditsOnAClick) {
  TShot before, after;
  TRect name, memo;
  bool memoShown = false, buttonHidden = false;
  RunWithUser([&] { ShowAboutDialog(FOwner); },
              [&] {
                const std::string id = FindWindow("^Quorvane$");
                ASSERT_FALSE(id.empty()) << "the about window";
                before = PollSettledCapture(id, "about.png");
                const TRect r = WindowRect(id);
                TKroAboutFrame* d = Newest<TKroAboutFrame>();
                ASSERT_TRUE(d);
                // Turns a control's screen position into one within the window, as the captures
                // use.
                const auto local = [&](TFrameControl* c) {
                  const TPoint p = c->ClientToScreen();
                  return TRect{p.x - r.left, p.y - r.top, p.x - r.left + c->Width, p.y - r.top + c->Height};
                };
                name = local(d->ProgramCaption);
                memo = local(d->Credits);
                const TRect button = local(d->CreditsButton);
                // The window's corner is added back because the mouse moves in screen coordinates;
                // the click lands on the button's centre.
                RunTool({"xdotool", "mousemove", "--sync", std::to_string(r.left + (button.left + button.right) / 2),
                         std::to_string(r.top + (button.top + button.bottom) / 2), "click", "1"});
                memoShown = PollFor([&] { return d->Credits->GetVisible(); });
                buttonHidden = !d->CreditsButton->GetVisible();
                after = PollSettledCapture(id, "about-credits.png");
                Key(id, "Escape");
              });
  ASSERT_GT(before.W, 0);
  EXPECT_GE(before.W, 720);
  // Only exact matches count, so blended pixels at the edges of letters add nothing.
  int32_t blue = 0;
  for (int32_t y = name.top; y < name.bottom; ++y)
    for (int32_t x = name.left; x < name.right; ++x) blue += before.At(x, y) == 0x0080C0u;
  EXPECT_GT(blue, 40) << "the program's name in (0, 128, 192)";
  EXPECT_TRUE(memoShown);
  EXPECT_TRUE(buttonHidden);
  // Both pictures must have one size, or the loop below would compare different places.
  ASSERT_EQ(after.W, before.W);
  ASSERT_EQ(after.H, before.H);
  int32_t changed = 0;
  for (int32_t y = memo.top; y < memo.bottom; ++y)
    for (int32_t x = memo.left; x < memo.right; ++x) changed += before.At(x, y) != after.At(x, y);
  // One twentieth of the area must change: for a memo of 400 by 200, more than 4000 pixels.
  EXPECT_GT(changed, (memo.right - memo.left) * (memo.bottom - memo.top) / 20) << "the memo area is drawn anew";
}

TEST_F(ConverterDialogsWindow, EnterOnTheExportOptionsAnswersMp3At256) {
  // Starts as WAV while MP3 is expected, so the check below holds only if the call wrote its
  // answer here. The bitrate starts at the value expected back.
  uint8_t kind = aekWav;
  std::u16string bitrate = u"256";
  bool ok = false;
  RunWithUser(
      [&] {
        ok = ShowAudioExportOptions(FOwner, kind, bitrate, kAudioExportBitrates, u"Bitrate (kbit/s)",
                                    u"Quorvane sound export", u"OK", u"Cancel", false);
      },
      [&] {
        const std::string id = FindWindow("^Quorvane sound export$");
        ASSERT_FALSE(id.empty());
        // Shown and drawn: the dialog takes keys.
        PollSettledCapture(id, "sound-export-options.png");
        Key(id, "Return");
      });
  EXPECT_TRUE(ok);
  EXPECT_EQ(kind, aekMp3);
  EXPECT_EQ(bitrate, u"256");
}

}  // namespace

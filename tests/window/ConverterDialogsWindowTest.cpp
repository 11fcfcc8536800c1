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

std::vector<TFormServices*> gForms;  // made by the recording factory, newest last
TFormServices* RecordingFactory(uint8_t kind, TFColorA background) {
  TFormServices* s = DrawFormFactory(kind, background);
  gForms.push_back(s);
  return s;
}

template <class T>
T* Newest() {
  if (gForms.empty() || !gForms.back()->RootControl) return nullptr;
  for (TFrameControl* c : gForms.back()->RootControl->Children)
    if (auto* d = dynamic_cast<T*>(c)) return d;
  return nullptr;
}

struct TShot {
  int32_t W = 0, H = 0;
  std::vector<uint32_t> Px;
  uint32_t At(int32_t x, int32_t y) const { return Px.at(static_cast<size_t>(y) * W + x); }
};
// The window's own picture as 0xRRGGBB, saved as the evidence picture.
TShot Capture(const std::string& id, const std::string& evidence) {
  TShot shot;
  const std::string png = (EvidenceDir() / evidence).string();
  RunTool({"import", "-window", id, png});
  const std::string ppm = RunTool({"convert", png, "-depth", "8", "ppm:-"});
  int maxval = 0, consumed = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &shot.W, &shot.H, &maxval, &consumed) != 3) return shot;
  const auto* p = reinterpret_cast<const unsigned char*>(ppm.data()) + consumed + 1;
  if (ppm.size() < static_cast<size_t>(consumed + 1) + static_cast<size_t>(shot.W) * shot.H * 3) return shot;
  for (int32_t i = 0; i < shot.W * shot.H; ++i, p += 3) shot.Px.push_back((p[0] << 16) | (p[1] << 8) | p[2]);
  return shot;
}

// A visible window whose name matches the regular expression; empty after 5 s.
std::string FindWindow(const std::string& pattern) {
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string out = RunTool({"xdotool", "search", "--onlyvisible", "--name", pattern});
    if (!out.empty()) return out.substr(0, out.find('\n'));
  }
  return {};
}

// The installed English texts, looked up as the program does: the section, then
// "Common", then the caller's default.
void EnglishLookup(void* ctx, std::u16string& result, const std::u16string& section, const std::u16string& name,
                   const std::u16string& def) {
  auto* ini = static_cast<TIniFile*>(ctx);
  result = ini->ReadString(section, name, u"_Error_");
  if (result == u"_Error_") result = ini->ReadString(u"Common", name, u"_Error_");
  if (result == u"_Error_") result = def;
}

void Key(const std::string& id, const std::string& key) {
  RunTool({"xdotool", "windowactivate", "--sync", id});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
    if (IsSkipped() || HasFatalFailure()) return;
    FormFactoryHook = &RecordingFactory;
    FSavedTranslate = GetTranslateHook();
    FEnglish = MakeRef<TIniFile>();
    ASSERT_TRUE(FEnglish->LoadFromFile(UTF8ToUnicode(std::string(QV_DIST_DIR) + "/KroX/Main/English.ini")));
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
    t.join();
  }

  TDrawFormServices* FOwner = nullptr;
  Ref<TIniFile> FEnglish;
  TTranslateHook FSavedTranslate = nullptr;
};

TEST_F(ConverterDialogsWindow, MediaInformationHasItsSizeItsLinesAndClosesOnEscape) {
  const std::string clip = (EvidenceDir() / "media-info-clip.mkv").string();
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
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                rect = WindowRect(id);
                if (TKroFileInfo* d = Newest<TKroFileInfo>()) {
                  for (TOptionsLine* line : d->Options->Lines)
                    if (line->PropCount() == 1 && line->Props[0]->Extra)
                      headerRows.push_back(line->Props[0]->Extra->ClientToScreen().y - rect.top);
                  const TPoint p = d->CloseButton->ClientToScreen();
                  close = TRect{p.x - rect.left, p.y - rect.top, p.x - rect.left + d->CloseButton->Width,
                                p.y - rect.top + d->CloseButton->Height};
                }
                shot = Capture(id, "media-info.png");
                Key(id, "Escape");
                for (int i = 0; i < 60 && open; ++i) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  open = !RunTool({"xdotool", "search", "--onlyvisible", "--name", "media-info-clip\\.mkv$"}).empty();
                }
              });
  EXPECT_TRUE(shown);
  EXPECT_FALSE(open) << "Escape closed the dialog";
  EXPECT_EQ(rect.right - rect.left, 385);
  EXPECT_EQ(rect.bottom - rect.top, 647);
  ASSERT_EQ(shot.W, 385);
  ASSERT_EQ(shot.H, 647);
  // General, video and audio headers, each with its separator drawn across the list.
  ASSERT_EQ(headerRows.size(), 3u);
  for (int32_t y : headerRows) {
    int32_t line = 0;
    for (int32_t x = 0; x < shot.W; ++x) line += shot.At(x, y) == 0xD5DFE5u;
    EXPECT_GT(line, 150) << "separator at " << y;
  }
  // The Close button is drawn at the bottom right.
  ASSERT_GT(close.right, 0);
  EXPECT_GT(close.top, 647 - 60);
  EXPECT_LE(close.right, 385 - 5);
  int32_t ink = 0;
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
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                const TRect r = WindowRect(id);
                TKroAboutFrame* d = Newest<TKroAboutFrame>();
                ASSERT_TRUE(d);
                const auto local = [&](TFrameControl* c) {
                  const TPoint p = c->ClientToScreen();
                  return TRect{p.x - r.left, p.y - r.top, p.x - r.left + c->Width, p.y - r.top + c->Height};
                };
                name = local(d->ProgramCaption);
                memo = local(d->Credits);
                const TRect button = local(d->CreditsButton);
                before = Capture(id, "about.png");
                RunTool({"xdotool", "mousemove", "--sync", std::to_string(r.left + (button.left + button.right) / 2),
                         std::to_string(r.top + (button.top + button.bottom) / 2)});
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                RunTool({"xdotool", "click", "1"});
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                memoShown = d->Credits->GetVisible();
                buttonHidden = !d->CreditsButton->GetVisible();
                after = Capture(id, "about-credits.png");
                Key(id, "Escape");
              });
  ASSERT_GT(before.W, 0);
  EXPECT_GE(before.W, 720);
  int32_t blue = 0;
  for (int32_t y = name.top; y < name.bottom; ++y)
    for (int32_t x = name.left; x < name.right; ++x) blue += before.At(x, y) == 0x0080C0u;
  EXPECT_GT(blue, 40) << "the program's name in (0, 128, 192)";
  EXPECT_TRUE(memoShown);
  EXPECT_TRUE(buttonHidden);
  ASSERT_EQ(after.W, before.W);
  ASSERT_EQ(after.H, before.H);
  int32_t changed = 0;
  for (int32_t y = memo.top; y < memo.bottom; ++y)
    for (int32_t x = memo.left; x < memo.right; ++x) changed += before.At(x, y) != after.At(x, y);
  EXPECT_GT(changed, (memo.right - memo.left) * (memo.bottom - memo.top) / 20) << "the memo area is drawn anew";
}

TEST_F(ConverterDialogsWindow, EnterOnTheExportOptionsAnswersMp3At256) {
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
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Key(id, "Return");
      });
  EXPECT_TRUE(ok);
  EXPECT_EQ(kind, aekMp3);
  EXPECT_EQ(bitrate, u"256");
}

}  // namespace

// The encoder options dialog as a real window over the installed profiles and English
// texts, in the light and the dark scheme: its client size, the group headings' lines,
// the buttons at the bottom right, the scheme's background, the two links in the link
// colour (build/evidence/encoder-options.png and encoder-options-dark.png), a click on the link opening the
// custom section (encoder-options-custom.png), and Escape cancelling it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "codecs/Codecs.h"
#include "controls/FormServices.h"
#include "controls/OptionProps.h"
#include "controls/OptionsList.h"
#include "controls/UnstyledControls.h"
#include "core/FileTestDir.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "app/options/EncoderOptions.h"
#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;

namespace {

void EnglishLookup(void* ctx, std::u16string& result, const std::u16string& section, const std::u16string& name,
                   const std::u16string& def) {
  auto* ini = static_cast<TIniFile*>(ctx);
  result = ini->ReadString(section, name, u"_Error_");
  if (result == u"_Error_") result = ini->ReadString(u"Common", name, u"_Error_");
  if (result == u"_Error_") result = def;
}

int32_t gScheme = 0;
int32_t TestScheme() { return gScheme; }

uint32_t Luma(uint32_t rgb) { return (((rgb >> 16) & 255) * 3 + ((rgb >> 8) & 255) * 6 + (rgb & 255)) / 10; }

class EncoderOptionsWindow : public FormWindowFixture {
 protected:
  // The information icons are PNG pictures.
  static void SetUpTestSuite() { InitCodecs(); }
  static void TearDownTestSuite() { FinalizeCodecs(); }
  void SetUp() override {
    FormWindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    FSavedTranslate = GetTranslateHook();
    FEnglish = MakeRef<TIniFile>();
    ASSERT_TRUE(FEnglish->LoadFromFile(UTF8ToUnicode(std::string(QV_DIST_DIR) + "/KroX/Main/English.ini")));
    SetTranslateHook(&EnglishLookup, FEnglish.Get());
    FSavedScheme = std::exchange(FormSchemeHook, &TestScheme);
    FOwner = Make(0, u"Quorvane options owner", TRect{40, 30, 1100, 900});
    ASSERT_FALSE(ShowActive(FOwner).empty());
  }
  void TearDown() override {
    FormSchemeHook = FSavedScheme;
    SetTranslateHook(FSavedTranslate, nullptr);
    FormWindowFixture::TearDown();
  }

  TDrawFormServices* FOwner = nullptr;
  Ref<TIniFile> FEnglish;
  TTranslateHook FSavedTranslate = nullptr;
  TFormSchemeHook FSavedScheme = nullptr;
};

TEST_F(EncoderOptionsWindow, DrawnInBothSchemesAndCancelledByEscape) {
  qvtest::TTestDir dir;
  dir.Write("task/src.kro", "[Main]\nprojectname=Harbour walk\n");
  std::filesystem::create_directories(dir.Sys("out"));
  Ref<TIniFile> project = MakeRef<TIniFile>();
  project->WriteString(u"Main", u"projectname", u"Harbour walk");
  Ref<TIniFile> settings = MakeRef<TIniFile>();
  const std::u16string profiles = UTF8ToUnicode(std::string(QV_DIST_DIR) + "/KroX/Main/");
  const std::vector<std::u16string> inputs;

  struct TCase {
    int32_t Scheme;
    const char* Picture;
  };
  for (const TCase c : {TCase{0, "encoder-options.png"}, TCase{1, "encoder-options-dark.png"}}) {
    SCOPED_TRACE(c.Picture);
    gScheme = c.Scheme;
    static TKroEncoderOptionsFrame* sFrame;
    sFrame = nullptr;
    TShot shot;
    TRect rect;
    std::vector<int32_t> headerRows;
    TRect ok, cancel, links[2];
    bool closed = false, customShown = false;
    TShot custom;
    int32_t sampleRateRow = -1;
    bool scrolls = true;
    std::atomic<bool> answer{true};
    std::u16string params = u"unchanged";
    std::thread user([&] {
      std::string id;
      PollFor([&] { return !(id = VisibleWindow("^Converting video$")).empty(); });
      if (id.empty()) {
        RunTool({"xdotool", "key", "Escape"});
        return;
      }
      shot = PollSettledCapture(id, c.Picture);
      rect = WindowRect(id);
      if (TKroEncoderOptionsFrame* d = sFrame) {
        for (TOptionsLine* line : d->Options->Lines)
          if (line->GetVisible() && line->PropCount() == 1 && line->Props[0]->Extra)
            headerRows.push_back(line->Props[0]->Extra->ClientToScreen().y - rect.top);
        const auto local = [&](TFrameControl* b) {
          const TPoint p = b->ClientToScreen();
          return TRect{p.x - rect.left, p.y - rect.top, p.x - rect.left + b->Width, p.y - rect.top + b->Height};
        };
        ok = local(d->OkButton);
        cancel = local(d->CancelButton);
        links[0] = local(d->CustomLink->Editor);
        links[1] = local(d->PlayerLink->Editor);
        // A click on the link opens the custom section.
        if (c.Scheme == 0) {
          const TRect link = local(d->CustomLink->Editor);
          // The caption spans the line; its text starts at the left.
          RunTool({"xdotool", "mousemove", "--sync", std::to_string(rect.left + link.left + 20),
                   std::to_string(rect.top + (link.top + link.bottom) / 2), "click", "1"});
          customShown = PollFor([&] { return d->IsCustom(); });
          custom = PollSettledCapture(id, "encoder-options-custom.png");
          if (d->SampleRateBox->Parent->GetVisible()) sampleRateRow = local(d->SampleRateBox).top;
          scrolls = d->Options->ScrollBarShown();
        }
      }
      RunTool({"xdotool", "windowactivate", "--sync", id});
      RunTool({"xdotool", "key", "Escape"});
      closed = PollFor([] { return VisibleWindow("^Converting video$").empty(); }, 3000);
    });
    answer = ShowEncoderOptions(FOwner, 0, dir.U("task/src.kro"), dir.U("out/"), profiles, u"{A}/{B}kro",
                                u"Quorvane", true, project.Get(), settings.Get(),
                                [](TKroEncoderOptionsFrame* frame) { sFrame = frame; }, params, true, true,
                                inputs);
    user.join();
    EXPECT_FALSE(answer) << "Escape is Cancel";
    EXPECT_TRUE(params.empty());
    EXPECT_TRUE(closed);

    ASSERT_EQ(shot.W, 600);
    ASSERT_EQ(shot.H, 527);
    EXPECT_EQ(rect.right - rect.left, 600);
    // The background of the scheme: light or dark behind the labels.
    const uint32_t back = Luma(shot.At(8, 300));
    if (c.Scheme == 0)
      EXPECT_GT(back, 200u);
    else
      EXPECT_LT(back, 80u);
    // Output and settings headings, each with its separator line across the dialog.
    ASSERT_GE(headerRows.size(), 2u);
    for (int32_t y : headerRows) {
      int32_t line = 0;
      for (int32_t x = 0; x < shot.W; ++x) line += Luma(shot.At(x, y)) != back;
      EXPECT_GT(line, 300) << "separator at " << y;
    }
    if (c.Scheme == 0) {
      EXPECT_TRUE(customShown);
      EXPECT_FALSE(scrolls) << "the custom section fits the dialog";
      // The custom section's last row is drawn inside the list, above the buttons.
      EXPECT_GT(sampleRateRow, 300);
      EXPECT_LT(sampleRateRow, ok.top - 20);
      ASSERT_EQ(custom.W, 600);
      int32_t changed = 0;
      for (int32_t x = 0; x < 600; ++x) changed += custom.At(x, sampleRateRow + 8) != shot.At(x, sampleRateRow + 8);
      EXPECT_GT(changed, 20) << "the sample-rate row is new";
    }
    // Both links are drawn in a blue link colour before the pointer comes near them.
    for (const TRect& link : links) {
      int32_t blue = 0;
      for (int32_t y = std::max(0, link.top); y < std::min(shot.H, link.bottom); ++y)
        for (int32_t x = std::max(0, link.left); x < std::min(shot.W, link.right); ++x) {
          const uint32_t p = shot.At(x, y);
          blue += int32_t(p & 255) > int32_t((p >> 16) & 255) + 60;
        }
      EXPECT_GT(blue, 8) << "link at " << link.left << "," << link.top;
    }
    // OK left of Cancel at the bottom right, both with their captions drawn.
    EXPECT_LT(ok.right, cancel.left);
    EXPECT_GT(ok.top, 527 - 70);
    EXPECT_LE(cancel.right, 600 - 5);
    for (const TRect& b : {ok, cancel}) {
      const int32_t y = (b.top + b.bottom) / 2;
      const uint32_t face = shot.At(b.left + 3, y);
      int32_t ink = 0;
      for (int32_t x = b.left + 3; x < b.right - 3; ++x) ink += shot.At(x, y) != face;
      EXPECT_GT(ink, 4) << "a caption on the button at " << b.left;
    }
  }
  // The Cancel still saved the choices.
  EXPECT_EQ(settings->ReadString(u"EncoderOptions_HD", u"FormatIdx", u""), u"0");
  EXPECT_TRUE(std::filesystem::exists(dir.Sys("task/src.kro"))) << "a task folder's project is not removed";
}

}  // namespace

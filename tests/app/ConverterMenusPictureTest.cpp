// The converter's menu bar and its open File menu on an offscreen form, in the light
// and the dark theme: the picture is saved as build/evidence/converter-menu-<theme>.png
// and checked (bar and menu in the theme's colours, each entry's text drawn, the
// disabled entries fainter than the enabled ones).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EvidenceFolder.h"
#include "app/ConverterMenus.h"
#include "app/DrawnControlsSuite.h"
#include "app/ProgramTestUtil.h"
#include "app/TranslateRecorder.h"
#include "controls/StylesStore.h"
#include "encoding/ProgramData.h"
#include "controls/WinMenuServices.h"
#include "gui/controls/OffscreenFormUtil.h"
#include "platform/NativeWindows.h"
#include "platform/Win32Messages.h"
#include "project/ProgContext.h"
#include "shell/WinForms.h"

using namespace qv;
namespace pf = qv::platform;

namespace {

int32_t LightScheme() { return ssLightScheme; }
int32_t DarkScheme() { return ssDarkScheme; }

class TQuietWindow : public TConverterCommands {
 public:
  void AddFiles() override {}
  void ShowFileInfo() override {}
  void Convert() override {}
  void ExtractAudio() override {}
  void ExitWindow() override {}
  void RemoveSelected() override {}
  void ShowAbout() override {}
  void SetLanguage(int32_t) override {}
  void SetDarkMode(bool) override {}
  // Two files selected: Info and Extract Audio show disabled.
  bool OneFileSelected() override { return false; }
};

struct TPicture {
  int32_t Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;  // 0xAARRGGBB
  uint32_t At(int32_t x, int32_t y) const { return Pixels[size_t(y) * Width + x]; }
};

int32_t Luma(uint32_t c) { return (((c >> 16) & 255) * 3 + ((c >> 8) & 255) * 6 + (c & 255)) / 10; }

bool SavePng(const TPicture& p, const std::string& name) {
  const auto png = test::EvidenceFolder() / name;
  const auto ppm = std::filesystem::path(png).replace_extension(".ppm");
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << p.Width << " " << p.Height << "\n255\n";
    for (uint32_t c : p.Pixels) out.put(char((c >> 16) & 255)).put(char((c >> 8) & 255)).put(char(c & 255));
  }
  const bool ok = std::system(("convert '" + ppm.string() + "' '" + png.string() + "'").c_str()) == 0;
  std::filesystem::remove(ppm);
  return ok && std::filesystem::exists(png);
}

// While the File menu is open: the form and the popup composed into one picture, then
// Escape closes the menu.
struct TCapture {
  TDrawForm* Form = nullptr;
  TPicture Shot;
  TRect Popup{};  // in the picture
  int32_t Popups = 0;
  static void Run(void* self, void*, int32_t, TObject*) {
    auto* c = static_cast<TCapture*>(self);
    TDrawForm* form = c->Form;
    const TPoint origin = form->ClientToScreen(TPoint{0, 0});
    c->Shot.Width = form->Width();
    c->Shot.Height = form->Height();
    c->Shot.Pixels.assign(size_t(c->Shot.Width) * c->Shot.Height, 0);
    pf::ReadWindowPixels(form->Controller->Handle(), c->Shot.Pixels.data(), c->Shot.Width, c->Shot.Height);
    for (TZkForm* f = FormList; f; f = f->Next) {
      if (f->FormStyle != 4 || !f->Visible) continue;
      ++c->Popups;
      const int32_t w = f->Bounds.right - f->Bounds.left, h = f->Bounds.bottom - f->Bounds.top;
      std::vector<uint32_t> px(size_t(w) * h);
      pf::ReadWindowPixels(f->Controller->Handle(), px.data(), w, h);
      const int32_t left = f->Bounds.left - origin.x, top = f->Bounds.top - origin.y;
      c->Popup = TRect{left, top, left + w, top + h};
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          if (left + x >= 0 && left + x < c->Shot.Width && top + y >= 0 && top + y < c->Shot.Height)
            c->Shot.Pixels[size_t(top + y) * c->Shot.Width + left + x] = px[size_t(y) * w + x];
    }
    // The open level takes its own Escape.
    for (TZkForm* f = FormList; f; f = f->Next)
      if (f->FormStyle == 4 && f->Visible) {
        f->KeyEvent(0, pf::VK_ESCAPE, 1);
        break;
      }
  }
};

class ConverterMenuPicture : public qvtest::TDrawnControlsSuite {};

TEST_F(ConverterMenuPicture, MenuBarAndOpenFileMenuInBothThemes) {
  const TFormSchemeHook savedScheme = FormSchemeHook;
  const uint8_t savedDark = DarkThemeFlag;
  // The installed tree's English texts, a user folder of the test's own.
  const auto config = std::filesystem::temp_directory_path() / ("qv-menu-picture-" + std::to_string(getpid()));
  qvtest::TScratchProgram program(config.string());
  GetProgramData();
  qvtest::TTranslateRecorder recorder;
  int32_t barLuma[2] = {}, menuLuma[2] = {};
  for (int32_t scheme : {ssLightScheme, ssDarkScheme}) {
    const std::string theme = scheme == ssDarkScheme ? "dark" : "light";
    SCOPED_TRACE(theme);
    FormSchemeHook = scheme == ssDarkScheme ? &DarkScheme : &LightScheme;
    DarkThemeFlag = scheme == ssDarkScheme;
    test::TOffscreenMainForm screen;
    ASSERT_TRUE(screen.Ready);
    screen.Main->SetBounds(TRect{100, 100, 560, 420});
    TQuietWindow window;
    Ref<TConverterMenus> menus = MakeRef<TConverterMenus>(screen.Main, &window);
    menus->Build();
    auto* host = dynamic_cast<TWinMenuServices*>(screen.Main->GetMenuHost());
    ASSERT_NE(host, nullptr);
    screen.App.PumpUntil([] { return false; }, 100);
    std::vector<TWinMenuServices::TBarEntry> entries;
    host->LayoutBar(entries);
    ASSERT_EQ(entries.size(), 3u) << "File, Settings, Help";
    EXPECT_EQ(entries[0].Item->Caption, u"&File");

    TCapture capture;
    capture.Form = screen.Main->Form;
    screen.App.App->PostCall(TCallMethod::FromCode(&TCapture::Run, &capture), nullptr, 0, nullptr);
    host->OpenEntry(0, false);
    ASSERT_EQ(capture.Popups, 1);
    ASSERT_TRUE(SavePng(capture.Shot, "converter-menu-" + theme + ".png"));

    const TPicture& shot = capture.Shot;
    const int32_t bar = host->BarHeight();
    const uint32_t barColour = shot.At(shot.Width - 5, bar / 2);
    barLuma[scheme] = Luma(barColour);
    // Each bar entry has text drawn over the bar colour.
    for (const auto& e : entries) {
      int32_t ink = 0;
      for (int32_t y = e.Rect.top; y < e.Rect.bottom; ++y)
        for (int32_t x = e.Rect.left; x < e.Rect.right; ++x) ink += (shot.At(x, y) & 0xFFFFFF) != (barColour & 0xFFFFFF);
      EXPECT_GT(ink, 10) << UnicodeToUTF8(e.Item->Caption);
    }
    // The menu opens just below the File entry and holds five rows of text and a
    // separator: the rows with ink come in six bands at least (Add, Info, Extract,
    // Convert, the separator, Exit).
    const TRect& m = capture.Popup;
    EXPECT_NEAR(m.top, bar, 2);
    EXPECT_NEAR(m.left, entries[0].Rect.left, 2);
    ASSERT_GT(m.bottom - m.top, 5 * 16);
    const uint32_t menuColour = shot.At(m.right - 4, m.top + (m.bottom - m.top) / 2);
    menuLuma[scheme] = Luma(menuColour);
    int32_t bands = 0;
    bool inBand = false;
    std::vector<std::pair<int32_t, int32_t>> bandRows;  // first and last row of each band
    for (int32_t y = m.top + 2; y < m.bottom - 2; ++y) {
      bool ink = false;
      for (int32_t x = m.left + 4; x < m.right - 4 && !ink; ++x)
        ink = (shot.At(x, y) & 0xFFFFFF) != (menuColour & 0xFFFFFF);
      if (ink && !inBand) {
        ++bands;
        bandRows.push_back({y, y});
      }
      if (ink) bandRows.back().second = y;
      inBand = ink;
    }
    EXPECT_GE(bands, 6);
    // The disabled Info row (second band) is closer to the menu colour than Add (first).
    if (bandRows.size() >= 2) {
      auto contrast = [&](std::pair<int32_t, int32_t> rows) {
        int32_t most = 0;
        for (int32_t y = rows.first; y <= rows.second; ++y)
          for (int32_t x = m.left + 4; x < m.right - 4; ++x)
            most = std::max(most, std::abs(Luma(shot.At(x, y)) - menuLuma[scheme]));
        return most;
      };
      EXPECT_LT(contrast(bandRows[1]), contrast(bandRows[0])) << "Info is shown disabled";
    }
    menus = nullptr;
  }
  EXPECT_GT(barLuma[ssLightScheme], 128);
  EXPECT_LT(barLuma[ssDarkScheme], 128);
  EXPECT_GT(menuLuma[ssLightScheme], 128);
  EXPECT_LT(menuLuma[ssDarkScheme], 128);
  recorder.ExpectAllInEnglish();
  FormSchemeHook = savedScheme;
  DarkThemeFlag = savedDark;
  std::filesystem::remove_all(config);
}

}  // namespace

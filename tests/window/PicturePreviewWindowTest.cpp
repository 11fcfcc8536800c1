// The open dialog that previews pictures, as a real window on the private X server: a
// click on a picture's row shows it fitted beside the list with its size above it
// (build/evidence/G13-open-dialog-preview.png), a click on another file clears both,
// and Escape cancels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "codecs/Codecs.h"
#include "controls/DrawnFileDialog.h"
#include "controls/FrameCaption.h"
#include "controls/FrameList.h"
#include "controls/ListBox.h"
#include "controls/PicturePreview.h"
#include "core/StringList.h"
#include "core/UString.h"
#include "shell/FileDialogs.h"
#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;

namespace {

// The control's rectangle in its form's root.
TRect RootRect(TFrameControl* c) {
  TPoint at{0, 0};
  for (TFrameControl* p = c; p && p->Parent; p = p->Parent) {
    at.x += p->GetPosition().x;
    at.y += p->GetPosition().y;
  }
  return TRect{at.x, at.y, at.x + c->Width, at.y + c->Height};
}

class PicturePreviewWindow : public FormWindowFixture {
 protected:
  static void SetUpTestSuite() { InitCodecs(); }
  static void TearDownTestSuite() { FinalizeCodecs(); }
  void SetUp() override {
    FormWindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Dir = std::filesystem::temp_directory_path() / ("qv-preview-" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
    ASSERT_EQ(std::system(("convert -size 400x100 xc:'#2040C0' PNG24:'" + (Dir / "photo.png").string() + "'").c_str()), 0);
    std::ofstream(Dir / "notes.txt") << "not a picture";
  }
  void TearDown() override {
    std::filesystem::remove_all(Dir);
    FormWindowFixture::TearDown();
  }
  std::filesystem::path Dir;
};

TEST_F(PicturePreviewWindow, AClickedPictureIsShownFittedWithItsSizeAndOtherFilesClearIt) {
  Ref<TOpenDialog> dialog = MakeRef<TOpenDialog>(0);
  dialog->ShowPreview = true;
  dialog->InitialDir = UTF8ToUnicode(Dir.string());
  dialog->Filter = u"All Files|*.*";

  std::atomic<bool> checked{false};
  std::thread user([&] {
    std::string id;
    PollFor([&] { return RunningDrawnFileDialog && !(id = VisibleWindow("^Open$")).empty(); }, 10000);
    ASSERT_FALSE(id.empty()) << "the drawn open dialog, not zenity";
    TDrawnFileDialog* d = RunningDrawnFileDialog;
    ASSERT_TRUE(d->Preview);
    auto rowCentre = [&](const std::u16string& name) {
      for (size_t i = 0; i < d->Entries.size(); ++i)
        if (d->Entries[i].Name == name) {
          const TRect r = RootRect(d->ListBox->List->GetItem(int32_t(i)));
          const TRect w = WindowRect(id);
          return TPoint{w.left + r.left + 20, w.top + (r.top + r.bottom) / 2};
        }
      return TPoint{-1, -1};
    };
    // Clicks on two rows within the double-click time would open the second file.
    TClickClock clock;
    auto click = [&](TPoint p) {
      PollFor([&] { return clock.Past(); });
      RunTool({"xdotool", "mousemove", "--sync", std::to_string(p.x), std::to_string(p.y), "click", "1"});
      clock.Clicked();
    };
    PollFor([&] { return WindowRect(id).right > 0; });
    click(rowCentre(u"photo.png"));
    ASSERT_TRUE(PollFor([&] { return d->Preview->Image != nullptr; })) << "the picture was loaded";
    EXPECT_EQ(d->SizeLabel->Text, u"(400x100)");

    const TRect box = RootRect(d->Preview);
    const TSize fit = FitSize(400, 100, box.right - box.left, box.bottom - box.top);
    const int32_t cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
    const uint32_t blue = 0x2040C0;
    const TShot shot = CaptureWhen(id, "G13-open-dialog-preview.png", [&](const TShot& s) { return s.W > cx && s.At(cx, cy) == blue; });
    ASSERT_GT(shot.W, cx);
    EXPECT_EQ(shot.At(cx, cy), blue) << "the picture in the middle of its box";
    EXPECT_EQ(shot.At(box.left + 1, cy), blue) << "fitted to the box's width";
    const int32_t above = box.top + (box.bottom - box.top - fit.cy) / 2 - 2;
    EXPECT_NE(shot.At(cx, above), blue) << "and no higher than its shape allows";
    EXPECT_EQ(shot.At(cx, above), d->Preview->Background & 0xFFFFFF) << "the box's background around it";
    const TRect label = RootRect(d->SizeLabel);
    int32_t ink = 0;
    for (int32_t y = label.top; y < label.bottom; ++y)
      for (int32_t x = label.left; x < label.right; ++x) ink += shot.At(x, y) != shot.At(label.right - 1, label.top);
    EXPECT_GT(ink, 20) << "the size text above the picture";
    EXPECT_LE(RootRect(d->ListBox).right, box.left) << "the panel right of the list";

    click(rowCentre(u"notes.txt"));
    EXPECT_TRUE(PollFor([&] { return d->Preview->Image == nullptr; })) << "a file that is no picture clears it";
    const TShot cleared = CaptureWhen(id, "G13-open-dialog-preview-cleared.png", [&](const TShot& s) { return s.W > cx && s.At(cx, cy) != blue; });
    EXPECT_NE(cleared.At(cx, cy), blue);
    EXPECT_EQ(d->SizeLabel->Text, u"");
    checked = true;
    RunTool({"xdotool", "key", "--window", id, "Escape"});
  });
  const bool chosen = dialog->Execute();
  user.join();
  EXPECT_TRUE(checked);
  EXPECT_FALSE(chosen) << "Escape cancels";
  EXPECT_TRUE(PollFor([] { return VisibleWindow("^Open$").empty(); })) << "the dialog's window is gone";
}

}  // namespace

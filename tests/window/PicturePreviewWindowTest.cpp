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
#include "controls/FramePanel.h"
#include "imaging/IconUtils.h"
#include "imaging/Image.h"
#include "shell/ThemeIcons.h"
#include "core/StringList.h"
#include "core/UString.h"
#include "shell/FileDialogs.h"
#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;

namespace {

// The control's rectangle in its form's root.
TRect RootRect(TFrameControl* c) {
  // The sum stops below the root, whose own position is left out, so the result is relative to the
  // root. A control at (5, 7) in a panel at (10, 20) gives left 15 and top 27.
  TPoint at{0, 0};
  for (TFrameControl* p = c; p && p->Parent; p = p->Parent) {
    at.x += p->GetPosition().x;
    at.y += p->GetPosition().y;
  }
  return TRect{at.x, at.y, at.x + c->Width, at.y + c->Height};
}

// Gives each test a directory holding one picture and one text file, removed again afterwards. The
// codecs are set up once for the whole suite, before the first test's SetUp.
class PicturePreviewWindow : public FormWindowFixture {
 protected:
  static void SetUpTestSuite() { InitCodecs(); }
  static void TearDownTestSuite() { FinalizeCodecs(); }
  void SetUp() override {
    FormWindowFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that call, so it has to be asked
    // for here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    // The process id keeps test processes running side by side out of each other's files.
    Dir = std::filesystem::temp_directory_path() / ("qv-preview-" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
    // The picture is four times as wide as high and of one plain colour, the same 0x2040C0 that
    // the test looks for in the screenshot.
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

  // A failed ASSERT in the thread leaves only the thread's lambda. This flag, set after the last
  // check, tells the test body that the checks were gone through to the end.
  std::atomic<bool> checked{false};
  // Execute blocks the test's own thread until the dialog ends, so a second thread plays the user.
  std::thread user([&] {
    std::string id;
    PollFor([&] { return RunningDrawnFileDialog && !(id = VisibleWindow("^Open$")).empty(); }, 10000);
    ASSERT_FALSE(id.empty()) << "the drawn open dialog, not zenity";
    TDrawnFileDialog* d = RunningDrawnFileDialog;
    ASSERT_TRUE(d->Preview);
    // Answers a screen point 20 pixels in from the row's left edge and halfway down it. Entry i is
    // shown by list item i, and a name that isn't listed gives (-1, -1).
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
    // The rows' screen points are built on the window's origin, so its rectangle has to be known
    // before the first click.
    PollFor([&] { return WindowRect(id).right > 0; });
    click(rowCentre(u"photo.png"));
    ASSERT_TRUE(PollFor([&] { return d->Preview->Image != nullptr; })) << "the picture was loaded";
    EXPECT_EQ(d->SizeLabel->Text, u"(400x100)");

    const TRect box = RootRect(d->Preview);
    const TSize fit = FitSize(400, 100, box.right - box.left, box.bottom - box.top);
    // These points are relative to the window, as the capture is of that window alone; only the
    // clicks need the window's origin added.
    const int32_t cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
    const uint32_t blue = 0x2040C0;
    // The image can be set before it is painted, so the capture waits for the colour. The width is
    // tested first to keep At inside the shot.
    const TShot shot = CaptureWhen(id, "G13-open-dialog-preview.png", [&](const TShot& s) { return s.W > cx && s.At(cx, cy) == blue; });
    ASSERT_GT(shot.W, cx);
    EXPECT_EQ(shot.At(cx, cy), blue) << "the picture in the middle of its box";
    EXPECT_EQ(shot.At(box.left + 1, cy), blue) << "fitted to the box's width";
    // Two pixels over the top edge of the centred picture. In a box 200 high with a fitted height
    // of 50, 75 pixels stay free above it and the point lies 73 below the box's top.
    const int32_t above = box.top + (box.bottom - box.top - fit.cy) / 2 - 2;
    EXPECT_NE(shot.At(cx, above), blue) << "and no higher than its shape allows";
    EXPECT_EQ(shot.At(cx, above), d->Preview->Background & 0xFFFFFF) << "the box's background around it";
    const TRect label = RootRect(d->SizeLabel);
    // Counts the pixels that differ from the label's top right corner, which is taken as its
    // background.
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
  // The thread uses this function's locals by reference, so it must have ended before they go;
  // destroying a thread not yet joined would also end the program.
  user.join();
  EXPECT_TRUE(checked);
  EXPECT_FALSE(chosen) << "Escape cancels";
  EXPECT_TRUE(PollFor([] { return VisibleWindow("^Open$").empty(); })) << "the dialog's window is gone";
}

// The rows show the desktop theme's icons: the folder's, the picture type's and the text
// type's, each drawn before its name (build/evidence/file-list-icons.png).
TEST_F(PicturePreviewWindow, RowsShowTheThemeIconsOfTheirFoldersAndTypes) {
  std::filesystem::create_directories(Dir / "clips");
  TThemeIconUtils* theme = Create<TThemeIconUtils>();
  if (!theme->Lookup.HasIcon("folder")) {
    // The theme has not been handed to SetIconUtils yet, so it is freed here.
    TRefObject::Free(theme);
    GTEST_SKIP() << "no icon theme installed";
  }
  SetIconUtils(theme);
  // Puts default icons back however the test ends, a failed ASSERT included, so that later tests
  // don't run with the theme. Being declared before the dialog, it is destroyed after the dialog's
  // reference.
  struct TRestore {
    ~TRestore() { SetIconUtils(Create<TDefIconUtils>()); }
  } restore;
  Ref<TOpenDialog> dialog = MakeRef<TOpenDialog>(0);
  dialog->ShowPreview = true;
  dialog->InitialDir = UTF8ToUnicode(Dir.string());
  dialog->Filter = u"All Files|*.*";
  // The theme's own picture of a row, at the row's icon size.
  auto expected = [&](const std::u16string& name) {
    std::u16string folder;
    GetIconUtils()->GetStockIconName(folder, sikFolder);
    TImage* image = name == u"clips" ? GetNamedIconBitmap(folder, true, 16, 16)
                                     : GetFileIconBitmap(UTF8ToUnicode((Dir / UnicodeToUTF8(name)).string()), 16, 16);
    // Without an image the pixels stay zero, which the check on the wanted pictures below reports
    // as a missing icon.
    std::vector<uint32_t> px(16 * 16, 0);
    if (image) {
      for (int32_t y = 0; y < 16; ++y) image->GetBitmap()->ReadRow32(&px[size_t(y) * 16], 0, 0, y, 16);
      image->Free();
    }
    return px;
  };
  const std::u16string names[] = {u"clips", u"photo.png", u"notes.txt"};
  std::vector<uint32_t> want[3];
  for (int i = 0; i < 3; ++i) want[i] = expected(names[i]);
  for (const auto& w : want) ASSERT_NE(w, std::vector<uint32_t>(16 * 16, 0)) << "the theme has the icon";
  // If these were alike, a row with the wrong icon could still pass the comparison.
  EXPECT_NE(want[0], want[2]) << "the folder and the text file have icons of their own";
  EXPECT_NE(want[1], want[2]) << "so have the picture and the text file";

  std::atomic<bool> checked{false};
  std::thread user([&] {
    std::string id;
    // Escape ends the dialog however the checks end.
    struct TCancel {
      // A reference, because the id is still empty when the guard is made and is filled in by the
      // poll after it.
      std::string& Id;
      ~TCancel() {
        if (!Id.empty()) RunTool({"xdotool", "key", "--window", Id, "Escape"});
      }
    } cancel{id};
    PollFor([&] { return RunningDrawnFileDialog && !(id = VisibleWindow("^Open$")).empty(); }, 10000);
    ASSERT_FALSE(id.empty());
    TDrawnFileDialog* d = RunningDrawnFileDialog;
    PollFor([&] { return WindowRect(id).right > 0; });
    const TShot shot = PollSettledCapture(id, "file-list-icons.png");
    ASSERT_GT(shot.W, 0);
    for (int i = 0; i < 3; ++i) {
      // The number of entries stands for "not found" and is ruled out before the row is used as an
      // index.
      size_t row = d->Entries.size();
      for (size_t k = 0; k < d->Entries.size(); ++k)
        if (d->Entries[k].Name == names[i]) row = k;
      ASSERT_LT(row, d->Entries.size()) << UnicodeToUTF8(names[i]);
      TFrameControl* item = d->ListBox->List->GetItem(int32_t(row));
      TFrameControl* icon = nullptr;
      for (TFrameControl* c : item->Children)
        if (c->Is<TFrameImage>()) icon = c;
      ASSERT_TRUE(icon) << "row " << UnicodeToUTF8(names[i]) << " has an icon";
      const TRect r = RootRect(icon);
      EXPECT_EQ(r.right - r.left, 16);
      // Where the theme's picture is opaque the window shows its very colour.
      int32_t opaque = 0, same = 0;
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) {
          const uint32_t p = want[i][size_t(y) * 16 + x];
          // Pixels that are partly transparent mix with the row's background, so only opaque ones
          // can be compared.
          if ((p >> 24) != 0xFF) continue;
          ++opaque;
          const uint32_t got = shot.At(r.left + x, r.top + y);
          bool near = true;
          // Each colour channel may be off by 3: 0x43 passes for 0x40, 0x44 does not.
          for (int sh : {16, 8, 0}) near = near && std::abs(int((got >> sh) & 0xFF) - int((p >> sh) & 0xFF)) <= 3;
          same += near;
        }
      EXPECT_GT(opaque, 20) << UnicodeToUTF8(names[i]);
      // Nine tenths must match, rounded down: of 25 opaque pixels, 22.
      EXPECT_GE(same, opaque * 9 / 10) << UnicodeToUTF8(names[i]) << ": the theme's icon in the row";
    }
    // Set before the guard's destructor sends Escape on leaving the lambda.
    checked = true;
  });
  const bool chosen = dialog->Execute();
  user.join();
  EXPECT_TRUE(checked);
  EXPECT_FALSE(chosen);
  EXPECT_TRUE(PollFor([] { return VisibleWindow("^Open$").empty(); }));
}

}  // namespace

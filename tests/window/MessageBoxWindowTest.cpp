// Message boxes as real windows on the private X server: the picture of a box with
// the information icon, two lines and three buttons (build/evidence/G09-message-box.png)
// against its laid-out geometry, a click on a button, and Alt+F4 through the window
// manager answering the cancel index.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "codecs/PngImage.h"
#include "controls/ControlStyles.h"
#include "controls/FrameCaption.h"
#include "controls/MessageBox.h"
#include "controls/PopupHint.h"
#include "controls/UnstyledControls.h"
#include "core/Paths.h"
#include "core/Screen.h"
#include "core/UString.h"
#include "imaging/IconUtils.h"
#include "imaging/Image.h"
#include "shell/ThemeIcons.h"
#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;

namespace {

// The forms the factory made, newest last.
std::vector<TFormServices*> gMadeForms;
TFormServices* RecordingFactory(uint8_t kind, TFColorA background) {
  TFormServices* s = DrawFormFactory(kind, background);
  gMadeForms.push_back(s);
  return s;
}

TFrameMessageBox* NewestBox() {
  if (gMadeForms.empty() || !gMadeForms.back()->RootControl) return nullptr;
  for (TFrameControl* c : gMadeForms.back()->RootControl->Children)
    if (auto* box = dynamic_cast<TFrameMessageBox*>(c)) return box;
  return nullptr;
}

// The visible window of that name, waited for from a user's thread; "" after 5 s.
std::string FindWindow(const std::string& name) {
  std::string id;
  PollFor([&] { return !(id = VisibleWindow("^" + name + "$")).empty(); });
  return id;
}

class MessageBoxWindow : public FormWindowFixture {
 protected:
  void SetUp() override {
    FormWindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    FSavedFolder = ProgramFolder;
    SetProgramFolderForTests(UTF8ToUnicode(std::string(QV_DIST_DIR) + "/KroX/Main/"));
    // The desktop's icon theme, as the program shows it.
    SetIconUtils(Create<TThemeIconUtils>());
    FormFactoryHook = &RecordingFactory;
  }
  void TearDown() override {
    gMadeForms.clear();
    SetIconUtils(Create<TDefIconUtils>());
    SetProgramFolderForTests(FSavedFolder);
    FormWindowFixture::TearDown();
  }
  // Runs the box on this thread while the user acts on its window from another.
  int32_t Run(TFormServices* owner, const std::u16string* buttons, int32_t high, uint8_t iconKind, int32_t def,
              int32_t cancel, const std::function<void(const std::string& id)>& user) {
    std::thread t([&] {
      user(FindWindow("Quorvane message"));
    });
    TMessageBoxIcon icon;
    LoadStockIcon(icon, iconKind);
    const int32_t answer = ShowMessageBox(owner, u"The conversion has finished.\rThe video was saved in its folder.",
                                          u"Quorvane message", buttons, high, icon, def, cancel);
    t.join();
    return answer;
  }

  std::u16string FSavedFolder;
};

TEST_F(MessageBoxWindow, PictureButtonsAndTheWindowManagersClose) {
  TDrawFormServices* main = Make(0, u"Quorvane box owner", TRect{100, 100, 900, 700});
  ASSERT_FALSE(ShowActive(main).empty());
  const std::u16string buttons[] = {u"&Play", u"Open &folder", u"Close"};

  std::atomic<bool> checked{false};
  const int32_t clicked = Run(main, buttons, 2, sikInformation, 0, 2, [&](const std::string& id) {
    ASSERT_FALSE(id.empty()) << "the box's window";
    TFrameMessageBox* box = NewestBox();
    ASSERT_TRUE(box);
    const int32_t W = box->Width, H = box->MessagePanel->Height;
    ASSERT_EQ(box->TextLines.size(), 2u);
    const TShot shot = PollSettledCapture(id, "G09-message-box.png");
    ASSERT_EQ(shot.W, W) << "the picture is the laid-out box";
    ASSERT_EQ(shot.H, box->Height);
    TControlStyles* styles = box->GetStyles();
    const uint32_t dialog = styles->DialogFill & 0xFFFFFFu, back = styles->DefaultFill & 0xFFFFFFu;
    ASSERT_NE(dialog, back) << "the two panels can be told apart";
    EXPECT_EQ(shot.At(W - 4, 4), dialog) << "the message panel";
    EXPECT_EQ(shot.At(4, H - 4), dialog);
    EXPECT_EQ(shot.At(4, H + 4), back) << "the button panel";
    EXPECT_EQ(shot.At(W - 4, box->Height - 4), back);
    // The icon at (24, …) holds the picture; the text right of it has ink.
    const TPoint icon = box->Icon->GetPosition();
    EXPECT_EQ(icon.x, 24);
    int32_t inked = 0;
    for (int32_t y = icon.y; y < icon.y + box->Icon->Height; ++y)
      for (int32_t x = icon.x; x < icon.x + box->Icon->Width; ++x) inked += shot.At(x, y) != dialog;
    EXPECT_GT(inked, box->Icon->Width * box->Icon->Height / 3) << "the information icon";
    // It is the desktop theme's: where the theme's picture is opaque the box shows its
    // very colours.
    if (TImage* themed = GetNamedIconBitmap(u"dialog-information", true, box->Icon->Width, box->Icon->Height)) {
      int32_t opaque = 0, same = 0;
      std::vector<uint32_t> row(static_cast<size_t>(box->Icon->Width));
      for (int32_t y = 0; y < box->Icon->Height; ++y) {
        themed->GetBitmap()->ReadRow32(row.data(), 0, 0, y, box->Icon->Width);
        for (int32_t x = 0; x < box->Icon->Width; ++x) {
          if ((row[static_cast<size_t>(x)] >> 24) != 0xFF) continue;
          ++opaque;
          const uint32_t got = shot.At(icon.x + x, icon.y + y);
          bool near = true;
          for (int sh : {16, 8, 0})
            near = near && std::abs(int((got >> sh) & 0xFF) - int((row[static_cast<size_t>(x)] >> sh) & 0xFF)) <= 3;
          same += near;
        }
      }
      themed->Free();
      EXPECT_GT(opaque, 20);
      EXPECT_GE(same, opaque * 9 / 10) << "the theme's information icon";
    }
    for (TFrameCaption* line : box->TextLines) {
      const TPoint p = line->GetPosition();
      int32_t ink = 0;
      for (int32_t y = p.y; y < p.y + line->Height; ++y)
        for (int32_t x = p.x; x < p.x + line->Width; ++x) ink += shot.At(x, y) != dialog;
      EXPECT_GT(ink, 20) << "text of a line";
    }
    // Buttons: drawn where the layout put them, the last one S(10) from the right.
    TFrameButton* last = box->GetButton(2);
    EXPECT_EQ(last->GetPosition().x + last->Width, W - 10);
    for (int32_t i = 0; i < 3; ++i) {
      TFrameButton* b = box->GetButton(i);
      const TPoint p{b->GetPosition().x, H + b->GetPosition().y};
      int32_t drawn = 0;
      for (int32_t x = p.x; x < p.x + b->Width; ++x) drawn += shot.At(x, p.y + b->Height / 2) != back;
      EXPECT_GT(drawn, b->Width / 2) << "button " << i;
    }
    checked = true;
    // A click on the middle button answers its index.
    const TRect r = WindowRect(id);
    TFrameButton* middle = box->GetButton(1);
    const int32_t cx = r.left + middle->GetPosition().x + middle->Width / 2;
    const int32_t cy = r.top + H + middle->GetPosition().y + middle->Height / 2;
    RunTool({"xdotool", "mousemove", "--sync", std::to_string(cx), std::to_string(cy), "click", "1"});
  });
  EXPECT_TRUE(checked);
  EXPECT_EQ(clicked, 1);

  // Alt+F4 goes through the window manager and answers the cancel index.
  const int32_t closed = Run(main, buttons, 2, sikQuestion, 0, 2, [&](const std::string& id) {
    ASSERT_FALSE(id.empty());
    RunTool({"xdotool", "windowactivate", "--sync", id});
    RunTool({"xdotool", "key", "alt+F4"});
  });
  EXPECT_EQ(closed, 2);
  // Without buttons: one "Ok", answered by Enter as the default.
  const int32_t entered = Run(main, nullptr, -1, sikWarning, 0, 0, [&](const std::string& id) {
    ASSERT_FALSE(id.empty());
    RunTool({"xdotool", "windowactivate", "--sync", id});
    RunTool({"xdotool", "key", "Return"});
  });
  EXPECT_EQ(entered, 0);
}

TEST_F(MessageBoxWindow, AClickOnAHintedControlShowsItsLines) {
  InitPngImage();
  struct TEnd {
    ~TEnd() { FinalizePngImage(); }
  } end;
  TDrawFormServices* form = Make(0, u"Quorvane hinted", TRect{200, 150, 700, 450});
  TFrameControl* root = form->RootControl;
  auto* host = CreateFramePanel(root->CreateChildFrame(), u"hinted");
  TRefObject::Release(host);
  host->HitTestMode = phClick;
  host->SetColor(0xFFE0E8F0u);
  host->SetBounds(TRect{40, 40, 240, 90});
  TPopupHintHelper* hint = GetPopupHint(host);
  hint->GetLines() = {u"Bitrate: how many bits each second of video may use.",
                      u"Higher values keep more detail.", u"Lower values make smaller files."};
  hint->Icon->SetPosition(host->Width - hint->Icon->Width - 4, 4);
  ASSERT_FALSE(ShowActive(form).empty());
  const TPoint origin = root->ClientToScreen();

  std::atomic<bool> done{false};
  std::string title;
  size_t lines = 0, buttons = 0;
  std::vector<std::u16string> texts;
  std::u16string button;
  std::thread user([&] {
    struct TDone {
      std::atomic<bool>& Flag;
      ~TDone() { Flag = true; }
    } flag{done};
    const std::string id = FindWindow("Information\\?");
    ASSERT_FALSE(id.empty()) << "a box titled Information?";
    PollSettledCapture(id, "info-hint-box.png");
    title = RunTool({"xdotool", "getwindowname", id});
    TFrameMessageBox* box = NewestBox();
    ASSERT_TRUE(box);
    lines = box->TextLines.size();
    for (TFrameCaption* l : box->TextLines) texts.push_back(l->Text);
    buttons = box->Buttons.size();
    if (buttons) button = box->GetButton(0)->Caption->Text;
    RunTool({"xdotool", "windowactivate", "--sync", id});
    RunTool({"xdotool", "key", "Return"});
  });
  RunTool({"xdotool", "mousemove", "--sync", std::to_string(origin.x + 100), std::to_string(origin.y + 60)});
  WaitUntil([&] { return hint->Icon->Bitmap == hint->GetImage(phsHot); });
  EXPECT_EQ(hint->Icon->Bitmap, hint->GetImage(phsHot)) << "the pointer over the control lights the icon";
  RunTool({"xdotool", "click", "1"});
  WaitUntil([&] { return done.load(); }, 15000);
  user.join();
  EXPECT_EQ(title, "Information?\n");
  EXPECT_EQ(lines, 3u) << "three lines, no empty fourth";
  EXPECT_EQ(texts, hint->GetLines());
  EXPECT_EQ(buttons, 1u);
  EXPECT_EQ(button, u"Close");
}

}  // namespace

// The desktop's scale setting: with "Xft.dpi: 144" in the X server's resources the
// screen counts 144 pixels an inch and a box is drawn one and a half times as large
// as at 96 (its smallest width, 250 design pixels, becomes 375, made even 376;
// build/evidence/message-box-144dpi.png); without the setting the screen's own 96.
TEST_F(MessageBoxWindow, XftDpiScalesTheBoxByOneAndAHalf) {
  TDrawFormServices* main = Make(0, u"Quorvane scale owner", TRect{100, 100, 900, 700});
  ASSERT_FALSE(ShowActive(main).empty());
  // The screen is asked once, and the styles of each scheme are made once, at the first
  // form's DPI, as in a program run: both are made again for each setting.
  static auto rescale = [] {
    FreeScreen();
    const TFormFactoryHook hook = FormFactoryHook;
    FinalizeDrawFormServices();
    InitDrawFormServices();
    FormFactoryHook = hook;
  };
  struct TRestore {
    ~TRestore() {
      RunTool({"xprop", "-root", "-remove", "RESOURCE_MANAGER"});
      rescale();
    }
  } restore;
  auto widthOfBox = [&](const char* evidence) {
    int32_t width = 0;
    std::thread t([&] {
      const std::string id = FindWindow("Quorvane scale");
      if (id.empty()) return;
      PollSettledCapture(id, evidence);
      width = WindowRect(id).right - WindowRect(id).left;
      RunTool({"xdotool", "windowactivate", "--sync", id});
      RunTool({"xdotool", "key", "Return"});
    });
    TMessageBoxIcon none;
    const std::u16string ok[] = {u"Ok"};
    ShowMessageBox(main, u"Short.", u"Quorvane scale", ok, 0, none, 0, 0);
    t.join();
    return width;
  };
  int32_t x = 0, y = 0;
  RunTool({"xprop", "-root", "-remove", "RESOURCE_MANAGER"});
  rescale();
  Screen()->GetPixelsPerInch(x, y);
  EXPECT_EQ(x, 96) << "the screen's own DPI without the setting";
  EXPECT_EQ(widthOfBox("message-box-96dpi.png"), 250);

  RunTool({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", "Xft.dpi: 144"});
  rescale();
  Screen()->GetPixelsPerInch(x, y);
  EXPECT_EQ(x, 144);
  EXPECT_EQ(y, 144);
  EXPECT_EQ(widthOfBox("message-box-144dpi.png"), 376) << "S(250) = 375, made even";
}

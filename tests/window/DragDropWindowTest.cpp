// Drag and drop with real windows: another program's drop arrives as SDL's drop events
// (pushed into SDL's queue here, as the X11 driver would post them: no X tool drags
// files), and the drag feedback form is a real popup window on the screen.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "controls/DragDropManager.h"
#include "controls/DragForm.h"
#include "controls/FormServices.h"
#include "gui/GuiTestUtil.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"
#include "platform/NativeWindows.h"
#include "shell/DrawForms.h"
#include "shell/WinForms.h"
#include "window/FormWindowFixture.h"
#include "window/XdndSource.h"

using namespace qv;
using namespace qv::test;
namespace pf = qv::platform;

namespace {

// A plain drawn form; as a popup it shows the image it was given over its colour.
class TImageForm : public TDrawForm {
  QV_CLASS(TImageForm, TDrawForm)
 public:
  TImageForm() : TDrawForm(false) {}
  Ref<TImage> Image;
  // Counts paints so that the drag image test can wait for the first one before it captures the
  // screen.
  int32_t Paints = 0;
  void PaintSurface(TDevDrawSurface* s) override {
    ++Paints;
    // The fill comes first, so the form's colour shows wherever the image is not opaque or does
    // not reach.
    s->FillRectAlpha(TRect{0, 0, Width(), Height()}, Color);
    if (Image) s->DrawImageAt(Image.Get(), TRect{0, 0, Width(), Height()}, 0, 0);
  }
};

// The services of such a form, enough for a drop target and the drag form.
class TImageFormServices : public TFormServices {
  QV_CLASS(TImageFormServices, TFormServices)
 public:
  // Kind 6 is the one the factory below titles as the drag image, and only it gets border style 4.
  // The fill is an opaque light grey, unlike both colours of the test image.
  explicit TImageFormServices(uint8_t kind) : TFormServices(kind) {
    Form = Create<TImageForm>();
    Form->Color = 0xFFF0F0F0u;
    if (kind == 6) Form->BorderStyle = 4;
  }
  // Created in the constructor and freed in Destroy, so it is valid for as long as the services
  // are.
  TImageForm* Form;
  // Gives 0 while the form has no controller, so callers that need the native window must show the
  // form first.
  HWND GetWindowHandle() override { return Form->Controller ? Form->Controller->Handle() : 0; }
  std::u16string GetCaption() override { return Form->Caption; }
  void SetCaption(const std::u16string& text) override { Form->SetCaption(text); }
  // Shown is the one state modelled here: any other index reads as false, and SetState ignores it.
  bool GetState(int32_t i) override { return i == fsShown && Form->Visible; }
  void SetState(int32_t i, bool v) override {
    if (i == fsShown) Form->SetVisible(v);
  }
  void GetBounds(TRect& r) override { r = Form->Bounds; }
  void SetBounds(const TRect& r) override { Form->SetBounds(r); }
  bool IsForeground() override { return false; }
  int32_t ShowModal(TFormServices*) override { return 0; }
  void Refresh() override { Form->Repaint(); }
  // The owner is not used. The result is the form's visibility read back after the call, not an
  // assumed success.
  bool ShowPopup(TFormServices*) override {
    Form->SetVisible(true);
    return Form->Visible;
  }
  void EndModal(int32_t) override { Form->SetVisible(false); }
  void GetNormalBounds(TRect& r) override { r = Form->Bounds; }
  bool IsKeyDown(int32_t) override { return false; }
  // No per-pixel alpha on these windows: the image is painted over the form colour.
  void SetWindowImage(TObject* image, bool release, int32_t) override {
    // The form's own reference is taken before the next line gives up the caller's, because the
    // reverse order could free the image while it is still needed. An object that is not a TImage
    // clears the picture, yet is still released when release is set.
    Form->Image = image && image->Is<TImage>() ? Ref<TImage>(static_cast<TImage*>(image)) : Ref<TImage>();
    if (release && image) TRefObject::Free(static_cast<TRefObject*>(image));
    Form->Repaint();
  }

 protected:
  void Destroy() override {
    TRefObject::Free(Form);
    TFormServices::Destroy();
  }
};

// Installed as FormFactoryHook, which is what makes the tests' casts to TImageFormServices valid.
// The two captions differ because the tests find their windows on the X server by title.
TFormServices* ImageFormFactory(uint8_t kind, TFColorA) {
  auto* s = Create<TImageFormServices>(kind);
  s->SetCaption(kind == 6 ? u"Quorvane drag image" : u"Quorvane drop");
  return s;
}

// Sets up the form and drag layers for each test and records what a drop target reports. The three
// handlers have the signatures of the target's events; a test binds them and then compares Calls
// with the expected order.
class DragDropWindow : public WindowFixture {
 public:
  void SetUp() override {
    QV_REQUIRE_DISPLAY();
    // A test that hangs in a message loop is ended by SIGALRM after 90 seconds; TearDown cancels
    // the alarm.
    alarm(90);
    ASSERT_TRUE(InitWinForms(true));
    InitDrawForms();
    // The controls' initialisation, which installs the drop target factory, is not
    // part of this program's start.
    InitDragDrop();
    FormFactoryHook = ImageFormFactory;
  }
  void TearDown() override {
    // The layers are finalised in the reverse order of their start, drag and drop first, since it
    // works on top of the forms.
    FinalizeDragDrop();
    FormFactoryHook = nullptr;
    FinalizeDrawForms();
    FinalizeWinForms();
    alarm(0);
  }

  bool OnOver(TDragDropTarget* t, TPoint screen, TPoint client, TDragOverInfo&) {
    // The phase is read during the call, as it changes with the drag. Any phase other than entered
    // or over is logged as "?", which makes the comparison of Calls fail.
    Calls.push_back(t->Phase == dpEntered ? "enter" : t->Phase == dpOver ? "over" : "?");
    Screen = screen;
    Client = client;
    // Accept is the test's switch: false makes the target refuse both the enter and the over call.
    return Accept;
  }
  void OnLeave(TDragDropTarget*) { Calls.push_back("leave"); }
  bool OnDrop(TDragDropTarget* t, TPoint, TPoint, uint8_t, uint8_t, int32_t&) {
    Calls.push_back("drop");
    // Emptied first, so the list holds this drop's names and none of an earlier drop. The data is
    // fetched inside the handler, while the drop is under way.
    Dropped.clear();
    t->GetData(Dropped);
    return true;
  }

  std::vector<std::string> Calls;
  std::vector<std::u16string> Dropped;
  TPoint Screen, Client;
  bool Accept = true;
};

// Queues one SDL drop event for the window. Begin and complete events carry no text, so their file
// pointer stays null.
void PushDrop(uint32_t type, uint32_t windowId, const char* text = nullptr) {
  SDL_Event ev{};
  ev.type = type;
  ev.drop.windowID = windowId;
  // SDL's contract is that the receiver of a drop event frees the string with SDL_free, so it has
  // to be allocated by SDL and cannot be the caller's buffer.
  ev.drop.file = text ? SDL_strdup(text) : nullptr;
  // SDL_PushEvent gives 1 when the event is queued, 0 when a filter dropped it and a negative
  // value on error.
  ASSERT_EQ(SDL_PushEvent(&ev), 1);
}

// Runs four drops through one window: files, text, a refused drag, and one after the target is
// gone. Each is a begin event, its items and a complete event, and the target sees it as a single
// drag.
TEST_F(DragDropWindow, SdlDropEventsReachTheFormsTargetAsOneDrop) {
  auto services = Ref<TImageFormServices>::Adopt(static_cast<TImageFormServices*>(CreateFormServices(0, false)));
  services->SetBounds(TRect{200, 150, 500, 350});
  services->SetState(fsShown, true);
  ASSERT_FALSE(WaitForWindow("Quorvane drop").empty());
  ASSERT_NE(DropTargetFactory, nullptr);
  auto target = Ref<TDragDropTarget>::Adopt(DropTargetFactory(services.Get()));
  ASSERT_TRUE(target);
  target->OnDragOver = TDragOverEvent::Bind<&DragDropWindow::OnOver>(this);
  target->OnDrop = TDropEvent::Bind<&DragDropWindow::OnDrop>(this);
  target->OnDragLeave = TDragLeaveEvent::Bind<&DragDropWindow::OnLeave>(this);
  // The window takes drops from other programs.
  const std::string xid = WaitForWindow("Quorvane drop");
  // XDND sources look for this property on a window before they offer it a drop.
  EXPECT_NE(RunTool({"xprop", "-id", xid, "XdndAware"}).find("XdndAware(ATOM)"), std::string::npos)
      << RunTool({"xprop", "-id", xid, "XdndAware"});
  auto* sdl = static_cast<SDL_Window*>(pf::NativeWindowOf(services->GetWindowHandle()));
  ASSERT_NE(sdl, nullptr);
  const uint32_t id = SDL_GetWindowID(sdl);
  // SDL2's drop events have no position, so the target's point has to come from the pointer. It is
  // put inside the form beforehand: (330, 240) is (130, 90) from the corner of a form at (200,
  // 150).
  RunTool({"xdotool", "mousemove", "--sync", "330", "240"});
  InputHandled();

  // 5 characters of "/tmp/", 291 of x and 4 of ".mp4" make the 300 expected below.
  const std::string longName = "/tmp/" + std::string(291, 'x') + ".mp4";
  PushDrop(SDL_DROPBEGIN, id);
  PushDrop(SDL_DROPFILE, id, "/tmp/one.mp4");
  PushDrop(SDL_DROPFILE, id, longName.c_str());
  PushDrop(SDL_DROPFILE, id, "/tmp/\xC3\xA9t\xC3\xA9.mkv");
  Drain();
  EXPECT_TRUE(Calls.empty()) << "nothing reaches the target before the drop completes";
  PushDrop(SDL_DROPCOMPLETE, id);
  // The wait only counts calls; which calls they were, and in what order, is checked on the next
  // line.
  ASSERT_TRUE(FApp.PumpUntil([&] { return Calls.size() >= 3; }, 3000));
  EXPECT_EQ(Calls, (std::vector<std::string>{"enter", "over", "drop"}));
  EXPECT_EQ(Screen, (TPoint{330, 240}));
  TRect bounds;
  services->GetBounds(bounds);
  EXPECT_EQ(Client, (TPoint{330 - bounds.left, 240 - bounds.top}));
  ASSERT_EQ(Dropped.size(), 3u);
  EXPECT_EQ(Dropped[0], u"/tmp/one.mp4");
  EXPECT_EQ(Dropped[1].size(), 300u) << "a long path keeps its full length";
  EXPECT_EQ(Dropped[2], u"/tmp/\u00E9t\u00E9.mkv");
  EXPECT_EQ(target->Phase, dpDropped);

  Calls.clear();
  PushDrop(SDL_DROPBEGIN, id);
  // Dropped text is split into lines at both CRLF and a lone LF, and the empty line between the
  // two LFs is kept, which gives four entries.
  PushDrop(SDL_DROPTEXT, id, "a\r\nb\n\nc");
  PushDrop(SDL_DROPCOMPLETE, id);
  ASSERT_TRUE(FApp.PumpUntil([&] { return Calls.size() >= 3; }, 3000));
  EXPECT_EQ(Dropped, (std::vector<std::u16string>{u"a", u"b", u"", u"c"}));

  // A target that refuses the drag is left, and gets no drop.
  Accept = false;
  Calls.clear();
  Dropped.clear();
  PushDrop(SDL_DROPBEGIN, id);
  PushDrop(SDL_DROPFILE, id, "/tmp/refused.mp4");
  PushDrop(SDL_DROPCOMPLETE, id);
  ASSERT_TRUE(FApp.PumpUntil([&] { return Calls.size() >= 3; }, 3000));
  EXPECT_EQ(Calls, (std::vector<std::string>{"enter", "over", "leave"}));
  EXPECT_TRUE(Dropped.empty());
  EXPECT_EQ(target->Phase, dpNone);

  // Once the target goes, a drop on the window reaches nobody.
  target = nullptr;
  Calls.clear();
  PushDrop(SDL_DROPBEGIN, id);
  PushDrop(SDL_DROPFILE, id, "/tmp/late.mp4");
  PushDrop(SDL_DROPCOMPLETE, id);
  // There is no call to wait for here, so the queued events are simply run through before checking
  // that nothing was logged.
  Drain();
  EXPECT_TRUE(Calls.empty());
}

// A real drop of another program: an XDND source on its own connection drags a uri
// list onto the window while this thread runs the message loop; SDL's X11 driver takes
// the data and the form's target gets the names decoded, at the pointer.
TEST_F(DragDropWindow, AnXdndDropOfAnotherProgramReachesTheTargetWithItsNamesDecoded) {
  auto services = Ref<TImageFormServices>::Adopt(static_cast<TImageFormServices*>(CreateFormServices(0, false)));
  services->SetBounds(TRect{200, 150, 500, 350});
  services->SetState(fsShown, true);
  const std::string xid = WaitForWindow("Quorvane drop");
  ASSERT_FALSE(xid.empty());
  auto target = Ref<TDragDropTarget>::Adopt(DropTargetFactory(services.Get()));
  ASSERT_TRUE(target);
  target->OnDragOver = TDragOverEvent::Bind<&DragDropWindow::OnOver>(this);
  target->OnDrop = TDropEvent::Bind<&DragDropWindow::OnDrop>(this);
  target->OnDragLeave = TDragLeaveEvent::Bind<&DragDropWindow::OnLeave>(this);
  const TRect client = WindowRect(xid);
  // A point well inside the 300 × 200 form, taken from the rectangle the X server reports.
  const TPoint at{client.left + 60, client.top + 40};
  const std::vector<std::string> files = {"/tmp/one.mp4", "/tmp/two words/\xC3\xA9t\xC3\xA9 100%#.mkv"};
  // Checks the source's encoding on its own, so that a wrong name further down points to the
  // decoding. The space, the percent sign, the hash and each UTF-8 byte of the accented letters
  // are escaped, while the slashes are not.
  EXPECT_EQ(FileUri(files[1]), "file:///tmp/two%20words/%C3%A9t%C3%A9%20100%25%23.mkv");
  TXdndDropResult result;
  // The source waits for the window's answers, and those come only while this thread pumps
  // messages, so it needs a thread of its own.
  std::thread source([&] { result = XdndDropFiles(gDisplay->Name, std::stoul(xid), at.x, at.y, files); });
  const bool delivered = FApp.PumpUntil([&] { return Calls.size() >= 3; }, 10000);
  // Joined before any assertion can return: destroying a joinable thread ends the process, and
  // result must not be read while the source may still write it.
  source.join();
  ASSERT_TRUE(delivered) << result.Error;
  EXPECT_TRUE(result.Accepted && result.DataRequested && result.Finished && result.FinishedOk) << result.Error;
  EXPECT_EQ(Calls, (std::vector<std::string>{"enter", "over", "drop"}));
  EXPECT_EQ(Screen, at) << "the pointer where the source let go";
  EXPECT_EQ(Dropped, (std::vector<std::u16string>{u"/tmp/one.mp4", u"/tmp/two words/\u00E9t\u00E9 100%#.mkv"}));
}

// 40 × 30: red on the left half, blue on the right.
TImage* TwoColourImage() {
  auto* bitmap = Create<TDirectBitmap>(40, 30, pfA8R8G8B8);
  // Right edges are exclusive: red fills columns 0 to 19 and blue 20 to 39, so with the image at x
  // 80 the colours meet at screen x 100.
  bitmap->FillRect(TRect{0, 0, 20, 30}, 0xFFD02020u);
  bitmap->FillRect(TRect{20, 0, 40, 30}, 0xFF2040E0u);
  return ImageFromBitmap(bitmap, true, u"");
}

TEST_F(DragDropWindow, TheDragImageFollowsTheDragOnTheScreen) {
  TDragDropManager* manager = GetDragDropManager();
  auto mouse = Ref<TFrameMouseData>::Adopt(Create<TFrameMouseData>());
  // No real pointer is involved; the manager reads positions from this object. The image placed at
  // (80, 85) is thus (-420, -415) from the mouse, an offset the drag has to keep.
  mouse->ScreenPos = TPoint{500, 500};
  TDragDropData* data = manager->StartDrag(nullptr, mouse.Get(), {}, {});
  // Placed by its top-left: the form's centre lands on (100, 100).
  data->SetImage(TwoColourImage(), TPoint{80, 85});
  ASSERT_NE(manager->DragForm, nullptr);
  // The drag form's window was made through the factory hook, so it is of this type.
  auto* services = static_cast<TImageFormServices*>(manager->DragForm->Window);
  ASSERT_NE(services, nullptr);
  const std::string id = WaitForWindow("Quorvane drag image");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(FApp.PumpUntil([&] { return services->Form->Paints > 0; }));
  // The window manager may place the window a little later. A timeout is not checked here, as the
  // fresh output below fails with its text. The newline in the pattern keeps 80 from matching 800.
  WaitUntil([&] { return RunTool({"xwininfo", "-id", id}).find("Absolute upper-left X:  80\n") != std::string::npos; });
  const std::string info = RunTool({"xwininfo", "-id", id});
  EXPECT_NE(info.find("Absolute upper-left X:  80\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  85\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 40\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 30\n"), std::string::npos) << info;

  // The whole root window is captured, so the picture's coordinates are screen coordinates.
  const TShot shot = CaptureSettled("root", "drag-form.png");
  ASSERT_EQ(shot.W, 1920);
  ASSERT_EQ(shot.H, 1080);
  // The image drawer may round a channel by one.
  const auto near = [&](int32_t x, int32_t y, uint32_t want) {
    const uint32_t got = shot.At(x, y);
    // Compares blue, green and red in turn and leaves out the top byte. A difference of up to 2 in
    // a channel passes.
    for (int shift : {0, 8, 16})
      if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 2) return false;
    return true;
  };
  // The image covers x 80 to 119 and y 85 to 114. These four points are its two outer corners and
  // the two sides of the colour change; the three after them lie one pixel outside.
  EXPECT_TRUE(near(80, 85, 0xD02020u));
  EXPECT_TRUE(near(99, 114, 0xD02020u));
  EXPECT_TRUE(near(100, 100, 0x2040E0u));
  EXPECT_TRUE(near(119, 114, 0x2040E0u));
  EXPECT_FALSE(near(120, 100, 0x2040E0u)) << "nothing of the image right of the window";
  EXPECT_FALSE(near(79, 100, 0xD02020u)) << "nor left of it";
  EXPECT_FALSE(near(100, 84, 0x2040E0u)) << "nor above";

  // The mouse travels by (200, 100): so does the image.
  mouse->ScreenPos = TPoint{700, 600};
  // With the offset kept, 700 - 420 gives 280 and 600 - 415 gives 185, the corner expected below.
  manager->TrackDrag(nullptr, mouse.Get());
  WaitUntil([&] { return RunTool({"xwininfo", "-id", id}).find("Absolute upper-left X:  280\n") != std::string::npos; });
  const std::string moved = RunTool({"xwininfo", "-id", id});
  EXPECT_NE(moved.find("Absolute upper-left X:  280\n"), std::string::npos) << moved;
  EXPECT_NE(moved.find("Absolute upper-left Y:  185\n"), std::string::npos) << moved;

  manager->EndDrag(nullptr, true);
  EXPECT_TRUE(WaitUntil([] { return VisibleWindow("^Quorvane drag image$").empty(); }))
      << "the window is hidden when the drag ends";
  // Ending the drag hides the window, and one window is counted in the pool afterwards.
  EXPECT_EQ(DragWindowPoolCount(), 1);
}

}  // namespace

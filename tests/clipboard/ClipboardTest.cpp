// The clipboard on a private Xvfb: our text read by xclip, xclip's text read by us,
// the counted opening, and one change notice per write.
#include <SDL.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "core/Log.h"
#include "core/UString.h"
#include "data/Data.h"
#include "gui/GuiTestUtil.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/Imaging.h"
#include "imaging/PixelFormat.h"
#include "codecs/Codecs.h"
#include "platform/X11Selection.h"
#include "shell/Clipboard.h"
#include "shell/Gui.h"
#include "text/Text.h"
// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace qv;

namespace {

pid_t gXvfb = -1;

// Starts xclip with the arguments, its standard input from inputFd when given and its
// standard error to /dev/null (-quiet still reports every request). posix_spawn, not
// fork: the test runs threads, and a child that allocates before exec can block on a
// lock another thread held at the fork.
pid_t SpawnXclipOwner(const std::vector<std::string>& args, int inputFd = -1, int closeFd = -1) {
  std::vector<char*> argv{const_cast<char*>("xclip")};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inputFd >= 0) posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
  if (closeFd >= 0) posix_spawn_file_actions_addclose(&actions, closeFd);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "xclip", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs xclip with the arguments, feeding input when given, while SDL answers the
// selection requests it makes; answers its standard output.
std::string RunXclip(const std::vector<std::string>& args, const std::string* input = nullptr) {
  int out[2], in[2];
  if (pipe(out) != 0 || pipe(in) != 0) return "<no pipe>";
  // posix_spawn, not fork: the test runs threads, and a child that allocates before
  // exec can block on a lock another thread held at the fork.
  std::vector<char*> argv{const_cast<char*>("xclip")};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "xclip", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid < 0) {
    close(out[0]), close(out[1]), close(in[0]), close(in[1]);
    return "<no xclip>";
  }
  close(out[1]), close(in[0]);
  if (input) (void)!write(in[1], input->data(), input->size());
  close(in[1]);
  std::string result;
  // Only a bound on a hang: a sanitizer build takes many seconds over a large picture.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  for (;;) {
    SDL_PumpEvents();  // the selection owner must answer while xclip waits
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      char buf[4096];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      result.append(buf, static_cast<size_t>(n));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGTERM);
      break;
    }
  }
  close(out[0]);
  int st;
  waitpid(pid, &st, 0);
  return result;
}

// xclip holding the text as the selection owner until stopped.
struct TXclipOwner {
  pid_t Pid = -1;
  explicit TXclipOwner(const std::string& text) {
    int in[2];
    if (pipe(in) != 0) return;
    Pid = SpawnXclipOwner({"-quiet", "-i", "-selection", "clipboard"}, in[0], in[1]);
    close(in[0]);
    (void)!write(in[1], text.data(), text.size());
    close(in[1]);
    // It owns the selection once it has read its input (slow on a busy machine).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (RunXclip({"-o", "-selection", "clipboard"}) != text && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~TXclipOwner() {
    if (Pid <= 0) return;
    kill(Pid, SIGTERM);
    int st;
    waitpid(Pid, &st, 0);
  }
};

class TCounter : public TEventHandler {
  QV_CLASS(TCounter, TEventHandler)
 public:
  int32_t Count = 0;
  void HandleEvent(TObject*, int32_t value, int64_t) override {
    if (value == ceClipboardChanged) ++Count;
  }
};

// The diagnostic log's lines while it lives (the log is put back after).
class TLogLines {
 public:
  TLogLines() : FOld(GetGlobalLog()) {
    TRefObject::AddRef(FOld);
    FLog = Create<TLinesLog>();
    SetGlobalLog(FLog);
  }
  ~TLogLines() { SetGlobalLog(FOld); }
  std::string Text() const {
    std::string all;
    for (const std::u16string& line : FLog->Lines) all += UnicodeToUTF8(line) + "\n";
    return all;
  }

 private:
  class TLinesLog : public TLog {
   public:
    void Log(const std::u16string& text) override { Lines.push_back(text); }
    std::vector<std::u16string> Lines;
  };
  TLog* FOld;
  TLinesLog* FLog;
};

const std::u16string kMixed = u"Grüße, Привет, 日本語 \U0001F600";

TEST(Clipboard, OurTextReachesOtherPrograms) {
  ASSERT_TRUE(ClipboardInstance);
  for (const std::u16string& text : {std::u16string(u"plain"), kMixed}) {
    Clipbrd->SetText(text);
    EXPECT_EQ(RunXclip({"-o", "-selection", "clipboard"}), UnicodeToUTF8(text));
  }
}

TEST(Clipboard, OtherProgramsTextReachesUs) {
  TXclipOwner owner(UnicodeToUTF8(kMixed));
  TLogLines log;
  std::u16string text;
  Clipbrd->GetText(text);
  EXPECT_EQ(text, kMixed);
  EXPECT_TRUE(Clipbrd->TextStartsWith(u"grüSSe", false) == false);
  EXPECT_TRUE(Clipbrd->TextStartsWith(u"GRÜ", true));
  EXPECT_TRUE(Clipbrd->TextStartsWith(u"Grü", false));
  EXPECT_FALSE(Clipbrd->TextStartsWith(u"GRÜ", false));
  EXPECT_FALSE(Clipbrd->TextStartsWith(kMixed + u"!", true)) << "a prefix longer than the text";
  EXPECT_TRUE(Clipbrd->TextStartsWith(u"", false));
  if (HasFailure()) std::fprintf(stderr, "%s", log.Text().c_str());
}

TEST(Clipboard, OpeningIsCounted) {
  TClipboard* c = ClipboardInstance;
  ASSERT_TRUE(c->Open());
  ASSERT_TRUE(c->Open());
  c->Close();
  EXPECT_EQ(c->OpenCount(), 1) << "still open after the inner Close";
  std::u16string text;
  c->PutText(u"inside");
  TLogLines log;
  c->GetText(text);
  EXPECT_EQ(text, u"inside") << log.Text();
  EXPECT_EQ(c->OpenCount(), 1);
  c->Close();
  EXPECT_EQ(c->OpenCount(), 0);
  c->Close();
  EXPECT_EQ(c->OpenCount(), 0) << "an extra Close does nothing";
}

TEST(Clipboard, OneWriteIsOneNotice) {
  auto counter = MakeRef<TCounter>();
  Clipbrd->Subscribe(ceClipboardChanged, counter.Get());
  SDL_Event update{};
  update.type = SDL_CLIPBOARDUPDATE;

  // The system's update first, then the timer.
  uint32_t seq = Clipbrd->GetSequenceNumber();
  Clipbrd->SetText(u"first");
  EXPECT_TRUE(Clipbrd->CheckPending());
  ClipboardNativeEvent(&update);
  Clipbrd->Tick(nullptr);
  EXPECT_EQ(counter->Count, 1);
  EXPECT_FALSE(Clipbrd->CheckPending());
  EXPECT_GT(Clipbrd->GetSequenceNumber(), seq);

  // The timer first, then the update.
  seq = Clipbrd->GetSequenceNumber();
  Clipbrd->SetText(u"second");
  Clipbrd->Tick(nullptr);
  ClipboardNativeEvent(&update);
  EXPECT_EQ(counter->Count, 2);
  EXPECT_GT(Clipbrd->GetSequenceNumber(), seq);

  // The same text written again is still a change; reading is not.
  seq = Clipbrd->GetSequenceNumber();
  Clipbrd->SetText(u"second");
  Clipbrd->Tick(nullptr);
  EXPECT_EQ(counter->Count, 3);
  std::u16string text;
  Clipbrd->GetText(text);
  EXPECT_FALSE(Clipbrd->CheckChanged());

  // Another program's text is a change seen through the update.
  {
    TXclipOwner owner("from xclip");
    ClipboardNativeEvent(&update);
  }
  EXPECT_EQ(counter->Count, 4);
  Clipbrd->UnsubscribeAll(counter.Get());
}

// The real timer and whatever update events SDL delivers, through the application loop.
TEST(Clipboard, AWriteIsNoticedOnceByTheRunningLoop) {
  test::TAppScope app;
  auto counter = MakeRef<TCounter>();
  Clipbrd->Subscribe(ceClipboardChanged, counter.Get());
  Clipbrd->SetText(u"looped");
  EXPECT_TRUE(app.PumpUntil([&] { return counter->Count > 0; }, 5000));
  app.PumpUntil([] { return false; }, 300);
  EXPECT_EQ(counter->Count, 1);
  Clipbrd->UnsubscribeAll(counter.Get());
}

TEST(Clipboard, EmptyClipboard) {
  ClipboardInstance->Clear();
  std::u16string text = u"x";
  Clipbrd->GetText(text);
  EXPECT_EQ(text, u"");
  EXPECT_EQ(Clipbrd->GetImage(), nullptr);
  EXPECT_FALSE(Clipbrd->TextStartsWith(u"a", true));
  Clipbrd->SetImage(nullptr);  // no images here: nothing happens
  EXPECT_EQ(Clipbrd->GetImage(), nullptr);
}


// ---- Pictures ----------------------------------------------------------------------

// A 3 x 2 picture with every channel distinct, alpha included.
Ref<TDirectBitmap> SamplePicture() {
  auto b = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(3, 2, pfA8R8G8B8));
  const uint32_t colours[6] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0x80102030u, 0xFFFFFFFFu, 0x00000000u};
  for (int i = 0; i < 6; ++i) b->FillRect(TRect{i % 3, i / 3, i % 3 + 1, i / 3 + 1}, colours[i]);
  return b;
}

std::vector<uint32_t> Pixels(TBitmap* b) {
  std::vector<uint32_t> out(size_t(b->Width()) * size_t(b->Height()));
  for (int32_t y = 0; y < b->Height(); ++y) b->ReadRow32(out.data() + size_t(y) * size_t(b->Width()), 0, 0, y, b->Width());
  return out;
}

std::vector<uint32_t> DecodedPixels(const std::string& bytes, const char16_t* name, int32_t& w, int32_t& h) {
  w = h = 0;
  TImage* image = LoadImageFromString(bytes, name);
  if (!image) return {};
  TBitmap* b = image->GetBitmap();
  std::vector<uint32_t> out;
  if (b) {
    w = b->Width(), h = b->Height();
    auto copy = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(w, h, pfA8R8G8B8));
    copy->CopyFrom(b);
    out = Pixels(copy.Get());
  }
  image->Free();
  return out;
}

// xclip offering a file under a type until stopped.
struct TXclipPictureOwner {
  pid_t Pid = -1;
  TXclipPictureOwner(const std::string& type, const std::string& file) {
    Pid = SpawnXclipOwner({"-quiet", "-selection", "clipboard", "-t", type, "-i", file});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (RunXclip({"-o", "-selection", "clipboard", "-t", "TARGETS"}).find(type) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~TXclipPictureOwner() {
    if (Pid <= 0) return;
    kill(Pid, SIGTERM);
    int st;
    waitpid(Pid, &st, 0);
  }
};

std::string TempFile(const std::string& name, const std::string& bytes) {
  const std::string path = "/tmp/qv-clip-" + std::to_string(getpid()) + "-" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (f) {
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  return path;
}

TEST(ClipboardPictures, OurPictureReachesOtherProgramsAsPngAndBmp) {
  auto picture = SamplePicture();
  const uint32_t seq = Clipbrd->GetSequenceNumber();
  Clipbrd->SetImage(picture.Get());
  EXPECT_NE(Clipbrd->GetSequenceNumber(), seq);
  const std::string targets = RunXclip({"-o", "-selection", "clipboard", "-t", "TARGETS"});
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
  EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
  int32_t w, h;
  const std::string png = RunXclip({"-o", "-selection", "clipboard", "-t", "image/png"});
  EXPECT_EQ(DecodedPixels(png, u"x.png", w, h), Pixels(picture.Get())) << "every pixel, alpha included";
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  const std::string bmp = RunXclip({"-o", "-selection", "clipboard", "-t", "image/bmp"});
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(uint8_t(bmp[14]), 40) << "the 40-byte header";
  EXPECT_EQ(bmp.size(), 54u + 3 * 2 * 4);
  // Read back without leaving the program, and no text is claimed.
  TObject* back = Clipbrd->GetImage();
  ASSERT_TRUE(dynamic_cast<TBitmap*>(back));
  EXPECT_EQ(Pixels(static_cast<TBitmap*>(back)), Pixels(picture.Get()));
  TRefObject::Free(static_cast<TRefObject*>(back));
  std::u16string text = u"x";
  Clipbrd->GetText(text);
  EXPECT_EQ(text, u"");
  // Text written afterwards takes the clipboard over.
  Clipbrd->SetText(u"words");
  EXPECT_EQ(RunXclip({"-o", "-selection", "clipboard"}), "words");
  EXPECT_EQ(Clipbrd->GetImage(), nullptr);
}

// A picture larger than the X server takes in one request (its PNG and its BMP both
// above 16 MB) reaches another program whole, sent in pieces.
TEST(ClipboardPictures, APictureTooLargeForOneRequestIsSentInPieces) {
  const int32_t side = 2400;
  auto big = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(side, side, pfA8R8G8B8));
  uint32_t seed = 12345;
  for (int32_t y = 0; y < side; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(big->RowBytes(y));
    for (int32_t x = 0; x < side; ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[x] = seed | 0xFF000000u;  // opaque noise: nothing for PNG to squeeze
    }
  }
  Clipbrd->SetImage(big.Get());
  const std::string png = RunXclip({"-o", "-selection", "clipboard", "-t", "image/png"});
  EXPECT_GT(png.size(), size_t(16) << 20) << "larger than one request";
  int32_t w = 0, h = 0;
  EXPECT_TRUE(DecodedPixels(png, u"x.png", w, h) == Pixels(big.Get())) << "every pixel";
  EXPECT_EQ(w, side);
  const std::string bmp = RunXclip({"-o", "-selection", "clipboard", "-t", "image/bmp"});
  EXPECT_EQ(bmp.size(), 54u + size_t(side) * side * 4);
  // A second reader gets the whole picture again.
  EXPECT_EQ(RunXclip({"-o", "-selection", "clipboard", "-t", "image/png"}).size(), png.size());
  Clipbrd->SetText(u"small again");
  EXPECT_EQ(RunXclip({"-o", "-selection", "clipboard"}), "small again");
}

TEST(ClipboardPictures, OtherProgramsPicturesReachUsPixelForPixel) {
  auto picture = SamplePicture();
  const std::string png = TempFile("in.png", EncodeClipboardPng(picture.Get()));
  // ImageMagick's own PNG, made apart from our encoder.
  const std::string magick = "/tmp/qv-clip-" + std::to_string(getpid()) + "-magick.png";
  ASSERT_EQ(std::system(("convert -size 5x4 gradient:red-blue PNG24:" + magick).c_str()), 0);
  FILE* f = fopen(magick.c_str(), "rb");
  ASSERT_TRUE(f);
  std::string magickBytes;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) magickBytes.append(buf, n);
  fclose(f);
  int32_t w, h;
  const std::vector<uint32_t> expected = DecodedPixels(magickBytes, u"m.png", w, h);
  ASSERT_EQ(expected.size(), 20u);

  struct {
    std::string type, file;
    std::vector<uint32_t> pixels;
  } cases[] = {
      {"image/png", magick, expected},
      {"image/png", png, Pixels(picture.Get())},
      {"image/bmp", TempFile("in.bmp", EncodeClipboardBmp(picture.Get())), Pixels(picture.Get())},
  };
  for (const auto& c : cases) {
    const uint32_t seq = Clipbrd->GetSequenceNumber();
    TXclipPictureOwner owner(c.type, c.file);
    TObject* got = Clipbrd->GetImage();
    ASSERT_TRUE(dynamic_cast<TBitmap*>(got)) << c.file;
    EXPECT_EQ(Pixels(static_cast<TBitmap*>(got)), c.pixels) << c.file;
    TRefObject::Free(static_cast<TRefObject*>(got));
    // The owner change is seen through XFixes, without any text changing.
    for (int i = 0; i < 250 && Clipbrd->GetSequenceNumber() == seq; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(Clipbrd->GetSequenceNumber(), seq) << "an owner change is a change";
  }
  for (const auto& c : cases) remove(c.file.c_str());
}

TEST(ClipboardPictures, APictureThatDoesNotDecodeGivesNil) {
  const std::string junk = TempFile("junk.png", "\x89PNG\r\n\x1a\n-not-a-picture");
  {
    TXclipPictureOwner owner("image/png", junk);
    EXPECT_EQ(Clipbrd->GetImage(), nullptr);
  }
  const std::string gif = TempFile("x.gif", "GIF89a");
  {
    TXclipPictureOwner owner("image/gif", gif);
    EXPECT_EQ(Clipbrd->GetImage(), nullptr) << "a type we do not take";
  }
  remove(junk.c_str());
  remove(gif.c_str());
  Clipbrd->SetImage(nullptr);
  auto empty = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(0, 0, pfA8R8G8B8));
  const uint32_t seq = Clipbrd->GetSequenceNumber();
  Clipbrd->SetImage(empty.Get());
  EXPECT_EQ(Clipbrd->GetSequenceNumber(), seq) << "an empty picture writes nothing";
}

// Another program that owns the clipboard with a UTF-8 text and sends it in pieces
// (INCR), each piece a pause after the one before was taken, as a busy owner does.
class TSlowPiecesOwner {
 public:
  TSlowPiecesOwner(std::string text, size_t piece, int32_t pauseMs)
      : FText(std::move(text)), FPiece(piece), FPauseMs(pauseMs) {
    FDisplay = XOpenDisplay(nullptr);
    if (!FDisplay) return;
    FWindow = XCreateSimpleWindow(FDisplay, DefaultRootWindow(FDisplay), 0, 0, 1, 1, 0, 0, 0);
    FClipboard = XInternAtom(FDisplay, "CLIPBOARD", False);
    FTargets = XInternAtom(FDisplay, "TARGETS", False);
    FUtf8 = XInternAtom(FDisplay, "UTF8_STRING", False);
    FIncr = XInternAtom(FDisplay, "INCR", False);
    XSetSelectionOwner(FDisplay, FClipboard, FWindow, CurrentTime);
    XSync(FDisplay, False);
    Owns = XGetSelectionOwner(FDisplay, FClipboard) == FWindow;
    FThread = std::thread([this] { Serve(); });
  }
  ~TSlowPiecesOwner() {
    FQuit = true;
    if (FThread.joinable()) FThread.join();
    if (FDisplay) XCloseDisplay(FDisplay);
  }
  bool Owns = false;
  std::atomic<int32_t> PiecesSent{0};

 private:
  void Serve() {
    Window requestor = None;
    Atom property = None;
    size_t offset = 0;
    bool sending = false;
    while (!FQuit) {
      if (!XPending(FDisplay)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      XEvent ev;
      XNextEvent(FDisplay, &ev);
      if (ev.type == SelectionRequest) {
        const XSelectionRequestEvent& req = ev.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = req.requestor;
        reply.selection = req.selection;
        reply.target = req.target;
        reply.time = req.time;
        reply.property = req.property;
        if (req.target == FTargets) {
          const Atom offered[] = {FTargets, FUtf8};
          XChangeProperty(FDisplay, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(offered), 2);
        } else if (req.target == FUtf8) {
          requestor = req.requestor;
          property = req.property;
          offset = 0;
          sending = true;
          XSelectInput(FDisplay, requestor, PropertyChangeMask);
          const long size = long(FText.size());
          XChangeProperty(FDisplay, requestor, property, FIncr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
        } else {
          reply.property = None;
        }
        XSendEvent(FDisplay, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        XFlush(FDisplay);
      } else if (ev.type == PropertyNotify && sending && ev.xproperty.window == requestor &&
                 ev.xproperty.atom == property && ev.xproperty.state == PropertyDelete) {
        // The last piece was taken: the next one (an empty one ends the text) after a pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(FPauseMs));
        const size_t n = std::min(FPiece, FText.size() - offset);
        XChangeProperty(FDisplay, requestor, property, FUtf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(FText.data() + offset), int(n));
        XFlush(FDisplay);
        offset += n;
        ++PiecesSent;
        if (n == 0) sending = false;
      }
    }
  }

  std::string FText;
  size_t FPiece;
  int32_t FPauseMs;
  Display* FDisplay = nullptr;
  Window FWindow = None;
  Atom FClipboard = None, FTargets = None, FUtf8 = None, FIncr = None;
  std::atomic<bool> FQuit{false};
  std::thread FThread;
};

// A text whose pieces come slowly is read whole: the wait is for the owner's silence,
// not for the whole text (twelve pieces 400 ms apart take longer than the 3 s a paste
// waits for an answer).
TEST(Clipboard, ATextThatComesSlowlyInPiecesIsReadWhole) {
  std::string text;
  for (int i = 0; text.size() < 12 * 4096; ++i) text += "piece text " + std::to_string(i) + " \xE6\x97\xA5\n";
  TSlowPiecesOwner owner(text, 4096, 400);
  ASSERT_TRUE(owner.Owns);
  std::u16string got;
  Clipbrd->GetText(got);
  EXPECT_GE(owner.PiecesSent.load(), 12);
  EXPECT_TRUE(got == UTF8ToUnicode(text)) << got.size() << " characters read";
}

// A text above a megabyte, which xclip sends in pieces (INCR), reaches us whole; so does
// a text offered only as Latin-1 (STRING).
TEST(Clipboard, LargeAndLatin1TextsOfOtherProgramsReachUs) {
  std::u16string large;
  while (large.size() < 1500000) large += u"Gr\u00FC\u00DFe \u65E5\u672C\u8A9E \U0001F3B5 line\n";
  {
    TXclipOwner owner(UnicodeToUTF8(large));
    std::u16string text;
    TLogLines log;
    Clipbrd->GetText(text);
    EXPECT_EQ(text.size(), large.size()) << log.Text();
    EXPECT_TRUE(text == large) << "the same characters";
    EXPECT_TRUE(Clipbrd->TextStartsWith(u"GR\u00DC", true));
  }
  const std::string latin1 = TempFile("latin1.txt", "Gr\xFC\xDF" "e, caf\xE9");
  {
    TXclipPictureOwner owner("STRING", latin1);
    std::u16string text;
    Clipbrd->GetText(text);
    EXPECT_EQ(text, u"Gr\u00FC\u00DF" u"e, caf\u00E9");
  }
  remove(latin1.c_str());
}

// A display that refused the selection's connection is asked again: a server that
// refuses for a moment does not leave the clipboard without pieces and pictures for good.
TEST(Clipboard, ADisplayThatRefusedTheConnectionIsAskedAgain) {
  platform::ReleaseX11Selection();
  const std::string display = std::getenv("DISPLAY");
  setenv("DISPLAY", ":987", 1);
  EXPECT_FALSE(platform::X11SelectionAvailable()) << "no server answers there";
  setenv("DISPLAY", display.c_str(), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool available = false;
  while (!(available = platform::X11SelectionAvailable()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(available);
}

// GetText brings nothing, and the log says why.
void ExpectNoTextBecause(const std::string& why) {
  TLogLines log;
  std::u16string text;
  Clipbrd->GetText(text);
  EXPECT_TRUE(text.empty());
  EXPECT_NE(log.Text().find("Clipboard text not read: " + why), std::string::npos) << log.Text();
}

// A read that brings no text says in the log why: which step the owner left unanswered,
// or what it answered.
TEST(Clipboard, ATextReadThatBringsNothingSaysWhy) {
  {
    TSlowPiecesOwner owner(std::string(20000, 'x'), 4096, 4500);
    ASSERT_TRUE(owner.Owns);
    ExpectNoTextBecause("no answer for 3000 ms while waiting for the next piece");
  }
  const std::string png = TempFile("only.png", "\x89PNG\r\n\x1a\n");
  {
    TXclipPictureOwner owner("image/png", png);
    ExpectNoTextBecause("the owner offers none of the types asked for");
  }
  remove(png.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  qv::LeakReportDisabled = true;
  ::testing::InitGoogleTest(&argc, argv);
  int fds[2];
  if (pipe(fds) != 0) return 1;
  gXvfb = fork();
  if (gXvfb == 0) {
    // The server ends with us, however this process ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    freopen("/dev/null", "w", stderr);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  // The server has said its number, but beside other servers starting and stopping it
  // may refuse a connection for a moment: the tests start once it takes one. That one
  // stays open, so that the server never resets between the tests' own connections.
  Display* held = nullptr;
  for (int i = 0; i < 200 && !held; ++i)
    if (!(held = XOpenDisplay(nullptr))) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  qv::InitCore();
  qv::InitData();
  qv::InitImaging();
  qv::InitText();
  qv::InitCodecs();
  qv::InitGui();
  int rc = RUN_ALL_TESTS();
  qv::FinalizeGui();
  qv::FinalizeCodecs();
  qv::FinalizeText();
  qv::FinalizeImaging();
  qv::FinalizeData();
  qv::FinalizeCore();
  if (held) XCloseDisplay(held);
  kill(gXvfb, SIGTERM);
  int st;
  waitpid(gXvfb, &st, 0);
  return rc;
}

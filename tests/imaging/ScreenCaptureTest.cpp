#include "imaging/ScreenCapture.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/Screen.h"
#include "imaging/DibBitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"

using namespace qv;

namespace {

TRect R(int32_t l, int32_t t, int32_t r, int32_t b) {
  TRect rect;
  rect.left = l;
  rect.top = t;
  rect.right = r;
  rect.bottom = b;
  return rect;
}

// Sets or clears DISPLAY for a test.
struct TDisplayScope {
  std::string Saved;
  bool Had;
  explicit TDisplayScope(const char* value) {
    const char* old = std::getenv("DISPLAY");
    Had = old != nullptr;
    if (Had) Saved = old;
    if (value)
      setenv("DISPLAY", value, 1);
    else
      unsetenv("DISPLAY");
  }
  ~TDisplayScope() {
    if (Had)
      setenv("DISPLAY", Saved.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
};

// A private X server of 64 x 48 pixels (Xvfb, which scripts/setup installs); Name is
// empty when it could not start.
struct TXvfb {
  pid_t Pid = -1;
  std::string Name;
  TXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    Pid = fork();
    if (Pid == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "64x48x24", "-nolisten", "tcp", "-nocursor",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The server writes its display number once it accepts clients.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) Name = ":" + number;
  }
  ~TXvfb() {
    if (Pid <= 0) return;
    kill(Pid, SIGTERM);
    int status;
    waitpid(Pid, &status, 0);
  }
};

// Paints the root window of the display in one colour (0xRRGGBB). Xlib's headers
// clash with GoogleTest's, so its functions are taken by their C signatures.
bool PaintRoot(const std::string& name, unsigned long rgb) {
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(lib, "XOpenDisplay"));
  auto root = reinterpret_cast<unsigned long (*)(void*)>(dlsym(lib, "XDefaultRootWindow"));
  auto setBackground =
      reinterpret_cast<int (*)(void*, unsigned long, unsigned long)>(dlsym(lib, "XSetWindowBackground"));
  auto clear = reinterpret_cast<int (*)(void*, unsigned long)>(dlsym(lib, "XClearWindow"));
  auto sync = reinterpret_cast<int (*)(void*, int)>(dlsym(lib, "XSync"));
  auto close = reinterpret_cast<int (*)(void*)>(dlsym(lib, "XCloseDisplay"));
  if (!open || !root || !setBackground || !clear || !sync || !close) return false;
  void* d = open(name.c_str());
  if (!d) return false;
  // The root keeps its background after this client leaves (the server runs with
  // -noreset).
  setBackground(d, root(d), rgb);
  clear(d, root(d));
  sync(d, 0);
  close(d);
  return true;
}

}  // namespace

TEST(ScreenCaptureTest, ImagingInstallsTheCapture) {
  EXPECT_EQ(CaptureScreenRectHook, &CaptureScreenImage);
}

TEST(ScreenCaptureTest, WithoutAScreenTheCaptureIsNil) {
  TDisplayScope none(nullptr);
  EXPECT_EQ(CaptureScreenRect(R(0, 0, 1, 1)), nullptr);
  TDisplayScope unreachable(":4093");  // no server there
  EXPECT_EQ(CaptureScreenRect(R(0, 0, 1, 1)), nullptr);
}

TEST(ScreenCaptureTest, ReadsThePixelsOfTheScreen) {
  TXvfb server;
  ASSERT_FALSE(server.Name.empty()) << "Xvfb did not start";
  ASSERT_TRUE(PaintRoot(server.Name, 0x102030));
  TDisplayScope display(server.Name.c_str());
  EXPECT_EQ(CaptureScreenRect(R(10, 10, 10, 20)), nullptr);  // empty

  // 4 columns on the screen, 6 beyond its right edge; 2 rows, then 2 below it.
  TImage* image = CaptureScreenRect(R(60, 46, 70, 50));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Width(), 10);
  EXPECT_EQ(image->Height(), 4);
  auto* bitmap = dynamic_cast<TDibBitmap*>(image->GetBitmap());
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Format(), pfR8G8B8);
  EXPECT_EQ(bitmap->Dib()->Bits(), 24);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      const uint8_t* p = bitmap->ScanLine(y) + x * 3;
      const bool onScreen = x < 4 && y < 2;
      EXPECT_EQ(p[0], onScreen ? 0x30 : 0) << x << "," << y;  // blue
      EXPECT_EQ(p[1], onScreen ? 0x20 : 0) << x << "," << y;  // green
      EXPECT_EQ(p[2], onScreen ? 0x10 : 0) << x << "," << y;  // red
    }
  ReleaseImage(image);
}

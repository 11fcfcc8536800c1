#include "platform/GLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/XlibLoader.h"

namespace qv::platform {

namespace {

// EGL is loaded at run time so that a machine without it simply has no Direct3D.
struct TEGL {
  bool Loaded = false;
  PFNEGLGETPROCADDRESSPROC GetProcAddress = nullptr;
  PFNEGLGETDISPLAYPROC GetDisplay = nullptr;
  PFNEGLINITIALIZEPROC Initialize = nullptr;
  PFNEGLQUERYSTRINGPROC QueryString = nullptr;
  PFNEGLBINDAPIPROC BindAPI = nullptr;
  PFNEGLCHOOSECONFIGPROC ChooseConfig = nullptr;
  PFNEGLCREATECONTEXTPROC CreateContext = nullptr;
  PFNEGLDESTROYCONTEXTPROC DestroyContext = nullptr;
  PFNEGLMAKECURRENTPROC MakeCurrent = nullptr;
  PFNEGLCREATEPBUFFERSURFACEPROC CreatePbufferSurface = nullptr;
  PFNEGLDESTROYSURFACEPROC DestroySurface = nullptr;
  PFNEGLGETERRORPROC GetError = nullptr;
  PFNEGLRELEASETHREADPROC ReleaseThread = nullptr;
  PFNEGLGETPLATFORMDISPLAYEXTPROC GetPlatformDisplayEXT = nullptr;
  PFNEGLQUERYDEVICESEXTPROC QueryDevicesEXT = nullptr;
  PFNEGLCREATEWINDOWSURFACEPROC CreateWindowSurface = nullptr;
  PFNEGLSWAPBUFFERSPROC SwapBuffers = nullptr;
  PFNEGLSWAPINTERVALPROC SwapInterval = nullptr;
  PFNEGLGETCONFIGSPROC GetConfigs = nullptr;
  PFNEGLGETCONFIGATTRIBPROC GetConfigAttrib = nullptr;
  PFNEGLQUERYSURFACEPROC QuerySurface = nullptr;
  EGLDisplay Display = EGL_NO_DISPLAY;
  // The X connection of an X11 display (kept open for the run); nil otherwise.
  ::Display* XDisplay = nullptr;
  bool NoConfigContext = false;
  bool Surfaceless = false;
  bool Robustness = false;
  bool FlushControl = false;
  EGLConfig Config = nullptr;
  TGLFunctions GL;
  bool GLLoaded = false;
};

std::mutex gEGLInitLock;
TEGL* gEGL = nullptr;  // made once, kept for the run
std::atomic<bool> gBlocked{false};
std::atomic<bool> gNoClipControl{false};
std::atomic<bool> gNoWindows{false};

bool HasExtension(const char* list, const char* name) {
  if (!list) return false;
  size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
  return false;
}

template <class T>
bool Sym(void* lib, T& out, const char* name) {
  out = reinterpret_cast<T>(dlsym(lib, name));
  return out != nullptr;
}

// An X11 display for the devices: one is named, and nothing asks for the headless
// platforms.
bool WantX11Display() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  const char* platform = std::getenv("EGL_PLATFORM");
  if (platform && std::strcmp(platform, "x11") != 0 && *platform) return false;
  const char* video = std::getenv("SDL_VIDEODRIVER");
  if (video && (!std::strcmp(video, "offscreen") || !std::strcmp(video, "dummy"))) return false;
  return true;
}

TEGL* LoadEGL() {
  std::lock_guard<std::mutex> g(gEGLInitLock);
  if (gEGL) return gEGL->Loaded ? gEGL : nullptr;
  gEGL = new TEGL;
  TEGL& e = *gEGL;
  void* lib = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  bool ok = Sym(lib, e.GetProcAddress, "eglGetProcAddress") && Sym(lib, e.GetDisplay, "eglGetDisplay") &&
            Sym(lib, e.Initialize, "eglInitialize") && Sym(lib, e.QueryString, "eglQueryString") &&
            Sym(lib, e.BindAPI, "eglBindAPI") && Sym(lib, e.ChooseConfig, "eglChooseConfig") &&
            Sym(lib, e.CreateContext, "eglCreateContext") && Sym(lib, e.DestroyContext, "eglDestroyContext") &&
            Sym(lib, e.MakeCurrent, "eglMakeCurrent") &&
            Sym(lib, e.CreatePbufferSurface, "eglCreatePbufferSurface") &&
            Sym(lib, e.DestroySurface, "eglDestroySurface") && Sym(lib, e.GetError, "eglGetError");
  if (!ok) return nullptr;
  Sym(lib, e.ReleaseThread, "eglReleaseThread");
  const char* clientExt = e.QueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  e.GetPlatformDisplayEXT =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(e.GetProcAddress("eglGetPlatformDisplayEXT"));
  e.QueryDevicesEXT = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(e.GetProcAddress("eglQueryDevicesEXT"));
  Sym(lib, e.CreateWindowSurface, "eglCreateWindowSurface");
  Sym(lib, e.SwapBuffers, "eglSwapBuffers");
  Sym(lib, e.SwapInterval, "eglSwapInterval");
  Sym(lib, e.GetConfigs, "eglGetConfigs");
  Sym(lib, e.GetConfigAttrib, "eglGetConfigAttrib");
  Sym(lib, e.QuerySurface, "eglQuerySurface");
  EGLint major = 0, minor = 0;
  // Where an X server is there for windows, the devices live on its display, so that a
  // window's context can share their textures (contexts on different displays cannot).
  if (e.GetPlatformDisplayEXT && WantX11Display() && e.CreateWindowSurface && e.SwapBuffers && e.GetConfigs &&
      e.GetConfigAttrib && (HasExtension(clientExt, "EGL_EXT_platform_x11") || HasExtension(clientExt, "EGL_KHR_platform_x11"))) {
    decltype(&XOpenDisplay) openDisplay = nullptr;
    decltype(&XCloseDisplay) closeDisplay = nullptr;
    if (LoadXlibSymbol(openDisplay, "XOpenDisplay") && LoadXlibSymbol(closeDisplay, "XCloseDisplay")) {
      if (Display* x = openDisplay(nullptr)) {
        e.Display = e.GetPlatformDisplayEXT(EGL_PLATFORM_X11_EXT, x, nullptr);
        if (e.Display != EGL_NO_DISPLAY && e.Initialize(e.Display, &major, &minor)) {
          e.XDisplay = x;
        } else {
          e.Display = EGL_NO_DISPLAY;
          closeDisplay(x);
        }
      }
    }
  }
  // Without one no display server is needed: surfaceless first, then a device, then
  // the default.
  if (e.Display == EGL_NO_DISPLAY && e.GetPlatformDisplayEXT && HasExtension(clientExt, "EGL_MESA_platform_surfaceless"))
    e.Display = e.GetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (e.Display != EGL_NO_DISPLAY && !e.XDisplay && !e.Initialize(e.Display, &major, &minor))
    e.Display = EGL_NO_DISPLAY;
  if (e.Display == EGL_NO_DISPLAY && e.GetPlatformDisplayEXT && e.QueryDevicesEXT &&
      HasExtension(clientExt, "EGL_EXT_platform_device")) {
    EGLDeviceEXT devices[8];
    EGLint count = 0;
    if (e.QueryDevicesEXT(8, devices, &count) && count > 0) {
      e.Display = e.GetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, devices[0], nullptr);
      if (e.Display != EGL_NO_DISPLAY && !e.Initialize(e.Display, &major, &minor)) e.Display = EGL_NO_DISPLAY;
    }
  }
  if (e.Display == EGL_NO_DISPLAY) {
    e.Display = e.GetDisplay(EGL_DEFAULT_DISPLAY);
    if (e.Display != EGL_NO_DISPLAY && !e.Initialize(e.Display, &major, &minor)) e.Display = EGL_NO_DISPLAY;
  }
  if (e.Display == EGL_NO_DISPLAY) return nullptr;
  const char* ext = e.QueryString(e.Display, EGL_EXTENSIONS);
  e.NoConfigContext = HasExtension(ext, "EGL_KHR_no_config_context") || HasExtension(ext, "EGL_MESA_configless_context");
  e.Surfaceless = HasExtension(ext, "EGL_KHR_surfaceless_context");
  e.Robustness = HasExtension(ext, "EGL_EXT_create_context_robustness") || (major > 1 || minor >= 5);
  e.FlushControl = HasExtension(ext, "EGL_KHR_context_flush_control");
  if (!e.BindAPI(EGL_OPENGL_API)) return nullptr;
  if (!e.NoConfigContext || !e.Surfaceless) {
    const EGLint attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                            EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
    EGLint n = 0;
    if (!e.ChooseConfig(e.Display, attrs, &e.Config, 1, &n) || n < 1) return nullptr;
  }
  e.Loaded = true;
  return gEGL;
}

bool LoadGL(TEGL& e) {
  if (e.GLLoaded) return true;
  bool ok = true;
#define QV_GL_LOAD(type, name)                                                  \
  e.GL.name = reinterpret_cast<type>(e.GetProcAddress("gl" #name));             \
  if (!e.GL.name) ok = false;
  QV_GL_FUNCTIONS(QV_GL_LOAD)
#undef QV_GL_LOAD
#define QV_GL_LOAD_OPT(type, name) e.GL.name = reinterpret_cast<type>(e.GetProcAddress("gl" #name));
  QV_GL_OPTIONAL_FUNCTIONS(QV_GL_LOAD_OPT)
#undef QV_GL_LOAD_OPT
  if (!e.GL.GetGraphicsResetStatus)
    e.GL.GetGraphicsResetStatus =
        reinterpret_cast<PFNGLGETGRAPHICSRESETSTATUSPROC>(e.GetProcAddress("glGetGraphicsResetStatusARB"));
  e.GLLoaded = ok;
  return ok;
}

// The lock is never destroyed: textures may be released during static destruction.
std::recursive_mutex& D3DMutex() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}
std::atomic<int> gWaiters{0};
// Threads that made a context current and have ended since the hook last looked.
std::mutex& EndedLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<uint64_t>& Ended() {
  static auto* v = new std::vector<uint64_t>;
  return *v;
}
std::atomic<bool> gAnyEnded{false};
std::atomic<uint64_t> gNextThread{1};
void (*gHoldEndHook)() = nullptr;
void (*gThreadEndHook)(uint64_t) = nullptr;
thread_local int tLockDepth = 0;

// The calling thread's GL side: its serial number and the context current on it. When
// the thread ends, its context is released so that another thread may take it up.
struct TThreadGL {
  uint64_t Serial = gNextThread++;
  std::shared_ptr<TGLContext::TCore> Current;
  bool MadeCurrent = false;
  ~TThreadGL();
};
thread_local TThreadGL tGL;

}  // namespace

struct TGLContext::TCore {
  void* Context = nullptr;  // EGLContext
  void* Surface = nullptr;  // EGLSurface: a 1x1 pbuffer where surfaceless is missing, or a window's
  bool Window = false;      // Surface is a window's
};

namespace {

bool MakeCoreCurrent(const std::shared_ptr<TGLContext::TCore>& core) {
  if (tGL.Current == core) return true;
  if (!gEGL) return false;
  EGLSurface s = core ? static_cast<EGLSurface>(core->Surface) : EGL_NO_SURFACE;
  EGLContext c = core ? static_cast<EGLContext>(core->Context) : EGL_NO_CONTEXT;
  if (!gEGL->MakeCurrent(gEGL->Display, s, s, c)) return false;
  tGL.Current = core;
  if (core) tGL.MadeCurrent = true;
  return true;
}

// Runs among the thread's other exit handlers, some of which may hold locks of the
// driver: it takes no lock of ours but the small one of the ended-thread list.
TThreadGL::~TThreadGL() {
  if (!MadeCurrent || !gEGL) return;
  if (Current) gEGL->MakeCurrent(gEGL->Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  Current.reset();
  if (gEGL->ReleaseThread) gEGL->ReleaseThread();
  std::lock_guard<std::mutex> g(EndedLock());
  Ended().push_back(Serial);
  gAnyEnded = true;
}

}  // namespace

const TGLFunctions& TGLContext::GL() const { return gEGL->GL; }

namespace {

// The config of an X11 window's visual that GL can draw into; nil when none matches.
EGLConfig WindowConfig(TEGL& e, uintptr_t window) {
  decltype(&XGetWindowAttributes) getAttributes = nullptr;
  decltype(&XVisualIDFromVisual) visualId = nullptr;
  if (!e.XDisplay || !LoadXlibSymbol(getAttributes, "XGetWindowAttributes") ||
      !LoadXlibSymbol(visualId, "XVisualIDFromVisual"))
    return nullptr;
  XWindowAttributes wa{};
  if (!getAttributes(e.XDisplay, static_cast<Window>(window), &wa) || !wa.visual) return nullptr;
  const EGLint wanted = static_cast<EGLint>(visualId(wa.visual));
  EGLint count = 0;
  if (!e.GetConfigs(e.Display, nullptr, 0, &count) || count <= 0) return nullptr;
  std::vector<EGLConfig> configs(static_cast<size_t>(count));
  if (!e.GetConfigs(e.Display, configs.data(), count, &count)) return nullptr;
  for (EGLint i = 0; i < count; ++i) {
    EGLint visual = 0, types = 0, renderable = 0, red = 0;
    e.GetConfigAttrib(e.Display, configs[i], EGL_NATIVE_VISUAL_ID, &visual);
    e.GetConfigAttrib(e.Display, configs[i], EGL_SURFACE_TYPE, &types);
    e.GetConfigAttrib(e.Display, configs[i], EGL_RENDERABLE_TYPE, &renderable);
    e.GetConfigAttrib(e.Display, configs[i], EGL_RED_SIZE, &red);
    if (visual == wanted && (types & EGL_WINDOW_BIT) && (renderable & EGL_OPENGL_BIT) && red == 8) return configs[i];
  }
  return nullptr;
}

}  // namespace

// Makes the context on the config (a window's, or the display's own when window is 0)
// and reads the driver facts with it current.
TGLContext* MakeGLContext(TGLContext* shareWith, uintptr_t window) {
  if (gBlocked.load()) return nullptr;
  TEGL* e = LoadEGL();
  if (!e) return nullptr;
  TD3DLockGuard lock;
  // The client API is a per-thread setting of EGL.
  if (!e->BindAPI(EGL_OPENGL_API)) return nullptr;
  EGLConfig config = e->NoConfigContext && e->Surfaceless ? EGL_NO_CONFIG_KHR : e->Config;
  if (window) {
    config = WindowConfig(*e, window);
    if (!config) return nullptr;
  }
  EGLContext ctx = EGL_NO_CONTEXT;
  bool robust = false;
  // A context taken off a thread need not flush: whoever makes it current next
  // continues the same command stream, and the device flushes where others must see it.
  auto attributes = [&](bool withRobustness) {
    std::vector<EGLint> a = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                             EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT};
    if (withRobustness) a.insert(a.end(), {EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY, EGL_LOSE_CONTEXT_ON_RESET});
    if (e->FlushControl) a.insert(a.end(), {EGL_CONTEXT_RELEASE_BEHAVIOR_KHR, EGL_CONTEXT_RELEASE_BEHAVIOR_NONE_KHR});
    a.push_back(EGL_NONE);
    return a;
  };
  // A shared context must have its share context's reset strategy: EGL refuses the other.
  EGLContext share = shareWith ? static_cast<EGLContext>(shareWith->FCore->Context) : EGL_NO_CONTEXT;
  if (e->Robustness) {
    ctx = e->CreateContext(e->Display, config, share, attributes(true).data());
    robust = ctx != EGL_NO_CONTEXT;
  }
  if (ctx == EGL_NO_CONTEXT)
    ctx = e->CreateContext(e->Display, config, share, attributes(false).data());
  if (ctx == EGL_NO_CONTEXT) return nullptr;
  EGLSurface surface = EGL_NO_SURFACE;
  if (window) {
    surface = e->CreateWindowSurface(e->Display, config, (EGLNativeWindowType)window, nullptr);
  } else if (!e->Surfaceless) {
    const EGLint attrs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    surface = e->CreatePbufferSurface(e->Display, e->Config, attrs);
  }
  if (surface == EGL_NO_SURFACE && (window || !e->Surfaceless)) {
    e->DestroyContext(e->Display, ctx);
    return nullptr;
  }
  TGLContext* c = new TGLContext;
  c->FCore = std::make_shared<TGLContext::TCore>();
  c->FCore->Context = ctx;
  c->FCore->Surface = surface;
  c->FCore->Window = window != 0;
  c->FRobust = robust;
  // The thread's own context comes back once the driver facts are read.
  struct TRestore {
    std::shared_ptr<TGLContext::TCore> Previous = tGL.Current;
    ~TRestore() {
      if (!MakeCoreCurrent(Previous)) MakeCoreCurrent(nullptr);
    }
  } restore;
  if (!MakeContextCurrent(c) || !LoadGL(*e)) {
    delete c;
    return nullptr;
  }
  // A window's present never waits for the display's refresh.
  if (window && e->SwapInterval) e->SwapInterval(e->Display, 0);
  const TGLFunctions& gl = e->GL;
  auto str = [&](GLenum n) {
    const GLubyte* s = gl.GetString(n);
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
  };
  c->FVendor = str(GL_VENDOR);
  c->FRenderer = str(GL_RENDERER);
  c->FVersion = str(GL_VERSION);
  GLint major = 0, minor = 0, count = 0;
  gl.GetIntegerv(GL_MAJOR_VERSION, &major);
  gl.GetIntegerv(GL_MINOR_VERSION, &minor);
  if (major < 3 || (major == 3 && minor < 3)) {
    delete c;
    return nullptr;
  }
  gl.GetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const char* x = reinterpret_cast<const char*>(gl.GetStringi(GL_EXTENSIONS, i));
    if (!x) continue;
    if (!std::strcmp(x, "GL_ARB_clip_control")) c->FClipControl = true;
    if (!std::strcmp(x, "GL_ARB_texture_filter_anisotropic") || !std::strcmp(x, "GL_EXT_texture_filter_anisotropic"))
      c->FAnisotropy = true;
  }
  if (major > 4 || (major == 4 && minor >= 5)) c->FClipControl = true;
  if (!gl.ClipControl || gNoClipControl.load()) c->FClipControl = false;
  if (!gl.GetGraphicsResetStatus) c->FRobust = false;
  return c;
}

TGLContext* TGLContext::Create(TGLContext* shareWith) { return MakeGLContext(shareWith, 0); }

TGLContext* TGLContext::CreateForWindow(uintptr_t x11Window, TGLContext* shareWith) {
  if (!x11Window || gNoWindows.load() || !GLWindowsAvailable()) return nullptr;
  return MakeGLContext(shareWith, x11Window);
}

bool GLWindowsAvailable() {
  if (gBlocked.load()) return false;
  TEGL* e = LoadEGL();
  return e && e->XDisplay;
}

bool SwapContextBuffers(TGLContext* ctx) {
  if (!ctx || !ctx->FCore || !ctx->FCore->Window || !gEGL || tGL.Current != ctx->FCore) return false;
  return gEGL->SwapBuffers(gEGL->Display, static_cast<EGLSurface>(ctx->FCore->Surface));
}

bool ContextSurfaceSize(TGLContext* ctx, int32_t& width, int32_t& height) {
  width = height = 0;
  if (!ctx || !ctx->FCore || !ctx->FCore->Window || !gEGL || !gEGL->QuerySurface) return false;
  EGLint w = 0, h = 0;
  const auto surface = static_cast<EGLSurface>(ctx->FCore->Surface);
  if (!gEGL->QuerySurface(gEGL->Display, surface, EGL_WIDTH, &w) ||
      !gEGL->QuerySurface(gEGL->Display, surface, EGL_HEIGHT, &h))
    return false;
  width = w;
  height = h;
  return true;
}

// A context still current on another thread is destroyed by EGL once that thread lets
// go of it (it switches or ends).
TGLContext::~TGLContext() {
  TD3DLockGuard lock;
  if (!FCore) return;
  if (tGL.Current == FCore) ReleaseCurrentContext();
  if (FCore->Surface) gEGL->DestroySurface(gEGL->Display, FCore->Surface);
  if (FCore->Context) gEGL->DestroyContext(gEGL->Display, FCore->Context);
}

bool GLContextAvailable() {
  static std::atomic<int> known{-1};
  if (gBlocked.load()) return false;
  int k = known.load();
  if (k >= 0) return k == 1;
  TGLContext* c = TGLContext::Create();
  bool ok = c != nullptr;
  delete c;
  known.store(ok ? 1 : 0);
  return ok;
}

void D3DLockAcquire() {
  // Nested holds (every call of the stand-in inside a draw takes the lock) only count:
  // the mutex is owned once per outermost hold.
  if (tLockDepth > 0) {
    ++tLockDepth;
    return;
  }
  std::recursive_mutex& m = D3DMutex();
  if (!m.try_lock()) {
    ++gWaiters;
    m.lock();
    --gWaiters;
  }
  if (++tLockDepth == 1 && gAnyEnded.load(std::memory_order_relaxed)) {
    // Ended threads' contexts are free for others: tell the device layer.
    std::vector<uint64_t> ended;
    {
      std::lock_guard<std::mutex> g(EndedLock());
      ended.swap(Ended());
      gAnyEnded = false;
    }
    if (gThreadEndHook)
      for (uint64_t t : ended) gThreadEndHook(t);
  }
}

void D3DLockRelease() {
  if (tLockDepth <= 0) return;
  if (tLockDepth > 1) {
    --tLockDepth;
    return;
  }
  if (gHoldEndHook) gHoldEndHook();
  --tLockDepth;
  D3DMutex().unlock();
}

bool D3DLockHeld() { return tLockDepth > 0; }
bool D3DLockWanted() { return gWaiters.load(std::memory_order_relaxed) > 0; }

void SetD3DHoldEndHook(void (*hook)()) {
  TD3DLockGuard lock;
  gHoldEndHook = hook;
}

void SetGLThreadEndHook(void (*hook)(uint64_t)) {
  TD3DLockGuard lock;
  gThreadEndHook = hook;
}

uint64_t GLThreadSerial() { return tGL.Serial; }

bool MakeContextCurrent(TGLContext* ctx) {
  if (!ctx || !ctx->FCore) return false;
  return MakeCoreCurrent(ctx->FCore);
}

bool ContextIsCurrent(const TGLContext* ctx) { return ctx && ctx->FCore && tGL.Current == ctx->FCore; }

TGLContextScope::TGLContextScope(TGLContext* ctx) : FPrevious(tGL.Current) { FOk = MakeContextCurrent(ctx); }

TGLContextScope::~TGLContextScope() {
  auto previous = std::static_pointer_cast<TGLContext::TCore>(FPrevious);
  if (!MakeCoreCurrent(previous)) MakeCoreCurrent(nullptr);
}

void ReleaseCurrentContext() {
  if (tGL.Current) MakeCoreCurrent(nullptr);
}

void SetGLContextCreationBlocked(bool blocked) { gBlocked.store(blocked); }
void SetGLClipControlIgnored(bool ignored) { gNoClipControl.store(ignored); }
void SetGLWindowsBlocked(bool blocked) { gNoWindows.store(blocked); }
bool GLWindowsBlocked() { return gNoWindows.load(); }

}  // namespace qv::platform

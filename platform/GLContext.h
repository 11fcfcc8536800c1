// OpenGL 3.3 core contexts for the Direct3D 11 stand-in: EGL (surfaceless when the
// driver offers it) loaded at run time, the GL entry points, and the one global
// Direct3D lock.
#pragma once
#include <GL/glcorearb.h>

#include <cstdint>
#include <memory>
#include <string>

namespace qv::platform {

// GL entry points, resolved once through eglGetProcAddress.
#define QV_GL_FUNCTIONS(X)                                                                  \
  X(PFNGLGETSTRINGPROC, GetString)                                                           \
  X(PFNGLGETSTRINGIPROC, GetStringi)                                                         \
  X(PFNGLGETINTEGERVPROC, GetIntegerv)                                                       \
  X(PFNGLGETERRORPROC, GetError)                                                             \
  X(PFNGLENABLEPROC, Enable)                                                                 \
  X(PFNGLDISABLEPROC, Disable)                                                               \
  X(PFNGLVIEWPORTPROC, Viewport)                                                             \
  X(PFNGLDEPTHRANGEPROC, DepthRange)                                                         \
  X(PFNGLSCISSORPROC, Scissor)                                                               \
  X(PFNGLGENTEXTURESPROC, GenTextures)                                                       \
  X(PFNGLDELETETEXTURESPROC, DeleteTextures)                                                 \
  X(PFNGLBINDTEXTUREPROC, BindTexture)                                                       \
  X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                                         \
  X(PFNGLTEXIMAGE3DPROC, TexImage3D)                                                         \
  X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                                                   \
  X(PFNGLTEXSUBIMAGE3DPROC, TexSubImage3D)                                                   \
  X(PFNGLTEXPARAMETERIPROC, TexParameteri)                                                   \
  X(PFNGLGETTEXIMAGEPROC, GetTexImage)                                                       \
  X(PFNGLPIXELSTOREIPROC, PixelStorei)                                                       \
  X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                                                   \
  X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                                               \
  X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                                         \
  X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                                               \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)                                     \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)                                 \
  X(PFNGLDRAWBUFFERSPROC, DrawBuffers)                                                       \
  X(PFNGLREADBUFFERPROC, ReadBuffer)                                                         \
  X(PFNGLREADPIXELSPROC, ReadPixels)                                                         \
  X(PFNGLCLEARBUFFERFVPROC, ClearBufferfv)                                                   \
  X(PFNGLCOPYTEXSUBIMAGE2DPROC, CopyTexSubImage2D)                                           \
  X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)                                               \
  X(PFNGLGENBUFFERSPROC, GenBuffers)                                                         \
  X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                                                   \
  X(PFNGLBINDBUFFERPROC, BindBuffer)                                                         \
  X(PFNGLBUFFERDATAPROC, BufferData)                                                         \
  X(PFNGLBUFFERSUBDATAPROC, BufferSubData)                                                   \
  X(PFNGLMAPBUFFERRANGEPROC, MapBufferRange)                                                 \
  X(PFNGLUNMAPBUFFERPROC, UnmapBuffer)                                                       \
  X(PFNGLFENCESYNCPROC, FenceSync)                                                           \
  X(PFNGLCLIENTWAITSYNCPROC, ClientWaitSync)                                                 \
  X(PFNGLDELETESYNCPROC, DeleteSync)                                                         \
  X(PFNGLWAITSYNCPROC, WaitSync)                                                             \
  X(PFNGLBINDBUFFERBASEPROC, BindBufferBase)                                                 \
  X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                                               \
  X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                                         \
  X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                                               \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)                               \
  X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, DisableVertexAttribArray)                             \
  X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                                       \
  X(PFNGLCREATESHADERPROC, CreateShader)                                                     \
  X(PFNGLSHADERSOURCEPROC, ShaderSource)                                                     \
  X(PFNGLCOMPILESHADERPROC, CompileShader)                                                   \
  X(PFNGLGETSHADERIVPROC, GetShaderiv)                                                       \
  X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                                             \
  X(PFNGLDELETESHADERPROC, DeleteShader)                                                     \
  X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                                   \
  X(PFNGLATTACHSHADERPROC, AttachShader)                                                     \
  X(PFNGLLINKPROGRAMPROC, LinkProgram)                                                       \
  X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                                     \
  X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                                           \
  X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                                   \
  X(PFNGLUSEPROGRAMPROC, UseProgram)                                                         \
  X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                                         \
  X(PFNGLUNIFORM1IPROC, Uniform1i)                                                           \
  X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv)                                             \
  X(PFNGLGETACTIVEUNIFORMBLOCKNAMEPROC, GetActiveUniformBlockName)                           \
  X(PFNGLUNIFORMBLOCKBINDINGPROC, UniformBlockBinding)                                       \
  X(PFNGLGETATTRIBLOCATIONPROC, GetAttribLocation)                                           \
  X(PFNGLGENSAMPLERSPROC, GenSamplers)                                                       \
  X(PFNGLDELETESAMPLERSPROC, DeleteSamplers)                                                 \
  X(PFNGLBINDSAMPLERPROC, BindSampler)                                                       \
  X(PFNGLSAMPLERPARAMETERIPROC, SamplerParameteri)                                           \
  X(PFNGLSAMPLERPARAMETERFPROC, SamplerParameterf)                                           \
  X(PFNGLSAMPLERPARAMETERFVPROC, SamplerParameterfv)                                         \
  X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)                                           \
  X(PFNGLBLENDEQUATIONSEPARATEPROC, BlendEquationSeparate)                                   \
  X(PFNGLBLENDCOLORPROC, BlendColor)                                                         \
  X(PFNGLCOLORMASKPROC, ColorMask)                                                           \
  X(PFNGLCULLFACEPROC, CullFace)                                                             \
  X(PFNGLFRONTFACEPROC, FrontFace)                                                           \
  X(PFNGLPOLYGONMODEPROC, PolygonMode)                                                       \
  X(PFNGLDRAWELEMENTSBASEVERTEXPROC, DrawElementsBaseVertex)                                 \
  X(PFNGLDRAWARRAYSPROC, DrawArrays)                                                         \
  X(PFNGLFLUSHPROC, Flush)                                                                   \
  X(PFNGLFINISHPROC, Finish)

// Present only on some drivers; may stay null.
#define QV_GL_OPTIONAL_FUNCTIONS(X)                                                         \
  X(PFNGLCLIPCONTROLPROC, ClipControl)                                                       \
  X(PFNGLGETGRAPHICSRESETSTATUSPROC, GetGraphicsResetStatus)

struct TGLFunctions {
#define QV_GL_MEMBER(type, name) type name = nullptr;
  QV_GL_FUNCTIONS(QV_GL_MEMBER)
  QV_GL_OPTIONAL_FUNCTIONS(QV_GL_MEMBER)
#undef QV_GL_MEMBER
};

class TGLContext;
TGLContext* MakeGLContext(TGLContext* shareWith, uintptr_t window);

// One OpenGL 3.3 core context. Made on the process-wide EGL display; current on one
// thread at a time. Contexts made with a share context see its textures, buffers,
// shaders, programs, samplers and sync objects; vertex arrays and framebuffers stay
// each context's own.
class TGLContext {
 public:
  // Null when EGL, the display or a 3.3 core context cannot be had. The calling
  // thread's current context is the same afterwards.
  static TGLContext* Create(TGLContext* shareWith = nullptr);
  // A context that draws into a native X11 window (its default framebuffer is the
  // window's back buffer; SwapContextBuffers shows it), sharing objects with
  // shareWith. Null where windows get no GL surface here (GLWindowsAvailable), the
  // window's visual has no matching config, or EGL refuses.
  static TGLContext* CreateForWindow(uintptr_t x11Window, TGLContext* shareWith);
  ~TGLContext();
  TGLContext(const TGLContext&) = delete;
  TGLContext& operator=(const TGLContext&) = delete;

  const TGLFunctions& GL() const;
  // Driver facts read at creation.
  const std::string& Vendor() const { return FVendor; }
  const std::string& Renderer() const { return FRenderer; }
  const std::string& Version() const { return FVersion; }
  bool HasClipControl() const { return FClipControl; }
  bool HasAnisotropy() const { return FAnisotropy; }
  bool IsRobust() const { return FRobust; }

  struct TCore;

 private:
  TGLContext() = default;
  friend bool MakeContextCurrent(TGLContext* ctx);
  friend bool ContextIsCurrent(const TGLContext* ctx);
  friend bool SwapContextBuffers(TGLContext* ctx);
  friend TGLContext* MakeGLContext(TGLContext* shareWith, uintptr_t window);
  friend bool ContextSurfaceSize(TGLContext* ctx, int32_t& width, int32_t& height);
  std::shared_ptr<TCore> FCore;  // also held by the thread that has it current
  std::string FVendor, FRenderer, FVersion;
  bool FClipControl = false;
  bool FAnisotropy = false;
  bool FRobust = false;
};

// Whether a GL 3.3 core context can be made in this process (tried once, cached).
bool GLContextAvailable();
// Whether the process's one EGL display is an X11 display, so that windows of that
// server can have GL surfaces sharing the devices' objects. Chosen when EGL is first
// loaded: with DISPLAY set (and neither EGL_PLATFORM=surfaceless nor SDL's offscreen
// driver asked for) the X11 platform, otherwise the surfaceless one.
bool GLWindowsAvailable();
// Shows the back buffer of a window context (current on the calling thread). False
// for a context without a window or when EGL refuses.
bool SwapContextBuffers(TGLContext* ctx);
// The size of a window context's surface; false for other contexts.
bool ContextSurfaceSize(TGLContext* ctx, int32_t& width, int32_t& height);

// The one process-wide Direct3D lock: recursive, waits without a time-out. A thread's
// context stays current on it across holds: no other thread ever needs it.
void D3DLockAcquire();
void D3DLockRelease();
// Whether the calling thread holds the lock.
bool D3DLockHeld();
// Whether another thread is waiting for the lock.
bool D3DLockWanted();

// Called under the lock at the end of each outermost hold, and, for a thread that
// made a context current and has ended, at the start of the next outermost hold of
// any thread (with the ended thread's serial number).
void SetD3DHoldEndHook(void (*hook)());
void SetGLThreadEndHook(void (*hook)(uint64_t thread));
// A number for the calling thread, never given to another thread (never 0).
uint64_t GLThreadSerial();

// Makes ctx current on the calling thread; cheap when it already is. Switching or
// releasing never flushes: each context's commands wait for its own flush. False
// when EGL refuses (ctx is current on another thread).
bool MakeContextCurrent(TGLContext* ctx);
bool ContextIsCurrent(const TGLContext* ctx);
void ReleaseCurrentContext();

// Makes ctx current for the scope; the thread's context before comes back after.
class TGLContextScope {
 public:
  explicit TGLContextScope(TGLContext* ctx);
  ~TGLContextScope();
  TGLContextScope(const TGLContextScope&) = delete;
  TGLContextScope& operator=(const TGLContextScope&) = delete;
  bool Ok() const { return FOk; }

 private:
  std::shared_ptr<void> FPrevious;
  bool FOk = false;
};

class TD3DLockGuard {
 public:
  TD3DLockGuard() { D3DLockAcquire(); }
  ~TD3DLockGuard() { D3DLockRelease(); }
  TD3DLockGuard(const TD3DLockGuard&) = delete;
  TD3DLockGuard& operator=(const TD3DLockGuard&) = delete;
};

// Test hook: while set, context creation fails as if no driver were present.
void SetGLContextCreationBlocked(bool blocked);
// Test hook: contexts made while set act as if glClipControl were missing, so the
// vertex-shader depth mapping is used.
void SetGLClipControlIgnored(bool ignored);
// Test hook: while set, no window gets a GL context (CreateForWindow answers null), as
// where no GL window can be made.
void SetGLWindowsBlocked(bool blocked);
bool GLWindowsBlocked();

}  // namespace qv::platform

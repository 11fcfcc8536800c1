// The encoder's frame path: a 1920x1080 slide (one video frame through the plane
// textures, a dissolve to a second slide every other second) drawn through the drawing
// proxy and read back as packed YUV, against a plain GL program that uploads the same
// planes, draws one quad converting them and reads it back. Prints frames per second
// of both, how far each picture lies from its CPU model, and, last, ratio= plain time /
// our time (0 when a picture does not match its model). With one frame and one round it
// is the check that ctest runs; --fault=centre|round-trip|clamp puts a mistake into the
// model of our frames, which must then fail to match.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "imaging/DibBitmap.h"
#include "imaging/Imaging.h"
#include "imaging/SysBitmap.h"
#include "platform/GLContext.h"
#include "render3d/ColorGradeGenerator.h"
#include "render3d/Render3D.h"
#include "slide_render/DrawProxy.h"
#include "slide_render/SlideRender.h"

using namespace qv;

namespace {

const int W = 1920, H = 1080;
const double Fps = 25;
// The frame kept halfway through a dissolve for the check.
const int kDissolveFrame = int(1.5 * Fps);

std::vector<uint8_t> MakePlanes() {
  std::vector<uint8_t> p(size_t(W) * H * 3 / 2);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) p[size_t(y) * W + x] = uint8_t(16 + (x + y) % 220);
  for (size_t i = size_t(W) * H; i < p.size(); ++i) p[i] = uint8_t(64 + i % 128);
  return p;
}

class TBenchRoot : public TDrawRoot {
 public:
  bool SelectSlides(TRefObject* const*, int32_t, TDrawItem*) override { return true; }
  void DrawTo(T3DDrawer* d) override {
    TVideoDrawParams p;
    p.ColorGrade.Kind = 1;
    p.ColorGrade.LutA = p.ColorGrade.LutB = Lut;
    d->DrawYUVFrame(Frame, TPlacement{}, p);
    // Every other second the next slide dissolves in over the video.
    const double second = Clock - double(int64_t(Clock));
    if (int64_t(Clock) % 2 == 1) {
      Next->Opacity = float(second * 100);
      d->DrawItemTree(Next);
    }
  }
  class TSlide : public TDrawItem {
   public:
    void DrawTo(T3DDrawer* d) override {
      TBoxDrawParams b;
      b.Kind = 5;
      b.Color1 = 0xFF2050A0;
      b.Color2 = 0xFFE0D020;
      b.Width = W;
      b.Height = H;
      d->DrawBox(TPlacement{}, b);
    }
    float GetOpacity() override { return Opacity; }
    bool UsesOpacity() override { return true; }
    float Opacity = 0;
  };
  double Clock = 0;
  T3DYUV* Frame = nullptr;
  TCustomColoringTexture* Lut = nullptr;
  TSlide* Next = nullptr;
};

// Process CPU time (every thread, the rasteriser's included) in seconds.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct TRun {
  double Fps = 0;
  double CpuMs = 0;  // per frame
};

// Frames kept for the check: ours at a still moment and halfway through a dissolve (V,
// U, Y, A bytes), plain GL's (B, G, R, A bytes, bottom row first).
std::vector<uint8_t> gOursStill, gOursDissolve, gPlain;

TBenchRoot* gRoot = nullptr;
TDrawRoot* MakeRoot() {
  TRefObject::AddRef(gRoot);
  return gRoot;
}

TRun RunOurs(const std::vector<uint8_t>& planes, int frames) {
  gRoot = Create<TBenchRoot>();
  RootItemFactory = MakeRoot;
  auto proxy = Ref<TDrawProxy>::Adopt(CreateDrawProxy());
  RootItemFactory = nullptr;
  TScreenView v;
  v.Viewport = TRect{0, 0, W, H};
  v.SourceRect = TFloatRect{0, 0, float(W), float(H)};
  v.ScaleSize = TFloatPoint{float(W), float(H)};
  TRun run;
  if (proxy->Setup(TRect{0, 0, W, H}, v) && proxy->Wrapper->SetOutput(TSize{W, H}, false, false, false, true, false)) {
    T3DDrawer* drawer = proxy->Wrapper->Drawer.Get();
    drawer->Offscreen = 1;
    auto frame = Ref<T3DYUV>::Adopt(drawer->CreateYUV(W, H, false, false));
    auto lut = MakeRef<TCustomColorGradeTexture>(drawer->Screen, 1);
    auto next = MakeRef<TBenchRoot::TSlide>();
    gRoot->Frame = frame.Get();
    gRoot->Lut = lut.Get();
    gRoot->Next = next.Get();
    // The encoder's read buffer: 32-bit rows in one block, top row first.
    auto out = Ref<TSysBitmap>::Adopt(CreateDibBitmap(W, -H, 32));
    auto one = [&](int f) {
      // The decoder's part: each plane of the decoded frame written into its texture, as
      // the frame conversion writes a 4:2:0 frame.
      const uint8_t* src = planes.data();
      for (int p = 0; p < 3; ++p) {
        const int pw = p ? W / 2 : W, ph = p ? H / 2 : H;
        if (!frame->WritePlane(p, src, pw, pw, ph, 1)) return false;
        src += size_t(pw) * ph;
      }
      proxy->Wrapper->OutputBitmap = out.Get();
      gRoot->Clock = f / Fps;
      const bool ok = proxy->DrawFrame(nullptr, 0, nullptr);
      proxy->Wrapper->OutputBitmap = nullptr;
      return ok;
    };
    for (int f = 0; f < 5; ++f) one(f);
    bool ok = true;
    const double cpu = CpuSeconds();
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames && ok; ++f) ok = one(f);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (ok && s > 0) run = TRun{frames / s, (CpuSeconds() - cpu) * 1000 / frames};
    auto keep = [&](int f, std::vector<uint8_t>& to) {
      to.clear();
      if (!one(f)) return;
      for (int y = 0; y < H; ++y) to.insert(to.end(), out->ScanLine(y), out->ScanLine(y) + size_t(W) * 4);
    };
    keep(0, gOursStill);
    keep(kDissolveFrame, gOursDissolve);
    gRoot->Frame = nullptr;
    gRoot->Lut = nullptr;
    gRoot->Next = nullptr;
  }
  proxy = nullptr;
  TRefObject::Free(gRoot);
  gRoot = nullptr;
  return run;
}

using namespace platform;

const char* kVS = R"(#version 330 core
in vec4 POSITION;
out vec2 vTex;
void main() {
  gl_Position = vec4(POSITION.xy, 0.0, 1.0);
  vTex = POSITION.zw;
}
)";
const char* kPS = R"(#version 330 core
uniform sampler2D Y;
uniform sampler2D U;
uniform sampler2D V;
in vec2 vTex;
layout(location = 0) out vec4 Target;
void main() {
  float y = 1.16438 * (texture(Y, vTex).r - 0.0625);
  float u = texture(U, vTex).r - 0.50196, v = texture(V, vTex).r - 0.50196;
  Target = vec4(clamp(vec3(y + 1.7927 * v, y - 0.5329 * v - 0.2132 * u, y + 2.1124 * u), 0.0, 1.0), 1.0);
}
)";

GLuint Compile(const TGLFunctions& gl, GLenum stage, const char* text) {
  GLuint s = gl.CreateShader(stage);
  gl.ShaderSource(s, 1, &text, nullptr);
  gl.CompileShader(s);
  GLint ok = 0;
  gl.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
  return ok ? s : 0;
}

TRun RunPlain(const std::vector<uint8_t>& planes, int frames) {
  TGLContext* ctx = TGLContext::Create();
  if (!ctx) return TRun{};
  TRun run;
  {
    TD3DLockGuard lock;
    const TGLFunctions& gl = ctx->GL();
    if (MakeContextCurrent(ctx)) {
      GLuint vs = Compile(gl, GL_VERTEX_SHADER, kVS), ps = Compile(gl, GL_FRAGMENT_SHADER, kPS);
      GLuint program = gl.CreateProgram();
      gl.AttachShader(program, vs);
      gl.AttachShader(program, ps);
      gl.LinkProgram(program);
      gl.UseProgram(program);
      GLuint tex[3], target = 0, fbo = 0, vao = 0, vbo = 0;
      gl.GenTextures(3, tex);
      const char* names[3] = {"Y", "U", "V"};
      for (int p = 0; p < 3; ++p) {
        gl.ActiveTexture(GL_TEXTURE0 + GLenum(p));
        gl.BindTexture(GL_TEXTURE_2D, tex[p]);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_R8, p ? W / 2 : W, p ? H / 2 : H, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
        gl.Uniform1i(gl.GetUniformLocation(program, names[p]), p);
      }
      gl.GenTextures(1, &target);
      gl.ActiveTexture(GL_TEXTURE3);
      gl.BindTexture(GL_TEXTURE_2D, target);
      gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
      gl.GenFramebuffers(1, &fbo);
      gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
      gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
      gl.Viewport(0, 0, W, H);
      const float quad[24] = {-1, -1, 0, 1, 1, -1, 1, 1, 1, 1, 1, 0, -1, -1, 0, 1, 1, 1, 1, 0, -1, 1, 0, 0};
      gl.GenVertexArrays(1, &vao);
      gl.BindVertexArray(vao);
      gl.GenBuffers(1, &vbo);
      gl.BindBuffer(GL_ARRAY_BUFFER, vbo);
      gl.BufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
      const GLint loc = gl.GetAttribLocation(program, "POSITION");
      gl.EnableVertexAttribArray(GLuint(loc));
      gl.VertexAttribPointer(GLuint(loc), 4, GL_FLOAT, GL_FALSE, 16, nullptr);
      gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
      gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
      std::vector<uint8_t> out(size_t(W) * H * 4);
      auto one = [&]() {
        const uint8_t* src = planes.data();
        for (int p = 0; p < 3; ++p) {
          const int pw = p ? W / 2 : W, ph = p ? H / 2 : H;
          gl.ActiveTexture(GL_TEXTURE0 + GLenum(p));
          gl.BindTexture(GL_TEXTURE_2D, tex[p]);
          gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pw, ph, GL_RED, GL_UNSIGNED_BYTE, src);
          src += size_t(pw) * ph;
        }
        gl.DrawArrays(GL_TRIANGLES, 0, 6);
        gl.ReadPixels(0, 0, W, H, GL_BGRA, GL_UNSIGNED_BYTE, out.data());
      };
      for (int f = 0; f < 5; ++f) one();
      bool ok = gl.GetError() == GL_NO_ERROR;
      const double cpu = CpuSeconds();
      auto start = std::chrono::steady_clock::now();
      for (int f = 0; f < frames && ok; ++f) one();
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ok = ok && gl.GetError() == GL_NO_ERROR;
      if (ok && s > 0) run = TRun{frames / s, (CpuSeconds() - cpu) * 1000 / frames};
      gPlain = out;
      gl.DeleteBuffers(1, &vbo);
      gl.DeleteVertexArrays(1, &vao);
      gl.DeleteFramebuffers(1, &fbo);
      gl.DeleteTextures(3, tex);
      gl.DeleteTextures(1, &target);
      gl.DeleteProgram(program);
      gl.DeleteShader(vs);
      gl.DeleteShader(ps);
    }
  }
  delete ctx;
  return run;
}

// A plane sampled bilinearly at a texel-space position, edges clamped, as the GPU does.
double Sample(const uint8_t* plane, int w, int h, double x, double y) {
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  auto at = [&](int i, int j) { return double(plane[size_t(std::clamp(j, 0, h - 1)) * w + std::clamp(i, 0, w - 1)]); };
  return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) + (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

// The plain GL program's picture (B, G, R bytes, bottom row first) against its own model:
// the planes converted with the BT.709 coefficients, chroma sampled at each pixel's centre,
// RGB clamped. Its textures repeat at the edges, so the border is left out. The largest
// difference in bytes; -1 when missing.
int CheckPlain(const std::vector<uint8_t>& planes, const std::vector<uint8_t>& pic) {
  if (pic.size() != size_t(W) * H * 4) return -1;
  const uint8_t* py = planes.data();
  const uint8_t* pu = py + size_t(W) * H;
  const uint8_t* pv = pu + size_t(W / 2) * (H / 2);
  int worst = 0;
  for (int y = 1; y < H - 1; y += 3)
    for (int x = 1; x < W - 1; x += 5) {
      const double cx = (x + 0.5) / 2 - 0.5, cy = (y + 0.5) / 2 - 0.5;
      const double Y = 1.16438 * (py[size_t(y) * W + x] / 255.0 - 0.0625);
      const double u = Sample(pu, W / 2, H / 2, cx, cy) / 255 - 0.50196, v = Sample(pv, W / 2, H / 2, cx, cy) / 255 - 0.50196;
      const double want[3] = {std::clamp(Y + 1.7927411 * v, 0.0, 1.0) * 255,
                              std::clamp(Y - 0.53290904 * v - 0.2132483 * u, 0.0, 1.0) * 255,
                              std::clamp(Y + 2.1124017 * u, 0.0, 1.0) * 255};
      const size_t i = (size_t(H - 1 - y) * W + x) * 4;
      for (int c = 0; c < 3; ++c) worst = std::max(worst, int(std::lround(std::fabs(pic[i + 2 - c] - want[c]))));
    }
  return worst;
}

// How the model of our frames reads the clip. The product reads it with all three off;
// each one puts back a way of getting the frame wrong, so that the check is seen to catch it.
struct TModel {
  bool CentreSiting = false;  // the clip's chroma placed at its blocks' centres, not on their left column
  bool RoundTrip = false;     // the still frame through RGB and back instead of as the clip's own samples
  bool Clamp = false;         // RGB clamped to 0..1 between the YUV read and the YUV write
};

// The incoming slide's layer alpha at a frame: its opacity as the bench root sets it,
// truncated to a byte as the drawer lays a layer.
double LayerAlpha(int frame) {
  const double clock = frame / Fps;
  const float opacity = float((clock - double(int64_t(clock))) * 100);
  return std::trunc(opacity * 2.55f) / 255;
}

// Our frames (V, U, Y, A bytes, top row first) against the model of the encoder's path
// for a BT.709 clip sited left into BT.709 4:2:0 output:
// - each pixel's luma is its own; its chroma (one value per 2x2 block) stands for the
//   block's left site, on the block's first column between its two rows;
// - the still frame is the clip's own samples: Y as read, U and V the chroma texel on
//   the block's site (the output's sites fall on the clip's);
// - the dissolve converts each pixel to RGB (luma its own, chroma interpolated at its
//   centre), unclamped, mixes the incoming slide's gradient in at the layer's alpha
//   (the gradient as the 8-bit layer holds it), and converts back; the block's chroma
//   is the mean about the site: taps [1 2 1] / 4 across the first column, [1 1] / 2
//   across the two rows, the edge repeated beyond the frame.
// The largest difference in bytes over every pixel; -1 when missing.
int CheckOurs(const std::vector<uint8_t>& planes, const std::vector<uint8_t>& pic, bool dissolve, const TModel& m) {
  if (pic.size() != size_t(W) * H * 4) return -1;
  const uint8_t* py = planes.data();
  const uint8_t* pu = py + size_t(W) * H;
  const uint8_t* pv = pu + size_t(W / 2) * (H / 2);
  // Chroma at a point of the frame in pixels (pixel x's centre at x + 0.5). Sited left,
  // chroma texel i lies on the centre of column 2i; sited at the centre, between columns
  // 2i and 2i + 1. Either way texel row j lies between rows 2j and 2j + 1.
  const double siteX = m.CentreSiting ? 1.0 : 0.5;
  auto chroma = [&](const uint8_t* plane, double x, double y) {
    return Sample(plane, W / 2, H / 2, (x - siteX) / 2, (y - 1) / 2);
  };
  // Limited-range BT.709 YUV bytes to RGB and back, with the conversion passes' factors.
  auto toRGB = [&](double Y, double U, double V, double* rgb) {
    const double y = 1.16438 * (Y / 255 - 0.0627451), u = U / 255 - 0.5019608, v = V / 255 - 0.5019608;
    rgb[0] = y + 1.7927411 * v, rgb[1] = y - 0.53290904 * v - 0.2132483 * u, rgb[2] = y + 2.1124017 * u;
    if (m.Clamp)
      for (int c = 0; c < 3; ++c) rgb[c] = std::clamp(rgb[c], 0.0, 1.0);
  };
  auto toYUV = [](const double* rgb, double* yuv) {
    const double y = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
    yuv[0] = 16 + 219 * y, yuv[1] = 128 + 120.71567 * (rgb[2] - y), yuv[2] = 128 + 142.24029 * (rgb[0] - y);
  };
  // The RGB each pixel is converted to, ahead of the block means.
  std::vector<double> rgb;
  if (dissolve || m.RoundTrip) {
    rgb.resize(size_t(W) * H * 3);
    const double alpha = LayerAlpha(kDissolveFrame);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        double* c = &rgb[(size_t(y) * W + x) * 3];
        toRGB(py[size_t(y) * W + x], chroma(pu, x + 0.5, y + 0.5), chroma(pv, x + 0.5, y + 0.5), c);
        if (!dissolve) continue;
        // Colour 1 (0x2050A0) at the top to colour 2 (0xE0D020) at the bottom, in bytes.
        const double t = (y + 0.5) / H;
        const double box[3] = {std::round(0x20 + (0xE0 - 0x20) * t) / 255, std::round(0x50 + (0xD0 - 0x50) * t) / 255,
                               std::round(0xA0 + (0x20 - 0xA0) * t) / 255};
        for (int k = 0; k < 3; ++k) c[k] += (box[k] - c[k]) * alpha;
      }
  }
  int worst = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int bx = x & ~1, by = y & ~1;
      double want[3];
      if (rgb.empty()) {
        // The clip's own samples.
        want[0] = py[size_t(y) * W + x];
        want[1] = chroma(pu, bx + 0.5, by + 1.0);
        want[2] = chroma(pv, bx + 0.5, by + 1.0);
      } else {
        double own[3], mean[3] = {0, 0, 0}, site[3];
        toYUV(&rgb[(size_t(y) * W + x) * 3], own);
        if (dissolve) {
          for (int j = 0; j < 2; ++j)
            for (int i = -1; i <= 1; ++i) {
              const double wgt = (i ? 0.25 : 0.5) * 0.5;
              const double* c = &rgb[(size_t(std::min(by + j, H - 1)) * W + std::clamp(bx + i, 0, W - 1)) * 3];
              for (int k = 0; k < 3; ++k) mean[k] += wgt * c[k];
            }
        } else {
          // The still's round trip: the site's luma over the same taps, its chroma read
          // on the site.
          double luma = 0;
          for (int j = 0; j < 2; ++j)
            for (int i = -1; i <= 1; ++i)
              luma += (i ? 0.25 : 0.5) * 0.5 * py[size_t(std::min(by + j, H - 1)) * W + std::clamp(bx + i, 0, W - 1)];
          toRGB(luma, chroma(pu, bx + 0.5, by + 1.0), chroma(pv, bx + 0.5, by + 1.0), mean);
        }
        toYUV(mean, site);
        want[0] = own[0], want[1] = site[1], want[2] = site[2];
      }
      // Y, U, V in bytes 2, 1, 0; the 8-bit target keeps 0..255.
      const uint8_t* got = &pic[(size_t(y) * W + x) * 4];
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, int(std::lround(std::fabs(got[2 - c] - std::clamp(want[c], 0.0, 255.0)))));
    }
  return worst;
}
}  // namespace

int main(int argc, char** argv) {
  // [frames] [rounds] [--fault=centre|round-trip|clamp]: a fault puts the named mistake
  // into the model of our frames, which must then tell them apart.
  std::vector<const char*> numbers;
  TModel model;
  const char* fault = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--fault=", 8) != 0) {
      numbers.push_back(argv[i]);
      continue;
    }
    fault = argv[i] + 8;
    if (!std::strcmp(fault, "centre")) {
      model.CentreSiting = true;
    } else if (!std::strcmp(fault, "round-trip")) {
      model.RoundTrip = model.Clamp = true;
    } else if (!std::strcmp(fault, "clamp")) {
      model.Clamp = true;
    } else {
      std::printf("unknown fault %s (centre, round-trip or clamp)\n", fault);
      return 1;
    }
  }
  const int frames = numbers.size() > 0 ? std::max(1, std::atoi(numbers[0])) : 100;
  const int rounds = numbers.size() > 1 ? std::max(1, std::atoi(numbers[1])) : 3;
  LeakReportDisabled = true;
  InitCore();
  InitImaging();
  InitRender3D();
  InitSlideRender();
  int rc = 0;
  if (!Direct3DAvailable()) {
    std::printf("no OpenGL 3.3 context\nratio=0\n");
    rc = 1;
  } else {
    const std::vector<uint8_t> planes = MakePlanes();
    TRun ours, plain;
    // Rounds alternate, so a load that comes and goes hits both; the best of each counts.
    for (int r = 0; r < rounds; ++r) {
      const TRun a = RunOurs(planes, frames), b = RunPlain(planes, frames);
      if (a.Fps > ours.Fps) ours = a;
      if (b.Fps > plain.Fps) plain = b;
    }
    std::printf("1920x1080 video slide, dissolve every other second, read back as YUV; best of %d rounds of %d frames\n",
                rounds, frames);
    std::printf("  drawing proxy: %.1f fps, %.2f ms CPU per frame\n  plain GL:      %.1f fps, %.2f ms CPU per frame\n",
                ours.Fps, ours.CpuMs, plain.Fps, plain.CpuMs);
    const int still = CheckOurs(planes, gOursStill, false, model), mixed = CheckOurs(planes, gOursDissolve, true, model),
              ref = CheckPlain(planes, gPlain);
    std::printf("  largest difference from the CPU model: still %d, dissolve %d, plain GL %d\n", still, mixed, ref);
    // The still is the clip's own samples, exactly. The dissolve goes through an 8-bit
    // layer: a little rounding.
    const bool match = std::min({still, mixed, ref}) >= 0 && still == 0 && mixed <= 2 && ref <= 2;
    if (ours.Fps <= 0 || plain.Fps <= 0) rc = 2;
    // A wrong picture is no result, however fast.
    if (!match) {
      if (fault)
        std::printf("  frames do not match (the model of our frames given the fault: %s)\n", fault);
      else
        std::printf("  frames do not match\n");
      rc = 3;
    }
    std::printf("ratio=%.2f\n", plain.Fps > 0 && rc == 0 ? ours.Fps / plain.Fps : 0.0);
  }
  FinalizeSlideRender();
  FinalizeRender3D();
  FinalizeImaging();
  FinalizeCore();
  return rc;
}

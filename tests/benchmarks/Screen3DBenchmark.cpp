// 3D screen benchmark: per 1920 × 1080 frame, a 4096 × 4096 image drawn through the
// tiled texture (scaled to the frame's height) and 500 antialiased quads, then the frame
// read back. The reference is a plain OpenGL program issuing the same draws (one per
// tile, one per quad, each with its vertex upload) into a framebuffer of the same size,
// read back alike. Prints both, with the CPU time of the whole process per frame (the
// rasteriser's threads included, less sensitive to a busy machine) and of the issuing
// thread, compares the two last pictures and, last, ratio = t(plain) / t(screen), only
// when they are the same picture (exit code 1 otherwise). "screen3d_benchmark N screen"
// (or "plain") runs one side only, for a profiler.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/Codecs.h"
#include "core/Core.h"
#include "imaging/Imaging.h"
#include "imaging/SysBitmap.h"
#include "platform/D3D11.h"
#include "platform/GLContext.h"
#include "render3d/BoxAntialiaser.h"
#include "render3d/Render3D.h"
#include "render3d/TiledTexture.h"

using namespace qv;

namespace {

// The image keeps its square shape: 4096 × 1080 / 4096 gives 1080 × 1080 pixels, centred with 420
// free columns on each side. The vertex shader kVS holds 1920 and 1080 as literals, so a change of
// W or H must be made there too.
constexpr int W = 1920, H = 1080, Side = 4096, Quads = 500;
constexpr float Scale = float(H) / Side;
// Rounding of the two pipelines (interpolation, the ring's exact edge) may differ by
// this much in a channel; anything more is a different picture.
constexpr int PictureTolerance = 2;

struct TBenchQuad {
  float X, Y, W, H;
  uint32_t Color;
};

// The fixed seed gives the same list on each run, and braces evaluate the rand calls left to
// right. Sizes reach 119 × 79, so the furthest right edge is 1799.3 + 119 + 1 for the ring =
// 1919.3, still inside the frame. The fractions 0.3 and 0.6 put edges between pixels, and alpha
// 0xC0 makes overlaps depend on the drawing order.
std::vector<TBenchQuad> MakeQuads() {
  std::vector<TBenchQuad> q;
  std::srand(11);
  for (int i = 0; i < Quads; ++i)
    q.push_back({float(std::rand() % (W - 120)) + 0.3f, float(std::rand() % (H - 80)) + 0.6f, 40.0f + std::rand() % 80,
                 30.0f + std::rand() % 50, 0xC0000000u | uint32_t(std::rand() & 0xFFFFFF)});
  return q;
}

// Every pixel is opaque and depends on its position, so a shifted or swapped tile shows up in the
// comparison. At x = 300, y = 5, red is 300 & 255 = 0x2C, green 0x05 and blue (300 ^ 5) & 255 =
// 0x29, giving 0xFF2C0529.
Ref<TSysBitmap> MakeImage() {
  auto b = Ref<TSysBitmap>::Adopt(CreateSysBitmap(Side, Side, pfA8R8G8B8));
  for (int y = 0; y < Side; ++y) {
    uint32_t* r = b->Row32(y);
    for (int x = 0; x < Side; ++x) r[x] = 0xFF000000u | uint32_t(x & 0xFF) << 16 | uint32_t(y & 0xFF) << 8 | uint32_t((x ^ y) & 0xFF);
  }
  return b;
}

double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// Sums the time of all threads, so the difference of two readings can exceed the wall time when
// several threads work at once.
double ProcessCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Counts the calling thread alone, so the two readings of a difference must be taken on the same
// thread.
double ThreadCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct TTiming {
  double Wall = 0, CPU = 0, Issue = 0;  // per frame; Issue: the calling thread's CPU time
  std::vector<uint32_t> Picture;        // the last frame read back, top row first
};

// The largest difference of one channel between two pictures, and how many pixels
// differ by more than `tolerance` in some channel.
void ComparePictures(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance, int& largest,
                     int64_t& beyond) {
  // Pictures of unequal size start out as different, whatever their common pixels hold: an empty
  // one against 1920 × 1080 gives 255 and 2073600. Two empty pictures compare as equal.
  largest = a.size() == b.size() ? 0 : 255;
  beyond = a.size() == b.size() ? 0 : int64_t(std::max(a.size(), b.size()));
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    int worst = 0;
    // Takes all four bytes, alpha included. 0xFF102030 against 0xFF102433 differs by 3 and 4, so
    // worst is 4 and the pixel counts once.
    for (int shift = 0; shift < 32; shift += 8)
      worst = std::max(worst, std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF)));
    largest = std::max(largest, worst);
    if (worst > tolerance) ++beyond;
  }
}

// ---- Through the 3D screen --------------------------------------------------------

TTiming RunScreen(int frames, TSysBitmap* image, const std::vector<TBenchQuad>& quads) {
  auto device = Ref<TRendererDevice>::Adopt(GetEngine3D()->CreateOffscreenDevice(W, H));
  auto screen = MakeRef<T3DScreen>();
  screen->SetDevice(device.Get());
  auto man = MakeRef<TTextureManager6>(screen.Get());
  auto mt = MakeRef<TMultiTexture6>(man.Get());
  mt->SetSource(image, false, TRect{0, 0, Side, Side}, 0, 0, false, false);
  mt->Prepare();
  auto box = MakeRef<TBoxAntialiaser>(screen.Get());
  // The frame's rows in one block, as the plain program's read-back buffer (and an
  // encoder's frame) has them.
  std::vector<uint32_t> frameMemory(size_t(W) * H);
  TScanLines frameRows(H);
  // The bitmap's rows point straight into frameMemory, so that vector must not be resized while
  // frame is in use. It is declared before frame and therefore destroyed after it.
  for (int y = 0; y < H; ++y) frameRows[y] = reinterpret_cast<uint8_t*>(&frameMemory[size_t(y) * W]);
  auto frame = Ref<TRefBitmap>::Adopt(Create<TRefBitmap>(TSize{W, H}, pfA8r8g8b8, frameRows, W * 4, nullptr, false));
  const T3DPoint eye{W / 2.0f, H / 2.0f, float(-H / 2 / DepthFactor)};
  auto one = [&] {
    screen->BeginDraw();
    screen->Clear(0xFF000000, false);
    // The origin is (420, 0), and the two vectors are the screen step for one image pixel across
    // and down, so 4096 steps span 1080 pixels.
    mt->Draw(T3DPoint{(W - H) / 2.0f, 0, 0}, T3DPoint{Scale, 0, 0}, T3DPoint{0, Scale, 0}, eye,
             TRect{0, 0, Side, Side});
    for (const TBenchQuad& q : quads) {
      const TFColorA c[4] = {q.Color, q.Color, q.Color, q.Color};
      box->DrawBox(T3DPoint{q.X, q.Y, 0}, eye, T3DPoint{q.W, 0, 0}, T3DPoint{0, q.H, 0}, c, 15);
    }
    screen->EndDraw(false);
    T3DSurface* bb = nullptr;
    screen->Renderer()->GetBackBuffer(bb);
    // The copy belongs to the timed frame: it needs the finished pixels, so the cost of drawing
    // cannot slip past the clock.
    bb->CopyToBitmap(frame.Get());
  };
  // One frame outside the measurement takes the first-use costs. The counters and clocks are read
  // after it, so their differences divided by frames hold repeated frames alone.
  one();
  const platform::TD3D11Counters before = platform::D3D11Counters();
  auto start = std::chrono::steady_clock::now();
  const double cpu = ProcessCPUSeconds(), issue = ThreadCPUSeconds();
  for (int f = 0; f < frames; ++f) one();
  // Initialisers in braces run left to right, so the wall clock is read before the two CPU clocks,
  // and all three before the picture is copied.
  TTiming t{Seconds(start) / frames, (ProcessCPUSeconds() - cpu) / frames, (ThreadCPUSeconds() - issue) / frames, {}};
  t.Picture.resize(size_t(W) * H);
  for (int y = 0; y < H; ++y) std::memcpy(&t.Picture[size_t(y) * W], frame->Row32(y), size_t(W) * 4);
  const platform::TD3D11Counters after = platform::D3D11Counters();
  std::printf("tiles: %zu; per frame: %.0f draws, %.0f flushes, %.0f buffer uploads of %.0f KB\n", mt->Tiles.size(),
              double(after.Draws - before.Draws) / frames, double(after.Flushes - before.Flushes) / frames,
              double(after.BufferUploads - before.BufferUploads) / frames,
              double(after.BufferBytesUploaded - before.BufferBytesUploaded) / frames / 1024);
  return t;
}

// ---- Plain OpenGL -------------------------------------------------------------------

const char* kVS = R"(#version 330 core
in vec2 aPos; in vec2 aTex; in vec4 aColor;
out vec2 vTex; out vec4 vColor;
const vec2 uSize = vec2(1920.0, 1080.0);
void main() {
  gl_Position = vec4(aPos.x * 2.0 / uSize.x - 1.0, 1.0 - aPos.y * 2.0 / uSize.y, 0.0, 1.0);
  vTex = aTex; vColor = aColor;
})";
// One program serves both kinds of draw: tiles pass white vertices and keep the texture's colour,
// quads bind a white texture and keep the vertex colour.
const char* kFS = R"(#version 330 core
in vec2 vTex; in vec4 vColor; out vec4 oColor;
uniform sampler2D uTex;
void main() { oColor = texture(uTex, vTex) * vColor; })";

// Eight tightly packed floats, 32 bytes. The byte offsets 0, 8 and 16 given to VertexAttribPointer
// follow this order, so the two must change together.
struct TPlainVertex {
  float X, Y, U, V, R, G, B, A;
};

// Sets up every GL object first, then times the same sequence as RunScreen: a warm-up frame, the
// measured frames, and a copy of the last picture. Without a context it returns zero times and an
// empty picture, which ComparePictures reports as different from a full one.
TTiming RunPlain(int frames, TSysBitmap* image, const std::vector<TBenchQuad>& quads) {
  using namespace platform;
  TD3DLockGuard lock;
  TGLContext* ctx = TGLContext::Create();
  if (!ctx || !MakeContextCurrent(ctx)) return {};
  const TGLFunctions& gl = ctx->GL();
  auto compile = [&](GLenum kind, const char* src) {
    GLuint s = gl.CreateShader(kind);
    gl.ShaderSource(s, 1, &src, nullptr);
    gl.CompileShader(s);
    return s;
  };
  GLuint prog = gl.CreateProgram();
  gl.AttachShader(prog, compile(GL_VERTEX_SHADER, kVS));
  gl.AttachShader(prog, compile(GL_FRAGMENT_SHADER, kFS));
  gl.LinkProgram(prog);
  gl.UseProgram(prog);
  // A uniform is set on the program in use, so this has to follow UseProgram. Unit 0 is the one
  // that the frame code activates.
  gl.Uniform1i(gl.GetUniformLocation(prog, "uTex"), 0);
  // The tiles: the same cut as the screen's tiles (510-pixel steps), each its own texture.
  struct TTile {
    GLuint Tex;
    int X, Y, W, H;
  };
  std::vector<TTile> tiles;
  std::vector<uint32_t> buf;
  // Steps of 510 over 4096 give 9 starts per axis, 81 tiles in all. The last start is 4080, which
  // leaves a tile 16 pixels wide or high.
  for (int y = 0; y < Side; y += 510)
    for (int x = 0; x < Side; x += 510) {
      TTile t{0, x, y, std::min(510, Side - x), std::min(510, Side - y)};
      const int tw = 512, th = 512;
      buf.assign(size_t(tw) * th, 0);
      // Each texture holds its tile plus a border of neighbouring pixels, so linear filtering at a
      // tile's edge blends with the real neighbour and shows no seam. Beyond the image the edge
      // pixel repeats: at x = 0, i = 0 the column is -1, clamped to 0.
      for (int j = 0; j < th; ++j)
        for (int i = 0; i < tw; ++i)
          buf[size_t(j) * tw + i] = image->Row32(std::clamp(y - 1 + j, 0, Side - 1))[std::clamp(x - 1 + i, 0, Side - 1)];
      gl.GenTextures(1, &t.Tex);
      gl.BindTexture(GL_TEXTURE_2D, t.Tex);
      gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tw, th, 0, GL_BGRA, GL_UNSIGNED_BYTE, buf.data());
      // The default minifying filter expects mipmaps. With level 0 alone the texture would be
      // incomplete and would not sample its image.
      gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      tiles.push_back(t);
    }
  GLuint white;
  const uint32_t whitePx[16] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  gl.GenTextures(1, &white);
  gl.BindTexture(GL_TEXTURE_2D, white);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_BGRA, GL_UNSIGNED_BYTE, whitePx);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  GLuint target, fbo;
  gl.GenTextures(1, &target);
  gl.BindTexture(GL_TEXTURE_2D, target);
  // No pixels are passed: this only allocates the storage that the framebuffer draws into.
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  gl.GenFramebuffers(1, &fbo);
  gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
  gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  gl.Viewport(0, 0, W, H);
  GLuint vao, vbo;
  gl.GenVertexArrays(1, &vao);
  // The core profile needs a bound vertex array before attributes can be set up. Each
  // VertexAttribPointer call below also records the buffer bound at that moment, so vbo is bound
  // first.
  gl.BindVertexArray(vao);
  gl.GenBuffers(1, &vbo);
  gl.BindBuffer(GL_ARRAY_BUFFER, vbo);
  const GLint aPos = gl.GetAttribLocation(prog, "aPos"), aTex = gl.GetAttribLocation(prog, "aTex"),
              aColor = gl.GetAttribLocation(prog, "aColor");
  gl.EnableVertexAttribArray(aPos);
  gl.EnableVertexAttribArray(aTex);
  gl.EnableVertexAttribArray(aColor);
  gl.VertexAttribPointer(aPos, 2, GL_FLOAT, GL_FALSE, sizeof(TPlainVertex), nullptr);
  gl.VertexAttribPointer(aTex, 2, GL_FLOAT, GL_FALSE, sizeof(TPlainVertex), reinterpret_cast<void*>(8));
  gl.VertexAttribPointer(aColor, 4, GL_FLOAT, GL_FALSE, sizeof(TPlainVertex), reinterpret_cast<void*>(16));
  gl.Enable(GL_BLEND);
  // Alpha uses the factor GL_ONE so that the opaque target stays opaque: 0.753 + 1 × 0.247 = 1.
  // With GL_SRC_ALPHA it would fall to about 0.81, and the comparison includes alpha.
  gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  std::vector<uint8_t> pixels(size_t(W) * H * 4);
  std::vector<TPlainVertex> v;
  auto put = [&](float x, float y, float u, float t, uint32_t c) {
    v.push_back({x, y, u, t, float((c >> 16) & 0xFF) / 255, float((c >> 8) & 0xFF) / 255, float(c & 0xFF) / 255,
                 float(c >> 24) / 255});
  };
  // A quad with a one-pixel ring fading to alpha 0: 3 × 3 cells, 18 triangles, each
  // cell cut along its top-left to bottom-right diagonal as the screen cuts it.
  auto aaQuad = [&](const TBenchQuad& q) {
    const float xs[4] = {q.X - 1, q.X, q.X + q.W, q.X + q.W + 1}, ys[4] = {q.Y - 1, q.Y, q.Y + q.H, q.Y + q.H + 1};
    // Indices 1 and 2 are the quad's own corners; the others lie on the outer ring. Those keep
    // their colour and lose only alpha, 0xC0FF8000 becoming 0x00FF8000, so the ring fades without
    // shifting towards black.
    auto col = [&](int i, int j) { return (i == 1 || i == 2) && (j == 1 || j == 2) ? q.Color : q.Color & 0xFFFFFFu; };
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        // Six vertices make the cell's two triangles, 54 per quad. The coordinates 0.5, 0.5 stay
        // in the middle of the white texture.
        put(xs[i], ys[j], 0.5f, 0.5f, col(i, j));
        put(xs[i + 1], ys[j], 0.5f, 0.5f, col(i + 1, j));
        put(xs[i + 1], ys[j + 1], 0.5f, 0.5f, col(i + 1, j + 1));
        put(xs[i], ys[j], 0.5f, 0.5f, col(i, j));
        put(xs[i + 1], ys[j + 1], 0.5f, 0.5f, col(i + 1, j + 1));
        put(xs[i], ys[j + 1], 0.5f, 0.5f, col(i, j + 1));
      }
  };
  auto draw = [&] {
    // Replaces the storage of the same buffer object, so the attribute setup stays valid. Clearing
    // v afterwards keeps its capacity for the next draw and stops vertices from being drawn twice.
    gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(TPlainVertex)), v.data(), GL_STREAM_DRAW);
    gl.DrawArrays(GL_TRIANGLES, 0, GLsizei(v.size()));
    v.clear();
  };
  auto one = [&] {
    const float black[4] = {0, 0, 0, 1};
    gl.ClearBufferfv(GL_COLOR, 0, black);
    gl.ActiveTexture(GL_TEXTURE0);
    const float x0 = (W - H) / 2.0f;
    for (const TTile& t : tiles) {
      gl.BindTexture(GL_TEXTURE_2D, t.Tex);
      // Neighbouring tiles compute their shared edge from the same whole number, so they meet
      // exactly: the first tile's right and the second's left are both 420 + 510 × Scale, about
      // 554.47.
      const float l = x0 + t.X * Scale, r = x0 + (t.X + t.W) * Scale, tp = t.Y * Scale, b = (t.Y + t.H) * Scale;
      // Skips the one-pixel border. A full tile samples from 1/512 to 511/512, a 16-pixel one up
      // to 17/512.
      const float u0 = 1 / 512.0f, v0 = 1 / 512.0f, u1 = (t.W + 1) / 512.0f, v1 = (t.H + 1) / 512.0f;
      put(l, tp, u0, v0, 0xFFFFFFFFu), put(r, tp, u1, v0, 0xFFFFFFFFu), put(l, b, u0, v1, 0xFFFFFFFFu);
      put(r, tp, u1, v0, 0xFFFFFFFFu), put(r, b, u1, v1, 0xFFFFFFFFu), put(l, b, u0, v1, 0xFFFFFFFFu);
      draw();
    }
    gl.BindTexture(GL_TEXTURE_2D, white);
    for (const TBenchQuad& q : quads) {
      aaQuad(q);
      draw();
    }
    // Reading into client memory waits for the draws to finish, so the frame's time includes them.
    // A row is 7680 bytes, a multiple of the default pack alignment of 4, so no padding is added.
    gl.ReadPixels(0, 0, W, H, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
  };
  one();
  auto start = std::chrono::steady_clock::now();
  const double cpu = ProcessCPUSeconds(), issue = ThreadCPUSeconds();
  for (int f = 0; f < frames; ++f) one();
  TTiming t{Seconds(start) / frames, (ProcessCPUSeconds() - cpu) / frames, (ThreadCPUSeconds() - issue) / frames, {}};
  // GL's rows run bottom up.
  t.Picture.resize(size_t(W) * H);
  // Picture row 0 comes from GL row 1079, which matches the row order of RunScreen's picture.
  for (int y = 0; y < H; ++y) std::memcpy(&t.Picture[size_t(y) * W], &pixels[size_t(H - 1 - y) * W * 4], size_t(W) * 4);
  // The objects are deleted while their context is still current; only then is it released and
  // destroyed.
  gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
  gl.DeleteFramebuffers(1, &fbo);
  gl.DeleteBuffers(1, &vbo);
  gl.DeleteVertexArrays(1, &vao);
  gl.DeleteTextures(1, &target);
  gl.DeleteTextures(1, &white);
  for (TTile& tl : tiles) gl.DeleteTextures(1, &tl.Tex);
  gl.DeleteProgram(prog);
  ReleaseCurrentContext();
  delete ctx;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, so the division by frames cannot be
  // by zero.
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  InitCore();
  InitImaging();
  InitCodecs();
  InitRender3D();
  if (!Direct3DAvailable()) {
    std::printf("OpenGL 3.3 is not available here\n");
    return 1;
  }
  bool ok = true;
  {
    // The image and quads live in this inner block, so they are destroyed before the Finalize
    // calls below.
    const std::string only = argc > 2 ? argv[2] : "";
    auto image = MakeImage();
    const auto quads = MakeQuads();
    if (only == "screen" || only == "plain") {
      const TTiming t = only == "screen" ? RunScreen(frames, image.Get(), quads) : RunPlain(frames, image.Get(), quads);
      std::printf("%s: %.2f ms per frame, CPU %.2f ms per frame (issuing thread %.2f ms)\n", only.c_str(), t.Wall * 1000,
                  t.CPU * 1000, t.Issue * 1000);
    } else {
      const TTiming plain = RunPlain(frames, image.Get(), quads);
      const TTiming ours = RunScreen(frames, image.Get(), quads);
      // Plain GL runs on both sides of the screen's run, so a machine that slows down or speeds up
      // meanwhile shows as a gap between the two. The smaller of each figure is the reference, so
      // wall and CPU time may come from different runs.
      const TTiming plain2 = RunPlain(frames, image.Get(), quads);
      const double ref = std::min(plain.Wall, plain2.Wall), refCPU = std::min(plain.CPU, plain2.CPU),
                   refIssue = std::min(plain.Issue, plain2.Issue);
      std::printf("frames: %d of %dx%d, a %dx%d tiled image and %d antialiased quads, read back\n", frames, W, H,
                  Side, Side, Quads);
      std::printf("plain GL: %.2f ms per frame, CPU %.2f ms per frame, issuing thread %.2f ms (runs before and after: "
                  "%.2f and %.2f ms)\n",
                  ref * 1000, refCPU * 1000, refIssue * 1000, plain.Wall * 1000, plain2.Wall * 1000);
      std::printf("3D screen: %.2f ms per frame, CPU %.2f ms per frame, issuing thread %.2f ms\n", ours.Wall * 1000,
                  ours.CPU * 1000, ours.Issue * 1000);
      // Both draw the same picture, or the times compare nothing.
      int largest = 0;
      int64_t beyond = 0;
      ComparePictures(plain.Picture, ours.Picture, PictureTolerance, largest, beyond);
      std::printf("pictures: largest channel difference %d, %lld pixels differ by more than %d\n", largest,
                  static_cast<long long>(beyond), PictureTolerance);
      if (beyond > 0) {
        std::printf("the 3D screen's picture differs from plain GL's: no ratio\n");
        ok = false;
      } else {
        // Above 1 the screen is the faster: 6 ms for plain GL against 4 ms gives 1.50.
        std::printf("ratio=%.2f\n", ours.Wall > 0 ? ref / ours.Wall : 0.0);
      }
    }
  }
  // Shuts the libraries down in the reverse order of their start.
  FinalizeRender3D();
  FinalizeCodecs();
  FinalizeImaging();
  FinalizeCore();
  return ok ? 0 : 1;
}

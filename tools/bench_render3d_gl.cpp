/*
 * Renders a scene of textured quads into a texture through a framebuffer object and times each
 * frame from the clear to the copy of its pixels in memory. Shaders, textures, buffers and vertex
 * layout are set up once, so the frame loop only clears, uploads vertices, draws and reads back.
 * GL errors gate the result: one raised during setup skips the loop, one raised in the loop turns
 * the rate into 0. All GL calls run with the lock held and the context current, the deletions
 * included.
 */
#include "tools/bench_render3d_gl.h"

#include <algorithm>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/GLContext.h"

namespace qv::bench {

using namespace platform;

namespace {

// The engine's matrix vertex shader and premultiplied tint pixel shader, in plain
// GLSL; y is flipped so that row 0 of the target is the top, as the engine draws.
const char* kVS = R"(#version 330 core
uniform mat4 Projection;
in vec4 POSITION;
in vec4 TEXCOORD;
in vec4 COLOR;
out vec4 vTexCoord;
out vec4 vColor;
void main() {
  gl_Position = vec4(POSITION.xyz, 1.0) * Projection;
  gl_Position.y = -gl_Position.y;
  vTexCoord = TEXCOORD;
  vColor = COLOR;
}
)";
// The texel is premultiplied, so it is divided by its alpha before tinting and multiplied by the
// new alpha afterwards. With texel red 0.25, alpha 0.5 and a tint of red 1, alpha 0.5, straight
// red is 0.5, the new alpha 0.25 and the output red 0.125. Zero alpha gives black instead of a
// division by zero.
const char* kPS = R"(#version 330 core
uniform sampler2D Image;
in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 Target;
void main() {
  vec4 texel = texture(Image, vTexCoord.xy);
  texel.rgb = texel.a > 0.0 ? texel.rgb / texel.a : vec3(0.0);
  texel *= vColor;
  Target = vec4(texel.rgb * texel.a, texel.a);
}
)";

// Returns 0 when compilation fails; attaching shader 0 then raises a GL error, which the check
// before the frame loop picks up.
GLuint Compile(const TGLFunctions& gl, GLenum stage, const char* text) {
  GLuint s = gl.CreateShader(stage);
  gl.ShaderSource(s, 1, &text, nullptr);
  gl.CompileShader(s);
  GLint ok = 0;
  gl.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
  return ok ? s : 0;
}

}  // namespace

double ThreadCPUSeconds() {
  timespec t{};
  // Counts this thread only, so work done on a driver's own threads is not in the figure.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double RunPlainGL(const TPlainGLScene& scene, int frames, bool perQuad, std::vector<uint8_t>* lastFrame,
                  double* submitCPU) {
  TGLContext* ctx = TGLContext::Create();
  if (!ctx) return 0;
  double fps = 0;
  {
    // The reference makes its context current once and keeps it for the whole run.
    TD3DLockGuard lock;
    const TGLFunctions& gl = ctx->GL();
    if (MakeContextCurrent(ctx)) {
      GLuint vs = Compile(gl, GL_VERTEX_SHADER, kVS), ps = Compile(gl, GL_FRAGMENT_SHADER, kPS);
      GLuint program = gl.CreateProgram();
      gl.AttachShader(program, vs);
      gl.AttachShader(program, ps);
      gl.LinkProgram(program);
      gl.UseProgram(program);
      // GL_TRUE transposes the row-major array into GL's column-major storage; the translation in
      // elements 12 and 13 then reaches x and y in the shader's vector-times-matrix product.
      gl.UniformMatrix4fv(gl.GetUniformLocation(program, "Projection"), 1, GL_TRUE, scene.Projection);
      gl.Uniform1i(gl.GetUniformLocation(program, "Image"), 0);

      GLuint texture = 0, target = 0, fbo = 0, vao = 0, vbo = 0;
      gl.GenTextures(1, &texture);
      gl.ActiveTexture(GL_TEXTURE0);
      gl.BindTexture(GL_TEXTURE_2D, texture);
      gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
      gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, scene.TextureSize, scene.TextureSize, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                    scene.Texture.data());
      gl.GenTextures(1, &target);
      gl.BindTexture(GL_TEXTURE_2D, target);
      gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
      gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, scene.Width, scene.Height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
      // Creating the target replaced the binding on unit 0; without this the quads would sample
      // the texture they are drawn into.
      gl.BindTexture(GL_TEXTURE_2D, texture);
      gl.GenFramebuffers(1, &fbo);
      gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
      gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
      gl.Viewport(0, 0, scene.Width, scene.Height);
      gl.Enable(GL_BLEND);
      // Colours leave the shader premultiplied, hence GL_ONE for the source. At alpha 0.75 a
      // quarter of the destination remains.
      gl.BlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

      const GLsizei stride = sizeof(TQuadVertex);
      const GLsizeiptr all = GLsizeiptr(scene.Vertices.size() * sizeof(TQuadVertex));
      gl.GenVertexArrays(1, &vao);
      gl.BindVertexArray(vao);
      gl.GenBuffers(1, &vbo);
      gl.BindBuffer(GL_ARRAY_BUFFER, vbo);
      // A vertex takes 48 bytes, so the per-quad buffer is 288 bytes, rewritten before every draw.
      gl.BufferData(GL_ARRAY_BUFFER, perQuad ? 6 * stride : all, nullptr, GL_DYNAMIC_DRAW);
      const char* names[3] = {"POSITION", "TEXCOORD", "COLOR"};
      for (int i = 0; i < 3; ++i) {
        GLint loc = gl.GetAttribLocation(program, names[i]);
        if (loc < 0) continue;
        gl.EnableVertexAttribArray(GLuint(loc));
        // The offsets 0, 16 and 32 follow the order of Pos, Tex and Color in TQuadVertex.
        gl.VertexAttribPointer(GLuint(loc), 4, GL_FLOAT, GL_FALSE, stride,
                               reinterpret_cast<const void*>(uintptr_t(i * 16)));
      }

      std::vector<uint8_t> frame(size_t(scene.Width) * scene.Height * 4);
      GLuint pbo = 0;
      gl.GenBuffers(1, &pbo);
      gl.BindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
      gl.BufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(frame.size()), nullptr, GL_STREAM_READ);
      gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
      const float black[4] = {0, 0, 0, 1};
      const int quads = int(scene.Vertices.size() / 6);
      bool ok = gl.GetError() == GL_NO_ERROR;
      double best = 1e9, bestSubmit = 1e9;
      for (int f = 0; f < frames && ok; ++f) {
        auto start = std::chrono::steady_clock::now();
        double cpu = ThreadCPUSeconds();
        gl.ClearBufferfv(GL_COLOR, 0, black);
        if (perQuad) {
          for (int q = 0; q < quads; ++q) {
            gl.BufferSubData(GL_ARRAY_BUFFER, 0, 6 * stride, &scene.Vertices[size_t(q) * 6]);
            gl.DrawArrays(GL_TRIANGLES, 0, 6);
          }
        } else {
          gl.BufferSubData(GL_ARRAY_BUFFER, 0, all, scene.Vertices.data());
          gl.DrawArrays(GL_TRIANGLES, 0, GLsizei(scene.Vertices.size()));
        }
        bestSubmit = std::min(bestSubmit, ThreadCPUSeconds() - cpu);
        // Read back through a pixel-buffer object into memory, as the engine does.
        gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.BindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
        // With a pack buffer bound, the null pointer is offset 0 in that buffer.
        gl.ReadPixels(0, 0, scene.Width, scene.Height, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        // Mapping waits until the pixels have arrived, so the frame time includes the rendering.
        if (const void* p = gl.MapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(frame.size()), GL_MAP_READ_BIT))
          std::memcpy(frame.data(), p, frame.size());
        gl.UnmapBuffer(GL_PIXEL_PACK_BUFFER);
        gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
      ok = ok && gl.GetError() == GL_NO_ERROR;
      if (ok && best > 0) fps = 1 / best;
      // Also filled after a GL error, with zeros if no frame ran; left untouched when the context
      // could not be made current.
      if (lastFrame) *lastFrame = frame;
      if (submitCPU) *submitCPU = bestSubmit;
      gl.DeleteBuffers(1, &vbo);
      gl.DeleteBuffers(1, &pbo);
      gl.DeleteVertexArrays(1, &vao);
      gl.DeleteFramebuffers(1, &fbo);
      GLuint textures[2] = {texture, target};
      gl.DeleteTextures(2, textures);
      gl.DeleteProgram(program);
      gl.DeleteShader(vs);
      gl.DeleteShader(ps);
    }
  }
  delete ctx;
  return fps;
}

}  // namespace qv::bench

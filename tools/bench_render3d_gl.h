// The render benchmark's reference: the same scene drawn with plain OpenGL calls on a
// context of its own, no engine and no Direct3D stand-in in between.
#pragma once
#include <cstdint>
#include <vector>

namespace qv::bench {

// One vertex as the engine's GPU layout holds it: position, texture coordinates,
// colour, four floats each.
struct TQuadVertex {
  float Pos[4];
  float Tex[4];
  float Color[4];
};

struct TPlainGLScene {
  int Width = 0, Height = 0;
  std::vector<TQuadVertex> Vertices;  // six per quad
  std::vector<uint32_t> Texture;      // premultiplied BGRA texels, TextureSize squared
  int TextureSize = 0;
  float Projection[16] = {};          // row-major, applied to the position as a row vector
};

// Draws frames of the scene (one upload and draw per quad when perQuad, else one of
// everything), reading each frame back into memory; frames per second of the fastest
// frame, 0 on failure.
// lastFrame, when given, receives the last frame: BGRA rows, the top row first;
// submitCPU, when given, the least CPU time of this thread spent issuing one frame's
// draws (the read-back excluded), in seconds.
double RunPlainGL(const TPlainGLScene& scene, int frames, bool perQuad, std::vector<uint8_t>* lastFrame = nullptr,
                  double* submitCPU = nullptr);

// CPU time of the calling thread, in seconds.
double ThreadCPUSeconds();

}  // namespace qv::bench

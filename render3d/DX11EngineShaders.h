// The engine's own shader table: 10 slots (two vertex shaders, eight pixel shaders).
#pragma once
#include <string>

namespace qv {

enum : int {
  esMatrixVS = 0,      // position × "ProjMatrix"
  esClearVS = 1,       // pixel positions around the viewport centre
  esTexture = 2,       // the texture sample
  esPremulTint = 3,    // premultiplied texture × vertex colour
  esPremulFade = 4,    // premultiplied texture × vertex alpha
  esPremulWhite = 5,   // as slot 3
  esStraightTint = 6,  // straight texture × vertex colour
  esStraightFade = 7,  // straight texture, alpha × vertex alpha
  esStraightWhite = 8, // as slot 6
  esSolid = 9,         // vertex colour
  EngineShaderCount = 10
};

// The entry of a slot; empty outside 0..9.
const std::string& EngineShader(int slot);
// Replaces an entry (development and tests); InitDX11EngineShaders restores the table.
void SetEngineShader(int slot, const std::string& entry);

void InitDX11EngineShaders();

}  // namespace qv

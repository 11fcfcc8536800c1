// The GLSL sources of render3d/Kro/Shaders/Sources11, compiled into the program, and
// the folder a shader-table entry that names a file is read from at run time.
#pragma once
#include <string>

namespace qv {

struct TEmbeddedShader {
  const char* Name;
  const char* Text;
};
extern const TEmbeddedShader EmbeddedShaders[];
extern const int EmbeddedShaderCount;

// The text of a built-in source file by name; empty when there is none.
std::string EmbeddedShaderText(const std::string& name);

// The developer folder of shader sources (with a trailing separator).
std::string ShaderSourceFolder();
void SetShaderSourceFolder(const std::string& folder);

}  // namespace qv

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

// Reads a shader source file as the build embeds it: each line that begins
// `#include "name"` is replaced by the text of that file (from the including file's
// folder, its own includes expanded, one final line end dropped). False, with the
// reason in error, when a file is missing, includes itself or names no file.
bool ReadShaderSource(const std::string& file, std::string& text, std::string& error);

// The developer folder of shader sources (with a trailing separator).
std::string ShaderSourceFolder();
void SetShaderSourceFolder(const std::string& folder);

}  // namespace qv

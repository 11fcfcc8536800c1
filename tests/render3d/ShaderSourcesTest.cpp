/*
 * Checks how shader sources are read: ReadShaderSource replaces #include lines with the text of
 * the named file, and CompileShaderSources builds shaders from the result. The first test compares
 * the texts built into the program with the same files in the developer folder. The second writes
 * small files into a folder named after the process id, reads the good and the failing ones, then
 * removes the folder.
 */
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "render3d/DX11ShaderWrappers.h"
#include "render3d/ShaderSources.h"

using namespace qv;

namespace {

// Binary mode keeps newlines as written, which the exact comparisons rely on. A failed open ends
// this helper only; the calling test goes on.
void WriteText(const std::string& file, const std::string& text) {
  FILE* f = fopen(file.c_str(), "wb");
  ASSERT_TRUE(f) << file;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

}  // namespace

// The build expands includes in its own script and the developer folder is read by the
// program: both must give every source the same text.
TEST(ShaderSources, EveryBuiltInSourceIsTheFolderFileWithItsIncludes) {
  int including = 0;
  for (int i = 0; i < EmbeddedShaderCount; ++i) {
    const std::string name = EmbeddedShaders[i].Name;
    std::string text, error;
    ASSERT_TRUE(ReadShaderSource(ShaderSourceFolder() + name, text, error)) << error;
    EXPECT_EQ(text, EmbeddedShaders[i].Text) << name;
    EXPECT_EQ(text.find("#include"), std::string::npos) << name;
    // The file is read again without expansion, since the expanded text no longer shows whether it
    // had includes.
    std::string raw;
    if (FILE* f = fopen((ShaderSourceFolder() + name).c_str(), "rb")) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) raw.append(buf, n);
      fclose(f);
    }
    if (raw.find("#include \"") != std::string::npos) ++including;
  }
  // Nested includes among them (the colour grades include the volume lookup).
  EXPECT_GE(including, 5);
  EXPECT_NE(EmbeddedShaderText("color_grading_ps.glsl").find("vec3 Lookup(sampler3D lut"), std::string::npos);
}

TEST(ShaderSources, IncludesExpandInPlaceAndFailClearly) {
  const std::string dir = testing::TempDir() + std::to_string(getpid()) + "_qv_shader_includes/";
  // The lost.glsl case needs this file to be absent, so a leftover in a folder of the same name
  // goes first.
  std::remove((dir + "missing.glsl").c_str());
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  WriteText(dir + "inner.glsl", "float Inner() { return 0.5; }\n");
  // No newline ends this file, unlike inner.glsl. The expected text has one line break after
  // either, so an include adds a break where the file lacks it.
  WriteText(dir + "outer.glsl", "#include \"inner.glsl\"\nfloat Outer() { return Inner(); }");
  WriteText(dir + "main_ps.glsl",
            "#version 330 core\n#include \"outer.glsl\"\n#include \"inner.glsl\" trailing words\n"
            "  #include \"not_a_directive.glsl\"\nvoid main() {}\n");
  WriteText(dir + "self.glsl", "#include \"loop.glsl\"\n");
  WriteText(dir + "loop.glsl", "#include \"self.glsl\"\n");
  WriteText(dir + "unnamed.glsl", "#include \"\"\n");
  WriteText(dir + "open_quote.glsl", "#include \"inner.glsl\n");
  WriteText(dir + "lost.glsl", "#version 330 core\n#include \"missing.glsl\"\n");

  std::string text, error;
  ASSERT_TRUE(ReadShaderSource(dir + "main_ps.glsl", text, error)) << error;
  // inner.glsl appears twice, through outer.glsl and directly: a repeated include is expanded
  // again and is not taken for a loop. Words after the closing quote are dropped, and an indented
  // #include stays as plain text.
  EXPECT_EQ(text,
            "#version 330 core\nfloat Inner() { return 0.5; }\nfloat Outer() { return Inner(); }\n"
            "float Inner() { return 0.5; }\n  #include \"not_a_directive.glsl\"\nvoid main() {}\n");

  struct TCase {
    const char* File;
    std::string Error;
  };
  const TCase cases[] = {
      {"self.glsl", dir + "self.glsl: includes itself"},
      {"unnamed.glsl", dir + "unnamed.glsl: an #include line names no file"},
      {"open_quote.glsl", dir + "open_quote.glsl: an #include line names no file"},
      {"lost.glsl", "File not Found: \"" + dir + "missing.glsl\""},
      {"absent.glsl", "File not Found: \"" + dir + "absent.glsl\""},
  };
  for (const TCase& c : cases) {
    // Stale text shows that a failed read empties the output.
    text = "stale";
    EXPECT_FALSE(ReadShaderSource(dir + c.File, text, error)) << c.File;
    EXPECT_EQ(error, c.Error);
    EXPECT_TRUE(text.empty()) << c.File;
  }

  // The run-time file path compiles the expanded text, and refuses a broken include.
  TShadersCode code;
  CompileShaderSources(code, ShaderSourceFolder() + "color.glsl", dir + "main_ps.glsl", "VS", "PS");
  EXPECT_TRUE(code.Compiled);
  EXPECT_NE(code.PixelCode.find("float Outer() { return Inner(); }"), std::string::npos);
  // The same code object is used again, so Compiled has to fall back from true to false.
  CompileShaderSources(code, ShaderSourceFolder() + "color.glsl", dir + "lost.glsl", "VS", "PS");
  EXPECT_FALSE(code.Compiled);
  std::filesystem::remove_all(dir);
}

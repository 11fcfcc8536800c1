#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "render3d/DrawerShaders.h"

using namespace qv;

namespace {

// Whether the reference compiler takes the code as a fragment shader.
bool PassesReferenceCompiler(const std::string& code, const std::string& name) {
  const std::string file = testing::TempDir() + std::to_string(getpid()) + "_qv_shader_" + name + ".frag";
  FILE* f = fopen(file.c_str(), "wb");
  if (!f) return false;
  fwrite(code.data(), 1, code.size(), f);
  fclose(f);
  const bool ok = std::system(("glslangValidator -S frag '" + file + "' >/dev/null 2>&1").c_str()) == 0;
  std::remove(file.c_str());
  return ok;
}

}  // namespace

// Every shader of the drawer's tables compiles with the reference GLSL compiler (not
// only with the driver of this machine).
TEST(DrawerShaders, EveryEntryPassesTheReferenceCompiler) {
  ASSERT_EQ(std::system("command -v glslangValidator >/dev/null 2>&1"), 0) << "glslang-tools is not installed";
  int checked = 0;
  for (int table : {stDrawer, stVideo, stConversion, stPrivate}) {
    const int size = table == stDrawer  ? DrawerTableSize
                     : table == stVideo ? VideoTableSize
                     : table == stConversion ? ConversionTableSize
                                             : PrivateTableSize;
    for (int i = 0; i < size; ++i) {
      const std::string& code = DrawerShaderEntry(table, i);
      if (*DrawerShaderFile(table, i) == 0) {
        EXPECT_TRUE(code.empty()) << table << "/" << i;
        continue;
      }
      ASSERT_FALSE(code.empty()) << DrawerShaderFile(table, i);
      EXPECT_TRUE(PassesReferenceCompiler(code, std::to_string(table) + "_" + std::to_string(i)))
          << DrawerShaderFile(table, i);
      ++checked;
    }
  }
  EXPECT_GE(checked, 29);
  // The output passes composed from the per-pixel conversions, every kind.
  for (int entry : {0, 4, 5, 9})
    for (int kind : {int(fkLayer), int(fkVideo), int(fkVideoLayer), fkVideo | fkFetchY, fkVideoLayer | fkFetchY,
                     fkVideo | fkChromaUV, fkVideoLayer | fkFetchY | fkChromaUV}) {
      const std::string code = FoldedConversionShader(entry, kind);
      ASSERT_FALSE(code.empty()) << entry << "/" << kind;
      EXPECT_TRUE(PassesReferenceCompiler(code, "fold_" + std::to_string(entry) + "_" + std::to_string(kind)))
          << entry << "/" << kind;
    }
  for (int kind : {fkVideo | fkSameMatrix, fkVideo | fkFetchY | fkChromaUV | fkSameMatrix})
    EXPECT_TRUE(PassesReferenceCompiler(FoldedConversionShader(5, kind), "fold_5_" + std::to_string(kind))) << kind;
  // Conversions that mix rows or weave fields have nothing to fold into.
  EXPECT_TRUE(FoldedConversionShader(1, fkVideo).empty());
  EXPECT_TRUE(FoldedConversionShader(2, fkLayer).empty());
  EXPECT_TRUE(FoldedConversionShader(5, fkLayer | fkFetchY).empty());
  EXPECT_TRUE(FoldedConversionShader(5, fkLayer | fkChromaUV).empty());
  // Only the YUV-709 entry writes the video's own YUV, and only with no layer over it.
  EXPECT_TRUE(FoldedConversionShader(4, fkVideo | fkSameMatrix).empty());
  EXPECT_TRUE(FoldedConversionShader(5, fkVideoLayer | fkSameMatrix).empty());
  // The check itself rejects broken code.
  EXPECT_FALSE(PassesReferenceCompiler("#version 330 core\nvoid main() { undefined_call(); }\n", "bad"));
}

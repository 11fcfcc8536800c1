#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "render3d/DrawerShaders.h"

using namespace qv;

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
      const std::string file = testing::TempDir() + "qv_shader_" + std::to_string(table) + "_" + std::to_string(i) + ".frag";
      FILE* f = fopen(file.c_str(), "wb");
      ASSERT_TRUE(f);
      fwrite(code.data(), 1, code.size(), f);
      fclose(f);
      EXPECT_EQ(std::system(("glslangValidator -S frag '" + file + "' >/dev/null 2>&1").c_str()), 0)
          << DrawerShaderFile(table, i);
      ++checked;
    }
  }
  EXPECT_GE(checked, 29);
  // The check itself rejects broken code.
  const std::string bad = testing::TempDir() + "qv_shader_bad.frag";
  FILE* f = fopen(bad.c_str(), "wb");
  ASSERT_TRUE(f);
  fputs("#version 330 core\nvoid main() { undefined_call(); }\n", f);
  fclose(f);
  EXPECT_NE(std::system(("glslangValidator -S frag '" + bad + "' >/dev/null 2>&1").c_str()), 0);
}

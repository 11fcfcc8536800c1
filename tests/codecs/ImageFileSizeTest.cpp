#include "codecs/ImageFileSize.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/FileTestDir.h"

using namespace qv;

// Sizes from the headers of pictures made by ImageMagick; truncated and foreign
// files give false, never a crash.
TEST(ImageFileSize, HeadersOfTheCommonKinds) {
  qvtest::TTestDir d;
  d.Write("x", "");
  struct {
    const char* file;
    const char* format;
    int w, h;
  } cases[] = {{"a.png", "PNG:", 37, 21},   {"b.jpg", "JPG:", 640, 9},  {"c.gif", "GIF:", 5, 300},
               {"d.bmp", "BMP3:", 800, 400}, {"e.bmp", "BMP:", 3, 2},    {"f.jpg", "JPG:", 1, 1}};
  for (const auto& c : cases) {
    std::string cmd = "convert -size " + std::to_string(c.w) + "x" + std::to_string(c.h) + " xc:red " + c.format +
                      d.Sys(c.file);
    if (std::string(c.file) == "f.jpg")  // a picture with a comment and EXIF-sized blocks before its frame
      cmd = "convert -size 1x1 xc:red -set comment \"" + std::string(3000, 'c') + "\" JPG:" + d.Sys(c.file);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    TSize size;
    EXPECT_TRUE(GetImageFileSize(d.U(c.file), size)) << c.file;
    EXPECT_EQ(size, (TSize{c.w, c.h})) << c.file;
  }
  std::string png = d.Read("a.png"), jpg = d.Read("b.jpg");
  d.Write("short.png", png.substr(0, 20));
  d.Write("short.jpg", jpg.substr(0, 30));
  d.Write("text.txt", "hello, this is not a picture at all");
  d.Write("empty.gif", "");
  d.Write("zero.gif", std::string("GIF89a\0\0\0\0", 10));
  for (const char* name : {"short.png", "short.jpg", "text.txt", "empty.gif", "zero.gif", "missing.png"}) {
    TSize size{5, 5};
    EXPECT_FALSE(GetImageFileSize(d.U(name), size)) << name;
    EXPECT_EQ(size, (TSize{0, 0})) << name;
  }
}

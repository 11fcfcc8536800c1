/*
 * Checks both forms of GetImageFileSize on files made on the spot in a test directory. One form
 * fills a TSize and answers whether a size was found; the other gives 16-bit width and height,
 * where larger sizes wrap and failure reads as 0 × 0. The second test also replaces the global
 * DefaultLevelChooser with one that swaps the sides, so turned sizes show that the loaders ran and
 * unturned ones that the header was read.
 */
#include "codecs/ImageFileSize.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fstream>

#include "codecs/PngTestUtil.h"
#include "core/FileTestDir.h"
#include "imaging/Image.h"
#include "imaging/ImageFixtures.h"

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
    // The 3000-byte comment puts the frame header, which holds the size, far into the file, so the
    // blocks before it have to be passed first.
    if (std::string(c.file) == "f.jpg")  // a picture with a comment and EXIF-sized blocks before its frame
      cmd = "convert -size 1x1 xc:red -set comment \"" + std::string(3000, 'c') + "\" JPG:" + d.Sys(c.file);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    TSize size;
    EXPECT_TRUE(GetImageFileSize(d.U(c.file), size)) << c.file;
    EXPECT_EQ(size, (TSize{c.w, c.h})) << c.file;
  }
  std::string png = d.Read("a.png"), jpg = d.Read("b.jpg");
  // In a PNG the width fills bytes 16 to 19 and the height 20 to 23, so these 20 bytes end just
  // before the height.
  d.Write("short.png", png.substr(0, 20));
  d.Write("short.jpg", jpg.substr(0, 30));
  d.Write("text.txt", "hello, this is not a picture at all");
  d.Write("empty.gif", "");
  d.Write("zero.gif", std::string("GIF89a\0\0\0\0", 10));
  for (const char* name : {"short.png", "short.jpg", "text.txt", "empty.gif", "zero.gif", "missing.png"}) {
    // Starting from 5 × 5 shows that a failed call sets the size to zero instead of leaving it
    // alone.
    TSize size{5, 5};
    EXPECT_FALSE(GetImageFileSize(d.U(name), size)) << name;
    EXPECT_EQ(size, (TSize{0, 0})) << name;
  }
}

namespace {

TLevelPostProcess SwapSides(void*, TImageParams& params) {
  std::swap(params.Width, params.Height);
  return nullptr;
}

// A container header: the count 4, then four name and value pairs, each string behind its 16-bit
// length. Sizes are passed as text, so a test can give one that is no number.
std::string GfxHeader(const std::string& width, const std::string& height) {
  std::string s = "ZKGF";
  qvtest::Put16(s, 4);
  for (std::string t : {std::string("File"), std::string("a.bmp"), std::string("Width"), width, std::string("Height"),
                        height, std::string("OriginalSize"), std::string("9")}) {
    qvtest::Put16(s, uint32_t(t.size()));
    s += t;
  }
  return s;
}

}  // namespace

// The kind follows the extension: header bytes for PNG, GIF, BMP and containers, the
// loaders (with the installed chooser) for everything else.
TEST(ImageFileSize, SixteenBitSizesByExtension) {
  qvtest::TTestDir d;
  auto tool = [&](const std::string& cmd) { ASSERT_TRUE(qvtest::RunTool(cmd)) << cmd; };
  // Wider than ImageMagick's policy allows: written here.
  d.Write("wide.png", pngtest::RawPng(pngtest::Header(70000, 10, 8, 0), std::string(10 * 70001, '\0')));
  d.Write("photo.PNG", d.Read("wide.png"));
  tool("convert -size 100x80 xc:red GIF:" + d.Sys("small.gif"));
  // A comment full of separator bytes stands before the first image.
  tool("gifsicle --logical-screen 500x400 --comment ',,,,,,,,,,,,,,,,' " + d.Sys("small.gif") + " -o " +
       d.Sys("screen.gif"));
  // Cut to 16 bits, the height -480 becomes 65536 - 480 = 65056. The 12 bytes of pixel data are
  // far too few for a 640-pixel row, so the size has to come from the header.
  d.Write("topdown.bmp", qvtest::MakeBmp(640, -480, 24, 0, {}, std::string(12, '\0')));
  tool("convert -size 30x20 xc:blue JPG:" + d.Sys("turned.jpg"));
  d.Write("turned.jfif", d.Read("turned.jpg"));
  tool("convert -size 30x20 xc:blue PNG:" + d.Sys("flat.png"));
  d.Write("header.zkgfx", GfxHeader("64", "48") + "no payload worth unpacking");
  d.Write("stored.bmp", GfxHeader("7", "5"));
  d.Write("bad.zkgfx", GfxHeader("64", "4x8"));
  d.Write("notpng.png", "GIF89a but named otherwise");

  const TLevelChooser saved = DefaultLevelChooser;
  DefaultLevelChooser = TLevelChooser::FromCode(&SwapSides, nullptr);
  struct {
    // The real width of 70000 wraps to 70000 - 65536 = 4464.
    const char* file;
    uint16_t w, h;
  } cases[] = {{"wide.png", 4464, 10},   {"photo.PNG", 4464, 10},    {"screen.gif", 100, 80},
               {"topdown.bmp", 640, 65056}, {"turned.jpg", 20, 30},    {"turned.jfif", 20, 30},
               {"flat.png", 30, 20},     {"header.zkgfx", 64, 48},   {"stored.bmp", 7, 5},
               {"bad.zkgfx", 0, 0},      {"notpng.png", 0, 0},       {"missing.gif", 0, 0}};
  for (const auto& c : cases) {
    uint16_t w = 1, h = 1;
    GetImageFileSize(d.U(c.file), w, h);
    EXPECT_EQ(w, c.w) << c.file;
    EXPECT_EQ(h, c.h) << c.file;
  }
  // The chooser is global, so later tests need the old one back; the EXPECT checks in the loop do
  // not return early and skip this.
  DefaultLevelChooser = saved;
  std::ifstream probe(d.Sys("screen.gif"), std::ios::binary);
  std::string screen((std::istreambuf_iterator<char>(probe)), std::istreambuf_iterator<char>());
  EXPECT_EQ(uint8_t(screen[6]) | uint8_t(screen[7]) << 8, 500) << "the logical screen differs from the image";
  EXPECT_NE(screen.find(",,,,,,,,"), std::string::npos) << "the comment is there";
}

// The chunk writers and pixel access. Files are made by libpng, read, written back
// chunk by chunk, checked by pngcheck and read again by libpng and ImageMagick.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/PngImage.h"
#include "codecs/PngTestUtil.h"
#include "core/FileTestDir.h"
#include "core/Streams.h"

using namespace qv;
using namespace pngtest;
using qvtest::TTestDir;

namespace {

// Tests what TPNGObject writes, and its access to single pixels, against files made by libpng.
// Most tests encode a spec, Load it, change writer settings or chunk contents on the object, Save
// it and examine the resulting bytes. Settings must therefore be changed between Load and Save.
// The round-trip test also runs the pngcheck and convert commands, which must be installed. The
// pixel test works on the loaded image directly and looks at its stored rows.
std::string StreamText(TMemoryStream* s) {
  return std::string(reinterpret_cast<const char*>(s->Memory()), size_t(s->GetSize()));
}

std::unique_ptr<TPNGObject> Load(const std::string& file) {
  auto png = std::make_unique<TPNGObject>();
  Ref<TMemoryStream> s(Create<TMemoryStream>());
  // The stream is still used after Free, so it is the Ref that keeps it alive until the function
  // ends.
  s->Free();
  s->WriteBuf(file.data(), int32_t(file.size()));
  // Writing leaves the position at the end; without the rewind there would be nothing left to
  // read.
  s->SetPosition(0);
  png->LoadFromStream(s.Get());
  return png;
}

// The whole file: signature, then every chunk in list order.
std::string Save(TPNGObject* png) {
  Ref<TMemoryStream> s(Create<TMemoryStream>());
  s->Free();
  // The chunks write only themselves, so the signature has to be put in front here.
  s->WriteBuf(kSignature.data(), 8);
  // A chunk that fails to save is recorded as a test failure, but the loop goes on and the caller
  // still gets the bytes written so far. Saving the same object again after a change of settings
  // is fine, as FilterChoiceFollowsWriteFilters does.
  for (int32_t i = 0; i < png->ChunkList.Count; ++i) EXPECT_TRUE(png->ChunkList.Item(i)->SaveToStream(s.Get()));
  return StreamText(s.Get());
}

// Output and exit status of a command.
std::string Shell(const std::string& cmd, int& status) {
  std::string out;
  // Error messages are merged into the output, so a failing check can show them.
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // This is the wait status, not the bare exit code; 0 still means a normal exit with code 0.
  status = pclose(p);
  return out;
}

std::string ImageMagickText(const TTestDir& dir, const std::string& name, const std::string& file) {
  dir.Write(name, file);
  int status = 0;
  // The txt: format lists every pixel with its colour, so equal texts mean equal images, whatever
  // the two files are called.
  std::string text = Shell("convert '" + dir.Sys(name) + "' txt:-", status);
  EXPECT_EQ(status, 0) << text;
  return text;
}

// Every stored row and the alpha plane.
std::string StoredImage(TPNGObject* png) {
  TChunkIHDR* h = png->HeaderChunk();
  // Counts only the bytes that hold pixels, using the bit count of the stored format: 37 pixels of
  // 4 bits take (148 + 7) / 8 = 19 bytes.
  const size_t rowBytes = (size_t(h->HeaderFields.Width) * h->BufferInfo.Header.BitCount + 7) / 8;
  std::string out;
  for (uint32_t y = 0; y < h->HeaderFields.Height; ++y) {
    out.append(reinterpret_cast<const char*>(png->RowAddress(int32_t(y))), rowBytes);
    // An image without an alpha plane returns null here and adds colour rows only; otherwise alpha
    // takes one byte per pixel.
    if (uint8_t* a = png->AlphaRowAddress(int32_t(y))) out.append(reinterpret_cast<const char*>(a), h->HeaderFields.Width);
  }
  return out;
}

// Filter type bytes of every row of a non-interlaced file.
std::vector<int> FilterBytes(const std::string& file, size_t rowLength) {
  std::vector<uint8_t> raw;
  std::string error;
  std::string data = ImageData(SplitChunks(file));
  EXPECT_TRUE(InflateBuffer(reinterpret_cast<const uint8_t*>(data.data()), data.size(), raw, error, 1 << 28)) << error;
  std::vector<int> types;
  // For 64 RGB pixels the step is 192 + 1 = 193 bytes, and each stop is at a filter byte.
  for (size_t at = 0; at < raw.size(); at += rowLength + 1) types.push_back(raw[at]);
  return types;
}

std::vector<png_color> Palette(int n) {
  std::vector<png_color> p;
  // The products wrap at 256, but as 37 is odd the red values stay distinct for up to 256 entries.
  // The first three are (0, 255, 0), (37, 244, 5) and (74, 233, 10), which PixelAccess counts on.
  for (int i = 0; i < n; ++i) p.push_back(png_color{uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 5)});
  return p;
}

}  // namespace

TEST(PngWriter, WrittenFilesPassPngcheckAndReadBackUnchanged) {
  struct TCase {
    int type, depth, interlace;
    uint8_t filters;
  } cases[] = {
      {0, 1, 0, TPNGObject::pfSub}, {0, 2, 0, TPNGObject::pfSub}, {0, 4, 1, TPNGObject::pfSub},
      {0, 8, 0, 31},                {0, 16, 0, TPNGObject::pfUp},  {2, 8, 0, 31},
      {2, 8, 1, TPNGObject::pfPaeth}, {2, 16, 0, TPNGObject::pfSub}, {3, 1, 0, TPNGObject::pfSub},
      {3, 2, 1, 31},                {3, 4, 0, TPNGObject::pfAverage}, {3, 8, 0, TPNGObject::pfNone},
      {6, 8, 0, 31},                {6, 8, 1, TPNGObject::pfSub},  {6, 16, 0, 0},
      {4, 8, 0, 31},
  };
  TTestDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " depth " << c.depth << " interlace " << c.interlace);
    TPngSpec spec(37, 23, c.type, c.depth, c.interlace);
    if (c.type == 3) {
      // Fills the palette for depths 1, 2 and 4 (2, 4 and 16 entries) but stops at 200 for depth
      // 8, so a palette shorter than the depth allows is covered too.
      spec.Palette = Palette(std::min(1 << c.depth, 200));
      // Entries without an alpha value of their own are opaque under the PNG rules.
      spec.Trns = {0, 128, 255};
    }
    auto rows = TestRows(spec);
    // The high byte comes first, so the low bytes are those at odd offsets.
    if (c.depth == 16)  // the stored image keeps high bytes; the file's low bytes must be 0 to compare
      for (auto& r : rows)
        for (size_t i = 1; i < r.size(); i += 2) r[i] = 0;
    const std::string original = WritePng(spec, rows);
    auto png = Load(original);
    png->WriteFilters = c.filters;
    const std::string written = Save(png.get());

    dir.Write("w.png", written);
    int status = 0;
    std::string report = Shell("pngcheck -v '" + dir.Sys("w.png") + "'", status);
    EXPECT_EQ(status, 0) << report;
    // Asks for the success message as well as the exit status.
    EXPECT_NE(report.find("No errors detected"), std::string::npos) << report;

    int w0, h0, w1, h1;
    EXPECT_EQ(DecodeWithLibpng(written, w1, h1), DecodeWithLibpng(original, w0, h0));
    // The image loaded from the written file is a temporary; it lives to the end of the full
    // expression, long enough for its rows to be copied.
    EXPECT_EQ(StoredImage(Load(written).get()), StoredImage(png.get()));
    EXPECT_EQ(ImageMagickText(dir, "w.png", written), ImageMagickText(dir, "o.png", original));
    // The header states the depth the rows hold, 2-bit images included.
    EXPECT_EQ(uint8_t(SplitChunks(written)[0].Data[8]), c.depth);
  }
}

TEST(PngWriter, FilterChoiceFollowsWriteFilters) {
  TPngSpec spec(64, 16, 2, 8, 0);
  auto png = Load(WritePng(spec, TestRows(spec)));
  png->WriteFilters = TPNGObject::pfSub;
  // Type 1 is Sub. As the only member of the set it must be used for every row, the first
  // included.
  for (int t : FilterBytes(Save(png.get()), 64 * 3)) EXPECT_EQ(t, 1);
  png->WriteFilters = 0;
  // An empty set means no filtering, type 0.
  for (int t : FilterBytes(Save(png.get()), 64 * 3)) EXPECT_EQ(t, 0);
  // A flat image: Up turns every row after the first into zeros and wins there.
  std::vector<std::vector<uint8_t>> flat(16, std::vector<uint8_t>(64 * 3));
  // All rows are alike but vary along their length. Sub leaves 3 * 13 = 39 in each byte after the
  // first pixel, while Up leaves 0 from the second row on.
  for (auto& r : flat)
    for (size_t i = 0; i < r.size(); ++i) r[i] = uint8_t(i * 13);
  png = Load(WritePng(spec, flat));
  png->WriteFilters = TPNGObject::pfSub | TPNGObject::pfUp;
  std::vector<int> types = FilterBytes(Save(png.get()), 64 * 3);
  ASSERT_EQ(types.size(), 16u);
  // Row 0 is left out: the row above it counts as zeros, so Up would not change it.
  for (size_t y = 1; y < types.size(); ++y) EXPECT_EQ(types[y], 2) << y;
  // Rows too short for any member to score: None, though None is not in the set.
  TPngSpec narrow(2, 3, 0, 8, 0);
  png = Load(WritePng(narrow, TestRows(narrow)));
  png->WriteFilters = TPNGObject::pfSub | TPNGObject::pfUp;
  // Two 8-bit gray pixels make rows of 2 bytes, so the filter bytes lie 3 apart.
  EXPECT_EQ(FilterBytes(Save(png.get()), 2), (std::vector<int>{0, 0, 0}));
}

TEST(PngWriter, ImageDataIsSplitAtIdatLimit) {
  // Stored (level 0) rows: search the size at which the data is 150000 bytes.
  TPngSpec spec(1, 3, 0, 8, 0);
  spec.Filters = PNG_FILTER_NONE;
  std::vector<size_t> sizes;
  // Totals step by the row count, so several heights are tried.
  for (int step = 0; step < 28 * 9; ++step) {
    // Tries heights 3 to 30 with nine widths each.
    spec.Height = 3 + step / 9;
    // Widths run from 5 below to 3 above the quotient, leaving room for filter bytes and zlib
    // framing. For height 7 that is 21423 to 21431, and each step adds 7 bytes to the rows.
    spec.Width = 150000 / spec.Height - 5 + step % 9;
    auto png = Load(WritePng(spec, TestRows(spec)));
    // Stored data has a size that depends on the row bytes' number and not on their values, which
    // makes the total steerable.
    png->ZlibLevel = 0;
    png->WriteFilters = 0;
    const std::string written = Save(png.get());
    // Keeps only the sizes of the latest try. If no try reaches 150000, the last one is compared
    // below and fails, as the expected sizes add up to 150000.
    sizes.clear();
    size_t total = 0;
    for (const TRawChunk& c : SplitChunks(written))
      if (c.Type == "IDAT") {
        sizes.push_back(c.Data.size());
        total += c.Data.size();
      }
    if (total == 150000) break;
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{65535, 65535, 18930}));
}

TEST(PngWriter, TextAndTimeChunksRoundTrip) {
  TPngSpec spec(4, 4, 0, 8, 0);
  std::vector<TRawChunk> chunks = SplitChunks(WritePng(spec, TestRows(spec)));
  // Seven letters, the terminating zero and the compression method 0 make 9 bytes; the explicit
  // length is needed because of the zeros inside.
  const std::string zEmpty = std::string("Comment\0\0", 9) + Compress("x");
  const std::string tEXt = std::string("Title\0Hello", 11);
  // The year takes two bytes, 0x07EA = 2026, and the seconds come last, 0x10 = 16; both are
  // checked at the end.
  const std::string tIME = std::string("\x07\xEA\x0C\x0D\x0E\x0F\x10", 7);
  // Placed right after IHDR, so the three chunks are expected at indexes 1 to 3 of the written
  // file.
  chunks.insert(chunks.begin() + 1, {{"zTXt", zEmpty}, {"tEXt", tEXt}, {"tIME", tIME}});
  auto png = Load(JoinChunks(chunks));
  // Empties the text after loading, so Save has to deal with a zTXt chunk that has none; the check
  // below expects a single space in its place.
  static_cast<TChunkzTXt*>(png->ChunkList.ChunkOfClass(TChunkzTXt::StaticClassInfo()))->Text.clear();
  std::vector<TRawChunk> written = SplitChunks(Save(png.get()));

  const TRawChunk& z = written[1];
  ASSERT_EQ(z.Type, "zTXt");
  // Also proves that there are at least 9 bytes, which the pointer arithmetic below needs.
  ASSERT_EQ(z.Data.substr(0, 9), std::string("Comment\0\0", 9));
  std::vector<uint8_t> text;
  std::string error;
  ASSERT_TRUE(InflateBuffer(reinterpret_cast<const uint8_t*>(z.Data.data()) + 9, z.Data.size() - 9, text, error, 100));
  EXPECT_EQ(std::string(text.begin(), text.end()), " ");
  EXPECT_EQ(written[2].Data, tEXt);
  EXPECT_EQ(written[3].Data, tIME);
  auto back = Load(JoinChunks(written));
  auto* time = static_cast<TChunktIME*>(back->ChunkList.ChunkOfClass(TChunktIME::StaticClassInfo()));
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->Year, 2026);
  EXPECT_EQ(time->Second, 16);
}

TEST(PngWriter, PixelAccess) {
  // A 2-bit gray image whose first row holds the samples 0, 1, 2, 3.
  TPngSpec gray(4, 2, 0, 2, 0);
  auto png = Load(WritePng(gray, {{0x1B}, {0x00}}));
  // Level 2 of 0 to 3 scales to 2 * 255 / 3 = 170, or 0xAA in each component.
  EXPECT_EQ(png->ReadPixel(2, 0), 0xAAAAAAu);
  EXPECT_EQ(png->ReadPixel(3, 0), 0xFFFFFFu);
  png->WritePixel(1, 1, 0xA0B0A8);  // nearest level: 170
  EXPECT_EQ(png->ReadPixel(1, 1), 0xAAAAAAu);
  // Pixel 1 sits in bits 5 and 4, so level 2 gives 2 << 4 = 0x20, and its neighbours must still be
  // 0.
  EXPECT_EQ(png->RowAddress(1)[0], 0x20);

  TPngSpec indexed(3, 3, 3, 8, 0);
  indexed.Palette = Palette(3);
  png = Load(WritePng(indexed, {{0, 1, 2}, {2, 1, 0}, {0, 0, 0}}));
  // Colours carry red in the low byte, then green, then blue.
  EXPECT_EQ(png->ReadPixel(1, 0), 37u | 244u << 8 | 5u << 16);
  // Off entry 2 by only 4, 3 and 2, but off entry 1 by 33, 8 and 7.
  png->WritePixel(0, 2, 70 | 236 << 8 | 12 << 16);  // nearest entry: 2
  EXPECT_EQ(png->RowAddress(2)[0], 2);
  // Black: the unused (black) entries past the palette are never chosen.
  png->WritePixel(1, 2, 0);
  // By squared distance entry 2 is nearest: 59865 against 60930 for entry 1 and 65025 for entry 0.
  // Plain sums of differences would favour entry 0.
  EXPECT_EQ(png->RowAddress(2)[1], 2);

  TPngSpec rgba(2, 2, 6, 8, 0);
  png = Load(WritePng(rgba, TestRows(rgba)));
  png->WritePixel(1, 1, 0x123456);
  EXPECT_EQ(png->ReadPixel(1, 1), 0x123456u);
  const std::string before = StoredImage(png.get());
  // One step past each edge, then a pair so large that a 32-bit offset computed from it would
  // overflow. Reads must give 0 and writes must change nothing.
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 2}, {1 << 30, 1 << 30}}) {
    EXPECT_EQ(png->ReadPixel(x, y), 0u);
    png->WritePixel(x, y, 0xFFFFFF);
  }
  // Covers the alpha plane too, so a stray write there would show.
  EXPECT_EQ(StoredImage(png.get()), before);
}

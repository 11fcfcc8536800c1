// Containers are written here: a text header and a BMP raw-deflated with zlib.
#include <zlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/SysGfxLoader.h"
#include "codecs/SysPngLoader.h"
#include "codecs/ZLibErrors.h"
#include "core/Streams.h"
#include "imaging/Image.h"
#include "imaging/ImageFixtures.h"
#include "imaging/PixelFormat.h"

using namespace qv;
using namespace qvtest;

namespace {

using TPairs = std::vector<std::pair<std::string, std::string>>;

// Packs `data` and then `zerosAfter` zero bytes into one stream, feeding the zeros from a shared 1
// MiB block so that a huge run never has to exist in memory.
std::string RawDeflate(const std::string& data, size_t zerosAfter = 0) {
  z_stream z{};
  // Negative window bits select raw deflate, with no zlib header or checksum around the data.
  deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out;
  std::vector<uint8_t> buf(1 << 20);
  const std::vector<uint8_t> zeros(1 << 20, 0);
  auto pump = [&](const uint8_t* p, size_t n, int flush) {
    z.next_in = const_cast<uint8_t*>(p);
    z.avail_in = uInt(n);
    // A full output buffer may mean that more output is waiting, so deflate is called again until
    // it leaves room; by then it has also taken all the input.
    do {
      z.next_out = buf.data();
      z.avail_out = uInt(buf.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
  };
  pump(reinterpret_cast<const uint8_t*>(data.data()), data.size(), Z_NO_FLUSH);
  for (size_t left = zerosAfter; left > 0; left -= std::min(left, zeros.size()))
    pump(zeros.data(), std::min(left, zeros.size()), Z_NO_FLUSH);
  // Without this last call the stream would lack its final block and any output zlib still holds
  // back.
  pump(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// Writes the signature, the number of pairs, then each name and value with its length in front.
// Strings have no terminator, so a wrong length shifts everything after it.
std::string Header(const TPairs& pairs) {
  std::string s = "ZKGF";
  Put16(s, uint32_t(pairs.size()));
  for (auto& [name, value] : pairs) {
    Put16(s, uint32_t(name.size()));
    s += name;
    Put16(s, uint32_t(value.size()));
    s += value;
  }
  return s;
}

// The four names the loader insists on. Width and Height agree with ClearBmp, while OriginalSize
// is an arbitrary number that is just read back.
const TPairs kGood = {{"File", "logo.png"}, {"Width", "2"}, {"Height", "1"}, {"OriginalSize", "1234"}};

// A 2 x 1 32-bit BMP whose alpha bytes are all 0.
std::string ClearBmp() {
  std::string rows;
  Put32(rows, 0x00112233);
  Put32(rows, 0x00445566);
  return MakeBmp(2, 1, 32, 0, {}, rows);
}

std::string Container(const TPairs& pairs = kGood, const std::string& bmp = ClearBmp(), size_t zerosAfter = 0) {
  return Header(pairs) + RawDeflate(bmp, zerosAfter);
}

}  // namespace

TEST(GfxLoader, HeaderPairsDecide) {
  struct {
    const char* name;
    TPairs pairs;
    int32_t width;  // 0: rejected
  } cases[] = {
      {"all four", kGood, 2},
      {"first Width counts", {{"File", "a"}, {"Width", "64"}, {"Height", "1"}, {"OriginalSize", "0"}, {"Width", "32"}}, 64},
      {"other names kept", {{"Note", "x"}, {"File", ""}, {"Width", "-3"}, {"Height", "+1"}, {"OriginalSize", "0"}}, -3},
      {"no pairs", {}, 0},
      {"only width", {{"File", "a"}, {"width", "64"}, {"Height", "1"}, {"OriginalSize", "0"}}, 0},
      {"no File", {{"Width", "64"}, {"Height", "1"}, {"OriginalSize", "0"}}, 0},
      {"text in a number", {{"File", "a"}, {"Width", "64px"}, {"Height", "1"}, {"OriginalSize", "0"}}, 0},
      {"out of range", {{"File", "a"}, {"Width", "2147483648"}, {"Height", "1"}, {"OriginalSize", "0"}}, 0},
      {"empty number", {{"File", "a"}, {"Width", ""}, {"Height", "1"}, {"OriginalSize", "0"}}, 0},
  };
  for (auto& c : cases) {
    // The two bytes in front make sure that the loader starts at the current position, not at 0,
    // and that a rejection returns to exactly that place.
    auto stream = StreamOf("xy" + Container(c.pairs));
    stream->SetPosition(2);
    TBitmapStore* store = LoadGfxStore(stream.Get(), u"a.zkgfx", false, TLevelChooser());
    if (c.width == 0) {
      EXPECT_EQ(store, nullptr) << c.name;
      EXPECT_EQ(stream->GetPosition(), 2) << c.name;
      continue;
    }
    ASSERT_NE(store, nullptr) << c.name;
    // The width comes from the header text alone. That is why 64 and even -3 are reported although
    // the bitmap in the payload is 2 pixels wide.
    EXPECT_EQ(store->Params().Width, c.width) << c.name;
    EXPECT_EQ(store->Params().PixelFormat, pfA8R8G8B8);
    EXPECT_EQ(stream->GetPosition(), stream->GetSize()) << "the payload is copied";
    store->Free();
  }
}

TEST(GfxLoader, DamagedHeadersAndPayloads) {
  // A string running past the end: rejected, position kept.
  std::string cut = Header(kGood).substr(0, 20);
  // Twenty bytes end inside the first value: signature, pair count, "File" and the two lengths
  // take 14, which leaves 6 of the 8 bytes of "logo.png".
  auto stream = StreamOf(cut);
  EXPECT_EQ(LoadGfxStore(stream.Get(), u"a.zkgfx", false, TLevelChooser()), nullptr);
  EXPECT_EQ(stream->GetPosition(), 0);
  // Ending right after the signature: the stream's read error.
  stream = StreamOf("ZKGF");
  EXPECT_THROW(LoadGfxStore(stream.Get(), u"a.zkgfx", false, TLevelChooser()), EStreamReadError);

  // A corrupt payload raises when the bitmap is asked for; one that is no BMP gives none.
  TImage* image = LoadImageFromString(Header(kGood) + std::string(40, '\xff'), u"a.zkgfx");
  // Loading succeeds because the payload is not unpacked until GetBitmap asks for it.
  ASSERT_TRUE(image);
  // The low bits of the first 0xFF announce block type 3, which deflate reserves, so unpacking
  // fails at once.
  EXPECT_THROW(image->GetBitmap(), EZDecompressionError);
  ReleaseImage(image);
  image = LoadImageFromString(Header(kGood) + RawDeflate("plain text, no bitmap"), u"a.zkgfx");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetBitmap(), nullptr);
  ReleaseImage(image);
}

TEST(GfxLoader, EmptyAlphaIsOpaqueExceptUnderPngNames) {
  // The name given by the caller decides, not the "File" pair, which is logo.png in all four
  // cases. The extension is compared without regard to case.
  for (auto [name, alpha] : {std::pair{u"logo.png", 0x00u}, {u"logo.zkgfx", 0xFFu}, {u"logo.PNG", 0x00u}, {u"logo.bmp", 0xFFu}}) {
    TImage* image = LoadImageFromString(Container(), name);
    ASSERT_TRUE(image);
    // Even under a .png name the content selects this loader.
    EXPECT_EQ(image->Store()->ClassInfo(), TGfxBitmapStore::StaticClassInfo());
    ASSERT_TRUE(image->Store()->ColorProfile());
    EXPECT_EQ(image->Store()->ColorProfile()->ClassInfo(), TDumpColorProfile::StaticClassInfo());
    TBitmap* bitmap = image->GetBitmap();
    ASSERT_TRUE(bitmap);
    uint32_t row[2];
    bitmap->ReadRow32(row, 0, 0, 0, 2);
    // With 0xFF the first pixel becomes 0xFF112233; under a PNG name it stays 0x00112233.
    EXPECT_EQ(row[0], alpha << 24 | 0x112233u);
    EXPECT_EQ(row[1], alpha << 24 | 0x445566u);
    ReleaseImage(image);
  }
}

TEST(GfxLoader, OtherFilesPassToTheirLoaders) {
  qvtest::TTestDir d;
  ASSERT_TRUE(RunTool("convert -size 3x2 xc:red PNG:" + d.Sys("x.png")));
  auto stream = StreamOf("ab" + d.Read("x.png"));
  stream->SetPosition(2);
  EXPECT_EQ(LoadGfxStore(stream.Get(), u"x.png", false, TLevelChooser()), nullptr);
  // The position must be back at 2, so that the next loader sees the file from its start.
  EXPECT_EQ(stream->GetPosition(), 2);
  TImage* image = LoadImageFromPath(d.U("x.png"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Store()->ClassInfo(), TPngBitmapStore::StaticClassInfo());
  ReleaseImage(image);
}

TEST(GfxLoader, HeaderOnlyStopsAfterTheLastPair) {
  const std::string header = Header(kGood);
  auto stream = StreamOf(header + RawDeflate(ClearBmp()));
  Ref<TGfxImage> image(Create<TGfxImage>());
  // The Ref holds a reference of its own, so the one from Create is given back here and the image
  // lives as long as the Ref.
  image->Free();
  ASSERT_TRUE(image->ReadHeader(stream.Get(), u"a.zkgfx", true));
  // The stream is left on the first payload byte, and since no payload was taken, there is no
  // bitmap to ask for.
  EXPECT_EQ(stream->GetPosition(), int64_t(header.size()));
  EXPECT_EQ(image->Payload, nullptr);
  EXPECT_EQ(image->GetBitmap(), nullptr);
  // This is the value of the "File" pair, not the name passed to ReadHeader.
  EXPECT_EQ(image->FileName, u"logo.png");
  EXPECT_EQ(image->OriginalSize, 1234);
}

TEST(GfxLoader, UnpackingStopsAtTheAnnouncedBitmapSize) {
  // 600 MB of zeros after a 2 x 1 bitmap pack into a few megabytes; unpacking them
  // all would pass the memory stream's limit and fail.
  const std::string packed = Container(kGood, ClearBmp(), size_t(600) << 20);
  // Confirms the setup: the zeros must really have shrunk, or the test would say little about
  // unpacking.
  ASSERT_LT(packed.size(), 4u << 20);
  TImage* image = LoadImageFromString(packed, u"a.zkgfx");
  ASSERT_TRUE(image);
  // Getting a bitmap at all shows that unpacking ended with the bitmap and did not run on through
  // the zeros.
  TBitmap* bitmap = image->GetBitmap();
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->Width(), 2);
  ReleaseImage(image);
}

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <jerror.h>

#include "codecs/JStream.h"
#include "codecs/JpegLoader.h"
#include "codecs/JpegFixtures.h"
#include "codecs/SysJpegLoader.h"
#include "imaging/ColorProfile.h"
#include "imaging/DibBitmap.h"
#include "imaging/Image.h"
#include "imaging/Resampling.h"

using namespace qv;
using qvtest::Sh;

namespace {

// One picture of every kind the decoder must match djpeg on, made once.
class JpegFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Dir = new qvtest::TTestDir;
    // Odd sizes so that every scale rounds up.
    ASSERT_TRUE(Sh("convert rose: -resize 203x117! " + Dir->Sys("rose.ppm")));
    const std::string in = Dir->Sys("rose.ppm");
    const std::pair<const char*, const char*> kinds[] = {
        {"base.jpg", "-quality 90"},          {"prog.jpg", "-progressive"},
        {"444.jpg", "-sample 1x1"},           {"420.jpg", "-sample 2x2"},
        {"restart.jpg", "-restart 1"},        {"rgb.jpg", "-rgb"},
        {"grey.jpg", "-grayscale"},           {"smooth.jpg", "-quality 10 -progressive"}};
    for (const auto& [name, options] : kinds)
      ASSERT_TRUE(Sh("cjpeg " + std::string(options) + " " + in + " > " + Dir->Sys(name))) << name;
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  static std::string Read(const std::string& name) { return Dir->Read(name); }

  // djpeg's picture of the file at 1/2^scale, as grey files arrive: 236 ordered-dithered levels.
  static qvtest::TBmpPixels Reference(const std::string& name, int32_t scale, bool grey) {
    const std::string out = Dir->Sys("ref.bmp");
    const std::string options = grey ? " -colors 236 -onepass -dither ordered" : "";
    Sh("djpeg -dct fast" + options + " -bmp -scale 1/" + std::to_string(1 << scale) + " " + Dir->Sys(name) +
                   " > " + out);
    qvtest::TBmpPixels pixels = qvtest::ParseBmp(Dir->Read("ref.bmp"));
    EXPECT_GT(pixels.Width, 0) << name;
    return pixels;
  }

  static inline qvtest::TTestDir* Dir = nullptr;
};

Ref<TBitmapStore> StoreOf(const std::string& bytes, const std::u16string& name = u"x.jpg") {
  auto stream = qvtest::MemoryStreamOf(bytes);
  return Ref<TBitmapStore>::Adopt(LoadJpegStore(stream.Get(), name, false, TLevelChooser()));
}

struct TProgressLog {
  std::vector<std::pair<int, int>> Reports;  // stage, percent
  void On(TJpegLoader*, uint8_t stage, uint8_t percent, bool, const TRect&, const std::u16string&) {
    Reports.push_back({stage, percent});
  }
};

}  // namespace

// ---- the in-memory stream, the source manager and the error exit ----

TEST(JStream, SeeksClampAndReadsStopAtTheEnd) {
  TJStream s;
  s.SetSize(10);
  for (int i = 0; i < 10; ++i) s.Buffer[i] = uint8_t(i);
  s.Seek(-5);
  EXPECT_EQ(s.Position, 0);
  s.Seek(20);
  EXPECT_EQ(s.Position, 10);
  uint8_t b[4] = {9, 9, 9, 9};
  EXPECT_EQ(s.Read(b, 4), 0);
  EXPECT_EQ(b[0], 9);
  s.Seek(8);
  EXPECT_EQ(s.Read(b, 4), 2);
  EXPECT_EQ(b[0], 8);
  EXPECT_EQ(b[1], 9);
  s.SetSize(4);  // the buffer keeps its length
  EXPECT_EQ(s.Size, 4);
  EXPECT_EQ(s.Buffer.size(), 10u);
  s.SetSize(0);
  EXPECT_EQ(s.Size, 0);
  EXPECT_TRUE(s.Buffer.empty());
}

// A fatal error leaves the library by the guard and is raised with the library's code; the
// text may be translated with or without its "%d".
TEST(JpegError, MessageCarriesTheLibraryCode) {
  EXPECT_EQ(FormatJpegError("JPEG error #%d", 53), "JPEG error #53");
  EXPECT_EQ(FormatJpegError("Erreur JPEG", 53), "Erreur JPEG 53");
  EXPECT_EQ(FormatJpegError("%d: %d", 7), "7: %d");

  jpeg_decompress_struct info;
  std::memset(&info, 0, sizeof(info));
  TJpegErrorManager error;
  info.err = JpegInitErrorManager(error);
  auto raise53 = [](void* context) {
    auto* common = static_cast<j_common_ptr>(context);
    common->err->msg_code = 53;
    common->err->error_exit(common);
  };
  const std::string saved = SJpegError;
  for (const char* text : {"JPEG error #%d", "Bad picture"}) {
    SJpegError = text;
    try {
      JpegCall(reinterpret_cast<j_common_ptr>(&info), raise53, &info);
      ADD_FAILURE() << "no exception";
    } catch (const EJpegError& e) {
      EXPECT_EQ(e.Message(), FormatJpegError(text, 53));
    }
  }
  SJpegError = saved;
  // Warnings are dropped without counting.
  info.err->num_warnings = 3;
  info.err->msg_code = 9;
  info.err->reset_error_mgr(reinterpret_cast<j_common_ptr>(&info));
  EXPECT_EQ(info.err->num_warnings, 0);
  EXPECT_EQ(info.err->msg_code, 0);
}

// The source refills in 4096-byte blocks: an empty stream is the empty-input error, a skip
// past the buffer refills until the rest fits, and the end of the data gives FF D9.
TEST(JpegSource, RefillsSkipsAndEndsWithAFakeMarker) {
  jpeg_decompress_struct info;
  std::memset(&info, 0, sizeof(info));
  TJpegErrorManager error;
  info.err = JpegInitErrorManager(error);
  jpeg_create_decompress(&info);
  TJStream stream;
  TJStream* ref = &stream;
  JpegSetSource(&info, &ref);
  auto readHeader = [](void* c) { jpeg_read_header(static_cast<j_decompress_ptr>(c), TRUE); };
  EXPECT_FALSE(JpegGuard(reinterpret_cast<j_common_ptr>(&info), readHeader, &info));
  EXPECT_EQ(error.Code, JERR_INPUT_EMPTY);

  stream.SetSize(10000);
  for (int i = 0; i < 10000; ++i) stream.Buffer[i] = uint8_t(i * 7);
  stream.Seek(0);
  JpegSetSource(&info, &ref);
  jpeg_source_mgr* src = info.src;
  src->init_source(&info);
  src->fill_input_buffer(&info);
  EXPECT_EQ(src->bytes_in_buffer, 4096u);
  src->next_input_byte += 3996;  // 100 bytes left
  src->bytes_in_buffer = 100;
  src->skip_input_data(&info, 5000);  // 4900 beyond: one more block, then 804 into the third
  EXPECT_EQ(src->bytes_in_buffer, 10000u - 8192u - 804u);
  EXPECT_EQ(*src->next_input_byte, uint8_t((8192 + 804) * 7));
  src->skip_input_data(&info, long(src->bytes_in_buffer));
  for (int i = 0; i < 2; ++i) {  // again and again at the end
    src->fill_input_buffer(&info);
    ASSERT_EQ(src->bytes_in_buffer, 2u);
    EXPECT_EQ(src->next_input_byte[0], 0xFF);
    EXPECT_EQ(src->next_input_byte[1], 0xD9);
  }
  jpeg_destroy_decompress(&info);
}

// ---- decoding ----

// Levels 0 to 3 are djpeg's fast-DCT output at 1/1 ... 1/8, byte for byte, for every kind
// of file; level 4 is level 3 halved.
TEST_F(JpegFiles, LevelsMatchDjpegByteForByte) {
  for (const char* name : {"base.jpg", "prog.jpg", "444.jpg", "420.jpg", "restart.jpg", "rgb.jpg", "grey.jpg"}) {
    SCOPED_TRACE(name);
    const bool grey = std::string(name) == "grey.jpg";
    Ref<TBitmapStore> store = StoreOf(Read(name));
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Params().Width, 203);
    EXPECT_EQ(store->Params().Height, 117);
    EXPECT_EQ(store->Params().PixelFormat, pfR8G8B8);
    for (int32_t level = 0; level <= 3; ++level) {
      TBitmap* bitmap = store->GetBitmap(level, nullptr, nullptr);
      ASSERT_TRUE(bitmap) << level;
      const qvtest::TBmpPixels ref = Reference(name, level, grey);
      EXPECT_EQ(bitmap->Width(), ref.Width) << level;
      EXPECT_EQ(bitmap->Height(), ref.Height) << level;
      EXPECT_TRUE(qvtest::BgrOf(bitmap) == ref.Bgr) << "level " << level;
    }
    auto* three = static_cast<TSysBitmap*>(store->GetBitmap(3, nullptr, nullptr));
    auto halved = Ref<TSysBitmap>::Adopt(CreateSysBitmap(13, 8, pfR8G8B8));
    HalveBitmapSmooth24(three, halved.Get());
    TBitmap* four = store->GetBitmap(4, nullptr, nullptr);
    ASSERT_TRUE(four);
    EXPECT_EQ(four->Size(), (TSize{13, 8}));
    EXPECT_TRUE(qvtest::BgrOf(four) == qvtest::BgrOf(halved.Get()));
  }
}

// A grey file decodes to 236 palette indexes (black to white) and arrives as 24 bits with
// equal red, green and blue.
TEST_F(JpegFiles, GreyFilesUseTheirPalette) {
  auto decoder = MakeRef<TJpegLoader>();
  auto stream = qvtest::MemoryStreamOf(Read("grey.jpg"));
  decoder->LoadFromStream(stream.Get(), INT_MAX);
  EXPECT_FALSE(decoder->Data->OtherColorSpace);
  auto bitmap = Ref<TDibBitmap>::Adopt(decoder->Decode(0));
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->Dib()->Bits(), 8);
  EXPECT_EQ(decoder->PaletteCount, 236);
  EXPECT_EQ(decoder->Palette[0], (TFColor{0, 0, 0}));
  EXPECT_EQ(decoder->Palette[235], (TFColor{255, 255, 255}));

  Ref<TBitmapStore> store = StoreOf(Read("grey.jpg"));
  const std::vector<uint8_t> bgr = qvtest::BgrOf(store->GetBitmap(0, nullptr, nullptr));
  ASSERT_FALSE(bgr.empty());
  for (size_t i = 0; i < bgr.size(); i += 3) {
    ASSERT_EQ(bgr[i], bgr[i + 1]);
    ASSERT_EQ(bgr[i], bgr[i + 2]);
  }
}

// Scales divide each side rounding up; the loader's scale is the same before and after;
// colour files are blue first, whether YCbCr- or RGB-coded.
TEST(JpegDecode, ScalesRoundUpAndKeepTheLoaderScale) {
  qvtest::TTestDir d;
  ASSERT_TRUE(Sh("convert -size 100x75 xc:'rgb(10,20,200)' " + d.Sys("a.ppm")));
  ASSERT_TRUE(Sh("cjpeg " + d.Sys("a.ppm") + " > " + d.Sys("ycc.jpg")));
  ASSERT_TRUE(Sh("cjpeg -rgb " + d.Sys("a.ppm") + " > " + d.Sys("rgb.jpg")));
  for (const char* name : {"ycc.jpg", "rgb.jpg"}) {
    auto decoder = MakeRef<TJpegLoader>();
    auto stream = qvtest::MemoryStreamOf(d.Read(name));
    decoder->LoadFromStream(stream.Get(), INT_MAX);
    EXPECT_EQ(decoder->GetSize(), (TSize{100, 75}));
    const TSize want[] = {{100, 75}, {50, 38}, {25, 19}, {13, 10}};
    for (uint8_t scale : {3, 0, 2, 1}) {
      auto bitmap = Ref<TDibBitmap>::Adopt(decoder->Decode(scale));
      ASSERT_TRUE(bitmap) << name;
      EXPECT_EQ(bitmap->Size(), want[scale]) << name;
      EXPECT_EQ(decoder->Scale, 0);
      const TFColor c = bitmap->Row24(5)[5];
      EXPECT_NEAR(c.b, 200, 3) << name;
      EXPECT_NEAR(c.r, 10, 3) << name;
    }
  }
}

// Sizes: 65500 wide loads, 65501 is refused by the library, and an image whose bitmap would
// pass the pixel cap is refused before anything is allocated.
TEST(JpegDecode, SizeLimits) {
  qvtest::TTestDir d;
  d.Write("wide.pgm", "P5\n65500 1\n255\n" + std::string(65500, '\x80'));
  ASSERT_TRUE(Sh("cjpeg " + d.Sys("wide.pgm") + " > " + d.Sys("wide.jpg")));
  const std::string wide = d.Read("wide.jpg");
  Ref<TBitmapStore> store = StoreOf(wide);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Params().Width, 65500);
  TBitmap* level0 = store->GetBitmap(0, nullptr, nullptr);
  ASSERT_TRUE(level0);
  EXPECT_EQ(level0->Size(), (TSize{65500, 1}));

  const size_t sof = qvtest::FindMarker(wide, 0xC0);
  ASSERT_NE(sof, std::string::npos);
  auto patched = [&](uint16_t width, uint16_t height) {
    std::string s = wide;
    s[sof + 5] = char(height >> 8), s[sof + 6] = char(height);
    s[sof + 7] = char(width >> 8), s[sof + 8] = char(width);
    return s;
  };
  const std::string tooWide = patched(65501, 1);
  auto stream = qvtest::MemoryStreamOf(tooWide);
  auto decoder = MakeRef<TJpegLoader>();
  EXPECT_THROW(decoder->LoadFromStream(stream.Get(), INT_MAX), EJpegError);
  stream->SetPosition(0);
  EXPECT_EQ(LoadJpegStore(stream.Get(), u"x.jpg", false, TLevelChooser()), nullptr);
  EXPECT_EQ(stream->GetPosition(), 0);
  // 65500 x 65500 would be 12 GB of bitmap: not loadable, not an allocation.
  EXPECT_FALSE(StoreOf(patched(65500, 65500)));
  // 16384 x 16384 is within the limit, but its 6 million blocks need more bits than the
  // file holds: refused at the header, before any decode.
  EXPECT_FALSE(StoreOf(patched(16384, 16384)));
  EXPECT_TRUE(StoreOf(patched(32750, 1)));
}

// Entropy data that ends early (a cut file, with or without its end marker) gives no
// picture at any level: the rows it lacks are not made up. A file missing only its end
// marker still decodes. Tables only, or nothing at all.
TEST_F(JpegFiles, CutTablesOnlyAndEmptyStreams) {
  for (const char* name : {"base.jpg", "prog.jpg"}) {
    const std::string base = Read(name);
    const std::string cut = base.substr(0, base.size() * 2 / 3);
    for (const std::string& file : {cut, cut + "\xFF\xD9"}) {
      Ref<TBitmapStore> store = StoreOf(file);
      ASSERT_TRUE(store) << name;  // the header reads
      for (int32_t level : {0, 2}) EXPECT_EQ(store->GetBitmap(level, nullptr, nullptr), nullptr) << name << level;
    }
    Ref<TBitmapStore> unended = StoreOf(base.substr(0, base.size() - 2));
    ASSERT_TRUE(unended);
    TBitmap* bitmap = unended->GetBitmap(0, nullptr, nullptr);
    ASSERT_TRUE(bitmap) << name;
    EXPECT_TRUE(qvtest::BgrOf(bitmap) == Reference(name, 0, false).Bgr) << name;
  }
  const std::string base = Read("base.jpg");

  const size_t sof = qvtest::FindMarker(base, 0xC0);
  ASSERT_NE(sof, std::string::npos);
  const std::string tablesOnly = base.substr(0, sof) + "\xFF\xD9";
  auto decoder = MakeRef<TJpegLoader>();
  auto stream = qvtest::MemoryStreamOf(tablesOnly);
  EXPECT_THROW(decoder->LoadFromStream(stream.Get(), INT_MAX), EJpegError);
  EXPECT_FALSE(StoreOf(tablesOnly));

  stream = qvtest::MemoryStreamOf(base);
  stream->SetPosition(stream->GetSize());
  EXPECT_NO_THROW(decoder->LoadFromStream(stream.Get(), INT_MAX));
  EXPECT_EQ(decoder->GetSize(), (TSize{0, 0}));
  EXPECT_EQ(decoder->Decode(0), nullptr);
}

// A quick decode reports only its start and its end; a file that fails after its header
// gives no bitmap, still sends the end report, and fails the same way again.
TEST_F(JpegFiles, ProgressReportsAndFailuresAfterTheHeader) {
  TProgressLog log;
  auto decoder = MakeRef<TJpegLoader>();
  decoder->OnProgress = TJpegProgressEvent::Bind<&TProgressLog::On>(&log);
  auto stream = qvtest::MemoryStreamOf(Read("base.jpg"));
  decoder->LoadFromStream(stream.Get(), INT_MAX);
  auto bitmap = Ref<TDibBitmap>::Adopt(decoder->Decode(0));
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(log.Reports, (std::vector<std::pair<int, int>>{{0, 0}, {2, 100}}));

  // Without its quantisation tables the header reads but the scan cannot start.
  const std::string noTables = qvtest::WithoutSegments(Read("base.jpg"), 0xDB);
  stream = qvtest::MemoryStreamOf(noTables);
  decoder->LoadFromStream(stream.Get(), INT_MAX);
  EXPECT_EQ(decoder->GetSize(), (TSize{203, 117}));
  for (int i = 0; i < 2; ++i) {
    log.Reports.clear();
    decoder->Scale = 1;
    EXPECT_EQ(decoder->Decode(2), nullptr);
    EXPECT_EQ(decoder->Scale, 1);
    EXPECT_EQ(log.Reports, (std::vector<std::pair<int, int>>{{0, 0}, {2, 100}}));
  }
  // Through the store: no level 0 picture, no crash, and no levels halved from nothing.
  Ref<TBitmapStore> store = StoreOf(noTables);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->GetBitmap(0, nullptr, nullptr), nullptr);
  EXPECT_EQ(store->GetBitmap(2, nullptr, nullptr), nullptr);
  EXPECT_EQ(store->GetBitmap(5, nullptr, nullptr), nullptr);
}

// CMYK and YCCK files decode to their colours at every level (Adobe-inverted as the marker
// says), matching ImageMagick's conversion to sRGB.
TEST(JpegDecode, CmykAndYcckDecodeToTheirColours) {
  qvtest::TTestDir d;
  ASSERT_TRUE(Sh("convert rose: -resize 400x300! -colorspace CMYK -depth 8 CMYK:" + d.Sys("ink.cmyk")));
  std::string ink = d.Read("ink.cmyk");
  ASSERT_EQ(ink.size(), 400u * 300 * 4);
  std::vector<uint8_t> stored(ink.size());
  for (size_t i = 0; i < ink.size(); ++i) stored[i] = uint8_t(255 - uint8_t(ink[i]));  // Adobe stores 255 - ink
  d.Write("cmyk.jpg", qvtest::EncodeFourComponents(400, 300, stored, JCS_CMYK));
  d.Write("ycck.jpg", qvtest::EncodeFourComponents(400, 300, stored, JCS_YCCK));
  // Without the Adobe marker the ink is stored as it is.
  d.Write("plain.jpg", qvtest::EncodeFourComponents(400, 300, std::vector<uint8_t>(ink.begin(), ink.end()), JCS_CMYK,
                                                    false));
  for (const char* name : {"cmyk.jpg", "ycck.jpg", "plain.jpg"}) {
    SCOPED_TRACE(name);
    auto decoder = MakeRef<TJpegLoader>();
    auto stream = qvtest::MemoryStreamOf(d.Read(name));
    decoder->LoadFromStream(stream.Get(), INT_MAX);
    EXPECT_TRUE(decoder->Data->OtherColorSpace);
    EXPECT_EQ(decoder->GetSize(), (TSize{400, 300}));

    Ref<TBitmapStore> store = StoreOf(d.Read(name));
    ASSERT_TRUE(store);
    for (int32_t level = 0; level <= 3; ++level) {
      const int32_t w = (400 + (1 << level) - 1) >> level, h = (300 + (1 << level) - 1) >> level;
      // ImageMagick reads every CMYK JPEG the Adobe way: the Adobe file is the reference.
      const std::string source = std::string(name) == "plain.jpg" ? "cmyk.jpg" : name;
      ASSERT_TRUE(Sh("convert " + d.Sys(source) + " -colorspace sRGB -scale " + std::to_string(w) + "x" +
                     std::to_string(h) + "! -depth 8 BGR:" + d.Sys("ref.bgr")));
      const std::string ref = d.Read("ref.bgr");
      TBitmap* bitmap = store->GetBitmap(level, nullptr, nullptr);
      ASSERT_TRUE(bitmap);
      EXPECT_EQ(bitmap->Size(), (TSize{w, h}));
      const double psnr = qvtest::Psnr(qvtest::BgrOf(bitmap), std::vector<uint8_t>(ref.begin(), ref.end()));
      EXPECT_GE(psnr, level == 0 ? 35.0 : 30.0) << "level " << level;
    }
    TBitmap* four = store->GetBitmap(4, nullptr, nullptr);
    ASSERT_TRUE(four);
    EXPECT_EQ(four->Size(), (TSize{25, 19}));
  }
}

// ---- the loader ----

// Not a JPEG (a PNG named .jpg): nil with the stream where it was, and no other loader
// answers for ".jpg". Unknown colour spaces are not loadable either.
TEST(JpegLoaderEntry, RefusesForeignDataWithThePositionKept) {
  qvtest::TTestDir d;
  ASSERT_TRUE(Sh("convert -size 8x8 xc:red PNG:" + d.Sys("photo.jpg")));
  auto stream = qvtest::MemoryStreamOf("xx" + d.Read("photo.jpg"));
  stream->SetPosition(2);
  EXPECT_EQ(LoadJpegStore(stream.Get(), u"photo.jpg", false, TLevelChooser()), nullptr);
  EXPECT_EQ(stream->GetPosition(), 2);
  EXPECT_EQ(LoadImageFromPath(d.U("photo.jpg")), nullptr);

  // Two components: the library calls that colour space unknown.
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = 8, c.image_height = 8, c.input_components = 2, c.in_color_space = JCS_UNKNOWN;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(16, 100);
  while (c.next_scanline < 8) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  const std::string twoComponents(reinterpret_cast<char*>(buffer), size);
  jpeg_destroy_compress(&c);
  free(buffer);
  stream = qvtest::MemoryStreamOf(twoComponents);
  EXPECT_EQ(LoadJpegStore(stream.Get(), u"x.jpg", false, TLevelChooser()), nullptr);
  EXPECT_EQ(stream->GetPosition(), 0);
}

// Through the registry: a file loads by path, the stream is taken over, the embedded
// profile comes with the store, and levels report their progress.
TEST(JpegLoaderEntry, LoadsByPathWithItsProfile) {
  qvtest::TTestDir d;
  ASSERT_TRUE(Sh("convert rose: -profile /usr/share/color/icc/ITULab.icc " + d.Sys("a.jpeg")));
  TImage* image = LoadImageFromPath(d.U("a.jpeg"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width(), 70);
  EXPECT_EQ(image->Height(), 46);
  TColorProfile* profile = image->Store()->ColorProfile();
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->Data.size(), 431756u);
  std::vector<float> progress;
  image->Store()->OnProgress = TBitmapProgress::FromCode(
      [](void* p, float f) {
        static_cast<std::vector<float>*>(p)->push_back(f);
        return true;
      },
      &progress);
  ASSERT_TRUE(image->Store()->GetBitmap(1, nullptr, nullptr));
  ASSERT_FALSE(progress.empty());
  EXPECT_FLOAT_EQ(progress.back(), 1.0f);
  ReleaseImage(image);
}

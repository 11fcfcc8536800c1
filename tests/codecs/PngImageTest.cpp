/*
 * Checks the PNG decoder from single chunks up to the bitmap the program receives. Test files are
 * either written through libpng from a TPngSpec or put together chunk by chunk, which allows
 * broken layouts. LoadOurs takes a file through the loader and its store and copies the result
 * into a TDecoded, which ExpectSameAsLibpng compares with libpng's own decoding. Decode and
 * RaisedText work one layer lower, on TPNGObject, where errors arrive as exceptions; the loader
 * turns the same errors into a null store. The last tests cover embedded profiles, text chunks and
 * the stream position after loading.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "codecs/PngImage.h"
#include "codecs/PngTestUtil.h"
#include "codecs/SysPngLoader.h"
#include "core/Streams.h"
#include "imaging/ColorProfile.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"

using namespace qv;
using namespace pngtest;

namespace {

// A copy of what the loader gave, usable after the store is freed. Argb runs row by row from the
// top, so pixel x,y is at y * Width + x. It stays empty when level 0 gives no TSysBitmap, which is
// why tests check its size before indexing.
struct TDecoded {
  bool Loaded = false;
  int Width = 0, Height = 0;
  TPixelFormat* Format = nullptr;
  std::vector<uint32_t> Argb;  // A8R8G8B8 values; alpha 255 for 24-bit bitmaps
  bool HasProfile = false;
  std::vector<uint8_t> Profile;
};

// Through the loader and level 0 of its store, as the program loads a ".png".
TDecoded LoadOurs(const std::string& file) {
  TDecoded d;
  Ref<TStringStream> stream = Ref<TStringStream>::Adopt(Create<TStringStream>(file));
  TBitmapStore* store = LoadPngStore(stream.Get(), u"t.png", false, TLevelChooser());
  // A refused file leaves Loaded false and the other fields at their defaults.
  if (!store) return d;
  d.Loaded = true;
  d.Width = store->Params().Width;
  d.Height = store->Params().Height;
  d.Format = store->Params().PixelFormat;
  if (TColorProfile* profile = store->ColorProfile()) {
    d.HasProfile = true;
    d.Profile = profile->Data;
  }
  // The bitmap is not freed here: it belongs to the store, so its pixels are copied out before the
  // store goes.
  TBitmap* bitmap = store->GetBitmap(0, nullptr, nullptr);
  if (bitmap && bitmap->Is<TSysBitmap>()) {
    auto* sys = static_cast<TSysBitmap*>(bitmap);
    for (int y = 0; y < sys->Height(); ++y)
      for (int x = 0; x < sys->Width(); ++x) {
        if (sys->Format() == pfR8G8B8) {
          // 24-bit rows hold blue, green, red in that byte order; they are turned round to match
          // the 32-bit values, with alpha set to 255.
          const uint8_t* p = sys->ScanLine(y) + 3 * x;
          d.Argb.push_back(0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
        } else {
          d.Argb.push_back(sys->Row32(y)[x]);
        }
      }
  }
  store->Free();
  return d;
}

// Every pixel as libpng gives it; where libpng's alpha is 0 only the alpha must agree.
void ExpectSameAsLibpng(const std::string& file, const TDecoded& ours) {
  // A failed ASSERT leaves this function but not the calling test, so a caller goes on with its
  // own checks.
  int w = 0, h = 0;
  const std::vector<uint8_t> ref = DecodeWithLibpng(file, w, h);
  ASSERT_FALSE(ref.empty());
  ASSERT_TRUE(ours.Loaded);
  ASSERT_EQ(ours.Width, w);
  ASSERT_EQ(ours.Height, h);
  // Without this check a missing bitmap would pass with no pixel compared, and the loop could read
  // past the reference.
  ASSERT_EQ(ours.Argb.size(), size_t(w) * h);
  int mismatches = 0;
  // Five reported pixels are enough to see a pattern; a wholly wrong picture would flood the log.
  for (size_t i = 0; i < ours.Argb.size() && mismatches < 5; ++i) {
    const uint8_t* p = ref.data() + 4 * i;
    // libpng's bytes come as red, green, blue, alpha and are packed here into the A8R8G8B8 layout
    // of Argb.
    const uint32_t want = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    const uint32_t got = ours.Argb[i];
    const bool same = p[3] == 0 ? (got >> 24) == 0 : got == want;
    if (!same) {
      ++mismatches;
      ADD_FAILURE() << "pixel " << i % w << "," << i / w << ": ours " << std::hex << got << " libpng " << want;
    }
  }
}

// The casts wrap modulo 256, which spreads the colours. Entry 5 is red 185, green 458 - 256 = 202
// and blue 255 - 65 = 190.
std::vector<png_color> TestPalette(int entries) {
  std::vector<png_color> palette;
  for (int i = 0; i < entries; ++i)
    palette.push_back(png_color{uint8_t(i * 37), uint8_t(i * 91 + 3), uint8_t(255 - i * 13)});
  return palette;
}

// An indexed picture without a palette of its own gets one with an entry for each value its depth
// can hold: 16 for 4 bits, 256 for 8. The spec is taken by value because the palette is filled in
// here.
std::string MakePng(TPngSpec spec) {
  if (spec.ColorType == 3 && spec.Palette.empty()) spec.Palette = TestPalette(std::min(256, 1 << spec.Depth));
  return WritePng(spec, TestRows(spec));
}

// Exceptions from the decoder pass through to the caller. The stream is released on return, and
// the tests go on using the object without it.
std::unique_ptr<TPNGObject> Decode(const std::string& file) {
  auto png = std::make_unique<TPNGObject>();
  Ref<TStringStream> stream = Ref<TStringStream>::Adopt(Create<TStringStream>(file));
  png->LoadFromStream(stream.Get());
  return png;
}

// Checks type and text in one comparison: the message comes back bare when the exception is an E,
// while another type or no exception gives a text that matches none of the expected messages. The
// handler for E stands first so that an E derived from std::exception is not taken by the general
// one.
template <class E>
std::string RaisedText(const std::string& file) {
  try {
    Decode(file);
  } catch (const E& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return std::string("other exception: ") + e.what();
  }
  return "nothing raised";
}

}  // namespace

// ---- Pixels against libpng

TEST(PngDecode, EveryLegalColourTypeAndDepthMatchesLibpng) {
  const std::pair<int, int> pairs[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8},  {2, 16}, {3, 1},
                                       {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  // Widths such as 37, 5 and 9 end a row inside a byte at low depths. The small sizes also leave
  // interlace passes empty: at 5 x 3 the third pass would begin at row 4, which does not exist,
  // and at 1 x 1 just the first pass has a pixel.
  const std::pair<int, int> sizes[] = {{37, 23}, {1, 1}, {5, 3}, {9, 1}};
  for (const auto& [type, depth] : pairs)
    for (int interlace : {0, 1})
      for (const auto& [w, h] : sizes) {
        SCOPED_TRACE("type " + std::to_string(type) + " depth " + std::to_string(depth) + " interlace " +
                     std::to_string(interlace) + " " + std::to_string(w) + "x" + std::to_string(h));
        TPngSpec spec;
        spec.Width = w;
        spec.Height = h;
        spec.ColorType = type;
        spec.Depth = depth;
        spec.Interlace = interlace;
        const std::string file = MakePng(spec);
        const TDecoded ours = LoadOurs(file);
        ExpectSameAsLibpng(file, ours);
        // Indexed pictures arrive with an alpha channel even when they have no tRNS chunk, as
        // here.
        const bool alpha = type == 3 || type == 4 || type == 6;
        EXPECT_EQ(ours.Format, alpha ? pfA8R8G8B8 : pfR8G8B8);
      }
}

TEST(PngDecode, EachFilterTypeIsUndoneLikeLibpng) {
  const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH};
  // The fields are width, height, colour type, depth and interlace. The filters look back by whole
  // bytes per pixel, and these specs cover different distances: 8 bytes for 16-bit RGBA, 1 for
  // 2-bit gray, 3 for 8-bit RGB and 2 for 8-bit gray with alpha.
  const TPngSpec specs[] = {{33, 17, 6, 16, 1}, {19, 9, 0, 2, 0}, {40, 20, 2, 8, 0}, {21, 11, 4, 8, 1}};
  for (int filter : filters)
    for (TPngSpec spec : specs) {
      SCOPED_TRACE("filter " + std::to_string(filter) + " type " + std::to_string(spec.ColorType));
      spec.Filters = filter;
      const std::string file = MakePng(spec);
      ExpectSameAsLibpng(file, LoadOurs(file));
    }
}

TEST(PngDecode, PaletteTransparency) {
  struct TCase {
    const char* name;
    std::vector<uint8_t> trns;
    int kind;
  };
  // A tRNS chunk gives one alpha per palette index and may be shorter than the palette; indexes
  // after its end are opaque. So the six entries of single also settle that indexes 6 to 15 are
  // opaque.
  std::vector<uint8_t> single(6, 255), two(10, 255), halfOnly(4, 255);
  single[5] = 0;
  two[5] = 0;
  two[9] = 0;
  two[3] = 128;
  halfOnly[2] = 128;
  const TCase cases[] = {{"index 5 clear", single, 1}, {"indexes 5 and 9 clear, 3 half", two, 2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPngSpec spec{16, 8, 3, 4, 0};
    spec.Palette = TestPalette(16);
    spec.Trns = c.trns;
    const std::string file = WritePng(spec, TestRows(spec));
    // Kind 1 is expected for one clear index, kind 2 as soon as a partly transparent or second
    // clear index joins it.
    EXPECT_EQ(Decode(file)->TransparencyKind(), c.kind);
    const TDecoded ours = LoadOurs(file);
    ExpectSameAsLibpng(file, ours);
    EXPECT_EQ(ours.Format, pfA8R8G8B8);
  }
  // Kind 2: the highest clear index is the transparent one; index 5 keeps its colour.
  {
    TPngSpec spec{2, 1, 3, 8, 0};
    spec.Palette = TestPalette(16);
    spec.Trns = two;
    const TDecoded ours = LoadOurs(WritePng(spec, {{5, 9}}));
    ASSERT_EQ(ours.Argb.size(), 2u);
    // Index 5 arrives as 0x00B9CABE: alpha 0 over its palette colour 185, 202, 190. Index 9, the
    // highest clear one, arrives as plain 0. A comparison with libpng would miss this, since it
    // ignores colours under alpha 0.
    EXPECT_EQ(ours.Argb[0], uint32_t(5 * 37) << 16 | uint32_t((5 * 91 + 3) & 0xFF) << 8 | (255 - 65));
    EXPECT_EQ(ours.Argb[1], 0u);
  }
  // One entry below 255 that is not 0 counts as bit transparency: the picture is opaque.
  {
    TPngSpec spec{3, 1, 3, 8, 0};
    spec.Palette = TestPalette(4);
    spec.Trns = halfOnly;
    const std::string file = WritePng(spec, {{0, 2, 3}});
    EXPECT_EQ(Decode(file)->TransparencyKind(), 1);
    // libpng would give index 2 its alpha of 128, so this case is checked directly and not through
    // ExpectSameAsLibpng.
    for (uint32_t v : LoadOurs(file).Argb) EXPECT_EQ(v >> 24, 255u);
  }
}

// ---- Chunk layout

TEST(PngChunks, LayoutChangesKeepThePicture) {
  TPngSpec spec{29, 13, 6, 8, 0};
  const std::string original = MakePng(spec);
  const std::vector<TRawChunk> chunks = SplitChunks(original);
  const TDecoded want = LoadOurs(original);
  ASSERT_TRUE(want.Loaded);
  // Builds a copy of the chunk list with the extra chunk behind each chunk of the given type. IHDR
  // occurs once, so the extra chunk lands at index 1.
  auto withChunk = [&](const TRawChunk& extra, const char* after) {
    std::vector<TRawChunk> out;
    for (const TRawChunk& c : chunks) {
      out.push_back(c);
      if (c.Type == after) out.push_back(extra);
    }
    return out;
  };
  // Wrong checksums must not stop the picture from loading.
  auto badCrcs = chunks;
  for (TRawChunk& c : badCrcs) c.BadCrc = true;
  // The zlib stream ends well before the end of its chunk (the CRC stands after the fill).
  auto padded = chunks;
  // The fill is part of the chunk's stated length, so the decoder has to skip what zlib leaves
  // unread to find the next chunk header.
  for (TRawChunk& c : padded)
    if (c.Type == "IDAT") c.Data += std::string(70000, '\0');
  auto withEmpty = SplitImageData(chunks, 50);
  // Index 2 comes after IHDR and the first image data chunk, so the empty chunk interrupts the run
  // of data without ending it.
  withEmpty.insert(withEmpty.begin() + 2, TRawChunk{"IDAT", ""});
  const std::pair<const char*, std::vector<TRawChunk>> variants[] = {
      {"one-byte IDAT chunks", SplitImageData(chunks, 1)},
      {"an empty IDAT chunk between others", withEmpty},
      {"wrong CRCs", badCrcs},
      {"unknown ancillary chunk", withChunk({"teSt", "hello"}, "IHDR")},
      {"cHRM chunk", withChunk({"cHRM", std::string(32, '\1')}, "IHDR")},
      {"data padded past the zlib stream", padded},
  };
  for (const auto& [name, variant] : variants) {
    SCOPED_TRACE(name);
    const TDecoded got = LoadOurs(JoinChunks(variant));
    ASSERT_TRUE(got.Loaded);
    EXPECT_EQ(got.Argb, want.Argb);
  }
  // Interlaced data in one-byte chunks as well.
  spec.Interlace = 1;
  const std::string interlaced = MakePng(spec);
  // The expected pixels are those of the plain picture: interlacing changes the order in the file
  // and not the result.
  EXPECT_EQ(LoadOurs(JoinChunks(SplitImageData(SplitChunks(interlaced), 1))).Argb, want.Argb);

  auto png = Decode(JoinChunks(withChunk({"teSt", "hello"}, "IHDR")));
  TChunk* test = png->ChunkList.Item(1);
  ASSERT_NE(test, nullptr);
  // An unknown ancillary chunk is kept as a plain TChunk with its bytes. The known but unused
  // cHRM, below, is left out of the list instead.
  EXPECT_EQ(test->ClassInfo(), TChunk::StaticClassInfo());
  EXPECT_EQ(test->TypeText(), "teSt");
  EXPECT_EQ(std::string(test->Payload.begin(), test->Payload.begin() + test->PayloadSize), "hello");
  EXPECT_EQ(png->ChunkList.Item(png->ChunkList.Count - 1)->TypeText(), "IEND");

  png = Decode(JoinChunks(withChunk({"cHRM", std::string(32, '\1')}, "IHDR")));
  for (int i = 0; i < png->ChunkList.Count; ++i) EXPECT_NE(png->ChunkList.Item(i)->TypeText(), "cHRM");
  // Only the first IDAT chunk is kept: it decodes the others.
  png = Decode(JoinChunks(SplitImageData(chunks, 1)));
  // The three are IHDR, the first IDAT and IEND.
  EXPECT_EQ(png->ChunkList.Count, 3);
}

TEST(PngChunks, BrokenFilesRaiseTheirExceptionWithItsText) {
  const std::string rows(1 + 4, '\0');  // one gray row of 4 pixels
  // The arguments of Header are width, height, depth and colour type, then optionally interlace
  // and compression method. Below, a fifth argument of 2 gives the unknown interlace and a sixth
  // of 1 the unknown compression.
  const std::string ihdr = Header(4, 1, 8, 0);
  const std::string good = RawPng(ihdr, rows);
  // The good file splits into IHDR at index 0, IDAT at 1 and IEND at 2. Both helpers work on a
  // copy, so one broken case does not affect the next.
  auto chunks = SplitChunks(good);
  auto replace = [&](size_t index, TRawChunk c) {
    auto out = chunks;
    out[index] = std::move(c);
    return JoinChunks(out);
  };
  auto insertAt = [&](size_t index, TRawChunk c) {
    auto out = chunks;
    out.insert(out.begin() + long(index), std::move(c));
    return JoinChunks(out);
  };
  const std::string dataSplitByText = [&] {
    auto split = SplitImageData(chunks, 4);
    // The text chunk falls between two IDAT chunks, which the standard requires to be consecutive.
    split.insert(split.begin() + 2, TRawChunk{"tEXt", "a\0b"});
    return JoinChunks(split);
  }();
  // Ten bytes are not a whole number of three-byte palette entries.
  const std::string paletteImage = RawPng(Header(2, 1, 8, 3), std::string(3, '\0'), {{"PLTE", std::string(10, 'x')}});
  // Here the palette itself is valid, but 257 alpha values are more than a palette can have
  // entries.
  const std::string longTrns =
      RawPng(Header(2, 1, 8, 3), std::string(3, '\0'), {{"PLTE", std::string(6, 'x')}, {"tRNS", std::string(257, 'x')}});
  // The zlib errors carry zlib's own text behind this common beginning.
  const std::string z = std::string(SPngZLIBError);

  EXPECT_EQ(RaisedText<EPNGInvalidFileHeader>("GIF89a\x01\x00\x01\x00" + good.substr(10)), SPngInvalidFileHeader);
  EXPECT_EQ(RaisedText<EPNGIHDRNotFirst>(insertAt(0, {"gAMA", Put32(45455)})), SPngIHDRNotFirst);
  EXPECT_EQ(RaisedText<EPngUnexpectedEnd>(JoinChunks({chunks[0], chunks[1]})), SPngUnexpectedEnd);
  // IHDR data must be exactly 13 bytes; this one has 12.
  EXPECT_EQ(RaisedText<EPngInvalidIHDR>(replace(0, {"IHDR", ihdr.substr(0, 12)})), SPngInvalidIHDR);
  EXPECT_EQ(RaisedText<EPNGSizeExceeds>(replace(0, {"IHDR", Header(65536, 1, 8, 0)})), SPngSizeExceeds);
  EXPECT_EQ(RaisedText<EPNGUnknownCompression>(replace(0, {"IHDR", Header(4, 1, 8, 0, 0, 1)})),
            SPngUnknownCompression);
  EXPECT_EQ(RaisedText<EPNGUnknownInterlace>(replace(0, {"IHDR", Header(4, 1, 8, 0, 2)})), SPngUnknownInterlace);
  EXPECT_EQ(RaisedText<EPNGInvalidPalette>(paletteImage), SPngInvalidPalette);
  EXPECT_EQ(RaisedText<EPNGInvalidPalette>(longTrns), SPngInvalidPalette);
  // The capital first letter marks a chunk as critical, so an unknown one must be refused, whereas
  // the unknown teSt is accepted in LayoutChangesKeepThePicture.
  EXPECT_EQ(RaisedText<EPNGUnknownCriticalChunk>(insertAt(1, {"TEST", "x"})), SPngUnknownCriticalChunk);
  EXPECT_EQ(RaisedText<EPNGMissingMultipleIDAT>(dataSplitByText), SPngMissingMultipleIDAT);
  // The bytes 78 9C form a valid zlib header; the 0xFF after them selects a reserved block type,
  // so the error comes from the data itself.
  EXPECT_EQ(RaisedText<EPNGZLIBError>(replace(1, {"IDAT", "\x78\x9c\xff\xff\xff\xff"})), z + "data error");
  EXPECT_EQ(RaisedText<EPNGNoImageData>(JoinChunks({chunks[0], chunks[2]})), SPngNoImageData);

  TPNGObject empty;
  // Before a file is loaded, asking for the header chunk raises, while Width answers 0.
  EXPECT_THROW(empty.HeaderChunk(), EPNGHeaderNotPresent);
  EXPECT_EQ(empty.Width(), 0u);
  try {
    empty.HeaderChunk();
  } catch (const EPNGHeaderNotPresent& e) {
    EXPECT_EQ(e.Message(), SPngHeaderNotPresent);
  }
  auto png = Decode(RawPng(Header(2, 1, 8, 3), std::string(3, '\0'), {{"PLTE", std::string(6, 'x')}}));
  auto* plte = static_cast<TChunkPLTE*>(png->ChunkList.ChunkOfClass(TChunkPLTE::StaticClassInfo()));
  ASSERT_NE(plte, nullptr);
  // Six palette bytes make two entries, so index 1 is the last valid one and index 2 raises.
  EXPECT_EQ(plte->Entry(1).Red, 'x');
  try {
    plte->Entry(2);
    ADD_FAILURE() << "no exception";
  } catch (const EPngError& e) {
    EXPECT_EQ(e.Message(), SPngNoSuchPaletteEntry);
  }
  try {
    plte->Assign(png->ChunkList.Item(0));
    ADD_FAILURE() << "no exception";
  } catch (const EPngError& e) {
    EXPECT_EQ(e.Message(), SPngIncompatibleChunks);
  }

  // The loader answers nil for all of them, with the stream where it stood.
  for (const std::string& file : {insertAt(1, {"TEST", "x"}), dataSplitByText, paletteImage}) {
    // The two bytes in front show that the loader goes back to where it started and not to
    // position 0.
    Ref<TStringStream> stream = Ref<TStringStream>::Adopt(Create<TStringStream>("ab" + file));
    stream->SetPosition(2);
    EXPECT_EQ(LoadPngStore(stream.Get(), u"x.png", false, TLevelChooser()), nullptr);
    EXPECT_EQ(stream->GetPosition(), 2);
  }
}

TEST(PngChunks, ALengthTheFileCannotHoldIsRefusedBeforeReading) {
  const std::string good = RawPng(Header(4, 1, 8, 0), std::string(5, '\0'));
  // IHDR takes 25 bytes: 4 for the length, 4 for the type, 13 of data and 4 for the CRC.
  const std::string start = good.substr(0, 8 + 25);  // signature and IHDR
  const std::string rest = good.substr(8 + 25);
  // 0x80000000 and 0xFFFFFFFF would be negative as signed 32-bit numbers. The last length equals
  // the bytes that follow the type, so the data would just fit but leave nothing for the CRC.
  for (uint32_t length : {0x7FFFFFF0u, 0x80000000u, 0xFFFFFFFFu, uint32_t(rest.size())}) {
    SCOPED_TRACE(length);
    const std::string file = start + Put32(length) + "teSt" + rest;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(RaisedText<EPngUnexpectedEnd>(file), SPngUnexpectedEnd);
    // The time limit would catch a decoder that tries to fetch or fill the stated length first.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  }
  // An image data chunk that continues into a chunk longer than the file.
  auto chunks = SplitImageData(SplitChunks(good), 3);
  std::string file = JoinChunks(chunks);
  // The first IDAT chunk has 3 bytes of data and 12 of length, type and CRC, so the next length
  // field is at 8 + 25 + 12 + 3 = 48.
  const size_t second = 8 + 25 + 12 + 3;  // the second IDAT chunk's length
  file.replace(second, 4, Put32(0x7FFFFFFF));
  EXPECT_EQ(RaisedText<EPngUnexpectedEnd>(file), SPngUnexpectedEnd);
}

TEST(PngHeader, SizeLimits) {
  // 65535 on either side loads; 65536 is refused; an image whose buffer would pass the
  // pixel cap is refused without being made.
  struct TCase {
    uint32_t w, h;
    const char* text;
  };
  const TCase cases[] = {{65535, 1, nullptr},
                         {1, 65535, nullptr},
                         {65536, 1, SPngSizeExceeds},
                         {1, 65536, SPngSizeExceeds},
                         {65535, 65535, SPngTooManyPixels}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // One bit per pixel, rounded up to whole bytes: 65535 pixels take 8192 bytes, 1 pixel takes 1.
    const size_t rowBytes = (c.w + 7) / 8;
    std::string rows;
    if (!c.text)
      for (uint32_t y = 0; y < c.h; ++y) rows += std::string(1, '\0') + std::string(rowBytes, '\xAA');
    // The sizes to be refused get a single data byte, as their header alone must cause the error.
    const std::string file = RawPng(Header(c.w, c.h, 1, 0), rows.empty() ? std::string(1, '\0') : rows);
    if (c.text) {
      EXPECT_EQ(RaisedText<EPNGSizeExceeds>(file), c.text);
      EXPECT_FALSE(LoadOurs(file).Loaded);
    } else {
      const TDecoded ours = LoadOurs(file);
      ASSERT_TRUE(ours.Loaded);
      EXPECT_EQ(ours.Width, int(c.w));
      EXPECT_EQ(ours.Height, int(c.h));
      EXPECT_EQ(ours.Argb.front(), 0xFFFFFFFFu);
      // 0xAA is 10101010 in bits, so a row begins white, black. In the picture one pixel wide, the
      // second value is the first pixel of the next row, white again.
      EXPECT_EQ(ours.Argb[1], c.w > 1 ? 0xFF000000u : 0xFFFFFFFFu);
    }
  }
}

TEST(PngHeader, AnEmptyPictureLoadsAsNothing) {
  for (const auto& [w, h] : {std::pair{0u, 5u}, std::pair{5u, 0u}}) {
    const std::string file = RawPng(Header(w, h, 8, 0), std::string(6, '\0'));
    // The decoder accepts a side of 0 and reports it; the loader is what gives no store.
    EXPECT_EQ(Decode(file)->Width(), w);
    EXPECT_FALSE(LoadOurs(file).Loaded);
  }
}

TEST(PngHeader, PairsTheStandardForbidsAreRefused) {
  // Colour type 5 does not exist and depth 0 is never valid; the other pairs join a known type
  // with a depth that it does not allow.
  const std::pair<int, int> pairs[] = {{2, 4}, {0, 3}, {3, 16}, {4, 4}, {6, 1}, {5, 8}, {2, 0}};
  for (const auto& [type, depth] : pairs) {
    SCOPED_TRACE("type " + std::to_string(type) + " depth " + std::to_string(depth));
    const std::string file = RawPng(Header(4, 2, depth, type), std::string(40, '\0'));
    EXPECT_EQ(RaisedText<EPngInvalidIHDR>(file), SPngInvalidIHDR);
    EXPECT_FALSE(LoadOurs(file).Loaded);
  }
}

TEST(PngDecode, DataThatEndsEarlyFails) {
  // A complete zlib stream holding two of four rows, followed by more bytes: the rows it
  // lacks are not made up, plain or interlaced.
  std::string rows;
  for (int y = 0; y < 2; ++y) rows += std::string(1, '\0') + std::string(3, char(200));
  // The extra bytes keep input available after the zlib stream has ended, so running out of input
  // cannot be what stops the decoder.
  std::vector<TRawChunk> chunks{{"IHDR", Header(3, 4, 8, 0)}, {"IDAT", Compress(rows) + "more"}, {"IEND", ""}};
  EXPECT_EQ(RaisedText<EPngUnexpectedEnd>(JoinChunks(chunks)), SPngUnexpectedEnd);
  EXPECT_EQ(RaisedText<EPngUnexpectedEnd>(JoinChunks({{"IHDR", Header(3, 4, 8, 0, 1)}, chunks[1], chunks[2]})),
            SPngUnexpectedEnd);
  // All four rows load.
  for (int y = 0; y < 2; ++y) rows += std::string(1, '\0') + std::string(3, char(100));
  chunks[1].Data = Compress(rows);
  const TDecoded ours = LoadOurs(JoinChunks(chunks));
  ASSERT_TRUE(ours.Loaded);
  ASSERT_EQ(ours.Argb.size(), 12u);
  // With rows of three pixels, value 5 is the last of row 1, gray 200 or 0xC8, and value 11 the
  // last of row 3, gray 100 or 0x64.
  EXPECT_EQ(ours.Argb[5], 0xFFC8C8C8u);
  EXPECT_EQ(ours.Argb[11], 0xFF646464u);
  // A preset dictionary is refused, not waited on.
  std::string dictionary = Compress(rows);
  // Bit 0x20 of the second zlib header byte announces a preset dictionary. The low five bits are
  // cleared, because they are a check value that has to be worked out again.
  int flags = (uint8_t(dictionary[1]) & 0xE0) | 0x20;
  // The two header bytes, read as one number, must be a multiple of 31. For 78 9C the flags are
  // now 0xA0: 0x78A0 is 30880, remainder 4, so 27 is added, giving 0xBB and 30907 = 31 * 997.
  flags |= (31 - (uint8_t(dictionary[0]) * 256 + flags) % 31) % 31;
  dictionary[1] = char(flags);
  // The four-byte dictionary identifier belongs directly after the two header bytes.
  chunks[1].Data = dictionary.substr(0, 2) + Put32(1) + dictionary.substr(2);
  EXPECT_EQ(RaisedText<EPNGZLIBError>(JoinChunks(chunks)), std::string(SPngZLIBError) + "need dictionary");
}

// ---- Conversion to bitmaps

TEST(PngConvert, KeysAreDroppedAndTheColoursArriveOpaque) {
  for (int type : {0, 2}) {
    SCOPED_TRACE(type);
    TPngSpec spec{12, 5, type, 8, 0};
    spec.GrayKey = true;
    const std::string file = MakePng(spec);
    // The decoder does notice the key; it is dropped on the way to the bitmap, which has no alpha
    // channel.
    EXPECT_EQ(Decode(file)->TransparencyKind(), 1);
    const TDecoded ours = LoadOurs(file);
    EXPECT_EQ(ours.Format, pfR8G8B8);
    spec.GrayKey = false;
    EXPECT_EQ(ours.Argb, LoadOurs(MakePng(spec)).Argb);
    // Guards against a comparison of two black pictures, which would agree without proving
    // anything.
    EXPECT_NE(ours.Argb[1], 0xFF000000u);
  }
}

TEST(PngConvert, PaletteColoursPassTheGammaTableOnce) {
  // gAMA 1.0: the lookup brightens 64 to 255 x (64 / 255) ^ (1 / 2.2).
  const std::string file =
      RawPng(Header(1, 1, 8, 3), std::string(2, '\0'),
             {{"gAMA", Put32(100000)}, {"PLTE", std::string{char(64), char(128), char(255)}}});
  auto png = Decode(file);
  // gAMA holds the value times 100000. Here 64 becomes 136 and 128 becomes 186; a second pass
  // through the table would lift 136 further, to about 192.
  const int once64 = int(std::nearbyint(255 * std::pow(64 / 255.0, 1 / 2.2)));
  const int once128 = int(std::nearbyint(255 * std::pow(128 / 255.0, 1 / 2.2)));
  EXPECT_EQ(png->GammaLookup[64], once64);
  const TDecoded ours = LoadOurs(file);
  ASSERT_EQ(ours.Argb.size(), 1u);
  EXPECT_EQ(ours.Argb[0], 0xFF000000u | uint32_t(once64) << 16 | uint32_t(once128) << 8 | 255u);
}

TEST(PngConvert, GammaNearOneKeepsTheTablesAndZeroIsIgnored) {
  // 45455 stands for 0.45455, and times 2.2 that is almost exactly 1, so rounding may move an
  // entry by at most 1. For 0 the tables must be exactly the identity.
  for (uint32_t gamma : {45455u, 0u}) {
    SCOPED_TRACE(gamma);
    auto png = Decode(RawPng(Header(1, 1, 8, 0), std::string(2, '\0'), {{"gAMA", Put32(gamma)}}));
    for (int i = 0; i < 256; ++i) {
      EXPECT_NEAR(png->GammaLookup[i], i, gamma ? 1 : 0);
      EXPECT_NEAR(png->GammaUndo[i], i, gamma ? 1 : 0);
    }
  }
}

TEST(PngConvert, AnIndexPastThePaletteGivesABlankPicture) {
  // The row is a filter byte and the indexes 0, 1 and 9, with a palette of two entries.
  const std::string file = RawPng(Header(3, 1, 8, 3), std::string{0, 0, 1, 9},
                                  {{"PLTE", std::string{char(10), char(20), char(30), char(40), char(50), char(60)}}});
  TDecoded ours;
  ASSERT_NO_THROW(ours = LoadOurs(file));
  ASSERT_TRUE(ours.Loaded);
  // One bad index blanks the whole picture, including the two pixels whose indexes are valid.
  EXPECT_EQ(ours.Argb, std::vector<uint32_t>(3, 0u));
}

TEST(PngConvert, FillRefusesAnotherSizeOrFormat) {
  auto png = Decode(MakePng({4, 3, 2, 8, 0}));
  for (const auto& [w, h, format] : {std::tuple{5, 3, pfR8G8B8}, std::tuple{4, 2, pfR8G8B8}}) {
    Ref<TSysBitmap> bitmap = Ref<TSysBitmap>::Adopt(CreateSysBitmap(w, h, format));
    // A known colour shows whether a refused call has written anything: 0x56 is its blue byte,
    // first in a 24-bit row.
    bitmap->FillRect(TRect{0, 0, w, h}, 0xFF123456);
    EXPECT_FALSE(FillBitmapFromPng(png.get(), bitmap.Get()));
    EXPECT_EQ(bitmap->ScanLine(0)[0], 0x56);
  }
  Ref<TSysBitmap> withAlpha = Ref<TSysBitmap>::Adopt(CreateSysBitmap(4, 3, pfA8R8G8B8));
  EXPECT_TRUE(FillBitmapFromPng(png.get(), withAlpha.Get()));  // 32 bits: RGB asks for alpha, gets it opaque
  EXPECT_EQ(withAlpha->Row32(0)[0] >> 24, 255u);
  auto palette = Decode(MakePng({4, 3, 3, 2, 0}));
  Ref<TSysBitmap> rgb = Ref<TSysBitmap>::Adopt(CreateSysBitmap(4, 3, pfR8G8B8));
  // An indexed picture needs the alpha channel, so a 24-bit bitmap is refused although its size
  // fits.
  EXPECT_FALSE(FillBitmapFromPng(palette.get(), rgb.Get()));
  EXPECT_FALSE(FillBitmapFromPng(png.get(), nullptr));
}

// ---- Texts and the embedded profile

namespace {

// A fake profile: its size stated in the first 4 bytes, then a pattern.
std::string FakeProfile(uint32_t size) {
  // Put32 writes the high byte first, as both chunk lengths and the profile's size field need. The
  // term i / 251 shifts the pattern as it goes on, so it does not simply repeat every 256 bytes
  // and misplaced blocks are noticed.
  std::string p = Put32(size);
  for (uint32_t i = 4; i < size; ++i) p += char(i * 7 + i / 251);
  return p;
}

// The picture is 2 x 2 gray, two rows of a filter byte and two pixels. The extra chunk goes to
// index 2, behind IDAT, when afterData is true, and otherwise to index 1, right behind IHDR.
std::string WithChunkAfterData(const TRawChunk& extra, bool afterData) {
  auto chunks = SplitChunks(RawPng(Header(2, 2, 8, 0), std::string(6, '\0')));
  chunks.insert(chunks.begin() + (afterData ? 2 : 1), extra);
  return JoinChunks(chunks);
}

std::vector<uint8_t> Profile(const std::string& file) {
  Ref<TStringStream> stream = Ref<TStringStream>::Adopt(Create<TStringStream>(file));
  return ReadPngIccProfile(stream.Get());
}

}  // namespace

TEST(PngIcc, TheFirstProfileIsFoundWhereverItStands) {
  const std::string profile = FakeProfile(3000);
  const std::vector<uint8_t> want(profile.begin(), profile.end());
  // An iCCP chunk is a name, a zero byte, a compression method byte (0 for zlib) and the
  // compressed profile.
  const std::string iccp = std::string("my profile") + '\0' + '\0' + Compress(profile);
  for (bool afterData : {false, true}) {
    SCOPED_TRACE(afterData);
    const std::string file = WithChunkAfterData({"iCCP", iccp}, afterData);
    EXPECT_EQ(Profile(file), want);
    const TDecoded ours = LoadOurs(file);
    // The same profile must arrive both from the separate reader and through the loaded store,
    // also when it follows the image data.
    EXPECT_TRUE(ours.HasProfile);
    EXPECT_EQ(ours.Profile, want);
  }
  EXPECT_TRUE(Profile(RawPng(Header(2, 2, 8, 0), std::string(6, '\0'))).empty());
  EXPECT_FALSE(LoadOurs(RawPng(Header(2, 2, 8, 0), std::string(6, '\0'))).HasProfile);
  EXPECT_TRUE(Profile("not a png at all").empty());
}

TEST(PngIcc, BrokenProfileChunksGiveNoProfile) {
  const std::string packed = Compress(FakeProfile(500));
  // About a megabyte of zeros from one kilobyte: it states no size and is no profile.
  const std::string bomb = Compress(std::string(1 << 20, '\0'), 9);
  // Makes sure the input really is tiny next to the mebibyte it unpacks to.
  ASSERT_LT(bomb.size(), 1100u);
  // The profile states 600 bytes, but the data unpacks to 600 more than the cap, so the stated
  // size alone does not reveal it.
  const std::string big = Compress(FakeProfile(600) + std::string(kMaxPngProfileBytes, '\0'), 9);
  const std::pair<const char*, std::string> cases[] = {
      {"name without its zero byte", std::string(90, 'n')},
      {"no method byte", std::string("name") + '\0'},
      {"unknown method", std::string("name") + '\0' + '\1' + packed},
      {"corrupt data", std::string("name") + '\0' + '\0' + "\x78\x9c\xff\xff"},
      {"bomb", std::string("name") + '\0' + '\0' + bomb},
      {"beyond the size cap", std::string("name") + '\0' + '\0' + big},
      {"shorter than it states", std::string("name") + '\0' + '\0' + Compress(FakeProfile(500).substr(0, 300))},
  };
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(Profile(WithChunkAfterData({"iCCP", data}, false)).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  }
  // A length that leaves no room for the zero byte and the method byte after the name.
  std::string file = WithChunkAfterData({"iCCP", std::string("name") + '\0' + '\0' + packed}, false);
  // The length field stands in the four bytes before the chunk type.
  const size_t at = file.find("iCCP") - 4;
  // Five bytes cover the name and its zero byte but not the method byte.
  file.replace(at, 4, Put32(5));
  EXPECT_TRUE(Profile(file).empty());
}

TEST(PngText, TextChunksAndTheirBounds) {
  const std::string bomb = Compress(std::string(1 << 20, 'a'), 9);
  ASSERT_LT(bomb.size(), 1100u);
  auto png = Decode(WithChunkAfterData({"zTXt", std::string("Comment") + '\0' + '\0' + Compress("packed words")}, false));
  auto* z = static_cast<TChunkzTXt*>(png->ChunkList.ChunkOfClass(TChunkzTXt::StaticClassInfo()));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->Keyword, "Comment");
  EXPECT_EQ(z->Text, "packed words");

  png = Decode(WithChunkAfterData({"zTXt", std::string("Bomb") + '\0' + '\0' + bomb}, false));
  // The chunk belongs to the decoder object, and assigning a new one to png frees the old, so the
  // pointer is fetched again after each Decode.
  z = static_cast<TChunkzTXt*>(png->ChunkList.ChunkOfClass(TChunkzTXt::StaticClassInfo()));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->Keyword, "Bomb");
  // A text that unpacks to far more than its chunk is dropped, but the chunk and its keyword stay
  // and the file still decodes.
  EXPECT_TRUE(z->Text.empty());

  png = Decode(WithChunkAfterData({"tEXt", std::string("Title") + '\0' + "plain"}, true));
  auto* t = static_cast<TChunktEXt*>(png->ChunkList.ChunkOfClass(TChunktEXt::StaticClassInfo()));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Keyword, "Title");
  EXPECT_EQ(t->Text, "plain");

  // The year takes two bytes, high byte first: 0x07E6 is 2022. Month, day, hour, minute and second
  // follow with one byte each, so the second is 16.
  png = Decode(WithChunkAfterData({"tIME", std::string{0x07, char(0xE6), 12, 13, 14, 15, 16}}, true));
  auto* time = static_cast<TChunktIME*>(png->ChunkList.ChunkOfClass(TChunktIME::StaticClassInfo()));
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->Year, 2022);
  EXPECT_EQ(time->Second, 16);
}

TEST(PngLoader, DataThatIsNoPngAnswersNilWhereItStood) {
  static const char jpegBytes[] = "\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xFF\xD9";
  // The length is given because the bytes contain zeros; the minus one leaves out the literal's
  // terminator.
  const std::string jpeg(jpegBytes, sizeof(jpegBytes) - 1);
  // Besides a JPEG header, this tries no data at all and a signature cut off after four bytes.
  for (const std::string& data : {jpeg, std::string(), std::string("\x89PNG", 4)}) {
    Ref<TStringStream> stream = Ref<TStringStream>::Adopt(Create<TStringStream>("xyz" + data));
    stream->SetPosition(3);
    EXPECT_EQ(LoadPngStore(stream.Get(), u"x.png", false, TLevelChooser()), nullptr);
    EXPECT_EQ(stream->GetPosition(), 3);
  }
  // A store gives level 0 once; deeper levels are halved from it.
  const std::string file = MakePng({8, 6, 6, 8, 0});
  Ref<TStringStream> stream = Ref<TStringStream>::Adopt(Create<TStringStream>(file));
  Ref<TBitmapStore> store = Ref<TBitmapStore>::Adopt(LoadPngStore(stream.Get(), u"a.png", false, TLevelChooser()));
  ASSERT_TRUE(store);
  // On success the stream is left just behind the picture, not put back as after a failure.
  EXPECT_EQ(stream->GetPosition(), int64_t(file.size()));
  // Level 1 is asked for first, so the store has to make level 0 by itself and halve 8 x 6 to 4 x
  // 3.
  TBitmap* level1 = store->GetBitmap(1, nullptr, nullptr);
  ASSERT_NE(level1, nullptr);
  EXPECT_EQ(level1->Width(), 4);
  EXPECT_EQ(level1->Height(), 3);
  // Once level 0 has been made the store no longer holds the decoder object.
  EXPECT_EQ(static_cast<TPngBitmapStore*>(store.Get())->Png, nullptr);
}

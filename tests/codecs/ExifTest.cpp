/*
 * Checks TExif from two sides: real JPEG files tagged by exiftool and compared with what exiftool
 * reads back, and small EXIF blocks put together in memory. For the second kind, TTag entries pass
 * through ExifJpeg, which computes the offsets and returns the whole file as a string, and Read
 * loads that string into a fresh TExif. ExifJpeg copies tag values as they are, so Short, Long and
 * Rational must be given the same byte order flag as ExifJpeg itself. The first test runs the
 * external tools convert and exiftool; the others need neither.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "codecs/JpegExif.h"
#include "core/Streams.h"
#include "core/UString.h"
#include "imaging/ImageFixtures.h"

using namespace qv;
using namespace qvtest;

namespace {

// exiftool's numeric values of a file, by tag name.
std::map<std::string, std::string> ExifToolValues(const std::string& path) {
  // A tag that exiftool does not print is simply absent from the map, and a failed run leaves the
  // map empty, so callers must check a known entry before trusting the rest. The path is put in
  // single quotes for the shell and must not contain one.
  std::map<std::string, std::string> values;
  if (FILE* p = popen(("exiftool -n -s -s '" + path + "' 2>/dev/null").c_str(), "r")) {
    char line[1024];
    while (fgets(line, sizeof line, p)) {
      std::string s = line;
      // Splitting at the first ": " keeps dates whole: "ModifyDate: 2019:05:04 12:30:00" has a
      // colon followed by a space just once, after the name.
      const size_t colon = s.find(": ");
      if (colon == std::string::npos) continue;
      std::string value = s.substr(colon + 2);
      while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
      values[s.substr(0, colon)] = value;
    }
    pclose(p);
  }
  return values;
}

// "1/250 seconds" -> 0.004, "50/1 mm" -> 50, "2.8" -> 2.8.
double NumberOf(const std::u16string& text) {
  const std::string s = UnicodeToUTF8(text);
  double a = 0, b = 1;
  // Two numbers are matched only when a slash follows the first one directly. "2.8" matches one,
  // falls through to the second scan and gives 2.8; text without a leading number gives -1, which
  // no expected value here comes near.
  if (std::sscanf(s.c_str(), "%lf/%lf", &a, &b) == 2) return a / b;
  return std::sscanf(s.c_str(), "%lf", &a) == 1 ? a : -1;
}

// Count is the number of elements, not of bytes: one Short has Count 1 and two bytes of Data.
// Nothing checks the two against each other, and Data must already be in the byte order of the
// file.
struct TTag {
  uint16_t Tag, Type;
  uint32_t Count;
  std::string Data;  // the value bytes as the file stores them (inline when at most 4)
};

// A JPEG head with one EXIF block of two directories (the second found through 34665),
// byte order as asked; `before` goes between FF D8 and the APP1 segment.
std::string ExifJpeg(bool bigEndian, const std::vector<TTag>& first, const std::vector<TTag>& second,
                     const std::string& before = std::string()) {
  auto u16 = [&](uint32_t v) {
    return bigEndian ? std::string{char(v >> 8), char(v)} : std::string{char(v), char(v >> 8)};
  };
  auto u32 = [&](uint32_t v) {
    return bigEndian ? std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}
                     : std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  std::vector<TTag> ifd0 = first;
  // The link to the second directory is added with empty Data, because its value is an offset that
  // the directory lambda fills in below.
  if (!second.empty()) ifd0.push_back({34665, 4, 1, ""});
  // A directory is a 2-byte entry count, 12 bytes per entry and a 4-byte link to the next one.
  // Offsets count from the "II" or "MM" mark, whose header takes 8 bytes. With one tag in each
  // list, the first directory holds two entries and takes 30 bytes, the second starts at 38 and
  // takes 18, and the long values start at 56.
  const uint32_t ifd0Size = 2 + 12 * uint32_t(ifd0.size()) + 4;
  const uint32_t ifd1Start = 8 + ifd0Size;
  const uint32_t ifd1Size = second.empty() ? 0 : 2 + 12 * uint32_t(second.size()) + 4;
  uint32_t dataAt = ifd1Start + ifd1Size;
  std::string data;
  // Values over four bytes collect in `data`, and their offsets depend on what is already there.
  // Each directory must therefore be built exactly once, and `data` appended after both.
  auto directory = [&](const std::vector<TTag>& tags) {
    std::string s = u16(uint32_t(tags.size()));
    for (const TTag& t : tags) {
      s += u16(t.Tag) + u16(t.Type) + u32(t.Count);
      if (t.Tag == 34665 && t.Data.empty()) {
        s += u32(ifd1Start);
      } else if (t.Data.size() <= 4) {
        // Short values sit at the start of the four-byte field in either byte order, so the
        // padding goes on the right.
        s += t.Data + std::string(4 - t.Data.size(), '\0');
      } else {
        s += u32(dataAt + uint32_t(data.size()));
        data += t.Data;
      }
    }
    // The zero link ends the chain, so the second directory can be reached through tag 34665
    // alone.
    return s + u32(0);
  };
  std::string tiff = std::string(bigEndian ? "MM" : "II") + u16(42) + u32(8);
  tiff += directory(ifd0);
  if (!second.empty()) tiff += directory(second);
  tiff += data;
  // The segment length is big-endian whatever the order of the block inside. It counts its own two
  // bytes, the six of "Exif\0\0" and the block, hence the 8; the sum has to fit in 16 bits.
  std::string app1 = "\xFF\xE1" + std::string{char((tiff.size() + 8) >> 8), char(tiff.size() + 8)} +
                     std::string("Exif\0\0", 6) + tiff;
  return "\xFF\xD8" + before + app1 + "\xFF\xD9";
}

// Values in the file's byte order.
std::string Short(bool be, uint16_t v) { return be ? std::string{char(v >> 8), char(v)} : std::string{char(v), char(v >> 8)}; }
std::string Long(bool be, uint32_t v) {
  return be ? std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}
            : std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
std::string Rational(bool be, uint32_t n, uint32_t d) { return Long(be, n) + Long(be, d); }

TExif Read(const std::string& bytes) {
  auto stream = StreamOf(bytes);
  TExif exif;
  exif.LoadFromStream(stream.Get());
  return exif;
}

}  // namespace

// Files tagged by exiftool in both byte orders read as exiftool reads them (-n), with
// every orientation.
TEST(Exif, AgreesWithExifTool) {
  TTestDir dir;
  for (const std::string order : {"II", "MM"}) {
    const std::string base = dir.Sys(order + ".jpg");
    ASSERT_TRUE(RunTool("convert -size 8x6 xc:red '" + base + "'"));
    // The byte order option takes effect when exiftool creates the EXIF block, so it is given in
    // the run that adds the first tags. "#=" writes the raw number instead of looking up a display
    // name.
    ASSERT_TRUE(RunTool("exiftool -q -overwrite_original -ExifByteOrder=" + order +
                        " -ISO=400 -Make=Abc -Model='Cam Model X' -ModifyDate='2019:05:04 12:30:00'"
                        " -DateTimeOriginal='2018:01:02 03:04:05' -CreateDate='2018:01:02 03:04:06'"
                        " -ExposureTime=0.004 -FNumber=2.8 -FocalLength=50 -ExposureProgram#=1"
                        " -MeteringMode#=255 -LightSource#=255 -EXIF:Flash#=25 -Software=Q"
                        " -ShutterSpeedValue=0.01 -ApertureValue=4 '" + base + "'"));
    // One exiftool run writes the eight orientations.
    std::string command = "exiftool -q";
    // "-execute" separates commands within one call, so it precedes every command but the first.
    // "-o" writes a new file and leaves the base as it is, so the eight copies differ in
    // orientation alone.
    for (int o = 1; o <= 8; ++o) {
      if (o > 1) command += " -execute";
      command += " -Orientation#=" + std::to_string(o) + " -o '" + dir.Sys(order + std::to_string(o) + ".jpg") +
                 "' '" + base + "'";
    }
    ASSERT_TRUE(RunTool(command));
    for (int o = 1; o <= 8; ++o) {
      TExif exif;
      exif.LoadFromFile(dir.U(order + std::to_string(o) + ".jpg"));
      EXPECT_EQ(exif.Orientation, o) << order;
    }
    const std::string path = dir.Sys(order + "6.jpg");
    auto expected = ExifToolValues(path);
    // These two asserts also prove that exiftool's output was parsed; without it, std::stod below
    // would throw on an empty string.
    ASSERT_EQ(expected["ExifByteOrder"], order);
    ASSERT_EQ(expected["Orientation"], "6");
    TExif exif;
    exif.LoadFromFile(UTF8ToUnicode(path));
    const std::string what = path;
    ASSERT_TRUE(exif.Valid) << what;
    EXPECT_EQ(exif.BigEndian, order == "MM");
    EXPECT_EQ(exif.OrientationText, u"Rotated 90 right");
    EXPECT_EQ(std::to_string(exif.ISOSpeed), expected["ISO"]) << what;
    // "Abc" and "Q" fit in the entry itself.
    EXPECT_EQ(UnicodeToUTF8(exif.Make), expected["Make"]) << what;
    EXPECT_EQ(UnicodeToUTF8(exif.Software), expected["Software"]) << what;
    EXPECT_EQ(UnicodeToUTF8(exif.Model), expected["Model"]) << what;
    EXPECT_EQ(UnicodeToUTF8(exif.DateTime), expected["ModifyDate"]) << what;
    EXPECT_EQ(UnicodeToUTF8(exif.DateTimeOriginal), expected["DateTimeOriginal"]) << what;
    EXPECT_EQ(UnicodeToUTF8(exif.DateTimeDigitized), expected["CreateDate"]) << what;
    EXPECT_NEAR(NumberOf(exif.ExposureTime), std::stod(expected["ExposureTime"]), 1e-9) << what;
    EXPECT_NEAR(NumberOf(exif.FNumber), std::stod(expected["FNumber"]), 1e-9) << what;
    EXPECT_NEAR(NumberOf(exif.FocalLength), std::stod(expected["FocalLength"]), 1e-9) << what;
    // The file stores this as a base-2 logarithm, log2(100) or about 6.64 for 0.01 s, so
    // converting it back costs some precision and the tolerance is wider than above.
    EXPECT_NEAR(NumberOf(exif.ShutterSpeed), std::stod(expected["ShutterSpeedValue"]), 1e-4) << what;
    // At 4 the f-number and the stored logarithmic value, 2 * log2(4), are equal, so this
    // comparison holds for either reading of the tag.
    EXPECT_NEAR(NumberOf(exif.Aperture), 4, 0.01) << what;
    EXPECT_EQ(std::to_string(exif.MeteringMode), expected["MeteringMode"]) << what;
    EXPECT_EQ(std::to_string(exif.LightSource), expected["LightSource"]) << what;
    EXPECT_EQ(std::to_string(exif.Flash), expected["Flash"]) << what;
    EXPECT_EQ(std::to_string(exif.ExposureProgram), expected["ExposureProgram"]) << what;
    // The display texts.
    EXPECT_EQ(exif.ExposureTime, u"1/250 seconds") << what;
    EXPECT_EQ(exif.FocalLength, u"50/1 mm") << what;
    EXPECT_EQ(exif.FNumber, u"2.8") << what;
    EXPECT_EQ(exif.ShutterSpeed, u"1/100 seconds") << what;
    EXPECT_EQ(exif.MeteringModeText, u"Unknown") << what;
    EXPECT_EQ(exif.LightSourceText, u"Other") << what;
    // 25 is 1 + 24: bit 0 says the flash fired, and bits 3 and 4 together say auto mode.
    EXPECT_EQ(exif.FlashText, u"Flash (Auto)") << what;
    EXPECT_EQ(exif.ExposureProgramText, u"Manual Control") << what;
  }
}

// The value tables and the number texts, in both byte orders, from hand-made blocks.
TEST(Exif, ValueTextsAndRationals) {
  for (bool be : {false, true}) {
    const std::string jpeg = ExifJpeg(
        be, {{274, 3, 1, Short(be, 3)}, {40962, 3, 1, Short(be, 640)}},
        {{33434, 5, 1, Rational(be, 10, 2500)},
         {33437, 5, 1, Rational(be, 4, 1)},
         {34850, 3, 1, Short(be, 9)},
         {34855, 3, 1, Short(be, 0)},
         {37122, 5, 1, Rational(be, 7, 0)},          // zero denominator
         {37377, 10, 1, Rational(be, 70000, 1)},     // beyond 65535
         {37378, 5, 1, Rational(be, 28, 10)},
         {37384, 3, 1, Short(be, 21)},
         {37385, 3, 1, Short(be, 6)},
         {37386, 5, 1, Rational(be, 35, 1000000)},
         {37510, 7, 18, std::string("ASCII\0\0\0  hello   ", 18)},
         {40962, 4, 1, Long(be, 4000)},
         {40963, 3, 1, Short(be, 3000)}});
    const TExif exif = Read(jpeg);
    ASSERT_TRUE(exif.Valid) << be;
    EXPECT_EQ(exif.OrientationText, u"Rotated 180") << be;
    // 10/2500 is reduced to a numerator of 1.
    EXPECT_EQ(exif.ExposureTime, u"1/250 seconds") << be;
    // A whole number still gets one decimal.
    EXPECT_EQ(exif.FNumber, u"4.0") << be;
    EXPECT_EQ(exif.ExposureProgramText, u"Unknown") << be;
    // A zero denominator leaves the text empty instead of dividing.
    EXPECT_EQ(exif.CompressedBitsPerPixel, u"") << be;
    EXPECT_EQ(exif.ShutterSpeed, u"1 seconds") << be;
    EXPECT_EQ(exif.Aperture, u"2.8") << be;
    EXPECT_EQ(exif.LightSourceText, u"D65") << be;
    EXPECT_EQ(exif.FlashText, u"No Flash") << be;
    // 35/1000000 is too small to show and comes out as a plain 0, without a fraction.
    EXPECT_EQ(exif.FocalLength, u"0 mm") << be;
    // The value is an 8-byte character code, "ASCII" padded with zeros, and 10 bytes of text; the
    // code is dropped and the spaces on both sides are trimmed.
    EXPECT_EQ(exif.UserComment, u"hello") << be;
    // Tag 40962 is in both directories, as a Short of 640 and a Long of 4000. The one from the
    // second directory wins, and the height shows that a Short is accepted there too.
    EXPECT_EQ(exif.ExifImageWidth, 4000) << be;
    EXPECT_EQ(exif.ExifImageHeight, 3000) << be;
    std::u16string iso = u"x";
    // The stored speed is 0, which reads as "Auto" and replaces the caller's text.
    exif.GetIsoText(iso);
    EXPECT_EQ(iso, u"Auto") << be;
  }
  // Without EXIF the caller's ISO text stays.
  std::u16string iso = u"keep";
  Read("\xFF\xD8\xFF\xD9").GetIsoText(iso);
  EXPECT_EQ(iso, u"keep");
}

// The APP1 marker after an APP0 at an even offset, at odd offsets near and far, and
// nowhere; data that is not a JPEG.
TEST(Exif, FindsTheBlock) {
  // These 18 bytes follow the two of FF D8, so APP1 starts at offset 20. The 5-byte comment
  // segment below puts it at 7 instead.
  const std::string app0 = std::string("\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 18);
  const std::vector<TTag> tags{{274, 3, 1, Short(false, 6)}};
  struct {
    const char* name;
    std::string before;
    bool valid;
  } cases[] = {
      {"after APP0", app0, true},
      {"odd, near", std::string("\xFF\xFE\x00\x03x", 5), true},
      {"odd, far", "\xFF\xFE\x00\x63" + std::string(0x61, 'c'), true},
      {"beyond the window", "\xFF\xFE\x10\x00" + std::string(0xFFE, 'c'), false},
  };
  for (const auto& c : cases) {
    const TExif exif = Read(ExifJpeg(false, tags, {}, c.before));
    EXPECT_EQ(exif.Valid, c.valid) << c.name;
    EXPECT_EQ(exif.Orientation, c.valid ? 6 : 0) << c.name;
  }
  // The block itself is intact here, but the data does not begin with FF D8. This and an empty
  // stream give an invalid result, not an exception.
  EXPECT_FALSE(Read("GIF89a" + ExifJpeg(false, tags, {})).Valid);
  EXPECT_FALSE(Read("").Valid);
}

// A block cut short raises the stream read error; the object can be used again.
TEST(Exif, TruncatedBlock) {
  const std::string whole = ExifJpeg(false, {{274, 3, 1, Short(false, 6)}, {271, 2, 12, "Long Maker\0\0"}},
                                     {{33437, 5, 1, Rational(false, 28, 10)}});
  const size_t app1 = whole.find("\xFF\xE1");
  // The block starts 10 bytes after the marker. The first cut leaves just its byte order mark, the
  // second ends after the entry count, and the last removes the end marker, the 8-byte rational
  // and two bytes of the value before it.
  for (size_t cut : {app1 + 12, app1 + 20, whole.size() - 12}) {
    auto stream = StreamOf(whole.substr(0, cut));
    TExif exif;
    EXPECT_THROW(exif.LoadFromStream(stream.Get()), EStreamReadError) << cut;
  }
  TExif exif;
  auto stream = StreamOf(whole);
  exif.LoadFromStream(stream.Get());
  EXPECT_EQ(exif.Make, u"Long Maker");
  EXPECT_EQ(exif.FNumber, u"2.8");
}

TEST(Exif, BytesToString) {
  EXPECT_EQ(ExifBytesToString({}), u"");
  EXPECT_EQ(ExifBytesToString({0, 0}), u"");
  // Only the zeros at the end are dropped. The expected text needs its explicit length, or it
  // would stop at the inner zero.
  EXPECT_EQ(ExifBytesToString({'a', 0, 'b', 0, 0}), std::u16string(u"a\0b", 3));
  EXPECT_EQ(ExifBytesToString({0xC3, 0xA9, 0}), u"\u00E9");  // UTF-8
  // 0xE9 opens a multi-byte UTF-8 sequence that 'x' cannot continue, so the bytes are not UTF-8
  // and are read one by one.
  EXPECT_EQ(ExifBytesToString({0xE9, 'x'}), u"\u00E9x");     // Windows-1252
}

/*
 * Reads the Exif data of a JPEG file into the fields of a TExif. The parser finds the APP1 marker,
 * learns the byte order from the TIFF header, then walks two directories of 12-byte entries: the
 * main one through First and the Exif one, whose offset the main one supplies, through Second.
 * Offsets in the file count from the start of the TIFF header, kept in Base. A read that comes up
 * short in the directories raises EStreamReadError, and the fields filled until then keep their
 * values.
 */
#include "codecs/JpegExif.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/FileStreams.h"
#include "core/Paths.h"
#include "core/StreamAdapters.h"
#include "core/Streams.h"
#include "core/SysUtils.h"

namespace qv {

// Padding zeros are cut off first. Bytes that do not pass as UTF-8 are then read in the system's
// ANSI code page.
std::u16string ExifBytesToString(const TBytes& bytes) {
  size_t n = bytes.size();
  while (n > 0 && bytes[n - 1] == 0) --n;
  if (n == 0) return std::u16string();
  std::u16string text;
  if (TryUtf8ToUnicode(bytes.data(), int32_t(n), 0, int32_t(n), text)) return text;
  return MultiByteToUnicode(std::string_view(reinterpret_cast<const char*>(bytes.data()), n), 0, int32_t(n), CP_ACP);
}

namespace {

// The values start at 1, so 6 picks names[5], "Rotated 90 right"; 0 and anything above 8 are
// unknown.
const char16_t* OrientationName(uint8_t v) {
  static const char16_t* const names[] = {u"Normal",
                                          u"Mirrored",
                                          u"Rotated 180",
                                          u"Rotated 180, mirrored",
                                          u"Rotated 90 left, mirrored",
                                          u"Rotated 90 right",
                                          u"Rotated 90 right, mirrored",
                                          u"Rotated 90 left"};
  return v >= 1 && v <= 8 ? names[v - 1] : u"Unknown";
}

// Unlike the orientation, these values start at 0 and index the table directly.
const char16_t* ExposureProgramName(uint8_t v) {
  static const char16_t* const names[] = {u"Unknown",        u"Manual Control",   u"Normal Program",
                                          u"Aperture Priority", u"Shutter Priority", u"Creative Program",
                                          u"Action Program", u"Portrait Mode",    u"Landscape Mode"};
  return v <= 8 ? names[v] : u"Unknown";
}

const char16_t* MeteringModeName(uint8_t v) {
  static const char16_t* const names[] = {u"Unknown", u"Average", u"Center Weighted Average", u"Spot",
                                          u"Multi Spot", u"Pattern", u"Partial", u"Other"};
  return v <= 7 ? names[v] : u"Unknown";
}

const char16_t* LightSourceName(uint8_t v) {
  switch (v) {
    case 1: return u"Daylight";
    case 2: return u"Flourescent";
    case 3: return u"Tungsten";
    case 10: return u"Flash";
    case 17: return u"Standard Light A";
    case 18: return u"Standard Light B";
    case 19: return u"Standard Light C";
    case 20: return u"D55";
    case 21: return u"D65";
    case 22: return u"D75";
    case 255: return u"Other";
    default: return u"Unknown";
  }
}

const char16_t* FlashName(uint8_t v) {
  switch (v) {
    case 1: return u"Flash";
    case 5: return u"Flash No Strobe";
    case 7: return u"Flash Strobe";
    case 25: return u"Flash (Auto)";
    default: return u"No Flash";
  }
}

// For data the parser cannot go on without: the exception ends the whole parse.
void ReadFully(TStream* stream, void* buffer, int32_t count) {
  if (stream->ReadBuf(buffer, count) != count) throw EStreamReadError();
}

// Control characters up to 32 go as well as blanks, zeros included.
void TrimTrailing(std::u16string& s) {
  while (!s.empty() && s.back() <= 32) s.pop_back();
}

void TrimLeading(std::u16string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] <= 32) ++i;
  s.erase(0, i);
}

// Raw keeps the four value bytes as they stand in the file, because a short text is stored there
// directly and must not be swapped by the byte order.
struct TEntry {
  uint16_t Tag = 0, Type = 0;
  uint32_t Count = 0;
  uint32_t Value = 0;  // BYTE and SHORT values as the number they hold
  uint8_t Raw[4] = {};
};

class TExifParser {
 public:
  TExifParser(TExif& exif, TStream* stream) : E(exif), S(stream) {}

  // Depends on E.BigEndian, so Run sets that before it decodes its first number.
  uint16_t U16(const uint8_t* b) const { return E.BigEndian ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[1] << 8 | b[0]); }
  uint32_t U32(const uint8_t* b) const {
    return E.BigEndian ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                       : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
  }

  // An entry is the tag (2 bytes), type (2), count (4) and value or offset (4). A big-endian SHORT
  // of 6 is stored as 00 06 00 00: read as a SHORT it gives 6, read as a 32-bit number it would
  // give 393216.
  TEntry ReadEntry() {
    uint8_t b[12];
    ReadFully(S, b, 12);
    TEntry e;
    e.Tag = U16(b);
    e.Type = U16(b + 2);
    e.Count = U32(b + 4);
    std::memcpy(e.Raw, b + 8, 4);
    // Small values stand left-aligned in the value field, in the file's byte order.
    if (e.Type == 1)
      e.Value = b[8];
    else if (e.Type == 3)
      e.Value = U16(b + 8);
    else
      e.Value = U32(b + 8);
    return e;
  }

  std::u16string Text(const TEntry& e) {
    // Bounds the allocation, since the count comes straight from the file.
    if (e.Count > 10000) return std::u16string();
    TBytes bytes(e.Count);
    if (e.Count <= 4) {
      // Up to four bytes are stored in the entry itself.
      if (e.Count > 0) std::memcpy(bytes.data(), e.Raw, e.Count);
    } else {
      // The text lies elsewhere in the file. The position has to come back, or the directory loop
      // would read its next entry from the wrong place.
      const int64_t keep = S->GetPosition();
      S->SetPosition(Base + e.Value);
      // A text cut off by the end of the file keeps the bytes that were there.
      bytes.resize(size_t(std::max(S->ReadBuf(bytes.data(), int32_t(e.Count)), 0)));
      S->SetPosition(keep);
    }
    std::u16string text = ExifBytesToString(bytes);
    TrimTrailing(text);
    return text;
  }

  // Reads the two 32-bit numbers at the entry's offset and returns to the directory. num and den
  // are set even when the answer is false.
  bool Rational(const TEntry& e, uint32_t& num, uint32_t& den) {
    const int64_t keep = S->GetPosition();
    S->SetPosition(Base + e.Value);
    uint8_t b[8];
    ReadFully(S, b, 8);
    S->SetPosition(keep);
    num = U32(b);
    den = U32(b + 4);
    // A zero denominator gives no number: the text stays empty.
    return den != 0;
  }

  std::u16string Decimal(const TEntry& e) {
    uint32_t n, d;
    if (!Rational(e, n, d)) return std::u16string();
    char buf[64];
    // Two decimals with one closing zero dropped: 28/10 becomes "2.80" and then "2.8", while 4/1
    // becomes "4.0".
    std::snprintf(buf, sizeof buf, "%.2f", double(n) / double(d));
    std::string s = buf;
    if (!s.empty() && s.back() == '0') s.pop_back();
    return UTF8ToUnicode(s);
  }

  std::u16string Fraction(const TEntry& e, const char16_t* unit) {
    uint32_t n, d;
    if (!Rational(e, n, d)) return std::u16string();
    if (d == 1000000) return std::u16string(u"0") + unit;
    // Reduces to a numerator of 1 where it divides evenly: 10/1250 becomes 1/125. The test for 0
    // keeps the remainder from dividing by zero.
    if (n != 0 && d % n == 0) {
      d /= n;
      n = 1;
    }
    return UTF8ToUnicode(std::to_string(n) + "/" + std::to_string(d)) + unit;
  }

  // The value is a power of two: s stands for an exposure of 1/2^s seconds, so 7/1 gives 2^7 = 128
  // and the text "1/128 seconds".
  std::u16string Shutter(const TEntry& e) {
    uint32_t n, d;
    if (!Rational(e, n, d)) return std::u16string();
    const double s = double(n) / double(d);
    if (s > 16000 && s < 65535) return std::u16string();
    if (s >= 65535) return u"1 seconds";
    const double v = std::round(std::pow(2.0, s));
    // The power can overflow to infinity, and the limit keeps the number inside the range of
    // int64_t for the conversion below.
    if (!std::isfinite(v) || v > 9.0e18) return std::u16string();
    return UTF8ToUnicode("1/" + std::to_string(int64_t(v))) + u" seconds";
  }

  // Takes one entry of the main directory; unknown tags are passed over.
  void First(const TEntry& e) {
    switch (e.Tag) {
      case 270: E.ImageDescription = Text(e); break;
      case 271: E.Make = Text(e); break;
      case 272: E.Model = Text(e); break;
      case 274:
        E.Orientation = uint8_t(e.Value);
        E.OrientationText = OrientationName(E.Orientation);
        break;
      case 282:
      case 283: {
        uint32_t n = 0, d = 0;
        Rational(e, n, d);
        (e.Tag == 282 ? E.XResolution : E.YResolution) = int32_t(n);
        break;
      }
      case 305: E.Software = Text(e); break;
      case 306: E.DateTime = Text(e); break;
      case 315: E.Artist = Text(e); break;
      case 33432: E.RightsNotice = Text(e); break;
      // Only remembered here. Run follows it after the main directory has been walked.
      case 34665: E.ExifOffset = int32_t(e.Value); break;
      case 37510:
        // A comment in the main directory fills an empty field; one in the Exif directory later
        // replaces it.
        if (E.UserComment.empty()) E.UserComment = Comment(e);
        break;
      default: break;
    }
  }

  // A user comment begins with an eight-byte character code. For "ASCII", three zeros and "Hello",
  // the name is erased and TrimLeading drops the zeros, leaving "Hello".
  std::u16string Comment(const TEntry& e) {
    std::u16string text = Text(e);
    if (text.size() > 5 && text.compare(0, 5, u"ASCII") == 0) {
      text.erase(0, 5);
      TrimLeading(text);
    }
    TrimTrailing(text);
    return text;
  }

  // Takes one entry of the Exif directory. Numeric tags use e.Value, which ReadEntry has already
  // decoded by type, so a picture width may be stored as SHORT or LONG.
  void Second(const TEntry& e) {
    switch (e.Tag) {
      case 33434: E.ExposureTime = Fraction(e, u" seconds"); break;
      case 33437: E.FNumber = Decimal(e); break;
      case 34850:
        E.ExposureProgram = uint8_t(e.Value);
        E.ExposureProgramText = ExposureProgramName(E.ExposureProgram);
        break;
      case 34855: E.ISOSpeed = int16_t(uint16_t(e.Value)); break;
      case 36867: E.DateTimeOriginal = Text(e); break;
      case 36868: E.DateTimeDigitized = Text(e); break;
      case 37122: E.CompressedBitsPerPixel = Decimal(e); break;
      case 37377: E.ShutterSpeed = Shutter(e); break;
      case 37378: E.Aperture = Decimal(e); break;
      case 37381: E.MaxAperture = Decimal(e); break;
      case 37383:
        E.MeteringMode = uint8_t(e.Value);
        E.MeteringModeText = MeteringModeName(E.MeteringMode);
        break;
      case 37384:
        E.LightSource = uint8_t(e.Value);
        E.LightSourceText = LightSourceName(E.LightSource);
        break;
      case 37385:
        E.Flash = uint8_t(e.Value);
        E.FlashText = FlashName(E.Flash);
        break;
      case 37386: E.FocalLength = Fraction(e, u" mm"); break;
      case 37510: E.UserComment = Comment(e); break;
      case 40962: E.ExifImageWidth = int32_t(e.Value); break;
      case 40963: E.ExifImageHeight = int32_t(e.Value); break;
      default: break;
    }
  }

  // Finds the APP1 marker; the position stands on it. False when it is not there.
  bool FindApp1() {
    uint8_t b[2];
    // Looks at 33 byte pairs, offsets 2 to 67 when started just after FF D8. Behind an 18-byte
    // JFIF segment the marker stands at offset 20 and is the tenth pair.
    for (int i = 0; i < 33; ++i) {
      if (S->ReadBuf(b, 2) != 2) break;
      if (b[0] == 0xFF && b[1] == 0xE1) {
        S->SetPosition(S->GetPosition() - 2);
        return true;
      }
    }
    // A marker at an odd offset: search the bytes from just after FF D8 on, so that one
    // inside the first 66 bytes is found as well as one further on.
    std::vector<uint8_t> window(2066);
    S->SetPosition(2);
    const int32_t got = std::max(S->ReadBuf(window.data(), int32_t(window.size())), 0);
    for (int32_t i = 0; i + 1 < got; ++i)
      if (window[size_t(i)] == 0xFF && window[size_t(i) + 1] == 0xE1) {
        // window[0] is the byte at offset 2, so index i lies at 2 + i.
        S->SetPosition(2 + i);
        return true;
      }
    return false;
  }

  void Run() {
    uint8_t soi[2];
    S->SetPosition(0);
    if (S->ReadBuf(soi, 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) return;
    if (!FindApp1()) return;
    // Nine bytes: the marker (2), the segment length (2) and the first five of the six bytes that
    // name the segment.
    uint8_t head[9];
    if (S->ReadBuf(head, 9) != 9 || head[0] != 0xFF || head[1] != 0xE1) return;
    E.Valid = true;
    // Steps over the sixth byte of that name. With the marker at offset 2, the position is now 11
    // and Base is 12.
    Base = S->GetPosition() + 1;
    // tiff[0] is that sixth byte. The byte order follows at 1, the first directory's offset at 5
    // and, when that offset is 8, the directory's entry count at 9. The read then ends exactly at
    // the first entry.
    uint8_t tiff[11];
    ReadFully(S, tiff, 11);
    E.BigEndian = tiff[1] == 'M' && tiff[2] == 'M';
    const uint32_t first = U32(tiff + 5);
    uint16_t count = U16(tiff + 9);
    if (first != 8) {
      // The count belongs to the directory where the offset points, not to base + 8.
      S->SetPosition(Base + first);
      uint8_t c[2];
      ReadFully(S, c, 2);
      count = U16(c);
    }
    // A count of 0 is taken as unknown: up to 100 entries are read until one with tag 0 ends the
    // list.
    const int32_t entries = count == 0 ? 100 : count;
    for (int32_t i = 0; i < entries; ++i) {
      const TEntry e = ReadEntry();
      if (e.Tag == 0) break;
      First(e);
    }
    if (E.ExifOffset == 0) return;
    // The cast back to unsigned keeps an offset of 2^31 or more from turning negative.
    S->SetPosition(Base + uint32_t(E.ExifOffset));
    uint8_t c[2];
    ReadFully(S, c, 2);
    const uint16_t exifCount = U16(c);
    for (int32_t i = 0; i < exifCount; ++i) {
      const TEntry e = ReadEntry();
      if (e.Tag == 0) break;
      Second(e);
    }
  }

 private:
  TExif& E;
  TStream* S;
  // Start of the TIFF header in the stream; directory, text and rational offsets are added to it.
  int64_t Base = 0;
};

}  // namespace

// Assigning a fresh object puts every field back to its default, so nothing of an earlier picture
// remains.
void TExif::Clear() { *this = TExif(); }

void TExif::LoadFromFile(const std::u16string& fileName) {
  // A missing file returns before Clear is reached, so the fields keep what they held.
  if (!FileExists(fileName)) return;
  auto file = Ref<TFileStream>::Adopt(TFileStream::CreateAndOpen(fileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  LoadFromStream(file.Get());
}

void TExif::LoadFromStream(TStream* stream) {
  Clear();
  if (!stream) return;
  // The parser makes many tiny reads and jumps back and forth, which the cache in front of the
  // stream absorbs.
  auto cached = MakeRef<TCachedReadStream>(stream, false, 1024);
  TExifParser(*this, cached.Get()).Run();
}

// Without Exif data the caller's text stays as it was; a speed of 0 reads as "Auto".
void TExif::GetIsoText(std::u16string& text) const {
  if (!Valid) return;
  text = ISOSpeed != 0 ? IntToText(ISOSpeed) : std::u16string(u"Auto");
}

}  // namespace qv

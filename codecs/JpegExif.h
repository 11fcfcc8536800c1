// The EXIF reader: the camera, date, exposure and image facts of a JPEG file's EXIF block,
// most as display texts, read without decoding the picture.
#pragma once
#include <cstdint>
#include <string>

#include "core/UString.h"

namespace qv {

class TStream;

// Trailing zero bytes dropped; UTF-8 when the bytes are valid UTF-8, else the ANSI code page.
std::u16string ExifBytesToString(const TBytes& bytes);

class TExif {
 public:
  TExif() = default;
  void Clear();
  // Nothing happens when the file does not exist.
  void LoadFromFile(const std::u16string& fileName);
  // Moves the stream's position. A block cut short raises the stream read error; data that
  // is no JPEG or has no EXIF block leaves the object cleared, Valid false.
  void LoadFromStream(TStream* stream);
  // Unchanged without EXIF; the ISO speed, or "Auto" for 0.
  void GetIsoText(std::u16string& text) const;

  std::u16string ImageDescription, Make, Model;
  uint8_t Orientation = 0;
  std::u16string OrientationText;
  std::u16string RightsNotice;
  bool Valid = false;
  std::u16string DateTime, DateTimeOriginal, DateTimeDigitized;
  std::u16string UserComment;
  std::u16string ExposureTime;  // "1/250 seconds"
  std::u16string FocalLength;   // "50/1 mm"
  std::u16string FNumber;       // "2.8"
  std::u16string ShutterSpeed;  // "1/100 seconds"
  std::u16string Aperture, MaxAperture;
  uint8_t ExposureProgram = 0;
  std::u16string ExposureProgramText;
  int32_t ExifImageWidth = 0, ExifImageHeight = 0;
  int32_t XResolution = 0, YResolution = 0;  // numerators
  uint8_t MeteringMode = 0;
  std::u16string MeteringModeText;
  uint8_t LightSource = 0;
  std::u16string LightSourceText;
  uint8_t Flash = 0;
  std::u16string FlashText;
  int16_t ISOSpeed = 0;
  std::u16string Software, Artist;
  std::u16string CompressedBitsPerPixel;
  int32_t ExifOffset = 0;
  bool BigEndian = false;
};

}  // namespace qv

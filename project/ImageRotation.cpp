/*
 * Decides for each requested picture file whether its levels get a half or a quarter turn, and
 * hooks that decision into image loading. InitImageRotation puts ChooseRotationProcedure into
 * DefaultLevelChooser; from there a request's file name goes through GetImageRotation, which asks
 * the folder info first and EXIF second. Two numbers travel together: the orientation picks the
 * turn, while angle keeps the recorded value even when no turn belongs to it.
 */
#include "project/ImageRotation.h"

#include <exception>
#include <mutex>

#include "codecs/JpegExif.h"
#include "core/Paths.h"
#include "core/UString.h"
#include "data/IniFile.h"

namespace qv {

namespace {

// Folder info files are read one at a time: loader threads ask as well as the drawing thread.
std::mutex& FolderInfoLock() {
  static std::mutex lock;
  return lock;
}

// "[" and "]" cannot stand inside a section name's brackets.
std::u16string FolderInfoSection(const std::u16string& fileName) {
  // "Photo[1].JPG" is looked up as section "photo<1>.jpg".
  std::u16string name = LowerCase(ExtractFileName(fileName));
  for (char16_t& c : name) {
    if (c == u'[') c = u'<';
    if (c == u']') c = u'>';
  }
  return name;
}

}  // namespace

bool IsJpegExtension(const std::u16string& extension) {
  return extension == u".jpg" || extension == u".jpe" || extension == u".jpeg" || extension == u".jfif";
}

bool IsJpegFileName(const std::u16string& fileName) { return IsJpegExtension(LowerCase(ExtractFileExt(fileName))); }

bool ReadFolderInfoRotation(const std::u16string& fileName, int32_t& angle, int32_t& orientation) {
  const std::u16string folder = ExtractFileDir(fileName, true);
  std::u16string info = folder + u"QuorvaneFolderInfo2.ini";
  if (!FileExists(info)) {
    info = folder + u"QuorvaneFolderInfo.ini";
    if (!FileExists(info)) return false;
  }
  int32_t value;
  {
    std::lock_guard<std::mutex> guard(FolderInfoLock());
    auto ini = MakeRef<TIniFile>();
    ini->LoadFromFile(info);
    value = ini->ReadInteger(FolderInfoSection(fileName), u"RotationAngle", -1);
  }
  // -1 doubles as the mark for a missing entry. A recorded 1 still answers true, so it keeps a
  // JPEG as stored even if its EXIF block says 6; a recorded 5 sets angle but leaves the
  // orientation alone.
  if (value == -1) return false;
  angle = value;
  if (value == 1 || value == 3 || value == 6 || value == 8) orientation = value;
  return true;
}

int32_t ReadExifOrientation(const std::u16string& fileName, int32_t& angle) {
  TExif exif;
  try {
    exif.LoadFromFile(fileName);
  } catch (const std::exception&) {
    // A damaged block: the picture is shown as stored.
    return 1;
  }
  const int32_t o = exif.Orientation;
  if (o != 3 && o != 6 && o != 8) return 1;
  angle = o;
  return o;
}

int32_t GetImageRotation(const std::u16string& fileName, int32_t& angle) {
  angle = 1;
  int32_t orientation = 1;
  if (fileName.empty()) return 1;
  if (!ReadFolderInfoRotation(fileName, angle, orientation) && IsJpegFileName(fileName))
    orientation = ReadExifOrientation(fileName, angle);
  if (angle < 1) angle = 1;
  return orientation;
}

TLevelPostProcess ChooseRotationProcedure(TImageParams& params) {
  int32_t angle;
  switch (GetImageRotation(params.Name, angle)) {
    case 3:
      return HalfTurnProc;
    case 6:
      // A request for 200 × 100 becomes 100 × 200, the size before the quarter turn.
      std::swap(params.Width, params.Height);
      return QuarterTurnProc;
    case 8:
      std::swap(params.Width, params.Height);
      return QuarterTurnBackProc;
    default:
      return nullptr;
  }
}

namespace {
TLevelChooser PreviousChooser;
const TLevelChooser RotationChooser = TLevelChooser::Function<&ChooseRotationProcedure>();
}  // namespace

void InitImageRotation() {
  // A second call would otherwise save this chooser as its own predecessor, and finalisation could
  // not take it out.
  if (DefaultLevelChooser == RotationChooser) return;
  PreviousChooser = DefaultLevelChooser;
  DefaultLevelChooser = RotationChooser;
}

void FinalizeImageRotation() {
  // A chooser installed after this one stays in place.
  if (DefaultLevelChooser == RotationChooser) DefaultLevelChooser = PreviousChooser;
}

}  // namespace qv

/*
 * Turns encoder options into numbers, and checks or makes the names of output files. Profile
 * values pass through two small readers that accept a null profile. The name checks build on one
 * another: FixOutputExt asks OutputFolderUsable, which asks LiesInTaskFolder, which compares names
 * with their links resolved; MakeOutputName puts the wanted folder through the same check before
 * it falls back to other places. Names bound for a parameter line are escaped by one function and
 * read back by its counterpart. Names already used within a task are remembered in a TFileNameSet
 * handed from call to call.
 */
#include "encoding/OutputNaming.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/ByteString.h"
#include "core/Exceptions.h"
#include "core/FileInfo.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/TempFolders.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/ProgramData.h"

namespace qv {

namespace {

// A null profile is allowed and gives the default, so callers need no test of their own.
int32_t ReadProfileInt(const TIniFile* profile, const char16_t* key, int32_t def) {
  return profile ? profile->ReadInteger(u"main", key, def) : def;
}

std::u16string ReadProfileText(const TIniFile* profile, const std::u16string& key) {
  return profile ? profile->ReadString(u"main", key, std::u16string()) : std::u16string();
}

// A text search, not a comparison of path parts: a match at any position counts. An empty folder
// forbids nothing.
bool ContainsFolder(const std::u16string& text, const std::u16string& folder) {
  return !folder.empty() && Pos(folder, text) > 0;
}

std::u16string ProfileExt(const TIniFile* profile) {
  return ReadProfileText(profile, u"Ext");
}

// The absolute name with the symbolic links of its existing part resolved, so that two
// spellings of one folder compare alike; no trailing separator.
std::u16string ResolvedName(const std::u16string& path) {
  const std::u16string full = ExcludeTrailingBackslash(ExpandFileName(path));
  if (full.empty() || full[0] != u'/') return full;
  std::u16string part = full, rest;
  for (;;) {
    // realpath fails for a name that does not exist yet, as a new output does. The loop then moves
    // the last part to rest and tries the parent. With /data a link to /mnt/d and no folder "new"
    // there, /data/new/a.mp4 gives /mnt/d/new/a.mp4.
    if (char* real = realpath(PathToSystem(part).c_str(), nullptr)) {
      std::u16string resolved;
      const bool read = PathFromSystem(real, resolved);
      // With a null buffer realpath allocates its result, which must be freed here before the
      // returns below.
      free(real);
      if (!read || resolved.empty()) return full;
      // rest already begins with a slash, so joining it to "/" would give two.
      if (resolved == u"/") return rest.empty() ? resolved : rest;
      return resolved + rest;
    }
    const size_t slash = part.rfind(u'/');
    if (slash == std::u16string::npos || part == u"/") return full;
    rest = part.substr(slash) + rest;
    part = slash == 0 ? std::u16string(u"/") : part.substr(0, slash);
  }
}

}  // namespace

bool LiesInTaskFolder(const std::u16string& path) {
  if (path.empty()) return false;
  const std::u16string root = ResolvedName(GetProgramData()->GetTaskFolder());
  const std::u16string name = ResolvedName(path);
  if (root.empty() || root == u"/") return false;
  // The character after the root must be a slash; without that test /u/tasks2 would count as lying
  // in /u/tasks.
  return name == root || (name.size() > root.size() && name.compare(0, root.size(), root) == 0 &&
                          name[root.size()] == u'/');
}

std::u16string HWEncoderPrefixOfVendor(uint32_t vendorId) {
  switch (vendorId) {
    case 0x8086:
    case 0x8087:
    case 0x163C:
      return u"Intel_";
    case 0x10DE:
      return u"NVidia_";
    case 0x1002:
    case 0x1022:
      return u"AMD_";
    default:
      return std::u16string();
  }
}

uint32_t GetGraphicsVendorId() {
  DIR* dir = opendir("/sys/class/drm");
  if (!dir) return 0;
  std::string best;
  // readdir promises no order, so all entries are read and the name that sorts first is kept.
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // card0, card1 ... but not the connectors (card0-HDMI-A-1).
    if (name.rfind("card", 0) != 0 || name.find('-') != std::string::npos) continue;
    if (best.empty() || name < best) best = name;
  }
  closedir(dir);
  if (best.empty()) return 0;
  FILE* f = std::fopen(("/sys/class/drm/" + best + "/device/vendor").c_str(), "r");
  if (!f) return 0;
  unsigned int vendor = 0;
  // The %x conversion accepts a leading "0x". Text that is no hexadecimal number gives 0, the same
  // answer as having no card.
  if (std::fscanf(f, "%x", &vendor) != 1) vendor = 0;
  std::fclose(f);
  return vendor;
}

std::u16string GetHWEncoderPrefix() {
  return HWEncoderPrefixOfVendor(GetGraphicsVendorId());
}

// Positions count from 1. In "Full HD (1920x1080)" the brackets are at 9 and 19, so the stretch is
// 10 to 18; the "x" at 14 leaves "1920" before it and "1080" after it.
void SplitPresetSize(const std::u16string& text, std::u16string& widthText, std::u16string& heightText) {
  int32_t closing = Pos(u')', text);
  int32_t last = closing > 0 ? closing - 1 : Length(text);
  int32_t opening = Pos(u'(', text);
  int32_t first = opening > 0 ? opening + 1 : 1;
  widthText.clear();
  heightText.clear();
  int32_t x = 0;
  // The search stays inside the brackets, so an "x" in the caption's own words is not taken for
  // the separator.
  for (int32_t i = first; i <= last; ++i)
    if (text[i - 1] == u'x') {
      x = i;
      break;
    }
  if (x == 0) {
    // No separator: the whole stretch is the width text.
    widthText = Copy(text, first, last - first + 1);
    return;
  }
  widthText = Copy(text, first, x - first);
  heightText = Copy(text, x + 1, last - x);
}

// Each side falls back on its own: "1280" with an empty height gives 1280x1080.
void ParseFrameSize(const std::u16string& widthText, const std::u16string& heightText, int32_t& width,
                    int32_t& height) {
  width = TextToIntDef(widthText, 1920);
  height = TextToIntDef(heightText, 1080);
}

void FpsToRational(double fps, int32_t& numerator, int32_t& denominator) {
  if (fps == 24) {
    numerator = 24000;
    denominator = 1001;
    return;
  }
  double f = fps == 30 ? 29.97 : fps == 60 ? 59.94 : fps;
  // Rounding matters because 29.97 and 59.94 have no exact binary form; a plain cast could cut a
  // product just below 2997 to 2996.
  numerator = static_cast<int32_t>(std::nearbyint(f * 100));  // halves to even
  denominator = 100;
}

// A level other than 0 or 1 counts as low; the audio getter below does the same.
int32_t GetVideoQualityLevel(const TIniFile* profile, int32_t level) {
  if (level == 0) return ReadProfileInt(profile, u"QualityVidHigh", 100);
  if (level == 1) return ReadProfileInt(profile, u"QualityVidMedium", 71);
  return ReadProfileInt(profile, u"QualityVidLow", 43);
}

int32_t GetAudioBitrateLevel(const TIniFile* profile, int32_t level) {
  if (level == 0) return ReadProfileInt(profile, u"QualityAudHigh", 256);
  if (level == 1) return ReadProfileInt(profile, u"QualityAudMedium", 192);
  return ReadProfileInt(profile, u"QualityAudLow", 128);
}

// With a range of 34 (worst) and 20 (best), quality 71 gives 71 * -14 * 0.1 = -99.4, cut to -99,
// and 340 - 99 = 241, which is 24.1 on the encoder's scale. Quality 0 gives 340 and 100 gives 200.
// The input is not clamped, so 150 goes past the best end, to 130.
int32_t GetQualityValue(const TIniFile* profile, const std::u16string& prefix, int32_t quality, int32_t& flags) {
  TCommaList range;
  range.SplitText(ReadProfileText(profile, prefix + u"QualityRange"), ',');
  int64_t worst = range.GetInt(0, 34);
  int64_t best = range.GetInt(1, 20);
  // Marks a value that came from the scale; TParamLineBuilder::Build does not come through here
  // for a bitrate.
  flags |= 64;
  // Truncation toward zero, as the scale is stepped in tenths.
  int64_t scaled = static_cast<int64_t>(static_cast<double>(int64_t(quality) * (best - worst)) * 0.1);
  return static_cast<int32_t>(scaled + worst * 10);
}

// Only level 2 reads the high key. Level 0 would read the normal one, so the caller must leave out
// blur itself when it is off.
int32_t GetMotionBlurFrames(const TIniFile* profile, int32_t level) {
  return level == 2 ? ReadProfileInt(profile, u"MotionBlurFreqHigh", 30)
                    : ReadProfileInt(profile, u"MotionBlurFreqNorm", 10);
}

int32_t GetMotionBlurFade(const TIniFile* profile, int32_t level) {
  return level == 2 ? ReadProfileInt(profile, u"MotionBlurDecayHigh", 30)
                    : ReadProfileInt(profile, u"MotionBlurDecayNorm", 10);
}

// An empty name passes, so callers that need a name test for that separately.
bool IsParamLineSafeName(const std::u16string& name) {
  for (char16_t c : name)
    if (c < 32 || c == 127) return false;
  return true;
}

namespace {

bool NeedsParamEscape(const std::u16string& name) { return name.find_first_of(u"|?") != std::u16string::npos; }

// "%" has to be encoded as well, or a name that really contains "%7C" would come back with "|" in
// its place.
std::u16string PercentEncodeName(const std::u16string& name) {
  std::u16string out;
  for (char16_t c : name) {
    if (c == u'%')
      out += u"%25";
    else if (c == u'|')
      out += u"%7C";
    else if (c == u'?')
      out += u"%3F";
    else
      out += c;
  }
  return out;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// A "%" without two hexadecimal digits after it is kept as it stands, so damaged text still
// decodes to something and never fails.
std::u16string PercentDecodeName(const std::u16string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'%' && i + 2 < text.size()) {
      int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char16_t>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

// One name that needs escaping switches the whole field over: "a.x" and "b|c.x" become
// "?a.x?b%7Cc.x". Without such a name a "%" stays as it is, and the reader does not decode it
// either.
std::u16string JoinParamLineNames(const std::vector<std::u16string>& names) {
  bool escaped = false;
  for (const std::u16string& n : names) escaped = escaped || NeedsParamEscape(n);
  std::u16string out;
  if (escaped) out = u"?";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += u'?';
    out += escaped ? PercentEncodeName(names[i]) : names[i];
  }
  return out;
}

std::u16string EncodeParamLineName(const std::u16string& name) { return JoinParamLineNames({name}); }

std::vector<std::u16string> SplitParamLineNames(const std::u16string& field) {
  bool escaped = !field.empty() && field[0] == u'?';
  std::vector<std::u16string> names;
  size_t start = escaped ? 1 : 0;
  // The part after the last "?" is pushed before the loop ends, so even an empty field yields one
  // empty name. FirstParamLineName relies on that when it takes the front.
  for (;;) {
    size_t q = field.find(u'?', start);
    std::u16string part = field.substr(start, q == std::u16string::npos ? std::u16string::npos : q - start);
    names.push_back(escaped ? PercentDecodeName(part) : part);
    if (q == std::u16string::npos) break;
    start = q + 1;
  }
  return names;
}

std::u16string FirstParamLineName(const std::u16string& field) { return SplitParamLineNames(field).front(); }

bool OutputFolderUsable(const std::u16string& folder, const std::u16string& forbiddenFolder) {
  // The emptiness test must stay first, as the next test reads the first character. The separator
  // is added so that a forbidden folder written with one at its end also matches the folder
  // itself.
  return !folder.empty() && folder[0] == u'/' && IsParamLineSafeName(folder) && DirectoryExists(folder) &&
         !ContainsFolder(IncludeTrailingBackslash(folder), forbiddenFolder) && !LiesInTaskFolder(folder);
}

// The name is changed only after all checks have passed. A file that already exists under it is no
// reason to refuse, unlike in MakeOutputName, which looks for a free name.
bool FixOutputExt(const TIniFile* profile, const std::u16string& forbiddenFolder, std::u16string& name) {
  if (name.empty() || !IsParamLineSafeName(name) || IsPathSeparator(name.back())) return false;
  // A name without its own base name (".mp4") would be written as a hidden file.
  if (ChangeFileExt(ExtractFileName(name), u"").empty()) return false;
  if (ContainsFolder(name, forbiddenFolder) || !OutputFolderUsable(ExtractFileDir(name), forbiddenFolder)) return false;
  std::u16string ext = ProfileExt(profile);
  // Ext may be stored with or without its dot.
  if (ext.empty() || ext[0] != u'.') ext = u"." + ext;
  name = ChangeFileExt(name, ext);
  return true;
}

void MakeOutputName(std::u16string& name, const std::u16string& folder, const std::u16string& baseName,
                    const std::u16string& forbiddenFolder, const TIniFile* profile) {
  // A base name that is a folder (a project without a name of its own) has no title; a
  // made name never lacks one, which would give a hidden ".mp4".
  const bool baseIsFolder = !baseName.empty() && IsPathSeparator(baseName.back());
  // The title is appended directly to this folder further down, so it has to keep its trailing
  // separator.
  const std::u16string baseFolder = baseIsFolder ? baseName : ExtractFileDir(baseName, true);
  std::u16string title = baseIsFolder ? std::u16string() : ChangeFileExt(ExtractFileName(baseName), u"");
  if (title.empty()) title = u"video";
  std::u16string stem;
  std::u16string tempRoot = GetTempRoot();
  if (OutputFolderUsable(folder, forbiddenFolder)) {
    stem = IncludeTrailingBackslash(folder) + title;
  } else if ((!tempRoot.empty() && SameFileName(baseFolder, IncludeTrailingBackslash(tempRoot))) ||
             LiesInTaskFolder(baseFolder)) {
    // A project in the temporary root or in a task's folder: an output there would go
    // with the project (a task's folder is deleted with the task).
    std::u16string videos = GetMediaFolder(3, true);
    // Documents is the second choice when no media folder is returned.
    if (videos.empty()) videos = GetDocumentsFolder(false, true);
    stem = videos + title;
  } else {
    stem = baseFolder + title;
  }
  // Done before the search for a free name, so that FileExists tests the very name that is
  // returned.
  for (char16_t& c : stem)
    if (c < 32 || c == 127) c = u'_';
  std::u16string ext = ProfileExt(profile);
  name = stem + u"." + ext;
  for (int32_t n = 2; FileExists(name); ++n) name = stem + u" (" + IntToText(n) + u")." + ext;
}

// A missing field and an empty one both give "". In "a|b|c" index 1 gives "b" and index 3 gives
// "".
std::u16string ParamLineField(const std::u16string& line, int32_t index) {
  if (index < 0) return std::u16string();
  size_t start = 0;
  for (int32_t k = 0; k < index; ++k) {
    size_t bar = line.find(u'|', start);
    if (bar == std::u16string::npos) return std::u16string();
    start = bar + 1;
  }
  size_t end = line.find(u'|', start);
  return line.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
}

// The resolved name is kept even if nothing exists there yet, which is how planned outputs are
// remembered. Device and inode are added only for a name that can be reached on disk.
void TFileNameSet::Add(const std::u16string& name) {
  FNames.insert(ResolvedName(name));
  struct stat st;
  if (stat(PathToSystem(name).c_str(), &st) == 0) FFiles.insert({st.st_dev, st.st_ino});
}

bool TFileNameSet::Contains(const std::u16string& name) const {
  if (FNames.count(ResolvedName(name))) return true;
  struct stat st;
  // stat follows links, so it finds the same identity whichever name leads to the file. It is
  // skipped while no stored name has existed on disk.
  return !FFiles.empty() && stat(PathToSystem(name).c_str(), &st) == 0 && FFiles.count({st.st_dev, st.st_ino});
}

std::u16string MakeTaskOutputName(const std::u16string& folder, const std::u16string& input, TFileNameSet& taken) {
  std::u16string name = ExtractFileName(input);
  name = ChangeFileExt(name, u".converted" + ExtractFileExt(name));
  name = ChangeFileExt(name, u".mp4");
  const std::u16string dir = IncludeTrailingBackslash(folder);
  const std::u16string base = ChangeFileExt(name, u"");
  const std::u16string ext = ExtractFileExt(name);
  std::u16string out = dir + name;
  // Two inputs named clip.avi from different folders meet here: the first gets clip.converted.mp4,
  // the second clip.converted2.mp4.
  for (int32_t k = 2; taken.Contains(out); ++k) out = dir + base + IntToText(k) + ext;
  taken.Add(out);
  return out;
}

std::vector<std::u16string> MakeTaskOutputNames(const std::u16string& folder,
                                                const std::vector<std::u16string>& inputs) {
  // An output never replaces a file its own task still has to read.
  TFileNameSet taken;
  // All inputs go in before the first output is made, because an early output could hit a later
  // input. For /v/clip.avi and /v/clip.converted.mp4 with folder /v, the first output becomes
  // clip.converted2.mp4.
  for (const std::u16string& input : inputs) taken.Add(input);
  std::vector<std::u16string> outputs;
  outputs.reserve(inputs.size());
  for (const std::u16string& input : inputs) outputs.push_back(MakeTaskOutputName(folder, input, taken));
  return outputs;
}

}  // namespace qv

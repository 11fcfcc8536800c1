// Small stateless helpers of the encoder options: the hardware key prefix of the
// graphics vendor, size and frame-rate texts, the values of the three quality
// levels of an encoder profile, and the rules that check and make output names.
// Profile values come from the profile's [main] section.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qv {

class TIniFile;

// Quality levels: 0 high, 1 normal, 2 low. Motion-blur levels: 0 none, 1 normal, 2 high.

// "Intel_", "NVidia_", "AMD_" or "" for a PCI vendor id.
std::u16string HWEncoderPrefixOfVendor(uint32_t vendorId);
// The vendor of the first graphics card (/sys/class/drm/card*/device/vendor); 0 when
// none is found.
uint32_t GetGraphicsVendorId();
// The key prefix of the graphics card's vendor; "" for an unknown vendor or none.
std::u16string GetHWEncoderPrefix();

// The size inside a caption such as "Full HD (1920x1080)", or a plain "1280x720".
void SplitPresetSize(const std::u16string& text, std::u16string& widthText, std::u16string& heightText);
// Signed decimal integers; 1920 and 1080 when a text is not a number.
void ParseFrameSize(const std::u16string& widthText, const std::u16string& heightText, int32_t& width,
                    int32_t& height);
// 24 → 24000/1001, 30 → 2997/100, 60 → 5994/100, other f → round(f × 100)/100.
void FpsToRational(double fps, int32_t& numerator, int32_t& denominator);

int32_t GetVideoQualityLevel(const TIniFile* profile, int32_t level);
int32_t GetAudioBitrateLevel(const TIniFile* profile, int32_t level);
// Maps a quality 0 (worst) .. 100 (best, 150 in the custom editor) onto the
// encoder's scale in tenths from prefix + "QualityRange"; sets flag 64.
int32_t GetQualityValue(const TIniFile* profile, const std::u16string& prefix, int32_t quality, int32_t& flags);
int32_t GetMotionBlurFrames(const TIniFile* profile, int32_t level);
int32_t GetMotionBlurFade(const TIniFile* profile, int32_t level);

// Whether a project or output name can travel in an encoder parameter line: no
// control characters. "|" and "?" travel escaped (JoinParamLineNames).
bool IsParamLineSafeName(const std::u16string& name);
// The names of a parameter line's project or output field, "?"-separated. Plain
// names are joined as they are; when any holds "|" or "?", the field starts with "?"
// (a plain list never starts with an empty name) and each name is written with "%",
// "|" and "?" percent-encoded.
std::u16string JoinParamLineNames(const std::vector<std::u16string>& names);
std::u16string EncodeParamLineName(const std::u16string& name);
// The inverse: the names of a project or output field.
std::vector<std::u16string> SplitParamLineNames(const std::u16string& field);
// The first name of such a field ("" for an empty field).
std::u16string FirstParamLineName(const std::u16string& field);

// Whether the path is the task folder (the user data folder's "TaksList") or lies
// below it; links are resolved first. Outputs never go there: deleting a task deletes
// its folder with everything in it.
bool LiesInTaskFolder(const std::u16string& path);
// Whether outputs may go into the folder: an absolute name without control
// characters, of an existing folder outside the task folder that does not hold the
// forbidden folder.
bool OutputFolderUsable(const std::u16string& folder, const std::u16string& forbiddenFolder);
// Check of a stored output name: an absolute name with a base name of its own (not a
// folder, not ".mp4"), whose folder exists and lies outside the task folder, that does
// not hold the forbidden folder or a control character; then its extension becomes
// the profile's "Ext" and the result is true. False leaves the name as it was.
bool FixOutputExt(const TIniFile* profile, const std::u16string& forbiddenFolder, std::u16string& name);
// A new output name: folder when outputs may go there (OutputFolderUsable), else the
// user's Videos folder for a base name in the program's temporary root or in the task
// folder, else the base name's own folder; then the base name without its extension
// ("video" when that is empty) + "." + Ext, numbered " (2)", " (3)" ... while such a
// file exists. Control characters become "_".
void MakeOutputName(std::u16string& name, const std::u16string& folder, const std::u16string& baseName,
                    const std::u16string& forbiddenFolder, const TIniFile* profile);

// Field i (from 0) of a parameter line split at "|"; "" when the line has none.
std::u16string ParamLineField(const std::u16string& line, int32_t index);

// A set of file names in which two spellings of one file are one entry: links are
// resolved and "." and ".." folded, and a name that exists on disk also stands for the
// file it reaches, so a hard link or a spelling that differs only in case where the
// file system ignores case is found as well.
class TFileNameSet {
 public:
  void Add(const std::u16string& name);
  bool Contains(const std::u16string& name) const;

 private:
  std::set<std::u16string> FNames;
  std::set<std::pair<uint64_t, uint64_t>> FFiles;  // device and inode
};

// The output of one input in a task of one output per file: the folder (a trailing
// separator added) + the input's name with ".converted" put before its extension and
// ".mp4" as the new extension (clip.avi gives clip.converted.mp4). While that name is
// taken (an earlier output of the same task, or one of the task's inputs) a counter
// from 2 stands before the extension (clip.converted2.mp4). Other files on disk are not
// considered; the name made is added to taken.
std::u16string MakeTaskOutputName(const std::u16string& folder, const std::u16string& input, TFileNameSet& taken);
// The outputs of all inputs of such a task, in their order: no output takes the name
// of another or of any of the inputs.
std::vector<std::u16string> MakeTaskOutputNames(const std::u16string& folder,
                                                const std::vector<std::u16string>& inputs);

}  // namespace qv

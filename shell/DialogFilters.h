// Filter texts of open and save dialogs ("caption|masks" pairs joined by "|"),
// built from numbered filter kinds with captions from the language file, and the
// program-wide extension lists behind them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// Blank-separated extension lists.
extern const std::u16string VideoExtensions;
extern std::u16string AudioExtensions;
extern std::u16string ImageExtensions;
extern std::u16string EffectPresetExtensions;
extern std::u16string ArchiveExtensions;
extern std::u16string EffectExtensions;
extern std::u16string ApplicationExtensions;
extern std::u16string ShowExecutableExtensions;
extern std::u16string ProjectExtensions;
extern std::u16string ScreenSaverExtensions;
extern std::u16string ShowPackageExtensions;
extern std::u16string ColorProfileExtensions;

enum : int32_t {
  dfAllFiles = 0, dfImages = 1, dfAudio = 2, dfVideo = 3, dfAllFormats = 4, dfEffectPresets = 5, dfZip = 6,
  dfEffects = 7, dfAllEffectFormats = 8, dfApplications = 9, dfProjects = 10, dfScreenSavers = 11,
  dfColorProfiles = 12, dfShowExecutables = 13
};

// "caption|masks" of one kind; an unknown kind is kind 0.
std::u16string GetDialogFilter(int32_t kind);
// The pairs of the kinds in order; no kinds give the pair of kind 0.
std::u16string BuildDialogFilter(const std::vector<int32_t>& kinds);
// "*.a;*.b" from "a b".
std::u16string ExtensionMasks(const std::u16string& list);
// The 0-based position of the name's extension in the list, ignoring case; -1
// without an extension or when the list does not hold it.
int32_t ExtensionIndex(const std::u16string& fileName, const std::u16string& list);

void InitDialogFilters();
void FinalizeDialogFilters();

}  // namespace qv

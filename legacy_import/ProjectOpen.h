// Opening a project file of any known version as a current INI tree: the version
// check, the converter chain, and the fix-ups every opened project gets (music item
// identifiers, optional synchronisation of transition effects with the effect
// libraries, the refresh of the project's own effect copies).
#pragma once
#include <cstdint>
#include <string>

#include "core/Streams.h"

namespace qv {

class TIniFile;

// The values of one opening, answered to the converters through the query callback.
// Each opening has its own, so openings on several threads do not mix them.
class TOpenKroProjectFile {
 public:
  TOpenKroProjectFile(const std::u16string& buttonsFolder, bool asEffectSource)
      : ButtonsFolder(buttonsFolder), AsEffectSource(asEffectSource) {}
  // Kind 0: the buttons folder; 1: "1" or "0" for the effect-source flag; others
  // leave the text as it is.
  void GetParam(uint8_t kind, std::u16string& text);

  std::u16string ButtonsFolder;
  bool AsEffectSource;
};

// The program version text ("12.0" + "0") as the chain's target: the first "." taken
// out, the rest a decimal integer (EConvertError otherwise).
int32_t ProjectTargetVersion(const std::u16string& programVersion);

// The tree of the project file (the caller owns it), or nil when no converter knows
// the data or anything fails after the file was opened. A file that cannot be opened
// raises its EFileOpenError. isNewer: written by a newer program and loaded as it
// is; wasConverted: older data were converted.
TIniFile* OpenKroProjectFile(const std::u16string& fileName, const std::u16string& buttonsFolder,
                             const std::u16string& programVersion, bool asEffectSource, bool& isNewer,
                             bool& wasConverted, bool syncEffectLibrary);
// The same on an open stream positioned anywhere; exceptions pass to the caller.
TIniFile* OpenKroProjectStream(TStream* stream, const std::u16string& fileName, const std::u16string& buttonsFolder,
                               const std::u16string& programVersion, bool asEffectSource, bool& isNewer,
                               bool& wasConverted, bool syncEffectLibrary);

// ---- Effect libraries

struct TEffectLibraryPaths {
  std::u16string UserFile;   // "effectuser.ini", written back when the project had newer effects
  std::u16string StoreFile;  // "effectstore.ini", read only
};
// Set paths win; otherwise the user data folder and the common folder of the
// program's "Settings.ini".
TEffectLibraryPaths EffectLibraryPaths();
void SetEffectLibraryPaths(const TEffectLibraryPaths& paths);
void ResetEffectLibraryPaths();

// Synchronises the project's effects with one library tree by revision; answers bit
// 1 when the project changed and bit 2 when the library did. Installed by the
// effects library; until then nothing is synchronised.
using TProjectEffectsSyncHook = int32_t (*)(TIniFile* project, TIniFile* library, const std::u16string& libraryFolder,
                                            bool isStore);
extern TProjectEffectsSyncHook ProjectEffectsSyncHook;
// Brings the project's effect copies on slides up to its own effect definitions.
using TProjectEffectsRefreshHook = void (*)(TIniFile* project);
extern TProjectEffectsRefreshHook ProjectEffectsRefreshHook;

// The user library, then the store; only the user library is ever written back.
// Nothing for nil.
void SyncProjectEffects(TIniFile* project);

void InitProjectOpen();
void FinalizeProjectOpen();

}  // namespace qv

// The upgrade of projects of older minor versions (1 to 33) to the current one: a
// fixed sequence of steps, each belonging to the minor version that introduced its
// change and run only for files older than that version. The steps work in place on
// the project's INI tree; each is callable alone so that it can be checked alone.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Geometry.h"
#include "core/MD5.h"

namespace qv {

class TIniFile;
class TIniList;
class TIniObject;
class TStringList;

constexpr int32_t kCurrentMinorVersion = 34;

// The values the steps share, taken from the tree and the opener before they run.
struct TUpgradeContext {
  std::u16string FileName;       // the project file
  std::u16string ProjectFolder;  // where it was last saved ([main] ProjectFilePath), with a separator
  std::u16string ButtonsFolder;  // with a separator
  std::u16string ModsFolder;     // the buttons folder's sibling "Mods", with a separator
  TSize ScreenSize;
  bool FullScreen = false;
  bool FixedSizeNeeded = false;
  bool AsEffectSource = false;
};

// The minor versions whose steps are built in full. A tree of a lower minor version
// than the lowest of them is refused rather than opened half converted.
int32_t LowestUpgradableMinorVersion();
// Runs every step above minor (ascending) and writes the current minor version.
// Raises EProjectUpgradeError, before changing anything, when a step it needs is
// not available.
void UpgradeProjectTree(TIniFile* tree, int32_t minor, TUpgradeContext& context);
// The show's screen size: its own size, or for a full-screen show the primary
// screen cut to the stored aspect ratio.
TSize UpgradeScreenSize(const TIniFile* tree);

// ---- Whole-tree steps
// 22: background styles of every slide and the show, the default comment text and
// the default slide duration.
void UpgradeBackgroundsAndDefaults(TIniFile* tree);
// 23: every slide gets its root object and an identifier from its picture; the
// dialogs lose their music and get roots.
void UpgradeSlideRootsAndDialogs(TIniFile* tree);
// 26: obsolete show options go; slide count and start times move to [times].
void UpgradeMainAndTimes(TIniFile* tree);
// 30: the show's video clip store becomes section [Tracks].
void MoveVideoTracks(TIniFile* tree);
// 32: the start-up dialog goes; a help dialog whose digest is among the stock ones
// goes too, any other becomes a numbered dialog.
void UpgradeStartAndHelpDialogs(TIniFile* tree);
void UpgradeStartAndHelpDialogs(TIniFile* tree, const std::vector<TMD5Digest>& stockDigests);
// MD5 of the section alone written as INI text with the UTF-8 mark.
TMD5Digest HelpDialogDigest(const TIniList* section);
// The digests of the help dialogs earlier versions created by default.
const std::vector<TMD5Digest>& StockHelpDialogDigests();

// A "Container" root object holding every object of the list but roots, effects
// and music (each with a GUID).
void MakeSlideRoot(TIniList* list);

}  // namespace qv

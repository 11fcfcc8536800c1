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

// ---- Transitions (steps 22, 24, 25)
// The show's "opt_fx_" options become a "TheEffect" object of packed strings.
void ConvertShowTransitions(TIniList* main);
// A slide's class and variant become its "TheEffect" object.
void ConvertSlideTransition(TIniList* slide, TIniList* main);
// A custom transition's older project file becomes section "effect_" + newName;
// false when the file is found neither where named nor beside the project.
bool ImportCustomEffect(TIniFile* tree, const std::u16string& fileName, const std::u16string& projectFileName,
                        std::u16string& newName);
void ImportCustomTransitions(TIniFile* tree, const std::u16string& projectFileName, bool asEffectSource);
// The packed strings become the show's transition library objects and the slides'
// named parameters.
void UpgradeTransitionLibrary(TIniFile* tree);

// ---- Sound (steps 19 and 20)
void MoveItemsIntoLastTrack(TIniObject* music);
// Sound comments of slides become items of a "Comments" track linked to the slides.
void ConvertSoundComments(TIniFile* tree);
TIniObject* MakeCommentsTrack(TIniList* main);
void AddSoundCommentItem(TIniObject* track, const TIniList* comment, TIniList* slide, int32_t duration,
                         int32_t number);

// ---- Older music keys (step 16)
// The flat music keys of the show and its slides become music objects; the older
// keys stay.
void ConvertOlderMusicOptions(TIniFile* tree, const std::u16string& projectFileName,
                              const std::u16string& projectFolder);
// Neither empty nor "@", and not MIDI (".mid", ".kar", ".rmi").
bool IsPlayableMusic(const std::u16string& fileName);
// Animation keys of the animated GIFs among the list's own images.
void ReadImageAnimation(TIniList* list, const std::u16string& projectFileName, const std::u16string& projectFolder);

// ---- Object sizes, buttons and crops (steps 14 and 15)
// What an object shows in pixels: a button from its theme and text, a box or frame
// its Size, a text its BitmapSize, a picture its image file; (0, 0) when unknown.
TSize ObjectBitmapSize(const TIniList* object, const TUpgradeContext& context);
TSize ButtonBitmapSize(const TIniList* button, const TUpgradeContext& context);
bool SlideHasButton(const TIniList* list);
// Buttons keep their proportions in the container their fit mode places them in.
void FitButtons(TIniList* list, TSize container, const TUpgradeContext& context);
void FitButtonKeyPoints(TIniList* button, TSize size, TSize container, int32_t fit);
// Crops and borders of pictures, relative to the picture's height.
void ConvertImageCrop(TIniList* list, const TUpgradeContext& context);

// ---- Absolute layouts and shadow sizes (steps 11 and 12)
// Any object below the list placed without fitting or in absolute units.
bool SlideHasAbsoluteLayout(const TIniList* list);
// Objects placed without fitting are placed into their container and positions in
// screen units become per cent of the container; a slide's unfitted object asks for
// a fixed show size.
void ConvertObjectLayout(TIniList* list, TSize container, TUpgradeContext& context, int32_t depth = 0);
void ConvertKeyPointLayout(TIniList* object, TSize size, TSize container, int32_t fit, int32_t pos);
// Shadow sizes of texts relative to their line height, of buttons to their shape.
void ConvertShadowSizes(TIniList* list, const TUpgradeContext& context);

// ---- Slide objects
void ConvertBlurAndMipBias(TIniList* list);                       // 17
void NumberMainImages(TIniList* list, std::vector<std::u16string>& used);  // 21
void ReorderCropFields(TIniList* list);                           // 22 and dialogs
void ConvertCommentTexts(TIniList* list);                         // 22 and dialogs
void MarkAnimatedImages(TIniList* list);                          // 27
// Older texts: quoted, "^&" ending a line.
std::vector<std::u16string> SplitCaretText(const std::u16string& text);

// ---- Key point speeds and colourisation (step 28)
// Speed presets come from "mods.ini" of the mods folder (none when missing).
void UpgradeKeyPointSpeeds(TIniFile* tree, const std::u16string& modsFolder);
// An ease from (0, 0) to (1, 1) with control points (X1, 0) and (X2, 1).
struct TSpeedCurve {
  double X1 = 0, X2 = 1;
};
// The older speed pair (start, end) through the built-in ease table.
TSpeedCurve MakeSpeedCurve(double f, double g);
// Every object below the list: its PanSpeed, RotateSpeed and ZoomSpeed lists become
// "Speed" objects on the key points where their segments start.
void ConvertKeyPointSpeeds(TIniList* list, const std::vector<TIniObject*>& presets, int32_t slideLength,
                           int32_t prevEffectLength, int32_t nextEffectLength);
// "Colorisation" of key points becomes a "Colorization" filter.
void ConvertColorisation(TIniList* list);

// ---- Masks, video and boxes (steps 29, 31, 33), on a section's root object
void ConvertViewportMasks(TIniList* list);
void EnableChromaKey(TIniList* list);
void ConvertAspectParams(TIniList* list);
void MarkRestoreAlpha(TIniList* list, bool inMask);
void ConvertBoxesAndTexts(TIniList* list);

}  // namespace qv

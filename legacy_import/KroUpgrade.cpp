/*
 * Upgrades the tree of an older project in place to the current minor version. ConvertTree gathers
 * what the conversions need into a TUpgradeContext, from the tree and from the opener's query, and
 * UpgradeProjectTree runs the entries of kSteps whose bound lies above the project's version. The
 * context has to be filled first because steps delete keys it is read from, such as opt_scr_ratio.
 * The table order matters as well: StepAcceleration writes opt_scr_noexclusive, and
 * StepMainAndTimes later removes it.
 */
#include "legacy_import/KroUpgrade.h"

#include "legacy_import/TreeValues.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/Paths.h"
#include "core/Screen.h"
#include "legacy_import/KroConverter.h"
#include "legacy_import/OlderSlides.h"
#include "legacy_import/UpgradeKeyPointSpeeds.h"
#include "legacy_import/UpgradeLayout.h"
#include "legacy_import/UpgradeSlideObjects.h"
#include "legacy_import/UpgradeSound.h"
#include "legacy_import/UpgradeTransitions.h"
#include "legacy_import/UpgradeTreeUtils.h"

namespace qv {

using namespace tree_values;
using namespace upgrade_tree;

// ---------------------------------------------------------------- the sequence

namespace {

void StepOlderShowOptions(TIniFile* tree, TUpgradeContext& c) {
  UpgradeToVersion10(tree, c.FileName, c.ScreenSize);
}

void StepAbsoluteLayout(TIniFile* tree, TUpgradeContext& c) {
  // Reset so that this pass over the slides alone decides it; the option is then written at most
  // once, and only for a full-screen show.
  c.FixedSizeNeeded = false;
  ForEachSlide(tree, [&](TIniList* slide, int32_t) {
    if (SlideHasAbsoluteLayout(slide)) ConvertObjectLayout(slide, c.ScreenSize, c);
  });
  if (c.FixedSizeNeeded && c.FullScreen) tree->GetSection(u"main")->GetValue(u"opt_scr_fullfixedsize")->SetInteger(1);
}

void StepShadowSizes(TIniFile* tree, TUpgradeContext& c) {
  ForEachSlide(tree, [&](TIniList* slide, int32_t) { ConvertShadowSizes(slide, c); });
}

void StepPathToButtons(TIniFile* tree, TUpgradeContext& c) {
  // Its bound is kAlways, so the folder the opener answered replaces a stored one in each tree
  // that is upgraded, whatever its version. Without a query the folder is empty.
  tree->GetSection(u"main")->WriteString(u"PathToButtons", c.ButtonsFolder);
}

void StepScreenSize(TIniFile* tree, TUpgradeContext& c) {
  TIniList* main = tree->GetSection(u"main");
  main->GetValue(u"opt_scr_width")->SetInteger(c.ScreenSize.cx);
  main->GetValue(u"opt_scr_height")->SetInteger(c.ScreenSize.cy);
  // The ratio is already part of ScreenSize, which was computed before the steps began, so the key
  // can go.
  DeleteKey(main, u"opt_scr_ratio");
}

void StepMusicOptions(TIniFile* tree, TUpgradeContext& c) {
  ConvertOlderMusicOptions(tree, c.FileName, c.ProjectFolder);
  ForEachSlide(tree, [&](TIniList* slide, int32_t) { ReadImageAnimation(slide, c.FileName, c.ProjectFolder); });
}

void StepButtons(TIniFile* tree, TUpgradeContext& c) {
  ForEachSlide(tree, [&](TIniList* slide, int32_t) {
    if (SlideHasButton(slide)) FitButtons(slide, c.ScreenSize, c);
  });
}

void StepImageCrop(TIniFile* tree, TUpgradeContext& c) {
  ForEachSlide(tree, [&](TIniList* slide, int32_t) { ConvertImageCrop(slide, c); });
}

void StepBlur(TIniFile* tree, TUpgradeContext&) {
  TIniList* main = tree->GetSection(u"main");
  // Only a set flag becomes a bias; a cleared or missing one writes nothing, and the old key goes
  // either way.
  if (ReadBool(main, u"comment_blur", false)) main->GetValue(u"Comment_LodBias")->SetFloat(0.5);
  DeleteKey(main, u"comment_blur");
  ForEachSlide(tree, [](TIniList* slide, int32_t) { ConvertBlurAndMipBias(slide); });
}

void StepAcceleration(TIniFile* tree, TUpgradeContext&) {
  TIniList* main = tree->GetSection(u"main");
  bool acceleration = ReadBool(main, u"opt_scr_acceleration", true);
  DeleteKey(main, u"opt_scr_acceleration");
  // The new option has the opposite sense. A missing old key counts as acceleration on, so it
  // gives false here.
  main->GetValue(u"opt_scr_noexclusive")->SetBool(!acceleration);
}

void StepMusicItems(TIniFile* tree, TUpgradeContext&) {
  if (TIniObject* music = FirstChildOfType(tree->FindSection(u"main"), u"Music")) MoveItemsIntoLastTrack(music);
}

void StepSoundComments(TIniFile* tree, TUpgradeContext&) { ConvertSoundComments(tree); }

void StepMainImages(TIniFile* tree, TUpgradeContext&) {
  ForEachSlide(tree, [](TIniList* slide, int32_t) {
    // The list is new for each slide, so the numbering on one slide does not depend on another.
    std::vector<std::u16string> used;
    NumberMainImages(slide, used);
  });
}

void StepSlideRoots(TIniFile* tree, TUpgradeContext&) { UpgradeSlideRootsAndDialogs(tree); }

void StepBackgrounds(TIniFile* tree, TUpgradeContext&) { UpgradeBackgroundsAndDefaults(tree); }
void StepCustomTransitions(TIniFile* tree, TUpgradeContext& c) {
  ImportCustomTransitions(tree, c.FileName, c.AsEffectSource);
}
void StepTransitionLibrary(TIniFile* tree, TUpgradeContext&) { UpgradeTransitionLibrary(tree); }
void StepMainAndTimes(TIniFile* tree, TUpgradeContext&) { UpgradeMainAndTimes(tree); }

void StepAnimatedImages(TIniFile* tree, TUpgradeContext&) {
  ForEachSlide(tree, [](TIniList* slide, int32_t) { MarkAnimatedImages(slide); });
}

void StepSpeeds(TIniFile* tree, TUpgradeContext& c) { UpgradeKeyPointSpeeds(tree, c.ModsFolder); }

void StepMasks(TIniFile* tree, TUpgradeContext&) {
  // MakeSlideRoot creates the roots for data below version 23, so this has to stay after
  // StepSlideRoots in the table.
  ForEachSectionRoot(tree, [](TIniObject* root) {
    ConvertViewportMasks(root);
    EnableChromaKey(root);
    ConvertAspectParams(root);
  });
}

void StepVideoTracks(TIniFile* tree, TUpgradeContext&) { MoveVideoTracks(tree); }

void StepRestoreAlpha(TIniFile* tree, TUpgradeContext&) {
  ForEachSectionRoot(tree, [](TIniObject* root) { MarkRestoreAlpha(root, false); });
}

void StepDialogs(TIniFile* tree, TUpgradeContext&) { UpgradeStartAndHelpDialogs(tree); }

void StepBoxes(TIniFile* tree, TUpgradeContext&) {
  ForEachSectionRoot(tree, [](TIniObject* root) { ConvertBoxesAndTexts(root); });
}

using TStepFunc = void (*)(TIniFile*, TUpgradeContext&);
// Larger than any real minor version, so the test against RunsBelow holds for all of them.
constexpr int32_t kAlways = std::numeric_limits<int32_t>::max();

// One conversion, run when the project's minor version is less than RunsBelow. Data of version 20
// thus get the buttons folder and the steps bounded by 21 and higher, but not the sound comments,
// whose bound is 20.
struct TStep {
  int32_t RunsBelow;
  TStepFunc Run;  // nil: this conversion is not available
  const char* What;
};

// In the order they run. A step without a function would make the versions below it
// refuse to open.
const TStep kSteps[] = {
    {10, &StepOlderShowOptions, "older show options"},
    {kAlways, &StepPathToButtons, "buttons folder"},
    {11, &StepAbsoluteLayout, "absolute object layout"},
    {12, &StepShadowSizes, "shadow sizes"},
    {13, &StepScreenSize, "screen size"},
    {14, &StepButtons, "button fitting"},
    {15, &StepImageCrop, "image crop and border"},
    {16, &StepMusicOptions, "music options and animated images"},
    {17, &StepBlur, "blur and mip bias"},
    {18, &StepAcceleration, "acceleration option"},
    {19, &StepMusicItems, "music items into tracks"},
    {20, &StepSoundComments, "sound comments"},
    {21, &StepMainImages, "main image numbering"},
    {22, &StepBackgrounds, "backgrounds, defaults and transitions"},
    {23, &StepSlideRoots, "slide roots and dialogs"},
    {24, &StepCustomTransitions, "custom transitions"},
    {25, &StepTransitionLibrary, "transition library"},
    {26, &StepMainAndTimes, "show options and times"},
    {27, &StepAnimatedImages, "animated images"},
    {28, &StepSpeeds, "key point speeds and colourisation"},
    {29, &StepMasks, "viewports, chroma key and aspect"},
    {30, &StepVideoTracks, "video tracks"},
    {31, &StepRestoreAlpha, "alpha in masks"},
    {32, &StepDialogs, "start and help dialogs"},
    {33, &StepBoxes, "boxes and texts"},
};

}  // namespace

// A step without a function blocks the versions below its bound, so the highest such bound is the
// lowest version that opens. With a function in each step the answer is 1.
int32_t LowestUpgradableMinorVersion() {
  int32_t lowest = 1;
  for (const TStep& step : kSteps)
    if (!step.Run) lowest = std::max(lowest, step.RunsBelow);
  return lowest;
}

TSize UpgradeScreenSize(const TIniFile* tree) {
  TIniList* main = tree->FindSection(u"main");
  // A windowed show has its size stored; only a full-screen one is worked out from the display.
  if (!ReadBool(main, u"opt_scr_full", false))
    return TSize{ReadInt(main, u"opt_scr_width", 0), ReadInt(main, u"opt_scr_height", 0)};
  float ratio = static_cast<float>(ReadFloat(main, u"opt_scr_ratio", 1.333333));
  TSize screen = Screen()->GetSize();
  float w = static_cast<float>(screen.cx), h = static_cast<float>(screen.cy);
  // A ratio that is not a positive number keeps the screen as it is.
  if (!(ratio > 0) || !std::isfinite(ratio) || h <= 0) return screen;
  // Takes the largest area of the wanted ratio that fits the display. On 1920 x 1080 a ratio of 2
  // keeps the width and gives 1920 x 960, while 1.333333 keeps the height and gives 1440 x 1080.
  if (ratio >= w / h) return TSize{screen.cx, RoundToInt(w / ratio)};
  return TSize{RoundToInt(h * ratio), screen.cy};
}

void UpgradeProjectTree(TIniFile* tree, int32_t minor, TUpgradeContext& context) {
  // The whole table is checked before the first step runs, so a refused project raises with its
  // tree unchanged.
  for (const TStep& step : kSteps)
    if (minor < step.RunsBelow && !step.Run)
      throw EProjectUpgradeError("Projects of version " + std::to_string(minor) +
                                 " cannot be opened: the conversion of their " + step.What + " is not available");
  for (const TStep& step : kSteps)
    if (minor < step.RunsBelow) step.Run(tree, context);
  // Written last, so the tree is marked current only after the steps have finished.
  tree->GetSection(u"main")->GetValue(u"MinorVersion")->SetInteger(kCurrentMinorVersion);
}

void TKroConverter1::ConvertTree(TIniFile* tree) {
  if (!tree || SourceVersion >= TargetVersion) return;
  TIniList* main = tree->FindSection(u"main");
  int32_t minor = ReadInt(main, u"MinorVersion", 0);
  TUpgradeContext context;
  context.FileName = FileName;
  std::u16string saved = TIniList::ReadString(main, u"ProjectFilePath", u"");
  // A project without a saved path leaves the folder as the context was created.
  if (!saved.empty()) context.ProjectFolder = IncludeTrailingBackslash(ExtractFileDir(saved));
  context.FullScreen = ReadBool(main, u"opt_scr_full", false);
  // Only the steps of the oldest versions use the screen, which a full-screen show
  // asks of the display.
  if (minor < 14 && minor >= LowestUpgradableMinorVersion()) context.ScreenSize = UpgradeScreenSize(tree);
  // Kind 0 fills in the buttons folder and kind 1 a flag; any answer other than "1" counts as off.
  if (Query) {
    Query(0, context.ButtonsFolder);
    std::u16string flag;
    Query(1, flag);
    context.AsEffectSource = flag == u"1";
  }
  // ".../All/Buttons/" gives ".../All/Mods/".
  const std::u16string& buttons = context.ButtonsFolder;
  // Cuts the eight characters of "Buttons/" from the end; a folder of eight characters or fewer
  // gives just "Mods/".
  context.ModsFolder = buttons.substr(0, buttons.size() > 8 ? buttons.size() - 8 : 0) + u"Mods/";
  UpgradeProjectTree(tree, minor, context);
}

// ---------------------------------------------------------------- tree steps

void UpgradeBackgroundsAndDefaults(TIniFile* tree) {
  TIniList* mainSection = tree->GetSection(u"main");
  // The slides are converted before ConvertShowTransitions changes the main section, because
  // ConvertSlideTransition is given that section too.
  ForEachSlide(tree, [&](TIniList* slide, int32_t) {
    ConvertSlideTransition(slide, mainSection);
    if (ReadInt(slide, u"CustomEffBg", 0) > 0) slide->GetValue(u"bstyle")->SetInteger(4);
    // This test comes second on purpose of precedence: without Pers_Fon the style ends as 0 even
    // when CustomEffBg has just set it to 4.
    if (!ReadBool(slide, u"Pers_Fon", false)) slide->GetValue(u"bstyle")->SetInteger(0);
    int32_t style = ReadInt(slide, u"bstyle", 0);
    // Styles 1 and 2 share the key bname, as a number or as text; each now gets a key of its own.
    // The other styles copy nothing.
    if (style == 1)
      slide->GetValue(u"bcolor")->SetInteger(ReadInt(slide, u"bname", 0));
    else if (style == 2)
      RawCopy(slide, u"bfn", slide->FindValue(u"bname"));
    ReorderCropFields(slide);
    ConvertCommentTexts(slide);
  });
  TIniList* main = tree->GetSection(u"main");
  ConvertShowTransitions(main);
  int32_t style = ReadInt(main, u"opt_bstyle", 0);
  if (style == 1)
    main->GetValue(u"opt_bcolor")->SetInteger(ReadInt(main, u"opt_bname", 0));
  else if (style == 2)
    RawCopy(main, u"opt_bfn", main->FindValue(u"opt_bname"));
  DeleteKey(main, u"opt_scr_unsharpthreshold");

  int32_t count = ReadInt(main, u"opt_defcomment_count", 0);
  DeleteKey(main, u"opt_defcomment_count");
  std::u16string text;
  for (int32_t i = 1; i <= count; ++i) {
    // The numbered lines become one text: "a", "b" and "c" give "a\r\nb\r\nc". A missing line
    // stays as an empty one, so the line count is kept.
    std::u16string key = u"opt_defcomment" + IntToText(i);
    if (i > 1) text += u"\r\n";
    text += TIniList::ReadString(main, key, u"");
    DeleteKey(main, key);
  }
  // Encoded because the joined text can hold line breaks, which a plain one-line INI value cannot.
  main->GetValue(u"Comment_DefText")->SetValue(EncodeIniValue(text));

  // Seconds and milliseconds become one value in milliseconds: 5 and 250 give 5250, and missing
  // keys give 5000. The cast comes before the multiplication so that a large number of seconds
  // does not overflow 32 bits.
  int64_t duration = static_cast<int64_t>(ReadInt(main, u"opt_timerint", 5)) * 1000 + ReadInt(main, u"opt_TimerMs", 0);
  main->WriteString(u"DefDuration", Int64ToText(duration));
  DeleteKey(main, u"opt_timerint");
  DeleteKey(main, u"opt_TimerMs");
}

void MakeSlideRoot(TIniList* list) {
  if (!list) return;
  // Collected before the root is created, so the new root is not moved into itself and the moves
  // do not disturb the loop.
  std::vector<TIniObject*> objects = ChildObjects(list);
  TIniObject* root = Create<TIniObject>(list, u"Container", u"Root");
  for (TIniObject* o : objects) {
    // Effects, music and a root that already exists stay directly under the list.
    if (TypeIs(o, u"Root") || TypeIs(o, u"AnEffect") || TypeIs(o, u"Music")) continue;
    MoveInto(root, o);
    TIniItem* guid = o->GetValue(u"GUID");
    // Only an empty GUID is filled; an existing one is kept, so references to it stay valid.
    if (guid->Value().IsEmpty()) guid->SetString(NewGuidText());
  }
}

void UpgradeSlideRootsAndDialogs(TIniFile* tree) {
  ForEachSlide(tree, [](TIniList* slide, int32_t) {
    MakeSlideRoot(slide);
    std::u16string picture = slide->ReadString(u"Picture", u"");
    // The identifier comes from the picture's file name: "photos/beach.jpg" gives "beach". A slide
    // that has one keeps it, and Picture is deleted in both cases.
    if (!picture.empty() && slide->ReadString(u"SlideID", u"").empty())
      slide->WriteString(u"SlideID", ChangeFileExt(ExtractFileName(picture), u""));
    DeleteKey(slide, u"Picture");
  });
  // Dialogs get here the crop and comment conversions that slides get in
  // UpgradeBackgroundsAndDefaults, and then a root of their own.
  auto convertDialog = [](TIniList* dialog) {
    FreeItem(FirstChildOfType(dialog, u"Music"));
    ReorderCropFields(dialog);
    ConvertCommentTexts(dialog);
    MakeSlideRoot(dialog);
  };
  // Dialogs are numbered from 1 without gaps, so the first missing number ends the search.
  for (int32_t n = 1; n < std::numeric_limits<int32_t>::max(); ++n) {
    TIniList* dialog = tree->FindSection(u"dialog_" + IntToText(n) + u"_");
    if (!dialog) break;
    convertDialog(dialog);
  }
  if (TIniList* help = tree->FindSection(u"dialog_help")) convertDialog(help);
}

void UpgradeMainAndTimes(TIniFile* tree) {
  TIniList* times = tree->GetSection(u"times");
  TIniList* main = tree->GetSection(u"main");
  for (const char16_t* key : {u"opt_synch_count", u"opt_synch_pointscount", u"opt_nav_hideonstartup", u"opt_autosynch",
                              u"opt_random", u"stw_show", u"stw_caption", u"opt_startupwidth", u"opt_startupheight",
                              u"opt_usemusic", u"opt_hc2_hideonstartup", u"opt_scr_noexclusive"})
    DeleteKey(main, key);
  TIniItem* count = main->FindValue(u"opt_slidescount");
  // The copy has to come before FreeItem, after which the pointer is no longer usable; the loop
  // below keeps the same order.
  RawCopy(times, u"opt_slidescount", count);
  FreeItem(count);
  for (int32_t n = 1; n < std::numeric_limits<int32_t>::max(); ++n) {
    TIniItem* start = main->FindIndexedValue(u"opt_synchpos", n);
    if (!start) break;
    RawCopy(times, start->GetName(), start);
    FreeItem(start);
  }
}

void MoveVideoTracks(TIniFile* tree) {
  TIniList* main = tree->FindSection(u"main");
  TIniObject* boss = FirstChildOfType(main, u"VideoBoss");
  // Leaves before Tracks is touched, so tracks already in the new place survive when there is no
  // old object.
  if (!boss) return;
  TIniList* tracks = tree->GetSection(u"Tracks");
  // Emptied first so that the section ends up with the clones alone.
  tracks->Clear();
  tracks->AddClonesOf(boss);
  FreeItem(boss);
}

TMD5Digest HelpDialogDigest(const TIniList* section) {
  TMD5Digest digest{};
  if (!section) return digest;
  Ref<TIniFile> copy = MakeRef<TIniFile>();
  // A clone goes into a temporary file, so just this section is written out and the original stays
  // in its tree. The digest covers the text as SaveToStream writes it, so digests to compare with
  // must come from the same form.
  copy->Add(section->Clone());
  Ref<TStringStream> text = MakeRef<TStringStream>();
  copy->SaveToStream(text.Get(), true);
  MD5Digest(digest, text->DataString().data(), 0, static_cast<int32_t>(text->GetSize()));
  return digest;
}

const std::vector<TMD5Digest>& StockHelpDialogDigests() {
  // The help dialogs earlier versions added to every show are not known here, so no
  // help dialog is taken for one of them.
  static const std::vector<TMD5Digest> digests;
  return digests;
}

void UpgradeStartAndHelpDialogs(TIniFile* tree) { UpgradeStartAndHelpDialogs(tree, StockHelpDialogDigests()); }

void UpgradeStartAndHelpDialogs(TIniFile* tree, const std::vector<TMD5Digest>& stockDigests) {
  // The startup dialog is dropped without a comparison; only the help dialog is checked against
  // the stock digests.
  FreeItem(tree->FindSection(u"dialog_startup"));
  TIniList* help = tree->FindSection(u"dialog_help");
  if (!help) return;
  // With nothing to compare against, the section is not written out and hashed at all.
  if (!stockDigests.empty()) {
    const TMD5Digest digest = HelpDialogDigest(help);
    if (std::find(stockDigests.begin(), stockDigests.end(), digest) != stockDigests.end()) {
      FreeItem(help);
      return;
    }
  }
  // Takes the first free number: with dialog_1_ and dialog_2_ present, the help dialog becomes
  // dialog_3_.
  int32_t n = 1;
  while (tree->FindSection(u"dialog_" + IntToText(n) + u"_")) ++n;
  help->SetName(u"dialog_" + IntToText(n) + u"_");
  // The new section name no longer tells that this is the help dialog, so these two values carry
  // it.
  help->WriteString(u"SlideID", u"help");
  help->WriteString(u"help", u"1");
}

}  // namespace qv

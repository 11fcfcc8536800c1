#include "legacy_import/KroUpgrade.h"

#include "legacy_import/TreeValues.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/FileInfo.h"
#include "core/MD5.h"
#include "core/Streams.h"
#include "core/Paths.h"
#include "core/Screen.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/ValueConverters.h"
#include "codecs/ImageFileSize.h"
#include "legacy_import/KroConverter.h"
#include "legacy_import/OlderSlides.h"
#include "legacy_import/ProjectPaths.h"
#include "media/CompositeAudioSource.h"
#include "scene/FileAccessor.h"
#include "slide_render/ButtonGenerator.h"
#include "scene/TreeUtils.h"

namespace qv {

namespace {

bool TypeIs(const TIniList* obj, const char16_t* type) {
  return obj && obj->Is<TIniObject>() && UnicodeSameText(obj->GetString(), type);
}

std::vector<TIniObject*> ChildObjects(const TIniList* list) {
  std::vector<TIniObject*> objects;
  for (TIniObject* o = TIniList::GetFirstObject(list); o; o = list->GetNextObject(o)) objects.push_back(o);
  return objects;
}

TIniObject* FirstChildOfType(const TIniList* list, const char16_t* type) {
  for (TIniObject* o = TIniList::GetFirstObject(list); o; o = list->GetNextObject(o))
    if (TypeIs(o, type)) return o;
  return nullptr;
}

void FreeItem(TIniItem* item) {
  if (item && item->Detach()) TRefObject::Release(item);
}

void DeleteKey(TIniList* list, const std::u16string& key) {
  if (list) FreeItem(list->FindValue(key));
}

// The stored bytes, unchanged, into the target's key.
void RawCopy(TIniList* target, const std::u16string& targetKey, const TIniItem* source) {
  target->GetValue(targetKey)->SetValue(TIniItem::GetValue(source));
}

using namespace tree_values;

std::u16string NewGuidText() {
  TGUID guid;
  CreateGuid(guid);
  return GuidToText(guid);
}

std::vector<std::u16string> Split(const std::u16string& text, char16_t separator) {
  std::vector<std::u16string> fields(1);
  for (char16_t c : text)
    if (c == separator)
      fields.emplace_back();
    else
      fields.back() += c;
  return fields;
}

int32_t RoundToInt(double v) {
  return static_cast<int32_t>(std::nearbyint(std::fmax(-2147483648.0, std::fmin(2147483647.0, v))));
}

// The numbers i from first to last for which the list holds the value prefix + i,
// ascending. Found among the list's own keys, so a huge stored count costs nothing.
std::vector<int32_t> IndexedKeys(const TIniList* list, const std::u16string& prefix, int32_t first, int32_t last) {
  std::vector<int32_t> indices;
  if (!list) return indices;
  for (int32_t k = 0; k < list->Count(); ++k) {
    TIniItem* item = list->Item(k);
    if (!item->IsValue() || item->Is<TIniList>()) continue;
    std::u16string name = item->GetName();
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 ||
        !UnicodeSameText(name.substr(0, prefix.size()), prefix))
      continue;
    std::u16string digits = name.substr(prefix.size());
    if (digits.size() > 1 && digits[0] == u'0') continue;  // "custom01" is not the key of 1
    bool allDigits = true;
    for (char16_t c : digits) allDigits = allDigits && c >= u'0' && c <= u'9';
    int32_t i = allDigits ? TextToIntDef(digits, -1) : -1;
    if (i >= first && i <= last && list->FindValue(prefix + IntToText(i)) == item) indices.push_back(i);
  }
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  return indices;
}

// Slide1, Slide2, ... until the first missing number.
template <class F>
void ForEachSlide(TIniFile* tree, F&& f) {
  for (int32_t n = 1; n < std::numeric_limits<int32_t>::max(); ++n) {
    TIniList* slide = tree->FindSection(u"Slide" + IntToText(n));
    if (!slide) return;
    f(slide, n);
  }
}

// Every section by position, on its first object of type "Root".
template <class F>
void ForEachSectionRoot(TIniFile* tree, F&& f) {
  TSectionList* sections = tree->Sections();
  for (int32_t i = 0; i < TObjectList::GetCount(sections); ++i)
    if (TIniObject* root = FirstChildOfType(sections->GetSection(i), u"Root")) f(root);
}

// Depth first over the child objects; key points are skipped when asked.
template <class F>
void ForEachObject(TIniList* list, bool skipKeyPoints, F&& f, int32_t depth = 0) {
  if (!list || depth > kMaxIniDepth) return;
  for (TIniObject* o : ChildObjects(list)) {
    if (skipKeyPoints && TypeIs(o, u"KeyPoint")) continue;
    f(o);
    ForEachObject(o, skipKeyPoints, f, depth + 1);
  }
}

void MoveInto(TIniList* target, TIniItem* item) {
  if (item->Detach()) target->Add(item);
}

}  // namespace

// ---------------------------------------------------------------- the sequence

namespace {

void StepOlderShowOptions(TIniFile* tree, TUpgradeContext& c) {
  UpgradeToVersion10(tree, c.FileName, c.ScreenSize);
}

void StepAbsoluteLayout(TIniFile* tree, TUpgradeContext& c) {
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
  tree->GetSection(u"main")->WriteString(u"PathToButtons", c.ButtonsFolder);
}

void StepScreenSize(TIniFile* tree, TUpgradeContext& c) {
  TIniList* main = tree->GetSection(u"main");
  main->GetValue(u"opt_scr_width")->SetInteger(c.ScreenSize.cx);
  main->GetValue(u"opt_scr_height")->SetInteger(c.ScreenSize.cy);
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
  if (ReadBool(main, u"comment_blur", false)) main->GetValue(u"Comment_LodBias")->SetFloat(0.5);
  DeleteKey(main, u"comment_blur");
  ForEachSlide(tree, [](TIniList* slide, int32_t) { ConvertBlurAndMipBias(slide); });
}

void StepAcceleration(TIniFile* tree, TUpgradeContext&) {
  TIniList* main = tree->GetSection(u"main");
  bool acceleration = ReadBool(main, u"opt_scr_acceleration", true);
  DeleteKey(main, u"opt_scr_acceleration");
  main->GetValue(u"opt_scr_noexclusive")->SetBool(!acceleration);
}

void StepMusicItems(TIniFile* tree, TUpgradeContext&) {
  if (TIniObject* music = FirstChildOfType(tree->FindSection(u"main"), u"Music")) MoveItemsIntoLastTrack(music);
}

void StepSoundComments(TIniFile* tree, TUpgradeContext&) { ConvertSoundComments(tree); }

void StepMainImages(TIniFile* tree, TUpgradeContext&) {
  ForEachSlide(tree, [](TIniList* slide, int32_t) {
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
constexpr int32_t kAlways = std::numeric_limits<int32_t>::max();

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

int32_t LowestUpgradableMinorVersion() {
  int32_t lowest = 1;
  for (const TStep& step : kSteps)
    if (!step.Run) lowest = std::max(lowest, step.RunsBelow);
  return lowest;
}

TSize UpgradeScreenSize(const TIniFile* tree) {
  TIniList* main = tree->FindSection(u"main");
  if (!ReadBool(main, u"opt_scr_full", false))
    return TSize{ReadInt(main, u"opt_scr_width", 0), ReadInt(main, u"opt_scr_height", 0)};
  float ratio = static_cast<float>(ReadFloat(main, u"opt_scr_ratio", 1.333333));
  TSize screen = Screen()->GetSize();
  float w = static_cast<float>(screen.cx), h = static_cast<float>(screen.cy);
  // A ratio that is not a positive number keeps the screen as it is.
  if (!(ratio > 0) || !std::isfinite(ratio) || h <= 0) return screen;
  if (ratio >= w / h) return TSize{screen.cx, RoundToInt(w / ratio)};
  return TSize{RoundToInt(h * ratio), screen.cy};
}

void UpgradeProjectTree(TIniFile* tree, int32_t minor, TUpgradeContext& context) {
  for (const TStep& step : kSteps)
    if (minor < step.RunsBelow && !step.Run)
      throw EProjectUpgradeError("Projects of version " + std::to_string(minor) +
                                 " cannot be opened: the conversion of their " + step.What + " is not available");
  for (const TStep& step : kSteps)
    if (minor < step.RunsBelow) step.Run(tree, context);
  tree->GetSection(u"main")->GetValue(u"MinorVersion")->SetInteger(kCurrentMinorVersion);
}

void TKroConverter1::ConvertTree(TIniFile* tree) {
  if (!tree || SourceVersion >= TargetVersion) return;
  TIniList* main = tree->FindSection(u"main");
  int32_t minor = ReadInt(main, u"MinorVersion", 0);
  TUpgradeContext context;
  context.FileName = FileName;
  std::u16string saved = TIniList::ReadString(main, u"ProjectFilePath", u"");
  if (!saved.empty()) context.ProjectFolder = IncludeTrailingBackslash(ExtractFileDir(saved));
  context.FullScreen = ReadBool(main, u"opt_scr_full", false);
  // Only the steps of the oldest versions use the screen, which a full-screen show
  // asks of the display.
  if (minor < 14 && minor >= LowestUpgradableMinorVersion()) context.ScreenSize = UpgradeScreenSize(tree);
  if (Query) {
    Query(0, context.ButtonsFolder);
    std::u16string flag;
    Query(1, flag);
    context.AsEffectSource = flag == u"1";
  }
  // ".../All/Buttons/" gives ".../All/Mods/".
  const std::u16string& buttons = context.ButtonsFolder;
  context.ModsFolder = buttons.substr(0, buttons.size() > 8 ? buttons.size() - 8 : 0) + u"Mods/";
  UpgradeProjectTree(tree, minor, context);
}

// ---------------------------------------------------------------- tree steps

void UpgradeBackgroundsAndDefaults(TIniFile* tree) {
  TIniList* mainSection = tree->GetSection(u"main");
  ForEachSlide(tree, [&](TIniList* slide, int32_t) {
    ConvertSlideTransition(slide, mainSection);
    if (ReadInt(slide, u"CustomEffBg", 0) > 0) slide->GetValue(u"bstyle")->SetInteger(4);
    if (!ReadBool(slide, u"Pers_Fon", false)) slide->GetValue(u"bstyle")->SetInteger(0);
    int32_t style = ReadInt(slide, u"bstyle", 0);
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
    std::u16string key = u"opt_defcomment" + IntToText(i);
    if (i > 1) text += u"\r\n";
    text += TIniList::ReadString(main, key, u"");
    DeleteKey(main, key);
  }
  main->GetValue(u"Comment_DefText")->SetValue(EncodeIniValue(text));

  int64_t duration = static_cast<int64_t>(ReadInt(main, u"opt_timerint", 5)) * 1000 + ReadInt(main, u"opt_TimerMs", 0);
  main->WriteString(u"DefDuration", Int64ToText(duration));
  DeleteKey(main, u"opt_timerint");
  DeleteKey(main, u"opt_TimerMs");
}

void MakeSlideRoot(TIniList* list) {
  if (!list) return;
  std::vector<TIniObject*> objects = ChildObjects(list);
  TIniObject* root = Create<TIniObject>(list, u"Container", u"Root");
  for (TIniObject* o : objects) {
    if (TypeIs(o, u"Root") || TypeIs(o, u"AnEffect") || TypeIs(o, u"Music")) continue;
    MoveInto(root, o);
    TIniItem* guid = o->GetValue(u"GUID");
    if (guid->Value().IsEmpty()) guid->SetString(NewGuidText());
  }
}

void UpgradeSlideRootsAndDialogs(TIniFile* tree) {
  ForEachSlide(tree, [](TIniList* slide, int32_t) {
    MakeSlideRoot(slide);
    std::u16string picture = slide->ReadString(u"Picture", u"");
    if (!picture.empty() && slide->ReadString(u"SlideID", u"").empty())
      slide->WriteString(u"SlideID", ChangeFileExt(ExtractFileName(picture), u""));
    DeleteKey(slide, u"Picture");
  });
  auto convertDialog = [](TIniList* dialog) {
    FreeItem(FirstChildOfType(dialog, u"Music"));
    ReorderCropFields(dialog);
    ConvertCommentTexts(dialog);
    MakeSlideRoot(dialog);
  };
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
  if (!boss) return;
  TIniList* tracks = tree->GetSection(u"Tracks");
  tracks->Clear();
  tracks->AddClonesOf(boss);
  FreeItem(boss);
}

TMD5Digest HelpDialogDigest(const TIniList* section) {
  TMD5Digest digest{};
  if (!section) return digest;
  Ref<TIniFile> copy = MakeRef<TIniFile>();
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
  FreeItem(tree->FindSection(u"dialog_startup"));
  TIniList* help = tree->FindSection(u"dialog_help");
  if (!help) return;
  if (!stockDigests.empty()) {
    const TMD5Digest digest = HelpDialogDigest(help);
    if (std::find(stockDigests.begin(), stockDigests.end(), digest) != stockDigests.end()) {
      FreeItem(help);
      return;
    }
  }
  int32_t n = 1;
  while (tree->FindSection(u"dialog_" + IntToText(n) + u"_")) ++n;
  help->SetName(u"dialog_" + IntToText(n) + u"_");
  help->WriteString(u"SlideID", u"help");
  help->WriteString(u"help", u"1");
}

// ---------------------------------------------------------------- sound

void MoveItemsIntoLastTrack(TIniObject* music) {
  if (!music) return;
  std::vector<TIniObject*> items;
  TIniObject* track = nullptr;
  for (TIniObject* o : ChildObjects(music)) {
    if (TypeIs(o, u"tmusicitem")) items.push_back(o);
    if (TypeIs(o, u"tmusictrack")) track = o;
  }
  if (!track) return;
  for (TIniObject* item : items) MoveInto(track, item);
}

TIniObject* MakeCommentsTrack(TIniList* main) {
  TIniObject* music = FirstChildOfType(main, u"Music");
  if (!music) return nullptr;
  TIniObject* track = Create<TIniObject>(music, u"Comments", u"TMusicTrack");
  track->WriteString(u"FileName", u"");
  return track;
}

void AddSoundCommentItem(TIniObject* track, const TIniList* comment, TIniList* slide, int32_t duration,
                         int32_t number) {
  std::u16string guid = NewGuidText();
  slide->WriteString(u"LinkedAudio", slide->ReadString(u"LinkedAudio", u"") + guid);
  if (!track) return;
  TIniObject* item = Create<TIniObject>(track, u"Item" + IntToText(number), u"TMusicItem");
  item->WriteString(u"GUID", guid);
  RawCopy(item, u"FileName", comment->FindValue(u"FileName"));
  item->GetValue(u"StartTime")->SetInteger(ReadInt(comment, u"StartTime", 0));
  item->GetValue(u"Duration")->SetInteger(duration);
  item->GetValue(u"Pause")->SetInteger(ReadInt(comment, u"Pause", 0));
  item->GetValue(u"FadeIn")->SetInteger(ReadInt(comment, u"FadeIn", 0));
  item->GetValue(u"FadeOut")->SetInteger(ReadInt(comment, u"FadeOut", 0));
  item->GetValue(u"Volume")->SetInteger(ReadInt(comment, u"Volume", 100));
  RawCopy(item, u"VolumeParams", comment->FindValue(u"VolumeParams"));
}

void ConvertSoundComments(TIniFile* tree) {
  TIniList* main = tree->FindSection(u"main");
  if (!main) return;
  bool fully = main->ReadString(u"opt_fullyplaysound", u"") == u"1";
  DeleteKey(main, u"opt_fullyplaysound");
  TIniObject* track = nullptr;
  int32_t number = 1;
  ForEachSlide(tree, [&](TIniList* slide, int32_t n) {
    TIniObject* music = FirstChildOfType(slide, u"Music");
    if (TIniObject* comment = FirstChildOfType(music, u"TSoundComment")) {
      int32_t duration = fully ? ReadInt(comment, u"Duration", 0)
                               : ReadInt(main, u"opt_synchpos" + IntToText(n), 0) -
                                     ReadInt(main, u"opt_synchpos" + IntToText(n - 1), 0);
      // A show without music gets one for its comments, so that they are not lost.
      if (!track && !FirstChildOfType(main, u"Music")) Create<TIniObject>(main, u"Music", u"Music");
      if (!track) track = MakeCommentsTrack(main);
      AddSoundCommentItem(track, comment, slide, duration, number++);
    }
    FreeItem(music);
  });
}

// ---------------------------------------------------------------- slide objects

void ConvertBlurAndMipBias(TIniList* list) {
  if (!list) return;
  DeleteKey(list, u"ZSort");
  for (TIniObject* o : ChildObjects(list)) {
    if (TypeIs(o, u"KeyPoint")) continue;
    if (TypeIs(o, u"image") || TypeIs(o, u"mainimage") || TypeIs(o, u"text") || TypeIs(o, u"textcomment")) {
      bool blur = ReadBool(o, u"SimpleBlure", false);
      bool mip = ReadBool(o, u"MipLevels", false);
      if (mip && blur) o->GetValue(u"MipLodBias")->SetFloat(0.5);
      if (!mip && !blur) o->GetValue(u"MipLodBias")->SetFloat(-0.5);
    }
    DeleteKey(o, u"MipLevels");
    DeleteKey(o, u"SimpleBlure");
    ConvertBlurAndMipBias(o);
  }
}

void NumberMainImages(TIniList* list, std::vector<std::u16string>& used) {
  auto isUsed = [&](const std::u16string& text) {
    for (const auto& u : used)
      if (u == text) return true;
    return false;
  };
  ForEachObject(list, true, [&](TIniObject* o) {
    std::u16string index = o->ReadString(u"ImageIndex", u"");
    if (!index.empty()) used.push_back(index);
    if (TypeIs(o, u"mainimage") || TypeIs(o, u"mainvideo")) {
      o->SetString(o->GetString().substr(4, 5));
      if (index.empty()) {
        int32_t n = 1;
        while (isUsed(IntToText(n))) ++n;
        o->GetValue(u"ImageIndex")->SetInteger(n);
        used.push_back(IntToText(n));
      }
    }
  });
}

void ReorderCropFields(TIniList* list) {
  ForEachObject(list, true, [](TIniObject* o) {
    if (!TypeIs(o, u"Image")) return;
    TIniItem* crop = o->FindValue(u"CropRect");
    if (!crop) return;
    std::vector<std::u16string> f = Split(crop->GetString(), u',');
    if (f.size() == 6) crop->SetString(f[4] + u"," + f[1] + u"," + f[5] + u"," + f[3]);
  });
}

std::vector<std::u16string> SplitCaretText(const std::u16string& quoted) {
  std::u16string text = quoted;
  if (text.size() > 1) {
    if (text.front() == u'"') text.erase(0, 1);
    if (!text.empty() && text.back() == u'"') text.pop_back();
  }
  if (text.empty()) text = u" ";
  std::vector<std::u16string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'^' && i + 1 < text.size()) {
      if (text[i + 1] == u'&')
        lines.emplace_back();
      else
        lines.back() += text.substr(i, 2);
      ++i;
    } else {
      lines.back() += text[i];
    }
  }
  return lines;
}

void ConvertCommentTexts(TIniList* list) {
  ForEachObject(list, true, [](TIniObject* o) {
    if (TypeIs(o, u"TextComment")) {
      o->SetString(u"Text");
      o->GetValue(u"IsComment")->SetInteger(1);
    }
    if (!TypeIs(o, u"Text")) return;
    std::u16string joined;
    std::vector<std::u16string> lines = SplitCaretText(o->ReadString(u"Text", u""));
    for (size_t i = 0; i < lines.size(); ++i) joined += (i ? u"\r\n" : u"") + lines[i];
    o->GetValue(u"Text")->SetValue(EncodeIniValue(joined));
  });
}

void MarkAnimatedImages(TIniList* list) {
  ForEachObject(list, true, [](TIniObject* o) {
    if (TypeIs(o, u"Image") && (ReadInt(o, u"AnimColumns", 1) > 1 || ReadInt(o, u"AnimRows", 1) > 1))
      o->GetValue(u"AnimEnable")->SetInteger(1);
  });
}

// ---------------------------------------------------------------- masks, video, boxes

void ConvertViewportMasks(TIniList* list) {
  if (!list) return;
  for (TIniObject* v : ChildObjects(list)) {
    if (TypeIs(v, u"KeyPoint")) continue;
    if (TypeIs(v, u"viewport")) {
      std::vector<TIniObject*> children = ChildObjects(v);
      TIniObject* content = Create<TIniObject>(v, u"Content1", u"MaskContent");
      content->WriteString(u"GUID", NewGuidText());
      TIniObject* stencil = Create<TIniObject>(v, u"Stencil1", u"MaskStencil");
      stencil->WriteString(u"GUID", NewGuidText());
      for (TIniObject* child : children) {
        if (TypeIs(child, u"MaskStencil") || TypeIs(child, u"MaskContent") || TypeIs(child, u"KeyPoint")) continue;
        bool isMask = TypeIs(child, u"mask"), isVideoMask = TypeIs(child, u"videomask");
        if (isMask) child->SetString(u"Image");
        if (isVideoMask) {
          child->SetString(u"Video");
          bool invert = ReadBool(child, u"Invert", false);
          for (TIniObject* inner : ChildObjects(child)) {
            if (invert) Create<TIniObject>(inner, u"Invert", u"Filter");
            TIniObject* colour = Create<TIniObject>(inner, u"Colorization", u"Filter");
            colour->GetValue(u"Amount")->SetInteger(100);
            colour->WriteString(u"Color", u"#808080");
            colour->WriteString(u"Preset", u"Custom");
          }
        }
        MoveInto(isMask || isVideoMask ? stencil : content, child);
      }
    }
    ConvertViewportMasks(v);
  }
}

void EnableChromaKey(TIniList* list) {
  ForEachObject(list, false, [](TIniObject* o) {
    if (TypeIs(o, u"video") && ReadFloat(o, u"ChromaDelta", 0) > 0) o->GetValue(u"ChromaEnable")->SetInteger(1);
  });
}

void ConvertAspectParams(TIniList* list) {
  ForEachObject(list, false, [](TIniObject* o) {
    if (!TypeIs(o, u"video") && !TypeIs(o, u"image")) return;
    std::vector<std::u16string> f = Split(o->ReadString(u"AspectParams", u""), u',');
    auto field = [&](size_t i, double def) {
      return i < f.size() ? TByteString::FromText(f[i]).ToFloatDef(def) : def;
    };
    double aspect = field(0, 0), zoom = field(1, 100), x = field(2, 0), y = field(3, 0);
    DeleteKey(o, u"AspectParams");
    o->GetValue(u"Aspect")->SetFloat(aspect);
    float z = static_cast<float>(zoom);
    if (ReadBool(o, u"EnableAspect", false) && z > 0.000001f &&
        (std::fabs(z - 100.0f) > 0.000001f || std::fabs(x) > 0.000001 || std::fabs(y) > 0.000001))
      for (TIniObject* key : ChildObjects(o))
        if (TypeIs(key, u"KeyPoint")) {
          key->GetValue(u"Zoom")->SetFloat(10000.0 / zoom);
          key->GetValue(u"OffsX")->SetFloat(x);
          key->GetValue(u"OffsY")->SetFloat(y);
        }
  });
}

void MarkRestoreAlpha(TIniList* list, bool inMask) {
  if (!list) return;
  bool flag = (inMask && !TypeIs(list, u"ViewPort")) || TypeIs(list, u"MaskStencil");
  for (TIniObject* o : ChildObjects(list)) {
    if (flag && TypeIs(o, u"Image")) o->GetValue(u"RestoreAlpha")->SetInteger(1);
    MarkRestoreAlpha(o, flag);
  }
}

void ConvertBoxesAndTexts(TIniList* list) {
  ForEachObject(list, false, [](TIniObject* o) {
    if (TypeIs(o, u"Box")) {
      bool visible = false;
      for (TIniObject* key : ChildObjects(o))
        if (TypeIs(key, u"KeyPoint") && ReadInt(key, u"Opacity", 100) != 0) visible = true;
      if (!visible) {
        o->WriteString(u"FillMode", u"Solid");
        o->WriteString(u"Color1", u"0,0,0,0");
        o->WriteString(u"Color2", u"0,0,0,0");
        o->GetValue(u"Alpha1")->SetInteger(0);
        o->GetValue(u"Alpha2")->SetInteger(0);
        for (TIniObject* key : ChildObjects(o))
          if (TypeIs(key, u"KeyPoint")) key->GetValue(u"Opacity")->SetInteger(100);
      }
    } else if (TypeIs(o, u"Text")) {
      o->GetValue(u"Rasterize")->SetInteger(0);
    }
  });
}

// ---------------------------------------------------------------- key point speeds

namespace {

// The key points of an object in the order they are shown.
struct TKeyPointTimes {
  int32_t SlideLength = 0, PrevEffectLength = 0, NextEffectLength = 0;

  int64_t AbsoluteTime(const TIniList* key) const {
    std::u16string origin = TIniList::ReadString(key, u"Origin", u"");
    int64_t base = 0;
    if (UnicodeSameText(origin, u"PrevEffectEnd"))
      base = PrevEffectLength;
    else if (UnicodeSameText(origin, u"NextEffectBegin"))
      base = SlideLength;
    else if (UnicodeSameText(origin, u"SlideEnd"))
      base = static_cast<int64_t>(SlideLength) + NextEffectLength;
    return base + ReadInt(key, u"Time", 0);
  }
};

int32_t FieldInt(const std::vector<std::u16string>& f, int64_t i) {
  return i >= 0 && i < static_cast<int64_t>(f.size()) ? TextToIntDef(f[static_cast<size_t>(i)], 0) : 0;
}
double FieldFloat(const std::vector<std::u16string>& f, int64_t i) {
  return i >= 0 && i < static_cast<int64_t>(f.size()) ? TByteString::FromText(f[static_cast<size_t>(i)]).ToFloatDef(0)
                                                      : 0;
}

void ApplyKeyPointSpeed(const std::vector<TIniObject*>& keys, const std::vector<TIniObject*>& presets, int32_t from,
                        int32_t to, int32_t kind, const TSpeedCurve& curve) {
  // Key point numbers beyond the object's key points are ignored.
  if (from < 0 || from >= static_cast<int32_t>(keys.size())) return;
  static const char16_t* const kProps[] = {u"Pos", u"Angle", u"Scale"};
  static const int32_t kGroups[] = {2, 8, 4};
  int32_t x1 = RoundToInt(curve.X1 * 100), x2 = 100 - RoundToInt(curve.X2 * 100);
  std::u16string preset;
  for (TIniObject* p : presets)
    if (std::abs(ReadInt(p, u"x1", 0) - x1) <= 1 && std::abs(ReadInt(p, u"x2", 0) - x2) <= 1) {
      preset = p->ReadString(u"Preset", u"");
      break;
    }
  TIniObject* first = presets.empty() ? nullptr : presets[0];
  TIniObject* speed = Create<TIniObject>(keys[static_cast<size_t>(from)], u"Speed", first ? first->GetString() : u"");
  if (first) speed->AddClonesOf(first);
  speed->WriteString(u"dst", std::u16string(kProps[kind]) + u".t");
  speed->GetValue(u"x1")->SetInteger(x1);
  speed->GetValue(u"x2")->SetInteger(x2);
  if (preset.empty())
    DeleteKey(speed, u"Preset");
  else
    speed->WriteString(u"Preset", preset);
  for (int32_t i = from + 1; i < to && i < static_cast<int32_t>(keys.size()); ++i) {
    TIniObject* key = keys[static_cast<size_t>(i)];
    key->GetValue(u"grps")->SetInteger(ReadInt(key, u"grps", 255) - kGroups[kind]);
  }
}

void ConvertKeyPointSpeedsAt(TIniList* list, const std::vector<TIniObject*>& presets, const TKeyPointTimes& times,
                             int32_t depth) {
  if (!list || depth > kMaxIniDepth) return;
  static const char16_t* const kKeys[] = {u"PanSpeed", u"RotateSpeed", u"ZoomSpeed"};
  for (TIniObject* o : ChildObjects(list)) {
    if (TypeIs(o, u"KeyPoint")) continue;
    std::vector<TIniObject*> keys;
    for (TIniObject* k : ChildObjects(o))
      if (TypeIs(k, u"KeyPoint")) keys.push_back(k);
    // Equal times keep their order.
    std::stable_sort(keys.begin(), keys.end(), [&](const TIniObject* a, const TIniObject* b) {
      return times.AbsoluteTime(a) < times.AbsoluteTime(b);
    });
    for (int32_t kind = 0; kind < 3; ++kind) {
      TIniItem* item = o->FindValue(kKeys[kind]);
      if (!item) continue;
      std::vector<std::u16string> p = Split(item->GetString(), u';');
      int64_t b = FieldInt(p, 0);
      int64_t n = FieldInt(p, b + 1);
      // A count beyond the fields present reads only zeros: stop at the fields.
      for (int64_t j = 0; j < n && b + 2 + 4 * j < static_cast<int64_t>(p.size()); ++j) {
        int32_t from = FieldInt(p, b + 2 + 4 * j), to = FieldInt(p, b + 3 + 4 * j);
        double f = FieldFloat(p, b + 4 + 4 * j), g = FieldFloat(p, b + 5 + 4 * j);
        if (from < to && !(std::fabs(f) <= 0.000001 && std::fabs(g - 1) <= 0.000001))
          ApplyKeyPointSpeed(keys, presets, from, to, kind, MakeSpeedCurve(f, g));
      }
      FreeItem(item);
    }
    ConvertKeyPointSpeedsAt(o, presets, times, depth + 1);
  }
}

void ConvertColorisationAt(TIniList* list, int32_t depth) {
  if (!list || depth > kMaxIniDepth) return;
  for (TIniObject* o : ChildObjects(list)) {
    if (!TypeIs(o, u"KeyPoint")) {
      ConvertColorisationAt(o, depth + 1);
      continue;
    }
    TIniItem* item = o->FindValue(u"Colorisation");
    if (!item) continue;
    std::vector<std::u16string> f = Split(item->GetString(), u',');
    if (f.size() == 4) {
      auto channel = [&](size_t i) { return std::clamp(TextToIntDef(f[i], 0), 0, 255); };
      static const char16_t kHex[] = u"0123456789ABCDEF";
      std::u16string colour = u"#";
      for (size_t i = 0; i < 3; ++i) {
        colour += kHex[channel(i) >> 4];
        colour += kHex[channel(i) & 15];
      }
      TIniObject* filter = Create<TIniObject>(o, u"Colorization", u"Filter");
      filter->GetValue(u"Amount")->SetInteger(RoundToInt(TextToIntDef(f[3], 0) * 0.1));
      filter->WriteString(u"Color", colour);
      filter->WriteString(u"Preset", u"Custom");
    }
    FreeItem(item);
  }
}

// ref "default": the show's transition; "quick": none; otherwise the slide's own.
int32_t TransitionLength(TIniList* slide, TIniList* showEffect) {
  TIniObject* effect = FindEffectObject(slide, false);
  std::u16string ref = TIniList::ReadString(effect, u"ref", u"");
  if (ref == u"default") return ReadInt(showEffect, u"time", 2000);
  if (ref == u"quick") return 0;
  return ReadInt(effect, u"time", 2000);
}

std::vector<TIniObject*> SpeedPresets(const TIniFile* mods) {
  std::vector<TIniObject*> presets;
  TIniObject* speed = TIniList::FindObject(mods ? mods->FindSection(u"Speed") : nullptr, u"Speed");
  for (TIniObject* p = TIniList::GetFirstObject(speed); p && presets.size() < 3; p = speed->GetNextObject(p))
    presets.push_back(p);
  return presets;
}

}  // namespace

TSpeedCurve MakeSpeedCurve(double f, double g) {
  // The ease table: the row (start speed) gives the first control point, the column
  // (end speed) the second; row 0 with column 100 is the straight line.
  auto cut = [](double v) { return std::isfinite(v) ? std::clamp(std::trunc(v), -1.0e6, 1.0e6) : 0.0; };
  int32_t row = std::clamp(static_cast<int32_t>(cut(f * 99)), 0, 100);
  int32_t column = std::clamp(static_cast<int32_t>(cut(g * 99)) + 1, 0, 100);
  int32_t u = RoundToInt(255.0 * row / 100), v = RoundToInt(255.0 * (100 - column) / 100);
  TSpeedCurve curve;
  curve.X1 = u / 255.0;
  curve.X2 = 1 - v / 255.0;
  return curve;
}

void ConvertKeyPointSpeeds(TIniList* list, const std::vector<TIniObject*>& presets, int32_t slideLength,
                           int32_t prevEffectLength, int32_t nextEffectLength) {
  TKeyPointTimes times{slideLength, prevEffectLength, nextEffectLength};
  ConvertKeyPointSpeedsAt(list, presets, times, 0);
}

void ConvertColorisation(TIniList* list) { ConvertColorisationAt(list, 0); }

void UpgradeKeyPointSpeeds(TIniFile* tree, const std::u16string& modsFolder) {
  Ref<TIniFile> mods = MakeRef<TIniFile>();
  std::u16string modsFile = modsFolder + u"mods.ini";
  if (!modsFolder.empty() && FileExists(modsFile)) mods->LoadFromFile(modsFile);
  std::vector<TIniObject*> presets = SpeedPresets(mods.Get());
  TIniList* times = tree->GetSection(u"times");
  TIniList* showEffect = FindEffectObject(tree->FindSection(u"main"), false);

  int32_t next = 0;
  ForEachSlide(tree, [&](TIniList* slide, int32_t n) {
    int64_t length = static_cast<int64_t>(ReadInt(times, u"opt_synchpos" + IntToText(n), 0)) -
                     ReadInt(times, u"opt_synchpos" + IntToText(n - 1), 0);
    int32_t prev = n > 1 ? next : TransitionLength(slide, showEffect);
    TIniList* following = tree->FindSection(u"Slide" + IntToText(n + 1));
    next = following ? TransitionLength(following, showEffect) : 0;
    TIniObject* root = GetSlideRootObject(slide);
    ConvertKeyPointSpeeds(root, presets, static_cast<int32_t>(std::clamp<int64_t>(length, INT32_MIN, INT32_MAX)), prev,
                          next);
    ConvertColorisation(root);
  });
  // Effect sections, dialogs, and the show's own sections too.
  TSectionList* sections = tree->Sections();
  for (int32_t i = 0; i < TObjectList::GetCount(sections); ++i) {
    TIniList* section = sections->GetSection(i);
    if (LowerCase(section->GetName()).rfind(u"slide", 0) == 0) continue;
    TIniObject* root = GetSlideRootObject(section);
    ConvertKeyPointSpeeds(root, presets, ReadInt(section, u"CustomEffTime", 2000), 0, 0);
    ConvertColorisation(root);
  }
}

// ---------------------------------------------------------------- transitions

namespace {

std::u16string B(bool flag) { return flag ? u"1" : u"0"; }

bool Has(const std::u16string& text, char16_t c) { return text.find(c) != std::u16string::npos; }

// An older option: its text, the key then deleted.
std::u16string TakeText(TIniList* list, const std::u16string& key) {
  TIniItem* item = list->GetValue(key);
  std::u16string text = item->GetString();
  FreeItem(item);
  return text;
}
TByteString TakeRaw(TIniList* list, const std::u16string& key) {
  TIniItem* item = list->GetValue(key);
  TByteString bytes = item->GetValue();
  FreeItem(item);
  return bytes;
}
double TakeFloat(TIniList* list, const std::u16string& key, double def) {
  TIniItem* item = list->GetValue(key);
  double value = item->GetFloat(def);
  FreeItem(item);
  return value;
}

// Flags 1..8 (index 0 unused) of a digit option.
struct TFlags {
  bool F[10] = {};
  bool operator[](int i) const { return F[i]; }
};
TFlags DigitFlags(const std::u16string& text, bool enabled) {
  TFlags f;
  for (int j = 1; j <= 9; ++j) f.F[j] = enabled && Has(text, static_cast<char16_t>(u'0' + j));
  return f;
}
TFlags LetterFlags(const std::u16string& text, bool enabled) {
  TFlags f;
  for (int j = 1; j <= 8; ++j) f.F[j] = enabled && Has(text, static_cast<char16_t>(u'a' + j - 1));
  return f;
}

std::u16string CurlingFlags(const TFlags& r, const TFlags& q) {
  bool first = r[1] || r[2] || r[3] || r[4] || q[1] || q[2] || q[3] || q[4];
  bool second = r[5] || r[6] || r[7] || r[8] || q[5] || q[6] || q[7] || q[8];
  return B(first) + B(second) + u"," + B(q[1] || q[5]) + B(r[2] || r[6]) + B(q[2] || q[6]) + B(r[1] || r[5]) +
         B(r[3] || r[7]) + B(q[4] || q[8]) + B(r[4] || r[8]) + B(q[3] || q[7]);
}

std::u16string HourhandFlags(const TFlags& d, const TFlags& l, bool e1, bool e2) {
  bool anyD = e1, anyL = e2;
  for (int j = 1; j <= 8; ++j) anyD = anyD || d[j], anyL = anyL || l[j];
  auto x = [&](int j) { return B(d[j] || l[j]); };
  return B(anyD) + B(anyL) + u"," + x(8) + x(1) + x(5) + x(4) + B(e1 || e2) + x(2) + x(7) + x(3) + x(6);
}

std::u16string ShapesFlags(bool s1, bool s2, bool s3, bool t1, bool t2, bool t3) {
  return B(s1 || s2 || s3) + B(t1 || t2 || t3) + u"," + B(s1 || t1) + B(s2 || t2) + B(s3 || t3);
}

// P1..P8 in the given order.
std::u16string Ordered(const bool (&p)[9], std::initializer_list<int> order) {
  std::u16string text;
  for (int i : order) text += B(p[i]);
  return text;
}
const std::initializer_list<int> kGatesOrder = {1, 3, 5, 7, 2, 4, 6, 8};
const std::initializer_list<int> kPageOrder = {6, 4, 7, 2, 1, 8, 3, 5};
const std::initializer_list<int> kPushOrder = {4, 2, 1, 3};

void PairFlags(bool (&p)[9], const TFlags& a, const TFlags& b) {
  for (int j = 1; j <= 4; ++j) p[j] = a[j], p[j + 4] = b[j];
}

std::u16string FloatText(double v) { return FloatToIniText(v); }

// The slide keys of the older per-slide parameters.
const char16_t* const kSlideEffectKeys[] = {
    u"EffectMosaicDX",     u"EffectMosaicDY",       u"EffectMosaicSC",        u"EffectBroomOffset",
    u"EffectRollVariants", u"EffectRollDiameter",   u"EffectRollUseBackColor", u"EffectRollBackColor",
    u"EffectRoll3D",       u"EffectRollCurving",    u"EffectFlipCurving",     u"EffectFlipCenter",
    u"EffectFlipSmooth",   u"EffectSwapDepth",      u"EffectSwapWidth",       u"EffectSwapMaxAngle"};

struct TLibraryEntry {
  const char16_t* Name;
  const char16_t* Key;
  std::vector<const char16_t*> Fields;  // empty: the whole value is Key
  const char16_t* Group;
  int32_t StdIdx;
  bool Smoothline;
};

const std::vector<TLibraryEntry>& LibraryTable() {
  static const std::vector<TLibraryEntry> table = {
      {u"dissolve", u"checked", {}, u"GroupBasic", 2, false},
      {u"hourhand", u"action,direction", {u"action", u"direction", u"offset"}, u"GroupStandart", 4, true},
      {u"shapes", u"action,direction", {u"action", u"direction", u"centerx", u"centery"}, u"GroupStandart", 5, true},
      {u"gates", u"direction", {}, u"GroupStandart", 6, true},
      {u"page", u"direction", {}, u"GroupStandart", 7, true},
      {u"mosaic", u"checked", {u"checked", u"cols", u"rows", u"appearence"}, u"GroupStandart", 8, false},
      {u"push", u"direction", {}, u"GroupStandart", 9, false},
      {u"slide", u"direction", {}, u"GroupStandart", 10, false},
      {u"curling",
       u"action,direction",
       {u"action", u"direction", u"pipe", u"radius", u"usecolor", u"color", u"usevolume", u"3dvolume"},
       u"GroupStandart",
       11,
       false},
      {u"flip", u"direction", {u"direction", u"3dvolume", u"spin_center", u"nonlinear_speed"}, u"Group3D", 12, false},
      {u"swap", u"direction", {u"direction", u"depth", u"distance", u"angle"}, u"Group3D", 13, false},
  };
  return table;
}

// The stored bytes split at ",", each field unchanged.
std::vector<TByteString> RawFields(const TByteString& value) {
  std::vector<std::string> parts(1);
  const uint8_t* bytes = value.Data();
  for (int32_t i = 0; i < value.Length(); ++i)
    if (bytes[i] == ',')
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(bytes[i]);
  std::vector<TByteString> fields;
  for (const std::string& part : parts) fields.push_back(TByteString::FromBytes(part));
  return fields;
}

TByteString Field(const std::vector<TByteString>& f, size_t i) { return i < f.size() ? f[i] : TByteString(); }

std::vector<int32_t> CustomIndices(const TIniList* list, int32_t count) {
  if (count <= 0) return {};
  return IndexedKeys(list, u"custom", 0, count - 1);
}

TIniObject* NewCustomEntry(TIniList* effects, TIniFile* tree, const std::u16string& name, const TByteString& checked) {
  TIniObject* entry = Create<TIniObject>(effects, name, u"custom");
  entry->WriteString(u"group", u"GroupCustom");
  entry->GetValue(u"caption")->SetValue(
      TIniItem::GetValue(TIniList::FindValue(tree->FindSection(u"effect_" + name), u"CustomEffectName")));
  entry->WriteString(u"key", u"checked");
  entry->GetValue(u"checked")->SetValue(checked);
  return entry;
}

}  // namespace

void ConvertShowTransitions(TIniList* main) {
  bool enabled = TIniItem::GetBool(main->GetValue(u"opt_fx_enable"), true);
  DeleteKey(main, u"opt_fx_enable");
  TIniObject* e = Create<TIniObject>(main, u"TheEffect", u"AnEffect");
  e->GetValue(u"time")->SetValue(TakeRaw(main, u"opt_fx_time"));
  e->GetValue(u"smoothline")->SetFloat(TakeFloat(main, u"opt_fx_smoothline", 350) * 0.001);

  TFlags r = DigitFlags(TakeText(main, u"opt_fx_eff15"), enabled);
  TFlags q = DigitFlags(TakeText(main, u"opt_fx_eff16"), enabled);
  std::u16string curling = CurlingFlags(r, q) + u"," + TakeText(main, u"opt_fx_rollvariants") + u"," +
                           FloatText(TakeFloat(main, u"opt_fx_rolldiameter", 400) * 0.001) + u",";
  curling += TakeText(main, u"opt_fx_rollusebackcolor") + u"," + TakeText(main, u"opt_fx_rollbackcolor") + u",";
  curling += TakeText(main, u"opt_fx_roll3d") + u"," + TakeText(main, u"opt_fx_rollcurving");
  e->WriteString(u"curling", curling);

  std::u16string dissolve = TakeText(main, u"opt_fx_eff3");
  e->WriteString(u"dissolve", !enabled || dissolve.empty() ? u"0" : dissolve);

  std::u16string eff12 = TakeText(main, u"opt_fx_eff12"), eff4 = TakeText(main, u"opt_fx_eff4");
  e->WriteString(u"hourhand", HourhandFlags(DigitFlags(eff12, enabled), LetterFlags(eff12, enabled),
                                            enabled && Has(eff4, u'1'), enabled && Has(eff4, u'2')) +
                                  u"," + FloatText(TakeFloat(main, u"opt_fx_broomoffset", 20) * 0.01));

  std::u16string e5 = TakeText(main, u"opt_fx_eff5"), e6 = TakeText(main, u"opt_fx_eff6"),
                 e7 = TakeText(main, u"opt_fx_eff7");
  auto has = [&](const std::u16string& t, char16_t c) { return enabled && Has(t, c); };
  std::u16string shapes = ShapesFlags(has(e5, u'1'), has(e6, u'1'), has(e7, u'1'), has(e5, u'2'), has(e6, u'2'),
                                      has(e7, u'2'));
  shapes += u"," + TakeText(main, u"opt_fx_center_x") + u"," + TakeText(main, u"opt_fx_center_y");
  e->WriteString(u"shapes", shapes);

  bool p[9] = {};
  PairFlags(p, DigitFlags(TakeText(main, u"opt_fx_eff8"), enabled), DigitFlags(TakeText(main, u"opt_fx_eff9"), enabled));
  e->WriteString(u"gates", Ordered(p, kGatesOrder));
  PairFlags(p, DigitFlags(TakeText(main, u"opt_fx_eff10"), enabled),
            DigitFlags(TakeText(main, u"opt_fx_eff11"), enabled));
  e->WriteString(u"page", Ordered(p, kPageOrder));

  std::u16string mosaic = TakeText(main, u"opt_fx_eff2");
  if (!enabled || mosaic.empty()) mosaic = u"0";
  mosaic += u"," + TakeText(main, u"opt_fx_mosaic_dx") + u"," + TakeText(main, u"opt_fx_mosaic_dy") + u"," +
            TakeText(main, u"opt_fx_mosaic_sc");
  e->WriteString(u"mosaic", mosaic);

  auto four = [&](const char16_t* key) {
    bool f[9] = {};
    PairFlags(f, DigitFlags(TakeText(main, key), enabled), TFlags());
    return Ordered(f, kPushOrder);
  };
  e->WriteString(u"push", four(u"opt_fx_eff13"));
  e->WriteString(u"slide", four(u"opt_fx_eff14"));
  std::u16string flip = four(u"opt_fx_eff17");
  flip += u"," + TakeText(main, u"opt_fx_flipcurving") + u"," + TakeText(main, u"opt_fx_flipcenter") + u"," +
          TakeText(main, u"opt_fx_flipsmooth");
  e->WriteString(u"flip", flip);
  std::u16string swap = four(u"opt_fx_eff18");
  swap += u"," + TakeText(main, u"opt_fx_swapdepth") + u"," + TakeText(main, u"opt_fx_swapwidth") + u"," +
          TakeText(main, u"opt_fx_swapmaxangle");
  e->WriteString(u"swap", swap);

  TByteString count = TakeRaw(main, u"opt_fx_custom_count");
  e->GetValue(u"custom_count")->SetValue(count);
  std::vector<std::u16string> chosen = Split(TakeText(main, u"opt_fx_eff19"), u',');
  // Entries beyond the files and choices the show holds would all be empty: the
  // stored count is cut to those.
  int64_t bound = static_cast<int64_t>(chosen.size());
  for (int32_t k = 0; k < main->Count(); ++k) {
    TIniItem* item = main->Item(k);
    std::u16string name = item->IsValue() && !item->Is<TIniList>() ? item->GetName() : std::u16string();
    if (name.size() <= 13 || !UnicodeSameText(name.substr(0, 13), u"opt_fx_custom") || name.size() > 13 + 9) continue;
    int32_t index = TextToIntDef(name.substr(13), -1);
    if (index >= 0) bound = std::max<int64_t>(bound, static_cast<int64_t>(index) + 1);
  }
  int32_t n = static_cast<int32_t>(std::min<int64_t>(count.ToIntDef(0), bound));
  for (int32_t i = 0; i < n; ++i) {
    std::u16string flag = !enabled ? u"0" : (i < static_cast<int32_t>(chosen.size()) ? chosen[static_cast<size_t>(i)] : u"");
    e->WriteString(u"custom" + IntToText(i), flag + u"," + TakeText(main, u"opt_fx_custom" + IntToText(i)));
  }
  DeleteKey(main, u"opt_fx_eff1");
}

void ConvertSlideTransition(TIniList* slide, TIniList* main) {
  TIniObject* e = Create<TIniObject>(slide, u"TheEffect", u"AnEffect");
  bool personal = ReadBool(slide, u"Pers_Effect", false);
  DeleteKey(slide, u"Pers_Effect");
  if (!personal) {
    e->WriteString(u"EffectClass", u"default");
    return;
  }
  double smooth = ReadBool(slide, u"EffectUseSmoothline", false) ? ReadFloat(slide, u"EffectSmoothline", 350)
                                                                : ReadFloat(main, u"opt_fx_smoothline", 350);
  e->GetValue(u"EffectSmoothline")->SetFloat(smooth * 0.001);
  RawCopy(e, u"EffectTime", slide->FindValue(u"EffectTime"));
  for (const char16_t* key : {u"EffectUseSmoothline", u"EffectSmoothline", u"EffectTime"}) DeleteKey(slide, key);

  std::u16string classText = slide->ReadString(u"Effect_Class", u"");
  std::u16string typeText = slide->ReadString(u"Effect_Type", u"");
  int32_t c = TextToIntDef(classText, 0), t = TextToIntDef(typeText, 0);
  char16_t letter = typeText.size() == 1 ? typeText[0] : 0;
  auto key = [&](const char16_t* name) { return slide->ReadString(name, u""); };
  std::u16string effectClass, params;
  bool p[9] = {};
  auto typeFlags = [&](bool on, int offset) {
    for (int j = 1; j <= 4; ++j) p[j + offset] = on && t == j;
  };
  if (classText == u"18") {
    effectClass = u"custom";
    params = TIniList::ReadString(main, u"opt_fx_custom" + typeText, u"");
    for (const char16_t* k : {u"CoverMode", u"TransparentBg", u"CustomEffBg"}) RawCopy(e, k, slide->FindValue(k));
  } else if (c == -1) {
    effectClass = u"defowntime";
  } else if (c == 0) {
    effectClass = u"quick";
  } else if (c == 1) {
    effectClass = u"mosaic";
    params = u"1," + key(u"EffectMosaicDX") + u"," + key(u"EffectMosaicDY") + u"," + key(u"EffectMosaicSC");
  } else if (c == 2) {
    effectClass = u"dissolve";
    params = u"1";
  } else if (c == 3 || c == 11) {
    effectClass = u"hourhand";
    TFlags d, l;
    for (int j = 1; j <= 8; ++j) {
      d.F[j] = c == 11 && t == j;
      l.F[j] = c == 11 && letter == u'a' + j - 1;
    }
    params = HourhandFlags(d, l, c == 3 && t == 1, c == 3 && t == 2) + u"," +
             FloatText(ReadFloat(slide, u"EffectBroomOffset", 20) * 0.01);
  } else if (c >= 4 && c <= 6) {
    effectClass = u"shapes";
    params = B(t == 1) + B(t == 2) + u"," + B(c == 4) + B(c == 5) + B(c == 6) + u"," + key(u"EffectCenterX") + u"," +
             key(u"EffectCenterY");
  } else if (c == 7 || c == 8) {
    effectClass = u"gates";
    typeFlags(c == 7, 0);
    typeFlags(c == 8, 4);
    params = Ordered(p, kGatesOrder);
  } else if (c == 9 || c == 10) {
    effectClass = u"page";
    typeFlags(c == 9, 0);
    typeFlags(c == 10, 4);
    params = Ordered(p, kPageOrder);
  } else if (c == 12 || c == 13 || c == 16 || c == 17) {
    effectClass = c == 12 ? u"push" : c == 13 ? u"slide" : c == 16 ? u"flip" : u"swap";
    typeFlags(true, 0);
    params = Ordered(p, kPushOrder);
    if (c == 16) params += u"," + key(u"EffectFlipCurving") + u"," + key(u"EffectFlipCenter") + u"," + key(u"EffectFlipSmooth");
    if (c == 17) params += u"," + key(u"EffectSwapDepth") + u"," + key(u"EffectSwapWidth") + u"," + key(u"EffectSwapMaxAngle");
  } else if (c == 14 || c == 15) {
    effectClass = u"curling";
    TFlags r, q;
    for (int j = 1; j <= 8; ++j) r.F[j] = c == 14 && t == j, q.F[j] = c == 15 && t == j;
    params = CurlingFlags(r, q) + u"," + key(u"EffectRollVariants") + u"," +
             FloatText(ReadFloat(slide, u"EffectRollDiameter", 400) * 0.001) + u"," + key(u"EffectRollUseBackColor") +
             u"," + key(u"EffectRollBackColor") + u"," + key(u"EffectRoll3D") + u"," + key(u"EffectRollCurving");
  } else {
    // A class this program never wrote: the show's own transition.
    effectClass = u"default";
  }
  e->WriteString(u"EffectClass", effectClass);
  if (!params.empty()) e->WriteString(u"EffectParams", params);
  for (const char16_t* k : kSlideEffectKeys) DeleteKey(slide, k);
  for (const char16_t* k : {u"EffectCenterX", u"EffectCenterY", u"CoverMode", u"TransparentBg", u"CustomEffBg",
                            u"Effect_Class", u"Effect_Type"})
    DeleteKey(slide, k);
}

bool ImportCustomEffect(TIniFile* tree, const std::u16string& fileName, const std::u16string& projectFileName,
                        std::u16string& newName) {
  if (fileName.empty()) return false;
  std::u16string path = ApplyPathModifiers(fileName);
  if (!FileExists(path)) path = IncludeTrailingBackslash(ExtractFileDir(projectFileName)) + ExtractFileName(path);
  if (!FileExists(path)) return false;
  Ref<TIniFile> source = MakeRef<TIniFile>();
  source->LoadFromFile(path);
  newName = NewGuidText();
  TIniList* s = tree->GetSection(u"effect_" + newName);
  TIniList* em = source->GetSection(u"main");
  s->Assign(source->FindSection(u"slide1"));
  RawCopy(s, u"opt_scr_width", em->FindValue(u"opt_scr_width"));
  RawCopy(s, u"opt_scr_height", em->FindValue(u"opt_scr_height"));
  if (ReadInt(s, u"CustomEffBg", 0) != 0)
    s->GetValue(u"bstyle")->SetInteger(4);
  else
    RawCopy(s, u"bstyle", em->FindValue(u"opt_bstyle"));
  RawCopy(s, u"bcolor", em->FindValue(ReadInt(em, u"opt_bcolorStyle", 0) == 1 ? u"opt_bname" : u"opt_bcolor1"));
  for (const char16_t* k : {u"bcolor1", u"bcolor2", u"bfn", u"bsize", u"bcolorStyle"})
    RawCopy(s, k, em->FindValue(u"opt_" + std::u16string(k)));
  s->GetValue(u"CustomEffTime")->SetInteger(ReadInt(em, u"opt_synchpos1", 2000));
  RawCopy(s, u"CustomEffectName", em->FindValue(u"CustomEffectName"));
  ReorderCropFields(s);
  ConvertCommentTexts(s);
  MakeSlideRoot(s);
  return true;
}

void ImportCustomTransitions(TIniFile* tree, const std::u16string& projectFileName, bool asEffectSource) {
  TIniList* main = tree->GetSection(u"main");
  TIniObject* e = FindEffectObject(main, false);
  if (!e) return;
  if (asEffectSource) {
    std::u16string g = NewGuidText();
    TIniObject* y = Create<TIniObject>(e, g, u"custom");
    y->WriteString(u"caption", main->ReadString(u"CustomEffectName", u""));
    y->WriteString(u"group", u"GroupCustom");
    y->WriteString(u"key", u"checked");
    y->WriteString(u"slide_1", g);
    y->WriteString(u"checked", u"1");
    TIniList* s1 = tree->FindSection(u"Slide1");
    if (ReadInt(s1, u"CustomEffBg", 0) != 0)
      y->GetValue(u"bstyle")->SetInteger(4);
    else
      RawCopy(y, u"bstyle", main->FindValue(u"opt_bstyle"));
    RawCopy(y, u"bcolor", main->FindValue(ReadInt(main, u"opt_bcolorStyle", 0) == 1 ? u"opt_bname" : u"opt_bcolor1"));
    for (const char16_t* k : {u"bcolor1", u"bcolor2", u"bfn", u"bsize", u"bcolorStyle"})
      RawCopy(y, k, main->FindValue(u"opt_" + std::u16string(k)));
    if (!s1) return;
    RawCopy(y, u"TransparentBg", s1->FindValue(u"TransparentBg"));
    RawCopy(y, u"CustomEffBg", s1->FindValue(u"CustomEffBg"));
    RawCopy(s1, u"opt_scr_width", main->FindValue(u"opt_scr_width"));
    RawCopy(s1, u"opt_scr_height", main->FindValue(u"opt_scr_height"));
    s1->GetValue(u"CustomEffTime")->SetInteger(ReadInt(main, u"opt_synchpos1", 2000));
    s1->SetName(u"effect_" + g);
    return;
  }
  std::vector<std::u16string> oldNames, newNames;
  for (int32_t i : CustomIndices(e, ReadInt(e, u"custom_count", 0))) {
    TIniItem* item = e->FindValue(u"custom" + IntToText(i));
    std::vector<std::u16string> f = Split(item->GetString(), u',');
    std::u16string name = f.size() > 1 ? f[1] : std::u16string(), newName;
    if (ImportCustomEffect(tree, name, projectFileName, newName)) {
      oldNames.push_back(name);
      newNames.push_back(newName);
      item->SetString(f[0] + u"," + newName);
    } else {
      FreeItem(item);
    }
  }
  ForEachSlide(tree, [&](TIniList* slide, int32_t) {
    TIniObject* se = FindEffectObject(slide, false);
    if (!se || !UnicodeSameText(se->ReadString(u"EffectClass", u""), u"custom")) return;
    std::u16string p = se->ReadString(u"EffectParams", u""), newName;
    for (size_t i = 0; i < oldNames.size(); ++i)
      if (oldNames[i] == p) {
        se->WriteString(u"EffectParams", newNames[i]);
        return;
      }
    if (ImportCustomEffect(tree, p, projectFileName, newName))
      se->WriteString(u"EffectParams", newName);
    else
      se->WriteString(u"EffectClass", u"dissolve");
  });
}

void UpgradeTransitionLibrary(TIniFile* tree) {
  TIniObject* e = FindEffectObject(tree->FindSection(u"main"), false);
  if (!e) return;
  double smooth = ReadFloat(e, u"smoothline", 0.35);
  DeleteKey(e, u"smoothline");
  for (const TLibraryEntry& entry : LibraryTable()) {
    TIniItem* old = e->FindValue(entry.Name);
    TByteString value = TIniItem::GetValue(old);
    FreeItem(old);
    TIniObject* o = Create<TIniObject>(e, entry.Name, entry.Name);
    o->WriteString(u"caption", entry.Name);
    o->WriteString(u"group", entry.Group);
    o->WriteString(u"key", entry.Key);
    o->GetValue(u"stdidx")->SetInteger(entry.StdIdx);
    if (entry.Fields.empty()) {
      o->GetValue(entry.Key)->SetValue(value);
    } else {
      std::vector<TByteString> f = RawFields(value);
      for (size_t i = 0; i < entry.Fields.size(); ++i) o->GetValue(entry.Fields[i])->SetValue(Field(f, i));
    }
    if (entry.Smoothline) o->GetValue(u"smoothline")->SetFloat(smooth);
  }
  for (int32_t i : CustomIndices(e, ReadInt(e, u"custom_count", 0))) {
    TIniItem* item = e->FindValue(u"custom" + IntToText(i));
    std::vector<TByteString> f = RawFields(item->GetValue());
    std::u16string w = Field(f, 1).GetText();
    TIniObject* entry = NewCustomEntry(e, tree, w, Field(f, 0));
    entry->WriteString(u"slide_1", w);
    FreeItem(item);
  }
  ForEachSlide(tree, [&](TIniList* slide, int32_t) {
    TIniObject* se = FindEffectObject(slide, false);
    if (!se) return;
    RawCopy(se, u"time", se->FindValue(u"EffectTime"));
    RawCopy(se, u"smoothline", se->FindValue(u"EffectSmoothline"));
    std::u16string cls = se->ReadString(u"EffectClass", u"");
    RawCopy(se, u"ref", se->FindValue(u"EffectClass"));
    std::vector<TByteString> f = RawFields(TIniItem::GetValue(se->FindValue(u"EffectParams")));
    auto is = [&](const char16_t* name) { return UnicodeSameText(cls, name); };
    if (is(u"default") || is(u"defowntime") || is(u"quick") || is(u"dissolve")) {
    } else if (is(u"gates") || is(u"page") || is(u"push") || is(u"slide")) {
      se->GetValue(u"direction")->SetValue(Field(f, 0));
    } else if (is(u"mosaic")) {
      se->GetValue(u"cols")->SetValue(Field(f, 1));
      se->GetValue(u"rows")->SetValue(Field(f, 2));
      se->GetValue(u"appearence")->SetValue(Field(f, 3));
    } else {
      bool standard = false;
      for (const TLibraryEntry& entry : LibraryTable())
        if (is(entry.Name) && !entry.Fields.empty()) {
          standard = true;
          for (size_t i = 0; i < entry.Fields.size(); ++i) se->GetValue(entry.Fields[i])->SetValue(Field(f, i));
        }
      if (!standard) {
        // A custom transition: the slide refers to its library entry.
        std::u16string name = Field(f, 0).GetText();
        se->GetValue(u"ref")->SetValue(Field(f, 0));
        if (!e->FindObject(name)) NewCustomEntry(e, tree, name, TByteString::FromBytes("0"));
      }
    }
    for (const char16_t* k : {u"EffectTime", u"EffectSmoothline", u"EffectClass", u"EffectParams"}) DeleteKey(se, k);
  });
}

// ---------------------------------------------------------------- older music keys

bool IsPlayableMusic(const std::u16string& fileName) {
  if (fileName.empty() || fileName == u"@") return false;
  std::u16string ext = LowerCase(ExtractFileExt(fileName));
  return ext != u".mid" && ext != u".kar" && ext != u".rmi";
}

namespace {

// A length below 1 ms is measured from the file.
int32_t MusicLength(const TIniList* list, const std::u16string& key, const std::u16string& file) {
  int32_t length = ReadInt(list, key, 0);
  return length >= 1 ? length : GetAudioFileDurationMs(file);
}

void AddMusicItem(TIniList* track, int32_t number, const std::u16string& file, int32_t length) {
  TIniObject* item = Create<TIniObject>(track, u"Item" + IntToText(number), u"TMusicItem");
  item->WriteString(u"FileName", file);
  item->GetValue(u"StartTime")->SetInteger(0);
  item->GetValue(u"Duration")->SetInteger(length);
}

bool HasMusicObject(const TIniList* list) {
  for (TIniObject* o = TIniList::GetFirstObject(list); o; o = list->GetNextObject(o))
    if (UnicodeSameText(o->GetName(), u"Music") && TypeIs(o, u"Music")) return true;
  return false;
}

}  // namespace

void ConvertOlderMusicOptions(TIniFile* tree, const std::u16string& projectFileName,
                              const std::u16string& projectFolder) {
  auto resolve = [&](const std::u16string& name) { return ResolveMediaPath(name, projectFileName, projectFolder); };
  TIniList* main = tree->GetSection(u"Main");
  if (!HasMusicObject(main)) {
    TIniObject* music = Create<TIniObject>(main, u"Music", u"Music");
    int32_t count = ReadInt(main, u"opt_music_count", 0);
    if (count > 0) {
      TIniObject* track = Create<TIniObject>(music, u"Track1", u"TMusicTrack");
      track->GetValue(u"IsRandom")->SetBool(ReadBool(main, u"opt_rndmusic", false));
      for (int32_t i : IndexedKeys(main, u"opt_music", 1, count)) {
        std::u16string file = resolve(main->ReadString(u"opt_music" + IntToText(i), u""));
        if (IsPlayableMusic(file)) AddMusicItem(track, i, file, MusicLength(main, u"opt_lengthlist" + IntToText(i), file));
      }
    }
    TIniObject* options = Create<TIniObject>(music, u"MusicOptions", u"TMusicOptions");
    options->GetValue(u"IsRepeat")->SetBool(ReadBool(main, u"opt_repeatmusic", false));
  }
  // Slides the count names but the file lacks are added, up to the last slide the file
  // has: a corrupt count adds nothing beyond it.
  int32_t last = 0;
  TSectionList* sections = tree->Sections();
  for (int32_t i = 0; i < TObjectList::GetCount(sections); ++i) {
    std::u16string name = sections->GetSection(i)->GetName();
    if (name.size() > 5 && name.size() <= 14 && UnicodeSameText(name.substr(0, 5), u"Slide"))
      last = std::max(last, TextToIntDef(name.substr(5), 0));
  }
  int32_t slides = std::min(ReadInt(tree->FindSection(u"Times"), u"opt_slidescount", 0), last);
  for (int32_t n = 1; n <= slides; ++n) {
    TIniList* slide = tree->GetSection(u"Slide" + IntToText(n));
    if (HasMusicObject(slide)) continue;
    int32_t count = ReadInt(slide, u"MusicCount", 0);
    std::u16string sound = slide->ReadString(u"Sound", u"");
    if (sound == u"@" || LowerCase(sound) == u"error")
      sound.clear();
    else
      sound = resolve(sound);
    bool withSound = IsPlayableMusic(sound);
    if (count <= 0 && !withSound) continue;
    TIniObject* music = Create<TIniObject>(slide, u"Music", u"Music");
    if (count > 0) {
      TIniObject* track = Create<TIniObject>(music, u"Track1", u"TMusicTrack");
      track->GetValue(u"IsRandom")->SetBool(false);
      for (int32_t j : IndexedKeys(slide, u"SubMusic", 1, count)) {
        std::u16string file = resolve(slide->ReadString(u"SubMusic" + IntToText(j), u""));
        if (IsPlayableMusic(file))
          AddMusicItem(track, j, file, MusicLength(slide, u"SubMusicLength" + IntToText(j), file));
      }
    }
    if (withSound) {
      TIniObject* comment = Create<TIniObject>(music, u"SoundComment", u"TSoundComment");
      comment->WriteString(u"FileName", sound);
      comment->GetValue(u"StartTime")->SetInteger(0);
      comment->GetValue(u"Duration")->SetInteger(MusicLength(slide, u"SoundLength" + IntToText(n), sound));
    }
    TIniObject* options = Create<TIniObject>(music, u"MusicOptions", u"TMusicOptions");
    options->GetValue(u"IsRepeat")->SetBool(false);
  }
}

void ReadImageAnimation(TIniList* list, const std::u16string& projectFileName, const std::u16string& projectFolder) {
  for (TIniObject* o : ChildObjects(list))
    if (TypeIs(o, u"image") || TypeIs(o, u"mainimage"))
      SetGifAnimationKeys(o, ResolveMediaPath(o->ReadString(u"ImageName", u""), projectFileName, projectFolder));
}

// ---------------------------------------------------------------- sizes, buttons, crops

namespace {

int32_t RoundSingle(float v) { return RoundToInt(static_cast<double>(v)); }

// The theme's folder below the buttons folder; the stored name may differ in case.
std::u16string ThemeFolder(const std::u16string& buttonsFolder, const std::u16string& theme) {
  std::u16string folder = IncludeTrailingBackslash(buttonsFolder) + theme;
  if (DirectoryExists(folder) || !IsPlainThemeName(theme)) return folder;
  struct TFound {
    std::u16string Wanted, Name;
  } found{theme, {}};
  try {
    EnumerateFolder(&found, buttonsFolder, u"*", [](void* context, int32_t, const TFileParams& params, bool& stop) {
      auto* f = static_cast<TFound*>(context);
      if (!UnicodeSameText(params.Name, f->Wanted)) return false;
      f->Name = params.Name;
      stop = true;
      return true;
    });
  } catch (const EFileError&) {
  }
  return found.Name.empty() ? folder : IncludeTrailingBackslash(buttonsFolder) + found.Name;
}

TSize PairSize(const TIniList* list, const char16_t* key) {
  TPoint p = ReadIntPair(TIniList::FindValue(list, key), TPoint{0, 0});
  return TSize{p.x, p.y};
}

}  // namespace

TSize ButtonBitmapSize(const TIniList* button, const TUpgradeContext& context) {
  std::u16string theme = TIniList::ReadString(button, u"Theme", u"aqua");
  if (!IsPlainThemeName(theme)) theme = u"aqua";  // a path here could reach outside the buttons folder
  Ref<TIniFile> ini = MakeRef<TIniFile>();
  std::u16string file = IncludeTrailingBackslash(ThemeFolder(context.ButtonsFolder, theme)) + u"btn.ini";
  if (!context.ButtonsFolder.empty() && FileExists(file)) ini->LoadFromFile(file);
  float f = static_cast<float>(ParseBtnIniString(ini->ReadString(u"NormalState", u"RightBottom", u"")).Bottom);
  TIniObject* text = FirstChildOfType(button, u"text");
  TSize textSize = PairSize(text, u"BitmapSize");
  float sx = static_cast<float>(ReadFloat(TIniList::GetFirstObject(text), u"ScaleX", 50));
  float offsetX = static_cast<float>(ReadFloat(button, u"BtnOffsetX", 100));
  float minWidth = static_cast<float>(ReadFloat(button, u"BtnMinWidth", 100));
  int32_t a = RoundSingle(f * (100 - sx) / 100);
  int32_t minW = RoundSingle(f * minWidth / 100);
  // A text without height adds no width.
  float textPart = textSize.cy != 0 ? (f - a) * textSize.cx / textSize.cy : 0.0f;
  int32_t w = RoundSingle(f * offsetX / 100 + textPart);
  int32_t height = static_cast<int32_t>(f);
  return TSize{std::max({minW, w, height}), height};
}

TSize ObjectBitmapSize(const TIniList* object, const TUpgradeContext& context) {
  if (TypeIs(object, u"button")) return ButtonBitmapSize(object, context);
  if (TypeIs(object, u"box") || TypeIs(object, u"frame")) return PairSize(object, u"Size");
  if (TypeIs(object, u"text") || TypeIs(object, u"textcomment")) return PairSize(object, u"BitmapSize");
  std::u16string name = TIniList::ReadString(object, u"ImageName", u"");
  if (name.empty()) return TSize{};
  TSize size;
  GetImageFileSize(ResolveMediaPath(name, context.FileName, context.ProjectFolder), size);
  return size;
}

bool SlideHasButton(const TIniList* list) {
  bool found = false;
  ForEachObject(const_cast<TIniList*>(list), false, [&](TIniObject* o) { found = found || TypeIs(o, u"button"); });
  return found;
}

void FitButtonKeyPoints(TIniList* button, TSize size, TSize container, int32_t fit) {
  if (size.cy == 0 || container.cy == 0 || size.cx == 0) return;
  float a = static_cast<float>(size.cx) / static_cast<float>(size.cy);
  float outer = static_cast<float>(container.cx) / static_cast<float>(container.cy);
  if (!((fit == 1 && outer < a) || (fit == 2 && outer >= a))) return;
  for (TIniObject* key : ChildObjects(button)) {
    if (!TypeIs(key, u"KeyPoint")) continue;
    double scaleX = ReadFloat(key, u"ScaleX", 100), scaleY = ReadFloat(key, u"ScaleY", 100);
    if (scaleY == 0) continue;  // no height to keep
    double t = (static_cast<double>(container.cx) * size.cy / size.cx) * scaleY / 100;
    key->GetValue(u"ScaleX")->SetFloat(100 * t / container.cy * scaleX / scaleY);
    key->GetValue(u"ScaleY")->SetFloat(100 * t / container.cy);
  }
}

int32_t FitModeIndex(const TIniList* object) {
  std::u16string mode = TIniList::ReadString(object, u"FitMode", u"");
  static const char16_t* const kModes[] = {u"None", u"PlaceInto", u"Cover"};
  for (int32_t i = 0; i < 3; ++i)
    if (UnicodeSameText(mode, kModes[i])) return i;
  return 1;
}

void FitButtons(TIniList* list, TSize container, const TUpgradeContext& context) {
  for (TIniObject* o : ChildObjects(list)) {
    if (TypeIs(o, u"KeyPoint")) continue;
    TSize size = ObjectBitmapSize(o, context);
    if (TypeIs(o, u"button")) FitButtonKeyPoints(o, size, container, FitModeIndex(o));
    FitButtons(o, size, context);
  }
}

void ConvertImageCrop(TIniList* list, const TUpgradeContext& context) {
  ForEachObject(list, true, [&](TIniObject* o) {
    if (!TypeIs(o, u"image") && !TypeIs(o, u"mainimage")) return;
    TSize size = ObjectBitmapSize(o, context);
    if (size.cx < 1 || size.cy < 1) {
      o->WriteString(u"BorderWidth", u"3.4");
      o->WriteString(u"CropRect", u"0,0,0,0");
      return;
    }
    TFloatRect crop = ReadFloatQuad(o->FindValue(u"CropRect"), TFloatRect{});
    double w = size.cx, h = size.cy;
    int32_t border = ReadInt(o, u"BorderWidth", 20);
    if (crop.left != 0 || crop.top != 0 || crop.right != 0 || crop.bottom != 0) {
      const double values[] = {crop.left / h * 100, crop.top / h * 100, (w - crop.right) / h * 100,
                               (h - crop.bottom) / h * 100};
      o->GetValue(u"CropRect")->SetValue(FloatArrayToByteString(values, 16));
    }
    o->GetValue(u"BorderWidth")->SetFloat(border / h * 100);
  });
}

// ---------------------------------------------------------------- layouts and shadows

namespace {

int32_t PosModeIndex(const TIniList* object) {
  std::u16string mode = TIniList::ReadString(object, u"PosMode", u"");
  if (UnicodeSameText(mode, u"Absolute")) return 0;
  return 1;
}

}  // namespace

bool SlideHasAbsoluteLayout(const TIniList* list) {
  bool found = false;
  ForEachObject(const_cast<TIniList*>(list), false,
                [&](TIniObject* o) { found = found || FitModeIndex(o) == 0 || PosModeIndex(o) == 0; });
  return found;
}

void ConvertKeyPointLayout(TIniList* object, TSize size, TSize container, int32_t fit, int32_t pos) {
  if (container.cx == 0 || size.cy == 0 || container.cy == 0) return;
  const float a = static_cast<float>(size.cx) / static_cast<float>(size.cy);
  const float outer = static_cast<float>(container.cx) / static_cast<float>(container.cy);
  const double w = size.cx, h = size.cy, W = container.cx, H = container.cy;
  for (TIniObject* key : ChildObjects(object)) {
    if (!TypeIs(key, u"KeyPoint")) continue;
    if (fit == 0) {
      double scaleX = ReadFloat(key, u"ScaleX", 100), scaleY = ReadFloat(key, u"ScaleY", 100);
      const double by = outer < a ? w / W : h / H;
      key->GetValue(u"ScaleX")->SetFloat(by * scaleX);
      key->GetValue(u"ScaleY")->SetFloat(by * scaleY);
    }
    if (pos == 0) {
      TFloatPoint p = ReadFloatPair(key->FindValue(u"Position"), TFloatPoint{0, 0});
      const double values[] = {p.x / W * 200, p.y / H * 200};
      key->GetValue(u"Position")->SetValue(FloatArrayToByteString(values, 16));
    }
  }
}

void ConvertObjectLayout(TIniList* list, TSize container, TUpgradeContext& context, int32_t depth) {
  if (!list || depth > kMaxIniDepth) return;
  const bool inSlide = !list->Is<TIniObject>();
  for (TIniObject* o : ChildObjects(list)) {
    if (TypeIs(o, u"KeyPoint")) continue;
    const int32_t fit = FitModeIndex(o), pos = PosModeIndex(o);
    if (fit == 0) o->WriteString(u"FitMode", u"PlaceInto");
    o->WriteString(u"PosMode", u"Percent");
    if (fit == 0 && inSlide) context.FixedSizeNeeded = true;
    TSize size = ObjectBitmapSize(o, context);
    ConvertKeyPointLayout(o, size, container, fit, pos);
    ConvertObjectLayout(o, size, context, depth + 1);
  }
}

void ConvertShadowSizes(TIniList* list, const TUpgradeContext& context) {
  ForEachObject(list, false, [&](TIniObject* o) {
    if (TypeIs(o, u"text") || TypeIs(o, u"textcomment")) {
      if (!ReadBool(o, u"ShadowEnable", true)) return;
      TSize bitmap = PairSize(o, u"BitmapSize");
      TTextCommentParams params;
      params.FontName = o->ReadString(u"FontName", u"Arial");
      params.FontSize = static_cast<float>(ReadFloat(o, u"FontSize", 72));
      params.FontStyle = ReadFontStyles(o->FindValue(u"FontStyle"));
      params.Align = 1;
      std::u16string align = o->ReadString(u"TextAlign", u"");
      static const char16_t* const kAligns[] = {u"Left", u"Center", u"Right"};
      for (int32_t i = 0; i < 3; ++i)
        if (UnicodeSameText(align, kAligns[i])) params.Align = i;
      params.LineSpacing = ReadInt(o, u"LineSpacing", 0);
      params.Lines = SplitCaretText(o->ReadString(u"Text", u""));
      const int32_t lineHeight = MeasureCommentText(params).LineHeight;
      // A text that measures no line height keeps its shadow size.
      if (lineHeight <= 0) return;
      const double area = static_cast<double>(bitmap.cx) * static_cast<double>(bitmap.cy);
      o->GetValue(u"ShadowSize")->SetFloat(ReadFloat(o, u"ShadowSize", 16) * std::sqrt(std::fmax(area, 0)) /
                                           lineHeight);
    } else if (TypeIs(o, u"button")) {
      if (!ReadBool(o, u"ShadowEnable", false)) return;
      TSize size = ButtonBitmapSize(o, context);
      if (size.cy <= 0 || size.cx < 0) return;  // no proportions to scale by
      o->GetValue(u"ShadowSize")->SetFloat(ReadFloat(o, u"ShadowSize", 16) *
                                           std::sqrt(static_cast<double>(size.cx) / size.cy));
    }
  });
}

}  // namespace qv

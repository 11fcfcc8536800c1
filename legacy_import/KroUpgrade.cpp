#include "legacy_import/KroUpgrade.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/Paths.h"
#include "core/Screen.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "legacy_import/KroConverter.h"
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

int32_t ReadInt(const TIniList* list, const std::u16string& key, int32_t def) {
  return TIniItem::GetInteger(TIniList::FindValue(list, key), def);
}
double ReadFloat(const TIniList* list, const std::u16string& key, double def) {
  return TIniItem::GetFloat(TIniList::FindValue(list, key), def);
}
bool ReadBool(const TIniList* list, const std::u16string& key, bool def) {
  return TIniItem::GetBool(TIniList::FindValue(list, key), def);
}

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

void StepPathToButtons(TIniFile* tree, TUpgradeContext& c) {
  tree->GetSection(u"main")->WriteString(u"PathToButtons", c.ButtonsFolder);
}

void StepScreenSize(TIniFile* tree, TUpgradeContext& c) {
  TIniList* main = tree->GetSection(u"main");
  main->GetValue(u"opt_scr_width")->SetInteger(c.ScreenSize.cx);
  main->GetValue(u"opt_scr_height")->SetInteger(c.ScreenSize.cy);
  DeleteKey(main, u"opt_scr_ratio");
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

// In the order they run. The steps without a function convert layouts, shadows,
// buttons, crops, older music keys, transitions, key point speeds and older show
// options.
const TStep kSteps[] = {
    {10, nullptr, "older show options"},
    {kAlways, &StepPathToButtons, "buttons folder"},
    {11, nullptr, "absolute object layout"},
    {12, nullptr, "shadow sizes"},
    {13, &StepScreenSize, "screen size"},
    {14, nullptr, "button fitting"},
    {15, nullptr, "image crop and border"},
    {16, nullptr, "music options and animated images"},
    {17, &StepBlur, "blur and mip bias"},
    {18, &StepAcceleration, "acceleration option"},
    {19, &StepMusicItems, "music items into tracks"},
    {20, &StepSoundComments, "sound comments"},
    {21, &StepMainImages, "main image numbering"},
    {22, nullptr, "backgrounds, defaults and transitions"},
    {23, &StepSlideRoots, "slide roots and dialogs"},
    {24, nullptr, "custom transitions"},
    {25, nullptr, "transition library"},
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
  context.ScreenSize = UpgradeScreenSize(tree);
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
  ForEachSlide(tree, [](TIniList* slide, int32_t) {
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

void UpgradeStartAndHelpDialogs(TIniFile* tree) {
  FreeItem(tree->FindSection(u"dialog_startup"));
  TIniList* help = tree->FindSection(u"dialog_help");
  if (!help) return;
  // No digests of the stock help dialogs of earlier versions are kept, so every help
  // dialog is kept as a numbered dialog.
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

}  // namespace qv

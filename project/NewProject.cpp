/*
 * Fills an empty project document with its header, default options and starting effects, and
 * builds ready one-clip projects on top of that. InitNewProject writes the options through the
 * project's store and leaves the effects to AddDefaultEffects, which copies them from the shared
 * and user effect files. CreateOneClipProject then adds a slide, stretches its key points to the
 * wanted duration and replaces the undo with a recording one. Its first snapshot comes last, so
 * that it holds the finished slide.
 */
#include "project/NewProject.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/StartupConfig.h"
#include "project/KroProgram.h"
#include "project/KroProject.h"
#include "project/KroUndo.h"
#include "project/Slides.h"
#include "project/UserEffects.h"
#include "scene/EffectStore.h"

namespace qv {

namespace {

// Written in this order through the project's options store, so its virtual keys apply.
const char16_t* const kDefaultKeys[] = {
    u":virt:virtdefduration:5000", u"::DefDuration:5000", u"::opt_repeat:Close", u"::opt_manualshow:0",
    u"::opt_synchpermitcontrol:1", u"::opt_exitonmove:0", u"::opt_lockwheel:1", u"::opt_leftmouse:None",
    u"::opt_rightmouse:Next slide", u"::opt_hidecursor:2", u"::opt_hc2_hideinterval:3", u"::opt_fcp:1",
    // Navigation bar
    u"::opt_nav_schema:Video style", u"::opt_hidenavbar:1", u"::opt_nav_hideinterval:3", u"::opt_nav_fadein:200",
    u"::opt_nav_hidefadeout:300", u"::opt_nav_viewscale:9", u"::opt_nav_usevideoscale:0", u"::opt_nav_offset:1.5",
    u"::opt_cp:Bottom", u"::opt_nav_hue:0", u"::opt_nav_wndbottom:1", u"::opt_nav_showbg:1", u"::opt_nav_videoexit:1",
    // Screen
    u"::AspectRatio:", u"::opt_scr_full:1", u"::opt_scr_width:1920", u"::opt_scr_height:1080",
    u"::opt_scr_hidercolor:0", u"::opt_withoutborder:0", u"::opt_scr_caption:", u"::opt_scr_unsharpamount:0",
    // Background
    u"::opt_bstyle:1", u"::opt_bstyle=1:1", u"::opt_bstyle=3:", u"::opt_bstyle=2:", u"::opt_bfn:", u"::opt_bcolor:0",
    u"::opt_bcolor1:16711680", u"::opt_bcolor2:0", u"::opt_bcolorStyle:0", u"::opt_bsize:100",
    u"::opt_scrpercent:100", u"::opt_slidemode:0",
    // Comments
    u"::Comment_DefText:", u"::Comment_FontName:Arial", u"::Comment_FontStyle:", u"::Comment_FontColor:16777215",
    u"::Comment_LineHeight:4", u"::Comment_Align:Center", u"::Comment_LinesSpacing:0", u"::Comment_Offset:3",
    u"::Comment_Position:Top",
    // Icon, playback, logo
    u"::opt_useicon:0", u"::opt_iconfn1:", u"::opt_syncmode:1", u"::opt_pausewheninactive:1", u"::opt_logo:0",
    u"::opt_logo_fn:", u"::opt_logo_pos:7", u"::opt_logo_opacity:100", u"::opt_logo_offset:20",
    u"::opt_logo_size:30",
    // Exit
    u"::opt_runapponexit:0", u"::opt_runapponexitfn:", u"::opt_runapponexitiflastslide:1",
    u"::opt_runapponexitiflastslide=1:1", u"::opt_runapponexitiflastslide=0:", u"::opt_lockf1:0",
    // Project kind and exports
    u"::IsTemplate:0", u"::opt_exportaudiotracks:0", u"::opt_exportaudiotracksbitrate:256", u"::style_name:My style",
    u"::style_category:User styles", u"::style_author:", u"::style_useaspect:0", u"::style_guid:",
    u"::opt_prog_voicefolder:", u"::opt_locktrackofslides:0", u"::opt_exefn:", u"::opt_exezipfn:", u"::opt_scrfn:",
    u"::opt_macfolder:"};

// Two groups with the same seven settings for comments and for the global shadow; the defaults
// differ only in the enable value, 1 against 0.
const char16_t* const kShadowKeys[] = {
    u"::Comment_ShadowEnable:1", u"::Comment_ShadowColor:0", u"::Comment_ShadowAngle:45",
    u"::Comment_ShadowDistance:1.5", u"::Comment_ShadowSize:16", u"::Comment_ShadowOpacity:59",
    u"::Comment_ShadowSpreadIndex:0", u"::opt_global_ShadowEnable:0", u"::opt_global_ShadowColor:0",
    u"::opt_global_ShadowAngle:45", u"::opt_global_ShadowDistance:1.5", u"::opt_global_ShadowSize:16",
    u"::opt_global_ShadowOpacity:59", u"::opt_global_ShadowSpreadIndex:0"};

// A store file's tree and its manager; both go when the library does.
struct TStoreLibrary {
  Ref<TIniFile> Tree = MakeRef<TIniFile>();
  Ref<TKROEffectManager> Manager;

  // An empty path or an absent file leaves the tree empty, and the manager is still made, so
  // callers need no check for it.
  TStoreLibrary(const std::u16string& fileName, bool user) {
    if (!fileName.empty() && FileExists(fileName)) Tree->LoadFromFile(fileName);
    TIniEffectManagerData* data = Create<TIniEffectManagerData>(Tree.Get());
    Manager = Ref<TKROEffectManager>::Adopt(user ? CreateUserStoreManager(data)
                                                  : CreateEffectStoreManager(data, ExtractFileDir(fileName)));
  }
  // The manager goes first because its data was built on the tree.
  ~TStoreLibrary() { Manager = nullptr; }
};

// Under the default rounding mode halves go to the even number: 2.5 gives 2 and 3.5 gives 4. The
// negated tests also catch NaN, which ends as INT32_MIN; casting it, or a value out of range,
// would be undefined.
int32_t RoundTime(double value) {
  const double r = std::nearbyint(value);
  if (!(r > INT32_MIN)) return INT32_MIN;
  if (!(r < INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(r);
}

}  // namespace

// Writes straight to the tree, so the virtual keys of the options store play no part here. Version
// and MinorVersion are joined without a separator, and the space after them is written even when
// PreReleaseText is empty.
void WriteProjectHeader(TKroProject* project) {
  if (!project) return;
  TKroProgram* program = GetKroProgram();
  TIniFile* tree = project->Tree();
  tree->WriteString(u"Main", u"filetype", u"Project file of Glimmerdeck");
  tree->WriteString(u"Main", u"CreationTool", program->LongTitle);
  tree->WriteString(u"Main", u"KroVersion", program->Version + program->MinorVersion + u" " + program->PreReleaseText);
  tree->WriteString(u"Main", u"globalversion", u"1");
  tree->WriteString(u"Main", u"minorversion", u"34");
  tree->WriteString(u"Main", u"type", u"save");
  tree->WriteString(u"Main", u"PathToButtons", program->ButtonsFolder);
}

// Options already in the project under these keys are replaced, so this is meant for a document
// being started afresh.
void InitNewProject(TKroProject* project, bool withDissolve) {
  if (!project) return;
  project->ReleaseLoadedFile();
  WriteProjectHeader(project);
  for (const char16_t* key : kDefaultKeys) project->WriteDefaultValue(key);
  project->SetString(u"::projectname:", GetLngText(u"Messages", u"DefaultProjectName", u""));
  project->WriteList(u"opt_newnavbutton", u"opt_newnavbuttons_count", {u"home", u"pause", u"print"});
  project->WriteList(u"opt_cpbutton_def", u"opt_cpbuttons_def_count", {u"help", u"exit", u"backward", u"forward"});
  for (const char16_t* key : kShadowKeys) project->WriteDefaultValue(key);
  // An empty name makes the project count as unsaved, so GetResourcesFolder answers with a
  // temporary folder.
  project->SetFileName(std::u16string());
  if (withDissolve)
    AddDefaultEffects(project, {u"dissolve", u"default"});
  else
    AddDefaultEffects(project, {u"default"});
}

// Looks for each name in the project first, then in the shared store, then in the user's store. An
// effect the project already has is kept as it is and only gets its check state set; a name found
// nowhere is skipped.
void AddDefaultEffects(TKroProject* project, const std::vector<std::u16string>& names) {
  if (!project || !project->EffectManager()) return;
  TStoreLibrary store(EffectStorePath(), false);
  TStoreLibrary user(EffectUserPath(), true);
  std::u16string defaultTime = store.Manager->GetDefaultTimeText();
  // The user's time text counts only when the shared store has none.
  if (defaultTime.empty()) defaultTime = user.Manager->GetDefaultTimeText();
  TKROEffectManager* own = project->EffectManager();
  for (const std::u16string& name : names) {
    TEffectProp* effect = own->GetEffect(name);
    if (!effect) {
      TEffectProp* found = store.Manager->GetEffect(name);
      if (!found) found = user.Manager->GetEffect(name);
      if (!found) continue;
      effect = own->CreateCustomEffect();
      if (!effect) continue;
      // A copy is needed because both libraries are released when this function returns.
      effect->CopyEffectFrom(found, true);
    }
    effect->SetCheckState(2);
  }
  own->SetDefaultTime(defaultTime);
}

// The caller gets the new project with its reference and has to free it. Without a tree the slide
// starts from the standard transition section.
TKroProject* CreateOneClipProject(const TIniList* tree, int32_t duration) {
  TKroProject* project = Create<TKroProject>();
  InitNewProject(project, false);
  TSlide* slide = project->Slides()->AddNew();
  TIniList* section = slide->GetSection();
  if (tree) {
    section->Assign(tree);
    // The copy is scaled, so a caller's tree can be used again.
    const int32_t customTime = TIniList::FindValue(tree, u"CustomEffTime")
                                   ? TIniList::FindValue(tree, u"CustomEffTime")->GetInteger(0)
                                   : 0;
    // A CustomEffTime of 2000 and a duration of 5000 give a factor of 2.5, so a key point at 800
    // moves to 2000. A missing, zero or negative CustomEffTime leaves the times unscaled and
    // avoids a division by zero.
    if (customTime > 0) ScaleKeyPointTimes(section, static_cast<double>(duration) / customTime, 0);
  } else {
    InitTransitionSlideSection(section);
  }
  slide->SetDuration(duration);
  TKroUndo* undo = Create<TKroUndo>(project);
  // SetUndo hands back the previous undo with its reference, which is freed here. The new one must
  // be installed before the snapshot, since only the installed undo reports changes to the
  // project.
  TRefObject::Free(project->SetUndo(undo));
  // A fresh undo has no marks, and without these two calls the first snapshot would be handed only
  // [Times] and whatever the preparation itself marks.
  undo->MarkAll();
  undo->MarkMain();
  undo->SnapshotAndNotify();
  return project;
}

// Walks the whole tree but does not descend into key points. Times are changed in place, so a
// second call scales them again. Key points with another origin, or none, stay as they are.
void ScaleKeyPointTimes(TIniList* tree, double factor, int32_t offset) {
  if (!tree) return;
  for (TIniObject* o = tree->GetFirstObject(); o; o = tree->GetNextObject(o)) {
    if (!UnicodeSameText(o->GetString(), u"KeyPoint")) {
      ScaleKeyPointTimes(o, factor, offset);
      continue;
    }
    const std::u16string origin = o->ReadString(u"Origin", std::u16string());
    TIniItem* time = o->FindValue(u"Time");
    const int64_t t = TIniItem::GetInteger(time, 0);
    if (UnicodeSameText(origin, u"SlideBegin")) {
      o->GetValue(u"Time")->SetInteger(RoundTime(factor * static_cast<double>(t)));
    } else if (UnicodeSameText(origin, u"PrevEffectEnd")) {
      // Changing the origin makes the time count from the slide's start, so the offset is added
      // before scaling: time 300, offset 1000 and factor 0.5 give 650. A later call finds
      // SlideBegin and does not add an offset again.
      o->WriteString(u"Origin", u"SlideBegin");
      o->GetValue(u"Time")->SetInteger(RoundTime(factor * static_cast<double>(t + offset)));
    }
  }
}

}  // namespace qv

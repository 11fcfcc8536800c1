/*
 * Holds an open slideshow project as an options store over its settings tree, and connects that
 * tree to the slides, the undo, the effects manager and the resource folders. Edits are marked at
 * the undo, whose change callback leads to UndoChanged; from there the current slide is refreshed,
 * the owner told, a recovery copy saved when due, the effect cache emptied and an event sent.
 * TPrjEffectmanagerData lets the effects manager read the project and report changes back to its
 * undo. Two functions at the end set the search folders for styles and transitions. InitKroProject
 * has to run before project events can reach listeners.
 */
#include "project/KroProject.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/Events.h"
#include "core/Log.h"
#include "core/UString.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/TempFolders.h"
#include "data/IniFile.h"
#include "data/VirtFileSystem.h"
#include "project/KroProgram.h"
#include "project/KroUndo.h"
#include "project/Slides.h"
#include "project/UserEffects.h"
#include "scene/FileAccessor.h"

namespace qv {

namespace {

// Null before InitKroProject and after FinalizeKroProject; Notify then sends nothing.
TEvents* gEvents = nullptr;
// Values of this section are worked out from others on reading and turned back into them on
// writing. Nothing is stored under its name.
const std::u16string kVirt = u"virt";
const std::u16string kFullDurationOption = u":Main:sav_showfullslideduration:0";

TByteString Text(const std::u16string& s) { return TByteString::FromText(s); }

// "16-9" -> 16/9; 0 when the second number is 0 or the text is no such pair.
double RatioOfName(const std::u16string& name) {
  const size_t dash = name.find(u'-');
  if (dash == std::u16string::npos) return 0;
  const int32_t a = TextToIntDef(name.substr(0, dash), 0);
  const int32_t b = TextToIntDef(name.substr(dash + 1), 0);
  return b == 0 ? 0 : static_cast<double>(a) / b;
}

// The tolerance covers rounding only: 1366 x 768 gives about 1.7786 against 1.7778 for 16-9 and
// does not match.
bool SameRatio(double a, double b) { return std::fabs(a - b) < 0.000001; }

}  // namespace

TEvents* ProjectEvents() { return gEvents; }

// Asking for an option creates the program settings when they do not exist yet.
bool ProgramOptionSet(const std::u16string& key) { return GetKroProgram()->GetBool(key); }

// ================================================================ TPrjEffectmanagerData

std::u16string TPrjEffectmanagerData::GetEffectsFolder() {
  return IncludeTrailingBackslash(Project->LastResourcesFolder()) + u"Transitions/";
}

int32_t TPrjEffectmanagerData::GetSlideCount(int32_t) { return Project->Slides()->GetCount(); }

TIniList* TPrjEffectmanagerData::GetSlideSection(int32_t, int32_t slide) {
  TSlide* s = Project->Slides()->GetItem(slide);
  return s ? s->GetSection() : nullptr;
}

TIniObject* TPrjEffectmanagerData::GetEffectsRoot() {
  TIniList* main = Project->Tree()->GetSection(u"Main");
  // An existing root is returned untouched; the time of 2000 is written only into a newly made
  // one.
  if (TIniObject* root = main->FindObject(u"TheEffect")) return root;
  TIniObject* root = Create<TIniObject>(main, u"TheEffect", u"AnEffect");
  root->WriteString(u"time", u"2000");
  return root;
}

TIniList* TPrjEffectmanagerData::GetSection(const std::u16string& name, bool create) {
  if (name.empty()) return nullptr;
  // Without create a missing section gives null, so a mere query does not add an empty section to
  // the project.
  return create ? Project->Tree()->GetSection(name) : Project->Tree()->FindSection(name);
}

bool TPrjEffectmanagerData::SaveToFile(const std::u16string& fileName) { return Project->Tree()->SaveToFile(fileName); }

bool TPrjEffectmanagerData::HasTransitionAfter(int32_t, int32_t slide) {
  // With five slides, index 3 has a successor (4 < 5). Index 4 is the last and has a transition
  // only when opt_repeat is 0; a missing entry reads as 2 and gives none.
  if (slide + 1 < Project->Slides()->GetCount()) return true;
  return Project->Tree()->ReadInteger(u"Main", u"opt_repeat", 2) == 0;
}

void TPrjEffectmanagerData::NotifySlideChange(int32_t, int32_t slide) { Project->Undo()->MarkSlide(slide); }

void TPrjEffectmanagerData::NotifyEffectsChange() {
  Project->Undo()->MarkMain();
  // FindSection is used so that a notification does not itself create the section.
  if (Project->Tree()->FindSection(u"Effects")) Project->Undo()->MarkSection(u"Effects");
}

void TPrjEffectmanagerData::NotifySectionChange(const std::u16string& sectionName) {
  Project->Undo()->MarkSection(sectionName);
}

int32_t TPrjEffectmanagerData::GetScreenWidth() {
  return Project->Tree()->GetSection(u"Main")->GetValue(u"opt_scr_width")->GetInteger(1920);
}

int32_t TPrjEffectmanagerData::GetScreenHeight() {
  return Project->Tree()->GetSection(u"Main")->GetValue(u"opt_scr_height")->GetInteger(1080);
}

// ================================================================ TKroProject

TKroProject::TKroProject() {
  // The tree comes first because the slides and the effects data are built around this project and
  // reach it through there.
  Ini = Create<TIniFile>();
  TGUID g;
  CreateGuid(g);
  GuidText = GuidToText(g);
  FSlides = Create<TSlides>(this);
  // SetUndo hands back the undo it replaces, which is null here; the call also connects the change
  // callback.
  TRefObject::Free(SetUndo(Create<TDumbUndo>()));
  FEffectManager = Create<TKROEffectManager>(Create<TPrjEffectmanagerData>(this));
  // The manager asks for the folder through the callback, so a project named later is found under
  // its new folder.
  FResourceManager = Create<TKROResourceManager>(
      TKROResourceManager::TFolderCallback::Bind<&TKroProject::GetResourcesFolder>(this));
}

void TKroProject::Destroy() {
  ReleaseLoadedFile();
  // Each field is emptied before its object is freed, so code running during the release finds
  // null and not a dying object.
  TRefObject::Free(std::exchange(FSlides, nullptr));
  // Cut before the undo is freed: UndoChanged uses the slides, which are already gone at this
  // point.
  if (FUndo) FUndo->OnChange = TAbstractKroUndo::TChangeCallback();
  TRefObject::Free(std::exchange(FUndo, nullptr));
  TRefObject::Free(std::exchange(Ini, nullptr));
  TRefObject::Free(std::exchange(FEffectManager, nullptr));
  TRefObject::Free(std::exchange(FResourceManager, nullptr));
  TIniOptionsStore::Destroy();
}

void TKroProject::SetValue(const std::u16string& section, const std::u16string& name, const TByteString& value) {
  if (section == kVirt) {
    if (name == u"virtdefduration") {
      int64_t a = value.ToIntDef(0);
      // Zero, negative and unreadable durations leave the stored one as it is.
      if (a <= 0) return;
      // With this option on, the user enters slide and transition time together, but only the
      // slide's part is stored. With a transition of 2000, 7000 is stored as 5000, and 1500 would
      // go below zero and is stored as 2.
      if (ProgramOptionSet(kFullDurationOption)) a = std::max<int64_t>(2, a - GetDefaultTransitionTime());
      Ini->GetSection(u"Main")->GetValue(u"DefDuration")->SetInteger(static_cast<int32_t>(std::min<int64_t>(a, INT32_MAX)));
    } else if (name == u"screenmodevirt") {
      TIniList* main = Ini->GetSection(u"Main");
      // Mode 0 is full screen, 1 a window with border, 2 a window without. Full screen leaves the
      // border setting alone, and any other value changes nothing.
      switch (value.ToIntDef(-1)) {
        case 0:
          main->GetValue(u"opt_scr_full")->SetInteger(1);
          break;
        case 1:
          main->GetValue(u"opt_scr_full")->SetInteger(0);
          main->GetValue(u"opt_withoutborder")->SetInteger(0);
          break;
        case 2:
          main->GetValue(u"opt_scr_full")->SetInteger(0);
          main->GetValue(u"opt_withoutborder")->SetInteger(1);
          break;
        default:
          break;
      }
    }
    return;
  }
  const std::u16string target = section.empty() ? std::u16string(u"Main") : section;
  if (name == u"opt_bcolorStyle") {
    // Stored one higher than the caller's value, so -1 is kept as 0 and 0 as 1; GetValue takes the
    // one off again. The 64-bit sum and the limit keep the largest value from overflowing.
    const int64_t v = static_cast<int64_t>(value.ToIntDef(0)) + 1;
    TIniOptionsStore::SetValue(target, name, IntToByteString(static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX))));
  } else {
    TIniOptionsStore::SetValue(target, name, value);
  }
}

void TKroProject::GetValue(TByteString& result, const std::u16string& section, const std::u16string& name) {
  if (section == kVirt) {
    // An unknown name in this section gives an empty result.
    result.Clear();
    if (name == u"virtdefduration") {
      result = IntToByteString(ProgramOptionSet(kFullDurationOption) ? GetFullDefaultDuration() : GetDefaultDuration());
    } else if (name == u"screenmodevirt") {
      // The reverse of SetValue: full screen is tested first, so the border setting has no effect
      // on mode 0.
      if (Ini->ReadInteger(u"Main", u"opt_scr_full", 0) == 1)
        result = Text(u"0");
      else
        result = Text(Ini->ReadInteger(u"Main", u"opt_withoutborder", 0) != 0 ? u"2" : u"1");
    }
    return;
  }
  const std::u16string target = section.empty() ? std::u16string(u"Main") : section;
  TIniOptionsStore::GetValue(result, target, name);
  // The stored name is checked against the screen size, which may have been changed since. A
  // stored "4-3" at 1920 x 1080 is reported as "Custom", and with no stored name the same size is
  // reported as "16-9". The tree itself is not altered.
  if (name == u"AspectRatio") {
    const int32_t w = Ini->ReadInteger(u"Main", u"opt_scr_width", 1920);
    const int32_t h = Ini->ReadInteger(u"Main", u"opt_scr_height", 1080);
    const double ratio = h == 0 ? 0 : static_cast<double>(w) / h;
    const std::u16string stored = result.GetText();
    if (stored.empty()) {
      std::u16string found = u"Custom";
      for (const char16_t* n : {u"5-4", u"4-3", u"3-2", u"16-10", u"16-9"})
        if (SameRatio(RatioOfName(n), ratio)) {
          found = n;
          break;
        }
      result = Text(found);
    } else if (stored != u"Custom" && !SameRatio(RatioOfName(stored), ratio)) {
      result = Text(u"Custom");
    }
  } else if (name == u"opt_bcolorStyle") {
    // A missing value stays empty; without the test it would be reported as -1.
    if (!result.IsEmpty()) result = IntToByteString(static_cast<int32_t>(static_cast<int64_t>(result.ToIntDef(0)) - 1));
  }
}

int32_t TKroProject::GetDefaultDuration() { return Ini->ReadInteger(u"Main", u"DefDuration", 5000); }

int32_t TKroProject::GetFullDefaultDuration() {
  // A slide of 5000 and a transition of 2000 give 7000. The sum is made in 64 bits and then
  // limited, so extreme settings cannot overflow.
  return static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(GetDefaultDuration()) + GetDefaultTransitionTime(),
                                                  INT32_MIN, INT32_MAX));
}

int32_t TKroProject::GetDefaultTransitionTime() { return FEffectManager ? FEffectManager->GetDefaultTime() : 0; }

void TKroProject::GetResourcesFolder(std::u16string& folder) {
  // A named project keeps its resources beside its file: "Show.kro" uses "Show.resources". An
  // unnamed one gets a temporary folder at the first request and the same one afterwards.
  if (!FFileName.empty()) {
    FResourcesFolder = ChangeFileExt(FFileName, u".resources");
  } else if (FResourcesFolder.empty() || !FResourcesTemporary) {
    FResourcesFolder = CreateTempFolder(false);
    FResourcesTemporary = true;
  }
  folder = FResourcesFolder;
}

void TKroProject::SetFileName(const std::u16string& name) {
  // The resources folder is not touched here; GetResourcesFolder derives it from the new name when
  // next asked.
  if (SameFileName(name, FFileName)) return;
  FFileName = name;
}

TAbstractKroUndo* TKroProject::SetUndo(TAbstractKroUndo* undo) {
  // The previous undo goes back to the caller, who has to free it. Its callback is cut first, so
  // it can no longer report changes to this project.
  TAbstractKroUndo* previous = FUndo;
  if (previous) previous->OnChange = TAbstractKroUndo::TChangeCallback();
  // The document always has an undo to mark: none given is one that records nothing.
  FUndo = undo ? undo : Create<TDumbUndo>();
  if (FUndo) FUndo->OnChange = TAbstractKroUndo::TChangeCallback::Bind<&TKroProject::UndoChanged>(this);
  return previous;
}

void TKroProject::UndoChanged(TAbstractKroUndo*, bool modified) {
  // Selecting the same slide again refreshes it, since an undo step may have changed what it
  // shows.
  if (FSlides->GetCount() > 0) FSlides->SetCurrent(FSlides->GetCurrent(), true);
  if (modified) ++ChangeCount;
  if (OnChange) OnChange(this, modified);
  if (AutoRecoveryWriter()) {
    // The change is already recorded; a recovery copy that cannot be written must not undo that.
    try {
      SaveRecoveryIfDue(Ini, false);
    } catch (const std::exception& e) {
      DebugOutput(u"Auto-recovery save failed: " + UTF8ToUnicode(e.what()));
    }
  }
  // While Restoring is set the cached effects are kept; any other change may have altered what
  // they were made from.
  if (!Restoring && FEffectManager) FEffectManager->ClearCache();
  Notify(kProjectChangedEvent, this);
}

void TKroProject::WriteList(const std::u16string& prefix, const std::u16string& countKey,
                            const std::vector<std::u16string>& list) {
  TIniList* main = Ini->GetSection(u"Main");
  // Entries are numbered from 1, so two items under prefix "x" become "x1" and "x2". Keys left
  // from a longer list stay in the section, which makes the count the limit for readers.
  main->GetValue(countKey)->SetInteger(static_cast<int32_t>(list.size()));
  for (size_t i = 0; i < list.size(); ++i) main->WriteString(prefix + IntToText(static_cast<int32_t>(i + 1)), list[i]);
}

TIniObject* TKroProject::GetMusicObject() {
  TIniList* main = Ini->GetSection(u"Main");
  if (TIniObject* music = main->FindObject(u"Music")) return music;
  return Create<TIniObject>(main, u"Music", u"Music");
}

TIniList* TKroProject::GetTracksSection(bool mark) {
  TIniList* tracks = Ini->GetSection(u"Tracks");
  if (mark) FUndo->MarkSection(u"Tracks");
  return tracks;
}

void TKroProject::SetLoadedFile(TRefObject* holder, const std::u16string& tempFileName) {
  // Takes ownership of the holder and of the temporary file. The earlier pair is released first,
  // so the holder passed in must not be the one already kept.
  ReleaseLoadedFile();
  FLoadedFile = holder;
  FLoadedFileTemp = tempFileName;
}

void TKroProject::ReleaseLoadedFile() {
  // The holder goes first, since a file it still has open might not be deletable. Both fields are
  // emptied, so a second call does nothing.
  TRefObject::Free(std::exchange(FLoadedFile, nullptr));
  const std::u16string temp = std::exchange(FLoadedFileTemp, std::u16string());
  if (!temp.empty() && FileExists(temp)) ForceDeleteFile(temp);
}

void TKroProject::Notify(int32_t eventId, TObject* sender) {
  // Silent stops the event only; the OnChange callback in UndoChanged is still called.
  if (!Silent && gEvents) gEvents->NotifyFrom(sender, eventId, 0);
}

int32_t TKroProject::GetSlideCount() { return FSlides->GetCount(); }

TIniList* TKroProject::GetSlideSection(int32_t index) {
  TSlide* slide = FSlides->GetItem(index);
  return slide ? slide->GetSection() : nullptr;
}

void TKroProject::MarkSectionChanged(const std::u16string& section) { FUndo->MarkSection(section); }

// ================================================================ TProgReal

void TProgReal::GetButtonsFolder(std::u16string& result) { result = GetKroProgram()->ButtonsFolder; }
void TProgReal::GetVersion(std::u16string& result) { result = GetKroProgram()->Version; }
void TProgReal::GetMinorVersion(std::u16string& result) { result = GetKroProgram()->MinorVersion; }
// No file name is given, so a resource folder of the project counts only if its
// OverlapResourcePath entry names one.
void TProgReal::SetupPathModifiers(TIniFile* project) { PrepareResourceFolders(project, std::u16string()); }
void TProgReal::GetCommonDataFolder(std::u16string& result) { result = GetKroProgram()->CommonFolder; }
void TProgReal::GetUserDataFolder(std::u16string& result) { result = GetKroProgram()->UserFolder; }
void TProgReal::GetProgramFolder(std::u16string& result) { result = GetKroProgram()->ProgramFolder; }

TProgDummy* CreateProgReal() { return Create<TProgReal>(); }

// ================================================================ Resource folders

namespace {

std::u16string Slash(const std::u16string& folder) { return IncludeTrailingBackslash(folder); }

// The primary index counts from 0 in the order of the roots given. The bar serves as separator
// because it cannot occur in a Windows path.
void InstallRoots(const std::vector<std::u16string>& roots, int32_t primary) {
  std::u16string joined;
  for (const std::u16string& r : roots) {
    if (!joined.empty()) joined += u'|';
    joined += r;
  }
  TCommaList list;
  list.SplitText(joined, '|');
  SetVirtualFileRoots(list, primary);
}

}  // namespace

void PrepareResourceFolders(TIniFile* project, const std::u16string& projectFileName) {
  TKroProgram* program = GetKroProgram();
  TPathModifiersList list;
  list.Add(u"%styles%", program->GetBuiltinStylesFolder(), false);
  list.Add(u"%styles%",
           program->Options ? program->Options->ReadString(u"Main", u"SlideStylesFolder",
                                                           program->DocumentsFolder + u"Slide Styles")
                            : program->DocumentsFolder + u"Slide Styles",
           true);
  for (const std::u16string& pack : program->StylePacks)
    if (DirectoryExists(pack)) list.Add(u"%styles%", pack, false);
  list.Add(u"%effects%", program->GetBuiltinTransitionsFolder(), false);
  list.Add(u"%effects%",
           program->Options ? program->Options->ReadString(u"Main", u"EffectsFolder",
                                                           program->DocumentsFolder + u"Transitions")
                            : program->DocumentsFolder + u"Transitions",
           true);
  std::u16string overlap = project ? project->ReadString(u"Main", u"OverlapResourcePath", u"") : std::u16string();
  // The entry in the project wins; without it the folder beside the project file is taken. If
  // there is neither, only the user's and the built-in folders are searched.
  if (overlap.empty() && !projectFileName.empty()) overlap = ChangeFileExt(projectFileName, u".resources");
  const std::u16string store = program->GetUserStylesAndTransitionsFolder();
  list.Add(u"%store%", store, true);
  std::vector<std::u16string> roots{store};
  if (!overlap.empty()) {
    overlap = Slash(overlap);
    list.Add(u"%styles%", overlap + u"Slide Styles/", true);
    list.Add(u"%styles%", overlap, false);
    list.Add(u"%effects%", overlap + u"Transitions/", false);
    // The project's folder comes before the user's, so it becomes root 0, the primary one. Without
    // it the user's store holds that place.
    roots = {overlap, store};
    list.Add(u"%store%", overlap, false);
  }
  // The list takes the place of the one in force, so it has to name every folder still wanted, not
  // just the project's.
  ReplaceModifiers(list);
  roots.push_back(program->BuiltinStylesAndTransitions);
  InstallRoots(roots, 0);
}

void SetProjectResourceFolders(TKroProject* project) {
  if (!project) return;
  TKroProgram* program = GetKroProgram();
  std::u16string r;
  // For a project without a name this may create its temporary folder.
  project->GetResourcesFolder(r);
  r = Slash(r);
  const std::u16string store = program->GetUserStylesAndTransitionsFolder();
  TPathModifiersList list;
  list.Add(u"%styles%", program->GetBuiltinStylesFolder(), false);
  list.Add(u"%styles%", program->GetUserStylesFolder(), true);
  list.Add(u"%styles%", store + u"Slide Styles/Mirror/", false);
  list.Add(u"%styles%", r + u"Slide Styles/", false);
  for (const std::u16string& pack : program->StylePacks)
    if (DirectoryExists(pack)) list.Add(u"%styles%", pack, false);
  list.Add(u"%effects%", program->GetBuiltinTransitionsFolder(), false);
  list.Add(u"%effects%", program->GetUserTransitionsFolder(), true);
  list.Add(u"%effects%", r + u"Transitions/", false);
  list.Add(u"%store%", store, true);
  list.Add(u"%store%", r, false);
  ReplaceModifiers(list);
  // Where new transitions go: the primary "%effects%" folder.
  ForceDirectories(program->GetUserTransitionsFolder());
  // The project's own files are searched first, yet the primary root is index 1, the user's store.
  // PrepareResourceFolders differs here and makes the first root primary.
  InstallRoots({r, store, program->BuiltinStylesAndTransitions}, 1);
}

// ================================================================ Module

void InitKroProject() {
  // A repeated call keeps the event list, so listeners already registered are not lost.
  if (!gEvents) gEvents = Create<TEvents>(nullptr, 16);
  // The engine asks the program settings for its folders and version; a hosting
  // layer initialised later may install its own context in its place.
  SetProgContextFactory(&CreateProgReal);
}

void FinalizeKroProject() {
  // The writer is taken away first, so a late change no longer starts a recovery save.
  SetAutoRecoveryWriter(nullptr);
  TRefObject::Free(std::exchange(gEvents, nullptr));
}

}  // namespace qv

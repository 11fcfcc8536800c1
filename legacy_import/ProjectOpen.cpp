/*
 * Opens a project by passing its stream through ConvertProjectStream, turning the converter that
 * comes back into an INI tree, and then running the fix-ups on that tree in a fixed order. A
 * TOpenKroProjectFile that lives for the one call answers the converters' queries. The library
 * paths and the two hooks are shared by the whole process. PathsLock guards the paths, but the
 * hooks are plain pointers read without a lock, so they have to be installed before openings run
 * on other threads.
 */
#include "legacy_import/ProjectOpen.h"

#include <mutex>

#include "core/FileAPI.h"
#include "core/FileStreams.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/StartupConfig.h"
#include "legacy_import/KroConverter.h"
#include "scene/TreeUtils.h"

namespace qv {

TProjectEffectsSyncHook ProjectEffectsSyncHook = nullptr;
TProjectEffectsRefreshHook ProjectEffectsRefreshHook = nullptr;

namespace {
std::mutex PathsLock;
// Kept apart from the paths themselves, so that set paths win even when they are empty.
bool PathsSet = false;
TEffectLibraryPaths SetPaths;
}  // namespace

void TOpenKroProjectFile::GetParam(uint8_t kind, std::u16string& text) {
  if (kind == 0)
    text = ButtonsFolder;
  else if (kind == 1)
    text = AsEffectSource ? u"1" : u"0";
}

// "12.00" becomes "1200" and gives 1200. A second dot would stay in the text and fail the
// conversion.
int32_t ProjectTargetVersion(const std::u16string& programVersion) {
  std::u16string v = programVersion;
  size_t dot = v.find(u'.');
  if (dot != std::u16string::npos) v.erase(dot, 1);
  return TextToInt(v);
}

TEffectLibraryPaths EffectLibraryPaths() {
  {
    std::lock_guard<std::mutex> lock(PathsLock);
    if (PathsSet) return SetPaths;
  }
  // The lock is already released here, so reading the settings file does not block other threads.
  std::u16string common, user;
  ReadConfigFolders(common, user, ProgramFolder + u"Settings.ini");
  TEffectLibraryPaths p;
  // A missing folder leaves the path empty; the bare file name would otherwise be looked up in the
  // current directory.
  if (!user.empty()) p.UserFile = IncludeTrailingBackslash(user) + u"effectuser.ini";
  if (!common.empty()) p.StoreFile = IncludeTrailingBackslash(common) + u"effectstore.ini";
  return p;
}

void SetEffectLibraryPaths(const TEffectLibraryPaths& paths) {
  std::lock_guard<std::mutex> lock(PathsLock);
  SetPaths = paths;
  PathsSet = true;
}

void ResetEffectLibraryPaths() {
  std::lock_guard<std::mutex> lock(PathsLock);
  SetPaths = TEffectLibraryPaths();
  PathsSet = false;
}

void SyncProjectEffects(TIniFile* project) {
  if (!project || !ProjectEffectsSyncHook) return;
  TEffectLibraryPaths paths = EffectLibraryPaths();
  // A missing library reads as an empty one.
  Ref<TIniFile> user = MakeRef<TIniFile>();
  if (FileExists(paths.UserFile)) user->LoadFromFile(paths.UserFile);
  int32_t flags = ProjectEffectsSyncHook(project, user.Get(), ExtractFileDir(paths.UserFile), false);
  // Saved whole under a temporary name and renamed, so a failed save keeps the old file.
  if ((flags & 2) && !paths.UserFile.empty()) user->SaveToFile(paths.UserFile);
  user = nullptr;
  Ref<TIniFile> store = MakeRef<TIniFile>();
  if (FileExists(paths.StoreFile)) store->LoadFromFile(paths.StoreFile);
  // The answer is dropped because the store is never saved, whatever the hook changed in its tree.
  ProjectEffectsSyncHook(project, store.Get(), ExtractFileDir(paths.StoreFile), true);
}

TIniFile* OpenKroProjectStream(TStream* stream, const std::u16string& fileName, const std::u16string& buttonsFolder,
                               const std::u16string& programVersion, bool asEffectSource, bool& isNewer,
                               bool& wasConverted, bool syncEffectLibrary) {
  isNewer = false;
  wasConverted = false;
  TOpenKroProjectFile params(buttonsFolder, asEffectSource);
  int32_t target = ProjectTargetVersion(programVersion);
  // The query keeps a pointer to params, which is declared before the converter and therefore
  // outlives it.
  TConvertQuery query = TConvertQuery::Bind<&TOpenKroProjectFile::GetParam>(&params);
  Ref<TKroConverter> converter = Ref<TKroConverter>::Adopt(ConvertProjectStream(stream, target, fileName, query));
  Ref<TIniFile> project;
  if (converter) {
    project = Ref<TIniFile>::Adopt(LoadConvertedProject(converter.Get()));
    // Both flags are read from the converter, so they must be set before it is released.
    isNewer = converter->Is<TNewerVersionConverter>();
    wasConverted = converter->SourceVersion < converter->TargetVersion;
    converter = nullptr;
  }
  EnsureMusicGuids(project.Get());
  // The sync may change the project's effect definitions, and the refresh copies from those
  // definitions to the slides, so the refresh has to come second.
  if (syncEffectLibrary) SyncProjectEffects(project.Get());
  if (project && ProjectEffectsRefreshHook) ProjectEffectsRefreshHook(project.Get());
  return project.Detach();
}

TIniFile* OpenKroProjectFile(const std::u16string& fileName, const std::u16string& buttonsFolder,
                             const std::u16string& programVersion, bool asEffectSource, bool& isNewer,
                             bool& wasConverted, bool syncEffectLibrary) {
  // Opening stands outside the try, which is how EFileOpenError reaches the caller while later
  // failures become null.
  Ref<TFileStream> stream =
      Ref<TFileStream>::Adopt(TFileStream::CreateAndOpen(fileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  try {
    return OpenKroProjectStream(stream.Get(), fileName, buttonsFolder, programVersion, asEffectSource, isNewer,
                                wasConverted, syncEffectLibrary);
  } catch (const std::exception&) {
    return nullptr;
  }
}

void InitProjectOpen() {}
void FinalizeProjectOpen() { ResetEffectLibraryPaths(); }

}  // namespace qv

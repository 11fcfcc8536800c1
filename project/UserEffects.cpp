/*
 * Keeps the sub-slides of each custom effect in a project file of its own, loaded when a section
 * is first asked for and written back by Save. Save scans the slides twice: the first pass copies
 * the files they name into the store, the second changes the names, and the tree is written last.
 * Managers are made through two factory pointers that InitUserEffects sets and FinalizeUserEffects
 * clears; while they are null, plain managers are made instead. An effect name has to pass
 * IsSinglePathComponent before a folder is deleted or a source file is written under it.
 */
#include "project/UserEffects.h"

#include "core/Exceptions.h"
#include "core/FileAPI.h"
#include "core/FileStreams.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "core/UnicodeTable.h"
#include "data/IniFile.h"
#include "data/VirtFileSystem.h"
#include "legacy_import/ProjectOpen.h"
#include "project/KroProgram.h"
#include "project/KroProject.h"
#include "project/NewProject.h"
#include "scene/FileAccessor.h"
#include "scene/TreeUtils.h"

namespace qv {

TUserStoreFactory UserStoreFactory = nullptr;
TEffectStoreFactory EffectStoreFactory = nullptr;

namespace {

std::u16string UserStoreFolder() { return ExtractFileDir(EffectUserPath()); }

// The separator added to the folder keeps a sibling with a longer name from matching:
// "C:\fx2\a.png" does not lie in "C:\fx". The size test is strict, so the folder itself does not
// count as lying inside.
bool StartsWithFolder(const std::u16string& path, const std::u16string& folder) {
  if (folder.empty()) return false;
  const std::u16string p = NormalizeVirtualSlashes(path);
  const std::u16string f = IncludeTrailingBackslash(NormalizeVirtualSlashes(folder));
  return p.size() > f.size() && SameFileName(p.substr(0, f.size()), f);
}

// Where Save puts an effect's copy of a file: beside the effect in the store.
std::u16string StoreTarget(const std::u16string& effectName, const std::u16string& file) {
  // Only the last part of the file's path is kept: effect "Fade" and file "D:\pics\a.png" give
  // "%store%/Transitions/Fade/a.png".
  return u"%store%/Transitions/" + effectName + u"/" + ExtractLastPathPart(NormalizeVirtualSlashes(file));
}

// The state of one pass of Save over the files an effect's slides use.
class TResEffectHelper : public TRefObject {
  QV_CLASS(TResEffectHelper, TRefObject)
 public:
  TResEffectHelper(TKROEffectManager* manager, TUserEffectProp* effect) : Manager(manager), Effect(effect) {
    if (Manager) TRefObject::AddRef(Manager);
    const std::u16string effects = ExcludeTrailingBackslash(Manager ? Manager->GetEffectsFolder() : u"");
    Folder = IncludeTrailingBackslash(NormalizeVirtualSlashes(effects));
    // The root is looked up for the parent of the effects folder. With no effects folder, or no
    // root found for it, the general virtual roots take its place.
    Root = effects.empty() ? nullptr : FindVirtualRoot(ExtractFileDir(effects));
    if (!Root) Root = VirtualFileRoots();
    if (Root) TRefObject::AddRef(Root);
  }
  void Destroy() override {
    // Each field is cleared before its reference is given up, so nothing that runs during the
    // release can reach a stale pointer through the helper.
    TRefObject::Free(std::exchange(Manager, nullptr));
    TRefObject::Free(std::exchange(Root, nullptr));
    TRefObject::Free(std::exchange(Handled, nullptr));
    TRefObject::Destroy();
  }

  // True the first time a file is met in this pass.
  bool FirstTime(const std::u16string& file) {
    // The table is made for the first file met, so a pass over slides without files allocates
    // nothing.
    if (!Handled) Handled = Create<THashFileList>(251);
    bool created = false;
    Handled->FindOrAdd(file, created);
    return created;
  }

  TKROEffectManager* Manager;  // one reference
  TUserEffectProp* Effect;     // not counted
  TVirtFileSystem* Root;       // one reference
  std::u16string Folder;
  THashFileList* Handled = nullptr;
  std::u16string EffectName;
  int32_t Copied = 0;
};

// Callback of the copying pass. It leaves the name and the changed flag alone, as changing names
// is the work of PointReport. A file that several slides use is handled once, at its first
// appearance.
void CopyReport(void* data, TKroFileScanner*, TIniList*, std::u16string& fileName, bool&, bool, bool) {
  auto* h = static_cast<TResEffectHelper*>(data);
  const std::u16string file = fileName;
  if (file.empty() || !h->FirstTime(file) || !h->Root) return;
  const std::u16string last = ExtractLastPathPart(NormalizeVirtualSlashes(file));
  if (!IsSinglePathComponent(last)) return;
  const std::u16string target = StoreTarget(h->EffectName, file);
  const std::u16string resolved = h->Root->Resolve(ExpandStoreMacro(target));
  // A file that already is its own copy must be left out: the SetSize(0) below would empty it
  // before it was read.
  if (target == file || SameFileName(resolved, NormalizeVirtualSlashes(file))) return;
  try {
    Ref<TStream> source;
    // The virtual file system is asked first. Only when it gives no stream is the name tried as a
    // disk file, after its path modifiers have been applied.
    if (VirtualFileExists(file))
      source = Ref<TStream>::Adopt(VirtualOpenFile(file));
    if (!source) {
      const std::u16string disk = NormalizeVirtualSlashes(ApplyPathModifiers(file));
      if (!FileExists(disk)) return;
      source = Ref<TStream>::Adopt(TFileStream::CreateAndOpen(disk, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    }
    if (!source) return;
    ForceDirectories(ExtractFileDir(resolved));
    Ref<TStream> out = Ref<TStream>::Adopt(h->Root->Open(ExpandStoreMacro(target)));
    if (!out) return;
    // The target may hold an earlier, longer copy. Cutting it to nothing first keeps the old tail
    // from staying behind the new content.
    out->SetSize(0);
    source->SetPosition(0);
    out->CopyFrom(source.Get(), source->GetSize());
    ++h->Copied;
  } catch (const std::exception&) {
    // A file that cannot be read or a target that cannot be written is skipped.
  }
}

// Callback of the renaming pass. It does not use FirstTime, because every mention of a file needs
// the new name, not just the first.
void PointReport(void* data, TKroFileScanner*, TIniList*, std::u16string& fileName, bool& changed, bool, bool) {
  auto* h = static_cast<TResEffectHelper*>(data);
  if (fileName.empty()) return;
  const std::u16string last = ExtractLastPathPart(NormalizeVirtualSlashes(fileName));
  if (!IsSinglePathComponent(last)) return;
  const std::u16string target = StoreTarget(h->EffectName, fileName);
  if (target == fileName) return;
  // A file outside the effects folder is renamed only if its copy is there, so one that could not
  // be copied and has no earlier copy keeps its old name. A name inside the effects folder becomes
  // a %store% name without that test.
  if (StartsWithFolder(fileName, h->Folder) || VirtualFileExists(target)) {
    fileName = target;
    changed = true;
  }
}

}  // namespace

bool IsSinglePathComponent(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  // A NUL is refused too, since a system call that takes a C string would end the path there.
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c == 0) return false;
  return true;
}

// ================================================================ THashFileList

uint32_t THashFileList::HashOf(const std::u16string& key) {
  // A shift-and-fold string hash over the low byte of each upper-cased character. "ab" gives 0x41,
  // then 0x410 + 0x42 = 0x452. Bits that reach the top four are folded back in and masked off,
  // which keeps the result below 2^28.
  uint32_t h = 0;
  for (char16_t c : key) {
    h = (h << 4) + (UnicodeUpper(c) & 0xFF);
    if (uint32_t top = h & 0xF0000000u) h = (h ^ (top >> 24)) & 0x0FFFFFFFu;
  }
  return h;
}

bool THashFileList::SameKey(const std::u16string& a, const std::u16string& b) { return a == b; }

// ================================================================ TKROUserEffectManager

TKROUserEffectManager::TKROUserEffectManager(TEffectManagerData* data, const std::u16string& folder)
    : TKROEffectManager(data) {
  SetEffectsFolder(folder.empty() ? UserStoreFolder() : folder);
}

// This override is what brings the separate source files into play: the manager's effects are made
// as TUserEffectProp.
TEffectProp* TKROUserEffectManager::CreateEffectProp(TIniObject* effect) { return Create<TUserEffectProp>(effect, this); }

bool TKROUserEffectManager::DeleteEffect(TEffectProp* effect) {
  // The name is read before the base call, after which the effect may no longer exist. A null
  // effect gives an empty name, and then no folder is touched.
  const std::u16string name = effect ? effect->GetName() : std::u16string();
  const bool result = TKROEffectManager::DeleteEffect(effect);
  // An empty name or ".." could lead to the effects folder itself or to its parent, and the
  // deletion takes a whole folder, so such names delete nothing.
  if (IsSinglePathComponent(name)) {
    std::u16string folder;
    GetEffectFolder(name, folder);
    if (!GetEffectsFolder().empty() && DirectoryExists(folder)) VirtualDeleteFolder(folder);
  }
  return result;
}

// ================================================================ TUserEffectProp

void TUserEffectProp::Destroy() {
  TRefObject::Free(std::exchange(FSourceTree, nullptr));
  TEffectProp::Destroy();
}

// The path is built once and kept until Rename clears it. While there is no manager, no effects
// folder or no usable name it stays empty, and the next call tries again. The folder and name are
// joined directly, so GetEffectFolder has to return a folder that ends in a separator.
const std::u16string& TUserEffectProp::SourceFileName() {
  if (FSourceFileName.empty() && Manager && !Manager->GetEffectsFolder().empty()) {
    const std::u16string name = GetName();
    if (IsSinglePathComponent(name)) {
      std::u16string folder;
      Manager->GetEffectFolder(name, folder);
      FSourceFileName = folder + name + u".effsrc";
    }
  }
  return FSourceFileName;
}

// Opens the source file if it exists, otherwise starts a new tree. When an existing file cannot be
// opened the tree stays null instead of starting empty; Save then skips it and does not write over
// the file.
void TUserEffectProp::LoadSource() {
  const std::u16string file = SourceFileName();
  if (file.empty()) return;
  if (FileExists(file)) {
    TKroProgram* program = GetKroProgram();
    bool isNewer = false, wasConverted = false;
    try {
      FSourceTree = OpenKroProjectFile(file, program->ButtonsFolderSlash, program->Version + program->MinorVersion,
                                       true, isNewer, wasConverted, false);
    } catch (const std::exception&) {
      FSourceTree = nullptr;
    }
    return;
  }
  ForceDirectories(ExtractFileDir(file));
  FSourceTree = Create<TIniFile>();
  // The new tree takes just the Main section of a one-clip project as long as the effect. The
  // temporary project is released on return, and the source file itself first appears when Save
  // runs.
  Ref<TKroProject> oneClip = Ref<TKroProject>::Adopt(CreateOneClipProject(nullptr, GetTime()));
  if (TIniList* main = oneClip->Tree()->FindSection(u"Main")) FSourceTree->GetSection(u"Main")->Assign(main);
}

// A reference effect leaves the lookup to the base class, with create forced to true. Otherwise
// the first call loads the tree, and section "a" is found there as "effect_a". The result is null
// if the tree could not be loaded, or if the section is absent and create is false.
TIniList* TUserEffectProp::GetNamedSection(const std::u16string& name, bool create) {
  if (IsReference()) return TEffectProp::GetNamedSection(name, true);
  if (!FSourceTree) LoadSource();
  if (!FSourceTree) return nullptr;
  const std::u16string section = u"effect_" + name;
  return create ? FSourceTree->GetSection(section) : FSourceTree->FindSection(section);
}

// A reference hands the request to its target, again forcing create. Otherwise the sub-slide item
// at the index holds the name of the section, which GetNamedSection then finds.
TIniList* TUserEffectProp::GetSlideSection(int32_t index, bool create) {
  if (IsReference()) {
    TEffectProp* target = Target();
    return target ? target->GetSlideSection(index, true) : nullptr;
  }
  TIniItem* item = GetSubSlideItem(index);
  return item ? GetNamedSection(item->GetString(), create) : nullptr;
}

// An effect's own "time" value comes before the base class's answer; a reference goes straight to
// the base class.
int32_t TUserEffectProp::GetTime() {
  if (Object && !IsReference())
    if (TIniItem* own = Object->FindValue(u"time")) return own->GetInteger(0);
  return TEffectProp::GetTime();
}

void TUserEffectProp::Rename(const std::u16string& name, const std::u16string& kind) {
  TEffectProp::Rename(name, kind);
  // The path and the tree both belong to the old name. Once they are dropped, the next access
  // works out the new path and loads from there. Section pointers obtained earlier must not be
  // used after this.
  FSourceFileName.clear();
  TRefObject::Free(std::exchange(FSourceTree, nullptr));
}

void TUserEffectProp::CopyUsedFiles(const std::u16string& name) {
  Ref<TResEffectHelper> helper = MakeRef<TResEffectHelper>(Manager, this);
  helper->EffectName = name;
  Ref<TKroFileScanner> scanner = MakeRef<TKroFileScanner>(&CopyReport, helper.Get());
  const int32_t count = GetSubSlideCount();
  for (int32_t i = 0; i < count; ++i) {
    // The scan runs over slides built for the purpose and released each turn. One helper serves
    // all of them, so its list of handled files spans the whole effect.
    Ref<TIniList> slide = Ref<TIniList>::Adopt(MakeTransitionSlide(i));
    if (slide) scanner->ScanObjects(slide.Get(), nullptr, false);
  }
  CopiedFiles = helper->Copied;
}

void TUserEffectProp::PointSlidesAtCopies(const std::u16string& name) {
  Ref<TResEffectHelper> helper = MakeRef<TResEffectHelper>(Manager, this);
  helper->EffectName = name;
  Ref<TKroFileScanner> scanner = MakeRef<TKroFileScanner>(&PointReport, helper.Get());
  const int32_t count = GetSubSlideCount();
  // Here the stored sections themselves are scanned, because the new names have to land in the
  // tree that Save writes.
  for (int32_t i = 0; i < count; ++i)
    if (TIniList* section = GetSlideSection(i, true)) scanner->ScanObjects(section, nullptr, false);
}

void TUserEffectProp::Save() {
  if (IsReference()) {
    if (TEffectProp* target = Target()) target->Save();
    return;
  }
  // Reset first, so that a Save which does not reach the copying reports 0.
  CopiedFiles = 0;
  const std::u16string name = GetName();
  if (FSourceTree && IsSinglePathComponent(name) && !SourceFileName().empty()) {
    const std::u16string file = SourceFileName();
    if (!FileExists(file)) ForceDirectories(ExtractFileDir(file));
    // The order matters. Copying needs the original names, the renaming looks for the finished
    // copies, and the tree has to be written after both to hold the new names.
    CopyUsedFiles(name);
    PointSlidesAtCopies(name);
    FSourceTree->SaveToFile(file);
  }
  // The minor version in the source tree is repeated among the effect's own properties. An absent
  // or empty value leaves the property as it was.
  const std::u16string minor = FSourceTree ? FSourceTree->ReadString(u"Main", u"minorversion", u"") : u"";
  if (!minor.empty()) SetProp(u"minorversion", minor);
}

// ================================================================ TKROResourceManager

TKROResourceManager::TKROResourceManager(TFolderCallback callback) : FCallback(callback) {
  // With the manager's own method as the fallback, FCallback is always set and GetFolder can call
  // it without a test.
  if (!FCallback) FCallback = TFolderCallback::Bind<&TKROResourceManager::OwnFolder>(this);
}

void TKROResourceManager::Destroy() {
  if (Files) Files->Clear(true);
  if (SharedFiles) SharedFiles->Clear(false);
  TRefObject::Free(std::exchange(Files, nullptr));
  TRefObject::Free(std::exchange(SharedFiles, nullptr));
  TRefObject::Destroy();
}

// ================================================================ Store managers

namespace {
TKROEffectManager* MakeUserStoreManager(TEffectManagerData* data) {
  return Create<TKROUserEffectManager>(data, std::u16string());
}
TKROEffectManager* MakeEffectStoreManager(TEffectManagerData* data, const std::u16string& folder) {
  return Create<TKROUserEffectManager>(data, folder);
}
}  // namespace

TKROEffectManager* CreateUserStoreManager(TEffectManagerData* data) {
  if (UserStoreFactory) return UserStoreFactory(data);
  return Create<TKROEffectManager>(data);
}

TKROEffectManager* CreateEffectStoreManager(TEffectManagerData* data, const std::u16string& folder) {
  if (EffectStoreFactory) return EffectStoreFactory(data, folder);
  TKROEffectManager* manager = Create<TKROEffectManager>(data);
  // An empty folder is not passed on, so the plain manager keeps the one it started with.
  if (!folder.empty()) manager->SetEffectsFolder(folder);
  return manager;
}

int32_t SyncProjectEffectsWithLibrary(TIniFile* project, TIniFile* library, const std::u16string& libraryFolder,
                                      bool isStore) {
  if (!project || !library) return 0;
  Ref<TKROEffectManager> target =
      Ref<TKROEffectManager>::Adopt(Create<TKROEffectManager>(Create<TIniEffectManagerData>(project)));
  TIniEffectManagerData* data = Create<TIniEffectManagerData>(library);
  // Both managers are adopted and so released on return. For the user store, a given libraryFolder
  // replaces the folder that the manager chose for itself.
  Ref<TKROEffectManager> store = Ref<TKROEffectManager>::Adopt(
      isStore ? CreateEffectStoreManager(data, libraryFolder) : CreateUserStoreManager(data));
  // The effects' files lie beside the library file that was read.
  if (!libraryFolder.empty()) store->SetEffectsFolder(libraryFolder);
  return SyncEffects(target.Get(), store.Get());
}

void InitUserEffects() {
  UserStoreFactory = &MakeUserStoreManager;
  EffectStoreFactory = &MakeEffectStoreManager;
}

void FinalizeUserEffects() {
  // Only pointers that still hold the functions installed here are cleared, so a factory that
  // other code has set since then stays in place.
  if (UserStoreFactory == &MakeUserStoreManager) UserStoreFactory = nullptr;
  if (EffectStoreFactory == &MakeEffectStoreManager) EffectStoreFactory = nullptr;
}

}  // namespace qv

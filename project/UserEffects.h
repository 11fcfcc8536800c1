// User effects: the managers of the two store files, whose custom effects keep their
// sub-slides in a project file of their own ("<name>.effsrc" in the folder "<name>" of
// the effects folder) instead of the store file. Saving such an effect copies every
// file its transition slides use into the store, beside the effect, and points the
// slides at the copies, so an effect can be handed on with its pictures.
//
// An effect name becomes a folder and a file name, and it comes from library and
// project files: only a name that is one path component is ever turned into a path.
#pragma once
#include <cstdint>
#include <string>

#include "core/HashList.h"
#include "core/RefObject.h"
#include "scene/EffectStore.h"

namespace qv {

class TIniFile;
class TVirtFileSystem;

// True for a name usable as one folder or file name: not empty, not "." or "..", no
// "/", "\" or NUL.
bool IsSinglePathComponent(const std::u16string& name);

// Keys are file names. They compare exactly, as names on a Linux disk do (two names
// differing in case are two files); the hash folds case.
class THashFileList : public THashList {
  QV_CLASS(THashFileList, THashList)
 public:
  explicit THashFileList(int32_t bucketCount) : THashList(bucketCount) {}
  uint32_t HashOf(const std::u16string& key) override;
  bool SameKey(const std::u16string& a, const std::u16string& b) override;
};

class TKROUserEffectManager : public TKROEffectManager {
  QV_CLASS(TKROUserEffectManager, TKROEffectManager)
 public:
  // An empty folder is the folder of "effectuser.ini".
  TKROUserEffectManager(TEffectManagerData* data, const std::u16string& folder);
  TEffectProp* CreateEffectProp(TIniObject* effect) override;
  // Also deletes the effect's folder, whatever the library knew of it.
  bool DeleteEffect(TEffectProp* effect) override;
};

class TUserEffectProp : public TEffectProp {
  QV_CLASS(TUserEffectProp, TEffectProp)
 public:
  TUserEffectProp(TIniObject* effect, TKROEffectManager* manager) : TEffectProp(effect, manager) {}
  void Destroy() override;

  TIniList* GetSlideSection(int32_t index, bool create) override;
  TIniList* GetNamedSection(const std::u16string& name, bool create) override;
  int32_t GetTime() override;
  void Save() override;
  void Rename(const std::u16string& name, const std::u16string& kind) override;

  // The effect's ".effsrc" file; empty when the name cannot be a folder name.
  const std::u16string& SourceFileName();
  TIniFile* SourceTree() const { return FSourceTree; }
  // Files the last Save copied.
  int32_t CopiedFiles = 0;

 private:
  void LoadSource();
  void CopyUsedFiles(const std::u16string& name);
  void PointSlidesAtCopies(const std::u16string& name);

  std::u16string FSourceFileName;
  TIniFile* FSourceTree = nullptr;  // owned
};

// The resource owner of a project: its folder comes from the callback (by default the
// manager's own Folder).
class TKROResourceManager : public TRefObject {
  QV_CLASS(TKROResourceManager, TRefObject)
 public:
  using TFolderCallback = TMethod<void(std::u16string& folder)>;
  explicit TKROResourceManager(TFolderCallback callback = TFolderCallback());
  // The first list goes with its values freed, the second without.
  void Destroy() override;

  void GetFolder(std::u16string& folder) { FCallback(folder); }

  THashFileList* Files = nullptr;       // owned, values owned
  THashFileList* SharedFiles = nullptr;  // owned, values not owned
  std::u16string Folder;

 private:
  void OwnFolder(std::u16string& folder) { folder = Folder; }
  TFolderCallback FCallback;
};

// ---- Managers of the store files

// Installed at initialisation; without them the callers below make plain managers.
using TUserStoreFactory = TKROEffectManager* (*)(TEffectManagerData* data);
using TEffectStoreFactory = TKROEffectManager* (*)(TEffectManagerData* data, const std::u16string& folder);
extern TUserStoreFactory UserStoreFactory;
extern TEffectStoreFactory EffectStoreFactory;

// A manager (the caller's reference) taking over the back end.
TKROEffectManager* CreateUserStoreManager(TEffectManagerData* data);
TKROEffectManager* CreateEffectStoreManager(TEffectManagerData* data, const std::u16string& folder);

// The project opening's synchronisation with one library file: the library is managed
// by the store's manager, its effects' files in libraryFolder.
int32_t SyncProjectEffectsWithLibrary(TIniFile* project, TIniFile* library, const std::u16string& libraryFolder,
                                      bool isStore);

void InitUserEffects();
void FinalizeUserEffects();

}  // namespace qv

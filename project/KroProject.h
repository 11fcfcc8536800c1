// The project document: one INI tree (the ".kro" file) seen as an options store
// with a few virtual keys for the property editors, owning the slide list, the
// effects manager over the project and the undo object. Every change the undo records
// comes back through the change handler, which keeps the current slide valid, counts
// the change, calls the owner's callback and sends event 1 to the module's hub.
#pragma once
#include <cstdint>
#include <string>

#include "core/RefObject.h"
#include "data/OptionsStore.h"
#include "project/ProgContext.h"
#include "scene/EffectStore.h"
#include "scene/TreeUtils.h"

namespace qv {

class TEvents;
class TIniFile;
class TIniObject;
class TAbstractKroUndo;
class TKroProject;
class TKROResourceManager;
class TSlides;

// Events of the module's hub.
constexpr int32_t kProjectChangedEvent = 1;
constexpr int32_t kCurrentSlideEvent = 2;
constexpr int32_t kSlideSelectionEvent = 3;

// The module-wide hub (made by InitProject); nil outside initialisation.
TEvents* ProjectEvents();
// A yes/no option of the program settings (":Main:sav_...:0").
bool ProgramOptionSet(const std::u16string& key);

// The effects manager's back end over a project document.
class TPrjEffectmanagerData : public TEffectManagerData {
  QV_CLASS(TPrjEffectmanagerData, TEffectManagerData)
 public:
  explicit TPrjEffectmanagerData(TKroProject* project) : Project(project) {}
  std::u16string GetEffectsFolder() override;
  int32_t GetSlideCount(int32_t layer) override;
  TIniList* GetSlideSection(int32_t layer, int32_t slide) override;
  TIniObject* GetEffectsRoot() override;
  TIniList* GetSection(const std::u16string& name, bool create) override;
  bool SaveToFile(const std::u16string& fileName) override;
  bool HasTransitionAfter(int32_t layer, int32_t slide) override;
  void NotifySlideChange(int32_t layer, int32_t slide) override;
  void NotifyEffectsChange() override;
  void NotifySectionChange(const std::u16string& sectionName) override;
  int32_t GetScreenWidth() override;
  int32_t GetScreenHeight() override;

  TKroProject* Project;  // not owned
};

class TKroProject : public TIniOptionsStore, public TClipStoreDocument {
  QV_CLASS(TKroProject, TIniOptionsStore)
 public:
  TKroProject();
  void Destroy() override;

  TIniFile* Tree() const { return Ini; }
  TSlides* Slides() const { return FSlides; }
  TKROEffectManager* EffectManager() const { return FEffectManager; }
  TAbstractKroUndo* Undo() const { return FUndo; }
  TKROResourceManager* ResourceManager() const { return FResourceManager; }

  // Raw access with the virtual keys; an empty section means [Main].
  void SetValue(const std::u16string& section, const std::u16string& name, const TByteString& value) override;
  void GetValue(TByteString& result, const std::u16string& section, const std::u16string& name) override;

  int32_t GetDefaultDuration();
  int32_t GetFullDefaultDuration();
  int32_t GetDefaultTransitionTime();
  // The file name with ".resources" for a saved project; else a temporary folder
  // made on the first call and kept.
  void GetResourcesFolder(std::u16string& folder);
  const std::u16string& LastResourcesFolder() const { return FResourcesFolder; }
  const std::u16string& FileName() const { return FFileName; }
  void SetFileName(const std::u16string& name);
  // Installs an undo (taking over the caller's reference) and returns the previous
  // one, whose reference passes to the caller; only the installed undo reports changes.
  TAbstractKroUndo* SetUndo(TAbstractKroUndo* undo);
  void WriteList(const std::u16string& prefix, const std::u16string& countKey, const std::vector<std::u16string>& list);
  TIniObject* GetMusicObject();
  TIniList* GetTracksSection(bool mark);
  // The object kept while the project is open from a temporary copy, and that copy.
  void SetLoadedFile(TRefObject* holder, const std::u16string& tempFileName);
  void ReleaseLoadedFile();
  void Notify(int32_t eventId, TObject* sender);

  // The clip-store document.
  TIniFile* GetProjectTree() override { return Ini; }
  int32_t GetSlideCount() override;
  TIniList* GetSlideSection(int32_t index) override;
  void MarkSectionChanged(const std::u16string& section) override;

  using TChangeCallback = TMethod<void(TKroProject* project, bool modified)>;
  using TSlideSelectCallback = TMethod<void(TKroProject* project, int32_t index)>;
  TChangeCallback OnChange;
  TSlideSelectCallback OnSlideSelect;
  bool Restoring = false;
  bool Silent = false;
  std::u16string GuidText;
  int32_t ChangeCount = 0;

 private:
  void UndoChanged(TAbstractKroUndo* undo, bool modified);

  TSlides* FSlides = nullptr;                  // owned
  TKROEffectManager* FEffectManager = nullptr;  // owned
  TKROResourceManager* FResourceManager = nullptr;  // owned
  TAbstractKroUndo* FUndo = nullptr;           // owned
  std::u16string FResourcesFolder;
  bool FResourcesTemporary = false;
  TRefObject* FLoadedFile = nullptr;  // owned
  std::u16string FLoadedFileTemp;
  std::u16string FFileName;
};

// The program context of a full installation: answers from the program settings.
class TProgReal : public TProgDummy {
  QV_CLASS(TProgReal, TProgDummy)
 public:
  void GetButtonsFolder(std::u16string& result) override;
  void GetVersion(std::u16string& result) override;
  void GetMinorVersion(std::u16string& result) override;
  void SetupPathModifiers(TIniFile* project) override;
  void GetCommonDataFolder(std::u16string& result) override;
  void GetUserDataFolder(std::u16string& result) override;
  void GetProgramFolder(std::u16string& result) override;
};
TProgDummy* CreateProgReal();

// Registers the path macros "%styles%", "%effects%" and "%store%" of a project and
// the virtual file roots; the project's own resources folder ("OverlapResourcePath",
// else the file name with ".resources") comes first where new files go.
void PrepareResourceFolders(TIniFile* project, const std::u16string& projectFileName);
// The same with the document's own resources folder.
void SetProjectResourceFolders(TKroProject* project);

void InitKroProject();
void FinalizeKroProject();

}  // namespace qv

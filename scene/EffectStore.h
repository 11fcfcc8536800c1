// The transitions store: a library of slide transitions (effects) kept in an INI tree
// — the program's "effectstore.ini", the user's "effectuser.ini" or a project — and the
// reference each slide holds to one of them. A manager reads and edits the model of
// one tree through a data back end; each effect is wrapped in a TEffectProp.
//
// Layout: [Main] holds the library root, the object "TheEffect" of kind "AnEffect"
// whose "time" is the default transition duration and whose child objects are the
// effects. A slide section holds its own "TheEffect" object, a reference naming a
// library effect in "ref". "default", "defowntime" and "quick" exist in every manager
// without being stored. Custom effects keep their sub-slides in "effect_<name>"
// sections of the same tree.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

class TIniFile;
class TIniItem;
class TIniList;
class TIniObject;
class TEffectProp;

// The full names of the two store files ("%effects%" through the path modifiers).
std::u16string EffectStorePath();
std::u16string EffectUserPath();

class TEffectManagerData : public TRefObject {
  QV_CLASS(TEffectManagerData, TRefObject)
 public:
  virtual std::u16string GetEffectsFolder() { return EffectsFolder; }
  virtual void SetEffectsFolder(const std::u16string& folder) { EffectsFolder = folder; }
  virtual int32_t GetLayerCount() { return 1; }
  virtual int32_t GetSlideCount(int32_t layer) = 0;
  // "Slide<n>" (any case) gives layer 0 and slide n - 1.
  virtual bool ParseSlideSectionName(const std::u16string& name, int32_t& layer, int32_t& slide);
  virtual TIniList* GetSlideSection(int32_t layer, int32_t slide) = 0;
  // Made with "time" = 2000 when missing.
  virtual TIniObject* GetEffectsRoot() = 0;
  virtual TIniList* GetSection(const std::u16string& name, bool create) = 0;
  virtual bool SaveToFile(const std::u16string& fileName) = 0;
  virtual bool HasTransitionAfter(int32_t layer, int32_t slide) = 0;
  virtual void NotifySlideChange(int32_t /*layer*/, int32_t /*slide*/) {}
  virtual void NotifyEffectsChange() {}
  virtual void NotifySectionChange(const std::u16string& /*sectionName*/) {}
  virtual int32_t GetScreenWidth() = 0;
  virtual int32_t GetScreenHeight() = 0;

  std::u16string EffectsFolder;
};

// The back end over an INI tree that its creator owns.
class TIniEffectManagerData : public TEffectManagerData {
  QV_CLASS(TIniEffectManagerData, TEffectManagerData)
 public:
  explicit TIniEffectManagerData(TIniFile* tree) : Tree(tree) {}
  int32_t GetSlideCount(int32_t layer) override;
  TIniList* GetSlideSection(int32_t layer, int32_t slide) override;
  TIniObject* GetEffectsRoot() override;
  TIniList* GetSection(const std::u16string& name, bool create) override;
  bool SaveToFile(const std::u16string& fileName) override;
  bool HasTransitionAfter(int32_t layer, int32_t slide) override;
  int32_t GetScreenWidth() override;
  int32_t GetScreenHeight() override;

  TIniFile* Tree;  // not owned
};

class TKROEffectManager : public TRefObject {
  QV_CLASS(TKROEffectManager, TRefObject)
 public:
  // Takes over the caller's reference on the back end.
  explicit TKROEffectManager(TEffectManagerData* data);
  void Destroy() override;

  virtual int32_t GetSlideCount(int32_t layer) { return Data->GetSlideCount(layer); }
  virtual int32_t GetScreenWidth() { return Data->GetScreenWidth(); }
  virtual int32_t GetScreenHeight() { return Data->GetScreenHeight(); }
  // A new wrapper (the caller's reference) of an effect object of this manager.
  virtual TEffectProp* CreateEffectProp(TIniObject* effect);
  virtual void EffectsChanged();
  virtual void ClearCache();
  virtual bool DeleteEffect(TEffectProp* effect);

  TIniObject* GetEffectsRoot() { return Data->GetEffectsRoot(); }
  std::u16string GetEffectsFolder() { return Data->GetEffectsFolder(); }
  void SetEffectsFolder(const std::u16string& folder) { Data->SetEffectsFolder(folder); }
  void GetEffectFolder(const std::u16string& name, std::u16string& folder);

  // The wrappers handed out belong to the manager.
  TEffectProp* GetEffect(const std::u16string& name);
  int32_t GetEffectCount();
  TEffectProp* GetEffectAt(int32_t index);
  int32_t IndexOfName(const std::u16string& name);
  int32_t IndexOfEffect(TEffectProp* effect);
  std::u16string GetDefaultTimeText();
  int32_t GetDefaultTime();
  void SetDefaultTime(const std::u16string& text);
  bool AnyEffectChecked();
  TEffectProp* GetSlideEffect(int32_t layer, int32_t slide);
  int32_t GetSlideEffectTime(int32_t layer, int32_t slide);
  TEffectProp* CreateCustomEffect();

  TEffectManagerData* Data;           // owned
  std::vector<TEffectProp*> Effects;  // owned, indexed like the library's objects
  std::vector<std::vector<TEffectProp*>> SlideEffects;  // owned, per layer
  TEffectProp* Specials[3] = {nullptr, nullptr, nullptr};  // "default", "defowntime", "quick"
  bool ReadOnly = false;
  bool AutoAdd = true;
  std::u16string InstanceName;

 private:
  int32_t LibraryCount();
  TEffectProp* GetSpecial(int32_t which);
};

class TEffectProp : public TRefObject {
  QV_CLASS(TEffectProp, TRefObject)
 public:
  // Takes one reference on the object.
  TEffectProp(TIniObject* effect, TKROEffectManager* manager);
  void Destroy() override;

  virtual TIniList* GetSlideSection(int32_t index, bool create);
  virtual TIniList* GetNamedSection(const std::u16string& name, bool create);
  virtual int32_t GetTime();
  virtual void Assign(TEffectProp* source, bool withSubSlides);
  virtual void Save() {}
  // The background keys of a transition slide.
  virtual void WriteBackground(TIniList* section);
  virtual void Rename(const std::u16string& name, const std::u16string& kind);

  bool IsReference();
  // Lower case; for a reference the name it refers to.
  std::u16string GetName();
  std::u16string GetKind();
  const std::vector<std::u16string>& GetKeyFields();
  std::vector<std::u16string> GetSectionFields();
  TIniItem* GetValueItem(const std::u16string& key, bool create);
  std::u16string GetProp(const std::u16string& key);
  bool SetProp(const std::u16string& key, const std::u16string& text);
  int32_t GetCheckState();
  void SetCheckState(int32_t state);
  int32_t GetSubSlideCount();
  TIniItem* GetSubSlideItem(int32_t index);
  bool IsSubSlideEnabled(int32_t index);
  int32_t GetStdIndex();
  void CopyEffectFrom(TEffectProp* source, bool withSubSlides);
  void ClearContent();
  // A detached section the caller owns, or nil.
  TIniList* MakeTransitionSlide(int32_t index);
  // The library effect a reference names (nil for other effects and unknown names).
  TEffectProp* Target();

  std::vector<std::u16string> KeyFields;
  int8_t RefState = -1;  // -1 not known, 0 no, 1 yes
  TKROEffectManager* Manager;  // not counted
  TIniObject* Object;          // counted

 protected:
  void ReadKeyFields();
  bool ReadOnly() const { return Manager && Manager->ReadOnly; }
};

// 0 without a "1", 2 when the first character is "1" and no later one is "0", else 1.
int32_t BitStringState(const std::u16string& text);
std::u16string SetBitString(const std::u16string& text, int32_t state);

// ---- Effect assignment, synchronisation and transition slides

void SetSlideEffect(TKROEffectManager* manager, int32_t layer, int32_t slide, TEffectProp* effect, bool copy);
// Bit 1: a target effect was updated from the store; bit 2: the other way round.
int32_t SyncEffects(TKROEffectManager* target, TKROEffectManager* store);
void UpdateSlideEffects(TKROEffectManager* manager);
void RefreshSlideEffect(int32_t layer, int32_t slide, TKROEffectManager* manager, TEffectProp* libraryEffect);
void SaveCheckValues(TEffectProp* effect, TIniList* scratch);
void RestoreCheckValues(TEffectProp* effect, TIniList* scratch);
void AddUserPropsToSlide(TEffectProp* effect, TIniList* section);
void InitTransitionSlideSection(TIniList* section);
void AddEffectBufferImage(TIniList* root, int32_t n);

// ---- Project-level entry points (installed as the hooks of the opener, the soundtrack
// collector and the conversion-project builder)

// Gives a project's slide (0-based) the special effect "quick".
void AssignQuickTransition(TIniFile* project, int32_t slide);
// Synchronises a project's effects with a library tree (its effects in libraryFolder).
int32_t SyncProjectEffectsWith(TIniFile* project, TIniFile* library, const std::u16string& libraryFolder,
                               bool isStore);
// Brings the slides' custom transitions up to the project's newer library effects.
void RefreshProjectSlideEffects(TIniFile* project);
int32_t TransitionListCount(TKROEffectManager* effects, int32_t list);
double TransitionListDuration(TKROEffectManager* effects, int32_t list, int32_t index);
// For a "custom" transition: the names of its enabled sub-slides and its duration.
bool TransitionCustomObjects(TKROEffectManager* effects, int32_t list, int32_t index,
                             std::vector<std::u16string>& sections, double& duration);

}  // namespace qv

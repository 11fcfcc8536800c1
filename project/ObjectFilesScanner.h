// Collects the files an object tree refers to, or rewrites the references so that
// they point at files that exist (beside the project file, below the project folder
// instead of the common data folder, or at a converted copy of a picture).
#pragma once
#include <cstdint>
#include <string>

#include "core/RefObject.h"
#include "core/StringList.h"

namespace qv {

class TIniList;
class TIniObject;

// One file reference of an object: name in and out, changed out; an optional
// reference is one the scanner reports for information only.
using TObjectFileReport = TMethod<void(TIniObject* object, std::u16string& name, bool& changed, bool optional)>;
// Walks root (and the clips its video objects use from clipTree) reporting every file
// reference. The scene library installs its file scanner here; until then every
// object's "FileName" is reported.
using TObjectFileScanFunc = void (*)(TIniList* root, TIniList* clipTree, bool honourLoadFromDisk,
                                     const TObjectFileReport& report);
extern TObjectFileScanFunc ObjectFileScanHook;
// The program's common data folder (empty when unknown) and the path modifiers
// (identity when none), installed with the program context and the file accessor.
extern std::u16string (*CommonDataFolderHook)();
extern std::u16string (*ApplyPathModifiersHook)(const std::u16string& path);

class TObjectFilesScanner {
 public:
  TObjectFilesScanner(TIniList* clipTree, TIniList* renameTable, const std::u16string& baseFileName);
  TObjectFilesScanner(const TObjectFilesScanner&) = delete;
  TObjectFilesScanner& operator=(const TObjectFilesScanner&) = delete;

  // One entry per reported reference, in scan order (duplicates kept); the caller
  // releases the list.
  TStringList* Collect(TIniList* root);
  // Rewrites the references in place (relocate mode).
  void Relocate(TIniList* root);

  bool FrameAtlasMode = false;
  bool HonourLoadFromDisk = false;

 private:
  void Report(TIniObject* object, std::u16string& name, bool& changed, bool optional);
  void Scan(TIniList* root);

  bool FRelocate = false;
  bool FCollect = false;
  Ref<TStringList> FNames;
  TIniList* FClipTree;
  TIniList* FRenameTable;
  std::u16string FBaseFileName;
};

// name with "/" out for both separators.
std::u16string NormaliseSlashes(const std::u16string& name);
// Where the file name of an object resolves: as it is when it exists (unless force),
// beside the base file, below the base folder instead of the common data folder, or
// the converted copy of a picture.
std::u16string ResolveObjectFileName(const std::u16string& name, const std::u16string& baseFileName, bool force);
// A PNG (or BMP when allowed) that exists, or a "<gif>|framesatlas" whose GIF exists.
bool IsConvertibleImage(const std::u16string& name, bool allowBmp);

}  // namespace qv

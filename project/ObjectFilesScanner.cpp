/*
 * Lists or rewrites the file names held in an object tree. A hooked scan function walks the tree,
 * passes names to TObjectFilesScanner::Report, and stores a name back when Report sets changed.
 * Report acts on the mode flags that Collect and Relocate set around the walk. Relocate searches
 * for an existing file through ResolveObjectFileName, while Collect applies the rename table and
 * gathers the names. The three hooks start with plain defaults, so the code works before other
 * libraries install theirs.
 */
#include "project/ObjectFilesScanner.h"

#include "core/Paths.h"
#include "core/UString.h"
#include "data/IniFile.h"

namespace qv {

namespace {

// Reports an object's own name before those of its children. The root is depth 0 and levels beyond
// kMaxIniDepth are skipped, which bounds the recursion.
void ReportFileNames(TIniList* list, const TObjectFileReport& report, int32_t depth) {
  if (!list || depth > kMaxIniDepth) return;
  for (TIniObject* obj = list->GetFirstObject(); obj; obj = list->GetNextObject(obj)) {
    TIniItem* item = obj->FindValue(u"FileName");
    if (item && !item->Value().IsEmpty()) {
      std::u16string name = item->GetString();
      bool changed = false;
      report(obj, name, changed, false);
      if (changed) item->SetString(name);
    }
    ReportFileNames(obj, report, depth + 1);
  }
}

void DefaultScan(TIniList* root, TIniList* /*clipTree*/, bool /*honourLoadFromDisk*/, const TObjectFileReport& report) {
  ReportFileNames(root, report, 0);
}

std::u16string NoCommonFolder() { return std::u16string(); }
std::u16string NoModifiers(const std::u16string& path) { return path; }

bool SameText(const std::u16string& a, const std::u16string& b) { return UnicodeSameText(a, b); }

}  // namespace

TObjectFileScanFunc ObjectFileScanHook = &DefaultScan;
std::u16string (*CommonDataFolderHook)() = &NoCommonFolder;
std::u16string (*ApplyPathModifiersHook)(const std::u16string& path) = &NoModifiers;

std::u16string NormaliseSlashes(const std::u16string& name) {
  std::u16string out = name;
  for (char16_t& c : out)
    if (c == u'\\') c = u'/';
  return out;
}

bool IsConvertibleImage(const std::u16string& name, bool allowBmp) {
  size_t bar = name.find(u'|');
  if (bar == std::u16string::npos) {
    if (!FileExists(ApplyPathModifiersHook(name))) return false;
    std::u16string ext = LowerCase(ExtractFileExt(name));
    return ext == u".png" || (allowBmp && ext == u".bmp");
  }
  if (!FileExists(ApplyPathModifiersHook(name.substr(0, bar)))) return false;
  return LowerCase(ExtractFileExt(name)) == u".gif|framesatlas";
}

std::u16string ResolveObjectFileName(const std::u16string& name, const std::u16string& baseFileName, bool force) {
  std::u16string n = NormaliseSlashes(name);
  std::u16string result = n;
  if (!force && FileExists(n)) return result;
  std::u16string baseDir = IncludeTrailingBackslash(ExtractFileDir(baseFileName));
  std::u16string beside = baseDir + ExtractFileName(n);
  if (FileExists(beside)) {
    result = beside;
  } else if (!n.empty()) {
    std::u16string common = NormaliseSlashes(CommonDataFolderHook());
    // With the common folder "D:/Common", "D:/Common/Music/a.mp3" leaves "/Music/a.mp3"; its
    // leading slash goes and "Music/a.mp3" is looked up below the base folder. The subfolder
    // survives here, unlike in the lookup by bare file name above.
    if (!common.empty() && common.size() < n.size() && SameFileName(n.substr(0, common.size()), common)) {
      std::u16string rest = n.substr(common.size());
      while (!rest.empty() && rest[0] == u'/') rest.erase(0, 1);
      if (FileExists(baseDir + rest)) result = baseDir + rest;
    }
  }
  // Gets here with a name that does not exist as written. It still passes IsConvertibleImage when
  // the path modifiers lead to a file, or when it is a GIF's "|framesatlas" name, whose suffix is
  // not part of the file on disk.
  if (!result.empty() && !FileExists(result) && IsConvertibleImage(n, true)) {
    std::u16string converted = n + u"_kroconv_.zkgfx";
    if (FileExists(converted))
      result = converted;
    else if (FileExists(baseDir + ExtractFileName(converted)))
      result = baseDir + ExtractFileName(converted);
  }
  return result;
}

TObjectFilesScanner::TObjectFilesScanner(TIniList* clipTree, TIniList* renameTable, const std::u16string& baseFileName)
    : FClipTree(clipTree), FRenameTable(renameTable), FBaseFileName(baseFileName) {}

void TObjectFilesScanner::Scan(TIniList* root) {
  ObjectFileScanHook(root, FClipTree, HonourLoadFromDisk, TObjectFileReport::Bind<&TObjectFilesScanner::Report>(this));
}

TStringList* TObjectFilesScanner::Collect(TIniList* root) {
  FNames = MakeRef<TStringList>();
  FRelocate = false;
  FCollect = true;
  // With a rename table this walk also changes the tree, because Report sets changed for renamed
  // entries.
  Scan(root);
  FCollect = false;
  return FNames.Detach();
}

void TObjectFilesScanner::Relocate(TIniList* root) {
  FRelocate = true;
  FCollect = false;
  Scan(root);
  FRelocate = false;
}

void TObjectFilesScanner::Report(TIniObject* object, std::u16string& name, bool& changed, bool optional) {
  if (optional) return;
  changed = false;
  // Names starting with "%" are neither resolved nor renamed, but Collect still lists them.
  // Relocate mode ignores the rename table.
  if (!name.empty() && name[0] != u'%') {
    if (FRelocate) {
      std::u16string resolved = ResolveObjectFileName(name, FBaseFileName, false);
      if (!SameText(resolved, name)) {
        name = resolved;
        changed = true;
      }
    } else if (FRenameTable) {
      if (TIniItem* item = FRenameTable->FindValue(name)) {
        name = item->GetString();
        changed = true;
      }
    }
  }
  // An empty name (an unused music slot, say) refers to no file.
  if (FCollect && FNames && !name.empty()) {
    // The name is tested after any renaming, so the list holds the new name, here with the atlas
    // suffix.
    if (FrameAtlasMode && object && UnicodeSameText(object->GetString(), u"Image") &&
        LowerCase(ExtractFileExt(name)) == u".gif" && TIniItem::GetBool(object->FindValue(u"AnimEnable"), false))
      FNames->Add(ChangeFileExt(name, u".gif|framesatlas"));
    else
      FNames->Add(name);
  }
}

}  // namespace qv

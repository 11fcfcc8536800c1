/*
 * Finds media files again by building candidate paths and testing each on disk.
 * RelocateProjectPaths walks the sections, RelocateObjectPaths goes down through their nested
 * objects, and RelocateDrivePath decides about one value at a time. ResolveMediaPath is a separate
 * lookup for a single name and changes no tree.
 */
#include "legacy_import/ProjectPaths.h"

#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"

namespace qv {

std::u16string NormalizeSlashes(const std::u16string& path) {
  std::u16string out = path;
  for (char16_t& c : out)
    if (c == u'\\') c = u'/';
  return out;
}

std::u16string ResolveMediaPath(const std::u16string& name, const std::u16string& projectFileName,
                                const std::u16string& projectFolder) {
  std::u16string n = NormalizeSlashes(name);
  if (FileExists(n)) return n;
  std::u16string dir = IncludeTrailingBackslash(ExtractFileDir(projectFileName));
  std::u16string beside = dir + ExtractFileName(n);
  if (FileExists(beside)) return beside;
  std::u16string relative = ExtractRelativePath(projectFolder, n);
  // Only a result without a root can be appended to the project's folder. "img/a.jpg" is tried
  // below it, while a path that kept its drive is not.
  if (!relative.empty() && GetPathRootLength(relative) == 0 && relative[0] != u'/') {
    std::u16string moved = NormalizeSlashes(dir + relative);
    if (FileExists(moved)) return moved;
  }
  return n;
}

namespace {

bool IsAbsoluteMediaPath(const std::u16string& p) {
  // At least one character must follow the root: "C:\a" passes and "C:\" does not. The line below
  // turns away names that begin with "//".
  if (p.size() > 3 && p[1] == u':' && IsPathSeparator(p[2])) return true;
  return p.size() > 1 && p[0] == u'/' && p[1] != u'/';
}

}  // namespace

std::u16string RelocateDrivePath(const std::u16string& path, const std::u16string& folder) {
  // The shape is tested first, so ordinary values such as numbers and captions cost no disk
  // access.
  if (!IsAbsoluteMediaPath(path) || FileExists(path)) return path;
  std::u16string tail = ExtractFileName(path);
  if (tail.empty()) return path;
  std::u16string moved = IncludeTrailingBackslash(folder) + tail;
  return FileExists(moved) ? moved : path;
}

void RelocateObjectPaths(TIniList* list, const std::u16string& folder) {
  if (!list) return;
  for (int32_t i = 0; i < list->Count(); ++i) {
    TIniItem* item = list->Item(i);
    // Nested lists are left to the second loop, which decides whether to go into them.
    if (!item || item->InheritsFrom(TIniList::StaticClassInfo()) || !item->IsValue()) continue;
    std::u16string value = item->GetString();
    std::u16string moved = RelocateDrivePath(value, folder);
    if (moved != value) item->SetString(moved);
  }
  // The object's own text is compared here, not its name; a match leaves out everything below it
  // as well.
  for (TIniObject* obj = list->GetFirstObject(); obj; obj = list->GetNextObject(obj))
    if (!UnicodeSameText(TIniItem::GetString(obj), u"keypoint")) RelocateObjectPaths(obj, folder);
}

void RelocateProjectPaths(TIniFile* project, const std::u16string& projectFileName) {
  try {
    if (!project || !FileExists(projectFileName)) return;
    // A missing version reads as 0, so such a project is left alone.
    if (project->ReadInteger(u"main", u"minorversion", 0) <= 9) return;
    std::u16string folder = IncludeTrailingBackslash(ExtractFileDir(projectFileName));
    TSectionList* sections = project->Sections();
    for (int32_t i = 0; sections && i < sections->Count(); ++i) RelocateObjectPaths(sections->GetSection(i), folder);
  } catch (...) {
    // What was relocated stays; the rest keeps its stored paths.
  }
}

int32_t ReadSlideStartTime(int32_t slideNumber, TIniFile* project) {
  if (slideNumber == 0 || !project) return 0;
  return project->ReadInteger(u"Times", u"opt_synchpos" + IntToText(slideNumber), 0);
}

}  // namespace qv

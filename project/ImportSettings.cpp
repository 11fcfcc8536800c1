/*
 * Finds the user folders beside a new one, lets the user pick one and copies its settings over.
 * Run collects, filters and sorts the candidates, then hands control to the dialog; the answer
 * comes back through Complete, which starts Import and reports through OnFinished. Without
 * candidates or a dialog, Run calls Complete itself with an empty choice, so OnFinished is reached
 * that way too. The free functions below supply the version comparison, the sort order and the
 * conversion of the older folder layout.
 */
#include "project/ImportSettings.h"

#include <algorithm>
#include <fstream>

#include "core/Exceptions.h"
#include "core/FileCopier.h"
#include "core/FileInfo.h"
#include "core/FileStreams.h"
#include "core/Paths.h"
#include "core/UString.h"
#include "data/IniFile.h"

namespace qv {

TShowImportSettingsDialog ShowImportSettingsDialog = nullptr;

namespace {

std::u16string SlashPath(std::u16string path) {
  std::replace(path.begin(), path.end(), u'\\', u'/');
  return path;
}

bool Contains(const std::u16string& text, const std::u16string& part) {
  return text.find(part) != std::u16string::npos;
}

}  // namespace

void TKroImportSettings::Run(const std::u16string& userFolder, const std::u16string& version,
                             const std::u16string& preRelease) {
  Offered = false;
  // An "apr.ini" in the user folder means it is already set up: the import ends at once, with
  // Offered false.
  if (FileExists(IncludeTrailingBackslash(userFolder) + u"apr.ini")) {
    if (OnFinished) OnFinished(this);
    return;
  }
  PreRelease = preRelease;
  std::u16string parent = ExtractFileDir(ExcludeTrailingBackslash(userFolder), false);
  std::vector<std::u16string> candidates;
  if (!parent.empty())
    for (const std::u16string& name : ListSubfoldersWithFile(parent, u"apr.ini"))
      candidates.push_back(IncludeTrailingBackslash(parent) + name);
  // Runs backwards so that an erase does not shift the entries still to be checked. Folders of a
  // newer version are dropped; those of the same or an unreadable version stay.
  for (size_t i = candidates.size(); i-- > 0;)
    if (IsNewerInstall(version, candidates[i] + u"/Version")) candidates.erase(candidates.begin() + i);
  SortImportCandidates(candidates);
  if (!candidates.empty() && ShowImportSettingsDialog) {
    Offered = true;
    TargetFolder = userFolder;
    ShowImportSettingsDialog(candidates, TImportSettingsClosed::Bind<&TKroImportSettings::Complete>(this));
  } else {
    // Without a dialog nothing can be chosen: go on as if it had been cancelled.
    Complete(std::u16string());
  }
}

void TKroImportSettings::Complete(const std::u16string& chosen) {
  if (!chosen.empty() && !TargetFolder.empty()) Import(chosen, TargetFolder);
  if (OnFinished) OnFinished(this);
}

void TKroImportSettings::Import(const std::u16string& source, const std::u16string& target) {
  Ref<TFileCopier> copier = MakeRef<TFileCopier>();
  copier->Overwrite = true;
  copier->OnFilter = TFileCopier::TFilter::Bind<&TKroImportSettings::AcceptFile>(this);
  // AcceptFile compares against SourceFolder during the copy, so it must be set before CopyFolder
  // starts.
  SourceFolder = source;
  copier->CopyFolder(source, target);
  copier = nullptr;
  ImportOldStyleFolders(source, target);
}

bool TKroImportSettings::AcceptFile(TFileCopier*, const std::u16string& folder, TFileInfo* entry) {
  // Both paths are brought to lower case and forward slashes, so the comparisons ignore case and
  // separator style. The match is on the full path: "version" directly in the source folder is
  // skipped, one in a sub-folder is copied.
  std::u16string path = LowerCase(SlashPath(IncludeTrailingBackslash(folder) + entry->Params.Name));
  std::u16string root = LowerCase(SlashPath(IncludeTrailingBackslash(SourceFolder)));
  for (const char16_t* skipped : {u"convertedimages", u"videotestcache", u"sample project", u"reelsmith", u"version"})
    if (path == root + skipped) return false;
  // The toolbar layout is taken over only between pre-releases of the same kind: with PreRelease
  // "Beta" the source path must contain "beta". A release, whose PreRelease is empty, does not
  // take it.
  if (path == root + u"toolbar.ini") return !PreRelease.empty() && Contains(path, LowerCase(PreRelease));
  return true;
}

std::vector<std::u16string> ListSubfoldersWithFile(const std::u16string& folder, const std::u16string& fileName) {
  struct TContext {
    std::u16string Base;
    std::u16string File;
    std::vector<std::u16string> Names;
  } context{IncludeTrailingBackslash(folder), fileName, {}};
  try {
    // The callback captures nothing, so its results travel through the context pointer. Names
    // collected before an exception are still returned.
    EnumerateFolder(&context, folder, u"*", [](void* c, int32_t, const TFileParams& params, bool&) {
      auto* ctx = static_cast<TContext*>(c);
      if (params.IsFolder && FileExists(ctx->Base + params.Name + u"/" + ctx->File)) ctx->Names.push_back(params.Name);
      return false;
    });
  } catch (const EFileError&) {
    // A missing or unreadable parent offers nothing.
  }
  return context.Names;
}

bool IsNewerInstall(const std::u16string& version, const std::u16string& versionFile) {
  if (!FileExists(versionFile)) return false;
  std::u16string text = UTF8ToUnicode(ReadFirstLine(versionFile));
  int32_t a = ParseVersion(version);
  int32_t b = ParseVersion(text);
  // A version that cannot be parsed gives 0 and does not count as newer. "9.2" against "10.1"
  // compares 902 with 1001 and is true.
  return a != 0 && b != 0 && b > a;
}

std::string ReadFirstLine(const std::u16string& fileName) {
  std::ifstream in(UnicodeToUTF8(fileName), std::ios::binary);
  if (!in) return std::string();
  char buffer[1024];
  in.read(buffer, sizeof(buffer));
  // A file shorter than the buffer makes read fail at its end, but gcount still tells how many
  // bytes arrived.
  std::string bytes(buffer, static_cast<size_t>(in.gcount()));
  size_t end = bytes.find_first_of("\r\n");
  return end == std::string::npos ? bytes : bytes.substr(0, end);
}

std::u16string ImportSortKey(const std::u16string& item) {
  std::u16string key = ExtractFileName(ExcludeTrailingBackslash(item));
  // The empty key puts developer folders first, farthest from the preselected last entry. A name
  // without "Beta" gets a very high beta number, so "9.0" sorts behind "9.0 Beta 12". Both
  // searches respect case.
  if (Contains(key, u"Developer")) return std::u16string();
  if (!Contains(key, u"Beta")) key += u" Beta 1000000";
  return key;
}

int32_t CompareImportCandidates(const std::u16string& a, const std::u16string& b) {
  if (&a == &b || a == b) return 0;
  // Different folders can compare equal, for instance two developer ones; the stable sort then
  // keeps their listing order.
  return NaturalCompare(ImportSortKey(a), ImportSortKey(b), false);
}

void SortImportCandidates(std::vector<std::u16string>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const std::u16string& a, const std::u16string& b) {
    return CompareImportCandidates(a, b) < 0;
  });
}

int32_t ParseVersionParts(const std::u16string& text, int32_t* values, int32_t high) {
  int32_t allowed = high + 1;
  if (allowed < 1) return 0;
  values[0] = 0;
  int32_t count = 0;
  for (char16_t c : text) {
    if (c <= 32) {
      if (count == 0) continue;
      break;
    }
    if (c == u'.') {
      // A leading dot implies a zero first part: ".5" gives 0 and 5. With two parts allowed,
      // "9.0.3" stops at the second dot with 9 and 0, and the count is 2.
      int32_t next = count == 0 ? 2 : count + 1;
      if (next > allowed) {
        count = allowed;
        break;
      }
      if (count == 0) values[0] = 0;
      count = next;
      values[count - 1] = 0;
    } else if (c >= u'0' && c <= u'9') {
      if (count == 0) count = 1;
      // 32-bit arithmetic that wraps as the machine does, without undefined overflow.
      values[count - 1] = static_cast<int32_t>(static_cast<uint32_t>(values[count - 1]) * 10u + (c - u'0'));
    } else {
      // Any other character ends the number, so "9.1b" gives 9 and 1, while "v9" gives no parts.
      break;
    }
  }
  return count;
}

int32_t ParseVersion(const std::u16string& text) {
  int32_t parts[2] = {0, 0};
  int32_t count = ParseVersionParts(text, parts, 1);
  if (count < 2) parts[1] = 0;
  if (count < 1) parts[0] = 0;
  // The minor part is a whole number, not a decimal fraction: "9.5" gives 905 and "9.12" gives
  // 912. Digits beyond two are cut from the right, so "9.125" also gives 912.
  int32_t minor = parts[1];
  while (minor >= 100) minor /= 10;
  return static_cast<int32_t>(static_cast<uint32_t>(parts[0]) * 100u + static_cast<uint32_t>(minor));
}

void ImportOldStyleFolders(const std::u16string& source, const std::u16string&) {
  std::u16string aprIni = IncludeTrailingBackslash(source) + u"apr.ini";
  if (!FileExists(aprIni)) return;
  std::u16string documents = GetDocumentsFolder(false, true);
  // Without a documents folder the combined folder would land relative to the
  // current folder: leave the old layout alone.
  if (documents.empty()) return;
  std::u16string combined = documents + u"Glimmerdeck/Styles and Transitions";
  // An existing combined folder is left untouched, so the conversion does not run over it again.
  if (DirectoryExists(combined)) return;
  Ref<TIniFile> ini = MakeRef<TIniFile>();
  if (!ini->LoadFromFile(aprIni)) return;
  std::u16string styles = ini->ReadString(u"Main", u"SlideStylesFolder", std::u16string());
  std::u16string effects = ini->ReadString(u"Main", u"EffectsFolder", std::u16string());
  // Both old folders must be configured and present; a settings file that already names a combined
  // folder needs no conversion.
  if (styles.empty() || effects.empty() || !DirectoryExists(styles) || !DirectoryExists(effects)) return;
  if (!ini->ReadString(u"Main", u"StylesAndEffectsFolder", std::u16string()).empty()) return;
  try {
    MigrateStylesAndTransitions(styles, effects, combined);
  } catch (const std::exception&) {
    // The old folders stay where they are; the program goes on with its defaults.
  }
}

bool MigrateStylesAndTransitions(const std::u16string& stylesFolder, const std::u16string& transitionsFolder,
                                 const std::u16string& baseFolder) {
  std::u16string base = IncludeTrailingBackslash(baseFolder);
  bool moved = false;
  // Each old folder is recognised by its own settings file and handled independently, so the base
  // folder is created in either branch.
  if (FileExists(IncludeTrailingBackslash(stylesFolder) + u"userstyles_v9.ini")) {
    ForceDirectories(base);
    std::u16string target = base + u"Slide Styles";
    // The styles count as moved only when the rename succeeds too.
    if (CopyFolderTree(stylesFolder, target, true, true, true))
      moved = RenameFile(target + u"/userstyles_v9.ini", target + u"/styles.ini");
  }
  if (FileExists(IncludeTrailingBackslash(transitionsFolder) + u"effectuser.ini")) {
    ForceDirectories(base);
    if (CopyFolderTree(transitionsFolder, base + u"Transitions", true, true, true)) moved = true;
  }
  return moved;
}

}  // namespace qv

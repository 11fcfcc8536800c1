// Path strings and folder helpers. Every helper accepts "\" and "/" as separators
// (stored Windows paths still parse); a separator the helpers add is "/". Roots:
// a drive ("C:"), a UNC share ("\\srv\share") or "/" (length 1). A path that begins
// with a single "\" is not rooted: it stays relative to a base folder. Positions
// are 1-based.
#pragma once
#include <cstdint>
#include <string>

namespace qv {

inline bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Set at initialisation: the executable and its folder (with the trailing separator).
extern std::u16string ExeName;
extern std::u16string ProgramFolder;
// Re-decode environment and shell-folder text (UTF-8 read as ANSI). Off on Linux,
// where the environment is already UTF-8.
extern bool EnvironmentRedecode;
// Points the program folder at another tree (tests use the build's dist folder).
void SetProgramFolderForTests(const std::u16string& folder);

std::u16string IncludeTrailingBackslash(const std::u16string& path);
// "/" alone is the root and keeps its separator.
std::u16string ExcludeTrailingBackslash(const std::u16string& path);
int32_t GetPathRootLength(const std::u16string& path);
std::u16string ExtractPathRoot(const std::u16string& path);
// The part before the last separator that stands before the final character; ""
// when there is none. The folder of "/x" is "/".
std::u16string ExtractFileDir(const std::u16string& path, bool includeTrailingBackslash = false);
std::u16string ExtractFileName(const std::u16string& path);
int32_t FindExtensionPos(const std::u16string& path);
int32_t GetExtensionLength(const std::u16string& path);
std::u16string ExtractFileExt(const std::u16string& path);
std::u16string ChangeFileExt(const std::u16string& path, const std::u16string& extension);
std::u16string CombinePath(const std::u16string& folder, const std::u16string& name);
// Drive and UNC paths compare ignoring case as on Windows; "/"-rooted paths exactly.
std::u16string ExtractRelativePath(const std::u16string& baseFolder, const std::u16string& target);
// Same file name: separators alike, case significant (file names on disk are).
bool SameFileName(const std::u16string& a, const std::u16string& b);

bool FileExists(const std::u16string& path);
bool DirectoryExists(const std::u16string& path);
bool ForceDirectories(const std::u16string& path);
bool RemoveFolder(const std::u16string& path);
// Deletes the folder and everything below it. Symbolic links are removed as links:
// what they point to is never entered.
bool DeleteFolder(const std::u16string& path);
// A read-only file is made writable first; raises EFileAccessError ("<code> <path>")
// when the file stays. A missing file is no error.
void ForceDeleteFile(const std::u16string& path);
bool RenameFile(const std::u16string& oldPath, const std::u16string& newPath);
std::u16string GetCurrentFolder(bool includeTrailingBackslash = false);
// A name made absolute where it enters the program: a relative name is joined to the
// base folder (the current folder when baseFolder is empty), "." steps and doubled
// separators go, and ".." steps leave the folder before them as the file system
// would (a symbolic link is resolved first, so "link/.." is the link target's
// parent). A trailing separator stays. Drive and UNC names are kept as they are, and
// so is a relative name when no absolute base folder is known.
std::u16string ExpandFileName(const std::u16string& name, const std::u16string& baseFolder = std::u16string());
bool SetCurrentFolder(const std::u16string& path);
// %NAME% replaced by the variable's value; undefined names stay as they are.
std::u16string ExpandEnvironment(const std::u16string& text);
// NAME or %NAME%; "" when undefined.
std::u16string GetEnvVar(const std::u16string& name);

void InitPaths();
void FinalizePaths();

}  // namespace qv

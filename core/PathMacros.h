// Path macros ("%APPDATA%\Quorvane", "..\Common\%TargetOS%\LibAV") expanded into
// absolute paths: fixed built-ins mapped onto Linux folders, macros registered at
// run time, then the environment. Macro names ignore case. Positions are 1-based.
#pragma once
#include <cstdint>
#include <string>

namespace qv {

// Expands macros and resolves the result against the program folder; "/" separators.
std::u16string ExpandPathMacros(const std::u16string& path);
void ExpandPath(std::u16string& path);
// True when at least one macro was replaced. leadingOnly: only a macro that begins
// at the first character.
bool ExpandMacrosInText(std::u16string& text, bool leadingOnly);
// Position of the "%" that opens the next macro at or after start; 0 when none.
int32_t FindNextMacro(const std::u16string& text, int32_t start, bool leadingOnly);
// The value of one macro (name with or without its "%" signs); "" when undefined.
std::u16string ExpandMacro(const std::u16string& name, bool trailingBackslash = false);
// With onlyIfFolderExists the value is expanded first and stored only when that
// folder exists. True when stored.
bool SetPathMacro(const std::u16string& name, const std::u16string& value, bool onlyIfFolderExists);
// Index of a registered macro; -1 when absent and not added.
int32_t FindPathMacro(const std::u16string& name, bool add);
// The registered value at an index ("" outside the table).
std::u16string PathMacroValue(int32_t index);

// A rooted path (drive, UNC, "/") is returned as it is; leading "..\" groups climb
// the base; a single leading "\" is relative to the base. separator is the one
// the result uses.
std::u16string ResolveRelativePath(const std::u16string& baseFolder, const std::u16string& path,
                                   char16_t separator);
std::u16string ResolveAgainstProgramFolder(const std::u16string& path, char16_t separator = u'/');
std::u16string ResolveAgainstFolder(const std::u16string& path, bool useProgramFolder, char16_t separator = u'/');
char16_t PathSeparatorOf(const std::u16string& path);
// Only a root: "C:", "C:\", "\\srv\share\", "/".
bool IsRootPath(const std::u16string& path);

void InitPathMacros();
void FinalizePathMacros();

}  // namespace qv

// Where Explorer would take icons from: a folder's "desktop.ini", a class's and a file
// extension's DefaultIcon in the registry (extension results cached per process), a
// folder's localised name, and the drive letter of the Windows folder. Only locations
// ("file,index") and names are found here. On Linux the registry has no keys and there is
// no Windows folder, so the lookups answer their defaults unless a test installs a
// registry of its own.
#pragma once
#include <string>

#include "core/Registry.h"

namespace qv {

class TIniFile;

// The first character of the Windows folder, "C" when there is none; computed once.
char16_t GetWindowsDriveLetter();
// "desktop.ini" of the folder (the caller's reference), or nil when missing or unreadable.
TIniFile* LoadDesktopIni(const std::u16string& folder);
// The same, only for a folder that is read-only or a system folder, as Explorer does.
TIniFile* FolderDesktopIni(const std::u16string& path);
// The icon location of a folder from its desktop file; "" when it names none.
std::u16string DesktopIniIcon(TIniFile* ini);
// The DefaultIcon of a class id; "" when the key cannot be opened.
std::u16string ClsidDefaultIcon(const std::u16string& classId);
// The localised name of a folder; "@module,-id" names a string resource of a module.
std::u16string DesktopIniLocalizedName(TIniFile* ini);
// The DefaultIcon of root\prefix\<program id of the extension> (the extension itself when
// it names no program id); "" when a key cannot be opened.
std::u16string RegistryDefaultIcon(HKEY root, const std::u16string& prefix, const std::u16string& extension);
// The icon location of a file extension (with its dot), cached; a bare file name is placed
// in the system folder.
std::u16string GetExtensionIcon(const std::u16string& extension);

// Frees the extension cache.
void FinalizeShellIconLookup();

}  // namespace qv

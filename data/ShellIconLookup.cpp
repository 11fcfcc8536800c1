/*
 * Finds icon locations and folder names in "desktop.ini" files and in the registry. The folder
 * functions take a loaded INI file and read its shell section, going on to the registry when only
 * a class id is given. Extension lookups fold the case, ask the cache, read the registry on a miss
 * and store the normalised location. The cache is shared between threads under one lock, which is
 * not held during registry access.
 */
#include "data/ShellIconLookup.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "core/ByteString.h"
#include "core/FileAPI.h"
#include "core/FileInfo.h"
#include "core/PathMacros.h"
#include "core/Paths.h"
#include "core/UString.h"
#include "data/IniFile.h"

namespace qv {

namespace {

const char16_t kShellClassInfo[] = u".ShellClassInfo";

// 0xFFFF means not computed yet. Threads that meet it together may each ask for the folder and
// store their own answer, so no lock is needed.
std::atomic<uint16_t> WindowsDriveLetter{0xFFFF};

// The extension cache: chained entries behind 4096 bucket heads (entry index + 1).
struct TCacheEntry {
  TByteString Key;  // UTF-8 of the case-folded extension
  std::u16string Value;
  // A plain index into Entries, with -1 ending the chain; bucket heads are one higher, so that 0
  // can mean an empty bucket.
  int32_t Next = -1;
};
constexpr uint32_t kBucketMask = 0xFFF;
std::mutex CacheLock;
std::vector<int32_t> Buckets;
std::vector<TCacheEntry> Entries;

// Callers hold CacheLock.
bool CacheFind(const TByteString& key, std::u16string& value) {
  if (Buckets.empty()) return false;
  // Subtracting one turns the head into an index, and an empty bucket's 0 into -1, which ends the
  // loop at once.
  for (int32_t i = Buckets[key.HashNoCase() & kBucketMask] - 1; i >= 0; i = Entries[i].Next)
    if (Entries[i].Key.CompareText(key) == 0) {
      value = Entries[i].Value;
      return true;
    }
  return false;
}

void CacheAdd(const TByteString& key, const std::u16string& value) {
  if (Buckets.empty()) Buckets.assign(kBucketMask + 1, 0);
  if (Entries.capacity() == 0) Entries.reserve(64);
  const uint32_t bucket = key.HashNoCase() & kBucketMask;
  // The new entry goes in front of the chain. The first one of all gets Next = 0 - 1 = -1, and its
  // bucket then holds 1, the size after the push. Links are indexes, so they stay valid when the
  // vector moves its entries.
  Entries.push_back(TCacheEntry{key, value, Buckets[bucket] - 1});
  Buckets[bucket] = static_cast<int32_t>(Entries.size());
}

// The default value of a key, "" when the key cannot be opened.
std::u16string ReadDefaultValue(HKEY root, const std::u16string& path) {
  if (!RegistryFactory) return std::u16string();
  auto registry = Ref<TRegistry>::Adopt(RegistryFactory());
  if (!registry || !registry->OpenKey(root, path, ramRead)) return std::u16string();
  return registry->ReadStringDefault(std::u16string(), std::u16string());
}

// A string resource of a module. Linux loads no module's resources: not available.
std::u16string LoadModuleString(const std::u16string&, int32_t) { return std::u16string(); }

}  // namespace

char16_t GetWindowsDriveLetter() {
  uint16_t letter = WindowsDriveLetter.load(std::memory_order_acquire);
  if (letter == 0xFFFF) {
    std::u16string folder = GetWindowsFolder();
    letter = folder.empty() ? u'C' : folder[0];
    WindowsDriveLetter.store(letter, std::memory_order_release);
  }
  return static_cast<char16_t>(letter);
}

TIniFile* LoadDesktopIni(const std::u16string& folder) {
  const std::u16string file = IncludeTrailingBackslash(folder) + u"desktop.ini";
  if (!FileExists(file)) return nullptr;
  TIniFile* ini = Create<TIniFile>();
  if (ini->LoadFromFile(file)) return ini;
  // A failed load releases the object here; on success the reference passes to the caller.
  ini->Free();
  return nullptr;
}

TIniFile* FolderDesktopIni(const std::u16string& path) {
  const uint32_t attributes = FileAPI->GetFileAttributes(path);
  // The invalid value has all bits set and would pass both flag tests, so it must be ruled out by
  // name.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
  // Read-only (1) or system (4).
  if (!(attributes & 0x0005)) return nullptr;
  return LoadDesktopIni(path);
}

std::u16string DesktopIniIcon(TIniFile* ini) {
  TIniList* info = TIniFile::FindSection(ini, kShellClassInfo);
  if (!info) return std::u16string();
  // The order sets the priority: IconResource, then IconFile with its index, then CLSID. An entry
  // that is present ends the search even when its text is empty.
  if (TIniItem* resource = info->FindValue(u"IconResource")) return resource->GetString();
  if (TIniItem* file = info->FindValue(u"IconFile")) {
    std::u16string location = file->GetString();
    if (TIniItem* index = info->FindValue(u"IconIndex")) location += u"," + index->GetString();
    return location;
  }
  if (TIniItem* clsid = info->FindValue(u"CLSID")) return ClsidDefaultIcon(clsid->GetString());
  return std::u16string();
}

std::u16string ClsidDefaultIcon(const std::u16string& classId) {
  return ReadDefaultValue(HKEY_CLASSES_ROOT, u"\\CLSID\\" + classId + u"\\DefaultIcon");
}

std::u16string DesktopIniLocalizedName(TIniFile* ini) {
  std::u16string value =
      TIniList::ReadString(TIniFile::FindSection(ini, kShellClassInfo), u"LocalizedResourceName", std::u16string());
  if (value.empty() || value[0] != u'@') return value;
  const std::u16string rest = value.substr(1);
  // Positions count from 1: "@shell32.dll,-21" leaves "shell32.dll,-21" with the comma at 12, so
  // the file is the first 11 characters and the number -21.
  const int32_t comma = LastPos(u',', rest);
  if (comma <= 0) return std::u16string();
  std::u16string file = Copy(rest, 1, comma - 1);
  const int32_t number = TextToIntDef(Copy(rest, comma + 1), 0);
  ExpandPath(file);
  // Only a negative number names a string id. A number that cannot be read becomes 0 and ends here
  // as well.
  if (number >= 0 || !FileExists(file)) return std::u16string();
  return LoadModuleString(file, -number);
}

std::u16string RegistryDefaultIcon(HKEY root, const std::u16string& prefix, const std::u16string& extension) {
  if (!RegistryFactory) return std::u16string();
  std::u16string programId;
  {
    // The inner block releases this registry object before ReadDefaultValue makes its own.
    auto registry = Ref<TRegistry>::Adopt(RegistryFactory());
    if (!registry || !registry->OpenKey(root, prefix + extension, ramRead)) return std::u16string();
    programId = registry->ReadStringDefault(std::u16string(), std::u16string());
  }
  if (programId.empty()) programId = extension;
  return ReadDefaultValue(root, prefix + programId + u"\\DefaultIcon");
}

std::u16string GetExtensionIcon(const std::u16string& extension) {
  // Folding first lets ".TXT" and ".txt" share one cache entry.
  const std::u16string folded = FoldCase(extension);
  const TByteString key = TByteString::FromText(folded);
  {
    std::lock_guard<std::mutex> lock(CacheLock);
    std::u16string cached;
    if (CacheFind(key, cached)) return cached;
  }
  // The registry is read outside the lock.
  std::u16string result = RegistryDefaultIcon(HKEY_CLASSES_ROOT, u"\\", folded);
  if (result.empty()) result = RegistryDefaultIcon(HKEY_CURRENT_USER, u"\\SOFTWARE\\Classes\\", folded);
  // Such short results skip the cache, so the registry is asked again on the next call.
  if (Length(result) < 2) return result;

  const int32_t comma = LastPos(u',', result);
  std::u16string file = comma > 0 ? Copy(result, 1, comma - 1) : result;
  // The index keeps its comma so that it can be appended unchanged: "shell.dll,3" splits into
  // "shell.dll" and ",3" and ends as "%SystemRoot%\system32\shell.dll,3".
  const std::u16string index = comma > 0 ? Copy(result, comma) : std::u16string();
  // Quotes enclose the file alone, as in "C:\a.exe",1, so they can be matched only after the index
  // is cut off.
  if (Length(file) >= 2 && file.front() == u'"' && file.back() == u'"') file = file.substr(1, file.size() - 2);
  if (file.find(u'\\') == std::u16string::npos) file = u"%SystemRoot%\\system32\\" + file;
  result = file + index;

  std::lock_guard<std::mutex> lock(CacheLock);
  // The lock was released during the registry read, so the key is looked up again; otherwise one
  // extension could get two entries.
  std::u16string cached;
  if (CacheFind(key, cached)) return cached;  // another thread was first
  CacheAdd(key, result);
  return result;
}

void FinalizeShellIconLookup() {
  std::lock_guard<std::mutex> lock(CacheLock);
  // Both vectors must be emptied together, since the heads point into Entries. Empty Buckets make
  // CacheFind miss and CacheAdd start afresh.
  Buckets.clear();
  Buckets.shrink_to_fit();
  Entries.clear();
  Entries.shrink_to_fit();
}

}  // namespace qv

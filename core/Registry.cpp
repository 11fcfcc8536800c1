/*
 * Turns calls that answer with Windows error codes into virtual methods that answer true or false,
 * and builds the open-key state and text reading on top of them. Reads go from ReadStringDefault
 * through ReadString and GetValueSize to QueryValue, so a descendant that overrides QueryValue
 * also changes what the string readers return. Key is meaningful just while KeyOpen is true.
 * Unless a factory is assigned directly, RegistryFactory is null until InitRegistry runs, and it
 * is null again after FinalizeRegistry.
 */
#include "core/Registry.h"

#include <vector>

#include "core/FileAPI.h"

namespace qv {

TRegistryFactoryFunc RegistryFactory = nullptr;

namespace {

// The registry stand-in: no key exists and none can be made, so each call answers as
// Windows does for a missing key. Nothing here reaches the file system.
int32_t RegEnumKeyExW(HKEY, uint32_t, char16_t*, uint32_t*) { return ERROR_NO_MORE_ITEMS; }
int32_t RegCreateKeyExW(HKEY, const std::u16string&, uint32_t, HKEY*) { return ERROR_ACCESS_DENIED; }
int32_t RegDeleteKeyW(HKEY, const std::u16string&) { return ERROR_FILE_NOT_FOUND; }
int32_t RegOpenKeyExW(HKEY, const std::u16string&, uint32_t, HKEY*) { return ERROR_FILE_NOT_FOUND; }
int32_t RegCloseKey(HKEY) { return ERROR_INVALID_HANDLE; }
int32_t RegSaveKeyW(HKEY, const std::u16string&) { return ERROR_INVALID_HANDLE; }
int32_t RegEnumValueW(HKEY, uint32_t, char16_t*, uint32_t*, uint32_t*, uint32_t*, uint8_t*) {
  return ERROR_NO_MORE_ITEMS;
}
int32_t RegDeleteValueW(HKEY, const std::u16string&) { return ERROR_FILE_NOT_FOUND; }
int32_t RegQueryValueExW(HKEY, const std::u16string&, uint32_t*, uint8_t*, uint32_t*) { return ERROR_FILE_NOT_FOUND; }
int32_t RegSetValueExW(HKEY, const std::u16string&, uint32_t, const void*, uint32_t) { return ERROR_INVALID_HANDLE; }

// The extended save call, bound at initialisation when the system offers it (never here).
using TRegSaveKeyEx = int32_t (*)(HKEY key, const std::u16string& fileName, uint32_t flags);
TRegSaveKeyEx RegSaveKeyExBound = nullptr;
constexpr uint32_t REG_STANDARD_FORMAT = 1;

// Indexed by ramRead, ramWrite and ramAll (0, 1, 2), so the order must follow that enum.
constexpr uint32_t kAccessOfMode[3] = {KEY_READ, KEY_WRITE, KEY_ALL_ACCESS};

}  // namespace

// The key is closed before the base clean-up, while the object is still complete, so an overridden
// CloseKey is still the one that gets called.
void TRegistry::Destroy() {
  CloseCurrent();
  TRefObject::Destroy();
}

bool TRegistry::EnumKey(HKEY key, uint32_t index, std::u16string& name) {
  std::vector<char16_t> buffer(260);
  uint32_t length = static_cast<uint32_t>(buffer.size());
  int32_t rc = RegEnumKeyExW(key, index, buffer.data(), &length);
  if (rc == ERROR_MORE_DATA) {
    // A reported length above 260 is taken as the need, plus one for the terminator: 300 gives a
    // buffer of 301. A smaller report does not tell the need, so 16384 characters are tried
    // instead. There is one retry; if it fails as well, the result is false and name keeps its old
    // content.
    uint32_t size = length > buffer.size() ? length + 1 : 16384;
    buffer.assign(size, 0);
    length = size;
    rc = RegEnumKeyExW(key, index, buffer.data(), &length);
  }
  if (rc != static_cast<int32_t>(ERROR_SUCCESS)) return false;
  // Keeps assign inside the buffer should the call report more characters than it was given room
  // for.
  if (length > buffer.size()) length = static_cast<uint32_t>(buffer.size());
  name.assign(buffer.data(), length);
  return true;
}

bool TRegistry::CreateKey(HKEY key, const std::u16string& subKey, uint32_t access, HKEY& result) {
  return RegCreateKeyExW(key, subKey, access, &result) == 0;
}

bool TRegistry::DeleteKey(HKEY key, const std::u16string& subKey) { return RegDeleteKeyW(key, subKey) == 0; }

bool TRegistry::OpenKeyEx(HKEY key, const std::u16string& subKey, uint32_t access, HKEY& result) {
  return RegOpenKeyExW(key, subKey, access, &result) == 0;
}

bool TRegistry::CloseKey(HKEY key) { return RegCloseKey(key) == 0; }

bool TRegistry::SaveKey(HKEY key, const std::u16string& fileName) {
  // Once the extended call is bound its answer is final: a failure there does not fall back to
  // RegSaveKeyW.
  if (RegSaveKeyExBound) return RegSaveKeyExBound(key, fileName, REG_STANDARD_FORMAT) == 0;
  return RegSaveKeyW(key, fileName) == 0;
}

bool TRegistry::EnumValue(HKEY key, uint32_t index, char16_t* name, uint32_t& nameLength, uint32_t* type,
                          uint32_t* dataSize, uint8_t* data) {
  return RegEnumValueW(key, index, name, &nameLength, type, dataSize, data) == 0;
}

bool TRegistry::DeleteValue(HKEY key, const std::u16string& name) { return RegDeleteValueW(key, name) == 0; }

bool TRegistry::QueryValue(HKEY key, const std::u16string& name, uint32_t* type, uint8_t* data, uint32_t* dataSize) {
  return RegQueryValueExW(key, name, type, data, dataSize) == 0;
}

bool TRegistry::SetValue(HKEY key, const std::u16string& name, uint32_t type, const void* data, uint32_t size) {
  return RegSetValueExW(key, name, type, data, size) == 0;
}

bool TRegistry::SetValueEx(HKEY key, const std::u16string& name, uint32_t type, const void* data, uint32_t,
                           uint32_t size) {
  return RegSetValueExW(key, name, type, data, size) == 0;
}

bool TRegistry::OpenKey(HKEY root, const std::u16string& path, int32_t mode) {
  // The previous key is closed first, so a failed open leaves no key open rather than the old one.
  CloseCurrent();
  // A mode outside 0 to 2 gets read access instead of indexing past the table.
  uint32_t access = mode >= 0 && mode <= 2 ? kAccessOfMode[mode] : KEY_READ;
  HKEY opened = 0;
  if (!OpenKeyEx(root, path, access, opened)) return false;
  Key = opened;
  KeyOpen = true;
  return true;
}

void TRegistry::CloseCurrent() {
  if (!KeyOpen) return;
  // The result is ignored: KeyOpen is cleared even when the close fails, so the same handle is not
  // closed twice.
  CloseKey(Key);
  KeyOpen = false;
}

int32_t TRegistry::GetValueSize(const std::u16string& name) {
  if (!KeyOpen) return -1;
  uint32_t size = 0;
  if (!QueryValue(Key, name, nullptr, nullptr, &size)) return -1;
  // A size above 0x7FFFFFFF would turn negative as int32_t and could not be told from an error, so
  // it counts as one.
  return size > 0x7FFFFFFFu ? -1 : static_cast<int32_t>(size);
}

bool TRegistry::ReadString(const std::u16string& name, std::u16string& text) {
  text.clear();
  int32_t size = GetValueSize(name);
  if (size < 0) return false;
  // One or two bytes hold at most the terminating zero, so the value exists but its text is empty.
  // Without this exit the length computed below would be -1 for a size of 0 to 1.
  if (size < 3) return true;
  // Room for every byte the value holds, also for an odd size.
  std::vector<char16_t> buffer((static_cast<size_t>(size) + 1) / 2, 0);
  uint32_t dataSize = static_cast<uint32_t>(buffer.size() * 2);
  if (!QueryValue(Key, name, nullptr, reinterpret_cast<uint8_t*>(buffer.data()), &dataSize)) return false;
  // The last whole character is left out as the terminator: 10 bytes give a buffer of 5 characters
  // and a text of 4, and 7 bytes give a buffer of 4 and a text of 2.
  text.assign(buffer.data(), static_cast<size_t>(size / 2 - 1));
  return true;
}

// The default stands in for a failed read, not for an empty value: a value that exists without
// text gives an empty string.
std::u16string TRegistry::ReadStringDefault(const std::u16string& name, const std::u16string& def) {
  std::u16string text;
  return ReadString(name, text) ? text : def;
}

TRegistry* CreateRegistry() { return Create<TRegistry>(); }

void InitRegistry() {
  // The extended save call would be looked up in the system's registry library; Linux
  // has none, so SaveKey keeps its fallback.
  RegSaveKeyExBound = nullptr;
  RegistryFactory = &CreateRegistry;
}

void FinalizeRegistry() { RegistryFactory = nullptr; }

}  // namespace qv

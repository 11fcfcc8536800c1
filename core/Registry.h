// A thin object over the registry: one open key at a time, values read as strings, the
// raw operations as virtual methods (true exactly when the call answers ERROR_SUCCESS).
// Linux has no registry: the raw calls go to a stand-in whose keys do not exist, so every
// lookup takes its default and nothing on the system is touched. Code obtains instances
// through RegistryFactory; tests install a factory of their own to serve keys.
#pragma once
#include <cstdint>
#include <string>

#include "core/RefObject.h"

namespace qv {

using HKEY = uintptr_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr HKEY HKEY_USERS = 0x80000003u;

constexpr uint32_t KEY_READ = 0x20019u;
constexpr uint32_t KEY_WRITE = 0x20006u;
constexpr uint32_t KEY_ALL_ACCESS = 0xF003Fu;

constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;

constexpr int32_t ERROR_MORE_DATA = 234;
constexpr int32_t ERROR_NO_MORE_ITEMS = 259;

// Access modes of TRegistry::OpenKey.
enum : int32_t { ramRead = 0, ramWrite = 1, ramAll = 2 };

class TRegistry : public TRefObject {
  QV_CLASS(TRegistry, TRefObject)
 public:
  // Closes the open key.
  void Destroy() override;

  // ---- Raw operations
  // Names longer than 260 characters are fetched again at the reported size.
  virtual bool EnumKey(HKEY key, uint32_t index, std::u16string& name);
  virtual bool CreateKey(HKEY key, const std::u16string& subKey, uint32_t access, HKEY& result);
  virtual bool DeleteKey(HKEY key, const std::u16string& subKey);
  virtual bool OpenKeyEx(HKEY key, const std::u16string& subKey, uint32_t access, HKEY& result);
  virtual bool CloseKey(HKEY key);
  virtual bool SaveKey(HKEY key, const std::u16string& fileName);
  // name: a buffer of nameLength characters; nameLength receives the name's length.
  virtual bool EnumValue(HKEY key, uint32_t index, char16_t* name, uint32_t& nameLength, uint32_t* type,
                         uint32_t* dataSize, uint8_t* data);
  virtual bool DeleteValue(HKEY key, const std::u16string& name);
  // data may be nil (size query); dataSize holds the buffer's size and receives the value's.
  virtual bool QueryValue(HKEY key, const std::u16string& name, uint32_t* type, uint8_t* data, uint32_t* dataSize);
  virtual bool SetValue(HKEY key, const std::u16string& name, uint32_t type, const void* data, uint32_t size);
  // The same call as SetValue; reserved is ignored.
  virtual bool SetValueEx(HKEY key, const std::u16string& name, uint32_t type, const void* data, uint32_t reserved,
                          uint32_t size);

  // ---- Current key
  // Closes any open key, then opens root\path with the mode's access (ramRead ...).
  bool OpenKey(HKEY root, const std::u16string& path, int32_t mode);
  void CloseCurrent();
  // The data size of a value of the open key; -1 without a key or when the query fails.
  int32_t GetValueSize(const std::u16string& name);
  // A value as text without its terminating zero; false (and empty) when it cannot be read.
  bool ReadString(const std::u16string& name, std::u16string& text);
  std::u16string ReadStringDefault(const std::u16string& name, const std::u16string& def);

  HKEY Key = 0;
  bool KeyOpen = false;
};

// The factory hook: a new registry object (the caller's reference).
using TRegistryFactoryFunc = TRegistry* (*)();
extern TRegistryFactoryFunc RegistryFactory;
// The default factory.
TRegistry* CreateRegistry();

// Installs the default factory (and binds the optional save call, which Linux lacks).
void InitRegistry();
void FinalizeRegistry();

}  // namespace qv

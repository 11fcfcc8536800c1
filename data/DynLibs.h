// Dynamically loaded libraries: load by name or by a path with macros, look up
// entry points, free on unload or release. Nothing raises: a library that cannot
// be loaded leaves the handle nil, a missing export gives nil.
#pragma once
#include <string>

#include "core/RefObject.h"

namespace qv {

class TLib : public TRefObject {
  QV_CLASS(TLib, TRefObject)
 public:
  // With a name, loads at once.
  explicit TLib(const std::u16string& name = std::u16string(), bool expand = false);
  // Unloads, then the root clean-up.
  void Destroy() override;

  // Unloads first. With expand the name goes through ExpandPathMacros and is loaded
  // only when that file exists; without it the system's library search applies.
  // True when a handle was obtained.
  virtual bool Load(const std::u16string& name, bool expand);
  // Frees the library once and clears Handle, Name and Path; nothing when unloaded.
  void Unload();
  // The address of an export; nil when unloaded or missing.
  void* GetProc(const std::u16string& name) const;
  // The same, also for a nil TLib.
  static void* GetProc(const TLib* lib, const std::u16string& name);

  bool Loaded() const { return Handle != nullptr; }
  // Why the last Load or GetProc failed (the loader's text), "" after success.
  const std::string& LastError() const { return FLastError; }

  std::u16string Name;
  std::u16string Path;
  void* Handle = nullptr;

 private:
  mutable std::string FLastError;
};

// The platform loader: a handle or nil.
void* LoadDynLib(const std::u16string& fileName);
void FreeDynLib(void* handle);
// Why the last LoadDynLib or GetDynLibProc of this thread failed, in the loader's words.
std::string DynLibErrorText();
// nil when the handle is nil or the export is missing.
void* GetDynLibProc(void* handle, const std::u16string& name);
// Releases the object in the variable and clears the variable.
void TLibFreeAndNil(TLib*& variable);

}  // namespace qv

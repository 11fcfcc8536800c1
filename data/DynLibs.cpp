/*
 * Wraps the platform's dlopen, dlsym and dlclose twice: as TLib, which owns one handle and keeps
 * its own error text, and as plain functions on raw handles. The loader's error state is cleared
 * before each load or lookup, so that a text read afterwards belongs to that call.
 */
#include "data/DynLibs.h"

#include <dlfcn.h>

#include "core/FileAPI.h"
#include "core/PathMacros.h"
#include "core/Paths.h"
#include "core/UString.h"

namespace qv {

namespace {

std::string LoaderError() {
  // dlerror hands out a message once and then forgets it, so a second call without a new failure
  // gives "unknown error".
  const char* e = dlerror();
  return e ? e : "unknown error";
}

}  // namespace

TLib::TLib(const std::u16string& name, bool expand) {
  // During construction this virtual call runs TLib::Load, not an override in a derived class.
  if (!name.empty()) Load(name, expand);
}

void TLib::Destroy() {
  Unload();
  TRefObject::Destroy();
}

bool TLib::Load(const std::u16string& name, bool expand) {
  Unload();
  // Name and Path are set before the attempt and stay set when it fails; only Handle tells whether
  // a library is loaded.
  Name = name;
  FLastError.clear();
  if (expand) {
    Path = ExpandPathMacros(name);
    if (!FileExists(Path)) {
      FLastError = UnicodeToUTF8(Path) + ": file not found";
      return false;
    }
  } else {
    Path = name;
  }
  dlerror();
  // Bound at once, so a library whose own dependencies are missing fails here.
  Handle = dlopen(PathToSystem(Path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Handle) FLastError = LoaderError();
  return Handle != nullptr;
}

void TLib::Unload() {
  if (!Handle) return;
  void* h = Handle;
  // Cleared before dlclose, so exit code of the library that gets back here finds the object
  // already unloaded.
  Handle = nullptr;
  Name.clear();
  Path.clear();
  dlclose(h);
}

void* TLib::GetProc(const std::u16string& name) const {
  if (!Handle) return nullptr;
  dlerror();
  void* p = dlsym(Handle, UnicodeToUTF8(name).c_str());
  FLastError = p ? std::string() : LoaderError();
  return p;
}

void* TLib::GetProc(const TLib* lib, const std::u16string& name) { return lib ? lib->GetProc(name) : nullptr; }

void* LoadDynLib(const std::u16string& fileName) {
  if (fileName.empty()) return nullptr;
  dlerror();
  return dlopen(PathToSystem(fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
}

void FreeDynLib(void* handle) {
  if (handle) dlclose(handle);
}

void* GetDynLibProc(void* handle, const std::u16string& name) {
  if (!handle) return nullptr;
  dlerror();
  return dlsym(handle, UnicodeToUTF8(name).c_str());
}

std::string DynLibErrorText() { return LoaderError(); }

void TLibFreeAndNil(TLib*& variable) {
  TLib* lib = variable;
  // Cleared before the release, so code run by the clean-up no longer finds the object through the
  // variable.
  variable = nullptr;
  TRefObject::Free(lib);
}

}  // namespace qv

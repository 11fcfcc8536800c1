/*
 * Gives access to the resources compiled into the running program, and to no other module's.
 * WinResSourceFactory heads a chain of factories: it takes executables and libraries itself and
 * passes other names to the factory it replaced. The module handle is only an address to compare
 * with: LoadResourceModule hands it out for the program's own file, and GetData serves data only
 * when the source holds it.
 */
#include "imaging/WinResUtils.h"

#include <algorithm>

#include "core/FileStreams.h"
#include "core/PathMacros.h"
#include "core/Paths.h"

namespace qv {

namespace {

// A distinct address standing for the program's own module.
char OwnModuleTag;

TResSourceFactory PreviousFactory = nullptr;

// A numbered type arrives as Kind 2 with the number as decimal text, so the number is compared as
// a string.
bool IsNumberedType(const TResType& type, uint32_t number) {
  return type.Kind == 2 && type.Name == Latin1ToUnicode(std::to_string(number));
}

TResSource* WinResSourceFactory(const std::u16string& fileName) {
  std::u16string ext = ExtractFileExt(fileName);
  // The program's own file is recognised by its path as well, whatever its extension.
  bool executable = CompareStrings(ext, u".dll", true) == 0 || CompareStrings(ext, u".exe", true) == 0 ||
                    (!fileName.empty() && SameFileName(ExpandPathMacros(fileName), ExeName));
  if (!executable) return PreviousFactory ? PreviousFactory(fileName) : nullptr;
  void* module = LoadResourceModule(fileName);
  // An executable that is not this program ends here with nil and is not offered to the previous
  // factory.
  if (!module) return nullptr;
  TWinResSource* source = Create<TWinResSource>();
  source->Attach(fileName, module, true);
  return source;
}

}  // namespace

void* const OwnModuleHandle = &OwnModuleTag;

void TWinResSource::Destroy() {
  Close();
  TResSource::Destroy();
}

bool TWinResSource::Attach(const std::u16string& fileName, void* module, bool owned) {
  Close();
  Module = module;
  OwnsModule = owned;
  FileName = fileName;
  return Module != nullptr;
}

void TWinResSource::Close() {
  // The program's own module is never freed; no other module is ever loaded.
  Module = nullptr;
  OwnsModule = false;
}

TResList* TWinResSource::ListNames(const TResType&, int32_t) { return nullptr; }

bool TWinResSource::GetData(TBytes& bytes, const TResType& type, const std::u16string& name) {
  // Emptied first, so a failed call leaves no old data; a resource of zero length also counts as a
  // failure.
  bytes.clear();
  if (Module != OwnModuleHandle || !IsNumberedType(type, RT_RCDATA)) return false;
  auto stream = Ref<TResourceStream>::Adopt(LoadResourceStream(name, RT_RCDATA));
  if (!stream) return false;
  bytes.assign(stream->Memory(), stream->Memory() + stream->GetSize());
  return !bytes.empty();
}

void* LoadResourceModule(const std::u16string& fileName) {
  if (fileName.empty()) return nullptr;
  return SameFileName(ExpandPathMacros(fileName), ExeName) ? OwnModuleHandle : nullptr;
}

TImage* ExtractIconImage(const std::u16string&, int32_t, int32_t width, int32_t height) {
  const int32_t size = std::max(width, height);
  if (size <= 0 || size >= 65536) return nullptr;
  // There is no shell to extract icons from: its extraction answers E_NOTIMPL, as a
  // missing function does, and there is nothing to draw.
  return nullptr;
}

TImage* ExtractIconByLocation(const std::u16string& location, int32_t width, int32_t height) {
  std::u16string file;
  int32_t index = 0;
  SplitIconLocation(location, file, index);
  return ExtractIconImage(file, index, width, height);
}

void InitWinResUtils() {
  // Call this once before finalizing: a second call would save this factory as its own
  // predecessor, and other file names would then recurse without end.
  PreviousFactory = ResourceSourceFactory;
  ResourceSourceFactory = &WinResSourceFactory;
}

void FinalizeWinResUtils() {
  // Restored only while this factory is still the head, so one installed later is not dropped.
  if (ResourceSourceFactory == &WinResSourceFactory) ResourceSourceFactory = PreviousFactory;
  PreviousFactory = nullptr;
}

}  // namespace qv

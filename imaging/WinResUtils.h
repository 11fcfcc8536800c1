// Resources of executables and libraries. Linux cannot load another program's resources:
// the one module there is the program itself, whose resources are the compiled-in table
// of named blobs (RT_RCDATA, numbered type 10); anything else is "not available". Icons
// extracted by the shell are not available either.
#pragma once
#include <cstdint>
#include <string>

#include "imaging/ResUtils.h"

namespace qv {

class TImage;

constexpr uint32_t RT_ICON_TYPE = 3;
constexpr uint32_t RT_GROUP_ICON_TYPE = 14;

class TWinResSource : public TResSource {
  QV_CLASS(TWinResSource, TResSource)
 public:
  void Destroy() override;
  // Closes any previous module, keeps the module and the name; true when the module is
  // not nil.
  bool Attach(const std::u16string& fileName, void* module, bool owned);
  void Close();
  // Nil: the compiled-in table cannot be listed, and no other module exists.
  TResList* ListNames(const TResType& type, int32_t maxCount) override;
  // RT_RCDATA resources of the program itself; nothing else.
  bool GetData(TBytes& bytes, const TResType& type, const std::u16string& name) override;

  void* Module = nullptr;
  bool OwnsModule = false;
};

// The module of a file loaded for its resources (after path macros): the program's own
// executable gives OwnModuleHandle, any other file nil.
void* LoadResourceModule(const std::u16string& fileName);
extern void* const OwnModuleHandle;

// The shell's icon for a file and index at width x height; nil when the shell cannot give
// one (always here: the extraction answers E_NOTIMPL).
TImage* ExtractIconImage(const std::u16string& fileName, int32_t index, int32_t width, int32_t height);
TImage* ExtractIconByLocation(const std::u16string& location, int32_t width, int32_t height);

// Installs the source factory for executables and libraries (keeping the one before it).
void InitWinResUtils();
void FinalizeWinResUtils();

}  // namespace qv

// How modules below the show reach the files of a project: streams by name and shared
// images by name. The show's file accessor implements it; generated images (shadows,
// buttons, masks) fetch their sources through it.
#pragma once
#include <string>

namespace qv {

class TImage;
class TStream;

class TProjectFileAccessor {
 public:
  virtual ~TProjectFileAccessor() = default;
  // Finds the file (in/out); false when it cannot be found.
  virtual bool ResolveFileName(std::u16string& name) = 0;
  // A plain read-only file stream (one reference for the caller) or nil.
  virtual TStream* OpenFileStream(const std::u16string& name) = 0;
  // A stream through the accessor's own source (one reference for the caller) or nil.
  virtual TStream* OpenStream(const std::u16string& name) = 0;
  // The shared, cached image of a name (one reference for the caller) or nil.
  virtual TImage* GetImageHandle(const std::u16string& name) = 0;
};

}  // namespace qv

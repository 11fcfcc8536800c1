// The part of the project file access that lower libraries call: open a file of the
// show by name. The scene library installs the real accessor; lower code only sees this.
#pragma once
#include <string>

#include "core/RefObject.h"

namespace qv {

class TStream;

class TFileAccessor : public TRefObject {
  QV_CLASS(TFileAccessor, TRefObject)
 public:
  // A stream (the caller's reference) or nil when the show has no such file.
  virtual TStream* OpenStream(const std::u16string& name) = 0;
};

}  // namespace qv

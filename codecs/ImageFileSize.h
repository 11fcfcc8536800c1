// The pixel size of a picture file read from its header alone (PNG, JPEG, GIF, BMP),
// without decoding it; other kinds through the registered image loaders.
#pragma once
#include <string>

#include "core/Geometry.h"

namespace qv {

// False, with size (0, 0), when the file cannot be opened or its kind or header is
// not understood.
bool GetImageFileSize(const std::u16string& fileName, TSize& size);

}  // namespace qv

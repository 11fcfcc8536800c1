// The pixel size of a picture file, as cheaply as possible: PNG, GIF, BMP and packed
// graphics containers from a few header bytes, JPEG and every other kind through the
// registered image loaders (whose stores read headers only until a bitmap is asked for).
#pragma once
#include <cstdint>
#include <string>

#include "core/Geometry.h"

namespace qv {

class TStream;

// 0 x 0 when the file is missing or nothing could be read; sizes above 65535 keep their
// low 16 bits. The kind is chosen by the extension, whatever its case.
void GetImageFileSize(const std::u16string& path, uint16_t& width, uint16_t& height);
// The same sizes; false, with (0, 0), when either is 0.
bool GetImageFileSize(const std::u16string& path, TSize& size);

// Two bytes, the first the high one; a short read is not an error.
uint16_t ReadBigEndianWord(TStream* stream);

}  // namespace qv

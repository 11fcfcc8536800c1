#include "data/ColorCacheHook.h"

namespace qv {

TColorCacheHook ColorCacheHook = nullptr;

}  // namespace qv

#include "encoding/Encoding.h"

namespace qv {

// The encoder loads FFmpeg through the media library's loader when it is made; there
// is no registry to fill yet.
void InitEncoding() {}
void FinalizeEncoding() {}

}  // namespace qv

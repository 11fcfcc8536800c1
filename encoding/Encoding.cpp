#include "encoding/Encoding.h"

#include "encoding/ProgramData.h"

namespace qv {

// The encoder loads FFmpeg through the media library's loader when it is made; the
// program data installs the translator that reads the language files.
void InitEncoding() { InitProgramData(); }
void FinalizeEncoding() { FinalizeProgramData(); }

}  // namespace qv

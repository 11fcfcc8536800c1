#include "app/App.h"

#include "app/CommandLine.h"
#include "app/EncoderProgData.h"

namespace qv {

// The converter's program context is installed last, so it is the one in use.
void InitApp() {
  InitCommandLine();
  InstallEncoderProgData();
}

void FinalizeApp() {
  ReleaseProgContext();
  FinalizeCommandLine();
}

}  // namespace qv

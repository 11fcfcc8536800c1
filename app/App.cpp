#include "app/App.h"

#include "app/CommandLine.h"

namespace qv {

void InitApp() { InitCommandLine(); }

void FinalizeApp() { FinalizeCommandLine(); }

}  // namespace qv

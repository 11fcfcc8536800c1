#include <string>

#include "data/IniFile.h"
#include "legacy_import/KroConverter.h"

namespace qv {

// The upgrade steps of the older minor versions are not connected yet: such a project
// does not open rather than opening half converted.
void TKroConverter1::Upgrade(TIniFile* /*tree*/) {
  throw EProjectUpgradeError("Project version " + std::to_string(SourceVersion) + " cannot be upgraded yet");
}

}  // namespace qv

#include "data/Data.h"

#include "data/OptionsStore.h"
#include "data/ShellIconLookup.h"
#include "data/StartupConfig.h"
#include "data/TextConverter.h"
#include "data/VirtFileSystem.h"
#include "data/XmlEntity.h"

namespace qv {

// Module initialisation of the data library, in the fixed order of its modules.
// Each module adds its step here.
void InitData() {
  InitOptionsStore();
  InitStartupConfig();
  InitTextConverters();
  InitXmlEntities();
}

void FinalizeData() {
  FinalizeVirtFileSystem();
  FinalizeShellIconLookup();
  FinalizeXmlEntities();
  FinalizeTextConverters();
  FinalizeStartupConfig();
  FinalizeOptionsStore();
}

}  // namespace qv

#include "controls/Controls.h"

#include "controls/BidiText.h"
#include "controls/StylesStore.h"

namespace qv {

void RegisterControlsResources();  // generated from controls/styles.txt

void InitControls() {
  RegisterControlsResources();
  InitStylesStore();
  InitBidiText();
}

void FinalizeControls() { FinalizeStylesStore(); }

}  // namespace qv

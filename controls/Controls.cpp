#include "controls/Controls.h"

#include "controls/BidiText.h"
#include "controls/DrawFrame.h"
#include "controls/StdControls.h"
#include "controls/StyledButtons.h"
#include "controls/StylesStore.h"

namespace qv {

void RegisterControlsResources();  // generated from controls/styles.txt

void InitControls() {
  RegisterControlsResources();
  InitStylesStore();
  InitBidiText();
  InitStdControls();
  InitStyledButtons();
}

void FinalizeControls() {
  // Handlers released since the last event are returned at program end.
  FreeDeferredHandlers();
  FinalizeStyledButtons();
  FinalizeStdControls();
  FinalizeStylesStore();
}

}  // namespace qv

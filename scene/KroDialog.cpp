/*
 * Draws the children from a copied list, then commits the dialog's state with recurse off.
 */
#include "scene/KroDialog.h"

#include "scene/DrawerCalls.h"

namespace qv {

void TKroDialog::DrawTo(T3DDrawer* drawer) {
  for (TKroObject* child : std::vector<TKroObject*>(Children)) {
    if (drawer)
      DrawItemTreeOn(drawer, child);
    else
      child->DrawTo(nullptr);
  }
  CommitState(false);
}

}  // namespace qv

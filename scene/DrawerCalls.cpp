#include "scene/DrawerCalls.h"

#include "slide_render/Drawer3D.h"

namespace qv {

bool DrawItemTreeOn(T3DDrawer* drawer, TDrawItem* item) { return drawer->DrawItemTree(item); }

}  // namespace qv

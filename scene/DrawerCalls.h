// The slide drawer's calls the scene objects make, kept in their own unit so that the
// object modules need not see the drawer's whole header.
#pragma once

namespace qv {

class T3DDrawer;
class TDrawItem;

bool DrawItemTreeOn(T3DDrawer* drawer, TDrawItem* item);

}  // namespace qv

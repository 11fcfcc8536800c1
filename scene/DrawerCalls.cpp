/*
 * Passes the scene objects' drawing requests on to the slide drawer. DrawMaskedOn and DrawImageOn
 * go through replaceable procedure pointers that start at the direct versions, and a null pointer
 * falls back to them. DrawItemTreeOn calls the drawer straight away and so needs a non-null one.
 */
#include "scene/DrawerCalls.h"

#include "slide_render/Drawer3D.h"

namespace qv {

bool DrawItemTreeOn(T3DDrawer* drawer, TDrawItem* item) { return drawer->DrawItemTree(item); }

namespace {
void DrawMaskedDirect(T3DDrawer* drawer, TDrawItem* mask, TDrawItem* content, TImage* tile, float opacity,
                      int32_t mode, const TFloatPoint& strength, const T3DPoint& shifts) {
  // The null check sits in the direct version; a replacement receives the drawer pointer
  // unchecked.
  if (drawer) drawer->DrawMasked(mask, content, tile, opacity, mode, strength, shifts);
}

void DrawImageDirect(T3DDrawer* drawer, TImage* image, const TPlacement& placement, const TImageDrawParams& params) {
  if (drawer) drawer->DrawImage(image, placement, params);
}
}  // namespace

TDrawMaskedProc DrawMaskedProc = &DrawMaskedDirect;
TDrawImageProc DrawImageProc = &DrawImageDirect;

void DrawMaskedOn(T3DDrawer* drawer, TDrawItem* mask, TDrawItem* content, TImage* tile, float opacity, int32_t mode,
                  const TFloatPoint& strength, const T3DPoint& shifts) {
  (DrawMaskedProc ? DrawMaskedProc : &DrawMaskedDirect)(drawer, mask, content, tile, opacity, mode, strength, shifts);
}

void DrawImageOn(T3DDrawer* drawer, TImage* image, const TPlacement& placement, const TImageDrawParams& params) {
  (DrawImageProc ? DrawImageProc : &DrawImageDirect)(drawer, image, placement, params);
}

}  // namespace qv

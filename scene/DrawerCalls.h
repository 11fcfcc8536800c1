// The slide drawer's calls the scene objects make, kept in their own unit so that the
// object modules need not see the drawer's whole header.
#pragma once
#include <cstdint>

#include "core/Geometry.h"

namespace qv {

class T3DDrawer;
class TDrawItem;
class TImage;
struct TPlacement;
struct TImageDrawParams;

bool DrawItemTreeOn(T3DDrawer* drawer, TDrawItem* item);

// Content through a mask (the drawer's DrawMasked); replaceable so that tests can watch
// what the mask objects ask for.
using TDrawMaskedProc = void (*)(T3DDrawer* drawer, TDrawItem* mask, TDrawItem* content, TImage* tile,
                                 float opacity, int32_t mode, const TFloatPoint& strength, const T3DPoint& shifts);
extern TDrawMaskedProc DrawMaskedProc;
void DrawMaskedOn(T3DDrawer* drawer, TDrawItem* mask, TDrawItem* content, TImage* tile, float opacity, int32_t mode,
                  const TFloatPoint& strength, const T3DPoint& shifts);

// One picture (the drawer's DrawImage); replaceable so that tests can watch what the
// text objects draw glyph by glyph.
using TDrawImageProc = void (*)(T3DDrawer* drawer, TImage* image, const TPlacement& placement,
                               const TImageDrawParams& params);
extern TDrawImageProc DrawImageProc;
void DrawImageOn(T3DDrawer* drawer, TImage* image, const TPlacement& placement, const TImageDrawParams& params);

}  // namespace qv

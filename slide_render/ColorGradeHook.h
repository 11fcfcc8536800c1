// The colour filters that rewrite a grading lookup bitmap before it is uploaded: the
// scene library installs its filter chains' operation here at initialisation. chain is
// the head of a key frame's filter chain; pixels and rows are the part to rewrite.
#pragma once
#include <cstdint>

namespace qv {

class TRefObject;
class TSysBitmap;

using TColorGradeChainProc = void (*)(TRefObject* chain, TSysBitmap* lookup, int32_t pixels, int32_t rows);
// Nil until installed: the lookup stays the identity.
extern TColorGradeChainProc ColorGradeChainHook;

}  // namespace qv

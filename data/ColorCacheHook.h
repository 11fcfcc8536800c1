// The colour dialog keeps its recently used colours in a cache that the program
// mirrors into a section of its settings. The program context attaches the section
// when its settings open and detaches it when they close; the colour controls, which
// sit above it, install the attaching function at their initialisation.
#pragma once

namespace qv {

class TIniList;

// Attaches the colour dialog's colour cache to an INI list (nil detaches). Without it
// the cache is not kept.
using TColorCacheHook = void (*)(TIniList* list);
extern TColorCacheHook ColorCacheHook;

}  // namespace qv

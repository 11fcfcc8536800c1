// The content every new project starts from: the header naming the file and the
// program that wrote it, the show options with their defaults, the button lists and
// the default transitions checked in the project's library. Also the one-clip project
// (one slide, from an object tree or as an empty transition slide) that user effects
// are edited in, and the rescaling of key-point times to a new slide duration.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

class TIniList;
class TKroProject;

void WriteProjectHeader(TKroProject* project);
// Overwrites the listed keys of [Main] and checks "default" (and "dissolve" when
// asked) in the project's library; adds no slides.
void InitNewProject(TKroProject* project, bool withDissolve);
// Puts the named transitions into the project's library, checked; a name neither
// store file knows is skipped.
void AddDefaultEffects(TKroProject* project, const std::vector<std::u16string>& names);
// A new project (the caller's reference) with one slide of the given duration: the
// tree's children copied into it (key points scaled to the duration when the tree
// has "CustomEffTime"; the caller's tree is left as it was), or without a tree an
// empty transition slide. It carries a recording undo holding that first state.
TKroProject* CreateOneClipProject(const TIniList* tree, int32_t duration);
// "SlideBegin" key-point times times factor; "PrevEffectEnd" ones become
// "SlideBegin" at factor × (time + offset). Halves round to even.
void ScaleKeyPointTimes(TIniList* tree, double factor, int32_t offset);

}  // namespace qv

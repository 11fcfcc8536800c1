// Upgrade steps for transitions: the show's and slides' older transition options
// become effect objects (22), custom transitions are imported (24) and the packed
// strings become the transition library (25).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

class TIniFile;
class TIniList;

// The show's "opt_fx_" options become a "TheEffect" object of packed strings.
void ConvertShowTransitions(TIniList* main);
// A slide's class and variant become its "TheEffect" object.
void ConvertSlideTransition(TIniList* slide, TIniList* main);
// A custom transition's older project file becomes section "effect_" + newName;
// false when the file is found neither where named nor beside the project.
bool ImportCustomEffect(TIniFile* tree, const std::u16string& fileName, const std::u16string& projectFileName,
                        std::u16string& newName);
void ImportCustomTransitions(TIniFile* tree, const std::u16string& projectFileName, bool asEffectSource);
// The packed strings become the show's transition library objects and the slides'
// named parameters.
void UpgradeTransitionLibrary(TIniFile* tree);

}  // namespace qv

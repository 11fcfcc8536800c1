// Taking over an older installation's user styles and transitions.
#pragma once
#include <string>

namespace qv {

// Copies a styles folder holding "userstyles_v9.ini" into "Slide Styles" of the target
// (that file renamed to "styles.ini", never over an existing one) and an effects folder
// holding "effectuser.ini" into "Transitions"; a folder without its marker file is left
// out. True when either step succeeded.
bool ImportUserStylesAndEffects(const std::u16string& stylesFolder, const std::u16string& effectsFolder,
                                const std::u16string& targetFolder);

}  // namespace qv

#include "app/ImportSettingsFrame.h"

#include "project/ImportSettings.h"

namespace qv {

// The settings import of the slideshow program moves the same two folders by the same rules.
bool ImportUserStylesAndEffects(const std::u16string& stylesFolder, const std::u16string& effectsFolder,
                                const std::u16string& targetFolder) {
  return MigrateStylesAndTransitions(stylesFolder, effectsFolder, targetFolder);
}

}  // namespace qv

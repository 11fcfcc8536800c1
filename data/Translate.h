// The lookup of localised texts by section and name: one process-wide hook that the
// program installs over its language files. It lives here, below every library that
// shows or stores a translated text; the shell adds the display helpers around it.
#pragma once
#include <string>

namespace qv {

// Stores the looked-up text (or the default) into result.
using TTranslateHook = void (*)(void* context, std::u16string& result, const std::u16string& section,
                                const std::u16string& name, const std::u16string& defaultText);
// Installs the lookup (nil removes it); the last one installed stays.
void SetTranslateHook(TTranslateHook hook, void* context);
TTranslateHook GetTranslateHook();

// Through the hook; without one the default, except that an empty section and name
// answer the interface language (callers rebuild language-dependent texts when it
// changes).
void Translate(std::u16string& result, const std::u16string& section, const std::u16string& name,
               const std::u16string& defaultText);
std::u16string Translate(const std::u16string& section, const std::u16string& name,
                         const std::u16string& defaultText = std::u16string());

// The interface language's name, "English" until the locale set-up.
extern std::u16string LocalizationLanguage;

}  // namespace qv

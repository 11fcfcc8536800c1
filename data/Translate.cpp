/*
 * A request goes to the one installed hook, or without one is answered from the default text or
 * the language name.
 */
#include "data/Translate.h"

namespace qv {

std::u16string LocalizationLanguage = u"English";

namespace {
TTranslateHook gHook = nullptr;
void* gHookContext = nullptr;
}  // namespace

void SetTranslateHook(TTranslateHook hook, void* context) {
  gHook = hook;
  gHookContext = context;
}

TTranslateHook GetTranslateHook() { return gHook; }

// An installed hook has the last word: the default is only handed to it, so a hook that stores
// nothing leaves result as the caller passed it.
void Translate(std::u16string& result, const std::u16string& section, const std::u16string& name,
               const std::u16string& defaultText) {
  if (gHook) {
    gHook(gHookContext, result, section, name, defaultText);
  } else if (section.empty() && name.empty()) {
    result = LocalizationLanguage;
  } else {
    result = defaultText;
  }
}

std::u16string Translate(const std::u16string& section, const std::u16string& name,
                         const std::u16string& defaultText) {
  std::u16string r;
  Translate(r, section, name, defaultText);
  return r;
}

}  // namespace qv

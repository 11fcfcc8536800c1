/*
 * Forwards switch lookups to an installed function pointer, answering false while none is set.
 */
#include "core/CommandOptions.h"

namespace qv {

TCommandOptionHook CommandOptionHook = nullptr;

bool FindCommandOption(const std::u16string& name, std::vector<std::u16string>* values) {
  return CommandOptionHook ? CommandOptionHook(name, values) : false;
}

}  // namespace qv

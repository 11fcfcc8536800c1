// The command-line switches of the process, as lower layers ask for them (the
// program options look up "dark" and "light"). The application installs the
// lookup over its switch store at initialisation; until then no switch is given.
#pragma once
#include <string>
#include <vector>

namespace qv {

// True when the switch (its name without the leading "-", matched exactly) was
// given; its values are appended to values when that is not nil.
using TCommandOptionHook = bool (*)(const std::u16string& name, std::vector<std::u16string>* values);
extern TCommandOptionHook CommandOptionHook;

bool FindCommandOption(const std::u16string& name, std::vector<std::u16string>* values = nullptr);

}  // namespace qv

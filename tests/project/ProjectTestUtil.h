// Scratch folders and environment overrides for the project tests.
#pragma once
#include <stdlib.h>

#include <optional>
#include <string>

#include "core/FileTestDir.h"

namespace qvtest {

// Sets (or with nullopt unsets) a variable for the life of the guard.
class TEnvGuard {
 public:
  TEnvGuard(const char* name, std::optional<std::string> value) : FName(name) {
    if (const char* old = getenv(name)) FOld = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~TEnvGuard() {
    if (FOld)
      setenv(FName.c_str(), FOld->c_str(), 1);
    else
      unsetenv(FName.c_str());
  }
  TEnvGuard(const TEnvGuard&) = delete;
  TEnvGuard& operator=(const TEnvGuard&) = delete;

 private:
  std::string FName;
  std::optional<std::string> FOld;
};

}  // namespace qvtest

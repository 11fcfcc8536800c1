#include <gtest/gtest.h>

#include "media/FFLoader.h"

namespace qv {
namespace {

TEST(FFLoader, LoadsTheSystemLibraries) {
  EXPECT_TRUE(LoadLibAV(LibMaskStartup)) << std::string(LibAVErrorText().begin(), LibAVErrorText().end());
}

}  // namespace
}  // namespace qv

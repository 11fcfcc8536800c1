#include <gtest/gtest.h>

#include "core/Core.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qv::InitCore();
  int rc = RUN_ALL_TESTS();
  qv::FinalizeCore();
  return rc;
}

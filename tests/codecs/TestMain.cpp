#include <gtest/gtest.h>

#include "codecs/Codecs.h"
#include "core/Core.h"
#include "core/LeakReport.h"
#include "imaging/Imaging.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qv::LeakReportDisabled = true;
  qv::InitCore();
  qv::InitImaging();
  qv::InitCodecs();
  int rc = RUN_ALL_TESTS();
  qv::FinalizeCodecs();
  qv::FinalizeImaging();
  qv::FinalizeCore();
  return rc;
}

#include <gtest/gtest.h>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "slide_render/SlideRender.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qv::LeakReportDisabled = true;
  qv::InitCore();
  qv::InitSlideRender();
  int rc = RUN_ALL_TESTS();
  qv::FinalizeSlideRender();
  qv::FinalizeCore();
  return rc;
}

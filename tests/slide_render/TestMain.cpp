/*
 * Starts the libraries from core up to slide rendering, runs the registered tests, shuts down in
 * reverse order and returns the test result.
 */
#include <gtest/gtest.h>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "imaging/Imaging.h"
#include "render3d/Render3D.h"
#include "slide_render/SlideRender.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qv::LeakReportDisabled = true;
  qv::InitCore();
  qv::InitImaging();
  qv::InitRender3D();
  qv::InitSlideRender();
  int rc = RUN_ALL_TESTS();
  qv::FinalizeSlideRender();
  qv::FinalizeRender3D();
  qv::FinalizeImaging();
  qv::FinalizeCore();
  return rc;
}

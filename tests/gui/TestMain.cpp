/*
 * Brings the libraries up from core to controls, runs the registered tests between, then takes the
 * libraries down in exactly the reverse order, so that each is finalized before those initialized
 * ahead of it; the tests' result becomes the exit code.
 */
#include <gtest/gtest.h>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "controls/Controls.h"
#include "data/Data.h"
#include "imaging/Imaging.h"
#include "render3d/Render3D.h"
#include "shell/Gui.h"
#include "text/Text.h"

int main(int argc, char** argv) {
  qv::LeakReportDisabled = true;
  ::testing::InitGoogleTest(&argc, argv);
  // A timed-out drain ends the process: it is watched from a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  qv::InitCore();
  qv::InitData();
  qv::InitImaging();
  qv::InitText();
  qv::InitRender3D();
  qv::InitGui();
  qv::InitControls();
  int rc = RUN_ALL_TESTS();
  qv::FinalizeControls();
  qv::FinalizeGui();
  qv::FinalizeRender3D();
  qv::FinalizeText();
  qv::FinalizeImaging();
  qv::FinalizeData();
  qv::FinalizeCore();
  return rc;
}

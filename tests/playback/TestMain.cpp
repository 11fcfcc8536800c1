/*
 * Brings up the program's modules, runs the registered tests and takes the modules down again.
 * Initialisation starts at the core and ends at playback; finalisation is its exact mirror, so
 * keep both lists in step when adding a module.
 */
#include <gtest/gtest.h>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "controls/Controls.h"
#include "data/Data.h"
#include "imaging/Imaging.h"
#include "media/Media.h"
#include "playback/Playback.h"
#include "project/Project.h"
#include "render3d/Render3D.h"
#include "shell/Gui.h"
#include "slide_render/SlideRender.h"
#include "text/Text.h"

int main(int argc, char** argv) {
  qv::LeakReportDisabled = true;
  ::testing::InitGoogleTest(&argc, argv);
  qv::InitCore();
  qv::InitData();
  qv::InitImaging();
  qv::InitText();
  qv::InitRender3D();
  qv::InitMedia();
  qv::InitSlideRender();
  qv::InitProject();
  qv::InitGui();
  qv::InitControls();
  qv::InitPlayback();
  // The result is held back so that the finalizers still run before the process returns it.
  int rc = RUN_ALL_TESTS();
  qv::FinalizePlayback();
  qv::FinalizeControls();
  qv::FinalizeGui();
  qv::FinalizeProject();
  qv::FinalizeSlideRender();
  qv::FinalizeMedia();
  qv::FinalizeRender3D();
  qv::FinalizeText();
  qv::FinalizeImaging();
  qv::FinalizeData();
  qv::FinalizeCore();
  return rc;
}

// A base for suites of the application tests that need the program's drawn controls,
// which the rest of the test program does without: text, the 3D renderer and the
// controls are set up for the suite and finalized after it.
#pragma once
#include <gtest/gtest.h>

#include "controls/Controls.h"
#include "render3d/Render3D.h"
#include "text/Text.h"

namespace qvtest {

class TDrawnControlsSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qv::InitText();
    qv::InitRender3D();
    qv::InitControls();
  }
  static void TearDownTestSuite() {
    qv::FinalizeControls();
    qv::FinalizeRender3D();
    qv::FinalizeText();
  }
};

}  // namespace qvtest

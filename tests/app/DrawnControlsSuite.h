// A base for suites of the application tests that need the program's drawn controls,
// which the rest of the test program does without: text, the 3D renderer and the
// controls are set up for the suite and finalized after it.
#pragma once
#include <gtest/gtest.h>

#include "controls/Controls.h"
#include "render3d/Render3D.h"
#include "scene/Scene.h"
#include "shell/DrawForms.h"
#include "slide_render/SlideRender.h"
#include "text/Text.h"

namespace qvtest {

// A form surface hook that gives every drawn form the software drawer, as the
// program's own forms have: install it through qv::FormSurfaceHook.
inline bool SoftwareSurfaceHook(qv::TObject* object, bool) {
  auto* form = dynamic_cast<qv::TDrawForm*>(object);
  if (!form) return false;
  form->SetSurface(qv::Create<qv::TDevDrawSurface>(qv::Create<qv::TWinDevDrawer>()));
  return true;
}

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

// The drawn controls with the slide renderer and the scene, for suites whose
// windows show a show (the preview panel and the windows holding it).
class TShowControlsSuite : public TDrawnControlsSuite {
 protected:
  static void SetUpTestSuite() {
    TDrawnControlsSuite::SetUpTestSuite();
    qv::InitSlideRender();
    qv::InitScene();
  }
  static void TearDownTestSuite() {
    qv::FinalizeScene();
    qv::FinalizeSlideRender();
    TDrawnControlsSuite::TearDownTestSuite();
  }
};

}  // namespace qvtest

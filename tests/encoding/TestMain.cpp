#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "codecs/Codecs.h"
#include "core/Core.h"
#include "core/LeakReport.h"
#include "data/Data.h"
#include "encoding/Encoding.h"
#include "imaging/Imaging.h"
#include "media/Media.h"
#include "playback/Playback.h"
#include "project/Project.h"
#include "render3d/Render3D.h"
#include "scene/Scene.h"
#include "shell/Gui.h"
#include "slide_render/SlideRender.h"
#include "text/Text.h"

int main(int argc, char** argv) {
  qv::LeakReportDisabled = true;
  // ctest runs every test in a process of its own, many at once: each gets a private
  // temporary root, so what one test leaves there is never seen by another.
  char tempBase[] = "/tmp/qv-encoding-test-XXXXXX";
  const bool privateTemp = mkdtemp(tempBase) != nullptr;
  if (privateTemp) setenv("XDG_RUNTIME_DIR", tempBase, 1);
  ::testing::InitGoogleTest(&argc, argv);
  qv::InitCore();
  qv::InitData();
  qv::InitImaging();
  qv::InitText();
  qv::InitCodecs();
  qv::InitRender3D();
  qv::InitMedia();
  qv::InitSlideRender();
  qv::InitScene();
  qv::InitProject();
  qv::InitGui();
  qv::InitPlayback();
  qv::InitEncoding();
  int rc = RUN_ALL_TESTS();
  qv::FinalizeEncoding();
  qv::FinalizePlayback();
  qv::FinalizeGui();
  qv::FinalizeProject();
  qv::FinalizeScene();
  qv::FinalizeSlideRender();
  qv::FinalizeMedia();
  qv::FinalizeRender3D();
  qv::FinalizeCodecs();
  qv::FinalizeText();
  qv::FinalizeImaging();
  qv::FinalizeData();
  qv::FinalizeCore();
  if (privateTemp) {
    std::error_code ec;
    std::filesystem::remove_all(tempBase, ec);
  }
  return rc;
}

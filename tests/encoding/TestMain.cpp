#include <gtest/gtest.h>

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
  return rc;
}

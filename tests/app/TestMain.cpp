#include <gtest/gtest.h>

#include "app/App.h"
#include "codecs/Codecs.h"
#include "core/Core.h"
#include "core/LeakReport.h"
#include "data/Data.h"
#include "encoding/Encoding.h"
#include "imaging/Imaging.h"
#include "media/Media.h"
#include "playback/Playback.h"
#include "project/Project.h"
#include "shell/Gui.h"

int main(int argc, char** argv) {
  qv::LeakReportDisabled = true;
  ::testing::InitGoogleTest(&argc, argv);
  qv::InitCore();
  qv::InitData();
  qv::InitImaging();
  qv::InitCodecs();
  qv::InitMedia();
  qv::InitProject();
  qv::InitGui();
  qv::InitPlayback();
  qv::InitEncoding();
  qv::InitApp();
  int rc = RUN_ALL_TESTS();
  qv::FinalizeApp();
  qv::FinalizeEncoding();
  qv::FinalizePlayback();
  qv::FinalizeGui();
  qv::FinalizeProject();
  qv::FinalizeMedia();
  qv::FinalizeCodecs();
  qv::FinalizeImaging();
  qv::FinalizeData();
  qv::FinalizeCore();
  return rc;
}

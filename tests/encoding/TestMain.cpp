#include <gtest/gtest.h>

#include "codecs/Codecs.h"
#include "core/Core.h"
#include "core/LeakReport.h"
#include "data/Data.h"
#include "encoding/Encoding.h"
#include "imaging/Imaging.h"
#include "media/Media.h"
#include "shell/Gui.h"

int main(int argc, char** argv) {
  qv::LeakReportDisabled = true;
  ::testing::InitGoogleTest(&argc, argv);
  qv::InitCore();
  qv::InitData();
  qv::InitImaging();
  qv::InitCodecs();
  qv::InitMedia();
  qv::InitGui();
  qv::InitEncoding();
  int rc = RUN_ALL_TESTS();
  qv::FinalizeEncoding();
  qv::FinalizeGui();
  qv::FinalizeMedia();
  qv::FinalizeCodecs();
  qv::FinalizeImaging();
  qv::FinalizeData();
  qv::FinalizeCore();
  return rc;
}

/*
 * Runs the codecs test binary, bringing up core, data, imaging, text and codecs in that order and
 * finalizing them in reverse once the tests end.
 */
#include <gtest/gtest.h>

#include "codecs/Codecs.h"
#include "core/Core.h"
#include "core/LeakReport.h"
#include "data/Data.h"
#include "imaging/Imaging.h"
#include "text/Text.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qv::LeakReportDisabled = true;
  qv::InitCore();
  qv::InitData();
  qv::InitImaging();
  qv::InitText();
  qv::InitCodecs();
  int rc = RUN_ALL_TESTS();
  qv::FinalizeCodecs();
  qv::FinalizeText();
  qv::FinalizeImaging();
  qv::FinalizeData();
  qv::FinalizeCore();
  return rc;
}

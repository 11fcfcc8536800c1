// The installed program started on the private display: what each mode does when a
// display exists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ProgramTestUtil.h"
#include "core/FileTestDir.h"
#include "window/WindowTestUtil.h"

namespace qv::test {
namespace {

using qvtest::TProgramRun;
using qvtest::TTestDir;

TProgramRun OnDisplay() {
  TProgramRun run;
  run.Env = {"DISPLAY=" + gDisplay->Name};
  return run;
}

TEST(ProgramWindow, WithADisplayTheConverterModesSayTheirWindowIsMissingAndEndWithOne) {
  QV_REQUIRE_DISPLAY();
  TTestDir dir;
  dir.Write("Quorvane/TaksList/{t}/TaskData", "item1=/nowhere/clip.mp4\r\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-TaskEdit", "{t}"}}) {
    TProgramRun run = OnDisplay();
    EXPECT_EQ(run.Run(args, dir.Sys(), dir.Sys("err.txt")), 1) << args.size();
    EXPECT_NE(run.Err().find("quorvane: the converter window is not available in this build"), std::string::npos)
        << run.Err();
    EXPECT_EQ(run.Err().find("cannot open a display"), std::string::npos) << run.Err();
  }
  EXPECT_FALSE(dir.Exists("Quorvane/TaksList/{t}/TaskEdit"));
  EXPECT_TRUE(VisibleWindow("^Quorvane").empty()) << "no window is left behind";
}

}  // namespace
}  // namespace qv::test

#include <gtest/gtest.h>

#include "MediaTestUtil.h"
#include "core/FileTestDir.h"
#include "media/FFLoader.h"
#include "media/VideoSource.h"

namespace qv {

// A picture file opened as a clip is one frame long, whichever reader FFmpeg picks for
// it: a stream that states no length is not an empty clip.
TEST(StillPicture, APictureFileIsOneFrameLong) {
  ASSERT_TRUE(LoadLibAV(0));
  qvtest::TTestDir dir;
  for (const char* name : {"still.png", "still.jpg", "still.bmp"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x64", "-frames:v", "1", dir.Sys(name)}), 0);
    const TVideoParams params = GetVideoParams(dir.U(name));
    EXPECT_EQ(params.Width, 96);
    EXPECT_EQ(params.Height, 64);
    EXPECT_EQ(params.FrameCount, 1);
    EXPECT_GT(params.GetDurationMs(), 0);
  }
}

}  // namespace qv

// What the converter mode takes from its command line.
#include <gtest/gtest.h>

#include "app/ProgramBody.h"

using namespace qv;

TEST(ConverterWindowModes, OnlyVideoFilesOfTheCommandLineAreListedAndSwitchesMatchWhole) {
  using Args = std::vector<std::u16string>;
  struct TCase {
    Args Arguments;
    Args Listed;
  } cases[] = {
      {{u"/p/quorvane", u"a.mp4", u"b.txt", u"c.MKV"}, {u"/w/d/a.mp4", u"/w/d/c.MKV"}},
      // The task-list switch in lower case is a file name, and not a video.
      {{u"/p/quorvane", u"-tasklistmode", u"d.mov"}, {u"/w/d/d.mov"}},
      {{u"/p/quorvane"}, {}},
      {{u"/p/quorvane", u"", u"e.mp4"}, {}},
      // Relative names are taken in the working folder, absolute ones as they are.
      {{u"/p/quorvane", u"../up.mp4", u"./sub/s.mkv", u"/abs/x.mp4", u"q\"t sp|ace.mp4", u"new\nline.mp4"},
       {u"/w/up.mp4", u"/w/d/sub/s.mkv", u"/abs/x.mp4", u"/w/d/q\"t sp|ace.mp4", u"/w/d/new\nline.mp4"}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ConverterInputFiles(c.Arguments, u"/w/d"), c.Listed) << c.Arguments.size();
}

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
      {{u"/p/quorvane", u"a.mp4", u"b.txt", u"c.MKV"}, {u"a.mp4", u"c.MKV"}},
      // The task-list switch in lower case is a file name, and not a video.
      {{u"/p/quorvane", u"-tasklistmode", u"d.mov"}, {u"d.mov"}},
      {{u"/p/quorvane"}, {}},
      {{u"/p/quorvane", u"", u"e.mp4"}, {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(ConverterInputFiles(c.Arguments), c.Listed) << c.Arguments.size();
}

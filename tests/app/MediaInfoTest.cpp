/*
 * Tests the lines of the file information window against small media files that ffmpeg makes on
 * the spot. The lines are flattened to plain texts, and the tests find them by label number,
 * optionally after a header: 1 opens the general part, 13 the video, 17 the audio and 33 the tags.
 * A line with an empty value and a missing line are different results, and the expectations tell
 * them apart. The last test calls the aspect and rate formatting directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/MediaInfo.h"
#include "core/FileTestDir.h"
#include "core/UString.h"
#include "media/MediaTestUtil.h"
#include "shell/Localize.h"

namespace qv {
namespace {

using qvtest::TTestDir;

// The lines as "key=value" (headers as "[key]"): without a language file every label
// shows as "?key@FileInfoFormEx".
std::vector<std::string> Lines(const std::string& path, uint8_t kind = fikVideo) {
  std::vector<std::string> out;
  for (const TFileInfoLine& l : BuildFileInfoLines(UTF8ToUnicode(path), kind)) {
    std::string label = UnicodeToUTF8(l.Label);
    const std::string mark = "@FileInfoFormEx";
    // "?13@FileInfoFormEx" has 18 characters; without the question mark and the 15 of the mark,
    // "13" is left. Only labels are shortened, so a value taken from the language file keeps its
    // full form, as in "?39@FileInfoFormEx".
    if (label.size() > mark.size() + 1 && label[0] == '?' && label.ends_with(mark))
      label = label.substr(1, label.size() - 1 - mark.size());
    out.push_back(l.Header ? "[" + label + "]" : label + "=" + UnicodeToUTF8(l.Value));
  }
  return out;
}

// The value of the first line with the key after the given header, "<none>" without one.
std::string Value(const std::vector<std::string>& lines, const std::string& key, const std::string& after = "") {
  // Once the header is found the search runs to the end of the list, past later headers too.
  bool in = after.empty();
  for (const std::string& l : lines) {
    if (!in) {
      in = l == "[" + after + "]";
      continue;
    }
    // The equals sign is part of the comparison, so the key "2" does not match "24=eng".
    if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
  }
  return "<none>";
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

// The output name goes last on ffmpeg's command line. A failed run is recorded but does not stop
// the test, and the path is returned either way.
std::string Make(const TTestDir& d, const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  all.push_back(d.Sys(name));
  EXPECT_EQ(qvtest::RunFFmpeg(all), 0) << name;
  return d.Sys(name);
}

TEST(MediaInfo, VideoLinesFollowTheStreamAsFFprobeSeesIt) {
  TTestDir d;
  const struct {
    std::string Name;
    std::vector<std::string> Args;
    std::string Size, Rate, Aspect;
  } cases[] = {
      {"hd.mp4", {"-f", "lavfi", "-i", "testsrc=s=1920x1080:r=30000/1001:d=0.2", "-c:v", "mpeg4"}, "1920 x 1080",
       "29.97", "16 : 9"},
      {"wide.mp4", {"-f", "lavfi", "-i", "testsrc=s=1998x1080:r=25:d=0.2", "-c:v", "mpeg4"}, "1998 x 1080", "25", ""},
      {"fast.mkv", {"-f", "lavfi", "-i", "testsrc=s=64x48:r=1000:d=0.02", "-c:v", "mpeg4"}, "64 x 48", "?39@FileInfoFormEx", "4 : 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Make(d, c.Name, c.Args);
    const auto lines = Lines(path);
    auto probe = qvtest::Probe(path);
    EXPECT_EQ(Value(lines, "2"), c.Name);
    EXPECT_EQ(Value(lines, "4"), d.Sys());
    EXPECT_EQ(Value(lines, "18", "13"), "MPEG4") << "ffprobe says " << probe["streams.stream.0.codec_name"];
    EXPECT_EQ(Value(lines, "15", "13"), c.Size);
    // At 1000 frames per second FrameRateText gives an empty text, and the line shows language
    // text 39 instead.
    EXPECT_EQ(Value(lines, "16", "13"), c.Rate);
    EXPECT_EQ(Value(lines, "38", "13"), c.Aspect);
    EXPECT_EQ(Value(lines, "40"), "<none>") << "no rotation";
    EXPECT_FALSE(Has(lines, "[17]")) << "no audio: no audio header";
    EXPECT_FALSE(Has(lines, "[33]")) << "and no tag part";
  }
}

TEST(MediaInfo, RotationDurationAndTheGeneralPart) {
  TTestDir d;
  // The rotation tag is written on a stream copy; the reader counts the turn the other way
  // round from the tag, so the tag 270 is a rotation of 90.
  const std::string flat =
      Make(d, "flat.mp4", {"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=65.2", "-c:v", "mpeg4", "-q:v", "31"});
  const std::string path = Make(d, "turned.mp4", {"-i", flat, "-c", "copy", "-metadata:s:v:0", "rotate=270"});
  const auto lines = Lines(path);
  EXPECT_EQ(Value(lines, "40", "13"), "90°");
  // 65.2 seconds are one minute and five seconds; the fraction is dropped.
  EXPECT_EQ(Value(lines, "14", "13"), "01:05");
  EXPECT_EQ(lines.front(), "[1]");
  EXPECT_EQ(Value(lines, "3"), "?8@FileInfoFormEx") << "the kind text of a video file";
  // The expected text is made from the file's real size, as the length of ffmpeg's output is not
  // fixed here.
  EXPECT_EQ(Value(lines, "5"), UnicodeToUTF8(FileSizeToText(int64_t(std::filesystem::file_size(path)))));
  EXPECT_NE(Value(lines, "7").find("  "), std::string::npos) << "date, two blanks, time";

  d.Write("small.bin", std::string(1023, 'x'));
  const auto other = Lines(d.Sys("small.bin"), fikOther);
  EXPECT_EQ(Value(other, "3"), "?10@FileInfoFormEx");
  EXPECT_EQ(Value(other, "5"), UnicodeToUTF8(FileSizeToText(1023)));
  EXPECT_FALSE(Has(other, "[13]"));
  EXPECT_TRUE(Lines(d.Sys("gone.mp4")).empty()) << "a name that no longer exists opens nothing";
}

TEST(MediaInfo, AudioLinesLanguageAndTagsInTheirOrder) {
  TTestDir d;
  const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=1", "-ac", "2", "-c:a", "aac",
                                         "-b:a", "128k"};
  std::vector<std::string> tagged = tone;
  for (const char* t : {"title=Song", "artist=Band", "album=Record", "date=2021", "track=7"}) {
    tagged.push_back("-metadata");
    tagged.push_back(t);
  }
  // Addresses the first audio stream; the tags before it belong to the whole file.
  tagged.insert(tagged.end(), {"-metadata:s:a:0", "language=eng"});
  const auto lines = Lines(Make(d, "tagged.m4a", tagged));
  EXPECT_EQ(Value(lines, "24", "17"), "eng");
  EXPECT_EQ(Value(lines, "18", "17"), "AAC");
  EXPECT_EQ(Value(lines, "19", "17"), "2");
  EXPECT_EQ(Value(lines, "20", "17"), "48000?35@FileInfoFormEx");
  // Comparing two characters lets any rate from 120 to 129 pass, since the encoder need not hit
  // 128 exactly.
  EXPECT_EQ(Value(lines, "36", "17").substr(0, 2), "12") << "about 128 kbit/s";
  // The tag part in its order, empty texts keeping their line.
  std::vector<std::string> tags;
  bool in = false;
  for (const std::string& l : lines) {
    if (l == "[33]") in = true;
    else if (in) tags.push_back(l);
  }
  // 26 is the artist, 29 the album, 30 the date, 25 the title and 31 the track, although the
  // command gave the title first. The other three were not set.
  EXPECT_EQ(tags, (std::vector<std::string>{"26=Band", "29=Record", "30=2021", "25=Song", "31=7", "32=", "28=", "27="}));

  std::vector<std::string> und = tone;
  und.insert(und.end(), {"-metadata:s:a:0", "language=und"});
  const auto plain = Lines(Make(d, "und.m4a", und));
  EXPECT_TRUE(Has(plain, "[17]"));
  EXPECT_EQ(Value(plain, "24"), "<none>") << "\"und\" gives no language line";
  EXPECT_FALSE(Has(plain, "[33]")) << "no tag set, no tag part";
}

TEST(MediaInfo, AspectAndRateTexts) {
  // Ratios match within a tolerance: 1.7778 is about 0.00002 off 16/9, and 0.0009 above 4/3 still
  // counts.
  EXPECT_EQ(UnicodeToUTF8(AspectText(1.7778)), "16 : 9");
  EXPECT_EQ(UnicodeToUTF8(AspectText(1.85)), "");
  EXPECT_EQ(UnicodeToUTF8(AspectText(0)), "");
  EXPECT_EQ(UnicodeToUTF8(AspectText(4.0 / 3.0 + 0.0009)), "4 : 3");
  EXPECT_EQ(UnicodeToUTF8(FrameRateText(30000, 1001)), "29.97");
  // Up to three decimals without trailing zeros: 24000/1001 = 23.97602 gives 23.976, 30000/1001 =
  // 29.97003 gives 29.97.
  EXPECT_EQ(UnicodeToUTF8(FrameRateText(24000, 1001)), "23.976");
  EXPECT_EQ(UnicodeToUTF8(FrameRateText(100, 1)), "100");
  EXPECT_EQ(UnicodeToUTF8(FrameRateText(1000, 1)), "");
  EXPECT_EQ(UnicodeToUTF8(FrameRateText(0, 1)), "");
  // A zero denominator gives an empty text instead of a division.
  EXPECT_EQ(UnicodeToUTF8(FrameRateText(25, 0)), "");
}

}  // namespace
}  // namespace qv

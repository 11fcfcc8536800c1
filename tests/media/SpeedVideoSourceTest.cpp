/*
 * Checks playback at varying speed, from the text that lists the speeds up to the chain of sources
 * a clip's settings build. A speed list maps clip time to source time, and the wrapping source
 * then fetches the frame lying at that source time. The arithmetic is tested over a fake source
 * that only records frame numbers, while the naming and settings tests open a real fixture clip.
 * The settings test also reads ini text and opens its objects through an accessor that counts how
 * each file was reached.
 */
#include <gtest/gtest.h>

#include <vector>

#include "MediaTestUtil.h"
#include "core/FileStreams.h"
#include "core/Paths.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "media/ReverseSource.h"
#include "media/SpeedVideoSource.h"

namespace qv {
namespace {

using qvtest::Fixture;
using qvtest::ReferenceFrame;
using qvtest::TTestYUVImage;

std::u16string U(const std::string& s) { return UTF8ToUnicode(s); }

// A frame source that records what it is asked to decode.
class TRecordingFrames : public TFrameSource {
 public:
  // At 25 fps a frame lasts 40 ms, so the 100 frames cover 4000 ms and the last valid index is 99.
  TRecordingFrames() {
    Params.Width = 32;
    Params.Height = 16;
    Params.Fps = 25;
    Params.FrameCount = 100;
  }
  bool CopyToImage(TYUVImage*) override { return true; }
  bool CopyToBitmap(TBitmap*) override { return true; }
  // The index is recorded before the range check, so a refused request shows up in Decoded as
  // well.
  bool DecodeFrame(int32_t index) override {
    Decoded.push_back(index);
    return index >= 0 && index < Params.FrameCount;
  }
  std::vector<int32_t> Decoded;
};

// Builds a fresh source for every call, so no speeds carry over from one case to the next.
double Map(const std::string& text, double x) {
  auto source = Ref<TSpeedVideoSource>::Adopt(Create<TSpeedVideoSource>(Create<TRecordingFrames>()));
  source->SetSpeeds(text);
  return source->MapTime(x);
}

// Source time is the area under the speed curve, which is linear between points and flat outside
// them. With "5000,1,10000,3" the first 5000 ms give 5000; at 7500 the speed has risen to 2, so
// 2500 ms at an average of 1.5 add 3750, making 8750. Past the last point speed 3 holds: 15000 at
// 10000 ms plus 2000 * 3 gives 21000.
TEST(SpeedVideoSource, MapsClipTimeThroughTheCurve) {
  struct {
    const char* text;
    double clip;
    double source;
  } cases[] = {
      {"0,2,10000,2", 5000, 10000},   {"0,2,10000,2", 0, 0},
      {"5000,1,10000,3", 4000, 4000}, {"5000,1,10000,3", 7500, 8750},
      {"5000,1,10000,3", 12000, 21000}, {"5000,1,10000,3", 10000, 15000},
      {"5000,3,10000,1", 7500, 15000 + 6250}, {"0,0.5", 3000, 1500},
      {"0,0.5", 17, 8.5},             {"", 1234, 1234},
      {"0,2,10000", 5000, 5000},  // odd field count: normal speed
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(Map(c.text, c.clip), c.source) << c.text << " at " << c.clip;
}

TEST(SpeedVideoSource, SpeedTextRoundTrips) {
  TSpeeds points;
  ASSERT_TRUE(ParseSpeedList(points, "0,1,2500,0.333333,7000,2.5,9000,10"));
  IntegrateSpeeds(points);
  ASSERT_EQ(points.Count, 4);
  // Points holds at least eight entries while Count is 4, so loops over the list must stop at
  // Count and not at the vector's size.
  EXPECT_GE(points.Points.size(), 8u);
  EXPECT_EQ(points.Points[1].Time, 2500);
  EXPECT_DOUBLE_EQ(points.Points[1].Speed, 0.333333);
  // Area is the source time reached at a point: the mean of both speeds times the 2500 ms between
  // them, about 1666.67.
  EXPECT_DOUBLE_EQ(points.Points[1].Area, (1 + 0.333333) / 2 * 2500);
  std::string text;
  SpeedListToText(points, text);
  EXPECT_EQ(text, "0,1,2500,0.333333,7000,2.5,9000,10");
  TSpeeds again;
  ASSERT_TRUE(ParseSpeedList(again, text));
  ASSERT_EQ(again.Count, points.Count);
  for (int32_t i = 0; i < points.Count; ++i) {
    EXPECT_EQ(again.Points[i].Time, points.Points[i].Time);
    EXPECT_DOUBLE_EQ(again.Points[i].Speed, points.Points[i].Speed);
  }

  // Speeds are written with six decimals at most; bad fields read as 0.
  TSpeeds rounded;
  // The third value is the speed, as the text expected below shows.
  rounded.Add({100, 0, 1.0 / 3});
  rounded.Add({200, 0, 2});
  SpeedListToText(rounded, text, ';');
  EXPECT_EQ(text, "100;0.333333;200;2");
  // Parsing replaces what the list held: the first time is now 0, no longer 100.
  ASSERT_TRUE(ParseSpeedList(rounded, "abc,x,50,1.5"));
  EXPECT_EQ(rounded.Points[0].Time, 0);
  EXPECT_EQ(rounded.Points[0].Speed, 0);
  // An odd number of fields fails and leaves the list empty, not with the points of the earlier
  // parse.
  EXPECT_FALSE(ParseSpeedList(rounded, "1,2,3"));
  EXPECT_EQ(rounded.Count, 0);

  // Growth past the first eight points keeps them all.
  std::string many;
  // The comma goes before each pair but the first, since a leading one would add an empty field.
  for (int i = 0; i < 20; ++i) many += (i ? "," : "") + std::to_string(i * 100) + ",1";
  ASSERT_TRUE(ParseSpeedList(rounded, many));
  EXPECT_EQ(rounded.Count, 20);
  EXPECT_EQ(rounded.Points[19].Time, 1900);
}

TEST(SpeedVideoSource, FramesComeFromTheWrappedSourceAtMappedTimes) {
  // The plain pointer is kept to read Decoded later; it is used only while the wrapping source is
  // alive.
  auto* frames = Create<TRecordingFrames>();
  auto source = Ref<TSpeedVideoSource>::Adopt(Create<TSpeedVideoSource>(frames));
  source->SetSpeeds("0,2,10000,2");
  // The frame count stays that of the wrapped source, although double speed halves the playing
  // time.
  EXPECT_EQ(source->Params.FrameCount, 100);
  EXPECT_EQ(source->TimeToIndex(1000), 50);  // source time 2000 ms at 25 fps
  TFrameInfo info;
  ASSERT_TRUE(source->Seek(1000, info));
  EXPECT_EQ(info.Index, 50);
  EXPECT_DOUBLE_EQ(info.StartMs, 2000);  // frame times stay source times
  // ReadFrame takes a source index, not a clip time; 100 is one past the end and the wrapped
  // source's refusal comes back.
  EXPECT_FALSE(source->ReadFrame(100, info));
  // Just two decodes: TimeToIndex computed its answer without touching the frames.
  EXPECT_EQ(frames->Decoded, (std::vector<int32_t>{50, 100}));
}

TEST(SpeedVideoSource, SpeedNamesOpenTheFileAtThatSpeed) {
  std::string path = Fixture("h264.mp4");
  std::u16string name = MakeSpeedName("1000,2", U(path));
  EXPECT_EQ(name, u"VideoWithSpeed|1000,2|" + U(path));
  std::u16string split = name;
  std::string text;
  // The name is split in place: the path stays in the first argument and the speeds go to the
  // second.
  ASSERT_TRUE(SplitSpeedName(split, text));
  EXPECT_EQ(split, U(path));
  EXPECT_EQ(text, "1000,2");

  // The stream is already open on the real file; the name alone decides that a speed source is
  // wrapped around it.
  auto source = Ref<TVideoSource>::Adopt(OpenVideoSource(OpenFileForReading(U(path)), true, name));
  ASSERT_TRUE(source);
  auto* speed = dynamic_cast<TSpeedVideoSource*>(source.Get());
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->Params.Width, 320);
  // The only point lies at 1000 ms, but its speed holds before it too: 400 ms * 2 = 800 ms, which
  // is frame 20 at 40 ms each.
  EXPECT_EQ(speed->TimeToIndex(400), 20);
  TFrameInfo info;
  ASSERT_TRUE(speed->Seek(400, info));
  EXPECT_EQ(info.Index, 20);
  auto image = MakeRef<TTestYUVImage>(320, 240);
  ASSERT_TRUE(speed->CopyToImage(image.Get()));
  EXPECT_TRUE(image->Packed() == ReferenceFrame(path, 20)) << "frame 20 differs from ffmpeg's";

  // Without the second bar it is an ordinary (missing) file name.
  std::u16string plain = u"VideoWithSpeed|1000,2" + U(path);
  std::u16string unchanged = plain;
  EXPECT_FALSE(SplitSpeedName(unchanged, text));
  EXPECT_EQ(unchanged, plain);
  auto passedOn = Ref<TVideoSource>::Adopt(OpenVideoSource(OpenFileForReading(U(path)), true, plain));
  // Opening still works because the data comes from the stream, whatever the name says.
  ASSERT_TRUE(passedOn);
  EXPECT_FALSE(passedOn->Is<TSpeedVideoSource>());
  // A speed name over a file that is no video opens nothing; the stream is released once.
  std::string notVideo = qvtest::FixtureDir() + "/speed-not-video.txt";
  {
    std::FILE* f = std::fopen(notVideo.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("no video here", f);
    std::fclose(f);
  }
  EXPECT_EQ(OpenVideoSource(OpenFileForReading(U(notVideo)), true, MakeSpeedName("0,2", U(notVideo))), nullptr);
  EXPECT_EQ(OpenVideoSource(nullptr, true, name), nullptr);
}

// Resolves names inside one folder and counts the opens of each kind.
class TFolderAccessor : public TClipFileAccessor {
 public:
  // The name is replaced by the full path only when the file exists; on failure the caller's
  // string is left as it was.
  bool ResolveFileName(std::u16string& name) override {
    std::u16string full = U(qvtest::FixtureDir()) + u"/" + name;
    if (!FileExists(full)) return false;
    name = full;
    return true;
  }
  TStream* OpenFileStream(const std::u16string& name) override {
    ++DiskOpens;
    return OpenFileForReading(name);
  }
  TStream* OpenStream(const std::u16string& name) override {
    ++AccessorOpens;
    return OpenFileForReading(name);
  }
  // No images are served here; the override only completes the interface.
  TImage* GetImageHandle(const std::u16string&) override { return nullptr; }
  int DiskOpens = 0;
  int AccessorOpens = 0;
};

// EXPECT is used because a fatal ASSERT can't stand in a function that returns a value; a failed
// load is reported and the file still returned.
Ref<TIniFile> LoadTree(const std::string& text) {
  Ref<TIniFile> file = MakeRef<TIniFile>();
  EXPECT_TRUE(file->LoadFromText(TByteString::FromBytes(text)));
  return file;
}

TEST(SpeedVideoSource, ClipSettingsChooseTheSourceChain) {
  // The returned path is not needed: the call is there so that the accessor finds h264.mp4 by its
  // bare name in the fixture folder.
  Fixture("h264.mp4");
  Ref<TIniFile> tree = LoadTree(
      "[Slide]\n"
      "object Video:TVideo\n  FileName=missing.mp4\n  ClipGUID={ABC-1}\nend\n"
      "object Plain:TVideo\n  FileName=h264.mp4\n  LoadFromDisk=1\nend\n"
      "object Both:TVideo\n  FileName=h264.mp4\n  UseSpeeds=1\n  Speeds=0,2\n  Reverse=1\nend\n"
      "object Back:TVideo\n  FileName=h264.mp4\n  Reverse=1\nend\n"
      "object Gone:TVideo\n  FileName=nothing.mp4\n  Reverse=1\n  UseSpeeds=1\nend\n"
      "object Junk:TVideo\n  FileName=clip-not-video.mp4\nend\n"
      "object Nameless:TVideo\nend\n"
      "[Tracks]\n"
      "object Other:VideoClip\n  ClipGUID={XYZ}\n  FileName=other.mp4\nend\n"
      "object Clip:videoclip\n  ClipGUID={abc-1}\n  FileName=h264.mp4\n  UseSpeeds=1\n  Speeds=0,0.5\nend\n");
  TIniList* slide = tree->FindSection(u"Slide");
  TIniList* tracks = tree->FindSection(u"Tracks");
  ASSERT_TRUE(slide && tracks);
  TIniList* video = slide->FindObject(u"Video");
  // The GUIDs differ only in case, {ABC-1} and {abc-1}, and still match, so the track's clip
  // replaces the slide object's own settings.
  EXPECT_EQ(ResolveClipSettings(video, tracks), tracks->FindObject(u"Clip"));
  // Without a ClipGUID the object is its own source of settings.
  EXPECT_EQ(ResolveClipSettings(slide->FindObject(u"Plain"), tracks), slide->FindObject(u"Plain"));
  std::u16string key;
  GetClipKeyName(video, tracks, key);
  // The key is the resolved clip's file name, h264.mp4, written backwards; the slide's missing.mp4
  // plays no part.
  EXPECT_EQ(key, u"4pm.462h");

  TFolderAccessor accessor;
  TClipOpenResult result = coOpened;
  // All opens share one accessor and one result, so the counters add up over the test and result
  // holds the latest outcome.
  auto open = [&](const char16_t* object) {
    return Ref<TFrameSource>::Adopt(
        OpenClipSource(slide->FindObject(object), tracks, &accessor, DefaultVideoOpenOptions, &result));
  };
  Ref<TFrameSource> clip = open(u"Video");
  ASSERT_TRUE(clip && clip->Is<TSpeedVideoSource>());
  EXPECT_EQ(result, coOpened);
  EXPECT_DOUBLE_EQ(static_cast<TSpeedVideoSource*>(clip.Get())->MapTime(1000), 500);
  EXPECT_EQ(accessor.AccessorOpens, 1);

  Ref<TFrameSource> plain = open(u"Plain");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->Is<TSpeedVideoSource>() || plain->Is<TReverseSource>());
  // LoadFromDisk=1 sends this open through OpenFileStream; the clip before it went through
  // OpenStream.
  EXPECT_EQ(accessor.DiskOpens, 1);

  Ref<TFrameSource> both = open(u"Both");
  // With both settings on, the speed source is the outermost one.
  ASSERT_TRUE(both && both->Is<TSpeedVideoSource>());
  Ref<TFrameSource> back = open(u"Back");
  ASSERT_TRUE(back && back->Is<TReverseSource>());
  EXPECT_EQ(back->Params.FrameCount, 50);
  // A file that can't be resolved yields no source at all, even with speed and reverse asked for,
  // and an object with no file name ends the same way.
  EXPECT_FALSE(open(u"Gone"));
  EXPECT_EQ(result, coNotFound);
  EXPECT_FALSE(open(u"Nameless"));
  EXPECT_EQ(result, coNotFound);
  // Found by the accessor's own rule (a bare name inside its folder), but no video.
  {
    std::FILE* f = std::fopen((qvtest::FixtureDir() + "/clip-not-video.mp4").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("no video here", f);
    std::fclose(f);
  }
  // The file resolves and opens but can't be read as video, which is told apart from a file not
  // found.
  EXPECT_FALSE(open(u"Junk"));
  EXPECT_EQ(result, coLoadError);
}

}  // namespace
}  // namespace qv

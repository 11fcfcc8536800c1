/*
 * Checks a project's soundtrack at three levels: the pieces CollectSlideClipAudio takes from one
 * slide, the source BuildProjectSoundtrack returns or withholds, and the samples read from that
 * source. The first level needs no sound files, as it compares pieces in text form and gets its
 * transitions from fake hooks. The sample tests make their sound with ffmpeg and judge the mix by
 * ffmpeg's own decoding or by the items and progress it reports, so they need an ffmpeg that
 * RunFFmpeg can start.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/FileTestDir.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "media/MediaTestUtil.h"
#include "playback/ProjectSoundtrack.h"
#include "project/KroAudioParser.h"

using namespace qv;
using qvtest::TTestDir;

namespace {

Ref<TIniFile> Ini(const std::string& text) {
  Ref<TIniFile> f = MakeRef<TIniFile>();
  EXPECT_TRUE(f->LoadFromText(TByteString::FromBytes(text)));
  return f;
}

// Writes a piece as file@position+begin/duration, all in milliseconds. "c.mp4@250+1000/7000 v0.50;
// " starts 250 ms into the slide, reads from 1000 ms into the file and lasts 7000 ms. The volume
// appears when it is not 1, cut from "0.500000" to four characters, and R marks a reversed piece.
std::string Pieces(const TExtraMusicItemArray& items) {
  std::string out;
  for (const TExtraMusicItem& x : items) {
    out += UnicodeToUTF8(x.FileName) + "@" + std::to_string(x.Position) + "+" + std::to_string(x.BeginTime) + "/" +
           std::to_string(x.Duration);
    if (x.Volume != 1.0f) out += " v" + std::to_string(x.Volume).substr(0, 4);
    if (x.Reverse) out += " R";
    out += "; ";
  }
  return out;
}

// Splits keys at the semicolons and writes one line for each, so a value cannot contain a
// semicolon itself. "FileName=a.mp4;Mute=1" becomes two indented lines between the object line and
// its end.
std::string Video(const std::string& name, const std::string& keys) {
  std::string out = "object " + name + ":Video\n";
  size_t s = 0;
  while (s < keys.size()) {
    size_t e = keys.find(';', s);
    if (e == std::string::npos) e = keys.size();
    out += "  " + keys.substr(s, e - s) + "\n";
    s = e + 1;
  }
  return out + "end\n";
}

// A stand-in effects manager: two transitions, transition i lasting 1000 + i ms, and
// a custom transition on slide 1 whose objects stand in [effect_fx].
struct TFakeEffects {};
// The three fakes ignore the manager pointer, which is why Collect can pass an unrelated struct in
// its place.
int32_t FakeCount(TKROEffectManager*, int32_t) { return 2; }
double FakeDuration(TKROEffectManager*, int32_t, int32_t index) { return 1000 + index; }
bool FakeCustom(TKROEffectManager*, int32_t, int32_t index, std::vector<std::u16string>& sections, double& duration) {
  // The index counts from 0, so this picks slide 1 and leaves the others to the plain transitions.
  if (index != 0) return false;
  // No project in these tests has an [effect_missing] section, so the second name checks that one
  // leading nowhere adds nothing.
  sections = {u"fx", u"missing"};
  duration = 1500;
  return true;
}

std::string Collect(const std::string& project, int32_t slide, bool withEffects = false) {
  Ref<TIniFile> f = Ini(project);
  TExtraMusicItemArray items;
  TFakeEffects fake;
  // The hooks are global, so the old ones are kept and put back before returning. Nothing between
  // may return early, or later tests would see the fakes.
  TTransitionQueryHooks saved = TransitionQueryHooks;
  if (withEffects) TransitionQueryHooks = {&FakeCount, &FakeDuration, &FakeCustom};
  CollectSlideClipAudio(items, f.Get(), withEffects ? reinterpret_cast<TKROEffectManager*>(&fake) : nullptr,
                        f->FindSection(u"Slide" + UTF8ToUnicode(std::to_string(slide))), 0,
                        slide);
  TransitionQueryHooks = saved;
  return Pieces(items);
}

}  // namespace

TEST(ProjectSoundtrack, SlideClipPieces) {
  // Slides of 4000, 8000 and 8000 ms. With the fake effects, slide 1 also sounds during the
  // transition to the next slide, 4000 + 1001 = 5001 ms. The last slide gains transition 0 when
  // the show repeats, 8000 + 1000 = 9000 ms, and stays at 8000 when it does not.
  const std::string times = "[Main]\n[Times]\nopt_slidescount=3\nopt_synchpos1=4000\nopt_synchpos2=12000\nopt_synchpos3=20000\n";
  // Slides refer to this clip by its ClipGUID, and its own times and volume then shape the piece.
  // From 250 on, its 7000 ms fit into the 8000 ms of slide 2 without being cut.
  const std::string clips =
      "[Tracks]\nobject C:VideoClip\n  ClipGUID={C1}\n  FileName=c.mp4\n  Duration=7000\n  StartKROTime=250\n"
      "  StartVideoTime=1000\n  Volume=50\nend\n";
  struct Case {
    const char* name;
    std::string project;
    int32_t slide;
    bool effects;
    // In the form Pieces writes. Empty means the slide adds no sound, as with a muted video, a
    // GIF, a changed speed or a clip that already sounds from an earlier slide.
    std::string want;
  } cases[] = {
      {"slide 1 starts at 0 whatever opt_synchpos0 says",
       "[Main]\n[Times]\nopt_slidescount=2\nopt_synchpos0=3000\nopt_synchpos1=8000\n[Slide1]\n" +
           Video("V", "FileName=a.mp4;Duration=100000"),
       1, false, "a.mp4@0+0/8000; "},
      {"cut to the slide window", times + "[Slide2]\n" + Video("V", "FileName=a.mp4;StartKROTime=3000;Duration=10000"),
       2, false, "a.mp4@3000+0/5000; "},
      {"last slide window without repeat",
       times + "[Slide3]\n" + Video("V", "FileName=a.mp4;Duration=100000"), 3, true, "a.mp4@0+0/8000; "},
      {"last slide window with repeat",
       "[Main]\nopt_repeat=repeat\n" + times.substr(7) + "[Slide3]\n" + Video("V", "FileName=a.mp4;Duration=100000"), 3,
       true, "a.mp4@0+0/9000; "},
      {"inner slide takes the next transition",
       times + "[Slide1]\n" + Video("V", "FileName=a.mp4;Duration=100000"), 1, true,
       "a.mp4@0+0/5001; "},
      {"custom transition objects",
       times + "[Slide1]\n[effect_fx]\n" + Video("E", "FileName=e.mp4;Duration=100000"), 1, true, "e.mp4@0+0/1500; "},
      {"clip used on slides 2 and 3: from slide 2, once",
       times + clips + "[Slide2]\n" + Video("V", "ClipGUID={C1}") + Video("W", "ClipGUID={C1}") + "[Slide3]\n" +
           Video("V", "ClipGUID={C1}"),
       2, false, "c.mp4@250+1000/7000 v0.50; "},
      {"clip first used on an earlier slide",
       times + clips + "[Slide2]\n" + Video("V", "ClipGUID={C1}") + "[Slide3]\n" + Video("V", "ClipGUID={C1}"), 3,
       false, ""},
      {"clip named in two cases on one slide: once",
       times + clips + "[Slide2]\n" + Video("V", "ClipGUID={C1}") + Video("W", "ClipGUID={c1}"), 2, false,
       "c.mp4@250+1000/7000 v0.50; "},
      {"clip first used on an earlier slide, named in another case",
       times + clips + "[Slide2]\n" + Video("V", "ClipGUID={c1}") + "[Slide3]\n" + Video("V", "ClipGUID={C1}"), 3,
       false, ""},
      {"clip nobody uses on a slide of the project", times + clips + "[Slide1]\n", 1, false, ""},
      {"FPSMultiplier 2", times + "[Slide1]\n" + Video("V", "FileName=a.mp4;Duration=10;FPSMultiplier=2"), 1, false, ""},
      {"FPSMultiplier 0.5", times + "[Slide1]\n" + Video("V", "FileName=a.mp4;Duration=10;FPSMultiplier=0.5"), 1, false,
       ""},
      {"Mute", times + "[Slide1]\n" + Video("V", "FileName=a.mp4;Duration=10;Mute=1"), 1, false, ""},
      {"Volume 0", times + "[Slide1]\n" + Video("V", "FileName=a.mp4;Duration=10;Volume=0"), 1, false, ""},
      {"GIF", times + "[Slide1]\n" + Video("V", "FileName=a.GIF;Duration=10"), 1, false, ""},
      {"volume, reverse and load from disk",
       times + "[Slide1]\n" + Video("V", "FileName=/m/a.mp4;Duration=10;Volume=50;Reverse=1;LoadFromDisk=1"), 1, false,
       "LoadFromDisk:/m/a.mp4@0+0/10 v0.50 R; "},
      {"nested in a group, not in a key point",
       times + "[Slide1]\nobject G:Group\n" + Video("V", "FileName=g.mp4;Duration=10") +
           "object K:KeyPoint\n" + Video("W", "FileName=k.mp4;Duration=10") + "end\nend\n",
       1, false, "g.mp4@0+0/10; "},
      {"rounded times", times + "[Slide1]\n" + Video("V", "FileName=a.mp4;Duration=10.5;StartKROTime=2.5;StartVideoTime=3.6"),
       1, false, "a.mp4@2+4/10; "},
  };
  // In the last case the halves go to the even number below, 2.5 to 2 and 10.5 to 10, while 3.6
  // goes up to 4.
  for (const Case& c : cases) EXPECT_EQ(Collect(c.project, c.slide, c.effects), c.want) << c.name;
}

TEST(ProjectSoundtrack, NoSoundGivesNoSource) {
  TTestDir d;
  d.Write("m.MID", "x");
  // One letter is no valid WAV, yet the clip on its own yields a source at the end of this test,
  // so getting a source does not show that its files can be decoded.
  d.Write("c.wav", "x");
  std::string times = "[Times]\nopt_slidescount=1\nopt_synchpos1=5000\n";
  std::string clip = "[Slide1]\n" + Video("V", "FileName=" + d.Sys("c.wav") + ";Duration=1000");
  std::string midi = "[Main]\nobject Music:Music\n  object I:TMusicItem\n    FileName=" + d.Sys("m.MID") +
                     "\n    Duration=3000\n  end\nend\n";
  // Three ways to end up without a source: nothing that sounds, MIDI music that takes the clip's
  // sound down with it, and a clip in a project without a [Times] section.
  for (std::string project : {"[Main]\n" + times + "[Slide1]\n", midi + times + clip, "[Main]\n" + clip}) {
    Ref<TIniFile> f = Ini(project);
    Ref<TKroAudioSource> s = Ref<TKroAudioSource>::Adopt(BuildProjectSoundtrack(f.Get(), 44100, nullptr));
    EXPECT_EQ(s, nullptr) << project;
  }
  // The same clip without the MIDI music sounds.
  Ref<TIniFile> f = Ini("[Main]\n" + times + clip);
  Ref<TKroAudioSource> s = Ref<TKroAudioSource>::Adopt(BuildProjectSoundtrack(f.Get(), 44100, nullptr));
  EXPECT_NE(s, nullptr);
}

namespace {

// A valid 8 kHz mono 16-bit WAV of a tenth of a second of silence.
std::string SilentWav() {
  // 800 samples at 8000 Hz make the tenth of a second, at two bytes a sample.
  const uint32_t data = 800 * 2;
  std::string w;
  // WAV numbers are little-endian, so both helpers write the lowest byte first.
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w += char((v >> (8 * i)) & 0xFF); };
  auto u16 = [&](uint16_t v) { w += char(v & 0xFF); w += char(v >> 8); };
  // The RIFF size counts what follows it: 4 bytes for "WAVE", 24 for the format chunk and 8 for
  // the data chunk's header make 36, plus the samples. The byte rate 16000 is 8000 samples of 2
  // bytes.
  w += "RIFF"; u32(36 + data); w += "WAVEfmt "; u32(16); u16(1); u16(1); u32(8000); u32(16000); u16(2); u16(16);
  w += "data"; u32(data); w.append(data, '\0');
  return w;
}

}  // namespace

// What a music file that cannot be played drops is named, each file once, with why;
// the outcome (no soundtrack) stays.
TEST(ProjectSoundtrack, LeftOutSoundIsNamed) {
  TTestDir d;
  d.Write("m.MID", "x");
  d.Write("c.wav", "x");
  d.Write("ok.wav", SilentWav());  // good music: only what cannot play is named for itself
  const std::string times = "[Times]\nopt_slidescount=1\nopt_synchpos1=5000\n";
  // Two videos share c.wav, so the expected lists show that a file is reported once even when it
  // is used twice.
  const std::string clip = "[Slide1]\n" + Video("V", "FileName=" + d.Sys("c.wav") + ";Duration=1000") +
                           Video("W", "FileName=" + d.Sys("c.wav") + ";Duration=500");
  auto music = [&](std::vector<std::string> files) {
    std::string out = "[Main]\nobject Music:Music\n";
    for (size_t i = 0; i < files.size(); ++i)
      out += "  object I" + std::to_string(i) + ":TMusicItem\n    FileName=" + d.Sys(files[i]) +
             "\n    Duration=3000\n  end\n";
    return out + "end\n";
  };
  const std::string midi = "MIDI music cannot be converted", gone = "the file does not exist";
  struct {
    const char* name;
    std::string project;
    // In the order reported: first the music files that cannot play, as they stand in the project,
    // then the sound dropped along with them, which names the first of those files in its reason.
    std::vector<std::pair<std::string, std::string>> want;  // file, reason
  } cases[] = {
      {"midi music and a clip", music({"m.MID"}) + times + clip,
       {{"m.MID", midi}, {"c.wav", "left out with \"" + d.Sys("m.MID") + "\""}}},
      {"a missing file among good music", music({"ok.wav", "gone.mp3", "m.MID"}) + times,
       {{"gone.mp3", gone}, {"m.MID", midi}, {"ok.wav", "left out with \"" + d.Sys("gone.mp3") + "\""}}},
      {"a clip alone", "[Main]\n" + times + clip, {}},
  };
  for (auto& c : cases) {
    Ref<TIniFile> f = Ini(c.project);
    std::vector<TLeftOutSound> leftOut;
    Ref<TKroAudioSource> s = Ref<TKroAudioSource>::Adopt(BuildProjectSoundtrack(f.Get(), 44100, nullptr, &leftOut));
    // A source is expected exactly when nothing was left out.
    EXPECT_EQ(s == nullptr, !c.want.empty()) << c.name;
    std::vector<std::pair<std::string, std::string>> got;
    for (const TLeftOutSound& x : leftOut) got.push_back({UnicodeToUTF8(x.FileName), UnicodeToUTF8(x.Reason)});
    // The cases name files without a folder, while the report holds full paths. A name with a
    // slash would be left as it is.
    for (auto& w : c.want)
      if (w.first.find('/') == std::string::npos) w.first = d.Sys(w.first);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

namespace {

// The phase (f + 150t)t has the slope f + 300t, so the pitch climbs by 300 Hz a second. A 440 Hz
// sweep of 5 seconds ends at 1940 Hz.
std::string MakeSweep(const std::string& path, int frequency, int rate, double seconds) {
  EXPECT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i",
                               "aevalsrc=0.25*sin(2*PI*(" + std::to_string(frequency) + "+150*t)*t):s=" +
                                   std::to_string(rate) + ":d=" + std::to_string(seconds),
                               "-ac", "2", path}),
            0);
  return path;
}

// ffmpeg's own decoding of the file as 16-bit stereo at rate.
std::vector<int16_t> Reference(const std::string& path, int rate) {
  std::string out;
  // The output is bare interleaved samples with no header, so half the byte count is the sample
  // count. Copying the bytes straight into int16_t relies on a little-endian machine.
  EXPECT_EQ(qvtest::RunFFmpeg({"-i", path, "-f", "s16le", "-ar", std::to_string(rate), "-ac", "2", "-"}, &out), 0);
  std::vector<int16_t> s(out.size() / 2);
  std::memcpy(s.data(), out.data(), s.size() * 2);
  return s;
}

// Largest difference between mix frames [mixFrom, mixFrom + frames) and reference
// frames from refFrom on, both channels.
int MaxDiff(const std::vector<int16_t>& mix, int64_t mixFrom, const std::vector<int16_t>& ref, int64_t refFrom,
            int64_t frames) {
  // Frames are turned into sample indexes by doubling, left and right in turn. Nothing checks the
  // bounds, so both ranges must lie inside their vectors.
  int worst = 0;
  for (int64_t i = 0; i < frames * 2; ++i)
    worst = std::max(worst, std::abs(int(mix[size_t(mixFrom * 2 + i)]) - int(ref[size_t(refFrom * 2 + i)])));
  return worst;
}

// The smallest MaxDiff over reference shifts of up to 32 frames either way.
int BestDiff(const std::vector<int16_t>& mix, int64_t mixFrom, const std::vector<int16_t>& ref, int64_t refFrom,
             int64_t frames) {
  // One more than the largest difference two 16-bit samples can have, so the first shift always
  // replaces it.
  int best = 65536;
  // The reference is read up to 32 frames before and after the range asked for, so refFrom must be
  // at least 32 and as many frames must follow the end.
  for (int64_t shift = -32; shift <= 32; ++shift)
    best = std::min(best, MaxDiff(mix, mixFrom, ref, refFrom + shift, frames));
  return best;
}

}  // namespace

// The clips carry a rising sweep, so a misplaced piece cannot match by periodicity.
TEST(ProjectSoundtrack, TwoSlidesOfClipSoundMatchFFmpeg) {
  TTestDir d;
  const int rate = 44100;
  // The sources have rates of 48000 and 22050 Hz, so neither matches the mix and both have to be
  // resampled, one down and one up.
  std::string a = MakeSweep(d.Sys("a.wav"), 440, 48000, 5);
  std::string b = MakeSweep(d.Sys("b.wav"), 660, 22050, 5);
  // Clip a is heard from 0 to 3000, starting 500 ms into its file. Clip b starts 1000 ms into
  // slide 2, at 5000, and its 10000 ms are cut at the slide's end, 9000. The second video also
  // sits inside a Root object, so nested clips are covered too.
  std::string project = "[Main]\n[Times]\nopt_slidescount=2\nopt_synchpos1=4000\nopt_synchpos2=9000\n[Slide1]\n" +
                        Video("V", "FileName=" + a + ";StartVideoTime=500;Duration=3000") +
                        "[Slide2]\nobject Root:Root\n" +
                        Video("V", "FileName=" + b + ";StartKROTime=1000;Duration=10000") + "end\n";
  Ref<TIniFile> f = Ini(project);
  Ref<TKroAudioParser> parser = MakeRef<TKroAudioParser>();
  parser->Init(f.Get(), nullptr);
  parser->Parse();
  ASSERT_EQ(parser->Count(), 2);
  EXPECT_EQ(parser->GetTrack(0).Start, 0);
  // The track ends with its piece at 3000, not with the slide at 4000. The second one begins with
  // its slide and counts the 1000 ms before the clip, so it lasts 1000 + 4000 = 5000.
  EXPECT_EQ(parser->GetTrack(0).Duration, 3000);
  EXPECT_TRUE(parser->GetTrack(0).IsSlide);
  EXPECT_EQ(parser->GetTrack(1).Start, 4000);
  EXPECT_EQ(parser->GetTrack(1).Duration, 5000);

  Ref<TKroAudioSource> s = Ref<TKroAudioSource>::Adopt(BuildProjectSoundtrack(f.Get(), rate, nullptr));
  ASSERT_NE(s, nullptr);
  // Nine seconds of stereo, the length of the whole show.
  std::vector<int16_t> mix(size_t(9 * rate * 2));
  // Counted in bytes, two for each sample, because Read works in bytes.
  int64_t got = 0, want = int64_t(mix.size()) * 2;
  while (got < want) {
    // A read may return less than was asked for, so the loop goes on from what arrived. Zero or a
    // negative result before the end fails the test.
    int32_t n = s->Read(reinterpret_cast<uint8_t*>(mix.data()) + got, int32_t(std::min<int64_t>(65536, want - got)));
    ASSERT_GT(n, 0);
    got += n;
  }
  // Both sides resample (48000 and 22050 to 44100 Hz) with their own filter delay:
  // the best alignment within 32 frames (0.7 ms) must match to 8 of 32767, away from
  // the 10 ms fades at the pieces' edges.
  const int kTolerance = 8;
  std::vector<int16_t> ra = Reference(a, rate), rb = Reference(b, rate);
  // From 0.1 to 2.9 s of the mix, against clip a 0.5 s later in its file because of
  // StartVideoTime. Both ends stay 0.1 s away from the piece's edges.
  EXPECT_LE(BestDiff(mix, rate / 10, ra, rate / 10 + rate / 2, rate * 28 / 10), kTolerance);
  // Clip b begins at 5 s in the mix, so 5.1 s there is 0.1 s in its file. The 3.8 s compared stop
  // at 8.9 s, short of the edge at 9 s.
  EXPECT_LE(BestDiff(mix, rate * 51 / 10, rb, rate / 10, rate * 38 / 10), kTolerance);
  // Silence between the slide pieces, and the pieces are not silent.
  EXPECT_EQ(MaxDiff(mix, rate * 31 / 10, std::vector<int16_t>(size_t(rate * 2 * 2)), 0, rate * 8 / 10), 0);
  EXPECT_GT(MaxDiff(mix, rate, std::vector<int16_t>(size_t(rate * 2)), 0, rate / 2), 1000);
}

TEST(ProjectSoundtrack, MusicRepeatsOverTheShowAndCancelStopsReading) {
  TTestDir d;
  // One second of music under a show of 2500 ms, so the repeat has to be cut in its third pass.
  std::string m = MakeSweep(d.Sys("m.wav"), 300, 44100, 1);
  std::string project = "[Main]\nobject Music:Music\n  object T:TMusicTrack\n    object I:TMusicItem\n      FileName=" + m +
                        "\n      Duration=1000\n    end\n  end\n  object O:TMusicOptions\n    IsRepeat=1\n  end\nend\n"
                        "[Times]\nopt_slidescount=1\nopt_synchpos1=2500\n";
  Ref<TIniFile> f = Ini(project);
  Ref<TKroAudioSource> s = Ref<TKroAudioSource>::Adopt(BuildProjectSoundtrack(f.Get(), 44100, nullptr));
  ASSERT_NE(s, nullptr);
  // The passes start at 0, 1000 and 2000, and the last one keeps just the 500 ms up to the end of
  // the show.
  ASSERT_EQ(s->ItemCount(), 3);
  EXPECT_EQ(s->Item(2)->TimelineStart(), 2000);
  EXPECT_EQ(s->Item(2)->Duration(), 500);
  struct TCounter {
    int Calls = 0;
    int32_t LastPosition = 0, Size = 0;
    void OnProgress(TKroAudioSource*, int32_t position, int32_t size, bool& cancel) {
      ++Calls;
      LastPosition = position;
      Size = size;
      // The first call lets reading go on and the second cancels, so the same request succeeds
      // once and then returns -1.
      cancel = Calls == 2;
    }
  } counter;
  s->OnProgress = TSoundtrackProgress::Bind<&TCounter::OnProgress>(&counter);
  std::vector<uint8_t> buf(4096);
  EXPECT_EQ(s->Read(buf.data(), 4096), 4096);
  EXPECT_EQ(counter.LastPosition, 4096);
  // Position and size are in bytes. 2500 ms at 44100 Hz are 110250 frames, and at 4 bytes for a
  // 16-bit stereo frame that makes 441000.
  EXPECT_EQ(counter.Size, 2500 * 44100 / 1000 * 4);
  EXPECT_EQ(s->Read(buf.data(), 4096), -1);
}

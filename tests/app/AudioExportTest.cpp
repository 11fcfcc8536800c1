/*
 * Checks the export of a project's soundtrack at two levels, on clips that ffmpeg makes in a test
 * folder. The first tests call the writing functions directly and compare sizes, samples and
 * failure texts. The tests on TExportFixture run the exporter object, whose worker reports by
 * messages, so they pump the application until JobsDone shows the end. There TFakeUser replaces
 * the dialogs, and its static fields hold both the answers to give and the calls seen.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/AudioExport.h"
#include "core/FileTestDir.h"
#include "core/Streams.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "gui/GuiTestUtil.h"
#include "media/AudioSource.h"
#include "media/MediaTestUtil.h"

namespace qv {
namespace {

using qvtest::TTestDir;

// A one-clip project whose slide lasts as long as the clip.
Ref<TIniFile> ClipProject(const std::string& clip, int lengthMs) {
  const std::string l = std::to_string(lengthMs);
  auto f = MakeRef<TIniFile>();
  // EXPECT rather than ASSERT in these helpers: ASSERT returns without a value, so it compiles
  // only in functions returning void.
  EXPECT_TRUE(f->LoadFromText(TByteString::FromBytes(
      "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=" + l + "\n[Slide1]\nobject V:Video\n  FileName=" + clip +
      "\n  Duration=" + l + "\nend\n")));
  return f;
}

// The two channels differ, and the left one rises in pitch from 300 Hz by 80 Hz a second (1100 Hz
// after 10 s), so swapped channels or shifted samples would show in a comparison. The clip is
// 16-bit at 44100 Hz, the format the WAV test expects back.
std::string ToneClip(const TTestDir& d, const std::string& name, double seconds) {
  const std::string path = d.Sys(name);
  EXPECT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i",
                               "aevalsrc=0.3*sin(2*PI*(300+40*t)*t)|0.2*sin(2*PI*500*t):s=44100:d=" +
                                   std::to_string(seconds),
                               "-c:a", "pcm_s16le", path}),
            0);
  return path;
}

// Copies the four bytes because the offset need not be aligned. The value comes out right on a
// little-endian machine, which is the order WAV uses; at + 4 must lie within bytes.
uint32_t U32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// Records the size of every write, keeping the bytes.
class TChunkStream : public TMemoryStream {
  QV_CLASS(TChunkStream, TMemoryStream)
 public:
  int32_t Write(const void* buffer, int32_t high, int32_t offset, int32_t count) override {
    Sizes.push_back(count);
    return TMemoryStream::Write(buffer, high, offset, count);
  }
  std::vector<int32_t> Sizes;
};

// Part seconds are cut off, so 999 ms reads 00:00, and hours appear only from 3600000 ms: 3725000
// is 3600 + 120 + 5 seconds, hence 1:02:05. A negative length keeps the same form behind its sign.
TEST(AudioExport, DurationTexts) {
  const struct {
    int64_t Ms;
    const char* Text;
  } cases[] = {{0, "00:00"},         {65000, "01:05"},        {3599999, "59:59"},
               {3600000, "1:00:00"}, {3725000, "1:02:05"},    {-5000, "-00:05"},
               {999, "00:00"},       {36000000, "10:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(UnicodeToUTF8(FormatDuration(c.Ms)), c.Text) << c.Ms;
}

TEST(AudioExport, WaveFilesHoldTheClipsSamplesInChunksWithRightSizes) {
  TTestDir d;
  const std::string clip = ToneClip(d, "tone.wav", 10);
  auto project = ClipProject(clip, 10000);
  auto source = Ref<TKroAudioSource>::Adopt(BuildProjectSoundtrack(project.Get(), 44100, nullptr));
  ASSERT_NE(source, nullptr);
  auto stream = Ref<TChunkStream>::Adopt(Create<TChunkStream>());
  ASSERT_TRUE(WriteWaveFile(stream.Get(), source.Get(), 0, true));
  // 44100 frames of two 2-byte samples over 10 s make 1764000 bytes; 17 chunks of 102400 take
  // 1740800 of them and leave 23200 for the last. The filter on 44 below leaves out the header and
  // the small writes of the size fields.
  const int64_t data = 44100LL * 2 * 2 * 10;
  // The header, 17 whole chunks and the rest; the writer's size fields come last.
  std::vector<int32_t> samples;
  for (int32_t n : stream->Sizes)
    if (n > 44) samples.push_back(n);
  ASSERT_EQ(samples.size(), 18u);
  for (size_t i = 0; i + 1 < samples.size(); ++i) EXPECT_EQ(samples[i], 102400);
  EXPECT_EQ(samples.back(), data - 17 * 102400);

  // Through the whole job: the file on disk, its sizes and its samples against ffmpeg's.
  const std::string out = d.Sys("out.wav");
  EXPECT_EQ(RenderProjectSoundtrack(project.Get(), UTF8ToUnicode(out), aekWav, 0, TSoundtrackProgress()), 10000);
  const std::string bytes = d.Read("out.wav");
  ASSERT_EQ(int64_t(bytes.size()), 44 + data);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size leaves out the 8 bytes up to its own end: 44 + 1764000 - 8 = 1764036.
  EXPECT_EQ(U32(bytes, 4), uint32_t(36 + data));
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(U32(bytes, 40), uint32_t(data));
  std::string reference;
  ASSERT_EQ(qvtest::RunFFmpeg({"-i", clip, "-f", "s16le", "-ar", "44100", "-ac", "2", "-"}, &reference), 0);
  ASSERT_EQ(int64_t(reference.size()), data);
  int worst = 0;
  // i counts single samples, left and right in turn, hence two bytes a step; only the exported
  // file has a 44-byte header to skip. A difference of 1 is allowed for rounding.
  for (int64_t i = 0; i < data / 2; ++i) {
    int16_t a, b;
    std::memcpy(&a, bytes.data() + 44 + i * 2, 2);
    std::memcpy(&b, reference.data() + i * 2, 2);
    worst = std::max(worst, std::abs(int(a) - int(b)));
  }
  EXPECT_LE(worst, 1);
}

TEST(AudioExport, Mp3FilesProbeAsAskedAndReplaceAnExistingFile) {
  TTestDir d;
  auto project = ClipProject(ToneClip(d, "tone.wav", 10), 10000);
  d.Write("out.mp3", "an older file");
  const std::string out = d.Sys("out.mp3");
  EXPECT_EQ(RenderProjectSoundtrack(project.Get(), UTF8ToUnicode(out), aekMp3, 256000, TSoundtrackProgress()), 10000);
  auto probe = qvtest::Probe(out);
  EXPECT_EQ(probe["format.format_name"], "mp3");
  EXPECT_EQ(probe["streams.stream.0.codec_name"], "mp3");
  EXPECT_EQ(probe["streams.stream.0.sample_rate"], "44100");
  EXPECT_EQ(probe["streams.stream.0.channels"], "2");
  EXPECT_EQ(probe["streams.stream.0.bit_rate"], "256000");
  // MP3 holds whole frames of 1152 samples, about 26 ms at 44100 Hz, so the length need not match
  // exactly.
  EXPECT_NEAR(std::stod(probe["format.duration"]), 10.0, 0.1);
  for (const auto& e : std::filesystem::directory_iterator(d.Sys()))
    EXPECT_TRUE(e.path().filename() == "out.mp3" || e.path().filename() == "tone.wav") << "no pending file left";
}

// A job that fails once writing began leaves an existing file as it was and says why.
TEST(AudioExport, AFailedExportKeepsTheOldFileAndNamesIt) {
  TTestDir d;
  auto project = ClipProject(ToneClip(d, "tone.wav", 3), 3000);
  for (uint8_t kind : {aekWav, aekMp3}) {
    SCOPED_TRACE(int(kind));
    d.Write("out.snd", "keep me");
    struct TCanceller {
      int Calls = 0;
      // Calls 1 to 3 go through and the fourth cancels, so the job is under way when it stops.
      // Each kind gets a new canceller that counts from 0.
      void Progress(TKroAudioSource*, int32_t, int32_t, bool& cancel) { cancel = ++Calls > 3; }
    } canceller;
    std::u16string failure;
    EXPECT_EQ(RenderProjectSoundtrack(project.Get(), d.U("out.snd"), kind, 128000,
                                      TSoundtrackProgress::Bind<&TCanceller::Progress>(&canceller), &failure),
              0);
    EXPECT_EQ(d.Read("out.snd"), "keep me");
    EXPECT_NE(UnicodeToUTF8(failure).find(d.Sys("out.snd")), std::string::npos) << UnicodeToUTF8(failure);
  }
  // A folder that does not exist: told, nothing made.
  std::u16string failure;
  EXPECT_EQ(RenderProjectSoundtrack(project.Get(), d.U("missing/out.wav"), aekWav, 0, TSoundtrackProgress(), &failure),
            0);
  EXPECT_FALSE(failure.empty());
  // A clip without sound ends quietly without a file.
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:d=2", "-an", "-c:v", "mpeg4", d.Sys("mute.mp4")}), 0);
  auto silent = ClipProject(d.Sys("mute.mp4"), 2000);
  // failure still holds the text of the job before, so the check for an empty string also shows
  // that the call clears it. The result 0 alone cannot tell a silent project from a failed job.
  EXPECT_EQ(RenderProjectSoundtrack(silent.Get(), d.U("quiet.wav"), aekWav, 0, TSoundtrackProgress(), &failure), 0);
  EXPECT_TRUE(failure.empty()) << UnicodeToUTF8(failure);
  EXPECT_FALSE(std::filesystem::exists(d.Sys("quiet.wav")));
}

// The dialogs, answered for the user.
struct TFakeUser {
  static inline int Messages = 0;
  static inline std::u16string LastMessage;
  // 99 marks a dialog that was not shown: AskOptions overwrites it with the kind it is offered.
  static inline uint8_t OfferedKind = 99;
  static inline std::u16string OfferedBitrate;
  static inline uint8_t ChosenKind = aekWav;
  static inline std::u16string ChosenBitrate = u"256";
  static inline bool CancelOptions = false;
  static inline std::u16string ChosenFile;
  static inline std::u16string Filter;
  static inline int Opened = 0, Closed = 0;
  static inline std::vector<std::pair<std::u16string, int32_t>> Shown;

  // The fields are static and outlive a test, so each one starts from here. ChosenFile and Filter
  // keep their values: a test that gets as far as the file dialog sets ChosenFile itself. Other
  // answers are set after this call, which brings back WAV and 256.
  static void Reset() {
    Messages = Opened = Closed = 0;
    OfferedKind = 99;
    OfferedBitrate.clear();
    LastMessage.clear();
    Shown.clear();
    CancelOptions = false;
    ChosenKind = aekWav;
    ChosenBitrate = u"256";
  }
  static void ShowMessage(TZkForm*, const std::u16string&, const std::u16string& text) {
    ++Messages;
    LastMessage = text;
  }
  static bool AskOptions(TZkForm*, uint8_t& kind, std::u16string& bitrate) {
    // The offers are recorded before the answers replace them, as both travel in the same
    // parameters. A cancelled dialog returns with the caller's values untouched.
    OfferedKind = kind;
    OfferedBitrate = bitrate;
    if (CancelOptions) return false;
    kind = ChosenKind;
    bitrate = ChosenBitrate;
    return true;
  }
  static bool AskFileName(TZkForm*, const std::u16string& filter, const std::u16string&, std::u16string& name) {
    Filter = filter;
    name = ChosenFile;
    return true;
  }
  static TRefObject* OpenProgress(TFrameControl*) {
    ++Opened;
    return Create<TRefObject>();
  }
  static void ShowProgress(TRefObject*, const std::u16string& text, int32_t percent) { Shown.push_back({text, percent}); }
  static void CloseProgress(TRefObject*) { ++Closed; }
};

// Texts come out as "section/name", so a test sees which one was asked for.
void KeyNames(void*, std::u16string& result, const std::u16string& section, const std::u16string& name,
              const std::u16string&) {
  result = section + u"/" + name;
}

struct TExportFixture : ::testing::Test {
  // Both globals are read when the fixture is constructed, which is before SetUp replaces them.
  // TearDown puts the dialogs and the hook back, so that later tests do not run with the fakes.
  TAudioExportUi Saved = AudioExportUi;
  TTranslateHook SavedTranslate = GetTranslateHook();
  void SetUp() override {
    SetTranslateHook(&KeyNames, nullptr);
    TFakeUser::Reset();
    AudioExportUi = {&TFakeUser::ShowMessage, &TFakeUser::AskOptions,   &TFakeUser::AskFileName,
                     &TFakeUser::OpenProgress, &TFakeUser::ShowProgress, &TFakeUser::CloseProgress};
  }
  void TearDown() override {
    AudioExportUi = Saved;
    SetTranslateHook(SavedTranslate, nullptr);
  }
};

TEST_F(TExportFixture, StartAsksTheUserAndRunsTheJobWithProgress) {
  TTestDir d;
  // Declared before the exporter because locals are destroyed in reverse order: the exporter goes
  // first, while the application scope still exists.
  test::TAppScope scope;
  auto exporter = Ref<TKroAudioExport>::Adopt(Create<TKroAudioExport>());
  auto project = ClipProject(ToneClip(d, "tone.wav", 4), 4000);

  // No length: the notice and nothing else.
  EXPECT_FALSE(exporter->Start(nullptr, 0, nullptr, u"x.mp3", project.Get()));
  EXPECT_EQ(TFakeUser::Messages, 1);
  EXPECT_EQ(TFakeUser::LastMessage, u"SynchWindow/ExportSndToFileErr1");
  EXPECT_EQ(TFakeUser::OfferedKind, 99) << "no dialog";

  // A bitrate that is no number, or a cancelled dialog: no job, the caller keeps the project.
  for (bool cancel : {false, true}) {
    TFakeUser::CancelOptions = cancel;
    TFakeUser::ChosenBitrate = u"fast";
    TFakeUser::ChosenKind = aekMp3;
    EXPECT_FALSE(exporter->Start(nullptr, 4000, nullptr, u"x.mp3", project.Get()));
    EXPECT_EQ(project->RefCount(), 1);
  }
  EXPECT_EQ(TFakeUser::OfferedKind, aekWav) << "given WAV, the dialog shows MP3";
  // Recorded before the answer is given, so this is the exporter's own offer and not the text set
  // above.
  EXPECT_EQ(TFakeUser::OfferedBitrate, u"256");
  EXPECT_EQ(TFakeUser::Opened, 0);

  TFakeUser::Reset();
  TFakeUser::ChosenKind = aekMp3;
  TFakeUser::ChosenBitrate = u"128";
  TFakeUser::ChosenFile = d.U("song.mp3");
  TRefObject::AddRef(project.Get());  // the reference Start takes over
  ASSERT_TRUE(exporter->Start(nullptr, 4000, nullptr, u"tone.mp3", project.Get()));
  EXPECT_EQ(TFakeUser::Filter, u"Messages/SaveDialogMP3(*.mp3)|*.mp3");
  EXPECT_EQ(TFakeUser::Opened, 1);
  ASSERT_TRUE(scope.PumpUntil([&] { return exporter->JobsDone() == 1; }, 30000));
  EXPECT_EQ(TFakeUser::Closed, 1);
  EXPECT_EQ(exporter->ProgressPanel(), nullptr);
  EXPECT_EQ(TFakeUser::Messages, 0) << "success shows nothing";
  ASSERT_FALSE(TFakeUser::Shown.empty());
  EXPECT_EQ(TFakeUser::Shown.front().second, 0) << "the panel starts empty at 0 %";
  EXPECT_EQ(TFakeUser::Shown.back().first, u"Messages/CreatingEncodingMP3");
  EXPECT_EQ(TFakeUser::Shown.back().second, 100);
  auto probe = qvtest::Probe(d.Sys("song.mp3"));
  EXPECT_EQ(probe["streams.stream.0.bit_rate"], "128000");
  EXPECT_EQ(project->RefCount(), 1) << "the job released its reference";
}

TEST_F(TExportFixture, RequestsQueueOneNextJobAndAtMostOneProgressMessageWaits) {
  TTestDir d;
  test::TAppScope scope;
  auto exporter = Ref<TKroAudioExport>::Adopt(Create<TKroAudioExport>());
  auto project = ClipProject(ToneClip(d, "tone.wav", 6), 6000);

  // Two requests before the worker takes one: the second replaces the first.
  exporter->Enter();
  // The lock held around both calls keeps the worker from taking a.wav in between, so b.wav is
  // sure to replace it.
  exporter->Request(d.U("a.wav"), project.Get(), aekWav, 0);
  exporter->Request(d.U("b.wav"), project.Get(), aekWav, 0);
  exporter->Leave();
  ASSERT_TRUE(scope.PumpUntil([&] { return !exporter->RequestWaiting(); }, 10000));
  // Taken: a request now becomes the next job.
  exporter->Request(d.U("c.wav"), project.Get(), aekWav, 0);
  // Without pumping, the worker's many progress reports leave one message waiting, plus
  // the completions.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Ends when the worker takes c.wav, or after 30 s. Messages stay undelivered meanwhile, so they
  // would pile up if each progress report posted its own.
  while (exporter->RequestWaiting() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // One waiting progress message and at most two completions, for b.wav and c.wav, make 3.
  EXPECT_LE(AppPostman->PendingCount(), 3);
  ASSERT_TRUE(scope.PumpUntil([&] { return exporter->JobsDone() == 2; }, 30000));
  // The replaced request never became a job, which is also why the count above is 2 and not 3.
  EXPECT_FALSE(std::filesystem::exists(d.Sys("a.wav")));
  EXPECT_TRUE(std::filesystem::exists(d.Sys("b.wav")));
  EXPECT_TRUE(std::filesystem::exists(d.Sys("c.wav")));
  EXPECT_EQ(TFakeUser::Messages, 0);
}

// A request that fails while writing tells the user which file.
TEST_F(TExportFixture, AFailedJobNamesItsFile) {
  TTestDir d;
  test::TAppScope scope;
  auto exporter = Ref<TKroAudioExport>::Adopt(Create<TKroAudioExport>());
  auto project = ClipProject(ToneClip(d, "tone.wav", 2), 2000);
  exporter->Request(d.U("no/such/folder/x.wav"), project.Get(), aekWav, 0);
  // A failed job counts as done too, so this wait ends on failure as well as on success.
  ASSERT_TRUE(scope.PumpUntil([&] { return exporter->JobsDone() == 1; }, 30000));
  EXPECT_EQ(TFakeUser::Messages, 1);
  EXPECT_NE(UnicodeToUTF8(TFakeUser::LastMessage).find("x.wav"), std::string::npos);
}

}  // namespace
}  // namespace qv

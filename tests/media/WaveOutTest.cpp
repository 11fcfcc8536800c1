/*
 * Tests the DirectSound-style output at three levels: a ring buffer over a fake sound object, the
 * channel whose worker feeds such a buffer, and whole recordings through SDL's disk driver. The
 * buffer tests set the fake's cursors and results by hand and check the byte arithmetic. The
 * channel tests share the fake with a running worker, so they poll with WaitUntil and take the
 * fake's mutex M when reading fields the worker changes. A channel is made ready, set playing,
 * finished with a fade and then waited for. The recordings compare the driver's file with FFmpeg's
 * decoding of the same tone.
 */
#include "media/WaveOut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "AudioOutputFakes.h"
#include "MediaTestUtil.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "media/AudioPlayer.h"

using namespace qv;
using namespace qvtest;

namespace {

// Two seconds of the standard format: 44100 frames of 4 bytes, twice.
constexpr int32_t kRing = 352800;

// A TDSWaveOut over a fake DirectSound object; the test keeps its own reference.
struct FakeOut {
  FakeOut() {
    // This extra reference is the one the destructor gives back, so Ds can be inspected for as
    // long as the FakeOut lives.
    Ds->AddRef();
    Device = MakeRef<TDSWaveOut>(Ds);
  }
  ~FakeOut() { Ds->Release(); }
  // Adopt takes over the reference CreateBuffer returns. The fake behind the newest buffer is then
  // found in Ds->Last.
  Ref<TDSWaveOutBuf> Buffer() {
    return Ref<TDSWaveOutBuf>::Adopt(static_cast<TDSWaveOutBuf*>(Device->CreateBuffer(StandardAudioFormat(), kRing)));
  }
  FakeDirectSound* Ds = new FakeDirectSound();
  Ref<TDSWaveOut> Device;
};

// Records what Fill asks for and supplies Supply bytes of Value samples.
struct Feeder {
  // Stays at -1 until the callback runs, which tells "not asked" from a request for 0 bytes.
  int32_t Asked = -1;
  int32_t Supply = 0;  // < 0: as much as asked
  int16_t Value = 0;
  // Writes whole 16-bit samples only: for an odd count the last byte is left alone, though the
  // returned count includes it. Supply is capped at the request, so the callback cannot write past
  // the space offered.
  static int32_t Call(void* self, uint8_t* data, int32_t /*high*/, int32_t count) {
    auto* f = static_cast<Feeder*>(self);
    f->Asked = count;
    int32_t n = f->Supply < 0 ? count : std::min(f->Supply, count);
    for (int32_t i = 0; i + 1 < n; i += 2) {
      int16_t v = f->Value;
      std::memcpy(data + i, &v, 2);
    }
    return n;
  }
  // The callback holds this feeder's address, so the feeder must still exist whenever the buffer
  // fills.
  TWaveFillCallback Method() { return TWaveFillCallback::FromCode(&Call, this); }
};

// The offset is in bytes, not samples. It must be at most the ring size less 2, as nothing here
// wraps or checks it.
int16_t SampleAt(FakeSoundBuffer* sb, int32_t byteOffset) {
  int16_t v;
  std::memcpy(&v, sb->Ring.data() + byteOffset, 2);
  return v;
}

}  // namespace

TEST(WaveOutBuffer, FillTakesTheFreeRingBehindThePlayCursor) {
  FakeOut out;
  Ref<TDSWaveOutBuf> buf = out.Buffer();
  ASSERT_TRUE(buf);
  FakeSoundBuffer* sb = out.Ds->Last;
  EXPECT_FALSE(buf->Fill()) << "no callback set";
  Feeder feed;
  feed.Value = 1234;
  buf->FillCallback = feed.Method();

  // An empty ring (write offset = play cursor) takes the ring less one frame.
  feed.Supply = 400;
  EXPECT_TRUE(buf->Fill());
  EXPECT_EQ(feed.Asked, kRing - 4);
  EXPECT_EQ(buf->WriteOffset(), 400);
  EXPECT_EQ(SampleAt(sb, 0), 1234);
  EXPECT_EQ(SampleAt(sb, 398), 1234);
  EXPECT_EQ(SampleAt(sb, 400), 0);

  struct {
    uint32_t play;
    int32_t asked;  // -1: not asked
  } cases[] = {
      {404, -1},      // exactly one free frame: nothing
      {406, -1},      // the cursor counts in whole frames
      {412, 12},      // two frames free
      {100, 352500},  // the play cursor behind the write offset: the ring wrapped
  };
  for (auto& c : cases) {
    // The request is the distance from the write offset forward to the cursor: 412 - 400 = 12, or
    // 352800 - 400 + 100 = 352500 once wrapped. A cursor at 406 counts as 404, and the 4 bytes
    // left are too few to ask for.
    sb->PlayCursor = c.play;
    feed.Asked = -1;
    feed.Supply = 0;  // nothing is written, the write offset stays at 400
    const bool ok = buf->Fill();
    EXPECT_EQ(feed.Asked, c.asked) << c.play;
    // A ring without room is no failure: Fill returns true and leaves the callback alone.
    EXPECT_EQ(ok, c.asked < 0) << "a callback that supplies nothing fails the fill; " << c.play;
  }
}

TEST(WaveOutBuffer, PositionCountsEveryWrapOfThePlayCursor) {
  FakeOut out;
  Ref<TDSWaveOutBuf> buf = out.Buffer();
  FakeSoundBuffer* sb = out.Ds->Last;
  sb->PlayCursor = 300000;
  EXPECT_EQ(buf->GetPosition(), 300000);
  sb->PlayCursor = 1000;
  // A cursor below the last one read counts as one turn of the ring: after 300000, a cursor at
  // 1000 means 352800 + 1000 = 353800.
  EXPECT_EQ(buf->GetPosition(), kRing + 1000);
  sb->PlayCursor = 352000;
  EXPECT_EQ(buf->GetPosition(), kRing + 352000);
  sb->CursorFails = true;
  // The 0 is lower than the last cursor, 352000, yet adds no turn, so the position falls back to
  // the turns already counted.
  EXPECT_EQ(buf->GetPosition(), kRing) << "a failed read counts the play cursor as 0";
  EXPECT_EQ(buf->FreeSpace(), 0);
}

TEST(WaveOutBuffer, VolumeInHundredthsOfADecibel) {
  struct {
    float linear;
    int32_t ds;
  } set[] = {{0.0f, -10000}, {0.5f, -600}, {1.0f, 0}, {0.25f, -1200}, {0.00001f, -9966}, {2.0f, 0}, {-1.0f, -10000}};
  // One halving is 600 units, so the value is 600 * log2(linear), rounded: 0.25 gives -1200 and
  // 0.00001 gives -9966. Input of 0 or less gives -10000, and input above 1 is held at 0.
  for (auto& c : set) EXPECT_EQ(LinearToDSVolume(c.linear), c.ds) << c.linear;
  struct {
    int32_t ds;
    float linear;
  } get[] = {{-600, 0.5f}, {-10000, 0.0f}, {-20000, 0.0f}, {0, 1.0f}, {-1200, 0.25f}};
  // The inverse is 2^(ds / 600), except that -10000 and anything lower give exactly 0.
  for (auto& c : get) EXPECT_FLOAT_EQ(DSVolumeToLinear(c.ds), c.linear) << c.ds;

  FakeOut out;
  Ref<TDSWaveOutBuf> buf = out.Buffer();
  FakeSoundBuffer* sb = out.Ds->Last;
  sb->VolumeFails = true;
  EXPECT_EQ(buf->GetVolume(), 0.0f);
  sb->VolumeFails = false;
  sb->Volume = -600;
  EXPECT_FLOAT_EQ(buf->GetVolume(), 0.5f) << "a failed read is not cached";
  sb->Volume = 0;
  EXPECT_FLOAT_EQ(buf->GetVolume(), 0.5f) << "a good read is";
  // The cached value is already 0.5 while the fake stands at 0, so this shows that a set goes
  // through even when it equals the cache.
  buf->SetVolume(0.5f);
  EXPECT_EQ(sb->Volume, -600);
}

TEST(WaveOutBuffer, FadeOutSilencesTheQueuedAudioOverTheFadeTime) {
  FakeOut out;
  Ref<TDSWaveOutBuf> buf = out.Buffer();
  FakeSoundBuffer* sb = out.Ds->Last;
  Feeder feed;
  feed.Supply = -1;
  feed.Value = 16000;
  buf->FillCallback = feed.Method();
  ASSERT_TRUE(buf->Fill());
  sb->PlayCursor = 4000;
  sb->WriteCursor = 7998;  // rounded up to the frame at 8000
  // 30 ms at 44100 Hz, 4 bytes a frame: heard completely 5292 bytes on.
  EXPECT_EQ(buf->FadeOut(30), 4000 + 5292);
  EXPECT_EQ(SampleAt(sb, 7996), 16000) << "before the write cursor nothing changes";
  EXPECT_EQ(SampleAt(sb, 8000), 16000);
  // The ramp is linear over 44100 * 0.030 = 1323 frames. Frame 661 is about halfway, so 16000 has
  // dropped to about 8000; frame 1322 is the last one above zero, and from 1323 on there is
  // silence.
  EXPECT_NEAR(SampleAt(sb, 8000 + 661 * 4), 8000, 100);
  EXPECT_GT(SampleAt(sb, 8000 + 1322 * 4), 0);
  for (int32_t f = 1323; f < 3000; ++f) ASSERT_EQ(SampleAt(sb, 8000 + f * 4), 0) << f;
  EXPECT_EQ(SampleAt(sb, kRing - 2), 0) << "the rest of the queue up to the write offset";

  // A fade of 0 ms silences at once.
  std::fill(sb->Ring.begin(), sb->Ring.end(), 1);
  // Every ring byte is now 1, so a sample reads 257 until it is silenced. 9000 is already a whole
  // frame and needs no rounding.
  sb->WriteCursor = 9000;
  buf->FadeOut(0);
  EXPECT_EQ(SampleAt(sb, 9004), 0);
  EXPECT_EQ(SampleAt(sb, 12000), 0);
}

TEST(WaveOutBuffer, RetriesAreBounded) {
  EXPECT_EQ(DSErrorText(static_cast<int32_t>(0x8878000Au)), u"Unknown DSERR_ERROR = $8878000A");
  EXPECT_EQ(DSErrorText(DSERR_BUFFERLOST), u"DSERR_BUFFERLOST");
  {
    FakeOut out;
    Ref<TDSWaveOutBuf> buf = out.Buffer();
    FakeSoundBuffer* sb = out.Ds->Last;
    Feeder feed;
    feed.Supply = -1;
    buf->FillCallback = feed.Method();
    sb->LockResult = DSERR_INVALIDCALL;
    const int64_t t0 = GetClockMs();
    EXPECT_FALSE(buf->Fill());
    EXPECT_LT(GetClockMs() - t0, 1000);
    // The first attempt plus the retries. The write offset must not move when all of them fail, or
    // the ring would count bytes that were never written.
    EXPECT_EQ(sb->Locks, TDSWaveOutBuf::kWriteRetries + 1);
    EXPECT_EQ(buf->LastError(), u"DSERR_INVALIDCALL");
    EXPECT_EQ(buf->WriteOffset(), 0);
  }
  // Each lost-buffer result leads to a restore and another attempt. Two losses before a success
  // give 2 restores and a playing buffer; a loss that persists ends after kPlayRetries restores
  // with the buffer not playing.
  struct {
    std::vector<DSResult> results;
    bool playing;
    int32_t restores;
  } cases[] = {
      {{DSERR_BUFFERLOST, DSERR_BUFFERLOST, DS_OK}, true, 2},
      {{DSERR_BUFFERLOST}, false, TDSWaveOutBuf::kPlayRetries},
  };
  for (auto& c : cases) {
    FakeOut out;
    Ref<TDSWaveOutBuf> buf = out.Buffer();
    FakeSoundBuffer* sb = out.Ds->Last;
    sb->PlayResults = c.results;
    buf->Play();
    EXPECT_EQ(buf->IsPlaying(), c.playing);
    EXPECT_EQ(sb->Restores, c.restores);
  }
}

TEST(WaveOutChannel, ChannelWithoutWorkerAnswersAtOnce) {
  FakeOut out;
  out.Ds->FailBuffers = true;
  // Both ways to end up without a worker: no device at all, and a device that cannot create a
  // buffer.
  for (TWaveOut* device : {static_cast<TWaveOut*>(nullptr), static_cast<TWaveOut*>(out.Device.Get())}) {
    auto* source = Create<TDumbSource>(StandardAudioFormat());
    // The channel takes over the reference from Create. This second one keeps the source alive so
    // that its count can be read after the channel is gone.
    TRefObject::AddRef(source);
    auto ch = Ref<TWaveOutChannel>::Adopt(Create<TWaveOutChannel>(device, StandardAudioFormat(), source));
    const int64_t t0 = GetClockMs();
    EXPECT_FALSE(ch->WaitReady());
    EXPECT_LT(GetClockMs() - t0, 100);
    EXPECT_FALSE(ch->HasWorker());
    EXPECT_EQ(ch->GetPositionMs(), 0);
    // Without a worker nobody would act on these calls, so they have to return without waiting for
    // one.
    ch->SetPlaying(true);
    ch->Finish(30);
    ch = nullptr;
    EXPECT_EQ(source->RefCount(), 1) << "the channel let go of the source";
    TRefObject::Release(source);
  }
}

TEST(WaveOutChannel, StuckPlayPositionEndsTheChannelWithinItsBound) {
  // Locks that always fail (nothing queued, no fade to wait for) and a cursor that
  // never moves with locks that work (the fade's end is never reached).
  struct {
    // With failing locks the end may come at once, so there is no lower limit. With working locks
    // the channel waits about a second for a fade end that never arrives, then gives up.
    DSResult lock;
    int64_t minMs, maxMs;
  } cases[] = {{DSERR_INVALIDCALL, 0, 1500}, {DS_OK, 1000, 2000}};
  for (auto& c : cases) {
    FakeOut out;
    // The buffer appears only with the channel, so its behaviour is arranged beforehand through
    // Setup rather than on Ds->Last.
    out.Ds->Setup = [&](FakeSoundBuffer& b) { b.LockResult = c.lock; };
    auto ch = Ref<TWaveOutChannel>::Adopt(Create<TWaveOutChannel>(out.Device.Get(), StandardAudioFormat(),
                                                                  Create<TDumbSource>(StandardAudioFormat())));
    ASSERT_TRUE(ch->WaitReady());
    ch->SetPlaying(true);
    // Finish is timed only after the worker has started the buffer; otherwise the test could
    // measure start-up instead of the wait for the fade.
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> g(out.Ds->Last->M);
      return out.Ds->Last->Plays > 0;
    }));
    const int64_t t0 = GetClockMs();
    ch->Finish(30);
    ch->WaitForDone();
    const int64_t took = GetClockMs() - t0;
    EXPECT_GE(took, c.minMs);
    EXPECT_LE(took, c.maxMs);
    std::lock_guard<std::mutex> g(out.Ds->Last->M);
    EXPECT_GE(out.Ds->Last->Stops, 1);
  }
}

TEST(WaveOutChannel, FinishStopsOncePlaybackPassedTheFade) {
  FakeOut out;
  out.Ds->Setup = [](FakeSoundBuffer& b) { b.AdvancePerRead = 882; };  // 5 ms per read
  auto ch = Ref<TWaveOutChannel>::Adopt(Create<TWaveOutChannel>(out.Device.Get(), StandardAudioFormat(),
                                                                Create<TDumbSource>(StandardAudioFormat())));
  ASSERT_TRUE(ch->WaitReady());
  FakeSoundBuffer* sb = out.Ds->Last;
  ch->SetPlaying(true);
  ASSERT_TRUE(WaitUntil([&] { return ch->GetPositionMs() > 20; }));
  int32_t locksBefore;
  {
    std::lock_guard<std::mutex> g(sb->M);
    locksBefore = sb->Locks;
  }
  const int64_t t0 = GetClockMs();
  ch->Finish(30);
  ch->WaitForDone();
  // 900 ms lies below the 1000 ms that a stuck cursor takes at least, so passing means the fade's
  // end was really seen.
  EXPECT_LT(GetClockMs() - t0, 900) << "the position advanced, so the bound was not needed";
  EXPECT_GT(sb->Locks, locksBefore) << "the queued audio was faded";
  EXPECT_EQ(sb->Playing, false);
  // 5292 bytes are 30 ms at 176400 bytes a second, six cursor reads at 882 bytes each. Stopping
  // sooner would cut the fade short.
  EXPECT_GE(sb->AdvancedAtStop, sb->AdvancedAtLock + 5292) << "30 ms of the faded audio were played first";
}

TEST(WaveOutChannel, VolumeZeroArrivesAsTheQuietestVolume) {
  FakeOut out;
  out.Ds->Setup = [](FakeSoundBuffer& b) { b.AdvancePerRead = 882; };
  auto ch = Ref<TWaveOutChannel>::Adopt(Create<TWaveOutChannel>(out.Device.Get(), StandardAudioFormat(),
                                                                Create<TDumbSource>(StandardAudioFormat())));
  ASSERT_TRUE(ch->WaitReady());
  ch->SetVolume(0.0f);
  ch->SetPlaying(true);
  FakeSoundBuffer* sb = out.Ds->Last;
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(sb->M);
    // The channel passes 0 on as a tiny positive volume: -9966 is what 0.00001 converts to,
    // whereas a plain 0 would arrive as -10000.
    return !sb->VolumesSet.empty() && sb->VolumesSet.back() == -9966;
  }));
  ch->Finish(1);
  ch->WaitForDone();
}

TEST(WaveOutChannel, PositionMovesWithTheClockBetweenUpdates) {
  FakeAudioClock clock;
  FakeOut out;
  // 17640 bytes / 176400 bytes a second = 100 ms. The cursor then stands still, so any further
  // movement of the position comes from the clock.
  out.Ds->Setup = [](FakeSoundBuffer& b) { b.PlayCursor = 17640; };  // 100 ms
  auto ch = Ref<TWaveOutChannel>::Adopt(Create<TWaveOutChannel>(out.Device.Get(), StandardAudioFormat(),
                                                                Create<TDumbSource>(StandardAudioFormat())));
  ASSERT_TRUE(ch->WaitReady());
  EXPECT_EQ(ch->GetPositionMs(), 0) << "nothing published before playing";
  ch->SetPlaying(true);
  ASSERT_TRUE(WaitUntil([&] { return ch->GetPositionMs() == 100; }));
  {
    // Holding the channel's lock keeps the worker from publishing meanwhile.
    TLockGuard guard(ch.Get());
    clock.Advance(37);
    // The last published position plus the time since it was published: 100 + 37. The next step
    // adds to the same base, 100 + 57 = 157.
    EXPECT_EQ(ch->GetPositionMs(), 137);
    clock.Advance(20);
    EXPECT_EQ(ch->GetPositionMs(), 157);
  }
  // Called after the guard is gone, because the worker needs the channel's lock to get on and end.
  ch->Finish(1);
  ch->WaitForDone();
}

// ---- Through SDL's disk audio driver ----------------------------------------------

namespace {

// Returns interleaved samples, left and right in turn. An odd last byte is dropped, and a file
// that cannot be opened gives an empty list.
std::vector<int16_t> ReadSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// Returns the size for a silent or empty recording, so the callers' check that the index is below
// the size fails in both cases.
size_t FirstNonZero(const std::vector<int16_t>& s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i]) return i;
  return s.size();
}

struct Recording {
  std::vector<int16_t> Output, Reference;
  std::string OutputName;
  int32_t PositionAfterSource = 0;
};

// Plays a 1 s 440 Hz tone through a channel at the volume for playMs and returns what
// the disk driver wrote, with the tone's own samples.
Recording Record(const std::string& name, float volume, int32_t playMs) {
  Recording r;
  const std::string wav = FixtureDir() + "/" + name + ".wav";
  const std::string out = FixtureDir() + "/" + name + ".raw";
  // EXPECT is used throughout, since the ASSERT macros work only in functions that return void.
  EXPECT_EQ(RunFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "2", "-c:a",
                       "pcm_s16le", "-y", wav}),
            0);
  std::string reference;
  EXPECT_EQ(RunFFmpeg({"-i", wav, "-f", "s16le", "-"}, &reference), 0);
  r.Reference.resize(reference.size() / 2);
  std::memcpy(r.Reference.data(), reference.data(), r.Reference.size() * 2);

  // Both variables must be set before the device is created, because SDL picks its driver and
  // output file from them when audio starts. They are declared outside the block so that they
  // outlast the device.
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv file("SDL_DISKAUDIOFILE", out);
  {
    auto device = MakeRef<TDSWaveOut>();
    TAudioFormat format;
    device->GetFormat(format);
    EXPECT_EQ(format.SampleRate, 44100);
    EXPECT_EQ(format.BitsPerSample, 16);
    EXPECT_EQ(format.Channels, 2);
    EXPECT_EQ(format.ChannelMask, 3u);
    TAudioSource* source = OpenAudioFile(UTF8ToUnicode(wav), 0);
    EXPECT_TRUE(source);
    // The channel takes over the source, so it is not released here.
    auto ch = Ref<TWaveOutChannel>::Adopt(Create<TWaveOutChannel>(device.Get(), format, source));
    EXPECT_EQ(ch->BufferSize(), 352800);
    EXPECT_TRUE(ch->WaitReady());
    // Set before playing starts, so that the first samples already have the wanted volume.
    ch->SetVolume(volume);
    ch->SetPlaying(true);
    EXPECT_TRUE(WaitUntil([&] { return ch->GetPositionMs() >= playMs; }, playMs + 3000));
    r.PositionAfterSource = ch->GetPositionMs();
    r.OutputName = platform::DirectSoundOutputName(device->DirectSound());
    ch->Finish(30);
    ch->WaitForDone();
  }  // the last buffer and the device go: the driver closes its file
  // Read only after the block has ended, since until then the driver may still hold part of the
  // output.
  r.Output = ReadSamples(out);
  return r;
}

}  // namespace

TEST(WaveOutChannel, PlaysTheSourceSamplesThroughTheSoundOutput) {
  Recording r = Record("tone", 1.0f, 1800);
  EXPECT_EQ(r.OutputName, "disk");
  // Both start points skip leading zeros: the output has silence before the tone, and a sine
  // itself begins at 0. Aligning on the first non-zero sample cancels both.
  const size_t k = FirstNonZero(r.Output), r0 = FirstNonZero(r.Reference);
  ASSERT_LT(k, r.Output.size()) << "the output is silent";
  // Room for the rest of the tone plus 44100 samples, half a second of stereo. Playing to 1800 ms
  // leaves about 800 ms after the 1 s tone, which covers it.
  ASSERT_GE(r.Output.size(), k + (r.Reference.size() - r0) + 44100);
  size_t differing = 0;
  for (size_t i = 0; r0 + i < r.Reference.size(); ++i) differing += r.Output[k + i] != r.Reference[r0 + i];
  EXPECT_EQ(differing, 0u) << "the same 16-bit samples after the lead-in of silence";
  // The source ends after 1 s: the channel plays on in silence.
  const size_t end = k + (r.Reference.size() - r0);
  for (size_t i = end; i < end + 44100; ++i) ASSERT_EQ(r.Output[i], 0) << i;
  EXPECT_GE(r.PositionAfterSource, 1800);
}

TEST(WaveOutChannel, HalfVolumePlaysHalfTheSamples) {
  Recording r = Record("tone-half", 0.5f, 800);
  const size_t k = FirstNonZero(r.Output), r0 = FirstNonZero(r.Reference);
  ASSERT_LT(k, r.Output.size());
  size_t checked = 0;
  // Stops after 44100 samples, the first half second, well before the fade that starts once 800 ms
  // have played.
  for (size_t i = 0; r0 + i < r.Reference.size() && k + i < r.Output.size() && i < 44100; ++i) {
    const double want = r.Reference[r0 + i] * 0.5;
    // Near the zero crossings 1% is less than a few sample steps, so rounding alone could fail the
    // comparison. At 500 the tolerance is 5.
    if (std::fabs(want) < 500) continue;
    ASSERT_NEAR(r.Output[k + i], want, std::fabs(want) * 0.01) << i;
    ++checked;
  }
  // Keeps the test from passing because nearly every sample was skipped.
  EXPECT_GT(checked, 30000u);
}

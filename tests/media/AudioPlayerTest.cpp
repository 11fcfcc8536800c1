/*
 * Checks the audio player's clock, how its channels play, pause and seek, and what happens without
 * a usable file, device or sound output. In the clock and channel tests a fake device is installed
 * as the default before the player is built, and the test then moves two times by hand: the
 * player's clock through FakeAudioClock and the card's through CardMs. Buffers turn CardMs into a
 * byte position, which may reach a channel late, so tests wait for a value before relying on it.
 */
#include "media/AudioPlayer.h"

#include <gtest/gtest.h>

#include "AudioOutputFakes.h"
#include "MediaTestUtil.h"
#include "core/UString.h"
#include "media/WaveOut.h"
#include "platform/DSound.h"

using namespace qv;
using namespace qvtest;

namespace {

class FakeWaveOut;

// Plays from the moment of its first Play: its position is the device's card time
// since then.
class FakeWaveBuf : public TWaveOutBuf {
 public:
  FakeWaveBuf(TWaveOut* device, const TAudioFormat& format, int32_t size);
  float GetVolume() override { return FVolume.load(); }
  void SetVolume(float v) override;
  bool Fill() override { return true; }
  void Play() override;
  void Stop() override {}
  int64_t GetPosition() override;

 private:
  std::atomic<float> FVolume{1.0f};
  // Card time at the first Play, with -1 for not started. CardMs must not be negative, or a
  // started buffer would still look unstarted.
  std::atomic<int32_t> FBase{-1};
};

class FakeWaveOut : public TWaveOut {
 public:
  TWaveOutBuf* CreateBuffer(const TAudioFormat& format, int32_t size) override {
    return Create<FakeWaveBuf>(this, format, size);
  }
  std::atomic<int32_t> CardMs{0};
  std::atomic<float> LastVolume{-1.0f};
  // Counts buffers that have started, not calls to Play, over the life of the device. Buffers that
  // were opened but not played are left out.
  std::atomic<int32_t> Plays{0};
  // Until the newest buffer has started.
  bool WaitPlays(int32_t n) { return WaitUntil([&] { return Plays.load() >= n; }); }
};

FakeWaveBuf::FakeWaveBuf(TWaveOut* device, const TAudioFormat& format, int32_t size)
    : TWaveOutBuf(device, format, size) {}

void FakeWaveBuf::SetVolume(float v) {
  FVolume = v;
  static_cast<FakeWaveOut*>(FDevice)->LastVolume = v;
}

void FakeWaveBuf::Play() {
  int32_t unset = -1;
  // The exchange succeeds only while FBase is still -1, so a repeated Play neither moves the base
  // nor counts again.
  if (FBase.compare_exchange_strong(unset, static_cast<FakeWaveOut*>(FDevice)->CardMs.load()))
    ++static_cast<FakeWaveOut*>(FDevice)->Plays;
}

int64_t FakeWaveBuf::GetPosition() {
  const int32_t base = FBase.load();
  if (base < 0) return 0;
  return FormatMsToBytes(FFormat, static_cast<FakeWaveOut*>(FDevice)->CardMs.load() - base);
}

// Installs a default device for the scope and puts the old one back.
class DefaultDevice {
 public:
  // FOld takes its reference before the body replaces the default, which keeps the old device
  // alive. Declare the scope after the device and before the player, so that the player is
  // destroyed while its device is still the default.
  explicit DefaultDevice(TWaveOut* device) : FOld(GetDefaultWaveOut()) { SetDefaultWaveOut(device); }
  ~DefaultDevice() { SetDefaultWaveOut(FOld.Get()); }

 private:
  Ref<TWaveOut> FOld;
};

std::string Tone(const std::string& name, int ms) {
  const std::string wav = FixtureDir() + "/" + name + ".wav";
  EXPECT_EQ(RunFFmpeg({"-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(ms / 1000.0), "-ac", "2",
                       "-c:a", "pcm_s16le", "-y", wav}),
            0);
  return wav;
}

}  // namespace

TEST(AudioPlayer, ClockSettlesThenFollowsTheSoundCard) {
  FakeAudioClock clock(100000);
  auto card = MakeRef<FakeWaveOut>();
  DefaultDevice scope(card.Get());
  auto player = MakeRef<TAudioPlayer>(0);
  ASSERT_TRUE(player->IsAvailable());
  EXPECT_EQ(player->GetTime(), 0);
  ASSERT_TRUE(player->ClockChannel());
  ASSERT_TRUE(card->WaitPlays(1));
  TWaveOutChannel* ch = player->ClockChannel();
  // Waits until the channel reports the new card time, since GetTime could otherwise work from an
  // older position. A failed ASSERT_TRUE leaves just this lambda.
  auto setCard = [&](int32_t ms) {
    card->CardMs = ms;
    ASSERT_TRUE(WaitUntil([&] { return ch->GetPositionMs() == ms; })) << ms << " " << ch->GetPositionMs();
  };

  // Settling: the elapsed time, whatever the card says.
  clock.Set(100500);
  EXPECT_EQ(player->GetTime(), 500);
  setCard(1700);
  // Exactly 2000 ms still counts as settling: the card's 1700 is ignored and the state stays 1.
  clock.Set(102000);
  EXPECT_EQ(player->GetTime(), 2000);
  EXPECT_EQ(player->ClockState(), 1);

  // The first call after 2000 ms anchors to the card (delta = 2500 - 2010).
  clock.Set(102010);
  setCard(2500);
  EXPECT_EQ(player->GetTime(), 2010);
  EXPECT_EQ(player->ClockState(), 2);

  // The card 20 ms ahead: 1 ms per call until the drift is below 10 ms. (Card times
  // are whole multiples of 10 ms, which bytes hold exactly.)
  clock.Set(102020);
  setCard(2020 + 490 + 20);
  std::vector<double> got, want;
  // The card stands for 2530 - 490 = 2040 against a clock of 2020. A correction shows from the
  // next call on: call 11 returns 2030, still 10 ms short, so the offset becomes 11; calls 12 and
  // 13 both return 2031, 9 ms short.
  for (int i = 0; i < 13; ++i) got.push_back(player->GetTime());
  for (int i = 0; i < 12; ++i) want.push_back(2020 + i);
  want.push_back(2031);
  EXPECT_EQ(got, want);

  // The card 11 ms behind: the offset slews back, the time never decreases.
  clock.Set(102100);
  setCard(2590);
  got.clear();
  // The card now stands for 2100, while the offset of 11 gives 2111. Two calls lower the offset to
  // 9, where the slew ends, and the returned time is held at 2111.
  for (int i = 0; i < 4; ++i) got.push_back(player->GetTime());
  EXPECT_EQ(got, (std::vector<double>{2111, 2111, 2111, 2111}));
  clock.Set(102110);
  // The card position moves on with the clock between updates: 9 ms apart, no slew.
  EXPECT_EQ(player->GetTime(), 2119) << "offset 11 - 2";

  // Not read for a second or more: re-anchored, not slewed.
  clock.Set(104000);
  setCard(5000);
  EXPECT_EQ(player->GetTime(), 4009) << "offset 9";
  EXPECT_EQ(player->GetTime(), 4009);
}

TEST(AudioPlayer, ChannelsPauseSeekAndScaleTheirVolume) {
  FakeAudioClock clock(100000);
  auto card = MakeRef<FakeWaveOut>();
  DefaultDevice scope(card.Get());
  auto player = MakeRef<TAudioPlayer>(0);
  const std::u16string wav = UTF8ToUnicode(Tone("player-tone", 1000));
  auto ch = Ref<TChannel>::Adopt(player->CreateChannel(wav, 0));
  ASSERT_TRUE(ch);
  auto* audio = static_cast<TAudioChannel*>(ch.Get());
  EXPECT_EQ(ch->GetLength(), 1000);
  EXPECT_EQ(player->ChannelCount(), 1);
  ASSERT_TRUE(audio->HasOutput());
  EXPECT_FALSE(ch->IsPlaying());

  ch->SetVolume(0.5f);
  player->SetVolume(0.5f);
  EXPECT_FLOAT_EQ(audio->Output()->Volume(), 0.25f);

  // Exact comparison works because the card times used here are multiples of 10 ms, which are
  // whole frames at 44100 Hz.
  auto position = [&](double want) { return WaitUntil([&] { return ch->GetPosition() == want; }); };
  EXPECT_TRUE(ch->Play(10));
  EXPECT_FALSE(ch->Play(10)) << "already playing";
  ASSERT_TRUE(card->WaitPlays(1));
  EXPECT_TRUE(WaitUntil([&] { return card->LastVolume.load() == 0.25f; }));
  card->CardMs = 400;
  ASSERT_TRUE(position(400));

  // Paused inside the file: a new output waits at the paused position.
  EXPECT_TRUE(ch->Pause(30));
  EXPECT_FALSE(ch->IsPlaying());
  EXPECT_TRUE(audio->HasOutput());
  EXPECT_EQ(ch->GetPosition(), 400);
  EXPECT_FLOAT_EQ(audio->Output()->Volume(), 0.25f) << "the new output keeps the volume";

  ch->SetPosition(700);
  EXPECT_FALSE(ch->IsPlaying()) << "a paused channel stays paused";
  EXPECT_EQ(ch->GetPosition(), 700);

  EXPECT_TRUE(ch->Play(10));
  // The output opened at 400 by the pause was replaced by the seek without playing, so this is the
  // second start.
  ASSERT_TRUE(card->WaitPlays(2));
  ch->SetPosition(200);
  EXPECT_TRUE(ch->IsPlaying()) << "a playing channel plays on";
  ASSERT_TRUE(card->WaitPlays(3)) << "the outputs opened at 0, 700 and 200 have played";
  // The third output started at card time 400 from file position 200, hence 200 + (500 - 400) =
  // 300.
  card->CardMs = 500;
  ASSERT_TRUE(position(300));

  // Paused at or after the end: no output, the position stays.
  card->CardMs = 1300;
  ASSERT_TRUE(position(1100));
  EXPECT_TRUE(ch->Pause(30));
  EXPECT_FALSE(audio->HasOutput());
  EXPECT_EQ(ch->GetPosition(), 1100);
  EXPECT_FALSE(ch->Play(10));
  EXPECT_FALSE(ch->Pause(30));

  ch = nullptr;
  EXPECT_EQ(player->ChannelCount(), 0);
}

TEST(AudioPlayer, FileThatNothingDecodesGivesAChannelWithoutOutput) {
  auto card = MakeRef<FakeWaveOut>();
  DefaultDevice scope(card.Get());
  auto player = MakeRef<TAudioPlayer>(0);
  const std::u16string garbage = UTF8ToUnicode(FixtureDir() + "/not-audio.wav");
  FILE* f = std::fopen(UnicodeToUTF8(garbage).c_str(), "wb");
  std::fputs("RIFF\x10\0\0\0WAVEjunk", f);
  std::fclose(f);
  // Both names still yield a channel, which keeps its start position; without a device
  // CreateChannel gives null instead.
  for (const std::u16string& name : {garbage, UTF8ToUnicode(FixtureDir() + "/missing.wav")}) {
    auto ch = Ref<TChannel>::Adopt(player->CreateChannel(name, 250));
    ASSERT_TRUE(ch);
    EXPECT_FALSE(static_cast<TAudioChannel*>(ch.Get())->HasOutput());
    EXPECT_EQ(ch->GetPosition(), 250);
    EXPECT_FALSE(ch->Play(10));
    EXPECT_FALSE(ch->IsPlaying());
    EXPECT_FALSE(ch->Pause(30));
  }
}

TEST(AudioPlayer, WithoutADeviceNothingPlaysAndNothingWaits) {
  ASSERT_TRUE(MusicPlayerFactory);
  {
    auto made = Ref<TMusicPlayer>::Adopt(MusicPlayerFactory());
    EXPECT_STREQ(made->ClassName(), "TAudioPlayer");
  }
  FakeAudioClock clock(123456);
  DefaultDevice scope(nullptr);
  auto player = Ref<TMusicPlayer>::Adopt(MusicPlayerFactory());
  EXPECT_FALSE(player->IsAvailable());
  EXPECT_EQ(player->CreateChannel(u"any.wav", 0), nullptr);
  const int64_t t0 = GetClockMs();
  EXPECT_EQ(player->GetTime(), 123456) << "the millisecond clock itself";
  clock.Set(123400);
  EXPECT_EQ(player->GetTime(), 123456) << "kept monotonic";
  EXPECT_LT(GetClockMs() - t0, 50);
  EXPECT_EQ(static_cast<TAudioPlayer*>(player.Get())->ClockState(), -1);
}

TEST(AudioPlayer, SilentDeviceKeepsTimeWhenNoSoundOutputOpens) {
  // Set before the device exists, so that SDL finds no driver by this name and the silent output
  // takes over.
  ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
  auto device = MakeRef<TDSWaveOut>();
  DefaultDevice scope(device.Get());
  auto player = MakeRef<TAudioPlayer>(0);
  ASSERT_TRUE(player->IsAvailable());
  player->GetTime();  // the clock starts once its channel plays
  const int64_t t0 = GetClockMs();
  EXPECT_EQ(platform::DirectSoundOutputName(device->DirectSound()), "silent");
  // Runs past the 2000 ms of settling to reach state 2, and reads every 20 ms because a gap of a
  // second would re-anchor the clock.
  while (GetClockMs() - t0 < 2600) {
    player->GetTime();
    SleepMs(20);
  }
  const double t = player->GetTime();
  const int64_t real = GetClockMs() - t0;
  EXPECT_EQ(player->ClockState(), 2);
  // Loose bounds: a loaded machine delays the silent device's thread, not its rate.
  EXPECT_NEAR(t, double(real), 150);
  EXPECT_NEAR(player->ClockChannel()->GetPositionMs(), double(real), 300) << "the silent device plays in real time";
}

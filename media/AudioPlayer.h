// The music player the live engine plays a show's sound through: the abstract player
// and channel, and their implementation over the output channels of WaveOut.h. A
// player keeps one silent output channel running as its clock, so the time it reports
// follows the sound card; each channel decodes one file (or a composite description)
// through the audio-source chain.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"
#include "core/Threads.h"
#include "media/AudioSource.h"

namespace qv {

class TStream;
class TChannel;
class TWaveOut;
class TWaveOutChannel;
class TMusicPlayer;

// (player, file name) -> stream or nil.
using TPlayerStreamOpener = TMethod<TStream*(TMusicPlayer* player, const std::u16string& name)>;

class TMusicPlayer : public TRefObject {
  QV_CLASS(TMusicPlayer, TRefObject)
 public:
  virtual bool IsAvailable() = 0;
  // The master volume.
  virtual void SetVolume(float volume) { FVolume = volume; }
  float GetVolume() const { return FVolume; }
  // The player clock in ms; never decreases.
  virtual double GetTime() = 0;
  // A channel paused at startMs, or nil.
  virtual TChannel* CreateChannel(const std::u16string& fileName, int32_t startMs) = 0;
  // Through the stream opener when set, else the global file-open hook.
  TStream* OpenStream(const std::u16string& fileName);

  TPlayerStreamOpener StreamOpener;

 protected:
  float FVolume = 1.0f;
};

class TChannel : public TRefObject {
  QV_CLASS(TChannel, TRefObject)
 public:
  virtual TMusicPlayer* GetPlayer() = 0;
  virtual std::u16string GetFileName() = 0;
  virtual float GetVolume() = 0;
  virtual void SetVolume(float volume) = 0;
  virtual int32_t GetLength() = 0;
  virtual double GetPosition() = 0;
  virtual void SetPosition(double ms) = 0;
  virtual bool Play(int32_t ms) = 0;
  virtual bool Pause(int32_t fadeMs) = 0;
  virtual bool IsPlaying() = 0;
};

// The live engine's player; the media module installs one that makes a TAudioPlayer.
using TMusicPlayerFactoryFunc = TMusicPlayer* (*)();
extern TMusicPlayerFactoryFunc MusicPlayerFactory;

class TAudioChannel;

class TAudioPlayer : public TMusicPlayer {
  QV_CLASS(TAudioPlayer, TMusicPlayer)
 public:
  static constexpr double kSettleMs = 2000;
  static constexpr double kSlewLimitMs = 10;

  // Uses the default output device; rate > 0 replaces the device's sample rate.
  explicit TAudioPlayer(int32_t rate);
  void Destroy() override;

  bool IsAvailable() override { return FDevice != nullptr; }
  void SetVolume(float volume) override;
  double GetTime() override;
  TChannel* CreateChannel(const std::u16string& fileName, int32_t startMs) override;
  // A composite description becomes a mix; anything else is opened and decoded.
  virtual TAudioSource* CreateSource(const std::u16string& fileName, double startMs);

  TWaveOut* Device() const { return FDevice; }
  const TAudioFormat& Format() const { return FFormat; }
  // 0 not started, 1 settling, 2 following the sound card, -1 no clock channel.
  int32_t ClockState() const { return FClockState; }
  TWaveOutChannel* ClockChannel() const { return FClock; }
  int32_t ChannelCount();

 private:
  friend class TAudioChannel;
  void AddChannel(TAudioChannel* channel);
  void RemoveChannel(TAudioChannel* channel);
  void Synchronise(double elapsed);

  TWaveOut* FDevice = nullptr;
  TAudioFormat FFormat;
  std::vector<TAudioChannel*> FChannels;  // not referenced
  int32_t FChannelCount = 0;
  Ref<TCriticalSection> FLock;
  TWaveOutChannel* FClock = nullptr;
  int32_t FClockState = 0;
  uint32_t FStartTick = 0;
  double FOffset = 0;
  double FDelta = 0;
  double FLastTime = 0;
};

class TAudioChannel : public TChannel {
  QV_CLASS(TAudioChannel, TChannel)
 public:
  static constexpr int32_t kStopFadeMs = 30;

  TAudioChannel(TAudioPlayer* player, const std::u16string& fileName, int32_t startMs);
  void Destroy() override;

  TMusicPlayer* GetPlayer() override { return FPlayer; }
  std::u16string GetFileName() override { return FFileName; }
  float GetVolume() override { return FVolume; }
  void SetVolume(float volume) override;
  int32_t GetLength() override { return static_cast<int32_t>(FLength); }
  double GetPosition() override;
  void SetPosition(double ms) override;
  bool Play(int32_t ms) override;
  bool Pause(int32_t fadeMs) override;
  bool IsPlaying() override;

  bool HasOutput() const { return FOutput != nullptr; }
  TWaveOutChannel* Output() const { return FOutput; }
  // volume × the player's master volume, to the output.
  void ApplyVolume();

 private:
  bool StopOutput(int32_t fadeMs);
  bool OpenAt(double position);

  TAudioPlayer* FPlayer = nullptr;
  std::u16string FFileName;
  int64_t FStartOffset = 0;
  int64_t FLength = 0;
  TWaveOutChannel* FOutput = nullptr;
  float FVolume = 1.0f;
};

// Serves every request in full and writes nothing: through an output channel, whose
// ring starts zero-filled, it plays silence.
class TDumbSource : public TAudioSource {
  QV_CLASS(TDumbSource, TAudioSource)
 public:
  explicit TDumbSource(const TAudioFormat& format) : TAudioSource(format, 0, 0) {}
  int32_t ReadData(void* buffer, int32_t count) override;
};

void InitAudioPlayer();
void FinalizeAudioPlayer();

}  // namespace qv

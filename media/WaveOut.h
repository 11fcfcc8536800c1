// Live sound output: the abstract output device and its looping ring buffer, the
// DirectSound-shaped implementation over platform/DSound.h, and the active channel
// whose worker keeps one ring filled from an audio source, applies the channel's
// volume, reports how far playback has come and stops with a short fade.
//
// Every wait of the worker is bounded, so a channel whose play position stops
// advancing still ends: a failed ring write is retried kWriteRetries times, a lost
// buffer is restored kPlayRetries times, and the wait for the end of the fade gives
// up fade time + kFadeGraceMs after it began.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Monitors.h"
#include "core/RefObject.h"
#include "core/Threads.h"
#include "media/AudioSource.h"

namespace qv {

namespace platform {
class IDirectSound8;
class IDirectSoundBuffer;
}  // namespace platform

// The millisecond clock of live audio (GetMsSinceStart); tests install their own.
// Atomic: output workers read it while a test swaps it.
using TAudioClockFunc = uint32_t (*)();
extern std::atomic<TAudioClockFunc> AudioClockHook;
uint32_t AudioClockMs();

// (staging bytes, highest index of the staging array, bytes wanted) -> bytes supplied.
using TWaveFillCallback = TMethod<int32_t(uint8_t* data, int32_t high, int32_t count)>;

class TWaveOutBuf;

class TWaveOut : public TRefObject {
  QV_CLASS(TWaveOut, TRefObject)
 public:
  // 44100 Hz, 16-bit signed, stereo, front left and right.
  virtual void GetFormat(TAudioFormat& format);
  // nil when no buffer can be made.
  virtual TWaveOutBuf* CreateBuffer(const TAudioFormat& format, int32_t size) = 0;
};

class TWaveOutBuf : public TRefObject {
  QV_CLASS(TWaveOutBuf, TRefObject)
 public:
  // References the device.
  TWaveOutBuf(TWaveOut* device, const TAudioFormat& format, int32_t size);
  void Destroy() override;

  virtual float GetVolume() = 0;
  virtual void SetVolume(float volume) = 0;
  virtual bool Fill() = 0;
  virtual void Play() = 0;
  virtual void Stop() = 0;
  // Bytes played since the buffer started.
  virtual int64_t GetPosition() = 0;
  // Fades what is queued over ms and answers the position at which the fade has been
  // heard; the base does not fade.
  virtual int64_t FadeOut(int32_t ms);

  TWaveOut* Device() const { return FDevice; }
  const TAudioFormat& Format() const { return FFormat; }
  int32_t RingSize() const { return FRingSize; }
  int32_t FrameSize() const { return FFrameSize; }
  TWaveFillCallback FillCallback;

 protected:
  TWaveOut* FDevice = nullptr;
  TAudioFormat FFormat;
  int32_t FRingSize = 0;
  int32_t FFrameSize = 0;
};

// (channels × bits + 7) div 8.
int32_t AudioFrameSize(const TAudioFormat& format);

class TDSWaveOut : public TWaveOut {
  QV_CLASS(TDSWaveOut, TWaveOut)
 public:
  // Makes the output object (DirectSoundCreate8).
  TDSWaveOut();
  // Takes over the caller's reference to ds (nil allowed: no output).
  explicit TDSWaveOut(platform::IDirectSound8* ds);
  void Destroy() override;
  TWaveOutBuf* CreateBuffer(const TAudioFormat& format, int32_t size) override;
  platform::IDirectSound8* DirectSound() const { return FDirectSound; }

 private:
  platform::IDirectSound8* FDirectSound = nullptr;
};

class TDSWaveOutBuf : public TWaveOutBuf {
  QV_CLASS(TDSWaveOutBuf, TWaveOutBuf)
 public:
  static constexpr int32_t kWriteRetries = 20;  // × 10 ms
  static constexpr int32_t kPlayRetries = 10;   // × 10 ms

  TDSWaveOutBuf(TDSWaveOut* device, const TAudioFormat& format, int32_t size);
  void Destroy() override;
  // Makes the sound buffer on ds; false when it cannot.
  bool CreateSoundBuffer(platform::IDirectSound8* ds);

  float GetVolume() override;
  void SetVolume(float volume) override;
  bool Fill() override;
  void Play() override;
  void Stop() override;
  int64_t GetPosition() override;
  int64_t FadeOut(int32_t ms) override;

  // Bytes that may be written at the write offset now.
  int32_t FreeSpace();
  int32_t WriteOffset() const { return FWriteOffset; }
  bool IsPlaying() const { return FPlaying != 0; }
  int32_t LastResult() const { return FLastResult; }
  const std::u16string& LastError() const { return FLastError; }

 private:
  // False when the cursors could not be read (play cursor -1 then).
  bool ReadCursors(int32_t& play, int32_t* write);
  bool WriteRing(int32_t count);
  void NoteResult(int32_t result);

  platform::IDirectSoundBuffer* FSoundBuffer = nullptr;
  uint8_t FPlaying = 0;
  float FCachedVolume = -1.0f;
  int32_t FWriteOffset = 0;
  std::vector<uint8_t> FStaging;
  int32_t FLastPlayCursor = 0;
  int64_t FWrappedBytes = 0;
  int32_t FLastResult = 0;
  std::u16string FLastError;
};

// The DirectSound text of a failed result ("Unknown DSERR_ERROR = $8878000A" for others).
std::u16string DSErrorText(int32_t result);
// The buffer volume (hundredths of a decibel) of a linear volume and back.
int32_t LinearToDSVolume(float volume);
float DSVolumeToLinear(int32_t value);

// Plays one audio source through one buffer of a device, on a worker thread of its own.
class TWaveOutChannel : public TActiveMonitor {
  QV_CLASS(TWaveOutChannel, TActiveMonitor)
 public:
  static constexpr int32_t kFadeGraceMs = 1000;
  static constexpr uint32_t kUpdateMs = 100;

  // Takes over one reference to source. A nil device makes a channel that never plays.
  TWaveOutChannel(TWaveOut* device, const TAudioFormat& format, TAudioSource* source);
  void Destroy() override;

  // Until the worker has filled the ring and waits, or the channel was told to stop.
  // Answers at once (false) for a channel without worker.
  bool WaitReady();
  void SetPlaying(bool playing);
  void SetVolume(float volume);
  int32_t GetPositionMs();
  // Fades out over fadeMs and ends the worker; the caller may release at once.
  void Finish(int32_t fadeMs);
  void Terminate() override;

  bool HasWorker() const { return FStarted != 0; }
  bool IsReady();
  bool IsPlaying();
  float Volume();
  int32_t BufferSize() const { return FBufferSize; }

 private:
  void Work();
  int32_t ReadSource(uint8_t* data, int32_t high, int32_t count);
  void ApplyVolume(float volume);

  TWaveOut* FDevice = nullptr;  // borrowed
  TAudioFormat FFormat;
  TAudioSource* FSource = nullptr;
  int32_t FBufferSize = 0;
  TWaveOutBuf* FBuffer = nullptr;
  uint8_t FStarted = 0;
  uint8_t FReady = 0;
  uint8_t FPlaying = 0;
  Ref<TEvent> FWakeUp;
  float FVolume = 1.0f;
  float FAppliedVolume = -1.0f;  // worker only
  int64_t FLastPosition = 0;
  int32_t FLastTime = 0;
  uint8_t FPositionValid = 0;
  int32_t FFadeTime = 30;
};

// Not referenced for the caller.
TWaveOut* GetDefaultWaveOut();
// Releases the current default and installs device (taking a reference; nil allowed).
void SetDefaultWaveOut(TWaveOut* device);

// Makes the default device; the shut-down removes it.
void InitWaveOut();
void FinalizeWaveOut();

}  // namespace qv

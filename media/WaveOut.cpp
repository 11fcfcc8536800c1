/*
 * Plays PCM audio through looping DirectSound ring buffers, with one worker thread for each
 * started channel. The worker pulls samples from the channel's source through the buffer's fill
 * callback, writes them ahead of the play cursor, applies volume changes and fades out before
 * stopping. Callers mostly change flags under the channel's monitor and set an event to wake the
 * worker. In return the worker publishes the play position with a clock reading, from which
 * GetPositionMs works out the current time. A default device, made by InitWaveOut when DirectSound
 * is available, is shared by the process.
 */
#include "media/WaveOut.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/SysUtils.h"
#include "platform/DSound.h"

namespace qv {

using namespace platform;

namespace {

// The cut to 32 bits makes the clock wrap after about 49.7 days, so readings should only be
// compared by unsigned subtraction.
uint32_t DefaultAudioClock() { return static_cast<uint32_t>(GetMsSinceStart()); }

std::mutex gDefaultLock;
TWaveOut* gDefaultDevice = nullptr;

}  // namespace

std::atomic<TAudioClockFunc> AudioClockHook{&DefaultAudioClock};

uint32_t AudioClockMs() {
  const TAudioClockFunc clock = AudioClockHook.load(std::memory_order_acquire);
  // A null hook falls back to the default clock.
  return clock ? clock() : DefaultAudioClock();
}

// Rounds up to whole bytes: stereo 16-bit gives 4, mono 12-bit gives 2.
int32_t AudioFrameSize(const TAudioFormat& format) { return (format.Channels * format.BitsPerSample + 7) / 8; }

std::u16string DSErrorText(int32_t result) {
  switch (result) {
    case DSERR_BUFFERLOST: return u"DSERR_BUFFERLOST";
    case DSERR_INVALIDCALL: return u"DSERR_INVALIDCALL";
    case DSERR_INVALIDPARAM: return u"DSERR_INVALIDPARAM";
    case DSERR_PRIOLEVELNEEDED: return u"DSERR_PRIOLEVELNEEDED";
    default: return u"Unknown DSERR_ERROR = $" + IntToHexText(static_cast<uint32_t>(result), 8);
  }
}

// DirectSound counts volume in hundredths of a decibel, where halving the amplitude is close to
// -600. So 0.5 gives -600 and 0.25 gives -1200. Zero is handled apart because it has no logarithm.
int32_t LinearToDSVolume(float volume) {
  const float x = std::clamp(volume, 0.0f, 1.0f);
  if (x <= 0) return DSBVOLUME_MIN;
  const double value = std::nearbyint(600.0 * std::log2(static_cast<double>(x)));
  return static_cast<int32_t>(std::clamp(value, double(DSBVOLUME_MIN), double(DSBVOLUME_MAX)));
}

// Inverse of LinearToDSVolume: -600 gives 0.5. The lowest value counts as full silence, not as a
// tiny gain.
float DSVolumeToLinear(int32_t value) {
  if (value >= 0) return 1.0f;
  if (value <= DSBVOLUME_MIN) return 0.0f;
  return static_cast<float>(std::exp2(value / 600.0));
}

// ---- TWaveOut / TWaveOutBuf -----------------------------------------------------------

void TWaveOut::GetFormat(TAudioFormat& format) { format = StandardAudioFormat(); }

TWaveOutBuf::TWaveOutBuf(TWaveOut* device, const TAudioFormat& format, int32_t size)
    : FDevice(device), FFormat(format), FRingSize(size), FFrameSize(AudioFrameSize(format)) {
  // The buffer holds a reference to its device, so the device outlives it.
  if (FDevice) TRefObject::AddRef(FDevice);
}

void TWaveOutBuf::Destroy() {
  if (FDevice) TRefObject::Release(std::exchange(FDevice, nullptr));
  TRefObject::Destroy();
}

// Without fading support the end is the current position, so a caller waiting for it goes on at
// once.
int64_t TWaveOutBuf::FadeOut(int32_t /*ms*/) { return GetPosition(); }

// ---- TDSWaveOut ---------------------------------------------------------------------------

TDSWaveOut::TDSWaveOut() {
  IDirectSound8* ds = nullptr;
  if (DirectSoundCreate8(nullptr, &ds, nullptr) == DS_OK && ds) {
    FDirectSound = ds;
    // The cooperative level means nothing here; the call stays for the design's order.
    ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY);
  }
}

// Takes over the caller's reference: none is added here, and Destroy releases it.
TDSWaveOut::TDSWaveOut(IDirectSound8* ds) : FDirectSound(ds) {}

void TDSWaveOut::Destroy() {
  if (FDirectSound) std::exchange(FDirectSound, nullptr)->Release();
  TWaveOut::Destroy();
}

TWaveOutBuf* TDSWaveOut::CreateBuffer(const TAudioFormat& format, int32_t size) {
  if (!FDirectSound || size <= 0) return nullptr;
  auto* buf = Create<TDSWaveOutBuf>(this, format, size);
  if (buf->CreateSoundBuffer(FDirectSound)) return buf;
  // Destroying the half-made buffer also gives back its reference to this device.
  TRefObject::Release(buf);
  return nullptr;
}

// ---- TDSWaveOutBuf ------------------------------------------------------------------------

TDSWaveOutBuf::TDSWaveOutBuf(TDSWaveOut* device, const TAudioFormat& format, int32_t size)
    : TWaveOutBuf(device, format, size) {}

void TDSWaveOutBuf::Destroy() {
  // The sound buffer goes first; the base class then lets go of the device it was made from.
  if (FSoundBuffer) std::exchange(FSoundBuffer, nullptr)->Release();
  TWaveOutBuf::Destroy();
}

bool TDSWaveOutBuf::CreateSoundBuffer(IDirectSound8* ds) {
  // A negative value means the volume has not been read or set yet.
  FCachedVolume = -1.0f;
  // One full ring long, so whatever FreeSpace reports fits in a single fill.
  FStaging.assign(static_cast<size_t>(std::max(FRingSize, 0)), 0);
  if (!ds || FFrameSize <= 0) return false;
  WAVEFORMATEX wf;
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = static_cast<uint16_t>(FFormat.Channels);
  wf.nSamplesPerSec = static_cast<uint32_t>(FFormat.SampleRate);
  wf.wBitsPerSample = static_cast<uint16_t>(FFormat.BitsPerSample);
  // The product is formed in 64 bits so that large formats do not overflow before the division.
  wf.nAvgBytesPerSec = static_cast<uint32_t>(int64_t(FFormat.Channels) * FFormat.SampleRate * FFormat.BitsPerSample / 8);
  wf.nBlockAlign = 4;
  wf.cbSize = 0;
  DSBUFFERDESC desc;
  desc.dwSize = 40;
  // CTRLVOLUME is needed for the volume calls to work, and GLOBALFOCUS keeps the sound audible
  // while another application has the focus.
  desc.dwFlags = DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
  desc.dwBufferBytes = static_cast<uint32_t>(FRingSize);
  desc.dwReserved = 0;
  desc.lpwfxFormat = &wf;
  IDirectSoundBuffer* sb = nullptr;
  if (ds->CreateSoundBuffer(&desc, &sb, nullptr) != DS_OK || !sb) return false;
  FSoundBuffer = sb;
  return true;
}

void TDSWaveOutBuf::NoteResult(int32_t result) {
  FLastResult = result;
  FLastError = result == DS_OK ? std::u16string() : DSErrorText(result);
}

float TDSWaveOutBuf::GetVolume() {
  // Gives back the exact value that was set, not the one rounded to DirectSound's steps. A failed
  // read below is not cached, so the next call asks again.
  if (FCachedVolume >= 0) return FCachedVolume;
  int32_t value = 0;
  if (!FSoundBuffer || FSoundBuffer->GetVolume(&value) != DS_OK) return 0.0f;
  FCachedVolume = DSVolumeToLinear(value);
  return FCachedVolume;
}

void TDSWaveOutBuf::SetVolume(float volume) {
  FCachedVolume = std::clamp(volume, 0.0f, 1.0f);
  if (FSoundBuffer) FSoundBuffer->SetVolume(LinearToDSVolume(FCachedVolume));
}

// Reads the cursors and counts the turns of the ring. A turn shows only as a play cursor lower
// than the last one, so this must run at least once per turn. On failure play is -1 and the count
// stays as it was.
bool TDSWaveOutBuf::ReadCursors(int32_t& play, int32_t* write) {
  uint32_t p = 0, w = 0;
  if (!FSoundBuffer || FSoundBuffer->GetCurrentPosition(&p, write ? &w : nullptr) != DS_OK ||
      p >= uint32_t(FRingSize) || (write && w >= uint32_t(FRingSize))) {
    play = -1;
    return false;
  }
  play = static_cast<int32_t>(p);
  if (write) *write = static_cast<int32_t>(w);
  // With a ring of 352800 bytes, a cursor going from 352000 to 400 adds one turn, and GetPosition
  // then gives 353200.
  if (FLastPlayCursor > play) FWrappedBytes += FRingSize;
  FLastPlayCursor = play;
  return true;
}

int64_t TDSWaveOutBuf::GetPosition() {
  int32_t play = 0;
  if (!ReadCursors(play, nullptr)) return FWrappedBytes;
  return FWrappedBytes + play;
}

int32_t TDSWaveOutBuf::FreeSpace() {
  int32_t play = 0;
  if (!ReadCursors(play, nullptr) || FFrameSize <= 0) return 0;
  // The play cursor is rounded down to a whole frame, so the space never includes part of a frame
  // still being played.
  int32_t free = (play / FFrameSize) * FFrameSize - FWriteOffset;
  // Equal offsets count as an empty ring. With a ring of 16, frames of 4 and both offsets at 0,
  // this gives 16, cut to 12 below; after those 12 are written, the 4 left over count as none.
  if (free <= 0) free += FRingSize;
  if (free <= FFrameSize) return 0;
  if (free + FFrameSize > FRingSize) free -= FFrameSize;
  return free;
}

bool TDSWaveOutBuf::WriteRing(int32_t count) {
  NoteResult(DS_OK);
  void *p1 = nullptr, *p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  // A range running past the ring's end comes back in two parts: 8 bytes at offset 12 of a 16-byte
  // ring are 4 at p1 and 4 at p2.
  const int32_t r = FSoundBuffer ? FSoundBuffer->Lock(uint32_t(FWriteOffset), uint32_t(count), &p1, &n1, &p2, &n2, 0)
                                 : DSERR_INVALIDCALL;
  if (r != DS_OK) {
    NoteResult(r);
    return false;
  }
  const uint32_t first = std::min<uint32_t>(n1, uint32_t(count));
  if (p1) std::memcpy(p1, FStaging.data(), first);
  if (first < uint32_t(count) && p2) std::memcpy(p2, FStaging.data() + first, std::min(n2, uint32_t(count) - first));
  // Moved only after a successful lock, so a failed attempt can be repeated with the same staged
  // data and offset.
  FWriteOffset += count;
  if (FWriteOffset >= FRingSize) FWriteOffset -= FRingSize;
  FSoundBuffer->Unlock(p1, n1, p2, n2);
  return true;
}

// False means that there is no callback, that it gave no data, or that the ring could not be
// written. Having no room is a success.
bool TDSWaveOutBuf::Fill() {
  if (!FillCallback) return false;
  const int32_t free = FreeSpace();
  if (free == 0) return true;
  // The callback gets the staging memory, its highest index and the number of bytes wanted.
  int32_t got = FillCallback(FStaging.data(), static_cast<int32_t>(FStaging.size()) - 1, free);
  if (got <= 0) return false;
  got = std::min(got, free);
  // A failing lock is tried again, but not for ever: a buffer that stays locked out
  // must not hold the worker.
  for (int32_t attempt = 0; !WriteRing(got); ++attempt) {
    if (attempt >= kWriteRetries) return false;
    SleepMs(10);
  }
  return true;
}

void TDSWaveOutBuf::Play() {
  if (FPlaying || !FSoundBuffer) return;
  int32_t r = FSoundBuffer->Play(0, 0, DSBPLAY_LOOPING);
  for (int32_t attempt = 0; r == DSERR_BUFFERLOST && attempt < kPlayRetries; ++attempt) {
    // A lost buffer has to be restored before it can play again, and restoring may itself need
    // several tries.
    FSoundBuffer->Restore();
    SleepMs(10);
    r = FSoundBuffer->Play(0, 0, DSBPLAY_LOOPING);
  }
  NoteResult(r);
  if (r == DS_OK) FPlaying = 1;
}

void TDSWaveOutBuf::Stop() {
  if (!FPlaying) return;
  if (FSoundBuffer) FSoundBuffer->Stop();
  FPlaying = 0;
}

// Fades what is already in the ring and returns the position at which the fade will have been
// heard. The ring is filled first so that there is enough sound to fade.
int64_t TDSWaveOutBuf::FadeOut(int32_t ms) {
  if (!Fill()) return TWaveOutBuf::FadeOut(ms);
  int32_t play = 0, write = 0;
  // The target -1 lies behind any position, so the worker does not wait for it.
  if (!ReadCursors(play, &write)) return -1;
  // Sound before the write cursor is already committed, so the fade starts at the next whole
  // frame: with frames of 4, 13 becomes 16, which wraps to 0 in a 16-byte ring.
  int32_t from = ((write + FFrameSize - 1) / FFrameSize) * FFrameSize;
  if (from >= FRingSize) from -= FRingSize;
  int32_t length = FWriteOffset - from;
  if (length < 0) length += FRingSize;
  // The fade time in bytes: 100 ms at 44100 Hz with 4-byte frames is 17640.
  const int64_t heard = int64_t(std::max(ms, 0)) * FFormat.SampleRate * FFrameSize / 1000;
  if (length == 0) return GetPosition() + heard;
  void *p1 = nullptr, *p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  const int32_t r = FSoundBuffer->Lock(uint32_t(from), uint32_t(length), &p1, &n1, &p2, &n2, 0);
  if (r != DS_OK) {
    NoteResult(r);
    // Nothing was faded: the channel stops at once.
    return GetPosition();
  }
  // 32-bit fixed-point gain from 2^30 to nothing over ms of audio; a fade of 0 ms (or
  // less) silences at once instead of dividing by zero.
  const int64_t denominator = int64_t(ms) * FFormat.SampleRate * FFrameSize;
  // The factor 2 is the size of a 16-bit sample, as the gain drops once per sample. For those
  // 17640 bytes the step is 121739, which uses up the gain in about 8820 samples.
  const int64_t step = denominator > 0 ? (int64_t(1) << 30) * 1000 * 2 / denominator : (int64_t(1) << 30);
  int64_t gain = int64_t(1) << 30;
  // The gain is captured by reference, so the second part of the ring carries on where the first
  // stopped.
  auto fade = [&](void* part, uint32_t bytes) {
    auto* s = static_cast<int16_t*>(part);
    for (uint32_t i = 0; s && i < bytes / 2; ++i) {
      if (gain <= 0) {
        s[i] = 0;
        continue;
      }
      // Full gain divided by 65536 is 16384, which leaves the sample unchanged; at half gain 1000
      // becomes 500.
      s[i] = static_cast<int16_t>((int64_t(s[i]) * (gain / 65536)) / 16384);
      gain -= step;
    }
  };
  fade(p1, n1);
  fade(p2, n2);
  FSoundBuffer->Unlock(p1, n1, p2, n2);
  return GetPosition() + heard;
}

// ---- TWaveOutChannel -----------------------------------------------------------------------

TWaveOutChannel::TWaveOutChannel(TWaveOut* device, const TAudioFormat& format, TAudioSource* source)
    : FDevice(device), FWakeUp(MakeRef<TEvent>()) {
  // The channel takes over the source's reference, so it must be released even when there is no
  // device to play on.
  if (!FDevice) {
    if (source) TRefObject::Release(source);
    return;
  }
  FFormat = format;
  FSource = source ? ConvertAudioSource(source, format) : nullptr;
  // Two seconds of sound: 352800 bytes for 44100 Hz stereo at 16 bits.
  FBufferSize = static_cast<int32_t>(
      std::clamp<int64_t>(int64_t(format.SampleRate) * 2 * format.Channels * format.BitsPerSample / 8, 0, INT32_MAX));
  FBuffer = FBufferSize > 0 ? FDevice->CreateBuffer(format, FBufferSize) : nullptr;
  if (FBuffer) {
    // The worker uses FBuffer without checking it, so it is started only once the buffer exists.
    FStarted = Run(TTask::Bind<&TWaveOutChannel::Work>(this)) ? 1 : 0;
    if (!FStarted) TRefObject::Release(std::exchange(FBuffer, nullptr));
  }
}

void TWaveOutChannel::Destroy() {
  // Left here only when no worker ran; a worker releases both itself.
  if (FSource) TRefObject::Release(std::exchange(FSource, nullptr));
  if (FBuffer) TRefObject::Release(std::exchange(FBuffer, nullptr));
  FWakeUp = nullptr;
  TActiveMonitor::Destroy();
}

bool TWaveOutChannel::WaitReady() {
  // Without a worker nobody would ever set FReady, and the wait would not end.
  if (!FStarted) return false;
  TLockGuard guard(this);
  while (!FReady && !StopRequested()) Wait();
  return FReady != 0;
}

void TWaveOutChannel::SetPlaying(bool playing) {
  TLockGuard guard(this);
  if ((FPlaying != 0) == playing) return;
  FPlaying = playing ? 1 : 0;
  FWakeUp->SetEvent();
}

void TWaveOutChannel::SetVolume(float volume) {
  TLockGuard guard(this);
  // Only stored here; the worker applies it at its next update.
  FVolume = volume;
}

float TWaveOutChannel::Volume() {
  TLockGuard guard(this);
  return FVolume;
}

bool TWaveOutChannel::IsReady() {
  TLockGuard guard(this);
  return FReady != 0;
}

bool TWaveOutChannel::IsPlaying() {
  TLockGuard guard(this);
  return FPlaying != 0;
}

int32_t TWaveOutChannel::GetPositionMs() {
  int64_t position;
  int32_t time;
  bool valid;
  {
    TLockGuard guard(this);
    position = FLastPosition;
    time = FLastTime;
    valid = FPositionValid != 0;
  }
  const int64_t bitsPerSecond = int64_t(FFormat.BitsPerSample) * FFormat.Channels * FFormat.SampleRate;
  // Bytes times 8 bits times 1000 ms, over bits per second: 352800 bytes of 44100 Hz 16-bit stereo
  // give 2000 ms.
  int64_t ms = bitsPerSecond > 0 ? position * 8000 / bitsPerSecond : 0;
  // Adds the time since the worker's last reading. Unsigned subtraction holds across a clock wrap:
  // a reading of 5 after 4294967291 gives 10.
  if (valid) ms += static_cast<int32_t>(AudioClockMs() - static_cast<uint32_t>(time));
  return static_cast<int32_t>(ms);
}

void TWaveOutChannel::Finish(int32_t fadeMs) {
  TLockGuard guard(this);
  // Set under the same lock as the stop, so a worker that sees the stop also finds this fade time.
  // Terminate takes the lock again, so the monitor must be re-entrant.
  FFadeTime = fadeMs;
  FPlaying = 0;
  Terminate();
}

void TWaveOutChannel::Terminate() {
  TLockGuard guard(this);
  TActiveMonitor::Terminate();
  // Cuts short the worker's wait between updates.
  if (FWakeUp) FWakeUp->SetEvent();
}

// For a DirectSound buffer the floor of 0.00001 becomes -9966, just above DSBVOLUME_MIN at -10000.
void TWaveOutChannel::ApplyVolume(float volume) {
  // Silence is approached, never reached, so the buffer keeps a volume to read back.
  FBuffer->SetVolume(std::max(volume, 0.00001f));
  // Keeps the volume asked for, not the raised one; otherwise a volume of 0 would look changed at
  // every update.
  FAppliedVolume = volume;
}

// Fills up with silence whatever the source fails to deliver and reports the full count, so a
// source that has ended does not make Fill fail.
int32_t TWaveOutChannel::ReadSource(uint8_t* data, int32_t /*high*/, int32_t count) {
  int32_t n = FSource ? FSource->Read(data, count) : 0;
  n = std::clamp(n, 0, count);
  if (n < count) std::memset(data + n, 0, size_t(count - n));
  return count;
}

// The channel's worker: it fills the ring, waits until playing is wanted, keeps the ring supplied
// while it plays, then fades and stops. After a plain pause it goes back to waiting; after a stop
// request it releases source and buffer.
void TWaveOutChannel::Work() {
  FBuffer->FillCallback = TWaveFillCallback::Bind<&TWaveOutChannel::ReadSource>(this);
  const float volume = Volume();
  if (volume != FBuffer->GetVolume()) ApplyVolume(volume);
  FAppliedVolume = volume;
  // Filled before the channel reports ready, so playback can start with sound in the ring.
  FBuffer->Fill();
  while (!StopRequested()) {
    {
      TLockGuard guard(this);
      FReady = 1;
      while (!StopRequested() && !FPlaying) Wait();
    }
    if (StopRequested()) break;
    // A volume set while the channel waited holds from the first sample played, not from
    // the first update after the start.
    const float startVolume = Volume();
    if (startVolume != FAppliedVolume) ApplyVolume(startVolume);
    FBuffer->Play();
    for (;;) {
      bool playing;
      float wanted;
      FBuffer->Fill();
      const int64_t position = FBuffer->GetPosition();
      // Read right after the position, as GetPositionMs treats the two as one moment.
      const uint32_t now = AudioClockMs();
      {
        TLockGuard guard(this);
        playing = FPlaying != 0 && !StopRequested();
        wanted = FVolume;
        FLastPosition = position;
        FLastTime = static_cast<int32_t>(now);
        FPositionValid = 1;
        // Reset under the lock in which the flags were read: a later SetPlaying or Terminate sets
        // the event again, so its wake-up is not lost.
        FWakeUp->ResetEvent();
      }
      if (wanted != FAppliedVolume) ApplyVolume(wanted);
      if (!playing) break;
      FWakeUp->WaitFor(kUpdateMs);
    }
    int32_t fade;
    {
      TLockGuard guard(this);
      fade = FFadeTime;
    }
    // Stopping before this position is reached would cut off the fade.
    const int64_t target = FBuffer->FadeOut(fade);
    // Bounded: a play position that stops advancing must not hold the worker.
    const int64_t giveUp = GetClockMs() + std::max(fade, 0) + kFadeGraceMs;
    while (FBuffer->GetPosition() < target && GetClockMs() < giveUp) SleepMs(10);
    FBuffer->Stop();
    {
      TLockGuard guard(this);
      // From here GetPositionMs stops adding clock time, so the position stands still while
      // paused.
      FPositionValid = 0;
    }
    FBuffer->Stop();
  }
  if (FSource) TRefObject::Release(std::exchange(FSource, nullptr));
  if (FBuffer) TRefObject::Release(std::exchange(FBuffer, nullptr));
}

// ---- Default device --------------------------------------------------------------------

TWaveOut* GetDefaultWaveOut() {
  std::lock_guard<std::mutex> g(gDefaultLock);
  return gDefaultDevice;
}

void SetDefaultWaveOut(TWaveOut* device) {
  // Referenced before the swap, so setting the current device again does not destroy it.
  if (device) TRefObject::AddRef(device);
  TWaveOut* old;
  {
    std::lock_guard<std::mutex> g(gDefaultLock);
    old = std::exchange(gDefaultDevice, device);
  }
  // Released outside the lock, so a device's teardown does not run while the mutex is held.
  if (old) TRefObject::Release(old);
}

void InitWaveOut() {
  BeginTimerPeriod(1);
  Ref<TDSWaveOut> device = MakeRef<TDSWaveOut>();
  // The default holds its own reference; without DirectSound the new device simply goes away on
  // return.
  if (device->DirectSound()) SetDefaultWaveOut(device.Get());
}

void FinalizeWaveOut() {
  SetDefaultWaveOut(nullptr);
  EndTimerPeriod(1);
}

}  // namespace qv

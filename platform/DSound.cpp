/*
 * Mixes 16-bit PCM ring buffers into one stereo stream and plays it through SDL. The first valid
 * buffer request opens the output; from then on SDL's callback, or a timer thread if no output
 * opens, calls MixOutput, which has each listed buffer add its frames to a 32-bit sum and clamps
 * the result. Buffers hold a reference to their device, so it outlives them. The recursive lock
 * Mix covers the buffer list and play state. A buffer's Lock keeps it held until Unlock, so mixing
 * waits meanwhile and both calls must come from the same thread.
 */
#include "platform/DSound.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::platform {

namespace {

// Every buffer is resampled to this rate. A chunk of 1024 frames lasts about 23 ms.
constexpr int32_t kOutputRate = 44100;
constexpr int32_t kOutputChannels = 2;
constexpr uint16_t kChunkFrames = 1024;

class TDSDevice;

// One sound with its own ring of samples, read by the mixer and written by the caller through
// Lock. The destructor is private, so the object can only go through Release.
class TDSBuffer final : public IDirectSoundBuffer {
 public:
  TDSBuffer(TDSDevice* device, const WAVEFORMATEX& format, uint32_t size);

  uint32_t AddRef() override { return ++FRefs; }
  uint32_t Release() override {
    uint32_t left = --FRefs;
    if (left == 0) delete this;
    return left;
  }
  DSResult GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) override;
  DSResult GetVolume(int32_t* volume) override;
  DSResult SetVolume(int32_t volume) override;
  DSResult Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2, uint32_t* bytes2,
                uint32_t flags) override;
  DSResult Unlock(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2) override;
  DSResult Play(uint32_t reserved, uint32_t priority, uint32_t flags) override;
  DSResult Stop() override;
  // The samples live in ordinary memory and cannot be lost, so there is nothing to restore.
  DSResult Restore() override { return DS_OK; }

  // Adds this buffer's next frames into acc (interleaved stereo); under the mix lock.
  void MixInto(int32_t* acc, int32_t frames);

 private:
  ~TDSBuffer() override;

  TDSDevice* FDevice;
  std::atomic<uint32_t> FRefs{1};
  // Never resized after construction, so pointers given out by Lock stay valid for the buffer's
  // life.
  std::vector<uint8_t> FRing;
  uint32_t FFrames = 0;
  uint32_t FFrameSize = 0;
  uint32_t FChannels = 0;
  uint64_t FStep = 0;  // input frames per output frame, 32.32 fixed point
  uint32_t FLead = 0;  // write cursor lead in bytes
  // Under the device's mix lock:
  bool FPlaying = false;
  bool FLooping = false;
  // The play position is FFrame, in input frames and kept below FFrames, plus FFraction / 2^32 of
  // a frame.
  uint32_t FFrame = 0;
  uint64_t FFraction = 0;
  // In hundredths of a decibel; 0 is full volume.
  int32_t FVolume = 0;
  // The mix lock is recursive and would let the same thread lock twice; this flag is what refuses
  // it.
  bool FLocked = false;
};

class TDSDevice final : public IDirectSound8 {
 public:
  uint32_t AddRef() override { return ++FRefs; }
  uint32_t Release() override {
    uint32_t left = --FRefs;
    if (left == 0) delete this;
    return left;
  }
  DSResult CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, void* outer) override;
  DSResult SetCooperativeLevel(void*, uint32_t) override { return DS_OK; }

  // Returns a copy under the lock, as Open may be setting the name. It is empty until the first
  // buffer has been asked for.
  std::string OutputName() {
    std::lock_guard<std::mutex> g(FOpenLock);
    return FOutputName;
  }

  std::recursive_mutex Mix;  // guards the buffer list and every buffer's play state
  // Plain pointers without references: buffers add themselves when built and remove themselves
  // when destroyed.
  std::vector<TDSBuffer*> Buffers;
  uint32_t ChunkFrames = kChunkFrames;

 private:
  // Each buffer holds a reference, so none is left by now; Close stops the mixing thread before
  // the members go.
  ~TDSDevice() override { Close(); }
  void Open();
  void Close();
  void MixOutput(int16_t* out, int32_t frames);
  static void SDLCALL Callback(void* user, Uint8* stream, int len);
  void SilentLoop();

  std::atomic<uint32_t> FRefs{1};
  std::mutex FOpenLock;
  bool FOpened = false;
  std::string FOutputName;
  SDL_AudioDeviceID FSdlDevice = 0;
  bool FSdlInit = false;
  std::thread FSilent;
  std::mutex FStopLock;
  std::condition_variable FStopCond;
  bool FStop = false;
  // The 32-bit sums for one chunk, kept between calls so that mixing seldom allocates.
  std::vector<int32_t> FAcc;
};

// ---- Device ---------------------------------------------------------------------------

void TDSDevice::Open() {
  std::lock_guard<std::mutex> g(FOpenLock);
  if (FOpened) return;
  // Set before trying, so a failed start is not repeated for each new buffer.
  FOpened = true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    FSdlInit = true;
    SDL_AudioSpec want{}, have{};
    want.freq = kOutputRate;
    want.format = AUDIO_S16SYS;
    want.channels = kOutputChannels;
    want.samples = kChunkFrames;
    want.callback = &TDSDevice::Callback;
    want.userdata = this;
    // The last 0 allows no format changes: SDL converts if the hardware differs, and the mixer can
    // count on 16-bit stereo at kOutputRate.
    FSdlDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (FSdlDevice != 0) {
      ChunkFrames = have.samples ? have.samples : kChunkFrames;
      const char* driver = SDL_GetCurrentAudioDriver();
      FOutputName = driver ? driver : "sdl";
      // SDL opens devices paused; callbacks begin here, after the fields are set.
      SDL_PauseAudioDevice(FSdlDevice, 0);
      return;
    }
    // Undone at once, with the flag cleared, so Close does not quit the subsystem a second time.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    FSdlInit = false;
  }
  // No sound output: the mixer runs at the real-time rate and nothing is heard.
  FOutputName = "silent";
  FStop = false;
  FSilent = std::thread([this] { SilentLoop(); });
}

void TDSDevice::Close() {
  std::lock_guard<std::mutex> g(FOpenLock);
  // SDL lets a running callback finish before this returns, so MixOutput is no longer called from
  // there.
  if (FSdlDevice) SDL_CloseAudioDevice(FSdlDevice);
  FSdlDevice = 0;
  if (FSdlInit) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  FSdlInit = false;
  if (FSilent.joinable()) {
    {
      // Setting the flag under the lock means the loop cannot miss the wake-up between its test
      // and its wait. The lock must be free again before the join, because the loop takes it to
      // see the flag.
      std::lock_guard<std::mutex> s(FStopLock);
      FStop = true;
    }
    FStopCond.notify_all();
    FSilent.join();
  }
}

void TDSDevice::SilentLoop() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  int64_t mixed = 0;
  std::vector<int16_t> scratch(size_t(kChunkFrames) * kOutputChannels);
  std::unique_lock<std::mutex> lock(FStopLock);
  while (!FStop) {
    FStopCond.wait_for(lock, std::chrono::milliseconds(10));
    if (FStop) break;
    lock.unlock();
    // Counted from the start and not from the last round, so late wake-ups and rounding do not add
    // up. After 100 ms 4410 frames are due: four chunks, 4096 frames, are mixed and 314 wait for a
    // later round.
    const int64_t due =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count() * kOutputRate / 1000000;
    while (due - mixed >= kChunkFrames) {
      MixOutput(scratch.data(), kChunkFrames);
      mixed += kChunkFrames;
    }
    lock.lock();
  }
}

void SDLCALL TDSDevice::Callback(void* user, Uint8* stream, int len) {
  // SDL gives the length in bytes, four to a stereo frame: 4096 bytes are 1024 frames.
  static_cast<TDSDevice*>(user)->MixOutput(reinterpret_cast<int16_t*>(stream), len / (2 * kOutputChannels));
}

void TDSDevice::MixOutput(int16_t* out, int32_t frames) {
  std::lock_guard<std::recursive_mutex> g(Mix);
  const size_t samples = size_t(frames) * kOutputChannels;
  if (FAcc.size() < samples) FAcc.resize(samples);
  std::fill(FAcc.begin(), FAcc.begin() + std::ptrdiff_t(samples), 0);
  for (TDSBuffer* b : Buffers) b->MixInto(FAcc.data(), frames);
  // Clamping comes only after all buffers are added: 30000 and 10000 sum to 40000 and come out as
  // 32767, where a 16-bit sum would wrap.
  for (size_t i = 0; i < samples; ++i) out[i] = static_cast<int16_t>(std::clamp(FAcc[i], -32768, 32767));
}

DSResult TDSDevice::CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, void* outer) {
  if (!buffer) return DSERR_INVALIDPARAM;
  *buffer = nullptr;
  if (!desc || outer || !desc->lpwfxFormat) return DSERR_INVALIDPARAM;
  const WAVEFORMATEX& f = *desc->lpwfxFormat;
  if (f.wFormatTag != WAVE_FORMAT_PCM || f.wBitsPerSample != 16 || (f.nChannels != 1 && f.nChannels != 2) ||
      f.nSamplesPerSec < 100 || f.nSamplesPerSec > 200000)
    return DSERR_INVALIDPARAM;
  const uint32_t frameSize = 2u * f.nChannels;
  // The ring must hold at least four frames, at most 64 MiB, and only whole frames, as the mixer
  // steps by frames. For stereo the minimum is 16 bytes.
  if (desc->dwBufferBytes < 4 * frameSize || desc->dwBufferBytes > (64u << 20) || desc->dwBufferBytes % frameSize)
    return DSERR_INVALIDPARAM;
  // Must come before the buffer is built, whose constructor reads the ChunkFrames set here.
  Open();
  TDSBuffer* b = nullptr;
  try {
    b = new TDSBuffer(this, f, desc->dwBufferBytes);
  } catch (const std::bad_alloc&) {
    return DSERR_OUTOFMEMORY;
  }
  *buffer = b;
  return DS_OK;
}

// ---- Buffer ---------------------------------------------------------------------------

TDSBuffer::TDSBuffer(TDSDevice* device, const WAVEFORMATEX& format, uint32_t size)
    : FDevice(device), FRing(size, 0) {
  FChannels = format.nChannels;
  FFrameSize = 2u * FChannels;
  FFrames = size / FFrameSize;
  // 44100 Hz gives exactly 1 << 32, one input frame per output frame; 22050 Hz gives half of that,
  // so each input frame is used twice.
  FStep = (uint64_t(format.nSamplesPerSec) << 32) / kOutputRate;
  // One output chunk in input frames, rounded up: 1024 frames at 48000 Hz give 1115. The cap at
  // half the ring keeps the write cursor from running round to the play cursor in small buffers.
  const uint64_t leadFrames = (uint64_t(device->ChunkFrames) * format.nSamplesPerSec + kOutputRate - 1) / kOutputRate;
  FLead = uint32_t(std::min<uint64_t>(leadFrames, FFrames / 2) * FFrameSize);
  device->AddRef();
  // Listing comes last: once in the list, the mixer thread may call MixInto at any time, so the
  // other fields must be ready.
  std::lock_guard<std::recursive_mutex> g(device->Mix);
  device->Buffers.push_back(this);
}

TDSBuffer::~TDSBuffer() {
  {
    // MixOutput holds this lock for its whole walk, so afterwards the mixer can no longer reach
    // this buffer.
    std::lock_guard<std::recursive_mutex> g(FDevice->Mix);
    auto& list = FDevice->Buffers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  // Outside the lock's block, because this may delete the device and the mutex with it.
  FDevice->Release();
}

void TDSBuffer::MixInto(int32_t* acc, int32_t frames) {
  if (!FPlaying || FVolume <= DSBVOLUME_MIN) return;
  const bool unity = FVolume == 0;
  // 2000 steps are 20 dB, a factor of ten: -2000 gives 0.1 and -600 about 0.5. Full volume skips
  // the multiplication and rounding.
  const double gain = unity ? 1.0 : std::pow(10.0, FVolume / 2000.0);
  const int16_t* ring = reinterpret_cast<const int16_t*>(FRing.data());
  for (int32_t i = 0; i < frames && FPlaying; ++i) {
    const int16_t* frame = ring + size_t(FFrame) * FChannels;
    // A mono sample goes to both sides.
    int32_t l = frame[0], r = FChannels > 1 ? frame[1] : frame[0];
    if (!unity) {
      l = static_cast<int32_t>(std::lrint(l * gain));
      r = static_cast<int32_t>(std::lrint(r * gain));
    }
    acc[2 * i] += l;
    acc[2 * i + 1] += r;
    // Only the whole frames carried out of the low 32 bits move FFrame; the rest stays for the
    // next step. Nothing is interpolated between input frames.
    FFraction += FStep;
    FFrame += uint32_t(FFraction >> 32);
    FFraction &= 0xFFFFFFFFu;
    if (FFrame >= FFrames) {
      // The remainder keeps a loop in step when a high input rate jumps past the end by more than
      // a frame.
      FFrame %= FFrames;
      if (!FLooping) {
        // A one-shot sound ends the loop here, adds nothing to the rest of the chunk, and is
        // rewound for the next Play.
        FPlaying = false;
        FFrame = 0;
      }
    }
  }
}

// Positions are in bytes and advance a chunk at a time, as the mixer runs. While playing, the
// write cursor leads by FLead and wraps at the ring's end; when stopped, both are equal.
DSResult TDSBuffer::GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) {
  std::lock_guard<std::recursive_mutex> g(FDevice->Mix);
  const uint32_t play = FFrame * FFrameSize;
  if (playCursor) *playCursor = play;
  if (writeCursor) *writeCursor = FPlaying ? (play + FLead) % uint32_t(FRing.size()) : play;
  return DS_OK;
}

DSResult TDSBuffer::GetVolume(int32_t* volume) {
  if (!volume) return DSERR_INVALIDPARAM;
  std::lock_guard<std::recursive_mutex> g(FDevice->Mix);
  *volume = FVolume;
  return DS_OK;
}

DSResult TDSBuffer::SetVolume(int32_t volume) {
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  std::lock_guard<std::recursive_mutex> g(FDevice->Mix);
  FVolume = volume;
  return DS_OK;
}

DSResult TDSBuffer::Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2,
                         uint32_t* bytes2, uint32_t /*flags*/) {
  const uint32_t size = uint32_t(FRing.size());
  if (!part1 || !bytes1 || offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
  FDevice->Mix.lock();
  // Another thread would still be waiting in the lock above, so reaching this means the same
  // thread locked twice. The extra hold is given back before failing.
  if (FLocked) {
    FDevice->Mix.unlock();
    return DSERR_INVALIDCALL;
  }
  FLocked = true;
  // A range past the end comes in two parts: in a 4096-byte ring, 200 bytes from offset 4000 give
  // 96 there and 104 at the start. Without a wrap the second part is null with length 0.
  const uint32_t first = std::min(bytes, size - offset);
  *part1 = FRing.data() + offset;
  *bytes1 = first;
  if (part2) *part2 = bytes > first ? FRing.data() : nullptr;
  if (bytes2) *bytes2 = bytes - first;
  // The mix lock stays held until Unlock.
  return DS_OK;
}

DSResult TDSBuffer::Unlock(void*, uint32_t, void*, uint32_t) {
  // A second, temporary hold for reading FLocked; g drops it on return. The samples were written
  // in place, so the arguments are not needed.
  std::unique_lock<std::recursive_mutex> g(FDevice->Mix);
  if (!FLocked) return DSERR_INVALIDCALL;
  FLocked = false;
  FDevice->Mix.unlock();  // the hold taken by Lock
  return DS_OK;
}

// Does not touch the position, so a sound goes on where Stop left it. Calling it while playing
// only changes the looping.
DSResult TDSBuffer::Play(uint32_t, uint32_t, uint32_t flags) {
  std::lock_guard<std::recursive_mutex> g(FDevice->Mix);
  FPlaying = true;
  FLooping = (flags & DSBPLAY_LOOPING) != 0;
  return DS_OK;
}

DSResult TDSBuffer::Stop() {
  std::lock_guard<std::recursive_mutex> g(FDevice->Mix);
  FPlaying = false;
  return DS_OK;
}

}  // namespace

// Makes the device object only; no sound output is opened until a buffer is requested. The device
// choice is ignored, and SDL's default is used.
DSResult DirectSoundCreate8(const void* /*deviceGuid*/, IDirectSound8** out, void* outer) {
  if (!out) return DSERR_INVALIDPARAM;
  *out = nullptr;
  if (outer) return DSERR_INVALIDPARAM;
  *out = new TDSDevice();
  return DS_OK;
}

std::string DirectSoundOutputName(IDirectSound8* ds) {
  // Null, or an object of another class, gives an empty name.
  auto* device = dynamic_cast<TDSDevice*>(ds);
  return device ? device->OutputName() : std::string();
}

}  // namespace qv::platform

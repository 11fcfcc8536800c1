// A DirectSound-shaped subset over SDL2 audio: one output object whose secondary
// buffers are rings of 16-bit PCM that a mixer plays in a loop, with the play and
// write cursors, volume in hundredths of a decibel and locking of ring regions.
//
// The output opens lazily, when the first buffer is made: SDL's audio device at
// 44100 Hz, 16 bits, stereo (SDL_AUDIODRIVER picks the driver, so tests can use
// "disk"). When SDL cannot open any device the same mixer runs on a thread of its
// own at the real-time rate and discards what it mixes: a silent device, so play
// cursors still advance and clocks that follow them keep time.
//
// A locked region is guarded against the mixer until Unlock, so the program and the
// mixer never touch the ring at once. Buffers are never lost here; the cooperative
// level does nothing.
#pragma once
#include <cstdint>
#include <string>

namespace qv::platform {

using DSResult = int32_t;
constexpr DSResult DS_OK = 0;
constexpr DSResult DSERR_INVALIDPARAM = static_cast<int32_t>(0x80070057u);
constexpr DSResult DSERR_OUTOFMEMORY = static_cast<int32_t>(0x8007000Eu);
constexpr DSResult DSERR_INVALIDCALL = static_cast<int32_t>(0x88780032u);
constexpr DSResult DSERR_PRIOLEVELNEEDED = static_cast<int32_t>(0x88780046u);
constexpr DSResult DSERR_NODRIVER = static_cast<int32_t>(0x88780078u);
constexpr DSResult DSERR_BUFFERLOST = static_cast<int32_t>(0x88780096u);

constexpr uint32_t DSBCAPS_LOCSOFTWARE = 0x8;
constexpr uint32_t DSBCAPS_CTRLVOLUME = 0x80;
constexpr uint32_t DSBCAPS_GLOBALFOCUS = 0x8000;
constexpr uint32_t DSBCAPS_GETCURRENTPOSITION2 = 0x10000;
constexpr uint32_t DSBPLAY_LOOPING = 1;
constexpr uint32_t DSSCL_PRIORITY = 2;
constexpr int32_t DSBVOLUME_MIN = -10000;
constexpr int32_t DSBVOLUME_MAX = 0;
constexpr uint16_t WAVE_FORMAT_PCM = 1;

struct WAVEFORMATEX {
  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;
};

struct DSBUFFERDESC {
  uint32_t dwSize = 0;
  uint32_t dwFlags = 0;
  uint32_t dwBufferBytes = 0;
  uint32_t dwReserved = 0;
  const WAVEFORMATEX* lpwfxFormat = nullptr;
};

// Reference counted like COM objects: created with one reference.
class IDirectSoundBuffer {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  // Byte offsets in the ring; either pointer may be nil.
  virtual DSResult GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) = 0;
  virtual DSResult GetVolume(int32_t* volume) = 0;
  virtual DSResult SetVolume(int32_t volume) = 0;
  // bytes from offset, split in two parts where the ring wraps (the second part may
  // be nil with a size of 0). The mixer waits until Unlock.
  virtual DSResult Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2,
                        uint32_t* bytes2, uint32_t flags) = 0;
  virtual DSResult Unlock(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2) = 0;
  virtual DSResult Play(uint32_t reserved, uint32_t priority, uint32_t flags) = 0;
  // Keeps the play cursor where it is.
  virtual DSResult Stop() = 0;
  virtual DSResult Restore() = 0;

 protected:
  virtual ~IDirectSoundBuffer() = default;
};

class IDirectSound8 {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  // 16-bit PCM, 1 or 2 channels, any rate; the ring is zero-filled.
  virtual DSResult CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, void* outer) = 0;
  virtual DSResult SetCooperativeLevel(void* window, uint32_t level) = 0;

 protected:
  virtual ~IDirectSound8() = default;
};
using IDirectSound = IDirectSound8;

// The output object; the device GUID is ignored (there is only the default output).
DSResult DirectSoundCreate8(const void* deviceGuid, IDirectSound8** out, void* outer);

// What the object plays through: "" before its first buffer, "silent" for the silent
// device, else SDL's audio driver name ("pulseaudio", "disk", ...).
std::string DirectSoundOutputName(IDirectSound8* ds);

}  // namespace qv::platform

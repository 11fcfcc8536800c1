// Stand-ins for the sound output in tests: a sound buffer whose cursors, lock and
// play results the test sets, an output device over a position the test moves, and a
// clock the test turns.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/SysUtils.h"
#include "media/WaveOut.h"
#include "platform/DSound.h"

namespace qvtest {

using namespace qv::platform;

// A ring of bytes in place of a sound buffer. Nothing moves by itself: the play cursor advances
// only when it is read, by a step the test chooses, so runs do not depend on real time. The
// methods take M around the shared fields, and a test that changes them while another thread uses
// the buffer must do so too.
class FakeSoundBuffer : public IDirectSoundBuffer {
 public:
  explicit FakeSoundBuffer(uint32_t size) : Ring(size, 0) {}
  uint32_t AddRef() override { return ++Refs; }
  uint32_t Release() override {
    // The count is kept in a local because the object may be gone when it is returned.
    uint32_t left = --Refs;
    if (!left) delete this;
    return left;
  }
  DSResult GetCurrentPosition(uint32_t* play, uint32_t* write) override {
    std::lock_guard<std::mutex> g(M);
    if (CursorFails) return DSERR_INVALIDCALL;
    // Moves the play cursor only during play, with the write cursor 4096 bytes ahead and both
    // wrapped. In a ring of 16384, a step of 2000 from 15000 leads to 616, and the write cursor to
    // 4712.
    if (Playing && AdvancePerRead) {
      Advanced += AdvancePerRead;
      PlayCursor = (PlayCursor + AdvancePerRead) % uint32_t(Ring.size());
      WriteCursor = (PlayCursor + 4096) % uint32_t(Ring.size());
    }
    if (play) *play = PlayCursor;
    if (write) *write = WriteCursor;
    return DS_OK;
  }
  DSResult GetVolume(int32_t* v) override {
    std::lock_guard<std::mutex> g(M);
    ++VolumeReads;
    if (VolumeFails) return DSERR_INVALIDCALL;
    *v = Volume;
    return DS_OK;
  }
  DSResult SetVolume(int32_t v) override {
    std::lock_guard<std::mutex> g(M);
    Volume = v;
    VolumesSet.push_back(v);
    return DS_OK;
  }
  DSResult Lock(uint32_t offset, uint32_t bytes, void** p1, uint32_t* n1, void** p2, uint32_t* n2,
                uint32_t) override {
    std::lock_guard<std::mutex> g(M);
    ++Locks;
    // A refused lock still counts in Locks, but leaves AdvancedAtLock and the output pointers as
    // they were.
    if (LockResult != DS_OK) return LockResult;
    AdvancedAtLock = Advanced;
    // A range that passes the end is given in two parts: 300 bytes at offset 900 of a ring of 1000
    // are 100 there and 200 at the start. The offset must lie within the ring, or the unsigned
    // subtraction wraps.
    uint32_t first = std::min<uint32_t>(bytes, uint32_t(Ring.size()) - offset);
    *p1 = Ring.data() + offset;
    *n1 = first;
    *p2 = bytes > first ? Ring.data() : nullptr;
    *n2 = bytes - first;
    return DS_OK;
  }
  DSResult Unlock(void*, uint32_t, void*, uint32_t) override { return DS_OK; }
  DSResult Play(uint32_t, uint32_t, uint32_t) override {
    std::lock_guard<std::mutex> g(M);
    ++Plays;
    DSResult r = DS_OK;
    // The results are used up in order and the last one stays for all later calls, so a failure
    // followed by DS_OK fails once and then succeeds. An empty list means success.
    if (!PlayResults.empty()) {
      r = PlayResults.front();
      if (PlayResults.size() > 1) PlayResults.erase(PlayResults.begin());
    }
    if (r == DS_OK) Playing = true;
    return r;
  }
  DSResult Stop() override {
    std::lock_guard<std::mutex> g(M);
    ++Stops;
    // Only the first stop is recorded; −1 stands for not stopped yet.
    if (AdvancedAtStop < 0) AdvancedAtStop = Advanced;
    Playing = false;
    return DS_OK;
  }
  DSResult Restore() override {
    std::lock_guard<std::mutex> g(M);
    ++Restores;
    return DS_OK;
  }

  std::atomic<uint32_t> Refs{1};
  std::mutex M;
  std::vector<uint8_t> Ring;
  uint32_t PlayCursor = 0, WriteCursor = 0, AdvancePerRead = 0;
  bool CursorFails = false, VolumeFails = false, Playing = false;
  int32_t Volume = 0, VolumeReads = 0, Locks = 0, Plays = 0, Stops = 0, Restores = 0;
  // Advanced adds up all steps without wrapping, so it tells how much was played even after
  // several rounds of the ring.
  int64_t Advanced = 0, AdvancedAtLock = 0, AdvancedAtStop = -1;
  DSResult LockResult = DS_OK;
  std::vector<DSResult> PlayResults;
  std::vector<int32_t> VolumesSet;

 protected:
  // Protected, so the buffer can only go through Release and not by a delete from a test.
  ~FakeSoundBuffer() override = default;
};

// Hands out FakeSoundBuffers and keeps a reference to the last one.
class FakeDirectSound : public IDirectSound8 {
 public:
  uint32_t AddRef() override { return ++Refs; }
  uint32_t Release() override {
    uint32_t left = --Refs;
    if (!left) delete this;
    return left;
  }
  DSResult CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** out, void*) override {
    if (FailBuffers) return DSERR_OUTOFMEMORY;
    auto* b = new FakeSoundBuffer(desc->dwBufferBytes);
    // The test's settings are applied before the caller can see the buffer.
    if (Setup) Setup(*b);
    // One reference goes to the caller and this second one to Last, so a test can still inspect
    // the buffer after the caller has released it, until another is created or the device goes.
    b->AddRef();
    if (Last) Last->Release();
    Last = b;
    *out = b;
    return DS_OK;
  }
  DSResult SetCooperativeLevel(void*, uint32_t) override { return DS_OK; }

  std::atomic<uint32_t> Refs{1};
  FakeSoundBuffer* Last = nullptr;
  bool FailBuffers = false;
  std::function<void(FakeSoundBuffer&)> Setup;

 protected:
  ~FakeDirectSound() override {
    if (Last) Last->Release();
  }
};

// A clock the test sets; installed for the life of the object.
class FakeAudioClock {
 public:
  explicit FakeAudioClock(uint32_t start = 100000) {
    // The time is set before the hook goes in, so no reader sees the value of an earlier test.
    Now.store(start);
    qv::AudioClockHook = &Read;
  }
  ~FakeAudioClock() { qv::AudioClockHook = Saved; }
  static void Set(uint32_t ms) { Now.store(ms); }
  static void Advance(uint32_t ms) { Now.fetch_add(ms); }
  static uint32_t Read() { return Now.load(); }

 private:
  // Static, because the hook is a plain function without an object. All instances therefore share
  // one time.
  static inline std::atomic<uint32_t> Now{0};
  // Initialised before the constructor's body runs, and so still the previous hook.
  qv::TAudioClockFunc Saved = qv::AudioClockHook.load();
};

// Polls until pred holds or ms have passed.
inline bool WaitUntil(const std::function<bool()>& pred, int ms = 3000) {
  const int64_t end = qv::GetClockMs() + ms;
  // The condition is tested before the time, so one that already holds succeeds even with a limit
  // of 0.
  while (!pred()) {
    if (qv::GetClockMs() > end) return false;
    qv::SleepMs(5);
  }
  return true;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : FName(name) {
    if (const char* old = std::getenv(name)) {
      // Kept apart from the value, so that a variable that was set but empty is restored as empty
      // and not removed. The text is copied before setenv, which may invalidate the pointer from
      // getenv.
      FHad = true;
      FOld = old;
    }
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (FHad)
      setenv(FName.c_str(), FOld.c_str(), 1);
    else
      unsetenv(FName.c_str());
  }

 private:
  std::string FName, FOld;
  bool FHad = false;
};

}  // namespace qvtest

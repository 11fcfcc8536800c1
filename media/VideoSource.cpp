/*
 * Opens video files through an installed factory hook, converts times to frame numbers for
 * index-based sources, and keeps the parameters of opened files in a process-wide cache. Opening
 * asks the can-open hook first, then the factory, and stores the new source's parameters under a
 * key made from file name and change time. GetVideoParams tries that cache, then waits for a check
 * of the file already under way, and opens the file itself only when neither helps.
 * InitVideoSource creates the lock around the cache, so it has to run before several threads use
 * it.
 */
#include "media/VideoSource.h"

#include <climits>
#include <cmath>
#include <vector>

#include "core/DateUtils.h"
#include "core/FileInfo.h"
#include "core/FileStreams.h"
#include "core/List.h"
#include "core/StringHash.h"
#include "core/Threads.h"
#include "core/UString.h"
#include "media/OpenedClips.h"

namespace qv {

TVideoSourceFactory VideoSourceFactoryHook = nullptr;
TVideoCanOpenFunc VideoCanOpenHook = nullptr;
const TVideoOpenOptions DefaultVideoOpenOptions{};

namespace {

// The parameter cache: key → index into an array that only grows.
TSafeCriticalSection* RegistryLock = nullptr;
TStringHash ParamsIndex;
std::vector<TVideoParams> ParamsArray;

class TRegistryGuard {
 public:
  TRegistryGuard() {
    if (RegistryLock) RegistryLock->Enter();
  }
  ~TRegistryGuard() {
    if (RegistryLock) RegistryLock->Leave();
  }
};

bool LookUpParams(const std::string& key, TVideoParams& out) {
  TRegistryGuard guard;
  int32_t index = StringHashGet(ParamsIndex, key, -1);
  if (index < 0 || index >= static_cast<int32_t>(ParamsArray.size())) return false;
  // Copied while the lock is held, because a store on another thread may move the array.
  out = ParamsArray[index];
  return true;
}

}  // namespace

// ---- TVideoParams -----------------------------------------------------------------

int64_t TVideoParams::GetDurationMs() const {
  // The negated comparison also turns away a NaN rate, not just zero and negative ones.
  if (!(Fps > 0)) return 0;
  return static_cast<int64_t>(std::nearbyint(FrameCount / Fps * 1000.0));
}

double TVideoParams::GetDurationMsExact() const {
  if (!(Fps > 0)) return 0;
  // Multiplied in 64 bits: from 2147484 frames on, the product no longer fits in 32.
  return static_cast<double>(static_cast<int64_t>(FrameCount) * 1000) / Fps;
}

// ---- TFrameSource ------------------------------------------------------------------

void TFrameSource::Destroy() {
  // The objects are freed before the list that holds them, and both before the base class is torn
  // down.
  if (OwnedObjects) {
    OwnedObjects->FreeAllSafe();
    TRefObject::Free(OwnedObjects);
    OwnedObjects = nullptr;
  }
  TVideoSource::Destroy();
}

TList* TFrameSource::GetOwnedObjects() {
  if (!OwnedObjects) OwnedObjects = Create<TList>();
  return OwnedObjects;
}

double TFrameSource::GetFrameTime(int32_t index, bool& isLast) {
  if (!(Params.Fps > 0)) return 0;
  // Worked out once and kept, so a later change of Params.Fps does not alter the frame length.
  if (FrameDurationMs == 0) FrameDurationMs = 1000.0 / Params.Fps;
  double t = index * FrameDurationMs;
  // With 100 frames at 25 fps, frame 99 starts at 3960 ms and 3960 + 40 reaches the 4000 ms
  // duration, so it is the last.
  isLast = t + FrameDurationMs >= GetDurationMsExact();
  return t;
}

int32_t FrameIndexOf(double position) {
  if (std::isnan(position)) return 0;
  // The limits are tested before the cast, since converting a double outside the int32_t range is
  // undefined behaviour.
  if (position >= 2147483647.0) return INT32_MAX;
  if (position <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(std::trunc(position));
}

// At 25 fps, 100 ms gives 2.5 and so frame 2. Without a rate, every time gives frame 0.
int32_t TFrameSource::TimeToIndex(double timeMs) { return FrameIndexOf(timeMs * Params.Fps * 0.001); }

bool TFrameSource::ReadFrame(int32_t index, TFrameInfo& info) {
  info.Index = index;
  if (Params.Fps > 0) {
    info.StartMs = GetFrameTime(index, info.IsLast);
    bool unused = false;
    // At the largest index, index + 1 would overflow, so the end comes from the frame length
    // instead.
    info.EndMs = index < INT32_MAX ? GetFrameTime(index + 1, unused) : info.StartMs + FrameDurationMs;
  } else {
    info.StartMs = info.EndMs = 0;
    info.IsLast = true;
  }
  // The timing is filled in before decoding, so info describes the frame even when this fails.
  return DecodeFrame(index);
}

bool TFrameSource::NextFrame(TFrameInfo& info) {
  bool result = ReadFrame(CurrentIndex, info);
  ++CurrentIndex;
  return result;
}

bool TFrameSource::Seek(double timeMs, TFrameInfo& info) {
  // NextFrame then moves the index on: a seek to frame 2 leaves CurrentIndex at 3, ready for
  // reading onwards.
  CurrentIndex = TimeToIndex(timeMs);
  return NextFrame(info);
}

// ---- Factory and cache -----------------------------------------------------------------

TVideoSource* OpenVideoSource(TStream* stream, bool ownsStream, const std::u16string& fileName) {
  return OpenVideoSourceEx(stream, ownsStream, fileName, DefaultVideoOpenOptions);
}

TVideoSource* OpenVideoSourceEx(TStream* stream, bool ownsStream, const std::u16string& fileName,
                                const TVideoOpenOptions& options) {
  // Each exit without a source has to call this, or a stream handed over would leak.
  auto releaseOwned = [&] {
    if (ownsStream && stream) TRefObject::Release(stream);
  };
  if (!VideoSourceFactoryHook) {
    releaseOwned();
    return nullptr;
  }
  if (VideoCanOpenHook && !VideoCanOpenHook(fileName)) {
    releaseOwned();
    return nullptr;
  }
  TVideoSource* source = VideoSourceFactoryHook(stream, ownsStream, fileName, options);
  if (!source) {
    // Every factory refused: nobody else will release a stream handed over.
    releaseOwned();
    return nullptr;
  }
  std::string key;
  if (VideoParamsCacheKey(fileName, key)) StoreVideoParams(key, source->Params);
  return source;
}

bool VideoParamsCacheKey(const std::u16string& fileName, std::string& key) {
  TFileParams info;
  if (!FindFileInfo(fileName, info)) return false;
  // The change time is part of the key, so an edited file misses its old entry and gets a new one.
  key = UnicodeToUTF8(fileName + u":" + FormatDateTime(info.LastWrite, u"DD.MM.YYYY", tfHours | tfMinutes | tfSeconds));
  return true;
}

bool LookUpVideoParams(const std::string& key, TVideoParams& params) { return LookUpParams(key, params); }

void StoreVideoParams(const std::string& key, const TVideoParams& params) {
  TRegistryGuard guard;
  if (StringHashGet(ParamsIndex, key, -1) >= 0) return;
  // Room is made before the key is indexed, so a failed growth leaves no key pointing past the
  // array's end. Capacity goes 16, 32, 64.
  if (ParamsArray.size() == ParamsArray.capacity())
    ParamsArray.reserve(ParamsArray.capacity() == 0 ? 16 : ParamsArray.capacity() * 2);
  StringHashPut(ParamsIndex, key, static_cast<int32_t>(ParamsArray.size()));
  ParamsArray.push_back(params);
}

int32_t VideoParamsCacheCount() {
  TRegistryGuard guard;
  return static_cast<int32_t>(ParamsArray.size());
}

TVideoParams GetVideoParams(const std::u16string& fileName) {
  TVideoParams result;
  std::string key;
  if (!VideoParamsCacheKey(fileName, key)) return result;
  if (LookUpParams(key, result)) return result;
  // A check of the file under way caches what its own opening finds.
  if (WaitForAnnouncedClip(fileName) && LookUpParams(key, result)) return result;
  TFileStream* stream = nullptr;
  try {
    stream = TFileStream::CreateAndOpen(fileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  } catch (...) {
    return result;
  }
  // The stream is handed over, so it needs no release here whether or not a source results.
  TVideoSource* source = OpenVideoSource(stream, true, fileName);
  if (source) {
    StoreVideoParams(key, source->Params);
    // Copied before the release, which may destroy the source and its Params.
    result = source->Params;
    TRefObject::Release(source);
  }
  return result;
}

void InitVideoSource() {
  if (!RegistryLock) RegistryLock = Create<TSafeCriticalSection>();
  StringHashInit(ParamsIndex);
}

void FinalizeVideoSource() {
  {
    // The inner block ends the guard before the lock is freed, because its destructor still calls
    // Leave on that lock.
    TRegistryGuard guard;
    StringHashClear(ParamsIndex);
    ParamsArray.clear();
    ParamsArray.shrink_to_fit();
  }
  if (RegistryLock) {
    TRefObject::Free(RegistryLock);
    RegistryLock = nullptr;
  }
}

}  // namespace qv

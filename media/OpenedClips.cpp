#include "media/OpenedClips.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/FileStreams.h"
#include "core/RefObject.h"

namespace qv {

namespace {

struct TKept {
  std::u16string FileName;
  TVideoOpenOptions Options;
  TVideoSource* Source = nullptr;
  const void* Owner = nullptr;
};

struct TStore {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<TKept> Kept;
  std::vector<std::u16string> Announced;  // once per check under way
};

TStore& Store() {
  static TStore* store = new TStore;  // outlives every static that could still release a clip
  return *store;
}

// Options that open a file the same way: a filter's levels count only where the filter
// is on (the zoom belongs to stabilisation).
bool SameOptions(const TVideoOpenOptions& a, const TVideoOpenOptions& b) {
  if (a.UseHardware != b.UseHardware || a.MultiThreaded != b.MultiThreaded || (a.Stabilize != 0) != (b.Stabilize != 0) ||
      (a.Denoise != 0) != (b.Denoise != 0))
    return false;
  if (a.Stabilize && (a.StabilizationLevel != b.StabilizationLevel || a.Zoom != b.Zoom)) return false;
  return !a.Denoise || a.DenoiseLevel == b.DenoiseLevel;
}

bool IsAnnounced(const TStore& s, const std::u16string& fileName) {
  for (const std::u16string& f : s.Announced)
    if (f == fileName) return true;
  return false;
}

void ReleaseAll(std::vector<TVideoSource*>& sources) {
  for (TVideoSource* source : sources) TRefObject::Release(source);
  sources.clear();
}

}  // namespace

TVideoOpenOptions RenderClipOpenOptions() {
  TVideoOpenOptions options;
  options.UseHardware = 1;
  options.MultiThreaded = 1;
  return options;
}

TVideoParams GetVideoParamsKeepingSource(const std::u16string& fileName, const TVideoOpenOptions& options) {
  TVideoParams result;
  std::string key;
  if (!VideoParamsCacheKey(fileName, key)) return result;
  if (LookUpVideoParams(key, result)) return result;
  TFileStream* stream = nullptr;
  try {
    stream = TFileStream::CreateAndOpen(fileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  } catch (...) {
    return result;
  }
  TVideoSource* source = OpenVideoSourceEx(stream, true, fileName, options);
  if (!source) return GetVideoParams(fileName);  // the default record, or what a plain opening finds
  result = source->Params;
  KeepOpenedClip(fileName, options, source);
  TRefObject::Release(source);
  return result;
}

bool KeepOpenedClip(const std::u16string& fileName, const TVideoOpenOptions& options, TVideoSource* source,
                    const void* owner) {
  if (!source || fileName.empty()) return false;
  TStore& s = Store();
  {
    std::lock_guard<std::mutex> lock(s.Lock);
    if (int32_t(s.Kept.size()) >= kOpenedClipLimit) return false;
    for (const TKept& k : s.Kept)
      if (k.FileName == fileName) return false;
    TRefObject::AddRef(source);
    s.Kept.push_back(TKept{fileName, options, source, owner});
  }
  s.Changed.notify_all();
  return true;
}

TVideoSource* TakeOpenedClip(const std::u16string& fileName, const TVideoOpenOptions& options, bool wait) {
  TStore& s = Store();
  std::unique_lock<std::mutex> lock(s.Lock);
  // A check under way comes first: it takes what an earlier opening left and keeps its
  // own verdict's source, which is then this taker's.
  if (wait) s.Changed.wait(lock, [&] { return !IsAnnounced(s, fileName); });
  for (size_t i = 0; i < s.Kept.size(); ++i) {
    if (s.Kept[i].FileName != fileName) continue;
    // Another opening of the file (other filters) leaves the source to its own user.
    if (!SameOptions(s.Kept[i].Options, options)) return nullptr;
    TVideoSource* source = s.Kept[i].Source;
    s.Kept.erase(s.Kept.begin() + std::ptrdiff_t(i));
    return source;
  }
  return nullptr;
}

void AnnounceOpenedClip(const std::u16string& fileName) {
  TStore& s = Store();
  std::lock_guard<std::mutex> lock(s.Lock);
  s.Announced.push_back(fileName);
}

void EndAnnouncedClip(const std::u16string& fileName) {
  TStore& s = Store();
  {
    std::lock_guard<std::mutex> lock(s.Lock);
    for (size_t i = 0; i < s.Announced.size(); ++i)
      if (s.Announced[i] == fileName) {
        s.Announced.erase(s.Announced.begin() + std::ptrdiff_t(i));
        break;
      }
  }
  s.Changed.notify_all();
}

bool WaitForAnnouncedClip(const std::u16string& fileName) {
  TStore& s = Store();
  std::unique_lock<std::mutex> lock(s.Lock);
  if (!IsAnnounced(s, fileName)) return false;
  s.Changed.wait(lock, [&] { return !IsAnnounced(s, fileName); });
  return true;
}

void ReleaseOpenedClips(const void* owner) {
  TStore& s = Store();
  std::vector<TVideoSource*> dropped;
  {
    std::lock_guard<std::mutex> lock(s.Lock);
    for (size_t i = 0; i < s.Kept.size();) {
      if (s.Kept[i].Owner == owner) {
        dropped.push_back(s.Kept[i].Source);
        s.Kept.erase(s.Kept.begin() + std::ptrdiff_t(i));
      } else {
        ++i;
      }
    }
  }
  // Outside the lock: closing a decoder joins its threads.
  ReleaseAll(dropped);
}

int32_t OpenedClipCount() {
  TStore& s = Store();
  std::lock_guard<std::mutex> lock(s.Lock);
  return int32_t(s.Kept.size());
}

void FinalizeOpenedClips() {
  TStore& s = Store();
  std::vector<TVideoSource*> dropped;
  {
    std::lock_guard<std::mutex> lock(s.Lock);
    for (TKept& k : s.Kept) dropped.push_back(k.Source);
    s.Kept.clear();
  }
  ReleaseAll(dropped);
}

}  // namespace qv

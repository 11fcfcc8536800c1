// Watching a folder (optionally with its sub-folders) on a worker thread and
// reporting changes on the main thread through a posted-event list. Changes that
// follow each other closely are folded together by a pause after each report.
// Code gets a monitor from FolderMonitorFactory; on Linux it watches with inotify
// and wakes its worker through an eventfd.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/EventLists.h"
#include "core/Threads.h"

namespace qv {

// Start flags.
constexpr uint32_t kWatchSubtree = 1;     // sub-folders too
constexpr uint32_t kWatchAttributes = 2;  // also attribute changes

class TFolderChangeMonitor : public TRefObject {
  QV_CLASS(TFolderChangeMonitor, TRefObject)
 public:
  using TOnChange = TMethod<void(TFolderChangeMonitor* sender)>;

  explicit TFolderChangeMonitor(TPostEventList* eventList) : FEventList(eventList) {}
  // Stops first; false when the folder cannot be watched.
  virtual bool Start(const std::u16string& path, uint32_t flags) = 0;
  virtual void Stop() = 0;

  const std::u16string& FolderPath() const { return FFolderPath; }
  bool Active() const { return FActive; }
  TPostEventList* EventList() const { return FEventList.Get(); }

  // Called on the thread that dispatches the event list, with the monitor.
  TOnChange OnChange;
  // The pause after each report, in ms.
  int32_t DelayMs = 100;

 protected:
  Ref<TPostEventList> FEventList;
  std::u16string FFolderPath;
  bool FActive = false;
};

// Watches nothing: Start always fails.
class TFolderMonitorStub : public TFolderChangeMonitor {
  QV_CLASS(TFolderMonitorStub, TFolderChangeMonitor)
 public:
  using TFolderChangeMonitor::TFolderChangeMonitor;
  bool Start(const std::u16string&, uint32_t) override { return false; }
  void Stop() override {}
};

class TFolderWatcher;

class TFolderMonitor : public TFolderChangeMonitor {
  QV_CLASS(TFolderMonitor, TFolderChangeMonitor)
 public:
  // Subscribes its handler to a new event id of the list.
  explicit TFolderMonitor(TPostEventList* eventList);
  bool Start(const std::u16string& path, uint32_t flags) override;
  // No report reaches OnChange after Stop. A watcher that is inside a report or
  // does not end within 100 ms is left to finish and freed later.
  void Stop() override;

  int32_t EventId() const { return FEventId; }

 protected:
  void Destroy() override;

 private:
  void HandleChange(TObject* sender, int32_t eventId, int64_t param);
  TEventListHandler Handler() { return TEventListHandler::Bind<&TFolderMonitor::HandleChange>(this); }

  int32_t FEventId = 0;
  TFolderWatcher* FWatcher = nullptr;
};

// The worker of a TFolderMonitor: waits for changes, sends one report through the
// event list (returning after the main thread ran it), pauses, and waits again.
class TFolderWatcher : public TThread {
  QV_CLASS(TFolderWatcher, TThread)
 public:
  // Takes over the inotify descriptor (closed when the loop ends).
  TFolderWatcher(int changeFd, std::string root, bool subtree, uint32_t mask, TPostEventList* eventList,
                 int32_t eventId, int32_t delayMs);
  ~TFolderWatcher() override;
  bool Valid() const { return FWakeFd >= 0; }
  bool RootWatched() const { return FRootWatch >= 0; }
  void Execute() override;
  // The stop request, then the wake-up.
  void Terminate() override;
  // Drops the event list so that no further report is sent; answers whether a
  // report is being sent now.
  bool Detach();
  void MarkHandled();
  // Adds watches for a folder and its sub-folders (subtree watching).
  void WatchTree(const std::string& path);

 private:
  // Reads every pending change; false when the watched folder itself is gone.
  bool DrainChanges();

  int FWakeFd = -1;
  int FChangeFd;
  std::string FRoot;
  bool FSubtree;
  uint32_t FMask;
  int32_t FEventId;
  int32_t FDelayMs;
  int FRootWatch = -1;
  std::unordered_map<int, std::string> FWatchPaths;  // worker only after start
  std::mutex FLock;
  Ref<TPostEventList> FEventList;  // under FLock; nil once detached
  bool FHandled = false;           // under FLock
  bool FSending = false;           // under FLock
};

// Makes a monitor delivering through the list.
using TFolderMonitorFactoryFn = TFolderChangeMonitor* (*)(TPostEventList* eventList);
extern TFolderMonitorFactoryFn FolderMonitorFactory;

// Watchers left to finish by Stop and not yet freed.
int32_t FolderWatcherZombieCount();

void InitFolderMonitor();
void FinalizeFolderMonitor();

}  // namespace qv

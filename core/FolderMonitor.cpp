/*
 * Reports folder changes through inotify with one worker thread for each started monitor. Start
 * sets up the watches on the caller's thread and then runs the watcher, whose loop drains pending
 * events, sends one report through the event list, checks that HandleChange acknowledged it,
 * pauses and repeats. Stop detaches the watcher and asks it to end; one that cannot be freed at
 * once goes to gZombies, which later Stop calls and FinalizeFolderMonitor go through again.
 */
#include "core/FolderMonitor.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/FileAPI.h"
#include "core/Log.h"

namespace qv {

TFolderMonitorFactoryFn FolderMonitorFactory = nullptr;

namespace {
std::mutex gZombieLock;
std::vector<TFolderWatcher*> gZombies;  // under gZombieLock

// Frees the watchers that have finished.
void ReapZombies() {
  // Running watchers stay at the front; the finished tail is taken out under the lock but freed
  // after it, so no destructor runs while the lock is held.
  std::vector<TFolderWatcher*> finished;
  {
    std::lock_guard<std::mutex> g(gZombieLock);
    auto it = std::stable_partition(gZombies.begin(), gZombies.end(), [](TFolderWatcher* w) { return w->IsRunning(); });
    finished.assign(it, gZombies.end());
    gZombies.erase(it, gZombies.end());
  }
  for (TFolderWatcher* w : finished) TRefObject::Free(w);
}

TFolderChangeMonitor* CreateStubMonitor(TPostEventList* list) { return Create<TFolderMonitorStub>(list); }
TFolderChangeMonitor* CreateInotifyMonitor(TPostEventList* list) { return Create<TFolderMonitor>(list); }

int PollRetry(pollfd* fds, nfds_t n, int timeout) {
  for (;;) {
    // A signal restarts the wait with the full timeout, so a pause can last longer than asked.
    const int r = poll(fds, n, timeout);
    if (r >= 0 || errno != EINTR) return r;
  }
}
}  // namespace

// ---- TFolderWatcher ------------------------------------------------------------------

TFolderWatcher::TFolderWatcher(int changeFd, std::string root, bool subtree, uint32_t mask, TPostEventList* eventList,
                               int32_t eventId, int32_t delayMs)
    : TThread(u"FolderWatcher"), FChangeFd(changeFd), FRoot(std::move(root)), FSubtree(subtree), FMask(mask),
      FEventId(eventId), FDelayMs(delayMs), FEventList(eventList) {
  FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void TFolderWatcher::WatchTree(const std::string& path) {
  const int wd = inotify_add_watch(FChangeFd, path.c_str(), FMask | IN_ONLYDIR | IN_DONT_FOLLOW);
  if (wd < 0) return;
  // The root is added first and a failure there ends the call, so the first descriptor is the
  // root's. If it stays -1, Start gives up.
  if (FRootWatch < 0) FRootWatch = wd;
  FWatchPaths[wd] = path;
  if (!FSubtree) return;
  // The watch is set before the folder is listed, so a sub-folder made in between raises an event
  // instead of being missed.
  DIR* dir = opendir(path.c_str());
  if (!dir) return;
  std::vector<std::string> subdirs;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = path + "/" + name;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) subdirs.push_back(child);  // symbolic links are not followed
  }
  closedir(dir);
  for (const std::string& s : subdirs) WatchTree(s);
}

bool TFolderWatcher::DrainChanges() {
  bool rootAlive = true;
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t n = read(FChangeFd, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;  // EAGAIN: nothing more for now
    }
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
      // Events vary in length: the header takes 16 bytes, so with len 16 the next one starts 32
      // bytes on.
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_IGNORED) {
        if (ev->wd == FRootWatch) rootAlive = false;
        FWatchPaths.erase(ev->wd);
        continue;
      }
      if (FSubtree && (ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO)) && ev->len > 0) {
        // The new folder may already have contents, so it is walked like the root. The path string
        // is built before WatchTree adds to the map, which may invalidate the iterator.
        auto it = FWatchPaths.find(ev->wd);
        if (it != FWatchPaths.end()) WatchTree(it->second + "/" + ev->name);
      }
    }
  }
  return rootAlive;
}

void TFolderWatcher::Execute() {
  struct TCloseChanges {
    int& Fd;
    ~TCloseChanges() {
      if (Fd >= 0) close(Fd);
      Fd = -1;
    }
  } closeChanges{FChangeFd};
  pollfd fds[2] = {{FChangeFd, POLLIN, 0}, {FWakeFd, POLLIN, 0}};
  for (;;) {
    if (PollRetry(fds, 2, -1) < 0 || Terminated()) return;
    if (fds[0].revents & POLLIN) {
      const bool rootAlive = DrainChanges();
      Ref<TPostEventList> list;
      {
        std::lock_guard<std::mutex> g(FLock);
        if (!FEventList) return;  // detached
        // The local reference keeps the list alive during SendEvent, though Detach may clear
        // FEventList meanwhile; FSending tells Stop that the worker is inside the call. The lock
        // must be free by then, as MarkHandled takes it on the main thread.
        list = FEventList;
        FHandled = false;
        FSending = true;
      }
      // Returns after the main thread ran the handler.
      list->SendEvent(FEventId, this);
      bool handled;
      {
        std::lock_guard<std::mutex> g(FLock);
        FSending = false;
        handled = FHandled;
      }
      // An unacknowledged report, as after Stop, ends the worker. A lost root ends it too, but
      // only after that change was reported.
      if (!handled || !rootAlive) return;
    } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      return;
    }
    if (Terminated()) return;
    // Changes arriving during the pause are reported once by the next pass; a stop
    // request ends the pause at once.
    pollfd wake = {FWakeFd, POLLIN, 0};
    PollRetry(&wake, 1, FDelayMs);
    if (Terminated()) return;
  }
}

void TFolderWatcher::Terminate() {
  TThread::Terminate();
  if (FWakeFd >= 0) {
    // Nothing here reads the counter back, so the eventfd stays readable and later polls on it
    // return at once.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = write(FWakeFd, &one, sizeof one);
  }
}

bool TFolderWatcher::Detach() {
  std::lock_guard<std::mutex> g(FLock);
  FEventList = nullptr;
  return FSending;
}

void TFolderWatcher::MarkHandled() {
  std::lock_guard<std::mutex> g(FLock);
  FHandled = true;
}

TFolderWatcher::~TFolderWatcher() {
  // Runs when the last reference goes, or when a thread left running ends.
  if (FChangeFd >= 0) close(FChangeFd);
  if (FWakeFd >= 0) close(FWakeFd);
}

// ---- TFolderMonitor -------------------------------------------------------------------------

TFolderMonitor::TFolderMonitor(TPostEventList* eventList) : TFolderChangeMonitor(eventList) {
  if (eventList) FEventId = eventList->NewEvent(Handler());
}

bool TFolderMonitor::Start(const std::u16string& path, uint32_t flags) {
  Stop();
  if (!FEventList || path.empty()) return false;
  uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF;
  if (flags & kWatchAttributes) mask |= IN_ATTRIB;
  std::string root = PathToSystem(path);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return false;
  // The watcher owns fd from here on. DelayMs is copied, so a new value takes effect with the next
  // Start.
  auto* watcher = Create<TFolderWatcher>(fd, root, (flags & kWatchSubtree) != 0, mask, FEventList.Get(), FEventId,
                                         DelayMs);
  watcher->WatchTree(root);
  // A missing folder cannot be watched.
  if (!watcher->Valid() || !watcher->RootWatched() || !watcher->Start()) {
    TRefObject::Free(watcher);  // closes the descriptors
    return false;
  }
  FWatcher = watcher;
  FFolderPath = path;
  FActive = true;
  return true;
}

void TFolderMonitor::Stop() {
  if (!FActive) return;
  ReapZombies();
  TFolderWatcher* watcher = FWatcher;
  // Cleared before detaching, so that a report already on its way fails the FWatcher comparison in
  // HandleChange.
  FWatcher = nullptr;
  FActive = false;
  FFolderPath.clear();
  if (!watcher) return;
  const bool sending = watcher->Detach();
  watcher->Terminate();
  // A worker that is sending waits for the main thread, so when Stop runs there, as from OnChange,
  // waiting for it would only use up the 100 ms.
  if (sending || !watcher->WaitFor(100)) {
    std::lock_guard<std::mutex> g(gZombieLock);
    gZombies.push_back(watcher);
  } else {
    TRefObject::Free(watcher);
  }
}

void TFolderMonitor::HandleChange(TObject*, int32_t, int64_t param) {
  auto* watcher = dynamic_cast<TFolderWatcher*>(ParamObject(param));
  if (!watcher || watcher->Terminated() || watcher != FWatcher) return;
  // OnChange may stop or release this monitor.
  Ref<TFolderMonitor> keep(this);
  if (OnChange) OnChange(this);
  // The watcher still exists even if OnChange called Stop: FSending is set during the report, so
  // Stop put it in gZombies, and it is not reaped while it runs.
  watcher->MarkHandled();
}

void TFolderMonitor::Destroy() {
  Stop();
  if (FEventList) FEventList->Unsubscribe(FEventId, Handler());
  FEventList = nullptr;
  TFolderChangeMonitor::Destroy();
}

// ---- Module ----------------------------------------------------------------------------------

int32_t FolderWatcherZombieCount() {
  std::lock_guard<std::mutex> g(gZombieLock);
  return static_cast<int32_t>(gZombies.size());
}

void InitFolderMonitor() {
  // The platform-neutral stub first; the inotify monitor replaces it.
  FolderMonitorFactory = &CreateStubMonitor;
  FolderMonitorFactory = &CreateInotifyMonitor;
}

void FinalizeFolderMonitor() {
  std::vector<TFolderWatcher*> left;
  {
    std::lock_guard<std::mutex> g(gZombieLock);
    left.swap(gZombies);
  }
  // Each watcher gets up to 1 second, so three stuck ones delay the exit by about 3 seconds.
  for (TFolderWatcher* w : left) {
    if (w->WaitFor(1000))
      TRefObject::Free(w);
    else
      GetGlobalLog()->Log(u"Folder watcher still reporting at exit; left running");
  }
}

}  // namespace qv

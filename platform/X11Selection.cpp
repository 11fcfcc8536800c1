#include "platform/X11Selection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/XlibLoader.h"

namespace qv::platform {

namespace native {
void InstallXErrorHandler();  // the window layer's: a requestor window that is gone ends nothing
}

namespace {

struct TXlib {
  Display* (*OpenDisplay)(const char*) = nullptr;
  int (*CloseDisplay)(Display*) = nullptr;
  Window (*CreateSimpleWindow)(Display*, Window, int, int, unsigned, unsigned, unsigned, unsigned long,
                               unsigned long) = nullptr;
  int (*DestroyWindow)(Display*, Window) = nullptr;
  Atom (*InternAtom)(Display*, const char*, Bool) = nullptr;
  int (*SetSelectionOwner)(Display*, Atom, Window, Time) = nullptr;
  Window (*GetSelectionOwner)(Display*, Atom) = nullptr;
  int (*ConvertSelection)(Display*, Atom, Atom, Atom, Window, Time) = nullptr;
  Status (*SendEvent)(Display*, Window, Bool, long, XEvent*) = nullptr;
  int (*ChangeProperty)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int) = nullptr;
  int (*GetWindowProperty)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                           unsigned long*, unsigned char**) = nullptr;
  int (*DeleteProperty)(Display*, Window, Atom) = nullptr;
  int (*Free)(void*) = nullptr;
  int (*Pending)(Display*) = nullptr;
  int (*NextEvent)(Display*, XEvent*) = nullptr;
  int (*Flush)(Display*) = nullptr;
  int (*SelectInput)(Display*, Window, long) = nullptr;
  long (*ExtendedMaxRequestSize)(Display*) = nullptr;
  long (*MaxRequestSize)(Display*) = nullptr;
  int (*ConnectionNumberOf)(Display*) = nullptr;
  Window (*DefaultRootWindowOf)(Display*) = nullptr;

  bool Load() {
    return LoadXlibSymbol(OpenDisplay, "XOpenDisplay") && LoadXlibSymbol(CloseDisplay, "XCloseDisplay") &&
           LoadXlibSymbol(CreateSimpleWindow, "XCreateSimpleWindow") &&
           LoadXlibSymbol(DestroyWindow, "XDestroyWindow") && LoadXlibSymbol(InternAtom, "XInternAtom") &&
           LoadXlibSymbol(SetSelectionOwner, "XSetSelectionOwner") &&
           LoadXlibSymbol(GetSelectionOwner, "XGetSelectionOwner") &&
           LoadXlibSymbol(ConvertSelection, "XConvertSelection") && LoadXlibSymbol(SendEvent, "XSendEvent") &&
           LoadXlibSymbol(ChangeProperty, "XChangeProperty") &&
           LoadXlibSymbol(GetWindowProperty, "XGetWindowProperty") &&
           LoadXlibSymbol(DeleteProperty, "XDeleteProperty") && LoadXlibSymbol(Free, "XFree") &&
           LoadXlibSymbol(Pending, "XPending") && LoadXlibSymbol(NextEvent, "XNextEvent") &&
           LoadXlibSymbol(Flush, "XFlush") && LoadXlibSymbol(SelectInput, "XSelectInput") &&
           LoadXlibSymbol(ExtendedMaxRequestSize, "XExtendedMaxRequestSize") &&
           LoadXlibSymbol(MaxRequestSize, "XMaxRequestSize") &&
           LoadXlibSymbol(ConnectionNumberOf, "XConnectionNumber") &&
           LoadXlibSymbol(DefaultRootWindowOf, "XDefaultRootWindow");
  }
};

// A read of the clipboard in progress: the thread fills it, the caller waits for Done.
struct TRequest {
  uint64_t Id = 0;
  std::vector<std::string> Wanted;
  int Phase = 0;  // 1 asking for the targets, 2 for the data, 3 receiving it in pieces
  Atom Target = None;
  std::string Mime;
  std::string Data;
  bool Done = false;
  bool Ok = false;
  uint64_t Answers = 0;  // replies and pieces received so far
  const char* End = "";   // why it ended without data
};

// A picture too large for one request, sent in pieces (the INCR protocol): each piece
// goes when the requestor has deleted the property that held the one before, and an
// empty piece ends it.
struct TIncrSend {
  Window Requestor = None;
  Atom Property = None;
  Atom Target = None;
  std::shared_ptr<const std::string> Data;
  size_t Offset = 0;
  bool Ended = false;  // the empty piece went
};

class TSelection {
 public:
  ~TSelection() { Stop(); }

  bool Start() {
    std::unique_lock<std::mutex> lock(FLock);
    if (FStarted) return FDisplay != nullptr;
    // A display that did not answer is asked again, a quarter of a second later at the
    // earliest (a remote one may take long to refuse): a server that is starting refuses
    // a connection for a moment, and the window layer's own connection made a moment
    // later may well succeed.
    if (std::chrono::steady_clock::now() < FRetryAt) return false;
    // The selection belongs to the display SDL shows its windows on: none when SDL was
    // told to use another driver. Asked before the display is named (the clipboard made
    // at start-up), it is asked again later.
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (!std::getenv("DISPLAY") || (driver && *driver && std::strcmp(driver, "x11") != 0)) return false;
    FStarted = true;
    if (!X.Load()) return false;
    if (pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    native::InstallXErrorHandler();
    FDisplay = X.OpenDisplay(nullptr);
    if (!FDisplay) {
      CloseDisplay();  // the wake pipe
      FStarted = false;
      FRetryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
      return false;
    }
    FWindow = X.CreateSimpleWindow(FDisplay, X.DefaultRootWindowOf(FDisplay), -10, -10, 1, 1, 0, 0, 0);
    X.SelectInput(FDisplay, FWindow, PropertyChangeMask);
    FClipboard = X.InternAtom(FDisplay, "CLIPBOARD", False);
    FTargets = X.InternAtom(FDisplay, "TARGETS", False);
    FTimestamp = X.InternAtom(FDisplay, "TIMESTAMP", False);
    FIncrAtom = X.InternAtom(FDisplay, "INCR", False);
    FProperty = X.InternAtom(FDisplay, "QV_CLIPBOARD", False);
    long words = X.ExtendedMaxRequestSize(FDisplay);
    if (words <= 0) words = X.MaxRequestSize(FDisplay);
    FMaxBytes = size_t(words) * 4 - 1024;
    // XFixes tells every owner change, ours and everyone else's.
    if (void* lib = dlopen("libXfixes.so.3", RTLD_NOW | RTLD_LOCAL)) {
      auto query = reinterpret_cast<Bool (*)(Display*, int*, int*)>(dlsym(lib, "XFixesQueryExtension"));
      auto select = reinterpret_cast<void (*)(Display*, Window, Atom, unsigned long)>(
          dlsym(lib, "XFixesSelectSelectionInput"));
      int errorBase = 0;
      if (query && select && query(FDisplay, &FFixesBase, &errorBase)) {
        select(FDisplay, FWindow, FClipboard, XFixesSetSelectionOwnerNotifyMask);
        FHasFixes = true;
      }
    }
    X.Flush(FDisplay);
    FThread = std::thread([this] { Run(); });
    return true;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (!FThread.joinable()) {
        CloseDisplay();
        FStarted = false;
        return;
      }
      FQuit = true;
    }
    Wake();
    FThread.join();
    std::lock_guard<std::mutex> lock(FLock);
    CloseDisplay();
    FStarted = false;
    FQuit = false;
  }

  bool Set(std::vector<std::pair<std::string, std::string>> offers) {
    if (!Start()) return false;
    {
      std::lock_guard<std::mutex> lock(FLock);
      FPendingOffers = std::move(offers);
      FSetPending = true;
    }
    Wake();
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait_for(lock, std::chrono::seconds(2), [this] { return !FSetPending; });
    return !FSetPending && FOwner;
  }

  bool Get(const std::vector<std::string>& wanted, std::string& mime, std::string& data, int32_t timeoutMs,
           void (*pump)()) {
    mime.clear();
    data.clear();
    if (!Start() || wanted.empty()) return false;
    std::unique_lock<std::mutex> lock(FLock);
    // Our own picture is answered without a round trip through the server.
    if (FOwner) {
      for (const std::string& w : wanted)
        for (const auto& offer : FOffers)
          if (offer.first == w) {
            mime = offer.first;
            data = offer.second;
            FLastEnd.clear();
            return true;
          }
      FLastEnd = "our own clipboard holds none of the types asked for";
      return false;
    }
    FRequest = TRequest{};
    FRequest.Id = ++FRequestSerial;
    FRequest.Wanted = wanted;
    FRequestNew = true;
    lock.unlock();
    Wake();
    lock.lock();
    // The owner may be this very process (the window layer holding our text), which
    // answers only while its events are pumped.
    // The limit is on the owner's silence: a large text that keeps coming in pieces is
    // read to its end however long the whole takes on a busy machine.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint64_t answers = 0;
    bool done = false;
    while (!(done = FChanged.wait_for(lock, std::chrono::milliseconds(5), [this] { return FRequest.Done; }))) {
      const auto now = std::chrono::steady_clock::now();
      if (FRequest.Answers != answers) {
        answers = FRequest.Answers;
        deadline = now + std::chrono::milliseconds(timeoutMs);
      } else if (now >= deadline) {
        break;
      }
      if (!pump) continue;
      lock.unlock();
      pump();
      lock.lock();
    }
    const bool ok = done && FRequest.Ok;
    if (ok) {
      mime = FRequest.Mime;
      data = std::move(FRequest.Data);
      FLastEnd.clear();
    } else if (done) {
      FLastEnd = FRequest.End;
    } else {
      static const char* const kWaitingFor[] = {"the request to start", "the owner's types", "the data",
                                                "the next piece"};
      FLastEnd = std::string("no answer for ") + std::to_string(timeoutMs) + " ms while waiting for " +
                 kWaitingFor[std::clamp(FRequest.Phase, 0, 3)] + " (" + std::to_string(FRequest.Answers) +
                 " answers, " + std::to_string(FRequest.Data.size()) + " bytes so far)";
    }
    FRequest = TRequest{};  // a late answer finds no request
    return ok;
  }

  std::string LastEnd() {
    std::lock_guard<std::mutex> lock(FLock);
    return FLastEnd;
  }

  uint32_t ChangeCount() {
    std::lock_guard<std::mutex> lock(FLock);
    return FChangeCount;
  }
  bool HasFixes() {
    std::lock_guard<std::mutex> lock(FLock);
    return FHasFixes;
  }
  void NoteOwnWrite() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FHasFixes && FTextWindow == None) FPendingOwn = true;
  }
  bool Owner() {
    std::lock_guard<std::mutex> lock(FLock);
    return FOwner;
  }
  bool Started() {
    std::lock_guard<std::mutex> lock(FLock);
    return FDisplay != nullptr;
  }

 private:
  void Wake() {
    if (FWake[1] >= 0) (void)!write(FWake[1], "w", 1);
  }

  void CloseDisplay() {
    if (FDisplay) {
      X.DestroyWindow(FDisplay, FWindow);
      X.CloseDisplay(FDisplay);
    }
    FDisplay = nullptr;
    FOwner = false;
    FOffers.clear();
    FOffersShared.clear();
    for (int& fd : FWake) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

  void Run() {
    const int xfd = X.ConnectionNumberOf(FDisplay);
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(FLock);
        if (FQuit) return;
        if (FSetPending) {
          FOffers = std::move(FPendingOffers);
          FOffersShared.clear();
          X.SetSelectionOwner(FDisplay, FClipboard, FWindow, CurrentTime);
          FOwner = X.GetSelectionOwner(FDisplay, FClipboard) == FWindow;
          if (!FOwner) FOffers.clear();
          FSetPending = false;
          FChanged.notify_all();
        }
        if (FRequestNew) {
          FRequestNew = false;
          // The round trip brings every owner notice sent before it into the queue.
          const Window owner = X.GetSelectionOwner(FDisplay, FClipboard);
          while (X.Pending(FDisplay)) {
            XEvent ev;
            X.NextEvent(FDisplay, &ev);
            Handle(ev);
          }
          if (owner == None) {
            Finish(false, "nobody owns the clipboard");
          } else {
            FRequest.Phase = 1;
            X.DeleteProperty(FDisplay, FWindow, FProperty);
            X.ConvertSelection(FDisplay, FClipboard, FTargets, FProperty, FWindow, CurrentTime);
          }
        }
        // XPending is the last call before the wait: it sends what is buffered and takes
        // in whatever has arrived, so nothing waits in the queue while poll sleeps on the
        // socket. (XFlush takes events in too: after the loop, an answer that came just
        // then sat unseen until the next one woke the thread.)
        while (X.Pending(FDisplay)) {
          XEvent ev;
          X.NextEvent(FDisplay, &ev);
          Handle(ev);
        }
      }
      pollfd fds[2] = {{xfd, POLLIN, 0}, {FWake[0], POLLIN, 0}};
      poll(fds, 2, -1);
      if (fds[1].revents & POLLIN) {
        char buf[64];
        while (read(FWake[0], buf, sizeof buf) > 0) {
        }
      }
    }
  }

  // Reads the whole property (deleting it); type and format of what was read.
  bool ReadProperty(Atom& type, int& format, std::string& out) {
    out.clear();
    long offset = 0;
    for (;;) {
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (X.GetWindowProperty(FDisplay, FWindow, FProperty, offset, 1 << 20, False, AnyPropertyType, &type, &format,
                              &items, &after, &data) != Success) {
        return false;
      }
      const size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
      if (data) {
        out.append(reinterpret_cast<const char*>(data), items * unit);
        X.Free(data);
      }
      if (after == 0) break;
      if (format == 32) offset += long(items);
      else offset = long(out.size() / 4);
      if (out.size() > (size_t(1) << 30)) return false;  // no clipboard is that large
    }
    X.DeleteProperty(FDisplay, FWindow, FProperty);
    return true;
  }

  void Finish(bool ok, const char* why = "") {
    FRequest.Done = true;
    FRequest.Ok = ok;
    FRequest.End = ok ? "" : why;
    FRequest.Phase = 0;
    FChanged.notify_all();
  }

  void Handle(XEvent& ev) {
    if (FHasFixes && ev.type == FFixesBase + XFixesSelectionNotify) {
      const auto& n = reinterpret_cast<XFixesSelectionNotifyEvent&>(ev);
      if (n.selection == FClipboard && n.owner != FWindow) {
        if (FTextWindow != None && n.owner == FTextWindow) {
          // Our own text: the window layer keeps one window for the clipboard.
        } else if (FPendingOwn) {
          FPendingOwn = false;
          FTextWindow = n.owner;
        } else {
          ++FChangeCount;
        }
      }
      return;
    }
    switch (ev.type) {
      case SelectionClear:
        if (ev.xselectionclear.selection == FClipboard) {
          FOwner = false;
          FOffers.clear();
    FOffersShared.clear();
        }
        break;
      case SelectionRequest:
        Serve(ev.xselectionrequest);
        break;
      case SelectionNotify:
        if (ev.xselection.requestor == FWindow && ev.xselection.selection == FClipboard) Received(ev.xselection);
        break;
      case PropertyNotify:
        if (ev.xproperty.state == PropertyDelete && ev.xproperty.window != FWindow) {
          SendNextPiece(ev.xproperty.window, ev.xproperty.atom);
          break;
        }
        if (FRequest.Phase == 3 && ev.xproperty.window == FWindow && ev.xproperty.atom == FProperty &&
            ev.xproperty.state == PropertyNewValue) {
          Atom type;
          int format;
          std::string chunk;
          if (!ReadProperty(type, format, chunk)) return Finish(false, "a piece could not be read");
          if (chunk.empty()) return Finish(!FRequest.Data.empty(), "the owner sent nothing");
          FRequest.Data += chunk;
          ++FRequest.Answers;
        }
        break;
      default:
        break;
    }
  }

  void Received(const XSelectionEvent& ev) {
    ++FRequest.Answers;
    if (FRequest.Phase == 1) {
      Atom type;
      int format;
      std::string list;
      if (ev.property == None || !ReadProperty(type, format, list) || format != 32)
        return Finish(false, "the owner gave no list of its types");
      const long* atoms = reinterpret_cast<const long*>(list.data());
      const size_t count = list.size() / sizeof(long);
      for (const std::string& w : FRequest.Wanted) {
        const Atom want = X.InternAtom(FDisplay, w.c_str(), False);
        for (size_t i = 0; i < count; ++i)
          if (Atom(atoms[i]) == want) {
            FRequest.Target = want;
            FRequest.Mime = w;
            FRequest.Phase = 2;
            X.ConvertSelection(FDisplay, FClipboard, want, FProperty, FWindow, CurrentTime);
            return;
          }
      }
      return Finish(false, "the owner offers none of the types asked for");
    }
    if (FRequest.Phase == 2) {
      Atom type;
      int format;
      std::string data;
      if (ev.property == None || !ReadProperty(type, format, data)) return Finish(false, "the owner refused the data");
      if (type == FIncrAtom) {
        // The owner sends it in pieces, each announced by a new property value.
        FRequest.Phase = 3;
        FRequest.Data.clear();
        return;
      }
      FRequest.Data = std::move(data);
      return Finish(!FRequest.Data.empty(), "the owner sent nothing");
    }
  }

  void Serve(const XSelectionRequestEvent& req) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = req.display;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.time = req.time;
    reply.xselection.property = None;
    const Atom property = req.property == None ? req.target : req.property;  // older clients
    if (FOwner && req.selection == FClipboard) {
      if (req.target == FTargets) {
        std::vector<long> atoms{long(FTargets), long(FTimestamp)};
        for (const auto& offer : FOffers) atoms.push_back(long(X.InternAtom(FDisplay, offer.first.c_str(), False)));
        X.ChangeProperty(FDisplay, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
        reply.xselection.property = property;
      } else if (req.target == FTimestamp) {
        long t = long(CurrentTime);
        X.ChangeProperty(FDisplay, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*>(&t), 1);
        reply.xselection.property = property;
      } else {
        for (const auto& offer : FOffers) {
          if (X.InternAtom(FDisplay, offer.first.c_str(), False) != req.target) continue;
          if (offer.second.size() <= FMaxBytes) {
            X.ChangeProperty(FDisplay, req.requestor, property, req.target, 8, PropModeReplace,
                             reinterpret_cast<const unsigned char*>(offer.second.data()), int(offer.second.size()));
          } else {
            StartIncr(req.requestor, property, req.target, offer.second);
          }
          reply.xselection.property = property;
          break;
        }
      }
    }
    X.SendEvent(FDisplay, req.requestor, False, 0, &reply);
  }

  // Announces a piecewise send: the property holds the size as INCR, and the pieces
  // follow as the requestor deletes it.
  void StartIncr(Window requestor, Atom property, Atom target, const std::string& data) {
    // A second request on the same property replaces a send that never finished.
    std::erase_if(FIncr, [&](const TIncrSend& t) { return t.Requestor == requestor && t.Property == property; });
    // Requestors that went away never delete their property: the oldest sends go.
    while (FIncr.size() >= kMaxIncrSends) FIncr.erase(FIncr.begin());
    TIncrSend send;
    send.Requestor = requestor;
    send.Property = property;
    send.Target = target;
    send.Data = FOffersShared.count(target) ? FOffersShared[target] : std::make_shared<const std::string>(data);
    FOffersShared[target] = send.Data;
    X.SelectInput(FDisplay, requestor, PropertyChangeMask);
    const long size = long(data.size());
    X.ChangeProperty(FDisplay, requestor, property, FIncrAtom, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*>(&size), 1);
    FIncr.push_back(std::move(send));
  }

  void SendNextPiece(Window requestor, Atom property) {
    auto it = std::find_if(FIncr.begin(), FIncr.end(),
                           [&](const TIncrSend& t) { return t.Requestor == requestor && t.Property == property; });
    if (it == FIncr.end()) return;
    if (it->Ended) {
      X.SelectInput(FDisplay, requestor, NoEventMask);
      FIncr.erase(it);
      return;
    }
    const std::string& data = *it->Data;
    const size_t n = std::min(kIncrPiece, data.size() - it->Offset);
    X.ChangeProperty(FDisplay, requestor, property, it->Target, 8, PropModeReplace,
                     reinterpret_cast<const unsigned char*>(data.data() + it->Offset), int(n));
    it->Offset += n;
    // The piece of no bytes tells the requestor the end has come.
    if (n == 0) it->Ended = true;
  }

  static constexpr size_t kIncrPiece = size_t(1) << 20;
  static constexpr size_t kMaxIncrSends = 8;

  TXlib X;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::thread FThread;
  bool FStarted = false, FQuit = false;
  std::chrono::steady_clock::time_point FRetryAt{};
  Display* FDisplay = nullptr;
  Window FWindow = 0;
  Atom FClipboard = None, FTargets = None, FTimestamp = None, FIncrAtom = None, FProperty = None;
  std::vector<TIncrSend> FIncr;
  // The offers being sent in pieces, shared by the sends of one offer.
  std::map<Atom, std::shared_ptr<const std::string>> FOffersShared;
  size_t FMaxBytes = 0;
  int FWake[2] = {-1, -1};
  bool FHasFixes = false;
  int FFixesBase = 0;
  uint32_t FChangeCount = 0;
  // The first text write through the window layer tells which window holds our text;
  // the layer takes the selection only when that window does not hold it already.
  bool FPendingOwn = false;
  Window FTextWindow = None;
  bool FOwner = false;
  std::vector<std::pair<std::string, std::string>> FOffers, FPendingOffers;
  bool FSetPending = false;
  TRequest FRequest;
  bool FRequestNew = false;
  uint64_t FRequestSerial = 0;
  std::string FLastEnd;  // why the last read brought no data
};

TSelection& Selection() {
  static TSelection* s = new TSelection;  // lives to the end: its thread is stopped by ReleaseX11Selection
  return *s;
}

}  // namespace

bool X11SelectionAvailable() { return Selection().Start(); }

bool SetX11ClipboardData(std::vector<std::pair<std::string, std::string>> offers) {
  return Selection().Set(std::move(offers));
}

bool GetX11ClipboardData(const std::vector<std::string>& wanted, std::string& mime, std::string& data,
                         int32_t timeoutMs, void (*pump)()) {
  return Selection().Get(wanted, mime, data, timeoutMs, pump);
}

std::string X11ClipboardLastReadEnd() { return Selection().Started() ? Selection().LastEnd() : std::string(); }

uint32_t X11ClipboardChangeCount() { return Selection().Started() ? Selection().ChangeCount() : 0; }

bool X11ClipboardChangesSeen() { return Selection().Started() && Selection().HasFixes(); }

bool X11OwnsClipboard() { return Selection().Started() && Selection().Owner(); }

void NoteOwnClipboardWrite() {
  if (Selection().Started()) Selection().NoteOwnWrite();
}

void ReleaseX11Selection() { Selection().Stop(); }

}  // namespace qv::platform

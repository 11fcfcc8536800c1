/*
 * Drops files on another client's window by playing the source side of the XDND protocol over an X
 * connection of its own. XdndDropFiles opens the connection, swaps the error handler and lets a
 * TXdndSource do one run: it reads the target's version, makes a hidden window, takes the
 * selection, moves the pointer, then sends enter, position and drop. The file list itself travels
 * through the selection, so the target's requests for it are answered inside the same wait loop
 * that looks for its replies. The outcome gathers in one result that success and failure both
 * return.
 */
#include "window/XdndSource.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace qv::test {

namespace {

// The highest version spoken here; Run lowers it to the target's, so a target announcing 4 is
// addressed with 4.
constexpr long kXdndVersion = 5;

// X errors of this connection are recorded instead of ending the process (Xlib's
// default handler exits). The handler is process-wide while a drop runs.
int gXErrors = 0;
int RecordXError(Display*, XErrorEvent*) {
  ++gXErrors;
  return 0;
}

// Interned with only_if_exists False, so an atom nobody has used yet is created rather than
// returned as None.
struct TAtoms {
  Atom Aware, Enter, Position, StatusReply, Leave, Drop, Finished, Selection, ActionCopy, UriList, Targets, Stamp;
  explicit TAtoms(Display* d) {
    auto a = [d](const char* name) { return XInternAtom(d, name, False); };
    Aware = a("XdndAware");
    Enter = a("XdndEnter");
    Position = a("XdndPosition");
    StatusReply = a("XdndStatus");
    Leave = a("XdndLeave");
    Drop = a("XdndDrop");
    Finished = a("XdndFinished");
    Selection = a("XdndSelection");
    ActionCopy = a("XdndActionCopy");
    UriList = a("text/uri-list");
    Targets = a("TARGETS");
    Stamp = a("QV_XDND_TIMESTAMP");
  }
};

// Good for one Run: the uri list and the result build up in members. The display is borrowed and
// must stay open until the destructor is through.
class TXdndSource {
 public:
  TXdndSource(Display* d, Window target, int timeoutMs) : D(d), A(d), Target(target), TimeoutMs(timeoutMs) {}
  ~TXdndSource() {
    if (Source != 0) XDestroyWindow(D, Source);
    // Waits until the server has handled the destroy, so that errors still under way arrive while
    // RecordXError is installed.
    XSync(D, False);
  }

  TXdndDropResult Run(int x, int y, const std::vector<std::string>& paths) {
    for (const std::string& p : paths) UriList += FileUri(p) + "\r\n";
    long version = 0;
    if (!AwareVersion(version)) return Fail("the target window has no XdndAware property");
    version = std::min(version, kXdndVersion);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    // ServerTime waits for a PropertyNotify on this window, which comes only with this mask.
    attributes.event_mask = PropertyChangeMask;
    const Window root = DefaultRootWindow(D);
    // Never mapped: a source needs a window for the messages and the selection only.
    Source = XCreateWindow(D, root, -10, -10, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWEventMask, &attributes);
    if (!ServerTime(Time)) return Fail("no server time from a property change");
    XSetSelectionOwner(D, A.Selection, Source, Time);
    // The server ignores a claim whose time is older than the selection's last change and reports
    // no error, so ownership is asked back.
    if (XGetSelectionOwner(D, A.Selection) != Source) return Fail("could not own XdndSelection");
    // Moved as a device moves it: a warp reaches no client that follows the pointer
    // through input device events, as SDL does for its global mouse position.
    XTestFakeMotionEvent(D, -1, x, y, CurrentTime);
    // The pointer has to be at its new place before the target hears of the drag.
    XSync(D, False);

    // The version sits in the top byte: 5 becomes 0x05000000. Bit 0 stays clear because the type
    // list fits the message's three slots.
    Send(A.Enter, {long(Source), version << 24, long(A.UriList), 0, 0});
    // Root coordinates packed into one value: x 300, y 200 gives 0x012C00C8. The mask keeps a
    // negative y from overwriting x.
    Send(A.Position, {long(Source), 0, (long(x) << 16) | (y & 0xFFFF), long(Time), long(A.ActionCopy)});
    XEvent status{};
    if (!WaitFor([&](const XEvent& e) { return IsMessage(e, A.StatusReply); }, status))
      return Fail("no XdndStatus after XdndPosition");
    Result.Accepted = (status.xclient.data.l[1] & 1) != 0;
    if (!Result.Accepted) {
      // Ends the drag at the target, which would otherwise still wait for a drop.
      Send(A.Leave, {long(Source), 0, 0, 0, 0});
      return Fail("the target refused the drop");
    }
    Send(A.Drop, {long(Source), 0, long(Time), 0, 0});
    XEvent finished{};
    // The target's request for the data is served within this wait, so DataRequested tells the two
    // failures apart.
    if (!WaitFor([&](const XEvent& e) { return IsMessage(e, A.Finished); }, finished))
      return Fail(Result.DataRequested ? "no XdndFinished after the data was sent" : "the target never asked for the data");
    Result.Finished = true;
    // Version 5 says whether the drop was performed; older targets always finish it.
    Result.FinishedOk = version < 5 || (finished.xclient.data.l[1] & 1) != 0;
    return Result;
  }

 private:
  TXdndDropResult Fail(const std::string& why) {
    Result.Error = why;
    return Result;
  }

  bool AwareVersion(long& version) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(D, Target, A.Aware, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success)
      return false;
    const bool found = data && count == 1 && format == 32;
    // Xlib hands format 32 items over as longs, 8 bytes each on 64-bit systems, hence the cast.
    if (found) version = long(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return found;
  }

  // A timestamp from the server: the time of a property change on the source window.
  bool ServerTime(::Time& time) {
    // Appending zero bytes leaves the property's content alone but still raises a PropertyNotify
    // carrying the server's time.
    XChangeProperty(D, Source, A.Stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent e{};
    if (!WaitFor([&](const XEvent& ev) { return ev.type == PropertyNotify && ev.xproperty.window == Source; }, e))
      return false;
    time = e.xproperty.time;
    return true;
  }

  // Takes at most five values, the size of data.l; those not given stay 0.
  void Send(Atom type, std::initializer_list<long> data) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = D;
    e.xclient.window = Target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    int i = 0;
    for (long v : data) e.xclient.data.l[i++] = v;
    // With an empty event mask the event goes to the client that created the target window.
    XSendEvent(D, Target, False, NoEventMask, &e);
    XFlush(D);
  }

  bool IsMessage(const XEvent& e, Atom type) const {
    return e.type == ClientMessage && e.xclient.window == Source && e.xclient.message_type == type &&
           Window(e.xclient.data.l[0]) == Target;
  }

  // The target asks for the uri list (or for the targets on offer) through the selection.
  void Answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = D;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // No property means the request is refused; it is filled in only once the data has been
    // written.
    reply.xselection.property = 0;
    // Older requestors may name no property; the target atom then serves as its name.
    const Atom property = request.property != 0 ? request.property : request.target;
    if (request.selection == A.Selection && request.target == A.UriList) {
      XChangeProperty(D, request.requestor, property, A.UriList, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(UriList.data()), int(UriList.size()));
      reply.xselection.property = property;
      Result.DataRequested = true;
    } else if (request.selection == A.Selection && request.target == A.Targets) {
      const Atom offered[] = {A.Targets, A.UriList};
      XChangeProperty(D, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 2);
      reply.xselection.property = property;
    }
    XSendEvent(D, request.requestor, False, NoEventMask, &reply);
    XFlush(D);
  }

  // Reads events until one matches, serving the target's data requests meanwhile.
  bool WaitFor(const std::function<bool(const XEvent&)>& wanted, XEvent& out) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
      // Xlib's own queue is emptied before polling: events already read from the socket would not
      // wake poll. XPending also flushes requests still buffered.
      while (XPending(D) > 0) {
        XEvent e{};
        XNextEvent(D, &e);
        if (e.type == SelectionRequest) Answer(e.xselectionrequest);
        if (wanted(e)) {
          out = e;
          return true;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{ConnectionNumber(D), POLLIN, 0};
      poll(&fd, 1, int(left.count()));
    }
  }

  Display* D;
  TAtoms A;
  Window Target;
  int TimeoutMs;
  Window Source = 0;
  ::Time Time = CurrentTime;
  std::string UriList;
  TXdndDropResult Result;
};

}  // namespace

std::string FileUri(const std::string& path) {
  std::string uri = "file://";
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += char(c);
    } else {
      // Room for the percent sign, two digits and the terminator; the unsigned byte never needs a
      // third digit.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      uri += hex;
    }
  }
  return uri;
}

TXdndDropResult XdndDropFiles(const std::string& displayName, unsigned long targetWindow, int x, int y,
                              const std::vector<std::string>& paths, int timeoutMs) {
  Display* d = XOpenDisplay(displayName.c_str());
  if (!d) {
    TXdndDropResult r;
    r.Error = "cannot open display " + displayName;
    return r;
  }
  gXErrors = 0;
  XErrorHandler previous = XSetErrorHandler(&RecordXError);
  TXdndDropResult result;
  {
    // Scoped so that the source window is destroyed while the connection is open and the recording
    // handler is still in place.
    TXdndSource source(d, Window(targetWindow), timeoutMs);
    result = source.Run(x, y, paths);
  }
  if (gXErrors > 0 && result.Error.empty() && !result.Finished)
    result.Error = std::to_string(gXErrors) + " X errors during the drop";
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  return result;
}

}  // namespace qv::test

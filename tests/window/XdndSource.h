// Another program's file drop for the window tests: a small XDND source (protocol
// version 5) that drags a "text/uri-list" of file:// URIs onto a window of the private
// display and answers the target's request for the data, waiting on the target's
// answers (status, data request, finished) with a time limit instead of sleeping.
#pragma once
#include <string>
#include <vector>

namespace qv::test {

// What the target answered during one drop.
struct TXdndDropResult {
  bool Accepted = false;      // its XdndStatus took the drop
  bool DataRequested = false; // it asked the selection for the uri list
  bool Finished = false;      // its XdndFinished arrived
  bool FinishedOk = false;    // ... and said the drop was performed
  std::string Error;          // why the drop stopped, empty when Finished
};

// The file:// URI of an absolute path: every byte other than an unreserved character
// or "/" percent-encoded.
std::string FileUri(const std::string& path);

// Drops the files onto the target window (an X window id of the display named
// displayName) at the root position (x, y). The pointer is moved there first through
// XTest, as a real drag leaves it where the drop happens. Gives up after timeoutMs for each answer.
TXdndDropResult XdndDropFiles(const std::string& displayName, unsigned long targetWindow, int x, int y,
                              const std::vector<std::string>& paths, int timeoutMs = 10000);

}  // namespace qv::test

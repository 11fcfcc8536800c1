// Private scratch folders under one per-user root, each marked alive by a lock file
// held exclusively by its process. Folders whose lock nobody holds (their process
// ended abnormally) are removed the next time any process opens the root.
#pragma once
#include <string>

namespace qv {

class TStream;

// The common root's folder name; empty puts folders straight into the base folder
// without lock files.
extern std::u16string TempRootName;

// The per-user base: $XDG_RUNTIME_DIR when it is ours, else /tmp/quorvane-<uid>
// (mode 0700, owner checked). Created when missing; "" when no safe folder exists.
std::u16string GetUserTempBase();
// The root (with its trailing separator); on first use created and cleaned of
// folders left by processes that are gone. "" when GetUserTempBase finds no safe
// folder: the shared temporary folder is never used in its place.
std::u16string GetTempRoot();
// A new empty folder named by a GUID ("{...}", or "[...]" with squareBrackets).
// EFolderError when there is no root.
std::u16string CreateTempFolder(bool trailingBackslash = false, bool squareBrackets = false);
// Closes the lock, deletes the lock file and the folder; true when the folder went.
// A folder that resists gets a fresh lock file so a later clean-up retries.
bool ReleaseTempFolder(const std::u16string& path, TStream* lockStream);
// Releases every folder this process created (at exit).
void ReleaseAllTempFolders();
// Removes the folders under root whose lock file no live process holds.
void CleanStaleTempFolders(const std::u16string& root);

void FinalizeTempFolders();

}  // namespace qv

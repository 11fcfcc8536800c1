// Blu-ray and AVCHD structures from encoded files: the meta file of the external
// muxer (tsMuxeR) and the muxer run on a worker thread, its end reported on the main
// thread with the muxer's exit code.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Monitors.h"
#include "shell/AppPostman.h"

namespace qv {

// The muxer: "..\Common\AVCHD\tsMuxeR" from the program folder.
std::u16string GetMuxerPath();

// The three LF-separated lines of the meta file (UTF-8 names, no LF at the end).
// False with error set when a name holds a double quote or a line break, which the
// file's quoting cannot carry.
bool BuildAuthoringMeta(const std::vector<std::u16string>& outputs, bool bluRay, std::string& meta,
                        std::u16string& error);
// Writes the text to a new ".meta" file of its own in the program's temporary root;
// the file's name, or "" when it cannot be written.
std::u16string WriteAuthoringMeta(const std::string& meta);
// The muxer's arguments: the meta file and the folder of the first output.
std::vector<std::u16string> AuthoringArgs(const std::u16string& muxer, const std::u16string& metaFile,
                                          const std::u16string& firstOutput);

class TAuthoringMonitor : public TActiveMonitor {
  QV_CLASS(TAuthoringMonitor, TActiveMonitor)
 public:
  using TOnEnd = TMethod<void(TAuthoringMonitor* sender)>;
  // Starts the muxer on the worker at once; the end reaches onEnd on the main thread.
  TAuthoringMonitor(std::vector<std::u16string> args, TOnEnd onEnd);
  // The end is no longer reported (the owner goes away).
  void Detach();
  // The muxer's exit code; -1 when it could not be started.
  int32_t ExitCode() const { return FExitCode; }

 protected:
  void Destroy() override;

 private:
  void Execute();
  void HandlePost(int32_t msgId, TObject*& data);

  std::vector<std::u16string> FArgs;
  TOnEnd FOnEnd;
  Ref<TAppPostBox> FPostBox;
  std::atomic<int32_t> FExitCode{-1};
  bool FRan = false;
};

}  // namespace qv

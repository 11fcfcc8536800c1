// Background probing of the converter's files: a worker opens the file the user
// stopped at and hands its video parameters to the main thread, so the window shows
// picture size, length and frame rate without waiting for the file.
#pragma once
#include <cstdint>
#include <string>

#include "core/Monitors.h"
#include "media/VideoSource.h"
#include "shell/AppPostman.h"

namespace qv {

// The probed parameters of one file; the success flag is set at creation and cleared
// when the file could not be read (its parameters then stay zero).
class TVCFileData : public TRefObject {
  QV_CLASS(TVCFileData, TRefObject)
 public:
  explicit TVCFileData(std::u16string fileName) : FileName(std::move(fileName)) {}
  bool IsValid() const { return Success; }

  std::u16string FileName;
  bool Success = true;
  TVideoParams Params;
};

// Reads the file's parameters into the record (through the shared parameter cache);
// false, with the flag cleared and the parameters zero, when the file gives no picture.
bool ProbeFileData(TVCFileData* data);

class TThreadVCFileInfo : public TActiveMonitor {
  QV_CLASS(TThreadVCFileInfo, TActiveMonitor)
 public:
  // Results reach the handler on the main thread as (msgId, TVCFileData); the handler
  // owns the record. Without a postman the results are dropped. The worker starts here.
  TThreadVCFileInfo(int32_t msgId, TAppPostman::THandler handler);
  // Replaces a request the worker has not taken yet.
  void RequestFile(const std::u16string& fileName);
  // Stops the worker and closes the box: nothing is posted after it.
  void Terminate() override;

 protected:
  void Destroy() override;

 private:
  void Execute();

  Ref<TAppPostBox> FBox;
  int32_t FMsgId;
  TVCFileData* FPending = nullptr;  // owned until taken
  int64_t FLastPost = 0;
};

}  // namespace qv

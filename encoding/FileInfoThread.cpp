#include "encoding/FileInfoThread.h"

#include <utility>

#include "core/SysUtils.h"

namespace qv {

bool ProbeFileData(TVCFileData* data) {
  if (!data) return false;
  try {
    data->Params = GetVideoParams(data->FileName);
    // The parameter reader answers an unreadable file with its default record: a file
    // without a picture size counts as not probed.
    data->Success = data->Params.Width > 0 && data->Params.Height > 0;
  } catch (const std::exception&) {
    data->Success = false;
  }
  if (!data->Success) data->Params = TVideoParams{};
  return data->Success;
}

TThreadVCFileInfo::TThreadVCFileInfo(int32_t msgId, TAppPostman::THandler handler) : FMsgId(msgId) {
  if (AppPostman) FBox = AppPostman->CreatePostBox(handler);
  Run(TTask::Bind<&TThreadVCFileInfo::Execute>(this), false);
}

void TThreadVCFileInfo::Destroy() {
  TRefObject::Release(std::exchange(FPending, nullptr));
  TActiveMonitor::Destroy();
}

void TThreadVCFileInfo::RequestFile(const std::u16string& fileName) {
  Enter();
  TRefObject::Release(std::exchange(FPending, Create<TVCFileData>(fileName)));
  Leave();  // wakes the worker
}

void TThreadVCFileInfo::Terminate() {
  Enter();
  TActiveMonitor::Terminate();
  Leave();
  if (FBox) FBox->Close();
}

void TThreadVCFileInfo::Execute() {
  while (!StopRequested()) {
    Enter();
    while (!StopRequested() && !FPending) Wait();
    TVCFileData* data = std::exchange(FPending, nullptr);
    Leave();
    if (StopRequested() || !data) {
      TRefObject::Release(data);
      continue;
    }
    ProbeFileData(data);
    if (StopRequested() || !FBox) {
      TRefObject::Release(data);
      continue;
    }
    FBox->Post(FMsgId, data);  // the box owns it now, posted or refused
    const int64_t now = GetClockMs();
    if (FLastPost != 0 && now - FLastPost < 100) SleepMs(static_cast<uint32_t>(100 - (now - FLastPost)));
    FLastPost = GetClockMs();
  }
}

}  // namespace qv

/*
 * Keeps one builder, made by the first Build and given up by Stop, and remembers the newest
 * request's id so that IsLatest can match it against a built project's name.
 */
#include "app/PreviewScheduler.h"

#include <utility>

#include "data/IniFile.h"
#include "encoding/VideoConvertBuilder.h"
#include "encoding/VideoPreset.h"

namespace qv::converter {

TPreviewScheduler::TPreviewScheduler(const TAppPostman::THandler& onBuilt) : FOnBuilt(onBuilt) {}

TPreviewScheduler::~TPreviewScheduler() { Stop(); }

void TPreviewScheduler::Stop() {
  if (!FBuilder) return;
  FBuilder->Terminate();
  TRefObject::Free(std::exchange(FBuilder, nullptr));
}

void TPreviewScheduler::Build(TKroVideoPreset* preset, TStringList* files) {
  if (!FBuilder) FBuilder = Create<TThreadVCBuilder>(kPreviewMsg, FOnBuilt);
  FLastRequestId = FBuilder->Request(preset, files);
  ++Builds;
  RequestTime = 0;
}

bool TPreviewScheduler::IsLatest(const TIniFile* project) const {
  return project && project->GetName() == FLastRequestId;
}

bool TPreviewScheduler::TakeSelectionRefresh(int32_t now) {
  // The comparison is strict: a change at 1000 is still waiting at 1100 and due at 1101.
  if (SelectionTime == 0 || now - SelectionTime <= kSelectionDelay) return false;
  SelectionTime = 0;
  ++Refreshes;
  return true;
}

}  // namespace qv::converter

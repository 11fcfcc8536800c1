// When the converter window's delayed work runs, and the preview builder it goes to:
// a preview is built once 500 ms passed after the last request, the status bar and the
// property editor are refreshed once 100 ms passed after the last selection change, so
// bursts of edits and clicks collapse into one build or one refresh. Times are the
// window's clock, where 0 marks "nothing pending".
#pragma once
#include <cstdint>
#include <string>

#include "shell/AppPostman.h"

namespace qv {
class TIniFile;
class TKroVideoPreset;
class TStringList;
class TThreadVCBuilder;
}  // namespace qv

namespace qv::converter {

class TPreviewScheduler {
 public:
  static constexpr int32_t kPreviewMsg = 4097;
  static constexpr int32_t kPreviewDelay = 500;
  static constexpr int32_t kSelectionDelay = 100;

  // Built previews reach onBuilt on the main thread with kPreviewMsg.
  explicit TPreviewScheduler(const TAppPostman::THandler& onBuilt);
  ~TPreviewScheduler();
  TPreviewScheduler(const TPreviewScheduler&) = delete;
  TPreviewScheduler& operator=(const TPreviewScheduler&) = delete;

  void RequestPreview(int32_t now) { RequestTime = now; }
  void SelectionChanged(int32_t now) { SelectionTime = now; }
  void ForgetSelection() { SelectionTime = 0; }
  void Reset() { RequestTime = SelectionTime = 0; }

  // The request waited long enough; it stays pending until Build takes it.
  bool PreviewDue(int32_t now) const { return RequestTime != 0 && now - RequestTime > kPreviewDelay; }
  bool PreviewWaiting(int32_t now) const { return RequestTime != 0 && !PreviewDue(now); }
  // Hands the files with the preset to the builder (made on first use) and ends the
  // request.
  void Build(TKroVideoPreset* preset, TStringList* files);
  // The built project answers the newest request (older ones are dropped).
  bool IsLatest(const TIniFile* project) const;

  // True once the selection refresh is due; it is then done (and counted).
  bool TakeSelectionRefresh(int32_t now);
  bool SelectionWaiting(int32_t now) const { return SelectionTime != 0 && now - SelectionTime <= kSelectionDelay; }

  // Stops the builder: later results are dropped.
  void Stop();

  int32_t RequestTime = 0;
  int32_t SelectionTime = 0;
  int32_t Builds = 0;     // requests handed to the builder
  int32_t Refreshes = 0;  // selection refreshes done

 private:
  TAppPostman::THandler FOnBuilt;
  TThreadVCBuilder* FBuilder = nullptr;  // owned
  std::u16string FLastRequestId;
};

}  // namespace qv::converter

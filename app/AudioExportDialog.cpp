#include "app/AudioExportDialog.h"

#include <algorithm>

#include "app/AudioExport.h"
#include "controls/ControlStyles.h"
#include "controls/FrameCaption.h"
#include "controls/SmallProgress.h"
#include "controls/StylesStore.h"

namespace qv {

TProgressPanel::TProgressPanel(TDrawFrame* frame) : TFramePanel(frame) {}

void TProgressPanel::Destroy() {
  if (FWatched) FWatched->GetEvents()->UnsubscribeAll(this);
  FWatched = nullptr;
  TFramePanel::Destroy();
}

TProgressPanel* CreateProgressPanel(TFrameControl* host) {
  TDrawFrame* frame = host ? host->CreateChildFrame() : nullptr;
  if (!frame) return nullptr;
  auto* panel = Create<TProgressPanel>(frame);
  panel->SetName(u"ProgressPanel");
  if (TControlStyles* styles = StylesOfFrame(frame); styles && styles->Store)
    panel->SetColor(styles->Store->RampColor(0.3f) | 0xFF000000u);
  if (TDrawFrame* f = panel->CreateChildFrame()) {
    panel->Caption = CreateFrameCaption(f, u"caption");
    TRefObject::Release(panel->Caption);  // the panel's reference remains
  }
  if (TDrawFrame* f = panel->CreateChildFrame()) {
    panel->Progress = CreateSmallProgress(f);
    TRefObject::Release(panel->Progress);
  }
  panel->FollowHost(host);
  panel->Arrange();
  TRefObject::Release(panel);  // the host's reference remains
  return panel;
}

void TProgressPanel::FollowHost(TFrameControl* host) {
  if (FWatched) FWatched->GetEvents()->UnsubscribeAll(this);
  FWatched = host;
  if (host) host->GetEvents()->SubscribeMany({fnResized, fnDestroyed}, this);
}

void TProgressPanel::Arrange() {
  const auto s = [this](int32_t v) { return Scale(v); };
  int32_t bottom = s(12);
  if (Caption) {
    const int32_t left = s(12);
    Caption->SetBounds(TRect{left, s(12), s(254) - left, s(12) + Caption->GetPreferredHeight(s(254) - 2 * left)});
    bottom = Caption->GetBoundsRect().bottom;
  }
  int32_t barBottom = bottom + s(12);
  if (Progress) {
    Progress->SetBounds(TRect{s(12), bottom + s(12), s(12) + s(230), bottom + s(12) + s(15)});
    barBottom = Progress->GetBoundsRect().bottom;
  }
  const int32_t w = s(254), h = barBottom + s(19);
  if (Parent)
    SetBounds(TRect{(Parent->Width - w) / 2, (Parent->Height - h) / 2, (Parent->Width - w) / 2 + w,
                    (Parent->Height - h) / 2 + h});
  else
    SetSize(w, h);
}

void TProgressPanel::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (sender == FWatched && value == fnResized) {
    Arrange();
    return;
  }
  if (sender == FWatched && value == fnDestroyed) {
    FWatched = nullptr;
    return;
  }
  TFramePanel::HandleEvent(sender, value, param);
}

void TProgressPanel::SetProgress(const std::u16string* text, float percent) {
  ++Updates;
  if (text && Caption) Caption->SetText(*text);
  if (Progress) Progress->SetPercent(percent);
}

namespace {

TRefObject* OpenPanel(TFrameControl* host) {
  TProgressPanel* panel = CreateProgressPanel(host);
  if (panel) TRefObject::AddRef(panel);  // the export's reference, dropped by ClosePanel
  return panel;
}

void ShowOnPanel(TRefObject* panel, const std::u16string& text, int32_t percent) {
  if (panel && panel->Is<TProgressPanel>()) static_cast<TProgressPanel*>(panel)->SetProgress(&text, float(percent));
}

void ClosePanel(TRefObject* panel) {
  // The host lets go of the panel; the caller's reference then frees it.
  auto* p = panel && panel->Is<TProgressPanel>() ? static_cast<TProgressPanel*>(panel) : nullptr;
  if (p && p->Parent) TRefObject::Release(p->Parent->DeleteChild(p->Index));
}

}  // namespace

void InstallAudioExportPanels() {
  AudioExportUi.OpenProgress = &OpenPanel;
  AudioExportUi.ShowProgress = &ShowOnPanel;
  AudioExportUi.CloseProgress = &ClosePanel;
}

}  // namespace qv

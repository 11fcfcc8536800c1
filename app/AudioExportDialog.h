// The window side of the sound export: the panel that floats in the middle of the
// converter window while an export runs, with a line of text and a small progress bar.
#pragma once
#include <cstdint>
#include <string>

#include "controls/FrameDialogForm.h"
#include "controls/FramePanel.h"

namespace qv {

class TComboProp;
class TControlStyles;
class TFrameButton;
class TFrameCaption;
class TFrameOptionsList;
class TFrameSmallProgress;
class TOptionsLine;
class TOptionsProp;

class TProgressPanel : public TFramePanel {
  QV_CLASS(TProgressPanel, TFramePanel)
 public:
  explicit TProgressPanel(TDrawFrame* frame);

  // Without text the caption stays as it is; the bar clamps the per cent to 0..100.
  void SetProgress(const std::u16string* text, float percent);
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  // Lays the caption and the bar out and centres the panel in its parent.
  void Arrange();
  // Keeps the panel centred in the host whenever the host is resized.
  void FollowHost(TFrameControl* host);

  TFrameCaption* Caption = nullptr;       // child controls
  TFrameSmallProgress* Progress = nullptr;
  int32_t Updates = 0;

 protected:
  void Destroy() override;

 private:
  TFrameControl* FWatched = nullptr;  // the parent whose size it follows
};

// A new panel centred in the host (nil without a host); the host holds it.
TProgressPanel* CreateProgressPanel(TFrameControl* host);

// Installs the panel as the sound export's progress display.
void InstallAudioExportPanels();

// The dialog that asks for the output format and the MP3 bitrate.
class TFrameAudioExport : public TFrameDialogForm {
  QV_CLASS(TFrameAudioExport, TFrameDialogForm)
 public:
  using TFrameDialogForm::TFrameDialogForm;

  // Kind 1 (WAV) opens the dialog on MP3 and any other kind on WAV.
  void Build(uint8_t kind, const std::u16string& bitrate, const std::u16string& bitrateList,
             const std::u16string& bitrateLabel, const std::u16string& okText, const std::u16string& cancelText);
  // The bitrate line takes input only while the format is MP3.
  void UpdateBitrateLine();
  // 1 for WAV, 0 for MP3.
  uint8_t ChosenKind();
  std::u16string ChosenBitrate();
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  TFrameOptionsList* Options = nullptr;  // children of the client panel's tree
  TComboProp* FormatProp = nullptr;
  TComboProp* BitrateProp = nullptr;
  TOptionsLine* BitrateLine = nullptr;
  TFrameButton* OkButton = nullptr;
  TFrameButton* CancelButton = nullptr;

 protected:
  void Destroy() override;

 private:
  TFrameControl* FWatched = nullptr;  // the format drop-down's caption
};

// A hidden dialog form (kind 3) over the owner holding an empty export dialog; the
// caller frees its Services. Nil without a form factory.
TFrameAudioExport* CreateAudioExportDialog(TFormServices* owner);

// Kind (1 WAV, 0 MP3) and the bitrate text are changed only on OK; true for OK.
bool ShowAudioExportOptions(TFormServices* owner, uint8_t& kind, std::u16string& bitrate,
                            const std::u16string& bitrateList, const std::u16string& bitrateLabel,
                            const std::u16string& caption, const std::u16string& okText,
                            const std::u16string& cancelText, bool flag);

// The bitrates the export offers, in kbit/s.
extern const char16_t* const kAudioExportBitrates;

// Installs the options dialog, the save dialog and the drawn message box as the sound
// export's questions.
void InstallAudioExportDialogs();

}  // namespace qv

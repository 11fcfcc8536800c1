/*
 * Supplies the windows of the audio export: the progress panel, the options dialog, the save
 * dialog and the notice. The two Install functions put them into the AudioExportUi table, through
 * which the export calls them with plain forms and reference-counted objects. The progress panel
 * lives in the tree of its host and keeps itself centred by listening to the host's events. The
 * options dialog is built, run modally and then read. Both watch a control they do not own, so
 * they forget it when it is destroyed and unsubscribe when they go first.
 */
#include "app/AudioExportDialog.h"

#include <algorithm>

#include "app/AudioExport.h"
#include "controls/ControlStyles.h"
#include "controls/DrawFormServices.h"
#include "controls/FrameCaption.h"
#include "controls/FrameFileDialogs.h"
#include "controls/MessageBox.h"
#include "controls/OptionProps.h"
#include "controls/OptionsList.h"
#include "controls/SmallProgress.h"
#include "controls/StylesStore.h"
#include "controls/UnstyledControls.h"
#include "data/Translate.h"
#include "imaging/IconUtils.h"
#include "shell/Forms.h"

namespace qv {

TProgressPanel::TProgressPanel(TDrawFrame* frame) : TFramePanel(frame) {}

void TProgressPanel::Destroy() {
  // Without this the host would go on sending events to a panel that no longer exists.
  if (FWatched) FWatched->GetEvents()->UnsubscribeAll(this);
  FWatched = nullptr;
  TFramePanel::Destroy();
}

// The returned pointer is borrowed from the host's tree; a caller that keeps it must add a
// reference of its own. The result is nil without a host or a child frame.
TProgressPanel* CreateProgressPanel(TFrameControl* host) {
  TDrawFrame* frame = host ? host->CreateChildFrame() : nullptr;
  if (!frame) return nullptr;
  auto* panel = Create<TProgressPanel>(frame);
  panel->SetName(u"ProgressPanel");
  // The upper byte is set to 255, which makes the background opaque whatever alpha the ramp colour
  // has.
  panel->SetColor(StylesOfFrame(frame)->Store->RampColor(0.3f) | 0xFF000000u);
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
  // The old host is let go first, so the panel listens to one host at a time. A null host simply
  // ends the watching.
  if (FWatched) FWatched->GetEvents()->UnsubscribeAll(this);
  FWatched = host;
  if (host) host->GetEvents()->SubscribeMany({fnResized, fnDestroyed}, this);
}

// Stacks the caption and the bar and then centres the panel in its parent. At a scale of 1 and
// with a caption 16 high, the bar runs from 40 to 55 and the panel measures 254 by 74; in a parent
// of 800 by 600 it sits at 273, 263.
void TProgressPanel::Arrange() {
  const auto s = [this](int32_t v) { return Scale(v); };
  int32_t bottom = s(12);
  if (Caption) {
    const int32_t left = s(12);
    // The right edge is s(254) less the margin, so the width is s(254) - 2 * left, the same width
    // that the height is measured for.
    Caption->SetBounds(TRect{left, s(12), s(254) - left, s(12) + Caption->GetPreferredHeight(s(254) - 2 * left)});
    bottom = Caption->GetBoundsRect().bottom;
  }
  int32_t barBottom = bottom + s(12);
  if (Progress) {
    Progress->SetBounds(TRect{s(12), bottom + s(12), s(12) + s(230), bottom + s(12) + s(15)});
    barBottom = Progress->GetBoundsRect().bottom;
  }
  const int32_t w = s(254), h = barBottom + s(19);
  // Without a parent there is nothing to centre in, so only the size is set.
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
    // The host is going away, so the pointer is dropped without unsubscribing and Destroy will not
    // touch it.
    FWatched = nullptr;
    return;
  }
  TFramePanel::HandleEvent(sender, value, param);
}

// A null text leaves the caption as it is, so the bar can move on its own. Updates counts the
// calls.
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
  // The table passes panels as plain objects, so the type is checked before the cast; null or a
  // foreign object is ignored.
  if (panel && panel->Is<TProgressPanel>()) static_cast<TProgressPanel*>(panel)->SetProgress(&text, float(percent));
}

void ClosePanel(TRefObject* panel) {
  // The host lets go of the panel; the caller's reference then frees it.
  auto* p = panel && panel->Is<TProgressPanel>() ? static_cast<TProgressPanel*>(panel) : nullptr;
  // A panel that has already left its host has no parent, and then there is nothing to remove
  // here.
  if (p && p->Parent) TRefObject::Release(p->Parent->DeleteChild(p->Index));
}

}  // namespace

void InstallAudioExportPanels() {
  AudioExportUi.OpenProgress = &OpenPanel;
  AudioExportUi.ShowProgress = &ShowOnPanel;
  AudioExportUi.CloseProgress = &ClosePanel;
}

// ---- The options dialog -----------------------------------------------------------------

const char16_t* const kAudioExportBitrates = u"64|96|128|160|192|256|320";

void TFrameAudioExport::Destroy() {
  // The watched caption belongs to the drop-down's button, so the dialog has to take itself off
  // its list of listeners before it goes.
  if (FWatched) FWatched->GetEvents()->UnsubscribeAll(this);
  FWatched = nullptr;
  TFrameDialogForm::Destroy();
}

// Adds the format and bitrate lines, then the buttons, and sizes the form last, once the content
// can be measured.
void TFrameAudioExport::Build(uint8_t kind, const std::u16string& bitrate, const std::u16string& bitrateList,
                              const std::u16string& bitrateLabel, const std::u16string& okText,
                              const std::u16string& cancelText) {
  Options = CreateOptionsList(GetClientPanel());
  TRefObject::Release(Options);  // the client panel holds it
  Options->MarginLeft = Options->MarginTop = Options->MarginRight = Options->MarginBottom = Scale(15);
  Options->SetFollowOwner(true);
  // The format is fetched under the same number that both lines below are added with, so their
  // labels and drop-downs share the columns.
  TOptionsLineFormat* format = Options->GetLineFormat(1);
  const int32_t columns[] = {0, Scale(150)};  // leaves the drop-downs 120 of the 270
  format->AddColumns(columns, 2);

  TOptionsLine* formatLine = Options->AddLine(1);
  formatLine->AddProp(NewLabelProp, Translate(u"SoundRecForm", u"10"), u"");
  FormatProp = static_cast<TComboProp*>(formatLine->AddProp(NewComboProp, u"MP3|WAV", u""));
  BitrateLine = Options->AddLine(1);
  BitrateLine->AddProp(NewLabelProp, bitrateLabel, u"");
  BitrateProp = static_cast<TComboProp*>(BitrateLine->AddProp(NewComboProp, bitrateList, u""));
  if (BitrateProp) BitrateProp->ShowText(bitrate);
  if (FormatProp) {
    std::u16string unused;
    // The list index is passed as text, "0" for MP3 and "1" for WAV, and true stores it. A kind of
    // 1 selects "0", so the dialog opens on the other format.
    FormatProp->ValueText(unused, kind == 1 ? u"0" : u"1", true);
    if (FormatProp->Button && FormatProp->Button->GetCaption()) {
      // A new choice changes the text shown on the button, so that caption's content event serves
      // as the notice of a change. It is watched for destruction as well, since the dialog holds
      // no reference to it.
      FWatched = FormatProp->Button->GetCaption();
      FWatched->GetEvents()->SubscribeMany({fnContentChanged, fnDestroyed}, this);
    }
  }
  // The initial choice was stored before the subscription, so the line's state has to be set here
  // once by hand.
  UpdateBitrateLine();

  TButtonsPanel* buttons = GetButtonsPanel();
  OkButton = buttons->AddButton(okText, kDialogOkName, this);
  CancelButton = buttons->AddButton(cancelText, kDialogCancelName, this);
  if (OkButton) OkButton->SetDefault(true);
  if (CancelButton) CancelButton->SetCancel(true);
  // Relayout must follow the last property, as it gives the height of the finished lines. The
  // margins are added on top of it.
  const int32_t content = Options->Relayout(0) + Options->MarginTop + Options->MarginBottom;
  if (Services) Services->SetClientSize(Scale(300), content + buttons->GetPreferredHeight(Scale(300)));
}

uint8_t TFrameAudioExport::ChosenKind() {
  std::u16string value;
  // Passing false reads the choice instead of storing it. The index equals the export kind: "1" is
  // WAV, and anything else, including a missing drop-down, counts as MP3.
  if (FormatProp) FormatProp->ValueText(value, u"", false);
  return value == u"1" ? 1 : 0;
}

// The text as shown, unchecked; the export parses it and refuses what is not a number in range.
std::u16string TFrameAudioExport::ChosenBitrate() { return BitrateProp ? BitrateProp->ShownText() : u""; }

void TFrameAudioExport::UpdateBitrateLine() {
  // The bitrate applies to MP3 only, so the line is disabled for WAV.
  if (BitrateLine) BitrateLine->SetEnabled(ChosenKind() == 0);
}

void TFrameAudioExport::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (FWatched && sender == FWatched) {
    if (value == fnContentChanged) {
      UpdateBitrateLine();
    } else if (value == fnDestroyed) {
      FWatched = nullptr;
    }
    return;
  }
  TFrameDialogForm::HandleEvent(sender, value, param);
}

// Gives an empty dialog: Build must be called before it is shown. The pointer is borrowed, and the
// caller has to free the dialog's Services.
TFrameAudioExport* CreateAudioExportDialog(TFormServices* /*owner*/) {
  TFormServices* services = CreateDialogServices(fkDialog);
  if (!services) return nullptr;
  auto* dialog = Create<TFrameAudioExport>(services->RootControl, true, true, true);
  TRefObject::Release(dialog);  // the root control holds it
  return dialog;
}

bool ShowAudioExportOptions(TFormServices* owner, uint8_t& kind, std::u16string& bitrate,
                            const std::u16string& bitrateList, const std::u16string& bitrateLabel,
                            const std::u16string& caption, const std::u16string& okText,
                            const std::u16string& cancelText, bool /*flag*/) {
  TFrameAudioExport* dialog = CreateAudioExportDialog(owner);
  if (!dialog) return false;
  // The services are owned here, and the extra reference keeps the dialog readable after the modal
  // loop has ended. Being declared second, it is released first.
  Ref<TFormServices> services = Ref<TFormServices>::Adopt(dialog->Services);
  Ref<TFrameAudioExport> keep(dialog);
  dialog->Build(kind, bitrate, bitrateList, bitrateLabel, okText, cancelText);
  TRect bounds;
  GetFormBounds(owner, bounds);
  // Centring needs the final size, so it comes after Build.
  services->CenterInRect(bounds);
  services->SetCaption(caption);
  // Any result other than 1 counts as Cancel and leaves the caller's kind and bitrate unchanged.
  if (ShowModalForm(services.Get(), owner) != 1) return false;
  bitrate = dialog->ChosenBitrate();
  kind = dialog->ChosenKind();
  return true;
}

namespace {

TFormServices* ServicesOfForm(TZkForm* form) {
  // A null form, or one that is not a service form, gives null, and the dialogs are then opened
  // without an owner.
  auto* service = dynamic_cast<TServiceForm*>(form);
  return service ? service->Services : nullptr;
}

bool AskExportOptions(TZkForm* owner, uint8_t& kind, std::u16string& bitrate) {
  return ShowAudioExportOptions(ServicesOfForm(owner), kind, bitrate, kAudioExportBitrates,
                                Translate(u"Common", u"Bitrate"), Translate(u"SynchWindow", u"ExportSndToFile"),
                                Translate(u"Common", u"BtnOK"), Translate(u"Common", u"BtnCancel"), false);
}

bool AskExportFileName(TZkForm* owner, const std::u16string& filter, const std::u16string& defaultExt,
                       std::u16string& fileName) {
  // Without a factory or a dialog the answer is the same as Cancel, and fileName keeps the
  // proposed name.
  if (!SaveDialogFactory) return false;
  Ref<TFrameFormSaveDialog> dialog = Ref<TFrameFormSaveDialog>::Adopt(SaveDialogFactory(ServicesOfForm(owner)));
  if (!dialog) return false;
  dialog->Filter = filter;
  dialog->DefaultExt = defaultExt;
  dialog->FileName = fileName;
  if (!dialog->Execute()) return false;
  fileName = dialog->FileName;
  return true;
}

void ShowExportMessage(TZkForm* owner, const std::u16string& caption, const std::u16string& text) {
  TMessageBoxIcon icon;
  LoadStockIcon(icon, sikInformation);
  const std::u16string ok = Translate(u"Common", u"BtnOK");
  ShowMessageBox(ServicesOfForm(owner), text, caption, &ok, 0, icon, 0, 0);
}

}  // namespace

// Fills the three entries that InstallAudioExportPanels leaves alone, so the two calls can come in
// either order. Until it has run, Start ends as if the user had cancelled.
void InstallAudioExportDialogs() {
  AudioExportUi.AskOptions = &AskExportOptions;
  AudioExportUi.AskFileName = &AskExportFileName;
  AudioExportUi.ShowMessage = &ShowExportMessage;
}

}  // namespace qv

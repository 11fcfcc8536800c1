/*
 * Builds the controls of the encoding window and keeps them in step with one TEncoderRun.
 * AfterConstruction makes a run and binds its callbacks; Start or AttachRun then puts a run on
 * show. While the run is not done, Tick advances it, copies its figures through UpdateView and
 * asks for the next tick; RunEnded switches to the end display. Clicks arrive in HandleEvent, and
 * closing goes through CloseClicked or CloseQuery, which share ClosingRequested and FForceClose
 * with CloseForm.
 */
#include "app/EncoderWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/OutputOpener.h"
#include "app/TaskListView.h"
#include "controls/ControlStyles.h"
#include "controls/FrameCaption.h"
#include "controls/FrameDialogForm.h"
#include "controls/FramePanel.h"
#include "controls/Memo.h"
#include "controls/MessageBox.h"
#include "controls/SmallProgress.h"
#include "controls/UnstyledControls.h"
#include "core/FileInfo.h"
#include "core/Paths.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "encoding/AfterJobCommands.h"
#include "encoding/ProgramData.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "platform/Desktop.h"

namespace qv {

namespace {

// The sense is inverted: keeping the screen awake means disabling the screen saver.
void SetScreenAwake(bool on) { platform::SetScreenSaverEnabled(!on); }

std::u16string Ascii(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

// An infinite or NaN rate is shown as 0.00, and 29.97003 becomes "29.97". The buffer size bounds
// the output, so a huge value is cut short rather than overrunning it.
std::u16string Fixed2(double v) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2f", std::isfinite(v) ? v : 0.0);
  return Ascii(text);
}

std::u16string VO(const char16_t* name) { return Translate(u"VideoOutput", name); }

// The reference from creation is released at once and the parent keeps the control alive. The
// returned pointer is therefore borrowed: it must not be released again or used after the parent
// is gone. NewBar and NewMemo follow the same rule.
TFrameCaption* NewLabel(TFrameControl* parent, const std::u16string& name) {
  TFrameCaption* c = CreateFrameCaption(parent->CreateChildFrame(), name);
  TRefObject::Release(c);
  return c;
}

TFrameSmallProgress* NewBar(TFrameControl* parent) {
  TFrameSmallProgress* bar = CreateSmallProgress(parent->CreateChildFrame());
  TRefObject::Release(bar);
  return bar;
}

// Memos start hidden and read-only; ShowStarted or ShowEnd reveals them once there is text to
// show.
TFrameMemo* NewMemo(TFrameControl* parent, const std::u16string& name) {
  TFrameMemo* memo = CreateFrameMemo(parent->CreateChildFrame(), name);
  TRefObject::Release(memo);
  memo->SetReadOnly(true);
  memo->SetVisible(false);
  return memo;
}

}  // namespace

// May be null, in which case SetKeepAwake still tracks its state but switches nothing.
TKeepAwakeHook EncoderKeepAwakeHook = &SetScreenAwake;

// Milliseconds are cut off, not rounded: 3725999 gives 3725 s, hence "01:02:05". Hours do not wrap
// at a day and simply grow wider, so 360000000 gives "100:00:00".
std::u16string FormatEncoderTime(uint32_t ms) {
  uint32_t s = ms / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
  return Ascii(text);
}

TKroFrameEncoder::TKroFrameEncoder(TFrameControl* owner, bool followOwner, bool initialise, bool takeFocus)
    : TFormComponent(owner, followOwner, initialise, takeFocus) {}

void TKroFrameEncoder::AfterConstruction() {
  TFormComponent::AfterConstruction();
  SetName(u"EncoderProgress");
  PlacementFile = IncludeTrailingBackslash(GetProgramData()->UserDataFolder()) + u"encoderprogress.ini";
  PreviewPanel = CreateFramePanel(CreateChildFrame(), u"preview");
  TRefObject::Release(PreviewPanel);
  PreviewPanel->SetColor(0xFF000000u);
  PreviewImage = CreateFrameImage(PreviewPanel->CreateChildFrame(), u"encoder_preview_black_dummy");
  TRefObject::Release(PreviewImage);
  ReadyMark = CreateFrameImage(PreviewPanel->CreateChildFrame(), u"encoder_preview_readycheck");
  TRefObject::Release(ReadyMark);
  ReadyMark->SetVisible(false);
  SnippetBox = NewMemo(PreviewPanel, u"snippet");
  HelpPanel = NewLabel(PreviewPanel, u"help");
  HelpPanel->SetVisible(false);
  NoteBox = NewMemo(PreviewPanel, u"note");
  OutputLabel = NewLabel(this, u"output");
  ProgressLabel = NewLabel(this, u"progress");
  ProgressBar = NewBar(this);
  TotalLabel = NewLabel(this, u"total");
  TotalBar = NewBar(this);
  TotalLabel->SetVisible(false);
  TotalBar->SetVisible(false);
  ElapsedLabel = NewLabel(this, u"elapsed");
  RemainingLabel = NewLabel(this, u"remaining");
  SpeedLabel = NewLabel(this, u"speed");
  // NewDialogButton may give null, which is why the button members are tested before use
  // throughout the class, unlike the labels and bars.
  auto button = [this](const std::u16string& name, const std::u16string& text, bool shown) {
    TFrameButton* b = NewDialogButton(this, name);
    if (!b) return b;
    b->GetCaption()->SetText(text);
    b->SetVisible(shown);
    b->GetEvents()->Subscribe(fnClick, this);
    return b;
  };
  PauseButton = button(u"pause", Translate(u"Objects", u"M_BtnPause"), true);
  CancelButton = button(u"cancel", Translate(u"Common", u"BtnCancel"), true);
  CloseButton = button(u"close", Translate(u"Common", u"BtnClose"), false);
  PlayButton = button(u"play", VO(u"BtnPlay"), false);
  ShowButton = button(u"show", Translate(u"Main menu", u"ShowInExplorer"), false);
  if (CancelButton) CancelButton->SetCancel(true);
  ProgressLabel->SetText(VO(u"ProgressLabel"));
  TotalLabel->SetText(VO(u"TotalProgress"));
  OutputLabel->GetEvents()->Subscribe(fnClick, this);
  // Services can be null, and then the window has no form of its own to size, caption or close.
  if (Services) {
    Services->SetMinSize(Scale(400), Scale(300));
    Services->CloseCallback = TMethod<bool(TFormServices*)>::Bind<&TKroFrameEncoder::CloseQuery>(this);
  }
  // The window starts with a run of its own, so the methods can use Run even before Start.
  // AttachRun later swaps it for a foreign one.
  Run = MakeRef<TEncoderRun>();
  Run->OwnerNotify = TEncoderRun::TOwnerNotify::Bind<&TKroFrameEncoder::RunNotify>(this);
  Run->OnItemStarted = TEncoderRun::TItemStarted::Bind<&TKroFrameEncoder::ItemStarted>(this);
  Run->OnRunEnded = TEncoderRun::TRunEnded::Bind<&TKroFrameEncoder::RunEnded>(this);
  SetKeepAwake(true);
  // Both calls touch nearly all the controls and read Run, so they have to stay after the creation
  // of both.
  UpdateView();
  Resized();
}

void TKroFrameEncoder::Destroy() {
  // The callback is cleared only while it still points at this window; one bound by somebody else
  // since then is left in place.
  if (Services && Services->CloseCallback.Data() == this) Services->CloseCallback = {};
  if (Run) {
    // Whatever the run tells from now on reaches nothing (an attached run's owner
    // keeps its own notification).
    if (!FAttached || Run->OwnerNotify.Data() == this) Run->OwnerNotify = {};
    Run->OnItemStarted = {};
    Run->OnItemEnded = {};
    Run->OnRunEnded = {};
    Run = nullptr;
  }
  // The run goes first, so that nothing it does can reach a window that is half taken down.
  FPreview = nullptr;
  SetKeepAwake(false);
  if (Opener) Opener->Close();
  // The member is emptied before the reference is dropped, so no code reached from the release
  // finds a stale pointer.
  TRefObject::Release(std::exchange(Opener, nullptr));
  TFormComponent::Destroy();
}

TOutputOpener* TKroFrameEncoder::OutputOpener() {
  if (!Opener) Opener = qv::Create<TOutputOpener>(this);
  return Opener;
}

void TKroFrameEncoder::PlayOutput(const std::u16string& file) { OutputOpener()->Play(file); }

void TKroFrameEncoder::RevealOutput(const std::u16string& file) { OutputOpener()->Reveal(file); }

// Calls the hook only on a change of state. RunEnded and Destroy can therefore both switch it off,
// and the second call does nothing.
void TKroFrameEncoder::SetKeepAwake(bool on) {
  if (on == KeepingAwake) return;
  KeepingAwake = on;
  if (EncoderKeepAwakeHook) EncoderKeepAwakeHook(on);
}

bool TKroFrameEncoder::Start(const std::u16string& line) {
  // Starting can call ItemStarted, which may put up a message box; the reference keeps the window
  // alive until ShowStarted has returned.
  Ref<TKroFrameEncoder> keep(this);
  bool ok = Run->Start(line);
  ShowStarted();
  return ok;
}

// Null or the run already shown changes nothing. The old run loses its callbacks before it is let
// go, because others may still hold it. The new run's OwnerNotify is deliberately not bound, since
// it belongs to the run's owner.
void TKroFrameEncoder::AttachRun(TEncoderRun* run) {
  if (!run || run == Run.Get()) return;
  if (Run) {
    Run->OwnerNotify = {};
    Run->OnItemStarted = {};
    Run->OnRunEnded = {};
  }
  FAttached = true;
  Run = Ref<TEncoderRun>(run);
  Run->OnItemStarted = TEncoderRun::TItemStarted::Bind<&TKroFrameEncoder::ItemStarted>(this);
  Run->OnRunEnded = TEncoderRun::TRunEnded::Bind<&TKroFrameEncoder::RunEnded>(this);
  if (Embedded) Run->SetEmbedded();
  // A run without items yet has nothing to show; ItemStarted calls ShowStarted later, when item 0
  // begins.
  if (Run->ItemCount() > 0) ShowStarted();
}

void TKroFrameEncoder::ShowStarted() {
  const TParamLineFields& f = Run->Fields();
  TotalLabel->SetVisible(Run->ItemCount() > 1);
  TotalBar->SetVisible(Run->ItemCount() > 1);
  // Bit 10 (value 1024) of the flags brings up the note over the lower part of the preview.
  if (f.Flags & (1 << 10)) {
    NoteBox->SetText(VO(u"NoHWLongText"));
    NoteBox->SetVisible(true);
  }
  static const char16_t* const captions[] = {u"HDFormCaption",      u"AVIFormCaption",   u"MobileFormCaption",
                                             u"YoutubeFormCaption", u"HTML5FormCaption", u"BluRayFormCaption"};
  // Modes 1 to 5 pick their own caption and any other value falls back to entry 0, so mode 3 gives
  // YoutubeFormCaption while 0 and 6 both give HDFormCaption. The range test also keeps the index
  // inside the table.
  const char16_t* caption = f.Mode >= 1 && f.Mode <= 5 ? captions[f.Mode] : captions[0];
  if (Services && !Embedded) Services->SetCaption(VO(caption) + u" " + f.Description);
  OutputLabel->SetText(ExtractFileName(Run->CurrentOutput()));
  OutputLabel->SetVisible(!Run->Preview());
  // This request sets off the chain of ticks; from then on Tick renews it itself.
  if (!Run->IsDone()) RequestControlTick(this);
  UpdateView();
  Resized();
}

// The flag also keeps ShowEnd from showing buttons, stops caption and taskbar updates, and makes
// Resized give the button row's height to the preview. A run attached later is told by AttachRun.
void TKroFrameEncoder::SetEmbedded() {
  Embedded = true;
  if (Run) Run->SetEmbedded();
  for (TFrameButton* b : {PauseButton, PlayButton, CancelButton, CloseButton, ShowButton})
    if (b) b->SetVisible(false);
  Resized();
}

void TKroFrameEncoder::ItemStarted(TEncoderRun* run, int32_t index, bool ok) {
  // An attached run is started by its owner after the window took it.
  if (FAttached && index == 0) ShowStarted();
  if (ok) {
    OutputLabel->SetText(ExtractFileName(run->Outputs()[index]));
    return;
  }
  // Inside the task list its panel tells why the job did not start.
  if (!Embedded) ShowStartFailure(run);
}

void TKroFrameEncoder::ShowStartFailure(TEncoderRun* run) {
  Ref<TKroFrameEncoder> keep(this);
  const std::u16string button = Translate(u"Common", u"BtnTerminate", u"Terminate");
  TMessageBoxIcon icon;
  ShowMessageBox(Services, run->StartFailure(), Translate(u"CommonDialogs", u"Error", u"Error"), &button, 0, icon, 0,
                 0);
}

// Passes the run's notification on to the window's own OwnerNotify, if set. Whether that is set
// also decides who closes the form: with an owner to notify, CloseClicked and RunEnded leave the
// closing to it.
void TKroFrameEncoder::RunNotify(bool closing) {
  if (OwnerNotify) OwnerNotify(closing);
}

void TKroFrameEncoder::Tick() {
  Ref<TKroFrameEncoder> keep(this);
  if (Run && !Run->IsDone()) {
    Run->Tick();
    // Run is tested again because its Tick can call back into code that replaces or drops it.
    if (Run && Run->Job()) {
      if (TImage* image = Run->Job()->GetPreviewImage()) ShowPreview(image);
    }
    UpdateView();
  }
  // Ticks are renewed one at a time. They go on past the end of the run while authoring is still
  // running, and otherwise stop here.
  if (Run && (!Run->IsDone() || Run->AuthoringRunning())) RequestControlTick(this);
  TFormComponent::Tick();
}

void TKroFrameEncoder::ShowPreview(TImage* image) {
  // Takes over the caller's reference to the image, so the window holds the latest preview until
  // the next one replaces it or Destroy clears it.
  FPreview = Ref<TImage>::Adopt(image);
  TBitmap* bitmap = image->GetBitmap();
  if (!bitmap) return;
  PreviewImage->SetBitmap(bitmap, false, 0);
  // A new bitmap may have other proportions, so its centred area and zoom are worked out again.
  Resized();
}

void TKroFrameEncoder::UpdateView() {
  if (!Run) return;
  // The first-pass text is used only while the run is going; running authoring takes precedence
  // over both other texts.
  const bool first = Run->IsFirstPass() && !Run->IsDone();
  if (Run->AuthoringRunning())
    ProgressLabel->SetText(VO(u"ProgressLabel3"));
  else
    ProgressLabel->SetText(VO(first ? u"ProgressLabel4" : u"ProgressLabel"));
  ProgressBar->SetPercent(float(Run->GetProgress()));
  TotalBar->SetPercent(float(Run->GetTotalProgress()));
  // The bars take percent but the taskbar takes a fraction: a total progress of 50 is passed as
  // 0.5.
  if (Services && !Embedded) Services->SetTaskbarProgress(1, float(Run->GetTotalProgress() / 100));
  ElapsedLabel->SetText(Translate(u"VideoOutput", u"TimeElapsed") + u": " + FormatEncoderTime(Run->GetElapsed()));
  // With practically no progress there is no basis for an estimate, so 00:00:00 is shown.
  const uint32_t remaining = Run->GetProgress() <= 0.000001 ? 0 : Run->GetRemainingMs();
  RemainingLabel->SetText(Translate(u"VideoOutput", u"TimeRemaining") + u": " + FormatEncoderTime(remaining));
  SpeedLabel->SetText(Fixed2(Run->GetFPS()) + u" " + VO(u"FPS"));
}

void TKroFrameEncoder::RunEnded(TEncoderRun* run) {
  Ref<TKroFrameEncoder> keep(this);
  UpdateView();
  // UpdateView runs first because ShowEnd overrides some of what it sets, such as the bars, which
  // end at 100 whatever the run reports.
  ShowEnd();
  SetKeepAwake(false);
  // PreviewPlayed makes a successful preview open its output once at most. The other branch
  // completes a close that CloseQuery held back until the job had ended; it is skipped when an
  // owner is notified.
  if (run->Preview() && run->Success() && !PreviewPlayed) {
    PreviewPlayed = true;
    PlayOutput(run->CurrentOutput());
  } else if (ClosingRequested && !OwnerNotify && Services) {
    CloseForm();
  }
}

void TKroFrameEncoder::ShowEnd() {
  EndShown = true;
  const bool success = Run->Success();
  ProgressBar->SetPercent(100);
  TotalBar->SetPercent(100);
  if (Services && !Embedded) Services->SetTaskbarProgress(1, 1.0f);
  // Mode 4 never shows the ready mark; it shows the page snippet with its help text instead,
  // provided there is one. In the other modes the mark appears only after success.
  if (Run->Fields().Mode == 4 && !Run->PageSnippet().empty()) {
    SnippetBox->SetText(Run->PageSnippet());
    SnippetBox->SetVisible(true);
    HelpPanel->SetText(VO(u"HTMLHelp"));
    HelpPanel->SetVisible(true);
  } else if (Run->Fields().Mode != 4) {
    ReadyMark->SetVisible(success);
  }
  ProgressLabel->SetText(VO(u"ProgressLabel"));
  if (PauseButton) PauseButton->SetVisible(false);
  if (CancelButton) CancelButton->SetVisible(false);
  if (!Embedded) {
    if (CloseButton) CloseButton->SetVisible(true);
    if (PlayButton) PlayButton->SetVisible(success);
    if (ShowButton) ShowButton->SetVisible(success && !Run->Preview());
  }
  // Resized sees that this label is hidden and moves the speed up into its place, so the layout
  // call has to come after it.
  RemainingLabel->SetVisible(false);
  Resized();
}

// True only when the first button, index 0, was chosen; any other result counts as no.
bool TKroFrameEncoder::Ask(const std::u16string& yes, const std::u16string& no) {
  const std::u16string buttons[] = {yes, no};
  TMessageBoxIcon icon;
  return ShowMessageBox(Services, Translate(u"VideoOutput", u"MessageBoxCancelText"),
                        Translate(u"VideoOutput", u"MessageBoxCancelCaption"), buttons, 1, icon, 0, 1) == 0;
}

void TKroFrameEncoder::CancelClicked() {
  if (!Run || Run->IsDone()) return;
  Ref<TKroFrameEncoder> keep(this);
  if (!Ask(Translate(u"Common", u"BtnTerminate"), Translate(u"Common", u"BtnContinue"))) return;
  for (TFrameControl* c : std::initializer_list<TFrameControl*>{ProgressLabel, ProgressBar, TotalLabel, TotalBar,
                                                                 ElapsedLabel, RemainingLabel, SpeedLabel})
    c->SetVisible(false);
  if (CancelButton) CancelButton->SetVisible(false);
  if (PauseButton) PauseButton->SetVisible(false);
  if (!Embedded && CloseButton) CloseButton->SetVisible(true);
  // Run is tested again because the message box may have let other code run since the check at the
  // top.
  if (Run) Run->Cancel();
}

void TKroFrameEncoder::CloseClicked() {
  Ref<TKroFrameEncoder> keep(this);
  // A visible Close button means that the run has ended or was cancelled, so the question is asked
  // only while it is hidden. Embedded windows hide the button for good and are therefore exempt.
  if (CloseButton && !CloseButton->GetVisible() && !Embedded &&
      !Ask(Translate(u"Messages", u"Button_Yes"), Translate(u"Messages", u"Button_No")))
    return;
  SavePlacement();
  ClosingRequested = true;
  if (Run) Run->RequestClose();
  // Here the form closes at once, without waiting for the run's end as CloseQuery does.
  if (!OwnerNotify && Services) CloseForm();
}

void TKroFrameEncoder::CloseForm() {
  if (!Services) return;
  // Set before EndModal so that a CloseQuery raised by the closing agrees without asking.
  FForceClose = true;
  Services->EndModal(0);
}

bool TKroFrameEncoder::CloseQuery(TFormServices*) {
  if (FForceClose) return true;
  // A repeated close attempt does not ask again; it succeeds as soon as the run is done.
  if (ClosingRequested) return !Run || Run->IsDone();
  Ref<TKroFrameEncoder> keep(this);
  if (Run && !Run->IsDone() && !Run->Cancelled() &&
      !Ask(Translate(u"Messages", u"Button_Yes"), Translate(u"Messages", u"Button_No")))
    return false;
  SavePlacement();
  ClosingRequested = true;
  if (Run) Run->RequestClose();
  // Otherwise the window closes from the run's end once the job has ended.
  return !Run || Run->IsDone();
}

void TKroFrameEncoder::SavePlacement() {
  if (!Services || Embedded || PlacementFile.empty()) return;
  std::u16string text;
  SaveFormPlacement(text, Services, TRect{});
  Ref<TIniFile> ini = MakeRef<TIniFile>();
  // The file is loaded before the write so that its other entries are kept when it is saved.
  ini->LoadFromFile(PlacementFile);
  ini->WriteString(u"EncoderProgress", u"FormPlacement", text);
  ini->SaveToFile(PlacementFile);
}

void TKroFrameEncoder::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (value == fnClick && sender && Run) {
    // The click handlers below may close the window, so it is held until they return.
    Ref<TKroFrameEncoder> keep(this);
    const std::u16string output = Run->CurrentOutput();
    if (sender == PauseButton) {
      Run->SetPaused(!Run->IsPaused());
      // The caption is chosen from the state after the switch: a paused run offers Resume.
      PauseButton->GetCaption()->SetText(
          Run->IsPaused() ? VO(u"BtnResume") : Translate(u"Objects", u"M_BtnPause"));
      return;
    }
    if (sender == CancelButton) return CancelClicked();
    if (sender == CloseButton) return CloseClicked();
    // These three act only after a successful end. Before that their clicks go on to the base
    // class.
    if ((sender == PlayButton || sender == OutputLabel || sender == ShowButton) && Run->IsDone() && Run->Success()) {
      if (sender == ShowButton)
        RevealOutput(output);
      else
        PlayOutput(output);
      return;
    }
  }
  TFormComponent::HandleEvent(sender, value, param);
}

void TKroFrameEncoder::Resized() {
  if (!PreviewPanel) return TFormComponent::Resized();
  const auto s = [this](int32_t v) { return Scale(v); };
  const int32_t line = s(20), pad = s(8), buttonsH = s(25);
  // Six rows are always reserved: output, progress, its bar, elapsed, remaining and speed. A bar
  // takes 15 + 5 units, the same as a 20-unit line, and a visible total adds two rows. At scale 1
  // and 600 high, a window with buttons and no total leaves 600 - 120 - 41 = 439 for the preview.
  const int32_t labels = 6 * line + (TotalBar->GetVisible() ? 2 * line : 0);
  const int32_t previewH = std::max(0, Height - labels - (Embedded ? 0 : buttonsH + 2 * pad));
  PreviewPanel->SetBounds(TRect{0, 0, Width, previewH});
  // The black dummy fills the area; a frame keeps its aspect ratio, centred.
  TRect area{0, 0, Width, previewH};
  if (PreviewImage->Bitmap && PreviewImage->Bitmap->Width() > 0 && PreviewImage->Bitmap->Height() > 0) {
    const double bw = PreviewImage->Bitmap->Width(), bh = PreviewImage->Bitmap->Height();
    // The smaller ratio wins so that the whole frame fits. A 400 x 100 bitmap in an 800 x 439 area
    // gives min(2, 4.39) = 2, so it is drawn 800 x 200 with its top at (439 - 200) / 2 = 119.
    const double k = std::min(Width / bw, previewH / bh);
    const int32_t w = int32_t(bw * k), h = int32_t(bh * k);
    area = TRect{(Width - w) / 2, (previewH - h) / 2, (Width - w) / 2 + w, (previewH - h) / 2 + h};
    PreviewImage->SetBounds(area);
    PreviewImage->SetZoom(float(k), 0, 0);
  } else {
    PreviewImage->SetBounds(area);
  }
  const int32_t mark = s(64);
  // The mark's picture is loaded at the first layout and tried again at later ones for as long as
  // it is missing.
  if (!ReadyMark->Bitmap)
    if (TDirectBitmap* picture = LoadReadyMarkPicture()) ReadyMark->SetBitmap(picture, true, 0);
  ReadyMark->SetBounds(TRect{(Width - mark) / 2, (previewH - mark) / 2, (Width + mark) / 2, (previewH + mark) / 2});
  // The picture is drawn for the base scale: the mark grows with the window's.
  if (ReadyMark->Bitmap && ReadyMark->Bitmap->Width() > 0) ReadyMark->SetZoom(float(mark) / ReadyMark->Bitmap->Width(), 0, 0);
  const int32_t sw = std::min(Width, s(600)), sh = s(100);
  SnippetBox->SetBounds(TRect{(Width - sw) / 2, (previewH - sh) / 2, (Width + sw) / 2, (previewH + sh) / 2});
  HelpPanel->SetBounds(TRect{(Width - sw) / 2, (previewH - sh) / 2 - line * 2, (Width + sw) / 2, (previewH - sh) / 2});
  NoteBox->SetBounds(TRect{0, std::max(0, previewH - s(60)), Width, previewH});
  int32_t y = previewH + s(4);
  for (TFrameControl* c : std::initializer_list<TFrameControl*>{OutputLabel, ProgressLabel, ProgressBar, TotalLabel,
                                                                 TotalBar, ElapsedLabel, RemainingLabel, SpeedLabel}) {
    // Hidden controls take no room, except the remaining time: it still advances y by a line,
    // which the speed label then takes back. Changing one of these two tests without the other
    // would shift the speed label.
    if (!c->GetVisible() && c != RemainingLabel) continue;
    if (c == SpeedLabel && !RemainingLabel->GetVisible()) y -= line;  // takes the remaining time's place
    const int32_t h = (c == ProgressBar || c == TotalBar) ? s(15) : line;
    c->SetBounds(TRect{pad, y, Width - pad, y + h});
    y += h + (c == ProgressBar || c == TotalBar ? s(5) : 0);
  }
  int32_t right = Width - pad;
  const int32_t top = Height - pad - buttonsH;
  auto place = [&](TFrameButton* b, int32_t w) {
    if (!b) return;
    b->SetBounds(TRect{right - w, top, right, top + buttonsH});
  };
  // Buttons that replace each other share a slot: Cancel with Close, Pause with Play. At scale 1
  // and 800 wide the slots are 692 to 792, 584 to 684 and, for Show, 426 to 576.
  place(CancelButton, s(100));
  place(CloseButton, s(100));
  right -= s(108);
  place(PauseButton, s(100));
  place(PlayButton, s(100));
  right -= s(108);
  place(ShowButton, s(150));
  TFormComponent::Resized();
}

TKroFrameEncoder* OpenEncoderWindow(const std::u16string& line, TFrameControl* owner) {
  TFrameControl* root = owner;
  Ref<TFormServices> services;
  if (!root) {
    // A form is created only when no owner is given. With an owner, services stays null and no
    // reference is added for the caller further down.
    services = Ref<TFormServices>::Adopt(CreateFormServices(fkMainWindow, false));
    if (!services || !services->RootControl) return nullptr;
    root = services->RootControl;
  }
  auto* window = Create<TKroFrameEncoder>(root, true, true, true);
  TRefObject::Release(window);  // the root holds it
  if (TFormServices* s = window->Services) {
    Ref<TIniFile> ini = MakeRef<TIniFile>();
    ini->LoadFromFile(window->PlacementFile);
    // The placement is restored before the form is shown, so it first appears where it was left.
    RestoreFormPlacement(s, ini->ReadString(u"EncoderProgress", u"FormPlacement", u""), TRect{}, window->Scale(800),
                         window->Scale(600));
    ShowForm(s);
  }
  // The caller's reference.
  if (services) TRefObject::AddRef(services.Get());
  window->Start(line);
  return window;
}

}  // namespace qv

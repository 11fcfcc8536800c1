#include "app/ImportSettingsFrame.h"

#include <string>
#include <utility>

#include "controls/FrameCaption.h"
#include "controls/OptionProps.h"
#include "controls/OptionsList.h"
#include "controls/UnstyledControls.h"
#include "core/Paths.h"
#include "data/Translate.h"
#include "project/ImportSettings.h"
#include "shell/Application.h"

namespace qv {

// The settings import of the slideshow program moves the same two folders by the same rules.
bool ImportUserStylesAndEffects(const std::u16string& stylesFolder, const std::u16string& effectsFolder,
                                const std::u16string& targetFolder) {
  return MigrateStylesAndTransitions(stylesFolder, effectsFolder, targetFolder);
}

namespace {

std::u16string LastComponent(const std::u16string& path) {
  std::u16string p = path;
  while (p.size() > 1 && (p.back() == u'/' || p.back() == u'\\')) p.pop_back();
  const size_t at = p.find_last_of(u"/\\");
  return at == std::u16string::npos ? p : p.substr(at + 1);
}

}  // namespace

std::u16string JoinFileNames(const std::vector<std::u16string>& paths) {
  std::u16string text;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i) text += u'|';
    std::u16string name = LastComponent(paths[i]);
    // A "|" in a folder name would split it into two items and shift every later index
    // away from its path; the broken bar shows the same.
    for (char16_t& c : name)
      if (c == u'|') c = u'\u00A6';
    text += name;
  }
  return text;
}

void TKroImportSettingsFrame::Setup(const std::vector<std::u16string>& candidates, TImportSettingsClosed closed) {
  OnClosed = closed;
  Candidates = candidates;
  Options = CreateOptionsList(GetClientPanel());
  TRefObject::Release(Options);  // the client panel's tree holds it
  Options->SetFollowOwner(true);
  Options->NoScrollBar = true;  // the dialog is made as high as its content
  Options->PaddingLeft = Options->PaddingRight = ScaleX(15);
  Options->PaddingTop = Options->PaddingBottom = ScaleY(15);
  Options->GetLineFormat(1)->AddColumn(0);
  Options->GetLineFormat(1)->AddColumn(ScaleX(113));
  for (int32_t x : {0, 113, 200, 220, 285, 300, 365}) Options->GetLineFormat(2)->AddColumn(ScaleX(x));
  Options->AddLine(0)->AddProp(NewLinkProp, Translate(u"ImportSettings", u"Label1", u"Take over the settings of"),
                               u"");
  Choice = static_cast<TComboProp*>(Options->AddLine(0)->AddProp(NewComboProp, JoinFileNames(Candidates), u""));
  Options->AddLine(0);
  Options->GetEvents()->Subscribe(fnContentChanged, this);

  TButtonsPanel* buttons = GetButtonsPanel();
  OkButton = buttons->AddButton(Translate(u"Common", u"BtnOK", u"OK"), kDialogOkName, this);
  CancelButton = buttons->AddButton(Translate(u"Common", u"BtnCancel", u"Cancel"), kDialogCancelName, this);
  if (OkButton) OkButton->SetDefault(true);
  if (CancelButton) CancelButton->SetCancel(true);

  if (!Candidates.empty()) {
    const std::string last = std::to_string(Candidates.size() - 1);
    Choice->SetValue(std::u16string(last.begin(), last.end()));
  }
  const int32_t height = Options->Relayout(0);
  SetClientSize(ScaleX(350), height);
  if (Services) {
    Services->SetCaption(Translate(u"ImportSettings", u"Caption", u"Import settings"));
    Services->SetClientSize(Width, Height);
    Services->CloseCallback = TMethod<bool(TFormServices*)>::Bind<&TKroImportSettingsFrame::FormClosing>(this);
  }
}

int32_t TKroImportSettingsFrame::SelectedIndex() {
  if (!Choice) return -1;
  std::u16string value;
  Choice->ValueText(value, u"", false);
  if (value.empty()) return -1;
  int32_t index = 0;
  for (char16_t c : value) {
    if (c < u'0' || c > u'9' || index > 100000) return -1;
    index = index * 10 + (c - u'0');
  }
  return index;
}

void TKroImportSettingsFrame::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (value == fnClick && sender && sender == OkButton) {
    const int32_t index = SelectedIndex();
    Chosen = index >= 0 && index < static_cast<int32_t>(Candidates.size()) ? Candidates[index] : std::u16string();
  } else if (value == fnClick && sender && sender == CancelButton) {
    Chosen.clear();
  } else if (value == fnContentChanged && sender == Options) {
    Options->Relayout(0);
  }
  TFrameDialogForm::HandleEvent(sender, value, param);
}

bool TKroImportSettingsFrame::FormClosing(TFormServices*) {
  // The form hides now; it is freed (and this dialog with it) once the closing message
  // has run, never under it.
  if (!FReleaseCall && Application)
    FReleaseCall = Application->PostCall(TCallMethod::Bind<&TKroImportSettingsFrame::ReleaseForm>(this), nullptr, 0,
                                         nullptr);
  return true;
}

void TKroImportSettingsFrame::ReleaseForm(void*, int32_t, TObject*) {
  TFormServices* services = Services;
  TRefObject::Free(std::exchange(FReleaseCall, nullptr));
  // The form's only reference: this dialog goes with it, so nothing may follow.
  TRefObject::Free(services);
}

void TKroImportSettingsFrame::Destroy() {
  TRefObject::Free(std::exchange(FReleaseCall, nullptr));  // cancels a release not yet run
  if (Services && Services->CloseCallback.Data() == this) Services->CloseCallback = {};
  Candidates.clear();
  const TImportSettingsClosed closed = std::exchange(OnClosed, {});
  const std::u16string chosen = std::move(Chosen);
  TFrameDialogForm::Destroy();
  if (closed) closed(chosen);
}

TKroImportSettingsFrame* ShowImportSettings(const std::vector<std::u16string>& candidates,
                                            TImportSettingsClosed closed) {
  TFormServices* services = CreateDialogServices(fkFixedWindow);
  if (!services) {
    if (closed) closed(std::u16string());
    return nullptr;
  }
  auto* dialog = Create<TKroImportSettingsFrame>(services->RootControl, true, true, true);
  TRefObject::Release(dialog);  // the form's tree holds it; the form is held until it closes
  dialog->Setup(candidates, closed);
  services->CenterOnWorkArea();
  ShowForm(services);
  return dialog;
}

namespace {
void ShowImportSettingsHook(const std::vector<std::u16string>& candidates, TImportSettingsClosed closed) {
  ShowImportSettings(candidates, closed);
}
}  // namespace

void InstallImportSettingsDialog() { ShowImportSettingsDialog = &ShowImportSettingsHook; }

}  // namespace qv

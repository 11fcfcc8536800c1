/*
 * Shows the properties of a file as label and value lines in a sizeable dialog. ShowFileInfo asks
 * CreateFileInfoDialog for the form and runs it modally. Creation checks the file, makes the form
 * services, sets FileName and Kind and only then calls Build, which reads both to fill the options
 * list. The Close button ends the modal loop through HandleEvent.
 */
#include "app/FileInfoDialog.h"

#include "app/MediaInfo.h"
#include "controls/FrameCaption.h"
#include "controls/FrameEditText.h"
#include "controls/OptionProps.h"
#include "controls/OptionsList.h"
#include "controls/UnstyledControls.h"
#include "core/FileAPI.h"
#include "core/Paths.h"
#include "scene/FileAccessor.h"
#include "shell/Localize.h"

namespace qv {

const char16_t* const kFileInfoCloseName = u"btn_close";

namespace {

TOptionsProp* NewReadOnlyTextProp(TDrawFrame* frame) {
  TOptionsProp* prop = NewEditTextProp(frame);
  // An editor of another type is left as it is; the cast only guards the access.
  if (auto* edit = dynamic_cast<TFrameEditText*>(prop->Editor)) edit->ReadOnly = true;
  return prop;
}

}  // namespace

// Both parts go on a line of format 1, whose columns Build sets up before it adds any line.
// Without an options list the call does nothing.
void TKroFileInfo::AddInfoLine(const std::u16string& label, const std::u16string& value) {
  if (!Options) return;
  TOptionsLine* line = Options->AddLine(1);
  line->AddProp(NewLabelProp, label, u"");
  line->AddProp(NewReadOnlyTextProp, u"", value);
}

void TKroFileInfo::Build() {
  // FileName is stored as the caller gave it, so the path modifiers are applied here again.
  const std::u16string file = ApplyPathModifiers(FileName);
  if (Services) {
    Services->SetSize(Scale(385), Scale(647));
    Services->SetMinSize(Scale(300), Scale(400));
    std::u16string title;
    TranslateOrMark(title, u"FileInfoFormEx", u"0");
    Services->SetCaption(title + u" " + ExtractFileName(file));
  }
  TFramePanel* client = GetClientPanel();
  Options = CreateOptionsList(client);
  TRefObject::Release(Options);  // the client panel holds it
  Options->MarginLeft = Scale(3);
  Options->MarginTop = 0;
  Options->MarginRight = Scale(10);
  Options->MarginBottom = Scale(10);
  Options->SetFollowOwner(true);
  const int32_t columns[] = {Scale(12), Scale(150)};
  Options->GetLineFormat(1)->AddColumns(columns, 2);

  for (const TFileInfoLine& l : BuildFileInfoLines(file, Kind)) {
    if (l.Header)
      Options->AddHeader(l.Label, 0);
    else
      AddInfoLine(l.Label, l.Value);
  }
  // The list is laid out once, after the last line has been added.
  Options->Relayout(0);

  std::u16string close;
  TranslateOrMark(close, u"Common", u"BtnClose");
  CloseButton = GetButtonsPanel()->AddButton(close, kFileInfoCloseName, this);
  if (CloseButton) {
    CloseButton->SetDefault(true);
    CloseButton->SetCancel(true);  // Escape closes the dialog
  }
  LayoutPanels();
}

void TKroFileInfo::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  // CloseButton may be null if AddButton gave none; clicks from other senders go to the base
  // class.
  if (value == fnClick && sender == CloseButton) {
    if (Services) Services->EndModal(0);
    return;
  }
  TFrameDialogForm::HandleEvent(sender, value, param);
}

TKroFileInfo* CreateFileInfoDialog(const std::u16string& fileName, uint8_t kind, TFormServices* owner) {
  const std::u16string file = ApplyPathModifiers(fileName);
  // An empty path or a missing file is refused before any form exists, so there is nothing to
  // undo.
  if (file.empty() || !FileExists(file)) return nullptr;
  TFormServices* services = CreateDialogServices(fkSizeableDialog);
  if (!services) return nullptr;
  auto* dialog = Create<TKroFileInfo>(services->RootControl, true, true, true);
  TRefObject::Release(dialog);  // the root control holds it
  // These fields have to be set before Build, which takes the title and the lines from them.
  dialog->FileName = fileName;
  dialog->Kind = kind;
  dialog->Build();
  if (owner) {
    TRect bounds;
    GetFormBounds(owner, bounds);
    services->CenterInRect(bounds);
  }
  // The reference to the services is not released here; it passes to the caller, who reaches it
  // through dialog->Services.
  return dialog;
}

bool ShowFileInfo(const std::u16string& fileName, uint8_t kind, TFormServices* owner) {
  TKroFileInfo* dialog = CreateFileInfoDialog(fileName, kind, owner);
  if (!dialog) return false;
  // Adopts the reference left over from creation. Locals are destroyed in reverse order, so the
  // dialog's reference goes before that of the services.
  Ref<TFormServices> services = Ref<TFormServices>::Adopt(dialog->Services);
  Ref<TKroFileInfo> keep(dialog);
  ShowModalForm(services.Get(), owner);
  // True means that the dialog was created and run, however the user closed it.
  return true;
}

}  // namespace qv

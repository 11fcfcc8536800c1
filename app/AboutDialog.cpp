/*
 * Builds the about dialog on a newly created form and runs it modally. ShowAboutDialog creates the
 * form through CreateAboutDialog, which calls Build once, before centring, because Build sets the
 * client size. Build lays the controls out from top to bottom, each placed from the bounds of
 * those made before it, so the order of its blocks matters. The text helpers take their data from
 * the program data and localise it. The control pointers kept in the frame are borrowed: the
 * control tree owns the controls. The one event handled here swaps the credits button for the
 * credits memo.
 */
#include "app/AboutDialog.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "codecs/SysPngLoader.h"
#include "controls/ControlStyles.h"
#include "controls/FrameCaption.h"
#include "controls/FramePanel.h"
#include "controls/Hyperlink.h"
#include "controls/Memo.h"
#include "controls/StylesStore.h"
#include "controls/UnstyledControls.h"
#include "core/Exceptions.h"
#include "core/FileStreams.h"
#include "core/SysUtils.h"
#include "data/Translate.h"
#include "encoding/ProgramData.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"

namespace qv {

void RegisterAboutResources();  // generated from app/pictures/aboutlogo.png

namespace {

// The logo as a bitmap of its own (the caller's reference); nil when it cannot be read.
TBitmap* LoadAboutLogo() {
  // The picture has to be registered before the lookup below can find it. The once flag keeps the
  // registration to a single run however many times, or from however many threads, the logo is
  // loaded.
  static std::once_flag once;
  std::call_once(once, [] { RegisterAboutResources(); });
  return LoadResourceBitmap32(u"aboutlogo", &LoadPngStore);
}

// Makes a left-aligned caption that is exactly as large as its text. The returned pointer is
// borrowed from the parent's tree.
TFrameCaption* NewCaption(TFrameControl* parent, const std::u16string& name, const std::u16string& text,
                          const TFontParams& font) {
  TFrameCaption* caption = CreateFrameCaption(parent->CreateChildFrame(), name);
  TRefObject::Release(caption);  // the parent's tree holds it
  caption->SetOwnFont(font, fpName | fpSize | fpStyle | fpColors);
  caption->SetAlignment(caLeft);
  caption->SetText(text);
  // Font and text must be set before this point, as the size is measured from them. The height is
  // asked for at the measured width. The size is taken once, so a caller that changes the text
  // later has to size the caption again.
  const int32_t w = caption->GetPreferredWidth();
  caption->SetSize(w, caption->GetPreferredHeight(w));
  return caption;
}

}  // namespace

std::u16string AboutVersionText() {
  TProgramData* data = GetProgramData();
  std::u16string text = Translate(u"About", u"Version", u"Version") + u" " + data->GetVersionText();
  const std::u16string minor = TrimBlanks(data->MinorVersion);
  // The minor version is added only if it consists of digits alone and is not zero: "3" adds ".3",
  // "07" adds ".07" as written, while "", "0", "00" and "3b" add nothing.
  bool number = !minor.empty();
  int64_t value = 0;
  for (char16_t c : minor) {
    // The value serves only for the test against zero. It stops growing once it reaches 1000000,
    // so a long run of digits cannot overflow it.
    if (c < u'0' || c > u'9') number = false;
    else if (value < 1000000) value = value * 10 + (c - u'0');
  }
  if (number && value != 0) text += u"." + minor;
  text += data->Bitness;
  if (!data->BuildText.empty()) text += u" " + data->BuildText;
  return text;
}

std::u16string AboutCreditsText() {
  static const struct {
    const char16_t* Line;
    const char16_t* Key;
  } kHeadings[] = {{u"Developed by:", u"5"}, {u"Special thanks:", u"6"}, {u"Translators:", u"7"}};
  // The credits are split by hand so that CR, LF and CRLF each count as one line break and come
  // out as CRLF.
  const std::u16string credits = GetProgramData()->GetCreditsText();
  std::u16string out;
  size_t start = 0;
  // The comparison includes the size itself, so the text after the last break is handled too, even
  // when it is empty. The last round sets start to size + 1, which ends the loop; empty credits
  // take one round and give an empty result.
  while (start <= credits.size()) {
    size_t end = credits.find_first_of(u"\r\n", start);
    if (end == std::u16string::npos) end = credits.size();
    std::u16string line = credits.substr(start, end - start);
    for (const auto& h : kHeadings)
      if (line == h.Line) line = Translate(u"About", h.Key, h.Line);  // the English heading without a language
    // Blank lines at the start are dropped because nothing is written until the first line with
    // text. Later blank lines stay as separators: "A\n\nB" becomes "A\r\n\r\nB". Those at the end
    // are cut off after the loop.
    if (!out.empty() || !line.empty()) out += (out.empty() ? u"" : u"\r\n") + line;
    // Steps onto the LF of a CRLF pair, so that the pair is not read as two breaks. In "A\r\nB"
    // end moves from 1 to 2 and the next line starts at 3.
    if (end < credits.size() && credits[end] == u'\r' && end + 1 < credits.size() && credits[end + 1] == u'\n') ++end;
    start = end + 1;
  }
  while (out.size() >= 2 && out.ends_with(u"\r\n")) out.resize(out.size() - 2);
  return out;
}

// Meant to run once for each dialog, since every call would add a further set of controls.
void TKroAboutFrame::Build() {
  TControlStyles* styles = GetStyles();
  TFramePanel* client = GetClientPanel();
  // The panel's font carries its colour as the text's background.
  TFontParams dialogFont;
  client->GetFont(dialogFont);
  if (dialogFont.Size <= 0) dialogFont.Size = 9;
  // The scale factor as a fraction, for sizes that cannot go through the integer Scale: if
  // Scale(1000) gives 1500, scale is 1.5.
  const float scale = float(Scale(1000)) / 1000.0f;

  // Logo
  Logo = CreateFrameImage(client->CreateChildFrame(), u"logo");
  TRefObject::Release(Logo);
  // An empty rectangle at the logo's corner. Without a bitmap it stays so, and the text column
  // then starts at Scale(30) + Scale(35).
  TRect logo{Scale(30), Scale(40), Scale(30), Scale(40)};
  if (TBitmap* bitmap = LoadAboutLogo()) {
    Logo->SetBitmap(bitmap, true, 0);
    const float zoom = 0.71453f * scale;
    // At a scale of 1.5 the zoom is about 1.072, so a bitmap 200 pixels wide gets bounds 214 wide.
    // The transform below uses the same zoom, which keeps picture and bounds in step.
    const int32_t w = int32_t(std::lround(bitmap->Width() * zoom)), h = int32_t(std::lround(bitmap->Height() * zoom));
    Logo->SetBounds(TRect{logo.left, logo.top, logo.left + w, logo.top + h});
    Logo->SetTransform(TFloatPoint{0, 0}, TFloatPoint{0, 0}, TFloatPoint{zoom, 0}, TFloatPoint{0, zoom});
    logo = Logo->GetBoundsRect();
  }

  // Program name and version
  TFontParams captionFont = dialogFont;
  captionFont.Size = 20;
  // The scheme's accent role; a sheet without one gives the styles' accent text colour.
  const TFColor accent = styles->AccentFont.Color;
  if (styles->Store) {
    const TFColorA c = styles->Store->LookColor(u"", u"accent", MakeFColorA(accent.r, accent.g, accent.b, 255));
    captionFont.Color = MakeFColor(RedOf(c), GreenOf(c), BlueOf(c));
  } else {
    captionFont.Color = accent;
  }
  ProgramCaption = NewCaption(client, u"program", GetProgramData()->GetProgramName() + u" ", captionFont);
  const int32_t left = logo.right + Scale(35);
  ProgramCaption->SetPosition(left, logo.top - Scale(10));
  TFontParams versionFont = dialogFont;
  // The version is set larger than the program name: 20 * 1.2 gives 24.
  versionFont.Size = captionFont.Size * 1.2f;
  VersionCaption = NewCaption(client, u"version", AboutVersionText(), versionFont);
  VersionCaption->SetPosition(left, ProgramCaption->GetBoundsRect().bottom + Scale(10));

  // The product page link has no page to lead to, so it stays hidden and takes no room.
  WebLink = NewCaption(client, u"weblink", u"", dialogFont);
  THyperlinkHelper::Attach(WebLink);
  WebLink->SetVisible(false);
  WebLink->SetPosition(left, VersionCaption->GetBoundsRect().bottom + Scale(20));
  const int32_t linkBottom = VersionCaption->GetBoundsRect().bottom;

  // Credits
  CreditsButton = ButtonFactory(client->CreateChildFrame(), u"credits");
  // The factory may give no button. The dialog is then built without one, and the credits stay
  // hidden, as the click on it is what reveals them.
  if (CreditsButton) {
    TRefObject::Release(CreditsButton);  // the client panel's tree holds it
    CreditsButton->SetName(u"credits");
    CreditsButton->GetCaption()->SetText(Translate(u"About", u"BtnTeam"));
    CreditsButton->SetWidthFlags(bsfDialogButton);
    CreditsButton->SetPosition(left, linkBottom + Scale(30));
    // The click arrives in HandleEvent with this button as the sender.
    CreditsButton->GetEvents()->Subscribe(fnClick, this);
  }
  Credits = CreateFrameMemo(client->CreateChildFrame(), u"credits_memo");
  TRefObject::Release(Credits);
  TFontParams memoFont = dialogFont;
  // The memo's font is smaller than the dialog's and rounded to a whole size: 12 becomes 10.
  memoFont.Size = std::round(dialogFont.Size / 1.2f);
  if (styles->Store) {
    const TFColorA c = styles->Store->RampColor(0.8f);
    memoFont.Color = FColorAToFColor(c);
  }
  Credits->SetFont(memoFont);
  Credits->SetReadOnly(true);
  Credits->SetText(AboutCreditsText());
  Credits->SetSelection(TMemoPos{}, TMemoPos{});  // read from the top
  // The memo takes the place of the button, whose top lies Scale(10) lower. The two overlap, so
  // only one of them may be visible at a time.
  Credits->SetBounds(TRect{left, linkBottom + Scale(20), left + Scale(350), linkBottom + Scale(20) + Scale(92)});
  Credits->SetVisible(false);

  // OK closes, and as the cancel button so does Escape.
  TButtonsPanel* buttons = GetButtonsPanel();
  OkButton = buttons->AddButton(Translate(u"Common", u"BtnOK"), kDialogOkName, this);
  if (OkButton) {
    OkButton->SetDefault(true);
    OkButton->SetCancel(true);
  }

  const int32_t width = std::max(ProgramCaption->GetBoundsRect().right + Scale(40), Scale(720));
  // Measured from the memo even though it is hidden, so the form already has room for the credits
  // when they are revealed and need not grow.
  const int32_t height = Credits->GetBoundsRect().bottom + Scale(20) + buttons->GetPreferredHeight(width);
  if (Services) {
    Services->SetCaption(GetProgramData()->GetFullProgramName());
    Services->SetClientSize(width, height);
  }
  LayoutPanels();
}

void TKroAboutFrame::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  // Works in one direction: once the memo is shown, the button stays hidden for the life of the
  // dialog. Everything else, including the OK button, is left to the base class.
  if (value == fnClick && CreditsButton && sender == CreditsButton) {
    CreditsButton->SetVisible(false);
    if (Credits) Credits->SetVisible(true);
    return;
  }
  TFrameDialogForm::HandleEvent(sender, value, param);
}

TKroAboutFrame* CreateAboutDialog(TFormServices* owner) {
  TFormServices* services = CreateDialogServices(fkDialog);
  if (!services) return nullptr;
  auto* dialog = Create<TKroAboutFrame>(services->RootControl, true, true, true);
  TRefObject::Release(dialog);  // the root control holds it
  dialog->Build();
  TRect bounds;
  GetFormBounds(owner, bounds);
  services->CenterInRect(bounds);
  return dialog;
}

int32_t ShowAboutDialog(TFormServices* owner) {
  TKroAboutFrame* dialog = CreateAboutDialog(owner);
  if (!dialog) return 0;
  // The services are adopted first and the dialog is held second. Locals are destroyed in reverse
  // order, so the dialog's extra reference goes before the services that carry its root control.
  Ref<TFormServices> services = Ref<TFormServices>::Adopt(dialog->Services);
  Ref<TKroAboutFrame> keep(dialog);
  return ShowModalForm(services.Get(), owner);
}

}  // namespace qv

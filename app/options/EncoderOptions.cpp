/*
 * Shows the encoder options as a modal dialog and turns the user's choices into the fields of a
 * parameter line. ShowEncoderOptions packs its arguments and RunEncoderOptions creates the panel;
 * Setup then reads the two profiles, builds the controls and loads the stored settings.
 * HandleEvent keeps dependent controls consistent until PressOk has checked the output and ended
 * the dialog, after which BuildJob collects the controls' values for the line builder. Destroy
 * saves the settings after OK and Cancel alike, so the job has to be built before the panel is
 * freed.
 */
#include "app/options/EncoderOptions.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "controls/FormServices.h"
#include "controls/FrameCaption.h"
#include "controls/FrameFileDialogs.h"
#include "controls/Hyperlink.h"
#include "controls/MessageBox.h"
#include "controls/OptionProps.h"
#include "controls/OptionsList.h"
#include "controls/PopupHint.h"
#include "controls/ScrollHelper.h"
#include "controls/SpinEdit.h"
#include "controls/UnstyledControls.h"
#include "core/ByteString.h"
#include "core/Exceptions.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/TempFolders.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "encoding/AfterJobCommands.h"
#include "encoding/EncoderRun.h"
#include "encoding/OutputNaming.h"
#include "encoding/ProgramData.h"
#include "encoding/TaskData.h"
#include "imaging/IconUtils.h"
#include "legacy_import/TemplatePaths.h"
#include "shell/DialogFilters.h"
#include "shell/Localize.h"

namespace qv {

// When set, takes the place of the whole dialog: both ShowEncoderOptions functions pass it a
// request and use the Params it leaves there.
TEncoderOptionsHook EncoderOptionsHook = nullptr;
// When set, takes the place of ShowModalForm alone. The panel is still built and filled, and the
// hook's return value counts as the modal result, where 1 means OK.
TEncoderOptionsAnswerHook EncoderOptionsAnswerHook = nullptr;

namespace {

const char16_t* const kSection = u"EncoderOptions_HD";
const char16_t* const kVlcSite = u"https://www.videolan.org/vlc/";

std::u16string Tr(const std::u16string& section, const std::u16string& key) { return Translate(section, key); }
std::u16string TrV(const std::u16string& key) { return Translate(u"VideoOutput", key); }

// A profile's comma list as drop-down items joined by "|", each with the suffix.
std::u16string ProfileItems(const TIniFile* profile, const std::u16string& key, const std::u16string& suffix) {
  std::u16string items;
  if (!profile) return items;
  TCommaList parts;
  // SplitValue is not a const method, hence the cast; it is used here only to read the list.
  const_cast<TIniFile*>(profile)->SplitValue(u"main", key, parts);
  for (int32_t i = 0; i < parts.Count(); ++i) {
    std::u16string part = TrimBlanks(parts.GetText(i));
    // Blank parts are dropped, so no empty item appears: "24, ,30" with the suffix "p" gives
    // "24p|30p".
    if (part.empty()) continue;
    if (!items.empty()) items += u'|';
    items += part + suffix;
  }
  return items;
}

std::u16string DefaultsText(const TIniFile* profile, const std::u16string& key, const std::u16string& def) {
  return profile ? profile->ReadString(u"Defaults", key, def) : def;
}

int32_t DefaultsInt(const TIniFile* profile, const std::u16string& key, int32_t def) {
  return profile ? profile->ReadInteger(u"Defaults", key, def) : def;
}

// The index is found by comparing the shown text with the items, from the last to the first, so of
// two equal items the later one wins. No box, an empty text or a text that is no item gives -1.
int32_t ComboIndex(TComboProp* box) {
  if (!box) return -1;
  const std::u16string shown = box->ShownText();
  for (int32_t i = box->Items.Count() - 1; i >= 0; --i)
    if (!shown.empty() && box->Items.GetText(i) == shown) return i;
  return -1;
}

int32_t ItemCount(TComboProp* box) { return box ? box->Items.Count() : 0; }

// An index outside the list leaves the box as it is.
void ShowItem(TComboProp* box, int32_t index) {
  if (box && index >= 0 && index < box->Items.Count()) box->ShowText(box->Items.GetText(index));
}

std::u16string Shown(TComboProp* box) { return box ? box->ShownText() : std::u16string(); }

// A check box's value is the text "1" or "0"; SetChecked writes the same two.
bool Checked(TOptionsProp* prop) { return prop && prop->GetValue() == u"1"; }
void SetChecked(TOptionsProp* prop, bool on) {
  if (prop) prop->SetValue(on ? u"1" : u"0");
}

std::u16string ValueOf(TOptionsProp* prop) { return prop ? prop->GetValue() : std::u16string(); }

// Null for a missing property or an editor of another type; the helpers that look up a slider or
// spin edit are handed this result.
TFrameEdit* EditOf(TOptionsProp* prop) {
  return prop && prop->Editor && prop->Editor->Is<TFrameEdit>() ? static_cast<TFrameEdit*>(prop->Editor) : nullptr;
}

// A number text ("," read as the point) as a whole number inside lo..hi, a fraction
// rounded (as the slider writes it) or cut (as the spin edit does); other texts as they
// are, for the line builder's own default.
std::u16string WholeInRange(const std::u16string& text, double lo, double hi, bool round) {
  std::u16string t = TrimBlanks(text);
  std::replace(t.begin(), t.end(), u',', u'.');
  double v = 0;
  // Empty, unreadable and infinite values go back unchanged, in their original form with any
  // comma.
  if (t.empty() || !TryTextToFloat(t, v) || !std::isfinite(v)) return text;
  // Limiting comes before the conversion, so a huge number cannot overflow int32_t. With 0..150,
  // "200" gives 150, and "12,6" gives 13 rounded or 12 cut.
  v = std::clamp(v, lo, std::max(lo, hi));
  return IntToText(static_cast<int32_t>(round ? std::round(v) : std::trunc(v)));
}

// The parent is the whole line, so the label is hidden together with its control.
void SetLineVisible(TOptionsProp* prop, bool visible) {
  if (prop && prop->Parent) prop->Parent->SetVisible(visible);
}
void SetLineEnabled(TOptionsProp* prop, bool enabled) {
  if (prop && prop->Parent) prop->Parent->SetEnabled(enabled);
}

void SetLinkText(TOptionsProp* prop, const std::u16string& text) {
  if (prop && prop->Editor && prop->Editor->Is<TFrameCaption>()) static_cast<TFrameCaption*>(prop->Editor)->SetText(text);
}

// Returns the index of the chosen button. Callers put the agreeing button first, so 0 means yes
// and any other value means no.
int32_t Ask(TFormServices* owner, const std::u16string& text, const std::u16string& caption,
            const std::vector<std::u16string>& buttons, uint8_t iconKind) {
  TMessageBoxIcon icon;
  LoadStockIcon(icon, iconKind);
  return ShowMessageBox(owner, text, caption, buttons.data(), int32_t(buttons.size()) - 1, icon, 0,
                        int32_t(buttons.size()) - 1);
}

// File names without their folders, at most five, one a line; "..." after the fifth
// when there are more.
std::u16string NameList(const std::vector<std::u16string>& files) {
  std::u16string list;
  // Each name ends with a line break of two characters, which is cut off the last one when there
  // are at most five names. The list must therefore not be empty, which the callers check; seven
  // files give five names and "...".
  for (size_t i = 0; i < files.size() && i < 5; ++i) list += ExtractFileName(files[i]) + u"\r\n";
  if (files.size() < 6)
    list.resize(list.size() - 2);
  else
    list += u"...";
  return list;
}

// Whether a file can be written in the folder: a scratch file is made, written and
// removed again.
bool FolderWritable(const std::u16string& folder) {
  // A new GUID as the name keeps O_TRUNC from emptying a file that is already in the folder.
  TGUID guid;
  CreateGuid(guid);
  const std::string path = UnicodeToUTF8(IncludeTrailingBackslash(folder) + GuidToText(guid) + u".test");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char byte = 0;
  // A byte is really written, as a file can often still be created on a full disk where storing
  // data fails.
  const bool written = ::write(fd, &byte, 1) == 1;
  ::close(fd);
  ::unlink(path.c_str());
  return written;
}

// Whether an existing file can be opened for writing; a file another job of ours holds
// exclusively counts as not writable.
bool CanOpenForWriting(const std::u16string& file) {
  // Without O_CREAT a file that does not exist counts as not writable and is not made by the test.
  const int fd = ::open(UnicodeToUTF8(file).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // LOCK_NB makes flock fail at once, instead of waiting, when someone holds the exclusive lock.
  // The shared lock taken here ends when the descriptor is closed.
  const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

}  // namespace

// The width of a property's text as drawn.
static int32_t TextWidth(TOptionsProp* prop) {
  // Measures the caption when the property has one, as check boxes may, and otherwise the editor,
  // as for links.
  TFrameControl* text = prop ? prop->CaptionControl ? prop->CaptionControl : prop->Editor : nullptr;
  if (!text) return 0;
  return text->GetPreferredWidth() + prop->MarginLeft + prop->MarginRight + prop->Scale(2);
}

// A link that takes clicks (the options list's links are passive by default), shown in
// the link colour so that it reads as a link before the pointer finds it.
static void ActivateLink(TOptionsProp* prop) {
  if (!prop || !prop->Editor || !prop->Editor->Is<TFrameCaption>()) return;
  THyperlinkHelper* link = THyperlinkHelper::Attach(static_cast<TFrameCaption*>(prop->Editor));
  link->SetPassive(false);
  link->SetAlwaysColored(true);
}

// ---- Building -----------------------------------------------------------------------------

void TKroEncoderOptionsFrame::Setup(const TEncoderOptionsArgs& args) {
  // The order matters: the profiles supply the drop-down items for BuildControls, and LoadSettings
  // fills the controls that BuildControls made.
  Args = args;
  const std::u16string folder = IncludeTrailingBackslash(Args.ProfilesFolder);
  FProfileHD = MakeRef<TIniFile>();
  FProfileAV1 = MakeRef<TIniFile>();
  // A missing profile leaves its tree empty: the lists stay empty and the defaults apply.
  if (FileExists(folder + u"encoder-hd.ini")) FProfileHD->LoadFromFile(folder + u"encoder-hd.ini");
  if (FileExists(folder + u"encoder-av1.ini")) FProfileAV1->LoadFromFile(folder + u"encoder-av1.ini");
  // A project without a name of its own (the converter's) is named after the output its
  // builder proposed, so that a made name never lacks a base name.
  std::u16string title = Args.Project ? Args.Project->ReadString(u"Main", u"projectname", u"") : std::u16string();
  // A proposal of "/out/holiday.mp4" gives the title "holiday". One that ends in a separator names
  // only a folder and gives no title.
  if (title.empty() && Args.Project) {
    const std::u16string proposed = Args.Project->ReadString(u"Main", u"opt_vidmp4fn", u"");
    if (!proposed.empty() && !IsPathSeparator(proposed.back())) title = ChangeFileExt(ExtractFileName(proposed), u"");
  }
  // Project folder plus title, without an extension; MakeOutputName and the parameter line builder
  // take it as the base for output names.
  FDefaultOutputName = ExtractFileDir(Args.ProjectFile, true) + title;
  FForbidden = Args.ForbiddenFolder.empty() ? std::u16string() : ExtractFileDir(Args.ForbiddenFolder, true);
  BuildControls();
  LoadSettings();
  if (Services) {
    Services->SetCaption(TrV(u"HDFormCaption"));
    Services->SetClientSize(Scale(600), Scale(527));
  }
}

// Follows the format box, so the result changes as soon as the user picks another format. It
// should be asked for anew and not kept across a change.
TIniFile* TKroEncoderOptionsFrame::Profile() { return IsAV1() ? FProfileAV1.Get() : FProfileHD.Get(); }

// The limits come from the slider itself, so a changed range needs no change here. Saving, the
// parameter line and the correction on leaving the box all use this one text.
std::u16string TKroEncoderOptionsFrame::QualityText() {
  TScrollHelper* slider = FindScrollHelper(EditOf(QualityEdit));
  return slider ? WholeInRange(ValueOf(QualityEdit), slider->MinValue, slider->MaxValue, true) : ValueOf(QualityEdit);
}

// As QualityText, with the spin edit's limits and fractions cut: at 100..99999, "50" becomes "100"
// and "2500.9" becomes "2500".
std::u16string TKroEncoderOptionsFrame::BitrateText() {
  TFrameEdit* edit = EditOf(BitrateEdit);
  TSpinEditHelper* spin = edit ? static_cast<TSpinEditHelper*>(edit->FindTag(TSpinEditHelper::StaticClassInfo())) : nullptr;
  return spin ? WholeInRange(ValueOf(BitrateEdit), spin->Minimum, spin->Maximum, false) : ValueOf(BitrateEdit);
}

void TKroEncoderOptionsFrame::WatchCaption(TComboProp* box) {
  if (!box || !box->Button || !box->Button->GetCaption()) return;
  TFrameControl* caption = box->Button->GetCaption();
  // A combo's new choice shows up as a content change of its button's caption, so that is what is
  // observed. The destroy notice lets HandleEvent drop the pointer in time.
  caption->GetEvents()->SubscribeMany({fnContentChanged, fnDestroyed}, this);
  FWatched.push_back(caption);
}

void TKroEncoderOptionsFrame::Watch(TOptionsProp* prop, int32_t event) {
  if (!prop || !prop->Editor) return;
  prop->Editor->GetEvents()->SubscribeMany({event, fnDestroyed}, this);
  // Each control is listed once even when watched for several events, because HandleEvent removes
  // a single entry when the control is destroyed.
  if (std::find(FWatched.begin(), FWatched.end(), prop->Editor) == FWatched.end()) FWatched.push_back(prop->Editor);
}

// The lines share numbered column formats: 1 is a label and its control, 2 the output edit and its
// button, 3 an indented single control. Formats 4 to 6 hold the player sentence and the two check
// boxes with an icon, and UpdateTextColumns gives them their columns.
void TKroEncoderOptionsFrame::BuildControls() {
  Options = CreateOptionsList(GetClientPanel());
  TRefObject::Release(Options);  // the client panel holds it
  Options->MarginLeft = Options->MarginRight = Scale(20);
  Options->MarginTop = 0;
  Options->MarginBottom = Scale(4);
  Options->SetFollowOwner(true);
  const int32_t labelled[] = {0, Scale(190), Scale(440)};
  Options->GetLineFormat(1)->AddColumns(labelled, 3);
  const int32_t output[] = {0, Scale(520)};
  Options->GetLineFormat(2)->AddColumns(output, 2);
  const int32_t indented[] = {Scale(190)};
  Options->GetLineFormat(3)->AddColumns(indented, 1);

  auto labelledLine = [this](const std::u16string& label, TOptionsPropCreator creator, const std::u16string& caption) {
    TOptionsLine* line = Options->AddLine(1);
    line->AddProp(NewLabelProp, label, u"");
    return line->AddProp(creator, caption, u"");
  };
  auto combo = [&](const std::u16string& label, const std::u16string& items) {
    auto* box = static_cast<TComboProp*>(labelledLine(label, NewComboProp, items));
    WatchCaption(box);
    return box;
  };

  // A check box with an information icon beside it that explains it on a click.
  auto hinted = [this](const std::u16string& text, const std::u16string& hintKey, int32_t format) {
    TOptionsLine* line = Options->AddLine(format);
    TOptionsProp* check = line->AddProp(NewCheckProp, text, u"");
    TOptionsProp* info = line->AddProp(NewLabelProp, u"", u"");
    if (TPopupHintHelper* hint = GetPopupHint(info)) hint->GetLines() = {TrV(hintKey)};
    Options->GetLineFormat(format);  // its columns follow the text (UpdateTextColumns)
    return check;
  };

  OutputHeader = Options->AddHeader(TrV(Args.SingleOutput ? u"GroupFN" : u"GroupDir"), 0);
  TOptionsLine* outputLine = Options->AddLine(2);
  OutputEdit = outputLine->AddProp(NewEditProp, u"", u"");
  BrowseButton = outputLine->AddProp(NewButtonProp, u"...", u"");
  Watch(BrowseButton, fnClick);

  Options->AddHeader(TrV(u"GroupPreset"), 0);
  QualityBox = combo(TrV(u"Quality"), TrV(u"QualityHigh") + u"|" + TrV(u"QualityNormal") + u"|" + TrV(u"QualityLow"));
  // Both frame rate boxes get this same list, which lets HandleEvent carry a choice from one to
  // the other by its text.
  const std::u16string rates = ProfileItems(FProfileHD.Get(), u"FPS", u"p");
  // "Auto" has to stay the first item: CollectParamSettings reads index 0 as automatic. With no
  // rates in the profile it is the only item.
  const std::u16string rateItems = TrV(u"Auto") + (rates.empty() ? u"" : u"|" + rates);
  FrameRateBox = combo(TrV(u"FPS"), rateItems);
  // AV1 has to stay the last item, since IsAV1 tests for the last index.
  FormatBox = combo(TrV(u"Format"), u"H.264 " + Tr(u"Common", u"Recommended") + u"|AV1");
  HardwareCheck = hinted(TrV(u"CheckBoxHWEnc"), u"CheckBoxHWEncHint", 5);
  Watch(HardwareCheck, fnContentChanged);
  CustomLink = Options->AddLine(3)->AddProp(NewLinkProp, TrV(u"ShowCustom"), u"");
  ActivateLink(CustomLink);
  Watch(CustomLink, fnClick);

  VideoHeader = Options->AddHeader(TrV(u"GroupVideo"), 0);
  CustomFrameRateBox = combo(TrV(u"FPS"), rateItems);
  // Bitrate has to stay at index 1, which UpdateVisibility and CollectParamSettings compare with.
  ModeBox = combo(TrV(u"Mode"), TrV(u"Quality") + u"|" + Tr(u"Common", u"Bitrate"));
  QualityEdit = labelledLine(TrV(u"Quality"), NewEditProp, u"");
  if (TScrollHelper* slider = GetScrollHelper(EditOf(QualityEdit), nullptr)) {
    slider->LiveUpdate = true;
    slider->SetRange(0, 150);
    slider->SetDecimals(0);
  }
  // The focus event is needed to correct a typed value when the user leaves the box.
  Watch(QualityEdit, fnFocusChanged);
  BitrateEdit = labelledLine(Tr(u"Common", u"Bitrate"), NewEditProp, u"");
  if (TSpinEditHelper* spin = GetSpinEditHelper(EditOf(BitrateEdit))) {
    spin->SetValueKind(svkInteger);
    spin->SetRange(100, 99999);
  }
  LosslessCheck = hinted(TrV(u"LossLessCheck"), u"LossLessEncHint", 6);
  Watch(LosslessCheck, fnContentChanged);
  FastDecodeCheck = Options->AddLine(3)->AddProp(NewCheckProp, TrV(u"CheckBoxFastDec"), u"");

  AudioHeader = Options->AddHeader(TrV(u"GroupAudio"), 0);
  AudioRateBox = combo(Tr(u"Common", u"Bitrate"), ProfileItems(FProfileHD.Get(), u"AudRate", u""));
  SampleRateBox = combo(TrV(u"Samplerate"), ProfileItems(FProfileHD.Get(), u"SampleRate", u""));

  // The player advice: one sentence, then the players with a link to VLC's site.
  Options->AddLine(0)->AddProp(NewLabelProp, TrV(u"HDText1") + u".", u"");
  TOptionsLine* players = Options->AddLine(4);
  FPlayersBefore = players->AddProp(NewLabelProp, TrV(u"HDText2") + u": ", u"");
  PlayerLink = players->AddProp(NewLinkProp, u"VLC", u"");
  ActivateLink(PlayerLink);
  Watch(PlayerLink, fnClick);
  FPlayersAfter = players->AddProp(NewLabelProp, u", QuickTime " + TrV(u"HDText3") + u".", u"");
  // One sentence: no gaps around the link.
  FPlayersBefore->MarginRight = PlayerLink->MarginLeft = PlayerLink->MarginRight = FPlayersAfter->MarginLeft = 0;

  // Rows close enough that the custom section fits above the buttons.
  for (TOptionsLine* line : Options->Lines)
    for (TOptionsProp* prop : line->Props) {
      // Headings are told from ordinary properties by their Extra member and get wider margins.
      const bool heading = prop->Extra != nullptr;
      prop->MarginTop = Scale(heading ? 6 : 2);
      prop->MarginBottom = Scale(heading ? 2 : 1);
    }

  TButtonsPanel* buttons = GetButtonsPanel();
  // OK checks the output before it ends the dialog, so it does not carry the name that
  // ends the form at once.
  OkButton = buttons->AddButton(Tr(u"Common", u"BtnOK"), u"btn_encoder_ok", this);
  // The cancel button carries the dialog's own cancel name and needs no case in HandleEvent,
  // unlike OK, which goes through PressOk.
  CancelButton = buttons->AddButton(Tr(u"Common", u"BtnCancel"), kDialogCancelName, this);
  if (OkButton) OkButton->SetDefault(true);
  if (CancelButton) CancelButton->SetCancel(true);
}

// ---- Profile and settings --------------------------------------------------------------------

bool TKroEncoderOptionsFrame::IsAV1() {
  // The count is tested first: an empty list would otherwise compare -1 with -1 and count as AV1.
  return FormatBox && FormatBox->Items.Count() > 0 && ComboIndex(FormatBox) == FormatBox->Items.Count() - 1;
}

std::u16string TKroEncoderOptionsFrame::CurrentExt() {
  std::u16string ext = Profile() ? Profile()->ReadString(u"main", u"Ext", u"mp4") : u"mp4";
  return ext.empty() ? u"mp4" : ext;
}

// Without a settings tree the default is used, as in the two readers below.
std::u16string TKroEncoderOptionsFrame::Setting(const std::u16string& key, const std::u16string& def) {
  return Args.Settings ? Args.Settings->ReadString(kSection, key, def) : def;
}

int32_t TKroEncoderOptionsFrame::SettingInt(const std::u16string& key, int32_t def) {
  return Args.Settings ? Args.Settings->ReadInteger(kSection, key, def) : def;
}

bool TKroEncoderOptionsFrame::SettingBool(const std::u16string& key, bool def) {
  return Args.Settings ? Args.Settings->ReadBool(kSection, key, def) : def;
}

// Runs at load time and at each change of format, because the extension, the sample rates and the
// save filter depend on the profile. The name starts from the project's opt_vidmp4fn each time,
// not from the edit.
void TKroEncoderOptionsFrame::ApplyProfile() {
  TIniFile* profile = Profile();
  std::u16string name = Args.Project ? Args.Project->ReadString(u"Main", u"opt_vidmp4fn", u"") : u"";
  if (!name.empty() && IsPathSeparator(name.back())) {
    // A folder kept from a run with several outputs: a file of the project's name in it.
    MakeOutputName(name, OutputFolderUsable(name, FForbidden) ? name : Args.DefaultOutputFolder, FDefaultOutputName,
                   FForbidden, profile);
  } else if (name.empty() || !FixOutputExt(profile, FForbidden, name)) {
    // Reached when the project has no output name, or when FixOutputExt reports that it could not
    // adapt the one there is.
    MakeOutputName(name, Args.DefaultOutputFolder, FDefaultOutputName, FForbidden, profile);
  }
  // Kept whole even when the edit shows just a folder; CompleteOutputText falls back on it for an
  // empty edit or a name without a title.
  FProposedName = name;
  if (OutputEdit) OutputEdit->SetValue(Args.SingleOutput ? name : ExtractFileDir(name, true));

  if (SampleRateBox) {
    // The items are replaced before a text is shown, as the two profiles may list different rates.
    // For AV1 the profile's default is taken and the stored choice is passed over; SaveSettings
    // leaves that choice untouched in turn.
    SampleRateBox->SetCaption(ProfileItems(profile, u"SampleRate", u""));
    SampleRateBox->ShowText(IsAV1() ? DefaultsText(FProfileAV1.Get(), u"SampleRate", u"")
                                    : Setting(u"SampleRate", DefaultsText(profile, u"SampleRate", u"")));
  }

  const std::u16string ext = CurrentExt();
  // For "mp4" the first part reads "Video Files (*.mp4)|*.mp4|" in English, followed by the filter
  // for all files.
  SaveFilter = Translate(u"Messages", u"OpenDialogVideo", u"Video Files") + u" (*." + ext + u")|*." + ext + u"|" +
               GetDialogFilter(dfAllFiles);
  SaveDefaultExt = ext;
}

void TKroEncoderOptionsFrame::LoadSettings() {
  // Holds back HandleEvent's reactions while the controls are filled. Otherwise showing the
  // quality level would write its own numbers into the quality and audio rate controls.
  FLoading = true;
  TIniFile* hd = FProfileHD.Get();
  // The format first: the profile it selects gives the other defaults.
  const int32_t format = SettingInt(u"FormatIdx", 0);
  // An index outside the list, such as one from damaged settings, selects the first format.
  ShowItem(FormatBox, format >= 0 && format < ItemCount(FormatBox) ? format : 0);
  ApplyProfile();
  TIniFile* profile = Profile();

  SizeLock = SettingBool(u"SizeLock", DefaultsInt(profile, u"SizeLock", 1) != 0);
  // The first entry is "Auto" and the last "Custom"; the sizes between them come from the H.264
  // profile, whichever format is chosen. Indexes 0 and the last therefore name no size.
  PresetSizes.clear();
  PresetSizes.push_back(TrV(u"Auto"));
  for (TIniObject* obj = hd ? hd->FindSection(u"main") ? hd->FindSection(u"main")->GetFirstObject() : nullptr : nullptr;
       obj; obj = obj->Parent()->GetNextObject(obj))
    if (obj->Value().CompareWideText(u"Preset") == 0) PresetSizes.push_back(obj->ReadString(u"Sz", u""));
  PresetSizes.push_back(TrV(u"Custom"));
  const int32_t presetDefault = DefaultsInt(profile, u"SzPres", 0);
  PresetIdx = SettingInt(u"PresetIdx", presetDefault);
  // A stored index can be too large once the profile lists fewer sizes; the profile's default then
  // takes its place.
  if (PresetIdx < 0 || PresetIdx >= int32_t(PresetSizes.size())) PresetIdx = presetDefault;
  LowCompIdx = SettingInt(u"LowCompIdx", DefaultsInt(profile, u"LowCompCombo", 0));
  MotionBlurIdx = SettingInt(u"MotionBlurIdx", DefaultsInt(profile, u"MotionBlurCombo", 0));

  // The profile names a rate without the suffix: "30" is looked up as "30p". A rate that is not
  // listed gives index 0, which is "Auto".
  const int32_t fpsDefault = [&] {
    const std::u16string wanted = DefaultsText(profile, u"FPS", u"") + u"p";
    for (int32_t i = 0; FrameRateBox && i < FrameRateBox->Items.Count(); ++i)
      if (FrameRateBox->Items.GetText(i) == wanted) return i;
    return 0;
  }();
  // Any index outside the box's items becomes 0, so each box shows its first item instead of
  // nothing.
  auto listIndex = [](TComboProp* box, int32_t index) { return index >= 0 && index < ItemCount(box) ? index : 0; };
  ShowItem(QualityBox, listIndex(QualityBox, SettingInt(u"QualityIdx", DefaultsInt(profile, u"QualityCombo", 0))));
  ShowItem(FrameRateBox, listIndex(FrameRateBox, SettingInt(u"FPSIdx", fpsDefault)));
  ShowItem(ModeBox, listIndex(ModeBox, SettingInt(u"ModeIdx", DefaultsInt(profile, u"Mode", 0))));
  ShowItem(CustomFrameRateBox, listIndex(CustomFrameRateBox, SettingInt(u"FPSCustIdx", fpsDefault)));

  std::u16string width, height;
  SplitPresetSize(DefaultsText(profile, u"Sz", u""), width, height);
  // The stored size comes first, then the profile's, and 1920 by 1080 when the profile gives none.
  Width = Setting(u"Width", width.empty() ? u"1920" : width);
  Height = Setting(u"Height", height.empty() ? u"1080" : height);
  if (QualityEdit) QualityEdit->SetValue(Setting(u"Quality", DefaultsText(profile, u"Quality", u"")));
  if (BitrateEdit) BitrateEdit->SetValue(Setting(u"VidRate", DefaultsText(profile, u"Vidrate", u"")));
  if (AudioRateBox) AudioRateBox->ShowText(Setting(u"AudRate", DefaultsText(profile, u"AudRate", u"")));
  PanScan = SettingBool(u"PanScan", DefaultsInt(profile, u"PanScan", 1) != 0);
  PreviewLen = Setting(u"PreviewLen", DefaultsText(profile, u"Preview", u""));
  SetChecked(LosslessCheck, SettingBool(u"LossLess", DefaultsInt(profile, u"LossLess", 0) != 0));
  SetChecked(HardwareCheck, SettingBool(u"HWAcc", false));
  SetChecked(FastDecodeCheck, SettingBool(u"FastDec", false));
  MotionBlur = SettingBool(u"MotionBlur", DefaultsInt(profile, u"MotionBlur", 0) != 0);
  // Only a readable number below 1 is replaced: "0" becomes "1", while "abc" reads as the fallback
  // 1 and is returned as it stands.
  auto atLeastOne = [](const std::u16string& text) {
    return TextToIntDef(text, 1) < 1 ? std::u16string(u"1") : text;
  };
  const std::u16string freq = profile ? profile->ReadString(u"main", u"MotionBlurFreqNorm", u"10") : u"10";
  const std::u16string decay = profile ? profile->ReadString(u"main", u"MotionBlurDecayNorm", u"10") : u"10";
  MotionBlurFreq = atLeastOne(Setting(u"MotionBlurFreq", freq));
  MotionBlurDecay = atLeastOne(Setting(u"MotionBlurDecay", decay));

  // The aspect the size lock keeps: the edits' for a custom size, else the preset's.
  std::u16string w = Width, h = Height;
  // Leaves out the first and last entries, which hold no size: with five entries, indexes 1 to 3
  // are split into width and height.
  if (PresetIdx > 0 && PresetIdx + 1 < int32_t(PresetSizes.size())) SplitPresetSize(PresetSizes[PresetIdx], w, h);
  const int32_t wi = TextToIntDef(w, 0), hi = TextToIntDef(h, 0);
  // A size that is missing or not positive leaves Aspect as it was and avoids a division by zero.
  // 1920 by 1080 gives about 1.78.
  if (wi > 0 && hi > 0) Aspect = float(wi) / float(hi);

  // Comes last, as it also updates the visibility, which depends on the format, mode and check
  // boxes loaded above.
  SetCustomShown(SettingBool(u"ShowCustom", false));
  FLoading = false;
}

// Called from Destroy while the controls still exist, since most values are read straight from
// them. LoadSettings reads the same keys back.
void TKroEncoderOptionsFrame::SaveSettings() {
  TIniFile* s = Args.Settings;
  if (s) {
    s->WriteBool(kSection, u"SizeLock", SizeLock);
    s->WriteInteger(kSection, u"PresetIdx", PresetIdx);
    s->WriteInteger(kSection, u"QualityIdx", ComboIndex(QualityBox));
    s->WriteInteger(kSection, u"LowCompIdx", LowCompIdx);
    s->WriteInteger(kSection, u"MotionBlurIdx", MotionBlurIdx);
    s->WriteInteger(kSection, u"FPSIdx", ComboIndex(FrameRateBox));
    s->WriteInteger(kSection, u"ModeIdx", ComboIndex(ModeBox));
    s->WriteInteger(kSection, u"FPSCustIdx", ComboIndex(CustomFrameRateBox));
    s->WriteBool(kSection, u"ShowCustom", FCustomShown);
    s->WriteString(kSection, u"Width", Width);
    s->WriteString(kSection, u"Height", Height);
    // The corrected texts are stored, so a number typed outside the range is brought inside it
    // before it reaches the settings.
    s->WriteString(kSection, u"Quality", QualityText());
    s->WriteString(kSection, u"VidRate", BitrateText());
    s->WriteString(kSection, u"AudRate", Shown(AudioRateBox));
    // AV1 always takes its own sample rate; the H.264 choice stays stored.
    if (!IsAV1()) s->WriteString(kSection, u"SampleRate", Shown(SampleRateBox));
    s->WriteBool(kSection, u"PanScan", PanScan);
    s->WriteString(kSection, u"PreviewLen", PreviewLen);
    s->WriteBool(kSection, u"LossLess", Checked(LosslessCheck));
    s->WriteBool(kSection, u"HWAcc", Checked(HardwareCheck));
    s->WriteBool(kSection, u"FastDec", Checked(FastDecodeCheck));
    s->WriteBool(kSection, u"MotionBlur", MotionBlur);
    s->WriteString(kSection, u"MotionBlurFreq", MotionBlurFreq);
    s->WriteString(kSection, u"MotionBlurDecay", MotionBlurDecay);
  }
  // Independent of the settings tree: the project gets the output text even when there are no
  // settings to write. ApplyProfile starts from this value the next time.
  if (Args.Project) Args.Project->WriteString(u"Main", u"opt_vidmp4fn", GetOutputText());
  if (s) s->WriteInteger(kSection, u"FormatIdx", IsAV1() ? 1 : 0);
}

// ---- Visibility -----------------------------------------------------------------------------

bool TKroEncoderOptionsFrame::CanFastDecode() {
  // Hardware encoding counts only for H.264, because its check box is hidden for AV1 and may still
  // be checked from before.
  return !(Checked(HardwareCheck) && !IsAV1()) && !Checked(LosslessCheck) && !MotionBlur;
}

void TKroEncoderOptionsFrame::SetCustomShown(bool shown) {
  FCustomShown = shown;
  SetLinkText(CustomLink, TrV(shown ? u"HideCustom" : u"ShowCustom"));
  UpdateVisibility();
}

// Decides every line's visibility from the current state, so it can be called after any change and
// in any order of changes.
void TKroEncoderOptionsFrame::UpdateVisibility() {
  const bool custom = FCustomShown, normal = LowCompIdx == 0, av1 = IsAV1();
  const bool bitrateMode = ComboIndex(ModeBox) == 1;
  SetLineVisible(QualityBox, !custom);
  SetLineVisible(FrameRateBox, !custom);
  SetLineVisible(HardwareCheck, !av1);
  if (VideoHeader) VideoHeader->SetVisible(custom);
  if (AudioHeader) AudioHeader->SetVisible(custom);
  SetLineVisible(CustomFrameRateBox, custom);
  SetLineVisible(AudioRateBox, custom);
  SetLineVisible(SampleRateBox, custom);
  SetLineVisible(ModeBox, custom && normal);
  // The quality and bitrate lines exclude each other through bitrateMode. Both are hidden in the
  // simple view and when LowCompIdx is not 0.
  SetLineVisible(QualityEdit, custom && normal && !bitrateMode);
  SetLineVisible(BitrateEdit, custom && normal && bitrateMode);
  SetLineVisible(LosslessCheck, custom && normal && !av1);
  SetLineVisible(FastDecodeCheck, custom && CanFastDecode());
  // Lossless needs no rate: its controls rest while it is checked.
  const bool rated = !Checked(LosslessCheck);
  SetLineEnabled(ModeBox, rated);
  SetLineEnabled(QualityEdit, rated);
  SetLineEnabled(BitrateEdit, rated);
  // Comes after all the visibility changes, so the list is laid out once for the final set of
  // lines.
  Relayout();
}

// The columns that follow the texts' widths, which are known once the form's font is
// applied: the information icons right after their check boxes, and the player advice
// as one sentence.
void TKroEncoderOptionsFrame::UpdateTextColumns() {
  const int32_t left = Scale(12);
  for (auto [check, format] : {std::pair{HardwareCheck, 5}, std::pair{LosslessCheck, 6}}) {
    // The icon starts after the check box's text, with 28 units for the box and a gap: at scale 1,
    // a text of 100 gives columns at 190, 318 and 342.
    const int32_t x = Scale(190) + TextWidth(check) + Scale(28);
    const int32_t columns[] = {Scale(190), x, x + Scale(24)};
    TOptionsLineFormat* f = Options->GetLineFormat(format);
    // This runs at each relayout; without the Clear the old columns would stay and the new ones be
    // added behind them.
    f->Clear();
    f->AddColumns(columns, 3);
  }
  // Each piece starts where the one before ends: at scale 1, widths of 80 and 25 give columns at
  // 12, 92 and 117.
  const int32_t x1 = left + TextWidth(FPlayersBefore);
  const int32_t x2 = x1 + TextWidth(PlayerLink);
  const int32_t footer[] = {left, x1, x2, x2 + TextWidth(FPlayersAfter) + Scale(4)};
  TOptionsLineFormat* f = Options->GetLineFormat(4);
  f->Clear();
  f->AddColumns(footer, 4);
}

void TKroEncoderOptionsFrame::Relayout() {
  // Resized can come before BuildControls has made the list.
  if (!Options) return;
  UpdateTextColumns();
  Options->Relayout(0);
}

void TKroEncoderOptionsFrame::Resized() {
  TFrameDialogForm::Resized();
  Relayout();
}

// ---- Notifications ----------------------------------------------------------------------------

void TKroEncoderOptionsFrame::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  auto* control = dynamic_cast<TFrameControl*>(sender);
  const bool watched = control && std::find(FWatched.begin(), FWatched.end(), control) != FWatched.end();
  // The pointer is dropped at once, so that Destroy does not later unsubscribe from a control that
  // is gone.
  if (watched && value == fnDestroyed) {
    FWatched.erase(std::find(FWatched.begin(), FWatched.end(), control));
    return;
  }
  if (watched) {
    auto captionOf = [](TComboProp* box) -> TFrameControl* {
      return box && box->Button ? box->Button->GetCaption() : nullptr;
    };
    auto editorOf = [](TOptionsProp* prop) -> TFrameControl* { return prop ? prop->Editor : nullptr; };
    if (value == fnContentChanged && !FLoading) {
      if (control == captionOf(QualityBox)) {
        // A quality level is a shortcut: it writes its numbers from the H.264 profile into the
        // custom quality and audio rate, so switching to the custom view starts from them.
        const int32_t level = ComboIndex(QualityBox);
        if (QualityEdit) QualityEdit->SetValue(IntToText(GetVideoQualityLevel(FProfileHD.Get(), level)));
        if (AudioRateBox) AudioRateBox->ShowText(IntToText(GetAudioBitrateLevel(FProfileHD.Get(), level)));
      } else if (control == captionOf(FrameRateBox) || control == captionOf(CustomFrameRateBox)) {
        // Setting the other box raises a change of its own, which would come back here; the flag
        // ends that loop after one step.
        if (!FFpsSync) {
          FFpsSync = true;
          const bool simple = control == captionOf(FrameRateBox);
          TComboProp* to = simple ? CustomFrameRateBox : FrameRateBox;
          if (to) to->ShowText(Shown(simple ? FrameRateBox : CustomFrameRateBox));
          FFpsSync = false;
        }
      } else if (control == captionOf(FormatBox)) {
        // The profile goes first, then the visibility, since the hardware and lossless lines are
        // hidden for AV1.
        ApplyProfile();
        UpdateVisibility();
      } else if (control == captionOf(ModeBox) || control == editorOf(LosslessCheck) ||
                 control == editorOf(HardwareCheck)) {
        UpdateVisibility();
      }
    } else if (value == fnFocusChanged && control == editorOf(QualityEdit) && !control->Focused) {
      // The slider keeps a whole number in normal form as typed: one outside the range
      // is brought to its nearer end when the box is left.
      const std::u16string text = QualityText();
      // Written only when it differs, so leaving the box with a valid number causes no content
      // change.
      if (text != ValueOf(QualityEdit)) QualityEdit->SetValue(text);
    } else if (value == fnClick) {
      if (control == editorOf(CustomLink)) {
        SetCustomShown(!FCustomShown);
      } else if (control == editorOf(BrowseButton)) {
        Browse();
      } else if (control == editorOf(PlayerLink)) {
        RunShellCommand(kVlcSite);
      }
    }
    // Events of watched controls end here and are not passed to the base class, whether or not one
    // of the cases above applied.
    return;
  }
  if (value == fnClick && OkButton && sender == OkButton) {
    PressOk();
    return;
  }
  TFrameDialogForm::HandleEvent(sender, value, param);
}

void TKroEncoderOptionsFrame::Browse() {
  if (Args.SingleOutput) {
    // The file dialogs come from factories that may be unset, and then the button does nothing. A
    // cancelled dialog leaves the edit unchanged.
    if (!SaveDialogFactory) return;
    Ref<TFrameFormSaveDialog> dialog = Ref<TFrameFormSaveDialog>::Adopt(SaveDialogFactory(Services));
    if (!dialog) return;
    dialog->Filter = SaveFilter;
    dialog->FilterIndex = 1;
    dialog->DefaultExt = SaveDefaultExt;
    dialog->FileName = GetOutputText();
    if (dialog->Execute() && OutputEdit) OutputEdit->SetValue(dialog->FileName);
  } else {
    if (!FolderDialogFactory) return;
    Ref<TFrameFormFolderDialog> dialog = Ref<TFrameFormFolderDialog>::Adopt(FolderDialogFactory(Services));
    if (!dialog) return;
    dialog->Folder = GetOutputText();
    if (dialog->Execute() && OutputEdit) OutputEdit->SetValue(IncludeTrailingBackslash(dialog->Folder));
  }
}

// With several outputs a text that is not empty ends in a separator here, whether or not the user
// typed one. An empty text stays empty, so that it does not turn into the root folder.
std::u16string TKroEncoderOptionsFrame::GetOutputText() {
  std::u16string text = ValueOf(OutputEdit);
  return Args.SingleOutput || text.empty() ? text : IncludeTrailingBackslash(text);
}

// ---- OK and Cancel ------------------------------------------------------------------------------

std::u16string TKroEncoderOptionsFrame::CompleteOutputText() {
  std::u16string text = GetOutputText();
  // An empty folder text stays empty on purpose; PressOk refuses it with a message.
  if (!Args.SingleOutput) return text.empty() ? text : IncludeTrailingBackslash(ExpandFileName(text));
  if (text.empty()) return FProposedName;
  text = ExpandFileName(text);
  // The name of an existing folder means "into this folder": if "/v" is a folder, it becomes "/v/"
  // and gets the proposed title below.
  if (!IsPathSeparator(text.back()) && DirectoryExists(text)) text += u'/';
  const std::u16string ext = u"." + CurrentExt();
  // A folder alone or a name with nothing before its extension gets a title. With the proposal
  // "/out/holiday.mp4", the text "/v/" becomes "/v/holiday.mp4".
  if (IsPathSeparator(text.back()) || ChangeFileExt(ExtractFileName(text), u"").empty()) {
    const std::u16string folder = IsPathSeparator(text.back()) ? text : ExtractFileDir(text, true);
    std::u16string title = ChangeFileExt(ExtractFileName(FProposedName), u"");
    if (title.empty()) title = u"video";
    return folder + title + ext;
  }
  // The encoder writes the profile's extension: the checks look at that name.
  return ChangeFileExt(text, ext);
}

// Goes through the checks in turn; the first one that fails, or a question not answered with Yes,
// returns false and leaves the dialog open. Nothing is accepted before the end.
bool TKroEncoderOptionsFrame::PressOk() {
  const std::u16string text = CompleteOutputText();
  // The completed name goes back into the edit because CollectParamSettings and SaveSettings read
  // it from there. They then use the same name that was checked here.
  if (OutputEdit && text != GetOutputText()) OutputEdit->SetValue(text);
  const std::u16string yes = Tr(u"CommonDialogs", u"Yes"), cancel = Tr(u"Common", u"BtnCancel");
  const std::u16string ok = Tr(u"Common", u"BtnOK");
  // A name with control characters cannot be passed on to the encoder.
  if (!IsParamLineSafeName(text)) {
    Ask(Services, Tr(u"Messages", u"OutputName_Invalid"), Tr(u"Messages", u"Caption_Error"), {ok}, sikError);
    return false;
  }
  const std::u16string folder = Args.SingleOutput ? ExtractFileDir(text, true) : text;
  // Deleting a task deletes its folder with everything in it: no output goes there.
  if (folder.empty() || LiesInTaskFolder(folder)) {
    Ask(Services, Tr(u"Messages", u"OutputFolder_AccessError"), Args.Caption, {ok}, sikError);
    return false;
  }
  // The actual files to be written, which the source, replace and lock checks below all use.
  const std::vector<std::u16string> outputs = TaskOutputs(text);
  // A clip of the task itself is refused before the replace question, whose Yes would
  // lose it.
  const TFileNameSet sources = TaskSources();
  for (const std::u16string& output : outputs)
    if (sources.Contains(output)) {
      Ask(Services, Tr(u"Messages", u"OutputIsSource") + u"\r" + output, Tr(u"Messages", u"Caption_Error"), {ok},
          sikError);
      return false;
    }
  if (Args.SingleOutput && FileExists(text)) {
    if (Ask(Services, u"\"" + text + u"\"\r" + TrV(u"ConfirmReplace"), Args.Caption, {yes, cancel}, sikWarning) != 0)
      return false;
  }
  // Outputs that exist, and outputs that a task waiting in the task list also writes or
  // reads: two tasks would otherwise write one file one after the other. A single
  // output that exists was asked about above.
  TFileNameSet claimed;
  CollectWaitingTaskFiles(GetProgramData()->GetTaskFolder(), ExtractFileDir(Args.ProjectFile), claimed);
  std::vector<std::u16string> existing, asked;
  for (const std::u16string& output : outputs) {
    const bool exists = FileExists(output);
    if (exists) existing.push_back(output);
    // A single output is asked about again only when a waiting task claims it too; with several
    // outputs, an existing or a claimed file is enough.
    if ((exists && !Args.SingleOutput) || claimed.Contains(output)) asked.push_back(output);
  }
  if (!asked.empty() &&
      Ask(Services, Tr(u"Messages", u"OutputFileExists") + u"\r\n\r\n" + NameList(asked), Args.Caption,
          {yes, cancel}, sikWarning) != 0)
    return false;
  // Comes after the questions, so the scratch file is made only once the user has agreed to the
  // names.
  if (!FolderWritable(folder)) {
    std::u16string text = Tr(u"Messages", u"OutputFolder_AccessError");
    // A folder that is not there is the likelier cause: the message says so.
    if (!DirectoryExists(folder))
      text += u"\r\n" + ReplaceDoubleHash(Translate(u"Messages", u"OutputFolder_NotFound",
                                                     u"The folder ## does not exist."),
                                           ExcludeTrailingBackslash(folder));
    Ask(Services, text, Args.Caption, {ok}, sikError);
    return false;
  }
  // Files that can be written are removed, so only the blocked ones are left to report. Going
  // backwards keeps an erase from shifting entries not yet visited.
  for (size_t i = existing.size(); i-- > 0;)
    if (CanOpenForWriting(existing[i])) existing.erase(existing.begin() + i);
  if (!existing.empty()) {
    Ask(Services,
        Tr(u"Messages", u"CantCreatePreview1a") + u"\r" + NameList(existing) + u"\r\r" +
            Tr(u"Messages", u"CantCreatePreview1b") + u"\r" + Tr(u"Messages", u"CantCreatePreview1c"),
        Tr(u"Messages", u"Caption_Error"), {ok}, sikError);
    return false;
  }
  // OK is disabled so that a second click cannot run the checks again while the dialog closes.
  if (OkButton) OkButton->SetEnabled(false);
  // Read after the dialog by RunEncoderOptions, and by Destroy, which keeps a temporary project
  // once this is set.
  FAccepted = true;
  if (Services) Services->EndModal(1);
  return true;
}

std::vector<std::u16string> TKroEncoderOptionsFrame::TaskOutputs(const std::u16string& text) {
  // PressOk passes a completed text, so a single output already has the profile's extension.
  if (Args.SingleOutput) return {text};
  // The task takes the clips that exist and names their outputs as here.
  std::vector<std::u16string> clips;
  for (const std::u16string& input : Args.InputFiles)
    if (FileExists(input)) clips.push_back(input);
  std::vector<std::u16string> outputs = MakeTaskOutputNames(text, clips);
  const std::u16string ext = u"." + CurrentExt();
  for (std::u16string& output : outputs) output = ChangeFileExt(output, ext);
  return outputs;
}

// Unlike TaskOutputs, this also takes inputs that do not exist at the moment, and adds the files
// that the project itself refers to.
TFileNameSet TKroEncoderOptionsFrame::TaskSources() {
  TFileNameSet sources;
  for (const std::u16string& input : Args.InputFiles) sources.Add(input);
  for (const std::u16string& file : ProjectFileNames(Args.Project)) sources.Add(file);
  return sources;
}

void TKroEncoderOptionsFrame::PressCancel() {
  // Any result other than 1 counts as cancelled in RunEncoderOptions, and FAccepted stays false.
  if (Services) Services->EndModal(0);
}

// ---- The parameter line ------------------------------------------------------------------------

TParamLineSettings TKroEncoderOptionsFrame::CollectParamSettings() {
  TParamLineSettings p;
  p.ProjectFile = Args.ProjectFile;
  p.OutputText = GetOutputText();
  p.OutputIsFolder = !Args.SingleOutput;
  p.OutputFolder = Args.DefaultOutputFolder;
  p.OutputBaseName = FDefaultOutputName;
  p.ForbiddenFolder = FForbidden;
  p.CustomView = FCustomShown;
  p.UseAV1 = IsAV1();
  p.Hardware = Checked(HardwareCheck);
  p.VendorPrefix = GetHWEncoderPrefix();
  p.PanScan = PanScan;
  p.FastDecode = Checked(FastDecodeCheck);
  p.FastDecodeAllowed = CanFastDecode();
  // Index 0 is "Auto"; a box that shows no known item gives -1 and counts as automatic too.
  p.FrameRateAuto = ComboIndex(FrameRateBox) <= 0;
  p.SimpleFrameRateCaption = Shown(FrameRateBox);
  // A box without a recognised choice gives -1, which is raised to the first level.
  p.QualityLevel = std::max(0, ComboIndex(QualityBox));
  p.QualityCaption = Shown(QualityBox);
  p.MotionBlurLevel = MotionBlurIdx;
  p.WidthText = Width;
  p.HeightText = Height;
  p.CustomFrameRateCaption = Shown(CustomFrameRateBox);
  p.LowCompressionCodec = LowCompIdx == 1;
  p.Lossless = Checked(LosslessCheck);
  p.LosslessCaption = TrV(u"LossLessCheck");
  p.BitrateMode = ComboIndex(ModeBox) == 1;
  p.ModeCaption = Shown(ModeBox);
  p.BitrateText = BitrateText();
  p.QualityText = QualityText();
  p.AudioBitrateText = Shown(AudioRateBox);
  p.SampleRateText = Shown(SampleRateBox);
  p.MotionBlurChecked = MotionBlur;
  p.MotionBlurFramesText = MotionBlurFreq;
  p.MotionBlurFadeText = MotionBlurDecay;
  p.MotionBlurAllowed = Args.MotionBlurAllowed;
  p.NoHardwareNote = TrV(u"NoHW");
  return p;
}

// Reads the live controls, so it must run before the panel is destroyed. The error text is
// optional and is written only on failure.
bool TKroEncoderOptionsFrame::BuildJob(TParamLineFields& job, std::u16string* error) {
  const TParamLineSettings settings = CollectParamSettings();
  TParamLineBuilder builder(settings, Profile());
  if (builder.Build(job)) return true;
  if (error) *error = builder.Error();
  return false;
}

bool TKroEncoderOptionsFrame::BuildParamLine(std::u16string& line, std::u16string* error) {
  // Cleared first, so a failed build leaves an empty line and not the caller's old text.
  line.clear();
  TParamLineFields job;
  if (!BuildJob(job, error)) return false;
  line = FormatParamLine(job);
  return true;
}

// ---- Clean-up ----------------------------------------------------------------------------------

void TKroEncoderOptionsFrame::Destroy() {
  // The list holds only controls that still exist, because HandleEvent removes each one on its
  // destroy notice. The panel unsubscribes so that none of them notifies it during the rest of the
  // clean-up.
  for (TFrameControl* c : FWatched) c->GetEvents()->UnsubscribeAll(this);
  FWatched.clear();
  // Saving and deleting happen once, even if Destroy is entered again.
  if (!FSaved) {
    FSaved = true;
    // Must come before the base class's Destroy, while the edits and boxes can still be read.
    SaveSettings();
    // A project made for this dialog alone in the private temporary root goes when the
    // dialog is cancelled; nothing outside that root is ever deleted here.
    const std::u16string root = GetTempRoot();
    // The project's own folder must be the temporary root itself: a project in a subfolder of it
    // is kept, as is one whose dialog was accepted.
    if (!FAccepted && !root.empty() && !Args.ProjectFile.empty() &&
        SameFileName(ExtractFileDir(Args.ProjectFile, true), IncludeTrailingBackslash(root)) &&
        FileExists(Args.ProjectFile))
      ForceDeleteFile(Args.ProjectFile);
  }
  FProfileHD.Reset();
  FProfileAV1.Reset();
  TFrameDialogForm::Destroy();
}

// ---- The dialog ----------------------------------------------------------------------------------

namespace {

// The modal dialog; on OK the panel makes the job's choices.
bool RunEncoderOptions(const TEncoderOptionsArgs& args, TParamLineFields& job) {
  TFormServices* made = CreateDialogServices(fkDialog);
  if (!made) return false;
  Ref<TFormServices> services = Ref<TFormServices>::Adopt(made);
  auto* frame = Create<TKroEncoderOptionsFrame>(services->RootControl, true, true, true);
  // Holds the panel beyond the end of the modal loop, so that its controls can still be read for
  // the job.
  Ref<TKroEncoderOptionsFrame> keep = Ref<TKroEncoderOptionsFrame>::Adopt(frame);
  frame->Setup(args);
  if (args.Owner) {
    TRect bounds;
    GetFormBounds(args.Owner, bounds);
    services->CenterInRect(bounds);
  }
  // The caller gets the panel after Setup has filled it and before it is shown, so changes made in
  // the callback act on loaded values.
  if (args.Callback) args.Callback(frame);
  const int32_t result =
      EncoderOptionsAnswerHook ? EncoderOptionsAnswerHook(frame) : ShowModalForm(services.Get(), args.Owner);
  bool answer = false;
  // Both are required: a form ended with 1 by some other way than PressOk has not passed the
  // output checks.
  if (result == 1 && frame->Accepted()) {
    std::u16string error;
    // Has to happen before the two resets below, which free the controls that BuildJob reads.
    answer = frame->BuildJob(job, &error);
    if (!answer)
      Ask(args.Owner, error, Translate(u"Messages", u"Caption_Error"), {Translate(u"Common", u"BtnOK")}, sikError);
  }
  // Freeing the form frees the panel, whose clean-up saves the settings.
  keep.Reset();
  services.Reset();
  return answer;
}

}  // namespace

bool ShowEncoderOptions(TFormServices* owner, int32_t mode, const std::u16string& projectFile,
                        const std::u16string& defaultOutputFolder, const std::u16string& profilesFolder,
                        const std::u16string& forbiddenFolder, const std::u16string& caption,
                        bool motionBlurAllowed, TIniFile* projectTree, TIniFile* settingsTree,
                        TEncoderOptionsCallback callback, std::u16string& params, bool converter,
                        bool singleOutput, const std::vector<std::u16string>& inputFiles) {
  // Cleared first, so a cancelled or failed dialog leaves the caller with an empty text.
  params.clear();
  TEncoderOptionsArgs args{owner,       mode,         projectFile, defaultOutputFolder, profilesFolder,
                           forbiddenFolder, caption,  motionBlurAllowed, projectTree, settingsTree,
                           callback,    converter,    singleOutput, inputFiles};
  // A set hook answers without any window being made, and its text is returned exactly as given.
  if (EncoderOptionsHook) {
    TEncoderOptionsRequest request;
    request.Args = args;
    if (!EncoderOptionsHook(request)) return false;
    params = request.Params;
    return true;
  }
  TParamLineFields job;
  if (!RunEncoderOptions(args, job)) return false;
  // The dialog yields fields; this form of the call turns them into the one-line text, while the
  // one below hands the fields over directly.
  params = FormatParamLine(job);
  return true;
}

bool ShowEncoderOptions(const TEncoderOptionsArgs& args, TParamLineFields& job) {
  // Resets the caller's fields, so a false result leaves nothing from an earlier job in them.
  job = TParamLineFields();
  if (EncoderOptionsHook) {
    TEncoderOptionsRequest request;
    request.Args = args;
    if (!EncoderOptionsHook(request)) return false;
    // The hook answers with a text line, which is read back into fields here to match what the
    // dialog itself would deliver.
    ReadParamLine(request.Params, job);
    return true;
  }
  return RunEncoderOptions(args, job);
}

}  // namespace qv

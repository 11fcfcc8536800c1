// The encoder options dialog the converter shows before it creates a task: where the
// output goes (one file, or a folder for one output per input) and how it is encoded
// (quality, frame rate, H.264 or AV1, hardware encoding, and a custom section with rate
// control, lossless, fast decode and audio). Lists and defaults come from the two
// encoder profiles "encoder-hd.ini" and "encoder-av1.ini"; the user's choices are kept
// in the settings tree's [EncoderOptions_HD]. The job's choices are made by
// TParamLineBuilder from the panel's state.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "controls/FrameDialogForm.h"
#include "core/RefObject.h"
#include "encoding/OutputNaming.h"
#include "encoding/ParamLine.h"

namespace qv {

class TComboProp;
class TFrameButton;
class TFrameFormSaveDialog;
class TFrameOptionsList;
class TIniFile;
class TOptionsLine;
class TOptionsProp;
class TKroEncoderOptionsFrame;

// Told the panel once it is built, before the dialog shows (nil for none).
using TEncoderOptionsCallback = void (*)(TKroEncoderOptionsFrame* frame);

// Everything ShowEncoderOptions is given.
struct TEncoderOptionsArgs {
  TFormServices* Owner = nullptr;
  int32_t Mode = 0;  // 0: the H.264/AV1 profile pair
  std::u16string ProjectFile;
  std::u16string DefaultOutputFolder;
  std::u16string ProfilesFolder;  // holds encoder-hd.ini and encoder-av1.ini
  // A path whose folder part no output name may hold.
  std::u16string ForbiddenFolder;
  std::u16string Caption;  // of the questions the dialog asks
  bool MotionBlurAllowed = true;
  TIniFile* Project = nullptr;   // the project's tree; receives [Main] opt_vidmp4fn
  TIniFile* Settings = nullptr;  // the encoder settings tree; receives [EncoderOptions_HD]
  TEncoderOptionsCallback Callback = nullptr;
  bool Converter = true;
  bool SingleOutput = true;  // clear: one output per input, in one folder
  std::vector<std::u16string> InputFiles;
};

// The request a test or a headless caller answers instead of the dialog: true for OK,
// with Params filled.
struct TEncoderOptionsRequest {
  TEncoderOptionsArgs Args;
  std::u16string Params;
};
using TEncoderOptionsHook = bool (*)(TEncoderOptionsRequest& request);
// When set, ShowEncoderOptions shows nothing and answers what the hook answers.
extern TEncoderOptionsHook EncoderOptionsHook;
// When set, the dialog is built on its form as usual, but instead of the modal run the
// hook answers for the user: it may change controls and call PressOk or PressCancel
// and returns the modal result (1 OK). The settings are saved as after a real run.
using TEncoderOptionsAnswerHook = int32_t (*)(TKroEncoderOptionsFrame* frame);
extern TEncoderOptionsAnswerHook EncoderOptionsAnswerHook;

class TKroEncoderOptionsFrame : public TFrameDialogForm {
  QV_CLASS(TKroEncoderOptionsFrame, TFrameDialogForm)
 public:
  using TFrameDialogForm::TFrameDialogForm;

  // Stores the inputs, builds the controls from the profiles and loads the settings.
  void Setup(const TEncoderOptionsArgs& args);
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Resized() override;

  // Refreshes what depends on the current profile: output name, sample rates, the
  // browse button's save filter.
  void ApplyProfile();
  bool IsAV1();
  bool IsCustom() const { return FCustomShown; }
  bool CanFastDecode();
  // The output box's text; a folder ends with a separator.
  std::u16string GetOutputText();
  // The output as OK takes it: absolute (a relative name is taken in the working
  // folder); a single output named by a folder, or without a base name, becomes that
  // folder with the proposed file name; a single output gets the profile's extension.
  std::u16string CompleteOutputText();
  void SetCustomShown(bool shown);
  // The files the task will write for that output text: the file itself, or in a
  // folder one per existing input, named as the task names them, with the profile's
  // extension.
  std::vector<std::u16string> TaskOutputs(const std::u16string& text);
  // The files the task reads: the inputs and every file of the project.
  TFileNameSet TaskSources();

  // The panel's state as the line builder takes it.
  TParamLineSettings CollectParamSettings();
  // Makes the job's choices from the panel's state; false with the reason in error.
  bool BuildJob(TParamLineFields& job, std::u16string* error = nullptr);
  // The same as a line.
  bool BuildParamLine(std::u16string& line, std::u16string* error = nullptr);

  // What the OK button does: the checks of the output, then the close with OK. False
  // when a check stopped it (the dialog stays open).
  bool PressOk();
  void PressCancel();
  bool Accepted() const { return FAccepted; }
  // The current profile (the AV1 one while AV1 is chosen).
  TIniFile* Profile();
  // The custom quality (slider edit, 0..150) and video bit rate (spin edit, 100..99999)
  // as whole numbers brought into their ranges; a text that is no number as it stands.
  std::u16string QualityText();
  std::u16string BitrateText();

  TEncoderOptionsArgs Args;
  TFrameOptionsList* Options = nullptr;  // children of the client panel's tree
  TOptionsLine* OutputHeader = nullptr;
  TOptionsLine* VideoHeader = nullptr;  // the custom section's group headings
  TOptionsLine* AudioHeader = nullptr;
  TOptionsProp* OutputEdit = nullptr;
  TOptionsProp* BrowseButton = nullptr;
  TComboProp* QualityBox = nullptr;
  TComboProp* FrameRateBox = nullptr;
  TComboProp* FormatBox = nullptr;
  TOptionsProp* HardwareCheck = nullptr;
  TOptionsProp* CustomLink = nullptr;
  TComboProp* CustomFrameRateBox = nullptr;
  TComboProp* ModeBox = nullptr;
  TOptionsProp* QualityEdit = nullptr;
  TOptionsProp* BitrateEdit = nullptr;
  TOptionsProp* LosslessCheck = nullptr;
  TOptionsProp* FastDecodeCheck = nullptr;
  TComboProp* AudioRateBox = nullptr;
  TComboProp* SampleRateBox = nullptr;
  TOptionsProp* PlayerLink = nullptr;
  TFrameButton* OkButton = nullptr;  // on the buttons panel
  TFrameButton* CancelButton = nullptr;

  // Settings without a visible control in this configuration.
  int32_t PresetIdx = 0, LowCompIdx = 0, MotionBlurIdx = 0;
  std::u16string Width, Height, PreviewLen, MotionBlurFreq, MotionBlurDecay;
  bool SizeLock = true, PanScan = true, MotionBlur = false;
  float Aspect = 16.0f / 9.0f;
  std::vector<std::u16string> PresetSizes;  // "Auto", the profile's presets, "Custom"

  // The save dialog's set-up for the browse button.
  std::u16string SaveFilter, SaveDefaultExt;

 protected:
  void Destroy() override;

 private:
  void BuildControls();
  void LoadSettings();
  void SaveSettings();
  void UpdateVisibility();
  void Browse();
  void WatchCaption(TComboProp* box);
  void Watch(TOptionsProp* prop, int32_t event);
  std::u16string Setting(const std::u16string& key, const std::u16string& def);
  int32_t SettingInt(const std::u16string& key, int32_t def);
  bool SettingBool(const std::u16string& key, bool def);
  void Relayout();
  void UpdateTextColumns();
  std::u16string CurrentExt();
  TOptionsProp* FPlayersBefore = nullptr;  // the texts around the VLC link
  TOptionsProp* FPlayersAfter = nullptr;
  std::u16string FDefaultOutputName;  // the project's folder and its name
  std::u16string FProposedName;       // the output name the profile refresh made
  std::u16string FForbidden;          // the forbidden folder, with its separator
  bool FAccepted = false;
  bool FSaved = false;
  bool FCustomShown = false;
  bool FLoading = false;
  bool FFpsSync = false;
  Ref<TIniFile> FProfileHD, FProfileAV1;
  std::vector<TFrameControl*> FWatched;
};

// Shows the dialog modally over the owner (centred on it); on OK builds the parameter
// line into params and answers true, else params is empty. The panel's clean-up saves
// the settings either way. projectTree and settingsTree stay the caller's.
bool ShowEncoderOptions(TFormServices* owner, int32_t mode, const std::u16string& projectFile,
                        const std::u16string& defaultOutputFolder, const std::u16string& profilesFolder,
                        const std::u16string& forbiddenFolder, const std::u16string& caption,
                        bool motionBlurAllowed, TIniFile* projectTree, TIniFile* settingsTree,
                        TEncoderOptionsCallback callback, std::u16string& params, bool converter,
                        bool singleOutput, const std::vector<std::u16string>& inputFiles);
// The same with the job's choices as the result; a request hook's answer is read as a
// line (ReadParamLine).
bool ShowEncoderOptions(const TEncoderOptionsArgs& args, TParamLineFields& job);

}  // namespace qv

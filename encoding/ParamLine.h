// An encode's choices: TParamLineFields, which the encoder options and the task tool
// make and the encoding run takes, and its stored form, the parameter line: one text
// of 23 fields separated by "|", as a task's "TaskData" holds it and the "-encoder"
// mode is given it.
//
//  0 project file(s, "?"-separated)   1 mode           2 output name(s)
//  3,4 HTML5 element size or texts   5-8 reserved      9,10 frame size
// 11 audio encoder  12 video encoder  13 quality value  14,15 frame rate or "auto"
// 16 audio bit rate 17 sample rate    18 preview length 19 flags
// 20 quality option 21 extra options  22 description
#pragma once
#include <cstdint>
#include <string>

namespace qv {

class TIniFile;

constexpr int32_t kParamLineFieldCount = 23;

// Flags of field 19.
constexpr int32_t kParamCorrRGB = 1;
constexpr int32_t kParamPanScan = 2;
constexpr int32_t kParamLossless = 32;
constexpr int32_t kParamQualityScale = 64;
constexpr int32_t kParamPlayerControls = 128;  // mode 4; mode 5: Blu-ray
constexpr int32_t kParamAutoplay = 256;         // mode 4; mode 3: keep the encoded file
constexpr int32_t kParamLoop = 512;
constexpr int32_t kParamNoHardware = 1024;

// The encoder options panel's state as plain data: the panel fills it from its
// controls, the headless task tool fills it itself.
struct TParamLineSettings {
  std::u16string ProjectFile;
  // The output text (a folder ends with a separator) and whether it names a folder.
  std::u16string OutputText;
  bool OutputIsFolder = false;
  // What a new output name is made from when the output text is rejected.
  std::u16string OutputFolder;
  std::u16string OutputBaseName;
  std::u16string ForbiddenFolder;

  bool CustomView = false;  // the custom section shown
  bool UseAV1 = false;
  bool Hardware = false;    // hardware encoding checked
  std::u16string VendorPrefix;  // GetHWEncoderPrefix, given so that tests can choose
  bool PanScan = false;
  bool FastDecode = false;
  bool FastDecodeAllowed = false;

  // Simple view.
  bool FrameRateAuto = true;             // the frame-rate box shows "Auto"
  std::u16string SimpleFrameRateCaption;  // e.g. "25 fps"
  int32_t QualityLevel = 0;
  std::u16string QualityCaption;
  int32_t MotionBlurLevel = 0;

  // Custom view.
  std::u16string WidthText, HeightText;
  std::u16string CustomFrameRateCaption;
  bool LowCompressionCodec = false;
  bool Lossless = false;
  std::u16string LosslessCaption;
  bool BitrateMode = false;
  std::u16string ModeCaption;
  std::u16string BitrateText, QualityText;
  std::u16string AudioBitrateText, SampleRateText;
  bool MotionBlurChecked = false;
  std::u16string MotionBlurFramesText, MotionBlurFadeText;

  bool MotionBlurAllowed = false;
  std::u16string NoHardwareNote = u"NoHW";
};

// What the hardware test set-up is given: the prefixed encoder and the values of the
// line so far. It answers whether the encoder opened.
struct THardwareProbe {
  std::u16string ProjectFile;
  std::u16string VideoEncoder, AudioEncoder, QualityOption, ExtraOptions;
  int32_t Width = 0, Height = 0, Quality = 0, FpsNum = 0, FpsDen = 0;
  int32_t AudioBitrate = 256, SampleRate = 44100, Flags = 0;
};
using THardwareProbeHook = bool (*)(const THardwareProbe& probe);
// By default the encoder is test-opened (ProbeHardwareEncoder); the encoding job may
// install a full test encode. nil counts every hardware encoder as unavailable.
extern THardwareProbeHook HardwareProbeHook;

struct TParamLineFields;

class TParamLineBuilder {
 public:
  // profile: the current encoder profile (H.264 or AV1).
  TParamLineBuilder(const TParamLineSettings& settings, const TIniFile* profile);
  // Makes the job's choices and writes the motion-blur options into the project file.
  // False, with Error() set and nothing written, when a name cannot travel in a line or
  // the project cannot be read or saved.
  bool Build(TParamLineFields& job);
  // The same as a line (FormatParamLine).
  bool Build(std::u16string& line);
  const std::u16string& Error() const { return FError; }

 private:
  const TParamLineSettings& S;
  const TIniFile* FProfile;
  std::u16string FError;
};

// One encode's choices, typed: what the options dialog and the task tool choose, what a
// task stores (as its line) and what the encoding run is given.
struct TParamLineFields {
  // The project and output names as the line carries them ("?"-separated, escaped:
  // EncodeParamLineName, SplitParamLineNames).
  std::u16string Project;
  int32_t Mode = 0;
  std::u16string Output;
  int32_t HtmlWidth = 0, HtmlHeight = 0;
  std::u16string Text3, Text4;  // mode 3
  std::u16string Reserved[4];
  int32_t Width = 0, Height = 0;
  std::u16string AudioEncoder, VideoEncoder;
  int32_t Quality = 0;
  // Field 13 as given when it is a number beyond 32 bits (Quality then holds the
  // nearest end of the range); "" otherwise.
  std::u16string QualityText;
  int32_t FpsNum = 0, FpsDen = 0;
  int32_t AudioBitrate = 0, SampleRate = 0;
  int32_t PreviewSeconds = 0;
  int32_t Flags = 0;
  std::u16string QualityOption, ExtraOptions, Description;
  // No HTML5 element size given (both fields blank): it takes its default size.
  bool HtmlSizeBlank = false;
  // "auto" frame-rate terms: the rate of the project's first video
  // (ResolveParamLineRate puts it in FpsNum and FpsDen).
  bool FpsNumAuto = false, FpsDenAuto = false;
};

// The fields of a line as it stands: a field that is present but not an integer takes
// its default; fields the text does not reach stay zero or empty. "auto" frame rates
// are only marked.
void ReadParamLine(const std::u16string& line, TParamLineFields& fields);
// Fills the "auto" terms of the frame rate from the first video of the (first)
// project: a show without any video plays at 25 frames a second.
void ResolveParamLineRate(TParamLineFields& fields);
// Never fails: ReadParamLine, then ResolveParamLineRate.
void ParseParamLine(const std::u16string& line, TParamLineFields& fields);
// The line of the fields, every field written; ReadParamLine reads it back as the same
// choices.
std::u16string FormatParamLine(const TParamLineFields& fields);
// A frame side as a line's size is read: odd sides round up to even; the largest number
// stays as it is (and is refused by the job as a size).
int32_t EvenFrameSide(int32_t side);
// The frame rate of the first video object of the project's slides; false when none.
bool ProjectFirstVideoRate(const std::u16string& projectFile, int32_t& num, int32_t& den);
// The size in the first video object of the project's "Slide1", unrotated.
bool ProjectFirstClipSize(const std::u16string& projectFile, int32_t& width, int32_t& height);

}  // namespace qv

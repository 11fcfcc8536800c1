/*
 * Builds, reads and writes the "|"-separated line that describes one encoding job.
 * TParamLineBuilder::Build turns settings and a profile into TParamLineFields: it picks encoder,
 * size, rate and quality, settles the output name, tries the hardware encoder, stores the motion
 * blur in the project file and only then fills the job. FormatParamLine writes the fields in the
 * order in which ReadParamLine takes them apart. ResolveParamLineRate replaces an automatic rate
 * by that of the project's first video, so ParseParamLine opens the project while ReadParamLine
 * works on the text alone.
 */
#include "encoding/ParamLine.h"

#include <cstdint>
#include <vector>

#include "core/Exceptions.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/HardwareProbe.h"
#include "encoding/OutputNaming.h"
#include "media/VideoSource.h"

namespace qv {

// Replaceable, so that a caller can put another probe in its place. Null is allowed: Build then
// treats the hardware encoder as not working.
THardwareProbeHook HardwareProbeHook = &ProbeHardwareEncoder;

namespace {

// There is at least one field, even for an empty line, and a "|" at the end adds an empty last
// one. Field numbers therefore depend on separators alone, never on content.
std::vector<std::u16string> SplitFields(const std::u16string& line) {
  std::vector<std::u16string> fields(1);
  for (char16_t c : line) {
    if (c == u'|')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

std::u16string ProfileText(const TIniFile* profile, const std::u16string& key, const std::u16string& def) {
  return profile ? profile->ReadString(u"main", key, def) : def;
}

// Text that cannot be converted returns the default, so two different defaults give two different
// answers; a real number gives the same one twice.
bool IsInteger(const std::u16string& text) {
  return TextToIntDef(text, 0) == TextToIntDef(text, 1);
}

// A decimal number that does not fit in 32 bits.
bool IsOutOfRangeNumber(const std::u16string& text) {
  // A sign alone is no number. "3000000000" consists of digits yet fails IsInteger, so it counts
  // as out of range, while "abc" does not.
  size_t i = !text.empty() && (text[0] == u'-' || text[0] == u'+') ? 1 : 0;
  if (i >= text.size()) return false;
  for (size_t j = i; j < text.size(); ++j)
    if (text[j] < u'0' || text[j] > u'9') return false;
  return !IsInteger(text);
}

// Two-digit frame-rate captions ("25 fps", "60"): 30 when not a number.
int32_t CaptionFps(const std::u16string& caption) {
  return TextToIntDef(Copy(caption, 1, 2), 30);
}

// Goes depth first in stored order: an object is tested before the objects inside it, and those
// before its next neighbour. So the result is the first video as the section lists them.
TIniObject* FindVideoObject(const TIniList* list) {
  for (TIniObject* obj = list->GetFirstObject(); obj; obj = list->GetNextObject(obj)) {
    if (obj->Value().CompareWideText(u"Video") == 0) return obj;
    if (TIniObject* inner = FindVideoObject(obj)) return inner;
  }
  return nullptr;
}

// Slides are numbered from 1 without gaps; the first missing section ends the search. The first
// video found decides alone: if it has no file name or cannot be read, later ones are not tried.
bool FirstVideoParams(const std::u16string& projectFile, bool firstSlideOnly, TVideoParams& params) {
  if (projectFile.empty()) return false;
  Ref<TIniFile> project = MakeRef<TIniFile>();
  if (!project->LoadFromFile(projectFile)) return false;
  for (int32_t k = 1;; ++k) {
    TIniList* slide = project->FindSection(u"Slide" + IntToText(k));
    if (!slide) return false;
    if (TIniObject* video = FindVideoObject(slide)) {
      std::u16string file = video->ReadString(u"FileName", std::u16string());
      if (file.empty()) return false;
      params = GetVideoParams(file);
      // One known value is enough, so a true result may still carry a width or a rate of 0.
      // Callers check the part they need.
      return params.Width > 0 || params.FrameRateNum > 0;
    }
    if (firstSlideOnly) return false;
  }
}

// True when a slide of the project holds a video object.
bool ProjectHasVideo(const std::u16string& projectFile) {
  Ref<TIniFile> project = MakeRef<TIniFile>();
  if (projectFile.empty() || !project->LoadFromFile(projectFile)) return true;  // unknown: no guess
  for (int32_t k = 1;; ++k) {
    TIniList* slide = project->FindSection(u"Slide" + IntToText(k));
    if (!slide) return false;
    if (FindVideoObject(slide)) return true;
  }
}

}  // namespace

// On false, num and den keep what the caller put in them.
bool ProjectFirstVideoRate(const std::u16string& projectFile, int32_t& num, int32_t& den) {
  TVideoParams params;
  if (!FirstVideoParams(projectFile, false, params) || params.Fps <= 0) return false;
  num = params.FrameRateNum;
  den = params.FrameRateDen;
  return true;
}

// Looks at the first slide only. The size may be 0 even on true, which is why Build tests it
// again.
bool ProjectFirstClipSize(const std::u16string& projectFile, int32_t& width, int32_t& height) {
  TVideoParams params;
  if (!FirstVideoParams(projectFile, true, params)) return false;
  width = params.Width;
  height = params.Height;
  return true;
}

TParamLineBuilder::TParamLineBuilder(const TParamLineSettings& settings, const TIniFile* profile)
    : S(settings), FProfile(profile) {}

// On false the line is left as it was and FError holds the reason.
bool TParamLineBuilder::Build(std::u16string& line) {
  TParamLineFields job;
  if (!Build(job)) return false;
  line = FormatParamLine(job);
  return true;
}

// The job is assigned only at the end, so a failure leaves the caller's fields alone. The output
// is checked before the project file is written, so a refused output does not alter the project.
bool TParamLineBuilder::Build(TParamLineFields& job) {
  FError.clear();
  // Names holding "|" or "?" travel escaped; control characters never travel.
  if (S.ProjectFile.empty() || !IsParamLineSafeName(S.ProjectFile)) {
    FError = u"The project name cannot be used: " + S.ProjectFile;
    return false;
  }

  int32_t flags = 0;
  // On by default: a missing key or a text that is no number counts as 1, and only a 0 turns it
  // off.
  if (TextToIntDef(ProfileText(FProfile, u"CorrRGB", u"1"), 1) != 0) flags |= kParamCorrRGB;
  if (S.PanScan) flags |= kParamPanScan;
  bool fpsAuto = S.FrameRateAuto;

  std::u16string prefix;
  // An empty prefix means software encoding: the keys below are then read without a prefix and the
  // probe is skipped. Custom lossless and AV1 jobs always go that way.
  if (S.Hardware && !(S.Lossless && S.CustomView) && !S.UseAV1) prefix = S.VendorPrefix;

  std::u16string videoEncoder = ProfileText(FProfile, prefix + u"CodecV", u"");
  std::u16string audioEncoder = ProfileText(FProfile, u"CodecA", u"");
  std::u16string extra = ProfileText(FProfile, u"VidCmdLine", u"");
  std::u16string qualityOption = ProfileText(FProfile, prefix + u"QualityPrefix", u"-crf");

  if (S.FastDecode && S.FastDecodeAllowed && S.CustomView)
    extra = extra.empty() ? u"-tune fastdecode" : extra + u" -tune fastdecode";

  int32_t width = 1920, height = 1080, fpsNum = 0, fpsDen = 0, quality = 0;
  std::u16string qualityText, audioBitrate, sampleRate;
  // The raw quality when it came from the quality scale, to scale again for software.
  int32_t scaleInput = -1;
  if (!S.CustomView) {
    // An unreadable first clip keeps the parser's default size rather than 0x0.
    if (!ProjectFirstClipSize(S.ProjectFile, width, height) || width <= 0 || height <= 0) {
      width = 1920;
      height = 1080;
    }
    // With an automatic rate both terms stay 0 here and the job carries the auto marks instead.
    if (!fpsAuto) FpsToRational(CaptionFps(S.SimpleFrameRateCaption), fpsNum, fpsDen);
    scaleInput = GetVideoQualityLevel(FProfile, S.QualityLevel);
    quality = GetQualityValue(FProfile, prefix, scaleInput, flags);
    qualityText = S.QualityCaption;
    audioBitrate = IntToText(GetAudioBitrateLevel(FProfile, S.QualityLevel));
    sampleRate = FProfile ? FProfile->ReadString(u"Defaults", u"SampleRate", u"") : u"";
  } else {
    ParseFrameSize(S.WidthText, S.HeightText, width, height);
    if (!fpsAuto) FpsToRational(CaptionFps(S.CustomFrameRateCaption), fpsNum, fpsDen);
    // This codec takes neither a quality nor a bitrate, so the quality is 0 and its text is left
    // out of the description.
    if (S.LowCompressionCodec) {
      quality = 0;
      videoEncoder = u"huffyuv";
    } else {
      // Lossless has no effect together with AV1: the flag stays unset and the normal quality text
      // is shown.
      bool h264Lossless = S.Lossless && !S.UseAV1;
      if (h264Lossless) flags |= kParamLossless;
      if (S.BitrateMode) {
        // In this mode the quality field carries the bitrate itself, without the flag that
        // GetQualityValue sets.
        quality = TextToIntDef(S.BitrateText, 1300);
        qualityText = S.ModeCaption + u": " + IntToText(quality);
      } else {
        scaleInput = TextToIntDef(S.QualityText, 50);
        quality = GetQualityValue(FProfile, prefix, scaleInput, flags);
        qualityText = S.ModeCaption + u": " + IntToText(scaleInput);
      }
      if (h264Lossless) qualityText = S.LosslessCaption;
    }
    audioBitrate = S.AudioBitrateText;
    sampleRate = S.SampleRateText;
  }

  // A rejected output text gets a new name; a folder keeps only its folder part. A
  // folder given for a single output gets a file of the project's name in it; the
  // folder itself is checked, not the one above it.
  std::u16string output = S.OutputText;
  if (S.OutputIsFolder || (!output.empty() && IsPathSeparator(output.back()))) {
    const std::u16string folder = OutputFolderUsable(output, S.ForbiddenFolder) ? output : S.OutputFolder;
    MakeOutputName(output, folder, S.OutputBaseName, S.ForbiddenFolder, FProfile);
  } else if (!FixOutputExt(FProfile, S.ForbiddenFolder, output)) {
    MakeOutputName(output, S.OutputFolder, S.OutputBaseName, S.ForbiddenFolder, FProfile);
  }
  // For a folder job the file name made above served only to settle on a usable folder, so it is
  // dropped again.
  if (S.OutputIsFolder) output = ExtractFileDir(output, true);
  // Needed even after MakeOutputName: when it falls back to the base name's own folder, that
  // folder has not passed OutputFolderUsable.
  if (output.empty() || output[0] != u'/' || !IsParamLineSafeName(output)) {
    FError = u"The output name cannot be used: " + output;
    return false;
  }

  std::u16string note;
  // The probe comes after size, rate, quality and options are settled, because it is given the
  // same values the job would use.
  if (!prefix.empty()) {
    note = u", HW";
    bool hardwareOk = false;
    // Without an encoder name in the profile there is nothing to probe, and the job falls back to
    // software at once.
    if (!videoEncoder.empty() && HardwareProbeHook) {
      THardwareProbe probe;
      probe.ProjectFile = S.ProjectFile;
      probe.VideoEncoder = videoEncoder;
      probe.AudioEncoder = audioEncoder;
      probe.QualityOption = qualityOption;
      probe.ExtraOptions = extra;
      probe.Width = width;
      probe.Height = height;
      probe.Quality = quality;
      // An automatic rate is tested at 30000/1001; the encode takes the project's.
      probe.FpsNum = fpsAuto ? 30000 : fpsNum;
      probe.FpsDen = fpsAuto ? 1001 : fpsDen;
      probe.AudioBitrate = TextToIntDef(audioBitrate, 256);
      probe.SampleRate = TextToIntDef(sampleRate, 44100);
      probe.Flags = flags & 127;
      hardwareOk = HardwareProbeHook(probe);
    }
    if (!hardwareOk) {
      // Encoder, quality option and quality are replaced together, as they belong to one another;
      // a value scaled for the hardware encoder would mean something else to the software one.
      qualityOption = ProfileText(FProfile, u"QualityPrefix", u"-crf");
      // The input is scaled again with the plain QualityRange. Input 50 gives 270 on a range of 34
      // to 20, but 250 on one of 40 to 10. A bitrate keeps its value.
      if (scaleInput >= 0 && !(S.CustomView && S.LowCompressionCodec))
        quality = GetQualityValue(FProfile, u"", scaleInput, flags);
      videoEncoder = ProfileText(FProfile, u"CodecV", u"");
      note = u", " + S.NoHardwareNote;
      flags |= kParamNoHardware;
    }
  }

  std::u16string description = u"[" + IntToText(width) + u"x" + IntToText(height) + u", " +
                               (S.CustomView && S.LowCompressionCodec ? std::u16string() : qualityText) + note +
                               u"]";

  // Zeros are written to the project too when blur is off, so values from an earlier job do not
  // linger there.
  int32_t blurFrames = 0, blurFade = 0;
  if (S.MotionBlurAllowed && ((!S.CustomView && S.MotionBlurLevel > 0) || (S.CustomView && S.MotionBlurChecked))) {
    if (!S.CustomView) {
      blurFrames = GetMotionBlurFrames(FProfile, S.MotionBlurLevel);
      blurFade = GetMotionBlurFade(FProfile, S.MotionBlurLevel);
    } else {
      blurFrames = TextToIntDef(S.MotionBlurFramesText, 10);
      blurFade = TextToIntDef(S.MotionBlurFadeText, 10);
    }
  }
  {
    // A project that cannot be read is left alone rather than replaced by a nearly
    // empty one holding only the two keys.
    Ref<TIniFile> project = MakeRef<TIniFile>();
    if (!project->LoadFromFile(S.ProjectFile)) {
      FError = u"The project cannot be read: " + S.ProjectFile;
      return false;
    }
    // The line has no field for motion blur, so both values reach the encoder's side through the
    // project file.
    project->WriteInteger(u"Main", u"opt_motion_blur_frames", blurFrames);
    project->WriteInteger(u"Main", u"opt_motion_blur_fade", blurFade);
    if (!project->SaveToFile(S.ProjectFile)) {
      FError = u"The project cannot be saved: " + S.ProjectFile;
      return false;
    }
  }

  // Starting from fresh fields clears whatever a reused job still held, such as a QualityText that
  // FormatParamLine would prefer to the new quality.
  job = TParamLineFields();
  job.Project = EncodeParamLineName(S.ProjectFile);
  job.Mode = 0;
  job.Output = EncodeParamLineName(output);
  // Writes the two HTML size fields empty instead of as numbers.
  job.HtmlSizeBlank = true;
  job.Width = width;
  job.Height = height;
  job.AudioEncoder = audioEncoder;
  job.VideoEncoder = videoEncoder;
  job.Quality = quality;
  job.FpsNumAuto = job.FpsDenAuto = fpsAuto;
  job.FpsNum = fpsAuto ? 0 : fpsNum;
  job.FpsDen = fpsAuto ? 0 : fpsDen;
  // As a line reads them: a text that is no number takes the default.
  job.AudioBitrate = TextToIntDef(audioBitrate, 256);
  job.SampleRate = TextToIntDef(sampleRate, 44100);
  job.PreviewSeconds = 0;
  job.Flags = flags;
  job.QualityOption = qualityOption;
  job.ExtraOptions = extra;
  job.Description = description;
  // The logged text is the same one the other Build returns.
  GetGlobalLog()->Log(u"paramsstr=" + FormatParamLine(job));
  return true;
}

// An odd side goes up by one, 1081 to 1082. The largest 32-bit value is odd as well and stays,
// since adding one would overflow.
int32_t EvenFrameSide(int32_t side) {
  return side % 2 && side < INT32_MAX ? side + 1 : side;
}

void ReadParamLine(const std::u16string& line, TParamLineFields& f) {
  f = TParamLineFields();
  std::vector<std::u16string> fields = SplitFields(line);
  int32_t count = static_cast<int32_t>(fields.size());
  auto has = [&](int32_t i) { return i < count; };
  auto text = [&](int32_t i) { return has(i) ? fields[i] : std::u16string(); };
  // A field the line does not reach gives 0, while one that is there but holds no number gives the
  // default. A line that ends before field 9 has width 0; an empty field 9 gives 1920.
  auto number = [&](int32_t i, int32_t def) { return has(i) ? TextToIntDef(fields[i], def) : 0; };

  f.Project = text(0);
  f.Mode = number(1, 0);
  f.Output = text(2);
  // In mode 3 these two fields are free texts and are kept unconverted, so that FormatParamLine
  // can write them back unchanged.
  if (f.Mode == 3) {
    f.Text3 = text(3);
    f.Text4 = text(4);
  } else {
    f.HtmlWidth = number(3, 854);
    f.HtmlHeight = number(4, 480);
    // Remembers that both fields were empty, as the defaults just read would otherwise be written
    // out as real sizes.
    f.HtmlSizeBlank = has(4) && fields[3].empty() && fields[4].empty();
  }
  for (int32_t i = 0; i < 4; ++i) f.Reserved[i] = text(5 + i);
  f.Width = has(9) ? EvenFrameSide(number(9, 1920)) : 0;
  f.Height = has(10) ? EvenFrameSide(number(10, 1080)) : 0;
  f.AudioEncoder = text(11);
  f.VideoEncoder = text(12);
  f.Quality = number(13, 1300);
  // number() has already put 1300 there, because a value that does not fit converts like a text.
  // "3000000000" becomes INT32_MAX, and its text is kept so that FormatParamLine can repeat it.
  if (has(13) && IsOutOfRangeNumber(fields[13])) {
    // A number too large is no missing one: it stays out of range, so the job refuses it
    // by the value given, not by the default.
    f.Quality = fields[13][0] == u'-' ? INT32_MIN : INT32_MAX;
    f.QualityText = fields[13];
  }
  // "auto" (or any other text) stands for the frame rate of the project's first video.
  f.FpsNumAuto = has(14) && !IsInteger(fields[14]);
  f.FpsDenAuto = has(15) && !IsInteger(fields[15]);
  // Converted only after IsInteger has accepted the text.
  f.FpsNum = has(14) && !f.FpsNumAuto ? TextToInt(fields[14]) : 0;
  f.FpsDen = has(15) && !f.FpsDenAuto ? TextToInt(fields[15]) : 0;
  f.AudioBitrate = number(16, 256);
  f.SampleRate = number(17, 44100);
  f.PreviewSeconds = number(18, 10);
  f.Flags = number(19, 0);
  f.QualityOption = text(20);
  f.ExtraOptions = text(21);
  f.Description = text(22);
}

// Takes the rate from the first project name in the field. The auto marks stay set, so a resolved
// job still formats as "auto".
void ResolveParamLineRate(TParamLineFields& f) {
  if (!f.FpsNumAuto && !f.FpsDenAuto) return;
  std::u16string project = FirstParamLineName(f.Project);
  int32_t num = 0, den = 0;
  // If there is a video but its rate cannot be read, or the project cannot be loaded, both terms
  // stay 0; the 25 below is only for a project known to have no video.
  if (!ProjectFirstVideoRate(project, num, den)) num = den = 0;
  // A show without any video (a still added as a clip is a picture) plays at 25 frames
  // a second, the rate FFmpeg gives a still.
  if (num == 0 && !ProjectHasVideo(project)) {
    num = 25;
    den = 1;
  }
  // Each term is filled on its own, so a number given for one of them is kept beside an automatic
  // other.
  if (f.FpsNumAuto) f.FpsNum = num;
  if (f.FpsDenAuto) f.FpsDen = den;
}

void ParseParamLine(const std::u16string& line, TParamLineFields& f) {
  ReadParamLine(line, f);
  ResolveParamLineRate(f);
}

// Nothing is escaped here: Project and Output must already have passed through EncodeParamLineName
// or JoinParamLineNames, and a "|" in another text would shift the fields after it.
std::u16string FormatParamLine(const TParamLineFields& f) {
  auto rate = [](bool automatic, int32_t term) { return automatic ? std::u16string(u"auto") : IntToText(term); };
  std::u16string line = f.Project + u"|" + IntToText(f.Mode) + u"|" + f.Output + u"|";
  if (f.Mode == 3)
    line += f.Text3 + u"|" + f.Text4;
  else if (!f.HtmlSizeBlank)
    line += IntToText(f.HtmlWidth) + u"|" + IntToText(f.HtmlHeight);
  else
    line += u"|";
  // Each reserved field brings its own leading separator, as the branches above end without one.
  for (const std::u16string& reserved : f.Reserved) line += u"|" + reserved;
  line += u"|" + IntToText(f.Width) + u"|" + IntToText(f.Height) + u"|" + f.AudioEncoder + u"|" + f.VideoEncoder +
          u"|" + (f.QualityText.empty() ? IntToText(f.Quality) : f.QualityText) + u"|" + rate(f.FpsNumAuto, f.FpsNum) + u"|" + rate(f.FpsDenAuto, f.FpsDen) +
          u"|" + IntToText(f.AudioBitrate) + u"|" + IntToText(f.SampleRate) + u"|" + IntToText(f.PreviewSeconds) +
          u"|" + IntToText(f.Flags) + u"|" + f.QualityOption + u"|" + f.ExtraOptions + u"|" + f.Description;
  return line;
}

}  // namespace qv

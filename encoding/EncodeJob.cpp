/*
 * Creates encoding jobs through an installable factory, and turns parsed parameter-line fields
 * into job settings. The three check functions return an empty text for usable numbers and
 * otherwise a message giving the value and its range. MakeEncodeJobParams only copies and does no
 * checking, so its result has to be passed to them separately.
 */
#include "encoding/EncodeJob.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/SysUtils.h"
#include "encoding/ParamLine.h"

namespace qv {

TEncodeJobFactory EncodeJobFactory = nullptr;

TEncodeJob* CreateEncodeJob() { return EncodeJobFactory ? EncodeJobFactory() : nullptr; }

void NoteJobTime(const char* what) {
  // The environment is read once, at the first call; setting the variable later has no effect.
  static const bool on = std::getenv("QV_JOB_TIMES") != nullptr;
  if (!on) return;
  const double s =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  std::fprintf(stderr, "job time %.3f %s\n", s, what);
  std::fflush(stderr);
}

double TEncodeJobParams::FrameRate() const {
  // Testing both terms first avoids a division by zero.
  return FrameRateNum > 0 && FrameRateDen > 0 ? double(FrameRateNum) / FrameRateDen : 0.0;
}

namespace {

std::u16string Range(int32_t low, int32_t high) { return IntToText(low) + u" to " + IntToText(high); }

}  // namespace

std::u16string EncodeNumbersError(const TEncodeJobParams& s) {
  // Messages prefer the text as given, because a number beyond 32 bits cannot be shown from
  // VideoRate.
  const std::u16string videoRate = s.VideoRateText.empty() ? IntToText(s.VideoRate) : s.VideoRateText;
  // The same field has two meanings: in quality mode 235 stands for 23.5 and may be negative,
  // otherwise it is kbit/s. Checks run in order and the first failure is the one returned.
  if (s.QualityMode) {
    if (s.VideoRate < -kMaxQualityTenths || s.VideoRate > kMaxQualityTenths)
      return u"The video quality " + videoRate + u" is not valid: it must be " +
             Range(-kMaxQualityTenths, kMaxQualityTenths) + u" (tenths).";
  } else if (s.VideoRate < 0 || s.VideoRate > kMaxBitRateKbit) {
    return u"The video bit rate " + videoRate + u" kbit/s is not valid: it must be " +
           Range(0, kMaxBitRateKbit) + u" kbit/s.";
  }
  if (s.AudioBitRate < 0 || s.AudioBitRate > kMaxBitRateKbit)
    return u"The audio bit rate " + IntToText(s.AudioBitRate) + u" kbit/s is not valid: it must be " +
           Range(0, kMaxBitRateKbit) + u" kbit/s.";
  if (s.AudioSampleRate < 0 || s.AudioSampleRate > kMaxSampleRate)
    return u"The audio sample rate " + IntToText(s.AudioSampleRate) + u" Hz is not valid: it must be " +
           Range(1, kMaxSampleRate) + u" Hz.";
  return std::u16string();
}

std::u16string FrameSizeError(const TSize& size) {
  // Both limits are inclusive, so 2x2 and 16384x16384 pass.
  if (size.cx >= kMinFrameSide && size.cy >= kMinFrameSide && size.cx <= kMaxFrameSide && size.cy <= kMaxFrameSide)
    return std::u16string();
  return u"The frame size " + IntToText(size.cx) + u"x" + IntToText(size.cy) + u" is not valid: each side must be " +
         Range(kMinFrameSide, kMaxFrameSide) + u" pixels.";
}

std::u16string FrameRateError(int32_t num, int32_t den) {
  const double rate = num > 0 && den > 0 ? double(num) / den : 0.0;
  // The terms are limited as well as the rate: 30000/1001 passes at about 29.97, 2000/1 fails on
  // the rate, and 1000001/2000 fails on its numerator although the rate is only about 500.
  if (num > 0 && den > 0 && num <= kMaxFrameRateTerm && den <= kMaxFrameRateTerm && rate <= kMaxFrameRate)
    return std::u16string();
  return u"The frame rate " + IntToText(num) + u"/" + IntToText(den) +
         u" is not valid: it must be above 0 and at most " + IntToText(int32_t(kMaxFrameRate)) +
         u" frames a second, with numerator and denominator " + Range(1, kMaxFrameRateTerm) + u".";
}

TEncodeJobParams MakeEncodeJobParams(const TParamLineFields& f, const std::u16string& project,
                                     const std::u16string& output) {
  TEncodeJobParams p;
  p.ProjectFile = project;
  p.OutputFile = output;
  p.VideoEncoder = f.VideoEncoder;
  p.AudioEncoder = f.AudioEncoder;
  p.ExtraOptions = f.ExtraOptions;
  p.QualityOption = f.QualityOption;
  p.FrameSize = TSize{f.Width, f.Height};
  p.VideoRate = f.Quality;
  p.VideoRateText = f.QualityText;
  p.FrameRateNum = f.FpsNum;
  p.FrameRateDen = f.FpsDen;
  p.AudioBitRate = f.AudioBitrate;
  p.AudioSampleRate = f.SampleRate;
  p.DurationLimit = f.PreviewSeconds;
  // Each flag bit becomes a bool, any nonzero result being true: 72 is 64 + 8 and sets QualityMode
  // and OutputFlag3. TestOnly has no bit and keeps its default, false.
  p.QualityMode = f.Flags & 64;
  p.Lossless = f.Flags & 32;
  p.Interlaced = f.Flags & 16;
  p.OutputFlag3 = f.Flags & 8;
  p.OutputFlag2 = f.Flags & 4;
  p.PanScan = f.Flags & 2;
  p.ColorCorrection = f.Flags & 1;
  return p;
}

}  // namespace qv

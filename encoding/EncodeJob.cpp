#include "encoding/EncodeJob.h"

#include "encoding/ParamLine.h"

namespace qv {

TEncodeJobFactory EncodeJobFactory = nullptr;

TEncodeJob* CreateEncodeJob() { return EncodeJobFactory ? EncodeJobFactory() : nullptr; }

double TEncodeJobParams::FrameRate() const {
  return FrameRateNum > 0 && FrameRateDen > 0 ? double(FrameRateNum) / FrameRateDen : 0.0;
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
  p.FrameRateNum = f.FpsNum;
  p.FrameRateDen = f.FpsDen;
  p.AudioBitRate = f.AudioBitrate;
  p.AudioSampleRate = f.SampleRate;
  p.DurationLimit = f.PreviewSeconds;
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

#include "encoding/EncodeJob.h"

#include "encoding/ParamLine.h"

namespace qv {

TEncodeJobFactory EncodeJobFactory = nullptr;

TEncodeJob* CreateEncodeJob() { return EncodeJobFactory ? EncodeJobFactory() : nullptr; }

TEncodeJobParams MakeEncodeJobParams(const TParamLineFields& f, const std::u16string& project,
                                     const std::u16string& output) {
  TEncodeJobParams p;
  p.Project = project;
  p.Output = output;
  p.VideoEncoder = f.VideoEncoder;
  p.AudioEncoder = f.AudioEncoder;
  p.ExtraOptions = f.ExtraOptions;
  p.QualityOption = f.QualityOption;
  p.Width = f.Width;
  p.Height = f.Height;
  p.VideoRate = f.Quality;
  p.FpsNum = f.FpsNum;
  p.FpsDen = f.FpsDen;
  p.AudioBitrate = f.AudioBitrate;
  p.SampleRate = f.SampleRate;
  p.DurationLimit = f.PreviewSeconds;
  p.QualityMode = f.Flags & 64;
  p.Lossless = f.Flags & 32;
  p.Interlaced = f.Flags & 16;
  p.OutputFlag3 = f.Flags & 8;
  p.OutputFlag2 = f.Flags & 4;
  p.PanScan = f.Flags & 2;
  p.CorrRGB = f.Flags & 1;
  return p;
}

}  // namespace qv

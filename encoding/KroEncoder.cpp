#include "encoding/KroEncoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/AtomicFile.h"
#include "core/FileAPI.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/CheckedStream.h"
#include "encoding/FFEncoder.h"
#include "encoding/FrameRenderer.h"
#include "encoding/JobMemory.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "render3d/PlanarFrame.h"
#include "imaging/SysImage.h"
#include "media/VideoSource.h"
#include "media/AudioSource.h"
#include "media/FFApi.h"
#include "media/FFMpegFrameSource.h"
#include "media/StreamTimeline.h"
#include "playback/ProjectSoundtrack.h"
#include "scene/TreeUtils.h"

namespace qv {

namespace {

constexpr int32_t kPixNV12 = 23;
constexpr int32_t kPixYUV420P = 0;
constexpr int32_t kPixYUV422P = 4;

void LogText(const std::u16string& text) { GetGlobalLog()->Log(text); }

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

uint8_t ClampByte(double v) { return v <= 0 ? 0 : v >= 255 ? 255 : uint8_t(v); }

// Silence of a given length: the sound of a project whose clips are not muted but
// hold no sound of their own.
class TSilentSource : public TAudioSource {
  QV_CLASS(TSilentSource, TAudioSource)
 public:
  TSilentSource(const TAudioFormat& format, double ms) : TAudioSource(format, ms, 0) {}
  int32_t ReadData(void* buffer, int32_t count) override {
    const int64_t left = std::max<int64_t>(0, Length() - Position());
    const int32_t n = int32_t(std::min<int64_t>(count, left)) / std::max(BlockAlign(), 1) * std::max(BlockAlign(), 1);
    if (n > 0) std::memset(buffer, 0, size_t(n));
    return n;
  }
};

int32_t SampleFormatToAV(const TAudioFormat& f) {
  if (f.SampleFlags & asfFloat) return f.BitsPerSample == 64 ? AV_SAMPLE_FMT_DBL : AV_SAMPLE_FMT_FLT;
  switch (f.BitsPerSample) {
    case 8: return AV_SAMPLE_FMT_U8;
    case 32: return AV_SAMPLE_FMT_S32;
    default: return AV_SAMPLE_FMT_S16;
  }
}

int64_t ChannelsToAVLayout(const TAudioFormat& f) {
  if (f.ChannelMask) return f.ChannelMask;
  return f.Channels == 1 ? 4 : 3;
}

// 235 → "23.5", 230 → "23".
std::u16string QualityValueText(int32_t tenths) {
  std::u16string text = IntToText(tenths / 10);
  if (tenths % 10) text += u"." + IntToText(std::abs(tenths % 10));
  if (tenths < 0 && tenths > -10) text = u"-" + text;
  return text;
}

}  // namespace

// ---- option texts ----

std::u16string TKroEncoder::ApplyQualityTemplate(const std::u16string& templ, const std::u16string& value) {
  std::u16string result = u" " + templ;
  static const std::u16string mark = u"%quality%";
  if (result.find(mark) == std::u16string::npos) return result + u" " + value;
  size_t pos = 0;
  while ((pos = result.find(mark, pos)) != std::u16string::npos) {
    result.replace(pos, mark.size(), value);
    pos += value.size();
  }
  return result;
}

std::u16string TKroEncoder::VideoOptionText(const std::u16string& extraOptions, const std::u16string& qualityOption,
                                            int32_t videoRate, bool qualityMode, bool lossless) {
  if (lossless) return u"-crf 0 " + extraOptions;
  if (qualityMode) return ApplyQualityTemplate(qualityOption, QualityValueText(videoRate)) + u" " + extraOptions;
  return extraOptions;
}

// ---- pixel packing ----

namespace {

// Y of every pixel; U and V of each block's left pixel, on every row (4:2:2) or on the
// block's top row (4:2:0). chromaStep 2 interleaves U and V (NV12). The odd last row
// and column are dropped.
template <int32_t chromaStep, bool halfHeight>
void PackPlanes(TSysBitmap* bitmap, uint8_t* y, int32_t yStride, uint8_t* u, uint8_t* v, int32_t chromaStride) {
  const int32_t w2 = bitmap->Width() / 2;
  const int32_t rows = halfHeight ? bitmap->Height() / 2 * 2 : bitmap->Height();
  for (int32_t row = 0; row < rows; ++row) {
    const uint8_t* s = bitmap->ScanLine(row);
    uint8_t* yy = y + size_t(row) * yStride;
    for (int32_t x = 0; x < 2 * w2; ++x) yy[x] = s[3 * x + 2];
    if constexpr (halfHeight) {
      if (row & 1) continue;
    }
    const size_t chromaRow = size_t(halfHeight ? row / 2 : row) * chromaStride;
    uint8_t* uu = u + chromaRow;
    uint8_t* vv = v + chromaRow;
    for (int32_t bx = 0; bx < w2; ++bx) {
      uu[bx * chromaStep] = s[6 * bx + 1];
      vv[bx * chromaStep] = s[6 * bx];
    }
  }
}

}  // namespace

void TKroEncoder::PackYUV420P(TSysBitmap* bitmap, uint8_t* y, uint8_t* u, uint8_t* v, int32_t yStride,
                              int32_t chromaStride) {
  PackPlanes<1, true>(bitmap, y, yStride, u, v, chromaStride);
}

void TKroEncoder::PackYUV422P(TSysBitmap* bitmap, uint8_t* y, uint8_t* u, uint8_t* v, int32_t yStride,
                              int32_t chromaStride) {
  PackPlanes<1, false>(bitmap, y, yStride, u, v, chromaStride);
}

void TKroEncoder::PackNV12(TSysBitmap* bitmap, uint8_t* y, uint8_t* uv, int32_t yStride, int32_t uvStride) {
  PackPlanes<2, true>(bitmap, y, yStride, uv, uv + 1, uvStride);
}

TSysBitmap* TKroEncoder::PreviewYUVToRGB(TSysBitmap* yuv) {
  const int32_t w = yuv->Width(), h = yuv->Height();
  TSysBitmap* rgb = CreateSysBitmap(w, h, pfR8G8B8);
  for (int32_t row = 0; row < h; ++row) {
    const uint8_t* s = yuv->ScanLine(row);
    uint8_t* d = rgb->ScanLine(row);
    for (int32_t x = 0; x < w; ++x, s += 3, d += 3) {
      const double yy = (s[2] - 16) * 1.1644, u = s[1] - 128.0, v = s[0] - 128.0;
      d[2] = ClampByte(yy + v * 1.596);
      d[1] = ClampByte(yy - v * 0.813 - u * 0.391);
      d[0] = ClampByte(yy + u * 2.018);
    }
  }
  return rgb;
}

TSysBitmap* TKroEncoder::RotateBitmap90(TSysBitmap* source) {
  const int32_t w = source->Width(), h = source->Height();
  TSysBitmap* out = CreateSysBitmap(h, w, pfR8G8B8);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = source->ScanLine(y);
    for (int32_t x = 0; x < w; ++x) std::memcpy(out->ScanLine(w - 1 - x) + 3 * y, s + 3 * x, 3);
  }
  return out;
}

// ---- set-up ----

bool TKroEncoder::SetupFailed(const std::u16string& message) {
  SetEncoderFrameWork(0);
  Enter();
  FFailed = true;
  FFailure = message;
  Leave();
  LogText(message);
  return false;
}

void TKroEncoder::SetFailed(const std::u16string& message) {
  Enter();
  if (!FFailed) {
    FFailed = true;
    FFailure = message;
  }
  Leave();
  LogText(message);
}

std::u16string TKroEncoder::ShortClipNotice(const std::vector<std::u16string>& clips) {
  // A clip file cut short lasts in the project only as far as its data goes (its
  // parameters say so): the output is whole, and the user learns why it is short.
  std::u16string notice;
  auto add = [&](const std::u16string& text) { notice += (notice.empty() ? u"" : u"; ") + text; };
  for (const std::u16string& file : clips) {
    const TVideoParams params = GetVideoParams(file);
    if (params.DataEndMs > 0)
      add(u"the source \"" + ExtractFileName(file) + u"\" ended early, at " + FloatToText(params.DataEndMs / 1000.0, 2) +
          u" s");
    // Pictures the clip cannot show where its timestamps start again: its last one is held.
    bool known = false;
    if (std::shared_ptr<const TStreamTimeline> timeline = LookUpTimeline(file, known))
      for (const TTimeSpan& span : timeline->UnreadPictures)
        add(u"the pictures of the source \"" + ExtractFileName(file) + u"\" could not be read from " +
            FloatToText(span.FromUs / 1e6, 2) + u" s to " + FloatToText(span.ToUs / 1e6, 2) + u" s");
  }
  return notice;
}

void TKroEncoder::ReadProject(TIniFile* project) {
  FProjectRead = true;
  FHasSound = ProjectHasMusic(project) || ProjectHasVideoSound(project);
  // Sound files the soundtrack cannot use are left out as before, but named: in the
  // log and in the job's notes.
  std::vector<TLeftOutSound> leftOut;
  TRefObject::Free(std::exchange(FProjectSound, BuildProjectSoundtrack(project, 44100, nullptr, &leftOut)));
  for (const TLeftOutSound& item : leftOut) {
    LogText(u"Sound left out: \"" + item.FileName + u"\": " + item.Reason);
    FNotes += (FNotes.empty() ? u"sound left out: " : u", ") + (u"\"" + item.FileName + u"\" (" + item.Reason + u")");
  }
  FClipFiles = ProjectVideoFileNames(project);
}

int32_t TKroEncoder::FrameCount() const {
  if (FFrameRate <= 0 || FDuration <= 0) return 0;
  const double n = std::trunc(FDuration * FFrameRate * 0.001);
  return n > 2147483647.0 ? 2147483647 : int32_t(n);
}

bool TKroEncoder::Encode2(const TEncodeJobParams& settings) {
  NoteJobTime("set-up begins");
  const TEncodeJobParams& s = settings;
  FTestOnly = s.TestOnly;
  FHardware = s.VideoEncoder == u"h264_nvenc" || s.VideoEncoder == u"h264_qsv" || s.VideoEncoder == u"h264_amf";
  // huffyuv takes 4:2:2 only.
  FPacked422 = s.VideoEncoder == u"huffyuv";
  FFrameSize = s.FrameSize;
  FPortrait = s.FrameSize.cy > s.FrameSize.cx;
  // 4:2:0 frames stored as they are shown take their planes straight from the renderer.
  FTakesPlanes = !FHardware && !FPacked422 && !FPortrait && s.FrameSize.cx % 2 == 0 && s.FrameSize.cy % 2 == 0;
  FOutputName = s.OutputFile;
  // A size or rate that is not valid is refused by the renderer's set-up, after it has
  // checked the clips (an unreadable clip leaves the line without them).
  FFrameRate = s.FrameRate();
  const std::u16string numbers = EncodeNumbersError(s);
  if (!numbers.empty()) return SetupFailed(numbers);
  const std::u16string videoOptions =
      VideoOptionText(s.ExtraOptions, s.QualityOption, s.VideoRate, s.QualityMode, s.Lossless);
  const std::u16string fileOption = TFFEncoder::FileOption(videoOptions);
  if (!fileOption.empty()) return SetupFailed(TFFEncoder::FileOptionMessage(fileOption));
  // The clips this job opens (and those of the next one, prepared while this one drains)
  // get decoder threads by the decoder's share of the work.
  SetEncoderFrameWork(EstimateEncoderFrameWork(s.VideoEncoder, videoOptions, s.FrameSize.cx, s.FrameSize.cy));

  if (!FRenderer) {
    FRenderer = Create<TRenderMonitor>();
    if (!s.TestOnly)
      FRenderer->OnFirstPass = TRenderMonitor::TFirstPassProgress::Bind<&TKroEncoder::FirstPassProgress>(this);
  }
  // The project tree is read here, before the render thread starts: from then on that
  // thread alone works on it.
  FRenderer->OnProjectReady = TRenderMonitor::TProjectReady::Bind<&TKroEncoder::ReadProject>(this);
  FProjectRead = false;
  FNotes.clear();
  FClipFiles.clear();
  TRefObject::Free(std::exchange(FProjectSound, nullptr));
  // The job never forces an aspect.
  if (!FRenderer->Prepare(s, TSize{0, 0})) return SetupFailed(FRenderer->LastError);
  // The clips are still being checked while the output and the encoder open. A clip
  // that cannot be decoded is what the user is told about, before any other failure;
  // the encoder and the pending output it leaves go with the job.
  const auto failed = [this](const std::u16string& message) {
    return SetupFailed(FRenderer->ClipsChecked() ? message : FRenderer->LastError);
  };
  if (!FProjectRead) return failed(u"The project cannot be read.");
  NoteJobTime("renderer ready");
  FDuration = FRenderer->Duration;
  const bool sound = FHasSound;
  Ref<TKroAudioSource> soundtrack = Ref<TKroAudioSource>::Adopt(std::exchange(FProjectSound, nullptr));

  TRefObject::Free(std::exchange(FEncoder, nullptr));
  FEncoder = Create<TFFEncoder>();
  FEncoder->VideoEncoderName = s.VideoEncoder;
  FEncoder->VideoBitRate = s.QualityMode || s.VideoEncoder == u"huffyuv" ? 0 : s.VideoRate * 1000;
  FEncoder->Width = FPortrait ? s.FrameSize.cy : s.FrameSize.cx;
  FEncoder->Height = FPortrait ? s.FrameSize.cx : s.FrameSize.cy;
  FEncoder->Rotation = FPortrait ? 90.0 : 0.0;
  // Frames stored turned have the turned sample shape.
  FEncoder->SarNum = FPortrait ? FRenderer->SarDen : FRenderer->SarNum;
  FEncoder->SarDen = FPortrait ? FRenderer->SarNum : FRenderer->SarDen;
  // The interlaced and smoothed conversions are BT.601, and colour correction below 720
  // lines; the rest is BT.709.
  FEncoder->Matrix601 = s.Interlaced || s.OutputFlag2 || ColorCorrectionIsBt601(s);
  // The drawer sites each block's chroma on its left; turned a quarter for storing, those
  // samples sit at the bottom of the stored blocks.
  FEncoder->ChromaLocation = FPortrait ? AVCHROMA_LOC_BOTTOM : AVCHROMA_LOC_LEFT;
  FEncoder->PixelFormat = FHardware ? kPixNV12 : FPacked422 ? kPixYUV422P : kPixYUV420P;
  FEncoder->FrameRateNum = s.FrameRateNum;
  FEncoder->FrameRateDen = s.FrameRateDen;
  // The worker only feeds the video codec; packets and sound go on the encoder's writer.
  FEncoder->WriterThread = true;
  FEncoder->VideoCallback = TFFEncoder::TVideoCallback::Bind<&TKroEncoder::GetVideoFrame>(this);
  FEncoder->AudioSampleRate = s.AudioSampleRate;
  FEncoder->AudioEncoderName = s.AudioEncoder;
  FEncoder->OutputChannelLayout = 3;
  FEncoder->AudioBitRate = s.AudioBitRate * 1000;

  // The output goes to a pending file beside the target, which it replaces only when
  // the job succeeded: an existing file is never left half overwritten.
  delete std::exchange(FOutput, new TAtomicFile());
  TRefObject::Free(std::exchange(FOutputStream, nullptr));
  FOutput->KeepOwnFileAttributesOnly = true;
  if (!FOutput->Open(s.OutputFile))
    return failed(u"The output file \"" + s.OutputFile + u"\" cannot be created: " +
                  FileErrorMessage(GetLastFileError()));
  FOutputStream = Create<TCheckedStream>(FOutput->Stream());

  if (sound) {
    if (s.AudioSampleRate <= 0) return failed(u"The audio sample rate is not valid.");
    TAudioSource* track = soundtrack.Detach();
    // Clips that are not muted give the file a sound track even when they hold no
    // sound of their own: silence then.
    if (!track) track = Create<TSilentSource>(StandardAudioFormat(), double(FDuration));
    TAudioFormat wanted = track->Format();
    wanted.SampleRate = s.AudioSampleRate;
    FSoundtrack = ConvertAudioSource(track, wanted);
    if (!FSoundtrack) {
      LogText(u"Exit by audio format");
      return failed(u"The sound of the project cannot be converted to " + IntToText(s.AudioSampleRate) + u" Hz.");
    }
    const TAudioFormat& f = FSoundtrack->Format();
    FEncoder->SourceSampleRate = f.SampleRate;
    FEncoder->SourceChannelLayout = ChannelsToAVLayout(f);
    FEncoder->SourceChannels = f.Channels;
    FEncoder->SourceSampleFormat = SampleFormatToAV(f);
    FEncoder->AudioCallback = TFFEncoder::TAudioCallback::Bind<&TKroEncoder::GetAudioSamples>(this);
    // The sound track lasts as long as the pictures, to the sample, whatever the
    // soundtrack's own length: the encoder's frames would otherwise run past the last
    // picture (or, for a one-frame clip, never start).
    if (s.FrameRateNum > 0 && s.FrameRateDen > 0)
      FEncoder->AudioSampleLimit = static_cast<int64_t>(std::nearbyint(
          static_cast<double>(FrameCount()) * s.FrameRateDen * s.AudioSampleRate / s.FrameRateNum));
    if (!FEncoder->Open(FOutputStream, s.OutputFile, videoOptions, u"", TFFEncoder::scBoth, true)) {
      LogText(u"Failed to CreateFile");
      return failed(u"The encoder cannot be opened: " + FEncoder->LastError());
    }
  } else {
    FEncoder->AudioCallback = TFFEncoder::TAudioCallback();
    if (!FEncoder->Open(FOutputStream, s.OutputFile, videoOptions, u"", TFFEncoder::scVideo, true))
      return failed(u"The encoder cannot be opened: " + FEncoder->LastError());
  }

  if (!FRenderer->ClipsChecked()) return SetupFailed(FRenderer->LastError);
  const std::u16string shortClips = ShortClipNotice(std::exchange(FClipFiles, {}));
  if (!shortClips.empty()) FNotes += (FNotes.empty() ? u"" : u"; ") + shortClips;
  Enter();
  FElapsed = FElapsedAtPause = 0;
  FStartTime = GetClockMs();
  FStarted = true;
  FFrozenElapsed = 0;
  FStepProgress = FProgress = FFirstPassShare = 0;
  FAtEnd = FFinished = false;
  FFailed = false;
  FFailure.clear();
  FFramesDelivered = 0;
  Leave();
  NoteJobTime("set-up done");
  if (!s.TestOnly && !Run(TTask::Bind<&TKroEncoder::Execute>(this)))
    return SetupFailed(u"The encoding thread cannot be started.");
  return true;
}

// ---- worker ----

void TKroEncoder::Execute() {
  const auto begin = std::chrono::steady_clock::now();
  try {
    for (;;) {
      Enter();
      const bool end = StopRequested() || FAtEnd;
      Leave();
      if (end) break;
      FEncoder->Encode();
      // A full disk or a failing device is final: encoding the remaining frames would
      // only be thrown away. FinishOutput says why, once the writer has ended.
      if (FEncoder->WriteFailed()) {
        if (FRenderer) FRenderer->Terminate();
        break;
      }
    }
  } catch (const std::exception& e) {
    SetFailed(u"The encoder stopped: " + UTF8ToUnicode(e.what()));
  }
  // The job is finished only once every thread of it has ended: the render thread
  // (still drawing, or in a first pass, when the job was stopped or failed) too.
  if (FRenderer) {
    FRenderer->Terminate();
    FRenderer->WaitForDone();
  }
  FinishOutput();
  Enter();
  FWorkerMs = MsSince(begin);
  if (FStopped) FAtEnd = true;
  UpdateElapsed();
  FFinished = true;
  Leave();
  SetEncoderFrameWork(0);
  NoteJobTime("finished");
  if (Waker) Waker->Wake();
}

void TKroEncoder::FinishOutput() {
  try {
    FEncoder->CloseFile(true);
  } catch (const std::exception& e) {
    SetFailed(u"The output file cannot be finished: " + UTF8ToUnicode(e.what()));
  }
  Enter();
  const bool stopped = FStopped;
  const bool failed = FFailed;
  const int32_t delivered = FFramesDelivered;
  Leave();
  const int32_t count = FrameCount();
  if (!stopped && !failed) {
    auto* checked = static_cast<TCheckedStream*>(FOutputStream);
    if (checked && !checked->Error.empty())
      SetFailed(u"The output file \"" + FOutputName + u"\" cannot be written: " + checked->Error);
    else if (FEncoder->WriteFailed() && !FEncoder->LastError().empty())
      SetFailed(u"The encoder stopped: " + FEncoder->LastError());
    else if (FEncoder->WriteFailed())
      SetFailed(u"The output file \"" + FOutputName + u"\" cannot be written.");
    else if (count <= 0)
      SetFailed(u"The project has no frame to encode.");
    else if (delivered != count)
      SetFailed(u"Only " + IntToText(delivered) + u" of " + IntToText(count) + u" frames were encoded.");
    else if (FEncoder->VideoPackets() <= 0)
      SetFailed(u"The encoder wrote no picture.");
    else if (!FOutput->Commit())
      SetFailed(u"The output file \"" + FOutputName + u"\" cannot be written: " +
                FileErrorMessage(GetLastFileError()));
  }
  Enter();
  const bool keep = !FStopped && !FFailed;
  Leave();
  if (!keep) FOutput->Abort();
}

// ---- callbacks ----

void TKroEncoder::WaitWhilePaused() {
  if (StopRequested() || !FPaused) return;
  ++FHeld;
  while (!StopRequested() && FPaused) Wait();
  --FHeld;
}

void TKroEncoder::UpdateElapsed() {
  if (FFrozenElapsed > 0)
    FElapsed = FFrozenElapsed;
  else if (FPaused)
    FElapsed = FElapsedAtPause;
  else if (FStarted)
    FElapsed = GetClockMs() - FStartTime;
  else
    FElapsed = 0;
}

// Plane frames lent to the codec (and the preview) as FFmpeg buffers: each buffer owns
// its frame, which comes back here when the last reference goes, from whichever thread
// drops it, and is delivered into again. The store outlives the encoder while buffers
// are out.
struct TKroEncoder::TPlaneStore : std::enable_shared_from_this<TPlaneStore> {
  struct TLent {
    TPlanarFrame* Frame;
    std::shared_ptr<TPlaneStore> Store;
  };
  // Frames kept for reuse: at most 4, and fewer of a huge frame (set before use).
  size_t KeptFrames = 4;
  std::mutex Lock;
  std::vector<TPlanarFrame*> Kept;

  ~TPlaneStore() {
    for (TPlanarFrame* f : Kept) delete f;
  }
  TPlanarFrame* Take() {
    std::lock_guard<std::mutex> hold(Lock);
    if (Kept.empty()) return new TPlanarFrame;
    TPlanarFrame* f = Kept.back();
    Kept.pop_back();
    return f;
  }
  void Give(TPlanarFrame* frame) {
    frame->Valid = false;
    // A decoded picture goes back to its decoder now, not when the frame is next filled.
    frame->Unshare();
    std::lock_guard<std::mutex> hold(Lock);
    if (Kept.size() < KeptFrames) {
      Kept.push_back(frame);
      frame = nullptr;
    }
    delete frame;
  }
  static void Return(void* opaque, uint8_t*) {
    auto* lent = static_cast<TLent*>(opaque);
    lent->Store->Give(lent->Frame);
    delete lent;
  }
  // A buffer over the frame's planes and the padding a codec may read past them, or nil
  // (the frame deleted) for a frame without that padding or no memory.
  AVBufferRef* Lend(TPlanarFrame* frame) {
    if (!frame || !frame->Padded()) {
      delete frame;
      return nullptr;
    }
    auto* lent = new TLent{frame, shared_from_this()};
    // A shared picture: the buffer stands for its luma plane (the frame keeps all three).
    uint8_t* data = frame->IsShared() ? const_cast<uint8_t*>(std::as_const(*frame).Plane(0)) : frame->Data.data();
    const size_t bytes = frame->IsShared() ? size_t(frame->Pitch(0)) * size_t(frame->Height)
                                           : frame->ByteSize() + TPlanarFrame::Padding;
    AVBufferRef* buffer =
        ff::av_buffer_create(data, bytes, &TPlaneStore::Return, lent, AV_BUFFER_FLAG_READONLY);
    if (!buffer) {
      delete lent;
      delete frame;
    }
    return buffer;
  }
  static const TPlanarFrame* Frame(const AVBufferRef* buffer) {
    return static_cast<const TLent*>(ff::av_buffer_get_opaque(buffer))->Frame;
  }
};

bool TKroEncoder::GetVideoFrame(TFFEncoder*, AVFrame* frame, int32_t frameNumber) {
  Enter();
  WaitWhilePaused();
  FInFirstPass = false;
  const int32_t count = FrameCount();
  // At the end nothing more is sent: the last picture is not repeated.
  if (StopRequested() || frameNumber >= count) {
    FStepProgress = FProgress = 100;
    const bool lastOut = !FAtEnd && !StopRequested();
    FAtEnd = true;
    Leave();
    // The host may get the next job ready while the encoder drains.
    if (lastOut) {
      NoteJobTime("last frame out");
      if (Waker) Waker->Wake();
    }
    return false;
  }
  UpdateElapsed();
  TSysBitmap* bitmap = FTakesPlanes ? nullptr : TakeBitmap(FFrameSize);
  if (FTakesPlanes && !FPlaneStore) {
    FPlaneStore = std::make_shared<TPlaneStore>();
    FPlaneStore->KeptFrames = size_t(KeptPlaneFrames(FFrameSize, 4));
  }
  if (FTakesPlanes && !FPlanes) FPlanes = FPlaneStore->Take();
  TPlanarFrame* planes = FTakesPlanes ? FPlanes : nullptr;
  const double f = double(frameNumber) / (FDuration * FFrameRate * 0.001);
  FStepProgress = f * 99.9;
  FProgress = ((1 - FFirstPassShare) * f + FFirstPassShare) * 99.9;
  Leave();

  auto start = std::chrono::steady_clock::now();
  const bool got = FRenderer->GetFrame(frameNumber, bitmap, planes);
  FFrameWaitMs += MsSince(start);
  if (!got || StopRequested()) {
    Enter();
    GiveBackBitmap(bitmap);
    if (!got && FRenderer->RenderFailed()) {
      FAtEnd = true;
      Leave();
      SetFailed(FRenderer->RenderError());
      return false;
    }
    Leave();
    return false;
  }
  if (planes) {
    if (!planes->Valid || planes->Width != FFrameSize.cx || planes->Height != FFrameSize.cy) {
      // Never an old or partial frame encoded as this one.
      Enter();
      FAtEnd = true;
      Leave();
      SetFailed(u"Frame " + IntToText(frameNumber) + u" cannot be rendered.");
      return false;
    }
    // The codec reads the planes where they are: they are lent to it, and to the preview.
    start = std::chrono::steady_clock::now();
    // Room past the planes, once for a buffer that came without it.
    if (!planes->Padded()) planes->Data.reserve(planes->ByteSize() + TPlanarFrame::Padding);
    const TPlanarFrame& read = *planes;
    uint8_t* data[3] = {const_cast<uint8_t*>(read.Plane(0)), const_cast<uint8_t*>(read.Plane(1)),
                        const_cast<uint8_t*>(read.Plane(2))};
    const int32_t linesize[3] = {read.Pitch(0), read.Pitch(1), read.Pitch(2)};
    AVBufferRef* lent = FPlaneStore->Lend(std::exchange(FPlanes, nullptr));
    AVBufferRef* preview = lent ? ff::av_buffer_ref(lent) : nullptr;
    if (!preview || !FEncoder->LendVideoPlanes(frame, lent, data, linesize)) {
      if (!preview) ff::av_buffer_unref(&lent);
      ff::av_buffer_unref(&preview);
      Enter();
      FAtEnd = true;
      Leave();
      SetFailed(u"Frame " + IntToText(frameNumber) + u" cannot be handed to the encoder.");
      return false;
    }
    FPackMs += MsSince(start);
    Enter();
    ++FFramesDelivered;
    SetPreviewPlanes(preview);
    Leave();
    if (frameNumber == 0) NoteJobTime("first frame in");
    return true;
  }
  start = std::chrono::steady_clock::now();
  TSysBitmap* packed = bitmap;
  TSysBitmap* rotated = nullptr;
  if (FPortrait) packed = rotated = RotateBitmap90(bitmap);
  if (FHardware)
    PackNV12(packed, frame->data[0], frame->data[1], frame->linesize[0], frame->linesize[1]);
  else if (FPacked422)
    PackYUV422P(packed, frame->data[0], frame->data[1], frame->data[2], frame->linesize[0], frame->linesize[1]);
  else
    PackYUV420P(packed, frame->data[0], frame->data[1], frame->data[2], frame->linesize[0], frame->linesize[1]);
  TRefObject::Free(rotated);
  FPackMs += MsSince(start);
  Enter();
  ++FFramesDelivered;
  SetPreview(bitmap, false);
  Leave();
  if (frameNumber == 0) NoteJobTime("first frame in");
  return true;
}

// On the encoder's writer thread. The sound follows the pictures: a pause that holds
// the pictures holds it too, without waiting here.
int32_t TKroEncoder::GetAudioSamples(TFFEncoder*, uint8_t* buffer, int32_t count) {
  Enter();
  FInFirstPass = false;
  const bool stopped = StopRequested();
  Leave();
  if (stopped) return -1;
  return FSoundtrack ? FSoundtrack->Read(buffer, count) : 0;
}

void TKroEncoder::FirstPassProgress(double clip, double overall, TBitmap* bitmap) {
  Enter();
  WaitWhilePaused();
  FInFirstPass = true;
  FStepProgress = clip * 99.9;
  FFirstPassShare = overall;
  FProgress = overall * 99.9;
  TSysBitmap* spare = bitmap ? TakeBitmap(bitmap->Size()) : nullptr;
  UpdateElapsed();
  Leave();
  if (!spare) return;
  spare->CopyFrom(bitmap);
  Enter();
  SetPreview(spare, true);
  Leave();
}

// ---- bitmaps and preview ----

TSysBitmap* TKroEncoder::TakeBitmap(const TSize& size) {
  for (size_t i = FSpare.size(); i-- > 0;) {
    TSysBitmap* b = FSpare[i];
    if (b->Width() == size.cx && b->Height() == size.cy) {
      FSpare.erase(FSpare.begin() + ptrdiff_t(i));
      return b;
    }
  }
  return CreateSysBitmapSized(size, pfR8G8B8);
}

void TKroEncoder::GiveBackBitmap(TSysBitmap* bitmap) {
  if (bitmap) FSpare.push_back(bitmap);
}

void TKroEncoder::SetPreview(TSysBitmap* bitmap, bool firstPass) {
  GiveBackBitmap(std::exchange(FPreview, bitmap));
  FPreviewRGB = firstPass;
  FPreviewPlanes = false;
}

void TKroEncoder::SetPreviewPlanes(AVBufferRef* planes) {
  GiveBackBitmap(std::exchange(FPreview, nullptr));
  FPreviewPlanes = true;
  AVBufferRef* old = std::exchange(FPreviewFrame, planes);
  if (old) ff::av_buffer_unref(&old);
}

TImage* TKroEncoder::GetPreviewImage() {
  Enter();
  TSysBitmap* bitmap = std::exchange(FPreview, nullptr);
  const bool rgb = FPreviewRGB;
  if (!bitmap && FPreviewPlanes && FPreviewFrame) {
    // Packed here, while the lock is held, so the encoder's next frame waits for it.
    FPreviewPlanes = false;
    const TPlanarFrame* shown = TPlaneStore::Frame(FPreviewFrame);
    bitmap = CreateSysBitmap(shown->Width, shown->Height, pfR8G8B8);
    shown->ToPackedYUV(bitmap);
  }
  Leave();
  if (!bitmap) return nullptr;
  if (!rgb) {
    TSysBitmap* converted = PreviewYUVToRGB(bitmap);
    Enter();
    GiveBackBitmap(bitmap);
    Leave();
    bitmap = converted;
  }
  return ImageFromBitmap(bitmap, true, u"EncoderPreview");
}

// ---- getters and commands ----

double TKroEncoder::GetProgress() {
  Enter();
  const double p = FProgress;
  Leave();
  return p;
}

uint32_t TKroEncoder::GetElapsedMs() {
  Enter();
  if (!FFinished) UpdateElapsed();
  const int64_t e = FElapsed;
  Leave();
  return uint32_t(std::max<int64_t>(e, 0));
}

bool TKroEncoder::IsPaused() {
  Enter();
  const bool v = FPaused;
  Leave();
  return v;
}

bool TKroEncoder::IsHeld() {
  Enter();
  const bool v = FHeld > 0;
  Leave();
  return v;
}

void TKroEncoder::SetPaused(bool value) {
  Enter();
  if (FPaused != value) {
    if (value) {
      UpdateElapsed();
      FElapsedAtPause = FElapsed;
    } else {
      FStartTime = GetClockMs() - FElapsedAtPause;
    }
    FPaused = value;
  }
  Leave();
}

bool TKroEncoder::IsFinished() {
  Enter();
  const bool v = FFinished;
  Leave();
  return v;
}

bool TKroEncoder::IsDone() {
  Enter();
  const bool v = FAtEnd;
  Leave();
  return v;
}

bool TKroEncoder::IsFirstPass() {
  Enter();
  const bool v = FInFirstPass;
  Leave();
  return v;
}

bool TKroEncoder::HasFailed() {
  Enter();
  const bool v = FFailed;
  Leave();
  return v;
}

std::u16string TKroEncoder::FailureMessage() {
  Enter();
  std::u16string v = FFailure;
  Leave();
  return v;
}

bool TKroEncoder::WasStopped() {
  Enter();
  const bool v = FStopped;
  Leave();
  return v;
}

bool TKroEncoder::Succeeded() {
  Enter();
  const bool v = FFinished && !FFailed && !FStopped;
  Leave();
  return v;
}

void TKroEncoder::Stop() {
  Enter();
  if (FFrozenElapsed == 0 && FStarted) {
    UpdateElapsed();
    FFrozenElapsed = std::max<int64_t>(FElapsed, 1);
  }
  FStopped = true;
  Leave();
  if (FRenderer) FRenderer->Terminate();
  Terminate();
}

void TKroEncoder::Destroy() {
  if (FRenderer) {
    FRenderer->Terminate();
    FRenderer->WaitForDone();
  }
  TRefObject::Free(std::exchange(FRenderer, nullptr));
  // The encoder first: its writer thread may still read the sound track.
  TRefObject::Free(std::exchange(FEncoder, nullptr));
  TRefObject::Free(std::exchange(FSoundtrack, nullptr));
  TRefObject::Free(std::exchange(FProjectSound, nullptr));
  for (TSysBitmap* b : FSpare) TRefObject::Free(b);
  FSpare.clear();
  TRefObject::Free(std::exchange(FPreview, nullptr));
  delete std::exchange(FPlanes, nullptr);
  // (FFmpeg may never have been loaded: nothing was lent then.)
  if (FPreviewFrame) ff::av_buffer_unref(&FPreviewFrame);
  TRefObject::Free(std::exchange(FOutputStream, nullptr));
  // A job that never finished leaves the target as it was.
  delete std::exchange(FOutput, nullptr);
  TActiveMonitor::Destroy();
}

}  // namespace qv

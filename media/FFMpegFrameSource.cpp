#include "media/FFMpegFrameSource.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <vector>

#include "core/FileCopier.h"
#include "core/FileInfo.h"
#include "core/FileStreams.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/StringHash.h"
#include "core/SysUtils.h"
#include "core/TempFolders.h"
#include "core/Threads.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "imaging/Bitmap.h"
#include "media/FFApi.h"
#include "media/FFErrorText.h"
#include "media/FFMpegVideo.h"
#include "media/FrameConvert.h"

namespace qv {

namespace {

constexpr int32_t kMaxHwSlots = 10;
constexpr int64_t kFirstFrameMinimum = -2147483647;

std::atomic<int32_t> HwSlots{0};

// Transform files by video file: one per clip for the life of the process.
TSafeCriticalSection* TransformLock = nullptr;
TStringHash TransformIndex;
std::vector<std::u16string> TransformNames;
std::u16string TransformFolder;

class TTransformGuard {
 public:
  TTransformGuard() {
    if (TransformLock) TransformLock->Enter();
  }
  ~TTransformGuard() {
    if (TransformLock) TransformLock->Leave();
  }
};

void LogLine(const std::u16string& text) { GetGlobalLog()->Log(text); }

// Where the data of each file read so far ends (-1: not known), by the parameter cache's
// key, so that a file is read at its end once per process and per version.
TSafeCriticalSection* DataEndLock = nullptr;
std::map<std::string, int64_t> DataEnds;

bool LookUpDataEnd(const std::u16string& fileName, int64_t& endUs) {
  std::string key;
  if (!DataEndLock || !VideoParamsCacheKey(fileName, key)) return false;
  DataEndLock->Enter();
  auto found = DataEnds.find(key);
  const bool known = found != DataEnds.end();
  if (known) endUs = found->second;
  DataEndLock->Leave();
  return known;
}

void StoreDataEnd(const std::u16string& fileName, int64_t endUs) {
  std::string key;
  if (!DataEndLock || !VideoParamsCacheKey(fileName, key)) return;
  DataEndLock->Enter();
  DataEnds[key] = endUs;
  DataEndLock->Leave();
}

void RewindStream(TStream* stream, int64_t position) {
  try {
    if (stream) stream->SetPosition(position);
  } catch (...) {
  }
}

}  // namespace

// ---- Slots, names, escaping --------------------------------------------------------------

bool TryAcquireHwSlot() {
  if (HwSlots.fetch_add(1) + 1 <= kMaxHwSlots) return true;
  HwSlots.fetch_sub(1);
  return false;
}

void ReleaseHwSlot() { HwSlots.fetch_sub(1); }

int32_t HwSlotsInUse() { return HwSlots.load(); }

std::u16string VideoFiltersFileName() { return ProgramFolder + u"videofilters.ini"; }

std::u16string EscapeFilterPath(const std::u16string& path) {
  std::u16string out;
  if (path.size() < 2) return out;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    char16_t c = path[i];
    if (c == u':')
      out += u"\\\\:";
    else if (c == u'\\')
      out += u"\\\\\\\\";
    else
      out += c;
  }
  out += path.back();
  return out;
}

std::u16string GetTransformFileName(const std::u16string& videoFileName) {
  // Keyed by the full name: two clips of the same name in different folders must not
  // share camera-motion data.
  std::string key = UnicodeToUTF8(videoFileName);
  TTransformGuard guard;
  int32_t index = StringHashGet(TransformIndex, key, -1);
  if (index >= 0) return TransformNames[index];
  if (TransformFolder.empty() || !DirectoryExists(TransformFolder)) TransformFolder = CreateTempFolder(true);
  if (TransformFolder.empty()) TransformFolder = GetTempFolder(true);
  TGUID guid;
  CreateGuid(guid);
  std::u16string name = IncludeTrailingBackslash(TransformFolder) + GuidToText(guid) + u".trf";
  if (TransformNames.size() == TransformNames.capacity())
    TransformNames.reserve(TransformNames.capacity() == 0 ? 16 : TransformNames.capacity() * 2);
  StringHashPut(TransformIndex, key, static_cast<int32_t>(TransformNames.size()));
  TransformNames.push_back(name);
  return name;
}

// ---- TVideoSource2 ------------------------------------------------------------------------

TVideoSource2::TVideoSource2(TStream* stream, bool ownsStream, const std::u16string& fileName,
                             const TVideoOpenOptions& options)
    : Name(fileName), Stream(stream), OwnsStream(ownsStream) {
  try {
    StartPosition = stream ? stream->GetPosition() : 0;
  } catch (...) {
    StartPosition = 0;
  }
  MultiThreaded = options.MultiThreaded != 0;
  Stabilize = options.Stabilize != 0;
  Denoise = options.Denoise != 0;
  StabilizationLevel = options.StabilizationLevel;
  DenoiseLevel = options.DenoiseLevel;
  Zoom = options.Zoom;
  // Filtered sources always decode in software and take no slot.
  UseHardware = options.UseHardware && !Stabilize && !Denoise && TryAcquireHwSlot();
  Filters = Create<TIniFile>();
  Filters->LoadFromFile(VideoFiltersFileName());
  for (;;) {
    if (Open(Stream, Name)) break;
    Video = nullptr;
    if (!UseHardware) {
      // The next factory in the chain may still read the stream.
      Stream = nullptr;
      break;
    }
    ReleaseHwSlot();
    UseHardware = false;
    RewindStream(Stream, StartPosition);
  }
}

void TVideoSource2::Destroy() {
  if (Filters) TRefObject::Free(Filters);
  Filters = nullptr;
  YuvConverterSlot = nullptr;
  BitmapConverterSlot = nullptr;
  RgbConverterSlot = nullptr;
  if (Shown) ff::av_frame_free(&Shown);
  if (Scaler) ff::sws_freeContext(Scaler);
  Scaler = nullptr;
  Video = nullptr;
  if (Stream && OwnsStream) TRefObject::Release(Stream);
  Stream = nullptr;
  if (UseHardware) {
    ReleaseHwSlot();
    UseHardware = false;
  }
  TFrameSource::Destroy();
}

bool TVideoSource2::Open(TStream* stream, const std::u16string& fileName) {
  DropShownFrame();
  Video = MakeRef<TFFMpegVideo>();
  std::u16string denoiseText =
      Filters->ReadString(u"Main", DenoiseLevel == 1 ? u"DenoiseStrong" : u"DenoiseMedium", u"");
  std::u16string zoomText = u":zoom=" + IntToText(Zoom);
  Video->FilterText.clear();
  if (Stabilize) {
    std::u16string transforms = GetTransformFileName(fileName);
    if (FileExists(transforms)) {
      // The decoder reads its own copy, so a later first pass may rewrite the original.
      std::u16string copy = IncludeTrailingBackslash(CreateTempFolder(true)) + ExtractFileName(transforms);
      bool copied = CopyOneFile(transforms, copy, false, false, true) == 0;
      const char16_t* key = StabilizationLevel == 1   ? u"StabilizationStrong"
                            : StabilizationLevel == 2 ? u"StabilizationTripod"
                                                      : u"StabilizationMedium";
      Video->FilterText = Filters->ReadString(u"Main", key, u"") + zoomText + u":input=" +
                          EscapeFilterPath(copied ? copy : transforms);
      if (Denoise) Video->FilterText += u", " + denoiseText;
    } else if (Denoise) {
      Video->FilterText = denoiseText;
    }
  } else if (Denoise) {
    Video->FilterText = denoiseText;
  }
  if (!Video->Open(stream, fileName)) return false;
  // The clip's size is that of its stream's start; frames of another size are scaled to it.
  Params.Width = Video->VideoInfo.Width;
  Params.Height = Video->VideoInfo.Height;
  int64_t declaredUs = Video->Input->ClipDurationUs();
  const int64_t fromZeroUs = Video->Input->ClipDurationFromZeroUs();
  int64_t dataEndUs = -1;
  if (declaredUs > 0 && !LookUpDataEnd(fileName, dataEndUs)) {
    // Where the data of a file that counts its length from zero would end is read first.
    const bool atStart = Video->Input->ProbeDataEnd(fromZeroUs > 0 ? fromZeroUs : declaredUs, dataEndUs);
    StoreDataEnd(fileName, dataEndUs);
    // An input not brought back to its start exactly starts afresh, probing its streams
    // again.
    if (!atStart) {
      RewindStream(stream, StartPosition);
      if (!Video->Open(stream, fileName)) return false;
    }
  }
  if (UseHardware && !Video->NeedsHardwareDecoding()) {
    ReleaseHwSlot();
    UseHardware = false;
  }
  Video->HardwareRequested = UseHardware;
  // More than one usable processor lets the decoder run its own thread pool.
  Video->ThreadsRequested =
      Video->CodecSupportsHardware() && MultiThreaded
          ? DecoderThreadCount(GetUsableProcessorCount(), int64_t(Video->VideoInfo.Width) * Video->VideoInfo.Height,
                               EncoderFrameWork())
          : 1;

  DecodedIndex = -1;
  bool result = false;
  if (Video->DecodeFrame(kFirstFrameMinimum) && Video->FrameInfoValid) {
    result = Video->OutputFrame != nullptr && Video->FrameFormat != -1;
    Params.Interlaced = Video->FrameInterlaced;
    Params.TopFieldFirst = Video->FrameTopFieldFirst;
    if (result) {
      Opened = true;
      DecodedIndex = 0;
      TakeShownFrame();
      ShownIndex = 0;
    }
  }

  const TVideoStreamInfo& info = Video->VideoInfo;
  Params.Rotation = info.Rotation;
  if (info.SampleAspectRatio.Num > 0 && info.SampleAspectRatio.Den > 0) {
    Params.SarNum = info.SampleAspectRatio.Num;
    Params.SarDen = info.SampleAspectRatio.Den;
  }
  Params.HasAlpha = info.HasAlpha;
  Params.Bt2020 = info.ColorSpace == AVCOL_SPC_BT2020_NCL || info.ColorSpace == AVCOL_SPC_BT2020_CL;
  const bool named = info.ColorSpace != AVCOL_SPC_UNSPECIFIED && info.ColorSpace != AVCOL_SPC_RESERVED;
  Params.Bt601 = info.ColorSpace == AVCOL_SPC_BT470BG || info.ColorSpace == AVCOL_SPC_SMPTE170M ||
                 (!named && info.Height > 0 && info.Height < 720);
  // Planes that are not 4:2:0 in the stream reach the drawer through swscale, which sites
  // the chroma it makes on the left.
  const AVPixFmtDescriptor* layout = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(info.PixelFormat));
  const bool planes420 = layout && layout->log2_chroma_w == 1 && layout->log2_chroma_h == 1 &&
                         !(layout->flags & AV_PIX_FMT_FLAG_RGB);
  Params.ChromaLocation =
      planes420 && info.ChromaLocation > 0 && info.ChromaLocation <= AVCHROMA_LOC_BOTTOM ? uint8_t(info.ChromaLocation) : 0;
  auto tag = [](int32_t value) { return static_cast<uint8_t>(value >= 0 && value < 256 ? value : 2); };
  Params.ColorSpace = tag(info.ColorSpace);
  Params.ColorPrimaries = tag(info.ColorPrimaries);
  Params.ColorTransfer = tag(info.ColorTransfer);
  // The first frame says what the samples are; the stream's tag stands in without one.
  if (result)
    Params.FullRange = IsFullRangeFrame(Video->OutputFrame, Video->FrameFormat);
  else if (IsFullRangeFrame(nullptr, info.PixelFormat))
    Params.FullRange = true;
  else if (info.ColorRange == AVCOL_RANGE_JPEG)
    if (const AVPixFmtDescriptor* d = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(info.PixelFormat)))
      Params.FullRange = !(d->flags & AV_PIX_FMT_FLAG_RGB);
  Params.TenBit = info.PixelFormat == AV_PIX_FMT_YUV420P10LE || info.PixelFormat == AV_PIX_FMT_P010LE;
  Params.Width = info.Width;
  Params.Height = info.Height;
  switch (ClassifyAspect(info.DisplayAspect)) {
    case 1:
      Params.AspectKind = 2;
      break;
    case 2:
      Params.AspectKind = 1;
      break;
    default:
      Params.AspectKind = 0;
  }
  if (info.FrameRate.Num != 0 && info.FrameRate.Den != 0) {
    Params.Fps = static_cast<double>(info.FrameRate.Num) / info.FrameRate.Den;
    FrameDurationUs = static_cast<double>(info.FrameRate.Den) * 1000000.0 / info.FrameRate.Num;
    FramesPerUs = 1.0 / FrameDurationUs;
  } else {
    Params.Fps = 0;
  }
  Params.FrameRateNum = info.FrameRate.Num;
  Params.FrameRateDen = info.FrameRate.Den;
  Params.FrameCount = static_cast<int32_t>(std::clamp<int64_t>(Video->FrameCount, 0, INT32_MAX));
  Params.DataEndMs = 0;
  // Data that ends well before the declared length (more than half a second, and more
  // than two frames) is a file cut short; a frame or so is only rounding.
  const double frameUs = Params.Fps > 0 ? 1000000.0 / Params.Fps : 40000.0;
  const double rounding = std::max(500000.0, 2 * frameUs);
  // A length counted from zero by a file whose streams start later: measured from their
  // start, it is where data that reaches it ends.
  if (dataEndUs > 0 && fromZeroUs > 0 && std::abs(static_cast<double>(fromZeroUs - dataEndUs)) <= rounding) {
    declaredUs = fromZeroUs;
    Params.FrameCount = static_cast<int32_t>(std::clamp<int64_t>(Video->FramesOfDuration(fromZeroUs), 1, INT32_MAX));
  }
  if (dataEndUs > 0 && static_cast<double>(declaredUs - dataEndUs) > rounding) {
    Params.DataEndMs = static_cast<int32_t>(std::clamp<int64_t>(dataEndUs / 1000, 1, INT32_MAX));
    Params.FrameCount = static_cast<int32_t>(std::clamp<int64_t>(Video->FramesOfDuration(dataEndUs), 1, INT32_MAX));
    LogFFmpeg(Name + u" ends at " + IntToText(Params.DataEndMs) + u" ms, before its declared length of " +
              IntToText(static_cast<int32_t>(declaredUs / 1000)) + u" ms");
  }
  switch (info.CodecID) {
    case AV_CODEC_ID_MPEG2VIDEO:
      Params.CodecName = u"MPEG2";
      break;
    case AV_CODEC_ID_MPEG4:
      Params.CodecName = u"MPEG4";
      break;
    case AV_CODEC_ID_H264:
      Params.CodecName = u"H264";
      break;
    case AV_CODEC_ID_VP9:
      Params.CodecName = u"VP9";
      break;
    case AV_CODEC_ID_HEVC:
      Params.CodecName = u"HEVC";
      break;
    default:
      Params.CodecName = u"OTHER";
  }
  Params.DurationMs = 0;
  return result;
}

bool TVideoSource2::HasPicture() const { return Video && Video->OutputFrame != nullptr; }

bool TVideoSource2::SeekToIndex(int32_t index) {
  return Video->SeekTo(static_cast<int64_t>(std::trunc(index * FrameDurationUs))) && HasPicture();
}

int32_t TVideoSource2::IndexOfTime(int64_t timeUs, int32_t unknown) const {
  if (timeUs == AV_NOPTS_VALUE) return unknown;
  return FrameIndexOf((timeUs + 0.5 * FrameDurationUs) * FramesPerUs);
}

void TVideoSource2::TakeShownFrame() {
  if (!Shown) Shown = ff::av_frame_alloc();
  if (!Shown) return;
  ff::av_frame_unref(Shown);
  ShownFormat = -1;
  ShownIndex = -1;
  if (!Video || !Video->OutputFrame || ff::av_frame_ref(Shown, Video->OutputFrame) < 0) return;
  ShownFormat = Video->FrameFormat;
  ShownIndex = IndexOfTime(Video->FrameTimeUs, DecodedIndex);
  if ((Shown->width != Params.Width || Shown->height != Params.Height) && !ScaleShownFrame()) {
    // Not to be had at the clip's size: no picture rather than part of one.
    ff::av_frame_unref(Shown);
    ShownFormat = -1;
  }
}

bool TVideoSource2::ScaleShownFrame() {
  if (Params.Width <= 0 || Params.Height <= 0 || Shown->width <= 0 || Shown->height <= 0) return false;
  const AVPixelFormat format = static_cast<AVPixelFormat>(ShownFormat);
  Scaler = ff::sws_getCachedContext(Scaler, Shown->width, Shown->height, format, Params.Width, Params.Height, format,
                                    SWS_BICUBIC, nullptr, nullptr, nullptr);
  AVFrame* scaled = Scaler ? ff::av_frame_alloc() : nullptr;
  if (!scaled) return false;
  scaled->format = format;
  scaled->width = Params.Width;
  scaled->height = Params.Height;
  if (ff::av_frame_get_buffer(scaled, 0) < 0) {
    ff::av_frame_free(&scaled);
    return false;
  }
  ff::sws_scale(Scaler, Shown->data, Shown->linesize, 0, Shown->height, scaled->data, scaled->linesize);
  // What the copies read besides the samples.
  scaled->pts = Shown->pts;
  scaled->color_range = Shown->color_range;
  scaled->colorspace = Shown->colorspace;
  scaled->color_primaries = Shown->color_primaries;
  scaled->color_trc = Shown->color_trc;
  scaled->chroma_location = Shown->chroma_location;
  scaled->interlaced_frame = Shown->interlaced_frame;
  scaled->top_field_first = Shown->top_field_first;
  ff::av_frame_unref(Shown);
  ff::av_frame_move_ref(Shown, scaled);
  ff::av_frame_free(&scaled);
  return true;
}

void TVideoSource2::DropShownFrame() {
  if (Shown) ff::av_frame_unref(Shown);
  ShownFormat = -1;
  ShownIndex = -1;
  PendingIndex = -1;
}

const AVFrame* TVideoSource2::ShownFrame() const {
  return Shown && (Shown->buf[0] || Shown->data[0]) ? Shown : nullptr;
}

bool TVideoSource2::StepTo(int32_t index) {
  // Index k shows the last frame whose time rounds to k or earlier: across a gap in a
  // clip of variable rate the frame before the gap is held, and of two frames that fall
  // on one index the later one stands. The decoder runs one frame ahead to see where the
  // next frame falls; that frame waits in Video for its index.
  for (;;) {
    if (PendingIndex < 0) {
      if (!Video->DecodeFrame(0)) break;
      if (!HasPicture()) continue;  // before the start of the clip
      PendingIndex = std::max(IndexOfTime(Video->FrameTimeUs, ShownIndex + 1), 0);
    }
    if (PendingIndex > index) {
      if (!ShownFrame()) {
        // Before the first picture of a clip whose picture starts late: it is held.
        const int32_t first = PendingIndex;
        PendingIndex = -1;
        TakeShownFrame();
        ShownIndex = first;
      }
      DecodedIndex = index;
      return ShownFrame() != nullptr;
    }
    const int32_t next = PendingIndex;
    PendingIndex = -1;
    TakeShownFrame();
    ShownIndex = next;
  }
  // No frame after the one shown: the end of the clip (or a failure on the way there).
  if (!Video->EndReached || !ShownFrame()) return false;
  if (index > ShownIndex) {
    // Indices past the last frame deliver it from now on.
    LastIndex = ShownIndex;
    DecodedIndex = ShownIndex;
  } else {
    DecodedIndex = index;
  }
  return true;
}

bool TVideoSource2::SameKeyFrame(int32_t a, int32_t b) const {
  if (!Video) return false;
  const int32_t e = Video->KeyFrameEntry(static_cast<int64_t>(std::trunc(a * FrameDurationUs)));
  return e >= 0 && e == Video->KeyFrameEntry(static_cast<int64_t>(std::trunc(b * FrameDurationUs)));
}

bool TVideoSource2::DecodeFrame(int32_t index) {
  if (!Video) return false;
  if (index < 0) index = 0;
  if (LastIndex > 0 && index > LastIndex) index = LastIndex;
  const int64_t window = static_cast<int64_t>(std::trunc(100000.0 * FramesPerUs));
  bool result = false;
  bool stepped = false;
  // Stepping needs a known position: after a failure the decoder may stand anywhere.
  // Forward within a few frames, or anywhere before the next key frame (a seek would
  // start from the key frame behind the position and decode the same frames again),
  // the decoder steps; only a jump seeks.
  if (DecodedIndex >= 0 && index >= DecodedIndex && (index <= DecodedIndex + window || SameKeyFrame(DecodedIndex, index))) {
    stepped = true;
    result = index == DecodedIndex ? ShownFrame() != nullptr : StepTo(index);
    if (!result) DecodedIndex = -1;
  }
  // A step past the real end of the clip delivers the last frame, as a jump there does.
  if (!stepped || (!result && Video->EndReached)) {
    HwErrors = 0;
    DropShownFrame();
    result = SeekToIndex(index);
    if (!result && !Video->EndReached)
      result = Video->SeekTo(static_cast<int64_t>(std::trunc(index * FrameDurationUs + 1))) && HasPicture();
    if (!result && Video->EndReached) {
      int32_t last = Params.FrameCount - 1;
      if (Video->FrameTimeUs != AV_NOPTS_VALUE)
        last = IndexOfTime(Video->FrameTimeUs, last);
      // Data that ends inside the frame the length promises (a file cut short): the
      // frame before stands for it.
      if (last >= index) last = index - 1;
      if (last >= 0 && last < index) {
        index = last;
        bool sought = Video->SeekTo(static_cast<int64_t>(std::trunc(index * FrameDurationUs)));
        if (sought) LastIndex = index;
        result = sought && HasPicture();
      }
    }
    if (!result) {
      DecodedIndex = -1;
    } else {
      DecodedIndex = IndexOfTime(Video->FrameTimeUs, index);
      TakeShownFrame();
      if (ShownIndex > index && index > 0) {
        // The seek found the first frame after a gap: the frame before it covers the
        // index. Decode on from the key frame, holding each frame, as stepping does.
        DropShownFrame();
        DecodedIndex = -1;
        if (!Video->SeekToKeyFrame(static_cast<int64_t>(std::trunc(index * FrameDurationUs))) || !StepTo(index)) {
          DropShownFrame();
          result = SeekToIndex(index);
          DecodedIndex = result ? IndexOfTime(Video->FrameTimeUs, index) : -1;
          if (result) TakeShownFrame();
        }
      } else if (ShownIndex <= index) {
        // A later frame may fall on the same index (more frames than the nominal rate);
        // the last of them stands, as when stepping.
        StepTo(index);
      }
    }
  }
  if (!result && !Video->IsEndOfInput() && Opened && UseHardware) {
    ++HwErrors;
    LogLine(u"ffmpeg. fHWErrors = " + IntToText(HwErrors));
    if (HwErrors > 5) {
      LogLine(u"ffmpeg. Fallback to software decoder");
      Video = nullptr;
      ReleaseHwSlot();
      UseHardware = false;
      Opened = false;
      RewindStream(Stream, StartPosition);
      if (!Open(Stream, Name)) {
        Video = nullptr;
        return false;
      }
      return DecodeFrame(index);
    }
  }
  return result;
}

bool TVideoSource2::CopyToImage(TYUVImage* image) {
  if (!Video || !image) return false;
  const AVFrame* frame = ShownFrame();
  bool ok = IsRgbAlphaFormat(ShownFormat) ? CopyRgbFrameToImage(image, frame, ShownFormat, RgbConverterSlot)
                                          : CopyFrameToImage(image, frame, ShownFormat, YuvConverterSlot);
  if (ok) image->Commit();
  return ok;
}

bool TVideoSource2::CopyToBitmap(TBitmap* bitmap) {
  if (!Video) return false;
  return CopyFrameToBitmap(bitmap, ShownFrame(), ShownFormat, BitmapConverterSlot);
}

std::u16string TVideoSource2::GetPixelFormatName() {
  if (!Video) return u"None";
  switch (ShownFormat) {
    case AV_PIX_FMT_YUV420P:
      return u"YUV420P";
    case AV_PIX_FMT_YUVJ420P:
      return u"YUVJ420P";
    case AV_PIX_FMT_NV12:
      return u"NV12";
    case AV_PIX_FMT_YUV420P10LE:
      return u"YUV420P10LE";
    case AV_PIX_FMT_P010LE:
      return u"YUVP010LE";
    case AV_PIX_FMT_NONE:
      return u"None";
    default:
      return u"Unknown #" + IntToText(ShownFormat);
  }
}

// ---- Factory and first pass -------------------------------------------------------------

namespace {
std::atomic<double> EncoderWork{0};
}  // namespace

void SetEncoderFrameWork(double clipPixels) { EncoderWork.store(clipPixels > 0 ? clipPixels : 0); }

double EncoderFrameWork() { return EncoderWork.load(); }

int32_t DecoderThreadCount(int32_t processors, int64_t clipPixels, double encoderFrameWork) {
  // One more than the processors, up to libavcodec's own limit of 16 (the ffmpeg tool's
  // count). Fewer threads hold fewer pictures, but a job whose frames go on as the clip's
  // own planes then waits for the decoder: on a fast encoder preset decoding is what
  // limits the job, and its share stays close to the processors'.
  if (processors <= 1) return 1;
  const int32_t all = std::min(processors + 1, 16);
  if (clipPixels <= 0 || !(encoderFrameWork > 0)) return all;
  const double share = double(clipPixels) / (double(clipPixels) + encoderFrameWork);
  const double wanted = std::ceil(3 * share * processors) + 1;
  return wanted >= all ? all : std::max(2, int32_t(wanted));
}

TVideoSource* VideoSource2Factory(TStream* stream, bool ownsStream, const std::u16string& fileName,
                                  const TVideoOpenOptions& options) {
  if (!stream) return nullptr;
  TVideoSource2* source = Create<TVideoSource2>(stream, ownsStream, fileName, options);
  if (!source->Video) {
    TRefObject::Release(source);
    return nullptr;
  }
  return source;
}

bool RunStabilizationFirstPass(const std::u16string& fileName, const std::u16string& transformFileName,
                               const std::u16string& firstPassText, int32_t width, int32_t height,
                               int32_t startFrame, int32_t endFrame, TStabilizationProgress progress,
                               void* context) {
  Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
  video->HardwareRequested = false;
  Ref<TFileStream> stream;
  try {
    stream = Ref<TFileStream>::Adopt(TFileStream::CreateAndOpen(fileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  } catch (...) {
    return false;
  }
  video->FilterText = firstPassText + EscapeFilterPath(transformFileName);
  if (!video->Open(stream.Get(), fileName)) return false;
  int64_t count = static_cast<int64_t>(endFrame) - startFrame + 1;
  if (count <= 0 || count > video->FrameCount) count = video->FrameCount;
  Ref<TBitmap> preview;
  Ref<TFFVideoFormatConvertor> slot;
  bool result = true;
  int64_t counter = 0;
  while (result && !video->IsEndOfInput() && counter <= count) {
    if (counter == 0) {
      video->DecodeFrame(kFirstFrameMinimum);
      const TRational32& rate = video->VideoInfo.FrameRate;
      if (startFrame > 0 && rate.Num != 0)
        video->SeekTo(static_cast<int64_t>(std::trunc(startFrame * (rate.Den * 1000000.0 / rate.Num))));
    } else {
      video->DecodeFrame(0);
    }
    ++counter;
    if (!preview && width > 0 && height > 0) preview = Ref<TBitmap>::Adopt(CreatePreviewBitmap(width, height));
    if (progress) {
      if (counter % 10 == 0 && preview)
        CopyFrameToBitmap(preview.Get(), video->OutputFrame, video->FrameFormat, slot);
      result = progress(context, count > 0 ? static_cast<double>(counter) / static_cast<double>(count) : 0.0,
                        preview.Get());
    }
  }
  // Closing the decoder ends the filter graph, which completes the transform file.
  video->Close();
  return result;
}

void InitFFMpegFrameSource() {
  if (!TransformLock) TransformLock = Create<TSafeCriticalSection>();
  if (!DataEndLock) DataEndLock = Create<TSafeCriticalSection>();
  StringHashInit(TransformIndex);
  VideoSourceFactoryHook = &VideoSource2Factory;
}

void FinalizeFFMpegFrameSource() {
  if (VideoSourceFactoryHook == &VideoSource2Factory) VideoSourceFactoryHook = nullptr;
  {
    TTransformGuard guard;
    StringHashClear(TransformIndex);
    TransformNames.clear();
    TransformFolder.clear();
  }
  if (TransformLock) {
    TRefObject::Free(TransformLock);
    TransformLock = nullptr;
  }
  if (DataEndLock) {
    DataEnds.clear();
    TRefObject::Free(DataEndLock);
    DataEndLock = nullptr;
  }
}

}  // namespace qv

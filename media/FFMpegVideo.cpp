/*
 * Decodes the video stream of one container through FFmpeg and hands out its pictures one at a
 * time, optionally from the GPU and through a filter graph. Opening only reads the stream facts;
 * the decoder and the graph are built by the first decode call, so hardware, thread and filter
 * settings must be in place before it. Each decode call pulls packets until a frame comes out,
 * puts its time on the clip's timeline, copies it from GPU memory if need be and filters it.
 * Seeking lands on a key frame and decodes forward from there. The packet slot of the input and
 * the decoder context are shared by these steps, and a seek or close discards the frames, so a
 * picture needed for longer must be referenced by the caller.
 */
#include "media/FFMpegVideo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "media/FFApi.h"
#include "media/FFErrorText.h"
#include "media/FFLoader.h"
#include "media/FrameConvert.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// FFmpeg's stabilisation filters (libvidstab) keep motion data they never free, as
// they are set up and as they take frames. LeakSanitizer's fast unwinder cannot follow
// their frames, so no suppression can name them alone: the leak checker leaves out
// what this thread allocates while such a graph is set up or fed.
bool Stabilising(const std::string& filterText) { return filterText.find("vidstab") != std::string::npos; }

// While alive (and on), allocations of this thread are not reported as leaks (only in
// AddressSanitizer builds).
struct TLeakCheckPause {
  explicit TLeakCheckPause(bool on) : On(on) {
#if defined(__SANITIZE_ADDRESS__)
    if (On) __lsan_disable();
#endif
  }
  ~TLeakCheckPause() {
#if defined(__SANITIZE_ADDRESS__)
    if (On) __lsan_enable();
#endif
  }
  // A copy would re-enable leak checking a second time for a single disable, so the pairing is
  // kept by forbidding copies.
  TLeakCheckPause(const TLeakCheckPause&) = delete;
  TLeakCheckPause& operator=(const TLeakCheckPause&) = delete;
  bool On;
};

}  // namespace

namespace qv {

namespace {

constexpr const char16_t* kFallbackFilter = u"eq=contrast=1.9:brightness=0.7";

// The hardware frame format the shared device delivers; the decoder offers its list.
enum AVPixelFormat SelectHardwareFormat(AVCodecContext*, const enum AVPixelFormat* formats) {
  for (const enum AVPixelFormat* p = formats; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == HwPixelFormat) return *p;
  LogFFmpeg(u"Failed to get HW surface format.");
  // With no format chosen FFmpeg fails the decode instead of quietly going on with a software
  // format from the list.
  return AV_PIX_FMT_NONE;
}

std::u16string Utf8Tag(AVDictionary* dict, const char* key) {
  AVDictionaryEntry* e = ff::av_dict_get(dict, key, nullptr, 0);
  return e && e->value ? UTF8ToUnicode(e->value) : std::u16string();
}

// What FillFrameInfo takes from a frame as the decoder delivered it, before the
// filter graph consumes it.
struct TDecodedFacts {
  int32_t Width = -1, Height = -1;
  bool Key = false, Interlaced = false, TopFieldFirst = false;
};

}  // namespace

TFFMpegVideo::TFFMpegVideo() {
  // The input object lives as long as this one; Close only closes it, so the other methods may use
  // it without a null test until Destroy.
  Input = MakeRef<TFFAVStream>();
  Input->StreamKind = skVideo;
  AddHardwareDeviceUser();
}

void TFFMpegVideo::Destroy() {
  // Close comes first because it still works through Input, and because it frees the decoder
  // context, which may hold a reference to the hardware device, before this object stops counting
  // as a user of that device.
  Close();
  Input = nullptr;
  RemoveHardwareDeviceUser();
  TRefObject::Destroy();
}

bool TFFMpegVideo::Open(TStream* stream, const std::u16string& fileName) {
  Close();
  bool ok = Input->Open(stream, fileName);
  // Runs after a failed open too, so the counts and VideoInfo never describe an earlier clip.
  FillStreamInfo();
  return ok;
}

void TFFMpegVideo::Close() {
  EndReached = false;
  SeekStreamIndex = SelectedStream = -1;
  FrameRate = TRational32{0, 0};
  ResetFrameState();
  if (CodecContext) ff::avcodec_free_context(&CodecContext);
  CodecContext = nullptr;
  Input->Close();
  // With the input closed this resets the counts and VideoInfo. Clearing Started below lets the
  // next clip take HardwareRequested afresh.
  FillStreamInfo();
  UseHardware = false;
  Started = false;
  FreeFilterGraph();
}

void TFFMpegVideo::FillStreamInfo() {
  DurationUs = 0;
  FrameCount = 0;
  // -1 stands for no open input, while an open file without video gives a VideoStreamCount of 0
  // and leaves FirstVideoStream at -1.
  StreamCount = VideoStreamCount = FirstVideoStream = -1;
  if (!Input->IsOpen()) {
    VideoInfo = TVideoStreamInfo();
    return;
  }
  AVFormatContext* fc = Input->FormatContext;
  StreamCount = static_cast<int32_t>(fc->nb_streams);
  VideoStreamCount = 0;
  for (int32_t i = 0; i < StreamCount; ++i) {
    AVStream* s = fc->streams[i];
    // Only a stream that is exactly a cover picture is left out.
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && s->disposition != AV_DISPOSITION_ATTACHED_PIC) {
      if (VideoStreamCount == 0) FirstVideoStream = i;
      ++VideoStreamCount;
    }
  }
  // Needs FirstVideoStream from the loop above, and must precede the frame count, which
  // FramesOfDuration works out from VideoInfo.FrameRate.
  VideoInfo = GetVideoStreamInfo(-1);
  TFileStreamInfo file = Input->GetFileStreamInfo();
  // Timestamps that start again make the container's length that of one part.
  DurationUs = Input->Timeline ? Input->ClipDurationUs() : file.Duration;
  if (VideoStreamCount >= 1 && VideoInfo.FrameRate.Den > 0) {
    // The frames of the clip's whole timeline: picture that starts late or sound that
    // outlasts it count as well (the first and the last picture are held there).
    int64_t d = Input->ClipDurationUs();
    // Without a usable clip length the video stream's own length is taken, then the container's.
    if (d <= 0) d = VideoInfo.DurationUs > 0 ? VideoInfo.DurationUs : file.Duration;
    if (d > 0) FrameCount = FramesOfDuration(d);
    // A picture file read as a one-picture stream (PNG and the other image pipes) states
    // no length: it holds one frame, as a JPEG read by the image2 reader does.
    const char* format = fc->iformat ? fc->iformat->name : nullptr;
    const size_t n = format ? std::strlen(format) : 0;
    // The length test keeps the suffix comparison inside the name: "png_pipe" has 8 characters and
    // is compared from the fourth on.
    if (d <= 0 && n > 5 && std::strcmp(format + n - 5, "_pipe") == 0) FrameCount = 1;
  }
}

// An index of -1 means the first video stream. A closed input, a bad index or a stream of another
// kind gives an info left at its defaults, the last two with a log line.
TVideoStreamInfo TFFMpegVideo::GetVideoStreamInfo(int32_t index) {
  TVideoStreamInfo info;
  if (!Input->IsOpen()) return info;
  AVFormatContext* fc = Input->FormatContext;
  if (index == -1) {
    index = FirstVideoStream;
    if (index == -1) {
      LogFFmpeg(u"no video stream.");
      return info;
    }
  }
  if (index < 0 || index >= static_cast<int32_t>(fc->nb_streams)) {
    LogFFmpeg(u"stream index #" + IntToText(index) + u" is invalid.");
    return info;
  }
  AVStream* s = fc->streams[index];
  AVCodecParameters* par = s->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_VIDEO) {
    LogFFmpeg(u"stream #" + IntToText(index) + u" is not video stream.");
    return info;
  }
  info.Language = Utf8Tag(s->metadata, "language");
  info.CodecName = GetCodecDisplayName(par);
  info.CodecID = par->codec_id;
  // A zero denominator would break the av_rescale_q calls below. The repair is written into the
  // stream itself: 0/0 becomes 0/1, and 5/0 becomes 5/5.
  if (s->time_base.den == 0) s->time_base.den = s->time_base.num != 0 ? s->time_base.num : 1;
  info.StartTime = s->start_time;
  // An unknown start or duration stays AV_NOPTS_VALUE in the raw field, and the microsecond field
  // keeps its default rather than a rescaled marker.
  if (s->start_time != AV_NOPTS_VALUE) info.StartTimeUs = ff::av_rescale_q(s->start_time, s->time_base, AV_TIME_BASE_Q);
  info.Duration = s->duration;
  if (s->duration != AV_NOPTS_VALUE) info.DurationUs = ff::av_rescale_q(s->duration, s->time_base, AV_TIME_BASE_Q);
  info.BitRate = static_cast<int32_t>(static_cast<uint32_t>(par->bit_rate & 0xFFFFFFFF));
  info.Height = par->height;
  info.Width = par->width;
  // The container's pixel aspect wins over the codec's; a numerator of 0 means that it states
  // none.
  AVRational sar = s->sample_aspect_ratio.num != 0 ? s->sample_aspect_ratio : par->sample_aspect_ratio;
  info.SampleAspectRatio = TRational32{sar.num, sar.den};
  if (sar.den != 0) info.SampleAspect = static_cast<float>(sar.num) / static_cast<float>(sar.den);
  if (sar.num != 0) {
    int dn = 0, dd = 1;
    // The picture's aspect is the pixel aspect times the size: 1440x1080 with 4:3 pixels gives
    // 5760:3240, reduced to 16:9. The products are made in 64 bits so that large sizes do not
    // overflow.
    ff::av_reduce(&dn, &dd, static_cast<int64_t>(sar.num) * info.Width, static_cast<int64_t>(sar.den) * info.Height,
                  1048576);
    info.DisplayAspectRatio = TRational32{dn, dd};
    if (dd != 0) info.DisplayAspect = static_cast<float>(dn) / static_cast<float>(dd);
  }
  // Still -1 when no pixel aspect was given; pixels then count as square, so 1920x1080 gives about
  // 1.78.
  if (info.DisplayAspect == -1.0f && info.Height > 0)
    info.DisplayAspect = static_cast<float>(info.Width) / static_cast<float>(info.Height);
  info.PixelFormat = par->format;
  const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format));
  info.BitDepth = desc ? desc->comp[0].depth : 0;
  info.ColorSpace = par->color_space;
  info.ColorPrimaries = par->color_primaries;
  info.ColorTransfer = par->color_trc;
  info.ColorRange = par->color_range;
  info.ChromaLocation = par->chroma_location;
  info.HasAlpha = IsRgbAlphaFormat(par->format);
  AVRational rate = s->avg_frame_rate.num != 0 && s->avg_frame_rate.den != 0 ? s->avg_frame_rate : s->r_frame_rate;
  info.FrameRate = TRational32{rate.num, rate.den};
  size_t size = 0;
  const uint8_t* matrix = ff::av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (matrix && size >= 9 * sizeof(int32_t)) {
    double a = ff::av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (!std::isnan(a)) {
      // FFmpeg gives the angle counterclockwise, and NaN for a matrix that cannot be inverted. The
      // sign is turned to make it clockwise and the result brought into 0 to 359: 90 becomes -90
      // and then 270, while -90 becomes 90.
      int64_t t = static_cast<int64_t>(std::trunc(-a));
      info.Rotation = static_cast<int32_t>(((t % 360) + 360) % 360);
    }
  }
  return info;
}

// The name is that of the decoder FFmpeg picks for the codec, in capitals: "hevc" gives "HEVC". It
// is empty when this FFmpeg has no decoder for it.
std::u16string TFFMpegVideo::GetCodecDisplayName(const AVCodecParameters* parameters) {
  const AVCodec* codec = ff::avcodec_find_decoder(parameters->codec_id);
  if (!codec || !codec->name) return std::u16string();
  std::u16string name = UTF8ToUnicode(codec->name);
  if (name == u"h264") name = u"H.264";
  else if (name == u"mpeg2video") name = u"MPEG2";
  return UpperCase(name);
}

// A negative index keeps the stream already selected, or takes the first video stream. On failure
// the result is -1 and the earlier selection stands. Only a real change of stream drops the
// current frame and works out FrameRate again.
int32_t TFFMpegVideo::SelectVideoStream(int32_t index) {
  if (!Input->IsOpen()) return -1;
  AVFormatContext* fc = Input->FormatContext;
  int32_t stream = index;
  if (index >= 0) {
    if (index >= static_cast<int32_t>(fc->nb_streams)) {
      LogFFmpeg(u"stream index #" + IntToText(index) + u" is invalid.");
      return -1;
    }
    if (fc->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
      LogFFmpeg(u"stream #" + IntToText(index) + u" is not video stream.");
      return -1;
    }
  } else {
    stream = SelectedStream >= 0 ? SelectedStream : FirstVideoStream;
    if (stream < 0) {
      LogFFmpeg(u"no video stream.");
      return -1;
    }
  }
  if (stream != SelectedStream) {
    ResetFrameState();
    AVStream* s = fc->streams[stream];
    AVRational rate = s->r_frame_rate;
    if (s->avg_frame_rate.num != 0 && s->avg_frame_rate.den != 0) {
      rate = s->avg_frame_rate;
    } else if (AVCodecContext* tmp = ff::avcodec_alloc_context3(nullptr)) {
      // Reached only without an average rate. The codec's rate replaces r_frame_rate only if it is
      // exactly that rate times the ticks per frame, over the same denominator.
      if (ff::avcodec_parameters_to_context(tmp, s->codecpar) >= 0 && tmp->framerate.den == s->r_frame_rate.den &&
          tmp->framerate.num == static_cast<int64_t>(s->r_frame_rate.num) * tmp->ticks_per_frame)
        rate = tmp->framerate;
      ff::avcodec_free_context(&tmp);
    }
    FrameRate = TRational32{rate.num, rate.den};
  }
  SelectedStream = SeekStreamIndex = stream;
  return stream;
}

bool TFFMpegVideo::EnsureDecoder() {
  TPacketSlot& slot = Input->Slot;
  if (!slot.Initialised) {
    // Set before the attempt, so a decoder that could not be opened is not tried again for every
    // frame: later calls find the null pointers and return false at once.
    slot.Initialised = true;
    slot.StreamIndex = SelectVideoStream(-1);
    if (slot.StreamIndex >= 0) {
      Input->ReadOnlyStream(slot.StreamIndex);
      CodecContext = OpenVideoDecoder(slot.StreamIndex);
      if (CodecContext) ++VideoDecodeCounts().Opens;
      // The slot holds the same pointer without owning it; CodecContext is the one that gets
      // freed.
      slot.CodecContext = CodecContext;
      if (CodecContext) slot.Packet = ff::av_packet_alloc();
    }
  }
  return slot.CodecContext != nullptr && slot.Packet != nullptr;
}

AVCodecContext* TFFMpegVideo::OpenVideoDecoder(int32_t streamIndex) {
  AVStream* stream = Input->FormatContext->streams[streamIndex];
  if (CodecContext) {
    ff::avcodec_free_context(&CodecContext);
    CodecContext = nullptr;
    // The slot must not keep pointing at the context just freed.
    Input->Slot.CodecContext = nullptr;
  }
  const bool hardware = UseHardware && HwDeviceAvailable.load();
  AVCodecContext* ctx = OpenStreamDecoder(Input->FormatContext, streamIndex,
                                          [this, hardware](AVCodecContext* c, const AVCodec* codec) {
    if (c->width == 0 || c->height == 0) {
      LogFFmpeg(u"frame size of codec is invalid in OpenVideoDecoder");
      return false;
    }
    LogFFmpeg(u"avcodec_find_decoder: LDecoder.name = " + UTF8ToUnicode(codec->name ? codec->name : ""));
    if (hardware) {
      // Threads, the format callback and the device are settings FFmpeg reads when the codec is
      // opened, so they are made in this callback and not on the context that comes back.
      c->thread_count = 1;
      c->get_format = &SelectHardwareFormat;
      if (!HwDevice) return false;
      // The context gets a reference of its own, released when the context is freed; the shared
      // device lives on.
      c->hw_device_ctx = ff::av_buffer_ref(HwDevice);
      return c->hw_device_ctx != nullptr;
    }
    if (ThreadsRequested > 1) {
      // Frame threads where the codec has them, else slice threads.
      c->thread_count = ThreadsRequested;
      c->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    } else {
      c->thread_count = 1;
    }
    return true;
  });
  if (!ctx) return nullptr;
  // Read back from the context, since FFmpeg may settle on another count than the one requested.
  ThreadCount = std::max(ctx->thread_count, 1);
  FilterFallback = false;
  if (!FilterText.empty() && !BuildFilterGraph(ctx, stream, FilterText)) {
    // A broken filter setting shows as a strongly brightened picture rather than
    // stopping decoding.
    FilterFallback = true;
    // FilterText stays as it was, so DecodeFrame goes on feeding the graph, which is now this one.
    // BuildFilterGraph first frees what the failed attempt left behind.
    BuildFilterGraph(ctx, stream, kFallbackFilter);
  }
  return ctx;
}

void TFFMpegVideo::FreeFilterGraph() {
  if (FilterInputs) ff::avfilter_inout_free(&FilterInputs);
  if (FilterOutputs) ff::avfilter_inout_free(&FilterOutputs);
  if (FilterGraph) ff::avfilter_graph_free(&FilterGraph);
  FilterInputs = FilterOutputs = nullptr;
  FilterGraph = nullptr;
  // The source and sink belong to the graph and went with it, so the pointers are only cleared.
  BufferSourceContext = BufferSinkContext = nullptr;
}

// On failure the half-built graph stays in the members; the next build or Close frees it.
bool TFFMpegVideo::BuildFilterGraph(AVCodecContext* context, AVStream* stream, const std::u16string& description) {
  FreeFilterGraph();
  if (!LoadLibAV(LibMaskStartup)) {
    LogFFmpeg(u"Could not allocate filter graph");
    return false;
  }
  const AVFilter* source = ff::avfilter_get_by_name("buffer");
  const AVFilter* sink = ff::avfilter_get_by_name("buffersink");
  FilterGraph = ff::avfilter_graph_alloc();
  if (!FilterGraph || !source || !sink) {
    LogFFmpeg(u"Could not allocate filter graph");
    return false;
  }
  char args[512];
  // Frames enter the graph with timestamps in the stream's time base, so the source is given that
  // base. An unknown pixel aspect of 0/0 is passed as 0/1, because a zero denominator is no valid
  // ratio.
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", context->width,
                context->height, context->pix_fmt, stream->time_base.num, stream->time_base.den,
                context->sample_aspect_ratio.num, std::max(context->sample_aspect_ratio.den, 1));
  SourceArgs = args;
  if (ff::avfilter_graph_create_filter(&BufferSourceContext, source, "in", args, nullptr, FilterGraph) < 0) {
    LogFFmpeg(u"Could not create buffer source");
    BufferSourceContext = nullptr;
    return false;
  }
  if (ff::avfilter_graph_create_filter(&BufferSinkContext, sink, "out", nullptr, nullptr, FilterGraph) < 0) {
    LogFFmpeg(u"Could not create buffer sink");
    BufferSinkContext = nullptr;
    return false;
  }
  FilterOutputs = ff::avfilter_inout_alloc();
  FilterInputs = ff::avfilter_inout_alloc();
  if (!FilterOutputs || !FilterInputs) return false;
  // The names look crossed because they are seen from the filter text: the source's open output
  // "in" feeds the text's first input, and the text's last output goes to "out". They are
  // duplicated because avfilter_inout_free frees them.
  FilterOutputs->name = ff::av_strdup("in");
  FilterOutputs->filter_ctx = BufferSourceContext;
  FilterOutputs->pad_idx = 0;
  FilterOutputs->next = nullptr;
  FilterInputs->name = ff::av_strdup("out");
  FilterInputs->filter_ctx = BufferSinkContext;
  FilterInputs->pad_idx = 0;
  FilterInputs->next = nullptr;
  FilterTextUtf8 = UnicodeToUTF8(description);
  // The parser changes both lists to hold whatever remains unlinked, which is why they are members
  // that FreeFilterGraph releases after success and failure alike.
  if (ff::avfilter_graph_parse_ptr(FilterGraph, FilterTextUtf8.c_str(), &FilterInputs, &FilterOutputs, nullptr) < 0) {
    LogFFmpeg(u"Error while parsing filter graph");
    return false;
  }
  TLeakCheckPause pause(Stabilising(FilterTextUtf8));
  if (ff::avfilter_graph_config(FilterGraph, nullptr) < 0) {
    LogFFmpeg(u"Error while configuring filter graph");
    return false;
  }
  return true;
}

int64_t TFFMpegVideo::FramesOfDuration(int64_t durationUs) const {
  if (durationUs <= 0 || VideoInfo.FrameRate.Num <= 0 || VideoInfo.FrameRate.Den <= 0) return 0;
  // Rounds to the nearest frame: 10 seconds at 30000/1001 is 299.7, so 300 frames.
  return static_cast<int64_t>(
      std::nearbyint(durationUs / 1000000.0 * VideoInfo.FrameRate.Num / VideoInfo.FrameRate.Den));
}

void TFFMpegVideo::ComputeFrameTime(AVFrame* frame, AVPacket* packet) {
  // Frame times are on the clip's timeline, so a picture stream that starts after the
  // sound keeps its place.
  auto toUs = [this](int64_t t) { return Input->ToClipUs(SelectedStream, t); };
  if (frame->pts != AV_NOPTS_VALUE) {
    // The best-effort time is written into the frame itself, not just into FrameTimeUs, so later
    // users of the frame's pts see the same value.
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE) frame->pts = frame->best_effort_timestamp;
    FrameTimeUs = toUs(frame->pts);
    return;
  }
  // A frame without a pts takes the packet's dts, then the opaque value carried through the
  // decoder, then the packet's pts.
  int64_t value = AV_NOPTS_VALUE;
  if (packet && packet->dts != AV_NOPTS_VALUE)
    value = packet->dts;
  else if (frame->reordered_opaque != AV_NOPTS_VALUE)
    value = frame->reordered_opaque;
  else if (packet)
    value = packet->pts;
  int64_t guess = AV_NOPTS_VALUE;
  // With no time at all once reading has failed, the last step is repeated: after 40000 and 80000
  // the guess is 120000.
  if (value == AV_NOPTS_VALUE && Input->ReadFailedOnce && Input->PreviousFrameTimeUs != AV_NOPTS_VALUE &&
      FrameTimeUs != AV_NOPTS_VALUE)
    guess = 2 * FrameTimeUs - Input->PreviousFrameTimeUs;
  // Must follow the guess; done earlier, both times would be equal and the guessed step would be
  // zero.
  if (FrameTimeUs != AV_NOPTS_VALUE) Input->PreviousFrameTimeUs = FrameTimeUs;
  FrameTimeUs = value != AV_NOPTS_VALUE ? toUs(value) : guess;
}

// The request is fixed by the first decode or seek. Changing HardwareRequested afterwards has no
// effect until Close, so the choice cannot change under an open decoder.
void TFFMpegVideo::TakeHardwareChoice() {
  if (!Started) {
    UseHardware = HardwareRequested;
    Started = true;
  }
}

// Delivers the next frame. True does not promise a picture: a frame earlier than minimumTime only
// sets FrameTimeUs and leaves CurrentFrame and OutputFrame null, so callers must test them. False
// means the end of the input or a failure; EndReached is set for the end.
bool TFFMpegVideo::DecodeFrame(int64_t minimumTime) {
  TakeHardwareChoice();
  CurrentFrame = OutputFrame = nullptr;
  HasMasteringDisplay = HasContentLightLevel = false;
  if ((Input->EndOfInput && Input->ReadFailedOnce) || !EnsureDecoder()) return false;
  // Allocated on demand because ResetFrameState frees all three at each seek; between seeks they
  // are reused.
  if (!DecodedFrame) DecodedFrame = ff::av_frame_alloc();
  if (!TransferFrame) TransferFrame = ff::av_frame_alloc();
  if (!FilteredFrame) FilteredFrame = ff::av_frame_alloc();
  if (!DecodedFrame || !TransferFrame || !FilteredFrame) return false;
  TPacketSlot& slot = Input->Slot;
  while (Input->ReadPacket(Input->FormatContext, slot)) {
    int rc = ff::avcodec_receive_frame(CodecContext, DecodedFrame);
    if (rc < 0) {
      // Nothing more for this packet; a damaged frame is passed over like a refused packet.
      if (rc == AVERROR_EOF) EndReached = true;
      Input->UnrefPacket(slot);
      continue;
    }
    if (AVFrameSideData* sd = ff::av_frame_get_side_data(DecodedFrame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
      // Copied because the side data belongs to the frame and goes with it. The bytes outlast the
      // frame they came from, so only the flag, cleared on every call, tells whether they apply.
      MasteringDisplay.assign(sd->data, sd->data + sd->size);
      HasMasteringDisplay = true;
    }
    if (AVFrameSideData* sd = ff::av_frame_get_side_data(DecodedFrame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL)) {
      ContentLightLevel.assign(sd->data, sd->data + sd->size);
      HasContentLightLevel = true;
    }
    ComputeFrameTime(DecodedFrame, slot.Packet);
    // Frames on the way to a seek target skip the GPU copy and the filters, so a filter that keeps
    // state does not see them. AV_NOPTS_VALUE is the lowest 64-bit number, so a frame of unknown
    // time counts as too early for any real minimum.
    if (minimumTime > FrameTimeUs) return true;
    TDecodedFacts facts;
    facts.Width = DecodedFrame->width;
    facts.Height = DecodedFrame->height;
    facts.Key = DecodedFrame->key_frame != 0;
    facts.Interlaced = DecodedFrame->interlaced_frame != 0;
    facts.TopFieldFirst = DecodedFrame->top_field_first != 0;
    CurrentFrame = DecodedFrame;
    if (UseHardware && HwDeviceAvailable.load() && DecodedFrame->format == HwPixelFormat) {
      // With an empty destination av_hwframe_transfer_data allocates the picture and picks its
      // software format itself.
      ff::av_frame_unref(TransferFrame);
      if (ff::av_hwframe_transfer_data(TransferFrame, DecodedFrame, 0) < 0) return false;
      CurrentFrame = TransferFrame;
    }
    OutputFrame = CurrentFrame;
    if (!FilterText.empty()) {
      ff::av_frame_unref(FilteredFrame);
      if (CurrentFrame->width > 0) {
        TLeakCheckPause pause(Stabilising(FilterTextUtf8));
        // The graph takes over the frame's reference and leaves the frame blank, which is why the
        // facts were saved above and CurrentFrame holds no picture afterwards.
        if (!BufferSourceContext || ff::av_buffersrc_add_frame(BufferSourceContext, CurrentFrame) < 0) return false;
        AVFrame* taken = ff::av_frame_alloc();
        if (!taken) return false;
        while (ff::av_buffersink_get_frame(BufferSinkContext, taken) >= 0) {
          // Of several frames for one input, the last one stands.
          ff::av_frame_unref(FilteredFrame);
          // The move overwrites its destination without releasing it, hence the unref before it.
          // If the graph delivers nothing yet, FilteredFrame stays empty with format -1 and the
          // call still returns true.
          ff::av_frame_move_ref(FilteredFrame, taken);
        }
        ff::av_frame_free(&taken);
        OutputFrame = FilteredFrame;
      }
    }
    FrameFormat = OutputFrame->format;
    PictureType = OutputFrame->pict_type;
    // Size and flags are those of the decoded frame, even where a filter changes the size; format
    // and picture type come from the output frame.
    FrameWidth = facts.Width;
    FrameHeight = facts.Height;
    KeyFrame = facts.Key;
    FrameInterlaced = facts.Interlaced;
    FrameTopFieldFirst = facts.TopFieldFirst;
    FillFrameInfo();
    return true;
  }
  if (Input->EndOfInput) EndReached = true;
  return false;
}

void TFFMpegVideo::FillFrameInfo() {
  const AVPacket* p = Input->Slot.Packet;
  PacketDts = p ? p->dts : AV_NOPTS_VALUE;
  PacketPts = p ? p->pts : AV_NOPTS_VALUE;
  PacketStreamIndex = p ? p->stream_index : -1;
  PacketPos = p ? p->pos : -1;
  FrameInfoValid = true;
  // An interlaced clip whose rate counts fields shows half as many frames.
  TRational32& rate = VideoInfo.FrameRate;
  // 60000/1001 becomes 30000/1001, which is below 48, so the next interlaced frame does not halve
  // it again. FrameCount changes here during decoding, so a count read before the first frame may
  // be out of date.
  if (FrameInterlaced && rate.Num > 0 && rate.Den > 0 && static_cast<double>(rate.Num) / rate.Den > 48.0) {
    rate.Num /= 2;
    FrameCount /= 2;
  }
}

void TFFMpegVideo::ResetFrameState() {
  CurrentFrame = OutputFrame = nullptr;
  HasMasteringDisplay = HasContentLightLevel = false;
  if (DecodedFrame) ff::av_frame_free(&DecodedFrame);
  if (TransferFrame) ff::av_frame_free(&TransferFrame);
  if (FilteredFrame) ff::av_frame_free(&FilteredFrame);
  DecodedFrame = TransferFrame = FilteredFrame = nullptr;
  // Saved before FrameTimeUs is cleared below, since ComputeFrameTime extrapolates from it. This
  // also means Input must still exist when this runs.
  if (FrameTimeUs != AV_NOPTS_VALUE) Input->PreviousFrameTimeUs = FrameTimeUs;
  FrameFormat = -1;
  FrameWidth = FrameHeight = -1;
  KeyFrame = FrameInterlaced = FrameTopFieldFirst = false;
  PictureType = 0;
  FrameTimeUs = AV_NOPTS_VALUE;
  PacketDts = PacketPts = AV_NOPTS_VALUE;
  PacketStreamIndex = -1;
  PacketPos = -1;
  FrameInfoValid = false;
}

TVideoDecodeCounts& VideoDecodeCounts() {
  static TVideoDecodeCounts counts;
  return counts;
}

// Gives the position in the container's index of the key frame at or before the time, without
// moving the reader. Two times with the same entry are reached from the same key frame. The result
// is negative when no stream is selected yet or the index has no such entry.
int32_t TFFMpegVideo::KeyFrameEntry(int64_t time) const {
  const AVFormatContext* format = Input ? Input->FormatContext : nullptr;
  if (!format || SeekStreamIndex < 0 || SeekStreamIndex >= static_cast<int32_t>(format->nb_streams)) return -1;
  AVStream* stream = format->streams[SeekStreamIndex];
  // The time maps onto the stream as a seek maps it.
  const int64_t at = ff::av_rescale_q(time, AV_TIME_BASE_Q, stream->time_base);
  return ff::av_index_search_timestamp(stream, at, AVSEEK_FLAG_BACKWARD);
}

bool TFFMpegVideo::SeekToKeyFrame(int64_t time) {
  EndReached = false;
  ++VideoDecodeCounts().Seeks;
  TakeHardwareChoice();
  bool ok = Input->Seek(CodecContext, SeekStreamIndex, time, 0);
  if (!ok && Input->EndOfInput) EndReached = true;
  // Done after a failed seek too, so a picture from the old place is never taken for one from the
  // new. The caller has to decode before there is a frame again.
  ResetFrameState();
  return ok;
}

// Decodes forward from the key frame until the frame nearest to the time is reached. With 250
// frames in 10 seconds d is 40000 and h 20000: for time 200000, frames before 180000 are passed
// over undelivered and the first one later than 180000 ends the loop.
bool TFFMpegVideo::SeekTo(int64_t time) {
  if (!SeekToKeyFrame(time)) return false;
  int64_t d = 1;
  // The average frame length over the clip. Without a frame count it stays 1 and h becomes 0, so
  // the loop ends at the first frame at or after the time.
  if (FrameCount > 0) d = static_cast<uint32_t>(DurationUs / FrameCount);
  const int64_t h = d / 2;
  for (;;) {
    if (!DecodeFrame(time - h)) return false;
    // At the end of the input, or for a time of 0 or less, the frame just decoded is accepted
    // whatever its time.
    if (Input->EndOfInput || time <= 0) break;
    if (FrameTimeUs != AV_NOPTS_VALUE && (time + h <= FrameTimeUs || time + h - FrameTimeUs < d)) break;
  }
  return true;
}

bool TFFMpegVideo::NeedsHardwareDecoding() const {
  int32_t id = VideoInfo.CodecID;
  if (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_VP9 && id != AV_CODEC_ID_HEVC) return false;
  double fps = VideoInfo.FrameRate.Num != 0 && VideoInfo.FrameRate.Den != 0
                   ? static_cast<double>(VideoInfo.FrameRate.Num) / VideoInfo.FrameRate.Den
                   : 30.0;
  // Compares pixels per second with 30 million: 1280x720 at 30 frames is 27.6 million and stays
  // below, at 60 frames it is 55.3 million and passes. An unknown rate counts as 30.
  return std::nearbyint(fps) * VideoInfo.Width * VideoInfo.Height > 30000000.0;
}

// Wider than NeedsHardwareDecoding: AV1 is accepted here, but no AV1 clip is reported there as
// needing the GPU, whatever its size.
bool TFFMpegVideo::CodecSupportsHardware() const {
  int32_t id = VideoInfo.CodecID;
  return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_VP9 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_AV1;
}

}  // namespace qv

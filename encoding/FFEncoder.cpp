#include "encoding/FFEncoder.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "core/Log.h"
#include "core/Paths.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "encoding/CommandLine.h"
#include "encoding/HeapSettings.h"
#include "media/FFApi.h"
#include "media/FFLoader.h"

namespace qv {

namespace {

constexpr int32_t IOBufferSize = 32832;
constexpr int32_t CodecIdH264 = 27;
constexpr int32_t CodecIdMpeg4 = 12;
constexpr int32_t CodecIdHevc = 173;
constexpr int32_t CodecIdAv1 = 226;
// Encoders with a variable frame size (PCM) report 0; they get frames of this size.
constexpr int32_t DefaultAudioFrameSamples = 1024;
// Video packets waiting for the writer thread: enough to ride out a slow sound read,
// few enough to keep memory flat when the writer falls behind.
constexpr size_t WriterQueueCapacity = 32;

std::u16string Num(int64_t v) { return UTF8ToUnicode(std::to_string(v)); }

AVChannelLayout LayoutFromMask(uint64_t mask) {
  AVChannelLayout layout{};
  layout.order = AV_CHANNEL_ORDER_NATIVE;
  layout.nb_channels = std::popcount(mask);
  layout.u.mask = mask;
  return layout;
}

// The muxer's bytes go to our stream. A stream error must not cross FFmpeg's C frames.
int ReadPacket(void* opaque, uint8_t* buf, int size) {
  try {
    int32_t got = static_cast<TStream*>(opaque)->ReadBuf(buf, size);
    return got > 0 ? got : AVERROR_EOF;
  } catch (const std::exception&) {
    return AVERROR(EIO);
  }
}

int WritePacket(void* opaque, uint8_t* buf, int size) {
  try {
    return static_cast<TStream*>(opaque)->WriteBuf(buf, size);
  } catch (const std::exception&) {
    return AVERROR(EIO);
  }
}

int64_t SeekStream(void* opaque, int64_t offset, int whence) {
  auto* s = static_cast<TStream*>(opaque);
  try {
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return s->GetSize();
      case SEEK_SET:
        s->SetPosition(offset);
        break;
      case SEEK_CUR:
        s->SetPosition(s->GetPosition() + offset);
        break;
      case SEEK_END:
        s->SetPosition(s->GetSize() + offset);
        break;
      default:
        return AVERROR(EINVAL);
    }
  } catch (const std::exception&) {
    return AVERROR(EIO);
  }
  return 0;
}

}  // namespace

struct TFFEncoder::TWriter {
  std::thread Thread;
  std::mutex Lock;
  std::condition_variable Changed;  // a packet came, room was made, or the video ended
  std::deque<AVPacket*> Queue;
  bool VideoEnded = false;
};

// ---- TFFAudioResampler ----

void TFFAudioResampler::Destroy() {
  if (Context) ff::swr_free(&Context);
  TRefObject::Destroy();
}

bool TFFAudioResampler::Init() {
  if (Context || !OutputFrame) return Context != nullptr;
  if (!InputLayout) InputLayout = 3;
  if (!InputRate) InputRate = 44100;
  if (!InputChannels) InputChannels = 2;
  if (InputFormat < 0) InputFormat = AV_SAMPLE_FMT_S16;
  if (!OutputLayout) OutputLayout = 3;
  if (!OutputRate) OutputRate = 44100;
  if (!OutputChannels) OutputChannels = 2;
  if (OutputFormat < 0) OutputFormat = AV_SAMPLE_FMT_FLTP;
  AVChannelLayout out = LayoutFromMask(static_cast<uint64_t>(OutputLayout));
  AVChannelLayout in = LayoutFromMask(static_cast<uint64_t>(InputLayout));
  if (ff::swr_alloc_set_opts2(&Context, &out, static_cast<AVSampleFormat>(OutputFormat), OutputRate, &in,
                              static_cast<AVSampleFormat>(InputFormat), InputRate, 0, nullptr) < 0 ||
      !Context) {
    GetGlobalLog()->Log(u"Cannot create audio resample context.");
    return false;
  }
  if (ff::swr_init(Context) < 0) {
    GetGlobalLog()->Log(u"Cannot initialize audio resample context.");
    ff::swr_free(&Context);
    return false;
  }
  return true;
}

int32_t TFFAudioResampler::Resample() {
  if (!Context || !OutputFrame || !Input) return 0;
  const uint8_t* in[1] = {Input};
  int converted = ff::swr_convert(Context, OutputFrame->data, OutputFrame->nb_samples, in, OutputFrame->nb_samples);
  if (converted < 0) {
    GetGlobalLog()->Log(u"swr_convert(audio) failed");
    return 0;
  }
  return converted * OutputChannels * ff::av_get_bytes_per_sample(static_cast<AVSampleFormat>(OutputFormat));
}

// ---- TFFEncoder ----

TFFEncoder::TFFEncoder() { LoadLibAV(0); }

void TFFEncoder::Destroy() {
  CloseFile(true);
  TRefObject::Destroy();
}

void TFFEncoder::LogText(const std::u16string& text) { GetGlobalLog()->Log(text); }

bool TFFEncoder::Fail(const std::u16string& text) {
  FLastError = text;
  LogText(text);
  return false;
}

namespace {

// Lower case, "_" as "-", without a stream specifier (":v").
std::string OptionKey(std::string name) {
  name = name.substr(0, name.find(':'));
  for (char& c : name) c = c == '_' ? '-' : char(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// Options of the encoders and their "-params" lists that take a file name, and the
// two-pass switches, whose statistics go to a file of the encoder's choosing. x264
// writes its compiled OpenCL kernels to "opencl-clbin" where OpenCL is present.
bool NamesFile(const std::string& key) {
  static const char* const kNames[] = {"stats",      "stats-in",     "stats-out",   "passlogfile", "dump-yuv",
                                       "csv",        "recon",        "analysis-save", "analysis-load",
                                       "dolby-vision-rpu", "fgs-table", "scaling-list", "pass", "opencl-clbin"};
  for (const char* n : kNames)
    if (key == n) return true;
  // "qpfile", "zonefile", "tcfile-in", "lambda-file", ...; "profile" is no file.
  std::string rest = key;
  for (size_t at; (at = rest.find("profile")) != std::string::npos;) rest.erase(at, 7);
  return rest.find("file") != std::string::npos;
}

}  // namespace

std::u16string TFFEncoder::FileOption(const std::u16string& options) {
  Ref<TCommandLine> switches = Ref<TCommandLine>::Adopt(Create<TCommandLine>(options, u'-'));
  for (int32_t i = 0; i < switches->Count(); ++i) {
    TCommand* c = switches->Command(i);
    const std::string key = OptionKey(c->Name);
    const std::u16string shown = u"-" + UTF8ToUnicode(c->Name);
    if (NamesFile(key)) return shown;
    for (int32_t k = 0; k < c->ParamCount(); ++k) {
      const std::u16string& value = c->Param(k)->Value;
      if (key == "flags" && (LowerCase(value).find(u"pass1") != std::u16string::npos ||
                             LowerCase(value).find(u"pass2") != std::u16string::npos))
        return shown + u" " + value;
      // "key=value" lists ("-x264-params a=1:b=2", "-x264opts a=1,b=2").
      size_t start = 0;
      while (start <= value.size()) {
        size_t end = value.find_first_of(u":,", start);
        if (end == std::u16string::npos) end = value.size();
        const std::u16string item = value.substr(start, end - start);
        const size_t eq = item.find(u'=');
        if (eq != std::u16string::npos && NamesFile(OptionKey(UnicodeToUTF8(item.substr(0, eq)))))
          return shown + u" " + item.substr(0, eq);
        start = end + 1;
      }
    }
  }
  return std::u16string();
}

std::u16string TFFEncoder::FileOptionMessage(const std::u16string& option) {
  return u"The encoder option \"" + option +
         u"\" is not accepted: options that make the encoder write or read files of its own are refused.";
}

bool TFFEncoder::Open(TStream* stream, const std::u16string& fileName, const std::u16string& videoOptions,
                      const std::u16string& audioOptions, uint8_t streamChoice, bool writeHeader) {
  FStream = stream;
  FFileName = fileName;
  FStreamChoice = streamChoice;
  CloseFile(true);
  FLastError.clear();
  FWriteFailed = false;
  FPicturesEnded = false;
  if (!LoadLibAV(0)) return Fail(LibAVErrorText());
  if (!FStream) return Fail(u"No output stream.");
  for (const std::u16string* text : {&videoOptions, &audioOptions}) {
    const std::u16string refused = FileOption(*text);
    if (!refused.empty()) return Fail(FileOptionMessage(refused));
  }
  FVideoSwitches = Create<TCommandLine>(videoOptions, u'-');
  FAudioSwitches = Create<TCommandLine>(audioOptions, u'-');
  FOpen = true;
  if (!CreateOutput()) return false;
  if ((streamChoice == scVideo || streamChoice == scBoth) && !AddVideoStream()) return false;
  if ((streamChoice == scAudio || streamChoice == scBoth) && !AddAudioStream()) return false;
  if (writeHeader && !WriteHeader()) return false;
  FReady = true;
  if (WriterThread && FVideoStream && FHeaderWritten) StartWriter();
  return true;
}

bool TFFEncoder::CreateOutput() {
  FIOBuffer = static_cast<uint8_t*>(ff::av_malloc(IOBufferSize));
  if (!FIOBuffer) return Fail(u"av_malloc() failed.");
  FIO = ff::avio_alloc_context(FIOBuffer, IOBufferSize, 1, FStream, ReadPacket, WritePacket, SeekStream);
  if (!FIO) {
    ff::av_free(std::exchange(FIOBuffer, nullptr));
    return Fail(u"avio_alloc_context() failed.");
  }
  FOwnIOBuffer = true;
  std::string name = "test" + UnicodeToUTF8(ExtractFileExt(FFileName));
  FOutputFormat = ff::av_guess_format(nullptr, name.c_str(), nullptr);
  if (!FOutputFormat) return Fail(u"av_guess_format() failed.");
  int r = ff::avformat_alloc_output_context2(&FFormat, FOutputFormat, nullptr, name.c_str());
  if (r < 0 || !FFormat) return Fail(u"avformat_alloc_output_context2() failed: " + Num(r));
  FFormat->pb = FIO;
  FFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
  return true;
}

bool TFFEncoder::WriteHeader() {
  if (FVideoStream && VideoEncoderName == u"libsvtav1") FVideoStream->avg_frame_rate = {FrameRateNum, FrameRateDen};
  int r = ff::avformat_write_header(FFormat, nullptr);
  if (r < 0) return Fail(u"avformat_write_header() failed: " + Num(r));
  FHeaderWritten = true;
  return true;
}

namespace {

// The value of the last switch of that name in the options; def when there is none.
std::u16string SwitchValue(const TCommandLine* switches, const char* name, const std::u16string& def) {
  std::u16string value = def;
  for (int32_t i = 0; i < switches->Count(); ++i)
    if (switches->Command(i)->Name == name) value = switches->Command(i)->Value();
  return value;
}

}  // namespace

double EstimateEncoderFrameWork(const std::u16string& encoderName, const std::u16string& videoOptions,
                                int32_t width, int32_t height) {
  if (encoderName != u"libx264" || width <= 0 || height <= 0) return 0;
  // Against decoding a detailed clip of the same size, veryfast takes about 1.6 times as
  // long and slow about 14 times (both measured); the others are placed by x264's own
  // speeds, rounded down: a lower figure gives the decoder more threads.
  static const std::pair<const char16_t*, double> kPresets[] = {
      {u"ultrafast", 0.5}, {u"superfast", 0.8}, {u"veryfast", 1.6}, {u"faster", 2.8}, {u"fast", 3.5},
      {u"medium", 5},      {u"slow", 9},        {u"slower", 20},    {u"veryslow", 40}, {u"placebo", 80}};
  Ref<TCommandLine> switches = Ref<TCommandLine>::Adopt(Create<TCommandLine>(videoOptions, u'-'));
  const std::u16string preset = SwitchValue(switches.Get(), "preset", u"slow");
  // x264 takes the names in any case.
  for (const auto& [name, cost] : kPresets)
    if (UnicodeSameText(preset, name)) return cost * double(width) * double(height);
  return 0;
}

int64_t EstimateEncoderMemory(const std::u16string& encoderName, const std::u16string& videoOptions, int32_t width,
                              int32_t height, int32_t frameCount) {
  if (width <= 0 || height <= 0) return 0;
  const double pixels = double(width) * double(height);
  // A 4:2:0 frame each for a few frames in the codec.
  if (encoderName != u"libx264") return int64_t(pixels * 1.5 * 8);
  // x264's presets: reference frames and lookahead depth.
  struct TPreset {
    const char16_t* Name;
    int32_t Refs, Lookahead;
  };
  static const TPreset kPresets[] = {{u"ultrafast", 1, 0}, {u"superfast", 1, 0}, {u"veryfast", 1, 10},
                                     {u"faster", 2, 20},   {u"fast", 2, 30},      {u"medium", 3, 40},
                                     {u"slow", 5, 50},     {u"slower", 8, 60},    {u"veryslow", 16, 60},
                                     {u"placebo", 16, 60}};
  Ref<TCommandLine> switches = Ref<TCommandLine>::Adopt(Create<TCommandLine>(videoOptions, u'-'));
  const std::u16string preset = SwitchValue(switches.Get(), "preset", u"slow");
  TPreset p = kPresets[6];
  for (const TPreset& known : kPresets)
    if (UnicodeSameText(preset, known.Name)) p = known;
  auto number = [&](const char* name, int32_t def, int32_t high) {
    return std::clamp(TextToIntDef(SwitchValue(switches.Get(), name, IntToText(def)), def), 0, high);
  };
  const int32_t refs = std::max(1, number("refs", p.Refs, 16));
  const int32_t bframes = number("bf", 0, 16);
  const int32_t keyint = number("g", 250, 100000);
  int32_t lookahead = std::min({number("rc-lookahead", p.Lookahead, 250), number("rc_lookahead", p.Lookahead, 250),
                                std::max(keyint, 1)});
  // Frame threads: unless the options say, one and a half per processor, at most one per
  // two rows of macroblocks.
  int32_t threads = number("threads", 0, 128);
  if (threads == 0) threads = std::clamp(GetUsableProcessorCount() * 3 / 2, 1, std::max(1, (height + 15) / 16 / 2));
  // The input frames x264 holds: its lookahead, one per thread, and the frames that keep
  // the threads in step.
  int64_t waiting = int64_t(std::max(bframes, lookahead)) + threads + (threads > 1 ? bframes + 1 : 0) + 1;
  if (frameCount > 0) waiting = std::min<int64_t>(waiting, frameCount);
  // Bytes per pixel (measured at 4096x4096): an input frame with its half-size copies
  // 2.8, each thread's frames 6.7, a reference frame with its half-pixel planes 5.
  return int64_t(pixels * (2.8 * double(waiting) + 6.7 * threads + 5.0 * refs));
}

void TFFEncoder::ApplyOptions(AVCodecContext* ctx, TCommandLine* switches) {
  if (!ctx || !switches) return;
  const char16_t* kind = ctx->codec_type == AVMEDIA_TYPE_VIDEO ? u"video" : u"audio";
  for (int32_t i = 0; i < switches->Count(); ++i) {
    TCommand* c = switches->Command(i);
    std::string value = UnicodeToUTF8(c->Value());
    if (c->Name == "macquality") {
      char* end = nullptr;
      double q = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || !std::isfinite(q)) {
        LogText(u"macquality: not a number: " + c->Value());
        continue;
      }
      // Added to the flags: replacing them would drop the global-header flag the
      // container asked for.
      ctx->flags |= AV_CODEC_FLAG_QSCALE;
      ctx->global_quality = static_cast<int>(std::nearbyint(q)) * FF_QP2LAMBDA;
      continue;
    }
    // Option texts come from the installation's profiles and the user's own task.
    int r = ff::av_opt_set(ctx, c->Name.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN);
    LogText(u"av_opt_set(" + std::u16string(kind) + u", " + UTF8ToUnicode(c->Name) + u"," + c->Value() +
            u") Result: " + Num(r));
  }
}

bool TFFEncoder::AddVideoStream() {
  if (VideoEncoderName.empty()) return Fail(u"Video codec is not set.");
  std::string name = UnicodeToUTF8(VideoEncoderName);
  FVideoCodec = ff::avcodec_find_encoder_by_name(name.c_str());
  if (!FVideoCodec) return Fail(u"avcodec_find_encoder_by_name(" + VideoEncoderName + u") failed");
  FVideoStream = ff::avformat_new_stream(FFormat, FVideoCodec);
  if (!FVideoStream) return Fail(u"avformat_new_stream(video) failed.");
  FVideoStream->id = static_cast<int>(FFormat->nb_streams) - 1;
  if (Rotation != 0) {
    uint8_t* matrix = ff::av_stream_new_side_data(FVideoStream, AV_PKT_DATA_DISPLAYMATRIX, 36);
    if (!matrix) throw EFFEncoderError("Cannot create side data for rotation.");
    ff::av_display_rotation_set(reinterpret_cast<int32_t*>(matrix), Rotation);
  }
  FVideoCtx = ff::avcodec_alloc_context3(FVideoCodec);
  if (!FVideoCtx) return Fail(u"fVideoCtx is nil.");
  FVideoParams = FVideoStream->codecpar;
  if (!FVideoParams) return Fail(u"fVideoParams is nil.");

  FVideoParams->codec_id = FVideoCtx->codec_id;
  FVideoParams->codec_type = AVMEDIA_TYPE_VIDEO;
  FVideoParams->bit_rate = VideoBitRate;
  FVideoParams->width = Width;
  FVideoParams->height = Height;
  FVideoParams->format = PixelFormat;
  if (SarNum > 0 && SarDen > 0) {
    FVideoParams->sample_aspect_ratio = {SarNum, SarDen};
    FVideoStream->sample_aspect_ratio = {SarNum, SarDen};
  }
  int id = FVideoCtx->codec_id;
  // The tags say what the frames hold, whatever the codec: limited-range YUV of the
  // drawer's RGB (BT.709 primaries and transfer), made with the matrix named here, which
  // players convert with (untagged streams are taken as BT.601 or BT.709 by size), and
  // chroma where the conversion sited it.
  FVideoParams->color_range = AVCOL_RANGE_MPEG;
  FVideoParams->color_primaries = AVCOL_PRI_BT709;
  FVideoParams->color_trc = AVCOL_TRC_BT709;
  FVideoParams->color_space = Matrix601 ? AVCOL_SPC_SMPTE170M : AVCOL_SPC_BT709;
  FVideoParams->chroma_location = static_cast<AVChromaLocation>(ChromaLocation);
  int r = ff::avcodec_parameters_to_context(FVideoCtx, FVideoParams);
  if (r < 0) return Fail(u"avcodec_parameters_to_context(fVideoCtx, fVideoParams) failed: " + Num(r));

  if (FrameRateNum <= 0 || FrameRateDen <= 0) return Fail(u"Invalid frame rate.");
  FVideoCtx->ticks_per_frame = 1;
  FVideoStream->time_base = {FrameRateDen, FrameRateNum};
  FVideoCtx->time_base = {FrameRateDen, FrameRateNum};
  FVideoCtx->framerate = {FrameRateNum, FrameRateDen};
  FVideoCtx->gop_size = id == CodecIdMpeg4 ? 25 : 250;
  FVideoCtx->keyint_min = 25;
  FVideoCtx->max_b_frames = MaxBFrames;
  if (FOutputFormat->flags & AVFMT_GLOBALHEADER) FVideoCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (id == CodecIdH264 || id == CodecIdHevc) {
    r = ff::av_opt_set(FVideoCtx->priv_data, "preset", "slow", 0);
    if (r < 0) LogText(u"av_opt_set() failed: " + Num(r));
  }
  // The profile's switches come after the preset and before the rules below, which win.
  ApplyOptions(FVideoCtx, FVideoSwitches);
  if (VideoEncoderName == u"h264_qsv" || VideoEncoderName == u"h264_videotoolbox") FVideoCtx->max_b_frames = 0;
  if (VideoEncoderName == u"libx264" && FVideoCtx->bit_rate == 0 && (Width >= 3840 || Height >= 2160)) {
    FVideoCtx->rc_max_rate = 60000000;
    FVideoCtx->rc_buffer_size = 60000000;
  }
  r = ff::avcodec_parameters_from_context(FVideoParams, FVideoCtx);
  if (r < 0) LogText(u"avcodec_parameters_from_context(fVideoParams, fVideoCtx) failed: " + Num(r));
  if (LowerCase(VideoEncoderName).find(u"nvenc") != std::u16string::npos) FVideoCtx->refs = 0;
  r = ff::avcodec_open2(FVideoCtx, FVideoCodec, nullptr);
  if (r < 0) {
    FVideoOpenFailed = true;
    return Fail(u"avcodec_open2(video) failed: " + Num(r));
  }
  r = ff::avcodec_parameters_from_context(FVideoParams, FVideoCtx);
  if (r < 0) LogText(u"avcodec_parameters_from_context(fVideoParams, fVideoCtx) failed: " + Num(r));
  if (!AllocVideoFrame()) return false;
  FVideoTime = 0;
  FVideoFramesSent = 0;
  FVideoPackets = 0;
  return true;
}

bool TFFEncoder::AllocVideoFrame() {
  FVideoFrame = ff::av_frame_alloc();
  if (!FVideoFrame) return Fail(u"av_frame_alloc(video) failed");
  FVideoFrame->format = FVideoCtx->pix_fmt;
  FVideoFrame->width = FVideoCtx->width;
  FVideoFrame->height = FVideoCtx->height;
  FVideoFrame->pts = 0;
  int r = ff::av_frame_get_buffer(FVideoFrame, 0);
  if (r < 0) return Fail(u"av_frame_get_buffer() failed: " + Num(r));
  r = ff::av_frame_make_writable(FVideoFrame);
  if (r < 0) return Fail(u"av_frame_make_writable() failed: " + Num(r));
  return true;
}

bool TFFEncoder::AddAudioStream() {
  if (AudioEncoderName.empty()) return Fail(u"Audio codec is not set.");
  std::string name = UnicodeToUTF8(AudioEncoderName);
  FAudioCodec = ff::avcodec_find_encoder_by_name(name.c_str());
  if (!FAudioCodec) return Fail(u"avcodec_find_encoder_by_name(" + AudioEncoderName + u") failed");
  FAudioStream = ff::avformat_new_stream(FFormat, FAudioCodec);
  if (!FAudioStream) return Fail(u"avformat_new_stream(audio) failed.");
  FAudioStream->id = static_cast<int>(FFormat->nb_streams) - 1;
  FAudioCtx = ff::avcodec_alloc_context3(FAudioCodec);
  if (!FAudioCtx) return Fail(u"fAudioCtx is nil.");
  FAudioParams = FAudioStream->codecpar;
  if (!FAudioParams) return Fail(u"fAudioParams is nil.");

  // The container's default audio codec: an encoder of another codec fails to open.
  FAudioParams->codec_id = FOutputFormat->audio_codec;
  FAudioParams->codec_type = AVMEDIA_TYPE_AUDIO;
  FAudioParams->bit_rate = AudioBitRate;
  FAudioParams->ch_layout = LayoutFromMask(static_cast<uint32_t>(OutputChannelLayout));
  FAudioParams->sample_rate = AudioSampleRate;
  FAudioParams->format = FAudioCodec->sample_fmts ? FAudioCodec->sample_fmts[0] : -1;
  int r = ff::avcodec_parameters_to_context(FAudioCtx, FAudioParams);
  if (r < 0) return Fail(u"avcodec_parameters_to_context(fAudioCtx, fAudioParams) failed: " + Num(r));
  // Frames count their pts in samples and packets are rescaled from this time base.
  if (AudioSampleRate > 0) FAudioCtx->time_base = {1, AudioSampleRate};
  ApplyOptions(FAudioCtx, FAudioSwitches);
  r = ff::avcodec_parameters_from_context(FAudioParams, FAudioCtx);
  if (r < 0) LogText(u"avcodec_parameters_from_context(fAudioParams, fAudioCtx) failed: " + Num(r));
  r = ff::avcodec_open2(FAudioCtx, FAudioCodec, nullptr);
  if (r < 0) {
    FAudioOpenFailed = true;
    return Fail(u"avcodec_open2(audio) failed: " + Num(r));
  }
  r = ff::avcodec_parameters_from_context(FAudioParams, FAudioCtx);
  if (r < 0) LogText(u"avcodec_parameters_from_context(fAudioParams, fAudioCtx) failed: " + Num(r));
  if (!AllocAudioFrame()) return false;
  FAudioTime = 0;
  FAudioFramesSent = 0;
  FAudioSamplesSent = 0;

  TRefObject::Free(std::exchange(FAudioResampler, nullptr));
  FAudioResampler = Create<TFFAudioResampler>();
  FAudioResampler->InputLayout = SourceChannelLayout;
  FAudioResampler->InputRate = SourceSampleRate;
  FAudioResampler->InputChannels = SourceChannels;
  FAudioResampler->InputFormat = SourceSampleFormat;
  // An encoder may leave its layout without a channel order: the default one of its count.
  AVChannelLayout outLayout{};
  if (FAudioCtx->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
    ff::av_channel_layout_copy(&outLayout, &FAudioCtx->ch_layout);
  else
    ff::av_channel_layout_default(&outLayout, FAudioCtx->ch_layout.nb_channels);
  FAudioResampler->OutputLayout = static_cast<int64_t>(outLayout.u.mask);
  ff::av_channel_layout_uninit(&outLayout);
  FAudioResampler->OutputRate = FAudioCtx->sample_rate;
  FAudioResampler->OutputChannels = FAudioCtx->ch_layout.nb_channels;
  FAudioResampler->OutputFormat = FAudioCtx->sample_fmt;
  FAudioResampler->OutputFrame = FAudioFrame;
  if (!FAudioResampler->Init()) return Fail(u"Failed to init fAudioResampler.");
  return true;
}

bool TFFEncoder::AllocAudioFrame() {
  FAudioFrame = ff::av_frame_alloc();
  if (!FAudioFrame) return Fail(u"av_frame_alloc(audio) failed");
  int samples = FAudioCtx->frame_size > 0 ? FAudioCtx->frame_size : DefaultAudioFrameSamples;
  FAudioFrame->nb_samples = samples;
  FAudioFrameSamples = samples;
  FAudioFrame->format = FAudioCtx->sample_fmt;
  ff::av_channel_layout_copy(&FAudioFrame->ch_layout, &FAudioCtx->ch_layout);
  FAudioFrame->pts = 0;
  FAudioFrameBytes = ff::av_samples_get_buffer_size(nullptr, FAudioCtx->ch_layout.nb_channels, samples,
                                                    FAudioCtx->sample_fmt, 0);
  if (FAudioFrameBytes < 0) return Fail(u"Audio. Could not get sample buffer size.");
  // The library's own alignment: a byte count is no valid alignment.
  if (ff::av_frame_get_buffer(FAudioFrame, 0) < 0) return Fail(u"Audio. av_frame_get_buffer() failed");
  return true;
}

namespace {
double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

bool TFFEncoder::Encode() {
  // Nothing to step after a failed open (no header, maybe no encoder) or a close.
  if (!FOpen || !FReady) return false;
  switch (FStreamChoice) {
    case scVideo:
      return VideoStep();
    case scAudio:
      return AudioStep();
    default:
      if (!FVideoStream || !FAudioStream) return false;
      if (FWriter || AudioComplete() ||
          ff::av_compare_ts(FVideoTime, FVideoStream->time_base, FAudioTime, FAudioStream->time_base) <= 0)
        return VideoStep();
      return AudioStep();
  }
}

bool TFFEncoder::LendVideoPlanes(AVFrame* frame, AVBufferRef* buffer, uint8_t* const data[3],
                                 const int32_t linesize[3]) {
  if (!frame || frame != FVideoFrame || !buffer) {
    ff::av_buffer_unref(&buffer);
    return false;
  }
  if (!FVideoLent) {
    for (int32_t i = 0; i < FrameBufferCount; ++i) {
      FOwnVideoBuffers[i] = std::exchange(frame->buf[i], nullptr);
      FOwnVideoData[i] = std::exchange(frame->data[i], nullptr);
      FOwnVideoLinesize[i] = std::exchange(frame->linesize[i], 0);
    }
    FVideoLent = true;
  } else {
    for (AVBufferRef*& b : frame->buf) ff::av_buffer_unref(&b);
  }
  frame->buf[0] = buffer;
  for (int32_t i = 0; i < 3; ++i) {
    frame->data[i] = data[i];
    frame->linesize[i] = linesize[i];
  }
  return true;
}

void TFFEncoder::TakeBackVideoFrame() {
  if (!FVideoLent || !FVideoFrame) return;
  for (int32_t i = 0; i < FrameBufferCount; ++i) {
    ff::av_buffer_unref(&FVideoFrame->buf[i]);
    FVideoFrame->buf[i] = std::exchange(FOwnVideoBuffers[i], nullptr);
    FVideoFrame->data[i] = std::exchange(FOwnVideoData[i], nullptr);
    FVideoFrame->linesize[i] = std::exchange(FOwnVideoLinesize[i], 0);
  }
  FVideoLent = false;
}

bool TFFEncoder::VideoStep() {
  if (!FOpen || !FVideoFrame || !VideoCallback || (FWriter && FWriteFailed)) return false;
  // Planes lent for the last picture go back to their owner (the codec keeps its own
  // reference while it still reads them), and the encoder may still hold the previous
  // picture of the frame's own buffers.
  TakeBackVideoFrame();
  if (ff::av_frame_make_writable(FVideoFrame) < 0) return false;
  if (!VideoCallback(this, FVideoFrame, FVideoFramesSent)) {
    // The pictures have ended: a sound track of a given length is completed, even
    // when the video was too short for any of it to interleave (a one-frame clip). The
    // writer thread does so itself once the video is closed.
    FPicturesEnded = true;
    if (!FWriter && AudioSampleLimit >= 0) FollowVideo(true);
    return false;
  }
  EncodeVideo();
  return true;
}

bool TFFEncoder::AudioStep() {
  const auto start = std::chrono::steady_clock::now();
  const bool filled = FillAudioFrame();
  AudioMs += MsSince(start);
  if (!filled) return false;
  EncodeAudio();
  return true;
}

bool TFFEncoder::EncodeVideo() { return EncodeVideoEx(FVideoFrame); }
bool TFFEncoder::EncodeAudio() { return EncodeAudioEx(FAudioFrame); }

bool TFFEncoder::FillAudioFrame() {
  if (!FOpen || !FAudioFrame || !FAudioResampler || !AudioCallback) return false;
  int64_t samples = FAudioFrameSamples;
  if (AudioSampleLimit >= 0) samples = std::min(samples, AudioSampleLimit - FAudioSamplesSent);
  if (samples <= 0) return false;
  int32_t bps = ff::av_get_bytes_per_sample(static_cast<AVSampleFormat>(SourceSampleFormat));
  int32_t bytes = static_cast<int32_t>(samples) * SourceChannels * bps;
  if (bytes <= 0) return false;
  if (!FSourceBuffer || FSourceBufferSize < bytes) {
    auto* grown = static_cast<uint8_t*>(ff::av_realloc(FSourceBuffer, static_cast<size_t>(bytes)));
    if (!grown) return false;
    FSourceBuffer = grown;
    FSourceBufferSize = bytes;
  }
  int32_t got = AudioCallback(this, FSourceBuffer, bytes);
  if (got < 0) {
    LogText(u"Failed in Get Audio Callback");
    return false;
  }
  // A short last frame ends in silence, not in the samples of the frame before.
  if (got < bytes) std::memset(FSourceBuffer + got, 0, static_cast<size_t>(bytes - got));
  // Only the last frame of a stream of given length is short.
  FAudioFrame->nb_samples = static_cast<int>(samples);
  if (ff::av_frame_make_writable(FAudioFrame) < 0) return false;
  FAudioResampler->Input = FSourceBuffer;
  if (FAudioResampler->Resample() <= 0) {
    LogText(u"Failed in fAudioResampler.Resample");
    return false;
  }
  return true;
}

void TFFEncoder::FollowVideo(bool videoEnded) {
  if (FStreamChoice != scBoth || !FAudioStream || !FVideoStream) return;
  const bool toTheEnd = videoEnded && AudioSampleLimit >= 0;
  while (!AudioComplete() &&
         (toTheEnd || ff::av_compare_ts(FVideoTime, FVideoStream->time_base, FAudioTime, FAudioStream->time_base) > 0)) {
    const auto start = std::chrono::steady_clock::now();
    const bool filled = FillAudioFrame();
    AudioMs += MsSince(start);
    if (!filled) {
      // On the writer thread nobody else would notice: a sound track cut short is a
      // broken file (a stopped job fails anyway).
      if (FWriter && !FWriteFailed.exchange(true)) FLastError = u"The sound cannot be read or converted.";
      return;
    }
    if (!EncodeAudio()) {
      if (FWriter && !FWriteFailed.exchange(true)) FLastError = u"The sound cannot be encoded.";
      return;
    }
  }
}

bool TFFEncoder::WriteOut(AVPacket* packet, const char16_t* kind, int32_t number) {
  const auto start = std::chrono::steady_clock::now();
  const int w = ff::av_interleaved_write_frame(FFormat, packet);
  MuxMs += MsSince(start);
  ff::av_packet_unref(packet);
  if (w >= 0) return true;
  LogText(std::u16string(kind) + u" (" + Num(number) + u"): " + Num(w));
  FWriteFailed = true;
  return false;
}

// ---- the writer thread ----

void TFFEncoder::StartWriter() {
  FWriter = new TWriter;
  FWriter->Thread = std::thread([this] { RunWriter(); });
}

bool TFFEncoder::QueueVideoPacket(AVPacket* packet) {
  AVPacket* queued = ff::av_packet_alloc();
  if (!queued) return false;
  ff::av_packet_move_ref(queued, packet);
  {
    std::unique_lock<std::mutex> lock(FWriter->Lock);
    // The writer always drains the queue, also after a failure.
    FWriter->Changed.wait(lock, [this] { return FWriter->Queue.size() < WriterQueueCapacity; });
    FWriter->Queue.push_back(queued);
  }
  FWriter->Changed.notify_all();
  return !FWriteFailed;
}

void TFFEncoder::RunWriter() {
  int32_t written = 0;
  for (;;) {
    AVPacket* packet = nullptr;
    {
      std::unique_lock<std::mutex> lock(FWriter->Lock);
      const auto start = std::chrono::steady_clock::now();
      FWriter->Changed.wait(lock, [this] { return !FWriter->Queue.empty() || FWriter->VideoEnded; });
      WriterWaitMs += MsSince(start);
      if (FWriter->Queue.empty()) break;
      packet = FWriter->Queue.front();
      FWriter->Queue.pop_front();
    }
    FWriter->Changed.notify_all();
    // After a failure the packets are only taken, so that the video side never waits.
    if (!FWriteFailed) {
      try {
        FVideoTime = packet->pts;
        if (WriteOut(packet, u"Saving video frame failed", ++written)) FollowVideo(false);
      } catch (const std::exception& e) {
        if (!FWriteFailed.exchange(true)) FLastError = u"The sound cannot be read: " + UTF8ToUnicode(e.what());
      }
    }
    ff::av_packet_free(&packet);
  }
  // An output closed before its pictures ended (stopped, or never run) gets no more sound.
  if (FWriteFailed || !FPicturesEnded) return;
  try {
    FollowVideo(true);
  } catch (const std::exception& e) {
    if (!FWriteFailed.exchange(true)) FLastError = u"The sound cannot be read: " + UTF8ToUnicode(e.what());
  }
}

void TFFEncoder::StopWriter() {
  if (!FWriter) return;
  {
    std::lock_guard<std::mutex> lock(FWriter->Lock);
    FWriter->VideoEnded = true;
  }
  FWriter->Changed.notify_all();
  FWriter->Thread.join();
  for (AVPacket*& packet : FWriter->Queue) ff::av_packet_free(&packet);
  delete std::exchange(FWriter, nullptr);
}

bool TFFEncoder::EncodeVideoEx(AVFrame* frame) {
  if (!FOpen || !FVideoCtx || !FVideoStream) return false;
  // The writer failed: the output is broken, encoding on would only be thrown away.
  if (FWriter && FWriteFailed) return false;
  ++FVideoFramesSent;
  FVideoPending = true;
  if (!FVideoPacket && !(FVideoPacket = ff::av_packet_alloc())) return false;
  FVideoPacket->data = nullptr;
  FVideoPacket->size = 0;
  FVideoPacket->stream_index = FVideoStream->index;
  if (FVideoFrame) FVideoFrame->pts = FVideoFramesSent - 1;
  auto start = std::chrono::steady_clock::now();
  int r = ff::avcodec_send_frame(FVideoCtx, frame);
  VideoCodecMs += MsSince(start);
  if (r < 0) {
    LogText(u"avcodec_send_frame() failed: " + Num(r));
    return false;
  }
  const AVRational frameTime = {FrameRateDen, FrameRateNum};
  for (;;) {
    start = std::chrono::steady_clock::now();
    r = ff::avcodec_receive_packet(FVideoCtx, FVideoPacket);
    VideoCodecMs += MsSince(start);
    if (r == 0) {
      ++FVideoPackets;
      // Without a duration the muxer guesses the last frame's and the stream comes out
      // one frame short.
      if (FVideoPacket->duration <= 0) FVideoPacket->duration = 1;
      ff::av_packet_rescale_ts(FVideoPacket, frameTime, FVideoStream->time_base);
      FVideoPacket->stream_index = FVideoStream->index;
      if (FWriter) {
        if (!QueueVideoPacket(FVideoPacket)) return false;
        if (frame) return true;
        continue;
      }
      FVideoTime = FVideoPacket->pts;
      if (!WriteOut(FVideoPacket, u"Saving video frame failed", FVideoFramesSent)) return false;
      if (frame) return true;
      FollowVideo(false);
      continue;
    }
    if (r == AVERROR(EAGAIN)) return true;
    if (r == AVERROR_EOF && !frame) return true;
    LogText(u"avcodec_receive_packet(" + Num(FVideoFramesSent) + u") failed: " + Num(r));
    return false;
  }
}

bool TFFEncoder::EncodeAudioEx(AVFrame* frame) {
  if (!FOpen || !FAudioCtx || !FAudioStream) return false;
  ++FAudioFramesSent;
  FAudioPending = true;
  if (!FAudioPacket && !(FAudioPacket = ff::av_packet_alloc())) return false;
  FAudioPacket->data = nullptr;
  FAudioPacket->size = 0;
  FAudioPacket->stream_index = FAudioStream->index;
  if (frame) {
    // Each frame starts where the samples sent before it end: the first at 0, as the
    // first picture does (starting it later puts the sound behind the picture).
    frame->pts = FAudioSamplesSent;
    FAudioSamplesSent += frame->nb_samples;
  }
  auto start = std::chrono::steady_clock::now();
  int r = ff::avcodec_send_frame(FAudioCtx, frame);
  AudioMs += MsSince(start);
  if (r < 0) {
    LogText(u"avcodec_send_frame(audio) failed: " + Num(r));
    return false;
  }
  for (;;) {
    start = std::chrono::steady_clock::now();
    r = ff::avcodec_receive_packet(FAudioCtx, FAudioPacket);
    AudioMs += MsSince(start);
    if (r == 0) {
      ff::av_packet_rescale_ts(FAudioPacket, FAudioCtx->time_base, FAudioStream->time_base);
      FAudioTime = FAudioPacket->pts;
      FAudioPacket->stream_index = FAudioStream->index;
      if (!WriteOut(FAudioPacket, u"Saving audio pack failed", FAudioFramesSent)) return false;
      if (frame) return true;
      continue;
    }
    if (r == AVERROR(EAGAIN)) return true;
    if (r == AVERROR_EOF && !frame) return true;
    LogText(u"avcodec_receive_packet (audio) (" + Num(FAudioFramesSent) + u") failed: " + Num(r));
    return false;
  }
}

void TFFEncoder::CloseFile(bool writeTrailer) {
  if (!FOpen) return;
  if (FFormat) {
    if (FStreamChoice != scAudio && FVideoPending) EncodeVideoEx(nullptr);
    // Every video packet is written and the sound has followed it before the sound's
    // last packets come out and the trailer closes the file.
    StopWriter();
    if (FStreamChoice != scVideo && FAudioPending && !FWriteFailed) EncodeAudioEx(nullptr);
    FVideoPending = false;
    FAudioPending = false;
    // A header that was never written has no trailer either: the muxer would write
    // into state it never made.
    if (writeTrailer && !FVideoOpenFailed && !FAudioOpenFailed && FHeaderWritten) {
      int r = ff::av_write_trailer(FFormat);
      if (r < 0) LogText(u"av_write_trailer() failed: " + Num(r));
    }
  }
  StopWriter();
  TRefObject::Free(std::exchange(FAudioResampler, nullptr));
  TakeBackVideoFrame();
  ff::av_frame_free(&FVideoFrame);
  ff::av_frame_free(&FAudioFrame);
  ff::av_free(std::exchange(FSourceBuffer, nullptr));
  FSourceBufferSize = 0;
  ff::avcodec_free_context(&FVideoCtx);
  FVideoParams = nullptr;
  ff::avcodec_free_context(&FAudioCtx);
  FAudioParams = nullptr;
  if (FIO && FOwnIOBuffer) ff::av_freep(&FIO->buffer);
  FOwnIOBuffer = false;
  FIOBuffer = nullptr;
  ff::av_packet_free(&FVideoPacket);
  ff::av_packet_free(&FAudioPacket);
  if (FIO) {
    ff::avio_context_free(&FIO);
    ff::avio_closep(&FIO);
  }
  if (FFormat) {
    FFormat->pb = nullptr;
    ff::avformat_free_context(std::exchange(FFormat, nullptr));
  }
  FVideoStream = nullptr;
  FAudioStream = nullptr;
  FVideoCodec = nullptr;
  FAudioCodec = nullptr;
  FOutputFormat = nullptr;
  TRefObject::Free(std::exchange(FVideoSwitches, nullptr));
  TRefObject::Free(std::exchange(FAudioSwitches, nullptr));
  FVideoOpenFailed = false;
  FAudioOpenFailed = false;
  FHeaderWritten = false;
  FReady = false;
  FOpen = false;
  // The codecs' pictures and packets are gone: what they leave free in the heap goes
  // back before the next job takes its own.
  ReturnFreedMemory();
}

}  // namespace qv

/*
 * Decodes the sound of media files through FFmpeg into blocks of packed samples and converts other
 * sources between rates and formats. FFmpegAudioOpener opens a TFFMpegAudio on a stream and wraps
 * it in a TFFMpegAudioSource, whose FillBlock pulls blocks from DecodeAudio and lays them on the
 * clip's timeline with silence or cuts. TFFMpegAudioConverter instead feeds an existing source
 * through a resampler in blocks of fixed size. InitFFMpegAudio hooks both into the program, and
 * the entry points call LoadLibAV first because the decoding code calls through the ff pointers.
 */
#include "media/FFMpegAudio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "media/FFApi.h"
#include "media/FFErrorText.h"
#include "media/FFLoader.h"
#include "media/FFMpegVideo.h"

namespace qv {

namespace {

std::u16string Utf8Tag(AVDictionary* dict, const char* key) {
  AVDictionaryEntry* e = ff::av_dict_get(dict, key, nullptr, 0);
  return e && e->value ? UTF8ToUnicode(e->value) : std::u16string();
}

// FFmpeg bit of each of our 25 channel positions.
constexpr int kChannelBits[ChannelPositionCount] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                    13, 14, 15, 16, 17, 29, 30, 31, 32, 33, 34, 35};

// The channel count is the number of set bits, so mask 0x3 gives two channels. A native layout
// owns no memory and needs no uninit.
AVChannelLayout LayoutFromMask(uint64_t mask) {
  AVChannelLayout l{};
  l.order = AV_CHANNEL_ORDER_NATIVE;
  l.nb_channels = __builtin_popcountll(mask);
  l.u.mask = mask;
  return l;
}

// Returns 0 when FFmpeg has no native default layout for the channel count; two channels give the
// stereo mask 0x3.
uint64_t DefaultLayoutMask(int32_t channels) {
  AVChannelLayout l{};
  ff::av_channel_layout_default(&l, channels);
  uint64_t mask = l.order == AV_CHANNEL_ORDER_NATIVE ? l.u.mask : 0;
  ff::av_channel_layout_uninit(&l);
  return mask;
}

}  // namespace

// ---- format translation ----

int32_t SampleFormatToAV(int32_t bits, uint8_t flags) {
  bool planar = (flags & asfPlanar) != 0;
  int32_t packed = -1;
  // Float is tested before signed because float formats carry both flags, as SampleFormatFromAV
  // shows. Combinations without an FFmpeg format, such as 24-bit or unsigned 16-bit, leave packed
  // at -1.
  if (flags & asfFloat) {
    if (bits == 32) packed = AV_SAMPLE_FMT_FLT;
    else if (bits == 64) packed = AV_SAMPLE_FMT_DBL;
  } else if (flags & asfSigned) {
    if (bits == 16) packed = AV_SAMPLE_FMT_S16;
    else if (bits == 32) packed = AV_SAMPLE_FMT_S32;
    else if (bits == 64) packed = AV_SAMPLE_FMT_S64;
  } else if (bits == 8) {
    packed = AV_SAMPLE_FMT_U8;
  }
  if (packed < 0 || !planar) return packed;
  switch (packed) {
    case AV_SAMPLE_FMT_U8: return AV_SAMPLE_FMT_U8P;
    case AV_SAMPLE_FMT_S16: return AV_SAMPLE_FMT_S16P;
    case AV_SAMPLE_FMT_S32: return AV_SAMPLE_FMT_S32P;
    case AV_SAMPLE_FMT_S64: return AV_SAMPLE_FMT_S64P;
    case AV_SAMPLE_FMT_FLT: return AV_SAMPLE_FMT_FLTP;
    default: return AV_SAMPLE_FMT_DBLP;
  }
}

// The inverse of SampleFormatToAV. An unknown format gives zero bits and no flags.
TSampleKind SampleFormatFromAV(int32_t format) {
  switch (format) {
    case AV_SAMPLE_FMT_U8: return {8, 0};
    case AV_SAMPLE_FMT_S16: return {16, asfSigned};
    case AV_SAMPLE_FMT_S32: return {32, asfSigned};
    case AV_SAMPLE_FMT_FLT: return {32, asfSigned | asfFloat};
    case AV_SAMPLE_FMT_DBL: return {64, asfSigned | asfFloat};
    case AV_SAMPLE_FMT_U8P: return {8, asfPlanar};
    case AV_SAMPLE_FMT_S16P: return {16, asfSigned | asfPlanar};
    case AV_SAMPLE_FMT_S32P: return {32, asfSigned | asfPlanar};
    case AV_SAMPLE_FMT_FLTP: return {32, asfSigned | asfFloat | asfPlanar};
    case AV_SAMPLE_FMT_DBLP: return {64, asfSigned | asfFloat | asfPlanar};
    case AV_SAMPLE_FMT_S64: return {64, asfSigned};
    case AV_SAMPLE_FMT_S64P: return {64, asfSigned | asfPlanar};
    default: return {0, 0};
  }
}

bool IsPlanarFormat(const TAudioFormat& format) { return (format.SampleFlags & asfPlanar) != 0; }

uint64_t ChannelsToAVLayout(uint32_t channelMask) {
  uint64_t layout = 0;
  // Bits 0 to 17 map to themselves and the later positions jump: position 18 becomes bit 29. The
  // last one reaches bit 35, hence the 64-bit shift.
  for (int id = 0; id < ChannelPositionCount; ++id)
    if (channelMask & (1u << id)) layout |= uint64_t{1} << kChannelBits[id];
  return layout;
}

// Layout bits without a position of ours are dropped and not counted, so the count can be lower
// than the stream's channel number. The count pointer may be null.
uint32_t ChannelsFromAVLayout(uint64_t layout, int32_t* channels) {
  uint32_t mask = 0;
  int32_t count = 0;
  for (int id = 0; id < ChannelPositionCount; ++id)
    if (layout & (uint64_t{1} << kChannelBits[id])) {
      mask |= 1u << id;
      ++count;
    }
  if (channels) *channels = count;
  return mask;
}

TAudioFormat MakeAudioFormat(const TFFMpegAudio& audio) {
  TAudioFormat f;
  f.SampleRate = audio.OutRate;
  TSampleKind kind = SampleFormatFromAV(audio.OutFormat);
  f.BitsPerSample = kind.Bits;
  f.SampleFlags = kind.Flags;
  if (audio.OutChannels == 1)
    SetMono(f);
  else if (audio.OutChannels == 2)
    SetStereo(f);
  return f;
}

// ---- TFFMpegAudio ----

TFFMpegAudio::TFFMpegAudio() {
  Input = MakeRef<TFFAVStream>();
  Input->StreamKind = skAudio;
}

void TFFMpegAudio::Destroy() {
  Close();
  // Close works on Input, so the reference is let go only afterwards.
  Input = nullptr;
  TRefObject::Destroy();
}

bool TFFMpegAudio::Open(TStream* stream, const std::u16string& fileName, bool keepNative) {
  Close();
  bool ok = Input->Open(stream, fileName);
  // Runs after a failed open too, which leaves the counts at -1 and the duration at 0 instead of
  // values from an earlier file.
  FillStreamInfo();
  if (keepNative) {
    OutRate = AudioInfo.SampleRate;
    // More than two channels are mixed down to the default two.
    if (AudioInfo.Channels == 1) OutChannels = 1;
  }
  // Must follow the changes to OutRate and OutChannels, since BytesPerSecond is computed from
  // them.
  ResetOutputState();
  return ok;
}

void TFFMpegAudio::Close() {
  // The frees in this method are guarded by their own pointers, so Close also works before the
  // FFmpeg libraries are loaded, when the ff functions are still null.
  if (CodecContext) ff::avcodec_free_context(&CodecContext);
  CodecContext = nullptr;
  if (Frame) ff::av_frame_free(&Frame);
  Frame = nullptr;
  if (FConvBuffer) ff::av_freep(&FConvBuffer);
  FConvBuffer = nullptr;
  FConvSize = 0;
  if (FOutBuffer) ff::av_freep(&FOutBuffer);
  FOutBuffer = nullptr;
  FOutCapacity = 0;
  FreeResampler();
  Input->Close();
  SelectedStream = SeekStreamIndex = -1;
  DecodedCount = 0;
  FReadFailures = 0;
  FillStreamInfo();
  ResetOutputState();
}

void TFFMpegAudio::FreeResampler() {
  if (FResample.Context) ff::swr_free(&FResample.Context);
  FResample = TResampleState();
}

void TFFMpegAudio::FillStreamInfo() {
  // -1 stands for "nothing open", which differs from an open file without sound, where
  // AudioStreamCount is 0.
  StreamCount = AudioStreamCount = FirstAudioStream = -1;
  if (!Input->IsOpen()) {
    DurationUs = 0;
    AudioInfo = TAudioStreamInfo();
    return;
  }
  AVFormatContext* fc = Input->FormatContext;
  StreamCount = static_cast<int32_t>(fc->nb_streams);
  AudioStreamCount = 0;
  for (int32_t i = 0; i < StreamCount; ++i)
    if (fc->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      if (AudioStreamCount == 0) FirstAudioStream = i;
      ++AudioStreamCount;
    }
  AudioInfo = GetAudioStreamInfo(-1);
  // Timestamps that start again make the container's length that of one part.
  DurationUs = Input->Timeline ? Input->ClipDurationUs() : Input->GetFileStreamInfo().Duration;
}

// Index -1 means the first audio stream, so FillStreamInfo has to find that stream before it calls
// this. An index out of range or a stream that is not audio gives a default record.
TAudioStreamInfo TFFMpegAudio::GetAudioStreamInfo(int32_t index) {
  TAudioStreamInfo info;
  if (!Input->IsOpen()) return info;
  AVFormatContext* fc = Input->FormatContext;
  if (index == -1) index = FirstAudioStream;
  if (index < 0 || index >= static_cast<int32_t>(fc->nb_streams)) return info;
  AVStream* s = fc->streams[index];
  AVCodecParameters* par = s->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_AUDIO) return info;
  info.Language = Utf8Tag(s->metadata, "language");
  info.CodecName = TFFMpegVideo::GetCodecDisplayName(par);
  // Keeps a zero denominator out of the rescaling below: 5/0 becomes 5/5 and 0/0 becomes 0/1. The
  // change is written to the stream itself, so later users of its time base see it too.
  if (s->time_base.den == 0) s->time_base.den = s->time_base.num != 0 ? s->time_base.num : 1;
  info.StartTime = s->start_time;
  // A start of 1024 in units of 1/48000 becomes 21333 microseconds. Without a timestamp the field
  // keeps its default.
  if (s->start_time != AV_NOPTS_VALUE) info.StartTimeUs = ff::av_rescale_q(s->start_time, s->time_base, AV_TIME_BASE_Q);
  info.Duration = s->duration;
  if (s->duration != AV_NOPTS_VALUE) info.DurationUs = ff::av_rescale_q(s->duration, s->time_base, AV_TIME_BASE_Q);
  info.BitRate = static_cast<int32_t>(static_cast<uint32_t>(par->bit_rate & 0xFFFFFFFF));
  info.Channels = par->ch_layout.nb_channels;
  info.SampleRate = par->sample_rate;
  info.SampleFormat = par->format;
  return info;
}

// A non-negative index is checked for range and type. A negative one keeps the current choice or
// takes the first audio stream. The result is -1 on failure, and the former selection then stands.
int32_t TFFMpegAudio::SelectAudioStream(int32_t index) {
  if (!Input->IsOpen()) return -1;
  AVFormatContext* fc = Input->FormatContext;
  int32_t stream = index;
  if (index >= 0) {
    if (index >= static_cast<int32_t>(fc->nb_streams)) {
      LogFFmpeg(u"Stream index is invalid (" + IntToText(index) + u")");
      return -1;
    }
    if (fc->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
      LogFFmpeg(u"Stream is not audio stream (" + IntToText(index) + u")");
      return -1;
    }
  } else {
    stream = SelectedStream >= 0 ? SelectedStream : FirstAudioStream;
    if (stream < 0) {
      LogFFmpeg(u"No audio stream.");
      return -1;
    }
  }
  if (stream != SelectedStream) {
    ResetOutputState();
    FreeResampler();
  }
  // Both indexes move together, because SeekAudio seeks by SeekStreamIndex.
  SelectedStream = SeekStreamIndex = stream;
  return stream;
}

bool TFFMpegAudio::EnsureDecoder() {
  TPacketSlot& slot = Input->Slot;
  if (!slot.Initialised) {
    // Set before the attempt, so a decoder that cannot be opened is not tried again for each
    // block.
    slot.Initialised = true;
    slot.StreamIndex = SelectAudioStream(-1);
    if (slot.StreamIndex >= 0) {
      Input->ReadOnlyStream(slot.StreamIndex);
      CodecContext = OpenAudioDecoder(slot.StreamIndex);
      // The slot only borrows the context; this object frees it in Close or OpenAudioDecoder.
      slot.CodecContext = CodecContext;
      if (CodecContext) slot.Packet = ff::av_packet_alloc();
    }
  }
  return slot.CodecContext != nullptr && slot.Packet != nullptr;
}

AVCodecContext* TFFMpegAudio::OpenAudioDecoder(int32_t streamIndex) {
  if (CodecContext) {
    ff::avcodec_free_context(&CodecContext);
    CodecContext = nullptr;
    // Cleared along with the freed context, so the slot does not keep a dangling pointer if
    // opening the new decoder fails.
    Input->Slot.CodecContext = nullptr;
  }
  return OpenStreamDecoder(Input->FormatContext, streamIndex, nullptr);
}

void TFFMpegAudio::ResetOutputState() {
  // The function pointer is tested because Close calls this even when no library is loaded; the
  // byte sizes are then 0.
  BytesPerSample = ff::av_get_bytes_per_sample ? ff::av_get_bytes_per_sample(static_cast<AVSampleFormat>(OutFormat)) : 0;
  BytesPerSecond = static_cast<int64_t>(OutChannels) * OutRate * BytesPerSample;
  BlockTimeUs = PacketDts = PacketPts = AV_NOPTS_VALUE;
  PacketStreamIndex = -1;
  BlockValid = false;
  BlockData = nullptr;
  BlockSize = 0;
}

// Reads the packet still held in the slot, so DecodeAudio calls it before unreferencing that
// packet. The decoding time is preferred, and the presentation time is used only when there is
// none.
void TFFMpegAudio::SetBlockTime() {
  AVPacket* packet = Input->Slot.Packet;
  PacketDts = packet ? packet->dts : AV_NOPTS_VALUE;
  PacketPts = packet ? packet->pts : AV_NOPTS_VALUE;
  int64_t t = PacketDts != AV_NOPTS_VALUE ? PacketDts : PacketPts;
  BlockTimeUs = AV_NOPTS_VALUE;
  if (t == AV_NOPTS_VALUE || !packet || packet->stream_index < 0 ||
      packet->stream_index >= static_cast<int>(Input->FormatContext->nb_streams))
    return;
  // On the clip's timeline: sound that starts after the picture keeps its place.
  BlockTimeUs = Input->ToClipUs(packet->stream_index, t);
}

// Writes one decoded frame in the output format at the given byte offset of FOutBuffer and returns
// the bytes added, or a negative value on failure. Offset 0 starts a block; DecodeAudio passes
// BlockSize to append.
int32_t TFFMpegAudio::ConvertFrame(int32_t offset, AVFrame* frame) {
  int32_t channels = frame->ch_layout.nb_channels;
  uint64_t layout = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
  // A missing layout, or one whose bits do not match the channel count, is replaced by the default
  // for that count.
  if (layout == 0 || __builtin_popcountll(layout) != channels) layout = DefaultLayoutMask(channels);
  if (channels <= 0 || frame->sample_rate <= 0 || frame->nb_samples < 0) return -1;
  // A change of input format within the stream makes the old resampler unusable. It is freed here
  // and rebuilt below only if the frame really needs converting.
  if (layout != FResample.Layout || channels != FResample.Channels || frame->sample_rate != FResample.SampleRate ||
      frame->format != FResample.Format) {
    if (FResample.Context) ff::swr_free(&FResample.Context);
    FResample.Context = nullptr;
    FResample.Layout = layout;
    FResample.Channels = channels;
    FResample.SampleRate = frame->sample_rate;
    FResample.Format = frame->format;
  }
  if (OutLayout == 0) OutLayout = DefaultLayoutMask(OutChannels);
  const uint8_t* bytes = nullptr;
  int32_t size = 0;
  if (OutLayout == layout && OutChannels == channels && OutRate == frame->sample_rate && OutFormat == frame->format) {
    // Alignment 1 asks for the exact sample bytes without padding, since the size becomes the
    // length of the block.
    size = ff::av_samples_get_buffer_size(nullptr, channels, frame->nb_samples,
                                          static_cast<AVSampleFormat>(frame->format), 1);
    if (size < 0) return size;
    bytes = frame->data[0];
  } else {
    if (!FResample.Context) {
      AVChannelLayout outL = LayoutFromMask(OutLayout), inL = LayoutFromMask(layout);
      SwrContext* swr = nullptr;
      if (ff::swr_alloc_set_opts2(&swr, &outL, static_cast<AVSampleFormat>(OutFormat), OutRate, &inL,
                                  static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) >= 0 &&
          swr) {
        if (ff::swr_init(swr) < 0) {
          LogFFmpeg(u"swr_init() failed");
          ff::swr_free(&swr);
          swr = nullptr;
        }
      }
      FResample.Context = swr;
      if (!swr) {
        LogFFmpeg(u"Can not resample");
        return -1;
      }
    }
    // The expected output plus room for samples still held by the resampler: 1024 samples from
    // 48000 to 44100 give 940 + 256 = 1196.
    int64_t capacity = static_cast<int64_t>(OutRate) * frame->nb_samples / frame->sample_rate + 256;
    int need = ff::av_samples_get_buffer_size(nullptr, OutChannels, static_cast<int>(capacity),
                                              static_cast<AVSampleFormat>(OutFormat), 0);
    if (need < 0) return need;
    // Reuses the buffer when it is large enough and does not keep its contents, which is fine for
    // scratch space that is copied out below.
    ff::av_fast_malloc(&FConvBuffer, &FConvSize, static_cast<size_t>(need));
    if (!FConvBuffer) {
      LogFFmpeg(u"av_fast_malloc() failed");
      return AVERROR(ENOMEM);
    }
    uint8_t* out[1] = {FConvBuffer};
    int converted = ff::swr_convert(FResample.Context, out, static_cast<int>(capacity),
                                    const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted < 0) {
      LogFFmpeg(u"swr_convert() failed");
      return converted;
    }
    // A completely filled buffer means more samples may be waiting inside, so the resampler is
    // restarted and drops them instead of building up a delay.
    if (converted == capacity) ff::swr_init(FResample.Context);
    size = converted * OutChannels * BytesPerSample;
    bytes = FConvBuffer;
  }
  size_t needed = static_cast<size_t>(offset) + static_cast<size_t>(size);
  if (needed > FOutCapacity) {
    // Keeps the bytes of the frames already in this block. On failure the old buffer stays valid
    // and is still owned by FOutBuffer.
    void* grown = ff::av_realloc(FOutBuffer, needed);
    if (!grown) return AVERROR(ENOMEM);
    FOutBuffer = static_cast<uint8_t*>(grown);
    FOutCapacity = needed;
  }
  if (size > 0) std::memcpy(FOutBuffer + offset, bytes, size);
  // Set again for each frame because the reallocation may have moved the buffer.
  BlockData = FOutBuffer;
  BlockSize = offset + size;
  FLastConverted = size;
  return size;
}

// Produces one block: it reads packets until the decoder gives a frame, then appends the further
// frames that are ready. BlockValid becomes true only at the very end, so after a false return the
// block must not be used.
bool TFFMpegAudio::DecodeAudio() {
  if ((Input->EndOfInput && Input->ReadFailedOnce) || !EnsureDecoder()) return false;
  if (!Frame) Frame = ff::av_frame_alloc();
  if (!Frame) return false;
  ResetOutputState();
  TPacketSlot& slot = Input->Slot;
  int rc = 0;
  for (;;) {
    if (!Input->ReadPacket(Input->FormatContext, slot)) {
      // The end of the input is not a failure, so only other read errors count, and the next good
      // read sets the count back to 0.
      if (!Input->EndOfInput) ++FReadFailures;
      return false;
    }
    FReadFailures = 0;
    rc = ff::avcodec_receive_frame(CodecContext, Frame);
    // The decoder needs more input before it can give a frame, so the packet is released and the
    // next one read.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
      Input->UnrefPacket(slot);
      continue;
    }
    if (rc < 0) return false;
    break;
  }
  SetBlockTime();
  int32_t added = ConvertFrame(0, Frame);
  int32_t last = added;
  while (added > 0) {
    rc = ff::avcodec_receive_frame(CodecContext, Frame);
    if (rc != 0) break;
    added = ConvertFrame(BlockSize, Frame);
    last = added;
  }
  // Taken before the packet is released on the next line.
  PacketStreamIndex = slot.Packet ? slot.Packet->stream_index : -1;
  Input->UnrefPacket(slot);
  // A conversion failure ends the block as a failure.
  if (last < 0) return false;
  // Running out of frames is the normal way for the loop to end; rc is still 0 when a conversion
  // added no bytes. Other codes are decoder errors.
  if (!(rc == 0 || rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)) return false;
  // Bytes become microseconds: 4096 bytes of 16-bit stereo at 48000 are 1024 samples per channel,
  // or 21333 microseconds.
  if (BytesPerSample > 0 && OutRate > 0 && OutChannels > 0)
    BlockDurationUs = static_cast<int64_t>(
        std::nearbyint(static_cast<double>(BlockSize) * 1000000.0 / BytesPerSample / OutRate / OutChannels));
  BlockValid = true;
  ++DecodedCount;
  return true;
}

bool TFFMpegAudio::SeekAudio(int64_t time) {
  // For these two codecs a block is decoded first if nothing has been decoded yet, so that the
  // seek below already has an open decoder to work with.
  if (!Frame && !CodecContext && (AudioInfo.CodecName == u"MP2" || AudioInfo.CodecName == u"AC3")) DecodeAudio();
  bool ok = Input->Seek(CodecContext, SeekStreamIndex, time, 0);
  ResetOutputState();
  // A failed seek to 0 is accepted while no block has been decoded, because reading then still
  // stands at the start.
  if (!ok && !(DecodedCount == 0 && time == 0)) return false;
  FReadFailures = 0;
  for (;;) {
    if (Input->EndOfInput) break;
    bool decoded = DecodeAudio();
    // Single bad blocks are skipped, but without a decoder or with reads that keep failing the
    // loop would not end.
    if (!decoded && (HasNoDecoder() || ReadStuck())) break;
    // The block that holds the time (its reader cuts off what lies before it).
    if (decoded && BlockTimeUs != AV_NOPTS_VALUE && BlockTimeUs + BlockDurationUs > time) break;
    if (time < 1) break;
  }
  // Also true when the input ended before the time was reached, so the caller checks BlockValid,
  // as the TFFMpegAudioSource constructor does.
  return true;
}

// ---- TFFMpegAudioSource ----

TFFMpegAudioSource::TFFMpegAudioSource(TFFMpegAudio* audio, TStream* stream, double startMs)
    : TBlockAudioSource(MakeAudioFormat(*audio), audio->DurationUs / 1000.0, startMs), FAudio(audio), FStream(stream) {
  LoadLibAV(0);
  FStartUs = startMs > 0 ? static_cast<int64_t>(std::nearbyint(startMs * 1000)) : 0;
  if (startMs > 0) {
    FAudio->SeekAudio(FStartUs);
    // The seek leaves a decoded block in FAudio. This flag makes FillBlock use it instead of
    // decoding the next one and losing it.
    FSeekBlockPending = FAudio->BlockValid && FAudio->BlockSize > 0;
  }
}

void TFFMpegAudioSource::Destroy() {
  // The decoder goes before the stream it reads from.
  TRefObject::Free(std::exchange(FAudio, nullptr));
  TRefObject::Free(std::exchange(FStream, nullptr));
  TBlockAudioSource::Destroy();
}

// Hands out the next run of bytes, either silence or decoded sound, and returns 0 at the end. The
// pointer refers to a buffer that is reused, so the data holds only until the next call.
int32_t TFFMpegAudioSource::FillBlock(const uint8_t*& block) {
  const int32_t align = std::max(FBlockAlign, 1);
  if (!FFirstBlockSeen) {
    FFirstBlockSeen = true;
    if (!FSeekBlockPending && !FAudio->DecodeAudio()) return 0;
    // The block just decoded, or the one left by the seek, is still to be delivered after any
    // silence.
    FSeekBlockPending = true;
    if (FStartUs > 0) {
      // Reading starts inside the clip: the blocks are laid against that time, so a start
      // inside a block, before late sound or inside a hole begins where the sound is.
      FTimelineSet = true;
      FAnchorUs = FStartUs;
    } else {
      // A sound stream that starts later on the clip's timeline than the picture is
      // preceded by silence, so it keeps its place.
      const int64_t firstUs = FAudio->BlockTimeUs == AV_NOPTS_VALUE ? 0 : FAudio->BlockTimeUs;
      const int64_t streamUs =
          FAudio->AudioInfo.StartTimeUs == -1 ? 0 : FAudio->AudioInfo.StartTimeUs - FAudio->Input->OriginUs;
      // The smaller value wins, so silence is added only when both the first block and the
      // stream's own start are late: 500000 and 300000 microseconds give 300 ms.
      const int64_t gapUs = std::min(firstUs, streamUs);
      // Division and multiplication by the alignment round down to whole sample frames, so the
      // channels do not shift.
      if (gapUs > 0) FSilenceLeft = MsToBytes(gapUs / 1000.0) / align * align;
      // The first block counts as on time; the blocks after it keep their distance to it.
      FTimelineSet = FAudio->BlockTimeUs != AV_NOPTS_VALUE;
      FAnchorUs = firstUs;
      // Starts below zero by the length of the silence and reaches 0 when that has been delivered,
      // which puts the first block exactly at FAnchorUs.
      FDelivered = -FSilenceLeft;
    }
  }
  for (;;) {
    if (FSilenceLeft > 0) {
      constexpr int32_t kSilenceBlock = 16384;
      // The buffer is a whole number of frames: an alignment of 6 gives 16380 bytes.
      if (FSilence.empty()) FSilence.assign(kSilenceBlock / align * align, 0);
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(FSilenceLeft, static_cast<int64_t>(FSilence.size())));
      FSilenceLeft -= n;
      FDelivered += n;
      block = FSilence.data();
      return n;
    }
    if (FSeekBlockPending) {
      FSeekBlockPending = false;
    } else if (!FAudio->DecodeAudio()) {
      return 0;
    }
    const uint8_t* data = FAudio->BlockData;
    int32_t size = FAudio->BlockSize;
    const int64_t at = FAudio->BlockTimeUs;
    if (FTimelineSet && at != AV_NOPTS_VALUE && FAudio->BytesPerSecond > 0) {
      // Where the next byte belongs by the amount delivered: with anchor 0 and 176400 bytes sent
      // at 176400 per second, it is 1000000. A block stamped 1050000 then has a drift of 50000.
      const int64_t expectedUs = FAnchorUs + static_cast<int64_t>(std::nearbyint(
                                                 static_cast<double>(FDelivered) * 1e6 / FAudio->BytesPerSecond));
      const int64_t driftUs = at - expectedUs;
      // A hole in the timestamps (a dropout, parts joined together) becomes silence and
      // an overlap is cut from the block's head, so the sound after it keeps its time.
      // A jump back by more than the limit, or forward past the clip's end, is taken as
      // timestamps that start again: the block follows on.
      const bool restart = driftUs < -kMaxOverlapUs || (FAudio->DurationUs > 0 && at > FAudio->DurationUs);
      if (restart) {
        // The new anchor is the block's own time, so later blocks are measured from here.
        FAnchorUs = at;
        FDelivered = 0;
      } else if (driftUs > kSyncToleranceUs) {
        FSilenceLeft = MsToBytes(driftUs / 1000.0) / align * align;
        if (FSilenceLeft > 0) {
          // Keeps the block for after the silence. By then FDelivered has grown by the gap, so the
          // same block comes out close to its expected time.
          FSeekBlockPending = true;
          continue;
        }
      } else if (driftUs < -kSyncToleranceUs) {
        // Cuts whole frames and at most the block: 10 ms at 176400 bytes per second are 1764
        // bytes. A block that lies wholly in the overlap is skipped.
        const int64_t cut = std::min<int64_t>(MsToBytes(-driftUs / 1000.0) / align * align, size);
        data += cut;
        size -= static_cast<int32_t>(cut);
        if (size <= 0) continue;
      }
    }
    FDelivered += size;
    block = data;
    return size;
  }
}

// ---- TFFMpegAudioConverter ----

TFFMpegAudioConverter::TFFMpegAudioConverter(TAudioSource* source, const TAudioFormat& wanted)
    : TBlockAudioSource(wanted, source->Duration(), 0), FSource(source) {
  // This constructor has several early returns. They leave FSwr null, and FillBlock then reports
  // the end at once.
  if (!LoadLibAV(0)) return;
  const TAudioFormat& from = source->Format();
  // Reduces the rates to the smallest whole ratio, so that a block of input frames matches a whole
  // number of output frames: 48000 to 44100 becomes 160 to 147.
  auto [p, q] = ReduceFraction(from.SampleRate, wanted.SampleRate);
  FRateIn = p;
  FRateOut = q;
  if (p <= 0 || q <= 0) return;
  // The smallest factor that gives at least 1024 output frames: for q = 147 it is 1023 / 147 + 1 =
  // 7, so 1120 frames go in and 1029 come out.
  int64_t k = 1023 / q + 1;
  int64_t inBytes = k * p * source->BlockAlign();
  int64_t outBytes = k * q * FBlockAlign;
  // Rates that cannot share a reasonable block are not converted.
  if (inBytes <= 0 || outBytes <= 0 || inBytes > (64 << 20) || outBytes > (64 << 20)) return;
  FInBlock = static_cast<int32_t>(inBytes);
  FOutBlock = static_cast<int32_t>(outBytes);
  FInBuffer = static_cast<uint8_t*>(ff::av_realloc(nullptr, FInBlock));
  FOutBuffer = static_cast<uint8_t*>(ff::av_realloc(nullptr, FOutBlock));
  if (!FInBuffer || !FOutBuffer) return;
  // Unsigned 8-bit silence is the middle value.
  FSilence = (from.BitsPerSample == 8 && !(from.SampleFlags & (asfSigned | asfFloat))) ? 0x80 : 0;
  AVChannelLayout outL = LayoutFromMask(ChannelsToAVLayout(wanted.ChannelMask));
  AVChannelLayout inL = LayoutFromMask(ChannelsToAVLayout(from.ChannelMask));
  int outFmt = SampleFormatToAV(wanted.BitsPerSample, wanted.SampleFlags);
  int inFmt = SampleFormatToAV(from.BitsPerSample, from.SampleFlags);
  // The mask bits must agree with the channel counts, because the resampler steps through the
  // packed samples by the layout's count.
  if (outFmt < 0 || inFmt < 0 || outL.nb_channels <= 0 || inL.nb_channels <= 0 ||
      outL.nb_channels != wanted.Channels || inL.nb_channels != from.Channels)
    return;
  if (ff::swr_alloc_set_opts2(&FSwr, &outL, static_cast<AVSampleFormat>(outFmt), wanted.SampleRate, &inL,
                              static_cast<AVSampleFormat>(inFmt), from.SampleRate, 0, nullptr) < 0 ||
      !FSwr || ff::swr_init(FSwr) < 0) {
    if (FSwr) ff::swr_free(&FSwr);
    FSwr = nullptr;
    return;
  }
  // Fill the resampler's delay with silence before real samples arrive.
  std::memset(FInBuffer, FSilence, FInBlock);
  const uint8_t* in[1] = {FInBuffer};
  uint8_t* out[1] = {FOutBuffer};
  // The output of this first run is thrown away. It fills the resampler's delay, so that later
  // calls can return the full block FillBlock insists on.
  ff::swr_convert(FSwr, out, FOutBlock / FBlockAlign, in, FInBlock / source->BlockAlign());
}

void TFFMpegAudioConverter::Destroy() {
  // Null after DetachSource, in which case the source stays with the caller.
  TRefObject::Free(std::exchange(FSource, nullptr));
  if (FSwr) ff::swr_free(&FSwr);
  if (FInBuffer) ff::av_freep(&FInBuffer);
  if (FOutBuffer) ff::av_freep(&FOutBuffer);
  TBlockAudioSource::Destroy();
}

int32_t TFFMpegAudioConverter::FillBlock(const uint8_t*& block) {
  if (!FSwr || !FSource) return 0;
  // A short read is taken as the end of the source and is padded below.
  int32_t got = FSource->Read(FInBuffer, FInBlock);
  if (got <= 0) return 0;
  // The last, short block is padded with silence and yields its share of frames.
  if (got < FInBlock) std::memset(FInBuffer + got, FSilence, FInBlock - got);
  int32_t inAlign = FSource->BlockAlign();
  int32_t inFrames = FInBlock / inAlign;
  int32_t outFrames = FOutBlock / FBlockAlign;
  const uint8_t* in[1] = {FInBuffer};
  uint8_t* out[1] = {FOutBuffer};
  int converted = ff::swr_convert(FSwr, out, outFrames, in, inFrames);
  // Anything other than a full block, errors included, ends the sound.
  if (converted != outFrames) return 0;
  block = FOutBuffer;
  if (got == FInBlock) return FOutBlock;
  // The share of real samples, rounded up: 2240 of 4480 input bytes with 1029 output frames give
  // 515 frames, and the padding beyond them is not returned.
  int64_t frames = (static_cast<int64_t>(outFrames) * got + FInBlock - 1) / FInBlock;
  return static_cast<int32_t>(std::min<int64_t>(frames, outFrames) * FBlockAlign);
}

// ---- hooks ----

namespace {
TAudioOpenerFunc PreviousOpener = nullptr;
TAudioConverterFunc PreviousConverter = nullptr;
bool Installed = false;

// FFmpeg gets the first try and the opener that was installed before is asked only when it
// declines.
TAudioSource* ChainedOpener(TStream* stream, const std::u16string& name, bool handOver, double startMs) {
  if (TAudioSource* s = FFmpegAudioOpener(stream, name, handOver, startMs)) return s;
  return PreviousOpener ? PreviousOpener(stream, name, handOver, startMs) : nullptr;
}
}  // namespace

TAudioSource* FFmpegAudioOpener(TStream* stream, const std::u16string& name, bool handOver, double startMs) {
  if (!stream || !LoadLibAV(0)) return nullptr;
  int64_t pos = stream->GetPosition();
  auto audio = MakeRef<TFFMpegAudio>();
  bool ok = audio->Open(stream, name, true);
  // Written as a negated "less than", so a start that is not a number and a duration of 0 are
  // refused along with a start past the end.
  if (!ok || !(startMs * 1000 < static_cast<double>(audio->DurationUs)) || IsPlanarFormat(MakeAudioFormat(*audio))) {
    audio->Close();
    // The next opener reads the stream from where it stood.
    stream->SetPosition(pos);
    return nullptr;
  }
  // The new source releases the stream when it is destroyed. If the caller keeps its own
  // reference, one more is taken here. When the opener returns null, the stream stays with the
  // caller in both cases.
  if (!handOver) TRefObject::AddRef(stream);
  return Create<TFFMpegAudioSource>(audio.Detach(), stream, startMs);
}

TAudioSource* FFmpegAudioConverterHook(TAudioSource* source, const TAudioFormat& wanted) {
  if (!source || IsPlanarFormat(source->Format()) || IsPlanarFormat(wanted) || !LoadLibAV(0)) return nullptr;
  auto* conv = Create<TFFMpegAudioConverter>(source, wanted);
  if (conv->Ready() || conv->SourceRate() <= 0 || conv->TargetRate() <= 0) return conv;
  // Formats swresample does not know stay with the caller for the built-in fallbacks.
  conv->DetachSource();
  TRefObject::Free(conv);
  return nullptr;
}

void InitFFMpegAudio() {
  // A second run would save ChainedOpener as its own predecessor, and a refused file would then
  // call it without end.
  if (Installed) return;
  Installed = true;
  PreviousOpener = AudioOpenerHook;
  AudioOpenerHook = ChainedOpener;
  PreviousConverter = AudioConverterHook;
  AudioConverterHook = FFmpegAudioConverterHook;
}

void FinalizeFFMpegAudio() {
  if (!Installed) return;
  Installed = false;
  // Puts back the hooks saved at installation, so a module that hooked in later has to be removed
  // first or its hook is lost here.
  AudioOpenerHook = PreviousOpener;
  AudioConverterHook = PreviousConverter;
}

}  // namespace qv

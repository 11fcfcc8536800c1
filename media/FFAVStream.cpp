#include "media/FFAVStream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Exceptions.h"
#include "core/Log.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "media/FFApi.h"
#include "media/FFLoader.h"
#include "media/FFErrorText.h"
#include "media/StreamTimeline.h"

namespace qv {

namespace {

std::u16string DictText(AVDictionary* dict, const char* key) {
  AVDictionaryEntry* e = ff::av_dict_get(dict, key, nullptr, 0);
  if (!e || !e->value) return std::u16string();
  // FFmpeg's tags are UTF-8; a tag that is not is read byte by byte rather than lost.
  std::u16string text = UTF8ToUnicode(e->value);
  if (text.empty() && e->value[0]) text = AnsiToUnicode(e->value);
  return text;
}

int32_t DictInt(AVDictionary* dict, const char* key) { return TextToIntDef(DictText(dict, key), 0); }

}  // namespace

TFFAVStream::TFFAVStream() { LibrariesLoaded = LoadLibAV(0); }

void TFFAVStream::Destroy() {
  if (LibrariesLoaded) Close();
  TRefObject::Destroy();
}

int TFFAVStream::AvioRead(void* opaque, uint8_t* buffer, int size) {
  // Nothing may be thrown through FFmpeg's frames.
  try {
    int32_t n = static_cast<TStream*>(opaque)->ReadBuf(buffer, size);
    return n <= 0 ? AVERROR_EOF : n;
  } catch (...) {
    return AVERROR(EIO);
  }
}

int64_t TFFAVStream::AvioSeek(void* opaque, int64_t offset, int whence) {
  auto* stream = static_cast<TStream*>(opaque);
  try {
    switch (whence) {
      case SEEK_SET:
        stream->SetPosition(offset);
        return 0;
      case SEEK_CUR:
        stream->SetPosition(stream->GetPosition() + offset);
        return 0;
      case SEEK_END:
        stream->SetPosition(stream->GetSize() + offset);
        return 0;
      case AVSEEK_SIZE:
        return stream->GetSize();
      default:
        return 0;
    }
  } catch (...) {
    return AVERROR(EIO);
  }
}

bool TFFAVStream::Open(TStream* stream, const std::u16string& fileName) {
  int64_t start = 0;
  try {
    if (stream) start = stream->GetPosition();
  } catch (...) {
  }
  if (!OpenInput(stream, fileName)) return false;
  if (!MayJumpTimestamps(FormatContext)) return true;
  bool known = false;
  std::shared_ptr<const TStreamTimeline> timeline = LookUpTimeline(fileName, known);
  if (!known) {
    int64_t size = 0;
    try {
      size = stream->GetSize();
    } catch (...) {
    }
    if (SampledTimestampsJump(FormatContext, size)) timeline = ScanTimeline(FormatContext, OriginUs);
    StoreTimeline(fileName, timeline);
    // Reading moved the input: it starts afresh.
    Close();
    try {
      stream->SetPosition(start);
    } catch (...) {
    }
    if (!OpenInput(stream, fileName)) return false;
  }
  if (timeline && !timeline->Jumps.empty()) Timeline = std::move(timeline);
  return true;
}

bool TFFAVStream::OpenInput(TStream* stream, const std::u16string& fileName) {
  Close();
  ErrorText.clear();
  if (!LibrariesLoaded) LibrariesLoaded = LoadLibAV(0);
  if (!LibrariesLoaded) {
    ErrorText = LibAVErrorText();
    if (ErrorText.empty()) ErrorText = FFmpegText(u"the FFmpeg libraries are not loaded");
    return false;
  }
  if (!stream) {
    ErrorText = fileName + u": no stream";
    return false;
  }
  Stream = stream;
  FormatContext = ff::avformat_alloc_context();
  if (!FormatContext) return false;
  IoBuffer = static_cast<uint8_t*>(ff::av_malloc(kAVIOBufferSize));
  OwnsIoBuffer = IoBuffer != nullptr;
  if (IoBuffer)
    IoContext = ff::avio_alloc_context(IoBuffer, kAVIOBufferSize, 0, stream, &AvioRead, nullptr, &AvioSeek);
  if (!IoContext) {
    if (IoBuffer) ff::av_free(IoBuffer);
    IoBuffer = nullptr;
    OwnsIoBuffer = false;
    ff::avformat_free_context(FormatContext);
    FormatContext = nullptr;
    return false;
  }
  FormatContext->pb = IoContext;
  FormatContext->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_NONBLOCK;
  // On failure FFmpeg frees the format context (not our I/O context).
  int rc = ff::avformat_open_input(&FormatContext, UnicodeToUTF8(fileName).c_str(), nullptr, nullptr);
  if (rc < 0) {
    FormatContext = nullptr;
    ErrorText = AVErrorText(fileName, rc);
    LogFFmpeg(ErrorText);
    Close();
    return false;
  }
  if (ff::avformat_find_stream_info(FormatContext, nullptr) < 0) {
    ErrorText = u"Could not find codec parameters: " + fileName;
    LogFFmpeg(ErrorText);
    Close();
    return false;
  }
  // Probing may have read to the end.
  IoContext->eof_reached = 0;
  IoContext->error = 0;
  FindOrigin();
  return true;
}

void TFFAVStream::FindOrigin() {
  OriginUs = 0;
  bool found = false;
  for (unsigned i = 0; i < FormatContext->nb_streams; ++i) {
    AVStream* s = FormatContext->streams[i];
    if (!CountsForTimeline(s) || s->start_time == AV_NOPTS_VALUE || s->time_base.den <= 0 || s->time_base.num <= 0)
      continue;
    int64_t start = ff::av_rescale_q(s->start_time, s->time_base, AV_TIME_BASE_Q);
    if (!found || start < OriginUs) OriginUs = start;
    found = true;
  }
  if (!found && FormatContext->start_time != AV_NOPTS_VALUE) OriginUs = FormatContext->start_time;
}

int64_t TFFAVStream::ToClipUs(int32_t streamIndex, int64_t timestamp) const {
  if (!IsOpen() || timestamp == AV_NOPTS_VALUE || streamIndex < 0 ||
      streamIndex >= static_cast<int32_t>(FormatContext->nb_streams))
    return AV_NOPTS_VALUE;
  return ff::av_rescale_q(timestamp, FormatContext->streams[streamIndex]->time_base, AV_TIME_BASE_Q) - OriginUs;
}

int64_t TFFAVStream::ClipDurationUs() const { return ClipDuration(false); }

int64_t TFFAVStream::ClipDurationFromZeroUs() const {
  if (!IsOpen() || Timeline || FormatContext->start_time == AV_NOPTS_VALUE || FormatContext->start_time <= 0) return -1;
  const int64_t length = ClipDuration(true);
  return length < ClipDuration(false) ? length : -1;
}

int64_t TFFAVStream::ClipDuration(bool containerFromZero) const {
  if (!IsOpen()) return -1;
  if (Timeline) return Timeline->EndUs - OriginUs;
  int64_t end = -1;
  bool allKnown = true;
  for (unsigned i = 0; i < FormatContext->nb_streams; ++i) {
    AVStream* s = FormatContext->streams[i];
    if (!CountsForTimeline(s)) continue;
    if (s->duration == AV_NOPTS_VALUE || s->duration <= 0 || s->time_base.den <= 0 || s->time_base.num <= 0) {
      allKnown = false;
      continue;
    }
    int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
    end = std::max(end, ToClipUs(static_cast<int32_t>(i), start + s->duration));
  }
  // Streams without a length of their own (Matroska) last as long as the container says.
  if (!allKnown && FormatContext->duration != AV_NOPTS_VALUE && FormatContext->duration > 0) {
    int64_t start = FormatContext->start_time != AV_NOPTS_VALUE ? FormatContext->start_time : OriginUs;
    if (containerFromZero) start = 0;
    end = std::max(end, start + FormatContext->duration - OriginUs);
  }
  return end;
}

namespace {

// Whether seeking back to the start finds the very packets a fresh opening reads: an MP4
// or QuickTime file whose header indexes every picture. Seeking back is not exact in
// every container (MPEG program streams), and a fragmented file's pictures are indexed
// only as its fragments are read.
bool StartIsSoughtExactly(const AVFormatContext* input) {
  if (!input->iformat || !input->iformat->name || std::strncmp(input->iformat->name, "mov,mp4,", 8) != 0)
    return false;
  bool pictures = false;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* s = input->streams[i];
    if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || s->disposition == AV_DISPOSITION_ATTACHED_PIC) continue;
    if (s->nb_frames <= 0) return false;
    pictures = true;
  }
  return pictures;
}

}  // namespace

bool TFFAVStream::ProbeDataEnd(int64_t declaredUs, int64_t& endUs) {
  endUs = -1;
  if (!IsOpen()) return false;
  // A file read through for its jumps: its end is known, and nothing was read now.
  if (Timeline) {
    endUs = Timeline->EndUs - OriginUs;
    return true;
  }
  // The packets of the last seconds say where the data ends; a file cut short cannot
  // be sought there, and is then read from its start.
  constexpr int64_t kTailUs = 1000000;
  bool sought = declaredUs > kTailUs &&
                ff::av_seek_frame(FormatContext, -1, OriginUs + declaredUs - kTailUs, AVSEEK_FLAG_BACKWARD) >= 0;
  if (!sought && ff::av_seek_frame(FormatContext, -1, OriginUs, AVSEEK_FLAG_BACKWARD) < 0) {
    ff::avio_seek(FormatContext->pb, 0, SEEK_SET);
    ff::avformat_flush(FormatContext);
  }
  AVPacket* packet = ff::av_packet_alloc();
  if (!packet) return false;
  // Every stream's packets count, also those the decoding passes over.
  std::vector<AVDiscard> discards;
  for (unsigned i = 0; i < FormatContext->nb_streams; ++i) {
    discards.push_back(FormatContext->streams[i]->discard);
    FormatContext->streams[i]->discard = AVDISCARD_DEFAULT;
  }
  bool rewound = !sought;
  for (;;) {
    int rc = ff::av_read_frame(FormatContext, packet);
    if (rc == AVERROR(EAGAIN)) {
      // No answer now is no answer about the end.
      endUs = -1;
      break;
    }
    if (rc < 0) {
      // An index that promises the last seconds while their data is missing (an MP4
      // with its index in front): the data is read from the start.
      if (endUs >= 0 || rewound) break;
      rewound = true;
      if (ff::av_seek_frame(FormatContext, -1, OriginUs, AVSEEK_FLAG_BACKWARD) < 0) break;
      continue;
    }
    const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (t != AV_NOPTS_VALUE)
      endUs = std::max(endUs, ToClipUs(packet->stream_index, t + std::max<int64_t>(packet->duration, 0)));
    ff::av_packet_unref(packet);
  }
  ff::av_packet_free(&packet);
  for (unsigned i = 0; i < FormatContext->nb_streams && i < discards.size(); ++i)
    FormatContext->streams[i]->discard = discards[i];
  IoContext->eof_reached = 0;
  IoContext->error = 0;
  if (!StartIsSoughtExactly(FormatContext)) return false;
  const bool back = ff::av_seek_frame(FormatContext, -1, OriginUs, AVSEEK_FLAG_BACKWARD) >= 0;
  if (back) ff::avformat_flush(FormatContext);
  return back;
}

void TFFAVStream::Close() {
  Timeline = nullptr;
  TimelineOffsetUs = 0;
  RejectedPackets = 0;
  EndOfInput = false;
  ReadFailedOnce = false;
  PreviousFrameTimeUs = AV_NOPTS_VALUE;
  OriginUs = 0;
  if (!LibrariesLoaded) return;
  UnrefPacket(Slot);
  FreePacket(Slot);
  Slot.Initialised = false;
  Slot.CodecContext = nullptr;
  if (FormatContext) {
    ff::avformat_close_input(&FormatContext);
    FormatContext = nullptr;
  }
  if (IoContext) {
    // FFmpeg may have replaced the buffer it was given: free the current one.
    if (OwnsIoBuffer) ff::av_freep(&IoContext->buffer);
    OwnsIoBuffer = false;
    ff::avio_context_free(&IoContext);
    IoContext = nullptr;
  }
  IoBuffer = nullptr;
  Stream = nullptr;
}

void TFFAVStream::UnrefPacket(TPacketSlot& slot) {
  if (slot.HasPacket) {
    ff::av_packet_unref(slot.Packet);
    slot.HasPacket = false;
  }
}

void TFFAVStream::FreePacket(TPacketSlot& slot) {
  if (slot.Packet) ff::av_packet_free(&slot.Packet);
  slot.Packet = nullptr;
  slot.HasPacket = false;
}

void TFFAVStream::ReadOnlyStream(int32_t streamIndex) {
  if (!FormatContext) return;
  for (unsigned i = 0; i < FormatContext->nb_streams; ++i)
    FormatContext->streams[i]->discard =
        streamIndex < 0 || int32_t(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

bool TFFAVStream::ReadPacket(AVFormatContext* formatContext, TPacketSlot& slot) {
  if (slot.HasPacket) return true;
  if (!formatContext || !slot.Packet || !slot.CodecContext) return false;
  for (;;) {
    int rc = ff::av_read_frame(formatContext, slot.Packet);
    if (rc < 0) {
      if (rc == AVERROR(EAGAIN)) return false;
      if (ReadFailedOnce) {
        // The decoder was already asked to drain: the input has ended.
        EndOfInput = true;
        return false;
      }
      ReadFailedOnce = true;
      // The end of the file, or a read error that ends the input as the end would: the
      // decoder gives up the frames it still holds.
      if (rc != AVERROR_EOF) LogFFmpegError(u"Could not read a packet", rc);
      int sent = ff::avcodec_send_packet(slot.CodecContext, nullptr);
      if (sent == AVERROR_EOF) EndOfInput = true;
      slot.HasPacket = true;
      if (sent < 0) UnrefPacket(slot);
      return slot.HasPacket;
    }
    if (slot.Packet->stream_index != slot.StreamIndex) {
      ff::av_packet_unref(slot.Packet);
      continue;
    }
    if (Timeline) Timeline->Correct(slot.Packet, formatContext->streams[slot.Packet->stream_index], TimelineOffsetUs);
    int sent = ff::avcodec_send_packet(slot.CodecContext, slot.Packet);
    if (sent < 0) {
      // A packet the decoder refuses (damaged data) is skipped and decoding goes on,
      // as a player would; the first one of an input is logged.
      if (RejectedPackets++ == 0) LogFFmpegError(u"Skipped a packet the decoder refused", sent);
      ff::av_packet_unref(slot.Packet);
      continue;
    }
    slot.HasPacket = true;
    return true;
  }
}

bool TFFAVStream::Seek(AVCodecContext* decoder, int32_t streamIndex, int64_t time, int32_t flags) {
  if (!IsOpen()) return false;
  if (streamIndex >= static_cast<int32_t>(FormatContext->nb_streams)) return false;
  if (decoder) ff::avcodec_flush_buffers(decoder);
  EndOfInput = false;
  ReadFailedOnce = false;
  // Timestamps that start again do not say where a time lies: the key packet found when
  // the file was read through does (at or before the time on the clip's timeline).
  const int64_t pos =
      Timeline && !(flags & SeekInStreamTimeBase) ? Timeline->SeekPosition(streamIndex, time + OriginUs) : -1;
  if (pos >= 0) {
    TimelineOffsetUs = Timeline->OffsetAt(pos);
    const int rc = ff::av_seek_frame(FormatContext, -1, pos, AVSEEK_FLAG_BYTE);
    UnrefPacket(Slot);
    if (rc < 0) LogFFmpegError(u"Could not seek to position", rc);
    return rc >= 0;
  }
  // The time is on the clip's timeline and taken as the file's own: a file that starts
  // later than its zero is sought early by that much, and the callers decode forward
  // from there (timestamp seeking in program streams can land past the time asked).
  if (!(flags & SeekInStreamTimeBase) && streamIndex >= 0)
    time = ff::av_rescale_q(time, AV_TIME_BASE_Q, FormatContext->streams[streamIndex]->time_base);
  int rc = ff::av_seek_frame(FormatContext, streamIndex, time, AVSEEK_FLAG_BACKWARD);
  if (rc < 0 && StreamKind == skAudio) rc = ff::av_seek_frame(FormatContext, streamIndex, time, AVSEEK_FLAG_ANY);
  UnrefPacket(Slot);
  if (rc < 0) {
    LogFFmpegError(u"Could not seek to position", rc);
    return false;
  }
  return true;
}

AVCodecContext* OpenStreamDecoder(AVFormatContext* formatContext, int32_t streamIndex, const TDecoderSetup& configure) {
  if (!formatContext || streamIndex < 0 || streamIndex >= static_cast<int32_t>(formatContext->nb_streams))
    return nullptr;
  const AVCodecParameters* parameters = formatContext->streams[streamIndex]->codecpar;
  const std::u16string where = u" for input file stream #" + IntToText(streamIndex);
  const AVCodec* codec = ff::avcodec_find_decoder(parameters->codec_id);
  if (!codec) {
    LogFFmpeg(u"Unsupported codec (id=" + IntToText(parameters->codec_id) + u")" + where);
    return nullptr;
  }
  AVCodecContext* context = ff::avcodec_alloc_context3(codec);
  if (!context) return nullptr;
  int rc = ff::avcodec_parameters_to_context(context, parameters);
  if (rc < 0) {
    LogFFmpegError(u"Could not copy the codec parameters" + where, rc);
  } else if (!configure || configure(context, codec)) {
    rc = ff::avcodec_open2(context, codec, nullptr);
    if (rc >= 0) return context;
    LogFFmpegError(u"Error while opening codec" + where, rc);
  }
  ff::avcodec_free_context(&context);
  return nullptr;
}

TFileStreamInfo TFFAVStream::GetFileStreamInfo() const {
  TFileStreamInfo info;
  if (!IsOpen()) return info;
  info.StartTime = FormatContext->start_time;
  info.Duration = FormatContext->duration == AV_NOPTS_VALUE ? -1 : FormatContext->duration;
  info.BitRate = static_cast<int32_t>(static_cast<uint32_t>(FormatContext->bit_rate & 0xFFFFFFFF));
  AVDictionary* tags = FormatContext->metadata;
  // Most containers name the year "date" and the author "artist"; "year" and "author"
  // win where a file has them.
  info.Year = DictInt(tags, "year");
  if (info.Year == 0) info.Year = DictInt(tags, "date");
  info.Track = DictInt(tags, "track");
  info.Title = DictText(tags, "title");
  info.Author = DictText(tags, "author");
  if (info.Author.empty()) info.Author = DictText(tags, "artist");
  info.Copyright = DictText(tags, "copyright");
  info.Comment = DictText(tags, "comment");
  info.Album = DictText(tags, "album");
  info.Genre = DictText(tags, "genre");
  return info;
}

}  // namespace qv

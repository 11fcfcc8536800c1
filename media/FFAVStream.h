// The program's access to an FFmpeg demuxer: a media file read from one of the
// program's own streams through custom I/O, its container description and tags, and
// the packets of one stream fed to that stream's decoder. Times are in microseconds
// (AV_TIME_BASE) unless said to be in a stream's own time base.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/RefObject.h"

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace qv {

class TStream;
struct TStreamTimeline;

// The container's description.
struct TFileStreamInfo {
  int64_t StartTime = INT64_MIN;  // AV_NOPTS_VALUE while the file is not open
  int64_t Duration = -1;          // -1 when not available
  int32_t BitRate = 0;            // the low half of the container's bit rate
  int32_t Year = 0;               // decimal tags; 0 when missing or not a number
  int32_t Track = 0;
  std::u16string Title, Author, Copyright, Comment, Album, Genre;
};

// The decoder a stream's packets go to, set up by the owner's first decode.
struct TPacketSlot {
  bool Initialised = false;
  int32_t StreamIndex = -1;
  AVCodecContext* CodecContext = nullptr;
  AVPacket* Packet = nullptr;
  bool HasPacket = false;  // Packet holds a packet the decoder has not finished with
};

enum : uint8_t { skNone = 0, skVideo = 1, skAudio = 2 };

// Seek flag: the time is already in the stream's time base.
constexpr int32_t SeekInStreamTimeBase = 2;
constexpr int32_t kAVIOBufferSize = 0x8040;

class TFFAVStream : public TRefObject {
  QV_CLASS(TFFAVStream, TRefObject)
 public:
  // Loads the default libraries (the result shows later, at Open).
  TFFAVStream();
  void Destroy() override;

  // Reads the file from the stream (not owned; it must outlive the open state). The
  // name only labels the input. False with ErrorText set on failure.
  bool Open(TStream* stream, const std::u16string& fileName);
  void Close();
  bool IsOpen() const { return FormatContext != nullptr; }

  // Makes sure the slot's decoder has been sent a packet of the slot's stream. Packets
  // the decoder refuses are skipped. At the first end of the input (or read error) the
  // decoder is asked to drain; the next read marks EndOfInput and fails.
  bool ReadPacket(AVFormatContext* formatContext, TPacketSlot& slot);
  void UnrefPacket(TPacketSlot& slot);
  void FreePacket(TPacketSlot& slot);
  // From now on the demuxer reads only this stream's packets: it passes over the data of
  // the others (an input opened for the sound does not read the picture's packets, nor
  // run them through its parser). A negative index reads every stream again.
  void ReadOnlyStream(int32_t streamIndex);
  // Seeks backward to a key frame at or before the time; flushes the decoder when given.
  bool Seek(AVCodecContext* decoder, int32_t streamIndex, int64_t time, int32_t flags);
  TFileStreamInfo GetFileStreamInfo() const;

  // The clip's timeline, as the ffmpeg tool lays it out: it starts at the earliest
  // start of its sound and picture streams (OriginUs, absolute), each stream keeps its
  // place on it, and it lasts until the last of them ends (ClipDurationUs; -1 when
  // unknown). Cover pictures and other streams do not count.
  int64_t ToClipUs(int32_t streamIndex, int64_t timestamp) const;
  int64_t ClipDurationUs() const;
  // The clip's length when a container that says how long it is counts that from zero
  // rather than from where its streams start (Matroska written with its timestamps moved
  // on ends at that length); -1 when that reading gives nothing shorter.
  int64_t ClipDurationFromZeroUs() const;
  // Where the file's data really ends on the clip's timeline, read from the packets of
  // its last seconds (all of them when seeking there fails); -1 when nothing was read.
  // The input stands at the start of the clip again afterwards where seeking back finds
  // the very packets a fresh opening reads (an MP4 or QuickTime file whose header indexes
  // every picture); false otherwise, and when it could not be brought back there (the
  // caller then opens it anew).
  bool ProbeDataEnd(int64_t declaredUs, int64_t& endUs);

  // The I/O callbacks (opaque = the TStream).
  static int AvioRead(void* opaque, uint8_t* buffer, int size);
  static int64_t AvioSeek(void* opaque, int64_t offset, int whence);

  TStream* Stream = nullptr;
  AVFormatContext* FormatContext = nullptr;
  AVIOContext* IoContext = nullptr;
  uint8_t* IoBuffer = nullptr;
  bool OwnsIoBuffer = false;
  std::u16string ErrorText;
  bool EndOfInput = false;
  // The decoder was asked to drain: reading met the end of the input or an error.
  bool ReadFailedOnce = false;
  // Packets the decoder refused since the input was opened.
  int32_t RejectedPackets = 0;
  uint8_t StreamKind = skNone;
  TPacketSlot Slot;
  int64_t PreviousFrameTimeUs = INT64_MIN;
  // Absolute start of the clip's timeline in AV_TIME_BASE (0 when no stream says).
  int64_t OriginUs = 0;
  // The libraries were loaded when the object was made.
  bool LibrariesLoaded = false;
  // Where the file's timestamps start again or leap, and the offsets that make its time
  // go on (packets are read with them added); nil for a file without such jumps.
  std::shared_ptr<const TStreamTimeline> Timeline;
  int64_t TimelineOffsetUs = 0;  // the offset of the packet read last

 private:
  bool OpenInput(TStream* stream, const std::u16string& fileName);
  int64_t ClipDuration(bool containerFromZero) const;
  void FindOrigin();
};

// Opens the decoder of one stream of an open input, for audio and video alike: a
// context from the stream's parameters, adjusted by configure (which may refuse it),
// then the decoder of its codec opened. Nil, with a log line saying why, when a step
// fails.
using TDecoderSetup = std::function<bool(AVCodecContext* context, const AVCodec* codec)>;
AVCodecContext* OpenStreamDecoder(AVFormatContext* formatContext, int32_t streamIndex, const TDecoderSetup& configure);

}  // namespace qv

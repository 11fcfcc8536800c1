// Timestamps that start again or leap within one file (transport streams joined end to
// end, recordings whose clock was reset), followed as the ffmpeg tool follows them: from
// the packet where a stream's time steps back by more than a tenth of a second, or moves
// by more than ten seconds either way, an offset is added to every packet after it so
// that time goes on where it was. A file whose sampled timestamps show no such step is
// read as it is; one that does is read through once, which gives the offsets by byte
// position, where the data ends and where to start reading for a time.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace qv {

struct TTimelineJump {
  int64_t Pos = 0;       // the first packet (byte position) of the new part
  int64_t OffsetUs = 0;  // added to the times of every packet from there on
};

// A key packet: its corrected presentation time (absolute, AV_TIME_BASE) and position.
struct TSeekPoint {
  int64_t TimeUs = 0;
  int64_t Pos = 0;
};

struct TTimeSpan {
  int64_t FromUs = 0, ToUs = 0;
};

struct TStreamTimeline {
  std::vector<TTimelineJump> Jumps;  // by position
  int64_t EndUs = 0;                 // where the last packet ends, corrected and absolute
  std::vector<std::vector<TSeekPoint>> SeekPoints;  // by stream index, by time
  // Stretches of the clip's timeline (from its start) in which the pictures are carried
  // by another picture stream than the one the clip shows (a recording whose picture
  // moved to another stream at a cut): the clip holds its last picture there.
  std::vector<TTimeSpan> UnreadPictures;

  int64_t OffsetAt(int64_t pos) const;
  // Adds the offset of the packet's position to its times (in its stream's time base).
  // A packet without a position (one of several a parser cut from one block of data)
  // takes the offset of the packet read before it: current, which is updated.
  void Correct(AVPacket* packet, const AVStream* stream, int64_t& current) const;
  // Where reading must start to decode the stream at the corrected time: the position
  // of the last key packet at or before it (the first one when none is), -1 when the
  // stream has no key packets (a negative index: any stream that has).
  int64_t SeekPosition(int32_t streamIndex, int64_t timeUs) const;
};

// Sound, picture and not a cover picture: the streams a clip's timeline is made of.
bool CountsForTimeline(const AVStream* stream);
// Formats in which timestamps may start again inside one file.
bool MayJumpTimestamps(const AVFormatContext* input);
// Reads each sound and picture stream's timestamp at evenly spaced byte positions of
// the file: true when one steps back, or leaps forward by far more than the others, as
// no continuous recording does. Moves the read position.
bool SampledTimestampsJump(AVFormatContext* input, int64_t fileSize);
// Reads every packet of the file once: its jumps, its end, its key packets and where its
// shown pictures are missing (on the timeline that starts at originUs). Nil when the
// file could not be read through. Moves the read position.
std::shared_ptr<const TStreamTimeline> ScanTimeline(AVFormatContext* input, int64_t originUs);

// What was found for a file (by its name and last change), once per process: known is
// false when it was not looked at yet; a nil timeline means the file has no jumps.
std::shared_ptr<const TStreamTimeline> LookUpTimeline(const std::u16string& fileName, bool& known);
void StoreTimeline(const std::u16string& fileName, std::shared_ptr<const TStreamTimeline> timeline);

}  // namespace qv

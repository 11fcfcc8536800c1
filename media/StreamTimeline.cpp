#include "media/StreamTimeline.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "media/FFApi.h"
#include "media/VideoSource.h"

namespace qv {

namespace {

// The ffmpeg tool's limits: a stream's time may step back by a tenth of a second (frames
// reordered around a cut) and move by ten seconds either way before it is corrected.
constexpr int64_t kStepBackUs = 100000;
constexpr int64_t kLeapUs = 10000000;
// Byte positions sampled for a first look, and packets read at each for a timestamp.
constexpr int32_t kSamples = 32;
constexpr int32_t kPacketsPerSample = 512;
// Key packets of the sound (every one of them is) kept for seeking: one a fifth of a second.
constexpr int64_t kSoundPointUs = 200000;
// A stretch without pictures of the shown stream that counts as missing pictures (more
// than two frames, too): shorter ones are only a picture held a little longer.
constexpr int64_t kPictureHoleUs = 500000;

bool UsableTimeBase(const AVStream* s) { return s->time_base.num > 0 && s->time_base.den > 0; }

int64_t ToUs(const AVStream* s, int64_t t) { return ff::av_rescale_q(t, s->time_base, AV_TIME_BASE_Q); }

// The picture stream a clip shows: the first video stream that is not just a cover
// picture; -1 when there is none.
int32_t ShownPictureStream(const AVFormatContext* input) {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* s = input->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && s->disposition != AV_DISPOSITION_ATTACHED_PIC)
      return int32_t(i);
  }
  return -1;
}

struct TCache {
  std::mutex Lock;
  std::map<std::string, std::shared_ptr<const TStreamTimeline>> Files;
};

TCache& Cache() {
  static TCache* cache = new TCache;  // outlives every static that could still open a file
  return *cache;
}

}  // namespace

bool CountsForTimeline(const AVStream* s) {
  const int type = s->codecpar->codec_type;
  return (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

bool MayJumpTimestamps(const AVFormatContext* input) {
  return input && input->iformat && (input->iformat->flags & AVFMT_TS_DISCONT) &&
         !(input->iformat->flags & AVFMT_NO_BYTE_SEEK);
}

int64_t TStreamTimeline::OffsetAt(int64_t pos) const {
  auto after = std::upper_bound(Jumps.begin(), Jumps.end(), pos,
                                [](int64_t p, const TTimelineJump& j) { return p < j.Pos; });
  return after == Jumps.begin() ? 0 : std::prev(after)->OffsetUs;
}

void TStreamTimeline::Correct(AVPacket* packet, const AVStream* stream, int64_t& current) const {
  if (packet->pos >= 0) current = OffsetAt(packet->pos);
  const int64_t offset = current;
  if (offset == 0 || !UsableTimeBase(stream)) return;
  const int64_t delta = ff::av_rescale_q(offset, AV_TIME_BASE_Q, stream->time_base);
  if (packet->pts != AV_NOPTS_VALUE) packet->pts += delta;
  if (packet->dts != AV_NOPTS_VALUE) packet->dts += delta;
}

int64_t TStreamTimeline::SeekPosition(int32_t streamIndex, int64_t timeUs) const {
  const std::vector<TSeekPoint>* points = nullptr;
  if (streamIndex >= 0 && streamIndex < int32_t(SeekPoints.size())) {
    points = &SeekPoints[size_t(streamIndex)];
  } else if (streamIndex < 0) {
    for (const std::vector<TSeekPoint>& p : SeekPoints)
      if (!p.empty()) {
        points = &p;
        break;
      }
  }
  if (!points || points->empty()) return -1;
  const TSeekPoint* best = nullptr;
  for (const TSeekPoint& p : *points)
    if (p.TimeUs <= timeUs && (!best || p.TimeUs > best->TimeUs)) best = &p;
  return best ? best->Pos : points->front().Pos;
}

bool SampledTimestampsJump(AVFormatContext* input, int64_t fileSize) {
  const unsigned count = input->nb_streams;
  if (fileSize <= 0 || count == 0) return false;
  AVPacket* packet = ff::av_packet_alloc();
  if (!packet) return false;
  // Each sound and picture stream's first timestamp after every sampled position: a
  // stream may go on where another one stops.
  std::vector<std::vector<int64_t>> times(count);
  for (int32_t i = 0; i < kSamples; ++i) {
    if (ff::av_seek_frame(input, -1, fileSize / kSamples * i, AVSEEK_FLAG_BYTE) < 0) continue;
    std::vector<bool> seen(count, false);
    unsigned wanted = 0;
    for (unsigned k = 0; k < count; ++k)
      if (CountsForTimeline(input->streams[k]) && UsableTimeBase(input->streams[k])) ++wanted;
    for (int32_t n = 0; wanted > 0 && n < kPacketsPerSample && ff::av_read_frame(input, packet) >= 0; ++n) {
      const unsigned k = unsigned(packet->stream_index);
      const int64_t t = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
      if (k < count && !seen[k] && t != AV_NOPTS_VALUE && CountsForTimeline(input->streams[k]) &&
          UsableTimeBase(input->streams[k])) {
        seen[k] = true;
        --wanted;
        times[k].push_back(ToUs(input->streams[k], t));
      }
      ff::av_packet_unref(packet);
    }
  }
  ff::av_packet_free(&packet);
  for (const std::vector<int64_t>& series : times) {
    std::vector<int64_t> forward;
    for (size_t i = 1; i < series.size(); ++i) {
      const int64_t step = series[i] - series[i - 1];
      if (step < -kStepBackUs) return true;
      if (step > 0) forward.push_back(step);
    }
    if (forward.empty()) continue;
    std::vector<int64_t> sorted = forward;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    const int64_t usual = sorted[sorted.size() / 2];
    for (int64_t step : forward)
      if (step > kLeapUs + 4 * usual) return true;
  }
  return false;
}

std::shared_ptr<const TStreamTimeline> ScanTimeline(AVFormatContext* input, int64_t originUs) {
  if (ff::av_seek_frame(input, -1, 0, AVSEEK_FLAG_BYTE) < 0) return nullptr;
  auto timeline = std::make_shared<TStreamTimeline>();
  const unsigned count = input->nb_streams;
  timeline->SeekPoints.resize(count);
  struct TState {
    int64_t Next = AV_NOPTS_VALUE, Last = AV_NOPTS_VALUE, LastPoint = AV_NOPTS_VALUE;
    int64_t FrameUs = 0;  // a picture packet without a duration lasts a frame
    int64_t Offset = 0;   // the offset of the stream's last packet
    int64_t Pos = -1;     // where the data of its last packet with a position starts
  };
  std::vector<TState> states(count);
  for (unsigned i = 0; i < count; ++i) {
    const AVStream* s = input->streams[i];
    const AVRational rate = s->avg_frame_rate.num > 0 && s->avg_frame_rate.den > 0 ? s->avg_frame_rate : s->r_frame_rate;
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && rate.num > 0 && rate.den > 0)
      states[i].FrameUs = int64_t(rate.den) * 1000000 / rate.num;
  }
  AVPacket* packet = ff::av_packet_alloc();
  if (!packet) return nullptr;
  bool any = false, readable = true;
  // Where the shown picture stream's packets last ended, and since when another picture
  // stream has carried the pictures.
  const int32_t shown = ShownPictureStream(input);
  const int64_t holeUs = shown >= 0 ? std::max<int64_t>(kPictureHoleUs, 2 * states[size_t(shown)].FrameUs) : 0;
  int64_t shownEnd = AV_NOPTS_VALUE, otherSince = AV_NOPTS_VALUE;
  auto noteHole = [&](int64_t until) {
    if (otherSince != AV_NOPTS_VALUE && shownEnd != AV_NOPTS_VALUE && until - shownEnd > holeUs)
      timeline->UnreadPictures.push_back(TTimeSpan{shownEnd - originUs, until - originUs});
  };
  for (;;) {
    const int rc = ff::av_read_frame(input, packet);
    if (rc == AVERROR(EAGAIN)) {
      readable = false;  // no answer now is no answer about the file
      break;
    }
    if (rc < 0) break;
    const AVStream* s = input->streams[packet->stream_index];
    const int64_t raw = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (!CountsForTimeline(s) || !UsableTimeBase(s) || raw == AV_NOPTS_VALUE) {
      ff::av_packet_unref(packet);
      continue;
    }
    TState& st = states[size_t(packet->stream_index)];
    // A packet takes the offset in force where its data starts: the demuxer hands on a
    // stream's last packet before a cut only once it sees where that packet ends, which
    // may be after the cut. A packet cut from the same data as the one before it (no
    // position of its own) takes that one's.
    if (packet->pos >= 0) {
      st.Offset = timeline->OffsetAt(packet->pos);
      st.Pos = packet->pos;
    }
    int64_t us = ToUs(s, raw) + st.Offset;
    if (st.Next != AV_NOPTS_VALUE) {
      const int64_t delta = us - st.Next;
      const bool latest = st.Pos >= 0 && (timeline->Jumps.empty() || st.Pos >= timeline->Jumps.back().Pos);
      if (latest && (delta < -kLeapUs || delta > kLeapUs || us + kStepBackUs < st.Last)) {
        st.Offset -= delta;
        us -= delta;
        if (!timeline->Jumps.empty() && timeline->Jumps.back().Pos == st.Pos)
          timeline->Jumps.back().OffsetUs = st.Offset;
        else
          timeline->Jumps.push_back(TTimelineJump{st.Pos, st.Offset});
      }
    }
    const int64_t duration = packet->duration > 0 ? ToUs(s, packet->duration) : st.FrameUs;
    st.Last = us;
    st.Next = us + duration;
    const int64_t shownUs = packet->pts != AV_NOPTS_VALUE ? ToUs(s, packet->pts) + st.Offset : us;
    timeline->EndUs = any ? std::max(timeline->EndUs, shownUs + duration) : shownUs + duration;
    any = true;
    const bool picture = s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    if (picture && packet->stream_index == shown) {
      noteHole(shownUs);
      shownEnd = std::max(shownEnd, shownUs + duration);
      otherSince = AV_NOPTS_VALUE;
    } else if (picture && otherSince == AV_NOPTS_VALUE) {
      otherSince = shownUs;
    }
    if ((packet->flags & AV_PKT_FLAG_KEY) && packet->pos >= 0 &&
        (picture || st.LastPoint == AV_NOPTS_VALUE || shownUs - st.LastPoint >= kSoundPointUs)) {
      timeline->SeekPoints[size_t(packet->stream_index)].push_back(TSeekPoint{shownUs, packet->pos});
      st.LastPoint = shownUs;
    }
    ff::av_packet_unref(packet);
  }
  ff::av_packet_free(&packet);
  if (!readable || !any) return nullptr;
  noteHole(timeline->EndUs);
  return timeline;
}

std::shared_ptr<const TStreamTimeline> LookUpTimeline(const std::u16string& fileName, bool& known) {
  known = false;
  std::string key;
  if (!VideoParamsCacheKey(fileName, key)) return nullptr;
  TCache& c = Cache();
  std::lock_guard<std::mutex> lock(c.Lock);
  auto found = c.Files.find(key);
  if (found == c.Files.end()) return nullptr;
  known = true;
  return found->second;
}

void StoreTimeline(const std::u16string& fileName, std::shared_ptr<const TStreamTimeline> timeline) {
  std::string key;
  if (!VideoParamsCacheKey(fileName, key)) return;
  TCache& c = Cache();
  std::lock_guard<std::mutex> lock(c.Lock);
  c.Files[key] = std::move(timeline);
}

}  // namespace qv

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

bool UsableTimeBase(const AVStream* s) { return s->time_base.num > 0 && s->time_base.den > 0; }

int64_t ToUs(const AVStream* s, int64_t t) { return ff::av_rescale_q(t, s->time_base, AV_TIME_BASE_Q); }

// The picture stream, else the first sound stream; -1 when there is neither.
int32_t ReferenceStream(const AVFormatContext* input) {
  int32_t sound = -1;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* s = input->streams[i];
    if (!CountsForTimeline(s) || !UsableTimeBase(s)) continue;
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return int32_t(i);
    if (sound < 0) sound = int32_t(i);
  }
  return sound;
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
  const int32_t ref = ReferenceStream(input);
  if (ref < 0 || fileSize <= 0) return false;
  const AVStream* s = input->streams[ref];
  AVPacket* packet = ff::av_packet_alloc();
  if (!packet) return false;
  std::vector<int64_t> times;
  for (int32_t i = 0; i < kSamples; ++i) {
    if (ff::av_seek_frame(input, -1, fileSize / kSamples * i, AVSEEK_FLAG_BYTE) < 0) continue;
    for (int32_t n = 0; n < kPacketsPerSample && ff::av_read_frame(input, packet) >= 0; ++n) {
      const int64_t t = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
      const bool found = packet->stream_index == ref && t != AV_NOPTS_VALUE;
      if (found) times.push_back(ToUs(s, t));
      ff::av_packet_unref(packet);
      if (found) break;
    }
  }
  ff::av_packet_free(&packet);
  std::vector<int64_t> forward;
  for (size_t i = 1; i < times.size(); ++i) {
    const int64_t step = times[i] - times[i - 1];
    if (step < -kStepBackUs) return true;
    if (step > 0) forward.push_back(step);
  }
  if (forward.empty()) return false;
  std::vector<int64_t> sorted = forward;
  std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
  const int64_t usual = sorted[sorted.size() / 2];
  for (int64_t step : forward)
    if (step > kLeapUs + 4 * usual) return true;
  return false;
}

std::shared_ptr<const TStreamTimeline> ScanTimeline(AVFormatContext* input) {
  if (ff::av_seek_frame(input, -1, 0, AVSEEK_FLAG_BYTE) < 0) return nullptr;
  auto timeline = std::make_shared<TStreamTimeline>();
  const unsigned count = input->nb_streams;
  timeline->SeekPoints.resize(count);
  struct TState {
    int64_t Next = AV_NOPTS_VALUE, Last = AV_NOPTS_VALUE, LastPoint = AV_NOPTS_VALUE;
    int64_t FrameUs = 0;  // a picture packet without a duration lasts a frame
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
  int64_t offset = 0;
  bool any = false, readable = true;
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
    int64_t us = ToUs(s, raw) + offset;
    if (st.Next != AV_NOPTS_VALUE) {
      const int64_t delta = us - st.Next;
      if (delta < -kLeapUs || delta > kLeapUs || us + kStepBackUs < st.Last) {
        if (packet->pos < 0) {
          readable = false;  // a jump that cannot be placed
          break;
        }
        offset -= delta;
        us -= delta;
        if (!timeline->Jumps.empty() && timeline->Jumps.back().Pos == packet->pos)
          timeline->Jumps.back().OffsetUs = offset;
        else
          timeline->Jumps.push_back(TTimelineJump{packet->pos, offset});
      }
    }
    const int64_t duration = packet->duration > 0 ? ToUs(s, packet->duration) : st.FrameUs;
    st.Last = us;
    st.Next = us + duration;
    const int64_t shownUs = packet->pts != AV_NOPTS_VALUE ? ToUs(s, packet->pts) + offset : us;
    timeline->EndUs = any ? std::max(timeline->EndUs, shownUs + duration) : shownUs + duration;
    any = true;
    const bool picture = s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    if ((packet->flags & AV_PKT_FLAG_KEY) && packet->pos >= 0 &&
        (picture || st.LastPoint == AV_NOPTS_VALUE || shownUs - st.LastPoint >= kSoundPointUs)) {
      timeline->SeekPoints[size_t(packet->stream_index)].push_back(TSeekPoint{shownUs, packet->pos});
      st.LastPoint = shownUs;
    }
    ff::av_packet_unref(packet);
  }
  ff::av_packet_free(&packet);
  if (!readable || !any) return nullptr;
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

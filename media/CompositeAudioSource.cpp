/*
 * Mixes pieces of audio files, placed at byte positions on a time line, into 16-bit stereo blocks,
 * and reads, writes and merges the text that describes such a mix. Building parses the text into a
 * parameter tree, copies it into source items and frees the tree. Each block request then
 * activates the items that start before the block's end, lets each active one open its file, read
 * and apply its envelopes, and sums the results with clamping. Items stay sorted by start byte and
 * activation only moves forward until the mix is cleared, so the position must not go back while
 * items are in use. Envelope times are milliseconds in the text and bytes from the item's start in
 * the mix.
 */
#include "media/CompositeAudioSource.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/ByteString.h"
#include "core/SysUtils.h"
#include "data/IniFile.h"

namespace qv {

bool CompositeAudioMixEnabled = true;
// Serves both as the signature of a description and as the separator between several in a row, so
// it must not occur inside the escaped text that follows it.
const char16_t* const CompositeDescriptionGuid = u"9213AB40-17BB-458F-9C4C-1806F44BEB65";

namespace {

// Length in ms of the ramps put where an item cuts into its file.
constexpr double kFadeMs = 10;

int16_t Clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// The factor is 16.16 fixed point, so 65536 leaves a sample as it is and 32768 turns 1001 into
// 500, since the division drops the fraction. The product needs 64 bits because a factor well
// above 65536 takes a loud sample past the 32-bit range.
void Scale(int16_t* samples, int32_t count, int32_t factor) {
  for (int32_t i = 0; i < count; ++i) samples[i] = Clamp16(static_cast<int64_t>(samples[i]) * factor / 65536);
}

int32_t FloatFactor(float volume) { return static_cast<int32_t>(std::nearbyint(volume * 65536.0f)); }

}  // namespace

// ---- TVolumeList

void TVolumeList::AddPoint(int64_t position, float volume) {
  if (FPoints.size() == FPoints.capacity()) FPoints.reserve(std::max<size_t>(16, FPoints.size() * 2));
  // Searching for the upper bound puts a point behind those at the same position. Two points at
  // one position thus form a jump, and FindSegment settles on the later one.
  auto at = std::upper_bound(FPoints.begin(), FPoints.end(), position,
                             [](int64_t p, const TVolumePoint& q) { return p < q.Position; });
  FPoints.insert(at, TVolumePoint{position, volume});
}

// Successive calls mostly move forward, so the scan resumes at the segment found last and starts
// over only when that lies beyond pos. The hint is just a starting place, so a point inserted
// meanwhile cannot make the result wrong.
int32_t TVolumeList::FindSegment(int64_t pos) {
  int32_t n = Count();
  if (n == 0 || pos < FPoints[0].Position) return -1;
  int32_t i = std::clamp(FHint, 0, n - 1);
  if (FPoints[static_cast<size_t>(i)].Position > pos) i = 0;
  while (i + 1 < n && FPoints[static_cast<size_t>(i) + 1].Position <= pos) ++i;
  FHint = i;
  return i;
}

// Needs a segment that has a following point. FindSegment stops only when the next point lies
// after pos, so the two positions differ and the division is defined. Between (0, 0.0) and (1764,
// 1.0), position 441 gives 0.25.
float TVolumeList::VolumeAt(int32_t segment, int64_t pos) const {
  const TVolumePoint& a = FPoints[static_cast<size_t>(segment)];
  const TVolumePoint& b = FPoints[static_cast<size_t>(segment) + 1];
  float x = static_cast<float>(pos - a.Position) / static_cast<float>(b.Position - a.Position);
  return a.Volume + (b.Volume - a.Volume) * x;
}

// Splits the samples into runs that end at the next envelope point or at the end of the data, so
// each run has either one volume or one straight ramp. count covers both channels, hence two bytes
// per count.
void TVolumeList::Apply(int16_t* samples, int32_t count, int64_t pos) {
  int32_t n = Count();
  if (n == 0 || count <= 0) return;
  if (n == 1) {
    int32_t factor = FloatFactor(FPoints[0].Volume);
    if (factor != 65536) Scale(samples, count, factor);
    return;
  }
  constexpr int32_t frameBytes = 4;
  const int64_t end = pos + static_cast<int64_t>(count) * 2;
  int64_t cur = pos;
  while (cur < end) {
    int32_t seg = FindSegment(cur);
    int64_t runEnd;
    float vStart, vEnd;
    // Ahead of the first point its volume is held, just as the last point's volume is held after
    // the end.
    if (seg < 0) {
      runEnd = std::min(FPoints[0].Position, end);
      vStart = vEnd = FPoints[0].Volume;
    } else if (seg == n - 1) {
      runEnd = end;
      vStart = vEnd = FPoints.back().Volume;
    } else {
      runEnd = std::min(FPoints[static_cast<size_t>(seg) + 1].Position, end);
      vStart = VolumeAt(seg, cur);
      vEnd = VolumeAt(seg, runEnd);
    }
    int64_t runBytes = runEnd - cur;
    int16_t* run = samples + (cur - pos) / 2;
    // A ramp is worth computing only when the volume changes by at least about one 1/65536 step
    // over the run; otherwise the cheaper constant scaling gives the same result.
    if (runBytes > 1 && std::nearbyint((vEnd - vStart) * 65536.0) != 0) {
      double v = vStart;
      // The step is per byte and v advances by four of them per frame, so left and right share one
      // factor. A rise from 0 to 1 over 1764 bytes has 441 frames, and frame 220 gets a factor
      // near 32694, about half volume.
      double step = (static_cast<double>(vEnd) - vStart) / static_cast<double>(runBytes);
      int64_t frames = runBytes / frameBytes;
      for (int64_t f = 0; f < frames; ++f) {
        auto factor = static_cast<int64_t>(std::nearbyint(v * 65536.0));
        for (int c = 0; c < 2; ++c) run[f * 2 + c] = Clamp16(run[f * 2 + c] * factor / 65536);
        v += step * frameBytes;
      }
    } else {
      int32_t factor = FloatFactor(vStart);
      if (factor != 65536) Scale(run, static_cast<int32_t>(runBytes / 2), factor);
    }
    // Every pass must move on; a run without length ends the loop instead of repeating forever.
    cur = runEnd > cur ? runEnd : end;
  }
}

// ---- TSourceItem

TSourceItem::TSourceItem(TCompositeAudioSource* owner, const std::u16string& fileName, double timelineStart,
                         double beginTime, double duration)
    : FOwner(owner), FFileName(fileName), FTimelineStart(timelineStart), FBeginTime(beginTime), FDuration(duration) {
  // The start is fixed in bytes once, and sorting, activation and envelope positions all count
  // from it.
  FStartByte = owner->MsToBytes(timelineStart);
}

void TSourceItem::Destroy() {
  Close();
  TRefObject::Free(FFilter);
  FFilter = nullptr;
  for (TVolumeList* list : FVolumeLists) TRefObject::Free(list);
  FVolumeLists.clear();
  TRefObject::Destroy();
}

// The new filter takes over the old head of the chain, so freeing FFilter is enough to release
// what the item holds.
void TSourceItem::AddFilter(uint8_t kind, const std::u16string& name) {
  FFilter = Create<TAudioFilter>(FFilter, kind, name);
}

// Looks at the head of the chain only, so the reversed mark counts while it is the filter added
// last.
bool TSourceItem::IsReversed() const { return FFilter && FFilter->Kind() == 0; }

// Converts the times to mix bytes with the owner's format. The item owns the list, and the
// returned pointer is for the caller's use only. Several lists on one item multiply, because Mix
// applies them one after another.
TVolumeList* TSourceItem::AddVolumeList(const TDynFloatPointArray& points, int32_t count, int32_t limit) {
  auto* list = Create<TVolumeList>(this);
  int32_t n = std::min({count, limit, static_cast<int32_t>(points.size())});
  for (int32_t i = 0; i < n; ++i) list->AddPoint(FOwner->MsToBytes(points[static_cast<size_t>(i)].x), points[static_cast<size_t>(i)].y);
  if (FVolumeLists.size() == FVolumeLists.capacity())
    FVolumeLists.reserve(std::max<size_t>(4, FVolumeLists.size() * 2));
  FVolumeLists.push_back(list);
  return list;
}

TAudioSource* TSourceItem::OpenFile(double startMs) {
  TAudioSource* source =
      FOwner->ItemOpener ? FOwner->ItemOpener(FFileName, startMs) : OpenAudioFile(FFileName, startMs);
  if (!source) return nullptr;
  // A start at or past the end of the file counts as not opening, so the callers need to test for
  // null only.
  if (source->Position() >= source->Length()) {
    TRefObject::Free(source);
    return nullptr;
  }
  return ConvertAudioSource(source, FOwner->Format());
}

// Opens each file from its begin time just to see whether it works. The reference is dropped at
// the end of each round and the item's own FSource is left alone, so playback is not disturbed.
bool TCompositeAudioSource::HasSound() {
  for (TSourceItem* item : FItems) {
    auto source = Ref<TAudioSource>::Adopt(item->OpenFile(item->FBeginTime));
    if (!source) continue;
    if (auto* nested = source->Is<TCompositeAudioSource>() ? static_cast<TCompositeAudioSource*>(source.Get()) : nullptr) {
      if (nested->HasSound()) return true;
      continue;
    }
    return true;
  }
  return false;
}

// Opens the file on first use and works out the audible length and the edge ramps. FDone keeps an
// item that failed or finished from being tried again.
void TSourceItem::Open() {
  if (FDone || FSource) return;
  double begin = FBeginTime;
  double remaining = FDuration;
  double skip = 0;
  // The mix is already past the item's start, so the part missed is skipped. With start 1000,
  // begin 500, duration 3000 and the mix at 2000 ms, skip is 1000, begin becomes 1500 and 2000 ms
  // remain.
  if (FStartByte < FOwner->Position()) {
    skip = FOwner->GetPositionMs() - FTimelineStart;
    begin += skip;
    remaining -= skip;
  }
  if (remaining <= 0) {
    FDone = true;
    return;
  }
  double available;
  // A reversed item starts at its far end, so skipping shortens the stretch and leaves the opening
  // point alone. With begin 500, duration 3000 and skip 1000 it plays from 2500 back to 500.
  if (IsReversed()) {
    TAudioSource* forward = OpenFile(FBeginTime);
    if (forward) FSource = Create<TReverseAudioSource>(forward, FDuration - skip);
    available = FDuration;
  } else {
    FSource = OpenFile(begin);
    // Measured from FBeginTime rather than from the shifted begin, because length, like skip,
    // counts from the item's own start.
    available = FSource ? FSource->Duration() - FBeginTime : 0;
  }
  if (!FSource) {
    FDone = true;
    return;
  }
  double length, fadeOut;
  if (available > FDuration) {
    length = FDuration;  // the file is cut: fade it out
    fadeOut = kFadeMs;
  } else {
    length = available;
    fadeOut = 0;
  }
  if (length <= 0) {
    Close();
    return;
  }
  // Converting the end time and subtracting the start byte makes the item end on the very byte
  // where another item placed at that time begins; converting the length alone could round
  // differently.
  FLengthBytes = FOwner->MsToBytes(FTimelineStart + length) - FStartByte;
  double fadeIn = begin > 0 ? kFadeMs : 0;
  if (fadeIn == 0 && fadeOut == 0) return;
  // Each ramp gets at most half of what is left, which keeps the four points in order. A 12 ms
  // piece cut at both ends has points at 0, 6, 6 and 12 ms.
  double half = (length - skip) * 0.5;
  fadeIn = std::min(fadeIn, half);
  fadeOut = std::min(fadeOut, half);
  // The points start at skip because envelope positions count from the item's start, even when it
  // is joined late. A ramp of zero length collapses into two points at one position, where the
  // later one wins: full volume at the start, silence at the end.
  TDynFloatPointArray points = {{static_cast<float>(skip), 0.0f},
                                {static_cast<float>(skip + fadeIn), 1.0f},
                                {static_cast<float>(length - fadeOut), 1.0f},
                                {static_cast<float>(length), 0.0f}};
  AddVolumeList(points, 4, 4);
}

void TSourceItem::Close() {
  TRefObject::Free(FSource);
  FSource = nullptr;
  FDone = true;
}

// Fills the whole block when it returns true, with silence before the item's start and after the
// bytes delivered. When it returns false the block must be untouched, because FillBlock may still
// hold another item's samples in it.
bool TSourceItem::Mix(int16_t* block, int32_t blockBytes, int64_t blockPos) {
  if (!FSource) Open();
  if (!FSource) return false;
  int64_t left = FStartByte + FLengthBytes - blockPos;
  if (left <= 0) return false;
  // Silence before an item that starts inside the block. A start byte of 70000 in the block at
  // 65536 gives 4464 bytes; an item already running gives 0.
  int64_t lead = std::clamp<int64_t>(FStartByte - blockPos, 0, blockBytes);
  auto* bytes = reinterpret_cast<uint8_t*>(block);
  std::memset(bytes, 0, static_cast<size_t>(lead));
  auto want = static_cast<int32_t>(std::min<int64_t>(left, blockBytes - lead));
  int32_t got = want > 0 ? FSource->Read(bytes + lead, want) : 0;
  if (got < 0) got = 0;
  // Drops half a sample at the end of a short read, since the envelopes work on whole 16-bit
  // samples.
  got -= got % 2;
  if (got > 0) {
    for (TVolumeList* list : FVolumeLists)
      list->Apply(reinterpret_cast<int16_t*>(bytes + lead), got / 2, blockPos + lead - FStartByte);
  }
  std::memset(bytes + lead + got, 0, static_cast<size_t>(blockBytes - lead - got));
  return true;
}

// ---- TCompositeAudioSource

namespace {
// The envelope and mixing code relies on this layout of two 16-bit channels, four bytes a frame;
// only the rate is open.
TAudioFormat MixFormat(int32_t sampleRate) {
  TAudioFormat f;
  f.SampleRate = sampleRate;
  f.BitsPerSample = 16;
  f.SampleFlags = asfSigned;
  SetStereo(f);
  return f;
}
}  // namespace

TCompositeAudioSource::TCompositeAudioSource(double durationMs, double startMs, int32_t sampleRate)
    : TBlockAudioSource(MixFormat(sampleRate), durationMs, startMs) {
  // 16384 frames of 4 bytes make 65536 bytes, or 32768 samples counted over both channels.
  FBlockBytes = BlockAlign() * BlockFrames;
  FBlockSamples = FBlockBytes * 8 / 16;
  FMixBlock.assign(static_cast<size_t>(FBlockSamples), 0);
  FAccumulator.assign(static_cast<size_t>(FBlockSamples), 0);
}

void TCompositeAudioSource::Destroy() {
  Clear();
  TBlockAudioSource::Destroy();
}

// The active list only links items that FItems owns, so its head must be reset together with them.
void TCompositeAudioSource::Clear() {
  for (TSourceItem* item : FItems) TRefObject::Free(item);
  FItems.clear();
  FActive = nullptr;
  FActivationIndex = 0;
}

TSourceItem* TCompositeAudioSource::AddItem(const std::u16string& fileName, double timelineStart, double beginTime,
                                            double duration) {
  // An item that is over before the current position would never sound, so none is created and the
  // caller has to expect null.
  if (MsToBytes(timelineStart + duration) <= Position()) return nullptr;
  auto* item = Create<TSourceItem>(this, fileName, timelineStart, beginTime, duration);
  auto at = std::upper_bound(FItems.begin(), FItems.end(), item->FStartByte,
                             [](int64_t s, const TSourceItem* i) { return s < i->FStartByte; });
  auto index = static_cast<int32_t>(at - FItems.begin());
  if (FItems.size() == FItems.capacity()) FItems.reserve(std::max<size_t>(4, FItems.size() * 2));
  FItems.insert(FItems.begin() + index, item);
  // Items before FActivationIndex have been activated already, and FillBlock will not look there
  // again. One inserted among them is linked in at once, and the index grows by one to keep
  // pointing at the same next item.
  if (index < FActivationIndex) {
    item->FNextActive = FActive;
    FActive = item;
    ++FActivationIndex;
  }
  return item;
}

// Returns a full block even when no item sounds, in which case it holds silence. The data lives in
// FMixBlock and is overwritten by the next call.
int32_t TCompositeAudioSource::FillBlock(const uint8_t*& block) {
  const int64_t pos = Position();
  // Items are sorted by start byte, so the first one starting at or after the block's end stops
  // the search.
  while (FActivationIndex < ItemCount() && FItems[static_cast<size_t>(FActivationIndex)]->FStartByte < pos + FBlockBytes) {
    TSourceItem* item = FItems[static_cast<size_t>(FActivationIndex)];
    item->FNextActive = FActive;
    FActive = item;
    ++FActivationIndex;
  }
  int32_t contributors = 0;
  TSourceItem* prev = nullptr;
  for (TSourceItem* item = FActive; item;) {
    // Taken before mixing, because unlinking a finished item clears its link.
    TSourceItem* next = item->FNextActive;
    // The first item's samples stay in FMixBlock, so a single item needs no summing. Before the
    // next item overwrites them they go to the accumulator; if that item turns out to be finished,
    // the copy is simply made again for the one after it.
    if (contributors == 1) std::copy(FMixBlock.begin(), FMixBlock.end(), FAccumulator.begin());
    if (item->Mix(FMixBlock.data(), FBlockBytes, pos)) {
      if (contributors >= 1)
        for (int32_t i = 0; i < FBlockSamples; ++i) FAccumulator[static_cast<size_t>(i)] += FMixBlock[static_cast<size_t>(i)];
      ++contributors;
      prev = item;
    } else {
      if (prev)
        prev->FNextActive = next;
      else
        FActive = next;
      item->FNextActive = nullptr;
      // Releases the file and marks the item done, but the item itself stays in FItems until
      // Clear.
      item->Close();
    }
    item = next;
  }
  if (contributors >= 2) {
    // Clamping waits until all items are summed in 32 bits, so loud parts of opposite sign can
    // cancel: 30000 + 10000 - 15000 gives 25000, where clamping after each step would give 17767.
    for (int32_t i = 0; i < FBlockSamples; ++i) FMixBlock[static_cast<size_t>(i)] = Clamp16(FAccumulator[static_cast<size_t>(i)]);
  } else if (contributors == 0) {
    std::fill(FMixBlock.begin(), FMixBlock.end(), 0);
  }
  block = reinterpret_cast<const uint8_t*>(FMixBlock.data());
  return FBlockBytes;
}

// ---- Description

void TVolumeParams::ToPoints(TDynFloatPointArray& points, int32_t divisor) const {
  points.clear();
  for (const TVolumeItem& item : FItems) {
    // With the divisor 1000 a stored volume of 500 becomes the factor 0.5.
    float y = divisor < 2 ? static_cast<float>(item.Volume)
                          : static_cast<float>(item.Volume * (1.0 / static_cast<double>(divisor)));
    points.push_back({static_cast<float>(item.Time), y});
  }
}

void TVolumeParams::Load(TIniFile* ini, const std::u16string& name) {
  for (int32_t k = 0;; ++k) {
    std::u16string section = name + u"_" + IntToText(k);
    int32_t time = ini->ReadInteger(section, u"0", -1);
    int32_t volume = ini->ReadInteger(section, u"1", -1);
    // The default of -1 makes a missing section end the list; a stored negative volume ends it as
    // well.
    if (volume < 0) break;
    AddPoint(time, volume);
  }
}

void TVolumeParams::Save(TIniFile* ini, const std::u16string& name) const {
  for (size_t k = 0; k < FItems.size(); ++k) {
    std::u16string section = name + u"_" + IntToText(static_cast<int32_t>(k));
    ini->WriteInteger(section, u"0", FItems[k].Time);
    ini->WriteInteger(section, u"1", FItems[k].Volume);
  }
}

void TVolumeParamsList::Destroy() {
  Clear();
  TRefObject::Destroy();
}

void TVolumeParamsList::Clear() {
  for (TVolumeParams* p : FItems) TRefObject::Free(p);
  FItems.clear();
}

// The list keeps ownership, so the result is valid until Clear or Destroy.
TVolumeParams* TVolumeParamsList::NewParams() {
  FItems.push_back(Create<TVolumeParams>());
  return FItems.back();
}

bool TVolumeParamsList::Load(TIniFile* ini, const std::u16string& section) {
  int32_t count = ini->ReadInteger(section, u"FadeCount", 0);
  if (count < 0 || count > 1000000) return false;
  // Names nest by item, envelope and point: point 2 of envelope 0 of item 3 is in section
  // "Vol_3_0_2". Save has to build the same names.
  for (int32_t j = 0; j < count; ++j) NewParams()->Load(ini, u"Vol_" + section + u"_" + IntToText(j));
  return true;
}

void TVolumeParamsList::Save(TIniFile* ini, const std::u16string& section) const {
  ini->WriteInteger(section, u"FadeCount", Count());
  for (int32_t j = 0; j < Count(); ++j) FItems[static_cast<size_t>(j)]->Save(ini, u"Vol_" + section + u"_" + IntToText(j));
}

TCompositeItem::TCompositeItem() : FFades(Create<TVolumeParamsList>()) {}

void TCompositeItem::Destroy() {
  TRefObject::Free(FFades);
  FFades = nullptr;
  TRefObject::Destroy();
}

// False for a missing or empty file name or a bad fade count, and the loading loops take either as
// the end of the items. Sections must therefore be numbered from 0 without gaps.
bool TCompositeItem::Load(TIniFile* ini, int32_t index) {
  std::u16string section = IntToText(index);
  FileName = ini->ReadString(section, u"FileName", u"");
  if (FileName.empty()) return false;
  TimeLine = ini->ReadInteger(section, u"TimeLine", 0);
  BeginTime = ini->ReadInteger(section, u"BeginTime", 0);
  Duration = ini->ReadInteger(section, u"Duration", 0);
  Reverse = ini->ReadBool(section, u"Reverse", false);
  FFades->Clear();
  return FFades->Load(ini, section);
}

void TCompositeItem::Save(TIniFile* ini, int32_t index, int32_t timeOffset) const {
  std::u16string section = IntToText(index);
  TIniList* list = ini->GetSection(section);
  ini->WriteString(section, u"FileName", FileName);
  ini->WriteInteger(section, u"TimeLine", timeOffset + TimeLine);
  ini->WriteInteger(section, u"BeginTime", BeginTime);
  ini->WriteInteger(section, u"Duration", Duration);
  if (Reverse) {
    ini->WriteString(section, u"Reverse", u"1");
  } else if (TIniItem* key = list->FindValue(u"Reverse")) {
    // Load reads an absent key as false, so a forward item needs none and one already in the
    // section is freed.
    TRefObject::Free(key);
  }
  FFades->Save(ini, section);
}

namespace {
// A whole decimal integer, else 0.
int64_t ParseIntOrZero(const std::u16string& text) {
  size_t i = 0, n = text.size();
  while (i < n && text[i] == u' ') ++i;
  while (n > i && text[n - 1] == u' ') --n;
  bool negative = false;
  if (i < n && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  if (i >= n) return 0;
  int64_t value = 0;
  for (; i < n; ++i) {
    // The limit is tested before multiplying, so value * 10 + 9 still fits into 64 bits. A stray
    // character makes the whole number 0, so "12x" does not count as 12.
    if (text[i] < u'0' || text[i] > u'9' || value > (INT64_MAX - 9) / 10) return 0;
    value = value * 10 + (text[i] - u'0');
  }
  return negative ? -value : value;
}
}  // namespace

// Duration must be set before the call, as the envelope is cut there. The pair "22050:32768"
// becomes 500 ms at 500 per mille, less timeOffset on the time.
void TCompositeItem::AddEnvelopeText(const std::u16string& text, int32_t timeOffset) {
  TVolumeParams* fade = nullptr;
  int64_t previous = -1;
  bool remembered = false;
  int64_t b = 0, d = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(u',', start);
    std::u16string part = text.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start);
    start = comma == std::u16string::npos ? text.size() + 1 : comma + 1;
    size_t colon = part.find(u':');
    if (colon == std::u16string::npos) continue;
    int64_t position = ParseIntOrZero(part.substr(0, colon));
    int64_t value = ParseIntOrZero(part.substr(colon + 1));
    auto t = static_cast<int64_t>(std::nearbyint(static_cast<double>(position) / 44100.0 * 1000.0));
    // Keeps the times strictly rising even when neighbouring frames round to the same ms, so the
    // interpolation below never divides by zero.
    if (t <= previous) t = previous + 1;
    previous = t;
    auto volume = static_cast<int64_t>(std::nearbyint(static_cast<double>(value) / 65536.0 * 1000.0));
    int64_t at = t - timeOffset;
    // Created at the first pair, so a text without pairs adds no empty envelope.
    if (!fade) fade = NewFade();
    if (at < Duration) {
      fade->AddPoint(static_cast<int32_t>(at), static_cast<int32_t>(volume));
      remembered = true;
      b = at;
      d = volume;
      continue;
    }
    if (remembered) {
      // The first point at or past the end is replaced by one exactly at Duration, on the line
      // from the last point kept. With Duration 1000, a point (500, 1000) and the next at (1500,
      // 0), x is 0.5 and the volume 500.
      auto x = static_cast<float>(static_cast<double>(Duration - b) / static_cast<double>(at - b));
      volume = static_cast<int64_t>(std::nearbyint(static_cast<float>(volume - d) * x + static_cast<float>(d)));
    }
    fade->AddPoint(Duration, static_cast<int32_t>(volume));
    break;
  }
}

void TCompositeParams::Destroy() {
  Clear();
  TRefObject::Destroy();
}

TCompositeItem* TCompositeParams::CreateItem() { return Create<TCompositeItem>(); }

void TCompositeParams::Clear() {
  for (TCompositeItem* item : FItems) TRefObject::Free(item);
  FItems.clear();
  TRefObject::Free(FMainVolume);
  FMainVolume = nullptr;
}

TCompositeItem* TCompositeParams::AddItem(const std::u16string& fileName, int32_t timeLine) {
  TCompositeItem* item = CreateItem();
  item->FileName = fileName;
  item->TimeLine = timeLine;
  FItems.push_back(item);
  return item;
}

// Ignores an item that is not in the list. Otherwise the item is released, and the caller's
// pointer must not be used afterwards.
void TCompositeParams::RemoveItem(TCompositeItem* item) {
  auto at = std::find(FItems.begin(), FItems.end(), item);
  if (at == FItems.end()) return;
  FItems.erase(at);
  TRefObject::Free(item);
}

TVolumeParams* TCompositeParams::NewMainVolumeFade() {
  if (!FMainVolume) FMainVolume = Create<TVolumeParamsList>();
  return FMainVolume->NewParams();
}

// A single description takes the same way as several in a row, through the merged tree. The result
// is true only with a duration of at least 1 ms and at least one item.
bool TCompositeParams::LoadFromText(const std::u16string& text) {
  Clear();
  TIniFile* ini = MergeCompositeTexts(text);
  Duration = ini->ReadInteger(u"Main", u"Duration", 0);
  for (int32_t index = 0;; ++index) {
    TCompositeItem* item = CreateItem();
    if (!item->Load(ini, index)) {
      TRefObject::Free(item);
      break;
    }
    FItems.push_back(item);
  }
  if (ini->FindSection(u"MainVolume")) {
    FMainVolume = Create<TVolumeParamsList>();
    FMainVolume->Load(ini, u"MainVolume");
  }
  TRefObject::Free(ini);
  return Duration >= 1 && !FItems.empty();
}

std::u16string TCompositeParams::SaveToText() const {
  TIniFile* ini = Create<TIniFile>();
  ini->WriteInteger(u"Main", u"Duration", Duration);
  for (size_t i = 0; i < FItems.size(); ++i) FItems[i]->Save(ini, static_cast<int32_t>(i), 0);
  if (FMainVolume && FMainVolume->Count() > 0) FMainVolume->Save(ini, u"MainVolume");
  TByteString bytes;
  std::u16string result;
  // The result stays empty when the tree cannot be escaped.
  if (ini->SaveToEscaped(bytes)) result = CompositeDescriptionGuid + bytes.GetText();
  TRefObject::Free(ini);
  return result;
}

bool IsCompositeDescription(const std::u16string& text) {
  return !text.empty() && text.rfind(CompositeDescriptionGuid, 0) == 0;
}

// Joins the descriptions end to end, renumbering the items and shifting them by the durations
// before them. With parts of 5000 and 3000 ms, an item at 200 in the second moves to 5200 and the
// total is 8000. A part that does not load is left out and adds no time, and a text without the
// leading mark gives an empty tree.
TIniFile* MergeCompositeTexts(const std::u16string& text) {
  TIniFile* result = Create<TIniFile>();
  const std::u16string guid = CompositeDescriptionGuid;
  int32_t sum = 0;
  int32_t nextIndex = 0;
  size_t at = 0;
  while (text.compare(at, guid.size(), guid) == 0) {
    at += guid.size();
    size_t end = text.find(guid, at);
    if (end == std::u16string::npos) end = text.size();
    TIniFile* part = Create<TIniFile>();
    if (part->LoadFromEscaped(TByteString::FromText(text.substr(at, end - at)))) {
      for (int32_t i = 0;; ++i) {
        TCompositeItem* item = Create<TCompositeItem>();
        bool loaded = item->Load(part, i);
        if (loaded) item->Save(result, nextIndex++, sum);
        TRefObject::Free(item);
        if (!loaded) break;
      }
      sum += part->ReadInteger(u"Main", u"Duration", 0);
      result->WriteInteger(u"Main", u"Duration", sum);
      if (part->FindSection(u"MainVolume")) {
        TVolumeParamsList* main = Create<TVolumeParamsList>();
        if (main->Load(part, u"MainVolume") && main->Count() > 0) main->Save(result, u"MainVolume");
        TRefObject::Free(main);
      }
    }
    TRefObject::Free(part);
    at = end;
  }
  return result;
}

// Returns null for a text that is no description, does not load, or ends at or before startMs.
// Otherwise the caller owns the mix, whose files are opened only as blocks are asked for.
TCompositeAudioSource* BuildCompositeSource(const std::u16string& text, double startMs, int32_t sampleRate,
                                            TCompositeAudioSource::TItemOpener opener) {
  if (!IsCompositeDescription(text)) return nullptr;
  TCompositeParams* params = Create<TCompositeParams>();
  TCompositeAudioSource* mix = nullptr;
  if (params->LoadFromText(text) && startMs < params->Duration) {
    mix = Create<TCompositeAudioSource>(params->Duration, startMs, sampleRate);
    mix->ItemOpener = opener;
    for (int32_t i = 0; i < params->Count(); ++i) {
      TCompositeItem* d = params->GetItem(i);
      TSourceItem* item = mix->AddItem(d->FileName, d->TimeLine, d->BeginTime, d->Duration);
      // The item ends before startMs, so there is nothing to attach envelopes to.
      if (!item) continue;
      if (d->Reverse) item->AddFilter(0, u"");
      for (int32_t j = 0; j < d->Fades()->Count(); ++j) {
        TVolumeParams* fade = d->Fades()->GetItem(j);
        if (fade->Count() < 1) continue;
        TDynFloatPointArray points;
        // Stored volumes are per mille, while the mix wants factors around 1.
        fade->ToPoints(points, 1000);
        item->AddVolumeList(points, static_cast<int32_t>(points.size()), INT32_MAX);
      }
    }
  }
  TRefObject::Free(params);
  return mix;
}

// Rounds to whole ms. A result of 0 can mean that the duration could not be read.
int32_t GetAudioFileDurationMs(const std::u16string& fileName) {
  double ms = 0;
  if (!GetAudioFileDuration(fileName, ms)) return 0;
  return static_cast<int32_t>(std::nearbyint(ms));
}

}  // namespace qv

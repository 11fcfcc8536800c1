/*
 * Runs a show's music on one loop thread whose Step handles messages, schedules new play items,
 * updates them, starts the queued channels and frees what is disposed, in that order. A play item
 * asks the loader for channels by message; the answer comes back as another message and is matched
 * to its item by ItemId. Seeking stops the clock, drops the synchronised items and schedules
 * afresh from the new time. FClockLock guards the clock values and the end time, which callers on
 * other threads read too, while the item list has no lock and belongs to the player's thread once
 * that runs.
 */
#include "playback/MusicPlayer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/Log.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "media/AudioPlayer.h"
#include "scene/FileAccessor.h"
#include "scene/ShowSource.h"

namespace qv {

namespace {

void LogLine(const std::u16string& text) { GetGlobalLog()->Log(text); }
std::u16string Ms(double v) { return Int64ToText(static_cast<int64_t>(std::nearbyint(v))); }
// Clamps before the cast, because converting a double outside the int32 range is undefined in C++.
int32_t RoundMs(double v) { return static_cast<int32_t>(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0)); }

// Stops every started channel and cancels the others (the loader then opens nothing).
void StopOrCancel(TKroChannel* ch) {
  if (ch->Started)
    ch->StopPlaying();
  else
    ch->ItemId = -1;
}

}  // namespace

// ---- Play items -------------------------------------------------------------------------

void TPlayItem::Destroy() {
  // Runs the derived Stop, since the object is still whole at this point, so channels are handed
  // back before the base lets the item go.
  Stop(true);
  TRefObject::Destroy();
}

void TPlayItem::Stop(bool /*forced*/) { Disposed = 1; }

// The channel is stopped or cancelled first, so that it is silent before the loader gets the
// release message. Without a loader it is just stopped or cancelled.
void TPlayItem::HandBack(TKroChannel* channel) {
  StopOrCancel(channel);
  if (TMusicLoader* loader = Player->Loader())
    loader->Messages()->PostEvent(kMsgReleaseChannel, Create<TChannelContainer>(channel));
}

TPlayComment::TPlayComment(TKroMusicPlayer* player, int32_t itemId) : TPlayItem(player, itemId) {}

void TPlayComment::Destroy() {
  // CurrentComment is not counted, so it must be cleared here or it would point at a destroyed
  // item.
  if (Player->CurrentComment == this) {
    Player->CurrentComment = nullptr;
    LogLine(u"Clear CurComment !!!!!!!!!!!");
  } else {
    LogLine(u"Dispose noncurrent channel !!!!!!!!!!!");
  }
  TPlayItem::Destroy();
}

void TPlayComment::Start(const std::u16string& name, int32_t fileOffset, double startTime, double endTime) {
  Channel = MakeRef<TKroChannel>(Player->StartList());
  // The channel carries the item's id, by which HandleMessage finds the item when the loader
  // answers.
  Channel->ItemId = ItemId;
  Channel->SoundName = name;
  Channel->FileOffset = fileOffset;
  Channel->StartTime = startTime;
  Channel->EndTime = endTime;
  if (TMusicLoader* loader = Player->Loader())
    loader->Messages()->PostEvent(kMsgCreateChannel, Create<TChannelContainer>(Channel.Get()));
}

void TPlayComment::Stop(bool forced) {
  TPlayItem::Stop(forced);
  // Makes a repeated Stop harmless: Destroy calls it again for an item that Update or Seek has
  // already stopped.
  if (!Channel) return;
  HandBack(Channel.Get());
  Channel = nullptr;
}

void TPlayComment::ChannelReady(TKroChannel* channel) {
  // A channel that could not be opened still answers the comment: there is nothing
  // to wait for, and a show must not wait for ever for a sound file that is missing.
  if (channel->AudioChannel) channel->Ready = 1;
  Ready = 1;
}

void TPlayComment::Update(double m, bool playing) {
  if (Disposed || !Ready || !Channel) return;
  // The comment retires 10 ms before its end. Step caps the time at 1 ms before the end time, so a
  // comment that ends exactly there still gets past this test: with both at 8000, m reaches 7999
  // and 7990 is enough.
  if (m >= Channel->EndTime - 10) {
    Stop(true);
    return;
  }
  if (Channel->Started) {
    if (!playing && StopWhenPaused) Channel->StopPlaying();
  } else if (playing && m >= Channel->StartTime && Channel->Ready) {
    // Reached just for a channel that really opened: ChannelReady marks the comment ready even on
    // failure but leaves the channel's own Ready at 0.
    Channel->Queue();
    Player->CurrentComment = this;
  }
}

TPlaySequence::TPlaySequence(TKroMusicPlayer* player, int32_t itemId, TPlayList* playList, bool syncMode,
                             double startTime)
    : TPlayItem(player, itemId), PlayList(playList), NotSynced(syncMode ? 0 : 1), StartTime(startTime) {}

// Computed from the channels each time, so a sequence becomes unready again when Preload adds one
// that the loader has not answered. With no channels it is ready.
bool TPlaySequence::IsReady() const {
  return std::all_of(Channels.begin(), Channels.end(), [](const Ref<TKroChannel>& c) { return c->Answered != 0; });
}

void TPlaySequence::ChannelReady(TKroChannel* channel) {
  if (channel->AudioChannel) channel->Ready = 1;
  Ready = IsReady() ? 1 : 0;
}

void TPlaySequence::Stop(bool forced) {
  // An unforced stop, as Seek makes, leaves an unsynchronised sequence playing: its music runs on
  // its own clock and does not follow jumps in the show.
  if (Disposed || (NotSynced && !forced)) return;
  Disposed = 1;
  LogLine(u"Finally sequence stop " + Ms(Player->OutputTime() - ClockStart));
  for (const Ref<TKroChannel>& ch : Channels) HandBack(ch.Get());
  Channels.clear();
}

// Opens an entry from offset ms into it. An entry that starts at 10000 with length 60000 and file
// offset 0, joined 5000 ms late, reads the file from 5000 and plays from 15000 to 70000 on the
// list's time line.
void TPlaySequence::AddChannel(const TPlayEntry& entry, double offset) {
  if (offset > entry.Length) return;
  auto ch = MakeRef<TKroChannel>(Player->StartList());
  ch->ItemId = ItemId;
  ch->SoundName = entry.Name;
  ch->FileOffset = RoundMs(entry.Offset + offset);
  ch->StartTime = entry.Start + offset;
  ch->EndTime = entry.Start + entry.Length;
  Channels.push_back(ch);
  if (TMusicLoader* loader = Player->Loader())
    loader->Messages()->PostEvent(kMsgCreateChannel, Create<TChannelContainer>(ch.Get()));
}

// Takes t on the list's own time line. It first asks for channels for the entries that begin
// within the look-ahead, then, once the sequence has started, queues the due ones and hands back
// those that have ended.
void TPlaySequence::Preload(double t) {
  if (!PlayList) return;
  int64_t limit;
  if (PlayList->Loops) {
    // A looping list of no length would give entries without end at one time.
    if (PlayList->Count() == 0 || PlayList->TotalLength() <= 0) return;
    // GetEntry repeats the list for indexes past its count, so a looping list just keeps counting
    // upwards.
    limit = std::numeric_limits<int32_t>::max();
  } else {
    // A list that does not loop is over here, and the sequence disposes itself; Update checks for
    // that after its call.
    if (PlayList->TotalLength() <= t) {
      Stop(true);
      return;
    }
    limit = PlayList->Count();
  }
  int64_t i = NextEntry;
  for (; i < limit; ++i) {
    const TPlayEntry e = PlayList->GetEntry(static_cast<int32_t>(i));
    // Entries are taken in index order, and NextEntry stays at the first one beyond the window, so
    // the next call resumes there and opens none twice. A looping 30000 ms track at t = 26000 gets
    // its second pass, starting at 30000, opened 4 seconds early.
    if (e.Start >= t + TKroMusicPlayer::kLookAheadMs) break;
    if (t >= e.Start + e.Length) continue;
    LogLine(u"Preload " + e.Name);
    LogLine(u"Preload to time start " + Ms(e.Start));
    AddChannel(e, std::max(0.0, t - e.Start));
  }
  NextEntry = static_cast<int32_t>(i);
  if (!Started) return;
  // Works on a copy, as the loop erases from Channels; the copied references also keep an erased
  // channel alive until HandBack is done with it.
  std::vector<Ref<TKroChannel>> channels = Channels;
  for (const Ref<TKroChannel>& ch : channels) {
    if (t < ch->EndTime) {
      if (ch->Ready && !ch->Started && ch->StartTime <= t) {
        ch->Queue();
        LogLine(u"Start Channel: " + Ms(ch->StartTime) + u" " + Ms(ch->EndTime));
      }
      continue;
    }
    Channels.erase(std::find(Channels.begin(), Channels.end(), ch));
    LogLine(u"Stop Channel: " + ch->SoundName);
    HandBack(ch.Get());
    LogLine(u"Release Channel Time " + Ms(t));
  }
}

// A synchronised sequence takes its list time from the show's music time and stops with it. An
// unsynchronised one counts output time since ClockStart, so it plays on through a pause once it
// has begun.
void TPlaySequence::Update(double m, bool playing) {
  if (Disposed) return;
  if (Started) {
    if (!playing && !NotSynced) {
      for (const Ref<TKroChannel>& ch : Channels)
        if (ch->Started) ch->StopPlaying();
      Started = 0;
    }
    if (Started) Preload(NotSynced ? Player->OutputTime() - ClockStart + Offset : m - StartTime + Offset);
    return;
  }
  if (m < StartTime) {
    // Ahead of its start the sequence opens its first channels without queuing them, which gives
    // the loader the look-ahead time to answer.
    Preload(Offset);
    return;
  }
  if (playing) {
    Started = 1;
    LogLine(u"Sequence started at abs Time " + Ms(m));
    if (NotSynced) ClockStart = Player->OutputTime();
  }
  Preload(NotSynced ? Offset : m - StartTime + Offset);
  // Preload may just have ended the sequence, and an unsynchronised one that has not started must
  // not push out the current music.
  if (Disposed || (!playing && NotSynced)) return;
  TPlaySequence* previous = Player->CurrentSequence;
  // The new sequence takes over at its start, with a forced stop so that an unsynchronised
  // predecessor goes as well.
  if (previous && previous != this) previous->Stop(true);
  Player->CurrentSequence = this;
}

// ---- TKroMusicPlayer ----------------------------------------------------------------------

TKroMusicPlayer::TKroMusicPlayer(TKroSource* show, bool ownsShow)
    : FShow(show), FOwnsShow(ownsShow ? 1 : 0), FClockLock(MakeRef<TSafeCriticalSection>()) {
  // With ownsShow the caller's reference is taken over, otherwise one is added; Destroy therefore
  // releases exactly one in both cases.
  if (FShow && !FOwnsShow) TRefObject::AddRef(FShow);
  if (FShow && FShow->Accessor()) FAccessor = Ref<TFileAccessor>::Adopt(FShow->Accessor()->Clone());
  FMusicSource = MakeRef<TKroMusicSource>(FShow);
  FSyncMode = FMusicSource->SyncMode;
  if (MusicPlayerFactory) {
    FOutput = Ref<TMusicPlayer>::Adopt(MusicPlayerFactory());
    // An unavailable output is dropped, after which OutputTime falls back to the millisecond clock
    // and the show time still advances.
    if (FOutput && !FOutput->IsAvailable()) FOutput = nullptr;
  }
  FLoader = MakeRef<TMusicLoader>(FAccessor.Get(), FOutput.Get(), Messages());
  FStartList = MakeRef<TChannelOperator>();
  if (TPlayList* list = FMusicSource->MusicList()) {
    auto seq = MakeRef<TPlaySequence>(this, NewItemId(), list, FSyncMode != 0, 0);
    CurrentSequence = seq.Get();
    AddItem(seq.Get());
  }
  // Items are not stopped here, because an unforced stop would dispose a synchronised sequence
  // that was added just above.
  Seek(0, false);
}

void TKroMusicPlayer::Destroy() {
  StopAndWait();
  TKroThread::Destroy();
  FItems.clear();
  FLoader = nullptr;
  FMusicSource = nullptr;
  FAccessor = nullptr;
  FStartList = nullptr;
  if (FShow) TRefObject::Release(std::exchange(FShow, nullptr));
}

bool TKroMusicPlayer::Start() {
  if (FLoader) FLoader->Start();
  return TKroThread::Start();
}

// Both threads must have ended before the items are cleared, since FItems is used without a lock.
// The two uncounted pointers are reset along with the items they point into.
void TKroMusicPlayer::StopAndWait() {
  if (FLoader) FLoader->StopAndWait();
  TKroThread::StopAndWait();
  FItems.clear();
  CurrentSequence = nullptr;
  CurrentComment = nullptr;
  if (FOutput) {
    SleepMs(15);
    FOutput = nullptr;
    SleepMs(15);
  }
}

int32_t TKroMusicPlayer::NewItemId() {
  const int32_t id = FNextItemId;
  // Wraps to 0 and not to a negative number: -1 marks a cancelled channel and must not match an
  // item.
  FNextItemId = FNextItemId == std::numeric_limits<int32_t>::max() ? 0 : FNextItemId + 1;
  return id;
}

void TKroMusicPlayer::AddItem(TPlayItem* item) { FItems.push_back(Ref<TPlayItem>(item)); }

// SetClockRunning and PlayTime call this with FClockLock already held, so the lock has to allow
// re-entry by the same thread.
double TKroMusicPlayer::OutputTime() {
  TLockGuard guard(FClockLock);
  return FOutput ? FOutput->GetTime() : static_cast<double>(GetClockMs());
}

// FClockValue is the music time while the clock stands and the output time of music time 0 while
// it runs; the same subtraction converts both ways. Starting at output time 10000 with value 3000
// stores 7000, and stopping at 12000 gives 5000.
void TKroMusicPlayer::SetClockRunning(bool running) {
  TLockGuard guard(FClockLock);
  // Repeating the current state must do nothing, as a second subtraction would turn the value into
  // the other meaning.
  if ((FClockRunning != 0) == running) return;
  FClockValue = OutputTime() - FClockValue;
  FClockRunning = running ? 1 : 0;
}

bool TKroMusicPlayer::ClockRunning() {
  TLockGuard guard(FClockLock);
  return FClockRunning != 0;
}

double TKroMusicPlayer::PlayTime() {
  TLockGuard guard(FClockLock);
  const double t = FClockRunning ? OutputTime() - FClockValue : FClockValue;
  return std::min(t, FEndTime);
}

float TKroMusicPlayer::GetVolume() { return FOutput ? FOutput->GetVolume() : 0.0f; }

void TKroMusicPlayer::SetVolume(float volume) {
  if (FOutput) FOutput->SetVolume(volume);
}

// Compares with the last request and not with the clock, which changes later, when the player's
// thread handles the message.
void TKroMusicPlayer::SetPlaying(bool playing) {
  if ((FRequestedPlaying != 0) == playing) return;
  FRequestedPlaying = playing ? 1 : 0;
  Messages()->PostEvent(playing ? kMsgClockRun : kMsgClockStop, nullptr);
}

void TKroMusicPlayer::SetTime(double time, double endTime) {
  // A seek stops the clock, so the request is reset too; otherwise the next SetPlaying(true) would
  // look like a repeat and post nothing.
  if (time >= 0) FRequestedPlaying = 0;
  FReady = false;
  if (endTime >= 0) FLastEndTimeTold = endTime;
  auto data = MakeRef<TTimeData>(time, endTime);
  // Before Start (or after the end) no thread would answer: the caller applies it.
  if (!IsRunning())
    ApplyTime(*data);
  else
    Messages()->SendEvent(kMsgSetTime, data.Get());
}

void TKroMusicPlayer::ApplyTime(const TTimeData& data) {
  LogLine(u"Set Time " + Ms(data.Time));
  if (data.EndTime >= 0) {
    TLockGuard guard(FClockLock);
    FEndTime = data.EndTime;
  }
  if (data.Time >= 0) Seek(data.Time, true);
}

void TKroMusicPlayer::HandleMessage(TObject* /*sender*/, int32_t msgId, int64_t param, bool& handled) {
  handled = true;
  switch (msgId) {
    case kMsgChannelReady: {
      auto* container = dynamic_cast<TChannelContainer*>(ParamObject(param));
      TKroChannel* ch = container ? container->Channel.Get() : nullptr;
      if (!ch) return;
      LogLine(u"Receive Channel: " + ch->SoundName);
      // Must be set before ChannelReady, because a sequence counts answered channels there. It is
      // set for failed channels too.
      ch->Answered = 1;
      const int32_t id = ch->ItemId.load();
      // A channel cancelled in the meantime carries id -1 and finds no item here.
      for (const Ref<TPlayItem>& item : FItems)
        if (item->ItemId == id) {
          item->ChannelReady(ch);
          break;
        }
      return;
    }
    case kMsgClockRun: SetClockRunning(true); return;
    case kMsgClockStop: SetClockRunning(false); return;
    case kMsgSetTime:
      if (auto* data = dynamic_cast<TTimeData*>(ParamObject(param))) ApplyTime(*data);
      return;
    default: handled = false;
  }
}

void TKroMusicPlayer::Seek(double time, bool stopItems) {
  {
    TLockGuard guard(FClockLock);
    FClockRunning = 0;
    FClockValue = time;
  }
  if (stopItems) {
    std::vector<Ref<TPlayItem>> items = FItems;
    for (const Ref<TPlayItem>& item : items) item->Stop(false);
  }
  FLookAheadEnd = time + kLookAheadMs;
  Schedule(time, time + kLookAheadMs, true);
}

// Walks from CurrentSlide, forwards and then backwards, so a nearby time needs few steps. A slide
// holds its start but not its end: with slides 0 to 5000 and 5000 to 9000, time 5000 gives the
// second. The result can be -1, and Schedule accepts indexes beyond the slide count for later
// passes of the show.
int32_t TKroMusicPlayer::SlideIndexAt(double t) {
  if (!FShow || FShow->SlideCount() <= 0) return -1;
  int32_t i = CurrentSlide;
  TSlideTimes times;
  // Bounded walks: a show of no length would otherwise never leave its first slide.
  for (int32_t n = 0; n < 1000000; ++n) {
    FShow->GetSlideTiming(i, times);
    if (t < times.End || times.End <= times.Start) break;
    ++i;
  }
  for (int32_t n = 0; n < 1000000 && i > -1; ++n) {
    FShow->GetSlideTiming(i, times);
    if (t >= times.Start) break;
    --i;
  }
  return i;
}

// Makes the items for the window from a to b. After a seek (first) this includes what is already
// under way at a; otherwise it takes just what begins after a, so adjoining windows do not
// schedule a thing twice.
void TKroMusicPlayer::Schedule(double a, double b, bool first) {
  if (!FMusicSource || !FMusicSource->HasMusic || !FShow) return;
  const double d = FShow->ShowDuration();
  TPlayList* list = FMusicSource->MusicList();
  if (FSyncMode && list && d > 0) {
    int64_t from, to;
    if (FShow->RepeatMode != 0) {
      // With a repeat mode set, a seek makes one sequence and the later windows make none.
      from = first ? 0 : 1;
      to = 0;
    } else {
      // One sequence per pass of the show. With d = 60000, the window 59998 to 60003 gives from =
      // to = 1 and one sequence at 60000; the next window, from 60003, gives from = 2 and none.
      from = static_cast<int64_t>(std::floor(a / d)) + (first ? 0 : 1);
      to = static_cast<int64_t>(std::floor(b / d));
    }
    for (int64_t k = std::max<int64_t>(from, 0); k <= to; ++k) {
      auto seq = MakeRef<TPlaySequence>(this, NewItemId(), list, true, k * d);
      if (a >= k * d) {
        // Joins a pass in the middle. A seek to 15000 in the first pass sets both values to 15000,
        // so at m = 15000 the list time is 15000 as well.
        seq->Offset = a - k * d;
        seq->StartTime = a;
      }
      AddItem(seq.Get());
    }
  }
  const int32_t count = FMusicSource->SlideInfoCount();
  if (count <= 0) return;
  const int32_t n = SlideIndexAt(a);
  CurrentSlide = n;
  const int32_t last = SlideIndexAt(b);
  // After a seek the search goes back one whole round of slides, because a comment may outlast its
  // slide.
  for (int32_t idx = first ? std::max(0, n - count) : n + 1; idx <= last; ++idx) {
    if (idx < 0) continue;
    TSlideMusicInfo* info = FMusicSource->SlideInfo(idx % count);
    if (info->SoundName.empty()) continue;
    // Whole passes are added to the slide's time: with 4 slides, index 10 is slide 2 two show
    // durations later.
    const double start = info->Times.Start + (idx / count) * d;
    LogLine(u"New Comment begin " + info->SoundName);
    const double delta = a > start ? a - start : 0;
    // A comment already over at a is skipped. One that starts at 10000 and lasts 8000, met at
    // 13000, plays from 3000 ms into the sound and still ends at 18000.
    if (delta >= info->SoundLength) continue;
    LogLine(u"~~~~~~~~~~~~~~~~~~~~~~~New Comment params " + Ms(start) + u" " + Ms(start + delta) + u" " +
            Ms(start + info->SoundLength));
    auto comment = MakeRef<TPlayComment>(this, NewItemId());
    AddItem(comment.Get());
    comment->Start(info->SoundName, RoundMs(info->SoundOffset + delta), start + delta,
                   start + delta + info->SoundLength - delta);
  }
}

void TKroMusicPlayer::FreeDisposedItems() {
  for (size_t i = 0; i < FItems.size();) {
    TPlayItem* item = FItems[i].Get();
    if (!item->Disposed) {
      ++i;
      continue;
    }
    // This pointer is not counted and is cleared before the item may go; a comment clears its own
    // in Destroy.
    if (CurrentSequence == item) CurrentSequence = nullptr;
    FItems.erase(FItems.begin() + std::ptrdiff_t(i));
  }
}

void TKroMusicPlayer::Step() {
  const int64_t t0 = GetClockMs();
  Messages()->ProcessMessages();
  double endTime;
  {
    TLockGuard guard(FClockLock);
    endTime = FEndTime;
  }
  // Keeps the time just short of the end, so that a pass or slide beginning exactly at the end
  // time is not started.
  const double m = std::min(PlayTime(), endTime - 1);
  const bool running = ClockRunning();
  if (running) {
    // Begins where the last window ended, which leaves neither gap nor overlap however long a step
    // took.
    Schedule(FLookAheadEnd, m + kLookAheadMs, false);
    FLookAheadEnd = m + kLookAheadMs;
  }
  const int64_t t1 = GetClockMs();
  std::vector<Ref<TPlayItem>> items = FItems;
  for (const Ref<TPlayItem>& item : items)
    if (!item->Disposed) item->Update(m, running);
  // Comes after all updates, so channels queued by different items in this step are handled in one
  // go.
  if (FStartList) FStartList->StartAll();
  const int64_t t2 = GetClockMs();
  // The copies must go first, so that FreeDisposedItems can drop the last references held by the
  // player.
  items.clear();
  FreeDisposedItems();
  bool ready = running;
  // While the clock stands, readiness means that the items left have their answers; a running
  // clock counts as ready.
  if (!ready) ready = std::all_of(FItems.begin(), FItems.end(), [](const Ref<TPlayItem>& i) { return i->IsReady(); });
  FReady.store(ready, std::memory_order_release);
  const int64_t t3 = GetClockMs();
  if (t3 - t0 > 1) {
    LogLine(u"+++++++++++++++++++ Main Synch Time " + Int64ToText(t1 - t0));
    LogLine(u"+++++++++++++++++++ Total Synch Time " + Int64ToText(t2 - t0));
    LogLine(u"+++++++++++++++++++ Total Free and Pack Time " + Int64ToText(t3 - t2));
  }
  SleepMs(5);
}

}  // namespace qv

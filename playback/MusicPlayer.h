// Plays a show's music and its slides' sound comments in step with the show time: a
// loop thread that every 5 ms looks 5000 ms ahead, makes play items for what begins
// in that window (a sequence for the music play list, a comment per slide sound), has
// the music loader open their channels ahead of time, and starts and stops them when
// their times come. Its play time is the show's music clock.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"
#include "core/Threads.h"
#include "playback/KroThread.h"
#include "playback/MusicLoader.h"
#include "playback/MusicSource.h"

namespace qv {

class TFileAccessor;
class TKroMusicPlayer;
class TKroSource;
class TMusicPlayer;

enum : int32_t { kMsgClockRun = 10, kMsgClockStop = 11, kMsgSetTime = 12 };

class TPlayItem : public TRefObject {
  QV_CLASS(TPlayItem, TRefObject)
 public:
  TPlayItem(TKroMusicPlayer* player, int32_t itemId) : Player(player), ItemId(itemId) {}
  // Stops the item (forced).
  void Destroy() override;
  // The base marks the item disposed.
  virtual void Stop(bool forced);
  virtual void ChannelReady(TKroChannel* channel) = 0;
  virtual void Update(double musicTime, bool playing) = 0;
  virtual bool IsReady() const { return Ready != 0; }

  TKroMusicPlayer* Player;  // not counted
  int32_t ItemId;
  uint8_t Ready = 0;
  uint8_t Disposed = 0;

 protected:
  // Stops or cancels the channel and hands it back to the loader.
  void HandBack(TKroChannel* channel);
};

class TPlayComment : public TPlayItem {
  QV_CLASS(TPlayComment, TPlayItem)
 public:
  TPlayComment(TKroMusicPlayer* player, int32_t itemId);
  void Destroy() override;
  // Makes the channel and asks the loader for it.
  void Start(const std::u16string& name, int32_t fileOffset, double startTime, double endTime);
  void Stop(bool forced) override;
  void ChannelReady(TKroChannel* channel) override;
  void Update(double musicTime, bool playing) override;

  Ref<TKroChannel> Channel;
  uint8_t StopWhenPaused = 1;
};

class TPlaySequence : public TPlayItem {
  QV_CLASS(TPlaySequence, TPlayItem)
 public:
  TPlaySequence(TKroMusicPlayer* player, int32_t itemId, TPlayList* playList, bool syncMode, double startTime);
  void Stop(bool forced) override;
  void ChannelReady(TKroChannel* channel) override;
  void Update(double musicTime, bool playing) override;
  // Every channel answered by the loader.
  bool IsReady() const override;

  std::vector<Ref<TKroChannel>> Channels;
  Ref<TPlayList> PlayList;
  int32_t NextEntry = 0;
  uint8_t Started = 0;
  uint8_t NotSynced = 0;
  double ClockStart = 0;
  double StartTime = 0;
  double Offset = 0;

 private:
  void Preload(double t);
  void AddChannel(const TPlayEntry& entry, double offset);
};

// The parameter of message 12.
class TTimeData : public TRefObject {
  QV_CLASS(TTimeData, TRefObject)
 public:
  TTimeData(double time, double endTime) : Time(time), EndTime(endTime) {}
  double Time;
  double EndTime;
};

class TKroMusicPlayer : public TKroThread {
  QV_CLASS(TKroMusicPlayer, TKroThread)
 public:
  static constexpr double kLookAheadMs = 5000;
  static constexpr double kNoSeek = -2147483647.0;

  // References the show (and owns that reference when ownsShow).
  TKroMusicPlayer(TKroSource* show, bool ownsShow);
  void Destroy() override;
  // Starts the loader's thread, then its own.
  bool Start() override;
  void StopAndWait() override;

  void SetPlaying(bool playing);
  // A time >= 0 seeks there; an end time >= 0 becomes the end time. Waits until the
  // player's thread has handled it.
  void SetTime(double time, double endTime);
  void SetEndTime(double endTime) { SetTime(kNoSeek, endTime); }
  // The music time, capped at the end time.
  double PlayTime();
  float GetVolume();
  void SetVolume(float volume);
  bool IsReady() const { return FReady.load(std::memory_order_acquire); }
  double LastEndTimeTold() const { return FLastEndTimeTold.load(); }

  // The audio output's time, or the millisecond clock without one.
  double OutputTime();
  TMusicPlayer* Output() const { return FOutput.Get(); }
  TMusicLoader* Loader() const { return FLoader.Get(); }
  TChannelOperator* StartList() const { return FStartList.Get(); }
  TKroMusicSource* MusicSource() const { return FMusicSource.Get(); }
  // Player thread (or before Start).
  int32_t NewItemId();
  int32_t ItemCount() const { return static_cast<int32_t>(FItems.size()); }
  TPlayItem* Item(int32_t index) const { return FItems[size_t(index)].Get(); }
  void AddItem(TPlayItem* item);

  TPlaySequence* CurrentSequence = nullptr;  // not counted
  TPlayComment* CurrentComment = nullptr;    // not counted
  int32_t CurrentSlide = -1;

 protected:
  void Step() override;
  void HandleMessage(TObject* sender, int32_t msgId, int64_t param, bool& handled) override;

 private:
  void SetClockRunning(bool running);
  bool ClockRunning();
  void Seek(double time, bool stopItems);
  void Schedule(double from, double to, bool first);
  int32_t SlideIndexAt(double time);
  void ApplyTime(const TTimeData& data);
  void FreeDisposedItems();

  TKroSource* FShow = nullptr;
  uint8_t FOwnsShow = 0;
  Ref<TFileAccessor> FAccessor;
  Ref<TKroMusicSource> FMusicSource;
  Ref<TMusicPlayer> FOutput;
  int32_t FNextItemId = 0;
  Ref<TMusicLoader> FLoader;
  Ref<TChannelOperator> FStartList;
  std::vector<Ref<TPlayItem>> FItems;
  uint8_t FRequestedPlaying = 0;
  uint8_t FClockRunning = 0;
  Ref<TSafeCriticalSection> FClockLock;
  double FClockValue = 0;
  double FLookAheadEnd = 0;
  std::atomic<bool> FReady{false};
  double FEndTime = 2147483647.0;
  uint8_t FSyncMode = 0;
  std::atomic<double> FLastEndTimeTold{-1};
};

}  // namespace qv

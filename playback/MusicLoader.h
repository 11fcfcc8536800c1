// Opening and releasing the music player's audio channels on a loop thread of their
// own, ahead of time: the player posts a channel (message 1), the loader opens it on
// the audio output and posts it back (message 2); a channel handed back (message 3)
// is released here. Channels cross between the two threads only inside containers.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/EventLists.h"
#include "core/RefObject.h"
#include "playback/KroThread.h"

namespace qv {

class TChannel;
class TChannelOperator;
class TFileAccessor;
class TMusicPlayer;
class TStream;

enum : int32_t { kMsgCreateChannel = 1, kMsgChannelReady = 2, kMsgReleaseChannel = 3 };

// One timed channel of a play item.
class TKroChannel : public TRefObject {
  QV_CLASS(TKroChannel, TRefObject)
 public:
  static constexpr int32_t kStartStopMs = 10;

  explicit TKroChannel(TChannelOperator* startList) : StartList(startList) {}
  // A started channel that was not stopped is stopped; the audio channel goes.
  void Destroy() override;
  // A ready channel not yet started goes on the start list.
  void Queue();
  // A started channel comes off the start list or, when it already played, stops.
  void StopPlaying();

  TChannelOperator* StartList;  // not counted: the player's
  Ref<TChannel> AudioChannel;
  uint8_t Stopped = 0;
  std::atomic<int32_t> ItemId{0};  // -1 cancels
  uint8_t Ready = 0;
  uint8_t Started = 0;
  // The loader has answered (with or without an audio channel).
  uint8_t Answered = 0;
  std::u16string SoundName;
  int32_t FileOffset = 0;
  double StartTime = 0;
  double EndTime = 0;
};

// Carries one reference to a channel in a message.
class TChannelContainer : public TRefObject {
  QV_CLASS(TChannelContainer, TRefObject)
 public:
  explicit TChannelContainer(TKroChannel* channel) : Channel(channel) {}
  Ref<TKroChannel> Channel;
};

// The player's channels to start at its next step (player thread only).
class TChannelOperator : public TRefObject {
  QV_CLASS(TChannelOperator, TRefObject)
 public:
  void Add(TKroChannel* channel);
  // False when the channel was not on the list.
  bool Remove(TKroChannel* channel);
  bool Contains(TKroChannel* channel) const;
  // Plays every listed channel that has an audio channel, then empties the list.
  void StartAll();
  int32_t Count() const { return static_cast<int32_t>(FChannels.size()); }

 private:
  std::vector<Ref<TKroChannel>> FChannels;
};

class TMusicLoader : public TKroThread {
  QV_CLASS(TMusicLoader, TKroThread)
 public:
  // References all three; installs its stream opener on the output.
  TMusicLoader(TFileAccessor* accessor, TMusicPlayer* output, TThreadEventList* playerQueue);
  void Destroy() override;
  void Step() override;
  void HandleMessage(TObject* sender, int32_t msgId, int64_t param, bool& handled) override;
  // "LoadFromDisk:" + path opens that file from disk; any other name through the
  // accessor's lookup.
  TStream* OpenStream(TMusicPlayer* player, const std::u16string& name);

 private:
  Ref<TSafeCriticalSection> FLock;
  Ref<TMusicPlayer> FOutput;
  Ref<TThreadEventList> FPlayerQueue;
  Ref<TFileAccessor> FAccessor;
};

}  // namespace qv

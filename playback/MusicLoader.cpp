/*
 * Opens audio channels on a loader thread and tracks whether each one is waiting to start, playing
 * or stopped. A create message brings a channel in a container; the loader opens its sound through
 * the output, which calls back into OpenStream for the data, and posts the channel to the player's
 * queue. Queue then puts a ready channel on the start list, and StartAll plays the list in one go.
 * A release message drops the container's reference on the loader thread.
 */
#include "playback/MusicLoader.h"

#include <algorithm>

#include "core/Log.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "media/AudioPlayer.h"
#include "playback/ProjectSoundtrack.h"
#include "scene/FileAccessor.h"

namespace qv {

namespace {
void LogLine(const std::u16string& text) { GetGlobalLog()->Log(text); }
const std::u16string kMark = u"+++++++++++++++++++ ";
}  // namespace

// ---- TKroChannel ----------------------------------------------------------------------

void TKroChannel::Destroy() {
  const int64_t t0 = GetClockMs();
  if (Started && !Stopped && AudioChannel) AudioChannel->Pause(kStartStopMs);
  AudioChannel = nullptr;
  LogLine(kMark + u"Destroy Channel " + SoundName + u" Time " + Int64ToText(GetClockMs() - t0));
  TRefObject::Destroy();
}

// Started is set on queueing, not on playing, so a second call cannot list the channel twice.
void TKroChannel::Queue() {
  if (!Ready || Started) return;
  Started = 1;
  if (StartList) StartList->Add(this);
}

void TKroChannel::StopPlaying() {
  if (!Started) return;
  Started = 0;
  // Still on the list means it has not been played, so removing it is enough. The list's reference
  // may have been the last one, hence no member is touched after a successful removal.
  if (StartList && StartList->Remove(this)) return;
  // It had been started: the audio channel plays and is stopped now.
  const int64_t t0 = GetClockMs();
  if (AudioChannel) AudioChannel->Pause(kStartStopMs);
  LogLine(kMark + u"Channel " + SoundName + u" Stop Time " + Int64ToText(GetClockMs() - t0));
  Stopped = 1;
}

// ---- TChannelOperator -----------------------------------------------------------------

void TChannelOperator::Add(TKroChannel* channel) {
  if (channel && !Contains(channel)) FChannels.push_back(Ref<TKroChannel>(channel));
}

bool TChannelOperator::Contains(TKroChannel* channel) const {
  return std::any_of(FChannels.begin(), FChannels.end(), [&](const Ref<TKroChannel>& c) { return c == channel; });
}

bool TChannelOperator::Remove(TKroChannel* channel) {
  auto it = std::find_if(FChannels.begin(), FChannels.end(), [&](const Ref<TKroChannel>& c) { return c == channel; });
  if (it == FChannels.end()) return false;
  FChannels.erase(it);
  return true;
}

void TChannelOperator::StartAll() {
  std::vector<Ref<TKroChannel>> list;
  // The list is emptied before the first Play, and the local copy keeps the channels alive
  // meanwhile. Channels without audio are dropped from it too, but stay marked as started.
  list.swap(FChannels);
  for (const Ref<TKroChannel>& ch : list) {
    if (!ch->AudioChannel) continue;
    const int64_t t0 = GetClockMs();
    ch->AudioChannel->Play(TKroChannel::kStartStopMs);
    ch->Stopped = 0;
    LogLine(kMark + u"Play Channel " + ch->SoundName + u" Time " + Int64ToText(GetClockMs() - t0));
  }
}

// ---- TMusicLoader -----------------------------------------------------------------------

TMusicLoader::TMusicLoader(TFileAccessor* accessor, TMusicPlayer* output, TThreadEventList* playerQueue)
    : FLock(MakeRef<TSafeCriticalSection>()),
      FOutput(output),
      FPlayerQueue(playerQueue),
      FAccessor(accessor) {
  if (FOutput) FOutput->StreamOpener = TPlayerStreamOpener::Bind<&TMusicLoader::OpenStream>(this);
}

// The opener is cleared only if it is still this loader's own, so one installed on the same output
// by another loader survives.
void TMusicLoader::Destroy() {
  // The output may outlive the loader: it must not call back into a freed one.
  if (FOutput && FOutput->StreamOpener == TPlayerStreamOpener::Bind<&TMusicLoader::OpenStream>(this))
    FOutput->StreamOpener = TPlayerStreamOpener();
  TKroThread::Destroy();
}

// "LoadFromDisk:" followed by a path skips the accessor's name lookup but still uses the accessor
// to open the file. With no accessor both kinds of name go to the global hook, and without a hook
// the result is null.
TStream* TMusicLoader::OpenStream(TMusicPlayer* /*player*/, const std::u16string& name) {
  if (name.compare(0, LoadFromDiskPrefix.size(), LoadFromDiskPrefix) == 0) {
    const std::u16string file = name.substr(LoadFromDiskPrefix.size());
    if (FAccessor) return FAccessor->OpenFileStream(file);
    return OpenReadStreamHook ? OpenReadStreamHook(file) : nullptr;
  }
  if (FAccessor) return FAccessor->OpenStream(name);
  return OpenReadStreamHook ? OpenReadStreamHook(name) : nullptr;
}

void TMusicLoader::Step() {
  Messages()->ProcessMessages();
  SleepMs(10);
}

void TMusicLoader::HandleMessage(TObject* /*sender*/, int32_t msgId, int64_t param, bool& handled) {
  auto* container = dynamic_cast<TChannelContainer*>(ParamObject(param));
  if (!container) return;
  handled = true;
  if (msgId == kMsgReleaseChannel) {
    // If this was the last reference, the channel's Destroy, with its pause and the release of the
    // audio, runs here and not on the player's thread.
    container->Channel = nullptr;
    return;
  }
  if (msgId != kMsgCreateChannel) return;
  TKroChannel* ch = container->Channel.Get();
  if (!ch) return;
  // A cancelled channel is not opened, yet it is still answered below.
  if (ch->ItemId.load() >= 0 && FOutput) {
    TChannel* audio = FOutput->CreateChannel(ch->SoundName, ch->FileOffset);
    if (!audio) {
      LogLine(kMark + u"Channel Create ERROR");
    } else {
      ch->AudioChannel = Ref<TChannel>::Adopt(audio);
      // A channel never outlives its sound.
      const double end = static_cast<double>(audio->GetLength()) - ch->FileOffset + ch->StartTime;
      if (end < ch->EndTime) ch->EndTime = end;
    }
  }
  // Posted after a failed open as well, so the receiver must expect a channel whose AudioChannel
  // is empty.
  if (FPlayerQueue) FPlayerQueue->PostEvent(kMsgChannelReady, Create<TChannelContainer>(ch));
}

}  // namespace qv

/*
 * Turns file names into output channels and derives a steady millisecond time from a silent one. A
 * channel registers with its player, has CreateSource build a source at the wanted position, and
 * gives that source to a fresh TWaveOutChannel. Seeking discards the output and opens another, so
 * a position is the start offset plus what the current output has played. The channel list is
 * shared between player and channels and is touched only under FLock. InitAudioPlayer has to run
 * before MusicPlayerFactory is used, because the pointer is null until then.
 */
#include "media/AudioPlayer.h"

#include <algorithm>
#include <cmath>

#include "core/Streams.h"
#include "media/CompositeAudioSource.h"
#include "media/WaveOut.h"

namespace qv {

TMusicPlayerFactoryFunc MusicPlayerFactory = nullptr;

namespace {
TMusicPlayer* MakeAudioPlayer() { return Create<TAudioPlayer>(0); }
}  // namespace

TStream* TMusicPlayer::OpenStream(const std::u16string& fileName) {
  if (StreamOpener) return StreamOpener(this, fileName);
  return OpenReadStreamHook ? OpenReadStreamHook(fileName) : nullptr;
}

int32_t TDumbSource::ReadData(void* /*buffer*/, int32_t count) { return count; }

// ---- TAudioPlayer ---------------------------------------------------------------------

TAudioPlayer::TAudioPlayer(int32_t rate) : FLock(MakeRef<TCriticalSection>()) {
  FDevice = GetDefaultWaveOut();
  if (FDevice) {
    TRefObject::AddRef(FDevice);
    FDevice->GetFormat(FFormat);
  } else {
    FFormat = StandardAudioFormat();
  }
  if (rate > 0) FFormat.SampleRate = rate;
  FVolume = 1.0f;
}

void TAudioPlayer::Destroy() {
  // The clock channel was built on FDevice, so it is finished and released before the device
  // reference is given up.
  if (FClock) {
    FClock->Finish(1);
    TRefObject::Release(std::exchange(FClock, nullptr));
  }
  if (FDevice) TRefObject::Release(std::exchange(FDevice, nullptr));
  FLock = nullptr;
  TMusicPlayer::Destroy();
}

void TAudioPlayer::AddChannel(TAudioChannel* channel) {
  TCriticalSectionGuard guard(FLock);
  // FChannels is capacity and FChannelCount the slots in use, so the vector grows 8, 16, 32 and
  // the entries past the count are not channels.
  if (FChannelCount == static_cast<int32_t>(FChannels.size()))
    FChannels.resize(std::max<size_t>(8, FChannels.size() * 2));
  FChannels[size_t(FChannelCount++)] = channel;
}

void TAudioPlayer::RemoveChannel(TAudioChannel* channel) {
  TCriticalSectionGuard guard(FLock);
  for (int32_t i = 0; i < FChannelCount; ++i) {
    if (FChannels[size_t(i)] != channel) continue;
    // Closing the gap keeps the used slots contiguous, which the loop in SetVolume relies on; an
    // unknown channel changes nothing.
    std::move(FChannels.begin() + i + 1, FChannels.begin() + FChannelCount, FChannels.begin() + i);
    FChannels[size_t(--FChannelCount)] = nullptr;
    return;
  }
}

int32_t TAudioPlayer::ChannelCount() {
  TCriticalSectionGuard guard(FLock);
  return FChannelCount;
}

void TAudioPlayer::SetVolume(float volume) {
  if (volume == FVolume) return;
  FVolume = volume;
  TCriticalSectionGuard guard(FLock);
  for (int32_t i = 0; i < FChannelCount; ++i) FChannels[size_t(i)]->ApplyVolume();
}

TChannel* TAudioPlayer::CreateChannel(const std::u16string& fileName, int32_t startMs) {
  if (!IsAvailable()) return nullptr;
  return Create<TAudioChannel>(this, fileName, startMs);
}

TAudioSource* TAudioPlayer::CreateSource(const std::u16string& fileName, double startMs) {
  // The mix opens its items through this same method, so an item may itself be a composite. A null
  // result means the name is treated as an ordinary file.
  if (TAudioSource* mix = BuildCompositeSource(
          fileName, startMs, FFormat.SampleRate,
          TCompositeAudioSource::TItemOpener::Bind<&TAudioPlayer::CreateSource>(this)))
    return mix;
  TStream* stream = OpenStream(fileName);
  return stream ? OpenAudioSource(stream, fileName, true, startMs) : nullptr;
}

void TAudioPlayer::Synchronise(double elapsed) {
  // FDelta is how far the sound card's position is ahead of the reported time. With a position of
  // 4980 at time 5000 it is -20, and a later position of 5470 then reads as 5490.
  FDelta = FClock->GetPositionMs() - elapsed;
  FLastTime = elapsed;
  FClockState = 2;
}

double TAudioPlayer::GetTime() {
  if (FClockState == 0) {
    // Set before the attempt, so a failed start is not tried again on the next call.
    FClockState = -1;
    if (IsAvailable()) {
      FClock = Create<TWaveOutChannel>(FDevice, FFormat, Create<TDumbSource>(FFormat));
      // A clock channel that cannot play would pull the time towards a position that
      // never moves; the millisecond clock alone is sounder.
      if (FClock->WaitReady()) {
        FClock->SetPlaying(true);
        FStartTick = AudioClockMs();
        FClockState = 1;
      } else {
        FClock->Finish(1);
        TRefObject::Release(std::exchange(FClock, nullptr));
      }
    }
  }
  // The unsigned difference stays right when the tick counter wraps: from 4294967000 to 704 gives
  // 1000.
  double elapsed = static_cast<double>(static_cast<uint32_t>(AudioClockMs() - FStartTick));
  if (FClock) {
    if (FClockState == 1) {
      if (elapsed > kSettleMs) Synchronise(elapsed);
    } else if (FClockState == 2) {
      // Moving a billion milliseconds from the tick base into FOffset keeps the difference well
      // inside 32 bits and leaves the sum unchanged.
      if (elapsed > 1e9) {
        FStartTick += 1000000000u;
        elapsed -= 1e9;
        FOffset += 1e9;
      }
      elapsed += FOffset;
      // After a gap of a second or more the two clocks are matched afresh instead of being slewed.
      if (elapsed >= FLastTime + 1000) {
        Synchronise(elapsed);
      } else {
        const double audio = FClock->GetPositionMs() - FDelta;
        // Drift is corrected by one millisecond per call, so the time does not jump. At elapsed
        // 5500 and audio 5490 the difference reaches the limit and FOffset drops by 1.
        if (std::fabs(elapsed - audio) >= kSlewLimitMs) FOffset += audio >= elapsed ? 1 : -1;
      }
    }
  }
  // A downward correction could step back, so the last reported time is held until the clock
  // passes it.
  if (elapsed < FLastTime) return FLastTime;
  FLastTime = elapsed;
  return elapsed;
}

// ---- TAudioChannel --------------------------------------------------------------------

TAudioChannel::TAudioChannel(TAudioPlayer* player, const std::u16string& fileName, int32_t startMs)
    : FPlayer(player), FFileName(fileName) {
  TRefObject::AddRef(FPlayer);
  // From here the player's SetVolume can reach this channel, which is why ApplyVolume accepts a
  // missing output.
  FPlayer->AddChannel(this);
  OpenAt(startMs);
  if (FOutput) FOutput->WaitReady();
}

void TAudioChannel::Destroy() {
  // Leaving the list comes first, since the list holds no reference and SetVolume would otherwise
  // call into a dying channel. The player is released last because the removal needs it.
  if (FPlayer) FPlayer->RemoveChannel(this);
  StopOutput(kStopFadeMs);
  if (FPlayer) TRefObject::Release(std::exchange(FPlayer, nullptr));
  TChannel::Destroy();
}

void TAudioChannel::ApplyVolume() {
  if (FOutput && FPlayer) FOutput->SetVolume(FVolume * FPlayer->GetVolume());
}

void TAudioChannel::SetVolume(float volume) {
  if (volume == FVolume) return;
  FVolume = volume;
  ApplyVolume();
}

double TAudioChannel::GetPosition() {
  return static_cast<double>(FStartOffset) + (FOutput ? FOutput->GetPositionMs() : 0);
}

bool TAudioChannel::StopOutput(int32_t fadeMs) {
  if (!FOutput) return false;
  const bool wasPlaying = FOutput->IsPlaying();
  FOutput->Finish(fadeMs);
  TRefObject::Release(std::exchange(FOutput, nullptr));
  return wasPlaying;
}

bool TAudioChannel::OpenAt(double position) {
  StopOutput(kStopFadeMs);
  // Set even when opening fails, so GetPosition still reports the requested place.
  FStartOffset = static_cast<int64_t>(position);
  if (TWaveOut* device = FPlayer->Device()) {
    if (TAudioSource* source = FPlayer->CreateSource(FFileName, position)) {
      const int64_t length = static_cast<int64_t>(source->Duration());
      FOutput = Create<TWaveOutChannel>(device, FPlayer->Format(), source);
      ApplyVolume();
      FLength = length;
    }
  }
  return FOutput != nullptr;
}

void TAudioChannel::SetPosition(double ms) {
  const bool wasPlaying = IsPlaying();
  OpenAt(ms);
  if (wasPlaying) Play(kStopFadeMs);
}

bool TAudioChannel::Play(int32_t /*ms*/) {
  if (!FOutput || FOutput->IsPlaying()) return false;
  FOutput->WaitReady();
  FOutput->SetPlaying(true);
  return true;
}

bool TAudioChannel::Pause(int32_t fadeMs) {
  if (!IsPlaying()) return false;
  const double position = GetPosition();
  StopOutput(fadeMs);
  // Pausing replaces the output with one opened at the reached position, ready for Play. At or
  // past the end nothing is reopened: only the offset remains, and Play returns false until a seek
  // succeeds in opening an output.
  if (position < static_cast<double>(FLength))
    OpenAt(position);
  else
    FStartOffset = static_cast<int64_t>(position);
  return true;
}

bool TAudioChannel::IsPlaying() { return FOutput && FOutput->IsPlaying(); }

void InitAudioPlayer() { MusicPlayerFactory = &MakeAudioPlayer; }

void FinalizeAudioPlayer() {
  // A factory installed by someone else is left in place.
  if (MusicPlayerFactory == &MakeAudioPlayer) MusicPlayerFactory = nullptr;
}

}  // namespace qv

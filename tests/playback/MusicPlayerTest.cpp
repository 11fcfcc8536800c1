/*
 * Tests the music loader and the player against a fake output whose clock the test moves by hand,
 * so starts and stops can be checked to the millisecond. The fake logs channel creation, play and
 * pause as events, and the tests read them back with Find. Shows are built from project text in
 * memory, and FakeFactory must be in place before a player is created, because the player gets its
 * output from MusicPlayerFactory. The player's thread still runs in real time, so after moving the
 * clock a test calls Settle or polls before it looks at the log.
 */
#include "playback/MusicPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/ByteString.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "media/AudioPlayer.h"
#include "media/CompositeAudioSource.h"
#include "playback/MusicLoader.h"
#include "scene/FileAccessor.h"
#include "scene/ShowSource.h"

using namespace qv;

namespace {

// The condition runs on the calling thread, which is what lets Replies::WaitFor drain its queue
// from inside it.
bool WaitUntil(const std::function<bool()>& pred, int ms = 3000) {
  const int64_t end = GetClockMs() + ms;
  while (!pred()) {
    if (GetClockMs() > end) return false;
    SleepMs(2);
  }
  return true;
}

class FakeOutput;

// A channel of the fake output: notes every start and stop with the output's time.
class FakeChannel : public TChannel {
  QV_CLASS(FakeChannel, TChannel)
 public:
  FakeChannel(FakeOutput* out, std::string label, int32_t start, int32_t length)
      : FOut(out), FLabel(std::move(label)), FStart(start), FLength(length) {}
  TMusicPlayer* GetPlayer() override;
  std::u16string GetFileName() override { return UTF8ToUnicode(FLabel); }
  float GetVolume() override { return 1; }
  void SetVolume(float) override {}
  int32_t GetLength() override { return FLength; }
  // Stays at the offset the channel was created with, however far the output's clock moves.
  double GetPosition() override { return FStart; }
  void SetPosition(double) override {}
  bool Play(int32_t) override;
  bool Pause(int32_t) override;
  bool IsPlaying() override { return FPlaying; }

 private:
  // A bare pointer that holds no reference, so the output has to outlive its channels.
  FakeOutput* FOut;
  std::string FLabel;
  int32_t FStart, FLength;
  bool FPlaying = false;
};

struct Event {
  std::string What;  // "create", "play", "pause"
  std::string Label;
  double At;         // the output's time, or the file position for "create"
};

// Labels sounds by the first file of a composite description (else the name) and
// gives them the description's length (else the length table's, else 4000 ms).
class FakeOutput : public TMusicPlayer {
  QV_CLASS(FakeOutput, TMusicPlayer)
 public:
  bool IsAvailable() override { return true; }
  double GetTime() override { return Time.load(); }
  // A Lengths entry for the label is applied last and so wins over both the 4000 default and a
  // composite's Duration. The event is logged before the Failing check, so a refused channel still
  // shows up as a "create".
  TChannel* CreateChannel(const std::u16string& name, int32_t startMs) override {
    std::string label = UnicodeToUTF8(name);
    int32_t length = 4000;
    if (IsCompositeDescription(name)) {
      auto params = MakeRef<TCompositeParams>();
      if (params->LoadFromText(name) && params->Count() > 0) {
        label = UnicodeToUTF8(params->GetItem(0)->FileName);
        length = params->Duration;
      }
    }
    std::lock_guard<std::mutex> g(Lock);
    if (Lengths.count(label)) length = Lengths[label];
    Events.push_back({"create", label, double(startMs)});
    if (Failing.count(label)) return nullptr;
    return Create<FakeChannel>(this, label, startMs, length);
  }
  void Note(const std::string& what, const std::string& label) {
    std::lock_guard<std::mutex> g(Lock);
    Events.push_back({what, label, Time.load()});
  }
  // Returns copies, so a test can walk through them while other threads go on adding events.
  std::vector<Event> Find(const std::string& what) {
    std::lock_guard<std::mutex> g(Lock);
    std::vector<Event> out;
    for (auto& e : Events)
      if (e.What == what) out.push_back(e);
    return out;
  }

  std::atomic<double> Time{0};
  std::mutex Lock;
  std::vector<Event> Events;
  std::map<std::string, int32_t> Lengths;
  std::set<std::string> Failing;
};

TMusicPlayer* FakeChannel::GetPlayer() { return FOut; }
bool FakeChannel::Play(int32_t) {
  FPlaying = true;
  FOut->Note("play", FLabel);
  return true;
}
// Logs a pause even for a channel that was not playing, so an empty "pause" list means that nobody
// called this at all. The result tells whether the channel had been playing.
bool FakeChannel::Pause(int32_t) {
  const bool was = FPlaying;
  FPlaying = false;
  FOut->Note("pause", FLabel);
  return was;
}

FakeOutput* gFake = nullptr;
// Adds a reference for whoever receives the pointer, so that FakeFactory::Out keeps its own.
TMusicPlayer* MakeFake() {
  TRefObject::AddRef(gFake);
  return gFake;
}

// Installs a fresh fake output as the player factory's product for the scope.
struct FakeFactory {
  FakeFactory() : Saved(MusicPlayerFactory) {
    Out = MakeRef<FakeOutput>();
    gFake = Out.Get();
    MusicPlayerFactory = &MakeFake;
  }
  // Puts the old factory back before gFake is cleared, so MakeFake is no longer installed when
  // gFake is null. Out lets go of the output after this body, as a member.
  ~FakeFactory() {
    MusicPlayerFactory = Saved;
    gFake = nullptr;
  }
  Ref<FakeOutput> Out;
  TMusicPlayerFactoryFunc Saved;
};

// Replies of the loader, collected by draining its reply queue.
struct Replies {
  // The filter is bound to this object's address, so a Replies must stay where it was built.
  Replies() : Queue(MakeRef<TThreadEventList>()) {
    Queue->OnFilter = TThreadEventList::TFilter::FromCode(&Take, this);
  }
  // Runs inside ProcessMessages on the thread that calls WaitFor, so Got needs no lock. Storing
  // the channel in a Ref keeps it alive after the message is gone. A message that carries no
  // channel container is marked handled but not recorded.
  static void Take(void* self, TObject*, int32_t id, int64_t param, bool& handled) {
    auto* r = static_cast<Replies*>(self);
    if (auto* c = dynamic_cast<TChannelContainer*>(ParamObject(param))) r->Got.push_back({id, c->Channel});
    handled = true;
  }
  // Counts everything collected so far, not just new replies, so a test that waits a second time
  // should clear Got first.
  bool WaitFor(size_t n) {
    return WaitUntil([&] {
      Queue->ProcessMessages();
      return Got.size() >= n;
    });
  }
  Ref<TThreadEventList> Queue;
  std::vector<std::pair<int32_t, Ref<TKroChannel>>> Got;
};

Ref<TKroChannel> Channel(TChannelOperator* list, int32_t id, const char* name, int32_t offset, double start,
                         double end) {
  auto ch = MakeRef<TKroChannel>(list);
  ch->ItemId = id;
  ch->SoundName = UTF8ToUnicode(name);
  ch->FileOffset = offset;
  ch->StartTime = start;
  ch->EndTime = end;
  return ch;
}

// Detach gives up the tree without releasing it, so the source is passed a live reference. Adopt
// takes over the reference from Create instead of adding a second one.
Ref<TKroSource> Show(const std::string& text) {
  auto tree = MakeRef<TIniFile>();
  EXPECT_TRUE(tree->LoadFromText(TByteString::FromBytes(text)));
  return Ref<TKroSource>::Adopt(Create<TKroSource>(nullptr, tree.Detach(), true));
}

// Slides ending at the given times; comments as (slide number, file, duration).
std::string Project(const std::string& mainKeys, const std::string& music, const std::vector<int>& ends,
                    const std::vector<std::tuple<int, std::string, int>>& comments = {}) {
  // The ends {2000, 8000} become opt_slidescount=2, opt_synchpos1=2000 and opt_synchpos2=8000,
  // which makes slide 2 run from 2000 to 8000. Slide numbers in the text start at 1.
  std::string t = "[Main]\n" + mainKeys + "object Music:Music\n" + music + "end\n[Times]\nopt_slidescount=" +
                  std::to_string(ends.size()) + "\n";
  for (size_t i = 0; i < ends.size(); ++i)
    t += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(ends[i]) + "\n";
  for (auto& [slide, file, duration] : comments)
    t += "[Slide" + std::to_string(slide) + "]\nobject M:Music\n  object S:TSoundComment\n    FileName=" + file +
         "\n    Duration=" + std::to_string(duration) + "\n  end\nend\n";
  return t;
}

const std::string kSong =
    "object T:TMusicTrack\n  object a:TMusicItem\n    FileName=song.mp3\n    Duration=20000\n  end\nend\n";

// Lets the player's thread take at least one whole step at the current output time.
void Settle(TKroMusicPlayer* player) {
  // Leaves the end time at 1e12, so a test that needs a nearer end has to set it after settling.
  player->SetEndTime(1e12);
  player->SetEndTime(1e12);
  SleepMs(20);
}

}  // namespace

// ---- Loader -----------------------------------------------------------------------------

TEST(MusicLoader, OpensChannelsAndSendsEveryOneBack) {
  auto out = MakeRef<FakeOutput>();
  out->Lengths["song.wav"] = 4000;
  out->Failing.insert("missing.wav");
  Replies replies;
  auto loader = MakeRef<TMusicLoader>(nullptr, out.Get(), replies.Queue.Get());
  auto list = MakeRef<TChannelOperator>();
  ASSERT_TRUE(loader->Start());
  // The item id -1 is what marks this channel as cancelled. Its sound could be opened, so a
  // missing audio channel can only come from the mark.
  auto cancelled = Channel(list.Get(), -1, "song.wav", 0, 0, 1000);
  // Asks to play until 20000, but 3000 ms remain after offset 1000 of a 4000 ms sound, so the
  // loader is expected to pull the end back to 5000 + 3000 = 8000.
  auto timed = Channel(list.Get(), 4, "song.wav", 1000, 5000, 20000);
  auto failed = Channel(list.Get(), 5, "missing.wav", 0, 0, 1000);
  for (auto& ch : {cancelled, timed, failed})
    loader->Messages()->PostEvent(kMsgCreateChannel, Create<TChannelContainer>(ch.Get()));
  ASSERT_TRUE(replies.WaitFor(3));
  for (auto& [id, ch] : replies.Got) EXPECT_EQ(id, kMsgChannelReady);
  // Replies arrive in the order of the requests, even when a request was skipped.
  EXPECT_EQ(replies.Got[0].second, cancelled);
  EXPECT_FALSE(cancelled->AudioChannel) << "a cancelled channel is not opened";
  ASSERT_TRUE(timed->AudioChannel);
  EXPECT_EQ(timed->EndTime, 8000) << "4000 ms from offset 1000, started at 5000";
  EXPECT_FALSE(failed->AudioChannel);
  // Three requests led to two attempts: the cancelled one never reached the output, the missing
  // file did.
  EXPECT_EQ(out->Find("create").size(), 2u);

  // A handed-back channel whose last reference is the message's is freed on the
  // loader, and its audio channel with it.
  Ref<TChannel> audio = timed->AudioChannel;
  // Got still holds a reference to the timed channel, which would keep it alive after the loader
  // has let go.
  replies.Got.clear();
  loader->Messages()->PostEvent(kMsgReleaseChannel, Create<TChannelContainer>(timed.Get()));
  timed = nullptr;
  // The count falls to the test's own reference once the loader has freed the channel.
  EXPECT_TRUE(WaitUntil([&] { return audio->RefCount() == 1; }));
  loader->StopAndWait();
}

TEST(MusicLoader, LoadFromDiskOpensThatPathAlone) {
  // The clock value in the name keeps runs from sharing a file.
  const std::string path = "/tmp/qv-loader-" + std::to_string(GetClockMs()) + ".bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fputs("hello", f);
  std::fclose(f);
  auto accessor = Ref<TFileAccessor>::Adopt(Create<TEmptyShowAccessor>(640, 480));
  auto out = MakeRef<FakeOutput>();
  {
    // Constructing the loader is enough to install the opener, since its thread is never started
    // here. The inner scope frees the loader so that the removal of the opener can be checked
    // afterwards.
    auto loader = MakeRef<TMusicLoader>(accessor.Get(), out.Get(), nullptr);
    ASSERT_TRUE(out->StreamOpener);
    // OpenStream hands over a reference, so it is adopted rather than counted again.
    auto disk = Ref<TStream>::Adopt(out->OpenStream(u"LoadFromDisk:" + UTF8ToUnicode(path)));
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->GetSize(), 5);
    EXPECT_FALSE(out->OpenStream(UTF8ToUnicode(path))) << "without the prefix: the show's own files only";
  }
  EXPECT_FALSE(out->StreamOpener) << "a freed loader leaves no opener behind";
  std::remove(path.c_str());
}

// ---- Player -------------------------------------------------------------------------------

TEST(MusicPlayer, PlayTimeFollowsTheOutputAndStopsAtTheEnd) {
  FakeFactory fake;
  fake.Out->Time = 50000;
  auto show = Show(Project("", "", {10000, 20000}));
  auto player = MakeRef<TKroMusicPlayer>(show.Get(), false);
  ASSERT_EQ(player->Output(), fake.Out.Get());
  ASSERT_TRUE(player->Start());
  // Ties music time 3000 to output time 50000, which puts music time 0 at output time 47000. At
  // 50500 the music is therefore at 3500.
  player->SetTime(3000, 20000);
  EXPECT_EQ(player->LastEndTimeTold(), 20000);
  EXPECT_EQ(player->PlayTime(), 3000);
  player->SetPlaying(true);
  // Must come before SetEndTime(10000) below, because settling moves the end out to 1e12.
  Settle(player.Get());
  fake.Out->Time = 50500;
  EXPECT_EQ(player->PlayTime(), 3500);
  // Music time would be 12000 here, 2000 past the end set on the next line.
  fake.Out->Time = 47000 + 12000;
  player->SetEndTime(10000);
  EXPECT_EQ(player->PlayTime(), 10000) << "never past the end time";
  player->StopAndWait();
}

TEST(MusicPlayer, SoundCommentStartsInsideItsSoundAfterASeek) {
  FakeFactory fake;
  fake.Out->Time = 100000;
  // Slide 2 starts at 2000, so its 4000 ms comment sounds until 6000. The seek to 3000 lands 1000
  // ms inside it.
  auto show = Show(Project("", "", {2000, 8000, 10000}, {{2, "voice.wav", 4000}}));
  auto player = MakeRef<TKroMusicPlayer>(show.Get(), false);
  ASSERT_TRUE(player->Start());
  player->SetTime(3000, 1e12);
  player->SetPlaying(true);
  ASSERT_TRUE(WaitUntil([&] { return !fake.Out->Find("play").empty(); }));
  auto creates = fake.Out->Find("create");
  ASSERT_FALSE(creates.empty());
  EXPECT_EQ(creates.back().Label, "voice.wav");
  EXPECT_EQ(creates.back().At, 1000) << "1000 ms into its sound";
  EXPECT_EQ(fake.Out->Find("play")[0].At, 100000) << "at once";

  // With 20 ms left the sound must still play. Together with the check at 2990 this pins the stop
  // to between 20 and 10 ms before the end.
  fake.Out->Time = 100000 + 2980;  // music time 5980
  Settle(player.Get());
  EXPECT_TRUE(fake.Out->Find("pause").empty());
  fake.Out->Time = 100000 + 2990;  // 10 ms before its end at 6000
  ASSERT_TRUE(WaitUntil([&] { return !fake.Out->Find("pause").empty(); }));
  EXPECT_EQ(fake.Out->Find("pause")[0].At, 100000 + 2990);
  player->StopAndWait();
}

TEST(MusicPlayer, FailedCommentChannelDoesNotHoldTheShow) {
  FakeFactory fake;
  // Has to be set before the player starts, as its loader may ask for the sound right away.
  fake.Out->Failing.insert("gone.wav");
  auto show = Show(Project("", "", {2000, 8000}, {{1, "gone.wav", 1500}}));
  auto player = MakeRef<TKroMusicPlayer>(show.Get(), false);
  ASSERT_TRUE(player->Start());
  player->SetTime(0, 1e12);
  EXPECT_TRUE(WaitUntil([&] { return player->IsReady(); })) << "the comment's missing sound is not waited for";
  player->SetPlaying(true);
  Settle(player.Get());
  EXPECT_TRUE(fake.Out->Find("play").empty());
  player->StopAndWait();

  // The channel itself never becomes ready; only its item stops waiting for it.
  auto comment = MakeRef<TPlayComment>(player.Get(), 99);
  auto failed = MakeRef<TKroChannel>(player->StartList());
  // The channel has no AudioChannel, which is the state in which the loader sends back a sound it
  // could not open.
  comment->ChannelReady(failed.Get());
  EXPECT_EQ(failed->Ready, 0);
  EXPECT_TRUE(comment->IsReady());
}

TEST(MusicPlayer, SyncedRepeatingShowStartsANewSequenceEachPass) {
  FakeFactory fake;
  fake.Out->Time = 0;
  auto show = Show(Project("opt_syncmode=1\nopt_repeat=repeat\n", kSong, {10000, 20000, 30000}));
  auto player = MakeRef<TKroMusicPlayer>(show.Get(), false);
  ASSERT_TRUE(player->Start());
  player->SetTime(0, 1e12);
  ASSERT_TRUE(WaitUntil([&] { return player->IsReady(); }));
  player->SetPlaying(true);
  // Covers two full passes of 30000 ms and the start of a third. An event carries the clock value
  // at which it was logged, so the steps have to hit 30000 and 60000 exactly, and each must settle
  // before the clock moves on. The song lasts 20000 ms, so each pass ends in 10000 ms without it.
  for (int t = 0; t <= 61000; t += 1000) {
    fake.Out->Time = t;
    Settle(player.Get());
  }
  std::vector<double> starts;
  // Filters by label so that other sounds cannot disturb the list of starts.
  for (auto& e : fake.Out->Find("play"))
    if (e.Label == "song.mp3") starts.push_back(e.At);
  EXPECT_EQ(starts, (std::vector<double>{0, 30000, 60000}));
  player->StopAndWait();
}

TEST(MusicPlayer, PausingStopsASyncedSequenceWhileAnUnsyncedOnePlaysOn) {
  struct {
    const char* keys;
    bool stops;
  } cases[] = {{"opt_syncmode=1\n", true}, {"", false}};
  for (auto& c : cases) {
    // A new output for each case, so a pause logged in the first cannot count in the second.
    FakeFactory fake;
    fake.Out->Time = 1000;
    auto show = Show(Project(c.keys, kSong, {30000}));
    auto player = MakeRef<TKroMusicPlayer>(show.Get(), false);
    ASSERT_TRUE(player->Start());
    player->SetTime(0, 1e12);
    ASSERT_TRUE(WaitUntil([&] { return player->IsReady(); }));
    player->SetPlaying(true);
    ASSERT_TRUE(WaitUntil([&] { return !fake.Out->Find("play").empty(); })) << c.keys;
    fake.Out->Time = 3000;
    Settle(player.Get());
    player->SetPlaying(false);
    // Gives the thread time to pause the song, or to show that it leaves it playing.
    Settle(player.Get());
    EXPECT_EQ(!fake.Out->Find("pause").empty(), c.stops) << c.keys;
    player->StopAndWait();
  }
}

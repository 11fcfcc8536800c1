/*
 * Builds shows from project text in memory and checks what the music source derives from them: the
 * repeating play list, the slide times and the length of a slide's sound comment. Neither a thread
 * nor an audio output takes part. The text numbers slides from 1 while SlideInfo counts from 0, so
 * SlideInfo(1) is slide 2.
 */
#include "playback/MusicSource.h"

#include <gtest/gtest.h>

#include "core/ByteString.h"
#include "data/IniFile.h"

using namespace qv;

namespace {

Ref<TKroSource> Show(const std::string& text) {
  auto tree = MakeRef<TIniFile>();
  EXPECT_TRUE(tree->LoadFromText(TByteString::FromBytes(text)));
  return Ref<TKroSource>::Adopt(Create<TKroSource>(nullptr, tree.Detach(), true));
}

// Six slides of 5000 ms; comments (slide number, duration) on the slides given.
std::string Project(const std::string& mainKeys, const std::string& musicBody,
                    const std::vector<std::pair<int, int>>& comments) {
  std::string t = "[Main]\n" + mainKeys + "object Music:Music\n" + musicBody + "end\n[Times]\nopt_slidescount=6\n";
  // The position is the slide's end: slide 3 runs from 10000 to 15000.
  for (int i = 1; i <= 6; ++i) t += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(5000 * i) + "\n";
  for (auto& [slide, duration] : comments)
    t += "[Slide" + std::to_string(slide) + "]\nobject M:Music\n  object S:TSoundComment\n    FileName=voice" +
         std::to_string(slide) + ".wav\n    Duration=" + std::to_string(duration) + "\n  end\nend\n";
  return t;
}

const std::string kTrack =
    "object T:TMusicTrack\n  object a:TMusicItem\n    FileName=a.mp3\n    Duration=7000\n  end\nend\n"
    "object O:TMusicOptions\n  IsRepeat=1\nend\n";

}  // namespace

TEST(MusicPlayList, EntriesRepeatOverWholePassesAndTheArrayGrows) {
  auto list = MakeRef<TPlayList>();
  EXPECT_TRUE(list->GetEntry(0).Name.empty()) << "no entries: an empty entry";
  list->Add(u"song", 60000);
  // With a single entry, index 2 means its third pass, which starts after two full lengths of
  // 60000.
  TPlayEntry e = list->GetEntry(2);
  EXPECT_EQ(e.Name, u"song");
  EXPECT_EQ(e.Start, 120000);
  EXPECT_EQ(e.Length, 60000);
  EXPECT_EQ(list->Capacity(), 1);
  // The second entry takes the capacity from 1 straight to 8, and it doubles from there when the
  // ninth entry needs room.
  list->Add(u"b", 1000);
  EXPECT_EQ(list->Capacity(), 8);
  for (int i = 0; i < 6; ++i) list->Add(u"c", 1000);
  EXPECT_EQ(list->Capacity(), 8);
  EXPECT_EQ(list->Add(u"ninth", 1000), 8);
  EXPECT_EQ(list->Capacity(), 16);
  // One entry of 60000 and seven of 1000 come before the ninth, which gives 67000 and a total of
  // 68000.
  EXPECT_EQ(list->GetEntry(8).Start, 67000);
  // Index 10 wraps round the nine entries to entry 1, which starts at 60000 within its pass.
  EXPECT_EQ(list->GetEntry(9 + 1).Start, 68000 + 60000) << "second pass of entry 1";
}

TEST(MusicSource, DisabledMusicHasNoMusicAndNoSlideComments) {
  // Both a track and a comment on slide 2 are present, so the empty results can come from
  // music_disable alone.
  auto show = Show(Project("", "music_disable=1\n" + kTrack, {{2, 4000}}));
  auto source = MakeRef<TKroMusicSource>(show.Get());
  EXPECT_EQ(source->HasMusic, 0);
  EXPECT_EQ(source->SlideInfoCount(), 0);
  EXPECT_EQ(source->MusicList(), nullptr);
}

TEST(MusicSource, MusicListAndSlideInfos) {
  auto show = Show(Project("opt_syncmode=1\n", kTrack, {}));
  auto source = MakeRef<TKroMusicSource>(show.Get());
  EXPECT_EQ(source->HasMusic, 1);
  EXPECT_EQ(source->SyncMode, 1);
  ASSERT_TRUE(source->MusicList());
  EXPECT_EQ(source->MusicList()->Count(), 1);
  EXPECT_EQ(source->MusicList()->TotalLength(), 7000);
  EXPECT_EQ(source->MusicList()->Loops, 1);
  ASSERT_EQ(source->SlideInfoCount(), 6);
  EXPECT_EQ(source->SlideInfo(0)->NextSlide, 1);
  EXPECT_EQ(source->SlideInfo(4)->NextSlide, 5);
  EXPECT_EQ(source->SlideInfo(5)->NextSlide, 0) << "the last slide's next slide";
  EXPECT_EQ(source->SlideInfo(2)->Times.Start, 10000);
  EXPECT_EQ(source->SlideInfo(2)->Times.End, 15000);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(source->SlideInfo(i)->SoundName.empty());
}

TEST(MusicSource, SoundCommentLengthIsBoundedBySlidesOrTheNextComment) {
  struct {
    const char* name;
    std::string keys;
    std::vector<std::pair<int, int>> comments;
    // The sound starts with slide 2 at 5000. Played fully with a later comment on slide 5, it is
    // bounded by the end of slide 4 at 20000, so 15000 of the 60000 ms remain. Without a later
    // comment the show's end at 30000 leaves 25000.
    double slide2Length;
  } cases[] = {
      {"cut to its own 5000 ms slide", "", {{2, 8000}}, 5000},
      {"a short comment keeps its length", "", {{2, 3000}}, 3000},
      {"played fully: up to the slide before the next comment", "opt_fullyplaysound=1\n", {{2, 60000}, {5, 1000}},
       20000 - 5000},
      {"played fully: to the end of the show without a later comment", "opt_fullyplaysound=1\n", {{2, 60000}},
       30000 - 5000},
  };
  for (auto& c : cases) {
    auto show = Show(Project(c.keys, kTrack, c.comments));
    auto source = MakeRef<TKroMusicSource>(show.Get());
    ASSERT_EQ(source->SlideInfoCount(), 6) << c.name;
    TSlideMusicInfo* info = source->SlideInfo(1);
    EXPECT_FALSE(info->SoundName.empty()) << c.name;
    EXPECT_EQ(info->SoundLength, c.slide2Length) << c.name;
    EXPECT_EQ(info->SoundOffset, 0) << c.name;
    EXPECT_TRUE(source->SlideInfo(0)->SoundName.empty()) << c.name;
  }
}

/*
 * Checks how music tracks are loaded from a project tree, placed in time, edited and saved again.
 * MusicText writes the project text from a short notation, Parse turns it into a tree, and Load
 * computes the start of every item from durations, crosses and pauses. Items can also be linked to
 * a slide through a GUID, in which case they are placed from the slide's start, so slide count,
 * times and links must be set before Load. Saved trees are loaded again to show that the placement
 * and the flags survive.
 */
#include "project/TrackList.h"

#include <gtest/gtest.h>

#include <climits>

#include "data/IniFile.h"
#include "data/IniTestUtil.h"

namespace qv {
namespace {

using initest::Parse;
using initest::Written;

// A music object with one track per entry; each entry is the item lines of that track
// (items separated by "|").
std::string MusicText(std::initializer_list<std::string> tracks, const std::string& extra = "") {
  std::string text = "[Main]\nobject Music:Music\n" + extra;
  int t = 0;
  for (const std::string& track : tracks) {
    text += " object Track" + std::to_string(t++) + ":TMusicTrack\n";
    size_t start = 0;
    int k = 1;
    // The comparison includes the end of the text, so an empty track text still gives one item
    // that has only a file name.
    while (start <= track.size()) {
      size_t bar = track.find('|', start);
      std::string item = track.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
      text += "  object Item" + std::to_string(k++) + ":TMusicItem\n   FileName=m.mp3\n";
      size_t ls = 0;
      while (ls < item.size()) {
        // Every blank starts a new line of the item, so "Duration=8000 Cross=2000" gives two keys.
        // A value in this notation therefore cannot contain a blank.
        size_t sp = item.find(' ', ls);
        text += "   " + item.substr(ls, sp == std::string::npos ? std::string::npos : sp - ls) + "\n";
        ls = sp == std::string::npos ? item.size() : sp + 1;
      }
      text += "  end\n";
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    text += " end\n";
  }
  return text + "end\n";
}

TIniList* Music(TIniFile* tree) { return tree->FindSection(u"Main")->FindObject(u"Music"); }

std::vector<int32_t> Starts(TTrackFileList* track) {
  std::vector<int32_t> out;
  for (const TTrackFile& item : track->Items) out.push_back(item.Start);
  return out;
}

TEST(TrackList, ItemsArePlacedByCrossAndPause) {
  struct Case {
    const char* what;
    std::string items;
    std::vector<int32_t> starts;
    int32_t end;
  } cases[] = {
      {"cross-fade into the second", "Duration=10000|Duration=8000 Cross=2000", {0, 8000}, 16000},
      {"pause after the first", "Duration=3000|Duration=1000 CrossMode=1 Pause=500", {0, 3500}, 4500},
      {"cross larger than the reference", "Duration=1000|Duration=500 Cross=5000", {0, 0}, 500},
      {"cross on the first item", "Duration=1000 Cross=300", {0}, 1000},
      {"negative pause sorts the track", "Duration=4000|Duration=1000 CrossMode=1 Pause=-4000", {0, 0}, 1000},
      {"sums beyond 32 bits stay in range", "Duration=2147483000|Duration=5 CrossMode=1 Pause=2147483000",
       {0, INT32_MAX}, INT32_MAX},
  };
  // With a cross, the start is the end of the item before less the cross: 10000 - 2000 = 8000, and
  // 8000 more gives the end 16000. With CrossMode=1 the pause is added instead: 3000 + 500 = 3500.
  // Starts are held between 0 and INT32_MAX. TrackEnd is the end of the last item, even when an
  // earlier one plays longer: 1000 with a cross of 5000 gives start 0 and end 500.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ref<TIniFile> tree = Parse(MusicText({c.items}));
    Ref<TTrackList> list = MakeRef<TTrackList>();
    EXPECT_TRUE(list->Load(Music(tree.Get()), false));
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ(Starts(list->GetTrack(0)), c.starts);
    EXPECT_EQ(list->GetTrack(0)->TrackEnd, c.end);
    EXPECT_EQ(list->LongestEnd, c.end);
  }
}

// Slides starting at 0, 20000 and 30000 ms; the item {L} is linked to the second.
Ref<TTrackListAuto> SlideTable() {
  Ref<TTrackListAuto> list = MakeRef<TTrackListAuto>();
  list->SetSlideCount(3);
  list->SetSlideTimes({0, 20000, 30000}, 3);
  list->SetSlideLinks(1, u"{L}");
  return list;
}

TEST(TrackList, LinkedItemsStartAtTheirSlideAndAreWrittenBackRelativeToIt) {
  Ref<TIniFile> tree =
      Parse(MusicText({"Duration=3000|GUID={L} CrossMode=1 Pause=700 Duration=5000|Duration=1000 Cross=200"}));
  Ref<TTrackListAuto> list = SlideTable();
  ASSERT_TRUE(list->Load(Music(tree.Get()), false));
  TTrackFileList* track = list->GetTrack(0);
  // The linked item's pause counts from its slide and not from the item before: 20000 + 700 =
  // 20700. The third item is not linked and follows as usual: 20700 + 5000 - 200 = 25500.
  EXPECT_EQ(Starts(track), (std::vector<int32_t>{0, 20700, 25500}));
  EXPECT_EQ(track->Items[1].SlideIndex, 1);
  EXPECT_EQ(track->LinkedCount, 1);
  EXPECT_TRUE(list->HasLinked);

  // The slide moves: the linked item and its follower move with it.
  Ref<TIniFile> saved = MakeRef<TIniFile>();
  // The pause must be written as the distance from the slide, 700, and not as an absolute time.
  // Otherwise the item would not move when the slide does.
  list->Save(saved->GetSection(u"Main"));
  TIniObject* linked = saved->FindSection(u"Main")->FindObject(u"Track0")->FindObject(u"Item2");
  EXPECT_EQ(linked->ReadString(u"CrossMode", u""), u"1");
  EXPECT_EQ(linked->ReadString(u"Pause", u""), u"700");
  Ref<TTrackListAuto> moved = MakeRef<TTrackListAuto>();
  moved->SetSlideCount(3);
  moved->SetSlideTimes({0, 10000, 30000}, 3);
  moved->SetSlideLinks(1, u"{L}");
  ASSERT_TRUE(moved->Load(saved->FindSection(u"Main"), false));
  // With the slide at 10000 the linked item starts at 10700, and its follower at 10700 + 5000 -
  // 200 = 15500.
  EXPECT_EQ(Starts(moved->GetTrack(0)), (std::vector<int32_t>{0, 10700, 15500}));

  // A link to a slide past the count is no link.
  Ref<TTrackListAuto> fewer = SlideTable();
  // Slide 1 still has its link text but now lies outside the count, so the item falls back to
  // ordinary placement: 3000 + 700 = 3700, then 3700 + 5000 - 200 = 8500.
  fewer->SetSlideCount(1);
  ASSERT_TRUE(fewer->Load(Music(tree.Get()), false));
  EXPECT_EQ(Starts(fewer->GetTrack(0)), (std::vector<int32_t>{0, 3700, 8500}));
  EXPECT_FALSE(fewer->HasLinked);
}

TEST(TrackList, OptionsAndTrackFlagsRoundTrip) {
  Ref<TTrackList> plain = MakeRef<TTrackList>();
  Ref<TIniFile> tree = Parse(MusicText({"Duration=1000"}));
  ASSERT_TRUE(plain->Load(Music(tree.Get()), false));
  EXPECT_EQ(plain->MuteVolume, 100);
  EXPECT_FALSE(plain->Repeat);
  plain->Save(Music(tree.Get()));
  // With every option at its default, Save writes no Options object at all.
  EXPECT_EQ(Music(tree.Get())->FindObject(u"Options"), nullptr);

  struct Case {
    std::string options;
    int32_t mute;
    bool repeat;
  } cases[] = {
      {" object Options:TMusicOptions\n  IsRepeat=1\n end\n", 100, true},
      {" object Options:TMusicOptions\n  IsMute=1\n  MuteVolume=40\n end\n", 40, false},
      {" object Options:TMusicOptions\n  IsMute=0\n  MuteVolume=40\n end\n", 100, false},
      {" object Options:TMusicOptions\n  IsMute=1\n end\n", 0, false},
  };
  // MuteVolume is taken only when IsMute is 1, and otherwise stays at 100. With IsMute set and no
  // volume given it is 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Ref<TIniFile> t = Parse(MusicText({"Duration=1000"}, c.options));
    Ref<TTrackList> list = MakeRef<TTrackList>();
    ASSERT_TRUE(list->Load(Music(t.Get()), false));
    EXPECT_EQ(list->MuteVolume, c.mute);
    EXPECT_EQ(list->Repeat, c.repeat);
    list->Save(Music(t.Get()));
    Ref<TTrackList> back = MakeRef<TTrackList>();
    // The tree goes through text and back here, so the values must really have been written. The
    // parsed tree is a temporary that ends with this statement, and the checks below read only the
    // list's own fields.
    ASSERT_TRUE(back->Load(Music(Parse(Written(t.Get())).Get()), false));
    EXPECT_EQ(back->MuteVolume, c.mute);
    EXPECT_EQ(back->Repeat, c.repeat);
  }
}

TEST(TrackList, OnlyTheFirstCommentsTrackIsTheCommentsTrack) {
  Ref<TIniFile> tree = Parse(
      "[Main]\nobject Music:Music\n"
      " object Comments:TMusicTrack\n  object I:TMusicItem\n   FileName=a.wav\n  end\n end\n"
      " object Comments:TMusicTrack\n  IsMute=1\n  Locked=1\n  FileName=b.mp3\n"
      "  object I:TMusicItem\n   FileName=b.wav\n  end\n end\n"
      " object comments:TMUSICTRACK\n  object I:tmusicitem\n   FileName=c.wav\n  end\n end\n"
      "end\n");
  Ref<TTrackList> list = MakeRef<TTrackList>();
  ASSERT_TRUE(list->Load(Music(tree.Get()), false));
  ASSERT_EQ(list->Count(), 3);
  // The class name matches without regard to case, so the third object is loaded as a track, but
  // its lower case name keeps it from being the comments track.
  EXPECT_TRUE(list->GetTrack(0)->IsComments);
  EXPECT_FALSE(list->GetTrack(1)->IsComments);
  EXPECT_FALSE(list->GetTrack(2)->IsComments) << "the name compares with case";
  EXPECT_TRUE(list->GetTrack(1)->Mute);
  EXPECT_TRUE(list->GetTrack(1)->Locked);
  EXPECT_EQ(list->GetTrack(1)->FileName, u"b.mp3");

  list->Save(Music(tree.Get()));
  Ref<TIniFile> back = Parse(Written(tree.Get()));
  TIniList* music = Music(back.Get());
  EXPECT_NE(music->FindObject(u"Comments"), nullptr);
  // Tracks other than the comments track are saved under their index, so the second object named
  // Comments becomes Track1. This keeps a later load from meeting two tracks with that name.
  EXPECT_NE(music->FindObject(u"Track1"), nullptr);
  EXPECT_NE(music->FindObject(u"Track2"), nullptr);
  Ref<TTrackList> again = MakeRef<TTrackList>();
  ASSERT_TRUE(again->Load(music, false));
  EXPECT_TRUE(again->GetTrack(0)->IsComments);
  EXPECT_TRUE(again->GetTrack(1)->Mute);
  EXPECT_FALSE(again->GetTrack(2)->Mute);
}

TEST(TrackList, UnknownObjectsAndItemsWithoutFileReportFalseAndKeepTheRest) {
  Ref<TIniFile> tree = Parse(
      "[Main]\nobject Music:Music\n"
      " object Odd:Something\n end\n"
      " object T:TMusicTrack\n"
      "  object I:TMusicItem\n   Duration=abc\n  end\n"
      "  object X:NotAnItem\n  end\n"
      "  object J:TMusicItem\n   FileName=b.wav\n   Duration=1000\n   Volume=50\n  end\n"
      " end\n"
      "end\n");
  Ref<TTrackList> list = MakeRef<TTrackList>();
  // False reports that something was not understood, yet whatever could be read stays in the list.
  // The unknown objects are dropped, while the item without a file is kept, and its Duration=abc
  // is read as 0.
  EXPECT_FALSE(list->Load(Music(tree.Get()), false));
  ASSERT_EQ(list->Count(), 1);
  ASSERT_EQ(list->GetTrack(0)->Count(), 2);
  EXPECT_EQ(list->GetTrack(0)->Items[0].Duration, 0);
  EXPECT_EQ(list->GetTrack(0)->Items[1].Volume, 50);
  // A null source is a success that empties the list.
  EXPECT_TRUE(list->Load(nullptr, false));
  EXPECT_EQ(list->Count(), 0);
}

TEST(TrackList, AppendingContinuesEachTrackFromItsEnd) {
  Ref<TTrackList> list = MakeRef<TTrackList>();
  Ref<TIniFile> first = Parse(MusicText({"Duration=3000", "Duration=500"}, " object Options:TMusicOptions\n  IsRepeat=1\n end\n"));
  ASSERT_TRUE(list->Load(Music(first.Get()), false));
  Ref<TIniFile> more = Parse(MusicText({"Duration=1000 Cross=500", "Duration=100", "Duration=200"},
                                       " object Options:TMusicOptions\n  IsMute=1\n  MuteVolume=5\n end\n"));
  // The appended options make the result false and change nothing: Repeat stays on and the volume
  // stays 100. The tracks are still added.
  EXPECT_FALSE(list->Load(Music(more.Get()), true)) << "options cannot be appended";
  EXPECT_TRUE(list->Repeat);
  EXPECT_EQ(list->MuteVolume, 100);
  ASSERT_EQ(list->Count(), 3);
  // Tracks are joined by position. The first ended at 3000, so its new item starts at 3000 - 500 =
  // 2500 and ends at 3500, which is also the longest end. The third has no track to join and
  // starts at 0.
  EXPECT_EQ(Starts(list->GetTrack(0)), (std::vector<int32_t>{0, 2500}));
  EXPECT_EQ(Starts(list->GetTrack(1)), (std::vector<int32_t>{0, 500}));
  EXPECT_EQ(Starts(list->GetTrack(2)), (std::vector<int32_t>{0}));
  EXPECT_EQ(list->LongestEnd, 3500);
}

TEST(TrackList, AddedLinkedItemsKeepTheirPlacementRelativeToTheSlide) {
  Ref<TTrackListAuto> list = SlideTable();
  TTrackFileList* track = list->InsertTrack(0);
  TTrackFile item;
  item.FileName = u"c.wav";
  item.Duration = 2000;
  item.Cross = 25000;  // before the show's start: clipped to 0
  int32_t at = list->AddLinkedItem(track, item, 1, true, true);
  ASSERT_EQ(at, 0);
  // This refers to the element inside Items, so it is read only before the next item is added.
  const TTrackFile& added = track->Items[0];
  EXPECT_EQ(added.Start, 0);
  EXPECT_EQ(added.CrossMode, 0);
  // The slide starts at 20000, and 20000 - 25000 would lie before the show, so the start becomes
  // 0. The cross is cut to 20000 to match, so that slide start less cross gives the same place
  // again.
  EXPECT_EQ(added.Cross, 20000);
  EXPECT_EQ(added.GUID.front(), u'{');
  // The item came without a GUID and was given one, which is added behind the links the slide
  // already had.
  EXPECT_EQ(list->GetSlideLinks(1), u"{L}" + added.GUID);

  item.Cross = 0;
  item.CrossMode = 1;
  item.Pause = 300;
  int32_t second = list->AddLinkedItem(track, item, 2, true, true);
  // The pause counts from slide 2, so 30000 + 300 = 30300, whatever the first item's length. The
  // returned index is used because the item's place in the track is not assumed.
  EXPECT_EQ(track->Items[static_cast<size_t>(second)].Start, 30300);

  // A copy of the text is needed, as the item's own GUID is about to be replaced.
  const std::u16string old = track->Items[0].GUID;
  EXPECT_EQ(list->RenewItemGuid(track, 0), 1);
  EXPECT_NE(track->Items[0].GUID, old);
  // The slide's link changes together with the item and the unrelated {L} stays. An old GUID left
  // here would break the link on the next load.
  EXPECT_EQ(list->GetSlideLinks(1), u"{L}" + track->Items[0].GUID);

  EXPECT_EQ(list->RemoveLinkedItems(true), 2);
  EXPECT_EQ(list->Count(), 0) << "a track left empty goes";
}

}  // namespace
}  // namespace qv

/*
 * Edits small in-memory shows and checks what the undo recorder and the recovery writer make of
 * them. The fixture loads text into the project tree, binds the slides to it, gives the project a
 * recorder and takes a first snapshot. A test then changes slides, calls Snapshot to record the
 * change, and moves through the recorded states with Undo, Redo or GoToStep. Results are read both
 * from the tree by section name and from the slide objects, since the two must agree after a jump.
 * The recovery tests also install a global writer with a hand-driven clock, which TearDown removes
 * again.
 */
#include "project/KroUndo.h"

#include <gtest/gtest.h>

#include "core/Paths.h"
#include "core/SysUtils.h"
#include "data/IniFile.h"
#include "project/IniUndo.h"
#include "project/KroProgram.h"
#include "project/KroProject.h"
#include "project/ProjectTestUtil.h"
#include "project/Slides.h"

namespace qv {
namespace {

using qvtest::TEnvGuard;

// Three slides A, B, C of 5000, 3000 and 4000 ms; the transitions into them 1000, 700, 900.
const std::string kThree =
    "[Main]\r\nobject TheEffect:AnEffect\r\n  time=2000\r\n  object fade:crossfade\r\n    key=checked\r\n  end\r\nend\r\n"
    "[Slide1]\r\nTag=A\r\nobject TheEffect:AnEffect\r\n  ref=fade\r\n  time=1000\r\nend\r\n"
    "[Slide2]\r\nTag=B\r\nobject TheEffect:AnEffect\r\n  ref=fade\r\n  time=700\r\nend\r\n"
    "[Slide3]\r\nTag=C\r\nobject TheEffect:AnEffect\r\n  ref=fade\r\n  time=900\r\nend\r\n"
    "[Times]\r\nopt_slidescount=3\r\nopt_synchpos1=5000\r\nopt_synchpos2=8000\r\nopt_synchpos3=12000\r\n";

class KroUndoTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Undo dangles from here on, as the project owns the recorder. The writer is global, so it has
    // to be uninstalled too, or the next test would run with this test's file name and clock.
    Project = nullptr;
    SetAutoRecoveryWriter(nullptr);
    ReleaseKroProgram();
  }

  // The project with a recording undo holding its first state.
  void Open(const std::string& text) {
    // A test may open several times: the assignment drops the previous project, and the recorder
    // pointer is renewed below before anything uses it.
    Project = MakeRef<TKroProject>();
    Project->Tree()->LoadFromText(TByteString::FromBytes(text));
    Project->Slides()->BindToTree(Project->Tree());
    Undo = Create<TKroUndo>(Project.Get());
    // SetUndo hands back the recorder it replaces, which the caller must free. The new one belongs
    // to the project from here on.
    TRefObject::Free(Project->SetUndo(Undo));
    // This first state counts as a step, so one recorded edit gives a step count of 2.
    Undo->Snapshot();
  }

  // Tag goes through the section name and SlideTag through the slide's own section pointer. A
  // missing tag reads as "-", which no slide here uses.
  std::u16string Tag(const std::u16string& section) { return Tree()->ReadString(section, u"Tag", u"-"); }
  std::u16string SlideTag(int32_t i) { return TIniList::ReadString(Slides()->GetItem(i)->GetSection(), u"Tag", u"-"); }
  TByteString Id(const std::u16string& section) { return SectionUndoId(Tree()->FindSection(section)); }
  std::vector<int32_t> Durations() {
    std::vector<int32_t> d;
    for (int32_t i = 0; i < Slides()->GetCount(); ++i) d.push_back(Slides()->GetItem(i)->GetDuration());
    return d;
  }
  // Writes the time straight into the slide's section, so the effect manager's cache has to be
  // cleared for the new value to be seen. The slide must already have an object named TheEffect,
  // as the lookup is not checked.
  void SetTransition(int32_t slide, int32_t time) {
    Slides()->GetItem(slide)->GetSection()->FindObject(u"TheEffect")->WriteString(u"time", IntToText(time));
    Project->EffectManager()->ClearCache();
  }
  TIniFile* Tree() { return Project->Tree(); }
  TSlides* Slides() { return Project->Slides(); }

  // Must stay above the guards: their initialisers use it, and members are destroyed in reverse
  // order, so the environment is restored before the directory goes.
  qvtest::TTestDir Dir;
  TEnvGuard Home{"HOME", Dir.Sys("home")};
  TEnvGuard Config{"XDG_CONFIG_HOME", Dir.Sys("config")};
  TEnvGuard Docs{"XDG_DOCUMENTS_DIR", std::nullopt};
  Ref<TKroProject> Project;
  TKroUndo* Undo = nullptr;  // owned by the project
};

TEST_F(KroUndoTest, ExchangedSlidesRenameTheirSectionsAndUndoBringsTheOrderBack) {
  Open(kThree);
  // Taken before the exchange, because afterwards the same section names lead to the other slide's
  // contents.
  const TByteString idB = Id(u"Slide2"), idC = Id(u"Slide3");
  ASSERT_FALSE(idB.IsEmpty());
  Slides()->Exchange(1, 2);
  Undo->Snapshot();
  EXPECT_EQ(Tag(u"Slide2"), u"C");
  EXPECT_EQ(Tag(u"Slide3"), u"B");
  // Renamed, not copied: the contents keep their ids.
  EXPECT_TRUE(Id(u"Slide2").EqualsRange(idC));
  EXPECT_TRUE(Id(u"Slide3").EqualsRange(idB));
  // C now plays second and ends at 5000 + 4000 = 9000; B ended at 8000 in that place.
  EXPECT_EQ(Tree()->ReadInteger(u"Times", u"opt_synchpos2", 0), 9000);
  EXPECT_EQ(Undo->GetStepCount(), 2);

  ASSERT_TRUE(Undo->Undo());
  EXPECT_EQ(Tag(u"Slide2"), u"B");
  EXPECT_EQ(Tag(u"Slide3"), u"C");
  EXPECT_EQ(SlideTag(1), u"B");
  EXPECT_EQ(SlideTag(2), u"C");
  EXPECT_EQ(Slides()->GetItem(1)->GetSection(), Tree()->FindSection(u"Slide2")) << "slides bound to the tree";
  // Durations are the differences of the restored end times.
  EXPECT_EQ(Durations(), (std::vector<int32_t>{5000, 3000, 4000}));
  EXPECT_FALSE(Undo->Undo()) << "at the first state";

  ASSERT_TRUE(Undo->Redo());
  EXPECT_EQ(SlideTag(1), u"C");
  // From the redone end times 5000, 9000 and 12000.
  EXPECT_EQ(Durations(), (std::vector<int32_t>{5000, 4000, 3000}));
  EXPECT_FALSE(Undo->Redo()) << "at the last state";
}

TEST_F(KroUndoTest, OnlyMarkedSectionsGetNewIdsAndUnrecordedChangesAreReplacedOnAJump) {
  Open(kThree);
  const TByteString a = Id(u"Slide1"), b = Id(u"Slide2"), c = Id(u"Slide3");
  // Slides count from 0, so this marks [Slide2]. The mark alone leads to a new id at the snapshot,
  // although the contents are unchanged.
  Undo->MarkSlide(1);
  Undo->Snapshot();
  EXPECT_TRUE(Id(u"Slide1").EqualsRange(a));
  EXPECT_FALSE(Id(u"Slide2").EqualsRange(b));
  EXPECT_TRUE(Id(u"Slide3").EqualsRange(c));

  // A change marked but not recorded yet goes when jumping to a recorded step.
  Slides()->GetItem(0)->GetSection()->WriteString(u"Tag", u"X");
  Undo->MarkSlide(0);
  Undo->GoToStep(99);
  EXPECT_EQ(Tag(u"Slide1"), u"X") << "an unknown step changes nothing";
  // The recorded states all hold A in [Slide1], so X can go only if the jump puts the recorded
  // section back.
  Undo->GoToStep(1);
  EXPECT_EQ(Tag(u"Slide1"), u"A");
  EXPECT_EQ(SlideTag(0), u"A");
}

TEST_F(KroUndoTest, ASlideInsertedBeforeTheFirstBecomesTheFirstSection) {
  Open(kThree);
  // The new slide starts with a section of its own, which can be filled before the slide is in the
  // list.
  TSlide* fresh = Create<TSlide>();
  fresh->GetSection()->WriteString(u"Tag", u"N");
  Slides()->Insert(0, fresh);
  fresh->SetDuration(2000);
  Undo->Snapshot();
  EXPECT_EQ(Tag(u"Slide1"), u"N");
  EXPECT_EQ(Tag(u"Slide2"), u"A");
  EXPECT_EQ(Tag(u"Slide4"), u"C");
  EXPECT_EQ(Tree()->ReadInteger(u"Times", u"opt_slidescount", 0), 4);
  // 2000 + 5000 + 3000 + 4000 = 14000.
  EXPECT_EQ(Tree()->ReadInteger(u"Times", u"opt_synchpos4", 0), 14000);
  // The snapshot moved the section into the tree. The slide now points to it without owning it, so
  // it must not free it.
  EXPECT_FALSE(fresh->OwnsSection());
  EXPECT_EQ(fresh->GetSection(), Tree()->FindSection(u"Slide1"));

  // The pointer to the new slide is not used after this, as the restored list no longer holds that
  // slide.
  ASSERT_TRUE(Undo->Undo());
  EXPECT_EQ(Slides()->GetCount(), 3);
  EXPECT_EQ(SlideTag(0), u"A");
  EXPECT_EQ(Tree()->FindSection(u"Slide4"), nullptr);
  EXPECT_EQ(Durations(), (std::vector<int32_t>{5000, 3000, 4000}));
}

// The rewrite of [Times] before a snapshot keeps the section's id, and adds none.
TEST_F(KroUndoTest, TimesAreRewrittenFromTheDurationsKeepingTheSectionId) {
  Open(kThree);
  Tree()->WriteString(u"Times", u"undoid", u"7");
  // A leftover end time beyond the three slides, which the rewrite has to remove.
  Tree()->WriteString(u"Times", u"opt_synchpos9", u"1");
  Slides()->GetItem(1)->SetDuration(1000);
  Slides()->StoreTimes(Tree());
  EXPECT_EQ(Tree()->ReadString(u"Times", u"undoid", u""), u"7");
  EXPECT_EQ(Tree()->ReadString(u"Times", u"opt_synchpos9", u"-"), u"-");
  // 5000 + 1000 + 4000 = 10000, with the second slide shortened.
  EXPECT_EQ(Tree()->ReadInteger(u"Times", u"opt_synchpos3", 0), 10000);
  // Extract takes the item out of the section and leaves it to the caller to free.
  TRefObject::Free(Tree()->FindSection(u"Times")->Extract(Tree()->FindSection(u"Times")->FindValue(u"undoid")->Index()));
  Slides()->StoreTimes(Tree());
  EXPECT_EQ(Tree()->FindSection(u"Times")->FindValue(u"undoid"), nullptr);
}

TEST_F(KroUndoTest, AKeptFullDurationAbsorbsTheNextTransitionButNotBelowItsOwn) {
  struct Case {
    bool keep;
    bool ownDurationChanged;
    int32_t nextTransition;
    int32_t expected;
  } cases[] = {
      {true, false, 1500, 5000 + 700 - 1500},  // duration + next stays 5700
      {true, false, 5600, 1000},               // not below its own transition (1000)
      {true, true, 1500, 4000},                // a duration set by hand is kept
      {false, false, 1500, 5000},
  };
  // Each row opens a fresh show. Row one gives 5700 - 1500 = 4200; in row two 5700 - 5600 = 100
  // would be too short, so the slide's own transition of 1000 is the floor.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nextTransition);
    Open(kThree);
    Slides()->GetItem(0)->SetKeepDuration(c.keep);
    Undo->Snapshot();  // records 5000 + 700
    if (c.ownDurationChanged) Slides()->GetItem(0)->SetDuration(4000);
    SetTransition(1, c.nextTransition);
    Undo->Snapshot();
    EXPECT_EQ(Slides()->GetItem(0)->GetDuration(), c.expected);
    // The first slide starts at 0, so its end time equals its duration.
    EXPECT_EQ(Tree()->ReadInteger(u"Times", u"opt_synchpos1", 0), c.expected);
  }
}

TEST_F(KroUndoTest, RecoveryCopyIsWrittenAtMostEverySevenMinutes) {
  // Static, so that the lambda given as the clock can read it without a capture.
  static uint32_t now = 0;
  GetKroProgram()->SetBool(u":Main:sav_autorecovery:1", true);
  const std::u16string file = UTF8ToUnicode(Dir.Sys("recovery.kro"));
  auto* writer = Create<TAutoRecoveryWriter>(file);
  writer->Clock = [] { return now; };
  writer->OriginalFileName = u"/shows/holiday.kro";
  SetAutoRecoveryWriter(writer);
  auto big = MakeRef<TIniFile>();
  // Far longer than the small project, so a save that overwrote the file without shortening it
  // would leave a tail behind.
  big->LoadFromText(TByteString::FromBytes("[Main]\nname=" + std::string(4000, 'x') + "\n"));
  auto small = MakeRef<TIniFile>();
  small->LoadFromText(TByteString::FromBytes("[Main]\nname=small\n"));

  now = 1000;
  EXPECT_FALSE(SaveRecoveryIfDue(big.Get(), false)) << "the first call starts the clock";
  EXPECT_FALSE(FileExists(file));
  now = 1000 + kAutoRecoveryIntervalMs;
  // Exactly one interval is not enough: the time passed has to exceed it, as the next millisecond
  // shows.
  EXPECT_FALSE(SaveRecoveryIfDue(big.Get(), false));
  now += 1;
  EXPECT_TRUE(SaveRecoveryIfDue(big.Get(), false));
  EXPECT_TRUE(FileExists(file));
  now += 60000;
  EXPECT_FALSE(SaveRecoveryIfDue(big.Get(), false)) << "one minute after the last save";
  EXPECT_TRUE(SaveRecoveryIfDue(small.Get(), true)) << "forced";

  // The smaller copy replaced the larger one whole.
  auto read = MakeRef<TIniFile>();
  ASSERT_TRUE(read->LoadFromFile(file));
  EXPECT_EQ(read->ReadString(u"Main", u"name", u""), u"small");
  EXPECT_TRUE(read->ReadBool(u"RecoveryData", u"IsRecoveredProject", false));
  EXPECT_EQ(read->ReadString(u"RecoveryData", u"OriginalFN", u""), u"/shows/holiday.kro");
  EXPECT_EQ(small->FindSection(u"RecoveryData"), nullptr) << "the project itself is not marked";

  GetKroProgram()->SetBool(u":Main:sav_autorecovery:1", false);
  now += 10 * kAutoRecoveryIntervalMs;
  // The option wins over both a forced save and an interval long past.
  EXPECT_FALSE(SaveRecoveryIfDue(big.Get(), true)) << "the option is off";
}

TEST_F(KroUndoTest, AProjectChangeSavesTheRecoveryCopyWhenDue) {
  static uint32_t now = 0;
  GetKroProgram()->SetBool(u":Main:sav_autorecovery:1", true);
  const std::u16string file = UTF8ToUnicode(Dir.Sys("recovery.kro"));
  auto* writer = Create<TAutoRecoveryWriter>(file);
  writer->Clock = [] { return now; };
  SetAutoRecoveryWriter(writer);
  // The snapshot inside Open is the writer's first call, which starts its clock at 5 and writes
  // nothing.
  now = 5;
  Open(kThree);
  EXPECT_FALSE(FileExists(file));
  now += kAutoRecoveryIntervalMs + 1;
  Slides()->Exchange(0, 2);
  Undo->Snapshot();
  auto read = MakeRef<TIniFile>();
  ASSERT_TRUE(read->LoadFromFile(file));
  EXPECT_EQ(read->ReadString(u"Slide1", u"Tag", u""), u"C");

  // A recovery file that cannot be written leaves the edit recorded.
  writer->FileName = UTF8ToUnicode(Dir.Sys("missing/folder/recovery.kro"));
  auto* failing = Create<TAutoRecoveryWriter>(writer->FileName);
  failing->Clock = writer->Clock;
  SetAutoRecoveryWriter(failing);
  now += 1;
  Undo->MarkSlide(0);
  EXPECT_NO_THROW(Undo->Snapshot());
  EXPECT_EQ(Undo->GetStepCount(), 3);
}

}  // namespace
}  // namespace qv

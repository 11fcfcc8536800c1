/*
 * Tests an undo store that keeps the states of an ini tree in a stream. A snapshot stores section
 * blocks, a list of section names and a record with their positions; undo ids kept in the sections
 * tell which blocks later records can share. Going to a step reads the record and rebuilds the
 * tree, reusing live sections whose id matches. The caller therefore has to pass the sections it
 * changed, both when taking a snapshot and when moving between steps. Further tests cover the
 * packed name list, the file behind a store and damaged data.
 */
#include "project/IniUndo.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/FileStreams.h"
#include "core/TempFolders.h"
#include "data/IniFile.h"
#include "data/IniTestUtil.h"

namespace qv {
namespace {

using initest::Parse;
using initest::Written;

// The order matters to the tests that index Positions: Main is 0, Slide1 to Slide3 are 1 to 3,
// Times is 4.
const char* kShow =
    "[Main]\r\nprojectname=Show\r\nDefDuration=5000\r\n\r\n"
    "[Slide1]\r\nobject Container:Root\r\n  object Img:Image\r\n    FileName=a.jpg\r\n  end\r\nend\r\n\r\n"
    "[Slide2]\r\nduration=3000\r\n\r\n"
    "[Slide3]\r\nduration=4000\r\n\r\n"
    "[Times]\r\nopt_slidescount=3\r\n";

std::string Section(TIniFile* tree, const char16_t* name) {
  return Written(tree->FindSection(name));
}

TByteString Id(TIniFile* tree, const char16_t* name) { return SectionUndoId(tree->FindSection(name)); }

TIniSectionList ListOf(std::initializer_list<TIniList*> sections) {
  TIniSectionList list;
  for (TIniList* s : sections) list.Add(s);
  return list;
}

// Every record in the log, last first, read back from its end.
std::vector<TUndoRecord> Records(TStream* stream, int64_t end) {
  std::vector<TUndoRecord> out;
  // Records can be found from their end alone. SnapshotLength covers what was written for that
  // state, so subtracting it gives the end of the record before; the walk stops at 0, the start of
  // the stream.
  while (end > 0) {
    out.push_back(ReadUndoRecord(stream, end));
    end -= out.back().SnapshotLength;
  }
  return out;
}

int Occurrences(TMemoryStream* stream, std::string_view what) {
  std::string_view bytes(reinterpret_cast<const char*>(stream->Memory()), static_cast<size_t>(stream->GetSize()));
  int n = 0;
  // The search restarts one byte after a match, so overlapping matches would count too.
  for (size_t at = bytes.find(what); at != std::string_view::npos; at = bytes.find(what, at + 1)) ++n;
  return n;
}

// A tree with a memory store attached. The cast in Memory holds because CreateIniUndo(true) is
// used here; undo is declared after tree and so is destroyed before it.
struct Store {
  Ref<TIniFile> tree = Parse(kShow);
  Ref<TIniUndo> undo = Ref<TIniUndo>::Adopt(CreateIniUndo(true));
  Store() { undo->SetTree(tree.Get()); }
  TMemoryStream* Memory() { return static_cast<TMemoryStream*>(undo->Stream()); }
  // Changes slide 2, marks it, snapshots; returns the tree's text afterwards.
  std::string ChangeSlide2(const char16_t* value) {
    // The text is taken after the snapshot because the snapshot itself writes undo ids into
    // sections; text taken earlier could not match a restored tree.
    tree->WriteString(u"Slide2", u"duration", value);
    undo->TakeSnapshot(ListOf({tree->FindSection(u"Slide2")}));
    return Written(tree.Get());
  }
};

TEST(IniUndo, UnchangedSectionsAreStoredOnceAndSharedByLaterRecords) {
  Store s;
  s.undo->TakeSnapshot(TIniSectionList());
  s.ChangeSlide2(u"2000");
  s.ChangeSlide2(u"1000");
  s.undo->GoToStep(0, TIniSectionList());  // writes the last state too

  std::vector<TUndoRecord> records = Records(s.undo->Stream(), s.undo->Stream()->GetSize());
  ASSERT_EQ(records.size(), 3u);
  // Records come back last first, so records[2] is step 0.
  const TUndoRecord& r0 = records[2];
  const TUndoRecord& r1 = records[1];
  const TUndoRecord& r2 = records[0];
  EXPECT_EQ(r0.Step, 0u);
  EXPECT_EQ(r2.Step, 2u);
  ASSERT_EQ(r0.Positions.size(), 5u);
  // Index 2 is left out: Slide2 is the one section that changed, and the other four must point at
  // the blocks written for step 0.
  for (size_t i : {0u, 1u, 3u, 4u}) {
    EXPECT_EQ(r1.Positions[i], r0.Positions[i]) << i;
    EXPECT_EQ(r2.Positions[i], r0.Positions[i]) << i;
  }
  EXPECT_NE(r1.Positions[2], r0.Positions[2]);
  EXPECT_NE(r2.Positions[2], r1.Positions[2]);
  // The names did not change after the first record.
  EXPECT_EQ(r1.NamesPosition, r0.NamesPosition);
  EXPECT_EQ(r2.NamesPosition, r0.NamesPosition);
  // Equal positions show the sharing in the records; these counts show that the bytes were not
  // written again either.
  EXPECT_EQ(Occurrences(s.Memory(), "projectname=Show"), 1);
  EXPECT_EQ(Occurrences(s.Memory(), "FileName=a.jpg"), 1);
  EXPECT_EQ(Occurrences(s.Memory(), "duration=2000"), 1);
}

TEST(IniUndo, UndoAndRedoGiveTheTreeBackByteForByte) {
  Store s;
  s.undo->TakeSnapshot(TIniSectionList());
  std::vector<std::string> texts{Written(s.tree.Get())};
  texts.push_back(s.ChangeSlide2(u"2000"));
  // A renamed and a new section change the name list as well.
  s.tree->FindSection(u"Slide3")->SetName(u"Slide4");
  // Neither change is in the list that ChangeSlide2 passes. The rename is carried by the name
  // list, and the new section is stored because it has no id yet.
  s.tree->WriteString(u"Extra", u"k", u"v");
  texts.push_back(s.ChangeSlide2(u"1000"));
  ASSERT_EQ(s.undo->StepCount(), 3);

  s.undo->GoToStep(0, TIniSectionList());
  EXPECT_EQ(Written(s.tree.Get()), texts[0]);
  EXPECT_FALSE(s.undo->CanStep(false));
  // texts[i] is the tree right after snapshot i, so the index is also the step number.
  for (int step = 1; step <= 2; ++step) {
    ASSERT_TRUE(s.undo->Step(true, TIniSectionList()));
    EXPECT_EQ(Written(s.tree.Get()), texts[static_cast<size_t>(step)]) << step;
  }
  EXPECT_FALSE(s.undo->CanStep(true));
  ASSERT_TRUE(s.undo->Step(false, TIniSectionList()));
  EXPECT_EQ(Written(s.tree.Get()), texts[1]);
  s.undo->GoToStep(7, TIniSectionList());  // out of range: nothing
  EXPECT_EQ(s.undo->CurrentStep(), 1);
}

TEST(IniUndo, SnapshotAfterUndoDropsTheLaterStatesAndOverwritesTheirBlocks) {
  Store s;
  s.undo->TakeSnapshot(TIniSectionList());
  std::vector<std::string> texts{Written(s.tree.Get())};
  texts.push_back(s.ChangeSlide2(u"2000"));
  s.ChangeSlide2(u"1000");
  s.ChangeSlide2(u"500");
  // Four states exist, 0 to 3. Going back to 1 and taking a snapshot drops 2 and 3, and the new
  // state becomes step 2: the kept states 0 and 1 plus the new one make 3.
  s.undo->GoToStep(1, TIniSectionList());
  ASSERT_EQ(s.undo->CurrentStep(), 1);

  texts.push_back(s.ChangeSlide2(u"42"));
  EXPECT_EQ(s.undo->StepCount(), 1 + 2);
  EXPECT_EQ(s.undo->CurrentStep(), 2);
  EXPECT_FALSE(s.undo->CanStep(true));
  // Every kept state still reads back, the new one from blocks written over the dropped ones.
  for (int step : {0, 2, 1, 2}) {
    s.undo->GoToStep(step, TIniSectionList());
    EXPECT_EQ(Written(s.tree.Get()), texts[static_cast<size_t>(step)]) << step;
  }
}

// An id stands for stored content. Reusing one for different content would make a later restore
// take the wrong section, so new ids are given whenever the content may differ.
TEST(IniUndo, ChangedSectionsAndSectionsWithoutIdGetNewIds) {
  Store s;
  s.undo->TakeSnapshot(TIniSectionList());
  for (const char16_t* name : {u"Main", u"Slide1", u"Slide2", u"Slide3", u"Times"})
    EXPECT_FALSE(Id(s.tree.Get(), name).IsEmpty()) << UnicodeToUTF8(name);
  TByteString main = Id(s.tree.Get(), u"Main");
  TByteString slide1 = Id(s.tree.Get(), u"Slide1");
  TByteString slide3 = Id(s.tree.Get(), u"Slide3");

  // Slide1 passed as changed with equal content; Slide3 loses its id.
  s.tree->FindSection(u"Slide3")->Extract(s.tree->FindSection(u"Slide3")->FindValue(u"undoid")->Index())->Free();
  s.undo->TakeSnapshot(ListOf({s.tree->FindSection(u"Slide1")}));
  // Being listed as changed is enough for a new id, even though the content is equal.
  EXPECT_FALSE(Id(s.tree.Get(), u"Slide1").EqualsRange(slide1));
  EXPECT_FALSE(Id(s.tree.Get(), u"Slide3").IsEmpty());
  EXPECT_FALSE(Id(s.tree.Get(), u"Slide3").EqualsRange(slide3));
  // Main was neither listed nor stripped of its id, so it keeps it and its block stays shared.
  EXPECT_TRUE(Id(s.tree.Get(), u"Main").EqualsRange(main));

  // A section copied together with its id is new content, not a second user of the id.
  s.tree->GetSection(u"Copy")->Assign(s.tree->FindSection(u"Main"));
  s.undo->TakeSnapshot(TIniSectionList());
  // Two sections now carry the same id; the original keeps it and the copy gets its own.
  EXPECT_TRUE(Id(s.tree.Get(), u"Main").EqualsRange(main));
  EXPECT_FALSE(Id(s.tree.Get(), u"Copy").EqualsRange(main));
}

TEST(IniUndo, RestoreReplacesAnExcludedSectionEvenWhenItsIdMatches) {
  Store s;
  s.undo->TakeSnapshot(TIniSectionList());
  const std::string stored = Section(s.tree.Get(), u"Slide2");
  TIniList* live = s.tree->FindSection(u"Slide2");
  // The write leaves the section's undo id in place, so by id it still looks like the stored one.
  live->WriteString(u"duration", u"1");  // unrecorded

  s.undo->GoToStep(0, TIniSectionList());
  // Ids are compared, not content: a caller that leaves a changed section out of the list keeps
  // its unrecorded change after the restore.
  EXPECT_NE(Section(s.tree.Get(), u"Slide2"), stored) << "an unlisted section with its id is taken as it is";
  EXPECT_EQ(s.tree->FindSection(u"Slide2"), live);

  // Listing the section bars its reuse, so it is read from the store and put back at its old
  // place, index 2.
  s.undo->GoToStep(0, ListOf({live}));
  EXPECT_EQ(Section(s.tree.Get(), u"Slide2"), stored);
  EXPECT_EQ(s.tree->Sections()->GetSection(2)->GetName(), u"Slide2");
}

TEST(IniUndo, NumberedSectionsFollowTheListByRenaming) {
  Ref<TIniFile> tree = Parse(kShow);
  Ref<TIniUndo> undo = Ref<TIniUndo>::Adopt(CreateIniUndo(true));
  undo->SetTree(tree.Get());
  undo->TakeSnapshot(TIniSectionList());
  TIniList* s1 = tree->FindSection(u"Slide1");
  TIniList* s2 = tree->FindSection(u"Slide2");
  TIniList* s3 = tree->FindSection(u"Slide3");

  // The position in the list decides the new number: s3 becomes Slide1, s1 Slide2 and s2 Slide3.
  // The sections around them, Main and Times, keep their places.
  ApplyNumberedSections(tree.Get(), u"Slide", 1, 3, ListOf({s3, s1, s2}));
  EXPECT_EQ(tree->FindSection(u"Slide1"), s3);  // the same object: renamed, not copied
  EXPECT_EQ(tree->FindSection(u"Slide2"), s1);
  EXPECT_EQ(tree->FindSection(u"Slide3"), s2);
  EXPECT_EQ(tree->Sections()->GetSection(1), s3);
  EXPECT_EQ(tree->Sections()->GetSection(4)->GetName(), u"Times");
  EXPECT_EQ(tree->Sections()->Count(), 5);

  // Dropping the last slide and adding a new one (no id) in front.
  Ref<TIniSection> fresh = MakeRef<TIniSection>(false);
  // The new section becomes Slide1 and s3 moves to Slide2, taking its duration of 4000 along. s1
  // and s2 are not in the list and leave the tree, so their pointers are not used after this call.
  ApplyNumberedSections(tree.Get(), u"Slide", 1, 3, ListOf({fresh.Get(), s3}));
  EXPECT_EQ(tree->FindSection(u"Slide2"), s3);
  EXPECT_NE(tree->FindSection(u"Slide1"), nullptr);
  EXPECT_EQ(tree->FindSection(u"Slide1")->Count(), 0);
  EXPECT_EQ(tree->FindSection(u"Slide3"), nullptr);
  EXPECT_EQ(tree->ReadString(u"Slide2", u"duration", u""), u"4000");
}

// ---- Name lists

std::vector<TByteString> Names(std::initializer_list<const char*> names) {
  std::vector<TByteString> out;
  for (const char* n : names) out.push_back(TByteString::FromBytes(n));
  return out;
}

std::string Encoded(const std::vector<TByteString>& names) {
  Ref<TMemoryStream> m = MakeRef<TMemoryStream>();
  WriteSectionNames(m.Get(), names);
  // The size is passed because the encoding contains zero bytes, at which a plain C string would
  // end.
  return std::string(reinterpret_cast<const char*>(m->Memory()), static_cast<size_t>(m->GetSize()));
}

std::vector<TByteString> Decoded(const std::string& bytes, uint32_t maxCount = 1000) {
  Ref<TMemoryStream> m = MakeRef<TMemoryStream>();
  m->WriteBuf(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Writing leaves the position at the end, so without this the reader would start past the data.
  m->SetPosition(0);
  return ReadSectionNames(m.Get(), m->GetSize(), maxCount);
}

TEST(SectionNames, AreWrittenWithRunsAndReadBackAsWritten) {
  std::vector<TByteString> slides{TByteString::FromBytes("Main")};
  for (int i = 1; i <= 40; ++i) slides.push_back(TByteString::FromBytes("Slide" + std::to_string(i)));
  slides.push_back(TByteString::FromBytes("Times"));
  std::string forty = Encoded(slides);
  // 0x2a is the count, 42. A name is a length byte and its text; a zero byte starts a run,
  // followed by how many names continue the number before it. Slide1 is written in full and 0x27 =
  // 39 stands for Slide2 to Slide40, giving 1 + 5 + 7 + 2 + 6 = 21 bytes.
  EXPECT_EQ(forty, std::string("\x2a\x04Main\x06Slide1\x00\x27\x05Times", 21));

  struct Case {
    std::vector<TByteString> names;
    std::string bytes;  // empty: only the round trip is checked
  };
  // An empty name is written as a run of length 0, since a zero length byte already means a run.
  // It also breaks the numbering, so the Slide2 after it is written in full. Slide0009 followed by
  // Slide10 does form a run, because 9 + 1 prints as "10" without leading zeros.
  const Case cases[] = {
      {Names({"Main", "Slide1", "Slide2", "Slide3", "Times"}),
       std::string("\x05\x04Main\x06Slide1\x00\x02\x05Times", 21)},
      {Names({""}), std::string("\x01\x00\x00", 3)},
      {Names({"Slide1", "", "Slide2"}), std::string("\x03\x06Slide1\x00\x00\x06Slide2", 17)},
      // Leading zeros would not come back from a run: written in full.
      {Names({"Slide0009", "Slide0010"}), std::string("\x02\x09Slide0009\x09Slide0010", 21)},
      {Names({"Slide0009", "Slide10"}), std::string("\x02\x09Slide0009\x00\x01", 13)},
      {Names({"A9", "A10", "B11", "B12x", "7", "8"}), ""},
      {Names({"S2147483646", "S2147483647", "S2147483648"}), ""},
  };
  for (const Case& c : cases) {
    std::string bytes = Encoded(c.names);
    if (!c.bytes.empty()) {
      EXPECT_EQ(bytes, c.bytes);
    }
    std::vector<TByteString> back = Decoded(bytes);
    ASSERT_EQ(back.size(), c.names.size());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i].View(), c.names[i].View());
  }
  EXPECT_EQ(Decoded(forty).size(), 42u);
}

TEST(SectionNames, DamagedListsRaiseAClearError) {
  const std::string bad[] = {
      std::string("\x05\x04Main\x06Sli", 10),              // cut inside a name
      std::string("\x03\x04Main\x00\x02", 7),              // a run after a name without a number
      std::string("\x02\x06Slide1\x00\x05", 10),           // a run longer than the list
      std::string("\x81\x80\x80\x80\x01", 5),              // a count longer than four bytes
      std::string("\x85\x01\x04Main", 7),                  // more names than the state holds
  };
  // Decoded gets a limit of 100 names here, which the count in the last case exceeds. The try
  // block is used instead of EXPECT_THROW because the message is checked as well.
  for (const std::string& bytes : bad) {
    try {
      Decoded(bytes, 100);
      ADD_FAILURE() << "read a damaged list";
    } catch (const EUndoStoreError& e) {
      EXPECT_NE(std::string(e.what()).find("undo store is damaged"), std::string::npos);
    }
  }
}

// ---- The file and damaged stores

TEST(IniUndo, FileStoreLivesInThePrivateTemporaryRoot) {
  Ref<TIniFile> tree = Parse(kShow);
  Ref<TIniUndo> undo = Ref<TIniUndo>::Adopt(CreateIniUndo(false));
  auto* file = dynamic_cast<TFileStream*>(undo->Stream());
  ASSERT_NE(file, nullptr);
  const std::u16string root = GetTempRoot();
  ASSERT_FALSE(root.empty());
  // rfind with start 0 can match at the beginning alone, so a result of 0 means the name starts
  // with that folder.
  EXPECT_EQ(file->FileName().rfind(root, 0), 0u);
  EXPECT_EQ(file->FileName().rfind(IniUndoFolder(), 0), 0u);
  const std::u16string name = file->FileName().substr(IniUndoFolder().size());
  // The brace comes directly after the folder, so IniUndoFolder must end with its separator.
  EXPECT_EQ(name.front(), u'{');
  EXPECT_EQ(name.substr(name.size() - 5), u"}.dat");

  undo->SetTree(tree.Get());
  undo->TakeSnapshot(TIniSectionList());
  std::string first = Written(tree.Get());
  tree->WriteString(u"Main", u"projectname", u"Other");
  undo->TakeSnapshot(ListOf({tree->FindSection(u"Main")}));
  ASSERT_TRUE(undo->Step(false, TIniSectionList()));
  EXPECT_EQ(Written(tree.Get()), first);
  EXPECT_GT(file->GetSize(), 0);

  // A second store shares the folder.
  Ref<TIniUndo> other = Ref<TIniUndo>::Adopt(CreateIniUndo(false));
  auto* otherFile = dynamic_cast<TFileStream*>(other->Stream());
  ASSERT_NE(otherFile, nullptr);
  // Stores open at the same time need files of their own, or one would write over the other's
  // blocks.
  EXPECT_NE(otherFile->FileName(), file->FileName());
  EXPECT_EQ(otherFile->FileName().rfind(IniUndoFolder(), 0), 0u);
}

TEST(IniUndo, DamagedStoreRaisesAndLeavesTheTreeAlone) {
  using TDamage = void (*)(TMemoryStream*);
  // The damages are applied to the finished stream. The labels tell the layout they rely on: the
  // last four bytes hold the snapshot length, the four before them the record length, and a
  // section block begins with its own length.
  const std::pair<const char*, TDamage> damages[] = {
      {"cut in half (a full disk)", [](TMemoryStream* m) { m->SetSize(m->GetSize() / 2); }},
      {"cut to nothing", [](TMemoryStream* m) { m->SetSize(0); }},
      {"last snapshot length huge",
       [](TMemoryStream* m) { std::memset(m->Memory() + m->GetSize() - 4, 0xFF, 4); }},
      {"record length huge", [](TMemoryStream* m) { std::memset(m->Memory() + m->GetSize() - 8, 0x7F, 4); }},
      {"section block length huge",
       [](TMemoryStream* m) {
         // Main changed in the last state: its block is read from the stream.
         int64_t at = ReadUndoRecord(m, m->GetSize()).Positions[0];
         // Nine bytes with the top bit set make a length that does not end within the size a
         // length may have.
         std::memset(m->Memory() + at, 0xFF, 9);
       }},
      {"section block past the record",
       [](TMemoryStream* m) {
         int64_t at = ReadUndoRecord(m, m->GetSize()).Positions[0];
         // 0x7F is a complete one-byte length of 127, well formed but reaching beyond the space
         // before the record.
         m->Memory()[at] = 0x7F;
       }},
  };
  for (const auto& [what, damage] : damages) {
    SCOPED_TRACE(what);
    Store s;
    s.undo->TakeSnapshot(TIniSectionList());
    s.ChangeSlide2(u"2000");
    // Main has to change in the last state. Otherwise its live section would match by id at step
    // 2, and the damaged block would not be read.
    s.tree->WriteString(u"Main", u"projectname", u"Renamed");
    s.undo->TakeSnapshot(ListOf({s.tree->FindSection(u"Main")}));
    s.undo->GoToStep(0, TIniSectionList());  // writes the last state
    const std::string before = Written(s.tree.Get());

    damage(s.Memory());
    // The jump from 0 to 2 must read the last record. The store has to read and check what it
    // needs before it touches the tree, since a failure halfway would leave a mix of two states;
    // the current step stays at 0 too.
    EXPECT_THROW(s.undo->GoToStep(2, TIniSectionList()), EUndoStoreError);
    EXPECT_EQ(Written(s.tree.Get()), before);
    EXPECT_EQ(s.undo->CurrentStep(), 0);
  }
}

TEST(IniUndo, WithoutStreamOrTreeNothingHappens) {
  // A store without a stream accepts calls and records nothing, so callers need no check of their
  // own.
  Ref<TIniUndo> undo = MakeRef<TIniUndo>(nullptr, false);
  undo->TakeSnapshot(TIniSectionList());
  EXPECT_EQ(undo->StepCount(), 0);
  EXPECT_FALSE(undo->CanStep(false));
  EXPECT_FALSE(undo->IsValidStep(0));
  Ref<TIniUndo> noTree = Ref<TIniUndo>::Adopt(CreateIniUndo(true));
  noTree->TakeSnapshot(TIniSectionList());
  // -1 means that there is no current state; 0 would already name the first snapshot.
  EXPECT_EQ(noTree->CurrentStep(), -1);
  EXPECT_FALSE(noTree->Step(true, TIniSectionList()));
}

}  // namespace
}  // namespace qv

/*
 * Exercises the tree behind an INI file: looking nodes up, creating them on demand, inserting,
 * moving, renaming, cloning and clearing. A test usually parses a short text, changes the tree
 * through its list and file methods, and compares the writer's output with the text it expects.
 * After many of these changes ExpectConsistent walks the tree and recounts what the lists store
 * besides their children: the number of names, the object index and the end of the values. Nodes
 * made with Create belong to a list once inserted; those that stay outside, or are extracted, have
 * to be released with Free.
 */
#include <gtest/gtest.h>

#include "core/UString.h"
#include "data/IniFile.h"
#include "IniTestUtil.h"

namespace qv {
namespace {

using namespace initest;

// Checks the invariants that every operation must keep.
void ExpectConsistent(const TIniList* list) {
  // lastValue starts at -1 so that a list without values asks for a ValuesEnd of at least 0.
  int32_t named = 0, lastValue = -1, objects = 0;
  for (int32_t i = 0; i < list->Count(); ++i) {
    TIniItem* child = list->Item(i);
    ASSERT_EQ(child->Parent(), list);
    ASSERT_EQ(child->Index(), i);
    if (!child->Key().IsEmpty()) ++named;
    if (child->IsValue()) lastValue = i;
    if (child->Is<TIniObject>()) {
      // The object index holds the object children in child order. With objects at positions 1 and
      // 3, they must be entries 0 and 1.
      ASSERT_EQ(list->Objects()->GetObject(objects), child);
      ASSERT_EQ(static_cast<TIniList*>(child)->IndexInParentIndex(), objects);
      ++objects;
    }
    // A failed ASSERT in the nested call returns from that call alone; the parent's loop goes on.
    if (child->Is<TIniList>()) ExpectConsistent(static_cast<TIniList*>(child));
  }
  EXPECT_EQ(list->NamedCount(), named);
  EXPECT_EQ(TObjectList::GetCount(list->Objects()), objects);
  EXPECT_LE(list->ValuesEnd(), list->Count());
  // A lower bound, not an exact value: ValuesEnd may lie beyond the last value. With values at 0
  // and 2 it must be at least 3.
  EXPECT_GE(list->ValuesEnd(), lastValue + 1);
}

// Keys ignore case, so "a" and "A" are equal here. A lookup returns the one with the highest
// index, and the earlier one stays in the list and in the output.
TEST(IniTree, TheLaterOfEqualKeysIsFoundAndBothStay) {
  Ref<TIniFile> file = Parse("[S]\r\na=1\r\nA=2\r\n");
  TIniList* s = file->FindSection(u"s");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->FindValue(u"a")->GetString(), u"2");
  EXPECT_EQ(s->FindValue(u"A")->Index(), 1);
  EXPECT_EQ(Written(file.Get()), "[S]\r\na=1\r\nA=2\r\n");
  // Still true once the hash exists and a third one is inserted in between.
  s->Insert(1, Create<TIniItem>(Bytes("a"), Bytes("mid")));
  // The order is now 1, mid, 2. The last position wins, not the last insertion, so a hash that
  // simply preferred the newest node would fail here.
  EXPECT_EQ(s->FindValue(u"a")->GetString(), u"2");
  // Extract hands the node to the caller, who has to free it. With "2" gone, "mid" at index 1 is
  // the last of the equal keys.
  s->Extract(2)->Free();
  EXPECT_EQ(s->FindValue(u"a")->GetString(), u"mid");
  ExpectConsistent(file.Get());
}

// A created key joins the block of values: it goes in front of the blank line and the object, not
// at the end of the list.
TEST(IniTree, NewValuesGoRightAfterTheLastValue) {
  Ref<TIniFile> file = Parse("[Main]\r\nA=1\r\nB=2\r\n\r\nobject Slide:TSlide\r\n  C=3\r\nend\r\n");
  TIniList* main = file->FindSection(u"Main");
  main->GetValue(u"New")->SetString(u"x");
  EXPECT_EQ(Written(file.Get()), "[Main]\r\nA=1\r\nB=2\r\nNew=x\r\n\r\nobject Slide:TSlide\r\n  C=3\r\nend\r\n");

  // After a value before the end of the values is extracted, the next value still
  // lands right after the remaining last value.
  TIniItem* a = main->Extract(0);
  a->Free();
  // B and New have moved down to 0 and 1, so Next belongs at 2. If Extract did not lower the
  // stored end of the values, the key would land after the blank line.
  main->GetValue(u"Next");
  EXPECT_EQ(Written(main), "[Main]\r\nB=2\r\nNew=x\r\nNext=\r\n\r\nobject Slide:TSlide\r\n  C=3\r\nend\r\n");
  ExpectConsistent(file.Get());
}

// GetSection creates what it does not find, while FindSection returns null. The new section
// already holds a blank line, and v is placed before it, so the output ends with an empty line.
TEST(IniTree, GetSectionAppendsASectionWithABlankLineAfterItsValues) {
  Ref<TIniFile> file = Parse("[A]\r\nk=1\r\n");
  TIniList* x = file->GetSection(u"X");
  EXPECT_EQ(file->GetSection(u"x"), x);
  EXPECT_EQ(file->GetSection(u""), file.Get());
  x->GetValue(u"v")->SetInteger(5);
  EXPECT_EQ(Written(file.Get()), "[A]\r\nk=1\r\n[X]\r\nv=5\r\n\r\n");
  EXPECT_EQ(file->Sections()->GetSection(1), x);
  EXPECT_EQ(file->FindSection(u"missing"), nullptr);
  EXPECT_EQ(TIniFile::FindSection(nullptr, u"A"), nullptr);
}

TEST(IniTree, PathsResolveSectionsObjectsAndKeys) {
  Ref<TIniFile> empty = MakeRef<TIniFile>();
  // With false as the last argument a missing step gives null and nothing is added, which the
  // count below confirms. GetPath creates the missing steps.
  EXPECT_EQ(empty->ResolvePath(u"Main:Width", u':', false), nullptr);
  EXPECT_EQ(empty->Count(), 0);
  TIniItem* width = empty->GetPath(u"Main:Width");
  ASSERT_NE(width, nullptr);
  width->SetInteger(800);
  EXPECT_EQ(Written(empty.Get()), "[Main]\r\nWidth=800\r\n\r\n");

  Ref<TIniFile> file = Parse(
      "Top=t\r\n[Slide1]\r\nobject First\r\n  Color=1\r\nend\r\nobject Background\r\n  Color=2\r\nend\r\n");
  EXPECT_EQ(TIniItem::GetString(file->ResolvePath(u"Slide1:Background:Color", u':', false)), u"2");
  // An empty step between two separators stands for the first object, here First, whose Color is
  // 1.
  EXPECT_EQ(TIniItem::GetString(file->ResolvePath(u"Slide1::Color", u':', false)), u"1");
  // An empty first step stays with the file's own items.
  EXPECT_EQ(TIniItem::GetString(file->ResolvePath(u":Top", u':', false)), u"t");
  // A separator at the end asks for the object itself, not for a key in it.
  EXPECT_EQ(file->ResolvePath(u"Slide1:Background:", u':', false), file->FindSection(u"Slide1")->FindObject(u"Background"));
  EXPECT_EQ(file->ResolvePath(u"", u':', false), file.Get());
  EXPECT_EQ(TIniItem::GetString(file->ResolvePath(u"Slide1.Background.Color", u'.', false)), u"2");
  EXPECT_EQ(file->ResolvePath(u"Slide1:Missing:Color", u':', false), nullptr);
  // Creating an object on the way.
  file->GetPath(u"Slide1:Frame:Width")->SetInteger(3);
  // The middle step of the created path became an object and the last one a value.
  EXPECT_EQ(TIniItem::GetInteger(file->FindSection(u"Slide1")->FindObject(u"Frame")->FindValue(u"Width"), 0), 3);
  ExpectConsistent(file.Get());
}

// Numbers must fill the text up to its end: " 42" is read, but "42 " and "12a" give the default.
// "2.5e2" is no integer but is the float 250, and "1,5" is neither. "99999999999" does not fit in
// 32 bits, so GetInteger gives the default while GetFloat reads it.
TEST(IniTree, ValueTextForms) {
  struct {
    const char* Value;
    bool Bool;       // with default true
    int32_t Int;     // with default -7
    double Float;    // with default -7
  } cases[] = {
      {"1", true, 1, 1},          {"0", false, 0, 0},       {"yes", true, -7, -7},
      {"", true, -7, -7},         {"10", true, 10, 10},     {"12a", true, -7, -7},
      {"99999999999", true, -7, 99999999999.0},           {"1,5", true, -7, -7},
      {" 42", true, 42, 42},      {"42 ", true, -7, -7},    {"-3", true, -3, -3},
      {"+3", true, 3, 3},         {"2.5e2", true, -7, 250}, {"01", true, 1, 1},
  };
  for (auto& c : cases) {
    Ref<TIniItem> item = MakeRef<TIniItem>(Bytes("k"), Bytes(c.Value));
    EXPECT_EQ(item->GetBool(true), c.Bool) << c.Value;
    EXPECT_EQ(item->GetInteger(-7), c.Int) << c.Value;
    EXPECT_DOUBLE_EQ(item->GetFloat(-7), c.Float) << c.Value;
  }
  // In the table a default of true looks the same as a value read as true. A default of false
  // shows that the word "true" is not recognised.
  EXPECT_FALSE(MakeRef<TIniItem>(Bytes("k"), Bytes("true"))->GetBool(false));

  Ref<TIniItem> item = MakeRef<TIniItem>();
  struct {
    double Value;
    const char* Text;
  } floats[] = {{0.1, "0.1"}, {3, "3"}, {-1.25, "-1.25"}, {0.5, "0.5"}, {25, "25"}, {1e-20, "0"}};
  // Floats are written in their short decimal form, without an exponent, so 1e-20 becomes "0".
  for (auto& f : floats) {
    item->SetFloat(f.Value);
    EXPECT_EQ(item->Value().View(), f.Text);
  }
  item->SetInt64(-9000000000LL);
  EXPECT_EQ(item->GetInt64(0), -9000000000LL);
  // -9000000000 is below -2147483648, so the default is returned and the number is not cut down to
  // 32 bits.
  EXPECT_EQ(item->GetInteger(5), 5);  // out of the 32-bit range
  item->SetBool(true);
  EXPECT_EQ(item->Value().View(), "1");

  // Nil items: getters give the default, setters do nothing.
  EXPECT_EQ(TIniItem::GetInteger(nullptr, 4), 4);
  EXPECT_TRUE(TIniItem::GetBool(nullptr, true));
  EXPECT_EQ(TIniItem::GetString(nullptr), u"");
  // A missing item is not the same as an empty value: it does not even equal "".
  EXPECT_FALSE(TIniItem::ValueEquals(nullptr, u"", false));
  EXPECT_EQ(TIniItem::IndexOfValue(nullptr, {u"a"}, true, -2), -2);
  TIniItem::SetInteger(nullptr, 3);
  TCommaList parts;
  parts.Split(Bytes("a,b"));
  TIniItem::SplitValue(nullptr, parts);
  // The two parts from "a,b" are gone: splitting a null item clears the list it is given.
  EXPECT_EQ(parts.Count(), 0);
}

// The flags have opposite meanings: true makes ValueEquals respect case, but makes IndexOfValue
// ignore it.
TEST(IniTree, ValueComparisons) {
  Ref<TIniItem> item = MakeRef<TIniItem>(Bytes("Mode"), Bytes("Stretch"));
  EXPECT_TRUE(item->ValueEquals(u"stretch", false));
  EXPECT_FALSE(item->ValueEquals(u"stretch", true));
  EXPECT_EQ(item->IndexOfValue({u"Fit", u"STRETCH"}, true, -1), 1);
  EXPECT_EQ(item->IndexOfValue({u"Fit", u"STRETCH"}, false, -1), -1);
  TCommaList parts;
  MakeRef<TIniItem>(Bytes("k"), Bytes("1;2;;4"))->SplitValue(parts, ';');
  // The empty part between the two semicolons counts, which puts the 4 at index 3.
  EXPECT_EQ(parts.Count(), 4);
  EXPECT_EQ(parts.GetInt(3, 0), 4);
}

TEST(IniTree, RenamingKeepsThePositionAndTheHash) {
  Ref<TIniFile> file = Parse("[S]\r\nwidth=1\r\nother=2\r\n");
  TIniList* s = file->FindSection(u"S");
  TIniItem* item = s->FindValue(u"width");
  // Changes nothing but the case, so lookups must still reach the same node.
  item->SetName(u"Width");
  EXPECT_EQ(item->Index(), 0);
  EXPECT_EQ(s->FindValue(u"WIDTH"), item);
  item->SetName(u"height");
  EXPECT_EQ(item->Index(), 0);
  // The lookup above ran under the old name; after the renaming no entry for it may be left behind
  // in the hash.
  EXPECT_EQ(s->FindValue(u"width"), nullptr);
  EXPECT_EQ(s->FindValue(u"Height"), item);
  EXPECT_EQ(Written(s), "[S]\r\nheight=1\r\nother=2\r\n");
  // Renaming an object keeps its place in the object index.
  TIniObject* a = Create<TIniObject>(s, u"A", u"T");
  TIniObject* b = Create<TIniObject>(s, u"B", u"T");
  a->SetName(u"Z");
  // a still comes before b, since the order of the object index depends on position and not on the
  // name.
  EXPECT_EQ(s->GetFirstObject(), a);
  EXPECT_EQ(s->GetNextObject(a), b);
  ExpectConsistent(file.Get());
}

// The table size follows the number of names, as a power of two that is not smaller: 16 names give
// 16 and 100 names give 128. The 17th name no longer fits a table of 16.
TEST(IniTree, TheHashGrowsWithTheNamedChildren) {
  Ref<TIniList> list = MakeRef<TIniList>(false);
  for (int i = 0; i < 16; ++i) list->GetValue(u"Key" + Latin1ToUnicode(std::to_string(i)));
  // This lookup builds the table whose size is checked next.
  EXPECT_NE(list->FindValue(u"key0"), nullptr);
  EXPECT_EQ(list->HashTableSize(), 16);
  for (int i = 16; i < 100; ++i) {
    list->GetValue(u"Key" + Latin1ToUnicode(std::to_string(i)))->SetInteger(i);
    if (i == 16) {
      EXPECT_EQ(list->HashTableSize(), 0);  // dropped, rebuilt on the next lookup
    }
  }
  EXPECT_NE(list->FindValue(u"KEY99"), nullptr);
  EXPECT_EQ(list->HashTableSize(), 128);
  // The name and the number are joined before the lookup, so ("key", 16) finds "Key16".
  for (int i = 16; i < 100; ++i)
    EXPECT_EQ(TIniItem::GetInteger(list->FindIndexedValue(u"key", i), -1), i);
  EXPECT_EQ(list->FindIndexedValue(u"Key", 100), nullptr);
  // The creating counterpart of FindIndexedValue: it adds Track3.
  list->GetIndexedValue(u"Track", 3)->SetString(u"t");
  EXPECT_EQ(list->FindValue(u"track3")->GetString(), u"t");
  ExpectConsistent(list.Get());
}

// A refused Insert returns false and leaves the node with the caller, which is why stray has to be
// freed here.
TEST(IniTree, InsertRefusesCyclesAndMovesWithinAList) {
  Ref<TIniFile> file = Parse("[S]\r\na=1\r\nb=2\r\nc=3\r\nobject O\r\n  object P\r\n  end\r\nend\r\n");
  TIniList* s = file->FindSection(u"S");
  TIniObject* o = s->FindObject(u"O");
  TIniObject* p = o->FindObject(u"P");
  EXPECT_FALSE(p->Insert(0, o));  // o is an ancestor of p
  // A list cannot contain itself either.
  EXPECT_FALSE(o->Insert(0, o));
  TIniItem* stray = Create<TIniItem>();
  EXPECT_FALSE(s->Insert(-1, stray));
  // Count itself is a valid index and appends; one more is out of range.
  EXPECT_FALSE(s->Insert(s->Count() + 1, stray));
  stray->Free();
  EXPECT_EQ(s->Add(nullptr), -1);

  TIniItem* a = s->FindValue(u"a");
  // The index refers to the list before the move. With a, b, c at 0, 1, 2, inserting a at 3 puts
  // it in front of O, and taking it out of 0 leaves it at 2.
  EXPECT_TRUE(s->Insert(3, a));  // moves a after c
  EXPECT_EQ(Written(s), "[S]\r\nb=2\r\nc=3\r\na=1\r\nobject O\r\n  object P\r\n  end\r\nend\r\n");
  EXPECT_TRUE(s->Insert(2, a));  // its own position: nothing changes
  EXPECT_EQ(a->Index(), 2);

  // Moving an object out of its parent updates both object indexes.
  int32_t added = s->Add(p);
  // Add returns the index at which the node ended up, here the last one.
  EXPECT_EQ(added, s->Count() - 1);
  EXPECT_EQ(o->GetFirstObject(), nullptr);
  EXPECT_EQ(s->GetNextObject(o), p);
  ExpectConsistent(file.Get());

  TIniSection* section = Create<TIniSection>(false);
  // A section does not accept another section. The exception comes before the node is attached, so
  // its parent stays null and the caller still has to free it.
  EXPECT_THROW(s->Add(section), EInvalidCast);
  EXPECT_EQ(section->Parent(), nullptr);
  section->Free();
}

TEST(IniTree, ObjectsAreIndexedInPositionOrder) {
  Ref<TIniFile> file = Parse("[S]\r\nv=1\r\n\r\n");
  TIniList* s = file->FindSection(u"S");
  // Passing a parent to the constructor attaches the new object to it, so these three are not
  // freed by hand.
  TIniObject* first = Create<TIniObject>(s, u"Item", u"TText");
  TIniObject* second = Create<TIniObject>(s, u"Item", u"TImage");
  TIniObject* third = Create<TIniObject>(s, u"Item", u"ttext");
  EXPECT_EQ(first->Index(), 1);  // at ValuesEnd, before the blank line
  EXPECT_EQ(second->Index(), 2);  // right after the last object
  // Goes in at index 1 and moves the three objects up by one. Their order in the object index must
  // not change.
  s->GetValue(u"w");
  EXPECT_EQ(s->FindObject(u"item"), third);
  // Types ignore case, so both first (TText) and third (ttext) match, and the later one is
  // returned.
  EXPECT_EQ(s->FindObjectOfType(u"Item", u"TTEXT"), third);
  EXPECT_EQ(s->FindObjectOfType(u"Item", u"TImage"), second);
  EXPECT_EQ(s->FindObjectOfType(u"Item", u"TVideo"), nullptr);
  EXPECT_EQ(s->GetFirstObject(), first);
  EXPECT_EQ(s->GetNextObject(second), third);
  EXPECT_EQ(s->GetNextObject(third), nullptr);
  EXPECT_EQ(Written(s),
            "[S]\r\nv=1\r\nw=\r\nobject Item:TText\r\nend\r\nobject Item:TImage\r\nend\r\nobject Item:ttext\r\nend\r\n\r\n");
  second->Free();  // freeing an attached node takes it out of its parent
  // The index has closed the gap that second left.
  EXPECT_EQ(s->GetNextObject(first), third);
  ExpectConsistent(file.Get());
}

TEST(IniTree, CloneAndAssign) {
  Ref<TIniFile> file = Parse(";c\r\n[A]\r\nx=1\r\nobject O:T\r\n  y=2\r\nend\r\n\r\n[B]\r\nz=3\r\n");
  // Adopt takes over the reference that Clone returns, so the copy is released with this Ref.
  Ref<TIniItem> copy = Ref<TIniItem>::Adopt(file->Clone());
  ASSERT_TRUE(copy->Is<TIniFile>());
  TIniFile* cf = static_cast<TIniFile*>(copy.Get());
  EXPECT_EQ(Written(cf), Written(file.Get()));
  // The clone has its own section index, which must be filled along with the copied children.
  EXPECT_EQ(cf->Sections()->Count(), 2);
  ExpectConsistent(cf);

  Ref<TIniObject> target = MakeRef<TIniObject>(nullptr, u"T", u"");
  // Assign copies the children and leaves the target's own name and type alone: the [A] header is
  // not carried over, but its blank line is.
  target->Assign(file->FindSection(u"A"));
  EXPECT_EQ(Written(target.Get()), "object T\r\n  x=1\r\n  object O:T\r\n    y=2\r\n  end\r\n\r\nend\r\n");
  target->Assign(file->FindSection(u"A")->FindValue(u"x"));  // a value item gives that one item
  EXPECT_EQ(Written(target.Get()), "object T\r\n  x=1\r\nend\r\n");
  target->Assign(file->Item(0));  // a nameless item gives nothing
  EXPECT_EQ(target->Count(), 0);

  // Assigning a list its own child keeps the child alive while clearing.
  TIniList* a = file->FindSection(u"A");
  TIniObject* o = a->FindObject(u"O");
  Ref<TIniObject> holder = MakeRef<TIniObject>(nullptr, u"H", u"");
  holder->Add(Ref<TIniItem>::Adopt(o->Clone()).Detach());
  // Item 0 is owned by the very list that is cleared. Without a reference held during the call,
  // its y=2 would be gone before it could be copied.
  holder->Assign(holder->Item(0));
  EXPECT_EQ(Written(holder.Get()), "object H\r\n  y=2\r\nend\r\n");

  Ref<TIniFile> other = MakeRef<TIniFile>();
  other->Assign(file.Get());
  EXPECT_EQ(Written(other.Get()), Written(file.Get()));
  other->Assign(MakeRef<TIniItem>(Bytes("k"), Bytes("v")).Get());
  EXPECT_EQ(Written(other.Get()), "k=v\r\n");
}

TEST(IniTree, ClearReleasesEveryNode) {
  // The baseline for the check at the end. The inner block lets its Refs go before the count is
  // taken again.
  std::size_t before = TRefObject::LiveObjectCount();
  {
    Ref<TIniFile> file = Parse("[A]\r\nobject O\r\n  object P\r\n    v=1\r\n  end\r\nend\r\n[B]\r\n");
    Ref<TIniItem> kept(file->FindSection(u"A")->FindObject(u"O"));
    file->Clear();
    // Clear has to detach the nodes as well as release them; otherwise a node that someone still
    // holds would point to a parent that no longer has it.
    EXPECT_EQ(kept->Parent(), nullptr);
    EXPECT_EQ(file->Sections()->Count(), 0);
    // A kept node keeps its whole subtree.
    EXPECT_EQ(Written(kept.Get()), "object O\r\n  object P\r\n    v=1\r\n  end\r\nend\r\n");
  }
  EXPECT_EQ(TRefObject::LiveObjectCount(), before);
}

// The importer rewrites the comment it finds, so it must be the first one, wherever it
// sits: a later one must not replace it, and one inside a key point counts too.
TEST(IniTree, FindCommentTextTakesTheFirstMatchKeyPointsIncluded) {
  // The search goes depth first in child order. In the second case it enters G and finds C1 before
  // it gets to C2 or Top. In the third, A is a text with no comment flag, but its children are
  // still searched, so Inner comes before B.
  const struct {
    const char* name;
    std::string slide;
    const char* want;
  } cases[] = {
      {"inside a key point",
       "object A:Text\r\n  IsComment=0\r\nend\r\n"
       "object K:KeyPoint\r\n  object Hidden:Text\r\n    IsComment=1\r\n  end\r\nend\r\n"
       "object G:Group\r\n  object C1:TEXT\r\n    IsComment=1\r\n  end\r\nend\r\n",
       "Hidden"},
      {"nested one before a later sibling",
       "object G:Group\r\n  object C1:TEXT\r\n    IsComment=1\r\n  end\r\n  object C2:Text\r\n    IsComment=1\r\n"
       "  end\r\nend\r\n"
       "object Top:Text\r\n  IsComment=1\r\nend\r\n",
       "C1"},
      {"below a text that is no comment",
       "object A:Text\r\n  object Inner:Text\r\n    IsComment=1\r\n  end\r\nend\r\n"
       "object B:Text\r\n  IsComment=1\r\nend\r\n",
       "Inner"},
      {"none", "object A:Text\r\n  IsComment=0\r\nend\r\nobject B:Picture\r\nend\r\n", ""},
  };
  for (const auto& c : cases) {
    Ref<TIniFile> file = Parse("[Slide]\r\n" + c.slide);
    TIniObject* found = FindCommentText(file->FindSection(u"Slide"));
    // Null turns into "", which the "none" row expects.
    EXPECT_EQ(found ? UnicodeToUTF8(found->GetName()) : "", c.want) << c.name;
  }
  Ref<TIniFile> file = Parse("[Slide]\r\nobject A:Text\r\n  IsComment=0\r\nend\r\n");
  EXPECT_EQ(FindCommentText(nullptr), nullptr);
  // The search covers what lies below the given list, and A contains no objects.
  EXPECT_EQ(FindCommentText(file->FindSection(u"Slide")->FindObject(u"A")), nullptr);
}

// The write methods create a missing section and key, while the read methods fall back to the
// default.
TEST(IniTree, FileConvenienceAddsSectionsAndKeys) {
  Ref<TIniFile> file = MakeRef<TIniFile>();
  file->WriteInteger(u"Main", u"Width", 1280);
  file->WriteFloat(u"Main", u"Ratio", 1.5);
  file->WriteBool(u"Main", u"Dark", true);
  // Written last but saved first: the file's own items have to stand before the first header, or
  // they would be read back as part of [Main].
  file->WriteString(u"", u"Top", u"\u00e9t\u00e9");
  EXPECT_EQ(Written(file.Get()), "Top=\xC3\xA9t\xC3\xA9\r\n[Main]\r\nWidth=1280\r\nRatio=1.5\r\nDark=1\r\n\r\n");
  EXPECT_EQ(file->ReadInteger(u"main", u"width", 0), 1280);
  EXPECT_DOUBLE_EQ(file->ReadFloat(u"Main", u"Ratio", 0), 1.5);
  EXPECT_TRUE(file->ReadBool(u"Main", u"Dark", false));
  EXPECT_EQ(file->ReadString(u"", u"Top", u""), u"\u00e9t\u00e9");
  // Top exists, but not in a section named Other; the lookup does not fall back to the file's own
  // items.
  EXPECT_EQ(file->ReadString(u"Other", u"Top", u"def"), u"def");
  EXPECT_EQ(file->ReadInteger(u"Main", u"Missing", 7), 7);
  TCommaList parts;
  file->SplitValue(u"Main", u"Ratio", parts, '.');
  // The value is stored as the text "1.5", so splitting it at the dot gives "1" and "5".
  EXPECT_EQ(parts.Count(), 2);
  EXPECT_EQ(TIniList::ReadString(nullptr, u"x", u"d"), u"d");
  // Writing to a null list has no effect, so callers can pass on the result of a failed lookup.
  TIniList::WriteString(nullptr, u"x", u"d");
}

}  // namespace
}  // namespace qv

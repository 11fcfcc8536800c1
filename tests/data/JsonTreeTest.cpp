// JSON trees: building from text, paths, member lists and the value readers.
#include <gtest/gtest.h>

#include <string>

#include "core/UString.h"
#include "data/Json.h"

using namespace qv;

namespace {

// Takes over the new tree's reference; text that does not parse gives an empty Ref, which the
// tests check as false.
Ref<TJSONItem> Parse(const std::string& text) {
  return Ref<TJSONItem>::Adopt(ParseJson(TByteString::FromBytes(text)));
}

std::string Text(const TJSONItem* item) { return TJSONItem::GetText(item).ToStdString(); }
std::string Name(const TJSONItem* item) { return TJSONItem::GetName(item).ToStdString(); }

// Checks that every member knows its list and its position.
void ExpectConsistent(TJSONItem* item) {
  // Walks the tree through the lists. Parent refers to the containing list, not to the container
  // item, which is reached through the list's Owner. A scalar has no list and ends the descent.
  TJSONList* list = TJSONItem::GetList(item);
  if (!list) return;
  EXPECT_EQ(list->Owner, item);
  for (int32_t i = 0; i < list->Count; ++i) {
    TJSONItem* m = TJSONList::Get(list, i);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Parent, list);
    EXPECT_EQ(m->Index, i);
    ExpectConsistent(m);
  }
}

}  // namespace

TEST(JsonTree, ParsesAndNormalisesValues) {
  // The input leans on the parser's relaxations: unquoted names, a plus sign, leading zeros, TRUE
  // in capitals and a comma before the closing bracket.
  Ref<TJSONItem> root = Parse(
      "{i:+5, z:007, f:1e3, g:0.1234567891, s:\"h\\u00e9\", t:TRUE, n:null, big:2147483648, neg:-12, a:[1,2,]}");
  ASSERT_TRUE(root);
  ExpectConsistent(root.Get());
  EXPECT_EQ(TJSONItem::GetKind(root.Get()), jvObject);
  // The pointers returned belong to the tree, so they are not freed here and last no longer than
  // root.
  auto at = [&](const char16_t* path) { return TJSONItem::FindPath(root.Get(), path); };
  EXPECT_EQ(Text(at(u"i")), "5");
  EXPECT_EQ(TJSONItem::GetKind(at(u"i")), jvInteger);
  EXPECT_EQ(Text(at(u"z")), "7");
  // The text is rewritten but the kind stays: 1e3 becomes "1000" and is still a float because it
  // was written with an exponent.
  EXPECT_EQ(Text(at(u"f")), "1000");
  EXPECT_EQ(TJSONItem::GetKind(at(u"f")), jvFloat);
  // Floats are rounded to eight decimals: 0.1234567891 becomes 0.12345679.
  EXPECT_EQ(Text(at(u"g")), "0.12345679");
  EXPECT_EQ(TJSONItem::GetString(at(u"s")), u"h\u00E9");
  EXPECT_EQ(TJSONItem::GetKind(at(u"t")), jvBoolean);
  // A boolean true is held as the text "1", so it also reads as the integer 1 and the string "1".
  EXPECT_EQ(TJSONItem::GetInteger(at(u"t"), -1), 1);
  EXPECT_EQ(TJSONItem::GetString(at(u"t")), u"1");
  EXPECT_EQ(TJSONItem::GetKind(at(u"n")), jvNull);
  // Null has no number to read, so the caller's default comes back.
  EXPECT_EQ(TJSONItem::GetInteger(at(u"n"), -1), -1);
  EXPECT_EQ(Text(at(u"big")), "0");  // beyond 32 bits: read as 0
  EXPECT_EQ(TJSONItem::GetInteger(at(u"neg"), 0), -12);
  EXPECT_DOUBLE_EQ(TJSONItem::GetFloat(at(u"neg"), 0), -12.0);
  EXPECT_EQ(TJSONItem::GetInteger(at(u"g"), 99), 99);  // not a decimal integer
  EXPECT_DOUBLE_EQ(TJSONItem::GetFloat(at(u"g"), 0), 0.12345679);
  EXPECT_EQ(TJSONItem::GetInteger(at(u"a"), 42), 42);  // a container gives the default
  EXPECT_TRUE(TJSONItem::IsArray(at(u"a")));
  // The comma after the 2 adds no third member.
  EXPECT_EQ(TJSONList::GetCount(TJSONItem::GetList(at(u"a"))), 2);
  EXPECT_EQ(Name(at(u"neg")), "neg");
  EXPECT_EQ(Name(root.Get()), "");

  Ref<TJSONItem> five = Parse("5");
  EXPECT_EQ(TJSONItem::GetKind(five.Get()), jvInteger);
  // A root sits in no list, so its Parent is null even when it is a plain value.
  EXPECT_EQ(five->Parent, nullptr);
  EXPECT_FALSE(Parse(""));
  EXPECT_FALSE(Parse("[1 2]"));
  std::u16string error;
  EXPECT_EQ(ParseJsonWithError(TByteString::FromBytes("[1 2]"), error), nullptr);
  EXPECT_EQ(error, u"Wait for \",\" or \"]\"");
}

TEST(JsonTree, DuplicateKeysKeepTheLastValueAtTheFirstPlace) {
  Ref<TJSONItem> root = Parse("{a:1, b:2, a:{x:3}}");
  ASSERT_TRUE(root);
  TJSONList* list = TJSONItem::GetList(root.Get());
  // Three members were written, but the second a replaces the first one's value in slot 0 and b
  // stays in slot 1.
  ASSERT_EQ(list->Count, 2);
  EXPECT_EQ(Name(TJSONList::Get(list, 0)), "a");
  EXPECT_EQ(Text(TJSONItem::FindPath(root.Get(), u"a.x")), "3");
  EXPECT_EQ(Text(TJSONList::Get(list, 1)), "2");
  ExpectConsistent(root.Get());
}

TEST(JsonTree, EmptyContainersAndEmptyNames) {
  // With no members there is nothing to tell the two kinds apart, so both questions are answered
  // with yes whichever brackets were used.
  for (const char* text : {"[]", "{}"}) {
    Ref<TJSONItem> e = Parse(text);
    ASSERT_TRUE(e);
    EXPECT_TRUE(TJSONItem::IsArray(e.Get()));
    EXPECT_TRUE(TJSONItem::IsObject(e.Get()));
  }
  // A member with an empty name is appended unnamed: the container stays an array.
  Ref<TJSONItem> unnamed = Parse("{\"\": 1}");
  ASSERT_TRUE(unnamed);
  // A named member is what makes a container an object, and an empty name does not count as one,
  // even though the text used braces.
  EXPECT_EQ(TJSONItem::GetKind(unnamed.Get()), jvArray);
  EXPECT_EQ(TJSONList::GetCount(TJSONItem::GetList(unnamed.Get())), 1);
  // An empty path means the starting item itself; it does not look for a member with an empty
  // name.
  EXPECT_EQ(TJSONItem::FindPath(unnamed.Get(), u""), unnamed.Get());
  EXPECT_EQ(TJSONList::IndexOf(TJSONItem::GetList(unnamed.Get()), u""), -1);
  EXPECT_FALSE(TJSONItem::IsObject(unnamed.Get()));
  EXPECT_FALSE(TJSONItem::IsArray(nullptr));
}

TEST(JsonTree, Paths) {
  Ref<TJSONItem> root = Parse("{a:{b:{c:1}}, s:\"text\"}");
  ASSERT_TRUE(root);
  TJSONItem* c = TJSONItem::FindPath(root.Get(), u"a.b.c");
  ASSERT_TRUE(c);
  // Empty parts of a path are skipped, so doubled, leading and trailing dots make no difference to
  // a lookup.
  EXPECT_EQ(TJSONItem::FindPath(root.Get(), u"a..b.c."), c);
  EXPECT_EQ(TJSONItem::FindPath(root.Get(), u".a.b.c"), c);
  EXPECT_EQ(TJSONItem::FindPath(root.Get(), u""), root.Get());
  // A path cannot go on through a scalar: s holds text and has no members.
  EXPECT_EQ(TJSONItem::FindPath(root.Get(), u"s.x"), nullptr);
  EXPECT_EQ(TJSONItem::FindPath(root.Get(), u"A"), nullptr);  // names are case-sensitive
  EXPECT_EQ(TJSONItem::FindPath(nullptr, u"a"), nullptr);

  // A scalar in the way is replaced by a container, which moves to the end.
  Ref<TJSONItem> r2 = Parse("{a:1, z:2}");
  // The 1 under a has no members, so it is taken out and a new container is added at the end,
  // turning the order a, z into z, a. The last part, b, is created as an empty container and
  // returned.
  TJSONItem* b = TJSONItem::ForcePath(r2.Get(), u"a.b");
  ASSERT_TRUE(b);
  TJSONList* list = TJSONItem::GetList(r2.Get());
  ASSERT_EQ(list->Count, 2);
  EXPECT_EQ(Name(TJSONList::Get(list, 0)), "z");
  EXPECT_EQ(Name(TJSONList::Get(list, 1)), "a");
  EXPECT_EQ(TJSONItem::FindPath(r2.Get(), u"a.b"), b);
  EXPECT_TRUE(TJSONItem::IsObject(b));
  ExpectConsistent(r2.Get());
  // The starting item itself is not converted: z is a scalar, so there is nowhere to put q.
  EXPECT_EQ(TJSONItem::ForcePath(TJSONItem::FindPath(r2.Get(), u"z"), u"q"), nullptr);

  // SetPath makes the containers on the way; a trailing dot has no place.
  Ref<TJSONItem> r3 = Ref<TJSONItem>::Adopt(NewJsonObject());
  TJSONItem* v = NewJsonInteger(7);
  // On success the tree takes over the value and returns the same pointer, so v must not be freed
  // here.
  EXPECT_EQ(TJSONItem::SetPath(r3.Get(), u"x.y", v), v);
  EXPECT_EQ(TJSONItem::GetInteger(TJSONItem::FindPath(r3.Get(), u"x.y"), 0), 7);
  // Counted before the call, since NewJsonInteger(8) is created as an argument. An equal count
  // afterwards shows that SetPath released the value it could not place.
  size_t live = TRefObject::LiveObjectCount();
  EXPECT_EQ(TJSONItem::SetPath(r3.Get(), u"x.", NewJsonInteger(8)), nullptr);
  EXPECT_EQ(TRefObject::LiveObjectCount(), live);  // the value was released
  // Replacing in place, then deleting with nil.
  TJSONItem* w = NewJsonFloat(2.5, 3);
  EXPECT_EQ(TJSONItem::SetPath(r3.Get(), u"x.y", w), w);
  EXPECT_EQ(Text(TJSONItem::FindPath(r3.Get(), u"x.y")), "2.5");
  // Null is the normal answer to a deletion as well as the sign of a failure, so the lookup that
  // follows is what proves the member is gone.
  EXPECT_EQ(TJSONItem::SetPath(r3.Get(), u"x.y", nullptr), nullptr);
  EXPECT_EQ(TJSONItem::FindPath(r3.Get(), u"x.y"), nullptr);
  // From a scalar there is no place.
  Ref<TJSONItem> scalar = Ref<TJSONItem>::Adopt(NewJsonBool(true));
  EXPECT_EQ(TJSONItem::SetPath(scalar.Get(), u"a.b", NewJsonNull()), nullptr);
}

TEST(JsonTree, ListOperations) {
  Ref<TJSONItem> root = Ref<TJSONItem>::Adopt(NewJsonArray());
  TJSONList* list = TJSONItem::GetList(root.Get());
  EXPECT_EQ(TJSONList::Add(list, NewJsonInteger(0)), 0);
  // A name not yet in the list is appended and its index returned. One named member is enough to
  // turn the whole array into an object, while member 0 keeps its empty name.
  EXPECT_EQ(TJSONList::Put(list, TByteString::FromBytes("n"), NewJsonInteger(1)), 1);
  EXPECT_EQ(TJSONItem::GetKind(root.Get()), jvObject);
  EXPECT_EQ(TJSONList::GetName(list, 0).ToStdString(), "");
  EXPECT_EQ(TJSONList::GetName(list, 1).ToStdString(), "n");
  EXPECT_EQ(TJSONList::GetName(list, 5).ToStdString(), "");
  // Moves the others up: the list is now -1, 0 and n, which puts n at index 2.
  EXPECT_TRUE(TJSONList::Insert(list, 0, NewJsonInteger(-1)));
  TJSONItem* stray = NewJsonInteger(9);
  // A refused Insert leaves the item with the caller, who has to free it. SetPath differs here: it
  // releases a value it cannot place.
  EXPECT_FALSE(TJSONList::Insert(list, 9, stray));  // past the end: refused
  EXPECT_EQ(stray->Parent, nullptr);
  stray->Free();
  ExpectConsistent(root.Get());
  ASSERT_EQ(list->Count, 3);
  EXPECT_EQ(TJSONList::IndexOf(list, u"n"), 2);
  // Names follow their members through inserts and extracts.
  EXPECT_EQ(Name(TJSONList::ItemByName(list, u"n")), "n");
  // Extract hands the item over to the caller, so it is freed here. The remaining members move
  // down and n goes from index 2 to 1.
  TJSONItem* out = TJSONList::Extract(list, 0);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Parent, nullptr);
  out->Free();
  EXPECT_EQ(TJSONList::IndexOf(list, u"n"), 1);
  ExpectConsistent(root.Get());
  // A nil item with an absent name changes nothing.
  int32_t count = list->Count;
  // Put with a null item would remove the member of that name; with no such member it returns -1.
  EXPECT_EQ(TJSONList::Put(list, TByteString::FromBytes("absent"), nullptr), -1);
  EXPECT_EQ(list->Count, count);
  // Nil lists and bad indexes answer, not crash.
  EXPECT_EQ(TJSONList::Put(nullptr, TByteString::FromBytes("a"), nullptr), -1);
  EXPECT_EQ(TJSONList::Add(nullptr, nullptr), -1);
  EXPECT_EQ(TJSONList::Get(list, -1), nullptr);
  EXPECT_EQ(TJSONList::Extract(list, 99), nullptr);
  EXPECT_EQ(TJSONList::IndexOf(nullptr, u"n"), -1);
  // Releasing a member through its own reference detaches it from the list.
  TJSONItem* first = TJSONList::Get(list, 0);
  // The pointer must not be used after this. The list had two members left and now has one, with
  // its index corrected.
  TRefObject::Release(first);
  EXPECT_EQ(list->Count, count - 1);
  ExpectConsistent(root.Get());
  // Growing past the first slots.
  for (int i = 0; i < 100; ++i) TJSONList::Add(list, NewJsonInteger(i));
  // The last number added has to be at the end, and the check below it confirms that parents and
  // indexes survived the growth.
  EXPECT_EQ(TJSONItem::GetInteger(TJSONList::Get(list, list->Count - 1), -1), 99);
  ExpectConsistent(root.Get());
}

TEST(JsonTree, CloneIsIndependent) {
  Ref<TJSONItem> root = Parse("{a:[1,{b:\"x\"}], c:null, d:1.5}");
  // Clone returns a new tree with its own reference, which is adopted so that both trees are
  // released separately.
  Ref<TJSONItem> copy = Ref<TJSONItem>::Adopt(TJSONItem::Clone(root.Get()));
  ASSERT_TRUE(copy);
  ExpectConsistent(copy.Get());
  EXPECT_EQ(TJSONItem::GetKind(copy.Get()), jvObject);
  TJSONItem* b = TJSONItem::FindPath(copy.Get(), u"a");
  ASSERT_TRUE(TJSONItem::IsArray(b));
  EXPECT_EQ(TJSONList::GetCount(TJSONItem::GetList(b)), 2);
  EXPECT_EQ(TJSONItem::GetKind(TJSONItem::FindPath(copy.Get(), u"c")), jvNull);
  // Changing the copy's text leaves the original alone.
  TJSONItem* d = TJSONItem::FindPath(copy.Get(), u"d");
  uint8_t nine = '9';
  // Overwrites the first byte in place, turning "1.5" into "9.5". If the clone shared its text
  // bytes with the original, the change would show in both.
  d->Text.WriteAt(0, 1, &nine, 0, 0);
  EXPECT_EQ(Text(d), "9.5");
  EXPECT_EQ(Text(TJSONItem::FindPath(root.Get(), u"d")), "1.5");
  EXPECT_EQ(TJSONItem::Clone(nullptr), nullptr);
}

TEST(JsonTree, DefaultTextAnimationRuleParses) {
  const char* rule =
      "{mod:3,in:{ord:1,effstl:\"Linear_Dissolve\",dur:30,glstl:\"Fade\",gl:{g1:{dir:0,time:100}}},"
      "out:{effstl:\".eq\",dur:30}}";
  Ref<TJSONItem> r = Parse(rule);
  ASSERT_TRUE(r);
  EXPECT_EQ(TJSONItem::GetInteger(TJSONItem::FindPath(r.Get(), u"mod"), 0), 3);
  EXPECT_EQ(TJSONItem::GetInteger(TJSONItem::FindPath(r.Get(), u"in.ord"), 0), 1);
  EXPECT_EQ(TJSONItem::GetString(TJSONItem::FindPath(r.Get(), u"in.effstl")), u"Linear_Dissolve");
  EXPECT_DOUBLE_EQ(TJSONItem::GetFloat(TJSONItem::FindPath(r.Get(), u"in.dur"), 0), 30);
  EXPECT_EQ(TJSONItem::GetString(TJSONItem::FindPath(r.Get(), u"in.glstl")), u"Fade");
  // The expected value is 0, so the default is -1; a default of 0 would hide a missing member.
  EXPECT_EQ(TJSONItem::GetInteger(TJSONItem::FindPath(r.Get(), u"in.gl.g1.dir"), -1), 0);
  EXPECT_EQ(TJSONItem::GetInteger(TJSONItem::FindPath(r.Get(), u"in.gl.g1.time"), 0), 100);
  // The dot in ".eq" is part of a value and has no special meaning there; dots separate names in
  // paths only.
  EXPECT_EQ(TJSONItem::GetString(TJSONItem::FindPath(r.Get(), u"out.effstl")), u".eq");
  EXPECT_EQ(TJSONItem::GetInteger(TJSONItem::FindPath(r.Get(), u"out.dur"), 0), 30);
}

TEST(JsonTree, DeepNestingFailsCleanly) {
  // Taken before any parsing, so that a leaked item from either failed input shows up as a higher
  // count.
  size_t live = TRefObject::LiveObjectCount();
  EXPECT_FALSE(Parse(std::string(100000, '[') + std::string(100000, ']')));
  // 600 levels fail and 500 succeed, so the depth limit lies between them. Containers opened
  // before the limit was hit have to be released as well.
  EXPECT_FALSE(Parse(std::string(600, '[') + "1" + std::string(600, ']')));
  // The partial tree was released.
  EXPECT_EQ(TRefObject::LiveObjectCount(), live);
  EXPECT_TRUE(Parse(std::string(500, '[') + "1" + std::string(500, ']')));
}

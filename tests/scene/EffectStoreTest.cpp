/*
 * Exercises the transition effect library stored in an INI tree and the functions that assign,
 * synchronise and render its effects. Each test builds a tree from text or a file. Effects sit as
 * child objects of TheEffect under Main, and a slide's own TheEffect object names one of them
 * through its ref value. Tests read results both through the manager and straight from the tree,
 * since changes are written back into it. The later tests pair two managers over separate trees to
 * see what crosses between them and what stays put.
 */
#include "scene/EffectStore.h"

#include <gtest/gtest.h>

#include "SceneTestUtil.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"

#include <vector>

using namespace qv;
using qvtest::LoadTree;

namespace {

// Bundles a tree with the manager built over it. Tree is declared before M for two reasons: the
// constructor body needs it ready, and members are released in reverse order, so the manager goes
// while the tree is still held.
struct TManager {
  explicit TManager(const std::string& text) : Tree(LoadTree(text)) {
    M = Ref<TKROEffectManager>::Adopt(Create<TKROEffectManager>(Create<TIniEffectManagerData>(Tree.Get())));
  }
  Ref<TIniFile> Tree;
  Ref<TKROEffectManager> M;
};

// Flattens the direct values of a list into "name=value;" text. Child objects are skipped and
// stored order is kept, so comparing the result pins the set of values and their order at once.
std::u16string Keys(TIniList* list) {
  std::u16string r;
  for (int32_t i = 0; i < list->Count(); ++i)
    if (list->Item(i)->IsValue()) r += list->Item(i)->GetName() + u"=" + list->Item(i)->GetString() + u";";
  return r;
}

// The key field lists the values that hold check bits, and sectionfield lists those that multiply
// sub-slides. With A=010 and B=01 the second effect has 3 * 2 = 6 sub-slides, of which just
// slide_001_10 is stored. Slide1 has no reference of its own, while Slide2 has one with a private
// time.
const char* kLibrary = R"([Main]
object TheEffect:AnEffect
  time=1500
  object dissolve:dissolve
    stdidx=2
    key=checked
    checked=0
  end
  object AbC-GUID:custom
    key=A,B
    sectionfield=A,B
    A=010
    B=01
    slide_001_10=sub4
  end
end
[Times]
opt_slidescount=2
[Slide1]
[Slide2]
object TheEffect:AnEffect
  ref=dissolve
  time=700
end
)";

}  // namespace

// A bit string condenses to 0 for no bit set, 1 for some and 2 for all. In "1x1" the foreign
// character does not count as a cleared bit, so the answer is still 2; an empty string counts as
// 0.
TEST(EffectStore, BitStrings) {
  struct {
    const char16_t* text;
    int32_t state;
  } states[] = {{u"", 0}, {u"000", 0}, {u"1", 2}, {u"111", 2}, {u"1x1", 2}, {u"0110", 1}, {u"101", 1}};
  for (auto& c : states) EXPECT_EQ(BitStringState(c.text), c.state) << UnicodeToUTF8(c.text);
  // State 1 keeps the first set bit and clears the rest, so 0110 becomes 0100. With no bit set it
  // turns on the first one, so 0000 becomes 1000. States 2 and 0 fill the whole string while
  // keeping its length, except that an empty string grows to one digit.
  EXPECT_EQ(SetBitString(u"0110", 1), u"0100");
  EXPECT_EQ(SetBitString(u"0000", 1), u"1000");
  EXPECT_EQ(SetBitString(u"", 0), u"0");
  EXPECT_EQ(SetBitString(u"0101", 2), u"1111");
  EXPECT_EQ(SetBitString(u"1111", 0), u"0000");
}

TEST(EffectStore, RootSpecialsAndLookups) {
  TManager t("[Times]\nopt_slidescount=1\n[Slide1]\n");
  EXPECT_EQ(t.M->GetDefaultTime(), 2000);  // made on first use
  // The default is not just answered but stored: the tree had no Main section before the call
  // above, and now holds the root object with its time.
  EXPECT_EQ(t.Tree->FindSection(u"Main")->FindObject(u"TheEffect")->ReadString(u"time", u""), u"2000");
  // Names match regardless of case, and repeated lookups must give the same object, as the pointer
  // comparison below checks.
  TEffectProp* q = t.M->GetEffect(u"QUICK");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->GetProp(u"caption"), u"quick");
  EXPECT_EQ(q->GetProp(u"group"), u"GroupBasic");
  EXPECT_EQ(t.M->GetEffect(u"quick"), q);
  // An empty library still offers three entries: default, defowntime and quick.
  EXPECT_EQ(t.M->GetEffectCount(), 3);
  EXPECT_FALSE(t.M->DeleteEffect(q));  // not in the library
  EXPECT_FALSE(t.M->GetEffect(u"other"));

  // A slide reference is made on first use; past the slide count there is none.
  TEffectProp* ref = t.M->GetSlideEffect(0, 0);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->Object->GetString(), u"AnEffect");
  EXPECT_EQ(ref->GetName(), u"default");
  EXPECT_EQ(ref->GetStdIndex(), 0);
  EXPECT_EQ(ref->GetTime(), 0);  // nothing checked yet
  // The last argument is the zero-based slide. With opt_slidescount=1 index 1 is already past the
  // end, and -1 lies before the start.
  EXPECT_FALSE(t.M->GetSlideEffect(0, 1));
  EXPECT_FALSE(t.M->GetSlideEffect(0, -1));

  // The stored entry is spelled "Default", yet it takes the place of the built-in one because
  // names compare without case. The two special effects still lacking are appended after it.
  TManager lib("[Main]\nobject TheEffect:AnEffect\n  object Default:x\n  end\nend\n");
  EXPECT_EQ(lib.M->GetEffectCount(), 3);  // the library's own "default" + 2
  EXPECT_EQ(lib.M->GetEffectAt(1)->GetName(), u"defowntime");
  EXPECT_EQ(lib.M->GetEffectAt(2)->GetName(), u"quick");
  EXPECT_EQ(lib.M->GetEffect(u"default"), lib.M->GetEffectAt(0));
}

TEST(EffectStore, TimesNamesAndDeletion) {
  TManager t(kLibrary);
  TEffectProp* slide1 = t.M->GetSlideEffect(0, 0);
  TEffectProp* slide2 = t.M->GetSlideEffect(0, 1);
  // Clears the second effect's bits; dissolve already starts with checked=0, so the whole library
  // is now unchecked and times drop to 0.
  t.M->GetEffect(u"abc-guid")->SetCheckState(0);
  EXPECT_FALSE(t.M->AnyEffectChecked());
  EXPECT_EQ(slide1->GetTime(), 0);
  t.M->GetEffect(u"dissolve")->SetCheckState(2);
  EXPECT_EQ(slide1->GetTime(), 1500);  // the library time once something is checked
  // This reference stores time=700 itself, which wins over the 1500 of the library root.
  EXPECT_EQ(slide2->GetTime(), 700);
  EXPECT_EQ(slide2->GetStdIndex(), 2);

  // "time" of a library effect is the root's; of a reference only the slide's.
  EXPECT_TRUE(t.M->GetEffect(u"dissolve")->SetProp(u"time", u"3000"));
  EXPECT_EQ(t.M->GetDefaultTime(), 3000);
  EXPECT_TRUE(slide2->SetProp(u"time", u"900"));
  EXPECT_EQ(slide2->GetTime(), 900);
  EXPECT_EQ(t.M->GetDefaultTime(), 3000);

  // Names are handed out in small letters.
  EXPECT_EQ(t.M->GetEffectAt(1)->GetName(), u"abc-guid");
  // Writes the reference directly into the tree, past the property setters, and then resets
  // RefState before asking again.
  slide2->Object->WriteString(u"ref", u"Quick");
  slide2->RefState = -1;
  EXPECT_EQ(slide2->GetStdIndex(), 3);
  // A ref that names no library effect does not fail; it answers index 2.
  slide2->Object->WriteString(u"ref", u"nothing");
  EXPECT_EQ(slide2->GetStdIndex(), 2);

  // Deleting through a reference removes the library effect it names.
  slide2->Object->WriteString(u"ref", u"dissolve");
  EXPECT_TRUE(t.M->DeleteEffect(slide2));
  EXPECT_EQ(t.M->IndexOfName(u"dissolve"), -1);
  // Later entries move up after a deletion, so positions taken earlier must not be kept.
  EXPECT_EQ(t.M->GetEffectAt(0)->GetName(), u"abc-guid");
}

// A damaged library whose entries refer to each other answers without following them.
TEST(EffectStore, ReferencesInsideTheLibraryAreNotFollowed) {
  // Entries a and b are both of kind AnEffect, the kind slide references have, and name each
  // other. Chasing ref until a real effect turned up would never end here.
  TManager t(
      "[Main]\nobject TheEffect:AnEffect\n  time=1200\n  object a:AnEffect\n    ref=b\n  end\n"
      "  object b:AnEffect\n    ref=a\n  end\nend\n[Times]\nopt_slidescount=1\n[Slide1]\n"
      "object TheEffect:AnEffect\n  ref=a\nend\n");
  TEffectProp* ref = t.M->GetSlideEffect(0, 0);
  ASSERT_TRUE(ref);
  // The time still resolves, since it comes from the library root and not from entry a.
  EXPECT_EQ(ref->GetProp(u"time"), u"1200");
  EXPECT_EQ(ref->GetProp(u"caption"), u"");
  EXPECT_EQ(ref->GetStdIndex(), 2);
  // No sub-slides and a null transition slide are the quiet answers that callers have to expect
  // from an entry that resolves to no real effect.
  EXPECT_EQ(ref->GetSubSlideCount(), 0);
  Ref<TIniList> slide = Ref<TIniList>::Adopt(ref->MakeTransitionSlide(0));
  EXPECT_FALSE(slide);
}

TEST(EffectStore, SubSlideCountOfADamagedEffectIsBounded) {
  // Three fields of 100 digits would multiply to 1,000,000 sub-slides, so the count must stop at
  // the cap of 65536. The cap keeps a bad file from making callers loop over a huge product.
  const std::string v(100, '0');
  TManager t("[Main]\nobject TheEffect:AnEffect\n  object x:custom\n    sectionfield=A,B,C\n    A=" + v +
             "\n    B=" + v + "\n    C=" + v + "\n  end\nend\n");
  EXPECT_EQ(t.M->GetEffect(u"x")->GetSubSlideCount(), 1 << 16);
}

TEST(EffectStore, CheckStatesAndSubSlides) {
  TManager t(kLibrary);
  TEffectProp* e = t.M->GetEffect(u"abc-guid");
  ASSERT_TRUE(e);
  e->Object->WriteString(u"A", u"0110");
  e->Object->WriteString(u"B", u"1111");
  // A is partly set and B fully set, which together make the partial state.
  EXPECT_EQ(e->GetCheckState(), 1);
  e->Object->WriteString(u"A", u"0000");
  // One field without any set bit makes the whole effect unchecked, even though B is still 1111,
  // because a sub-slide needs a set bit from every field.
  EXPECT_EQ(e->GetCheckState(), 0);
  // Partial checking works per field: A has no bit, so its first is set, and B shrinks from 1111
  // to its first bit.
  e->SetCheckState(1);
  EXPECT_EQ(e->Object->ReadString(u"A", u""), u"1000");
  EXPECT_EQ(e->Object->ReadString(u"B", u"1000"), u"1000");

  e->Object->WriteString(u"A", u"010");
  e->Object->WriteString(u"B", u"01");
  EXPECT_EQ(e->GetSubSlideCount(), 6);
  // The last field runs fastest: index 4 with two digits in B is A position 2 and B position 0,
  // since 2 * 2 + 0 = 4. Written as one set bit per field, that gives slide_001_10.
  TIniItem* item = e->GetSubSlideItem(4);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->GetName(), u"slide_001_10");
  // Sub-slide 4 needs bit 2 of A and bit 0 of B. First A=010 lacks its bit, then B=01 lacks its
  // own, and only with A=001 and B=10 are both present. Index 6 is past the end and simply answers
  // false.
  EXPECT_FALSE(e->IsSubSlideEnabled(4));
  e->Object->WriteString(u"A", u"001");
  EXPECT_FALSE(e->IsSubSlideEnabled(4));
  e->Object->WriteString(u"B", u"10");
  EXPECT_TRUE(e->IsSubSlideEnabled(4));
  EXPECT_FALSE(e->IsSubSlideEnabled(6));
  // Index 3 is A position 1 and B position 1, which would be slide_010_01.
  EXPECT_FALSE(e->GetSubSlideItem(3));  // no such item

  // A custom effect without section fields has one sub-slide named after itself.
  TEffectProp* c = t.M->CreateCustomEffect();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->GetSubSlideCount(), 1);
  EXPECT_EQ(c->GetSubSlideItem(0)->GetString(), c->Object->GetName());
  EXPECT_EQ(c->GetProp(u"caption"), u"TransitionEffectName");
  // Passing true has the section made when it does not exist yet, filled with starting values and
  // a Container holding two pictures.
  TIniList* section = c->GetSlideSection(0, true);
  ASSERT_TRUE(section);
  EXPECT_EQ(section->GetName(), u"effect_" + c->Object->GetName());
  EXPECT_EQ(section->ReadString(u"CoverMode", u""), u"1");
  EXPECT_EQ(section->ReadString(u"ScaleMode", u""), u"1");
  TIniObject* root = section->FindObject(u"Container");
  ASSERT_TRUE(root);
  TIniObject* first = root->GetFirstObject();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ReadString(u"ReplaceWithEffectBuffer", u""), u"2");
  TIniObject* second = root->GetNextObject(first);
  ASSERT_TRUE(second);
  // The second picture is the moving one; its end key point carries the position.
  EXPECT_EQ(second->FindObject(u"KeyPoint2")->ReadString(u"Position", u""), u"0,200");
}

// Loads the effect store from the distribution folder, so an edit to that file can break this test
// without any code change.
TEST(EffectStore, AuthoredStoreLoads) {
  auto store = MakeRef<TIniFile>();
  ASSERT_TRUE(store->LoadFromFile(UTF8ToUnicode(QV_DIST_DIR "/KroX/Common/effectstore.ini")));
  auto m = Ref<TKROEffectManager>::Adopt(Create<TKROEffectManager>(Create<TIniEffectManagerData>(store.Get())));
  EXPECT_EQ(m->GetDefaultTime(), 2000);
  TEffectProp* d = m->GetEffect(u"dissolve");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->GetCheckState(), 2);
  // Each index from 2 to 13 needs at least one effect in the store. The scan covers the entire
  // list, so order and duplicates do not matter.
  for (int32_t std = 2; std <= 13; ++std) {
    bool found = false;
    for (int32_t i = 0; i < m->GetEffectCount(); ++i)
      if (m->GetEffectAt(i) && m->GetEffectAt(i)->GetStdIndex() == std) found = true;
    EXPECT_TRUE(found) << std;
  }
  EXPECT_EQ(m->GetEffect(u"quick")->GetStdIndex(), 3);
}

// ---- Assignment and synchronisation

TEST(EffectAssign, QuickOnASlideWithoutReference) {
  TManager t("[Times]\nopt_slidescount=1\n[Slide1]\n");
  // No library effect exists here and the slide has no reference object, so the assignment has to
  // create one and fill it from the built-in quick effect.
  SetSlideEffect(t.M.Get(), 0, 0, t.M->GetEffect(u"quick"), true);
  TIniObject* ref = t.Tree->FindSection(u"Slide1")->FindObject(u"TheEffect");
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->GetString(), u"AnEffect");
  // The blank time means the slide has none of its own. GetTime then stays 0, because nothing in
  // the library is checked even though the reference itself says checked=1.
  EXPECT_EQ(Keys(ref), u"caption=quick;group=GroupBasic;islocal=1;ref=quick;time=;smoothline=;checked=1;");
  EXPECT_EQ(t.M->GetSlideEffect(0, 0)->GetTime(), 0);
}

TEST(EffectAssign, NewerRevisionFromAnotherManager) {
  const char* mine = R"([Main]
object TheEffect:AnEffect
  object fx:custom
    key=checked
    checked=1
    revision=2
    caption=Old
    slide_1=fx
  end
end
[effect_fx]
object Container:Root
end
[Times]
opt_slidescount=1
[Slide1]
)";
  const char* other = R"([Main]
object TheEffect:AnEffect
  object fx:custom
    key=checked
    checked=0
    revision=3
    caption=New
    slide_1=fx
  end
end
[effect_fx]
marker=new
object Container:Root
end
)";
  TManager a(mine), b(other);
  // The effect comes from another manager under the same name. Its revision 3 beats the local 2,
  // so content and sub-slide section are taken over, and the slide then refers to the local copy.
  SetSlideEffect(a.M.Get(), 0, 0, b.M->GetEffect(u"fx"), true);
  TEffectProp* lib = a.M->GetEffect(u"fx");
  EXPECT_EQ(lib->GetProp(u"caption"), u"New");
  EXPECT_EQ(lib->GetProp(u"revision"), u"3");
  EXPECT_EQ(lib->Object->ReadString(u"checked", u""), u"1");  // the check values stay
  EXPECT_EQ(a.Tree->ReadString(u"effect_fx", u"marker", u""), u"new");
  TEffectProp* ref = a.M->GetSlideEffect(0, 0);
  EXPECT_EQ(ref->GetName(), u"fx");
  // The reference object's own kind is AnEffect; the answer comes from the library effect it
  // names.
  EXPECT_EQ(ref->GetKind(), u"custom");
}

TEST(EffectAssign, SyncByRevision) {
  const char* project = R"([Main]
object TheEffect:AnEffect
  object fx:custom
    key=checked
    checked=1
    revision=5
    caption=Project
    slide_1=fx
  end
  object same:custom
    key=checked
    checked=1
    revision=1
    slide_1=same
  end
end
[effect_fx]
object Container:Root
end
[effect_same]
)";
  const char* store = R"([Main]
object TheEffect:AnEffect
  object fx:custom
    key=checked
    checked=1
    revision=4
    caption=Store
    slide_1=fx
  end
  object same:custom
    key=checked
    checked=1
    revision=1
    slide_1=same
  end
end
[effect_fx]
[effect_same]
a=1
b=2
)";
  TManager p(project), s(store);
  // The result is a bit mask: 2 says the second manager received newer content, 1 says the first
  // did. Here revision 5 beats 4, so only the store changes, and the section filled in the project
  // further down does not show in the result.
  EXPECT_EQ(SyncEffects(p.M.Get(), s.M.Get()), 2);
  TEffectProp* copy = s.M->GetEffect(u"fx");
  EXPECT_EQ(copy->GetProp(u"caption"), u"Project");
  // Both sides had fx checked, but content arriving in the store is left unchecked.
  EXPECT_EQ(copy->GetCheckState(), 0);
  EXPECT_TRUE(s.Tree->FindSection(u"effect_fx")->FindObject(u"Container"));
  // Equal revisions: no content change, but the poorer sub-slide section is filled.
  EXPECT_EQ(p.Tree->ReadString(u"effect_same", u"b", u""), u"2");

  // The other way round: the project takes the store's content and keeps its check state.
  TManager p2(project), s2(store);
  s2.M->GetEffect(u"fx")->Object->WriteString(u"revision", u"9");
  s2.M->GetEffect(u"fx")->Object->WriteString(u"checked", u"0");
  // Revision 9 now beats 5 and the direction turns. The mask leaves the store's bit open, as this
  // check is about the project alone.
  EXPECT_EQ(SyncEffects(p2.M.Get(), s2.M.Get()) & 1, 1);
  EXPECT_EQ(p2.M->GetEffect(u"fx")->GetProp(u"caption"), u"Store");
  // The store's checked=0 did not cross over. A single digit 1 means all bits set, hence state 2
  // and not 1.
  EXPECT_EQ(p2.M->GetEffect(u"fx")->GetCheckState(), 2);
}

TEST(EffectAssign, UpdateRefreshesOnlyCustomReferences) {
  // A count far beyond the slides present must not be walked.
  for (const char* count : {"2", "2147483647"}) {
    SCOPED_TRACE(count);
    const std::string text = R"([Main]
object TheEffect:AnEffect
  object fx:custom
    key=checked
    revision=4
    caption=Fresh
    slide_1=fx
  end
  object dissolve:dissolve
    stdidx=2
    revision=4
    caption=Fresh
  end
end
[Times]
opt_slidescount=)" + std::string(count) + R"(
[Slide1]
object TheEffect:AnEffect
  ref=fx
  revision=1
  caption=Stale
  time=1234
end
[Slide2]
object TheEffect:AnEffect
  ref=dissolve
  revision=1
  caption=Stale
end
)";
    TManager t(text);
    UpdateSlideEffects(t.M.Get());
    TIniObject* first = t.Tree->FindSection(u"Slide1")->FindObject(u"TheEffect");
    TIniObject* second = t.Tree->FindSection(u"Slide2")->FindObject(u"TheEffect");
    EXPECT_EQ(first->ReadString(u"revision", u""), u"4");
    EXPECT_EQ(first->ReadString(u"caption", u""), u"Fresh");
    EXPECT_EQ(first->ReadString(u"time", u""), u"1234");  // the slide's own time survives
    EXPECT_EQ(first->ReadString(u"ref", u""), u"fx");
    // Dissolve also has the newer revision 4 in the library, but it is not of kind custom, so its
    // reference keeps the old values.
    EXPECT_EQ(second->ReadString(u"revision", u""), u"1");
    EXPECT_EQ(second->ReadString(u"caption", u""), u"Stale");
  }
}

TEST(EffectAssign, TransitionSlideBackgroundAndUserProps) {
  const char* text = R"([Main]
opt_scr_width=1280
opt_scr_height=720
object TheEffect:AnEffect
  object fx:custom
    key=checked
    checked=1
    bstyle=3
    sectionfield=Variant
    Variant=1
    userprops=2
    prop1=id:Variant:x;kind:list
    prop2=kind:number;id:Speed
    Speed=7
    slide_1=fx
  end
end
[effect_fx]
object Container:Root
end
)";
  TManager t(text);
  TEffectProp* fx = t.M->GetEffect(u"fx");
  // The result is a detached copy owned by the caller, which is why it is adopted and has no
  // parent.
  Ref<TIniList> slide = Ref<TIniList>::Adopt(fx->MakeTransitionSlide(0));
  ASSERT_TRUE(slide);
  EXPECT_EQ(slide->GetName(), u"effect_fx");
  EXPECT_FALSE(slide->Parent());
  // The section effect_fx holds nothing but a Container, so these values are added while the copy
  // is made; the screen size is taken from Main.
  EXPECT_EQ(slide->ReadString(u"bcolor1", u""), u"16711680");
  EXPECT_EQ(slide->ReadString(u"bcolor2", u""), u"0");
  EXPECT_EQ(slide->ReadString(u"bcolorStyle", u""), u"1");
  EXPECT_EQ(slide->ReadString(u"TransparentBg", u""), u"0");
  EXPECT_EQ(slide->ReadString(u"CoverMode", u""), u"1");
  EXPECT_EQ(slide->ReadString(u"opt_scr_width", u""), u"1280");
  EXPECT_EQ(slide->ReadString(u"opt_scr_height", u""), u"720");
  TIniObject* root = slide->FindObject(u"Container");
  ASSERT_TRUE(root);
  // The id is the text between the first two colons, so id:Variant:x names Variant, which
  // sectionfield lists, and the property is left out. Speed is no section field, so both its
  // description and its current value 7 go into the Container.
  EXPECT_FALSE(root->FindValue(u"prop1"));  // its id is a section field
  EXPECT_EQ(root->ReadString(u"prop2", u""), u"kind:number;id:Speed");
  EXPECT_EQ(root->ReadString(u"Speed", u""), u"7");
  // The library is not changed by it.
  EXPECT_FALSE(t.Tree->FindSection(u"effect_fx")->FindValue(u"bcolor1"));
}

// A new sub-slide of a custom transition holds the two buffer pictures, named from the
// language file: buffer 2 first, then buffer 1, which slides in from below.
TEST(EffectAssign, NewTransitionSectionsHoldTheTwoBufferPictures) {
  auto english = MakeRef<TIniFile>();
  ASSERT_TRUE(english->LoadFromFile(UTF8ToUnicode(QV_SOURCE_DIR "/resources/English.ini")));
  // The lambda captures nothing and reaches the language tree through the context pointer. A text
  // absent from the file becomes "<missing>", which then fails the name comparison below.
  SetTranslateHook(
      [](void* ctx, std::u16string& r, const std::u16string& s, const std::u16string& n, const std::u16string&) {
        r = static_cast<TIniFile*>(ctx)->ReadString(s, n, u"<missing>");
      },
      english.Get());
  Ref<TIniFile> tree = LoadTree("[effect_x]\n");
  TIniList* section = tree->FindSection(u"effect_x");
  InitTransitionSlideSection(section);
  // The hook is global and points at a local tree, so it is removed before the first assertion
  // that could leave the test early.
  SetTranslateHook(nullptr, nullptr);
  EXPECT_EQ(Keys(section), u"CoverMode=1;ScaleMode=1;");
  TIniList* root = section->FindObject(u"Container");
  ASSERT_NE(root, nullptr);
  std::vector<std::u16string> names, guids;
  for (TIniObject* o = root->GetFirstObject(); o; o = root->GetNextObject(o)) {
    names.push_back(o->GetName());
    EXPECT_EQ(o->GetString(), u"Image");
    // The last character of the name, as in "Effect buffer2", gives the buffer number that decides
    // the other expected values.
    const std::u16string n = o->GetName().substr(o->GetName().size() - 1);
    EXPECT_EQ(o->ReadString(u"ReplaceWithEffectBuffer", u""), n);
    EXPECT_EQ(o->ReadString(u"Antialiased", u""), u"0");
    EXPECT_EQ(o->ReadString(u"FitMode", u""), u"PlaceInto");
    guids.push_back(o->ReadString(u"GUID", u""));
    TIniList* first = o->FindObject(u"KeyPoint1");
    TIniList* second = o->FindObject(u"KeyPoint2");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(Keys(first), u"");
    EXPECT_EQ(Keys(second), n == u"1" ? u"Origin=SlideEnd;Position=0,200;" : u"Origin=SlideEnd;");
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Effect buffer2", u"Effect buffer1"}));
  ASSERT_EQ(guids.size(), 2u);
  // 38 characters is the length of a GUID written with hyphens and braces; the two pictures must
  // not share one.
  EXPECT_EQ(guids[0].size(), 38u);
  EXPECT_NE(guids[0], guids[1]);
}

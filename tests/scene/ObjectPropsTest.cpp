/*
 * Tests the property sets that hold an object's animation: reading key frames from a text tree,
 * evaluating the properties at a time, and reading the tree again after edits. A fixture parses
 * the text, reads the first object of [S] into a set and then answers Evaluate calls, whose
 * results are left in the Values array and picked out by property index. The re-read tests change
 * the same tree and call Read again to see which child sets and filters survive. The last test
 * follows the reference counts of a slide transition record as it is cloned and given to the
 * effect factory.
 */
#include <gtest/gtest.h>

#include "data/IniFile.h"
#include "scene/ObjectFilters.h"
#include "scene/ObjectProps.h"
#include "scene/SceneTestUtil.h"
#include "slide_render/EffectFactory.h"

using namespace qv;
using qvtest::LoadTree;

namespace {

// A set read from the first object of [S].
struct TPropsFixture {
  // Timing must be filled in before Read, because key times measured from the slide end or from a
  // neighbouring effect are resolved with these durations.
  explicit TPropsFixture(const std::string& objects, int32_t duration = 1000, int32_t prev = 0, int32_t next = 0)
      : Tree(LoadTree("[S]\n" + objects)), Props(MakeRef<TKroObjectProps>()) {
    Timing.SlideDuration = duration;
    Timing.PrevEffectDuration = prev;
    Timing.NextEffectDuration = next;
    Read();
  }
  // Can be called again after the tree was edited; Block looks the object up each time.
  void Read() { Props->Read(Block(), Timing); }
  TIniObject* Block() { return Tree->FindSection(u"S")->GetFirstObject(); }
  // Evaluate fills the whole Values array, so after one At call the other properties of the same
  // moment can be read from Props->Values.
  float At(double t, int32_t prop) {
    Props->Evaluate(t, false);
    return Props->Values[prop];
  }
  Ref<TIniFile> Tree;
  Ref<TKroObjectProps> Props;
  TKroTiming Timing;
};

}  // namespace

TEST(ObjectProps, KindsAndTargets) {
  EXPECT_EQ(ParseObjectKind(u"image"), pot_StaticImage);
  EXPECT_EQ(ParseObjectKind(u"Viewport"), pot_MaskRoot);
  // The whole word has to match, though upper and lower case do not matter: a known name with
  // something after it is unknown.
  EXPECT_EQ(ParseObjectKind(u"ImageX"), pot_Unknown);
  // A result of 0 or more is a property index, and a whole group is -(group + 1), where the added
  // 1 keeps a group numbered 0 apart from property 0. "Pos" without a dot names neither and is
  // rejected, while "Opacity" is a property by itself.
  struct TCase {
    const char16_t* text;
    int32_t result;
    bool time;
  } cases[] = {
      {u"Pos", kTargetRejected, false}, {u"Pos.", -(pgPos + 1), false}, {u"Pos.T", -(pgPos + 1), true},
      {u"pos.x", 1, false},             {u"Opacity", 0, false},         {u"Opacity.", -(pgOpacity + 1), false},
      {u"Blur", 11, false},             {u"Scale.Q", kTargetRejected, false},
  };
  for (const TCase& c : cases) {
    bool time = false;
    // The failure message takes the first three characters, so no text in the table may be shorter
    // than that.
    EXPECT_EQ(ParseTarget(c.text, time), c.result) << std::string(c.text, c.text + 3);
    EXPECT_EQ(time, c.time);
  }
}

TEST(ObjectProps, NoKeyFramesGiveDefaults) {
  TPropsFixture f("object A:Image\nend\n");
  // The last time lies beyond the slide's 1000, so the defaults must hold there too.
  for (double t : {0.0, 500.0, 2000.0}) {
    f.Props->Evaluate(t, false);
    for (int32_t i = 0; i < kPropCount; ++i) EXPECT_EQ(f.Props->Values[i], KroProps[i].Default) << i;
  }
  EXPECT_EQ(f.Props->Values[0], 100);
  EXPECT_EQ(f.Props->Values[14], 100);
}

TEST(ObjectProps, LinearBetweenKeysHeldOutside) {
  TPropsFixture f(
      "object A:Image\n"
      " object K1:KeyPoint\n  Time=200\n  Position=0,10\n  Opacity=20\n end\n"
      " object K2:KeyPoint\n  Time=600\n  Position=100,30\n  Opacity=60\n end\n"
      "end\n");
  // 400 is halfway from 200 to 600. At 300, further down, a quarter of the way gives 25.
  EXPECT_FLOAT_EQ(f.At(400, 1), 50);  // 0 -> 100 gives 50 at the middle
  EXPECT_FLOAT_EQ(f.At(400, 2), 20);
  EXPECT_FLOAT_EQ(f.At(400, 0), 40);
  EXPECT_FLOAT_EQ(f.At(0, 1), 0);      // before the first: its value
  EXPECT_FLOAT_EQ(f.At(900, 1), 100);  // after the last: its value
  // Times may be asked for in any order; going back after 900 must not leave the set stuck on the
  // last key frame.
  EXPECT_FLOAT_EQ(f.At(300, 1), 25);   // backwards again
  EXPECT_FLOAT_EQ(f.At(5000, 0), 60);  // clamped to the slide
  EXPECT_FLOAT_EQ(f.At(-50, 0), 20);
  // Smoothing on both ends without neighbours keeps the middle; a neighbour bends it.
  for (TKroKeyFrame* k : f.Props->KeyFrames) k->Smooth = 1;
  EXPECT_FLOAT_EQ(f.At(400, 1), 50);
  // A quarter of the way along, the smoothed curve has already left the straight line's 25, even
  // with just two key frames.
  EXPECT_NE(f.At(300, 1), 25);
  // Reading adds the missing pair keys to the key-frame blocks.
  TIniObject* k1 = f.Block()->GetFirstObject();
  // The text above has no CenterPos, so finding one shows that Read writes to the tree it reads.
  EXPECT_NE(k1->FindValue(u"CenterPos"), nullptr);
}

TEST(ObjectProps, GroupsSkipKeyFramesWithoutThem) {
  // K2 sets only the Opacity group (grps=1): the position runs from K1 to K3.
  TPropsFixture f(
      "object A:Box\n"
      " object K1:KeyPoint\n  Time=0\n  Position=0,0\n  Opacity=0\n end\n"
      " object K2:KeyPoint\n  Time=500\n  grps=1\n  Opacity=100\n  Position=999,999\n end\n"
      " object K3:KeyPoint\n  Time=1000\n  Position=100,0\n  Opacity=0\n end\n"
      "end\n");
  // A quarter of the way from K1 to K3. If K2's position counted, this would be halfway to 999,
  // about 499.5.
  EXPECT_FLOAT_EQ(f.At(250, 1), 25);
  // Opacity does use K2: 0 to 100 over the first 500 gives 50 at 250, and the way back gives 50 at
  // 750.
  EXPECT_FLOAT_EQ(f.At(250, 0), 50);
  EXPECT_FLOAT_EQ(f.At(750, 1), 75);
  EXPECT_FLOAT_EQ(f.At(750, 0), 50);
}

TEST(ObjectProps, GroupMasksByKind) {
  struct TCase {
    const char* kind;
    // Expected answers of HasGroup for the frame, colour and opacity groups. An unknown kind such
    // as Strange still has opacity but neither of the other two, while Splitter and MaskStencil
    // have none of the three.
    bool frame, color, any;
  } cases[] = {{"Image", true, true, true},       {"Video", true, true, true},  {"Box", false, true, true},
               {"AniImage", false, true, true},   {"Text", false, true, true},  {"Splitter", false, false, false},
               {"MaskStencil", false, false, false}, {"Strange", false, false, true}};
  for (const TCase& c : cases) {
    TPropsFixture f(std::string("object A:") + c.kind + "\n object K:KeyPoint\n  Zoom=50\n end\nend\n");
    ASSERT_EQ(f.Props->KeyFrames.size(), 1u);
    const TKroKeyFrame* k = f.Props->KeyFrames[0];
    EXPECT_EQ(k->HasGroup(pgFrame), c.frame) << c.kind;
    EXPECT_EQ(k->HasGroup(pgColor), c.color) << c.kind;
    EXPECT_EQ(k->HasGroup(pgOpacity), c.any) << c.kind;
    // Zoom (index 14) belongs to the frame group, so the 50 in the key frame counts only for kinds
    // that have this group; the others keep the default of 100.
    EXPECT_FLOAT_EQ(f.Props->Values[14], c.frame ? 50 : 100) << c.kind;
  }
}

TEST(ObjectProps, KeyTimesOriginsAndScale) {
  TPropsFixture f(
      "object A:Image\n"
      " object K1:KeyPoint\n  Time=1500.9\n end\n"
      " object K2:KeyPoint\n  Time=-1000\n  Origin=slideend\n end\n"
      " object K3:KeyPoint\n  Time=100\n  Origin=PrevEffectEnd\n end\n"
      " object K4:KeyPoint\n  Time=0\n  Origin=NextEffectBegin\n end\n"
      " object K5:KeyPoint\n  Time=abc\n  Origin=Elsewhere\n end\n"
      "end\n",
      5000, 300, 700);
  // K1's 1500.9 loses its fraction, and K5's unknown origin counts from the slide start. Sorting
  // also swaps the last two: K2 at 4000 comes before K4 at 4300, and the block order is not kept.
  std::vector<double> times;
  for (TKroKeyFrame* k : f.Props->KeyFrames) times.push_back(k->Time);
  // Sorted by time: abc -> 0, 100 + 300, 1500, 5000 - 700, 5000 - 1000.
  EXPECT_EQ(times, (std::vector<double>{0, 400, 1500, 4000, 4300}));

  TPropsFixture s(
      "object A:Image\n object K1:KeyPoint\n  Time=333\n end\n object K2:KeyPoint\n  Time=335\n end\nend\n");
  s.Props->SetTiming(s.Timing, 1.5);
  EXPECT_EQ(s.Props->KeyFrames[0]->Time, 500);  // 499.5 goes to the even 500
  EXPECT_EQ(s.Props->KeyFrames[1]->Time, 502);  // 502.5 goes to 502
  TPropsFixture tiny("object A:Image\n object K1:KeyPoint\n  Time=333\n end\nend\n");
  // A scale this close to zero is not applied: 333 x 0.00005 would round to 0, but the time stays
  // 333 and the scale reads 1.
  tiny.Props->SetTiming(tiny.Timing, 0.00005);
  EXPECT_EQ(tiny.Props->KeyFrames[0]->Time, 333);
  EXPECT_EQ(tiny.Props->TimeScale, 1);
}

TEST(ObjectProps, RereadReusesChildSetsByGuid) {
  TPropsFixture f(
      "object Root:Frame\n"
      " object A:Image\n  GUID={A}\n end\n"
      " object B:Image\n  GUID={B}\n end\n"
      " object C:Text\n end\n"
      "end\n");
  ASSERT_EQ(f.Props->ChildProps.size(), 3u);
  TKroObjectProps* a = f.Props->ChildProps[0];
  TKroObjectProps* b = f.Props->ChildProps[1];
  TKroObjectProps* c = f.Props->ChildProps[2];
  // A missing GUID was made and written back.
  std::u16string guid = f.Block()->FindObject(u"C")->ReadString(u"GUID", u"");
  // 38 characters are the 36 of a GUID with its hyphens plus two braces.
  EXPECT_EQ(guid.size(), 38u);

  // Swap A and B, drop C, add D: A and B keep their sets, D is new.
  TIniObject* blockA = f.Block()->FindObject(u"A");
  f.Block()->Insert(f.Block()->FindObject(u"B")->Index() + 1, blockA);  // after B
  TIniObject* blockC = f.Block()->FindObject(u"C");
  blockC->Detach();
  // Detach takes the block out of its parent but leaves the reference to the caller, who has to
  // release it.
  TRefObject::Release(blockC);
  Create<TIniObject>(f.Block(), u"D", u"Box");  // the parent holds it
  TRefObject::AddRef(c);                        // keep the old set to check it was dropped
  f.Read();
  ASSERT_EQ(f.Props->ChildProps.size(), 3u);
  // The sets are matched by GUID and not by position, so they follow their blocks into the new
  // order B, A, D.
  EXPECT_EQ(f.Props->ChildProps[0], b);
  EXPECT_EQ(f.Props->ChildProps[1], a);
  EXPECT_NE(f.Props->ChildProps[2], c);
  EXPECT_EQ(f.Props->ChildProps[2]->Kind, pot_Box);
  EXPECT_EQ(f.Props->ChildProps[0]->ListIndex, 0);
  // The extra reference also kept c's address in use, so the new set could not land there and make
  // the comparison with ChildProps[2] fail by chance.
  EXPECT_EQ(c->RefCount(), 1);  // released by the set, only ours is left
  TRefObject::Release(c);
}

TEST(ObjectProps, RereadReplacesChangedFilterAndTheOnesAfter) {
  TPropsFixture f(
      "object A:Image\n"
      " object K:KeyPoint\n"
      "  object Levels:Filter\n   id={L}\n  end\n"
      "  object HSL:Filter\n   id={H}\n  end\n"
      "  object Invert:Filter\n   id={I}\n  end\n"
      " end\n"
      "end\n");
  // The key frame links its filters with the last block first; inserting each one at the front
  // gives them back in block order.
  auto chain = [&] {
    std::vector<TObjectFilter*> v;
    for (TObjectFilter* x = f.Props->KeyFrames[0]->Filters; x; x = x->NextFilter) v.insert(v.begin(), x);
    return v;
  };
  std::vector<TObjectFilter*> first = chain();
  ASSERT_EQ(first.size(), 3u);  // block order after reversing
  EXPECT_EQ(first[0]->FilterId.GetText(), u"{L}");
  EXPECT_EQ(first[2]->FilterId.GetText(), u"{I}");
  // Holding the old filters keeps their addresses taken. Otherwise a new filter could be created
  // at the same address and look like a reused one.
  for (TObjectFilter* x : first) TRefObject::AddRef(x);

  f.Read();
  EXPECT_EQ(chain(), first);  // same block, same filters

  // Only HSL's revision changes. Levels comes before it and is kept; Invert comes after it and is
  // made anew although its own block is the same.
  f.Block()->GetFirstObject()->FindObject(u"HSL")->WriteString(u"$rev", u"4");
  f.Read();
  std::vector<TObjectFilter*> second = chain();
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0], first[0]);
  EXPECT_NE(second[1], first[1]);
  EXPECT_NE(second[2], first[2]);
  EXPECT_EQ(second[1]->Revision, 4);
  for (TObjectFilter* x : first) TRefObject::Release(x);
}

TEST(ObjectProps, KeyFrameSetValueWritesBack) {
  TPropsFixture f("object A:Text\n object K:KeyPoint\n  grps=1\n  Position=5,6,7\n end\nend\n");
  TKroKeyFrame* k = f.Props->KeyFrames[0];
  const uint32_t change = f.Props->KeyFrameChange;
  // Changes only the second number of Position; the 5 and the 7 around it must survive the write.
  k->SetValue(2, 12.5);  // Pos.Y
  k->SetValue(0, 33.3333333);
  TIniObject* kb = f.Block()->GetFirstObject();
  EXPECT_EQ(kb->ReadString(u"Position", u""), u"5,12.5,7");
  // Numbers are written with at most six decimals.
  EXPECT_EQ(kb->ReadString(u"Opacity", u""), u"33.333333");
  // The key frame started with the Opacity group alone (1). Setting a position adds that group's
  // bit, 2, giving 3; without it the new value would be ignored on evaluation.
  EXPECT_EQ(kb->ReadString(u"grps", u""), u"3");
  // The change mark moves without a new Read, and the Evaluate below already works with 12.5.
  EXPECT_NE(f.Props->KeyFrameChange, change);
  f.Props->Evaluate(0, false);
  EXPECT_FLOAT_EQ(f.Props->Values[2], 12.5f);
}

// The slide's transition state holds the one transition record the effect factory reads:
// a clone keeps the lists and the store item (counted), drops the variant count, and
// the factory makes a filter of it.
TEST(ObjectProps, TransitionRecordIsTheFactorysRecord) {
  Ref<TRefObject> item = MakeRef<TRefObject>();
  Ref<TKroEffect> effect = MakeRef<TKroEffect>(2);
  effect->Flags = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  effect->FloatParams = {0.5f};
  effect->IntParams = {3};
  effect->Text = u"wipe";
  effect->VariantCount = 4;
  effect->SetSmoothness(0.05);
  // 0.05 is stored as 0.001, while the 0.25 set next is kept as given and reaches the clone.
  EXPECT_DOUBLE_EQ(effect->Smoothness, 0.001);
  effect->SetSmoothness(0.25);
  effect->Attached = item.Get();
  // Attached is a plain pointer that the effect releases when it goes, so the reference it will
  // give back has to be added by hand.
  TRefObject::AddRef(item.Get());
  // Counts the test's own reference and the effect's. The clone adds one more, and the checks at
  // the end see both effects give theirs back.
  const int32_t refs = item->RefCount();
  Ref<TKroEffect> copy = Ref<TKroEffect>::Adopt(effect->Clone());
  EXPECT_EQ(item->RefCount(), refs + 1);
  EXPECT_EQ(copy->EffectKind, 2);
  EXPECT_EQ(copy->VariantCount, 0);
  EXPECT_EQ(copy->Flags, effect->Flags);
  EXPECT_EQ(copy->IntParams, effect->IntParams);
  EXPECT_EQ(copy->FloatParams, effect->FloatParams);
  EXPECT_EQ(copy->Text, u"wipe");
  EXPECT_DOUBLE_EQ(copy->Smoothness, 0.25);
  EXPECT_EQ(copy->Attached, item.Get());

  Ref<TKroFilter> filter = MakeRef<TKroFilter>();
  filter->Effect = copy.Get();
  // The filter's field is a plain pointer too. It needs its own reference because copy still holds
  // one, and both are dropped below.
  TRefObject::AddRef(copy.Get());
  Ref<TDrawFilter> drawn = Ref<TDrawFilter>::Adopt(CreateEffectFilter(TSize{64, 36}, filter->Effect, nullptr));
  EXPECT_NE(drawn, nullptr);
  filter = nullptr;
  copy = nullptr;
  // The drawn filter is still alive here, so it holds on to neither the transition record nor the
  // item.
  EXPECT_EQ(item->RefCount(), refs);  // the clone gave its reference back
  effect = nullptr;
  EXPECT_EQ(item->RefCount(), refs - 1);
}

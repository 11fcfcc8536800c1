#include <gtest/gtest.h>

#include <string>

#include "data/IniFile.h"
#include "scene/ObjectMods.h"
#include "scene/ObjectProps.h"
#include "scene/SceneTestUtil.h"

using namespace qv;
using qvtest::LoadTree;

namespace {

// An image moving from (0,0) at 0 to (100,100) at 1000 with opacity 40 -> 80 and
// scale 100 -> 200; extra blocks go into the first key frame.
struct TModFixture {
  explicit TModFixture(const std::string& firstKeyExtra, const std::string& secondKeyExtra = "")
      : Tree(LoadTree("[S]\nobject A:Image\n"
                      " object K1:KeyPoint\n  Time=0\n  Position=0,0\n  Opacity=40\n  ScaleX=100\n" +
                      firstKeyExtra +
                      " end\n"
                      " object K2:KeyPoint\n  Time=1000\n  Position=100,100\n  Opacity=80\n  ScaleX=200\n" +
                      secondKeyExtra + " end\nend\n")),
        Props(MakeRef<TKroObjectProps>()) {
    Timing.SlideDuration = 2000;
    Props->Read(Tree->FindSection(u"S")->GetFirstObject(), Timing);
  }
  float At(double t, int32_t prop) {
    Props->Evaluate(t, false);
    return Props->Values[prop];
  }
  Ref<TIniFile> Tree;
  Ref<TKroObjectProps> Props;
  TKroTiming Timing;
};

std::string Mod(const std::string& dst, const std::string& fn, const std::string& extra = "") {
  return "  object M:Mod\n   dst=" + dst + "\n   fn=" + fn + "\n" + extra + "  end\n";
}

}  // namespace

TEST(ObjectMods, TimeModifierWarpsTheWholeGroup) {
  TModFixture f(Mod("Pos.T", "value*value"));
  EXPECT_FLOAT_EQ(f.At(500, 1), 25);  // a quarter of the way at half the span
  EXPECT_FLOAT_EQ(f.Props->Values[2], 25);
  EXPECT_FLOAT_EQ(f.Props->Values[0], 60);  // other groups keep linear time
  EXPECT_FLOAT_EQ(f.At(1000, 1), 100);
  // A time-only identifier: "T" is the modifier's own group, "Opacity.T" another's.
  TModFixture own(Mod("Opacity", "T*1000"));
  EXPECT_FLOAT_EQ(own.At(250, 0), 250);
  TModFixture other(Mod("Opacity", "Pos.T*1000"));
  EXPECT_FLOAT_EQ(other.At(250, 0), 250);
}

TEST(ObjectMods, TargetsAndSmoothing) {
  TModFixture opacity(Mod("Opacity", "value/2"));
  EXPECT_FLOAT_EQ(opacity.At(500, 0), 30);
  // "Opacity." names the whole group: no expression, nothing rewritten.
  TModFixture group(Mod("Opacity.", "value/2"));
  EXPECT_FLOAT_EQ(group.At(500, 0), 60);
  ASSERT_EQ(group.Props->KeyFrames[0]->Mods.size(), 1u);
  EXPECT_FALSE(group.Props->KeyFrames[0]->Mods[0]->LoadFailed);
  // "Pos." with fn=smooth turns on path smoothing; a rejected target is left out.
  TModFixture smooth(Mod("Pos.", "smooth", "   Smooth=50\n") + Mod("Nothing.X", "1"));
  EXPECT_FLOAT_EQ(smooth.Props->KeyFrames[0]->Smooth, 0.5f);
  EXPECT_EQ(smooth.Props->KeyFrames[0]->Mods.size(), 1u);
  // A disabled modifier is skipped, the next one in its slot still acts.
  TModFixture disabled(Mod("Opacity", "0", "   Disable=1\n") + Mod("Opacity", "value+1"));
  EXPECT_FLOAT_EQ(disabled.At(500, 0), 61);
}

TEST(ObjectMods, OtherPropertiesAreSeenInIndexOrder) {
  // Pos.X (index 1) sees Scale.X (index 4) before Scale.X's own modifier ...
  TModFixture f(Mod("Pos.X", "value + Scale.X") + Mod("Scale.X", "value*10"));
  EXPECT_FLOAT_EQ(f.At(500, 1), 50 + 150);
  EXPECT_FLOAT_EQ(f.Props->Values[4], 1500);
  // ... and Scale.X sees Pos.X after it was modified.
  TModFixture g(Mod("Pos.X", "value+1") + Mod("Scale.X", "Pos.X"));
  EXPECT_FLOAT_EQ(g.At(500, 4), 51);
}

TEST(ObjectMods, OneSlotActsInBlockOrderAndNamedConstants) {
  TModFixture f(Mod("Opacity", "value+10") + Mod("Opacity", "value*k", "   k=2\n"));
  EXPECT_FLOAT_EQ(f.At(500, 0), (60 + 10) * 2);
  // The modifiers of the first key frame shape only its stretch.
  EXPECT_FLOAT_EQ(f.At(1500, 0), 80);
}

TEST(ObjectMods, FailingExpressionsZeroTheirTarget) {
  std::string tooLong = "value";  // compiles, but is longer than 256 bytes
  while (tooLong.size() <= 256) tooLong += "+0";
  for (const std::string& fn : {std::string("value +"), std::string("nosuchname*2"), std::string(""),
                                std::string("value)"), tooLong}) {
    TModFixture f(Mod("Opacity", fn));
    EXPECT_FLOAT_EQ(f.At(500, 0), 0) << fn;  // a failing opacity modifier hides the object
    EXPECT_EQ(f.Props->KeyFrames[0]->Mods.size(), 1u) << fn;
  }
}

TEST(ObjectMods, SingleKeyFrameRunsToTheSlideEnd) {
  Ref<TIniFile> tree = LoadTree(
      "[S]\nobject A:Image\n object K1:KeyPoint\n  Time=1000\n  Opacity=50\n" + Mod("Opacity", "value*(1-T)") +
      " end\nend\n");
  auto props = MakeRef<TKroObjectProps>();
  TKroTiming timing;
  timing.SlideDuration = 2000;
  props->Read(tree->FindSection(u"S")->GetFirstObject(), timing);
  props->Evaluate(500, false);
  EXPECT_FLOAT_EQ(props->Values[0], 50);  // before the key frame: its value untouched
  props->Evaluate(1500, false);
  EXPECT_FLOAT_EQ(props->Values[0], 25);
}

TEST(ObjectMods, RereadKeepsOrRecompilesByRevision) {
  TModFixture f(Mod("Opacity", "value/2", "   id=m1\n"));
  TKroObjectMod* first = f.Props->KeyFrames[0]->Mods[0];
  f.Props->Read(f.Tree->FindSection(u"S")->GetFirstObject(), f.Timing);
  EXPECT_EQ(f.Props->KeyFrames[0]->Mods[0], first);
  TIniList* block = f.Tree->FindSection(u"S")->GetFirstObject()->GetFirstObject()->GetFirstObject();
  block->GetValue(u"fn")->SetString(u"value/4");
  block->GetValue(u"$rev")->SetInt64(5);
  f.Props->Read(f.Tree->FindSection(u"S")->GetFirstObject(), f.Timing);
  EXPECT_FLOAT_EQ(f.At(500, 0), 15);
}

TEST(ObjectMods, ParameterDescriptorsAndCaption) {
  TModFixture f(Mod("Pos.X", "value*gain",
                    "   gain=1\n   pcount=3\n   pinfo0=name:Gain; id:gain; type:float; range:0,5,1\n"
                    "   pinfo1=name:Bad; type:vector\n   pinfo2=name:Label;id:label;type:String\n"));
  TKroObjectMod* m = f.Props->KeyFrames[0]->Mods[0];
  ASSERT_EQ(m->GetParamCount(), 2);
  const TFilterParamList& p = m->GetParams();
  EXPECT_EQ(p[0].Display, u"Gain");
  EXPECT_EQ(p[0].Type, fptFloat);
  EXPECT_DOUBLE_EQ(p[0].Max, 5);
  EXPECT_DOUBLE_EQ(p[0].Default, 1);
  EXPECT_EQ(p[1].Type, fptString);
  std::u16string caption;
  m->GetCaption(caption);
  EXPECT_EQ(caption, u"X: M");
}

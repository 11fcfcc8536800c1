/*
 * Checks button objects: how the width is worked out from the caption, how state pictures are
 * fetched and kept, and what is left when a theme cannot be used. The fixture loads a project with
 * one button, and a callback placed in the accessor counts the button pictures asked for. That
 * count is how the tests tell a fetched picture from one the button already had.
 */
#include <gtest/gtest.h>

#include <string>

#include "data/IniFile.h"
#include "imaging/Image.h"
#include "scene/FileAccessor.h"
#include "scene/KroButton.h"
#include "scene/KroSlide.h"
#include "scene/KroText.h"
#include "scene/SceneTestUtil.h"
#include "scene/SlideHost.h"
#include "slide_render/ButtonGenerator.h"

using namespace qv;
using qvtest::LoadTree;

namespace {

TPoint FrameSize(void*) { return TPoint{64, 32}; }

// Describes only the "None" state, yet the button is expected to ask for a picture of another
// state too.
const char* const kTheme =
    R"(CustomBtn:{"None":{"Border":{"Radius":0.5,"Width":0.1,"Color":"FF202020"},"FillColor":{"Color1":"FF0000FF"}}})";

class KroButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Accessor = Ref<TFileAccessor>::Adopt(CreateDefaultAccessor());
    Watch = Ref<TCallbackHandle>::Adopt(Accessor->Source()->AddCallback(TImageCallback::Bind<&TNames::Ask>(&Names)));
    Host = MakeRef<TKroSlideHost>(Accessor.Get(), false, u"",
                                  TKroSlideHost::TFrameSizeCallback::FromCode(&FrameSize, nullptr),
                                  TKroSlideHost::TSectionLookup(), TKroSlideHost::TEffectResourceCallback());
  }
  void TearDown() override {
    Slide = nullptr;
    Host = nullptr;
    Watch = nullptr;
    Accessor = nullptr;
  }
  // The children come after the keys, inside the button's block. The result is null if the object
  // is not a button, and it is good only until the next call, which replaces the slide.
  TKroButton* Button(const std::string& keys, const std::string& children = "") {
    Tree = LoadTree("[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=5000\n[Slide1]\nobject Container:Root\n"
                    "object b:Button\n" +
                    keys + children + "end\nend\n");
    Slide = MakeRef<TKroSlide>(Host.Get(), 0, nullptr);
    Slide->SetSize(1000, 500);
    Slide->LoadSlide(Tree->FindSection(u"Main"), Tree->FindSection(u"Slide1"), Tree->FindSection(u"Times"), 0, 0, 0,
                     false);
    return Slide->GetChildCount() ? dynamic_cast<TKroButton*>(Slide->GetChild(0)) : nullptr;
  }

  // Counts the requests whose name starts with "Button: " and returns null, so the picture still
  // comes from the host's own generators. A picture the button has kept causes no request and
  // leaves the count alone.
  struct TNames {
    int Buttons = 0;
    TImage* Ask(TFileSource*, const std::u16string& name) {
      if (name.rfind(u"Button: ", 0) == 0) ++Buttons;
      return nullptr;
    }
  } Names;
  Ref<TFileAccessor> Accessor;
  Ref<TCallbackHandle> Watch;
  Ref<TKroSlideHost> Host;
  Ref<TIniFile> Tree;
  Ref<TKroSlide> Slide;
};

}  // namespace

TEST_F(KroButtonTest, WidthFollowsTheCaption) {
  TKroButton* b = Button("", " object c:Text\n  object K:KeyPoint\n   ScaleX=80\n  end\n end\n");
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->Caption(), nullptr);
  const struct {
    double Aspect;
    float MinWidth, OffsetX;
    int32_t Width;
  } cases[] = {
      {4, 0, 100, 420},    // 100 + (100 - 20) x 4
      {4, 500, 100, 500},  // the minimum width wins
      {0, 0, 50, 100},     // never below the base width
      {1e12, 0, 100, kMaxButtonWidth + 0},
  };
  for (const auto& c : cases) {
    b->BaseWidth = 100;
    b->BtnMinWidth = c.MinWidth;
    b->BtnOffsetX = c.OffsetX;
    b->UpdateButtonWidth(c.Aspect);
    EXPECT_EQ(b->ButtonWidth, c.Width) << c.Aspect << " " << c.MinWidth;
  }
  // Without a base width nothing changes.
  b->BaseWidth = 0;
  // An arbitrary mark that shows whether the call wrote to the field.
  b->ButtonWidth = 7;
  b->UpdateButtonWidth(4);
  EXPECT_EQ(b->ButtonWidth, 7);
}

TEST_F(KroButtonTest, StatePicturesAreFetchedOnceAndCached) {
  TKroButton* b = Button(std::string("Theme=") + kTheme + "\nHue=10\n");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->BaseWidth, 1202);  // the custom theme's picture width
  b->Update(100, true);
  ASSERT_NE(b->Picture, nullptr);
  EXPECT_EQ(b->Picture->Width(), 1202);
  // Loading and the first update may ask more than once, so the later checks count from here.
  const int first = Names.Buttons;
  EXPECT_GE(first, 1);
  b->SetButtonState(2);
  const int afterPress = Names.Buttons;
  EXPECT_EQ(afterPress, first + 1);
  b->SetButtonState(2);  // the same state again fetches nothing
  EXPECT_EQ(Names.Buttons, afterPress);
  // Preloading keeps every state's picture: switching afterwards fetches nothing.
  b->Preload(nullptr);
  const int preloaded = Names.Buttons;
  // Goes through states 0, 1 and 2 and back to 1, so a picture dropped on switching would be asked
  // for again.
  for (uint8_t s : {1, 2, 0, 1}) b->SetButtonState(s);
  EXPECT_EQ(Names.Buttons, preloaded);
  EXPECT_FLOAT_EQ(b->GetContentOpacity(), 100);
}

TEST_F(KroButtonTest, MissingThemeFallsBackWithoutAPicture) {
  TKroButton* b = Button("Theme=../../etc\n");
  ASSERT_NE(b, nullptr);
  b->Update(100, true);
  // A theme name that leads to no theme is replaced by "Aqua" in the field itself. BaseWidth stays
  // 0, the case in which UpdateButtonWidth changes nothing.
  EXPECT_EQ(b->Theme, u"Aqua");
  EXPECT_EQ(b->BaseWidth, 0);
}

// The information-hint icon: the twelve built-in pictures, the size level the display
// scale picks, the inverted pictures of the dark scheme, hot / normal / pressed with the
// pointer, and the message box a click asks for.
#include "controls/PopupHint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/PngImage.h"
#include "controls/FramePanel.h"
#include "controls/MessageBox.h"
#include "gui/controls/FrameTestUtil.h"
#include "imaging/Bitmap.h"

using namespace qv;
using namespace qv::test;

namespace {

// Reads a run of one pixel as 0xAARRGGBB, so a shift by 24 leaves the alpha.
uint32_t PixelAt(TBitmap* b, int32_t x, int32_t y) {
  uint32_t p = 0;
  b->ReadRow32(&p, 0, x, y, 1);
  return p;
}

// A root with styles of the scheme at the dpi and a clickable panel carrying a hint.
struct THintTree {
  // Members are destroyed in reverse order, so the device, declared first, outlives the styles and
  // the store.
  Ref<TRecordingDevice> Device = MakeRef<TRecordingDevice>();
  Ref<TStylesStore> Store;
  Ref<TControlStyles> Styles;
  Ref<TFrameControl> Root;
  TFramePanel* Host = nullptr;
  THintTree(int32_t dpi, int32_t scheme) {
    Store = BuiltInStore(scheme);
    Styles = Ref<TControlStyles>::Adopt(Create<TControlStyles>(Store.Get(), dpi, dpi));
    Root = Ref<TFrameControl>::Adopt(Create<TStyledRoot>(Device->CreateRootFrame(), Styles.Get()));
    Root->SetSize(300, 200);
    Host = CreateFramePanel(Root->CreateChildFrame(), u"host");
    // The parent holds the panel from here on; Host is a plain pointer, valid only while Root
    // lives.
    TRefObject::Release(Host);
    Host->HitTestMode = phClick;
    // The tests point at (50, 20), inside these bounds, and at (200, 150), outside them.
    Host->SetBounds(TRect{10, 10, 110, 40});
  }
  ~THintTree() {
    // The controls go first, then the handlers whose freeing was deferred, all while the device
    // still exists.
    Root = nullptr;
    FreeDeferredHandlers();
  }
  void Mouse(int32_t x, int32_t y, uint8_t kind, int32_t button = 0) {
    Device->DispatchMouse(Root->Frame, TPoint{x, y}, TPoint{x, y}, button ? 1 : 0, kind, button, true);
  }
};

// Answers for the user and remembers what the box was asked.
struct THook {
  // Stands in for the message box and returns at once, so a click runs to its end without waiting
  // for a user.
  static int32_t Answer(TMessageBoxRequest& r) {
    Seen = r;
    // Seen is static and outlasts the test, so the copy must not keep pointing at the picture.
    Seen.Icon.Image = nullptr;
    // Has to be looked at in here: by the time the click returns, the icon is hot again.
    PressedShown = Helper->Icon->Bitmap == Helper->GetImage(phsPressed);
    return 0;
  }
  static inline TMessageBoxRequest Seen;
  static inline bool PressedShown = false;
  // Must be set before the hook is installed, since Answer follows it unchecked.
  static inline TPopupHintHelper* Helper = nullptr;
};
class PopupHintTest : public ::testing::Test {
 protected:
  // The PNG decoder's chunk table, as the codecs' initialisation fills it.
  void SetUp() override { InitPngImage(); }
  void TearDown() override { FinalizePngImage(); }
};

}  // namespace

TEST_F(PopupHintTest, TwelveBuiltInIconsOneSizePerLevel) {
  const int32_t sizes[4] = {16, 20, 24, 32};
  for (int32_t level = 0; level < 4; ++level) {
    // Indexed by the state itself, so phsNormal to phsPressed have to be 0 to 2.
    uint32_t centres[3] = {};
    for (uint8_t state = phsNormal; state <= phsPressed; ++state) {
      Ref<TDirectBitmap> icon = Ref<TDirectBitmap>::Adopt(LoadHintIcon(state, level));
      ASSERT_TRUE(icon) << level << "/" << int(state);
      EXPECT_EQ(icon->Width(), sizes[level]);
      EXPECT_EQ(icon->Height(), sizes[level]);
      EXPECT_EQ(PixelAt(icon.Get(), 0, 0) >> 24, 0u) << "see-through corner";
      // Left of the "i": the badge's colour, which tells the states apart.
      centres[state] = PixelAt(icon.Get(), sizes[level] / 4, sizes[level] / 2);
      // Full alpha here means the comparisons below tell colours apart, not degrees of
      // transparency.
      EXPECT_EQ(centres[state] >> 24, 255u);
    }
    EXPECT_NE(centres[0], centres[1]);
    EXPECT_NE(centres[1], centres[2]);
  }
  // One past the last state and one past the last level: both give null.
  EXPECT_FALSE(LoadHintIcon(3, 0));
  EXPECT_FALSE(LoadHintIcon(0, 4));
}

TEST_F(PopupHintTest, SizeLevelFollowsTheHorizontalScale) {
  struct TCase {
    int32_t Dpi, Size;
  };
  // The dpi values sit on both sides of each step: 120 / 96 = 1.25, 144 / 96 = 1.5 and 192 / 96 =
  // 2. A scale in between takes the lower level, so 119 still gives 16.
  for (const TCase c : {TCase{96, 16}, TCase{119, 16}, TCase{120, 20}, TCase{143, 20}, TCase{144, 24},
                        TCase{191, 24}, TCase{192, 32}}) {
    THintTree t(c.Dpi, ssLightScheme);
    TPopupHintHelper* hint = GetPopupHint(t.Host);
    ASSERT_TRUE(hint && hint->Icon);
    EXPECT_EQ(GetPopupHint(t.Host), hint) << "one helper per control";
    EXPECT_EQ(hint->Icon->Width, c.Size) << c.Dpi;
    t.Mouse(50, 20, mkMove);
    // Comparing pointers works only because GetImage hands back the same bitmap each time it is
    // asked for a state.
    EXPECT_EQ(hint->Icon->Bitmap, hint->GetImage(phsHot));
    EXPECT_EQ(hint->Icon->Bitmap->Width(), c.Size) << "the hot icon at " << c.Dpi;
  }
}

TEST_F(PopupHintTest, DarkSchemeInvertsTheColoursAndKeepsAlpha) {
  // Both trees use 96 dpi, so the two icons have the same size and their pixels line up.
  THintTree light(96, ssLightScheme), dark(96, ssDarkScheme);
  TBitmap* a = GetPopupHint(light.Host)->GetImage(phsNormal);
  TBitmap* b = GetPopupHint(dark.Host)->GetImage(phsNormal);
  ASSERT_TRUE(a && b);
  int32_t opaque = 0;
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      const uint32_t p = PixelAt(a, x, y), q = PixelAt(b, x, y);
      EXPECT_EQ(p >> 24, q >> 24);
      // Colour is compared only where the pixel is fully opaque: 0x2040C0 would have to become
      // 0xDFBF3F. For the other pixels just the alpha must agree.
      if (p >> 24 == 255) {
        ++opaque;
        EXPECT_EQ(q & 0xFFFFFFu, ~p & 0xFFFFFFu) << x << "," << y;
      }
    }
  // Guards against an empty comparison: more than 100 of the 256 pixels must have been checked for
  // colour.
  EXPECT_GT(opaque, 100);
}

TEST_F(PopupHintTest, PointerLightsTheIconAndAClickAsksForTheBox) {
  THintTree t(144, ssLightScheme);
  TPopupHintHelper* hint = GetPopupHint(t.Host);
  hint->GetLines() = {u"First line", u"Second line", u"Third line"};
  TFrameImage* icon = hint->Icon;
  // Taken before any state change, to be compared once the icon has been through hot, normal and
  // pressed.
  const TRect iconBounds = icon->GetBoundsRect();
  t.Mouse(50, 20, mkMove);
  EXPECT_EQ(icon->Bitmap, hint->GetImage(phsHot));
  t.Mouse(200, 150, mkMove);
  EXPECT_EQ(icon->Bitmap, hint->GetImage(phsNormal)) << "leaving the host";


  THook::Helper = hint;
  // The hook is global, so the old one is put back right after the click. No assertion stands in
  // between that could leave the test early and skip this.
  TMessageBoxHook saved = std::exchange(MessageBoxHook, &THook::Answer);
  t.Mouse(50, 20, mkMove);
  t.Mouse(50, 20, mkDown, mbtLeft);
  // The box is asked for while the click is being dispatched, so Seen and PressedShown are filled
  // when this call returns.
  t.Mouse(50, 20, mkUp, mbtLeft);
  MessageBoxHook = saved;
  EXPECT_TRUE(THook::PressedShown) << "pressed while the box is up";
  EXPECT_EQ(THook::Seen.Text, u"First line\r\nSecond line\r\nThird line") << "no trailing break";
  EXPECT_EQ(THook::Seen.Caption, u"Information?");
  EXPECT_EQ(THook::Seen.Buttons, (std::vector<std::u16string>{u"Close"}));
  EXPECT_EQ(THook::Seen.Icon.Width, 24) << "16 at the 150 % scale";
  EXPECT_EQ(THook::Seen.Icon.Height, 24);
  // The pointer has not left the host, so the icon goes back to hot and not to normal.
  EXPECT_EQ(icon->Bitmap, hint->GetImage(phsHot)) << "hot again afterwards";
  EXPECT_EQ(icon->GetBoundsRect(), iconBounds) << "changing pictures keeps the icon's place and size";
}

// The colour cache with its INI mirror, the colour dialog's panel (presets, sizes,
// colour-management check box, recent strip, keeping its controls in step) and the
// swatch helper that opens the dialog from a control.
#include <gtest/gtest.h>

#include <utility>

#include "controls/ColorControls.h"
#include "controls/ColorDialog.h"
#include "controls/ColorDlgHelper.h"
#include "controls/ColorPage.h"
#include "controls/EditBox.h"
#include "controls/FrameCaption.h"
#include "controls/FramePanel.h"
#include "controls/TabControl.h"
#include "controls/UnstyledControls.h"
#include "core/UString.h"
#include "data/ColorCacheHook.h"
#include "data/IniFile.h"
#include "gui/controls/FrameTestUtil.h"
#include "gui/controls/OffscreenFormUtil.h"
#include "imaging/Bitmap.h"
#include "imaging/ColorProfile.h"
#include "imaging/Image.h"
#include "imaging/LcmsColorTransform.h"

using namespace qv;
using namespace qv::test;

namespace {

::testing::AssertionResult Near(TFColor got, TFColor want, int tolerance) {
  // The tolerance is inclusive and applies to each of the three channels on its own, so with 2 a
  // red of 253 still matches 255 while 252 does not. Alpha plays no part.
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << int(got.r) << "," << int(got.g) << "," << int(got.b) << ") is not ("
                                       << int(want.r) << "," << int(want.g) << "," << int(want.b) << ")";
}

// The fallback is a text no colour or count can be, so a key that was never written shows up as
// different from one holding 0.
std::u16string Value(TIniList* list, const std::u16string& key) { return list->ReadString(key, u"<none>"); }

// A fresh global cache around a test, the old one put back afterwards.
struct TCacheScope {
  TCacheScope() { ColorCacheHook(nullptr); }
  // A destructor runs on an early return from a failed ASSERT as well, so the next test does not
  // find the global cache still tied to this test's list.
  ~TCacheScope() { ColorCacheHook(nullptr); }
};

// A working profile other than sRGB, with Little CMS making the transforms.
struct TWideProfileScope {
  // Member initialisers run before the constructor body, so both saved values date from before the
  // Little CMS factory goes in.
  TColorTransformFactory SavedFactory = ColorTransformFactoryHook;
  bool SavedFlag = ColorDialogColorManaged;
  TWideProfileScope() {
    InstallLcmsColorTransforms();
    SetWorkingColorProfile(GetBuiltinColorProfile(u"AdobeRGB"), false);
  }
  // Must run after the last panel of the test has gone: a panel writes its check box back to
  // ColorDialogColorManaged when it ends, and a flag restored earlier would be overwritten.
  // Declaring the scope before the panels ensures this.
  ~TWideProfileScope() {
    SetWorkingColorProfile(nullptr, false);
    ColorTransformFactoryHook = SavedFactory;
    ColorDialogColorManaged = SavedFlag;
  }
};

}  // namespace

// ---- Cache ------------------------------------------------------------------------------

TEST(ColourCache, MovesToTheFrontDropsTheOldestAndMirrorsEveryWrite) {
  // The cache gets its list from LoadFromList, and the later AddColor calls write to that same
  // list. The test can therefore check the order in memory and the mirrored keys side by side.
  auto list = MakeRef<TIniList>();
  auto cache = Ref<TColorCache>::Adopt(Create<TColorCache>());
  cache->LoadFromList(list.Get());
  EXPECT_EQ(cache->Count, 0);
  // AddColor answers true for a colour that was not yet in the cache and false for one that only
  // moved.
  for (uint32_t c : {0xFF000001u, 0xFF000002u, 0xFF000003u}) EXPECT_TRUE(cache->AddColor(c));
  // Now 3, 2, 1: the third moves to the front, the count stays.
  EXPECT_FALSE(cache->AddColor(0xFF000001u));
  EXPECT_EQ(cache->Count, 3);
  EXPECT_EQ(cache->GetColorAt(0), 0xFF000001u);
  EXPECT_EQ(cache->GetColorAt(1), 0xFF000003u);
  EXPECT_EQ(cache->GetColorAt(2), 0xFF000002u);
  // An index at or past Count reads as 0 instead of failing.
  EXPECT_EQ(cache->GetColorAt(3), 0u);
  EXPECT_EQ(Value(list.Get(), u"Count"), u"3");
  // 0xFF000001 is 4278190081, which is beyond a signed 32-bit integer; the value must be written
  // as a positive number and not wrap to a negative one.
  EXPECT_EQ(Value(list.Get(), u"Color0"), u"4278190081") << "decimal 64-bit";
  EXPECT_EQ(Value(list.Get(), u"Color2"), u"4278190082");
  // Thirteen new colours on top of the three fill the cache to exactly 16. The tail is then 1, 3,
  // 2, so the next new colour pushes out 2 and leaves 3 at index 15.
  for (uint32_t i = 10; i < 23; ++i) cache->AddColor(0xFF000000u | i);
  ASSERT_EQ(cache->Count, 16);
  EXPECT_TRUE(cache->AddColor(0x80ABCDEFu)) << "a 17th new colour";
  EXPECT_EQ(cache->Count, 16);
  EXPECT_EQ(cache->GetColorAt(0), 0x80ABCDEFu);
  EXPECT_EQ(cache->GetColorAt(15), 0xFF000003u) << "the oldest (2) went";
  EXPECT_EQ(Value(list.Get(), u"Count"), u"16");
  EXPECT_EQ(Value(list.Get(), u"Color0"), u"2158743023");
  EXPECT_EQ(Value(list.Get(), u"Color15"), u"4278190083");
  // Sixteen entries use the keys Color0 to Color15, so a Color16 would mean that the write ran
  // past the limit.
  EXPECT_EQ(Value(list.Get(), u"Color16"), u"<none>");
  // Read back by a second cache.
  auto again = Ref<TColorCache>::Adopt(Create<TColorCache>());
  again->LoadFromList(list.Get());
  EXPECT_EQ(again->Count, 16);
  EXPECT_EQ(again->GetColorAt(0), 0x80ABCDEFu);
}

// Count comes from a file a user can edit, so it is brought into the range 0 to 16: too large a
// number gives 16, while a negative one or a text that is no number gives 0.
TEST(ColourCache, ADamagedListReadsAsMuchAsMakesSense) {
  struct TCase {
    const char16_t* Count;
    int32_t Want;
  } cases[] = {{u"3", 3}, {u"99999999", 16}, {u"-5", 0}, {u"x", 0}, {u"2147483647", 16}};
  for (const TCase& c : cases) {
    // Copying char16_t to char one by one is enough here because the count texts are plain ASCII.
    SCOPED_TRACE(std::string(c.Count, c.Count + std::char_traits<char16_t>::length(c.Count)));
    auto list = MakeRef<TIniList>();
    list->WriteString(u"Count", c.Count);
    list->WriteString(u"Color0", u"4278190335");
    list->WriteString(u"Color1", u"255");
    auto cache = Ref<TColorCache>::Adopt(Create<TColorCache>());
    cache->LoadFromList(list.Get());
    EXPECT_EQ(cache->Count, c.Want);
    // Only the case with Count 3 looks at the colours: Color0 and Color1 are in the list, but
    // Color2 is not, so the third entry has to fall back to 0. 4278190335 is 0xFF0000FF, and 255
    // is blue with an alpha of 0.
    if (c.Want == 3) {
      EXPECT_EQ(cache->GetColorAt(0), 0xFF0000FFu);
      EXPECT_EQ(cache->GetColorAt(1), 0x000000FFu);
      EXPECT_EQ(cache->GetColorAt(2), 0u) << "no Color2 reads 0";
    }
    // Adding to a cache that was loaded as full must still respect the limit, or the cache would
    // grow past its 16 places.
    cache->AddColor(0xFF123456u);
    EXPECT_LE(cache->Count, 16);
  }
}

TEST(ColourCache, TheProgramContextHookAttachesTheGlobalCache) {
  TCacheScope scope;
  // Both hooks are variables that get their functions during initialisation, and the calls below
  // go straight through ColorCacheHook, so a null one has to stop the test here.
  ASSERT_NE(ColorCacheHook, nullptr);
  ASSERT_NE(ColorDialogHook, nullptr) << "gui initialisation installs the dialog";
  auto section = MakeRef<TIniList>();
  section->WriteString(u"Count", u"1");
  section->WriteString(u"Color0", u"4294901760");
  ColorCacheHook(section.Get());
  // 4294901760 is 0xFFFF0000, so reading it back shows that the hook loaded the section and did
  // not merely keep it for later writes.
  EXPECT_EQ(GetColorCache()->GetColorAt(0), 0xFFFF0000u);
  GetColorCache()->AddColor(0xFF00FF00u);
  EXPECT_EQ(Value(section.Get(), u"Count"), u"2");
  ColorCacheHook(nullptr);
  // This third colour goes into the global cache after the section was detached, so the section's
  // Count has to stay at 2.
  GetColorCache()->AddColor(0xFF0000FFu);
  EXPECT_EQ(Value(section.Get(), u"Count"), u"2") << "detached: the section is left alone";
}

// ---- Dialog panel -----------------------------------------------------------------------

struct TPanelKit {
  // Declared before the tree because members are destroyed in reverse order: the panel's end still
  // reaches the recorder, which therefore has to live longer.
  TRecorder Heard;
  TFrameTree T{900, 600};
  TFrameColorDlgPanel* Panel;
  TPanelKit() {
    // The panel starts with empty bounds since its size is known only once Layout has placed the
    // controls; the size Layout returns then becomes the bounds.
    Panel = T.Add<TFrameColorDlgPanel>(T.Root.Get(), TRect{0, 0, 0, 0});
    const TSize size = Panel->Layout();
    Panel->SetBounds(TRect{0, 0, size.cx, size.cy});
    Heard.Watch(Panel, {fnContentChanged});
  }
};

TEST(ColourDialogPanel, PresetsSizesAndPages) {
  TPanelKit k;
  // The table is laid out in rows of 8, so row 3 and column 4 counted from zero give index 28.
  // With 48 entries there are 6 rows, and index 47 is the last cell.
  EXPECT_EQ(kPresetColors[3 * 8 + 4], 0xFF0000FFu) << "row 4, column 5";
  EXPECT_EQ(kPresetColors[0], 0xFFFF8080u);
  EXPECT_EQ(kPresetColors[47], 0xFFFFFFFFu);
  for (int32_t i = 0; i < 48; ++i) {
    ASSERT_NE(k.Panel->Grid->Cells[size_t(i)], nullptr);
    // A cell's colour has no alpha, so it is made opaque before it is compared with the table's
    // 32-bit value.
    EXPECT_EQ(FColorToFColorA(k.Panel->Grid->Cells[size_t(i)]->Color, 255), kPresetColors[i]) << i;
  }
  EXPECT_EQ(k.Panel->Check, nullptr) << "sRGB working profile: no check box";
  EXPECT_EQ(k.Panel->GetPreferredWidth(), 569);
  EXPECT_EQ(k.Panel->GetPreferredHeight(569), 366);
  EXPECT_EQ(k.Panel->Recent->Capacity, 16);
  ASSERT_EQ(k.Panel->Tabs->PageCount(), 3);
  EXPECT_EQ(k.Panel->PageOfTab(0)->GetName(), u"colorid_rgb");
  EXPECT_EQ(k.Panel->PageOfTab(2)->GetName(), u"colorid_preset");
  EXPECT_EQ(k.Panel->RgbPage->Box->Style, cpsSatValHue);
  EXPECT_EQ(k.Panel->HslPage->Box->Style, cpsHueSatValue);
  EXPECT_EQ(k.Panel->FindByName(u"style3", true), k.Panel->Grid);
  EXPECT_EQ(k.Panel->Pipette->Hidden.size(), 2u) << "both carets hide while picking";
}

// Pages, swatches, edits and grid show the same colour, so a change in one has to update the rest
// without their answering with changes of their own. Two recorders tell this apart: Heard counts
// what the panel reports, and others counts what its parts report.
TEST(ColourDialogPanel, EveryChangeReachesTheOtherControlsOnce) {
  TRecorder others;  // outlives the panel, whose end still reaches it
  TPanelKit k;
  k.Panel->SetColor(0xFFFF8000u);
  EXPECT_EQ(k.Panel->Sample->GetOldColor(), 0xFFFF8000u);
  EXPECT_EQ(k.Panel->Sample->GetNewColor(), 0xFFFF8000u);
  EXPECT_TRUE(Near(k.Panel->RgbPage->GetColor(), MakeFColor(255, 128, 0), 2));
  EXPECT_EQ(k.Heard.Count(fnContentChanged), 0) << "the caller's colour is no change";
  // The watching starts only after SetColor, so the counts below hold nothing from the initial
  // colour.
  for (TFrameControl* c : std::initializer_list<TFrameControl*>{k.Panel->RgbPage, k.Panel->HslPage, k.Panel->Sample,
                                                                k.Panel->Edits, k.Panel->Grid, k.Panel->Recent})
    others.Watch(c, {fnContentChanged});
  // The edits: one change of the panel, nothing echoed by the others.
  k.Panel->Edits->HexEdit->SetText(u"80FF00");
  EXPECT_EQ(k.Panel->GetColor(), 0xFF80FF00u);
  EXPECT_EQ(k.Panel->Sample->GetNewColor(), 0xFF80FF00u);
  EXPECT_TRUE(Near(k.Panel->RgbPage->GetColor(), MakeFColor(128, 255, 0), 2));
  EXPECT_TRUE(Near(k.Panel->HslPage->GetColor(), MakeFColor(128, 255, 0), 6)) << "hue in steps of one pixel";
  EXPECT_EQ(k.Heard.Count(fnContentChanged), 1);
  EXPECT_EQ(others.Count(fnContentChanged), 1) << "only the edits themselves";
  // A preset cell: pages, swatch and edits follow.
  k.Panel->Grid->SetFocusIndex(28);
  // The notification is sent by hand after the focus has moved. Index 28 is 3 * 8 + 4, the blue
  // cell of the preset table.
  k.Panel->Grid->Notify(fnContentChanged);
  EXPECT_EQ(k.Panel->GetColor(), 0xFF0000FFu);
  EXPECT_EQ(k.Panel->Edits->HexEdit->GetText(), u"0000FF");
  EXPECT_TRUE(Near(k.Panel->HslPage->GetColor(), MakeFColor(0, 0, 255), 6));
  // A page gives hue, saturation and value; the other page and the edits take them as such.
  k.Panel->HslPage->Caret->SetPoint(0, 0);
  double h, s, v;
  k.Panel->Edits->GetHSV(h, s, v);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 1);
  // The caret at the top left means hue 0 at full saturation. The value is still the 1 of the blue
  // picked before, so the result is pure red and not a darker one.
  EXPECT_EQ(k.Panel->GetColor(), 0xFFFF0000u);
  EXPECT_TRUE(Near(k.Panel->RgbPage->GetColor(), MakeFColor(255, 0, 0), 2));
  // The old swatch takes the new colour back.
  k.Panel->Sample->OldSwatch->ColorPanel->Click();
  // The old swatch still holds the colour given to SetColor, since the three changes in between
  // touched only the new colour.
  EXPECT_EQ(k.Panel->GetColor(), 0xFFFF8000u);
  // The four are the hex edit, the preset cell, the caret on the HSL page and the old swatch. An
  // echo from another control would raise the number.
  EXPECT_EQ(k.Heard.Count(fnContentChanged), 4);
}

TEST(ColourDialogPanel, SwitchingTabsCarriesTheColourOfThePageLeft) {
  TPanelKit k;
  k.Panel->SetColor(0xFF336699u);
  k.Panel->Tabs->SelectPage(k.Panel->PageOfTab(1));
  // A move on the HSL page that the RGB page has not seen yet.
  k.Panel->HslPage->Thumb->SetValue(0.5);
  // Read from the page itself before the switch, as this is the colour the panel has to take over
  // when the tab is left.
  const TFColor hsl = k.Panel->HslPage->GetColor();
  k.Panel->Tabs->SelectPage(k.Panel->PageOfTab(0));
  EXPECT_TRUE(Near(k.Panel->RgbPage->GetColor(), hsl, 2));
  // The panel and the new swatch must hold the colour exactly, while the RGB page above may be off
  // by 2 per channel.
  EXPECT_EQ(FColorAToFColor(k.Panel->GetColor()), hsl);
  EXPECT_EQ(FColorAToFColor(k.Panel->Sample->GetNewColor()), hsl);
}

TEST(ColourDialogPanel, TheRecentStripShowsTranslucentColoursOnlyWithAlphaEditing) {
  TCacheScope scope;
  // The cache puts the latest colour first, so the order becomes 778899, the translucent 112233,
  // 445566. Without alpha editing the middle one is left out and the other two close up.
  GetColorCache()->AddColor(0xFF445566u);
  GetColorCache()->AddColor(0x80112233u);
  GetColorCache()->AddColor(0xFF778899u);
  TPanelKit k;
  k.Panel->SetAlphaEditing(false);
  ASSERT_EQ(k.Panel->Recent->Swatches.size(), 2u);
  EXPECT_EQ(k.Panel->Recent->Swatches[0]->Color, 0xFF778899u) << "the most recent at the left";
  EXPECT_EQ(k.Panel->Recent->Swatches[1]->Color, 0xFF445566u);
  EXPECT_EQ(k.Panel->Edits->AlphaEdit, nullptr);
  // Switching alpha editing on a living panel has to refill the strip and create the alpha edit,
  // so index 1 now means the translucent colour.
  k.Panel->SetAlphaEditing(true);
  ASSERT_EQ(k.Panel->Recent->Swatches.size(), 3u);
  EXPECT_EQ(k.Panel->Recent->Swatches[1]->Color, 0x80112233u);
  EXPECT_NE(k.Panel->Edits->AlphaEdit, nullptr);
  // A translucent pick keeps its alpha.
  k.Panel->Recent->Swatches[1]->Click();
  EXPECT_EQ(k.Panel->GetColor(), 0x80112233u);
  EXPECT_EQ(k.Panel->Edits->GetAlpha(), 0x80);
}

TEST(ColourDialogPanel, TheCheckBoxDrawsThroughTheWorkingProfileAndIsRemembered) {
  TWideProfileScope wide;
  // The panel takes its check box state from this flag when it is built, so the flag is set first.
  ColorDialogColorManaged = true;
  Ref<TBitmapDrawSurface> managed, plain;
  {
    TPanelKit k;
    ASSERT_NE(k.Panel->Check, nullptr);
    EXPECT_TRUE(k.Panel->Check->IsChecked()) << "from the program-wide flag";
    // Without the check box the height is 366, so the box adds its own height and 10 more.
    EXPECT_EQ(k.Panel->GetPreferredHeight(569), 376 + k.Panel->Check->Height);
    k.Panel->SetColor(0xFF00C000u);
    const TPoint box = k.Panel->RgbPage->Box->ClientToScreen();
    managed = k.T.Paint();
    // The same tree is painted before and after this one change, so a difference between the two
    // pictures can come only from colour management.
    k.Panel->Check->SetChecked(false);
    plain = k.T.Paint();
    SaveEvidencePng(managed.Get(), "colour-dialog-managed.png");
    const TFColor m = PixelOf(managed.Get(), box.x + 100, box.y + 5), p = PixelOf(plain.Get(), box.x + 100, box.y + 5);
    EXPECT_NE(m, p) << "the box's pixels change with the check box";
    const TPoint swatch = k.Panel->Sample->NewSwatch->ClientToScreen();
    // 0xC0 is 192: with the check box off the swatch shows the chosen colour itself, and with it
    // on the profile's conversion has to shift at least one channel by more than 1.
    EXPECT_TRUE(Near(PixelOf(plain.Get(), swatch.x + 3, swatch.y + 3), MakeFColor(0, 192, 0), 1));
    EXPECT_FALSE(Near(PixelOf(managed.Get(), swatch.x + 3, swatch.y + 3), MakeFColor(0, 192, 0), 1));
  }
  EXPECT_FALSE(ColorDialogColorManaged) << "written back when the panel goes";
  TPanelKit next;
  ASSERT_NE(next.Panel->Check, nullptr);
  EXPECT_FALSE(next.Panel->Check->IsChecked());
  EXPECT_FALSE(next.Panel->RgbPage->Box->ColorManaged);
  // Colour management switched off program-wide: no check box.
  ColorManagementOff = true;
  TPanelKit off;
  // Put back before the check so that the setting cannot leak into other tests. This works because
  // the panel decides on its check box while the kit is being constructed.
  ColorManagementOff = false;
  EXPECT_EQ(off.Panel->Check, nullptr);
}

// ---- Helper -----------------------------------------------------------------------------

namespace {

// The hook takes a plain function without captures, so the fake's answer and what it was told pass
// through these variables.
int32_t gDialogRuns = 0;
bool gDialogAnswer = false;
TFColorA gDialogColour = 0;
bool gDialogAlpha = false;
bool FakeDialog(TFormServices*, TFColorA& color, bool alphaEditing) {
  ++gDialogRuns;
  gDialogAlpha = alphaEditing;
  // The colour is written only when the answer is OK, so a Cancel leaves the caller's value as it
  // was.
  if (gDialogAnswer) color = gDialogColour;
  return gDialogAnswer;
}

struct THookScope {
  // The exchange saves the old hook and installs the fake in one step; the destructor puts the old
  // one back.
  TColorDialogHook Saved = std::exchange(ColorDialogHook, &FakeDialog);
  // Only the run counter starts afresh. The answer and the colour keep their last values, so a
  // test sets them before it clicks.
  THookScope() { gDialogRuns = 0; }
  ~THookScope() { ColorDialogHook = Saved; }
};

}  // namespace

TEST(ColourHelper, TheSwatchSitsInsideTheControlFramedAndChecked) {
  TFrameTree t(300, 200);
  auto* host = t.Add<TFramePanel>(t.Root.Get(), TRect{10, 10, 70, 40});
  TColorDlgHelper* helper = GetColorDlgHelper(host);
  // The control is 60 by 30; less 10 each way that is 50 by 20, and centring leaves 5 on each
  // side. On the surface the swatch therefore begins at 10 + 5 = 15, the offset used for the
  // pixels below.
  EXPECT_EQ(helper->GetBoundsRect(), (TRect{5, 5, 55, 25})) << "the control less 10, centred";
  // The helper lets the mouse through, so a click on the swatch goes to the control beneath it.
  EXPECT_FALSE(helper->HitTest(3, 3));
  helper->AlphaEditing = true;
  helper->SetColor(0x80FF0000u);
  auto surface = t.Paint();
  SaveEvidencePng(surface.Get(), "colour-swatch.png");
  // Inside: red at half opacity over white, then over grey one square on.
  const TFColor overWhite = PixelOf(surface.Get(), 15 + 2, 15 + 2), overGrey = PixelOf(surface.Get(), 15 + 8, 15 + 2);
  EXPECT_NEAR(overWhite.r, 255, 1);
  // With alpha 0x80, or 128 of 255, the white below keeps 127 of its 255 in green. The 102 over
  // the other square fits a grey of about 204.
  EXPECT_NEAR(overWhite.g, 127, 2);
  EXPECT_NEAR(overGrey.g, 102, 2);
  // The frame: black at a quarter over the swatch.
  const TFColor edge = PixelOf(surface.Get(), 15, 15 + 2);
  // Black at alpha 64 leaves 191 of 255 of what lies under it: 127 * 191 / 255 is 95.
  EXPECT_NEAR(edge.g, 127 * 191 / 255, 2);
  helper->AlphaEditing = false;
  helper->SetColor(0x80FF0000u);
  // With alpha editing off, the alpha of a colour that is set is replaced by 255.
  EXPECT_EQ(helper->GetColor(), 0xFFFF0000u);
  surface = t.Paint();
  EXPECT_TRUE(Near(PixelOf(surface.Get(), 15 + 8, 15 + 2), MakeFColor(255, 0, 0), 1)) << "opaque without alpha editing";
  // A control under the margin has an empty helper.
  host->SetBounds(TRect{10, 10, 18, 18});
  // The control is now 8 by 8, less than the margin of 10, so the size must stop at 0 and not go
  // negative. Growing the control again has to bring the swatch back.
  EXPECT_EQ(helper->Width, 0);
  EXPECT_EQ(helper->Swatch, nullptr);
  host->SetBounds(TRect{10, 10, 40, 40});
  EXPECT_NE(helper->Swatch, nullptr);
}

TEST(ColourHelper, TheDialogOpensOnlyInAFormAndOnlyOKChangesTheColour) {
  THookScope hook;
  {
    TFrameTree loose(200, 100);
    auto* host = loose.Add<TFramePanel>(loose.Root.Get(), TRect{0, 0, 60, 30});
    GetColorDlgHelper(host);
    host->Click();
    EXPECT_EQ(gDialogRuns, 0) << "no form, nothing happens";
  }
  TRecorder heard;  // outlives the form, whose end still reaches its handlers
  TOffscreenMainForm form;
  ASSERT_TRUE(form.Ready);
  auto* host = CreateFramePanel(form.Root()->CreateChildFrame(), u"swatch");
  // Gives up the reference from the creation; the form's tree keeps the control alive from here
  // on.
  TRefObject::Release(host);
  host->SetBounds(TRect{10, 10, 70, 40});
  TColorDlgHelper* helper = GetColorDlgHelper(host);
  EXPECT_EQ(GetColorDlgHelper(host), helper) << "one helper per control";
  helper->SetColor(0xFF102030u);
  helper->SetMixed(true);
  // Both recorders are attached after the colour and the mixed state are set, so Seen starts
  // empty.
  heard.Watch(host, {fnContentChanged});
  heard.Watch(helper, {fnContentChanged});
  gDialogAnswer = false;
  host->Click();
  EXPECT_EQ(gDialogRuns, 1);
  EXPECT_TRUE(helper->Mixed) << "Cancel leaves the mixed state";
  EXPECT_EQ(helper->Color, 0xFF102030u);
  // The state has to return to 0 once the dialog closes, even when it was cancelled.
  EXPECT_EQ(helper->State, 0);
  EXPECT_EQ(heard.Seen.size(), 0u);
  helper->AlphaEditing = true;
  gDialogAnswer = true;
  gDialogColour = 0x40ABCDEFu;
  host->Click();
  EXPECT_TRUE(gDialogAlpha);
  EXPECT_FALSE(helper->Mixed);
  EXPECT_EQ(helper->GetColor(), 0x40ABCDEFu);
  EXPECT_EQ(heard.Count(fnContentChanged, host), 1);
  EXPECT_EQ(heard.Count(fnContentChanged, helper), 1);
  // Program changes are not reported.
  helper->SetColor(0xFF000000u);
  // The two entries are the ones from the OK above, one from the control and one from the helper.
  EXPECT_EQ(heard.Seen.size(), 2u);
}

TEST(ColourDialogTexts, TheLanguageFileHoldsEveryTextWithItsDefault) {
  auto ini = MakeRef<TIniFile>();
  ASSERT_TRUE(ini->LoadFromFile(UTF8ToUnicode(QV_SOURCE_DIR "/resources/English.ini")));
  const struct {
    const char16_t *Section, *Name, *Value;
  } keys[] = {{u"ColorForm", u"caption", u"Color Dialog"},
              {u"ColorForm", u"colorid_rgb", u"RGB"},
              {u"ColorForm", u"colorid_hsl", u"HSL"},
              {u"ColorForm", u"colorid_preset", u"Presets"},
              {u"ColorForm", u"curcolor", u"New color:"},
              {u"ColorForm", u"oldcolor", u"Old color:"},
              {u"ColorForm", u"red", u"R:"},
              {u"ColorForm", u"green", u"G:"},
              {u"ColorForm", u"blue", u"B:"},
              {u"ColorForm", u"hue", u"H:"},
              {u"ColorForm", u"saturation", u"S:"},
              {u"ColorForm", u"brightness", u"B:"},
              {u"ColorForm", u"hex", u"#:"},
              {u"ColorForm", u"alpha", u"A:"},
              {u"FormProgramSettings", u"ColorManEnable", u"Enable Color Management"}};
  // The fallback differs from the expected texts, so a key missing from the file fails here and is
  // not hidden by a default.
  for (const auto& k : keys) EXPECT_EQ(ini->ReadString(k.Section, k.Name, u"<missing>"), k.Value) << UnicodeToUTF8(k.Name);
  // The panel shows those texts.
  TPanelKit p;
  EXPECT_EQ(p.Panel->Edits->Saturation->Label->Text, u"S:");
  EXPECT_EQ(p.Panel->Sample->OldCaption->Text, u"Old color:");
}

/*
 * Checks that controls draw in the colours of the style sheet's current scheme, light or dark.
 * Most tests build a control in a frame tree of one scheme, paint it, and compare the recorded
 * fills or the pixels with colours taken from the sheet or its ramp. For the dark form, a table of
 * makers supplies one kind of control after another, and their fills are held against the set of
 * colours that only the light scheme gives. Other tests need no painting: they build the styles
 * straight from a sheet's text, or ask which styles a control gets when no form provides them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "controls/ControlStyles.h"
#include "controls/EditBox.h"
#include "controls/FrameBorder.h"
#include "controls/FrameCaption.h"
#include "controls/FrameHeader.h"
#include "controls/FrameList.h"
#include "controls/FramePanel.h"
#include "controls/GroupPanel.h"
#include "controls/ListBox.h"
#include "controls/MediaControls.h"
#include "controls/Memo.h"
#include "controls/MessageBox.h"
#include "controls/OptionProps.h"
#include "controls/OptionsList.h"
#include "controls/ScrollBox.h"
#include "controls/SmallProgress.h"
#include "controls/SplitterPanel.h"
#include "controls/UnstyledControls.h"
#include "controls/StyledButtons.h"
#include "controls/StyledToolButton.h"
#include "controls/StylesStore.h"
#include "controls/TabControl.h"
#include "controls/TabTheme.h"
#include "controls/ToolBars.h"
#include "data/IniFile.h"
#include "gui/controls/FrameTestUtil.h"
#include "gui/controls/RecordingSurface.h"
#include "imaging/Image.h"

namespace qv {
namespace {

using test::BuiltInStore;
using test::PixelOf;
using test::Rgb;
using test::SheetRoleColor;
using test::StoreFromText;
using test::TFrameTree;
using test::TRecordingSurface;

// Drops the alpha, so a translucent use of a colour counts as the same colour as the opaque one.
uint32_t RgbKey(TFColorA c) { return c & 0x00FFFFFFu; }

// Every colour the scheme section names, and those the form's colour set mixes from it.
std::set<uint32_t> SchemeColours(int32_t scheme) {
  // Gathers from two sources, because the styles also hold mixed colours that have no entry of
  // their own in the section. Values are read through the store and not parsed here, since a role
  // may be given as a ramp position as well as a hex colour.
  Ref<TStylesStore> store = BuiltInStore(scheme);
  std::set<uint32_t> out;
  if (TIniList* section = store->SchemeSection())
    for (int32_t i = 0; i < section->Count(); ++i)
      if (TIniItem* item = section->Item(i); item && item->IsValue())
        out.insert(RgbKey(store->ReadColor(item->GetName(), 0)));
  // The styles are built for 96 dpi in both directions; only their colours are used.
  Ref<TControlStyles> s = Ref<TControlStyles>::Adopt(Create<TControlStyles>(store.Get(), 96, 96));
  for (TFColorA c : {s->DefaultFill, s->TextFill, s->SelectionFill, s->DefaultFrame, s->TextFrame, s->SelectionFrame,
                     s->Light3D, s->HiLight3D, s->Shadow3D, s->DkShadow3D, s->InfoFill, s->DialogFill, s->SoftTone,
                     s->HoverFill, s->Separator})
    out.insert(RgbKey(c));
  return out;
}

// The colours only the light sheet gives: a fill in one of them on a dark form is a
// colour that did not follow the scheme.
std::set<uint32_t> LightOnlyColours() {
  // Colours that both schemes share are taken out, since finding one on a dark form would prove
  // nothing.
  std::set<uint32_t> light = SchemeColours(ssLightScheme);
  for (uint32_t c : SchemeColours(ssDarkScheme)) light.erase(c);
  return light;
}

// The control's rectangle in the root's coordinates.
TRect OnRoot(TFrameControl* control, TFrameControl* root) {
  // Starts with the control's own size at the origin and adds the position of each parent on the
  // way up, leaving out the root's own. A control at 5,5 in a panel at 10,10 thus begins at 15,15.
  // The control must lie below the given root, or the walk goes on to the topmost parent.
  TRect r{0, 0, control->Width, control->Height};
  for (TFrameControl* c = control; c && c != root; c = c->Parent) {
    const TPoint p = c->GetPosition();
    r = TRect{r.left + p.x, r.top + p.y, r.right + p.x, r.bottom + p.y};
  }
  return r;
}

// One row of the table: a name for the failure trace, and a function that puts the control into a
// fresh tree. The tree owns what the function makes, so nothing is returned.
struct TControlCase {
  const char* Name;
  std::function<void(TFrameTree&)> Make;
  bool DrawsOnItsOwn = true;  // containers and bare look-less kinds paint nothing themselves
};

template <class T>
T* Held(T* control, const TRect& bounds) {
  // The control must already have its parent when it gets here. The parent's reference is then the
  // one that keeps the returned pointer valid, for as long as the tree lives.
  TRefObject::Release(control);  // the tree holds it
  control->SetBounds(bounds);
  return control;
}

// Leaves a margin of 10 on each side in the 300 by 200 tree.
const TRect kBox{10, 10, 290, 190};

// Controls from the Create functions come with a reference the caller has to release, so they go
// through Held, while those made by Add are used as they are.
const TControlCase kControls[] = {
    {"panel", [](TFrameTree& t) { Held(CreateFramePanel(t.Root->CreateChildFrame(), u"p"), kBox)->SetText(u"Panel"); }},
    {"caption", [](TFrameTree& t) { Held(CreateFrameCaption(t.Root->CreateChildFrame(), u"c"), kBox)->SetText(u"Caption"); }},
    {"sunken border",
     [](TFrameTree& t) {
       auto* b = t.Add<TFrameBorder>(t.Root.Get(), kBox);
       b->SetSides(bsdLeft | bsdTop | bsdRight | bsdBottom);
       b->SetStyle(bsSunken);
       b->SetWidth(2);
     }},
    {"bevel", [](TFrameTree& t) { Held(CreateFrameBevel(t.Root->CreateChildFrame(), 0), kBox); }, false},
    {"header",
     [](TFrameTree& t) {
       TFrameHeader* h = Held(CreateFrameHeader(t.Root->CreateChildFrame()), TRect{10, 10, 290, 30});
       h->SetColumns({80, 100});
     }},
    {"group panel", [](TFrameTree& t) { t.Add<TFrameGroupPanel>(t.Root.Get(), kBox)->SetCaption(u"Group"); }},
    {"splitter panel", [](TFrameTree& t) { t.Add<TSplitterPanel>(t.Root.Get(), kBox, uint8_t(0)); }},
    {"edit box", [](TFrameTree& t) { Held(CreateFrameEdit(t.Root->CreateChildFrame()), TRect{10, 10, 200, 34}); }},
    {"memo", [](TFrameTree& t) { Held(CreateFrameMemo(t.Root->CreateChildFrame(), u"m"), kBox)->SetText(u"Memo"); }},
    {"scroll bar",
     [](TFrameTree& t) {
       TFrameScrollBar* bar = Held(CreateVertScrollBar(t.Root->CreateChildFrame(), u"s"), TRect{10, 10, 27, 190});
       bar->SetPosition(0.3f, 0.2f, false);
     }},
    {"small progress",
     [](TFrameTree& t) { Held(CreateSmallProgress(t.Root->CreateChildFrame()), TRect{10, 10, 200, 24})->SetPercent(40); }},
    {"button", [](TFrameTree& t) { t.Add<TStyledButton>(t.Root.Get(), TRect{10, 10, 95, 37}); }},
    {"check box", [](TFrameTree& t) { t.Add<TStyledCheckBox>(t.Root.Get(), TRect{10, 10, 120, 30}); }},
    {"radio button", [](TFrameTree& t) { t.Add<TStyledRadioButton>(t.Root.Get(), TRect{10, 10, 120, 30}); }},
    {"speed button", [](TFrameTree& t) { t.Add<TStyledSpeedButton>(t.Root.Get(), TRect{10, 10, 39, 37}); }, false},
    {"list box", [](TFrameTree& t) { Held(CreateListBox(t.Root->CreateChildFrame(), u"l"), kBox); }},
    {"scroll box", [](TFrameTree& t) { Held(CreateFrameScrollBox(t.Root->CreateChildFrame(), u"b"), kBox); }, false},
    {"media tracker",
     [](TFrameTree& t) { Held(CreateMediaTracker(t.Root->CreateChildFrame(), 1.0, 1.0), TRect{10, 10, 200, 30}); }},
    {"tab control",
     [](TFrameTree& t) {
       TFrameTabControl* tabs = TabControlFactory ? TabControlFactory(t.Root->CreateChildFrame(), u"tabs") : nullptr;
       // A failed ASSERT leaves only this lambda, not the test calling it. The failure is still
       // recorded, and the lines below never see a null pointer.
       ASSERT_NE(tabs, nullptr);
       Held(tabs, kBox);
       for (int32_t i = 0; i < 8; ++i) tabs->AddPage();
     }},
    {"options list",
     [](TFrameTree& t) {
       TFrameOptionsList* list = Held(CreateOptionsList(t.Root.Get()), kBox);
       list->AddLine(0)->AddProp(NewHeaderProp, u"Header", u"");
       list->AddLine(0)->AddProp(NewEditProp, u"Edit", u"");
       // Comes after the last property so that the layout takes in both lines.
       list->Relayout(0);
     }},
    {"message box",
     [](TFrameTree& t) {
       auto* box = Create<TFrameMessageBox>(t.Root.Get(), false, true, true);
       // Released by hand and not through Held, because no bounds are to be set on the box.
       TRefObject::Release(box);
       box->AddButton(u"Ok");
       box->AddTextLine(u"Done.", box->Scale(420));
     }},
};

// Looks at the recorded drawing operations and not at pixels, so a wrong fill is found even when
// something else is painted over it later.
TEST(ColourRoles, NoControlOnADarkFormFillsInAColourOnlyTheLightSheetGives) {
  const std::set<uint32_t> lightOnly = LightOnlyColours();
  // Makes sure that the set can catch anything at all: the light scheme's lowest ramp colour must
  // be in it, unless the dark ramp ends in that very colour and the subtraction has rightly
  // removed it.
  ASSERT_TRUE(lightOnly.count(RgbKey(BuiltInStore(ssLightScheme)->MinColor())) ||
              BuiltInStore(ssDarkScheme)->MaxColor() == BuiltInStore(ssLightScheme)->MinColor());
  ASSERT_TRUE(lightOnly.count(RgbKey(SheetRoleColor("lightcolors", "separator")))) << "the light separator is light-only";
  for (const TControlCase& c : kControls) {
    SCOPED_TRACE(c.Name);
    // A tree of its own for each control, so a fill that is found belongs to the control named in
    // the trace or to the root.
    TFrameTree t(300, 200, true, ssDarkScheme);
    c.Make(t);
    t.Update();
    auto surface = MakeRef<TRecordingSurface>();
    t.Device->PaintFrames(surface.Get(), t.Root->Frame, TPoint{}, TRect{0, 0, 300, 200});
    if (c.DrawsOnItsOwn) {
      // Without this, a control that painted nothing would pass the check below without being
      // tested.
      EXPECT_FALSE(surface->Ops.empty()) << "the control painted something";
    }
    for (const TRecordingSurface::TOp& op : surface->Fills()) {
      // A fill with alpha 0 leaves no mark, so its colour does not matter.
      if (AlphaOf(op.Color) == 0) continue;
      EXPECT_EQ(lightOnly.count(RgbKey(op.Color)), 0u)
          << std::hex << "fill 0x" << op.Color << " at " << std::dec << op.Rect.left << "," << op.Rect.top << " "
          << op.Rect.right - op.Rect.left << "x" << op.Rect.bottom - op.Rect.top;
    }
  }
}

// The separator read from the sheet's own text, found where each kind of separator lies.
TEST(ColourRoles, EverySeparatorShowsTheSchemesSeparatorFromTheSheet) {
  for (int32_t scheme : {ssLightScheme, ssDarkScheme}) {
    // Taken from the sheet's text and not from the styles, so a mistake in how the styles read the
    // role cannot hide on both sides of the comparison.
    const TFColorA sheet = SheetRoleColor(scheme == ssDarkScheme ? "darkcolors" : "lightcolors", "separator");
    SCOPED_TRACE(scheme);
    ASSERT_NE(sheet, 0u);
    TFrameTree t(300, 200, true, scheme);
    auto* group = t.Add<TFrameGroupPanel>(t.Root.Get(), TRect{0, 0, 300, 40});
    group->SetCaption(u"");
    auto* splitter = t.Add<TSplitterPanel>(t.Root.Get(), TRect{0, 50, 6, 100}, uint8_t(0));
    TFrameOptionsList* list = Held(CreateOptionsList(t.Root.Get()), TRect{10, 100, 290, 200});
    TOptionsProp* header = list->AddLine(0)->AddProp(NewHeaderProp, u"Header", u"");
    list->Relayout(0);

    auto surface = t.Paint(t.Styles->DialogFill);
    const TRect rule = group->RuleRect();
    // The group lies at the root's origin, so its own coordinates can be used on the surface
    // unchanged.
    EXPECT_EQ(PixelOf(surface.Get(), (rule.left + rule.right) / 2, rule.top), Rgb(sheet)) << "group rule";
    const TRect line = splitter->Line->GetBoundsRect();
    // The line's rectangle is relative to the splitter, which starts at 0,50, so only the vertical
    // position needs an offset.
    EXPECT_EQ(PixelOf(surface.Get(), line.left, 50 + (line.top + line.bottom) / 2), Rgb(sheet)) << "splitter line";
    TFrameControl* extra = header->Extra;
    ASSERT_NE(extra, nullptr);
    const TRect at = OnRoot(extra, t.Root.Get());
    // An empty rectangle would put the sampled pixel outside the rule, so the width is checked
    // first.
    ASSERT_GT(at.right, at.left);
    EXPECT_EQ(PixelOf(surface.Get(), (at.left + at.right) / 2, at.top), Rgb(sheet)) << "options header rule";
  }
}

TEST(ColourRoles, TheTabArrowTakesTheSchemesArrowColour) {
  for (int32_t scheme : {ssLightScheme, ssDarkScheme}) {
    SCOPED_TRACE(scheme);
    const TFColorA sheet = SheetRoleColor(scheme == ssDarkScheme ? "darkcolors" : "lightcolors", "arrow");
    test::TFrameTree t(10, 10, true, scheme);
    auto theme = MakeRef<TSimpleTabControlTheme>();
    // The theme is given the styles directly and paints into an image of its own, so no tab
    // control is needed.
    theme->Init(t.Styles.Get(), nullptr);
    Ref<TImage> image = Ref<TImage>::Adopt(theme->PaintArrow(u"", 0, TSize{18, 18}));
    ASSERT_TRUE(image);
    uint32_t tip = 0;
    image->GetBitmap()->ReadRow32(&tip, 0, 7, 8, 1);  // the glyph's middle row
    // Only red, green and blue are compared; the alpha of the arrow's pixel is left out.
    EXPECT_EQ(RgbKey(tip), RgbKey(sheet));
  }
}

TEST(ColourRoles, AControlOutsideAFormDrawsWithTheLightStyles) {
  // Declared before the control that uses its frame, so that it is destroyed after it.
  Ref<test::TRecordingDevice> device = MakeRef<test::TRecordingDevice>();
  Ref<TFrameControl> lone = Ref<TFrameControl>::Adopt(Create<TFrameControl>(device->CreateRootFrame()));
  TControlStyles* styles = lone->GetStyles();
  ASSERT_NE(styles, nullptr);
  // Compares pointers: the control gets the one shared default object and not an equal copy. The
  // lookup by frame below has to lead to that same object.
  EXPECT_EQ(styles, DefaultControlStyles());
  EXPECT_FALSE(styles->IsDark());
  EXPECT_EQ(styles->ScaleX, 1.0);
  EXPECT_EQ(StylesOfFrame(lone->Frame), styles);
  // A parent that answers no styles still leaves its children styled.
  TFrameTree t(100, 100, false);
  auto* group = t.Add<TFrameGroupPanel>(t.Root.Get(), TRect{0, 0, 100, 40});
  EXPECT_EQ(group->GetStyles(), DefaultControlStyles());
  EXPECT_EQ(StylesOfFrame(t.Root->Frame), DefaultControlStyles());
}

// The etched divider of a tool bar and of a list row is drawn in the scheme's two
// divider roles, which hold the ramp positions these lines have always had.
TEST(ColourRoles, DividersDrawTheSchemesDividerRoles) {
  struct TCase {
    int32_t Scheme;
    // A position may lie outside 0 to 1, as the light scheme's -0.1 does.
    float Shadow, Light;  // ramp positions of the darker and the lighter line
  };
  for (const TCase& c : {TCase{ssLightScheme, 0.4f, -0.1f}, TCase{ssDarkScheme, -0.2f, 0.5f}}) {
    SCOPED_TRACE(c.Scheme);
    TFrameTree t(300, 200, true, c.Scheme);
    const TFColorA shadow = t.Store->RampColor(c.Shadow), light = t.Store->RampColor(c.Light);
    // If both lines had the same colour, the pixel checks below could not tell a swapped pair from
    // a correct one.
    ASSERT_NE(Rgb(shadow), Rgb(light));
    EXPECT_EQ(t.Styles->DividerShadow, shadow);
    EXPECT_EQ(t.Styles->DividerLight, light);

    auto* separator = t.Add<TFrameDivControl>(t.Root.Get(), TRect{10, 10, 20, 40});
    TFrameList* list = Held(CreateFrameList(t.Root->CreateChildFrame(), u"list"), TRect{50, 10, 250, 190});
    TFrameListItem* divider = list->InsertDivider(0, -1);
    ASSERT_NE(divider, nullptr);
    // Brings the tree up to date before the row's position is read below.
    t.Update();
    auto surface = t.Paint(t.Styles->DialogFill);

    const TRect sep = OnRoot(separator, t.Root.Get());
    // The separator is 10 wide from 10 to 20, so x is 15: the darker line is expected in that
    // column and the lighter one in column 16.
    const int32_t x = (sep.left + sep.right) / 2, y = (sep.top + sep.bottom) / 2;
    EXPECT_EQ(PixelOf(surface.Get(), x, y), Rgb(shadow)) << "tool bar separator, left line";
    EXPECT_EQ(PixelOf(surface.Get(), x + 1, y), Rgb(light)) << "tool bar separator, right line";

    const TRect row = OnRoot(divider, t.Root.Get());
    const TRect m = divider->GetMargins();
    // Only a row wider than its two side margins has a divider between them; otherwise the middle
    // computed next would miss it.
    ASSERT_GT(row.right - row.left, m.left + m.right);
    const int32_t mid = (row.left + m.left + row.right - m.right) / 2;
    // The upper line starts right below the top margin, and the lighter one is the very next pixel
    // row.
    EXPECT_EQ(PixelOf(surface.Get(), mid, row.top + m.top), Rgb(shadow)) << "list divider, upper line";
    EXPECT_EQ(PixelOf(surface.Get(), mid, row.top + m.top + 1), Rgb(light)) << "list divider, lower line";
  }
}

// A sheet of the user's own that names no divider roles keeps the dividers its light or
// dark ramp gives; one that names them is followed.
TEST(ColourRoles, DividerRolesComeFromTheSheetOrTheRamp) {
  // Min and max are enough for a ramp. Light runs from a pale to a dark colour and dark the other
  // way round, so the two schemes can be told apart without any further role.
  const std::string bare =
      "[lightcolors]\nmin=#F0F0F0\nmax=#101010\n[darkcolors]\nmin=#383838\nmax=#F0F0F0\n";
  // Mixes both ways of writing a role: 0.25 is a position on the ramp, while the # values are
  // fixed colours.
  const std::string named =
      "[lightcolors]\nmin=#F0F0F0\nmax=#101010\ndivshadow=#123456\ndivlight=0.25\n"
      "[darkcolors]\nmin=#383838\nmax=#F0F0F0\ndivshadow=#654321\ndivlight=#ABCDEF\n";
  struct TCase {
    const std::string* Sheet;
    int32_t Scheme;
    // Functions and not colours, because a ramp colour can be worked out only from the store that
    // the loop creates later.
    std::function<TFColorA(TStylesStore*)> Shadow, Light;
  };
  const auto ramp = [](float position) { return [position](TStylesStore* s) { return s->RampColor(position); }; };
  // Ignores the store it is given, since a colour written out in the sheet does not depend on the
  // ramp.
  const auto fixed = [](TFColorA colour) { return [colour](TStylesStore*) { return colour; }; };
  const TCase cases[] = {
      {&bare, ssLightScheme, ramp(0.4f), ramp(-0.1f)},
      {&bare, ssDarkScheme, ramp(-0.2f), ramp(0.5f)},
      {&named, ssLightScheme, fixed(0xFF123456u), ramp(0.25f)},
      {&named, ssDarkScheme, fixed(0xFF654321u), fixed(0xFFABCDEFu)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Sheet == &bare ? "bare " : "named ") + std::to_string(c.Scheme));
    Ref<TStylesStore> store = StoreFromText(*c.Sheet, c.Scheme);
    // Confirms that the store uses the scheme asked for; otherwise the expected colours would be
    // those of the wrong section.
    ASSERT_EQ(store->IsDark(), c.Scheme == ssDarkScheme);
    Ref<TControlStyles> styles = Ref<TControlStyles>::Adopt(Create<TControlStyles>(store.Get(), 96, 96));
    EXPECT_EQ(styles->DividerShadow, c.Shadow(store.Get()));
    EXPECT_EQ(styles->DividerLight, c.Light(store.Get()));
  }
}

// Every control answers styles, a root that answers none included, so nothing paints
// with colours of its own.
TEST(ColourRoles, ARootThatAnswersNoStylesStillGivesTheLightStyles) {
  // The false makes the root answer no styles, so GetStyles has to fall back to the shared default
  // object.
  TFrameTree t(100, 100, false);
  EXPECT_EQ(t.Root->GetStyles(), DefaultControlStyles());
}

}  // namespace
}  // namespace qv

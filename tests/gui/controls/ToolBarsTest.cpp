/*
 * Tests a tool bar helper that lines up the children of a host panel, and a publish button drawn
 * from nine-slice pictures. A tree with a host comes first, then items enter the bar through
 * AddItemControl, which takes a creator function, or InsertItem, which takes a finished control,
 * and the tests read back bounds, separators, notifications and painted pixels. The helper keeps
 * its separators and widths in step with its items while the controls live in the host, so items,
 * host and helper may go in different orders, and the tests try several of them.
 */
#include "controls/ToolBars.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "controls/FrameCaption.h"
#include "controls/FramePanel.h"
#include "controls/UnstyledControls.h"
#include "core/Streams.h"
#include "gui/controls/FrameTestUtil.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "slide_render/NineSlice.h"

namespace qv {
namespace {

using test::PixelOf;
using test::Rgb;
using test::TFrameTree;
using test::TRecorder;

// Counts its layouts.
class TCountingBar : public TToolBarHelper_StatusBar {
  QV_CLASS(TCountingBar, TToolBarHelper_StatusBar)
 public:
  using TToolBarHelper_StatusBar::TToolBarHelper_StatusBar;
  int32_t Layouts = 0;
  void Layout() override {
    ++Layouts;
    TToolBarHelper_StatusBar::Layout();
  }
};

// A 400 × 30 host panel in a form.
struct TBarTree {
  // T must stay before Host, whose initializer adds the panel to it. The host lies at 0, 0 of the
  // root, so bounds inside it are also positions on the painted surface.
  TFrameTree T{500, 100};
  TFramePanel* Host = T.Add<TFramePanel>(T.Root.Get(), TRect{0, 0, 400, 30});
};

TEST(ToolBars, LayoutRunsOnceAfterAnUpdateAndOnResizesOfNamedItems) {
  TBarTree k;
  auto bar = Ref<TCountingBar>::Adopt(Create<TCountingBar>(k.Host, u"status", false));
  bar->BeginUpdate();
  for (int i = 0; i < 5; ++i) bar->AddItemControl(i, &CreateStatusLabel, u"label" + std::u16string(1, u'0' + i), u"40");
  EXPECT_EQ(bar->Layouts, 0);
  bar->EndUpdate();
  EXPECT_EQ(bar->Layouts, 1) << "once, at the end of the update";
  EXPECT_EQ(bar->GetItemControl(4)->GetPosition().x, 6 + 4 * (40 + 10));
  bar->EndUpdate();
  EXPECT_EQ(bar->UpdateCount, 0) << "never below 0";

  // Read after the surplus EndUpdate, so a layout caused by that call would not disturb the two
  // counts below.
  const int32_t before = bar->Layouts;
  k.Host->SetSize(420, 30);
  EXPECT_EQ(bar->Layouts, before + 1) << "a resized host lays out";
  bar->GetItemControl(2)->SetSize(44, 18);
  EXPECT_EQ(bar->Layouts, before + 2) << "a resized item with an id";
  // An item without an id resizes without a layout.
  auto* plain = k.T.Add<TFramePanel>(k.Host, TRect{0, 0, 30, 10});
  bar->InsertItem(5, u"", plain, false, false);
  const int32_t now = bar->Layouts;
  plain->SetSize(35, 10);
  EXPECT_EQ(bar->Layouts, now);
}

TEST(ToolBars, StatusLabelsAreSeparatedAndClosedUpWhenOneHides) {
  TBarTree k;
  auto bar = Ref<TToolBarHelper_StatusBar>::Adopt(CreateStatusBar(k.Host, u"status", true));
  EXPECT_EQ(bar->Margins, (TRect{6, 6, 6, 6}));
  auto* a = bar->AddItemControl(0, &CreateStatusLabel, u"a", u"50");
  auto* b = bar->AddItemControl(1, &CreateStatusLabel, u"b", u"60");
  auto* c = bar->AddItemControl(2, &CreateStatusLabel, u"c", u"70");
  ASSERT_TRUE(a && b && c);
  // One separator is kept per item, at the same index, and the one without a neighbour is hidden
  // rather than missing. Left-aligned, Separators[i] stands after item i: a fills 6 to 56, its
  // separator 56 to 66, b 66 to 126, the next separator 126 to 136, and c starts at 136.
  ASSERT_EQ(bar->Separators.size(), 3u);
  const auto shown = [&] {
    int n = 0;
    for (TFrameDivControl* s : bar->Separators) n += s->GetVisible();
    return n;
  };
  EXPECT_EQ(shown(), 2) << "three labels, two separators";
  EXPECT_EQ(a->GetBoundsRect(), (TRect{6, 6, 56, 24}));
  EXPECT_EQ(bar->Separators[0]->GetBoundsRect(), (TRect{56, 6, 66, 24}));
  EXPECT_EQ(b->GetPosition().x, 66);
  EXPECT_EQ(bar->Separators[1]->GetPosition().x, 126);
  EXPECT_EQ(c->GetPosition().x, 136);

  // Layout is called by hand after the change, and b then takes no room: its separator hides with
  // it and c moves to 66, where b was.
  b->SetVisible(false);
  bar->Layout();
  EXPECT_FALSE(bar->Separators[1]->GetVisible());
  EXPECT_EQ(shown(), 1);
  EXPECT_EQ(c->GetPosition().x, 66) << "the gap is closed";
  b->SetVisible(true);
  // An item narrower than it was added keeps its slot.
  a->SetSize(20, a->Height);
  // The resize lays the bar out by itself. b stays at 6 + 50 + 10, since the width a was added
  // with, 50, is the least its slot takes.
  EXPECT_EQ(b->GetPosition().x, 66);
  // The last visible item has no separator after it.
  c->SetVisible(false);
  bar->Layout();
  EXPECT_EQ(shown(), 1);
  EXPECT_FALSE(bar->Separators[1]->GetVisible());
  c->SetVisible(true);

  // Right-aligned: the last item ends at the right margin, every other to its left.
  bar->Alignment = tbaRight;
  bar->Layout();
  // Counted back from 394: c starts at 324, its separator at 314, b at 254, the next separator at
  // 244 and a, whose slot is still 50 wide, at 194. Separators[i] now stands before item i, so the
  // hidden one is the first.
  EXPECT_EQ(c->GetBoundsRect().right, 400 - 6);
  EXPECT_EQ(bar->Separators[2]->GetBoundsRect(), (TRect{314, 6, 324, 24}));
  EXPECT_EQ(b->GetPosition().x, 254);
  EXPECT_EQ(a->GetPosition().x, 194);
  EXPECT_FALSE(bar->Separators[0]->GetVisible()) << "nothing left of the first";

  // The separator's two columns in the light ramp colours.
  auto s = k.T.Paint();
  const TRect sep = bar->Separators[2]->GetBoundsRect();
  TStylesStore* store = k.T.Store.Get();
  EXPECT_EQ(PixelOf(s.Get(), sep.left + 5, sep.top + 3), Rgb(store->RampColor(0.4f)));
  EXPECT_EQ(PixelOf(s.Get(), sep.left + 6, sep.top + 3), Rgb(store->RampColor(-0.1f)));
  EXPECT_EQ(PixelOf(s.Get(), sep.left + 5, sep.top + 2), Rgb(0xFFFFFFFFu)) << "3 px short at the ends";
  EXPECT_EQ(PixelOf(s.Get(), sep.left + 4, sep.top + 9), Rgb(0xFFFFFFFFu));
}

TEST(ToolBars, ItemsAreFoundByIdAndLeaveWhenRemovedOrDestroyed) {
  TBarTree k;
  auto bar = Ref<TToolBarHelper_StatusBar>::Adopt(CreateStatusBar(k.Host, u"status", false));
  auto* first = bar->AddItemControl(0, &CreateStatusLabel, u"same", u"30");
  auto* second = bar->AddItemControl(1, &CreateStatusLabel, u"same", u"40");
  auto* third = bar->AddItemControl(2, &CreateStatusLabel, u"other", u"x");
  EXPECT_EQ(third->Width, 0) << "not a number: width 0";
  EXPECT_EQ(bar->FindItemControl(u"same"), first);
  EXPECT_EQ(bar->GetItemId(second), u"same");
  EXPECT_TRUE(bar->RemoveItemControl(first));
  EXPECT_FALSE(bar->RemoveItemControl(first));
  EXPECT_EQ(bar->FindItemControl(u"same"), second);
  EXPECT_EQ(bar->IndexOfControl(second), 0);
  EXPECT_EQ(bar->Separators.size(), 2u);
  EXPECT_EQ(bar->InsertItem(0, u"x", nullptr, false, false), -1);
  // Two items are left, so 99 becomes 2. Removal took the control out of the bar without
  // destroying it, which is why it can go back in under a new id.
  EXPECT_EQ(bar->InsertItem(99, u"late", first, false, false), 2) << "the index is clamped";

  // An item destroyed by its host leaves with its separator and width.
  const int32_t children = k.Host->ChildCount();
  // DeleteChild hands the child back with a reference that the caller must drop; the release
  // destroys the control, and the helper drops its entries without being asked. The child count
  // falls by 2 because the separator is a child of the host too.
  TRefObject::Release(k.Host->DeleteChild(second->Index));
  EXPECT_EQ(bar->GetCount(), 2);
  EXPECT_EQ(bar->Separators.size(), 2u);
  EXPECT_EQ(bar->MinWidths.size(), 2u);
  EXPECT_EQ(bar->FindItemControl(u"same"), nullptr);
  EXPECT_EQ(k.Host->ChildCount(), children - 2) << "the item and its separator";
  EXPECT_EQ(bar->GetItemControl(0), third);
  EXPECT_EQ(third->GetPosition().x, 6);
  EXPECT_EQ(first->GetPosition().x, 6 + 0 + 10);

  // The host going first leaves an empty helper behind.
  k.T.Root->RemoveAllChildren();
  // The panel is gone with the children, so the plain pointer is cleared; the bar lives on through
  // the test's own reference and must stand a Layout with no host.
  k.Host = nullptr;
  EXPECT_EQ(bar->Host, nullptr);
  EXPECT_EQ(bar->GetCount(), 0);
  bar->Layout();
}

TEST(ToolBars, ClicksAndNotificationsPassThroughTheHub) {
  // Declared before the tree: the tree's end still reaches its subscribers.
  auto log = MakeRef<TRecorder>();
  TBarTree k;
  auto bar = Ref<TToolBarHelper>::Adopt(CreateToolBar(k.Host, u"tools", true));
  EXPECT_EQ(k.Host->FindTag(TToolBarHelper::StaticClassInfo()), bar.Get()) << "registered in the host";
  auto* button = bar->AddItemControl(0, &CreateToolButtonItem, u"open", u"");
  ASSERT_NE(button, nullptr);
  bar->Notifier->SubscribeMany({fnClick, fnContentChanged}, log.Get());
  button->Click();
  EXPECT_EQ(log->Count(fnClick, button), 1);
  auto* panel = k.T.Add<TFramePanel>(k.Host, TRect{0, 0, 20, 10});
  bar->InsertItem(1, u"panel", panel, true, true);
  panel->Notify(fnContentChanged);
  EXPECT_EQ(log->Count(fnContentChanged, panel), 1);
  int32_t clicked = -1;
  struct TTarget {
    int32_t* Out;
    void Clicked(TToolBarHelper*, int32_t index) { *Out = index; }
  } target{&clicked};
  bar->OnItemClick = TToolItemClick::Bind<&TTarget::Clicked>(&target);
  panel->Click();
  EXPECT_EQ(clicked, 1);
  EXPECT_EQ(log->Count(fnClick), 1) << "the handler takes the click instead";
  // The button has index 0, so a click let through would turn clicked from 1 to 0.
  bar->BeginUpdate();
  button->Click();
  EXPECT_EQ(clicked, 1) << "ignored during an update";
  bar->EndUpdate();
  // kept is just an address to compare with and holds no reference, so after Reset the host's tag
  // is what still keeps the helper.
  TToolBarHelper* kept = bar.Get();
  bar.Reset();
  EXPECT_EQ(k.Host->FindTag(TToolBarHelper::StaticClassInfo()), kept) << "the host's tags keep it";
}

TEST(ToolBars, ToolButtonItemsTakeTheirWidthFromTheDescriptor) {
  // At 96 and at 144 dpi.
  for (int32_t dpi : {96, 144}) {
    TFrameTree t(600, 100);
    auto styles = Ref<TControlStyles>::Adopt(Create<TControlStyles>(t.Store.Get(), dpi, dpi));
    static_cast<test::TStyledRoot*>(t.Root.Get())->Styles = styles.Get();
    auto* host = t.Add<TFramePanel>(t.Root.Get(), TRect{0, 0, 500, 40});
    auto bar = Ref<TToolBarHelper>::Adopt(CreateToolBar(host, u"tools", false));
    // 1 and 1.5, so the expected margins are 6 and 9, the least button widths 24 and 36, and the
    // fixed width 50 and 75.
    const double scale = dpi / 96.0;
    EXPECT_EQ(bar->Margins.left, int32_t(6 * scale));
    auto* plain = static_cast<TFrameButton*>(CreateToolButtonItem(bar.Get(), host->CreateChildFrame(), u""));
    EXPECT_EQ(plain->Width, int32_t(24 * scale)) << dpi;
    EXPECT_FALSE(plain->GetTabStop());
    // The descriptor is picture path, picture size and width, separated by commas. A width of -1
    // sets WidthFlags to 4 and ties the width to the caption, even for text set later; 50 is a
    // fixed width that grows with the dpi.
    auto* fit = static_cast<TFrameButton*>(CreateToolButtonItem(bar.Get(), host->CreateChildFrame(), u",,-1"));
    EXPECT_EQ(fit->WidthFlags, 4);
    fit->GetCaption()->SetText(u"A rather long caption");
    EXPECT_EQ(fit->Width, fit->GetPreferredWidth()) << "follows its caption";
    EXPECT_GT(fit->Width, int32_t(24 * scale));
    auto* wide = static_cast<TFrameButton*>(CreateToolButtonItem(bar.Get(), host->CreateChildFrame(), u",,50"));
    EXPECT_EQ(wide->Width, int32_t(50 * scale));
    // In the row: as high as the inside of the bar, square at least, one after another.
    bar->InsertItem(0, u"plain", plain, false, false);
    bar->InsertItem(1, u"fit", fit, false, false);
    // At 96 dpi the inside is 40 - 12 = 28 high and the plain button widens from 24 to 28; at 144
    // dpi it is 40 - 18 = 22, and the button keeps its 36.
    const int32_t inner = 40 - 2 * int32_t(6 * scale);
    // The button keeps its style's height and is centred in the bar.
    EXPECT_EQ(plain->GetPosition().y, std::max(bar->Margins.top, bar->Margins.top + (inner - plain->Height) / 2));
    EXPECT_EQ(plain->Width, std::max(int32_t(24 * scale), inner));
    EXPECT_EQ(fit->GetPosition().x, plain->GetPosition().x + plain->Width);
    bar->SetSpacing(4);
    EXPECT_EQ(fit->GetPosition().x, plain->GetPosition().x + plain->Width + 4);
  }
}

// The picture codecs are not part of this program: a loader of its own for ".qvicon"
// files answers a 32 × 32 red square for any content.
TBitmapStore* LoadTestIcon(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser& chooser) {
  if (!stream) return nullptr;
  auto* bitmap = Create<TDirectBitmap>(32, 32, pfA8R8G8B8);
  bitmap->FillRect(TRect{0, 0, 32, 32}, 0xFFD02020u);
  auto* store = Create<TWrapperBitmapStore>(name, Create<TSysDirectWrapper>(bitmap, true), true, chooser);
  if (owns) stream->Free();
  return store;
}

TEST(ToolBars, AToolButtonImageIsScaledToItsSize) {
  RegisterImageLoader(&LoadTestIcon, {u".qvicon"});
  const std::filesystem::path png = std::filesystem::temp_directory_path() / "qv-toolbar-icon.qvicon";
  // The unnamed stream is destroyed at the end of the statement, so the file is written and closed
  // before the button looks for it.
  std::ofstream(png) << "icon";
  TBarTree k;
  auto bar = Ref<TToolBarHelper>::Adopt(CreateToolBar(k.Host, u"tools", false));
  const std::u16string path(png.u16string());
  auto* button = static_cast<TFrameButton*>(CreateToolButtonItem(bar.Get(), k.Host->CreateChildFrame(), path + u",20,"));
  TFrameCaption* caption = button->GetCaption();
  TFrameImage* image = nullptr;
  for (TFrameControl* c : caption->Children)
    if (c->Is<TFrameImage>()) image = static_cast<TFrameImage*>(c);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Width, 20);
  EXPECT_EQ(image->Height, 20);
  TFrameControl* spacer = caption->FindByName(u"spacer", false);
  ASSERT_NE(spacer, nullptr);
  EXPECT_EQ(spacer->Width, 3);
  EXPECT_FALSE(spacer->GetVisible()) << "no caption text yet";
  // A missing picture leaves a plain button.
  auto* missing = static_cast<TFrameButton*>(
      CreateToolButtonItem(bar.Get(), k.Host->CreateChildFrame(), u"/nonexistent/icon.png,16,30"));
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->Width, 30);
  std::filesystem::remove(png);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

bool Near(TFColor a, TFColor b) {
  return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
}

// Slices of one colour for the normal and the pressed look; the others stay empty.
struct TSliceSource {
  int32_t Calls = 0;
  void Fill(TFramePublishButton*, uint8_t look, T9PatchList& list) {
    // Counted before the look is checked, so requests for looks that stay empty count as well.
    ++Calls;
    if (look != plNormal && look != plPressed) return;
    auto* bitmap = Create<TDirectBitmap>(8, 8, pfA8R8G8B8);
    bitmap->FillRect(TRect{0, 0, 8, 8}, look == plNormal ? 0xFFD02020u : 0xFF2040E0u);
    NineSliceSetImage(list.Items[NineSliceAdd(list)], bitmap, 2, 2, 2, 2);
    TRefObject::Free(bitmap);
  }
};

TEST(PublishButton, LooksFollowTheMouseAndALeftReleaseClicks) {
  TRecorder rec;  // before the controls: their event lists unhook it as they go
  TBarTree k;
  auto* b = k.T.Add<TFramePublishButton>(k.T.Root.Get(), TRect{0, 40, 10, 10});
  // Automatic sizing must go first, or the caption would decide the size and the point 50, 60
  // could lie outside the button.
  b->SetAutoSizing(false);
  b->SetBounds(TRect{0, 40, 100, 80});
  rec.Watch(b, {fnClick});
  struct TStep {
    uint8_t Kind, Bits;
    int32_t Button;
    uint8_t Look;
  };
  // Bits are the buttons still down after the event, so a left release comes with 0. A left press
  // with Ctrl leaves the look hot, yet its release clicks; the right button neither presses nor
  // clicks.
  for (const TStep& s : {TStep{mkMove, 0, 0, plHot}, TStep{mkDown, mbLeft, mbtLeft, plPressed},
                         TStep{mkMove, mbLeft, 0, plPressed}, TStep{mkUp, 0, mbtLeft, plHot},
                         TStep{mkDown, mbLeft | mbCtrl, mbtLeft, plHot}, TStep{mkUp, mbCtrl, mbtLeft, plHot},
                         TStep{mkDown, mbRight, mbtRight, plHot}, TStep{mkUp, 0, mbtRight, plHot}}) {
    k.T.Mouse(50, 60, s.Bits, s.Kind, s.Button);
    EXPECT_EQ(b->Look(), s.Look) << int(s.Kind) << " " << int(s.Bits);
  }
  EXPECT_EQ(rec.Count(fnClick), 2) << "the plain left release and the one with Ctrl";
  k.T.Mouse(300, 90, 0, mkMove);
  EXPECT_EQ(b->Look(), plNormal) << "left";
}

// The release clicks wherever it happens: a press dragged off the button still clicks
// it, as long as the left button is the last one let go.
TEST(PublishButton, TheLastButtonLetGoClicksWhereverThePointerIs) {
  struct TCase {
    const char* What;
    const char* Steps;  // d/u left down/up, r/R right down/up, m move; I on the button, O off it
    int32_t Clicks;
  } const cases[] = {
      {"pressed and released on it", "mI dI uI", 1},
      {"pressed on it, released off it", "mI dI mO uO", 1},
      {"pressed off it, released on it", "mO dO mI uI", 0},
      {"the right button still held", "mI dI rI uI RI", 0},
      {"the right button let go first", "mI dI rI RI uI", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TRecorder rec;
    TBarTree k;
    auto* b = k.T.Add<TFramePublishButton>(k.T.Root.Get(), TRect{0, 40, 10, 10});
    b->SetAutoSizing(false);
    b->SetBounds(TRect{0, 40, 100, 80});
    rec.Watch(b, {fnClick});
    uint8_t bits = 0;
    const std::string steps = c.Steps;
    // Each step takes three characters, action, place and a blank; the last has no blank, which i
    // + 1 < size allows for.
    for (size_t i = 0; i + 1 < steps.size(); i += 3) {
      const int32_t x = steps[i + 1] == 'I' ? 50 : 300, y = steps[i + 1] == 'I' ? 60 : 90;
      switch (steps[i]) {
        case 'm': k.T.Mouse(x, y, bits, mkMove); break;
        case 'd': k.T.Mouse(x, y, bits |= mbLeft, mkDown, mbtLeft); break;
        // The bit is cleared before the event goes out, so bits holds what is still down. In "mI
        // dI rI uI RI" the left release arrives with mbRight set and does not click, and the right
        // one that follows does not either; with R before u the left release arrives with 0 and
        // clicks.
        case 'u': k.T.Mouse(x, y, bits &= ~mbLeft, mkUp, mbtLeft); break;
        case 'r': k.T.Mouse(x, y, bits |= mbRight, mkDown, mbtRight); break;
        case 'R': k.T.Mouse(x, y, bits &= ~mbRight, mkUp, mbtRight); break;
      }
    }
    EXPECT_EQ(rec.Count(fnClick), c.Clicks);
  }
}

TEST(PublishButton, TheCaptionSizesTheButtonAndTheLooksComeFromTheirSlices) {
  TBarTree k;
  auto* b = k.T.Add<TFramePublishButton>(k.T.Root.Get(), TRect{0, 40, 10, 10});
  // Left, top, right and bottom: the width grows by 4 + 5 and the height by 3 + 2. Without
  // automatic sizing the caption fills what is left, 4 to 120 - 5 and 3 to 40 - 2.
  b->SetPaddings(TRect{4, 3, 5, 2});
  b->SetText(u"Publish");
  EXPECT_EQ(b->Caption->GetPosition(), (TPoint{4, 3}));
  EXPECT_GT(b->Caption->Width, 0);
  EXPECT_EQ(b->Width, b->Caption->Width + 9);
  EXPECT_EQ(b->Height, b->Caption->Height + 5);
  b->SetAutoSizing(false);
  b->SetBounds(TRect{0, 40, 120, 80});
  EXPECT_EQ(b->Caption->GetBoundsRect(), (TRect{4, 3, 115, 38}));

  TSliceSource source;
  b->OnFillSlices = TFramePublishButton::TFillSlices::Bind<&TSliceSource::Fill>(&source);
  b->SetText(u"");
  auto s = k.T.Paint();
  EXPECT_TRUE(Near(PixelOf(s.Get(), 60, 60), MakeFColor(0xD0, 0x20, 0x20))) << "normal";
  k.T.Mouse(60, 60, mbLeft, mkDown, mbtLeft);
  s = k.T.Paint();
  EXPECT_TRUE(Near(PixelOf(s.Get(), 60, 60), MakeFColor(0x20, 0x40, 0xE0))) << "pressed";
  k.T.Mouse(60, 60, 0, mkUp, mbtLeft);
  s = k.T.Paint();
  EXPECT_TRUE(Near(PixelOf(s.Get(), 60, 60), MakeFColor(0xD0, 0x20, 0x20))) << "hot has no slices: the normal look";
  b->SetEnabled(false);
  s = k.T.Paint();
  EXPECT_TRUE(Near(PixelOf(s.Get(), 60, 60), MakeFColor(0xD0, 0x20, 0x20))) << "nor has disabled";
  // One paint here needs two looks: the disabled one, which is empty and asked for again, and the
  // normal one it falls back to, which is already rendered.
  const int32_t calls = source.Calls;
  k.T.Paint();
  EXPECT_EQ(source.Calls, calls + 1) << "the empty disabled look asks again, the filled normal one is kept";
  TImage* normal = b->LookImage(plNormal);
  EXPECT_EQ(b->LookImage(plNormal), normal) << "rendered once per size";
  b->SetSize(90, 40);
  EXPECT_NE(b->LookImage(plNormal), nullptr);
}

TEST(PublishButton, AToolBarGivesItTheFullHeightAtTheEdge) {
  TBarTree k;
  auto bar = Ref<TToolBarHelper>::Adopt(CreateToolBar(k.Host, u"tools", false));
  auto* publish = k.T.Add<TFramePublishButton>(k.Host, TRect{0, 0, 10, 10});
  publish->SetAutoSizing(false);
  publish->SetSize(80, 10);
  bar->InsertItem(0, u"publish", publish, false, false);
  auto* label = bar->AddItemControl(1, &CreateStatusLabel, u"label", u"40");
  // Neither the margin of 6 nor a gap applies: the button keeps its width of 80 and spans 1 to 81,
  // the label starts right there, and the height goes from 10 to 30 - 1.
  EXPECT_EQ(publish->GetBoundsRect(), (TRect{1, 0, 81, 29})) << "x 1, y 0, host height - 1";
  EXPECT_EQ(label->GetPosition().x, 81);
  // Last in a right-aligned bar, it reaches to 1 px from the right edge.
  bar->RemoveItemControl(publish);
  bar->InsertItem(1, u"publish", publish, false, false);
  bar->Alignment = tbaRight;
  bar->Layout();
  // The end at 399 replaces the usual 394, and the label closes up to the button's left edge, 399
  // - 80 = 319.
  EXPECT_EQ(publish->GetBoundsRect().right, 400 - 1);
  EXPECT_EQ(label->GetBoundsRect().right, publish->GetPosition().x);
}

}  // namespace
}  // namespace qv

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "controls/BitmapSurface.h"
#include "controls/FrameHeader.h"
#include "controls/ListTheme.h"
#include "controls/StylesStore.h"
#include "controls/TabTheme.h"
#include "gui/controls/FrameTestUtil.h"
#include "imaging/Image.h"

namespace qv {
namespace {

using test::PixelOf;
using test::Rgb;

class TSharedTestTheme : public TFrameControlTheme {
  QV_CLASS(TSharedTestTheme, TFrameControlTheme)
 public:
  static TFrameControlTheme* Make() { return Create<TSharedTestTheme>(); }
  static TFrameControlTheme* MakeWrongClass() { return Create<TSimpleTabControlTheme>(); }
};

// How each kind of shared theme is looked up for a colour set, and which set it reads.
struct TLookup {
  const char* Name;
  const char16_t* Item;
  std::function<TRefObject*(TControlStyles*)> Get;
  std::function<TControlStyles*(TRefObject*)> StylesOf;
};

TControlStyles* FrameThemeStyles(TRefObject* o) { return static_cast<TFrameControlTheme*>(o)->Styles; }

// The header takes its theme while being made on a form of the colour set.
TRefObject* HeaderTheme(TControlStyles* styles) {
  auto device = MakeRef<test::TRecordingDevice>();
  auto root = Ref<TFrameControl>::Adopt(Create<test::TStyledRoot>(device->CreateRootFrame(), styles));
  Ref<TFrameHeader> header = Ref<TFrameHeader>::Adopt(FrameHeaderHook(root->CreateChildFrame()));
  TRefObject* theme = header->Theme.Get();
  header = nullptr;
  root = nullptr;
  FreeDeferredHandlers();
  return theme;
}

const TLookup kLookups[] = {
    {"shared lookup", u"txt",
     [](TControlStyles* s) -> TRefObject* {
       return TFrameControlTheme::GetTheme(s, u"txt", TSharedTestTheme::StaticClassInfo(), &TSharedTestTheme::Make);
     },
     FrameThemeStyles},
    {"tab", u"tabctrl", [](TControlStyles* s) -> TRefObject* { return GetTabControlTheme(s); }, FrameThemeStyles},
    {"list", u"list", [](TControlStyles* s) -> TRefObject* { return GetListTheme(s); },
     [](TRefObject* o) { return static_cast<TListTheme*>(o)->Styles; }},
    {"header", u"HeaderTheme", HeaderTheme, [](TRefObject* o) { return static_cast<THeaderTheme*>(o)->Styles; }},
};

TEST(ThemeSharing, EachColourSetOfAStoreGetsItsOwnThemeAndClosingTheSetDropsIt) {
  for (const TLookup& lookup : kLookups) {
    SCOPED_TRACE(lookup.Name);
    Ref<TStylesStore> store = test::BuiltInStore(ssLightScheme);
    auto first = Ref<TControlStyles>::Adopt(Create<TControlStyles>(store.Get(), 96, 96));
    auto second = Ref<TControlStyles>::Adopt(Create<TControlStyles>(store.Get(), 144, 144));
    TStyleItem* item = store->GetItem(lookup.Item);
    ASSERT_NE(item, nullptr);
    const size_t before = item->GetStyleObjects().size();

    TRefObject* a = lookup.Get(first.Get());
    TRefObject* b = lookup.Get(second.Get());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(lookup.StylesOf(a), first.Get());
    EXPECT_EQ(lookup.StylesOf(b), second.Get());
    EXPECT_EQ(lookup.Get(first.Get()), a) << "made once per colour set";
    EXPECT_EQ(item->GetStyleObjects().size(), before + 2);

    // Closing the first form leaves the item nothing that reads its colour set.
    first = nullptr;
    EXPECT_EQ(item->GetStyleObjects().size(), before + 1);
    for (TRefObject* object : item->GetStyleObjects()) EXPECT_EQ(lookup.StylesOf(object), second.Get());
    EXPECT_EQ(lookup.Get(second.Get()), b);
  }
}

TEST(ThemeSharing, AFactoryMakingAnotherClassGivesNoThemeAndLeavesNothingBehind) {
  Ref<TStylesStore> store = test::BuiltInStore(ssLightScheme);
  auto styles = Ref<TControlStyles>::Adopt(Create<TControlStyles>(store.Get(), 96, 96));
  const size_t before = store->GetItem(u"txt")->GetStyleObjects().size();
  EXPECT_EQ(TFrameControlTheme::GetTheme(styles.Get(), u"txt", TSharedTestTheme::StaticClassInfo(),
                                         &TSharedTestTheme::MakeWrongClass),
            nullptr);
  EXPECT_EQ(TFrameControlTheme::GetTheme(styles.Get(), u"txt", TColorStyles::StaticClassInfo(), &TSharedTestTheme::Make),
            nullptr)
      << "not a theme class";
  EXPECT_EQ(TFrameControlTheme::GetTheme(nullptr, u"txt", TSharedTestTheme::StaticClassInfo(), &TSharedTestTheme::Make),
            nullptr);
  EXPECT_EQ(store->GetItem(u"txt")->GetStyleObjects().size(), before);
}

// Paints a 40 x 20 piece of the kind's look through the colour set's shared theme.
using TPaint = void (*)(TControlStyles* styles, TBitmapDrawSurface* surface);

void PaintTab(TControlStyles* styles, TBitmapDrawSurface* surface) {
  TFrameTabControlTheme* theme = GetTabControlTheme(styles);
  ASSERT_NE(theme, nullptr);
  TPoint offset;
  Ref<TImage> image = Ref<TImage>::Adopt(theme->PaintTab(u"", tesFirst, 0, TSize{40, 20}, offset));
  ASSERT_TRUE(image);
  surface->DrawImageAt(image.Get(), TRect{0, 0, 40, 20}, 0, 0);
}

void PaintHeaderColumn(TControlStyles* styles, TBitmapDrawSurface* surface) {
  auto* theme = static_cast<THeaderTheme*>(HeaderTheme(styles));
  ASSERT_NE(theme, nullptr);
  theme->RenderColumn(surface, TRect{0, 0, 40, 20}, false, false);
}

// The second form paints after the first form, whose theme was made first and whose
// colours differ, has closed: only the second form's colours show (and no freed colour
// set is read; run under valgrind or a sanitizer build to see that).
TEST(ThemeSharing, PaintingAfterAnotherFormClosedReadsOnlyTheOwnColours) {
  const struct {
    const char* Name;
    TPaint Paint;
  } kinds[] = {{"tab", PaintTab}, {"header", PaintHeaderColumn}};
  const TFColorA red = 0xFFFF0000u;
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.Name);
    Ref<TStylesStore> store = test::BuiltInStore(ssLightScheme);
    auto first = Ref<TControlStyles>::Adopt(Create<TControlStyles>(store.Get(), 96, 96));
    first->DefaultFill = first->DefaultFrame = first->HiLight3D = first->Light3D = first->Shadow3D =
        first->DkShadow3D = red;
    auto warmup = MakeRef<TBitmapDrawSurface>(40, 20, 0xFFFFFFFFu);
    kind.Paint(first.Get(), warmup.Get());

    auto check = [&](TControlStyles* styles) {
      ASSERT_NE(styles->DefaultFill, red);
      auto shot = MakeRef<TBitmapDrawSurface>(40, 20, 0xFFFFFFFFu);
      kind.Paint(styles, shot.Get());
      int32_t reds = 0;
      for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 40; ++x) reds += PixelOf(shot.Get(), x, y) == Rgb(red);
      EXPECT_EQ(reds, 0);
      // Premultiplied pixels may come back one off.
      const TFColor body = PixelOf(shot.Get(), 20, 8), want = Rgb(styles->DefaultFill);
      EXPECT_LE(std::abs(body.r - want.r) + std::abs(body.g - want.g) + std::abs(body.b - want.b), 3) << "the body";
    };
    auto second = Ref<TControlStyles>::Adopt(Create<TControlStyles>(store.Get(), 96, 96));
    check(second.Get());
    first = nullptr;
    check(second.Get());
    // A set made after the close (often where the closed one lay) finds no leftover.
    auto third = Ref<TControlStyles>::Adopt(Create<TControlStyles>(store.Get(), 96, 96));
    check(third.Get());
  }
}

}  // namespace
}  // namespace qv

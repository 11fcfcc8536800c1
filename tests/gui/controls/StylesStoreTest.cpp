/*
 * Checks how style sheets become colours, drawable states and icons. A test gets its TStylesStore
 * from the built-in sheet, from text in the test, or through GetStylesStore, which looks for files
 * on disk first. Colour text resolves against the scheme section: hex stands alone, numbers are
 * positions between min and max, and names lead to other scheme entries. Sections and objects of
 * the sheet turn into cached items and states, so many checks compare pointers and not contents.
 * The last tests recolour bitmaps, draw icons and feed in malformed sheets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/ControlStyles.h"
#include "controls/StylesStore.h"
#include "gui/controls/StyleTestUtil.h"
#include "data/IniFile.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"

namespace qv {
namespace {

using test::BuiltInStore;
using test::StoreFromText;
using test::TStyleFolders;

// No real colour expected in these tests has this value, so getting it back shows that the
// fallback was taken.
constexpr TFColorA kDefault = 0x12345678u;

// Nothing is written to the folders, so the compiled-in sheet is loaded. The ramp runs from min at
// index 0 to max at index 255: downwards from 0xF0 to 0x10 in the light scheme, upwards from 0x38
// in the dark one.
TEST(StylesStore, WithoutAnyFileTheBuiltInSheetGivesTheLightRamp) {
  TStyleFolders folders;
  TStylesStore* store = GetStylesStore(ssLightScheme);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->MinColor(), 0xFFF0F0F0u);
  EXPECT_EQ(store->Ramp()[0], 0xFFF0F0F0u);
  EXPECT_EQ(store->Ramp()[255], 0xFF101010u);
  EXPECT_FALSE(store->IsDark());
  EXPECT_EQ(GetStylesStore(ssLightScheme), store) << "loaded once";
  TStylesStore* dark = GetStylesStore(ssDarkScheme);
  ASSERT_NE(dark, nullptr);
  EXPECT_TRUE(dark->IsDark());
  EXPECT_EQ(dark->MinColor(), 0xFF383838u);
}

// Each check reads another table of the sheet, so one left out of the compiled copy fails here.
// The alias is compared by address: press has to be the very state object that hot gives.
TEST(StylesStore, TheCompiledSheetHoldsEachOfItsTables) {
  Ref<TStylesStore> light = BuiltInStore(ssLightScheme);
  Ref<TStylesStore> dark = BuiltInStore(ssDarkScheme);
  // scheme table
  EXPECT_EQ(dark->ReadColor(u"selfone", kDefault), 0xFF0078D7u);
  // state table: a scheme name as a fill
  EXPECT_EQ(light->GetState(u"scroll", u"def", 1)->FillColor, light->RampColor(0.18f));
  // section-level keys
  EXPECT_EQ(TIniFile::FindSection(light->Sheet(), u"light_spdbtn")->ReadString(u"def_h", u""), u"27");
  // aliases
  EXPECT_EQ(light->GetState(u"radiobtn", u"press", 1), light->GetState(u"radiobtn", u"hot", 1));
  // icons: all seven draw
  for (const char16_t* name : {u"Arrow", u"CheckBox", u"Check", u"CheckNet", u"CheckOpt", u"DropDownSep", u"DropDown"}) {
    Ref<TImage> icon = Ref<TImage>::Adopt(light->GetIconImage(name, 26, 26, 0xFF000000u));
    EXPECT_NE(icon, nullptr) << UnicodeToUTF8(name);
  }
}

TEST(StylesStore, ColourValuesReadAsRampPositionsHexOrSchemeNames) {
  Ref<TStylesStore> store = BuiltInStore(ssLightScheme);
  struct TCase {
    std::u16string Text;
    TFColorA Expected;
  };
  const TCase cases[] = {
      {u"-0.05", 0xFFFBFBFBu},  // 240 + round(-0.05 * (16 - 240)), lighter than min
      {u"0", 0xFFF0F0F0u},
      {u"1", 0xFF101010u},
      {u"0.2 and more text", store->RampColor(0.2f)},
      {u"0.5", store->RampColor(0.5f)},
      {u"5", 0xFF000000u},     // far outside: each channel clamps, alpha stays
      {u"-7.5", 0xFFFFFFFFu},
      {u"#FF8000", 0xFFFF8000u},
      {u"#FF8000,128", 0x80FF8000u},
      {u"selfone", 0xFF1080C0u},
      {u"SELFONE", 0xFF1080C0u},  // keys without case
      {u"ScrollHot", store->RampColor(0.4f)},
      {u"", kDefault},
      {u"nosuchkey", kDefault},
  };
  for (const TCase& c : cases) EXPECT_EQ(store->ParseColor(c.Text, kDefault), c.Expected) << UnicodeToUTF8(c.Text);
  EXPECT_EQ(store->RampColor(0.2f), 0xFFC3C3C3u);  // 240 + round(-224 * 0.2)
  // ReadColor takes a key the scheme lacks as a colour value itself.
  EXPECT_EQ(store->ReadColor(u"#102030", kDefault), 0xFF102030u);
  EXPECT_EQ(store->ReadColor(u"0", kDefault), 0xFFF0F0F0u);
  EXPECT_EQ(store->ReadColor(u"", kDefault), kDefault);
}

// LookColor takes the key strictly as a name. ReadColor would read a key such as 0.5 as a ramp
// position when the scheme lacks it; here it gives the default.
TEST(StylesStore, LookColoursReadTheSectionThenTheSchemesRoleThenTheDefault) {
  // Scheme names have to be tried before numbers: 3DShadow read as a number would be position 3,
  // 240 - 672, which clamps to black.
  Ref<TStylesStore> store = StoreFromText(
      "[lightcolors]\nmin=#F0F0F0\nmax=#101010\n3DShadow=0.4\nseparator=#D5DFE5\nloop=loop\n"
      "[menu]\nbar=0\nshade=3DShadow\nhex=#102030\nrole=separator\nbroken=loop\n");
  struct TCase {
    const char16_t *Look, *Key;
    TFColorA Expected;
  };
  const TCase cases[] = {
      {u"menu", u"bar", 0xFFF0F0F0u},        // a ramp position
      {u"menu", u"shade", store->RampColor(0.4f)},  // a scheme key that begins with a digit
      {u"menu", u"hex", 0xFF102030u},
      {u"menu", u"role", 0xFFD5DFE5u},       // a role named by the look
      {u"menu", u"separator", 0xFFD5DFE5u},  // the look lacks the key: the scheme's role
      {u"", u"separator", 0xFFD5DFE5u},      // no look: the role alone
      {u"nosuchlook", u"separator", 0xFFD5DFE5u},
      {u"menu", u"broken", kDefault},        // a role naming itself has no colour
      {u"menu", u"nosuchkey", kDefault},
      {u"menu", u"0.5", kDefault},           // a key is a name, never a colour value
      {u"menu", u"", kDefault},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(store->LookColor(c.Look, c.Key, kDefault), c.Expected)
        << UnicodeToUTF8(c.Look) << "." << UnicodeToUTF8(c.Key);
}

// Names match without case, so ping=pong and pong=Ping form a circle. A lookup that runs into a
// circle must end without a colour, and each reader then uses its own fallback: white for min, min
// for the default fill, max for the default text. The chain from far passes a, b and c before it
// reaches #123456.
TEST(StylesStore, SchemeKeysLeadingBackToThemselvesGiveTheDefault) {
  Ref<TStylesStore> store = StoreFromText(
      "[lightcolors]\nmin=min\nmax=#101010\nself=self\nping=pong\npong=Ping\n"
      "a=b\nb=c\nc=#123456\nfar=a\n"
      "[default]\nobject def\n  fone=ping\n  color=self\nend\n");
  // The store was built at all: "min" naming itself took the white default.
  EXPECT_EQ(store->MinColor(), 0xFFFFFFFFu);
  EXPECT_EQ(store->DefaultFill(), store->MinColor());
  EXPECT_EQ(store->DefaultTextColor(), 0xFF101010u);
  EXPECT_EQ(store->ReadColor(u"self", kDefault), kDefault);
  EXPECT_EQ(store->ParseColor(u"ping", kDefault), kDefault);
  EXPECT_EQ(store->ReadColor(u"pong", kDefault), kDefault);
  // Chains that end in a colour still resolve.
  EXPECT_EQ(store->ParseColor(u"far", kDefault), 0xFF123456u);
  EXPECT_EQ(store->ReadColor(u"a", kDefault), 0xFF123456u);
}

// For btn and spdbtn the light scheme takes the section with the light_ prefix, the dark scheme
// the plain name. An unknown kind gets the default section, not null.
TEST(StylesStore, ButtonSectionsFollowTheScheme) {
  Ref<TStylesStore> light = BuiltInStore(ssLightScheme);
  Ref<TStylesStore> dark = BuiltInStore(ssDarkScheme);
  TIniFile* sheet = light->Sheet();
  EXPECT_EQ(light->GetItem(u"btn")->Section, sheet->FindSection(u"light_btn"));
  EXPECT_EQ(light->GetItem(u"spdbtn")->Section, sheet->FindSection(u"light_spdbtn"));
  EXPECT_EQ(light->GetItem(u"BTN"), light->GetItem(u"btn")) << "items are found without case";
  EXPECT_EQ(light->GetItem(u"edit")->Section, sheet->FindSection(u"edit"));
  EXPECT_EQ(light->GetItem(u"nosuchkind")->Section, light->DefaultSection());

  TStyleItem* darkButton = dark->GetItem(u"btn");
  EXPECT_EQ(darkButton->Section, dark->Sheet()->FindSection(u"btn"));
  // [btn] holds no states: they come from [default].
  EXPECT_EQ(darkButton->GetState(u"hot", 1)->Object, dark->DefaultSection()->FindObject(u"hot"));
  // A state is looked up in the item's own section, then in [default]; a name found in neither
  // ends at the default object.
  EXPECT_EQ(darkButton->GetState(u"nosuchstate", 1)->Object, dark->DefaultObject());
  EXPECT_EQ(light->GetItem(u"btn")->GetState(u"hot", 1)->FillColor, 0xFFE5F1FBu);
}

// A state is identified by the sheet object it resolves to and by its scale, not by the section
// and name asked for. light_spdbtn leads to light_btn, so both give one pointer, while scales 1
// and 2 give two.
TEST(StylesStore, AliasesAndFallBacksShareOneStatePerScale) {
  Ref<TStylesStore> store = BuiltInStore(ssLightScheme);
  TStyleState* viaAlias = store->GetState(u"light_spdbtn", u"hot", 1);
  TStyleState* direct = store->GetState(u"light_btn", u"hot", 1);
  EXPECT_EQ(viaAlias, direct);
  EXPECT_EQ(viaAlias->Object, TIniFile::FindSection(store->Sheet(), u"light_btn")->FindObject(u"hot"));
  EXPECT_EQ(store->GetState(u"light_spdbtn", u"hot", 1), viaAlias) << "asked twice";
  EXPECT_EQ(store->GetState(u"txt", u"focused", 1), store->GetState(u"default", u"focused", 1));
  EXPECT_NE(store->GetState(u"light_btn", u"hot", 2), direct) << "another scale, another state";

  // A state first asked unbound is the one bound later.
  TStyleState* unbound = store->GetState(u"scroll", u"hot", 0);
  EXPECT_EQ(unbound->Scale, 0.0f);
  EXPECT_EQ(unbound->BoxGenerator, nullptr);
  // Asking with a real scale binds the object handed out for scale 0, so the pointer already held
  // now has a scale and a box generator. Once bound it keeps its scale, and asking for 2 makes
  // another object.
  TStyleState* bound = store->GetState(u"scroll", u"hot", 1.5f);
  EXPECT_EQ(bound, unbound);
  EXPECT_EQ(bound->Scale, 1.5f);
  ASSERT_NE(bound->BoxGenerator, nullptr);
  EXPECT_EQ(bound->BoxGenerator->Scale, 1.5f);
  EXPECT_EQ(store->GetState(u"scroll", u"hot", 1.5f), bound);
  TStyleState* other = store->GetState(u"scroll", u"hot", 2);
  EXPECT_NE(other, bound);
  EXPECT_EQ(other->Scale, 2.0f);
}

// The object named other carries index keys in its text. def is asked first and is the single
// state, so an index of 0 believed from the sheet would answer with def's state and its colour
// 0xFF000001, and 7 would lie past the last state.
TEST(StylesStore, CacheKeysWrittenInTheSheetByHandAreIgnored) {
  Ref<TStylesStore> store = StoreFromText(
      "[default]\nobject def\n  fone=#000001\nend\n"
      "object other\n  fone=#000002\n  %idx=0\n  %idx0=0\n  %idx150=7\nend\n");
  TStyleState* def = store->GetState(u"default", u"def", 1);
  ASSERT_EQ(store->StateCount(), 1);
  for (float scale : {1.0f, 0.0f, 1.5f}) {
    TStyleState* other = store->GetState(u"default", u"other", scale);
    EXPECT_NE(other, def) << scale;
    EXPECT_EQ(other->FillColor, 0xFF000002u) << scale;
  }
}

// A state without a frame colour takes its text colour, and one without a fill takes def's. The
// font carries both colours, the text in Color and the fill in Color2, which is why SingleColor is
// off.
TEST(StylesStore, StatesReadTheirColoursWithFallBacks) {
  Ref<TStylesStore> store = BuiltInStore(ssLightScheme);
  TStyleState* text = store->GetState(u"txt", u"def", 1);
  EXPECT_EQ(text->FillColor, store->RampColor(-0.1f));
  EXPECT_EQ(text->FrameColor, store->RampColor(0.8f));
  TStyleState* focused = store->GetState(u"default", u"focused", 1);
  EXPECT_EQ(focused->TextColor, 0xFF1080C0u);
  EXPECT_EQ(focused->FrameColor, focused->TextColor) << "frame colour defaults to the text colour";
  EXPECT_EQ(focused->FillColor, store->DefaultFill()) << "fill defaults to def's";
  EXPECT_FALSE(focused->Font.SingleColor) << "the font carries the fill as background";
  EXPECT_EQ(focused->Font.Color, MakeFColor(0x10, 0x80, 0xC0));
  EXPECT_EQ(focused->Font.Color2, MakeFColor(0xF0, 0xF0, 0xF0));

  // A nine-patch state gets no box generator even at scale 1, so users of GetBoxImage have to
  // expect null.
  Ref<TStylesStore> nine = StoreFromText("[default]\nobject def\nend\nobject patch\n  typ=9Patch\nend\n");
  TStyleState* patch = nine->GetState(u"default", u"patch", 1);
  EXPECT_EQ(patch->Kind, skNinePatch);
  EXPECT_EQ(patch->BoxGenerator, nullptr);
  EXPECT_EQ(patch->GetBoxImage(20, 10), nullptr) << "a nine-patch state has no box image";
}

// A channel indexes the ramp from its far end: 255 gives entry 0, which is min, and 0 gives entry
// 255, which is max. In 0x40FF0000 red becomes 0x38, green and blue become 0xF0, and alpha stays
// 0x40.
TEST(StylesStore, DarkSchemeMapsArtworkAlongTheRamp) {
  Ref<TStylesStore> light = BuiltInStore(ssLightScheme);
  Ref<TStylesStore> dark = BuiltInStore(ssDarkScheme);
  auto* bitmap = Create<TDirectBitmap>(3, 1, pfA8R8G8B8);
  bitmap->Row32(0)[0] = 0xFFFFFFFFu;
  bitmap->Row32(0)[1] = 0x80000000u;
  bitmap->Row32(0)[2] = 0x40FF0000u;
  EXPECT_EQ(light->AdaptBitmap(bitmap), bitmap);

  // The light call returned the same object, so its one reference is still there to give away
  // here. After this line bitmap must not be used; adapted is what has to be released.
  TBitmap* adapted = dark->AdaptBitmap(bitmap);  // releases the source
  ASSERT_NE(adapted, nullptr);
  uint32_t px[3] = {};
  adapted->ReadRow32(px, 0, 0, 0, 3);
  EXPECT_EQ(px[0], 0xFF383838u) << "white becomes the dark scheme's min";
  EXPECT_EQ(px[1], 0x80F0F0F0u) << "black becomes its max, alpha kept";
  EXPECT_EQ(px[2], 0x4038F0F0u) << "each channel on its own";
  EXPECT_EQ(TStylesStore::AdaptColor(0xFF000000u, dark->Ramp()), 0xFFF0F0F0u);
  TRefObject::Release(adapted);

  auto* rgb = Create<TDirectBitmap>(1, 1, pfR8G8B8);
  rgb->Row24(0)[0] = MakeFColor(255, 255, 255);
  TBitmap* adaptedRgb = dark->AdaptBitmap(rgb);
  EXPECT_EQ(adaptedRgb->Format(), pfR8G8B8);
  TFColor c;
  adaptedRgb->ReadRow24(&c, 0, 0, 0, 1);
  EXPECT_EQ(c, MakeFColor(0x38, 0x38, 0x38));
  TRefObject::Release(adaptedRgb);
}

// TintBitmap works in place. A pixel with equal channels has no colour of its own and does not
// move, while pure red does. The exact result is left open: the checks cover its alpha and its
// direction.
TEST(StylesStore, TintKeepsGreyAndColoursByHowColouredAPixelWas) {
  auto* bitmap = Create<TDirectBitmap>(2, 1, pfA8R8G8B8);
  bitmap->Row32(0)[0] = 0x80808080u;  // grey
  bitmap->Row32(0)[1] = 0xFFFF0000u;  // the most coloured pixel of the image
  TStylesStore::TintBitmap(bitmap, 0xFF0000FFu);
  EXPECT_EQ(bitmap->Row32(0)[0], 0x80808080u);
  const uint32_t tinted = bitmap->Row32(0)[1];
  EXPECT_EQ(AlphaOf(tinted), 0xFF);
  EXPECT_GT(BlueOf(tinted), RedOf(tinted)) << "moved towards blue";
  TRefObject::Release(bitmap);
}

// The order of search is Main, then Src/Composite/Controls, then the built-in sheet. Each block
// expects a different min, so a store kept over from the block before would fail the next check.
TEST(StylesStore, AFileBesideTheProgramWinsAndAnUnreadableOneFallsThrough) {
  {
    TStyleFolders folders;
    folders.Write("Main/styles.txt", "[lightcolors]\nmin=#102030\n");
    folders.Write("Src/Composite/Controls/styles.txt", "[lightcolors]\nmin=#203040\n");
    EXPECT_EQ(GetStylesStore(ssLightScheme)->MinColor(), 0xFF102030u);
  }
  {
    TStyleFolders folders;
    // A folder of that name opens but does not read.
    std::filesystem::create_directories(folders.Root / "Main" / "styles.txt");
    folders.Write("Src/Composite/Controls/styles.txt", "[lightcolors]\nmin=#203040\n");
    EXPECT_EQ(GetStylesStore(ssLightScheme)->MinColor(), 0xFF203040u);
  }
  {
    TStyleFolders folders;
    std::filesystem::create_directories(folders.Root / "Main" / "styles.txt");
    EXPECT_EQ(GetStylesStore(ssLightScheme)->MinColor(), 0xFFF0F0F0u) << "then the built-in copy";
  }
}

TEST(StylesStore, IconsMissingOrOfTheSheetAnswerAsAsked) {
  Ref<TStylesStore> store = BuiltInStore(ssLightScheme);
  EXPECT_EQ(store->GetIconImage(u"NoSuchIcon", 10, 10, 0xFF000000u), nullptr);
  Ref<TImage> arrow = Ref<TImage>::Adopt(store->GetIconImage(u"Arrow", 10, 18, 0xFF000000u));
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(arrow->Width(), 10);
  EXPECT_EQ(arrow->Height(), 18);
  // The separator's colour 0.4 resolves through the scheme's ramp.
  Ref<TImage> sep = Ref<TImage>::Adopt(store->GetIconImage(u"DropDownSep", 16, 21, 0xFF000000u));
  ASSERT_NE(sep, nullptr);
  uint32_t px = 0;
  sep->GetBitmap()->ReadRow32(&px, 0, 0, 10, 1);
  EXPECT_EQ(px, store->RampColor(0.4f));
}

// Sheets a user may have broken: every one gives a working store, no crash.
TEST(StylesStore, BrokenSheetsStillAnswer) {
  // Opens 300 objects and closes none, which tries deep nesting together with a missing end.
  const std::string deep = [] {
    std::string text = "[default]\n";
    for (int i = 0; i < 300; ++i) text += "object o" + std::to_string(i) + "\n";
    return text;
  }();
  // Among the values are numbers too large for an int or a double, zero and negative sizes, and a
  // path ending in a curve command without its points. 1e38 still fits a float, but its square
  // does not.
  const std::string sheets[] = {
      "",
      "\x01\x02\xFF\xFE garbage \x00 [[[ ===",
      "[default]\nobject def\n  fone=#zzzzzz\n  frame=abc\n  round=-4\n",  // no "end"
      deep,
      "[lightcolors]\nmin=99999999999999999999999\nmax=-1e400\n[default]\nobject def\n  round=1e38\n  frame=1e38\nend\n",
      "[default]\nobject def\n  round=0\n  frame=1e38\nend\nobject hot\n  frame=-3\n  round=-1\nend\n",
      "[icons]\nobject A:vi\n  size=-5,3\n  object l:vl\n    path=M0,0 L1,1 L0,1\n  end\nend\n"
      "object B:vi\n  size=1e30,1e30\n  object l:vl\n    path=M0,0 L1,1 L0,1\n  end\nend\n"
      "object C:vi\n  size=4,4\n  object l:vl\n    scale=1e30,1e30\n    path=M0,0 L1,1 L0,1\n  end\nend\n"
      "object D:vi\n  size=4,4\n  object l:vl\n    path=M0,0 L1e30,1 L0,1e30 C\n  end\nend\n",
  };
  for (const std::string& text : sheets) {
    Ref<TStylesStore> store = StoreFromText(text);
    for (const char16_t* name : {u"hot", u"def"}) {
      TStyleState* state = store->GetState(u"btn", name, 1.25f);
      ASSERT_NE(state, nullptr);
      // Null is an accepted answer here. Where there is a view, drawing and hit testing just have
      // to return; their results are not checked.
      Ref<TStageView> view = Ref<TStageView>::Adopt(state->GetBoxImage(30, 20));
      if (view) {
        view->GetImage();
        view->HitTest(15, 10);
      }
    }
    for (const char16_t* icon : {u"A", u"B", u"C", u"D"}) {
      Ref<TImage> image = Ref<TImage>::Adopt(store->GetIconImage(icon, 16, 16, 0xFF000000u));
      // An icon that is made must keep to the 16 pixels asked for, whatever size its sheet gives,
      // 1e30 included.
      if (image) { EXPECT_LE(image->Width(), 16); }
    }
  }
}

}  // namespace
}  // namespace qv

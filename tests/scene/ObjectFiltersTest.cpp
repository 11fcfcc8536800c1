/*
 * Tests the object filters that rewrite colour lookups: the values they compute, how they are
 * chained and owned, how they are read from and written back to their settings block, and the
 * texts they show. Most tests build a filter from a block with TBlockFilter, run it over the
 * pixels of a TGreyLookup and compare single entries with worked-out numbers. Filters can be
 * linked into a chain that has one owner, so a fixture whose filter was linked must give up its
 * pointer. The translate hook and the grading volume size are global, and the tests that change
 * them set them back at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "render3d/ColorGradeGenerator.h"
#include "scene/ObjectFilters.h"

using namespace qv;

namespace {

// A 256 x 1 lookup whose pixel v is grey v: each channel's output for input v.
struct TGreyLookup {
  // Alpha starts at 0x7F, neither 0 nor 255, so a test can see whether a filter wrote the pixel:
  // Levels leaves 255, an untouched lookup still has 0x7F.
  TGreyLookup(int32_t rows = 1) : Bitmap(CreateSysBitmap(256, rows, pfA8R8G8B8)) {
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t v = 0; v < 256; ++v) Row(y)[v] = 0x7F000000u | (v << 16) | (v << 8) | v;
  }
  ~TGreyLookup() { TRefObject::Release(Bitmap); }
  uint32_t* Row(int32_t y) { return reinterpret_cast<uint32_t*>(Bitmap->ScanLine(y)); }
  int32_t Red(int32_t v, int32_t y = 0) { return (Row(y)[v] >> 16) & 0xFF; }
  TSysBitmap* Bitmap;
};

// A filter made from a "Filter" block with the given keys.
struct TBlockFilter {
  // Filter is null when the name is not known. Block stays alive as long as the fixture, so tests
  // can read back what the filter writes into it.
  TBlockFilter(const std::u16string& name, const std::vector<std::pair<std::u16string, std::u16string>>& keys) {
    Block = MakeRef<TIniObject>(nullptr, name, u"Filter");
    for (auto& [k, v] : keys) Block->WriteString(k, v);
    Filter = CreateFilterFromBlock(Block.Get());
  }
  // Releases whatever Filter still points to. A test that hands the filter to a chain must null
  // the field first, or it would be released twice.
  ~TBlockFilter() { ReleaseFilter(Filter); }
  Ref<TIniObject> Block;
  TObjectFilter* Filter = nullptr;
};

}  // namespace

TEST(ObjectFilters, LevelsIdentityExceptRoundingInputs) {
  TBlockFilter f(u"Levels", {{u"Min", u"0"}, {u"Med", u"0"}, {u"Max", u"255"}});
  ASSERT_NE(f.Filter, nullptr);
  TGreyLookup lookup;
  f.Filter->ApplyToLookup(lookup.Bitmap, 256, 1);
  // Inputs that come out one lower than they went in although the settings ask for no change. The
  // list pins the exact rounding, so a change to the arithmetic shows up here even when it is off
  // by one.
  const std::vector<int32_t> lower = {33,  37,  41,  45,  49,  53,  57,  61,  66,  74,  82,  90,
                                      98, 106, 114, 122, 132, 148, 164, 180, 196, 212, 228, 244};
  for (int32_t v = 0; v < 256; ++v) {
    bool isLower = std::find(lower.begin(), lower.end(), v) != lower.end();
    EXPECT_EQ(lookup.Red(v), isLower ? v - 1 : v) << v;
    EXPECT_EQ(lookup.Row(0)[v] >> 24, 255u);  // alpha set
  }
}

TEST(ObjectFilters, LevelsMinEqualsMaxIsAStep) {
  // The lower-case name still finds the Levels filter. With Min equal to Max there is no range to
  // stretch over: 100 and below give 0, and 101 already gives 255.
  TBlockFilter f(u"levels", {{u"Min", u"100"}, {u"Max", u"100"}});
  TGreyLookup lookup;
  f.Filter->ApplyToLookup(lookup.Bitmap, 256, 1);
  EXPECT_EQ(lookup.Red(100), 0);
  EXPECT_EQ(lookup.Red(101), 255);
  EXPECT_EQ(lookup.Red(0), 0);
}

TEST(ObjectFilters, BrightContrastCases) {
  struct TCase {
    const char16_t* bright;
    const char16_t* contrast;
    int32_t in, out;
  } cases[] = {
      {u"0", u"0", 0, 0},       {u"0", u"0", 128, 128},   {u"0", u"0", 129, 128},  {u"0", u"0", 255, 254},
      {u"0", u"-100", 0, 127},  {u"0", u"-100", 255, 127}, {u"0", u"100", 127, 0}, {u"0", u"100", 128, 255},
      {u"0", u"-500", 10, 127},  // clamped to -100
      {u"x", u"0", 100, 100},    // not a number: default
  };
  // Contrast -100 flattens both ends to 127, and +100 cuts between 127 and 128. Even with both
  // settings at 0 the result is not exact: 129 comes out as 128 and 255 as 254.
  for (const TCase& c : cases) {
    TBlockFilter f(u"BrightContrast", {{u"Bright", c.bright}, {u"Contrast", c.contrast}});
    TGreyLookup lookup;
    f.Filter->ApplyToLookup(lookup.Bitmap, 256, 1);
    EXPECT_EQ(lookup.Red(c.in), c.out) << c.in;
  }
}

TEST(ObjectFilters, IdentitiesAndPerChannelRowCopy) {
  // Invert twice is the identity; colourisation with amount 0 too.
  TGreyLookup lookup(3);
  TBlockFilter a(u"Invert", {}), b(u"Invert", {});
  // Linked by hand: a's destructor now releases both filters.
  a.Filter->NextFilter = b.Filter;
  b.Filter = nullptr;  // owned by a now
  // Only one row is named in the call, yet the loop below checks all three, because per-channel
  // results are copied to the other rows.
  ApplyChainToLookup(a.Filter, lookup.Bitmap, 256, 1);
  for (int32_t v = 0; v < 256; ++v)
    for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(lookup.Red(v, y), v);

  TGreyLookup colours;
  // Gives 256 different colours with alpha already at 255, so the whole pixel can be compared and
  // not just its colour channels.
  for (int32_t i = 0; i < 256; ++i) colours.Row(0)[i] = 0xFF000000u | (i * 7919u % 0xFFFFFFu);
  std::vector<uint32_t> before(colours.Row(0), colours.Row(0) + 256);
  for (const char16_t* name : {u"Colorization", u"Colorisation2", u"Colorisation3"}) {
    TBlockFilter c(name, {{u"Color", u"#FF0000"}, {u"Amount", u"0"}});
    c.Filter->ApplyToLookup(colours.Bitmap, 256, 1);
    for (int32_t i = 0; i < 256; ++i) EXPECT_EQ(colours.Row(0)[i], before[i]) << i;
  }
}

TEST(ObjectFilters, ColorizationGreyGivesLuma) {
  TBlockFilter c(u"Colorization", {{u"Color", u"128,128,128"}, {u"Amount", u"100"}});
  TGreyLookup lookup;
  lookup.Row(0)[0] = 0xFF0000FFu;  // blue
  lookup.Row(0)[1] = 0xFFFF0000u;  // red
  // Only the first two pixels are handed over, the blue and the red one set above.
  c.Filter->ApplyToLookup(lookup.Bitmap, 2, 1);
  // The weights are fractions of 65536: blue gives 7471 x 255 >> 16 = 29 and red 13933 x 255 >> 16
  // = 54. Multiplying by 0x010101 below copies that value into all three channels.
  const int32_t blueLuma = (7471 * 255) >> 16, redLuma = (13933 * 255) >> 16;
  EXPECT_EQ(lookup.Row(0)[0], 0xFF000000u | (blueLuma * 0x010101u));
  EXPECT_EQ(lookup.Row(0)[1], 0xFF000000u | (redLuma * 0x010101u));
}

TEST(ObjectFilters, HSLZeroIsARoundTrip) {
  TBlockFilter h(u"HSL", {});
  TGreyLookup lookup;
  // The unsigned product wraps around, which scatters the 24-bit colours; entry 0 stays black.
  for (int32_t i = 0; i < 256; ++i) lookup.Row(0)[i] = 0xFF000000u | (i * 2654435761u & 0xFFFFFFu);
  std::vector<uint32_t> before(lookup.Row(0), lookup.Row(0) + 256);
  h.Filter->ApplyToLookup(lookup.Bitmap, 256, 1);
  for (int32_t i = 0; i < 256; ++i)
    for (int32_t shift : {0, 8, 16}) {
      int32_t a = (before[i] >> shift) & 0xFF, b = (lookup.Row(0)[i] >> shift) & 0xFF;
      // One hue unit is about six channel levels at full saturation.
      EXPECT_LE(std::abs(a - b), 3) << i;
    }
  // Lightness +100 whitens.
  TBlockFilter w(u"HSL", {{u"Lightness", u"100"}});
  w.Filter->ApplyToLookup(lookup.Bitmap, 256, 1);
  // Entry 0 was black before, so white here shows that lightness 100 overrides even the darkest
  // input.
  EXPECT_EQ(lookup.Row(0)[0], 0xFFFFFFFFu);
}

TEST(ObjectFilters, ChainLevelsAndDisabled) {
  EXPECT_EQ(GetChainLevel(nullptr), 0);
  TBlockFilter levels(u"Levels", {}), hsl(u"HSL", {{u"Disable", u"1"}});
  EXPECT_EQ(hsl.Filter->Disabled, 1);
  // The second argument becomes the head and the first its tail, so head is the disabled HSL
  // filter.
  TObjectFilter* head = LinkFilter(levels.Filter, hsl.Filter);
  // The chain owns both filters now, and ReleaseFilter(head) below frees them together.
  levels.Filter = hsl.Filter = nullptr;
  EXPECT_EQ(GetChainLevel(head), 2);
  // Enabling the head lifts the level from 2 to 3, so the level is worked out from the Disabled
  // flags at each call and not stored when linking.
  head->Disabled = 0;
  EXPECT_EQ(GetChainLevel(head), 3);
  ReleaseFilter(head);
  EXPECT_EQ(head, nullptr);
}

TEST(ObjectFilters, UnknownNameCreatesNothing) {
  TBlockFilter f(u"Sharpen", {});
  EXPECT_EQ(f.Filter, nullptr);
}

TEST(ObjectFilters, ReadReusesOnlySameIdAndRevision) {
  TBlockFilter f(u"Levels", {{u"Min", u"10"}});
  TObjectFilter* filter = f.Filter;
  // The block came without an id, so creating the filter made one and stored it in the block.
  // Later reads compare that id to decide whether this filter still belongs to the block.
  EXPECT_FALSE(filter->FilterId.IsEmpty());
  EXPECT_EQ(f.Block->ReadString(u"id", u""), filter->FilterId.GetText());  // written back
  EXPECT_TRUE(filter->Read(f.Block.Get()));

  // SetParamValue bumps "$rev": the same filter no longer reads the block.
  EXPECT_EQ(filter->SetParamValue(0, u"10"), 0);  // unchanged
  // The return value tells the caller what happened: 0 for an equal value, with no new revision,
  // and 1 for a change.
  EXPECT_EQ(filter->SetParamValue(0, u"20"), 1);
  EXPECT_EQ(f.Block->ReadString(u"$rev", u""), u"1");
  std::u16string text;
  filter->GetParamValue(text, 0);
  EXPECT_EQ(text, u"20");
  std::u16string revs;
  GetChainRevisionText(filter, revs);
  EXPECT_EQ(revs, u"1");

  Ref<TIniObject> other = MakeRef<TIniObject>(nullptr, u"Levels", u"Filter");
  other->WriteString(u"id", u"{other}");
  // The type name matches but the id does not, so the read is refused and the filter stays bound
  // to its first block.
  EXPECT_FALSE(filter->Read(other.Get()));
  EXPECT_EQ(filter->Block, f.Block.Get());  // unchanged on failure
}

TEST(ObjectFilters, ColorizationPresetCaptionAndEdit) {
  TBlockFilter c(u"Colorization", {{u"Preset", u"Sepia"}});
  std::u16string caption;
  c.Filter->GetCaption(caption);
  EXPECT_EQ(caption, u"Colorization: Sepia");
  // The colour combo maps display texts to stored values; an edit drops the preset.
  const TFilterParamList& params = c.Filter->GetParams();
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].ComboTexts.size(), 4u);
  EXPECT_EQ(params[0].ComboValues[1], u"155,130,99");
  // Returns 2 where the Levels edit returned 1: besides the colour itself, the edit removed the
  // Preset key from the block.
  EXPECT_EQ(c.Filter->SetParamValue(0, u"155,130,99"), 2);
  EXPECT_EQ(TIniList::FindValue(c.Block.Get(), u"Preset"), nullptr);
}

TEST(ObjectFilters, DescriptorsFollowTheLanguage) {
  // Static because the hook is a plain function pointer: its lambda can capture nothing and
  // reaches the variable only through static storage.
  static std::u16string language = u"English";
  SetTranslateHook(
      [](void*, std::u16string& r, const std::u16string& s, const std::u16string& n, const std::u16string& d) {
        // A call with empty section and name asks for the current language, not for a text.
        if (s.empty() && n.empty())
          r = language;
        else if (n == u"filteropt_Hue" && language == u"Deutsch")
          r = u"Farbton";
        else
          r = d;
      },
      nullptr);
  TBlockFilter h(u"HSL", {});
  EXPECT_EQ(h.Filter->GetParams()[0].Display, u"Hue");
  language = u"Deutsch";
  // The same filter object gives the new text, so its descriptors are rebuilt when the reported
  // language differs from the one they were made for.
  EXPECT_EQ(h.Filter->GetParams()[0].Display, u"Farbton");
  SetTranslateHook(nullptr, nullptr);
  EXPECT_EQ(h.Filter->GetParams()[0].Display, u"Hue");
}

TEST(ObjectFilters, EnglishFileHoldsEveryFilterText) {
  auto ini = MakeRef<TIniFile>();
  ASSERT_TRUE(ini->LoadFromFile(UTF8ToUnicode(QV_SOURCE_DIR "/resources/English.ini")));
  // The file object travels as the hook's context pointer, so ini must live until the hook is
  // cleared at the end. A text the file lacks comes back as <missing>, which the checks below look
  // for.
  SetTranslateHook(
      [](void* ctx, std::u16string& r, const std::u16string& s, const std::u16string& n, const std::u16string&) {
        r = s.empty() ? u"English-file" : static_cast<TIniFile*>(ctx)->ReadString(s, n, u"<missing>");
      },
      ini.Get());
  int32_t filters = 0;
  for (TFilterInfo* info = FilterRegistry(); info; info = info->Next, ++filters) {
    TBlockFilter f(info->TypeName, {{u"Preset", u"Sepia"}});
    ASSERT_NE(f.Filter, nullptr);
    std::u16string caption;
    f.Filter->GetCaption(caption);
    EXPECT_EQ(caption.find(u"<missing>"), std::u16string::npos) << UnicodeToUTF8(info->TypeName);
    for (const TFilterParamInfo& p : f.Filter->GetParams()) {
      EXPECT_NE(p.Display, u"<missing>") << UnicodeToUTF8(p.Name.GetText());
      for (const std::u16string& t : p.ComboTexts) EXPECT_NE(t, u"<missing>");
    }
  }
  // A newly registered filter needs this count raised as well as its texts in the language file.
  EXPECT_EQ(filters, 7);
  SetTranslateHook(nullptr, nullptr);
}

TEST(ObjectFilters, GradingLookupsRunThroughTheInstalledChainHook) {
  // The drawer hands a filter chain and its lookup to the hook the scene installed.
  ASSERT_NE(ColorGradeChainHook, nullptr);
  TBlockFilter invert(u"Invert", {}), levels(u"Levels", {{u"Min", u"0"}, {u"Max", u"127"}});
  TObjectFilter* head = LinkFilter(invert.Filter, levels.Filter);  // chain: levels, then invert as its tail
  invert.Filter = levels.Filter = nullptr;
  TGreyLookup lookup(4);
  ColorGradeChainHook(head, lookup.Bitmap, 256, 2);
  // The tail (invert) acts first, then levels doubles: v -> min(255, 2 * (255 - v)) roughly.
  EXPECT_EQ(lookup.Red(255), 0);
  // Input 0 is inverted to 255, which lies above the Levels maximum of 127 and so ends at 255.
  EXPECT_EQ(lookup.Red(0), 255);
  EXPECT_EQ(lookup.Red(200, 3), lookup.Red(200, 0));  // per-channel rows copied down
  ReleaseFilter(head);
  // Anything that is not a filter chain leaves the lookup alone.
  TGreyLookup untouched;
  Ref<TRefObject> other = MakeRef<TRefObject>();
  ColorGradeChainHook(other.Get(), untouched.Bitmap, 256, 1);
  // The alpha is still the starting 0x7F, so the hook did not write to the pixel.
  EXPECT_EQ(untouched.Row(0)[10] >> 24, 0x7Fu);
}

// The grading texture writes its lookup through the chain it holds: an Invert chain
// turns the identity ramp and cube into their negatives, a cleared chain gives the
// identity back, and the ramp's rewritten first row is copied to every row.
TEST(ObjectFilters, GradingTextureRunsItsChain) {
  // The size is global, so it is saved here and put back after the loop.
  const int32_t savedSize = ColorGradeVolumeSize();
  SetColorGradeVolumeSize(4);
  TBlockFilter invert(u"Invert", {});
  for (uint8_t kind : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(kind);
    Ref<TCustomColorGradeTexture> texture = MakeRef<TCustomColorGradeTexture>(nullptr, kind);
    const bool cube = kind == 1;
    // A cube of size 4 is laid out as 4 pixels by 4 x 4 = 16 rows; the ramp is 256 wide and has 16
    // equal rows.
    Ref<TSysBitmap> identity = Ref<TSysBitmap>::Adopt(CreateSysBitmap(cube ? 4 : 256, cube ? 16 : 16, pfA8R8G8B8));
    ASSERT_TRUE(cube ? FillIdentityColorCube(identity.Get()) : FillIdentityRamp(identity.Get()));
    Ref<TSysBitmap> level = Ref<TSysBitmap>::Adopt(CreateSysBitmap(identity->Width(), 16, pfA8R8G8B8));
    // The fixture keeps its own pointer, so the same filter serves both kinds and is still
    // released by the fixture at the end.
    texture->SetChain(invert.Filter);
    EXPECT_FALSE(texture->IsIdentity());
    ASSERT_TRUE(texture->FillLookup(level.Get()));
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < level->Width(); ++x) {
        const uint32_t in = reinterpret_cast<uint32_t*>(identity->ScanLine(y))[x];
        const uint32_t out = reinterpret_cast<uint32_t*>(level->ScanLine(y))[x];
        // Alpha is masked out because Invert turns over only the three colour channels: black
        // 0x000000 must come out as 0xFFFFFF.
        ASSERT_EQ(out & 0xFFFFFFu, ~in & 0xFFFFFFu) << x << "," << y;
      }
    texture->SetChain(nullptr);
    ASSERT_TRUE(texture->FillLookup(level.Get()));
    // Compares the last row byte by byte, four bytes a pixel and alpha included. For the ramp this
    // also shows that the first row reached row 15.
    EXPECT_EQ(std::memcmp(level->ScanLine(15), identity->ScanLine(15), size_t(level->Width()) * 4), 0);
  }
  SetColorGradeVolumeSize(savedSize);
}

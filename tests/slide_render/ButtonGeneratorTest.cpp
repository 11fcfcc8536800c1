/*
 * Checks how buttons are put together from theme pictures cut into nine parts for three states.
 * Most tests build a theme from ini text and generated images whose colours hold their own
 * coordinates, so a pixel of the drawn button tells which source pixel it came from. A producer
 * gets its loader first, then the theme, and then draws; the images it loads go into the global
 * ButtonBitmaps cache, which the fixture empties around each test. The remaining tests cover names
 * and keys, error pictures, the producer host, custom styles and the Aqua theme from the source
 * tree.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/FileStreams.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "imaging/BmpLoader.h"
#include "slide_render/ButtonGenerator.h"
#include "tests/slide_render/GenTestUtil.h"
#include "text/Vectorizer.h"

using namespace qv;
using qvtest::MakeImage32;

namespace {
// Theme images: 30 × 20, each pixel (x, y) encodes its own position and the state.
uint32_t ThemePixel(int x, int y, int state) { return MakeFColorA(uint8_t(x), uint8_t(y), uint8_t(state), 255); }

// Writes one ini line per part as name=file,left,top,right,bottom, with the right and bottom edges
// exclusive. Corners are 10 × 5 and the centre is 10 × 10. Changing w or h moves just the outer
// edges of the right and bottom parts, so h = 400 asks for rows that a 20-row image lacks.
std::string PartsOf(const std::string& file, int w = 30, int h = 20) {
  auto r = [&](const char* k, int l, int t, int rr, int b) {
    return std::string(k) + "=" + file + "," + std::to_string(l) + "," + std::to_string(t) + "," +
           std::to_string(rr) + "," + std::to_string(b) + "\n";
  };
  return r("LeftTop", 0, 0, 10, 5) + r("Top", 10, 0, 20, 5) + r("RightTop", 20, 0, w, 5) + r("Right", 20, 5, w, 15) +
         r("RightBottom", 20, 15, w, h) + r("Bottom", 10, 15, 20, h) + r("LeftBottom", 0, 15, 10, h) +
         r("Left", 0, 5, 10, 15) + r("Center", 10, 5, 20, 15);
}

// Only the normal state can be replaced, so a test can spoil one state and leave the other two
// valid.
std::string ThemeIni(const std::string& normalParts = PartsOf("normal.bmp")) {
  return "[NormalState]\n" + normalParts + "[HoverState]\n" + PartsOf("hover.bmp") + "[ClickState]\n" +
         PartsOf("click.bmp") + "[TextParams]\nColor=10,20,30\nBtnOffset=4.5\nBtnMinWidth=80\nFiltering=nearest\n";
}

// The test loader: file keys "Theme\file" to generated images; counts the loads.
struct TThemeFiles {
  std::map<std::u16string, int> Loads;
  int Width = 30;
  static TImage* Load(void* self, const std::u16string& key) {
    auto* t = static_cast<TThemeFiles*>(self);
    // Counted before the extension check, so a request for a file that gives no image is recorded
    // too.
    ++t->Loads[key];
    const int state = key.ends_with(u"hover.bmp") ? 1 : key.ends_with(u"click.bmp") ? 2 : 0;
    if (!key.ends_with(u".bmp")) return nullptr;
    return MakeImage32(t->Width, 20, [state](int x, int y) { return ThemePixel(x, y, state); });
  }
  // The delegate keeps a plain pointer to this object, so the object has to outlive the producers
  // that load through it.
  TButtonLoadImage Method() { return TButtonLoadImage::FromCode(&TThemeFiles::Load, this); }
};

// The loader is set before the stream is read. The result of LoadFromStream is dropped here, and
// tests look at Loaded instead.
Ref<TButtonProducer> LoadTheme(const std::string& ini, const std::u16string& theme, TThemeFiles& files) {
  Ref<TButtonProducer> p = MakeRef<TButtonProducer>();
  p->LoadImage = files.Method();
  Ref<TStringStream> s = MakeRef<TStringStream>(ini);
  p->LoadFromStream(s.Get(), theme);
  return p;
}

// Every test starts from an empty theme image cache.
class ButtonTest : public ::testing::Test {
 protected:
  // The cache is global and several tests use the theme name Test, so images left over from one
  // would answer the next and upset its load counts.
  void SetUp() override { ButtonBitmaps->Clear(); }
  void TearDown() override { ButtonBitmaps->Clear(); }
};
}  // namespace

// A key reads state:width:hue:saturation:light:theme after the prefix. The theme comes last, which
// is why it may contain colons itself. Numbers that do not parse become 0 and a missing theme
// becomes empty, so outputs left over from an earlier call are overwritten.
TEST(ButtonKeys, BuildAndParse) {
  std::u16string theme;
  int32_t state = -1, width = -1, hue = -1, sat = -1, light = -1;
  ParseButtonKey(u"Button: 1:300:0:0:0:Aqua", theme, state, width, hue, sat, light);
  EXPECT_EQ(theme, u"Aqua");
  EXPECT_EQ(state, 1);
  EXPECT_EQ(width, 300);
  EXPECT_EQ(hue + sat + light, 0);
  EXPECT_EQ(BuildButtonKey(u"CustomBtn:My:One", 2, 120, -30, 5, 7), u"Button: 2:120:-30:5:7:CustomBtn:My:One");
  ParseButtonKey(u"Button: 2:120:-30:5:7:CustomBtn:My:One", theme, state, width, hue, sat, light);
  EXPECT_EQ(theme, u"CustomBtn:My:One");  // the rest, colons included
  EXPECT_EQ(hue, -30);
  ParseButtonKey(u"Button: x:wide", theme, state, width, hue, sat, light);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(theme, u"");

  std::u16string name;
  // Custom image keys put the state before the name, and here too the name keeps its colons.
  ParseCustomBtnKey(u"CustomBtn:2:Round:Blue", state, name);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(name, u"Round:Blue");

  TBtnIniString s = ParseBtnIniString(u"pic.png,1,2,30,x");
  EXPECT_EQ(s.FileName, u"pic.png");
  EXPECT_EQ(s.Left, 1);
  EXPECT_EQ(s.Right, 30);
  // The unreadable last number gives 0 and leaves the fields before it intact.
  EXPECT_EQ(s.Bottom, 0);
}

TEST(ButtonKeys, ThemeAndPartNamesStayInsideTheButtonsFolder) {
  struct {
    const char16_t* name;
    bool theme, part;
  } cases[] = {
      {u"Aqua", true, true},      {u"sub/part.bmp", false, true}, {u"..", false, false},
      {u"../x.bmp", false, false}, {u"a\\..\\..\\x", false, false}, {u"/etc/passwd", false, false},
      {u"\\x.bmp", false, false}, {u"C:x.bmp", false, false},     {u"", false, false},
      {u"a..b.bmp", true, true},
  };
  for (auto& c : cases) {
    EXPECT_EQ(IsPlainThemeName(c.name), c.theme) << UnicodeToUTF8(c.name);
    EXPECT_EQ(IsThemeRelativeName(c.name), c.part) << UnicodeToUTF8(c.name);
  }
}

TEST_F(ButtonTest, ReadsTheThemeAndDraws300Pixels) {
  TThemeFiles files;
  Ref<TButtonProducer> p = LoadTheme(ThemeIni(), u"Test", files);
  ASSERT_TRUE(p->Loaded);
  EXPECT_EQ(p->Key, u"Test");
  // The size comes from the part rectangles, which reach to 30 and 20.
  EXPECT_EQ(p->Ini.Width, 30);
  EXPECT_EQ(p->Ini.Height, 20);
  EXPECT_EQ(p->Ini.Color, MakeFColor(10, 20, 30));
  EXPECT_EQ(p->Ini.BtnOffset, 4.5f);
  EXPECT_EQ(p->Ini.BtnMinWidth, 80);
  EXPECT_EQ(p->Ini.Filtering, fmNearest);

  for (int state = 0; state < 3; ++state) {
    Ref<TImage> img = Ref<TImage>::Adopt(p->DrawButton(state, false, 300, 0, 0, 0));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->Params().Name, BuildButtonKey(u"Test", state, 300, 0, 0, 0));
    EXPECT_EQ(img->Width(), 300);
    EXPECT_EQ(img->Height(), 20);
    // Reads a pixel of the finished button; the table below pairs it with the theme pixel it must
    // equal.
    auto px = [&](int x, int y) { return qvtest::PixelAt(img.Get(), x, y); };
    // At width 300 the left part fills columns 0 to 9, the right part 290 to 299, and the middle
    // the 280 between. Column 299 shows source column 29, while columns 10, 150 and 289 all show
    // source column 10. Rows are not scaled, as the button is as high as the theme.
    struct {
      int dx, dy, sx, sy;
    } map[] = {
        {0, 0, 0, 0},     {9, 4, 9, 4},     {10, 2, 10, 2},   {289, 2, 10, 2},  {290, 0, 20, 0},
        {299, 19, 29, 19}, {150, 10, 10, 10}, {5, 10, 5, 10},  {295, 10, 25, 10}, {150, 17, 10, 17},
        {3, 16, 3, 16},
    };
    for (auto& m : map) EXPECT_EQ(px(m.dx, m.dy), ThemePixel(m.sx, m.sy, state)) << m.dx << "," << m.dy;
  }
  // Each theme image is loaded once, by file key, and then kept in the cache.
  Ref<TImage> again = Ref<TImage>::Adopt(p->DrawButton(0, false, 40, 0, 0, 0));
  // All nine parts and both widths drawn for the normal state share this single load.
  EXPECT_EQ(files.Loads[u"Test\\normal.bmp"], 1);
  EXPECT_EQ(files.Loads[u"Test\\hover.bmp"], 1);
}

TEST_F(ButtonTest, NarrowWidthsOverlapOrAreRefused) {
  TThemeFiles files;
  Ref<TButtonProducer> p = LoadTheme(ThemeIni(), u"Test", files);
  // 15 lies between max(lw, rw) = 10 and lw + rw = 20: the right parts overlap the left.
  Ref<TImage> img = Ref<TImage>::Adopt(p->DrawButton(0, false, 15, 0, 0, 0));
  ASSERT_TRUE(img);
  // The right part starts at 15 - 10 = 5, so column 5 shows source column 20 and column 14 shows
  // column 29. Column 4 is the last one left to the left part.
  EXPECT_EQ(qvtest::PixelAt(img.Get(), 14, 10), ThemePixel(29, 10, 0));
  EXPECT_EQ(qvtest::PixelAt(img.Get(), 4, 10), ThemePixel(4, 10, 0));
  EXPECT_EQ(qvtest::PixelAt(img.Get(), 5, 10), ThemePixel(20, 10, 0));
  // The narrowest width is that of the wider side part, 10, so 9 is refused, as are zero, negative
  // widths and anything above the maximum. Refusal means a null result and not an error picture.
  for (int width : {9, 0, -5, kMaxButtonWidth + 1}) EXPECT_EQ(p->DrawButton(0, false, width, 0, 0, 0), nullptr) << width;
  for (int state : {-1, 3}) EXPECT_EQ(p->DrawButton(state, false, 100, 0, 0, 0), nullptr);
}

// The two buttons differ just in the light value, so the same pixel must come out darker while its
// alpha stays at 255. The value is also part of the name, which keeps recoloured buttons apart
// from plain ones.
TEST_F(ButtonTest, RecoloursTheWholeButton) {
  TThemeFiles files;
  Ref<TButtonProducer> p = LoadTheme(ThemeIni(), u"Test", files);
  Ref<TImage> plain = Ref<TImage>::Adopt(p->DrawButton(0, false, 60, 0, 0, 0));
  Ref<TImage> dark = Ref<TImage>::Adopt(p->DrawButton(0, false, 60, 0, 0, -50));
  ASSERT_TRUE(plain && dark);
  EXPECT_EQ(dark->Params().Name, u"Button: 0:60:0:0:-50:Test");
  const uint32_t a = qvtest::PixelAt(plain.Get(), 25, 12), b = qvtest::PixelAt(dark.Get(), 25, 12);
  EXPECT_LT(RedOf(b) + GreenOf(b) + BlueOf(b), RedOf(a) + GreenOf(a) + BlueOf(a));
  EXPECT_EQ(AlphaOf(b), 255);
}

// Two kinds of failure are told apart. A bad theme name stops the loading itself. A bad part still
// lets the theme load, and the fault appears on drawing as a picture named after the file
// concerned.
TEST_F(ButtonTest, BadThemesGiveTheErrorPictureOrNoLoad) {
  TThemeFiles files;
  // Not a plain folder name: never loaded.
  for (const char16_t* theme : {u"../Other", u"/abs", u"a\\b"}) {
    Ref<TButtonProducer> p = LoadTheme(ThemeIni(), theme, files);
    EXPECT_FALSE(p->Loaded);
  }
  struct {
    std::string normal;
    std::u16string error;
  } cases[] = {
      {PartsOf("../../secret.bmp"), u"Incorrect Image: ../../secret.bmp"},
      {PartsOf("/etc/normal.bmp"), u"Incorrect Image: /etc/normal.bmp"},
      {PartsOf("missing.png"), u"Incorrect Image: missing.png"},
      {PartsOf("normal.bmp", 30, 400), u"Incorrect Image: normal.bmp"},  // wrong height
  };
  for (auto& c : cases) {
    // Two of the cases use normal.bmp or end in that name, so each one starts without images from
    // the case before.
    ButtonBitmaps->Clear();
    Ref<TButtonProducer> p = LoadTheme(ThemeIni(c.normal), u"Test", files);
    ASSERT_TRUE(p->Loaded);
    Ref<TImage> img = Ref<TImage>::Adopt(p->DrawButton(0, false, 100, 0, 0, 0));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->Params().Name, c.error);
  }
  // The loader was never asked for this key, so the name was turned down before any load and not
  // because the load failed.
  EXPECT_EQ(files.Loads.count(u"Test\\../../secret.bmp"), 0u);
  // A part rectangle outside the image is refused.
  ButtonBitmaps->Clear();
  std::string parts = PartsOf("normal.bmp");
  // The 28 characters replaced are the whole Center line. Its new bottom edge, 99, lies far below
  // the 20 rows of the image, and the other eight parts remain valid.
  parts.replace(parts.find("Center=normal.bmp,10,5,20,15"), 28, "Center=normal.bmp,10,5,20,99");
  Ref<TButtonProducer> p = LoadTheme(ThemeIni(parts), u"Test", files);
  Ref<TImage> img = Ref<TImage>::Adopt(p->DrawButton(0, false, 100, 0, 0, 0));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Params().Name, u"Incorrect Image: normal.bmp");
}

namespace {
// Light (text) and dark grey (ground) pixels of an error picture.
void CountErrorPixels(TImage* image, int& ink, int& ground) {
  ink = ground = 0;
  for (int y = 0; y < image->Height(); ++y)
    for (int x = 0; x < image->Width(); ++x) {
      const uint32_t px = qvtest::PixelAt(image, x, y);
      if (RedOf(px) >= 0xC0) ++ink;
      if (px == 0xFF646464u) ++ground;
    }
}
}  // namespace

TEST_F(ButtonTest, TheErrorPictureShowsItsText) {
  TThemeFiles files;
  // Names ending in .png get no image from the test loader, so each call ends in an error picture.
  // Clearing the cache first makes every call start afresh.
  auto draw = [&](const std::string& file) {
    ButtonBitmaps->Clear();
    Ref<TButtonProducer> p = LoadTheme(ThemeIni(PartsOf(file)), u"Test", files);
    return Ref<TImage>::Adopt(p->DrawButton(0, false, 100, 0, 0, 0));
  };
  Ref<TImage> shortName = draw("x.png");
  Ref<TImage> longName = draw("a-much-longer-name-of-a-missing-part.png");
  ASSERT_TRUE(shortName && longName);
  EXPECT_EQ(longName->Params().Name, u"Incorrect Image: a-much-longer-name-of-a-missing-part.png");
  // One line of text: wider than high, and wider for the longer name.
  EXPECT_GT(shortName->Width(), 2 * shortName->Height());
  // The extra characters must widen the picture by more than 100 pixels, which shows that the size
  // follows the text.
  EXPECT_GT(longName->Width(), shortName->Width() + 100);
  int ink = 0, ground = 0;
  CountErrorPixels(longName.Get(), ink, ground);
  EXPECT_GT(ink, 200);
  // Text covers less than the background; a filled block in place of letters would fail here.
  EXPECT_GT(ground, ink);

  // Without glyph outlines (no font layer) the picture is still made and named.
  const TVectorizerFactoryFunc saved = VectorizerFactory;
  VectorizerFactory = &NoVectorizer;
  Ref<TImage> plain = draw("x.png");
  // Restored before the ASSERT below, which could otherwise leave the whole run without glyph
  // outlines.
  VectorizerFactory = saved;
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Params().Name, u"Incorrect Image: x.png");
  CountErrorPixels(plain.Get(), ink, ground);
  // With no outlines nothing is drawn over the ground, so every pixel has its colour.
  EXPECT_EQ(ground, plain->Width() * plain->Height());
}

// The host finds a producer by its key, which is set by loading. Two requests before any load
// therefore make two producers. After b has loaded Test, the third request returns b and the count
// stays at 2.
TEST_F(ButtonTest, HostKeepsOneProducerPerLoadedTheme) {
  TThemeFiles files;
  Ref<TButtonProducerHost> host = MakeRef<TButtonProducerHost>();
  host->LoadImage = files.Method();
  TButtonProducer* a = host->GetProducer(u"Test");
  TButtonProducer* b = host->GetProducer(u"Test");
  EXPECT_NE(a, b);  // not loaded yet: no key to match
  Ref<TStringStream> s = MakeRef<TStringStream>(ThemeIni());
  ASSERT_TRUE(b->LoadFromStream(s.Get(), u"Test"));
  EXPECT_EQ(host->GetProducer(u"Test"), b);
  EXPECT_EQ(host->Producers->Count(), 2);
  Ref<TImage> img = Ref<TImage>::Adopt(b->DrawButton(1, false, 50, 0, 0, 0));
  EXPECT_EQ(img->Width(), 50);  // the host's loader reached the producer
}

namespace {
// A button style reduced to what LoadCustom needs: it knows one name and gives an inner rectangle.
// In a 30 × 20 image the rectangle 8,6,22,14 leaves borders 8 wide and 6 high, and these become
// the side parts.
class TFakeStyle : public TButtonGenerator {
 public:
  bool LoadCustomButton(const std::u16string& name) override { return name == u"Round"; }
  TRect GetInnerRect(int32_t) override { return TRect{8, 6, 22, 14}; }
};
TButtonGenerator* MakeFakeStyle() { return Create<TFakeStyle>(); }
}  // namespace

TEST_F(ButtonTest, CustomThemes) {
  qvtest::TFakeAccessor files;
  // The three states get images that differ in the blue channel, under keys of the form
  // CustomBtn:state:name.
  for (int s = 0; s < 3; ++s)
    files.Put(u"CustomBtn:" + IntToText(s) + u":Round",
              MakeImage32(30, 20, [s](int x, int y) { return ThemePixel(x, y, s); }));

  // Until the button objects install the style generator a custom theme gives the error picture.
  Ref<TButtonProducer> none = MakeRef<TButtonProducer>();
  // No factory is installed at this point. The key and the default offsets are still set, and the
  // missing parts show only when the button is drawn.
  none->LoadCustom(u"Round", &files);
  EXPECT_EQ(none->Key, u"CustomBtn:Round");
  EXPECT_EQ(none->Ini.BtnMinWidth, 100);
  EXPECT_EQ(none->Ini.BtnOffset, 50);
  Ref<TImage> err = Ref<TImage>::Adopt(none->DrawButton(0, true, 100, 0, 0, 0));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Params().Name, u"Incorrect Image: preset_normal");

  ButtonGeneratorFactory = &MakeFakeStyle;
  Ref<TButtonProducer> p = MakeRef<TButtonProducer>();
  p->LoadCustom(u"Round", &files);
  // The factory is needed during LoadCustom alone; drawing below works after it has been taken
  // away. Resetting it here also keeps it out of later tests.
  ButtonGeneratorFactory = nullptr;
  EXPECT_EQ(p->Ini.Width, 30);
  EXPECT_EQ(p->Ini.Height, 20);
  // The right part begins where the inner rectangle ends, at column 22.
  EXPECT_EQ(p->Ini.States[1][bpRight].Left, 22);
  EXPECT_EQ(p->Ini.States[1][bpCenter].FileName, u"preset_hover");
  Ref<TImage> img = Ref<TImage>::Adopt(p->DrawButton(2, true, 120, 0, 0, 0));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Params().Name, u"Button: 2:120:0:0:0:CustomBtn:Round");
  EXPECT_EQ(qvtest::PixelAt(img.Get(), 0, 0), ThemePixel(0, 0, 2));          // corner kept
  EXPECT_EQ(qvtest::PixelAt(img.Get(), 119, 19), ThemePixel(29, 19, 2));     // corner kept
  // The right part takes columns 112 to 119, so 111 is the last column of the top edge and shows
  // inner column 21.
  EXPECT_EQ(qvtest::PixelAt(img.Get(), 111, 3), ThemePixel(21, 3, 2));  // the top edge ends on its last column
  const uint32_t mid = qvtest::PixelAt(img.Get(), 60, 10);                 // the centre is stretched
  // Red holds the source column. A value strictly between 8 and 21 shows that the middle is spread
  // over the whole inner width and does not repeat one border column.
  EXPECT_GT(RedOf(mid), 8);
  EXPECT_LT(RedOf(mid), 21);
}

TEST_F(ButtonTest, WithoutTheCacheTheAnswerIsFileOpenError) {
  TThemeFiles files;
  Ref<TButtonProducer> p = LoadTheme(ThemeIni(), u"Test", files);
  THashBitmaps* saved = ButtonBitmaps;
  ButtonBitmaps = nullptr;
  Ref<TImage> img = Ref<TImage>::Adopt(p->DrawButton(0, false, 100, 0, 0, 0));
  // Put back before any check can end the test, because TearDown calls Clear through this pointer.
  ButtonBitmaps = saved;
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Params().Name, u"FileOpenError");
}

// Uses the real ini file and bitmaps, so it fails if a theme file is missing or its rectangles no
// longer fit the images.
TEST_F(ButtonTest, TheShippedAquaThemeLoadsAndDraws) {
  const std::u16string folder = UTF8ToUnicode(QV_SOURCE_DIR "/resources/All/Buttons/Aqua/");
  Ref<TStream> ini = Ref<TStream>::Adopt(OpenReadStreamByName(folder + kBtnIniFileName));
  ASSERT_TRUE(ini);
  struct TBmpFiles {
    std::u16string Folder;
    static TImage* Load(void* self, const std::u16string& key) {
      // Keys have the form theme\file and Folder already ends in the theme, so the part up to the
      // backslash is cut off. Without a backslash find gives npos, which plus one is 0, and the
      // whole key is used.
      const std::u16string file = key.substr(key.find(u'\\') + 1);
      Ref<TStream> s = Ref<TStream>::Adopt(OpenReadStreamByName(static_cast<TBmpFiles*>(self)->Folder + file));
      // A missing file or an unreadable bitmap gives null, which the name check below would reveal
      // as an error picture.
      if (!s) return nullptr;
      TDirectBitmap* b = LoadBmpStream(s.Get(), true);
      return b ? ImageFromBitmap(b, true, key) : nullptr;
    }
  } bmps{folder};
  Ref<TButtonProducer> p = MakeRef<TButtonProducer>();
  p->LoadImage = TButtonLoadImage::FromCode(&TBmpFiles::Load, &bmps);
  ASSERT_TRUE(p->LoadFromStream(ini.Get(), kDefaultButtonTheme));
  EXPECT_EQ(p->Ini.Height, 32);
  EXPECT_EQ(p->Ini.Color, MakeFColor(255, 255, 255));
  for (int state = 0; state < 3; ++state) {
    Ref<TImage> img = Ref<TImage>::Adopt(p->DrawButton(state, false, 300, 0, 0, 0));
    ASSERT_TRUE(img);
    // An error picture would carry another name, so this line also proves that all parts of the
    // state were found.
    EXPECT_EQ(img->Params().Name, BuildButtonKey(u"Aqua", state, 300, 0, 0, 0));
    EXPECT_EQ(img->Width(), 300);
    EXPECT_EQ(AlphaOf(qvtest::PixelAt(img.Get(), 0, 0)), 0);      // rounded corner
    EXPECT_EQ(AlphaOf(qvtest::PixelAt(img.Get(), 299, 31)), 0);
    EXPECT_EQ(AlphaOf(qvtest::PixelAt(img.Get(), 150, 16)), 255);  // stretched middle
    // The middle of the button is bluish in all three states, so a swap of the red and blue
    // channels while loading would be noticed.
    EXPECT_GT(BlueOf(qvtest::PixelAt(img.Get(), 150, 16)), RedOf(qvtest::PixelAt(img.Get(), 150, 16)));
  }
}

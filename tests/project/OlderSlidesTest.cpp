/*
 * Checks that slide shows stored in older formats are turned into the current object tree with the
 * right names and numbers. Two fixture shows go through the whole opening path, and their version,
 * options, timing and objects are then read back from the tree. The other tests call helpers
 * directly or run conversion steps on small trees built from text, which narrows a failure down to
 * a step. The steps change the tree in place, so each check reads the same tree that was passed
 * in. Positions run from -100 to 100 across the screen with 0 in the middle, and scales are per
 * cent of the screen.
 */
#include "legacy_import/OlderSlides.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/FileTestDir.h"
#include "core/Streams.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/ValueConverters.h"
#include "legacy_import/KroUpgrade.h"
#include "legacy_import/UpgradeSlideObjects.h"
#include "legacy_import/ProjectOpen.h"
#include "legacy_import/TemplatePaths.h"
#include "core/MD5.h"
#include "core/Screen.h"
#include "core/SysUtils.h"

using namespace qv;
using qvtest::TTestDir;

namespace {

// The directory is joined to the literal at compile time, so QV_FIXTURES_DIR must be defined as a
// string literal and not as a variable.
std::string Fixture(const char* name) { return std::string(QV_FIXTURES_DIR "/project/") + name; }

// The header of a PNG of the given size: all that size reading needs.
std::string PngHeader(uint32_t w, uint32_t h) {
  std::string s = "\x89PNG\r\n\x1a\n";
  // The length 4 is given because the bytes start with zeros, and a plain C string would end at
  // the first of them. The value 13 counts the bytes between the chunk name and the checksum.
  s += std::string("\0\0\0\x0d", 4) + "IHDR";
  // PNG stores numbers with the highest byte first: a width of 1000 is written as 00 00 03 E8.
  for (uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
  // Five bytes after the two sizes complete the 13 announced above. The checksum is left as zeros,
  // so this data only suits a reader that takes the size without verifying the chunk.
  s += std::string("\x08\x02\0\0\0", 5) + std::string(4, '\0');
  return s;
}

// A temporary project folder holding the pictures and the button theme that the fixture shows
// refer to. The files are written in the constructor, before a show can be opened, because the
// conversion reads picture sizes and the theme's height from them.
struct TShowDir {
  TTestDir Dir;
  TShowDir() {
    Dir.Write("beach.png", PngHeader(1000, 500));
    Dir.Write("bg.png", PngHeader(400, 300));
    Dir.Write("wide.png", PngHeader(1000, 500));
    Dir.Write("Buttons/aqua/btn.ini", "[NormalState]\nRightBottom=rb,1,2,3,40\n");
  }
  // Copies the fixture into the folder first, so that pictures are looked up beside the copy. The
  // copy throws if the target already exists, so one TShowDir can open a given fixture once. The
  // flag is reset here, so a true value afterwards comes from the opening itself. The returned Ref
  // takes over the pointer.
  Ref<TIniFile> Open(const char* fixture, bool& converted) {
    std::filesystem::copy_file(Fixture(fixture), Dir.Sys(fixture));
    bool newer = true;
    converted = false;
    return Ref<TIniFile>::Adopt(
        OpenKroProjectFile(Dir.U(fixture), Dir.U("Buttons/"), u"12.00", false, newer, converted, false));
  }
};

// Gives a marker for a path that does not exist, which keeps a missing item apart from one that is
// stored empty. Several tests depend on that difference.
std::u16string At(TIniList* list, const std::u16string& path) {
  TIniItem* item = FindObjectPathValue(list, path, false);
  return item ? item->GetString() : u"<none>";
}

// A text that fails to parse is reported here, but the tree is still returned and the calling test
// goes on.
Ref<TIniFile> Tree(const std::string& text) {
  Ref<TIniFile> f = MakeRef<TIniFile>();
  EXPECT_TRUE(f->LoadFromText(TByteString::FromBytes(text)));
  return f;
}

// The fallback lies far outside any position or scale expected here, so a missing item cannot pass
// for a real result.
double Num(TIniList* list, const std::u16string& path) {
  TIniItem* item = FindObjectPathValue(list, path, false);
  return item ? TIniItem::GetFloat(item, -999999) : -999999;
}

// Lists the direct children as name:type in stored order, so comparing two lists checks the order
// of the objects as well as their presence.
std::vector<std::u16string> ChildNames(const TIniList* list) {
  std::vector<std::u16string> names;
  for (TIniObject* o = TIniList::GetFirstObject(list); o; o = list->GetNextObject(o))
    names.push_back(o->GetName() + u":" + o->GetString());
  return names;
}

// The line height a font gives, as the converter measures it.
int32_t LineHeightOf(const char16_t* font, float size) {
  // Expected values are built on this measurement instead of fixed numbers because the height
  // depends on the fonts installed on the machine.
  TTextCommentParams p;
  p.FontName = font;
  p.FontSize = size;
  return MeasureCommentText(p).LineHeight;
}

}  // namespace


// A show of minor version 5: flat slide keys, show comment settings, timer timing.
TEST(OlderShows, Version5OpensConverted) {
  TShowDir d;
  bool converted = false;
  Ref<TIniFile> t = d.Open("older05.kro", converted);
  // Stops the test here, as everything below reads through this pointer.
  ASSERT_TRUE(t);
  EXPECT_TRUE(converted);
  TIniList* main = t->FindSection(u"main");
  EXPECT_EQ(main->ReadString(u"MinorVersion", u""), u"34");
  // Show options of the older versions.
  EXPECT_EQ(main->ReadString(u"opt_MainShadowLength", u""), u"28");  // 18 x 1.5555
  EXPECT_EQ(main->ReadString(u"Comment_ShadowSize", u""), u"8");      // 28 / 350 x 100
  EXPECT_EQ(main->ReadString(u"Comment_ShadowDistance", u""), u"0.363636");
  EXPECT_EQ(main->ReadString(u"Comment_ShadowOpacity", u""), u"100");  // 255 / 2.55
  EXPECT_EQ(main->ReadString(u"Comment_ShadowColor", u""), u"128,128,128");
  EXPECT_EQ(main->ReadString(u"Comment_FontStyle", u""), u"Bold");
  EXPECT_EQ(main->ReadString(u"Comment_Align", u""), u"Left");
  EXPECT_EQ(main->ReadString(u"Comment_Offset", u""), u"2");  // 8 px of 800 in half-screen per cent
  // The line height is stored as per cent of the 600 pixel screen height, not in pixels.
  EXPECT_DOUBLE_EQ(TIniItem::GetFloat(main->FindValue(u"Comment_LineHeight"), 0),
                   LineHeightOf(u"Arial", 18) / 600.0 * 100);
  EXPECT_EQ(main->ReadString(u"opt_bsize", u""), u"50");  // bg.png 400 x 300 found beside the project
  EXPECT_EQ(main->ReadString(u"opt_runapponexitfn", u""), u"\"notepad.exe\"");
  EXPECT_EQ(main->ReadString(u"opt_newnavbuttons_count", u""), u"3");
  EXPECT_EQ(main->ReadString(u"opt_newnavbutton1", u""), u"backward");
  EXPECT_EQ(main->ReadString(u"opt_newnavbutton2", u""), u"exit");
  EXPECT_EQ(main->ReadString(u"opt_newnavbutton3", u""), u"forward");
  EXPECT_EQ(main->ReadString(u"opt_nav_schema", u""), u"Sky style");
  EXPECT_EQ(main->ReadString(u"opt_synchpermitcontrol", u""), u"1");
  EXPECT_EQ(main->ReadString(u"DefDuration", u""), u"5000");
  // Start times: 5 s + the 1 s transition; the personal slide 8.25 s + its own 0.7 s.
  TIniList* times = t->FindSection(u"times");
  EXPECT_EQ(times->ReadString(u"opt_slidescount", u""), u"2");
  EXPECT_EQ(times->ReadString(u"opt_synchpos1", u""), u"6000");
  // Each point adds to the one before: 6000 + 8250 + 700 = 14950.
  EXPECT_EQ(times->ReadString(u"opt_synchpos2", u""), u"14950");

  TIniList* s1 = t->FindSection(u"Slide1");
  EXPECT_EQ(s1->ReadString(u"SlideID", u""), u"beach");
  TIniObject* root = TIniList::FindObject(s1, u"Container");
  ASSERT_TRUE(root);
  // The order matters: the main picture comes first, then the comment, then the slide's own
  // objects as they were listed. Pictures, texts and buttons are numbered separately from 0, links
  // count as texts, and the main picture takes the number after the other pictures.
  EXPECT_EQ(ChildNames(root), (std::vector<std::u16string>{u"Image1:Image", u"TextComment:Text", u"Image0:Image",
                                                            u"Text0:Text", u"Button0:Button", u"Text1:Text"}));
  // The main picture placed without fitting in a window show: 1000 x 500 on 800 x 600.
  EXPECT_EQ(At(root, u"Image1:FitMode"), u"PlaceInto");
  // The width decides, as 1000 / 800 is 125 per cent while 500 / 600 is only about 83.
  EXPECT_EQ(At(root, u"Image1:KeyPoint1:ScaleX"), u"125");
  // The comment: two lines, bottom of the screen, the show's style.
  EXPECT_EQ(At(root, u"TextComment:IsComment"), u"1");
  EXPECT_EQ(At(root, u"TextComment:Text"), u"Hello\\nWorld");
  EXPECT_EQ(At(root, u"TextComment:TextColor"), u"255,0,0");
  EXPECT_EQ(At(root, u"TextComment:TextAlign"), u"Left");
  // The bottom edge is 100, and the show's comment offset of 2 is taken off it. CenterPos stays at
  // 100, so the text hangs from its own lower edge.
  EXPECT_EQ(At(root, u"TextComment:KeyPoint1:Position"), u"0,98");
  EXPECT_EQ(At(root, u"TextComment:KeyPoint1:CenterPos"), u"0,100");
  EXPECT_DOUBLE_EQ(Num(root, u"TextComment:ShadowDistance"), 3.0 / LineHeightOf(u"Arial", 18) * 100 / 3);
  // The picture object: 200 x 100 at (0, 0).
  EXPECT_EQ(At(root, u"Image0:ImageName"), u"logo.png");
  EXPECT_EQ(At(root, u"Image0:Action"), u"GoToSlide(2)");
  EXPECT_EQ(At(root, u"Image0:ShadowSize"), u"4");
  EXPECT_EQ(At(root, u"Image0:ShadowDistance"), u"2");
  EXPECT_EQ(At(root, u"Image0:ShadowOpacity"), u"100");
  EXPECT_EQ(At(root, u"Image0:Antialiased"), u"0");
  // 200 of 800 pixels.
  EXPECT_EQ(At(root, u"Image0:KeyPoint1:ScaleX"), u"25");
  // The centre of the picture is at pixel (100, 50). That gives 100 / 800 x 200 - 100 = -75 across
  // and 50 / 600 x 200 - 100 = -83.3333 down.
  EXPECT_NEAR(ReadFloatPair(FindObjectPathValue(root, u"Image0:KeyPoint1:Position", false), {}).x, -75, 1e-9);
  EXPECT_NEAR(ReadFloatPair(FindObjectPathValue(root, u"Image0:KeyPoint1:Position", false), {}).y, -83.3333, 1e-3);
  // The link: its colour, the renamed font, placed in its group.
  EXPECT_EQ(At(root, u"Text0:Text"), u"Visit us");
  EXPECT_EQ(At(root, u"Text0:TextColor"), u"0,0,255");
  EXPECT_EQ(At(root, u"Text0:FontName"), u"Microsoft Sans Serif");
  EXPECT_EQ(At(root, u"Text0:Action"), u"OpenWebsite('http://example.com')");
  // The button and its text, which takes the button's own font colour.
  EXPECT_EQ(At(root, u"Button0:Theme"), u"Silver");
  EXPECT_EQ(At(root, u"Button0:BtnMinWidth"), u"300");
  EXPECT_EQ(At(root, u"Button0:Action"), u"NextSlide");
  EXPECT_EQ(At(root, u"Button0:KeyPoint1:ScaleX"), u"15");
  // This is the centre at pixel (660, 520) of 800 x 600. It is compared as text, so the number of
  // digits written is checked too.
  EXPECT_EQ(At(root, u"Button0:KeyPoint1:Position"), u"65,73.3333333333333428");
  EXPECT_EQ(At(root, u"Button0:Text1:TextColor"), u"0,255,0");
  EXPECT_EQ(At(root, u"Button0:Text1:TranspForClick"), u"1");
  // The text is a child of the button, and its position is relative to it: 0,0 is the button's
  // centre.
  EXPECT_EQ(At(root, u"Button0:Text1:KeyPoint1:Position"), u"0,0");
  // A plain text of two lines.
  EXPECT_EQ(At(root, u"Text1:Text"), u"Line one\\nLine two");
  EXPECT_EQ(At(root, u"Text1:FontStyle"), u"Italic");
  EXPECT_EQ(At(root, u"Text1:LineSpacing"), u"70");  // 7 x 140 / 14

  TIniList* s2 = t->FindSection(u"Slide2");
  EXPECT_EQ(s2->ReadString(u"RunAppFN", u""), u"\"calc.exe\"");
  EXPECT_EQ(s2->ReadString(u"bsize", u""), u"50");
  EXPECT_EQ(s2->ReadString(u"Pers_Timing", u""), u"1");
  EXPECT_EQ(s2->ReadString(u"Pers_Fon", u""), u"0");  // the show's own background
  // The reference comes out of two stages: the old number first becomes a type and class pair, 3
  // and 7 for effect 4, as the effects table in PersonalSlidesOfOlderVersions shows.
  EXPECT_EQ(At(s2, u"TheEffect:ref"), u"gates");       // older effect 4
  EXPECT_EQ(At(s2, u"TheEffect:time"), u"700");
  // No comment lines: no comment object.
  EXPECT_EQ(FindObjectPathValue(s2, u"Container:TextComment:Text", false), nullptr);
}

// A show of minor version 10: absolute layouts (step 11) and shadow sizes (step 12).
TEST(OlderShows, Version10OpensConverted) {
  TShowDir d;
  bool converted = false;
  Ref<TIniFile> t = d.Open("older10.kro", converted);
  ASSERT_TRUE(t);
  EXPECT_TRUE(converted);
  EXPECT_EQ(t->ReadString(u"main", u"MinorVersion", u""), u"34");
  EXPECT_EQ(t->ReadString(u"main", u"opt_scr_fullfixedsize", u"<none>"), u"<none>");  // not full screen
  TIniList* root = TIniList::FindObject(t->FindSection(u"Slide1"), u"Container");
  ASSERT_TRUE(root);
  // 1000 x 500 without fitting on 1920 x 1080; the centre in screen units.
  EXPECT_EQ(At(root, u"Picture1:FitMode"), u"PlaceInto");
  EXPECT_EQ(At(root, u"Picture1:PosMode"), u"Percent");
  // Both scales use the width, since 1000 / 1920 (about 52 per cent) is more than 500 / 1080
  // (about 46).
  EXPECT_NEAR(Num(root, u"Picture1:K1:ScaleX"), 1000.0 * 100 / 1920, 1e-9);
  EXPECT_NEAR(Num(root, u"Picture1:K1:ScaleY"), 1000.0 * 100 / 1920, 1e-9);
  EXPECT_EQ(At(root, u"Picture1:K1:Position"), u"100,100");
  // Texts: relative to the measured line height; a disabled shadow is kept.
  EXPECT_DOUBLE_EQ(Num(root, u"Note:ShadowSize"), 16 * std::sqrt(200.0 * 100) / LineHeightOf(u"Arial", 20));
  EXPECT_EQ(At(root, u"Note:K1:Position"), u"10,20");  // positioned in per cent already
  EXPECT_EQ(At(root, u"Plain:ShadowSize"), u"16");
  // Buttons: the theme's 40 px height and a 100 x 50 text give 80 x 40.
  EXPECT_DOUBLE_EQ(Num(root, u"Go:ShadowSize"), 10 * std::sqrt(2.0));
  EXPECT_EQ(At(root, u"Still:ShadowSize"), u"10");  // shadow not enabled
}

// Lines are split only at the pair ^&, so a lone caret stays in the text. The outer quotes are
// dropped, and an empty text still gives one line holding a space.
TEST(OlderSlides, CaretTextsNamesAndButtons) {
  EXPECT_EQ(SplitCaretText(u"\"one^&two^&three\""), (std::vector<std::u16string>{u"one", u"two", u"three"}));
  EXPECT_EQ(SplitCaretText(u"\"a^b\""), (std::vector<std::u16string>{u"a^b"}));
  EXPECT_EQ(SplitCaretText(u""), (std::vector<std::u16string>{u" "}));
  struct {
    const char16_t* Name;
    int32_t Index;
  } positions[] = {{u"Left-Top", 0}, {u"Top", 1},        {u"Right-Top", 2},   {u"Right", 3}, {u"Right-Bottom", 4},
                   {u"Bottom", 5},   {u"Left-Bottom", 6}, {u"Left", 7},       {u"Center", 8}, {u"center", 1},
                   {u"", 1},         {u"Middle", 1}};
  // Names are matched with their exact case: "Center" gives 8, but "center" falls back to 1 like
  // any unknown or empty name.
  for (const auto& p : positions) EXPECT_EQ(CommentPositionIndex(p.Name), p.Index) << UnicodeToUTF8(p.Name);
  struct {
    const char16_t* Caption;
    const char16_t* Name;
  } buttons[] = {{u"First slide", u"home"}, {u"Next slide", u"backward"}, {u"Previous slide", u"forward"},
                 {u"Pause", u"pause"},      {u"Print", u"print"},         {u"Help", u"help"},
                 {u"Exit", u"exit"},        {u"exit", u"forward"},        {u"Error", u"forward"}};
  // Captions are matched by exact case as well, and one that is not known becomes "forward", as
  // "exit" and "Error" show.
  for (const auto& b : buttons) EXPECT_EQ(MapNavigationButton(b.Caption), b.Name) << UnicodeToUTF8(b.Caption);
  // The lowest byte is red: 0x99, 0x66 and 0x33 come out as 153, 102 and 51.
  EXPECT_EQ(ColorRefText(0x00336699), u"153,102,51");
}

TEST(OlderSlides, MeasuringLinesAndSpacing) {
  TTextCommentParams p;
  p.FontName = u"Arial";
  p.FontSize = 20;
  // Without lines the box is empty, yet the line height is still measured, which is what
  // LineHeightOf relies on.
  TTextExtent none = MeasureCommentText(p);
  EXPECT_EQ(none.Width, 0);
  EXPECT_EQ(none.Height, 0);
  // 20 points are 26.7 pixels at 96 dpi, so about 31 is expected. The wide bounds leave room for
  // another font being used in place of Arial.
  EXPECT_GT(none.LineHeight, 15);  // about 1.15 em of 20 points at 96 dpi
  EXPECT_LT(none.LineHeight, 40);
  p.Lines = {u"Wide line here"};
  TTextExtent one = MeasureCommentText(p);
  p.Lines = {u"Wide line here", u"x"};
  TTextExtent two = MeasureCommentText(p);
  EXPECT_GT(one.Width, 3 * one.LineHeight);
  EXPECT_EQ(two.Width, one.Width);  // the widest line
  EXPECT_NEAR(two.Height, 2 * one.Height, 1);
  p.LineSpacing = 10;
  EXPECT_NEAR(MeasureCommentText(p).Height, two.Height + 5, 1);  // one gap, at half size
  p.LineSpacing = 0;
  p.Lines = {u"Wide line here\r\nx"};  // a break inside a line lays out as two lines
  EXPECT_EQ(MeasureCommentText(p).Height, two.Height);
  // A caller that divides by the line height has to rule out this zero first.
  p.FontSize = 0;
  EXPECT_EQ(MeasureCommentText(p).LineHeight, 0);
  // Caret texts measure like comments.
  TTextExtent caret = MeasureCaretText(20, u"\"Wide line here^&x\"", u"Arial", 0, 1);
  EXPECT_EQ(caret.Width, two.Width);
  EXPECT_EQ(caret.Height, two.Height);
}

namespace {

// The slide after conversion with a 800 x 600 window show's defaults.
Ref<TIniFile> ConvertSlide(const std::string& slideKeys, TOlderSlideParams p = {}) {
  // The keys are placed straight after the section header, so they all belong to Slide1. Each key
  // needs its own line end.
  Ref<TIniFile> t = Tree("[Slide1]\n" + slideKeys);
  // A width of zero means that the caller gave no screen, so a test can set other parameters
  // without repeating the size.
  if (p.Screen.cx == 0) p.Screen = TSize{800, 600};
  ConvertOlderSlide(t->FindSection(u"Slide1"), p);
  return t;
}

}  // namespace

TEST(OlderSlides, ObjectActions) {
  struct {
    int Action;
    const char* Dop;
    const char16_t* Expected;
  } cases[] = {{0, "", u""},
               {1, "", u"Exit"},
               {2, "", u"NextSlide"},
               {3, "", u"PrevSlide"},
               {4, "", u"Help"},
               {5, "", u"GoToFirstSlide"},
               {6, "4", u"GoToSlide(4)"},
               {7, "", u"Pause"},
               {8, "http://a.b", u"OpenWebsite('http://a.b')"},
               {9, "a@b.c", u"WriteEmail('a@b.c')"},
               {10, "x.exe", u"RunApp('x.exe')"},
               {11, "", u"Print"},
               {12, "y.exe", u"RunAppAndExit('y.exe')"},
               {13, "z", u""}};
  for (const auto& c : cases) {
    Ref<TIniFile> t = ConvertSlide("ObjectsCount=1\nObject1_Style=Picture\nobject1_action=" + std::to_string(c.Action) +
                                   "\nobject1_action_dop=" + c.Dop + "\n");
    EXPECT_EQ(At(t->FindSection(u"Slide1"), u"Image0:Action"), c.Expected) << c.Action;
  }
}

TEST(OlderSlides, GroupsPlaceTheirObjects) {
  // Group 1 (index 0): 50 % of the free width, 0.5 % of the free height.
  const std::string groups =
      "GroupsCount=1\nGroup1_Left=50\nGroup1_Top=0,5\nGroup1_Width=200\nGroup1_Height=100\n"
      "ObjectsCount=1\nObject1_Style=Picture\nobject1_Left=0\nobject1_Top=0\nobject1_Width=200\n"
      "object1_Height=100\n";
  // With the group, the left edge is 50 % of 800 - 200 = 300 pixels, so the centre is at 400, the
  // middle. The top is 0.5 % of 600 - 100 = 2.5 pixels, so the centre is at 52.5, which is -82.5.
  // The object's group number counts from 0 although the group keys count from 1. A missing key,
  // -1 and the out of range 1 all leave the object where its own position puts it.
  struct {
    const char* Group;
    double X, Y;
  } cases[] = {{"", -75, -83.333333}, {"-1", -75, -83.333333}, {"1", -75, -83.333333}, {"0", 0, -82.5}};
  for (const auto& c : cases) {
    TOlderSlideParams p;
    // Snapping would round the 52.5 pixels away and hide the exact result.
    p.Snap = false;
    Ref<TIniFile> t = ConvertSlide(groups + (*c.Group ? std::string("object1_Group=") + c.Group + "\n" : ""), p);
    TFloatPoint pos =
        ReadFloatPair(FindObjectPathValue(t->FindSection(u"Slide1"), u"Image0:KeyPoint1:Position", false), {});
    EXPECT_NEAR(pos.x, c.X, 1e-5) << c.Group;
    EXPECT_NEAR(pos.y, c.Y, 1e-5) << c.Group;
  }
  // Snapped centres are whole pixels: 2.5 + 50 becomes 52 (halves to even).
  TOlderSlideParams snap;
  snap.Snap = true;
  Ref<TIniFile> t = ConvertSlide(groups + "object1_Group=0\n", snap);
  TFloatPoint pos =
      ReadFloatPair(FindObjectPathValue(t->FindSection(u"Slide1"), u"Image0:KeyPoint1:Position", false), {});
  // Pixel 52 is about -82.667. The tolerance is fine enough to tell it from the unsnapped -82.5
  // and from -82.333 for pixel 53.
  EXPECT_NEAR(pos.y, 52.0 * 100 / 600 * 2 - 100, 1e-5);
}

TEST(OlderSlides, TextsLinksAndComments) {
  // A link first, a text second: the link is the first text object.
  Ref<TIniFile> t = ConvertSlide(
      "ObjectsCount=3\nObject1_Style=Hyperlink\nobject1_Caption=Link\nobject1_Lnk_Color=255\n"
      "object1_Lnk_moved_Color=65280\nObject2_Style=Video\nObject3_Style=Text\nobject3_TextCount=0\n"
      "object3_Font_Color=16711680\nobject3_Font_Size=0\n");
  TIniList* s = t->FindSection(u"Slide1");
  // The Video object produces nothing and takes no number, so the text after it is Text1.
  EXPECT_EQ(ChildNames(s), (std::vector<std::u16string>{u"Text0:Text", u"Text1:Text"}));
  EXPECT_EQ(At(s, u"Text0:Text"), u"\"Link\"");
  EXPECT_EQ(At(s, u"Text0:TextColor"), u"255,0,0");
  EXPECT_EQ(At(s, u"Text0:TextColorHover"), u"0,255,0");
  EXPECT_EQ(At(s, u"Text1:Text"), u"\"\"");
  // 16711680 is 0xFF0000, and with red in the lowest byte that is pure blue.
  EXPECT_EQ(At(s, u"Text1:TextColor"), u"0,0,255");
  EXPECT_EQ(At(s, u"Text1:LineSpacing"), u"0");  // no division by a zero font size
  EXPECT_EQ(At(s, u"Text1:BitmapSize"), u"0,0");

  // Comment lines, or the show's default text in their place; none without lines.
  TOlderSlideParams p;
  // A default text replaces the slide's own lines, so "Own" is lost below. It does not create a
  // comment by itself: with a count of 0 there is still no object.
  p.DefaultText = u"<%SlideIndex%>";
  t = ConvertSlide("CommentsCount=0\n", p);
  EXPECT_TRUE(ChildNames(t->FindSection(u"Slide1")).empty());
  t = ConvertSlide("CommentsCount=1\nComment1=Own\n", p);
  EXPECT_EQ(At(t->FindSection(u"Slide1"), u"TextComment:Text"), u"\"<%SlideIndex%>\"");
  t = ConvertSlide("CommentsCount=2\nComment1=A\nComment2=B\n");
  // At this step the text is quoted and its lines are joined with real line breaks. After a
  // complete opening the Version5 test expects the text without quotes and with a written \n
  // instead.
  EXPECT_EQ(At(t->FindSection(u"Slide1"), u"TextComment:Text"), u"\"A\r\nB\"");
  // A slide's own comment font replaces the show's.
  t = ConvertSlide(
      "CommentsCount=1\nComment1=A\nUsePersonal=1\nPers_TxtFont=1\nfont.name=Verdana\ncomm_position=Left\n"
      "font.color=65280\n");
  EXPECT_EQ(At(t->FindSection(u"Slide1"), u"TextComment:FontName"), u"Verdana");
  EXPECT_EQ(At(t->FindSection(u"Slide1"), u"TextComment:TextColor"), u"0,255,0");
  // The position name sets the anchor: "Left" is -100 across and 0, the middle, down.
  EXPECT_EQ(At(t->FindSection(u"Slide1"), u"TextComment:KeyPoint1:CenterPos"), u"-100,0");
}

// Covers slides that must stop and wait for the viewer. The first slide has no personal settings,
// so UsePersonal has to be switched on along with the pause.
TEST(OlderSlides, WaitingAndTiming) {
  TOlderSlideParams wait;
  wait.WaitAtEnd = true;
  Ref<TIniFile> t = ConvertSlide("Time=3\n", wait);
  EXPECT_EQ(t->ReadString(u"Slide1", u"UsePersonal", u""), u"1");
  EXPECT_EQ(t->ReadString(u"Slide1", u"Pers_EndAction", u""), u"pause");
  TOlderSlideParams fix;
  fix.FixZeroTime = true;
  // Only a time that is zero in both seconds and milliseconds is replaced by 4 seconds and a
  // pause. The next case has 300 ms, so its zero seconds are kept.
  t = ConvertSlide("UsePersonal=1\nPers_Timing=1\nTime=0\nTimeMS=0\n", fix);
  EXPECT_EQ(t->ReadString(u"Slide1", u"Time", u""), u"4");
  EXPECT_EQ(t->ReadString(u"Slide1", u"Pers_EndAction", u""), u"pause");
  t = ConvertSlide("UsePersonal=1\nPers_Timing=1\nTime=0\nTimeMS=300\n", fix);
  EXPECT_EQ(t->ReadString(u"Slide1", u"Time", u""), u"0");
  // Huge stored counts cost nothing.
  t = ConvertSlide("ObjectsCount=2000000000\nGroupsCount=2000000000\nCommentsCount=2000000000\nComment1=x\n");
  // The single child is the comment. The counted objects have no keys of their own, so nothing is
  // made for them.
  EXPECT_EQ(ChildNames(t->FindSection(u"Slide1")).size(), 1u);
}

// The size is a percentage of the screen side that the picture would fill first. On 800 x 600 a
// picture of wider proportions is measured by height, 200 / 600, and a narrower one by width, 100
// / 800 = 12.5. The 10 x 10 picture would give 1.25 and is raised to 5. A picture that cannot be
// found gives 10.
TEST(OlderSlides, BackgroundSizes) {
  TTestDir d;
  d.Write("wide.png", PngHeader(800, 200));
  d.Write("tall.png", PngHeader(100, 600));
  d.Write("tiny.png", PngHeader(10, 10));
  struct {
    std::string Name;
    const char16_t* Key;
    double Expected;
  } cases[] = {{d.Sys("wide.png"), u"bsize", 200.0 / 600 * 100},            // wider than the screen: its height
               {"C:\\Elsewhere\\tall.png", u"bsize", 100.0 / 800 * 100},  // found beside the project by name
               {d.Sys("tiny.png"), u"bsize", 5},                            // at least 5
               {d.Sys("missing.png"), u"opt_bsize", 10}};
  for (const auto& c : cases) {
    Ref<TIniFile> t = Tree("[Slide1]\nbname=" + c.Name + "\n");
    // The project file itself is not created here; its path just tells in which folder to look for
    // pictures.
    WriteBackgroundSize(t->FindSection(u"Slide1"), TSize{800, 600}, d.U("show.kro"), true);
    EXPECT_NEAR(TIniItem::GetFloat(t->FindSection(u"Slide1")->FindValue(c.Key), -1), c.Expected, 1e-9) << c.Name;
  }
}

// Each expected value is a running sum, so slides of 5 seconds end at 5000, 10000 and 15000. With
// stored points, the last slide does not use its own point: 4000 plus the default 2000 gives 6000,
// and the stored 9000 is dropped.
TEST(OlderShowOptions, SlideTiming) {
  struct {
    const char* Keys;
    std::vector<int64_t> Starts;
  } cases[] = {
      // The show's timer, no transitions.
      {"opt_timerint=5\n", {5000, 10000, 15000}},
      // A transition time counts only when a transition beyond the first is chosen.
      {"opt_timerint=5\nopt_fx_time=500\nopt_fx_effectscount=2\nopt_fx_eff1=a\n", {5000, 10000, 15000}},
      {"opt_timerint=5\nopt_fx_time=500\nopt_fx_effectscount=2\nopt_fx_eff2=a\n", {5500, 11000, 16500}},
      {"opt_timerint=5\nopt_fx_time=500\nopt_fx_enable=0\nopt_fx_effectscount=2\nopt_fx_eff2=a\n",
       {5000, 10000, 15000}},
      // No timer value: one second; a non-positive one too.
      {"", {1000, 2000, 3000}},
      {"opt_timerint=0\n", {1000, 2000, 3000}},
      // Advanced synchronisation: the points, the last slide the default duration.
      {"opt_timerint=2\nopt_synch=1\nopt_advsynch=1\nopt_synch_count=3\nopt_synchpos1=1500\nopt_synchpos2=4000\n"
       "opt_synchpos3=9000\n",
       {1500, 4000, 6000}},
      // A zero among the points: per-slide durations instead.
      {"opt_timerint=2\nopt_synch=1\nopt_advsynch=1\nopt_synch_count=2\nopt_synchpos1=0\nopt_synchpos2=4000\n",
       {2000, 4000, 6000}},
  };
  for (const auto& c : cases) {
    Ref<TIniFile> t = Tree(std::string("[main]\nopt_slidescount=3\n") + c.Keys + "[Slide1]\n[Slide2]\n[Slide3]\n");
    ConvertSlideTiming(t.Get());
    // For three slides this count is one less than the number of points. It is rewritten even
    // where the input had another value, such as 3.
    EXPECT_EQ(t->ReadString(u"main", u"opt_synch_count", u""), u"2") << c.Keys;
    EXPECT_EQ(t->ReadString(u"main", u"opt_synch_pointscount", u""), u"3") << c.Keys;
    for (size_t j = 0; j < c.Starts.size(); ++j)
      EXPECT_EQ(t->ReadString(u"main", u"opt_synchpos" + IntToText(int32_t(j + 1)), u""), IntToText(c.Starts[j]))
          << c.Keys << " " << j;
  }
  // Personal timing and transition of one slide.
  Ref<TIniFile> t = Tree(
      "[main]\nopt_slidescount=2\nopt_timerint=3\n[Slide1]\nUsePersonal=1\nPers_Timing=1\nTime=1\nTimeMs=500\n"
      "Pers_Effect=1\nEffect_Class=7\nEffectTime=250\n[Slide2]\n");
  ConvertSlideTiming(t.Get());
  // 1000 + 500 + 250 for the transition. The second slide adds the show's 3000 without a
  // transition time, which makes 4750.
  EXPECT_EQ(t->ReadString(u"main", u"opt_synchpos1", u""), u"1750");
  EXPECT_EQ(t->ReadString(u"main", u"opt_synchpos2", u""), u"4750");
  // A stored slide count far beyond the slides is cut to them.
  t = Tree("[main]\nopt_slidescount=2000000000\n[Slide1]\n");
  ConvertSlideTiming(t.Get());
  EXPECT_EQ(t->ReadString(u"main", u"opt_synch_pointscount", u""), u"1");
  // Slides past any a show plays are not timed.
  t = Tree("[main]\nopt_slidescount=2000000000\n[Slide1]\n[Slide1999999999]\nUsePersonal=1\n");
  ConvertSlideTiming(t.Get());
  // The second step runs on the same tree because it goes through the slides as well, and it also
  // has to finish with a slide numbered near two billion. The number of points stops at 65536.
  UpgradeShowOptions(t.Get());
  EXPECT_EQ(t->ReadString(u"main", u"opt_synch_pointscount", u""), u"65536");
}

// An old show has a single effect number per slide, which is split into a type and a class.
// Numbers without a match, here -1 and 15, give -1 for both and leave the personal effect off.
TEST(OlderShowOptions, PersonalSlidesOfOlderVersions) {
  struct {
    int Effect;
    const char16_t* Type;
    const char16_t* Class;
  } effects[] = {{-1, u"-1", u"-1"}, {0, u"1", u"0"}, {1, u"1", u"1"},  {2, u"1", u"7"},  {4, u"3", u"7"},
                 {5, u"4", u"7"},    {6, u"1", u"9"}, {9, u"4", u"9"},  {10, u"1", u"6"}, {11, u"2", u"6"},
                 {12, u"1", u"3"},   {13, u"2", u"3"}, {14, u"1", u"2"}, {15, u"-1", u"-1"}};
  for (const auto& e : effects) {
    Ref<TIniFile> t = Tree("[main]\nMinorVersion=5\nopt_slidescount=1\n[Slide1]\nUsePersonal=1\nEffect=" +
                           std::to_string(e.Effect) + "\n");
    UpgradeShowOptions(t.Get());
    EXPECT_EQ(t->ReadString(u"Slide1", u"Effect_Type", u""), e.Type) << e.Effect;
    EXPECT_EQ(t->ReadString(u"Slide1", u"Effect_Class", u""), e.Class) << e.Effect;
    EXPECT_EQ(t->ReadString(u"Slide1", u"Pers_Effect", u""), e.Class == std::u16string(u"-1") ? u"0" : u"1");
  }
  // The show's own timing and background are not personal.
  Ref<TIniFile> t = Tree(
      "[main]\nMinorVersion=7\nopt_slidescount=3\nopt_timerint=4\nopt_bstyle=3\nopt_bcolor1=5\n"
      "[Slide1]\nUsePersonal=1\nTime=4\nbstyle=3\nbcolor1=5\n"
      "[Slide2]\nUsePersonal=1\nTime=6\nbstyle=3\nbcolor1=6\n"
      "[Slide3]\nTime=6\n");
  // A personal flag is set only where the slide's value differs from the show's. Slide1 repeats
  // the time 4 and the same background, so both flags are 0. Slide2 differs in time and colour, so
  // both are 1.
  UpgradeShowOptions(t.Get());
  EXPECT_EQ(t->ReadString(u"Slide1", u"Pers_Timing", u""), u"0");
  EXPECT_EQ(t->ReadString(u"Slide1", u"Pers_Fon", u""), u"0");
  EXPECT_EQ(t->ReadString(u"Slide2", u"Pers_Timing", u""), u"1");
  EXPECT_EQ(t->ReadString(u"Slide2", u"Pers_Fon", u""), u"1");
  EXPECT_EQ(t->ReadString(u"Slide3", u"Pers_Timing", u"<none>"), u"<none>");  // not personal: untouched
  // Version 1 music and options kept from version 9 on.
  t = Tree("[main]\nMinorVersion=1\nopt_music=a.mp3\nopt_defcomment=Hi\nopt_fx_mosaic_dx=3\n");
  UpgradeShowOptions(t.Get());
  // The single music and comment keys become the first entries of numbered lists.
  EXPECT_EQ(t->ReadString(u"main", u"opt_music1", u""), u"a.mp3");
  EXPECT_EQ(t->ReadString(u"main", u"opt_music_count", u""), u"1");
  EXPECT_EQ(t->ReadString(u"main", u"opt_defcomment1", u""), u"Hi");
  EXPECT_EQ(t->ReadString(u"main", u"opt_fx_mosaic_dx", u""), u"3");
  EXPECT_EQ(t->ReadString(u"main", u"opt_fx_mosaic_dy", u"<none>"), u"<none>");
  // The input has no shadow length, so the 17 is a default. 26.44 is rounded to 26.
  EXPECT_EQ(t->ReadString(u"main", u"opt_MainShadowLength", u""), u"26");  // 17 x 1.5555
}

TEST(OlderShowOptions, ScreenPercentAndVersion10Untouched) {
  Ref<TIniFile> t = Tree(
      "[main]\nopt_slidescount=2\nopt_scrpercent=80\nopt_Shadow=1\nopt_global_ShadowSize=7\n"
      "[Slide1]\nobject I:Image\n  ImageIndex=1\n  object K:KeyPoint\n  end\nend\n"
      "[Slide2]\nobject I:Image\n  ImageIndex=1\n  object K:KeyPoint\n  end\n  object L:KeyPoint\n  end\nend\n");
  // The percentage is written as a scale only for an object with a single key point. Slide2 has
  // two of them, and its scale stays unset.
  ApplyScreenPercent(t.Get());
  EXPECT_EQ(At(t->FindSection(u"Slide1"), u"I:K:ScaleX"), u"80");
  EXPECT_EQ(At(t->FindSection(u"Slide1"), u"I:ShadowSize"), u"7");
  EXPECT_EQ(At(t->FindSection(u"Slide1"), u"I:ShadowColor"), u"");  // stored as it stands: missing is empty
  EXPECT_EQ(At(t->FindSection(u"Slide2"), u"I:K:ScaleX"), u"<none>");  // two key points
  // The keys here are of the kind the older steps convert, so a step that ran in spite of the
  // version number would change the tree.
  const std::string ten = "[main]\nMinorVersion=10\nopt_scr_width=640\n[Slide1]\nObjectsCount=1\n";
  t = Tree(ten);
  UpgradeToVersion10(t.Get(), u"/x/p.kro", TSize{640, 480});
  Ref<TStringStream> s = MakeRef<TStringStream>();
  t->SaveToStream(s.Get(), false);
  // The expected text comes from parsing and saving the same input, so changes made by saving
  // alone do not count as differences.
  Ref<TIniFile> same = Tree(ten);
  Ref<TStringStream> s2 = MakeRef<TStringStream>();
  same->SaveToStream(s2.Get(), false);
  // Both strings are cut to the stream's size, so that only written bytes are compared and not
  // spare buffer space behind them.
  EXPECT_EQ(s->DataString().substr(0, size_t(s->GetSize())), s2->DataString().substr(0, size_t(s2->GetSize())));
}

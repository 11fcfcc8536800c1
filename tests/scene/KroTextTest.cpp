#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cstdlib>

#include "core/FileTestDir.h"
#include "core/Streams.h"
#include "core/UString.h"
#include "scene/IptcData.h"
#include "data/IniFile.h"
#include "imaging/Image.h"
#include "scene/FileAccessor.h"
#include "scene/KroImage.h"
#include "scene/KroSlide.h"
#include "scene/KroText.h"
#include "scene/SceneTestUtil.h"
#include "scene/SlideHost.h"
#include "scene/TextMacros.h"

using namespace qv;
using qvtest::LoadTree;

namespace {

// ---- Macros, with a resolver standing for a slide and its pictures

struct TFakeResolver {
  std::u16string Path = u"/photos/Trip/beach.jpg";
  std::u16string DateTime = u"2019:07:14 18:30:05";
  std::u16string Caption;  // the value of ".Exif.Comment%>"
  std::vector<int32_t> Pictures;
  void Resolve(const std::u16string& token, int32_t picture, std::u16string& value) {
    Pictures.push_back(picture);
    if (token == u"<%SlideIndex%>") value = u"3";
    else if (token == u"<%SlidesCount%>") value = u"10";
    else if (token == u".PathNameExt%>") value = Path;
    else if (token == u".Width%>") value = picture == 2 ? u"640" : u"1920";
    else if (token == u".Exif.Date%>" || token == u".Exif.Time%>") value = DateTime;
    else if (token == u".Exif.Comment%>") value = Caption;
  }
};

struct MacroCase {
  const char16_t* Text;
  const char16_t* Expected;
};

class TextMacrosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Parser = MakeRef<TMTParser>();
    Parser->Resolver = TMTParser::TResolver::Bind<&TFakeResolver::Resolve>(&Fake);
  }
  TFakeResolver Fake;
  Ref<TMTParser> Parser;
};

TEST_F(TextMacrosTest, ExpandsSlideAndPictureMacros) {
  const MacroCase cases[] = {
      {u"Slide <%slideindex%> of <%SLIDESCOUNT%>", u"Slide 3 of 10"},
      {u"<%MainImg.FileName%>", u"beach"},
      {u"<%MainImg.FileNameExt%>", u"beach.jpg"},
      {u"<%MainImg.FolderPath%>", u"/photos/Trip/"},
      {u"<%MainImg.FolderName%>", u"Trip"},
      {u"<%MainImg.PathName%>", u"/photos/Trip/beach"},
      {u"<%MainImg.PathNameExt%>", u"/photos/Trip/beach.jpg"},
      {u"[<%mainimg.exif.date%>|<%MainImg.Exif.Time%>]", u"[2019:07:14|18:30:05]"},
      {u"<%MainImg2.Width%> <%MainImg0.Width%> <%MainImg.Width%>", u"640 1920 1920"},
      // An opener no suffix follows is dropped, the rest stays.
      {u"a <%MainImg b", u"a  b"},
      {u"", u" "},
  };
  for (const MacroCase& c : cases) EXPECT_EQ(UnicodeToUTF8(Parser->ExpandMacros(c.Text)), UnicodeToUTF8(c.Expected)) << UnicodeToUTF8(c.Text);
}

TEST_F(TextMacrosTest, WindowsPathsSplitAtBackslashes) {
  Fake.Path = u"C:\\Photos\\Trip\\beach.jpg";
  EXPECT_EQ(UnicodeToUTF8(Parser->ExpandMacros(u"<%MainImg.FolderPath%>")), "C:\\Photos\\Trip\\");
  EXPECT_EQ(UnicodeToUTF8(Parser->ExpandMacros(u"<%MainImg.FolderName%>")), "Trip");
  EXPECT_EQ(UnicodeToUTF8(Parser->ExpandMacros(u"<%MainImg.PathName%>")), "C:\\Photos\\Trip\\beach");
  // Fewer than two separators: no folder name.
  Fake.Path = u"beach.jpg";
  EXPECT_EQ(UnicodeToUTF8(Parser->ExpandMacros(u"<%MainImg.FolderName%>")), " ");
}

TEST_F(TextMacrosTest, PictureNumbersBelowOneOrInvalidAskForTheMainPicture) {
  Parser->ExpandMacros(u"<%MainImg.Width%><%MainImg-4.Width%><%MainImgx.Width%><%MainImg7.Width%>");
  EXPECT_EQ(Fake.Pictures, (std::vector<int32_t>{-1, -4, -1, 7}));
}

// A value holding a macro (a caption from a file's metadata) is inserted as it is and
// not expanded again, which would otherwise never end.
TEST_F(TextMacrosTest, InsertedValuesAreNotExpandedAgain) {
  Fake.Caption = u"<%SlideIndex%> <%MainImg.Exif.Comment%>";
  EXPECT_EQ(UnicodeToUTF8(Parser->ExpandMacros(u"x <%MainImg.Exif.Comment%> <%SlideIndex%>")),
            "x <%SlideIndex%> <%MainImg.Exif.Comment%> 3");
}

// ---- The text object

class KroTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Accessor = Ref<TFileAccessor>::Adopt(CreateDefaultAccessor());
    Host = MakeRef<TKroSlideHost>(Accessor.Get(), false, u"", TKroSlideHost::TFrameSizeCallback(),
                                  TKroSlideHost::TSectionLookup(), TKroSlideHost::TEffectResourceCallback());
  }
  void TearDown() override {
    Slide = nullptr;
    Host = nullptr;
    Accessor = nullptr;
  }
  // The objects of a one-slide project.
  TKroSlide* LoadSlide(const std::string& objects, int32_t slideIndex = 0) {
    Tree = LoadTree("[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=5000\n[Slide1]\nobject Container:Root\n" +
                    objects + "end\n");
    Slide = MakeRef<TKroSlide>(Host.Get(), slideIndex, nullptr);
    Slide->SetSize(1000, 500);
    Slide->LoadSlide(Tree->FindSection(u"Main"), Tree->FindSection(u"Slide1"), Tree->FindSection(u"Times"),
                     slideIndex, 0, 0, false);
    return Slide.Get();
  }
  TKroText* Load(const std::string& keys) {
    LoadSlide("object t:Text\n" + keys + "end\n");
    return Slide->GetChildCount() ? dynamic_cast<TKroText*>(Slide->GetChild(0)) : nullptr;
  }
  // A text value the project file cannot hold on one line (several lines), read again.
  static void SetText(TKroText* text, const std::u16string& value) {
    text->Props->GetKey(u"Text")->SetString(value);
    text->Load(text->Props, true);
  }
  Ref<TFileAccessor> Accessor;
  Ref<TKroSlideHost> Host;
  Ref<TIniFile> Tree;
  Ref<TKroSlide> Slide;
};

TEST_F(KroTextTest, TheFactoryMakesTextsAndNamesTheirClass) {
  TKroText* text = Load("Text=Hello\n");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(TextObjectClass, TKroText::StaticClassInfo());
  EXPECT_TRUE(text->ShadowEnabled);
  EXPECT_FALSE(text->Antialiased);
}

TEST_F(KroTextTest, KeysAndDefaults) {
  TKroText* text = Load("Text=\"Hello\"\nTextColor=255\nFontStyle=Bold,Italic\nTextAlign=right\nLineSpacing=20\n");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Lines, std::vector<std::u16string>{u"Hello"});
  EXPECT_EQ(text->FontName, u"Arial");
  EXPECT_EQ(text->FontStyle, 3);
  EXPECT_EQ(text->TextAlign, 2);
  EXPECT_EQ(text->LineSpacing, 20);
  // Hover and click take the normal colour when absent: the text renders in it.
  EXPECT_TRUE(text->ColorsEqual());
  EXPECT_EQ(text->TextColorHover, text->TextColor);
  EXPECT_NE(text->RenderColor(), 0xFFFFFFFFu);
  EXPECT_EQ(text->RenderColor(), 0xFF000000u | (uint32_t(text->TextColor.r) << 16) |
                                     (uint32_t(text->TextColor.g) << 8) | text->TextColor.b);
}

// A button's caption shows only its first line; another text keeps every line.
TEST_F(KroTextTest, ACaptionShowsOnlyItsFirstLine) {
  LoadSlide("object b:Button\nobject c:Text\nText=x\nend\nobject d:Text\nText=x\nend\nend\n");
  ASSERT_EQ(Slide->GetChildCount(), 1);
  ASSERT_EQ(Slide->GetChild(0)->GetChildCount(), 2);
  auto* caption = dynamic_cast<TKroText*>(Slide->GetChild(0)->GetChild(0));
  auto* other = dynamic_cast<TKroText*>(Slide->GetChild(0)->GetChild(1));
  ASSERT_TRUE(caption && other);
  ASSERT_TRUE(caption->IsButtonCaption());
  SetText(caption, u"One\nTwo\nThree");
  SetText(other, u"One\nTwo\nThree");
  EXPECT_EQ(caption->Lines, std::vector<std::u16string>{u"One"});
  EXPECT_EQ(other->Lines, (std::vector<std::u16string>{u"One", u"Two", u"Three"}));
}

TEST_F(KroTextTest, EmptyTextRendersAsOneBlank) {
  TKroText* text = Load("Text=\n");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Lines, std::vector<std::u16string>{u" "});
}

TEST_F(KroTextTest, DifferentStateColoursRenderWhiteAndTintPerState) {
  TKroText* text = Load("Text=Hi\nTextColor=255\nTextColorClick=65280\n");
  ASSERT_NE(text, nullptr);
  EXPECT_FALSE(text->ColorsEqual());
  EXPECT_EQ(text->RenderColor(), 0xFFFFFFFFu);
  const TFColor normal = text->TextColor, click = text->TextColorClick;
  EXPECT_EQ(text->DisplayColorOfState(), normal);
  text->SetState(2);
  EXPECT_EQ(text->DisplayColorOfState(), click);
  text->SetState(0);
  // Back to one colour: the picture must be rendered again, in that colour.
  text->ColorsChanged = false;
  text->ContentChanged = 0;
  text->SetTextColorClick(normal);
  EXPECT_TRUE(text->ColorsChanged);
  EXPECT_TRUE(text->ContentChanged);
  EXPECT_NE(text->RenderColor(), 0xFFFFFFFFu);
  // A change that keeps the colours different needs no new picture.
  text->ColorsChanged = false;
  text->SetTextColorHover(TFColor{1, 2, 3});
  text->SetTextColorHover(TFColor{4, 5, 6});
  EXPECT_TRUE(text->ColorsChanged);  // equal -> different
  text->ColorsChanged = false;
  text->SetTextColorHover(TFColor{7, 8, 9});
  EXPECT_FALSE(text->ColorsChanged);
}

TEST_F(KroTextTest, RasterScaleIsHalvedToBoundTheBitmap) {
  EXPECT_DOUBLE_EQ(TKroText::RasterScaleFor(400, 1080, 1000, 100), 5.4);
  EXPECT_DOUBLE_EQ(TKroText::RasterScaleFor(100, 1080, 100, 100), 10.8);
  // No height: no scale to derive.
  EXPECT_DOUBLE_EQ(TKroText::RasterScaleFor(100, 1080, 100, 0), 1);
  const double s = TKroText::RasterScaleFor(1e9, 1e9, 10, 1);
  EXPECT_LE(s * 10, 30000);
}

// The same bound through a loaded text: its key frames reach Scale 400 (the largest
// absolute value of any key), and the slide reserves the height that makes the first
// scale 43.2, as for a 1000 x 100 text in 1080 pixels. It is halved to 21.6 (too wide),
// then to 10.8 and 5.4 (too many pixels), and the rendered picture has that size.
TEST_F(KroTextTest, ALoadedTextRastersAtTheBoundedScaleOfItsLargestKeyFrame) {
  const std::string keys = "Text=Raster scale of a long line\n"
                           "object K1:KeyPoint\nTime=0\nScaleX=-400\nScaleY=100\nend\n"
                           "object K2:KeyPoint\nTime=1000\nScaleX=200\nScaleY=300\nend\n";
  TKroText* probe = Load(keys);
  ASSERT_NE(probe, nullptr);
  const TFloatPoint size = probe->MeasureText();
  // The chain below needs a text about ten times as wide as high.
  ASSERT_TRUE(43.2 * size.x > 30000 && 21.6 * size.x <= 30000 && 10.8 * 10.8 * size.x * size.y > 1e7 &&
              5.4 * 5.4 * size.x * size.y <= 1e7)
      << size.x << " x " << size.y;
  TKroText* text = Load(keys);
  Slide->SetSize(2000, float(43.2 * size.y / 4));
  Slide->Update(0, true);
  EXPECT_NEAR(Slide->MaxResourceSize.y, 43.2 * size.y / 4, 0.01);
  EXPECT_NEAR(text->RasterScale, 5.4, 1e-4);
  ASSERT_NE(text->Picture, nullptr);
  EXPECT_NEAR(text->Picture->Width(), 5.4 * size.x, 8);
  EXPECT_NEAR(text->Picture->Height(), 5.4 * size.y, 8);
}

TEST_F(KroTextTest, OnlyOneTextOfTheSlideIsTheComment) {
  LoadSlide("object a:Text\nText=A\nIsComment=1\nend\nobject b:Text\nText=B\nend\nobject c:Box\n"
            "object d:Text\nText=D\nend\nend\n");
  ASSERT_EQ(Slide->GetChildCount(), 3);
  auto* a = dynamic_cast<TKroText*>(Slide->GetChild(0));
  auto* b = dynamic_cast<TKroText*>(Slide->GetChild(1));
  ASSERT_TRUE(a && b && Slide->GetChild(2)->GetChildCount() == 1);
  auto* d = dynamic_cast<TKroText*>(Slide->GetChild(2)->GetChild(0));
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(a->IsComment);
  d->SetIsComment(true);
  EXPECT_FALSE(a->IsComment);
  EXPECT_FALSE(b->IsComment);
  EXPECT_TRUE(d->IsComment);
}

TEST_F(KroTextTest, MacrosTakeTheSlidePositionAndIndexedPictures) {
  Host->SlideCount = 10;
  LoadSlide("object t:Text\nText=Slide <%slideindex%> of <%SLIDESCOUNT%>: <%MainImg2.FileName%> "
            "<%MainImg.FileNameExt%>\nend\n"
            "object p:Image\nImageName=/photos/one.jpg\nImageIndex=1\nend\n"
            "object q:Image\nImageName=/photos/Trip/two.png\nImageIndex=2\nend\n",
            2);
  auto* text = dynamic_cast<TKroText*>(Slide->GetChild(0));
  ASSERT_NE(text, nullptr);
  text->BuildTextParams();
  EXPECT_EQ(text->ExpandedLines, std::vector<std::u16string>{u"Slide 3 of 10: two one.jpg"});
}

// The text is rendered through the accessor: a picture, bounds and a size result.
TEST_F(KroTextTest, RendersThroughTheAccessor) {
  TKroText* text = Load("Text=Hello world\n");
  ASSERT_NE(text, nullptr);
  Slide->Update(100, true);
  ASSERT_NE(text->Picture, nullptr);
  EXPECT_GT(text->Size.x, text->Size.y);
  EXPECT_GT(text->Size.y, 0);
  EXPECT_GT(text->FontHeight, 0);
  EXPECT_GT(text->ScaleFactorY, 0);
  TImage* first = text->Picture;
  // A new colour state renders again; an unchanged text keeps its picture.
  Slide->Update(200, true);
  EXPECT_EQ(text->Picture, first);
}

// A rendered text is hit on its lines only: the empty part of a short line's row and
// anything outside the object are not the text.
TEST_F(KroTextTest, HitsOnlyItsLines) {
  TKroText* text = Load("Text=x\nTextAlign=Left\n");
  ASSERT_NE(text, nullptr);
  SetText(text, u"\"A rather wide first line\r\nx\"");
  ASSERT_EQ(text->Lines.size(), 2u);
  Slide->Update(100, true);
  ASSERT_NE(text->Picture, nullptr);
  auto hit = [&](float fx, float fy) {
    const float lx = text->ContentOffset.x + fx * text->Size.x, ly = text->ContentOffset.y + fy * text->Size.y;
    const TBasis3F& b = text->Basis;
    const TFloatPoint screen{b.Origin.x + lx * b.AxisX.x + ly * b.AxisY.x, b.Origin.y + lx * b.AxisX.y + ly * b.AxisY.y};
    TFloatPoint local;
    return text->HitTest(screen, local);
  };
  EXPECT_TRUE(hit(0.25f, 0.25f));   // first line
  EXPECT_TRUE(hit(0.02f, 0.75f));   // the short second line
  EXPECT_FALSE(hit(0.75f, 0.75f));  // beside it
  EXPECT_FALSE(hit(1.2f, 0.25f));   // outside
  // A text shown from a pre-rasterised picture is hit anywhere inside.
  text->SetRasterize(true);
  EXPECT_TRUE(hit(0.75f, 0.75f));
}

// The metadata macros of a JPEG whose EXIF and IPTC fields exiftool wrote: one row
// per suffix. Repeated datasets (By-line, Keywords) give their first value to the macros
// and every value to the reader.
TEST_F(KroTextTest, MetadataMacrosReadExifAndIptc) {
  qvtest::TTestDir dir;
  const std::string jpeg = dir.Path + "/meta.jpg";
  ASSERT_EQ(std::system(("convert -size 16x8 xc:red " + jpeg + " >/dev/null 2>&1").c_str()), 0);
  const std::string tags =
      " -DateTimeOriginal='2019:07:14 18:30:05' -ModifyDate='2001:02:03 04:05:06' -UserComment='  a comment  '"
      " -ImageDescription=' described ' -ISO=300 -IPTC:CodedCharacterSet=UTF8"
      " -IPTC:Keywords=one -IPTC:ObjectName='The title' -IPTC:Keywords=two -IPTC:SpecialInstructions=' Handle '"
      " -IPTC:By-line='First author' -IPTC:By-line='Second author' -IPTC:By-lineTitle=Editor"
      " -IPTC:City=' Lisbon ' -IPTC:Sub-location=' Alfama ' -IPTC:Province-State=' Lisboa '"
      " -IPTC:Country-PrimaryLocationName=' Portugal ' -IPTC:OriginalTransmissionReference=' REF-7 '"
      " -IPTC:Headline='Headline <%SlideIndex%>' -IPTC:Credit=' Credited ' -IPTC:Source=' Sourced '"
      " -IPTC:CopyrightNotice=' (c) Us ' -IPTC:Caption-Abstract=' Caption \xc3\xa9 ' -IPTC:Writer-Editor=Writer";
  ASSERT_EQ(std::system(("exiftool -q -overwrite_original" + tags + " " + jpeg).c_str()), 0);
  TIptcData iptc;
  {
    Ref<TStream> stream = Ref<TStream>::Adopt(Accessor->OpenStream(UTF8ToUnicode(jpeg)));
    ASSERT_TRUE(stream);
    ASSERT_TRUE(iptc.LoadFromStream(stream.Get()));
  }
  EXPECT_EQ(iptc.GetAll(25), (std::vector<std::u16string>{u"one", u"two"}));
  EXPECT_EQ(iptc.GetAll(80), (std::vector<std::u16string>{u"First author", u"Second author"}));

  LoadSlide("object p:Image\nImageName=" + jpeg + "\nImageIndex=1\nend\nobject t:Text\nText=x\nend\n");
  auto* text = dynamic_cast<TKroText*>(Slide->GetChild(1));
  ASSERT_NE(text, nullptr);
  auto expand = [&](const std::u16string& suffix) {
    text->Lines = {u"<%MainImg1" + suffix};
    text->BuildTextParams();
    return text->ExpandedLines.size() == 1 ? UnicodeToUTF8(text->ExpandedLines[0]) : std::string("?");
  };
  const MacroCase cases[] = {
      {u".Exif.Date%>", u"2019:07:14"},
      {u".Exif.Time%>", u"18:30:05"},
      {u".Exif.Comment%>", u"a comment"},
      {u".Exif.Description%>", u"described"},
      {u".IPTC.DocumentTitle%>", u"The title"},
      {u".IPTC.SpecialInstructions%>", u"Handle"},
      {u".IPTC.AuthorByline%>", u"First author"},
      {u".IPTC.AuthorTitle%>", u"Editor"},
      {u".IPTC.City%>", u"Lisbon"},
      {u".IPTC.Sublocation%>", u"Alfama"},
      {u".IPTC.ProvinceState%>", u"Lisboa"},
      {u".IPTC.Country%>", u"Portugal"},
      {u".IPTC.OTR%>", u"REF-7"},
      // A macro inside a value stays as it is.
      {u".IPTC.Headline%>", u"Headline <%SlideIndex%>"},
      {u".IPTC.Credits%>", u"Credited"},
      {u".IPTC.Source%>", u"Sourced"},
      {u".IPTC.Copyright%>", u"(c) Us"},
      {u".IPTC.CaptionDescription%>", u"Caption \u00e9"},
      {u".IPTC.CaptionWriter%>", u"Writer"},
  };
  for (const MacroCase& c : cases) EXPECT_EQ(expand(c.Text), UnicodeToUTF8(c.Expected)) << UnicodeToUTF8(c.Text);

  // Without the original date the date of the file's first directory is taken; without
  // IPTC data its macros are empty (one blank).
  ASSERT_EQ(std::system(("exiftool -q -overwrite_original -DateTimeOriginal= -IPTC:all= " + jpeg).c_str()), 0);
  EXPECT_EQ(expand(u".Exif.Date%>"), "2001:02:03");
  EXPECT_EQ(expand(u".IPTC.City%>"), " ");
}

// Damaged IPTC blocks end the walk without reading past the data.
TEST(IptcData, DamagedBlocksAreBounded) {
  auto block = [](uint16_t datasetLength, uint32_t resourceSize, uint16_t segmentLength) {
    std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, 0xED, uint8_t(segmentLength >> 8), uint8_t(segmentLength)};
    const char ps[] = "Photoshop 3.0";
    b.insert(b.end(), ps, ps + sizeof ps);
    const uint8_t res[] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0, uint8_t(resourceSize >> 24), uint8_t(resourceSize >> 16),
                           uint8_t(resourceSize >> 8), uint8_t(resourceSize)};
    b.insert(b.end(), res, res + sizeof res);
    const uint8_t ds[] = {0x1C, 2, 90, uint8_t(datasetLength >> 8), uint8_t(datasetLength), 'P', 'o', 'r', 't', 'o'};
    b.insert(b.end(), ds, ds + sizeof ds);
    return b;
  };
  const uint16_t whole = uint16_t(2 + 14 + 12 + 10);
  TIptcData iptc;
  std::vector<uint8_t> good = block(5, 10, whole);
  EXPECT_TRUE(iptc.LoadFromBytes(good.data(), good.size()));
  EXPECT_EQ(UnicodeToUTF8(iptc.Get(90)), "Porto");
  struct {
    uint16_t Dataset;
    uint32_t Resource;
    uint16_t Segment;
  } bad[] = {{500, 10, whole}, {5, 0xFFFFFFF0u, whole}, {5, 10, 0xFFFF}, {0x8004, 10, whole}, {0x80FF, 10, whole}};
  for (const auto& c : bad) {
    std::vector<uint8_t> b = block(c.Dataset, c.Resource, c.Segment);
    iptc.LoadFromBytes(b.data(), b.size());
    EXPECT_TRUE(iptc.Get(90).empty());
  }
  // Cut at every length: never a read past the end.
  for (size_t n = 0; n < good.size(); ++n) iptc.LoadFromBytes(good.data(), n);
}

}  // namespace


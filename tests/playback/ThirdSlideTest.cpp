/*
 * Checks how the overlay built from project options places, shrinks, draws and colour-corrects its
 * logo, without a real drawer. Apart from the anchor arithmetic, the tests turn option text into
 * an ini tree, pass it to TThirdSlide::Setup together with a fake file accessor, then inspect the
 * resulting items or draw them on a canvas that records the calls. The colour test also replaces
 * program-wide hooks, which a scope object puts back so that later tests see the original ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Streams.h"
#include "data/IniFile.h"
#include "imaging/ColorProfile.h"
#include "playback/ThirdSlide.h"
#include "tests/slide_render/GenTestUtil.h"

using namespace qv;
using qvtest::MakeImage32;

namespace {

Ref<TIniFile> MainOptions(const std::string& keys) {
  Ref<TIniFile> ini = MakeRef<TIniFile>();
  Ref<TStringStream> s = MakeRef<TStringStream>("[Main]\n" + keys);
  ini->LoadFromStream(s.Get());
  return ini;
}

// Extra keys are appended after the logo's own, so they land in the same [Main] section; each one
// has to bring its own newline.
std::string Logo(int pos, const std::string& more = "") {
  return "opt_logo=1\nopt_logo_fn=logo.png\nopt_logo_pos=" + std::to_string(pos) + "\n" + more;
}

// The two classes need each other: the canvas creates a TFakeGrade, and the grade writes into the
// canvas. Hence this declaration, and the body of Update placed after both classes.
class TRecordingCanvas;
class TFakeGrade : public TOverlayColorGrade {
 public:
  void Update(TOverlayCanvas* canvas, TBitmap* volume) override;
};

// DrawImage fills this from a brace list, so the field order matters. The image is a plain pointer
// and holds no reference.
struct TDrawn {
  TImage* Image;
  TOverlayImageParams Params;
  TPoint Position;
  TFloatPoint Scale;
};

// Records what the overlay asks of the drawer, in order.
class TRecordingCanvas : public TOverlayCanvas {
 public:
  void GetView(TScreenView& view) override {
    Calls.push_back("get");
    view = View;
  }
  void SetView(const TScreenView& view) override {
    Calls.push_back("set");
    View = view;
  }
  void DrawImage(TImage* image, const TOverlayImageParams& params, const TPoint& position,
                 const TFloatPoint& scale) override {
    Calls.push_back("image");
    Drawn.push_back({image, params, position, scale});
    View.ShiftX = 99;  // drawing moves the view; the overlay restores it
  }
  void FillBorders(TFColorA color) override {
    Calls.push_back("fill");
    Fill = color;
  }
  TFColorA Fill = 0;
  // Counts the request even when it is refused, so a test can tell "never asked" from "asked and
  // got null".
  TOverlayColorGrade* CreateColorGrade() override {
    ++GradesMade;
    return CanGrade ? Create<TFakeGrade>() : nullptr;
  }
  std::vector<std::string> Calls;
  std::vector<TDrawn> Drawn;
  // One entry for each grade update, compared by pointer to show which volume was handed over.
  std::vector<TBitmap*> Volumes;
  TScreenView View;
  int GradesMade = 0;
  bool CanGrade = true;
};

// The cast holds because the fake grades are made by TRecordingCanvas and used here with that same
// canvas type.
void TFakeGrade::Update(TOverlayCanvas* canvas, TBitmap* volume) {
  static_cast<TRecordingCanvas*>(canvas)->Volumes.push_back(volume);
}

class TBarsRoot : public TOverlayRoot {
 public:
  void DrawBorderBars(TOverlayCanvas* canvas) override { static_cast<TRecordingCanvas*>(canvas)->Calls.push_back("bars"); }
};

// Setup's result is adopted, so the returned Ref takes over its reference instead of adding a
// second one.
Ref<TThirdSlide> MakeOverlay(qvtest::TFakeAccessor& files, const std::string& keys, TOverlayRoot* root = nullptr,
                             TColorProfile* dest = nullptr) {
  Ref<TIniFile> options = MainOptions(keys);
  return Ref<TThirdSlide>::Adopt(TThirdSlide::Setup(&files, options.Get(), root, dest));
}

}  // namespace

// Offsets run from -100 to 100 around the centre. The align value is the bare edge, and the
// position is pulled inward by the offset: with 10, the left anchor gives align -100 and position
// -90. Anchors outside the known range, here 9 and -1, act as the centre.
TEST(Overlay, AnchorOffsets) {
  const float o = 10;
  struct {
    int32_t anchor;
    TFloatPoint pos, align;
  } cases[] = {
      {oaLeft, {-90, 0}, {-100, 0}},          {oaTop, {0, -90}, {0, -100}},
      {oaRight, {90, 0}, {100, 0}},           {oaBottom, {0, 90}, {0, 100}},
      {oaCenter, {0, 0}, {0, 0}},             {oaLeftTop, {-90, -90}, {-100, -100}},
      {oaRightTop, {90, -90}, {100, -100}},   {oaRightBottom, {90, 90}, {100, 100}},
      {oaLeftBottom, {-90, 90}, {-100, 100}}, {9, {0, 0}, {0, 0}},
      {-1, {0, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    // Starting from 7 proves that both outputs are written even where the expected value is zero.
    TFloatPoint pos{7, 7}, align{7, 7};
    AnchorOffsets(c.anchor, o, pos, align);
    EXPECT_EQ(pos.x, c.pos.x) << c.anchor;
    EXPECT_EQ(pos.y, c.pos.y) << c.anchor;
    EXPECT_EQ(align.x, c.align.x) << c.anchor;
    EXPECT_EQ(align.y, c.align.y) << c.anchor;
  }
}

// The size is a percentage of the frame height: 10 % of 1080 is 108, and the 2:1 image makes that
// 216 wide. Right and bottom anchors then give 1920 - 216 = 1704 and 1080 - 108 = 972, the centre
// half of each. An offset of 5 moves the logo inward by 5 % of half the frame: 48 across and 27
// down.
TEST(Overlay, LogoAtEveryAnchor) {
  qvtest::TFakeAccessor files;
  files.Put(u"logo.png", MakeImage32(200, 100, [](int, int) { return 0xFF00FF00u; }));
  // A 200 × 100 logo at size 10 of a 1920 × 1080 frame: 216 × 108.
  struct {
    int pos;
    std::string more;
    TPoint at;
  } cases[] = {
      {0, "", {0, 486}},       {1, "", {852, 0}},        {2, "", {1704, 486}},
      {3, "", {852, 972}},     {4, "", {852, 486}},      {5, "", {0, 0}},
      {6, "", {1704, 0}},      {7, "", {1704, 972}},     {8, "", {0, 972}},
      {9, "", {852, 486}},     {5, "opt_logo_offset=5\n", {48, 27}},
      {7, "opt_logo_offset=5\n", {1656, 945}},
      {7, "opt_scr_width=1280\nopt_scr_height=720\n", {1136, 648}},  // 144 × 72
  };
  for (const auto& c : cases) {
    Ref<TThirdSlide> overlay = MakeOverlay(files, Logo(c.pos, c.more));
    ASSERT_EQ(overlay->LogoIndex, 0) << c.pos;
    const TOverlayImageItem& item = overlay->Items[0];
    ASSERT_TRUE(item.Image);
    EXPECT_EQ(item.Position.x, c.at.x) << c.pos << " " << c.more;
    EXPECT_EQ(item.Position.y, c.at.y) << c.pos << " " << c.more;
  }
  Ref<TThirdSlide> overlay = MakeOverlay(files, Logo(7, "opt_logo_opacity=40\n"));
  const TOverlayImageItem& item = overlay->Items[0];
  EXPECT_FLOAT_EQ(item.Scale.x, 216.0f / 200);
  EXPECT_FLOAT_EQ(item.Scale.y, 108.0f / 100);
  EXPECT_EQ(item.Params.Opacity, 40);
  EXPECT_EQ(item.Image, files.Images[u"logo.png"]);  // small enough: the shared image itself
}

// Halving stops before the image would fall below its target size: 4000 goes to 2000, 1000, 500
// and 250, since 125 would be less than the 216 needed.
TEST(Overlay, LargeLogosAreHalvedBeforeUse) {
  qvtest::TFakeAccessor files;
  files.Put(u"logo.png", MakeImage32(4000, 2000, [](int, int) { return 0x80FF0000u; }));
  Ref<TThirdSlide> overlay = MakeOverlay(files, Logo(7));
  ASSERT_EQ(overlay->Items.size(), 1u);
  TImage* logo = overlay->Items[0].Image;
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo, overlay->LogoImage);
  EXPECT_EQ(logo->Width(), 250);
  EXPECT_EQ(logo->Height(), 125);
  EXPECT_EQ(logo->GetBitmap()->Format(), pfA8R8G8B8);
  // Averaging a uniform image must leave both its colour and its half alpha as they were.
  EXPECT_EQ(qvtest::PixelAt(logo, 100, 60), 0x80FF0000u);
  // The scale refers to the reduced copy, not to the loaded image, so the logo still covers 216
  // pixels of the frame.
  EXPECT_FLOAT_EQ(overlay->Items[0].Scale.x, 216.0f / 250);
  EXPECT_EQ(overlay->Items[0].Position.x, 1920 - 216);

  // Without alpha the reduced copy is 24-bit; odd sizes round up.
  TSysDirectWrapper* rgb = CreateSysDirectBitmap(1001, 501, pfR8G8B8);
  rgb->FillRect(TRect{0, 0, 1001, 501}, 0xFF3366CCu);
  files.Put(u"logo.png", ImageFromBitmap(rgb, true, u"logo.png"));
  overlay = MakeOverlay(files, Logo(4, "opt_logo_size=5\n"));  // target 108 × 54
  logo = overlay->Items[0].Image;
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->Width(), 126);  // 1001 × 501 → 501 × 251 → 251 × 126 → 126 × 63
  EXPECT_EQ(logo->Height(), 63);
  EXPECT_EQ(logo->GetBitmap()->Format(), pfR8G8B8);
}

TEST(Overlay, DrawsTheLogoThenTheBorderBars) {
  qvtest::TFakeAccessor files;
  files.Put(u"logo.png", MakeImage32(200, 100, [](int, int) { return 0xFF00FF00u; }));
  TBarsRoot root;
  TRecordingCanvas canvas;
  canvas.View.ShiftX = 5;
  Ref<TThirdSlide> overlay = MakeOverlay(files, Logo(7), &root);
  overlay->Draw(&canvas);
  // A "fill" entry would also show up here; with this root the bars come from its own override.
  EXPECT_EQ(canvas.Calls, (std::vector<std::string>{"get", "image", "set", "bars"}));
  EXPECT_EQ(canvas.View.ShiftX, 5);  // the saved view is back before the bars
  ASSERT_EQ(canvas.Drawn.size(), 1u);
  EXPECT_EQ(canvas.Drawn[0].Position.x, 1704);
  EXPECT_FALSE(canvas.Drawn[0].Params.Grading);
  EXPECT_EQ(overlay->ContentChanged + overlay->Changed, 0);

  // No logo: switched off, not named, or not loadable; only the bars are drawn.
  for (const std::string& keys : {std::string("opt_logo=0\nopt_logo_fn=logo.png\n"), std::string("opt_logo=1\n"),
                                   std::string("opt_logo=1\nopt_logo_fn=gone.png\n"), std::string()}) {
    TRecordingCanvas c;
    Ref<TThirdSlide> o = MakeOverlay(files, keys, &root);
    o->Draw(&c);
    // The view is saved and restored even when there is no image to draw between the two.
    EXPECT_EQ(c.Calls, (std::vector<std::string>{"get", "set", "bars"})) << keys;
  }
}

TEST(Overlay, DamagedSizesDrawNothing) {
  qvtest::TFakeAccessor files;
  files.Put(u"logo.png", MakeImage32(1, 1, [](int, int) { return 0xFFFFFFFFu; }));
  // Against a height of 1080, a size of 0.01 asks for about 0.1 pixel and 100000000 for over a
  // thousand million; neither may yield an image.
  for (const std::string more : {"opt_logo_size=-5\n", "opt_logo_size=0\n", "opt_logo_size=0.01\n",
                                  "opt_logo_size=100000000\n", "opt_scr_height=0\n", "opt_scr_height=-1080\n"}) {
    Ref<TThirdSlide> overlay = MakeOverlay(files, Logo(7, more));
    TRecordingCanvas canvas;
    overlay->Draw(&canvas);
    EXPECT_TRUE(canvas.Drawn.empty()) << more;
    EXPECT_EQ(overlay->Items.size(), 1u) << more;  // the logo's item is kept, without image
  }
  // A size that does not parse keeps its default; an offset beyond any float places the
  // logo far outside the frame, without overflow.
  Ref<TThirdSlide> overlay = MakeOverlay(files, Logo(7, "opt_logo_size=abc\nopt_logo_offset=1e300\n"));
  ASSERT_TRUE(overlay->Items[0].Image);
  // The default size of 10 makes the one-pixel image 108 high, hence a scale of 108.
  EXPECT_FLOAT_EQ(overlay->Items[0].Scale.y, 108);
  // An offset moves a bottom-right logo up and left, so a huge one ends in large negative
  // coordinates.
  EXPECT_LT(overlay->Items[0].Position.x, -1000000);
  EXPECT_LT(overlay->Items[0].Position.y, -1000000);
}

namespace {
uint8_t Invert(uint8_t v) { return uint8_t(255 - v); }
struct TInvertTransform : TColorTransform {
  TInvertTransform(TColorProfile* s, TColorProfile* d) : TColorTransform(s, d) {}
  void Apply(TBitmap* b) override {
    auto* sys = static_cast<TSysBitmap*>(b);
    for (int32_t y = 0; y < sys->Height(); ++y) ApplyRow(sys->ScanLine(y), sys->Format(), sys->Width());
  }
  // Inverts each byte of a pixel, which would include alpha in a 32-bit format; the lookup volume
  // it is applied to here is 24-bit.
  void ApplyRow(uint8_t* row, TPixelFormat* f, int32_t n) override {
    for (int32_t i = 0; i < n * f->BytesPerPixel; ++i) row[i] = Invert(row[i]);
  }
};
TColorTransform* InvertFactory(TColorProfile* s, TColorProfile* d) { return Create<TInvertTransform>(s, d); }

// Member initialisers run before the constructor body, so the old hook and size are captured
// before being replaced. The destructor also runs when a failed ASSERT leaves the test early.
// ColorManagementOff is not saved but simply set back to false.
struct TColorScope {
  TColorTransformFactory SavedFactory = ColorTransformFactoryHook;
  int32_t SavedSize = ColorLookupVolumeSize;
  TColorScope() {
    ColorTransformFactoryHook = &InvertFactory;
    // An edge of 4 keeps the volume small enough to check by hand: 4 columns by 4 × 4 = 16 rows.
    ColorLookupVolumeSize = 4;
  }
  ~TColorScope() {
    ColorTransformFactoryHook = SavedFactory;
    ColorLookupVolumeSize = SavedSize;
    ColorManagementOff = false;
  }
};
}  // namespace

TEST(Overlay, ColourManagedLogoIsGraded) {
  TColorScope scope;
  qvtest::TFakeAccessor files;
  files.Put(u"logo.png", MakeImage32(200, 100, [](int, int) { return 0xFF00FF00u; }));
  TColorProfile* dest = GetBuiltinColorProfile(u"AdobeRGB");
  ASSERT_TRUE(dest);
  Ref<TThirdSlide> overlay = MakeOverlay(files, Logo(7), nullptr, dest);
  TSysBitmap* volume = overlay->LogoVolume;
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->Width(), 4);
  EXPECT_EQ(volume->Height(), 16);
  EXPECT_EQ(volume->Format(), pfR8G8B8);
  // The identity passed through the transform: row i·4 + j, column k held f(i), f(j), f(k),
  // f(x) = 64x + 16x for an edge of 4.
  const uint8_t* row = volume->ScanLine(1 * 4 + 3);
  EXPECT_EQ(row[2 * 3 + 0], 255 - 80);
  EXPECT_EQ(row[2 * 3 + 1], 255 - 240);
  EXPECT_EQ(row[2 * 3 + 2], 255 - 160);
  EXPECT_EQ(volume->ScanLine(0)[0], 255);

  TRecordingCanvas canvas;
  overlay->Draw(&canvas);
  overlay->Draw(&canvas);
  EXPECT_EQ(canvas.GradesMade, 1);  // made once, updated on every draw
  // Both draws hand over the same volume, the one built during setup.
  EXPECT_EQ(canvas.Volumes, (std::vector<TBitmap*>{volume, volume}));
  ASSERT_EQ(canvas.Drawn.size(), 2u);
  EXPECT_TRUE(canvas.Drawn[1].Params.Grading);
  EXPECT_EQ(canvas.Drawn[1].Params.ColorGrade, overlay->LogoGrade);

  // A drawer without grading still draws the logo, ungraded.
  Ref<TThirdSlide> plain = MakeOverlay(files, Logo(7), nullptr, dest);
  TRecordingCanvas noGrade;
  // The canvas now returns null from CreateColorGrade, and the overlay has to cope with that while
  // drawing.
  noGrade.CanGrade = false;
  plain->Draw(&noGrade);
  ASSERT_EQ(noGrade.Drawn.size(), 1u);
  EXPECT_FALSE(noGrade.Drawn[0].Params.Grading);

  // Colour management off program-wide: no volume, no grading.
  ColorManagementOff = true;
  Ref<TThirdSlide> off = MakeOverlay(files, Logo(7), nullptr, dest);
  EXPECT_FALSE(off->LogoVolume);
  TRecordingCanvas offCanvas;
  off->Draw(&offCanvas);
  EXPECT_EQ(offCanvas.GradesMade, 0);
  ASSERT_EQ(offCanvas.Drawn.size(), 1u);
  EXPECT_FALSE(offCanvas.Drawn[0].Params.Grading);
}

// The overlay layer: what is drawn above the slides of a show — the show's logo and the
// border bars of the frame — in the live preview and in every encoded frame alike. The
// playback engine makes one per opened show, the encoder's per-frame renderer one per
// opened project.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Geometry.h"
#include "core/RefObject.h"
#include "render3d/Screen3D.h"
#include "slide_render/DrawItem.h"

namespace qv {

class TBitmap;
class TColorProfile;
class TImage;
class TIniFile;
class TProjectFileAccessor;
class TSysBitmap;
class TOverlayCanvas;
class T3DDrawer;

// Logo anchors, numbered as "opt_logo_pos" stores them.
enum TOverlayAnchor : int32_t {
  oaLeft = 0,
  oaTop,
  oaRight,
  oaBottom,
  oaCenter,
  oaLeftTop,
  oaRightTop,
  oaRightBottom,
  oaLeftBottom
};

// Position in percent of the half frame from its centre and alignment in percent of the
// half item, for an anchor and an offset in percent (any other anchor is the centre).
void AnchorOffsets(int32_t anchor, float offset, TFloatPoint& position, TFloatPoint& alignment);
// A w × h rectangle placed in the frame by position and alignment.
TRect PlaceRect(const TRect& frame, int32_t w, int32_t h, const TFloatPoint& position, const TFloatPoint& alignment);

// The colour-grade object of a lookup volume on the canvas's screen.
class TOverlayColorGrade : public TRefObject {
  QV_CLASS(TOverlayColorGrade, TRefObject)
 public:
  // Called before every graded draw with the canvas and the volume.
  virtual void Update(TOverlayCanvas* canvas, TBitmap* volume) = 0;
};

// The drawer's image parameters as the overlay sets them.
struct TOverlayImageParams {
  float Opacity = 100;  // percent
  bool Grading = false;
  TOverlayColorGrade* ColorGrade = nullptr;  // the grading input; not owned
};

// What the overlay asks of the slide drawer it draws on.
class TOverlayCanvas {
 public:
  virtual ~TOverlayCanvas() = default;
  virtual void GetView(TScreenView& view) = 0;
  virtual void SetView(const TScreenView& view) = 0;
  // The image with its top-left corner at position (frame pixels), scaled.
  virtual void DrawImage(TImage* image, const TOverlayImageParams& params, const TPoint& position,
                         const TFloatPoint& scale) = 0;
  // A new colour-grade object (one reference, the caller's), or nil when the drawer has none.
  virtual TOverlayColorGrade* CreateColorGrade() = 0;
  // Fills what lies outside the scene in the opaque colour.
  virtual void FillBorders(TFColorA color) = 0;
};

// The overlay's requests carried out by the slide drawer. The overlay places its items
// in the pixels of the show's frame; scale maps them to the drawer's current view.
class TOverlayDrawerCanvas : public TOverlayCanvas {
 public:
  TOverlayDrawerCanvas(T3DDrawer* drawer, const TFloatPoint& scale) : FDrawer(drawer), FScale(scale) {}
  void GetView(TScreenView& view) override;
  void SetView(const TScreenView& view) override;
  void DrawImage(TImage* image, const TOverlayImageParams& params, const TPoint& position,
                 const TFloatPoint& scale) override;
  // A grade through the drawer's lookup volumes; nil without a screen.
  TOverlayColorGrade* CreateColorGrade() override;
  void FillBorders(TFColorA color) override;

 private:
  T3DDrawer* FDrawer;
  TFloatPoint FScale;
};

// The root of the frame's draw tree, as far as the overlay needs it: the border bars.
class TOverlayRoot {
 public:
  virtual ~TOverlayRoot() = default;
  virtual void DrawBorderBars(TOverlayCanvas* canvas) = 0;
};

// The border bars of a frame: what lies outside the slides' content is filled with the
// show's bar colour ("opt_scr_hidercolor").
class TOverlayBorderBars : public TOverlayRoot {
 public:
  void DrawBorderBars(TOverlayCanvas* canvas) override;
  TFColorA Color = 0xFF000000;
};

struct TOverlayImageItem {
  TImage* Image = nullptr;  // one reference; nil draws nothing
  TOverlayImageParams Params;
  TPoint Position;
  TFloatPoint Scale{1, 1};  // from the image's size to its rectangle
};

// Logo rectangles beyond this side (or below one pixel) are not drawn: the size comes
// from the show's options.
constexpr int32_t kMaxOverlayItemSide = 32768;

class TThirdSlide : public TDrawItem {
  QV_CLASS(TThirdSlide, TDrawItem)
 public:
  // A new overlay (one reference, the caller's) for the show's accessor and options; the
  // root item and the accessor are not counted and must outlive it.
  static TThirdSlide* Setup(TProjectFileAccessor* accessor, TIniFile* options, TOverlayRoot* root,
                            TColorProfile* destProfile);
  void Destroy() override;

  // Appends an item for the image of the file, sized to size percent of the frame height,
  // placed by position and alignment; answers its index. An image that cannot be loaded or
  // a size outside 1..kMaxOverlayItemSide pixels gives an item without image.
  int32_t AddImageItem(const std::u16string& fileName, const TOverlayImageParams& params,
                       const TFloatPoint& position, const TFloatPoint& alignment, float size,
                       TColorProfile* destProfile);
  // Clears the draw-item flags (Changed, ContentChanged) the drawer reads.
  void Draw(TOverlayCanvas* canvas);
  // As a layer of the root item: through a canvas over the drawer.
  void DrawTo(T3DDrawer* drawer) override;

  TRect Frame;
  TOverlayRoot* Root = nullptr;
  Ref<TIniFile> Options;
  std::vector<TOverlayImageItem> Items;
  int32_t LogoIndex = -1;
  TProjectFileAccessor* Accessor = nullptr;
  TImage* LogoImage = nullptr;              // one reference
  TSysBitmap* LogoVolume = nullptr;         // R8G8B8, N × N²; owned
  TOverlayColorGrade* LogoGrade = nullptr;  // made on the first graded draw; owned
};

}  // namespace qv

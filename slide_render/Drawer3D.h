// The slide drawer: renders a tree of draw items onto one 3D screen (a window or the
// encoder's offscreen device). It owns the render-target pools, the named shader set,
// the stack of current shaders, the video frames it made, and routes an item through an
// off-screen layer when it is translucent or colour graded.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "render3d/BoxAntialiaser.h"
#include "render3d/RenderTargetPool.h"
#include "render3d/TexStore.h"
#include "render3d/Screen3D.h"
#include "render3d/ShaderQuad.h"
#include "slide_render/DrawItem.h"
#include "slide_render/EffectFactory.h"
#include "slide_render/GPUFilters.h"
#include "slide_render/Transitions.h"
#include "slide_render/YUVImage.h"

namespace qv {

// The named shaders, in the order of the drawer's fields.
enum TDrawerShader : int {
  dsUnsharp, dsVideoMask, dsColorGrading, dsColorGradeLinear, dsColorGradePrem, dsColorGradeLinearPrem,
  dsColorGradeVideo, dsColorGradeDeinter, dsColorGradeChromaKey, dsColorGradeChromaDeinter, dsColorGradeVideo2,
  dsMotionBlur, dsNormalMap, dsChromaMap, dsHeightMap, dsPremul4, dsPremul3, dsPremulInterval,
  // The drawer's own: video without grading when both lookups are the identity, and
  // opaque video of both kinds written without blending (alpha 1 over anything is the
  // source itself, so the target need not be read).
  dsVideoPlain, dsVideoPlainOpaque, dsColorGradeVideoOpaque, dsSolidOpaque, dsLayerPremul,
  DrawerShaderCount
};

struct TDrawerShaderInfo {
  const char* Name;
  int Table, Entry;
  uint8_t Blend;
  int32_t Params;
};
const TDrawerShaderInfo& DrawerShaderInfo(int shader);

// A rectangle placed in 3D: corner (x, y) at Origin + (x − Anchor.x)·AxisX + (y − Anchor.y)·AxisY.
struct TPlacement {
  T3DPoint Origin;
  TFloatPoint Anchor;
  T3DPoint AxisX{1, 0, 0}, AxisY{0, 1, 0};
};

struct TBoxDrawParams {
  uint8_t EdgeLeft = 0, EdgeTop = 0, EdgeRight = 0, EdgeBottom = 0;
  int32_t Kind = 8;
  TFColorA Color1 = 0xFF000000, Color2 = 0xFF000000;
  float Width = 1, Height = 1;
  float Opacity = 100;
  TColorGradeParams ColorGrade;
};

enum TFilteringMode : uint8_t { fm_Nearest = 0, fm_Bilinear = 1, fm_Default = 2 };

struct TImageDrawParams {
  uint8_t Antialias = 0;
  uint8_t Premultiplied = 0;
  float Opacity = 100;
  uint8_t Filtering = fm_Default;
  TFloatRect Crop;  // image pixels; empty = the whole image
  uint8_t Tinted = 0;
  TFColor TintColor;
  int32_t Level = 0;
  int32_t TileParam = 0;
  uint8_t KeyFlag = 0;
  int32_t KeyWidth = 0, KeyHeight = 0;
  float LodBias = 0;
  TColorGradeParams ColorGrade;
  int32_t ShaderMode = 0;  // 2: a height map drawn as a normal map
  uint8_t HasAlpha = 0;          // the picture carries an alpha channel
  int32_t RestoreAlpha = 0;      // alpha-restoring mode of masks and cut-outs
  TFColorA BorderColor = 0;      // the frame border's colour; 0 without a border
};

struct TVideoDrawParams {
  float Opacity = 100;
  uint8_t Antialias = 0;
  uint8_t Deinterlace = 0;  // 1 the field of even rows, 2 of odd rows
  TFloatRect Crop;          // pixels; empty = all
  uint8_t ChromaKey = 0;
  float KeyU = 0, KeyV = 0, KeyTolerance = 0;
  TColorGradeParams ColorGrade;  // lookups always present for video
  uint8_t Matrix = 0;            // 1 BT.2020, 2 BT.601, else BT.709
  uint8_t ChromaLocation = 0;    // of the chroma planes, FFmpeg's numbering; 0 (not said) is left
  // Clockwise quarter turns the frame is drawn with (0..3). A turned frame is a
  // permutation of its samples: its chroma is read where the output's own sites fall on
  // the plane's texels, not moved to the turned location's sites.
  uint8_t QuarterTurns = 0;
  double BlendFactor = 0;
};

// Limited-range coefficients (V→R, V→G, U→G, U→B).
extern const float YUVCoefficients709[4];
extern const float YUVCoefficients2020[4];

// How far (in chroma texels) the chroma samples of a location lie from the centres of
// their 2x2 luma blocks, which is where the plain half-size mapping samples them.
TFloatPoint ChromaShift(uint8_t location);
// The shift that puts the output's chroma sites (on a block's left, between its rows) on
// the centres of the chroma texels of a frame drawn turned clockwise by quarter turns
// (1..3); the location's own shift without a turn.
TFloatPoint TurnedChromaShift(uint8_t location, uint8_t quarterTurns);
// Unchanged at 100 or more; else alpha × percent / 100, truncated.
TFColorA ScaleAlpha(TFColorA color, float percent);
// Corner colours (top-left, top-right, bottom-left, bottom-right) of a gradient kind.
void BoxCornerColors(int32_t kind, TFColorA color1, TFColorA color2, TFColorA* corners);
TSize FitSizeInto(const TSize& size, const TSize& bounds);
TSize FitSizeCover(const TSize& size, const TSize& bounds);
TSize FitSizeInside(const TSize& size, const TSize& bounds);

// What the output pass can draw in place of the frame: while folding, an opaque fill and
// an opaque plain video quad as the frame's first draws, and a plain translucent layer
// laid on the frame last, are held back instead of drawn (in this order, each at most
// once), so the output's conversion pass reads them directly instead of a frame they
// were drawn onto.
struct THeldFrame {
  uint8_t HasFill = 0;
  TFColorA Fill = 0;  // opaque: the whole frame in one colour
  Ref<T3DYUV> Video;  // drawn with the plain video shader, opaque, no blending
  T3DPoint Corners[4];
  TFloatRect TexY, TexC;
  float Coef[4] = {};
  TScreenView VideoView;
  uint8_t VideoCovers = 0;  // the quad covers every pixel of the frame
  T3DTexture* ChromaPair = nullptr;  // the frame's U and V side by side, when current
  uint8_t TexelForTexel = 0;  // luma texels lie one on each pixel: the luma texel of a
  TPoint LumaOffset;          // pixel is the pixel's position plus LumaOffset
  TRenderTargetTexture* Layer = nullptr;  // one pool reference while held
  TFColorA LayerColor = 0;                // vertex colour: white with the layer's alpha
  TPoint LayerOffset;                     // the frame pixel of the layer's first texel
  bool Empty() const { return !HasFill && !Video && !Layer; }
};

class T3DDrawer : public TRefObject {
  QV_CLASS(T3DDrawer, TRefObject)
 public:
  explicit T3DDrawer(T3DScreen* screen);
  void Destroy() override;

  // Makes every missing named shader, then the render targets.
  void CreateShaders();
  void SetupRenderTargets();
  bool IsReady() const;

  bool Draw(TDrawItem* item, const TScreenView& view);
  bool DrawItemTree(TDrawItem* item);
  bool DrawContent(TDrawItem* item);
  bool BeginScene();
  bool EndScene();

  // Nested current shaders: nil pops.
  void SetShader(TShader* shader);
  TShader* Shader(int index) const { return index >= 0 && index < DrawerShaderCount ? Shaders[index] : nullptr; }
  void ClearRect(TFColorA color, const TRect& rect);
  TRect GetSceneRect() const;
  double GetScaleFactor() const;
  uint8_t GetCapabilityLevel() const;

  TScreenView MakeLocalView(const TScreenView& view) const;
  TScreenView MakeCenteredView(const TScreenView& view) const;
  void SetFrameView(const TPoint& offset);
  void SetRectView(const TFloatRect& rect, const TPoint& offset);

  // Back buffer into the bitmap when offscreen; true and nothing otherwise. A bitmap in
  // the back buffer's own format and size whose rows lie top first at one pitch is
  // filled by one read straight into its rows; others go through a converting copy.
  bool ReadBack(TBitmap* bitmap);
  // The back buffer as a new image (one reference, the caller's); nil when it cannot be read.
  TImage* CaptureImage();
  // Grows DirtyRect by the target pixels the projected quad (corners top-left,
  // top-right, bottom-left, bottom-right in scene units) can cover, while a pass runs.
  void ProjectQuad(const T3DPoint* corners);
  // A frame on this screen, removed from YUVFrames when freed (one reference, the caller's).
  T3DYUV* CreateYUV(int32_t width, int32_t height, bool rgbaMode, bool sixteenBit);

  // Primitives.
  void DrawImage(TImage* image, const TPlacement& placement, const TImageDrawParams& params);
  // Uploads an image's texture as DrawImage with these parameters would use it, so the
  // first draw does not wait for it; false when there is nothing to upload to. Without
  // parameters: the defaults with the image's own alpha flag.
  bool PreloadImage(TImage* image, const TImageDrawParams& params);
  bool PreloadImage(TImage* image);
  void DrawBox(const TPlacement& placement, const TBoxDrawParams& params);
  void DrawLine(const T3DPoint& origin, const TFloatPoint& a, const TFloatPoint& b, TFColorA color);
  void DrawFrameBorder(const TPlacement& placement, const TFloatPoint& border, const TFloatPoint& size,
                       TFColorA color, float opacity, bool antialias);
  void FillBorders(TFColorA color);
  // False when the frame has nothing to draw or its shader does not compile.
  bool DrawYUVFrame(T3DYUV* frame, const TPlacement& placement, const TVideoDrawParams& params);
  bool DrawYUVBlend(T3DYUV* frameA, T3DYUV* frameB, const TPlacement& placement, const TVideoDrawParams& params);
  // A texture drawn over the frame view at an offset, with a colour on all corners.
  void DrawTarget(TCustomTexture* texture, const TPoint& offset, TFColorA color);

  // Blur and sharpen passes of DrawItemTree.
  void DrawBlurred(TDrawItem* item, double amount);
  void BeginSharpen();
  void EndSharpen(double amount);

  // Motion blur: sub-frames drawn into MotionFrame are summed as (sum + frame × weight)
  // × scale; the end draws the sum.
  void BeginMotionFrame();
  void AddMotionFrame(float weight, float scale);
  void EndMotionBlur();
  // Text blur: what is drawn between the two is blurred by amount (scaled like item
  // blurs) over the scene rectangle, or the whole frame.
  void BeginTextBlur();
  void EndTextBlur(double amount, bool wholeFrame);

  // Content through a mask, over an optional tile image repeated under it: mode 0 the
  // mask's colours, mode 3 a soft threshold band of width strength.x / 100 moved through
  // the mask's brightness by the opacity; modes 1 and 2 displace the content by the
  // mask's normals (strength scales them; mode 2 shifts red, green and blue apart by shifts).
  void DrawMasked(TDrawItem* mask, TDrawItem* content, TImage* tile, float opacity, int32_t mode,
                  const TFloatPoint& strength, const T3DPoint& shifts = T3DPoint{});

  // Transitions: the slide change for a running transition (nil: from alone); view is
  // the slide layer's view, size the to layer's scene size.
  void DrawTransition(TDrawItem* from, TDrawItem* to, TTransitionRecord* transition, const TScreenView& view,
                      const TFloatPoint& size);
  TEffController* RenderItemToTarget(TDrawItem* item, bool extendEdges, const TScreenView& view);

  // Folding (see THeldFrame): from BeginFolding draws on the given surface may be held;
  // any other draw on it first draws what is held. EndFolding stops holding and reports
  // false when the surface was drawn on past the drawer since the last hold (the held
  // parts can then no longer be drawn in their place: the frame must be drawn again).
  void BeginFolding(T3DSurface* frame);
  bool EndFolding();
  // Draws what is held onto the current target (the frame) and forgets it; without
  // layerToo the layer stays held.
  void DrawHeld(bool layerToo = true);
  // Forgets what is held without drawing it.
  void DropHeld();
  THeldFrame Held;

  // Layers.
  TRenderTargetTexture* BeginLayer();
  void EndLayer();
  void DrawLayer(TRenderTargetTexture* target, uint8_t alpha, const TScreenView& view);

  std::recursive_mutex Lock;
  T3DScreen* Screen = nullptr;  // not owned
  Ref<TRenderTargetManager> LayerPool, MotionPool, SmallPool;
  // The opacity and grading layers: targets of the frame's own size, so that a layer
  // clears and composites no more than the frame.
  Ref<TRenderTargetManager> FramePool;
  Ref<TBoxAntialiaser> BoxAntialiaser;
  Ref<TTextureSource> TextureSource;
  Ref<TShaderQuad> Quad;
  TScreenView CurrentView;
  double ScaleX = 1, ScaleY = 1;
  int32_t DrawDepth = 0;
  uint8_t InPass = 0;
  T3DPoint Eye;
  TShader* Shaders[DrawerShaderCount] = {};
  TRect FrameRect;
  uint8_t InTransition = 0;
  std::vector<T3DYUV*> YUVFrames;  // not owned
  std::vector<TShader*> ShaderStack;
  uint8_t Offscreen = 0;
  // Video frames made from now on keep their planes in memory too (see T3DYUV).
  uint8_t KeepVideoPlanes = 0;
  TScreenView MotionView, BlurView, SharpenView;
  TRect DirtyRect;
  TFloatPoint ReferenceSize;
  TRenderTargetTexture* SharpenTarget = nullptr;  // one reference while a sharpen runs
  TRenderTargetTexture* TextBlurTarget = nullptr;  // one reference while a text blur runs
  Ref<TBlurFilter> BlurFilter;
  Ref<TNormalMapEnlargeFilter> NormalMapEnlargeFilter;
  Ref<TDirectionBlurFilter> DirectionBlurFilter;
  TScreenView EffectView;
  Ref<TCustomD3DEffecter> Effecter;
  TDrawItem* EffectItem = nullptr;  // not owned
  TRenderTargetTexture* MotionFrame = nullptr;  // one reference each while a motion blur runs
  TRenderTargetTexture* MotionSum = nullptr;

 private:
  // A pooled target made the render target and cleared; the pop restores the view the
  // screen had before the push.
  TRenderTargetTexture* PushTarget(TRenderTargetManager* pool, TFColorA clear);
  void PopTarget();
  std::vector<TScreenView> FPushedViews;
  uint8_t FTextBlurOuterPass = 0;
  TRect FTextBlurOuterDirty;
  void FrameDestroyed(T3DYUV* frame);
  bool DrawThroughLayer(TDrawItem* item);
  // Lays a frame-sized layer over the current target at an offset (grading optional).
  void CompositeLayer(TRenderTargetTexture* target, TFColorA color, const TPoint& offset, TColorGradeParams g);
  bool DrawPlainVideo(T3DYUV* frame, const T3DPoint* corners, const TFloatRect& ty, const TFloatRect& tc,
                      const float* coef, TFColorA color);
  // Folding: true while the current target is the folded frame; the fill and the video
  // are only held while nothing was drawn on the frame yet.
  bool Folding() const;
  // Before a draw that may land on the frame: draws what is held and stops holding.
  void Touch();
  bool CoversTarget(const T3DPoint* corners) const;
  // Whether the projected quad lays the crop's texels one on each target pixel; offset:
  // texel minus pixel.
  bool TexelForTexel(const T3DPoint* corners, const TFloatRect& crop, TPoint& offset) const;
  // A layer's clear waits for the layer's first draw, which makes it needless when it
  // covers the layer opaquely (only while folding, whose check sees draws past the
  // drawer: they would land on the uncleared layer).
  void DeferClear(TFColorA color);
  void ResolveClear(bool needed);
  T3DSurface* FClearTarget = nullptr;  // not owned
  TFColorA FClearColor = 0;
  uint32_t FClearSerial = 0;
  uint8_t FFoldMissed = 0;
  T3DSurface* FFoldTarget = nullptr;  // not owned; nil when not folding
  uint8_t FFrameDrawn = 0;
  uint32_t FFoldSerial = 0;
  // Selects a named shader with its parameters for a quad of this drawer.
  bool SelectShader(int shader, const std::vector<std::vector<float>>& params);
  void Corners(const TPlacement& p, float w, float h, T3DPoint* out) const;
  // A grading's two lookups at texture stages stage and stage + 1 for the selected
  // shader's draws; false when the grading has none.
  bool BindLookups(const TColorGradeParams& g, int32_t stage);
  void UnbindLookups(int32_t stage);
  // Mask modes 1 and 2: takes over the content target c.
  void DrawDisplaced(TDrawItem* mask, TRenderTargetTexture* c, TRenderTargetTexture* m, float opacity, int32_t mode,
                     const TFloatPoint& strength, const T3DPoint& shifts, const TScreenView& saved);
  // Corners through ProjectQuad.
  void ProjectedCorners(const TPlacement& p, float w, float h, T3DPoint* out);
};

}  // namespace qv

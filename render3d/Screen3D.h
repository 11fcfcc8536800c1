// The 3D screen: the application-side owner of everything drawn on one draw device —
// its renderer, the view and its transforms, the render-target stack, the triangle
// batches and their mix shaders, and the screen objects (textures, shaders, vertex
// batches) that release their device resources when the device goes and make them
// again on next use. Also the perspective helpers and the frame pacing.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/Geometry.h"
#include "imaging/SysBitmap.h"
#include "render3d/Dev3DCore.h"

namespace qv {

class T3DScreen;
class TCustomTexture;
class TShader;
class TVertexBuffer;

// Eye distance factor: tan(π/6) (a 60-degree vertical field of view); 0.5 until
// InitScreen3D runs.
extern double DepthFactor;

// Projects p onto z = 0 as seen from the eye.
T3DPoint PerspectiveProject(const T3DPoint& p, const T3DPoint& eye, double depthFactor);
// True when the eye (z divided by the depth factor) lies on the negative side of the
// frame's plane, in the frame's own axes.
bool IsFrontFacing(const TBasis3F& frame, const T3DPoint& eye);
// The point of a 3D frame (origin, axes X and Y) that projects onto q (on z = 0).
T3DPoint UnprojectToPlane(const T3DPoint& q, const TBasis3F& frame, const T3DPoint& eye, double depthFactor);
// Bounds of the monitor overlapping the rectangle most (the first on ties); monitor 0
// when none overlaps.
TRect GetLargestOverlapMonitorRect(const TRect& rect);
// Each target pixel the average of its 2 × 2 block when the target is exactly half the
// source; otherwise a bilinear resize.
void HalveBitmap32(TBitmap* source, TBitmap* target);
// Milliseconds between presents for a display refresh rate.
int32_t FrameIntervalForRate(int32_t rate);
// 0 Intel, 1 NVIDIA, 2 AMD, 3 other, from a PCI vendor id.
int32_t GPUClassOfVendor(int32_t vendor);
int32_t GetGPUClass();
// The process-wide engine, made on first use through the engine factory.
T3DEngine* GetEngine3D();
void FreeEngine3D();

// The view: viewport (pixels of the target), the source rectangle onto which the
// scene area of ScaleSize units is mapped, the origin and two shifts.
struct TScreenView {
  TRect Viewport;
  TFloatRect SourceRect;
  TFloatPoint ScaleSize;
  TFloatPoint Origin;
  double ShiftX = 0, ShiftY = 0;
};

// Keeps a screen's object list alive for objects that outlive the screen.
class TScreenObjectLock : public TRefObject {
  QV_CLASS(TScreenObjectLock, TRefObject)
 public:
  std::recursive_mutex Mutex;
};

// Anything owning device resources of a screen.
class T3DObject : public TRefObject {
  QV_CLASS(T3DObject, TRefObject)
 public:
  explicit T3DObject(T3DScreen* screen);
  void AfterConstruction() override;
  void Destroy() override;
  virtual void ReleaseDeviceObjects() = 0;

  T3DScreen* Screen = nullptr;  // not counted; nil once the screen is gone
  int32_t Index = -1;
  Ref<TScreenObjectLock> Lock;
};

// Next power of two, at least 32.
int32_t TextureExtent(int32_t size);

// A view over the rows of another 32-bit system bitmap, declared premultiplied
// (A8r8g8b8): straight pixels copied into it through the bitmap copy operations are
// premultiplied on the way in. Nil or non-32-bit bitmaps give an empty view.
class TSysBitmapPrem : public TSysBitmap {
  QV_CLASS(TSysBitmapPrem, TSysBitmap)
 public:
  explicit TSysBitmapPrem(TSysBitmap* over);
};

class TCustomTexture : public T3DObject {
  QV_CLASS(TCustomTexture, T3DObject)
 public:
  explicit TCustomTexture(T3DScreen* screen) : T3DObject(screen) {}
  void Destroy() override;
  void ReleaseDeviceObjects() override;
  // Made on first use and filled from Paint; nil when it cannot be made.
  virtual T3DTexture* GetDeviceTexture();
  virtual void SetSize(int32_t width, int32_t height);
  // Draws the content into the level-0 bitmap (top row first).
  virtual void Paint(TBitmap* level) = 0;
  virtual void FillLevels();
  virtual bool IsValid();
  void SetKind(uint8_t kind);
  void SetPremultiplied(bool premultiplied);
  void SetMipmapped(bool mipmapped);
  // The rectangle of a level as a bitmap to fill; uploaded by UnlockLevel.
  TBitmap* LockLevel(const TRect& rect, int32_t level);

  Ref<T3DTexture> DeviceTexture;
  uint8_t Kind = 0;
  TSize Size, TextureSize;
  double InvTextureWidth = 0, InvTextureHeight = 0;
  bool Mipmapped = false;
  double SamplingBias = 0;
  bool EverMipmapped = false;
  bool Premultiplied = false;
  bool Filled = false;
  bool PointFilter = false;
  uint8_t Opacity = 255;
  // The premultiplying view Paint draws into for a premultiplied texture; made once.
  Ref<TSysBitmapPrem> PremView;
};

// Copies a w × h block of 32-bit pixels from (sx, sy) of src to the top-left of dst as
// they are (premultiplied stays premultiplied), except that straight pixels copied into
// a premultiplied bitmap are premultiplied; other formats convert.
void CopyPixels32(TBitmap* dst, TBitmap* src, int32_t sx, int32_t sy, int32_t w, int32_t h);

// A texture painted from a bitmap (copied at its top-left corner).
class TBitmapTexture : public TCustomTexture {
  QV_CLASS(TBitmapTexture, TCustomTexture)
 public:
  TBitmapTexture(T3DScreen* screen, TBitmap* source, bool premultiplied);
  void Destroy() override;
  void Paint(TBitmap* level) override;
  Ref<TBitmap> Source;
};

// Base of the lookup textures (colour grading): one device texture made by the subclass.
class TCustomColoringTexture : public T3DObject {
  QV_CLASS(TCustomColoringTexture, T3DObject)
 public:
  explicit TCustomColoringTexture(T3DScreen* screen) : T3DObject(screen) {}
  void ReleaseDeviceObjects() override { DeviceTexture = nullptr; }
  virtual T3DTexture* GetDeviceTexture() = 0;
  Ref<T3DTexture> DeviceTexture;
};

// A pixel shader with its blend kind (0 straight alpha, 1 premultiplied, 2 copy).
class TShader : public T3DObject {
  QV_CLASS(TShader, T3DObject)
 public:
  TShader(T3DScreen* screen, std::string entry, uint8_t blendKind, int32_t paramCount);
  void ReleaseDeviceObjects() override;
  // Compiles the device shader when the screen is ready and it is missing.
  TDrawOperator* GetDeviceShader();

  std::string Entry;
  Ref<TDrawOperator> DeviceShader;
  uint8_t BlendKind;
  int32_t ParamCount;
};

// Mode bits of the mix shaders.
enum : uint8_t { mmTextured = 1, mmColor = 2, mmAlpha = 4 };

// A CPU-side batch of triangles with one set of textures.
class TVertexBuffer : public T3DObject {
  QV_CLASS(TVertexBuffer, T3DObject)
 public:
  // 16-bit indices: a list holds at most 65,535 vertices.
  static constexpr int32_t MaxTriangles = 65535 / 3;
  explicit TVertexBuffer(T3DScreen* screen);
  void Destroy() override;
  void ReleaseDeviceObjects() override;
  void EnsureCapacity(int32_t triangles, int32_t textureCount);
  void SetTextures(TCustomTexture* const* textures, int32_t count);
  // Texture coordinates in texels (one pair per texture); colours 0xAARRGGBB.
  void AddTriangle(const T3DPoint* positions, const TFloatPoint* const* texCoords, const TFColorA* colors);
  // A vertex as AddTriangle makes it for the textures set now (texels scaled to the
  // textures' extents), for shapes that share corners among their triangles.
  TVertexParams MakeVertex(const T3DPoint& position, const TFloatPoint* texCoords, TFColorA color) const;
  void AddTriangle(const TVertexParams& a, const TVertexParams& b, const TVertexParams& c);
  void Flush();
  int32_t TriangleCount() const { return Count; }

  Ref<T3DVertexList> DeviceList;
  int32_t Capacity = 0, Limit = 0, Count = 0;
  std::vector<TCustomTexture*> Textures;  // counted references
  std::vector<TVertexParams> Vertices;
  bool ColorUsed = true;
  bool PremultipliedOutput = false;
  // Draws handed to the renderer (for tests and the benchmark).
  int64_t DrawCalls = 0;

 private:
  void ClearTextures();
  bool MakeDeviceList();
};

// The antialiasing grid: 4 × 4 points row by row; 5, 6, 9, 10 are the quad's corners.
struct TAntialiasGrid {
  T3DPoint Points[16];
  TFloatPoint Tex[16];
};

enum : uint8_t { emLeft = 1, emTop = 2, emRight = 4, emBottom = 8 };

class TScreenEvent;

class T3DScreen : public TRefObject {
  QV_CLASS(T3DScreen, TRefObject)
 public:
  T3DScreen();
  void Destroy() override;

  void SetDevice(TDrawDevice* device);
  void CreateRenderer();
  bool IsReady() const;
  TDrawDevice* Device() const { return FDevice; }
  T3DRenderer* Renderer() const { return FRenderer.Get(); }

  bool BeginDraw();
  bool EndDraw(bool present);
  // Shows the rectangle (only it changed since the last present). Flag 1 paces to the
  // frame interval by sleeping; 0 presents at once.
  bool Present(const TRect& rect, int32_t flag);
  void Clear(TFColorA color, bool withDepth);
  void ClearRect(TFColorA color, const TRect& rect);
  TRect GetTargetRect();

  void GetView(TScreenView& view) const { view = FView; }
  void SetView(const TScreenView& view);
  // Pushes a texture's level-0 surface as the target, or pops with nil (the back
  // buffer is never popped).
  void SetRenderTarget(TCustomTexture* texture, int32_t x, int32_t y, bool flag);
  // Several targets at once; the first is pushed on the stack.
  void SetRenderTargets(T3DSurface* const* surfaces, int32_t count, bool flag);
  int32_t TargetDepth() const { return int32_t(FTargets.size()); }
  TPoint TargetOffset() const { return FTargetOffset; }

  // The mix shader for a mode and the premultiplied flag of the first texture.
  TShader* GetMixShader(uint8_t mode, T3DTexture* const* textures, int32_t count);

  void DrawQuad(TCustomTexture* const* textures, int32_t count, const TRect* rects, const T3DPoint& origin,
                TFloatPoint pivot, const T3DPoint& u, const T3DPoint& v, const TFColorA* colors);
  void DrawTexture(TCustomTexture* texture, const T3DPoint& origin, TFloatPoint pivot, const T3DPoint& u,
                   const T3DPoint& v, const TRect& rect);
  // p0 top-left, p1 top-right, p2 bottom-left, p3 bottom-right.
  void FillColorQuad(const T3DPoint* points, const TFColorA* colors);
  void CalcAntialiasGrid(TAntialiasGrid& grid, const TBasis3F& frame, TFloatPoint pivot, const T3DPoint& eye,
                         const TFloatRect& rect, uint8_t& edgeMask);
  // colors: top-left, top-right, bottom-left, bottom-right. Texture coordinates of the
  // grid are texels, as for DrawQuad.
  void DrawAntialiasedQuad(TCustomTexture* const* textures, int32_t count, const TAntialiasGrid& grid,
                           const TFColorA* colors, uint8_t edgeMask);

  // Object list (guarded by ObjectLock).
  void AddObject(T3DObject* object);
  void RemoveObject(T3DObject* object);
  void ReleaseObjects();
  int32_t ObjectCount();
  T3DObject* ObjectAt(int32_t index);

  Ref<TScreenObjectLock> ObjectLock;
  int32_t FrameInterval = 15;
  uint32_t FrameCounter = 0;
  TVertexBuffer* GridBuffer = nullptr;
  TVertexBuffer* QuadBuffer = nullptr;
  double UnitsPerPixelX = 1, UnitsPerPixelY = 1;
  TScreenEvent* Events = nullptr;

 private:
  friend class TDeviceKilledMessenger;
  void DeviceLost(T3DRenderer* renderer);
  void SyncDeviceBounds();
  TRect DeviceBoundsOf(TDrawDevice* device) const;
  void PushCurrentTarget();

  struct TTargetEntry {
    Ref<T3DSurface> Surface;
    TPoint Offset;
  };
  Ref<T3DRenderer> FRenderer;
  TDrawDevice* FDevice = nullptr;
  TRefObject* FMessenger = nullptr;
  TRect FDeviceRect;
  bool FFullMonitor = false;
  TWindowHandle FWindow = 0;
  TPoint FTargetOffset;
  std::vector<TTargetEntry> FTargets;
  TScreenView FView;
  double FInvW = 0, FInvH = 0, FCenterX = 0, FCenterY = 0;
  bool FReady = false;
  int32_t FNesting = 0;
  uint32_t FLastPresent = 0;
  TShader* FMixShaders[7] = {};
  std::vector<T3DObject*> FObjects;
};

// A callback told when the screen's device objects are lost (code 1).
class TScreenEvent : public TRefObject {
  QV_CLASS(TScreenEvent, TRefObject)
 public:
  explicit TScreenEvent(T3DScreen* screen);
  void Destroy() override;
  void Notify(int32_t code, int32_t value);
  T3DScreen* Screen = nullptr;
  TScreenEvent* Next = nullptr;
  TMethod<void(T3DScreen*, int32_t, int32_t)> Callback;
};

void InitScreen3D();
void FinalizeScreen3D();

}  // namespace qv

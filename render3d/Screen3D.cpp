/*
 * Implements the drawing layer between the scene and the engine's renderer: a screen holds the
 * renderer for one device, batches triangles in two vertex buffers and keeps a stack of render
 * targets. Textures, shaders and buffers list themselves with their screen, make their device side
 * on demand and drop it in ReleaseDeviceObjects, so they can outlast a renderer. A frame runs from
 * BeginDraw through views, targets and quads to EndDraw, and nested pairs are only counted.
 * ObjectLock guards the object list, and a separate mutex guards the one engine.
 */
#include "render3d/Screen3D.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Screen.h"
#include "core/SysUtils.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"
#include "render3d/DX11Classes.h"
#include "render3d/DX11EngineShaders.h"

namespace qv {

// Scales scene depth before it is set against the eye distance; projection, facing test and view
// matrix must all use the same value.
double DepthFactor = 0.5;

namespace {
std::mutex GEngineMutex;
T3DEngine* GEngine = nullptr;
}  // namespace

T3DEngine* GetEngine3D() {
  std::lock_guard<std::mutex> lock(GEngineMutex);
  // Made under the lock so that two first callers cannot create two engines. A factory that yields
  // null is tried again on the next call.
  if (!GEngine && EngineFactory) GEngine = EngineFactory();
  return GEngine;
}

void FreeEngine3D() {
  std::lock_guard<std::mutex> lock(GEngineMutex);
  TRefObject::Free(GEngine);
  GEngine = nullptr;
}

// Points at z = 0 stay where they are. With the eye at (0, 0, -100) and factor 0.5, the point (10,
// 0, 200) has d = 200 and lands at x = 5, half as far from the axis.
T3DPoint PerspectiveProject(const T3DPoint& p, const T3DPoint& eye, double depthFactor) {
  const double d = double(p.z) * depthFactor - eye.z;
  // A point level with the eye has no projection; a large finite factor avoids the division by
  // zero.
  const double r = std::fabs(d) < 1e-6 ? 1000000.0 : 1.0 / d;
  return T3DPoint{float(eye.x + (double(eye.x) - p.x) * eye.z * r), float(eye.y + (double(eye.y) - p.y) * eye.z * r),
                  0};
}

bool IsFrontFacing(const TBasis3F& frame, const T3DPoint& eye) {
  // The eye's z is in scaled depth, so it is divided by DepthFactor to match the frame's
  // coordinates.
  const T3DPoint e{eye.x, eye.y, float(eye.z / DepthFactor)};
  const T3DPoint d = Point3FSubtract(frame.Origin, e);
  // Third coordinate of d in the axes (X, Y, Z): Cramer's rule.
  const T3DPoint &a = frame.AxisX, &b = frame.AxisY, &c = frame.AxisZ;
  const double det = double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
                     double(b.x) * (double(a.y) * c.z - double(a.z) * c.y) +
                     double(c.x) * (double(a.y) * b.z - double(a.z) * b.y);
  // Linearly dependent axes span no volume, so no side can be told.
  if (det == 0) return false;
  const double num = double(a.x) * (double(b.y) * d.z - double(b.z) * d.y) -
                     double(b.x) * (double(a.y) * d.z - double(a.z) * d.y) +
                     double(d.x) * (double(a.y) * b.z - double(a.z) * b.y);
  return num / det < 0;
}

// Reverses PerspectiveProject by cutting the ray from the eye through q with the frame's plane. k
// takes the place of the depth factor, and the returned z is already multiplied by it: for a plane
// facing the eye at z = 200, with k = 0.5 and the eye at (0, 0, -100), q.x = 5 gives x = 10 and z
// = 100.
T3DPoint UnprojectToPlane(const T3DPoint& q, const TBasis3F& frame, const T3DPoint& eye, double k) {
  const T3DPoint n = CrossProduct3F(frame.AxisX, frame.AxisY);
  // Depth is stretched by k while x and y are not, so the normal needs the opposite scaling;
  // multiplying its x and y by k does that up to length.
  const double nx = n.x * k, ny = n.y * k, nz = n.z;
  double f = eye.z != 0 ? ((double(q.x) - eye.x) * nx + (double(q.y) - eye.y) * ny) / (-double(eye.z)) + nz : nz;
  // The ray runs along the plane here, and the small divisor keeps the result finite.
  if (std::fabs(f) < 1e-6) f = 1e-6;
  const T3DPoint& o = frame.Origin;
  const double z = (double(o.z) * nz * k + (double(o.y) - q.y) * ny + (double(o.x) - q.x) * nx) / f;
  // An eye at z = 0 is taken as a parallel projection, where x and y pass through unchanged.
  const double s = eye.z != 0 ? (z - eye.z) / (-double(eye.z)) : 1;
  return T3DPoint{float((double(q.x) - eye.x) * s + eye.x), float((double(q.y) - eye.y) * s + eye.y), float(z)};
}

TRect GetLargestOverlapMonitorRect(const TRect& rect) {
  TScreen* screen = qv::Screen();
  TRect r;
  if (!screen) return r;
  TScreen::TMonitor* m = screen->MonitorFromRect(rect);
  if (!m) m = screen->GetMonitor(0);
  if (m) m->GetBoundsRect(r);
  return r;
}

void HalveBitmap32(TBitmap* source, TBitmap* target) {
  if (!source || !target) return;
  // Only an exact half can use the 2 x 2 average: a source 5 wide with a target 2 wide goes to the
  // general resize.
  const bool half = target->Width() * 2 == source->Width() && target->Height() * 2 == source->Height();
  if (!half || !source->Is<TSysBitmap>() || !target->Is<TSysBitmap>() || source->Format()->BytesPerPixel != 4 ||
      target->Format()->BytesPerPixel != 4) {
    ResizeBitmap(target, source);
    return;
  }
  auto* s = static_cast<TSysBitmap*>(source);
  auto* d = static_cast<TSysBitmap*>(target);
  for (int32_t y = 0; y < d->Height(); ++y) {
    const uint8_t* s0 = s->ScanLine(2 * y);
    const uint8_t* s1 = s->ScanLine(2 * y + 1);
    uint8_t* o = d->ScanLine(y);
    for (int32_t x = 0; x < d->Width() * 4; ++x) {
      // Steps two source pixels for each target pixel and keeps the channel: x = 5 gives c = 9,
      // channel 1 of source pixel 2, and c + 4 is the same channel of pixel 3.
      const int32_t c = (x / 4) * 8 + x % 4;
      o[x] = uint8_t((s0[c] + s0[c + 4] + s1[c] + s1[c + 4]) >> 2);
    }
  }
}

// Gives the milliseconds between frames, one short of the full period above 60 Hz: 144 gives 1000
// / 144 - 1 = 5. A rate below 1 counts as 60, and the result is at least 1.
int32_t FrameIntervalForRate(int32_t rate) {
  if (rate < 1) rate = 60;
  if (rate <= 60) return 15;
  return std::max(1000 / rate - 1, 1);
}

int32_t GPUClassOfVendor(int32_t vendor) {
  switch (vendor) {
    case 0x1002:
    case 0x1022: return 2;
    case 0x10DE: return 1;
    case 0x163C:
    case 0x8086:
    case 0x8087: return 0;
    default: return 3;
  }
}

int32_t GetGPUClass() {
  T3DEngine* e = GetEngine3D();
  // Without an engine the vendor is 0, which falls into the default class 3.
  return GPUClassOfVendor(e ? e->GetAdapterInt("Vendor", 0) : 0);
}

// Gives the device extent for a content size: 20 becomes 32 and 100 becomes 128.
int32_t TextureExtent(int32_t size) { return size < 32 ? 32 : int32_t(NextPowerOfTwo(uint32_t(size))); }

namespace {
bool Is32BitSys(TSysBitmap* b) { return b && b->Format() && b->Format()->BytesPerPixel == 4; }
}  // namespace

// Looks at the rows of the other bitmap instead of holding pixels of its own. A null bitmap, or
// one without 4 bytes per pixel, gives an empty view.
TSysBitmapPrem::TSysBitmapPrem(TSysBitmap* over)
    : TSysBitmap(Is32BitSys(over) ? over->Size() : TSize{}, pfA8r8g8b8,
                 Is32BitSys(over) ? over->ScanLines() : TScanLines(), Is32BitSys(over) ? over->Pitch() : 0) {}

// ---- T3DObject ------------------------------------------------------------------

T3DObject::T3DObject(T3DScreen* screen) : Screen(screen) {
  // The object keeps the lock itself, because its Destroy must still be able to take it after the
  // screen has gone.
  if (screen) Lock = screen->ObjectLock;
}

// Listed only once fully constructed: the drawing thread walks the list (and calls the
// objects' virtual operations) while loader threads are still making theirs.
void T3DObject::AfterConstruction() {
  TRefObject::AfterConstruction();
  if (Screen) Screen->AddObject(this);
}

// Leaves the list before releasing: a thread walking the list (a device loss releasing
// every object) must not reach an object whose device objects are being released here.
void T3DObject::Destroy() {
  if (Lock) {
    std::lock_guard<std::recursive_mutex> g(Lock->Mutex);
    // Screen is read under the lock, since a screen being destroyed clears it under the same lock.
    if (Screen) Screen->RemoveObject(this);
  }
  ReleaseDeviceObjects();
  Lock = nullptr;
  TRefObject::Destroy();
}

// ---- TCustomTexture ---------------------------------------------------------------

void TCustomTexture::Destroy() { T3DObject::Destroy(); }

void TCustomTexture::ReleaseDeviceObjects() {
  // Reset together with the texture so that the next device texture is painted again.
  Filled = false;
  DeviceTexture = nullptr;
}

// Content size and device extent differ: 100 x 20 is stored in 128 x 32. The inverse extents turn
// pixel positions into texture coordinates, so they must change together with TextureSize.
void TCustomTexture::SetSize(int32_t width, int32_t height) {
  if (Size.cx == width && Size.cy == height) return;
  ReleaseDeviceObjects();
  Size = TSize{width, height};
  TextureSize = TSize{TextureExtent(width), TextureExtent(height)};
  InvTextureWidth = TextureSize.cx >= 1 ? 1.0 / TextureSize.cx : 0;
  InvTextureHeight = TextureSize.cy >= 1 ? 1.0 / TextureSize.cy : 0;
}

void TCustomTexture::SetKind(uint8_t kind) {
  // The kind is fixed when the device texture is created, so the old one cannot be reused.
  ReleaseDeviceObjects();
  Kind = kind;
}

void TCustomTexture::SetPremultiplied(bool premultiplied) {
  Premultiplied = premultiplied;
  if (DeviceTexture) DeviceTexture->Premultiplied = premultiplied;
}

void TCustomTexture::SetMipmapped(bool mipmapped) {
  if (Mipmapped == mipmapped) return;
  // A texture filled before its first use of mipmaps was made with a single level and has to be
  // rebuilt; later switches keep the device texture.
  if (Filled && !EverMipmapped) ReleaseDeviceObjects();
  Mipmapped = mipmapped;
  EverMipmapped = EverMipmapped || mipmapped;
}

// Creates the device texture on first use and fills it when needed. The result is null while the
// screen is not ready or the size is empty, and callers simply ask again later.
T3DTexture* TCustomTexture::GetDeviceTexture() {
  if (!DeviceTexture && Size.cx > 0 && Size.cy > 0 && Screen && Screen->IsReady()) {
    DeviceTexture = Ref<T3DTexture>::Adopt(Screen->Renderer()->CreateTexture(Kind, Size, TextureSize, Mipmapped));
    if (DeviceTexture) DeviceTexture->Premultiplied = Premultiplied;
    Filled = false;
  }
  // A fill that failed leaves Filled false, so it is tried again on the next call.
  if (DeviceTexture && !Filled) FillLevels();
  return DeviceTexture.Get();
}

bool TCustomTexture::IsValid() { return GetDeviceTexture() != nullptr; }

TBitmap* TCustomTexture::LockLevel(const TRect& rect, int32_t level) {
  if (!DeviceTexture) return nullptr;
  TRect r{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, TextureSize.cx),
          std::min(rect.bottom, TextureSize.cy)};
  // Nothing is left after clipping to the device extent, so no lock is taken.
  if (r.right <= r.left || r.bottom <= r.top) return nullptr;
  T3DSurface* s = DeviceTexture->GetSurface(level);
  return s ? s->LockRect(r, 0) : nullptr;
}

// Locks the levels from the largest down, paints the first, halves each further one from the level
// before it, then unlocks them all. A failure resets Filled so that a later GetDeviceTexture
// repeats the work.
void TCustomTexture::FillLevels() {
  if (Filled || !DeviceTexture) return;
  // Set before painting, so that a GetDeviceTexture call made while painting does not start a
  // second fill.
  Filled = true;
  // Textures of these kinds are not painted here; render targets get theirs from this set.
  if (Kind == 1 || Kind == 2 || Kind == 3 || Kind == 6) return;
  // Mipmapped can be off while the device texture still has several levels, and then only the
  // first is filled.
  const int32_t levels = Mipmapped ? std::max(DeviceTexture->GetLevelCount(), 1) : 1;
  const int32_t W = Size.cx, H = Size.cy;
  std::vector<TBitmap*> locked;
  for (int32_t d = 0; d < levels; ++d) {
    // Level content sits at the top-left corner (row 0 is the top of the image).
    TBitmap* b = LockLevel(TRect{0, 0, std::max(W >> d, 1), std::max(H >> d, 1)}, d);
    if (!b) {
      Filled = false;
      break;
    }
    if (d == 0) {
      if (Premultiplied && b->Is<TSysBitmap>() && b->Format()->BytesPerPixel == 4) {
        auto* level = static_cast<TSysBitmap*>(b);
        // The view is made once and pointed at the newly locked rows on each fill.
        if (!PremView) PremView = MakeRef<TSysBitmapPrem>(level);
        PremView->SetScanLines(level->Size(), pfA8r8g8b8, level->ScanLines(), level->Pitch());
        Paint(PremView.Get());
        PremView->SetScanLines(TSize{}, pfA8r8g8b8, TScanLines(), 0);  // the rows go with the unlock
      } else {
        Paint(b);
      }
    } else {
      // Reads the previous level, which is why no level may be unlocked inside this loop.
      HalveBitmap32(locked.back(), b);
    }
    locked.push_back(b);
  }
  for (int32_t d = int32_t(locked.size()) - 1; d >= 0; --d) {
    // Looked up again for each level, because a release during painting would have cleared
    // DeviceTexture.
    T3DSurface* s = DeviceTexture ? DeviceTexture->GetSurface(d) : nullptr;
    if (!s || !s->UnlockRect(locked[d])) {
      Filled = false;
      // A bitmap that was not handed back through the unlock is freed here.
      TRefObject::Free(locked[d]);
    }
  }
}

TBitmapTexture::TBitmapTexture(T3DScreen* screen, TBitmap* source, bool premultiplied)
    : TCustomTexture(screen), Source(source) {
  Premultiplied = premultiplied;
  // The size is read once, here; the pixels are read later, when the texture is filled.
  if (source) SetSize(source->Width(), source->Height());
}

void TBitmapTexture::Destroy() {
  Source = nullptr;
  TCustomTexture::Destroy();
}

void CopyPixels32(TBitmap* dst, TBitmap* src, int32_t sx, int32_t sy, int32_t w, int32_t h);

void TBitmapTexture::Paint(TBitmap* level) {
  if (Source) CopyPixels32(level, Source.Get(), 0, 0, Source->Width(), Source->Height());
}

// Copies 32-bit pixels as they are (premultiplied stays premultiplied); other formats
// convert through the bitmap copy.
void CopyPixels32(TBitmap* dst, TBitmap* src, int32_t sx, int32_t sy, int32_t w, int32_t h) {
  // Clips to both bitmaps; the target is written from its top-left corner, and sx and sy are
  // expected not to be negative.
  w = std::min({w, dst->Width(), src->Width() - sx});
  h = std::min({h, dst->Height(), src->Height() - sy});
  if (w <= 0 || h <= 0) return;
  // Needed only when straight alpha goes into a premultiplied target; doing it to premultiplied
  // pixels would darken them twice.
  const bool premultiply = dst->Format()->Premultiplied && src->Format()->HasAlpha && !src->Format()->Premultiplied;
  if (src->Format()->BytesPerPixel == 4 && dst->Format()->BytesPerPixel == 4 && src->Is<TSysBitmap>() &&
      dst->Is<TSysBitmap>()) {
    auto* d = static_cast<TSysBitmap*>(dst);
    auto* s = static_cast<TSysBitmap*>(src);
    for (int32_t y = 0; y < h; ++y) {
      std::memcpy(d->ScanLine(y), s->ScanLine(sy + y) + sx * 4, size_t(w) * 4);
      // Done on the copied row, so the source keeps its straight alpha.
      if (premultiply) PremultiplyRow(d->Row32(y), w);
    }
  } else {
    dst->CopyRect(TRect{0, 0, w, h}, src, TPoint{sx, sy});
  }
}

// ---- TShader ------------------------------------------------------------------------

TShader::TShader(T3DScreen* screen, std::string entry, uint8_t blendKind, int32_t paramCount)
    : T3DObject(screen), Entry(std::move(entry)), BlendKind(blendKind), ParamCount(paramCount) {
  // Made at once when the screen is ready; otherwise BeginDraw makes it when the screen becomes
  // ready.
  GetDeviceShader();
}

void TShader::ReleaseDeviceObjects() { DeviceShader = nullptr; }

TDrawOperator* TShader::GetDeviceShader() {
  if (!DeviceShader && Screen && Screen->IsReady())
    DeviceShader = Ref<TDrawOperator>::Adopt(Screen->Renderer()->CreateShader(Entry, BlendKind, ParamCount));
  return DeviceShader.Get();
}

// ---- TVertexBuffer ------------------------------------------------------------------

TVertexBuffer::TVertexBuffer(T3DScreen* screen) : T3DObject(screen) { Capacity = Limit = 1024; }

void TVertexBuffer::Destroy() {
  ClearTextures();
  T3DObject::Destroy();
}

void TVertexBuffer::ClearTextures() {
  for (TCustomTexture* t : Textures) TRefObject::Release(t);
  Textures.clear();
}

// Triangles still waiting are dropped undrawn. Limit = 0 marks the batch limit as unset, and it is
// taken from Capacity again on the next use.
void TVertexBuffer::ReleaseDeviceObjects() {
  DeviceList = nullptr;
  ClearTextures();
  Vertices.clear();
  Count = 0;
  Limit = 0;
}

bool TVertexBuffer::MakeDeviceList() {
  if (DeviceList) return true;
  if (!Screen || !Screen->IsReady()) return false;
  // Capacity counts triangles, so 1024 of them need room for 3072 vertices.
  DeviceList = Ref<T3DVertexList>::Adopt(Screen->Renderer()->CreateVertexList(3 * Capacity, 0, 0));
  if (Limit <= 0) Limit = Capacity;
  return bool(DeviceList);
}

void TVertexBuffer::EnsureCapacity(int32_t triangles, int32_t) {
  // Waiting triangles must be drawn while the list they were sized for still exists.
  Flush();
  triangles = std::clamp(triangles, 1, MaxTriangles);
  if (DeviceList && Capacity >= triangles) {
    // A list that is large enough stays and only the batch gets shorter: a list for 18 triangles
    // asked for 2 is flushed after 2.
    Limit = triangles;
    return;
  }
  DeviceList = nullptr;
  Capacity = Limit = triangles;
  MakeDeviceList();
}

// Starts a new batch. It must come before MakeVertex, which reads the current textures' inverse
// extents, and it draws what was waiting with the previous textures.
void TVertexBuffer::SetTextures(TCustomTexture* const* textures, int32_t count) {
  if (DeviceList)
    Flush();
  else
    MakeDeviceList();
  if (Limit <= 0 || Limit > Capacity) Limit = Capacity;
  Vertices.reserve(size_t(Capacity) * 3);
  ClearTextures();
  // A vertex is built with at most eight texture coordinates, and Flush collects at most eight
  // textures.
  count = std::clamp(count, 0, 8);
  for (int32_t i = 0; i < count; ++i)
    if (textures[i]) {
      // Each texture is held until ClearTextures, so it cannot go away between being set and being
      // drawn.
      TRefObject::AddRef(textures[i]);
      Textures.push_back(textures[i]);
    }
  if (Textures.size() == 1 && Textures[0]->Opacity != 255) ColorUsed = true;
}

// Turns pixel coordinates into texture coordinates: pixel 50 in a texture 100 wide, stored at
// extent 128, becomes 50 / 128 = 0.39. texCoords needs one entry for each current texture.
TVertexParams TVertexBuffer::MakeVertex(const T3DPoint& position, const TFloatPoint* texCoords,
                                        TFColorA color) const {
  TVertexParams v;
  v.X = position.x;
  v.Y = position.y;
  v.Z = position.z;
  if (Textures.empty()) {
    // Without a texture the coordinates carry the vertex position instead.
    v.Tex[0].U = position.x;
    v.Tex[0].V = position.y;
  } else {
    for (size_t i = 0; i < Textures.size(); ++i) {
      v.Tex[i].U = float(texCoords[i].x * Textures[i]->InvTextureWidth);
      v.Tex[i].V = float(texCoords[i].y * Textures[i]->InvTextureHeight);
    }
  }
  v.Color = color;
  return v;
}

void TVertexBuffer::AddTriangle(const T3DPoint* positions, const TFloatPoint* const* texCoords,
                                const TFColorA* colors) {
  if (!Screen || !Screen->IsReady()) return;
  // Stands in when the caller has no texture coordinates, so MakeVertex can still index the array.
  static const TFloatPoint none[8] = {};
  AddTriangle(MakeVertex(positions[0], texCoords ? texCoords[0] : none, colors[0]),
              MakeVertex(positions[1], texCoords ? texCoords[1] : none, colors[1]),
              MakeVertex(positions[2], texCoords ? texCoords[2] : none, colors[2]));
}

void TVertexBuffer::AddTriangle(const TVertexParams& a, const TVertexParams& b, const TVertexParams& c) {
  if (!Screen || !Screen->IsReady()) return;
  if (Limit <= 0) Limit = std::min(Capacity, MaxTriangles);
  // A full batch is drawn and the batch goes on with the same textures, whatever their
  // number, so nothing is ever written past the list's end.
  if (Count >= Limit) {
    std::vector<TCustomTexture*> keep = Textures;
    // Flush releases the batch's textures; the extra references keep them alive until SetTextures
    // has taken its own.
    for (TCustomTexture* t : keep) TRefObject::AddRef(t);
    Flush();
    SetTextures(keep.data(), int32_t(keep.size()));
    for (TCustomTexture* t : keep) TRefObject::Release(t);
  }
  Vertices.push_back(a);
  Vertices.push_back(b);
  Vertices.push_back(c);
  ++Count;
}

// Uploads the waiting triangles, prepares each texture's sampling, picks the shader and draws in
// one call. The batch is emptied even when it could not be drawn, so Count is 0 afterwards in
// every case.
void TVertexBuffer::Flush() {
  if (Count > 0 && DeviceList && Screen && Screen->IsReady()) {
    const int32_t n = Count * 3;
    // One hold of the device lock for the whole draw, so the device stays current
    // between its calls.
    TDX11LockGuard deviceLock;
    if (DeviceList->SetTriangles(0, Count) && DeviceList->SetVertices(0, Vertices, 0, n)) {
      T3DTexture* devs[8];
      int32_t nd = 0;
      bool premul = false;
      for (TCustomTexture* t : Textures) {
        T3DTexture* d = t->GetDeviceTexture();
        // A texture with no device side is left out, so nd can be smaller than the number of
        // textures.
        if (!d) continue;
        d->SetAddressMode(amClamp, amClamp);
        d->SetFiltering(!t->PointFilter);
        d->SetAnisotropic(t->Mipmapped);
        d->SetMipLODBias(float(t->SamplingBias));
        premul = premul || d->Premultiplied;
        devs[nd++] = d;
      }
      uint8_t mode;
      // Mode 6 draws plain colour; 7 is used when a texture or the output is premultiplied;
      // otherwise 5 is for one texture and 1 for several.
      if (Textures.empty())
        mode = 6;
      else if (premul || PremultipliedOutput)
        mode = 7;
      else
        mode = Textures.size() == 1 ? 5 : 1;
      // The mix shaders choose by the first texture's premultiplied flag.
      const bool firstPremul = nd > 0 && devs[0]->Premultiplied;
      TShader* shader = Screen->GetMixShader(mode, nullptr, Textures.empty() ? 0 : (firstPremul ? -1 : 1));
      // A textured batch that lost all its device textures is skipped rather than drawn with none.
      if (shader && shader->GetDeviceShader() && (Textures.empty() || nd > 0)) {
        Screen->Renderer()->DrawVertexList(devs, nd, DeviceList.Get(), shader->GetDeviceShader());
        ++DrawCalls;
      }
    }
  }
  ClearTextures();
  Vertices.clear();
  Count = 0;
}

// ---- Events and the device messenger ---------------------------------------------------

TScreenEvent::TScreenEvent(T3DScreen* screen) : Screen(screen) {
  if (screen) {
    // New events go to the head of the screen's list, so the latest one is notified first.
    Next = screen->Events;
    screen->Events = this;
  }
}

void TScreenEvent::Destroy() {
  if (Screen) {
    // Walks the links themselves rather than the events, so removing the first entry needs no
    // special case.
    TScreenEvent** p = &Screen->Events;
    while (*p && *p != this) p = &(*p)->Next;
    if (*p) *p = Next;
  }
  TRefObject::Destroy();
}

void TScreenEvent::Notify(int32_t code, int32_t value) {
  if (Callback) Callback(Screen, code, value);
}

// Owned by the device's listener list: when the device goes, the screen forgets it.
class TDeviceKilledMessenger : public TRefObject {
  QV_CLASS(TDeviceKilledMessenger, TRefObject)
 public:
  explicit TDeviceKilledMessenger(T3DScreen* screen) : Screen(screen) {}
  void Destroy() override {
    if (Screen) {
      // Both pointers are cleared before DeviceLost, because the device is going and this object
      // is already being destroyed.
      Screen->FDevice = nullptr;
      Screen->FMessenger = nullptr;
      Screen->DeviceLost(nullptr);
    }
    TRefObject::Destroy();
  }
  T3DScreen* Screen;
};

// ---- T3DScreen ----------------------------------------------------------------------

T3DScreen::T3DScreen() {
  // Must exist before the buffers: each copies the lock when constructed and takes it to enter the
  // object list.
  ObjectLock = MakeRef<TScreenObjectLock>();
  GridBuffer = Create<TVertexBuffer>(this);
  QuadBuffer = Create<TVertexBuffer>(this);
  FrameInterval = FrameIntervalForRate(GetDisplayRefreshRate());
}

void T3DScreen::Destroy() {
  // Events can outlive the screen; clearing their Screen keeps their Destroy from walking a list
  // that is gone.
  while (Events) {
    TScreenEvent* e = Events;
    Events = e->Next;
    e->Screen = nullptr;
  }
  if (FMessenger && FDevice) {
    auto& l = FDevice->Listeners;
    // The device must not keep a listener that is about to be freed.
    l.erase(std::remove(l.begin(), l.end(), FMessenger), l.end());
    TRefObject::Free(FMessenger);
  } else if (FMessenger) {
    // The messenger would otherwise call back into this screen when it is destroyed later.
    static_cast<TDeviceKilledMessenger*>(FMessenger)->Screen = nullptr;
  }
  FMessenger = nullptr;
  // Freed while the screen is still whole, since each shader takes itself off the object list.
  for (TShader*& s : FMixShaders) {
    TRefObject::Free(s);
    s = nullptr;
  }
  TRefObject::Free(GridBuffer);
  TRefObject::Free(QuadBuffer);
  GridBuffer = QuadBuffer = nullptr;
  FTargets.clear();
  {
    std::lock_guard<std::recursive_mutex> g(ObjectLock->Mutex);
    for (T3DObject* o : FObjects) {
      o->ReleaseDeviceObjects();
      // Objects held elsewhere live on without a screen: they make no more device objects, and
      // their Destroy skips RemoveObject.
      o->Screen = nullptr;
    }
    FObjects.clear();
  }
  // Released after the objects' device resources, which it created.
  FRenderer = nullptr;
  TRefObject::Destroy();
}

void T3DScreen::AddObject(T3DObject* object) {
  std::lock_guard<std::recursive_mutex> g(ObjectLock->Mutex);
  // The object remembers its place, so RemoveObject needs no search.
  object->Index = int32_t(FObjects.size());
  FObjects.push_back(object);
}

void T3DScreen::RemoveObject(T3DObject* object) {
  std::lock_guard<std::recursive_mutex> g(ObjectLock->Mutex);
  const int32_t i = object->Index;
  // Ignores an object that is not listed at its own index, such as one removed before.
  if (i < 0 || i >= int32_t(FObjects.size()) || FObjects[i] != object) return;
  T3DObject* last = FObjects.back();
  // The last entry fills the gap: removing A from A, B, C leaves C, B with C at index 0. Index is
  // set to -1 at the end, so it is also right when the object was itself the last.
  FObjects[i] = last;
  last->Index = i;
  FObjects.pop_back();
  object->Index = -1;
}

int32_t T3DScreen::ObjectCount() {
  std::lock_guard<std::recursive_mutex> g(ObjectLock->Mutex);
  return int32_t(FObjects.size());
}

T3DObject* T3DScreen::ObjectAt(int32_t index) {
  std::lock_guard<std::recursive_mutex> g(ObjectLock->Mutex);
  return index >= 0 && index < int32_t(FObjects.size()) ? FObjects[index] : nullptr;
}

void T3DScreen::ReleaseObjects() {
  std::lock_guard<std::recursive_mutex> g(ObjectLock->Mutex);
  for (T3DObject* o : FObjects) o->ReleaseDeviceObjects();
}

// A renderer in state 1 exists but cannot be drawn with.
bool T3DScreen::IsReady() const { return FRenderer && FRenderer->State != 1; }

// A device with the monitor flag draws over the whole monitor it overlaps most.
TRect T3DScreen::DeviceBoundsOf(TDrawDevice* device) const {
  if (!device) return TRect{};
  return device->Flag ? GetLargestOverlapMonitorRect(device->GetScreenRect()) : device->Bounds;
}

// Moves the screen to another device, or to new bounds of the same one, and rebuilds the renderer.
// Passing the same device with unchanged bounds and flag does nothing.
void T3DScreen::SetDevice(TDrawDevice* device) {
  const TRect bounds = DeviceBoundsOf(device);
  const bool flag = device && device->Flag;
  auto empty = [](const TRect& r) { return r.right <= r.left || r.bottom <= r.top; };
  // Empty rectangles count as equal whatever their coordinates, so a collapsed window does not
  // cause a rebuild.
  if (device == FDevice && flag == FFullMonitor && (bounds == FDeviceRect || (empty(bounds) && empty(FDeviceRect))))
    return;
  if (device != FDevice) {
    if (FDevice && FMessenger) {
      auto& l = FDevice->Listeners;
      l.erase(std::remove(l.begin(), l.end(), FMessenger), l.end());
    }
    if (device) {
      // One messenger serves the screen and moves from the old device's listeners to the new
      // one's.
      if (!FMessenger) FMessenger = Create<TDeviceKilledMessenger>(this);
      device->Listeners.push_back(FMessenger);
    } else if (FMessenger) {
      TRefObject::Free(FMessenger);
      FMessenger = nullptr;
    }
  }
  if (device != FDevice || flag || FFullMonitor) ReleaseObjects();
  FDeviceRect = bounds;
  FDevice = device;
  FFullMonitor = flag;
  FWindow = device ? device->Handle : 0;
  CreateRenderer();
}

// Drops what belonged to the renderer, including the target stack, whose surfaces came from it.
// Clearing FReady makes the next successful BeginDraw create the shaders again; events are told
// with code 1.
void T3DScreen::DeviceLost(T3DRenderer*) {
  FRenderer = nullptr;
  FReady = false;
  FTargets.clear();
  for (TScreenEvent* e = Events; e; e = e->Next) e->Notify(1, 0);
}

void T3DScreen::CreateRenderer() {
  const int32_t w = RectWidth(FDeviceRect), h = RectHeight(FDeviceRect);
  // An empty area leaves the present renderer and view as they are.
  if (w <= 0 || h <= 0) return;
  FView.Viewport = TRect{0, 0, w, h};
  FView.SourceRect = RectToRectF(FDeviceRect);
  FView.ScaleSize = TFloatPoint{float(w), float(h)};
  // Lets go of the old renderer before the engine is asked for another on the same device.
  DeviceLost(nullptr);
  if (!FDevice) return;
  T3DEngine* engine = GetEngine3D();
  if (!engine || !engine->IsAvailable()) return;
  TDisplayInfo info;
  const int32_t monitor = engine->GetMonitorForRect(FDevice->GetScreenRect());
  if (!engine->GetMonitorInfo(info, monitor)) return;
  FRenderer = Ref<T3DRenderer>::Adopt(engine->CreateRenderer(FDevice, info));
  // Bound so that a loss noticed by the renderer takes the same path as one started here.
  if (FRenderer) FRenderer->OnDeviceLost = TMethod<void(T3DRenderer*)>::Bind<&T3DScreen::DeviceLost>(this);
}

void T3DScreen::SyncDeviceBounds() {
  if (!FDevice) return;
  const TRect bounds = DeviceBoundsOf(FDevice);
  if (FRenderer && bounds == FDeviceRect && FWindow == FDevice->Handle && FFullMonitor == FDevice->Flag) return;
  FDeviceRect = bounds;
  FFullMonitor = FDevice->Flag;
  // Compared before FWindow is overwritten. The same window only needs its back buffer resized,
  // while a new handle needs a new renderer.
  const bool sameWindow = FWindow == FDevice->Handle;
  FWindow = FDevice->Handle;
  if (FRenderer && sameWindow)
    FRenderer->ResizeBackBuffer();
  else
    CreateRenderer();
}

void T3DScreen::PushCurrentTarget() {
  // The renderer's own target is the bottom of the stack, with no offset.
  FTargets.push_back(TTargetEntry{Ref<T3DSurface>(FRenderer->GetTargetSurface()), TPoint{}});
}

// The outermost call adjusts to the device, readies shaders and buffers and opens the scene; inner
// calls only count. The count rises even when the result is false, so each call needs its EndDraw.
bool T3DScreen::BeginDraw() {
  if (FNesting++ > 0) return true;
  SyncDeviceBounds();
  const bool was = FReady;
  FReady = IsReady();
  // The screen has just become ready, so shaders made earlier, or lost with the old renderer, get
  // their device side now.
  if (FReady && !was) {
    std::lock_guard<std::recursive_mutex> g(ObjectLock->Mutex);
    for (T3DObject* o : FObjects)
      if (o->Is<TShader>()) static_cast<TShader*>(o)->GetDeviceShader();
  }
  if (!FReady) return false;
  FRenderer->SetRasterState(true);
  QuadBuffer->EnsureCapacity(2, 2);
  // A full antialiasing grid has 9 cells of 2 triangles, so it fits into one batch of 18.
  GridBuffer->EnsureCapacity(18, 2);
  // The bottom entry stays from frame to frame until DeviceLost clears the stack.
  if (FTargets.empty()) {
    PushCurrentTarget();
    FTargetOffset = TPoint{};
    TScreenView v = FView;
    v.ShiftX = v.ShiftY = 0;
    SetView(v);
  }
  return FRenderer->BeginScene();
}

bool T3DScreen::EndDraw(bool present) {
  // Only the outermost call closes the scene. An inner one returns true, and a surplus call is
  // brought back to a count of 0.
  if (--FNesting >= 1 || !FReady) {
    if (FNesting < 0) FNesting = 0;
    return FNesting >= 1;
  }
  ++FrameCounter;
  bool ok = FRenderer->EndScene();
  // Present stands before ok in the condition, so the picture is shown even when EndScene failed.
  if (present) ok = Present(TRect{0, 0, RectWidth(FDeviceRect), RectHeight(FDeviceRect)}, 1) && ok;
  return ok;
}

bool T3DScreen::Present(const TRect& rect, int32_t flag) {
  const uint32_t now = uint32_t(GetMsSinceStart());
  // Flag 1 paces by sleeping; a caller with a clock of its own (a form's ticks) passes 0.
  if (flag == 1 && now - FLastPresent < uint32_t(FrameInterval)) SleepMs(FrameInterval - (now - FLastPresent) - 1);
  if (!FRenderer) return false;
  const bool ok = FRenderer->Present(&rect, nullptr, nullptr);
  // Read again after presenting, so time spent waiting inside the renderer does not shorten the
  // next interval.
  FLastPresent = uint32_t(GetMsSinceStart());
  return ok;
}

void T3DScreen::Clear(TFColorA color, bool withDepth) {
  if (!IsReady()) return;
  // Reaches one pixel past each side of the device area.
  const TRect r{-1, -1, RectWidth(FDeviceRect) + 1, RectHeight(FDeviceRect) + 1};
  TClearParams p;
  p.Color = color;
  p.Depth = 1.0f;
  p.Flags = withDepth ? 3 : 1;
  FRenderer->Clear(&r, 1, p);
}

void T3DScreen::ClearRect(TFColorA color, const TRect& rect) {
  if (!IsReady()) return;
  TClearParams p;
  p.Color = color;
  p.Flags = 1;
  FRenderer->Clear(&rect, 1, p);
}

TRect T3DScreen::GetTargetRect() {
  TRect r{0, 0, RectWidth(FDeviceRect), RectHeight(FDeviceRect)};
  if (IsReady())
    if (T3DSurface* s = FRenderer->GetTargetSurface()) {
      const TSize z = s->GetSize();
      // The target covers its own size starting at the offset it was set with, in the coordinates
      // of the scene.
      r = TRect{FTargetOffset.x, FTargetOffset.y, FTargetOffset.x + z.cx, FTargetOffset.y + z.cy};
    }
  return r;
}

// A texture is pushed on the stack and becomes the target; null goes back to the one before. x and
// y place the target within the scene.
void T3DScreen::SetRenderTarget(TCustomTexture* texture, int32_t x, int32_t y, bool flag) {
  if (!IsReady()) return;
  if (FTargets.empty()) PushCurrentTarget();
  if (texture) {
    T3DTexture* dev = texture->GetDeviceTexture();
    T3DSurface* s = dev ? dev->GetSurface(0) : nullptr;
    // Without a surface the target, stack and view stay as they were.
    if (!s) return;
    FTargetOffset = TPoint{x, y};
    FTargets.push_back(TTargetEntry{Ref<T3DSurface>(s), FTargetOffset});
    FRenderer->SetTargetSurface(s, flag);
  } else {
    // The bottom entry is not popped, so there is a target to return to even after surplus calls.
    if (FTargets.size() > 1) FTargets.pop_back();
    FRenderer->SetTargetSurface(FTargets.back().Surface.Get(), true);
    FTargetOffset = FTargets.back().Offset;
  }
  TScreenView v = FView;
  const TRect t = GetTargetRect();
  // Taking the offset away again leaves the target's own area: 256 x 128 placed at (40, 10) gives
  // a viewport from (0, 0) to (256, 128).
  v.Viewport = TRect{t.left - FTargetOffset.x, t.top - FTargetOffset.y, t.right - FTargetOffset.x,
                     t.bottom - FTargetOffset.y};
  v.ShiftX = v.ShiftY = 0;
  SetView(v);
}

void T3DScreen::SetRenderTargets(T3DSurface* const* surfaces, int32_t count, bool) {
  if (!IsReady() || !surfaces || count < 1) return;
  if (FTargets.empty()) PushCurrentTarget();
  // Only the first surface is remembered, and SetRenderTarget(nullptr) pops the whole group. The
  // view is not changed here.
  FTargets.push_back(TTargetEntry{Ref<T3DSurface>(surfaces[0]), TPoint{}});
  FRenderer->SetTargetSurfaces(surfaces, count);
}

// Derives the three matrices for a view and remembers it. Vertices are row vectors, so
// translations sit in row 3. A view with an empty viewport is refused and the previous one stays
// in force.
void T3DScreen::SetView(const TScreenView& view) {
  if (!IsReady()) return;
  const double W = RectWidth(view.Viewport), H = RectHeight(view.Viewport);
  if (W <= 0 || H <= 0) return;
  FRenderer->SetViewport(view.Viewport, 0.0f, 1.0f);
  FView = view;
  FInvW = 1 / W;
  FInvH = 1 / H;
  const double sw = RectFWidth(view.SourceRect), sh = RectFHeight(view.SourceRect);
  // A zero scale size stands for the viewport's own size.
  const double sx = view.ScaleSize.x != 0 ? view.ScaleSize.x : W, sy = view.ScaleSize.y != 0 ? view.ScaleSize.y : H;
  // Source units for one unit of scale: a source 800 wide with a scale size of 400 gives 2.
  const double ux = sw / sx, uy = sh / sy;
  UnitsPerPixelX = ux;
  UnitsPerPixelY = uy;
  FCenterX = 0.5 * sw + (view.SourceRect.left - W * 0.5 * ux);
  FCenterY = 0.5 * sh + (view.SourceRect.top - H * 0.5 * uy);
  const TFloatPair po = FRenderer->GetPixelOffset();
  const double px = po.X, py = po.Y, ox = view.Origin.x, oy = view.Origin.y;
  TMatrix4 a = TMatrix4::Identity(), b = TMatrix4::Identity(), c = TMatrix4::Identity();
  // Maps the pixel width to the clip range of 2; y is negated because clip space points up. With W
  // = 800 and a matching scale size, x = 200 ends at 0.5 - 1 = -0.5.
  a.m[0][0] = float(2 / W);
  a.m[1][1] = float(-2 / H);
  a.m[2][0] = float((-2 * px / W) / H);
  a.m[2][1] = float((2 * py / H) / H);
  // Together with the 1 in row 3, depth becomes 1 + z * DepthFactor / sy. Points at z = 0
  // therefore keep their size, as in PerspectiveProject with the eye sy in front of the plane.
  a.m[2][2] = float(DepthFactor / sy);
  // The scene's centre (half the scale size) lies on the source rectangle's centre, so
  // the scene area fills the source rectangle whatever the viewport's size.
  a.m[3][0] = float(-2 * px / W - (view.Viewport.left - ox) * 2 / W - sx / W);
  a.m[3][1] = float((view.Viewport.top - oy) * 2 / H + 2 * py / H + sy / H);
  a.m[3][2] = 1;
  // Row 2 shifts in proportion to depth, which the later division by depth turns into a constant
  // shift on screen; the shift in row 3 shrinks with distance instead.
  b.m[2][0] = float(FCenterX * 2 / W * (1 / ux) + (1 - 1 / ux));
  b.m[2][1] = float((1 / uy) - 1 - FCenterY * 2 / H * (1 / uy));
  b.m[3][0] = float(view.ShiftX);
  b.m[3][1] = float(-view.ShiftY);
  // Depth 0.01 maps to 0 and depth 1e6 to 1; the 1 in m[2][3] makes depth the divisor.
  const double q = 1e6 / (1e6 - 0.01);
  c.m[0][0] = float(ux);
  c.m[1][1] = float(uy);
  c.m[2][2] = float(q);
  c.m[2][3] = 1;
  c.m[3][2] = float(-q * 0.01);
  c.m[3][3] = 0;
  FRenderer->SetTransform(0, a);
  FRenderer->SetTransform(1, b);
  FRenderer->SetTransform(2, c);
}

// count 0: the colour-only shader; count 1 straight, -1 premultiplied first texture.
TShader* T3DScreen::GetMixShader(uint8_t mode, T3DTexture* const*, int32_t count) {
  const bool premul = count < 0;
  // Slots 0 to 2 take a premultiplied first texture, 3 to 5 a straight one, and 6 plain colour.
  // Each shader is created on first use and kept until the screen is destroyed.
  int slot;
  switch (mode) {
    case 7: slot = premul ? 0 : 3; break;
    case 5: slot = premul ? 1 : 4; break;
    case 1: slot = premul ? 2 : 5; break;
    case 6: slot = 6; break;
    default: return nullptr;
  }
  if (!FMixShaders[slot]) {
    static const int entries[7] = {esPremulTint, esPremulFade, esPremulWhite, esStraightTint,
                                   esStraightFade, esStraightWhite, esSolid};
    FMixShaders[slot] = Create<TShader>(this, EngineShader(entries[slot]), uint8_t(slot < 3 ? 1 : 0), 1);
  }
  // The mode is stored on the device shader, which can be replaced, so it is set on each request.
  if (TDrawOperator* d = FMixShaders[slot]->GetDeviceShader()) d->MixMode = mode;
  return FMixShaders[slot];
}

// ---- Quads ----------------------------------------------------------------------------

void T3DScreen::DrawQuad(TCustomTexture* const* textures, int32_t count, const TRect* rects, const T3DPoint& origin,
                         TFloatPoint pivot, const T3DPoint& u, const T3DPoint& v, const TFColorA* colors) {
  if (!IsReady() || count < 1 || count > 8) return;
  auto corner = [&](float x, float y) {
    return Vector3FCombine3(origin, u, v, 1, x - pivot.x, y - pivot.y);
  };
  const TRect& r0 = rects[0];
  const T3DPoint bl = corner(float(r0.left), float(r0.bottom)), tl = corner(float(r0.left), float(r0.top));
  const T3DPoint br = corner(float(r0.right), float(r0.bottom)), tr = corner(float(r0.right), float(r0.top));
  TFloatPoint tc[4][8];
  for (int32_t i = 0; i < count; ++i) {
    const TRect& r = rects[i];
    tc[0][i] = TFloatPoint{float(r.left), float(r.bottom)};
    tc[1][i] = TFloatPoint{float(r.left), float(r.top)};
    tc[2][i] = TFloatPoint{float(r.right), float(r.bottom)};
    tc[3][i] = TFloatPoint{float(r.right), float(r.top)};
  }
  QuadBuffer->SetTextures(textures, count);
  // Makes Flush choose the premultiplied mode. It is switched off again after the flush because
  // other draws share this buffer.
  QuadBuffer->PremultipliedOutput = true;
  // Both triangles share the diagonal from top left to bottom right and wind the same way.
  const T3DPoint p1[3] = {bl, tl, br}, p2[3] = {br, tl, tr};
  const TFloatPoint* t1[3] = {tc[0], tc[1], tc[2]};
  const TFloatPoint* t2[3] = {tc[2], tc[1], tc[3]};
  const TFColorA c1[3] = {colors[0], colors[1], colors[2]}, c2[3] = {colors[2], colors[1], colors[3]};
  QuadBuffer->AddTriangle(p1, t1, c1);
  QuadBuffer->AddTriangle(p2, t2, c2);
  QuadBuffer->Flush();
  QuadBuffer->PremultipliedOutput = false;
}

void T3DScreen::DrawTexture(TCustomTexture* texture, const T3DPoint& origin, TFloatPoint pivot, const T3DPoint& u,
                            const T3DPoint& v, const TRect& rect) {
  if (!texture || texture->Opacity == 0) return;
  // Opacity becomes the alpha of a white tint: 128 gives 0x80FFFFFF.
  const TFColorA c = (TFColorA(texture->Opacity) << 24) | 0xFFFFFF;
  const TFColorA colors[4] = {c, c, c, c};
  DrawQuad(&texture, 1, &rect, origin, pivot, u, v, colors);
}

void T3DScreen::FillColorQuad(const T3DPoint* p, const TFColorA* colors) {
  if (!IsReady()) return;
  QuadBuffer->SetTextures(nullptr, 0);
  // The shared edge runs from p[1] to p[2], so the corners are expected in rows, not around the
  // outline.
  const T3DPoint a[3] = {p[0], p[1], p[2]}, b[3] = {p[1], p[3], p[2]};
  const TFColorA ca[3] = {colors[0], colors[1], colors[2]}, cb[3] = {colors[1], colors[3], colors[2]};
  QuadBuffer->AddTriangle(a, nullptr, ca);
  QuadBuffer->AddTriangle(b, nullptr, cb);
  QuadBuffer->Flush();
}

// Builds a 4 x 4 grid with the quad's corners at 5, 6, 9 and 10 and a thin border around them.
// Bits of mask tell which edges get the border; the same mask must then go to DrawAntialiasedQuad,
// as it may be cleared here.
void T3DScreen::CalcAntialiasGrid(TAntialiasGrid& g, const TBasis3F& frame, TFloatPoint pivot, const T3DPoint& eye,
                                  const TFloatRect& rect, uint8_t& mask) {
  auto corner = [&](float x, float y) {
    return Vector3FCombine3(frame.Origin, frame.AxisX, frame.AxisY, 1, x - pivot.x, y - pivot.y);
  };
  g.Points[5] = corner(rect.left, rect.top);
  g.Points[6] = corner(rect.right, rect.top);
  g.Points[9] = corner(rect.left, rect.bottom);
  g.Points[10] = corner(rect.right, rect.bottom);
  // Edge directions are measured on the projected corners, because the border has to be even on
  // screen.
  const T3DPoint q5 = PerspectiveProject(g.Points[5], eye, DepthFactor),
                 q6 = PerspectiveProject(g.Points[6], eye, DepthFactor),
                 q9 = PerspectiveProject(g.Points[9], eye, DepthFactor),
                 q10 = PerspectiveProject(g.Points[10], eye, DepthFactor);
  // The edges run round the quad in the order of the mask bits.
  const TFloatPoint e[4] = {{q5.x - q9.x, q5.y - q9.y},    // left
                            {q6.x - q5.x, q6.y - q5.y},    // top
                            {q10.x - q6.x, q10.y - q6.y},  // right
                            {q9.x - q10.x, q9.y - q10.y}}; // bottom
  for (int i = 0; i < 4; ++i) {
    const TFloatPoint a = e[i], b = e[(i + 1) % 4];
    const double la = double(a.x) * a.x + double(a.y) * a.y, lb = double(b.x) * b.x + double(b.y) * b.y;
    const double dot = double(a.x) * b.x + double(a.y) * b.y;
    // An edge shorter than 0.1, or two neighbours within about 6 degrees of one line, give no
    // usable border, so all edges lose it.
    if (la <= 0.01 || lb <= 0.01 || dot * dot / (la * lb) > 0.99) mask = 0;
  }
  const bool front = IsFrontFacing(frame, eye);
  TFloatPoint n[4];
  for (int i = 0; i < 4; ++i) {
    if (!(mask & (1 << i))) {
      n[i] = TFloatPoint{};
      continue;
    }
    // A quad seen from behind has its edges running the other way round, so the turn is reversed
    // to keep pointing outwards.
    TFloatPoint r = front ? PointFRotateMinus90(e[i]) : PointFRotate90(e[i]);
    const float m = std::max(std::fabs(r.x), std::fabs(r.y));
    // Divides by the larger component, so (3, 4) becomes (0.75, 1) and the border spans a full
    // step along one axis.
    if (m > 0) r = TFloatPoint{r.x / m, r.y / m};
    const double s = (i % 2 == 0) ? 1 / UnitsPerPixelX : 1 / UnitsPerPixelY;
    n[i] = TFloatPoint{float(r.x * s), float(r.y * s)};
  }
  auto ring = [&](int c, const TFloatPoint& nn) {
    const T3DPoint& p = g.Points[c];
    // Cancels the shrinking by perspective: with the eye at z = -100, factor 0.5 and a point at z
    // = 200, the offset is doubled and projection halves it again.
    const double f = eye.z != 0 ? 1 - p.z * DepthFactor / eye.z : 1;
    return T3DPoint{float(p.x + nn.x * f), float(p.y + nn.y * f), p.z};
  };
  g.Points[1] = ring(5, n[1]);
  g.Points[2] = ring(6, n[1]);
  g.Points[4] = ring(5, n[0]);
  g.Points[8] = ring(9, n[0]);
  g.Points[7] = ring(6, n[2]);
  g.Points[11] = ring(10, n[2]);
  g.Points[13] = ring(9, n[3]);
  g.Points[14] = ring(10, n[3]);
  // Completes a parallelogram: corner (10, 10) with neighbours (10, 9) and (9, 10) gives (9, 9).
  auto outer = [&](int c, int a, int b) {
    const T3DPoint &p = g.Points[c], &pa = g.Points[a], &pb = g.Points[b];
    return T3DPoint{pa.x + pb.x - p.x, pa.y + pb.y - p.y, pa.z + pb.z - p.z};
  };
  g.Points[0] = outer(5, 1, 4);
  g.Points[3] = outer(6, 2, 7);
  g.Points[12] = outer(9, 13, 8);
  g.Points[15] = outer(10, 14, 11);
  g.Tex[5] = TFloatPoint{rect.left, rect.top};
  g.Tex[6] = TFloatPoint{rect.right, rect.top};
  g.Tex[9] = TFloatPoint{rect.left, rect.bottom};
  g.Tex[10] = TFloatPoint{rect.right, rect.bottom};
  // Border points repeat their corner's texture position, so the edge colour carries outwards
  // while the alpha fades.
  for (int k : {0, 1, 4}) g.Tex[k] = g.Tex[5];
  for (int k : {2, 3, 7}) g.Tex[k] = g.Tex[6];
  for (int k : {8, 12, 13}) g.Tex[k] = g.Tex[9];
  for (int k : {11, 14, 15}) g.Tex[k] = g.Tex[10];
}

// Draws the grid so that the chosen edges fade to transparent across the border. Colours are
// expected in rows, top left, top right, bottom left, bottom right, unlike in DrawQuad.
void T3DScreen::DrawAntialiasedQuad(TCustomTexture* const* textures, int32_t count, const TAntialiasGrid& g,
                                    const TFColorA* colors, uint8_t mask) {
  if (!IsReady()) return;
  count = std::clamp(count, 0, 8);
  GridBuffer->SetTextures(textures, count);
  GridBuffer->PremultipliedOutput = true;
  auto colorOf = [&](int k) {
    // Each grid point takes the colour of its nearest corner: point 14, in row 3 and column 2,
    // uses colour 3.
    const int quarter = (k / 4 >= 2 ? 2 : 0) + (k % 4 >= 2 ? 1 : 0);
    const bool inner = k == 5 || k == 6 || k == 9 || k == 10;
    // Border points keep the colour but lose the alpha, and interpolation between them and the
    // corners makes the soft edge.
    return inner ? colors[quarter] : (colors[quarter] & 0x00FFFFFFu);
  };
  // The 16 grid vertices once; the triangles share them.
  TVertexParams vertex[16];
  for (int k = 0; k < 16; ++k) {
    TFloatPoint tex[8];
    for (int32_t i = 0; i < count; ++i) tex[i] = g.Tex[k];
    vertex[k] = GridBuffer->MakeVertex(g.Points[k], tex, colorOf(k));
  }
  auto tri = [&](int a, int b, int c) { GridBuffer->AddTriangle(vertex[a], vertex[b], vertex[c]); };
  // Takes the corners in order round the cell and splits it along the line from b to d.
  auto cell = [&](int a, int b, int c, int d) {
    tri(a, b, d);
    tri(d, b, c);
  };
  const bool L = mask & emLeft, T = mask & emTop, R = mask & emRight, B = mask & emBottom;
  const int bits = int(L) + int(T) + int(R) + int(B);
  // No edge is to be softened, so the inner quad alone is drawn.
  if (bits == 0) {
    cell(9, 5, 6, 10);
  } else if (bits == 1) {
    if (L) cell(8, 4, 5, 9), cell(9, 5, 6, 10);
    if (T) cell(1, 2, 6, 5), cell(5, 6, 10, 9);
    if (R) cell(7, 11, 10, 6), cell(6, 10, 9, 5);
    if (B) cell(14, 13, 9, 10), cell(10, 9, 5, 6);
  } else {
    // A corner cell is drawn only when both edges meeting there are soft; otherwise the border
    // would stick out past a hard edge.
    if (L && T) cell(4, 0, 1, 5);
    if (T) cell(5, 1, 2, 6);
    if (T && R) cell(6, 2, 3, 7);
    if (L) cell(8, 4, 5, 9);
    tri(9, 5, 10);
    tri(10, 5, 6);
    if (R) cell(10, 6, 7, 11);
    if (L && B) cell(12, 8, 9, 13);
    if (B) cell(13, 9, 10, 14);
    if (R && B) cell(14, 10, 11, 15);
  }
  GridBuffer->Flush();
  GridBuffer->PremultipliedOutput = false;
}

// Replaces the starting depth factor with the tangent of 30 degrees, about 0.577.
void InitScreen3D() { DepthFactor = std::tan(3.14159265358979323846 / 6); }

void FinalizeScreen3D() { FreeEngine3D(); }

}  // namespace qv

// A 3D engine for tests of the layers above the engine: it draws nothing and needs no
// GL, but records every renderer call in order (with the vertices, textures, shader,
// transforms and target of each draw), so a test can check what a caller drew.
// Install it with TRecordingEngineScope; EngineFactory then makes recording engines and
// Direct3DAvailable answers true.
#pragma once
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "imaging/SysBitmap.h"
#include "render3d/Dev3DCore.h"

namespace qv::test {

// One entry of the log. Call sites fill it by position, so a new or moved field means changing
// each braced list in this header. Only DrawVertexList fills Vertices and Transform, and only it
// and Clear set Target. Objects holds plain addresses that keep nothing alive: compare them, but
// don't follow one whose object may be gone.
struct TRecordedCall {
  std::string Op;                       // the renderer operation's name, "DrawVertexList"
  std::vector<double> Numbers;          // its numeric arguments, in order
  std::vector<const void*> Objects;     // textures, surfaces, lists, shaders it was given
  std::vector<TVertexParams> Vertices;  // a draw: the triangles' vertices
  TMatrix4 Transform;                   // a draw: the product of the three stages
  const T3DSurface* Target = nullptr;   // a draw or clear: the current target
};

// Calls may come from other threads too (a decoder filling video planes): they are
// added under Mutex, which a test holds while it reads Calls during such work.
struct TRecording {
  std::vector<TRecordedCall> Calls;
  std::mutex Mutex;
  // The entry is built before the lock is taken, so the mutex covers only the append. The mutex is
  // not recursive: a thread that holds it must not make a call that records.
  void Push(TRecordedCall call) {
    std::lock_guard<std::mutex> lock(Mutex);
    Calls.push_back(std::move(call));
  }
  // Like Count and Last, this reads Calls without locking, so a test can call it while it holds
  // Mutex itself.
  std::vector<std::string> Ops() const {
    std::vector<std::string> ops;
    for (const auto& c : Calls) ops.push_back(c.Op);
    return ops;
  }
  size_t Count(const std::string& op) const {
    return size_t(std::count_if(Calls.begin(), Calls.end(), [&](const TRecordedCall& c) { return c.Op == op; }));
  }
  // Searches from the newest entry back; null when the operation was never recorded. The pointer
  // goes into Calls, so a later Push may invalidate it.
  const TRecordedCall* Last(const std::string& op) const {
    for (auto it = Calls.rbegin(); it != Calls.rend(); ++it)
      if (it->Op == op) return &*it;
    return nullptr;
  }
};

// Row by column product a × b; the order matters, since a row vector multiplied by the result
// meets a first and b second. Each sum is kept in double and rounded to float once.
inline TMatrix4 MultiplyMatrices(const TMatrix4& a, const TMatrix4& b) {
  TMatrix4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += double(a.m[i][k]) * b.m[k][j];
      r.m[i][j] = float(s);
    }
  return r;
}

class TRecordingSurface : public T3DSurface {
  QV_CLASS(TRecordingSurface, T3DSurface)
 public:
  TRecordingSurface(TRecording* log, TSize size) : Log(log), Size(size) {}
  // No pixels are written to the bitmap; a non-null one just gets a true answer.
  bool CopyToBitmap(TBitmap* bitmap) override {
    Log->Push({"CopyToBitmap", {}, {this, bitmap}, {}, {}, nullptr});
    return bitmap != nullptr;
  }
  TSize GetSize() override { return Size; }
  TPixelFormat* GetPixelFormat() override { return pfA8R8G8B8; }
  TBitmap* LockRect(const TRect& rect, int32_t flag) override {
    Log->Push({"LockRect", {double(rect.left), double(rect.top), double(rect.right), double(rect.bottom),
                                       double(flag)}, {this}, {}, {}, nullptr});
    // Each lock makes a new bitmap of the rectangle's size, so pixels from an earlier lock are not
    // in it. The caller hands it back through UnlockRect, which frees it.
    return CreateSysBitmap(RectWidth(rect), RectHeight(rect), Format);
  }
  // Keeps what was written (rows packed) so a test can see what a texture received.
  bool UnlockRect(TBitmap*& bitmap) override {
    // Recorded before the null test, so an unlock that fails shows in the log too.
    Log->Push({"UnlockRect", {}, {this}, {}, {}, nullptr});
    if (!bitmap) return false;
    // Rows can be read only from a TSysBitmap. Any other bitmap is freed without a copy, and
    // Pixels keeps what the previous unlock left.
    if (auto* sys = dynamic_cast<TSysBitmap*>(bitmap)) {
      // Only the visible bytes of a row are counted, without padding. A 3 × 2 bitmap at 4 bytes a
      // pixel gives rows of 12 bytes and 24 in all, with row 1 starting at byte 12.
      const size_t row = size_t(sys->Width()) * sys->Format()->BytesPerPixel;
      Pixels.resize(row * size_t(sys->Height()));
      for (int32_t y = 0; y < sys->Height(); ++y) std::copy_n(sys->ScanLine(y), row, Pixels.data() + row * size_t(y));
      // This is the size of the last locked rectangle, which can be smaller than the surface; its
      // position is found only in the LockRect entry.
      PixelsSize = TSize{sys->Width(), sys->Height()};
    }
    bitmap->Free();
    bitmap = nullptr;
    return true;
  }
  TRecording* Log;
  TSize Size;
  // Set by TRecordingTexture after construction. LockRect makes its bitmaps in this format, so it
  // also decides the bytes per pixel in Pixels.
  TPixelFormat* Format = pfA8R8G8B8;
  std::vector<uint8_t> Pixels;
  TSize PixelsSize;
};

// The one surface of a volume texture: a box is locked as width x (height × depth) pixels.
class TRecordingVolumeSurface : public TVolumeSurface {
  // Works through boxes only: the rectangle lock returns null and its unlock false. Unlike
  // TRecordingSurface it keeps no pixels; UnlockBox just frees the bitmap.
  QV_CLASS(TRecordingVolumeSurface, TVolumeSurface)
 public:
  TRecordingVolumeSurface(TRecording* log, TSize size) : Log(log), Size(size) {}
  bool CopyToBitmap(TBitmap*) override { return false; }
  TSize GetSize() override { return Size; }
  TPixelFormat* GetPixelFormat() override { return pfA8R8G8B8; }
  TBitmap* LockRect(const TRect&, int32_t) override { return nullptr; }
  bool UnlockRect(TBitmap*&) override { return false; }
  TBitmap* LockBox(int32_t flag, int32_t left, int32_t top, int32_t front, int32_t right, int32_t bottom,
                   int32_t back) override {
    Log->Push({"LockBox", {double(flag), double(left), double(top), double(front), double(right),
                                      double(bottom), double(back)}, {this}, {}, {}, nullptr});
    // A box 16 wide, 16 high and 4 deep comes back as a 16 × 64 bitmap.
    return CreateSysBitmap(right - left, (bottom - top) * (back - front), pfA8R8G8B8);
  }
  bool UnlockBox(int32_t, TBitmap*& bitmap) override {
    Log->Push({"UnlockBox", {}, {this}, {}, {}, nullptr});
    if (!bitmap) return false;
    bitmap->Free();
    bitmap = nullptr;
    return true;
  }
  TRecording* Log;
  TSize Size;
};

// Holds either one Volume surface (kind -1) or a list of mip levels in Surfaces, never both;
// GetSurface and GetLevelCount choose by whether Volume is set.
class TRecordingTexture : public T3DTexture {
  QV_CLASS(TRecordingTexture, T3DTexture)
 public:
  TRecordingTexture(TRecording* log, int32_t kind, TSize size, int32_t levels) : Kind(kind), Size(size) {
    if (kind == -1) {
      Volume = Create<TRecordingVolumeSurface>(log, size);
      return;
    }
    // Each level halves both sides, but no side goes below 1: 8 × 2 with four levels gives 8 × 2,
    // 4 × 1, 2 × 1 and 1 × 1. Level 0 is made even when levels is 0.
    for (int32_t i = 0; i < std::max(levels, 1); ++i)
      Surfaces.push_back(Create<TRecordingSurface>(log, TSize{std::max(1, size.cx >> i), std::max(1, size.cy >> i)}));
    // Video planes: 8 or 16 bits a sample.
    for (auto* s : Surfaces) s->Format = kind == 4 ? pfA8 : kind == 9 ? pfY16 : pfA8R8G8B8;
  }
  void Destroy() override {
    for (auto* s : Surfaces) s->Free();
    Surfaces.clear();
    TRefObject::Free(Volume);
    Volume = nullptr;
    T3DTexture::Destroy();
  }
  // Null for a level out of range. No reference is added here, and the texture frees the surface
  // in Destroy.
  T3DSurface* GetSurface(int32_t level) override {
    if (Volume) return level == 0 ? Volume : nullptr;
    return level >= 0 && level < int32_t(Surfaces.size()) ? Surfaces[size_t(level)] : nullptr;
  }
  void Restore() override {}
  int32_t GetLevelCount() override { return Volume ? 1 : int32_t(Surfaces.size()); }
  // This and the other sampling setters are not logged; a test reads the fields, which show the
  // latest value only.
  void SetAddressMode(uint8_t u, uint8_t v) override { AddressU = u, AddressV = v; }
  void GetAddressMode(uint8_t& u, uint8_t& v) override { u = AddressU, v = AddressV; }
  void SetFiltering(bool filtered) override { Filtered = filtered; }
  bool GetFiltering(bool& filtered) override {
    filtered = Filtered;
    return true;
  }
  void SetAnisotropic(bool anisotropic) override { Anisotropic = anisotropic; }
  void SetMipLODBias(float bias) override { MipLODBias = bias; }

  int32_t Kind;
  TSize Size;
  std::vector<TRecordingSurface*> Surfaces;  // owned
  TRecordingVolumeSurface* Volume = nullptr;  // owned; volume textures (kind -1) only
  uint8_t AddressU = amRepeat, AddressV = amRepeat;
  bool Filtered = false, Anisotropic = false;
  float MipLODBias = 0;
};

class TRecordingVertexList : public T3DVertexList {
  QV_CLASS(TRecordingVertexList, T3DVertexList)
 public:
  bool SetTriangles(int32_t firstIndex, int32_t triangleCount) override {
    // A negative count leaves the earlier range in place. FirstIndex is not checked here, because
    // Drawn clamps it.
    if (triangleCount < 0) return false;
    FirstIndex = firstIndex;
    TriangleCount = triangleCount;
    return true;
  }
  bool SetVertices(int32_t destIndex, std::span<const TVertexParams> vertices, int32_t first,
                   int32_t count) override {
    if (destIndex < 0 || first < 0) return false;
    // Limits the copy to what the span holds: with 6 vertices, first 4 and count 5, two are
    // copied.
    count = std::max(0, std::min<int32_t>(count, int32_t(vertices.size()) - first));
    // The list only grows, so vertices outside the written range survive. Writing 2 at index 4
    // makes it at least 6 long.
    if (Vertices.size() < size_t(destIndex + count)) Vertices.resize(size_t(destIndex + count));
    std::copy_n(vertices.begin() + first, count, Vertices.begin() + destIndex);
    return true;
  }
  // The vertices a draw reads: three per triangle from FirstIndex on.
  std::vector<TVertexParams> Drawn() const {
    // FirstIndex 3 with 2 triangles means vertices 3 to 8. The end is cut to the stored count, so
    // the last triangle may be incomplete; a start past the end gives an empty list.
    size_t from = size_t(std::max(FirstIndex, 0)), to = std::min(Vertices.size(), from + size_t(TriangleCount) * 3);
    return from < to ? std::vector<TVertexParams>(Vertices.begin() + long(from), Vertices.begin() + long(to))
                     : std::vector<TVertexParams>{};
  }
  int32_t FirstIndex = 0, TriangleCount = 0;
  std::vector<TVertexParams> Vertices;
};

class TRecordingShader : public TDrawOperator {
  QV_CLASS(TRecordingShader, TDrawOperator)
 public:
  using TDrawOperator::TDrawOperator;
  // Indexed by the index given to SetShaderParams; each entry holds the last values set there, and
  // an index skipped over stays empty.
  std::vector<std::vector<float>> Params;
};

// Target, Stages and SelectedShader follow the setter calls, so that each draw entry can carry the
// state in force without a replay of the log.
class TRecordingRenderer : public T3DRenderer {
  QV_CLASS(TRecordingRenderer, T3DRenderer)
 public:
  TRecordingRenderer(TDrawDevice* device, TRecording* log) : T3DRenderer(device), Log(log) {
    TSize size{device ? RectWidth(device->Bounds) : 0, device ? RectHeight(device->Bounds) : 0};
    BackBuffer = Create<TRecordingSurface>(log, size);
    Target = BackBuffer;
    // A draw made before any SetTransform therefore records the identity.
    for (auto& m : Stages) m = TMatrix4::Identity();
  }
  void Destroy() override {
    TRefObject::Free(BackBuffer);
    BackBuffer = nullptr;
    T3DRenderer::Destroy();
  }
  void ResizeBackBuffer() override {
    // The size changes in place and the surface object stays the same, so Target and addresses
    // already recorded still match it.
    if (Device) BackBuffer->Size = TSize{RectWidth(Device->Bounds), RectHeight(Device->Bounds)};
    Record("ResizeBackBuffer", {double(BackBuffer->Size.cx), double(BackBuffer->Size.cy)});
  }
  bool BeginScene() override { return Record("BeginScene"); }
  bool EndScene() override { return Record("EndScene"); }
  bool Present(const TRect*, void*, void*) override { return Record("Present"); }
  bool Clear(const TRect* rects, int32_t count, const TClearParams& params) override {
    // Numbers starts with the colour, followed by four edges per rectangle: two rectangles give
    // nine numbers. A call without rectangles is recorded as well, though it returns false.
    std::vector<double> n{double(params.Color)};
    for (int32_t i = 0; i < count && rects; ++i)
      n.insert(n.end(), {double(rects[i].left), double(rects[i].top), double(rects[i].right), double(rects[i].bottom)});
    TRecordedCall call{"Clear", n, {}, {}, {}, nullptr};
    call.Target = Target;
    Log->Push(std::move(call));
    return count > 0 && rects;
  }
  bool ReservedQuery() override { return false; }
  bool SetTargetSurface(T3DSurface* surface, bool) override {
    // Null selects the back buffer. The entry for this call keeps the null, while later draws and
    // clears show the back buffer as their target.
    Target = surface ? surface : BackBuffer;
    return Record("SetTargetSurface", {}, {surface});
  }
  bool SetTargetSurfaces(T3DSurface* const* surfaces, int32_t count) override {
    if (!surfaces || count < 1) return false;
    // Later draws name only the first surface as their target; the full set is in this call's
    // Objects.
    Target = surfaces[0];
    std::vector<const void*> objects(surfaces, surfaces + count);
    return Record("SetTargetSurfaces", {double(count)}, objects);
  }
  T3DSurface* GetTargetSurface() override { return Target; }
  bool GetBackBuffer(T3DSurface*& surface) override {
    surface = BackBuffer;
    return true;
  }
  bool SetViewport(const TRect& rect, float minDepth, float maxDepth) override {
    return Record("SetViewport", {double(rect.left), double(rect.top), double(rect.right), double(rect.bottom),
                                  minDepth, maxDepth});
  }
  bool DrawVertexList(T3DTexture* const* textures, int32_t count, T3DVertexList* list,
                      TDrawOperator* shader) override {
    // The type must be checked before the static_cast below. A refused draw leaves no entry.
    if (!list || !list->Is<TRecordingVertexList>() || !shader) return false;
    auto* rl = static_cast<TRecordingVertexList*>(list);
    // A shader chosen with SetShader wins over the argument, which must still be non-null. Objects
    // is thus the list, the shader used, then the textures: stage i is at index 2 + i, with a null
    // texture keeping its place.
    std::vector<const void*> objects{list, SelectedShader ? SelectedShader : shader};
    for (int32_t i = 0; i < count && textures; ++i) objects.push_back(textures[i]);
    TRecordedCall call{"DrawVertexList", {double(count), double(rl->TriangleCount)}, objects, {}, {}, nullptr};
    // Copied at the time of the draw, so a caller may refill the same list afterwards without
    // changing this entry.
    call.Vertices = rl->Drawn();
    call.Transform = Stages[2];
    call.Target = Target;
    Log->Push(std::move(call));
    return true;
  }
  bool SetTexture(int32_t stage, T3DTexture* texture) override {
    return Record("SetTexture", {double(stage)}, {texture});
  }
  T3DTexture* CreateTexture(int32_t kind, const TSize&, const TSize& textureSize, bool mipChain) override {
    int32_t levels = 1;
    if (mipChain)
      for (int32_t s = std::max(textureSize.cx, textureSize.cy); s > 1; s >>= 1) ++levels;
    Record("CreateTexture", {double(kind), double(textureSize.cx), double(textureSize.cy), double(mipChain)});
    return Create<TRecordingTexture>(Log, kind, textureSize, levels);
  }
  T3DTexture* CreateVolumeTexture(int32_t width, int32_t height, int32_t depth) override {
    Record("CreateVolumeTexture", {double(width), double(height), double(depth)});
    // The entry above keeps the three dimensions apart, while the texture gets them as width by
    // height × depth.
    return Create<TRecordingTexture>(Log, -1, TSize{width, height * depth}, 1);
  }
  // Creating a list is not logged; it first appears in the Objects of a draw.
  T3DVertexList* CreateVertexList(int32_t, int32_t, int32_t) override { return Create<TRecordingVertexList>(); }
  bool ReservedArrays(const void*, const void*) override { return false; }
  // The stages multiply as the Direct3D renderer's do: M1 = M0 × view, M2 = M1 × texture.
  bool SetTransform(int32_t kind, const TMatrix4& matrix) override {
    // Each stage is computed from the one before it at the time of the call, and later stages are
    // not recomputed. Set kinds 0, 1 and 2 in that order: a new kind 0 reaches the draws, which
    // read Stages[2], only after 1 and 2 are set again. Any other kind returns false without an
    // entry.
    if (kind == 0) Stages[0] = matrix;
    else if (kind == 1) Stages[1] = MultiplyMatrices(Stages[0], matrix);
    else if (kind == 2) Stages[2] = MultiplyMatrices(Stages[1], matrix);
    else return false;
    return Record("SetTransform", {double(kind)});
  }
  bool SetRasterState(bool noCulling) override { return Record("SetRasterState", {double(noCulling)}); }
  TFloatPair GetPixelOffset() override { return TFloatPair{0, 0}; }
  TDrawOperator* CreateShader(const std::string& code, uint8_t blendMode, int32_t paramCount) override {
    Record("CreateShader", {double(blendMode), double(paramCount)});
    return Create<TRecordingShader>(blendMode, code, paramCount);
  }
  bool SetShader(TDrawOperator* shader) override {
    // Null ends the selection, and DrawVertexList then records its own shader argument.
    SelectedShader = shader;
    return Record("SetShader", {}, {shader});
  }
  bool SetShaderParams(int32_t index, const std::vector<float>& values) override {
    auto* s = SelectedShader && SelectedShader->Is<TRecordingShader>() ? static_cast<TRecordingShader*>(SelectedShader)
                                                                       : nullptr;
    // Values are stored in the shader object, so they stay with it when another is selected. The
    // call is logged even when there is no recording shader to store them in.
    if (s && index >= 0) {
      if (s->Params.size() <= size_t(index)) s->Params.resize(size_t(index) + 1);
      s->Params[size_t(index)] = values;
    }
    std::vector<double> n{double(index)};
    n.insert(n.end(), values.begin(), values.end());
    return Record("SetShaderParams", n);
  }

  TRecording* Log;
  TRecordingSurface* BackBuffer = nullptr;  // owned
  T3DSurface* Target = nullptr;
  TDrawOperator* SelectedShader = nullptr;
  TMatrix4 Stages[3];

 private:
  // Always returns true, so an operation that cannot fail can log and answer in one statement.
  bool Record(const char* op, std::vector<double> numbers = {}, std::vector<const void*> objects = {}) {
    Log->Push({op, std::move(numbers), std::move(objects), {}, {}, nullptr});
    return true;
  }
};

class TRecordingDevice : public TRendererDevice {
  QV_CLASS(TRecordingDevice, TRendererDevice)
 public:
  TRecordingDevice() : TRendererDevice(0) {}
  void SetSize(int32_t width, int32_t height) override { SetBounds(TRect{0, 0, width, height}, TPoint{0, 0}, false); }
};

// Its answers are constants, so what a caller sees does not depend on the machine: a single
// monitor 0, capability level 2 and YUV planes supported.
class TRecordingEngine : public T3DEngine {
  QV_CLASS(TRecordingEngine, T3DEngine)
 public:
  explicit TRecordingEngine(TRecording* log) : Log(log) {}
  TRendererDevice* CreateOffscreenDevice(int32_t width, int32_t height) override {
    auto* d = Create<TRecordingDevice>();
    d->SetSize(width, height);
    return d;
  }
  int32_t GetMonitorForRect(const TRect&) override { return 0; }
  int32_t GetAdapterInt(const std::string&, int32_t) override { return 0; }
  void GetAdapterString(std::u16string& text, const std::string&, int32_t) override { text.clear(); }
  bool GetMonitorInfo(TDisplayInfo& info, int32_t monitor) override {
    if (monitor != 0) return false;
    info.Bounds = TRect{0, 0, 1920, 1080};
    info.RefreshRate = 60;
    info.BitsPerPixel = 32;
    return true;
  }
  T3DRenderer* CreateRenderer(TDrawDevice* device, const TDisplayInfo&) override {
    // All renderers of an engine share its log, so their calls appear in one common order.
    return Create<TRecordingRenderer>(device, Log);
  }
  int32_t GetCapabilityLevel(int32_t) override { return 2; }
  bool SupportsYUVPlanes(int32_t) override { return true; }
  TRecording* Log;
};

// Installs recording engines for the scope's lifetime: EngineFactory makes engines that
// record into Log, and Direct3DAvailable answers true. The previous hooks come back
// when the scope ends.
class TRecordingEngineScope {
 public:
  // The old hooks are saved in the initializer list, before the body replaces them.
  TRecordingEngineScope() : FOldFactory(EngineFactory), FOldAvailable(Direct3DAvailable) {
    Current() = &Log;
    // The lambda captures nothing and finds the log through Current() when an engine is made.
    // Engines and what they create keep the address of Log, so they must not record after the
    // scope ends.
    EngineFactory = [] { return static_cast<T3DEngine*>(Create<TRecordingEngine>(Current())); };
    Direct3DAvailable = [] { return true; };
  }
  ~TRecordingEngineScope() {
    EngineFactory = FOldFactory;
    Direct3DAvailable = FOldAvailable;
    Current() = nullptr;
  }
  // A copy would restore the hooks a second time, and engines would still record into the first
  // object's Log.
  TRecordingEngineScope(const TRecordingEngineScope&) = delete;
  TRecordingEngineScope& operator=(const TRecordingEngineScope&) = delete;
  TRecording Log;

 private:
  // The static inside the function gives one shared pointer without a definition outside the
  // class; returning a reference lets the constructor and destructor assign it.
  static TRecording*& Current() {
    static TRecording* log = nullptr;
    return log;
  }
  TEngineFactoryHook FOldFactory;
  TDirect3DAvailableHook FOldAvailable;
};

}  // namespace qv::test

/*
 * Builds transition filters from effect descriptors and supplies the triangles and layers they are
 * drawn with. CreateTransitionFilter goes through CreateEffectFilter to Make, which reads the
 * descriptor through TParams, and then sets the filter up for its rectangle. On the drawing side
 * TCustomD3DEffecter owns two vertex batches and a controller whose tiles fill them. A layer has
 * to be acquired before a slide can be rendered into it, and a tile draws only between Begin and
 * End. Layers return to the pool they came from.
 */
#include "slide_render/EffectFactory.h"

#include <algorithm>

#include "core/ColorTypes.h"
#include "slide_render/DepthFilters.h"
#include "slide_render/DissolveFilters.h"
#include "slide_render/PatternFilters.h"
#include "slide_render/RollEffect.h"
#include "slide_render/SlidePushFilters.h"
#include "slide_render/SweepFilters.h"

namespace qv {

// While this hook is null, effect kind 12 becomes a plain TAlphaFilter.
TCustomTransitionCreator CustomTransitionCreator = nullptr;
// Counts triangles as they reach TD3DTriTile::Add, including those dropped because no batch is
// open.
int64_t EffectTriangleCount = 0;

namespace {

// Reads the descriptor's arrays; a read past an array's end marks the descriptor short.
struct TParams {
  const TKroEffect* E;
  // Once set it stays set, so a case can read several values in a row and test just once
  // afterwards.
  bool Short = false;
  bool b(size_t n) {
    if (n >= E->Flags.size()) {
      Short = true;
      return false;
    }
    return E->Flags[n] != 0;
  }
  int32_t i(size_t n) {
    if (n >= E->IntParams.size()) {
      Short = true;
      return 0;
    }
    return E->IntParams[n];
  }
  float f(size_t n) {
    if (n >= E->FloatParams.size()) {
      Short = true;
      return 0;
    }
    return E->FloatParams[n];
  }
  // Index of the first set flag among the list, or -1.
  int first(std::initializer_list<int> flags) {
    // The result is the position in the list and not the flag's number: with {2, 3, 4} and only
    // flag 3 set it is 1. Flags after the first set one are not read, so a short array is no error
    // if a hit comes early enough.
    int k = 0;
    for (int n : flags) {
      if (b(size_t(n))) return k;
      if (Short) return -1;
      ++k;
    }
    return -1;
  }
};

// A null result with isShort false means that no flag chose a variant. Kinds 1 and 12 and unknown
// kinds return directly and leave isShort as the caller set it.
TDrawFilter* Make(const TSize& size, const TKroEffect* e, TRefObject* context, bool& isShort) {
  TParams p{e};
  const float w = float(size.cx), h = float(size.cy);
  // Translates the position of a direction flag into the number the filters take: flags 0, 1, 2, 3
  // give 2, 4, 1, 3.
  const int dirs[4] = {2, 4, 1, 3};
  TDrawFilter* result = nullptr;
  switch (e->EffectKind) {
    case 1: return Create<TAlphaFilter>();
    case 2: {
      // Flag 6 wins over the broom flags, which are then not read at all.
      if (p.b(6)) {
        result = Create<TClockEffect>(0.5f, 0.5f, p.b(1));
        break;
      }
      const int types[8] = {8, 1, 5, 4, 2, 7, 3, 6};
      const int k = p.first({2, 3, 4, 5, 7, 8, 9, 10});
      if (k >= 0) {
        // Flag 1 selects the second set of eight types: flag 4 is at position 2 and gives 5, or 13
        // together with flag 1.
        const int type = types[k] + (p.b(1) ? 8 : 0);
        // The size is a fraction of the mean of width and height: 1920 x 1080 with 0.1 gives 150.
        const float s = (w + h) * 0.5f * p.f(0);
        if (!p.Short) result = Create<TBroomEffect>(type, s);
      }
      break;
    }
    case 3: {
      const int k = p.first({2, 3, 4});
      if (k < 0) break;
      // The centre is stored in percent, so 50 becomes 0.5.
      const float cx = float(p.i(0)) * 0.01f, cy = float(p.i(1)) * 0.01f;
      const bool rev = p.b(0);
      if (p.Short) break;
      if (k == 0) {
        result = Create<TCircleFilter>(cx, cy, rev);
      } else {
        TCommonFilter* f = k == 1 ? static_cast<TCommonFilter*>(Create<TRhombFilter>(cx, cy))
                                  : static_cast<TCommonFilter*>(Create<TSquareFilter>(cx, cy));
        // The circle takes the reversal in its constructor, while the other two get it through the
        // field.
        f->Reverse = rev;
        result = f;
      }
      break;
    }
    case 4: {
      const int k = p.first({0, 1, 2, 3, 4, 5, 6, 7});
      switch (k) {
        case 0:
        case 1: {
          // Flags 0 and 1 differ from 4 and 5 only by Reverse; the start values are the same.
          TCommonFilter* f = k == 0 ? static_cast<TCommonFilter*>(Create<THLines>(0.5f, 0.5f))
                                    : static_cast<TCommonFilter*>(Create<TVLines>(0.5f, 0.5f));
          f->Reverse = true;
          result = f;
          break;
        }
        case 2: result = TDiagLines::CreateFromType(8, 1); break;
        case 3: result = TDiagLines::CreateFromType(8, 3); break;
        case 4: result = Create<THLines>(0.5f, 0.5f); break;
        case 5: result = Create<TVLines>(0.5f, 0.5f); break;
        case 6: result = TDiagLines::CreateFromType(8, 2); break;
        case 7: result = TDiagLines::CreateFromType(8, 4); break;
        default: break;
      }
      break;
    }
    case 5: {
      // Works like kind 4, but the straight lines start from 0 or 1 instead of the middle 0.5, and
      // the diagonals are made with 10 instead of 8.
      switch (p.first({0, 1, 2, 3, 4, 5, 6, 7})) {
        case 0: result = TDiagLines::CreateFromType(10, 2); break;
        case 1: result = Create<TVLines>(0.0f, 1.0f); break;
        case 2: result = TDiagLines::CreateFromType(10, 3); break;
        case 3: result = Create<THLines>(1.0f, 0.0f); break;
        case 4: result = Create<THLines>(0.0f, 0.0f); break;
        case 5: result = TDiagLines::CreateFromType(10, 4); break;
        case 6: result = Create<TVLines>(0.0f, 0.0f); break;
        case 7: result = TDiagLines::CreateFromType(10, 1); break;
        default: break;
      }
      break;
    }
    case 6: {
      const int32_t cols = p.i(0), rows = p.i(1), appearance = p.i(2), seed = p.i(3);
      if (p.Short) break;
      auto* f = Create<TRandomFilter>(cols, rows, seed);
      // Values below 100 are kept, and 100 or more becomes 1000: 99 stays 99.
      f->Appearance = float(appearance < 100 ? appearance : 1000);
      result = f;
      break;
    }
    case 7:
    case 8: {
      const int k = p.first({0, 1, 2, 3});
      if (k < 0) break;
      if (e->EffectKind == 7)
        result = Create<TPushFilter>(dirs[k]);
      else
        result = Create<TSlideFilter>(dirs[k]);
      break;
    }
    case 9: {
      const bool corner = p.b(2) || p.b(4) || p.b(7) || p.b(9);
      const int values[8] = {3, 4, 4, 3, 1, 2, 2, 1};
      const int k = p.first({2, 3, 4, 5, 6, 7, 8, 9});
      // Without a direction flag this kind falls back to 1 instead of giving up as kinds 10 and 11
      // do. Flag 4 is at position 2 and gives 4, or 8 together with flag 1.
      const int direction = (k >= 0 ? values[k] : 1) + (p.b(1) ? 4 : 0);
      const bool pipe = p.i(0) == 1;
      const int32_t color = p.i(1);
      const float radius = p.f(0), volume = p.f(1);
      const bool useColor = p.b(10), useVolume = p.b(11);
      // The test stands after the last read and before Create, so a short descriptor leaves
      // nothing to free.
      if (p.Short) break;
      auto* f = Create<TRollEffect2>(corner ? 15 : 14, direction);
      f->Pipe = pipe;
      // The radius is stored as a fraction of the width: 0.25 of 1920 gives 480 pixels.
      f->Radius = int32_t(w * radius);
      f->UseColor = useColor;
      // A TColorRef has red in its low byte, the drawing colour has blue there, hence the
      // conversion.
      f->Color = ColorRefToFColor(TColorRef(uint32_t(color)));
      f->UseVolume = useVolume;
      f->Volume = volume;
      result = f;
      break;
    }
    case 10: {
      const int k = p.first({0, 1, 2, 3});
      if (k < 0) break;
      const float volume = p.f(0);
      const bool spin = p.b(4), nonLinear = p.b(5);
      if (!p.Short) result = Create<TOverturnEffect>(dirs[k], volume, spin, nonLinear);
      break;
    }
    case 11: {
      const int k = p.first({0, 1, 2, 3});
      if (k < 0) break;
      const float depth = p.f(0), distance = p.f(1), angle = p.f(2);
      if (!p.Short) result = Create<TTwoSlidesEffect>(dirs[k], depth, distance, angle);
      break;
    }
    case 12:
      // The hook's result is returned as it is, null included, and is not subject to the
      // short-descriptor check.
      if (CustomTransitionCreator) return CustomTransitionCreator(context, e->Attached);
      return Create<TAlphaFilter>();
    default: return Create<TAlphaFilter>();
  }
  isShort = p.Short;
  return result;
}

}  // namespace

TDrawFilter* CreateEffectFilter(const TSize& size, const TKroEffect* effect, TRefObject* context) {
  if (!effect) return nullptr;
  bool isShort = false;
  TDrawFilter* f = Make(size, effect, context, isShort);
  // A descriptor too short for what its kind reads makes no transition.
  if (f && isShort) {
    // Some cases create the filter before looking at Short, so it may exist with the zeros and
    // false that TParams returned for absent values.
    f->Free();
    return nullptr;
  }
  return f;
}

// The soft edge is given as a fraction of the width: 0.05 of 1920 gives 96. A null filter is
// passed on without Setup.
TDrawFilter* CreateTransitionFilter(const TRect& rect, const TKroEffect* effect, double duration,
                                    float softFraction, TRefObject* context) {
  if (!effect) return nullptr;
  TDrawFilter* f = CreateEffectFilter(TSize{RectWidth(rect), RectHeight(rect)}, effect, context);
  if (f) f->Setup(rect, float(duration), softFraction * float(RectWidth(rect)));
  return f;
}

// ---- tiles ----

void TD3DTriTile::Begin(bool textured, bool premultiplied) {
  // Selects the batch that the following Add calls fill. Layer1 is taken as the texture at this
  // moment, so it must be acquired beforehand; without it the textured batch has no texture and
  // Add leaves the coordinates out.
  if (!Effecter) return;
  if (textured) {
    Batch = Effecter->TexturedBatch.Get();
    TCustomTexture* t = Effecter->Layer1;
    if (Batch) Batch->SetTextures(&t, t ? 1 : 0);
  } else {
    Batch = Effecter->ColorBatch.Get();
    if (Batch) Batch->SetTextures(nullptr, 0);
  }
  if (Batch) Batch->PremultipliedOutput = premultiplied;
}

void TD3DTriTile::End() {
  // Flush submits what was collected. With Batch cleared, a later Add only counts until the next
  // Begin.
  if (Batch) Batch->Flush();
  Batch = nullptr;
}

void TD3DTriTile::Add(const T3DPoint* p, const TFloatPoint* tex, const TFColorA* colors) {
  ++EffectTriangleCount;
  if (!Batch) return;
  if (tex && !Batch->Textures.empty()) {
    // The batch takes one pointer per vertex to that vertex's texture coordinates.
    const TFloatPoint* t[3] = {&tex[0], &tex[1], &tex[2]};
    Batch->AddTriangle(p, t, colors);
  } else {
    Batch->AddTriangle(p, nullptr, colors);
  }
}

// Position and texture coordinate are the same point here, so the layer shows through in place
// while the vertex alpha sets how much of it is seen.
void TD3DTriTile::AddMaskTriangle(const TEffVertex* v) {
  const TRect& f = Effecter->FrameRect;
  T3DPoint p[3];
  TFloatPoint tex[3];
  TFColorA c[3];
  for (int k = 0; k < 3; ++k) {
    // Edges on the frame's left or top move outward, so no seam shows there.
    float x = v[k].X, y = v[k].Y;
    // The comparison is exact on purpose of the edge test: only vertices lying right on the
    // frame's border move, so with left = 0 an x of 0 becomes -2 and 0.5 stays.
    if (x == float(f.left)) x -= 2;
    if (y == float(f.top)) y -= 2;
    p[k] = T3DPoint{x, y, 0};
    tex[k] = TFloatPoint{x, y};
    c[k] = (TFColorA(uint8_t(int32_t(v[k].Alpha))) << 24) | 0xFFFFFF;
  }
  Add(p, tex, c);
}

void TD3DTriTile::AddColorTriangle(const TEffVertex* positions, const TFColorA* colors) {
  T3DPoint p[3];
  for (int k = 0; k < 3; ++k) p[k] = T3DPoint{positions[k].X, positions[k].Y, 0};
  Add(p, nullptr, colors);
}

// Source says which part of the layer is shown and how bright, positions say where it lands, so a
// piece can move away from its place in the slide.
void TD3DTriTile::AddTexturedTriangle(const TEffVertex* source, const TEffVertex* positions) {
  T3DPoint p[3];
  TFloatPoint tex[3];
  TFColorA c[3];
  for (int k = 0; k < 3; ++k) {
    p[k] = T3DPoint{positions[k].X, positions[k].Y, 0};
    // The tile's cell offset is taken off to get layer coordinates: X = 130 with Cell.x = 2 reads
    // at 128.
    tex[k] = TFloatPoint{source[k].X - float(Cell.x), source[k].Y - float(Cell.y)};
    const uint32_t s = uint32_t(std::clamp(int32_t(source[k].Alpha), 0, 255));
    // Alpha serves as brightness here: 128 gives 0xFF808080, which shades the texture while the
    // vertex stays opaque.
    c[k] = 0xFF000000u | s << 16 | s << 8 | s;
  }
  Add(p, tex, c);
}

void TD3DTriTile::AddColorTriangle3D(const TEffPoint3D* positions, const TFColorA* colors) {
  T3DPoint p[3];
  for (int k = 0; k < 3; ++k) p[k] = T3DPoint{positions[k].X, positions[k].Y, positions[k].Z};
  Add(p, nullptr, colors);
}

// Same mapping and shading as AddTexturedTriangle, but the target points carry their own depth.
void TD3DTriTile::AddTexturedTriangle3D(const TEffVertex* source, const TEffPoint3D* positions) {
  T3DPoint p[3];
  TFloatPoint tex[3];
  TFColorA c[3];
  for (int k = 0; k < 3; ++k) {
    p[k] = T3DPoint{positions[k].X, positions[k].Y, positions[k].Z};
    tex[k] = TFloatPoint{source[k].X - float(Cell.x), source[k].Y - float(Cell.y)};
    const uint32_t s = uint32_t(std::clamp(int32_t(source[k].Alpha), 0, 255));
    c[k] = 0xFF000000u | s << 16 | s << 8 | s;
  }
  Add(p, tex, c);
}

TEffTile* TD3DTriController::CreateTile(const TRect& rect, TPoint cell) {
  auto* t = Create<TD3DTriTile>(Effecter);
  t->Owner = this;
  t->Bounds = rect;
  t->Cell = cell;
  return t;
}

// Without an effecter the visible rectangle is empty.
void TD3DTriController::GetVisibleRect(TRect& rect) { rect = Effecter ? Effecter->VisibleRect : TRect{}; }

// ---- effecter ----

TCustomD3DEffecter::TCustomD3DEffecter(T3DScreen* screen, TRenderTargetManager* sharedPool)
    : Screen(screen), SharedPool(sharedPool) {
  OwnPool = MakeRef<TRenderTargetManager>(false, false, false);
  TScreenView v;
  if (screen) screen->GetView(v);
  // At least one pixel each way, so an empty viewport does not ask for targets of zero size.
  OwnPool->SetSize(TSize{std::max(RectWidth(v.Viewport), 1), std::max(RectHeight(v.Viewport), 1)});
  TexturedBatch = MakeRef<TVertexBuffer>(screen);
  ColorBatch = MakeRef<TVertexBuffer>(screen);
  // The second argument matches Begin: one texture for the textured batch, none for the coloured
  // one.
  TexturedBatch->EnsureCapacity(256, 1);
  ColorBatch->EnsureCapacity(256, 0);
  Controller = MakeRef<TD3DTriController>(this);
}

void TCustomD3DEffecter::Destroy() {
  // Layers go back first, while the pools they came from still exist.
  ReleaseLayers();
  Controller = nullptr;
  TexturedBatch = ColorBatch = nullptr;
  OwnPool = nullptr;
  TRefObject::Destroy();
}

// Sizes only the own pool; the shared one is left alone. The grid has a single cell spanning the
// rectangle.
void TCustomD3DEffecter::SetRect(const TRect& r) {
  OwnPool->SetSize(TSize{std::max(RectWidth(r), 1), std::max(RectHeight(r), 1)});
  FrameRect = r;
  const float xs[2] = {float(r.left), float(r.right)}, ys[2] = {float(r.top), float(r.bottom)};
  Controller->SetGrid(xs, 1, ys, 1);
}

// A single layer comes from the own pool, a pair from the shared one. A layer already held is
// kept, so after a call for one and then for two the layers belong to different pools; that is why
// each pool is remembered separately.
void TCustomD3DEffecter::AcquireLayers(bool two) {
  TRenderTargetManager* pool = two ? SharedPool : OwnPool.Get();
  if (!pool || !Screen) return;
  if (!Layer1) {
    Layer1 = pool->Acquire(Screen);
    Layer1Pool = pool;
  }
  if (two && !Layer2) {
    Layer2 = pool->Acquire(Screen);
    Layer2Pool = pool;
  }
}

void TCustomD3DEffecter::ReleaseLayers() {
  if (Layer1 && Layer1Pool) Layer1Pool->Release(Layer1);
  if (Layer2 && Layer2Pool) Layer2Pool->Release(Layer2);
  // Clearing the pointers lets a repeated call, such as the one from Destroy, release nothing
  // twice.
  Layer1 = Layer2 = nullptr;
  Layer1Pool = Layer2Pool = nullptr;
}

// The layer's extent is placed at the frame's corner and cut to the visible part: a 400 x 300
// layer at (100, 50) ends at x = 500, or at 450 if VisibleRect stops there. No overlap gives an
// empty rectangle.
TRect TCustomD3DEffecter::Clipped(TRenderTargetTexture* layer) const {
  const TRect t{FrameRect.left, FrameRect.top, FrameRect.left + layer->Size.cx, FrameRect.top + layer->Size.cy};
  TRect c;
  return IntersectRect(c, t, VisibleRect) ? c : TRect{};
}

TD3DTriController* TCustomD3DEffecter::RenderSlide(const TDrawSlide& drawSlide, bool) {
  if (!Layer1 || !Screen) return Controller.Get();
  const TRect clipped = Clipped(Layer1);
  // With the frame's corner as origin the slide draws in its usual coordinates and still lands at
  // the layer's top left.
  Screen->SetRenderTarget(Layer1, FrameRect.left, FrameRect.top, false);
  Screen->Clear(0x00808080, false);
  drawSlide(clipped);
  // Drawing has to leave the layer before the layer can serve as a texture. The controller is
  // returned even when there was no layer to draw into.
  Screen->SetRenderTarget(nullptr, 0, 0, false);
  return Controller.Get();
}

void TCustomD3DEffecter::RenderLayer(const TDrawSlide& drawSlide) {
  TRenderTargetTexture* layer = UseLayer2 ? Layer2 : Layer1;
  if (!layer || !Screen) return;
  const TRect clipped = Clipped(layer);
  // The origin is the clipped corner, which differs from the frame's corner when VisibleRect cuts
  // the frame at the left or top.
  Screen->SetRenderTarget(layer, clipped.left, clipped.top, false);
  Screen->Clear(0, false);
  drawSlide(clipped);
  Screen->SetRenderTarget(nullptr, 0, 0, false);
}

}  // namespace qv

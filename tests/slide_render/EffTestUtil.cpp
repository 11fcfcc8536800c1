/*
 * Captures the triangles a transition filter emits and turns them into per-pixel coverage that
 * tests can measure. The controller hands out tiles that append to its one recording, so triangles
 * from different cells end up in a single list in the order they were added. Rasterize picks
 * triangles from that list by kind and blends them one after another into a map. The recording
 * keeps growing until it is cleared, so moments that are measured apart need a clear between them.
 */
#include "EffTestUtil.h"

#include <algorithm>
#include <cmath>

namespace qvtest {

using namespace qv;

size_t TRecording::Count(TriKind k) const {
  return size_t(std::count_if(Triangles.begin(), Triangles.end(), [&](auto& t) { return t.Kind == k; }));
}

namespace {
class TRecordingTile : public TEffTile {
  QV_CLASS(TRecordingTile, TEffTile)
 public:
  explicit TRecordingTile(TRecording* rec) : FRec(rec) {}
  void Begin(bool textured, bool premultiplied) override {
    ++FRec->Begins;
    FRec->BeginArgs.emplace_back(textured, premultiplied);
  }
  void End() override { ++FRec->Ends; }
  // A mask vertex has one position and no separate texture point, so it fills both the placed and
  // the source coordinates.
  void AddMaskTriangle(const TEffVertex* v) override {
    TRecordedTriangle t = Make(TriKind::Mask);
    for (int i = 0; i < 3; ++i) {
      t.X[i] = t.SrcX[i] = v[i].X;
      t.Y[i] = t.SrcY[i] = v[i].Y;
      t.Value[i] = v[i].Alpha;
    }
    FRec->Triangles.push_back(t);
  }
  void AddColorTriangle(const TEffVertex* p, const TFColorA* c) override {
    TRecordedTriangle t = Make(TriKind::Color);
    for (int i = 0; i < 3; ++i) {
      t.X[i] = p[i].X;
      t.Y[i] = p[i].Y;
      t.Colors[i] = c[i];
    }
    FRec->Triangles.push_back(t);
  }
  void AddTexturedTriangle(const TEffVertex* s, const TEffVertex* p) override {
    TRecordedTriangle t = Make(TriKind::Textured);
    for (int i = 0; i < 3; ++i) {
      t.X[i] = p[i].X;
      t.Y[i] = p[i].Y;
      t.SrcX[i] = s[i].X;
      t.SrcY[i] = s[i].Y;
      t.Value[i] = s[i].Alpha;
    }
    FRec->Triangles.push_back(t);
  }
  void AddColorTriangle3D(const TEffPoint3D* p, const TFColorA* c) override {
    TRecordedTriangle t = Make(TriKind::Color3D);
    for (int i = 0; i < 3; ++i) {
      t.X[i] = p[i].X;
      t.Y[i] = p[i].Y;
      t.Z[i] = p[i].Z;
      t.Colors[i] = c[i];
    }
    FRec->Triangles.push_back(t);
  }
  void AddTexturedTriangle3D(const TEffVertex* s, const TEffPoint3D* p) override {
    TRecordedTriangle t = Make(TriKind::Textured3D);
    for (int i = 0; i < 3; ++i) {
      t.X[i] = p[i].X;
      t.Y[i] = p[i].Y;
      t.Z[i] = p[i].Z;
      t.SrcX[i] = s[i].X;
      t.SrcY[i] = s[i].Y;
      t.Value[i] = s[i].Alpha;
    }
    FRec->Triangles.push_back(t);
  }

 private:
  // Value-initialises the record, so fields that a kind does not set, such as Z of a flat
  // triangle, read as zero.
  TRecordedTriangle Make(TriKind k) {
    TRecordedTriangle t{};
    t.Kind = k;
    t.Cell = Cell;
    return t;
  }
  // Not owned: it points at the controller's recording, which must outlive the tile.
  TRecording* FRec;
};
}  // namespace

TRecordingController::TRecordingController() {}

void TRecordingController::SetCells(const TRect& r, int32_t nx, int32_t ny) {
  std::vector<float> xs, ys;
  // The division is done in integers before the conversion, so inner edges fall on whole pixels
  // and the last one is exactly the far side: 160 pixels in 3 cells give 0, 53, 106, 160. Both
  // counts must be at least 1.
  for (int32_t i = 0; i <= nx; ++i) xs.push_back(float(r.left + (r.right - r.left) * i / nx));
  for (int32_t j = 0; j <= ny; ++j) ys.push_back(float(r.top + (r.bottom - r.top) * j / ny));
  SetGrid(xs.data(), nx, ys.data(), ny);
  Visible = r;
}

TEffTile* TRecordingController::CreateTile(const TRect&, TPoint) { return Create<TRecordingTile>(&Rec); }

TCoverageMap::TCoverageMap(const TRect& frame) : Frame(frame) {
  // An inverted frame gives an empty map instead of a huge size.
  Values.assign(size_t(std::max(0, Width())) * size_t(std::max(0, Height())), 0.0f);
}

double TCoverageMap::Sum() const {
  double s = 0;
  for (float v : Values) s += v;
  return s;
}
// Min and Max dereference the iterator they find, so the map must hold at least one pixel.
float TCoverageMap::Min() const { return *std::min_element(Values.begin(), Values.end()); }
float TCoverageMap::Max() const { return *std::max_element(Values.begin(), Values.end()); }

void RasterTriangle(TCoverageMap& map, const float* xs, const float* ys, const float* v) {
  double x[3] = {xs[0], xs[1], xs[2]}, y[3] = {ys[0], ys[1], ys[2]};
  double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  // An edge-on triangle covers no area and would make the weights below divide by nearly zero.
  if (std::fabs(area) < 1e-12 || !std::isfinite(area)) return;
  if (area < 0) {  // counter-clockwise order for the fill rule
    std::swap(x[1], x[2]);
    std::swap(y[1], y[2]);
  }
  // The corner values must follow the swap of corners above, and this has to read the sign of the
  // area before the next line removes it.
  const double vv[3] = {v[0], area < 0 ? v[2] : v[1], area < 0 ? v[1] : v[2]};
  area = std::fabs(area);
  const int32_t x0 = std::max(map.Frame.left, int32_t(std::floor(std::min({x[0], x[1], x[2]}))));
  const int32_t x1 = std::min(map.Frame.right - 1, int32_t(std::ceil(std::max({x[0], x[1], x[2]}))));
  const int32_t y0 = std::max(map.Frame.top, int32_t(std::floor(std::min({y[0], y[1], y[2]}))));
  const int32_t y1 = std::min(map.Frame.bottom - 1, int32_t(std::ceil(std::max({y[0], y[1], y[2]}))));
  // Top-left rule: a sample exactly on an edge belongs to one side only.
  auto edge = [&](int a, int b, double px, double py) {
    const double e = (x[b] - x[a]) * (py - y[a]) - (y[b] - y[a]) * (px - x[a]);
    if (e != 0) return e > 0;
    const double dy = y[b] - y[a], dx = x[b] - x[a];
    return dy < 0 || (dy == 0 && dx > 0);
  };
  for (int32_t py = y0; py <= y1; ++py)
    for (int32_t px = x0; px <= x1; ++px) {
      const double cx = px + 0.5, cy = py + 0.5;
      if (!edge(0, 1, cx, cy) || !edge(1, 2, cx, cy) || !edge(2, 0, cx, cy)) continue;
      // Each weight is the part of the area opposite its corner, so the three add up to 1 inside
      // the triangle.
      const double w0 = ((x[1] - cx) * (y[2] - cy) - (x[2] - cx) * (y[1] - cy)) / area;
      const double w1 = ((x[2] - cx) * (y[0] - cy) - (x[0] - cx) * (y[2] - cy)) / area;
      const double w2 = 1 - w0 - w1;
      const float a = float(std::clamp(w0 * vv[0] + w1 * vv[1] + w2 * vv[2], 0.0, 1.0));
      float& dst = map.At(px, py);
      // Layers build up without passing 1: two layers of 0.5 give 0.5 and then 0.75.
      dst = dst + a * (1 - dst);
    }
}

TCoverageMap Rasterize(const TRecording& rec, const TRect& frame, CoverageOf what, bool includeColor) {
  TCoverageMap map(frame);
  for (const TRecordedTriangle& t : rec.Triangles) {
    const bool textured = t.Kind == TriKind::Textured || t.Kind == TriKind::Textured3D;
    const bool color = t.Kind == TriKind::Color || t.Kind == TriKind::Color3D;
    // Full value at the corners, kept for positions and sources; mask triangles replace it with
    // their own alpha.
    float v[3] = {1, 1, 1};
    switch (what) {
      case CoverageOf::MaskAlpha:
        if (t.Kind != TriKind::Mask) continue;
        for (int i = 0; i < 3; ++i) v[i] = t.Value[i] / 255.0f;
        RasterTriangle(map, t.X, t.Y, v);
        break;
      case CoverageOf::Positions:
        if (textured || (color && includeColor)) RasterTriangle(map, t.X, t.Y, v);
        break;
      case CoverageOf::Sources:
        if (textured) RasterTriangle(map, t.SrcX, t.SrcY, v);
        break;
    }
  }
  return map;
}

}  // namespace qvtest

// Tile controllers for transition geometry: a grid of cells, one tile per cell, and
// the whole tile that clips mask triangles against the grid and hands the pieces to
// the cell tiles as triangle fans.
#pragma once
#include <cstdint>
#include <vector>

#include "core/ColorTypes.h"
#include "core/Geometry.h"
#include "core/RefObject.h"

namespace qv {

// A mask vertex in frame pixels; Alpha is the coverage 0..255 (or a shade, for
// texture-source vertices).
struct TEffVertex {
  float X = 0, Y = 0, Alpha = 0;
};
// A position with depth; W is not used.
struct TEffPoint3D {
  float X = 0, Y = 0, Z = 0, W = 0;
};

TEffVertex MakeVertex(float x, float y, float alpha);

class TEffController;

// One cell's drawing surface. Triangles are arrays of exactly three entries.
class TEffTile : public TRefObject {
  QV_CLASS(TEffTile, TRefObject)
 public:
  virtual void Begin(bool textured, bool premultiplied) = 0;
  virtual void AddMaskTriangle(const TEffVertex* v) = 0;
  virtual void AddColorTriangle(const TEffVertex* positions, const TFColorA* colors) = 0;
  // source: texture coordinates in slide pixels with the shade as third value.
  virtual void AddTexturedTriangle(const TEffVertex* source, const TEffVertex* positions) = 0;
  virtual void AddColorTriangle3D(const TEffPoint3D* positions, const TFColorA* colors) = 0;
  virtual void AddTexturedTriangle3D(const TEffVertex* source, const TEffPoint3D* positions) = 0;
  virtual void End() = 0;

  TEffController* Owner = nullptr;
  TRect Bounds;
  TPoint Cell;
};

// The polygons of one cell since the last reset; each polygon ends at the vertex
// count recorded in PolygonEnds.
struct TCell {
  std::vector<TEffVertex> Vertices;
  std::vector<int32_t> PolygonEnds;
};

// Splits convex polygons into the strips between consecutive lines along x (or, for
// the row pass of the 2D separator, along y). A vertex on a line belongs to both
// neighbouring strips; whatever lies outside the first and last line is dropped.
class TXSeparator : public TRefObject {
  QV_CLASS(TXSeparator, TRefObject)
 public:
  // count + 1 ascending line positions give count strips.
  TXSeparator(const float* lines, int32_t count, bool alongY = false);
  void AddPolygon(const TEffVertex* vertices, int32_t first, int32_t last);
  void Reset();
  int32_t CellCount() const { return int32_t(Cells.size()); }
  const TCell& GetStrip(int32_t index) const { return Cells[index]; }

 protected:
  void Split(const TEffVertex* vertices, int32_t first, int32_t last);
  float Coord(const TEffVertex& v) const { return FAlongY ? v.Y : v.X; }
  int32_t RegionOf(float c);
  void MoveTo(const TEffVertex& v, int32_t code, bool closing);
  void Emit();

  std::vector<float> Lines;  // guards at both ends: -3.4e38, the lines, +3.4e38
  std::vector<TCell> Cells;
  TEffVertex Current;
  int32_t Region = 0;
  int32_t Placed = 0;

 private:
  bool FAlongY;
  int32_t FSearch = 0;
};

// Splits along y into rows, then each row along x into cells.
class T2DSeparator : public TXSeparator {
  QV_CLASS(T2DSeparator, TXSeparator)
 public:
  T2DSeparator(const float* xLines, int32_t nx, const float* yLines, int32_t ny);
  void Destroy() override;
  void AddPolygon(const TEffVertex* vertices, int32_t first, int32_t last);
  const TCell& GetCell(int32_t column, int32_t row) const;
  void Reset();
  int32_t CountX = 0, CountY = 0;

 private:
  std::vector<TXSeparator*> RowSeparators;
};

// The whole tile: clips mask triangles against the controller's grid.
class TMultiTile : public TEffTile {
  QV_CLASS(TMultiTile, TEffTile)
 public:
  explicit TMultiTile(TEffController* controller);
  void Destroy() override;
  void Begin(bool textured, bool premultiplied) override;
  void AddMaskTriangle(const TEffVertex* v) override;
  void AddColorTriangle(const TEffVertex*, const TFColorA*) override {}
  void AddTexturedTriangle(const TEffVertex*, const TEffVertex*) override {}
  void AddColorTriangle3D(const TEffPoint3D*, const TFColorA*) override {}
  void AddTexturedTriangle3D(const TEffVertex*, const TEffPoint3D*) override {}
  void End() override;

  TEffController* Controller = nullptr;
  T2DSeparator* Separator = nullptr;
};

// Sends each polygon of a cell to the tile as a fan around its first vertex.
void SendCellFans(const TCell& cell, TEffTile* tile);

class TEffController : public TRefObject {
  QV_CLASS(TEffController, TRefObject)
 public:
  void Destroy() override;
  // rect: the cell's rectangle (grid coordinates truncated toward zero).
  virtual TEffTile* CreateTile(const TRect& rect, TPoint cell) = 0;
  virtual void GetVisibleRect(TRect& rect) = 0;

  // nx + 1 and ny + 1 ascending line positions; frees every tile.
  void SetGrid(const float* xLines, int32_t nx, const float* yLines, int32_t ny);
  // The cell's tile, made on first use; nil outside the grid.
  TEffTile* GetTile(int32_t column, int32_t row);
  TMultiTile* GetWholeTile();
  void GetBounds(TRect& rect) const;
  TRect CellRect(int32_t column, int32_t row) const;

  TMultiTile* WholeTile = nullptr;
  std::vector<float> XLines, YLines;
  int32_t CountX = 0, CountY = 0;

 private:
  void FreeTiles();
  std::vector<TEffTile*> Tiles;  // [column * CountY + row]
};

}  // namespace qv

/*
 * Cuts mask triangles along the lines of a tile grid so that each tile receives only the part
 * inside its own cell. A triangle given to the whole tile is first split into rows, and each row
 * piece is then split into columns; the pieces pile up per cell until End sends them to the tiles
 * as triangle fans. The controller owns the grid and its tiles, which it creates on first request
 * and discards when the grid changes.
 */
#include "slide_render/TriController.h"

#include <cmath>

namespace qv {

TEffVertex MakeVertex(float x, float y, float alpha) { return TEffVertex{x, y, alpha}; }

// ---- TXSeparator ------------------------------------------------------------

TXSeparator::TXSeparator(const float* lines, int32_t count, bool alongY) : FAlongY(alongY) {
  if (count < 0) count = 0;
  Lines.reserve(count + 3);
  Lines.push_back(-3.4e38f);
  // The loop includes count because n cells have n + 1 borders. With the guard in front, cell k
  // lies between Lines[k + 1] and Lines[k + 2].
  for (int32_t i = 0; i <= count; ++i) Lines.push_back(lines ? lines[i] : 0.0f);
  Lines.push_back(3.4e38f);
  Cells.resize(count);
  FSearch = count / 2;
}

void TXSeparator::Reset() {
  for (TCell& c : Cells) {
    c.Vertices.clear();
    c.PolygonEnds.clear();
  }
  Placed = 0;
}

// Gap i lies between Lines[i] and Lines[i + 1] (guards included); the walk starts
// from the previous vertex's gap.
int32_t TXSeparator::RegionOf(float c) {
  const int32_t last = int32_t(Lines.size()) - 2;
  int32_t i = FSearch;
  if (i < 0) i = 0;
  if (i > last) i = last;
  while (i > 0 && Lines[i] > c) --i;
  while (i < last && Lines[i + 1] < c) ++i;
  FSearch = i;
  // Even codes name gaps and odd codes name lines. With borders 0, 10, 20 the value 5 gives 2, 10
  // gives 3 and 15 gives 4; a value on a line gets the same code whichever neighbouring gap the
  // walk stopped in.
  if (i >= 1 && c == Lines[i]) return 2 * i - 1;
  if (i + 1 <= last && c == Lines[i + 1]) return 2 * i + 1;
  return 2 * i;
}

void TXSeparator::Emit() {
  const int32_t n = int32_t(Cells.size());
  auto put = [&](int32_t code) {
    int32_t k = code / 2 - 1;
    if (k >= 0 && k < n) Cells[k].Vertices.push_back(Current);
  };
  // A vertex on a line goes to the cells on both sides: code 3 puts it into cells 0 and 1. The
  // range check in put drops the gaps outside the grid.
  if (Region & 1) {
    put(Region - 1);
    put(Region + 1);
  } else {
    put(Region);
  }
  ++Placed;
}

void TXSeparator::MoveTo(const TEffVertex& v, int32_t code, bool closing) {
  if (Placed > 0 && code != Region) {
    const int32_t d = code > Region ? 1 : -1;
    int32_t r = Region;
    // A segment that starts or ends on a line needs no extra crossing there, so both ends move to
    // the gap facing the other. With borders 0, 10, 20, going from 5 to 25 runs from code 2 to 6
    // and emits points at 10 and 20.
    if (r & 1) r += d;
    int32_t e = code;
    if (e & 1) e -= d;
    // Slopes from the segment's lower-coordinate end, so a shared edge crosses the
    // same points whichever triangle it belongs to.
    const TEffVertex& lo = Coord(Current) <= Coord(v) ? Current : v;
    const TEffVertex& hi = Coord(Current) <= Coord(v) ? v : Current;
    const float dc = Coord(hi) - Coord(lo);
    float otherSlope = 0, alphaSlope = 0;
    if (dc != 0) {
      otherSlope = ((FAlongY ? hi.X : hi.Y) - (FAlongY ? lo.X : lo.Y)) / dc;
      alphaSlope = (hi.Alpha - lo.Alpha) / dc;
    }
    while (r != e) {
      r += d;
      const float line = Lines[(r - 1) / 2 + 1];
      const float t = line - Coord(lo);
      const float other = (FAlongY ? lo.X : lo.Y) + t * otherSlope;
      Current = FAlongY ? TEffVertex{other, line, lo.Alpha + t * alphaSlope}
                        : TEffVertex{line, other, lo.Alpha + t * alphaSlope};
      Region = r;
      Emit();
      r += d;
    }
  }
  if (!closing) {
    Current = v;
    Region = code;
    Emit();
  }
}

void TXSeparator::Split(const TEffVertex* vertices, int32_t first, int32_t last) {
  Placed = 0;
  FSearch = int32_t(Cells.size()) / 2;
  if (!vertices || last < first) return;
  TEffVertex firstVertex = vertices[first];
  int32_t firstCode = 0;
  for (int32_t i = first; i <= last; ++i) {
    int32_t code = RegionOf(Coord(vertices[i]));
    if (i == first) firstCode = code;
    MoveTo(vertices[i], code, false);
  }
  // The edge back to the start can cross lines too; the first vertex is already placed, so only
  // the crossings are added.
  MoveTo(firstVertex, firstCode, true);
  for (TCell& c : Cells) {
    int32_t lastEnd = c.PolygonEnds.empty() ? 0 : c.PolygonEnds.back();
    // The ends are running offsets: 4 and 7 mean polygons at vertices 0..3 and 4..6. A cell that
    // received nothing gets no end.
    if (int32_t(c.Vertices.size()) > lastEnd) c.PolygonEnds.push_back(int32_t(c.Vertices.size()));
  }
}

void TXSeparator::AddPolygon(const TEffVertex* vertices, int32_t first, int32_t last) {
  Split(vertices, first, last);
}

// ---- T2DSeparator -----------------------------------------------------------

T2DSeparator::T2DSeparator(const float* xLines, int32_t nx, const float* yLines, int32_t ny)
    : TXSeparator(yLines, ny, true) {
  CountX = nx < 0 ? 0 : nx;
  CountY = ny < 0 ? 0 : ny;
  RowSeparators.reserve(CountY);
  for (int32_t j = 0; j < CountY; ++j) RowSeparators.push_back(Create<TXSeparator>(xLines, CountX, false));
}

void T2DSeparator::Destroy() {
  for (TXSeparator* s : RowSeparators) TRefObject::Free(s);
  RowSeparators.clear();
  TXSeparator::Destroy();
}

void T2DSeparator::AddPolygon(const TEffVertex* vertices, int32_t first, int32_t last) {
  Split(vertices, first, last);
  for (int32_t j = 0; j < CountY; ++j) {
    TCell& row = Cells[j];
    // The rows are emptied after every polygon, so a row holds just one here and its whole vertex
    // list can be passed on.
    if (!row.Vertices.empty())
      RowSeparators[j]->AddPolygon(row.Vertices.data(), 0, int32_t(row.Vertices.size()) - 1);
  }
  // The qualified call clears only the rows; this class's own Reset would also empty the column
  // cells collected so far.
  TXSeparator::Reset();
}

const TCell& T2DSeparator::GetCell(int32_t column, int32_t row) const {
  static const TCell empty;
  if (row < 0 || row >= CountY || column < 0 || column >= CountX) return empty;
  return RowSeparators[row]->GetStrip(column);
}

void T2DSeparator::Reset() {
  TXSeparator::Reset();
  for (TXSeparator* s : RowSeparators) s->Reset();
}

// ---- Tiles ------------------------------------------------------------------

void SendCellFans(const TCell& cell, TEffTile* tile) {
  int32_t start = 0;
  for (int32_t end : cell.PolygonEnds) {
    // Clipping can leave one or two vertices where a triangle merely touches a cell; they have no
    // area and are skipped.
    if (end - start >= 3) {
      const TEffVertex* p = cell.Vertices.data() + start;
      TEffVertex tri[3] = {p[0], p[1], p[2]};
      tile->AddMaskTriangle(tri);
      for (int32_t k = start + 3; k < end; ++k) {
        tri[1] = cell.Vertices[k - 1];
        tri[2] = cell.Vertices[k];
        tile->AddMaskTriangle(tri);
      }
    }
    start = end;
  }
}

TMultiTile::TMultiTile(TEffController* controller) : Controller(controller) {
  Owner = controller;
  controller->GetBounds(Bounds);
  Separator = Create<T2DSeparator>(controller->XLines.data(), controller->CountX, controller->YLines.data(),
                                   controller->CountY);
}

void TMultiTile::Destroy() {
  TRefObject::Free(Separator);
  Separator = nullptr;
  TEffTile::Destroy();
}

void TMultiTile::Begin(bool, bool) { Separator->Reset(); }

void TMultiTile::AddMaskTriangle(const TEffVertex* v) { Separator->AddPolygon(v, 0, 2); }

void TMultiTile::End() {
  for (int32_t j = 0; j < Controller->CountY; ++j)
    for (int32_t i = 0; i < Controller->CountX; ++i) {
      const TCell& cell = Separator->GetCell(i, j);
      TEffTile* tile = Controller->GetTile(i, j);
      if (!tile) continue;
      // A tile whose cell is empty still gets its Begin and End.
      tile->Begin(true, false);
      SendCellFans(cell, tile);
      tile->End();
    }
  Separator->Reset();
}

// ---- TEffController ---------------------------------------------------------

void TEffController::FreeTiles() {
  for (TEffTile*& t : Tiles) {
    TRefObject::Free(t);
    t = nullptr;
  }
  TRefObject::Free(WholeTile);
  WholeTile = nullptr;
}

void TEffController::Destroy() {
  FreeTiles();
  TRefObject::Destroy();
}

void TEffController::SetGrid(const float* xLines, int32_t nx, const float* yLines, int32_t ny) {
  // Existing tiles carry the old bounds and the whole tile a separator built on the old lines, so
  // they go first. Each line array must hold one value more than its count.
  FreeTiles();
  CountX = nx < 0 || !xLines ? 0 : nx;
  CountY = ny < 0 || !yLines ? 0 : ny;
  XLines.assign(xLines ? xLines : nullptr, xLines ? xLines + CountX + 1 : nullptr);
  YLines.assign(yLines ? yLines : nullptr, yLines ? yLines + CountY + 1 : nullptr);
  Tiles.assign(size_t(CountX) * size_t(CountY), nullptr);
}

TRect TEffController::CellRect(int32_t column, int32_t row) const {
  if (column < 0 || column >= CountX || row < 0 || row >= CountY) return TRect{};
  return TRect{int32_t(XLines[column]), int32_t(YLines[row]), int32_t(XLines[column + 1]),
               int32_t(YLines[row + 1])};
}

TEffTile* TEffController::GetTile(int32_t column, int32_t row) {
  if (column < 0 || column >= CountX || row < 0 || row >= CountY) return nullptr;
  // Slots run column by column: with CountY 3, column 2 and row 1 is slot 7. If CreateTile returns
  // null the slot stays empty and the next request tries again.
  TEffTile*& t = Tiles[size_t(column) * CountY + row];
  if (!t) {
    t = CreateTile(CellRect(column, row), TPoint{column, row});
    if (t) {
      t->Owner = this;
      t->Bounds = CellRect(column, row);
      t->Cell = TPoint{column, row};
    }
  }
  return t;
}

TMultiTile* TEffController::GetWholeTile() {
  if (!WholeTile) WholeTile = Create<TMultiTile>(this);
  return WholeTile;
}

void TEffController::GetBounds(TRect& rect) const {
  // A grid without cells may have no lines stored, so they must not be indexed.
  if (CountX == 0 || CountY == 0) {
    rect = TRect{};
    return;
  }
  rect = TRect{int32_t(XLines[0]), int32_t(YLines[0]), int32_t(XLines[CountX]), int32_t(YLines[CountY])};
}

}  // namespace qv

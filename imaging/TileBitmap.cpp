/*
 * Presents a source bitmap as a grid of tiles with a border around each, without storing the
 * padded pixels. The constructor computes the view and tile sizes and marks the border columns.
 * The row readers all go through ReadPixels, which clips the request, and then CopyRun, which maps
 * each view position back to a source pixel. An empty view has width and height 0, so ReadPixels
 * returns before it touches the source.
 */
#include "imaging/TileBitmap.h"

#include <algorithm>
#include <cstring>

namespace qv {

namespace {
// Each tile adds two pixels: 100 source pixels in 4 tiles give 108. The result is 0 when there are
// fewer pixels than tiles.
int32_t ViewSize(int32_t sourceSize, int32_t tiles) { return sourceSize >= tiles ? sourceSize + 2 * tiles : 0; }

// View position -> source position inside its tile, the border repeating the edge.
int32_t MapToSource(int32_t v, int32_t tile) {
  // With tiles of 4 the stride is 6: view 5 is the right border of tile 0 and gives source 3,
  // while views 6 and 7 both give source 4, the first column of tile 1.
  const int32_t q = v / (tile + 2), r = v % (tile + 2);
  if (r == 0) return q * tile;
  if (r == tile + 1) return q * tile + tile - 1;
  return q * tile + r - 1;
}
}  // namespace

TTileBitmap::TTileBitmap(TSysBitmap* source, int32_t tilesAcross, int32_t tilesDown, bool owns)
    : TBitmap(0, 0, source ? source->Format() : nullptr), FSource(source), FOwnsSource(owns) {
  if (!source) return;
  tilesAcross = std::max(tilesAcross, 1);
  tilesDown = std::max(tilesDown, 1);
  FWidth = ViewSize(source->Width(), tilesAcross);
  FHeight = ViewSize(source->Height(), tilesDown);
  if (FWidth == 0 || FHeight == 0) {
    FWidth = FHeight = 0;
    return;
  }
  FTileWidth = source->Width() / tilesAcross;
  FTileHeight = source->Height() / tilesDown;
  FBorderColumns.resize(FWidth);
  // Marked once per column here, so CopyRun needs no division per pixel to find the borders; the
  // row is tested once per run.
  for (int32_t x = 0; x < FWidth; ++x) {
    const int32_t r = x % (FTileWidth + 2);
    FBorderColumns[x] = (r == 0 || r == FTileWidth + 1) ? 1 : 0;
  }
}

void TTileBitmap::Destroy() {
  if (FOwnsSource) TRefObject::Free(FSource);
  FSource = nullptr;
  TBitmap::Destroy();
}

int32_t TTileBitmap::SourceColumn(int32_t x) const {
  if (x < 0 || x >= FWidth) return -1;
  return std::min(MapToSource(x, FTileWidth), FSource->Width() - 1);
}

int32_t TTileBitmap::SourceRow(int32_t y) const {
  if (y < 0 || y >= FHeight) return -1;
  return std::min(MapToSource(y, FTileHeight), FSource->Height() - 1);
}

void TTileBitmap::CopyRun(uint8_t* dest, int32_t x, int32_t y, int32_t count) {
  const int32_t bpp = FFormat->BytesPerPixel;
  const uint8_t* row = FSource->ScanLine(SourceRow(y));
  const int32_t ry = y % (FTileHeight + 2);
  const bool borderRow = ry == 0 || ry == FTileHeight + 1;
  // The border repeats the edge colour, transparently where the pixel has room for alpha.
  const bool clearAlpha = bpp == 4 || bpp == 8;
  for (int32_t i = 0; i < count; ++i, dest += bpp) {
    std::memcpy(dest, row + static_cast<size_t>(SourceColumn(x + i)) * bpp, bpp);
    if (clearAlpha && (borderRow || FBorderColumns[x + i])) {
      // Alpha is the last byte of a 4-byte pixel and the last two bytes of an 8-byte one.
      dest[bpp - 1] = 0;
      if (bpp == 8) dest[6] = 0;
    }
  }
}

int32_t TTileBitmap::ReadPixels(uint8_t* buffer, int32_t capacity, int32_t index, int32_t x, int32_t y, int32_t count) {
  // The result counts bytes, not pixels, and is 0 for a start outside the view.
  if (!buffer || !FFormat || y < 0 || y >= FHeight || x < 0 || x >= FWidth || index < 0) return 0;
  const int32_t bpp = FFormat->BytesPerPixel;
  // A negative capacity means no limit. Otherwise only whole pixels that fit are copied: capacity
  // 100, index 10 and 4 bytes per pixel allow 22.
  if (capacity >= 0) count = static_cast<int32_t>(std::min<int64_t>(count, (int64_t(capacity) - index) / bpp));
  count = std::min(count, FWidth - x);
  if (count <= 0) return 0;
  CopyRun(buffer + index, x, y, count);
  return count * bpp;
}

void TTileBitmap::ReadRow8(uint8_t* row, int32_t index, int32_t x, int32_t y, int32_t count) {
  ReadPixels(row, -1, index, x, y, count);
}
void TTileBitmap::ReadRow16(uint16_t* row, int32_t index, int32_t x, int32_t y, int32_t count) {
  ReadPixels(reinterpret_cast<uint8_t*>(row + index), -1, 0, x, y, count);
}
void TTileBitmap::ReadRow24(TFColor* row, int32_t index, int32_t x, int32_t y, int32_t count) {
  // The index counts pixels here, so it is scaled to bytes; the wider readers add it to the typed
  // pointer instead.
  ReadPixels(reinterpret_cast<uint8_t*>(row), -1, index * 3, x, y, count);
}
void TTileBitmap::ReadRow32(uint32_t* row, int32_t index, int32_t x, int32_t y, int32_t count) {
  ReadPixels(reinterpret_cast<uint8_t*>(row + index), -1, 0, x, y, count);
}
void TTileBitmap::ReadRow64(uint64_t* row, int32_t index, int32_t x, int32_t y, int32_t count) {
  ReadPixels(reinterpret_cast<uint8_t*>(row + index), -1, 0, x, y, count);
}

}  // namespace qv

// A view of a tiled image that pads every tile with a one-pixel border repeating its
// edge, so filtered sampling never mixes neighbouring tiles.
#pragma once
#include <cstdint>
#include <vector>

#include "imaging/SysBitmap.h"

namespace qv {

class TTileBitmap : public TBitmap {
  QV_CLASS(TTileBitmap, TBitmap)
 public:
  // Size (source width + 2 × across) × (source height + 2 × down). Counts below 1 count as
  // 1; a source smaller than its grid gives an empty view. With owns the view takes over
  // the caller's reference on the source.
  TTileBitmap(TSysBitmap* source, int32_t tilesAcross, int32_t tilesDown, bool owns);
  void Destroy() override;

  int32_t ReadPixels(uint8_t* buffer, int32_t capacity, int32_t index, int32_t x, int32_t y, int32_t count) override;
  void ReadRow8(uint8_t* row, int32_t index, int32_t x, int32_t y, int32_t count) override;
  void ReadRow16(uint16_t* row, int32_t index, int32_t x, int32_t y, int32_t count) override;
  void ReadRow24(TFColor* row, int32_t index, int32_t x, int32_t y, int32_t count) override;
  void ReadRow32(uint32_t* row, int32_t index, int32_t x, int32_t y, int32_t count) override;
  void ReadRow64(uint64_t* row, int32_t index, int32_t x, int32_t y, int32_t count) override;

  TSysBitmap* Source() const { return FSource; }
  int32_t TileWidth() const { return FTileWidth; }
  int32_t TileHeight() const { return FTileHeight; }
  bool OwnsSource() const { return FOwnsSource; }
  // 1 for a border column, 0 inside a tile.
  const std::vector<uint8_t>& BorderColumns() const { return FBorderColumns; }
  // The source column of a view column (and likewise rows); -1 outside the view.
  int32_t SourceColumn(int32_t x) const;
  int32_t SourceRow(int32_t y) const;

 private:
  // Copies count pixels of view row y from column x to dest (bytes); no clipping here.
  void CopyRun(uint8_t* dest, int32_t x, int32_t y, int32_t count);

  TSysBitmap* FSource = nullptr;
  int32_t FTileWidth = 0, FTileHeight = 0;
  bool FOwnsSource = false;
  std::vector<uint8_t> FBorderColumns;
};

}  // namespace qv

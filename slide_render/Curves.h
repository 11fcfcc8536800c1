// Contour curves: control points from blurred alpha to output alpha and the 256-entry
// table a Catmull-Rom spline through them gives; ten built-in contours by index.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

class TStream;

struct TCurvePoint {
  int32_t x = 0, y = 0;
};

class TCurvesData {
 public:
  TCurvesData();

  std::u16string Name;
  int32_t PresetIndex = 0;
  uint8_t Table[256] = {};
  TCurvePoint FirstPoint;
  TCurvePoint LastPoint;
  std::vector<TCurvePoint> Points;

  // Identity table, points (0,0) .. (255,255).
  void Reset();
  // 0..9 load a built-in contour; any other index sets PresetIndex -1 and keeps the table.
  void LoadPreset(int32_t index);
  // Point count and points (16-bit big-endian); false, with the identity, when malformed.
  // Reading past the end raises EStreamReadError.
  bool LoadFromStream(TStream* stream);
  void BuildTable();
  uint8_t GetValue(int32_t i) const { return Table[i & 255]; }
};

constexpr int32_t kCurvePresetCount = 10;
// A built-in contour in the stored format (name length, name, count, points).
std::string CurvePresetBytes(int32_t index);

}  // namespace qv

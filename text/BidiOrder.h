// Visual order of a line of text (FriBidi): for each UTF-16 unit its position in
// display order and its embedding level (odd: right to left). The two units of a
// surrogate pair share both.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

struct TBidiOrder {
  std::vector<int32_t> Visual;  // logical unit -> visual position
  std::vector<uint8_t> Levels;  // logical unit -> embedding level
};

// The units start..start+count-1 (1-based) laid out in a paragraph whose direction the
// mode gives: 0 and 1 left to right, 2 right to left, 3 and 4 forced left to right or
// right to left.
TBidiOrder GetBidiOrder(const std::u16string& text, int32_t start, int32_t count, int32_t bidiMode);

}  // namespace qv

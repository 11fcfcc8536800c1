// IPTC records of a JPEG file: the APP13 segment ("Photoshop 3.0"), its 8BIM resource
// 0x0404 and the record-2 datasets in it, read by dataset number. Every length is checked
// against the bytes read; damaged data ends the walk with what was found so far.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/RefObject.h"

namespace qv {

class TStream;

class TIptcData {
 public:
  // Reads from the stream's position (the start of a JPEG file); false without IPTC data.
  bool LoadFromStream(TStream* stream);
  bool LoadFromBytes(const uint8_t* data, size_t size);
  // The first value of a record-2 dataset, and every value of a repeatable one.
  std::u16string Get(int32_t dataset) const;
  std::vector<std::u16string> GetAll(int32_t dataset) const;
  void Clear() { Datasets.clear(); }

  std::vector<std::pair<int32_t, std::u16string>> Datasets;  // record 2, in file order
};

}  // namespace qv

// A growable list of integer rectangles: the placed rectangle of every drawn text line,
// kept with a rendered text image for hit tests.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Geometry.h"
#include "core/RefObject.h"

namespace qv {

void ShiftRect(TRect& r, int32_t dx, int32_t dy);

struct TRectList {
  // Shared by copies of the record, as the list wrapper shares it with the producer.
  std::shared_ptr<std::vector<TRect>> Rects;
  int32_t Count = 0;

  void Clear();
  // -1 for an empty rectangle (not stored).
  int32_t Add(const TRect& r);
  // Left and top edges inside, right and bottom edges outside.
  bool Contains(int32_t x, int32_t y) const;
  int32_t Capacity() const { return Rects ? int32_t(Rects->size()) : 0; }
  const TRect& Get(int32_t i) const { return (*Rects)[size_t(i)]; }
};

class TRectListWrapper : public TRefObject {
  QV_CLASS(TRectListWrapper, TRefObject)
 public:
  explicit TRectListWrapper(const TRectList& list) : List(list) {}
  TRectList List;
};

}  // namespace qv

/*
 * Stores a 4:2:0 picture either in one block of its own or as pointers into another owner's
 * planes, and converts it to and from packed pixels. Plane and Pitch hide which of the two is in
 * use, so the copying loops read both alike. SetSize ends a sharing and lays out the block, and
 * only that block hands out writable planes.
 */
#include "render3d/PlanarFrame.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"

namespace qv {

bool TPlanarFrame::SetSize(int32_t width, int32_t height) {
  Keeper.reset();
  if (width < 1 || height < 1 || width > 16384 || height > 16384) {
    Width = Height = 0;
    Data.clear();
    Valid = false;
    return false;
  }
  Width = width;
  Height = height;
  // The plane sizes come from the Width and Height just stored. For 5 x 3 that is 15 luma bytes
  // plus two chroma planes of 3 x 2, 27 in all.
  const size_t bytes = size_t(width) * size_t(height) + 2 * size_t(PlaneWidth(1)) * size_t(PlaneHeight(1));
  // Reserving before the resize gives the capacity that Padded checks; a plain resize could leave
  // no room past the last plane.
  Data.reserve(bytes + Padding);
  Data.resize(bytes);
  return true;
}

void TPlanarFrame::CopyFrom(const TPlanarFrame& other) {
  // Copying a frame onto itself would clear its samples below before they were read.
  if (&other == this) return;
  Width = other.Width;
  Height = other.Height;
  // Also ends this frame's own sharing when the other frame has no keeper.
  Keeper = other.Keeper;
  if (other.IsShared()) {
    std::copy(std::begin(other.SharedPlanes), std::end(other.SharedPlanes), std::begin(SharedPlanes));
    std::copy(std::begin(other.SharedPitches), std::end(other.SharedPitches), std::begin(SharedPitches));
    return;
  }
  // Emptied first so that a reallocation has no old samples to move.
  Data.clear();
  Data.reserve(other.Data.size() + Padding);
  Data.assign(other.Data.begin(), other.Data.end());
}

bool TPlanarFrame::Share(int32_t width, int32_t height, const uint8_t* const planes[3], const int32_t pitches[3],
                         std::shared_ptr<const void> keeper) {
  if (!keeper || width < 1 || height < 1 || width > 16384 || height > 16384) return false;
  for (int32_t p = 0; p < 3; ++p) {
    // Computed from the arguments because PlaneWidth would still use the old Width; nothing is
    // stored until all three planes pass.
    const int32_t w = p == 0 ? width : (width + 1) / 2;
    if (!planes[p] || pitches[p] < w) return false;
  }
  Width = width;
  Height = height;
  Keeper = std::move(keeper);
  std::copy(planes, planes + 3, std::begin(SharedPlanes));
  std::copy(pitches, pitches + 3, std::begin(SharedPitches));
  return true;
}

void TPlanarFrame::Unshare() {
  if (!IsShared()) return;
  Keeper.reset();
  Width = Height = 0;
  // The block may still hold an earlier picture of another size, which must not be read under the
  // new zero size.
  Data.clear();
}

int32_t TPlanarFrame::Pitch(int32_t plane) const {
  if (plane < 0 || plane > 2) return 0;
  return IsShared() ? SharedPitches[plane] : PlaneWidth(plane);
}

const uint8_t* TPlanarFrame::Plane(int32_t plane) const {
  if (plane < 0 || plane > 2) return nullptr;
  if (IsShared()) return SharedPlanes[plane];
  if (Data.empty()) return nullptr;
  // U follows the luma and V follows U: in a 5 x 3 frame they start at bytes 15 and 21.
  const size_t luma = size_t(Width) * size_t(Height), chroma = size_t(PlaneWidth(1)) * size_t(PlaneHeight(1));
  return Data.data() + (plane == 0 ? 0 : luma + (plane == 2 ? chroma : 0));
}

uint8_t* TPlanarFrame::Plane(int32_t plane) {
  if (IsShared()) return nullptr;
  return const_cast<uint8_t*>(static_cast<const TPlanarFrame*>(this)->Plane(plane));
}

bool TPlanarFrame::CopyPlane(int32_t plane, const uint8_t* data, int32_t pitch, int32_t width, int32_t height) {
  uint8_t* to = Plane(plane);
  const int32_t w = PlaneWidth(plane), h = PlaneHeight(plane);
  // A null target covers a shared frame, an empty one and a bad plane number. A larger source is
  // accepted and cropped to its top-left part.
  if (!to || !data || width < w || height < h || pitch < w) return false;
  for (int32_t y = 0; y < h; ++y) std::memcpy(to + size_t(y) * size_t(w), data + ptrdiff_t(y) * pitch, size_t(w));
  return true;
}

void TPlanarFrame::CopyTo(uint8_t* y, int32_t yPitch, uint8_t* u, int32_t uPitch, uint8_t* v, int32_t vPitch) const {
  uint8_t* to[3] = {y, u, v};
  const int32_t pitch[3] = {yPitch, uPitch, vPitch};
  for (int32_t p = 0; p < 3; ++p) {
    const uint8_t* from = Plane(p);
    const int32_t w = PlaneWidth(p), h = PlaneHeight(p), fromPitch = Pitch(p);
    // A null destination skips just that plane.
    if (!from || !to[p]) continue;
    for (int32_t row = 0; row < h; ++row)
      std::memcpy(to[p] + ptrdiff_t(row) * pitch[p], from + ptrdiff_t(row) * fromPitch, size_t(w));
  }
}

bool TPlanarFrame::ToPackedYUV(TSysBitmap* bitmap) const {
  const int32_t bytes = bitmap ? bitmap->Format()->BytesPerPixel : 0;
  if (!bitmap || !Plane(0) || bitmap->Width() != Width || bitmap->Height() != Height || (bytes != 3 && bytes != 4))
    return false;
  for (int32_t row = 0; row < Height; ++row) {
    const uint8_t* y = Plane(0) + ptrdiff_t(row) * Pitch(0);
    // Rounded-up chroma sizes keep the halved indices in range: at width 5 the last pixel, x = 4,
    // reads column 2 of 3.
    const uint8_t* u = Plane(1) + ptrdiff_t(row / 2) * Pitch(1);
    const uint8_t* v = Plane(2) + ptrdiff_t(row / 2) * Pitch(2);
    uint8_t* d = bitmap->ScanLine(row);
    for (int32_t x = 0; x < Width; ++x, d += bytes) {
      d[0] = v[x / 2];
      d[1] = u[x / 2];
      d[2] = y[x];
      if (bytes == 4) d[3] = 255;
    }
  }
  return true;
}

bool TPlanarFrame::FromPackedYUV(const TSysBitmap* bitmap) {
  const int32_t bytes = bitmap ? bitmap->Format()->BytesPerPixel : 0;
  // A null bitmap has bytes = 0 and is refused before it is read. SetSize comes last, so a bitmap
  // of the wrong layout leaves the frame untouched.
  if ((bytes != 3 && bytes != 4) || bitmap->Width() % 2 || bitmap->Height() % 2 ||
      !SetSize(bitmap->Width(), bitmap->Height()))
    return false;
  const int32_t cw = PlaneWidth(1);
  for (int32_t row = 0; row < Height; ++row) {
    const uint8_t* s = bitmap->ScanLine(row);
    uint8_t* y = Plane(0) + size_t(row) * size_t(Width);
    for (int32_t x = 0; x < Width; ++x) y[x] = s[bytes * x + 2];
    // Odd rows give luma only, since their block's chroma came from the row above.
    if (row & 1) continue;
    uint8_t* u = Plane(1) + size_t(row / 2) * size_t(cw);
    uint8_t* v = Plane(2) + size_t(row / 2) * size_t(cw);
    for (int32_t bx = 0; bx < cw; ++bx) {
      // With 4 bytes per pixel, bx = 3 reads pixel 6: V at byte 24 and U at byte 25.
      u[bx] = s[2 * bytes * bx + 1];
      v[bx] = s[2 * bytes * bx];
    }
  }
  return true;
}

}  // namespace qv

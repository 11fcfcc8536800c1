// A 4:2:0 picture of 8-bit samples held in memory as three planes (Y, U, V) of one
// block, rows without padding: the form in which a decoded clip frame can travel from
// the decoder to the encoder without being drawn.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv {

class TSysBitmap;

struct TPlanarFrame {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Data;
  // Set by whoever fills it: the planes hold the current frame (and not a bitmap beside it).
  bool Valid = false;
  // Planes another owner holds (a decoded picture), shared instead of copied: Keeper keeps
  // them alive, and the frame reads them where they are, at their own pitches, and never
  // writes them. Data is then not the picture; its buffer waits for the next picture of
  // the frame's own. Sharing ends with SetSize (and so with every write of planes).
  std::shared_ptr<const void> Keeper;
  const uint8_t* SharedPlanes[3] = {};
  int32_t SharedPitches[3] = {};

  // Room the buffers keep past their last plane, so that a reader may hand them on
  // to code that reads a little beyond the end of its rows (FFmpeg's input padding).
  static constexpr size_t Padding = 64;

  // False (and empty) for a size below 1 or beyond 16384 a side.
  bool SetSize(int32_t width, int32_t height);
  // The other frame's size and samples (Valid left alone), into this frame's buffer; a
  // shared picture is shared again, not copied.
  void CopyFrom(const TPlanarFrame& other);
  // Shares the planes of a picture of width x height that keeper keeps alive; their
  // buffers must have a codec's input padding past their last row, as a decoder's do.
  // False, and the frame left as it was, for a size SetSize refuses, a missing plane
  // or a pitch below the plane's width.
  bool Share(int32_t width, int32_t height, const uint8_t* const planes[3], const int32_t pitches[3],
             std::shared_ptr<const void> keeper);
  // Ends a sharing (the frame is empty then); a frame of its own is left as it is.
  void Unshare();
  bool IsShared() const { return Keeper != nullptr; }
  // The planes' size in bytes in the frame's own buffer, and whether that buffer has the
  // padding past them (a shared picture always has).
  size_t ByteSize() const { return Data.size(); }
  bool Padded() const { return IsShared() || (!Data.empty() && Data.capacity() >= Data.size() + Padding); }
  int32_t PlaneWidth(int32_t plane) const { return plane == 0 ? Width : (Width + 1) / 2; }
  int32_t PlaneHeight(int32_t plane) const { return plane == 0 ? Height : (Height + 1) / 2; }
  // Bytes from a row of the plane to the next: the plane's width in the frame's own buffer.
  int32_t Pitch(int32_t plane) const;
  // Nil for a shared picture: it is never written through the frame.
  uint8_t* Plane(int32_t plane);
  const uint8_t* Plane(int32_t plane) const;
  // Copies a plane's picture rows; false when they do not cover the plane.
  bool CopyPlane(int32_t plane, const uint8_t* data, int32_t pitch, int32_t width, int32_t height);
  // Rows into planes of another layout (pitches ≥ the plane widths).
  void CopyTo(uint8_t* y, int32_t yPitch, uint8_t* u, int32_t uPitch, uint8_t* v, int32_t vPitch) const;
  // Into a 24- or 32-bit bitmap of the same size in the encoder's packed layout: V, U, Y
  // in bytes 0, 1, 2 of each pixel (255 in a fourth), every pixel carrying its 2x2
  // block's chroma. False when the bitmap does not fit.
  bool ToPackedYUV(TSysBitmap* bitmap) const;
  // The reverse, at the bitmap's size: Y of every pixel, U and V of each 2x2 block's
  // top-left pixel. False for a bitmap of another layout or an odd size.
  bool FromPackedYUV(const TSysBitmap* bitmap);
};

}  // namespace qv

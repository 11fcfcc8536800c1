/*
 * Draws pictures stretched as nine cells: corners keep their size while the margins fit, and the
 * edges and centre stretch. NineSliceSetImage prepares a record with its own copy of the picture
 * and notes whether the centre is one colour; NineSliceDraw relies on that flag. Source and
 * destination are cut by the same NineSliceEdges, then each pair of cells is filled, copied or
 * interpolated. NineSliceRender stacks records in index order, later ones on top.
 */
#include "slide_render/NineSlice.h"

#include <algorithm>
#include <cmath>

#include "core/ColorTypes.h"
#include "imaging/Bitmap.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"

namespace qv {

// When the margins do not fit, both inner edges meet at mid and the middle cell is empty: 0 to 10
// with margins 8 and 4 gives mid 7 and edges 0, 7, 7, 10. With 0 to 100 and margins 10 and 20 they
// are 0, 10, 80, 100.
void NineSliceEdges(int32_t start, int32_t end, int32_t marginStart, int32_t marginEnd, int32_t edges[4]) {
  const int32_t mid = std::clamp((start + marginStart + end - marginEnd) / 2, start, std::max(start, end));
  edges[0] = start;
  edges[1] = std::min(start + marginStart, mid);
  edges[2] = std::max(end - marginEnd, mid);
  edges[3] = end;
}

void NineSliceSetImage(T9Patch& record, TBitmap* bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // The old picture goes before the new one is copied, so bitmap must not depend on the record to
  // stay alive.
  TRefObject::Free(record.Image);
  record.Image = nullptr;
  record.Flags = 0;
  record.Source = TRect{};
  record.Left = record.Top = record.Right = record.Bottom = 0;
  if (!bitmap) return;
  // The fixed 32-bit format is what the Row32 reads here and in NineSliceDraw need.
  auto* copy = Create<TDirectBitmap>(bitmap->Width(), bitmap->Height(), pfA8R8G8B8);
  copy->CopyFrom(bitmap);
  record.Image = copy;
  record.Source = TRect{0, 0, bitmap->Width(), bitmap->Height()};
  record.Left = left;
  record.Top = top;
  record.Right = right;
  record.Bottom = bottom;
  int32_t xs[4], ys[4];
  NineSliceEdges(0, copy->Width(), left, right, xs);
  NineSliceEdges(0, copy->Height(), top, bottom, ys);
  // An empty centre leaves the solid flag off, as there is no pixel to compare.
  if (xs[2] <= xs[1] || ys[2] <= ys[1]) return;
  const uint32_t first = copy->Row32(ys[1])[xs[1]];
  for (int32_t y = ys[1]; y < ys[2]; ++y)
    for (int32_t x = xs[1]; x < xs[2]; ++x)
      if (copy->Row32(y)[x] != first) return;
  record.Flags |= nsfSolidCenter;
}

void NineSliceClear(T9Patch& record) { NineSliceSetImage(record, nullptr, 0, 0, 0, 0); }

void NineSliceClearList(T9PatchList& list) {
  for (int32_t i = list.Count - 1; i >= 0; --i) NineSliceClear(list.Items[i]);
  // Items keeps its size, so NineSliceAdd can hand out the cleared slots again.
  list.Count = 0;
}

// Grows 4, 8, 16 and so on. Growing can move the records, so callers should hold the returned
// index and not a pointer across calls.
int32_t NineSliceAdd(T9PatchList& list) {
  if (list.Count >= static_cast<int32_t>(list.Items.size()))
    list.Items.resize(list.Items.empty() ? 4 : list.Items.size() * 2);
  return list.Count++;
}

namespace {
// Mixes the four bytes separately, alpha included; w runs from 0 (all a) to 65536 (all b).
uint32_t Lerp(uint32_t a, uint32_t b, int32_t w) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int32_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    const int32_t c = ca + (cb - ca) * w / 65536;
    out |= static_cast<uint32_t>(c & 0xFF) << shift;
  }
  return out;
}

struct TAxisMap {
  int32_t First = 0, Second = 0, Weight = 0;
};

// Source position of each destination pixel of a cell: i × (sw − 1) / (dw − 1).
std::vector<TAxisMap> MapAxis(int32_t srcStart, int32_t srcSize, int32_t destSize) {
  std::vector<TAxisMap> map(static_cast<std::size_t>(destSize));
  for (int32_t i = 0; i < destSize; ++i) {
    // The ends of both cells coincide. Three source pixels over five give positions 0, 0.5, 1, 1.5
    // and 2, so pixel 1 mixes sources 0 and 1 with weight 32768. A single destination pixel takes
    // the first source pixel, as the division would be by zero.
    const double pos = destSize > 1 ? double(i) * (srcSize - 1) / (destSize - 1) : 0.0;
    const int32_t ip = std::clamp(static_cast<int32_t>(pos), 0, srcSize - 1);
    const double f = pos - std::floor(pos);
    map[i].First = srcStart + ip;
    // Stops at the cell's last pixel, so colours of the neighbouring cell do not bleed in.
    map[i].Second = srcStart + std::min(ip + 1, srcSize - 1);
    map[i].Weight = static_cast<int32_t>(std::nearbyint(f * 65536 - 0.5));
    map[i].Weight = std::clamp(map[i].Weight, 0, 65536);
  }
  return map;
}
}  // namespace

void NineSliceDraw(TSysBitmap* target, const TRect& dest, const T9Patch& record) {
  if (!target || !record.Image || target->BytesPerPixel() != 4) return;
  TRect area;
  if (!IntersectRect(area, dest, TRect{0, 0, target->Width(), target->Height()})) return;
  TDirectBitmap* img = record.Image;
  int32_t dx[4], dy[4], sx[4], sy[4];
  // Cut from the whole dest, not the visible area, so a partly hidden picture keeps its
  // proportions.
  NineSliceEdges(dest.left, dest.right, record.Left, record.Right, dx);
  NineSliceEdges(dest.top, dest.bottom, record.Top, record.Bottom, dy);
  NineSliceEdges(record.Source.left, record.Source.right, record.Left, record.Right, sx);
  NineSliceEdges(record.Source.top, record.Source.bottom, record.Top, record.Bottom, sy);
  for (int32_t row = 0; row < 3; ++row)
    for (int32_t col = 0; col < 3; ++col) {
      const TRect dcell{dx[col], dy[row], dx[col + 1], dy[row + 1]};
      const TRect scell{sx[col], sy[row], sx[col + 1], sy[row + 1]};
      const int32_t dw = dcell.right - dcell.left, dh = dcell.bottom - dcell.top;
      const int32_t sw = scell.right - scell.left, sh = scell.bottom - scell.top;
      if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) continue;
      TRect clip;
      if (!IntersectRect(clip, dcell, area)) continue;
      // One source pixel stands for the whole cell, so no axis maps are needed; an opaque colour
      // replaces the target without blending.
      if (row == 1 && col == 1 && (record.Flags & nsfSolidCenter)) {
        const uint32_t color = img->Row32(scell.top)[scell.left];
        for (int32_t y = clip.top; y < clip.bottom; ++y) {
          uint32_t* line = target->Row32(y);
          for (int32_t x = clip.left; x < clip.right; ++x) {
            if (AlphaOf(color) == 255)
              line[x] = color;
            else
              BlendFColorAOverPixel(reinterpret_cast<uint8_t*>(line + x), color);
          }
        }
        continue;
      }
      if (dw == sw && dh == sh) {
        // Clipping the cell to the area moves the source by the same amount.
        for (int32_t y = clip.top; y < clip.bottom; ++y) {
          const uint32_t* src = img->Row32(scell.top + (y - dcell.top));
          uint32_t* line = target->Row32(y);
          for (int32_t x = clip.left; x < clip.right; ++x)
            BlendFColorAOverPixel(reinterpret_cast<uint8_t*>(line + x), src[scell.left + (x - dcell.left)]);
        }
        continue;
      }
      // The maps span the full cell and are indexed from its edge, so clipping does not shift the
      // stretch.
      const std::vector<TAxisMap> mx = MapAxis(scell.left, sw, dw);
      const std::vector<TAxisMap> my = MapAxis(scell.top, sh, dh);
      for (int32_t y = clip.top; y < clip.bottom; ++y) {
        const TAxisMap& m = my[y - dcell.top];
        const uint32_t* r0 = img->Row32(m.First);
        const uint32_t* r1 = img->Row32(m.Second);
        uint32_t* line = target->Row32(y);
        for (int32_t x = clip.left; x < clip.right; ++x) {
          const TAxisMap& n = mx[x - dcell.left];
          // Both source rows are mixed across first, then the two results down.
          const uint32_t top = Lerp(r0[n.First], r0[n.Second], n.Weight);
          const uint32_t bottom = Lerp(r1[n.First], r1[n.Second], n.Weight);
          BlendFColorAOverPixel(reinterpret_cast<uint8_t*>(line + x), Lerp(top, bottom, m.Weight));
        }
      }
    }
}

TImage* NineSliceRender(int32_t width, int32_t height, const T9Patch* records, int32_t recordCount,
                        int32_t layerCount) {
  if (width < 1 || height < 1) return nullptr;
  // Copies of the records, each holding its own reference on the picture.
  std::vector<T9Patch> layers(records, records + std::max(recordCount, 0));
  // Paired with the Free loop after drawing, so the caller's records keep their own references.
  for (T9Patch& p : layers) TRefObject::AddRef(p.Image);
  // A layerCount of 0 or less draws all records; a larger one is cut to the number there are.
  const int32_t count = layerCount > 0 ? std::min(layerCount, static_cast<int32_t>(layers.size()))
                                       : static_cast<int32_t>(layers.size());
  TSysDirectWrapper* bmp = CreateSysDirectBitmap(width, height, pfA8R8G8B8);
  for (int32_t i = 0; i < count; ++i) NineSliceDraw(bmp, TRect{0, 0, width, height}, layers[i]);
  for (T9Patch& p : layers) TRefObject::Free(p.Image);
  return ImageFromBitmap(bmp, true, std::u16string());
}

TImage* NineSliceRenderList(int32_t width, int32_t height, const T9PatchList& list) {
  // Count is passed because Items may hold spare slots beyond it.
  return NineSliceRender(width, height, list.Items.data(), list.Count, 0);
}

}  // namespace qv

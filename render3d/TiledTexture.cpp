/*
 * Cuts a bitmap into overlapping tiles, fills them and draws them. SetSource gives back old tiles
 * and records the part to show; the next UpdateTiles or Prepare allocates new ones through Cover,
 * which picks a pool by size and takes a tile from it. A tile points back to its texture, and
 * Paint copies its pixels from there. NeedsRefill marks a tile whose pixels are out of date, and
 * Draw translates the wanted image part into each tile's own coordinates. Pools, managers and
 * textures clear their back pointers on destruction, so code that follows one tests it first.
 */
#include "render3d/TiledTexture.h"

#include <algorithm>
#include <cstring>

#include "codecs/LoadCallBack.h"
#include "core/Log.h"
#include "core/SysUtils.h"
#include "imaging/SysBitmap.h"

namespace qv {

// ---- TTextureTile -------------------------------------------------------------------

TTextureTile::TTextureTile(T3DScreen* screen, TTileManager* manager, int32_t width, int32_t height)
    : TCustomTexture(screen), Manager(manager), ManagerLock(manager->Lock) {
  SetSize(width, height);
}

// The source's pixels from the tile's offset, the image's own edge repeated outward
// where the offset reaches past it; right of and below the used area the last used
// column and row are repeated.
void TTextureTile::Paint(TBitmap* level) {
  if (!LoadCallBackAllows(this)) return;
  TMultiTexture6* src = Source;
  if (!src || !src->Source || !level->Is<TSysBitmap>() || level->Format()->BytesPerPixel != 4) return;
  auto* out = static_cast<TSysBitmap*>(level);
  TBitmap* bmp = src->Source.Get();
  const TRect& r = src->SourceRect;
  const int32_t sw = RectWidth(r), sh = RectHeight(r);
  if (sw <= 0 || sh <= 0) return;
  const int32_t w = std::min(UsedWidth, out->Width()), h = std::min(UsedHeight, out->Height());
  TPixelFormat* sf = bmp->Format();
  if (!sf) return;
  // Rows come by one of three routes: straight from memory for 32-bit system bitmaps, through the
  // converter for other depths, or through ReadRow32 for other 32-bit bitmaps.
  const bool raw = bmp->Is<TSysBitmap>() && sf->BytesPerPixel == 4;
  // Sources of other depths (24-bit pictures, grey) go through the pixel converter:
  // their rows are not 32-bit values.
  TPixelConverter* conv = sf->BytesPerPixel == 4 ? nullptr : PixelConverter(pfA8R8G8B8, sf);
  if (sf->BytesPerPixel != 4 && !conv) return;
  std::vector<uint8_t> packed(conv ? static_cast<size_t>(sw) * sf->BytesPerPixel : 0);
  // A premultiplied level takes straight source pixels premultiplied.
  const bool premultiply = out->Format()->Premultiplied && sf->HasAlpha && !sf->Premultiplied;
  std::vector<uint32_t> row(static_cast<size_t>(sw));
  for (int32_t y = 0; y < h; ++y) {
    // With an offset of -1, tile row 0 asks for source row -1 and gets row 0, which makes the
    // outer border. Inside the image the same border row holds the neighbour's pixels.
    const int32_t sy = std::clamp(SourceOffset.y + y, 0, sh - 1) + r.top;
    const uint32_t* line;
    if (raw) {
      line = reinterpret_cast<const uint32_t*>(static_cast<TSysBitmap*>(bmp)->ScanLine(sy)) + r.left;
    } else if (conv) {
      const auto bytes = static_cast<int32_t>(packed.size());
      // A short read blanks the whole row, since the buffer would otherwise still hold bytes of
      // the row before.
      if (bmp->ReadPixels(packed.data(), bytes, 0, r.left, sy, sw) < bytes) std::fill(packed.begin(), packed.end(), 0);
      conv->ConvertToRow8(reinterpret_cast<uint8_t*>(row.data()), 0, packed.data(), 0, sw);
      line = row.data();
    } else {
      bmp->ReadRow32(row.data(), 0, r.left, sy, sw);
      line = row.data();
    }
    uint32_t* d = out->Row32(y);
    for (int32_t x = 0; x < w; ++x) d[x] = line[std::clamp(SourceOffset.x + x, 0, sw - 1)];
    // This runs before the last pixel is repeated to the right, so the copies are premultiplied
    // exactly once.
    if (premultiply && w > 0) PremultiplyRow(d, w);
    for (int32_t x = w; x < out->Width(); ++x) d[x] = d[w - 1];
  }
  // A refusal here leaves NeedsRefill set, so a later UpdateTiles or IsValid tries the tile again.
  if (!LoadCallBackAllows(this)) return;
  for (int32_t y = h; y < out->Height() && h > 0; ++y)
    std::memcpy(out->Row32(y), out->Row32(h - 1), size_t(out->Width()) * 4);
  NeedsRefill = false;
  Painted = false;
}

// If the tile is still marked for refill after the first call, Filled is cleared to force another
// fill. The first check after a paint goes through the base class and sleeps 1 ms; after that only
// the device texture is tested.
bool TTextureTile::IsValid() {
  GetDeviceTexture();
  if (NeedsRefill) {
    Filled = false;
    GetDeviceTexture();
  }
  if (!Painted) {
    const bool ok = TCustomTexture::IsValid();
    SleepMs(1);
    Painted = true;
    return ok && LoadCallBackAllows(this);
  }
  return DeviceTexture != nullptr;
}

// ---- TTileManager ---------------------------------------------------------------------

TTileManager::TTileManager(TTextureManager6* owner, int32_t width, int32_t height)
    : Lock(MakeRef<TTileLock>()), Owner(owner), TileWidth(width), TileHeight(height) {}

void TTileManager::Destroy() {
  {
    std::lock_guard<std::recursive_mutex> g(Lock->Mutex);
    for (TTextureTile* t : AllTiles) {
      // A texture may still hold this tile; with Manager cleared, GiveBackTiles drops its
      // reference without returning the tile to the pool.
      t->Manager = nullptr;
      TRefObject::Release(t);
    }
    AllTiles.clear();
    FreeList.clear();
  }
  TRefObject::Destroy();
}

TTextureTile* TTileManager::AllocTile(int32_t w, int32_t h) {
  std::lock_guard<std::recursive_mutex> g(Lock->Mutex);
  T3DScreen* screen = Owner ? Owner->Screen.Get() : nullptr;
  TTextureTile* tile = nullptr;
  if (!FreeList.empty()) {
    // Recycled at once: a free tile may be reused 0 frames after it was given back.
    tile = FreeList.back();
    FreeList.pop_back();
  } else {
    // A screen is needed only to create a tile; a waiting one is handed out even without it.
    if (!screen) return nullptr;
    tile = Create<TTextureTile>(screen, this, TileWidth, TileHeight);
    AllTiles.push_back(tile);
  }
  // The creation reference stays with AllTiles, and this second one is the caller's to release.
  TRefObject::AddRef(tile);
  tile->UsedWidth = std::min(w, TileWidth);
  tile->UsedHeight = std::min(h, TileHeight);
  // A recycled tile still holds the pixels of its former image.
  tile->NeedsRefill = true;
  return tile;
}

// Puts the tile on the free list but leaves the caller's reference alone, so the caller must still
// release it. Source is cleared because it is not counted and the texture may soon be gone.
void TTileManager::ReleaseTile(TTextureTile* tile) {
  std::lock_guard<std::recursive_mutex> g(Lock->Mutex);
  tile->ReleaseFrame = Owner && Owner->Screen ? Owner->Screen->FrameCounter : 0;
  tile->Painted = false;
  tile->NeedsRefill = true;
  tile->Source = nullptr;
  FreeList.push_back(tile);
}

int32_t TTileManager::FreeCount() {
  std::lock_guard<std::recursive_mutex> g(Lock->Mutex);
  return int32_t(FreeList.size());
}

// ---- TTextureManager6 -------------------------------------------------------------------

TTextureManager6::TTextureManager6(T3DScreen* screen) : Screen(screen) {
  static const int32_t sizes[9][2] = {{512, 512}, {512, 256}, {256, 512}, {256, 256}, {256, 128},
                                      {128, 256}, {256, 64},  {64, 256},  {64, 64}};
  for (auto& s : sizes) TileManagers.push_back(Create<TTileManager>(this, s[0], s[1]));
}

void TTextureManager6::Destroy() {
  if (Busy.load() > 0) DebugOutput(u"!!!!!!!!!! TTextureManager6 Dispose due AllocTiles");
  {
    std::lock_guard<std::recursive_mutex> g(Lock);
    // Textures are not counted here and can outlive the manager, so they must lose their pointer
    // to it.
    for (TMultiTexture6* t : Textures) t->Manager = nullptr;
    Textures.clear();
    for (TTileManager* m : TileManagers) {
      {
        std::lock_guard<std::recursive_mutex> tg(m->Lock->Mutex);
        m->Owner = nullptr;
      }
      TRefObject::Free(m);
    }
    TileManagers.clear();
  }
  Screen = nullptr;  // after the tiles, which leave its object list
  TRefObject::Destroy();
}

TTileManager* TTextureManager6::PickTileManager(int32_t w, int32_t h) {
  TTileManager* best = nullptr;
  int64_t bestUseful = 0, bestWaste = 0;
  for (TTileManager* m : TileManagers) {
    // Covered area decides first, then the smaller waste. For 302 × 202, both 512 × 512 and 512 ×
    // 256 cover 61004 pixels, but they waste 201140 and 70068, so 512 × 256 wins. A 600 × 600
    // request takes 512 × 512, and the caller covers the rest with more tiles.
    const int64_t useful = int64_t(std::min(w, m->TileWidth)) * std::min(h, m->TileHeight);
    if (useful <= 0) continue;
    const int64_t waste = int64_t(m->TileWidth) * m->TileHeight - useful;
    if (!best || useful > bestUseful || (useful == bestUseful && waste < bestWaste)) {
      best = m;
      bestUseful = useful;
      bestWaste = waste;
    }
  }
  return best;
}

// ---- TMultiTexture6 ------------------------------------------------------------------

TMultiTexture6::TMultiTexture6(TTextureManager6* manager) : Manager(manager) {
  if (manager) {
    std::lock_guard<std::recursive_mutex> g(manager->Lock);
    Index = int32_t(manager->Textures.size());
    manager->Textures.push_back(this);
  }
}

void TMultiTexture6::Destroy() {
  GiveBackTiles();
  Source = nullptr;
  if (Manager) {
    std::lock_guard<std::recursive_mutex> g(Manager->Lock);
    auto& list = Manager->Textures;
    // Index makes removal possible without a search: the last texture moves into this slot and
    // takes over its index.
    if (Index >= 0 && Index < int32_t(list.size()) && list[Index] == this) {
      list[Index] = list.back();
      list[Index]->Index = Index;
      list.pop_back();
    }
  }
  TRefObject::Destroy();
}

void TMultiTexture6::GiveBackTiles() {
  std::lock_guard<std::recursive_mutex> g(Lock);
  for (TTextureTile* t : Tiles) {
    // The pool gets the tile back before the reference is dropped, while the tile is surely alive.
    if (t->Manager) t->Manager->ReleaseTile(t);
    TRefObject::Release(t);
  }
  Tiles.clear();
}

void TMultiTexture6::SetSource(TBitmap* bitmap, bool, const TRect& rect, int32_t gridColumns, int32_t gridRows,
                               bool premultiplied, bool grid) {
  // Emptying the tile list is also what makes the next AllocTiles lay out the new source.
  GiveBackTiles();
  std::lock_guard<std::recursive_mutex> g(Lock);
  Premultiplied = premultiplied;
  Source = Ref<TBitmap>(bitmap);
  if (!bitmap) {
    SourceRect = TRect{};
    return;
  }
  const TRect whole{0, 0, bitmap->Width(), bitmap->Height()};
  if (grid && gridColumns > 0 && gridRows > 0) {
    const int32_t cw = bitmap->Width() / gridColumns, ch = bitmap->Height() / gridRows;
    // For a 400 × 300 bitmap in 4 columns and 3 rows, index 6 gives column 2, row 1, and so the
    // rectangle from (200, 100) to (300, 200). Indexes out of range go to the first or last cell,
    // and pixels left over by the division belong to no cell.
    const int32_t index = std::clamp(rect.left, 0, gridColumns * gridRows - 1);
    const int32_t cx = index % gridColumns, cy = index / gridColumns;
    SourceRect = TRect{cx * cw, cy * ch, cx * cw + cw, cy * ch + ch};
  } else {
    SourceRect = TRect{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, whole.right),
                       std::min(rect.bottom, whole.bottom)};
  }
  // A rectangle wholly outside the bitmap becomes empty instead of negative, and Cover then makes
  // no tiles.
  if (SourceRect.right < SourceRect.left) SourceRect.right = SourceRect.left;
  if (SourceRect.bottom < SourceRect.top) SourceRect.bottom = SourceRect.top;
}

// Fills the area in bands: each turn places one tile at the left, covers the rest of its band to
// the right by recursion, then moves down. For a 700 × 200 image the first request is 702 × 202
// and gets a 512 × 256 tile showing 510 columns. The recursion starts at x = 510 with 190 columns
// left and takes a 256 × 256 tile.
void TMultiTexture6::Cover(int32_t x, int32_t y, int32_t w, int32_t h) {
  while (h > 0 && w > 0) {
    TTileManager* m = Manager ? Manager->PickTileManager(w + 2, h + 2) : nullptr;
    if (!m || !m->Owner) return;
    TTextureTile* t = m->AllocTile(w + 2, h + 2);
    if (!t) return;
    t->SetMipmapped(Mipmapped);
    t->Premultiplied = Premultiplied;
    t->Source = this;
    // One pixel back in both directions, so tile pixel (1, 1) shows image pixel (x, y).
    t->SourceOffset = TPoint{x - 1, y - 1};
    Tiles.push_back(t);
    // A tile smaller than 3 pixels would never advance.
    if (t->UsedWidth <= 2 || t->UsedHeight <= 2) return;
    if (t->UsedWidth - 2 < w) Cover(x + t->UsedWidth - 2, y, w - t->UsedWidth + 2, t->UsedHeight - 2);
    y += t->UsedHeight - 2;
    h -= t->UsedHeight - 2;
  }
}

void TMultiTexture6::AllocTiles() {
  TTextureManager6* m = Manager;
  if (!m) return;
  m->Busy.fetch_add(1);
  {
    std::lock_guard<std::recursive_mutex> g(Lock);
    if (Tiles.empty() && Source) {
      Cover(0, 0, SourceWidth(), SourceHeight());
      for (TTextureTile* t : Tiles) t->GetDeviceTexture();
    }
  }
  // The member is read again because the manager's Destroy clears it; in that case m must not be
  // touched any more.
  if (Manager)
    m->Busy.fetch_sub(1);
  else
    DebugOutput(u"!!!!!!!!!! fTexMan removed due AllocTiles");
}

void TMultiTexture6::UpdateTiles() {
  // AllocTiles takes the same lock again, which works because it is recursive.
  std::lock_guard<std::recursive_mutex> g(Lock);
  if (Tiles.empty()) AllocTiles();
  for (TTextureTile* t : Tiles) {
    t->SetMipmapped(Mipmapped);
    t->SamplingBias = SamplingBias;
    t->Premultiplied = Premultiplied;
    if (t->NeedsRefill) {
      t->Filled = false;
      t->GetDeviceTexture();
    }
  }
}

// Unlike UpdateTiles, this goes through IsValid for each tile, including its check and short sleep
// after a fresh paint.
void TMultiTexture6::Prepare() {
  std::lock_guard<std::recursive_mutex> g(Lock);
  if (Tiles.empty()) AllocTiles();
  for (TTextureTile* t : Tiles) {
    t->SetMipmapped(Mipmapped);
    t->SamplingBias = SamplingBias;
    t->Premultiplied = Premultiplied;
    t->IsValid();
  }
}

void TMultiTexture6::Draw(const T3DPoint& origin, const T3DPoint& u, const T3DPoint& v, const T3DPoint& eye,
                          const TRect& dest) {
  if (Opacity <= 0 || !Manager || !Manager->Screen) return;
  T3DScreen* screen = Manager->Screen.Get();
  TBasis3F frame;
  SetupBasis3F(frame, origin, u, v, CrossProduct3F(u, v));
  UpdateTiles();
  std::lock_guard<std::recursive_mutex> g(Lock);
  const uint8_t alpha = uint8_t(std::clamp(Opacity, 0, 255));
  const TFColorA color =
      (TFColorA(alpha) << 24) | (Tinted ? (TFColorA(Tint.r) << 16 | TFColorA(Tint.g) << 8 | Tint.b) : 0xFFFFFFu);
  for (TTextureTile* t : Tiles) {
    t->Opacity = alpha;
    // The wanted part is moved into tile pixels and cut to 1 .. used size - 1, which leaves the
    // border out. In the 700-wide example the second tile has offset 509 and used width 192: 0 ..
    // 700 becomes -509 .. 191 and is cut to 1 .. 191, the remaining 190 columns.
    const TRect d{dest.left - t->SourceOffset.x, dest.top - t->SourceOffset.y, dest.right - t->SourceOffset.x,
                  dest.bottom - t->SourceOffset.y};
    const TRect part{std::max(d.left, 1), std::max(d.top, 1), std::min(d.right, t->UsedWidth - 1),
                     std::min(d.bottom, t->UsedHeight - 1)};
    if (part.right <= part.left || part.bottom <= part.top) continue;
    uint8_t mask = 0;
    if (AntialiasEdges && !PointFilter) {
      // Only the image's outer border: the part reaches the tile's used area edge.
      if (t->SourceOffset.x + part.left <= 0) mask |= emLeft;
      if (t->SourceOffset.y + part.top <= 0) mask |= emTop;
      if (t->SourceOffset.x + part.right >= SourceWidth()) mask |= emRight;
      if (t->SourceOffset.y + part.bottom >= SourceHeight()) mask |= emBottom;
    }
    // The tile pixel at which image pixel (0, 0) would lie; passing it with the common origin
    // lines up all tiles. An offset of -1 gives pivot 1.
    const TFloatPoint pivot{float(-t->SourceOffset.x), float(-t->SourceOffset.y)};
    t->PointFilter = PointFilter;
    if (mask) {
      TAntialiasGrid grid;
      screen->CalcAntialiasGrid(grid, frame, pivot, eye, RectToRectF(part), mask);
      // Texture coordinates are held inside the same limits as the drawn part, so none points into
      // the border or the unused area.
      for (TFloatPoint& tc : grid.Tex) {
        tc.x = std::clamp(tc.x, 1.0f, float(t->UsedWidth - 1));
        tc.y = std::clamp(tc.y, 1.0f, float(t->UsedHeight - 1));
      }
      const TFColorA colors[4] = {color, color, color, color};
      TCustomTexture* tex = t;
      screen->DrawAntialiasedQuad(&tex, 1, grid, colors, mask);
    } else {
      const TFColorA colors[4] = {color, color, color, color};
      TCustomTexture* tex = t;
      screen->DrawQuad(&tex, 1, &part, origin, pivot, u, v, colors);
    }
    // After a draw, IsValid skips the base check and its sleep for this tile.
    t->Painted = true;
  }
}

}  // namespace qv

// Images of any size drawn as tiles of a few power-of-two sizes, each tile with a
// one-pixel border copied from its neighbours so that filtering shows no seams. Tiles
// come from per-size pools of a texture manager (one per drawer) and are recycled.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "render3d/Screen3D.h"

namespace qv {

class TTextureManager6;
class TTileManager;
class TMultiTexture6;

class TTileLock : public TRefObject {
  QV_CLASS(TTileLock, TRefObject)
 public:
  std::recursive_mutex Mutex;
};

class TTextureTile : public TCustomTexture {
  QV_CLASS(TTextureTile, TCustomTexture)
 public:
  TTextureTile(T3DScreen* screen, TTileManager* manager, int32_t width, int32_t height);
  void Paint(TBitmap* level) override;
  bool IsValid() override;

  TTileManager* Manager = nullptr;  // nil once the manager is gone
  Ref<TTileLock> ManagerLock;
  TMultiTexture6* Source = nullptr;  // not counted
  TPoint SourceOffset;               // image position of the tile's pixel (0, 0)
  int32_t UsedWidth = 0, UsedHeight = 0;
  bool NeedsRefill = true;
  bool Painted = false;
  uint32_t ReleaseFrame = 0;
};

class TTileManager : public TRefObject {
  QV_CLASS(TTileManager, TRefObject)
 public:
  TTileManager(TTextureManager6* owner, int32_t width, int32_t height);
  void Destroy() override;
  // A free tile when one waits, else a new one; its used size is the request cut to
  // the tile. The caller gets a counted reference.
  TTextureTile* AllocTile(int32_t w, int32_t h);
  void ReleaseTile(TTextureTile* tile);
  int32_t FreeCount();

  Ref<TTileLock> Lock;
  TTextureManager6* Owner = nullptr;  // nil once the owner is gone
  int32_t TileWidth, TileHeight;
  std::vector<TTextureTile*> FreeList;  // not counted; a subset of AllTiles
  std::vector<TTextureTile*> AllTiles;  // counted
};

class TTextureManager6 : public TRefObject {
  QV_CLASS(TTextureManager6, TRefObject)
 public:
  explicit TTextureManager6(T3DScreen* screen);
  void Destroy() override;
  // The tile size that holds most of w × h with the least waste; nil when none fits.
  TTileManager* PickTileManager(int32_t w, int32_t h);

  std::recursive_mutex Lock;
  Ref<T3DScreen> Screen;  // counted: tiles and draws use it as long as the manager lives
  std::vector<TTileManager*> TileManagers;  // owned
  std::vector<TMultiTexture6*> Textures;    // not counted
  std::atomic<int32_t> Busy{0};
};

class TMultiTexture6 : public TRefObject {
  QV_CLASS(TMultiTexture6, TRefObject)
 public:
  explicit TMultiTexture6(TTextureManager6* manager);
  void Destroy() override;
  // rect: the part of the bitmap drawn; with grid, one tile of the bitmap cut into
  // columns × rows (rect.left is the tile's index).
  void SetSource(TBitmap* bitmap, bool owns, const TRect& rect, int32_t gridColumns, int32_t gridRows,
                 bool premultiplied, bool grid);
  void AllocTiles();
  void UpdateTiles();
  // Uploads every tile ahead of the first draw.
  void Prepare();
  // Image pixel (x, y) lands at origin + u·x + v·y; dest: the image part to draw.
  void Draw(const T3DPoint& origin, const T3DPoint& u, const T3DPoint& v, const T3DPoint& eye, const TRect& dest);
  void GiveBackTiles();
  int32_t SourceWidth() const { return RectWidth(SourceRect); }
  int32_t SourceHeight() const { return RectHeight(SourceRect); }

  TTextureManager6* Manager = nullptr;  // nil once the manager is gone
  int32_t Index = -1;
  std::vector<TTextureTile*> Tiles;  // counted
  bool Premultiplied = false;
  Ref<TBitmap> Source;
  TRect SourceRect;  // the source's part, in its pixels
  std::recursive_mutex Lock;
  int32_t Opacity = 255;
  bool PointFilter = false;
  bool Mipmapped = false;
  float SamplingBias = 0;
  bool AntialiasEdges = false;
  bool Tinted = false;
  TFColor Tint;

 private:
  void Cover(int32_t x, int32_t y, int32_t w, int32_t h);
};

}  // namespace qv

// Image handles, bitmap stores with their per-level caches, and the image-loader registry.
// A loader turns a stream into a store; a store hands out each level (level n is the image
// halved n times) once made, together with every converted copy that was asked for.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/Geometry.h"
#include "core/RefObject.h"
#include "imaging/Bitmap.h"

namespace qv {

class TBitmapStore;
class TColorProfile;
class TImage;
class TList;
class TStream;
class TSysBitmap;

struct TImageParams {
  std::u16string Name;  // the file or resource name; empty for generated images
  int32_t Width = 0;
  int32_t Height = 0;
  TPixelFormat* PixelFormat = nullptr;  // the format of level 0; nil when unknown
};

struct TLevelCache {
  std::vector<TBitmap*> Bitmaps;
  int32_t Count = 0;
  // The first bitmap the store releases: 1 when the level's first bitmap belongs to
  // someone else.
  int32_t FirstOwned = 0;
};

// One level as made by a loader (or by halving); Bitmap nil when the store cannot give it.
struct TLevelLoad {
  TBitmap* Bitmap = nullptr;
  bool Owned = false;
  int32_t Level = 0;
};

// Post-processing of each loader-made level (the orientation turns); may replace the bitmap.
using TLevelPostProcess = void (*)(TBitmapStore* store, TLevelLoad& load);
// Called once per store at construction with its params (which it may change); answers
// the post-processing or nil.
using TLevelChooser = TMethod<TLevelPostProcess(TImageParams& params)>;

// (stream, name, owns, chooser) -> store or nil. A loader that does not recognise the data
// answers nil with the stream where it was; one that succeeds with owns takes over the
// caller's stream reference.
using TImageLoadFunc = TBitmapStore* (*)(TStream* stream, const std::u16string& name, bool owns,
                                         const TLevelChooser& chooser);
struct TImageLoader {
  TImageLoadFunc Load = nullptr;
  std::vector<std::u16string> Extensions;  // in normal form (".jpg")
};

extern std::vector<TImageLoader> ImageLoaders;
extern int32_t ImageLoaderCount;

// Hooks filled by other modules at their initialisation.
using TImageFromBitmapFunc = TImage* (*)(TBitmap* bitmap, bool owns, const std::u16string& name);
extern TImageFromBitmapFunc ImageFromBitmapHook;
extern TLevelPostProcess HalfTurnProc;
extern TLevelPostProcess QuarterTurnProc;
extern TLevelPostProcess QuarterTurnBackProc;
extern TLevelChooser DefaultLevelChooser;

class TBitmapStore : public TRefObject {
  QV_CLASS(TBitmapStore, TRefObject)
 public:
  TBitmapStore() = default;
  void Destroy() override;

  // The level in the wanted format and class (nil = any), made or converted on first
  // request and kept. Nil when the level cannot be made. The store keeps the bitmap.
  TBitmap* GetBitmap(int32_t level, TPixelFormat* format, TBitmapClass cls);
  // Makes a level; called by GetBitmap with the level lock held.
  virtual void CreateLevel(TLevelLoad& result, int32_t level, TPixelFormat* format, TBitmapClass cls) = 0;
  // The bitmap itself when it has the format (or none is asked) and derives from the class
  // (or none is asked); else nil. Subclasses may answer another bitmap.
  virtual TBitmap* IsCompatible(TBitmap* bitmap, TBitmapClass cls, TPixelFormat* format);

  // Enters the tag lock and answers the tag list (created first when asked). Pair with
  // UnlockTags.
  TList* LockTags(bool create);
  void UnlockTags();
  // The tag list, created when missing; the caller holds the tag lock.
  TList* NeedTags();
  // The store releases the tag when it is destroyed.
  static void AddTag(TBitmapStore* store, TObject* tag);
  static TObject* FindTag(TBitmapStore* store, const TClassInfo* tagClass);
  // Removes the first entry equal to the tag (not released); false when not found.
  static bool RemoveTag(TBitmapStore* store, TObject* tag);

  const TImageParams& Params() const { return FParams; }
  TColorProfile* ColorProfile() const { return FColorProfile; }
  // Takes over the caller's reference.
  void SetColorProfile(TColorProfile* profile);
  TBitmapProgress OnProgress;

 protected:
  void AddLevelBitmap(int32_t level, TBitmap* bitmap);

  std::mutex FTagLock;
  std::recursive_mutex FLevelLock;  // making a level may ask for the level above
  std::vector<TLevelCache> FLevels;
  TList* FTags = nullptr;
  TImageParams FParams;
  TColorProfile* FColorProfile = nullptr;
};

class TImage : public TRefObject {
  QV_CLASS(TImage, TRefObject)
 public:
  // Takes one reference on the store and copies its params.
  explicit TImage(TBitmapStore* store);
  void Destroy() override;

  // A new handle on the same store (the caller's reference).
  virtual TImage* Clone();
  // Level 0 in whatever format and class it has; owned by the store.
  TBitmap* GetBitmap();
  // The handle's own tag list, created on first use.
  TList* GetTags();

  TBitmapStore* Store() const { return FStore; }
  const TImageParams& Params() const { return FParams; }
  int32_t Width() const { return FParams.Width; }
  int32_t Height() const { return FParams.Height; }
  TPixelFormat* PixelFormat() const { return FParams.PixelFormat; }

  // A system bitmap of level 0 for a texture: R8G8B8 without alpha, else A8r8g8b8 when
  // forced or kept from a premultiplied image, else A8R8G8B8. Owned by the store.
  static TSysBitmap* GetTextureBitmap(TImage* image, bool allowAlpha, bool keepPremultiplied, bool forcePremultiplied);

 private:
  TBitmapStore* FStore = nullptr;
  TImageParams FParams;
  TList* FTags = nullptr;
};

// "*.jpg", "jpg" and " .jpg" become ".jpg"; empty and blank entries stay empty.
std::u16string NormalizeImageExtension(const std::u16string& extension);
void RegisterImageLoader(TImageLoadFunc load, const std::vector<std::u16string>& extensions);

// The store of the first loader that recognises the stream, or nil (with owns, the
// caller's stream reference is then dropped). Loader exceptions pass through.
TBitmapStore* LoadBitmapStore(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser& chooser);
// A handle (the caller's reference) holding the only reference on the store; nil when no
// loader answers. Loader exceptions pass through.
TImage* LoadImageFromStream(TStream* stream, const std::u16string& name, bool owns = false);
// Nil when nothing opens or anything raises.
TImage* LoadImageFromPath(const std::u16string& path);
TImage* LoadImageFromString(const std::string& bytes, const std::u16string& name);
// The built-in resource's picture as a 32-bit bitmap of its own (the caller's
// reference): load decodes the whole resource, named "<name>.png", without owning it.
// Nil when the resource is missing or does not decode.
TDirectBitmap* LoadResourceBitmap32(const std::u16string& name, TImageLoadFunc load);
// Releases the handle and sets the variable to nil; true when one was held.
bool ReleaseImage(TImage*& image);
// ReleaseImage on the first min(length, count) entries (none for a negative count).
int32_t ReleaseImages(TImage** images, int32_t length, int32_t count);
// The deepest level whose width and height both still exceed the wanted ones (0 at least).
int32_t GetMipLevelForSize(const TSize& size, int32_t wantedWidth, int32_t wantedHeight);

void InitImages();
void FinalizeImages();

}  // namespace qv

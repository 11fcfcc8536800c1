// Small pictures of files for lists, drag images and folder entries: sizes fitted into a
// box, thumbnails from the best level of a store, folder pictures with tilted photos,
// and plain single-colour pictures for files that give nothing.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "core/Geometry.h"

namespace qv {

class TImage;
class TList;
class TObject;
class TSysBitmap;

// Opaque mid grey of failed thumbnails; the transparent margin of framed ones.
constexpr uint32_t kFailedThumbnailColor = 0xFF808080u;
constexpr uint32_t kFramedThumbnailMargin = 0x00000000u;

extern const char16_t* const ThumbnailImageExtensions;
extern const char16_t* const ThumbnailVideoExtensions;
extern const char16_t* const ThumbnailAudioExtensions;

// The built-in folder pictures (200 × 200); nil until the codecs are initialised.
extern TImage* FolderPicture;
extern TImage* FolderBackPicture;
extern TImage* FolderFrontPicture;

TImage* LoadImageFile(const std::u16string& path);
// (w, h) scaled to fit (bw, bh) with its aspect kept, each side at least 1.
TSize FitSizeKeepAspect(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight);
// Nil for a nil image or when the store's level cannot be resized.
TImage* MakeThumbnailBitmap(TImage* image, const TSize& box);
TImage* MakeSolidColorImage(const TSize& size, uint32_t color);
// Appends up to maxCount loaded pictures of the folder to the list; answers how many.
int32_t ListFolderImages(const std::u16string& folder, int32_t maxCount, TList* list);
// The image's fitting level in a 1-pixel transparent frame with 1 more pixel around.
TImage* MakeFramedThumbnail(TImage* image, const TSize& box);
bool DrawImageAffine(TSysBitmap* target, TImage* image, const TRect& rect, TFloatPoint xAxis, TFloatPoint yAxis);
TFloatPoint SkewVector(double angle);
int32_t CompareImagesByFitArea(TObject* a, TObject* b);
// True for the image, video and audio extensions.
bool ClassifyMediaFile(const std::u16string& path);
// The extension of the name (without its dot, any case) is a word of the blank-separated list.
bool ExtensionInList(const std::u16string& path, const std::u16string& list);
TImage* MakeFolderThumbnail(const std::u16string& folder, const TSize& box);

// Loads the folder pictures (after the PNG loader is registered) and releases them.
void InitThumbnails();
void FinalizeThumbnails();

}  // namespace qv

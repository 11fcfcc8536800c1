/*
 * Makes the small pictures shown for image files and folders. FitSizeKeepAspect gives the wanted
 * size, GetMipLevelForSize picks a level of the image's store for it, and that level is copied or
 * resized, colour-corrected and wrapped in a new TImage. MakeFolderThumbnail joins these steps,
 * drawing a back picture, up to two tilted photos and a front picture on one canvas. It needs the
 * back and front pictures that InitThumbnails loads and gives nil without them.
 */
#include "codecs/Thumbnails.h"

#include <algorithm>
#include <cmath>

#include "core/FileInfo.h"
#include "core/FileMask.h"
#include "core/FileStreams.h"
#include "core/List.h"
#include "core/Paths.h"
#include "core/UString.h"
#include "imaging/Bitmap.h"
#include "imaging/ColorProfile.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SoftDrawers.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"

namespace qv {

// The words must stay lower case and parted by blanks: ExtensionInList lowers the file's extension
// but compares the list as it stands.
const char16_t* const ThumbnailImageExtensions = u"bmp png gif jpeg jpg jpe jfif zkgfx tif tiff webp";
const char16_t* const ThumbnailVideoExtensions =
    u"avi mpg mpeg mpe mp2 mov mp4 m4v mkv divx xvid 3gp wmv flv rm ram rmvb mts m2ts m2v m2t f4v webm ts";
const char16_t* const ThumbnailAudioExtensions = u"mp3 wma ogg wav m4a flac";

TImage* FolderPicture = nullptr;
TImage* FolderBackPicture = nullptr;
TImage* FolderFrontPicture = nullptr;

TImage* LoadImageFile(const std::u16string& path) { return LoadImageFromPath(path); }

// The side with the smaller factor fills the box and the other follows. For 400 × 200 in 100 × 100
// the factors are 0.25 and 0.5, so the width becomes 100 and the height 200 × 0.25 = 50. A picture
// smaller than the box is enlarged.
TSize FitSizeKeepAspect(int32_t w, int32_t h, int32_t bw, int32_t bh) {
  TSize r;
  // Without this a zero side would be divided by below; the box itself is the answer.
  if (w < 1 || h < 1) return TSize{std::max(bw, 1), std::max(bh, 1)};
  double fx = double(bw) / w, fy = double(bh) / h;
  if (fy > fx) {
    r.cx = bw;
    r.cy = std::min<int32_t>(bh, int32_t(std::nearbyint(h * fx)));
  } else {
    r.cx = std::min<int32_t>(bw, int32_t(std::nearbyint(w * fy)));
    r.cy = bh;
  }
  // A very long picture would round to nothing: 1000 × 1 in 100 × 100 gives a height of 0.1,
  // raised here to 1.
  r.cx = std::max(r.cx, 1);
  r.cy = std::max(r.cy, 1);
  return r;
}

// The transform from the store's profile to the working one; nil when none applies.
static TColorTransform* ThumbnailTransform(TImage* image) {
  // The switch is read on each call. A transform that is returned belongs to the caller, which
  // frees it after Apply.
  if (ColorManagementOff.load() || !image->Store()) return nullptr;
  TColorProfile* profile = image->Store()->ColorProfile();
  return profile ? CreateColorTransform(profile, GetWorkingColorProfile()) : nullptr;
}

TImage* MakeThumbnailBitmap(TImage* image, const TSize& box) {
  if (!image || !image->Store()) return nullptr;
  TBitmapStore* store = image->Store();
  TSize fit = FitSizeKeepAspect(image->Width(), image->Height(), box.cx, box.cy);
  int32_t level = GetMipLevelForSize(TSize{image->Width(), image->Height()}, fit.cx, fit.cy);
  TPixelFormat* target = image->PixelFormat() && image->PixelFormat()->HasAlpha ? pfA8r8g8b8 : pfR8G8B8;
  TBitmap* source = store->GetBitmap(level, image->PixelFormat(), nullptr);
  if (!source) return nullptr;
  TSysBitmap* result = nullptr;
  int32_t sw = source->Width(), sh = source->Height();
  // A level that already fills the box in one direction and fits in the other is copied, which
  // spares a resize and its blur. For a box of 100 × 100 a level of 100 × 60 is copied, while one
  // of 130 × 78 is scaled down.
  if ((sw == box.cx && box.cy >= sh) || (sh == box.cy && sw <= box.cx)) {
    result = CreateSysBitmapSized(source->Size(), target);
    if (!result->CopyFrom(source)) {
      TRefObject::Free(result);
      return nullptr;
    }
  } else {
    TBitmap* levelBitmap = store->GetBitmap(level, target, TSysBitmap::StaticClassInfo());
    result = CreateSysBitmapSized(fit, target);
    if (!levelBitmap || !ResizeBitmap(result, levelBitmap)) {
      TRefObject::Free(result);
      return nullptr;
    }
  }
  // Colours are converted after scaling, so the transform runs over the thumbnail's pixels and not
  // over those of the larger level.
  if (TColorTransform* transform = ThumbnailTransform(image)) {
    transform->Apply(result);
    TRefObject::Free(transform);
  }
  return ImageFromBitmap(result, true, image->Params().Name);
}

TImage* MakeSolidColorImage(const TSize& size, uint32_t color) {
  auto* bitmap = new TDirectBitmap(std::max(size.cx, 1), std::max(size.cy, 1), pfA8R8G8B8);
  bitmap->FillRect(TRect{0, 0, bitmap->Width(), bitmap->Height()}, color);
  return ImageFromBitmap(bitmap, true, u"");
}

namespace {
struct TFolderWalk {
  std::vector<std::u16string> Names;
  TCompoundFileMask* Mask;
};
bool CollectFile(void* context, int32_t, const TFileParams& params, bool&) {
  auto* walk = static_cast<TFolderWalk*>(context);
  if (params.IsFolder || !walk->Mask->Matches(params.Name)) return false;
  walk->Names.push_back(params.Name);
  return true;
}
}  // namespace

int32_t ListFolderImages(const std::u16string& folder, int32_t maxCount, TList* list) {
  if (maxCount <= 0 || !list) return 0;
  auto mask = Ref<TCompoundFileMask>::Adopt(new TCompoundFileMask());
  mask->SetMask(u"*.jpg,*.jpeg;*.png,*.bmp,*.gif");
  TFolderWalk walk{{}, mask.Get()};
  try {
    EnumerateFolder(&walk, folder, u"*", &CollectFile);
  } catch (const std::exception&) {
    return 0;  // an unreadable folder simply has no pictures
  }
  int32_t added = 0;
  for (const std::u16string& name : walk.Names) {
    if (added >= maxCount) break;
    // A file that gives no image is passed over without counting, so later names can still fill
    // the list up to maxCount. The caller has to free the images, as MakeFolderThumbnail does.
    if (TImage* image = LoadImageFile(IncludeTrailingBackslash(folder) + name)) {
      list->Add(image);
      added++;
    }
  }
  return added;
}

TImage* MakeFramedThumbnail(TImage* image, const TSize& box) {
  if (!image || !image->Store()) return nullptr;
  int32_t level = GetMipLevelForSize(TSize{image->Width(), image->Height()}, box.cx, box.cy);
  TBitmap* source = image->Store()->GetBitmap(level, pfA8r8g8b8, TSysBitmap::StaticClassInfo());
  if (!source) return nullptr;
  TSysBitmap* result = CreateSysBitmap(source->Width() + 4, source->Height() + 4, pfA8r8g8b8);
  // The fill must come before the copy: CopyRect covers just an inner rectangle, and the border
  // left over has to be transparent so that a tilted picture shows no frame.
  for (int32_t y = 0; y < result->Height(); ++y) std::fill_n(result->Row32(y), result->Width(), kFramedThumbnailMargin);
  result->CopyRect(TRect{1, 1, 1 + source->Width(), 1 + source->Height()}, source, TPoint{0, 0});
  if (TColorTransform* transform = ThumbnailTransform(image)) {
    transform->Apply(result);
    TRefObject::Free(transform);
  }
  return ImageFromBitmap(result, true, u"");
}

bool DrawImageAffine(TSysBitmap* target, TImage* image, const TRect& rect, TFloatPoint xAxis, TFloatPoint yAxis) {
  if (!target || !image || !image->Store()) return true;
  int32_t bw = rect.right - rect.left, bh = rect.bottom - rect.top;
  TSize fit = FitSizeKeepAspect(image->Width(), image->Height(), bw, bh);
  int32_t level = GetMipLevelForSize(TSize{image->Width(), image->Height()}, fit.cx, fit.cy);
  auto* source =
      static_cast<TSysBitmap*>(image->Store()->GetBitmap(level, pfA8r8g8b8, TSysBitmap::StaticClassInfo()));
  if (!source || source->Width() < 1 || source->Height() < 1) return true;
  // The scale is taken from the level, since its pixels are what gets drawn. An 80 × 40 level in a
  // 160 × 160 rectangle gets 2, the smaller of 160 / 80 and 160 / 40.
  float s = std::min(float(bw) / source->Width(), float(bh) / source->Height());
  TAffineMatrix m;
  // Centres the untilted picture: a 2 : 1 image fits that rectangle as 160 × 80 and so starts 40
  // below its top.
  m.Tx = rect.left + (bw - fit.cx) / 2.0f;
  m.Ty = rect.top + (bh - fit.cy) / 2.0f;
  m.AxX = xAxis.x * s;
  m.AxY = xAxis.y * s;
  m.AyX = yAxis.x * s;
  m.AyY = yAxis.y * s;
  TImageTransform transform;
  if (SetupImageTransform(transform, source->Width(), source->Height(), m))
    DrawImageTransformed(transform, target, source, TRect{0, 0, target->Width(), target->Height()}, 255);
  return true;
}

// The sine is negated because rows count downwards. An angle of -10 degrees gives about (0.98,
// 0.17), an axis that falls to the right.
TFloatPoint SkewVector(double angle) { return TFloatPoint{float(std::cos(angle)), float(-std::sin(angle))}; }

// Puts the larger area within a 100 × 100 box first and anything that is not an image last. A
// square fills 10000 and a 2 : 1 picture 100 × 50 = 5000, so the square leads whatever the pixel
// counts of the files.
int32_t CompareImagesByFitArea(TObject* a, TObject* b) {
  if (a == b) return 0;
  if (!b || !b->InheritsFrom(TImage::StaticClassInfo())) return -1;
  if (!a || !a->InheritsFrom(TImage::StaticClassInfo())) return 1;
  auto* ia = static_cast<TImage*>(a);
  auto* ib = static_cast<TImage*>(b);
  TSize fa = FitSizeKeepAspect(ia->Width(), ia->Height(), 100, 100);
  TSize fb = FitSizeKeepAspect(ib->Width(), ib->Height(), 100, 100);
  return int64_t(fa.cx) * fa.cy < int64_t(fb.cx) * fb.cy ? 1 : -1;
}

bool ExtensionInList(const std::u16string& path, const std::u16string& list) {
  std::u16string ext = ExtractFileExt(ExtractFileName(path));
  if (ext.size() < 2) return false;
  ext = LowerCase(ext.substr(1));
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && list[i] <= u' ') ++i;
    std::size_t j = i;
    while (j < list.size() && list[j] > u' ') ++j;
    if (j > i && list.compare(i, j - i, ext) == 0) return true;
    i = j;
  }
  return false;
}

bool ClassifyMediaFile(const std::u16string& path) {
  return ExtensionInList(path, ThumbnailImageExtensions) || ExtensionInList(path, ThumbnailVideoExtensions) ||
         ExtensionInList(path, ThumbnailAudioExtensions);
}

TImage* MakeFolderThumbnail(const std::u16string& folder, const TSize& box) {
  if (!FolderBackPicture || !FolderFrontPicture || box.cx < 1 || box.cy < 1) return nullptr;
  auto images = Ref<TList>::Adopt(new TList());
  // Three pictures are loaded though two at most are drawn, so the sort below chooses the two with
  // the largest fitted area.
  ListFolderImages(folder, 3, images.Get());
  images->Sort(&CompareImagesByFitArea);
  auto* canvas = new TDirectBitmap(box.cx, box.cy, pfA8r8g8b8);
  canvas->FillRect(TRect{0, 0, box.cx, box.cy}, 0);
  TImage* back = MakeThumbnailBitmap(
      FolderBackPicture, FitSizeKeepAspect(FolderBackPicture->Width(), FolderBackPicture->Height(), box.cx, box.cy));
  if (back) {
    TBitmap* b = back->GetBitmap();
    if (b) canvas->CopyRect(TRect{0, 0, std::min(b->Width(), box.cx), std::min(b->Height(), box.cy)}, b, TPoint{});
    ReleaseImage(back);
  }
  auto target = Ref<TSysDirectWrapper>::Adopt(new TSysDirectWrapper(canvas, false));
  if (images->Count() > 0) {
    TSize inner{int32_t(box.cx * 0.8), int32_t(box.cy * 0.8)};
    const double kDegree = 3.14159265358979323846 / 180;
    for (int32_t i = 0; i < std::min(images->Count(), 2); ++i) {
      TImage* framed = MakeFramedThumbnail(images->ItemAs<TImage>(i), inner);
      if (!framed) continue;
      TFloatPoint xAxis = SkewVector((i == 0 ? -10 : -20) * kDegree);
      if (i == 1) xAxis.x *= 0.75f;
      DrawImageAffine(target.Get(), framed, TRect{0, 0, inner.cx, inner.cy}, xAxis, TFloatPoint{0, 1});
      ReleaseImage(framed);
    }
  }
  // The front goes on last, over the photos, so they seem to stick out of the folder.
  TImage* front = MakeThumbnailBitmap(
      FolderFrontPicture, FitSizeKeepAspect(FolderFrontPicture->Width(), FolderFrontPicture->Height(), box.cx, box.cy));
  if (front) {
    DrawImageAffine(target.Get(), front, TRect{0, 0, front->Width(), front->Height()}, TFloatPoint{1, 0},
                    TFloatPoint{0, 1});
    ReleaseImage(front);
  }
  // The wrapper works on the canvas, so it is dropped before the canvas passes to the new image.
  target.Reset();
  for (int32_t i = 0; i < images->Count(); ++i) TRefObject::Free(images->ItemAs<TImage>(i));
  images->Clear();
  return ImageFromBitmap(canvas, true, u"");
}

// A missing or unreadable picture gives nil instead of an error, so InitThumbnails still
// completes.
static TImage* LoadBuiltInPicture(const char16_t* name) {
  TResourceStream* stream = LoadResourceStream(name);
  if (!stream) return nullptr;
  try {
    return LoadImageFromStream(stream, std::u16string(name) + u".png", true);
  } catch (const std::exception&) {
    return nullptr;
  }
}

void RegisterCodecsResources();  // generated from codecs/pictures

void InitThumbnails() {
  // The resources must be registered before the loads that look them up. The nil checks let a
  // repeated call load just what is still missing.
  RegisterCodecsResources();
  if (!FolderPicture) FolderPicture = LoadBuiltInPicture(u"folder");
  if (!FolderBackPicture) FolderBackPicture = LoadBuiltInPicture(u"folderback");
  if (!FolderFrontPicture) FolderFrontPicture = LoadBuiltInPicture(u"folderfront");
}

void FinalizeThumbnails() {
  ReleaseImage(FolderPicture);
  ReleaseImage(FolderBackPicture);
  ReleaseImage(FolderFrontPicture);
}

}  // namespace qv

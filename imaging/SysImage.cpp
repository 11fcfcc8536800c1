/*
 * Supplies the levels of a bitmap store and builds images over single bitmaps. CreateLevel first
 * asks the loader through LoadLevel and, when that gives nothing, halves the level above, which it
 * fetches through GetBitmap. The store over one existing bitmap answers level 0 alone, so its
 * deeper levels take the halving path. ImageFromBitmap turns its argument into a system bitmap,
 * puts it in such a store and makes the image over that; InitSysImage publishes it through a hook
 * together with the turn procedures.
 */
#include "imaging/SysImage.h"

#include "imaging/Resampling.h"

namespace qv {

// ---- TSysBitmapStore ----

TSysBitmapStore::TSysBitmapStore(const std::u16string& name, const TSize& size, TPixelFormat* format,
                                 const TLevelChooser& chooser) {
  FParams.Name = name;
  FParams.Width = size.cx;
  FParams.Height = size.cy;
  FParams.PixelFormat = format;
  // The params must be complete before this call, since the chooser reads them and may change
  // them.
  if (chooser.Assigned()) PostProcess = chooser(FParams);
}

TBitmap* TSysBitmapStore::IsCompatible(TBitmap* bitmap, TBitmapClass cls, TPixelFormat* format) {
  if (bitmap && cls && bitmap->Is<TSysDirectWrapper>() && cls->InheritsFrom(TDirectBitmap::StaticClassInfo())) {
    TDirectBitmap* wrapped = static_cast<TSysDirectWrapper*>(bitmap)->Wrapped();
    if (wrapped && (!format || wrapped->Format() == format) && wrapped->InheritsFrom(cls)) return wrapped;
  }
  return TBitmapStore::IsCompatible(bitmap, cls, format);
}

void TSysBitmapStore::CreateLevel(TLevelLoad& result, int32_t level, TPixelFormat* format, TBitmapClass cls) {
  // Cleared first so that each early return below leaves Bitmap nil, which means the level could
  // not be made.
  result = TLevelLoad{};
  result.Level = level;
  LoadLevel(result, level);
  if (result.Bitmap) {
    result.Bitmap->OnProgress = OnProgress;
    if (PostProcess) {
      PostProcess(this, result);
      // Post-processing may have left another bitmap or none, so the handler is set again on what
      // is there now.
      if (result.Bitmap) result.Bitmap->OnProgress = OnProgress;
    }
    return;
  }
  // Level 0 has nothing above it to halve.
  if (level <= 0) return;

  TPixelFormat* own = FParams.PixelFormat;
  const bool alpha = own && own->HasAlpha;
  // With alpha the halving runs in pfA8r8g8b8, and the result becomes pfA8R8G8B8 unless the caller
  // asked for pfA8r8g8b8. Without alpha both formats are pfR8G8B8.
  TPixelFormat* halving = alpha ? pfA8r8g8b8 : pfR8G8B8;
  TPixelFormat* target = !alpha ? pfR8G8B8 : (format == pfA8r8g8b8 ? pfA8r8g8b8 : pfA8R8G8B8);

  TSysBitmap* source = nullptr;
  Ref<TSysBitmap> temporary;
  // For level 1 the top bitmap is tried in the format it already has; with alpha, a mismatch is
  // converted into a temporary that must outlive the halving.
  if (level == 1) {
    TBitmap* top = GetBitmap(0, nullptr, nullptr);
    if (!top) return;
    if (top->Format() == halving && top->Is<TSysBitmap>()) {
      source = static_cast<TSysBitmap*>(top);
    } else if (halving == pfA8r8g8b8) {
      temporary = Ref<TSysBitmap>::Adopt(CreateSysBitmap(top->Width(), top->Height(), halving));
      if (!temporary) return;
      temporary->CopyFrom(top);
      source = temporary.Get();
    }
  }
  if (!source) source = static_cast<TSysBitmap*>(GetBitmap(level - 1, halving, TSysBitmap::StaticClassInfo()));
  if (!source) return;

  // Rounds up, so a side never reaches 0: 5 gives 3, then 2, then 1.
  const int32_t w = (source->Width() + 1) / 2, h = (source->Height() + 1) / 2;
  TBitmap* made = nullptr;
  if ((!format || format == target) && cls && cls->InheritsFrom(TSysBitmap::StaticClassInfo()) && CreateBitmapHook)
    made = CreateBitmapHook(w, h, target, cls, nullptr, TBitmapProgress());
  // The hook may return another kind of bitmap, and the cast below needs a TSysBitmap.
  if (made && !made->Is<TSysBitmap>()) {
    made->Free();
    made = nullptr;
  }
  if (!made) made = CreateSysBitmap(w, h, target);
  if (!made) return;
  auto dest = Ref<TSysBitmap>::Adopt(static_cast<TSysBitmap*>(made));
  dest->OnProgress = OnProgress;
  if (halving->BitsPerPixel == 24) {
    HalveBitmapSmooth24(source, dest.Get());
  } else if (halving == target) {
    HalveBitmapSmooth(source, dest.Get());
  } else {
    // The target format differs from the halving format here, so an intermediate bitmap is halved
    // and then converted.
    auto half = Ref<TSysBitmap>::Adopt(CreateSysBitmap(w, h, halving));
    if (!half) return;
    half->OnProgress = OnProgress;
    HalveBitmapSmooth(source, half.Get());
    dest->CopyFrom(half.Get());
  }
  result.Bitmap = dest.Detach();
  result.Owned = true;
}

// ---- TWrapperBitmapStore ----

TWrapperBitmapStore::TWrapperBitmapStore(const std::u16string& name, TBitmap* bitmap, bool owns,
                                         const TLevelChooser& chooser)
    : TSysBitmapStore(name, bitmap ? bitmap->Size() : TSize{}, bitmap ? bitmap->Format() : nullptr, chooser),
      FOwnsBitmap(owns),
      FBitmap(bitmap) {}

void TWrapperBitmapStore::Destroy() {
  if (FOwnsBitmap) TRefObject::Free(FBitmap);
  FBitmap = nullptr;
  TSysBitmapStore::Destroy();
}

void TWrapperBitmapStore::LoadLevel(TLevelLoad& result, int32_t level) {
  // Handed out as not owned, because the store keeps the reference itself.
  result = TLevelLoad{level == 0 ? FBitmap : nullptr, false, level};
}

// ---- images over bitmaps ----

TImage* ImageFromBitmap(TBitmap* bitmap, bool owns, const std::u16string& name) {
  if (!bitmap) return nullptr;
  TSysBitmap* sys;
  bool storeOwns;
  if (bitmap->Is<TDirectBitmap>()) {
    // The wrapper owns the direct bitmap as the caller said; the store owns the wrapper.
    sys = Create<TSysDirectWrapper>(static_cast<TDirectBitmap*>(bitmap), owns);
    storeOwns = true;
  } else if (bitmap->Is<TSysBitmap>()) {
    sys = static_cast<TSysBitmap*>(bitmap);
    storeOwns = owns;
  } else {
    sys = CreateSysBitmapSized(bitmap->Size(), bitmap->Format());
    if (!sys) {
      // With owns the caller's reference is used up even when the copy cannot be made.
      if (owns) bitmap->Free();
      return nullptr;
    }
    sys->CopyFrom(bitmap);
    if (owns) bitmap->Free();
    storeOwns = true;
  }
  auto store = Ref<TWrapperBitmapStore>::Adopt(Create<TWrapperBitmapStore>(name, sys, storeOwns, TLevelChooser()));
  return Create<TImage>(store.Get());
}

void InitSysImage() {
  ImageFromBitmapHook = &ImageFromBitmap;
  HalfTurnProc = &RotateBitmapHalfTurn;
  QuarterTurnProc = &RotateBitmapQuarter;
  QuarterTurnBackProc = &RotateBitmapQuarterBack;
}

void FinalizeSysImage() {
  ImageFromBitmapHook = nullptr;
  HalfTurnProc = QuarterTurnProc = QuarterTurnBackProc = nullptr;
}

}  // namespace qv

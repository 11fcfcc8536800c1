/*
 * Hands out icon images by name through one process-wide provider, made on first request or
 * installed by SetIconUtils. File and named requests both pass through GetNamedIconBitmap to the
 * provider's LoadIcon; the default provider looks the name up in a resource pack. Resizing happens
 * only when an exact size is asked for. Shutting down frees the provider and sets a flag, so later
 * calls get nil instead of a new default provider. Provider pointers are not counted and must not
 * be kept across a replacement.
 */
#include "imaging/IconUtils.h"

#include <atomic>
#include <mutex>

#include "core/PathMacros.h"
#include "core/Paths.h"
#include "core/Screen.h"
#include "core/Streams.h"
#include "imaging/Image.h"
#include "imaging/ResUtils.h"
#include "imaging/SysBilinearUtils.h"

namespace qv {

namespace {

std::mutex ProviderLock;
std::atomic<TIconUtils*> Provider{nullptr};
// Read and written only under ProviderLock, so it need not be atomic.
bool ShutDown = false;

const char16_t kPackPath[] = u"..\\Common\\Resources\\icons.zkres";

TZkResSource* OpenPack(const std::u16string& path) {
  TStream* stream = nullptr;
  try {
    // A missing hook, a nil stream and an exception all end as nil, which lets GetPack try its
    // second place.
    stream = OpenReadStreamHook ? OpenReadStreamHook(path) : nullptr;
  } catch (const std::exception&) {
    stream = nullptr;
  }
  if (!stream) return nullptr;
  TZkResSource* pack = Create<TZkResSource>();
  pack->FileName = path;
  if (pack->Open(stream, true)) return pack;
  pack->Free();
  return nullptr;
}

// A copy of the image resized to width x height in A8R8G8B8; nil when that fails.
TImage* ResizedCopy(TImage* image, const std::u16string& name, int32_t width, int32_t height) {
  TBitmap* level = image->GetBitmap();
  if (!level || !ImageFromBitmapHook) return nullptr;
  // The source is first copied to A8R8G8B8, so both bitmaps given to the resizer have the same
  // format whatever the image held.
  auto source = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(level->Width(), level->Height(), pfA8R8G8B8));
  source->CopyFrom(level);
  auto dest = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(width, height, pfA8R8G8B8));
  if (!ResizeBitmap(dest.Get(), source.Get())) return nullptr;
  // Detach passes the reference on to the hook; on the return above, the Ref still frees the
  // bitmap.
  return ImageFromBitmapHook(dest.Detach(), true, name);
}

}  // namespace

// ---- Base provider

void TIconUtils::GetStockIconName(std::u16string& name, uint8_t) { name.clear(); }

void TIconUtils::GetFileIconName(std::u16string& name, const std::u16string&) { GetDefaultFileIconName(name); }

// Here the short form runs on the Ex form. TDefIconUtils turns this round, so it has to override
// both: its Ex with this short form would call each other without end.
bool TIconUtils::GetIconLocation(const std::u16string& path, std::u16string& location) {
  std::u16string dropped;
  return GetIconLocationEx(path, location, dropped);
}

bool TIconUtils::GetIconLocationEx(const std::u16string&, std::u16string& location, std::u16string& second) {
  location.clear();
  second.clear();
  return false;
}

void TIconUtils::GetDefaultFileIconName(std::u16string& name) { name.clear(); }

TImage* TIconUtils::LoadIcon(const std::u16string&, int32_t, int32_t) { return nullptr; }

// ---- Default provider

void TDefIconUtils::Destroy() {
  TRefObject::Free(Pack);
  Pack = nullptr;
  TIconUtils::Destroy();
}

void TDefIconUtils::GetStockIconName(std::u16string& name, uint8_t kind) {
  static const char16_t* const kNames[] = {u"dlg_error", u"dlg_warning", u"dlg_question",
                                           u"dlg_information", u"file", u"folder"};
  // The table must stay in the order of the sik values: kind 2 reads kNames[1], "dlg_warning".
  // Other kinds give an empty name, for which no icon is loaded.
  name = kind >= 1 && kind <= 6 ? kNames[kind - 1] : u"";
}

void TDefIconUtils::GetFileIconName(std::u16string& name, const std::u16string& path) {
  name = DirectoryExists(path) ? u"folder" : u"file";
}

bool TDefIconUtils::GetIconLocation(const std::u16string& path, std::u16string& location) {
  // An empty path counts as a folder, without asking the file system.
  location = path.empty() || DirectoryExists(path) ? u"folder" : u"file";
  return true;
}

bool TDefIconUtils::GetIconLocationEx(const std::u16string& path, std::u16string& location, std::u16string& second) {
  second.clear();
  return GetIconLocation(path, location);
}

void TDefIconUtils::GetDefaultFileIconName(std::u16string& name) { name = u"file"; }

TZkResSource* TDefIconUtils::GetPack() {
  if (Pack || FPackTried) return Pack;
  // Set before the attempt, so a pack that cannot be opened is looked for once and not again on
  // each icon request.
  FPackTried = true;
  Pack = OpenPack(ExpandPathMacros(kPackPath));
  if (!Pack) {
    // The second attempt resolves the same relative path against the program's main directory
    // under %ZKROOT%.
    std::u16string base = ExpandPathMacros(u"%ZKROOT%\\KroX\\Main\\");
    Pack = OpenPack(ResolveRelativePath(base, kPackPath, u'/'));
  }
  return Pack;
}

TImage* TDefIconUtils::LoadIcon(const std::u16string& name, int32_t width, int32_t height) {
  if (name.empty() || !GetPack()) return nullptr;
  auto group = MakeRef<TResIconGroup>(Pack, false);
  if (!group->Load(name)) return nullptr;
  return group->ChooseImage(width, height);
}

// ---- The provider and named icons

TIconUtils* GetIconUtils() {
  // The usual path takes no lock. The acquire pairs with the release store below, so a thread that
  // sees the pointer also sees the finished object.
  if (TIconUtils* p = Provider.load(std::memory_order_acquire)) return p;
  std::lock_guard<std::mutex> lock(ProviderLock);
  // Looked up again under the lock, since another thread may have made the provider in the
  // meantime.
  TIconUtils* p = Provider.load(std::memory_order_relaxed);
  if (!p && !ShutDown) {
    p = Create<TDefIconUtils>();
    Provider.store(p, std::memory_order_release);
  }
  return p;
}

void SetIconUtils(TIconUtils* provider) {
  std::lock_guard<std::mutex> lock(ProviderLock);
  TIconUtils* old = Provider.exchange(provider, std::memory_order_acq_rel);
  // The old provider is freed with the lock held, so its Destroy must not call SetIconUtils.
  TRefObject::Free(old);
}

// The division truncates: 144 pixels per inch give 48, 100 give 33.
int32_t DefaultIconSize(int32_t pixelsPerInch) { return 32 * pixelsPerInch / 96; }

TImage* GetNamedIconBitmap(const std::u16string& name, bool exactSize, int32_t width, int32_t height) {
  if (name.empty()) return nullptr;
  if (width < 1) {
    int32_t x = 96, y = 96;
    Screen()->GetPixelsPerInch(x, y);
    width = DefaultIconSize(y);
  }
  if (height < 1) height = width;
  TIconUtils* provider = GetIconUtils();
  if (!provider) return nullptr;
  TImage* image = provider->LoadIcon(name, width, height);
  if (!image || !exactSize || (image->Width() == width && image->Height() == height)) return image;
  TImage* resized = ResizedCopy(image, name, width, height);
  // The original goes whether or not the resize worked; a failed resize gives nil, not an image of
  // the wrong size.
  image->Free();
  return resized;
}

void GetNamedIcon(TNamedIcon& icon, const std::u16string& name, int32_t width, int32_t height) {
  icon.Image = GetNamedIconBitmap(name, false, width, height);
  // With both sizes given, the wanted size is recorded even if the image differs or is nil: a
  // 48-pixel image asked for at 40 is recorded as 40. Otherwise the image's real size is used.
  if (width >= 1 && height >= 1) {
    icon.Width = width;
    icon.Height = height;
  } else {
    icon.Width = icon.Image ? icon.Image->Width() : 0;
    icon.Height = icon.Image ? icon.Image->Height() : 0;
  }
}

TImage* GetFileIconBitmap(const std::u16string& path, int32_t width, int32_t height) {
  if (width < 1 || height < 1) return nullptr;
  TIconUtils* provider = GetIconUtils();
  if (!provider) return nullptr;
  std::u16string name;
  provider->GetFileIconName(name, path);
  // The default icon also steps in when the file's own icon loads but cannot be resized.
  if (TImage* image = GetNamedIconBitmap(name, true, width, height)) return image;
  provider->GetDefaultFileIconName(name);
  return GetNamedIconBitmap(name, true, width, height);
}

void InitIconUtils() {
  std::lock_guard<std::mutex> lock(ProviderLock);
  ShutDown = false;
}

void FinalizeIconUtils() {
  std::lock_guard<std::mutex> lock(ProviderLock);
  // Set under the same lock that guards creation, so a GetIconUtils call waiting for it finds the
  // flag and returns nil.
  ShutDown = true;
  TRefObject::Free(Provider.exchange(nullptr, std::memory_order_acq_rel));
}

}  // namespace qv

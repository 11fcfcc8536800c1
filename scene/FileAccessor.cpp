/*
 * Turns the names a show uses into open streams and shared pictures. With the real file source, a
 * stream request has its path tokens rewritten and any "|" suffix cut off, and the opened file is
 * wrapped so that reading it calls the pacing hook. A picture request finds or makes a counted
 * handle under the global cache lock, then loads under that handle's own lock: callbacks first,
 * then the stream, then an error picture. Path modifiers are process-wide and have a mutex of
 * their own. GetImageHandle gives nil until InitFileAccessor has made the cache, and
 * FinalizeFileAccessor releases the accessors before deciding whether the cache can go.
 */
#include "scene/FileAccessor.h"

#include <atomic>

#include "core/FileAPI.h"
#include "core/FileCopier.h"
#include "core/HashList.h"
#include "core/Log.h"
#include "core/PathMacros.h"
#include "core/Paths.h"
#include "core/Screen.h"
#include "core/StreamAdapters.h"
#include "core/UnicodeTable.h"
#include "data/VirtFileSystem.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "text/TextImages.h"
#include "text/TextProducer.h"
#include "text/VectorText.h"

namespace qv {

TLoadPacingProc LoadPacingHook = nullptr;

namespace {
// The two lines as "Arial" outlines, centred, drawn by a producer of its own so that
// pictures failing on several loading threads at once share nothing.
TImage* DrawErrorText(const std::u16string& line1, const std::u16string& line2, TFColorA color1, TFColorA color2,
                      double scale) {
  Ref<TSimpleVectorText> text = Ref<TSimpleVectorText>::Adopt(CreateSimpleVectorText(DefaultTextFont(), {line1, line2}));
  // Nil makes MakeErrorImage fall back to its plain grey picture.
  if (!text) return nullptr;
  Ref<TTextProducer> producer = MakeRef<TTextProducer>();
  producer->SetVectorText(text.Get(), false);
  producer->Align = ta_Center;
  return producer->DrawText(color1, color2, scale);
}
}  // namespace

TErrorTextDrawer ErrorTextDrawHook = &DrawErrorText;

namespace {

std::mutex gModifierLock;
TPathModifiersList gModifiers;

// Ids count up and are not handed back, so until the counter wraps a new source cannot match
// cached pictures left by a destroyed one, as it could if handles were matched by address.
std::atomic<int32_t> gNextSourceId{0};

// The image cache: exact file name -> handles, one per file source.
Ref<TSafeCriticalSection> gCacheLock;
THashList* gImageCache = nullptr;
// Raised when GetImageHandle makes a handle and lowered in TImageHandle::Destroy;
// FinalizeFileAccessor reads it to decide whether the cache may be freed.
std::atomic<int32_t> gLiveHandles{0};

TFileAccessor* gDefaultAccessor = nullptr;

// The position of the first "|" or npos.
size_t SuffixPos(const std::u16string& name) { return name.find(u'|'); }

// The file a name stands for: "|" is a plain character of file names, so the whole
// name is the file when it exists; otherwise the longest part before a "|" that
// exists (a suffix such as "|framesatlas" after it), else the part before the first.
std::u16string FilePart(const std::u16string& name) {
  if (SuffixPos(name) == std::u16string::npos || FileExists(name)) return name;
  // Walks the bars from right to left, so the longest candidate is tried first: "a|b.png|x" tries
  // "a|b.png", then "a". A bar at position 0 ends the loop, as the part before it would be empty.
  for (size_t bar = name.rfind(u'|'); bar != std::u16string::npos && bar > 0; bar = name.rfind(u'|', bar - 1)) {
    std::u16string part = name.substr(0, bar);
    if (FileExists(part)) return part;
  }
  // Nothing exists, but the caller still gets a plausible file name to test or report: "a|b|c"
  // gives "a".
  return name.substr(0, SuffixPos(name));
}

// The next "%name%" token at or after pos (0-based): its start and the position just
// after it; false when none is complete.
bool FindToken(const std::u16string& text, size_t pos, size_t& start, size_t& end) {
  start = text.find(u'%', pos);
  if (start == std::u16string::npos) return false;
  size_t close = text.find(u'%', start + 1);
  if (close == std::u16string::npos) return false;
  // For "x%a%b" searched from 0, start is 1 and end is 4, so end - start covers the token with
  // both percent signs.
  end = close + 1;
  return true;
}

// Builds a name for the virtual file system from what follows the token; text in front of the
// token is dropped. With the prefix "Slide Styles", "%styles%\a.xml|x" resolves "Slide
// Styles\a.xml" and gets "|x" back afterwards, so the suffix takes no part in the lookup.
std::u16string ResolveStore(const std::u16string& prefix, const std::u16string& path, size_t tokenEnd) {
  // The rest after the token and one separator character.
  std::u16string rest = tokenEnd < path.size() ? path.substr(tokenEnd + 1) : std::u16string();
  size_t bar = SuffixPos(rest);
  std::u16string file = rest.substr(0, bar);
  std::u16string suffix = bar == std::u16string::npos ? std::u16string() : rest.substr(bar);
  if (!prefix.empty()) file = prefix + u"\\" + file;
  return ResolveVirtualFileName(file) + suffix;
}

void PaceChunk(void* /*data*/, TPartialStream* /*stream*/) {
  if (LoadPacingHook) LoadPacingHook();
}

bool PaceProgress(void* /*data*/, float /*progress*/) {
  if (LoadPacingHook) LoadPacingHook();
  return true;
}

}  // namespace

// ---- Path modifiers

int32_t TPathModifiersList::Add(const std::u16string& name, const std::u16string& folder, bool primary) {
  Insert(Count(), name, folder, primary);
  return Count() - 1;
}

// Both fields are normalised here because ApplyPathModifiers compares the name with a case-folded
// token and pastes the folder in unchanged. The path brings its own separator after the token, so
// "D:\show" for "%p%" turns "%p%\a.png" into "D:\show\a.png". Entries put straight into Items must
// already have this form. Position matters, since modifiers of one name are tried in list order.
bool TPathModifiersList::Insert(int32_t index, const std::u16string& name, const std::u16string& folder,
                                bool primary) {
  if (index < 0 || index > Count()) return false;
  TPathModifierItem item;
  item.Name = FoldTextCase(name);
  item.Folder = ExpandPathMacros(ExcludeTrailingBackslash(folder));
  item.Primary = primary;
  Items.insert(Items.begin() + index, std::move(item));
  return true;
}

void ReplaceModifiers(const TPathModifiersList& list) {
  std::lock_guard<std::mutex> lock(gModifierLock);
  gModifiers = list;
}

TPathModifiersList GetModifiers() {
  std::lock_guard<std::mutex> lock(gModifierLock);
  return gModifiers;
}

// Rewrites tokens from left to right, holding the modifier mutex throughout, file checks included.
// The mutex is not recursive, so nothing called from here may come back to the modifier functions.
// A token that matches no modifier stays in the text.
std::u16string ApplyPathModifiers(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(gModifierLock);
  std::u16string result = path;
  size_t pos = 0, start = 0, end = 0;
  while (FindToken(result, pos, start, end)) {
    const std::u16string token = FoldTextCase(result.substr(start, end - start));
    // An unreplaced token is stepped over, otherwise the loop would find it again for ever.
    pos = end;
    // The three built-in tokens end the rewriting at once, so they win over registered modifiers
    // of the same name and later tokens in the path are left alone.
    if (token == u"%store%") return ResolveStore(std::u16string(), result, end);
    if (token == u"%styles%") return ResolveStore(u"Slide Styles", result, end);
    if (token == u"%effects%") return ResolveStore(u"Transitions", result, end);
    for (const TPathModifierItem& m : gModifiers.Items) {
      if (m.Name != token) continue;
      std::u16string candidate = result.substr(0, start) + m.Folder + result.substr(end);
      // The check ignores a "|" suffix, so "%p%\a.png|framesatlas" counts as existing when a.png
      // does.
      const bool exists = FileExists(FilePart(candidate));
      if (exists || m.Primary) {
        result = std::move(candidate);
        // The search goes on behind the inserted folder, so percent signs inside a folder name are
        // not taken for tokens.
        pos = start + m.Folder.size();
      }
      if (exists) break;
    }
  }
  return result;
}

bool FileExistsModified(const std::u16string& path) { return FileExists(ApplyPathModifiers(path)); }

// ---- Streams

int32_t TFileStreamEx::Read(void* buffer, int32_t high, int32_t offset, int32_t count) {
  try {
    return TFileStream::Read(buffer, high, offset, count);
  } catch (const std::exception&) {
    return 0;
  }
}

TStream* OpenFileStreamEx(const std::u16string& name) {
  auto* stream = Create<TFileStreamEx>();
  try {
    stream->Open(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  } catch (const std::exception&) {
    TRefObject::Release(stream);
    return nullptr;
  }
  return stream;
}

// ---- File sources

TFileSource::TFileSource() : FLock(Ref<TCriticalSection>::Adopt(Create<TCriticalSection>())) {
  FSourceId = gNextSourceId.fetch_add(1);
}

// Handles may outlive the source. Clearing Owner keeps their later Destroy from reaching into a
// source that is gone.
void TFileSource::Destroy() {
  {
    TCriticalSectionGuard guard(FLock.Get());
    for (TCallbackHandle* h : FCallbacks) h->Owner = nullptr;
    FCallbacks.clear();
  }
  TRefObject::Destroy();
}

// Only Open itself runs under the source's lock; reading the returned stream does not hold it. If
// the size cannot be read or the wrapper cannot be made, the raw stream is released and the caller
// gets nil.
TStream* TFileSource::OpenNamedStream(const std::u16string& name) {
  TStream* stream;
  {
    TCriticalSectionGuard guard(FLock.Get());
    stream = Open(name);
  }
  if (!stream) return nullptr;
  TPartialStream* partial;
  try {
    partial = Create<TPartialStream>(stream, 0, stream->GetSize(), true);
  } catch (const std::exception&) {
    TRefObject::Release(stream);
    return nullptr;
  }
  partial->SetReader(TPartialStream::TChunkHandler::FromCode(&PaceChunk, nullptr), 0x8000);
  return partial;
}

TImage* TFileSource::FindCallbackImage(const std::u16string& name) {
  // The list is copied so that the callbacks run without the lock held; a slow one does not block
  // other threads that open files from this source. They are asked in the order they were added.
  std::vector<TImageCallback> callbacks;
  {
    TCriticalSectionGuard guard(FLock.Get());
    for (TCallbackHandle* h : FCallbacks) callbacks.push_back(h->Callback);
  }
  for (const TImageCallback& cb : callbacks)
    if (TImage* image = cb(this, name)) return image;
  return nullptr;
}

TCallbackHandle* TFileSource::AddCallback(const TImageCallback& callback) {
  auto* handle = Create<TCallbackHandle>(this, callback);
  TCriticalSectionGuard guard(FLock.Get());
  // The list holds a plain pointer, so the caller's reference alone keeps the callback registered.
  FCallbacks.push_back(handle);
  return handle;
}

void TCallbackHandle::Destroy() {
  if (Owner) {
    TCriticalSectionGuard guard(Owner->FLock.Get());
    std::erase(Owner->FCallbacks, this);
    Owner = nullptr;
  }
  TRefObject::Destroy();
}

// The modifiers come first because a name with a token is not a real path yet; only then can
// FilePart test which part before a "|" exists.
TStream* TRealFileSource::Open(const std::u16string& name) {
  const std::u16string real = FilePart(ApplyPathModifiers(name));
  if (!FileExists(real)) return nullptr;
  return OpenFileStreamEx(real);
}

// ---- Image cache

class TImageHandle : public TRefObject {
  QV_CLASS(TImageHandle, TRefObject)
 public:
  TImageHandle(TKeyItem* entry, int32_t sourceId) : Entry(entry), SourceId(sourceId) {}
  // Runs under the global cache lock (the last reference goes there).
  void Destroy() override {
    if (Entry) {
      // The handle takes itself out of its cache entry, and the entry goes with its last handle,
      // so names no longer in use do not pile up. The cache lock keeps a lookup from finding the
      // handle while it is being destroyed.
      Entry->Remove(this);
      if (Entry->Count() == 0) Entry->Free();
      Entry = nullptr;
    }
    --gLiveHandles;
    ReleaseImage(Image);
    TRefObject::Destroy();
  }
  std::mutex Lock;
  TKeyItem* Entry;
  TImage* Image = nullptr;
  bool Loaded = false;
  bool Failed = false;  // Image is the error picture
  int32_t SourceId;
};

namespace {
// The lock is taken before the count drops. Without it GetImageHandle could find a handle in the
// entry and add a reference just as the last one disappears.
void ReleaseHandle(TImageHandle* handle) {
  if (!handle) return;
  TLockGuard<TSafeCriticalSection> guard(gCacheLock.Get());
  TRefObject::Release(handle);
}
}  // namespace

void TCachedKroImage::Destroy() {
  ReleaseHandle(Handle);
  Handle = nullptr;
  TImage::Destroy();
}

// The copy shares the store and the handle, so nothing is loaded again. The added reference is the
// one the constructor takes over and the copy's Destroy gives back.
TImage* TCachedKroImage::Clone() {
  {
    TLockGuard<TSafeCriticalSection> guard(gCacheLock.Get());
    TRefObject::AddRef(Handle);
  }
  return Create<TCachedKroImage>(Store(), Handle);
}

int32_t LiveImageHandleCount() { return gLiveHandles.load(); }

bool IsErrorPicture(TImage* image) {
  auto* cached = dynamic_cast<TCachedKroImage*>(image);
  // Clones share the handle and so give the same answer; an image that did not come from the cache
  // gives false.
  return cached && cached->Handle && cached->Handle->Failed;
}

// ---- The accessor

TFileAccessor::TFileAccessor(TFileSource* source) : FSource(source) {}

void TFileAccessor::Destroy() {
  FSource = nullptr;
  TRefObject::Destroy();
}

TFileAccessor* TFileAccessor::Clone() {
  auto* copy = Create<TFileAccessor>(FSource.Get());
  copy->BaseFolder = BaseFolder;
  return copy;
}

TStream* TFileAccessor::OpenStream(const std::u16string& name) {
  TStream* stream = FSource ? FSource->OpenNamedStream(name) : nullptr;
  // The hook sees only streams from the source. It may change the pointer, and if it leaves nil
  // the fallback opener gets its turn; a fallback stream is not passed to the hook.
  if (stream && OpenHook) OpenHook(name, stream);
  if (!stream && FallbackOpener) stream = FallbackOpener(name);
  return stream;
}

// Tries the name as given, then with modifiers applied, then its last part inside BaseFolder, so
// "C:\old\a.png" can be found as "D:\show\a.png" after a project has moved. The name is changed
// only on success. A "|" suffix is not cut off here: the whole text must name a file.
bool TFileAccessor::ResolveFileName(std::u16string& name) {
  if (FileExists(name)) return true;
  std::u16string modified = ApplyPathModifiers(name);
  if (FileExists(modified)) {
    name = modified;
    return true;
  }
  if (!BaseFolder.empty()) {
    std::u16string local = CombinePath(BaseFolder, ExtractPathTail(name));
    if (FileExists(local)) {
      name = local;
      return true;
    }
  }
  return false;
}

// Opens the disk file directly, without the source, the hooks or the pacing wrapper that
// OpenStream uses.
TStream* TFileAccessor::OpenFileStream(const std::u16string& name) {
  std::u16string resolved = name;
  if (!ResolveFileName(resolved)) return nullptr;
  try {
    return TFileStream::CreateAndOpen(resolved, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      OPEN_EXISTING);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Works in two steps with two locks. The global lock covers just the search for the handle; the
// loading runs under the handle's own lock, so different pictures can load at the same time while
// a second request for the same one waits and shares the result.
TImage* TFileAccessor::GetImageHandle(const std::u16string& name) {
  if (!FSource || !gImageCache) return nullptr;
  const int32_t sourceId = FSource->SourceId();
  TImageHandle* handle = nullptr;
  {
    // The key is the exact name: names differing in case are different files here.
    TLockGuard<TSafeCriticalSection> guard(gCacheLock.Get());
    TKeyItem* entry = gImageCache->Add(name);
    for (int32_t i = 0; i < entry->Count(); ++i) {
      auto* h = static_cast<TImageHandle*>(entry->GetItem(i));
      // An entry can hold one handle per source, because the same name may mean different pictures
      // in different sources.
      if (h->SourceId == sourceId) {
        TRefObject::AddRef(h);
        handle = h;
        break;
      }
    }
    if (!handle) {
      // The new handle's first reference serves as this call's temporary one, matching the AddRef
      // of the branch that finds an existing handle.
      handle = Create<TImageHandle>(entry, sourceId);
      entry->Add(handle);
      ++gLiveHandles;
    }
  }
  TImage* result = nullptr;
  {
    std::lock_guard<std::mutex> lock(handle->Lock);
    if (!handle->Loaded) {
      TImage* image = FSource->FindCallbackImage(name);
      bool streamFound = false;
      if (!image) {
        if (TStream* stream = FSource->OpenNamedStream(name)) {
          // Chooses the wording of the error picture: a stream that opened but gave no image is a
          // load error, no stream at all means not found.
          streamFound = true;
          try {
            image = LoadImageFromStream(stream, name, true);
          } catch (const std::exception&) {
            GetGlobalLog()->Log(u"Image load error: " + name);
            image = nullptr;
          }
        }
      }
      if (!image) {
        // The error picture is cached like a real one. The file is tried again only after the last
        // picture using this handle is released and the handle has left the cache.
        handle->Failed = true;
        image = MakeErrorImage(name, streamFound, false);
      }
      if (image && image->Store())
        image->Store()->OnProgress = TBitmapProgress::FromCode(&PaceProgress, this);
      handle->Image = image;
      handle->Loaded = true;
    }
    if (handle->Image && handle->Image->Store()) {
      // The returned picture gets a reference of its own. If there is no store, the temporary
      // reference is the only one this call holds and the result stays nil.
      TRefObject::AddRef(handle);
      result = Create<TCachedKroImage>(handle->Image->Store(), handle);
    }
  }
  ReleaseHandle(handle);  // the lookup's temporary reference
  return result;
}

// ---- Error pictures

TImage* MakeErrorImage(const std::u16string& fileName, bool loadError, bool video) {
  const char16_t* message = video ? (loadError ? u"Video load error:" : u"Video not found")
                                  : (loadError ? u"Image load error:" : u"Image not found");
  const std::u16string line1 = u" " + std::u16string(message) + u" ";
  const std::u16string line2 = u" " + ExtractPathTail(fileName) + u" ";
  const TFColorA light = 0xFFE6E6E6u, dark = 0xFF646464u;
  // Half the screen scale: 2.0 gives 1.0, and without a screen the result is 0.5.
  const double scale = (Screen() ? Screen()->GetScale() : 1.0) * 0.5;
  if (ErrorTextDrawHook)
    if (TImage* image = ErrorTextDrawHook(line1, line2, light, dark, scale)) return image;
  // Without the text drawer: a plain grey picture that still carries the two lines.
  TSysBitmap* bitmap = CreateSysBitmap(64, 32, pfA8R8G8B8);
  if (!bitmap) return nullptr;
  for (int32_t y = 0; y < bitmap->Height(); ++y) {
    // Each row is fetched through ScanLine, so the fill does not depend on how rows are laid out
    // in memory.
    auto* row = reinterpret_cast<uint32_t*>(bitmap->ScanLine(y));
    std::fill(row, row + bitmap->Width(), dark);
  }
  return ImageFromBitmap(bitmap, true, line1 + u"\n" + line2);
}

// ---- Default accessor

TFileAccessor* CreateDefaultAccessor() {
  auto* source = Create<TRealFileSource>();
  auto* accessor = Create<TFileAccessor>(source);
  // The accessor took its own reference, so dropping this one leaves it the sole owner of the
  // source.
  TRefObject::Release(source);
  // During InitFileAccessor there is no default accessor yet, so the first one starts with an
  // empty base folder.
  if (gDefaultAccessor) accessor->BaseFolder = gDefaultAccessor->BaseFolder;
  return accessor;
}

TFileAccessor* GetDefaultAccessor() { return gDefaultAccessor; }

namespace {
TEmptyShowAccessor* gEmptyAccessor = nullptr;
TFileSource* NewEmptySource() { return Create<TEmptyFileSource>(); }
}  // namespace

TEmptyShowAccessor::TEmptyShowAccessor(int32_t width, int32_t height)
    : TFileAccessor(Ref<TFileSource>::Adopt(NewEmptySource()).Get()), Width(width), Height(height) {}

TEmptyShowAccessor* EmptyShowAccessor() { return gEmptyAccessor; }

void InitFileAccessor() {
  {
    std::lock_guard<std::mutex> lock(gModifierLock);
    gModifiers.Clear();
  }
  // The lock and table come first, as every cache operation relies on both.
  gCacheLock = Ref<TSafeCriticalSection>::Adopt(Create<TSafeCriticalSection>());
  gImageCache = Create<THashList>(9997);
  gDefaultAccessor = CreateDefaultAccessor();
  gEmptyAccessor = Create<TEmptyShowAccessor>(0, 0);
}

void FinalizeFileAccessor() {
  if (gDefaultAccessor) TRefObject::Release(gDefaultAccessor);
  gDefaultAccessor = nullptr;
  if (gEmptyAccessor) TRefObject::Release(gEmptyAccessor);
  gEmptyAccessor = nullptr;
  // Pictures still held keep the cache and its lock alive.
  if (gLiveHandles.load() == 0) {
    if (gImageCache) TRefObject::Release(gImageCache);
    gImageCache = nullptr;
    gCacheLock = nullptr;
  }
  std::lock_guard<std::mutex> lock(gModifierLock);
  gModifiers.Clear();
}

}  // namespace qv

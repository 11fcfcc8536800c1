// How a show reaches its files: a file accessor opens named files as streams and
// resolves names against the project's folders; resource paths beginning with
// "%store%", "%styles%" or "%effects%" and the registered path modifiers are rewritten
// into real folders; a process-wide cache loads each picture once per file source and
// hands out counted handles; a missing or broken picture is replaced by a grey error
// picture naming the file.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/ColorTypes.h"
#include "core/FileStreams.h"
#include "core/RefObject.h"
#include "core/Threads.h"
#include "imaging/Image.h"
#include "imaging/ProjectFileAccessor.h"

namespace qv {

class TStream;
class TFileSource;

// ---- Path modifiers

struct TPathModifierItem {
  std::u16string Name;    // "%name%", lower-cased
  std::u16string Folder;  // absolute, no trailing separator
  bool Primary = false;   // rewrite even when the file is not there
};
using TPathModifierItemArray = std::vector<TPathModifierItem>;

class TPathModifiersList {
 public:
  void Clear() { Items.clear(); }
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  // Appends; the index of the new entry.
  int32_t Add(const std::u16string& name, const std::u16string& folder, bool primary);
  // False for an index outside 0..Count.
  bool Insert(int32_t index, const std::u16string& name, const std::u16string& folder, bool primary);

  TPathModifierItemArray Items;
};

// Copies a list into the global one.
void ReplaceModifiers(const TPathModifiersList& list);
// A copy of the global list.
TPathModifiersList GetModifiers();
std::u16string ApplyPathModifiers(const std::u16string& path);
bool FileExistsModified(const std::u16string& path);

// ---- Streams

// Called for every 32 KB read of a show file and every image-load progress report, so
// that long loads can yield to playback; nil does nothing. The live engine sets it.
using TLoadPacingProc = void (*)();
extern TLoadPacingProc LoadPacingHook;

// A read-only file stream whose failing reads give 0 bytes instead of raising.
class TFileStreamEx : public TFileStream {
  QV_CLASS(TFileStreamEx, TFileStream)
 public:
  int32_t Read(void* buffer, int32_t high, int32_t offset, int32_t count) override;
};

// Opens the file for reading, sharing read, write and delete; nil when it cannot.
TStream* OpenFileStreamEx(const std::u16string& name);

// ---- File sources

class TCallbackHandle;
// (data, source, name) -> image handle or nil.
using TImageCallback = TMethod<TImage*(TFileSource* source, const std::u16string& name)>;

class TFileSource : public TRefObject {
  QV_CLASS(TFileSource, TRefObject)
 public:
  TFileSource();
  // Detaches every callback handle.
  void Destroy() override;
  virtual TStream* Open(const std::u16string& name) = 0;

  // Open under the source's lock, wrapped so that every 32 KB chunk paces the load.
  TStream* OpenNamedStream(const std::u16string& name);
  // The first callback's image, or nil.
  TImage* FindCallbackImage(const std::u16string& name);
  // The handle (the caller's reference) removes the callback when destroyed.
  TCallbackHandle* AddCallback(const TImageCallback& callback);

  int32_t SourceId() const { return FSourceId; }

 private:
  friend class TCallbackHandle;
  Ref<TCriticalSection> FLock;
  int32_t FSourceId;
  std::vector<TCallbackHandle*> FCallbacks;  // not counted
};

class TCallbackHandle : public TRefObject {
  QV_CLASS(TCallbackHandle, TRefObject)
 public:
  TCallbackHandle(TFileSource* owner, const TImageCallback& callback) : Owner(owner), Callback(callback) {}
  void Destroy() override;
  TFileSource* Owner;  // not counted; nil once the source is gone
  TImageCallback Callback;
};

// Reads real files; a name with "|" that is not itself a file opens the longest part
// before a "|" that is (the rest is a suffix such as "|framesatlas").
class TRealFileSource : public TFileSource {
  QV_CLASS(TRealFileSource, TFileSource)
 public:
  TStream* Open(const std::u16string& name) override;
};

// ---- The accessor

using TFallbackOpener = TMethod<TStream*(const std::u16string& name)>;
// May replace the stream (releasing the one it replaces).
using TOpenHook = void (*)(const std::u16string& name, TStream*& stream);

class TFileAccessor : public TRefObject, public TProjectFileAccessor {
  QV_CLASS(TFileAccessor, TRefObject)
 public:
  // Takes one reference on the source.
  explicit TFileAccessor(TFileSource* source);
  void Destroy() override;

  // A new accessor over the same source with the same base folder.
  TFileAccessor* Clone();
  TStream* OpenStream(const std::u16string& name) override;
  bool ResolveFileName(std::u16string& name) override;
  TStream* OpenFileStream(const std::u16string& name) override;
  // The cached picture of the name (the caller's reference), or an error picture.
  TImage* GetImageHandle(const std::u16string& name) override;

  TFileSource* Source() const { return FSource.Get(); }
  TFallbackOpener FallbackOpener;
  TOpenHook OpenHook = nullptr;
  std::u16string BaseFolder;

 private:
  Ref<TFileSource> FSource;
};

// Handles alive in the image cache.
int32_t LiveImageHandleCount();
// True for a picture of the image cache that stands in for a file that could not be
// found or loaded (its error picture).
bool IsErrorPicture(TImage* image);

class TImageHandle;

// A picture of the image cache: an image over the store of a cached handle that keeps
// the handle alive (the image object of a slide is another class).
class TCachedKroImage : public TImage {
  QV_CLASS(TCachedKroImage, TImage)
 public:
  // Takes over the caller's reference on the handle.
  TCachedKroImage(TBitmapStore* store, TImageHandle* handle) : TImage(store), Handle(handle) {}
  void Destroy() override;
  TImage* Clone() override;
  TImageHandle* Handle;
};

// ---- Error pictures

// Draws the two lines of an error picture as vector text in "Arial" with the two
// colours at the given scale; it starts as the text producer's drawing. When it is nil
// or draws nothing (no font at all) a plain grey picture stands in, named by the lines.
using TErrorTextDrawer = TImage* (*)(const std::u16string& line1, const std::u16string& line2, TFColorA color1,
                                     TFColorA color2, double scale);
extern TErrorTextDrawer ErrorTextDrawHook;

TImage* MakeErrorImage(const std::u16string& fileName, bool loadError, bool video);

// ---- Default accessor

// A new accessor over a new real file source, with the default accessor's base folder.
TFileAccessor* CreateDefaultAccessor();
// The process's default accessor (not counted for the caller).
TFileAccessor* GetDefaultAccessor();

// An accessor without files for shows that come with none (the preview's empty show):
// nothing opens; it carries the two size values of the show it stands for.
class TEmptyFileSource : public TFileSource {
  QV_CLASS(TEmptyFileSource, TFileSource)
 public:
  TStream* Open(const std::u16string& /*name*/) override { return nullptr; }
};

class TEmptyShowAccessor : public TFileAccessor {
  QV_CLASS(TEmptyShowAccessor, TFileAccessor)
 public:
  TEmptyShowAccessor(int32_t width, int32_t height);
  int32_t Width, Height;
};

// The program-wide empty show accessor made at start-up (not counted for the caller).
TEmptyShowAccessor* EmptyShowAccessor();

void InitFileAccessor();
void FinalizeFileAccessor();

}  // namespace qv

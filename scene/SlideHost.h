// The slide host: the shared context of all slides of one show and the provider of
// generated pictures named by key ("Text: ", "Shadow: ", "Button: ", "Mask: " ...),
// which objects ask for through the file accessor like any file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Geometry.h"
#include "core/RefObject.h"

namespace qv {

class TButtonProducer;
class TButtonProducerHost;
class TCallbackHandle;
class TColorProfile;
class TFileAccessor;
class TFileSource;
class TImage;
class TIniList;
class TMaskGenerator;
class TTextProducer;

// A "CustomBtn:" picture: a button drawn in a style description. Installed by the button
// objects' module; without it such keys give no picture.
using TCustomButtonPictureHook = TImage* (*)(int32_t state, const std::u16string& style);
extern TCustomButtonPictureHook CustomButtonPictureHook;

// The process-wide load-progress question; false asks generators to stop.
using THostProgressHook = bool (*)();
extern THostProgressHook HostProgressHook;

// Something several objects share, found by key (shared video decoders).
class TSharedItem : public TRefObject {
  QV_CLASS(TSharedItem, TRefObject)
 public:
  std::u16string Key;
};

// The background task queue an owner may give a host (picture and shadow work done by a
// worker); the host stops it when it goes. Nothing installs one by default: objects then
// make their pictures at once.
class THostTaskQueue : public TRefObject {
  QV_CLASS(THostTaskQueue, TRefObject)
 public:
  // Drops the tasks filed under an object's key that have not started; started ones are
  // marked cancelled.
  virtual void CancelTasks(const std::u16string& key) = 0;
  // Stops the worker (bounded wait) and frees every task.
  virtual void StopQueue() = 0;
};

class TKroSlideHost : public TRefObject {
  QV_CLASS(TKroSlideHost, TRefObject)
 public:
  using TFrameSizeCallback = TMethod<TPoint()>;
  using TSectionLookup = TMethod<TIniList*(const std::u16string& name)>;
  using TEffectResourceCallback = TMethod<TImage*(int32_t number)>;
  using TLoadFailed = TMethod<void(const std::u16string& file)>;

  TKroSlideHost(TFileAccessor* accessor, bool ownsAccessor, const std::u16string& buttonsPath,
                TFrameSizeCallback frameSize, TSectionLookup sectionLookup, TEffectResourceCallback effectResource);
  void Destroy() override;

  // The picture of a generated key (the caller's reference), or nil for any other key.
  TImage* GetPicture(const std::u16string& key);
  TPoint GetFrameSize();
  TButtonProducer* GetButtonProducer(const std::u16string& name);
  // With one more reference, or nil.
  TSharedItem* FindSharedItem(const std::u16string& key);
  void AddSharedItem(TSharedItem* item);
  void RemoveSharedItem(TSharedItem* item);
  TImage* LoadButtonPicture(const std::u16string& name);
  void HostProgress(void* sender, bool& stop);

  // One per prefix, each given the whole key.
  virtual TImage* MakeCustomButton(const std::u16string& key);
  virtual TImage* MakeButton(const std::u16string& key);
  virtual TImage* MakeShadow(const std::u16string& key);
  virtual TImage* MakeText(const std::u16string& key);
  virtual TImage* MakeMask(const std::u16string& key);
  virtual TImage* MakePresetMask(const std::u16string& key);
  virtual TImage* MakeEffectBuffer(const std::u16string& key);
  virtual TImage* MakeEffectResource(const std::u16string& key);
  virtual TImage* MakeSizedText(const std::u16string& key);

  TButtonProducerHost* ButtonProducers = nullptr;  // owned
  TMaskGenerator* MaskGenerator = nullptr;         // owned
  std::vector<TSharedItem*> SharedItems;           // counted
  TFrameSizeCallback FrameSizeCallback;
  TEffectResourceCallback EffectResourceCallback;
  TCallbackHandle* ProviderHandle = nullptr;  // owned
  int32_t SlideCount = 0;
  double PixelScale = 1;
  int32_t ScreenWidth = 0, ScreenHeight = 0;
  uint8_t DecodeFlags[2] = {0, 0};
  TFileAccessor* Accessor = nullptr;
  uint8_t OwnsAccessor = 0;
  std::u16string ButtonsPath;
  TTextProducer* TextProducer = nullptr;  // owned
  THostTaskQueue* TaskQueue = nullptr;    // counted; nil unless the owner installs one
  TRefObject* OwnedExtra = nullptr;       // counted; released with the host
  TMethod<bool(TRefObject* object)> ObjectCheck;
  TSectionLookup SectionLookup;
  TColorProfile* ColorProfile = nullptr;  // not owned
  // Set while mask stencils read, prepare and draw: their pictures and colours are shapes,
  // not colours to show, so nothing converts them to the display.
  uint8_t NoColorConversion = 0;
  // What a mask content without children shows, tiled (nil: nothing).
  TImage* FallbackContent = nullptr;  // counted
  // Set by a conversion: a video or picture whose file cannot be loaded names it here
  // (from whichever thread loads it) and the conversion fails. Nil for the preview,
  // which shows the placeholder.
  TLoadFailed OnLoadFailed;
};

// The pixel scale a host copies when it is made (1.0 unless the program says otherwise).
extern float HostPixelScale;

// Splits "<a>:<b>:...:" fields: count integers each ended by ":" (blanks after a ":"
// skipped, a field that is not a number counts 0); rest gets what follows.
void ParseKeyFields(const std::u16string& text, int32_t count, int32_t* values, std::u16string& rest);

}  // namespace qv

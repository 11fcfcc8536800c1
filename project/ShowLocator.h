// The show locator: what describes the show being played (its file accessor, its
// options, whether it carries embedded colour data), and the colour-transform factory
// link that answers from a lookup image carried inside such a show. The locator also
// chooses the working colour profile from the show's "ColorManagement" option.
#pragma once
#include <cstdint>
#include <string>

#include "imaging/ColorProfile.h"

namespace qv {

class TFileAccessor;
class TImage;
class TIniFile;
class TSysBitmap;

class TKroShowLocator : public TRefObject {
  QV_CLASS(TKroShowLocator, TRefObject)
 public:
  void Destroy() override;

  TFileAccessor* Accessor = nullptr;  // counted when OwnsAccessor
  bool OwnsAccessor = false;
  TIniFile* Options = nullptr;        // owned
  TRefObject* Extra = nullptr;        // owned
  bool EmbeddedColor = false;
};

// A transform held as a lookup image: Apply copies the stored lookup onto the (identity)
// lookup bitmap it is given.
class TEmbededColorTransform : public TColorTransform {
  QV_CLASS(TEmbededColorTransform, TColorTransform)
 public:
  // The image's full-size bitmap holds, per channel, the difference from the identity
  // volume of edge ColorLookupVolumeSize; the image is released when owned.
  TEmbededColorTransform(TColorProfile* source, TColorProfile* dest, TImage* image, bool ownsImage);
  void Destroy() override;
  void Apply(TBitmap* bitmap) override;
  void ApplyRow(uint8_t*, TPixelFormat*, int32_t) override {}

  TSysBitmap* Lookup = nullptr;  // owned, R8G8B8
};

// x · 256 div n + (x · 256 div n) div n: 0 for 0 and 255 for n − 1 (n = 64).
int32_t LookupRamp(int32_t x, int32_t n);
// The name of a show's lookup image for a source profile.
std::u16string EmbeddedLookupName(const std::u16string& sourceProfile);

// The factory link: asks the current locator's show for a lookup image, else the link
// installed before.
TColorTransform* CreateEmbeddedTransform(TColorProfile* source, TColorProfile* dest);
// Queues a locator (taking over the caller's reference); the last queued becomes
// current at the next pop.
void QueueShowLocator(TKroShowLocator* locator);
// Frees the current locator and makes the last waiting one current; true when one did.
bool PopShowLocator();
TKroShowLocator* CurrentShowLocator();
// Chooses the working profile from [Main] "ColorManagement" of the locator's options.
void ApplyColorManagement(TKroShowLocator* locator);

// Module state the options decide on.
extern std::u16string ShowDefaultProfileName;  // "sRGB"
extern bool ShowColorManagementOff;
// Set when the working profile chosen is not sRGB.
bool ShowWorkingProfileIsNotSRGB();
// Takes a reference; nil clears it.
void SetShowOverrideProfile(TColorProfile* profile);

// ICC files larger than this are refused (a profile of a few megabytes is already large).
constexpr int64_t kMaxIccProfileBytes = 16 * 1024 * 1024;
// A profile named name from an ICC file, or nil when the file is missing, unreadable,
// empty or larger than the bound.
TColorProfile* ReadIccProfileFile(const std::u16string& fileName, const std::u16string& name);

void InitShowLocator();
void FinalizeShowLocator();

}  // namespace qv

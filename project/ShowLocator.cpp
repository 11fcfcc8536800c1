/*
 * Keeps a stack of shows and sets up colour handling for the current one. QueueShowLocator pushes;
 * PopShowLocator frees the current locator, takes the last one queued and runs
 * ApplyColorManagement on its options, which chooses the working profile and sets gNotSRGB.
 * CreateEmbeddedTransform stands in front of the colour-transform factory found at initialisation
 * and uses that state to choose between a lookup image from the show and the earlier factory. All
 * this state is module-wide and has no lock.
 */
#include "project/ShowLocator.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Streams.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "scene/FileAccessor.h"

namespace qv {

std::u16string ShowDefaultProfileName = u"sRGB";
bool ShowColorManagementOff = false;

namespace {

TKroShowLocator* gCurrent = nullptr;           // owned
std::vector<TKroShowLocator*> gWaiting;        // owned
TColorProfile* gOverrideProfile = nullptr;     // counted
bool gNotSRGB = false;
TColorTransformFactory gPreviousFactory = nullptr;

}  // namespace

// ---- TKroShowLocator ----------------------------------------------------------------------

void TKroShowLocator::Destroy() {
  if (Extra) TRefObject::Release(Extra);
  Extra = nullptr;
  if (Options) TRefObject::Release(Options);
  Options = nullptr;
  // A borrowed accessor is only forgotten here; its owner must keep it alive as long as the
  // locator.
  if (OwnsAccessor && Accessor) TRefObject::Release(Accessor);
  Accessor = nullptr;
  TRefObject::Destroy();
}

// ---- TEmbededColorTransform ------------------------------------------------------------------

int32_t LookupRamp(int32_t x, int32_t n) {
  if (n <= 0) return 0;
  // The second term stretches the range to its full width: with n = 64, x = 32 gives 128 + 2 = 130
  // and x = 63 gives 252 + 3 = 255.
  const int32_t a = x * 256 / n;
  return a + a / n;
}

std::u16string EmbeddedLookupName(const std::u16string& sourceProfile) {
  return u"ColorSpaceExe_" + sourceProfile + u"].ZKGFX";
}

TEmbededColorTransform::TEmbededColorTransform(TColorProfile* source, TColorProfile* dest, TImage* image,
                                               bool ownsImage)
    : TColorTransform(source, dest) {
  TBitmap* full = image ? image->GetBitmap() : nullptr;
  if (full) {
    // The copy forces three bytes per pixel, which the pointer arithmetic below depends on.
    Lookup = CreateSysBitmap(full->Width(), full->Height(), pfR8G8B8);
    if (Lookup) Lookup->CopyFrom(full);
  }
  const int32_t n = ColorLookupVolumeSize;
  if (Lookup && n > 0) {
    // Turns stored differences into final values by adding the identity volume. The rows stack n
    // slices of n lines: with n = 64, row 130 is slice i = 2, line j = 2, so its bytes 0 and 1
    // both gain 8. The sums wrap at 256, so a stored 250 acts as -6.
    for (int32_t y = 0; y < Lookup->Height(); ++y) {
      const int32_t i = y / n, j = y % n;
      uint8_t* row = Lookup->ScanLine(y);
      for (int32_t k = 0; k < Lookup->Width(); ++k) {
        uint8_t* p = row + 3 * k;
        p[0] = static_cast<uint8_t>(p[0] + LookupRamp(i, n));
        p[1] = static_cast<uint8_t>(p[1] + LookupRamp(j, n));
        p[2] = static_cast<uint8_t>(p[2] + LookupRamp(k, n));
      }
    }
  }
  if (ownsImage && image) TRefObject::Release(image);
}

void TEmbededColorTransform::Destroy() {
  if (Lookup) TRefObject::Release(Lookup);
  Lookup = nullptr;
  TColorTransform::Destroy();
}

void TEmbededColorTransform::Apply(TBitmap* bitmap) {
  if (bitmap && Lookup) bitmap->CopyRect(TRect{0, 0, Lookup->Width(), Lookup->Height()}, Lookup, TPoint{});
}

// ---- The factory link and the locators ----------------------------------------------------------

TColorTransform* CreateEmbeddedTransform(TColorProfile* source, TColorProfile* dest) {
  // The show's lookups are consulted only while gNotSRGB is false; otherwise the request goes to
  // the earlier factory.
  if (!gNotSRGB && gCurrent && gCurrent->EmbeddedColor && gCurrent->Accessor) {
    const std::u16string name = EmbeddedLookupName(source ? source->Name : std::u16string());
    TStream* stream = gCurrent->Accessor->OpenStream(name);
    // A show without a lookup for this profile: no conversion.
    if (!stream) return GetEmptyColorTransform();
    TImage* image = LoadImageFromStream(stream, u".ZKGFX", true);
    // A lookup that exists but does not load yields nullptr, without asking the earlier factory.
    if (!image) return nullptr;
    return Create<TEmbededColorTransform>(source, dest, image, true);
  }
  return gPreviousFactory ? gPreviousFactory(source, dest) : nullptr;
}

void QueueShowLocator(TKroShowLocator* locator) {
  if (locator) gWaiting.push_back(locator);
}

TKroShowLocator* CurrentShowLocator() { return gCurrent; }

bool PopShowLocator() {
  if (gCurrent) TRefObject::Release(gCurrent);
  gCurrent = nullptr;
  if (!gWaiting.empty()) {
    // Last in, first out: the most recently queued show is taken first.
    gCurrent = gWaiting.back();
    gWaiting.pop_back();
  }
  if (!gCurrent) return false;
  ApplyColorManagement(gCurrent);
  return true;
}

bool ShowWorkingProfileIsNotSRGB() { return gNotSRGB; }

void SetShowOverrideProfile(TColorProfile* profile) {
  // The new reference is taken before the old one is dropped, so setting the same profile again
  // cannot free it.
  if (profile) TRefObject::AddRef(profile);
  if (gOverrideProfile) TRefObject::Release(gOverrideProfile);
  gOverrideProfile = profile;
}

TColorProfile* ReadIccProfileFile(const std::u16string& fileName, const std::u16string& name) {
  TStream* stream = OpenFileStreamEx(fileName);
  if (!stream) return nullptr;
  TColorProfile* profile = nullptr;
  const int64_t size = stream->GetSize();
  // The option names any file: it is read whole only when it can be a profile.
  if (size > 0 && size <= kMaxIccProfileBytes) {
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (stream->ReadBuf(data.data(), static_cast<int32_t>(size)) == size)
      profile = CreateNamedColorProfile(data.data(), data.size(), name);
  }
  TRefObject::Release(stream);
  return profile;
}

void ApplyColorManagement(TKroShowLocator* locator) {
  gNotSRGB = false;
  std::u16string text;
  if (locator && locator->Options) {
    TIniList* main = locator->Options->FindSection(u"Main");
    text = TIniList::ReadString(main, u"ColorManagement", u"");
  }
  if (ShowColorManagementOff || text.empty()) {
    ColorManagementOff = true;
    return;
  }
  // gNotSRGB stays false on this path, so CreateEmbeddedTransform goes on using the show's
  // lookups. An override profile takes precedence over "*".
  if (text == u"*" && !gOverrideProfile) {
    SetWorkingColorProfile(GetBuiltinColorProfile(u"FunkyRGB"), false);
    return;
  }
  if (gOverrideProfile) {
    SetWorkingColorProfile(gOverrideProfile, false);
    gNotSRGB = true;
    return;
  }
  if (text == u"?") text = ShowDefaultProfileName;
  TColorProfile* profile = nullptr;
  bool adopt = false;
  for (const char16_t* builtin : {u"sRGB", u"AdobeRGB", u"FunkyRGB"})
    if (UnicodeSameText(text, builtin)) profile = GetBuiltinColorProfile(builtin);
  if (!profile) {
    profile = ReadIccProfileFile(text, text);
    // Only a profile read from a file is passed on with adopt set; the built-in ones are shared.
    adopt = profile != nullptr;
  }
  TColorProfile* srgb = GetBuiltinColorProfile(u"sRGB");
  if (!profile) profile = srgb;
  SetWorkingColorProfile(profile, adopt);
  gNotSRGB = profile != srgb;
}

void InitShowLocator() {
  // A second call would save this link as its own predecessor, and CreateEmbeddedTransform would
  // then call itself without end.
  if (ColorTransformFactoryHook == &CreateEmbeddedTransform) return;
  ShowDefaultProfileName = u"sRGB";
  gPreviousFactory = ColorTransformFactoryHook;
  ColorTransformFactoryHook = &CreateEmbeddedTransform;
}

void FinalizeShowLocator() {
  while (PopShowLocator()) {
  }
  for (TKroShowLocator* waiting : gWaiting) TRefObject::Release(waiting);
  gWaiting.clear();
  SetShowOverrideProfile(nullptr);
  ShowDefaultProfileName.clear();
  // A factory installed on top of this link since then is left in place.
  if (ColorTransformFactoryHook == &CreateEmbeddedTransform) ColorTransformFactoryHook = gPreviousFactory;
  gPreviousFactory = nullptr;
}

}  // namespace qv

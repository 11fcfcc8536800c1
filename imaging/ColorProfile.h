// Colour profiles (a name and ICC bytes), colour transforms from one profile to another
// through the global transform factory, the working profile, profile loaders, single
// colour conversion through a lattice, and profile descriptions read with Little CMS 2.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

struct TFColor;
class TBitmap;
class TPixelFormat;
class TStream;
class TSysBitmap;

class TColorProfile : public TRefObject {
  QV_CLASS(TColorProfile, TRefObject)
 public:
  TColorProfile(std::u16string name, std::vector<uint8_t> data) : Name(std::move(name)), Data(std::move(data)) {}
  void Destroy() override;

  // A single sRGB colour in this profile (nil: the working profile when one is set,
  // else unchanged). The lattice is made on first use under one global lock.
  static TFColor ConvertColor(TColorProfile* profile, const TFColor& color);

  std::u16string Name;
  std::vector<uint8_t> Data;
  std::atomic<bool> LookupMade{false};
  TSysBitmap* Lookup = nullptr;  // 32 × 1024 R8G8B8 lattice transformed into this profile; owned
};

// Converts pixels from SourceProfile to DestProfile in place.
class TColorTransform : public TRefObject {
  QV_CLASS(TColorTransform, TRefObject)
 public:
  // Takes a reference on each profile.
  TColorTransform(TColorProfile* source, TColorProfile* dest);
  void Destroy() override;

  virtual void Apply(TBitmap* bitmap) = 0;
  // A run of pixels of the given format in place; transforms that only work on whole
  // bitmaps leave it empty.
  virtual void ApplyRow(uint8_t* row, TPixelFormat* format, int32_t count) = 0;
  virtual std::u16string GetDescription() { return std::u16string(); }

  TColorProfile* SourceProfile = nullptr;
  TColorProfile* DestProfile = nullptr;
};

// The identity; one shared instance.
class TEmptyColorTransform : public TColorTransform {
  QV_CLASS(TEmptyColorTransform, TColorTransform)
 public:
  TEmptyColorTransform() : TColorTransform(nullptr, nullptr) {}
  void Apply(TBitmap*) override {}
  void ApplyRow(uint8_t*, TPixelFormat*, int32_t) override {}
};

// nil for no data; the shared built-in "sRGB" (one more reference) when the text
// "sRGB IEC61966-2.1" occurs in the first 512 bytes; else a new profile. The caller holds
// one reference.
TColorProfile* CreateColorProfile(const std::u16string& name, const std::vector<uint8_t>& data);
TColorProfile* CreateColorProfile(const std::u16string& name, const uint8_t* data, size_t size);
// A new profile with a copy of the bytes, without the sRGB test.
TColorProfile* CreateNamedColorProfile(const uint8_t* data, size_t size, const std::u16string& name);

// Built-in profiles by name ("sRGB", "YUVsRGB", "AdobeRGB", "BT2020", "BT2020_G24",
// "FunkyRGB"); nil for other names. No new reference.
TColorProfile* GetBuiltinColorProfile(const std::u16string& name);
// The working profile when one is set, else the built-in "sRGB". No new reference.
TColorProfile* GetWorkingColorProfile();
// Takes a reference unless adopt hands over the caller's; nil clears it.
void SetWorkingColorProfile(TColorProfile* profile, bool adopt);
// The shared identity transform with one more reference.
TColorTransform* GetEmptyColorTransform();

// The factory that computes transforms; empty until a module installs one. Answers a
// transform (one reference, the caller's) or nil.
using TColorTransformFactory = TColorTransform* (*)(TColorProfile* source, TColorProfile* dest);
extern TColorTransformFactory ColorTransformFactoryHook;
// nil without a factory, for the same profile on both sides, or when the factory answers
// the identity: callers leave pixels as they are. nil source = "sRGB", nil destination =
// the working profile.
TColorTransform* CreateColorTransform(TColorProfile* source, TColorProfile* dest);

// Turns colour management off program-wide (set from the show's option).
extern std::atomic<bool> ColorManagementOff;
// Edge of the colour-grading lookup volume.
extern int32_t ColorLookupVolumeSize;

// Loaders take (stream, file name) and answer a profile or nil.
using TColorProfileLoader = TColorProfile* (*)(TStream* stream, const std::u16string& fileName);
// Extensions like ".icc" (a missing dot is added); an empty list takes every file.
void RegisterColorProfileLoader(TColorProfileLoader loader, const std::vector<std::u16string>& extensions);
// The first profile a matching loader answers, or nil. Without a stream the file is opened
// here (and closed at the end); the stream goes back to its position after each refusal.
TColorProfile* LoadColorProfile(TStream* stream, const std::u16string& fileName);
// Readers of profiles embedded in image files (".png", ...) join the same registry, so a
// lookup by the image's file name finds the profile inside it.
using TColorProfileReader = TColorProfileLoader;
void RegisterColorProfileReader(TColorProfileReader reader, const std::vector<std::u16string>& extensions);
TColorProfile* LoadColorProfileFromFile(const std::u16string& fileName);

// The profile's ASCII description (language "eng", country "us"); empty when the bytes
// do not open as a profile.
std::u16string GetIccProfileDescription(const std::vector<uint8_t>& data);
std::u16string GetIccProfileDescription(const uint8_t* data, size_t size);

void InitColorProfiles();
void FinalizeColorProfiles();

}  // namespace qv

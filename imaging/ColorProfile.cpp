/*
 * Keeps the program's colour profiles and converts single colours through them. InitColorProfiles
 * has to run first: it fills the built-in table behind lookups by name, the sRGB shortcut and the
 * default source of a transform, and it empties the loader list, so loaders are registered after
 * it. Transforms come from the installed factory and are skipped when both sides are the same
 * object. ConvertColor asks for a transform on a profile's first use, runs it over a small lattice
 * and interpolates in that lattice from then on.
 */
#include "imaging/ColorProfile.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/ColorTypes.h"
#include "core/Paths.h"
#include "core/Streams.h"
#include "core/UString.h"
#include "imaging/IccProfileData.h"
#include "imaging/SysBitmap.h"

namespace qv {

TColorTransformFactory ColorTransformFactoryHook = nullptr;
std::atomic<bool> ColorManagementOff{false};
int32_t ColorLookupVolumeSize = 64;

namespace {

struct TBuiltin {
  const char16_t* Name;
  TColorProfile* Profile;
};
// InitColorProfiles fills these slots by index, so the order of the names here and of the
// assignments there must stay the same.
TBuiltin Builtins[] = {{u"sRGB", nullptr},   {u"YUVsRGB", nullptr},    {u"AdobeRGB", nullptr},
                       {u"BT2020", nullptr}, {u"BT2020_G24", nullptr}, {u"FunkyRGB", nullptr}};
// A reference to the slot rather than a copy of its pointer, so it follows InitColorProfiles and
// FinalizeColorProfiles and is nil outside that span.
TColorProfile*& BuiltinSRGB = Builtins[0].Profile;

std::mutex WorkingLock;
TColorProfile* WorkingProfile = nullptr;
TEmptyColorTransform* EmptyTransform = nullptr;
// Held while ConvertColor builds a lattice, including the factory call and Apply. Neither of those
// may call ConvertColor for a profile whose lattice is not made yet, because one thread cannot
// lock a std::mutex twice.
std::mutex LatticeLock;

struct TLoaderEntry {
  TColorProfileLoader Loader;
  std::vector<std::u16string> Extensions;
};
std::vector<TLoaderEntry> Loaders;

constexpr char kSRGBMarker[] = "sRGB IEC61966-2.1";

// The marker must lie wholly within the first 512 bytes: with its 17 characters the last offset
// tried is 495.
bool NamesSRGB(const uint8_t* data, size_t size) {
  const size_t n = std::strlen(kSRGBMarker);
  const size_t limit = std::min<size_t>(size, 512);
  if (limit < n) return false;
  for (size_t i = 0; i + n <= limit; ++i)
    if (std::memcmp(data + i, kSRGBMarker, n) == 0) return true;
  return false;
}

// Lattice level i of 32: 0, 8, ..., 255.
inline int32_t Level(int32_t i) { return 8 * i + i / 4; }

// Position of a channel value between two lattice levels.
struct TLatticePos {
  int32_t Index;
  int32_t Fraction;  // 0: exactly Index; 0xFFFF: exactly Index + 1
};
// Scales 0..255 to just under 0..31 in 16.16 fixed point. For 255 the product is 2031585, which is
// index 30 with remainder 65505; adding the index lifts the remainder to 65535, the mark for
// exactly the next level. Index therefore stops at 30 and Index + 1 stays inside the lattice.
TLatticePos LatticePos(int32_t v) {
  const int32_t p = v * 7967;  // 31 × 257
  const int32_t index = p >> 16;
  return TLatticePos{index, ((p & 0xFFFF) + index) & 0xFFFF};
}

// The two end fractions return the stored values exactly. The formula alone would miss on a
// falling edge: from 255 to 0 at 0xFFFF it moves by 254 and gives 1.
inline int32_t Interpolate(int32_t a, int32_t b, int32_t fraction) {
  if (fraction == 0) return a;
  if (fraction == 0xFFFF) return b;
  return a + static_cast<int32_t>(((int64_t(b) - a) * fraction + 0x7FFF) / 65536);
}

}  // namespace

// ---- profiles ----

void TColorProfile::Destroy() {
  TRefObject::Free(Lookup);
  Lookup = nullptr;
  TRefObject::Destroy();
}

// Makes a separate object every time. InitColorProfiles depends on that, since "sRGB" and
// "YUVsRGB" are built from the same bytes and the sRGB test would merge them.
TColorProfile* CreateNamedColorProfile(const uint8_t* data, size_t size, const std::u16string& name) {
  return Create<TColorProfile>(name, std::vector<uint8_t>(data, data + size));
}

TColorProfile* CreateColorProfile(const std::u16string& name, const uint8_t* data, size_t size) {
  if (!data || size == 0) return nullptr;
  // On a match the given name is not used, as the shared profile keeps its own. While the built-in
  // slot is nil the test is skipped and the data gets a new profile.
  if (BuiltinSRGB && NamesSRGB(data, size)) {
    TRefObject::AddRef(BuiltinSRGB);
    return BuiltinSRGB;
  }
  return CreateNamedColorProfile(data, size, name);
}

TColorProfile* CreateColorProfile(const std::u16string& name, const std::vector<uint8_t>& data) {
  return CreateColorProfile(name, data.data(), data.size());
}

TColorProfile* GetBuiltinColorProfile(const std::u16string& name) {
  for (const TBuiltin& b : Builtins)
    if (name == b.Name) return b.Profile;
  return nullptr;
}

TColorProfile* GetWorkingColorProfile() {
  std::lock_guard<std::mutex> lock(WorkingLock);
  return WorkingProfile ? WorkingProfile : BuiltinSRGB;
}

void SetWorkingColorProfile(TColorProfile* profile, bool adopt) {
  // Taken before the old reference is dropped, so setting the profile that is already current
  // cannot destroy it in between.
  if (profile && !adopt) TRefObject::AddRef(profile);
  TColorProfile* old;
  {
    std::lock_guard<std::mutex> lock(WorkingLock);
    old = WorkingProfile;
    WorkingProfile = profile;
  }
  // Done after the lock is released, so a profile is not destroyed while WorkingLock is held.
  TRefObject::Free(old);
}

TColorTransform* GetEmptyColorTransform() {
  if (EmptyTransform) TRefObject::AddRef(EmptyTransform);
  return EmptyTransform;
}

// ---- transforms ----

TColorTransform::TColorTransform(TColorProfile* source, TColorProfile* dest)
    : SourceProfile(source), DestProfile(dest) {
  // Either side may be nil; the shared identity transform is built with two nil profiles.
  if (source) TRefObject::AddRef(source);
  if (dest) TRefObject::AddRef(dest);
}

void TColorTransform::Destroy() {
  TRefObject::Free(SourceProfile);
  TRefObject::Free(DestProfile);
  SourceProfile = DestProfile = nullptr;
  TRefObject::Destroy();
}

TColorTransform* CreateColorTransform(TColorProfile* source, TColorProfile* dest) {
  TColorTransformFactory factory = ColorTransformFactoryHook;
  if (!factory) return nullptr;
  if (!source) source = BuiltinSRGB;
  if (!dest) dest = GetWorkingColorProfile();
  // Compares objects, not contents: "sRGB" and "YUVsRGB" hold equal bytes but still go to the
  // factory.
  if (source == dest) return nullptr;
  TColorTransform* t = factory(source, dest);
  // The factory's answer carries a reference, which has to be given back before nil can stand for
  // the identity.
  if (t && t->Is<TEmptyColorTransform>()) {
    t->Free();
    return nullptr;
  }
  return t;
}

TFColor TColorProfile::ConvertColor(TColorProfile* profile, const TFColor& color) {
  if (!profile) {
    std::lock_guard<std::mutex> lock(WorkingLock);
    profile = WorkingProfile;
    if (!profile) return color;
  }
  // The acquire load pairs with the release store below: a thread that sees the flag set also sees
  // the finished Lookup, so conversions after the first take no lattice lock.
  if (!profile->LookupMade.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(LatticeLock);
    // Checked again under the lock, because another thread may have built the lattice while this
    // one waited.
    if (!profile->LookupMade.load(std::memory_order_relaxed)) {
      if (TColorTransform* t = CreateColorTransform(BuiltinSRGB, profile)) {
        TSysBitmap* lattice = nullptr;
        try {
          // Red runs along the 32 columns, green through each block of 32 rows, blue from block to
          // block. Row 70 is therefore blue level 2 and green level 6.
          lattice = CreateSysBitmap(32, 1024, pfR8G8B8);
          if (lattice) {
            for (int32_t r = 0; r < 1024; ++r) {
              TFColor* row = lattice->Row24(r);
              for (int32_t c = 0; c < 32; ++c)
                row[c] = MakeFColor(uint8_t(Level(c)), uint8_t(Level(r % 32)), uint8_t(Level(r / 32)));
            }
            t->Apply(lattice);
          }
        } catch (...) {
          // A half-made lattice is dropped, and the colour then passes through unchanged like one
          // without a transform.
          TRefObject::Free(lattice);
          lattice = nullptr;
        }
        t->Free();
        profile->Lookup = lattice;
      }
      // Set even when no lattice came out, so the attempt is made once per profile and later calls
      // return the colour unchanged.
      profile->LookupMade.store(true, std::memory_order_release);
    }
  }
  TSysBitmap* lookup = profile->Lookup;
  if (!lookup) return color;

  const TLatticePos pb = LatticePos(color.b), pg = LatticePos(color.g), pr = LatticePos(color.r);
  auto at = [&](int32_t bi, int32_t gi, int32_t ri) { return lookup->Row24(bi * 32 + gi)[ri]; };
  // Red within a row, then green between rows, then blue between blocks.
  auto alongRed = [&](int32_t bi, int32_t gi, int32_t channel) {
    const TFColor a = at(bi, gi, pr.Index);
    const TFColor b = pr.Fraction ? at(bi, gi, pr.Index + 1) : a;
    // Channels are addressed by offset from b, which needs b, g and r to be adjacent bytes in that
    // order; the result is put together in the same order.
    const uint8_t* pa = &a.b;
    const uint8_t* pb2 = &b.b;
    return Interpolate(pa[channel], pb2[channel], pr.Fraction);
  };
  auto alongGreen = [&](int32_t bi, int32_t channel) {
    const int32_t a = alongRed(bi, pg.Index, channel);
    const int32_t b = pg.Fraction ? alongRed(bi, pg.Index + 1, channel) : a;
    return Interpolate(a, b, pg.Fraction);
  };
  uint8_t out[3];
  for (int32_t channel = 0; channel < 3; ++channel) {
    const int32_t a = alongGreen(pb.Index, channel);
    const int32_t b = pb.Fraction ? alongGreen(pb.Index + 1, channel) : a;
    out[channel] = static_cast<uint8_t>(std::clamp(Interpolate(a, b, pb.Fraction), 0, 255));
  }
  return TFColor{out[0], out[1], out[2]};
}

// ---- loaders ----

void RegisterColorProfileLoader(TColorProfileLoader loader, const std::vector<std::u16string>& extensions) {
  TLoaderEntry entry{loader, {}};
  for (const std::u16string& e : extensions) entry.Extensions.push_back(!e.empty() && e[0] != u'.' ? u"." + e : e);
  if (Loaders.empty()) Loaders.reserve(8);
  // Order of registration is order of preference, as LoadColorProfile stops at the first loader
  // that answers a profile.
  Loaders.push_back(std::move(entry));
}

void RegisterColorProfileReader(TColorProfileReader reader, const std::vector<std::u16string>& extensions) {
  RegisterColorProfileLoader(reader, extensions);
}

TColorProfile* LoadColorProfile(TStream* stream, const std::u16string& fileName) {
  if (Loaders.empty()) return nullptr;
  if (!stream && !FileExists(fileName)) return nullptr;
  const std::u16string ext = ExtractFileExt(fileName);
  Ref<TStream> opened;
  const int64_t start = stream ? stream->GetPosition() : 0;
  TColorProfile* result = nullptr;
  for (const TLoaderEntry& entry : Loaders) {
    // A file name without an extension rules out no loader, so each one gets a try.
    bool matches = entry.Extensions.empty() || ext.empty();
    for (size_t i = 0; !matches && i < entry.Extensions.size(); ++i)
      matches = CompareStrings(entry.Extensions[i], ext, true) == 0;
    if (!matches) continue;
    TStream* s = stream;
    if (!s) {
      if (!opened) {
        // Opened only when a loader matches, then shared by the loaders that follow and released
        // when the function returns.
        opened = Ref<TStream>::Adopt(OpenReadStreamHook ? OpenReadStreamHook(fileName) : nullptr);
        if (!opened) return nullptr;
      }
      s = opened.Get();
    }
    result = entry.Loader(s, fileName);
    if (result) {
      if (result->Name.empty()) result->Name = fileName;
      break;
    }
    // The next loader must see the data from the same place. After a success the stream stays
    // where the loader left it.
    s->SetPosition(start);
  }
  return result;
}

TColorProfile* LoadColorProfileFromFile(const std::u16string& fileName) { return LoadColorProfile(nullptr, fileName); }

// ---- descriptions ----

std::u16string GetIccProfileDescription(const uint8_t* data, size_t size) {
  // Little CMS takes a 32-bit size, so larger data is refused rather than cut by the cast.
  if (!data || size == 0 || size > UINT32_MAX) return std::u16string();
  cmsHPROFILE h = cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(size));
  if (!h) return std::u16string();
  char buffer[1000] = {};
  cmsGetProfileInfoASCII(h, cmsInfoDescription, "eng", "us", buffer, sizeof(buffer));
  cmsCloseProfile(h);
  buffer[sizeof(buffer) - 1] = 0;
  std::string text(buffer);
  while (!text.empty() && static_cast<unsigned char>(text.back()) < 32) text.pop_back();
  return Latin1ToUnicode(text);
}

std::u16string GetIccProfileDescription(const std::vector<uint8_t>& data) {
  return GetIccProfileDescription(data.data(), data.size());
}

// ---- module ----

namespace {
// Little CMS reports bad profiles through this; the callers see a nil handle instead.
void SilentLcmsErrors(cmsContext, cmsUInt32Number, const char*) {}
}  // namespace

void InitColorProfiles() {
  cmsSetLogErrorHandler(&SilentLcmsErrors);
  Loaders.clear();
  Builtins[0].Profile = CreateNamedColorProfile(IccProfileSRGB, IccProfileSRGBSize, u"sRGB");
  Builtins[1].Profile = CreateNamedColorProfile(IccProfileSRGB, IccProfileSRGBSize, u"YUVsRGB");
  Builtins[2].Profile = CreateNamedColorProfile(IccProfileAdobeRGB, IccProfileAdobeRGBSize, u"AdobeRGB");
  Builtins[3].Profile = CreateNamedColorProfile(IccProfileBT2020, IccProfileBT2020Size, u"BT2020");
  Builtins[4].Profile = CreateNamedColorProfile(IccProfileBT2020_G24, IccProfileBT2020_G24Size, u"BT2020_G24");
  Builtins[5].Profile = CreateNamedColorProfile(IccProfileFunkyRGB, IccProfileFunkyRGBSize, u"FunkyRGB");
  EmptyTransform = Create<TEmptyColorTransform>();
}

void FinalizeColorProfiles() {
  // Drops the working profile's reference through the usual path before the built-in ones are
  // released.
  SetWorkingColorProfile(nullptr, false);
  for (TBuiltin& b : Builtins) {
    TRefObject::Free(b.Profile);
    b.Profile = nullptr;
  }
  TRefObject::Free(EmptyTransform);
  EmptyTransform = nullptr;
  Loaders.clear();
  Loaders.shrink_to_fit();
}

}  // namespace qv

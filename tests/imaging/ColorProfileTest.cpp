/*
 * Tests colour profiles and the transforms between them: reading descriptions, sharing built-in
 * profiles, converting single colours through a cached lattice, transforming bitmaps with Little
 * CMS and choosing loaders by file extension. Profiles and transforms are reference counted, so
 * what the Create and Load functions return is adopted into a Ref or freed by hand, while built-in
 * profiles are borrowed. The factory hook, the working profile and the loader registry are global
 * state, which makes the order of steps inside a test matter. Some tests also need ICC files under
 * /usr/share/color/icc and the transicc command.
 */
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ColorTypes.h"
#include "core/Streams.h"
#include "imaging/ColorProfile.h"
#include "imaging/IccProfileData.h"
#include "imaging/LcmsColorTransform.h"
#include "imaging/SysBitmap.h"

using namespace qv;

namespace {

// A file that cannot be opened gives an empty vector, not an error, so a caller that depends on
// the file has to test for emptiness.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Restores the transform factory and the working profile a test changed.
struct FactoryScope {
  // The member initialiser runs before the constructor body, so this holds the hook as it was
  // before the new factory goes in.
  TColorTransformFactory saved = ColorTransformFactoryHook;
  explicit FactoryScope(TColorTransformFactory f) { ColorTransformFactoryHook = f; }
  ~FactoryScope() {
    ColorTransformFactoryHook = saved;
    // Null brings back the default working profile, the built-in sRGB, and drops the reference
    // held on the profile set before.
    SetWorkingColorProfile(nullptr, false);
  }
};

// A transform with a per-channel function, to tell lattice lookups apart.
struct TFuncTransform : TColorTransform {
  // Applied to one byte at a time with no knowledge of which channel the byte belongs to.
  uint8_t (*Fn)(uint8_t);
  TFuncTransform(TColorProfile* s, TColorProfile* d, uint8_t (*fn)(uint8_t)) : TColorTransform(s, d), Fn(fn) {}
  void Apply(TBitmap* b) override {
    // The cast is unchecked, so this transform may be applied to TSysBitmap objects alone.
    auto* sys = static_cast<TSysBitmap*>(b);
    for (int32_t y = 0; y < sys->Height(); ++y) ApplyRow(sys->ScanLine(y), sys->Format(), sys->Width());
  }
  void ApplyRow(uint8_t* row, TPixelFormat* f, int32_t n) override {
    // The loop covers all bytes of a pixel, so in a 32-bit format the alpha byte goes through Fn
    // as well.
    for (int32_t i = 0; i < n * f->BytesPerPixel; ++i) row[i] = Fn(row[i]);
  }
};
uint8_t Same(uint8_t v) { return v; }
uint8_t Invert(uint8_t v) { return uint8_t(255 - v); }
TColorTransform* IdentityFactory(TColorProfile* s, TColorProfile* d) { return Create<TFuncTransform>(s, d, &Same); }
TColorTransform* InvertFactory(TColorProfile* s, TColorProfile* d) { return Create<TFuncTransform>(s, d, &Invert); }
// Hands out the shared do-nothing transform, which CreateColorTransform is expected to recognise
// and turn into null.
TColorTransform* EmptyFactory(TColorProfile*, TColorProfile*) { return GetEmptyColorTransform(); }

}  // namespace

TEST(ColorProfile, DescriptionsThroughLittleCms) {
  const auto debianSRGB = ReadFile("/usr/share/color/icc/sRGB.icc");
  ASSERT_FALSE(debianSRGB.empty()) << "icc-profiles-free is not installed";
  // The installed file and the built-in profile describe themselves differently, which shows that
  // the text comes from the profile bytes.
  EXPECT_EQ(GetIccProfileDescription(debianSRGB), u"sRGB");
  EXPECT_EQ(GetIccProfileDescription(GetBuiltinColorProfile(u"sRGB")->Data), u"sRGB IEC61966-2.1");
  EXPECT_EQ(GetIccProfileDescription(GetBuiltinColorProfile(u"BT2020_G24")->Data), u"BT2020 gamma 2.4");
  // 300 bytes are more than the 128-byte ICC header, so the profile is refused for its content and
  // not for being shorter than a header.
  std::vector<uint8_t> junk(300, 0x41);
  EXPECT_EQ(GetIccProfileDescription(junk), u"");
  EXPECT_EQ(GetIccProfileDescription(std::vector<uint8_t>()), u"");
  // A truncated profile does not open either.
  std::vector<uint8_t> cut(debianSRGB.begin(), debianSRGB.begin() + 200);
  // The 200 bytes kept hold the full header and the start of the tag table, so the profile fails
  // on what comes after them.
  EXPECT_EQ(GetIccProfileDescription(cut), u"");
}

TEST(ColorProfile, BuiltinsAndTheSRGBMarker) {
  for (const char16_t* name : {u"sRGB", u"YUVsRGB", u"AdobeRGB", u"BT2020", u"BT2020_G24", u"FunkyRGB"}) {
    TColorProfile* p = GetBuiltinColorProfile(name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Name, name);
    // Bytes 36 to 39 of an ICC header hold the signature "acsp", so this checks that the data
    // starts at a real header.
    EXPECT_EQ(std::string(p->Data.begin() + 36, p->Data.begin() + 40), "acsp");
  }
  TColorProfile* srgb = GetBuiltinColorProfile(u"sRGB");
  const std::string head(srgb->Data.begin(), srgb->Data.begin() + 512);
  EXPECT_NE(head.find("sRGB IEC61966-2.1"), std::string::npos);
  // These are two objects with different names and equal bytes; the Little CMS test below uses the
  // pair to get a transform between identical profiles.
  EXPECT_EQ(GetBuiltinColorProfile(u"YUVsRGB")->Data, srgb->Data);
  // Lookup by name is case-sensitive, and an unknown name gives null.
  EXPECT_EQ(GetBuiltinColorProfile(u"srgb"), nullptr);

  std::vector<uint8_t> data(1000, 0);
  const std::string marker = "sRGB IEC61966-2.1";
  // The marker is 17 characters long, so here it fills bytes 400 to 416, inside the searched first
  // 512.
  std::copy(marker.begin(), marker.end(), data.begin() + 400);
  const int32_t before = srgb->RefCount();
  TColorProfile* p = CreateColorProfile(u"embedded", data);
  EXPECT_EQ(p, srgb);
  // The built-in profile is returned with one more reference, which the caller owns and must give
  // back, just as with a newly made profile.
  EXPECT_EQ(srgb->RefCount(), before + 1);
  p->Free();
  std::fill(data.begin(), data.end(), 0);
  // From byte 600 the marker lies beyond the searched part, so a separate profile is made that
  // keeps the given name and data.
  std::copy(marker.begin(), marker.end(), data.begin() + 600);
  auto other = Ref<TColorProfile>::Adopt(CreateColorProfile(u"embedded", data));
  ASSERT_TRUE(other);
  EXPECT_NE(other.Get(), srgb);
  EXPECT_EQ(other->Name, u"embedded");
  EXPECT_EQ(other->Data, data);
  // The marker must end inside the first 512 bytes.
  std::fill(data.begin(), data.end(), 0);
  // 500 + 17 = 517, so the last five characters fall outside the first 512 bytes and the marker
  // does not count.
  std::copy(marker.begin(), marker.end(), data.begin() + 500);
  auto straddling = Ref<TColorProfile>::Adopt(CreateColorProfile(u"x", data));
  EXPECT_NE(straddling.Get(), srgb);
  // Empty data gives no profile at all, in contrast to the zero-filled data above, which is
  // accepted without being checked as ICC.
  EXPECT_EQ(CreateColorProfile(u"none", std::vector<uint8_t>()), nullptr);
}

TEST(ColorProfile, WorkingProfileAndTransformCreation) {
  TColorProfile* srgb = GetBuiltinColorProfile(u"sRGB");
  TColorProfile* adobe = GetBuiltinColorProfile(u"AdobeRGB");
  EXPECT_EQ(GetWorkingColorProfile(), srgb);
  {
    FactoryScope none(nullptr);
    // With no factory installed there is nothing to build a transform with, and the result is null
    // even for two different profiles.
    EXPECT_EQ(CreateColorTransform(srgb, adobe), nullptr);
  }
  {
    FactoryScope scope(&IdentityFactory);
    // Equal source and destination need no conversion, which is reported as null; a caller reads
    // null as "leave the pixels alone".
    EXPECT_EQ(CreateColorTransform(adobe, adobe), nullptr);
    EXPECT_EQ(CreateColorTransform(nullptr, nullptr), nullptr);  // sRGB to the working sRGB
    const int32_t before = adobe->RefCount();
    SetWorkingColorProfile(adobe, false);
    // The working profile setting holds a reference of its own.
    EXPECT_EQ(adobe->RefCount(), before + 1);
    EXPECT_EQ(GetWorkingColorProfile(), adobe);
    // A null source stands for sRGB and a null destination for the current working profile. With
    // AdobeRGB set, the two differ and a transform is made.
    auto t = Ref<TColorTransform>::Adopt(CreateColorTransform(nullptr, nullptr));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->SourceProfile, srgb);
    EXPECT_EQ(t->DestProfile, adobe);
    SetWorkingColorProfile(nullptr, false);
    EXPECT_EQ(adobe->RefCount(), before + 1);  // the transform still holds one
    // Releasing the transform gives back its hold on AdobeRGB, and the count returns to where it
    // started.
    t = nullptr;
    EXPECT_EQ(adobe->RefCount(), before);
    EXPECT_EQ(GetWorkingColorProfile(), srgb);
  }
  {
    FactoryScope scope(&EmptyFactory);
    TColorTransform* empty = GetEmptyColorTransform();
    // Read after GetEmptyColorTransform has added the test's own reference, so that reference is
    // part of the baseline.
    const int32_t before = empty->RefCount();
    EXPECT_EQ(CreateColorTransform(srgb, adobe), nullptr);
    // The factory took a reference on the shared object; CreateColorTransform must release it when
    // it answers null, or the count would grow with each call.
    EXPECT_EQ(empty->RefCount(), before);
    // The identity leaves a bitmap untouched.
    auto b = Ref<TSysBitmap>::Adopt(CreateSysBitmap(3, 2, pfA8R8G8B8));
    b->FillRect(TRect{0, 0, 3, 2}, 0x80FF4020);
    empty->Apply(b.Get());
    EXPECT_EQ(b->Row32(1)[2], 0x80FF4020u);
    // Gives back the reference taken by GetEmptyColorTransform above.
    empty->Free();
  }
}

TEST(ColorProfile, ConvertColorThroughTheLattice) {
  auto profile = Ref<TColorProfile>::Adopt(CreateNamedColorProfile(IccProfileFunkyRGB, 16, u"lattice"));
  {
    FactoryScope none(nullptr);
    // Null means the working profile, which is sRGB here, so the colour comes back unchanged.
    EXPECT_EQ(TColorProfile::ConvertColor(nullptr, TFColor{1, 2, 3}), (TFColor{1, 2, 3}));
    // No factory: the lattice is attempted once and left out.
    EXPECT_EQ(TColorProfile::ConvertColor(profile.Get(), TFColor{9, 8, 7}), (TFColor{9, 8, 7}));
    // The flag records the attempt, not its success. A profile whose lattice could not be made is
    // not tried again, and so the next part starts with a new profile.
    EXPECT_TRUE(profile->LookupMade);
    EXPECT_EQ(profile->Lookup, nullptr);
  }
  FactoryScope scope(&IdentityFactory);
  auto identity = Ref<TColorProfile>::Adopt(CreateNamedColorProfile(IccProfileFunkyRGB, 16, u"identity"));
  EXPECT_EQ(TColorProfile::ConvertColor(identity.Get(), TFColor{255, 255, 255}), (TFColor{255, 255, 255}));
  ASSERT_NE(identity->Lookup, nullptr);
  // 32 × 1024 is 32 × 32 × 32 entries: 32 steps for each of the three channels.
  EXPECT_EQ(identity->Lookup->Size(), (TSize{32, 1024}));
  for (int v = 0; v < 256; ++v) {
    // TFColor lists blue first, as the checks on c.b, c.g and c.r below show. The three channels
    // get different ramps, so swapped lattice axes would be noticed.
    const TFColor c =
        TColorProfile::ConvertColor(identity.Get(), TFColor{uint8_t(v), uint8_t(255 - v), uint8_t(v / 2)});
    // Values between lattice points are interpolated, hence the tolerance of one level.
    EXPECT_NEAR(c.b, v, 1);
    EXPECT_NEAR(c.g, 255 - v, 1);
    EXPECT_NEAR(c.r, v / 2, 1);
  }
  EXPECT_EQ(TColorProfile::ConvertColor(identity.Get(), TFColor{128, 128, 128}), (TFColor{128, 128, 128}));
  // Another transform: the working profile is used for a nil profile.
  ColorTransformFactoryHook = &InvertFactory;
  // The lattice is made at a profile's first conversion, with the hook installed at that moment,
  // so the inverting factory needs a profile that has not converted anything yet.
  auto inverted = Ref<TColorProfile>::Adopt(CreateNamedColorProfile(IccProfileFunkyRGB, 16, u"inverted"));
  // The working profile keeps its own reference, so the object stays alive after the Ref is
  // destroyed, until the destructor of scope, which runs later, resets the setting.
  SetWorkingColorProfile(inverted.Get(), false);
  const TFColor c = TColorProfile::ConvertColor(nullptr, TFColor{0, 100, 255});
  EXPECT_EQ(c.b, 255);
  // Inverting 100 gives 255 - 100 = 155, with one level allowed for interpolation; the end values
  // 0 and 255 lie on lattice points and must be exact.
  EXPECT_NEAR(c.g, 155, 1);
  EXPECT_EQ(c.r, 0);
}

// Writes both profiles to temporary files, has the transicc command convert a list of colours
// between them, then runs the same colours through the transform and compares channel by channel.
TEST(LcmsTransform, AgreesWithTransicc) {
  TColorProfile* srgb = GetBuiltinColorProfile(u"sRGB");
  TColorProfile* adobe = GetBuiltinColorProfile(u"AdobeRGB");
  const std::string dir = ::testing::TempDir();
  const std::string in = dir + "qv_in.icc", out = dir + "qv_out.icc";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(srgb->Data.data()), srgb->Data.size());
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(adobe->Data.data()), adobe->Data.size());
  const std::vector<std::array<int, 3>> colours = {{255, 0, 0},  {0, 255, 0},   {0, 0, 255},    {255, 255, 255},
                                                   {0, 0, 0},    {128, 64, 32}, {10, 200, 150}, {250, 240, 5},
                                                   {77, 77, 77}, {1, 2, 3},     {180, 30, 220}, {33, 140, 90}};
  std::ostringstream input;
  for (const auto& c : colours) input << c[0] << " " << c[1] << " " << c[2] << "\n";
  const std::string inputFile = dir + "qv_colours.txt";
  std::ofstream(inputFile) << input.str();
  // -n asks for bare numbers and -t0 selects the perceptual intent. Error output is dropped so
  // that it cannot mix with the numbers.
  const std::string cmd = "transicc -n -t0 -i '" + in + "' -o '" + out + "' < '" + inputFile + "' 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr) << "transicc (liblcms2-utils) is missing";
  std::string text;
  char buf[256];
  while (fgets(buf, sizeof buf, pipe)) text += buf;
  // The exit status of the command is known once the pipe is closed; a failure ends the test here,
  // with the text read so far as the message.
  ASSERT_EQ(pclose(pipe), 0) << text;
  std::istringstream lines(text);
  std::vector<std::array<double, 3>> expected;
  std::string line;
  while (std::getline(lines, line)) {
    std::array<double, 3> v;
    // Lines that do not start with three numbers are skipped.
    if (std::sscanf(line.c_str(), "%lf %lf %lf", &v[0], &v[1], &v[2]) == 3) expected.push_back(v);
  }
  // Results are matched to colours by index, so one line too many or too few would shift the later
  // comparisons.
  ASSERT_EQ(expected.size(), colours.size()) << text;

  auto t = Ref<TColorTransform>::Adopt(CreateLcmsColorTransform(srgb, adobe));
  ASSERT_TRUE(t);
  // One row with a pixel for each colour, so pixel i belongs to colour i.
  auto bmp = Ref<TSysBitmap>::Adopt(CreateSysBitmap(int32_t(colours.size()), 1, pfR8G8B8));
  for (size_t i = 0; i < colours.size(); ++i)
    bmp->Row24(0)[i] = MakeFColor(uint8_t(colours[i][0]), uint8_t(colours[i][1]), uint8_t(colours[i][2]));
  t->Apply(bmp.Get());
  for (size_t i = 0; i < colours.size(); ++i) {
    const TFColor c = bmp->Row24(0)[i];
    // The reference is a floating-point value that may lie outside what a byte can hold; 260.4,
    // for instance, would be compared as 255.
    const double want[3] = {std::clamp(expected[i][0], 0.0, 255.0), std::clamp(expected[i][1], 0.0, 255.0),
                            std::clamp(expected[i][2], 0.0, 255.0)};
    // The optimised transform may differ from the unoptimised reference by 2 levels.
    EXPECT_NEAR(c.r, want[0], 2.0) << i;
    EXPECT_NEAR(c.g, want[1], 2.0) << i;
    EXPECT_NEAR(c.b, want[2], 2.0) << i;
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(inputFile.c_str());
}

TEST(LcmsTransform, OneTransformSharedByThreadsGivesTheSameRows) {
  auto t = Ref<TColorTransform>::Adopt(
      CreateLcmsColorTransform(GetBuiltinColorProfile(u"sRGB"), GetBuiltinColorProfile(u"AdobeRGB")));
  ASSERT_TRUE(t);
  // Each thread converts its own copy of a noisy picture, all through the one transform,
  // starting together so that the transform is also made while others want it.
  constexpr int kThreads = 4, kWidth = 257, kHeight = 64;
  // The generator restarts from the same seed on each call, so all bitmaps begin with identical
  // pixels. The unsigned multiplication wraps around by design.
  auto fill = [](TDirectBitmap* b) {
    uint32_t v = 12345;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        v = v * 1103515245u + 12345u;
        // The shift drops the four lowest bits, which repeat quickly in such a generator, and
        // leaves alpha between 0 and 15.
        b->Row32(y)[x] = v >> 4;
      }
  };
  // This copy is not converted; it serves at the end to show that the conversion changed
  // something.
  auto original = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(kWidth, kHeight, pfA8R8G8B8));
  fill(original.Get());
  auto single = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(kWidth, kHeight, pfA8R8G8B8));
  fill(single.Get());
  std::vector<Ref<TDirectBitmap>> copies;
  for (int i = 0; i < kThreads; ++i) {
    copies.push_back(Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(kWidth, kHeight, pfA8R8G8B8)));
    fill(copies.back().Get());
  }
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      for (int repeat = 0; repeat < 3; ++repeat) {
        // Apply works in place, so the picture is filled again before the second and third runs;
        // otherwise a converted picture would be converted once more.
        if (repeat) fill(copies[i].Get());
        t->Apply(copies[i].Get());
      }
    });
  go = true;
  for (auto& th : threads) th.join();
  auto alone = Ref<TColorTransform>::Adopt(
      CreateLcmsColorTransform(GetBuiltinColorProfile(u"sRGB"), GetBuiltinColorProfile(u"AdobeRGB")));
  // The reference comes from a second transform used by one thread, after the others have been
  // joined.
  alone->Apply(single.Get());
  int changed = 0;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      changed += single->Row32(y)[x] != original->Row32(y)[x];
      for (int i = 0; i < kThreads; ++i) ASSERT_EQ(copies[i]->Row32(y)[x], single->Row32(y)[x]) << i << " " << x << "," << y;
    }
  // Without this check the test would also pass if the transform did nothing, as all the pictures
  // would still be equal.
  EXPECT_GT(changed, 0);
}

TEST(LcmsTransform, FormatsAlphaAndSameProfiles) {
  TColorProfile* srgb = GetBuiltinColorProfile(u"sRGB");
  TColorProfile* adobe = GetBuiltinColorProfile(u"AdobeRGB");
  auto t = Ref<TColorTransform>::Adopt(CreateLcmsColorTransform(srgb, adobe));
  ASSERT_TRUE(t);
  // The same colour in 24 bits, in 32 bits with alpha, and in a format that goes through
  // a temporary row.
  auto rgb = Ref<TSysBitmap>::Adopt(CreateSysBitmap(1, 1, pfR8G8B8));
  auto argb = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(1, 1, pfA8R8G8B8));
  auto bgr = Ref<TSysBitmap>::Adopt(CreateSysBitmap(1, 1, pfB8G8R8));
  rgb->FillRect(TRect{0, 0, 1, 1}, 0xFF30C060);
  // The same red 0x30, green 0xC0 and blue 0x60 as in the other two bitmaps, but with alpha 0x40,
  // which must survive the conversion.
  argb->FillRect(TRect{0, 0, 1, 1}, 0x4030C060);
  bgr->FillRect(TRect{0, 0, 1, 1}, 0xFF30C060);
  t->Apply(rgb.Get());
  t->Apply(argb.Get());
  t->Apply(bgr.Get());
  const TFColor c = rgb->Row24(0)[0];
  // Blue comes first in TFColor, so this is the source colour; a transform that left it alone
  // would make the comparisons below meaningless.
  EXPECT_NE(c, (TFColor{0x60, 0xC0, 0x30}));
  EXPECT_EQ(argb->Row32(0)[0], MakeFColorA(c.r, c.g, c.b, 0x40));
  // In this format byte 0 is red and byte 2 is blue, the reverse of TFColor.
  EXPECT_EQ(bgr->Row8(0)[0], c.r);
  EXPECT_EQ(bgr->Row8(0)[2], c.b);
  uint8_t packed[2] = {0xFF, 0xFF};  // R5G6B5 white stays white
  t->ApplyRow(packed, pfR5G6B5, 1);
  EXPECT_EQ(packed[0], 0xFF);
  EXPECT_EQ(packed[1], 0xFF);
  uint8_t grey[2] = {7, 9};
  t->ApplyRow(grey, pfY8, 2);  // no colour: left alone
  EXPECT_EQ(grey[0], 7);

  // Two objects with the same profile bytes leave pixels as they are.
  auto same = Ref<TColorTransform>::Adopt(CreateLcmsColorTransform(srgb, GetBuiltinColorProfile(u"YUVsRGB")));
  // Unlike CreateColorTransform, which answers null for one and the same profile, this function
  // returns an object here, and applying it must change nothing.
  ASSERT_TRUE(same);
  auto all = Ref<TSysBitmap>::Adopt(CreateSysBitmap(256, 3, pfR8G8B8));
  // Row y gets the ramp 0 to 255 in byte y of its pixels, so each channel is checked over its full
  // range.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 256; ++x) all->Row8(y)[x * 3 + y] = uint8_t(x);
  same->Apply(all.Get());
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 256; ++x) ASSERT_EQ(all->Row8(y)[x * 3 + y], x) << x << "," << y;

  // Bytes that are no RGB profile give no transform.
  auto bad = Ref<TColorProfile>::Adopt(CreateNamedColorProfile(IccProfileSRGB, 100, u"cut"));
  // 100 bytes do not even cover the 128-byte header.
  EXPECT_EQ(CreateLcmsColorTransform(srgb, bad.Get()), nullptr);
  const auto grayIcc = ReadFile("/usr/share/color/icc/Gray.icc");
  auto gray = Ref<TColorProfile>::Adopt(CreateNamedColorProfile(grayIcc.data(), grayIcc.size(), u"gray"));
  EXPECT_EQ(CreateLcmsColorTransform(gray.Get(), srgb), nullptr);
}

namespace {
// Loaders are plain function pointers and cannot carry state, so they log their calls here; the
// test clears the log before each load it checks.
std::vector<std::string> LoaderCalls;
TColorProfile* RefusingLoader(TStream* s, const std::u16string&) {
  LoaderCalls.push_back("refuse");
  s->ReadByte();  // moves the position; the registry puts it back
  return nullptr;
}
TColorProfile* AcceptingLoader(TStream* s, const std::u16string&) {
  // Logging the position shows whether the stream was put back after an earlier loader had read
  // from it.
  LoaderCalls.push_back("accept@" + std::to_string(s->GetPosition()));
  // The name is left empty so that the test can see LoadColorProfile put the file name in.
  return Create<TColorProfile>(u"", std::vector<uint8_t>{1});
}
}  // namespace

TEST(ColorProfile, LoadersByExtension) {
  EXPECT_EQ(LoadColorProfile(nullptr, u"/nonexistent/x.icc"), nullptr);
  RegisterColorProfileLoader(&RefusingLoader, {u"*.png"});  // a pattern, not an extension: never matches
  // The extension may be given with or without its dot. Loaders are tried in the order of
  // registration, so the refusing one comes before the accepting one.
  RegisterColorProfileLoader(&RefusingLoader, {u"png"});
  RegisterColorProfileLoader(&AcceptingLoader, {u".png"});
  auto stream = Ref<TStringStream>::Adopt(Create<TStringStream>(std::string("abcdef")));
  stream->SetPosition(2);
  LoaderCalls.clear();
  auto p = Ref<TColorProfile>::Adopt(LoadColorProfile(stream.Get(), u"/pics/Photo.PNG"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Name, u"/pics/Photo.PNG");
  // The stream starts at 2, the refusing loader moves it to 3, and the accepting loader must find
  // it at 2 again. Upper-case PNG matches the lower-case registration.
  EXPECT_EQ(LoaderCalls, (std::vector<std::string>{"refuse", "accept@2"}));
  LoaderCalls.clear();
  p = Ref<TColorProfile>::Adopt(LoadColorProfile(stream.Get(), u"noextension"));
  EXPECT_TRUE(p);
  // A name with no extension cannot be matched, so all loaders are tried in turn, including the
  // one registered under the pattern.
  EXPECT_EQ(LoaderCalls, (std::vector<std::string>{"refuse", "refuse", "accept@2"}));
  LoaderCalls.clear();
  EXPECT_EQ(LoadColorProfile(stream.Get(), u"photo.jpg"), nullptr);
  // An extension that nobody registered ends the search without calling a loader.
  EXPECT_TRUE(LoaderCalls.empty());
  // Without a stream the file is opened here.
  const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "_qv_profile.png";
  // The temporary stream is destroyed at the end of the statement, so the text is on file before
  // the loader opens it.
  std::ofstream(path) << "xyz";
  std::u16string name(path.begin(), path.end());
  LoaderCalls.clear();
  p = Ref<TColorProfile>::Adopt(LoadColorProfileFromFile(name));
  EXPECT_TRUE(p);
  EXPECT_EQ(LoaderCalls, (std::vector<std::string>{"refuse", "accept@0"}));
  std::remove(path.c_str());
}

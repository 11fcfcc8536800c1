/*
 * Exercises listing and reading of named resources, first from packed files built in memory and
 * later from the program's own table, along with the choice of an icon from a group. A test fills
 * a TZkResWriter, turns it into bytes with Finish, damages them if need be, and opens them through
 * OpenPack. A group directory refers to its images by number, and the number leads back into the
 * same pack, so TResIconGroup is made with the source it reads from. Missing or damaged data is
 * expected to show as null, false or empty bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ImageFixtures.h"
#include "core/FileStreams.h"
#include "core/PathMacros.h"
#include "core/Paths.h"
#include "imaging/ResUtils.h"
#include "imaging/WinResUtils.h"

using namespace qv;
using namespace qvtest;

namespace {

Ref<TZkResSource> OpenPack(const std::string& bytes) {
  auto source = MakeRef<TZkResSource>();
  auto stream = StreamOf(bytes);
  if (!source->Open(stream.Get(), false)) return nullptr;
  return source;
}

// The result of GetData is not looked at: bytes starts empty, so a missing resource and one of
// length zero both come back as an empty string.
std::string DataOf(TResSource* source, const TResType& type, const std::u16string& name) {
  TBytes bytes;
  source->GetData(bytes, type, name);
  return std::string(bytes.begin(), bytes.end());
}

// A null list becomes the single name (nil), so that a test can tell it from an empty list.
std::vector<std::u16string> NamesOf(TResSource* source, const TResType& type) {
  auto list = Ref<TResList>::Adopt(source->ListNames(type, 100));
  return list ? list->Names : std::vector<std::u16string>{u"(nil)"};
}

// A pack with icon groups for the choosing rules: each image's colour tells which it is.
std::string ChoicePack() {
  // Icons _1 to _4 are 16, 32, 256 and 48 pixels wide, and each is filled with its own number as
  // colour. The last value of a directory entry is that number, so {32, 32, 32, 2} leads to icon
  // _2.
  TZkResWriter w;
  const int sizes[] = {16, 32, 256, 48};
  for (int i = 0; i < 4; ++i)
    w.Add("icon", "_" + std::to_string(i + 1), SolidIconDib(sizes[i], sizes[i], 0xFF000000u | uint32_t(i + 1)));
  w.Add("icogrp", "small_first", GroupDirectory({{16, 16, 32, 1}, {32, 32, 32, 2}}));
  w.Add("icogrp", "large_first", GroupDirectory({{32, 32, 32, 2}, {16, 16, 32, 1}}));
  w.Add("icogrp", "with256", GroupDirectory({{32, 32, 32, 2}, {0, 0, 32, 3}}));
  w.Add("icogrp", "more_bits", GroupDirectory({{48, 48, 8, 4}, {32, 32, 32, 2}, {48, 48, 32, 4}}));
  return w.Finish();
}

}  // namespace

TEST(ResUtils, PackedFileServesNamedResources) {
  TZkResWriter w;
  w.Add("icon", "_1", "first");
  w.Add("icon", "_2", "second");
  w.Add("DATA", "_16", "sixteen");
  w.Add("DATA", "plain", "plain bytes");
  w.Add("DATA", "__under", "underscore");
  auto pack = OpenPack(w.Finish());
  ASSERT_TRUE(pack);
  const TResType data{2, u"DATA"};
  EXPECT_EQ(NamesOf(pack.Get(), ResTypeIcon), (std::vector<std::u16string>{u"1", u"2"}));
  EXPECT_EQ(NamesOf(pack.Get(), data), (std::vector<std::u16string>{u"16", u"plain", u"_under"}));
  EXPECT_EQ(NamesOf(pack.Get(), ResTypeIconGroup), std::vector<std::u16string>{});
  EXPECT_EQ(DataOf(pack.Get(), ResTypeIcon, u"2"), "second");
  EXPECT_EQ(DataOf(pack.Get(), data, u"16"), "sixteen");
  EXPECT_EQ(DataOf(pack.Get(), data, u"_under"), "underscore");
  EXPECT_EQ(DataOf(pack.Get(), data, u"PLAIN"), "plain bytes");  // index keys ignore case
  EXPECT_EQ(DataOf(pack.Get(), data, u"missing"), "");
  std::u16string name;
  EXPECT_TRUE(pack->GetNameByIndex(name, data, 1));
  EXPECT_EQ(name, u"plain");
  // Indexes start at 0, so with three names 3 is the first one past the end; the failed call also
  // clears name.
  EXPECT_FALSE(pack->GetNameByIndex(name, data, 3));
  EXPECT_EQ(name, u"");

  auto stream = Ref<TStream>::Adopt(pack->GetResourceStream(ResTypeIcon, u"1"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->GetPosition(), 0);
  EXPECT_EQ(stream->GetSize(), 5);
  EXPECT_EQ(pack->GetResourceStream(ResTypeIcon, u"9"), nullptr);

  // Names made of digits are stored with an underscore in front. Names that already start with one
  // get a second, so that decoding can strip one underscore without turning _x into x.
  EXPECT_EQ(EncodeResName(u"16"), u"_16");
  EXPECT_EQ(EncodeResName(u"_x"), u"__x");
  EXPECT_EQ(EncodeResName(u"x1"), u"x1");
  EXPECT_EQ(DecodeResName(u"_16"), u"16");
}

TEST(ResUtils, BrokenPacksDoNotOpen) {
  TZkResWriter w;
  w.Add("icon", "_1", "x");
  const std::string good = w.Finish();
  ASSERT_TRUE(OpenPack(good));
  // The last four bytes of a pack are the index length, and the index ends right before them. A
  // length of size - 4 - 5 therefore makes the index start at 5, inside the six-byte signature,
  // and 0xFFFFFFFF counts as negative.
  auto withLength = [&](uint32_t length) {
    std::string s = good;
    s.resize(s.size() - 4);
    Put32(s, length);
    return s;
  };
  struct {
    std::string Bytes;
    const char* What;
  } cases[] = {
      {std::string("ZKRES0") + std::string(7, '\0'), "13 bytes"},
      {"ZKRES1" + good.substr(6), "signature"},
      {withLength(uint32_t(good.size() - 4 - 5)), "index starting before offset 6"},
      {withLength(uint32_t(good.size())), "index longer than the file"},
      {withLength(0xFFFFFFFFu), "negative index length"},
      {std::string(), "empty"},
  };
  for (const auto& c : cases) {
    auto source = MakeRef<TZkResSource>();
    auto stream = StreamOf(c.Bytes);
    EXPECT_FALSE(source->Open(stream.Get(), false)) << c.What;
    EXPECT_EQ(source->Stream, nullptr) << c.What;
    EXPECT_EQ(source->Index, nullptr) << c.What;
  }
  // The smallest pack: the signature, an empty index and its length (10 bytes) is too short.
  EXPECT_FALSE(OpenPack(std::string("ZKRES0") + std::string(4, '\0')));
}

TEST(ResUtils, OffsetsAndLengthsOutsideTheFileGiveNoBytes) {
  TZkResWriter w;
  // Add returns the offset of the block, which is a four-byte length, low byte first, followed by
  // the data. Reading a length one byte late takes three zero bytes and the letter a, which is
  // 0x61000000 and far beyond the file.
  int32_t at = w.Add("DATA", "good", "abcd");
  w.AddRaw("DATA", "zero=0");
  w.AddRaw("DATA", "text=abc");
  w.AddRaw("DATA", "past=100000");
  w.AddRaw("DATA", "inside=" + std::to_string(at + 1));  // a length read from the middle of a block
  std::string bytes = w.Finish();
  auto pack = OpenPack(bytes);
  ASSERT_TRUE(pack);
  const TResType data{2, u"DATA"};
  EXPECT_EQ(DataOf(pack.Get(), data, u"good"), "abcd");
  for (const char16_t* name : {u"zero", u"text", u"past", u"inside", u"absent"})
    EXPECT_EQ(DataOf(pack.Get(), data, name), "") << UnicodeToUTF8(name);

  // A block whose length reaches the end of the file, and one with a negative length.
  TZkResWriter v;
  std::string payload = "payload";
  int32_t off = v.Add("DATA", "long", payload);
  std::string longer = v.Finish();
  // This length makes the data end exactly at the end of the file, so it would take in the index
  // and the index length. The index itself is untouched, so the pack still opens and the refusal
  // has to come when the data is read.
  for (int i = 0; i < 4; ++i) longer[off + i] = char(((longer.size() - off - 4) >> (8 * i)) & 0xFF);
  auto p2 = OpenPack(longer);
  ASSERT_TRUE(p2);
  EXPECT_EQ(DataOf(p2.Get(), data, u"long"), "");
  for (int i = 0; i < 4; ++i) longer[off + i] = char(0xFF);
  auto p3 = OpenPack(longer);
  ASSERT_TRUE(p3);
  EXPECT_EQ(DataOf(p3.Get(), data, u"long"), "");
}

// The smallest entry at least as large as the wanted size wins, whatever the order; if none is
// large enough, the largest does. In small_first, 24 gives 32, 8 gives 16, and 64 falls back to
// 32.
TEST(ResUtils, IconGroupsChooseTheFittingOrTheLargestEntry) {
  auto pack = OpenPack(ChoicePack());
  ASSERT_TRUE(pack);
  struct {
    const char16_t* Group;
    int32_t Want;
    int32_t Width;
    uint32_t Colour;
  } cases[] = {
      {u"small_first", 24, 32, 2}, {u"small_first", 64, 32, 2}, {u"small_first", 8, 16, 1},
      {u"large_first", 24, 32, 2}, {u"with256", 24, 32, 2},     {u"with256", 100, 256, 3},
      {u"more_bits", 40, 48, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(UnicodeToUTF8(c.Group) + " at " + std::to_string(c.Want));
    auto group = MakeRef<TResIconGroup>(pack.Get(), false);
    ASSERT_TRUE(group->Load(c.Group));
    auto image = Ref<TImage>::Adopt(group->ChooseImage(c.Want, c.Want));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Width(), c.Width);
    EXPECT_EQ(image->Height(), c.Width);
    TBitmap* b = image->GetBitmap();
    uint32_t pixel = 0;
    b->ReadRow32(&pixel, 0, 0, 0, 1);
    EXPECT_EQ(pixel, 0xFF000000u | c.Colour);
  }
  auto group = MakeRef<TResIconGroup>(pack.Get(), false);
  ASSERT_TRUE(group->Load(u"with256"));
  EXPECT_EQ(group->Entries[1]->Width, 0);  // stored as 0, counted as 256
  EXPECT_EQ(group->Entries[0]->Planes, 1);
}

TEST(ResUtils, BrokenGroupDirectoriesDoNotLoad) {
  TZkResWriter w;
  std::string good = GroupDirectory({{16, 16, 32, 1}});
  std::string type2 = good;
  // Byte 2 is the low byte of the type, and bytes 4 and 5 are the count, so this makes a directory
  // of another type and the next line one with no entries.
  type2[2] = 2;
  std::string none = good.substr(0, 4) + std::string(2, '\0');
  w.Add("icogrp", "good", good);
  w.Add("icogrp", "type2", type2);
  w.Add("icogrp", "none", none);
  w.Add("icogrp", "tail", good + "x");
  w.Add("icogrp", "short", good.substr(0, good.size() - 1));
  w.Add("icogrp", "tiny", good.substr(0, 5));
  auto pack = OpenPack(w.Finish());
  ASSERT_TRUE(pack);
  auto group = MakeRef<TResIconGroup>(pack.Get(), false);
  EXPECT_TRUE(group->Load(u"good"));
  EXPECT_EQ(group->Count, 1);
  for (const char16_t* name : {u"type2", u"none", u"tail", u"short", u"tiny", u"missing"}) {
    // The same group object is loaded again each time. Since good was loaded just before type2,
    // this shows that a failed Load also drops the earlier entries.
    EXPECT_FALSE(group->Load(name)) << UnicodeToUTF8(name);
    EXPECT_EQ(group->Count, 0);
    EXPECT_TRUE(group->Entries.empty());
  }
  EXPECT_EQ(group->ChooseImage(16, 16), nullptr);
}

TEST(ResUtils, PngIconImagesGoThroughTheImageLoaders) {
  TPngLoaderScope loaders;
  TTestDir dir;
  WritePatternPam(dir.Sys("p.pam"), 24, 24, true);
  ASSERT_TRUE(RunTool("convert " + dir.Sys("p.pam") + " " + dir.Sys("p.png")));
  TZkResWriter w;
  w.Add("icon", "_7", ReadFile(dir.Sys("p.png")));
  w.Add("icon", "_8", SolidIconDib(16, 16, 0xFF123456u));
  w.Add("icogrp", "g", GroupDirectory({{24, 24, 32, 7}, {16, 16, 32, 8}}));
  auto pack = OpenPack(w.Finish());
  ASSERT_TRUE(pack);
  auto group = MakeRef<TResIconGroup>(pack.Get(), false);
  ASSERT_TRUE(group->Load(u"g"));
  auto png = Ref<TImage>::Adopt(group->LoadImage(0));
  ASSERT_TRUE(png);
  EXPECT_EQ(PngLoaderCalls, 1);
  EXPECT_EQ(png->Width(), 24);
  uint32_t pixel = 0;
  png->GetBitmap()->ReadRow32(&pixel, 0, 5, 7, 1);
  EXPECT_EQ(pixel, PatternPixel(5, 7));
  auto dib = Ref<TImage>::Adopt(group->LoadImage(1));
  ASSERT_TRUE(dib);
  // Still 1: the bitmap icon was decoded without the PNG loader.
  EXPECT_EQ(PngLoaderCalls, 1);
  dib->GetBitmap()->ReadRow32(&pixel, 0, 3, 3, 1);
  EXPECT_EQ(pixel, 0xFF123456u);
  EXPECT_EQ(group->LoadImage(2), nullptr);
}

TEST(ResUtils, OpeningSourcesByFileName) {
  TTestDir dir;
  TZkResWriter w;
  w.Add("DATA", "x", "from file");
  dir.Write("a.ZKRES", w.Finish());
  dir.Write("b.zkres", "not a pack at all");
  auto source = Ref<TResSource>::Adopt(OpenResourceSource(dir.U("a.ZKRES")));
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->Is<TZkResSource>());
  EXPECT_EQ(DataOf(source.Get(), {2, u"DATA"}, u"x"), "from file");
  // The right extension is not enough; the contents must open as a pack too.
  EXPECT_EQ(OpenResourceSource(dir.U("b.zkres")), nullptr);
  EXPECT_EQ(OpenResourceSource(dir.U("missing.zkres")), nullptr);
  // Other programs' resources are not available.
  dir.Write("other.exe", "MZ");
  EXPECT_EQ(OpenResourceSource(dir.U("other.exe")), nullptr);
  EXPECT_EQ(OpenResourceSource(dir.U("lib.DLL")), nullptr);
  EXPECT_EQ(OpenResourceSource(dir.U("x.txt")), nullptr);
}

namespace {
// The table has static storage, so pointers into it stay valid after the test ends. The bytes have
// no terminator, hence the size from sizeof.
const uint8_t kBlobBytes[] = {'b', 'l', 'o', 'b'};
const TResourceBlob kBlobs[] = {{"ResUtilsBlob", kBlobBytes, sizeof(kBlobBytes)}};
}  // namespace

TEST(ResUtils, TheProgramsOwnResourcesAreTheCompiledInTable) {
  RegisterResourceTable(kBlobs, 1);
  auto source = Ref<TResSource>::Adopt(OpenResourceSource(ExeName));
  ASSERT_TRUE(source);
  ASSERT_TRUE(source->Is<TWinResSource>());
  EXPECT_EQ(static_cast<TWinResSource*>(source.Get())->Module, OwnModuleHandle);
  // Type and name both have to match. The name is compared without regard to case, and the same
  // name under the icon group type gives nothing.
  EXPECT_EQ(DataOf(source.Get(), {2, u"10"}, u"resutilsblob"), "blob");
  EXPECT_EQ(DataOf(source.Get(), ResTypeIconGroup, u"ResUtilsBlob"), "");
  // Null here, where a pack gives an empty list for a type it does not hold.
  EXPECT_EQ(source->ListNames(ResTypeIcon, 10), nullptr);
  EXPECT_EQ(LoadResourceModule(u"/usr/lib/other.dll"), nullptr);

  auto detached = MakeRef<TWinResSource>();
  EXPECT_FALSE(detached->Attach(u"x.dll", nullptr, true));
  EXPECT_EQ(DataOf(detached.Get(), {2, u"10"}, u"ResUtilsBlob"), "");
}

TEST(ResUtils, IconLocationsSplitAtTheLastComma) {
  std::u16string file;
  int32_t index = -1;
  SplitIconLocation(u"/opt/icons/app.ico,3", file, index);
  EXPECT_EQ(file, u"/opt/icons/app.ico");
  EXPECT_EQ(index, 3);
  SplitIconLocation(u"/opt/a,b.ico,-7", file, index);
  EXPECT_EQ(file, u"/opt/a,b.ico");
  EXPECT_EQ(index, -7);
  // index still holds -7 from the call before, so 0 proves that text which is no number resets it.
  SplitIconLocation(u"/opt/x.ico,abc", file, index);
  EXPECT_EQ(index, 0);
  SplitIconLocation(u"/opt/x.ico", file, index);
  EXPECT_EQ(file, u"/opt/x.ico");
  EXPECT_EQ(index, 0);
  SplitIconLocation(u"shell.dll,4", file, index);
  EXPECT_EQ(file, ProgramFolder + u"shell.dll");  // relative names are the program folder's
  SplitIconLocation(u"", file, index);
  EXPECT_EQ(file, u"");
  // The shell's icon extraction is not available here.
  EXPECT_EQ(ExtractIconByLocation(u"/opt/x.ico,0", 32, 32), nullptr);
  EXPECT_EQ(ExtractIconImage(u"/opt/x.ico", 0, 70000, 16), nullptr);
}

// Damaged packs and groups open or fail, never reading out of bounds (see the sanitizer
// builds).
TEST(ResUtils, MutatedPacksNeverCrash) {
  const std::string base = ChoicePack();
  uint32_t seed = 777;
  // Steps a linear congruential generator, whose unsigned product may wrap, and returns the state
  // without its lowest 8 bits, which repeat in short cycles. The fixed seed makes a failure
  // repeatable.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int round = 0; round < 300; ++round) {
    std::string bytes = base;
    for (int c = 0, n = 1 + int(next() % 6); c < n; ++c) {
      size_t at = next() % bytes.size();
      // About one change in four cuts the file short. At least one byte is kept, because the next
      // change would otherwise take a remainder by a size of zero.
      if (next() % 4 == 0)
        bytes.resize(std::max<size_t>(at, 1));
      else
        bytes[at] = char(next());
    }
    auto pack = OpenPack(bytes);
    if (!pack) continue;
    for (const char16_t* name : {u"small_first", u"large_first", u"with256", u"more_bits"}) {
      auto group = MakeRef<TResIconGroup>(pack.Get(), false);
      // Wanted sizes run from 0 to 299, below and above the sizes in the groups, so both the
      // fitting choice and the fallback to the largest can come up.
      if (group->Load(name)) TRefObject::Free(group->ChooseImage(int32_t(next() % 300), int32_t(next() % 300)));
    }
  }
}

/*
 * Checks that TReverseSource serves the frames of another source in falling order by decoding
 * forward in batches of twenty and stepping back through the stored pictures. A request outside
 * the current batch decodes a new one that ends at the requested frame, and Monitor exposes its
 * slots, stream and refill count. TNumberedFrames makes pictures whose samples reveal the frame
 * index and records the decode calls, so both content and order can be checked. The storage format
 * is tested by itself, and the last test compares a real clip with ffmpeg's frames.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MediaTestUtil.h"
#include "core/FileStreams.h"
#include "core/Log.h"
#include "core/Streams.h"
#include "core/UString.h"
#include "imaging/Bitmap.h"
#include "imaging/SysBitmap.h"
#include "media/FrameConvert.h"
#include "media/ReverseSource.h"

namespace qv {
namespace {

using qvtest::Fixture;
using qvtest::ReferenceFrame;
using qvtest::TTestYUVImage;

std::u16string U(const std::string& s) { return UTF8ToUnicode(s); }

// Frames whose every sample tells their index; records each decode.
class TNumberedFrames : public TFrameSource {
 public:
  TNumberedFrames(int32_t width, int32_t height, int32_t count) {
    Params.Width = width;
    Params.Height = height;
    Params.Fps = 25;
    Params.FrameCount = count;
  }
  // The index is recorded before the range check, so Decoded lists failed attempts as well.
  bool DecodeFrame(int32_t index) override {
    Decoded.push_back(index);
    Current = index;
    return index >= 0 && index < Params.FrameCount;
  }
  // Each sample is the frame index plus 50 per plane plus its column, modulo 256; rows are alike.
  // Frame 100 has 100 + 2 * 50 + 5 = 205 in plane 2, column 5.
  bool CopyToImage(TYUVImage* image) override {
    TPlaneSet set;
    if (!LockPlanes(image, set)) return false;
    for (int32_t c = 0; c < 3; ++c) {
      auto* plane = dynamic_cast<TSysBitmap*>(set.Planes[c]);
      for (int32_t y = 0; plane && y < plane->Height(); ++y)
        for (int32_t x = 0; x < plane->Width(); ++x) plane->ScanLine(y)[x] = static_cast<uint8_t>(Current + c * 50 + x);
    }
    return UnlockPlanes(set);
  }
  bool CopyToBitmap(TBitmap*) override { return false; }
  std::vector<int32_t> Decoded;
  int32_t Current = -1;
};

class TCountingLog : public TLog {
 public:
  void Log(const std::u16string& text) override { Lines.push_back(text); }
  std::vector<std::u16string> Lines;
};

// Both ends are included: Range(81, 100) has 20 entries.
std::vector<int32_t> Range(int32_t from, int32_t to) {
  std::vector<int32_t> v;
  for (int32_t i = from; i <= to; ++i) v.push_back(i);
  return v;
}

// Usable only after a successful ReadFrame, since Picture is null after a failed one. Column 0 of
// plane 0 holds the plain frame index.
uint8_t LumaOf(TReverseSource* source) { return source->Picture->Planes[0]->ScanLine(0)[0]; }

TEST(ReverseSource, DecodesTwentyFramesForwardAndStepsBackFromMemory) {
  auto* frames = Create<TNumberedFrames>(16, 8, 200);
  auto source = Ref<TReverseSource>::Adopt(Create<TReverseSource>(frames));
  EXPECT_EQ(source->Params.FrameCount, 200);
  TFrameInfo info;
  ASSERT_TRUE(source->ReadFrame(100, info));
  // The batch ends at the requested frame: 100 - 19 = 81 is the first one decoded, and the order
  // is forward.
  EXPECT_EQ(frames->Decoded, Range(81, 100));
  EXPECT_EQ(LumaOf(source.Get()), 100);
  for (int32_t i = 99; i >= 81; --i) {
    ASSERT_TRUE(source->ReadFrame(i, info));
    EXPECT_EQ(LumaOf(source.Get()), i);
    EXPECT_EQ(source->Picture->Planes[2]->ScanLine(3)[5], static_cast<uint8_t>(i + 100 + 5));
  }
  // Still the first twenty decodes: the nineteen steps back were served from memory.
  EXPECT_EQ(frames->Decoded.size(), 20u);
  EXPECT_EQ(source->Monitor->Refills, 1);
  // Frame 80 lies just before the batch, so a second one, 61 to 80, is decoded.
  ASSERT_TRUE(source->ReadFrame(80, info));
  std::vector<int32_t> expected = Range(81, 100);
  for (int32_t i : Range(61, 80)) expected.push_back(i);
  EXPECT_EQ(frames->Decoded, expected);
  // The stream is reused: it never holds more than one batch.
  EXPECT_EQ(source->Monitor->Stream->GetSize(), 20 * SimpleYUVSize(16, 8));

  // The picture goes into a caller's image plane by plane.
  auto image = MakeRef<TTestYUVImage>(16, 8);
  ASSERT_TRUE(source->CopyToImage(image.Get()));
  std::string packed = image->Packed();
  EXPECT_EQ(static_cast<uint8_t>(packed[0]), 80);
  // Offset 128 is where the U plane starts, so this is its column 1: 80 + 50 + 1 = 131.
  EXPECT_EQ(static_cast<uint8_t>(packed[16 * 8 + 1]), 80 + 50 + 1);
}

TEST(ReverseSource, FramesBeforeTheStartStandInBlank) {
  auto* log = Create<TCountingLog>();
  TLog* old = GetGlobalLog();
  // A reference of the test's own keeps the old log alive while another is installed, so it can be
  // put back at the end.
  TRefObject::AddRef(old);
  SetGlobalLog(log);
  TRefObject::AddRef(log);
  auto* frames = Create<TNumberedFrames>(16, 8, 10);
  auto source = Ref<TReverseSource>::Adopt(Create<TReverseSource>(frames));
  TFrameInfo info;
  ASSERT_TRUE(source->ReadFrame(5, info));
  EXPECT_EQ(LumaOf(source.Get()), 5);
  EXPECT_EQ(frames->Decoded, Range(0, 5));  // negative indexes are never asked for
  // The batch for frame 5 covers -14 to 5, so fourteen slots have no frame and each logs one line.
  EXPECT_EQ(log->Lines.size(), 14u);
  if (!log->Lines.empty()) {
    EXPECT_EQ(log->Lines[0], std::u16string(34, u'!') + u"DUMMY FRAME" + std::u16string(26, u'!'));
  }
  for (int32_t i = 0; i < 14; ++i) EXPECT_EQ(source->Monitor->Slots[i].Index, -1);
  EXPECT_EQ(source->Monitor->Slots[14].Index, 0);

  // A frame that does not decode is reported, not shown as a black picture.
  EXPECT_FALSE(source->ReadFrame(12, info));
  EXPECT_EQ(source->Picture, nullptr);
  EXPECT_FALSE(source->CopyToImage(MakeRef<TTestYUVImage>(16, 8).Get()));
  // The frames before it that did decode are kept for the steps back.
  EXPECT_EQ(source->Monitor->Slots[16].Index, 9);
  EXPECT_EQ(source->Monitor->Slots[19].Index, -1);
  ASSERT_TRUE(source->ReadFrame(9, info));
  EXPECT_EQ(LumaOf(source.Get()), 9);
  SetGlobalLog(old);
  TRefObject::Release(log);
}

TEST(ReverseSource, StoredPicturesDropTheOddRowAndColumn) {
  // Only 6x4 luma samples and two 3x2 chroma planes are stored: 24 + 12 = 36 bytes.
  EXPECT_EQ(SimpleYUVSize(7, 5), 6 * 4 + 2 * 3 * 2);
  auto picture = Ref<TSimpleYUV>::Adopt(Create<TSimpleYUV>(7, 5));
  EXPECT_EQ(picture->LockPlane(3), nullptr);
  for (int32_t c = 0; c < 3; ++c) {
    TSysBitmap* plane = picture->Planes[c];
    // The digits of a value tell plane, row and column: 212 is plane 2, row 1, column 2.
    for (int32_t y = 0; y < plane->Height(); ++y)
      for (int32_t x = 0; x < plane->Width(); ++x) plane->ScanLine(y)[x] = static_cast<uint8_t>(c * 100 + y * 10 + x);
  }
  auto stream = MakeRef<TMemoryStream>();
  // One byte in front moves the picture to offset 1, so code that assumed offset 0 would be
  // noticed.
  stream->WriteByte(0xEE);
  WriteSimpleYUV(stream.Get(), picture.Get());
  ASSERT_EQ(stream->GetSize(), 1 + 36);
  const uint8_t* m = stream->Memory() + 1;
  // Y rows 0 and 1 (6 bytes each), then U row 0 and V row 0 (3 bytes each).
  EXPECT_EQ(std::vector<uint8_t>(m, m + 18),
            (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 100, 101, 102, 200, 201, 202}));
  auto back = Ref<TSimpleYUV>::Adopt(ReadSimpleYUV(stream.Get(), 7, 5, 1));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Planes[0]->ScanLine(3)[5], 35);
  EXPECT_EQ(back->Planes[2]->ScanLine(1)[2], 212);
  // Row 4 is not among the 36 bytes, so it reads back as 16 instead of the 40 written above.
  EXPECT_EQ(back->Planes[0]->ScanLine(4)[0], 16);  // not stored
  // From offset 2 the picture would need 38 bytes, but the stream has 37.
  EXPECT_EQ(ReadSimpleYUV(stream.Get(), 7, 5, 2), nullptr);  // runs past the end
}

TEST(ReverseSource, BackwardFramesMatchFFmpeg) {
  std::string path = Fixture("h264.mp4");
  for (uint8_t threaded : {0, 1}) {
  SCOPED_TRACE(threaded ? "threaded" : "single thread");
  TVideoOpenOptions options;
  options.MultiThreaded = threaded;
  TVideoSource* opened = OpenVideoSourceEx(OpenFileForReading(U(path)), true, U(path), options);
  auto* frames = dynamic_cast<TFrameSource*>(opened);
  ASSERT_NE(frames, nullptr);
  auto source = Ref<TReverseSource>::Adopt(Create<TReverseSource>(frames));
  TFrameInfo info;
  // The first request decodes 26 to 45, and the others fall inside that batch; 26 is its oldest
  // frame. This is why one refill is expected after the loop.
  for (int32_t n : {45, 44, 30, 26}) {
    ASSERT_TRUE(source->ReadFrame(n, info));
    auto image = MakeRef<TTestYUVImage>(320, 240);
    ASSERT_TRUE(source->CopyToImage(image.Get()));
    // The pictures must match byte for byte. Comparing inside EXPECT_TRUE keeps a failure from
    // printing both 115200-byte strings.
    EXPECT_TRUE(image->Packed() == ReferenceFrame(path, n)) << "frame " << n;
  }
  EXPECT_EQ(source->Monitor->Refills, 1);
  // Into a 24-bit bitmap through the frame conversion.
  auto bitmap = Ref<TBitmap>::Adopt(CreatePreviewBitmap(320, 240));
  ASSERT_TRUE(source->CopyToBitmap(bitmap.Get()));
  std::string rgb = ReferenceFrame(path, 26, "bgr24");
  auto* sys = dynamic_cast<TSysBitmap*>(bitmap.Get());
  ASSERT_NE(sys, nullptr);
  int maxDiff = 0;
  // A sample of the picture is enough here. As 5 and 3 share no factor, the column step still
  // visits all three colour bytes.
  for (int32_t y = 0; y < 240; y += 7)
    for (int32_t x = 0; x < 320 * 3; x += 5)
      maxDiff = std::max(maxDiff, std::abs(int(sys->ScanLine(y)[x]) - int(uint8_t(rgb[(y * 320 * 3) + x]))));
  // Colour conversions differ in rounding and chroma scaling, so this compares within a tolerance,
  // unlike the exact YUV check above.
  EXPECT_LE(maxDiff, 24);
  }
}

}  // namespace
}  // namespace qv

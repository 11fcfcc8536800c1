#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "imaging/SysBitmap.h"
#include "render3d/DrawerShaders.h"
#include "slide_render/DrawerTestUtil.h"

using namespace qv;
using namespace qv::test;

TEST(YUVFrame, PaddedSizes) {
  const struct {
    int32_t size, padded;
  } cases[] = {{1920, 1928}, {1080, 1088}, {100, 108}, {60, 64}, {64, 64}, {65, 73}, {1, 1}};
  for (auto c : cases) EXPECT_EQ(T3DYUV::PaddedExtent(c.size), c.padded) << c.size;
}

// Rows right of the picture repeat their last pixel, rows below repeat the last row, up
// to the bitmap's size, for 8- and 16-bit planes alike.
TEST(YUVFrame, PaddingRepeatsTheLastColumnAndRow) {
  for (TPixelFormat* f : {pfA8, pfY16}) {
    auto b = Ref<TSysBitmap>::Adopt(CreateSysBitmap(7, 5, f));
    const int bpp = f->BytesPerPixel;
    auto at = [&](int x, int y) {
      const uint8_t* p = b->ScanLine(y) + x * bpp;
      return bpp == 1 ? int(p[0]) : int(p[0] | p[1] << 8);
    };
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        uint8_t* p = b->ScanLine(y) + x * bpp;
        const int v = x < 4 && y < 3 ? 10 * y + x + (bpp == 2 ? 1000 : 0) : 0xEE;
        p[0] = uint8_t(v);
        if (bpp == 2) p[1] = uint8_t(v >> 8);
      }
    PadPlane(b.Get(), 4, 3);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        const int sx = std::min(x, 3), sy = std::min(y, 2);
        EXPECT_EQ(at(x, y), 10 * sy + sx + (bpp == 2 ? 1000 : 0)) << bpp << ": " << x << "," << y;
      }
  }
}

TEST(YUVFrame, PlanesLocksAndLoss) {
  QV_REQUIRE_GL();
  TDrawerRig rig(64, 64);
  auto f = Ref<T3DYUV>::Adopt(rig.Drawer->CreateYUV(101, 60, false, false));
  ASSERT_TRUE(f->Y && f->U && f->V);
  EXPECT_EQ(f->U->Size, (TSize{50, 30}));
  EXPECT_EQ(rig.Drawer->YUVFrames.size(), 1u);
  TBitmap* y = f->LockPlane(0);
  TBitmap* u = f->LockPlane(1);
  ASSERT_TRUE(y && u);
  EXPECT_EQ(y->Size(), (TSize{109, 64}));
  EXPECT_EQ(u->Size(), (TSize{54, 32}));
  EXPECT_EQ(f->LockPlane(0), nullptr);  // already locked
  EXPECT_EQ(f->LockCount, 2);
  EXPECT_TRUE(f->UnlockPlane(0, y));
  EXPECT_TRUE(f->UnlockPlane(1, u));
  EXPECT_EQ(f->LockCount, 0);
  EXPECT_FALSE(f->UnlockPlane(1, u));  // not locked any more
  // Device objects gone: the frame takes no more writes.
  rig.Screen->ReleaseObjects();
  EXPECT_EQ(f->ContentLost, 1);
  EXPECT_EQ(f->LockPlane(0), nullptr);
  // A frame freed while locked gives its plane back and leaves the drawer's list.
  auto g = Ref<T3DYUV>::Adopt(rig.Drawer->CreateYUV(32, 32, false, true));
  ASSERT_TRUE(g->LockPlane(2));
  g = nullptr;
  EXPECT_EQ(rig.Drawer->YUVFrames.size(), 1u);
}

namespace {

// Chroma upsampled as the GPU samples it: bilinear, samples sited left (on the even
// luma columns, between the rows), as 4:2:0 clips carry them unless they say otherwise.
std::vector<double> UpsampleChroma(const std::vector<double>& c, int w, int h) {
  const int cw = w / 2, ch = h / 2;
  auto at = [&](int x, int y) { return c[size_t(std::clamp(y, 0, ch - 1)) * cw + std::clamp(x, 0, cw - 1)]; };
  std::vector<double> out(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double fx = x / 2.0, fy = (y + 0.5) / 2 - 0.5;
      const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
      const double ax = fx - x0, ay = fy - y0;
      out[size_t(y) * w + x] = (at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax) * (1 - ay) +
                               (at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax) * ay;
    }
  return out;
}

// One frame of ffmpeg's test picture in 4:2:0 (8 or 10 bits), and ffmpeg's own
// limited-range BT.709 conversion of those samples to BGRA. The chroma is handed to
// ffmpeg already upsampled the way the GPU samples it, so the comparison measures the
// conversion rather than two ways of interpolating colour edges.
bool MakeFrame(int w, int h, bool tenBit, std::vector<uint8_t>& yuv, std::vector<uint8_t>& bgra,
               const std::string& matrix = "bt709") {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string fmt = tenBit ? "yuv420p10le" : "yuv420p", full = tenBit ? "yuv444p10le" : "yuv444p";
  if (!ReadCommand("ffmpeg -v error -f lavfi -i testsrc=size=" + size + ":rate=1 -frames:v 1 -pix_fmt " + fmt +
                       " -f rawvideo -",
                   yuv))
    return false;
  const int bps = tenBit ? 2 : 1;
  auto sample = [&](size_t i) { return tenBit ? double(yuv[2 * i] | yuv[2 * i + 1] << 8) : double(yuv[i]); };
  const size_t n = size_t(w) * h, cn = n / 4;
  if (yuv.size() != (n + 2 * cn) * bps) return false;
  std::vector<uint8_t> planes;
  auto put = [&](double v) {
    const int q = int(std::lround(v));
    planes.push_back(uint8_t(q));
    if (tenBit) planes.push_back(uint8_t(q >> 8));
  };
  for (size_t i = 0; i < n; ++i) put(sample(i));
  for (int p = 0; p < 2; ++p) {
    std::vector<double> c(cn);
    for (size_t i = 0; i < cn; ++i) c[i] = sample(n + p * cn + i);
    for (double v : UpsampleChroma(c, w, h)) put(v);
  }
  const std::string file = testing::TempDir() + std::to_string(getpid()) + "_qv_frame444_" + fmt + ".yuv";
  FILE* f = fopen(file.c_str(), "wb");
  if (!f) return false;
  fwrite(planes.data(), 1, planes.size(), f);
  fclose(f);
  const bool ok =
      ReadCommand("ffmpeg -v error -f rawvideo -pix_fmt " + full + " -s " + size + " -i '" + file +
                      "' -vf scale=in_color_matrix=" + matrix + ":in_range=tv:out_range=pc:flags=accurate_rnd,format=bgra"
                      " -f rawvideo -",
                  bgra);
  std::remove(file.c_str());
  return ok;
}

// Writes planar samples (8-bit, or 10-bit in 16-bit words) into the frame's planes, the
// 10-bit values shifted into the high bits.
void Upload(T3DYUV* f, const std::vector<uint8_t>& yuv, bool tenBit) {
  const int w = f->Width, h = f->Height, bps = tenBit ? 2 : 1;
  size_t offset = 0;
  for (int p = 0; p < 3; ++p) {
    const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
    auto* b = static_cast<TSysBitmap*>(f->LockPlane(p));
    ASSERT_TRUE(b);
    for (int y = 0; y < ph; ++y) {
      const uint8_t* src = yuv.data() + offset + size_t(y) * pw * bps;
      if (!tenBit) {
        std::memcpy(b->ScanLine(y), src, size_t(pw));
      } else {
        for (int x = 0; x < pw; ++x) b->Row16(y)[x] = uint16_t((src[2 * x] | src[2 * x + 1] << 8) << 6);
      }
    }
    offset += size_t(pw) * ph * bps;
    ASSERT_TRUE(f->UnlockPlane(p, b));
  }
}

}  // namespace

TEST(YUVFrame, DrawnOneToOneMatchesTheReferenceConversion) {
  QV_REQUIRE_GL();
  const int W = 320, H = 180;
  TDrawerRig rig(W, H);
  for (int run = 0; run < 6; ++run) {
    // 8 and 10 bits, each without grading and through sampled identity lookups; then
    // BT.601 samples (8 bits, both ways).
    const bool tenBit = run < 4 && (run & 1), sampled = run & 2, bt601 = run >= 4;
    SCOPED_TRACE(run);
    std::vector<uint8_t> yuv, ref;
    ASSERT_TRUE(MakeFrame(W, H, tenBit, yuv, ref, bt601 ? "bt601" : "bt709")) << "ffmpeg";
    ASSERT_EQ(ref.size(), size_t(W) * H * 4);
    auto f = Ref<T3DYUV>::Adopt(rig.Drawer->CreateYUV(W, H, false, tenBit));
    Upload(f.Get(), yuv, tenBit);
    bool drawn = false;
    auto item = MakeRef<TFuncItem>([&](T3DDrawer* d) {
      rig.Screen->Clear(0xFF000000, false);
      TVideoDrawParams p;
      p.ColorGrade = rig.IdentityGrade(sampled);
      p.Matrix = bt601 ? 2 : 0;
      drawn = d->DrawYUVFrame(f.Get(), TPlacement{}, p);
    });
    ASSERT_TRUE(rig.Drawer->Draw(item.Get(), rig.FrameView()));
    ASSERT_TRUE(drawn);
    auto out = rig.ReadBack();
    std::vector<double> a, b;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c) {
          a.push_back(double(out->ScanLine(y)[4 * x + c]));
          b.push_back(double(ref[(size_t(y) * W + x) * 4 + c]));
        }
    const double psnr = PSNR(a, b);
    RecordProperty("psnr" + std::to_string(run), std::to_string(psnr));
    EXPECT_GT(psnr, 40.0);
  }
}

// Black and white survive the identity lookup whatever the volume's edge.
TEST(YUVFrame, IdentityGradeKeepsBlackAndWhite) {
  QV_REQUIRE_GL();
  const int32_t saved = ColorGradeVolumeSize();
  for (int32_t n : {64, 32}) {
    SCOPED_TRACE(n);
    SetColorGradeVolumeSize(n);
    TDrawerRig rig(64, 16);
    auto item = MakeRef<TFuncItem>([&](T3DDrawer* d) {
      TBoxDrawParams box;
      box.Width = 32;
      box.Height = 16;
      box.Color1 = 0xFF000000;
      d->DrawBox(TPlacement{}, box);
      box.Color1 = 0xFFFFFFFF;
      TPlacement right;
      right.Origin = T3DPoint{32, 0, 0};
      d->DrawBox(right, box);
    });
    item->Grade = rig.IdentityGrade();
    ASSERT_TRUE(rig.Drawer->Draw(item.Get(), rig.FrameView()));
    auto out = rig.ReadBack();
    EXPECT_EQ(out->Row32(8)[10] & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(out->Row32(8)[50] & 0xFFFFFF, 0xFFFFFFu);
  }
  SetColorGradeVolumeSize(saved);
}

TEST(YUVFrame, ShaderThatDoesNotCompileFailsTheDraw) {
  QV_REQUIRE_GL();
  SetDrawerShaderEntry(stVideo, 1, "#version 330 core\nthis is not a shader\n");
  TDrawerRig rig(32, 32);
  auto f = Ref<T3DYUV>::Adopt(rig.Drawer->CreateYUV(32, 32, false, false));
  bool drawn = true;
  auto item = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    TVideoDrawParams p;
    p.ColorGrade = rig.IdentityGrade(true);
    drawn = d->DrawYUVFrame(f.Get(), TPlacement{}, p);
  });
  rig.Drawer->Draw(item.Get(), rig.FrameView());
  InitDrawerShaders();
  EXPECT_FALSE(drawn);
}

// Planes written straight from the caller's rows leave the textures as locking, writing
// and unlocking would, padding included: the frames draw alike even enlarged (the
// filter reads past the picture's edges), for 8 and 16 bits and odd sizes. Rows the
// plane cannot take are refused with nothing written.
TEST(YUVFrame, WrittenPlanesEqualLockedOnes) {
  QV_REQUIRE_GL();
  const int W = 96, H = 60;
  TDrawerRig rig(W, H);
  struct TCase {
    int w, h;
    bool sixteen;
  };
  for (TCase c : {TCase{64, 48, false}, TCase{37, 23, false}, TCase{30, 18, true}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.sixteen ? " 16-bit" : ""));
    const int bps = c.sixteen ? 2 : 1, pitch = (c.w + 5) * bps;
    // Source rows with spare bytes after each, values differing along both axes.
    std::vector<uint8_t> rows[3];
    for (int p = 0; p < 3; ++p) {
      const int pw = p ? (c.w + 1) / 2 : c.w, ph = p ? (c.h + 1) / 2 : c.h;
      rows[p].assign(size_t(pitch) * ph, 0xAB);
      for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw * bps; ++x) rows[p][size_t(y) * pitch + x] = uint8_t(40 + (x * 13 + y * 29 + p * 50) % 170);
    }
    auto locked = Ref<T3DYUV>::Adopt(rig.Drawer->CreateYUV(c.w, c.h, false, c.sixteen));
    auto written = Ref<T3DYUV>::Adopt(rig.Drawer->CreateYUV(c.w, c.h, false, c.sixteen));
    for (int p = 0; p < 3; ++p) {
      const int pw = p ? (c.w + 1) / 2 : c.w, ph = p ? (c.h + 1) / 2 : c.h;
      auto* b = static_cast<TSysBitmap*>(locked->LockPlane(p));
      ASSERT_TRUE(b);
      for (int y = 0; y < ph; ++y) std::memcpy(b->ScanLine(y), &rows[p][size_t(y) * pitch], size_t(pw) * bps);
      ASSERT_TRUE(locked->UnlockPlane(p, b));
      EXPECT_TRUE(written->WritePlane(p, rows[p].data(), pitch, pw, ph, bps));
    }
    auto draw = [&](T3DYUV* f) {
      auto item = MakeRef<TFuncItem>([&](T3DDrawer* d) {
        rig.Screen->Clear(0xFF000000, false);
        TPlacement p;
        p.AxisX = T3DPoint{float(W) / c.w, 0, 0};
        p.AxisY = T3DPoint{0, float(H) / c.h, 0};
        TVideoDrawParams v;
        v.ColorGrade = rig.IdentityGrade();
        d->DrawYUVFrame(f, p, v);
      });
      EXPECT_TRUE(rig.Drawer->Draw(item.Get(), rig.FrameView()));
      return rig.ReadBack();
    };
    auto a = draw(locked.Get()), b = draw(written.Get());
    int differing = 0;
    for (int y = 0; y < H; ++y) differing += std::memcmp(a->ScanLine(y), b->ScanLine(y), size_t(W) * 4) != 0;
    EXPECT_EQ(differing, 0);
    // Refused: no rows, another sample size, too few samples, a pitch shorter than a row.
    const int pw = c.w, ph = c.h;
    EXPECT_FALSE(written->WritePlane(0, nullptr, pitch, pw, ph, bps));
    EXPECT_FALSE(written->WritePlane(0, rows[0].data(), pitch, pw, ph, 3 - bps));
    EXPECT_FALSE(written->WritePlane(0, rows[0].data(), pitch, pw - 1, ph, bps));
    EXPECT_FALSE(written->WritePlane(0, rows[0].data(), pw * bps - 1, pw, ph, bps));
    auto c2 = draw(written.Get());
    differing = 0;
    for (int y = 0; y < H; ++y) differing += std::memcmp(a->ScanLine(y), c2->ScanLine(y), size_t(W) * 4) != 0;
    EXPECT_EQ(differing, 0);
  }
}

// The U-and-V texture holds the planes only while both were last written from rows: a
// lock of either plane, or U written without V after it, leaves it behind; 16-bit
// pictures have none.
TEST(YUVFrame, ChromaPairFollowsTheWrittenPlanes) {
  QV_REQUIRE_GL();
  TDrawerRig rig(32, 32);
  auto f = Ref<T3DYUV>::Adopt(rig.Drawer->CreateYUV(20, 12, false, false));
  ASSERT_TRUE(f->UV);
  std::vector<uint8_t> rows(20 * 12, 100);
  auto write = [&](int p) { return f->WritePlane(p, rows.data(), 20, p ? 10 : 20, p ? 6 : 12, 1); };
  EXPECT_EQ(f->UVCurrent, 0);
  ASSERT_TRUE(write(0) && write(1) && write(2));
  EXPECT_EQ(f->UVCurrent, 1);
  ASSERT_TRUE(write(1));
  EXPECT_EQ(f->UVCurrent, 0);  // U alone: V still the earlier one
  ASSERT_TRUE(write(2));
  EXPECT_EQ(f->UVCurrent, 1);
  TBitmap* v = f->LockPlane(2);
  ASSERT_TRUE(v);
  EXPECT_EQ(f->UVCurrent, 0);
  ASSERT_TRUE(f->UnlockPlane(2, v));
  ASSERT_TRUE(write(2));
  EXPECT_EQ(f->UVCurrent, 0);  // V without a fresh U
  auto wide = Ref<T3DYUV>::Adopt(rig.Drawer->CreateYUV(20, 12, false, true));
  EXPECT_FALSE(wide->UV);
}

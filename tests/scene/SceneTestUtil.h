// Small INI trees written inline for the scene tests, and a frame root for drawing one slide.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/IniFile.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "render3d/Screen3D.h"
#include "slide_render/Drawer3D.h"

namespace qvtest {

inline qv::Ref<qv::TIniFile> LoadTree(const std::string& text) {
  qv::Ref<qv::TIniFile> file = qv::MakeRef<qv::TIniFile>();
  EXPECT_TRUE(file->LoadFromText(qv::TByteString::FromBytes(text)));
  return file;
}

// Clears to black, then draws the slide as the frame's root would.
class TClearRoot : public qv::TDrawItem {
 public:
  TClearRoot(qv::T3DScreen* screen, qv::TDrawItem* slide) : Screen(screen), Slide(slide) {}
  void DrawTo(qv::T3DDrawer* d) override {
    Screen->Clear(0xFF000000, false);
    d->DrawItemTree(Slide);
  }
  qv::T3DScreen* Screen;
  qv::TDrawItem* Slide;
};

// A frame read back from a drawer compared with a reviewed picture in tests/fixtures/:
// every channel within tolerance. QV_WRITE_GOLDEN=1 writes the picture instead (look at
// it before committing it). The picture is kept opaque: read-backs carry no useful alpha.
inline void ExpectMatchesGolden(qv::TSysBitmap* frame, const std::string& fixture, int tolerance = 2) {
  const int w = frame->Width(), h = frame->Height();
  std::vector<uint8_t> got(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = frame->Row32(y)[x];
      uint8_t* o = &got[(size_t(y) * w + x) * 4];
      o[0] = uint8_t(p >> 16), o[1] = uint8_t(p >> 8), o[2] = uint8_t(p), o[3] = 255;
    }
  const std::string path = std::string(QV_FIXTURES_DIR) + "/" + fixture;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  if (std::getenv("QV_WRITE_GOLDEN")) {
    const std::string raw = path + ".rgba";
    FILE* f = std::fopen(raw.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(got.data(), 1, got.size(), f);
    std::fclose(f);
    EXPECT_EQ(std::system(("convert -size " + size + " -depth 8 'rgba:" + raw + "' '" + path + "'").c_str()), 0);
    std::remove(raw.c_str());
  }
  std::vector<uint8_t> want;
  if (FILE* p = popen(("convert '" + path + "' -depth 8 rgba:- 2>/dev/null").c_str(), "r")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) want.insert(want.end(), buf, buf + n);
    pclose(p);
  }
  ASSERT_EQ(want.size(), got.size()) << path << " missing or not " << size;
  int worst = 0, wx = 0, wy = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const int d = std::abs(int(got[i]) - int(want[i]));
    if (d > worst) worst = d, wx = int(i / 4 % w), wy = int(i / 4 / w);
  }
  EXPECT_LE(worst, tolerance) << fixture << " differs most at " << wx << "," << wy;
}

}  // namespace qvtest

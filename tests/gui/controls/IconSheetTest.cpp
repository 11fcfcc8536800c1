#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "controls/StylesStore.h"
#include "core/UString.h"
#include "gui/controls/StyleTestUtil.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"

namespace qv {
namespace {

// rsvg-convert's alpha of an SVG path filled (non-zero) into w x h; empty on failure.
std::vector<uint8_t> SvgAlpha(const std::string& path, float designW, float designH, int w, int h,
                              const std::string& keepPng) {
  char folder[] = "/tmp/qv-icon-XXXXXX";
  if (!mkdtemp(folder)) return {};
  const std::string dir = folder;
  {
    std::ofstream svg(dir + "/icon.svg");
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << w << "\" height=\"" << h << "\" viewBox=\"0 0 "
        << designW << " " << designH << "\" preserveAspectRatio=\"none\"><path fill=\"#000\" fill-rule=\"nonzero\" d=\""
        << path << "\"/></svg>";
  }
  const std::string cmd = "rsvg-convert -w " + std::to_string(w) + " -h " + std::to_string(h) + " '" + dir +
                          "/icon.svg' -o '" + dir + "/icon.png' && convert '" + dir +
                          "/icon.png' -alpha extract -depth 8 'gray:" + dir + "/alpha.raw'";
  std::vector<uint8_t> alpha;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream raw(dir + "/alpha.raw", std::ios::binary);
    alpha.assign(std::istreambuf_iterator<char>(raw), std::istreambuf_iterator<char>());
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(keepPng).parent_path(), ec);
    std::filesystem::copy_file(dir + "/icon.png", keepPng, std::filesystem::copy_options::overwrite_existing, ec);
  }
  std::filesystem::remove_all(dir);
  return alpha;
}

// Every icon of the built-in sheet against rsvg-convert drawing the same outline. The
// sheet chains relative points (each relative to the one before it, which differs from
// SVG for "c"), so the oracle gets the outline in absolute coordinates, worked out by
// hand. Anti-aliasing differs a little along edges: the mean alpha difference over the
// whole icon must stay within 4 of 255.
TEST(IconSheet, EveryIconAgreesWithRsvgConvert) {
  struct TCase {
    const char16_t* Name;
    float W, H;
    const char* AbsolutePath;
  };
  const TCase cases[] = {
      {u"Arrow", 5, 9, "M0,0 L5,4.5 L0,9 L0,0 Z"},
      {u"CheckBox", 13, 13, "M0,0 L13,0 L13,13 L0,13 L0,0 Z M1,1 L1,12 L12,12 L12,1 L1,1 Z"},
      {u"Check", 13, 13, "M3,5 L5.5,8 L10,3 L10,5.5 L5.5,10 L3,7.5 Z"},
      {u"CheckNet", 13, 13, "M3,3 L10,3 L10,10 L3,10 L3,3 Z"},
      {u"CheckOpt", 13, 13,
       "M10,6.5 C10,8.432 8.068,10 6.5,10 C4.568,10 3,8.432 3,6.5 C3,4.568 4.568,3 6.5,3 "
       "C8.432,3 10,4.569 10,6.501 Z"},
      {u"DropDownSep", 16, 21, "M0,0 L0,21 L1,21 L1,0 L0,0 Z"},
      {u"DropDown", 16, 21, "M4,9 L7.5,13 L11,9 L4,9 Z"},
  };
  Ref<TStylesStore> store = test::BuiltInStore(ssLightScheme);
  for (const TCase& c : cases) {
    const std::string name = UnicodeToUTF8(c.Name);
    const int w = int(c.W * 4), h = int(c.H * 4);
    Ref<TImage> image = Ref<TImage>::Adopt(store->GetIconImage(c.Name, w, h, 0xFF000000u));
    ASSERT_NE(image, nullptr) << name;
    ASSERT_EQ(image->Width(), w) << name;
    ASSERT_EQ(image->Height(), h) << name;
    // Both pictures go to build/evidence/icons/ for a reviewer.
    EXPECT_TRUE(test::SaveEvidence(image->GetBitmap(), "icons/" + name));
    const std::string oraclePng =
        (test::EvidenceFolder() / "icons" / (name + "-rsvg.png")).string();
    const std::vector<uint8_t> expected = SvgAlpha(c.AbsolutePath, c.W, c.H, w, h, oraclePng);
    ASSERT_EQ(expected.size(), size_t(w) * size_t(h)) << name << ": rsvg-convert or convert failed";
    double sum = 0;
    int64_t covered = 0;
    std::vector<uint32_t> row(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
      image->GetBitmap()->ReadRow32(row.data(), 0, 0, y, w);
      for (int x = 0; x < w; ++x) {
        const int ours = AlphaOf(row[size_t(x)]), theirs = expected[size_t(y) * size_t(w) + size_t(x)];
        sum += std::abs(ours - theirs);
        covered += theirs;
      }
    }
    const double mean = sum / (double(w) * h);
    EXPECT_LE(mean, 4.0) << name;
    EXPECT_GT(covered, 0) << name << ": the oracle drew something";
    std::printf("%s: mean |dalpha| %.3f\n", name.c_str(), mean);
  }
}

}  // namespace
}  // namespace qv

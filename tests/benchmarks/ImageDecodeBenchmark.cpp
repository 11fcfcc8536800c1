// Still-image decoding speed through the program's loaders (LoadImageFromPath, then level 0
// of the store), each case against a reference decoder measured in the same run:
// - png: a 4000 x 3000 RGBA picture (gradients, grain and a soft alpha edge, written by
//   libpng at its defaults) against png_decode_reference, a plain libpng program;
// - jpeg level 0 and level 3: a 6000 x 4000 (24-megapixel) picture, quality 90, 4:2:0,
//   against djpeg -dct fast -bmp (with -scale 1/8 for level 3) writing to /dev/null.
// Each time is the best of several runs. Prints the times per case and, last,
// ratio = the smallest t(reference) / t(ours) over the cases.
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codecs/Codecs.h"
#include "codecs/SysPngLoader.h"
#include "core/Core.h"
#include "core/LeakReport.h"
#include "core/UString.h"
#include "data/Data.h"
#include "imaging/Image.h"
#include "imaging/Imaging.h"

extern char** environ;

using namespace qv;

namespace {

constexpr int kRuns = 5;

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <class F>
double BestMs(F&& run) {
  double best = 1e30;
  for (int i = 0; i < kRuns; ++i) {
    const double t0 = NowMs();
    if (!run()) return -1;
    best = std::min(best, NowMs() - t0);
  }
  return best;
}

// The best times of two decoders run in turns, so that both meet the same load of the
// machine; false when either fails.
template <class R, class O>
bool BestMsInTurns(R&& reference, O&& ours, double& referenceMs, double& oursMs) {
  referenceMs = oursMs = 1e30;
  for (int i = 0; i < kRuns; ++i) {
    double t0 = NowMs();
    if (!reference()) return false;
    referenceMs = std::min(referenceMs, NowMs() - t0);
    t0 = NowMs();
    if (!ours()) return false;
    oursMs = std::min(oursMs, NowMs() - t0);
  }
  return true;
}

// A program run to its end; false when it fails.
bool RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Through the loader registry, as the program opens a picture.
bool DecodeOurs(const std::string& path, int expectWidth) {
  TImage* image = LoadImageFromPath(UTF8ToUnicode(path));
  if (!image) return false;
  TBitmap* bitmap = image->GetBitmap();
  const bool ok = bitmap && bitmap->Width() == expectWidth;
  ReleaseImage(image);
  return ok;
}

bool WriteTestPng(const std::string& path, int width, int height) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> row(size_t(width) * 4);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::mt19937 rng(11);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      png_byte* p = row.data() + size_t(x) * 4;
      const double fx = double(x) / width, fy = double(y) / height;
      const int grain = int(rng() % 9) - 4;
      p[0] = png_byte(std::clamp(int(128 + 100 * std::sin(fx * 9 + fy * 4)) + grain, 0, 255));
      p[1] = png_byte(std::clamp(int(255 * fy * fx) + grain, 0, 255));
      p[2] = png_byte(std::clamp(int(200 - 150 * fy) + grain, 0, 255));
      const double r = std::hypot(fx - 0.5, fy - 0.5);
      p[3] = png_byte(std::clamp(int((0.55 - r) * 1200), 0, 255));
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

// Level 3 comes straight from the compressed data at 1/8 scale.
bool DecodeOursLevel(const std::string& path, int32_t level, int expectWidth) {
  TImage* image = LoadImageFromPath(UTF8ToUnicode(path));
  if (!image) return false;
  TBitmap* bitmap = image->Store()->GetBitmap(level, nullptr, nullptr);
  const bool ok = bitmap && bitmap->Width() == expectWidth;
  ReleaseImage(image);
  return ok;
}

// The same kind of picture as the PNG's, without alpha, as PPM for cjpeg.
bool WriteTestPpm(const std::string& path, int width, int height) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  std::fprintf(file, "P6\n%d %d\n255\n", width, height);
  std::vector<unsigned char> row(size_t(width) * 3);
  std::mt19937 rng(7);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = row.data() + size_t(x) * 3;
      const double fx = double(x) / width, fy = double(y) / height;
      const int grain = int(rng() % 9) - 4;
      p[0] = static_cast<unsigned char>(std::clamp(int(128 + 100 * std::sin(fx * 9 + fy * 4)) + grain, 0, 255));
      p[1] = static_cast<unsigned char>(std::clamp(int(255 * fy * fx) + grain, 0, 255));
      p[2] = static_cast<unsigned char>(std::clamp(int(200 - 150 * fy) + grain, 0, 255));
    }
    std::fwrite(row.data(), 1, row.size(), file);
  }
  return std::fclose(file) == 0;
}

bool HasLoaderFor(const std::u16string& extension) {
  for (int32_t i = 0; i < ImageLoaderCount; ++i)
    for (const std::u16string& e : ImageLoaders[size_t(i)].Extensions)
      if (e == extension) return true;
  return false;
}

}  // namespace

int main() {
  LeakReportDisabled = true;
  InitCore();
  InitData();
  InitImaging();
  InitCodecs();
  if (!HasLoaderFor(u".png")) RegisterImageLoader(&LoadPngStore, {u".png"});

  const std::string dir = std::filesystem::temp_directory_path() / ("qv-image-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  double ratio = 1e30;

  // ---- PNG
  const std::string png = dir + "/rgba.png";
  if (!WriteTestPng(png, 4000, 3000)) {
    std::fprintf(stderr, "could not write %s\n", png.c_str());
    return 1;
  }
  double pngRef = 0, pngOurs = 0;
  if (!BestMsInTurns([&] { return RunProgram({PNG_REFERENCE_PROGRAM, png}); }, [&] { return DecodeOurs(png, 4000); },
                     pngRef, pngOurs)) {
    std::fprintf(stderr, "png: a decoder failed\n");
    return 1;
  }
  std::printf("png 4000x3000 RGBA (%.1f MB): libpng %.1f ms, ours %.1f ms, ratio %.2f\n",
              double(std::filesystem::file_size(png)) / 1e6, pngRef, pngOurs, pngRef / pngOurs);
  ratio = std::min(ratio, pngRef / pngOurs);

  // ---- JPEG
  const std::string ppm = dir + "/photo.ppm", jpeg = dir + "/photo.jpg";
  if (!WriteTestPpm(ppm, 6000, 4000) ||
      std::system(("cjpeg -quality 90 -sample 2x2 -outfile '" + jpeg + "' '" + ppm + "'").c_str()) != 0) {
    std::fprintf(stderr, "could not write %s\n", jpeg.c_str());
    return 1;
  }
  const std::string djpeg = "/usr/bin/djpeg";
  struct {
    const char* name;
    int32_t level;
    int width;
    std::vector<std::string> reference;
  } jpegCases[] = {{"level 0", 0, 6000, {djpeg, "-dct", "fast", "-bmp", "-outfile", "/dev/null", jpeg}},
                   {"level 3", 3, 750, {djpeg, "-dct", "fast", "-bmp", "-scale", "1/8", "-outfile", "/dev/null", jpeg}}};
  for (const auto& c : jpegCases) {
    const double ref = BestMs([&] { return RunProgram(c.reference); });
    const double ours = BestMs([&] { return DecodeOursLevel(jpeg, c.level, c.width); });
    if (ref < 0 || ours < 0) {
      std::fprintf(stderr, "jpeg %s: a decoder failed\n", c.name);
      return 1;
    }
    std::printf("jpeg 6000x4000 q90 4:2:0 (%.1f MB) %s: djpeg %.1f ms, ours %.1f ms, ratio %.2f\n",
                double(std::filesystem::file_size(jpeg)) / 1e6, c.name, ref, ours, ref / ours);
    ratio = std::min(ratio, ref / ours);
  }

  std::filesystem::remove_all(dir);
  std::printf("ratio=%.2f\n", ratio);
  return 0;
}

// Thumbnails of video files through the background pool against the ffmpeg tool.
// 50 clips (10 s, 1920x1080, 30 fps, testsrc2 with grain, H.264 by libx264 with its
// defaults) are made once in the temporary folder; five are encoded (each with its own
// grain seed) and each is copied to ten names, so every thumbnail opens its own file.
// Ours: all 50 tasks added to a TImageTaskPoolEx with 160x120 boxes, timed from adding
// to the 50th delivery, the 100 ms pacing between deliveries included. Theirs:
// "ffmpeg -ss 5 -i clip -frames:v 1 -vf scale=160:120:force_original_aspect_ratio=decrease
// thumb.png" for each clip in turn. Prints both times and last ratio = t(ffmpeg) / t(ours).
// Not a test: run it by hand.
// Pictures: a few of ours must reach 25 dB PSNR against a reference of the same frame
// made the way ours is: ffmpeg converts the whole 1920x1080 frame to RGB with the BT.709
// matrix (ffmpeg reads an untagged clip as BT.601, we read every clip that is not BT.2020
// as BT.709), and only then shrinks it with its area filter. The timed thumbnails shrink
// in YUV before converting, so the grain of the saturated bars is never clipped and those
// bars come out several levels apart from a picture converted first; their PSNR is
// printed for reference only.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/Codecs.h"
#include "codecs/ThreadImageLoader.h"
#include "core/Core.h"
#include "core/LeakReport.h"
#include "core/UString.h"
#include "data/Data.h"
#include "imaging/Image.h"
#include "imaging/Imaging.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "media/Media.h"
#include "media/MediaTestUtil.h"
#include "media/VideoPreview.h"
#include "tests/codecs/ThumbnailPostBox.h"
#include "text/Text.h"

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

namespace {

constexpr int kClips = 50;
constexpr int kDistinct = 5;

std::string Bgr(qv::TImage* image) {
  std::string out;
  if (!image) return out;
  auto* b = static_cast<qv::TSysBitmap*>(
      image->Store()->GetBitmap(0, qv::pfA8R8G8B8, qv::TSysBitmap::StaticClassInfo()));
  if (!b) return out;
  for (int32_t y = 0; y < b->Height(); ++y)
    for (int32_t x = 0; x < b->Width(); ++x) {
      uint32_t p = b->Row32(y)[x];
      out.push_back(char(p & 0xFF));
      out.push_back(char((p >> 8) & 0xFF));
      out.push_back(char((p >> 16) & 0xFF));
    }
  return out;
}

struct TCollector {
  std::vector<std::string> Pixels = std::vector<std::string>(kClips);
  std::vector<std::string> Sizes = std::vector<std::string>(kClips);
  int Count = 0;
  void OnLoaded(int32_t, qv::TThreadImageData*& request) {
    int index = std::stoi(qv::UnicodeToAnsi(request->Name));
    Pixels[index] = Bgr(request->Result);
    if (request->Result)
      Sizes[index] = std::to_string(request->Result->Width()) + "x" + std::to_string(request->Result->Height());
    Count++;
  }
};

}  // namespace

int main() {
  qv::LeakReportDisabled = true;
  qv::InitCore();
  qv::InitData();
  qv::InitImaging();
  qv::InitText();
  qv::InitCodecs();
  qv::InitMedia();
  // As in the converter and the task list: no film edge on video thumbnails.
  qv::FilmStripHook = nullptr;
  int rc = 0;
  {
    fs::path dir = fs::temp_directory_path() / "qv-thumbnail-bench";
    fs::create_directories(dir);
    std::vector<std::string> clips;
    for (int i = 0; i < kClips; ++i) clips.push_back((dir / ("clip" + std::to_string(i) + ".mp4")).string());
    for (int i = 0; i < kClips; ++i) {
      if (fs::exists(clips[i])) continue;
      if (i < kDistinct) {
        std::printf("making %s (1920x1080, 30 fps, 10 s, grain, H.264)...\n", clips[i].c_str());
        std::fflush(stdout);
        if (qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-vf",
                               "noise=alls=20:allf=t:all_seed=" + std::to_string(1000 + i), "-t", "10", "-c:v",
                               "libx264", "-pix_fmt", "yuv420p", clips[i]}) != 0) {
          std::fprintf(stderr, "could not make the clip\n");
          fs::remove(clips[i]);
          return 1;
        }
      } else {
        fs::copy_file(clips[i % kDistinct], clips[i]);
      }
    }

    // Theirs: one ffmpeg run per clip, in turn.
    std::vector<std::string> theirs(kClips);
    auto t0 = TClock::now();
    for (int i = 0; i < kClips; ++i) {
      std::string png = (dir / ("thumb" + std::to_string(i) + ".png")).string();
      qvtest::RunFFmpeg({"-ss", "5", "-i", clips[i], "-frames:v", "1", "-vf",
                         "scale=160:120:force_original_aspect_ratio=decrease", png});
    }
    double tFFmpeg = std::chrono::duration<double>(TClock::now() - t0).count();

    // Ours: the pool, its loader thread and a post box the main thread empties.
    TCollector collector;
    qvtest::TQueuePostBoxFactory factory;
    double tOurs = 0;
    {
      auto pool = qv::Ref<qv::TImageTaskPoolEx>::Adopt(new qv::TImageTaskPoolEx(factory.Method()));
      pool->OnImageLoaded = qv::TImageLoadedEvent::Bind<&TCollector::OnLoaded>(&collector);
      auto t1 = TClock::now();
      for (int i = 0; i < kClips; ++i)
        pool->AddTask(qv::AnsiToUnicode(std::to_string(i)), qv::UTF8ToUnicode(clips[i]), qv::TSize{160, 120}, true,
                      false);
      pool->Dispatch();
      auto deadline = t1 + std::chrono::minutes(10);
      while (collector.Count < kClips && TClock::now() < deadline) factory.Last->Pump(100);
      tOurs = std::chrono::duration<double>(TClock::now() - t1).count();
    }

    // Agreement of a few pairs.
    auto psnrAgainst = [&](int i, const std::string& png) {
      qv::TImage* ref = qv::LoadImageFromPath(qv::UTF8ToUnicode(png));
      double psnr = qvtest::Psnr(collector.Pixels[i], Bgr(ref));
      qv::ReleaseImage(ref);
      return psnr;
    };
    double worst = 99;
    for (int i : {0, 1, 2, 3, 4, 49}) {
      std::string png = (dir / ("reference" + std::to_string(i) + ".png")).string();
      qvtest::RunFFmpeg({"-ss", "5", "-i", clips[i], "-frames:v", "1", "-vf",
                         "scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=rgb24,"
                         "scale=160:120:force_original_aspect_ratio=decrease:flags=area",
                         png});
      double psnr = psnrAgainst(i, png);
      double timed = psnrAgainst(i, (dir / ("thumb" + std::to_string(i) + ".png")).string());
      std::printf("clip %d: ours %s, psnr %.1f dB (against the timed ffmpeg thumbnail %.1f dB)\n", i,
                  collector.Sizes[i].c_str(), psnr, timed);
      worst = std::min(worst, psnr);
    }
    std::printf("thumbnails delivered: %d of %d\n", collector.Count, kClips);
    std::printf("ffmpeg per clip: %.2f s (%.0f ms a thumbnail)\n", tFFmpeg, 1000 * tFFmpeg / kClips);
    std::printf("pool: %.2f s (%.0f ms a thumbnail)\n", tOurs, 1000 * tOurs / kClips);
    if (collector.Count < kClips || worst < 25) {
      std::fprintf(stderr, "thumbnails missing or disagreeing with the reference (worst %.1f dB)\n", worst);
      rc = 1;
    }
    std::printf("ratio=%.2f\n", tOurs > 0 ? tFFmpeg / tOurs : 0.0);
  }
  qv::FinalizeMedia();
  qv::FinalizeCodecs();
  qv::FinalizeText();
  qv::FinalizeImaging();
  qv::FinalizeData();
  qv::FinalizeCore();
  return rc;
}

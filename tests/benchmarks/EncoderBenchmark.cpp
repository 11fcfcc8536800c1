// Encoding speed of the FFmpeg encoder and muxer against the ffmpeg command-line tool.
// 300 synthetic 1920x1080 yuv420p frames (a gradient with noise, so that the encoder
// has work to do; 50 distinct frames cycled) go through TFFEncoder with libx264
// "-preset veryfast -crf 23" into an mp4 file, and through the ffmpeg tool from the
// same frames as rawvideo with the same settings (including what the encoder fixes
// before the user's switches: -bf 0 -g 250 -keyint_min 25) and the same thread count.
// Each side runs three times, alternating; the fastest run of each counts. Prints both frame
// rates and, last, ratio = t(ffmpeg) / t(ours). Not a test: run it by hand.
//   encoder_benchmark [threads]   (default 4)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/Core.h"
#include "core/FileStreams.h"
#include "core/LeakReport.h"
#include "core/UString.h"
#include "data/Data.h"
#include "encoding/Encoding.h"
#include "encoding/FFEncoder.h"
#include "imaging/Imaging.h"
#include "media/FFApi.h"
#include "media/FFLoader.h"
#include "media/Media.h"
#include "media/MediaTestUtil.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kWidth = 1920, kHeight = 1080, kFrames = 300, kDistinct = 50;
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// User + system seconds of this process (who = RUSAGE_SELF) or of its waited-for
// children (RUSAGE_CHILDREN): less sensitive than wall time to a busy machine.
double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::vector<uint8_t> MakeFrames() {
  std::vector<uint8_t> frames(kFrameBytes * kDistinct);
  uint32_t state = 0x12345678u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (int32_t n = 0; n < kDistinct; ++n) {
    uint8_t* f = frames.data() + kFrameBytes * n;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x)
        f[static_cast<size_t>(y) * kWidth + x] =
            static_cast<uint8_t>(std::clamp<int32_t>((x + y + n * 4) / 16 + 60 + static_cast<int32_t>(next() % 41) - 20, 16, 235));
    uint8_t* chroma = f + static_cast<size_t>(kWidth) * kHeight;
    for (size_t i = 0; i < kFrameBytes - static_cast<size_t>(kWidth) * kHeight; ++i)
      chroma[i] = static_cast<uint8_t>(128 + static_cast<int32_t>(next() % 21) - 10);
  }
  return frames;
}

struct TFeeder {
  const std::vector<uint8_t>* Frames = nullptr;
  static bool Video(void* self, qv::TFFEncoder*, AVFrame* frame, int32_t number) {
    auto* feeder = static_cast<TFeeder*>(self);
    if (number >= kFrames) return false;
    const uint8_t* src = feeder->Frames->data() + kFrameBytes * (number % kDistinct);
    for (int plane = 0; plane < 3; ++plane) {
      int32_t w = plane ? kWidth / 2 : kWidth, h = plane ? kHeight / 2 : kHeight;
      for (int32_t y = 0; y < h; ++y)
        std::memcpy(frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane], src + static_cast<size_t>(y) * w,
                    static_cast<size_t>(w));
      src += static_cast<size_t>(w) * h;
    }
    return true;
  }
};

double EncodeWithOurs(const std::vector<uint8_t>& frames, const std::string& out, int32_t threads) {
  Clock::time_point start = Clock::now();
  auto file = qv::Ref<qv::TStream>::Adopt(qv::CreateFileForWriting(qv::UTF8ToUnicode(out), true));
  auto encoder = qv::MakeRef<qv::TFFEncoder>();
  encoder->VideoEncoderName = u"libx264";
  encoder->Width = kWidth;
  encoder->Height = kHeight;
  encoder->FrameRateNum = 25;
  encoder->FrameRateDen = 1;
  TFeeder feeder{&frames};
  encoder->VideoCallback = qv::TFFEncoder::TVideoCallback::FromCode(&TFeeder::Video, &feeder);
  std::u16string options = u"-preset veryfast -crf 23 -threads " + qv::UTF8ToUnicode(std::to_string(threads));
  if (!encoder->Open(file.Get(), qv::UTF8ToUnicode(out), options, u"", qv::TFFEncoder::scVideo, true)) {
    std::fprintf(stderr, "open failed: %s\n", qv::UnicodeToUTF8(encoder->LastError()).c_str());
    return -1;
  }
  while (encoder->Encode()) {
  }
  encoder->CloseFile(true);
  if (encoder->VideoFramesSent() < kFrames) return -1;
  return Seconds(start);
}

double EncodeWithFFmpeg(const std::string& raw, const std::string& out, int32_t threads) {
  Clock::time_point start = Clock::now();
  int rc = qvtest::RunFFmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "1920x1080", "-r", "25", "-stream_loop",
                              std::to_string(kFrames / kDistinct - 1), "-i", raw, "-frames:v", std::to_string(kFrames),
                              "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-bf", "0", "-g", "250",
                              "-keyint_min", "25", "-threads", std::to_string(threads), "-color_range", "tv",
                              "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-y", out});
  return rc == 0 ? Seconds(start) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  qv::LeakReportDisabled = true;
  qv::InitCore();
  qv::InitData();
  qv::InitImaging();
  qv::InitMedia();
  qv::InitEncoding();
  int rc = 1;
  if (qv::LoadLibAV(0)) {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quorvane-encoder-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string raw = (dir / "frames.yuv").string();
    std::vector<uint8_t> frames = MakeFrames();
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(frames.data()),
                                               static_cast<std::streamsize>(frames.size()));
    double ours = 1e30, theirs = 1e30, oursCpu = 1e30, theirCpu = 1e30;
    bool ok = true;
    // Alternating which side goes first evens out a machine whose load drifts.
    for (int run = 0; run < 3 && ok; ++run) {
      double t = 0, f = 0, tc = 0, fc = 0;
      auto ourRun = [&] {
        double c = CpuSeconds(RUSAGE_SELF);
        t = EncodeWithOurs(frames, (dir / "ours.mp4").string(), threads);
        tc = CpuSeconds(RUSAGE_SELF) - c;
      };
      auto theirRun = [&] {
        double c = CpuSeconds(RUSAGE_CHILDREN);
        f = EncodeWithFFmpeg(raw, (dir / "ffmpeg.mp4").string(), threads);
        fc = CpuSeconds(RUSAGE_CHILDREN) - c;
      };
      if (run % 2 == 0) {
        ourRun();
        theirRun();
      } else {
        theirRun();
        ourRun();
      }
      oursCpu = std::min(oursCpu, tc);
      theirCpu = std::min(theirCpu, fc);
      ok = t > 0 && f > 0;
      ours = std::min(ours, t);
      theirs = std::min(theirs, f);
    }
    if (ok) {
      std::uintmax_t oursSize = std::filesystem::file_size(dir / "ours.mp4");
      std::uintmax_t theirSize = std::filesystem::file_size(dir / "ffmpeg.mp4");
      std::printf("frames=%d size=%dx%d threads=%d\n", kFrames, kWidth, kHeight, threads);
      std::printf("ours:   %.3f s  %.1f fps  cpu %.2f s  %ju bytes\n", ours, kFrames / ours, oursCpu, oursSize);
      std::printf("ffmpeg: %.3f s  %.1f fps  cpu %.2f s  %ju bytes\n", theirs, kFrames / theirs, theirCpu, theirSize);
      std::printf("cpu_ratio=%.3f\n", theirCpu / oursCpu);
      std::printf("ratio=%.3f\n", theirs / ours);
      rc = 0;
    } else {
      std::fprintf(stderr, "encoding failed\n");
    }
    std::filesystem::remove_all(dir);
  } else {
    std::fprintf(stderr, "%s\n", qv::UnicodeToUTF8(qv::LibAVErrorText()).c_str());
  }
  qv::FinalizeEncoding();
  qv::FinalizeMedia();
  qv::FinalizeImaging();
  qv::FinalizeData();
  qv::FinalizeCore();
  return rc;
}

// Decoding speed of the FFmpeg frame source against the ffmpeg command-line tool.
// The clip: 20 s of 1920x1080 at 30 frames a second with film grain (testsrc2 with
// noise alls=20:allf=t), H.264 by libx264 veryfast; made once in the temporary folder,
// or named on the command line. Our side reads every frame through the program's
// normal path (frame source with multi-threaded decoding, ReadFrame, CopyToImage into
// a YUV picture); ffmpeg decodes the same clip with its defaults into raw yuv420p.
// Both run on all the processors this process may use, then on two (taskset -c 0,1).
// Prints times, frames a second and peak memory of each, and last
// ratio = t(ffmpeg) / t(ours) on all processors. Not a test: run it by hand.
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/Core.h"
#include "core/FileStreams.h"
#include "core/LeakReport.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/Data.h"
#include "imaging/Imaging.h"
#include "media/FFMpegFrameSource.h"
#include "media/FFMpegVideo.h"
#include "media/Media.h"
#include "media/MediaTestUtil.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct TRun {
  double Seconds = -1;
  long PeakKiB = 0;
  int32_t Frames = 0;
  int32_t Threads = 0;
};

// The peak resident memory of this process since the last reset, in KiB.
long PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Every frame of the clip through the frame source into a picture.
TRun DecodeWithSource(const std::string& clip) {
  TRun run;
  ResetPeakRss();
  qv::TVideoOpenOptions options;
  options.MultiThreaded = 1;
  Clock::time_point start = Clock::now();
  qv::TStream* stream = qv::OpenFileForReading(qv::UTF8ToUnicode(clip));
  if (!stream) return run;
  qv::TVideoSource* opened = qv::OpenVideoSourceEx(stream, true, qv::UTF8ToUnicode(clip), options);
  if (!opened) return run;
  auto source = qv::Ref<qv::TVideoSource2>::Adopt(static_cast<qv::TVideoSource2*>(opened));
  run.Threads = source->Video->ThreadCount;
  auto image = qv::MakeRef<qvtest::TTestYUVImage>(source->Params.Width, source->Params.Height);
  qv::TFrameInfo info;
  for (int32_t i = 0; i < source->Params.FrameCount; ++i) {
    if (!source->ReadFrame(i, info) || !source->CopyToImage(image.Get())) {
      std::fprintf(stderr, "frame %d failed\n", i);
      return run;
    }
    ++run.Frames;
  }
  source = nullptr;
  image = nullptr;
  run.Seconds = Seconds(start);
  run.PeakKiB = PeakRssKiB();
  return run;
}

// A program run to its end; its own peak memory from wait4.
TRun RunTimed(const std::vector<std::string>& args) {
  TRun run;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Clock::time_point start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return run;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
  run.Seconds = Seconds(start);
  run.PeakKiB = usage.ru_maxrss;
  return run;
}

TRun DecodeWithFFmpeg(const std::string& clip, bool twoProcessors) {
  std::vector<std::string> args;
  if (twoProcessors) args = {"taskset", "-c", "0,1"};
  args.insert(args.end(), {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-i", clip, "-f", "rawvideo",
                           "-pix_fmt", "yuv420p", "-y", "/dev/null"});
  return RunTimed(args);
}

// Three rounds, ours and ffmpeg's taking turns so that a change in the machine's load
// falls on both; the best run of each side counts.
template <class FOurs, class FTheirs>
void BestOfRounds(FOurs ours, FTheirs theirs, TRun& bestOurs, TRun& bestTheirs) {
  for (int round = 0; round < 3; ++round) {
    TRun a = ours();
    TRun b = theirs();
    std::printf("  round %d: ours %.3f s, ffmpeg %.3f s\n", round + 1, a.Seconds, b.Seconds);
    std::fflush(stdout);
    if (a.Seconds > 0 && (bestOurs.Seconds < 0 || a.Seconds < bestOurs.Seconds)) bestOurs = a;
    if (b.Seconds > 0 && (bestTheirs.Seconds < 0 || b.Seconds < bestTheirs.Seconds)) bestTheirs = b;
  }
}

bool PinToTwoProcessors(cpu_set_t& saved) {
  if (sched_getaffinity(0, sizeof saved, &saved) != 0) return false;
  cpu_set_t two;
  CPU_ZERO(&two);
  CPU_SET(0, &two);
  CPU_SET(1, &two);
  return sched_setaffinity(0, sizeof two, &two) == 0;
}

void Report(const char* what, const TRun& ours, const TRun& theirs, int32_t frames) {
  std::printf("%s: ours %.3f s (%.1f fps, %d decoder threads, peak %ld MiB), ffmpeg %.3f s (%.1f fps, peak %ld MiB)\n",
              what, ours.Seconds, frames / ours.Seconds, ours.Threads, ours.PeakKiB / 1024, theirs.Seconds,
              frames / theirs.Seconds, theirs.PeakKiB / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  qv::LeakReportDisabled = true;
  qv::InitCore();
  qv::InitData();
  qv::InitImaging();
  qv::InitMedia();
  int rc = 0;
  {
    std::string clip = argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "qv-bench-1080p30-grain.mp4").string();
    if (!std::filesystem::exists(clip)) {
      std::printf("making %s (1920x1080, 30 fps, 20 s, grain, H.264 veryfast)...\n", clip.c_str());
      std::fflush(stdout);
      if (qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-vf", "noise=alls=20:allf=t",
                             "-t", "20", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", clip}) != 0) {
        std::fprintf(stderr, "could not make the clip\n");
        std::filesystem::remove(clip);
        return 1;
      }
    }
    std::printf("clip: %s\nprocessors: %d usable of %d\n", clip.c_str(), qv::GetUsableProcessorCount(),
                qv::GetProcessorCount());
    TRun ours, theirs, ours2, theirs2;
    std::printf("all processors:\n");
    BestOfRounds([&] { return DecodeWithSource(clip); }, [&] { return DecodeWithFFmpeg(clip, false); }, ours, theirs);
    cpu_set_t saved;
    std::printf("two processors:\n");
    BestOfRounds(
        [&] {
          TRun run;
          if (PinToTwoProcessors(saved)) {
            run = DecodeWithSource(clip);
            sched_setaffinity(0, sizeof saved, &saved);
          }
          return run;
        },
        [&] { return DecodeWithFFmpeg(clip, true); }, ours2, theirs2);
    if (ours.Seconds <= 0 || theirs.Seconds <= 0) {
      std::fprintf(stderr, "decoding failed\n");
      rc = 1;
    } else {
      std::printf("frames: %d\n", ours.Frames);
      Report("all processors", ours, theirs, ours.Frames);
      if (ours2.Seconds > 0 && theirs2.Seconds > 0) {
        Report("two processors (taskset -c 0,1)", ours2, theirs2, ours.Frames);
        std::printf("two processors: ratio %.3f\n", theirs2.Seconds / ours2.Seconds);
      }
      std::printf("ratio=%.3f\n", theirs.Seconds / ours.Seconds);
    }
  }
  qv::FinalizeMedia();
  qv::FinalizeImaging();
  qv::FinalizeData();
  qv::FinalizeCore();
  return rc;
}

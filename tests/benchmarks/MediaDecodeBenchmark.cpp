// Decoding speed of the FFmpeg frame source against the ffmpeg command-line tool.
// Makes a 1920x1080, 10 s H.264 clip (or takes the one named on the command line),
// reads every frame through ReadFrame + CopyToImage with the threading the source
// configures, times ffmpeg decoding the same clip with the same thread count, and
// prints both times and their ratio. Not a test: run it by hand.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/Core.h"
#include "core/FileStreams.h"
#include "core/LeakReport.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/Data.h"
#include "imaging/Imaging.h"
#include "media/FFMpegVideo.h"
#include "media/Media.h"
#include "media/MediaTestUtil.h"
#include "media/FFMpegFrameSource.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Every frame of the clip through the source; answers the seconds taken, or -1.
double DecodeWithSource(const std::string& clip, bool multiThreaded, int32_t& threads, int32_t& frames) {
  qv::TVideoOpenOptions options;
  options.MultiThreaded = multiThreaded;
  Clock::time_point start = Clock::now();
  qv::TStream* stream = qv::OpenFileForReading(qv::UTF8ToUnicode(clip));
  if (!stream) return -1;
  qv::TVideoSource* opened = qv::OpenVideoSourceEx(stream, true, qv::UTF8ToUnicode(clip), options);
  if (!opened) return -1;
  qv::Ref<qv::TVideoSource2> source = qv::Ref<qv::TVideoSource2>::Adopt(static_cast<qv::TVideoSource2*>(opened));
  threads = source->Video->ThreadCount;
  qv::Ref<qvtest::TTestYUVImage> image =
      qv::MakeRef<qvtest::TTestYUVImage>(source->Params.Width, source->Params.Height);
  frames = 0;
  qv::TFrameInfo info;
  for (int32_t i = 0; i < source->Params.FrameCount; ++i) {
    if (!source->ReadFrame(i, info) || !source->CopyToImage(image.Get())) {
      std::fprintf(stderr, "frame %d failed\n", i);
      return -1;
    }
    ++frames;
  }
  return Seconds(start);
}

double DecodeWithFFmpeg(const std::string& clip, int32_t threads) {
  Clock::time_point start = Clock::now();
  int rc = qvtest::RunFFmpeg({"-threads", std::to_string(threads), "-thread_type", "slice", "-i", clip, "-f",
                              "rawvideo", "-pix_fmt", "yuv420p", "-y", "/dev/null"});
  return rc == 0 ? Seconds(start) : -1;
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
    std::string clip;
    if (argc > 1) {
      clip = argv[1];
    } else {
      clip = qvtest::FixtureDir() + "/bench1080p.mp4";
      std::printf("making %s (1920x1080, 25 fps, 10 s, H.264)...\n", clip.c_str());
      std::fflush(stdout);
      if (qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "10", "-c:v", "libx264",
                             "-preset", "veryfast", "-pix_fmt", "yuv420p", clip}) != 0) {
        std::fprintf(stderr, "could not make the clip\n");
        return 1;
      }
    }
    std::printf("processors: %d\n", qv::GetProcessorCount());
    for (bool multi : {true, false}) {
      int32_t threads = 0, frames = 0;
      double ours = DecodeWithSource(clip, multi, threads, frames);
      double theirs = DecodeWithFFmpeg(clip, threads);
      if (ours < 0 || theirs < 0) {
        std::fprintf(stderr, "decoding failed\n");
        rc = 1;
        break;
      }
      std::printf("%s, %d thread(s), %d frames: source %.3f s, ffmpeg %.3f s, ratio %.2f\n",
                  multi ? "MultiThreaded" : "single-threaded", threads, frames, ours, theirs, ours / theirs);
    }
  }
  qv::FinalizeMedia();
  qv::FinalizeImaging();
  qv::FinalizeData();
  qv::FinalizeCore();
  return rc;
}

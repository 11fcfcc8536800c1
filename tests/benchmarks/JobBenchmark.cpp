// The program's headline figure: a 20 s 1920x1080 30 fps clip with grain and stereo
// sound converted through the encoding job (a one-slide project, libx264 veryfast crf
// 23, aac), against the same conversion by the ffmpeg tool, in one run. Prints both
// frame rates, both peak memory figures, where the job's time went, and last
// ratio= t(ffmpeg) / t(ours).
//
//   job_benchmark [seconds]      all processors
//   LP_NUM_THREADS=2 taskset -c 0,1 job_benchmark     two processors
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/App.h"
#include "core/FileStreams.h"
#include "core/LeakReport.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "encoding/FrameRenderer.h"
#include "encoding/KroEncoder.h"
#include "encoding/KroVideoTransform.h"
#include "media/VideoSource.h"

extern char** environ;

using namespace qv;

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

struct TChild {
  int Code = -1;
  double Seconds = 0;
  long MaxRssKb = 0;
};

// Runs a program with its arguments (no shell); time and peak memory of the child.
TChild Spawn(const std::vector<std::string>& args, const std::string& stdoutFile = "") {
  TChild r;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stdoutFile.empty())
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const auto start = TClock::now();
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return r;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.Seconds = Seconds(start);
  r.MaxRssKb = usage.ru_maxrss;
  r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int CountFrames(const std::string& path, const std::string& dir) {
  const std::string out = dir + "/count.txt";
  Spawn({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=nb_read_frames", "-of", "csv=p=0", path},
        out);
  return std::atoi(ReadAll(out).c_str());
}

std::string LoadAverage() {
  std::string s = ReadAll("/proc/loadavg");
  return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  LeakReportDisabled = true;
  InitLibraries();

  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-job-benchmark";
  Spawn({"mkdir", "-p", dir});
  const std::string clip = dir + "/grain" + std::to_string(seconds) + "-crf23.mp4";
  if (!FileExists(UTF8ToUnicode(clip))) {
    std::printf("making the clip (%d s 1920x1080 30 fps with grain and stereo sound)...\n", seconds);
    const TChild made = Spawn({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=48000", "-t", std::to_string(seconds), "-vf",
                               "noise=alls=20:allf=t", "-ac", "2", "-c:v", "libx264", "-preset", "veryfast", "-crf",
                               "23", "-pix_fmt", "yuv420p", "-c:a", "aac", clip + ".part.mp4"});
    if (made.Code != 0 || std::rename((clip + ".part.mp4").c_str(), clip.c_str()) != 0) {
      std::fprintf(stderr, "cannot make the clip\n");
      return 1;
    }
  }
  const int expected = seconds * 30;
  const std::string project = dir + "/project.kro";
  std::ofstream(project) << "[Main]\nMinorVersion=34\nopt_scr_width=1920\nopt_scr_height=1080\n[Times]\n"
                            "opt_slidescount=1\nopt_synchpos1="
                         << seconds * 1000
                         << "\n[Slide1]\nobject container:Root\n  object Video:Video\n    ImageIndex=1\n    FileName="
                         << clip << "\n    Duration=" << seconds * 1000 << "\n    Angle=0\n  end\nend\n";

  // The ffmpeg tool: the reference.
  const std::string refOut = dir + "/reference.mp4";
  const TChild ref = Spawn({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", clip, "-c:v", "libx264",
                            "-preset", "veryfast", "-crf", "23", "-c:a", "aac", refOut});
  if (ref.Code != 0) {
    std::fprintf(stderr, "the ffmpeg tool failed\n");
    return 1;
  }

  // The encoding job.
  const std::string ourOut = dir + "/ours.mp4";
  auto job = MakeRef<TKroEncoder>();
  const auto start = TClock::now();
  TEncodeJobParams settings;
  settings.ProjectFile = UTF8ToUnicode(project);
  settings.OutputFile = UTF8ToUnicode(ourOut);
  settings.VideoEncoder = u"libx264";
  settings.AudioEncoder = u"aac";
  settings.ExtraOptions = u"-preset veryfast";
  settings.QualityOption = u"-crf";
  settings.FrameSize = TSize{1920, 1080};
  settings.VideoRate = 230;
  settings.FrameRateNum = 30;
  settings.FrameRateDen = 1;
  settings.AudioBitRate = 128;
  settings.AudioSampleRate = 44100;
  settings.QualityMode = true;
  if (!job->Encode2(settings)) {
    std::fprintf(stderr, "the job did not start: %s\n", UnicodeToUTF8(job->FailureMessage()).c_str());
    return 1;
  }
  while (!job->IsFinished()) ClockSleepMs(5);
  const double ours = Seconds(start);
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  if (!job->Succeeded()) {
    std::fprintf(stderr, "the job failed: %s\n", UnicodeToUTF8(job->FailureMessage()).c_str());
    return 1;
  }
  TRenderMonitor* renderer = job->Renderer();
  double drawMs = 0, readBackMs = 0;
  if (renderer->Transform && renderer->Transform->Is<TKroVideoTransform>()) {
    auto* t = static_cast<TKroVideoTransform*>(renderer->Transform);
    drawMs = t->DrawMs;
    readBackMs = t->ReadBackMs;
  }
  const double renderMs = renderer->RenderMs, putWaitMs = renderer->PutWaitMs;
  const double waitMs = job->FrameWaitMs(), packMs = job->PackMs(), workerMs = job->WorkerMs();
  job = nullptr;

  // Decoding alone, through the media library's video source, for the decode share.
  double decodeSeconds = 0;
  int decoded = 0;
  {
    TStream* stream = TFileStream::CreateAndOpen(UTF8ToUnicode(clip), 0x80000000u, 7, 3);
    Ref<TVideoSource> source = Ref<TVideoSource>::Adopt(OpenVideoSource(stream, true, UTF8ToUnicode(clip)));
    const auto t0 = TClock::now();
    TFrameInfo info;
    while (source && source->NextFrame(info) && decoded < expected) ++decoded;
    decodeSeconds = Seconds(t0);
  }

  const int refFrames = CountFrames(refOut, dir), ourFrames = CountFrames(ourOut, dir);
  // The pictures must be the clip's: the mean PSNR of the first 30 frames against it.
  const std::string psnrLog = dir + "/psnr.log";
  std::remove(psnrLog.c_str());
  Spawn({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", ourOut, "-i", clip, "-frames:v", "30", "-lavfi",
         "[0:v][1:v]psnr=stats_file=" + psnrLog, "-f", "null", "-"});
  double psnrSum = 0;
  int psnrCount = 0;
  {
    std::ifstream log(psnrLog);
    std::string line;
    while (std::getline(log, line)) {
      const size_t at = line.find("psnr_avg:");
      if (at == std::string::npos) continue;
      psnrSum += std::atof(line.c_str() + at + 9);
      ++psnrCount;
    }
  }
  const double psnr = psnrCount ? psnrSum / psnrCount : 0;
  std::printf("processors=%d load average=%s\n", GetUsableProcessorCount(), LoadAverage().c_str());
  std::printf("frames: ffmpeg=%d ours=%d (expected %d)\n", refFrames, ourFrames, expected);
  std::printf("ffmpeg: %.2f s, %.1f fps, max RSS %ld MB\n", ref.Seconds, expected / ref.Seconds, ref.MaxRssKb / 1024);
  std::printf("ours:   %.2f s, %.1f fps, max RSS %ld MB\n", ours, expected / ours, self.ru_maxrss / 1024);
  std::printf("render thread: %.0f ms rendering (draw with upload %.0f, read-back %.0f), %.0f ms waiting for a slot\n",
              renderMs, drawMs, readBackMs, putWaitMs);
  std::printf("encoder thread: %.0f ms in all, %.0f ms waiting for frames, %.0f ms packing, %.0f ms encoding and "
              "muxing\n",
              workerMs, waitMs, packMs, workerMs - waitMs - packMs);
  std::printf("decode alone: %d frames in %.2f s (%.1f fps)\n", decoded, decodeSeconds,
              decodeSeconds > 0 ? decoded / decodeSeconds : 0.0);
  std::printf("picture check: mean PSNR of ours against the clip over %d frames: %.1f dB\n", psnrCount, psnr);
  const bool countsOk = refFrames == expected && ourFrames == expected && psnr >= 25;
  if (!countsOk) std::printf("frame counts differ from %d or the picture is not the clip's: no ratio\n", expected);
  if (!countsOk) return 1;
  std::printf("ratio=%.2f\n", ref.Seconds / ours);

  FinalizeLibraries();
  return countsOk ? 0 : 1;
}

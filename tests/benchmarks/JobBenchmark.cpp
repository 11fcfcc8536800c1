// The program's headline figure: a 1920x1080 30 fps clip with grain and stereo sound
// converted by the encoding job against the same conversion by the ffmpeg tool, like
// for like. The ffmpeg side gets the x264 settings the job really used (read back from
// the x264 SEI of the job's output: preset, crf, B-frames, reference frames, GOP,
// profile) and the job's sound settings; after a warm-up of each, the two sides take
// turns over the rounds (the first side alternating) and the median of each counts (the
// best is printed beside it). Both outputs must hold every frame, and their x264
// settings must match; ratio= t(ffmpeg) / t(ours) is printed only when ours is within
// 0.5 dB of ffmpeg's PSNR against the clip and within 10 % of its size. Measured in the
// same rounds: decoding alone and x264 alone on the decoded frames. floor_ratio= is
// floor / t(ours), where the floor is the processor time of the two stages spread over
// the usable processors (no conversion can be faster while both keep every processor
// busy); limit_ratio= is max(t(decoding alone), t(x264 alone)) / t(ours); cpu_ratio= is
// the processor time of ffmpeg / that of ours. The load average is printed before and
// after.
//
//   job_benchmark [seconds] [--rounds N]          the job (x264 veryfast crf 23, aac), 20 s
//   job_benchmark --users-path [seconds] [--rounds N]
//       the user's own path, 30 s: qv_make_task with the shipped preset, then
//       quorvane -TaskListMode, against the ffmpeg command with the same settings
//   job_benchmark --batch [seconds] [--rounds N]
//       twelve 3 s 1280x720 clips with sound in one task the user's way, against the
//       ffmpeg command run once per clip
//   --profile: one more run of each side under perf, its processor time split by stage
//   --stage-rounds N: decoding alone and x264 alone only in the first N rounds (all of
//       them by default); the floor needs no more than one, and a batch round on two
//       processors spends a third of its time on them
//   LP_NUM_THREADS=2 taskset -c 0,1 job_benchmark ...     two processors
//   --one-at-a-time: one frame in flight: each frame is drawn and read back (or taken as
//       the clip's own planes, as in the default) before the next one is started
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/App.h"
#include "core/FileStreams.h"
#include "core/LeakReport.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/FFEncoder.h"
#include "encoding/FrameRenderer.h"
#include "encoding/JobMemory.h"
#include "encoding/KroEncoder.h"
#include "encoding/KroVideoTransform.h"
#include "encoding/TaskData.h"
#include "media/ReverseSource.h"
#include "media/VideoSource.h"
#include "platform/D3D11.h"
#include "slide_render/DrawProxy.h"

extern char** environ;

using namespace qv;

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

struct TChild {
  int Code = -1;
  double Seconds = 0;
  long MaxRssKb = 0;
  double CpuSeconds = 0;  // user and system time of all its threads
};

double CpuSecondsOf(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Runs a program with its arguments (no shell), with extra environment entries; time
// and peak memory of the child. Standard output and error go to files when named.
TChild Spawn(const std::vector<std::string>& args, const std::string& stdoutFile = "",
             const std::vector<std::string>& extraEnv = {}, const std::string& stderrFile = "") {
  TChild r;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : extraEnv) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    const size_t nameLength = eq ? size_t(eq - *e) + 1 : std::strlen(*e);
    bool overridden = false;
    for (const std::string& x : extraEnv) overridden = overridden || x.compare(0, nameLength, *e, nameLength) == 0;
    // The program runs headless, as it does on a machine without a display.
    const bool display = std::strncmp(*e, "DISPLAY=", 8) == 0 || std::strncmp(*e, "WAYLAND_DISPLAY=", 16) == 0;
    if (!overridden && !display) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stdoutFile.empty())
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!stderrFile.empty())
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const auto start = TClock::now();
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return r;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.Seconds = Seconds(start);
  r.MaxRssKb = usage.ru_maxrss;
  r.CpuSeconds = CpuSecondsOf(usage);
  r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The first bytes of a file, at most limit.
std::string ReadHead(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::string data(limit, '\0');
  in.read(data.data(), static_cast<std::streamsize>(limit));
  data.resize(static_cast<size_t>(in.gcount()));
  return data;
}

long long FileBytes(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// One ffprobe value of a file ("stream=nb_read_frames" with "-count_frames" and so on).
std::string Probe(const std::string& path, const std::string& dir, const std::vector<std::string>& what) {
  const std::string out = dir + "/probe.txt";
  std::vector<std::string> args{"ffprobe", "-v", "error"};
  args.insert(args.end(), what.begin(), what.end());
  args.insert(args.end(), {"-of", "csv=p=0", path});
  Spawn(args, out);
  std::string s = ReadAll(out);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ',')) s.pop_back();
  return s;
}

int CountFrames(const std::string& path, const std::string& dir) {
  return std::atoi(
      Probe(path, dir, {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames"}).c_str());
}

double DurationSeconds(const std::string& path, const std::string& dir) {
  return std::atof(Probe(path, dir, {"-show_entries", "format=duration"}).c_str());
}

// The options x264 wrote into its SEI, by key ("ref" → "3").
std::map<std::string, std::string> ReadX264Options(const std::string& path) {
  std::map<std::string, std::string> options;
  // The SEI rides in the first picture, at the start of the media data (after the index
  // when that comes first). Only the head is read: a child's peak memory counts this
  // process's peak, so reading a whole output would raise every later figure.
  const std::string data = ReadHead(path, 8 << 20);
  const size_t at = data.find("x264 - core");
  if (at == std::string::npos) return options;
  const size_t from = data.find("options: ", at);
  if (from == std::string::npos) return options;
  size_t end = from + 9;
  while (end < data.size() && data[end] >= ' ' && data[end] < 127) ++end;
  std::istringstream words(data.substr(from + 9, end - from - 9));
  std::string word;
  while (words >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) options[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return options;
}

// The preset follows from the sub-pixel refinement, which differs for each of them.
std::string PresetOf(const std::map<std::string, std::string>& x264) {
  static const char* const kBySubme[] = {"ultrafast", "superfast", "veryfast", "", "faster", "", "fast", "medium",
                                         "slow",      "slower",    "veryslow", "placebo"};
  const auto it = x264.find("subme");
  const int subme = it == x264.end() ? -1 : std::atoi(it->second.c_str());
  return subme >= 0 && subme < 12 ? kBySubme[subme] : "";
}

std::string Get(const std::map<std::string, std::string>& m, const std::string& key) {
  const auto it = m.find(key);
  return it == m.end() ? "" : it->second;
}

// Keys that differ between two x264 option sets, besides the thread counts, which
// each encoder chooses for the machine.
std::string X264Differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string diff;
  std::map<std::string, std::string> all = a;
  all.insert(b.begin(), b.end());
  for (const auto& [key, value] : all) {
    if (key == "threads" || key == "lookahead_threads" || key == "sliced_threads") continue;
    if (Get(a, key) != Get(b, key)) diff += " " + key + "=" + Get(a, key) + "/" + Get(b, key);
  }
  return diff;
}

// Mean PSNR (all planes) of an output's frames against the clip's.
double MeanPsnr(const std::string& output, const std::string& clip, const std::string& dir) {
  const std::string log = dir + "/psnr.log";
  std::remove(log.c_str());
  Spawn({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", output, "-i", clip, "-lavfi",
         "[0:v][1:v]psnr=stats_file=" + log, "-f", "null", "-"});
  std::ifstream in(log);
  std::string line;
  double sum = 0;
  int count = 0;
  while (std::getline(in, line)) {
    const size_t at = line.find("psnr_avg:");
    if (at == std::string::npos) continue;
    const double v = std::atof(line.c_str() + at + 9);
    sum += std::isfinite(v) ? std::min(v, 100.0) : 100.0;
    ++count;
  }
  return count ? sum / count : 0;
}

std::string LoadAverage() {
  std::string s = ReadAll("/proc/loadavg");
  return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

long ResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Resident memory by kind, from the process's mappings: "anon" (heap, buffers, stacks)
// and "files" (mapped libraries and data), and the three mapped files holding most.
std::string MemorySplit() {
  std::ifstream in("/proc/self/smaps");
  std::string line, name;
  std::map<std::string, long> byFile;
  long anon = 0, files = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
      // "start-end perms offset dev inode [path]": the path is the sixth field.
      std::istringstream fields(line);
      std::string skip;
      for (int i = 0; i < 5; ++i) fields >> skip;
      name.clear();
      fields >> name;
      continue;
    }
    if (line.compare(0, 4, "Rss:") != 0) continue;
    const long kb = std::atol(line.c_str() + 4);
    if (!name.empty() && name[0] == '/') {
      files += kb;
      byFile[name.substr(name.rfind('/') + 1)] += kb;
    } else {
      anon += kb;
    }
  }
  std::vector<std::pair<long, std::string>> top;
  for (const auto& [file, kb] : byFile) top.emplace_back(kb, file);
  std::sort(top.rbegin(), top.rend());
  std::string text = "anon=" + std::to_string(anon / 1024) + " files=" + std::to_string(files / 1024);
  for (size_t i = 0; i < top.size() && i < 3; ++i) text += " " + top[i].second + ":" + std::to_string(top[i].first / 1024);
  return text;
}

long PeakResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
  return 0;
}

std::string SelfPath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// ---- the job, in a child process of its own (so its time and memory include its start) ----

// job_benchmark --job PROJECT OUTPUT PRESET CRF_TENTHS IN_FLIGHT: prints the start-up and the time
// split as "key=value" lines.
int RunJob(char** argv) {
  const auto processStart = TClock::now();
  LeakReportDisabled = true;
  InitLibraries();
  const double initSeconds = Seconds(processStart);
  const long initKb = ResidentKb();
  const std::string project = argv[0], output = argv[1], preset = argv[2];
  const int crfTenths = std::atoi(argv[3]);
  FramesInFlightLimit = std::atoi(argv[4]);
  auto job = MakeRef<TKroEncoder>();
  // The job is waited on as the program waits on it: woken when it ends, not polled.
  struct TWaker : TJobWaker {
    std::mutex Lock;
    std::condition_variable Woken;
    void Wake() override {
      std::lock_guard<std::mutex> hold(Lock);
      Woken.notify_all();
    }
  };
  auto waker = MakeRef<TWaker>();
  job->Waker = waker;
  const auto setupStart = TClock::now();
  TEncodeJobParams settings;
  settings.ProjectFile = UTF8ToUnicode(project);
  settings.OutputFile = UTF8ToUnicode(output);
  settings.VideoEncoder = u"libx264";
  settings.AudioEncoder = u"aac";
  settings.ExtraOptions = u"-preset " + UTF8ToUnicode(preset);
  settings.QualityOption = u"-crf";
  settings.FrameSize = TSize{1920, 1080};
  settings.VideoRate = crfTenths;
  settings.FrameRateNum = 30;
  settings.FrameRateDen = 1;
  settings.AudioBitRate = 128;
  settings.AudioSampleRate = 44100;
  settings.QualityMode = true;
  if (!job->Encode2(settings)) {
    std::fprintf(stderr, "the job did not start: %s\n", UnicodeToUTF8(job->FailureMessage()).c_str());
    return 1;
  }
  const double setupSeconds = Seconds(setupStart);
  const long setupKb = ResidentKb();
  const std::string setupMemory = MemorySplit();
  {
    std::unique_lock<std::mutex> hold(waker->Lock);
    // The time limit only guards against a wake missed between the look and the wait.
    while (!job->IsFinished()) waker->Woken.wait_for(hold, std::chrono::milliseconds(200));
  }
  const double jobSeconds = Seconds(setupStart);
  const std::string endMemory = MemorySplit();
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
  std::printf("init=%.3f init_rss=%ld setup=%.3f setup_rss=%ld job=%.3f\n", initSeconds, initKb / 1024,
              setupSeconds, setupKb / 1024, jobSeconds);
  TFFEncoder* encoder = job->Encoder();
  std::printf("x264=%.0f audio=%.0f mux=%.0f writer_wait=%.0f\n", encoder ? encoder->VideoCodecMs : 0.0,
              encoder ? encoder->AudioMs : 0.0, encoder ? encoder->MuxMs : 0.0, encoder ? encoder->WriterWaitMs : 0.0);
  std::printf("render=%.0f draw=%.0f readback=%.0f put_wait=%.0f worker=%.0f frame_wait=%.0f pack=%.0f\n",
              renderer->RenderMs, drawMs, readBackMs, renderer->PutWaitMs, job->WorkerMs(), job->FrameWaitMs(),
              job->PackMs());
  // The device's work per frame, and which output passes the frames took.
  int framesDrawn = 0, folded = 0, ownSamples = 0, planar = 0;
  if (renderer->Transform && renderer->Transform->Is<TKroVideoTransform>()) {
    auto* t = static_cast<TKroVideoTransform*>(renderer->Transform);
    framesDrawn = t->FramesDrawn;
    if (t->Proxy && t->Proxy->Wrapper && t->Proxy->Wrapper->Is<T3DWrapper>()) {
      auto* w = static_cast<T3DWrapper*>(t->Proxy->Wrapper.Get());
      folded = w->FoldedFrames;
      ownSamples = w->SameMatrixFrames;
      planar = w->PlanarFrames;
    }
  }
  const platform::TD3D11Counters counters = platform::D3D11Counters();
  std::printf("frames_drawn=%d draws=%llu readbacks=%llu folded=%d own_samples=%d planar=%d\n", framesDrawn,
              static_cast<unsigned long long>(counters.Draws), static_cast<unsigned long long>(counters.ReadBacks),
              folded, ownSamples, planar);
  std::printf("peak_rss=%ld\n", PeakResidentKb() / 1024);
  std::printf("setup_memory: %s\n", setupMemory.c_str());
  std::printf("end_memory: %s\n", endMemory.c_str());
  std::fflush(stdout);
  job = nullptr;
  FinalizeLibraries();
  return 0;
}

std::map<std::string, double> ParseFigures(const std::string& text) {
  std::map<std::string, double> figures;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) figures[word.substr(0, eq)] = std::atof(word.c_str() + eq + 1);
  }
  return figures;
}

// job_benchmark --decode CLIP FRAMES: decoding alone, as the job decodes. The slide
// host asks for hardware decoding where there is some and for the decoder's own
// threads; frame by frame as its extractor reads them, each copied into planes of 8-bit
// YUV 4:2:0 as the drawing side takes them.
int RunDecode(char** argv) {
  LeakReportDisabled = true;
  InitLibraries();
  const std::string clip = argv[0];
  const int expected = std::atoi(argv[1]);
  TStream* stream = TFileStream::CreateAndOpen(UTF8ToUnicode(clip), 0x80000000u, 7, 3);
  TVideoOpenOptions options;
  options.UseHardware = 1;
  options.MultiThreaded = 1;
  Ref<TVideoSource> source = Ref<TVideoSource>::Adopt(OpenVideoSourceEx(stream, true, UTF8ToUnicode(clip), options));
  auto* frames = source && source->Is<TFrameSource>() ? static_cast<TFrameSource*>(source.Get()) : nullptr;
  Ref<TSimpleYUV> picture =
      MakeRef<TSimpleYUV>(source ? std::max(1, source->Params.Width) : 1, source ? std::max(1, source->Params.Height) : 1);
  TFrameInfo info;
  int decoded = 0;
  while (frames && decoded < expected && frames->ReadFrame(decoded, info) && frames->CopyToImage(picture.Get()))
    ++decoded;
  source = nullptr;
  picture = nullptr;
  FinalizeLibraries();
  if (decoded == expected) return 0;
  std::fprintf(stderr, "decoding alone stopped after %d frames\n", decoded);
  return 1;
}

// ---- the comparison ----

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One side's runs: wall and processor time of each, and its peak memory.
struct TSide {
  std::vector<double> Times, Cpus;
  long MaxRssKb = 0;
  void Take(const TChild& c) {
    Times.push_back(c.Seconds);
    if (c.CpuSeconds > 0) Cpus.push_back(c.CpuSeconds);
    MaxRssKb = std::max(MaxRssKb, c.MaxRssKb);
  }
  bool Empty() const { return Times.empty(); }
  double Best() const { return Times.empty() ? 0 : *std::min_element(Times.begin(), Times.end()); }
  double Mid() const { return Median(Times); }
  double BestCpu() const { return Cpus.empty() ? 0 : *std::min_element(Cpus.begin(), Cpus.end()); }
  double MidCpu() const { return Median(Cpus); }
};

// Several runs one after the other counted as one: times and processor times add up,
// the peak is the highest.
struct TSum {
  TChild Total;
  bool Failed = false;
  void Add(const TChild& c) {
    Failed = Failed || c.Code != 0;
    Total.Seconds += c.Seconds;
    Total.CpuSeconds += c.CpuSeconds;
    Total.MaxRssKb = std::max(Total.MaxRssKb, c.MaxRssKb);
    Total.Code = Failed ? 1 : 0;
  }
};

// A clip with grain and stereo sound, made once and kept between runs.
bool MakeClip(const std::string& clip, int seconds, int width, int height, int seed = 0) {
  if (FileBytes(clip) > 0) return true;
  std::printf("making %s (%d s %dx%d 30 fps with grain and stereo sound)...\n", clip.c_str(), seconds, width, height);
  std::fflush(stdout);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const TChild made = Spawn({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc2=size=" + size + ":rate=30", "-f", "lavfi", "-i",
                             "sine=frequency=" + std::to_string(440 + 20 * seed) + ":sample_rate=48000", "-t",
                             std::to_string(seconds), "-vf", "noise=alls=20:allf=t,hue=h=" + std::to_string(seed * 25),
                             "-ac", "2", "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p",
                             "-c:a", "aac", clip + ".part.mp4"});
  return made.Code == 0 && std::rename((clip + ".part.mp4").c_str(), clip.c_str()) == 0;
}

// The ffmpeg arguments that give x264 the settings of the SEI.
std::vector<std::string> X264Arguments(const std::map<std::string, std::string>& x264, const std::string& profile) {
  std::vector<std::string> args{"-c:v", "libx264", "-preset", PresetOf(x264)};
  const std::string rc = Get(x264, "rc");
  if (rc == "crf") args.insert(args.end(), {"-crf", Get(x264, "crf")});
  args.insert(args.end(), {"-bf", Get(x264, "bframes"), "-refs", Get(x264, "ref"), "-g", Get(x264, "keyint"),
                           "-keyint_min", Get(x264, "keyint_min")});
  // A rate cap (the level's, at large frames).
  if (!Get(x264, "vbv_maxrate").empty())
    args.insert(args.end(), {"-maxrate", Get(x264, "vbv_maxrate") + "k", "-bufsize", Get(x264, "vbv_bufsize") + "k"});
  if (!profile.empty()) {
    std::string p = profile;
    std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (p == "high" || p == "main" || p == "baseline") args.insert(args.end(), {"-profile:v", p});
  }
  return args;
}

std::vector<std::string> AudioArguments(const std::string& output, const std::string& dir) {
  const std::string codec = Probe(output, dir, {"-select_streams", "a:0", "-show_entries", "stream=codec_name"});
  if (codec.empty()) return {"-an"};
  const std::string rate = Probe(output, dir, {"-select_streams", "a:0", "-show_entries", "stream=sample_rate"});
  const std::string channels = Probe(output, dir, {"-select_streams", "a:0", "-show_entries", "stream=channels"});
  const long bits = std::atol(Probe(output, dir, {"-select_streams", "a:0", "-show_entries", "stream=bit_rate"}).c_str());
  std::vector<std::string> args{"-c:a", codec, "-ar", rate, "-ac", channels};
  // The stream's measured rate, to the nearest 8 kbit/s the encoder was asked for.
  if (bits > 0) args.insert(args.end(), {"-b:a", std::to_string((bits + 4000) / 8000 * 8) + "k"});
  return args;
}

// ---- where the processor time goes: perf samples of one run, by stage ----

// The stage a sample belongs to, by its library and function.
std::string StageOf(const std::string& dso, const std::string& sym) {
  auto has = [](const std::string& text, const char* part) { return text.find(part) != std::string::npos; };
  if (has(dso, "libx264")) return "x264";
  if (has(dso, "libavcodec")) {
    // A library without symbols tells its decoders from its encoders by nothing.
    if (sym.find("0x") != std::string::npos) return "libavcodec (decode, sound)";
    if (has(sym, "aac") || has(sym, "psy") || has(sym, "mdct") || has(sym, "quantiz") || has(sym, "sbr") ||
        has(sym, "tns") || has(sym, "lpc") || has(sym, "imdct") || has(sym, "ff_sine") || has(sym, "kbd"))
      return "audio";
    return "decode";
  }
  if (has(dso, "libswresample")) return "audio";
  if (has(dso, "libavformat")) return "demux and mux";
  if (has(dso, "libswscale") || has(dso, "libavutil")) return "hand-over and packing";
  if (has(dso, "kernel")) return "kernel";
  if (has(dso, "libgallium") || has(dso, "swrast") || has(dso, "libLLVM") || has(dso, "libGL") || has(dso, "libEGL") ||
      has(dso, "libglapi") || has(dso, "dri"))
    return "drawing (GL)";
  if (has(dso, "libc.so") || has(dso, "libc-") || has(dso, "libstdc++") || has(dso, "libm."))
    return has(sym, "memcpy") || has(sym, "memmove") || has(sym, "memset") ? "hand-over and packing"
                                                                           : "C library (memory, threads)";
  if (has(dso, "job_benchmark") || has(dso, "quorvane")) return "ours: set-up, check, render, packing";
  if (has(dso, "ld-linux")) return "set-up (loading)";
  return "other libraries";
}

// Runs the command under perf, then splits its processor time by stage. Empty without
// a working perf.
std::map<std::string, double> ProfileStages(const std::vector<std::string>& command, const std::string& dir,
                                            const std::vector<std::string>& env, double& cpuSeconds,
                                            std::map<std::string, double>* threads = nullptr) {
  std::map<std::string, double> stages;
  const std::string data = dir + "/perf.data", report = dir + "/perf.txt";
  std::vector<std::string> args{"perf", "record", "-q", "-F", "499", "-o", data, "--"};
  args.insert(args.end(), command.begin(), command.end());
  const TChild run = Spawn(args, dir + "/perf-out.txt", env, dir + "/perf-err.txt");
  cpuSeconds = run.CpuSeconds;
  if (run.Code != 0) return stages;
  Spawn({"perf", "report", "-i", data, "--stdio", "--no-children", "-q", "--sort", "dso,sym", "--percent-limit", "0"},
        report, {}, dir + "/perf-report-err.txt");
  std::ifstream in(report);
  std::string line;
  double total = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string percent, dso, kind;
    if (!(words >> percent >> dso >> kind) || percent.empty() || percent.back() != '%') continue;
    std::string sym;
    std::getline(words, sym);
    const double share = std::atof(percent.c_str());
    stages[StageOf(dso, sym)] += share;
    total += share;
  }
  if (total <= 0) return {};
  for (auto& [stage, share] : stages) share = share / total * cpuSeconds;
  if (threads) {
    // The same samples by thread name.
    Spawn({"perf", "report", "-i", data, "--stdio", "--no-children", "-q", "--sort", "comm", "--percent-limit", "0"},
          report, {}, dir + "/perf-report-err.txt");
    std::ifstream byThread(report);
    while (std::getline(byThread, line)) {
      std::istringstream words(line);
      std::string percent, comm;
      if (!(words >> percent) || percent.empty() || percent.back() != '%') continue;
      std::getline(words, comm);
      comm.erase(0, comm.find_first_not_of(' '));
      (*threads)[comm] += std::atof(percent.c_str()) / 100 * cpuSeconds;
    }
  }
  return stages;
}

void PrintStages(const char* side, const std::map<std::string, double>& stages, double cpuSeconds) {
  if (stages.empty()) {
    std::printf("processor time by stage, %s: no perf samples\n", side);
    return;
  }
  std::vector<std::pair<double, std::string>> sorted;
  for (const auto& [stage, seconds] : stages) sorted.emplace_back(seconds, stage);
  std::sort(sorted.rbegin(), sorted.rend());
  std::string text;
  for (const auto& [seconds, stage] : sorted) {
    char part[128];
    std::snprintf(part, sizeof(part), "%s%s %.1f s", text.empty() ? "" : ", ", stage.c_str(), seconds);
    text += part;
  }
  std::printf("processor time by stage, %s (%.1f s, perf samples): %s\n", side, cpuSeconds, text.c_str());
}

// One round of the two sides: each goes first in every other round, so that neither
// keeps the warmer caches. Each run is taken into its side; false (with the reason told)
// as soon as one fails. tookOurs, when given, sees each run of ours once taken.
bool RunRound(int round, const std::function<TChild()>& runRef, TSide& ref, const std::function<TChild()>& runOurs,
              TSide& ours, const std::string& oursNote, const std::function<void(const TChild&)>& tookOurs = {}) {
  auto refTurn = [&]() {
    const TChild r = runRef();
    if (r.Code != 0) std::fprintf(stderr, "the ffmpeg tool failed\n");
    if (r.Code == 0) ref.Take(r);
    return r.Code == 0;
  };
  auto ourTurn = [&]() {
    const TChild o = runOurs();
    if (o.Code != 0) std::fprintf(stderr, "our conversion failed (exit %d)%s\n", o.Code, oursNote.c_str());
    if (o.Code != 0) return false;
    if (tookOurs) tookOurs(o);
    ours.Take(o);
    return true;
  };
  return round % 2 == 0 ? refTurn() && ourTurn() : ourTurn() && refTurn();
}

// One clip of a comparison, with its expected frames and its two outputs.
struct TClipCase {
  std::string Clip, Raw, Ours, Reference;
};

// job_benchmark --large-frame [SIDE] [--rounds N]: the peak memory of a small clip (2 s,
// 320x240, 30 fps, with grain and sound) converted the user's way into a SIDE x SIDE frame
// (4096 by default): a task made by qv_make_task whose item size is set to SIDE x SIDE,
// run by quorvane -TaskListMode; the picture is fitted in, with bars above and below.
// Against it the ffmpeg tool makes the same frame (scaled and padded) with the x264
// settings read from our output and its sound settings. Each side runs N times (2) in
// turns after a first run of ours; the highest peak of each counts. Prints the peaks
// and, last, ratio= our peak / the tool's (lower is better). Mind the machine: at 8192
// each side takes many gigabytes.
int RunLargeFrame(int side, int rounds) {
  LeakReportDisabled = true;
  InitLibraries();
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-job-benchmark";
  Spawn({"mkdir", "-p", dir});
  const int seconds = 2, width = 320, height = 240;
  const std::string clip = dir + "/grain2-240p-crf23.mp4";
  if (!MakeClip(clip, seconds, width, height)) {
    std::fprintf(stderr, "cannot make the clip\n");
    return 1;
  }
  const std::string ours = dir + "/large-ours.mp4", reference = dir + "/large-reference.mp4";
  const std::string config = dir + "/large-config", outFolder = dir + "/large-out", log = dir + "/large-program.log";
  const std::vector<std::string> env{"XDG_CONFIG_HOME=" + config};
  const std::string self = SelfPath(), buildDir = FolderOf(FolderOf(FolderOf(self)));
  const std::string program = buildDir + "/dist/KroX/Main/quorvane", makeTask = buildDir + "/app/qv_make_task";
  const std::string sideText = std::to_string(side);
  int64_t estimate = 0;
  // The task of the clip with the item size set, as the converter window sets it.
  auto prepare = [&]() -> std::string {
    std::remove(ours.c_str());
    Spawn({"rm", "-rf", config, outFolder});
    Spawn({"mkdir", "-p", config, outFolder});
    const std::string made = dir + "/large-task.txt";
    if (Spawn({makeTask, "--program-folder", FolderOf(program), "--output-folder", outFolder, "--", clip}, made, env)
            .Code != 0)
      return "";
    std::istringstream lines(ReadAll(made));
    std::string task, output;
    std::getline(lines, task);
    std::getline(lines, output);
    const std::u16string taskData = UTF8ToUnicode(task + "/TaskData");
    Ref<TIniFile> data = MakeRef<TIniFile>();
    if (!data->LoadFromFile(taskData)) return "";
    TIniObject* size = TIniList::FindObject(data->FindSection(u"file1"), u"Resolution");
    if (!size) return "";
    size->GetValue(u"value")->SetString(UTF8ToUnicode(sideText + "x" + sideText));
    if (!data->SaveToFile(taskData)) return "";
    // What the job will be set up with, for its own estimate of its peak.
    const std::u16string taskFolder = UTF8ToUnicode(task);
    Ref<TTaskData> parsed = MakeRef<TTaskData>(ExtractFileDir(taskFolder), ExtractFileName(taskFolder));
    estimate = EstimateJobMemory(
        MakeEncodeJobParams(parsed->JobFields(u"p.kro", 0, TSize{side, side}), u"p.kro", UTF8ToUnicode(output)),
        seconds * 30);
    return output;
  };
  auto runOurs = [&]() {
    const std::string output = prepare();
    if (output.empty()) return TChild{};
    TChild c = Spawn({program, "-TaskListMode"}, "", env, log);
    if (c.Code == 0 && std::rename(output.c_str(), ours.c_str()) != 0) c.Code = -1;
    return c;
  };
  std::printf("processors=%d load average before=%s\n", GetUsableProcessorCount(), LoadAverage().c_str());
  std::fflush(stdout);
  const TChild first = runOurs();
  if (first.Code != 0) {
    std::fprintf(stderr, "our conversion failed (exit %d); see %s\n", first.Code, log.c_str());
    return 1;
  }
  const std::map<std::string, std::string> x264 = ReadX264Options(ours);
  if (x264.empty() || PresetOf(x264).empty()) {
    std::fprintf(stderr, "our output holds no x264 settings that name a preset\n");
    return 1;
  }
  std::vector<std::string> args{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", clip};
  const size_t given = args.size();
  // The picture as the job places it: fitted into the frame by its shape, centred.
  const int pictureHeight = std::min(side, side * height / width / 2 * 2);
  args.insert(args.end(), {"-vf", "scale=" + sideText + ":" + std::to_string(pictureHeight) + ",pad=" + sideText +
                                       ":" + sideText + ":0:" + std::to_string((side - pictureHeight) / 4 * 2)});
  const std::vector<std::string> video =
      X264Arguments(x264, Probe(ours, dir, {"-select_streams", "v:0", "-show_entries", "stream=profile"}));
  const std::vector<std::string> audio = AudioArguments(ours, dir);
  args.insert(args.end(), video.begin(), video.end());
  args.insert(args.end(), {"-pix_fmt", "yuv420p"});
  args.insert(args.end(), audio.begin(), audio.end());
  args.push_back(reference);
  std::string settings;
  for (size_t i = given; i + 1 < args.size(); ++i) settings += " " + args[i];
  std::printf("ffmpeg given:%s\n", settings.c_str());
  TSide our, ref;
  our.Take(first);
  for (int round = 0; round < rounds; ++round) {
    if (!RunRound(round, [&]() { return Spawn(args); }, ref, runOurs, our, "; see " + log)) return 1;
    std::printf("round %d: ffmpeg %.1f s, max RSS %ld MB; ours %.1f s, max RSS %ld MB\n", round + 1, ref.Times.back(),
                ref.MaxRssKb / 1024, our.Times.back(), our.MaxRssKb / 1024);
    std::fflush(stdout);
  }
  const int expected = seconds * 30;
  const int ourFrames = CountFrames(ours, dir), refFrames = CountFrames(reference, dir);
  const std::string differences = X264Differences(x264, ReadX264Options(reference));
  std::printf("%d s %dx%d clip into %dx%d frames: ffmpeg %ld MB, ours %ld MB at the peak (highest of %zu and %zu "
              "runs); load average after=%s\n",
              seconds, width, height, side, side, ref.MaxRssKb / 1024, our.MaxRssKb / 1024, ref.Times.size(),
              our.Times.size(), LoadAverage().c_str());
  std::printf("the job's own estimate of its peak (beyond the program's start): %lld MB\n",
              static_cast<long long>(estimate >> 20));
  std::printf("frames: ffmpeg=%d ours=%d (expected %d)\n", refFrames, ourFrames, expected);
  FinalizeLibraries();
  if (ourFrames != expected || refFrames != expected) {
    std::printf("an output lacks frames: no ratio\n");
    return 1;
  }
  if (!differences.empty()) {
    std::printf("the x264 settings differ (ours/ffmpeg):%s: no ratio\n", differences.c_str());
    return 1;
  }
  std::printf("ratio=%.2f\n", ref.MaxRssKb ? double(our.MaxRssKb) / double(ref.MaxRssKb) : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 7 && std::strcmp(argv[1], "--job") == 0) return RunJob(argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "--large-frame") == 0) {
    int side = 4096, rounds = 2;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
        rounds = std::max(1, std::atoi(argv[++i]));
      else
        side = std::atoi(argv[i]);
    }
    if (side < 16 || side > 16384) {
      std::fprintf(stderr, "the frame side must be 16 to 16384\n");
      return 2;
    }
    return RunLargeFrame(side, rounds);
  }
  if (argc >= 4 && std::strcmp(argv[1], "--decode") == 0) return RunDecode(argv + 2);

  bool usersPath = false, batch = false, profile = false;
  int seconds = 0, rounds = 5, stageRounds = -1, inFlight = TFrameTransform::MaxFramesInFlight;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--users-path") == 0)
      usersPath = true;
    else if (std::strcmp(argv[i], "--batch") == 0)
      batch = true;
    else if (std::strcmp(argv[i], "--profile") == 0)
      profile = true;
    else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--stage-rounds") == 0 && i + 1 < argc)
      stageRounds = std::max(0, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--one-at-a-time") == 0)
      inFlight = 1;
    else
      seconds = std::max(1, std::atoi(argv[i]));
  }
  // The batch goes the user's way too, with twelve short clips in one task.
  if (batch) usersPath = true;
  if (seconds == 0) seconds = batch ? 3 : usersPath ? 30 : 20;
  const int width = batch ? 1280 : 1920, height = batch ? 720 : 1080, clipCount = batch ? 12 : 1;
  const std::string frameSize = std::to_string(width) + "x" + std::to_string(height);
  LeakReportDisabled = true;
  InitLibraries();

  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-job-benchmark";
  Spawn({"mkdir", "-p", dir});
  const std::string mode = batch ? "batch" : usersPath ? "users" : "job";
  std::vector<TClipCase> cases;
  for (int i = 0; i < clipCount; ++i) {
    TClipCase c;
    const std::string tag = batch ? "batch" + std::to_string(i + 1) + "-" : "";
    c.Clip = dir + "/" + tag + "grain" + std::to_string(seconds) + "-" + std::to_string(height) + "p-crf23.mp4";
    if (!MakeClip(c.Clip, seconds, width, height, i)) {
      std::fprintf(stderr, "cannot make the clip\n");
      return 1;
    }
    c.Raw = dir + "/" + tag + "decoded" + std::to_string(seconds) + "-" + std::to_string(height) + "p.yuv";
    c.Ours = dir + "/" + mode + "-ours" + std::to_string(i + 1) + ".mp4";
    c.Reference = dir + "/" + mode + "-reference" + std::to_string(i + 1) + ".mp4";
    cases.push_back(c);
  }
  const int expected = seconds * 30;
  const std::string self = SelfPath();
  const std::string buildDir = FolderOf(FolderOf(FolderOf(self)));
  const std::string program = buildDir + "/dist/KroX/Main/quorvane", makeTask = buildDir + "/app/qv_make_task";

  // Ours: one conversion (or one task of all the clips), timed, leaving its outputs at
  // the cases' names; the figures the job reports.
  const std::string project = dir + "/project.kro";
  if (!usersPath)
    std::ofstream(project) << "[Main]\nMinorVersion=34\nopt_scr_width=1920\nopt_scr_height=1080\n[Times]\n"
                              "opt_slidescount=1\nopt_synchpos1="
                           << seconds * 1000
                           << "\n[Slide1]\nobject container:Root\n  object Video:Video\n    ImageIndex=1\n    "
                              "FileName="
                           << cases[0].Clip << "\n    Duration=" << seconds * 1000 << "\n    Angle=0\n  end\nend\n";
  const std::string config = dir + "/config", outFolder = dir + "/users-out";
  const std::vector<std::string> usersEnv{"XDG_CONFIG_HOME=" + config};
  std::string lastFigures;
  std::vector<std::string> taskOutputs;
  // Makes the task (users' path), untimed: the task is what the user hands the program.
  auto prepareOurs = [&]() -> bool {
    for (const TClipCase& c : cases) std::remove(c.Ours.c_str());
    if (!usersPath) return true;
    Spawn({"rm", "-rf", config, outFolder});
    Spawn({"mkdir", "-p", config, outFolder});
    const std::string made = dir + "/task.txt";
    std::vector<std::string> args{makeTask, "--program-folder", FolderOf(program), "--output-folder", outFolder, "--"};
    for (const TClipCase& c : cases) args.push_back(c.Clip);
    if (Spawn(args, made, usersEnv).Code != 0) {
      std::fprintf(stderr, "qv_make_task failed\n");
      return false;
    }
    std::istringstream lines(ReadAll(made));
    std::string taskFolder, output;
    std::getline(lines, taskFolder);
    taskOutputs.clear();
    while (std::getline(lines, output))
      if (!output.empty()) taskOutputs.push_back(output);
    return taskOutputs.size() == cases.size();
  };
  auto oursCommand = [&]() -> std::vector<std::string> {
    if (!usersPath) return {self, "--job", project, cases[0].Ours, "veryfast", "230", std::to_string(inFlight)};
    return {program, "-TaskListMode"};
  };
  auto runOurs = [&]() -> TChild {
    if (!prepareOurs()) return TChild{};
    if (!usersPath) {
      const std::string figures = dir + "/figures.txt";
      TChild c = Spawn(oursCommand(), figures);
      lastFigures = ReadAll(figures);
      return c;
    }
    // The user's path: the task made with the shipped preset, run by the program itself.
    TChild c = Spawn(oursCommand(), "", usersEnv, dir + "/program.log");
    for (size_t i = 0; c.Code == 0 && i < cases.size(); ++i)
      if (std::rename(taskOutputs[i].c_str(), cases[i].Ours.c_str()) != 0) c.Code = -1;
    return c;
  };

  // The first run of ours tells which x264 settings the job uses; the ffmpeg side gets them.
  const std::string loadBefore = LoadAverage();
  std::printf("processors=%d load average before=%s; frames in flight: %d\n", GetUsableProcessorCount(),
              loadBefore.c_str(), inFlight);
  std::fflush(stdout);
  TSide ours, ref, decode, x264;
  const TChild warmOurs = runOurs();
  if (warmOurs.Code != 0) {
    std::fprintf(stderr, "our conversion failed (exit %d)%s\n", warmOurs.Code,
                 usersPath ? ("; see " + dir + "/program.log").c_str() : "");
    return 1;
  }
  const std::map<std::string, std::string> ourX264 = ReadX264Options(cases[0].Ours);
  const std::string h264Profile =
      Probe(cases[0].Ours, dir, {"-select_streams", "v:0", "-show_entries", "stream=profile"});
  if (ourX264.empty() || PresetOf(ourX264).empty()) {
    std::fprintf(stderr, "our output holds no x264 settings that name a preset\n");
    return 1;
  }
  const std::vector<std::string> videoArgs = X264Arguments(ourX264, h264Profile);
  const std::vector<std::string> audioArgs = AudioArguments(cases[0].Ours, dir);
  std::string settings;
  for (const std::string& a : videoArgs) settings += " " + a;
  for (const std::string& a : audioArgs) settings += " " + a;
  std::printf("x264 settings of ours, given to ffmpeg:%s\n", settings.c_str());

  // The ffmpeg tool, once per clip.
  auto refCommand = [&](const TClipCase& c) {
    std::vector<std::string> args{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", c.Clip};
    args.insert(args.end(), videoArgs.begin(), videoArgs.end());
    args.insert(args.end(), {"-pix_fmt", "yuv420p"});
    args.insert(args.end(), audioArgs.begin(), audioArgs.end());
    args.push_back(c.Reference);
    return args;
  };
  auto runRef = [&]() {
    TSum sum;
    for (const TClipCase& c : cases) sum.Add(Spawn(refCommand(c)));
    return sum.Total;
  };
  // The stages no conversion can skip: decoding the clip as the job decodes it, and x264
  // with the job's settings on the decoded frames.
  for (const TClipCase& c : cases)
    if (FileBytes(c.Raw) != static_cast<long long>(expected) * width * height * 3 / 2)
      Spawn({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", c.Clip, "-frames:v",
             std::to_string(expected), "-f", "rawvideo", "-pix_fmt", "yuv420p", c.Raw});
  auto runX264 = [&]() {
    TSum sum;
    for (const TClipCase& c : cases) {
      std::vector<std::string> args{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo",
                                    "-pix_fmt", "yuv420p", "-s", frameSize, "-r", "30", "-i", c.Raw};
      args.insert(args.end(), videoArgs.begin(), videoArgs.end());
      args.insert(args.end(), {"-f", "mp4", dir + "/x264-alone.mp4"});
      sum.Add(Spawn(args));
    }
    return sum.Total;
  };
  // The job's decoder, in a child of its own like the other sides: a child's peak
  // memory counts its parent's resident memory at the moment it starts, so this process
  // stays small.
  auto runDecode = [&]() {
    TSum sum;
    for (const TClipCase& c : cases) sum.Add(Spawn({self, "--decode", c.Clip, std::to_string(expected)}));
    return sum.Total;
  };

  if (runRef().Code != 0) {
    std::fprintf(stderr, "the ffmpeg tool failed\n");
    return 1;
  }
  std::map<std::string, double> bestFigures;
  std::string bestFigureText;
  double bestOurs = 1e30;
  for (int round = 0; round < rounds; ++round) {
    const bool ran = RunRound(round, runRef, ref, runOurs, ours, "", [&](const TChild& o) {
      if (o.Seconds < bestOurs) {
        bestOurs = o.Seconds;
        bestFigures = ParseFigures(lastFigures);
        bestFigureText = lastFigures;
      }
    });
    if (!ran) return 1;
    if (stageRounds < 0 || round < stageRounds) {
      const TChild d = runDecode(), x = runX264();
      if (d.Code == 0) decode.Take(d);
      if (x.Code == 0) x264.Take(x);
    }
    std::printf("round %d: ffmpeg %.2f s (%.1f s processor), ours %.2f s (%.1f s processor); load %s\n", round + 1,
                ref.Times.back(), ref.Cpus.empty() ? 0.0 : ref.Cpus.back(), ours.Times.back(),
                ours.Cpus.empty() ? 0.0 : ours.Cpus.back(), LoadAverage().c_str());
    std::fflush(stdout);
  }

  // Every output of both sides holds every frame and lasts as long as its clip.
  bool valid = true;
  long long refBytes = 0, ourBytes = 0;
  double refPsnr = 0, ourPsnr = 0;
  std::string differences;
  for (const TClipCase& c : cases) {
    const int refFrames = CountFrames(c.Reference, dir), ourFrames = CountFrames(c.Ours, dir);
    const double refDuration = DurationSeconds(c.Reference, dir), ourDuration = DurationSeconds(c.Ours, dir);
    if (cases.size() == 1 || refFrames != expected || ourFrames != expected || std::fabs(ourDuration - seconds) >= 0.1 ||
        std::fabs(refDuration - seconds) >= 0.1)
      std::printf("frames of %s: ffmpeg=%d ours=%d (expected %d); duration: ffmpeg=%.3f s ours=%.3f s\n",
                  c.Clip.substr(c.Clip.rfind('/') + 1).c_str(), refFrames, ourFrames, expected, refDuration,
                  ourDuration);
    valid = valid && refFrames == expected && ourFrames == expected && std::fabs(ourDuration - seconds) < 0.1 &&
            std::fabs(refDuration - seconds) < 0.1;
    refBytes += FileBytes(c.Reference);
    ourBytes += FileBytes(c.Ours);
    refPsnr += MeanPsnr(c.Reference, c.Clip, dir) / double(cases.size());
    ourPsnr += MeanPsnr(c.Ours, c.Clip, dir) / double(cases.size());
    if (differences.empty()) differences = X264Differences(ourX264, ReadX264Options(c.Reference));
  }
  if (batch && valid) std::printf("frames: every output of both sides holds %d frames and lasts %d s\n", expected, seconds);

  const char* title = batch ? "a batch of 12 clips in one task (qv_make_task + quorvane -TaskListMode; ffmpeg once per clip)"
                      : usersPath ? "the user's path (qv_make_task + quorvane -TaskListMode)"
                                  : "the encoding job";
  std::printf("%s, %d s %dx%d 30 fps, medians of %d rounds after a warm-up (best in brackets)\n", title, seconds, width,
              height, rounds);
  std::printf("ffmpeg: %.2f s (%.2f), %.1f fps, processor %.1f s (%.1f), max RSS %ld MB, %lld bytes, PSNR %.2f dB\n",
              ref.Mid(), ref.Best(), expected * clipCount / ref.Mid(), ref.MidCpu(), ref.BestCpu(),
              ref.MaxRssKb / 1024, refBytes, refPsnr);
  std::printf("ours:   %.2f s (%.2f), %.1f fps, processor %.1f s (%.1f), max RSS %ld MB, %lld bytes, PSNR %.2f dB\n",
              ours.Mid(), ours.Best(), expected * clipCount / ours.Mid(), ours.MidCpu(), ours.BestCpu(),
              ours.MaxRssKb / 1024, ourBytes, ourPsnr);
  std::printf("peak memory: ours/ffmpeg = %.2f\n", ref.MaxRssKb ? double(ours.MaxRssKb) / ref.MaxRssKb : 0.0);
  if (!bestFigures.empty()) {
    auto f = [&](const char* key) { return bestFigures[key]; };
    std::printf("fastest run of ours: start-up: libraries %.2f s (RSS %.0f MB), job set-up %.2f s (RSS %.0f MB)\n",
                f("init"), f("init_rss"), f("setup"), f("setup_rss"));
    std::printf("render thread: %.0f ms rendering (drawing with uploads %.0f, read-back wait %.0f, choosing "
                "slides and waiting for decoded frames %.0f), %.0f ms waiting for a pool slot\n",
                f("render"), f("draw"), f("readback"), f("render") - f("draw") - f("readback"), f("put_wait"));
    std::printf("encoder thread: %.0f ms in all, %.0f ms waiting for frames, %.0f ms packing, %.0f ms x264, %.0f ms "
                "else\n",
                f("worker"), f("frame_wait"), f("pack"), f("x264"),
                f("worker") - f("frame_wait") - f("pack") - f("x264"));
    std::printf("writer thread: %.0f ms sound (reading, resampling, encoding), %.0f ms muxing, %.0f ms waiting for "
                "video packets\n",
                f("audio"), f("mux"), f("writer_wait"));
    // A frame taken as the clip's planes counts among the frames made but is not drawn.
    const double onDevice = f("frames_drawn") - f("planar");
    std::printf("device: %.0f frames made, %.0f of them handed on as the clip's own planes without the device; %.0f "
                "drawn, with %.2f draws and %.2f read-backs each; output pass over the held video: %.0f frames, %.0f "
                "of them writing the video's own YUV\n",
                f("frames_drawn"), f("planar"), onDevice, f("draws") / std::max(1.0, onDevice),
                f("readbacks") / std::max(1.0, onDevice), f("folded"), f("own_samples"));
    std::printf("our job's own peak RSS: %.0f MB\n", f("peak_rss"));
    auto line = [&](const std::string& key) {
      const size_t at = bestFigureText.find(key);
      return at == std::string::npos ? std::string()
                                     : bestFigureText.substr(at + key.size(),
                                                             bestFigureText.find('\n', at) - at - key.size());
    };
    std::printf("resident after set-up: %s\n", line("setup_memory: ").c_str());
    std::printf("resident at the end: %s\n", line("end_memory: ").c_str());
  }
  // Decoding and x264 share the processors: with all of them busy all the time, no
  // conversion can take less than the two stages' processor time spread over them.
  const int processors = std::max(1, GetUsableProcessorCount());
  const double floor = (decode.MidCpu() + x264.MidCpu()) / processors;
  if (!decode.Empty() && !x264.Empty()) {
    std::printf("decode alone (as the job decodes): %.2f s (%.2f), processor %.1f s; x264 alone on the decoded "
                "frames: %.2f s (%.2f), processor %.1f s; in %zu rounds\n",
                decode.Mid(), decode.Best(), decode.MidCpu(), x264.Mid(), x264.Best(), x264.MidCpu(),
                x264.Times.size());
    std::printf("floor: decode and x264 on %d processors take at least %.2f s\n", processors, floor);
  }

  if (profile) {
    // One more run of each side under perf: where the processor time goes.
    double ourCpu = 0, refCpu = 0;
    std::map<std::string, double> ourStages;
    std::map<std::string, double> ourThreads;
    if (prepareOurs())
      ourStages = ProfileStages(oursCommand(), dir, usersPath ? usersEnv : std::vector<std::string>{}, ourCpu,
                                &ourThreads);
    std::map<std::string, double> refStages, refThreads;
    if (cases.size() == 1) {
      refStages = ProfileStages(refCommand(cases[0]), dir, {}, refCpu, &refThreads);
    } else {
      for (const TClipCase& c : cases) {
        double cpu = 0;
        for (const auto& [stage, seconds] : ProfileStages(refCommand(c), dir, {}, cpu)) refStages[stage] += seconds;
        refCpu += cpu;
      }
    }
    PrintStages("ours", ourStages, ourCpu);
    PrintStages("ffmpeg", refStages, refCpu);
    PrintStages("ours, by thread name", ourThreads, ourCpu);
    if (!refThreads.empty()) PrintStages("ffmpeg, by thread name", refThreads, refCpu);
  }

  const std::string loadAfter = LoadAverage();
  std::printf("load average: before %s, after %s\n", loadBefore.c_str(), loadAfter.c_str());
  if (!valid) std::printf("an output lacks frames or has the wrong duration: no ratio\n");
  if (!differences.empty()) {
    std::printf("the x264 settings differ (ours/ffmpeg):%s: no ratio\n", differences.c_str());
    valid = false;
  }
  const double sizeRatio = refBytes > 0 ? double(ourBytes) / double(refBytes) : 0;
  const bool equalQuality = std::fabs(ourPsnr - refPsnr) <= 0.5 && std::fabs(sizeRatio - 1) <= 0.10;
  if (valid && !equalQuality)
    std::printf("not equal quality (PSNR %+.2f dB, size %+.1f %% against ffmpeg's; allowed 0.5 dB and 10 %%): no "
                "ratio\n",
                ourPsnr - refPsnr, (sizeRatio - 1) * 100);
  if (valid && !decode.Empty() && !x264.Empty()) {
    std::printf("limit_ratio=%.2f\n", std::max(decode.Mid(), x264.Mid()) / ours.Mid());
    std::printf("floor_ratio=%.2f\n", floor / ours.Mid());
  }
  if (valid && !ours.Cpus.empty() && !ref.Cpus.empty()) std::printf("cpu_ratio=%.2f\n", ref.MidCpu() / ours.MidCpu());
  if (valid && equalQuality) std::printf("ratio=%.2f\n", ref.Mid() / ours.Mid());
  FinalizeLibraries();
  return valid && equalQuality ? 0 : 1;
}

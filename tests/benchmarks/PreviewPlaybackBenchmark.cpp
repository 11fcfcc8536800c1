// Live preview against the reference player: a 20 s 1920x1080 30 fps clip with grain
// and a tone, played once through the preview panel (TVCViewerPanel::ShowClip) in a
// 1920x1080 window and once through ffplay -autoexit at the same size, both under one
// Xvfb on this machine's GL, sound to SDL's disk driver. Prints the frames each drew,
// ours' frames never drawn after the first second, where our time per frame goes, the
// load average, and last ratio= (our source frames drawn / ffplay's).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/App.h"
#include "app/ViewerPanel.h"
#include "controls/DrawFormServices.h"
#include "controls/FormServices.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "playback/KroEngine.h"
#include "playback/ShowViewer.h"
#include "render3d/Dev3DDrawer.h"
#include "scene/KroSlide.h"
#include "media/VideoExtractor.h"
#include "scene/KroVideo.h"
#include "scene/SlideProducer.h"
#include "shell/Application.h"
#include "shell/DrawForms.h"
#include "shell/WinForms.h"

using namespace qv;

namespace {

constexpr int kFrames = 600;
using TClock = std::chrono::steady_clock;

double MsSince(TClock::time_point t) {
  return std::chrono::duration<double, std::milli>(TClock::now() - t).count();
}

int Run(const std::string& command) { return std::system(command.c_str()); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

long FileSize(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? long(st.st_size) : 0;
}

// The clip frame the slide's video shows, -1 when none.
int32_t DrawnFrame(TKroEngine* engine) {
  const TSlidesCache* slides = engine->CurrentSlides();
  if (!slides || slides->Count == 0 || !slides->Slides[0]->Slide) return -1;
  TKroObject* slide = slides->Slides[0]->Slide;
  for (int32_t i = 0; i < slide->GetChildCount(); ++i)
    if (auto* video = dynamic_cast<TKroVideo*>(slide->GetChild(i)); video && video->Wrapper && video->Wrapper->Frames[0])
      return video->Wrapper->Frames[0]->Info.Index;
  return -1;
}

// The byte offset of the first 16-bit sample louder than quiet noise, -1 when none.
long FirstSoundByte(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  int16_t buffer[4096];
  long at = 0;
  size_t n = 0;
  while ((n = std::fread(buffer, sizeof(int16_t), 4096, f)) > 0) {
    for (size_t i = 0; i < n; ++i)
      if (std::abs(int(buffer[i])) > 64) {
        std::fclose(f);
        return (at + long(i) * 2) / 4 * 4;
      }
    at += long(n) * 2;
  }
  std::fclose(f);
  return -1;
}

// The sound device's output: 16-bit stereo at 44100 a second, written to the disk
// driver's file as the device consumes it.
constexpr double kSoundBytesPerMs = 44100.0 * 2 * 2 / 1000;

struct TOurRun {
  TVCViewerPanel* Panel = nullptr;
  std::set<int32_t> Drawn;
  std::vector<std::pair<double, int32_t>> Samples;  // play time (ms), frame index
  // Each drawn frame with the size of the sound file by then: the device writes what
  // it consumes, so the file's growth since the show's first sound sample is the
  // show's sound consumed.
  std::vector<std::pair<int32_t, long>> SoundAtFrame;
  std::string SoundFile;
  double ShowTimeAtStart = 0;
  double PaintMs = 0, DrawMs = 0;
  int32_t Passes = 0, EngineFrames = 0;
  TClock::time_point Start = TClock::now();
  void FrameDrawn(TKroEngine* engine) {
    const int32_t frame = DrawnFrame(engine);
    if (frame < 0) return;
    Drawn.insert(frame);
    Samples.push_back({engine->ShowTime(), frame});
    SoundAtFrame.push_back({frame, FileSize(SoundFile)});
  }
  void Pass(double t, bool stopped) {
    const auto before = TClock::now();
    Panel->Viewer->AnimatorTick(t, stopped);
    PaintMs += MsSince(before);
    ++Passes;
    if (MsSince(Start) > 40000) Panel->SetPaused(true);  // a stuck run ends
  }
};

}  // namespace

int main() {
  const std::string dir = "/tmp/qv-preview-bench-" + std::to_string(getpid());
  Run("mkdir -p " + dir);
  const std::string clip = dir + "/clip.mp4";
  std::printf("generating %s\n", clip.c_str());
  if (Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i "
          "sine=frequency=440:sample_rate=48000 -filter_complex '[0:v]noise=alls=20:allf=t[v]' -map '[v]' -map 1:a "
          "-ac 2 -t 20 -c:v libx264 -preset veryfast -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
          "-color_trc bt709 -c:a aac " + clip) != 0) {
    std::fprintf(stderr, "cannot make the clip\n");
    return 1;
  }
  // One X server for both players, on a display number of its own choosing: another
  // run on this machine may hold any fixed one.
  int displayPipe[2];
  if (pipe(displayPipe) != 0) return 1;
  const pid_t xvfb = fork();
  if (xvfb == 0) {
    close(displayPipe[0]);
    const std::string fd = std::to_string(displayPipe[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
           (char*)nullptr);
    _exit(127);
  }
  close(displayPipe[1]);
  std::string display;
  char c = 0;
  while (read(displayPipe[0], &c, 1) == 1 && c != '\n') display += c;
  close(displayPipe[0]);
  if (display.empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", (":" + display).c_str(), 1);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  const std::string ourAudio = dir + "/ours.raw", refAudio = dir + "/ffplay.raw";
  setenv("SDL_DISKAUDIOFILE", ourAudio.c_str(), 1);

  InitLibraries();
  if (!Application) CreateApplication();
  if (!InitWinForms(true)) {
    std::fprintf(stderr, "no window layer on the X server\n");
    kill(xvfb, SIGTERM);
    return 1;
  }
  InitDrawForms();
  FormFactoryHook = &DrawFormFactory;
  InitDev3DDrawer();
  TOurRun ours;
  {
    auto* services = static_cast<TDrawFormServices*>(CreateFormServices(0, false));
    services->SetCaption(u"Quorvane preview benchmark");
    services->SetBounds(TRect{0, 0, 1920, 1080});
    services->Form->SetAccelerated(true);
    TVCViewerPanel* panel = TVCViewerPanel::Create(services->RootControl);
    services->SetState(fsShown, true);
    for (int i = 0; i < 50; ++i) {
      Application->ProcessMessages(0, 0);
      SleepMs(10);
    }
    panel->SetBounds(TRect{0, 0, services->RootControl->Width, services->RootControl->Height});
    std::printf("ours: accelerated=%d viewer %dx%d\n", services->Form->IsAccelerated(), panel->Viewer->Width,
                panel->Viewer->Height);
    panel->ShowClip(UTF8ToUnicode(clip));
    const auto ready = TClock::now();
    while (!(panel->Viewer->Engine->SlidesReady(true)) && MsSince(ready) < 10000) {
      Application->ProcessMessages(0, 0);
      SleepMs(5);
    }
    ours.Panel = panel;
    ours.SoundFile = ourAudio;
    ours.ShowTimeAtStart = panel->Viewer->Engine->ShowTime();
    ExtractorTimes().DecodeUs = 0;
    ExtractorTimes().CopyUs = 0;
    ExtractorTimes().Frames = 0;
    ours.Start = TClock::now();
    panel->Viewer->Engine->OnFrameDrawn = TMethod<void(TKroEngine*)>::Bind<&TOurRun::FrameDrawn>(&ours);
    panel->Viewer->Animator->OnTick = TPlayAnimator::TTickEvent::Bind<&TOurRun::Pass>(&ours);
    panel->SetPaused(false);
    while (!panel->IsPaused() && MsSince(ours.Start) < 45000) Application->ProcessMessages(0, 0);
    ours.DrawMs = panel->Viewer->Engine->DrawMs;
    ours.EngineFrames = panel->Viewer->Engine->FramesDrawn;
    TRefObject::Free(services);
    Application->ProcessMessages(0, 0);
  }
  const double ourWall = MsSince(ours.Start);
  const long ourAudioBytes = FileSize(ourAudio);
  // The device ran (and wrote silence) before the show started: the show's sound
  // begins at the file's first sample that is not silent, and that sample is the
  // show's sound at the time playback started from.
  const long soundStart = FirstSoundByte(ourAudio);
  std::vector<double> avOffsets;
  for (const auto& [frame, bytes] : ours.SoundAtFrame) {
    if (soundStart < 0 || bytes < soundStart) continue;
    const double heard = ours.ShowTimeAtStart + double(bytes - soundStart) / kSoundBytesPerMs;
    avOffsets.push_back(frame * 1000.0 / 30.0 - heard);
  }
  FinalizeDev3DDrawer();

  // The reference player.
  const std::string ffplayLog = dir + "/ffplay.log";
  setenv("SDL_DISKAUDIOFILE", refAudio.c_str(), 1);
  const auto refStart = TClock::now();
  Run("ffplay -autoexit -x 1920 -y 1080 -loglevel info -stats " + clip + " > " + ffplayLog + " 2>&1");
  const double refWall = MsSince(refStart);
  const std::string log = ReadAll(ffplayLog);
  int refDropped = 0;
  for (size_t at = log.rfind("fd="); at != std::string::npos;) {
    refDropped = std::atoi(log.c_str() + at + 3);
    break;
  }
  // Frames never drawn after the first second; mean and largest offset of the drawn
  // frame's time against the show time of the pass that drew it.
  int32_t missing = 0;
  for (int32_t f = 30; f < kFrames; ++f) missing += ours.Drawn.count(f) == 0;
  double sumOffset = 0, maxOffset = 0;
  for (const auto& [t, f] : ours.Samples) {
    const double d = std::abs(t - f * 1000.0 / 30.0);
    sumOffset += d;
    maxOffset = std::max(maxOffset, d);
  }
  const double meanOffset = ours.Samples.empty() ? 0 : sumOffset / double(ours.Samples.size());
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  const int oursDrawn = int(std::count_if(ours.Drawn.begin(), ours.Drawn.end(), [](int32_t f) { return f < kFrames; }));
  const int refDrawn = kFrames - refDropped;
  std::printf("ours: source frames drawn %d of %d, never drawn after 1 s %d, wall %.0f ms, sound bytes consumed %ld\n",
              oursDrawn, kFrames, missing, ourWall, ourAudioBytes);
  std::printf("ours: drawn frame vs show time: mean %.1f ms, largest %.1f ms\n", meanOffset, maxOffset);
  double sumAv = 0, maxAv = 0;
  for (double d : avOffsets) {
    sumAv += std::abs(d);
    maxAv = std::max(maxAv, std::abs(d));
  }
  std::printf("ours: A/V offset (drawn frame's time vs sound consumed): mean %.1f ms, largest %.1f ms over %zu frames\n",
              avOffsets.empty() ? 0.0 : sumAv / double(avOffsets.size()), maxAv, avOffsets.size());
  // The signed offset by stretch of the show: a constant one is a start-up lag, a
  // growing one a clock running at another rate than the sound.
  std::printf("ours: signed A/V offset by stretch (picture ahead > 0):");
  for (size_t part = 0; part < 4 && !avOffsets.empty(); ++part) {
    const size_t from = avOffsets.size() * part / 4, to = avOffsets.size() * (part + 1) / 4;
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += avOffsets[i];
    std::printf(" %.1f", to > from ? sum / double(to - from) : 0.0);
  }
  std::printf(" ms\n");
  const double decoded = double(std::max<int64_t>(ExtractorTimes().Frames, 1));
  const double frames = double(std::max(ours.EngineFrames, 1));
  std::printf("ours: per decoded frame (decoder thread): decode %.2f ms, upload into the picture %.2f ms, %lld frames\n",
              double(ExtractorTimes().DecodeUs) / 1000.0 / decoded, double(ExtractorTimes().CopyUs) / 1000.0 / decoded,
              static_cast<long long>(ExtractorTimes().Frames));
  std::printf("ours: per drawn frame (UI thread): draw %.2f ms, present and the rest of the pass %.2f ms, %d frames; "
              "per animator pass %.2f ms, %d passes\n",
              ours.DrawMs / frames, std::max(ours.PaintMs - ours.DrawMs, 0.0) / frames, ours.EngineFrames,
              ours.Passes ? ours.PaintMs / ours.Passes : 0.0, ours.Passes);
  std::printf("ffplay: frames drawn %d of %d (fd=%d), wall %.0f ms\n", refDrawn, kFrames, refDropped, refWall);
  std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  Run("rm -rf " + dir);
  std::printf("ratio=%.2f\n", refDrawn > 0 ? double(oursDrawn) / refDrawn : 0.0);
  std::fflush(stdout);
  // The window layer still holds its connection: the X server goes last, and the
  // process ends without asking the window layer anything more.
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  _exit(0);
}

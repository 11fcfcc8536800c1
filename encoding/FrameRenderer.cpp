#include "encoding/FrameRenderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <atomic>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "core/FileStreams.h"
#include "core/ColorTypes.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "imaging/ColorProfile.h"
#include "encoding/JobMemory.h"
#include "encoding/RenderPool.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "legacy_import/ProjectOpen.h"
#include "legacy_import/ProjectPaths.h"
#include "media/FFMpegFrameSource.h"
#include "media/OpenedClips.h"
#include "media/SpeedVideoSource.h"
#include "render3d/PlanarFrame.h"
#include "project/ProgContext.h"
#include "scene/FileAccessor.h"
#include "scene/TreeUtils.h"
#include "slide_render/Drawer3D.h"

namespace qv {

TFrameTransformFactory FrameTransformFactory = nullptr;
uint32_t RenderRetryLimitMs = 10000;
int32_t FramesInFlightLimit = TFrameTransform::MaxFramesInFlight;

namespace {

constexpr int32_t kMaxTreeDepth = 64;

void LogText(const std::u16string& text) { GetGlobalLog()->Log(text); }

void CollectVideos(TIniList* list, TIniList* clipStore, std::vector<std::u16string>& files, int32_t depth) {
  if (!list || depth > kMaxTreeDepth) return;
  for (TIniObject* o = list->GetFirstObject(); o; o = list->GetNextObject(o)) {
    if (UnicodeSameText(o->GetString(), u"Video")) {
      std::u16string name = TIniItem::GetString(o->FindValue(u"FileName"));
      const std::u16string guid = TIniItem::GetString(o->FindValue(u"ClipGUID"));
      if (TIniList* clip = guid.empty() ? nullptr : FindVideoClipObject(clipStore, guid)) {
        const std::u16string clipName = TIniItem::GetString(clip->FindValue(u"FileName"));
        if (!clipName.empty()) name = clipName;
      }
      // Animated pictures play through the image path.
      if (!name.empty() && !UnicodeSameText(ExtractFileExt(name), u".gif") &&
          std::find(files.begin(), files.end(), name) == files.end())
        files.push_back(name);
    }
    CollectVideos(o, clipStore, files, depth + 1);
  }
}

}  // namespace

bool ColorCorrectionIsBt601(const TEncodeJobParams& settings) {
  return settings.ColorCorrection && std::min(settings.FrameSize.cx, settings.FrameSize.cy) < 720;
}

TColorProfile* OutputColorProfile() { return GetBuiltinColorProfile(u"sRGB"); }

const char16_t* const kShowSampleAspectKey = u"opt_scr_sampleaspect";

bool ReadShowSampleAspect(TIniFile* project, int32_t& num, int32_t& den) {
  num = den = 1;
  const std::u16string text = project ? project->ReadString(u"Main", kShowSampleAspectKey, u"") : u"";
  const size_t colon = text.find(u':');
  if (colon == std::u16string::npos) return false;
  const int64_t n = TextToIntDef(text.substr(0, colon), 0), d = TextToIntDef(text.substr(colon + 1), 0);
  if (n <= 0 || d <= 0 || n > 65535 || d > 65535 || n == d || n > 10 * d || d > 10 * n) return false;
  num = int32_t(n);
  den = int32_t(d);
  return true;
}

std::vector<std::u16string> ProjectVideoFiles(TIniFile* project) {
  std::vector<std::u16string> files;
  if (!project) return files;
  TIniList* clips = project->FindSection(u"Tracks");
  // Every slide section present, whatever the stored count says.
  const int32_t last = HighestSlideSection(project);
  for (int32_t n = 1; n <= last; ++n)
    if (TIniList* slide = project->FindSection(u"Slide" + IntToText(n))) CollectVideos(slide, clips, files, 0);
  return files;
}

bool CheckClipDecodes(const std::u16string& fileName, std::u16string& error, Ref<TVideoSource>* opened) {
  const std::u16string shown = u"\"" + fileName + u"\"";
  if (!FileExists(fileName)) {
    error = u"The video file " + shown + u" does not exist.";
    return false;
  }
  // Opened as the job's slides open their clips, so that the slide can show this very
  // source; a source left by the project build is taken as it stands.
  if (opened) {
    const TVideoOpenOptions options = RenderClipOpenOptions();
    Ref<TVideoSource> source = Ref<TVideoSource>::Adopt(TakeOpenedClip(fileName, options, false));
    if (!source) {
      TStream* stream = nullptr;
      try {
        stream = TFileStream::CreateAndOpen(fileName, 0x80000000u, 7, 3);
      } catch (const std::exception&) {
        stream = nullptr;
      }
      if (stream) source = Ref<TVideoSource>::Adopt(OpenVideoSourceEx(stream, true, fileName, options));
    }
    TFrameInfo info;
    if (source && source->NextFrame(info)) {
      *opened = source;
      return true;
    }
    // The verdict stays that of a plain software opening below.
  }
  TStream* stream = nullptr;
  try {
    stream = TFileStream::CreateAndOpen(fileName, 0x80000000u, 7, 3);
  } catch (const std::exception&) {
    error = u"The video file " + shown + u" cannot be opened.";
    return false;
  }
  Ref<TVideoSource> source = Ref<TVideoSource>::Adopt(OpenVideoSource(stream, true, fileName));
  if (!source) {
    error = u"The video file " + shown + u" cannot be opened as a video.";
    return false;
  }
  TFrameInfo info;
  if (!source->NextFrame(info)) {
    error = u"The video file " + shown + u" cannot be decoded.";
    return false;
  }
  return true;
}

// Checks the clips of a project, each file once, on threads of their own while the
// caller goes on setting up; Wait answers the message of the first clip, in the
// project's order, that does not decode. Each clip that decodes is left opened for the
// slide that shows it (owner's, until the owner releases what was not taken); a slide
// opening a clip still being checked waits for the check's source.
class TClipChecks {
 public:
  TClipChecks(const std::vector<std::u16string>& files, const void* owner) : FOwner(owner) {
    for (const std::u16string& f : files)
      if (std::find(FFiles.begin(), FFiles.end(), f) == FFiles.end()) FFiles.push_back(f);
    FErrors.resize(FFiles.size());
    for (const std::u16string& f : FFiles) AnnounceOpenedClip(f);
    const size_t workers = std::min<size_t>(FFiles.size(), size_t(std::max(1, GetUsableProcessorCount())));
    for (size_t i = 0; i < workers; ++i) {
      try {
        FThreads.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // the threads already running, or this one below, take the rest
      }
    }
  }
  ~TClipChecks() { Wait(); }
  std::u16string Wait() {
    if (FThreads.empty()) Work();
    for (std::thread& t : FThreads) t.join();
    FThreads.clear();
    for (const std::u16string& e : FErrors)
      if (!e.empty()) return e;
    return {};
  }

 private:
  void Work() {
    for (size_t i; (i = FNext.fetch_add(1)) < FFiles.size();) {
      try {
        Ref<TVideoSource> opened;
        if (CheckClipDecodes(FFiles[i], FErrors[i], &opened) && opened)
          KeepOpenedClip(FFiles[i], RenderClipOpenOptions(), opened.Get(), FOwner);
      } catch (...) {
        FErrors[i] = u"The video file \"" + FFiles[i] + u"\" cannot be opened as a video.";
      }
      EndAnnouncedClip(FFiles[i]);
    }
  }
  const void* FOwner;
  std::vector<std::u16string> FFiles, FErrors;
  std::atomic<size_t> FNext{0};
  std::vector<std::thread> FThreads;
};

// ---- TRenderMonitor ----

double TRenderMonitor::FrameTime(int32_t index, double frameRate, int32_t durationMs) {
  if (frameRate <= 0) return 0;
  const double t = std::nearbyint(index / frameRate * 1000);
  return std::clamp(t, 0.0, std::max(0.0, double(durationMs) - 1));
}

int32_t TRenderMonitor::FrameCount() const {
  if (FrameRate <= 0 || Duration <= 0) return 0;
  const double n = std::trunc(Duration * FrameRate * 0.001);
  return n > 2147483647.0 ? 2147483647 : int32_t(n);
}

bool TRenderMonitor::Prepare(const TEncodeJobParams& settings, const TSize& forcedAspect) {
  const std::u16string& projectFile = settings.ProjectFile;
  const TSize& frameSize = settings.FrameSize;
  const int32_t durationLimitS = settings.DurationLimit;
  const double frameRate = settings.FrameRate();
  const bool interlaced = settings.Interlaced, panScan = settings.PanScan, testOnly = settings.TestOnly;
  Interlaced = interlaced;
  LastError.clear();
  TProgDummy* context = GetProgContext();
  std::u16string buttons, version, minor;
  context->GetButtonsFolder(buttons);
  context->GetVersion(version);
  context->GetMinorVersion(minor);
  bool newer = false, converted = false;
  TIniFile* project = nullptr;
  try {
    project = OpenKroProjectFile(projectFile, IncludeTrailingBackslash(buttons), version + minor, false, newer,
                                 converted, false);
  } catch (const std::exception&) {
    project = nullptr;
  }
  if (!project) {
    LastError = u"The project \"" + projectFile + u"\" cannot be opened.";
    return false;
  }
  Project = project;
  if (newer) {
    LastError = u"The project \"" + projectFile + u"\" was made by a newer version of the program.";
    return false;
  }
  RelocateProjectPaths(Project, projectFile);
  if (!testOnly) context->SetupPathModifiers(Project);

  const TSize screen{Project->ReadInteger(u"Main", u"opt_scr_width", 0),
                     Project->ReadInteger(u"Main", u"opt_scr_height", 0)};
  const int32_t slides = Project->ReadInteger(u"Times", u"opt_slidescount", 0);
  Duration = Project->ReadInteger(u"Times", u"opt_synchpos" + IntToText(slides), 0);
  if (durationLimitS > 0) Duration = int32_t(std::min<int64_t>(Duration, int64_t(durationLimitS) * 1000));
  if (Duration < 0) Duration = 0;

  // A clip that cannot be read at all would render as an error picture and be reported
  // as a good conversion: the job fails instead, naming the file. The clips are
  // checked while the renderer is set up, and their message comes before any other:
  // a clip that cannot be read leaves the job without a frame size and rate, and the
  // clip is what the user has to be told about.
  auto checks = std::make_shared<TClipChecks>(testOnly ? std::vector<std::u16string>() : ProjectVideoFiles(Project),
                                              this);
  const auto fail = [&](const std::u16string& text) {
    const std::u16string clip = checks->Wait();
    ReleaseOpenedClips(this);
    LastError = clip.empty() ? text : clip;
    return false;
  };
  {
    std::u16string error = FrameSizeError(frameSize);
    if (error.empty()) error = FrameRateError(settings.FrameRateNum, settings.FrameRateDen);
    if (!error.empty()) return fail(error);
  }

  FFrameSize = frameSize;
  FrameRate = frameRate;
  // A frame too large for the memory there is would take the machine's memory bit by
  // bit: the job is refused before anything of that size is made.
  if (std::u16string error = JobMemoryError(settings, FrameCount()); !error.empty()) return fail(error);

  // The forced aspect is never set by the job.
  (void)forcedAspect;
  TSize renderSize;
  TFloatRect pictureRect;
  TSize source{std::max(screen.cx, 1), std::max(screen.cy, 1)};
  // A show of non-square pixels is laid out at its display width. An output of the
  // show's own size keeps its pixels (and says so in its stream); any other output
  // has square pixels, and the show is fitted into it by its display shape.
  int32_t sarNum = 1, sarDen = 1;
  SarNum = SarDen = 0;
  double outputAspect = 1;
  if (ReadShowSampleAspect(Project, sarNum, sarDen)) {
    const double sar = double(sarNum) / sarDen;
    source.cx = std::max(1, int32_t(std::nearbyint(source.cx * sar)));
    Project->WriteInteger(u"Main", u"opt_scr_width", source.cx);
    if (frameSize.cx == screen.cx && frameSize.cy == screen.cy) {
      SarNum = sarNum;
      SarDen = sarDen;
      outputAspect = sar;
    }
  }
  // The frame in display units, and the fitted size back in pixels.
  const TSize frameShown{outputAspect == 1 ? frameSize.cx : int32_t(std::nearbyint(frameSize.cx * outputAspect)),
                         frameSize.cy};
  auto toPixels = [&](TSize shown) {
    if (outputAspect == 1) return shown;
    return TSize{shown.cx == frameShown.cx ? frameSize.cx : int32_t(std::nearbyint(shown.cx / outputAspect)), shown.cy};
  };
  if (panScan) {
    renderSize = toPixels(FitSizeCover(source, frameShown));
    FrameRect = TRect{0, 0, frameSize.cx, frameSize.cy};
    const float left = (frameSize.cx - renderSize.cx) * 0.5f, top = (frameSize.cy - renderSize.cy) * 0.5f;
    pictureRect = TFloatRect{left, top, left + renderSize.cx, top + renderSize.cy};
  } else {
    renderSize = toPixels(FitSizeInto(source, frameShown));
    const float fw = float(frameSize.cx), fh = float(frameSize.cy);
    const float rw = float(renderSize.cx), rh = float(renderSize.cy);
    FrameRect = TRect{int32_t(std::nearbyint((fw - rw) * 0.5f)), int32_t(std::nearbyint((fh - rh) * 0.5f)),
                      int32_t(std::nearbyint(fw * 0.5f + rw * 0.5f)), int32_t(std::nearbyint(fh * 0.5f + rh * 0.5f))};
    pictureRect = TFloatRect{0, 0, rw, rh};
  }

  if (!FrameTransformFactory) return fail(u"No frame renderer is installed.");
  Transform = FrameTransformFactory(interlaced, settings.OutputFlag2, settings.OutputFlag3,
                                    ColorCorrectionIsBt601(settings), true);
  if (Transform) {
    Transform->PixelAspect = outputAspect;
    Transform->OutputProfile = OutputColorProfile();
    // A clip's own planes can stand for a frame only where the picture fills the frame.
    Transform->PlanesAllowed = !interlaced && renderSize.cx == frameSize.cx && renderSize.cy == frameSize.cy &&
                               FrameRect.left == 0 && FrameRect.top == 0 && RectWidth(FrameRect) == frameSize.cx &&
                               RectHeight(FrameRect) == frameSize.cy;
  }
  NoteJobTime("project opened");
  if (!Transform || !Transform->Open(GetDefaultAccessor(), Project, false, panScan, renderSize, pictureRect) ||
      !Transform->EnsureDevice())
    return fail(Transform && !Transform->LastError.empty() ? Transform->LastError
                                                           : std::u16string(u"The frame renderer cannot be set up."));

  NoteJobTime("device ready");
  FWritePool = Create<TThreadRenderPool>(frameSize, RenderPoolSlots(frameSize));
  TRefObject::AddRef(FWritePool);
  FReadPool = FWritePool;
  if (FWritePool->SlotCount() <= 0) return fail(u"Not enough memory for the frame pool.");
  // The first frames are on their way while the last clips are checked; a clip that
  // does not decode stops the thread again before the job is refused.
  if (OnProjectReady) OnProjectReady(Project);
  if (!Run(TTask::Bind<&TRenderMonitor::Execute>(this))) return fail(u"The render thread cannot be started.");
  FClipChecks = std::move(checks);
  return true;
}

bool TRenderMonitor::ClipsChecked() {
  std::shared_ptr<TClipChecks> checks = std::move(FClipChecks);
  if (!checks) return true;
  const std::u16string clip = checks->Wait();
  NoteJobTime("clips checked");
  if (clip.empty()) return true;
  Terminate();
  WaitForDone();
  ReleaseOpenedClips(this);
  LastError = clip;
  return false;
}

bool TRenderMonitor::GetFrame(int32_t frameIndex, TBitmap* bitmap, TPlanarFrame* planes) {
  return FReadPool && FReadPool->GetFrame(frameIndex, bitmap, planes);
}

void TRenderMonitor::Terminate() {
  if (FReadPool) FReadPool->Close();
  TActiveMonitor::Terminate();
}

std::u16string TRenderMonitor::RenderError() {
  Enter();
  std::u16string text = FRenderError;
  Leave();
  return text;
}

void TRenderMonitor::Fail(const std::u16string& text) {
  Enter();
  FRenderError = text;
  Leave();
  FRenderFailed = true;
  if (FWritePool) FWritePool->Close();
}

TSysBitmap* TRenderMonitor::FrameBitmap() {
  if (!FFrameBitmap && FFrameSize.cx > 0 && FFrameSize.cy > 0) {
    FFrameBitmap = CreateSysBitmapSized(FFrameSize, pfR8G8B8);
    // A frame with nothing to draw keeps what the bitmap holds: video black, not zeros.
    FFrameBitmap->FillRect(TRect{0, 0, FFrameSize.cx, FFrameSize.cy}, MakeFColorA(16, 128, 128, 255));
  }
  return FFrameBitmap;
}

void TRenderMonitor::Destroy() {
  // Checks still running end before the clips they open are let go.
  FClipChecks.reset();
  ReleaseOpenedClips(this);
  TRefObject::Free(std::exchange(FWritePool, nullptr));
  TRefObject::Free(std::exchange(FReadPool, nullptr));
  TRefObject::Free(std::exchange(FFrameBitmap, nullptr));
  delete std::exchange(FFramePlanes, nullptr);
  TRefObject::Free(std::exchange(Transform, nullptr));
  TRefObject::Free(std::exchange(Project, nullptr));
  TActiveMonitor::Destroy();
}

bool TRenderMonitor::ReportFirstPass(void* self, double progress, TBitmap* bitmap) {
  auto* m = static_cast<TRenderMonitor*>(self);
  if (m->OnFirstPass && m->FirstPassTotal > 0)
    m->OnFirstPass(progress, (progress * m->ClipWeight + m->FirstPassDone) / m->FirstPassTotal, bitmap);
  return !m->StopRequested();
}

void TRenderMonitor::RunFirstPass() {
  FirstPassTotal = Duration;
  std::vector<double> starts, ends;
  std::vector<int32_t> modes;
  Ref<TStringList> clips = Ref<TStringList>::Adopt(CollectStabilizedVideos(Project, starts, ends, modes));
  const int32_t count = clips->GetCount();
  if (count == 0) return;
  Ref<TIniFile> filters = MakeRef<TIniFile>();
  filters->LoadFromFile(VideoFiltersFileName());
  ClipParams.clear();
  std::vector<double> weights;
  for (int32_t i = 0; i < count; ++i) {
    ClipParams.push_back(GetVideoParams(clips->GetString(i)));
    const float clipMs = float(ClipParams.back().GetDurationMs());
    const float weight = std::clamp(float(ends[size_t(i)] - starts[size_t(i)]), 0.0f, std::max(clipMs, 0.0f));
    weights.push_back(weight);
    FirstPassTotal += weight;
  }
  FirstPassDone = 0;
  for (int32_t i = 0; i < count && !StopRequested(); ++i) {
    const std::u16string file = clips->GetString(i);
    const TVideoParams& p = ClipParams[size_t(i)];
    ClipWeight = weights[size_t(i)];
    const int32_t first = FrameIndexOf(starts[size_t(i)] * p.Fps * 0.001 + 0.27);
    const int32_t last = FrameIndexOf(ends[size_t(i)] * p.Fps * 0.001);
    const char16_t* key = modes[size_t(i)] == 1   ? u"StabilizationFirstPassStrong"
                          : modes[size_t(i)] == 2 ? u"StabilizationFirstPassTripod"
                                                  : u"StabilizationFirstPassMedium";
    const std::u16string text = filters->ReadString(u"Main", key, u"") + u":result=";
    if (!RunStabilizationFirstPass(file, GetTransformFileName(file), text, p.Width, p.Height, first, last,
                                   &TRenderMonitor::ReportFirstPass, this))
      LogText(u"First pass failed: " + file);
    FirstPassDone += ClipWeight;
  }
}

void TRenderMonitor::Execute() {
  // Whatever ends the thread early closes the pool, so the job never waits for a frame
  // that will not come.
  try {
    RenderFrames();
  } catch (const std::exception& e) {
    Fail(u"The frame renderer stopped: " + UTF8ToUnicode(e.what()));
  } catch (...) {
    Fail(u"The frame renderer stopped.");
  }
  // Sources of clips the show never opened, and any a task's project build left.
  ReleaseOpenedClips(this);
  ReleaseOpenedClips(nullptr);
}

void TRenderMonitor::RenderFrames() {
  if (OnFirstPass) RunFirstPass();
  if (!FFramePlanes) FFramePlanes = new TPlanarFrame;
  const int32_t count = FrameCount();
  const int32_t depth =
      RenderFramesInFlight(FFrameSize, std::clamp(std::min(Transform->FramesInFlight(), FramesInFlightLimit), 1,
                                                  TFrameTransform::MaxFramesInFlight));
  struct TInFlight {
    int32_t Index, Slot;
  };
  std::deque<TInFlight> inFlight;  // in submission order
  int32_t index = 0, nextSlot = 0;
  int64_t failingSince = -1;
  int32_t failingIndex = -1;
  // A frame that keeps failing would hold the job forever: after a bounded time of
  // retries the job fails with the frame named.
  auto retry = [&](int32_t frame) {
    GetGlobalLog()->LogInt(u"Render Fail at Idx ", frame, u"");
    const int64_t now = GetClockMs();
    if (failingIndex != frame) {
      failingIndex = frame;
      failingSince = now;
    } else if (now - failingSince >= int64_t(RenderRetryLimitMs)) {
      Fail(u"Frame " + IntToText(frame) + u" cannot be rendered.");
      return false;
    }
    ClockSleepMs(std::min<uint32_t>(50, RenderRetryLimitMs / 4 + 1));
    return true;
  };
  auto drop = [&]() {
    if (!inFlight.empty()) Transform->DiscardFrames();
    inFlight.clear();
  };
  auto msSince = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  while (!StopRequested() && !FWritePool->IsClosed()) {
    if (index < count && int32_t(inFlight.size()) < depth) {
      const double t = FrameTime(index, FrameRate, Duration);
      const double t2 = Interlaced ? std::clamp(std::nearbyint((index + 0.5) / FrameRate * 1000), 0.0,
                                                std::max(0.0, double(Duration) - 1))
                                   : 0.0;
      bool submitted = false;
      const auto start = std::chrono::steady_clock::now();
      try {
        submitted = Transform->SubmitFrame(nextSlot, t, t2);
      } catch (const std::exception& e) {
        LogText(u"Render exception: " + UTF8ToUnicode(e.what()));
      }
      RenderMs += msSince(start);
      if (submitted) {
        inFlight.push_back(TInFlight{index, nextSlot});
        nextSlot = (nextSlot + 1) % depth;
        ++index;
        continue;
      }
      // The frames before it go on first; then it is tried again.
      if (inFlight.empty()) {
        if (!retry(index)) break;
        continue;
      }
    }
    if (inFlight.empty()) break;  // every frame handed on
    const TInFlight frame = inFlight.front();
    inFlight.pop_front();
    bool collected = false;
    auto start = std::chrono::steady_clock::now();
    try {
      TBitmap* into = Transform->CollectLeavesBitmap(frame.Slot) ? FFrameBitmap : FrameBitmap();
      collected = Transform->CollectPicture(frame.Slot, into, FFramePlanes);
    } catch (const std::exception& e) {
      LogText(u"Render exception: " + UTF8ToUnicode(e.what()));
    }
    RenderMs += msSince(start);
    if (!collected) {
      // Those drawn after it are drawn again once it is.
      drop();
      index = frame.Index;
      if (!retry(index)) break;
      continue;
    }
    failingIndex = -1;
    // A placeholder of a file that cannot be loaded never reaches the output.
    if (std::u16string file = Transform->LoadFailure(); !file.empty()) {
      Fail(u"The file \"" + file + u"\" cannot be loaded.");
      break;
    }
    int32_t position = frame.Index;
    if (FWritePool->CheckPosition(position)) {
      start = std::chrono::steady_clock::now();
      // Planes that the next frame cannot show again go into the pool without a copy.
      const bool again = inFlight.empty() || Transform->CollectMayRepeat(inFlight.front().Slot);
      const bool put = !FFramePlanes->Valid ? FWritePool->PutFrame(FrameBitmap(), FrameRect, nullptr)
                       : again              ? FWritePool->PutFrame(FFrameBitmap, FrameRect, FFramePlanes)
                                            : FWritePool->PutTakenPlanes(FFramePlanes, FrameRect);
      PutWaitMs += msSince(start);
      if (!put) break;
    } else {
      // The reader asked for another frame: those in flight are for the old position.
      drop();
      index = position;
      GetGlobalLog()->LogInts(u" Jump ", {intptr_t(index), intptr_t(count)}, u"");
    }
  }
  // Stopped, failed or closed with frames in flight: nothing of them stays behind.
  drop();
}

// ---- TFrameTransform ----

std::u16string TFrameTransform::LoadFailure() {
  std::lock_guard<std::mutex> lock(FLoadLock);
  return FLoadFailure;
}

void TFrameTransform::NoteLoadFailure(const std::u16string& file) {
  std::lock_guard<std::mutex> lock(FLoadLock);
  if (FLoadFailure.empty()) FLoadFailure = file.empty() ? u"?" : file;
}

bool TFrameTransform::SubmitFrame(int32_t slot, double t, double t2) {
  if (slot < 0 || slot >= MaxFramesInFlight) return false;
  FSubmitted[slot][0] = t;
  FSubmitted[slot][1] = t2;
  return true;
}

bool TFrameTransform::CollectFrame(int32_t slot, TBitmap* bitmap) {
  if (slot < 0 || slot >= MaxFramesInFlight) return false;
  return RenderFrame(FSubmitted[slot][0], FSubmitted[slot][1], bitmap);
}

bool TFrameTransform::CollectPicture(int32_t slot, TBitmap* bitmap, TPlanarFrame*) {
  return CollectFrame(slot, bitmap);
}

}  // namespace qv

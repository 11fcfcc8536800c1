#include "playback/KroEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "codecs/LoadCallBack.h"
#include "core/Log.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "playback/KroDrawController.h"
#include "media/AudioPlayer.h"
#include "playback/MusicPlayer.h"
#include "scene/FileAccessor.h"
#include "scene/KroSlide.h"
#include "scene/RootItem.h"
#include "scene/ShowSource.h"
#include "scene/SlideHost.h"
#include "scene/SlideProducer.h"
#include "shell/Application.h"
#include "slide_render/Drawer3D.h"

namespace qv {

namespace {

void LogText(const std::u16string& text) { GetGlobalLog()->Log(text); }

}  // namespace

// ---- Base: the engine's events on the application ----------------------------------------

TCustomKroEngine::TCustomKroEngine() : App(Application) {
  if (App) {
    EventId = App->AllocEventId();
    App->Subscribe(EventId, TEventListHandler::Bind<&TCustomKroEngine::HandleEngineEvent>(this));
  }
}

void TCustomKroEngine::Destroy() {
  if (App) App->Unsubscribe(EventId, TEventListHandler::Bind<&TCustomKroEngine::HandleEngineEvent>(this));
  App = nullptr;
  TKroThread::Destroy();
}

void TCustomKroEngine::PostEngineEvent(TKroEventData* data) {
  if (App && !App->Terminated())
    App->PostEvent(EventId, data);
  else
    TRefObject::Free(data);
}

void TCustomKroEngine::PostProgress(int32_t request, int32_t time, int32_t duration, bool ended) {
  auto* data = Create<TKroEventData>();
  data->Kind = 2;
  data->Ints = {request, time, duration, ended ? 1 : 0};
  PostEngineEvent(data);
}

void TCustomKroEngine::HandleEngineEvent(TObject*, int32_t, int64_t param) {
  auto* data = dynamic_cast<TKroEventData*>(ParamObject(param));
  if (!data || data->Kind != 2 || data->Ints.size() < 4) return;
  // A report of an older request never reaches the host.
  if (data->Ints[0] != RequestCounter.load() || !OnProgress) return;
  OnProgress(this, data->Ints[1], data->Ints[2], data->Ints[3] != 0);
}

// ---- Engine ---------------------------------------------------------------------------------

TKroEngine::TKroEngine(T3DScreen* screen, bool paused) {
  FSlides = Create<TSlidesCache>();
  FLock = MakeRef<TSafeCriticalSection>();
  FSmoother = Create<TFrameInterpolator>();
  FController = Create<TKroDrawController>(screen);
  FRoot = Create<TRootItem>(true);
  FKill = Create<TKillThread>(1000);
  Volume = 1.0f;
  Paused = paused;
  FSmoother->SetHold(true);
}

void TKroEngine::Destroy() {
  StopAndWait();
  if (FSlides) FSlides->ReleaseAll();
  if (FKill) {
    FKill->Terminate();
    FKill->WaitForDone();
    TRefObject::Free(std::exchange(FKill, nullptr));
  }
  TRefObject::Free(std::exchange(FPending, nullptr));
  TRefObject::Free(std::exchange(FRoot, nullptr));
  TRefObject::Free(std::exchange(FController, nullptr));
  TRefObject::Free(std::exchange(FSmoother, nullptr));
  FLock = nullptr;
  TRefObject::Free(std::exchange(FSlides, nullptr));
  TCustomKroEngine::Destroy();
}

void TKroEngine::StopAndWait() {
  TCustomKroEngine::StopAndWait();
  CloseShow(true);
  if (FShow) TRefObject::Release(std::exchange(FShow, nullptr));
}

bool TKroEngine::StopsAtEnd() const { return FShow && FShow->RepeatMode != 0; }

void TKroEngine::ComputeMusicEndTime() { FMusicEndTime = StopsAtEnd() ? FShow->ShowDuration() : kNoEnd; }

double TKroEngine::ShowTime() const { return FLoader ? FLoader->Timing->GetTime() : FClockBase; }

void TKroEngine::OpenShow(TFileAccessor* accessor, TIniFile* options, uint8_t readerFlag, bool optionsOwned,
                          int32_t position) {
  if (options && !optionsOwned) TRefObject::AddRef(options);
  // The reader owns the options either way: it was given this reference.
  auto* show = Create<TKroSource>(accessor, options, true);
  // The reader keeps the accessor for the show's life, whatever the caller does with
  // its own reference.
  if (accessor) {
    TRefObject::AddRef(accessor);
    show->OwnsAccessor = 1;
  }
  show->Deterministic = 0;
  (void)readerFlag;
  const double duration = show->ShowDuration();
  double pos = position;
  if (duration >= 0 && pos > duration) pos = duration;
  OpenSource(show, pos);
  TRefObject::Release(show);  // the engine keeps its own reference
}

void TKroEngine::NewPausedMusicPlayer() {
  if (!FShow) return;
  FMusic = Create<TKroMusicPlayer>(FShow, false);
  FMusicShow = FShow;
  FMusic->Start();
  FMusic->SetPlaying(false);
}

void TKroEngine::OpenSource(TKroSource* show, double position) {
  const auto start = std::chrono::steady_clock::now();
  FEndReported = false;
  GetGlobalLog()->LogFloat(u"Open from pos ", position, u"");
  if (Paused) SetActive(false);
  CloseShow(Paused);
  GetGlobalLog()->LogInt(
      u"Open time: ",
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(), u"");
  if (FShow) TRefObject::Release(std::exchange(FShow, nullptr));
  if (!show) return;
  TRefObject::AddRef(show);
  FShow = show;
  FController->InitDrawer();
  TRefObject::AddRef(show);  // the loader owns this one
  FLoader = Create<TKroSlideLoader>(show, true, FController,
                                    TKroSlideLoader::TPreparedEvent::Bind<&TKroEngine::OnSlidePrepared>(this),
                                    TKroSlideLoader::TLoadedEvent::Bind<&TKroEngine::OnSlidesLoaded>(this),
                                    position, 3);
  if (Paused) NewPausedMusicPlayer();
  TColorProfile* profile = FLoader->Producer && FLoader->Producer->Host ? FLoader->Producer->Host->ColorProfile
                                                                        : nullptr;
  auto* projectAccessor = dynamic_cast<TProjectFileAccessor*>(show->Accessor());
  FOverlay = TThirdSlide::Setup(projectAccessor, show->Tree(), &FBars, profile);
  // A new show is a new request: reports of the show before it still on their way are
  // dropped, and its own first pass reports its time and duration, paused or playing.
  FCurrentRequest = ++RequestCounter;
  FLastReported = kNoTime;
  if (Paused) {
    FClockBase = position;
    FLoader->Timing->Time = position;
    ComputeMusicEndTime();
  }
}

void TKroEngine::CloseShow(bool withMusic) {
  if (FSlides) FSlides->ReleaseAll();
  if (FLoader) FLoader->Terminate();
  if (withMusic && FMusic) {
    FMusic->SetPlaying(false);
    FKill->FreeLater(std::exchange(FMusic, nullptr));
    FMusicShow = nullptr;
  }
  if (FLoader) FKill->KillLater(std::exchange(FLoader, nullptr));
  TRefObject::Free(std::exchange(FOverlay, nullptr));
}

void TKroEngine::SetPosition(int32_t ms) {
  if (ms < 0) return;
  const int32_t request = ++RequestCounter;
  auto* params = Create<TOpenParams>();
  params->Request = request;
  params->Position = ms;
  params->Paused = Paused;
  TRefObject::Free(std::exchange(FPending, params));
  LogText(u"TKroEngine: SetPosition Async");
  ProcessAsyncOpen();
  if (Paused && OnNeedRedraw) OnNeedRedraw(this);
}

void TKroEngine::ProcessAsyncOpen() {
  TOpenParams* params = std::exchange(FPending, nullptr);
  if (!params) return;
  LogText(u"TKroEngine: Begin ProcessAsyncOpen");
  SetActive(false);
  FClockBase = params->Position;
  if (FLoader) FLoader->Timing->Time = params->Position;
  FLastReported = kNoTime;
  FEndReported = false;
  ComputeMusicEndTime();
  // The slides already held are asked for the frames of the new time, so that they can
  // become ready there.
  for (int32_t i = 0; i < FSlides->Count; ++i)
    if (FController->Drawer()) LoadOntoDrawer(FSlides->Slides[i], params->Position);
  FCurrentRequest = params->Request;
  Paused = params->Paused;
  TRefObject::Free(params);
}

void TKroEngine::SetPauseEvent(bool paused) {
  GetGlobalLog()->LogBool(u"TKroEngine: SetPauseEvent Direct: ", paused, u"");
  Paused = paused;
}

void TKroEngine::DrawPass(bool redraw) {
  if (redraw) FController->RequestRedraw();
  FLock->Enter();
  try {
    MainLoop(false);
  } catch (...) {
    FLock->Leave();
    throw;
  }
  FLock->Leave();
}

void TKroEngine::TickPass() {
  FLock->Enter();
  try {
    MainLoop(true);
  } catch (...) {
    FLock->Leave();
    throw;
  }
  FLock->Leave();
}

double TKroEngine::CurrentTime() {
  if (!Active || !FMusic) return FClockBase;
  return FSmoother->Next(FMusic->PlayTime() - FClockBase);
}

void TKroEngine::LoadOntoDrawer(TDrawContainer* slide, double showTime) {
  T3DDrawer* drawer = FController->Drawer();
  if (!drawer) {
    DebugOutput(u"?");
    return;
  }
  if (!slide || !slide->Slide) return;
  const double limit = slide->Times.End + slide->Times.OutTransition - slide->Times.Start;
  const double progress = std::clamp(showTime - slide->Times.Start, 0.0, std::max(limit, 0.0));
  GetGlobalLog()->LogFloat(u"PreloadEx Time: ", progress, u"");
  slide->Slide->Preload(drawer);
  slide->Slide->PrefetchFrames(drawer, progress, progress);
}

void TKroEngine::SetActive(bool active) {
  if (active == Active) return;
  if (active) {
    for (int32_t i = 0; i < FSlides->Count; ++i)
      if (FController->Drawer()) LoadOntoDrawer(FSlides->Slides[i], FClockBase);
    if (FMusic) {
      if (FMusic->LastEndTimeTold() != FMusicEndTime) FMusic->SetEndTime(FMusicEndTime);
      FMusic->SetPlaying(true);
    }
    Active = true;
    // The smoother is still held: this is the music clock, and the offset follows.
    FClockBase = CurrentTime();
    SetLoadCallBackMode(2);
    FSmoother->SetHold(false);
  } else {
    FSmoother->SetHold(true);
    Active = false;
    if (FMusic) FMusic->SetPlaying(false);
    FClockBase = FLoader ? FLoader->Timing->GetTime() : FClockBase;
    SetLoadCallBackMode(0);
    if (FMusic && FMusicShow != FShow) {
      FKill->FreeLater(std::exchange(FMusic, nullptr));
      NewPausedMusicPlayer();
    }
  }
}

bool TKroEngine::SlidesReady(bool strict) {
  if (!FLoader) return false;
  const double t = ShowTime();
  // Slides of another time are not ready for this one (a position request waits for
  // the loader's new set).
  if (!FSlides->Covers(t)) return false;
  for (int32_t i = 0; i < FSlides->Count; ++i) {
    TDrawContainer* s = FSlides->Slides[i];
    if (!s || !s->Slide) continue;
    const int32_t state = s->Slide->GetReadyState(0, t - s->Times.Start);
    if (strict ? state != 2 : state == 0) return false;
  }
  return true;
}

int32_t TKroEngine::SlidesNeeded() const {
  if (!FLoader) return 0;
  int32_t needed = FLoader->SlidesKept;
  // Near the end of a show that stops, fewer slides are left than the loader keeps.
  if (FSlides->Count > 0 && FLoader->Producer) {
    const int32_t left = FLoader->Producer->LastSlideIndex() - FSlides->Slides[0]->SlideIndex + 1;
    if (left > 0) needed = std::min(needed, left);
  }
  return needed;
}

bool TKroEngine::SlidesReadyToPlay() {
  if (Active) return true;
  if (!FLoader || FSlides->Count == 0 || FSlides->Count < SlidesNeeded()) return false;
  const double t = ShowTime();
  const TSlideTimes& first = FSlides->Slides[0]->Times;
  const TSlideTimes& last = FSlides->Slides[FSlides->Count - 1]->Times;
  if (t < SlideInEndTime(first) || t > SlideOutEndTime(last)) return false;
  return SlidesReady(true);
}

bool TKroEngine::HasDrawableSlides() { return FLoader && (Active || FSlides->Covers(ShowTime())); }

bool TKroEngine::IsMusicReady() {
  // A show opened while playing has no player yet: it gets one, paused, here.
  if (!FMusic && FShow && !Active) NewPausedMusicPlayer();
  if (!FMusic) return false;
  if (!Active) {
    const double t = ShowTime();
    if (FMusic->PlayTime() != t || FMusic->LastEndTimeTold() != FMusicEndTime) FMusic->SetTime(t, FMusicEndTime);
  }
  const bool ready = FMusic->IsReady();
  if (Active && !ready) LogText(u"TKroEngine.IsMusicReady: False");
  return ready;
}

bool TKroEngine::CheckEnd() {
  if (!FLoader || !StopsAtEnd()) return false;
  const double duration = FShow->ShowDuration();
  // The music clock stops at the duration, and the smoothed time can settle there
  // exactly (a clock that reached the end within the smoother's first frames): the end
  // is the duration itself.
  if (!(ShowTime() >= duration)) return false;
  FLoader->Timing->Time = duration;
  if (!Active) FClockBase = duration;
  if (!FEndReported) {
    FEndReported = true;
    const int32_t d = int32_t(duration);
    FLastReported = d;  // the end's report is this time's report
    PostProgress(FCurrentRequest, d, d, true);
  }
  return true;
}

bool TKroEngine::DrawFrame(bool force) {
  if (!FLoader || !FLoader->Producer) return false;
  const TRect r = FController->GetRect();
  const int32_t w = std::max(r.right - r.left, 1), h = std::max(r.bottom - r.top, 1);
  TScreenView view;
  view.Viewport = r;
  // The show is fitted into the rectangle as the producer lays it out (the slides map
  // their size onto this rectangle); the border bars cover the rest.
  const TRect content = FLoader->Producer->ContentRectFor(TPoint{w, h});
  view.SourceRect = content.right > content.left && content.bottom > content.top
                        ? TFloatRect{float(content.left), float(content.top), float(content.right), float(content.bottom)}
                        : TFloatRect{0, 0, float(w), float(h)};
  view.ScaleSize = TFloatPoint{float(w), float(h)};
  FRoot->View = view;
  const bool selected = FRoot->SelectSlides(reinterpret_cast<TRefObject* const*>(FSlides->Slides), FSlides->Count,
                                            FOverlay);
  if (selected && (force || FRoot->HasContent())) {
    FRoot->BarColor = BorderColor;
    FBars.Color = 0xFF000000u | uint32_t(BorderColor.r) << 16 | uint32_t(BorderColor.g) << 8 | BorderColor.b;
    FRoot->UnsharpAmount = FShow ? FShow->UnsharpAmount : 0;
    const auto drawStart = std::chrono::steady_clock::now();
    const bool drawn = FController->Draw(FRoot, view);
    DrawMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - drawStart).count();
    if (drawn) {
      ++FramesDrawn;
      if (OnFrameDrawn) OnFrameDrawn(this);
    }
  }
  // The video frames the slides took for this frame go back to their decoders, which
  // move on to the next ones.
  if (selected) FRoot->UpdateFrames();
  return selected;
}

void TKroEngine::MainLoop(bool noDraw) {
  if (FMusic && FMusic->GetVolume() != Volume) FMusic->SetVolume(Volume);
  if (Messages()->IsClosed()) return;
  int32_t state = FController->GetState();
  bool wanted = false;
  if (FShow) {
    wanted = !Paused && SlidesReadyToPlay() && IsMusicReady();
    if (FShow->PauseWhenInactive && !(state & dsReady)) wanted = false;
    if (Active && CheckEnd()) wanted = false;
  }
  if (!wanted) {
    if (Active) {
      LogText(u"TKroEngine.MainLoop: SetActive(False) - Stop by not NewActive");
      state |= dsRedraw;
    }
    SetActive(false);
  }
  if ((state & dsLost) && (state & dsReinited)) {
    wanted = false;
    if (Active) LogText(u"TKroEngine.MainLoop: SetActive(False) - Stop by Reinited");
    SetActive(false);
    GetGlobalLog()->LogInt(u"DrawDevice Reinited (Slides:", FSlides->Count, u")");
  }
  if (wanted && !Active) {
    LogText(u"TKroEngine.MainLoop: SetActive(True) - Start by NewActive");
    SetActive(true);
  }
  if (Terminated()) return;
  const double t = CurrentTime();
  if (FLoader) FLoader->Timing->Time = t;
  CheckEnd();
  const double shown = ShowTime();
  if (FSlides->Count > 0) {
    const bool force = (state & (dsRedraw | dsLost)) != 0;
    if (HasDrawableSlides()) {
      if (!noDraw) DrawFrame(force);
      FLastReady = shown;
    } else {
      // The last ready picture stays: the root is shifted back to its time for this frame.
      FRoot->TimeShift = FLastReady - shown;
      if (!noDraw) DrawFrame(force);
      FRoot->TimeShift = 0;
    }
  }
  if (FLoader && std::fabs(shown - FLastReported) > 20) {
    FLastReported = int32_t(shown);
    PostProgress(FCurrentRequest, FLastReported, FShow ? int32_t(FShow->ShowDuration()) : 0, false);
  }
}

void TKroEngine::OnSlidesLoaded(TKroSlideLoader*, TSlidesCache* set) {
  const double t = ShowTime();
  const bool covers = set->Covers(t);
  if (!Active && Paused && !covers) return;  // dropped: the previous picture stays
  LogText(u"-----------------");
  FSlides->ReleaseAll();
  FSlides->Assign(set, false);
  set->Clear();  // the references moved
  std::u16string line = u"Slides ";
  for (int32_t i = 0; i < FSlides->Count; ++i) line += UTF8ToUnicode(std::to_string(FSlides->Slides[i]->SlideIndex)) + u" ";
  LogText(line);
  if (Paused && covers && OnNeedRedraw) OnNeedRedraw(this);
}

void TKroEngine::OnSlidePrepared(TSlideCache* cache, TDrawContainer* item) {
  if (!FController->Drawer()) {
    DebugOutput(u"?");
    return;
  }
  // The loader's thread calls this, possibly before the engine has stored its loader:
  // the time comes from the loader's own clock.
  TTiming* clock = cache && cache->Producer ? cache->Producer->Clock.Get() : nullptr;
  LoadOntoDrawer(item, clock ? clock->GetTime() : 0.0);
}

}  // namespace qv

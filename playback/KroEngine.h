// The live playback engine: it owns the show reader of the current project, the slide
// loader that prepares slides ahead of the show time, the draw controller of the
// host's surface, the overlay and the music player, and keeps show time, music and
// pictures together. The host calls its passes on the main thread; progress goes back
// as engine events posted to the application and delivered on the main thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/ColorTypes.h"
#include "core/Threads.h"
#include "playback/KroSlideLoader.h"
#include "playback/KroThread.h"
#include "playback/ThirdSlide.h"
#include "render3d/Screen3D.h"

namespace qv {

class TApplication;
class TDrawContainer;
class TFileAccessor;
class TFrameInterpolator;
class TIniFile;
class TKillThread;
class TKroDrawController;
class TKroMusicPlayer;
class TKroSource;
class TRootItem;

class TKroEventData : public TRefObject {
  QV_CLASS(TKroEventData, TRefObject)
 public:
  int32_t Kind = 0;
  std::vector<int32_t> Ints;
};

// A position request.
class TOpenParams : public TRefObject {
  QV_CLASS(TOpenParams, TRefObject)
 public:
  bool Paused = false;
  int32_t Request = 0;
  int32_t Position = 0;
};

class TCustomKroEngine : public TKroThread {
  QV_CLASS(TCustomKroEngine, TKroThread)
 public:
  using TProgressEvent = TMethod<void(TObject* sender, int32_t time, int32_t duration, bool ended)>;
  TCustomKroEngine();
  void Destroy() override;
  // Posts an event to the application (the list takes the data).
  void PostEngineEvent(TKroEventData* data);
  void PostProgress(int32_t request, int32_t time, int32_t duration, bool ended);

  Ref<TApplication> App;
  int32_t EventId = 0;
  std::atomic<int32_t> RequestCounter{0};
  TProgressEvent OnProgress;

 protected:
  // The thread is never started: the host drives every pass.
  void Step() override {}

 private:
  void HandleEngineEvent(TObject* sender, int32_t eventId, int64_t param);
};

class TKroEngine : public TCustomKroEngine {
  QV_CLASS(TKroEngine, TCustomKroEngine)
 public:
  static constexpr double kNoEnd = 3.4e38f;  // the single-precision largest value
  static constexpr int32_t kNoTime = -2147483647;

  TKroEngine(T3DScreen* screen, bool paused);
  void Destroy() override;
  void StopAndWait() override;

  // Takes a reference to the options unless optionsOwned.
  void OpenShow(TFileAccessor* accessor, TIniFile* options, uint8_t readerFlag, bool optionsOwned,
                int32_t position);
  void OpenSource(TKroSource* show, double position);
  void CloseShow(bool withMusic);
  void SetPosition(int32_t ms);
  void SetPauseEvent(bool paused);
  void DrawPass(bool redraw);
  void TickPass();
  bool SlidesReady(bool strict);

  // The pass itself (under the engine lock through DrawPass and TickPass).
  void MainLoop(bool noDraw);
  void SetActive(bool active);
  double CurrentTime();
  // The show time of the loader's holder (the clock base without a loader).
  double ShowTime() const;
  bool SlidesReadyToPlay();
  bool HasDrawableSlides();
  bool IsMusicReady();
  bool CheckEnd();
  bool DrawFrame(bool force);
  void ProcessAsyncOpen();

  void OnSlidesLoaded(TKroSlideLoader* sender, TSlidesCache* set);
  void OnSlidePrepared(TSlideCache* cache, TDrawContainer* item);

  bool IsActive() const { return Active; }
  bool IsPaused() const { return Paused; }
  TKroSource* Show() const { return FShow; }
  TKroDrawController* Controller() const { return FController; }
  TKroSlideLoader* Loader() const { return FLoader; }
  TKroMusicPlayer* MusicPlayer() const { return FMusic; }
  TRootItem* Root() const { return FRoot; }
  TFrameInterpolator* Smoother() const { return FSmoother; }
  const TSlidesCache* CurrentSlides() const { return FSlides; }
  double MusicEndTime() const { return FMusicEndTime; }
  int32_t CurrentRequest() const { return FCurrentRequest; }

  TFColor BorderColor{};
  float Volume = 1.0f;
  TMethod<void(TObject* sender)> OnNeedRedraw;
  // Counted frames that the controller was asked to draw (for the speed figures).
  int32_t FramesDrawn = 0;
  // Milliseconds spent in the drawer's Draw of the frames drawn.
  double DrawMs = 0;
  // Told after each drawn frame, while its slides still hold their video frames.
  TMethod<void(TKroEngine* sender)> OnFrameDrawn;

 private:
  void LoadOntoDrawer(TDrawContainer* slide, double showTime);
  void ComputeMusicEndTime();
  bool StopsAtEnd() const;
  void NewPausedMusicPlayer();
  int32_t SlidesNeeded() const;

  TKroSource* FShow = nullptr;  // counted
  bool Paused = false;
  TFrameInterpolator* FSmoother = nullptr;
  int32_t FCurrentRequest = 0;
  TOpenParams* FPending = nullptr;
  TKroDrawController* FController = nullptr;
  TRootItem* FRoot = nullptr;
  bool Active = false;
  double FClockBase = 0;
  TKroMusicPlayer* FMusic = nullptr;
  TKroSource* FMusicShow = nullptr;  // not counted: the show the player was made for
  TThirdSlide* FOverlay = nullptr;
  TOverlayBorderBars FBars;
  TKroSlideLoader* FLoader = nullptr;
  TKillThread* FKill = nullptr;
  TSlidesCache* FSlides = nullptr;
  int32_t FLastReported = kNoTime;
  double FMusicEndTime = kNoEnd;
  bool FEndReported = false;
  Ref<TSafeCriticalSection> FLock;
  double FLastReady = 0;
  bool FTimeShifted = false;
};

}  // namespace qv

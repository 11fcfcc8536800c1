// The frame control in which a project plays live. TFrame3DPanel paints through the 3D
// screen of its form with a view of its own; TFrameShowViewer hosts one playback
// engine and drives every one of its passes (a pass with drawing from each paint, a
// pass without drawing from ticks while the picture needs no repaint); TPlayAnimator
// keeps the viewer repainting while playback runs.
#pragma once
#include <cstdint>

#include "controls/FormServices.h"
#include "core/ColorTypes.h"
#include "core/Events.h"
#include "render3d/Screen3D.h"
#include "scene/FileAccessor.h"

namespace qv {

class T3DScreen;
class TApplication;
class TControlStyles;
class TExtraDrawCallback;
class TFileAccessor;
class TIniFile;
class TKroEngine;

// The accessor of a show opened with the program's empty show accessor: such a show
// (the converter's preview, a task's clip) comes without a package of its own, so its
// clips and pictures are read from disk by the names the project gives, as the encoder
// reads them. It keeps the two size values of the accessor it stands for.
class TShowFilesAccessor : public TFileAccessor {
  QV_CLASS(TShowFilesAccessor, TFileAccessor)
 public:
  TShowFilesAccessor(int32_t width, int32_t height);
  int32_t Width, Height;
};

// The viewer's background: the text style's in a dark scheme, else the default
// background darkened to 235/256.
TFColorA ViewerBackground(TControlStyles* styles);
// Milliseconds between animator passes for a refresh rate: 15 at 60 Hz or less, else
// 1000 / rate - 1, at least 1.
int32_t AnimatorInterval(int32_t refreshRate);

class TPlayAnimator : public TEventHandler {
  QV_CLASS(TPlayAnimator, TEventHandler)
 public:
  using TTimeSource = double (*)();
  using TTickEvent = TMethod<void(double time, bool stopped)>;
  // The time source defaults to the millisecond clock.
  TPlayAnimator(TFormServices* owner, TTimeSource timeSource = nullptr);
  void Destroy() override;
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  void SetStopped(bool stop);
  void RunLoop();

  TFormServices* Owner = nullptr;  // not counted
  bool Destroyed = false;
  TTimeSource TimeSource = nullptr;
  int32_t EventId = 0;
  double AnimationTime = 0;
  double Offset = 0;
  bool Stopped = true;
  bool Running = false;
  bool Resync = false;
  int32_t Interval = 15;
  TTickEvent OnTick;

 private:
  void Dispatch(TObject* sender, int32_t eventId, int64_t param);
  Ref<TApplication> FApp;
};

class TFrame3DPanel : public TFormComponent {
  QV_CLASS(TFrame3DPanel, TFormComponent)
 public:
  using TRender3DEvent = TMethod<void(T3DScreen* screen, const TRect& rect)>;
  explicit TFrame3DPanel(TFrameControl* owner);
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Paint(TDrawSurface* surface) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  virtual void Render3D(T3DScreen* screen, const TRect& rect);
  virtual void PositionChanged() {}
  // A paint on a surface that could hand over no 3D screen.
  virtual void PaintWithout3D() {}
  // Whether the panel can draw on the screen a surface hands over.
  virtual bool CanRender3D(T3DScreen* /*screen*/) { return true; }
  // The surface's external drawing: Render3D on the screen with the view kept.
  bool DrawOnScreen(TObject* screen, const TRect& rect);

  // Subscribes to notification 10 of itself and of every ancestor.
  void SetWatchMoves(bool watch);
  // The 3D screen of the form's device, nil when the form does not draw through one.
  T3DScreen* GetScreen();

  bool WatchingMoves = false;
  TRender3DEvent OnRender3D;

 protected:
  void Destroy() override;
};

class TFrameShowViewer : public TFrame3DPanel {
  QV_CLASS(TFrameShowViewer, TFrame3DPanel)
 public:
  using TPositionEvent = TMethod<void(TObject* sender, int32_t time, int32_t duration)>;
  explicit TFrameShowViewer(TFrameControl* owner);

  void OpenShow(TFileAccessor* accessor, TIniFile* options, int32_t startMs);
  void SetPosition(int32_t ms, bool pause);
  virtual void SetPaused(bool paused);
  virtual void DoOptions(TIniFile* /*options*/) {}
  void SetColor(TFColor color);

  void VisibleChanged() override;
  void Resized() override;
  void Moved() override;
  void Tick() override;
  void Render3D(T3DScreen* screen, const TRect& rect) override;
  void PositionChanged() override;
  void PaintWithout3D() override;
  bool CanRender3D(T3DScreen* screen) override;

  void CreateEngine();
  void UpdateRect();
  bool ClipUpdateRect(TRect* rect);
  void KeepAlive();
  void WaitForSlides(bool repaint);
  // Paints the viewer's form now.
  void RepaintNow();

  TKroEngine* Engine = nullptr;      // owned
  TPlayAnimator* Animator = nullptr;  // owned
  bool Animating = false;
  bool Paused = true;
  TFColor BorderColor{};
  int32_t Duration = 0;
  bool WaitingForSlides = false;
  TExtraDrawCallback* UpdateFilter = nullptr;  // owned
  TMethod<void(TObject* sender)> OnEngineCreated;
  TPositionEvent OnPosition;
  int32_t TickPasses = 0, DrawPasses = 0;  // for tests and figures
  // On a form drawn in software, the screen of the surface's external pictures, which
  // the engine draws on and the form's drawer reads back.
  Ref<T3DScreen> OwnScreen;

  // The animator's pass: a repaint now.
  void AnimatorTick(double time, bool stopped);

 protected:
  void Destroy() override;

 private:
  void EngineProgress(TObject* sender, int32_t time, int32_t duration, bool ended);
  void EngineNeedRedraw(TObject* sender);
};

}  // namespace qv

#include "playback/ShowViewer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "controls/ControlStyles.h"
#include "controls/DrawFormServices.h"
#include "controls/DrawFrameForm.h"
#include "core/SysUtils.h"
#include "data/IniFile.h"
#include "playback/KroDrawController.h"
#include "playback/KroEngine.h"
#include "render3d/Dev3DDrawer.h"
#include "render3d/Screen3D.h"
#include "scene/FileAccessor.h"
#include "scene/ShowSource.h"
#include "shell/Application.h"
#include "shell/DrawForms.h"

namespace qv {

namespace {

double ClockTime() { return double(GetClockMs()); }

}  // namespace

TShowFilesAccessor::TShowFilesAccessor(int32_t width, int32_t height)
    : TFileAccessor(Ref<TFileSource>::Adopt(Create<TRealFileSource>()).Get()), Width(width), Height(height) {
  if (TFileAccessor* base = GetDefaultAccessor()) BaseFolder = base->BaseFolder;
}

TFColorA ViewerBackground(TControlStyles* styles) {
  if (!styles) return 0xFF000000u;
  if (styles->IsDark()) return styles->TextFill;
  return MixFColorA(0xFF000000u, styles->DefaultFill, 235);
}

int32_t AnimatorInterval(int32_t rate) {
  if (rate <= 60) return 15;
  return std::max(1000 / rate - 1, 1);
}

// ---- Animator ------------------------------------------------------------------------------

TPlayAnimator::TPlayAnimator(TFormServices* owner, TTimeSource timeSource)
    : Owner(owner), TimeSource(timeSource ? timeSource : &ClockTime), FApp(Application) {
  Interval = AnimatorInterval(FrameFormRefreshRateHook ? FrameFormRefreshRateHook() : 60);
  if (FApp) EventId = FApp->NewEvent(TEventListHandler::Bind<&TPlayAnimator::Dispatch>(this));
  if (Owner && Owner->Events) Owner->Events->Subscribe(0, this);
}

void TPlayAnimator::Destroy() {
  if (FApp) {
    FApp->Unsubscribe(EventId, TEventListHandler::Bind<&TPlayAnimator::Dispatch>(this));
    FApp->ReleaseEventId(EventId);
  }
  FApp = nullptr;
  TEventHandler::Destroy();
}

void TPlayAnimator::HandleEvent(TObject*, int32_t value, int64_t) {
  if (value == 0) {
    Destroyed = true;
    Owner = nullptr;
  }
}

void TPlayAnimator::SetStopped(bool stop) {
  if (stop == Stopped) return;
  Stopped = stop;
  if (!stop && !Running && FApp && !Destroyed) {
    FApp->PostEvent(EventId, nullptr);
    Running = true;
  }
}

void TPlayAnimator::Dispatch(TObject*, int32_t, int64_t) {
  // A message handled inside the loop may free the viewer and with it this animator:
  // the loop runs on a reference of its own.
  Ref<TPlayAnimator> hold(this);
  if (Destroyed) {
    Running = false;
    return;
  }
  if (Owner && IsFormBusy(Owner))
    Stopped = true;
  else
    RunLoop();
  Running = false;
}

void TPlayAnimator::RunLoop() {
  Ref<TPlayAnimator> hold(this);
  Resync = true;
  if (Stopped) return;
  for (;;) {
    const double t = TimeSource();
    if (Resync) {
      // The animation time goes on from its last value.
      Offset = AnimationTime - t;
      Resync = false;
    } else {
      AnimationTime = t + Offset;
    }
    try {
      if (OnTick) OnTick(AnimationTime, Stopped);
    } catch (...) {
    }
    if (FApp && !Destroyed) FApp->ProcessMessages(0, 0);
    if (Destroyed || Stopped) break;
    if (!Resync) {
      const double length = std::nearbyint(TimeSource() - t);
      if (length < Interval) SleepMs(0);
      // A stall does not advance the animation time.
      if (length >= std::max(3 * Interval, 50)) Resync = true;
    }
    if (!FApp || FApp->Terminated()) break;
  }
}

// ---- Panel -----------------------------------------------------------------------------------

TFrame3DPanel::TFrame3DPanel(TFrameControl* owner) : TFormComponent(owner, false, true, false) {}

void TFrame3DPanel::Destroy() {
  SetWatchMoves(false);
  TFormComponent::Destroy();
}

void TFrame3DPanel::SetWatchMoves(bool watch) {
  if (watch == WatchingMoves) return;
  WatchingMoves = watch;
  for (TFrameControl* c = this; c; c = c->Parent) {
    if (watch)
      c->GetEvents()->Subscribe(fnMoved, this);
    else if (c->Events)
      c->Events->Unsubscribe(fnMoved, this);
  }
}

void TFrame3DPanel::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (value == fnMoved) PositionChanged();
  TFormComponent::HandleEvent(sender, value, param);
}

T3DScreen* TFrame3DPanel::GetScreen() {
  auto* services = dynamic_cast<TDrawFormServices*>(Services);
  TServiceForm* form = services ? services->Form : nullptr;
  TDevDrawSurface* surface = form ? form->Surface : nullptr;
  auto* drawer = surface ? dynamic_cast<TDev3DDrawer*>(surface->Drawer) : nullptr;
  return drawer ? drawer->Screen : nullptr;
}

void TFrame3DPanel::Paint(TDrawSurface* surface) {
  // The surface hands over its 3D screen, or on a form drawn in software an offscreen
  // one whose picture it then draws.
  if (!surface || !surface->DrawExternal(TRect{0, 0, Width, Height},
                                         TExternalDrawCallback::Bind<&TFrame3DPanel::DrawOnScreen>(this)))
    PaintWithout3D();
}

bool TFrame3DPanel::DrawOnScreen(TObject* screen, const TRect& rect) {
  auto* s = dynamic_cast<T3DScreen*>(screen);
  if (!s || !CanRender3D(s)) return false;
  TScreenView saved;
  s->GetView(saved);
  Render3D(s, rect);
  s->SetView(saved);
  return true;
}

void TFrame3DPanel::Render3D(T3DScreen* screen, const TRect& rect) {
  const int32_t w = std::max(rect.right - rect.left, 1), h = std::max(rect.bottom - rect.top, 1);
  TScreenView view;
  view.Viewport = rect;
  view.Origin = TFloatPoint{2.0f * rect.left / w, 2.0f * rect.top / h};
  view.SourceRect = TFloatRect{0, 0, float(w), float(h)};
  view.ScaleSize = TFloatPoint{float(w), float(h)};
  screen->SetView(view);
  if (OnRender3D) OnRender3D(screen, rect);
}

void TFrame3DPanel::MouseEvent(TFrameMouseData* mouse) {
  TFormComponent::MouseEvent(mouse);
  if (mouse->Kind == mkDown && mouse->Button == 1) Click();
}

// ---- Viewer ----------------------------------------------------------------------------------

TFrameShowViewer::TFrameShowViewer(TFrameControl* owner) : TFrame3DPanel(owner) {
  if (auto* services = dynamic_cast<TDrawFormServices*>(GetFormServices(owner)); services && services->Form)
    UpdateFilter = Create<TExtraDrawCallback>(services->Form,
                                              TExtraDrawCallback::TCallback::Bind<&TFrameShowViewer::ClipUpdateRect>(this));
  Paused = true;
  const TFColorA back = ViewerBackground(GetStyles());
  BorderColor = TFColor{uint8_t(back), uint8_t(back >> 8), uint8_t(back >> 16)};
  Animator = Create<TPlayAnimator>(GetFormServices(owner));
  Animator->OnTick = TPlayAnimator::TTickEvent::Bind<&TFrameShowViewer::AnimatorTick>(this);
  SetWatchMoves(true);
}

void TFrameShowViewer::Destroy() {
  TRefObject::Free(std::exchange(UpdateFilter, nullptr));
  if (Animator) {
    Animator->SetStopped(true);
    Animator->OnTick = {};
    // A loop still running on the animator ends at its next check.
    Animator->Destroyed = true;
  }
  TRefObject::Free(std::exchange(Engine, nullptr));
  OwnScreen = nullptr;
  TRefObject::Release(std::exchange(Animator, nullptr));
  TFrame3DPanel::Destroy();
}

void TFrameShowViewer::CreateEngine() {
  if (Engine) return;
  T3DScreen* screen = GetScreen();
  if (!screen) {
    // A form drawn in software: the engine draws on the screen of the surface's
    // external pictures, which the form's drawer reads back into the form.
    OwnScreen = Ref<T3DScreen>(ExternalPictureScreen(std::max(Width, 16), std::max(Height, 16)));
    screen = OwnScreen.Get();
  }
  Engine = Create<TKroEngine>(screen, true);
  Engine->OnNeedRedraw = TMethod<void(TObject*)>::Bind<&TFrameShowViewer::EngineNeedRedraw>(this);
  Engine->OnProgress = TCustomKroEngine::TProgressEvent::Bind<&TFrameShowViewer::EngineProgress>(this);
  SetColor(BorderColor);
  UpdateRect();
  if (OnEngineCreated) OnEngineCreated(this);
}

void TFrameShowViewer::OpenShow(TFileAccessor* accessor, TIniFile* options, int32_t startMs) {
  CreateEngine();
  TFileAccessor* copy = nullptr;
  if (accessor && accessor == EmptyShowAccessor()) {
    auto* empty = static_cast<TEmptyShowAccessor*>(accessor);
    copy = Create<TShowFilesAccessor>(empty->Width, empty->Height);
  } else if (accessor) {
    copy = accessor->Clone();
  }
  auto* tree = Create<TIniFile>();
  if (options) tree->Assign(options);
  DoOptions(tree);
  Engine->OpenShow(copy, tree, 1, true, startMs);
  if (copy) TRefObject::Release(copy);
  // The new show's length holds from now on, before its first report arrives.
  const double duration = Engine->Show() ? Engine->Show()->ShowDuration() : 0;
  Duration = duration > 0 ? int32_t(std::min(duration, 2147483647.0)) : 0;
}

void TFrameShowViewer::SetPosition(int32_t ms, bool pause) {
  if (Engine) {
    Engine->SetPosition(ms);
    SetPaused(pause);
    WaitForSlides(false);
  } else {
    SetPaused(pause);
  }
}

void TFrameShowViewer::SetPaused(bool paused) {
  if (paused == Paused || !Engine) return;
  Paused = paused;
  Engine->SetPauseEvent(paused);
  Animator->SetStopped(paused);
  if (paused) {
    Engine->TickPass();
    ++TickPasses;
  } else {
    KeepAlive();
  }
  Invalidate();
}

void TFrameShowViewer::SetColor(TFColor color) {
  BorderColor = color;
  if (Engine) Engine->BorderColor = color;
}

void TFrameShowViewer::EngineProgress(TObject*, int32_t time, int32_t duration, bool) {
  Duration = duration;
  if (OnPosition) OnPosition(this, time, duration);
  // Reports come through the application's queue, outside the form's update levels, so
  // nothing would paint what the host changed for one (its time, its tracker) until the
  // form's next input; while the show plays the animator paints each pass anyway.
  if (Paused && !Animating) RepaintNow();
}

void TFrameShowViewer::RepaintNow() {
  auto* services = dynamic_cast<TDrawFormServices*>(Services);
  TServiceForm* form = services ? services->Form : nullptr;
  if (!form) return;
  // Inside an update level the pending paint runs now; outside one, a level of its own
  // paints it as it closes.
  if (form->Flush() == 0) {
    form->BeginUpdate();
    form->EndUpdate();
  }
}

void TFrameShowViewer::EngineNeedRedraw(TObject*) {
  if (GetVisible()) {
    Invalidate();
    RepaintNow();
  } else if (Engine) {
    Engine->TickPass();
    ++TickPasses;
  }
}

bool TFrameShowViewer::CanRender3D(T3DScreen* screen) {
  // Its slides are loaded on the engine's screen: it draws on no other.
  return Engine && Engine->Controller()->Screen() == screen;
}

void TFrameShowViewer::Render3D(T3DScreen* screen, const TRect& rect) {
  TFrame3DPanel::Render3D(screen, rect);
  if (!Engine) return;
  // The engine draws into the rectangle it is handed: the viewer's place on the form's
  // screen, the whole target of an offscreen one. The rectangle it keeps is the
  // viewer's place on the form, which the update filter compares with.
  TKroDrawController* controller = Engine->Controller();
  const TRect kept = controller->GetRect();
  controller->SetRect(rect);
  // The form has painted this area afresh: the show is drawn whole again, whatever
  // asked for the paint.
  try {
    Engine->DrawPass(true);
  } catch (...) {
    controller->SetRect(kept);
    throw;
  }
  controller->SetRect(kept);
  ++DrawPasses;
}

void TFrameShowViewer::PaintWithout3D() {
  // No 3D screen to be had: the form shows the background there, and the show moves
  // on, so that its time, sound and position reports go on.
  if (!Engine) return;
  Engine->TickPass();
  ++TickPasses;
}

void TFrameShowViewer::KeepAlive() {
  if (GetVisible() || Paused || !Engine) return;
  RequestControlTick(this);
  Engine->TickPass();
  ++TickPasses;
}

void TFrameShowViewer::VisibleChanged() {
  TFrame3DPanel::VisibleChanged();
  KeepAlive();
}

void TFrameShowViewer::Tick() {
  TFrame3DPanel::Tick();
  KeepAlive();
  if (WaitingForSlides) WaitForSlides(true);
}

void TFrameShowViewer::WaitForSlides(bool repaint) {
  WaitingForSlides = false;
  if (!Paused || !Engine) return;
  if (!Engine->SlidesReady(false)) {
    WaitingForSlides = true;
    RequestControlTick(this);
  } else if (repaint) {
    Invalidate();
  }
}

void TFrameShowViewer::Resized() {
  TFrame3DPanel::Resized();
  UpdateRect();
}

void TFrameShowViewer::Moved() {
  TFrame3DPanel::Moved();
  UpdateRect();
}

void TFrameShowViewer::PositionChanged() { UpdateRect(); }

void TFrameShowViewer::UpdateRect() {
  if (!Engine) return;
  const TPoint own = ClientToScreen();
  TFrameControl* root = RootControlOf(this);
  const TPoint origin = root ? root->ClientToScreen() : TPoint{0, 0};
  const int32_t x = own.x - origin.x, y = own.y - origin.y;
  Engine->Controller()->SetRect(TRect{x, y, x + Width, y + Height});
}

bool TFrameShowViewer::ClipUpdateRect(TRect* rect) {
  if (!Engine || !rect) return false;
  const TRect draw = Engine->Controller()->GetRect();
  TRect overlap;
  if (!IntersectRect(overlap, *rect, draw)) return false;
  if (overlap == draw) return false;  // covers the whole show already
  *rect = UnionRect(*rect, draw);
  return true;
}

void TFrameShowViewer::AnimatorTick(double, bool) {
  Animating = true;
  Invalidate();
  RepaintNow();
  Animating = false;
}

}  // namespace qv

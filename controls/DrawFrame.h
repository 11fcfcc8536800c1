// The drawing tree under the frame controls: frames that position, clip, paint and
// hit-test their handlers; the per-form device that turns changes into invalid screen
// rectangles, routes the mouse with capture and hover, and runs requested ticks; the
// input records handed to controls; and the deferred free that keeps a handler's
// memory valid until the outermost event that released it has ended.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ColorTypes.h"
#include "core/Events.h"
#include "core/Geometry.h"
#include "shell/Forms.h"

namespace qv {

class TDrawSurface;
class TDrawFrame;
class TFrameDevice;
class TTextElement;
struct TFontMetrics;

// ---- Rectangles ---------------------------------------------------------------------

constexpr TRect kRectZero{0, 0, 0, 0};
// What an intersection leaves when nothing remains.
constexpr TRect kRectEmptyIntersection{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};

TRect MakeRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
bool RectIsEmpty(const TRect& r);
// a ∪ b: an empty b changes nothing, an empty a takes b.
TRect RectUnion(const TRect& a, const TRect& b);
// In place; false with r the empty-intersection rectangle when nothing remains.
bool RectIntersect(TRect& r, const TRect& other);
void RectOffset(TRect& r, TPoint p);
TRect RectZero();

// A shared absolute clip: created with count 0, every holder adds one.
struct TClipRef {
  int32_t Count = 0;
  TRect Rect;
};
TClipRef* ClipRefHold(TClipRef* clip);
void ClipRefDrop(TClipRef*& clip);
// The clip exists and has the rectangle, or both are empty.
bool ClipRefSameRect(const TClipRef* clip, const TRect& rect);

// ---- Input records ------------------------------------------------------------------

enum : uint8_t { mkMove = 0, mkDown = 1, mkUp = 2, mkDoubleClick = 3, mkWheel = 4 };
enum : uint8_t {
  mbWin = 0x01, mbShift = 0x02, mbAlt = 0x04, mbCtrl = 0x08,
  mbLeft = 0x10, mbRight = 0x20, mbMiddle = 0x40
};
enum : int32_t { mbtLeft = 1, mbtRight = 4, mbtMiddle = 5 };

// The frame tree's mouse record (the form's own is TMouseData).
class TFrameMouseData : public TRefObject {
  QV_CLASS(TFrameMouseData, TRefObject)
 public:
  uint8_t Kind = mkMove;
  uint8_t Bits = 0;
  int32_t Button = 0;
  TWheelInfo Wheel;
  int32_t X = 0, Y = 0;  // in the coordinates of the frame being asked
  TPoint ScreenPos;
  int32_t HitCode = 0;
  bool Captured = false;
  int32_t CapturedButton = 0;
  int32_t CapturedHitCode = 0;
  int32_t Cursor = 0;
  // Every field but the position and the cursor.
  void Assign(const TFrameMouseData& other);
};

class TMouseEx : public TFrameMouseData {
  QV_CLASS(TMouseEx, TFrameMouseData)
};

inline uint8_t MouseButtonsOf(uint8_t bits) { return bits & 0x70; }
inline uint8_t MouseShiftOf(uint8_t bits) { return bits & 0x0F; }

// A press of the left button with no other button held (a double click counts as a press).
inline bool IsLeftPress(const TFrameMouseData* m) {
  return (m->Kind == mkDown || m->Kind == mkDoubleClick) && m->Button == mbtLeft &&
         (MouseButtonsOf(m->Bits) & ~mbLeft) == 0;
}

enum : uint8_t { kkKeyUp = 0, kkKeyDown = 1, kkChar = 2 };

// The frame tree's key record (the form's own is TKeybordData).
class TKeyboardData : public TRefObject {
  QV_CLASS(TKeyboardData, TRefObject)
 public:
  uint16_t Key = 0;    // virtual key for kinds 0 and 1, a UTF-16 unit for kind 2
  uint8_t Shift = 0;   // 0x01 Windows key, 0x02 Shift, 0x04 Alt, 0x08 Ctrl
  uint8_t Kind = kkKeyDown;
  bool Handled = false;
};

// ---- Handlers -----------------------------------------------------------------------

class TFrameHandler : public TEventHandler {
  QV_CLASS(TFrameHandler, TEventHandler)
 public:
  virtual void RefreshStyle() {}
  virtual void BeforeMove(int32_t /*x*/, int32_t /*y*/) {}
  virtual void Moved() {}
  virtual void ShownChanged(bool /*shown*/) {}
  virtual void GetPaintRect(TRect& /*rect*/) {}
  virtual void Paint(TDrawSurface* /*surface*/) {}
  virtual int32_t MouseHitTest(TFrameMouseData* /*mouse*/) { return 0; }
  virtual void MouseEvent(TFrameMouseData* /*mouse*/) {}
  virtual void MouseLeave(TDrawFrame* /*frame*/) {}
  virtual void RunQueued() {}

  // Puts the handler on its device's tick list; false without frame or device.
  bool RequestTick();
  TFrameHandler* GetSelf() { return this; }

  TDrawFrame* Frame = nullptr;
  bool QueuedForFree = false;
  int32_t TickSlot = 0;  // 1-based position in the device's tick list

  // Returns the memory of every handler released since (deferred free).
  static void FreeDeferred();

 protected:
  // Detaches from a frame still held, then queues the memory for the deferred free.
  void Destroy() override;
  ~TFrameHandler() override = default;
};

void BeginFrameBusy();
void EndFrameBusy();
int32_t FrameBusyCount();
void QueueDeferredFree(TFrameHandler* handler);
void FreeDeferredHandlers();
int32_t DeferredFreeCount();

// ---- Frames -------------------------------------------------------------------------

enum : uint8_t {
  dfDirty = 0x01, dfFullRepaint = 0x02, dfMoved = 0x04, dfVisible = 0x08,
  dfClip = 0x10, dfShown = 0x20, dfPartlyClipped = 0x40
};

class TDrawFrame : public TRefObject {
  QV_CLASS(TDrawFrame, TRefObject)
 public:
  // A root frame of the device (visible, no parent).
  explicit TDrawFrame(TFrameDevice* device);
  void Destroy() override;

  // A new visible child at 0..count (the parent holds its only reference); nil for
  // another index.
  TDrawFrame* InsertChildAt(int32_t index);
  TDrawFrame* AddChildAfter(TDrawFrame* sibling);
  TDrawFrame* InsertChildBefore(TDrawFrame* sibling);
  void SetPosition(int32_t x, int32_t y);
  void SetVisible(bool visible);
  void SetClip(const TRect& rect, bool enabled);
  void SetClipRect(const TRect& rect);
  void SetClipEnabled(bool enabled);
  void Invalidate();
  void MarkDirty();
  TPoint GetScreenPosition();
  TPoint ToScreen(TPoint p);
  void RefreshMouse();
  // Through the device; nil (or a zeroed record) without one.
  TTextElement* CreateTextLayout(const std::u16string& text, int32_t start, int32_t count, const TFontParams& font,
                                 int32_t flags);
  void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font);
  // Moves the handler from its old frame to the given one (either may be nil).
  static void Attach(TFrameHandler* handler, TDrawFrame* frame);

  bool IsVisible() const { return Flags & dfVisible; }
  int32_t ChildCount() const { return static_cast<int32_t>(Children.size()); }
  TDrawFrame* ChildAt(int32_t i) const { return Children[i]; }
  TDrawFrame* GetRoot();

  TFrameDevice* Device = nullptr;  // not counted: the form keeps its device alive
  TDrawFrame* Parent = nullptr;
  int32_t Index = -1;
  std::vector<TDrawFrame*> Children;  // each entry holds the child's only reference
  TFrameHandler* Handler = nullptr;   // not counted
  uint8_t Flags = dfVisible;
  int32_t X = 0, Y = 0;
  TRect ClipRect;
  TPoint ScreenPos;
  TClipRef* SharedClip = nullptr;
  TRect PaintRect;

 private:
  friend class TFrameDevice;
  TDrawFrame* InsertNew(int32_t index);
  void RemoveFromParent();
  // Sends the on-screen part of the paint rectangle to the device.
  void SendVisibleArea();
  void SetSharedClip(TClipRef* clip);
};

// ---- Device -------------------------------------------------------------------------

class TFrameDevice : public TRefObject {
  QV_CLASS(TFrameDevice, TRefObject)
 public:
  TFrameDevice(float pixelsPerInchX, float pixelsPerInchY);
  void Destroy() override;

  virtual void SetTicking(bool ticking) = 0;
  virtual int32_t RecheckMouse(TDrawFrame* root);
  virtual TPoint GetScreenOrigin(TDrawFrame* root) = 0;
  // An empty rectangle asks only for an update pass.
  virtual void InvalidateRect(const TRect& rect) = 0;
  virtual TTextElement* CreateTextLayout(const std::u16string& text, int32_t start, int32_t count,
                                         const TFontParams& font, int32_t flags) = 0;
  virtual void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) = 0;

  // The caller's reference.
  TDrawFrame* CreateRootFrame();
  int32_t DispatchMouse(TDrawFrame* root, TPoint pos, TPoint screenPos, uint8_t bits, uint8_t kind, int32_t button,
                        bool hitTesting);
  bool MouseWheel(TDrawFrame* root, uint8_t modifiers, TWheelInfo& wheel);
  int32_t MouseLeaveForm(TDrawFrame* root, TPoint pos, TPoint screenPos);
  bool SetModifierBit(int32_t bit, bool down);
  bool AddTickRequest(TFrameHandler* handler);
  bool RemoveTickRequest(TFrameHandler* handler);
  void RunTicks();
  void UpdateFrames(TDrawFrame* root, TPoint origin, const TRect& clip);
  void PaintFrames(TDrawSurface* surface, TDrawFrame* root, TPoint origin, const TRect& clip);
  // The hit frame and the record's position made relative to it.
  bool HitTestFrame(TDrawFrame* frame, TFrameMouseData* mouse, TDrawFrame*& hit);

  TMouseEx* Mouse = nullptr;  // owned
  TPoint LastMousePos;
  bool HitTesting = true;
  TDrawFrame* HoverFrame = nullptr;
  float PixelsPerInchX = 96, PixelsPerInchY = 96;
  bool Ticking = false;
  std::vector<TFrameHandler*> TickList, SpareTickList;
  int32_t Cursor = 0;

 private:
  friend class TDrawFrame;
  friend class TFrameHandler;
  struct TUpdateContext {
    TClipRef* Clip;
    TPoint Origin;
    bool ParentMoved;
  };
  void UpdateFrame(TDrawFrame* frame, TUpdateContext& ctx);
  void ClearFrame(TDrawFrame* frame);
  void RecomputeShown(TDrawFrame* frame);
  void PaintFrame(TDrawSurface* surface, TDrawFrame* frame);
  // A handler leaving: no tick of the running pass reaches it any more.
  void ForgetHandler(TFrameHandler* handler);
  std::vector<TFrameHandler*>* FRunningTicks = nullptr;
};

}  // namespace qv

// The base of every control ("frame"): a handler of one draw frame with its own tree
// of child controls, names, focus, enabled state, size, tags that add behaviour, and
// numbered notifications to its subscribers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "controls/DrawFrame.h"

namespace qv {

class TControlStyles;
class TFrameControl;

// Notification codes of the base class; single controls use codes above 100.
enum : int32_t {
  fnDestroyed = 0, fnContentChanged = 1, fnTick = 2, fnActivated = 3, fnDeactivated = 4, fnFocusChanged = 5,
  fnEnabledChanged = 6, fnBeforeResize = 7, fnResized = 8, fnBeforeMove = 9, fnMoved = 10, fnMouse = 11,
  fnMouseLeave = 12, fnClick = 13, fnKey = 14, fnKeyBubble = 15, fnChildAdded = 16, fnChildRemoved = 17,
  fnFocusedChildChanged = 18, fnBeforeFocusedChildChange = 19, fnVisibleChanged = 20
};

enum : uint8_t { esInherit = 0, esEnabled = 1, esDisabled = 2 };

// The width AutoSize replaces by the preferred width.
constexpr int32_t kPreferredSize = static_cast<int32_t>(0x80000001u);

// New controls may be hit by wheel events while this is above 0; composites lower it
// around inner parts that leave the wheel to their owner.
extern int32_t FrameWheelAdmission;

// A notification hub that also keeps the control's tags (owned).
class TEventsWithTags : public TEvents {
  QV_CLASS(TEventsWithTags, TEvents)
 public:
  TEventsWithTags(TObject* owner) : TEvents(owner, 16) {}
  void Destroy() override;
  std::vector<TRefObject*> Tags;
};

class TFrameControl : public TFrameHandler {
  QV_CLASS(TFrameControl, TFrameHandler)
 public:
  // Takes the draw frame the control will own (usually the parent's CreateChildFrame).
  explicit TFrameControl(TDrawFrame* frame);
  void AfterConstruction() override;

  // Handler slots.
  void BeforeMove(int32_t x, int32_t y) override;
  void Moved() override;
  void GetPaintRect(TRect& rect) override;
  int32_t MouseHitTest(TFrameMouseData* mouse) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void MouseLeave(TDrawFrame* frame) override;
  void RunQueued() override;

  virtual void EnabledChanged();
  virtual void VisibleChanged();
  virtual void ConstrainSize(int32_t& width, int32_t& height);
  virtual void BeforeResize();
  virtual void Resized();
  virtual void FocusChanged();
  virtual void ActiveChanged(bool active);
  virtual void BeforeFocusedChildChange();
  virtual void FocusedChildChanged();
  virtual void ChildAdded(TFrameControl* child);
  virtual void ChildRemoved(TFrameControl* child);
  virtual void Tick();
  virtual void ContentChanged(TFrameControl* child);
  virtual void Click();
  virtual bool GetTabStop() { return TabStop; }
  virtual void SetTabStop(bool tabStop) { TabStop = tabStop; }
  // Bit 0 Tab navigation, bit 1 arrow keys.
  virtual uint32_t GetFocusKinds() { return 3; }
  virtual void KeyEvent(TKeyboardData* key);
  virtual void KeyEventBubble(TKeyboardData* key);
  virtual void GetFont(TFontParams& font);
  // An override clears cont to keep the change from its children.
  virtual void ParentFontChanged(bool& /*cont*/) {}
  // The form's styles; outside a form (or under a parent that answers none) the light
  // scheme's default set: never nil, so painting needs no colour of its own.
  TControlStyles* GetStyles();
  // The styles this control or a parent answers; nil when none does. A root overrides it
  // to hand its form's set to the tree.
  virtual TControlStyles* FindStyles();
  virtual TDrawFrame* CreateChildFrame();
  virtual bool HitTest(int32_t x, int32_t y);
  virtual int32_t GetPreferredWidth() { return Width; }
  virtual int32_t GetPreferredHeight(int32_t /*width*/) { return Height; }

  // Tree.
  bool InsertChild(int32_t index, TFrameControl* child);
  // The reference passes to the caller; nil for a bad index.
  TFrameControl* DeleteChild(int32_t index);
  void RemoveAllChildren();
  TFrameControl* GetFirstChild() const { return Children.empty() ? nullptr : Children[0]; }
  TFrameControl* GetNextSibling() const;
  TFrameControl* GetRoot();
  TFrameControl* FindByName(const std::u16string& name, bool caseSensitive);
  TFrameControl* ControlAt(int32_t x, int32_t y, TPoint& local, int32_t& hitCode);
  int32_t ChildCount() const { return static_cast<int32_t>(Children.size()); }
  TFrameControl* ChildAt(int32_t i) const { return Children[i]; }

  // Geometry.
  void SetSize(int32_t width, int32_t height);
  void SetSizePoint(TSize size) { SetSize(size.cx, size.cy); }
  int32_t AutoSize(int32_t width);
  TPoint GetPosition() const;
  void SetPosition(int32_t x, int32_t y);
  void SetPositionPoint(TPoint p) { SetPosition(p.x, p.y); }
  TRect GetBoundsRect() const;
  void SetBounds(const TRect& r);
  TPoint ClientToScreen();
  TPoint ScreenToClient(int32_t x, int32_t y);
  TPoint ScreenToClientPoint(TPoint p) { return ScreenToClient(p.x, p.y); }
  int32_t Scale(double v);
  int32_t ScaleX(double v) { return Scale(v); }
  int32_t ScaleY(double v);

  // State.
  bool GetVisible() const;
  void SetVisible(bool visible);
  void SetEnabled(bool enabled);
  void SetEnabledState(uint8_t state);
  bool IsEnabled() const;
  void Invalidate();
  void RefreshMouse();

  // Focus and keys.
  void SetFocus();
  void SetFocusedChild(TFrameControl* child);
  void SetFocusedState(bool focused);
  void SetActive(bool active);
  void DispatchKey(TKeyboardData* key);
  void HandleFocusKeys(TKeyboardData* key);
  void MoveFocus(int32_t kind, bool backwards);
  bool CanTakeFocus(int32_t kind);

  // Notifications, tags and fonts.
  TEventsWithTags* GetEvents();
  void Notify(int32_t code, int64_t param = 0);
  std::vector<TRefObject*>& GetTags();
  TRefObject* FindTag(const TClassInfo* cls);
  void NotifyFontChanged();
  void NotifyChildrenFontChanged();
  std::u16string GetName() const;
  void SetName(const std::u16string& name);

  std::string Name;  // UTF-8
  TFrameControl* Parent = nullptr;
  int32_t Index = -1;
  bool Detached = false;
  std::vector<TFrameControl*> Children;  // counted
  TFrameControl* FocusedChild = nullptr;
  bool Focused = false;
  bool TabStop = false;
  bool WheelHit = false;
  uint8_t EnabledState = esInherit;
  int32_t Width = 0, Height = 0;
  TEventsWithTags* Events = nullptr;
  int32_t Baseline = -1;

 protected:
  void RemoveChildren(bool hideFrames);
  void Destroy() override;
};

// The name of a control, empty for nil.
std::u16string ControlName(TFrameControl* control);
TFrameControl* RootControlOf(TFrameControl* control);
bool RequestControlTick(TFrameControl* control);
// The styles of the nearest control up a draw-frame chain; the light scheme's default
// set when there is none.
TControlStyles* StylesOfFrame(TDrawFrame* frame);
// Pointers travel as notification parameters.
inline int64_t NotifyParam(const void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }
template <class T>
T* NotifyObject(int64_t param) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(param));
}

}  // namespace qv

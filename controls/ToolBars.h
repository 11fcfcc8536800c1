// Tool bars and status bars: a helper attached to an ordinary host control that keeps
// an ordered list of item controls living in the host, lays them out in one row
// whenever the host or an item changes size, and passes their clicks and other
// notifications on through one hub. The status bar puts an etched separator between
// items and keeps each item at least as wide as it was when added.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "controls/FrameControl.h"
#include "controls/PressTracker.h"
#include "core/Events.h"

namespace qv {

class TToolBarHelper;

enum : uint8_t { tbaLeft = 0, tbaNone = 1, tbaRight = 2 };

// Makes an item control in the frame (a new child frame of the host) from the data.
using TToolItemCreator = TFrameControl* (*)(TToolBarHelper* helper, TDrawFrame* frame, const std::u16string& data);
using TToolItemClick = TMethod<void(TToolBarHelper* helper, int32_t index)>;

class TToolBarHelper : public TEventHandler {
  QV_CLASS(TToolBarHelper, TEventHandler)
 public:
  TToolBarHelper(TFrameControl* host, const std::u16string& name, bool registerInHost);
  void AfterConstruction() override;

  struct TItem {
    std::u16string Id;
    TFrameControl* Control;  // not counted: the host holds it
  };

  uint8_t Alignment = tbaLeft;
  TFrameControl* Host = nullptr;  // not counted; forgotten when it goes
  int32_t UpdateCount = 0;
  std::vector<TItem> Items;
  std::u16string Name;
  TRect Margins{};
  bool RegisteredInHost = false;
  TEvents* Notifier = nullptr;  // owned
  std::unordered_map<std::u16string, std::vector<TFrameControl*>> ItemIndex;
  int32_t Spacing = 0;
  TToolItemClick OnItemClick;

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  virtual void Layout();
  virtual void RequestLayout();
  virtual void RemoveItem(int32_t index);
  // The index, or -1 for nil.
  virtual int32_t InsertItem(int32_t index, const std::u16string& id, TFrameControl* control, bool subscribeClick,
                             bool subscribeContent);

  void BeginUpdate() { ++UpdateCount; }
  void EndUpdate();
  void SetSpacing(int32_t value);
  void SetMargins(const TRect& margins);
  // The new control, or nil when the creator made none.
  TFrameControl* AddItemControl(int32_t index, TToolItemCreator creator, const std::u16string& id,
                                const std::u16string& data);
  bool RemoveItemControl(TFrameControl* control);
  int32_t GetCount() const { return static_cast<int32_t>(Items.size()); }
  TFrameControl* GetItemControl(int32_t index) const;
  TFrameControl* FindItemControl(const std::u16string& id) const;
  int32_t IndexOfControl(TFrameControl* control) const;
  std::u16string GetItemId(TFrameControl* control) const;
  // The host's scale (1 without styles).
  double ScaleFactor() const;

 protected:
  void Destroy() override;
  // An item going away on its own: its entry and what belongs to it go too.
  virtual void ItemDestroyed(int32_t index);
  void ForgetHost();
  void Unlist(TFrameControl* control, const std::u16string& id);
};

class TFrameDivControl;

class TToolBarHelper_StatusBar : public TToolBarHelper {
  QV_CLASS(TToolBarHelper_StatusBar, TToolBarHelper)
 public:
  using TToolBarHelper::TToolBarHelper;

  std::vector<TFrameDivControl*> Separators;  // one per item; children of the host
  std::vector<int32_t> MinWidths;             // each item's width when it was added

  void Layout() override;
  void RemoveItem(int32_t index) override;
  int32_t InsertItem(int32_t index, const std::u16string& id, TFrameControl* control, bool subscribeClick,
                     bool subscribeContent) override;

 protected:
  void ItemDestroyed(int32_t index) override;
  void Destroy() override;

 private:
  void DropSeparator(int32_t index);
};

// The etched separator between status bar items.
class TFrameDivControl : public TFrameControl {
  QV_CLASS(TFrameDivControl, TFrameControl)
 public:
  explicit TFrameDivControl(TDrawFrame* frame);
  void Paint(TDrawSurface* surface) override;
};

class TFrameCaption;
class TImage;
struct T9PatchList;

enum : uint8_t { plNormal = 0, plHot = 1, plPressed = 2, plDisabled = 3 };

// A large button drawn from nine-slice pictures, one list per look. A tool bar gives it
// the bar's full height and no margin at the bar's ends.
class TFramePublishButton : public TFrameControl {
  QV_CLASS(TFramePublishButton, TFrameControl)
 public:
  // Fills the slice list of the look when it is first needed.
  using TFillSlices = TMethod<void(TFramePublishButton* button, uint8_t look, T9PatchList& list)>;

  explicit TFramePublishButton(TDrawFrame* frame);
  void AfterConstruction() override;

  TFrameCaption* Caption = nullptr;  // a child
  std::u16string CaptionText;
  TImage* Image = nullptr;           // owned; drawn left of the caption
  bool AutoSizing = true;
  TRect Paddings{};
  // The button is the one part; Look() tells its look from the tracker.
  TPressTracker Press;
  int32_t LayoutLock = 0;
  T9PatchList* Slices[4] = {};       // owned
  TImage* Rendered[4] = {};          // owned; at RenderedSize
  TSize RenderedSize[4] = {};
  TFillSlices OnFillSlices;

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Paint(TDrawSurface* surface) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void MouseLeave(TDrawFrame* frame) override;
  void Resized() override;
  void EnabledChanged() override;

  void SetText(const std::u16string& text);
  // Takes over the caller's reference.
  void SetImage(TImage* image);
  void SetPaddings(const TRect& paddings);
  void SetAutoSizing(bool flag);
  void LayoutCaption();
  // The picture of the look at the button's size; nil when no slices are known.
  TImage* LookImage(uint8_t look);
  // Pressed while the press is held, else hot while hovered, else normal.
  uint8_t Look() const;

 protected:
  void Destroy() override;

 private:
  void LookChanged(uint8_t before);
};

// The helper (the caller's reference; with registerInHost the host's tags hold one too).
TToolBarHelper* CreateToolBar(TFrameControl* host, const std::u16string& name, bool registerInHost);
TToolBarHelper_StatusBar* CreateStatusBar(TFrameControl* host, const std::u16string& name, bool registerInHost);

// Item creators. A status label: a caption auto-sized to the width in the data (whole
// pixels, 0 when empty or not a number).
TFrameControl* CreateStatusLabel(TToolBarHelper* helper, TDrawFrame* frame, const std::u16string& data);
// A tool bar button from "image,image size,width": an optional image (a path) of the
// size (16) at the form's scale, the width (24, scaled; -1 fits the caption).
TFrameControl* CreateToolButtonItem(TToolBarHelper* helper, TDrawFrame* frame, const std::u16string& data);

}  // namespace qv

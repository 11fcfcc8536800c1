// The tab control: a strip of tabs above or below the page of the selected tab, a
// common page under all pages, arrows that scroll tabs that do not fit (or tabs
// squeezed to equal widths), and Ctrl+Tab to switch pages. Measures and images come
// from the tab theme of the "tabctrl" style item; TabControlFactory makes the themed
// control.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "controls/StyledControl.h"

namespace qv {

class TFrameCaption;
class TFrameTabControlTheme;
class TImage;
class TThemedTabControl;
class TThemedPage;

class TFramePage : public TFrameControl {
  QV_CLASS(TFramePage, TFrameControl)
 public:
  using TFrameControl::TFrameControl;
  // Only the page's children are hit.
  bool HitTest(int32_t, int32_t) override { return false; }
  virtual TFrameControl* GetTabButton() = 0;
  virtual TFrameCaption* GetCaptionFrame() = 0;
  virtual bool GetTabVisible() = 0;
  virtual void SetTabVisible(bool flag) = 0;
};

// Strip positions and sizing modes.
enum : int32_t { tszNatural = 0, tszSqueeze = 1 };
// AutoSize bits.
enum : int32_t { tasWidth = 1, tasHeight = 2 };

class TFrameTabControl : public TFrameControl {
  QV_CLASS(TFrameTabControl, TFrameControl)
 public:
  using TFrameControl::TFrameControl;
  virtual TFramePage* GetPage(int32_t index) = 0;
  virtual int32_t PageCount() = 0;
  virtual void SetTabPosition(int32_t position) = 0;
  virtual int32_t GetTabPosition() = 0;
  virtual void SetTabAlign(int32_t align) = 0;
  virtual int32_t GetTabAlign() = 0;
  virtual TFramePage* GetSelectedPage() = 0;
  virtual void SelectPage(TFramePage* page) = 0;
  virtual int32_t GetTabSizing() = 0;
  virtual void SetTabSizing(int32_t mode) = 0;
  virtual int32_t GetTabWidth() = 0;
  virtual void SetTabWidth(int32_t width) = 0;
  virtual int32_t GetAutoSize() = 0;
  virtual void SetAutoSize(int32_t flags) = 0;
  virtual TFramePage* GetCommonPage() = 0;
  virtual TFramePage* AddPage() = 0;

  // Selecting a page also moves the focus to it.
  bool FocusOnSelect = false;
};

// The base of tabs and arrows: a control drawn from a cached image of its state. Any
// move over it makes it hot (held off it, it stays hot); a left press puts it down
// and a left release lifts it, with no click: tabs select on the press, arrows repeat.
class TPushControl : public TStyledControl {
  QV_CLASS(TPushControl, TStyledControl)
 public:
  explicit TPushControl(TDrawFrame* frame) : TStyledControl(frame, nullptr, 0) {}
  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurface* surface) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  bool HitTest(int32_t x, int32_t y) override;
  // The image of the current state (the caller's reference) and where it lies.
  virtual TImage* CreateImage(TPoint& offset) = 0;
  TRect GetImageHitRect();
  virtual void SetDown(bool flag);
  // Shows or hides the control and its frame.
  void SetShown(bool flag);
  TImage* GetImage();
  void DropImage();

  TImage* Image = nullptr;  // counted
  TPoint ImageOffset{};
  bool Visible = true;
  bool Down = false;

 protected:
  void Destroy() override;
  void StateChanged() override { DropImage(); }
};

class TThemedTabButton : public TPushControl {
  QV_CLASS(TThemedTabButton, TPushControl)
 public:
  TThemedTabButton(TDrawFrame* frame, TThemedTabControl* tabControl, TThemedPage* page);
  // Drawn by the tab control.
  void Paint(TDrawSurface*) override {}
  TImage* CreateImage(TPoint& offset) override;
  void SetDown(bool flag) override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  void Resized() override;
  int32_t GetPreferredWidth() override;
  uint32_t StateFlags();
  void LayoutCaption();

  TFrameTabControlTheme* Theme = nullptr;  // not counted: the style item holds it
  TThemedPage* Page = nullptr;
  uint8_t EdgeStyle = 0;
  TFrameCaption* Caption = nullptr;  // the child list holds it
  uint8_t ClipEdges = 0;
  int32_t StretchedWidth = 0;
  TThemedTabControl* TabControl = nullptr;

 protected:
  void Destroy() override;
};

class TThemedTabArrow : public TPushControl {
  QV_CLASS(TThemedTabArrow, TPushControl)
 public:
  TThemedTabArrow(TDrawFrame* frame, TThemedTabControl* tabControl, uint8_t index);
  TImage* CreateImage(TPoint& offset) override;
  void SetDown(bool flag) override;
  void Tick() override;
  void Resized() override;

  TFrameTabControlTheme* Theme = nullptr;
  TThemedTabControl* TabControl = nullptr;
  uint8_t Index = 0;  // 0 scrolls towards the end, 1 towards the start
  bool Repeating = false;
  uint32_t PressTime = 0;
  bool AutoRepeat = false;
};

class TThemedPage : public TFramePage {
  QV_CLASS(TThemedPage, TFramePage)
 public:
  TThemedPage(TDrawFrame* frame, TThemedTabControl* tabControl);
  TFrameControl* GetTabButton() override;
  TFrameCaption* GetCaptionFrame() override;
  bool GetTabVisible() override { return TabVisible; }
  void SetTabVisible(bool flag) override;
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void ChildAdded(TFrameControl* child) override;
  void ChildRemoved(TFrameControl* child) override;
  void UpdateContentBounds();

  TThemedTabControl* TabControl = nullptr;
  TThemedTabButton* TabButton = nullptr;  // the tab control's child list holds it
  bool TabVisible = true;
  bool Hidden = false;
  bool Selected = false;
  TRect ContentBounds{};

 protected:
  void Destroy() override;
};

class TCommonThemedPage : public TFramePage {
  QV_CLASS(TCommonThemedPage, TFramePage)
 public:
  TCommonThemedPage(TDrawFrame* frame, TThemedTabControl* tabControl);
  TFrameControl* GetTabButton() override { return nullptr; }
  TFrameCaption* GetCaptionFrame() override { return nullptr; }
  bool GetTabVisible() override { return true; }
  void SetTabVisible(bool) override {}
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void ChildAdded(TFrameControl* child) override;
  void ChildRemoved(TFrameControl* child) override;
  void UpdateContentBounds();

  TThemedTabControl* TabControl = nullptr;
  TRect ContentBounds{};
};

class TThemedTabControl : public TFrameTabControl {
  QV_CLASS(TThemedTabControl, TFrameTabControl)
 public:
  explicit TThemedTabControl(TDrawFrame* frame);

  TFramePage* GetPage(int32_t index) override;
  int32_t PageCount() override { return static_cast<int32_t>(Pages.size()); }
  void SetTabPosition(int32_t position) override;
  int32_t GetTabPosition() override { return TabPosition; }
  void SetTabAlign(int32_t align) override { TabAlign = align; }
  int32_t GetTabAlign() override { return TabAlign; }
  TFramePage* GetSelectedPage() override;
  void SelectPage(TFramePage* page) override;
  int32_t GetTabSizing() override { return Sizing; }
  void SetTabSizing(int32_t mode) override;
  int32_t GetTabWidth() override { return TabWidth; }
  void SetTabWidth(int32_t width) override;
  int32_t GetAutoSize() override { return AutoSize; }
  void SetAutoSize(int32_t flags) override;
  TFramePage* GetCommonPage() override;
  TFramePage* AddPage() override;

  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurface* surface) override;
  void Resized() override;
  void KeyEventBubble(TKeyboardData* key) override;
  void ChildRemoved(TFrameControl* child) override;

  void Layout();
  void NaturalLayout();
  void SqueezedLayout();
  void SetEdgeStyles(const TRect& strip);
  void ScrollIntoView(TThemedPage* page);
  void ArrowClick(int32_t index);
  // Fits the control to its pages' contents when AutoSize asks for it.
  void FitToPages();
  int32_t TabHeight();
  TRect TabsRect(bool withArrows);
  TRect PageRect();
  bool ArrowsShown() const;
  void DropTabImages();
  // A page or tab going away, however it was taken out.
  void ForgetPage(TThemedPage* page);
  void ForgetTab(TThemedTabButton* tab);

  int32_t Sizing = tszNatural;
  TFrameTabControlTheme* Theme = nullptr;  // not counted: the style item holds it
  std::vector<TThemedPage*> Pages;         // the child list holds them
  int32_t TabPosition = 0;
  TImage* StripImage = nullptr;  // counted
  TPoint StripImageOffset{};
  TThemedTabArrow* Arrows[2] = {};
  bool InLayout = false;
  int32_t TabAlign = 0;
  int32_t AutoSize = 0;
  int32_t TabWidth = 0;
  int32_t Scroll = 0;
  TThemedPage* SelectedPage = nullptr;
  TCommonThemedPage* CommonPage = nullptr;
  bool NaturalWidths = true;

 protected:
  void Destroy() override;

 private:
  int32_t VisibleWidthBefore(TThemedPage* page, bool& first, bool& last, int32_t& width);
  TFrameTabControlTheme* FOwnTheme = nullptr;  // counted; only without a colour set
  bool FDestroying = false;
  bool FInFit = false;
};

using TTabControlFactoryHook = TFrameTabControl* (*)(TDrawFrame* parent, const std::u16string& name);
extern TTabControlFactoryHook TabControlFactory;

void InitTabControl();
void FinalizeTabControl();

}  // namespace qv

/*
 * Lays out, paints and drives a strip of tabs above or below a stack of pages, of which the
 * selected one is shown. The page list gives the order of the tabs; a layout pass turns their
 * preferred widths and the scroll position into bounds, cut edges and arrow visibility. Presses,
 * held arrows and Ctrl+Tab end in a new selection or scroll position, followed by a layout where
 * positions can change. Pictures are made on demand and kept until something they depend on
 * changes, so code that alters such a value has to drop them. Flags for a running layout, a
 * running fit and teardown stop these steps from re-entering each other through resize and child
 * events.
 */
#include "controls/TabControl.h"

#include <algorithm>
#include <cmath>

#include "controls/FrameCaption.h"
#include "controls/TabTheme.h"
#include "core/SysUtils.h"
#include "core/Timers.h"
#include "imaging/DevDrawer.h"
#include "imaging/Image.h"

namespace qv {

// Null until InitTabControl installs the maker, and null again after FinalizeTabControl unless
// another maker has replaced it.
TTabControlFactoryHook TabControlFactory = nullptr;

namespace {

// Held arrows repeat on the timer module's clock.
uint32_t Now() { return static_cast<uint32_t>(TimerNow()); }

// Tabs that show in the strip: their page has TabVisible and the tab still exists.
bool HasVisibleTab(TThemedPage* page) { return page && page->TabVisible && page->TabButton; }

// The first child's rectangle is taken as it is, so the zero start value does not pull the origin
// into the union. Hidden children count too, and a page without children gives a zero rectangle.
TRect ContentUnion(TFrameControl* page) {
  TRect u{};
  bool any = false;
  for (TFrameControl* c : page->Children) {
    const TRect r = c->GetBoundsRect();
    u = any ? RectUnion(u, r) : r;
    any = true;
  }
  return any ? u : TRect{};
}

}  // namespace

// ---- TPushControl ---------------------------------------------------------------------

void TPushControl::Destroy() {
  DropRef(Image);
  TStyledControl::Destroy();
}

// Builds the picture on first need and lets CreateImage set ImageOffset along with it. The result
// is borrowed: DropImage releases it. A nil result is not remembered, so the next call tries
// again.
TImage* TPushControl::GetImage() {
  if (!Image && Width > 0 && Height > 0) Image = CreateImage(ImageOffset);
  return Image;
}

// Call this whenever a value that CreateImage reads has changed. The paint area depends on the
// picture, so it is invalidated both before and after the drop.
void TPushControl::DropImage() {
  if (!Image) return;
  Invalidate();  // the old picture's area
  DropRef(Image);
  Invalidate();
}

// The picture may reach outside the control, so the area is widened by it: a control 100 wide with
// a 106 wide picture at offset -3 paints from -3 to 103. Asking for the area can create the
// picture.
void TPushControl::GetPaintRect(TRect& rect) {
  TStyledControl::GetPaintRect(rect);
  if (TImage* image = GetImage())
    rect = RectUnion(rect, TRect{ImageOffset.x, ImageOffset.y, ImageOffset.x + image->Width(),
                                 ImageOffset.y + image->Height()});
}

void TPushControl::Paint(TDrawSurface* surface) {
  // The halved limits clip practically nothing, and the width between them is exactly INT32_MAX,
  // so it still fits in 32 bits.
  if (TImage* image = GetImage())
    surface->DrawImageAt(image, TRect{INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2}, ImageOffset.x,
                         ImageOffset.y);
}

// The part of the picture that lies inside the control, in the control's own coordinates; a zero
// rectangle when there is no picture or no overlap.
TRect TPushControl::GetImageHitRect() {
  TImage* image = GetImage();
  if (!image) return TRect{};
  TRect r{ImageOffset.x, ImageOffset.y, ImageOffset.x + image->Width(), ImageOffset.y + image->Height()};
  if (!RectIntersect(r, TRect{0, 0, Width, Height})) return TRect{};
  return r;
}

bool TPushControl::HitTest(int32_t x, int32_t y) { return Visible && TStyledControl::HitTest(x, y); }

void TPushControl::MouseEvent(TFrameMouseData* m) {
  // A press can select a page and run listeners that let go of this control, so a reference is
  // held until the event is done.
  Ref<TFrameControl> keep(this);
  TStyledControl::MouseEvent(m);
  if (m->Kind == mkMove) {
    SetHot(true);
  } else if (IsLeftPress(m)) {
    // A disabled control does not go down, but the release below is not tested for it, so a
    // control disabled while held still comes up.
    if (IsEnabled()) SetDown(true);
  } else if (m->Kind == mkUp && m->Button == mbtLeft) {
    SetDown(false);
  }
}

void TPushControl::SetDown(bool flag) {
  if (Down == flag) return;
  Down = flag;
  DropImage();
}

// Letting go passes through SetDown, so an arrow hidden while held also stops repeating.
void TPushControl::SetShown(bool flag) {
  if (!flag) {
    // A control taken away while held or hovered lets go.
    Press.Leave();
    if (Down) SetDown(false);
  }
  Visible = flag;
  SetVisible(flag);
}

// ---- TThemedTabButton -----------------------------------------------------------------

TThemedTabButton::TThemedTabButton(TDrawFrame* frame, TThemedTabControl* tabControl, TThemedPage* page)
    : TPushControl(frame), Page(page), TabControl(tabControl) {
  Theme = tabControl ? tabControl->Theme : nullptr;
  if (TDrawFrame* f = CreateChildFrame()) {
    Caption = Create<TFrameCaption>(f);
    TRefObject::Release(Caption);  // the child list keeps it
  }
}

void TThemedTabButton::Destroy() {
  // The back pointer is cleared before the control is told, so the layout that ForgetTab starts,
  // and later calls during teardown, find a tab without a control.
  if (TThemedTabControl* control = std::exchange(TabControl, nullptr)) control->ForgetTab(this);
  TPushControl::Destroy();
}

// Down is not among the flags: a pressed tab changes its look by becoming selected.
uint32_t TThemedTabButton::StateFlags() {
  uint32_t flags = 0;
  if (IsHot()) flags |= tfHot;
  if (Page && Page->Selected) flags |= tfSelected;
  return flags;
}

// The picture depends on the state flags, the tab position, the edge style, the cut edges and the
// size. The offset is zeroed first so that it is valid for a nil result too.
TImage* TThemedTabButton::CreateImage(TPoint& offset) {
  offset = TPoint{};
  if (!Theme || !TabControl) return nullptr;
  std::u16string state;
  Theme->GetStateName(state, StateFlags(), TabControl->TabPosition);
  return Theme->PaintTab(state, EdgeStyle, ClipEdges, TSize{Width, Height}, offset);
}

// Selects on the press, not on the release. A page whose tab is scrolled out of the strip is not
// selected this way.
void TThemedTabButton::SetDown(bool flag) {
  Ref<TFrameControl> keep(this);
  TPushControl::SetDown(flag);
  if (flag && Page && TabControl && !Page->Hidden && !Page->Selected) TabControl->SelectPage(Page);
}

// A positive TabWidth overrides the caption: with 80, a tab asks for 80 whatever its text.
// Otherwise the theme turns the text width into a tab width.
int32_t TThemedTabButton::GetPreferredWidth() {
  if (TabControl && TabControl->TabWidth > 0) return TabControl->TabWidth;
  const int32_t text = Caption ? Caption->GetPreferredWidth() : 0;
  return Theme ? Theme->TabWidthForText(text) : text;
}

// Replaces the requested size with the control's tab height and, by layout mode, the preferred or
// the stretched width. NaturalWidths and StretchedWidth must therefore be set before a tab is
// sized.
void TThemedTabButton::ConstrainSize(int32_t& width, int32_t& height) {
  if (TabControl) {
    height = TabControl->TabHeight();
    width = TabControl->NaturalWidths ? GetPreferredWidth() : StretchedWidth;
  }
  TPushControl::ConstrainSize(width, height);
}

// The caption fills the theme's content area, shifted by an offset that depends on the hot and
// selected flags, so it must be placed again when the selection changes.
void TThemedTabButton::LayoutCaption() {
  if (!Caption || !Theme) return;
  TRect r;
  Theme->GetContentMargins(r, TSize{Width, Height});
  int32_t dx = 0, dy = 0;
  Theme->GetTabOffset(StateFlags(), dx, dy);
  RectOffset(r, TPoint{dx, dy});
  // Margins wider than the tab leave a negative width, such as left 8 and right 2, and the caption
  // is hidden; a width of zero still counts as shown.
  if (r.right - r.left < 0) {
    Caption->SetVisible(false);
    return;
  }
  Caption->SetVisible(true);
  Caption->SetBounds(r);
}

void TThemedTabButton::Resized() {
  Ref<TFrameControl> keep(this);
  LayoutCaption();
  // During a layout pass the control is already placing the tabs. A size change from elsewhere
  // needs a new picture and moves the neighbours, so it starts a pass of its own.
  if (TabControl && !TabControl->InLayout) {
    DropImage();
    TabControl->Layout();
  }
  TPushControl::Resized();
}

// ---- TThemedTabArrow ------------------------------------------------------------------

TThemedTabArrow::TThemedTabArrow(TDrawFrame* frame, TThemedTabControl* tabControl, uint8_t index)
    : TPushControl(frame), TabControl(tabControl), Index(index) {
  Theme = tabControl ? tabControl->Theme : nullptr;
  // Arrows start hidden; the natural layout shows them when the tabs do not fit.
  SetShown(false);
}

TImage* TThemedTabArrow::CreateImage(TPoint& offset) {
  offset = TPoint{};
  if (!Theme || !TabControl) return nullptr;
  std::u16string state;
  // A held arrow uses the selected look, since the theme's state names are shared with the tabs.
  Theme->GetStateName(state, (Down ? tfSelected : 0) | (IsHot() ? tfHot : 0), TabControl->TabPosition);
  return Theme->PaintArrow(state, Index, TSize{Width, Height});
}

void TThemedTabArrow::Resized() {
  DropImage();
  TPushControl::Resized();
}

// The first step happens at once, and later ones come from Tick while the arrow stays down.
void TThemedTabArrow::SetDown(bool flag) {
  if (flag == Down) return;
  Ref<TFrameControl> keep(this);
  TPushControl::SetDown(flag);
  if (!flag) {
    AutoRepeat = false;
    Repeating = false;
    return;
  }
  AutoRepeat = true;
  PressTime = Now();
  RequestControlTick(this);
  // The click comes last because its layout may hide the arrow, which calls SetDown(false).
  // Setting AutoRepeat after that would leave a released arrow marked as repeating.
  if (TabControl) TabControl->ArrowClick(Index);
}

void TThemedTabArrow::Tick() {
  Ref<TFrameControl> keep(this);
  TPushControl::Tick();
  if (!AutoRepeat || !Down) return;
  const uint32_t now = Now();
  const int32_t delay = Theme ? Theme->RepeatDelay() : 120;
  // The unsigned difference survives a wrap of the clock: from 0xFFFFFFF0 to 0x70 is 128, which is
  // due for a delay of 120.
  if (static_cast<int32_t>(now - PressTime) >= delay) {
    Repeating = true;
    // Counting from now instead of adding the delay means a late tick gives one step, not a burst
    // to catch up.
    PressTime = now;
    if (TabControl) TabControl->ArrowClick(Index);
  }
  // Tested again because the click may have released the arrow. Each tick asks for the next, so
  // the repeat ends when this is skipped.
  if (AutoRepeat && Down) RequestControlTick(this);
}

// ---- Pages ------------------------------------------------------------------------------

TThemedPage::TThemedPage(TDrawFrame* frame, TThemedTabControl* tabControl)
    : TFramePage(frame), TabControl(tabControl) {}

// Leaves the control's list first, which also frees the page's tab and closes the gap in the
// strip.
void TThemedPage::Destroy() {
  if (TThemedTabControl* control = std::exchange(TabControl, nullptr)) control->ForgetPage(this);
  TFramePage::Destroy();
}

TFrameControl* TThemedPage::GetTabButton() { return TabButton; }
TFrameCaption* TThemedPage::GetCaptionFrame() { return TabButton ? TabButton->Caption : nullptr; }

// Affects the tab alone: a selected page stays selected and on show when its tab is hidden.
void TThemedPage::SetTabVisible(bool flag) {
  if (flag == TabVisible) return;
  TabVisible = flag;
  if (TabControl) TabControl->Layout();
}

void TThemedPage::UpdateContentBounds() { ContentBounds = ContentUnion(this); }

// A changed caption alters the tab's preferred width, so the strip is laid out again. A child that
// moved or grew alters the content extent instead, which matters for automatic sizing. The page's
// own moves go to the base class.
void TThemedPage::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (value == fnContentChanged && TabButton && sender == TabButton->Caption) {
    if (TabControl) TabControl->Layout();
    return;
  }
  if ((value == fnResized || value == fnMoved) && sender && sender != this) {
    UpdateContentBounds();
    if (TabControl) TabControl->FitToPages();
    return;
  }
  TFramePage::HandleEvent(sender, value, param);
}

void TThemedPage::ChildAdded(TFrameControl* child) {
  TFramePage::ChildAdded(child);
  // Without this subscription, later moves of the child would leave ContentBounds stale and the
  // control would not follow them.
  if (child) child->GetEvents()->SubscribeMany({fnResized, fnMoved}, this);
  UpdateContentBounds();
  if (TabControl) TabControl->FitToPages();
}

void TThemedPage::ChildRemoved(TFrameControl* child) {
  TFramePage::ChildRemoved(child);
  UpdateContentBounds();
  if (TabControl) TabControl->FitToPages();
}

// This page has no tab and takes no part in selection: SelectPage does not hide it, so its
// children stay whichever page is chosen. It tracks its content like the other pages.
TCommonThemedPage::TCommonThemedPage(TDrawFrame* frame, TThemedTabControl* tabControl)
    : TFramePage(frame), TabControl(tabControl) {}

void TCommonThemedPage::UpdateContentBounds() { ContentBounds = ContentUnion(this); }

void TCommonThemedPage::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if ((value == fnResized || value == fnMoved) && sender && sender != this) {
    UpdateContentBounds();
    if (TabControl) TabControl->FitToPages();
    return;
  }
  TFramePage::HandleEvent(sender, value, param);
}

void TCommonThemedPage::ChildAdded(TFrameControl* child) {
  TFramePage::ChildAdded(child);
  if (child) child->GetEvents()->SubscribeMany({fnResized, fnMoved}, this);
  UpdateContentBounds();
  if (TabControl) TabControl->FitToPages();
}

void TCommonThemedPage::ChildRemoved(TFrameControl* child) {
  TFramePage::ChildRemoved(child);
  UpdateContentBounds();
  if (TabControl) TabControl->FitToPages();
}

// ---- TThemedTabControl ----------------------------------------------------------------

TThemedTabControl::TThemedTabControl(TDrawFrame* frame) : TFrameTabControl(frame) {
  Theme = GetTabControlTheme(GetStyles());
  if (!Theme) {
    // Without a colour set the control still lays out with the default measures and
    // draws nothing of its own.
    FOwnTheme = Create<TSimpleTabControlTheme>();
    Theme = FOwnTheme;
  }
  TabAlign = Theme->DefaultTabAlign();
  if (Frame) {
    // Inserted as the first child; AddPage puts page frames after it. The creation reference is
    // released because the child list keeps the page, and ChildRemoved clears the uncounted
    // pointer.
    if (TDrawFrame* f = Frame->InsertChildAt(0)) {
      CommonPage = Create<TCommonThemedPage>(f, this);
      TRefObject::Release(CommonPage);
    }
    for (uint8_t i = 0; i < 2; ++i)
      if (TDrawFrame* f = CreateChildFrame()) {
        Arrows[i] = Create<TThemedTabArrow>(f, this, i);
        TRefObject::Release(Arrows[i]);
      }
  }
  Sizing = tszNatural;
  Layout();
}

void TThemedTabControl::Destroy() {
  // Set before anything is torn down, because it turns Layout and FitToPages into no-ops while
  // children disappear.
  FDestroying = true;
  DropRef(StripImage);
  // Cutting the back pointers keeps the pages and tabs from calling ForgetPage and ForgetTab when
  // the base class destroys them.
  for (TThemedPage* page : Pages) {
    page->TabControl = nullptr;
    if (page->TabButton) page->TabButton->TabControl = nullptr;
  }
  Pages.clear();
  TFrameTabControl::Destroy();
  SelectedPage = nullptr;
  // Dropped last, as the tabs and arrows hold plain pointers to the theme until the base class has
  // destroyed them.
  DropRef(FOwnTheme);
}

// A page that is not in the list is ignored, so a repeated call does nothing. When the selected
// page goes, no other page is selected in its place.
void TThemedTabControl::ForgetPage(TThemedPage* page) {
  auto it = std::find(Pages.begin(), Pages.end(), page);
  if (it == Pages.end()) return;
  Pages.erase(it);
  if (SelectedPage == page) SelectedPage = nullptr;
  if (TThemedTabButton* tab = std::exchange(page->TabButton, nullptr)) {
    // Unlinked before it is freed, so the tab's own teardown finds no page to refer to.
    tab->Page = nullptr;
    // The tab goes with its page.
    if (!FDestroying && tab->Parent == this) TRefObject::Free(tab);
  }
  if (!FDestroying) {
    Layout();
    Invalidate();
  }
}

// The page itself stays in the list without a tab; layout and scrolling then pass over it.
void TThemedTabControl::ForgetTab(TThemedTabButton* tab) {
  for (TThemedPage* page : Pages)
    if (page->TabButton == tab) page->TabButton = nullptr;
  if (!FDestroying) {
    Layout();
    Invalidate();
  }
}

void TThemedTabControl::ChildRemoved(TFrameControl* child) {
  if (child == CommonPage) CommonPage = nullptr;
  for (TThemedTabArrow*& arrow : Arrows)
    if (arrow == child) arrow = nullptr;
  TFrameTabControl::ChildRemoved(child);
}

TFramePage* TThemedTabControl::GetPage(int32_t index) {
  if (index < 0 || index >= PageCount()) return nullptr;
  return Pages[static_cast<size_t>(index)];
}

TFramePage* TThemedTabControl::GetSelectedPage() { return SelectedPage; }
TFramePage* TThemedTabControl::GetCommonPage() { return CommonPage; }

// 22 is the height used when there is no theme.
int32_t TThemedTabControl::TabHeight() { return Theme ? Theme->TabHeight(Frame) : 22; }

TRect TThemedTabControl::TabsRect(bool withArrows) {
  TRect r{};
  if (Theme) Theme->GetTabsRect(r, Frame, TSize{Width, Height}, withArrows, TabPosition);
  return r;
}

TRect TThemedTabControl::PageRect() {
  TRect r{};
  if (Theme) Theme->GetPageRect(r, TSize{Width, Height}, TabPosition);
  return r;
}

// One arrow answers for both, since each layout shows or hides them together.
bool TThemedTabControl::ArrowsShown() const { return Arrows[0] && Arrows[0]->Visible; }

void TThemedTabControl::DropTabImages() {
  for (TThemedPage* page : Pages)
    if (page->TabButton) page->TabButton->DropImage();
}

TFramePage* TThemedTabControl::AddPage() {
  if (!Frame) return nullptr;
  // Finds the last page's frame, or the common page's when there are no pages, so the child order
  // stays common page, pages, tabs, arrows.
  TDrawFrame* after = CommonPage ? CommonPage->Frame : nullptr;
  for (TThemedPage* p : Pages)
    if (p->Frame) after = p->Frame;
  TDrawFrame* pageFrame = after ? Frame->AddChildAfter(after) : Frame->InsertChildAt(0);
  if (!pageFrame) return nullptr;
  auto* page = Create<TThemedPage>(pageFrame, this);
  TRefObject::Release(page);  // the child list keeps it
  TDrawFrame* tabFrame = Arrows[0] && Arrows[0]->Frame ? Frame->InsertChildBefore(Arrows[0]->Frame) : CreateChildFrame();
  // Sizing the new tab would start a layout before its page is in the list. The old value is
  // restored rather than cleared, in case a pass is already running.
  const bool wasInLayout = InLayout;
  InLayout = true;
  if (tabFrame) {
    page->TabButton = Create<TThemedTabButton>(tabFrame, this, page);
    TRefObject::Release(page->TabButton);
    if (TFrameCaption* caption = page->TabButton->Caption) caption->GetEvents()->Subscribe(fnContentChanged, page);
  }
  page->SetBounds(PageRect());
  // A new page starts disabled and hidden, even the first one; the caller has to select it.
  page->SetEnabled(false);
  page->SetVisible(false);
  if (page->TabButton) {
    page->TabButton->SetPosition(0, 0);
    // A placeholder width that ConstrainSize reads in the squeezed mode; the layout below sets the
    // real one.
    page->TabButton->StretchedWidth = 30;
    page->TabButton->SetSize(30, TabHeight());
  }
  InLayout = wasInLayout;
  Pages.push_back(page);
  Invalidate();
  Layout();
  return page;
}

void TThemedTabControl::SetTabSizing(int32_t mode) {
  if (mode == Sizing) return;
  Sizing = mode;
  Layout();
  Invalidate();
}

// Zero or less returns the tabs to the widths of their captions.
void TThemedTabControl::SetTabWidth(int32_t width) {
  if (width == TabWidth) return;
  TabWidth = width;
  Layout();
  Invalidate();
}

void TThemedTabControl::SetTabPosition(int32_t position) {
  if (position == TabPosition) return;
  TabPosition = position;
  // The position is part of the theme's state names, so every cached picture is out of date.
  DropRef(StripImage);
  DropTabImages();
  for (TThemedTabArrow* arrow : Arrows)
    if (arrow) arrow->DropImage();
  // The strip and the pages move to the other side.
  Layout();
  const TRect page = PageRect();
  // Just the common and the selected page are moved; the others get their bounds when they are
  // selected.
  if (CommonPage) CommonPage->SetBounds(page);
  if (SelectedPage) SelectedPage->SetBounds(page);
  Invalidate();
}

void TThemedTabControl::SetAutoSize(int32_t flags) {
  if (flags == AutoSize) return;
  AutoSize = flags;
  FitToPages();
}

void TThemedTabControl::FitToPages() {
  // SetSize below moves the pages and may move their children, whose events lead back here; FInFit
  // ends that loop.
  if (FDestroying || AutoSize == 0 || FInFit) return;
  TRect u{};
  bool any = false;
  auto add = [&](const TRect& r) {
    if (RectIsEmpty(r)) return;
    u = any ? RectUnion(u, r) : r;
    any = true;
  };
  // Unselected pages count as well, so the size does not jump when the selection changes.
  for (TThemedPage* page : Pages) add(page->ContentBounds);
  if (CommonPage) add(CommonPage->ContentBounds);
  const TRect p = PageRect();
  int32_t width = Width, height = Height;
  // Removes the unused room right of the content and keeps the border around the page. With a
  // width of 300, a page area of 290 and content ending at 200, the result is 300 - (290 - 200) =
  // 210. Without content the minimum of 50 applies.
  if (AutoSize & tasWidth) width = std::max(50, Width - (RectWidth(p) - u.right));
  if (AutoSize & tasHeight) height = std::max(50, Height - (RectHeight(p) - u.bottom));
  FInFit = true;
  SetSize(width, height);
  FInFit = false;
}

void TThemedTabControl::Layout() {
  if (FDestroying || InLayout) return;
  Ref<TFrameControl> keep(this);
  // Placing tabs triggers their Resized, which would otherwise start another pass.
  InLayout = true;
  if (Sizing == tszSqueeze)
    SqueezedLayout();
  else
    NaturalLayout();
  InLayout = false;
}

void TThemedTabControl::NaturalLayout() {
  // Set before any tab is sized, since ConstrainSize picks the width by it.
  NaturalWidths = true;
  TRect strip = TabsRect(false);
  const int32_t th = TabHeight();
  // Bottom tabs hang from the top of the strip; top tabs stand on its bottom edge, next to the
  // page.
  const int32_t y = TabPosition == tpBottom ? strip.top : strip.bottom - th;
  int32_t total = 0;
  for (TThemedPage* page : Pages)
    if (HasVisibleTab(page)) total += page->TabButton->GetPreferredWidth();
  bool centred = TabAlign == 1;
  // Measured against the full strip. If the tabs do not fit, the arrows take part of the room and
  // the narrower strip is used from here on, without centring.
  const bool fits = RectWidth(strip) >= total;
  if (!fits) {
    strip = TabsRect(true);
    centred = false;
  } else if (!centred) {
    Scroll = 0;
  }
  const int32_t sw = RectWidth(strip);
  int32_t x0 = strip.left;
  if (centred) {
    x0 = strip.left + (sw - total) / 2;
    Scroll = 0;
  }
  int32_t viewEnd = Scroll + sw;
  // No empty space after the last tab while the strip is scrolled.
  if (Scroll > 0 && total < viewEnd) Scroll -= viewEnd - total;
  if (Scroll < 0) Scroll = 0;
  viewEnd = Scroll + sw;

  int32_t pos = 0;
  for (TThemedPage* page : Pages) {
    TThemedTabButton* tab = page->TabButton;
    if (!tab) continue;
    if (!page->TabVisible) {
      // Hidden means scrolled out of view, not switched off, so it is cleared here. Such a tab
      // takes no room in the strip.
      page->Hidden = false;
      tab->SetShown(false);
      continue;
    }
    const int32_t w = tab->GetPreferredWidth();
    // With Scroll 200 and a strip of 300, the view is 200 to 500: a tab at 150 to 250 is cut on
    // the left, one at 450 to 550 on the right, and one starting at 500 is hidden.
    const bool hidden = pos >= viewEnd || pos + w < Scroll;
    page->Hidden = hidden;
    uint8_t clip = 0;
    if (!hidden) {
      if (pos < Scroll) clip |= tceLeft;
      if (pos + w > viewEnd) clip |= tceRight;
    }
    if (clip != tab->ClipEdges) {
      tab->ClipEdges = clip;
      tab->DropImage();
    }
    const int32_t x = x0 + pos - Scroll;
    tab->SetPosition(x, y);
    tab->SetSize(w, th);
    tab->SetShown(!hidden);
    if (tab->Frame) {
      // A cut tab's caption shows only over the strip.
      TRect c{0, 0, tab->Width, tab->Height};
      // The strip is converted to the tab's coordinates. With the strip at 4 to 304 and a tab 100
      // wide at x = -46, the clip runs from 50 to 100.
      if (clip) RectIntersect(c, TRect{strip.left - x, 0, strip.right - x, tab->Height});
      tab->Frame->SetClip(c, true);
    }
    pos += w;
  }
  // Needs the final bounds of the tabs, so it follows the placement loop.
  SetEdgeStyles(strip);
  for (uint8_t i = 0; i < 2; ++i) {
    TThemedTabArrow* arrow = Arrows[i];
    if (!arrow) continue;
    if (!fits) {
      TRect r{};
      Theme->GetArrowRect(r, Frame, TSize{Width, Height}, i, TabPosition);
      arrow->SetBounds(r);
    }
    arrow->SetShown(!fits);
  }
  Invalidate();
}

// Shares the strip equally when the preferred widths exceed it, instead of scrolling.
void TThemedTabControl::SqueezedLayout() {
  int32_t sum = 0, n = 0;
  for (TThemedPage* page : Pages)
    if (HasVisibleTab(page)) {
      sum += page->TabButton->GetPreferredWidth();
      ++n;
    }
  TRect strip = TabsRect(false);
  int32_t before = 0, after = 0;
  Theme->GetTabSpacing(before, after);
  strip.left += before;
  strip.right -= after;
  // The test for n also protects the division below from zero.
  if (n == 0 || sum <= RectWidth(strip)) {
    NaturalLayout();
    return;
  }
  NaturalWidths = false;
  Scroll = 0;
  for (TThemedTabArrow* arrow : Arrows)
    if (arrow) arrow->SetShown(false);
  const int32_t th = TabHeight();
  const TRect full = TabsRect(false);
  const int32_t y = TabPosition == tpBottom ? full.top : full.bottom - th;
  const double step = double(RectWidth(strip)) / n;
  int32_t g = 0;
  for (TThemedPage* page : Pages) {
    TThemedTabButton* tab = page->TabButton;
    if (!tab) continue;
    page->Hidden = false;
    if (!page->TabVisible) {
      tab->SetShown(false);
      continue;
    }
    // Both edges are rounded from the same formula, so one tab's right edge is the next one's
    // left. Three tabs in a strip of 0 to 100 get the edges 0, 33, 67 and 100. The last takes the
    // strip's own edge, free of rounding.
    const int32_t left = int32_t(std::lround(strip.left + g * step));
    const int32_t right = g == n - 1 ? strip.right : int32_t(std::lround(strip.left + (g + 1) * step));
    if (tab->ClipEdges) {
      tab->ClipEdges = 0;
      tab->DropImage();
    }
    // ConstrainSize reads this value, so it must be stored before SetSize.
    tab->StretchedWidth = right - left;
    tab->SetPosition(left, y);
    tab->SetSize(right - left, th);
    tab->SetShown(true);
    if (tab->Frame) tab->Frame->SetClip(TRect{0, 0, tab->Width, tab->Height}, true);
    ++g;
  }
  SetEdgeStyles(strip);
  Invalidate();
}

// First and last go by order among the tabs that are switched on, including those scrolled out of
// view; the theme then decides whether such a tab touches the strip's edge. A lone tab gets its
// style from the alignment.
void TThemedTabControl::SetEdgeStyles(const TRect& strip) {
  std::vector<TThemedTabButton*> tabs;
  for (TThemedPage* page : Pages)
    if (HasVisibleTab(page)) tabs.push_back(page->TabButton);
  const size_t n = tabs.size();
  for (size_t i = 0; i < n; ++i) {
    TThemedTabButton* tab = tabs[i];
    const TRect r = tab->GetBoundsRect();
    uint8_t style = tesMiddle;
    if (n == 1)
      style = Theme->SingleTabStyle(TabAlign);
    else if (i == 0)
      style = Theme->IsAtEdge(r, strip) ? tesFirstAtEdge : tesFirst;
    else if (i == n - 1)
      style = Theme->IsAtEdge(r, strip) ? tesLastAtEdge : tesLast;
    if (style != tab->EdgeStyle) {
      tab->EdgeStyle = style;
      tab->DropImage();
    }
  }
}

// Sums the preferred widths ahead of the target, scrolled-out tabs included. For widths 80, 60 and
// 70 with the second as target, it returns 80, sets width to 60 and clears both first and last.
int32_t TThemedTabControl::VisibleWidthBefore(TThemedPage* target, bool& first, bool& last, int32_t& width) {
  int32_t left = 0;
  bool seen = false;
  first = true;
  last = true;
  width = 0;
  for (TThemedPage* page : Pages) {
    if (!HasVisibleTab(page)) continue;
    const int32_t w = page->TabButton->GetPreferredWidth();
    if (page == target) {
      seen = true;
      width = w;
    } else if (!seen) {
      left += w;
      first = false;
    } else {
      last = false;
    }
  }
  return left;
}

// Changes Scroll alone; the caller has to run Layout to move the tabs. It does nothing in the
// squeezed mode, where nothing scrolls.
void TThemedTabControl::ScrollIntoView(TThemedPage* page) {
  if (!HasVisibleTab(page) || !NaturalWidths) return;
  bool first = true, last = true;
  int32_t width = 0;
  const int32_t left = VisibleWidthBefore(page, first, last, width);
  int32_t total = 0;
  for (TThemedPage* p : Pages)
    if (HasVisibleTab(p)) total += p->TabButton->GetPreferredWidth();
  const bool fits = RectWidth(TabsRect(false)) >= total;
  const int32_t sw = RectWidth(TabsRect(!fits));
  // Leaves a strip of the neighbouring tab in sight as a hint that more follows; the first and
  // last tab need none.
  constexpr int32_t kMargin = 12;
  if (left < Scroll) {
    // For a tab at 200 with Scroll at 250, this gives 188, or 200 if it is the first.
    Scroll = first ? left : std::max(0, left - kMargin);
  } else {
    const int32_t viewEnd = Scroll + sw;
    // With Scroll 0 and a strip of 300, a tab at 280 to 380 moves Scroll to 92, or to 80 if it is
    // the last.
    if (viewEnd < left + width && viewEnd > 0) Scroll += left + width - viewEnd + (last ? 0 : kMargin);
  }
}

// Index 1 steps towards the first tab, the other arrow towards the last. The outermost tab in view
// is the target if it is cut on that side, else its neighbour beyond. Hidden and ClipEdges come
// from the previous layout, and the selection does not change.
void TThemedTabControl::ArrowClick(int32_t index) {
  Ref<TFrameControl> keep(this);
  std::vector<TThemedPage*> tabs;
  for (TThemedPage* page : Pages)
    if (HasVisibleTab(page)) tabs.push_back(page);
  TThemedPage* target = nullptr;
  const int32_t n = static_cast<int32_t>(tabs.size());
  if (index == 1) {
    for (int32_t i = 0; i < n; ++i)
      if (!tabs[i]->Hidden) {
        if (tabs[i]->TabButton->ClipEdges & tceLeft)
          target = tabs[i];
        else if (i > 0)
          target = tabs[i - 1];
        break;
      }
  } else {
    for (int32_t i = n - 1; i >= 0; --i)
      if (!tabs[i]->Hidden) {
        if (tabs[i]->TabButton->ClipEdges & tceRight)
          target = tabs[i];
        else if (i + 1 < n)
          target = tabs[i + 1];
        break;
      }
  }
  if (target) ScrollIntoView(target);
  Layout();
  Invalidate();
}

void TThemedTabControl::SelectPage(TFramePage* framePage) {
  auto it = std::find(Pages.begin(), Pages.end(), framePage);
  // Nil ends here too, so the selection cannot be cleared through this method.
  if (it == Pages.end()) return;  // not one of this control's pages
  TThemedPage* page = *it;
  if (page == SelectedPage) return;
  Ref<TFrameControl> keep(this);
  TThemedPage* old = SelectedPage;
  if (old) {
    old->Selected = false;
    old->SetEnabled(false);
  }
  if (HasVisibleTab(page) && (page->Hidden || page->TabButton->ClipEdges)) {
    // The scroll position takes effect with the layout, which also updates Hidden and ClipEdges.
    ScrollIntoView(page);
    Layout();
  }
  page->Selected = true;
  page->SetEnabled(true);
  SelectedPage = page;
  // The caption offset and the look depend on Selected, so both the old and the new tab are
  // refreshed, the captions now and the pictures further down.
  for (TThemedPage* p : {old, page})
    if (p && p->TabButton) p->TabButton->LayoutCaption();
  // Listeners already see the new selection while the old page is still on show. If one selects
  // yet another page, the loop below goes by SelectedPage and not by the page asked for here.
  Notify(fnContentChanged);
  for (TThemedPage* p : Pages) p->SetVisible(p == SelectedPage);
  for (TThemedPage* p : {old, page})
    if (p && p->TabButton) p->TabButton->DropImage();
  // An unselected page is not resized along with the control, so its bounds may be out of date
  // until now.
  page->SetBounds(PageRect());
  // The focus follows when the old page held it; otherwise it stays where it is unless
  // FocusOnSelect asks for it.
  if ((old && FocusedChild == old) || FocusOnSelect) SetFocusedChild(page);
  Invalidate();
}

void TThemedTabControl::KeyEventBubble(TKeyboardData* key) {
  // Ctrl+Tab gives no character on a real keyboard, only its key-down: both count. A
  // handled key-down swallows a character that might follow, so one press is one step.
  const bool tab = key && (key->Kind == kkChar || key->Kind == kkKeyDown) && key->Key == 9;
  if (tab && !key->Handled && (key->Shift == 8 || key->Shift == 10)) {
    std::vector<TThemedPage*> tabs;
    for (TThemedPage* page : Pages)
      if (page->TabVisible) tabs.push_back(page);
    if (!tabs.empty()) {
      const int32_t n = static_cast<int32_t>(tabs.size());
      auto at = std::find(tabs.begin(), tabs.end(), SelectedPage);
      // The fallback when nothing is selected or the selected page has its tab switched off.
      TThemedPage* target = tabs[0];
      if (at != tabs.end()) {
        const int32_t i = static_cast<int32_t>(at - tabs.begin());
        // Adding n - 1 steps back without a negative remainder: from index 0 of 3, (0 + 2) % 3
        // gives 2, the last tab.
        target = tabs[static_cast<size_t>((i + (key->Shift == 8 ? 1 : n - 1)) % n)];
      }
      SelectPage(target);
      key->Handled = true;
      return;
    }
  }
  TFrameTabControl::KeyEventBubble(key);
}

void TThemedTabControl::Resized() {
  Ref<TFrameControl> keep(this);
  Layout();
  DropRef(StripImage);
  // A tab resized inside a layout pass keeps its old picture, so all of them are dropped here.
  DropTabImages();
  const TRect page = PageRect();
  if (CommonPage) CommonPage->SetBounds(page);
  if (SelectedPage) SelectedPage->SetBounds(page);
  if (Frame) Frame->SetClip(TRect{0, 0, Width, Height}, true);
  TFrameTabControl::Resized();
}

void TThemedTabControl::GetPaintRect(TRect& rect) {
  TFrameTabControl::GetPaintRect(rect);
  // The strip may reach beyond the base class's area, so it is added.
  rect = RectUnion(rect, TabsRect(false));
}

void TThemedTabControl::Paint(TDrawSurface* surface) {
  if (!surface || !Theme || Width <= 0 || Height <= 0) return;
  // Made on the first paint after a drop; a new size or tab position drops it.
  if (!StripImage) {
    std::u16string state;
    Theme->GetStateName(state, 0, TabPosition);
    StripImage = Theme->PaintPageFrame(state, RectHeight(TabsRect(false)), TSize{Width, Height}, StripImageOffset);
  }
  if (StripImage) surface->DrawImageAt(StripImage, TRect{0, 0, Width, Height}, StripImageOffset.x, StripImageOffset.y);
  // With arrows on show the strip is narrower, so tabs that are cut do not run under them.
  const TRect clip = TabsRect(ArrowsShown());
  auto draw = [&](TThemedTabButton* tab, const TRect& c) {
    if (TImage* image = tab->GetImage()) {
      const TPoint p = tab->GetPosition();
      surface->DrawImageAt(image, c, p.x + tab->ImageOffset.x, p.y + tab->ImageOffset.y);
    }
  };
  for (TThemedPage* page : Pages) {
    TThemedTabButton* tab = page->TabButton;
    if (!tab || !tab->Visible || page == SelectedPage) continue;
    draw(tab, clip);
  }
  // The selected tab last, over its neighbours and the frame's edge.
  if (SelectedPage && SelectedPage->TabButton && SelectedPage->TabButton->Visible)
    draw(SelectedPage->TabButton, TRect{clip.left, 0, clip.right, Height});
}

// ---- Factory --------------------------------------------------------------------------

namespace {
// Unlike the inner controls, the creation reference is not released here but passes to the caller.
TFrameTabControl* MakeThemedTabControl(TDrawFrame* parent, const std::u16string& name) {
  if (!parent) return nullptr;
  auto* control = Create<TThemedTabControl>(parent);
  control->SetName(name);
  return control;
}
}  // namespace

void InitTabControl() {
  // The theme comes first, because a control made through the factory asks for it in its
  // constructor.
  InitTabTheme();
  TabControlFactory = &MakeThemedTabControl;
}

void FinalizeTabControl() {
  // A maker installed by other code is left in place.
  if (TabControlFactory == &MakeThemedTabControl) TabControlFactory = nullptr;
  FinalizeTabTheme();
}

}  // namespace qv

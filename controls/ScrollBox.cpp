/*
 * Scrolls children by moving a content panel inside a clipped viewport panel. The content's
 * negated position is the scroll offset: Layout clamps it and hands it to the bars as a fraction,
 * and a bar's change comes back through HandleEvent as a new position. Layout settles the bars
 * before the viewport, because their thickness decides how much room is left. InLayout keeps the
 * box's own moves from starting another layout.
 */
#include "controls/ScrollBox.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {
// Bars are not made shorter than this; in a smaller box the bar runs past the edge, where the clip
// set in Resized cuts it off.
constexpr int32_t kMinBarLength = 48;

int32_t RoundTo(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

TFramePanel* MakeClearPanel(TDrawFrame* frame) {
  if (!frame) return nullptr;
  auto* panel = Create<TFramePanel>(frame);
  panel->HitTestMode = phTransparent;
  TRefObject::Release(panel);  // the parent's child list keeps it
  return panel;
}
}  // namespace

TTopPanel::TTopPanel(TDrawFrame* frame, TFrameScrollBox* box) : TFramePanel(frame), Box(box) {
  HitTestMode = phTransparent;
  SetClipChildren(true);
}

TFrameScrollBox::TFrameScrollBox(TDrawFrame* frame) : TFrameControl(frame), BarFactory(ScrollBarFactory) {
  Viewport = MakeClearPanel(TFrameControl::CreateChildFrame());
  if (Viewport) {
    Viewport->SetClipChildren(true);
    Content = MakeClearPanel(Viewport->CreateChildFrame());
  }
  // Growth or a move of the content, whoever causes it, leads back to Layout through HandleEvent.
  if (Content) Content->GetEvents()->SubscribeMany({fnResized, fnMoved}, this);
}

void TFrameScrollBox::Destroy() {
  // Gives back the factory references that MakeBar left with the box; the child list's own
  // references are separate.
  if (HorzBar) TRefObject::Release(HorzBar);
  if (VertBar) TRefObject::Release(VertBar);
  HorzBar = VertBar = nullptr;
  TFrameControl::Destroy();
}

TDrawFrame* TFrameScrollBox::CreateChildFrame() {
  // Callers' children land on the scrolling content. The box's own parts (viewport, bars, top
  // panel) must name the base version, or they would scroll along with it.
  return Content ? Content->CreateChildFrame() : TFrameControl::CreateChildFrame();
}

TFrameScrollBar* TFrameScrollBox::MakeBar(uint8_t kind) {
  if (!BarFactory) return nullptr;
  TFrameScrollBar* bar = BarFactory(TFrameControl::CreateChildFrame(), kind, u"");
  if (bar) bar->GetEvents()->Subscribe(fnContentChanged, this);
  return bar;  // the factory's reference stays with the box
}

void TFrameScrollBox::DropBar(TFrameScrollBar*& bar) {
  if (!bar) return;
  // Two references end here: the child list's, handed back by DeleteChild, and the box's own. The
  // field is emptied first, so code that runs during the removal no longer finds the bar.
  TFrameScrollBar* gone = std::exchange(bar, nullptr);
  gone->GetEvents()->Unsubscribe(fnContentChanged, this);
  if (gone->Parent) {
    if (TFrameControl* removed = gone->Parent->DeleteChild(gone->Index)) TRefObject::Release(removed);
  }
  TRefObject::Release(gone);
}

void TFrameScrollBox::SetAutoScrollBars(bool flag) {
  if (flag == Automatic) return;
  Automatic = flag;
  Layout();
}

void TFrameScrollBox::SetScrollBars(uint32_t mask) {
  mask &= sbmHorizontal | sbmVertical;
  // A mask is ignored while the bars are automatic; SetAutoScrollBars(false) has to come first.
  if (Automatic || mask == ScrollBars) return;
  ScrollBars = mask;
  Layout();
  Notify(fnContentChanged);
}

void TFrameScrollBox::SetScrollSteps(int32_t small, int32_t large) {
  if (small == VertSteps[0] && large == VertSteps[1]) return;
  VertSteps[0] = small;
  VertSteps[1] = large;
  if (!VertBar || !Content || !Viewport) return;
  // Steps are given in pixels but the bar takes fractions of the range: a small step of 8 over a
  // range of 400 is 0.02. With nothing to scroll the steps are only stored, and Layout applies
  // them once there is a range.
  const int32_t range = Content->Height - Viewport->Height;
  if (range >= 1) {
    VertBar->SetSmallStep(float(small) / float(range));
    VertBar->SetLargeStep(float(large) / float(range));
  }
}

TTopPanel* TFrameScrollBox::GetTopPanel() {
  if (!TopPanel) {
    TDrawFrame* frame = TFrameControl::CreateChildFrame();
    if (!frame) return nullptr;
    TopPanel = Create<TTopPanel>(frame, this);
    TRefObject::Release(TopPanel);  // the box's child list keeps it
    Layout();
  }
  return TopPanel;
}

void TFrameScrollBox::Layout() {
  if (InLayout || !Viewport || !Content) return;
  ++InLayout;
  Ref<TFrameControl> keep(this);
  const int32_t topHeight = TopPanel ? std::max(0, TopPanel->Height) : 0;
  const int32_t contentW = Content->Width, contentH = Content->Height;
  auto barThickness = [&](TFrameScrollBar*& bar, uint8_t kind, bool vertical) {
    // Measuring needs a real bar, so one is made on the spot; its bit is already in the mask, so
    // it is kept afterwards.
    if (!bar) bar = MakeBar(kind);
    return bar ? (vertical ? bar->Width : bar->Height) : 0;
  };
  if (Automatic) {
    uint32_t mask = 0;
    int32_t a = Width, b = Height - topHeight;
    // One bar can make the other necessary, hence the loop. In a 100 by 100 box with content 95 by
    // 200 and bars 16 thick, the first round adds the vertical bar and leaves 84 of width, and the
    // second adds the horizontal one because 84 is less than 95. It ends at the latest in the
    // round after the vertical bar is added.
    for (;;) {
      if (a < contentW && !(mask & sbmHorizontal)) {
        mask |= sbmHorizontal;
        b -= barThickness(HorzBar, 3, false);
      }
      if (b >= contentH || (mask & sbmVertical)) break;
      mask |= sbmVertical;
      a -= barThickness(VertBar, kStdRightToLeft ? 0 : 2, true);
    }
    ScrollBars = mask;
  }
  if (ScrollBars & sbmHorizontal) {
    if (!HorzBar) HorzBar = MakeBar(3);
  } else {
    DropBar(HorzBar);
  }
  if (ScrollBars & sbmVertical) {
    if (!VertBar) VertBar = MakeBar(kStdRightToLeft ? 0 : 2);
  } else {
    DropBar(VertBar);
  }
  const int32_t vw = VertBar ? VertBar->Width : 0;
  const int32_t hh = HorzBar ? HorzBar->Height : 0;
  if (VertBar) {
    VertBar->SetSize(VertBar->Width, std::max(kMinBarLength, Height - hh));
    // The scroll bar's own SetPosition takes the thumb's fraction, so the base's is named to place
    // the control itself.
    VertBar->TFrameControl::SetPosition(Width - VertBar->Width, 0);
  }
  if (HorzBar) {
    HorzBar->SetSize(std::max(kMinBarLength, Width - vw), HorzBar->Height);
    HorzBar->TFrameControl::SetPosition(0, Height - HorzBar->Height);
  }
  const int32_t viewW = std::max(0, Width - vw);
  const int32_t viewH = std::max(0, Height - hh - topHeight);
  if (TopPanel) TopPanel->SetBounds(TRect{0, 0, viewW, topHeight});
  Viewport->SetBounds(TRect{0, topHeight, viewW, topHeight + viewH});
  // Keep the offset within the range and tell the bars where it is.
  auto place = [&](TFrameScrollBar* bar, bool vertical, const int32_t* steps) {
    const int32_t content = vertical ? Content->Height : Content->Width;
    const int32_t view = vertical ? Viewport->Height : Viewport->Width;
    const int32_t range = content - view;
    const TPoint at = Content->GetPosition();
    // Content 300 high at -150 in a view of 200 has a range of 100, so it is pulled back to -100.
    // Content smaller than the view has a negative range and goes to 0.
    const int32_t offset = std::clamp(-(vertical ? at.y : at.x), 0, std::max(0, range));
    if (vertical)
      Content->SetPosition(at.x, -offset);
    else
      Content->SetPosition(-offset, at.y);
    if (!bar) return;
    bar->SetEnabled(range > 0 && content > 0);
    if (range > 0 && content > 0) {
      bar->SetPosition(float(offset) / float(range), float(view) / float(content), false);
      bar->SetSmallStep(float(steps[0]) / float(range));
      bar->SetLargeStep(float(steps[1]) / float(range));
    }
  };
  // Both directions are placed even without a bar, since the content may have to be pulled back
  // after its bar has gone. This comes after the viewport is sized, because the range depends on
  // its size.
  place(HorzBar, false, HorzSteps);
  place(VertBar, true, VertSteps);
  --InLayout;
}

void TFrameScrollBox::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (!sender) return;
  if (value == fnContentChanged && (sender == HorzBar || sender == VertBar) && Content && Viewport) {
    const bool vertical = sender == VertBar;
    auto* bar = static_cast<TFrameScrollBar*>(sender);
    const int32_t range = vertical ? Content->Height - Viewport->Height : Content->Width - Viewport->Width;
    // Position is a fraction of the range: 0.25 of 400 puts the content at -100. The lower bound
    // of 0 covers content smaller than the view, where the range is negative.
    const int32_t offset = std::max(0, RoundTo(range * double(bar->Position)));
    const TPoint at = Content->GetPosition();
    ++InLayout;  // a move the box makes itself needs no layout
    if (vertical)
      Content->SetPosition(at.x, -offset);
    else
      Content->SetPosition(-offset, at.y);
    --InLayout;
    return;
  }
  if (sender == Content && (value == fnResized || value == fnMoved)) {
    // Moves made by Layout or by the bar branch above also arrive here and must not start another
    // round.
    if (InLayout) return;
    Layout();
    ContentChanged(Content);
    return;
  }
  (void)param;
}

void TFrameScrollBox::Resized() {
  Layout();
  if (Frame) Frame->SetClip(TRect{0, 0, Width, Height}, true);
  TFrameControl::Resized();
}

TFrameScrollBox* CreateFrameScrollBox(TDrawFrame* parent, const std::u16string& name) {
  if (!parent) return nullptr;
  auto* box = Create<TFrameScrollBox>(parent);
  box->SetName(name);
  return box;
}

}  // namespace qv

/*
 * Keeps two panes filling their parent on either side of a divider. The split is held in the
 * divider's own position: a drag or a parent resize moves the divider, and its fnMoved event
 * brings HandleEvent to lay out both panes from its bounds. Remembered holds where the user last
 * left the divider, so a shrinking parent can push it aside and a growing one can bring it back.
 */
#include "controls/SplitHelper.h"

#include <algorithm>

#include "core/Log.h"

namespace qv {

TSplitHelper_::TSplitHelper_(int32_t orientation, TFrameControl* divider, TFrameControl* first, TFrameControl* second)
    : Orientation(orientation), Divider(divider), First(first), Second(second) {
  // The panes are not counted, so fnDestroyed is what clears their pointers. One control given as
  // both panes is subscribed once.
  if (First) First->GetEvents()->Subscribe(fnDestroyed, this);
  if (Second && Second != First) Second->GetEvents()->Subscribe(fnDestroyed, this);
  if (Divider) {
    Divider->GetEvents()->SubscribeMany({fnMoved, fnMouse, fnResized}, this);
    if (Divider->Parent) Divider->Parent->GetEvents()->Subscribe(fnResized, this);
    Remembered = Divider->GetPosition();
    Divider->SetPositionPoint(Remembered);
    LayoutNeighbours();
  }
}

int32_t TSplitHelper_::Coordinate() const {
  if (!Divider) return 0;
  const TPoint p = Divider->GetPosition();
  return Orientation == soHorizontal ? p.y : p.x;
}

// In a parent 300 wide with a divider of 4 and minimums 50 and 100, upper is 196, so 250 gives 196
// and 10 gives 50. In a parent of 120 upper would be 16 and is raised to 50: the first pane's
// minimum wins when both cannot fit.
int32_t TSplitHelper_::Clamp(int32_t c) const {
  if (!Divider || !Divider->Parent) return c;
  const bool h = Orientation == soHorizontal;
  const int32_t parentSize = h ? Divider->Parent->Height : Divider->Parent->Width;
  const int32_t size = h ? Divider->Height : Divider->Width;
  const int32_t upper = std::max(FirstMin, parentSize - SecondMin - size);
  return std::min(std::max(c, FirstMin), upper);
}

void TSplitHelper_::MoveTo(int32_t c) {
  if (!Divider) return;
  const TPoint p = Divider->GetPosition();
  if (Orientation == soHorizontal)
    Divider->SetPosition(p.x, c);
  else
    Divider->SetPosition(c, p.y);
}

void TSplitHelper_::SetMinSizes(int32_t firstMin, int32_t secondMin) {
  FirstMin = std::max(0, firstMin);
  SecondMin = std::max(0, secondMin);
  LayoutNeighbours();
}

void TSplitHelper_::SetPanes(TFrameControl* first, TFrameControl* second) {
  // A replaced pane must no longer report its destruction here.
  for (TFrameControl* old : {First, Second})
    if (old && old->Events) old->Events->Unsubscribe(fnDestroyed, this);
  First = first;
  Second = second;
  if (First) First->GetEvents()->Subscribe(fnDestroyed, this);
  if (Second && Second != First) Second->GetEvents()->Subscribe(fnDestroyed, this);
  LayoutNeighbours();
}

void TSplitHelper_::LayoutNeighbours() {
  if (!Divider || !Divider->Parent) return;
  TFrameControl* parent = Divider->Parent;
  const TRect d = Divider->GetBoundsRect();
  if (Orientation == soHorizontal) {
    if (First) First->SetBounds(TRect{0, 0, parent->Width, d.top});
    if (Second) Second->SetBounds(TRect{0, d.bottom, parent->Width, parent->Height});
  } else {
    if (First) First->SetBounds(TRect{0, 0, d.left, parent->Height});
    if (Second) Second->SetBounds(TRect{d.right, 0, parent->Width, parent->Height});
  }
}

// With Remembered at 200, a divider of 4 and no minimums, a parent shrunk to 150 pushes the
// divider to 146. Growth to 180 finds 146 allowed but not the remembered place, and moves it to
// 176; at 300 it is back at 200.
void TSplitHelper_::ParentResized() {
  ++InternalMove;
  const int32_t c = Coordinate();
  const int32_t clamped = Clamp(c);
  const int32_t remembered = Orientation == soHorizontal ? Remembered.y : Remembered.x;
  if (clamped != c) {
    MoveTo(clamped);
  } else if (c == remembered) {
    // The divider stays put, so no move event will come to fit the panes to the parent's new size.
    LayoutNeighbours();
  } else {
    const int32_t back = Clamp(remembered);
    if (back != c) {
      MoveTo(back);
      const TPoint p = Divider->GetPosition();
      if (TLog* log = GetGlobalLog()) log->LogInts(u"", {p.x, p.y}, u"");
    } else {
      LayoutNeighbours();
    }
  }
  --InternalMove;
}

void TSplitHelper_::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (!sender) return;
  if (value == fnDestroyed) {
    if (sender == First) First = nullptr;
    if (sender == Second) Second = nullptr;
    if (sender == Divider) Divider = nullptr;
    return;
  }
  if (!Divider) return;
  if (sender == Divider->Parent && sender != Divider) {
    if (value == fnResized) ParentResized();
    return;
  }
  if (sender != Divider) return;
  if (value == fnMoved || value == fnResized) {
    LayoutNeighbours();
    return;
  }
  if (value != fnMouse) return;
  auto* m = NotifyObject<TFrameMouseData>(param);
  if (!m) return;
  m->Cursor = Orientation == soHorizontal ? 2 : 1;
  if (m->Kind == mkDown || m->Kind == mkDoubleClick) {
    // Only a left press with no other button down starts a drag; any other press ends one.
    if (m->Button == mbtLeft && MouseButtonsOf(m->Bits) == mbLeft) {
      Grab = TPoint{m->X, m->Y};
      Remembered = Divider->GetPosition();
      Dragging = true;
    } else {
      Dragging = false;
    }
  } else if (m->Kind == mkUp) {
    if (Dragging) {
      Dragging = false;
      Remembered = Divider->GetPosition();
    }
  } else if (m->Kind == mkMove && Dragging) {
    // Mouse coordinates are relative to the divider, which moves along, so the offset from the
    // grab point is added to the current position. Grabbed at 3 with the divider at 100, a move to
    // 10 gives 107.
    const TPoint at = Divider->GetPosition();
    const int32_t c = Orientation == soHorizontal ? at.y + m->Y - Grab.y : at.x + m->X - Grab.x;
    MoveTo(Clamp(c));
  }
}

namespace {
// A helper found in the tags is returned as it is, and the panes passed in are then ignored;
// SetPanes changes them.
TSplitHelper_* Attach(int32_t orientation, TFrameControl* divider, TFrameControl* first, TFrameControl* second) {
  if (!divider) return nullptr;
  for (TRefObject* tag : divider->GetTags())
    if (tag && tag->InheritsFrom(TSplitHelper_::StaticClassInfo()) &&
        static_cast<TSplitHelper_*>(tag)->Orientation == orientation)
      return static_cast<TSplitHelper_*>(tag);
  auto* helper = Create<TSplitHelper_>(orientation, divider, first, second);
  divider->GetTags().push_back(helper);  // the divider's tags own it
  return helper;
}
}  // namespace

TSplitHelper_* AttachVerticalSplitter(TFrameControl* divider, TFrameControl* left, TFrameControl* right) {
  return Attach(soVertical, divider, left, right);
}

TSplitHelper_* AttachHorizontalSplitter(TFrameControl* divider, TFrameControl* top, TFrameControl* bottom) {
  return Attach(soHorizontal, divider, top, bottom);
}

}  // namespace qv

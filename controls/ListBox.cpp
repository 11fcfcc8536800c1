/*
 * Keeps one inner list on the content panel of a scroll box and steers the panel from that list's
 * events: a content change leads to ArrangeList, a focus change to RevealFocused, a bubbled key to
 * the page targets and a wheel event to a direct move. The scroll offset is not stored anywhere;
 * it is the panel's top with the sign turned. The methods that move the panel call Layout
 * afterwards.
 */
#include "controls/ListBox.h"

#include <algorithm>
#include <cmath>

#include "controls/ControlStyles.h"
#include "controls/FrameList.h"
#include "controls/ListTheme.h"
#include "platform/Win32Messages.h"

namespace qv {

TFrameListBox::TFrameListBox(TDrawFrame* frame) : TFrameScrollBox(frame) {
  if (Viewport) Viewport->SetColor(GetStyles()->TextFill);
}

void TFrameListBox::AfterConstruction() {
  TFrameScrollBox::AfterConstruction();
  // CreateList is virtual, so it is called here and not in the constructor, where a descendant's
  // override would not be reached yet.
  List = CreateList();
  if (!List) return;
  List->SetName(u"list");
  List->SetColor(0);
  List->GetEvents()->SubscribeMany({fnContentChanged, fnMouse, fnKeyBubble, fnFocusedChildChanged}, this);
  ArrangeList();
}

TFrameList* TFrameListBox::CreateList() {
  TDrawFrame* frame = CreateChildFrame();
  if (!frame) return nullptr;
  auto* list = Create<TFrameList>(frame);
  TRefObject::Release(list);  // the content panel's child list keeps it
  return list;
}

int32_t TFrameListBox::GetScrollOffset() const { return Content ? -Content->GetPosition().y : 0; }

void TFrameListBox::SetScrollOffset(int32_t offset) {
  if (!Content) return;
  Content->SetPosition(Content->GetPosition().x, -offset);
  Layout();  // keeps the offset within range
}

void TFrameListBox::ArrangeList() {
  if (!List || !Content || !Viewport || FArranging) return;
  // Nested calls return at the test above while this is raised, so an event caused by one of the
  // resizes below cannot start a second arrangement inside the first.
  ++FArranging;
  Ref<TFrameControl> keep(this);
  TSize p{List->GetPreferredWidth(), 0};
  p.cy = List->GetPreferredHeight(p.cx);
  Content->SetSize(p.cx, p.cy);
  // A scroll bar that comes or goes changes the viewport: fit again to the new one.
  for (int32_t pass = 0; pass < 3; ++pass) {
    // Example with FitListToWidth and a list that prefers 150: a viewport of 200 widens the panel
    // to 200. If a scroll bar then leaves a viewport of 184, the next pass finds 200 > 184, cuts
    // the panel to 184 and stops, because the viewport no longer changes.
    const int32_t viewW = Viewport->Width;
    if (Content->Width < viewW) {
      Content->SetSize(viewW, p.cy);
      Content->SetPosition(0, Content->GetPosition().y);
    } else if (FitListToWidth && Content->Width > viewW) {
      Content->SetSize(viewW, p.cy);
      Content->SetPosition(0, Content->GetPosition().y);
      // The fitted size replaces the preferred one, since the list gets p below when it does not
      // fill the content.
      p = TSize{Content->Width, Content->Height};
    }
    if (Viewport->Width == viewW) break;
    if (!FitListToWidth) Content->SetSize(std::max(p.cx, Viewport->Width), p.cy);
  }
  if (Content->Height <= Viewport->Height) Content->SetPosition(Content->GetPosition().x, 0);
  if (ListFillsContent)
    List->SetSize(Content->Width, Content->Height);
  else
    List->SetSize(p.cx, p.cy);
  Layout();
  --FArranging;
}

void TFrameListBox::RevealRect(const TRect& rect) {
  if (!Content || !Viewport) return;
  const int32_t y = Content->GetPosition().y;
  int32_t target = y;
  // With the panel at -100 and a viewport of 200, a rectangle from 320 to 340 ends at 240, so the
  // panel goes to 200 - 340 = -140. The top is tested first, and a rectangle that already touches
  // the lower edge gives back the same y and no move.
  if (rect.top + y < 0)
    target = -rect.top;
  else if (rect.bottom + y >= Viewport->Height)
    target = Viewport->Height - rect.bottom;
  if (target == y) return;
  Content->SetPosition(Content->GetPosition().x, target);
  Layout();
}

void TFrameListBox::RevealFocused() {
  if (!List) return;
  if (TFrameListItem* row = List->GetFocusedItem()) {
    TRect r = row->GetBoundsRect();
    // Row bounds are relative to the list, while RevealRect expects them relative to the panel.
    RectOffset(r, List->GetPosition());
    RevealRect(r);
  }
}

namespace {
bool Candidate(TFrameListItem* row) { return row->GetVisible() && row->IsEnabled() && row->GetSelectable(); }
}  // namespace

// Looks for the topmost candidate on the visible page, and if the focused row is already that one,
// searches again one page higher. With rows of 20, a page of 100 and row 10 focused at the page
// top 200, the second search starts from 220 - 100 = 120 and finds row 6. Returns the focused row
// when there is no better one.
TFrameListItem* TFrameListBox::PageUpTarget(TFrameListItem* focused) {
  if (!List || !focused || focused->List != List || !Viewport) return nullptr;
  const int32_t pageH = Viewport->Height;
  auto search = [&](int32_t pageTop) {
    TFrameListItem* best = focused;
    for (int32_t i = focused->ItemIndex - 1; i >= 0; --i) {
      TFrameListItem* row = List->GetItem(i);
      if (!row->GetVisible()) continue;
      if (row->GetBoundsRect().top < pageTop) break;
      if (Candidate(row)) best = row;
    }
    return best;
  };
  TFrameListItem* target = search(GetScrollOffset());
  if (target == focused) target = search(focused->GetBoundsRect().bottom - pageH);
  return target;
}

// The mirror of PageUpTarget: from row 0 with rows of 20 and a page of 100 the first search gives
// row 4, and from row 4 the second one reaches 80 + 100 = 180, which is row 8.
TFrameListItem* TFrameListBox::PageDownTarget(TFrameListItem* focused) {
  if (!List || !focused || focused->List != List || !Viewport) return nullptr;
  const int32_t pageH = Viewport->Height;
  auto search = [&](int32_t pageBottom) {
    TFrameListItem* best = focused;
    for (int32_t i = focused->ItemIndex + 1; i < List->GetCount(); ++i) {
      TFrameListItem* row = List->GetItem(i);
      if (!row->GetVisible()) continue;
      if (row->GetBoundsRect().bottom > pageBottom) break;
      if (Candidate(row)) best = row;
    }
    return best;
  };
  TFrameListItem* target = search(GetScrollOffset() + pageH);
  if (target == focused) target = search(focused->GetBoundsRect().top + pageH);
  return target;
}

void TFrameListBox::KeyFromList(TKeyboardData* key) {
  using namespace platform;
  if (!key || key->Kind != kkKeyDown || (key->Shift & mbCtrl)) return;
  if (key->Key != VK_PRIOR && key->Key != VK_NEXT) return;
  Ref<TFrameControl> keep(this);
  TFrameListItem* focused = List->GetFocusedItem();
  TFrameListItem* target;
  if (focused) {
    // The searches start from the scroll offset, so a focused row that the wheel has moved out of
    // view must come back first.
    RevealFocused();
    target = key->Key == VK_PRIOR ? PageUpTarget(focused) : PageDownTarget(focused);
  } else {
    target = List->FindNextItem(nullptr);
  }
  if (target && target != focused) List->SetFocusedChild(target);
  key->Handled = true;
}

void TFrameListBox::WheelFromList(TFrameMouseData* m) {
  if (!m || m->Kind != mkWheel || !Content || !Viewport) return;
  // When everything fits, the wheel is left unclaimed.
  if (Content->Height <= Viewport->Height) return;
  const int32_t steps = WheelSteps(m->Wheel);
  int32_t delta;
  if (steps == 0) {
    // A touchpad's fraction of a step.
    delta = static_cast<int32_t>(std::lround(WheelDeltaY(m->Wheel, this) * WheelFactor));
  } else if (Options & lboFixedWheelStep) {
    delta = steps * VertSteps[0];
  } else {
    delta = steps * (List->Theme ? List->Theme->GetRowHeight(List) : VertSteps[0]);
  }
  if (delta == 0) return;
  ClaimWheel(m->Wheel, this);
  Content->SetPosition(Content->GetPosition().x, Content->GetPosition().y + delta);
  Layout();
}

void TFrameListBox::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (sender && sender == List) {
    switch (value) {
      case fnContentChanged: ArrangeList(); break;
      case fnMouse: WheelFromList(NotifyObject<TFrameMouseData>(param)); break;
      case fnKeyBubble: KeyFromList(NotifyObject<TKeyboardData>(param)); break;
      case fnFocusedChildChanged: RevealFocused(); break;
      default: break;
    }
    return;
  }
  TFrameScrollBox::HandleEvent(sender, value, param);
}

void TFrameListBox::Resized() {
  TFrameScrollBox::Resized();
  ArrangeList();
}

int32_t TFrameListBox::GetPreferredWidth() {
  // The part of the width that the viewport does not get: a box of 220 with a viewport of 200 adds
  // 20 to the list's preferred width.
  const int32_t frame = Viewport ? Width - Viewport->Width : 0;
  return (List ? List->GetPreferredWidth() : 0) + frame;
}

TFrameListBox* CreateListBox(TDrawFrame* parent, const std::u16string& name) {
  if (!parent) return nullptr;
  auto* box = Create<TFrameListBox>(parent);
  box->SetName(name);
  return box;
}

}  // namespace qv

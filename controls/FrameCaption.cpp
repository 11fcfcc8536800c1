/*
 * Lays out and draws one line of text with a row of child controls beside it. Changes of text,
 * font, size or children end in Relayout, which picks a draw mode, places the text and moves the
 * visible children. Paint, GetPaintRect and HitTest then only read the stored mode, position and
 * layout objects. Those objects belong to one string and one font, so a change of either drops
 * them before the new layout. SetText, SetFont and changes among the children also call
 * ContentChanged, after the layout is up to date.
 */
#include "controls/FrameCaption.h"

#include <algorithm>

#include "controls/BidiText.h"
#include "controls/FramePanel.h"
#include "imaging/Bitmap.h"
#include "imaging/DevDrawer.h"
#include "text/FontServices.h"
#include "text/TextElement.h"

namespace qv {

namespace {
int32_t LayoutWidth(TTextElement* layout) { return layout ? layout->GetTextWidth() : 0; }

void ReleaseLayout(TTextElement*& layout) {
  TRefObject::Free(layout);
  layout = nullptr;
}
}  // namespace

TFrameCaption::TFrameCaption(TDrawFrame* frame) : TFrameControl(frame) {
  // The override here would copy Font onto itself; the base version fetches the parent's font or
  // the styles' default.
  TFrameControl::GetFont(Font);
}

TFrameCaption* CreateFrameCaption(TDrawFrame* frame, const std::u16string& name) {
  auto* caption = Create<TFrameCaption>(frame);
  caption->SetName(name);
  return caption;
}

// An owned bitmap is freed on both failure paths, so the caller gives it up whatever the result.
TFrameImage* AddFrameImage(TFrameControl* control, TBitmap* bitmap, bool owned) {
  if (!control) {
    if (owned) TRefObject::Free(bitmap);
    return nullptr;
  }
  TDrawFrame* frame = control->CreateChildFrame();
  if (!frame) {
    if (owned) TRefObject::Free(bitmap);
    return nullptr;
  }
  auto* image = Create<TFrameImage>(frame);
  image->SetBitmap(bitmap, owned, 0);
  TRefObject::Release(image);  // the parent's reference remains
  return image;
}

void TFrameCaption::Destroy() {
  // Set before anything is released: the base clean-up removes the children, and ChildRemoved
  // would otherwise start a layout with the layout objects gone.
  Destroying = true;
  ReleaseLayout(TextLayout);
  ReleaseLayout(PrefixLayout);
  ReleaseLayout(EllipsisLayout);
  TFrameControl::Destroy();
}

void TFrameCaption::SetText(const std::u16string& text) {
  // Text keeps the filtered string, so the comparison must be made after the filter.
  const std::u16string shown = TextFilter ? TextFilter(text) : text;
  if (shown == Text) return;
  Text = shown;
  RightToLeft = IsRightToLeftText(Text, 1, static_cast<int32_t>(Text.size()));
  RebuildText(true, false);
}

void TFrameCaption::SetFont(const TFontParams& font, uint32_t parentMask) {
  const TFontParams old = Font;
  ParentFontMask = parentMask & 15u;
  Font = font;
  // Masked properties come back from the font in use. SetOwnFont with property 8 gives mask 7, so
  // only the colour is taken from the new font.
  AssignFontParams(Font, old, ParentFontMask);
  // The text is laid out in its colours too: a change of colour alone is drawn only
  // after a new layout (a link taking its colour, a caption greyed when disabled).
  const bool recoloured = !(Font.Color == old.Color) || !(Font.Color2 == old.Color2) || Font.SingleColor != old.SingleColor;
  if (!SameFontParams(Font, old) || recoloured) RebuildText(true, true);
  NotifyChildrenFontChanged();
}

void TFrameCaption::SetAlignment(uint8_t alignment) {
  if (alignment == Alignment) return;
  Alignment = alignment;
  Relayout();
}

void TFrameCaption::SetImagePosition(uint8_t position) {
  if (position == ImagePosition) return;
  ImagePosition = position;
  Relayout();
}

void TFrameCaption::SetSpacing(int32_t spacing) {
  if (spacing == Spacing) return;
  Spacing = spacing;
  Relayout();
}

void TFrameCaption::RebuildLayouts(bool rebuildEllipsis) {
  Invalidate();
  ReleaseLayout(TextLayout);
  // Relayout reuses a prefix when its length is unchanged, so one cut from the old text must go
  // even if the new cut is equally long.
  ReleaseLayout(PrefixLayout);
  if (rebuildEllipsis) ReleaseLayout(EllipsisLayout);
  if (Frame && !Text.empty())
    TextLayout = Frame->CreateTextLayout(Text, 1, static_cast<int32_t>(Text.size()), Font, 0);
  Relayout();
}

void TFrameCaption::RebuildText(bool reportChange, bool rebuildEllipsis) {
  RebuildLayouts(rebuildEllipsis);
  if (rebuildEllipsis) NotifyChildrenFontChanged();
  if (reportChange) ContentChanged(nullptr);
}

void TFrameCaption::GetFont(TFontParams& font) { font = Font; }

void TFrameCaption::ParentFontChanged(bool& cont) {
  // With nothing inherited, Font stays as it is, and so does what the children get from it;
  // clearing the flag stops the walk here.
  if (ParentFontMask == 0) {
    cont = false;
    return;
  }
  TFontParams inherited;
  TFrameControl::GetFont(inherited);
  AssignFontParams(Font, inherited, ParentFontMask);
  // The walk that called us goes on into the children.
  RebuildLayouts(true);
}

void TFrameCaption::RefreshStyle() {
  bool cont = true;
  ParentFontChanged(cont);
}

// Children with a baseline add ascent and descent separately. One 10 high with baseline 8 and one
// 12 high with baseline 6 need 8 + 6 = 14.
TFrameCaption::TRow TFrameCaption::MeasureRow() {
  TRow row;
  for (TFrameControl* c : Children) {
    if (!c->GetVisible()) continue;
    row.Width += c->Width;
    if (c->Baseline >= 0) {
      row.Ascent = std::max(row.Ascent, c->Baseline);
      row.Descent = std::max(row.Descent, c->Height - c->Baseline);
    } else {
      row.Plain = std::max(row.Plain, c->Height);
    }
  }
  return row;
}

// Left edge for a width t between a and b. For 20, 100 and 30, centring gives 45 and right
// alignment 70.
int32_t TFrameCaption::AlignIn(int32_t a, int32_t b, int32_t t) const {
  uint8_t mode = Alignment;
  if (mode == caAuto) mode = RightToLeft ? caRight : caLeft;
  switch (mode) {
    case caCenter: return a + (b - a - t) / 2;
    case caRight: return b - t;
    default: return a;
  }
}

int32_t TFrameCaption::PrefixLength() const { return PrefixLayout ? PrefixLayout->Length() : 0; }

void TFrameCaption::Relayout() {
  if (!Frame || Destroying) return;
  Invalidate();
  const TRow row = MeasureRow();
  const int32_t used = UsedWidth(row);

  TFontMetrics metrics;
  // Without text the font still supplies metrics, because the children are placed on this
  // baseline.
  if (TextLayout)
    TextLayout->GetFontMetrics(metrics);
  else
    Frame->GetFontMetrics(metrics, Font);
  TextY = (Height - metrics.Height) / 2;
  Baseline = TextY + metrics.Ascent;

  const int32_t room = Width - used;
  const int32_t full = LayoutWidth(TextLayout);
  int32_t t = 0;
  if (!TextLayout || room <= 0) {
    DrawMode = cdmNothing;
  } else if (EllipsisAllowed && room < full) {
    DrawMode = cdmEllipsis;
    if (!EllipsisLayout) EllipsisLayout = Frame->CreateTextLayout(u"\u2026", 1, 1, Font, 0);
    const int32_t ew = LayoutWidth(EllipsisLayout);
    // With room 50 and an ellipsis 8 wide, the prefix may take 42. The prefix is remade only when
    // the character count changes; if the ellipsis alone does not fit, it is drawn without a
    // prefix.
    if (ew < room) {
      const int32_t n = TextLayout->FitCount(1, room - ew, TShrinkFunc());
      if (n != PrefixLength()) {
        ReleaseLayout(PrefixLayout);
        if (n > 0) PrefixLayout = Frame->CreateTextLayout(Text, 1, n, Font, 0);
      }
      t = ew + LayoutWidth(PrefixLayout);
    } else {
      ReleaseLayout(PrefixLayout);
      t = ew;
    }
  } else {
    // Also reached by text that is too wide when the ellipsis is not allowed; Paint passes the
    // control's bounds with it.
    DrawMode = cdmText;
    t = full;
  }

  int32_t childX;
  switch (ImagePosition) {
    case cipLeftEdge:
      TextX = AlignIn(used, Width, t);
      childX = 0;
      break;
    case cipRightEdge:
      TextX = AlignIn(0, Width - used, t);
      childX = Width - row.Width;
      break;
    default: {
      // Row and text are aligned as one block. Centred in 200, with text 60, row 16 and spacing 4,
      // the block starts at 60: text at 80, or for right-to-left text at 60 with the row at 124.
      const int32_t block = AlignIn(0, Width, t + used);
      if (!RightToLeft) {
        childX = block;
        TextX = block + used;
      } else {
        TextX = block;
        childX = block + t + Spacing;
      }
    }
  }
  for (TFrameControl* c : Children) {
    if (!c->GetVisible()) continue;
    const int32_t y = c->Baseline >= 0 ? Baseline - c->Baseline : (Height - c->Height) / 2;
    // Children are moved but not resized, so this does not come back through the fnResized branch
    // of HandleEvent.
    c->SetPosition(childX, y);
    childX += c->Width;
  }
  // Needed a second time because GetPaintRect answers from the mode and position, which have
  // changed since the first call.
  Invalidate();
}

// Counts the full text. At exactly this width the room equals the text width, so Relayout chooses
// plain text and not the ellipsis.
int32_t TFrameCaption::GetPreferredWidth() {
  if (!TextLayout) return 0;
  return UsedWidth(MeasureRow()) + LayoutWidth(TextLayout);
}

int32_t TFrameCaption::GetPreferredHeight(int32_t) {
  if (!Frame) return 0;
  TFontMetrics metrics;
  Frame->GetFontMetrics(metrics, Font);
  const TRow row = MeasureRow();
  return std::max({metrics.Height, row.Plain, row.Ascent + row.Descent});
}

void TFrameCaption::GetPaintRect(TRect& rect) {
  TFontMetrics metrics;
  switch (DrawMode) {
    case cdmText:
      TextLayout->GetFontMetrics(metrics);
      rect = RectUnion(rect, TRect{TextX, TextY, TextX + LayoutWidth(TextLayout), TextY + metrics.Height});
      break;
    case cdmEllipsis: rect = RectUnion(rect, TRect{0, 0, Width, Height}); break;
    default: break;
  }
}

void TFrameCaption::Paint(TDrawSurface* surface) {
  const TRect bounds{0, 0, Width, Height};
  if (DrawMode == cdmText) {
    surface->DrawTextElement(TextLayout, TextX, TextY, bounds);
  } else if (DrawMode == cdmEllipsis) {
    const int32_t pw = LayoutWidth(PrefixLayout), ew = LayoutWidth(EllipsisLayout);
    // The ellipsis stands where reading ends: after the prefix, or to its left in right-to-left
    // text, which shifts the prefix by the ellipsis width.
    if (!RightToLeft) {
      if (PrefixLayout) surface->DrawTextElement(PrefixLayout, TextX, TextY, bounds);
      if (EllipsisLayout) surface->DrawTextElement(EllipsisLayout, TextX + pw, TextY, bounds);
    } else {
      if (EllipsisLayout) surface->DrawTextElement(EllipsisLayout, TextX, TextY, bounds);
      if (PrefixLayout) surface->DrawTextElement(PrefixLayout, TextX + ew, TextY, bounds);
    }
  }
}

bool TFrameCaption::HitTest(int32_t x, int32_t y) {
  if (MouseTransparent) return false;
  TFontMetrics metrics;
  // Metrics are captured by reference and must be filled before the call.
  const auto inside = [&](int32_t left, int32_t width) {
    return x >= left && x < left + width && y >= TextY && y < TextY + metrics.Height;
  };
  if (DrawMode == cdmText) {
    TextLayout->GetFontMetrics(metrics);
    return inside(TextX, LayoutWidth(TextLayout));
  }
  if (DrawMode == cdmEllipsis) {
    (EllipsisLayout ? EllipsisLayout : TextLayout)->GetFontMetrics(metrics);
    return inside(TextX, LayoutWidth(PrefixLayout) + LayoutWidth(EllipsisLayout));
  }
  return false;
}

void TFrameCaption::MouseEvent(TFrameMouseData* m) {
  if (m->Kind == mkDown && m->Button == mbtLeft && !m->Captured) Click();
  TFrameControl::MouseEvent(m);
}

void TFrameCaption::Resized() {
  // Done before the base class sends fnResized, so listeners find the new layout.
  Relayout();
  if (Frame) Frame->SetClipRect(TRect{0, 0, Width, Height});
  TFrameControl::Resized();
}

void TFrameCaption::ChildAdded(TFrameControl* child) {
  TFrameControl::ChildAdded(child);
  if (Destroying) return;
  // A child joins before it has its final size; AddFrameImage sets the bitmap only afterwards.
  // Later sizes arrive through HandleEvent.
  child->GetEvents()->Subscribe(fnResized, this);
  Relayout();
  ContentChanged(nullptr);
}

void TFrameCaption::ChildRemoved(TFrameControl* child) {
  TFrameControl::ChildRemoved(child);
  if (Destroying) return;
  // Events is read directly because GetEvents would create the object in a child that may be going
  // away.
  if (child->Events) child->Events->Unsubscribe(fnResized, this);
  Relayout();
  ContentChanged(nullptr);
}

void TFrameCaption::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFrameControl::HandleEvent(sender, value, param);
  if (Destroying || value != fnResized || !sender || !sender->Is<TFrameControl>()) return;
  // DeleteChild does not call ChildRemoved, so a child taken out that way is still subscribed; its
  // size no longer matters here.
  if (static_cast<TFrameControl*>(sender)->Parent != this) return;
  Relayout();
  ContentChanged(nullptr);
}

}  // namespace qv

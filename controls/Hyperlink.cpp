/*
 * Gives a caption its link look by listening to its events and rewriting its font. Hover and
 * enabled changes, like the setters for font and colours, end in UpdateLook, which builds the font
 * afresh from NormalFont. The caption's tags own the helper, and Caption is a plain pointer that
 * is cleared when the caption reports its destruction.
 */
#include "controls/Hyperlink.h"

#include <algorithm>

#include "controls/ControlStyles.h"
#include "controls/FrameCaption.h"

namespace qv {

THyperlinkHelper* THyperlinkHelper::Attach(TFrameCaption* caption) {
  if (!caption) return nullptr;
  if (TRefObject* tag = caption->FindTag(THyperlinkHelper::StaticClassInfo()))
    return static_cast<THyperlinkHelper*>(tag);
  // The constructor hands the creation reference to the tags, so nothing is released here and the
  // caller gets a borrowed pointer.
  return Create<THyperlinkHelper>(caption);
}

THyperlinkHelper::THyperlinkHelper(TFrameCaption* caption) : Caption(caption) {
  caption->MouseTransparent = false;
  caption->GetEvents()->SubscribeMany({fnDestroyed, fnMouse, fnMouseLeave, fnEnabledChanged}, this);
  // The tags take the creation reference.
  caption->GetTags().push_back(this);
  // The font must be saved before UpdateLook overwrites it. From then on a font set directly on
  // the caption lasts only until the next UpdateLook; a lasting change goes through SetNormalFont.
  NormalFont = caption->Font;
  LinkColor = caption->GetStyles()->AccentFont.Color;
  UpdateLook();
}

void THyperlinkHelper::Destroy() {
  // After fnDestroyed Caption is null and the tag list is left alone. Otherwise the helper takes
  // its own entry out, so that no dangling pointer stays behind.
  if (Caption && Caption->Events) {
    auto& tags = Caption->Events->Tags;
    tags.erase(std::remove(tags.begin(), tags.end(), static_cast<TRefObject*>(this)), tags.end());
  }
  Caption = nullptr;
  TEventHandler::Destroy();
}

void THyperlinkHelper::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (!Caption || sender != Caption) return;
  switch (value) {
    case fnDestroyed: Caption = nullptr; break;
    case fnEnabledChanged: UpdateLook(); break;
    case fnMouse:
      if (!Passive) {
        // Every event of the caption, the wheel's too, moves the hover.
        auto* m = NotifyObject<TFrameMouseData>(param);
        if (Press.Hover(m && Caption->HitTest(m->X, m->Y) ? 0 : kNoPart)) UpdateLook();
      }
      break;
    case fnMouseLeave:
      if (!Passive && Press.Leave()) UpdateLook();
      break;
    default: break;
  }
}

void THyperlinkHelper::UpdateLook() {
  if (!Caption) return;
  // Starting from a copy of NormalFont lets colour and underline drop away without being undone
  // one by one. Disabled wins over both hover and AlwaysColored.
  TFontParams font = NormalFont;
  if (!Caption->IsEnabled()) {
    font.Color = FColorAToFColor(Caption->GetStyles()->Shadow3D);
  } else {
    if (IsHot() || AlwaysColored) font.Color = LinkColor;
    if (IsHot()) font.Style = fsUnderline;
  }
  Caption->SetFont(font, 0);
}

void THyperlinkHelper::SetAlwaysColored(bool on) {
  if (on == AlwaysColored) return;
  AlwaysColored = on;
  UpdateLook();
}

void THyperlinkHelper::ApplyPassive() {
  if (!Caption) return;
  if (Passive) {
    Caption->MouseTransparent = TransparentWhenPassive;
    Caption->RefreshMouse();
  } else {
    Caption->MouseTransparent = false;
    UpdateLook();
  }
}

void THyperlinkHelper::SetPassive(bool on) {
  if (on == Passive) return;
  Passive = on;
  ApplyPassive();
}

void THyperlinkHelper::SetTransparentWhenPassive(bool on) {
  if (on == TransparentWhenPassive) return;
  TransparentWhenPassive = on;
  // While the link is active the choice is only stored; ApplyPassive reads it when the link turns
  // passive.
  if (Passive) ApplyPassive();
}

void THyperlinkHelper::SetNormalFont(const TFontParams& font) {
  if (SameFontParams(font, NormalFont)) return;
  NormalFont = font;
  UpdateLook();
}

void THyperlinkHelper::SetColor(TFColor color, bool which) {
  TFColor& target = which ? LinkColor : NormalFont.Color;
  if (target == color) return;
  target = color;
  UpdateLook();
}

}  // namespace qv

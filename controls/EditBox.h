// The single-line edit box: a bordered box holding the text editor in its inner
// rectangle, optionally with a drop-down button or a pair of up/down buttons, drawn by
// the "edit" style with a short hover fade; and a helper that repeats the box's click
// while a button is held down.
#pragma once
#include <cstdint>

#include "controls/ControlStyles.h"
#include "controls/FrameControl.h"
#include "controls/FrameEditText.h"
#include "controls/HoverFade.h"
#include "controls/PressTracker.h"

namespace qv {

class TImage;

struct TEditPart {
  TRect Rect{};
  int32_t FadeTime[2] = {30, 50};  // by fade target: out, in
};

struct TEditPartLayout {
  TEditPart Parts[3];
  int32_t Count = 1;
  TRect TextRect{};
  TRect FrameRect{};
};

// Part 0 is the box, part 1 the drop-down or down button, part 2 the up button.
void LayoutEditParts(TEditPartLayout& layout, int32_t width, int32_t height, int32_t buttonKind);
TSize EditOuterSize(int32_t width, int32_t height, int32_t buttonKind);

class TEditStyle : public TCustomStyle {
  QV_CLASS(TEditStyle, TCustomStyle)
 public:
  using TCustomStyle::TCustomStyle;
  void Load() override {}
  // The box size whose text rectangle measures width by height.
  virtual TSize GetOuterSize(int32_t width, int32_t height, int32_t buttonKind);
  virtual void Layout(TEditPartLayout& layout, int32_t width, int32_t height, int32_t buttonKind);
  // True when the image was replaced; the image is kept while its name stays the same.
  virtual bool DrawPart(TImage*& image, int32_t part, int32_t width, int32_t height, int32_t buttonKind, float fade,
                        bool pressed, bool enabled);
  TControlStyles* Styles = nullptr;  // not counted
};

// The "edit" item's style at the scale of the styles (the item holds it too; nil without
// styles).
Ref<TEditStyle> GetEditStyle(TControlStyles* styles);
// The image name of a part drawn at the state.
std::u16string EditPartImageName(int32_t width, int32_t height, float fade, bool pressed, bool enabled);

class TFrameEdit : public TFrameControl {
  QV_CLASS(TFrameEdit, TFrameControl)
 public:
  explicit TFrameEdit(TDrawFrame* frame);

  struct TPartState {
    TImage* Image = nullptr;
    TFadeState Fade;
  };

  TEditStyle* Style = nullptr;  // counted
  TEditPartLayout Parts;
  TPartState States[3];
  bool MouseInBorder = false;
  bool MouseInEditor = false;
  // Parts 0 to 2: the part under the mouse (hot), the part the left press began on,
  // and the part the repeat helper repeats with the time of its last click.
  TPressTracker Press;
  TFrameEditText* Editor = nullptr;  // the child list holds it
  bool AutoHeight = true;
  TFontParams Font;
  int32_t ButtonKind = 0;

  int32_t PressedPart() const { return Press.PressedPart; }
  int32_t PartUnderMouse() const { return Press.HotPart; }

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Paint(TDrawSurface* surface) override;
  int32_t MouseHitTest(TFrameMouseData* mouse) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void MouseLeave(TDrawFrame* frame) override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  void Resized() override;
  void FocusChanged() override;
  void Tick() override;
  void GetFont(TFontParams& font) override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t width) override;

  std::u16string GetText() const;
  void SetText(const std::u16string& text);
  void SetButtonKind(int32_t kind);
  void SetAutoHeight(bool flag);
  void Layout();
  bool UpdateImages(bool invalidate);
  bool AnyFading() const;

 protected:
  void Destroy() override;

 private:
  bool PartHot() const;
  void FadePart(int32_t part, uint8_t target);
};

TFrameEdit* CreateFrameEdit(TDrawFrame* frame);

// Repeats the click of a held button part: first after the delay, then every interval,
// only while the mouse stays over the pressed part. The edit's tracker keeps which part
// repeats and when it last clicked.
class TRepeatHelper : public TEventHandler {
  QV_CLASS(TRepeatHelper, TEventHandler)
 public:
  explicit TRepeatHelper(TFrameEdit* edit) : Edit(edit) {}
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  bool Running() const { return Edit && Edit->Press.RepeatPart != kNoPart; }
  TFrameEdit* Edit;  // not counted
  int32_t Delay = 500;
  int32_t Interval = 100;
};

// The edit's helper (held by its tags), made on first use; 0 means the default.
TRepeatHelper* AttachRepeatHelper(TFrameEdit* edit, int32_t delay, int32_t interval);

}  // namespace qv

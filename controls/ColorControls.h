// The controls around the colour pages: single swatches over a checkerboard and the
// registry that switches their colour management, the recent-colours strip, the preset
// grid, the new/old colour panel, the numeric component edits with the hexadecimal and
// alpha fields, and the screen pipette. Each reports a user change with notification 1
// and offers its colour as a 32-bit ARGB value.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "controls/FrameControl.h"
#include "core/ColorTypes.h"

namespace qv {

class TColorTransform;
class TDirectBitmap;
class TDragForm;
class TFrameBevel;
class TFrameCaption;
class TFrameEdit;
class TFrameImage;
class TFrameMediaTracker;
class TFramePanel;
class TImage;
class TFrameColorPanel;

// ---- Swatches ---------------------------------------------------------------------------

// The swatches that share one colour-management flag.
class TFrameColorPanelReg : public TRefObject {
  QV_CLASS(TFrameColorPanelReg, TRefObject)
 public:
  void Destroy() override;
  void Add(TFrameColorPanel* panel);
  void Remove(TFrameColorPanel* panel);
  // Re-applies the colour of every registered swatch.
  void SetColorManaged(bool flag);

  std::vector<TFrameColorPanel*> Panels;  // not counted
  bool ColorManaged = false;
};

class TFrameColorPanel : public TFrameControl {
  QV_CLASS(TFrameColorPanel, TFrameControl)
 public:
  // Joins the registry when one is given.
  TFrameColorPanel(TDrawFrame* frame, TFrameColorPanelReg* reg);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Resized() override;

  void SetColor(TFColorA color);
  void ApplyColor();
  // The checkerboard's square size for the current size.
  int32_t SquareSize() const { return Width < 24 || Height < 24 ? 4 : 8; }

  TFrameColorPanelReg* Reg = nullptr;  // not counted
  TFrameImage* Checker = nullptr;      // the tree holds it
  TFramePanel* ColorPanel = nullptr;
  TFColorA Color = 0xFF000000u;

 protected:
  void Destroy() override;
};

// ---- Recent colours ---------------------------------------------------------------------

class TFrameColorList : public TFrameControl {
  QV_CLASS(TFrameColorList, TFrameControl)
 public:
  explicit TFrameColorList(TDrawFrame* frame);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Resized() override;

  void AddColor(TFColorA color);
  void Clear();
  void SetCapacity(int32_t n);
  TFColorA GetSelectedColor() const;
  void Layout();

  std::vector<TFrameColorPanel*> Swatches;  // newest first; the tree holds them
  TFramePanel* Background = nullptr;
  TFrameBevel* Bevel = nullptr;
  int32_t Capacity = 16;
  int32_t Selected = 0;
  TFrameColorPanelReg* Reg = nullptr;  // owned

 protected:
  void Destroy() override;
};

// ---- Preset grid ------------------------------------------------------------------------

// One cell of the preset grid.
class TColorPanel : public TFrameControl {
  QV_CLASS(TColorPanel, TFrameControl)
 public:
  using TFrameControl::TFrameControl;
  void Paint(TDrawSurface* surface) override;
  // The grid takes the clicks.
  bool HitTest(int32_t, int32_t) override { return false; }
  TFColor Color;
  TFColor Shown;  // the colour as drawn (managed or not)
};

// The focus mark of the grid: a cell-sized frame in the focus hatch.
class TFrameColorSamplePanelCaret : public TFrameControl {
  QV_CLASS(TFrameColorSamplePanelCaret, TFrameControl)
 public:
  using TFrameControl::TFrameControl;
  void Paint(TDrawSurface* surface) override;
  bool HitTest(int32_t, int32_t) override { return false; }
};

class TFrameColorSamplePanel : public TFrameControl {
  QV_CLASS(TFrameColorSamplePanel, TFrameControl)
 public:
  explicit TFrameColorSamplePanel(TDrawFrame* frame);
  void AfterConstruction() override;

  void Paint(TDrawSurface* surface) override;
  void Resized() override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void KeyEvent(TKeyboardData* key) override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t width) override;

  void SetCell(int32_t column, int32_t row, TFColorA color);
  TFColorA GetSelectedColor() const;
  void SetColorManaged(bool flag);
  void SetFocusIndex(int32_t index);
  TRect CellRect(int32_t index) const;
  void Layout();

  int32_t CellWidth = 22, CellHeight = 20, Gap = 11;
  int32_t Rows = 6, Columns = 8;
  TFrameColorSamplePanelCaret* Caret = nullptr;  // the tree holds it
  std::vector<TColorPanel*> Cells;                // nil where no cell was set
  bool ColorManaged = false;
  int32_t FocusIndex = 0;
};

// The 48 preset colours, row by row, as 0xFFRRGGBB.
extern const TFColorA kPresetColors[48];

// ---- New and old colour -----------------------------------------------------------------

class TColorSamplePanel : public TFrameControl {
  QV_CLASS(TColorSamplePanel, TFrameControl)
 public:
  TColorSamplePanel(TDrawFrame* frame, TFrameColorPanelReg* reg);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Resized() override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t width) override;

  void SetOldColor(TFColorA color);
  void SetNewColor(TFColorA color);
  TFColorA GetOldColor() const;
  TFColorA GetNewColor() const;
  void Layout();

  TFrameCaption* NewCaption = nullptr;  // the tree holds them
  TFrameColorPanel* NewSwatch = nullptr;
  TFrameCaption* OldCaption = nullptr;
  TFrameColorPanel* OldSwatch = nullptr;
  TFrameBevel* Bevel = nullptr;
};

// ---- Component edits --------------------------------------------------------------------

class TColorComponentEdit : public TFrameControl {
  QV_CLASS(TColorComponentEdit, TFrameControl)
 public:
  TColorComponentEdit(TDrawFrame* frame, const std::u16string& caption, double minimum, double maximum);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Resized() override;
  int32_t GetPreferredHeight(int32_t width) override;

  // Writes rint(value) into the edit and moves the slider; reports nothing.
  void SetValue(double value);
  // The edit's width: that of the text "360 ".
  int32_t EditWidth();
  void SetLabelWidth(int32_t width);
  int32_t NaturalLabelWidth();
  void Layout();

  TFrameCaption* Label = nullptr;  // the tree holds them
  TFrameEdit* Edit = nullptr;
  int32_t LabelWidth = 0;  // 0: automatic
  TFrameMediaTracker* Slider = nullptr;
  double Value = 0;
  double Minimum = 0, Maximum = 255;
  int32_t UpdateCount = 0;

 private:
  void ShowSlider();
  void ValueFromEdit();
  std::u16string FLastText;
};

class TFrameColorPanel_Edits : public TFrameControl {
  QV_CLASS(TFrameColorPanel_Edits, TFrameControl)
 public:
  explicit TFrameColorPanel_Edits(TDrawFrame* frame);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Resized() override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t width) override;

  // Keeps the alpha of the alpha edit (255 without one).
  void SetColor(TFColorA color);
  void SetAlpha(int32_t alpha);
  void ShowAlpha(bool flag);
  int32_t GetAlpha() const;
  void SetHSV(double hue, double saturation, double value);
  void GetHSV(double& hue, double& saturation, double& value) const;
  TFColorA GetColor() const;
  // Six upper-case hexadecimal digits, red, green, blue.
  static std::u16string HexText(TFColorA color);
  void Layout();

  int32_t Margin = 10;
  TColorComponentEdit* Red = nullptr;  // the tree holds them
  TColorComponentEdit* Green = nullptr;
  TColorComponentEdit* Blue = nullptr;
  TColorComponentEdit* Hue = nullptr;
  TColorComponentEdit* Saturation = nullptr;
  TColorComponentEdit* Brightness = nullptr;
  TFrameEdit* HexEdit = nullptr;
  TFrameCaption* HexLabel = nullptr;
  TFrameEdit* AlphaEdit = nullptr;  // only while alpha is shown
  TFrameCaption* AlphaLabel = nullptr;
  TFColorA Color = 0xFF000000u;
  int32_t UpdateCount = 0;
  int32_t PrefWidth = 0, PrefHeight = 0;

 private:
  void ShowRGB();
  void ShowHSVOf();
  void ShowHex();
  void FromHSVEdits();
  std::u16string FLastHex, FLastAlpha;
};

// ---- Pipette ----------------------------------------------------------------------------

class TFramePipette : public TFrameControl {
  QV_CLASS(TFramePipette, TFrameControl)
 public:
  explicit TFramePipette(TDrawFrame* frame);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Paint(TDrawSurface* surface) override;
  void Resized() override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void MouseLeave(TDrawFrame* frame) override;

  // Hidden while the user picks; a destroyed control leaves the list.
  void AddHiddenControl(TFrameControl* control);
  // Reads the screen pixel at the point, keeps it and reports a change.
  void PickAt(TPoint screen);
  TFColorA GetColor() const { return FColorToFColorA(Picked, 255); }
  bool IsPicking() const { return FPicking; }

  TImage* Icon = nullptr;  // owned
  TFrameBevel* Bevel = nullptr;
  std::vector<TFrameControl*> Hidden;  // not counted
  TFColor Picked;
  TColorTransform* BackTransform = nullptr;  // owned, made on first use
  TDragForm* Magnifier = nullptr;            // owned
  bool ColorManaged = false;

 protected:
  void Destroy() override;

 private:
  void ShowHidden(bool shown);
  void OpenMagnifier(TPoint screen);
  void CloseMagnifier();
  bool FPicking = false;
  bool FTransformMade = false;
};

}  // namespace qv

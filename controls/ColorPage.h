// The colour arithmetic of the colour controls (hue, RGB <-> HSV) and the two-dimensional
// colour picker: a square box with a draggable caret and a vertical bar with a
// draggable thumb, combined into a colour page. Two styles are used: 4 (saturation and
// value in the box, hue on the bar) and 6 (hue and saturation in the box, value on the
// bar); the model is always HSV.
#pragma once
#include <cstdint>
#include <string>

#include "controls/FrameControl.h"
#include "core/ColorTypes.h"

namespace qv {

class TBitmap;
class TDirectBitmap;
class TFrameBevel;
class TImage;

enum : int32_t { cmHSV = 1 };
enum : int32_t { cpsSatValHue = 4, cpsHueSatValue = 6 };

// ---- Arithmetic -----------------------------------------------------------------------

// Hue in degrees 0 <= h < 360, or -1 for a grey.
double RGBToHue(uint8_t r, uint8_t g, uint8_t b);
void RGBToHSV(TFColor color, double& hue, double& saturation, double& value);
// A hue of 360 or more counts as 0; a hue below 0 gives the grey v - s * v. True when
// the hue was defined.
bool HSVToRGB(double hue, double saturation, double value, TFColor& color);
TFColor HSVColor(double hue, double saturation, double value);

// ---- Shared helpers of the colour controls --------------------------------------------

// The size step of the DPI-dependent pictures: 0 below 1.25, 1 below 1.5, 2 below 2, else 3.
int32_t ColorPictureLevel(TFrameControl* control);
// A built-in picture of the colour controls ("colorcaret9", "pipette20", ...) as a 32-bit
// bitmap (the caller's reference); nil when missing.
TDirectBitmap* LoadColorPicture(const std::u16string& name);
// Whether colour-managed drawing changes anything: the flag is on, colour management is
// not switched off program-wide and the working profile is not the built-in sRGB.
bool ColorConversionActive(bool managed);
// The sRGB colour in the working profile when conversion is active, else unchanged.
TFColor ManagedColor(TFColor color, bool managed);
// A copy of a 32-bit bitmap converted from sRGB into the working profile (the caller's
// reference).
TDirectBitmap* ManagedBitmapCopy(TBitmap* source);
// trunc(v × the control's horizontal scale).
int32_t TruncScale(TFrameControl* control, double v);

// ---- Box --------------------------------------------------------------------------------

class TFrameColorPalette : public TFrameControl {
  QV_CLASS(TFrameColorPalette, TFrameControl)
 public:
  explicit TFrameColorPalette(TDrawFrame* frame);

  void Paint(TDrawSurface* surface) override;
  void Resized() override;
  bool HitTest(int32_t x, int32_t y) override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t width) override;

  void SetModel(int32_t model);
  void SetStyle(int32_t style);
  void SetBarValue(double value);
  void SetColorManaged(bool flag);
  // Hue, saturation and value at box coordinates (0..1, y growing upwards) and a bar
  // value, with the RGB colour made from them.
  void ReadColor(double x, double y, double bar, double& hue, double& saturation, double& value,
                 TFColor& color) const;
  // The rendered picture (made when missing); nil for an empty box.
  TImage* GetImage();

  int32_t Model = cmHSV;
  int32_t Style = cpsSatValHue;
  TImage* Image = nullptr;         // owned
  TImage* ManagedImage = nullptr;  // owned
  double BarValue = 0;
  bool ColorManaged = false;

 protected:
  void Destroy() override;

 private:
  void Rerender();
};

// ---- Bar gradient ------------------------------------------------------------------------

class TFrameColorLineEx : public TFrameControl {
  QV_CLASS(TFrameColorLineEx, TFrameControl)
 public:
  explicit TFrameColorLineEx(TDrawFrame* frame);

  void Paint(TDrawSurface* surface) override;
  void Resized() override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t width) override;

  void SetModel(int32_t model);
  void SetStyle(int32_t style);
  void SetCoords(double x, double y);
  void SetColorManaged(bool flag);
  // The colour of the row at position p (0 bottom, 1 top).
  TFColor ColorAt(double p) const;
  TImage* GetImage();

  bool Vertical = true;
  TImage* Image = nullptr;         // owned
  TImage* ManagedImage = nullptr;  // owned
  int32_t Model = cmHSV;
  int32_t Style = cpsSatValHue;
  double BoxX = 1, BoxY = 1;
  bool ColorManaged = false;

 protected:
  void Destroy() override;

 private:
  void Rerender();
};

// ---- Bar thumb ---------------------------------------------------------------------------

class TFrameColorBar : public TFrameControl {
  QV_CLASS(TFrameColorBar, TFrameControl)
 public:
  // Placed over its parent (the gradient), which it follows.
  explicit TFrameColorBar(TDrawFrame* frame);
  void AfterConstruction() override;

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Paint(TDrawSurface* surface) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void Resized() override;

  void SetMargins(int32_t x, int32_t y);
  // Reports a content change.
  void SetValue(double value);
  // The top of the thumb picture.
  int32_t ImageTop() const;

  int32_t MarginX = 0, MarginY = 0;
  double Value = 0;
  TImage* ThumbImage = nullptr;  // owned
  uint8_t Orientation = 1;       // 1 vertical

 protected:
  void Destroy() override;
  void FollowParent();
  virtual TImage* MakeThumbImage(int32_t side);

 private:
  bool FTracking = false;
};

// The thumb with two arrows pointing at the bar from both sides.
class TFrameKroColorBar : public TFrameColorBar {
  QV_CLASS(TFrameKroColorBar, TFrameColorBar)
 public:
  explicit TFrameKroColorBar(TDrawFrame* frame);
  void AfterConstruction() override;

  TDirectBitmap* Arrow = nullptr;  // owned

 protected:
  void Destroy() override;
  TImage* MakeThumbImage(int32_t side) override;
};

// ---- Box caret ---------------------------------------------------------------------------

class TFrameColorBoxCaret : public TFrameControl {
  QV_CLASS(TFrameColorBoxCaret, TFrameControl)
 public:
  // A child of the box, listening to its mouse.
  TFrameColorBoxCaret(TDrawFrame* frame, TFrameControl* box);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Paint(TDrawSurface* surface) override;
  bool HitTest(int32_t, int32_t) override { return false; }

  // Clamped to the box; reports a change when the point moves.
  void SetPoint(int32_t x, int32_t y);

  TImage* CaretImage = nullptr;  // owned
  TPoint Point{};
  bool Tracking = false;
  TFrameControl* Box = nullptr;  // not counted

 protected:
  void Destroy() override;

 private:
  void Place();
};

// ---- Page --------------------------------------------------------------------------------

class TFrameColorPage : public TFrameControl {
  QV_CLASS(TFrameColorPage, TFrameControl)
 public:
  TFrameColorPage(TDrawFrame* frame, int32_t model, int32_t style);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void BeforeResize() override;
  void Resized() override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t width) override;

  // Place caret and thumb without reporting; false (the colour came in RGB).
  bool SetColor(TFColor color);
  // Hue in degrees or -1; true (the page's own model).
  bool SetHSV(double hue, double saturation, double value);
  // The point under the caret, read back from the box.
  void GetHSV(double& hue, double& saturation, double& value);
  TFColor GetColor();
  void SetColorManaged(bool flag);
  void Layout();

  TFrameColorLineEx* Gradient = nullptr;  // the tree holds them
  TFrameBevel* BarBevel = nullptr;
  TFrameKroColorBar* Thumb = nullptr;
  TFrameColorPalette* Box = nullptr;
  TFrameBevel* BoxBevel = nullptr;
  TFrameColorBoxCaret* Caret = nullptr;
  int32_t UpdateCount = 0;
  bool ColorManaged = false;

 private:
  bool FHeld = false;
  double FHeldHSV[3] = {};
};

}  // namespace qv

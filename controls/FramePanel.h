// The container control (a rectangle with a background colour or tiled image, an
// optional centred text, optional clipping of its children and a choice of how it takes
// the mouse) and the image control (a bitmap at its own size or under a zoom, with
// opacity, a faded look while disabled and a hit test that can follow the alpha).
#pragma once
#include <cstdint>
#include <string>

#include "controls/FrameControl.h"

namespace qv {

class TBitmap;
class TImage;
class TTextElement;

enum : uint8_t { phTransparent = 0, phNormal = 1, phClick = 2 };
enum : uint8_t { ptaCenter = 0, ptaLeft = 1, ptaRight = 2 };

class TFramePanel : public TFrameControl {
  QV_CLASS(TFramePanel, TFrameControl)
 public:
  explicit TFramePanel(TDrawFrame* frame);

  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurface* surface) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void EnabledChanged() override;
  void Resized() override;
  void GetFont(TFontParams& font) override;
  bool HitTest(int32_t x, int32_t y) override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t width) override;

  void SetColor(TFColorA color);
  // Without takeOver the panel adds its own reference.
  void SetImage(TImage* image, bool takeOver);
  void SetClipChildren(bool clip);
  void SetText(const std::u16string& text);
  void SetOwnFont(const TFontParams& font);
  void SetTextAlignment(uint8_t alignment);

  TImage* BackgroundImage = nullptr;
  TFColorA Color = 0;
  std::u16string Text;
  bool HasText = false;
  TFontParams OwnFont;
  bool HasOwnFont = false;
  TTextElement* TextLayout = nullptr;
  int32_t TextX = 0, TextY = 0;
  bool ClipChildren = false;
  uint8_t TextAlignment = ptaCenter;
  uint8_t HitTestMode = phNormal;

 protected:
  void Destroy() override;
  void RebuildTextLayout();
};

TFramePanel* CreateFramePanel(TDrawFrame* frame, const std::u16string& name);

class TFrameImage : public TFrameControl {
  QV_CLASS(TFrameImage, TFrameControl)
 public:
  explicit TFrameImage(TDrawFrame* frame);

  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurface* surface) override;
  void EnabledChanged() override;
  bool HitTest(int32_t x, int32_t y) override;

  // Size mode 0: identity and the bitmap's size; 1: identity only; other: keep both.
  void SetBitmap(TBitmap* bitmap, bool owns, int32_t sizeMode);
  void SetTransform(TFloatPoint controlPoint, TFloatPoint imagePoint, TFloatPoint axisX, TFloatPoint axisY);
  void SetZoom(float factor, float relX, float relY);
  virtual void SetBackgroundColor(TFColorA color);
  void SetOpacity(float opacity);
  TRect GetImageRect();
  TFloatPoint ControlToImage(float x, float y);

  TBitmap* Bitmap = nullptr;
  TImage* FadedCopy = nullptr;
  bool OwnsBitmap = false;
  TFloatPoint ImageOrigin;  // where the image's (0, 0) lies in the control
  TFloatPoint ControlPoint;
  bool OffsetPresent = false;
  bool Invertible = true;
  TFloatPoint AxisX{1, 0}, AxisY{0, 1};
  double Inverse[4] = {1, 0, 0, 1};
  bool HasTransform = false;
  float Opacity = 1.0f;
  TFColorA BackgroundColor = 0;
  int32_t HitThreshold = 256;
  uint8_t DisabledLook = 0;

 protected:
  void Destroy() override;

 private:
  void ResetTransform();
  void BuildFadedCopy();
  TImage* BitmapImage();
  TImage* FImage = nullptr;  // the bitmap as an image for drawing
};

TFrameImage* CreateFrameImage(TDrawFrame* frame, const std::u16string& name);
// 0 outside, 255 for a bitmap without alpha.
uint8_t BitmapAlphaAt(TBitmap* bitmap, int32_t x, int32_t y);

}  // namespace qv

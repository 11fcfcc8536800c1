// A slide drawer on an offscreen 3D screen, test items, and frames made by ffmpeg.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "render3d/ColorGradeGenerator.h"
#include "render3d/ScreenTestUtil.h"
#include "slide_render/Drawer3D.h"

namespace qv::test {

struct TDrawerRig : TScreenRig {
  Ref<T3DDrawer> Drawer;
  Ref<TCustomColorGradeTexture> Identity, Cube;
  TDrawerRig(int w, int h) : TScreenRig(w, h) {
    Drawer = MakeRef<T3DDrawer>(Screen.Get());
    Drawer->Offscreen = 1;
    Drawer->CreateShaders();
    Identity = MakeRef<TCustomColorGradeTexture>(Screen.Get(), 1);
    // The identity again, but from a bitmap: sampled like any graded lookup.
    Cube = MakeRef<TCustomColorGradeTexture>(Screen.Get(), 1);
    Cube->SetSource(true, FillIdentityColorCube());
  }
  ~TDrawerRig() {
    Identity = nullptr;
    Cube = nullptr;
    Drawer = nullptr;
  }
  TScreenView FrameView() const {
    TScreenView v;
    v.Viewport = TRect{0, 0, W, H};
    v.SourceRect = TFloatRect{0, 0, float(W), float(H)};
    v.ScaleSize = TFloatPoint{float(W), float(H)};
    return v;
  }
  TColorGradeParams IdentityGrade(bool sampled = false) const {
    TColorGradeParams g;
    g.Kind = 1;
    g.LutA = g.LutB = sampled ? Cube.Get() : Identity.Get();
    return g;
  }
};

// An item drawing through a function; opacity and grading as set.
class TFuncItem : public TDrawItem {
 public:
  explicit TFuncItem(std::function<void(T3DDrawer*)> f) : Func(std::move(f)) {}
  void DrawTo(T3DDrawer* d) override { Func(d); }
  float GetOpacity() override { return Opacity; }
  bool UsesOpacity() override { return Opacity < 100; }
  bool HasColorGrade() override { return Grade.Kind != 0; }
  void GetColorGrade(TColorGradeParams& p, T3DDrawer*) override { p = Grade; }
  std::function<void(T3DDrawer*)> Func;
  float Opacity = 100;
  TColorGradeParams Grade;
};

// A function item with blur settings (the base item's defaults unless set).
class TBlurItem : public TFuncItem {
 public:
  using TFuncItem::TFuncItem;
  float GetBlurAmount() override { return Amount; }
  int32_t GetBlurKind() override { return Kind; }
  bool UsesFrameSize() override { return FrameSize; }
  double GetBlurParamA() override { return ParamA; }
  double GetBlurParamB() override { return ParamB; }
  float Amount = 0;
  int32_t Kind = 1;
  double ParamA = 0.5, ParamB = 0;
  bool FrameSize = false;
};

// A flat box of one colour, or of a gradient kind between two, at (x, y).
inline void Solid(T3DDrawer* d, TFColorA color, float x, float y, float w, float h, int kind = 8,
                  TFColorA color2 = 0) {
  TPlacement p;
  p.Origin = T3DPoint{x, y, 0};
  TBoxDrawParams b;
  b.Kind = kind;
  b.Color1 = color;
  b.Color2 = color2;
  b.Width = w;
  b.Height = h;
  d->DrawBox(p, b);
}

inline bool ReadCommand(const std::string& command, std::vector<uint8_t>& out) {
  out.clear();
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  return pclose(p) == 0 && !out.empty();
}

inline double PSNR(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  const double mse = sum / double(a.size());
  return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace qv::test

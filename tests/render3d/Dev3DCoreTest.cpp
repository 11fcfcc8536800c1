/*
 * Covers how engine, device, renderer and texture depend on each other, and where the engine gets
 * its monitor and adapter data. A device passes size changes on to its renderers, and objects that
 * outlive their owner must have their link to it cleared and then refuse work quietly. The monitor
 * tests swap a global hook for a fixed list and restore it afterwards, since the hooks are shared
 * by the whole process. Failures are checked through return values and logged text.
 */
#include <gtest/gtest.h>

#include "tests/platform/GLRequired.h"
#include "core/Screen.h"
#include "render3d/Render3DTestUtil.h"

using namespace qv;
using namespace qv::test;


TEST(Dev3DCore, SetBoundsResizesOnlyOnChange) {
  QV_REQUIRE_GL();
  TOffscreen o(8, 8);
  // Each texture is held while it is compared, so a new one can never reuse its address.
  Ref<TDX11Texture> first(o.Renderer->OffscreenTexture);
  // Empty while empty: nothing, whatever the coordinates.
  auto empty = MakeRef<TDrawDevice>();
  // Left and right are both 5, so the rectangle has no width and counts as empty despite its
  // height; Bounds keeps its default.
  empty->SetBounds(TRect{5, 5, 5, 9}, TPoint{}, false);
  EXPECT_EQ(empty->Bounds, TRect{});
  // The same bounds and origin: nothing.
  o.Device->SetBounds(TRect{0, 0, 8, 8}, TPoint{}, false);
  EXPECT_EQ(o.Renderer->OffscreenTexture, first.Get());
  // Another origin: every renderer resizes.
  o.Device->SetBounds(TRect{0, 0, 8, 8}, TPoint{3, 4}, false);
  // A changed texture pointer is the sign of a resize. Moving the origin alone is enough to cause
  // one, although the size is still 8 × 8.
  EXPECT_NE(o.Renderer->OffscreenTexture, first.Get());
  EXPECT_EQ(o.Device->GetScreenRect(), (TRect{3, 4, 11, 12}));
  // SetSize of the current size does nothing; a new size reaches the renderer.
  Ref<TDX11Texture> second(o.Renderer->OffscreenTexture);
  o.Device->SetSize(8, 8);
  EXPECT_EQ(o.Renderer->OffscreenTexture, second.Get());
  o.Device->SetSize(20, 10);
  EXPECT_NE(o.Renderer->OffscreenTexture, second.Get());
  EXPECT_EQ(o.Renderer->OffscreenTexture->Size, (TSize{20, 10}));
  // The target surface must follow the replacement, or drawing would go on into the old texture.
  EXPECT_EQ(o.Renderer->GetTargetSurface(), o.Renderer->OffscreenTexture->GetSurface(0));
}

TEST(Dev3DCore, RenderersOutliveTheirDevice) {
  QV_REQUIRE_GL();
  auto engine = Ref<T3DEngine>::Adopt(EngineFactory());
  TRendererDevice* device = engine->CreateOffscreenDevice(1, 1);
  TDisplayInfo info;
  auto a = Ref<TDX11Renderer>::Adopt(static_cast<TDX11Renderer*>(engine->CreateRenderer(device, info)));
  auto b = Ref<TDX11Renderer>::Adopt(static_cast<TDX11Renderer*>(engine->CreateRenderer(device, info)));
  EXPECT_TRUE(a->IsReady());
  EXPECT_TRUE(a->Offscreen);
  EXPECT_EQ(a->GetTargetSurface(), a->OffscreenTexture->GetSurface(0));
  EXPECT_NE(device->Handle, 0u);
  EXPECT_EQ(device->Renderers.size(), 2u);
  // The device keeps a list of its renderers and clears their Device pointers as it goes. The raw
  // device pointer must not be used after this.
  device->Free();
  EXPECT_EQ(a->Device, nullptr);
  EXPECT_EQ(b->Device, nullptr);
  a = nullptr;  // must not touch the freed device
  EXPECT_TRUE(b->Present(nullptr, nullptr, nullptr));  // offscreen: nothing to present
}

TEST(Dev3DCore, TexturesOutliveTheirRenderer) {
  QV_REQUIRE_GL();
  T3DTexture* tex;
  {
    TOffscreen o(4, 4);
    // The texture is kept as a plain pointer outside the block, so it survives while the renderer
    // is destroyed at the closing brace. The test owns it and frees it at the end.
    tex = o.Renderer->CreateTexture(tkImage, TSize{4, 4}, TSize{4, 4}, false);
  }
  auto* dx = static_cast<TDX11Texture*>(tex);
  EXPECT_EQ(dx->Renderer, nullptr);
  EXPECT_EQ(dx->Texture2D, nullptr);
  // The surface itself still exists, but with no renderer a lock answers null.
  EXPECT_EQ(tex->GetSurface(0)->LockRect(TRect{0, 0, 2, 2}, 0), nullptr);
  tex->Restore();  // no renderer: nothing
  tex->Free();
}

// The engine's monitors are core's screen: the displays SDL lists, or the virtual one.
TEST(Dev3DCore, EngineMonitorsComeFromTheScreen) {
  auto engine = Ref<T3DEngine>::Adopt(EngineFactory());
  TDisplayEnumHook oldEnum = DisplayEnumHook;
  DisplayEnumHook = [] {
    platform::TDisplayInfo a, b;
    a.Right = 2560, a.Bottom = 1440, a.RefreshHz = 75, a.BitsPerPixel = 24, a.Primary = true;
    b.Left = 2560, b.Right = 3840, b.Bottom = 1024, b.RefreshHz = 50, b.BitsPerPixel = 32;
    return std::vector<platform::TDisplayInfo>{a, b};
  };
  // The screen keeps the displays it was built with, so it is dropped after the hook is set; the
  // next use then builds it from the two fake displays.
  FreeScreen();
  TDisplayInfo info;
  ASSERT_TRUE(engine->GetMonitorInfo(info, 1));
  EXPECT_EQ(info.Bounds, (TRect{2560, 0, 3840, 1024}));
  // Refresh rate and depth describe the display as a whole: the primary's.
  EXPECT_EQ(info.RefreshRate, 75);
  EXPECT_EQ(info.BitsPerPixel, 24);
  EXPECT_FALSE(engine->GetMonitorInfo(info, 2));
  // The rectangle lies wholly within x 2560 to 3840, the second display.
  EXPECT_EQ(engine->GetMonitorForRect(TRect{3000, 10, 3100, 20}), 1);

  DisplayEnumHook = oldEnum;
  // Dropped again now that the hook is restored, so the fake displays do not leak into the checks
  // below or into later tests.
  FreeScreen();
  ASSERT_TRUE(engine->GetMonitorInfo(info, 0));
  TRect primary;
  GetMonitorBoundsRect(Screen()->GetMonitor(0), primary);
  EXPECT_EQ(info.Bounds, primary);
  EXPECT_EQ(info.RefreshRate, Screen()->GetRefreshRate());
  EXPECT_EQ(info.BitsPerPixel, Screen()->GetColorDepth());
}

TEST(Dev3DCore, EngineMonitorsAndAdapter) {
  QV_REQUIRE_GL();
  auto engine = Ref<T3DEngine>::Adopt(EngineFactory());
  TMonitorListHook old = MonitorListHook;
  MonitorListHook = [] { return std::vector<TRect>{{0, 0, 100, 100}, {100, 0, 200, 100}, {0, 100, 100, 200}}; };
  // A rectangle that touches no monitor falls back to index 0.
  EXPECT_EQ(engine->GetMonitorForRect(TRect{500, 500, 600, 600}), 0);
  EXPECT_EQ(engine->GetMonitorForRect(TRect{90, 10, 110, 20}), 0);   // equal overlap: the lower index
  // The largest overlap wins: 10 pixels of the width lie on monitor 0 and 50 on monitor 1.
  EXPECT_EQ(engine->GetMonitorForRect(TRect{90, 10, 150, 20}), 1);
  EXPECT_EQ(engine->GetMonitorForRect(TRect{10, 150, 20, 160}), 2);
  TDisplayInfo info;
  ASSERT_TRUE(engine->GetMonitorInfo(info, 1));
  EXPECT_EQ(info.Bounds, (TRect{100, 0, 200, 100}));
  MonitorListHook = old;

  EXPECT_NE(engine->GetAdapterInt("Vendor", 0), 0);
  // Names are matched without regard to case. An unknown name or an adapter index out of range
  // answers 0.
  EXPECT_EQ(engine->GetAdapterInt("VENDOR", 0), engine->GetAdapterInt("vendor", 0));
  EXPECT_EQ(engine->GetAdapterInt("device", 0), 0);
  EXPECT_EQ(engine->GetAdapterInt("vendor", 1), 0);
  std::u16string text;
  engine->GetAdapterString(text, "vendor", 0);
  EXPECT_FALSE(text.empty());
  engine->GetAdapterString(text, "vendor", 3);
  // The text still held the vendor from the call before, so an invalid adapter must empty it
  // rather than leave it alone.
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(engine->GetCapabilityLevel(0), 2);
  EXPECT_TRUE(engine->SupportsYUVPlanes(0));
}

TEST(Dev3DCore, RendererWithoutAWindowIsNotReady) {
  QV_REQUIRE_GL();
  auto engine = Ref<T3DEngine>::Adopt(EngineFactory());
  auto device = MakeRef<TDrawDevice>();
  device->SetBounds(TRect{0, 0, 8, 8}, TPoint{}, false);  // no handle
  TDisplayInfo info;
  auto r = Ref<TDX11Renderer>::Adopt(static_cast<TDX11Renderer*>(engine->CreateRenderer(device.Get(), info)));
  // Creation still returns an object when the device has no handle. Callers must ask IsReady, and
  // the calls below fail one by one instead of crashing.
  EXPECT_FALSE(r->IsReady());
  EXPECT_FALSE(r->BeginScene());
  TRect all{0, 0, 8, 8};
  EXPECT_FALSE(r->Clear(&all, 1, TClearParams{}));
  EXPECT_EQ(r->CreateShader(EngineShader(esSolid), 0, 0), nullptr);
  EXPECT_EQ(r->ReleaseDeviceObjects(), static_cast<int32_t>(0x80004005u));
}

TEST(Dev3DCore, DX11ErrorCodeText) {
  static std::string line;
  TDX11LogHook old = DX11LogHook;
  DX11LogHook = [](const std::string& l) { line = l; };
  EXPECT_FALSE(DX11Failed(0));
  EXPECT_TRUE(DX11Failed(static_cast<int32_t>(0x80004005u)));
  // The logged number is the code with its top bit flipped: 0x80004005 becomes 0x4005, which is
  // 16389, and 1 becomes 0x80000001, which prints as -2147483647.
  EXPECT_EQ(line, "DX11Error code= 16389");
  EXPECT_TRUE(DX11Failed(1));  // a positive code counts as a failure
  EXPECT_EQ(line, "DX11Error code= -2147483647");
  DX11LogHook = old;
}

/*
 * Feeds CalcBorderLayout a table of settings and checks the visible rectangle it returns and the
 * border width it writes. The rows try aspect, zoom, pan, border and crop with their limits: a
 * zoom out of range, a pan beyond the free room, a crop that leaves no width, and an empty
 * picture.
 */
#include <gtest/gtest.h>

#include "scene/BorderLayout.h"

using namespace qv;

TEST(BorderLayout, CutZoomPanBorderAndCrop) {
  // Starts from default parameters, so a row names just what it changes.
  auto with = [](auto edit) {
    TBorderParams p;
    edit(p);
    return p;
  };
  struct TCase {
    const char* What;
    TBorderParams Params;
    int32_t W, H;
    // Pixel aspect on the horizontal axis: 100 x 100 with scale 2 counts as 200 x 100, so aspect 2
    // cuts nothing.
    double Scale;
    // Edges in picture pixels. Zoom 50 of 200 x 100 leaves 100 x 50; the free room is 100 and 50,
    // so a pan of (300, -100) ends at left 100 and top 0. Crop 10, 20, 30, 40 takes 20 left, 20
    // top, 60 right and 40 bottom, which gives 20, 20, 140, 60.
    TFloatRect Rect;
    float Border;
  } cases[] = {
      {"plain", TBorderParams(), 200, 100, 1, {0, 0, 200, 100}, 0},
      {"aspect 1 cuts the sides", with([](TBorderParams& p) { p.EnableAspect = true, p.Aspect = 1; }), 200, 100, 1,
       {50, 0, 150, 100}, 0},
      {"aspect 4 cuts top and bottom", with([](TBorderParams& p) { p.EnableAspect = true, p.Aspect = 4; }), 200, 100,
       1, {0, 25, 200, 75}, 0},
      {"zoom 50 keeps the centre", with([](TBorderParams& p) { p.EnableAspect = true, p.Zoom = 50; }), 200, 100, 1,
       {50, 25, 150, 75}, 0},
      {"zoom out of range is 100", with([](TBorderParams& p) { p.EnableAspect = true, p.Zoom = 150; }), 200, 100, 1,
       {0, 0, 200, 100}, 0},
      {"pan clamped to the free room",
       with([](TBorderParams& p) { p.EnableAspect = true, p.Zoom = 50, p.Pan = {300, -100}; }), 200, 100, 1,
       {100, 0, 200, 50}, 0},
      {"15-px border on 1000", with([](TBorderParams& p) { p.EnableBorder = true; }), 800, 1000, 1,
       {0, 0, 800, 1000}, 15},
      {"crop per cent of the visible part",
       with([](TBorderParams& p) { p.EnableCrop = true, p.CropRect = {10, 20, 30, 40}; }), 200, 100, 1,
       {20, 20, 140, 60}, 0},
      {"50/50 crop widened to 1 px",
       with([](TBorderParams& p) { p.EnableCrop = true, p.CropRect = {50, 0, 50, 0}; }), 200, 100, 1,
       {100, 0, 101, 100}, 0},
      {"crop at the right edge widens leftwards",
       with([](TBorderParams& p) { p.EnableCrop = true, p.CropRect = {100, 0, 0, 0}; }), 200, 100, 1,
       {199, 0, 200, 100}, 0},
      {"pixel aspect 2 on the horizontal axis", with([](TBorderParams& p) { p.EnableAspect = true, p.Aspect = 2; }),
       100, 100, 2, {0, 0, 100, 100}, 0},
      {"empty picture", TBorderParams(), 0, 0, 1, {0, 0, 0, 0}, 0},
  };
  for (const TCase& c : cases) {
    // No row expects -1, so a border that is not written shows up.
    float border = -1;
    TFloatRect r = CalcBorderLayout(c.Params, c.W, c.H, c.Scale, border);
    EXPECT_FLOAT_EQ(r.left, c.Rect.left) << c.What;
    EXPECT_FLOAT_EQ(r.top, c.Rect.top) << c.What;
    EXPECT_FLOAT_EQ(r.right, c.Rect.right) << c.What;
    EXPECT_FLOAT_EQ(r.bottom, c.Rect.bottom) << c.What;
    EXPECT_FLOAT_EQ(border, c.Border) << c.What;
  }
}

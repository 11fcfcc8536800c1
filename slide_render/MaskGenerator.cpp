/*
 * Draws grey masks and normal maps from a few parameters and returns them as images named by those
 * parameters. Generate picks a branch by Kind: the grey shapes turn a distance into a value with
 * MaskPixel, the reliefs hand a vector to PutNormal. BuildMaskKey and ParseMaskKey mirror each
 * other, so a change of field order must be made in both. Progress is asked after each row; a stop
 * ends the drawing loop but the image is still returned.
 */
#include "slide_render/MaskGenerator.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/SysUtils.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"

namespace qv {

const std::u16string kMaskKeyPrefix = u"PresetedMask:";

namespace {
const float kTwoPi = 6.2831855f;
const float kHalfPi = 1.5707964f;
const float kPi = 3.1415927f;
const float kThreeHalfPi = 4.712389f;

std::u16string MaskFloat(float v) { return KeyFloatText(v, 16); }

// Two parabolas that meet at 0.5 with the same slope: 0.25 gives 0.125 and 0.75 gives 0.875.
double Ease(double t) { return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t); }

void PutGrey(TSysBitmap* b, int32_t x, int32_t y, uint8_t v) {
  TFColor& c = b->Row24(y)[x];
  c.r = c.g = c.b = v;
}

uint8_t NormalByte(double v, double scale, int32_t offset) {
  return static_cast<uint8_t>(std::clamp(static_cast<int32_t>(std::nearbyint(v * scale)) + offset, 0, 255));
}

// The normal of (x, y, z) normalised, encoded as a pixel.
void PutNormal(TSysBitmap* b, int32_t px, int32_t py, double x, double y, double z) {
  const double len = std::sqrt(x * x + y * y + z * z);
  TFColor& c = b->Row24(py)[px];
  // Written as a negation so that NaN lands here too; zero and infinite lengths also become the
  // flat normal.
  if (!(len > 0) || !std::isfinite(len)) {
    c.r = 128;
    c.g = 128;
    c.b = 255;
    return;
  }
  // x and y map -1..1 to 1..255 with 128 as zero. z uses the full byte without an offset, so a
  // negative z clamps to 0.
  c.r = NormalByte(x / len, 127, 128);
  c.g = NormalByte(y / len, 127, 128);
  c.b = NormalByte(z / len, 255, 0);
}

void PutFlat(TSysBitmap* b, int32_t x, int32_t y) { PutNormal(b, x, y, 0, 0, 1); }

// Every pixel off the border: the 1 2 1 / 2 4 2 / 1 2 1 neighbourhood div 16 of a copy.
void Smooth(TSysBitmap* b) {
  const int32_t w = b->Width(), h = b->Height();
  if (w < 3 || h < 3) return;
  // Reading from a copy keeps pixels already smoothed out of their neighbours' sums. The weights
  // add up to 16, so an even area keeps its value.
  std::vector<std::vector<TFColor>> copy(static_cast<std::size_t>(h));
  for (int32_t y = 0; y < h; ++y) copy[y].assign(b->Row24(y), b->Row24(y) + w);
  static const int kW[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
  for (int32_t y = 1; y < h - 1; ++y)
    for (int32_t x = 1; x < w - 1; ++x) {
      int sr = 0, sg = 0, sb = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
          const TFColor& c = copy[y + j][x + i];
          const int k = kW[j + 1][i + 1];
          sr += c.r * k;
          sg += c.g * k;
          sb += c.b * k;
        }
      TFColor& c = b->Row24(y)[x];
      c.r = static_cast<uint8_t>(sr / 16);
      c.g = static_cast<uint8_t>(sg / 16);
      c.b = static_cast<uint8_t>(sb / 16);
    }
}
}  // namespace

// Falls from 255 at radius - soft to 0 at radius. With radius 100 and soft 20, distance 90 is
// halfway: Ease gives 0.5, 127.5 rounds to 128 and the result is 127.
uint8_t MaskPixel(double dist, double radius, double soft) {
  // A hard edge: the soft band has no width.
  if (!(soft > 0)) return dist < radius ? 255 : 0;
  if (dist < radius - soft) return 255;
  if (dist > radius) return 0;
  return static_cast<uint8_t>(255 - std::nearbyint(Ease((dist - radius + soft) / soft) * 255));
}

std::u16string BuildMaskKey(const TPresetMaskParams& p) {
  // Kinds outside 1 to 4 are named 0, the shape that Generate's default branch draws for them.
  const int32_t kind = p.Kind >= 1 && p.Kind <= 4 ? p.Kind : 0;
  return kMaskKeyPrefix + IntToText(p.Width) + u":" + IntToText(p.Height) + u":" + IntToText(kind) + u":" +
         MaskFloat(p.Softness) + u":" + MaskFloat(p.Amount) + u":" + MaskFloat(p.Phase) + u":" + MaskFloat(p.Angle) +
         u":" + (p.ZeroStart ? u"1" : u"0") + u":" + IntToText(p.Direction);
}

void ParseMaskKey(TPresetMaskParams& p, const std::u16string& key) {
  // The prefix is skipped by its length and not compared, so the caller must know that the key has
  // it. The + 1 is for the 1-based start.
  std::vector<std::u16string> f =
      SplitKeyFields(key, static_cast<int32_t>(kMaskKeyPrefix.size()) + 1, u':', INT32_MAX);
  // The number readers refuse blanks, so leading ones go first. For a field of blanks the search
  // returns npos and min cuts the erase to the whole field.
  for (std::u16string& s : f) s.erase(0, std::min(s.find_first_not_of(u' '), s.size()));
  auto intField = [&](std::size_t i, int32_t def) {
    int32_t v = 0;
    return ParseKeyInt(f[i], v) ? v : def;
  };
  auto floatField = [&](std::size_t i) {
    double v = 0;
    return ParseKeyFloat(f[i], v) ? static_cast<float>(v) : 0.0f;
  };
  const std::size_t n = f.size();
  // A bare prefix gives one empty field: Width becomes 512 and Height keeps its value.
  if (n > 0) p.Width = intField(0, 512);
  if (n > 1) p.Height = intField(1, 512);
  if (n > 2) {
    const int32_t k = intField(2, 0);
    p.Kind = static_cast<uint8_t>(k >= 1 && k <= 4 ? k : 0);
  }
  if (n > 3) p.Softness = floatField(3);
  if (n > 4) p.Amount = floatField(4);
  if (n > 5) p.Phase = floatField(5);
  if (n > 6) p.Angle = floatField(6);
  if (n > 7) p.ZeroStart = f[7] == u"1";
  if (n > 8) p.Direction = intField(8, 0);
}

TImage* TMaskGenerator::Generate(const TPresetMaskParams& params) {
  const int32_t W = params.Width, H = params.Height;
  if (W < 1 || H < 1 || W > kMaxMaskSide || H > kMaxMaskSide) return nullptr;
  TSysDirectWrapper* bmp = CreateSysDirectBitmap(W, H, pfR8G8B8);
  const float cx = (W - 1) * 0.5f, cy = (H - 1) * 0.5f;
  const int32_t half = std::min(W / 2, H / 2);
  auto goOn = [&] { return GenProgressGoesOn(Progress, this); };

  switch (params.Kind) {
    case mkEllipse: {
      const double soft = half * double(params.Softness) / 100;
      const double ratio = double(W) / double(H);
      for (int32_t y = 0; y < H; ++y) {
        // Scaling y by the side ratio turns the ellipse into a circle of radius cx. At 200 x 100,
        // row 0 has dy = -49.5 * 2 = -99 against cx = 99.5.
        const double dy = (y - cy) * ratio;
        for (int32_t x = 0; x < W; ++x) PutGrey(bmp, x, y, MaskPixel(std::sqrt(dy * dy + (x - cx) * (x - cx)), cx, soft));
        if (!goOn()) break;
      }
      break;
    }
    case mkDome: {
      // A larger k raises z and flattens the dome: softness 50 gives 2. Values that round below 1
      // take 1, which also avoids dividing by zero.
      const double k = std::nearbyint(params.Softness) < 1 ? 1.0 : 100.0 / params.Softness;
      const double hx = W * 0.5, hy = H * 0.5;
      const double rr = (std::min(hx, hy) - 2) * (std::min(hx, hy) - 2);
      bool stopped = false;
      for (int32_t y = 0; y < H && !stopped; ++y) {
        for (int32_t x = 0; x < W; ++x) {
          const double vx = hx - x, vy = hy - y, s = vx * vx + vy * vy;
          // rr is the square of the smaller of hx - 2 and hy - 2, so any s below it keeps the
          // root's argument positive.
          if (s >= rr)
            PutFlat(bmp, x, y);
          else
            PutNormal(bmp, x, y, vx, vy, std::sqrt((hx - 2) * (hx - 2) + (hy - 2) * (hy - 2) - s) * k);
        }
        stopped = !goOn();
      }
      // Softens the step where the dome meets the flat surroundings.
      if (!stopped) Smooth(bmp);
      break;
    }
    case mkWave: {
      const float a = params.Angle * kTwoPi / 360;
      float base = 0, freq = params.Amount * kTwoPi / W;
      // Direction turns the axis the wave runs along. Vertical waves take their frequency from H,
      // so Amount stays the number of full waves across the image.
      switch (params.Direction) {
        case 1:
          base = kHalfPi;
          freq = params.Amount * kTwoPi / H;
          break;
        case 2:
          base = kPi;
          break;
        case 3:
          base = kThreeHalfPi;
          freq = params.Amount * kTwoPi / H;
          break;
        default:
          break;
      }
      // The added 25 percent is a quarter turn: phase 0 starts at a zero of the cosine.
      const float p = (params.Phase + 25) * kTwoPi * 0.01f;
      // ZeroStart subtracts the wave's value at pixel (0, 0), so the relief starts flat there.
      const double o = params.ZeroStart ? std::cos(p) : 0.0;
      // The tilt follows Angle through ca and sa, independently of the running direction in sb and
      // cb.
      const double ca = std::cos(a), sa = std::sin(a), sb = std::sin(base), cb = std::cos(base);
      for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
          const double w = std::cos((y * sb + x * cb) * freq + p);
          const double t = (w - o) * 0.5;
          PutNormal(bmp, x, y, t * ca, t * sa, 1);
        }
        if (!goOn()) break;
      }
      break;
    }
    case mkRipple: {
      // With a side of 1 this is 0; each pixel then takes the flat branch below and the divisions
      // by r are not reached.
      const double r = half;
      const double p = (params.Phase + 25) * kTwoPi * 0.01f;
      const double mx = W * 0.5, my = H * 0.5;
      for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
          const double dx = mx - x, dy = my - y, e = std::sqrt(dx * dx + dy * dy);
          // The centre has no direction: flat.
          if (e > r || e == 0) {
            PutFlat(bmp, x, y);
            continue;
          }
          const double w = std::cos(e * (params.Amount * kTwoPi / r) + p);
          const double q = (e / r) * (e / r);
          // The factor fades to 0 at the rim, so the ripple joins the flat outside without a step;
          // halfway out q is 0.25 and the factor 0.9375.
          const double amp = -w * (1 - q * q);
          PutNormal(bmp, x, y, amp * dx / e, amp * dy / e, 1);
        }
        if (!goOn()) break;
      }
      break;
    }
    default: {
      // The corner radius cannot pass half the shorter side: the corner blocks would
      // overlap and run off the image.
      const double amount = std::clamp(double(params.Amount), 0.0, 100.0);
      const int32_t d = static_cast<int32_t>(half * amount / 100);
      // The + 1 keeps the soft band at least one pixel wide even at softness 0.
      const double f = d * double(std::max(params.Softness, 0.0f)) / 100 + 1;
      // The last column and row before the far corner blocks: 200 x 100 with amount 40 gives d =
      // 20, xr = 179 and yb = 79.
      const int32_t xr = W - d - 1, yb = H - d - 1;
      auto corner = [](int32_t ax, int32_t ay) { return std::sqrt(double(ax) * ax + double(ay) * ay); };
      // Fills rows y0 up to but not including y1. Edge rows measure corners from the corner
      // centres and the stretch between them from cy; the other rows fade only at their left and
      // right ends.
      auto band = [&](int32_t y0, int32_t y1, bool edgeRows) {
        for (int32_t y = y0; y < y1; ++y) {
          const int32_t ry = y < d ? d : yb;
          for (int32_t x = 0; x < W; ++x) {
            uint8_t v;
            if (edgeRows) {
              if (x < d)
                v = MaskPixel(corner(d - x, ry - y), d, f);
              else if (x <= xr)
                v = MaskPixel(std::fabs(y - cy), cy, f);
              else
                v = MaskPixel(corner(xr - x, ry - y), d, f);
            } else {
              v = x < d || x > xr ? MaskPixel(std::fabs(x - cx), cx, f) : 255;
            }
            PutGrey(bmp, x, y, v);
          }
          // Leaves this band only; the following bands still start and ask again.
          if (!goOn()) break;
        }
      };
      // The three ranges cover each row once. With d = 50 and H = 100, yb is 49 and the middle
      // band is empty.
      band(0, d, true);
      band(yb + 1, H, true);
      band(d, yb + 1, false);
      break;
    }
  }
  return ImageFromBitmap(bmp, true, BuildMaskKey(params));
}

}  // namespace qv

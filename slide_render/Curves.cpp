/*
 * Turns a short list of control points into a 256-entry lookup table by tracing a Catmull-Rom
 * spline through them. Built-in contours are first written as bytes in the stored format and read
 * back through LoadFromStream, so they pass the same checks as outside data. Once the points are
 * accepted, BuildTable draws the segments and then corrects the ends and the control points.
 */
#include "slide_render/Curves.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/Streams.h"
#include "core/UString.h"

namespace qv {

namespace {
struct TPresetDef {
  const char* Name;
  std::vector<TCurvePoint> Points;
};

const TPresetDef kPresets[kCurvePresetCount] = {
    {"Linear", {{0, 0}, {255, 255}}},
    {"Cone", {{0, 0}, {128, 255}, {255, 0}}},
    {"Cone - Inverted", {{0, 255}, {128, 0}, {255, 255}}},
    {"Cove - Deep", {{1, 63}, {148, 110}, {192, 255}}},
    {"Cove - Shallow", {{0, 127}, {83, 174}, {128, 255}}},
    {"Gaussian", {{0, 0}, {63, 11}, {113, 63}, {146, 194}, {191, 241}, {255, 255}}},
    {"Half Round", {{0, 0}, {27, 84}, {81, 178}, {173, 236}, {255, 255}}},
    {"Ring", {{0, 0}, {86, 255}, {172, 0}, {255, 255}}},
    {"Ring - Double", {{0, 0}, {48, 255}, {105, 0}, {158, 253}, {214, 1}, {255, 255}}},
    {"Tooth", {{0, 0}, {64, 127}, {128, 1}, {193, 127}, {255, 0}}},
};

// x indexes Table and y is stored in it as a byte, so both have to lie in 0..255.
bool ValidPoint(const TCurvePoint& p) { return p.x >= 0 && p.x <= 255 && p.y >= 0 && p.y <= 255; }

TCurvePoint ReadPoint(TStream* s) {
  TCurvePoint p;
  p.x = s->ReadWordBE();
  p.y = s->ReadWordBE();
  return p;
}

// The clamp matters because a Catmull-Rom spline can overshoot its control points and leave
// 0..255.
uint8_t ClampRound(double v) {
  double r = std::nearbyint(v);
  return static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
}

using TMat = double[4][4];
void Mul(const TMat& a, const TMat& b, TMat& out) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[i][k] * b[k][j];
      out[i][j] = s;
    }
}

// Draws the curve from p1 to p2; p0 and p3 only shape its slope at the ends. m times g gives the
// cubic's coefficients, and e turns these into the start value and the first, second and third
// differences for a step of 0.001, so the loop needs additions only.
void DrawSegment(uint8_t* table, const TCurvePoint& p0, const TCurvePoint& p1, const TCurvePoint& p2,
                 const TCurvePoint& p3) {
  const TMat g = {{double(p0.x), double(p0.y), 0, 0},
                  {double(p1.x), double(p1.y), 0, 0},
                  {double(p2.x), double(p2.y), 0, 0},
                  {double(p3.x), double(p3.y), 0, 0}};
  static const TMat m = {{-0.5, 1.5, -1.5, 0.5}, {1, -2.5, 2, -0.5}, {-0.5, 0, 0.5, 0}, {0, 1, 0, 0}};
  // The powers are formed in float and then widened, so they differ slightly from double powers of
  // 0.001. Changing this could move table entries that lie close to a rounding boundary.
  const float d1f = 0.001f;
  const double d1 = d1f, d2 = double(d1f * d1f), d3 = double(d1f * d1f * d1f);
  const TMat e = {{0, 0, 0, 1}, {d3, d2, d1, 0}, {6 * d3, 2 * d2, 0, 0}, {6 * d3, 0, 0, 0}};
  TMat p, d;
  Mul(m, g, p);
  Mul(e, p, d);
  double x = d[0][0], y = d[0][1];
  double dx = d[1][0], dy = d[1][1];
  double ddx = d[2][0], ddy = d[2][1];
  const double dddx = d[3][0], dddy = d[3][1];
  uint8_t px = ClampRound(x), py = ClampRound(y);
  table[px] = py;
  for (int i = 0; i < 1000; ++i) {
    // Each value is advanced before its own difference, so every addition uses the difference of
    // the current step; another order would bend the curve.
    x += dx;
    dx += ddx;
    ddx += dddx;
    y += dy;
    dy += ddy;
    ddy += dddy;
    uint8_t nx = ClampRound(x), ny = ClampRound(y);
    if (nx != px || ny != py) table[nx] = ny;
    px = nx;
    py = ny;
  }
}
}  // namespace

// The name length takes four bytes, low byte first, while the count and coordinates are words with
// the high byte first. Linear starts with 6, 0, 0, 0, its name, then 0, 2 for two points.
std::string CurvePresetBytes(int32_t index) {
  if (index < 0 || index >= kCurvePresetCount) return {};
  const TPresetDef& def = kPresets[index];
  std::string out;
  const uint32_t n = static_cast<uint32_t>(std::char_traits<char>::length(def.Name));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  out += def.Name;
  auto word = [&](uint32_t v) {
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
  };
  word(static_cast<uint32_t>(def.Points.size()));
  for (const TCurvePoint& p : def.Points) {
    word(static_cast<uint32_t>(p.x));
    word(static_cast<uint32_t>(p.y));
  }
  return out;
}

TCurvesData::TCurvesData() { Reset(); }

void TCurvesData::Reset() {
  FirstPoint = {0, 0};
  LastPoint = {255, 255};
  for (int i = 0; i < 256; ++i) Table[i] = static_cast<uint8_t>(i);
  Points.clear();
}

void TCurvesData::LoadPreset(int32_t index) {
  PresetIndex = index;
  if (index < 0 || index >= kCurvePresetCount) {
    PresetIndex = -1;
    Name.clear();
    return;
  }
  Ref<TStringStream> s = MakeRef<TStringStream>(CurvePresetBytes(index));
  // Reading the length and name leaves the stream at the point count, where LoadFromStream begins.
  const uint32_t n = s->ReadUInt32();
  std::string name;
  if (n != 0 && n <= 999999) {
    name.resize(n);
    s->ReadBuf(name.data(), static_cast<int32_t>(n));
  }
  Name = Latin1ToUnicode(name);
  LoadFromStream(s.Get());
}

bool TCurvesData::LoadFromStream(TStream* stream) {
  // The count includes the first and last point, hence the minimum of 2 and the count - 2 inner
  // points read below.
  const int32_t count = stream->ReadWordBE();
  if (count < 2 || count > 255) {
    Reset();
    return false;
  }
  Points.clear();
  FirstPoint = ReadPoint(stream);
  if (!ValidPoint(FirstPoint)) {
    Reset();
    return false;
  }
  for (int32_t i = 0; i < count - 2; ++i) {
    TCurvePoint p = ReadPoint(stream);
    Points.push_back(p);
    // An out-of-range point ends the inner list early, and the pair after it is read as LastPoint.
    if (!ValidPoint(p)) break;
  }
  LastPoint = ReadPoint(stream);
  if (!ValidPoint(LastPoint)) {
    Reset();
    return false;
  }
  BuildTable();
  return true;
}

void TCurvesData::BuildTable() {
  std::vector<TCurvePoint> seq;
  seq.push_back(FirstPoint);
  for (const TCurvePoint& p : Points) {
    // A point that stopped the reading may be out of range; it never reaches the table.
    if (!ValidPoint(p)) continue;
    // Of neighbouring points with the same x, the first is kept.
    if (p.x != seq.back().x) seq.push_back(p);
  }
  seq.push_back(LastPoint);
  const int32_t count = static_cast<int32_t>(seq.size());
  // The outer segments lack a neighbour, so the end point is doubled: with three points, s = 0
  // uses 0, 0, 1, 2 and s = 1 uses 0, 1, 2, 2.
  for (int32_t s = 0; s + 1 < count; ++s)
    DrawSegment(Table, seq[std::max(s - 1, 0)], seq[s], seq[s + 1], seq[std::min(s + 2, count - 1)]);
  // Holds the table flat outside the end points, after the segments because overshoot may have
  // written there. For Cove - Deep, entry 0 becomes 63 and entries 192 to 255 become 255.
  for (int32_t x = 0; x < FirstPoint.x; ++x) Table[x] = static_cast<uint8_t>(FirstPoint.y);
  for (int32_t x = LastPoint.x; x < 256; ++x) Table[x] = static_cast<uint8_t>(LastPoint.y);
  // Comes last so that each control point in seq is met exactly, whatever the rounded samples left
  // in its column.
  for (const TCurvePoint& p : seq) Table[p.x] = static_cast<uint8_t>(p.y);
}

}  // namespace qv

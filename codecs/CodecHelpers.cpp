/*
 * Fills the colours of fully transparent pixels from visible ones around them, finds the program
 * name in a command line and grows two slot lists. The bleeding builds up to three halvings, each
 * from the one before, and only once a transparent pixel needs them. A halving averages visible
 * pixels through a weighted accumulator; its sampling offset follows a process-wide call counter,
 * so earlier halvings influence later ones.
 */
#include "codecs/CodecHelpers.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"

namespace qv {

namespace {

std::atomic<uint32_t> HalvingCalls{0};

// Division by a total weight of 1 to 10 by multiplication, kept to 8 bits.
uint32_t DivideByWeight(uint32_t sum, uint32_t weight) {
  uint32_t v;
  // The factors are reciprocals scaled by 65536 or 1048576, which the shift takes away again: a
  // sum of 1530 at weight 6 gives 1530 * 10923 >> 16 = 255.
  switch (weight) {
    case 1: v = sum; break;
    case 2: v = sum >> 1; break;
    case 3: v = (sum * 21845) >> 16; break;
    case 4: v = sum >> 2; break;
    case 5: v = (sum * 13107) >> 16; break;
    case 6: v = (sum * 10923) >> 16; break;
    case 7: v = (sum * 149797) >> 20; break;
    case 8: v = sum >> 3; break;
    case 9: v = (sum * 116508) >> 20; break;
    case 10: v = (sum * 104858) >> 20; break;
    default: v = weight ? sum / weight : 0; break;
  }
  return v & 0xFF;
}

struct TAccum {
  uint32_t B = 0, G = 0, R = 0, A = 0, Weight = 0;
  void Add(const uint8_t* p, uint32_t w) {
    // A transparent pixel adds no weight either, so its hidden colour never tints the average: one
    // pixel of alpha 255 beside three empty ones stores alpha 255, not 64.
    if (p[3] == 0) return;
    B += p[0] * w;
    G += p[1] * w;
    R += p[2] * w;
    A += p[3] * w;
    Weight += w;
  }
  void Store(uint8_t* out) const {
    if (Weight == 0) {
      std::memset(out, 0, 4);
      return;
    }
    out[0] = static_cast<uint8_t>(DivideByWeight(B, Weight));
    out[1] = static_cast<uint8_t>(DivideByWeight(G, Weight));
    out[2] = static_cast<uint8_t>(DivideByWeight(R, Weight));
    out[3] = static_cast<uint8_t>(DivideByWeight(A, Weight));
  }
};

}  // namespace

void ResetHalvingPhase() { HalvingCalls = 0; }

TSysBitmap* HalveAlphaAware(TSysBitmap* src) {
  // The first call gets phase 1, the next 0: inner output column 1 then samples source columns 2
  // to 4 or 1 to 3.
  const int32_t p = (HalvingCalls.fetch_add(1) % 2 == 0) ? 1 : 0;
  const int32_t w = src->Width(), h = src->Height();
  const int32_t ow = std::max((w + 1) / 2, 4), oh = std::max((h + 1) / 2, 4);
  TSysBitmap* dst = CreateSysBitmap(ow, oh, pfA8R8G8B8);
  if (!dst) return nullptr;
  // The loop below may not reach every pixel: a width of 5 gives 4 columns, 2 averaged and 1
  // copied, and the last must stay transparent.
  for (int32_t y = 0; y < oh; ++y) std::memset(dst->ScanLine(y), 0, static_cast<size_t>(ow) * 4);
  if (w <= 0 || h <= 0) return dst;

  // Source pixel with coordinates clamped into the bitmap (a 1-pixel side repeats).
  auto at = [&](int32_t x, int32_t y) -> const uint8_t* {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return src->ScanLine(y) + x * 4;
  };
  const int32_t n = std::max(w / 2, 1), m = std::max(h / 2, 1);
  for (int32_t y = 0; y < m; ++y) {
    uint8_t* row = dst->ScanLine(y);
    for (int32_t x = 0; x < n; ++x) {
      TAccum acc;
      bool firstCol = x == 0, lastCol = x == n - 1, firstRow = y == 0, lastRow = y == m - 1;
      if ((firstCol || lastCol) && (firstRow || lastRow)) {
        int32_t sx = firstCol ? 0 : w - 2, sy = firstRow ? 0 : h - 2;
        for (int32_t dy = 0; dy < 2; ++dy)
          for (int32_t dx = 0; dx < 2; ++dx) acc.Add(at(sx + dx, sy + dy), 1);
      } else if (firstCol || lastCol) {
        int32_t sx = firstCol ? 0 : w - 1, cy = 2 * y + p;
        acc.Add(at(sx, cy - 1), 1);
        acc.Add(at(sx, cy), 2);
        acc.Add(at(sx, cy + 1), 1);
      } else if (firstRow || lastRow) {
        int32_t sy = firstRow ? 0 : h - 1, cx = 2 * x;
        acc.Add(at(cx - 1, sy), 1);
        acc.Add(at(cx, sy), 2);
        acc.Add(at(cx + 1, sy), 1);
      } else {
        // Inner pixels weigh 3 x 3 neighbours with the centre twice, 10 in all, the highest weight
        // DivideByWeight has a factor for.
        int32_t cx = 2 * x + p, cy = 2 * y + p;
        for (int32_t dy = -1; dy <= 1; ++dy)
          for (int32_t dx = -1; dx <= 1; ++dx) acc.Add(at(cx + dx, cy + dy), (dx == 0 && dy == 0) ? 2 : 1);
      }
      acc.Store(row + x * 4);
    }
    // n rounds down where the output width rounds up: a width of 9 has 5 columns but n = 4, so
    // column 4 repeats column 3.
    if ((w & 1) && n < ow) std::memcpy(row + n * 4, row + (n - 1) * 4, 4);
  }
  if ((h & 1) && m < oh) std::memcpy(dst->ScanLine(m), dst->ScanLine(m - 1), static_cast<size_t>(ow) * 4);
  return dst;
}

void BleedTransparentColours(TSysBitmap* bitmap) {
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  if (w < 2 || h < 2) return;
  TSysBitmap* levels[3] = {nullptr, nullptr, nullptr};
  auto level = [&](int32_t i) -> TSysBitmap* {
    if (!levels[i]) levels[i] = HalveAlphaAware(i == 0 ? bitmap : levels[i - 1]);
    return levels[i];
  };
  static const uint8_t kNothing[4] = {0, 0, 0, 0};
  auto pixel = [](TSysBitmap* b, int32_t x, int32_t y) -> const uint8_t* {
    if (!b) return kNothing;
    x = std::min(x, b->Width() - 1);
    y = std::min(y, b->Height() - 1);
    return b->ScanLine(y) + x * 4;
  };
  try {
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = bitmap->ScanLine(y);
      for (int32_t x = 0; x < w; ++x) {
        uint8_t* px = row + x * 4;
        if (px[3] != 0) continue;
        // Coarser levels are asked only while the finer one is empty here: the pixel at (13, 6)
        // looks at (6, 3), then (3, 1), then (1, 0).
        const uint8_t* found = pixel(level(0), x / 2, y / 2);
        if (found[3] == 0) found = pixel(level(1), x / 4, y / 4);
        if (found[3] == 0) found = pixel(level(2), x / 8, y / 8);
        if (found[3] != 0) std::memcpy(px, found, 3);
      }
    }
  } catch (...) {
    for (TSysBitmap* b : levels) TRefObject::Free(b);
    throw;
  }
  for (TSysBitmap* b : levels) TRefObject::Free(b);
}

std::u16string CommandProgramName(const std::u16string& commandLine) {
  if (commandLine.find(u'>') != std::u16string::npos) return u">";
  std::u16string text = commandLine;
  bool quoted = false;
  // Blanks inside quotes become underscores so that a quoted path stays one word once the quotes
  // are gone: "C:\My Tools\Foo.EXE" -x is read as C:\My_Tools\Foo.EXE and ends as foo.
  for (char16_t& c : text) {
    if (c == u'"')
      quoted = !quoted;
    else if (quoted && (c == u'\t' || c == u' '))
      c = u'_';
  }
  std::u16string cleaned;
  for (char16_t c : text)
    if (c != u'@' && c != u'"' && c != u'|') cleaned += c;
  size_t start = cleaned.find_first_not_of(u"\t ");
  if (start == std::u16string::npos) return std::u16string();
  size_t end = cleaned.find_first_of(u"\t ", start);
  std::u16string word = cleaned.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
  for (char16_t& c : word)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  size_t cut = word.rfind(u'\\');
  if (cut != std::u16string::npos) word.erase(0, cut + 1);
  cut = word.rfind(u'/');
  if (cut != std::u16string::npos) word.erase(0, cut + 1);
  // Comes after the folder is removed, so dots in folder names don't matter. The first dot counts:
  // a.b.exe gives a.
  cut = word.find(u'.');
  if (cut != std::u16string::npos) word.erase(cut);
  return word;
}

namespace {
template <class V>
void GrowFor(V& items, int32_t count, int32_t minCapacity) {
  // The vector's size is the capacity, Count the part in use. Doubling starts from the larger of
  // size and minimum, but at least 1, since 0 would never grow: an empty list with minimum 4
  // needing 9 slots goes 4, 8, 16.
  if (static_cast<int32_t>(items.size()) >= count) return;
  size_t length = items.size();
  if (length < static_cast<size_t>(std::max(minCapacity, 0))) length = static_cast<size_t>(minCapacity);
  if (length == 0) length = 1;
  while (length < static_cast<size_t>(count)) length *= 2;
  items.resize(length);
}
}  // namespace

int32_t TObjList::AddSlots(int32_t n, int32_t minCapacity) {
  int32_t first = Count;
  Count += n;
  GrowFor(Items, Count, minCapacity);
  return first;
}

int32_t TIntList::AddSlots(int32_t n, int32_t minCapacity) {
  Count += n;
  GrowFor(Items, Count, minCapacity);
  return Count - 1;
}

int32_t TIntList::Add(int32_t value, int32_t minCapacity) {
  int32_t index = AddSlots(1, minCapacity);
  Items[static_cast<size_t>(index)] = value;
  return index;
}

}  // namespace qv

/*
 * Lays out and allocates DIB pixel memory, decodes RLE data into it and presents it to the rest of
 * the imaging code as a bitmap. SetSize does the layout work and the other ways of making a DIB go
 * through it; a DIB must have its size before RLE data is decoded into it. Rows stay in memory
 * order inside TFastDIB, and TDibBitmap reorders only the row pointers, so both work on the same
 * pixels. Bitmap requests arrive through a hook chain in which DibBitmapFactory takes what it can
 * represent and passes the rest on.
 */
#include "imaging/DibBitmap.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qv {

namespace {
// The hook that was installed before ours; DibBitmapFactory forwards to it what it does not
// handle.
TCreateBitmapFunc SavedBitmapHook = nullptr;
// The virtual display of this platform is 32 bits deep.
constexpr int32_t kScreenBits = 32;
// Larger pixel blocks are refused rather than attempted.
constexpr int64_t kMaxDibBytes = int64_t(1) << 32;

// A mask of the lowest bits, so 5 gives 0x1F. 32 is handled apart because shifting a 32-bit value
// by 32 is undefined.
uint32_t LowMask(int32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (bits <= 0 ? 0u : (1u << bits) - 1); }
}  // namespace

int32_t DibStride(int32_t width, int32_t bits) {
  // Computed in 64 bits so that a huge width reaches the range check below instead of wrapping.
  // Example: 5 pixels of 24 bits need 15 bytes and get a stride of 16.
  const int64_t w = std::max(width, 0);
  int64_t stride;
  switch (bits) {
    case 1:
      stride = ((w + 7) / 8 + 3) & ~int64_t(3);
      break;
    case 4:
      stride = ((4 * w + 7) / 8 + 3) & ~int64_t(3);
      break;
    case 8:
      stride = ((8 * w + 31) & ~int64_t(31)) / 8;
      break;
    case 16:
      stride = ((16 * w + 31) & ~int64_t(31)) / 8;
      break;
    case 24:
      stride = (3 * w + 3) & ~int64_t(3);
      break;
    case 32:
      stride = 4 * w;
      break;
    default:
      stride = ((w * std::max(bits, 1) + 31) & ~int64_t(31)) / 8;
      break;
  }
  if (stride > INT32_MAX) throw std::bad_alloc();
  return static_cast<int32_t>(stride);
}

TPixelFormat* FormatOfDibBits(int32_t bits) {
  switch (bits) {
    case 8:
      return pfY8;
    case 15:
      return pfB5G5R5X1;
    case 16:
      return pfB5G6R5;
    case 24:
      return pfR8G8B8;
    case 32:
      return pfA8R8G8B8;
    default:
      return nullptr;
  }
}

// ---- TFastDIB ----

TFastDIB::TFastDIB() {}

void TFastDIB::Destroy() {
  FreeMemory();
  TRefObject::Destroy();
}

// Memory given by a caller is only forgotten here, since FOwnedMemory is empty in that case. The
// row pointers go too, as they would point into released memory.
void TFastDIB::FreeMemory() {
  FOwnedMemory.reset();
  FMemory = nullptr;
  FScanLines.clear();
}

std::array<uint32_t, 3> TFastDIB::Masks() const {
  std::array<uint32_t, 3> m{};
  // Copied bytewise because the table is a byte array with no alignment promise for 32-bit reads.
  std::memcpy(m.data(), FColorTable.data(), sizeof(m));
  return m;
}

void TFastDIB::TFreeDeleter::operator()(uint8_t* p) const { std::free(p); }

void TFastDIB::SetSize(int32_t width, int32_t height, int32_t bits) { SetSize(width, height, bits, 0, 0, 0); }

void TFastDIB::SetSize(int32_t width, int32_t height, int32_t bits, int32_t redBits, int32_t greenBits,
                       int32_t blueBits, uint8_t* memory) {
  width = std::max(width, 0);
  if (bits == 0) {
    bits = kScreenBits;
    redBits = greenBits = blueBits = 8;
  }
  redBits = std::clamp(redBits, 0, 32);
  greenBits = std::clamp(greenBits, 0, 32);
  blueBits = std::clamp(blueBits, 0, 32);
  uint32_t compression = (redBits || greenBits || blueBits) ? BI_BITFIELDS : BI_RGB;
  // The compression is already decided, so these default widths do not turn the DIB into
  // BI_BITFIELDS. They are filled in before the comparison below so that a repeated plain request
  // matches the stored widths.
  if (compression == BI_RGB) {
    if (bits == 16) redBits = greenBits = blueBits = 5;
    if (bits == 32) redBits = greenBits = blueBits = 8;
  }
  // An unchanged request keeps the pixels as they are: nothing is cleared and OnResize is not
  // called. SetFromBitmapInfo frees the memory first to get past this test.
  if (!memory && FMemory && width == FHeader.biWidth && height == FHeader.biHeight && bits == FHeader.biBitCount &&
      redBits == FRedBits && greenBits == FGreenBits && blueBits == FBlueBits && compression == FHeader.biCompression)
    return;

  const int32_t stride = DibStride(width, bits);
  // Widened before negating, because the lowest 32-bit height has no positive 32-bit counterpart.
  const int64_t absHeight = height < 0 ? -int64_t(height) : int64_t(height);
  const int64_t bytes = absHeight * stride;
  if (bytes > kMaxDibBytes || absHeight > INT32_MAX) throw std::bad_alloc();

  // The size checks come before this point, so a refused size leaves the old bitmap intact.
  FreeMemory();
  FHeader.biSize = 40;
  FHeader.biWidth = width;
  FHeader.biHeight = height;
  FHeader.biPlanes = 1;
  FHeader.biBitCount = static_cast<uint16_t>(bits);
  FHeader.biCompression = compression;
  FHeader.biSizeImage = static_cast<uint32_t>(bytes);
  FRedBits = redBits;
  FGreenBits = greenBits;
  FBlueBits = blueBits;
  if (compression == BI_BITFIELDS && (bits == 16 || bits == 32)) {
    const int32_t total = redBits + greenBits + blueBits;
    // The channels are packed with blue lowest, then green, then red. Widths 5, 6, 5 give 0xF800,
    // 0x07E0 and 0x001F. They overwrite the first 12 bytes of the colour table.
    const uint32_t masks[3] = {LowMask(total) & ~LowMask(greenBits + blueBits),
                               LowMask(greenBits + blueBits) & ~LowMask(blueBits), LowMask(blueBits)};
    std::memcpy(FColorTable.data(), masks, sizeof(masks));
  }
  FStride = stride;
  FAbsHeight = static_cast<int32_t>(absHeight);
  // The padding bytes at the end of a row: 5 pixels of 24 bits use 15 of 16 bytes, which leaves 1.
  FRowGap = stride - static_cast<int32_t>((int64_t(width) * bits + 7) / 8);
  if (memory) {
    FMemory = memory;
  } else {
    if (bytes > 0) {
      FOwnedMemory.reset(static_cast<uint8_t*>(std::calloc(size_t(bytes), 1)));
      if (!FOwnedMemory) throw std::bad_alloc();
    }
    FMemory = FOwnedMemory.get();
  }
  FScanLines.resize(FAbsHeight);
  for (int32_t i = 0; i < FAbsHeight; ++i) FScanLines[i] = FMemory + static_cast<size_t>(i) * stride;
  // Called last, so a handler sees the finished header, memory and rows.
  if (OnResize.Assigned()) OnResize(this);
}

void TFastDIB::SetFromBitmapInfo(const TBitmapInfoHeader& header, const uint32_t* masks, const uint8_t* colorTable,
                                 int32_t colorCount) {
  const int32_t bits = header.biBitCount;
  int32_t r = 0, g = 0, b = 0;
  uint32_t compression = header.biCompression;
  // The rows will hold decoded pixels, so the RLE mark is not carried over.
  if (compression == BI_RLE8 || compression == BI_RLE4) compression = masks ? BI_BITFIELDS : BI_RGB;
  if (masks) std::memcpy(FColorTable.data(), masks, 12);
  if ((bits == 16 || bits == 32) && compression == BI_BITFIELDS && masks) {
    // Only the width of each channel is passed on; SetSize builds the masks again from these
    // counts.
    r = std::popcount(masks[0]);
    g = std::popcount(masks[1]);
    b = std::popcount(masks[2]);
  }
  if (bits <= 8 && colorTable) {
    const int32_t n = std::clamp(colorCount, 0, 256);
    std::memcpy(FColorTable.data(), colorTable, static_cast<size_t>(n) * 4);
  }
  // A fresh description: the size is always re-made.
  FreeMemory();
  SetSize(header.biWidth, header.biHeight, bits, r, g, b);
  // With other depths the widths stay 0 and SetSize records BI_RGB, so the mark is put back here.
  if (compression == BI_BITFIELDS && !(bits == 16 || bits == 32) && masks) FHeader.biCompression = BI_BITFIELDS;
  FHeader.biXPelsPerMeter = header.biXPelsPerMeter;
  FHeader.biYPelsPerMeter = header.biYPelsPerMeter;
  FHeader.biClrUsed = header.biClrUsed;
  FHeader.biClrImportant = header.biClrImportant;
}

namespace {
// Writes pixels of an RLE stream into the DIB rows in memory order, ignoring (and
// remembering) those outside the bitmap.
struct TRleWriter {
  TFastDIB* Dib;
  int64_t X = 0, Row = 0;
  bool Outside = false;
  void Put8(uint8_t v) {
    if (Row < Dib->AbsHeight() && X >= 0 && X < Dib->Width())
      Dib->ScanLines()[Row][X] = v;
    else
      Outside = true;
    // The position advances outside the bitmap as well, so later pixels of the run keep their
    // places.
    ++X;
  }
  void Put4(uint8_t nibble) {
    if (Row < Dib->AbsHeight() && X >= 0 && X < Dib->Width()) {
      // Two pixels share a byte, the left one in the high half, and the neighbour's half is
      // preserved. X = 3 is the low half of byte 1.
      uint8_t& b = Dib->ScanLines()[Row][X / 2];
      b = (X & 1) ? static_cast<uint8_t>((b & 0xF0) | (nibble & 0x0F))
                  : static_cast<uint8_t>((b & 0x0F) | (nibble << 4));
    } else {
      Outside = true;
    }
    ++X;
  }
};

// The stream is a series of byte pairs. A non-zero first byte is a run length; in 4-bit data the
// value's two halves alternate, so 5 and 0xAB give A, B, A, B, A. A zero first byte introduces a
// line end, the bitmap end, a move or literal pixels.
bool DecodeRLE(TFastDIB* dib, const uint8_t* data, size_t size, bool four) {
  TRleWriter w{dib};
  size_t i = 0;
  while (i + 1 < size) {
    const uint8_t n = data[i], v = data[i + 1];
    i += 2;
    if (n > 0) {
      for (int k = 0; k < n; ++k) {
        if (four)
          w.Put4(static_cast<uint8_t>((k & 1) ? v & 0x0F : v >> 4));
        else
          w.Put8(v);
      }
      continue;
    }
    switch (v) {
      case 0:
        w.X = 0;
        ++w.Row;
        break;
      case 1:
        return !w.Outside;
      case 2:
        if (i + 1 >= size) return false;
        // Both offsets are unsigned bytes, so a move goes only right and onward in row order.
        w.X += data[i];
        w.Row += data[i + 1];
        i += 2;
        break;
      default: {
        const size_t bytes = four ? (v + 1u) / 2 : v;
        const size_t avail = std::min(bytes, size - i);
        for (int k = 0; k < v; ++k) {
          const size_t at = i + (four ? k / 2 : k);
          if (at >= i + avail) return false;
          if (four)
            w.Put4(static_cast<uint8_t>((k & 1) ? data[at] & 0x0F : data[at] >> 4));
          else
            w.Put8(data[at]);
        }
        // Literal data is padded to an even length: 5 four-bit pixels take 3 bytes and 1 of
        // padding.
        i += bytes + (bytes & 1);
        break;
      }
    }
  }
  // The data ran out without the end marker, which counts as failure even if every row was filled.
  return false;
}
}  // namespace

bool TFastDIB::DecodeRLE8(const uint8_t* data, size_t size) {
  if (Bits() != 8 || !FMemory || !data) return false;
  return DecodeRLE(this, data, size, false);
}

bool TFastDIB::DecodeRLE4(const uint8_t* data, size_t size) {
  if (Bits() != 4 || !FMemory || !data) return false;
  return DecodeRLE(this, data, size, true);
}

void TFastDIB::Draw(TSysBitmap* target, int32_t x, int32_t y, int32_t width, int32_t height, int32_t sx, int32_t sy) {
  if (!target || !FMemory) return;
  TPixelFormat* format = FormatOfDibBits(Bits());
  if (!format) return;
  // The view below takes over one reference and drops it when it goes, so it needs one of its own
  // or this DIB would lose its caller's.
  AddRef(this);
  auto view = Ref<TDibBitmap>::Adopt(Create<TDibBitmap>(this, true, format));
  if (Bits() != 32) {
    target->CopyRect(TRect{x, y, x + width, y + height}, view.Get(), TPoint{sx, sy});
    return;
  }
  // The loops below index rows directly, so the rectangle has to be cut to both bitmaps first.
  if (!ClipCopyRects(x, y, width, height, sx, sy, target->Size(), view->Size())) return;
  auto temp = Ref<TDibBitmap>::Adopt(CreateDibBitmap(width, height, 24));
  temp->CopyRect(TRect{0, 0, width, height}, target, TPoint{x, y});
  for (int32_t j = 0; j < height; ++j) {
    const uint8_t* s = view->ScanLine(sy + j) + static_cast<size_t>(sx) * 4;
    uint8_t* d = temp->ScanLine(j);
    for (int32_t i = 0; i < width; ++i, s += 4, d += 3) {
      const int32_t a = s[3];
      if (a == 0) continue;
      for (int c = 0; c < 3; ++c) {
        // Full alpha is copied because the shift by 8 divides by 256 and would fall short: from
        // 200 toward 100 with 255 it gives 101. With 128 the formula gives 150.
        if (a == 255)
          d[c] = s[c];
        else
          d[c] = static_cast<uint8_t>(d[c] - ((a * (d[c] - s[c])) >> 8));
      }
    }
  }
  target->CopyRect(TRect{x, y, x + width, y + height}, temp.Get(), TPoint{0, 0});
}

// ---- TDibBitmap ----

namespace {
// Reverses the row pointers of a bottom-up DIB so that entry 0 is the top of the image; the pixels
// stay put. The pointers are taken now, and a later SetSize of the DIB does not update this list.
TScanLines TopDownRows(TFastDIB* dib) {
  TScanLines rows;
  if (!dib) return rows;
  const TScanLines& memoryRows = dib->ScanLines();
  const int32_t n = static_cast<int32_t>(memoryRows.size());
  rows.resize(n);
  const bool bottomUp = dib->Height() >= 0;
  for (int32_t i = 0; i < n; ++i) rows[i] = memoryRows[bottomUp ? n - 1 - i : i];
  return rows;
}
}  // namespace

// A bottom-up DIB gets a negative stride, because the next row down the image lies earlier in
// memory.
TDibBitmap::TDibBitmap(TFastDIB* dib, bool owns, TPixelFormat* format)
    : TSysBitmap(dib ? TSize{dib->Width(), dib->AbsHeight()} : TSize{}, format, TopDownRows(dib),
                 dib ? (dib->Height() >= 0 ? -dib->Stride() : dib->Stride()) : 0),
      FDib(dib),
      FOwnsDib(owns) {}

void TDibBitmap::Destroy() {
  if (FOwnsDib) TRefObject::Free(FDib);
  FDib = nullptr;
  TSysBitmap::Destroy();
}

TDibBitmap* CreateDibBitmap(int32_t width, int32_t height, int32_t bits) {
  auto dib = Ref<TFastDIB>::Adopt(Create<TFastDIB>());
  // 16-bit pixels of this program are 5-6-5 with red on top: say so in the masks.
  if (bits == 16)
    dib->SetSize(width, height, 16, 5, 6, 5);
  else
    dib->SetSize(width, height, bits);
  // Asks the DIB for its depth instead of using the argument, since a depth of 0 has become 32 by
  // now.
  TPixelFormat* format = FormatOfDibBits(dib->Bits());
  return Create<TDibBitmap>(dib.Detach(), true, format);
}

TDibBitmap* CreateDibBitmapFromDIB(TFastDIB* dib, bool owns) {
  if (!dib) return nullptr;
  return Create<TDibBitmap>(dib, owns, FormatOfDibBits(dib->Bits()));
}

TBitmap* DibBitmapFactory(int32_t width, int32_t height, TPixelFormat* format, TBitmapClass cls, TBitmap* source,
                          const TBitmapProgress& progress) {
  // The format must be the very one its depth maps to, so another 32-bit format than pfA8R8G8B8
  // goes on to the previous hook.
  if (format && cls == TDibBitmap::StaticClassInfo() && FormatOfDibBits(format->BitsPerPixel) == format) {
    auto bitmap = Ref<TDibBitmap>::Adopt(CreateDibBitmap(width, height, format->BitsPerPixel));
    // Set before the copy so that it is already in place while the source is copied.
    bitmap->OnProgress = progress;
    if (source) bitmap->CopyFrom(source);
    return bitmap.Detach();
  }
  return SavedBitmapHook ? SavedBitmapHook(width, height, format, cls, source, progress) : nullptr;
}

// To be called once: a second call would save DibBitmapFactory as its own successor, and a request
// it declines would then recurse without end.
void InitDibBitmaps() {
  SavedBitmapHook = CreateBitmapHook;
  CreateBitmapHook = &DibBitmapFactory;
}

// Puts back the hook saved at the start, which also drops hooks installed after ours; those should
// be removed first.
void FinalizeDibBitmaps() {
  CreateBitmapHook = SavedBitmapHook;
  SavedBitmapHook = nullptr;
}

}  // namespace qv

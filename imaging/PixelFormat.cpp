/*
 * Keeps one shared object per pixel format name and finds or builds the converter for each pair of
 * formats. A name such as "A8R8G8B8" is parsed into channels, and the channel layout decides which
 * general converter fits; InitPixelFormats registers faster ones for common pairs. Formats live in
 * hash buckets, and each source format holds the list of its converters. Both kinds of list are
 * read without a lock and grow only at the head under one, so a reader sees complete entries.
 * InitPixelFormats must run before the hooks or pf pointers are used, and FinalizePixelFormats
 * ends their life.
 */
#include "imaging/PixelFormat.h"

#include <algorithm>
#include <cstring>
#include <list>

#include "core/ByteString.h"

namespace qv {

// While the hooks are nil, PixelFormatByName and PixelConverter answer nil.
TPixelFormatByNameHook PixelFormatByNameHook = nullptr;
TPixelConverterHook PixelConverterHook = nullptr;

TPixelFormat* pfY8 = nullptr;
TPixelFormat* pfA8 = nullptr;
TPixelFormat* pfY16 = nullptr;
TPixelFormat* pfR8G8B8 = nullptr;
TPixelFormat* pfA8R8G8B8 = nullptr;
TPixelFormat* pfA16R16G16B16 = nullptr;
TPixelFormat* pfB8G8R8 = nullptr;
TPixelFormat* pfA8B8G8R8 = nullptr;
TPixelFormat* pfB5G6R5 = nullptr;
TPixelFormat* pfB5G5R5X1 = nullptr;
TPixelFormat* pfX8B8G8R8 = nullptr;
TPixelFormat* pfA8r8g8b8 = nullptr;
TPixelFormat* pfA8b8g8r8 = nullptr;
TPixelFormat* pfR5G6B5 = nullptr;
TPixelFormat* pfX1R5G5B5 = nullptr;

namespace {

// Channels wider than this break the grammar: no real format has them, and they would
// make the per-pixel arithmetic meaningless.
constexpr int32_t kMaxChannelBits = 64;

// Must stay a power of two, because the bucket is chosen by masking the hash with this value minus
// one.
constexpr int kBucketCount = 16;
std::atomic<TCommonPixelFormat*> FormatBuckets[kBucketCount];
// Taken to add a format or to tear the buckets down; plain lookups of known names do without it.
std::mutex FormatLock;

uint32_t NameHash(const std::string& name) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const int32_t n = static_cast<int32_t>(name.size());
  return HashUTF8(bytes, n - 1, 0, n);
}

inline uint64_t ReadLE(const uint8_t* p, int32_t bytes) {
  uint64_t v = 0;
  // Starts at the highest byte so that p[0] ends up lowest: 34 12 reads as 0x1234. Bytes past the
  // eighth do not fit the result and are ignored.
  for (int32_t i = std::min<int32_t>(bytes, 8) - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void WriteLE(uint8_t* p, int32_t bytes, uint64_t v) {
  for (int32_t i = 0; i < bytes; ++i) {
    // Pixels wider than eight bytes get zeros in the rest, which also avoids leaving old data
    // there.
    p[i] = static_cast<uint8_t>(i < 8 ? v : 0);
    v = i < 8 ? v >> 8 : 0;
  }
}

// ---- convertors ----

class TDirectConvertor : public TConvertOperator {
 public:
  explicit TDirectConvertor(int32_t bytesPerPixel) : FBytes(bytesPerPixel) {}
  void ConvertPixels(uint8_t* dest, const uint8_t* src, int32_t count) override {
    // memmove, so source and destination may overlap. The size is widened before multiplying,
    // which keeps large counts from overflowing 32 bits.
    if (count > 0) std::memmove(dest, src, static_cast<size_t>(count) * FBytes);
  }

 private:
  int32_t FBytes;
};

// Whole-byte channels: each destination channel copies the matching source channel.
// Channels of different byte widths keep their top byte: narrowing takes the high byte,
// widening repeats it in every byte (0xAB -> 0xABAB), so 0 and the maximum are kept.
class TByteConvertor : public TConvertOperator {
 public:
  TByteConvertor(const TCommonPixelFormat* dest, const TCommonPixelFormat* src)
      : FDestStride(dest->BytesPerPixel), FSrcStride(src->BytesPerPixel) {
    const TPixelChannel* last[5] = {};
    // When two source channels share a kind the later entry wins. Channels run from the lowest
    // bits up, so "A8Y8" supplies its A channel.
    for (const TPixelChannel& c : src->Channels)
      if (c.Kind != ckX) last[c.Kind] = &c;
    for (const TPixelChannel& c : dest->Channels) {
      TStep step;
      // Exact, because this class is chosen only when every channel width in both formats is a
      // multiple of 8, so each channel starts on a byte.
      step.DestOffset = c.Shift / 8;
      step.DestBytes = c.Bits / 8;
      const TPixelChannel* s = c.Kind != ckX ? last[c.Kind] : nullptr;
      if (s) {
        step.SrcOffset = s->Shift / 8;
        step.SrcBytes = s->Bits / 8;
      } else {
        // A missing alpha or grey channel becomes full, making the pixel opaque; missing colours
        // and X bytes become 0.
        step.Constant = c.Kind == ckAY ? 0xFF : 0;
      }
      FSteps.push_back(step);
    }
  }
  void ConvertPixels(uint8_t* dest, const uint8_t* src, int32_t count) override {
    for (int32_t i = 0; i < count; ++i, dest += FDestStride, src += FSrcStride) {
      for (const TStep& st : FSteps) {
        uint8_t* d = dest + st.DestOffset;
        if (st.SrcOffset < 0) {
          std::memset(d, st.Constant, st.DestBytes);
        } else if (st.SrcBytes == st.DestBytes) {
          std::memcpy(d, src + st.SrcOffset, st.DestBytes);
        } else {
          // Channels are stored low byte first, so the last source byte is the top one: 0xABCD
          // narrows to 0xAB.
          std::memset(d, src[st.SrcOffset + st.SrcBytes - 1], st.DestBytes);
        }
      }
    }
  }

 private:
  struct TStep {
    // SrcOffset stays -1 when no source channel matches, which tells ConvertPixels to write
    // Constant.
    int32_t DestOffset = 0, DestBytes = 0, SrcOffset = -1, SrcBytes = 0;
    uint8_t Constant = 0;
  };
  int32_t FDestStride, FSrcStride;
  std::vector<TStep> FSteps;
};

// Formats with bit-packed channels: each channel is rescaled through a table.
class TBitConvertor : public TConvertOperator {
 public:
  TBitConvertor(const TCommonPixelFormat* dest, const TCommonPixelFormat* src)
      : FDestBytes(dest->BytesPerPixel), FSrcBytes(src->BytesPerPixel) {
    const TPixelChannel* last[5] = {};
    for (const TPixelChannel& c : src->Channels)
      if (c.Kind != ckX) last[c.Kind] = &c;
    for (const TPixelChannel& c : dest->Channels) {
      TStep step;
      step.DestShift = c.Shift;
      const TPixelChannel* s = c.Kind != ckX ? last[c.Kind] : nullptr;
      if (c.Kind == ckX) {
        step.Constant = 0;
      } else if (s && s->Shift < 64) {
        // Only channels that begin within the 64 bits ReadLE delivers get here; one starting
        // higher is treated as missing.
        step.SrcShift = s->Shift;
        step.SrcBits = s->Bits;
        step.DestBits = c.Bits;
        step.Table = TableFor(s->Bits, c.Bits);
      } else {
        step.Constant = c.Kind == ckAY ? MaxOf(c.Bits) : 0;
      }
      FSteps.push_back(step);
    }
  }
  void ConvertPixels(uint8_t* dest, const uint8_t* src, int32_t count) override {
    for (int32_t i = 0; i < count; ++i, dest += FDestBytes, src += FSrcBytes) {
      uint64_t in = ReadLE(src, FSrcBytes);
      uint64_t out = 0;
      for (const TStep& st : FSteps) {
        uint64_t v;
        if (st.SrcShift < 0) {
          v = st.Constant;
        } else {
          uint64_t raw = (in >> st.SrcShift) & MaxOf(st.SrcBits);
          // No table means the source channel is wider than 16 bits. The mask keeps raw below the
          // table's size, which is 2 to the power of SrcBits.
          v = st.Table ? (*st.Table)[raw] : Scale(raw, st.SrcBits, st.DestBits);
        }
        // A shift of 64 or more would be undefined; WriteLE fills those bytes with zeros.
        if (st.DestShift < 64) out |= v << st.DestShift;
      }
      WriteLE(dest, FDestBytes, out);
    }
  }

  // 64 bits are handled apart because shifting a 64-bit value by 64 is undefined. Five bits give
  // 31.
  static uint64_t MaxOf(int32_t bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }
  // Freed low bits are filled with ones when widening, so 0 stays 0 and the maximum
  // stays the maximum.
  static uint64_t Scale(uint64_t v, int32_t s, int32_t d) {
    if (v == 0 || d == s) return v;
    if (d < s) return v >> (s - d);
    // From 5 to 8 bits, 16 becomes 16 * 8 + 7 = 135 and 31 becomes 255.
    return (v << (d - s)) | MaxOf(d - s);
  }

 private:
  using TTable = std::vector<uint64_t>;
  struct TStep {
    int32_t DestShift = 0, SrcShift = -1, SrcBits = 0, DestBits = 0;
    uint64_t Constant = 0;
    const TTable* Table = nullptr;
  };
  // Tables are shared between channels of equal widths; sources wider than 16 bits are
  // scaled directly.
  const TTable* TableFor(int32_t s, int32_t d) {
    // At 16 bits a table already has 65536 entries of 8 bytes, 512 KB.
    if (s > 16) return nullptr;
    for (auto& t : FTables)
      if (t.S == s && t.D == d) return &t.Table;
    FTables.push_back({s, d, TTable(size_t(1) << s)});
    TTable& table = FTables.back().Table;
    for (uint64_t v = 0; v < table.size(); ++v) table[v] = Scale(v, s, d);
    return &table;
  }
  struct TSharedTable {
    int32_t S, D;
    TTable Table;
  };
  int32_t FDestBytes, FSrcBytes;
  std::vector<TStep> FSteps;
  std::list<TSharedTable> FTables;  // a list, so the steps' pointers stay valid
};

// One grey or alpha byte to three equal colour bytes, or to a 16-bit grey pixel.
class TAYtoRGBConvertor : public TConvertOperator {
 public:
  // The destination must have either 2 or 3 bytes per pixel; whatever is not 2 is written as three
  // bytes.
  explicit TAYtoRGBConvertor(TPixelFormat* dest) : FDest16(dest->BytesPerPixel == 2) {
    if (FDest16) {
      // Pack by the destination's channel layout, as the general converters read it back.
      TCommonPixelFormat* c = AsCommonPixelFormat(dest);
      for (const TPixelChannel& ch : c->Channels) FChannels.push_back({ch.Shift, ch.Bits, ch.Kind});
    }
  }
  void ConvertPixels(uint8_t* dest, const uint8_t* src, int32_t count) override {
    if (!FDest16) {
      for (int32_t i = 0; i < count; ++i, dest += 3) dest[0] = dest[1] = dest[2] = src[i];
      return;
    }
    for (int32_t i = 0; i < count; ++i, dest += 2) {
      uint32_t v = 0;
      // Each channel keeps the top bits of the grey byte. For B5G6R5, 0x80 gives 16, 32 and 16,
      // packed as 0x8410. X bits stay 0.
      for (const auto& ch : FChannels)
        if (ch.Kind != ckX && ch.Bits <= 8) v |= (static_cast<uint32_t>(src[i]) >> (8 - ch.Bits)) << ch.Shift;
      dest[0] = static_cast<uint8_t>(v);
      dest[1] = static_cast<uint8_t>(v >> 8);
    }
  }

 private:
  struct TCh {
    int32_t Shift, Bits;
    uint8_t Kind;
  };
  bool FDest16;
  std::vector<TCh> FChannels;
};

// Copies colour bytes by position, so it fits only pairs with the same colour order. The added
// alpha is full, which makes the result right for straight and premultiplied destinations alike.
class TRGBToRGBA : public TConvertOperator {
 public:
  void ConvertPixels(uint8_t* dest, const uint8_t* src, int32_t count) override {
    for (int32_t i = 0; i < count; ++i, dest += 4, src += 3) {
      dest[0] = src[0];
      dest[1] = src[1];
      dest[2] = src[2];
      dest[3] = 0xFF;
    }
  }
};

// Drops the fourth byte without blending, so the colour hidden under transparent pixels shows up
// in the result. Like TRGBToRGBA it needs equal colour order on both sides.
class TRGBAToRGB : public TConvertOperator {
 public:
  void ConvertPixels(uint8_t* dest, const uint8_t* src, int32_t count) override {
    for (int32_t i = 0; i < count; ++i, dest += 3, src += 4) {
      dest[0] = src[0];
      dest[1] = src[1];
      dest[2] = src[2];
    }
  }
};

// Takes blue from the low 5 bits, green from the middle 6 and red from the top 5. The freed low
// bits stay 0, so 0xFFFF becomes 248, 252, 248, where TBitConvertor would give 255 for each.
class TR5G6B5ToBGR8 : public TConvertOperator {
 public:
  void ConvertPixels(uint8_t* dest, const uint8_t* src, int32_t count) override {
    for (int32_t i = 0; i < count; ++i, dest += 3, src += 2) {
      uint32_t v = src[0] | (src[1] << 8);
      dest[0] = static_cast<uint8_t>(v << 3);
      dest[1] = static_cast<uint8_t>(((v >> 5) & 0x3F) << 2);
      dest[2] = static_cast<uint8_t>((v >> 11) << 3);
    }
  }
};

// Same scheme with 5 bits for every colour: 0x7FFF becomes 248, 248, 248. The top bit is masked
// away and has no effect.
class TX1R5G5B5ToBGR8 : public TConvertOperator {
 public:
  void ConvertPixels(uint8_t* dest, const uint8_t* src, int32_t count) override {
    for (int32_t i = 0; i < count; ++i, dest += 3, src += 2) {
      uint32_t v = src[0] | (src[1] << 8);
      dest[0] = static_cast<uint8_t>(v << 3);
      dest[1] = static_cast<uint8_t>(((v >> 5) & 0x1F) << 3);
      dest[2] = static_cast<uint8_t>(((v >> 10) & 0x1F) << 3);
    }
  }
};

// Multiplies the first three bytes by the fourth, whatever their colour order, so one class serves
// both the BGRA and RGBA layouts. Equal strides and memmove allow converting a row in place.
class TBGRAToPremulBGRA : public TConvertOperator {
 public:
  void ConvertPixels(uint8_t* dest, const uint8_t* src, int32_t count) override {
    for (int32_t i = 0; i < count; ++i, dest += 4, src += 4) {
      uint32_t a = src[3];
      if (a == 0) {
        std::memset(dest, 0, 4);
      } else if (a == 255) {
        // Opaque pixels need their own case: the division by 256 below would turn 255 into 255 *
        // 255 >> 8 = 254.
        std::memmove(dest, src, 4);
      } else {
        // Rounds down: colour 200 with alpha 128 gives 25600 >> 8 = 100.
        dest[0] = static_cast<uint8_t>((src[0] * a) >> 8);
        dest[1] = static_cast<uint8_t>((src[1] * a) >> 8);
        dest[2] = static_cast<uint8_t>((src[2] * a) >> 8);
        dest[3] = static_cast<uint8_t>(a);
      }
    }
  }
};

// The inverse of TBGRAToPremulBGRA up to rounding. It expects no colour byte above alpha, as
// premultiplying leaves them; a larger one would not fit the byte after scaling.
class TPremulBGRAToBGRA : public TConvertOperator {
 public:
  void ConvertPixels(uint8_t* dest, const uint8_t* src, int32_t count) override {
    for (int32_t i = 0; i < count; ++i, dest += 4, src += 4) {
      uint32_t a = src[3];
      if (a == 0 || a == 255) {
        std::memmove(dest, src, 4);
      } else {
        // One division per pixel instead of three. Alpha 128 gives a factor of 510, so 100 becomes
        // 51000 >> 8 = 199, one less than the 200 it was premultiplied from, and 128 becomes
        // exactly 255.
        uint32_t f = 0xFF00 / a;
        dest[0] = static_cast<uint8_t>((src[0] * f) >> 8);
        dest[1] = static_cast<uint8_t>((src[1] * f) >> 8);
        dest[2] = static_cast<uint8_t>((src[2] * f) >> 8);
        dest[3] = static_cast<uint8_t>(a);
      }
    }
  }
};

void FreeConverters(TCommonPixelFormat* f) {
  TConvertOperator* c = f->Converters.exchange(nullptr);
  while (c) {
    // Read before Free, after which the converter may be gone.
    TConvertOperator* next = c->Next;
    c->Free();
    c = next;
  }
}

}  // namespace

// ---- formats ----

bool ParsePixelFormatName(const std::string& name, std::vector<TPixelChannel>& channels) {
  // Cleared before parsing and filled only after the whole name is accepted, so a refused name
  // leaves the caller with an empty list. An empty name is accepted and has no channels.
  channels.clear();
  std::vector<TPixelChannel> list;
  size_t i = 0;
  while (i < name.size()) {
    char c = name[i];
    TPixelChannel ch;
    switch (c) {
      case 'X':
        ch.Kind = ckX;
        break;
      case 'R':
      case 'r':
        ch.Kind = ckR;
        break;
      case 'G':
      case 'g':
        ch.Kind = ckG;
        break;
      case 'B':
      case 'b':
        ch.Kind = ckB;
        break;
      case 'A':
      case 'Y':
      case 'y':
        ch.Kind = ckAY;
        break;
      default:
        return false;  // digits before a letter, lower-case a or x, anything else
    }
    ch.Letter = c;
    // A lower-case colour or grey letter marks the channel as premultiplied: "A8r8g8b8" has three
    // such channels and a plain alpha.
    ch.Premultiplied = c >= 'a' && c <= 'z';
    ++i;
    int32_t bits = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
      bits = bits * 10 + (name[i] - '0');
      // Tested after every digit, so a long run of digits ends here before bits can overflow.
      if (bits > kMaxChannelBits) return false;
      ++i;
    }
    if (bits < 1) return false;
    ch.Bits = bits;
    list.push_back(ch);
  }
  // The last channel written holds the lowest bits.
  int32_t shift = 0;
  // "R5G6B5" is walked as B, G, R and gets the shifts 0, 5 and 11. Channels thus end up ordered
  // from the lowest bits, the reverse of the name.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    it->Shift = shift;
    shift += it->Bits;
    channels.push_back(*it);
  }
  return true;
}

TCommonPixelFormat::TCommonPixelFormat(const std::string& name) : TPixelFormat(name) {
  // The answer is not needed: a name outside the grammar still makes a format, just one without
  // channels.
  ParsePixelFormatName(name, Channels);
  for (const TPixelChannel& c : Channels) {
    BitsPerPixel += c.Bits;
    if (c.Kind >= ckR && c.Kind <= ckB) HasColor = true;
    if (c.Letter == 'Y' || c.Letter == 'y') HasLuminance = true;
    if (c.Letter == 'A') HasAlpha = true;
    if (c.Premultiplied) Premultiplied = true;
    // One channel of uneven width is enough to send every conversion of this format to
    // TBitConvertor, unless a special one is registered or the formats are equal.
    if (c.Bits % 8 != 0) BitPacked = true;
  }
  // Rounds up to whole bytes: 15 and 16 bits take 2, 17 bits take 3.
  BytesPerPixel = (BitsPerPixel - 1) / 8 + 1;
}

void TCommonPixelFormat::Destroy() {
  FreeConverters(this);
  TPixelFormat::Destroy();
}

// The same name gives the same object until FinalizePixelFormats, which is what lets other code
// compare formats by pointer. Unknown names are created on the spot, so the answer is not nil.
TPixelFormat* FindPixelFormat(const std::string& name) {
  std::atomic<TCommonPixelFormat*>& bucket = FormatBuckets[NameHash(name) & (kBucketCount - 1)];
  TCommonPixelFormat* seen = bucket.load(std::memory_order_acquire);
  for (TCommonPixelFormat* f = seen; f; f = f->Next)
    if (f->Name == name) return f;
  std::lock_guard<std::mutex> lock(FormatLock);
  TCommonPixelFormat* head = bucket.load(std::memory_order_acquire);
  // Another thread may have added the name between the first search and the lock. New entries go
  // in front, so only those ahead of the old head need checking.
  for (TCommonPixelFormat* f = head; f && f != seen; f = f->Next)
    if (f->Name == name) return f;
  auto* format = new TCommonPixelFormat(name);
  format->AfterConstruction();
  format->Next = head;
  format->Depth = head ? head->Depth + 1 : 0;
  // Published last, with release order, so that a reader without the lock finds Name, Next and the
  // channels already set.
  bucket.store(format, std::memory_order_release);
  return format;
}

TPixelFormat* GetPixelFormatByName(const std::u16string& name) {
  std::string narrow;
  narrow.reserve(name.size());
  // Format names are ASCII; anything else cannot match the grammar, so keep it invalid.
  for (char16_t c : name) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return FindPixelFormat(narrow);
}

TPixelFormat* PixelFormatByName(const std::u16string& name) {
  return PixelFormatByNameHook ? PixelFormatByNameHook(name) : nullptr;
}

TCommonPixelFormat* AsCommonPixelFormat(TPixelFormat* format) {
  if (!format) return nullptr;
  if (format->Is<TCommonPixelFormat>()) return static_cast<TCommonPixelFormat*>(format);
  // A format of another class is replaced by the shared one of the same name, so its own flags
  // play no part in choosing a converter.
  return static_cast<TCommonPixelFormat*>(FindPixelFormat(format->Name));
}

// ---- converters ----

void TConvertOperator::ConvertToRow8(uint8_t* dest, int32_t destIndex, const uint8_t* src, int32_t srcOffset,
                                     int32_t count) {
  // In this family count is in pixels and srcOffset in bytes, while destIndex counts elements of
  // the destination type, here single bytes.
  ConvertPixels(dest + destIndex, src + srcOffset, count);
}
void TConvertOperator::ConvertToRow16(uint16_t* dest, int32_t destIndex, const uint8_t* src, int32_t srcOffset,
                                      int32_t count) {
  ConvertPixels(reinterpret_cast<uint8_t*>(dest + destIndex), src + srcOffset, count);
}
void TConvertOperator::ConvertToRow24(TFColor* dest, int32_t destIndex, const uint8_t* src, int32_t srcOffset,
                                      int32_t count) {
  // Counted in 3-byte pixels: index 2 starts at byte 6.
  ConvertPixels(reinterpret_cast<uint8_t*>(dest) + static_cast<ptrdiff_t>(destIndex) * 3, src + srcOffset, count);
}
void TConvertOperator::ConvertToRow32(uint32_t* dest, int32_t destIndex, const uint8_t* src, int32_t srcOffset,
                                      int32_t count) {
  ConvertPixels(reinterpret_cast<uint8_t*>(dest + destIndex), src + srcOffset, count);
}
void TConvertOperator::ConvertToRow64(uint64_t* dest, int32_t destIndex, const uint8_t* src, int32_t srcOffset,
                                      int32_t count) {
  ConvertPixels(reinterpret_cast<uint8_t*>(dest + destIndex), src + srcOffset, count);
}

// Equal formats are copied, a bit-packed one on either side needs the rescaling converter, and the
// rest move whole bytes. Comparing pointers is enough for the first case since each name has one
// object.
TConvertOperator* CreateDefaultConverter(TPixelFormat* dest, TPixelFormat* source) {
  TCommonPixelFormat* d = AsCommonPixelFormat(dest);
  TCommonPixelFormat* s = AsCommonPixelFormat(source);
  if (d == s) return Create<TDirectConvertor>(d->BytesPerPixel);
  if (d->BitPacked || s->BitPacked) return Create<TBitConvertor>(d, s);
  return Create<TByteConvertor>(d, s);
}

// Converters hang on the source format and are told apart by Dest. The search, the lock and the
// second search follow FindPixelFormat, but with a lock per source. The source format keeps the
// converter and frees it in Destroy, so callers must not free it.
TPixelConverter* GetPixelConverter(TPixelFormat* dest, TPixelFormat* source) {
  TCommonPixelFormat* d = AsCommonPixelFormat(dest);
  TCommonPixelFormat* s = AsCommonPixelFormat(source);
  if (!d || !s) return nullptr;
  TConvertOperator* seen = s->Converters.load(std::memory_order_acquire);
  for (TConvertOperator* c = seen; c; c = c->Next)
    if (c->Dest == d) return c;
  std::lock_guard<std::mutex> lock(s->Lock);
  TConvertOperator* head = s->Converters.load(std::memory_order_acquire);
  for (TConvertOperator* c = head; c && c != seen; c = c->Next)
    if (c->Dest == d) return c;
  TConvertOperator* conv = CreateDefaultConverter(d, s);
  conv->Dest = d;
  conv->Next = head;
  s->Converters.store(conv, std::memory_order_release);
  return conv;
}

TPixelConverter* PixelConverter(TPixelFormat* dest, TPixelFormat* source) {
  return PixelConverterHook ? PixelConverterHook(dest, source) : nullptr;
}

// Takes over the converter, freeing it when either format is nil. It goes in front and therefore
// wins over an earlier one for the same pair, which stays in the list so that pointers already
// handed out remain valid.
void RegisterPixelConverter(TPixelFormat* dest, TPixelFormat* source, TConvertOperator* converter) {
  TCommonPixelFormat* d = AsCommonPixelFormat(dest);
  TCommonPixelFormat* s = AsCommonPixelFormat(source);
  if (!d || !s || !converter) {
    TRefObject::Free(converter);
    return;
  }
  std::lock_guard<std::mutex> lock(s->Lock);
  converter->Dest = d;
  converter->Next = s->Converters.load(std::memory_order_acquire);
  s->Converters.store(converter, std::memory_order_release);
}

// Calls the hook without checking it, so PixelFormatByNameHook must be installed first.
void BindNamedPixelFormats() {
  auto bind = [](const char16_t* name) { return PixelFormatByNameHook(name); };
  pfY8 = bind(u"Y8");
  pfA8 = bind(u"A8");
  pfY16 = bind(u"Y16");
  pfR8G8B8 = bind(u"R8G8B8");
  pfA8R8G8B8 = bind(u"A8R8G8B8");
  pfA16R16G16B16 = bind(u"A16R16G16B16");
  pfB8G8R8 = bind(u"B8G8R8");
  pfA8B8G8R8 = bind(u"A8B8G8R8");
  pfB5G6R5 = bind(u"B5G6R5");
  pfB5G5R5X1 = bind(u"B5G5R5X1");
  pfX8B8G8R8 = bind(u"X8B8G8R8");
  pfA8r8g8b8 = bind(u"A8r8g8b8");
  pfA8b8g8r8 = bind(u"A8b8g8r8");
  pfA8r8g8b8->Premultiplied = true;
  pfA8b8g8r8->Premultiplied = true;
}

void InitPixelFormats() {
  // The hooks come first because the binding below goes through them.
  PixelFormatByNameHook = &GetPixelFormatByName;
  PixelConverterHook = &GetPixelConverter;
  BindNamedPixelFormats();
  pfR5G6B5 = FindPixelFormat("R5G6B5");
  pfX1R5G5B5 = FindPixelFormat("X1R5G5B5");

  // Eight converters, one object per pair, because each keeps its destination's layout and can sit
  // in only one list.
  for (TPixelFormat* src : {pfA8, pfY8})
    for (TPixelFormat* dst : {pfB8G8R8, pfR8G8B8, pfB5G6R5, pfB5G5R5X1})
      RegisterPixelConverter(dst, src, Create<TAYtoRGBConvertor>(dst));
  RegisterPixelConverter(pfA8B8G8R8, pfB8G8R8, Create<TRGBToRGBA>());
  RegisterPixelConverter(pfA8R8G8B8, pfR8G8B8, Create<TRGBToRGBA>());
  RegisterPixelConverter(pfA8r8g8b8, pfR8G8B8, Create<TRGBToRGBA>());
  RegisterPixelConverter(pfA8b8g8r8, pfB8G8R8, Create<TRGBToRGBA>());
  RegisterPixelConverter(pfB8G8R8, pfA8B8G8R8, Create<TRGBAToRGB>());
  RegisterPixelConverter(pfR8G8B8, pfA8R8G8B8, Create<TRGBAToRGB>());
  RegisterPixelConverter(pfR8G8B8, pfR5G6B5, Create<TR5G6B5ToBGR8>());
  RegisterPixelConverter(pfR8G8B8, pfX1R5G5B5, Create<TX1R5G5B5ToBGR8>());
  // Only the position of alpha matters to these, so the same class is registered for both colour
  // orders.
  RegisterPixelConverter(pfA8r8g8b8, pfA8R8G8B8, Create<TBGRAToPremulBGRA>());
  RegisterPixelConverter(pfA8b8g8r8, pfA8B8G8R8, Create<TBGRAToPremulBGRA>());
  RegisterPixelConverter(pfA8R8G8B8, pfA8r8g8b8, Create<TPremulBGRAToBGRA>());
  RegisterPixelConverter(pfA8B8G8R8, pfA8b8g8r8, Create<TPremulBGRAToBGRA>());
}

void FinalizePixelFormats() {
  // Held during the whole teardown, so destroying a format must not call FindPixelFormat, which
  // may take this lock again.
  std::lock_guard<std::mutex> lock(FormatLock);
  for (auto& bucket : FormatBuckets) {
    TCommonPixelFormat* f = bucket.exchange(nullptr);
    while (f) {
      TCommonPixelFormat* next = f->Next;
      // Destroying a format also frees the converters listed under it.
      f->Free();
      f = next;
    }
  }
  // The shared pointers would otherwise keep pointing at freed formats.
  for (TPixelFormat** p : {&pfY8, &pfA8, &pfY16, &pfR8G8B8, &pfA8R8G8B8, &pfA16R16G16B16, &pfB8G8R8, &pfA8B8G8R8,
                           &pfB5G6R5, &pfB5G5R5X1, &pfX8B8G8R8, &pfA8r8g8b8, &pfA8b8g8r8, &pfR5G6B5, &pfX1R5G5B5})
    *p = nullptr;
  PixelFormatByNameHook = nullptr;
  PixelConverterHook = nullptr;
}

}  // namespace qv

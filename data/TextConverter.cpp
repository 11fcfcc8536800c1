/*
 * Turns buffered bytes into UTF-16 units and picks the converter class that suits a sample. Decode
 * calls Refill when too few bytes are buffered, Refill pulls them through ReadProc, and CharPos
 * and BytePos follow what was delivered, not what was buffered. Reset clears ReadProc, so the byte
 * source must be bound again before decoding goes on. Detection weighs UTF-16 evidence first and
 * then asks the enabled classes of a registry guarded by locks.
 */
#include "data/TextConverter.h"

#include <algorithm>
#include <cstring>

#include "data/UTF16Detect.h"

namespace qv {

namespace {

// Clips a (start, count) sample to a buffer of lastIndex + 1 bytes.
int32_t ClipSample(const uint8_t* bytes, int32_t lastIndex, int32_t& start, int32_t count) {
  if (!bytes || lastIndex < 0) return 0;
  if (start < 0) start = 0;
  if (start > lastIndex) return 0;
  // With lastIndex 9, start 8 and count 5 the result is 2. A negative start has become 0 by now,
  // without shortening the count.
  return std::max(0, std::min<int32_t>(count, lastIndex + 1 - start));
}

template <class C>
TCustomConverter* CreateConverter() {
  return Create<C>();
}

}  // namespace

// ---------------------------------------------------------------- base classes

void TCommonConverter::Reset() {
  CharPos = 0;
  BytePos = 0;
  SplitPending = 0;
  ReadProc = TReadBytesProc();
}

int32_t TCommonConverter::Prime(const uint8_t*, int32_t, int32_t, int32_t count) { return count; }

void TCustomConverter::Reset() {
  BufIndex = 0;
  BufCount = 0;
  TCommonConverter::Reset();
}

int32_t TCustomConverter::Refill() {
  int32_t unread = Available();
  // memmove, because the unread tail and the front of the buffer may overlap. A character cut by
  // the end of a block is thereby joined with its remaining bytes.
  if (unread > 0 && BufIndex > 0) std::memmove(Buffer.data(), Buffer.data() + BufIndex, size_t(unread));
  BufIndex = 0;
  BufCount = std::max(unread, 0);
  if (!ReadProc) return 0;
  int32_t room = kBufferSize - BufCount;
  if (room <= 0) return 0;
  int32_t got = ReadProc(Buffer.data(), kBufferSize - 1, BufCount, room);
  // Keeps BufCount within the buffer whatever the source answers; a negative result counts as no
  // bytes and ends the callers' refill loops.
  got = std::clamp(got, 0, room);
  BufCount += got;
  return got;
}

// ---------------------------------------------------------------- UTF-16

TClassConverter TUnicodeConverter::Class() {
  // The address of this static is the identity of the class: the registry and the excluded
  // argument compare pointers, so each call must return the same one.
  static const TConverterClass cls{StaticClassInfo(), &TUnicodeConverter::Detect,
                                   &CreateConverter<TUnicodeConverter>};
  return &cls;
}

int TUnicodeConverter::Detect(const uint8_t* bytes, int32_t lastIndex, int32_t start, int32_t count) {
  count = ClipSample(bytes, lastIndex, start, count);
  return DetectUTF16Encoding(bytes, start, count, UTF16_LE_MASK) ? 2 : 0;
}

bool TUnicodeConverter::DecodeUnits(char16_t* buffer, int32_t lastIndex, int32_t& count, int32_t max,
                                    bool bigEndian) {
  max = std::min(max, lastIndex + 1);
  while (count < max) {
    // The source may deliver a single byte, so refilling goes on until a pair is there or nothing
    // comes. An odd last byte stays unread and uncounted, and the call still returns true.
    while (Available() < 2 && Refill() > 0) {
    }
    if (Available() < 2) break;
    uint8_t a = Buffer[BufIndex], b = Buffer[BufIndex + 1];
    // Bytes 41 00 give 0x0041 in little-endian order, as 00 41 do in big-endian.
    buffer[count++] = bigEndian ? char16_t((a << 8) | b) : char16_t(a | (b << 8));
    BufIndex += 2;
    CharPos += 1;
    BytePos += 2;
  }
  return true;
}

bool TUnicodeConverter::Decode(char16_t* buffer, int32_t lastIndex, int32_t& count, int32_t max) {
  return DecodeUnits(buffer, lastIndex, count, max, false);
}

TClassConverter TBEConverter::Class() {
  static const TConverterClass cls{StaticClassInfo(), &TBEConverter::Detect, &CreateConverter<TBEConverter>};
  return &cls;
}

int TBEConverter::Detect(const uint8_t* bytes, int32_t lastIndex, int32_t start, int32_t count) {
  count = ClipSample(bytes, lastIndex, start, count);
  return DetectUTF16Encoding(bytes, start, count, UTF16_BE_MASK) ? 2 : 0;
}

bool TBEConverter::Decode(char16_t* buffer, int32_t lastIndex, int32_t& count, int32_t max) {
  return DecodeUnits(buffer, lastIndex, count, max, true);
}

// ---------------------------------------------------------------- UTF-8

namespace {

// Length of the sequence a lead byte starts; 0 for a byte that cannot lead.
int SequenceLength(uint8_t b) {
  if (b < 0x80) return 1;
  if (b >= 0xC0 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF7) return 4;
  return 0;
}

bool IsContinuation(uint8_t b) { return b >= 0x80 && b <= 0xBF; }

bool IsControlByte(uint8_t b) { return b < 9 || (b >= 14 && b <= 25) || b == 27; }

}  // namespace

TClassConverter TUTF8Converter::Class() {
  static const TConverterClass cls{StaticClassInfo(), &TUTF8Converter::Detect, &CreateConverter<TUTF8Converter>};
  return &cls;
}

int TUTF8Converter::Detect(const uint8_t* bytes, int32_t lastIndex, int32_t start, int32_t count) {
  count = ClipSample(bytes, lastIndex, start, count);
  const uint8_t* p = bytes + start;
  if (count >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return 2;
  bool nonAscii = false;
  // In a sample of 512 bytes two control bytes pass (400 < 512) and three reject it (600 >= 512).
  // An empty sample is rejected too, as 0 >= 0.
  int64_t controls = 0;
  for (int32_t i = 0; i < count;) {
    uint8_t b = p[i];
    int len = SequenceLength(b);
    if (len == 0) return 0;
    if (len > 1) {
      nonAscii = true;
      // A sequence cut off by the end of the sample is accepted.
      for (int k = 1; k < len && i + k < count; ++k)
        if (!IsContinuation(p[i + k])) return 0;
    } else if (IsControlByte(b)) {
      ++controls;
    }
    i += len;
  }
  // 0.5 per cent of control bytes or more: binary, not text.
  if (controls * 200 >= count) return 0;
  // Pure ASCII is merely possible, so a class registered later can still win with a certain
  // answer.
  return nonAscii ? 2 : 1;
}

bool TUTF8Converter::Decode(char16_t* buffer, int32_t lastIndex, int32_t& count, int32_t max) {
  max = std::min(max, lastIndex + 1);
  while (count < max) {
    // A short read from the source is not the end: refill until 4 bytes or nothing more.
    while (Available() < 4 && Refill() > 0) {
    }
    int32_t avail = Available();
    if (avail <= 0) break;
    // Taken after the refill, which moves the unread bytes and resets BufIndex.
    const uint8_t* p = Buffer.data() + BufIndex;
    int len = SequenceLength(p[0]);
    // An invalid lead byte, or a sequence cut off by the end of the data.
    if (len == 0 || len > avail) return false;
    char32_t cp;
    switch (len) {
      case 1: cp = p[0]; break;
      case 2: cp = p[0] & 0x1F; break;
      case 3: cp = p[0] & 0x0F; break;
      default: cp = p[0] & 0x07; break;
    }
    for (int k = 1; k < len; ++k) {
      if (!IsContinuation(p[k])) return false;
      // For E2 82 AC the value goes from 2 to 0x82 to 0x20AC. Nothing is consumed until the whole
      // sequence has passed, so a false return leaves BytePos at its lead byte.
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Surrogate values stored as three-byte sequences pass here as single units, so a six-byte
    // pair comes out in two rounds.
    if (cp <= 0xFFFF) {
      buffer[count++] = char16_t(cp);
      CharPos += 1;
      SplitPending = 0;
    } else {
      // For U+1F600 the remainder is 0xF600: its upper part 0x3D gives D83D, its lower part 0x200
      // gives DE00.
      char16_t high = char16_t(0xD800 + ((cp - 0x10000) >> 10));
      char16_t low = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
      if (SplitPending) {
        // The high half went out in the previous call.
        buffer[count++] = low;
        CharPos += 1;
        SplitPending = 0;
      } else if (max - count >= 2) {
        buffer[count++] = high;
        buffer[count++] = low;
        CharPos += 2;
      } else {
        // Room for one unit only: deliver the high half and decode the sequence
        // again next time.
        buffer[count++] = high;
        CharPos += 1;
        // Leaving the loop here skips the advance of BufIndex and BytePos. The position still
        // points at the same four bytes, and this flag records that only their low half is due.
        SplitPending = 1;
        break;
      }
    }
    BufIndex += len;
    BytePos += len;
  }
  return true;
}

// ---------------------------------------------------------------- registry

int32_t TRegisterConverter::Disable(TClassConverter cls) {
  std::lock_guard<std::mutex> lock(FLock);
  for (size_t i = 0; i < FClasses.size(); ++i)
    if (FClasses[i] == cls) {
      FDisabled[i] = true;
      return static_cast<int32_t>(i);
    }
  return -1;
}

void TRegisterConverter::Enable(TClassConverter cls) {
  std::lock_guard<std::mutex> lock(FLock);
  for (size_t i = 0; i < FClasses.size(); ++i)
    if (FClasses[i] == cls) FDisabled[i] = false;
}

void TRegisterConverter::EnableAll() {
  std::lock_guard<std::mutex> lock(FLock);
  std::fill(FDisabled.begin(), FDisabled.end(), false);
}

void TRegisterConverter::Add(TClassConverter cls) {
  if (!cls) return;
  std::lock_guard<std::mutex> lock(FLock);
  // Duplicates are refused because Disable marks just the first match; a second entry would stay
  // enabled.
  if (std::find(FClasses.begin(), FClasses.end(), cls) != FClasses.end()) return;
  FClasses.push_back(cls);
  FDisabled.push_back(false);
}

int32_t TRegisterConverter::Count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int32_t>(FClasses.size());
}

std::vector<TClassConverter> TRegisterConverter::EnabledClasses() const {
  std::lock_guard<std::mutex> lock(FLock);
  std::vector<TClassConverter> out;
  for (size_t i = 0; i < FClasses.size(); ++i)
    if (!FDisabled[i]) out.push_back(FClasses[i]);
  return out;
}

namespace {
std::mutex gRegistryLock;
TRegisterConverter* gRegistry = nullptr;
}  // namespace

TRegisterConverter* ConverterRegistry() {
  std::lock_guard<std::mutex> lock(gRegistryLock);
  // A call after FinalizeTextConverters makes a new, empty registry, which knows UTF-8 only once
  // it is registered again.
  if (!gRegistry) gRegistry = Create<TRegisterConverter>();
  return gRegistry;
}

void RegisterConverter(TClassConverter cls) { ConverterRegistry()->Add(cls); }

Ref<TCustomConverter> DetectConverterFor(const uint8_t* bytes, int32_t lastIndex, int32_t start, int32_t count,
                                         TClassConverter excluded) {
  count = ClipSample(bytes, lastIndex, start, count);
  TClassConverter chosen = nullptr;
  if (uint16_t evidence = count > 0 ? DetectUTF16Encoding(bytes, start, count, 0) : 0) {
    // Little-endian evidence wins when both groups of bits are set; bits above 0x00FF choose
    // nothing.
    if (evidence & 0x000F)
      chosen = TUnicodeConverter::Class();
    else if (evidence & 0x00F0)
      chosen = TBEConverter::Class();
    // The evidence may point again at the class that just failed; the registered classes then get
    // their turn.
    if (chosen == excluded) chosen = nullptr;
  }
  if (!chosen) {
    TClassConverter possible = nullptr;
    for (TClassConverter cls : ConverterRegistry()->EnabledClasses()) {
      if (cls == excluded) continue;
      int answer = cls->Detect(bytes, lastIndex, start, count);
      if (answer == 2) {
        chosen = cls;
        break;
      }
      if (answer == 1 && !possible) possible = cls;
    }
    if (!chosen) chosen = possible;
  }
  if (!chosen) return nullptr;
  Ref<TCustomConverter> converter = Ref<TCustomConverter>::Adopt(chosen->Create());
  converter->Prime(bytes, lastIndex, start, count);
  return converter;
}

// The UTF-16 classes are not added, since DetectConverterFor picks them from the evidence without
// consulting the registry.
void InitTextConverters() { RegisterConverter(TUTF8Converter::Class()); }

void FinalizeTextConverters() {
  // Must run after the last detection, because pointers from ConverterRegistry are used outside
  // this lock.
  std::lock_guard<std::mutex> lock(gRegistryLock);
  TRefObject::Free(gRegistry);
  gRegistry = nullptr;
}

}  // namespace qv

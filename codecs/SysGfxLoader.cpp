/*
 * Loads images from a container made of a signature, a counted list of named text fields and a
 * compressed BMP. LoadGfxStore checks the signature and lets ReadHeader collect the fields and
 * copy the packed data to memory, so the source stream is no longer needed. Unpacking waits until
 * LoadLevel first asks for level 0; GetBitmap then inflates the copy into a size-limited stream,
 * decodes the BMP, and keeps the bitmap in place of the packed data. Objects are reference
 * counted: a local Ref is followed by Free to give up the creation reference, and AddRef precedes
 * handing the object to a longer-lived owner.
 */
#include "codecs/SysGfxLoader.h"

#include <algorithm>
#include <cstring>

#include "core/DecimalText.h"
#include "codecs/Inflator.h"
#include "core/Paths.h"
#include "core/StreamAdapters.h"
#include "core/Streams.h"
#include "core/UString.h"
#include "imaging/BmpLoader.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"

namespace qv {

namespace {

const char kGfxSignature[4] = {'Z', 'K', 'G', 'F'};


// The casts come before the shifts because a byte of 128 or more shifted by 24 would not fit a
// signed int.
uint32_t LE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Ends the unpacking once the BMP is complete; not an error.
struct TUnpackedEnough {};

// Holds the unpacked BMP and refuses everything past the size its headers announce, so a
// small container cannot unpack to gigabytes.
class TBoundedBmpStream : public TMemoryStream {
  QV_CLASS(TBoundedBmpStream, TMemoryStream)
 public:
  // Stores at most what fits below FLimit and throws TUnpackedEnough as soon as the limit is
  // reached. The exception passes through the running Inflate call and is caught in GetBitmap.
  int32_t Write(const void* buffer, int32_t high, int32_t offset, int32_t count) override {
    const int32_t n = ClipToBuffer(high, offset, count);
    if (n <= 0) return 0;
    const int32_t take = int32_t(std::clamp<int64_t>(FLimit - GetPosition(), 0, n));
    const int32_t written = take > 0 ? TMemoryStream::Write(buffer, high, offset, take) : 0;
    // 30 bytes reach to the end of the bit count field, the last one Announced needs. The write
    // that brought them may have gone past the limit, so the surplus is cut off.
    if (!FLimitKnown && GetSize() >= 30) {
      FLimitKnown = true;
      FLimit = std::min(FLimit, Announced());
      if (GetSize() > FLimit) SetSize(FLimit);
    }
    if (GetSize() >= FLimit) throw TUnpackedEnough();
    return written;
  }

 private:
  // File header and information header: the larger of the stated file size and the
  // pixel offset plus the rows; twice the rows for run-length data.
  int64_t Announced() {
    const uint8_t* p = Memory();
    // Data that is no BMP gets its present size as the limit, which stops the unpacking at once.
    if (p[0] != 'B' || p[1] != 'M') return GetSize();
    const int64_t fileSize = LE32(p + 2), offBits = LE32(p + 10), headerSize = LE32(p + 14);
    int64_t width, height, bits, compression = 0, imageSize = 0;
    // The 12-byte header has unsigned 16-bit dimensions. The longer ones use signed 32-bit values,
    // where a negative height marks rows stored from the top down.
    if (headerSize == 12) {
      width = LE16(p + 18);
      height = LE16(p + 20);
      bits = LE16(p + 24);
    } else {
      width = int32_t(LE32(p + 18));
      height = int32_t(LE32(p + 22));
      bits = LE16(p + 28);
      if (GetSize() >= 38) {
        compression = LE32(p + 30);
        imageSize = LE32(p + 34);
      }
    }
    // Caps both sides so that the product below stays well within 64 bits.
    width = std::min<int64_t>(std::abs(width), 1 << 20);
    height = std::min<int64_t>(std::abs(height), 1 << 20);
    // Rows are padded to 4 bytes. At width 100 and 24 bits a row takes (2400 + 31) / 32 * 4 = 300
    // bytes, so 10 rows need 3000. With a 40-byte header and pixel offset 54 the limit is 1094 +
    // 3000 = 4094, unless the stated file size is larger.
    int64_t rows = ((width * std::clamp<int64_t>(bits, 1, 64) + 31) / 32) * 4 * height;
    if (compression == BI_RLE8 || compression == BI_RLE4) rows *= 2;
    const int64_t headers = 14 + headerSize + 1024 + 16;  // palette or masks
    return std::max({fileSize, std::max(offBits, headers) + std::max(rows, imageSize)});
  }

  // Upper bound while the headers are incomplete; the announced size can lower it but not raise
  // it.
  int64_t FLimit = kMaxGfxUnpackedBytes;
  bool FLimitKnown = false;
};

}  // namespace

// ---------------------------------------------------------------- TGfxImage

void TGfxImage::Destroy() {
  Fields.clear();
  TRefObject::Free(Bitmap);
  Bitmap = nullptr;
  TRefObject::Free(Payload);
  Payload = nullptr;
  TRefObject::Destroy();
}

// Moves the stream past the bytes it reads; the callers put the position back where they need it.
bool HasGfxSignature(TStream* stream) {
  char head[4];
  return stream->ReadBuf(head, 4) == 4 && std::memcmp(head, kGfxSignature, 4) == 0;
}

// Reads a 16-bit byte count followed by that many bytes of UTF-8. The count is in bytes, not
// characters, and 0 gives an empty text with a true result.
bool ReadGfxString(TStream* stream, std::u16string& text) {
  text.clear();
  try {
    if (stream->GetSize() - stream->GetPosition() < 2) return false;
    const uint16_t length = stream->ReadWord();
    if (length > 0) {
      std::string bytes(length, '\0');
      if (stream->ReadBuf(bytes.data(), length) == length) text = UTF8ToUnicode(bytes);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

const TFieldValue* TGfxImage::FindField(const std::u16string& name) const {
  // Names are compared exactly, case included, and the first of several equal names wins. The
  // pointer refers into Fields and holds until that list changes.
  for (const auto& [n, v] : Fields)
    if (n == name) return &v;
  return nullptr;
}

bool TGfxImage::GetString(const std::u16string& name, std::u16string& text) const {
  const TFieldValue* v = FindField(name);
  // A missing field also empties text, so the result is what tells it from a field that is present
  // but empty.
  text = v ? v->Value : std::u16string();
  return v != nullptr;
}

bool TGfxImage::GetInt(const std::u16string& name, int32_t& value) const {
  const TFieldValue* v = FindField(name);
  return v && DecimalToInt32(v->Value, value);
}

// Fills the fields and, unless headerOnly is set, takes the rest of the stream as payload. When
// the result is false, the stream is back at its starting position.
bool TGfxImage::ReadHeader(TStream* stream, const std::u16string& name, bool headerOnly) {
  const int64_t start = stream->GetPosition();
  auto invalid = [&] {
    stream->SetPosition(start);
    return false;
  };
  if (!HasGfxSignature(stream)) return invalid();
  const uint16_t count = stream->ReadWord();  // a short read raises
  for (uint32_t i = 0; i < count; ++i) {
    std::u16string key, value;
    if (!ReadGfxString(stream, key) || !ReadGfxString(stream, value)) return invalid();
    Fields.emplace_back(std::move(key), TFieldValue{std::move(value)});
  }
  if (!GetString(u"File", FileName) || !GetInt(u"Width", Width) || !GetInt(u"Height", Height) ||
      !GetInt(u"OriginalSize", OriginalSize))
    return invalid();
  if (!headerOnly) {
    const int64_t left = stream->GetSize() - stream->GetPosition();
    TRefObject::Free(Payload);
    Payload = nullptr;
    Ref<TMemoryStream> copy(Create<TMemoryStream>());
    copy->Free();
    // A remainder of MaxGrowth or more is not copied, so copied stays 0 and the comparison below
    // rejects the file. An empty remainder passes.
    const int64_t copied = left > 0 && left < TMemoryStream::MaxGrowth ? copy->CopyFrom(stream, left) : 0;
    if (copied != left || copy->GetSize() != left) return invalid();
    if (stream->Is<TPartialStream>()) {
      auto* source = static_cast<TPartialStream*>(stream);
      auto* window = Create<TPartialStream>(copy.Get(), 0, left, true);
      TRefObject::AddRef(copy.Get());  // the window's own reference
      // The window over the copy takes on the reader and chunk size of the source stream, and
      // GetBitmap hands them on again to the stream the BMP is decoded from.
      window->SetReader(source->Reader(), source->ChunkSize());
      Payload = window;
    } else {
      Payload = copy.Get();
      TRefObject::AddRef(copy.Get());
    }
  }
  PixelFormat = pfA8R8G8B8;
  Name = name;
  return true;
}

TBitmap* TGfxImage::GetBitmap() {
  // The payload is used once. If the BMP cannot be decoded, both pointers are null afterwards and
  // later calls return null without another try.
  if (Bitmap || !Payload) return Bitmap;
  Ref<TBoundedBmpStream> out(Create<TBoundedBmpStream>());
  out->Free();
  Ref<TInflator> inflator(Create<TInflator>());
  inflator->Free();
  Payload->SetPosition(0);
  try {
    inflator->Inflate(Payload, out.Get());
  } catch (const TUnpackedEnough&) {
    // The BMP is complete; what follows in the payload is not read.
  }
  out->SetPosition(0);
  Ref<TPartialStream> wrapper(Create<TPartialStream>(out.Get(), 0, out->GetSize(), false));
  wrapper->Free();
  if (Payload->Is<TPartialStream>()) {
    auto* payload = static_cast<TPartialStream*>(Payload);
    wrapper->SetReader(payload->Reader(), payload->ChunkSize());
  }
  // The reader has to be fetched before this point, as it is reached through the payload.
  TRefObject::Free(Payload);
  Payload = nullptr;
  if (TDirectBitmap* direct = LoadBmpStream(wrapper.Get(), OpaqueIfNoAlpha))
    Bitmap = Create<TSysDirectWrapper>(direct, true);
  return Bitmap;
}

// ---------------------------------------------------------------- the store

TGfxBitmapStore::TGfxBitmapStore(const std::u16string& name, TGfxImage* image, const TLevelChooser& chooser)
    : TSysBitmapStore(name, TSize{image->Width, image->Height}, image->PixelFormat, chooser), Image(image) {}

void TGfxBitmapStore::Destroy() {
  TRefObject::Free(Image);
  Image = nullptr;
  TSysBitmapStore::Destroy();
}

void TGfxBitmapStore::LoadLevel(TLevelLoad& result, int32_t level) {
  // The container holds a single picture, so other levels get no bitmap. The first request for
  // level 0 pays for the unpacking.
  result = TLevelLoad{level == 0 ? Image->GetBitmap() : nullptr, false, level};
}

TBitmapStore* LoadGfxStore(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser& chooser) {
  if (!stream) return nullptr;
  const int64_t start = stream->GetPosition();
  const bool isGfx = HasGfxSignature(stream);
  stream->SetPosition(start);
  if (!isGfx) return nullptr;
  Ref<TGfxImage> image(Create<TGfxImage>());
  image->Free();
  // For a name ending in .png, an image whose alpha is 0 throughout is not turned opaque on
  // decoding.
  if (UnicodeSameText(ExtractFileExt(name), u".png")) image->OpaqueIfNoAlpha = false;
  if (!image->ReadHeader(stream, name, false)) return nullptr;
  // The store releases its image in Destroy and so needs a reference of its own, beside the one
  // the local Ref drops on return.
  TRefObject::AddRef(image.Get());
  auto* store = Create<TGfxBitmapStore>(name, image.Get(), chooser);
  if (!store->ColorProfile()) store->SetColorProfile(Create<TDumpColorProfile>(name));
  // The stream is freed on success alone; after a null result it still belongs to the caller.
  if (owns) stream->Free();
  return store;
}

void InitSysGfxLoader() {
  // Some of these extensions also belong to ordinary images, which is why LoadGfxStore goes by the
  // signature and returns null, with the position restored, for other data.
  RegisterImageLoader(&LoadGfxStore, {u".zkgfx", u".bmp", u".dib", u".png", u".gif|framesatlas"});
}

}  // namespace qv

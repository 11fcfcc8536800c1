/*
 * Reads the directory of an icon or cursor file once, in the constructor, and loads single images
 * later from the same stream. Offsets count from the position the stream had at construction, so
 * the stream must stay usable as long as images are wanted. ChooseImage picks an entry by its
 * stored size and depth, loads it through LoadImage and may then swap the result for a smaller
 * level of the same picture.
 */
#include "imaging/IcoFile.h"

#include "core/ByteOrder.h"
#include "core/Streams.h"
#include "imaging/Image.h"
#include "imaging/ResUtils.h"

namespace qv {

namespace {

int32_t Side(uint8_t v) { return v == 0 ? 256 : v; }

}  // namespace

TIcoFile::TIcoFile(TStream* stream, bool ownsStream, const std::u16string& fileName)
    : FileName(fileName), Stream(stream), OwnsStream(ownsStream) {
  if (!Stream) return;
  try {
    StartPos = Stream->GetPosition();
    uint8_t head[6];
    if (Stream->ReadBuf(head, 6) != 6) return;
    const uint16_t type = ReadLE16(head + 2), count = ReadLE16(head + 4);
    if (ReadLE16(head) != 0 || (type != 1 && type != 2) || count == 0) return;
    // Entries are collected in a local list and moved to the member only when the whole directory
    // was read, so a short file leaves Count at 0 rather than a partial list.
    std::vector<TIconDirEntry> entries(count);
    for (TIconDirEntry& e : entries) {
      uint8_t b[16];
      if (Stream->ReadBuf(b, 16) != 16) return;
      e.Width = b[0];
      e.Height = b[1];
      e.ColorCount = b[2];
      e.Reserved = b[3];
      e.Planes = ReadLE16(b + 4);
      e.BitCount = ReadLE16(b + 6);
      e.BytesInRes = ReadLE32(b + 8);
      e.ImageOffset = ReadLE32(b + 12);
    }
    IsCursor = type == 2;
    Entries = std::move(entries);
    Count = static_cast<int32_t>(Entries.size());
  } catch (const std::exception&) {
    Entries.clear();
    Count = 0;
  }
}

void TIcoFile::Destroy() {
  if (OwnsStream) TRefObject::Free(Stream);
  Stream = nullptr;
  TRefObject::Destroy();
}

TImage* TIcoFile::LoadImage(int32_t index) {
  if (!Stream || index < 0 || index >= Count) return nullptr;
  const TIconDirEntry& e = Entries[index];
  try {
    const int64_t size = Stream->GetSize();
    // Adding StartPos lets the icon sit inside a larger stream. The sum is 64-bit, so a large
    // stored offset cannot wrap.
    const int64_t start = StartPos + e.ImageOffset;
    if (start < 0 || start >= size) return nullptr;
    // The entry's bytes are read into a stream of their own, so a decoder cannot run
    // into the next entry or keep the file's stream busy.
    int64_t length = size - start;
    // A stored length of 0, or one past the end, falls back to the rest of the stream: size 1000,
    // start 900 and 500 stored bytes give 100.
    if (e.BytesInRes > 0 && e.BytesInRes < length) length = e.BytesInRes;
    if (length > TMemoryStream::MaxGrowth) return nullptr;
    TBytes bytes(static_cast<size_t>(length));
    Stream->SetPosition(start);
    if (Stream->ReadBuf(bytes.data(), static_cast<int32_t>(length)) != length) return nullptr;
    return LoadIconImageFromStream(Create<TMemStream>(std::move(bytes)), FileName);
  } catch (const std::exception&) {
    return nullptr;
  }
}

TImage* TIcoFile::ChooseImage(int32_t width, int32_t height, bool reduce) {
  int32_t small = -1, large = -1;
  for (int32_t i = 0; i < Count; ++i) {
    const TIconDirEntry& e = Entries[i];
    const int32_t w = Side(e.Width), h = Side(e.Height);
    // Only entries smaller on both sides count as small. For a wanted 32 x 32, a 32 x 16 entry
    // goes to the large group.
    if (w < width && h < height) {
      const TIconDirEntry* s = small >= 0 ? &Entries[small] : nullptr;
      // Between entries of equal size the deeper one wins, and on a full tie the earlier one
      // stays.
      if (!s || w > Side(s->Width) || h > Side(s->Height) || e.BitCount > s->BitCount) small = i;
    } else {
      const TIconDirEntry* l = large >= 0 ? &Entries[large] : nullptr;
      if (!l || w < Side(l->Width) || h < Side(l->Height) || e.BitCount > l->BitCount) large = i;
    }
  }
  const int32_t chosen = large >= 0 ? large : small;
  if (chosen < 0) return nullptr;
  TImage* image = LoadImage(chosen);
  if (!image || !reduce || !ImageFromBitmapHook) return image;

  // Step down the halving levels while a level is still at least twice the wanted size.
  TBitmapStore* store = image->Store();
  int32_t level = 0;
  TBitmap* bitmap = store->GetBitmap(0, nullptr, nullptr);
  // For a 256-pixel square and a wanted 48, the loop goes to 128 and then 64, and stops there
  // because 64 is below 96.
  while (bitmap && bitmap->Width() >= 2 * width && bitmap->Height() >= 2 * height && width > 0 && height > 0) {
    TBitmap* next = store->GetBitmap(level + 1, nullptr, nullptr);
    // A store whose next level is no narrower ends the walk; without this test the loop might not
    // finish.
    if (!next || next->Width() >= bitmap->Width()) break;
    ++level;
    bitmap = next;
  }
  if (level == 0 || !bitmap) return image;
  TImage* reduced = ImageFromBitmapHook(bitmap, false, FileName);
  if (!reduced) return image;
  // The level belongs to the loaded image's store: the new image keeps that image alive.
  TBitmapStore::AddTag(reduced->Store(), image);
  return reduced;
}

}  // namespace qv

/*
 * Fetches named resources from container files and turns the icons among them into images.
 * OpenResourceSource yields a source; for a packed file its INI index maps a type's section and an
 * encoded name to a block offset, and GetData copies that block out through the one stream the
 * source holds, moving its position. TResIconGroup sits on top: Load has to succeed before
 * ChooseImage or LoadImage finds an entry, and the entry's id then names the icon resource to
 * decode. References are passed along by hand, so each early return has to settle who releases a
 * stream.
 */
#include "imaging/ResUtils.h"

#include <cstring>

#include "core/ByteOrder.h"
#include "core/PathMacros.h"
#include "core/Paths.h"
#include "data/IniFile.h"
#include "imaging/BmpLoader.h"
#include "imaging/Image.h"

namespace qv {

const TResType ResTypeIconGroup{0, std::u16string()};
const TResType ResTypeIcon{1, std::u16string()};
TResSourceFactory ResourceSourceFactory = nullptr;

namespace {

const uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// Six characters without a terminating zero, so it is compared by length with memcmp and cannot be
// used as a C string.
const char kZkResSignature[6] = {'Z', 'K', 'R', 'E', 'S', '0'};

int32_t EntrySide(uint8_t v) { return v == 0 ? 256 : v; }

}  // namespace

// ---- Lists, streams, sources

void TResList::Add(const std::u16string& name) {
  Names.push_back(name);
  Count = static_cast<int32_t>(Names.size());
}

TMemStream::TMemStream(TBytes&& bytes) {
  // The base class's fields are set directly; the size is read from FMemory because the argument
  // is already moved from.
  FMemory = std::move(bytes);
  FSize = static_cast<int32_t>(FMemory.size());
  FPosition = 0;
}

// Asks for index + 1 names, just enough to reach the position, but still checks Count, since the
// list may be shorter. TZkResSource ignores the limit and lists the whole section.
bool TResSource::GetNameByIndex(std::u16string& name, const TResType& type, int32_t index) {
  name.clear();
  if (index < 0) return false;
  auto list = Ref<TResList>::Adopt(ListNames(type, index + 1));
  if (!list || index >= list->Count) return false;
  name = list->Names[index];
  return true;
}

// An empty resource counts as absent. The stream owns its copy of the bytes, so it stays usable
// after the source is closed.
TStream* TResSource::GetResourceStream(const TResType& type, const std::u16string& name) {
  TBytes bytes;
  if (!GetData(bytes, type, name) || bytes.empty()) return nullptr;
  return Create<TMemStream>(std::move(bytes));
}

// ---- Packed resource files

std::u16string EncodeResName(const std::u16string& name) {
  // "32" is stored as "_32" and "_a" as "__a". Escaping the underscore as well keeps decoding
  // unambiguous: one leading "_" is removed and the rest is the name.
  if (!name.empty() && ((name[0] >= u'0' && name[0] <= u'9') || name[0] == u'_')) return u"_" + name;
  return name;
}

std::u16string DecodeResName(const std::u16string& key) {
  return !key.empty() && key[0] == u'_' ? key.substr(1) : key;
}

std::u16string ResTypeSection(const TResType& type) {
  if (type.Kind == 0) return u"icogrp";
  if (type.Kind == 1) return u"icon";
  return type.Name;
}

void TZkResSource::Destroy() {
  Close();
  TResSource::Destroy();
}

void TZkResSource::Close() {
  TRefObject::Free(Index);
  Index = nullptr;
  TRefObject::Free(Stream);
  Stream = nullptr;
}

bool TZkResSource::Open(TStream* stream, bool owned) {
  Close();
  if (!stream) return false;
  // From here on the source holds a reference of its own in either mode, so the Close on failure
  // releases exactly that one; with owned set, the caller's reference is gone even when false is
  // returned.
  if (!owned) TRefObject::AddRef(stream);
  Stream = stream;
  bool ok = false;
  try {
    const int64_t size = Stream->GetSize();
    uint8_t head[6], tail[4];
    if (size >= 14) {
      Stream->SetPosition(0);
      if (Stream->ReadBuf(head, 6) == 6 && std::memcmp(head, kZkResSignature, 6) == 0) {
        Stream->SetPosition(size - 4);
        if (Stream->ReadBuf(tail, 4) == 4) {
          const int64_t length = static_cast<int32_t>(ReadLE32(tail));
          // The index ends right before the 4-byte length. With size 100 and length 30 it starts
          // at 66, fills 66 to 95, and the length sits at 96 to 99. A start below 6 would overlap
          // the signature.
          const int64_t start = size - 4 - length;
          if (length >= 0 && start >= 6 && start <= size - 4) {
            TBytes index(static_cast<size_t>(length));
            Stream->SetPosition(start);
            if (length == 0 || Stream->ReadBuf(index.data(), static_cast<int32_t>(length)) == length) {
              auto memory = Ref<TMemStream>::Adopt(Create<TMemStream>(std::move(index)));
              Index = Create<TIniFile>();
              ok = Index->LoadFromStream(memory.Get());
            }
          }
        }
      }
    }
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) Close();
  return ok;
}

TResList* TZkResSource::ListNames(const TResType& type, int32_t) {
  if (!Index) return nullptr;
  TResList* list = Create<TResList>();
  list->ResType = type;
  TIniList* section = Index->GetSection(ResTypeSection(type));
  for (int32_t i = 0; i < section->Count(); ++i) {
    TIniItem* item = section->Item(i);
    if (!item->IsValue()) continue;
    list->Add(DecodeResName(item->GetName()));
  }
  return list;
}

bool TZkResSource::GetData(TBytes& bytes, const TResType& type, const std::u16string& name) {
  bytes.clear();
  if (!Index || !Stream) return false;
  try {
    const int64_t size = Stream->GetSize();
    const int64_t offset = Index->ReadInteger(ResTypeSection(type), EncodeResName(name), 0);
    // 0 is the default for a missing key and can't be a real block, because the signature lies
    // there.
    if (offset <= 0 || offset + 4 >= size) return false;
    uint8_t head[4];
    Stream->SetPosition(offset);
    if (Stream->ReadBuf(head, 4) != 4) return false;
    const int64_t length = static_cast<int32_t>(ReadLE32(head));
    // Checked before the resize, so a damaged length can't ask for more memory than the file has
    // bytes. A block has to end before the end of the file: size 100, offset 60 and length 36 is
    // refused.
    if (length < 0 || offset + 4 + length >= size) return false;
    bytes.resize(static_cast<size_t>(length));
    if (length > 0 && Stream->ReadBuf(bytes.data(), static_cast<int32_t>(length)) != length) {
      bytes.clear();
      return false;
    }
  } catch (const std::exception&) {
    bytes.clear();
    return false;
  }
  return !bytes.empty();
}

// ---- Icon images

bool StreamStartsWithPng(TStream* stream) {
  if (!stream) return false;
  const int64_t position = stream->GetPosition();
  uint8_t head[8];
  bool png = stream->ReadBuf(head, 8) == 8 && std::memcmp(head, kPngSignature, 8) == 0;
  // Restored after a short read too, so the caller can go on decoding from the same place whatever
  // the answer.
  stream->SetPosition(position);
  return png;
}

TImage* LoadIconImageFromStream(TStream* stream, const std::u16string& name) {
  if (!stream) return nullptr;
  if (StreamStartsWithPng(stream)) return LoadImageFromStream(stream, name + u".png", true);
  // Adopted only after the PNG branch, which gives the same reference to the image loader;
  // adopting earlier would release it twice. From here each return releases the stream.
  auto hold = Ref<TStream>::Adopt(stream);
  TDirectBitmap* bitmap = LoadIconDib(stream);
  if (!bitmap) return nullptr;
  if (!ImageFromBitmapHook) {
    bitmap->Free();
    return nullptr;
  }
  return ImageFromBitmapHook(bitmap, true, name);
}

// ---- Icon groups

TResIconGroup::TResIconGroup(TResSource* source, bool ownsSource) : Source(source), OwnsSource(ownsSource) {}

void TResIconGroup::Destroy() {
  Entries.clear();
  Count = 0;
  if (OwnsSource) TRefObject::Free(Source);
  Source = nullptr;
  TRefObject::Destroy();
}

bool TResIconGroup::Load(const std::u16string& groupName) {
  Entries.clear();
  Count = 0;
  if (!Source) return false;
  auto stream = Ref<TStream>::Adopt(Source->GetResourceStream(ResTypeIconGroup, groupName));
  if (!stream) return false;
  const int64_t size = stream->GetSize();
  uint8_t head[6];
  if (size <= 5 || stream->ReadBuf(head, 6) != 6) return false;
  const uint16_t count = ReadLE16(head + 4);
  // A directory of icons has type 1 in its second word; the count follows in the third.
  if (ReadLE16(head + 2) != 1 || count < 1) return false;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t e[14];
    if (stream->ReadBuf(e, 14) != 14) {
      Entries.clear();
      return false;
    }
    auto entry = MakeRef<TIconDirEntry>();
    entry->Width = e[0];
    entry->Height = e[1];
    entry->ColorCount = e[2];
    entry->Reserved = e[3];
    entry->Planes = ReadLE16(e + 4) == 0 ? 1 : ReadLE16(e + 4);
    entry->BitCount = ReadLE16(e + 6);
    entry->BytesInRes = ReadLE32(e + 8);
    entry->Id = ReadLE16(e + 12);
    Entries.push_back(entry);
  }
  // The entries have to fill the resource exactly: three of them make 6 + 3 * 14 = 48 bytes. Count
  // is still 0 here, so a refused group offers no images.
  if (stream->GetPosition() != size) {
    Entries.clear();
    return false;
  }
  Count = static_cast<int32_t>(Entries.size());
  return true;
}

TImage* TResIconGroup::LoadImage(int32_t index) {
  if (!Source || index < 0 || index >= Count) return nullptr;
  // The id becomes decimal text: 7 gives "7", which a packed file stores under the key "_7".
  const std::u16string name = Latin1ToUnicode(std::to_string(Entries[index]->Id));
  return LoadIconImageFromStream(Source->GetResourceStream(ResTypeIcon, name), name);
}

// Tracks two candidates in one pass: the best entry that covers the wanted size and, in case none
// does, the largest. With sides 16, 32 and 48 at equal depth, wanting 32 picks the second and
// wanting 64 falls back to the third.
TImage* TResIconGroup::ChooseImage(int32_t width, int32_t height) {
  if (Count == 0) return nullptr;
  int32_t largest = 0, fitting = -1;
  for (int32_t i = 0; i < Count; ++i) {
    const TIconDirEntry& e = *Entries[i];
    const int32_t w = EntrySide(e.Width), h = EntrySide(e.Height);
    if (w >= width && h >= height) {
      if (fitting < 0) {
        fitting = i;
      } else {
        const TIconDirEntry& f = *Entries[fitting];
        if (e.BitCount > f.BitCount || w < EntrySide(f.Width) || h < EntrySide(f.Height)) fitting = i;
      }
    } else if (i > 0) {
      const TIconDirEntry& l = *Entries[largest];
      if (e.BitCount > l.BitCount || w > EntrySide(l.Width) || h > EntrySide(l.Height)) largest = i;
    }
  }
  return LoadImage(fitting >= 0 ? fitting : largest);
}

// ---- Opening and locations

TResSource* OpenResourceSource(const std::u16string& fileName) {
  if (CompareStrings(ExtractFileExt(fileName), u".zkres", true) == 0) {
    TStream* stream = nullptr;
    try {
      stream = OpenReadStreamHook ? OpenReadStreamHook(fileName) : nullptr;
    } catch (const std::exception&) {
      stream = nullptr;
    }
    if (stream) {
      auto source = Ref<TZkResSource>::Adopt(Create<TZkResSource>());
      source->FileName = fileName;
      // When the file doesn't open as a packed one, Open has already released the stream, and the
      // name still goes to the factory below.
      if (source->Open(stream, true)) return source.Detach();
    }
  }
  return ResourceSourceFactory ? ResourceSourceFactory(fileName) : nullptr;
}

void SplitIconLocation(const std::u16string& location, std::u16string& fileName, int32_t& index) {
  // Splits at the last comma, so earlier ones stay in the file name: "a,b.dll,3" gives "a,b.dll"
  // and 3. Positions count from 1, and 0 means no comma.
  const int32_t comma = LastPos(u',', location);
  if (comma > 0) {
    fileName = Copy(location, 1, comma - 1);
    index = TextToIntDef(Copy(location, comma + 1), 0);
  } else {
    fileName = location;
    index = 0;
  }
  if (!fileName.empty()) ExpandPath(fileName);
}

}  // namespace qv

/*
 * Keeps the history of a tree's sections as numbered states in a stream, so that the tree can be
 * put back to an earlier or later one. TakeSnapshot first writes the state held in memory to the
 * log, then makes the tree as it stands the new current state. GoToStep finds a state by walking
 * the snapshot lengths, reads it and lets Restore rebuild the tree. Sections are matched across
 * states by their "undoid" value, and an unchanged section is stored once and referred to by its
 * position. ApplyNumberedSections uses the same ids to rearrange numbered sections.
 */
#include "project/IniUndo.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <unordered_set>

#include "core/FileAPI.h"
#include "core/FileStreams.h"
#include "core/SysUtils.h"
#include "core/TempFolders.h"
#include "data/IniFile.h"
#include "data/TextSaver.h"

namespace qv {

// One version of a section's content, shared by the states in which it is unchanged. Position is
// where its block starts in the stream, or -1 while it exists only in memory. Used marks, during
// one TakeSnapshot, that a live section has already claimed the item.
struct TUndoItem {
  Ref<TIniSection> Section;
  int64_t Position = -1;
  TByteString Id;
  bool Used = false;
};

namespace {

const std::u16string kUndoIdKey = u"undoid";

[[noreturn]] void Damaged(const char* what) {
  throw EUndoStoreError(std::string("The undo store is damaged: ") + what);
}

std::string Key(const TByteString& id) { return id.ToStdString(); }

// Reads forward from a position, a chunk at a time, never at or past limit.
class TLimitedReader {
 public:
  TLimitedReader(TStream* stream, int64_t position, int64_t limit)
      : FStream(stream), FPosition(position), FLimit(limit) {}

  int64_t Position() const { return FPosition; }
  bool AtLimit() const { return FPosition >= FLimit; }

  uint8_t Byte(const char* what) {
    if (FPosition >= FLimit) Damaged(what);
    // The buffer starts out empty, so the first byte triggers a fill as well.
    if (FPosition < FBufferStart || FPosition >= FBufferStart + static_cast<int64_t>(FBuffer.size())) Fill(what);
    return FBuffer[static_cast<size_t>(FPosition++ - FBufferStart)];
  }

  // Seven bits a byte, the lowest group first, the high bit meaning that more follow: 0xAC 0x02 is
  // 44 + 2 · 128 = 300. Four bytes hold up to 28 bits, nine hold 63.
  uint64_t VarUInt(int32_t maxBytes, const char* what) {
    uint64_t value = 0;
    for (int32_t i = 0; i < maxBytes; ++i) {
      uint8_t b = Byte(what);
      value |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) return value;
    }
    Damaged(what);
  }

  TByteString Bytes(uint64_t count, const char* what) {
    // Checked before the allocation, so a damaged length cannot ask for more memory than the
    // stream could fill.
    if (count > static_cast<uint64_t>(std::max<int64_t>(0, FLimit - FPosition))) Damaged(what);
    TBytes bytes(static_cast<size_t>(count));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = Byte(what);
    TByteString s;
    if (!bytes.empty()) s.SetBytes(std::move(bytes));
    return s;
  }

 private:
  void Fill(const char* what) {
    // The caller has made sure that the position is below the limit, so at least one byte is asked
    // for. A read may deliver less than requested, hence the loop.
    int64_t n = std::min<int64_t>(4096, FLimit - FPosition);
    FBuffer.assign(static_cast<size_t>(n), 0);
    FStream->SetPosition(FPosition);
    int32_t done = 0;
    while (done < n) {
      int32_t got = FStream->Read(FBuffer.data(), static_cast<int32_t>(n) - 1, done, static_cast<int32_t>(n) - done);
      if (got <= 0) Damaged(what);
      done += got;
    }
    FBufferStart = FPosition;
  }

  TStream* FStream;
  int64_t FPosition;
  int64_t FLimit;
  std::vector<uint8_t> FBuffer;
  int64_t FBufferStart = 0;
};

int64_t StreamSize(TStream* stream) {
  int64_t size = stream->GetSize();
  if (size < 0) Damaged("the stream has no size");
  return size;
}

uint32_t ReadUInt32At(TStream* stream, int64_t position, int64_t limit) {
  if (position < 0 || position + 4 > limit) Damaged("a length lies outside the stream");
  stream->SetPosition(position);
  uint8_t b[4];
  if (stream->ReadBuf(b, 4) != 4) Damaged("a length cannot be read");
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

void AppendVarUInt(std::vector<uint8_t>& out, uint64_t value) {
  // Zero still writes one byte. The buffer version is used while a snapshot is being assembled.
  do {
    uint8_t b = value & 0x7F;
    value >>= 7;
    if (value) b |= 0x80;
    out.push_back(b);
  } while (value);
}

void AppendUInt32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void WriteAll(TStream* stream, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return;
  if (stream->WriteBuf(bytes.data(), static_cast<int32_t>(bytes.size())) != static_cast<int32_t>(bytes.size()))
    throw EStreamWriteError("The undo store cannot be written");
}

// A name's trailing decimal number: the prefix length and the value; false when the
// name does not end in digits or the number does not fit 32 bits.
bool TrailingNumber(const TByteString& name, int32_t& prefixLength, int64_t& number) {
  int32_t n = name.Length();
  int32_t i = n;
  while (i > 0 && name.ByteAt(i - 1) >= '0' && name.ByteAt(i - 1) <= '9') --i;
  if (i == n) return false;
  number = 0;
  // "Slide12" gives prefix length 5 and number 12. The check inside the loop stops a long row of
  // digits before the 64-bit value can overflow.
  for (int32_t k = i; k < n; ++k) {
    number = number * 10 + (name.ByteAt(k) - '0');
    if (number > INT32_MAX) return false;
  }
  prefixLength = i;
  return true;
}

// The name after prev in a run: prev's prefix and its number + 1; empty when prev
// cannot start a run.
TByteString NextInRun(const TByteString& prev) {
  int32_t prefixLength = 0;
  int64_t number = 0;
  // "Slide9" is followed by "Slide10". Leading zeros are not reproduced: after "Slide07" comes
  // "Slide8", so "Slide08" does not continue the run and is written in full. At the largest 32-bit
  // number the run ends, because TrailingNumber would refuse the next name.
  if (!TrailingNumber(prev, prefixLength, number) || number >= INT32_MAX) return TByteString();
  std::string text(prev.View().substr(0, static_cast<size_t>(prefixLength)));
  text += std::to_string(number + 1);
  return TByteString::FromBytes(text);
}

bool IsSectionOf(const TIniFile* tree, const TIniItem* item) {
  return item && item->Parent() == tree && item->Is<TIniSection>() && !item->Is<TIniFile>();
}

// Child position of the tree's first section (items before it stay in front).
int32_t FirstSectionPosition(const TIniFile* tree) {
  // Sections are placed from this position on; in a tree without sections it is the end.
  for (int32_t i = 0; i < tree->Count(); ++i)
    if (IsSectionOf(tree, tree->Item(i))) return i;
  return tree->Count();
}

std::u16string gUndoFolder;
std::mutex gUndoFolderLock;

}  // namespace

// ---- Stream numbers

bool WriteVarUInt(TStream* stream, uint64_t value) {
  // Larger values would need a tenth byte, while the readers of positions stop after nine.
  if (value > static_cast<uint64_t>(INT64_MAX)) return false;
  std::vector<uint8_t> bytes;
  AppendVarUInt(bytes, value);
  WriteAll(stream, bytes);
  return true;
}

uint64_t ReadVarUInt(TStream* stream, int64_t limit, int32_t maxBytes) {
  TLimitedReader reader(stream, stream->GetPosition(), std::min(limit, StreamSize(stream)));
  uint64_t value = reader.VarUInt(maxBytes, "a number runs past its end");
  // The reader has read ahead by up to a whole chunk, so the stream is set back to just behind the
  // number.
  stream->SetPosition(reader.Position());
  return value;
}

// ---- Name lists

void WriteSectionNames(TStream* stream, const std::vector<TByteString>& names) {
  std::vector<uint8_t> out;
  // The count comes first, then the names as length and bytes. Length 0 is an escape: a number
  // above zero after it continues the preceding name that many times, and 0 stands for an empty
  // name. "Slide1", "Slide2", "Slide3", "Main" become 4, 6 "Slide1", 0 2, 4 "Main".
  AppendVarUInt(out, names.size());
  uint64_t run = 0;
  auto closeRun = [&] {
    if (!run) return;
    out.push_back(0);
    AppendVarUInt(out, run);
    run = 0;
  };
  for (size_t i = 0; i < names.size(); ++i) {
    const TByteString& name = names[i];
    // The test for an empty name matters: NextInRun answers empty when there is no successor, and
    // an empty name would otherwise match it.
    if (i > 0 && !name.IsEmpty() && name.EqualsRange(NextInRun(names[i - 1]))) {
      ++run;
      continue;
    }
    // A pending run belongs before the name that ended it.
    closeRun();
    if (name.IsEmpty()) {
      out.push_back(0);
      out.push_back(0);
    } else {
      AppendVarUInt(out, static_cast<uint64_t>(name.Length()));
      out.insert(out.end(), name.Data(), name.Data() + name.Length());
    }
  }
  closeRun();
  WriteAll(stream, out);
}

std::vector<TByteString> ReadSectionNames(TStream* stream, int64_t limit, uint32_t maxCount) {
  TLimitedReader reader(stream, stream->GetPosition(), std::min(limit, StreamSize(stream)));
  uint64_t count = reader.VarUInt(4, "the name list is cut short");
  // maxCount is the number of sections in the state, so the reservation below stays within what
  // the record already accounts for.
  if (count > maxCount) Damaged("the name list is longer than its state");
  std::vector<TByteString> names;
  names.reserve(static_cast<size_t>(count));
  while (names.size() < count) {
    uint64_t length = reader.VarUInt(4, "the name list is cut short");
    if (length > 0) {
      names.push_back(reader.Bytes(length, "a section name runs past the end"));
      continue;
    }
    uint64_t run = reader.VarUInt(4, "the name list is cut short");
    if (run == 0) {
      names.emplace_back();
      continue;
    }
    // Cannot wrap: the loop condition keeps the list shorter than count here.
    if (run > count - names.size()) Damaged("a run of names is longer than the list");
    for (uint64_t k = 0; k < run; ++k) {
      TByteString next = names.empty() ? TByteString() : NextInRun(names.back());
      if (next.IsEmpty()) Damaged("a run of names follows a name without a number");
      names.push_back(next);
    }
  }
  stream->SetPosition(reader.Position());
  return names;
}

// ---- Records

TUndoRecord ReadUndoRecord(TStream* stream, int64_t snapshotEnd) {
  const int64_t size = StreamSize(stream);
  if (snapshotEnd < 8 || snapshotEnd > size) Damaged("the end of the log lies outside the stream");
  TUndoRecord record;
  // A snapshot is read from its end. Its last eight bytes are two little-endian lengths, first of
  // the record, then of the whole snapshot, and both include these eight bytes.
  uint32_t recordLength = ReadUInt32At(stream, snapshotEnd - 8, snapshotEnd);
  record.SnapshotLength = ReadUInt32At(stream, snapshotEnd - 4, snapshotEnd);
  // The record holds at least three numbers and both lengths; it lies inside its snapshot.
  if (recordLength < 11 || record.SnapshotLength < recordLength || record.SnapshotLength > snapshotEnd)
    Damaged("a snapshot length does not fit the stream");
  record.Start = snapshotEnd - recordLength;
  const int64_t recordEnd = snapshotEnd - 8;
  TLimitedReader reader(stream, record.Start, recordEnd);
  const char* cut = "a snapshot record is cut short";
  record.Step = static_cast<uint32_t>(reader.VarUInt(4, cut));
  uint64_t names = reader.VarUInt(9, cut);
  // 0 stands for a state without names. No real list can start there, because at least one section
  // block is written before the first one.
  if (names != 0 && names >= static_cast<uint64_t>(record.Start)) Damaged("the name list lies outside the stream");
  record.NamesPosition = static_cast<int64_t>(names);
  uint64_t count = reader.VarUInt(4, cut);
  // Every offset takes at least one byte of the record.
  if (count > static_cast<uint64_t>(recordEnd - reader.Position())) Damaged("a snapshot record is cut short");
  if (count > 0) {
    uint64_t base = reader.VarUInt(9, cut);
    record.Positions.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t offset = reader.VarUInt(9, cut);
      // A section block lies before the record that names it.
      if (base >= static_cast<uint64_t>(record.Start) || offset >= static_cast<uint64_t>(record.Start) - base)
        Damaged("a section lies outside the stream");
      record.Positions.push_back(static_cast<int64_t>(base + offset));
    }
  }
  return record;
}

// ---- Section lists

void TIniSectionList::Add(TIniList* section) { FItems.push_back(section); }

TIniList* TIniSectionList::FindByUndoId(const TByteString& id) {
  if (id.IsEmpty() || FItems.empty()) return nullptr;
  // The index is filled on demand and FIndexed remembers how far, so sections added after a lookup
  // are picked up by the next one. An id changed after its section was indexed goes unnoticed. Of
  // two sections with the same id the later one wins.
  for (; FIndexed < FItems.size(); ++FIndexed) {
    TByteString own = SectionUndoId(FItems[FIndexed]);
    if (!own.IsEmpty()) FIndex[Key(own)] = FItems[FIndexed];
  }
  auto it = FIndex.find(Key(id));
  return it == FIndex.end() ? nullptr : it->second;
}

TByteString SectionUndoId(const TIniList* section) {
  return TIniItem::GetValue(TIniList::FindValue(section, kUndoIdKey));
}

// ---- The store

TIniUndo::TIniUndo(TStream* stream, bool ownsStream) : FStream(stream), FOwnsStream(ownsStream) {}

// Frees the stream only when the store owns it; otherwise the caller keeps it.
void TIniUndo::Destroy() {
  FHash.clear();
  FItems.clear();
  FNames.clear();
  if (FOwnsStream) TRefObject::Free(std::exchange(FStream, nullptr));
  FStream = nullptr;
  TRefObject::Destroy();
}

// Empties the log and makes the tree as it stands state 0. FItems is cleared, so no section finds
// its old item and each gets a new id; FIdCounter runs on, so numbers handed out earlier do not
// return.
void TIniUndo::Reset() {
  if (!FStream || !FTree) return;
  FEndPosition = 0;
  FStream->SetPosition(0);
  FStream->SetSize(0);
  FItems.clear();
  FHash.clear();
  FRedoLengths.clear();
  FNames.clear();
  FNamesPosition = 0;
  FNamesChanged = true;
  FCurrentStep = -1;
  FStepCount = 0;
  TakeSnapshot(TIniSectionList());
}

TByteString TIniUndo::ItemUndoId(int32_t index) const {
  return index >= 0 && index < ItemCount() ? FItems[static_cast<size_t>(index)]->Id : TByteString();
}

int64_t TIniUndo::ItemPosition(int32_t index) const {
  return index >= 0 && index < ItemCount() ? FItems[static_cast<size_t>(index)]->Position : -1;
}

TByteString TIniUndo::NewUndoId() {
  ++FIdCounter;
  return TByteString::FromBytes(std::to_string(FIdCounter));
}

// FHash holds indexes into FItems and must be rebuilt whenever that list is replaced, or FindItem
// would answer the wrong item.
void TIniUndo::RebuildHash() {
  FHash.clear();
  for (size_t i = 0; i < FItems.size(); ++i)
    if (!FItems[i]->Id.IsEmpty()) FHash.emplace(Key(FItems[i]->Id), i);
}

TUndoItem* TIniUndo::FindItem(const TByteString& id) const {
  if (id.IsEmpty() || FItems.empty()) return nullptr;
  auto it = FHash.find(Key(id));
  return it == FHash.end() ? nullptr : FItems[it->second].get();
}

void TIniUndo::UpdateNames() {
  TSectionList* sections = FTree->Sections();
  const int32_t count = TObjectList::GetCount(sections);
  // FNamesChanged is set here but not cleared: it stays until WriteSnapshot has stored the list.
  // The Live pointers taken below are good for the snapshot in progress, not for later use after
  // the tree has changed.
  if (static_cast<int32_t>(FNames.size()) != count) FNamesChanged = true;
  FNames.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TNameEntry& entry = FNames[static_cast<size_t>(i)];
    TIniSection* live = sections->GetSection(i);
    if (!entry.Name.EqualsRange(live->Key())) {
      entry.Name = TByteString::FromBytes(live->Key().View());
      FNamesChanged = true;
    }
    entry.Live = live;
    entry.Changed = false;
  }
}

// Records the tree as a new state behind the current one and drops the later states. Sections
// edited in place must be listed in changed: any other section with a known id keeps its old item,
// and its edit would be missing from the state.
void TIniUndo::TakeSnapshot(const TIniSectionList& changed) {
  if (!FStream || !FTree) return;
  if (FCurrentStep == -1) {
    // The first state has no predecessor to write; it stays in memory until the next snapshot or
    // move.
    FEndPosition = 0;
  } else {
    // Filled lengths mean that the current state was reached by a move and already stands at the
    // end position. It is written again there, so its own blocks must be forgotten, while those of
    // earlier states stay valid.
    if (!FRedoLengths.empty()) {
      // The blocks beyond the end position are about to be overwritten.
      if (FNamesPosition >= FEndPosition) FNamesChanged = true;
      for (const TItemPtr& item : FItems)
        if (item->Position >= FEndPosition) item->Position = -1;
      FRedoLengths.clear();
    }
    FStream->SetPosition(FEndPosition);
    if (FStream->GetSize() > FEndPosition) FStream->SetSize(FEndPosition);
    // FItems and FNames still describe the state being left here, and so does FCurrentStep. They
    // may be updated only after this write.
    WriteSnapshot();
    FEndPosition = FStream->GetPosition();
  }
  ++FCurrentStep;
  FStepCount = FCurrentStep + 1;

  UpdateNames();
  std::unordered_map<const TIniList*, size_t> entryOf;
  for (size_t j = 0; j < FNames.size(); ++j) entryOf[FNames[j].Live] = j;
  for (int32_t i = 0; i < changed.GetCount(); ++i) {
    auto it = entryOf.find(changed.Item(i));
    if (it != entryOf.end()) FNames[it->second].Changed = true;
  }

  std::vector<TItemPtr> items(FNames.size());
  for (const TItemPtr& item : FItems) item->Used = false;
  for (size_t j = 0; j < FNames.size(); ++j) {
    TIniItem* idItem = FNames[j].Live->GetValue(kUndoIdKey);
    TByteString id = idItem->Value();
    TUndoItem* old = FindItem(id);
    // A section copied with its id (already taken by another) is new content.
    if (id.IsEmpty() || !old || old->Used || FNames[j].Changed) {
      // Changed content gets a new id. Restore depends on this, because it takes a live section
      // with the same id to have the same content.
      idItem->SetValue(NewUndoId());
      continue;
    }
    old->Used = true;
    items[j] = FItems[FHash.find(Key(id))->second];
  }
  for (size_t j = 0; j < items.size(); ++j) {
    if (items[j]) continue;
    auto item = std::make_shared<TUndoItem>();
    item->Section = MakeRef<TIniSection>(false);
    // The copy is made after the id was set on the live section, so the id is stored with the
    // content and can be read back from the stream.
    item->Section->Assign(FNames[j].Live);
    item->Id = SectionUndoId(item->Section.Get());
    item->Used = true;
    items[j] = item;
  }
  FItems = std::move(items);
  RebuildHash();
}

// Writes the state in FItems and FNames at the stream's position: new section blocks, the name
// list if it changed, then the record. With one of 100 sections changed that is one block and 100
// offsets. The snapshot is assembled in memory and written in one go.
void TIniUndo::WriteSnapshot() {
  const int64_t start = FStream->GetPosition();
  std::vector<uint8_t> out;
  std::vector<int64_t> positions(FItems.size());
  int64_t base = -1;
  for (size_t i = 0; i < FItems.size(); ++i) {
    TUndoItem* item = FItems[i].get();
    int64_t position = item->Position;
    if (position == -1) {
      Ref<TBytesTextSaver> saver = MakeRef<TBytesTextSaver>();
      item->Section->WriteChildren(saver.Get(), 0);
      TByteString text = saver->TakeByteString();
      // A position is absolute: where the snapshot starts plus what has been assembled so far.
      position = start + static_cast<int64_t>(out.size());
      AppendVarUInt(out, static_cast<uint64_t>(text.Length()));
      if (text.Length()) out.insert(out.end(), text.Data(), text.Data() + text.Length());
    }
    positions[i] = position;
    // Positions are stored relative to the lowest one to keep them short: 1000, 1040 and 1005
    // become base 1000 with offsets 0, 40 and 5.
    if (base == -1 || position < base) base = position;
  }
  int64_t namesPosition = FNamesPosition;
  if (FNamesChanged) {
    std::vector<TByteString> names;
    for (const TNameEntry& e : FNames) names.push_back(e.Name);
    namesPosition = 0;
    if (!names.empty()) {
      namesPosition = start + static_cast<int64_t>(out.size());
      TMemoryStream* block = Create<TMemoryStream>();
      Ref<TMemoryStream> keep = Ref<TMemoryStream>::Adopt(block);
      WriteSectionNames(block, names);
      out.insert(out.end(), block->Memory(), block->Memory() + block->GetSize());
    }
  }
  const size_t recordStart = out.size();
  AppendVarUInt(out, static_cast<uint64_t>(FCurrentStep));
  AppendVarUInt(out, static_cast<uint64_t>(namesPosition));
  AppendVarUInt(out, FItems.size());
  if (!FItems.empty()) {
    AppendVarUInt(out, static_cast<uint64_t>(base));
    for (int64_t p : positions) AppendVarUInt(out, static_cast<uint64_t>(p - base));
  }
  // With 120 bytes of blocks and names and 22 bytes of numbers, the record length is 142 + 8 - 120
  // = 30. After its four bytes are added, the snapshot length is 146 + 4 = 150.
  AppendUInt32(out, static_cast<uint32_t>(out.size() + 8 - recordStart));
  AppendUInt32(out, static_cast<uint32_t>(out.size() + 4));
  WriteAll(FStream, out);
  // Written in full: the positions count from now on.
  for (size_t i = 0; i < FItems.size(); ++i) FItems[i]->Position = positions[i];
  FNamesPosition = namesPosition;
  FNamesChanged = false;
}

bool TIniUndo::IsValidStep(int32_t step) const {
  // As an unsigned number a negative step is huge, so one comparison covers both ends.
  return FStream && FTree && static_cast<uint32_t>(step) < static_cast<uint32_t>(FStepCount);
}

bool TIniUndo::CanStep(bool forward) const {
  if (!FStream || !FTree) return false;
  return forward ? FCurrentStep + 1 < FStepCount : FCurrentStep > 0;
}

bool TIniUndo::Step(bool forward, const TIniSectionList& excluded) {
  if (!CanStep(forward)) return false;
  GoToStep(FCurrentStep + (forward ? 1 : -1), excluded);
  return true;
}

// Moves to another state and rebuilds the tree from it. FRedoLengths works as a stack: empty while
// the current state is not in the stream, otherwise the current snapshot's length on top and those
// of later states below it.
void TIniUndo::GoToStep(int32_t step, const TIniSectionList& excluded) {
  if (!IsValidStep(step)) return;
  if (step == FCurrentStep) {
    Restore(excluded);
    return;
  }
  if (FRedoLengths.empty()) {
    // The current state exists only in memory: write it, and stand before it as
    // after a move to it, so the store stays whole should reading fail below.
    FStream->SetPosition(FEndPosition);
    if (FStream->GetSize() > FEndPosition) FStream->SetSize(FEndPosition);
    WriteSnapshot();
    FRedoLengths.push_back(static_cast<uint32_t>(FStream->GetPosition() - FEndPosition));
  }
  // Worked out in locals and committed at the end, so a damaged stream leaves the
  // store and the tree as they were.
  std::vector<uint32_t> redo = FRedoLengths;
  int64_t end = FEndPosition + redo.back();
  // From here on end lies behind a snapshot and current counts the snapshots before it. From state
  // 5 to state 3, current starts at 6 and two lengths are walked back until it is 4, with end
  // behind snapshot 3.
  int32_t current = FCurrentStep + 1;
  redo.pop_back();
  const int64_t size = StreamSize(FStream);
  if (end > size) Damaged("the end of the log lies outside the stream");
  while (current > step + 1) {
    // The way back reads each length from the snapshot's last four bytes and pushes it, so that
    // the way forward can pop it again.
    uint32_t length = ReadUInt32At(FStream, end - 4, end);
    if (length < 11 || length > end) Damaged("a snapshot length does not fit the stream");
    redo.push_back(length);
    end -= length;
    --current;
  }
  while (current < step + 1) {
    if (redo.empty()) Damaged("a later state is missing");
    end += redo.back();
    redo.pop_back();
    ++current;
    if (end > size) Damaged("a later state lies outside the stream");
  }
  TUndoRecord record = ReadUndoRecord(FStream, end);
  if (record.Step != static_cast<uint32_t>(step)) Damaged("a snapshot record names another state");
  const uint32_t count = static_cast<uint32_t>(record.Positions.size());

  std::vector<TByteString> names;
  // An unchanged position means the same name list, which is already in memory. A move to position
  // 0 leaves names empty, which passes the count check below only for a state without sections.
  const bool namesMoved = record.NamesPosition != FNamesPosition;
  if (namesMoved && record.NamesPosition != 0) {
    FStream->SetPosition(record.NamesPosition);
    names = ReadSectionNames(FStream, record.Start, count);
  } else if (!namesMoved) {
    for (const TNameEntry& e : FNames) names.push_back(e.Name);
  }
  if (names.size() != count) Damaged("the name list does not match its state");

  // A section block shared by both states is recognised by its position, so its item is taken over
  // without being read again.
  std::unordered_map<int64_t, TItemPtr> byPosition;
  for (const TItemPtr& item : FItems)
    if (item->Position >= 0) byPosition[item->Position] = item;
  std::vector<TItemPtr> items(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto it = byPosition.find(record.Positions[i]);
    if (it != byPosition.end()) {
      items[i] = it->second;
      continue;
    }
    const int64_t position = record.Positions[i];
    FStream->SetPosition(position);
    uint64_t length = ReadVarUInt(FStream, record.Start, 9);
    // ReadVarUInt has left the stream at the first content byte, so this compares the length with
    // what remains before the record.
    if (length > static_cast<uint64_t>(record.Start - FStream->GetPosition()))
      Damaged("a section runs past the end of its snapshot");
    auto item = std::make_shared<TUndoItem>();
    item->Section = MakeRef<TIniSection>(false);
    if (!item->Section->ReadFromStream(FStream, static_cast<int64_t>(length))) Damaged("a section cannot be read");
    item->Position = position;
    item->Id = SectionUndoId(item->Section.Get());
    items[i] = item;
  }

  // Everything is read: commit.
  redo.push_back(record.SnapshotLength);
  FRedoLengths = std::move(redo);
  // The end position goes in front of the reached snapshot: a following TakeSnapshot writes this
  // state there again and cuts off what lies behind it.
  FEndPosition = end - record.SnapshotLength;
  FCurrentStep = step;
  if (namesMoved) {
    // The new entries have no Live pointer; UpdateNames fills it at the next snapshot.
    FNames.assign(names.size(), TNameEntry());
    for (size_t i = 0; i < names.size(); ++i) FNames[i].Name = names[i];
    FNamesPosition = record.NamesPosition;
  }
  FItems = std::move(items);
  RebuildHash();
  Restore(excluded);
}

// Makes the tree's sections match FItems and FNames. A live section whose id belongs to the state
// is kept as it is, without comparing content. Sections in excluded are not trusted this way and
// are replaced by the stored copy, which is how edits made since the last snapshot are undone.
void TIniUndo::Restore(const TIniSectionList& excluded) {
  TIniFile* tree = FTree;
  std::unordered_set<std::string> excludedIds;
  for (int32_t i = 0; i < excluded.GetCount(); ++i) {
    TByteString id = SectionUndoId(excluded.Item(i));
    if (!id.IsEmpty()) excludedIds.insert(Key(id));
  }
  std::unordered_map<std::string, TIniList*> live;
  TSectionList* sections = tree->Sections();
  for (int32_t i = 0; i < TObjectList::GetCount(sections); ++i) {
    TIniSection* s = sections->GetSection(i);
    TByteString id = SectionUndoId(s);
    if (id.IsEmpty() || excludedIds.count(Key(id))) continue;
    live.emplace(Key(id), s);
  }
  const int32_t first = FirstSectionPosition(tree);
  for (size_t j = 0; j < FItems.size(); ++j) {
    const TUndoItem* item = FItems[j].get();
    const TByteString& name = FNames[j].Name;
    const int32_t position = first + static_cast<int32_t>(j);
    auto it = live.find(Key(item->Id));
    TIniList* section = it == live.end() ? nullptr : it->second;
    if (section && section->Index() == position && section->Key().EqualsRange(name)) continue;
    if (section) {
      // The positions before this one are settled, so the section stands here or later and taking
      // it out does not shift them.
      tree->Extract(section->Index());
      live.erase(it);  // placed once
    } else {
      section = Create<TIniSection>(false);
      section->Assign(item->Section.Get());
    }
    if (!section->Key().EqualsRange(name)) {
      // A section standing at a later position under this name makes room.
      if (!name.IsEmpty()) {
        TIniList* holder = tree->FindSection(name.GetText());
        // Needed when names are exchanged: if "Slide1" and "Slide2" swap, the old "Slide1" gets a
        // temporary name while the other takes its place, and receives "Slide2" in its own turn.
        if (holder && holder != tree && holder != section && holder->Index() >= position) {
          TGUID g;
          CreateGuid(g);
          holder->SetName(GuidToText(g));
        }
      }
      section->SetNameBytes(TByteString::FromBytes(name.View()));
    }
    tree->Insert(position, section);
  }
  // What is left behind the placed sections does not belong to the state, the excluded originals
  // among it, and is freed from the end.
  const int32_t keep = first + static_cast<int32_t>(FItems.size());
  while (tree->Count() > keep) TRefObject::Free(tree->Extract(tree->Count() - 1));
}

// ---- Creating

std::u16string IniUndoFolder() {
  std::lock_guard<std::mutex> lock(gUndoFolderLock);
  return gUndoFolder;
}

TIniUndo* CreateIniUndo(bool inMemory) {
  TStream* stream = nullptr;
  if (inMemory) {
    stream = Create<TMemoryStream>();
  } else {
    std::u16string folder;
    {
      std::lock_guard<std::mutex> lock(gUndoFolderLock);
      // The temporary folder is made for the first store on disk and shared by later ones. The
      // copy is taken under the lock, and the file is opened outside it.
      if (gUndoFolder.empty()) gUndoFolder = CreateTempFolder(true);
      folder = gUndoFolder;
    }
    TGUID g;
    CreateGuid(g);
    stream = TFileStream::CreateAndOpen(folder + GuidToText(g) + u".dat", GENERIC_READ | GENERIC_WRITE, 0,
                                        CREATE_ALWAYS);
  }
  // The store owns the stream. Until its FTree is set, snapshots and moves do nothing.
  return Create<TIniUndo>(stream, true);
}

// ---- Numbered sections

void ApplyNumberedSections(TIniFile* tree, const std::u16string& prefix, int32_t first, int32_t oldLast,
                           const TIniSectionList& sections) {
  if (!tree) return;
  const int32_t count = sections.GetCount();
  auto nameOf = [&](int64_t number) { return prefix + Int64ToText(number); };
  std::vector<TIniList*> aside;  // taken out of the tree; ours until put back
  auto putAside = [&](TIniList* s) {
    tree->Extract(s->Index());
    s->SetNameBytes(TByteString());
    aside.push_back(s);
  };
  // Sections numbered beyond the new count are taken out first but kept, since the list may want
  // them under a lower number. With "Slide1" to "Slide3" holding ids a, b, c and the list a, c,
  // "Slide3" is put aside here, later takes the place and name of "Slide2", and b is freed at the
  // end. The 64-bit sum cannot overflow.
  for (int64_t number = static_cast<int64_t>(first) + count; number <= oldLast; ++number) {
    TIniList* s = tree->FindSection(nameOf(number));
    if (s && s != tree) putAside(s);
  }

  // The place for the next section to insert: the end of the tree until a numbered section is
  // found, then right behind the last one handled.
  int32_t position = tree->Count();
  bool indexed = false;
  std::unordered_map<std::string, TIniList*> byId;
  auto index = [&](TIniList* s) {
    TByteString id = SectionUndoId(s);
    if (s && !id.IsEmpty()) byId.emplace(Key(id), s);
  };
  for (int32_t i = 0; i < count; ++i) {
    const std::u16string name = nameOf(static_cast<int64_t>(first) + i);
    TIniList* live = tree->FindSection(name);
    if (live == tree) live = nullptr;
    TByteString id = SectionUndoId(sections.Item(i));
    if (live && !id.IsEmpty() && SectionUndoId(live).EqualsRange(id)) {
      position = live->Index() + 1;
      continue;
    }
    // The index is built at the first mismatch, so an unchanged list costs no search by id.
    // Sections with lower numbers already match and are left out.
    if (!indexed) {
      indexed = true;
      if (live) index(live);
      for (int64_t n = static_cast<int64_t>(first) + i + 1; n <= static_cast<int64_t>(first) + count - 1; ++n) {
        TIniList* s = tree->FindSection(nameOf(n));
        if (s && s != tree) index(s);
      }
      for (TIniList* s : aside) index(s);
    }
    if (live) {
      // The section in the way gives up its place to the right one. It stays in aside, because its
      // id may come up later in the list.
      position = live->Index();
      putAside(live);
    }
    TIniList* target = nullptr;
    if (!id.IsEmpty()) {
      auto it = byId.find(Key(id));
      if (it != byId.end()) target = it->second;
    }
    if (target && target->Parent() == tree) {
      int32_t at = target->Index();
      if (at != position) {
        tree->Extract(at);
        // Taking out an earlier item moves the rest down by one: from 3 to position 5, the
        // insertion goes to 4.
        if (at < position) --position;
        aside.push_back(target);  // held until inserted below
      }
    } else if (!target) {
      target = Create<TIniSection>(false);
      // A new section carries just the id; no content is copied from the list.
      if (!id.IsEmpty()) target->GetValue(kUndoIdKey)->SetValue(id);
      aside.push_back(target);
    }
    target->SetName(name);
    if (target->Parent() != tree) {
      tree->Insert(position, target);
      aside.erase(std::find(aside.begin(), aside.end(), target));
    }
    ++position;
  }
  // Nothing in the list claimed these sections.
  for (TIniList* s : aside) TRefObject::Free(s);
}

}  // namespace qv

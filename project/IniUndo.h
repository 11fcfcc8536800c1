// Snapshots of one INI tree, kept per section: every section carries an "undoid"
// naming its content, a state is the ordered list of section ids, and a section
// whose id did not change is stored once for all the states that share it. The
// states live in a stream (a temporary file in practice) as an append-only log
// read backwards; only the current state is held in memory.
//
// The store never compares contents: its owner passes the sections it changed to
// each snapshot, and a section that is not passed keeps its id.
//
// Everything read back from the stream is checked against the stream's size, so a
// damaged or truncated store (a full disk) raises EUndoStoreError instead of
// reading past its end; the tree is left as it was.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ByteString.h"
#include "core/Streams.h"

namespace qv {

class TIniFile;
class TIniList;

QV_EXCEPTION(EUndoStoreError, EStreamReadError)

// ---- Stream numbers --------------------------------------------------------------

// Unsigned LEB128 of 0 .. 2^63 - 1 (at most 9 bytes); false, writing nothing, above.
bool WriteVarUInt(TStream* stream, uint64_t value);
// Reads a number of at most maxBytes bytes (9 for 64-bit values, 4 for 32-bit ones)
// without reading at or past limit. EUndoStoreError when the stream ends first or
// the number is longer.
uint64_t ReadVarUInt(TStream* stream, int64_t limit, int32_t maxBytes = 9);

// ---- Section name lists ----------------------------------------------------------

// Writes count, then the names: a run of names that count up by one (Slide1,
// Slide2, …) as a zero byte and the run length, an empty name as two zero bytes.
// A name joins a run only when it is exactly the previous name's prefix followed by
// the decimal text of its number + 1, so the reader gives back what was written
// (Slide0009, Slide0010 are written in full).
void WriteSectionNames(TStream* stream, const std::vector<TByteString>& names);
// Reads a list written by WriteSectionNames; EUndoStoreError when it is damaged,
// ends at limit, or holds more than maxCount names.
std::vector<TByteString> ReadSectionNames(TStream* stream, int64_t limit, uint32_t maxCount);

// ---- Snapshot records --------------------------------------------------------------

struct TUndoRecord {
  uint32_t Step = 0;
  int64_t NamesPosition = 0;
  // Position of each section's block, in section order.
  std::vector<int64_t> Positions;
  int64_t Start = 0;           // first byte of the record
  uint32_t SnapshotLength = 0; // the whole snapshot, ending at the position read from
};
// The record of the snapshot that ends at snapshotEnd; EUndoStoreError when the
// lengths or positions do not fit the stream.
TUndoRecord ReadUndoRecord(TStream* stream, int64_t snapshotEnd);

// ---- Lists of sections -------------------------------------------------------------

// Sections of a tree (not owned) passed to a snapshot or a restore, findable by
// their "undoid".
class TIniSectionList {
 public:
  void Add(TIniList* section);
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  TIniList* Item(int32_t index) const { return FItems[static_cast<size_t>(index)]; }
  // nil for an empty id or an empty list; sections without an id are skipped.
  TIniList* FindByUndoId(const TByteString& id);

 private:
  std::vector<TIniList*> FItems;
  size_t FIndexed = 0;
  std::unordered_map<std::string, TIniList*> FIndex;
};

// The "undoid" of a section (empty without one).
TByteString SectionUndoId(const TIniList* section);

// ---- The store ---------------------------------------------------------------------

struct TUndoItem;

class TIniUndo : public TRefObject {
  QV_CLASS(TIniUndo, TRefObject)
 public:
  TIniUndo(TStream* stream, bool ownsStream);
  void Destroy() override;
  // Forgets every state and records the tree's present one as state 0.
  virtual void Reset();

  // The tracked tree (not owned).
  void SetTree(TIniFile* tree) { FTree = tree; }
  TIniFile* Tree() const { return FTree; }
  TStream* Stream() const { return FStream; }

  // Records the tree's present state as the new current state; the changed
  // sections get new ids. States after the current one are dropped.
  void TakeSnapshot(const TIniSectionList& changed);
  // Puts the tree into a recorded state. The excluded sections hold changes newer
  // than their id says and are replaced by the stored copy.
  void GoToStep(int32_t step, const TIniSectionList& excluded);
  bool CanStep(bool forward) const;
  bool Step(bool forward, const TIniSectionList& excluded);
  bool IsValidStep(int32_t step) const;

  int32_t StepCount() const { return FStepCount; }
  int32_t CurrentStep() const { return FCurrentStep; }
  int64_t EndPosition() const { return FEndPosition; }
  // The current state's sections: their ids and block positions (-1: not stored).
  int32_t ItemCount() const { return static_cast<int32_t>(FItems.size()); }
  TByteString ItemUndoId(int32_t index) const;
  int64_t ItemPosition(int32_t index) const;

 private:
  struct TNameEntry {
    TByteString Name;
    TIniList* Live = nullptr;
    bool Changed = false;
  };
  using TItemPtr = std::shared_ptr<TUndoItem>;

  TByteString NewUndoId();
  void UpdateNames();
  // Appends the current state at the stream position; positions are committed only
  // when everything was written.
  void WriteSnapshot();
  void Restore(const TIniSectionList& excluded);
  void RebuildHash();
  TUndoItem* FindItem(const TByteString& id) const;

  TStream* FStream = nullptr;
  bool FOwnsStream = false;
  int64_t FEndPosition = 0;
  std::vector<uint32_t> FRedoLengths;
  int64_t FIdCounter = 0;
  std::vector<TNameEntry> FNames;
  int64_t FNamesPosition = 0;
  bool FNamesChanged = false;
  std::vector<TItemPtr> FItems;
  std::unordered_map<std::string, size_t> FHash;  // undo id -> item index
  int32_t FStepCount = 0;
  int32_t FCurrentStep = -1;
  TIniFile* FTree = nullptr;
};

// A store owning its stream: memory, or a new "{GUID}.dat" file in the program's
// private temporary folder (made once per process). EFileError when the file
// cannot be made.
TIniUndo* CreateIniUndo(bool inMemory);
// The folder CreateIniUndo puts its files in ("" before the first file).
std::u16string IniUndoFolder();

// Makes the sections prefix + first, prefix + first + 1, … follow the order of the
// list (matched by undo id), renaming sections instead of copying them; sections
// numbered up to oldLast that the list no longer holds are deleted.
void ApplyNumberedSections(TIniFile* tree, const std::u16string& prefix, int32_t first, int32_t oldLast,
                           const TIniSectionList& sections);

}  // namespace qv

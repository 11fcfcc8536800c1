// The undo object a project document carries. Editors mark what they changed (a
// slide, [Main], a section by name) and ask for a snapshot; the undo reports every
// recorded change to its owner through the change callback. A new project has a
// TDumbUndo, which records nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

class TEvents;
class TFileStream;
class TIniFile;
class TIniSectionList;
class TIniUndo;
class TKroProject;

class TAbstractKroUndo : public TRefObject {
  QV_CLASS(TAbstractKroUndo, TRefObject)
 public:
  using TChangeCallback = TMethod<void(TAbstractKroUndo* undo, bool modified)>;

  // Sends event 0 to the hub and releases it.
  void Destroy() override;

  virtual int32_t GetStepCount();
  virtual void Snapshot() = 0;
  virtual void GoToStep(int32_t step) = 0;
  virtual bool Undo() { return false; }
  virtual bool Redo() { return false; }
  virtual void MarkSection(const std::u16string& name) = 0;
  virtual void MarkSlide(int32_t index) = 0;
  virtual void MarkAll() = 0;

  void MarkMain() { MainChanged = true; }
  // Snapshot, then event 1 to the hub; the store's current step (-1 without one).
  int32_t SnapshotAndNotify();
  // True when a handler took the event.
  bool NotifyHub(int32_t eventId);
  void ReportChange(bool modified);

  bool MainChanged = false;
  TIniUndo* Store = nullptr;  // nil here; owned by a recording undo
  TEvents* Hub = nullptr;     // one reference, released at clean-up
  TChangeCallback OnChange;
};

class TDumbUndo : public TAbstractKroUndo {
  QV_CLASS(TDumbUndo, TAbstractKroUndo)
 public:
  int32_t GetStepCount() override { return 0; }
  void Snapshot() override {}
  void GoToStep(int32_t) override {}
  void MarkSection(const std::u16string&) override {}
  void MarkSlide(int32_t) override {}
  void MarkAll() override {}
};

// Records the project's states in a temporary snapshot file. Before each snapshot the
// tree is brought in line with the slide list (sections renumbered by undo id, new
// slides' sections copied in, [Times] rewritten, kept full durations refitted, the clip
// store cleaned); after each restore the slides are bound to the restored sections and
// take their durations back from [Times].
class TKroUndo : public TAbstractKroUndo {
  QV_CLASS(TKroUndo, TAbstractKroUndo)
 public:
  using TStepCallback = TMethod<void(TKroUndo* undo, int32_t step)>;

  // The store is a temporary file tracking the project's tree (EFileError when it
  // cannot be made).
  explicit TKroUndo(TKroProject* project);
  void Destroy() override;

  void Snapshot() override;
  void GoToStep(int32_t step) override;
  bool Undo() override;
  bool Redo() override;
  void MarkSection(const std::u16string& name) override;
  void MarkSlide(int32_t index) override;
  void MarkAll() override;

  TKroProject* Project() const { return FProject; }
  const std::vector<std::u16string>& MarkedNames() const { return FMarkedNames; }
  bool SlidesBound() const { return FSlidesBound; }
  TStepCallback OnStep;

 private:
  void RefitDurations();
  void RenumberSections();
  void BindSlides();
  // The sections of marked slides, [Main] when changed and the marked names' sections.
  void CollectMarked(TIniSectionList& list);
  void ClearMarks();
  void RestoreProject();

  TKroProject* FProject;                   // not referenced
  std::vector<std::u16string> FMarkedNames;  // sorted
  bool FSlidesBound = false;
};

// ---- Auto-recovery

// Writes a copy of the project tree, marked as recovered, into its recovery file at
// most once every seven minutes (at once when forced), while the program option
// ":Main:sav_autorecovery:1" is set.
class TAutoRecoveryWriter : public TRefObject {
  QV_CLASS(TAutoRecoveryWriter, TRefObject)
 public:
  using TClock = uint32_t (*)();
  explicit TAutoRecoveryWriter(const std::u16string& fileName) : FileName(fileName) {}
  void Destroy() override;

  // True when a copy was written. Stream errors pass to the caller.
  bool SaveIfDue(TIniFile* tree, bool force);

  std::u16string FileName;          // the recovery file
  std::u16string OriginalFileName;  // written as "OriginalFN"
  uint32_t LastSave = 0;            // 0 before the first call
  TClock Clock = nullptr;           // the millisecond clock when set; tests put their own in

 private:
  TFileStream* FStream = nullptr;  // opened on the first save
};

constexpr uint32_t kAutoRecoveryIntervalMs = 420000;

// The process-wide writer the project's change handler calls (nil: none; the
// converter installs none). The slot owns it; installing another frees the previous one.
TAutoRecoveryWriter* AutoRecoveryWriter();
void SetAutoRecoveryWriter(TAutoRecoveryWriter* writer);
// The installed writer's SaveIfDue; false without one.
bool SaveRecoveryIfDue(TIniFile* tree, bool force);

}  // namespace qv

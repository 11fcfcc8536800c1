/*
 * Turns the editors' marks into recorded steps of a project tree, brings the slide list back after
 * a step, and writes timed recovery copies. Marks gather on the slides, in a flag for [Main] and
 * in a list of names until Snapshot makes the tree match the slides and hands the marked sections
 * to the store. Undo, Redo and GoToStep run the other way: the store changes the tree, then
 * RestoreProject rebinds the slides to it. Both directions drop the marks and report to the owner.
 * The recovery writer works apart from the undo, on its own copy of the tree.
 */
#include "project/KroUndo.h"

#include <algorithm>
#include <climits>

#include "core/Events.h"
#include "core/FileAPI.h"
#include "core/FileStreams.h"
#include "core/SysUtils.h"
#include "data/IniFile.h"
#include "project/IniUndo.h"
#include "project/KroProject.h"
#include "project/Slides.h"
#include "scene/EffectStore.h"
#include "scene/TreeUtils.h"

namespace qv {

namespace {

// Key inside a slide's section that ties it to the UndoId of its TSlide, whatever number the
// section has.
const std::u16string kUndoId = u"undoid";

std::u16string SlideSectionName(int32_t index) { return u"Slide" + IntToText(index + 1); }

int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

void RemoveValue(TIniList* section, const std::u16string& key) {
  if (!section) return;
  if (TIniItem* item = section->FindValue(key)) TRefObject::Free(section->Extract(item->Index()));
}

uint32_t SystemClock() { return static_cast<uint32_t>(GetClockMs()); }

TAutoRecoveryWriter* gRecoveryWriter = nullptr;

}  // namespace

void TAbstractKroUndo::Destroy() {
  // Hub is emptied before event 0 goes out, so a handler that calls NotifyHub meanwhile gets
  // false.
  if (TEvents* hub = std::exchange(Hub, nullptr)) {
    hub->Notify(0, 0);
    hub->Free();
  }
  OnChange = TChangeCallback();
  TRefObject::Destroy();
}

int32_t TAbstractKroUndo::GetStepCount() { return Store ? Store->StepCount() : 0; }

int32_t TAbstractKroUndo::SnapshotAndNotify() {
  Snapshot();
  NotifyHub(1);
  return Store ? Store->CurrentStep() : -1;
}

bool TAbstractKroUndo::NotifyHub(int32_t eventId) { return Hub && Hub->Notify(eventId, 0); }

void TAbstractKroUndo::ReportChange(bool modified) {
  if (OnChange) OnChange(this, modified);
}

// ================================================================ TKroUndo

TKroUndo::TKroUndo(TKroProject* project) : FProject(project) {
  Store = CreateIniUndo(false);
  Store->SetTree(project ? project->Tree() : nullptr);
}

void TKroUndo::Destroy() {
  TRefObject::Free(std::exchange(Store, nullptr));
  FMarkedNames.clear();
  TAbstractKroUndo::Destroy();
}

// The list stays sorted and without duplicates, so marking a name twice has no further effect.
void TKroUndo::MarkSection(const std::u16string& name) {
  auto at = std::lower_bound(FMarkedNames.begin(), FMarkedNames.end(), name);
  if (at == FMarkedNames.end() || *at != name) FMarkedNames.insert(at, name);
}

void TKroUndo::MarkSlide(int32_t index) {
  if (!FProject) return;
  if (TSlide* slide = FProject->Slides()->GetItem(index)) slide->Marked = true;
}

void TKroUndo::MarkAll() {
  if (!FProject) return;
  for (int32_t i = 0; i < FProject->Slides()->GetCount(); ++i) MarkSlide(i);
}

// Compares each slide with the lengths noted by the previous call, then notes the current ones. A
// duration edited since then is left alone and becomes the new base. Refitted slides are marked,
// so this must run before CollectMarked.
void TKroUndo::RefitDurations() {
  TSlides* slides = FProject->Slides();
  const int32_t count = slides->GetCount();
  std::vector<int32_t> refitted;
  for (int32_t i = 0; i < count; ++i) {
    TSlide* slide = slides->GetItem(i);
    const int32_t next = i + 1 < count ? slides->GetItem(i + 1)->GetTransitionTime() : 0;
    const int32_t own = slide->GetTransitionTime();
    // A slide keeping its full length absorbs a change of the transition into the next one.
    if (slide->GetKeepDuration() && slide->GetDuration() == slide->FirstDuration.Duration &&
        static_cast<int64_t>(slide->GetDuration()) + next != slide->FirstDuration.FullDuration) {
      // With a noted duration of 5000 and a full length of 6000, a next transition grown from 1000
      // to 2000 gives 6000 - 2000 = 4000. The result is never shorter than the slide's own
      // transition.
      slide->SetDuration(std::max(own, Clamp32(static_cast<int64_t>(slide->FirstDuration.FullDuration) - next)));
      refitted.push_back(i);
    }
    slide->FirstDuration = {slide->GetDuration(), Clamp32(static_cast<int64_t>(slide->GetDuration()) + next), own};
  }
  for (int32_t i : refitted) MarkSlide(i);
}

// Must run before StoreTimes, because it needs the old slide count from [Times]. A section still
// owned by its slide loses any undo id it carries; a section in the tree gets its slide's id
// written back.
void TKroUndo::RenumberSections() {
  TIniFile* tree = FProject->Tree();
  TSlides* slides = FProject->Slides();
  TIniSectionList sections;
  for (int32_t i = 0; i < slides->GetCount(); ++i) {
    TSlide* slide = slides->GetItem(i);
    TIniList* section = slide->GetSection();
    if (!section) continue;
    if (slide->OwnsSection())
      RemoveValue(section, kUndoId);
    else
      section->GetValue(kUndoId)->SetValue(slide->UndoId);
    sections.Add(section);
  }
  ApplyNumberedSections(tree, u"Slide", 1, tree->ReadInteger(u"Times", u"opt_slidescount", 0), sections);
}

// With 5 slides and a count of 3 the list is emptied and rebuilt; with 2 slides and a count of 3
// both objects are reused and one is added. The ids read here are what the next RenumberSections
// writes back.
void TKroUndo::BindSlides() {
  TIniFile* tree = FProject->Tree();
  TSlides* slides = FProject->Slides();
  const int32_t n = std::max(0, tree->ReadInteger(u"Times", u"opt_slidescount", 0));
  if (slides->GetCount() > n) slides->Clear(true, false);
  for (int32_t i = 0; i < n; ++i) {
    TSlide* slide = slides->GetItem(i);
    if (!slide) slide = slides->AddNew();
    TIniList* section = tree->GetSection(SlideSectionName(i));
    slide->SetSection(section);
    slide->UndoId = SectionUndoId(section);
  }
  FSlidesBound = true;
}

// Slide sections are looked up by current position, so in Snapshot this has to follow the
// renumbering. Marks whose section is not in the tree are skipped.
void TKroUndo::CollectMarked(TIniSectionList& list) {
  TIniFile* tree = FProject->Tree();
  TSlides* slides = FProject->Slides();
  for (int32_t i = 0; i < slides->GetCount(); ++i)
    if (slides->GetItem(i)->Marked)
      if (TIniList* s = tree->FindSection(SlideSectionName(i))) list.Add(s);
  if (MainChanged)
    if (TIniList* s = tree->FindSection(u"Main")) list.Add(s);
  for (const std::u16string& name : FMarkedNames)
    if (TIniList* s = name.empty() ? nullptr : tree->FindSection(name)) list.Add(s);
}

void TKroUndo::ClearMarks() {
  TSlides* slides = FProject->Slides();
  for (int32_t i = 0; i < slides->GetCount(); ++i) slides->GetItem(i)->Marked = false;
  MainChanged = false;
  FMarkedNames.clear();
}

void TKroUndo::Snapshot() {
  if (!FProject || !Store) return;
  TIniFile* tree = FProject->Tree();
  TSlides* slides = FProject->Slides();
  if (CleanProjectClipStore(FProject)) MarkSection(u"Tracks");
  RefitDurations();
  // Before the first BindSlides the slides have not yet taken their ids from the tree, so there is
  // nothing to renumber by.
  if (FSlidesBound) RenumberSections();
  for (int32_t i = 0; i < slides->GetCount(); ++i) {
    TSlide* slide = slides->GetItem(i);
    // Copies go to the numbered places settled above; BindSlides later points the slides at these
    // tree sections.
    if (slide->OwnsSection() && slide->GetSection()) tree->GetSection(SlideSectionName(i))->Assign(slide->GetSection());
  }
  slides->StoreTimes(tree);

  TIniSectionList changed;
  CollectMarked(changed);
  if (TIniList* times = tree->FindSection(u"Times")) changed.Add(times);
  // Kept because ClearMarks resets the flag before ReportChange needs it.
  const bool mainChanged = MainChanged;
  ClearMarks();
  Store->TakeSnapshot(changed);
  BindSlides();
  ReportChange(mainChanged);
}

// Restoring stays set through both callbacks, so handlers can tell a restore from an edit.
void TKroUndo::RestoreProject() {
  FProject->Restoring = true;
  if (TKROEffectManager* effects = FProject->EffectManager()) effects->ClearCache();
  BindSlides();
  TIniFile* tree = FProject->Tree();
  TSlides* slides = FProject->Slides();
  const int32_t n = std::min(tree->ReadInteger(u"Times", u"opt_slidescount", 0), slides->GetCount());
  int64_t previous = 0;
  for (int32_t i = 1; i <= n; ++i) {
    // The stored values are end positions, so a duration is the difference of neighbours: 5000 and
    // 12000 give 5000 and 7000.
    const int64_t end = tree->ReadInteger(u"Times", u"opt_synchpos" + IntToText(i), 0);
    slides->GetItem(i - 1)->SetDuration(Clamp32(end - previous));
    previous = end;
  }
  ClearMarks();
  ReportChange(true);
  if (OnStep) OnStep(this, Store->CurrentStep());
  FProject->Restoring = false;
}

// Marks not yet recorded go to the store along with the step. An invalid step returns early and
// leaves them in place.
void TKroUndo::GoToStep(int32_t step) {
  if (!FProject || !Store || !Store->IsValidStep(step)) return;
  TIniSectionList unrecorded;
  CollectMarked(unrecorded);
  Store->GoToStep(step, unrecorded);
  RestoreProject();
}

bool TKroUndo::Undo() {
  if (!FProject || !Store || !Store->Step(false, TIniSectionList())) return false;
  RestoreProject();
  return true;
}

bool TKroUndo::Redo() {
  if (!FProject || !Store || !Store->Step(true, TIniSectionList())) return false;
  RestoreProject();
  return true;
}

// ================================================================ Auto-recovery

void TAutoRecoveryWriter::Destroy() {
  TRefObject::Free(std::exchange(FStream, nullptr));
  TRefObject::Destroy();
}

bool TAutoRecoveryWriter::SaveIfDue(TIniFile* tree, bool force) {
  if (!tree || !ProgramOptionSet(u":Main:sav_autorecovery:1")) return false;
  const uint32_t now = Clock ? Clock() : SystemClock();
  // The first call only starts the interval, so an unforced save cannot happen on it.
  if (LastSave == 0) LastSave = now;
  // Unsigned subtraction survives the clock's wrap: from 4294967000 to 500 is 796 ms.
  if (!force && static_cast<uint32_t>(now - LastSave) <= kAutoRecoveryIntervalMs) return false;
  LastSave = now;
  // The recovery values go into a copy, so they never reach the live project.
  Ref<TIniFile> copy = MakeRef<TIniFile>();
  copy->Assign(tree);
  copy->WriteBool(u"RecoveryData", u"IsRecoveredProject", true);
  copy->WriteString(u"RecoveryData", u"OriginalFN", OriginalFileName);
  if (!FStream)
    FStream = TFileStream::CreateAndOpen(FileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  FStream->SetPosition(0);
  copy->SaveToStream(FStream, true);
  // Cuts off the tail left when the previous copy was longer, since the same open stream is
  // rewritten from the start.
  FStream->SetSize(FStream->GetPosition());
  return true;
}

TAutoRecoveryWriter* AutoRecoveryWriter() { return gRecoveryWriter; }

void SetAutoRecoveryWriter(TAutoRecoveryWriter* writer) {
  TAutoRecoveryWriter* previous = std::exchange(gRecoveryWriter, writer);
  // Installing the current writer again must not free it.
  if (previous != writer) TRefObject::Free(previous);
}

bool SaveRecoveryIfDue(TIniFile* tree, bool force) {
  return gRecoveryWriter && gRecoveryWriter->SaveIfDue(tree, force);
}

}  // namespace qv

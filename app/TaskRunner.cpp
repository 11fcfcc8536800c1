#include "app/TaskRunner.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "app/TaskJob.h"
#include "core/FileInfo.h"
#include "core/FolderMonitor.h"
#include "core/List.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/TempFolders.h"
#include "core/UString.h"
#include "data/Translate.h"
#include "encoding/AfterJobCommands.h"
#include "encoding/EncodeJob.h"
#include "encoding/EncoderRun.h"
#include "encoding/OutputNaming.h"
#include "encoding/TaskData.h"
#include "media/OpenedClips.h"
#include "shell/Application.h"

namespace qv {

namespace {

// Rank of a task state in the list: skipped, waiting, finished.
int StateRank(uint8_t state) { return state == kJobSkipped ? 0 : state == kJobWaiting ? 1 : 2; }

// The project's file name from its clip's: control characters never reach a line.
std::u16string ProjectName(const std::u16string& clip) {
  std::u16string name = ChangeFileExt(ExtractFileName(clip.empty() ? u"project" : clip), u".kro");
  for (char16_t& c : name)
    if (c < 32 || c == 127) c = u'_';
  return name;
}

}  // namespace

// ---- The panel's part ----------------------------------------------------------

TTaskPanelRunner::TTaskPanelRunner(const std::u16string& presetFolder) : FPresetFolder(presetFolder) {
  ProjectBuilder = TProjectBuilder::Bind<&TTaskPanelRunner::DefaultBuilder>(this);
}

void TTaskPanelRunner::Destroy() {
  ReleaseRun();
  DropPrepared();
  FShown = nullptr;
  TRefObject::Destroy();
}

bool TTaskPanelRunner::DefaultBuilder(TTaskData* task, const std::u16string& path, int32_t job, TSize& frameSize,
                                      std::u16string& error) {
  return BuildJobProject(task, FPresetFolder, path, job, frameSize, error);
}

namespace {

// The file's bytes; empty when it cannot be read.
std::string TaskDataBytes(const TTaskData* task) {
  std::ifstream in(PathToSystem(task->FileName()), std::ios::binary);
  if (!in) return std::string();
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

double TaskRowProgress(const TTaskData* task, double jobPercent) {
  if (!task) return 0;
  double total = 0, done = 0;
  bool runningSeen = false;
  for (int32_t j = 0; j < task->GetJobCount(); ++j) {
    const double duration = std::max(0, task->GetItemDuration(j));
    total += duration;
    const uint8_t state = task->GetJobState(j);
    if (state == kJobFinished) {
      done += duration;
    } else if (!runningSeen) {
      runningSeen = true;
      done += std::round(duration * std::clamp(jobPercent, 0.0, 100.0) / 100.0);
    }
  }
  // No duration at all (no "time", an unreadable clip): nothing to divide by.
  if (total <= 0) return 0;
  return std::min(100.0, done / total * 100.0);
}

void TTaskPanelRunner::ReleaseRun() {
  if (!FRun) return;
  Ref<TEncoderRun> run = std::move(FRun);
  run->OwnerNotify = TEncoderRun::TOwnerNotify();
  run->OnItemStarted = TEncoderRun::TItemStarted();
  run->OnItemEnded = TEncoderRun::TItemEnded();
  FJob = -1;
  FJobTask.clear();
  FJobTaskData.clear();
}

bool TTaskPanelRunner::JobRunning() const { return FRun && !FRun->IsDone(); }

TTaskData* TTaskPanelRunner::FindActive() {
  if (ActiveTask.empty() || !OnFindTask) return nullptr;
  return OnFindTask(ActiveTask);
}

bool TTaskPanelRunner::CheckJobOutput(TTaskData* task, int32_t job, std::u16string& error) {
  const std::u16string output = task->JobOutput(job);
  if (output.empty())
    error = u"The task names no output for job " + IntToText(job + 1) + u": " + task->FileName();
  else if (!IsParamLineSafeName(output))
    error = u"The task's output name holds a control character: \"" + output + u"\"";
  else if (output[0] != u'/')
    error = u"The task's output name is not a full path: \"" + output + u"\"";
  return error.empty();
}

bool TTaskPanelRunner::CheckTaskClips(TTaskData* task, const std::u16string& output, std::u16string& error) {
  // No job writes over a clip that another job of its task has still to read.
  std::vector<std::u16string> clips;
  for (int32_t i = 0; i < task->Items->GetCount(); ++i) clips.push_back(task->Items->GetString(i));
  error = CheckTaskInputs(output, clips);
  return error.empty();
}

void TTaskPanelRunner::DropPrepared() {
  TPrepared prepared = std::exchange(FPrepared, TPrepared());
  if (prepared.Job < 0) return;
  try {
    if (FileExists(prepared.Path)) ForceDeleteFile(prepared.Path);
    const std::u16string folder = ExtractFileDir(prepared.Path);
    if (IsInTempRoot(folder) && DirectoryExists(folder)) DeleteFolder(folder);
  } catch (const std::exception&) {
    // Left for the temporary root's clean-up.
  }
  // The clips the build opened for the job; no job runs now that could be waiting for
  // a source of its own build.
  ReleaseOpenedClips(nullptr);
}

void TTaskPanelRunner::PrepareNext() {
  FPrepareTried = true;
  Ref<TTaskData> task(FindActive());
  if (!task || task->Name != FJobTask || FJob < 0 || task->GetTaskState() != kJobWaiting) return;
  int32_t job = -1;
  for (int32_t j = FJob + 1; j < task->GetJobCount() && job < 0; ++j)
    if (task->GetJobState(j) == kJobWaiting) job = j;
  std::u16string error;
  if (job < 0 || !CheckJobOutput(task.Get(), job, error) || !ProjectBuilder) return;
  NoteJobTime("preparing the next job");
  FPrepared.Task = task->Name;
  FPrepared.Job = job;
  FPrepared.TaskData = TaskDataBytes(task.Get());
  // A build that fails is done again at the job's start, which reports it.
  if (!BuildProject(task.Get(), job, FPrepared.Path, FPrepared.FrameSize, error)) DropPrepared();
  NoteJobTime("next job prepared");
}

bool TTaskPanelRunner::BuildProject(TTaskData* task, int32_t job, std::u16string& path, TSize& frameSize,
                                    std::u16string& error) {
  try {
    path = CreateTempFolder(true, true) + ProjectName(task->JobClip(job));
  } catch (const std::exception& e) {
    error = u"No temporary folder can be made: " + UTF8ToUnicode(e.what());
    return false;
  }
  return ProjectBuilder && ProjectBuilder(task, path, job, frameSize, error);
}

bool TTaskPanelRunner::StartNext(bool restart) {
  // A preparation serves only the start that follows it: any other way out drops it.
  struct TDropGuard {
    TTaskPanelRunner* Panel;
    ~TDropGuard() { Panel->DropPrepared(); }
  } dropGuard{this};
  if (FPaused || Closing) return false;
  Ref<TTaskPanelRunner> keep(this);
  // A job still running ends with its run, and stays waiting.
  ReleaseRun();
  if (restart) {
    if (!FShown) return false;
    if (FShown->GetTaskState() == kJobFinished) {
      std::vector<std::u16string> existing;
      for (int32_t j = 0; j < FShown->GetJobCount(); ++j) {
        const std::u16string output = FShown->JobOutput(j);
        if (!output.empty() && FileExists(output)) existing.push_back(output);
      }
      if (!existing.empty() && OnOverwriteQuestion) {
        std::u16string text = Translate(u"Messages", u"OutputFileExists",
                                        u"?Output video file already exists. Do you want to overwrite this file(-s)?");
        text += u"\r\n\r\n";
        for (size_t i = 0; i < existing.size() && i < 5; ++i) text += ExtractFileName(existing[i]) + u"\r\n";
        if (existing.size() > 5)
          text += u"...";
        else
          text.resize(text.size() - 2);
        if (!OnOverwriteQuestion(text)) return false;
      }
    }
    for (int32_t j = 0; j < FShown->GetJobCount(); ++j) FShown->SetJobState(j, kJobWaiting);
    ActiveTask = FShown->Name;
  }
  Ref<TTaskData> task(FindActive());
  if (!task) {
    // The task is gone (deleted, or it cannot be read): nothing runs for it, and the
    // runner is free for the next task.
    ActiveTask.clear();
    return false;
  }
  if (task->GetTaskState() != kJobWaiting) return false;

  int32_t job = -1;
  for (int32_t j = 0; j < task->GetJobCount() && job < 0; ++j)
    if (task->GetJobState(j) == kJobWaiting) job = j;
  if (job < 0) return false;
  FJob = job;
  FJobTask = task->Name;
  FPrepareTried = false;

  std::u16string error, path;
  const std::u16string output = task->JobOutput(job);
  TSize frameSize;
  bool ok = CheckJobOutput(task.Get(), job, error) && CheckTaskClips(task.Get(), output, error);
  NoteJobTime("next job begins");
  if (ok && FPrepared.Job == job && FPrepared.Task == task->Name) {
    // Prepared while the job before it drained, from the same "TaskData".
    const TPrepared prepared = std::exchange(FPrepared, TPrepared());
    path = prepared.Path;
    frameSize = prepared.FrameSize;
  } else {
    // Dropped before the build: dropping lets go of the clips left opened.
    DropPrepared();
    if (ok) ok = BuildProject(task.Get(), job, path, frameSize, error);
  }
  NoteJobTime("project built");
  if (!ok) {
    if (error.empty()) error = u"The job's project could not be built.";
    if (OnJobStarted) OnJobStarted(this, task.Get(), job, false, error);
    RecordJob(task.Get(), job, false, error);
    FJob = -1;
    ActiveTask.clear();
    if (OnTaskFinished) OnTaskFinished(this, task.Get());
    return false;
  }

  const TParamLineFields fields = task->JobFields(path, job, frameSize);
  Ref<TEncoderRun> run = MakeRef<TEncoderRun>();
  run->MinTickMs = RunTickMs;
  run->Waker = Waker;
  run->OwnerNotify = TEncoderRun::TOwnerNotify::Bind<&TTaskPanelRunner::EncoderDone>(this);
  run->SetEmbedded();
  FRun = run;
  ++FRunStarts;
  FJobTaskData = TaskDataBytes(task.Get());
  FLastReport = GetClockMs();
  if (OnJobStarted) OnJobStarted(this, task.Get(), job, true, output);
  run->Start(fields);
  NoteJobTime("job started");
  return FRun == run;
}

void TTaskPanelRunner::EncoderDone(bool closing) {
  NoteJobTime("end noticed");
  // A close asked by the user ends the process; nothing is recorded.
  if (closing) return;
  JobEnded(FRun && FRun->Success());
}

void TTaskPanelRunner::RecordJob(TTaskData* task, int32_t job, bool success, const std::u16string& text,
                                 bool cancelled) {
  LastJobCancelled = cancelled;
  if (success)
    ++Succeeded;
  else if (cancelled)
    ++Cancelled;
  else
    ++Failed;
  if (task && job >= 0 && job < task->GetJobCount()) {
    if (FRun) {
      task->FPS = FRun->GetFPS();
      task->TimeElapsed = static_cast<int32_t>(std::min<uint32_t>(FRun->GetElapsed(), 2147483647u));
    }
    if (cancelled)
      task->SetJobCancelled(job);
    else if (success)
      task->SetJobState(job, kJobFinished);
    else
      task->SetJobFailed(job, text.empty() ? std::u16string(u"The job failed for a reason not known.") : text);
  }
  if (OnJobEnded) OnJobEnded(this, task, job, success, text);
}

void TTaskPanelRunner::JobEnded(bool success) {
  Ref<TTaskPanelRunner> keep(this);
  Ref<TTaskData> task(FindActive());
  // What was prepared follows the job only after a success, from the same "TaskData".
  if (FPrepared.Job >= 0 && (!success || !task || TaskDataBytes(task.Get()) != FPrepared.TaskData))
    DropPrepared();
  int32_t job = FJob;
  if (task && (job < 0 || job >= task->GetJobCount() || task->GetJobState(job) != kJobWaiting)) {
    job = -1;
    for (int32_t j = 0; j < task->GetJobCount() && job < 0; ++j)
      if (task->GetJobState(j) == kJobWaiting) job = j;
  }
  const std::string taskData = task && job >= 0 && !FJobTaskData.empty() ? TaskDataBytes(task.Get()) : std::string();
  if (!taskData.empty() && taskData != FJobTaskData) {
    // The task was rewritten while the job ran: what the job made follows the old
    // description, so the job is not recorded and runs again from the new one.
    if (task->TaskDataChanged()) {
      task->Load();
      task->ReadTaskDataInfo();
    }
    LastJobCancelled = false;
    if (OnJobEnded) OnJobEnded(this, task.Get(), job, false, u"The task was changed while the job ran; it runs again.");
    const uint32_t starts = FRunStarts;
    if (StartNext(false) || FRunStarts != starts) return;
    ActiveTask.clear();
    if (OnTaskFinished) OnTaskFinished(this, task.Get());
    return;
  }
  std::u16string text;
  bool cancelled = !success && FRun && FRun->Cancelled();
  if (FRun) text = success ? FRun->CurrentOutput() : cancelled ? std::u16string(u"Cancelled.") : FRun->ErrorText();
  RecordJob(task.Get(), job, success, text, cancelled);
  bool started = false;
  const uint32_t starts = FRunStarts;
  if (task && success) started = StartNext(false);
  // A next job that failed at its start has ended the task itself.
  if (!started && FRunStarts == starts) {
    ActiveTask.clear();
    if (OnTaskFinished) OnTaskFinished(this, task.Get());
  }
}

void TTaskPanelRunner::SetPaused(bool paused) {
  FPaused = paused;
  if (FRun && !FRun->IsDone()) FRun->SetPaused(paused);
}

void TTaskPanelRunner::ShowTask(TTaskData* task) {
  FShown = Ref<TTaskData>(task);
  if (ActiveTask.empty() && task && task->GetTaskState() == kJobWaiting) {
    ActiveTask = task->Name;
    StartNext(false);
  }
}

void TTaskPanelRunner::StopJob() {
  DropPrepared();
  Ref<TEncoderRun> run = FRun;
  if (run && !run->IsDone()) run->Cancel();
}

void TTaskPanelRunner::Tick() {
  if (!FRun) return;
  Ref<TTaskPanelRunner> keep(this);
  Ref<TEncoderRun> run = FRun;
  run->Tick();
  // The job's last frame is out and the encoder drains: the next job gets ready.
  if (PrepareAhead && !FPrepareTried && FRun == run && !run->IsDone() && !FPaused && !Closing && run->Job() &&
      run->ItemCount() == 1 && run->Job()->IsDone() && !run->Job()->IsFinished())
    PrepareNext();
  int64_t now = GetClockMs();
  if (now - FLastReport > 400) {
    FLastReport = now;
    if (OnProgress) OnProgress(this);
  }
}

// ---- The task list's part ------------------------------------------------------

TTaskListRunner::TTaskListRunner(const std::u16string& taskFolder, const std::u16string& presetFolder)
    : FTaskFolder(taskFolder), FPanel(MakeRef<TTaskPanelRunner>(presetFolder)) {
  FPanel->OnFindTask = TTaskPanelRunner::TFindTask::Bind<&TTaskListRunner::FindTask>(this);
  FPanel->OnTaskFinished = TTaskPanelRunner::TTaskEvent::Bind<&TTaskListRunner::TaskFinished>(this);
}

void TTaskListRunner::Destroy() {
  if (FMonitor) {
    FMonitor->OnChange = TFolderChangeMonitor::TOnChange();
    FMonitor->Stop();
    TRefObject::Release(FMonitor);
    FMonitor = nullptr;
  }
  FPanel->OnFindTask = TTaskPanelRunner::TFindTask();
  FPanel->OnTaskFinished = TTaskPanelRunner::TTaskEvent();
  FPanel = nullptr;
  FRows.clear();
  FKeys.clear();
  FRowOf.clear();
  TRefObject::Destroy();
}

void TTaskListRunner::Start(bool watch) {
  ForceDirectories(FTaskFolder);
  // Jobs cancelled in an earlier run are told first, then what cannot be read.
  FHoldReports = true;
  Refresh();
  FHoldReports = false;
  if (OnEarlierCancelled) {
    std::vector<std::u16string> cancelled;
    for (const Ref<TTaskData>& row : FRows)
      for (int32_t j = 0; j < row->GetJobCount(); ++j)
        if (row->JobCancelled(j)) cancelled.push_back(row->Name + u" job " + IntToText(j + 1) + u"/" +
                                                      IntToText(row->GetJobCount()));
    if (!cancelled.empty()) OnEarlierCancelled(cancelled);
  }
  auto held = std::move(FHeldReports);
  FHeldReports.clear();
  if (OnUnreadable)
    for (const auto& report : held) OnUnreadable(report.first, report.second);
  if (FPanel->ActiveTask.empty()) TaskFinished(FPanel.Get(), nullptr);
  if (watch && Application && FolderMonitorFactory) {
    FMonitor = FolderMonitorFactory(Application);
    if (FMonitor) {
      FMonitor->OnChange = TFolderChangeMonitor::TOnChange::Bind<&TTaskListRunner::MonitorChanged>(this);
      FMonitor->Start(FTaskFolder, kWatchSubtree);
    }
  }
  ResumeOnNewTask();
}

bool TTaskListRunner::IsRunnable(TTaskData* task) const {
  return task && FUnreadable.count(task->Name) == 0 && task->Items->GetCount() > 0;
}

void TTaskListRunner::Refresh() {
  // Rows whose place did not change keep their order; only new rows and rows whose
  // state or "TaskData" time changed are placed anew, so a list of thousands is not
  // sorted again after every job.
  std::vector<Ref<TTaskData>> old = std::move(FRows);
  std::vector<TRowKey> oldKeys = std::move(FKeys);
  std::unordered_map<std::u16string, size_t> oldRowOf = std::move(FRowOf);
  FRows.clear();
  FKeys.clear();
  FRowOf.clear();
  std::vector<bool> kept(old.size(), false);
  std::vector<std::pair<Ref<TTaskData>, TRowKey>> placed;
  Ref<TList> entries = MakeRef<TList>();
  try {
    ListFolder(FTaskFolder, entries.Get());
  } catch (const std::exception&) {
    // A task folder that cannot be listed shows no task.
  }
  int32_t listed = 0;
  for (int32_t i = 0; i < entries->Count(); ++i) {
    auto* info = entries->ItemAs<TFileInfo>(i);
    if (!info->Params.IsFolder) continue;
    const std::u16string& name = info->Params.Name;
    if (!FileExists(CombinePath(CombinePath(FTaskFolder, name), u"TaskData"))) continue;
    Ref<TTaskData> task;
    size_t oldRow = old.size();
    if (auto it = oldRowOf.find(name); it != oldRowOf.end() && old[it->second]) {
      oldRow = it->second;
      task = old[oldRow];
    }
    bool changed = !task || task->TaskDataChanged();
    if (!task) {
      task = MakeRef<TTaskData>(FTaskFolder, name);
    } else if (changed) {
      task->Load();
    }
    if (changed) {
      task->ReadTaskDataInfo();
      bool readable = task->Items->GetCount() > 0;
      if (readable) {
        FUnreadable.erase(name);
      } else if (FUnreadable.insert(name).second && OnUnreadable) {
        std::u16string why = task->LoadError.empty()
                                 ? u"\"TaskData\" cannot be read or names no file; the task is left as it is."
                                 : u"\"TaskData\" cannot be read (" + task->LoadError + u"); the task is left as it is.";
        if (FHoldReports)
          FHeldReports.emplace_back(name, why);
        else
          OnUnreadable(name, why);
      }
    }
    const TRowKey key = RowKey(task.Get(), listed++);
    if (oldRow < old.size() && !changed && key.SamePlace(oldKeys[oldRow])) {
      kept[oldRow] = true;
      oldKeys[oldRow].Listed = key.Listed;
    } else {
      placed.emplace_back(std::move(task), key);
    }
  }
  entries->FreeAll();
  // The kept rows are still in order among themselves (the listing keeps its order
  // too); the others are sorted and merged in.
  std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  FRows.reserve(old.size() + placed.size());
  FKeys.reserve(old.size() + placed.size());
  size_t p = 0;
  for (size_t i = 0; i <= old.size(); ++i) {
    if (i < old.size() && !kept[i]) continue;
    while (p < placed.size() && (i == old.size() || placed[p].second < oldKeys[i])) {
      FRows.push_back(std::move(placed[p].first));
      FKeys.push_back(placed[p].second);
      ++p;
    }
    if (i == old.size()) break;
    FRows.push_back(std::move(old[i]));
    FKeys.push_back(oldKeys[i]);
  }
  for (size_t i = 0; i < FRows.size(); ++i) FRowOf[FRows[i]->Name] = i;
}

bool TTaskListRunner::TRowKey::operator<(const TRowKey& other) const {
  if (Rank != other.Rank) return Rank < other.Rank;
  // A partly converted task before a fresh one.
  if (PartlyDone != other.PartlyDone) return PartlyDone;
  if (Time != other.Time) return Time < other.Time;
  return Listed < other.Listed;
}

TTaskListRunner::TRowKey TTaskListRunner::RowKey(const TTaskData* task, int32_t listed) {
  TRowKey key;
  const uint8_t state = task->GetTaskState();
  key.Rank = StateRank(state);
  key.PartlyDone = state == kJobWaiting && task->GetJobState(0) == kJobFinished;
  const TSystemTime& t = task->GetTaskDataTime();
  key.Time = (uint64_t(t.Year) << 48) | (uint64_t(t.Month) << 40) | (uint64_t(t.Day) << 32) |
             (uint64_t(t.Hour) << 24) | (uint64_t(t.Minute) << 16) | (uint64_t(t.Second) << 10) |
             uint64_t(t.Milliseconds & 1023);
  key.Listed = listed;
  return key;
}

TTaskData* TTaskListRunner::FirstWaiting() const {
  for (const Ref<TTaskData>& row : FRows)
    if (IsRunnable(row.Get()) && row->GetTaskState() == kJobWaiting) return row.Get();
  return nullptr;
}

void TTaskListRunner::MonitorChanged(TFolderChangeMonitor*) { FolderChanged(); }

void TTaskListRunner::FolderChanged() {
  Ref<TTaskListRunner> keep(this);
  Refresh();
  // An active task whose folder went while no job of it ran holds the runner no more.
  if (!FPanel->ActiveTask.empty() && !FPanel->JobRunning() && !FindTask(FPanel->ActiveTask))
    FPanel->ActiveTask.clear();
  if (FPanel->ActiveTask.empty()) {
    if (TTaskData* task = FirstWaiting()) {
      FPanel->ActiveTask = task->Name;
      FPanel->StartNext(false);
    }
  }
  ResumeOnNewTask();
}

void TTaskListRunner::TaskFinished(TTaskPanelRunner* panel, TTaskData*) {
  Ref<TTaskListRunner> keep(this);
  Refresh();
  TTaskData* next = FirstWaiting();
  // ShowTask starts it when no task is active and the runner is not paused.
  if (next || panel->ActiveTask.empty()) panel->ShowTask(next);
}

TTaskData* TTaskListRunner::FindTask(const std::u16string& name) {
  auto it = FRowOf.find(name);
  if (it == FRowOf.end() || it->second >= FRows.size()) return nullptr;
  TTaskData* task = FRows[it->second].Get();
  return IsRunnable(task) ? task : nullptr;
}

void TTaskListRunner::ResumeOnNewTask() {
  bool started = false;
  for (const Ref<TTaskData>& row : FRows) {
    if (FKnown.count(row->Name)) continue;
    if (FPanel->IsPaused() && !started && IsRunnable(row.Get()) && row->GetTaskState() == kJobWaiting) {
      FPanel->SetPaused(false);
      FPanel->ShowTask(row.Get());
      started = FPanel->StartNext(true);
    }
    FKnown.insert(row->Name);
  }
}

bool TTaskListRunner::DeleteTask(const std::u16string& name) {
  if (!TTaskData::IsPlainBaseName(name)) return false;
  FKnown.erase(name);
  if (FPanel->ActiveTask == name && FPanel->JobRunning()) FPanel->StopJob();
  // An active task that waits (paused) goes without a job to end it.
  if (FPanel->ActiveTask == name && !FPanel->JobRunning()) FPanel->ActiveTask.clear();
  std::u16string folder = CombinePath(FTaskFolder, name);
  if (!DirectoryExists(folder) || !DeleteFolder(folder)) return false;
  // The row goes at once: nothing starts the task before the folder's change is seen.
  if (auto it = FRowOf.find(name); it != FRowOf.end()) {
    const size_t row = it->second;
    FRows.erase(FRows.begin() + static_cast<std::ptrdiff_t>(row));
    FKeys.erase(FKeys.begin() + static_cast<std::ptrdiff_t>(row));
    FRowOf.erase(it);
    for (auto& entry : FRowOf)
      if (entry.second > row) --entry.second;
  }
  return true;
}

bool TTaskListRunner::EditTask(const std::u16string& name) {
  std::vector<std::u16string> args{ExcludeTrailingBackslash(ExeName)};
  if (!name.empty()) {
    if (!TTaskData::IsPlainBaseName(name)) return false;
    args.push_back(u"-TaskEdit");
    args.push_back(name);
  }
  return LaunchProgram(args, false) >= 0;
}

bool TTaskListRunner::Idle() const {
  return FPanel->ActiveTask.empty() && !FPanel->JobRunning() && FirstWaiting() == nullptr;
}

}  // namespace qv

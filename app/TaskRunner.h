// The task runner of the task-list process without its windows: the task panel's
// part (start the next job of the active task, record its end in "TaskData",
// pause) and the task-list window's part (list the task folders, pick the next
// waiting task, follow the folder's changes). The windows, and without a display
// the program itself, own them.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Geometry.h"
#include "core/RefObject.h"
#include "core/StringList.h"
#include "encoding/EncodeJob.h"

namespace qv {

class TEncoderRun;
class TFolderChangeMonitor;
class THashList;
class TTaskData;
class TTaskListRunner;

class TTaskPanelRunner : public TRefObject {
  QV_CLASS(TTaskPanelRunner, TRefObject)
 public:
  using TPanelEvent = TMethod<void(TTaskPanelRunner* panel)>;
  using TTaskEvent = TMethod<void(TTaskPanelRunner* panel, TTaskData* task)>;
  using TFindTask = TMethod<TTaskData*(const std::u16string& name)>;
  // A job started (ok) or could not start / ended (ok: it succeeded); text: the
  // output, or why it failed.
  using TJobEvent =
      TMethod<void(TTaskPanelRunner* panel, TTaskData* task, int32_t job, bool ok, const std::u16string& text)>;
  // Builds job j's project into path and gives its frame size; the default is
  // BuildJobProject.
  using TProjectBuilder = TMethod<bool(TTaskData* task, const std::u16string& path, int32_t job, TSize& frameSize,
                                       std::u16string& error)>;

  // presetFolder: the program folder's "PresetList".
  explicit TTaskPanelRunner(const std::u16string& presetFolder);

  // The panel's start: returns whether a job was started. With restart the shown
  // task starts over (every job set waiting); overwrite asks, with its cancel
  // answer, whether existing outputs may be replaced.
  bool StartNext(bool restart);
  // The progress run's owner notification.
  void EncoderDone(bool closing);
  void JobEnded(bool success);
  void SetPaused(bool paused);
  bool IsPaused() const { return FPaused; }
  // Holds the task; when no task is active and it waits, it becomes active and starts.
  void ShowTask(TTaskData* task);
  TTaskData* ShownTask() const { return FShown.Get(); }
  // The Stop button and a cancel signal: cancels the running job.
  void StopJob();
  // Called regularly: drives the run and reports progress at most every 400 ms.
  void Tick();
  TEncoderRun* Run() const { return FRun.Get(); }
  bool JobRunning() const;
  // The job being encoded (-1 when none).
  int32_t RunningJob() const { return FJob; }

  std::u16string ActiveTask;
  // The process is ending: no further job starts.
  bool Closing = false;
  TPanelEvent OnProgress;
  TTaskEvent OnTaskFinished;
  TFindTask OnFindTask;
  TJobEvent OnJobStarted, OnJobEnded;
  TProjectBuilder ProjectBuilder;
  // Asked before outputs are overwritten on a restart: true continues. nil: continue.
  TMethod<bool(const std::u16string& text)> OnOverwriteQuestion;
  // Jobs ended in this process, by outcome.
  int32_t Succeeded = 0, Failed = 0, Cancelled = 0;
  // The job told last by OnJobEnded was cancelled (its text is "Cancelled.").
  bool LastJobCancelled = false;
  // Passed to every run (tests shorten the run's tick pause).
  int32_t RunTickMs = 200;
  // Passed to every run: woken on the job's thread when a job has finished, so that
  // the host ticks at once.
  Ref<TJobWaker> Waker;
  // While a job drains (its last frame is out), the next waiting job of its task is
  // prepared: its project built and its clips opened, so that it starts as soon as the
  // job has ended. Off (the default, as in the task-list window, whose main thread
  // also draws): every job is prepared at its start. The headless task-list mode
  // turns it on.
  bool PrepareAhead = false;
  // The job prepared ahead (-1: none) and its project file.
  int32_t PreparedJob() const { return FPrepared.Job; }
  const std::u16string& PreparedProject() const { return FPrepared.Path; }

 protected:
  void Destroy() override;

 private:
  void ReleaseRun();
  bool DefaultBuilder(TTaskData* task, const std::u16string& path, int32_t job, TSize& frameSize,
                      std::u16string& error);
  void RecordJob(TTaskData* task, int32_t job, bool success, const std::u16string& text, bool cancelled = false);
  TTaskData* FindActive();
  // Checks the job's output name; false with the reason.
  static bool CheckJobOutput(TTaskData* task, int32_t job, std::u16string& error);
  // Checks that the output is none of the task's clips; false with the reason.
  static bool CheckTaskClips(TTaskData* task, const std::u16string& output, std::u16string& error);
  // Builds the job's project in a new temporary folder; false with the reason.
  bool BuildProject(TTaskData* task, int32_t job, std::u16string& path, TSize& frameSize, std::u16string& error);
  void PrepareNext();
  // Forgets the preparation: its project and folder are removed and the clips it
  // opened are let go.
  void DropPrepared();

  std::u16string FPresetFolder;
  Ref<TEncoderRun> FRun;
  Ref<TTaskData> FShown;
  bool FPaused = false;
  int32_t FJob = -1;
  std::u16string FJobTask;
  // The running job's "TaskData" as it was when the job started: a job whose task
  // was rewritten meanwhile (edited in a converter) is run again, not recorded.
  std::string FJobTaskData;
  int64_t FLastReport = 0;
  // Runs made so far: a start that fails at once ends its task inside StartNext,
  // and that end may already have started the next task.
  uint32_t FRunStarts = 0;
  struct TPrepared {
    std::u16string Task;
    int32_t Job = -1;
    std::u16string Path;
    TSize FrameSize;
    // "TaskData" as it was when the job was prepared.
    std::string TaskData;
  };
  TPrepared FPrepared;
  // The running job was looked at for a preparation already.
  bool FPrepareTried = false;
};

// A task row's progress in per cent while its first waiting or skipped job runs at
// jobPercent: the finished jobs' durations and that part of the running one's, over
// the whole duration. A task without a known duration shows 0.
double TaskRowProgress(const TTaskData* task, double jobPercent);

class TTaskListRunner : public TRefObject {
  QV_CLASS(TTaskListRunner, TRefObject)
 public:
  // taskFolder: the user data folder's "TaksList"; presetFolder as for the panel.
  TTaskListRunner(const std::u16string& taskFolder, const std::u16string& presetFolder);

  // Makes the task folder, lists it, starts the first waiting task unless paused
  // and, with watch, follows the folder's changes on the main thread.
  void Start(bool watch);
  void Refresh();
  void FolderChanged();
  void TaskFinished(TTaskPanelRunner* panel, TTaskData* task);
  // The task of the last row of that name, or nil.
  TTaskData* FindTask(const std::u16string& name);
  void ResumeOnNewTask();
  // A task seen in an earlier session (the window keeps them in its settings): while
  // paused, only tasks not known start the runner again.
  void AddKnownTask(const std::u16string& name) { FKnown.insert(name); }
  // The row's delete button: stops the task's running job and removes its folder
  // with everything in it (a name that is not a plain folder name is refused).
  bool DeleteTask(const std::u16string& name);
  // The row's edit button (empty name: New task): a converter process on the task.
  bool EditTask(const std::u16string& name);
  // No task is active, no job runs and no listed task waits.
  bool Idle() const;

  TTaskPanelRunner* Panel() const { return FPanel.Get(); }
  // The listed tasks in row order: waiting and skipped before finished.
  const std::vector<Ref<TTaskData>>& Rows() const { return FRows; }
  // Tasks whose "TaskData" cannot be read or names no file: reported once each,
  // never run, and counted as failed.
  int32_t UnreadableCount() const { return static_cast<int32_t>(FUnreadable.size()); }
  // Called once for each task that cannot be read, with its name and why.
  TMethod<void(const std::u16string& name, const std::u16string& why)> OnUnreadable;
  // Told first by Start: the jobs ("<task> job j/n") that an earlier run cancelled.
  TMethod<void(const std::vector<std::u16string>& jobs)> OnEarlierCancelled;

 protected:
  void Destroy() override;

 private:
  // What places a row in the list: its task state (skipped, waiting, finished), for a
  // waiting task whether its first job is done, the last-write time of its "TaskData"
  // and, between equals, its place in the folder's listing.
  struct TRowKey {
    int32_t Rank = 0;
    bool PartlyDone = false;
    uint64_t Time = 0;
    int32_t Listed = 0;
    bool SamePlace(const TRowKey& other) const {
      return Rank == other.Rank && PartlyDone == other.PartlyDone && Time == other.Time;
    }
    bool operator<(const TRowKey& other) const;
  };
  static TRowKey RowKey(const TTaskData* task, int32_t listed);

  void MonitorChanged(TFolderChangeMonitor* sender);
  bool IsRunnable(TTaskData* task) const;
  TTaskData* FirstWaiting() const;

  std::u16string FTaskFolder;
  Ref<TTaskPanelRunner> FPanel;
  // The rows in list order, each row's key as it was placed, and each name's row.
  std::vector<Ref<TTaskData>> FRows;
  std::vector<TRowKey> FKeys;
  std::unordered_map<std::u16string, size_t> FRowOf;
  std::set<std::u16string> FKnown;
  std::set<std::u16string> FUnreadable;
  bool FHoldReports = false;
  std::vector<std::pair<std::u16string, std::u16string>> FHeldReports;
  TFolderChangeMonitor* FMonitor = nullptr;
};

}  // namespace qv

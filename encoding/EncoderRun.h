// The work of the encoding progress window without the window: runs the encodes a
// parameter line asks for (its "?"-separated projects one after another), follows
// the running job on each tick, and at the end runs the step of the line's mode
// (HTML5 page, Blu-ray or AVCHD muxing, or nothing). The window, and without a
// display the program itself, own one and read it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"
#include "encoding/EncodeJob.h"
#include "encoding/ParamLine.h"

namespace qv {

class TAuthoringMonitor;
class TIniFile;

class TEncoderRun : public TRefObject {
  QV_CLASS(TEncoderRun, TRefObject)
 public:
  // With the closing-requested flag at the end of the run; with false when an
  // encode cannot start or is cancelled. Told once per run.
  using TOwnerNotify = TMethod<void(bool closing)>;
  // An item started (ok) or could not start (not ok; the error says why).
  using TItemStarted = TMethod<void(TEncoderRun* run, int32_t index, bool ok)>;
  // An item's job has ended.
  using TItemEnded = TMethod<void(TEncoderRun* run, int32_t index, bool ok)>;
  // The end step is over; the run is done.
  using TRunEnded = TMethod<void(TEncoderRun* run)>;

  // Starts the first encode of the job, whose frame rate is resolved
  // (ResolveParamLineRate); false when no item could start (the run is then done
  // without success).
  bool Start(const TParamLineFields& job);
  // The same for a job given as a line (the "-encoder" command).
  bool Start(const std::u16string& line);
  // The host calls it regularly; the work runs at most every MinTickMs.
  void Tick();
  // The Cancel answer: stops the job; the run goes on with a further item of the
  // list, then ends without success.
  void Cancel();
  // The close question was answered yes: stop and end as soon as the job has ended.
  void RequestClose();
  void SetPaused(bool paused);
  bool IsPaused();
  // Marks the run as shown inside the task list (its own buttons hidden).
  void SetEmbedded() { Embedded = true; }

  double GetFPS() const { return FFps; }
  uint32_t GetElapsed() const { return FElapsed; }
  // Percent of the current item and of the whole list.
  double GetProgress() const { return FProgress; }
  double GetTotalProgress() const { return FTotalProgress; }
  uint32_t GetRemainingMs() const { return FRemaining; }
  bool IsFirstPass() const { return FFirstPass; }
  bool IsDone() const { return FDone; }
  bool Success() const { return FSuccess; }
  bool Cancelled() const { return FCancelled; }
  bool Preview() const { return FPreview; }
  bool AuthoringRunning() const { return FAuthoring != nullptr && !FAuthoringEnded; }
  int32_t ItemIndex() const { return FIndex; }
  int32_t ItemCount() const { return static_cast<int32_t>(FProjects.size()); }
  const std::vector<std::u16string>& Projects() const { return FProjects; }
  const std::vector<std::u16string>& Outputs() const { return FOutputs; }
  std::u16string CurrentOutput() const;
  const TParamLineFields& Fields() const { return FFields; }
  // The running job (nil between jobs).
  TEncodeJob* Job() const { return FJob.Get(); }
  // What went wrong last, in the program's words.
  const std::u16string& ErrorText() const { return FError; }
  // The last item that could not start, as its window tells it: "MessageCantCreateFile"
  // with the output's name, and why on the next line.
  const std::u16string& StartFailure() const { return FStartFailure; }
  // Notes on the current item that its end line carries after the outcome, each
  // as "; <note>" (e.g. that a source ended early). Whatever has something to tell
  // about an ended item adds it with AddEndNote before OnItemEnded / the owner
  // notification; a new item starts without notes.
  std::u16string EndNotes() const;
  void AddEndNote(const std::u16string& note) { FEndNotes.push_back(note); }
  // The HTML5 page and its video element, after a page was written.
  const std::u16string& PageFile() const { return FPageFile; }
  const std::u16string& PageSnippet() const { return FPageSnippet; }

  TOwnerNotify OwnerNotify;
  TItemStarted OnItemStarted;
  TItemEnded OnItemEnded;
  TRunEnded OnRunEnded;
  bool Embedded = false;
  // Ticks closer together than this only look whether the job has finished.
  int32_t MinTickMs = 200;
  // Handed to every job of the run: woken (on the job's thread) when its last frame
  // went out and when it has finished.
  Ref<TJobWaker> Waker;

 protected:
  // Stops the job; removes the projects and outputs that lie in the program's
  // temporary root (the projects only outside a preview).
  void Destroy() override;

 private:
  bool StartItem();
  void ItemFinished();
  void EndSteps();
  void RunAuthoring();
  void AuthoringEnded(TAuthoringMonitor* monitor);
  void ShowFinished(bool success);
  void Notify(bool closing);
  bool CheckOutput(const std::u16string& output);
  // What the current item's output may not replace besides its own project's files:
  // the run's other projects with their files.
  std::vector<std::u16string> OtherInputs() const;

  TParamLineFields FFields;
  std::vector<std::u16string> FProjects, FOutputs;
  int32_t FIndex = 0;
  Ref<TEncodeJob> FJob;
  TAuthoringMonitor* FAuthoring = nullptr;
  bool FAuthoringEnded = false;
  bool FStarted = false, FDone = false, FSuccess = false, FCancelled = false, FClosing = false;
  bool FPreview = false, FNotified = false, FItemFailed = false, FItemCancelled = false;
  int64_t FLastTick = 0;
  uint32_t FLastLabel = 0, FElapsed = 0, FRemaining = 0;
  double FProgress = 0, FTotalProgress = 0, FFps = 0;
  bool FFirstPass = false;
  std::u16string FError, FStartFailure, FPageFile, FPageSnippet, FMetaFile;
  std::vector<std::u16string> FEndNotes;
};

// Why a clip cannot be converted ("not found", "no permission to read it", "it is a
// folder, not a video file", "not a video file", "it holds no video stream" ...); ""
// when it can be opened as a video.
std::u16string DescribeClipProblem(const std::u16string& clip);
// The same without opening it as a video: not found, a folder, no permission, empty.
std::u16string DescribeClipFileProblem(const std::u16string& clip);
// The first video clip of the project that cannot be converted, in a sentence naming
// it and why; "" when every one can.
std::u16string DescribeProjectClipProblem(const std::u16string& project);
// Every file the project names ([FileName] of its objects at any depth).
std::vector<std::u16string> ProjectFileNames(const TIniFile* project);

// Why the job may not write output: it is a folder, or it is the project or one of
// the files the project reads, or one of the task's other inputs (taskInputs: the
// other jobs' clips and projects), each the same file by any path. "" when it may.
std::u16string CheckJobFiles(const std::u16string& project, const std::u16string& output,
                             const std::vector<std::u16string>& taskInputs = {});
// The last part of that check alone: why output may not be written by a task that
// reads the inputs (it is one of them by any path); "" when it may.
std::u16string CheckTaskInputs(const std::u16string& output, const std::vector<std::u16string>& inputs);

// Why no file can be made at output as far as its folder tells (it is missing, or it
// is no folder), naming the folder; "" otherwise.
std::u16string DescribeOutputFolderProblem(const std::u16string& output);

// True when path lies inside the program's private temporary root.
bool IsInTempRoot(const std::u16string& path);

}  // namespace qv

#include "app/ProgramBody.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "app/App.h"
#include "app/CommandLine.h"
#include "app/ConverterMenus.h"
#include "app/ConverterWindow.h"
#include "app/EncoderWindow.h"
#include "app/LockFile.h"
#include "app/TaskListWindow.h"
#include "app/TaskPanel.h"
#include "app/TaskRunner.h"
#include "controls/FormServices.h"
#include "controls/StylesStore.h"
#include "codecs/Codecs.h"
#include "core/Core.h"
#include "core/FileAPI.h"
#include "core/LeakReport.h"
#include "core/Paths.h"
#include "core/Process.h"
#include "core/StringList.h"
#include "core/SysUtils.h"
#include "core/Timers.h"
#include "core/UString.h"
#include "data/Data.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "encoding/AfterJobCommands.h"
#include "encoding/EncoderRun.h"
#include "encoding/Encoding.h"
#include "encoding/ProgramData.h"
#include "encoding/TaskData.h"
#include "imaging/ColorProfile.h"
#include "imaging/Imaging.h"
#include "media/CompositeAudioSource.h"
#include "media/FFLoader.h"
#include "media/Media.h"
#include "media/VideoPreview.h"
#include "platform/Desktop.h"
#include "playback/Playback.h"
#include "project/ProgContext.h"
#include "project/Project.h"
#include "render3d/Render3D.h"
#include "scene/Scene.h"
#include "shell/Application.h"
#include "shell/DrawForms.h"
#include "shell/WinForms.h"
#include "shell/Gui.h"
#include "slide_render/SlideRender.h"
#include "text/Text.h"

namespace qv {

namespace {

std::atomic<bool> gCancel{false};
// The task-list lock's name for the watchdog, which may have to remove it.
char gLockPath[4096] = {0};
std::atomic<bool> gLockPathSet{false};

void SetWatchdogLockPath(const std::u16string& path) {
  gLockPathSet = false;
  std::string sys = path.empty() ? std::string() : PathToSystem(path);
  if (sys.empty() || sys.size() >= sizeof(gLockPath)) return;
  std::memcpy(gLockPath, sys.c_str(), sys.size() + 1);
  gLockPathSet = true;
}

void Say(const std::u16string& text) {
  std::string line = "quorvane: " + UnicodeToUTF8(text) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

std::u16string FormatClock(uint32_t ms) {
  uint32_t s = ms / 1000;
  return IntToTextPadded(static_cast<int32_t>(s / 3600), 2, u'0') + u":" +
         IntToTextPadded(static_cast<int32_t>(s / 60 % 60), 2, u'0') + u":" +
         IntToTextPadded(static_cast<int32_t>(s % 60), 2, u'0');
}

std::u16string Fixed2(double v) { return FloatToText(v, 2); }

// Runs a tick of the loop on the main thread at once when a job has finished, from
// whatever thread tells it; wakes that come while one is pending are one wake.
class TLoopWaker : public TJobWaker {
  QV_CLASS(TLoopWaker, TJobWaker)
 public:
  explicit TLoopWaker(TMethod<void()> tick) : FTick(tick) {}

  void Wake() override {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FTick || FCall || !Application) return;
    // The call holds the waker until it has run or was dropped.
    TRefObject::AddRef(this);
    FCall = Application->PostCall(TCallMethod::Bind<&TLoopWaker::RunTick>(this), nullptr, 0, this);
  }

  // The loop is over: no tick runs after this, and a pending one is dropped.
  void Detach() {
    std::lock_guard<std::mutex> lock(FLock);
    FTick = TMethod<void()>();
    TRefObject::Free(std::exchange(FCall, nullptr));
  }

 private:
  void RunTick(void*, int32_t, TObject*) {
    TMethod<void()> tick;
    {
      std::lock_guard<std::mutex> lock(FLock);
      TRefObject::Free(std::exchange(FCall, nullptr));
      tick = FTick;
    }
    if (tick) tick();
  }

  std::mutex FLock;
  TMethod<void()> FTick;
  TCallHandle* FCall = nullptr;
};

// Runs the mode's ticks on the main loop (every 100 ms, and at once when a job has
// finished) and ends the loop when the mode is over; for the headless modes it also
// writes the progress line while standard error is a terminal and keeps the display
// awake while a job runs.
class TModeLoop {
 public:
  using TTickFn = TMethod<bool()>;  // false: the mode is over

  explicit TModeLoop(TTickFn tick)
      : FTick(tick),
        FTerminal(isatty(2) == 1),
        FWaker(MakeRef<TLoopWaker>(TMethod<void()>::Bind<&TModeLoop::WokenTick>(this))) {}
  ~TModeLoop() { FWaker->Detach(); }

  // Handed to the mode's runs: a finished job ticks the loop at once.
  TJobWaker* Waker() const { return FWaker.Get(); }

  void Run() {
    FTimer = MakeRef<TThreadTimer>(Application, -1, -1);
    FTimer->SetInterval(100);
    FTimer->SetOnTimer(TCustomTimer::TOnTimer::Bind<&TModeLoop::OnTimer>(this));
    FTimer->SetEnabled(true);
    // A mode that ends at once never needs the loop.
    if (FTick()) Application->Run();
    FWaker->Detach();
    FTimer->SetEnabled(false);
    FTimer->Detach();
    FTimer = nullptr;
    EndProgressLine();
  }

  // The progress line: percent, frames per second, time left.
  void Progress(TEncoderRun* run) {
    if (!FTerminal || !run || run->IsDone()) return;
    int64_t now = GetClockMs();
    if (now - FLastProgress < 1000) return;
    FLastProgress = now;
    std::u16string text = u"\r" + Fixed2(run->GetTotalProgress()) + u"%  " + Fixed2(run->GetFPS()) + u" fps  " +
                          FormatClock(run->GetRemainingMs()) + u" left   ";
    std::string bytes = UnicodeToUTF8(text);
    std::fputs(bytes.c_str(), stderr);
    std::fflush(stderr);
    FProgressShown = true;
  }

  void EndProgressLine() {
    if (!FProgressShown) return;
    FProgressShown = false;
    std::fputs("\n", stderr);
  }

  void KeepAwake(bool on) {
    if (on == FAwake) return;
    FAwake = on;
    platform::SetScreenSaverEnabled(!on);
  }

 private:
  void WokenTick() { OnTimer(nullptr); }

  void OnTimer(TCustomTimer*) {
    if (FEnded) return;
    if (!FTick()) {
      FEnded = true;
      KeepAwake(false);
      Application->Terminate();
    }
  }

  TTickFn FTick;
  Ref<TThreadTimer> FTimer;
  bool FTerminal;
  Ref<TLoopWaker> FWaker;
  bool FEnded = false, FAwake = false, FProgressShown = false;
  int64_t FLastProgress = 0;
};

// The end of a job's line, for both modes: the outcome, then the run's notes on the
// job (TEncoderRun::AddEndNote). text: the output, or why the job failed.
std::u16string JobEndText(TEncoderRun* run, bool ok, bool cancelled, bool causeTold, const std::u16string& text) {
  std::u16string line;
  if (ok) {
    line = u" finished: " + text;
    if (run) line += u" (" + Fixed2(run->GetElapsed() / 1000.0) + u" s, " + Fixed2(run->GetFPS()) + u" fps)";
  } else if (cancelled) {
    line = u" cancelled";
  } else if (causeTold) {
    line = u" failed";  // its cause was told when it could not start
  } else {
    line = u" failed: " + text;
  }
  if (run) line += run->EndNotes();
  return line;
}

// ---- Task list ------------------------------------------------------------------

// The task list's lines on standard error, one per job start and end, with or without
// its window: a job that fails says why here as well as in the window.
class TTaskJobLines {
 public:
  // host: the headless loop, whose progress line ends before each line and which keeps
  // the display awake while a job runs; nil for the window, whose progress view does.
  explicit TTaskJobLines(TModeLoop* host) : FHost(host) {}

  void JobStarted(TTaskPanelRunner*, TTaskData* task, int32_t job, bool ok, const std::u16string& text) {
    if (FHost) FHost->EndProgressLine();
    FRunning = Ref<TTaskData>(ok ? task : nullptr);
    FRunningJob = job;
    if (ok) {
      if (FHost) FHost->KeepAwake(true);
      Say(JobName(task, job) + u" started: " + text);
    } else {
      FStartFailed = true;
      Say(JobName(task, job) + u" cannot start: " + text);
    }
  }

  void JobEnded(TTaskPanelRunner* panel, TTaskData* task, int32_t job, bool ok, const std::u16string& text) {
    if (FHost) FHost->EndProgressLine();
    FRunning = nullptr;
    // Its line was told when it was stopped.
    if (FStoppedForClose) return;
    TEncoderRun* run = panel->Run();
    Say(JobName(task, job) + JobEndText(run, ok, panel->LastJobCancelled, std::exchange(FStartFailed, false), text));
  }

  // The window has closed while a job runs: the job is stopped without being recorded
  // (the window and its task list may be gone by then, so the job's task is the one
  // it started with), and it runs again in the next session.
  void StoppingForClose() {
    FStoppedForClose = true;
    if (!FRunning) return;
    Say(JobName(FRunning.Get(), FRunningJob) +
        u" stopped as the task list closed; it runs again when the task list next starts");
  }

 private:
  static std::u16string JobName(TTaskData* task, int32_t job) {
    std::u16string name = task ? task->Name : u"?";
    int32_t count = task ? task->GetJobCount() : 0;
    return u"task " + name + u" job " + IntToText(job + 1) + u"/" + IntToText(count);
  }

  TModeLoop* FHost;
  bool FStartFailed = false, FStoppedForClose = false;
  // The task of the running job and the job.
  Ref<TTaskData> FRunning;
  int32_t FRunningJob = -1;
};

class TTaskListMode {
 public:
  TTaskListMode() : FHost(TModeLoop::TTickFn::Bind<&TTaskListMode::Tick>(this)), FLines(&FHost) {}

  int32_t Run() {
    TProgramData* data = GetProgramData();
    std::u16string presetFolder = CombinePath(data->ProgramFolder(), u"PresetList");
    std::u16string taskFolder = ExcludeTrailingBackslash(data->GetTaskFolder());
    FRunner = MakeRef<TTaskListRunner>(taskFolder, presetFolder);
    TTaskPanelRunner* panel = FRunner->Panel();
    panel->Waker = Ref<TJobWaker>(FHost.Waker());
    // QV_PREPARE_AHEAD=0 prepares every job at its own start (to compare the outputs).
    const char* ahead = getenv("QV_PREPARE_AHEAD");
    panel->PrepareAhead = !(ahead && std::strcmp(ahead, "0") == 0);
    panel->OnJobStarted = TTaskPanelRunner::TJobEvent::Bind<&TTaskJobLines::JobStarted>(&FLines);
    panel->OnJobEnded = TTaskPanelRunner::TJobEvent::Bind<&TTaskJobLines::JobEnded>(&FLines);
    panel->OnOverwriteQuestion = TMethod<bool(const std::u16string&)>::Bind<&TTaskListMode::Overwrite>(this);
    FRunner->OnUnreadable = TMethod<void(const std::u16string&, const std::u16string&)>::Bind<
        &TTaskListMode::Unreadable>(this);
    FRunner->OnEarlierCancelled =
        TMethod<void(const std::vector<std::u16string>&)>::Bind<&TTaskListMode::EarlierCancelled>(this);
    FRunner->Start(true);
    FHost.Run();
    int32_t failed = panel->Failed + panel->Cancelled + FRunner->UnreadableCount();
    FRunner = nullptr;
    return failed > 0 ? 1 : 0;
  }

 private:
  void EarlierCancelled(const std::vector<std::u16string>& jobs) {
    std::u16string text = u"cancelled in an earlier run, not run again until the task is restarted:";
    for (size_t i = 0; i < jobs.size(); ++i) text += (i ? u", task " : u" task ") + jobs[i];
    Say(text);
  }

  // Without a window the question is only told, and its cancel answer taken.
  bool Overwrite(const std::u16string& text) {
    FHost.EndProgressLine();
    Say(text);
    return false;
  }

  void Unreadable(const std::u16string& name, const std::u16string& why) { Say(u"task " + name + u": " + why); }

  bool Tick() {
    TTaskPanelRunner* panel = FRunner->Panel();
    if (gCancel && !panel->Closing) {
      panel->Closing = true;
      panel->StopJob();
    }
    panel->Tick();
    FHost.Progress(panel->Run());
    if (panel->Closing) return panel->JobRunning() || (panel->Run() && panel->Run()->AuthoringRunning());
    bool authoring = panel->Run() && panel->Run()->AuthoringRunning();
    return authoring || !FRunner->Idle();
  }

  TModeLoop FHost;
  TTaskJobLines FLines;
  Ref<TTaskListRunner> FRunner;
};

// ---- One encode -----------------------------------------------------------------

class TEncoderMode {
 public:
  TEncoderMode() : FHost(TModeLoop::TTickFn::Bind<&TEncoderMode::Tick>(this)) {}

  int32_t Run(const std::u16string& line) {
    FRun = MakeRef<TEncoderRun>();
    FRun->OnItemStarted = TEncoderRun::TItemStarted::Bind<&TEncoderMode::ItemStarted>(this);
    FRun->OnItemEnded = TEncoderRun::TItemEnded::Bind<&TEncoderMode::ItemEnded>(this);
    FRun->OnRunEnded = TEncoderRun::TRunEnded::Bind<&TEncoderMode::RunEnded>(this);
    FRun->Waker = Ref<TJobWaker>(FHost.Waker());
    FRun->Start(line);
    FHost.Run();
    bool ok = FRun->Success();
    FRun = nullptr;
    return ok ? 0 : 1;
  }

 private:
  std::u16string ItemName(TEncoderRun* run, int32_t index) {
    return u"encode " + IntToText(index + 1) + u"/" + IntToText(run->ItemCount());
  }
  void ItemStarted(TEncoderRun* run, int32_t index, bool ok) {
    FHost.EndProgressLine();
    if (ok) FHost.KeepAwake(true);
    Say(ItemName(run, index) + (ok ? u" started: " + run->Outputs()[index] : u" cannot start: " + run->ErrorText()));
  }
  void ItemEnded(TEncoderRun* run, int32_t index, bool ok) {
    FHost.EndProgressLine();
    Say(ItemName(run, index) +
        JobEndText(run, ok, run->Cancelled(), false, ok ? run->Outputs()[index] : run->ErrorText()));
  }
  void RunEnded(TEncoderRun*) { FEnded = true; }

  bool Tick() {
    if (gCancel && !FCancelled) {
      FCancelled = true;
      FRun->Cancel();
    }
    FRun->Tick();
    FHost.Progress(FRun.Get());
    return !FEnded;
  }

  TModeLoop FHost;
  Ref<TEncoderRun> FRun;
  bool FEnded = false, FCancelled = false;
};

// ---- One encode in its progress window ----------------------------------------------

class TEncoderWindowMode {
 public:
  int32_t Run(const std::u16string& line) {
    TKroFrameEncoder* window = OpenEncoderWindow(line, nullptr);
    if (!window || !window->Services) {
      Say(u"the progress window cannot be opened");
      return 1;
    }
    FServices = window->Services;
    FRun = window->Run;
    TModeLoop loop(TModeLoop::TTickFn::Bind<&TEncoderWindowMode::Tick>(this));
    loop.Run();
    // The form, its window part and the window's hold on the run go; the run's own
    // clean-up follows when the last reference drops.
    TRefObject::Free(std::exchange(FServices, nullptr));
    bool ok = FRun->IsDone() && FRun->Success();
    FRun = nullptr;
    return ok ? 0 : 1;
  }

 private:
  bool Tick() {
    if (gCancel && !FCancelled) {
      // A signal ends the run as the window's Cancel would, without the question.
      FCancelled = true;
      FRun->Cancel();
      FRun->RequestClose();
    }
    if (FCancelled && FRun->IsDone()) FServices->SetState(fsShown, false);
    return IsFormShown(FServices);
  }

  TFormServices* FServices = nullptr;
  Ref<TEncoderRun> FRun;
  bool FCancelled = false;
};

TTerminateHelper* gWatchdog = nullptr;

void ArmWatchdog(void*, TObject*) {
  if (gWatchdog) gWatchdog->Start();
}

void SignalWaiter(sigset_t set) {
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (gCancel.exchange(true)) continue;
    // The mode ends the job on its next tick; the watchdog ends a process that hangs.
    ArmWatchdog(nullptr, nullptr);
  }
}

TMessageOutHook gPlainMessageOut = nullptr;

// Without windows every job's end line tells its error: the encoder's error box
// would only say it a second time.
void HeadlessMessageOut(const std::u16string& caption, const std::u16string& text) {
  if (caption == Translate(u"CommonDialogs", u"Error", u"Error")) return;
  if (gPlainMessageOut) gPlainMessageOut(caption, text);
}

int32_t ProgramScheme() { return DarkThemeFlag ? ssDarkScheme : ssLightScheme; }

bool gDisplayOpen = false;

// Windows open only on a display that is named (X or Wayland) and that SDL's video
// starts on; without one the start-up has put SDL on its offscreen driver, which
// would answer yes.
bool OpenDisplay() {
  if (gDisplayOpen) return true;
  const char* x = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!wayland || !*wayland)) return false;
  if (!InitWinForms(true)) {
    FinalizeWinForms();
    return false;
  }
  InitDrawForms();
  FormSchemeHook = &ProgramScheme;
  Application->SetTitle(GetProgramData()->GetProgramName());
  gDisplayOpen = true;
  return true;
}

void CloseDisplay() {
  if (!gDisplayOpen) return;
  gDisplayOpen = false;
  if (FormSchemeHook == &ProgramScheme) FormSchemeHook = nullptr;
  FinalizeDrawForms();
  FinalizeWinForms();
}

// Asks the window manager to bring the window of the task list that holds the lock
// to the front (Show Tasks starts a second task list, which ends at the lock). The
// lock names no process: the kernel's lock table does. Without a display nothing is
// asked.
void ShowRunningTaskList(const std::u16string& lockPath) {
  const int32_t holder = TLockFile::HolderProcess(lockPath);
  // A task list that has only just taken the lock may not show its window yet.
  if (holder > 0) platform::ActivateProcessWindow(holder, 3000);
}

std::u16string Argument(int32_t i) {
  return CommandArguments && i < CommandArguments->GetCount() ? CommandArguments->GetString(i) : std::u16string();
}

}  // namespace

void TTerminateHelper::Start() {
  if (FStarted) return;
  FStarted = true;
  int32_t timeout = FTimeoutMs;
#if defined(QV_SANITIZE)
  // A sanitizer build ends far slower (the leak check scans the whole heap at exit, on a
  // busy machine for many seconds): the watchdog is for hung threads, not for that.
  timeout *= 8;
#endif
  std::thread([timeout] {
    ClockSleepMs(static_cast<uint32_t>(timeout));
    if (gLockPathSet) unlink(gLockPath);
    std::fputs("quorvane: the process did not end in time and is stopped.\n", stderr);
    _exit(1);
  }).detach();
}

void RequestCancel() { gCancel = true; }

std::vector<std::u16string> ConverterInputFiles(const std::vector<std::u16string>& arguments,
                                                const std::u16string& workingFolder,
                                                std::vector<std::u16string>* leftOut) {
  std::vector<std::u16string> files;
  if (arguments.size() < 2 || arguments[1].empty()) return files;
  Ref<TStringList> list = MakeRef<TStringList>();
  for (size_t i = 1; i < arguments.size(); ++i) list->Add(arguments[i]);
  FilterVideoFiles(list.Get(), leftOut);
  // A relative name means the folder the program was started in: later the names are
  // read from other folders (the task list's, the output's).
  for (int32_t i = 0; i < list->GetCount(); ++i) files.push_back(ExpandFileName(list->GetString(i), workingFolder));
  return files;
}

void SetModeHooks(const std::u16string& mode) {
  if (mode != u"-encoder") FilmStripHook = nullptr;
}

// ---- The task list in its window ------------------------------------------------

namespace {

class TTaskListWindowMode {
 public:
  int32_t Run() {
    TProgramData* data = GetProgramData();
    tasklist::TMainFrame* window = tasklist::OpenTaskListWindow(
        ExcludeTrailingBackslash(data->GetTaskFolder()), CombinePath(data->ProgramFolder(), u"PresetList"),
        IncludeTrailingBackslash(data->UserDataFolder()) + u"TaskSettings.ini",
        TTaskPanelRunner::TJobEvent::Bind<&TTaskJobLines::JobStarted>(&FLines),
        TTaskPanelRunner::TJobEvent::Bind<&TTaskJobLines::JobEnded>(&FLines));
    if (!window || !window->Services) {
      Say(u"the task-list window cannot be opened");
      return 1;
    }
    FServices = window->Services;
    FRunner = Ref<TTaskPanelRunner>(window->Runner->Panel());
    TModeLoop loop(TModeLoop::TTickFn::Bind<&TTaskListWindowMode::Tick>(this));
    loop.Run();
    // The loop ends with the window. A job still running is stopped (it stays waiting
    // for the next session) and its threads end before the libraries finalise.
    if (!FStopping) StopForClose();
    for (int64_t start = GetClockMs(); FRunner->JobRunning() && GetClockMs() - start < 15000;) {
      FRunner->Tick();
      ClockSleepMs(10);
    }
    TRefObject::Free(std::exchange(FServices, nullptr));
    FRunner = nullptr;
    return 0;
  }

 private:
  bool Tick() {
    if (gCancel && !FCancelled) {
      // A signal stops the job as its Cancel would, then the window closes.
      FCancelled = true;
      FRunner->Closing = true;
      FRunner->StopJob();
    }
    if (FCancelled && !FRunner->JobRunning()) FServices->SetState(fsShown, false);
    if (IsFormShown(FServices)) return true;
    // The window is gone: its job is stopped and the loop runs on until the job's
    // threads have ended, so that nothing renders while the libraries finalise.
    if (!FRunner->JobRunning()) return false;
    if (!FStopping) StopForClose();
    FRunner->Tick();
    return true;
  }

  // Closing the window is no cancel: nothing is recorded for the stopped job, which
  // stays waiting (a signal cancels it, as the Cancel button would).
  void StopForClose() {
    FStopping = true;
    FRunner->Closing = true;
    if (!FCancelled) {
      FRunner->OnFindTask = {};
      if (FRunner->JobRunning()) FLines.StoppingForClose();
    }
    if (FRunner->JobRunning()) FRunner->StopJob();
  }

  TFormServices* FServices = nullptr;
  Ref<TTaskPanelRunner> FRunner;
  TTaskJobLines FLines{nullptr};
  bool FCancelled = false, FStopping = false;
};

}  // namespace

int32_t RunTaskListMode() {
  if (OpenDisplay()) {
    // As without a window, each job's end line tells what went wrong, once.
    TTaskListWindowMode window;
    return window.Run();
  }
  TTaskListMode mode;
  return mode.Run();
}

int32_t RunEncoderMode(const std::u16string& paramLine) {
  if (OpenDisplay()) {
    // The window shows no end line: what went wrong goes to standard error as said.
    TMessageOutHook saved = std::exchange(MessageOutHook, gPlainMessageOut);
    TEncoderWindowMode window;
    int32_t code = window.Run(paramLine);
    MessageOutHook = saved;
    return code;
  }
  TEncoderMode mode;
  return mode.Run(paramLine);
}

namespace {

// The converter window on its own form: lists the files, runs the loop until the
// window is closed. taskName: the task folder to re-open, empty for none.
class TConverterMode {
 public:
  int32_t Run(const std::u16string& taskName, const std::vector<std::u16string>& files,
              const std::vector<std::u16string>& leftOut) {
    converter::TMainFrame* window = converter::OpenConverterWindow(taskName);
    if (!window || !window->Services) {
      Say(u"the converter window cannot be opened");
      return 1;
    }
    FServices = window->Services;
    if (!files.empty()) window->AddFiles(files);
    window->SetLeftOutFiles(leftOut);
    TModeLoop loop(TModeLoop::TTickFn::Bind<&TConverterMode::Tick>(this));
    loop.Run();
    // The form and the window on it go; the window's settings are written then.
    TRefObject::Free(std::exchange(FServices, nullptr));
    return 0;
  }

 private:
  bool Tick() { return !gCancel && IsFormShown(FServices); }

  TFormServices* FServices = nullptr;
};

int32_t RunConverterWindow(const std::u16string& taskName, const std::vector<std::u16string>& files,
                           const std::vector<std::u16string>& leftOut) {
  if (!OpenDisplay()) {
    Say(u"cannot open a display");
    return 1;
  }
  TConverterMode mode;
  return mode.Run(taskName, files, leftOut);
}

// The command line's video files; the other names go to leftOut.
std::vector<std::u16string> CommandLineVideoFiles(std::vector<std::u16string>& leftOut) {
  std::vector<std::u16string> args;
  for (int32_t i = 0; CommandArguments && i < CommandArguments->GetCount(); ++i) args.push_back(Argument(i));
  return ConverterInputFiles(args, std::u16string(), &leftOut);
}

}  // namespace

int32_t ProgramMain(int /*argc*/, char** /*argv*/) {
  // SIGTERM and SIGINT are taken by one thread of ours, never by a handler inside a
  // library call; every thread started from here inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  platform::KeepSDLFromSignals();
  LeakReportDisabled = true;
  InitLibraries();

  int32_t exitCode = 0;
  TLockFile taskListLock, editLock;
  TTerminateHelper watchdog(15000);
  gWatchdog = &watchdog;
  try {
    CreateApplication();
  } catch (const std::exception& e) {
    Say(u"the application cannot start: " + UTF8ToUnicode(e.what()));
    return 1;
  }
  Application->OnTerminate = TNotifyEvent::FromCode(&ArmWatchdog, nullptr);
  std::thread(SignalWaiter, signals).detach();

  TProgramData* data = GetProgramData();
  DarkThemeFlag = data->Options()->ReadBool(u"Main", u"DarkMode", true) ? 1 : 0;
  ColorLookupVolumeSize = 64;
  SetLibAVFolder(u"..\\Common\\%TargetOS%\\LibAV");
  if (!LoadLibAV(63)) Say(LibAVErrorText());
  ForceDirectories(data->UserDataFolder());
  BeginTimerPeriod(1);
  CompositeAudioMixEnabled = true;

  const std::u16string mode = Argument(1);
  SetModeHooks(mode);
  gPlainMessageOut = MessageOutHook;
  MessageOutHook = &HeadlessMessageOut;
  try {
    if (mode == u"-TaskListMode") {
      std::u16string lockPath = IncludeTrailingBackslash(data->UserDataFolder()) + u"task.run";
      if (!taskListLock.Acquire(lockPath)) {
        if (!taskListLock.Error().empty()) {
          Say(u"the task list cannot start: " + taskListLock.Error());
          exitCode = 1;
        } else {
          // Another task list runs and takes the tasks: its window comes to the front.
          ShowRunningTaskList(lockPath);
          exitCode = 0;
        }
      } else {
        SetWatchdogLockPath(lockPath);
        exitCode = RunTaskListMode();
      }
    } else if (mode == u"-encoder") {
      exitCode = RunEncoderMode(Argument(2));
    } else if (mode == u"-TaskEdit") {
      std::u16string task = Argument(2);
      std::u16string folder = IncludeTrailingBackslash(data->GetTaskFolder() + task);
      if (task.empty() || !TTaskData::IsPlainBaseName(task) || !DirectoryExists(folder)) {
        // No such task: the window opens without one.
        task.clear();
      } else if (!editLock.Acquire(folder + u"TaskEdit")) {
        Say(u"the task is being edited by another process");
        task.clear();
      }
      exitCode = RunConverterWindow(task, {}, {});
    } else {
      std::vector<std::u16string> leftOut;
      const std::vector<std::u16string> files = CommandLineVideoFiles(leftOut);
      exitCode = RunConverterWindow(std::u16string(), files, leftOut);
    }
  } catch (const std::exception& e) {
    Say(UTF8ToUnicode(e.what()));
    exitCode = 1;
  }

  MessageOutHook = gPlainMessageOut;
  CloseDisplay();
  EndTimerPeriod(1);
  watchdog.Start();
  SetWatchdogLockPath(std::u16string());
  taskListLock.Release();
  editLock.Release();
  if (data->Restart) LaunchRestart(CommandLineExePath, mode);
  ReleaseProgContext();
  ReleaseProgramData();
  FinalizeLibraries();
  gWatchdog = nullptr;
  return exitCode;
}

}  // namespace qv

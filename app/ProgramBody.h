// The program body: prepares the process, runs one of the modes chosen by the first
// argument ("-TaskListMode", "-encoder" with a parameter line, "-TaskEdit" with a
// task folder, else the converter) and cleans up. Without a display the task list
// and the encoder run headless: they write a line per job start and end to standard
// error (and a progress line while that is a terminal) and end with 0 when every job
// succeeded, 1 when any failed. The converter and "-TaskEdit" open the converter
// window and end with 0 once it is closed; without a display they end with 1.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// The whole program; its exit code.
int32_t ProgramMain(int argc, char** argv);

// The modes without a window, with the application already made. Each returns the
// exit code.
int32_t RunTaskListMode();
// The "-encoder" mode: encodes what the parameter line asks for.
int32_t RunEncoderMode(const std::u16string& paramLine);

// What start-up switches per mode: the film edge of video thumbnails is drawn only
// in "-encoder" mode.
void SetModeHooks(const std::u16string& mode);

// The converter mode's input files: the arguments from entry 1 on (entry 0 is the
// executable) that name video files, in order, each made absolute against the working
// folder (the current folder when empty); none when entry 1 is empty. leftOut, when
// given, receives the other arguments as they were given.
std::vector<std::u16string> ConverterInputFiles(const std::vector<std::u16string>& arguments,
                                                const std::u16string& workingFolder = std::u16string(),
                                                std::vector<std::u16string>* leftOut = nullptr);

// Asks the running mode to stop as its Cancel button would (any thread).
void RequestCancel();

// Watchdog: once armed, ends the process with exit code 1 after the time-out,
// first removing the task-list lock file.
class TTerminateHelper {
 public:
  explicit TTerminateHelper(int32_t timeoutMs) : FTimeoutMs(timeoutMs) {}
  void Start();

 private:
  int32_t FTimeoutMs;
  bool FStarted = false;
};

}  // namespace qv

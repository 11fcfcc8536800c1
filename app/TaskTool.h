// A conversion task made without the converter window, for scripts and the
// first-run command: the clips' project is built from a preset of the program
// folder, the parameter line comes from the encoder options' own builder with the
// profile's defaults, and "TaskData" is written with the task description's code.
#pragma once
#include <string>
#include <vector>

namespace qv {

struct TTaskToolOptions {
  std::vector<std::u16string> Clips;
  std::u16string PresetName = u"Main";
  // Where the outputs go; the first clip's folder when empty.
  std::u16string OutputFolder;
  // The program folder holding PresetList/ and the encoder profiles; the
  // executable's when empty.
  std::u16string ProgramFolder;
};

struct TTaskToolResult {
  std::u16string TaskFolder;
  std::vector<std::u16string> Outputs;
  std::u16string Error;
};

// Writes a new task (one job per clip) into the task folder of the program data.
bool MakeConversionTask(const TTaskToolOptions& options, TTaskToolResult& result);
// The tool's main part: initialises the libraries, makes the task, prints the task
// folder and one output per line; 0 on success, 1 with a message otherwise.
int RunTaskTool(const TTaskToolOptions& options);

}  // namespace qv

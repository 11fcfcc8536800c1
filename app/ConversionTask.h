// One way a conversion task comes into being, for the converter window and the task
// tool alike: the clips' project is built with the preset and saved as "src.kro" in
// the task folder, the job's choices are asked for over that project, and "TaskData"
// is written with the outputs the choices give (one for all clips, or one per clip)
// and each clip's time in the show. The project is removed again either way.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

class TIniFile;
class TKroVideoPreset;
class TStringList;
struct TParamLineFields;

struct TConversionTaskInput {
  // The task's folder (it exists) and its name.
  std::u16string TaskFolder;
  std::u16string Guid;
  std::u16string PresetName;
  // The preset the project is built with; a clip without its own copy takes its values.
  TKroVideoPreset* Preset = nullptr;
  // The clips (all exist), each object that clip's own preset copy or nil. Not counted.
  TStringList* Files = nullptr;
  // 0: one output for all clips; 1: one per clip.
  uint8_t Mode = 1;
  std::string GlobalAspect;
};

// Asked once the project is saved at projectFile: true with the job's choices, false
// when no task is to be written.
using TConversionJobChooser =
    TMethod<bool(const std::u16string& projectFile, TIniFile* project, TParamLineFields& job)>;

enum class TConversionTaskOutcome {
  Written,
  NoProject,     // no project could be built from the clips
  NotSaved,      // the project could not be saved in the task folder
  NotChosen,     // the chooser gave no job
  NotWritten,    // "TaskData" could not be written (Error says why)
};

struct TConversionTaskResult {
  TConversionTaskOutcome Outcome = TConversionTaskOutcome::NoProject;
  std::vector<std::u16string> Outputs;
  std::u16string Error;
};

// Builds, asks and writes as above; true when "TaskData" was written. The folder is
// left as it is whatever the outcome: the caller decides whether it goes.
bool WriteConversionTask(const TConversionTaskInput& input, const TConversionJobChooser& choose,
                         TConversionTaskResult& result);

}  // namespace qv

// A task's job made ready to encode: its conversion project built from "TaskData"
// and the preset (the job's choices for that project: TTaskData::JobFields).
#pragma once
#include <cstdint>
#include <string>

#include "core/Geometry.h"

namespace qv {

class TTaskData;

// Builds the project of job j into path (its folder made when missing), from the
// preset PresetName of presetFolder with each item's own values. False with error
// set when the job's clip (all clips, for a single-job task) is missing, or when
// the preset cannot be loaded or the project cannot be built or saved.
// frameSize receives the frame size the project was built with.
bool BuildJobProject(TTaskData* task, const std::u16string& presetFolder, const std::u16string& path, int32_t job,
                     TSize& frameSize, std::u16string& error);
// Job j's choices as a line: project path, output j (the first one for a single-job
// task) and the project's frame size as BuildJobProject gave it.
std::u16string GetJobOptionText(TTaskData* task, const std::u16string& path, int32_t job, const TSize& frameSize);

}  // namespace qv

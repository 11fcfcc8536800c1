#include "app/TaskJob.h"

#include "core/Exceptions.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/EncoderRun.h"
#include "encoding/TaskData.h"

namespace qv {

bool BuildJobProject(TTaskData* task, const std::u16string& presetFolder, const std::u16string& path, int32_t job,
                     TSize& frameSize, std::u16string& error) {
  error.clear();
  const int32_t count = task->Items->GetCount();
  if (count == 0) {
    error = u"The task holds no file.";
    return false;
  }
  // A missing clip would still give a project (its slide lasting a moment) that
  // encodes as if the job had been done.
  if (task->PresetMode != 0) {
    if (job < 0 || job >= count) {
      error = u"The task has no job " + IntToText(job + 1) + u".";
      return false;
    }
    const std::u16string clip = task->Items->GetString(job);
    std::u16string why = DescribeClipFileProblem(clip);
    if (!why.empty()) {
      error = u"The clip " + clip + u" cannot be converted: " + why + u".";
      return false;
    }
  } else {
    bool any = false;
    for (int32_t i = 0; i < count && !any; ++i) any = FileExists(task->Items->GetString(i));
    if (!any) {
      error = u"None of the task's clips was found.";
      return false;
    }
  }
  return task->BuildJobProject(path, job, &error, presetFolder, &frameSize);
}

std::u16string GetJobOptionText(TTaskData* task, const std::u16string& path, int32_t job, const TSize& frameSize) {
  return task->GetJobOptionText(path, job, frameSize);
}

}  // namespace qv

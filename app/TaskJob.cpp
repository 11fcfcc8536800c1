#include "app/TaskJob.h"

#include "core/Exceptions.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/EncodeJob.h"
#include "encoding/EncoderRun.h"
#include "encoding/TaskData.h"
#include "media/VideoSource.h"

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
  if (!task->BuildJobProject(path, job, &error, presetFolder, &frameSize)) return false;
  // The show takes its size from its first clip. A clip whose picture size cannot be
  // read (a picture that only FFmpeg's probe accepts, with frames larger than its
  // screen) leaves the show without one: the clip is what the user has to be told about.
  if (frameSize.cx <= 0 || frameSize.cy <= 0) {
    std::u16string clip;
    if (task->PresetMode != 0) {
      clip = task->Items->GetString(job);
    } else {
      for (int32_t i = 0; i < count && clip.empty(); ++i)
        if (FileExists(task->Items->GetString(i))) clip = task->Items->GetString(i);
    }
    std::u16string why = DescribeClipProblem(clip);
    if (why.empty()) {
      // A clip whose own size is read took its size from the task's item: the item
      // names a size no picture has.
      const TVideoParams params = GetVideoParams(clip);
      if (params.Width > 0 && params.Height > 0) {
        error = u"The size the task gives the clip " + clip + u" cannot be used. " + FrameSizeError(frameSize);
        return false;
      }
      why = u"its picture size cannot be read";
    }
    error = u"The clip " + clip + u" cannot be converted: " + why + u".";
    return false;
  }
  return true;
}

std::u16string GetJobOptionText(TTaskData* task, const std::u16string& path, int32_t job, const TSize& frameSize) {
  return task->GetJobOptionText(path, job, frameSize);
}

}  // namespace qv

// Prepares a conversion task the way the converter window does, without a window:
// builds the conversion project from the clips and a preset of the program folder,
// makes the encoder parameter line for it, and writes the task's "TaskData" into a
// new task folder. Prints the task folder and the output files.
//
//   qv_make_task [--preset NAME] [--output-folder DIR] [--program-folder DIR] [--] CLIP...
#include <cstdio>
#include <string>
#include <vector>

#include "app/TaskJob.h"
#include "app/TaskTool.h"
#include "core/UString.h"

int main(int argc, char** argv) {
  qv::TTaskToolOptions options;
  bool clipsOnly = false;  // after "--" every argument is a clip, even one starting with "-"
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (clipsOnly || a == "--") {
      if (clipsOnly) options.Clips.push_back(qv::UTF8ToUnicode(a));
      clipsOnly = true;
      continue;
    }
    auto next = [&](std::u16string& out) {
      if (i + 1 >= argc) return false;
      out = qv::UTF8ToUnicode(argv[++i]);
      return true;
    };
    bool ok = true;
    if (a == "--preset")
      ok = next(options.PresetName);
    else if (a == "--output-folder")
      ok = next(options.OutputFolder);
    else if (a == "--program-folder")
      ok = next(options.ProgramFolder);
    else if (!a.empty() && a[0] == '-')
      ok = false;
    else
      options.Clips.push_back(qv::UTF8ToUnicode(a));
    if (!ok) {
      std::fprintf(stderr, "usage: qv_make_task [--preset NAME] [--output-folder DIR] [--program-folder DIR] CLIP...\n");
      return 2;
    }
  }
  if (options.Clips.empty()) {
    std::fprintf(stderr, "qv_make_task: no clip given\n");
    return 2;
  }
  return qv::RunTaskTool(options);
}

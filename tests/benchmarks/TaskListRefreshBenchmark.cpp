// The task list's refresh after a job ends, with thousands of tasks in the task folder:
// the runner's refresh (rows whose place is unchanged stay, changed ones are merged in)
// against the whole-list refresh measured in the same run (each listed task looked up
// among the old rows one by one, then every row sorted again). Each round changes one
// task's job state, as the end of a job does, and refreshes. Prints both times per
// refresh and, last, the ratio of the runner's to the reference's. Not a test: run it
// by hand.
//
//   task_list_refresh_benchmark [TASKS] [ROUNDS]
//
// With --save, the rewrite of one task's "TaskData" (what every change of a job's state
// does) for a task of 1,000 items and one of SMALL × 100 items (100,000 by default):
// the time of each rewrite, the time per item, and last the ratio of the large task's
// time per item to the small one's (1 means the cost grows with the items, no faster).
//
//   task_list_refresh_benchmark --save [ROUNDS] [LARGE]
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/TaskRunner.h"
#include "core/Core.h"
#include "core/FileInfo.h"
#include "core/List.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/Data.h"
#include "encoding/TaskData.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

int Rank(uint8_t state) { return state == qv::kJobSkipped ? 0 : state == qv::kJobWaiting ? 1 : 2; }

int CompareTimes(const qv::TSystemTime& a, const qv::TSystemTime& b) {
  const uint16_t av[] = {a.Year, a.Month, a.Day, a.Hour, a.Minute, a.Second, a.Milliseconds};
  const uint16_t bv[] = {b.Year, b.Month, b.Day, b.Hour, b.Minute, b.Second, b.Milliseconds};
  for (int i = 0; i < 7; ++i)
    if (av[i] != bv[i]) return av[i] < bv[i] ? -1 : 1;
  return 0;
}

// The whole-list refresh: every listed task looked up among the old rows, every row
// sorted again.
struct TWholeListRefresh {
  std::u16string Folder;
  std::vector<qv::Ref<qv::TTaskData>> Rows;
  void Refresh() {
    std::vector<qv::Ref<qv::TTaskData>> old = std::move(Rows);
    Rows.clear();
    qv::Ref<qv::TList> entries = qv::MakeRef<qv::TList>();
    qv::ListFolder(Folder, entries.Get());
    for (int32_t i = 0; i < entries->Count(); ++i) {
      auto* info = entries->ItemAs<qv::TFileInfo>(i);
      if (!info->Params.IsFolder) continue;
      const std::u16string& name = info->Params.Name;
      if (!qv::FileExists(qv::CombinePath(qv::CombinePath(Folder, name), u"TaskData"))) continue;
      qv::Ref<qv::TTaskData> task;
      for (qv::Ref<qv::TTaskData>& row : old)
        if (row && row->Name == name) task = std::move(row);
      const bool changed = !task || task->TaskDataChanged();
      if (!task)
        task = qv::MakeRef<qv::TTaskData>(Folder, name);
      else if (changed)
        task->Load();
      if (changed) task->ReadTaskDataInfo();
      Rows.push_back(task);
    }
    entries->FreeAll();
    std::stable_sort(Rows.begin(), Rows.end(), [](const qv::Ref<qv::TTaskData>& a, const qv::Ref<qv::TTaskData>& b) {
      const uint8_t sa = a->GetTaskState(), sb = b->GetTaskState();
      if (sa != sb) return Rank(sa) < Rank(sb);
      if (sa == qv::kJobWaiting) {
        const bool fa = a->GetJobState(0) == qv::kJobFinished, fb = b->GetJobState(0) == qv::kJobFinished;
        if (fa != fb) return fa;
      }
      return CompareTimes(a->GetTaskDataTime(), b->GetTaskDataTime()) < 0;
    });
  }
};

void WriteTasks(const std::filesystem::path& folder, int count) {
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "{%08X-0000-0000-0000-%012d}", i * 2654435761u, i);
    const std::filesystem::path task = folder / name;
    std::filesystem::create_directories(task);
    const std::string file = (task / "TaskData").string();
    std::ofstream(file) << "PresetMode=1\r\nPresetName=Main\r\nParams=/x/src.kro|0|/out/" << i
                        << ".mp4|854|480\r\noutput1=/out/" << i << ".mp4\r\nitem1=/clips/" << i
                        << ".mp4\r\n[file1]\r\ntime=2000\r\n";
    struct utimbuf t{1900000000 + i, 1900000000 + i};
    utime(file.c_str(), &t);
  }
}

// A task of the given number of items, each with its own section, as creation writes it.
void WriteLargeTask(const std::filesystem::path& folder, int items) {
  std::filesystem::create_directories(folder);
  std::string keys = "PresetName=Main\r\nPresetMode=1\r\nParams=/x/src.kro|0|/out/|854|480\r\n", sections;
  for (int i = 1; i <= items; ++i) {
    const std::string n = std::to_string(i);
    keys += "item" + n + "=/clips/clip" + n + ".mp4\r\noutput" + n + "=/out/clip" + n + ".mp4\r\n";
    sections += "[file" + n + "]\r\nResolution=Auto\r\nRotate=r0\r\ntime=2000\r\n";
  }
  std::ofstream(folder / "TaskData", std::ios::binary) << keys << sections;
}

// The median time of one rewrite of a task of that many items (ms); each round changes
// a job's state, as the end of a job does, and so rewrites the file.
double SaveMs(const std::filesystem::path& root, int items, int rounds) {
  const std::filesystem::path folder = root / "TaksList";
  const std::string name = "{00000000-0000-0000-0000-" + std::to_string(100000000000 + items) + "}";
  WriteLargeTask(folder / name, items);
  qv::Ref<qv::TTaskData> task =
      qv::MakeRef<qv::TTaskData>(qv::UTF8ToUnicode(folder.string()), qv::UTF8ToUnicode(name));
  if (task->Items->GetCount() != items) {
    std::fprintf(stderr, "the task of %d items reads back %d\n", items, task->Items->GetCount());
    return -1;
  }
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    const int32_t job = (r * 7919) % items;
    const auto start = Clock::now();
    task->SetJobState(job, task->GetJobState(job) == qv::kJobFinished ? qv::kJobWaiting : qv::kJobFinished);
    times.push_back(Ms(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

int RunSave(int rounds, int large) {
  qv::InitCore();
  qv::InitData();
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("qv-task-save-bench-" + std::to_string(getpid()));
  const int small = 1000;
  // The small task's rewrite is short: more rounds give it a steady median.
  const double smallMs = SaveMs(root, small, rounds * 10);
  const double largeMs = SaveMs(root, large, rounds);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  qv::FinalizeData();
  qv::FinalizeCore();
  if (smallMs <= 0 || largeMs <= 0) return 1;
  std::printf("rewrite of a task's TaskData, medians of %d and %d rounds\n", rounds * 10, rounds);
  std::printf("%d items: %.2f ms (%.3f us per item)\n", small, smallMs, smallMs * 1000 / small);
  std::printf("%d items: %.2f ms (%.3f us per item)\n", large, largeMs, largeMs * 1000 / large);
  std::printf("ratio=%.2f\n", (largeMs / large) / (smallMs / small));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--save")
    return RunSave(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5,
                   argc > 3 ? std::max(1000, std::atoi(argv[3])) : 100000);
  const int tasks = argc > 1 ? std::max(10, std::atoi(argv[1])) : 5000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  qv::InitCore();
  qv::InitData();
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("qv-task-bench-" + std::to_string(getpid()));
  const std::filesystem::path folder = root / "TaksList";
  WriteTasks(folder, tasks);
  const std::u16string taskFolder = qv::UTF8ToUnicode(folder.string());

  qv::Ref<qv::TTaskListRunner> runner = qv::MakeRef<qv::TTaskListRunner>(taskFolder, qv::UTF8ToUnicode(root.string()));
  TWholeListRefresh reference{taskFolder, {}};
  auto start = Clock::now();
  runner->Refresh();
  const double firstRunner = Ms(start);
  start = Clock::now();
  reference.Refresh();
  const double firstReference = Ms(start);

  // Each round a job of another task ends: its state is written and the list refreshed.
  double runnerMs = 0, referenceMs = 0;
  bool sameOrder = true;
  for (int r = 0; r < rounds; ++r) {
    qv::TTaskData* task = runner->Rows()[size_t(r * 37) % runner->Rows().size()].Get();
    task->SetJobState(0, r % 3 == 0 ? qv::kJobSkipped : qv::kJobFinished);
    start = Clock::now();
    runner->Refresh();
    runnerMs += Ms(start);
    start = Clock::now();
    reference.Refresh();
    referenceMs += Ms(start);
    for (size_t i = 0; i < runner->Rows().size() && sameOrder; ++i)
      sameOrder = i < reference.Rows.size() && runner->Rows()[i]->Name == reference.Rows[i]->Name;
  }
  runner = nullptr;
  reference.Rows.clear();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);

  std::printf("tasks=%d rounds=%d\n", tasks, rounds);
  std::printf("first refresh: runner %.1f ms, whole-list reference %.1f ms\n", firstRunner, firstReference);
  std::printf("refresh after a job: runner %.2f ms, whole-list reference %.2f ms\n", runnerMs / rounds,
              referenceMs / rounds);
  std::printf("same order: %s\n", sameOrder ? "yes" : "NO");
  std::printf("ratio=%.2f\n", referenceMs > 0 ? runnerMs / referenceMs : 0.0);
  qv::FinalizeData();
  qv::FinalizeCore();
  return sameOrder ? 0 : 1;
}

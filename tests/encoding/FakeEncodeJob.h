// A stand-in for the encoding job: records what it was set up with and lets the
// test move its progress and end it. A finished job writes its output file.
#pragma once
#include <fstream>
#include <string>
#include <vector>

#include "core/UString.h"
#include "encoding/EncodeJob.h"
#include "imaging/Image.h"

namespace qvtest {

struct TFakeJobScript {
  // Projects whose set-up fails.
  std::vector<std::u16string> FailProjects;
  // Outputs whose set-up fails.
  std::vector<std::u16string> FailOutputs;
  // What a failed set-up says ("" for a job that fails without a word).
  std::u16string FailText = u"set-up refused";
  int32_t DurationMs = 2000;
  bool WriteOutput = true;
  // Every job made, in order (not counted: the test keeps them alive only while the
  // run holds them).
  std::vector<qv::TEncodeJobParams> Started;
  std::vector<class TFakeJob*> Live;
  int32_t Stops = 0;
};

inline TFakeJobScript* gScript = nullptr;

class TFakeJob : public qv::TEncodeJob {
  QV_CLASS(TFakeJob, qv::TEncodeJob)
 public:
  bool Encode2(const qv::TEncodeJobParams& p) override {
    Params = p;
    gScript->Started.push_back(p);
    std::vector<std::u16string> refused = gScript->FailProjects;
    refused.insert(refused.end(), gScript->FailOutputs.begin(), gScript->FailOutputs.end());
    for (const std::u16string& f : refused)
      if (f == p.ProjectFile || f == p.OutputFile) {
        Error = gScript->FailText;
        return false;
      }
    gScript->Live.push_back(this);
    return true;
  }
  double GetProgress() override { return Progress; }
  uint32_t GetElapsedMs() override { return Elapsed; }
  bool IsPaused() override { return Paused; }
  void SetPaused(bool paused) override { Paused = paused; }
  bool IsFinished() override { return Finished; }
  bool IsDone() override { return Done; }
  bool IsFirstPass() override { return false; }
  void Stop() override {
    ++gScript->Stops;
    Stopped = true;
    Done = true;
  }
  int32_t GetDurationMs() override { return gScript->DurationMs; }
  std::u16string GetErrorText() override { return Error; }
  // The preview the test put there, handed over once.
  qv::TImage* GetPreviewImage() override { return Preview.Detach(); }

  // The job reaches its end (the output is written unless the script says not).
  void Finish() {
    Progress = 100;
    Done = true;
    Finished = true;
    if (gScript->WriteOutput && !Stopped) std::ofstream(qv::UnicodeToUTF8(Params.OutputFile)) << "video";
  }

  qv::TEncodeJobParams Params;
  double Progress = 0;
  uint32_t Elapsed = 0;
  bool Paused = false, Finished = false, Done = false, Stopped = false;
  std::u16string Error;
  qv::Ref<qv::TImage> Preview;

 protected:
  void Destroy() override {
    for (auto& j : gScript->Live)
      if (j == this) j = nullptr;
    qv::TEncodeJob::Destroy();
  }
};

inline qv::TEncodeJob* MakeFakeJob() { return qv::Create<TFakeJob>(); }

// Installs the double for a test's scope.
struct TFakeJobScope {
  TFakeJobScript Script;
  qv::TEncodeJobFactory Saved;
  TFakeJobScope() : Saved(qv::EncodeJobFactory) {
    gScript = &Script;
    qv::EncodeJobFactory = &MakeFakeJob;
  }
  ~TFakeJobScope() {
    qv::EncodeJobFactory = Saved;
    gScript = nullptr;
  }
  TFakeJob* Job(size_t i) const { return i < Script.Live.size() ? Script.Live[i] : nullptr; }
};

}  // namespace qvtest

/*
 * Runs a list of encodes one at a time and puts file problems into words. Start pairs projects
 * with outputs and begins the first item; each Tick polls the running job and, once it has
 * finished, closes the item and starts the next one that can start. FIndex names the current item,
 * and FJob is set only while an item has a job. After the last item the mode's end step runs and
 * leads to ShowFinished, at once or when the muxer exits. The checks keep an output from replacing
 * a file the run reads, and name the clip or folder behind a failure.
 */
#include "encoding/EncoderRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/FileInfo.h"
#include "core/FileStreams.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/TempFolders.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "encoding/AfterJobCommands.h"
#include "encoding/DiscAuthoring.h"
#include "encoding/HtmlPage.h"
#include "encoding/OutputNaming.h"
#include "media/FFAVStream.h"
#include "media/FFApi.h"

namespace qv {

namespace {

// The path with "." and ".." folded, or "" when ".." would climb above its root.
std::u16string FoldPath(const std::u16string& path) {
  // Works on the text alone: symbolic links are not resolved and the disk is not touched.
  std::vector<std::u16string> parts;
  std::u16string part;
  // Goes one step past the end so that the last part is taken without a trailing separator:
  // "/tmp/a/../b" gives "/tmp/b".
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsPathSeparator(path[i])) {
      if (part == u"..") {
        if (parts.empty()) return std::u16string();
        parts.pop_back();
      } else if (!part.empty() && part != u".") {
        parts.push_back(part);
      }
      part.clear();
    } else {
      part += path[i];
    }
  }
  // A path of the root alone has no parts and also comes out as "", the same as one that climbs
  // too far; IsInTempRoot turns down both.
  std::u16string out;
  for (const std::u16string& p : parts) out += u"/" + p;
  return out;
}

// Every file a project names ([FileName] of its objects, at any depth).
void CollectFileNames(const TIniList* list, bool videosOnly, bool inVideo, std::vector<std::u16string>& files) {
  for (int32_t i = 0; i < list->Count(); ++i) {
    TIniItem* item = list->Item(i);
    // Objects are lists too, so this test must come before the plain list one, or an object's type
    // would never be looked at.
    if (auto* obj = dynamic_cast<TIniObject*>(item)) {
      // The flag covers just the object's own values: a nested object is judged by its own type,
      // and a plain sublist resets it.
      bool video = obj->Value().CompareWideText(u"Video") == 0;
      CollectFileNames(obj, videosOnly, video, files);
    } else if (auto* sub = dynamic_cast<TIniList*>(item)) {
      CollectFileNames(sub, videosOnly, false, files);
    } else if ((inVideo || !videosOnly) && item->Key().CompareWideText(u"FileName") == 0) {
      std::u16string name = item->GetString();
      if (!name.empty()) files.push_back(name);
    }
  }
}

}  // namespace

std::vector<std::u16string> ProjectFileNames(const TIniFile* project) {
  std::vector<std::u16string> files;
  if (project) CollectFileNames(project, false, false, files);
  return files;
}

namespace {

std::vector<std::u16string> ProjectFiles(const std::u16string& project, bool videosOnly) {
  std::vector<std::u16string> files;
  Ref<TIniFile> ini = MakeRef<TIniFile>();
  // A project that does not load gives an empty list, so callers cannot tell it from one that
  // names no files.
  if (ini->LoadFromFile(project)) CollectFileNames(ini.Get(), videosOnly, false, files);
  return files;
}

// Device and inode are compared, not text, so links and other spellings of a path count as the
// same file. A path that cannot be reached matches nothing.
bool SameFile(const struct stat& a, const std::u16string& path) {
  struct stat b;
  return stat(PathToSystem(path).c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The run passes its projects and outputs here without knowing whose they are; the root test is
// what keeps the user's own files.
void DeleteIfInTempRoot(const std::u16string& path) {
  if (path.empty() || !IsInTempRoot(path) || !FileExists(path)) return;
  try {
    ForceDeleteFile(path);
  } catch (const std::exception&) {
    // A file that stays is cleaned with its folder later.
  }
}

}  // namespace

// Reports the first problem found. The name tests come first because such a file may well open now
// and still be lost once its path is stored.
std::u16string DescribeClipFileProblem(const std::u16string& clip) {
  for (char16_t c : clip)
    if (c < 32 || c == 127) return u"its name holds a line break or another control character";
  struct stat st;
  // Stored paths read "\" as a folder separator: a file whose own name holds one would
  // be looked for elsewhere, or another file converted in its place.
  if (clip.find(u'\\') != std::u16string::npos && stat(UnicodeToUTF8(clip).c_str(), &st) == 0)
    return u"its name holds \"\\\", which a stored path reads as a folder separator";
  // Task and project files cut blanks from the ends of their values: the clip would be
  // looked for without them.
  if (!clip.empty() && clip.back() == u' ' && stat(UnicodeToUTF8(clip).c_str(), &st) == 0)
    return u"its name ends in a blank, which a stored path loses";
  std::string sys = PathToSystem(clip);
  if (stat(sys.c_str(), &st) != 0) {
    if (errno == EACCES) return u"no permission to reach it";
    return errno == ENOENT || errno == ENOTDIR ? u"not found" : UTF8ToUnicode(std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) return u"it is a folder, not a video file";
  if (!S_ISREG(st.st_mode)) return u"it is not a regular file";
  // Opening it asks the system itself for read access, where the mode bits could mislead.
  // O_NONBLOCK keeps the call from hanging should the path have become a pipe since the stat.
  int fd = open(sys.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) return u"no permission to read it";
    return UTF8ToUnicode(std::strerror(errno));
  }
  close(fd);
  if (st.st_size == 0) return u"the file is empty";
  return std::u16string();
}

// The cheap file checks run first, so FFmpeg is asked only about a readable, non-empty regular
// file.
std::u16string DescribeClipProblem(const std::u16string& clip) {
  std::u16string problem = DescribeClipFileProblem(clip);
  if (!problem.empty()) return problem;
  Ref<TFFAVStream> av = MakeRef<TFFAVStream>();
  Ref<TStream> stream;
  try {
    stream = Ref<TStream>::Adopt(TFileStream::CreateAndOpen(clip, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  } catch (const std::exception&) {
    return u"it cannot be opened";
  }
  // Without the FFmpeg libraries nothing can be said about the clip, so the loader's error is told
  // instead of blaming the file.
  if (!av->Open(stream.Get(), clip)) return av->LibrariesLoaded ? u"not a video file" : av->ErrorText;
  bool video = false;
  for (unsigned i = 0; i < av->FormatContext->nb_streams && !video; ++i) {
    AVStream* s = av->FormatContext->streams[i];
    // Cover art in a music file shows up as a video stream marked as an attached picture; without
    // this test a song with a cover would pass as a video.
    video = s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC);
  }
  av->Close();
  return video ? std::u16string() : u"it holds no video stream";
}

std::u16string CheckJobFiles(const std::u16string& project, const std::u16string& output,
                             const std::vector<std::u16string>& taskInputs) {
  if (DirectoryExists(output)) return u"The output is a folder, not a file: " + output;
  struct stat out;
  // An output that does not exist yet can replace nothing, so the comparisons are made only when
  // stat finds it.
  if (stat(PathToSystem(output).c_str(), &out) == 0) {
    if (SameFile(out, project)) return u"The output would replace the job's own project: " + output;
    // Here false asks for all named files, not just the videos, since pictures or sound could be
    // overwritten just as well.
    for (const std::u16string& input : ProjectFiles(project, false))
      if (SameFile(out, input)) return u"The output would replace one of the job's source files: " + input;
  }
  return CheckTaskInputs(output, taskInputs);
}

std::u16string CheckTaskInputs(const std::u16string& output, const std::vector<std::u16string>& inputs) {
  struct stat out;
  if (inputs.empty() || stat(PathToSystem(output).c_str(), &out) != 0) return std::u16string();
  for (const std::u16string& input : inputs)
    if (SameFile(out, input)) return u"The output would replace one of the task's source files: " + input;
  return std::u16string();
}

std::u16string DescribeProjectClipProblem(const std::u16string& project) {
  // Each clip is really opened, which takes time, so the run calls this only after an item has
  // failed.
  for (const std::u16string& clip : ProjectFiles(project, true)) {
    std::u16string why = DescribeClipProblem(clip);
    if (!why.empty()) return u"The clip " + clip + u" cannot be converted: " + why + u".";
  }
  return std::u16string();
}

std::u16string DescribeOutputFolderProblem(const std::u16string& output) {
  const std::u16string folder = ExtractFileDir(output);
  // A bare file name has no folder part to report on.
  if (folder.empty()) return std::u16string();
  const auto told = [&](const char16_t* key, const char16_t* text) {
    return Translate(u"VideoOutput", key, text) + u": " + folder;
  };
  const std::string sys = PathToSystem(folder);
  struct stat st;
  if (stat(sys.c_str(), &st) != 0) {
    if (errno == ENOENT) return told(u"MessageFolderNotFound", u"The folder does not exist");
    // A file where a folder of the path should be.
    if (errno == ENOTDIR) return told(u"MessageFolderNotReached", u"The folder cannot be reached");
  } else if (!S_ISDIR(st.st_mode)) {
    return told(u"MessageFolderNotReached", u"The folder cannot be reached");
  }
  // No permission, a disk that is read-only: the job's own words tell it.
  return std::u16string();
}

bool IsInTempRoot(const std::u16string& path) {
  if (path.empty() || path[0] != u'/') return false;
  std::u16string root = GetTempRoot();
  if (root.empty()) return false;
  // Both are folded first, so a path such as root + "/../x" cannot pass on its prefix alone.
  std::u16string r = FoldPath(root), p = FoldPath(path);
  // At least one character must follow the root and its separator, so the root itself is not
  // inside: for "/tmp/qv" (7 characters) the shortest match has 9, "/tmp/qv/a".
  if (r.empty() || p.size() <= r.size() + 1) return false;
  // The separator test tells a folder from a longer name: "/tmp/qv2/a" shares the 7 characters of
  // "/tmp/qv", but the next one is "2".
  return p.compare(0, r.size(), r) == 0 && p[r.size()] == u'/';
}

std::u16string TEncoderRun::CurrentOutput() const {
  if (FIndex < 0 || FIndex >= static_cast<int32_t>(FOutputs.size())) return std::u16string();
  return FOutputs[FIndex];
}

bool TEncoderRun::Start(const std::u16string& line) {
  TParamLineFields job;
  ParseParamLine(line, job);
  return Start(job);
}

bool TEncoderRun::Start(const TParamLineFields& job) {
  // Handlers called from here may drop the last outside reference; this one keeps the object alive
  // until the method returns.
  Ref<TEncoderRun> keep(this);
  FFields = job;
  FProjects = SplitParamLineNames(FFields.Project);
  FOutputs = SplitParamLineNames(FFields.Output);
  // Every project needs its output: a shorter output list repeats nothing.
  while (FOutputs.size() < FProjects.size()) FOutputs.push_back(std::u16string());
  FIndex = 0;
  FPreview = FFields.PreviewSeconds > 0;
  FStarted = true;
  if (StartItem()) return true;
  // The first item could not start: the remaining ones are tried as after a finished job.
  ItemFinished();
  // A job here means a later item started. Otherwise the end step has already been entered, and
  // its handlers may have been called before Start returns.
  return FJob != nullptr;
}

std::u16string TEncoderRun::EndNotes() const {
  std::u16string text;
  for (const std::u16string& note : FEndNotes) text += u"; " + note;
  return text;
}

std::vector<std::u16string> TEncoderRun::OtherInputs() const {
  std::vector<std::u16string> inputs;
  for (size_t i = 0; i < FProjects.size(); ++i) {
    // The current project is left out because CheckJobFiles compares it by itself. Finished items
    // stay in: a later output may not replace their sources either.
    if (static_cast<int32_t>(i) == FIndex) continue;
    inputs.push_back(FProjects[i]);
    for (const std::u16string& file : ProjectFiles(FProjects[i], false)) inputs.push_back(file);
  }
  return inputs;
}

// Resets what belongs to one item. FItemFailed is not among it: it gathers failures over the whole
// run and so denies it success.
bool TEncoderRun::StartItem() {
  FJob = nullptr;
  FEndNotes.clear();
  FItemCancelled = false;
  FProgress = 0;
  // Zero means that no label was shown yet, so the next working Tick computes the time and speed
  // figures at once.
  FLastLabel = 0;
  FFirstPass = false;
  const std::u16string& output = FOutputs[FIndex];
  const std::u16string cantCreate =
      Translate(u"VideoOutput", u"MessageCantCreateFile", u"Cannot create file") + u": " + output;
  Ref<TEncodeJob> job = Ref<TEncodeJob>::Adopt(CreateEncodeJob());
  bool ok = false, headed = false;
  FError.clear();
  if (!job) {
    FError = u"The encoder is not available.";
  } else if (output.empty()) {
    FError = u"No output file is named.";
  } else if (!(FError = CheckJobFiles(FProjects[FIndex], output, OtherInputs())).empty()) {
    // Refused before anything is written.
  } else {
    // Handed over before Encode2, so that the job has it from the start of its work.
    job->Waker = Waker;
    try {
      ok = job->Encode2(MakeEncodeJobParams(FFields, FProjects[FIndex], output));
    } catch (const std::exception& e) {
      ok = false;
      FError = UTF8ToUnicode(e.what());
    }
    if (!ok) {
      // The text of an exception goes before the job's own error.
      if (FError.empty()) FError = job->GetErrorText();
      // An unusable clip is the cause, whatever step of the set-up met it first.
      std::u16string clip = DescribeProjectClipProblem(FProjects[FIndex]);
      if (!clip.empty()) {
        FError = clip;
      } else {
        // A folder that cannot take the output is named: the job's words for it are the
        // system's, which name no folder (or there are none).
        const std::u16string folder = DescribeOutputFolderProblem(output);
        if (!folder.empty()) FError = folder;
        FError = FError.empty() ? cantCreate : cantCreate + u"\n" + FError;
        // FError already begins with the "cannot create" line, so FStartFailure below must not add
        // it again.
        headed = true;
      }
    }
  }
  if (ok) {
    // Set before the handler is called, so that it can read the job. A job that failed to start
    // never gets here and goes with the local reference.
    FJob = job;
    if (OnItemStarted) OnItemStarted(this, FIndex, true);
    return true;
  }
  FItemFailed = true;
  FStartFailure = headed ? FError : cantCreate + u"\n" + FError;
  if (OnItemStarted) OnItemStarted(this, FIndex, false);
  ShowMessageOut(Translate(u"CommonDialogs", u"Error", u"Error"), FError);
  // This may use up the run's single owner notification; ShowFinished then reaches only
  // OnRunEnded.
  Notify(false);
  return false;
}

void TEncoderRun::Tick() {
  // FDone is set before the end step, so ticks do nothing while the muxer runs; its end arrives
  // through AuthoringEnded.
  if (!FStarted || FDone) return;
  int64_t now = GetClockMs();
  // A finished job is taken at once, whatever the pace of the progress figures.
  if (FLastTick != 0 && now - FLastTick < MinTickMs && !(FJob && FJob->IsFinished())) return;
  FLastTick = now;
  Ref<TEncoderRun> keep(this);
  if (!FJob) return;
  if (!FJob->IsFinished()) {
    FFirstPass = FJob->IsFirstPass();
    double p = FJob->GetProgress();
    if (std::fabs(p - FProgress) > 0.001) {
      FProgress = p;
      // Items weigh the same whatever their length: the second of four at 50 percent gives (100 +
      // 50) / 4 = 37.5.
      FTotalProgress = (FIndex * 100.0 + p) / ItemCount();
    }
    uint32_t e = FJob->GetElapsedMs();
    if (e > FLastLabel + 999 || FLastLabel == 0) {
      // Zero is stored as 1, because 0 stands for "no label yet".
      FLastLabel = e == 0 ? 1 : e;
      // Assumes the pace so far continues: 25 percent after 10000 ms leaves 75 * 10000 / 25 =
      // 30000 ms. Near zero progress the division is avoided and 0 is shown.
      FRemaining = p <= 0.000001 ? 0 : static_cast<uint32_t>(std::nearbyint((100 - p) * e / p));
      FElapsed = e;
      double rate = FFields.FpsDen != 0 ? static_cast<double>(FFields.FpsNum) / FFields.FpsDen : 0;
      // Frames done per second of work; the milliseconds cancel out. A 60000 ms project at 25 fps,
      // half done after 10000 ms, gives 60000 * 25 * 50 * 0.01 / 10000 = 75.
      FFps = e > 0 ? FJob->GetDurationMs() * rate * p * 0.01 / e : 0;
    }
    return;
  }
  FJob->Stop();
  // The figures of the whole item: a short job may end between two label updates.
  FElapsed = FJob->GetElapsedMs();
  double rate = FFields.FpsDen != 0 ? static_cast<double>(FFields.FpsNum) / FFields.FpsDen : 0;
  // Counts the full duration, which only a successful job has encoded; a failed one keeps the
  // speed of its last label.
  if (FJob->Succeeded() && FElapsed > 0) FFps = FJob->GetDurationMs() * rate / FElapsed;
  ItemFinished();
}

// The job's word is not enough: the file must exist and hold at least one byte. An error already
// noted is kept.
bool TEncoderRun::CheckOutput(const std::u16string& output) {
  TFileParams info;
  if (!FindFileInfo(output, info) || info.Size <= 0) {
    if (FError.empty()) FError = u"The encoder wrote no output: " + output;
    return false;
  }
  return true;
}

// Reached with a job from Tick, or without one from Start; in that case StartItem has already
// recorded the failure and only the search for the next item is left.
void TEncoderRun::ItemFinished() {
  // The item just ended (or could not start).
  if (FJob) {
    // A cancel outweighs success, even when the job managed to finish first.
    bool ok = !FItemCancelled && FJob->Succeeded();
    if (ok && FJob->GetDurationMs() <= 0) {
      ok = false;
      FError = u"The project has no frame to encode.";
    }
    if (!ok && FError.empty()) FError = FItemCancelled ? u"Cancelled." : FJob->GetErrorText();
    if (ok) ok = CheckOutput(FOutputs[FIndex]);
    // After a cancel the clips are not searched, as the cause is known.
    if (!ok && !FItemCancelled) {
      std::u16string clip = DescribeProjectClipProblem(FProjects[FIndex]);
      if (!clip.empty()) FError = clip;
    }
    if (!ok) FItemFailed = true;
    const std::u16string notes = FJob->GetNotes();
    // Added before the handler reads the notes, and before StartItem clears them for the next
    // item.
    if (!notes.empty()) AddEndNote(notes);
    if (OnItemEnded) OnItemEnded(this, FIndex, ok);
  }
  // Items that cannot start are passed over here; the first that starts ends the call, and Tick
  // comes back when it is done. A close request stops the list, a cancel does not.
  while (FIndex + 1 < ItemCount() && !FClosing) {
    ++FIndex;
    FTotalProgress = FIndex * 100.0 / ItemCount();
    if (StartItem()) return;
  }
  FJob = nullptr;
  FDone = true;
  FSuccess = !FItemFailed && !FCancelled && !FClosing;
  FTotalProgress = 100;
  EndSteps();
}

void TEncoderRun::EndSteps() {
  // Taken even after a failed encode: RunAuthoring then reports the failure instead of starting
  // the muxer.
  if (FFields.Mode == 5) {
    RunAuthoring();
    return;
  }
  // On success FIndex rests on the last item, so the page is made for the last output of the list.
  if (FFields.Mode == 4 && FSuccess && FileExists(CurrentOutput())) {
    THtmlPageResult page;
    std::u16string templateFile = CombinePath(ExcludeTrailingBackslash(ProgramFolder), u"videohtml.ini");
    if (!WriteHtmlPage(FFields, CurrentOutput(), templateFile, page)) {
      FError = u"The HTML5 page could not be written from " + templateFile;
      ShowMessageOut(Translate(u"CommonDialogs", u"Error", u"Error"), FError);
      // The video itself succeeded: its end line carries the page's failure.
      AddEndNote(FError);
    }
    FPageFile = page.PageFile;
    FPageSnippet = page.Snippet;
  }
  ShowFinished(FSuccess);
}

void TEncoderRun::RunAuthoring() {
  // The muxer only runs over files that were all encoded.
  std::u16string fail;
  std::string meta;
  // Branches that cannot launch the muxer drop through to the shared report at the end; the one
  // that does returns early and leaves the ending to AuthoringEnded.
  if (!FSuccess) {
    fail = FError.empty() ? u"The encode failed; no disc structure is made." : FError;
  } else if (!BuildAuthoringMeta(FOutputs, FFields.Flags & kParamPlayerControls, meta, fail)) {
  } else {
    std::u16string metaFile = WriteAuthoringMeta(meta);
    std::u16string muxer = GetMuxerPath();
    if (metaFile.empty()) {
      fail = u"The muxer's meta file could not be written.";
    } else if (!FileExists(muxer)) {
      fail = u"tsMuxeR was not found at " + muxer + u"; the meta file is " + metaFile;
    } else {
      // This and the meta file's name are set before the monitor is made, because AuthoringEnded
      // uses both.
      FAuthoringEnded = false;
      FMetaFile = metaFile;
      FAuthoring = Create<TAuthoringMonitor>(AuthoringArgs(muxer, metaFile, FOutputs.front()),
                                         TAuthoringMonitor::TOnEnd::Bind<&TEncoderRun::AuthoringEnded>(this));
      return;
    }
  }
  FError = fail;
  ShowMessageOut(Translate(u"CommonDialogs", u"Error", u"Error"), fail);
  ShowFinished(false);
}

void TEncoderRun::AuthoringEnded(TAuthoringMonitor* monitor) {
  Ref<TEncoderRun> keep(this);
  FAuthoringEnded = true;
  // The muxer has read its meta file.
  try {
    // The member is emptied before the delete, so a failed delete leaves no stale name behind.
    if (!FMetaFile.empty()) ForceDeleteFile(std::exchange(FMetaFile, std::u16string()));
  } catch (const std::exception&) {
    // Left for the temporary root's clean-up.
  }
  int32_t code = monitor->ExitCode();
  bool ok = FSuccess && code == 0;
  if (!ok) {
    FError = code < 0 ? u"tsMuxeR could not be started." : u"tsMuxeR ended with exit code " + IntToText(code) + u".";
    ShowMessageOut(Translate(u"CommonDialogs", u"Error", u"Error"), FError);
  }
  ShowFinished(ok);
}

// Either handler may let the run go; the reference held by Start, Tick or AuthoringEnded carries
// it through both calls.
void TEncoderRun::ShowFinished(bool success) {
  FSuccess = success;
  FProgress = 100;
  FRemaining = 0;
  Notify(FClosing);
  if (OnRunEnded) OnRunEnded(this);
}

void TEncoderRun::Notify(bool closing) {
  if (FNotified) return;
  // Set before the call, so that an owner that comes back in here is not told twice.
  FNotified = true;
  if (OwnerNotify) OwnerNotify(closing);
}

void TEncoderRun::Cancel() {
  if (FDone || FCancelled) return;
  Ref<TEncoderRun> keep(this);
  FCancelled = true;
  // Marks just the running item, and StartItem clears it; FCancelled stays and denies the whole
  // run success.
  FItemCancelled = true;
  // The item is not closed here: a later Tick finds the job finished and moves on.
  if (FJob) FJob->Stop();
  Notify(false);
}

void TEncoderRun::RequestClose() {
  // Ends the item loop in ItemFinished. The owner is not told yet; ShowFinished does that with the
  // closing flag.
  FClosing = true;
  if (FJob) FJob->Stop();
}

void TEncoderRun::SetPaused(bool paused) {
  if (FJob) FJob->SetPaused(paused);
}

bool TEncoderRun::IsPaused() { return FJob && FJob->IsPaused(); }

void TEncoderRun::Destroy() {
  if (FAuthoring) {
    // The monitor's callback is bound to this object, so it is detached first, or a muxer ending
    // later would call into a destroyed run.
    FAuthoring->Detach();
    TRefObject::Release(FAuthoring);
    FAuthoring = nullptr;
  }
  // The job is stopped and dropped before the deletions below, as it may still be reading the
  // project and writing the output.
  if (FJob) FJob->Stop();
  FJob = nullptr;
  if (!FPreview)
    for (const std::u16string& project : FProjects) DeleteIfInTempRoot(project);
  for (const std::u16string& output : FOutputs) DeleteIfInTempRoot(output);
  TRefObject::Destroy();
}

}  // namespace qv

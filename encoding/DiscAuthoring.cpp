/*
 * Prepares and runs the external muxer for a disc structure. The output names become the text of a
 * meta file, which is written under a unique name and passed to the muxer with the target folder.
 * TAuthoringMonitor runs that command on its worker, stores the exit code and posts message 0,
 * whose handler calls the owner's callback.
 */
#include "encoding/DiscAuthoring.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/FileAPI.h"
#include "core/PathMacros.h"
#include "core/SysUtils.h"
#include "core/Paths.h"
#include "core/TempFolders.h"
#include "core/UString.h"
#include "encoding/AfterJobCommands.h"

namespace qv {

std::u16string GetMuxerPath() {
  // The trailing separator goes first, so that ExtractFileDir yields the parent of the program
  // folder.
  std::u16string common = ExtractFileDir(ExcludeTrailingBackslash(ProgramFolder));
  return CombinePath(CombinePath(CombinePath(common, u"Common"), u"AVCHD"), u"tsMuxeR");
}

bool BuildAuthoringMeta(const std::vector<std::u16string>& outputs, bool bluRay, std::string& meta,
                        std::u16string& error) {
  meta.clear();
  error.clear();
  std::string inputs;
  // Builds one quoted list joined by '+', such as "a.mp4"+"b.mp4", used for both the video and the
  // audio track. A refused name leaves meta empty.
  for (const std::u16string& name : outputs) {
    for (char16_t c : name) {
      if (c == u'"' || c == u'\n' || c == u'\r' || c == 0) {
        error = u"The file name cannot be written into the muxer's meta file: " + name;
        return false;
      }
    }
    if (!inputs.empty()) inputs += '+';
    inputs += '"' + UnicodeToUTF8(name) + '"';
  }
  meta = "MUXOPT --no-pcr-on-video-pid --new-audio-pes ";
  meta += bluRay ? "--blu-ray" : "--avchd";
  meta += " --vbr  --insertBlankPL --auto-chapters=5 --vbv-len=500\n";
  meta += "V_MPEG4/ISO/AVC, " + inputs + ", insertSEI, contSPS, track=256\n";
  meta += "A_AAC, " + inputs + ", timeshift=-22ms, track=257";
  return true;
}

std::u16string WriteAuthoringMeta(const std::string& meta) {
  std::u16string root = GetTempRoot();
  if (root.empty()) return std::u16string();
  // Jobs of one user run side by side (several task lists, the converter beside them):
  // each takes a name no other job holds, made exclusively, so no muxer reads another
  // job's files.
  static std::atomic<uint32_t> counter{0};
  const std::u16string prefix = IncludeTrailingBackslash(root) + IntToText(int32_t(getpid())) + u"-";
  for (int32_t attempt = 0; attempt < 1000; ++attempt) {
    const std::u16string file = prefix + IntToText(int32_t(++counter)) + u".meta";
    const std::string sys = PathToSystem(file);
    // O_EXCL makes creation fail when the name exists, so an existing file is never overwritten;
    // the loop then tries the next number, up to 1000 times. Any other error ends the search.
    int fd = open(sys.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::u16string();
    }
    size_t done = 0;
    // write may take only part of the data, so the loop goes on from done and retries after a
    // signal.
    while (done < meta.size()) {
      ssize_t n = write(fd, meta.data() + done, meta.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    const bool ok = done == meta.size() && fsync(fd) == 0;
    // A short write, a failed fsync or a failed close removes the file, so a returned name stands
    // for complete text.
    if (close(fd) != 0 || !ok) {
      unlink(sys.c_str());
      return std::u16string();
    }
    return file;
  }
  return std::u16string();
}

std::vector<std::u16string> AuthoringArgs(const std::u16string& muxer, const std::u16string& metaFile,
                                          const std::u16string& firstOutput) {
  std::u16string folder = ExcludeTrailingBackslash(ExtractFileDir(firstOutput));
  // An output without a folder part means the current folder.
  if (folder.empty()) folder = u".";
  // A relative folder such as "-rf" must not reach the muxer as an option.
  if (folder[0] != u'/' && folder[0] != u'.') folder = u"./" + folder;
  return {muxer, metaFile, folder};
}

TAuthoringMonitor::TAuthoringMonitor(std::vector<std::u16string> args, TOnEnd onEnd)
    : FArgs(std::move(args)), FOnEnd(onEnd) {
  // The box must exist before Run, since the worker posts to it. Without AppPostman no end is
  // reported.
  if (AppPostman)
    FPostBox = AppPostman->CreatePostBox(TAppPostman::THandler::Bind<&TAuthoringMonitor::HandlePost>(this));
  Run(TTask::Bind<&TAuthoringMonitor::Execute>(this));
}

void TAuthoringMonitor::Destroy() {
  if (FPostBox) FPostBox->Close();
  FPostBox = nullptr;
  TActiveMonitor::Destroy();
}

void TAuthoringMonitor::Detach() {
  // Drops the report only; a muxer already started is not stopped here.
  if (FPostBox) FPostBox->Close();
  FOnEnd = TOnEnd();
}

void TAuthoringMonitor::Execute() {
  if (FRan) return;
  FRan = true;
  // Stored before the post, so that the callback finds the final exit code.
  FExitCode = LaunchProgram(FArgs, true);
  if (FPostBox) FPostBox->Post(0, nullptr);
}

void TAuthoringMonitor::HandlePost(int32_t msgId, TObject*& /*data*/) {
  if (msgId == 0 && FOnEnd) FOnEnd(this);
}

}  // namespace qv

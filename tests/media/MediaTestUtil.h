// Test helpers of the media library: the ffmpeg command-line tool as oracle, small
// clips made once per test program in a temporary folder, and a YUV picture whose
// planes live in memory.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "media/VideoSource.h"

namespace qv {
class TSysDirectWrapper;
}

namespace qvtest {

// Runs a program (looked up in PATH) with its arguments, no shell; the standard output
// goes into out when given. Answers the exit code, -1 when it could not run.
int RunTool(const std::vector<std::string>& args, std::string* out = nullptr);
// ffmpeg with the common quiet options in front.
int RunFFmpeg(const std::vector<std::string>& args, std::string* out = nullptr);
// Peak signal-to-noise ratio in dB of two byte strings of one size (8-bit samples); 99
// when they are equal, 0 when their sizes differ or they are empty.
double Psnr(const std::string& a, const std::string& b);

// The folder of this program's clips; removed when the program ends.
const std::string& FixtureDir();
// The path of a named clip, made on first request (see the table in the source).
std::string Fixture(const std::string& name);

// ffprobe -show_streams -show_format in its flat key=value form.
std::map<std::string, std::string> Probe(const std::string& path);
// ffmpeg's frame n of a clip as raw pixels (select=eq(n,N)), after an optional filter.
std::string ReferenceFrame(const std::string& path, int n, const std::string& pixFmt = "yuv420p",
                           const std::string& filter = "");
// A rational "a/b" as a pair.
bool ParseRational(const std::string& text, int& num, int& den);

// A picture with three planes of 8 or 16 bits in memory.
class TTestYUVImage : public qv::TYUVImage {
 public:
  TTestYUVImage(int32_t width, int32_t height, bool sixteenBit = false);
  void Destroy() override;
  qv::TBitmap* LockPlane(int32_t kind) override;
  bool UnlockPlane(int32_t kind, qv::TBitmap* bitmap) override;
  void Commit() override { ++Commits; }

  // The planes back to back, rows tight: the layout of raw yuv420p (or yuv420p10le).
  std::string Packed() const;

  qv::TSysDirectWrapper* Planes[3] = {};
  int32_t BytesPerSample = 1;
  int32_t Commits = 0;
  int32_t Locked = 0;
};

}  // namespace qvtest

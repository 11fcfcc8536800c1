/*
 * Runs the ffmpeg and ffprobe tools as child processes and turns their output into reference data
 * for tests. RunTool does the spawning, RunFFmpeg adds shared options, and Probe and
 * ReferenceFrame build on the captured standard output. Fixture hands out clips by name and calls
 * MakeFixture for one not yet on disk, which may in turn ask Fixture for the clip it is derived
 * from. The first call of FixtureDir settles the folder they share. TTestYUVImage stands apart
 * from this: it receives decoded planes and counts locks, and Packed gives bytes comparable with
 * ReferenceFrame.
 */
#include "MediaTestUtil.h"

#include <cmath>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"

extern char** environ;

namespace qvtest {

int RunTool(const std::vector<std::string>& args, std::string* out) {
  std::vector<char*> argv;
  // The pointers borrow the strings in args, so args must stay unchanged until the spawn has
  // returned.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out) {
    if (pipe(pipeFds) != 0) return -1;
    // The child carries these out in order: the write end becomes its standard output first, and
    // only then are both original pipe descriptors closed.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out) {
    // The parent has to drop its own write end before reading; while any write end is open, read
    // would wait for more instead of reporting the end.
    close(pipeFds[1]);
    if (rc == 0) {
      out->clear();
      char buffer[65536];
      for (;;) {
        // The pipe is drained before waitpid, because a child with more output than the pipe holds
        // blocks until someone reads. Waiting first would leave both sides stuck.
        ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out->append(buffer, static_cast<size_t>(n));
      }
    }
    close(pipeFds[0]);
  }
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and answers -1, the same as one that was not
  // started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Psnr(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts through uint8_t matter where char is signed: byte 0xFF has to count as 255, not
    // -1.
    const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
    sum += d * d;
  }
  const double mse = sum / double(a.size());
  // Equal input would divide by zero, hence the fixed 99. If every sample is off by 1, mse is 1
  // and the result is 10*log10(65025), about 48.1 dB.
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

int RunFFmpeg(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> all = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  return RunTool(all, out);
}

namespace {

// Filled only when this process makes the folder itself. With an inherited folder it stays empty,
// and RemoveFixtureDir then leaves the folder to its maker.
std::string TheFixtureDir;

void RemoveFixtureDir() {
  if (!TheFixtureDir.empty()) {
    std::error_code ec;
    // The error_code overload is used because an exception leaving an exit handler would terminate
    // the program.
    std::filesystem::remove_all(TheFixtureDir, ec);
  }
}

// Two seconds at 25 frames a second, so clips made from this have 50 frames, numbered 0 to 49.
const std::vector<std::string> kSource320 = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "2"};
const std::vector<std::string> kX264 = {"-c:v", "libx264", "-preset", "veryfast", "-g", "12", "-bf", "2"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// How each clip is made; a clip may be made from another.
bool MakeFixture(const std::string& name, const std::string& path) {
  // Going through Fixture makes the other clip first if needed. The recursion ends because no clip
  // depends, directly or indirectly, on itself.
  auto src = [](const std::string& other) { return Fixture(other); };
  if (name == "h264.mp4")
    return RunFFmpeg(Join({kSource320, kX264, {"-pix_fmt", "yuv420p", path}})) == 0;
  // A keyframe interval of 50 spans all 50 frames, whereas kX264 asks for a keyframe at least
  // every 12.
  if (name == "h264-one-gop.mp4")
    return RunFFmpeg(Join({kSource320, {"-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-bf", "2"},
                           {"-pix_fmt", "yuv420p", path}})) == 0;
  if (name == "mpeg2.mpg")
    return RunFFmpeg(Join({kSource320, {"-c:v", "mpeg2video", "-q:v", "3", "-g", "12", "-bf", "2", "-f", "mpeg", path}})) ==
           0;
  if (name == "tenbit.mp4")
    return RunFFmpeg(Join({kSource320, kX264, {"-pix_fmt", "yuv420p10le", path}})) == 0;
  if (name == "rotate.mp4")
    return RunFFmpeg({"-i", src("h264.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90", path}) == 0;
  if (name == "cover.png")
    return RunFFmpeg({"-f", "lavfi", "-i", "color=c=red:size=64x48", "-frames:v", "1", path}) == 0;
  if (name == "cover.mp4")
    return RunFFmpeg({"-i", src("h264.mp4"), "-i", src("cover.png"), "-map", "0", "-map", "1", "-c", "copy",
                      "-disposition:v:1", "attached_pic", path}) == 0;
  // The order of the -map options sets the stream order: audio becomes stream 0 and video stream
  // 1.
  if (name == "audiofirst.mkv")
    return RunFFmpeg(Join({{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"},
                           {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "2"},
                           {"-map", "0:a", "-map", "1:v", "-c:a", "pcm_s16le"}, kX264, {"-pix_fmt", "yuv420p", path}})) ==
           0;
  if (name == "interlaced.mpg")  // 50 pictures a second folded into 25 top-field-first frames
    return RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=50", "-t", "2", "-vf", "interlace=scan=tff",
                      "-flags", "+ildct+ilme", "-top", "1", "-c:v", "mpeg2video", "-q:v", "3", "-g", "12", path}) == 0;
  if (name == "interlaced50.mpg")  // interlaced coding at a 50 frames-a-second rate
    return RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=50", "-t", "2", "-flags", "+ildct+ilme",
                      "-top", "1", "-c:v", "mpeg2video", "-q:v", "3", "-g", "12", path}) == 0;
  if (name == "bt2020.mp4")
    return RunFFmpeg(Join({kSource320, kX264,
                           {"-pix_fmt", "yuv420p", "-colorspace", "bt2020nc", "-color_primaries", "bt2020",
                            "-color_trc", "bt2020-10", path}})) == 0;
  if (name == "tags.mkv")
    return RunFFmpeg({"-i", src("h264.mp4"), "-c", "copy", "-metadata", "title=Ünïcødé Titel 标题 😀", "-metadata",
                      "year=2019", "-metadata", "track=3/12", "-metadata", "album=Übersicht", path}) == 0;
  if (name == "tags2.mkv")
    return RunFFmpeg({"-i", src("h264.mp4"), "-c", "copy", "-metadata", "title=Plain", "-metadata", "track=7", path}) ==
           0;
  if (name == "hd.mp4")
    return RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "3", "-c:v", "libx264",
                      "-preset", "ultrafast", "-pix_fmt", "yuv420p", path}) == 0;
  // The crop window moves with the frame number n: x runs within 10 to 70 and y within 6 to 54. A
  // 320x240 window has 80 and 60 pixels of room in 400x300, so it stays inside the picture. 1.6
  // seconds make 40 frames.
  if (name == "shaky.mp4")
    return RunFFmpeg(Join({{"-f", "lavfi", "-i", "testsrc2=size=400x300:rate=25", "-t", "1.6", "-vf",
                            "crop=320:240:40+30*sin(n*0.9):30+24*cos(n*1.3)"},
                           kX264, {"-pix_fmt", "yuv420p", path}})) == 0;
  if (name == "truncated.mp4") {
    std::string whole = ReadBytes(src("h264.mp4"));
    // Keeps the first six tenths, so 1000 bytes become 600. The size check also catches a source
    // clip that could not be made, since ReadBytes then returns nothing.
    return whole.size() > 100 && WriteBytes(path, whole.substr(0, whole.size() * 6 / 10));
  }
  if (name == "random.mp4") {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 gen(12345);
    std::string bytes(65536, '\0');
    for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
    return WriteBytes(path, bytes);
  }
  return false;
}

}  // namespace

// Child processes of death tests share the folder of the process that made it.
constexpr const char* kFixtureDirVariable = "QV_MEDIA_TEST_FIXTURES";

// Looks in order at the folder made here, the inherited folder found earlier, the environment
// variable, and last makes a new folder. A variable naming something that is no longer a directory
// is passed over.
const std::string& FixtureDir() {
  static std::string shared;
  if (!TheFixtureDir.empty()) return TheFixtureDir;
  if (shared.empty()) {
    const char* inherited = std::getenv(kFixtureDirVariable);
    if (inherited && std::filesystem::is_directory(inherited)) {
      shared = inherited;
    } else {
      // mkdtemp writes the final name over the X characters, so this must be a writable array and
      // not a pointer to a literal.
      char pattern[] = "/tmp/qv-media-test-XXXXXX";
      const char* dir = mkdtemp(pattern);
      if (!dir) std::abort();
      TheFixtureDir = dir;
      // Set before any child is started from here on, so that a re-executed test process finds the
      // folder and reuses its clips.
      setenv(kFixtureDirVariable, dir, 1);
      std::atexit(&RemoveFixtureDir);
      return TheFixtureDir;
    }
  }
  return shared;
}

std::string Fixture(const std::string& name) {
  std::string path = FixtureDir() + "/" + name;
  // An existing file is taken as finished. That is why a failed attempt is deleted: a partial clip
  // would otherwise be served to later callers. The path is returned even then, and the caller
  // finds no file there.
  if (!std::filesystem::exists(path) && !MakeFixture(name, path)) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  return path;
}

std::map<std::string, std::string> Probe(const std::string& path) {
  std::string out;
  // The exit code is not looked at; when ffprobe fails without printing anything, the map comes
  // back empty.
  RunTool({"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "flat", path}, &out);
  std::map<std::string, std::string> values;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // Splitting at the first equals sign keeps later ones in the value. A line such as
    // codec_name="h264" loses its quotes below, while width=320 has none to lose; escapes inside
    // quotes stay as printed.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    values[line.substr(0, eq)] = value;
  }
  return values;
}

std::string ReferenceFrame(const std::string& path, int n, const std::string& pixFmt, const std::string& filter) {
  // The backslash keeps ffmpeg's filter parser from taking the comma as the end of the filter; no
  // shell is involved. For n = 3 the text is select=eq(n\,3).
  std::string vf = "select=eq(n\\," + std::to_string(n) + ")";
  // The extra filter goes in front, so n counts the frames that leave it, not those of the clip.
  if (!filter.empty()) vf = filter + "," + vf;
  std::string out;
  RunFFmpeg({"-i", path, "-vf", vf, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", pixFmt, "-"}, &out);
  return out;
}

bool ParseRational(const std::string& text, int& num, int& den) {
  size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  // "25/1" gives 25 and 1. Text that is not a number becomes 0 and still answers true, so den can
  // be 0; without a slash both outputs keep their old values.
  num = std::atoi(text.substr(0, slash).c_str());
  den = std::atoi(text.substr(slash + 1).c_str());
  return true;
}

// ---- TTestYUVImage ----------------------------------------------------------------------

TTestYUVImage::TTestYUVImage(int32_t width, int32_t height, bool sixteenBit) : TYUVImage(width, height) {
  BytesPerSample = sixteenBit ? 2 : 1;
  qv::TPixelFormat* format = sixteenBit ? qv::pfY16 : qv::pfY8;
  Planes[0] = qv::CreateSysDirectBitmap(width, height, format);
  // Chroma sizes round up, so a 7x5 picture gets 4x3 chroma planes.
  Planes[1] = qv::CreateSysDirectBitmap((width + 1) / 2, (height + 1) / 2, format);
  Planes[2] = qv::CreateSysDirectBitmap((width + 1) / 2, (height + 1) / 2, format);
}

void TTestYUVImage::Destroy() {
  for (auto*& p : Planes) {
    qv::TRefObject::Free(p);
    p = nullptr;
  }
  TYUVImage::Destroy();
}

// Each successful lock raises Locked and each accepted unlock lowers it, so 0 after a copy means
// the calls were paired.
qv::TBitmap* TTestYUVImage::LockPlane(int32_t kind) {
  if (kind < 0 || kind > 2) return nullptr;
  ++Locked;
  return Planes[kind];
}

bool TTestYUVImage::UnlockPlane(int32_t kind, qv::TBitmap* bitmap) {
  if (kind < 0 || kind > 2 || bitmap != Planes[kind]) return false;
  --Locked;
  return true;
}

std::string TTestYUVImage::Packed() const {
  std::string out;
  for (auto* p : Planes) {
    // Rows are copied one at a time, leaving out any padding between them. An 8-bit 320x240
    // picture gives 76800 + 2 * 19200 = 115200 bytes.
    for (int32_t y = 0; y < p->Height(); ++y)
      out.append(reinterpret_cast<const char*>(p->ScanLine(y)), static_cast<size_t>(p->Width()) * BytesPerSample);
  }
  return out;
}

}  // namespace qvtest

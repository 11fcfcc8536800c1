// A scratch folder for file tests, removed with everything in it afterwards.
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/UString.h"

namespace qvtest {

class TTestDir {
 public:
  TTestDir() {
    char tmpl[] = "/tmp/qvtest-XXXXXX";
    Path = mkdtemp(tmpl);
  }
  ~TTestDir() {
    std::error_code ec;
    // Make everything writable again so removal cannot fail on a read-only entry.
    for (auto& e : std::filesystem::recursive_directory_iterator(Path, ec))
      if (!e.is_symlink()) chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    std::filesystem::remove_all(Path, ec);
  }
  TTestDir(const TTestDir&) = delete;
  TTestDir& operator=(const TTestDir&) = delete;

  // An 8-bit path below the folder.
  std::string Sys(const std::string& rel = std::string()) const { return rel.empty() ? Path : Path + "/" + rel; }
  // The same as UTF-16.
  std::u16string U(const std::string& rel = std::string()) const { return qv::UTF8ToUnicode(Sys(rel)); }

  void Write(const std::string& rel, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(Sys(rel)).parent_path());
    std::ofstream(Sys(rel), std::ios::binary) << content;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(Sys(rel), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& rel) const {
    struct stat st;
    return lstat(Sys(rel).c_str(), &st) == 0;
  }

  std::string Path;
};

// A child process that holds path locked with flock(mode) until Stop; the
// constructor returns once the lock is held. The child only makes system calls.
struct TLockHolder {
  pid_t Pid = -1;
  int Release = -1;
  TLockHolder(const std::string& path, int mode) {
    int ready[2], release[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release), 0);
    Pid = fork();
    if (Pid == 0) {
      int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
      int ok = (fd >= 0 && flock(fd, mode) == 0) ? 1 : 0;
      char c = static_cast<char>(ok);
      (void)!write(ready[1], &c, 1);
      (void)!read(release[0], &c, 1);
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 1);
    close(ready[0]);
    Release = release[1];
  }
  void Stop() {
    if (Pid <= 0) return;
    char c = 0;
    (void)!write(Release, &c, 1);
    close(Release);
    int status;
    waitpid(Pid, &status, 0);
    Pid = -1;
  }
  ~TLockHolder() { Stop(); }
};


// A path with "\" turned into "/", for comparing Windows examples.
inline std::u16string Norm(std::u16string s) {
  for (auto& c : s)
    if (c == u'\\') c = u'/';
  return s;
}

}  // namespace qvtest

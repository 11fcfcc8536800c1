/*
 * Asks the Linux kernel directly for random bytes, the processor count and the tracer state,
 * keeping nothing between calls. Debug output repeats the tracer check each time, so a debugger
 * attached later is noticed.
 */
#include "platform/SystemInfo.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qv::platform {

namespace {

bool ReadUrandom(unsigned char* p, std::size_t size) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, p + done, size - done);
    // A signal can interrupt the read before any byte arrives; only that failure is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return done == size;
}

}  // namespace

bool RandomBytes(void* buffer, std::size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = getrandom(p + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Only the unfilled tail is requested: with 10 of 16 bytes done, the fallback reads 6.
      return ReadUrandom(p + done, size - done);
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : static_cast<int>(n);
}

bool DebuggerAttached() {
  FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return false;
  char line[256];
  bool traced = false;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      // The field holds the tracer's process id, 0 when there is none.
      traced = std::strtol(line + 10, nullptr, 10) != 0;
      break;
    }
  }
  std::fclose(f);
  return traced;
}

void OutputDebugText(std::string_view utf8) {
  if (!DebuggerAttached()) return;
  std::string line(utf8);
  line += '\n';
  // One write call, so lines from several threads do not interleave.
  ssize_t rc = write(STDERR_FILENO, line.data(), line.size());
  (void)rc;
}

}  // namespace qv::platform

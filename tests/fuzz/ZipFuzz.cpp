// libFuzzer target: arbitrary bytes as a zip archive, its directory read and every
// entry extracted into a fresh folder inside a box folder. Afterwards the box must
// hold only that folder, and nothing under it may be a symbolic link: an entry
// that lands anywhere else aborts the run.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "codecs/Codecs.h"
#include "codecs/UnZipper.h"
#include "core/Core.h"
#include "core/LeakReport.h"
#include "core/Streams.h"
#include "core/UString.h"
#include "data/Data.h"
#include "imaging/Imaging.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {
std::string Box;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LeakReportDisabled = true;
  InitCore();
  InitData();
  InitImaging();
  InitCodecs();
  char tmpl[] = "/tmp/qvzipfuzz-XXXXXX";
  Box = mkdtemp(tmpl);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string target = Box + "/target";
  std::error_code ec;
  fs::remove_all(target, ec);
  fs::create_directory(target, ec);
  Ref<TMemoryStream> mem = MakeRef<TMemoryStream>();
  if (size) mem->WriteBuf(data, static_cast<int32_t>(size));
  Ref<TFileUnzipper> unzipper = MakeRef<TFileUnzipper>();
  unzipper->SetGivenArchive(mem.Get());
  try {
    unzipper->Extract(u"fuzz.zip", UTF8ToUnicode(target));
  } catch (const std::exception&) {
  }
  for (auto& e : fs::directory_iterator(Box, ec))
    if (e.path().filename() != "target") {
      std::fprintf(stderr, "entry landed outside the target folder: %s\n", e.path().c_str());
      std::abort();
    }
  for (auto& e : fs::recursive_directory_iterator(target, ec))
    if (e.is_symlink()) {
      std::fprintf(stderr, "symbolic link made: %s\n", e.path().c_str());
      std::abort();
    }
  return 0;
}

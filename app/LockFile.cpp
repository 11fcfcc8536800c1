#include "app/LockFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/FileAPI.h"
#include "core/FileStreams.h"

namespace qv {

bool TLockFile::Acquire(const std::u16string& path) {
  Release();
  const std::string sys = PathToSystem(path);
  // The name may be removed between our open and our lock by the holder that is
  // leaving: then the locked file is no longer the one the name shows, and we try
  // again on the new one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    TFileStream* stream = nullptr;
    try {
      stream = TFileStream::CreateAndOpen(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    } catch (const std::exception&) {
      return false;
    }
    struct stat held {}, named {};
    bool same = fstat(static_cast<int>(stream->Handle()), &held) == 0 && stat(sys.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    if (!same) {
      TRefObject::Free(stream);
      continue;
    }
    try {
      stream->WriteBuf("test", 4);
    } catch (const std::exception&) {
      // The lock counts even when the marker cannot be written (a full disk).
    }
    FStream = stream;
    FPath = path;
    return true;
  }
  return false;
}

void TLockFile::Release() {
  if (!FStream) return;
  unlink(PathToSystem(FPath).c_str());
  TRefObject::Free(FStream);
  FStream = nullptr;
}

}  // namespace qv

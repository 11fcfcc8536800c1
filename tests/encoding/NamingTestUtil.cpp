/*
 * Gives the naming and task tests disposable folders, plain file access, ffmpeg-made clips and INI
 * trees from strings. Paths are UTF-16 outside and turn into UTF-8 where streams, ffmpeg or the
 * system take them.
 */
#include "NamingTestUtil.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "core/ByteString.h"
#include "core/Paths.h"
#include "core/UString.h"
#include "tests/media/MediaTestUtil.h"
#include <filesystem>

namespace qvtest {

using namespace qv;

TScratchFolder::TScratchFolder() {
  // mkdtemp overwrites the six X in place, so the pattern must be a writable array. On failure the
  // path stays empty and the destructor deletes nothing.
  char pattern[] = "/tmp/qv-naming-XXXXXX";
  const char* dir = mkdtemp(pattern);
  FPath = dir ? UTF8ToUnicode(dir) + u"/" : u"";
}

TScratchFolder::~TScratchFolder() {
  if (!FPath.empty()) DeleteFolder(ExcludeTrailingBackslash(FPath));
}

void WriteFileText(const std::u16string& path, const std::string& text) {
  std::ofstream out(UnicodeToUTF8(path), std::ios::binary);
  out << text;
}

std::string ReadFileText(const std::u16string& path) {
  std::ifstream in(UnicodeToUTF8(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::u16string MakeClip(const std::string& name, double seconds, int width, int height, int fps, int rotation) {
  std::string path = FixtureDir() + "/" + name;
  // A name stands for one set of parameters: an existing file is returned whatever the other
  // arguments say.
  if (!std::filesystem::exists(path)) {
    std::string plain = rotation ? path + ".plain.mp4" : path;
    RunFFmpeg({"-f", "lavfi", "-i",
               "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) +
                   ":rate=" + std::to_string(fps) + ":duration=" + std::to_string(seconds),
               "-c:v", "libx264", "-pix_fmt", "yuv420p", plain});
    // A second pass copies the stream and adds the tag without encoding again.
    if (rotation)
      RunFFmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=" + std::to_string(rotation), path});
  }
  return UTF8ToUnicode(path);
}

Ref<TIniFile> IniFromText(const std::string& text) {
  Ref<TIniFile> ini = MakeRef<TIniFile>();
  ini->LoadFromText(TByteString::FromBytes(text));
  return ini;
}

}  // namespace qvtest

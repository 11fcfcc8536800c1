// A scratch folder per test and small file helpers for the naming and task tests.
#pragma once
#include <string>

#include "core/RefObject.h"
#include "data/IniFile.h"

namespace qvtest {

// A fresh empty folder (trailing "/"), removed with the object.
class TScratchFolder {
 public:
  TScratchFolder();
  ~TScratchFolder();
  const std::u16string& Path() const { return FPath; }
  std::u16string operator/(const std::u16string& name) const { return FPath + name; }

 private:
  std::u16string FPath;
};

void WriteFileText(const std::u16string& path, const std::string& text);
std::string ReadFileText(const std::u16string& path);
// A small test-pattern clip (mp4, libx264) in the test program's fixture folder, made
// once per name; rotation adds display-rotation metadata.
std::u16string MakeClip(const std::string& name, double seconds, int width, int height, int fps,
                        int rotation = 0);
// An INI tree from text.
qv::Ref<qv::TIniFile> IniFromText(const std::string& text);

}  // namespace qvtest

// Helpers shared by the INI tests: parse a text into a file tree, write a tree back.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <algorithm>
#include <vector>

#include "data/IniFile.h"

namespace qv::initest {

inline TByteString Bytes(std::string_view s) { return TByteString::FromBytes(s); }

// The file tree of a UTF-8 text (with sections).
inline Ref<TIniFile> Parse(std::string_view text) {
  Ref<TIniFile> file = MakeRef<TIniFile>();
  file->LoadFromText(Bytes(text));
  return file;
}

// The item's text as the writer produces it (no mark).
inline std::string Written(TIniItem* item) {
  TBytesTextSaver* saver = Create<TBytesTextSaver>();
  item->SaveTo(saver);
  std::string text(saver->TakeByteString().View());
  saver->Free();
  return text;
}

inline std::string U8(const std::u16string& s) { return UnicodeToUTF8(s); }

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string Fixture(const std::string& name) { return std::string(QV_FIXTURES_DIR) + "/ini/" + name; }

// A scratch folder, removed with its contents afterwards.
class TScratchDir {
 public:
  TScratchDir() {
    char pattern[] = "/tmp/qv-ini-XXXXXX";
    Path = mkdtemp(pattern);
  }
  ~TScratchDir() {
    std::error_code ec;
    chmod(Path.c_str(), 0755);
    std::filesystem::remove_all(Path, ec);
  }
  std::string Sys(const std::string& name) const { return Path + "/" + name; }
  std::u16string U(const std::string& name) const { return UTF8ToUnicode(Sys(name)); }
  // Names in the folder, sorted.
  std::vector<std::string> List() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(Path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Path;
};

}  // namespace qv::initest

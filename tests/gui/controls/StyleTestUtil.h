// Helpers of the style tests: stores read from a text, and a program folder of
// their own so that no styles.txt of the machine is read.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "controls/StylesStore.h"
#include "core/FileStreams.h"
#include "core/Paths.h"
#include "core/Streams.h"
#include "core/UString.h"

namespace qv::test {

inline Ref<TStylesStore> StoreFromText(const std::string& text, int32_t scheme = ssLightScheme) {
  Ref<TStringStream> stream = MakeRef<TStringStream>(text);
  return Ref<TStylesStore>::Adopt(Create<TStylesStore>(stream.Get(), TStylesStore::SchemeNames[scheme]));
}

// The built-in sheet, as the store reads it when no file is found.
inline Ref<TStylesStore> BuiltInStore(int32_t scheme) {
  Ref<TStream> stream = Ref<TStream>::Adopt(LoadResourceStream(u"styles"));
  return Ref<TStylesStore>::Adopt(Create<TStylesStore>(stream.Get(), TStylesStore::SchemeNames[scheme]));
}

// A fresh install root root/Main/ as the program folder, restored (with the cached
// stores dropped) at the end.
struct TStyleFolders {
  std::filesystem::path Root;
  std::u16string SavedFolder = ProgramFolder;
  TStyleFolders() {
    char pattern[] = "/tmp/qv-styles-XXXXXX";
    Root = mkdtemp(pattern);
    std::filesystem::create_directories(Root / "Main");
    SetProgramFolderForTests(UTF8ToUnicode((Root / "Main").string() + "/"));
    FreeStylesStores();
  }
  ~TStyleFolders() {
    FreeStylesStores();
    SetProgramFolderForTests(SavedFolder);
    std::error_code ec;
    std::filesystem::remove_all(Root, ec);
  }
  void Write(const std::filesystem::path& relative, const std::string& text) const {
    std::filesystem::create_directories((Root / relative).parent_path());
    std::ofstream(Root / relative) << text;
  }
};

}  // namespace qv::test

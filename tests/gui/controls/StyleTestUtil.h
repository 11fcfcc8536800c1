// Helpers of the style tests: stores read from a text, and a program folder of
// their own so that no styles.txt of the machine is read.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/EvidenceFolder.h"
#include "controls/StylesStore.h"
#include "core/FileStreams.h"
#include "core/Paths.h"
#include "core/Streams.h"
#include "core/UString.h"
#include "imaging/Bitmap.h"
#include "imaging/PixelFormat.h"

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

// The built-in sheet's text as the program carries it.
inline std::string BuiltInSheetText() {
  Ref<TStream> stream = Ref<TStream>::Adopt(LoadResourceStream(u"styles"));
  if (!stream) return {};
  std::string text(size_t(std::max<int64_t>(stream->Size(), 0)), '\0');
  text.resize(size_t(std::max(stream->ReadBuf(text.data(), int32_t(text.size())), 0)));
  return text;
}

// The opaque colour a scheme section of the built-in sheet gives a key as "#RRGGBB",
// read from the text line by line (not through the store under test); 0 when the
// section has no such line.
inline TFColorA SheetRoleColor(const std::string& section, const std::string& key) {
  std::istringstream lines(BuiltInSheetText());
  std::string line, current;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      current = line.substr(1, line.size() - 2);
      continue;
    }
    const std::string prefix = key + "=#";
    if (current == section && line.rfind(prefix, 0) == 0 && line.size() >= prefix.size() + 6)
      return 0xFF000000u | uint32_t(std::stoul(line.substr(prefix.size(), 6), nullptr, 16));
  }
  return 0;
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

// Saves a 24- or 32-bit bitmap as build/evidence/<name>.png for a reviewer to open
// (through ImageMagick); false when that fails.
inline bool SaveEvidence(TBitmap* bitmap, const std::string& name) {
  if (!bitmap || !bitmap->Format()) return false;
  const int32_t bits = bitmap->Format()->BitsPerPixel;
  if (bits != 24 && bits != 32) return false;
  const std::filesystem::path dir = EvidenceFolder();
  const std::filesystem::path raw = dir / (name + ".raw"), png = dir / (name + ".png");
  std::filesystem::create_directories(png.parent_path());
  {
    std::ofstream out(raw, std::ios::binary);
    std::vector<uint8_t> row(size_t(bitmap->Width()) * size_t(bits / 8));
    for (int32_t y = 0; y < bitmap->Height(); ++y) {
      if (bits == 24)
        bitmap->ReadRow24(reinterpret_cast<TFColor*>(row.data()), 0, 0, y, bitmap->Width());
      else
        bitmap->ReadRow32(reinterpret_cast<uint32_t*>(row.data()), 0, 0, y, bitmap->Width());
      out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
    }
  }
  const std::string cmd = "convert -size " + std::to_string(bitmap->Width()) + "x" +
                          std::to_string(bitmap->Height()) + " -depth 8 " + (bits == 24 ? "bgr:'" : "bgra:'") +
                          raw.string() + "' '" + png.string() + "'";
  const bool ok = std::system(cmd.c_str()) == 0;
  std::filesystem::remove(raw);
  return ok;
}

}  // namespace qv::test

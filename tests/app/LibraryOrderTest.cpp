// The libraries stack in one order and a source includes only headers of its own
// library or of those below it; inside that order, the encoding engine uses no
// controls, the controls know nothing of the project library, and the shell core
// needs no controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Bottom to top; folders that share a library name it.
const std::vector<std::string> kOrder = {"platform", "core",     "data",     "imaging",      "text",
                                         "codecs",   "render3d", "media",    "slide_render", "scene",
                                         "project",  "gui",      "playback", "encoding",     "app"};
const std::map<std::string, std::string> kSharedLibrary = {
    {"legacy_import", "project"}, {"shell", "gui"}, {"controls", "gui"}};

std::string LibraryOf(const std::string& folder) {
  auto it = kSharedLibrary.find(folder);
  return it == kSharedLibrary.end() ? folder : it->second;
}

int Level(const std::string& folder) {
  auto it = std::find(kOrder.begin(), kOrder.end(), LibraryOf(folder));
  return it == kOrder.end() ? -1 : int(it - kOrder.begin());
}

struct TInclude {
  std::string File, Folder;
};

// Every `#include "folder/..."` of a source folder that names one of our folders.
std::vector<TInclude> IncludesOf(const std::string& folder) {
  static const std::regex include(R"re(^\s*#\s*include\s*"([A-Za-z0-9_]+)/)re");
  std::vector<TInclude> found;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(QV_SOURCE_DIR) / folder)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("include") == std::string::npos) continue;
      std::smatch m;
      if (std::regex_search(line, m, include) && Level(m[1]) >= 0)
        found.push_back({fs::relative(entry.path(), QV_SOURCE_DIR).string(), m[1]});
    }
  }
  return found;
}

TEST(LibraryOrder, NoSourceIncludesAHeaderOfAHigherLibrary) {
  for (const std::string folder :
       {"platform", "core", "data", "imaging", "text", "codecs", "render3d", "media", "slide_render", "scene",
        "project", "legacy_import", "shell", "controls", "playback", "encoding", "app"}) {
    const std::vector<TInclude> includes = IncludesOf(folder);
    if (folder == "core" || folder == "encoding" || folder == "controls") {
      EXPECT_FALSE(includes.empty()) << folder << ": the scan found no include at all";
    }
    for (const TInclude& inc : includes)
      EXPECT_LE(Level(inc.Folder), Level(folder)) << inc.File << " includes a header of " << inc.Folder;
  }
}

TEST(LibraryOrder, FoldersKeepTheirNarrowerRules) {
  struct TRule {
    const char* Folder;
    const char* Forbidden;
  };
  const TRule rules[] = {
      {"encoding", "controls"},  // the engine runs without the control toolkit
      {"controls", "project"},   // the toolkit knows no program context
      {"controls", "legacy_import"},
      {"shell", "controls"},  // a program without windows links the shell core alone
  };
  for (const TRule& rule : rules)
    for (const TInclude& inc : IncludesOf(rule.Folder))
      EXPECT_NE(inc.Folder, rule.Forbidden) << inc.File << " includes a header of " << rule.Forbidden;
}

}  // namespace

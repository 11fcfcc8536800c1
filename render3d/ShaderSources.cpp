/*
 * Looks up shader text compiled into the program and reads shader files from disk with their
 * includes expanded in place. ReadShaderSource starts with an empty chain of open files, and
 * ReadExpanded calls itself for each include. The source folder is one string shared by the
 * process, which the getter and setter reach under gFolderLock.
 */
#include "render3d/ShaderSources.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace qv {

namespace {
std::mutex gFolderLock;
std::string& Folder() {
  // The developer facility reads the sources where the build found them.
  static std::string* folder = new std::string(QV_SHADER_SOURCE_DIR);
  return *folder;
}
const char kIncludeDirective[] = "#include \"";

bool ReadExpanded(const std::string& file, std::vector<std::string>& open, std::string& text, std::string& error) {
  // The list holds the chain of files now being expanded, not every file seen, so two sibling
  // includes of one file both expand.
  for (const std::string& f : open)
    if (f == file) {
      error = file + ": includes itself";
      return false;
    }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "File not Found: \"" + file + "\"";
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  const std::string source = s.str();
  const std::string folder = file.substr(0, file.find_last_of('/') + 1);
  open.push_back(file);
  text.clear();
  size_t line = 0;
  while (line < source.size()) {
    size_t end = source.find('\n', line);
    if (end == std::string::npos) end = source.size();
    if (source.compare(line, sizeof(kIncludeDirective) - 1, kIncludeDirective) != 0) {
      text.append(source, line, end - line);
    } else {
      const size_t name = line + sizeof(kIncludeDirective) - 1;
      const size_t quote = source.find('"', name);
      // The search for the closing quote can run into later lines; a hit beyond this line's end
      // counts as no name.
      if (quote == std::string::npos || quote > end || quote == name) {
        error = file + ": an #include line names no file";
        return false;
      }
      std::string part;
      if (!ReadExpanded(folder + source.substr(name, quote - name), open, part, error)) return false;
      // The including line adds its own line end below, so keeping the part's last one would
      // insert an empty line.
      if (!part.empty() && part.back() == '\n') part.pop_back();
      text += part;
    }
    if (end < source.size()) text += '\n';
    line = end + 1;
  }
  open.pop_back();
  return true;
}
}  // namespace

bool ReadShaderSource(const std::string& file, std::string& text, std::string& error) {
  std::vector<std::string> open;
  error.clear();
  if (ReadExpanded(file, open, text, error)) return true;
  text.clear();
  return false;
}

std::string EmbeddedShaderText(const std::string& name) {
  for (int i = 0; i < EmbeddedShaderCount; ++i)
    if (name == EmbeddedShaders[i].Name) return EmbeddedShaders[i].Text;
  return std::string();
}

std::string ShaderSourceFolder() {
  std::lock_guard<std::mutex> g(gFolderLock);
  return Folder();
}

void SetShaderSourceFolder(const std::string& folder) {
  std::lock_guard<std::mutex> g(gFolderLock);
  // "shaders" is stored as "shaders/", while an empty folder stays empty rather than becoming the
  // root.
  Folder() = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

}  // namespace qv

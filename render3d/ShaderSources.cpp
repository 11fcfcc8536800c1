#include "render3d/ShaderSources.h"

#include <mutex>

namespace qv {

namespace {
std::mutex gFolderLock;
std::string& Folder() {
  // The developer facility reads the sources where the build found them.
  static std::string* folder = new std::string(QV_SHADER_SOURCE_DIR);
  return *folder;
}
}  // namespace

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
  Folder() = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

}  // namespace qv

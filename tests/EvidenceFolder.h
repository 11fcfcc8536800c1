// The folder of the pictures a reviewer opens: build/evidence/ (the dist tree sits in
// the build folder). Every test that saves a picture for review saves it here.
#pragma once
#include <filesystem>

namespace qv::test {

inline std::filesystem::path EvidenceFolder() {
  std::filesystem::path dir = std::filesystem::path(QV_DIST_DIR).parent_path() / "evidence";
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace qv::test

// Small INI trees written inline for the scene tests.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "data/IniFile.h"

namespace qvtest {

inline qv::Ref<qv::TIniFile> LoadTree(const std::string& text) {
  qv::Ref<qv::TIniFile> file = qv::MakeRef<qv::TIniFile>();
  EXPECT_TRUE(file->LoadFromText(qv::TByteString::FromBytes(text)));
  return file;
}

}  // namespace qvtest

// Records every text lookup made through the translate hook while it lives, forwards
// each to the lookup installed before it, and tells which of the recorded keys the
// shipped resources/English.ini lacks (by the program's rule: the key in its section,
// else in [Common]). Window and dialog tests wrap their runs in one to prove that
// every text they show, computed keys included, is in the English file.
#pragma once
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/RefObject.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"

namespace qvtest {

class TTranslateRecorder {
 public:
  TTranslateRecorder() : FPrevious(qv::GetTranslateHook()) {
    qv::SetTranslateHook(&TTranslateRecorder::Hook, this);
  }
  ~TTranslateRecorder() {
    // The program's own lookup keeps no context.
    qv::SetTranslateHook(FPrevious, nullptr);
  }
  TTranslateRecorder(const TTranslateRecorder&) = delete;
  TTranslateRecorder& operator=(const TTranslateRecorder&) = delete;

  // Section and name of every lookup, in first-seen order.
  std::vector<std::pair<std::u16string, std::u16string>> Lookups() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FLookups;
  }
  bool Saw(const std::u16string& section, const std::u16string& name) const {
    std::lock_guard<std::mutex> lock(FLock);
    return FSeen.count({section, name}) > 0;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    FLookups.clear();
    FSeen.clear();
  }

  // "[Section] Name" of each recorded lookup that English.ini does not answer. The
  // interface-language query (empty section and name) is not a text.
  std::vector<std::string> MissingFromEnglish(const std::string& englishFile = QV_SOURCE_DIR
                                              "/resources/English.ini") const {
    std::vector<std::string> missing;
    qv::Ref<qv::TIniFile> english = qv::MakeRef<qv::TIniFile>();
    if (!english->LoadFromFile(qv::UTF8ToUnicode(englishFile))) {
      missing.push_back("(cannot read " + englishFile + ")");
      return missing;
    }
    const std::u16string kMissing = u"_Error_";
    for (const auto& [section, name] : Lookups()) {
      if (section.empty() && name.empty()) continue;
      std::u16string text = section.empty() ? kMissing : english->ReadString(section, name, kMissing);
      if (text == kMissing) text = english->ReadString(u"Common", name, kMissing);
      if (text == kMissing) missing.push_back("[" + qv::UnicodeToUTF8(section) + "] " + qv::UnicodeToUTF8(name));
    }
    return missing;
  }
  // A test expectation over MissingFromEnglish, listing every missing key.
  void ExpectAllInEnglish() const {
    const std::vector<std::string> missing = MissingFromEnglish();
    std::string list;
    for (const std::string& m : missing) list += "\n  " + m;
    EXPECT_TRUE(missing.empty()) << "texts missing from English.ini:" << list;
  }

 private:
  static void Hook(void* context, std::u16string& result, const std::u16string& section, const std::u16string& name,
                   const std::u16string& defaultText) {
    auto* self = static_cast<TTranslateRecorder*>(context);
    {
      // Worker threads (probers, loaders) look texts up too.
      std::lock_guard<std::mutex> lock(self->FLock);
      if (self->FSeen.insert({section, name}).second) self->FLookups.emplace_back(section, name);
    }
    if (self->FPrevious)
      self->FPrevious(nullptr, result, section, name, defaultText);
    else
      result = defaultText;
  }

  qv::TTranslateHook FPrevious;
  mutable std::mutex FLock;
  std::vector<std::pair<std::u16string, std::u16string>> FLookups;
  std::set<std::pair<std::u16string, std::u16string>> FSeen;
};

}  // namespace qvtest

// libFuzzer target: arbitrary bytes read as an INI file, saved, read and saved again;
// the two saved texts must be the same bytes (the text a save writes reads back as
// the same tree). Also the escaped one-line form of the tree must read back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "core/Streams.h"
#include "data/Data.h"
#include "data/IniFile.h"

using namespace qv;

namespace {

// The bytes a file save writes for the tree read from bytes; false when they do not load.
bool SavedForm(const std::string& bytes, std::string& saved) {
  Ref<TStringStream> in = MakeRef<TStringStream>();
  in->WriteAnsiString(bytes);
  in->SetPosition(0);
  Ref<TIniFile> file = MakeRef<TIniFile>();
  if (!file->LoadFromStream(in.Get())) return false;
  Ref<TStringStream> out = MakeRef<TStringStream>();
  if (!file->SaveToStream(out.Get(), true)) return false;
  saved = out->DataString().substr(0, static_cast<size_t>(out->GetSize()));
  TByteString escaped;
  file->SaveToEscaped(escaped);
  Ref<TIniFile> back = MakeRef<TIniFile>();
  if (!back->LoadFromEscaped(escaped)) {
    fprintf(stderr, "the escaped form does not read back\n");
    abort();
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LeakReportDisabled = true;
  InitCore();
  InitData();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string first, second;
  if (!SavedForm(std::string(reinterpret_cast<const char*>(data), size), first)) return 0;
  if (!SavedForm(first, second)) {
    fprintf(stderr, "a saved text does not load\n");
    abort();
  }
  if (first != second) {
    fprintf(stderr, "save, load and save changed the text\n--- first\n%s\n--- second\n%s\n", first.c_str(),
            second.c_str());
    abort();
  }
  return 0;
}

// libFuzzer target: arbitrary bytes as a project file. The quick value reader, the
// version check and converter chain, and the music reader over whatever tree opens
// must neither crash nor leak; errors are the documented exceptions only. Whatever
// parses is also upgraded as a show of the oldest version, so that the conversion of
// older slides, their objects and show options sees every input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "core/Streams.h"
#include "data/Data.h"
#include "data/IniFile.h"
#include "imaging/Imaging.h"
#include "legacy_import/KroUpgrade.h"
#include "legacy_import/MusicTrackReader.h"
#include "legacy_import/ProjectOpen.h"
#include "legacy_import/QuickIniReader.h"
#include "media/Media.h"
#include "project/Project.h"

using namespace qv;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LeakReportDisabled = true;
  InitCore();
  InitData();
  InitImaging();
  InitMedia();
  InitProject();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    Ref<TStringStream> s = MakeRef<TStringStream>(bytes);
    std::u16string value;
    try {
      ReadIniValueFromStream(value, s.Get(), u"main", u"MinorVersion", u"0");
    } catch (const EStreamReadError&) {
    }
  }
  Ref<TStringStream> s = MakeRef<TStringStream>(bytes);
  bool newer = false, converted = false;
  Ref<TIniFile> project;
  try {
    project = Ref<TIniFile>::Adopt(
        OpenKroProjectStream(s.Get(), u"/nonexistent/p.kro", u"/b/", u"12.00", false, newer, converted, false));
  } catch (const TCommonException&) {
    // Versions whose conversion is not available; stream errors on truncated marks.
  }
  {
    Ref<TIniFile> tree = MakeRef<TIniFile>();
    if (tree->LoadFromText(TByteString::FromBytes(bytes))) {
      TUpgradeContext context;
      context.FileName = u"/nonexistent/p.kro";
      context.ButtonsFolder = u"/nonexistent/b/";
      context.ScreenSize = UpgradeScreenSize(tree.Get());
      try {
        UpgradeProjectTree(tree.Get(), 1, context);
      } catch (const TCommonException&) {
      }
    }
  }
  if (project) {
    Ref<TMusicOptionsReader> reader = MakeRef<TMusicOptionsReader>(project.Get());
    TIniList* music = TIniList::FindObjectOfType(project->FindSection(u"Main"), u"Music", u"Music");
    TExtraMusicItemArray extras = {{u"x.wav", 10, 0, 100, 0.5f, false}};
    reader->ReadTracks(music, extras, 0, false, nullptr);
  }
  return 0;
}

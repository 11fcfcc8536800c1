#include <gtest/gtest.h>

#include "core/UString.h"
#include "data/IniFile.h"
#include "shell/DialogFilters.h"
#include "shell/Localize.h"

using namespace qv;

namespace {

// The program's lookup order over one language file: the section, then "Common",
// then the caller's default.
void IniLookup(void* ctx, std::u16string& result, const std::u16string& section, const std::u16string& name,
               const std::u16string& def) {
  auto* ini = static_cast<TIniFile*>(ctx);
  result = section.empty() ? u"_Error_" : ini->ReadString(section, name, u"_Error_");
  if (result == u"_Error_") result = ini->ReadString(u"Common", name, u"_Error_");
  if (result == u"_Error_") result = def;
}

}  // namespace

TEST(EnglishIniTest, HoldsTheDefaultsTheShellAsksFor) {
  auto ini = MakeRef<TIniFile>();
  ASSERT_TRUE(ini->LoadFromFile(UTF8ToUnicode(QV_SOURCE_DIR "/resources/English.ini")));
  // Every text the shell looks up is in the file, and equal to the built-in default.
  std::vector<std::u16string> withoutFile, withFile;
  for (int32_t kind = 0; kind < 14; ++kind) withoutFile.push_back(GetDialogFilter(kind));
  SetTranslateHook(&IniLookup, ini.Get());
  for (int32_t kind = 0; kind < 14; ++kind) withFile.push_back(GetDialogFilter(kind));
  EXPECT_EQ(withFile, withoutFile);
  EXPECT_EQ(FileSizeToText(3 * 1073741824LL), u"3 GB");
  SetTranslateHook(nullptr, nullptr);
  const struct {
    const char16_t *Section, *Name, *Value;
  } keys[] = {
      {u"Common", u"Size_Byte", u"byte"},         {u"Common", u"Size_KB", u"KB"},
      {u"Common", u"Size_MB", u"MB"},             {u"Common", u"Size_GB", u"GB"},
      {u"Common", u"BtnOK_nohotkey", u"Ok"},      {u"Common", u"BtnCancel_nohotkey", u"Cancel"},
      {u"Common", u"BtnClose", u"&Close"},        {u"Common", u"BtnOK", u"&OK"},
      {u"Common", u"BtnCancel", u"&Cancel"},      {u"Common", u"BtnClose_nohotkey", u"Close"},
      {u"Messages", u"OpenDialogAllFiles", u"All Files"},
      {u"Messages", u"OpenDialogApplicationFiles", u"Applications"},
      {u"Messages", u"DefaultProjectName", u"New project"},
      {u"Messages", u"Caption_Info", u"Information?"},
  };
  for (const auto& k : keys) EXPECT_EQ(ini->ReadString(k.Section, k.Name, u"?"), k.Value) << UnicodeToUTF8(k.Name);
  // At least the shell's eighteen and the name of a new project; other windows add theirs.
  EXPECT_GE(ini->FindSection(u"Messages")->Count(), 19);
}

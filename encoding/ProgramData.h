// The application's data object: the program's name and version, its folders
// (program, common, user data, documents), the program options ("apr.ini"), the
// installed language files with the current one, the restart flag and the task
// folder; the video-file filter; and the text lookup over the language files.
#pragma once
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

class TIniFile;
class TStringList;

class TProgramData : public TRefObject {
  QV_CLASS(TProgramData, TRefObject)
 public:
  TProgramData();
  void Destroy() override;

  std::u16string GetProgramName() const;
  // The caption of message boxes and dialogs.
  std::u16string GetFullProgramName() const { return GetProgramName(); }
  const std::u16string& GetVersionText() const { return FVersionText; }
  std::u16string GetCreditsText() const;
  // The user data folder, "TaksList", each with a trailing separator.
  std::u16string GetTaskFolder() const;
  // Creates the user data folder when missing and writes "apr.ini" there.
  bool SaveOptions();
  void LoadOptions();
  // Replaces the language tree by the named language's file ("English.ini" when
  // that file is missing, which then becomes the current language).
  void LoadLanguage(const std::u16string& name);

  const std::u16string& ProgramFolder() const { return FProgramFolder; }
  const std::u16string& CommonFolder() const { return FCommonFolder; }
  const std::u16string& UserDataFolder() const { return FUserDataFolder; }
  const std::u16string& DocumentsFolder() const { return FDocumentsFolder; }
  TIniFile* Options() const { return FOptions; }
  TStringList* Languages() const { return FLanguages; }
  bool Restart = false;

  const std::u16string ProgramName = u"Quorvane";
  const std::u16string MajorVersion = u"1";
  const std::u16string MinorVersion = u"2";
  const std::u16string Bitness = u" (64-bit)";
  const std::u16string BuildText = u"Build 2";
  const std::u16string BetaText;

 private:
  std::u16string FVersionText;
  std::u16string FCommonFolder;
  std::u16string FUserDataFolder;
  std::u16string FDocumentsFolder;
  std::u16string FProgramFolder;
  TIniFile* FOptions = nullptr;
  TStringList* FLanguages = nullptr;
};

// Created on first use.
TProgramData* GetProgramData();
// Releases the object and the language tree (the next GetProgramData makes anew).
void ReleaseProgramData();

std::u16string GetCurrentLanguage();
void SetCurrentLanguage(const std::u16string& name);
// The current language file's tree (nil before any language was loaded).
TIniFile* GetLanguageTree();

// The known language names, in the order the language list keeps.
extern const char16_t* const KnownLanguages[16];
// Removes every entry without one of the shell's video extensions (VideoExtensions);
// true when any remains. leftOut, when given, receives the removed entries in order.
bool FilterVideoFiles(TStringList* files, std::vector<std::u16string>* leftOut = nullptr);

// Text lookup over the current language file: the section's text, else the text
// in [Common], else the default; "_Error_" in a file counts as missing.
void TranslateFromLanguageFiles(void* context, std::u16string& result, const std::u16string& section,
                                const std::u16string& name, const std::u16string& defaultText);

// Installs TranslateFromLanguageFiles as the program's text lookup.
void InitProgramData();
void FinalizeProgramData();

}  // namespace qv

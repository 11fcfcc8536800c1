// The program context: which program hosts the show engine, its folders and its
// version. A process-wide factory makes the context on first use; each hosting layer
// installs its own factory at initialisation, so the last one installed wins.
#pragma once
#include <cstdint>
#include <string>

#include "core/RefObject.h"

namespace qv {

class TIniFile;

class TProgDummy : public TRefObject {
  QV_CLASS(TProgDummy, TRefObject)
 public:
  // The program folder followed by "/All/Buttons".
  virtual void GetButtonsFolder(std::u16string& result);
  virtual void GetVersion(std::u16string& result);       // "12.0"
  virtual void GetMinorVersion(std::u16string& result);  // "0"
  // Prepares the path macros of a project; nothing here.
  virtual void SetupPathModifiers(TIniFile* project);
  virtual void GetCommonDataFolder(std::u16string& result);  // empty
  virtual void GetUserDataFolder(std::u16string& result);    // empty
  // The executable's folder without a trailing separator.
  virtual void GetProgramFolder(std::u16string& result);
};

using TProgContextFactory = TProgDummy* (*)();

TProgDummy* CreateDefaultProgContext();
// Replaces the factory; the context already made (if any) stays until released.
void SetProgContextFactory(TProgContextFactory factory);
TProgContextFactory GetProgContextFactory();
// Made by the installed factory on first use; the same object afterwards.
TProgDummy* GetProgContext();
// Frees the context (the next GetProgContext makes a new one).
void ReleaseProgContext();

// The process-wide dark-theme flag: start-up sets it from [Main] "DarkMode", the
// program settings from the command line and [Options] "Appearance"; the interface
// reads it.
extern uint8_t DarkThemeFlag;

}  // namespace qv

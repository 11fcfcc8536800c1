#include "shell/Gui.h"

#include "shell/AppPostman.h"
#include "shell/Clipboard.h"
#include "shell/Cursors.h"
#include "shell/FormInput.h"
#include "shell/Application.h"
#include "shell/Desktops.h"
#include "shell/DialogFilters.h"
#include "shell/Hooks.h"
#include "shell/Localize.h"
#include "shell/WndAPI.h"
#include "shell/ThemeIcons.h"
#include "core/Timers.h"

namespace qv {

void InitGui() {
  InitWndAPI();
  InitHooks();
  InitDesktops();
  InitApplication();
  InitAppPostman();
  InitLocalize();
  InitDialogFilters();
  InitCursors();
  InitFormInput();
  InitClipboard();
  InitThemeIcons();
}

void FinalizeGui() {
  FinalizeClipboard();
  // The shared timer ticks through the application's event list: it goes before the
  // list does, not later with the core.
  FreeSharedMultiTimer();
  FinalizeFormInput();
  FinalizeCursors();
  FinalizeDialogFilters();
  FinalizeLocalize();
  FinalizeAppPostman();
  FinalizeDesktops();
  FinalizeApplication();
  FinalizeHooks();
  FinalizeWndAPI();
}

}  // namespace qv

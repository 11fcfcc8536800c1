// The ":shell" menu of files: a drawn menu that fills itself, on its first opening,
// with the desktop's applications for the files (TShellMenu) and carries out the chosen
// one. Its factory is installed into the menu layer's shell-menu hook.
#pragma once
#include <string>
#include <vector>

#include "controls/DrawnMenus.h"
#include "shell/Menus.h"

namespace qv {

class TShellMenu;

class TZkExplorerMenu : public TZkMenu {
  QV_CLASS(TZkExplorerMenu, TZkMenu)
 public:
  // The shell menu is none when the folder does not resolve or no name does.
  TZkExplorerMenu(HWND owner, const std::u16string& folder, const std::u16string& names);

  TRefObject* Extra = nullptr;  // one reference, released with the menu
  TShellMenu* Shell = nullptr;  // owned
  HWND Owner = 0;
  // The ids of the shell's commands: FirstId is held by a hidden item (offset 0, no
  // command), the entries follow. 0 until the menu was filled.
  int32_t FirstId = 0;
  int32_t LastId = 0;

  // Fills the menu once, while it is still empty.
  void Build();
  // Carries out the shell command of the id; item is always nil. False outside the
  // range, for offset 0 and when the program did not start.
  bool FindCommand(int32_t id, TZkMenuItem*& item) override;
  void DoPopup() override;

 protected:
  void Destroy() override;

 private:
  void ItemClick(TZkMenuItem* item);
};

// The factory of the shell-menu hook: the first min(limit, count) non-empty names,
// joined with ";"; none without a name or when no shell menu results.
TMenuDesc* CreateShellMenuDesc(const std::u16string& folder, const std::vector<std::u16string>& names, int32_t limit);

void InitExplorerMenu();
void FinalizeExplorerMenu();

}  // namespace qv

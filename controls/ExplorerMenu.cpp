/*
 * Carries a folder and a list of file names from the menu layer's hook to TShellMenu, and a click
 * on a drawn item back to it. The shell object is made with the menu, but its entries are queried
 * only when DoPopup calls Build. ItemClick passes the item's id to FindCommand, which turns it
 * into the entry's offset. FirstId and LastId, set by Build, bound the ids it accepts.
 */
#include "controls/ExplorerMenu.h"

#include <algorithm>

#include "shell/ShellMenu.h"

namespace qv {

TZkExplorerMenu::TZkExplorerMenu(HWND owner, const std::u16string& folder, const std::u16string& names)
    : Owner(owner) {
  std::vector<std::u16string> split;
  size_t start = 0;
  // A last name ends at size(), which moves start past it and ends the loop; empty pieces are
  // dropped, so "a;;b" gives two names.
  while (start <= names.size()) {
    size_t end = names.find(u';', start);
    if (end == std::u16string::npos) end = names.size();
    if (end > start) split.push_back(names.substr(start, end - start));
    start = end + 1;
  }
  Shell = TShellMenu::CreateFor(folder, split);
}

void TZkExplorerMenu::Destroy() {
  // The items give their ids back to the set as they go.
  FirstId = LastId = 0;
  TRefObject::Free(std::exchange(Extra, nullptr));
  TRefObject::Free(std::exchange(Shell, nullptr));
  TZkMenu::Destroy();
}

void TZkExplorerMenu::Build() {
  // A second opening finds the items present and adds nothing.
  if (!Items.empty() || !Shell) return;
  const int32_t count = Shell->QueryContextMenu();
  TZkMenuItem* slot = AddItem();
  slot->State = msHidden;
  FirstId = LastId = slot->Id;
  for (int32_t i = 0; i < count; ++i) {
    const TShellMenu::TEntry& e = Shell->Entries[size_t(i)];
    if (e.DesktopId.empty() && i > 0) {
      TZkMenuItem* line = AddItem();
      line->Caption = u"-";
    }
    TZkMenuItem* item = AddItem();
    item->Caption = e.Caption;
    item->OnClick = TZkMenuItem::TClick::Bind<&TZkExplorerMenu::ItemClick>(this);
    LastId = std::max(LastId, item->Id);
  }
}

void TZkExplorerMenu::DoPopup() {
  Build();
  TZkMenu::DoPopup();
}

bool TZkExplorerMenu::FindCommand(int32_t id, TZkMenuItem*& item) {
  item = nullptr;
  if (!Shell || FirstId == 0 || id < FirstId || id > LastId || id == FirstId) return false;
  // The offset counts the shell's entries, not the separator drawn before the last one.
  int32_t offset = 0;
  // With ids 10 hidden, 11, 12, 13 separator and 14, id 14 has offset 3; the first entry has
  // offset 1.
  for (TZkMenuItem* i : Items) {
    if (i->Id == FirstId || i->IsSeparator()) continue;
    ++offset;
    if (i->Id == id) return Shell->InvokeCommand(offset);
  }
  return false;
}

void TZkExplorerMenu::ItemClick(TZkMenuItem* item) {
  TZkMenuItem* none = nullptr;
  if (item) FindCommand(item->Id, none);
}

TMenuDesc* CreateShellMenuDesc(const std::u16string& folder, const std::vector<std::u16string>& names, int32_t limit) {
  std::u16string joined;
  // A negative limit counts as 0 and so yields no menu.
  const size_t count = std::min(names.size(), size_t(std::max(limit, 0)));
  for (size_t i = 0; i < count; ++i) {
    if (names[i].empty()) continue;
    if (!joined.empty()) joined += u';';
    joined += names[i];
  }
  if (joined.empty()) return nullptr;
  auto* menu = Create<TZkExplorerMenu>(HWND(0), folder, joined);
  if (!menu->Shell) {
    TRefObject::Free(menu);
    return nullptr;
  }
  auto* desc = Create<TMenuDesc>(u":shell");
  desc->AddSeparator();
  desc->ShellMenu = menu;
  return desc;
}

void InitExplorerMenu() { ShellMenuFactory = CreateShellMenuDesc; }

void FinalizeExplorerMenu() {
  // A factory that someone else has installed since is left in place.
  if (ShellMenuFactory == CreateShellMenuDesc) ShellMenuFactory = nullptr;
}

}  // namespace qv

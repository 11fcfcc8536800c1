/*
 * Models commands as action objects grouped in sets, and offers them through shortcuts, popup
 * menus and a main menu bar. Each action takes a slot in one process-wide array; the slot number
 * becomes the Id of its menu items, which leads a menu command back to the action. A set releases
 * its actions, lists and child sets when destroyed, and serves its actions through a shared pair
 * of update and execute handlers. The update handler runs before a menu item is built, a matching
 * shortcut fires or an action executes, so Disabled, Hidden and Checked are read after it.
 */
#include "controls/Actions.h"

#include <algorithm>
#include <utility>

#include "controls/FormServices.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "shell/Menus.h"

namespace qv {

namespace {

// Every live action; an action's Id is its slot.
TActionsArray gActions;

// Default text handed to Translate; getting it back tells GetCaption that no translation was
// found.
constexpr char16_t kNotFound[] = u"\\?/";

void RemoveAmpersands(std::u16string& text) { std::erase(text, u'&'); }

}  // namespace

// ---- TAction ---------------------------------------------------------------------

TAction::TAction() {
  if (gActions.size() == gActions.capacity()) gActions.reserve(gActions.empty() ? 64 : gActions.size() * 2);
  Id = static_cast<int32_t>(gActions.size());
  gActions.push_back(this);
}

void TAction::Destroy() {
  TRefObject::Free(std::exchange(Submenu, nullptr));
  // Removal is by swapping with the end: with five actions, destroying Id 1 moves the one with Id
  // 4 into slot 1 and renumbers it. An Id is therefore no lasting handle and must not be kept past
  // the destruction of an action. For the last action the swap is with itself.
  if (Id >= 0 && Id < static_cast<int32_t>(gActions.size()) && gActions[static_cast<size_t>(Id)] == this) {
    // The last action takes over the slot and with it this Id.
    TAction* last = gActions.back();
    gActions[static_cast<size_t>(Id)] = last;
    last->Id = Id;
    gActions.pop_back();
  }
  Id = -1;
  TRefObject::Destroy();
}

std::u16string TAction::GetName() const { return UTF8ToUnicode(Name); }

void TAction::SetSubmenu(TActionsList* list) {
  // The new reference is taken before the old one is dropped, so setting the list already held
  // cannot destroy it.
  if (list) TRefObject::AddRef(list);
  TRefObject::Free(std::exchange(Submenu, list));
}

std::u16string TAction::GetCaption(bool keepAmpersands) const {
  // CaptionSpec has four forms: "=Text" is literal and returned as it stands, "Section:Name" names
  // both parts of the translation key, "Name" uses the owner's section, and an empty one uses the
  // action's own name there.
  if (!CaptionSpec.empty() && CaptionSpec[0] == u'=') return CaptionSpec.substr(1);
  const std::u16string setSection = Owner ? Owner->Section : std::u16string();
  std::u16string section = setSection, name;
  if (CaptionSpec.empty()) {
    name = GetName();
  } else if (const size_t colon = CaptionSpec.find(u':'); colon != std::u16string::npos) {
    section = CaptionSpec.substr(0, colon);
    name = CaptionSpec.substr(colon + 1);
  } else {
    name = CaptionSpec;
  }
  std::u16string caption;
  Translate(caption, section, name, kNotFound);
  // A missing translation shows up in the interface as "?" and the action's name, rather than as a
  // blank item.
  if (caption == kNotFound) return u"?" + GetName();
  if (!keepAmpersands) RemoveAmpersands(caption);
  return caption;
}

std::u16string GetActionCaption(const TAction* action) { return action ? action->GetCaption(false) : std::u16string(); }

bool TAction::MatchesShortcut(uint16_t key, uint8_t shift) const {
  for (const TShortCut& s : Shortcuts)
    if (ShortcutMatches(s, key, shift)) return true;
  return false;
}

// Replaces all shortcuts. With ',' as separator, "Ctrl+A, Ctrl+," splits at position 6; the next
// find stops at 13, where the '+' before it moves the end to 14, so the second field is "Ctrl+,".
// Fields that don't parse are dropped, and an empty text clears the list.
void TAction::SetShortcutsText(const std::u16string& text, char16_t separator) {
  TShortcutArray parsed;
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    size_t end = text.find(separator, start);
    if (end == std::u16string::npos) end = text.size();
    // A separator that is itself the key ("Ctrl+,") belongs to the field before it.
    if (end < text.size() && end > start && text[end - 1] == u'+') ++end;
    std::u16string field = text.substr(start, end - start);
    while (!field.empty() && field.front() == u' ') field.erase(0, 1);
    while (!field.empty() && field.back() == u' ') field.pop_back();
    TShortCut s;
    if (TextToShortcut(field, s)) parsed.push_back(MakeShortcut(s.Key, s.Shift, 15));
    start = end + 1;
  }
  if (parsed == Shortcuts) return;
  Shortcuts = std::move(parsed);
  // Only marks the table; DispatchShortcut rebuilds it on the next key.
  if (Owner) Owner->ShortcutTableValid = false;
}

bool TAction::Update() {
  // The handler may change the action's state, so Disabled is read only after it has run.
  if (Owner && Owner->OnUpdate) Owner->OnUpdate(Owner, this);
  return !Disabled;
}

bool TAction::Execute() {
  // The handlers may release the action; this reference keeps it alive until the method returns.
  Ref<TAction> hold(this);
  // A toggle only flips Checked and does not call OnExecute; code interested in it reads the flag.
  if (Toggle) {
    if (!Update()) return false;
    Checked = !Checked;
    return true;
  }
  if (!Update() || !Owner || !Owner->OnExecute) return false;
  Owner->OnExecute(Owner, this);
  return true;
}

TAction* ActionById(int32_t id) {
  if (id < 0 || id >= static_cast<int32_t>(gActions.size())) return nullptr;
  return gActions[static_cast<size_t>(id)];
}

int32_t ActionCount() { return static_cast<int32_t>(gActions.size()); }

// ---- TActionsSet -----------------------------------------------------------------

TActionsSet::TActionsSet(TActionsSet* parent, const std::u16string& section) : Section(section), FParent(parent) {}

void TActionsSet::AfterConstruction() {
  TEventHandler::AfterConstruction();
  // Index 0 is taken from the start, so FindAction(0) finds this placeholder unless another action
  // is added at 0.
  UnknownAction = AddAction(0, "Unknown");
  if (FParent) FParent->Children.push_back(this);
}

void TActionsSet::Destroy() {
  // Children and lists are swapped out and unlinked from this set before they are freed. Their own
  // Destroy would otherwise remove them from the very vector being walked.
  std::vector<TActionsSet*> children;
  children.swap(Children);
  for (TActionsSet* child : children) {
    child->FParent = nullptr;
    TRefObject::Free(child);
  }
  std::vector<TActionsList*> lists;
  lists.swap(Lists);
  for (TActionsList* list : lists) {
    list->Owner = nullptr;
    list->ListIndex = -1;
    TRefObject::Free(list);
  }
  if (FParent) std::erase(FParent->Children, this);
  FParent = nullptr;
  ObjMapClear(Names);
  for (TActionsArray& bucket : ShortcutTable) bucket.clear();
  Actions.clear();
  UnknownAction = nullptr;
  for (TAction* a = std::exchange(First, nullptr); a;) {
    TAction* next = a->Next;
    // An action can outlive its set through other references, so it must not keep a pointer to it;
    // Update and Execute check Owner for null.
    a->Owner = nullptr;
    a->Next = nullptr;
    TRefObject::Free(a);
    a = next;
  }
  TEventHandler::Destroy();
}

TAction* TActionsSet::AddAction(int32_t index, const std::string& name, const std::u16string& caption) {
  if (index < 0) return nullptr;
  // Doubles until the index fits: index 100 in an empty table goes 32, 64, 128. Unused slots stay
  // null, which FindAction treats as not found.
  if (static_cast<size_t>(index) >= Actions.size()) {
    size_t capacity = Actions.empty() ? 32 : Actions.size();
    while (capacity <= static_cast<size_t>(index)) capacity *= 2;
    Actions.resize(capacity, nullptr);
  }
  auto* action = Create<TAction>();
  action->Owner = this;
  action->Index = index;
  action->Name = name;
  // Newest first: among actions sharing a shortcut, the one added last is tried first. Adding an
  // index again redirects lookups to the new action, while the old one stays in this chain until
  // the set is destroyed.
  action->Next = First;
  First = action;
  Actions[static_cast<size_t>(index)] = action;
  if (!name.empty()) {
    // The name map gets a reference of its own, besides the one held by the First chain.
    TRefObject::AddRef(action);
    TRefObject::Free(ObjMapSet(Names, TByteString::FromBytes(name), action, false));
  }
  if (!caption.empty()) action->CaptionSpec = caption;
  return action;
}

void TActionsSet::SetHandlers(TActionEvent onExecute, TActionEvent onUpdate) {
  OnExecute = onExecute;
  OnUpdate = onUpdate;
}

TAction* TActionsSet::FindAction(int32_t index) const {
  // The cast turns a negative index into a huge one (-1 becomes 4294967295), so a single
  // comparison covers both bounds.
  if (static_cast<uint32_t>(index) < Actions.size())
    if (TAction* a = Actions[static_cast<size_t>(index)]) return a;
  // Children are searched depth first, in the order they were added, and the first match wins.
  for (TActionsSet* child : Children)
    if (TAction* a = child->FindAction(index)) return a;
  return nullptr;
}

void TActionsSet::RebuildShortcutTable() {
  for (TActionsArray& bucket : ShortcutTable) bucket.clear();
  // Buckets use the low five bits of the key, so keys 33, 65 and 97 all land in bucket 1. A bucket
  // is only a preselection, and MatchesShortcut still has to compare. An action appears once for
  // each of its shortcuts.
  for (TAction* a = First; a; a = a->Next)
    for (const TShortCut& s : a->Shortcuts) ShortcutTable[s.Key & 31].push_back(a);
  ShortcutTableValid = true;
}

bool TActionsSet::DispatchShortcut(uint16_t key, uint8_t shift) {
  Ref<TActionsSet> hold(this);
  if (!ShortcutTableValid) RebuildShortcutTable();
  // A copy: a handler may change shortcuts or actions.
  std::vector<Ref<TAction>> bucket;
  for (TAction* a : ShortcutTable[key & 31]) bucket.emplace_back(a);
  for (const Ref<TAction>& a : bucket) {
    // A disabled match is passed over and the search goes on. The first enabled one uses up the
    // key, even if its set has no execute handler.
    if (!a->MatchesShortcut(key, shift) || !a->Update()) continue;
    // Done here rather than through Execute, which would run the update handler a second time.
    if (a->Toggle)
      a->Checked = !a->Checked;
    else if (a->Owner && a->Owner->OnExecute)
      a->Owner->OnExecute(a->Owner, a.Get());
    return true;
  }
  // Child sets are asked only when no action here took the key. The references guard against
  // update handlers that change Children during the walk.
  std::vector<Ref<TActionsSet>> children(Children.begin(), Children.end());
  for (const Ref<TActionsSet>& child : children)
    if (child->DispatchShortcut(key, shift)) return true;
  return false;
}

bool TActionsSet::LoadShortcuts(const std::u16string& fileName, const std::u16string& sectionName) {
  auto ini = MakeRef<TIniFile>();
  if (!ini->LoadFromFile(fileName)) return false;
  TIniList* section = ini->FindSection(sectionName);
  if (!section) return false;
  // An action without an entry in the section reads as empty and so loses its shortcuts. Child
  // sets are not touched, and the early returns above leave everything as it was.
  for (TAction* a = First; a; a = a->Next)
    a->SetShortcutsText(TIniList::ReadString(section, a->GetName(), std::u16string()), u',');
  return true;
}

TActionsList* TActionsSet::CreateGroup(const std::vector<int32_t>& indexes) { return CreateActionsList(this, indexes); }

void TActionsSet::HandleEvent(TObject* sender, int32_t value, int64_t) {
  auto* menu = dynamic_cast<TMenuDesc*>(sender);
  if (value != meCommand || !menu) return;
  TAction* action = ActionById(menu->SelectedId());
  if (!action) return;
  int32_t sub = 0;
  // Items expanded from one action share its Id and stand side by side, so the equal Ids just
  // before the selection give the position. With Ids 7, 9, 9, 9 and item 3 selected, SubIndex
  // becomes 2.
  if (action->EntryCount > 0)
    for (int32_t i = menu->Selected - 1; i >= 0 && menu->Items[static_cast<size_t>(i)].Id == action->Id; --i) ++sub;
  action->SubIndex = sub;
  action->Execute();
}

// ---- Lists -------------------------------------------------------------------------

void TActionObject::AfterConstruction() {
  TRefObject::AfterConstruction();
  if (!Owner) return;
  std::vector<TActionsList*>& lists = Owner->Lists;
  if (lists.size() == lists.capacity()) {
    const size_t c = lists.capacity();
    // Capacity grows 4, 8, 12, 28, 44, 60, 76, and doubles from there.
    lists.reserve(c < 4 ? 4 : c < 9 ? c + 4 : c < 65 ? c + 16 : c * 2);
  }
  ListIndex = static_cast<int32_t>(lists.size());
  lists.push_back(static_cast<TActionsList*>(this));
}

void TActionObject::Destroy() {
  // Skipped when the owning set is being destroyed, since it has already cleared Owner and
  // ListIndex.
  if (Owner && ListIndex >= 0 && ListIndex < static_cast<int32_t>(Owner->Lists.size()) &&
      Owner->Lists[static_cast<size_t>(ListIndex)] == this) {
    std::vector<TActionsList*>& lists = Owner->Lists;
    // The last list fills the gap and takes over the index, so the stored ListIndex values stay
    // true without a search.
    lists[static_cast<size_t>(ListIndex)] = lists.back();
    lists[static_cast<size_t>(ListIndex)]->ListIndex = ListIndex;
    lists.pop_back();
  }
  Owner = nullptr;
  TRefObject::Destroy();
}

void TActionsList::Destroy() {
  std::vector<TEntry> entries;
  entries.swap(Entries);
  // Only submenus are released; entries hold no reference to their actions.
  for (TEntry& e : entries) TRefObject::Free(e.Submenu);
  TActionObject::Destroy();
}

void TActionsList::Add(TAction* action, TActionsList* submenu) {
  if (Entries.size() == Entries.capacity()) Entries.reserve(Entries.empty() ? 16 : Entries.size() * 2);
  if (submenu) TRefObject::AddRef(submenu);
  // The action is stored as a bare pointer and must outlive the entry. A null action stands for a
  // separator.
  Entries.push_back({action, submenu});
}

TAction* TActionsList::GetAction(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return Entries[static_cast<size_t>(index)].Action;
}

bool TActionsList::SetEntrySubmenu(TAction* action, TActionsList* submenu) {
  // Only the first entry with this action is changed.
  for (TEntry& e : Entries) {
    if (e.Action != action) continue;
    if (submenu) TRefObject::AddRef(submenu);
    TRefObject::Free(std::exchange(e.Submenu, submenu));
    return true;
  }
  return false;
}

TActionsList* CreateActionsList(TActionsSet* set, const std::vector<int32_t>& indexes) {
  auto* list = Create<TActionsList>(set);
  // An index that no set knows yields null and thus a separator, which also makes such an index a
  // way to ask for one.
  for (int32_t index : indexes) list->Add(set ? set->FindAction(index) : nullptr);
  return list;
}

TMenuDesc* BuildMenuDesc(TActionsList* list) {
  if (!list) return nullptr;
  auto* desc = Create<TMenuDesc>(list->Name);
  bool separator = false;
  for (const TActionsList::TEntry& entry : list->Entries) {
    TAction* action = entry.Action;
    if (!action) {
      // The separator is only remembered here and added before the next visible item. Leading,
      // trailing and repeated ones vanish: A, null, a hidden action, null, B gives A, separator,
      // B.
      separator = !desc->Empty();
      continue;
    }
    // Taken before Update runs, so an EntryCount changed by the update handler counts from the
    // next build on.
    const int32_t visits = action->EntryCount >= 1 ? action->EntryCount : 1;
    for (int32_t entryIndex = 0; entryIndex < visits; ++entryIndex) {
      const bool enabled = action->Update();
      if (action->Hidden || (!enabled && action->HideWhenDisabled)) continue;
      if (separator) {
        desc->AddSeparator();
        separator = false;
      }
      bool isDefault = false;
      std::u16string caption;
      if (action->EntryCount >= 1 && action->OnGetEntry)
        action->OnGetEntry(caption, action, entryIndex, isDefault);
      else
        caption = action->GetCaption(true);
      desc->Add(caption, action->Name, !action->Disabled);
      const int32_t item = desc->Count() - 1;
      // HandleEvent finds the action again by this Id.
      desc->Items.back().Id = action->Id;
      if (action->Radio)
        desc->SetItemFlags(action->Checked ? mfRadio | mfChecked : mfRadio, item);
      else if (action->Checked)
        desc->SetItemFlags(mfChecked, item);
      if (isDefault || action == list->DefaultAction) desc->SetDefaultItem(item);
      if (!action->Shortcuts.empty()) {
        const TShortCut& s = action->Shortcuts[0];
        desc->Items.back().Shortcut = s;
      }
      // The entry's own submenu takes precedence over the action's. The recursion has no depth
      // limit, so lists must not contain themselves through submenus.
      if (TActionsList* sub = entry.Submenu ? entry.Submenu : action->Submenu)
        if (TMenuDesc* subDesc = BuildMenuDesc(sub)) desc->SetItemSubmenu(subDesc, item);
    }
  }
  if (desc->Empty()) {
    TRefObject::Free(desc);
    return nullptr;
  }
  // One handler is enough for actions from several sets, because HandleEvent looks them up
  // globally. Item 0 is never a separator, as leading ones are dropped.
  if (TAction* first = ActionById(desc->Items[0].Id))
    if (first->Owner) desc->AddHandler(first->Owner, false, meCommand);
  return desc;
}

void GetActionUpdateInfo(const TAction* action, TActionUpdateInfo& info) {
  info = TActionUpdateInfo{};
  if (!action) return;
  // This is the index within the set, not the global slot in TAction::Id.
  info.Id = action->Index;
  info.Name = action->Name;
  info.Checked = action->Checked;
  info.Hidden = action->Hidden;
  info.Radio = action->Radio;
  info.Disabled = action->Disabled;
  info.EntryCount = action->EntryCount;
  info.OnGetEntry = action->OnGetEntry;
}

void SetActionUpdateInfo(TAction* action, const TActionUpdateInfo& info) {
  if (!action) return;
  action->Checked = info.Checked;
  action->Hidden = info.Hidden;
  action->Radio = info.Radio;
  action->Disabled = info.Disabled;
  // Id and Name in info are ignored, and a negative count becomes 0, meaning a single plain item.
  action->EntryCount = std::max(info.EntryCount, 0);
  action->OnGetEntry = info.OnGetEntry;
}

// ---- Main menu binding -------------------------------------------------------------

TMainMenuActionsHelper::TMainMenuActionsHelper(TFormServices* form, TMenuServices* services) {
  Services = services;
  if (!Services && form) Services = dynamic_cast<TMenuServices*>(form->GetMenuHost());
  if (Services) {
    Services->OnRebuild = TMenuServices::TServicesEvent::Bind<&TMainMenuActionsHelper::RebuildFrom>(this);
    Services->SetRebuildBound(true);
  }
}

void TMainMenuActionsHelper::Destroy() {
  if (Services) {
    // The binding is cleared only if it still points here, so another helper that has since taken
    // over the services keeps its own. Click handlers left behind would call into a destroyed
    // object.
    if (Services->OnRebuild.Data() == this) Services->OnRebuild = {};
    for (TMainMenuItem* item : Services->MainItems)
      if (item->OnClick.Data() == this) item->OnClick = {};
  }
  Services = nullptr;
  TRefObject::Free(std::exchange(Bar, nullptr));
  TEventHandler::Destroy();
}

void TMainMenuActionsHelper::AddEntry(TAction* action, TActionsList* submenu) {
  if (!Bar) Bar = Create<TActionsList>(nullptr);
  Bar->Add(action, submenu);
  Rebuild();
}

void TMainMenuActionsHelper::BeginUpdate() {
  if (Services) Services->BeginUpdate();
}

void TMainMenuActionsHelper::EndUpdate() {
  if (Services) Services->EndUpdate();
}

void TMainMenuActionsHelper::RebuildFrom(TMenuServices*) { Rebuild(); }

void TMainMenuActionsHelper::Rebuild() {
  if (!Services) return;
  Ref<TMainMenuActionsHelper> hold(this);
  TMenuServices* s = Services;
  s->BeginUpdate();
  // Pairs BeginUpdate with EndUpdate on every way out, exceptions included.
  struct TEnd {
    TMenuServices* S;
    ~TEnd() { S->EndUpdate(); }
  } end{s};
  const int32_t count = Bar ? Bar->Count() : 0;
  for (int32_t i = 0; i < count; ++i) {
    // A copy, because an update handler may add to Bar and move its storage.
    const TActionsList::TEntry entry = Bar->Entries[static_cast<size_t>(i)];
    bool enabled = true, hidden = false;
    std::u16string caption = u"-";
    if (entry.Action) {
      enabled = entry.Action->Update();
      hidden = entry.Action->Hidden || (!enabled && entry.Action->HideWhenDisabled);
      caption = entry.Action->GetCaption(true);
    }
    TMenuDesc* sub = entry.Action && entry.Submenu ? BuildMenuDesc(entry.Submenu) : nullptr;
    TMainMenuItem* item;
    // Items are reused by position and created only past the end, so item i always mirrors bar
    // entry i; BarClick relies on this. Surplus items are freed after the loop.
    if (i >= s->MainItemCount()) {
      item = s->AddMainItem(caption, sub, true);
      if (!item) continue;
      item->OnClick = TMainMenuItem::TClick::Bind<&TMainMenuActionsHelper::BarClick>(this);
    } else {
      item = s->MainItems[static_cast<size_t>(i)];
      item->SetCaption(caption);
      item->SetSubmenu(sub, true);
    }
    item->SetDisabled(!enabled);
    item->SetHidden(hidden);
  }
  while (s->MainItemCount() > count) TRefObject::Free(s->MainItems.back());
}

void TMainMenuActionsHelper::BarClick(TMainMenuItem* item) {
  if (!item || !Bar || item->Index < 0 || item->Index >= Bar->Count()) return;
  const TActionsList::TEntry entry = Bar->Entries[static_cast<size_t>(item->Index)];
  // The submenu is built anew on each click so that its items show the current state. An entry
  // with a submenu does not execute its action.
  if (entry.Submenu)
    item->SetSubmenu(BuildMenuDesc(entry.Submenu), true);
  else if (entry.Action)
    entry.Action->Execute();
}

}  // namespace qv

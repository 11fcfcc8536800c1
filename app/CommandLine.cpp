/*
 * Turns the process's arguments into an ordered list and a switch store, then publishes the store
 * to the rest of the program through CommandOptionHook. Initialisation first tears down what an
 * earlier one left, so it can be repeated, and installs the hook last, once the store is filled.
 * The text splitter takes no part in that path, because the arguments arrive there already
 * separated.
 */
#include "app/CommandLine.h"

#include "core/CommandOptions.h"
#include "core/FileAPI.h"
#include "core/Process.h"

namespace qv {

std::u16string CommandLineExePath;
std::u16string CommandLineText;
TStringList* CommandArguments = nullptr;
TCommandsStorage* CommandSwitches = nullptr;

void TCommandsStorage::Destroy() {
  Clear(true);
  THashList::Destroy();
}

// Every entry of the store is made here as a TCommand, which is what allows Find to downcast with
// static_cast.
TKeyItem* TCommandsStorage::CreateKeyItem(THashItem* bucket, const std::u16string& key) {
  return Create<TCommand>(bucket, key);
}

TCommandsStorage::TCommand* TCommandsStorage::Find(const std::u16string& name) {
  TKeyItem* entry = nullptr;
  return THashList::Find(name, entry) ? static_cast<TCommand*>(entry) : nullptr;
}

void CmdSplitCommandLine(const std::u16string& text, TStringList* arguments) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    while (i < n && text[i] <= 32) ++i;
    if (i >= n) break;
    std::u16string token;
    bool quoted = false;
    // Quotes only toggle the state, even in mid-token: -o "a b"c gives the tokens -o and a bc. An
    // unclosed quote runs to the end of the text.
    for (; i < n && (quoted || text[i] > 32); ++i) {
      if (text[i] == u'"')
        quoted = !quoted;
      else
        token += text[i];
    }
    arguments->Add(token);
  }
}

void CmdParseCommandLine(TStringList* arguments, TCommandsStorage* store) {
  std::u16string current;
  for (int32_t i = 0; i < arguments->GetCount(); ++i) {
    std::u16string token = arguments->GetString(i);
    if (token.empty()) continue;
    if (token[0] == u'-') {
      current = token.substr(1);
      // Added before any value is seen, so a switch without values is still found.
      store->Add(current);
    } else {
      store->Add(current)->Add(Create<TCommandItem>(token));
    }
  }
}

namespace {
// Values are appended to what the vector already holds; a null vector only asks whether the switch
// was given.
bool LookUpSwitch(const std::u16string& name, std::vector<std::u16string>* values) {
  TCommandsStorage::TCommand* command = CommandSwitches ? CommandSwitches->Find(name) : nullptr;
  if (!command) return false;
  if (values)
    for (int32_t i = 0; i < command->Count(); ++i) values->push_back(command->Value(i)->Text);
  return true;
}
}  // namespace

void InitCommandLine() { InitCommandLineFrom(FileAPI->GetCommandArguments()); }

void InitCommandLineFrom(const std::vector<std::u16string>& arguments) {
  FinalizeCommandLine();
  CommandLineExePath = FileAPI->GetModuleFileName(nullptr);
  CommandLineText.clear();
  CommandArguments = Create<TStringList>();
  CommandSwitches = Create<TCommandsStorage>();
  for (const std::u16string& argument : arguments) {
    if (!CommandLineText.empty()) CommandLineText += u' ';
    CommandLineText += QuoteCommandArg(argument);
    CommandArguments->Add(argument);
  }
  CmdParseCommandLine(CommandArguments, CommandSwitches);
  CommandOptionHook = &LookUpSwitch;
}

void FinalizeCommandLine() {
  // Taken off before the store it reads is freed, and only if it is still this lookup, so a hook
  // installed by other code survives.
  if (CommandOptionHook == &LookUpSwitch) CommandOptionHook = nullptr;
  TRefObject::Free(CommandSwitches);
  CommandSwitches = nullptr;
  TRefObject::Free(CommandArguments);
  CommandArguments = nullptr;
}

}  // namespace qv

// The process's command line, split once at initialisation into the argument list
// (read by position) and the switch store (switches with the arguments that follow
// each, looked up by name).
#pragma once
#include <string>
#include <vector>

#include "core/HashList.h"
#include "core/StringList.h"

namespace qv {

// One argument that follows a switch.
class TCommandItem : public TRefObject {
  QV_CLASS(TCommandItem, TRefObject)
 public:
  explicit TCommandItem(std::u16string text) : Text(std::move(text)) {}
  std::u16string Text;
};

// Switch names without the leading "-", compared exactly.
class TCommandsStorage : public THashList {
  QV_CLASS(TCommandsStorage, THashList)
 public:
  // A switch: its name (the key) and its TCommandItem values, in order. (Nested: the
  // encoder option parser's TCommand has the name at namespace level.)
  class TCommand : public TKeyItem {
    QV_CLASS(TCommand, TKeyItem)
   public:
    using TKeyItem::TKeyItem;
    TCommandItem* Value(int32_t index) const { return ItemAs<TCommandItem>(index); }
  };

  TCommandsStorage() : THashList(251) {}
  void Destroy() override;
  TKeyItem* CreateKeyItem(THashItem* bucket, const std::u16string& key) override;
  // The entry when the switch was given (also without values), nil otherwise.
  TCommand* Find(const std::u16string& name);
};

// Splits a command line given as one text: tokens end at a character up to U+0020 outside double
// quotes; every double quote toggles quoting and is dropped from the token. Empty
// tokens (from "") are kept. (Not the spawn-rule splitter of core/Process.h.)
void CmdSplitCommandLine(const std::u16string& text, TStringList* arguments);
// Fills the store: each "-name" token opens a switch, other non-empty tokens are
// values of the last switch opened (of the empty name before the first).
void CmdParseCommandLine(TStringList* arguments, TCommandsStorage* store);

// The module's globals, made by InitCommandLine and released by FinalizeCommandLine.
extern std::u16string CommandLineExePath;
// The arguments joined for showing (each quoted where it needs it).
extern std::u16string CommandLineText;
extern TStringList* CommandArguments;
extern TCommandsStorage* CommandSwitches;

// Takes the process's arguments as the system gave them (never joined into a line and
// split again, which would tear names holding quotes, blanks or line breaks apart),
// fills the store from them and installs the command-option lookup.
void InitCommandLine();
// The same from a given argument vector (entry 0: the executable as started).
void InitCommandLineFrom(const std::vector<std::u16string>& arguments);
void FinalizeCommandLine();

}  // namespace qv

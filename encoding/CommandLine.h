// Splits an encoder option text ("-preset slow -crf 23") into switches with their
// parameters. Not the parser of the process command line.
#pragma once
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

class TCommandParam : public TRefObject {
  QV_CLASS(TCommandParam, TRefObject)
 public:
  std::u16string Value;
  // A leading or trailing double quote was removed from the token.
  bool Quoted = false;
  // The value between double quotes when it was quoted.
  std::u16string WrittenForm() const;
};

class TCommand : public TRefObject {
  QV_CLASS(TCommand, TRefObject)
 public:
  void Destroy() override;
  // Without the switch character, UTF-8.
  std::string Name;
  int32_t Index = 0;
  int32_t ParamCount() const { return static_cast<int32_t>(FParams.size()); }
  TCommandParam* Param(int32_t index) const;
  // The written forms of all parameters joined by single blanks.
  std::u16string Value() const;
  void AddParam(const std::u16string& token);

 private:
  std::vector<TCommandParam*> FParams;
};

class TCommandLine : public TRefObject {
  QV_CLASS(TCommandLine, TRefObject)
 public:
  TCommandLine(const std::u16string& text, char16_t switchChar);
  void Destroy() override;
  int32_t Count() const { return static_cast<int32_t>(FCommands.size()); }
  // nil when out of range.
  TCommand* Command(int32_t index) const;
  const std::vector<std::u16string>& Tokens() const { return FTokens; }

 private:
  std::vector<TCommand*> FCommands;
  std::vector<std::u16string> FTokens;
};

}  // namespace qv

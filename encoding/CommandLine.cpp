/*
 * Turns an option text into commands in two passes: the constructor first cuts the text into
 * tokens, then groups them under the switch they follow. Each command owns its parameters and the
 * command line owns its commands, so Destroy frees them downwards and pointers from Param and
 * Command do not outlive the line.
 */
#include "encoding/CommandLine.h"

#include <utility>

#include "core/UString.h"

namespace qv {

std::u16string TCommandParam::WrittenForm() const { return Quoted ? u"\"" + Value + u"\"" : Value; }

void TCommand::Destroy() {
  for (TCommandParam* p : FParams) TRefObject::Free(p);
  FParams.clear();
  TRefObject::Destroy();
}

TCommandParam* TCommand::Param(int32_t index) const {
  if (index < 0 || index >= ParamCount()) return nullptr;
  return FParams[static_cast<size_t>(index)];
}

std::u16string TCommand::Value() const {
  std::u16string value;
  for (size_t i = 0; i < FParams.size(); ++i) {
    if (i > 0) value += u' ';
    value += FParams[i]->WrittenForm();
  }
  return value;
}

void TCommand::AddParam(const std::u16string& token) {
  TCommandParam* p = Create<TCommandParam>();
  std::u16string v = token;
  if (!v.empty() && v.front() == u'"') {
    v.erase(0, 1);
    p->Quoted = true;
  }
  // The trailing quote counts only when the token had room for two.
  if (token.size() >= 2 && !v.empty() && v.back() == u'"') {
    v.pop_back();
    p->Quoted = true;
  }
  p->Value = std::move(v);
  FParams.push_back(p);
}

TCommandLine::TCommandLine(const std::u16string& text, char16_t switchChar) {
  size_t i = 0, n = text.size();
  while (i < n) {
    while (i < n && text[i] < 33) ++i;
    if (i >= n) break;
    size_t start = i;
    bool quoted = false;
    // Blanks inside double quotes belong to the token; the quotes stay in it.
    while (i < n && (quoted || text[i] >= 33)) {
      if (text[i] == u'"') quoted = !quoted;
      ++i;
    }
    FTokens.push_back(text.substr(start, i - start));
  }
  TCommand* current = nullptr;
  for (const std::u16string& token : FTokens) {
    // Only the first character is tested. With '-' as the switch character, "-5" starts a command,
    // while "\"-5\"" begins with a quote and stays a parameter.
    if (token[0] == switchChar) {
      current = Create<TCommand>();
      current->Name = UnicodeToUTF8(token.substr(1));
      current->Index = Count();
      FCommands.push_back(current);
      continue;
    }
    // Parameters ahead of the first switch are gathered in a command with an empty Name.
    if (!current) {
      current = Create<TCommand>();
      current->Index = Count();
      FCommands.push_back(current);
    }
    current->AddParam(token);
  }
}

void TCommandLine::Destroy() {
  for (TCommand* c : FCommands) TRefObject::Free(c);
  FCommands.clear();
  TRefObject::Destroy();
}

TCommand* TCommandLine::Command(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return FCommands[static_cast<size_t>(index)];
}

}  // namespace qv

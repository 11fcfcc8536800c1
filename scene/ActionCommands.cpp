/*
 * Turns the text of a command into an action record. ParseActionCommand tries the whole words
 * first, then the bracketed starts, and yields a code with the argument cut out; ParseAction turns
 * the code into an action kind through kKindOfCode. Text that matches nothing gives code 0 and a
 * default record.
 */
#include "scene/ActionCommands.h"

#include "core/Exceptions.h"
#include "core/UString.h"

namespace qv {

namespace {

struct TWordCommand {
  const char16_t* Word;
  int32_t Code;
};
// Whole words, in the order they are tried.
constexpr TWordCommand kWords[] = {
    {u"exit", 1},          {u"nextslide", 2},     {u"prevslide", 3}, {u"help", 4},
    {u"gotofirstslide", 5}, {u"pause", 7},        {u"print", 11},    {u"stop", 14},
    {u"closedialog", 17},  {u"saveslide", 18},    {u"changeprinter", 19},
};
// Commands with an argument, matched by their start up to the bracket.
constexpr TWordCommand kBracketed[] = {
    {u"gotoslide(", 6},       {u"openwebsite(", 8},     {u"writeemail(", 9},
    {u"runapp(", 10},         {u"runappandexit(", 12},  {u"runpresentation(", 13},
    {u"runpresentationandreturn(", 15}, {u"opendialog(", 16},
};

// Action kind of each command code (index = code).
constexpr int32_t kKindOfCode[] = {
    akNone,         akExit,           akNextSlide,       akPrevSlide, akHelp,
    akGotoSlide,    akGotoSlide,      akPause,           akOpenWebSite, akWriteEmail,
    akRunApp,       akPrint,          akRunAppAndExit,   akRunPresentation, akStop,
    akRunPresentationAndReturn, akOpenDialog, akCloseDialog, akSaveSlide, akChangePrinter,
};

}  // namespace

TKroActionInfo MakeActionInfo(int32_t kind, int32_t number, const std::u16string& argument) {
  return TKroActionInfo{kind, number, argument};
}

int32_t ParseActionCommand(const std::u16string& command, std::u16string& argument) {
  argument.clear();
  const std::u16string lower = LowerCase(command);
  for (const TWordCommand& w : kWords)
    if (lower == w.Word) return w.Code;
  for (const TWordCommand& b : kBracketed) {
    const std::u16string prefix(b.Word);
    // Only the start is compared without regard to case; the argument is later cut from the
    // original text and keeps its capitals.
    if (command.size() < prefix.size() || LowerCase(command.substr(0, prefix.size())) != prefix) continue;
    // Cut by position: a command missing its closing characters still loses as many.
    const size_t start = prefix.size() + (b.Code == 6 ? 0 : 1);
    // Code 6 has a bare number, the others a quoted text. gotoslide(12) skips 10 characters and
    // drops 1, leaving 12; runapp("a") skips 8 and drops 2, leaving a.
    const size_t dropped = b.Code == 6 ? 1 : 2;
    // A command too short for the cut still returns its code, with an empty argument.
    if (command.size() >= start + dropped) argument = command.substr(start, command.size() - start - dropped);
    return b.Code;
  }
  return 0;
}

TKroActionInfo ParseAction(const std::u16string& command) {
  std::u16string argument;
  const int32_t code = ParseActionCommand(command, argument);
  if (code <= 0 || code >= int32_t(std::size(kKindOfCode))) return TKroActionInfo{};
  switch (code) {
    case 5:
      return MakeActionInfo(akGotoSlide, 0, u"");
    case 6:
      // Text that is no number gives -1, which stays distinct from the 0 used for the first slide
      // by code 5.
      return MakeActionInfo(akGotoSlide, TextToIntDef(argument, -1), argument);
    default:
      return MakeActionInfo(kKindOfCode[code], 0, argument);
  }
}

}  // namespace qv

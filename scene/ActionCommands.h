// The commands an object of a slide runs when it is clicked during a show ("nextslide",
// "gotoslide(3)", "openwebsite('…')" and so on) and the action record the show's player
// carries out.
#pragma once
#include <cstdint>
#include <string>

namespace qv {

// What the player does for a click.
enum TKroActionKind : int32_t {
  akNone = 0,
  akExit = 1,
  akPrevSlide = 2,
  akNextSlide = 3,
  akHelp = 4,
  akPause = 5,
  akPrint = 6,
  akGotoSlide = 7,
  akOpenWebSite = 8,
  akWriteEmail = 9,
  akRunApp = 10,
  akRunAppAndExit = 11,
  akRunPresentation = 12,
  akStop = 13,
  akRunPresentationAndReturn = 14,
  akOpenDialog = 15,
  akCloseDialog = 16,
  akSaveSlide = 17,
  akChangePrinter = 18,
};

struct TKroActionInfo {
  int32_t Kind = akNone;
  int32_t Number = 0;  // the slide of a go-to action
  std::u16string Argument;
  bool operator==(const TKroActionInfo&) const = default;
};

TKroActionInfo MakeActionInfo(int32_t kind, int32_t number, const std::u16string& argument);

// The command's code (1 "exit" … 19 "changeprinter", 0 for anything else) and, for the
// commands written with brackets, their argument as written. Commands are matched
// ignoring case; a bracket command's argument is cut by position: "gotoslide(" loses the
// last character, the others (quoted) the first character after the bracket and the last two.
int32_t ParseActionCommand(const std::u16string& command, std::u16string& argument);
// The action record of a command; the no-action record for anything unrecognised.
TKroActionInfo ParseAction(const std::u16string& command);

}  // namespace qv

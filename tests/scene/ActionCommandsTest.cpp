/*
 * Runs a table of command texts through both ways of parsing them. ParseActionCommand gives a code
 * and the argument text, ParseAction gives a record with kind, number and argument, and the two
 * arguments must agree. Names match in upper or lower case, but the whole text has to fit: an
 * extra space, digit or pair of brackets gives code 0 and akNone.
 */
#include <gtest/gtest.h>

#include "scene/ActionCommands.h"

using namespace qv;

namespace {

struct TCase {
  const char16_t* Command;
  // What ParseActionCommand returns, 0 for a text that is no command. Codes can share a Kind: 5
  // and 6 are both akGotoSlide.
  int32_t Code;
  int32_t Kind;
  // Slide number of gotoslide, otherwise 0. An argument that is empty, no number or too large for
  // 32 bits gives -1; a negative number is passed on, as -3 shows.
  int32_t Number;
  // Text between the brackets, without the quotes where the command takes quoted text. The end is
  // cut by length: openwebsite('abc loses two characters, the room of a quote and a bracket, and
  // leaves a; gotoslide(7 loses the 7.
  const char16_t* Argument;
};

// Every command of the language, a few spellings, and what is not a command.
const TCase kCases[] = {
    {u"exit", 1, akExit, 0, u""},
    {u"nextslide", 2, akNextSlide, 0, u""},
    {u"NextSlide", 2, akNextSlide, 0, u""},
    {u"NEXTSLIDE", 2, akNextSlide, 0, u""},
    {u"prevslide", 3, akPrevSlide, 0, u""},
    {u"help", 4, akHelp, 0, u""},
    {u"gotofirstslide", 5, akGotoSlide, 0, u""},
    {u"gotoslide(12)", 6, akGotoSlide, 12, u"12"},
    {u"GotoSlide(-3)", 6, akGotoSlide, -3, u"-3"},
    {u"gotoslide(x)", 6, akGotoSlide, -1, u"x"},
    {u"gotoslide()", 6, akGotoSlide, -1, u""},
    {u"gotoslide(", 6, akGotoSlide, -1, u""},
    {u"gotoslide(99999999999)", 6, akGotoSlide, -1, u"99999999999"},
    {u"pause", 7, akPause, 0, u""},
    {u"openwebsite('https://example.org/A?b=1')", 8, akOpenWebSite, 0, u"https://example.org/A?b=1"},
    {u"OpenWebSite(\"Mixed/Case\")", 8, akOpenWebSite, 0, u"Mixed/Case"},
    {u"writeemail('me@example.org')", 9, akWriteEmail, 0, u"me@example.org"},
    {u"runapp('tool --x \"a b\"')", 10, akRunApp, 0, u"tool --x \"a b\""},
    {u"print", 11, akPrint, 0, u""},
    {u"runappandexit('viewer')", 12, akRunAppAndExit, 0, u"viewer"},
    {u"runpresentation('show.kro')", 13, akRunPresentation, 0, u"show.kro"},
    {u"stop", 14, akStop, 0, u""},
    {u"runpresentationandreturn('next.kro')", 15, akRunPresentationAndReturn, 0, u"next.kro"},
    {u"opendialog('Quiz')", 16, akOpenDialog, 0, u"Quiz"},
    {u"closedialog", 17, akCloseDialog, 0, u""},
    {u"saveslide", 18, akSaveSlide, 0, u""},
    {u"changeprinter", 19, akChangePrinter, 0, u""},
    // Cut by position, not by looking for the quote or the bracket.
    {u"openwebsite('abc", 8, akOpenWebSite, 0, u"a"},
    {u"gotoslide(7", 6, akGotoSlide, -1, u""},
    {u"openwebsite(", 8, akOpenWebSite, 0, u""},
    {u"opendialog('", 16, akOpenDialog, 0, u""},
    // Not commands.
    {u"next slide", 0, akNone, 0, u""},
    {u" nextslide", 0, akNone, 0, u""},
    {u"nextslide2", 0, akNone, 0, u""},
    {u"exit()", 0, akNone, 0, u""},
    {u"gotoslide 3", 0, akNone, 0, u""},
    {u"", 0, akNone, 0, u""},
};

}  // namespace

TEST(ActionCommands, EveryCommandParsesToItsRecord) {
  for (const TCase& c : kCases) {
    const std::u16string command(c.Command);
    // Stale text shows that the argument is cleared for commands without one and for texts that do
    // not parse.
    std::u16string argument = u"stale";
    EXPECT_EQ(ParseActionCommand(command, argument), c.Code) << std::string(command.begin(), command.end());
    const TKroActionInfo info = ParseAction(command);
    EXPECT_EQ(info.Kind, c.Kind) << std::string(command.begin(), command.end());
    EXPECT_EQ(info.Number, c.Number) << std::string(command.begin(), command.end());
    EXPECT_EQ(info.Argument, std::u16string(c.Argument)) << std::string(command.begin(), command.end());
    // The argument of a go-to-first or word command is empty; a bracket command's is its record's.
    EXPECT_EQ(argument, info.Argument) << std::string(command.begin(), command.end());
  }
}

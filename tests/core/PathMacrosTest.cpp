/*
 * Checks how macros in paths are found and expanded, and how relative paths are resolved against a
 * folder. Expected values are built from the process's own environment and program folder, so they
 * follow the machine the tests run on. The cases go from single macros to whole paths, scanning in
 * text, registered macros and finally plain path resolution. Environment variables set here are
 * removed again, while the registered macros are left in place.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "FileTestDir.h"
#include "core/FileInfo.h"
#include "core/PathMacros.h"
#include "core/Paths.h"

using namespace qv;
using qvtest::Norm;
using qvtest::TTestDir;

namespace {

// The program folder's parent, without a trailing separator.
std::u16string Parent() { return ExtractFileDir(ExcludeTrailingBackslash(ProgramFolder)); }

// A variable counts only if it holds an absolute path. Unset, empty or relative values give the
// fallback, so a TMPDIR of "tmp" leads to /tmp.
std::string Env(const char* name, const std::string& fallback) {
  const char* v = getenv(name);
  return (v && *v == '/') ? v : fallback;
}

}  // namespace

TEST(PathMacros, BuiltInsResolveToLinuxFolders) {
  std::string home = getenv("HOME");
  std::u16string config = UTF8ToUnicode(Env("XDG_CONFIG_HOME", home + "/.config"));
  std::u16string data = UTF8ToUnicode(Env("XDG_DATA_HOME", home + "/.local/share"));
  std::u16string temp = UTF8ToUnicode(Env("TMPDIR", "/tmp"));
  // Names match in any case and with or without the percent signs, as the APPDATA and TargetOS
  // rows show.
  struct {
    const char16_t* Macro;
    std::u16string Value;
  } cases[] = {
      {u"%APPDATA%", config},
      {u"%appdata%", config},
      {u"%LOCALAPPDATA%", data},
      {u"%PROGRAMDATA%", data},
      {u"%TEMP%", temp},
      {u"%SYSTEMROOT%", u"/"},
      {u"%TARGETOS%", u"Linux64"},
      {u"TargetOS", u"Linux64"},
      {u"%APPNAME%", u"test_core"},
      {u"%EXENAME%", ExeName},
      {u"%APPPATH%", ExcludeTrailingBackslash(ProgramFolder)},
      {u"%ZKROOT%", Parent()},
  };
  for (auto& c : cases) EXPECT_EQ(ExpandMacro(c.Macro), c.Value) << UnicodeToUTF8(c.Macro);
  EXPECT_EQ(ExpandMacro(u"%TARGETOS%", true), u"Linux64/");
  EXPECT_EQ(ExpandMacro(u""), u"");
  EXPECT_EQ(ExpandMacro(u"%"), u"");
  // An unknown name gives an empty string here, while ExpandPathMacros leaves the macro standing
  // in the path, as the next test shows.
  EXPECT_EQ(ExpandMacro(u"%QV_NO_SUCH_MACRO%"), u"");
}

TEST(PathMacros, ExpandPathMacrosExamples) {
  std::string home = getenv("HOME");
  std::u16string data = UTF8ToUnicode(Env("XDG_DATA_HOME", home + "/.local/share"));
  // Backslashes come out as slashes, and a path that is not absolute after expansion lands under
  // the program folder. Each ".." then takes one level off, so "..\Common" ends up beside the
  // program folder, not in it.
  struct {
    const char16_t* Path;
    std::u16string Expected;
  } cases[] = {
      {u"%LOCALAPPDATA%\\Quorvane\\Styles", data + u"/Quorvane/Styles"},
      {u"Data/fonts", ProgramFolder + u"Data/fonts"},
      {u"Data\\fonts", ProgramFolder + u"Data/fonts"},
      {u"..\\Common\\%TargetOS%\\LibAV", Parent() + u"/Common/Linux64/LibAV"},
      {u"../../x", ExtractFileDir(Parent()) + u"/x"},
      {u"%QV_UNDEFINED%\\x", ProgramFolder + u"%QV_UNDEFINED%/x"},
      {u"\\sub\\f.ini", ProgramFolder + u"sub/f.ini"},  // a single "\": relative to the program folder
      {u"/etc/quorvane.ini", u"/etc/quorvane.ini"},      // "/": absolute
      {u"", ExcludeTrailingBackslash(ProgramFolder)},
  };
  for (auto& c : cases) EXPECT_EQ(ExpandPathMacros(c.Path), c.Expected) << UnicodeToUTF8(c.Path);
}

TEST(PathMacros, MacroScanning) {
  // The stray percent sign after 100 keeps %TEMP% from being expanded, and the text is left as it
  // was.
  std::u16string text = u"100% of %TEMP%";
  EXPECT_FALSE(ExpandMacrosInText(text, false));
  EXPECT_EQ(text, u"100% of %TEMP%");
  text = u"a%TARGETOS%b%TARGETOS%";
  EXPECT_TRUE(ExpandMacrosInText(text, false));
  EXPECT_EQ(text, u"aLinux64bLinux64");
  text = u"x%TARGETOS%";
  EXPECT_FALSE(ExpandMacrosInText(text, true));  // only a macro at the start
  // Here the macro at the start is expanded and the second one is left alone, even though the call
  // reports success.
  text = u"%TARGETOS%\\%TARGETOS%";
  EXPECT_TRUE(ExpandMacrosInText(text, true));
  EXPECT_EQ(text, u"Linux64\\%TARGETOS%");
  // Positions count from 1, and 0 means that no macro was found. In "a%b%" the macro starts at 2;
  // a search from 3 sees only the closing percent sign and finds nothing.
  EXPECT_EQ(FindNextMacro(u"ab%", 1, false), 0);
  EXPECT_EQ(FindNextMacro(u"a%b%", 1, false), 2);
  EXPECT_EQ(FindNextMacro(u"a%b%", 3, false), 0);
}

TEST(PathMacros, RegisteredMacros) {
  TTestDir dir;
  // With true as the third argument the value is treated as a folder: a missing one is refused and
  // not registered, and a trailing slash is dropped from an existing one. With false, as for QVRAW
  // below, the text is kept as given and the macro inside it is not expanded.
  EXPECT_FALSE(SetPathMacro(u"QVMISSING", dir.U("missing"), true));
  EXPECT_EQ(FindPathMacro(u"QVMISSING", false), -1);
  EXPECT_TRUE(SetPathMacro(u"QvData", dir.U() + u"/", true));
  int32_t i = FindPathMacro(u"%QVDATA%", false);
  ASSERT_GE(i, 0);
  EXPECT_EQ(PathMacroValue(i), dir.U());
  EXPECT_EQ(ExpandPathMacros(u"%qvdata%\\x.ini"), dir.U() + u"/x.ini");
  EXPECT_TRUE(SetPathMacro(u"%QVRAW%", u"not/expanded/%TEMP%", false));
  EXPECT_EQ(ExpandMacro(u"QVRAW"), u"not/expanded/%TEMP%");
  // Registered names come before the environment.
  setenv("QVRAW", "from-env", 1);
  EXPECT_EQ(ExpandMacro(u"%QVRAW%"), u"not/expanded/%TEMP%");
  setenv("QV_MACRO_ENV", "/opt/env", 1);
  EXPECT_EQ(ExpandPathMacros(u"%QV_MACRO_ENV%\\lib"), u"/opt/env/lib");
  // The environment belongs to the whole process, so the variables are removed for the tests that
  // follow.
  unsetenv("QVRAW");
  unsetenv("QV_MACRO_ENV");
}

TEST(PathMacros, LibPathLandsInTheBuildTree) {
  // %LIBPATH% is registered at start-up only when %ZKROOT%\KroX\Common exists.
  std::u16string expected = Parent() + u"/KroX/Common";
  int32_t i = FindPathMacro(u"LIBPATH", false);
  // The outcome depends on the folders present on the machine: either the macro is registered with
  // exactly this value, or it is not registered at all.
  if (DirectoryExists(expected)) {
    ASSERT_GE(i, 0);
    EXPECT_EQ(PathMacroValue(i), expected);
  } else {
    EXPECT_EQ(i, -1);
  }
}

TEST(PathMacros, ResolveAndRoots) {
  // Extra ".." steps differ by style. From C:\a\b three of them use up the drive as well and leave
  // "c", while from /opt/app/ they stop at the root and give "/x". A single leading backslash does
  // not make a path absolute, so "\x" stays below the base folder.
  struct {
    std::u16string Got;
    const char16_t* Expected;
  } cases[] = {
      {ResolveRelativePath(u"C:\\a\\b\\", u"..\\c", u'\\'), u"C:\\a\\c"},
      {ResolveRelativePath(u"C:\\a\\b", u"..\\..\\..\\c", u'\\'), u"c"},
      {ResolveRelativePath(u"C:\\a\\b", u"D:\\x", u'\\'), u"D:\\x"},
      {ResolveRelativePath(u"C:\\a\\b", u"\\x", u'\\'), u"C:\\a\\b\\x"},
      {ResolveRelativePath(u"C:\\a\\b", u"..\\", u'\\'), u"C:\\a"},
      {ResolveRelativePath(u"/opt/app/", u"../../../x", u'/'), u"/x"},
      {ResolveRelativePath(u"/opt/app", u"../lib", u'/'), u"/opt/lib"},
      {ResolveRelativePath(u"/opt/app", u"/usr/lib", u'/'), u"/usr/lib"},
  };
  for (auto& c : cases) EXPECT_EQ(Norm(c.Got), Norm(c.Expected)) << UnicodeToUTF8(c.Expected);
  EXPECT_EQ(ResolveAgainstFolder(u"x", false), GetCurrentFolder(true) + u"x");
  EXPECT_EQ(ResolveAgainstProgramFolder(u"x"), ProgramFolder + u"x");
  // The first character decides: "x/y" contains a slash but does not begin with one, so it gets
  // the backslash.
  EXPECT_EQ(PathSeparatorOf(u"/x"), u'/');
  EXPECT_EQ(PathSeparatorOf(u"x/y"), u'\\');
  // A root is a bare drive, a server with its share, or "/" alone. A server without a share is not
  // one, nor is an empty path.
  for (const char16_t* root : {u"C:", u"C:\\", u"\\\\srv\\share\\", u"/"}) EXPECT_TRUE(IsRootPath(root));
  for (const char16_t* notRoot : {u"C:\\x", u"/x", u"", u"\\\\srv"}) EXPECT_FALSE(IsRootPath(notRoot));
}

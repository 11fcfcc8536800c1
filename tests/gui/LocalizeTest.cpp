/*
 * Checks translation lookup, number and file size formatting, float parsing and date conversion.
 * The translate hook and the decimal separator are global settings, so scope objects set them and
 * put back no hook and a decimal point when a test ends. While a hook is set, lookups go to the
 * map in TLanguage; without one, the caller's default or a mark with the missing name comes back.
 */
#include "shell/Localize.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "core/UString.h"

using namespace qv;

namespace {

// A language file in memory; "Common" answers for any section, as the program's
// lookup does.
struct TLanguage {
  std::map<std::pair<std::u16string, std::u16string>, std::u16string> Texts;
  // Static because the hook is a plain function with a context pointer, which carries the
  // TLanguage. The section asked for is tried before Common, so its own text wins, and result is
  // written on each path.
  static void Lookup(void* ctx, std::u16string& result, const std::u16string& section, const std::u16string& name,
                     const std::u16string& def) {
    auto& texts = static_cast<TLanguage*>(ctx)->Texts;
    for (const std::u16string& s : {section, std::u16string(u"Common")}) {
      auto it = texts.find({s, name});
      if (it != texts.end()) {
        result = it->second;
        return;
      }
    }
    result = def;
  }
};

struct THookScope {
  TLanguage Language;
  // The hook keeps the address of Language, so this object must stay in place while it is set.
  // Texts added later are still found, because the lookup reads the map at each call.
  THookScope() { SetTranslateHook(&TLanguage::Lookup, &Language); }
  ~THookScope() { SetTranslateHook(nullptr, nullptr); }
};

struct TSeparatorScope {
  explicit TSeparatorScope(char16_t s) { SetDecimalSeparator(s); }
  // Goes back to a point, not to the separator set before, so these scopes are not meant to be
  // nested.
  ~TSeparatorScope() { SetDecimalSeparator(u'.'); }
};

}  // namespace

TEST(LocalizeTest, WithoutAHookDefaultsAndMarksShow) {
  // Fails if another test left its hook behind.
  ASSERT_EQ(GetTranslateHook(), nullptr);
  EXPECT_EQ(Translate(u"Common", u"BtnOK", u"OK"), u"OK");
  std::u16string r;
  TranslateOrMark(r, u"Common", u"BtnOK");
  EXPECT_EQ(r, u"?BtnOK@Common");
  EXPECT_EQ(Translate(u"", u"", u"x"), LocalizationLanguage);  // the current language
}

TEST(LocalizeTest, TranslateKeyByNumberOfParts) {
  THookScope hook;
  hook.Language.Texts[{u"Messages", u"Known"}] = u"Known text";
  const struct {
    const char16_t* Key;
    const char16_t* Expected;
  } cases[] = {
      {u"Messages:Known", u"Known text"},          // two parts: lookup or mark
      {u"Messages:Missing", u"?Missing@Messages"},
      {u"Messages:Missing:Fallback", u"Fallback"},  // three parts: the third is the default
      {u"Messages:Known:Fallback", u"Known text"},
      {u"Messages::", u""},                          // empty parts are parts
      {u"NoColon", u"NoColon"},                      // any other count: unchanged
      {u"a:b:c:d", u"a:b:c:d"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(TranslateKey(c.Key), c.Expected) << UnicodeToUTF8(c.Key);
}

TEST(LocalizeTest, FileSizesAndNumbersWithUnits) {
  const struct {
    int64_t Size;
    char16_t Separator;
    const char16_t* Expected;
  } cases[] = {
      {5, u'.', u"5 byte"},
      {1023, u'.', u"1023 byte"},
      {1024, u'.', u"1 KB"},
      {1536, u'.', u"1.5 KB"},
      {1536, u',', u"1,5 KB"},
      {10485760, u'.', u"10 MB"},
      {1073741824, u'.', u"1 GB"},
      {5000000000LL, u'.', u"4.66 GB"},
  };
  for (const auto& c : cases) {
    // Made anew in each turn, so the separator of one case cannot reach the next.
    TSeparatorScope sep(c.Separator);
    // Units step by 1024: 1536 / 1024 gives 1.5 KB, and 5000000000 / 1024^3 is about 4.657, shown
    // as 4.66 GB.
    EXPECT_EQ(FileSizeToText(c.Size), c.Expected) << c.Size;
  }
  std::u16string r;
  FormatNumberWithUnit(r, 9.999f, u"fps");
  EXPECT_EQ(r, u"10 fps");  // two decimals, then trailing zeros dropped
  // Larger numbers show fewer decimals: 99.94 keeps one and 123.6 keeps none.
  FormatNumberWithUnit(r, 99.94f, u"%");
  EXPECT_EQ(r, u"99.9 %");
  FormatNumberWithUnit(r, 123.6f, u"s");
  EXPECT_EQ(r, u"124 s");
  // Units come from the language file.
  THookScope hook;
  hook.Language.Texts[{u"Common", u"Size_KB"}] = u"Ko";
  EXPECT_EQ(FileSizeToText(2048), u"2 Ko");
}

TEST(LocalizeTest, TryTextToFloat) {
  const struct {
    const char16_t* Text;
    bool Ok;
    double Value;
  } cases[] = {
      {u"1,5", true, 1.5},   {u"1.5", true, 1.5},      {u"-2,25", true, -2.25}, {u"+3", true, 3},
      {u"1e3", true, 1000},  {u",5", true, 0.5},       {u"1,5,3", false, 0},    {u"1.5.3", false, 0},
      {u"", false, 0},       {u"abc", false, 0},       {u"1.5x", false, 0},     {u" 1", false, 0},
      {u"1e", false, 0},     {u"-", false, 0},         {u"inf", false, 0},      {u"0x10", false, 0},
  };
  for (const auto& c : cases) {
    // Starts at a value no case expects, which proves that a failed parse writes 0 instead of
    // leaving the variable alone.
    double v = 99;
    EXPECT_EQ(TryTextToFloat(c.Text, v), c.Ok) << UnicodeToUTF8(c.Text);
    EXPECT_DOUBLE_EQ(v, c.Value);
  }
}

TEST(LocalizeTest, FloatToLocalTextUsesTheGivenOrDisplaySeparator) {
  std::u16string r;
  // A given separator wins over the display one; passing 0, as below, asks for the display
  // separator.
  FloatToLocalText(r, 2.5, 2, u';');
  EXPECT_EQ(r, u"2;5");
  TSeparatorScope sep(u',');
  FloatToLocalText(r, 2.126, 2, 0);
  EXPECT_EQ(r, u"2,13");
  // Trailing zeros go, and the separator goes with them.
  FloatToLocalText(r, 3.0, 2, 0);
  EXPECT_EQ(r, u"3");
}

TEST(LocalizeTest, DateConverterFormatsWithItsFormat) {
  auto c = MakeRef<TDateConverter>(u"dd\" \"mmmm\" \"yyyy");
  // The day is the fourth field; the third is the day of the week, as in the Windows SYSTEMTIME,
  // and this format does not show it.
  TSystemTime date{2024, 3, 0, 7, 0, 0, 0, 0};
  EXPECT_EQ(c->Convert(date), u"07 March 2024");
}

TEST(LocalizeTest, LocaleSetupMakesTheDateConvertersAndKeepsAPointInTheCLocale) {
  const char* saved = std::getenv("LC_ALL");
  // Copied before setenv runs, because changing the environment may invalidate the pointer getenv
  // returned.
  const std::string old = saved ? saved : "";
  setenv("LC_ALL", "C", 1);
  // Starts from a comma so that the point found afterwards must come from the setup.
  SetDecimalSeparator(u',');
  LocalizationSetup();
  EXPECT_EQ(DecimalSeparator(), u'.');
  ASSERT_NE(ShortDateConverter, nullptr);
  ASSERT_NE(LongDateConverter, nullptr);
  EXPECT_EQ(ShortDateConverter->Format, u"d/m/y");
  EXPECT_FALSE(LocalizationLanguage.empty());
  // Only tells whether the variable existed, so an unset one is unset again and not left empty.
  if (saved)
    setenv("LC_ALL", old.c_str(), 1);
  else
    unsetenv("LC_ALL");
}

/*
 * Checks how a colon-separated option key is taken apart and how two stores use the parts to read
 * and write settings. A key is split into section, name and default; the INI-backed store looks up
 * section and name and falls back to the default, while the item-list store works on one list
 * without sections. The fixture builds an empty file and a store pointing at it for each test, so
 * results can be compared both through the store and in the file itself. The closing test binds
 * rows to keys through a fake row that records what it was given.
 */
#include "data/OptionsStore.h"

#include <gtest/gtest.h>

#include "data/OptionKeys.h"

namespace qv {
namespace {

// ---- Key helpers

TEST(OptionKeys, SplitsThreeOrFourFieldsWithAnEmptyFirstField) {
  struct Case {
    std::u16string Key;
    bool Valid;
    // Left empty in the rows for rejected keys, where the loop compares with its preset markers
    // instead.
    std::u16string Section = {}, Name = {}, Default = {};
  } cases[] = {
      {u":Main:Volume:80", true, u"Main", u"Volume", u"80"},
      {u"::DefDuration:5000", true, u"", u"DefDuration", u"5000"},
      {u":Main:sav_autorecovery", true, u"Main", u"sav_autorecovery", u""},
      {u"Main:Volume:80", false},          // first field not empty
      {u":Main", false},                   // two fields
      {u":Main:Volume:80:extra", false},   // five fields
      {u":Main:Url:http://x", false},      // a default holding ":"
      {u"", false},
  };
  for (const Case& c : cases) {
    // Preset to texts that no valid row expects, so a split that fails after writing to section
    // would be noticed.
    std::u16string section = u"s", name = u"n", def = u"d";
    EXPECT_EQ(SplitOptionKey(c.Key, section, name, def), c.Valid);
    if (c.Valid) {
      EXPECT_EQ(section, c.Section);
      EXPECT_EQ(name, c.Name);
      EXPECT_EQ(def, c.Default);
      EXPECT_EQ(ExtractOptionDefault(c.Key), c.Default);
    } else {
      EXPECT_EQ(section, u"s");  // results unchanged
      EXPECT_EQ(ExtractOptionDefault(c.Key), u"");
    }
  }
}

// The cut is at the first equals sign, so "Mode=2=3" gives "Mode" and "2=3". Blanks that follow
// the value stay in it, and a text without a sign leaves both arguments as they were.
TEST(OptionKeys, SplitAtEqualsCutsBlanksOnlyAroundTheSign) {
  std::u16string text = u"name  =  value  ", value = u"unchanged";
  EXPECT_TRUE(SplitAtEquals(text, value));
  EXPECT_EQ(text, u"name");
  EXPECT_EQ(value, u"value  ");
  text = u"Mode=2=3";
  EXPECT_TRUE(SplitAtEquals(text, value));
  EXPECT_EQ(text, u"Mode");
  EXPECT_EQ(value, u"2=3");
  text = u"plain";
  value = u"kept";
  EXPECT_FALSE(SplitAtEquals(text, value));
  EXPECT_EQ(text, u"plain");
  EXPECT_EQ(value, u"kept");
}

// ---- The store over an INI file

class IniStore : public ::testing::Test {
 protected:
  void SetUp() override {
    FFile = MakeRef<TIniFile>();
    FStore = MakeRef<TIniOptionsStore>();
    FStore->Ini = FFile.Get();
  }
  // Reads the file directly, past the store's key rules. The marker default tells an absent entry
  // from one that is stored empty.
  std::u16string Stored(const std::u16string& section, const std::u16string& key) {
    return FFile->ReadString(section, key, u"<missing>");
  }
  Ref<TIniFile> FFile;
  Ref<TIniOptionsStore> FStore;
};

TEST_F(IniStore, DefaultsComeFromTheKeyUntilAValueIsStored) {
  EXPECT_EQ(FStore->GetString(u":Main:sav_autorecovery:1"), u"1");
  EXPECT_TRUE(FStore->GetBool(u":Main:sav_autorecovery:1"));
  FStore->SetString(u":Main:sav_autorecovery:1", u"0");
  EXPECT_EQ(FStore->GetString(u":Main:sav_autorecovery:1"), u"0");
  EXPECT_FALSE(FStore->GetBool(u":Main:sav_autorecovery:1"));
  EXPECT_EQ(Stored(u"Main", u"sav_autorecovery"), u"0");

  // A stored empty value reads as the default.
  FStore->SetString(u":Main:Width:640", u"");
  // The fallback comes before the conversion to a number, so the empty text is replaced by "640"
  // and then converted.
  EXPECT_EQ(FStore->GetInteger(u":Main:Width:640"), 640);
  // Not a number after the default applied: 0, not the default.
  FStore->SetString(u":Main:Width:640", u"12a");
  EXPECT_EQ(FStore->GetInteger(u":Main:Width:640"), 0);
  FStore->SetInteger(u":Main:Width:640", -5);
  EXPECT_EQ(Stored(u"Main", u"Width"), u"-5");
}

TEST_F(IniStore, AnEmptySectionIsTheTopOfTheFile) {
  // DefDuration stands both at the top and under [Main], so reading 7000 and not 1 shows that the
  // empty section field does not reach into a named section.
  ASSERT_TRUE(FFile->LoadFromText(TByteString::FromBytes("DefDuration=7000\r\n[Main]\r\nDefDuration=1\r\n")));
  EXPECT_EQ(FStore->GetInteger(u"::DefDuration:5000"), 7000);
  // The new entry has to land before the [Main] header; written after it, it would belong to Main
  // on the next load.
  FStore->SetInteger(u"::NewTop:0", 3);
  TBytesTextSaver* saver = Create<TBytesTextSaver>();
  FFile->SaveTo(saver);
  EXPECT_EQ(saver->TakeByteString().View(), "DefDuration=7000\r\nNewTop=3\r\n[Main]\r\nDefDuration=1\r\n");
  // Create hands over a plain pointer, unlike MakeRef, so the test has to release the saver
  // itself.
  saver->Free();
}

TEST_F(IniStore, InvalidKeysGiveNothingAndStoreNothing) {
  // The keys have two fields, six fields, and three fields with a first one that is not empty.
  for (const char16_t* key : {u":Main", u":Main:A:1:2:3", u"Main:A:1"}) {
    EXPECT_EQ(FStore->GetString(key), u"");
    EXPECT_EQ(FStore->GetInteger(key), 0);
    EXPECT_FALSE(FStore->GetBool(key));
    FStore->SetString(key, u"x");
    FStore->SetBool(key, true);
    FStore->WriteDefaultValue(key);
  }
  EXPECT_EQ(FFile->Count(), 0);
}

TEST_F(IniStore, YesNoViewsReadAndWriteTheMatchText) {
  // The name field "Mode = 2" is split again at its equals sign into the name Mode and the match
  // text 2. Such a key reads "1" when the stored value equals the match and "0" when it differs,
  // so several yes/no keys can share one stored value.
  const char16_t* key = u":Main:Mode = 2:0";
  EXPECT_EQ(FStore->GetString(key), u"0");  // nothing stored: the default
  FFile->WriteString(u"Main", u"Mode", u"2");
  EXPECT_EQ(FStore->GetString(key), u"1");
  FFile->WriteString(u"Main", u"Mode", u"3");
  EXPECT_EQ(FStore->GetString(key), u"0");
  // Setting the view stores its match text "2" in place of "3", not a "1".
  FStore->SetBool(key, true);
  EXPECT_EQ(Stored(u"Main", u"Mode"), u"2");
  FStore->SetBool(key, false);  // clearing leaves the value as it was
  EXPECT_EQ(Stored(u"Main", u"Mode"), u"2");
  // The text "0" counts as clearing, just like false, and so writes nothing either.
  FStore->SetString(key, u"0");
  EXPECT_EQ(Stored(u"Main", u"Mode"), u"2");
  // The match is case-sensitive.
  FFile->WriteString(u"Main", u"Style", u"dark");
  EXPECT_FALSE(FStore->GetBool(u":Main:Style=Dark:0"));
  EXPECT_TRUE(FStore->GetBool(u":Main:Style=dark:0"));
}

TEST_F(IniStore, WriteDefaultValueGoesThroughTheKeyRules) {
  FStore->WriteDefaultValue(u":Main:Volume:80");
  EXPECT_EQ(Stored(u"Main", u"Volume"), u"80");
  FStore->WriteDefaultValue(u":Main:NoDefault");
  // An empty entry was really written: an absent one would give the "<missing>" marker.
  EXPECT_EQ(Stored(u"Main", u"NoDefault"), u"");
  FStore->WriteDefaultValue(u":Main:Mode=2:1");  // default "1" on a view stores the match
  EXPECT_EQ(Stored(u"Main", u"Mode"), u"2");
}

TEST(IniOptionsStore, WithoutAFileEverythingIsEmpty) {
  Ref<TIniOptionsStore> store = MakeRef<TIniOptionsStore>();
  // The default is part of the key, so it can be returned although Ini was not set.
  EXPECT_EQ(store->GetString(u":Main:A:5"), u"5");
  store->SetString(u":Main:A:5", u"x");  // no crash, nothing stored
  EXPECT_EQ(store->GetString(u":Main:A:5"), u"5");
}

TEST(ItemOptionsStore, IgnoresKeysThatNameASection) {
  Ref<TIniObject> list = MakeRef<TIniObject>(nullptr, u"Slide", u"TSlide");
  Ref<TItemOptionsStore> store = MakeRef<TItemOptionsStore>();
  store->List = list.Get();
  store->SetString(u"::Duration:5000", u"7000");
  EXPECT_EQ(list->ReadString(u"Duration", u""), u"7000");
  EXPECT_EQ(store->GetInteger(u"::Duration:5000"), 7000);

  // The section field makes this write a no-op, although the list does hold an entry called
  // Duration.
  store->SetString(u":Main:Duration:1", u"9");
  EXPECT_EQ(list->ReadString(u"Duration", u""), u"7000");
  list->WriteString(u"Other", u"4");
  EXPECT_EQ(store->GetString(u":Main:Other:1"), u"1");  // read empty: the default
}

// ---- Binding of options-list rows

class FakeProp : public IOptionsProp {
 public:
  FakeProp(std::u16string name, std::u16string value) : Name(std::move(name)), Val(std::move(value)) {}
  std::u16string GetControlName() const override { return Name; }
  std::u16string GetValue() const override { return Val; }
  void SetValue(const std::u16string& text) override {
    Val = text;
    // Lets a test tell a row that was left alone from one that was set to the text it already had.
    ++Sets;
  }
  std::u16string Name, Val;
  int Sets = 0;
};

TEST_F(IniStore, RowsLoadSaveAndReportChanges) {
  FakeProp volume(u":Main:Volume:80", u"");
  FakeProp unbound(u"", u"x");
  // Loading puts the stored value, or else the key's default, into the row. A row with an empty
  // control name is skipped, so its Sets stays 0.
  FStore->LoadProp(&volume);
  FStore->LoadProp(&unbound);
  EXPECT_EQ(volume.Val, u"80");
  EXPECT_EQ(unbound.Sets, 0);

  bool changed = false;
  // The row is compared with what the store would read now: "80" equals the default, though
  // nothing is stored yet.
  FStore->PropChanged(&volume, changed);
  EXPECT_FALSE(changed);
  volume.Val = u"60";
  FStore->PropChanged(&volume, changed);
  EXPECT_TRUE(changed);
  FakeProp same(u":Main:Other:1", u"1");
  // PropChanged raises the flag but does not lower it, so one flag can be carried through a series
  // of rows. The caller must start it at false.
  FStore->PropChanged(&same, changed);  // unchanged row: the flag stays set
  EXPECT_TRUE(changed);

  FStore->SaveProp(&volume);
  FStore->SaveProp(&unbound);
  EXPECT_EQ(Stored(u"Main", u"Volume"), u"60");
  EXPECT_EQ(FFile->Count(), 1);  // only section Main was added
  changed = false;
  FStore->PropChanged(&volume, changed);
  EXPECT_FALSE(changed);
  // The second character is the letter O, not a zero, so the text differs from the stored "60".
  volume.Val = u"6O";  // compared case-sensitively, as text
  FStore->PropChanged(&volume, changed);
  EXPECT_TRUE(changed);
}

}  // namespace
}  // namespace qv

/*
 * Exercises the video preset loader and the property tree, keys and template sections that a
 * loaded preset exposes. Some tests read the installed presets under QV_DIST_DIR and depend on
 * their contents; others write small presets into a TTestDir to reach rules the installed ones
 * don't show. Values travel from the XML defaults, through SetValue, into an ini section by
 * SaveValues and back by LoadValues. Where a later line dereferences a result, an ASSERT usually
 * comes first, since it leaves the test at once while an EXPECT carries on.
 */
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/FileTestDir.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/VideoPreset.h"

using namespace qv;
using qvtest::TTestDir;

namespace {

// QV_DIST_DIR is joined to the path as adjacent string literals, so the build has to define it as
// a quoted string.
const std::u16string kPresetFolder = UTF8ToUnicode(QV_DIST_DIR "/KroX/Main/PresetList");

// A preset written as loose files, for the value rules that the shipped one does not show.
const char* kRulesXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<template name="Rules" filename="t.kro">
  <body>
    <properties>
      <prop guid="List" subtype="list">
        <prop guid="a" default="a"/><prop guid="e"/><prop guid="b" default="b"/>
      </prop>
      <prop guid="Semi" subtype="LIST" separator=";" default="none"><prop guid="x"/><prop guid="y"/></prop>
      <prop guid="Kind" subtype="enum"><prop guid="k1"/><prop guid="k2"/></prop>
      <prop guid="Box" subtype="checkbox"><prop guid="no" value="No"/><prop guid="yes" value="Yes"/></prop>
      <prop guid="Group"><prop guid="Inner" subtype="edit"/></prop>
    </properties>
    <slide><subst section="S"><key guid="kind"/><key guid="x"><key guid="Group:Inner" name="n"/></key></subst>
      <sectionlink section="S"/></slide>
  </body>
</template>
)";

// Both files go into one folder because the template's filename attribute names t.kro without a
// path. Each call loads a separate preset, so a test can save from one and load into another.
Ref<TKroVideoPreset> RulesPreset(const TTestDir& dir) {
  dir.Write("rules/preset.xml", kRulesXml);
  dir.Write("rules/t.kro", "[S]\nx=1\n");
  return Ref<TKroVideoPreset>::Adopt(LoadXMLVideoPreset(dir.U("rules/preset.xml")));
}

TEST(VideoPreset, ShippedPresetLoads) {
  Ref<TKroVideoPreset> p = Ref<TKroVideoPreset>::Adopt(LoadVideoPreset(kPresetFolder, u"Main"));
  ASSERT_TRUE(p);
  // The file's base name is the template's name, so tasks can find it again.
  EXPECT_EQ(p->GetName(), "Main");
  ASSERT_EQ(p->GetPropCount(), 3);
  EXPECT_EQ(p->GetProp(0)->GetGuid(), "Resolution");
  EXPECT_EQ(p->GetProp(0)->GetValue(), "Auto");
  TVCPropItem* rotate = p->FindProp("rotate");  // guids ignore case here
  ASSERT_TRUE(rotate);
  EXPECT_EQ(rotate->GetCount(), 4);
  // A colon steps from a property to its child. The child's guid, R90, and its value attribute,
  // 90, are separate things.
  EXPECT_EQ(p->FindProp("Rotate:R90")->GetAttribute("value"), "90");
  EXPECT_EQ(p->FindProp("Rotate:nothing"), nullptr);
  // An empty path means the root, whereas an unknown one gives null.
  EXPECT_EQ(p->FindProp(""), p->PropRoot());
  // ... but keys match the path exactly.
  TVCKeyItem* key = p->FindKeyForProp(rotate);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->GetAttribute("enum"), "r90");

  Ref<TIniList> slide = Ref<TIniList>::Adopt(p->GetSlideSection(0));
  ASSERT_TRUE(slide);
  TIniList* video = TIniList::FindObject(slide->FindObject(u"container"), u"Video");
  ASSERT_TRUE(video);
  EXPECT_EQ(video->GetValue().GetText(), u"Video");  // its type
  EXPECT_EQ(video->ReadString(u"ImageIndex", u""), u"1");
  EXPECT_EQ(p->GetSlideSection(1), nullptr);

  Ref<TIniList> main = Ref<TIniList>::Adopt(p->GetTemplateSection("Main"));
  ASSERT_TRUE(main);
  EXPECT_EQ(main->ReadString(u"opt_scr_width", u""), u"1920");
  for (const char* name : {"Tracks", "Effects", "Times"}) {
    Ref<TIniList> s = Ref<TIniList>::Adopt(p->GetTemplateSection(name));
    EXPECT_TRUE(s) << name;
  }
  EXPECT_EQ(p->GetTemplateSection("NoSuch"), nullptr);

  // The source path is object, colon, value name. Leaving out the value name gives the object
  // itself, an empty path gives the container, and an unknown object gives null.
  Ref<TIniItem> index = Ref<TIniItem>::Adopt(p->GetSubstSource("video:ImageIndex"));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->GetString(), u"1");
  Ref<TIniItem> container = Ref<TIniItem>::Adopt(p->GetSubstSource(""));
  ASSERT_TRUE(container);
  EXPECT_EQ(container->GetName(), u"container");
  Ref<TIniItem> object = Ref<TIniItem>::Adopt(p->GetSubstSource("Video:"));
  ASSERT_TRUE(object);
  EXPECT_EQ(object->GetName(), u"Video");
  EXPECT_EQ(p->GetSubstSource("Missing:x"), nullptr);
}

TEST(VideoPreset, CloneIsIndependentAndCarriesValues) {
  Ref<TKroVideoPreset> p = Ref<TKroVideoPreset>::Adopt(LoadVideoPreset(kPresetFolder, u"Main"));
  ASSERT_TRUE(p);
  // Set before cloning, so the clone must carry r180 over; the later change to r90 on the clone
  // must not reach back to this preset.
  p->FindProp("Rotate")->SetValue("r180");
  Ref<TKroVideoPreset> c = Ref<TKroVideoPreset>::Adopt(p->Clone());
  EXPECT_EQ(c->FindProp("Rotate")->GetValue(), "r180");
  EXPECT_EQ(c->FindProp("Resolution")->StoredValue(), "Auto");  // effective values are copied
  c->FindProp("Rotate")->SetValue("r90");
  EXPECT_EQ(p->FindProp("Rotate")->GetValue(), "r180");
  p = nullptr;  // the clone keeps its own element and the shared folder
  Ref<TIniList> slide = Ref<TIniList>::Adopt(c->GetSlideSection(0));
  EXPECT_TRUE(slide);
  EXPECT_EQ(c->GetName(), "Main");

  // Per-file values through a task's section: "NoDefine" keeps what the file had.
  Ref<TIniFile> task = MakeRef<TIniFile>();
  c->FindProp("Resolution")->SetValue("NoDefine");
  // The ini file starts empty, so GetSection has to create file1 here; FindSection then reads it
  // back.
  c->SaveValues(task->GetSection(u"file1"));
  EXPECT_EQ(task->FindSection(u"file1")->FindObject(u"Rotate")->ReadString(u"value", u""), u"r90");
  Ref<TKroVideoPreset> fresh = Ref<TKroVideoPreset>::Adopt(LoadVideoPreset(kPresetFolder, u"Main"));
  // A value different from the default Auto, so the check below can tell a kept value from a reset
  // one.
  fresh->FindProp("Resolution")->SetValue("1280x720");
  fresh->LoadValues(task->FindSection(u"file1"), true);
  EXPECT_EQ(fresh->FindProp("Rotate")->GetValue(), "r90");
  EXPECT_EQ(fresh->FindProp("Resolution")->GetValue(), "1280x720");
}

TEST(VideoPreset, MissingOrBrokenPresetsGiveNil) {
  TTestDir dir;
  dir.Write("garbage.krovc", "this is not a zip archive at all");
  // The exit status is asserted because a failed zip would leave no archive, and the loader would
  // then return null for the wrong reason.
  ASSERT_EQ(std::system(("cd '" + dir.Path + "' && printf x > other.txt && zip -q noxml.krovc other.txt").c_str()), 0);
  dir.Write("t/preset.xml", "<notemplate/>");
  // Zipping from inside the folder stores the entry as plain preset.xml, with no directory in
  // front, so the load gets as far as the wrong root element.
  ASSERT_EQ(std::system(("cd '" + dir.Path + "/t' && zip -q ../notemplate.krovc preset.xml").c_str()), 0);
  dir.Write("u/preset.xml", "<template name=\"x\"><body><prop");
  ASSERT_EQ(std::system(("cd '" + dir.Path + "/u' && zip -q ../unparsable.krovc preset.xml").c_str()), 0);
  // In order: no file, not an archive, an archive without preset.xml, a root other than template,
  // and XML cut off inside a tag.
  for (const char16_t* name : {u"absent", u"garbage", u"noxml", u"notemplate", u"unparsable"})
    EXPECT_EQ(LoadVideoPreset(dir.U(), name), nullptr) << UnicodeToUTF8(name);
}

TEST(VideoPreset, EffectiveValues) {
  TTestDir dir;
  Ref<TKroVideoPreset> p = RulesPreset(dir);
  ASSERT_TRUE(p);
  TVCPropItem* list = p->FindProp("List");
  // Members are joined with a comma when no separator is given. The empty e between a and b still
  // takes its place, hence two commas.
  EXPECT_EQ(list->GetValue(), "a,,b");
  list->SetValue("stored values of lists never show");
  EXPECT_EQ(list->GetValue(), "a,,b");
  list->GetChild(0)->SetValue("");
  EXPECT_EQ(list->GetValue(), "a,,b");  // the member's default applies
  TVCPropItem* semi = p->FindProp("Semi");
  // Neither member has a value, so the list's own default applies.
  EXPECT_EQ(semi->GetValue(), "none");
  semi->GetChild(1)->SetValue("b");
  // The empty x in front adds no separator, unlike the empty e in the middle of List.
  EXPECT_EQ(semi->GetValue(), "b");
  semi->GetChild(0)->SetValue("a");
  EXPECT_EQ(semi->GetValue(), "a;b");
  EXPECT_EQ(p->FindProp("Group:Inner")->GetPath(), "Group:Inner");
  // Keys are found by the exact path, depth first.
  EXPECT_EQ(p->GetKeyCount(), 2);
  EXPECT_EQ(p->FindKeyForProp(list), nullptr);
  // FindProp ignores case and finds Kind, but the key's guid is written kind, so the exact match
  // fails.
  EXPECT_EQ(p->FindKeyForProp(p->FindProp("kind")), nullptr);
  // The lookup is in lower case, yet the property's path is Group:Inner, which equals the guid of
  // the key nested under x.
  TVCKeyItem* inner = p->FindKeyForProp(p->FindProp("group:inner"));
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->GetName(), "n");
}

TEST(VideoPreset, SaveAndLoadValues) {
  TTestDir dir;
  Ref<TKroVideoPreset> p = RulesPreset(dir);
  ASSERT_TRUE(p);
  Ref<TIniFile> file = MakeRef<TIniFile>();
  TIniList* section = file->GetSection(u"file1");
  // Seeded to show that SaveValues empties the section before writing.
  section->WriteString(u"stale", u"gone after saving");
  p->SaveValues(section);
  EXPECT_EQ(section->FindValue(u"stale"), nullptr);
  // An enum without a choice saves its first child's guid as default and value; a
  // check box its first child's value; the list its members.
  TIniList* kind = section->FindObject(u"Kind");
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->ReadString(u"default", u""), u"k1");
  EXPECT_EQ(kind->ReadString(u"value", u""), u"k1");
  EXPECT_EQ(TIniList::ReadString(section->FindObject(u"Box"), u"value", u""), u"No");
  TIniList* lst = section->FindObject(u"List");
  ASSERT_TRUE(lst);
  EXPECT_EQ(lst->ReadString(u"value", u""), u"a,,b");
  EXPECT_TRUE(lst->FindObject(u"a"));
  EXPECT_EQ(lst->FindObject(u"e"), nullptr);  // nothing to save: removed again
  // Inner has no value yet, so neither it nor its parent gets an entry.
  EXPECT_EQ(section->FindObject(u"Group"), nullptr);

  p->FindProp("Group:Inner")->SetValue("typed");
  p->FindProp("Kind")->SetValue("NoDefine");
  p->SaveValues(section);
  TIniList* group = section->FindObject(u"Group");
  ASSERT_TRUE(group);
  // Group is written merely to hold Inner and has no value of its own.
  EXPECT_EQ(group->FindValue(u"value"), nullptr);
  EXPECT_EQ(TIniList::ReadString(group->FindObject(u"Inner"), u"value", u""), u"typed");

  // Loading: keep-undefined leaves the value where "NoDefine" was saved; without
  // it the text itself is stored. A missing entry clears the value.
  Ref<TKroVideoPreset> q = RulesPreset(dir);
  // Both values differ from the saved ones, which shows what each load keeps or replaces.
  q->FindProp("Kind")->SetValue("k2");
  q->FindProp("Group:Inner")->SetValue("old");
  q->LoadValues(section, true);
  EXPECT_EQ(q->FindProp("Kind")->GetValue(), "k2");
  EXPECT_EQ(q->FindProp("Group:Inner")->GetValue(), "typed");
  q->LoadValues(section, false);
  EXPECT_EQ(q->FindProp("Kind")->GetValue(), "NoDefine");
  q->FindProp("Group:Inner")->SetValue("old");
  // A null section counts as one with every entry missing. The keep flag doesn't help, as it
  // covers a saved NoDefine and not an absent entry.
  q->LoadValues(nullptr, true);
  EXPECT_EQ(q->FindProp("Group:Inner")->GetValue(), "");
}

TEST(VideoPreset, NothingToSaveLeavesTheTargetEmpty) {
  TTestDir dir;
  dir.Write("p/preset.xml",
            "<template name=\"E\"><body><properties><prop guid=\"a\"/><prop guid=\"b\"><prop guid=\"c\"/></prop>"
            "</properties></body></template>");
  Ref<TKroVideoPreset> p = Ref<TKroVideoPreset>::Adopt(LoadXMLVideoPreset(dir.U("p/preset.xml")));
  ASSERT_TRUE(p);
  Ref<TIniFile> file = MakeRef<TIniFile>();
  TIniList* section = file->GetSection(u"s");
  // Without this entry, a count of zero would not prove that saving clears the section.
  section->WriteString(u"old", u"x");
  p->SaveValues(section);
  EXPECT_EQ(section->Count(), 0);
  EXPECT_EQ(p->GetSlideSection(0), nullptr);  // no slide, no template file
  EXPECT_EQ(p->GetTemplateSection("Main"), nullptr);
}

}  // namespace

namespace {

// Every preset the build installs loads, is named like its file (so tasks find it
// again), is listed in "presetlist.data" and has its display name in English.ini.
TEST(VideoPreset, EveryInstalledPresetLoads) {
  Ref<TIniFile> index = MakeRef<TIniFile>();
  ASSERT_TRUE(index->LoadFromFile(kPresetFolder + u"/presetlist.data"));
  Ref<TIniFile> english = MakeRef<TIniFile>();
  ASSERT_TRUE(english->LoadFromFile(UTF8ToUnicode(QV_DIST_DIR "/KroX/Main/English.ini")));
  int count = 0;
  for (auto& e : std::filesystem::directory_iterator(UnicodeToUTF8(kPresetFolder))) {
    // The folder also holds presetlist.data, which is not a preset.
    if (e.path().extension() != ".krovc") continue;
    std::string base = e.path().stem().string();
    SCOPED_TRACE(base);
    Ref<TKroVideoPreset> p = Ref<TKroVideoPreset>::Adopt(LoadVideoPreset(kPresetFolder, UTF8ToUnicode(base)));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->GetName(), base);
    EXPECT_GT(p->GetPropCount(), 0);
    Ref<TIniList> slide = Ref<TIniList>::Adopt(p->GetSlideSection(0));
    EXPECT_TRUE(slide && slide->FindObject(u"container"));
    // Two lookups in a row: the preset's base name is a section of the index, whose PresetName is
    // in turn the key under PresetList in English.ini.
    std::u16string key = index->ReadString(UTF8ToUnicode(base), u"PresetName", u"");
    EXPECT_FALSE(key.empty());
    EXPECT_FALSE(english->ReadString(u"PresetList", key, u"").empty());
    ++count;
  }
  // Keeps a folder without presets from passing, since the loop would then check nothing.
  EXPECT_GE(count, 1);
}

}  // namespace

// The preset property editor: the lines a preset gives (order, formats, headers, the
// global ones first), several selected files, check boxes and their stored values,
// dependent lines of a choice, the Resolution line, the trim group's rules, defaults
// restored from a caption, the colour and file dialogs, value reading by kind and
// translation (offscreen); and the shipped preset's captions and trimming.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/DrawnControlsSuite.h"
#include "app/options/PropHelper.h"
#include "app/options/TrimHelper.h"
#include "controls/ColorDlgHelper.h"
#include "controls/EditBox.h"
#include "controls/FrameCaption.h"
#include "controls/OptionProps.h"
#include "controls/SegmentEditor.h"
#include "controls/TimeEdit.h"
#include "controls/UnstyledControls.h"
#include "core/FileTestDir.h"
#include "core/StringList.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "encoding/VideoConvertBuilder.h"
#include "encoding/VideoPreset.h"
#include "gui/controls/FrameTestUtil.h"
#include "gui/controls/OffscreenFormUtil.h"
#include "media/MediaTestUtil.h"
#include "shell/FileDialogs.h"

using namespace qv;
using namespace qv::test;

namespace {

// Checks the property editor from the outside: what its lines show, what the preset's items store
// and what the owner is told. TPropFixture writes a small preset to a test folder, loads it and
// puts a helper over an options list; Fill then turns the items into lines, which the tests find
// by guid path such as Mode:m1:Level. A change in an editor goes through the helper to the item's
// stored value and to OnValueChanged, collected in Changes. Item values and the current file are
// set before Fill, which shows them, while the clip's time may still change afterwards.
const char* kFixtureXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<template name="Fixture" filename="t.kro">
  <body>
    <properties>
      <prop guid="Func" caption="Strength" subtype="function" a="0" b="10" dec="2" measure="dB" default="5"/>
      <prop guid="Name" caption="Title" subtype="edit" multiselect="No"/>
      <prop guid="Mode" caption="Mode" subtype="enum" default="m1">
        <prop guid="m0" caption="Fast"/>
        <prop guid="m1" caption="Fine"><prop guid="Level" caption="Level" subtype="edit"/></prop>
      </prop>
      <prop guid="File" caption="Logo" subtype="opendialog" filemask="*.png"/>
      <prop guid="Tint" caption="Tint" subtype="color" default="255,0,0,255"/>
      <prop guid="Box" caption="Deinterlace" subtype="checkbox" default="No">
        <prop guid="No"/>
        <prop guid="Yes"><prop guid="Deep" caption="Deep" subtype="edit"/></prop>
      </prop>
      <prop guid="Pos" caption="Position" subtype="time" default="0"/>
      <prop guid="Trim" caption="Trimming" calc="TrimLength" a="TrimStart" b="TrimEnd">
        <prop guid="TrimStart" caption="Start" subtype="time" default="0"/>
        <prop guid="TrimLength" caption="Length" subtype="time"/>
        <prop guid="TrimEnd" caption="End" subtype="time"/>
        <prop guid="trim" subtype="trim" start="TrimStart" duration="TrimLength" last="TrimEnd"/>
      </prop>
      <prop guid="Resolution" caption="Resolution" subtype="Resolution" default="Auto"/>
      <prop guid="Hidden" caption="Hidden" isheader="0"><prop guid="H1" caption="Hidden one" subtype="edit"/></prop>
      <prop guid="Extras" caption="Extras"><prop guid="Note" caption="Note" subtype="edit"/></prop>
      <prop guid="G1" caption="First global" subtype="edit" global="Yes"/>
      <prop guid="G2" caption="Second global" subtype="edit" global="Yes"/>
    </properties>
    <slide><subst section="S"/><sectionlink section="S"/></slide>
  </body>
</template>
)";

class PropHelperTest : public qvtest::TDrawnControlsSuite {};

// The callbacks hold a plain pointer to the fixture, so it must stay where it was built: a copy or
// a move would leave them writing to the old object. T and List are declared before Preset and
// Props, so the fixture drops its references to the helper and the preset before the tree goes.
struct TPropFixture {
  qvtest::TTestDir Dir;
  TFrameTree T{900, 1200};
  TFrameOptionsList* List;
  Ref<TKroVideoPreset> Preset;
  Ref<TVCPropHelper> Props;
  // Holds the notifications in the order they came, with the flag of each. It grows from the
  // constructor on, so a test that counts the effect of one action clears it or notes its size
  // first.
  std::vector<std::pair<TOptionsProp*, int32_t>> Changes;
  // Milliseconds. OnTimeInfo reads both at the moment it is called, so a test can move ClipTime
  // after Fill and the next caption click sees the new position.
  int32_t ClipTime = 1234, ClipLength = 10000;
  std::u16string CurrentFile;

  // The list goes under parent when given (a control of a shown form), else in a loose tree.
  explicit TPropFixture(const char* xml = kFixtureXml, TFrameControl* parent = nullptr) {
    Dir.Write("p/preset.xml", xml);
    // The template's filename names this file and its slide refers to section S, so both files are
    // in the folder before the preset is loaded.
    Dir.Write("p/t.kro", "[S]\nobject container:Root\nend\n");
    Preset = Ref<TKroVideoPreset>::Adopt(LoadXMLVideoPreset(Dir.U("p/preset.xml")));
    List = CreateOptionsList(parent ? parent : T.Root.Get());
    // Gives up the reference that came with the creation. The parent keeps the list from here on,
    // so List is a plain pointer that is good only as long as the parent lives.
    TRefObject::Release(List);
    List->SetBounds(TRect{0, 0, 900, 1200});
    Props = MakeRef<TVCPropHelper>(List);
    Props->OnValueChanged = TVCPropHelper::TValueChanged::FromCode(
        [](void* d, TOptionsProp* prop, int32_t flag) { static_cast<TPropFixture*>(d)->Changes.push_back({prop, flag}); },
        this);
    Props->OnTimeInfo = TVCPropHelper::TTimeInfo::FromCode(
        [](void* d, TVCPropItem*, int32_t& time, int32_t& length) {
          time = static_cast<TPropFixture*>(d)->ClipTime;
          length = static_cast<TPropFixture*>(d)->ClipLength;
        },
        this);
    Props->OnCurrentFile = TVCPropHelper::TCurrentFile::FromCode(
        [](void* d) { return static_cast<TPropFixture*>(d)->CurrentFile; }, this);
  }
  // Mode 1 stands for one selected file, 2 for several. It reads Preset at the call, so a test may
  // put another preset in the fixture before its first Fill.
  void Fill(int32_t mode = 1) { Props->Fill(Preset.Get(), mode); }
  TVCPropItem* Item(const char* path) { return Preset->FindProp(path); }
  TOptionsLine* Line(const char* path) { return Props->FindLine(path); }
  // The control carrying the item in the line, by class.
  template <class T>
  T* Editor(const char* path) {
    // Takes the first control of the class that is also tied to a preset item, which passes over
    // captions and other controls that merely decorate the line. A missing line and a line without
    // such a control both give null. For a line with two edits, like Resolution, this is not
    // enough and the test walks the line's props itself.
    TOptionsLine* line = Line(path);
    if (!line) return nullptr;
    for (TOptionsProp* p : line->Props)
      if (p->Editor && p->Editor->Is<T>() && ControlPropItem(p->Editor)) return static_cast<T*>(p->Editor);
    return nullptr;
  }
  TFrameCaption* Caption(const char* path) {
    TOptionsLine* line = Line(path);
    // A line's caption stands in its first column. The result is null for a missing or empty line,
    // or when another kind of control is there.
    return line && !line->Props.empty() ? dynamic_cast<TFrameCaption*>(line->Props[0]->Editor) : nullptr;
  }
  // The path must name an item of the preset, whether or not it has a line at the moment: an item
  // whose line is gone can still be asked.
  std::string Stored(const char* path) { return Item(path)->StoredValue(); }
};

// Gives a line as name/format, with the format counted from the helper's first one, so Func reads
// "Func/0". A header line has no name and is told by its caption after a "#", as in "#Extras/3".
// The spacer has neither, and its format 0 less a first format of 3 gives "/-3".
std::string Describe(TOptionsLine* line, int32_t firstFormat) {
  std::string s = UnicodeToUTF8(line->GetName());
  if (s.empty() && !line->Props.empty() && line->Props[0]->CaptionControl)
    s = "#" + UnicodeToUTF8(static_cast<TFrameCaption*>(line->Props[0]->CaptionControl)->Text);
  return s + "/" + std::to_string(line->Format - firstFormat);
}

}  // namespace

TEST_F(PropHelperTest, LinesComeInOrderWithTheirFormats) {
  TPropFixture f;
  f.Fill();
  std::vector<std::string> lines;
  for (int32_t i = 0; i < f.List->LineCount(); ++i) lines.push_back(Describe(f.List->LineAt(i), f.Props->FirstFormat));
  // Only the children of the chosen option get lines: Mode's default m1 brings in Level, while
  // Box's default No leaves Deep out. The trim strip is the last child in the XML but comes
  // directly under its header, before the three time lines.
  const std::vector<std::string> expected = {
      "G1/2", "G2/2",  // the global ones first, in document order
      "Func/0", "Name/2", "Mode/6", "Mode:m1:Level/2", "File/1", "Tint/0", "Box/4", "Pos/0",
      "#Trimming/3", "Trim:trim/3", "Trim:TrimStart/0", "Trim:TrimLength/0", "Trim:TrimEnd/0",
      "Resolution/5", "#Extras/3", "Extras:Note/2",
      "/-3"};  // the spacer (format 0)
  EXPECT_EQ(lines, expected);
  // The line formats follow the list's width.
  TOptionsLineFormat* format = f.List->GetLineFormat(f.Props->FirstFormat + pfCaptionValue);
  ASSERT_EQ(format->Count(), 6);
  EXPECT_EQ(format->Columns[0], 20);
  EXPECT_EQ(format->Columns[1], 260);
  // The last column keeps 20 units from the list's right edge: 900 - 20 = 880 here, and 700 - 20 =
  // 680 after the resize below.
  EXPECT_EQ(format->Columns[5], 880);
  f.List->SetBounds(TRect{0, 0, 700, 1200});
  EXPECT_EQ(f.List->GetLineFormat(f.Props->FirstFormat + pfCaptionValue)->Columns[5], 680);
  // A caption with a default is a link; a function line has its unit.
  EXPECT_EQ(UnicodeToUTF8(f.Caption("Func")->Text), "Strength");
  EXPECT_EQ(UnicodeToUTF8(f.Editor<TFrameEdit>("Func")->GetText()), "5.00") << "two decimals";
  EXPECT_EQ(UnicodeToUTF8(f.Editor<TFrameEdit>("Func")->GetName()), "Func");
  EXPECT_EQ(f.Line("Hidden"), nullptr);
  EXPECT_EQ(f.Line("Hidden:H1"), nullptr) << "isheader 0 shows nothing";
  // The Resolution line reads "Resolution" from the language, not the fallback.
  EXPECT_EQ(UnicodeToUTF8(f.Caption("Resolution")->Text), "?Resolution?") << "no language file in this test";
}

TEST_F(PropHelperTest, SeveralFilesBlankDifferingChoicesAndDisableSingleFileLines) {
  TPropFixture f;
  // NoDefine is the value for files that do not agree. The combo then has to show an empty text,
  // since showing any option would claim a choice that the files do not share.
  f.Item("Mode")->SetValue("NoDefine");
  f.Fill(2);
  // The value control is the third prop of a line. The cast is unchecked, so a change in the
  // column order has to be followed here and in the other tests that use Props[2].
  auto* mode = static_cast<TComboProp*>(f.Line("Mode")->Props[2]);
  EXPECT_EQ(UnicodeToUTF8(mode->ShownText()), "");
  EXPECT_FALSE(f.Line("Name")->IsEnabled()) << "multiselect No";
  EXPECT_TRUE(f.Line("Func")->IsEnabled());
  EXPECT_FALSE(f.Line("Trim:trim")->IsEnabled()) << "trimming needs one file";
  // Filling again for one file must enable the lines again, which shows that Fill decides the
  // state anew and does not carry it over.
  f.Fill(1);
  EXPECT_TRUE(f.Line("Name")->IsEnabled());
  EXPECT_TRUE(f.Line("Trim:trim")->IsEnabled());
}

TEST_F(PropHelperTest, CheckBoxesShowStatesAndStoreTheirChoiceAtOnce) {
  // Numbers are taken as check box states: "2" is checked and is stored back as "Yes". An unknown
  // text such as "x" counts as unchecked and becomes "No". The grey values "1" and "NoDefine" are
  // stored as they were, so merely showing a mixed box does not pick a side for the files.
  struct TCase {
    const char* Value;
    uint8_t State;
    const char* Stored;
  } cases[] = {{"Yes", cbChecked, "Yes"}, {"No", cbUnchecked, "No"}, {"1", cbGrey, "1"},
               {"2", cbChecked, "Yes"},   {"x", cbUnchecked, "No"}, {"NoDefine", cbGrey, "NoDefine"}};
  for (const TCase& c : cases) {
    TPropFixture f;
    f.Item("Box")->SetValue(c.Value);
    f.Fill();
    auto* box = f.Editor<TFrameCheckBox>("Box");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->State, c.State) << c.Value;
    EXPECT_EQ(f.Stored("Box"), c.Stored) << c.Value;
    // Grey counts as no choice here, so the dependent line appears for a checked box only.
    EXPECT_EQ(f.Line("Box:Yes:Deep") != nullptr, c.State == cbChecked) << c.Value;
  }
}

TEST_F(PropHelperTest, AChoiceReplacesItsDependentLines) {
  TPropFixture f;
  f.Fill();
  const int32_t count = f.List->LineCount();
  ASSERT_TRUE(f.Line("Mode:m1:Level"));
  auto* mode = static_cast<TComboProp*>(f.Line("Mode")->Props[2]);
  // The combo's value is the option's index as text, while the item stores the option's guid: "0"
  // becomes "m0" and "1" becomes "m1".
  mode->SetValue(u"0");  // the user picks "Fast"
  EXPECT_EQ(f.Stored("Mode"), "m0");
  EXPECT_EQ(f.Line("Mode:m1:Level"), nullptr);
  EXPECT_EQ(f.List->LineCount(), count - 1);
  mode->SetValue(u"1");
  EXPECT_TRUE(f.Line("Mode:m1:Level"));
  EXPECT_EQ(f.List->LineCount(), count);
  // The line must come back directly under its choice, not at the end of the list. It is looked up
  // again because picking "Fast" removed the earlier one.
  EXPECT_EQ(f.List->IndexOfLine(f.Line("Mode:m1:Level")), f.List->IndexOfLine(f.Line("Mode")) + 1);

  auto* box = f.Editor<TFrameCheckBox>("Box");
  box->SetChecked(true);
  EXPECT_EQ(f.Stored("Box"), "Yes");
  ASSERT_TRUE(f.Line("Box:Yes:Deep"));
  EXPECT_EQ(f.List->IndexOfLine(f.Line("Box:Yes:Deep")), f.List->IndexOfLine(f.Line("Box")) + 1);
  box->SetChecked(false);
  EXPECT_EQ(f.Line("Box:Yes:Deep"), nullptr);
  // Back at the first count: taking the dependent lines away leaves none behind, whichever control
  // brought them in.
  EXPECT_EQ(f.List->LineCount(), count);
  EXPECT_FALSE(f.Changes.empty());
  EXPECT_EQ(f.Changes.back().second, 1);
}

TEST_F(PropHelperTest, TheResolutionLineFollowsTheAspectAndStoresAutoForTheFilesSize) {
  TPropFixture f;
  // The file must be known before Fill, because the value Auto is shown as that file's size.
  f.CurrentFile = UTF8ToUnicode(qvtest::Fixture("rotate.mp4"));  // 320 x 240 turned: 240 x 320
  f.Fill();
  TOptionsLine* line = f.Line("Resolution");
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->IsEnabled());
  std::vector<TFrameEdit*> edits;
  for (TOptionsProp* p : line->Props)
    if (p->Editor && p->Editor->Is<TFrameEdit>()) edits.push_back(static_cast<TFrameEdit*>(p->Editor));
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(UnicodeToUTF8(edits[0]->GetText()), "240");
  EXPECT_EQ(UnicodeToUTF8(edits[1]->GetText()), "320");
  // The two edits do not pull each other along: a width of 640 beside the untouched height gives
  // 640x320, although the clip is 240x320. Typing the width back makes the pair equal to the
  // file's own size, which is stored as Auto and not as numbers.
  edits[0]->SetText(u"640");
  EXPECT_EQ(f.Stored("Resolution"), "640x320");
  edits[0]->SetText(u"240");
  EXPECT_EQ(f.Stored("Resolution"), "Auto") << "the file's own shown size";
  // A click on the caption puts the default back and tells the owner once, as a typed
  // size does: the window applies it to the files and rebuilds the preview.
  edits[0]->SetText(u"640");
  // Drops the notifications of the typed sizes, so that the count below is that of the click
  // alone.
  f.Changes.clear();
  auto click = MakeRef<TFrameMouseData>();
  click->Kind = mkDown;
  click->Button = mbtLeft;
  f.Caption("Resolution")->Notify(fnMouse, NotifyParam(click.Get()));
  EXPECT_EQ(UnicodeToUTF8(edits[0]->GetText()), "240");
  EXPECT_EQ(f.Stored("Resolution"), "Auto");
  ASSERT_EQ(f.Changes.size(), 1u) << "the owner hears of the reset";
  EXPECT_EQ(f.Changes[0].second, 1);

  f.Props->SetGlobalAspect("16:9");
  // This size has the 16:9 shape already, and the line is still disabled: a global aspect being
  // set is what counts, not whether the sizes fit. An empty aspect gives the line back at the next
  // Fill.
  f.Item("Resolution")->SetValue("1280x720");
  f.Fill();
  EXPECT_FALSE(f.Line("Resolution")->IsEnabled());
  f.Props->SetGlobalAspect("");
  f.Fill();
  EXPECT_TRUE(f.Line("Resolution")->IsEnabled());
}

TEST_F(PropHelperTest, TheTrimGroupKeepsStartLengthAndEndTogether) {
  // In each case the value the user sets is kept, the other two give way, and start + length = end
  // holds afterwards. The clip is 10000 long and the end begins at 2000 + 5000 = 7000. Setting the
  // start to 9950 would want an end of 10050, so the end stops at 10000 and the length is 50.
  // Setting it to 3000 stays below the end, which keeps its 7000 while the length shrinks to 4000.
  struct TCase {
    const char* Changed;  // the editor the user sets
    int64_t Start, Length, Set;
    int64_t S, D, E;
  } cases[] = {
      {"Trim:TrimEnd", 2000, 5000, 1000, 900, 100, 1000},      // end below start: start = end - 100
      {"Trim:TrimEnd", 2000, 5000, 50, 0, 50, 50},             // ... not below 0
      {"Trim:TrimLength", 2000, 5000, 9000, 1000, 9000, 10000},  // past the clip: end at the clip's end
      {"Trim:TrimLength", 2000, 5000, 3000, 2000, 3000, 5000},
      {"Trim:TrimStart", 2000, 5000, 8000, 8000, 100, 8100},   // start beyond the end
      {"Trim:TrimStart", 2000, 5000, 9950, 9950, 50, 10000},   // ... the end not past the clip
      {"Trim:TrimStart", 2000, 5000, 3000, 3000, 4000, 7000},
  };
  for (const TCase& c : cases) {
    TPropFixture f;
    f.Item("Trim:TrimStart")->SetValue(std::to_string(c.Start));
    f.Item("Trim:TrimLength")->SetValue(std::to_string(c.Length));
    f.Fill();
    ASSERT_TRUE(f.Props->GetTrimControl());
    // The end is not set on its item above; Fill works it out from the start and the length.
    EXPECT_EQ(f.Editor<TFrameTimeEdit>("Trim:TrimEnd")->GetTime(), c.Start + c.Length);
    auto* edit = f.Editor<TFrameTimeEdit>(c.Changed);
    edit->SetTime(c.Set);
    edit->Notify(fnContentChanged, NotifyParam(edit));  // as a user's change tells it
    const std::string at = std::string(c.Changed) + " " + std::to_string(c.Set);
    EXPECT_EQ(f.Editor<TFrameTimeEdit>("Trim:TrimStart")->GetTime(), c.S) << at;
    EXPECT_EQ(f.Editor<TFrameTimeEdit>("Trim:TrimLength")->GetTime(), c.D) << at;
    EXPECT_EQ(f.Editor<TFrameTimeEdit>("Trim:TrimEnd")->GetTime(), c.E) << at;
    EXPECT_EQ(f.Stored("Trim:TrimStart"), std::to_string(c.S)) << at;
    EXPECT_EQ(f.Stored("Trim:TrimLength"), std::to_string(c.D)) << at;
    EXPECT_EQ(f.Stored("Trim:TrimEnd"), std::to_string(c.E)) << at;
    TFrameTrimControl* strip = f.Props->GetTrimControl()->Trim;
    // The strip has its own start and duration besides the editors and the stored values, so it is
    // compared as well.
    EXPECT_EQ(strip->GetStart(), c.S) << at;
    EXPECT_EQ(strip->GetDuration(), c.D) << at;
  }
}

// A time typed key by key passes through its prefixes ("1" on the way to "10"): the
// other end of the span stays where it is until the typing ends with Enter or the focus
// leaving, when the group's rules apply to the value typed.
TEST_F(PropHelperTest, ATrimTimeTypedKeyByKeyMovesTheOtherEndOnlyWhenTheTypingEnds) {
  // The texts are seconds: "10" is 10000 ms and "1.5" is 1500 ms. With a start of 2000, an end of
  // 1.5 seconds pulls the start to 1500 - 100 = 1400. A length of 12 seconds is longer than the
  // whole clip, so it is cut to 10000 and the start has to go to 0.
  struct TCase {
    const char* Line;
    std::vector<std::u16string> Texts;  // the editor's text after each key
    bool Enter;                         // else the focus leaves
    int64_t S, D, E;
  } cases[] = {
      {"Trim:TrimEnd", {u"1", u"10"}, true, 2000, 8000, 10000},
      {"Trim:TrimEnd", {u"7", u"", u"9"}, false, 2000, 7000, 9000},  // backspaced through empty
      {"Trim:TrimEnd", {u"1", u"1.", u"1.5"}, false, 1400, 100, 1500},  // below the start once typed
      {"Trim:TrimLength", {u"1", u"12"}, true, 0, 10000, 10000},      // past the clip once typed
  };
  for (const TCase& c : cases) {
    TPropFixture f;
    f.Item("Trim:TrimStart")->SetValue("2000");
    f.Item("Trim:TrimLength")->SetValue("5000");
    f.Fill();
    auto* edit = f.Editor<TFrameTimeEdit>(c.Line);
    auto* start = f.Editor<TFrameTimeEdit>("Trim:TrimStart");
    ASSERT_TRUE(edit && start);
    // The editor needs the focus first: the text changes then count as typing, and Enter or the
    // leaving focus has an editor to act on.
    edit->Editor->SetFocus();
    std::string typed;
    for (const std::u16string& text : c.Texts) {
      edit->Editor->ReplaceRange(0, edit->Editor->Length(), text, nullptr);
      typed += " " + UnicodeToUTF8(text);
      // If the rules ran on each key, the "1" of "10" would be an end of 1000 and pull the start
      // to 900. The finished end of 10000 would not bring it back, and the length would come out
      // as 9100 and not 8000.
      EXPECT_EQ(start->GetTime(), 2000) << c.Line << typed << ": the start moved while typing";
    }
    // Typing may have told the owner already, so the check is that the count grows when the typing
    // ends, not merely that there is a notification.
    const size_t told = f.Changes.size();
    if (c.Enter) {
      auto key = MakeRef<TKeyboardData>();
      key->Key = 0x0D;
      key->Kind = kkKeyDown;
      f.T.Root->DispatchKey(key.Get());
    } else {
      // Pos is a time line outside the trim group, so the focus leaves the editor without entering
      // another one of the group.
      f.Editor<TFrameTimeEdit>("Pos")->Editor->SetFocus();
    }
    const std::string at = c.Line + typed;
    EXPECT_GT(f.Changes.size(), told) << at << ": the owner hears the typed value";
    EXPECT_EQ(start->GetTime(), c.S) << at;
    EXPECT_EQ(f.Editor<TFrameTimeEdit>("Trim:TrimLength")->GetTime(), c.D) << at;
    EXPECT_EQ(f.Editor<TFrameTimeEdit>("Trim:TrimEnd")->GetTime(), c.E) << at;
    EXPECT_EQ(f.Stored("Trim:TrimStart"), std::to_string(c.S)) << at;
    EXPECT_EQ(f.Stored("Trim:TrimLength"), std::to_string(c.D)) << at;
    EXPECT_EQ(f.Props->GetTrimControl()->Trim->GetStart(), c.S) << at;
  }
}

// Each way the user changes the trim tells the owner (the window builds a new preview
// from it) with the group consistent: the steps of a time editor, a typed time, the
// strip's handle and its whole kept part dragged, a caption clicked.
TEST_F(PropHelperTest, EveryWayATrimChangesTellsTheOwner) {
  struct TWay {
    const char* Name;
    std::function<void(TPropFixture&)> Act;
  };
  auto key = [](TPropFixture& f, uint16_t code) {
    auto data = MakeRef<TKeyboardData>();
    data->Key = code;
    data->Kind = kkKeyDown;
    f.T.Root->DispatchKey(data.Get());
  };
  // Presses in the middle of the part, moves 30 units to the right and releases. The point is
  // worked out once, before the press, because the part moves along with the drag. PartRect is
  // relative to the segment control, so its screen origin is added.
  auto drag = [](TPropFixture& f, int32_t part) {
    TFrameSegmentEditor* segment = f.Props->GetTrimControl()->Trim->Segment;
    const TRect r = segment->PartRect(part);
    const TPoint o = segment->ClientToScreen();
    const int32_t x = o.x + (r.left + r.right) / 2, y = o.y + (r.top + r.bottom) / 2;
    f.T.Mouse(x, y, mbLeft, mkDown, mbtLeft);
    f.T.Mouse(x + 30, y, mbLeft, mkMove);
    f.T.Mouse(x + 30, y, 0, mkUp, mbtLeft);
  };
  const TWay ways[] = {
      {"up button", [](TPropFixture& f) { PressEditButton(f.Editor<TFrameTimeEdit>("Trim:TrimEnd"), 2); }},
      {"arrow key",
       [&](TPropFixture& f) {
         f.Editor<TFrameTimeEdit>("Trim:TrimStart")->Editor->SetFocus();
         key(f, 0x26);
       }},
      {"wheel",
       [](TPropFixture& f) {
         auto* length = f.Editor<TFrameTimeEdit>("Trim:TrimLength");
         length->Editor->SetFocus();
         auto m = MakeRef<TFrameMouseData>();
         m->Kind = mkWheel;
         m->Wheel.StepsY = 1;
         length->Editor->MouseEvent(m.Get());
       }},
      {"typed, Enter",
       [&](TPropFixture& f) {
         auto* end = f.Editor<TFrameTimeEdit>("Trim:TrimEnd");
         end->Editor->SetFocus();
         end->Editor->ReplaceRange(0, end->Editor->Length(), u"9", nullptr);
         key(f, 0x0D);
       }},
      {"start handle", [&](TPropFixture& f) { drag(f, sdStart); }},
      {"kept part", [&](TPropFixture& f) { drag(f, sdSegment); }},
      {"caption", [](TPropFixture& f) { f.Caption("Trim:TrimEnd")->Click(); }},
  };
  for (const TWay& way : ways) {
    TPropFixture f;
    f.Item("Trim:TrimStart")->SetValue("2000");
    f.Item("Trim:TrimLength")->SetValue("5000");
    f.Fill();
    // The span ends at 7000, so a caption click at that time would change nothing and the check
    // below would fail. At 8000 the length becomes 6000.
    f.ClipTime = 8000;
    way.Act(f);
    EXPECT_FALSE(f.Changes.empty()) << way.Name << ": the owner does not hear of it";
    const std::string span = f.Stored("Trim:TrimStart") + " + " + f.Stored("Trim:TrimLength");
    // A notification alone is not enough: the action must really have moved the span. The next
    // check then adds up the stored values, for example 2000 + 7000 = 9000 for the typed end.
    EXPECT_NE(span, "2000 + 5000") << way.Name << ": nothing changed";
    EXPECT_EQ(std::stoll(f.Stored("Trim:TrimStart")) + std::stoll(f.Stored("Trim:TrimLength")),
              std::stoll(f.Stored("Trim:TrimEnd")))
        << way.Name << ": " << span << " against " << f.Stored("Trim:TrimEnd");
  }
}

// A trim line's caption takes the clip's time the owner gives (where the preview is):
// the start and the end take it as it is, the length reaches to it from the start.
TEST_F(PropHelperTest, ATrimLinesCaptionClickPutsTheSpansEndWhereTheClipIs) {
  // The span begins as 2000 + 6000 = 8000. A click on the length at 7000 gives 7000 - 2000 = 5000;
  // at 1500 the difference would be negative, so the length is 0 and the end falls on the start.
  // The first case ends with the values it began with and still expects an entry in Changes.
  struct TCase {
    const char* Line;
    int32_t ClipTime;
    int64_t S, D, E;
  } cases[] = {
      {"Trim:TrimEnd", 8000, 2000, 6000, 8000},
      {"Trim:TrimLength", 7000, 2000, 5000, 7000},
      {"Trim:TrimLength", 1500, 2000, 0, 2000},  // before the start: nothing kept
      {"Trim:TrimStart", 3000, 3000, 5000, 8000},
  };
  for (const TCase& c : cases) {
    TPropFixture f;
    f.Item("Trim:TrimStart")->SetValue("2000");
    f.Item("Trim:TrimLength")->SetValue("6000");
    f.Fill();
    f.ClipTime = c.ClipTime;
    f.Caption(c.Line)->Click();
    const std::string at = std::string(c.Line) + " at " + std::to_string(c.ClipTime);
    EXPECT_EQ(f.Editor<TFrameTimeEdit>("Trim:TrimStart")->GetTime(), c.S) << at;
    EXPECT_EQ(f.Editor<TFrameTimeEdit>("Trim:TrimLength")->GetTime(), c.D) << at;
    EXPECT_EQ(f.Editor<TFrameTimeEdit>("Trim:TrimEnd")->GetTime(), c.E) << at;
    EXPECT_EQ(f.Stored("Trim:TrimLength"), std::to_string(c.D)) << at;
    EXPECT_FALSE(f.Changes.empty()) << at;
  }
}

TEST_F(PropHelperTest, ACaptionClickRestoresTheDefaultAndATimeLineTakesTheCallbacksTime) {
  TPropFixture f;
  f.Fill();
  auto* func = f.Editor<TFrameEdit>("Func");
  func->SetText(u"7.5");
  EXPECT_EQ(f.Stored("Func"), "7.5");
  auto click = MakeRef<TFrameMouseData>();
  click->Kind = mkDown;
  click->Button = mbtLeft;
  f.Caption("Func")->Notify(fnMouse, NotifyParam(click.Get()));
  EXPECT_EQ(UnicodeToUTF8(func->GetText()), "5.00");
  // The edit pads to the two decimals of the item, the stored value does not: "5.00" is shown and
  // "5" is kept.
  EXPECT_EQ(f.Stored("Func"), "5");
  // A right click changes nothing.
  func->SetText(u"8");
  click->Button = mbtRight;
  f.Caption("Func")->Notify(fnMouse, NotifyParam(click.Get()));
  EXPECT_EQ(UnicodeToUTF8(func->GetText()), "8.00");
  // An enum's default shows its translated caption.
  static_cast<TComboProp*>(f.Line("Mode")->Props[2])->SetValue(u"0");
  // The same event object is sent again, so the button must go back to left; with the right one
  // the default would not be restored.
  click->Button = mbtLeft;
  f.Caption("Mode")->Notify(fnMouse, NotifyParam(click.Get()));
  EXPECT_EQ(UnicodeToUTF8(static_cast<TComboProp*>(f.Line("Mode")->Props[2])->ShownText()), "Fine");
  EXPECT_EQ(f.Stored("Mode"), "m1");
  // A time line's caption click: the default, then the time the callback gives.
  f.Caption("Pos")->Notify(fnMouse, NotifyParam(click.Get()));
  // The press restores the default and the click takes the clip's time, so the order matters: the
  // time has to win, here the fixture's 1234.
  f.Caption("Pos")->Click();
  EXPECT_EQ(f.Editor<TFrameTimeEdit>("Pos")->GetTime(), 1234);
  EXPECT_EQ(f.Stored("Pos"), "1234");
}

namespace {

// The hooks get no context argument, so the answer to give and the filter that was seen are kept
// in variables outside the tests.
TFColorA AnsweredColor = 0;
bool AnswerColor(TFormServices*, TFColorA& color, bool) {
  color = AnsweredColor;
  return true;
}
std::u16string SeenFilter;
bool AnswerFile(TSaveDialog& dialog, TFileDialogKind) {
  SeenFilter = dialog.Filter;
  // Adding a name and returning true acts as the user choosing that file and confirming. The test
  // only compares the name, so no such file has to exist.
  dialog.Files->Add(u"/pictures/logo.png");
  return true;
}

}  // namespace

TEST_F(PropHelperTest, TheColourAndFileLinesOpenTheirDialogs) {
  // The colour dialog opens only over a form.
  qv::test::TOffscreenMainForm form;
  ASSERT_TRUE(form.Ready);
  // Declared after the form, so it goes before it: the list lives under the form's root.
  TPropFixture f(kFixtureXml, form.Root());
  f.Fill();
  auto* tint = static_cast<TOptionsProp_Color*>(f.Line("Tint")->Props[2]);
  ASSERT_TRUE(tint->Helper);
  EXPECT_EQ(tint->Helper->GetColor(), 0xFFFF0000u) << "the default shows";
  const TColorDialogHook savedColor = std::exchange(ColorDialogHook, &AnswerColor);
  // The alpha is the top byte: 0x80 is 128, followed by red 0, green 255 and blue 0. The item's
  // text puts the alpha last, hence "0,255,0,128".
  AnsweredColor = 0x8000FF00u;
  tint->Editor->Click();
  ColorDialogHook = savedColor;
  EXPECT_EQ(f.Stored("Tint"), "0,255,0,128");

  const TFileDialogEngine savedFile = std::exchange(FileDialogEngineHook, &AnswerFile);
  // Found by control name in the whole list, which is clear only because the fixture has a single
  // opendialog line.
  TFrameControl* browse = f.List->FindControl(u"OpenDialogEdit");
  ASSERT_TRUE(browse);
  browse->Click();
  FileDialogEngineHook = savedFile;
  // The item has a bare mask, so the filter uses it both as the description and as the pattern.
  EXPECT_EQ(UnicodeToUTF8(SeenFilter), "*.png|*.png");
  EXPECT_EQ(UnicodeToUTF8(f.Editor<TFrameEdit>("File")->GetText()), "/pictures/logo.png");
  EXPECT_EQ(f.Stored("File"), "/pictures/logo.png");
}

TEST_F(PropHelperTest, ReadEditorValueByKind) {
  TPropFixture f;
  f.Fill();
  // Func is bounded by its a and b, 0 and 10, so 12 reads as 10 and -1 as 0. The zero at the end
  // of 2.50 is dropped. Plain text lines are read as they are, an empty one included.
  struct TCase {
    const char* Path;
    const char16_t* Text;
    const char* Value;
  } cases[] = {
      {"Func", u"12", "10"},  {"Func", u"-1", "0"},   {"Func", u"2.50", "2.5"},
      {"Name", u"Hi", "Hi"},  {"Extras:Note", u"", ""},
  };
  for (const TCase& c : cases) {
    auto* edit = f.Editor<TFrameEdit>(c.Path);
    f.Props->BeginUpdate();
    edit->SetText(c.Text);
    f.Props->EndUpdate();
    EXPECT_EQ(f.Props->ReadEditorValue(edit), c.Value) << c.Path << " " << UnicodeToUTF8(c.Text);
  }
  auto* pos = f.Editor<TFrameTimeEdit>("Pos");
  pos->SetTime(6525);
  EXPECT_EQ(f.Props->ReadEditorValue(pos), "6525");
  pos->SetTime(65250);
  EXPECT_EQ(f.Props->ReadEditorValue(pos), "10000") << "the clip's length bounds a time";
  // A cleared time reads as empty and not as "0", which would be the clip's start. The grey box
  // below is treated alike: it gives neither Yes nor No.
  pos->ClearText();
  EXPECT_EQ(f.Props->ReadEditorValue(pos), "");
  auto* box = f.Editor<TFrameCheckBox>("Box");
  f.Props->BeginUpdate();
  box->SetState(cbGrey);
  f.Props->EndUpdate();
  EXPECT_EQ(f.Props->ReadEditorValue(box), "");
}

namespace {

// Puts the looked-up name in brackets and ignores the other arguments, so a caption that went
// through the translation is told apart from one that did not.
void Bracketing(void*, std::u16string& result, const std::u16string&, const std::u16string& name,
                const std::u16string&) {
  result = u"<" + name + u">";
}

}  // namespace

TEST_F(PropHelperTest, RelocalizeReadsTheCaptionsAgain) {
  TPropFixture f;
  f.Fill();
  auto* mode = static_cast<TComboProp*>(f.Line("Mode")->Props[2]);
  // Picks "Fast", which is not the default, so a Relocalize that fell back to the default would
  // show "<Fine>" and be noticed.
  mode->SetValue(u"0");
  const TTranslateHook saved = GetTranslateHook();
  SetTranslateHook(&Bracketing, nullptr);
  f.Props->Relocalize();
  SetTranslateHook(saved, nullptr);
  EXPECT_EQ(UnicodeToUTF8(f.Caption("Func")->Text), "<Strength>");
  EXPECT_EQ(UnicodeToUTF8(f.Caption("Resolution")->Text), "<Resolution>");
  EXPECT_EQ(UnicodeToUTF8(mode->ShownText()), "<Fast>") << "the chosen item stays chosen";
  EXPECT_EQ(f.Stored("Mode"), "m0");
}

// ---- the shipped preset ----------------------------------------------------------------

namespace {

const std::u16string kPresetFolder = UTF8ToUnicode(QV_DIST_DIR "/KroX/Main/PresetList");

// Walks the tree depth first and appends the captions below the item, not the item's own. A child
// without a caption is passed over, but its children are still visited, since an option such as
// Yes in the fixture has none and holds a captioned line. Repeated captions stay in the list.
void Captions(TVCPropItem* item, std::vector<std::u16string>& out) {
  for (int32_t i = 0; i < item->GetCount(); ++i) {
    TVCPropItem* child = item->GetChild(i);
    if (!child->GetCaption().empty()) out.push_back(child->GetCaption());
    Captions(child, out);
  }
}

}  // namespace

TEST(ShippedPreset, EveryCaptionHasAKeyInTheLanguagesPropertySection) {
  Ref<TKroVideoPreset> preset = Ref<TKroVideoPreset>::Adopt(LoadVideoPreset(kPresetFolder, u"Main"));
  ASSERT_TRUE(preset);
  std::vector<std::u16string> captions;
  Captions(preset->PropRoot(), captions);
  // Guards the loop below, which would pass without checking anything if the preset gave no
  // captions.
  EXPECT_GE(captions.size(), 10u);
  Ref<TIniFile> english = MakeRef<TIniFile>();
  ASSERT_TRUE(english->LoadFromFile(UTF8ToUnicode(QV_DIST_DIR "/KroX/Main/English.ini")));
  TIniList* section = english->FindSection(u"Property");
  ASSERT_TRUE(section) << "English.ini has no [Property]";
  for (const std::u16string& caption : captions)
    EXPECT_TRUE(section->FindValue(caption)) << UnicodeToUTF8(caption);
  EXPECT_TRUE(section->FindValue(u"Resolution"));
}

TEST(ShippedPreset, TheTrimGroupWritesTheClipsStartAndLength) {
  Ref<TKroVideoPreset> preset = Ref<TKroVideoPreset>::Adopt(LoadVideoPreset(kPresetFolder, u"Main"));
  ASSERT_TRUE(preset);
  ASSERT_TRUE(preset->FindProp("Trim:trim"));
  preset->FindProp("Trim:TrimStart")->SetValue("2000");
  preset->FindProp("Trim:TrimLength")->SetValue("5000");
  const std::string clip = qvtest::FixtureDir() + "/ten.mp4";
  // The clip is made here with a length of 10 seconds, so the span from 2000 to 7000 lies inside
  // it.
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=10", "-c:v", "libx264",
                               "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip}),
            0);
  Ref<TStringList> files = MakeRef<TStringList>();
  // The preset goes along as the object of the file's entry, and it is the same one whose trim
  // values were set above.
  files->AddObject(UTF8ToUnicode(clip), preset.Get());
  auto builder = MakeRef<TVideoConvertBuilder>(files.Get());
  Ref<TIniFile> project = Ref<TIniFile>::Adopt(builder->BuildProject(preset.Get(), 0, 1));
  ASSERT_TRUE(project);
  // This time is the length of the kept part, 5000, not its end at 7000. The start goes to the
  // Video object instead, as StartVideoTime.
  EXPECT_EQ(project->ReadString(u"Times", u"opt_synchpos1", u""), u"5000");
  TIniList* video = TIniList::FindObject(project->FindSection(u"Slide1")->FindObject(u"container"), u"Video");
  ASSERT_TRUE(video);
  EXPECT_EQ(video->ReadString(u"StartVideoTime", u""), u"2000");
  EXPECT_EQ(video->ReadString(u"Duration", u""), u"5000");
}

TEST_F(PropHelperTest, AnEndSetBelowTheStartKeepsTheStoredSpanTheShownOne) {
  // The shipped preset's trim group, S = 2000 and D = 5000, the end then set to 1000:
  // the start moves to 900 and the length follows to 100, in the editors and in the project.
  TPropFixture f("<template/>");
  // The empty template only serves to get the list and the helper built; the shipped preset takes
  // its place before Fill reads it.
  f.Preset = Ref<TKroVideoPreset>::Adopt(LoadVideoPreset(kPresetFolder, u"Main"));
  ASSERT_TRUE(f.Preset);
  f.Item("Trim:TrimStart")->SetValue("2000");
  f.Item("Trim:TrimLength")->SetValue("5000");
  f.Fill();
  auto* end = f.Editor<TFrameTimeEdit>("Trim:TrimEnd");
  ASSERT_TRUE(end);
  EXPECT_EQ(end->GetTime(), 7000);
  end->SetTime(1000);
  end->Notify(fnContentChanged, NotifyParam(end));
  EXPECT_EQ(f.Stored("Trim:TrimStart"), "900");
  EXPECT_EQ(f.Stored("Trim:TrimLength"), "100");
  EXPECT_EQ(f.Editor<TFrameTimeEdit>("Trim:TrimLength")->GetTime(), 100);
  Ref<TStringList> files = MakeRef<TStringList>();
  files->AddObject(UTF8ToUnicode(qvtest::Fixture("h264.mp4")), f.Preset.Get());
  auto builder = MakeRef<TVideoConvertBuilder>(files.Get());
  Ref<TIniFile> project = Ref<TIniFile>::Adopt(builder->BuildProject(f.Preset.Get(), 0, 1));
  ASSERT_TRUE(project);
  // The project is built from the same preset object that the editors wrote to, so it gets the
  // corrected length of 100 and not the 5000 set at first.
  EXPECT_EQ(project->ReadString(u"Times", u"opt_synchpos1", u""), u"100");
}

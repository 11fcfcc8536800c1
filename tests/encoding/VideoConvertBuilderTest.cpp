/*
 * These tests turn a list of clips and a preset into a project tree with one slide for each clip,
 * and check its sizes, times, names and preset values. The preset is a test class that serves
 * sections of a small template as copies, with properties and keys that each test fills in before
 * it builds. Later tests run the same build on a worker thread: a request returns an id, the
 * finished tree arrives with that id as its name, and the thread is terminated and waited for
 * before the results are counted for good. One more test goes the other way and maps a position in
 * the show back to a time in the clip. Paths below /v/ name files that need not exist, since those
 * tests look at the tree and not at the pictures.
 */
#include "encoding/VideoConvertBuilder.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "NamingTestUtil.h"
#include "core/Monitors.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "gui/GuiTestUtil.h"
#include "media/MediaTestUtil.h"

using namespace qv;
using namespace qvtest;

namespace {

// A preset over a template project given as text, with properties and keys set by
// the test.
class TTestPreset : public TConvertPreset {
 public:
  // One property of the preset. For a choice, value holds the id of the chosen child, and
  // childValues gives what that child stands for.
  struct Prop {
    std::string value, subtype;
    std::map<std::string, std::string> childValues;  // child guid -> "value" attribute
  };
  explicit TTestPreset(const std::string& templateText) : Template(IniFromText(templateText)) {}

  // Returns false for an unknown guid and then leaves both output strings as the caller had them.
  bool FindProp(const std::string& guid, std::string& value, std::string& subtype) const override {
    auto it = Props.find(guid);
    if (it == Props.end()) return false;
    value = it->second.value;
    subtype = it->second.subtype;
    return true;
  }
  // An unknown property, an unknown child and any attribute other than "value" all give an empty
  // string. With the Rotate property of the size test, child "m90" gives "-90".
  std::string GetPropChildAttribute(const std::string& guid, const std::string& childGuid,
                                    const std::string& name) const override {
    auto it = Props.find(guid);
    if (it == Props.end() || name != "value") return "";
    auto child = it->second.childValues.find(childGuid);
    return child == it->second.childValues.end() ? "" : child->second;
  }
  const std::vector<TPresetKey>& GetKeys() const override { return Keys; }
  // Hands out a copy that the caller owns, or null when the path leads nowhere. The caller can put
  // the copy into a project and change it there without touching the template.
  TIniItem* GetSubstSource(const std::string& path) const override {
    TIniItem* item = Template->ResolvePath(UTF8ToUnicode(path), u':', false);
    return item ? item->Clone() : nullptr;
  }
  // The index counts from 0 and the section names from 1, so index 0 reads [Slide1]. The result is
  // null when the template has no such slide.
  TIniList* GetSlideSection(int32_t index) const override { return CloneSection(u"Slide" + IntToText(index + 1)); }
  TIniList* GetTemplateSection(const std::string& name) const override { return CloneSection(UTF8ToUnicode(name)); }
  // Properties and keys are copied, so later changes to the original do not reach the clone. The
  // template is shared by reference, which works because the methods hand out copies of its parts.
  TConvertPreset* Clone() const override {
    auto* copy = Create<TTestPreset>("");
    copy->Template = Template;
    copy->Props = Props;
    copy->Keys = Keys;
    return copy;
  }

  Ref<TIniFile> Template;
  std::map<std::string, Prop> Props;
  std::vector<TPresetKey> Keys;

 private:
  // A clone has the type of the section it came from, so the cast holds. Null stands for a section
  // that is not there.
  TIniList* CloneSection(const std::u16string& name) const {
    TIniList* section = Template->FindSection(name);
    return section ? static_cast<TIniList*>(section->Clone()) : nullptr;
  }
};

// ImageIndex=1 marks the object that receives the clip in place of its FileName. [Parts] is no
// slide; the key tests copy its object and its value into slides, and GUID=old shows whether a
// copied object gets a new id.
const char* kTemplate =
    "[Main]\nopt_repeat=1\n"
    "[Slide1]\nobject container:Box\n  object clip:Video\n    ImageIndex=1\n    FileName=placeholder\n"
    "  end\n  object title:Text\n    Text=Hello\n  end\nend\n"
    "[Parts]\nobject frame:Border\n  Width=4\n  GUID=old\nend\nColour=red\n";

// Add returns the list so that calls can be chained. The preset given with a file is that file's
// own; null leaves the file to the preset of the whole build. The list does not count as an owner,
// so the test has to keep the preset alive itself.
struct FileList {
  Ref<TStringList> list = MakeRef<TStringList>();
  FileList& Add(const std::u16string& file, TObject* preset = nullptr) {
    list->AddObject(file, preset);
    return *this;
  }
};

// Takes over the tree that BuildProject returns, so it is released with the Ref. A build that
// gives null becomes an empty Ref, which tests as false. The default start and count take the
// whole list.
Ref<TIniFile> Build(TStringList* files, TConvertPreset* preset, int32_t start = -1, int32_t count = 2147483647) {
  auto builder = MakeRef<TVideoConvertBuilder>(files);
  return Ref<TIniFile>::Adopt(builder->BuildProject(preset, start, count));
}

std::u16string Value(TIniFile* project, const std::u16string& path) {
  TIniItem* item = project->ResolvePath(path, u':', false);
  return item ? item->GetString() : u"<none>";
}

}  // namespace

TEST(VideoConvertBuilder, ThreeClipsMakeThreeSlides) {
  std::u16string clips[] = {MakeClip("b1.mp4", 1, 64, 36, 25), MakeClip("b2.mp4", 2, 64, 36, 25),
                            MakeClip("b3.mp4", 3, 64, 36, 25)};
  // The template has a single slide, and it serves all three clips: each gets its own copy with
  // its own ids.
  auto preset = MakeRef<TTestPreset>(kTemplate);
  FileList files;
  for (const auto& c : clips) files.Add(c);
  // The text is a global that the build copies into [Main], so it has to be set before Build is
  // called.
  ConvertCreationTool = u"Quorvane 1.0";
  auto project = Build(files.list.Get(), preset.Get());
  ASSERT_TRUE(project);
  EXPECT_EQ(project->ReadInteger(u"Times", u"opt_slidescount", -1), 3);
  // Each entry is the end of a slide, counted from the start of the show: 1000, then 1000 + 2000 =
  // 3000, then 3000 + 3000 = 6000.
  const char16_t* sync[] = {u"1000", u"3000", u"6000"};
  std::set<std::u16string> ids;
  for (int k = 1; k <= 3; ++k) {
    std::u16string slide = u"Slide" + IntToText(k);
    EXPECT_EQ(project->ReadString(u"Times", u"opt_synchpos" + IntToText(k), u""), sync[k - 1]);
    EXPECT_EQ(Value(project.Get(), slide + u":container:clip:FileName"), clips[k - 1]);
    EXPECT_EQ(Value(project.Get(), slide + u":container:clip:Duration"), IntToText(k * 1000));
    // The template has no TheEffect, so the build adds this object to each slide itself.
    EXPECT_EQ(Value(project.Get(), slide + u":TheEffect:ref"), u"quick");
    ids.insert(Value(project.Get(), slide + u":SlideID"));
    ids.insert(Value(project.Get(), slide + u":container:GUID"));
    ids.insert(Value(project.Get(), slide + u":container:title:GUID"));
  }
  // Three slides with three ids each give nine. A set drops repeats, so an id copied from the
  // template or used twice would make the count smaller.
  EXPECT_EQ(ids.size(), 9u);
  for (const auto& id : ids) EXPECT_EQ(id.size(), 38u);
  EXPECT_EQ(project->ReadString(u"Main", u"opt_repeat", u""), u"1");
  EXPECT_EQ(project->ReadString(u"Main", u"CreationTool", u""), u"Quorvane 1.0");
  EXPECT_EQ(project->ReadString(u"Main", u"ProgramID", u""), u"VideoConverter");
  EXPECT_EQ(project->ReadInteger(u"Main", u"opt_scr_width", 0), 64);  // no Resolution: the clip's size
  EXPECT_EQ(project->ReadInteger(u"Main", u"opt_scr_height", 0), 36);
  EXPECT_EQ(project->ReadString(u"Main", u"opt_vidmp4fn", u""), ChangeFileExt(clips[0], u"") + u".converted.mp4");
}

TEST(VideoConvertBuilder, StartCountAndEmptyLists) {
  auto preset = MakeRef<TTestPreset>(kTemplate);
  FileList files;
  files.Add(u"/v/zero.mov").Add(u"/v/one.mp4").Add(u"/v/two.mkv");
  // Start 2 and count 1 take just the third file. It becomes Slide1, because slides are numbered
  // within the project and not by their place in the list.
  auto one = Build(files.list.Get(), preset.Get(), 2, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->ReadInteger(u"Times", u"opt_slidescount", -1), 1);
  EXPECT_EQ(Value(one.Get(), u"Slide1:container:clip:FileName"), u"/v/two.mkv");
  EXPECT_EQ(one->ReadString(u"Times", u"opt_synchpos1", u""), u"1");  // unreadable file: 1 ms
  EXPECT_EQ(Value(one.Get(), u"Slide1:TheEffect:ref"), u"quick");
  EXPECT_EQ(one->FindSection(u"Slide2"), nullptr);
  // The output name comes from the first file of the list, even when that file is not part of the
  // build, and it keeps that file's extension.
  EXPECT_EQ(one->ReadString(u"Main", u"opt_vidmp4fn", u""), u"/v/zero.converted.mov");
  // Unreadable first clip with an automatic size: 0 x 0, as probed.
  EXPECT_EQ(one->ReadInteger(u"Main", u"opt_scr_width", -1), 0);

  // From index 1 two files are left, so a count of 50 is cut to 2.
  auto cut = Build(files.list.Get(), preset.Get(), 1, 50);
  EXPECT_EQ(cut->ReadInteger(u"Times", u"opt_slidescount", -1), 2);
  // Three files have the indexes 0 to 2, so 3 is already outside and gives no project, just as an
  // empty list does.
  EXPECT_FALSE(Build(files.list.Get(), preset.Get(), 3, 1));  // start outside the list
  FileList none;
  EXPECT_FALSE(Build(none.list.Get(), preset.Get()));

  // No preset at all: only the slide ids and the default output name.
  auto bare = Build(files.list.Get(), nullptr);
  ASSERT_TRUE(bare);
  // The fallback "-" shows that the width key is absent, and not merely 0.
  EXPECT_EQ(bare->ReadString(u"Main", u"opt_scr_width", u"-"), u"-");
  EXPECT_EQ(Value(bare.Get(), u"Slide3:SlideID").size(), 38u);
}

TEST(VideoConvertBuilder, OutputSizeTable) {
  std::u16string clip = MakeClip("b1920.mp4", 0.2, 192, 108, 25);
  // The picture is stored as 192x108 with a tag that turns it by 90 degrees, so it is shown as
  // 108x192.
  std::u16string turned = MakeClip("b1920r90.mp4", 0.2, 192, 108, 25, 90);
  // The text needs a lower-case "x" between two numbers. "1280" gives the width, and the height
  // falls back to 1080; text with no usable number falls back to 1920x1080. An automatic size is
  // that of the clip after its turns: a tag of 90 and a preset turn of -90 add up to 0, which
  // gives 192x108 again.
  struct {
    const char* name;
    std::u16string file;
    std::string resolution, rotate;
    int32_t width, height;
  } cases[] = {
      {"1280x720", clip, "1280x720", "", 1280, 720},
      {"width only", clip, "1280", "", 1280, 1080},
      {"not a number", clip, "big", "", 1920, 1080},
      {"upper-case X", clip, "1280X720", "", 1920, 1080},
      {"auto", clip, "Auto", "", 192, 108},
      {"auto, lower case", clip, "auto", "", 192, 108},
      {"empty is auto", clip, "", "", 192, 108},
      {"rotated clip", turned, "Auto", "", 108, 192},
      {"rotated clip turned back", turned, "Auto", "m90", 192, 108},
      {"preset -90 keeps", clip, "Auto", "m90", 192, 108},
      {"preset 270 swaps", clip, "Auto", "p270", 108, 192},
      {"preset 90 swaps", clip, "Auto", "p90", 108, 192},
  };
  for (const auto& c : cases) {
    auto preset = MakeRef<TTestPreset>(kTemplate);
    preset->Props["Resolution"] = {c.resolution, "enum", {}};
    // The property holds the id of the choice, not the angle. The build has to look the angle up
    // in the child's "value" attribute, so "p270" stands for 270.
    if (!c.rotate.empty()) preset->Props["Rotate"] = {c.rotate, "enum", {{"m90", "-90"}, {"p90", "90"}, {"p270", "270"}}};
    FileList files;
    files.Add(c.file);
    auto project = Build(files.list.Get(), preset.Get());
    ASSERT_TRUE(project) << c.name;
    EXPECT_EQ(project->ReadInteger(u"Main", u"opt_scr_width", 0), c.width) << c.name;
    EXPECT_EQ(project->ReadInteger(u"Main", u"opt_scr_height", 0), c.height) << c.name;
  }
}

// An anamorphic clip converted at its own size keeps its sample shape: the project says
// so beside the size (turned with a turned clip). Square clips and preset sizes do not.
TEST(VideoConvertBuilder, AnamorphicClipKeepsItsSampleAspect) {
  const std::string wide = FixtureDir() + "/anamorphic.mp4", turnedWide = FixtureDir() + "/anamorphic90.mp4";
  // With a sample shape of 32:27, the 72 columns are shown as wide as 85.33 square ones, and 85.33
  // to 48 is 16:9.
  ASSERT_EQ(RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=72x48:rate=25:duration=0.2", "-vf", "setsar=32/27", "-c:v",
                       "libx264", "-pix_fmt", "yuv420p", wide}),
            0);
  // Copies the stream of the first file without encoding it again and adds a rotate tag, so this
  // has to run after the first command.
  ASSERT_EQ(RunFFmpeg({"-i", wide, "-c", "copy", "-metadata:s:v:0", "rotate=90", turnedWide}), 0);
  std::u16string square = MakeClip("b1920.mp4", 0.2, 192, 108, 25);
  struct {
    const char* name;
    std::u16string file;
    std::string resolution;
    const char16_t* aspect;
  } cases[] = {
      {"own size", UTF8ToUnicode(wide), "Auto", u"32:27"},
      {"turned", UTF8ToUnicode(turnedWide), "Auto", u"27:32"},
      {"preset size", UTF8ToUnicode(wide), "1280x720", u"<none>"},
      {"square clip", square, "Auto", u"<none>"},
  };
  for (const auto& c : cases) {
    auto preset = MakeRef<TTestPreset>(kTemplate);
    preset->Props["Resolution"] = {c.resolution, "enum", {}};
    FileList files;
    files.Add(c.file);
    auto project = Build(files.list.Get(), preset.Get());
    ASSERT_TRUE(project) << c.name;
    EXPECT_EQ(project->ReadString(u"Main", u"opt_scr_sampleaspect", u"<none>"), c.aspect) << c.name;
  }
}

TEST(VideoConvertBuilder, OnlyTheFirstClipDecidesTheSize) {
  std::u16string clip = MakeClip("b1920.mp4", 0.2, 192, 108, 25);
  auto shared = MakeRef<TTestPreset>(kTemplate);
  shared->Props["Resolution"] = {"640x360", "enum", {}};
  auto own = MakeRef<TTestPreset>(kTemplate);
  own->Props["Resolution"] = {"1280x720", "enum", {}};
  FileList files;
  // The first file has no preset of its own, so the shared one decides and gives 640. The 1280x720
  // of the second file has no say in the size.
  files.Add(clip).Add(clip, own.Get());
  auto project = Build(files.list.Get(), shared.Get());
  EXPECT_EQ(project->ReadInteger(u"Main", u"opt_scr_width", 0), 640);
  FileList swapped;
  // With the same files in the other order, the first one brings its own preset, and that one now
  // beats the shared preset.
  swapped.Add(clip, own.Get()).Add(clip);
  project = Build(swapped.list.Get(), shared.Get());
  EXPECT_EQ(project->ReadInteger(u"Main", u"opt_scr_width", 0), 1280);
}

TEST(VideoConvertBuilder, ImagePlaceholderBecomesVideo) {
  auto preset = MakeRef<TTestPreset>(
      "[Main]\n[Slide1]\nobject container:Box\n  object pic:Image\n    ImageIndex=1\n    ImageName=logo.png\n"
      "    MipLodBias=1\n    IsMask=0\n    AnimCount=3\n    Left=5\n  end\n  object other:Image\n    ImageIndex=2\n"
      "    ImageName=keep.png\n  end\nend\n");
  FileList files;
  files.Add(u"/v/clip.mp4");
  auto project = Build(files.list.Get(), preset.Get());
  // The colon at the end of the path asks for the object itself, which can then be read as a list,
  // and not for a value inside it.
  TIniList* pic = project->ResolvePath(u"Slide1:container:pic:", u':', false)
                      ? static_cast<TIniList*>(project->ResolvePath(u"Slide1:container:pic:", u':', false))
                      : nullptr;
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->GetString(), u"Video");
  EXPECT_EQ(pic->ReadString(u"FileName", u""), u"/v/clip.mp4");
  EXPECT_EQ(pic->ReadString(u"AutoRotate", u""), u"1");
  // Position and other values that do not belong to an image stay when the object changes its
  // type.
  EXPECT_EQ(pic->ReadString(u"Left", u""), u"5");
  // These values belonged to the image and have to go, or the video object would carry them along.
  for (const char16_t* gone : {u"ImageName", u"MipLodBias", u"IsMask", u"AnimCount"})
    EXPECT_EQ(pic->FindValue(gone), nullptr) << UnicodeToUTF8(gone);
  // The second image has ImageIndex=2, so it is not the placeholder and keeps both its type and
  // its picture.
  EXPECT_EQ(Value(project.Get(), u"Slide1:container:other:ImageName"), u"keep.png");
  EXPECT_EQ(Value(project.Get(), u"Slide1:container:other:FileName"), u"<none>");
}

TEST(VideoConvertBuilder, PresetKeys) {
  auto preset = MakeRef<TTestPreset>(kTemplate);
  preset->Props["Stab"] = {"Yes", "checkbox", {}};
  preset->Props["Speed"] = {"2", "text", {}};
  preset->Props["Empty"] = {"", "text", {}};
  // Stab is "Yes" and this key asks for "No", so the key is left out together with its child key.
  TPresetKey skipped{"Stab", "clip:Skipped", "", "No", "", {{"", "clip:Child", "1", "", "", {}}}};
  // The wanted "yes" matches the stored "Yes", so case does not count. The key writes the
  // property's value to Stabilize, and its child key writes 2 to Child.
  TPresetKey taken{"Stab", "clip:Stabilize", "", "yes", "", {{"", "clip:Child", "2", "", "", {}}}};
  // In each key the first text names a property, the second the target below the container, the
  // third a fixed value, the fourth the property value it needs, and the fifth a source in the
  // template. A target that ends in a colon means the object itself.
  preset->Keys = {
      skipped,
      taken,
      {"Speed", "clip:FPSMultiplier", "", "", "", {}},
      {"Empty", "clip:Empty", "fixed", "", "", {}},  // an empty property value writes nothing
      {"", "clip:Fixed", "7", "", "", {}},
      {"", ":", "Panel", "", "", {}},  // the container's own value
      {"", "clip:", "", "", "Parts:Colour", {}},
      {"", "title:", "", "", "Parts:frame:", {}},
      {"", "missing:Value", "9", "", "", {}},
      {"", "clip:Nothing", "", "", "Parts:nowhere", {}},
  };
  FileList files;
  files.Add(u"/v/clip.mp4");
  auto project = Build(files.list.Get(), preset.Get());
  EXPECT_EQ(Value(project.Get(), u"Slide1:container:clip:Skipped"), u"<none>");
  EXPECT_EQ(Value(project.Get(), u"Slide1:container:clip:Stabilize"), u"Yes");
  // Both keys had a child for this same target. The value 2 shows that the child of the skipped
  // key was not applied.
  EXPECT_EQ(Value(project.Get(), u"Slide1:container:clip:Child"), u"2");
  EXPECT_EQ(Value(project.Get(), u"Slide1:container:clip:FPSMultiplier"), u"2");
  EXPECT_EQ(Value(project.Get(), u"Slide1:container:clip:Empty"), u"");
  EXPECT_EQ(Value(project.Get(), u"Slide1:container:clip:Fixed"), u"7");
  EXPECT_EQ(Value(project.Get(), u"Slide1:container:"), u"Panel");
  // The target named just the object, so the copied item keeps its own name, Colour, below it.
  EXPECT_EQ(Value(project.Get(), u"Slide1:container:clip:Colour"), u"red");
  EXPECT_EQ(Value(project.Get(), u"Slide1:container:title:frame:Width"), u"4");
  // The template's frame has GUID=old. The copy gets a new id of 38 characters, so that two copies
  // never share one.
  EXPECT_EQ(Value(project.Get(), u"Slide1:container:title:frame:GUID").size(), 38u);
  // A key whose target object is not in the slide is passed over, and no object is made for it.
  EXPECT_EQ(Value(project.Get(), u"Slide1:container:missing:Value"), u"<none>");
  EXPECT_EQ(Value(project.Get(), u"Slide1:container:clip:Nothing"), u"");
  // The placeholder keeps the clip whatever the keys wrote.
  EXPECT_EQ(Value(project.Get(), u"Slide1:container:clip:FileName"), u"/v/clip.mp4");
}

TEST(VideoConvertBuilder, SlideDurations) {
  // The slide lasts as long as the part of the clip that is used, divided by the speed: 5000 ms at
  // speed 2 take 2500. A duration of -1, or one past the end, runs to the end of the clip, 10000 -
  // 2000 = 8000. The result is at least 1 ms, 2.5 is rounded to the even 2, and a speed of 0 or no
  // number counts as 1.
  struct {
    const char* name;
    int64_t length;
    std::string clipLines;
    int32_t expected;
  } cases[] = {
      {"whole clip", 10000, "", 10000},
      {"start and duration", 10000, "StartVideoTime=2000\nDuration=5000\n", 5000},
      {"with speed 2", 10000, "StartVideoTime=2000\nDuration=5000\nFPSMultiplier=2\n", 2500},
      {"duration -1", 10000, "StartVideoTime=2000\nDuration=-1\n", 8000},
      {"duration past the end", 10000, "StartVideoTime=2000\nDuration=9000\n", 8000},
      {"shorter than start", 1000, "StartVideoTime=2000\n", 1},
      {"halves to even", 5, "FPSMultiplier=2\n", 2},
      {"slow motion", 1000, "FPSMultiplier=0.5\n", 2000},
      {"bad start", 3000, "StartVideoTime=soon\n", 3000},
      {"zero speed", 3000, "FPSMultiplier=0\n", 3000},
      {"speed not a number", 3000, "FPSMultiplier=fast\n", 3000},
      {"unreadable clip", 0, "", 1},
  };
  for (const auto& c : cases) {
    auto slide = IniFromText("[Slide1]\nobject container:Box\n  object clip:Video\n    ImageIndex=1\n" + c.clipLines +
                             "  end\nend\n");
    EXPECT_EQ(GetSlideDurationMs(c.length, slide->FindSection(u"Slide1")), c.expected) << c.name;
  }
  // This object is not the placeholder, as its ImageIndex is 2, so its start time is ignored and
  // the slide keeps the full 4000 ms.
  auto noClip = IniFromText("[Slide1]\nobject container:Box\n  object clip:Video\n    ImageIndex=2\n"
                            "    StartVideoTime=500\n  end\nend\n");
  EXPECT_EQ(GetSlideDurationMs(4000, noClip->FindSection(u"Slide1")), 4000);
}

namespace {

// Collects what the worker posts, so that a test can look at it. The worker adds entries while the
// test runs, so the list is read between Enter and Leave until the worker is done.
class TRecordingBox : public TPostBox {
 public:
  // Takes over the posted tree and returns true to say so. The cast relies on the builder posting
  // nothing but project trees.
  bool DoPost(int32_t msgId, TObject* item) override {
    Posts.push_back({msgId, Ref<TIniFile>::Adopt(static_cast<TIniFile*>(item))});
    return true;
  }
  bool DoSend(int32_t, TObject*) override { return false; }
  size_t Count() {
    Enter();
    size_t n = Posts.size();
    Leave();
    return n;
  }
  std::vector<std::pair<int32_t, Ref<TIniFile>>> Posts;
};

}  // namespace

TEST(VideoConvertBuilder, BackgroundBuilderPostsLatestRequest) {
  auto box = MakeRef<TRecordingBox>();
  auto preset = MakeRef<TTestPreset>(kTemplate);
  auto thread = MakeRef<TThreadVCBuilder>(box.Get(), 77);
  FileList files;
  files.Add(u"/v/a.mp4");
  // Each request gets a new id, which becomes the name of the tree built for it. That is how a
  // result is matched to its request.
  std::u16string first = thread->Request(preset.Get(), files.list.Get());
  files.Add(u"/v/b.mp4");
  std::u16string second = thread->Request(preset.Get(), files.list.Get());
  EXPECT_NE(first, second);
  // Waits up to 500 times 10 ms, about five seconds, and ends as soon as a first result is there.
  for (int i = 0; i < 500 && box->Count() == 0; ++i) SleepMs(10);
  // The worker may have taken the first request before the second replaced it.
  SleepMs(300);
  box->Enter();
  ASSERT_GE(box->Posts.size(), 1u);
  // One or two results may have come, depending on how fast the worker was. The last one has to
  // belong to the second request, with both files in it.
  auto& last = box->Posts.back();
  EXPECT_EQ(last.first, 77);
  EXPECT_EQ(last.second->GetName(), second);
  EXPECT_EQ(last.second->ReadInteger(u"Times", u"opt_slidescount", 0), 2);
  box->Leave();

  // An empty list builds nothing; after Terminate nothing more arrives.
  FileList none;
  thread->Request(preset.Get(), none.list.Get());
  SleepMs(200);
  size_t before = box->Count();
  // Terminate also closes the box, so a request made afterwards can deliver nothing.
  thread->Terminate();
  EXPECT_TRUE(box->IsClosed());
  thread->Request(preset.Get(), files.list.Get());
  // The worker has to be finished before the final count; until then a late result could still
  // change it.
  EXPECT_TRUE(thread->WaitForDoneTimeout(3000));
  EXPECT_EQ(box->Count(), before);
}

// The build shows each file's own preset as it was when the request was made: the
// caller goes on changing it meanwhile. The test holds the builder's lock, so the worker
// takes the request only after the change.
TEST(VideoConvertBuilder, ARequestBuildsTheFilesPresetsAsTheyWereWhenAsked) {
  auto box = MakeRef<TRecordingBox>();
  auto thread = MakeRef<TThreadVCBuilder>(box.Get(), 77);
  auto preset = MakeRef<TTestPreset>(kTemplate);
  auto own = MakeRef<TTestPreset>(kTemplate);
  // Both presets start out the same, so the value found at the end cannot tell which preset was
  // used, but it does tell whether the old or the new value was.
  for (TTestPreset* p : {preset.Get(), own.Get()}) {
    p->Keys = {{"Start", "clip:StartVideoTime", "", "", "", {}}};
    p->Props["Start"] = {"3000", "time", {}};
  }
  FileList files;
  files.Add(u"/v/a.mp4", own.Get());
  // While the test holds this lock the worker cannot take the request. Both changes below
  // therefore happen after the request is made but before the build begins.
  thread->Enter();
  const std::u16string id = thread->Request(preset.Get(), files.list.Get());
  own->Props["Start"].value = "2000";
  preset->Props["Start"].value = "2000";
  thread->Leave();
  for (int i = 0; i < 500 && box->Count() == 0; ++i) SleepMs(10);
  thread->Terminate();
  ASSERT_TRUE(thread->WaitForDoneTimeout(3000));
  ASSERT_EQ(box->Count(), 1u);
  // The worker is done by now, so the list can be read without the lock.
  EXPECT_EQ(box->Posts[0].second->GetName(), id);
  EXPECT_EQ(Value(box->Posts[0].second.Get(), u"Slide1:container:clip:StartVideoTime"), u"3000");
  // The one count left is the test's own Ref. The file list does not count, and the worker must
  // have let go of whatever it held.
  EXPECT_EQ(own->RefCount(), 1) << "the worker keeps nothing of the file's preset";
}

// A show position on a clip slide is the clip's own time from the clip's start, at its
// speed, held inside the slide.
TEST(VideoConvertBuilder, AShowPositionIsTheClipsTimeOnItsSlide) {
  auto project = IniFromText(
      "[Times]\nopt_slidescount=2\nopt_synchpos1=5000\nopt_synchpos2=11000\n"
      "[Slide1]\nobject container:Box\n  object clip:Video\n    ImageIndex=1\n    FileName=/v/a.mp4\n"
      "    StartVideoTime=2000\n  end\nend\n"
      "[Slide2]\nobject container:Box\n  object clip:Video\n    ImageIndex=1\n    FileName=/v/b.mp4\n"
      "    StartVideoTime=1000\n    FPSMultiplier=2\n  end\nend\n"
      "[Slide3]\nobject container:Box\nend\n");
  // Slide 1 runs from 0 to 5000 and its clip starts at 2000, so show time 4000 is clip time 6000,
  // and 9000 is held at the slide's end, 7000. Slide 2 begins at 5000 with start 1000 and speed 2,
  // so 8000 gives 1000 + 3000 x 2 = 7000, and 1000 is held at its beginning.
  struct {
    int32_t Slide;
    int64_t Show, Clip;
    const char16_t* File;
  } cases[] = {
      {1, 0, 2000, u"/v/a.mp4"},     {1, 4000, 6000, u"/v/a.mp4"}, {1, 9000, 7000, u"/v/a.mp4"},
      {2, 8000, 7000, u"/v/b.mp4"},  {2, 11000, 13000, u"/v/b.mp4"}, {2, 1000, 1000, u"/v/b.mp4"},
  };
  for (const auto& c : cases) {
    int64_t clip = -1;
    std::u16string file;
    EXPECT_TRUE(ClipTimeAtShowTime(project.Get(), c.Slide, c.Show, clip, &file)) << c.Slide << " " << c.Show;
    EXPECT_EQ(clip, c.Clip) << c.Slide << " " << c.Show;
    EXPECT_EQ(file, c.File);
  }
  int64_t clip = -1;
  EXPECT_FALSE(ClipTimeAtShowTime(project.Get(), 3, 0, clip)) << "a slide without a clip";
  // Slides are counted from 1, so 0 is refused like a number past the last section. The file name
  // is left out here, as it is optional.
  EXPECT_FALSE(ClipTimeAtShowTime(project.Get(), 4, 0, clip));
  EXPECT_FALSE(ClipTimeAtShowTime(project.Get(), 0, 0, clip));
  EXPECT_FALSE(ClipTimeAtShowTime(nullptr, 1, 0, clip));
}

namespace {

// Receives the results on the side of the program's main thread. OnMain stays true as long as each
// call comes on that thread with message 5; one wrong call turns it false for good.
struct TPreviewReceiver {
  std::vector<Ref<TIniFile>> Trees;
  bool OnMain = true;
  // The payload comes as a reference to the pointer. Setting it to null tells the caller that the
  // tree now belongs to the receiver; anything that is no tree is left to the caller.
  void Receive(int32_t msgId, TObject*& data) {
    OnMain = OnMain && IsMainThread() && msgId == 5;
    if (auto* tree = dynamic_cast<TIniFile*>(data)) {
      Trees.push_back(Ref<TIniFile>::Adopt(tree));
      data = nullptr;  // taken over
    }
  }
};

}  // namespace

TEST(VideoConvertBuilder, PreviewResultsArriveThroughThePostman) {
  test::TAppScope scope;
  TPreviewReceiver receiver;
  // This constructor takes a handler in place of a box. The handler is bound to the address of the
  // receiver, so the receiver has to outlive the thread.
  auto thread = MakeRef<TThreadVCBuilder>(5, TAppPostman::THandler::Bind<&TPreviewReceiver::Receive>(&receiver));
  auto preset = MakeRef<TTestPreset>(kTemplate);
  FileList files;
  files.Add(u"/v/a.mp4").Add(u"/v/b.mp4").Add(u"/v/c.mp4");
  std::u16string id = thread->Request(preset.Get(), files.list.Get());
  // Results are delivered while the main thread handles its messages, so the test has to pump
  // them; merely sleeping would never bring the tree in.
  EXPECT_TRUE(scope.PumpUntil([&] { return !receiver.Trees.empty(); }));
  thread->Terminate();
  EXPECT_TRUE(thread->WaitForDoneTimeout(3000));
  ASSERT_EQ(receiver.Trees.size(), 1u);
  EXPECT_TRUE(receiver.OnMain);
  EXPECT_EQ(receiver.Trees[0]->GetName(), id);
  EXPECT_EQ(receiver.Trees[0]->ReadInteger(u"Times", u"opt_slidescount", 0), 3);
}

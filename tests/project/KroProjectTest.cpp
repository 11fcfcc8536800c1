/*
 * Exercises the project document: its INI tree, the slide list bound to it, the undo object that
 * reports changes, and the virtual keys that translate stored values for the user interface. A
 * project is usually made by loading text into the tree and then binding the slides to it. Values
 * written through the project or a slide are compared with what the tree holds, which shows where
 * the two differ. Program options, event subscriptions, virtual file roots and path modifiers are
 * shared by the whole process, so the tests or the fixture undo them.
 */
#include "project/KroProject.h"

#include <gtest/gtest.h>

#include "core/Events.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/TempFolders.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/IniTestUtil.h"
#include "data/VirtFileSystem.h"
#include "scene/FileAccessor.h"
#include "project/KroProgram.h"
#include "project/KroUndo.h"
#include "project/ProjectTestUtil.h"
#include "project/Slides.h"
#include "project/TrackList.h"

namespace qv {
namespace {

using initest::Written;
using qvtest::TEnvGuard;

// Records what the document marks; a snapshot reports a change.
class TRecordingUndo : public TDumbUndo {
  QV_CLASS(TRecordingUndo, TDumbUndo)
 public:
  // Stands in for a real edit: the report reaches the project as long as this undo is the
  // installed one.
  void Snapshot() override { ReportChange(true); }
  void MarkSection(const std::u16string& name) override { Marked.push_back(name); }
  // The index counts from zero, so a change to section Slide3 is recorded as Slide#2. Sections and
  // slides share one list, which lets a test check their order as well.
  void MarkSlide(int32_t index) override { Marked.push_back(u"Slide#" + IntToText(index)); }
  std::vector<std::u16string> Marked;
};

// Keeps the event id and the sender of each event in order of arrival. The senders are plain
// pointers, good for comparing only while the objects live. A log must be unsubscribed before it
// is destroyed, as the tests do at their end.
class TEventLog : public TEventHandler {
  QV_CLASS(TEventLog, TEventHandler)
 public:
  void HandleEvent(TObject* sender, int32_t value, int64_t) override { Events.push_back({value, sender}); }
  std::vector<std::pair<int32_t, TObject*>> Events;
  int Count(int32_t id) const {
    int n = 0;
    for (const auto& e : Events) n += e.first == id;
    return n;
  }
};

// A scratch user folder for the program settings the document reads its options from.
class ProjectDocTest : public ::testing::Test {
 protected:
  // The program is shared by the process. Releasing it here makes the next test build its own one
  // from a fresh scratch folder, so options set by one test do not reach another.
  void TearDown() override { ReleaseKroProgram(); }

  static void SetOption(const char16_t* key, bool on) { GetKroProgram()->SetBool(key, on); }

  // A project over a tree read from text, its slides bound to the slide sections.
  Ref<TKroProject> Open(const std::string& text) {
    // The text must be loaded before the slides are bound, because binding reads the slide
    // sections and [Times] from the tree.
    Ref<TKroProject> p = MakeRef<TKroProject>();
    p->Tree()->LoadFromText(TByteString::FromBytes(text));
    p->Slides()->BindToTree(p->Tree());
    return p;
  }

  // Reads through GetValue, so the translated and virtual values are seen; Tree()->ReadString
  // gives the stored ones. It works for a project and for a slide, as both are options stores.
  std::u16string Get(TOptionsStore* store, const char16_t* section, const char16_t* key) {
    TByteString v;
    store->GetValue(v, section, key);
    return v.GetText();
  }
  void Set(TOptionsStore* store, const char16_t* section, const char16_t* key, const char16_t* value) {
    store->SetValue(section, key, TByteString::FromText(value));
  }

  qvtest::TTestDir Dir;
  TEnvGuard Home{"HOME", Dir.Sys("home")};
  TEnvGuard Config{"XDG_CONFIG_HOME", Dir.Sys("config")};
  TEnvGuard Docs{"XDG_DOCUMENTS_DIR", std::nullopt};
};

// The opt_synchpos values are the end times of the slides, so the durations are 5000, 3000 and
// 4000. The transition times of the slides are 1500, 700 and 900, and 2000 in [Main] is the
// default. Several tests below calculate with these numbers.
const std::string kThreeSlides =
    "[Main]\r\nobject TheEffect:AnEffect\r\n  time=2000\r\n  object fade:crossfade\r\n    key=checked\r\n  end\r\nend\r\n"
    "[Slide1]\r\nobject TheEffect:AnEffect\r\n  ref=fade\r\n  time=1500\r\nend\r\n"
    "[Slide2]\r\nobject TheEffect:AnEffect\r\n  ref=fade\r\n  time=700\r\nend\r\n"
    "[Slide3]\r\nobject TheEffect:AnEffect\r\n  ref=fade\r\n  time=900\r\nend\r\n"
    "[Times]\r\nopt_slidescount=3\r\nopt_synchpos1=5000\r\nopt_synchpos2=8000\r\nopt_synchpos3=12000\r\n";

// ================================================================ Project document

TEST_F(ProjectDocTest, AspectRatioFollowsTheScreenSize) {
  // A stored ratio holds only while it agrees with the screen size: 4-3 is kept at 1024 by 768 but
  // turns into Custom at 1920 by 1080. Without a stored ratio it is worked out from the size, and
  // with no size either the result is 16-9. A height of zero must not break the calculation; the
  // stored 4-0 comes back.
  struct Case {
    const char* main;
    const char16_t* expected;
  } cases[] = {
      {"opt_scr_width=1920\nopt_scr_height=1080\n", u"16-9"},
      {"", u"16-9"},
      {"opt_scr_width=1000\nopt_scr_height=1000\n", u"Custom"},
      {"opt_scr_width=1920\nopt_scr_height=1080\nAspectRatio=4-3\n", u"Custom"},
      {"opt_scr_width=1920\nopt_scr_height=1080\nAspectRatio=Custom\n", u"Custom"},
      {"opt_scr_width=1024\nopt_scr_height=768\n", u"4-3"},
      {"opt_scr_width=1024\nopt_scr_height=768\nAspectRatio=4-3\n", u"4-3"},
      {"opt_scr_width=1280\nopt_scr_height=0\nAspectRatio=4-0\n", u"4-0"},
      {"opt_scr_width=1280\nopt_scr_height=800\nAspectRatio=custom\n", u"Custom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.main);
    Ref<TKroProject> p = Open(std::string("[Main]\n") + c.main);
    EXPECT_EQ(Get(p.Get(), u"Main", u"AspectRatio"), c.expected);
    EXPECT_EQ(Get(p.Get(), u"", u"AspectRatio"), c.expected) << "an empty section is [Main]";
  }
}

// Writing 2 stores 3 and reading takes the one off again. Text that is no number counts as 0 and
// is stored as 1. A missing key reads as empty, not as -1, so callers can tell unset from 0.
TEST_F(ProjectDocTest, BorderColourStyleIsStoredOneHigher) {
  Ref<TKroProject> p = Open("[Main]\n");
  EXPECT_EQ(Get(p.Get(), u"Main", u"opt_bcolorStyle"), u"");
  Set(p.Get(), u"Main", u"opt_bcolorStyle", u"2");
  EXPECT_EQ(p->Tree()->ReadString(u"Main", u"opt_bcolorStyle", u""), u"3");
  EXPECT_EQ(Get(p.Get(), u"Main", u"opt_bcolorStyle"), u"2");
  Set(p.Get(), u"", u"opt_bcolorStyle", u"none");
  EXPECT_EQ(p->Tree()->ReadString(u"Main", u"opt_bcolorStyle", u""), u"1");
  EXPECT_EQ(p->GetString(u"::opt_bcolorStyle:"), u"0");
}

TEST_F(ProjectDocTest, VirtualDefaultDuration) {
  // The text opens [Main] a second time. Both parts must be seen: the default transition of 2000
  // comes from the first and DefDuration from the second.
  Ref<TKroProject> p = Open(kThreeSlides + "[Main]\r\nDefDuration=4000\r\n");
  ASSERT_EQ(p->GetDefaultTransitionTime(), 2000);
  for (const char16_t* ignored : {u"0", u"-5", u"abc"}) {
    Set(p.Get(), u"virt", u"virtdefduration", ignored);
    EXPECT_EQ(p->GetDefaultDuration(), 4000) << UnicodeToUTF8(ignored);
  }
  Set(p.Get(), u"virt", u"virtdefduration", u"1000");
  EXPECT_EQ(p->GetDefaultDuration(), 1000);
  EXPECT_EQ(Get(p.Get(), u"virt", u"virtdefduration"), u"1000");

  // With this option on, the virtual value includes the default transition: a stored 1000 reads as
  // 3000, and writing 7000 stores 5000. Writing 1000 would give -1000 and is raised to 2. The
  // stored duration itself does not change when the option is switched.
  SetOption(u":Main:sav_showfullslideduration:0", true);
  EXPECT_EQ(Get(p.Get(), u"virt", u"virtdefduration"), u"3000");
  Set(p.Get(), u"virt", u"virtdefduration", u"1000");
  EXPECT_EQ(p->GetDefaultDuration(), 2) << "never below 2 ms";
  Set(p.Get(), u"virt", u"virtdefduration", u"7000");
  EXPECT_EQ(p->GetDefaultDuration(), 5000);
  // An unknown virtual key is dropped, and no [virt] section may appear in the tree, since it
  // would be saved with the project.
  Set(p.Get(), u"virt", u"unknown", u"1");
  EXPECT_EQ(p->Tree()->FindSection(u"virt"), nullptr);
}

// One mode number stands for two stored flags: 0 is full screen, 1 a window with a border, 2 a
// window without one. Full screen wins when both flags are set, as in the opening text. The cases
// run in order on the same project, so the row with 7 expects what the row before it left behind.
TEST_F(ProjectDocTest, VirtualScreenMode) {
  Ref<TKroProject> p = Open("[Main]\nopt_scr_full=1\nopt_withoutborder=1\n");
  EXPECT_EQ(Get(p.Get(), u"virt", u"screenmodevirt"), u"0");
  struct Case {
    const char16_t* write;
    const char16_t* read;
    const char16_t* full;
    const char16_t* border;
  } cases[] = {
      {u"2", u"2", u"0", u"1"},
      {u"1", u"1", u"0", u"0"},
      {u"7", u"1", u"0", u"0"},  // no such mode: unchanged
      {u"0", u"0", u"1", u"0"},
  };
  for (const Case& c : cases) {
    Set(p.Get(), u"virt", u"screenmodevirt", c.write);
    EXPECT_EQ(Get(p.Get(), u"virt", u"screenmodevirt"), c.read) << UnicodeToUTF8(c.write);
    EXPECT_EQ(p->Tree()->ReadString(u"Main", u"opt_scr_full", u""), c.full);
    EXPECT_EQ(p->Tree()->ReadString(u"Main", u"opt_withoutborder", u""), c.border);
  }
}

// A project without a file name gets a temporary folder on the first request and keeps it for
// later ones, while another unnamed project gets a different one. LastResourcesFolder is empty
// until a folder has been asked for.
TEST_F(ProjectDocTest, ResourcesFolder) {
  Ref<TKroProject> p = MakeRef<TKroProject>();
  EXPECT_EQ(p->LastResourcesFolder(), u"");
  std::u16string first, second;
  p->GetResourcesFolder(first);
  p->GetResourcesFolder(second);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(DirectoryExists(first));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(first.rfind(GetTempRoot(), 0), 0u) << "made in the private temporary root";
  Ref<TKroProject> other = MakeRef<TKroProject>();
  std::u16string otherFolder;
  other->GetResourcesFolder(otherFolder);
  EXPECT_NE(otherFolder, first);

  // Once the project has a name, the folder is derived from it: a.kro gives a.resources beside it.
  // The effects folder moves along, so a path fetched before the naming must not be kept.
  p->SetFileName(Dir.U("shows/a.kro"));
  std::u16string named;
  p->GetResourcesFolder(named);
  EXPECT_EQ(named, Dir.U("shows/a.resources"));
  EXPECT_EQ(p->EffectManager()->GetEffectsFolder(), Dir.U("shows/a.resources/Transitions/"));
}

TEST_F(ProjectDocTest, OnlyTheInstalledUndoReportsChanges) {
  Ref<TKroProject> p = Open(kThreeSlides);
  Ref<TEventLog> log = MakeRef<TEventLog>();
  ProjectEvents()->Subscribe(kProjectChangedEvent, log.Get());
  int calls = 0;
  p->OnChange = TKroProject::TChangeCallback::FromCode(
      [](void* n, TKroProject*, bool modified) { *static_cast<int*>(n) += modified ? 1 : 100; }, &calls);

  TRecordingUndo* first = Create<TRecordingUndo>();
  // SetUndo hands back the undo it replaces, and the caller has to release it. The new one is held
  // by the project, so the plain pointer stays usable until the next exchange.
  TRefObject::Free(p->SetUndo(first));
  first->Snapshot();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(p->ChangeCount, 1);
  EXPECT_EQ(log->Count(kProjectChangedEvent), 1);
  EXPECT_EQ(p->Slides()->GetCurrent(), 0);
  EXPECT_TRUE(p->Slides()->GetItem(0)->IsSelected()) << "a change keeps a valid current slide";

  // The old undo is kept alive on purpose: its later snapshot must no longer count as a change of
  // the project, which would happen if it were still connected.
  Ref<TAbstractKroUndo> replaced = Ref<TAbstractKroUndo>::Adopt(p->SetUndo(Create<TRecordingUndo>()));
  EXPECT_EQ(replaced.Get(), first);
  replaced->Snapshot();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(p->ChangeCount, 1);
  p->Undo()->Snapshot();
  EXPECT_EQ(calls, 2);

  // Silent stops the event but not the OnChange callback: calls goes from 2 to 3 while the event
  // count stays at 2.
  p->Silent = true;
  p->Undo()->Snapshot();
  TRefObject::Free(p->SetUndo(nullptr));
  ASSERT_NE(p->Undo(), nullptr) << "never without an undo";
  EXPECT_TRUE(p->Undo()->Is<TDumbUndo>());
  p->MarkSectionChanged(u"Tracks");
  EXPECT_EQ(log->Count(kProjectChangedEvent), 2) << "a silent project sends nothing";
  EXPECT_EQ(calls, 3);
  ProjectEvents()->UnsubscribeAll(log.Get());
}

// The effect manager sees the project only through this data object. Slides count from zero, so
// index 1 is section Slide2 and index 3 gives null. The last slide has no transition after it
// because opt_repeat is not set, and the screen width falls back to 1920. Notifications must
// arrive at the undo in the order they were sent.
TEST_F(ProjectDocTest, EffectsDataMarksTheUndo) {
  Ref<TKroProject> p = Open(kThreeSlides + "[Effects]\r\nx=1\r\n");
  TRecordingUndo* undo = Create<TRecordingUndo>();
  TRefObject::Free(p->SetUndo(undo));
  TEffectManagerData* data = p->EffectManager()->Data;
  EXPECT_EQ(data->GetSlideCount(0), 3);
  EXPECT_EQ(data->GetSlideSection(0, 1), p->Tree()->FindSection(u"Slide2"));
  EXPECT_EQ(data->GetSlideSection(0, 3), nullptr);
  EXPECT_TRUE(data->HasTransitionAfter(0, 1));
  EXPECT_FALSE(data->HasTransitionAfter(0, 2));
  EXPECT_EQ(data->GetScreenWidth(), 1920);
  data->NotifySlideChange(0, 2);
  data->NotifyEffectsChange();
  data->NotifySectionChange(u"effect_x");
  EXPECT_TRUE(undo->MainChanged);
  EXPECT_EQ(undo->Marked, (std::vector<std::u16string>{u"Slide#2", u"Effects", u"effect_x"}));
  // The text has no Music object, so the first call creates it. A second call must return the same
  // object and not add another.
  EXPECT_EQ(p->GetMusicObject(), p->GetMusicObject());
  EXPECT_EQ(p->GetMusicObject()->Value().View(), "Music");
  p->GetTracksSection(true);
  EXPECT_EQ(undo->Marked.back(), u"Tracks");
}

// Clip {C1} is used by a video on either slide, but its MasterID {V9} belongs to no slide.
// Cleaning makes the first user, {V1} on slide index 0, the new master and marks just [Tracks].
// The second run returns false because nothing is left to correct.
TEST_F(ProjectDocTest, CleansTheClipStoreOfItsOwnSlides) {
  Ref<TKroProject> p = Open(
      "[Slide1]\nobject Container:Root\n object V1:Video\n  GUID={V1}\n  ClipGUID={C1}\n end\nend\n"
      "[Slide2]\nobject Container:Root\n object V2:Video\n  GUID={V2}\n  ClipGUID={C1}\n end\nend\n"
      "[Times]\nopt_slidescount=2\nopt_synchpos1=1000\nopt_synchpos2=2000\n"
      "[Tracks]\nobject A:VideoClip\n  ClipGUID={C1}\n  MasterID={V9}\nend\n");
  TRecordingUndo* undo = Create<TRecordingUndo>();
  TRefObject::Free(p->SetUndo(undo));
  EXPECT_TRUE(CleanProjectClipStore(p.Get()));
  TIniList* clip = p->Tree()->FindSection(u"Tracks")->FindObject(u"A");
  EXPECT_EQ(clip->ReadString(u"MasterID", u""), u"{V1}");
  EXPECT_EQ(clip->ReadString(u"StartSlideIdx", u""), u"0");
  EXPECT_EQ(undo->Marked, (std::vector<std::u16string>{u"Tracks"}));
  EXPECT_FALSE(CleanProjectClipStore(p.Get()));
}

std::vector<std::u16string> RootFolders() {
  std::vector<std::u16string> out;
  // Follows the linked list of roots, so the result is in lookup order. Trailing separators are
  // removed to let the folders compare as plain text, with the access mode added behind.
  for (TVirtFileSystem* r = VirtualFileRoots(); r; r = r->Next)
    out.push_back(ExcludeTrailingBackslash(r->Folder) + (r->ReadOnly ? u" ro" : u" rw"));
  return out;
}

std::vector<std::u16string> Modifiers(const char16_t* name) {
  std::vector<std::u16string> out;
  // Several entries may share one name, so all matches are gathered in list order, with a star on
  // the primary one.
  for (const TPathModifierItem& m : GetModifiers().Items)
    if (m.Name == name) out.push_back(m.Folder + (m.Primary ? u" *" : u""));
  return out;
}

// The project's folder comes before the user store and the built-in one, so its own files are
// found first. The two ways of setting up differ in what may be written: PrepareResourceFolders
// makes the project's folder writable and the store read-only, SetProjectResourceFolders the
// reverse. For the %store% name the user store stays primary in both.
TEST_F(ProjectDocTest, ResourceFoldersOfAProjectComeFirst) {
  TKroProgram* program = GetKroProgram();
  const std::u16string store = ExcludeTrailingBackslash(program->GetUserStylesAndTransitionsFolder());
  const std::u16string builtin = ExcludeTrailingBackslash(program->BuiltinStylesAndTransitions);
  const std::u16string show = Dir.U("shows/a");

  Ref<TIniFile> tree = MakeRef<TIniFile>();
  PrepareResourceFolders(tree.Get(), show + u".kro");
  EXPECT_EQ(RootFolders(), (std::vector<std::u16string>{show + u".resources rw", store + u" ro", builtin + u" ro"}));
  EXPECT_EQ(Modifiers(u"%store%"), (std::vector<std::u16string>{store + u" *", show + u".resources"}));
  const std::vector<std::u16string> effects = Modifiers(u"%effects%");
  ASSERT_EQ(effects.size(), 3u);
  EXPECT_EQ(effects[2], show + u".resources/Transitions");

  // The project's own overlap folder wins over its file name; none at all leaves the user store first.
  tree->WriteString(u"Main", u"OverlapResourcePath", Dir.U("extra"));
  PrepareResourceFolders(tree.Get(), show + u".kro");
  EXPECT_EQ(RootFolders().front(), Dir.U("extra") + u" rw");
  // With neither a tree nor a file name there is no project folder, so the user store moves to the
  // front and becomes the writable root.
  PrepareResourceFolders(nullptr, u"");
  EXPECT_EQ(RootFolders(), (std::vector<std::u16string>{store + u" rw", builtin + u" ro"}));
  EXPECT_EQ(Modifiers(u"%store%"), (std::vector<std::u16string>{store + u" *"}));

  Ref<TKroProject> p = MakeRef<TKroProject>();
  p->SetFileName(show + u".kro");
  SetProjectResourceFolders(p.Get());
  EXPECT_EQ(RootFolders(), (std::vector<std::u16string>{show + u".resources ro", store + u" rw", builtin + u" ro"}));
  EXPECT_TRUE(DirectoryExists(program->GetUserTransitionsFolder()));
  EXPECT_EQ(Modifiers(u"%store%"), (std::vector<std::u16string>{store + u" *", show + u".resources"}));

  // Roots and modifiers are global and point into this test's scratch folder, so they are emptied
  // before that folder goes.
  ReplaceModifiers(TPathModifiersList());
  SetVirtualFileRoots(TCommaList(), 0);
}

// ================================================================ Slide list

TEST_F(ProjectDocTest, NewSlideDefaults) {
  for (bool scale : {false, true}) {
    SetOption(u":Main:sav_slide_scalekeyframes:1", scale);
    SetOption(u":Main:sav_keepslideduration:0", scale);
    Ref<TSlide> slide = MakeRef<TSlide>();
    TIniList* section = slide->GetSection();
    EXPECT_EQ(section->ReadString(u"ScaleMode", u"-"), scale ? u"1" : u"0");
    EXPECT_EQ(section->ReadString(u"KFSD", u"-"), scale ? u"1" : u"0");
    EXPECT_EQ(section->ReadString(u"Pers_EndAction", u"-"), u"");
    EXPECT_EQ(section->ReadString(u"bstyle", u"-"), u"0");
    EXPECT_EQ(section->ReadString(u"bcolorStyle", u"-"), u"1");
    EXPECT_EQ(section->ReadString(u"CustomEffBg", u"-"), u"3");
    EXPECT_EQ(section->ReadString(u"SlideID", u"-"), u"");
    TIniObject* root = section->FindObject(u"Container");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Value().View(), "Root");
    EXPECT_EQ(root->Count(), 0);
    EXPECT_EQ(slide->GetStartTime(), 0);
    EXPECT_EQ(slide->GetFullDuration(), 0) << "no owner";
  }
}

TEST_F(ProjectDocTest, EndActionAndSlideIdViews) {
  // The slide shows beach.jpg, and that file name without its extension is the name the slide
  // takes when no SlideID is stored.
  Ref<TKroProject> p = Open(
      "[Slide1]\nobject Container:Root\n object I:Image\n  ImageName=/pics/beach.jpg\n  ImageIndex=0\n end\nend\n"
      "[Times]\nopt_slidescount=1\nopt_synchpos1=5000\n");
  TSlide* slide = p->Slides()->GetItem(0);
  ASSERT_NE(slide, nullptr);
  struct Case {
    const char16_t* write;
    const char16_t* stored;
    const char16_t* read;
  } endActions[] = {{u"2", u"pause", u"2"}, {u"7", u"", u""}, {u"3", u"loop", u"3"},
                    {u"-1", u"", u""},      {u"1", u"timer", u"1"}, {u"0", u"", u""}};
  EXPECT_EQ(Get(slide, u"", u"Pers_EndAction"), u"");
  for (const Case& c : endActions) {
    Set(slide, u"", u"Pers_EndAction", c.write);
    EXPECT_EQ(slide->GetSection()->ReadString(u"Pers_EndAction", u"-"), c.stored) << UnicodeToUTF8(c.write);
    EXPECT_EQ(Get(slide, u"", u"Pers_EndAction"), c.read);
  }
  slide->GetSection()->WriteString(u"Pers_EndAction", u"Pause");
  EXPECT_EQ(Get(slide, u"", u"Pers_EndAction"), u"") << "end actions compare with case";

  // Writing the name the slide would have anyway stores nothing, so the ID goes on following the
  // picture. A different name such as Intro is kept as given.
  Set(slide, u"", u"SlideID", u"beach");
  EXPECT_EQ(slide->GetSection()->ReadString(u"SlideID", u"-"), u"");
  EXPECT_EQ(Get(slide, u"", u"SlideID"), u"beach");
  Set(slide, u"", u"SlideID", u"Intro");
  EXPECT_EQ(Get(slide, u"", u"SlideID"), u"Intro");
  Set(slide, u"", u"bcolorStyle", u"4");
  EXPECT_EQ(slide->GetSection()->ReadString(u"bcolorStyle", u"-"), u"5");
  EXPECT_EQ(Get(slide, u"", u"bcolorStyle"), u"4");
}

// A start time is the sum of the durations before it. The list holds one entry more than there are
// slides, and the last one is the show's length. For three slides these are 0, 5000, 8000 and
// 12000.
TEST_F(ProjectDocTest, StartTimesFollowDurations) {
  Ref<TKroProject> p = Open(kThreeSlides);
  TSlides* slides = p->Slides();
  ASSERT_EQ(slides->GetCount(), 3);
  EXPECT_EQ(slides->ComputeStartTimes(), 3);
  EXPECT_EQ(slides->StartTimes(), (std::vector<int32_t>{0, 5000, 8000, 12000}));
  EXPECT_EQ(slides->GetItem(2)->GetStartTime(), 8000);
  // Shortening the second slide from 3000 to 2000 moves the third from 8000 to 7000, without an
  // explicit recalculation. The StartTimes list is read again only after ComputeStartTimes, which
  // then ends at 7000 + 4000 = 11000.
  slides->GetItem(1)->SetDuration(2000);
  EXPECT_EQ(slides->GetItem(2)->GetStartTime(), 7000);
  EXPECT_EQ(slides->GetItem(1)->GetStartTime(), 5000);
  slides->ComputeStartTimes();
  EXPECT_EQ(slides->StartTimes().back(), 11000);

  // A slide inserted in front moves every later start.
  TSlide* fresh = Create<TSlide>();
  fresh->SetDuration(1000);
  slides->Insert(0, fresh);
  // The former third slide is now at index 3 and starts at 1000 + 5000 + 2000 = 8000. Its index
  // has to follow the insertion too.
  EXPECT_EQ(slides->GetItem(3)->GetStartTime(), 8000);
  EXPECT_EQ(slides->GetItem(3)->Index(), 3);

  // Durations and [Times] agree both ways.
  slides->StoreTimes(p->Tree());
  EXPECT_EQ(p->Tree()->ReadInteger(u"Times", u"opt_slidescount", 0), 4);
  EXPECT_EQ(p->Tree()->ReadInteger(u"Times", u"opt_synchpos4", 0), 12000);
}

// The index names the slide a transition leads into: 1 gives the 700 of Slide2. An index equal to
// the slide count means the way back to the first slide. That counts only when opt_repeat is
// Repeat, and then gives the 1500 of Slide1. A second argument of true turns the wrap off.
TEST_F(ProjectDocTest, TransitionAfterTheLastSlideWrapsOnlyWhenTheShowRepeats) {
  Ref<TKroProject> p = Open(kThreeSlides);
  TSlides* slides = p->Slides();
  EXPECT_EQ(slides->GetTransitionTime(1, false), 700);
  EXPECT_EQ(slides->GetTransitionTime(-1, false), 0);
  EXPECT_EQ(slides->GetTransitionTime(3, false), 0) << "opt_repeat missing: Close";
  p->Tree()->WriteString(u"Main", u"opt_repeat", u"Close");
  EXPECT_EQ(slides->GetTransitionTime(3, false), 0);
  p->Tree()->WriteString(u"Main", u"opt_repeat", u"Repeat");
  EXPECT_EQ(slides->GetTransitionTime(3, false), 1500);
  EXPECT_EQ(slides->GetTransitionTime(3, true), 0);
  // The full duration is the slide's own time plus the transition that follows it. For the last
  // slide this is the wrapped one, so the value changes with opt_repeat.
  EXPECT_EQ(slides->GetItem(2)->GetFullDuration(), 4000 + 1500);
  EXPECT_EQ(slides->GetItem(0)->GetFullDuration(), 5000 + 700);

  // The virtual duration now includes the 700 of the following transition: 5000 reads as 5700, and
  // writing 6700 stores 6000. Writing 600 would give -100 and is refused, unlike the default
  // duration, which is raised to 2.
  SetOption(u":Main:sav_showfullslideduration:0", true);
  EXPECT_EQ(Get(slides->GetItem(0), u"virt", u"duration"), u"5700");
  Set(slides->GetItem(0), u"virt", u"duration", u"6700");
  EXPECT_EQ(slides->GetItem(0)->GetDuration(), 6000);
  Set(slides->GetItem(0), u"virt", u"duration", u"600");  // would be negative: unchanged
  EXPECT_EQ(slides->GetItem(0)->GetDuration(), 6000);
}

// An empty project has no current slide, reports -1 and sends no events. Otherwise an index past
// the end is brought back to the last slide, so 9 becomes 2. Setting the slide that is already
// current and selected sends nothing, which keeps listeners from doing their work twice.
TEST_F(ProjectDocTest, CurrentSlideAndSelection) {
  Ref<TKroProject> empty = MakeRef<TKroProject>();
  Ref<TEventLog> log = MakeRef<TEventLog>();
  ProjectEvents()->SubscribeMany({kCurrentSlideEvent, kSlideSelectionEvent}, log.Get());
  empty->Slides()->SetCurrent(3, true);
  EXPECT_TRUE(log->Events.empty());
  EXPECT_EQ(empty->Slides()->GetCurrent(), -1);
  EXPECT_FALSE(empty->Slides()->SelectAll(true));

  Ref<TKroProject> p = Open(kThreeSlides);
  p->Slides()->SetCurrent(9, true);
  EXPECT_EQ(p->Slides()->GetCurrent(), 2);
  EXPECT_EQ(log->Count(kCurrentSlideEvent), 1);
  EXPECT_EQ(log->Count(kSlideSelectionEvent), 1);
  EXPECT_EQ(log->Events.back().second, p->Slides()->GetItem(2));
  p->Slides()->SetCurrent(2, true);
  EXPECT_EQ(log->Count(kCurrentSlideEvent), 1) << "already current and selected";
  EXPECT_TRUE(p->Slides()->SelectAll(true));
  EXPECT_EQ(p->Slides()->SelectedCount(), 3);
  // Making one slide current with selection drops the others, so three selected slides become one.
  p->Slides()->SetCurrent(0, true);
  EXPECT_EQ(p->Slides()->SelectedCount(), 1);
  ProjectEvents()->UnsubscribeAll(log.Get());
}

// Two slides with audio comments in the comments track and a music track whose second
// item is linked to slide 2.
const std::string kCommented =
    "[Main]\n"
    "object Music:Music\n"
    " object Comments:TMusicTrack\n"
    "  object Item1:TMusicItem\n   GUID={A1}\n   FileName=one.wav\n   Duration=1500\n  end\n"
    "  object Item2:TMusicItem\n   GUID={A2}\n   FileName=two.wav\n   Duration=2500\n  end\n"
    " end\n"
    " object Track1:TMusicTrack\n"
    "  object Item1:TMusicItem\n   GUID={M1}\n   FileName=song.mp3\n   Duration=30000\n  end\n"
    "  object Item2:TMusicItem\n   GUID={M2}\n   FileName=jingle.mp3\n   Duration=1000\n   CrossMode=1\n"
    "   Pause=250\n  end\n"
    "  object Item3:TMusicItem\n   GUID={M3}\n   FileName=tail.mp3\n   Duration=2000\n   Cross=100\n  end\n"
    " end\n"
    "end\n"
    "[Slide1]\nLinkedAudio={A1}\n"
    "[Slide2]\nLinkedAudio={A2}{M2}\n"
    "[Times]\nopt_slidescount=2\nopt_synchpos1=5000\nopt_synchpos2=9000\n";

TEST_F(ProjectDocTest, AudioCommentsAreLinkedMusicItems) {
  Ref<TKroProject> p = Open(kCommented);
  TRecordingUndo* undo = Create<TRecordingUndo>();
  TRefObject::Free(p->SetUndo(undo));
  TSlides* slides = p->Slides();
  std::u16string file, guid;
  int32_t duration = 0;
  // Slide 2 links both {A2} and {M2}. Its comment is the linked item that lies in the comments
  // track, not the jingle in the music track.
  ASSERT_TRUE(slides->GetSlideComment(1, file, guid, duration));
  EXPECT_EQ(file, u"two.wav");
  EXPECT_EQ(guid, u"{A2}");
  EXPECT_EQ(duration, 2500);
  EXPECT_EQ(Get(slides->GetItem(0), u"virt", u"audiofn"), u"one.wav");
  EXPECT_EQ(slides->GetItem(0)->CommentDuration, 1500);

  // Rewritten: new name, new GUID, kept in the slide's links.
  EXPECT_FALSE(slides->SetSlideComment(0, u"new.wav", 800, true, true));
  ASSERT_TRUE(slides->GetSlideComment(0, file, guid, duration));
  EXPECT_EQ(file, u"new.wav");
  EXPECT_NE(guid, u"{A1}");
  EXPECT_EQ(slides->GetItem(0)->GetLinkedAudio(), guid);
  EXPECT_TRUE(undo->MainChanged);
  EXPECT_EQ(undo->Marked, (std::vector<std::u16string>{u"Slide#0"}));

  // Deleted.
  EXPECT_TRUE(slides->SetSlideComment(1, u"", 0, false, false));
  EXPECT_TRUE(slides->GetSlideComment(1, file, guid, duration));
  EXPECT_EQ(file, u"");
  EXPECT_FALSE(slides->SetSlideComment(5, u"x.wav", 1, false, false)) << "no such slide";
}

TEST_F(ProjectDocTest, ClearingWithLinkedAudioRemovesOnlyLinkedItems) {
  Ref<TKroProject> p = Open(kCommented);
  TRecordingUndo* undo = Create<TRecordingUndo>();
  TRefObject::Free(p->SetUndo(undo));
  int cleared = 0;
  p->Slides()->OnCleared = TSlides::TClearedCallback::FromCode([](void* n, TSlides*) { ++*static_cast<int*>(n); },
                                                                &cleared);
  // The second argument removes the audio linked to the slides: {A1}, {A2} and {M2}. The comments
  // track ends up empty and is dropped, while {M1} and {M3} stay in the music track because no
  // slide links them.
  p->Slides()->Clear(false, true);
  EXPECT_EQ(p->Slides()->GetCount(), 0);
  EXPECT_EQ(cleared, 1);
  EXPECT_TRUE(undo->MainChanged);

  Ref<TTrackList> left = MakeRef<TTrackList>();
  ASSERT_TRUE(left->Load(p->GetMusicObject(), false));
  ASSERT_EQ(left->Count(), 1) << "the comments track lost every item and went";
  TTrackFileList* music = left->GetTrack(0);
  ASSERT_EQ(music->Count(), 2);
  EXPECT_EQ(music->Items[0].GUID, u"{M1}");
  EXPECT_EQ(music->Items[1].GUID, u"{M3}");

  // Without removing linked audio, the music stays as it was.
  Ref<TKroProject> q = Open(kCommented);
  // The music is compared as written text, so any change to an item, its values or its order would
  // show.
  const std::string before = Written(q->GetMusicObject());
  q->Slides()->Clear(true, false);
  EXPECT_EQ(Written(q->GetMusicObject()), before);
}

TEST_F(ProjectDocTest, SavedAndReopenedProjectKeepsEveryPlacement) {
  Ref<TKroProject> p = Open(kCommented);
  // Deleting and adding again gives the comment a new item. It must still come before that of
  // slide 2, which the first two placements confirm.
  ASSERT_TRUE(p->Slides()->SetSlideComment(0, u"", 0, false, false));
  ASSERT_TRUE(p->Slides()->SetSlideComment(0, u"again.wav", 1200, true, false));
  // Lists the file name, start time and slide index of each music item. The same steps run before
  // saving and after reopening, so the two lists can be compared directly.
  auto placements = [](TKroProject* project) {
    std::vector<std::tuple<std::u16string, int32_t, int32_t>> out;
    TSlides* slides = project->Slides();
    // The track table works out placements from the slides' times and links. Both are therefore
    // brought up to date and handed over before the music is loaded.
    slides->ComputeStartTimes();
    Ref<TTrackListAuto> table = MakeRef<TTrackListAuto>();
    table->SetSlideCount(slides->GetCount());
    table->SetSlideTimes(slides->StartTimes(), slides->GetCount());
    for (int32_t i = 0; i < slides->GetCount(); ++i) table->SetSlideLinks(i, slides->GetItem(i)->GetLinkedAudio());
    EXPECT_TRUE(table->Load(project->GetMusicObject(), false));
    for (int32_t t = 0; t < table->Count(); ++t)
      for (const TTrackFile& item : table->GetTrack(t)->Items) out.emplace_back(item.FileName, item.Start, item.SlideIndex);
    return out;
  };
  const auto before = placements(p.Get());
  ASSERT_EQ(before.size(), 5u);
  EXPECT_EQ(before[0], std::make_tuple(std::u16string(u"again.wav"), 0, 0));
  EXPECT_EQ(before[1], std::make_tuple(std::u16string(u"two.wav"), 5000, 1));
  // The jingle is linked to slide 2, so it starts with that slide plus its pause, 5000 + 250 =
  // 5250, and does not wait for the 30000 of the song before it.
  EXPECT_EQ(before[3], std::make_tuple(std::u16string(u"jingle.mp3"), 5250, 1));

  const std::u16string file = Dir.U("saved.kro");
  ASSERT_TRUE(p->Tree()->SaveToFile(file));
  Ref<TKroProject> reopened = MakeRef<TKroProject>();
  ASSERT_TRUE(reopened->Tree()->LoadFromFile(file));
  // Loading fills only the tree. The slides must be bound again before their times and links can
  // be read.
  reopened->Slides()->BindToTree(reopened->Tree());
  EXPECT_EQ(placements(reopened.Get()), before);
}

}  // namespace
}  // namespace qv

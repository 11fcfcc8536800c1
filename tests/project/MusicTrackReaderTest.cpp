/*
 * Checks how the music and slide-sound settings of a project become composite-audio descriptions.
 * Small builders put together project text, which is parsed into a TIniFile and passed to a
 * TMusicOptionsReader; the resulting text is loaded back through TCompositeParams and rendered as
 * one short line to compare. Most tests take this route through ReadMusic. Those that need the
 * same reader twice, volume functions or slide starts build the reader themselves. Times are in
 * milliseconds, and rendered volumes run to 1000 for full level.
 */
#include <gtest/gtest.h>

#include "core/UString.h"
#include "data/IniFile.h"
#include "legacy_import/MusicTrackReader.h"
#include "media/CompositeAudioSource.h"

using namespace qv;

namespace {

Ref<TIniFile> Ini(const std::string& text) {
  Ref<TIniFile> f = MakeRef<TIniFile>();
  // EXPECT_TRUE records a failed parse but does not stop the helper, so the caller still receives
  // a file object and its own checks run as well.
  EXPECT_TRUE(f->LoadFromText(TByteString::FromBytes(text)));
  return f;
}

// A description as "file@timeline+begin/duration[t:v ...]" per item, then "|duration".
std::string Render(const std::u16string& text) {
  Ref<TCompositeParams> p = MakeRef<TCompositeParams>();
  // A text that cannot be loaded becomes a fixed marker, so a case can expect "no description"
  // with the same string comparison as the others.
  if (!p->LoadFromText(text)) return "(none)";
  std::string out;
  for (int32_t i = 0; i < p->Count(); ++i) {
    TCompositeItem* it = p->GetItem(i);
    out += UnicodeToUTF8(it->FileName) + "@" + std::to_string(it->TimeLine) + "+" + std::to_string(it->BeginTime) +
           "/" + std::to_string(it->Duration);
    if (it->Reverse) out += "R";
    for (int32_t f = 0; f < it->Fades()->Count(); ++f) {
      out += "[";
      TVolumeParams* v = it->Fades()->GetItem(f);
      // The separating space goes before every point but the first, giving "[0:0 1500:1000]" with
      // no trailing space for the expected strings to carry.
      for (int32_t k = 0; k < v->Count(); ++k)
        out += (k ? " " : "") + std::to_string(v->GetItem(k).Time) + ":" + std::to_string(v->GetItem(k).Volume);
      out += "]";
    }
    out += " ";
  }
  return out + "|" + std::to_string(p->Duration);
}

struct TRead {
  std::string Music, Sound;
  bool Repeat;
};

TRead ReadMusic(const std::string& project, const TExtraMusicItemArray& extras = {}) {
  Ref<TIniFile> f = Ini(project);
  Ref<TMusicOptionsReader> r = MakeRef<TMusicOptionsReader>(f.Get());
  TIniList* music = TIniList::FindObjectOfType(f->FindSection(u"Main"), u"Music", u"Music");
  // The third argument is the index of the last extra piece, so an empty list passes -1. Both
  // texts are rendered while the reader is still alive.
  r->ReadTracks(music, extras, static_cast<int32_t>(extras.size()) - 1, false, nullptr);
  return {Render(r->MusicText), Render(r->SoundText), r->IsRepeat};
}

// Builds one item whose file is its name plus ".mp3". The keys are split at semicolons, one line
// each: "Duration=1000;Volume=50" gives two lines, while an empty string or a trailing semicolon
// adds none.
std::string Item(const std::string& name, const std::string& keys) {
  std::string out = "  object " + name + ":TMusicItem\n    FileName=" + name + ".mp3\n";
  size_t s = 0;
  while (s < keys.size()) {
    size_t e = keys.find(';', s);
    if (e == std::string::npos) e = keys.size();
    out += "    " + keys.substr(s, e - s) + "\n";
    s = e + 1;
  }
  return out + "  end\n";
}

// The track's own keys are inserted as they stand ahead of the items, so each must bring its line
// break, as in "IsMute=1\n".
std::string Track(const std::string& name, const std::string& items, const std::string& keys = "") {
  return "object " + name + ":TMusicTrack\n" + keys + items + "end\n";
}

// The body lands inside the Music object, while the rest follows its "end". That is where further
// sections such as [Times] have to go, since a section header ends [Main].
std::string Project(const std::string& musicBody, const std::string& rest = "") {
  return "[Main]\nobject Music:Music\n" + musicBody + "end\n" + rest;
}

}  // namespace

TEST(MusicTrackReader, GoldenDescriptions) {
  const std::string times =
      "[Times]\nopt_slidescount=4\nopt_synchpos1=5000\nopt_synchpos2=12000\nopt_synchpos3=20000\n";
  // In the cross-fade case b starts at 10000 - 2000 = 8000: b's Cross sets the overlap and a's
  // fade-out, a's own Cross only its fade-in. In the linked case slide 3 starts at opt_synchpos2,
  // so a is cut from 20000 to 12000. The item with volume 0 is dropped but keeps its 1000 ms,
  // which puts c at 2000. Parallel tracks give the longest length, 7000 rather than 12000.
  struct Case {
    const char* name;
    std::string project;
    std::string want;
  } cases[] = {
      {"two tracks start at 0 each",
       Project(Track("T1", Item("a", "Duration=3000") + Item("b", "Duration=4000")) +
               Track("T2", Item("c", "Duration=5000"))),
       "a.mp3@0+0/3000 b.mp3@3000+0/4000 c.mp3@0+0/5000 |7000"},
      {"cross-fade; the first item keeps its place",
       Project(Track("T", Item("a", "Duration=10000;Cross=1500") + Item("b", "Duration=6000;Cross=2000;StartTime=700"))),
       "a.mp3@0+0/10000[0:0 1500:1000 8000:1000 10000:0] b.mp3@8000+700/6000[0:0 2000:1000] |14000"},
      {"pause before an item",
       Project(Track("T", Item("a", "Duration=1000") + Item("b", "Duration=1000;CrossMode=1;Pause=500"))),
       "a.mp3@0+0/1000 b.mp3@1500+0/1000 |2500"},
      {"linked to slide 3 cuts the item before",
       Project(Track("T", Item("a", "Duration=20000;CrossMode=2") +
                              Item("b", "Duration=3000;CrossMode=2;GUID={B}")),
               times + "[Slide3]\nLinkedAudio={B}\n"),
       "a.mp3@0+0/12000 b.mp3@12000+0/3000 |15000"},
      {"volume 100 without fades has no points, volume 0 no item",
       Project(Track("T", Item("a", "Duration=1000;Volume=100") + Item("z", "Duration=1000;Volume=0") +
                              Item("c", "Duration=1000;Volume=50;FadeIn=100"))),
       "a.mp3@0+0/1000 c.mp3@2000+0/1000[0:0 100:500] |3000"},
      {"fades at full volume and a quieter item",
       Project(Track("T", Item("a", "Duration=1000;FadeIn=200;FadeOut=300") + Item("b", "Duration=500;Volume=40"))),
       "a.mp3@0+0/1000[0:0 200:1000 700:1000 1000:0] b.mp3@1000+0/500[0:400 500:400] |1500"},
      {"a muted track is skipped",
       Project(Track("T", Item("a", "Duration=1000"), "IsMute=1\n") + Track("U", Item("b", "Duration=2000"))),
       "b.mp3@0+0/2000 |2000"},
      {"no music object", "[Main]\n", "(none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadMusic(c.project).Music, c.want) << c.name;
}

TEST(MusicTrackReader, LinkedAudioListsAndOptions) {
  const std::string times = "[Times]\nopt_slidescount=3\nopt_synchpos1=4000\nopt_synchpos2=9000\n";
  std::string track = Track("T", Item("a", "Duration=1000;CrossMode=2;GUID={A}") +
                                     Item("b", "Duration=1000;CrossMode=2;GUID={B}"));
  // Slide 2 starts at opt_synchpos1, 4000. With both GUIDs linked there, a is left with length 0.
  EXPECT_EQ(ReadMusic(Project(track, times + "[Slide2]\nLinkedAudio={A}{B}\n")).Music,
            "a.mp3@4000+0/0 b.mp3@4000+0/1000 |5000");  // both linked: b's start ends a
  // A comma ends the list, so only {A} is linked. Item b then follows a at 4000 + 1000 = 5000.
  EXPECT_EQ(ReadMusic(Project(track, times + "[Slide2]\nLinkedAudio={A},{B}\n")).Music,
            "a.mp3@4000+0/1000 b.mp3@5000+0/1000 |6000");
  TRead r = ReadMusic(Project(track + "object O:TMusicOptions\n  IsRepeat=1\nend\n", times));
  EXPECT_TRUE(r.Repeat);

  TStringHash h;
  // The table is initialised before the first insertion and cleared at the end of the test,
  // outside any owning object.
  StringHashInit(h);
  EXPECT_EQ(AddGuidList(h, 3, u"{X}{Y}"), 0);
  EXPECT_EQ(AddGuidList(h, 4, u"{Z},{W}"), 4);
  EXPECT_EQ(AddGuidList(h, 5, u"{open"), 0);
  EXPECT_EQ(HashTableGetText(h, u"{Y}"), 3);
  // {W} stands after the comma and was never entered, so the lookup returns the given default.
  EXPECT_EQ(HashTableGetTextDefault(h, u"{W}", -1), -1);
  // A GUID without its closing brace is still entered, with the text as written for its key.
  EXPECT_EQ(HashTableGetText(h, u"{open"), 5);
  StringHashClear(h);
}

TEST(MusicTrackReader, ShuffledTrackKeepsItsOrderWithinOneReader) {
  std::string items;
  for (int i = 0; i < 12; ++i) items += Item("i" + std::to_string(i), "Duration=100");
  Ref<TIniFile> f = Ini(Project(Track("T", items, "IsRandom=1\n")));
  Ref<TMusicOptionsReader> r = MakeRef<TMusicOptionsReader>(f.Get());
  TIniList* music = TIniList::FindObjectOfType(f->FindSection(u"Main"), u"Music", u"Music");
  r->ReadTracks(music, {}, -1, false, nullptr);
  std::u16string first = r->MusicText;
  EXPECT_TRUE(r->IsShuffled);
  // A second read with the same reader must repeat the shuffled order, otherwise the description
  // would change from one read to the next.
  r->ReadTracks(music, {}, -1, false, nullptr);
  EXPECT_EQ(r->MusicText, first);
  std::string rendered = Render(first);
  // Twelve items of 100 ms add up to 1200 in any order, so this holds whatever the shuffle gives.
  EXPECT_NE(rendered.find("|1200"), std::string::npos);
  // With shuffling off the stored order holds.
  r->ReadTracks(music, {}, -1, true, nullptr);
  // The first 16 characters cover the whole of the first item and one letter of the second, so
  // this pins i0 to the front.
  EXPECT_EQ(Render(r->MusicText).substr(0, 16), "i0.mp3@0+0/100 i");
  // Three reads of the same twelve files still leave twelve names, not 36.
  EXPECT_EQ(r->FileNames()->GetCount(), 12);
}

TEST(MusicTrackReader, SlideSoundFromTheCommentAndExtraPieces) {
  std::string comment =
      "object S:TSoundComment\n  FileName=voice.wav\n  Pause=500\n  StartTime=100\n  Duration=2000\n  FadeOut=400\nend\n";
  TExtraMusicItemArray extras = {{u"clip.mp4", 1000, 300, 5000, 0.5f, false}, {u"r.mp4", 0, 0, 800, 1.0f, true}};
  TRead r = ReadMusic(Project(comment), extras);
  // The voice fades from 2000 - 400 = 1600 to its end. The clip at half volume gets a flat line at
  // 500, the one at full volume no points. The total is the latest end, 1000 + 5000 = 6000.
  EXPECT_EQ(r.Sound,
            "voice.wav@500+100/2000[1600:1000 2000:0] clip.mp4@1000+300/5000[0:500 5000:500] r.mp4@0+0/800R |6000");
  // A sound file named "error" is left out; the extras alone make the description.
  TRead e = ReadMusic("[Main]\n", extras);
  EXPECT_EQ(e.Sound, "clip.mp4@1000+300/5000[0:500 5000:500] r.mp4@0+0/800R |6000");
  TRead none = ReadMusic(Project("object S:TSoundComment\n  FileName=ERROR\n  Duration=100\nend\n"));
  EXPECT_EQ(none.Sound, "(none)");
}

TEST(MusicTrackReader, VolumeFunctionsGoIntoTheMainVolume) {
  Ref<TIniFile> f = Ini(Project(Track("T", Item("a", "Duration=1000"))));
  Ref<TMusicOptionsReader> r = MakeRef<TMusicOptionsReader>(f.Get());
  // The function returns t * k; with k = 0.001 it gives 0.1 at 100 ms, stored as volume 100. Time
  // and volume therefore have equal numbers here, and the last point falls on the range's end,
  // 250, not on a full step.
  TMusicVolumeFunctions fns = {
      {[](void*, int32_t t, double k) { return t * k; }, nullptr, 0, 250, 0.001}};
  r->ReadTracks(TIniList::FindObjectOfType(f->FindSection(u"Main"), u"Music", u"Music"), {}, -1, false, &fns);
  Ref<TCompositeParams> p = MakeRef<TCompositeParams>();
  ASSERT_TRUE(p->LoadFromText(r->MusicText));
  ASSERT_NE(p->MainVolume(), nullptr);
  TVolumeParams* v = p->MainVolume()->GetItem(0);
  ASSERT_EQ(v->Count(), 4);
  EXPECT_EQ(v->GetItem(1).Time, 100);
  EXPECT_EQ(v->GetItem(1).Volume, 100);
  EXPECT_EQ(v->GetItem(3).Time, 250);
  EXPECT_EQ(v->GetItem(3).Volume, 250);
}

TEST(MusicTrackReader, SlideStartsNeverDecrease) {
  Ref<TIniFile> f = Ini("[Times]\nopt_slidescount=4\nopt_synchpos1=5000\nopt_synchpos2=3000\nopt_synchpos3=9000\n");
  Ref<TMusicOptionsReader> r = MakeRef<TMusicOptionsReader>(f.Get());
  EXPECT_EQ(r->SlideStart(0), 0);
  EXPECT_EQ(r->SlideStart(1), 5000);
  // The stored 3000 lies before slide 1's start, so slide 2 is raised to 5000. The index counts
  // from 0, and start n comes from opt_synchpos n.
  EXPECT_EQ(r->SlideStart(2), 5000);
  EXPECT_EQ(r->SlideStart(3), 9000);
  Ref<TIniFile> empty = MakeRef<TIniFile>();
  Ref<TMusicOptionsReader> e = MakeRef<TMusicOptionsReader>(empty.Get());
  // Constructing a reader on an empty file adds the Times section to that file, so the reader does
  // change its input.
  EXPECT_NE(empty->FindSection(u"Times"), nullptr);
  EXPECT_EQ(e->SlideStart(0), 0);
}

/*
 * Turns older music keys into Music objects and then moves the sound comments of slides onto a
 * track of the whole show. ConvertOlderMusicOptions builds tracks, items and TSoundComment objects
 * from numbered keys; ConvertSoundComments consumes those comments and removes the slides' Music,
 * so for older projects it must run second. Each moved comment becomes a track item tied to its
 * slide by a GUID that both store. File names are resolved against the project before they are
 * tested or measured.
 */
#include "legacy_import/UpgradeSound.h"

#include <algorithm>
#include <string>

#include "core/Paths.h"
#include "legacy_import/ProjectPaths.h"
#include "legacy_import/TreeValues.h"
#include "legacy_import/UpgradeTreeUtils.h"
#include "media/CompositeAudioSource.h"
#include "scene/TreeUtils.h"

namespace qv {

using namespace tree_values;
using namespace upgrade_tree;

// ---------------------------------------------------------------- sound

void MoveItemsIntoLastTrack(TIniObject* music) {
  if (!music) return;
  // Items are gathered first because the track may follow them in the list, and because moving
  // them changes the list. The last track wins; without a track the items stay where they are.
  std::vector<TIniObject*> items;
  TIniObject* track = nullptr;
  for (TIniObject* o : ChildObjects(music)) {
    if (TypeIs(o, u"tmusicitem")) items.push_back(o);
    if (TypeIs(o, u"tmusictrack")) track = o;
  }
  if (!track) return;
  for (TIniObject* item : items) MoveInto(track, item);
}

// Gives null when the main section has no Music, so the caller has to create one beforehand.
TIniObject* MakeCommentsTrack(TIniList* main) {
  TIniObject* music = FirstChildOfType(main, u"Music");
  if (!music) return nullptr;
  TIniObject* track = Create<TIniObject>(music, u"Comments", u"TMusicTrack");
  track->WriteString(u"FileName", u"");
  return track;
}

void AddSoundCommentItem(TIniObject* track, const TIniList* comment, TIniList* slide, int32_t duration,
                         int32_t number) {
  std::u16string guid = NewGuidText();
  // The GUID is appended, so links already stored on the slide are kept.
  slide->WriteString(u"LinkedAudio", slide->ReadString(u"LinkedAudio", u"") + guid);
  if (!track) return;
  TIniObject* item = Create<TIniObject>(track, u"Item" + IntToText(number), u"TMusicItem");
  item->WriteString(u"GUID", guid);
  RawCopy(item, u"FileName", comment->FindValue(u"FileName"));
  item->GetValue(u"StartTime")->SetInteger(ReadInt(comment, u"StartTime", 0));
  item->GetValue(u"Duration")->SetInteger(duration);
  item->GetValue(u"Pause")->SetInteger(ReadInt(comment, u"Pause", 0));
  item->GetValue(u"FadeIn")->SetInteger(ReadInt(comment, u"FadeIn", 0));
  item->GetValue(u"FadeOut")->SetInteger(ReadInt(comment, u"FadeOut", 0));
  item->GetValue(u"Volume")->SetInteger(ReadInt(comment, u"Volume", 100));
  RawCopy(item, u"VolumeParams", comment->FindValue(u"VolumeParams"));
}

void ConvertSoundComments(TIniFile* tree) {
  TIniList* main = tree->FindSection(u"main");
  if (!main) return;
  // The option decides how every comment gets its length, so it is read once before its key is
  // deleted.
  bool fully = main->ReadString(u"opt_fullyplaysound", u"") == u"1";
  DeleteKey(main, u"opt_fullyplaysound");
  TIniObject* track = nullptr;
  int32_t number = 1;
  ForEachSlide(tree, [&](TIniList* slide, int32_t n) {
    TIniObject* music = FirstChildOfType(slide, u"Music");
    if (TIniObject* comment = FirstChildOfType(music, u"TSoundComment")) {
      // Either the comment's own length or the time its slide lasts: with opt_synchpos2 = 5000 and
      // opt_synchpos3 = 8000, a comment on slide 3 lasts 3000. A missing position reads as 0.
      int32_t duration = fully ? ReadInt(comment, u"Duration", 0)
                               : ReadInt(main, u"opt_synchpos" + IntToText(n), 0) -
                                     ReadInt(main, u"opt_synchpos" + IntToText(n - 1), 0);
      // A show without music gets one for its comments, so that they are not lost.
      if (!track && !FirstChildOfType(main, u"Music")) Create<TIniObject>(main, u"Music", u"Music");
      // The track is made at the first comment and shared by later slides, so a show without
      // comments gets none; number runs on across slides to keep the item names distinct.
      if (!track) track = MakeCommentsTrack(main);
      AddSoundCommentItem(track, comment, slide, duration, number++);
    }
    // The comment lies inside this Music, so it may be freed only after its values have been
    // copied. A slide's Music goes even when it holds no comment.
    FreeItem(music);
  });
}

// ---------------------------------------------------------------- older music keys

bool IsPlayableMusic(const std::u16string& fileName) {
  if (fileName.empty() || fileName == u"@") return false;
  std::u16string ext = LowerCase(ExtractFileExt(fileName));
  return ext != u".mid" && ext != u".kar" && ext != u".rmi";
}

namespace {

// A length below 1 ms is measured from the file.
int32_t MusicLength(const TIniList* list, const std::u16string& key, const std::u16string& file) {
  int32_t length = ReadInt(list, key, 0);
  return length >= 1 ? length : GetAudioFileDurationMs(file);
}

void AddMusicItem(TIniList* track, int32_t number, const std::u16string& file, int32_t length) {
  TIniObject* item = Create<TIniObject>(track, u"Item" + IntToText(number), u"TMusicItem");
  item->WriteString(u"FileName", file);
  item->GetValue(u"StartTime")->SetInteger(0);
  item->GetValue(u"Duration")->SetInteger(length);
}

// Both the name and the type must match; a section that passes is taken as converted and is not
// built again.
bool HasMusicObject(const TIniList* list) {
  for (TIniObject* o = TIniList::GetFirstObject(list); o; o = list->GetNextObject(o))
    if (UnicodeSameText(o->GetName(), u"Music") && TypeIs(o, u"Music")) return true;
  return false;
}

}  // namespace

void ConvertOlderMusicOptions(TIniFile* tree, const std::u16string& projectFileName,
                              const std::u16string& projectFolder) {
  auto resolve = [&](const std::u16string& name) { return ResolveMediaPath(name, projectFileName, projectFolder); };
  TIniList* main = tree->GetSection(u"Main");
  if (!HasMusicObject(main)) {
    TIniObject* music = Create<TIniObject>(main, u"Music", u"Music");
    int32_t count = ReadInt(main, u"opt_music_count", 0);
    if (count > 0) {
      TIniObject* track = Create<TIniObject>(music, u"Track1", u"TMusicTrack");
      track->GetValue(u"IsRandom")->SetBool(ReadBool(main, u"opt_rndmusic", false));
      for (int32_t i : IndexedKeys(main, u"opt_music", 1, count)) {
        std::u16string file = resolve(main->ReadString(u"opt_music" + IntToText(i), u""));
        // Items keep their number from the key list, so a refused file leaves a gap: with a MIDI
        // file second of three, the track holds Item1 and Item3.
        if (IsPlayableMusic(file)) AddMusicItem(track, i, file, MusicLength(main, u"opt_lengthlist" + IntToText(i), file));
      }
    }
    TIniObject* options = Create<TIniObject>(music, u"MusicOptions", u"TMusicOptions");
    options->GetValue(u"IsRepeat")->SetBool(ReadBool(main, u"opt_repeatmusic", false));
  }
  // Slides the count names but the file lacks are added, up to the last slide the file
  // has: a corrupt count adds nothing beyond it.
  int32_t last = 0;
  TSectionList* sections = tree->Sections();
  for (int32_t i = 0; i < TObjectList::GetCount(sections); ++i) {
    std::u16string name = sections->GetSection(i)->GetName();
    // At most nine digits may follow "Slide", which keeps the number within 32 bits. A name such
    // as "SlideOptions" passes the length test but reads as 0 and does not raise the maximum.
    if (name.size() > 5 && name.size() <= 14 && UnicodeSameText(name.substr(0, 5), u"Slide"))
      last = std::max(last, TextToIntDef(name.substr(5), 0));
  }
  // A count of 5000 in a file whose last section is Slide12 gives 12, and a count of 3 gives 3.
  int32_t slides = std::min(ReadInt(tree->FindSection(u"Times"), u"opt_slidescount", 0), last);
  for (int32_t n = 1; n <= slides; ++n) {
    TIniList* slide = tree->GetSection(u"Slide" + IntToText(n));
    if (HasMusicObject(slide)) continue;
    int32_t count = ReadInt(slide, u"MusicCount", 0);
    std::u16string sound = slide->ReadString(u"Sound", u"");
    // Both markers mean no sound; they are cleared before resolving so that they are not turned
    // into paths.
    if (sound == u"@" || LowerCase(sound) == u"error")
      sound.clear();
    else
      sound = resolve(sound);
    bool withSound = IsPlayableMusic(sound);
    // Such a slide gets no Music object, unlike the main section, which gets one with its options
    // even when it lists no files.
    if (count <= 0 && !withSound) continue;
    TIniObject* music = Create<TIniObject>(slide, u"Music", u"Music");
    if (count > 0) {
      TIniObject* track = Create<TIniObject>(music, u"Track1", u"TMusicTrack");
      track->GetValue(u"IsRandom")->SetBool(false);
      for (int32_t j : IndexedKeys(slide, u"SubMusic", 1, count)) {
        std::u16string file = resolve(slide->ReadString(u"SubMusic" + IntToText(j), u""));
        if (IsPlayableMusic(file))
          AddMusicItem(track, j, file, MusicLength(slide, u"SubMusicLength" + IntToText(j), file));
      }
    }
    if (withSound) {
      TIniObject* comment = Create<TIniObject>(music, u"SoundComment", u"TSoundComment");
      comment->WriteString(u"FileName", sound);
      comment->GetValue(u"StartTime")->SetInteger(0);
      // The length key carries the slide's number although it lies in that slide's own section.
      comment->GetValue(u"Duration")->SetInteger(MusicLength(slide, u"SoundLength" + IntToText(n), sound));
    }
    TIniObject* options = Create<TIniObject>(music, u"MusicOptions", u"TMusicOptions");
    options->GetValue(u"IsRepeat")->SetBool(false);
  }
}

// Handles only the pictures directly in the list; those nested in other objects are not visited.
void ReadImageAnimation(TIniList* list, const std::u16string& projectFileName, const std::u16string& projectFolder) {
  for (TIniObject* o : ChildObjects(list))
    if (TypeIs(o, u"image") || TypeIs(o, u"mainimage"))
      SetGifAnimationKeys(o, ResolveMediaPath(o->ReadString(u"ImageName", u""), projectFileName, projectFolder));
}

}  // namespace qv

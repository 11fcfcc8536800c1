/*
 * Builds the sound track list of a slide show from its project: background music laid end to end
 * over the show, then one sound per slide that has clip audio. Init must come first, because it
 * reads the show's length and arms a single Parse; further Parse calls do nothing until the next
 * Init. Music that is missing or MIDI leaves the track list empty, and each file lost that way is
 * noted with a reason.
 */
#include "project/KroAudioParser.h"

#include <algorithm>

#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "legacy_import/ProjectPaths.h"
#include "media/AudioSource.h"
#include "project/ObjectFilesScanner.h"

namespace qv {

// While this is null, Parse adds no slide sounds and the result holds music only.
TSlideClipAudioHook SlideClipAudioHook = nullptr;
TTransitionQueryHooks TransitionQueryHooks;

bool IsExcludedAudioFile(const std::u16string& name) {
  std::u16string ext = LowerCase(ExtractFileExt(name));
  return ext == u".mid" || ext == u".rmi" || ext == u".kar";
}

void TCustomPlayList::Destroy() {
  for (TKroAudioTrack* t : FTracks) delete t;
  FTracks.clear();
  TStringList::Destroy();
}

// The list takes ownership of the track and deletes it in Destroy. The empty string keeps the
// string count in step with the track count.
void TCustomPlayList::AddTrack(TKroAudioTrack* track) {
  FTracks.push_back(track);
  Add(std::u16string());
}

void TKroAudioParser::Destroy() {
  FTracks.clear();
  TRefObject::Destroy();
}

TKroAudioTrack& TKroAudioParser::AddTrack(const std::u16string& fileName, int32_t start, int32_t duration,
                                          bool isSlide) {
  FTracks.push_back({fileName, start, duration, isSlide});
  return FTracks.back();
}

// The show's length is the sync position stored for the last slide; with no project or no slides
// it stays 0, and Parse then yields no tracks.
void TKroAudioParser::Init(TIniFile* project, TKROEffectManager* effects) {
  FProject = project;
  FEffects = effects;
  FParsePending = true;
  FShowDuration = 0;
  FMissingFile = false;
  FSlideCount = project ? project->ReadInteger(u"Times", u"opt_slidescount", 0) : 0;
  if (FSlideCount > 0)
    FShowDuration = project->ReadInteger(u"Times", u"opt_synchpos" + IntToText(FSlideCount), 0);
}

namespace {

TIniObject* FindMusic(TIniFile* project) {
  TIniList* main = TIniFile::FindSection(project, u"Main");
  for (TIniObject* obj = TIniList::GetFirstObject(main); obj; obj = main->GetNextObject(obj))
    if (UnicodeSameText(obj->GetString(), u"Music")) return obj;
  return nullptr;
}

}  // namespace

// Lays the tracks from start onwards, cutting the last one at the show's end. With a show of
// 10000, start 0 and repeating tracks of 4000 and 3000, the pieces begin at 0, 4000 and 7000, the
// third cut from 4000 to 3000.
void TKroAudioParser::FillShow(TCustomPlayList* list, int32_t start) {
  int64_t p = start;
  int32_t i = 0;
  while (i < list->TrackCount()) {
    int64_t duration = list->Track(i)->Duration;
    // Without this exit a repeating list of zero-length tracks would loop forever.
    if (duration <= 0) return;
    if (p + duration > FShowDuration) duration = FShowDuration - p;
    if (duration <= 0) return;
    AddTrack(list->Track(i)->FileName, static_cast<int32_t>(p), static_cast<int32_t>(duration), false);
    p += duration;
    // A remainder of 1 or 2 is left silent instead of getting a sliver of a track.
    if (FShowDuration - p < 3) return;
    if (++i >= list->TrackCount()) {
      if (!list->IsRepeat) return;
      i = 0;
    }
  }
}

// The first reason recorded for a file wins, so a later, more general one cannot replace it.
void TKroAudioParser::NoteLeftOut(const std::u16string& fileName, const std::u16string& reason) {
  for (const TLeftOutSound& s : FLeftOut)
    if (s.FileName == fileName) return;
  FLeftOut.push_back({fileName, reason});
}

void TKroAudioParser::Parse(TIniFile* project) {
  if (!FParsePending) return;
  FParsePending = false;
  // A null argument keeps the project given to Init. The show's length is not read again for a
  // different one.
  if (project) FProject = project;
  FTracks.clear();
  FLeftOut.clear();
  Ref<TCustomPlayList> list = MakeRef<TCustomPlayList>();
  if (FShowDuration < 1 || !FProject) return;

  TIniObject* music = FindMusic(FProject);
  // A music file that cannot be played drops the whole soundtrack. The rest is still
  // walked, so that every file left out with it can be named.
  std::u16string droppedBy;
  std::vector<std::u16string> musicFiles;
  if (music) {
    TObjectFilesScanner scanner(nullptr, nullptr, std::u16string());
    Ref<TStringList> files = Ref<TStringList>::Adopt(scanner.Collect(music));
    for (int32_t i = 0; i < files->GetCount(); ++i) {
      std::u16string f = files->GetString(i);
      musicFiles.push_back(f);
      if (!FileExists(f)) {
        NoteLeftOut(f, u"the file does not exist");
      } else if (IsExcludedAudioFile(f)) {
        NoteLeftOut(f, u"MIDI music cannot be converted");
      } else {
        // A file that is there but does not decode is left out as it always was (the
        // rest of the sound plays on), but named; without a decoder nothing can be told.
        double ms = 0;
        if (AudioOpenerHook && OpenReadStreamHook && !GetAudioFileDuration(f, ms))
          NoteLeftOut(f, u"it cannot be decoded");
        continue;
      }
      // Reached only for missing or MIDI files; the first of them is named in the reason given for
      // the others.
      if (droppedBy.empty()) droppedBy = f;
      FMissingFile = true;
    }
  }
  if (music && !FMissingFile) {
    Ref<TMusicOptionsReader> reader = MakeRef<TMusicOptionsReader>(FProject);
    reader->ReadTracks(music, {}, -1, false, nullptr);
    if (reader->MusicDuration > 0) {
      list->AddTrack(new TKroAudioTrack{reader->MusicText, 0, reader->MusicDuration, false});
      list->IsRepeat = reader->IsRepeat;
    }
  }
  FillShow(list.Get(), ReadSlideStartTime(0, FProject));

  std::vector<std::u16string> droppedFiles = musicFiles;
  if (SlideClipAudioHook) {
    Ref<TMusicOptionsReader> reader;
    for (int32_t n = 1;; ++n) {
      TIniList* slide = FProject->FindSection(u"Slide" + IntToText(n));
      // The first gap in the slide numbers ends the walk.
      if (!slide) break;
      TExtraMusicItemArray pieces;
      SlideClipAudioHook(pieces, FProject, FEffects, slide, 0, n);
      if (pieces.empty()) continue;
      if (FMissingFile) {
        for (const TExtraMusicItem& piece : pieces) droppedFiles.push_back(piece.FileName);
        continue;
      }
      if (!reader) reader = MakeRef<TMusicOptionsReader>(FProject);
      reader->ReadTracks(nullptr, pieces, static_cast<int32_t>(pieces.size()) - 1, true, nullptr);
      if (reader->SoundDuration > 0 && !reader->SoundText.empty()) {
        // Start times are indexed from zero, so slide 3 asks for index 2; slide 1 is fixed at 0.
        int32_t start = n == 1 ? 0 : ReadSlideStartTime(n - 1, FProject);
        AddTrack(reader->SoundText, start, reader->SoundDuration, true);
      }
    }
  }
  if (FMissingFile) {
    FTracks.clear();
    const std::u16string reason = u"left out with \"" + droppedBy + u"\"";
    for (std::u16string f : droppedFiles) {
      // The prefix is 13 characters long and is cut off so that the plain file name is compared
      // and reported.
      if (f.compare(0, 13, u"LoadFromDisk:") == 0) f.erase(0, 13);
      NoteLeftOut(f, reason);
    }
  }
}

}  // namespace qv

// Upgrade steps for sound: the older flat music keys become music objects (16), music
// items move into tracks (19) and sound comments become a comments track (20).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

class TIniFile;
class TIniList;
class TIniObject;

void MoveItemsIntoLastTrack(TIniObject* music);
// Sound comments of slides become items of a "Comments" track linked to the slides.
void ConvertSoundComments(TIniFile* tree);
TIniObject* MakeCommentsTrack(TIniList* main);
void AddSoundCommentItem(TIniObject* track, const TIniList* comment, TIniList* slide, int32_t duration,
                         int32_t number);

// The flat music keys of the show and its slides become music objects; the older
// keys stay.
void ConvertOlderMusicOptions(TIniFile* tree, const std::u16string& projectFileName,
                              const std::u16string& projectFolder);
// Neither empty nor "@", and not MIDI (".mid", ".kar", ".rmi").
bool IsPlayableMusic(const std::u16string& fileName);
// Animation keys of the animated GIFs among the list's own images.
void ReadImageAnimation(TIniList* list, const std::u16string& projectFileName, const std::u16string& projectFolder);

}  // namespace qv

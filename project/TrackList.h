// The editable model of a project's music: tracks of music items that play one
// after another (overlapping by a cross-fade or separated by a pause), items linked
// to a slide that start where the slide starts, and the reading and writing of the
// project's "Music" object. Placement is stored relative (cross or pause against the
// previous item's end or the linked slide's start) and computed into start times
// on loading.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/RefObject.h"

namespace qv {

class TIniList;

// One music item.
struct TTrackFile {
  std::u16string GUID;
  std::u16string FileName;
  int32_t Start = 0;  // on the show time line, ms (computed)
  int32_t Duration = 0;
  int32_t StartTime = 0;  // ms into the file
  int32_t FadeIn = 0;
  int32_t FadeOut = 0;
  int32_t Volume = 100;  // per cent
  std::u16string VolumeParams;
  int32_t SlideIndex = -1;  // linked slide (computed), -1 when none
  int32_t CrossMode = 0;    // 1: starts Pause after its reference time; else Cross before it
  int32_t Cross = 0;
  int32_t Pause = 0;
};
using TTrackFileArray = std::vector<TTrackFile>;

// (item GUID) -> found, with the slide index and the slide's start in ms.
using TLinkLookup = TMethod<bool(const std::u16string& guid, int32_t& slideIndex, int32_t& slideStart)>;

// One track.
class TTrackFileList : public TRefObject {
  QV_CLASS(TTrackFileList, TRefObject)
 public:
  TTrackFileArray Items;  // sorted by start
  bool IsComments = false;
  std::u16string FileName;
  bool Mute = false;
  bool Locked = false;
  int32_t TrackEnd = 0;     // end of the last placed item, ms
  int32_t LinkedCount = 0;  // items linked to a slide

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  void DeleteItem(int32_t index);
  // True when the order changed.
  bool SortItems();
  // Places the items from index first on, in stored order, from the track end.
  void PlaceItems(int32_t first, const TLinkLookup& lookup);
};

// The tracks of a project's music.
class TTrackList : public TRefObject {
  QV_CLASS(TTrackList, TRefObject)
 public:
  explicit TTrackList(TLinkLookup lookup = TLinkLookup()) : FLookup(lookup) {}
  void Destroy() override;

  int32_t Count() const { return static_cast<int32_t>(FTracks.size()); }
  TTrackFileList* GetTrack(int32_t index) const;
  // A new empty track at index (clamped to 0 .. Count).
  TTrackFileList* InsertTrack(int32_t index);
  void DeleteTrack(int32_t index);
  // True when a comments track exists; with create and none, one is inserted at 0
  // (the result stays false).
  bool GetCommentsTrack(TTrackFileList*& track, bool create);

  // True when every object and item was understood; what could be read is kept.
  bool Load(const TIniList* music, bool append);
  using TItemFilter = TMethod<bool(TTrackFileList* track, int32_t index)>;
  void Save(TIniList* music, TItemFilter filter = TItemFilter()) const;
  // Deletes (or unlinks) every item linked to a slide; tracks left empty go.
  int32_t RemoveLinkedItems(bool deleteItems);

  int32_t LongestEnd = 0;
  int32_t MuteVolume = 100;
  bool Repeat = false;
  bool HasLinked = false;

 protected:
  bool LookupLink(const std::u16string& guid, int32_t& slideIndex, int32_t& slideStart) const;
  TLinkLookup FLookup;
  std::vector<Ref<TTrackFileList>> FTracks;
};

// A track list bound to a project's slides: their start times and the items each
// slide links ("LinkedAudio": the item GUIDs in braces, one after another).
class TTrackListAuto : public TTrackList {
  QV_CLASS(TTrackListAuto, TTrackList)
 public:
  TTrackListAuto();

  void SetSlideCount(int32_t count);
  void SetSlideTimes(const std::vector<int32_t>& times, int32_t count);
  // False for an empty text.
  bool SetSlideLinks(int32_t slideIndex, const std::u16string& links);
  const std::u16string& GetSlideLinks(int32_t slideIndex) const;
  int32_t SlideCount() const { return FSlideCount; }

  // Appends a copy of item to the track, linked to the slide (with a new GUID when
  // asked), placed relative to the slide; the item's index (after sorting when asked),
  // -1 when it cannot be found again.
  int32_t AddLinkedItem(TTrackFileList* track, const TTrackFile& item, int32_t slideIndex, bool newGuid, bool sort);
  // A new GUID for the item, kept in its slide's links; the item's slide index.
  int32_t RenewItemGuid(TTrackFileList* track, int32_t index);

  bool Modified = false;

 private:
  bool TableLookup(const std::u16string& guid, int32_t& slideIndex, int32_t& slideStart);
  int32_t SlideStart(int32_t slideIndex) const;

  int32_t FSlideCount = 0;
  std::vector<int32_t> FTimes;
  std::vector<std::u16string> FLinks;
  std::unordered_map<std::u16string, int32_t> FIndex;
};

}  // namespace qv

// The slide list of a project document: the slides in show order with their
// durations, start times, the current slide and the selection. Each slide is an
// options store over its [Slide<n>] section that adds the defaults of a new slide and
// the virtual keys of the property editors. A slide's audio comment is an item of the
// comments track of the project's music, linked to the slide; the list keeps the two
// in step.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"
#include "data/OptionsStore.h"

namespace qv {

class TIniFile;
class TIniList;
class TIniObject;
class TKroProject;
class TSlides;
class TTrackListAuto;

constexpr int32_t kStartNotComputed = -2147483647;

class TSlide : public TItemOptionsStore {
  QV_CLASS(TSlide, TItemOptionsStore)
 public:
  // A fresh section of its own, holding the defaults of a new slide.
  TSlide();
  void Destroy() override;

  TIniList* GetSection() const { return List; }
  // Attaches a section the slide does not own; an owned one is freed.
  void SetSection(TIniList* section);
  bool OwnsSection() const { return FOwnsSection; }
  TSlides* Owner() const { return FOwner; }
  int32_t Index() const { return FIndex; }

  int32_t GetDuration() const { return FDuration; }
  void SetDuration(int32_t duration);
  int32_t GetStartTime();
  // Duration plus the transition into the next slide; 0 without an owner.
  int32_t GetFullDuration();
  int32_t GetTransitionTime();
  bool IsSelected() const { return FSelected; }
  void SetSelected(bool state);
  bool GetKeepDuration();
  void SetKeepDuration(bool keep);
  void SetScaleMode(int32_t value);
  std::u16string GetLinkedAudio();
  void SetLinkedAudio(const std::u16string& links);
  TIniObject* GetRootObject();
  void GetMainImageName(std::u16string& name);

  void SetValue(const std::u16string& section, const std::u16string& name, const TByteString& value) override;
  void GetValue(TByteString& result, const std::u16string& section, const std::u16string& name) override;

  // Duration, duration + transition into the next slide, own transition time: set
  // when the duration is first set from 0.
  struct TFirstDuration {
    int32_t Duration = 0, FullDuration = 0, TransitionTime = 0;
  } FirstDuration;
  int32_t CommentDuration = 0;
  // Kept for the recording undo: changed since its last snapshot, and the "undoid" of
  // the section the slide was last bound to.
  bool Marked = false;
  TByteString UndoId;

 private:
  friend class TSlides;
  TKroProject* Project() const;
  bool FOwnsSection = false;
  TSlides* FOwner = nullptr;
  int32_t FDuration = 0;
  int32_t FCachedStart = kStartNotComputed;
  int32_t FIndex = 0;
  bool FSelected = false;
};

class TSlides : public TRefObject {
  QV_CLASS(TSlides, TRefObject)
 public:
  explicit TSlides(TKroProject* project) : FProject(project) {}
  void Destroy() override;

  TKroProject* Project() const { return FProject; }
  int32_t GetCount() const { return static_cast<int32_t>(FSlides.size()); }
  TSlide* GetItem(int32_t index) const;
  // The list takes over the caller's reference.
  int32_t Add(TSlide* slide);
  TSlide* AddNew();
  void Insert(int32_t index, TSlide* slide);
  // Swaps two slides of the list (nothing for an index out of range).
  void Exchange(int32_t a, int32_t b);
  // Releases every slide; with removeLinkedAudio the slides' linked music items go too.
  void Clear(bool silent, bool removeLinkedAudio);

  int32_t GetCurrent();
  void SetCurrent(int32_t index, bool select);
  bool SelectAll(bool state);
  int32_t SelectedCount() const { return FSelectedCount; }
  // The transition into slide index; past the last slide the first slide's when the
  // show repeats and wrapping is allowed.
  int32_t GetTransitionTime(int32_t index, bool noWrap);
  int32_t ComputeStartTimes();
  const std::vector<int32_t>& StartTimes() const { return FStartTimes; }
  void InvalidateStartTimes(int32_t from);
  void Renumber(int32_t from, int32_t to);

  bool GetSlideComment(int32_t index, std::u16string& fileName, std::u16string& guid, int32_t& duration);
  bool SetSlideComment(int32_t index, const std::u16string& fileName, int32_t duration, bool reset, bool mark);

  // Binds the slides to the tree's [Slide<n>] sections for n = 1 .. [Times]
  // "opt_slidescount" (slides are added or the list emptied to match) and takes the
  // durations from the "opt_synchpos" end times.
  void BindToTree(TIniFile* tree);
  // Rewrites [Times] from the durations, keeping its "undoid".
  void StoreTimes(TIniFile* tree);

  using TClearedCallback = TMethod<void(TSlides* slides)>;
  using TSelectionCallback = TMethod<void(int32_t index, bool selected)>;
  TClearedCallback OnCleared;
  TSelectionCallback OnSelection;

 private:
  friend class TSlide;
  // The link table of the slides' comments, loaded from the project's music.
  Ref<TTrackListAuto> BuildLinkTable();

  std::vector<TSlide*> FSlides;  // one reference each
  TKroProject* FProject;
  std::vector<int32_t> FStartTimes;
  int32_t FSelectedCount = 0;
  int32_t FCurrent = 0;
};

}  // namespace qv

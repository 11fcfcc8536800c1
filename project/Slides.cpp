/*
 * Holds the slides of a project in order and keeps their timing, selection and linked sound in
 * step. A TSlide stores its options in a tree section, either its own or one borrowed from the
 * project, and translates some values on the way in and out. TSlides owns the slides, numbers them
 * and sums their durations into start times, which are cached per slide and must be invalidated
 * behind every change of order or length. Slide comments live in the project's music object, so
 * they are read and changed through a temporary track table. BindToTree and StoreTimes convert
 * between durations and the cumulative times in the tree.
 */
#include "project/Slides.h"

#include <algorithm>
#include <climits>

#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "project/KroProject.h"
#include "project/KroUndo.h"
#include "project/TrackList.h"
#include "scene/EffectStore.h"
#include "scene/TreeUtils.h"

namespace qv {

namespace {

// The position in this table is the number the option is set by; the text is what gets stored.
const char16_t* const kEndActions[] = {u"", u"timer", u"pause", u"loop"};
const std::u16string kVirt = u"virt";
const std::u16string kFullDurationOption = u":Main:sav_showfullslideduration:0";

// Times are summed in 64 bits and pinned to the int32 range here, so an extreme duration saturates
// instead of wrapping to the opposite sign.
int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

TByteString Text(const std::u16string& s) { return TByteString::FromText(s); }

}  // namespace

// ================================================================ TSlide

TSlide::TSlide() {
  // A new slide needs a section of its own to take the defaults; SetSection later swaps it for one
  // in the project tree.
  List = Create<TIniSection>(false);
  FOwnsSection = true;
  // The defaults of a new slide pass through SetValue, so the virtual names apply.
  const bool keep = ProgramOptionSet(u":Main:sav_keepslideduration:0");
  const bool scale = ProgramOptionSet(u":Main:sav_slide_scalekeyframes:1");
  for (const char16_t* key :
       {u"::SlideID:", u"::TemplateGuid:", keep ? u"::KFSD:1" : u"::KFSD:0", u"::Pers_RunApp:0", u"::RunAppFN:",
        u"::Pers_EndAction:0", u"::DialogPause:1", scale ? u"::ScaleMode:1" : u"::ScaleMode:0", u"::LinkedAudio:",
        u"::StyleOptions:", u"::ScaleTimes:", u"::bstyle:1", u"::bstyle=0:1", u"::bcolor1:16711680", u"::bcolor2:0",
        u"::bcolorStyle:0", u"::bsize:100", u"::meta_FullTime:0", u"::CoverMode:0", u"::CustomEffBg:3",
        u"::TransparentBg:0"})
    WriteDefaultValue(key);
}

void TSlide::Destroy() {
  if (FOwnsSection) TRefObject::Free(std::exchange(List, nullptr));
  List = nullptr;
  TItemOptionsStore::Destroy();
}

void TSlide::SetSection(TIniList* section) {
  // Passing the section already in use must not free it. Otherwise an owned section is freed with
  // its contents, which are not copied over, and the new one stays the property of its tree.
  if (section == List) return;
  if (FOwnsSection) TRefObject::Free(List);
  List = section;
  FOwnsSection = false;
}

TKroProject* TSlide::Project() const { return FOwner ? FOwner->Project() : nullptr; }

void TSlide::SetDuration(int32_t duration) {
  if (duration == FDuration) return;
  const int32_t previous = FDuration;
  FDuration = duration;
  if (!FOwner) return;
  // A slide's own start does not depend on its duration, so only the slides after it are
  // invalidated.
  FOwner->InvalidateStartTimes(FIndex + 1);
  // Recorded when the duration leaves 0. With 5000 and a following transition of 2000 it holds
  // 5000, 7000 and this slide's own transition time; a last slide adds nothing, as wrapping is
  // off.
  if (previous == 0)
    FirstDuration = {duration, Clamp32(static_cast<int64_t>(duration) + FOwner->GetTransitionTime(FIndex + 1, true)),
                     GetTransitionTime()};
}

int32_t TSlide::GetStartTime() {
  if (FCachedStart != kStartNotComputed) return FCachedStart;
  if (!FOwner) return 0;
  // Walked forward from the last slide whose start is known, so long shows need no deep recursion.
  int32_t from = FIndex;
  while (from > 0 && FOwner->GetItem(from - 1)->FCachedStart == kStartNotComputed) --from;
  int64_t start = 0;
  if (from > 0) {
    TSlide* known = FOwner->GetItem(from - 1);
    start = static_cast<int64_t>(known->FCachedStart) + known->FDuration;
  }
  // With durations 3000, 4000 and 5000 and only the first start known, asking the third slide
  // begins at index 1 with 3000, caches that, then caches 7000 for index 2. Every slide passed on
  // the way is cached too.
  for (int32_t i = from; i <= FIndex; ++i) {
    TSlide* s = FOwner->GetItem(i);
    s->FCachedStart = Clamp32(start);
    start = static_cast<int64_t>(s->FCachedStart) + s->FDuration;
  }
  return FCachedStart;
}

int32_t TSlide::GetFullDuration() {
  if (!FOwner) return 0;
  // Wrapping is on here, so the last slide of a repeating show includes the first slide's
  // transition.
  return Clamp32(static_cast<int64_t>(FDuration) + FOwner->GetTransitionTime(FIndex + 1, false));
}

int32_t TSlide::GetTransitionTime() {
  TKroProject* project = Project();
  if (!project || !project->EffectManager()) return 0;
  return project->EffectManager()->GetSlideEffectTime(0, FIndex);
}

void TSlide::SetSelected(bool state) {
  // Without an owner there is no count to keep; TSlides::Insert counts the slide if it arrives
  // selected.
  if (!FOwner) {
    FSelected = state;
    return;
  }
  // Leaving on an unchanged state keeps FSelectedCount exact, since each real change moves it by
  // one. The callbacks run after the count is updated.
  if (FSelected == state) return;
  FSelected = state;
  FOwner->FSelectedCount += state ? 1 : -1;
  if (FOwner->OnSelection) FOwner->OnSelection(FIndex, state);
  if (TKroProject* project = Project()) {
    if (project->OnSlideSelect) project->OnSlideSelect(project, FIndex);
    project->Notify(kSlideSelectionEvent, this);
  }
}

bool TSlide::GetKeepDuration() { return GetBool(u"::KFSD:0"); }
void TSlide::SetKeepDuration(bool keep) { SetBool(u"::KFSD:0", keep); }
void TSlide::SetScaleMode(int32_t value) { SetInteger(u"::ScaleMode:0", value); }
std::u16string TSlide::GetLinkedAudio() { return TIniList::ReadString(List, u"LinkedAudio", u""); }
// Calls the base class directly, past the name translations in TSlide::SetValue.
void TSlide::SetLinkedAudio(const std::u16string& links) { TItemOptionsStore::SetValue(u"", u"LinkedAudio", Text(links)); }

TIniObject* TSlide::GetRootObject() { return GetSlideRootObject(List); }

void TSlide::GetMainImageName(std::u16string& name) {
  name.clear();
  TIniObject* root = GetRootObject();
  if (!root) return;
  TKroProject* project = Project();
  TIniList* tracks = project ? project->Tree()->FindSection(u"Tracks") : nullptr;
  MainImageName(name, root, tracks);
}

void TSlide::SetValue(const std::u16string& section, const std::u16string& name, const TByteString& value) {
  // Names in the "virt" section stand for computed properties and are not written to the slide's
  // section.
  if (section == kVirt) {
    if (name == u"duration") {
      int64_t d = value.ToIntDef(0);
      // In full-duration mode the value includes the next transition: 7000 with a transition of
      // 2000 sets 5000. A result of 0 or less is ignored.
      if (ProgramOptionSet(kFullDurationOption) && FOwner) d -= FOwner->GetTransitionTime(FIndex + 1, false);
      if (d > 0) SetDuration(Clamp32(d));
    } else if (name == u"audiofn") {
      std::u16string current, guid;
      int32_t duration = 0;
      if (FOwner) FOwner->GetSlideComment(FIndex, current, guid, duration);
      std::u16string wanted = value.GetText();
      // An unchanged name is skipped, because setting it would reset the comment's position, fades
      // and volume. CommentDuration must already hold the length of the new file; an empty name
      // removes the comment.
      if (FOwner && wanted != current) FOwner->SetSlideComment(FIndex, wanted, CommentDuration, true, false);
    }
    return;
  }
  if (name == u"Pers_EndAction") {
    const int32_t i = value.ToIntDef(0);
    TItemOptionsStore::SetValue(section, name, Text(i >= 0 && i <= 3 ? kEndActions[i] : u""));
  } else if (name == u"SlideID") {
    std::u16string main;
    GetMainImageName(main);
    main = FileTitle(main);
    const std::u16string text = value.GetText();
    // A text equal to the picture's title is stored as empty, and GetValue turns empty back into
    // the current title, so the name follows a later change of picture.
    TItemOptionsStore::SetValue(section, name, Text(text.empty() ? main : text == main ? std::u16string() : text));
  } else if (name == u"bcolorStyle") {
    // Stored one higher than it is set: 0 is kept as 1, and GetValue subtracts the 1 again. A
    // missing value stays empty there.
    TItemOptionsStore::SetValue(section, name, IntToByteString(Clamp32(static_cast<int64_t>(value.ToIntDef(0)) + 1)));
  } else {
    TItemOptionsStore::SetValue(section, name, value);
  }
}

void TSlide::GetValue(TByteString& result, const std::u16string& section, const std::u16string& name) {
  if (section == kVirt) {
    result.Clear();
    if (name == u"duration") {
      const int32_t d = ProgramOptionSet(kFullDurationOption) ? GetFullDuration() : FDuration;
      result = IntToByteString(d);
    } else if (name == u"audiofn") {
      std::u16string file, guid;
      int32_t duration = 0;
      // Kept so that a later write of "audiofn" has a duration to pass. It becomes 0 when a
      // comments track exists but has no entry for this slide.
      if (FOwner && FOwner->GetSlideComment(FIndex, file, guid, duration)) CommentDuration = duration;
      result = Text(file);
    }
    return;
  }
  TItemOptionsStore::GetValue(result, section, name);
  if (name == u"Pers_EndAction") {
    std::u16string index;
    EndActionTextToIndex(index, result.GetText(), kEndActions, 4);
    result = Text(index == u"0" ? std::u16string() : index);
  } else if (name == u"SlideID") {
    if (result.IsEmpty()) {
      std::u16string main;
      GetMainImageName(main);
      result = Text(FileTitle(main));
    }
  } else if (name == u"bcolorStyle") {
    if (!result.IsEmpty()) result = IntToByteString(Clamp32(static_cast<int64_t>(result.ToIntDef(0)) - 1));
  }
}

// ================================================================ TSlides

void TSlides::Destroy() {
  // The callbacks are dropped first, so the teardown cannot call into their receivers. The
  // soundtrack is left as it is.
  OnCleared = TClearedCallback();
  OnSelection = TSelectionCallback();
  Clear(true, false);
  TRefObject::Destroy();
}

TSlide* TSlides::GetItem(int32_t index) const {
  return index >= 0 && index < GetCount() ? FSlides[static_cast<size_t>(index)] : nullptr;
}

int32_t TSlides::Add(TSlide* slide) {
  const int32_t index = GetCount();
  Insert(index, slide);
  return index;
}

TSlide* TSlides::AddNew() {
  TSlide* slide = Create<TSlide>();
  Add(slide);
  return slide;
}

void TSlides::Insert(int32_t index, TSlide* slide) {
  if (!slide) return;
  index = std::clamp(index, 0, GetCount());
  // The list takes over the slide, which Clear later frees.
  FSlides.insert(FSlides.begin() + index, slide);
  slide->FOwner = this;
  slide->FCachedStart = kStartNotComputed;
  if (slide->FSelected) ++FSelectedCount;
  Renumber(index, GetCount() - 1);
  InvalidateStartTimes(index + 1);
  // Effects are looked up by slide index, and the indexes have just shifted.
  if (FProject && FProject->EffectManager()) FProject->EffectManager()->ClearCache();
}

void TSlides::Exchange(int32_t a, int32_t b) {
  if (a == b || !GetItem(a) || !GetItem(b)) return;
  std::swap(FSlides[static_cast<size_t>(a)], FSlides[static_cast<size_t>(b)]);
  Renumber(std::min(a, b), std::max(a, b));
  // The slides between the two move in time as well when the durations differ, so everything from
  // the lower index on is invalidated.
  InvalidateStartTimes(std::min(a, b));
  if (FProject && FProject->EffectManager()) FProject->EffectManager()->ClearCache();
}

Ref<TTrackListAuto> TSlides::BuildLinkTable() {
  // Besides giving the count, this refreshes FStartTimes, which SetSlideComment reads after
  // building the table. The table gets its slide count and times first, then the links, then the
  // music items.
  const int32_t count = ComputeStartTimes();
  Ref<TTrackListAuto> table = MakeRef<TTrackListAuto>();
  table->SetSlideCount(count);
  table->SetSlideTimes(FStartTimes, count);
  for (int32_t i = 0; i < count; ++i) table->SetSlideLinks(i, GetItem(i)->GetLinkedAudio());
  if (FProject) table->Load(FProject->GetMusicObject(), false);
  return table;
}

void TSlides::Clear(bool silent, bool removeLinkedAudio) {
  ComputeStartTimes();
  if (removeLinkedAudio && FProject) {
    Ref<TTrackListAuto> table;
    bool entered = false;
    for (int32_t i = 0; i < GetCount(); ++i) {
      const std::u16string links = GetItem(i)->GetLinkedAudio();
      if (links.empty()) continue;
      if (!table) {
        table = MakeRef<TTrackListAuto>();
        table->SetSlideCount(GetCount());
        table->SetSlideTimes(FStartTimes, GetCount());
      }
      // The call stands on the left of || so that it runs for every slide with links; the other
      // way round, the first success would skip the rest.
      entered = table->SetSlideLinks(i, links) || entered;
    }
    if (entered) {
      TIniObject* music = FProject->GetMusicObject();
      table->Load(music, false);
      if (table->RemoveLinkedItems(true) > 0) {
        table->Save(music);
        if (FProject->Undo()) FProject->Undo()->MarkMain();
      }
    }
  }
  // The list is emptied and each slide loses its owner before being freed, so code running during
  // the teardown finds no half-destroyed slides in it.
  std::vector<TSlide*> slides = std::move(FSlides);
  FSlides.clear();
  for (TSlide* slide : slides) {
    slide->FOwner = nullptr;
    slide->Free();
  }
  FSelectedCount = 0;
  if (!silent && OnCleared) OnCleared(this);
}

int32_t TSlides::GetCurrent() {
  // The index is corrected on reading, so it may be stale after slides were cleared. An empty list
  // gives -1, and once slides exist again that becomes 0.
  FCurrent = GetCount() == 0 ? -1 : std::clamp(FCurrent, 0, GetCount() - 1);
  return FCurrent;
}

void TSlides::SetCurrent(int32_t index, bool select) {
  if (GetCount() == 0) return;
  index = std::clamp(index, 0, GetCount() - 1);
  // Selecting the current slide again returns here, and other selected slides then stay selected.
  // If it is current but not selected, the code goes on.
  if (index == FCurrent && GetItem(index)->IsSelected()) return;
  FCurrent = index;
  if (select)
    for (TSlide* s : FSlides) s->SetSelected(false);
  // With select set, listeners hear of the new current slide while nothing is selected; its own
  // selection event follows.
  if (FProject) FProject->Notify(kCurrentSlideEvent, FProject);
  if (select) GetItem(index)->SetSelected(true);
}

bool TSlides::SelectAll(bool state) {
  if (GetCount() == 0) return false;
  for (TSlide* s : FSlides) s->SetSelected(state);
  return true;
}

int32_t TSlides::GetTransitionTime(int32_t index, bool noWrap) {
  if (index < 0 || GetCount() == 0) return 0;
  if (index >= GetCount()) {
    if (noWrap || !FProject || !FProject->Tree()) return 0;
    // The index just past the end means the transition that follows the last slide: in a repeating
    // show of three slides, index 3 gives the time of slide 0. A missing option reads as "Close"
    // and gives 0.
    const std::u16string repeat = FProject->Tree()->ReadString(u"Main", u"opt_repeat", u"Close");
    return UnicodeSameText(repeat, u"repeat") ? GetItem(0)->GetTransitionTime() : 0;
  }
  return GetItem(index)->GetTransitionTime();
}

int32_t TSlides::ComputeStartTimes() {
  const int32_t count = GetCount();
  // One entry more than there are slides: durations 3000 and 4000 give 0, 3000, 7000, the last
  // being the total.
  FStartTimes.assign(static_cast<size_t>(count) + 1, 0);
  int64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    FStartTimes[static_cast<size_t>(i)] = Clamp32(sum);
    sum += GetItem(i)->GetDuration();
  }
  FStartTimes[static_cast<size_t>(count)] = Clamp32(sum);
  return count;
}

void TSlides::InvalidateStartTimes(int32_t from) {
  // Goes to the end of the list, because GetStartTime trusts the nearest cached start before a
  // slide.
  for (int32_t i = std::max(0, from); i < GetCount(); ++i) GetItem(i)->FCachedStart = kStartNotComputed;
}

void TSlides::Renumber(int32_t from, int32_t to) {
  from = std::max(0, from);
  to = std::min(to, GetCount() - 1);
  for (int32_t i = from; i <= to; ++i) GetItem(i)->FIndex = i;
}

bool TSlides::GetSlideComment(int32_t index, std::u16string& fileName, std::u16string& guid, int32_t& duration) {
  fileName.clear();
  guid.clear();
  duration = 0;
  if (!GetItem(index)) return false;
  Ref<TTrackListAuto> table = BuildLinkTable();
  TTrackFileList* track = nullptr;
  if (!table->GetCommentsTrack(track, false)) return false;
  for (const TTrackFile& item : track->Items)
    if (item.SlideIndex == index) {
      fileName = item.FileName;
      guid = item.GUID;
      duration = item.Duration;
      break;
    }
  // True means that a comments track exists; a slide without a comment on it leaves the outputs
  // empty and 0.
  return true;
}

bool TSlides::SetSlideComment(int32_t index, const std::u16string& fileName, int32_t duration, bool reset, bool mark) {
  TSlide* slide = GetItem(index);
  if (!slide || !FProject) return false;
  Ref<TTrackListAuto> table = BuildLinkTable();
  const int32_t slideStart = FStartTimes[static_cast<size_t>(index)];
  // Puts an item at the slide's start with full volume and without fades, pauses or crossing,
  // whatever it held before.
  auto placeAnew = [&](TTrackFile& item) {
    item.Start = slideStart;
    item.StartTime = 0;
    item.FadeIn = item.FadeOut = 0;
    item.CrossMode = item.Cross = item.Pause = 0;
    item.Volume = 100;
    item.VolumeParams.clear();
    item.SlideIndex = index;
  };
  TTrackFileList* track = nullptr;
  table->GetCommentsTrack(track, false);
  bool added = false, deleted = false, placed = false;
  int32_t linked = -1;
  if (track)
    for (int32_t i = 0; i < track->Count() && linked < 0; ++i)
      if (track->Items[static_cast<size_t>(i)].SlideIndex == index) linked = i;
  if (linked >= 0) {
    if (fileName.empty()) {
      track->DeleteItem(linked);
      deleted = true;
    } else {
      TTrackFile& item = track->Items[static_cast<size_t>(linked)];
      if (reset) placeAnew(item);
      item.FileName = fileName;
      item.Duration = duration;
      // The position is used before the sort below, which may move the item; neither linked nor
      // item may be used after it.
      table->RenewItemGuid(track, linked);
      if (reset) track->SortItems();
      placed = true;
    }
  } else if (!fileName.empty()) {
    // A comments track is created only when there is a comment to put on it.
    if (!track) table->GetCommentsTrack(track, true);
    TTrackFile item;
    placeAnew(item);
    item.FileName = fileName;
    item.Duration = duration;
    table->AddLinkedItem(track, item, index, true, true);
    track->SortItems();
    added = placed = true;
  }
  if (placed) {
    slide->SetLinkedAudio(table->GetSlideLinks(index));
    if (mark && FProject->Undo()) FProject->Undo()->MarkSlide(index);
  }
  // Removing a comment that was not there changes nothing, so the music object is not rewritten
  // and no undo mark is set.
  if (!fileName.empty() || deleted) {
    table->Save(FProject->GetMusicObject());
    if (FProject->Undo()) FProject->Undo()->MarkMain();
  }
  // Replacing the file of an existing comment returns false; only adding or deleting returns true.
  return added || deleted;
}

void TSlides::BindToTree(TIniFile* tree) {
  if (!tree) return;
  const int32_t count = ProjectSlideCount(tree);
  // Surplus slides are not trimmed one by one: all go and are created anew. Otherwise the existing
  // objects are reused and keep their selection.
  if (GetCount() > count) Clear(true, false);
  for (int32_t i = 0; i < count; ++i) {
    TSlide* slide = GetItem(i);
    if (!slide) slide = AddNew();
    slide->SetSection(tree->GetSection(u"Slide" + IntToText(i + 1)));
  }
  // The stored values are end times: 3000 and 7000 become durations 3000 and 4000. Sections are
  // bound for all slides first, since SetDuration may ask for the transition times of this slide
  // and the next.
  int64_t previous = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t end = tree->ReadInteger(u"Times", u"opt_synchpos" + IntToText(i + 1), 0);
    GetItem(i)->SetDuration(Clamp32(end - previous));
    previous = end;
  }
}

void TSlides::StoreTimes(TIniFile* tree) {
  if (!tree) return;
  TIniList* times = tree->GetSection(u"Times");
  TIniItem* idItem = times->FindValue(u"undoid");
  // The id is copied and its presence noted before Clear removes the item; idItem must not be used
  // afterwards.
  const TByteString id = TIniItem::GetValue(idItem);
  const bool hadId = idItem != nullptr;
  times->Clear();
  const int32_t count = ComputeStartTimes();
  // The start of slide k, counted from 0, is the end of the k slides before it, so 3000 goes to
  // "opt_synchpos1". The total follows under the last number, which is the form BindToTree reads.
  for (int32_t k = 1; k < count; ++k)
    times->GetValue(u"opt_synchpos" + IntToText(k))->SetInteger(FStartTimes[static_cast<size_t>(k)]);
  if (count > 0) times->GetValue(u"opt_synchpos" + IntToText(count))->SetInteger(FStartTimes[static_cast<size_t>(count)]);
  times->GetValue(u"opt_slidescount")->SetInteger(count);
  if (hadId) times->GetValue(u"undoid")->SetValue(id);
}

}  // namespace qv

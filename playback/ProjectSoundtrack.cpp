/*
 * Supplies project sound in two ways. BuildProjectSoundtrack has the project parsed into tracks
 * and lays them into one composite source, which reports progress as it is read and opens its
 * items itself. CollectSlideClipAudio gathers the audio of the video objects on one slide, walking
 * the slide's object tree and then the sections of its custom effect objects. The Init and
 * Finalize functions install and remove that collector as a hook, and the slide sound reader in
 * the music source calls it directly.
 */
#include "playback/ProjectSoundtrack.h"

#include <algorithm>
#include <cmath>

#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "media/SpeedVideoSource.h"
#include "project/KroAudioParser.h"
#include "project/ObjectFilesScanner.h"
#include "scene/TreeUtils.h"

namespace qv {

const std::u16string LoadFromDiskPrefix = u"LoadFromDisk:";

TKroAudioSource::TKroAudioSource(double lengthMs, int32_t sampleRate)
    : TCompositeAudioSource(lengthMs, 0, sampleRate), FSampleRate(sampleRate) {
  // Replaces the item opener, so that composite descriptions and prefixed names are understood for
  // this source's items.
  ItemOpener = TItemOpener::Bind<&TKroAudioSource::OpenSoundtrackItem>(this);
}

int32_t TKroAudioSource::ReadData(void* buffer, int32_t count) {
  int32_t r = TCompositeAudioSource::ReadData(buffer, count);
  if (OnProgress) {
    bool cancel = false;
    auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); };
    // A failed read gives a negative r, which must not move the position back; the 64-bit values
    // are clamped to what the callback takes.
    OnProgress(this, clamp32(Position() + std::max(r, 0)), clamp32(Length()), cancel);
    // Cancelling turns the read into a failure, even though the buffer may have been filled.
    if (cancel) return -1;
  }
  return r;
}

TAudioSource* TKroAudioSource::OpenSoundtrackItem(const std::u16string& name, double offsetMs) {
  // A nested description gets the same opener, so its own items may be nested or prefixed as well.
  // If it cannot be built, the name is tried as a file.
  if (IsCompositeDescription(name))
    if (TCompositeAudioSource* nested = BuildCompositeSource(name, offsetMs, FSampleRate, ItemOpener)) return nested;
  // Without a show file accessor every name is a disk file; the prefix only says so.
  std::u16string file = name;
  if (file.compare(0, LoadFromDiskPrefix.size(), LoadFromDiskPrefix) == 0) file.erase(0, LoadFromDiskPrefix.size());
  return OpenAudioFile(file, offsetMs);
}

TKroAudioSource* BuildProjectSoundtrack(TIniFile* project, int32_t sampleRate, TKROEffectManager* effects,
                                        std::vector<TLeftOutSound>* leftOut) {
  Ref<TKroAudioParser> parser = MakeRef<TKroAudioParser>();
  parser->Init(project, effects);
  parser->Parse();
  // Filled before the empty check, so the caller learns what was left out even when there is no
  // soundtrack and the result is null.
  if (leftOut) *leftOut = parser->LeftOut();
  if (parser->Count() == 0) return nullptr;
  auto* source = Create<TKroAudioSource>(static_cast<double>(parser->ShowDuration()), sampleRate);
  for (int32_t i = 0; i < parser->Count(); ++i) {
    const TKroAudioTrack& t = parser->GetTrack(i);
    source->AddItem(t.FileName, t.Start, 0, t.Duration);
  }
  return source;
}

namespace {

int32_t Round(double v) { return static_cast<int32_t>(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0)); }

bool IsType(const TIniObject* obj, const char16_t* type) { return UnicodeSameText(obj->GetString(), type); }

void ExamineVideo(TIniFile* project, double slideStart, double slideLength, TIniObject* video, TIniList* clips,
                  TExtraMusicItemArray& items, std::vector<std::u16string>& doneGuids) {
  std::u16string guid = TIniItem::GetString(video->FindValue(u"ClipGUID"));
  TIniList* clip = !guid.empty() ? FindVideoClipObject(clips, guid) : nullptr;
  // A video that refers to a known clip takes its settings from that shared clip; one without a
  // GUID, or whose clip is not found, uses its own.
  TIniList* from = clip ? clip : video;
  if (TIniItem::GetBool(from->FindValue(u"Mute"), false)) return;
  // Video at a changed speed gives no sound here.
  if (TIniItem::GetFloat(from->FindValue(u"FPSMultiplier"), 1.0) != 1.0) return;
  if (clip) {
    if (slideStart > VideoSlideStart(project, guid)) return;  // the clip sounds where first shown
    // GUIDs name their clip in any case (as the clip lookup does).
    if (std::any_of(doneGuids.begin(), doneGuids.end(),
                    [&](const std::u16string& done) { return UnicodeSameText(done, guid); }))
      return;
  }
  double start = TIniItem::GetFloat(from->FindValue(u"StartKROTime"), 0);
  double duration = TIniItem::GetFloat(from->FindValue(u"Duration"), 0);
  // A clip keeps its whole duration, as it can go on over several slides, while a plain video is
  // cut at its slide's end: starting at 2000 with duration 10000 in a slide of 8000 it gets 6000.
  double length = clip ? duration : std::min(duration, slideLength - start);
  std::u16string file = TIniItem::GetString(from->FindValue(u"FileName"));
  std::u16string modified = ApplyPathModifiersHook(file);
  // The modified path counts just when that file exists; otherwise the stored one stays.
  if (FileExists(modified)) file = modified;
  double volume = TIniItem::GetFloat(from->FindValue(u"Volume"), 100) * 0.01;
  if (volume == 0 || LowerCase(ExtractFileExt(file)) == u".gif") return;
  // Added after the extension test and the path lookup, which need the bare name;
  // OpenSoundtrackItem removes it again.
  if (TIniItem::GetBool(from->FindValue(u"LoadFromDisk"), false)) file = LoadFromDiskPrefix + file;
  TExtraMusicItem piece;
  piece.FileName = file;
  piece.Position = Round(start);
  piece.BeginTime = Round(TIniItem::GetFloat(from->FindValue(u"StartVideoTime"), 0));
  piece.Duration = Round(length);
  piece.Volume = static_cast<float>(volume);
  piece.Reverse = TIniItem::GetBool(from->FindValue(u"Reverse"), false);
  items.push_back(piece);
  // Recorded once the piece is really added, so a second video with the same clip on this slide
  // adds nothing.
  if (clip) doneGuids.push_back(guid);
}

void CollectAt(TIniFile* project, double slideStart, double slideLength, TIniList* parent, TIniList* clips,
               TExtraMusicItemArray& items, std::vector<std::u16string>& doneGuids, int32_t depth) {
  // The depth limit bounds the recursion on deeply nested trees, and a null parent simply yields
  // nothing.
  if (!parent || depth > kMaxIniDepth) return;
  for (TIniObject* obj = parent->GetFirstObject(); obj; obj = parent->GetNextObject(obj)) {
    // Key points are passed over with all that is below them. A video's own children are still
    // searched.
    if (IsType(obj, u"KeyPoint")) continue;
    if (IsType(obj, u"Video")) ExamineVideo(project, slideStart, slideLength, obj, clips, items, doneGuids);
    CollectAt(project, slideStart, slideLength, obj, clips, items, doneGuids, depth + 1);
  }
}

}  // namespace

void CollectObjectClipAudio(TIniFile* project, double slideStart, double slideLength, TIniList* parent,
                            TIniList* clips, TExtraMusicItemArray& items, std::vector<std::u16string>& doneGuids) {
  CollectAt(project, slideStart, slideLength, parent, clips, items, doneGuids, 0);
}

void CollectSlideClipAudio(TExtraMusicItemArray& items, TIniFile* project, TKROEffectManager* effects,
                           TIniList* slideSection, int32_t listIndex, int32_t slideNumber) {
  items.clear();
  // Shared by the slide section and the effect sections below, so a clip that appears in both
  // sounds once.
  std::vector<std::u16string> done;
  if (!project) return;
  TIniList* main = project->FindSection(u"Main");
  TIniList* times = project->FindSection(u"Times");
  TIniList* clips = project->FindSection(u"Tracks");
  // Slide numbers count from 1 and each position is the end of its slide: slide 3 runs from
  // position 2 to position 3, and slide 1 starts at 0.
  double slideStart =
      slideNumber <= 1 ? 0 : TIniItem::GetFloat(TIniList::FindIndexedValue(times, u"opt_synchpos", slideNumber - 1), 0);
  double transition = 0;
  const TTransitionQueryHooks& t = TransitionQueryHooks;
  int32_t count = effects && t.Count ? t.Count(effects, listIndex) : 0;
  if (effects && t.Duration) {
    // The slide stays visible during the transition into the next one, whose 0-based index equals
    // this slide's number. The last slide of a repeating show leads into slide 0.
    if (slideNumber < count)
      transition = t.Duration(effects, listIndex, slideNumber);
    else if (UnicodeSameText(TIniList::ReadString(main, u"opt_repeat", u""), u"repeat"))
      transition = t.Duration(effects, listIndex, 0);
  }
  // A missing end position leaves the slide practically without limit.
  double slideEnd = TIniItem::GetInteger(TIniList::FindIndexedValue(times, u"opt_synchpos", slideNumber), INT32_MAX);
  // A slide from 4000 to 9000 with a following transition of 1500 gives its videos 6500 ms.
  double slideLength = (slideEnd - slideStart) + transition;
  CollectObjectClipAudio(project, slideStart, slideLength, slideSection, clips, items, done);
  std::vector<std::u16string> sections;
  double effectDuration = 0;
  if (effects && t.CustomObjects && t.CustomObjects(effects, listIndex, slideNumber - 1, sections, effectDuration))
    for (const std::u16string& name : sections)
      if (TIniList* section = project->FindSection(u"effect_" + name))
        CollectObjectClipAudio(project, slideStart, effectDuration, section, clips, items, done);
}

void InitProjectSoundtrack() { SlideClipAudioHook = &CollectSlideClipAudio; }

void FinalizeProjectSoundtrack() {
  // Clears the hook just when it is still this collector, so one installed by others in the
  // meantime stays.
  if (SlideClipAudioHook == &CollectSlideClipAudio) SlideClipAudioHook = nullptr;
}

}  // namespace qv

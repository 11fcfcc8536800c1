/*
 * Reads and edits the object tree of a show, where an object's value is its type and its keys and
 * child objects hang below it. Most functions rest on two loops: Walk goes through one tree depth
 * first, and ForEachSlide goes through the numbered slide sections; the lambdas gather results in
 * captured locals and answer true to stop. Videos may point by ClipGUID to a shared clip in the
 * Tracks section, and several functions then take the file name or settings from the clip.
 * CleanClipStore keeps the clips' links back to their videos up to date.
 */
#include "scene/TreeUtils.h"

#include <algorithm>
#include <unordered_map>

#include "core/Paths.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "imaging/Image.h"
#include "imaging/ImageTags.h"
#include "media/SpeedVideoSource.h"

namespace qv {

namespace {

// A null object has no type, so results of failed lookups can be passed in directly.
bool TypeIs(const TIniList* obj, const char16_t* type) { return obj && obj->Value().CompareWideText(type) == 0; }

TIniObject* FirstChildOfType(const TIniList* list, const char16_t* type) {
  if (!list) return nullptr;
  for (TIniObject* o = list->GetFirstObject(); o; o = list->GetNextObject(o))
    if (TypeIs(o, type)) return o;
  return nullptr;
}

// Depth first, each object before its children; f answers true to stop the walk.
template <class F>
bool Walk(const TIniList* tree, bool skipKeyPoints, F&& f) {
  if (!tree) return false;
  // The next object is asked for after f has run on o, so f must leave o in its list; changing its
  // keys or name is fine.
  for (TIniObject* o = tree->GetFirstObject(); o; o = tree->GetNextObject(o)) {
    // Leaves out the key point together with everything below it.
    if (skipKeyPoints && TypeIs(o, u"KeyPoint")) continue;
    if (f(o)) return true;
    if (Walk(o, skipKeyPoints, f)) return true;
  }
  return false;
}

std::u16string SlideName(int32_t n) { return u"Slide" + IntToText(n); }

// Slide sections 1, 2, ... while they exist.
template <class F>
void ForEachSlide(const TIniFile* project, F&& f) {
  if (!project) return;
  // The first missing number ends the loop: with Slide1, Slide2 and Slide4 only the first two are
  // visited.
  for (int32_t n = 1;; ++n) {
    TIniList* slide = project->FindSection(SlideName(n));
    if (!slide) return;
    if (f(slide, n)) return;
  }
}

std::u16string ReadKey(const TIniList* obj, const char16_t* key) { return TIniList::ReadString(obj, key, u""); }

std::u16string NewGuidText() {
  TGUID guid;
  CreateGuid(guid);
  return GuidToText(guid);
}

bool HasExtension(const std::u16string& name, const char16_t* ext) { return LowerCase(ExtractFileExt(name)) == ext; }

}  // namespace

// ---- Lookups

TIniObject* GetSlideRootObject(TIniList* slideSection) {
  // Creates the root when there is none, so a lookup can change the tree; the result is null only
  // for a null section.
  if (!slideSection) return nullptr;
  if (TIniObject* root = FirstChildOfType(slideSection, u"Root")) return root;
  return Create<TIniObject>(slideSection, u"Container", u"Root");
}

TIniObject* FindMusicObject(const TIniList* list) { return FirstChildOfType(list, u"Music"); }

// Returns the first video in walk order, with those inside key points included, or null.
TIniObject* FindVideoObject(const TIniList* tree) {
  TIniObject* found = nullptr;
  Walk(tree, false, [&](TIniObject* o) {
    if (!TypeIs(o, u"Video")) return false;
    found = o;
    return true;
  });
  return found;
}

TIniObject* FindEffectObject(TIniList* section, bool create) {
  if (TIniObject* effect = FirstChildOfType(section, u"AnEffect")) return effect;
  // A missing effect is made only on request, and then starts with the default reference and index
  // 0.
  if (!create || !section) return nullptr;
  TIniObject* effect = Create<TIniObject>(section, u"TheEffect", u"AnEffect");
  effect->WriteString(u"ref", u"default");
  effect->WriteString(u"stdidx", u"0");
  return effect;
}

TIniList* FindEffectSection(const TIniFile* project, const std::u16string& name) {
  return TIniFile::FindSection(project, u"effect_" + name);
}

bool FindValueItem(const TIniList* list, const std::u16string& key, TIniItem*& item) {
  item = TIniList::FindValue(list, key);
  return item != nullptr;
}

// Only the first video of each slide is looked at; if its name is empty the search moves on to the
// next slide.
std::u16string FirstVideoFileName(const TIniFile* project) {
  std::u16string name;
  ForEachSlide(project, [&](TIniList* slide, int32_t) {
    name = ReadKey(FindVideoObject(slide), u"FileName");
    return !name.empty();
  });
  return name;
}

// Goes through the section names instead of counting up, so gaps in the numbering do not hide
// later slides.
int32_t HighestSlideSection(const TIniFile* project) {
  if (!project || !project->Sections()) return 0;
  int32_t highest = 0;
  TSectionList* sections = project->Sections();
  for (int32_t i = 0; i < TObjectList::GetCount(sections); ++i) {
    const std::u16string& name = sections->GetSection(i)->GetName();
    // "Slide" and at most 9 digits without a leading zero: the name of slide n.
    if (name.size() < 6 || name.size() > 14 || !UnicodeSameText(name.substr(0, 5), u"Slide") || name[5] == u'0')
      continue;
    // With at most nine digits n cannot exceed 999999999, so it fits an int32_t.
    int32_t n = 0;
    bool digits = true;
    for (size_t k = 5; k < name.size() && digits; ++k) {
      digits = name[k] >= u'0' && name[k] <= u'9';
      n = n * 10 + (name[k] - u'0');
    }
    if (digits) highest = std::max(highest, n);
  }
  return highest;
}

// The stored count is an upper limit, not proof that the slides exist: a count of 10 with Slide7
// as the highest section gives 7. A missing or negative count gives 0.
int32_t ProjectSlideCount(const TIniFile* project) {
  if (!project) return 0;
  const int32_t stored = project->ReadInteger(u"Times", u"opt_slidescount", 0);
  if (stored <= 0) return 0;
  // The usual case: the last slide named by the count is there.
  if (project->FindSection(SlideName(stored))) return stored;
  return std::min(stored, HighestSlideSection(project));
}

std::vector<std::u16string> ProjectVideoFileNames(const TIniFile* project) {
  std::vector<std::u16string> names;
  ForEachSlide(project, [&](TIniList* slide, int32_t) {
    Walk(slide, true, [&](TIniObject* o) {
      if (!TypeIs(o, u"Video")) return false;
      std::u16string name = ReadKey(o, u"FileName");
      // Keeps the order of first appearance; names that differ only in case count as different.
      if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      return false;
    });
    return false;
  });
  return names;
}

// ---- Indexed images

void CollectIndexedImages(const TIniList* tree, const TIniList* clipStore, std::vector<TIniObjectWrapper>& list,
                          int32_t& minimumIndex) {
  // Stays at INT32_MAX when the tree holds no indexed image.
  minimumIndex = INT32_MAX;
  Walk(tree, true, [&](TIniObject* o) {
    const bool image = TypeIs(o, u"Image"), video = TypeIs(o, u"Video");
    if (!image && !video) return false;
    const int32_t index = TIniItem::GetInteger(o->FindValue(u"ImageIndex"), kNoImageIndex);
    // Only objects with an index take part; the others never reach the list.
    if (index == kNoImageIndex) return false;
    TIniObjectWrapper entry;
    entry.Object = o;
    entry.ImageIndex = index;
    if (image) {
      entry.FileName = ReadKey(o, u"ImageName");
    } else {
      std::u16string guid = ReadKey(o, u"ClipGUID");
      entry.Clip = guid.empty() ? nullptr : FindVideoClipObject(clipStore, guid);
      // When the video has no clip, or its clip is not in the store, its own file name is used.
      entry.FileName = ReadKey(entry.Clip ? entry.Clip : o, u"FileName");
    }
    list.push_back(entry);
    minimumIndex = std::min(minimumIndex, index);
    return false;
  });
}

// The main image is the one with the lowest index, so with indexes 3, 1 and 2 the object with
// index 1 gives the name. Without indexed images the name ends up empty.
void MainImageName(std::u16string& name, const TIniList* tree, const TIniList* clipStore) {
  name.clear();
  std::vector<TIniObjectWrapper> list;
  int32_t lowest;
  CollectIndexedImages(tree, clipStore, list, lowest);
  for (const TIniObjectWrapper& e : list)
    if (e.ImageIndex == lowest) name = e.FileName;  // of equal ones, the last
}

// With a callback every match is reported and the result is null; without one the last match is
// returned. The entries live in a local list, so a callback must copy whatever it wants to keep.
TIniList* FindIndexedImage(const TIniList* tree, int32_t index, TIndexedImageCallback callback, void* data) {
  std::vector<TIniObjectWrapper> list;
  int32_t lowest;
  CollectIndexedImages(tree, nullptr, list, lowest);
  // A negative index stands for the lowest one present.
  if (index < 0) index = lowest;
  TIniList* found = nullptr;
  for (const TIniObjectWrapper& e : list) {
    if (e.ImageIndex != index) continue;
    if (callback)
      callback(data, e);
    else
      found = e.Object;
  }
  return callback ? nullptr : found;
}

// ---- File scanning

void TKroFileScanner::ScanObjects(TIniList* tree, const TIniList* clipStore, bool withDiskFlags) {
  // Key points are walked here too, unlike in the image and clip functions, so files named inside
  // them are reported as well.
  Walk(tree, false, [&](TIniObject* o) {
    // ImageName goes first: an object that has this key is not checked for a FileName.
    if (TIniItem* image = o->FindValue(u"ImageName")) {
      if (TypeIs(o, u"Text")) {
        // A text object's image counts as a file only while Rasterize is 1.
        if (TIniItem::GetValue(o->FindValue(u"Rasterize")).View() == "1") ReportFile(o, image, false, false);
      } else {
        const std::u16string name = image->GetString();
        // Names with these prefixes are not reported as files; both prefixes are 13 characters
        // long, which is why one cut length serves for both.
        const bool generated = UnicodeSameText(name.substr(0, 13), u"PresetedMask:") ||
                               UnicodeSameText(name.substr(0, 13), u"TextWithSize:");
        if (!generated && TIniItem::GetInteger(o->FindValue(u"ReplaceWithEffectBuffer"), 0) == 0)
          ReportFile(o, image, false, false);
      }
    } else if (TIniItem* file = o->FindValue(u"FileName")) {
      if (TypeIs(o, u"TMusicItem")) {
        ReportFile(o, file, false, false);
      } else if (TypeIs(o, u"Video")) {
        const std::u16string guid = ReadKey(o, u"ClipGUID");
        if (guid.empty()) {
          ReportFile(o, file, withDiskFlags && TIniItem::GetBool(o->FindValue(u"LoadFromDisk"), false), false);
        } else if (TIniList* clip = FindVideoClipObject(clipStore, guid)) {
          // The reported item belongs to the clip while the object is the video, so a new name
          // changes the clip for all its users. A video whose clip is not found reports nothing.
          if (TIniItem* clipFile = clip->FindValue(u"FileName")) {
            const bool disk = withDiskFlags && TIniItem::GetBool(clip->FindValue(u"LoadFromDisk"), false);
            ReportFile(o, clipFile, disk, !ReadKey(o, u"ImageIndex").empty());
          }
        }
      }
    }
    return false;
  });
}

void TKroFileScanner::ReportFile(TIniList* object, TIniItem* item, bool loadFromDisk, bool indexed) {
  if (!Report || !item) return;
  // The old name is kept apart, because the callback may change name and the title check below
  // needs both.
  const std::u16string old = item->GetString();
  std::u16string name = old;
  bool changed = false;
  Report(ReportData, this, object, name, changed, loadFromDisk, indexed);
  if (!changed) return;
  // An object still named after its file follows the change: "beach" with beach.jpg becomes "sea"
  // for sea.png. A name that differs from the file title is left alone.
  if (object && object->GetName() == FileTitle(old)) object->SetName(FileTitle(name));
  item->SetString(name);
}

// ---- Clip store

TIniList* ProjectTreeSection(void* project, const std::u16string& name) {
  // Has the form of a TSectionLookup whose data is a TIniFile, so a plain tree can be handed to
  // CleanClipStore.
  return TIniFile::FindSection(static_cast<TIniFile*>(project), name);
}

// Works in three steps: list the clips of Tracks, walk the slides to find which videos use them,
// then give each clip a MasterID and the slide index of that video. The lookup hides where the
// sections are kept; it must return null after the last slide, since that ends the slide loop. The
// result tells whether something was written that needs saving.
bool CleanClipStore(TSectionLookup lookup, void* data) {
  struct TClip {
    TIniList* Object;
    std::u16string FirstUser, Master;
  };
  struct TVideo {
    TIniList* Object;
    int32_t SlideIndex;
  };
  std::vector<TClip> clips;
  std::unordered_map<std::u16string, size_t> clipIndex;
  std::vector<TVideo> videos;
  std::unordered_map<std::u16string, size_t> videoIndex;

  TIniList* tracks = lookup(data, u"Tracks");
  if (tracks)
    for (TIniObject* o = tracks->GetFirstObject(); o; o = tracks->GetNextObject(o)) {
      if (!TypeIs(o, u"VideoClip")) continue;
      // Maps hold positions and not pointers, since the vectors move their elements as they grow.
      // For a repeated GUID emplace keeps the first entry.
      clipIndex.emplace(ReadKey(o, u"ClipGUID"), clips.size());
      clips.push_back({o, {}, {}});
    }
  // Without clips there is nothing to link, so the slides are not walked.
  if (clips.empty()) return false;

  for (int32_t n = 1;; ++n) {
    TIniList* slide = lookup(data, SlideName(n));
    if (!slide) break;
    Walk(slide, true, [&](TIniObject* o) {
      if (!TypeIs(o, u"Video")) return false;
      const std::u16string guid = ReadKey(o, u"GUID");
      videoIndex.emplace(guid, videos.size());
      // Section names count from 1, the stored slide index from 0: a video in Slide3 gets 2.
      videos.push_back({o, n - 1});
      auto c = clipIndex.find(ReadKey(o, u"ClipGUID"));
      if (c != clipIndex.end()) {
        TClip& clip = clips[c->second];
        // Remembers the first user that has a GUID, as a fallback for clips without a flagged
        // master.
        if (clip.FirstUser.empty()) clip.FirstUser = guid;
        // The first video flagged as master wins; later ones are ignored.
        if (clip.Master.empty() && TIniItem::GetValue(o->FindValue(u"Master")).View() == "1") clip.Master = guid;
      }
      return false;
    });
  }

  bool changed = false;
  // The pointers returned stay valid because videos no longer grows at this point.
  auto videoOf = [&](const std::u16string& guid) -> const TVideo* {
    auto it = videoIndex.find(guid);
    return it == videoIndex.end() ? nullptr : &videos[it->second];
  };
  for (TClip& clip : clips) {
    const TVideo* v = nullptr;
    // The master is chosen in order: a flagged video, then the stored MasterID, then the first
    // user.
    if (!clip.Master.empty()) {
      clip.Object->WriteString(u"MasterID", clip.Master);
      v = videoOf(clip.Master);
      // Counts as a change even when the same MasterID was already stored.
      changed = true;
    } else {
      const TVideo* stored = videoOf(ReadKey(clip.Object, u"MasterID"));
      // The stored master is kept only while that video still exists and still uses this clip; it
      // may have been switched to another.
      if (stored && ReadKey(stored->Object, u"ClipGUID") == ReadKey(clip.Object, u"ClipGUID")) {
        v = stored;
      } else if (!clip.FirstUser.empty()) {
        clip.Object->WriteString(u"MasterID", clip.FirstUser);
        v = videoOf(clip.FirstUser);
        changed = true;
      }
    }
    // A clip without a usable video keeps its old keys.
    if (!v) continue;
    // Read before the new value is written, or the comparison would always find them equal. An
    // unset index reads as 0, so a master on the first slide is no change here.
    const int32_t stored = TIniItem::GetInteger(clip.Object->FindValue(u"StartSlideIdx"), 0);
    clip.Object->GetValue(u"StartSlideIdx")->SetInteger(v->SlideIndex);
    if (stored != v->SlideIndex) changed = true;
  }
  return changed;
}

// ---- Questions

bool ObjectTreeHasVideo(const TIniList* tree, const std::u16string& clipGuid, bool countHeavyImages) {
  // The blanks around each extension make the search match whole words, so "if" is not found
  // inside "tif".
  static const std::u16string kHeavy = u" tif tiff webp ";
  return Walk(tree, true, [&](TIniObject* o) {
    // An empty clipGuid accepts any video; otherwise only a video using that clip ends the walk.
    if (TypeIs(o, u"Video")) return clipGuid.empty() || UnicodeSameText(ReadKey(o, u"ClipGUID"), clipGuid);
    if (countHeavyImages && TypeIs(o, u"Image")) {
      std::u16string ext = LowerCase(ExtractFileExt(ReadKey(o, u"ImageName")));
      if (ext.size() > 1 && kHeavy.find(u" " + ext.substr(1) + u" ") != std::u16string::npos) return true;
    }
    return false;
  });
}

// Gives the start of the first slide that shows the clip, or -1 when there is none or the Main or
// Times section is missing.
double VideoSlideStart(const TIniFile* project, const std::u16string& clipGuid) {
  if (!project || !project->FindSection(u"Main")) return -1;
  TIniList* times = project->FindSection(u"Times");
  if (!times) return -1;
  const int32_t count = ProjectSlideCount(project);
  for (int32_t n = 1; n <= count; ++n) {
    TIniList* slide = project->FindSection(SlideName(n));
    if (!slide || !ObjectTreeHasVideo(slide, clipGuid, false)) continue;
    if (n == 1) return 0;
    // A slide starts where the one before it ends, so Slide3 reads opt_synchpos2; Slide1 has no
    // such key and starts at 0.
    return TIniItem::GetFloat(times->FindValue(u"opt_synchpos" + IntToText(n - 1)), 0);
  }
  return -1;
}

bool ObjectTreeHasSound(const TIniList* tree, const TIniList* clipStore) {
  return Walk(tree, false, [&](TIniObject* o) {
    if (!TypeIs(o, u"Video")) return false;
    // A GIF is treated as silent, whatever its settings say.
    if (HasExtension(ReadKey(o, u"FileName"), u".gif")) return false;
    const std::u16string guid = ReadKey(o, u"ClipGUID");
    TIniList* clip = guid.empty() ? nullptr : FindVideoClipObject(clipStore, guid);
    // Mute and speed come from the clip when there is one, so the video's own keys count only
    // without it.
    const TIniList* settings = clip ? clip : o;
    if (TIniItem::GetBool(settings->FindValue(u"Mute"), false)) return false;
    // Only a video at normal speed counts as having sound; a missing multiplier reads as 1.
    return TIniItem::GetFloat(settings->FindValue(u"FPSMultiplier"), 1) == 1;
  });
}

bool ProjectHasVideoSound(TIniFile* project) {
  if (!project) return false;
  TIniList* tracks = project->FindSection(u"Tracks");
  bool sound = false;
  // The assignment is intended: it keeps the answer for after the loop and also stops the loop at
  // the first slide with sound.
  ForEachSlide(project, [&](TIniList* slide, int32_t) { return sound = ObjectTreeHasSound(slide, tracks); });
  if (sound) return true;
  TIniList* main = project->GetSection(u"Main");
  TIniObject* effects = FirstChildOfType(main, u"AnEffect");
  if (!effects) return false;
  for (TIniObject* e = effects->GetFirstObject(); e; e = effects->GetNextObject(e)) {
    if (!TypeIs(e, u"custom")) continue;
    // Custom effects name their slides in slide_1, slide_2 and so on; each value leads to an
    // "effect_" section, which is searched like a slide. The first missing key ends the list.
    for (int32_t n = 1;; ++n) {
      TIniItem* value = e->FindValue(u"slide_" + IntToText(n));
      if (!value) break;
      if (ObjectTreeHasSound(project->FindSection(u"effect_" + value->GetString()), tracks)) return true;
    }
  }
  return false;
}

// True as soon as one item could be heard: its track is not muted, its file exists, and its
// duration and volume are above zero.
bool ProjectHasMusic(TIniFile* project) {
  if (!project) return false;
  TIniObject* music = FindMusicObject(project->GetSection(u"Main"));
  if (!music) return false;
  for (TIniObject* track = music->GetFirstObject(); track; track = music->GetNextObject(track)) {
    if (!TypeIs(track, u"TMusicTrack")) continue;
    if (track->GetValue(u"IsMute")->GetBool(false)) continue;
    for (TIniObject* item = track->GetFirstObject(); item; item = track->GetNextObject(item)) {
      if (!TypeIs(item, u"TMusicItem")) continue;
      if (!FileExists(ReadKey(item, u"FileName"))) continue;
      // The defaults differ on purpose of the test: a missing duration reads as 0 and rules the
      // item out, while a missing volume reads as 100 and lets it pass.
      if (TIniItem::GetFloat(item->FindValue(u"Duration"), 0) <= 0) continue;
      if (TIniItem::GetFloat(item->FindValue(u"Volume"), 100) <= 0) continue;
      return true;
    }
  }
  return false;
}

// Fills four parallel lists: entry i of the names, starts, ends and strengths belongs to the same
// video, so all must be added to together. The returned list is new on each call, even when it is
// empty.
TStringList* CollectStabilizedVideos(const TIniFile* project, std::vector<double>& starts,
                                     std::vector<double>& ends, std::vector<int32_t>& strengths) {
  auto* list = Create<TStringList>();
  starts.clear();
  ends.clear();
  strengths.clear();
  ForEachSlide(project, [&](TIniList* slide, int32_t) {
    Walk(slide, false, [&](TIniObject* o) {
      if (!TypeIs(o, u"Video") || TIniItem::GetValue(o->FindValue(u"DoStabilize")).View() != "1") return false;
      list->Add(ReadKey(o, u"FileName"));
      const double start = TIniItem::GetFloat(o->FindValue(u"StartVideoTime"), 0);
      starts.push_back(start);
      // The end is derived from the start: start 2 and duration 5 give 7.
      ends.push_back(start + TIniItem::GetFloat(o->FindValue(u"Duration"), 0));
      strengths.push_back(TIniItem::GetInteger(o->FindValue(u"StabilizeStrength"), 0));
      return false;
    });
    return false;
  });
  return list;
}

void EnsureGuids(TIniList* tree) {
  Walk(tree, false, [&](TIniObject* o) {
    TIniItem* guid = o->GetValue(u"GUID");
    // Existing GUIDs are kept, since other objects may refer to them; only empty ones are filled.
    if (guid->Value().IsEmpty()) guid->SetString(NewGuidText());
    return false;
  });
}

void EnsureMusicGuids(TIniFile* project) {
  // A missing Main section or music object passes through as null and ends in a walk that does
  // nothing.
  if (project) EnsureGuids(FindMusicObject(project->FindSection(u"Main")));
}

// ---- Conversions

void TKroSlideConverter::ConvertPictureToImage(TIniList* slideSection, bool keepSize) {
  // A missing ShowPic counts as shown; only an explicit false prevents the conversion.
  if (!slideSection || !slideSection->ReadBool(u"ShowPic", true)) return;
  const std::u16string picture = slideSection->ReadString(u"Picture", u"");
  if (picture.empty()) return;
  TIniObject* image = Create<TIniObject>(slideSection, u"Image1", u"Image");
  image->WriteString(u"GUID", NewGuidText());
  image->WriteString(u"ImageName", picture);
  image->WriteString(u"FitMode", keepSize ? u"None" : u"PlaceInto");
  // The new image also gets one key point, added as its child.
  Create<TIniObject>(image, u"KeyPoint1", u"KeyPoint");
}

void ConvertImageToVideo(TIniList* object, const std::u16string& fileName, int32_t durationMs) {
  if (!object) return;
  // The object is changed in place: its type becomes Video while its children and the keys not
  // handled below stay.
  object->SetValue(TByteString::FromBytes("Video"));
  object->WriteString(u"FileName", fileName);
  object->GetValue(u"Duration")->SetInteger(durationMs);
  object->WriteString(u"AutoRotate", u"1");
  // Replaces the picture's GUID, so references to the old one no longer lead to this object.
  object->WriteString(u"GUID", NewGuidText());
  for (const char16_t* key : {u"ImageName", u"MipLodBias", u"Filtering", u"Processing", u"AnimColumns", u"AnimRows",
                              u"AnimInterval", u"AnimRepCount", u"AnimOffset", u"AnimCount", u"IsMask"}) {
    // Repeats until the key is gone, which also clears duplicates. The item is detached first, so
    // the next search cannot find it again.
    while (TIniItem* item = object->FindValue(key)) {
      item->Detach();
      TRefObject::Release(item);
    }
  }
}

namespace {

// The lookup CleanClipStore uses for an open document: names like "Slide3" go to the document's
// own slide sections, all others to the project tree.
TIniList* DocumentSection(void* data, const std::u16string& name) {
  auto* project = static_cast<TClipStoreDocument*>(data);
  // A bare "slide" or one followed by other characters is no slide number and is looked up in the
  // tree.
  if (name.size() > 5 && LowerCase(name.substr(0, 5)) == u"slide" &&
      std::all_of(name.begin() + 5, name.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
    // Longer digit runs than any slide count are simply out of range.
    const std::u16string digits = name.substr(5);
    if (digits.size() > 9) return nullptr;
    const int32_t n = TextToIntDef(digits, 0);
    // Returning null past the count is what ends the slide loop in CleanClipStore. Slide3 asks for
    // section 2.
    if (n < 1 || n > project->GetSlideCount()) return nullptr;
    return project->GetSlideSection(n - 1);
  }
  TIniFile* tree = project->GetProjectTree();
  return tree ? tree->GetSection(name) : nullptr;
}

}  // namespace

bool CleanProjectClipStore(TClipStoreDocument* project) {
  if (!project) return false;
  const bool changed = CleanClipStore(&DocumentSection, project);
  // Tracks is marked only after a real change, as the clips there are what CleanClipStore writes
  // to.
  if (changed) project->MarkSectionChanged(u"Tracks");
  return changed;
}

bool SetGifAnimationKeys(TIniList* object, const std::u16string& fileName) {
  // On every false result the object is left as it was, because the keys are written only after
  // all checks.
  if (!object || LowerCase(ExtractFileExt(fileName)) != u".gif") return false;
  Ref<TImage> image;
  try {
    // The atlas form: every frame in a cell of its own, with the tag that describes them.
    TStream* stream = OpenReadStreamHook ? OpenReadStreamHook(fileName) : nullptr;
    if (stream) image = Ref<TImage>::Adopt(LoadImageFromStream(stream, fileName + u"|framesatlas", true));
  } catch (const std::exception&) {
    // A damaged picture simply has no animation.
  }
  TTilesTag* tag = FindTilesTag(image.Get());
  // A single frame is a still picture and needs no animation keys. The image is still null here
  // when the stream could not be opened or loading failed.
  if (!tag || tag->Count < 2) return false;
  object->GetValue(u"AnimColumns")->SetInteger(tag->Columns);
  object->GetValue(u"AnimRows")->SetInteger(tag->Rows);
  object->WriteString(u"AnimInterval", tag->Intervals.GetText());
  object->GetValue(u"AnimRepCount")->SetInteger(tag->RepeatCount);
  object->GetValue(u"AnimCount")->SetInteger(tag->Count);
  return true;
}

// Cuts at the last dot only: "trip.day1.jpg" gives "trip.day1".
std::u16string FileTitle(const std::u16string& path) {
  std::u16string name = ExtractFileName(path);
  const size_t dot = name.rfind(u'.');
  return dot == std::u16string::npos ? name : name.substr(0, dot);
}

std::u16string MakeIndexedText(int32_t index, const std::u16string& text) { return IntToText(index) + u":" + text; }

// Takes off the prefix MakeIndexedText adds; later colons stay, so "3:a:b" gives "a:b". Without a
// colon the result is not touched, and the caller's earlier value remains.
void TextAfterFirstColon(const std::u16string& text, std::u16string& result) {
  const size_t colon = text.find(u':');
  if (colon != std::u16string::npos) result = text.substr(colon + 1);
}

// The match is exact, including case; a text that is not in the table gives an empty result, not
// index 0.
void EndActionTextToIndex(std::u16string& result, const std::u16string& text, const char16_t* const* table,
                          int32_t count) {
  result.clear();
  if (text.empty()) return;
  for (int32_t i = 0; i < count; ++i)
    if (text == table[i]) {
      result = IntToText(i);
      return;
    }
}

void EndActionIndexToText(std::u16string& result, const std::u16string& indexText, const char16_t* const* table,
                          int32_t count) {
  // An empty table has no entry 0 to fall back on.
  if (count <= 0) {
    result.clear();
    return;
  }
  const int32_t i = TByteString::FromText(indexText).ToIntDef(0);
  // Unreadable text becomes 0 and an index out of range is replaced by 0, so both give the first
  // entry.
  result = table[i >= 0 && i < count ? i : 0];
}

}  // namespace qv

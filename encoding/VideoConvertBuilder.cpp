/*
 * Builds a conversion project from a list of clips and a preset: a slide section per clip, the end
 * time of each slide in "Times", and the output size in "Main". For each clip BuildProject reads
 * the media parameters, copies the preset's slide template, puts the clip into its placeholders
 * and applies the preset keys, and only then computes the slide's length. TThreadVCBuilder runs
 * the same build on a worker thread that holds one pending request at a time and posts each tree
 * under its request's id. ClipTimeAtShowTime goes the other way, from a time in a finished project
 * back to a time in the clip.
 */
#include "encoding/VideoConvertBuilder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/ByteString.h"
#include "core/Exceptions.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/FrameRenderer.h"
#include "encoding/ProgramData.h"
#include "legacy_import/TemplatePaths.h"
#include "media/OpenedClips.h"
#include "media/VideoSource.h"
#include "scene/TreeUtils.h"

namespace qv {

// When set, it replaces WriteQuickReference for every builder. It is also called on the worker
// thread of TThreadVCBuilder and is read without a lock, so set it before builds start.
TQuickTransitionHook QuickTransitionHook = nullptr;
// When empty, BuildProject writes the program's own version text instead.
std::u16string ConvertCreationTool;

namespace {

std::u16string NewGuidText() {
  TGUID guid;
  CreateGuid(guid);
  return GuidToText(guid);
}

// An object's type is its value, which is why MakeClipImage can change the type with SetValue.
bool IsType(const TIniList* object, const char16_t* type) {
  return object->Is<TIniObject>() && object->Value().CompareWideText(type) == 0;
}

// The mark is the exact text "1" in "ImageIndex". MakeClipImage leaves that key in place, so an
// object it turned into a picture is still found by a later SetClipFile.
bool IsClipPlaceholder(const TIniList* object) {
  if (!IsType(object, u"Image") && !IsType(object, u"Video")) return false;
  TIniItem* index = object->FindValue(u"ImageIndex");
  return index && index->GetString() == u"1";
}

// A list made beforehand, so callers can change the objects while they go through them.
std::vector<TIniObject*> ChildObjects(const TIniList* list) {
  std::vector<TIniObject*> objects;
  for (TIniObject* obj = list->GetFirstObject(); obj; obj = list->GetNextObject(obj)) objects.push_back(obj);
  return objects;
}

// Searches depth first, testing an object before its children; the first match wins, and null
// means there is none.
const TIniList* FindClipObject(const TIniList* list) {
  for (TIniObject* obj : ChildObjects(list)) {
    if (IsClipPlaceholder(obj)) return obj;
    if (const TIniList* inner = FindClipObject(obj)) return inner;
  }
  return nullptr;
}

// Text that is not a number gives back the two different defaults and is refused; value then stays
// unchanged.
bool ReadInteger(const TIniItem* item, int64_t& value) {
  if (!item) return false;
  std::u16string text = item->GetString();
  if (TextToIntDef(text, 0) != TextToIntDef(text, 1)) return false;
  value = TextToInt(text);
  return true;
}

// The result has at least one part: "1280x720" gives "1280" and "720", "Auto" gives just "Auto".
// BuildProject relies on this when it reads the first part without a test.
std::vector<std::u16string> SplitAtX(const std::u16string& text) {
  // Byte for byte: an upper-case X does not split.
  std::vector<std::u16string> parts(1);
  for (char16_t c : text)
    if (c == u'x')
      parts.emplace_back();
    else
      parts.back() += c;
  return parts;
}

// The slide's reference to the store's "quick" effect, as the store writes it for a
// slide that had none.
void WriteQuickReference(TIniFile* project, int32_t slide) {
  // The slide number counts from 0 here, the section names from 1.
  TIniList* section = project->FindSection(u"Slide" + IntToText(slide + 1));
  if (!section) return;
  TIniObject* effect = section->FindObject(u"TheEffect");
  if (!effect) effect = Create<TIniObject>(section, u"TheEffect", u"AnEffect");
  // An effect already present is emptied and reused, so a second call does not add another.
  effect->Clear();
  effect->SetString(u"AnEffect");
  effect->WriteString(u"caption", u"quick");
  effect->WriteString(u"group", u"GroupBasic");
  effect->WriteString(u"islocal", u"1");
  effect->WriteString(u"ref", u"quick");
  effect->WriteString(u"time", u"");
  effect->WriteString(u"smoothline", u"");
  effect->WriteString(u"checked", u"1");
}

// The source must not lie inside the target, since Clear would destroy it before it is copied.
void ReplaceChildren(TIniList* target, const TIniList* source) {
  target->Clear();
  target->AddClonesOf(source);
}

// Applies one key, then its children, to a clip container. The value comes from the preset
// property named by the key's Guid if there is one, else from the key's fixed value, else from a
// source tree in the preset. Child keys address the same container, not the item their parent
// changed.
void ApplyPresetKey(TIniList* container, const TPresetKey& key, const TConvertPreset* preset) {
  std::string value, subtype;
  bool hasProp = !key.Guid.empty() && preset->FindProp(key.Guid, value, subtype);
  if (hasProp) {
    std::u16string kind = UTF8ToUnicode(subtype);
    // A key whose Enum is "Left" applies only while the property's value is "left" in any letter
    // case.
    if (UnicodeSameText(kind, u"enum") || UnicodeSameText(kind, u"checkbox")) {
      // A key for another choice is skipped together with its child keys.
      if (key.Enum.empty() || !UnicodeSameText(UTF8ToUnicode(key.Enum), UTF8ToUnicode(value))) return;
    }
  }
  TIniItem* target = nullptr;
  // ":" stands for the container itself. A key with an empty name changes nothing, but its
  // children are still applied.
  if (key.Name == ":")
    target = container;
  else if (!key.Name.empty())
    target = FindObjectPathValue(container, UTF8ToUnicode(key.Name), true);
  if (target) {
    if (hasProp) {
      // An empty property value leaves what the template had; the key's fixed value is not used in
      // its place.
      if (!value.empty()) target->SetValue(TByteString::FromBytes(value));
    } else if (!key.Value.empty()) {
      target->SetValue(TByteString::FromBytes(key.Value));
    } else if (!key.SourcePath.empty()) {
      // The source tree is owned here: its content is copied below and the tree is then freed.
      if (TIniItem* source = preset->GetSubstSource(key.SourcePath)) {
        TIniList* targetList = target->Is<TIniList>() ? static_cast<TIniList*>(target) : nullptr;
        // A plain line is stored under its own key when the target is a list; otherwise it just
        // replaces the target's value.
        if (source->IsValue() && !source->Is<TIniList>()) {
          if (targetList)
            targetList->GetValueBytes(source->Key())->SetValue(source->Value());
          else
            target->SetValue(source->Value());
        } else if (source->Is<TIniObject>() && targetList) {
          TIniObject* child = targetList->FindObject(source->GetName());
          if (!child) child = Create<TIniObject>(targetList, source->GetName(), source->GetString());
          ReplaceChildren(child, static_cast<TIniList*>(source));
          // The same source can be copied into several slides, so each copy gets identifiers of
          // its own.
          if (TIniItem* id = child->FindValue(u"id")) id->SetString(NewGuidText());
          if (TIniItem* guid = child->FindValue(u"GUID")) guid->SetString(NewGuidText());
        }
        TRefObject::Free(source);
      }
    }
  }
  for (const TPresetKey& child : key.Children) ApplyPresetKey(container, child, preset);
}

void FillClipContainer(TIniObject* container, const std::u16string& file, const TConvertPreset* preset,
                       int64_t lengthMs) {
  // Done before the keys, so that they find the placeholder already of the right type and with its
  // length, and can override either.
  SetClipFile(container, file, lengthMs);
  if (preset)
    for (const TPresetKey& key : preset->GetKeys()) ApplyPresetKey(container, key, preset);
  // The length -1 leaves "Duration" alone, so a value set by a key survives this second pass.
  SetClipFile(container, file, -1);  // keys may have replaced the placeholder
  // Last, so that objects brought in by the keys get new identifiers too.
  AssignNewGuids(container);
}

}  // namespace

void MakeClipVideo(TIniObject* object) {
  ConvertImageToVideo(object, object->ReadString(u"ImageName", u""), 0);
}

namespace {

// A clip placeholder that holds a video turned into a picture object; keys of the video
// alone go.
void MakeClipImage(TIniObject* object) {
  object->SetValue(TByteString::FromBytes("Image"));
  for (const char16_t* key : {u"FileName", u"AutoRotate", u"StartVideoTime", u"ClipGUID", u"FPSMultiplier", u"Volume",
                              u"Mute", u"Loop"}) {
    // Repeats until the key is gone, so duplicates are removed as well. An item is detached from
    // its parent before its reference is released.
    while (TIniItem* item = object->FindValue(key)) {
      item->Detach();
      TRefObject::Release(item);
    }
  }
}

}  // namespace

// Judged by the extension alone, in any letter case; the file is not opened.
bool IsStillClip(const std::u16string& fileName) {
  // The still formats of the program's own loaders; a GIF clip plays its frames through
  // its own video source.
  const std::u16string ext = ExtractFileExt(fileName);
  for (const char16_t* still : {u".jpg", u".jpeg", u".jpe", u".jfif", u".png", u".bmp", u".dib"})
    if (UnicodeSameText(ext, still)) return true;
  return false;
}

// Goes through the whole tree, so every placeholder below the object gets the same clip. The type
// is changed before the name is written, because pictures keep it in "ImageName" and videos in
// "FileName". A lengthMs below 1 leaves "Duration" as it is.
void SetClipFile(TIniList* object, const std::u16string& fileName, int64_t lengthMs) {
  if (IsClipPlaceholder(object)) {
    if (IsStillClip(fileName)) {
      // A still becomes a picture: the program's own loader reads it with its colour
      // profile, as a slide's picture is read, instead of FFmpeg's one-frame video.
      if (IsType(object, u"Video")) MakeClipImage(static_cast<TIniObject*>(object));
      object->WriteString(u"ImageName", fileName);
    } else {
      if (IsType(object, u"Image")) MakeClipVideo(static_cast<TIniObject*>(object));
      object->WriteString(u"FileName", fileName);
    }
    if (lengthMs >= 1) object->GetValue(u"Duration")->SetInt64(lengthMs);
  }
  for (TIniObject* child : ChildObjects(object)) SetClipFile(child, fileName, lengthMs);
}

// Slides are cloned from a template and would otherwise share its identifiers. An object without a
// "GUID" gets one.
void AssignNewGuids(TIniList* object) {
  object->WriteString(u"GUID", NewGuidText());
  for (TIniObject* child : ChildObjects(object)) AssignNewGuids(child);
}

// The time a slide is shown: what remains after the clip's start, cut to its "Duration", divided
// by its speed. A 10000 ms clip with start 2000, duration 6000 and multiplier 2 gives 8000, then
// 6000, then 3000. Without a placeholder the clip length is used as it is.
int32_t GetSlideDurationMs(int64_t clipLengthMs, const TIniList* slideSection) {
  double d = static_cast<double>(clipLengthMs);
  if (const TIniList* clip = slideSection ? FindClipObject(slideSection) : nullptr) {
    int64_t start = 0, duration = 0;
    if (!ReadInteger(clip->FindValue(u"StartVideoTime"), start)) start = 0;
    d = static_cast<double>(clipLengthMs - start);
    // A duration can only shorten the slide; one longer than what remains of the clip is ignored.
    if (ReadInteger(clip->FindValue(u"Duration"), duration) && duration >= 0 && static_cast<double>(duration) < d)
      d = static_cast<double>(duration);
    if (TIniItem* multiplier = clip->FindValue(u"FPSMultiplier")) {
      double m = multiplier->GetFloat(0);
      // A multiplier that is not a positive number would make the length infinite.
      if (m > 0 && std::isfinite(m)) d = std::nearbyint(d / m);
    }
  }
  // Written as a negation so that NaN is caught too. The least result is 1, so each slide ends
  // later than the one before it.
  if (!(d > 0)) return 1;
  return d >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(d);
}

// Turns a show time into a time in the clip of a slide, counted from 1. If slide 2 runs from 3000
// to 6000 and its clip starts at 2000 with multiplier 2, show time 4000 lies 1000 into the slide
// and gives 2000 + 1000 * 2 = 4000.
bool ClipTimeAtShowTime(const TIniFile* project, int32_t slide, int64_t showMs, int64_t& clipMs,
                        std::u16string* fileName) {
  if (!project || slide < 1) return false;
  const TIniList* section = project->FindSection(u"Slide" + IntToText(slide));
  const TIniList* clip = section ? FindClipObject(section) : nullptr;
  if (!clip) return false;
  const TIniList* times = project->FindSection(u"Times");
  // The stored positions are slide ends, so a slide begins where the one before it ends, and the
  // first at 0.
  const int64_t from = slide > 1 ? ReadSynchPos(times, slide - 1) : 0, to = ReadSynchPos(times, slide);
  // Times outside the slide are moved to its nearer edge. The inner max keeps the upper bound from
  // falling below the lower, which std::clamp does not allow.
  const int64_t into = std::clamp<int64_t>(showMs - from, 0, std::max<int64_t>(to - from, 0));
  int64_t start = 0;
  if (!ReadInteger(clip->FindValue(u"StartVideoTime"), start)) start = 0;
  // A multiplier that is not a positive finite number counts as 1, matching GetSlideDurationMs,
  // which ignores it.
  double speed = 1;
  if (TIniItem* multiplier = clip->FindValue(u"FPSMultiplier")) {
    const double m = multiplier->GetFloat(0);
    if (m > 0 && std::isfinite(m)) speed = m;
  }
  clipMs = start + std::llround(static_cast<double>(into) * speed);
  // A picture clip keeps its name in "ImageName", so the name comes back empty for it.
  if (fileName) {
    const TIniItem* file = clip->FindValue(u"FileName");
    *fileName = file ? file->GetString() : std::u16string();
  }
  return true;
}

// Copies the list but not the presets attached to it; those stay the caller's and have to live
// until BuildProject is done.
TVideoConvertBuilder::TVideoConvertBuilder(TStringList* files) {
  FFiles = Create<TStringList>();
  if (files)
    for (int32_t i = 0; i < files->GetCount(); ++i) FFiles->AddObject(files->GetString(i), files->GetItem(i)->Object());
}

void TVideoConvertBuilder::Destroy() {
  TRefObject::Free(std::exchange(FFiles, nullptr));
  TRefObject::Destroy();
}

// Returns a tree that the caller owns, or null when the list is empty or start lies past its end.
// A negative start means 0, and count is cut to the files that remain.
TIniFile* TVideoConvertBuilder::BuildProject(TConvertPreset* preset, int32_t start, int32_t count) {
  int32_t listCount = FFiles->GetCount();
  if (listCount == 0) return nullptr;
  if (start < 0) start = 0;
  if (start >= listCount) return nullptr;
  // Compared by subtraction, because start + count would overflow for the 2147483647 that callers
  // pass to mean all files.
  if (count > listCount - start) count = listCount - start;
  if (count < 0) count = 0;

  TIniFile* project = Create<TIniFile>();
  project->WriteInteger(u"Times", u"opt_slidescount", count);
  int64_t total = 0;

  std::u16string resolution, sampleAspect;
  std::string value, subtype;
  if (preset && preset->FindProp("Resolution", value, subtype)) resolution = UTF8ToUnicode(value);

  TConvertPreset* lastPreset = preset;
  for (int32_t i = 0; i < count; ++i) {
    std::u16string file = FFiles->GetString(start + i);
    TVideoParams params =
        KeepOpenedClips ? GetVideoParamsKeepingSource(file, RenderClipOpenOptions()) : GetVideoParams(file);
    int64_t length = params.GetDurationMs();
    TConvertPreset* clipPreset = dynamic_cast<TConvertPreset*>(FFiles->GetItem(start + i)->Object());
    // A file's own preset goes before the common one, which only fills in where there is none.
    if (!clipPreset) clipPreset = preset;
    lastPreset = clipPreset;

    // The first clip alone settles the output size for all slides: its preset's "Resolution" if
    // set, else the common preset's, else the clip's own size.
    if (i == 0) {
      if (clipPreset && clipPreset->FindProp("Resolution", value, subtype) && !value.empty())
        resolution = UTF8ToUnicode(value);
      if (resolution.empty() || UnicodeSameText(resolution, u"Auto")) {
        // The clip's rotation and the preset's add up: 90 and 180 make 270, whose remainder by 180
        // is 90, so a 1920x1080 clip gives "1080x1920". Its sample shape turns with it, 4:3
        // becoming 3:4.
        int64_t rotation = params.Rotation;
        if (clipPreset && clipPreset->FindProp("Rotate", value, subtype)) {
          std::u16string degrees = UTF8ToUnicode(clipPreset->GetPropChildAttribute("Rotate", value, "value"));
          rotation += TextToIntDef(degrees, 0);
        }
        // Truncating remainder: -90 keeps the orientation, 270 swaps it.
        const bool turned = rotation % 180 == 90;
        resolution = turned ? IntToText(params.Height) + u"x" + IntToText(params.Width)
                            : IntToText(params.Width) + u"x" + IntToText(params.Height);
        // An output of the clip's own size keeps the clip's sample shape: anamorphic
        // samples stay anamorphic, so the picture shows as the clip does.
        if (params.SarNum > 0 && params.SarDen > 0 && params.SarNum != params.SarDen)
          sampleAspect = turned ? IntToText(params.SarDen) + u":" + IntToText(params.SarNum)
                                : IntToText(params.SarNum) + u":" + IntToText(params.SarDen);
      }
    }

    TIniList* section = project->GetSection(u"Slide" + IntToText(i + 1));
    section->Clear();
    if (TIniList* slideTemplate = clipPreset ? clipPreset->GetSlideSection(0) : nullptr) {
      section->AddClonesOf(slideTemplate);
      TRefObject::Free(slideTemplate);
    }
    section->WriteString(u"SlideID", NewGuidText());
    if (TIniObject* container = section->FindObject(u"container"))
      FillClipContainer(container, file, clipPreset, length);

    if (QuickTransitionHook)
      QuickTransitionHook(project, i);
    else
      WriteQuickReference(project, i);

    // Measured after the keys were applied, since they can change the start, duration and speed.
    // Slides of 4000 and 3000 ms store 4000 and 7000.
    total += GetSlideDurationMs(length, section);
    project->WriteString(u"Times", u"opt_synchpos" + IntToText(i + 1), Int64ToText(total));
  }

  if (TIniList* mainTemplate = lastPreset ? lastPreset->GetTemplateSection("Main") : nullptr) {
    TIniList* main = project->GetSection(u"Main");
    // Has to come before the writes below, as it empties the section first.
    ReplaceChildren(main, mainTemplate);
    TRefObject::Free(mainTemplate);
    std::vector<std::u16string> size = SplitAtX(resolution);
    main->WriteString(u"CreationTool",
                      ConvertCreationTool.empty() ? GetProgramData()->GetVersionText() : ConvertCreationTool);
    main->WriteString(u"ProgramID", u"VideoConverter");
    // Parts that are missing or not numbers fall back one by one: "720" alone gives 720 by 1080.
    main->WriteString(u"opt_scr_width", IntToText(TextToIntDef(size[0], 1920)));
    main->WriteString(u"opt_scr_height", IntToText(TextToIntDef(size.size() > 1 ? size[1] : u"", 1080)));
    if (!sampleAspect.empty()) main->WriteString(kShowSampleAspectKey, sampleAspect);
  }

  std::u16string first = FFiles->GetString(0);
  // "/a/clip.mov" becomes "/a/clip.converted.mov", so the suggested name differs from the
  // source's.
  project->WriteString(u"Main", u"opt_vidmp4fn",
                       ExtractFileDir(first, true) + ChangeFileExt(ExtractFileName(first), u"") + u".converted" +
                           ExtractFileExt(first));
  return project;
}

// ---- The background builder -------------------------------------------------------

TThreadVCBuilder::TThreadVCBuilder(TPostBox* box, int32_t msgId) : FBox(box), FMsgId(msgId) {
  // Started last, because Execute reads FBox and FMsgId.
  Run(TTask::Bind<&TThreadVCBuilder::Execute>(this), false);
}

TThreadVCBuilder::TThreadVCBuilder(int32_t msgId, TAppPostman::THandler handler) : FMsgId(msgId) {
  // Without a postman (no application) the results are dropped.
  if (AppPostman) FBox = AppPostman->CreatePostBox(handler);
  Run(TTask::Bind<&TThreadVCBuilder::Execute>(this), false);
}

void TThreadVCBuilder::Destroy() {
  ClearPending();
  TActiveMonitor::Destroy();
}

// Releases the presets attached to the files as well, since Request made them as clones for this
// object. With the id empty the worker goes on waiting. Request calls this inside the monitor, as
// the worker takes over the same fields.
void TThreadVCBuilder::ClearPending() {
  TRefObject::Free(std::exchange(FPreset, nullptr));
  if (FFiles) {
    for (int32_t i = 0; i < FFiles->GetCount(); ++i)
      if (auto* p = dynamic_cast<TConvertPreset*>(FFiles->GetItem(i)->Object())) TRefObject::Release(p);
    TRefObject::Free(std::exchange(FFiles, nullptr));
  }
  FRequestId.clear();
}

// Replaces a request the worker has not yet taken; one already being built goes on and may still
// be posted. The receiver can tell results apart by comparing the returned id with the name of the
// posted tree.
std::u16string TThreadVCBuilder::Request(TConvertPreset* preset, TStringList* files) {
  Enter();
  ClearPending();
  FPreset = preset ? preset->Clone() : nullptr;
  FFiles = Create<TStringList>();
  // Each file's own preset is copied here, on the caller's thread: the caller goes on
  // changing its presets while the worker builds.
  if (files)
    for (int32_t i = 0; i < files->GetCount(); ++i) {
      TObject* object = files->GetItem(i)->Object();
      if (auto* p = dynamic_cast<TConvertPreset*>(object)) object = p->Clone();
      FFiles->AddObject(files->GetString(i), object);
    }
  FRequestId = NewGuidText();
  // Copied before leaving the monitor, as the worker empties FRequestId once it takes the request.
  std::u16string id = FRequestId;
  Leave();  // wakes the worker
  return id;
}

void TThreadVCBuilder::Terminate() {
  // Stopping inside the monitor keeps the worker from missing it between its test of StopRequested
  // and its Wait.
  Enter();
  TActiveMonitor::Terminate();
  Leave();
  if (FBox) FBox->Close();
}

void TThreadVCBuilder::Execute() {
  while (!StopRequested()) {
    Enter();
    while (!StopRequested() && (FRequestId.empty() || !FPreset || !FFiles)) Wait();
    // The request is moved out inside the monitor and built outside it, so Request does not have
    // to wait for a running build. From here on the worker owns the preset and the files.
    TConvertPreset* preset = std::exchange(FPreset, nullptr);
    TStringList* files = std::exchange(FFiles, nullptr);
    std::u16string id = std::exchange(FRequestId, std::u16string());
    Leave();
    if (!StopRequested() && files) {
      auto builder = MakeRef<TVideoConvertBuilder>(files);
      TIniFile* tree = builder->BuildProject(preset, -1, 2147483647);
      // A stop that came during the build, or the lack of a box, drops the finished tree.
      if (!tree || StopRequested() || !FBox) {
        TRefObject::Free(tree);
      } else {
        tree->SetName(id);
        // Hands the tree over; it is not used here afterwards.
        FBox->Post(FMsgId, tree);
        int64_t now = GetClockMs();
        // Spaces results about 100 ms apart: if the last one went out 30 ms ago, the worker sleeps
        // 70 ms. Requests arriving meanwhile replace one another, so only the newest is built.
        if (FLastPost != 0 && now - FLastPost < 100) SleepMs(static_cast<uint32_t>(100 - (now - FLastPost)));
        FLastPost = GetClockMs();
      }
    }
    // Reached also when a stop skipped the build, so the clones made by Request are released
    // either way.
    TRefObject::Free(preset);
    if (files) {
      for (int32_t i = 0; i < files->GetCount(); ++i)
        if (auto* p = dynamic_cast<TConvertPreset*>(files->GetItem(i)->Object())) TRefObject::Release(p);
      TRefObject::Free(files);
    }
  }
}

}  // namespace qv

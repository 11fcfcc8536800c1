// The conversion project: every clip stands on a slide of its own in a generated
// slideshow project, which the encoding job renders. TVideoConvertBuilder writes that
// project as an INI tree from a list of files and a preset; TThreadVCBuilder builds
// it in the background for the converter's preview and posts the result.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Monitors.h"
#include "core/RefObject.h"
#include "encoding/ConvertPreset.h"
#include "shell/AppPostman.h"

namespace qv {

class TIniFile;
class TIniItem;
class TIniList;
class TIniObject;
class TStringList;

// Makes a slide's transition the effects store's "quick" (slide: 0-based position).
// Installed by the effects store; until then the slide's reference is written as the
// store writes it for a slide that had none.
using TQuickTransitionHook = void (*)(TIniFile* project, int32_t slide);
extern TQuickTransitionHook QuickTransitionHook;

// The CreationTool written into conversion projects when set; empty: the program
// data's version text.
extern std::u16string ConvertCreationTool;

class TVideoConvertBuilder : public TRefObject {
  QV_CLASS(TVideoConvertBuilder, TRefObject)
 public:
  // Copies the list: each string a file's full path, its object that file's own
  // preset (a TConvertPreset) or anything else. No references are taken.
  explicit TVideoConvertBuilder(TStringList* files);
  void Destroy() override;

  // A new project tree (the caller's), or nil for an empty list. A start below 0
  // counts as 0; count is cut to the entries after start.
  TIniFile* BuildProject(TConvertPreset* preset, int32_t start, int32_t count);

  // Set when a job converts the project next: each clip probed is kept opened as the
  // job's slides open theirs, for the job to take instead of opening it again.
  bool KeepOpenedClips = false;

 private:
  TStringList* FFiles = nullptr;
};

// Points every clip placeholder (an "Image" or "Video" object with ImageIndex 1) of
// the object and its descendants at the file; an image becomes a video object unless
// the file is a still, which stays an image of the file. A
// length of at least 1 ms is written as its Duration.
void SetClipFile(TIniList* object, const std::u16string& fileName, int64_t lengthMs);
// A file the program's own picture loaders read as a still: JPEG, PNG, BMP (a GIF plays as video).
bool IsStillClip(const std::u16string& fileName);
// The object turned into a video object of the file (its own ImageName when empty).
void MakeClipVideo(TIniObject* object);
// A new GUID into the object and every object below it.
void AssignNewGuids(TIniList* object);
// The length of a clip slide: the clip's length less the clip object's start,
// cut by its Duration, divided by its FPSMultiplier; at least 1.
int32_t GetSlideDurationMs(int64_t clipLengthMs, const TIniList* slideSection);
// The clip's own time that a show position shows on a clip slide (1-based): the clip
// object's StartVideoTime plus the time into the slide, times the object's
// FPSMultiplier; a position outside the slide counts as its nearer end. fileName, when
// given, receives the clip's file. False when the slide holds no clip.
bool ClipTimeAtShowTime(const TIniFile* project, int32_t slide, int64_t showMs, int64_t& clipMs,
                        std::u16string* fileName = nullptr);

class TThreadVCBuilder : public TActiveMonitor {
  QV_CLASS(TThreadVCBuilder, TActiveMonitor)
 public:
  // Results go to box with msgId (the converter's box comes from the application's
  // postman); the worker starts at once.
  TThreadVCBuilder(TPostBox* box, int32_t msgId);
  // Results reach handler on the main thread through the application's postman.
  TThreadVCBuilder(int32_t msgId, TAppPostman::THandler handler);
  // Queues a build of all files with the preset, replacing a request not yet taken;
  // answers the request id, which names the root of the posted tree. The preset and
  // each file's own preset are copied: the build sees them as they are now.
  std::u16string Request(TConvertPreset* preset, TStringList* files);
  // Stops the worker and closes the box: later results are dropped.
  void Terminate() override;

 protected:
  void Destroy() override;

 private:
  void Execute();
  void ClearPending();

  Ref<TPostBox> FBox;
  int32_t FMsgId;
  int64_t FLastPost = 0;
  TConvertPreset* FPreset = nullptr;
  TStringList* FFiles = nullptr;
  std::u16string FRequestId;
};

}  // namespace qv

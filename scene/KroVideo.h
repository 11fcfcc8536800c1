// The video object of a slide: for every output frame it maps its time on the slide to a
// time in its clip, takes the decoded frame of that time from a background frame
// extractor and draws it as a YUV picture. A clip may be described on the object itself
// or by a "VideoClip" entry of the project's [Tracks] section named by "ClipGUID"; video
// objects of one show pass that name the same clip share one decoder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "scene/KroObject.h"
#include "scene/SlideHost.h"

namespace qv {

class TCustomColorGradeTexture;
class TExtractorWrapper;
class TFrameSource;
class TBitmap;
class TColorProfile;
class TImage;
class TSysBitmap;
class TImageTask;
class TShadow;
class TIniList;
class TVideoExtractor;
class TVideoItem;

enum TDeinterlaceType : uint8_t { dtAuto = 0, dtWave = 1, dtBobEven = 2, dtBobOdd = 3 };

struct TChromaKey {
  bool Enable = false;
  float Key[3] = {0, 0, 0};
  float Delta = 0;
};

// The video object's view of a "VideoClip" entry of [Tracks].
class TVideoClip2 : public TRefObject {
  QV_CLASS(TVideoClip2, TRefObject)
 public:
  // Joins the wrapper's clip list (which owns it) and reloads.
  TVideoClip2(TExtractorWrapper* wrapper, TKroSlideHost* host);
  void Destroy() override;

  void Reload();
  void Save();
  // Reopens the wrapper when the entry names another file than the one open.
  void Refresh();
  void SetLoadFromDisk(bool value);
  void SetDuration(double value);
  void SetStartVideoTime(double value);
  std::u16string FileName();

  TKroSlideHost* Host = nullptr;          // not counted
  TExtractorWrapper* Wrapper = nullptr;   // not counted
  double Duration = 0, StartKROTime = 0, StartVideoTime = 0, FPSMultiplier = 1;
  bool Mute = false;
  std::u16string ClipCaption;
  int32_t StartSlideIdx = 0;
  double ClipSlideStart = 0;
};

// One decoder shared by the video objects of a show pass that show the same clip,
// registered with the host under "<clip or object GUID>|<loop index>".
class TExtractorWrapper : public TSharedItem {
  QV_CLASS(TExtractorWrapper, TSharedItem)
 public:
  enum : int32_t { lsOpened = 0, lsLoadError = 1, lsNotFound = 2 };

  TExtractorWrapper(TKroSlideHost* host, const std::u16string& key);
  void Destroy() override;

  // (Re)opens the clip of the settings block when it changed.
  void Open();
  // Hands the extractor its pictures, made on the drawer, on the first call.
  void Start(T3DDrawer* drawer);
  // The shared frame of a kind (1 current, 2 next) for a clip time, into slot.
  void RequestFrame(TVideoItem*& slot, double time, double rate, int32_t kind);
  void ReleaseFrame(int32_t kind);
  void Seek(double time, bool force);
  // 0 not covered, 1 the time is covered, 2 the following frame is ready too.
  int32_t PrefetchState(double time);
  double SourceDuration();
  std::u16string FileName();
  // The clip name of the key (the part before "|").
  std::u16string KeyName() const;
  TFrameSource* Source() const { return FSource; }
  TVideoExtractor* Extractor() const { return FExtractor; }
  // The settings block's "Reverse".
  bool Reversed() const;

  TKroSlideHost* Host = nullptr;  // not counted
  TIniList* Settings = nullptr;   // not owned
  std::string SpeedText;
  std::u16string ClipIdentity;
  bool LoadFromDisk = false;
  int32_t LoadState = lsNotFound;
  TVideoItem* Frames[2] = {};  // shared frames of kind 1 and 2; owned while taken
  int32_t UseCount[2] = {};
  bool Started = false, Seeked = false;
  bool DoStabilize = false, DoDenoise = false;
  int32_t StabilizeStrength = 0, FFZoom = 0, DenoiseStrength = 0;
  std::vector<TVideoClip2*> Clips;  // owned
  // Pictures handed to the extractor by Start: five for a clip shown live, which decodes
  // ahead into its spare ones; three for output, which asks for each frame itself and
  // holds at most the frame drawn and the one it blends with, while the next is decoded.
  static constexpr int32_t kPictureCount = 5;
  static constexpr int32_t kOffscreenPictureCount = 3;

 private:
  void CloseExtractor();
  bool FTried = false;  // Open has run once
  TFrameSource* FSource = nullptr;        // counted
  TVideoExtractor* FExtractor = nullptr;  // counted
};

class TKroVideo : public TKroObject {
  QV_CLASS(TKroVideo, TKroObject)
 public:
  using TKroObject::TKroObject;
  void Destroy() override;

  void InitDefaults() override;
  void ReadKeys(TKroObjectProps* props) override;
  void Load(TKroObjectProps* props, bool reread) override;
  void SetTime(double time, bool recurse) override;
  void DrawTo(T3DDrawer* drawer) override;
  void DrawContent(T3DDrawer* drawer) override;
  TPoint GetNaturalSize() override;
  // The conversion of the clip's colour space into the host's display profile.
  TBitmap* GetColorLookup() override;
  // The volume frames are drawn through when no key frame grades them.
  TCustomColorGradeTexture* FrameLookupTexture() const { return FIdentityLut; }
  // For the text macros: the clip's file and frame size when ImageIndex is set.
  bool GetIndexedMedia(int32_t& index, std::u16string& fileName, TPoint& mediaSize) override;
  int32_t GetReadyState(int32_t mode, double time) override;
  // Gives the frames taken for this output frame back to the extractor.
  void UpdateFrames() override;
  // Decodes ahead: seeks the clip to the time (waiting for the frame).
  void PrefetchFrames(T3DDrawer* drawer, double time, double clipTime) override;

  void AttachExtractor();
  void DetachExtractor();
  void OpenVideo();
  // The clip time (ms into the file) of an object time (ms on the slide).
  double MapTime(double t);
  double CurrentClipTime();
  void UpdateGeometry();
  TFloatPoint TextureOrigin(float sx, float sy);
  std::u16string ClipFileName();
  void SetLoadFromDisk(bool value);
  void SetDuration(double value);
  void SetStartVideoTime(double value);
  void SetChroma(const TChromaKey& value);
  void SetAntialiased(bool value);
  void SetBorderParams(const TBorderParams& value);
  // Keeps the cached shadow in step with the object's size, border and shadow settings.
  void UpdateVideoShadow();

  // Effective values: the clip entry's when there is one.
  double EffDuration() const;
  double EffStartKROTime() const;
  double EffStartVideoTime() const;
  double EffFPSMultiplier() const;
  // Source rotation plus VideoRotateAngle, 0..359; 0 without AutoRotate.
  int32_t Rotation() const;
  TVideoClip2* Clip() const;
  TFrameSource* Source() const;

  std::u16string ClipGUID;
  bool AutoRotate = false;
  int32_t VideoRotateAngle = 0;
  bool InterpFrames = false;
  double StartKROTime = 0;
  double FPSMultiplier = 1;
  bool UseSpeeds = false;
  bool Reverse = false;
  double Duration = 10000;
  double StartVideoTime = 0;
  bool Antialiased = true;
  TBorderParams BorderParams;
  uint8_t DeinterlaceType = dtAuto;
  TChromaKey Chroma;
  int32_t ImageIndex = -2147483647;

  TExtractorWrapper* Wrapper = nullptr;  // counted
  TVideoItem* CurrentFrame = nullptr;    // borrowed from the wrapper for one output frame
  TVideoItem* NextFrame = nullptr;
  double MappedDuration = -1;
  double PixelAspect = 1;
  TFloatPoint ContentSize;
  TFloatRect VisibleRect;
  TFloatPoint BorderOffset;
  TFColorA DisplayBorderColor = 0xFFFFFFFF;
  double DisplayRate = 60;
  TImage* ErrorImage = nullptr;  // counted
  TShadow* CachedShadow = nullptr;  // owned
  bool FirstHalf = false;
  double BlendWeight = 0;

 private:
  void ShadowTaskDone(TImageTask* task, TImage* picture, TImage* shadow);
  bool FReread = false;
  double FTakenAt = 0;  // the clip time CurrentFrame was taken for
  TCustomColorGradeTexture* FIdentityLut = nullptr;  // counted; made on the drawer's screen
  TSysBitmap* FColorCube = nullptr;                 // counted; for FCubeVariant and FCubeTarget
  int32_t FCubeVariant = -1;
  TColorProfile* FCubeTarget = nullptr;             // not owned
  bool FCubeIsIdentity = false;                     // the cube converts nothing
};

// Installs the video kind into the object class factory (in front of the kinds found).
struct TVideoParams;
// 1 for a clip in BT.2020 colours (by its matrix or its primaries): its lookup converts
// from that gamut; 0 for every other clip.
int32_t ClipColorCubeVariant(const TVideoParams& params);

void InitKroVideo();
void FinalizeKroVideo();

}  // namespace qv

// Frame sources that play another frame source through a speed curve, the text and
// name forms of a speed curve ("VideoWithSpeed|" names that any caller of the
// video-source opener can use), and the clip factory that opens a slide's video clip
// from its settings.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/ProjectFileAccessor.h"
#include "media/VideoSource.h"

namespace qv {

class TIniList;
class TStream;

struct TSpeedInterval {
  int32_t Time = 0;   // ms on the clip's own time line
  double Area = 0;    // source ms played from 0 up to Time
  double Speed = 0;   // 1 = normal
};

using TSpeedArray = std::vector<TSpeedInterval>;

struct TSpeeds {
  TSpeedArray Points;  // in the order given; Points.size() may exceed Count
  int32_t Count = 0;

  void Clear() { Count = 0; }
  void Add(const TSpeedInterval& point);
};

// Empties the points, then fills them from the text; false (points left empty) when
// the number of fields is odd. A field that is not a number counts as 0.
bool ParseSpeedList(TSpeeds& points, const std::string& text, char separator = ',');
// Time, speed, time, speed, …; speeds with at most 6 decimals, no trailing zeros.
void SpeedListToText(const TSpeeds& points, std::string& text, char separator = ',');
// Fills the areas: the integral of the speed curve from 0 to each point.
void IntegrateSpeeds(TSpeeds& points);

// Plays a wrapped frame source (owned) through a speed curve: clip time x shows the
// source frame of MapTime(x). Frame times stay source times.
class TSpeedVideoSource : public TFrameSource {
  QV_CLASS(TSpeedVideoSource, TFrameSource)
 public:
  // Takes over the caller's reference on source.
  explicit TSpeedVideoSource(TFrameSource* source);
  void Destroy() override;

  TSpeedVideoSource* SetSpeeds(const std::string& speedText);
  double MapTime(double clipMs) const;

  bool CopyToImage(TYUVImage* image) override;
  bool CopyToBitmap(TBitmap* bitmap) override;
  bool DecodeFrame(int32_t index) override;
  int32_t TimeToIndex(double clipMs) override;

  TSpeeds Speeds;
  std::string SpeedText;
  TFrameSource* Source = nullptr;
};

extern const std::u16string kSpeedNamePrefix;  // "VideoWithSpeed|"

// "VideoWithSpeed|" + speed text + "|" + file name.
std::u16string MakeSpeedName(const std::string& speedText, const std::u16string& fileName);
// True for a speed name: name becomes the file name and speedText the curve.
bool SplitSpeedName(std::u16string& name, std::string& speedText);

// How a clip reaches the files of a show: the show's project file accessor.
using TClipFileAccessor = TProjectFileAccessor;

// Fills an empty name with the settings' "FileName".
void GetClipFileName(const TIniList* settings, std::u16string& name);
// The child object of type "VideoClip" whose "ClipGUID" equals the GUID (ignoring case).
TIniList* FindVideoClipObject(const TIniList* clipStore, const std::u16string& clipGuid);
// The [Tracks] clip the video object names by "ClipGUID", else the object itself.
const TIniList* ResolveClipSettings(const TIniList* videoObject, const TIniList* tracks);
// The clip's file name reversed: the identity of the clip a video object has open.
void GetClipKeyName(const TIniList* videoObject, const TIniList* tracks, std::u16string& name);
// How opening a clip ended.
enum TClipOpenResult : uint8_t {
  coOpened = 0,
  coNotFound = 1,   // no name, or the accessor neither finds nor opens it
  coLoadError = 2,  // the file was found but opens no video
};

// The clip's frame source (one reference for the caller) or nil: speeds win over
// reversal. result (when given) tells a missing clip from one that does not load.
TFrameSource* CreateClipSource(TClipFileAccessor* accessor, const TIniList* settings,
                               const TVideoOpenOptions& options, TClipOpenResult* result = nullptr);
TFrameSource* OpenClipSource(const TIniList* videoObject, const TIniList* tracks, TClipFileAccessor* accessor,
                             const TVideoOpenOptions& options, TClipOpenResult* result = nullptr);

// Installs the speed-name factory and can-open test in front of the ones found.
void InitSpeedVideoSource();
void FinalizeSpeedVideoSource();

}  // namespace qv

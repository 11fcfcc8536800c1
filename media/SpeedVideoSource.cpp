/*
 * Plays a video through a speed curve and opens clips from their settings. A curve arrives as
 * text, is parsed into points, and integrated so that each point knows how much source time has
 * passed by then; MapTime reads those areas to turn a clip time into a source time, from which
 * TimeToIndex picks the frame. A curve gets attached in two ways: CreateClipSource wraps the
 * source it opened, or SpeedFactory recognises a prefixed name, opens the file named inside it and
 * wraps that. The second way works only between InitSpeedVideoSource and FinalizeSpeedVideoSource,
 * which share the saved previous hooks with the factory and the can-open test.
 */
#include "media/SpeedVideoSource.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/Streams.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "media/OpenedClips.h"
#include "media/ReverseSource.h"

namespace qv {

const std::u16string kSpeedNamePrefix = u"VideoWithSpeed|";

namespace {

// The hooks found by InitSpeedVideoSource, to which names without the prefix are passed on; null
// when none was installed.
TVideoSourceFactory PrevFactory = nullptr;
TVideoCanOpenFunc PrevCanOpen = nullptr;

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The number must fill the whole trimmed field: "12x" gives 0, and so does a value beyond 32 bits.
int32_t FieldToInt(std::string_view s) {
  s = Trimmed(s);
  // from_chars accepts a minus sign but no plus sign, so a plus is taken off first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty() ? v : 0;
}

double FieldToDouble(std::string_view s) {
  s = Trimmed(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  // The fixed format reads no exponent: "1e3" stops at the "e" and so counts as 0. from_chars does
  // accept "inf" and "nan", which is why the result is also tested for being finite.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty() && std::isfinite(v) ? v : 0;
}

// Independent of the locale, so the decimal point can't turn into a comma, the default field
// separator. 1.5 becomes "1.500000", then "1.5". A value too long for the buffer becomes "0".
std::string SpeedToText(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  if (ec != std::errc()) return "0";
  std::string s(buf, end);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    // The zero stripping stops at the point, so the zeros of a whole number survive: "10.000000"
    // becomes "10." and then "10".
    if (s.back() == '.') s.pop_back();
  }
  // A tiny negative speed such as -0.0000001 rounds to "-0.000000" and is stripped to "-0".
  if (s == "-0") s = "0";
  return s;
}

// The area under a straight piece of the curve from speed s1 to s2 over dt.
double Trapezoid(double s1, double s2, double dt) { return (std::fabs(s2 - s1) * 0.5 + std::min(s1, s2)) * dt; }

TVideoSource* SpeedFactory(TStream* stream, bool ownsStream, const std::u16string& fileName,
                           const TVideoOpenOptions& options) {
  if (!stream) return nullptr;
  std::u16string name = fileName;
  std::string speedText;
  if (!SplitSpeedName(name, speedText))
    return PrevFactory ? PrevFactory(stream, ownsStream, fileName, options) : nullptr;
  // The inner opener releases a stream handed over when nothing opens; our caller does
  // the same for the outer call, so it gets a reference of its own to release.
  if (ownsStream) TRefObject::AddRef(stream);
  TVideoSource* inner = OpenVideoSource(stream, ownsStream, name);
  if (ownsStream && inner) TRefObject::Release(stream);
  if (!inner) return nullptr;
  auto* frames = dynamic_cast<TFrameSource*>(inner);
  if (!frames) return inner;  // no frame index to map: plays at its own speed
  return Create<TSpeedVideoSource>(frames)->SetSpeeds(speedText);
}

bool SpeedCanOpen(const std::u16string& fileName) {
  std::u16string name = fileName;
  std::string speedText;
  // The inner name goes to the test installed now, normally this function again, so nested
  // prefixes are peeled off one by one until a plain name reaches the previous test.
  if (SplitSpeedName(name, speedText)) return VideoCanOpenHook ? VideoCanOpenHook(name) : true;
  // The opener passes every name on while no test is installed; so do we.
  return PrevCanOpen ? PrevCanOpen(fileName) : true;
}

}  // namespace

// ---- Speed lists ---------------------------------------------------------------------

void TSpeeds::Add(const TSpeedInterval& point) {
  // Slots past Count hold old or blank points, so loops must run to Count and not to the vector's
  // size. Clear keeps the storage for reuse.
  if (Count >= static_cast<int32_t>(Points.size())) Points.resize(Points.empty() ? 8 : Points.size() * 2);
  Points[Count++] = point;
}

// "0,1,1000,2" gives the points (0 ms, speed 1) and (1000 ms, speed 2). A trailing separator adds
// an empty field and makes the count odd, so the whole list is refused.
bool ParseSpeedList(TSpeeds& points, const std::string& text, char separator) {
  points.Clear();
  std::vector<std::string_view> fields;
  std::string_view rest(text);
  for (;;) {
    size_t p = rest.find(separator);
    fields.push_back(rest.substr(0, p));
    if (p == std::string_view::npos) break;
    rest.remove_prefix(p + 1);
  }
  if (fields.size() % 2 != 0) return false;
  for (size_t k = 0; k + 1 < fields.size(); k += 2) {
    TSpeedInterval point;
    point.Time = FieldToInt(fields[k]);
    point.Speed = FieldToDouble(fields[k + 1]);
    points.Add(point);
  }
  return true;
}

void SpeedListToText(const TSpeeds& points, std::string& text, char separator) {
  text.clear();
  for (int32_t i = 0; i < points.Count; ++i) {
    if (i > 0) text += separator;
    text += std::to_string(points.Points[i].Time);
    text += separator;
    text += SpeedToText(points.Points[i].Speed);
  }
}

// Before the first point its speed holds from time 0. Points (1000, 1) and (3000, 2) get the areas
// 1000 and 1000 + 1.5 * 2000 = 4000. Each area builds on the one before, so this must run again
// after any change to a point.
void IntegrateSpeeds(TSpeeds& points) {
  for (int32_t i = 0; i < points.Count; ++i) {
    TSpeedInterval& p = points.Points[i];
    if (i == 0) {
      p.Area = p.Speed * p.Time;
    } else {
      const TSpeedInterval& q = points.Points[i - 1];
      p.Area = q.Area + Trapezoid(q.Speed, p.Speed, static_cast<double>(p.Time) - q.Time);
    }
  }
}

// ---- TSpeedVideoSource ---------------------------------------------------------------

TSpeedVideoSource::TSpeedVideoSource(TFrameSource* source) : Source(source) {
  if (Source) Params = Source->Params;
}

void TSpeedVideoSource::Destroy() {
  if (Source) TRefObject::Release(Source);
  Source = nullptr;
  TFrameSource::Destroy();
}

TSpeedVideoSource* TSpeedVideoSource::SetSpeeds(const std::string& speedText) {
  SpeedText = speedText;
  // A refused list leaves no points, and MapTime then returns times unchanged: the clip plays at
  // normal speed, while SpeedText still keeps the text given.
  if (ParseSpeedList(Speeds, SpeedText)) IntegrateSpeeds(Speeds);
  return this;
}

double TSpeedVideoSource::MapTime(double x) const {
  const int32_t n = Speeds.Count;
  const TSpeedArray& p = Speeds.Points;
  if (n == 0) return x;
  if (n == 1) return x * p[0].Speed;
  int32_t i = 0;
  while (i < n && p[i].Time < x) ++i;
  if (i == 0) return x * p[0].Speed;
  if (i == n) return p[n - 1].Area + (x - p[n - 1].Time) * p[n - 1].Speed;
  const TSpeedInterval& a = p[i - 1];
  const TSpeedInterval& b = p[i];
  // a.Time < x <= b.Time here, so the segment has a length.
  double speedAtX = a.Speed + (b.Speed - a.Speed) * (x - a.Time) / (static_cast<double>(b.Time) - a.Time);
  return a.Area + Trapezoid(a.Speed, speedAtX, x - a.Time);
}

bool TSpeedVideoSource::CopyToImage(TYUVImage* image) { return Source && Source->CopyToImage(image); }

bool TSpeedVideoSource::CopyToBitmap(TBitmap* bitmap) { return Source && Source->CopyToBitmap(bitmap); }

// The index already counts source frames; the curve is applied in TimeToIndex alone and must not
// be applied here again.
bool TSpeedVideoSource::DecodeFrame(int32_t index) {
  if (!Source) return false;
  TFrameInfo info;
  return Source->ReadFrame(index, info);
}

int32_t TSpeedVideoSource::TimeToIndex(double clipMs) { return TFrameSource::TimeToIndex(MapTime(clipMs)); }

// ---- Speed names ----------------------------------------------------------------------

std::u16string MakeSpeedName(const std::string& speedText, const std::u16string& fileName) {
  return kSpeedNamePrefix + UTF8ToUnicode(speedText) + u"|" + fileName;
}

// "VideoWithSpeed|0,1,1000,2|a.avi" splits into "0,1,1000,2" and "a.avi". The first bar after the
// prefix ends the curve, so the file name may contain bars but the curve may not. On false both
// arguments stay as they were.
bool SplitSpeedName(std::u16string& name, std::string& speedText) {
  if (name.compare(0, kSpeedNamePrefix.size(), kSpeedNamePrefix) != 0) return false;
  size_t bar = name.find(u'|', kSpeedNamePrefix.size());
  if (bar == std::u16string::npos) return false;
  speedText = UnicodeToUTF8(name.substr(kSpeedNamePrefix.size(), bar - kSpeedNamePrefix.size()));
  name = name.substr(bar + 1);
  return true;
}

// ---- Clips ------------------------------------------------------------------------------

void GetClipFileName(const TIniList* settings, std::u16string& name) {
  if (name.empty()) name = TIniList::ReadString(settings, u"FileName", u"");
}

TIniList* FindVideoClipObject(const TIniList* clipStore, const std::u16string& clipGuid) {
  if (!clipStore) return nullptr;
  for (TIniObject* obj = clipStore->GetFirstObject(); obj; obj = clipStore->GetNextObject(obj)) {
    if (obj->GetValue().CompareWideText(u"VideoClip") != 0) continue;
    if (UnicodeSameText(obj->ReadString(u"ClipGUID", u""), clipGuid)) return obj;
  }
  return nullptr;
}

const TIniList* ResolveClipSettings(const TIniList* videoObject, const TIniList* tracks) {
  std::u16string guid = TIniList::ReadString(videoObject, u"ClipGUID", u"");
  // An empty GUID must not be searched for: it would match the first clip that has no "ClipGUID".
  if (!guid.empty())
    if (TIniList* clip = FindVideoClipObject(tracks, guid)) return clip;
  return videoObject;
}

void GetClipKeyName(const TIniList* videoObject, const TIniList* tracks, std::u16string& name) {
  // GetClipFileName fills only an empty name, so a name left from before would otherwise be kept.
  name.clear();
  GetClipFileName(ResolveClipSettings(videoObject, tracks), name);
  std::reverse(name.begin(), name.end());
}

TFrameSource* CreateClipSource(TClipFileAccessor* accessor, const TIniList* settings,
                               const TVideoOpenOptions& options, TClipOpenResult* result) {
  TClipOpenResult dummy;
  TClipOpenResult& outcome = result ? *result : dummy;
  // Set first, so that the early returns below report a missing clip.
  outcome = coNotFound;
  if (!accessor || !settings) return nullptr;
  std::u16string name;
  GetClipFileName(settings, name);
  if (name.empty()) return nullptr;
  const bool found = accessor->ResolveFileName(name);
  // The file opened just before for this showing (by a job's clip check) is shown as it
  // was opened, not opened and probed again.
  TVideoSource* opened = found ? TakeOpenedClip(name, options) : nullptr;
  if (!opened) {
    TStream* stream = TIniList::ReadBool(settings, u"LoadFromDisk", false) ? accessor->OpenFileStream(name)
                                                                            : accessor->OpenStream(name);
    // A clip the accessor found (or could open) and that then fails is a load error.
    if (!stream) {
      if (found) outcome = coLoadError;
      return nullptr;
    }
    outcome = coLoadError;
    opened = OpenVideoSourceEx(stream, true, name, options);
    if (!opened) return nullptr;
  }
  auto* source = dynamic_cast<TFrameSource*>(opened);
  // Both wrappers and the callers need frame indexes; a source without them is released here,
  // since nobody else receives the reference.
  if (!source) {
    outcome = coLoadError;
    TRefObject::Release(opened);
    return nullptr;
  }
  // A source that was checked has read its first frame: reading starts there again.
  source->CurrentIndex = 0;
  outcome = coOpened;
  // Tested before "Reverse", which is therefore ignored when both are set. Either wrapper takes
  // over the reference on source.
  if (TIniList::ReadBool(settings, u"UseSpeeds", false))
    return Create<TSpeedVideoSource>(source)->SetSpeeds(UnicodeToUTF8(TIniList::ReadString(settings, u"Speeds", u"")));
  if (TIniList::ReadBool(settings, u"Reverse", false)) return Create<TReverseSource>(source);
  return source;
}

TFrameSource* OpenClipSource(const TIniList* videoObject, const TIniList* tracks, TClipFileAccessor* accessor,
                             const TVideoOpenOptions& options, TClipOpenResult* result) {
  return CreateClipSource(accessor, ResolveClipSettings(videoObject, tracks), options, result);
}

void InitSpeedVideoSource() {
  // A second call would save SpeedFactory as its own predecessor, and a plain name would then
  // recurse without end.
  if (VideoSourceFactoryHook == &SpeedFactory) return;
  PrevFactory = VideoSourceFactoryHook;
  PrevCanOpen = VideoCanOpenHook;
  VideoSourceFactoryHook = &SpeedFactory;
  VideoCanOpenHook = &SpeedCanOpen;
}

void FinalizeSpeedVideoSource() {
  // Each hook is put back only while it is still ours, so one installed later by other code is not
  // overwritten.
  if (VideoSourceFactoryHook == &SpeedFactory) VideoSourceFactoryHook = PrevFactory;
  if (VideoCanOpenHook == &SpeedCanOpen) VideoCanOpenHook = PrevCanOpen;
  PrevFactory = nullptr;
  PrevCanOpen = nullptr;
}

}  // namespace qv

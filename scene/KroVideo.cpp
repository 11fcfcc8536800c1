/*
 * Plays video clips as slide objects. A video object reads its settings, attaches to an extractor
 * wrapper that the host shares under a key of name and loop index, and opens the source through
 * it; objects with the same key then use one decoder and one pair of held frames. On drawing, the
 * show time is mapped to clip time, a frame (and with interpolation the following one) is
 * requested from the wrapper, and the picture is placed with its crop, border, rotation, colour
 * lookup and shadow. UpdateFrames afterwards gives the frames back, and these requests and
 * releases must balance because the wrapper counts its users. Clips described in the Tracks
 * section keep their timing in a clip object owned by the wrapper, which then takes the place of
 * the video object's own timing.
 */
#include "scene/KroVideo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/ValueConverters.h"
#include "imaging/ColorProfile.h"
#include "imaging/Image.h"
#include "imaging/SysBitmap.h"
#include "media/SpeedVideoSource.h"
#include "media/VideoExtractor.h"
#include "render3d/ColorGradeGenerator.h"
#include "scene/DrawerCalls.h"
#include "scene/FileAccessor.h"
#include "scene/ImageTasks.h"
#include "scene/KroSlide.h"
#include "slide_render/Drawer3D.h"
#include "slide_render/ShadowGenerator.h"

namespace qv {

namespace {

constexpr uint8_t kPrimariesBt2020 = 9;  // FFmpeg's AVCOL_PRI_BT2020

// Yields null without a host or without a lookup callback; callers pass that null on as a missing
// section.
TIniList* LookupSection(TKroSlideHost* host, const std::u16string& name) {
  return host && host->SectionLookup ? host->SectionLookup(name) : nullptr;
}

// The host's own accessor wins; the default one serves objects that have no host or whose host
// carries none.
TProjectFileAccessor* HostAccessor(TKroSlideHost* host) {
  if (host && host->Accessor) return host->Accessor;
  return GetDefaultAccessor();
}

double ReadFloat(const TIniList* block, const std::u16string& key, double def) { return ReadFloatKey(block, key, def); }

std::u16string NumberText(double value) { return FloatToText(value, 6); }

}  // namespace

// ---- TVideoClip2 ---------------------------------------------------------------------------

TVideoClip2::TVideoClip2(TExtractorWrapper* wrapper, TKroSlideHost* host) : Host(host), Wrapper(wrapper) {
  // The list takes over the reference that Create returned, and the wrapper releases it in its
  // Destroy. Wrapper itself is a plain back pointer without a reference, so the two do not keep
  // each other alive.
  if (Wrapper) Wrapper->Clips.push_back(this);
  Reload();
}

// Leaves the wrapper's list first, so that the list never keeps a pointer to a dead clip. When the
// wrapper is the one going down it has already cleared this back pointer, and the search is
// skipped.
void TVideoClip2::Destroy() {
  if (Wrapper) {
    auto& clips = Wrapper->Clips;
    clips.erase(std::remove(clips.begin(), clips.end(), this), clips.end());
  }
  Wrapper = nullptr;
  TRefObject::Destroy();
}

// Settings has to be in place before Open, since Open derives the clip's identity from it. The
// timing values are read straight from the block, without the range limits that the setters apply.
void TVideoClip2::Reload() {
  if (!Wrapper) return;
  TIniList* tracks = LookupSection(Host, u"Tracks");
  TIniList* entry = FindVideoClipObject(tracks, Wrapper->KeyName());
  // Without an entry in Tracks the wrapper keeps the block it had before.
  if (entry) Wrapper->Settings = entry;
  const TIniList* s = Wrapper->Settings;
  Wrapper->LoadFromDisk = ReadBoolKey(s, u"LoadFromDisk", false);
  Wrapper->Open();
  Duration = ReadFloat(s, u"Duration", 0);
  StartVideoTime = ReadFloat(s, u"StartVideoTime", 0);
  StartKROTime = ReadFloat(s, u"StartKROTime", 0);
  FPSMultiplier = ReadFloat(s, u"FPSMultiplier", 1);
  ClipCaption = TIniList::ReadString(s, u"ClipCaption", u"");
  StartSlideIdx = ReadIntKey(s, u"StartSlideIdx", 0);
  Mute = ReadBoolKey(s, u"Mute", false);
  // Start of the slide on which the clip began, in show time: index 3 reads opt_synchpos3, index 0
  // means no such slide and gives 0. MapTime compares it with the current slide's start to let a
  // clip run on across slides.
  ClipSlideStart = StartSlideIdx != 0
                       ? ReadFloat(LookupSection(Host, u"Times"), u"opt_synchpos" + IntToText(StartSlideIdx), 0)
                       : 0;
}

// Writes to the block that Reload reads, so edited values survive the next Reload. Without a block
// nothing is stored.
void TVideoClip2::Save() {
  TIniList* s = Wrapper ? Wrapper->Settings : nullptr;
  if (!s) return;
  s->WriteString(u"Duration", NumberText(Duration));
  s->WriteString(u"StartVideoTime", NumberText(StartVideoTime));
  s->WriteString(u"StartKROTime", NumberText(StartKROTime));
  s->WriteString(u"FPSMultiplier", NumberText(FPSMultiplier));
  s->WriteString(u"LoadFromDisk", Wrapper->LoadFromDisk ? u"1" : u"0");
  s->WriteString(u"ClipCaption", ClipCaption);
  s->WriteString(u"Mute", Mute ? u"1" : u"0");
  s->WriteString(u"ClipGUID", Wrapper->KeyName());
}

// Reopens the source if the settings now lead to a different clip than the one opened, then fits
// the timing to the new length. With an unchanged identity it costs no more than the comparison.
void TVideoClip2::Refresh() {
  if (!Wrapper) return;
  std::u16string identity;
  GetClipKeyName(Wrapper->Settings, LookupSection(Host, u"Tracks"), identity);
  if (identity == Wrapper->ClipIdentity) return;
  Wrapper->Open();
  const double duration = Duration, start = StartVideoTime;
  // The value -1 makes both setters see a change, so they check against the new length and save. A
  // duration of 5000 kept over a new source of 3000 comes out as 3000; without the reset it would
  // be compared with itself.
  Duration = -1;
  StartVideoTime = -1;
  SetStartVideoTime(start);
  SetDuration(duration);
}

void TVideoClip2::SetLoadFromDisk(bool value) {
  if (!Wrapper || Wrapper->LoadFromDisk == value) return;
  Wrapper->LoadFromDisk = value;
  Save();
}

// Values outside 0 to the source length become the whole length. Without an open source that
// length is 0, so the result is 0 as well.
void TVideoClip2::SetDuration(double value) {
  const double length = Wrapper ? Wrapper->SourceDuration() : 0;
  if (value < 0 || value > length) value = length;
  if (value == Duration) return;
  Duration = value;
  Save();
}

// Unlike the duration, a start outside the source falls back to the beginning, not to the end.
void TVideoClip2::SetStartVideoTime(double value) {
  const double length = Wrapper ? Wrapper->SourceDuration() : 0;
  if (value < 0 || value > length) value = 0;
  if (value == StartVideoTime) return;
  StartVideoTime = value;
  Save();
}

std::u16string TVideoClip2::FileName() { return Wrapper ? Wrapper->FileName() : std::u16string(); }

// ---- TExtractorWrapper ---------------------------------------------------------------------

TExtractorWrapper::TExtractorWrapper(TKroSlideHost* host, const std::u16string& key) : Host(host) { Key = key; }

void TExtractorWrapper::Destroy() {
  // The decoder is shut down before the clips are let go.
  CloseExtractor();
  // The clips leave the list as they go.
  while (!Clips.empty()) {
    TVideoClip2* clip = Clips.back();
    Clips.pop_back();
    // Cleared before the release: the clip's Destroy then leaves the list alone, and a clip that
    // someone else still holds does not point to a dead wrapper.
    clip->Wrapper = nullptr;
    TRefObject::Release(clip);
  }
  TSharedItem::Destroy();
}

// Cuts the loop index off the key. The search runs from the end, so a name that itself contains a
// bar stays whole: "a|b|2" gives "a|b".
std::u16string TExtractorWrapper::KeyName() const {
  size_t bar = Key.rfind(u'|');
  return bar == std::u16string::npos ? Key : Key.substr(0, bar);
}

bool TExtractorWrapper::Reversed() const { return ReadBoolKey(Settings, u"Reverse", false); }

void TExtractorWrapper::CloseExtractor() {
  // Held frames are released here and not handed back to the extractor, because the extractor goes
  // next.
  for (int32_t k = 0; k < 2; ++k) {
    if (Frames[k]) TRefObject::Release(Frames[k]);
    Frames[k] = nullptr;
    UseCount[k] = 0;
  }
  if (FExtractor) {
    // The worker must have finished before the source is released below, since it reads from that
    // source.
    FExtractor->Stop();
    FExtractor->WaitForDone();
    TRefObject::Release(FExtractor);
    FExtractor = nullptr;
  }
  if (FSource) TRefObject::Release(FSource);
  FSource = nullptr;
  // A newly opened source needs its own pictures and its own first seek, so both marks go back.
  Started = false;
  Seeked = false;
}

// Can be called as often as needed: it opens again if the clip's identity has changed, or if
// speeds are now wanted over a source that cannot play them. Otherwise the open source stays.
void TExtractorWrapper::Open() {
  std::u16string identity = ClipIdentity;
  TIniList* tracks = LookupSection(Host, u"Tracks");
  if (Settings) GetClipKeyName(Settings, tracks, identity);
  auto* speed = dynamic_cast<TSpeedVideoSource*>(FSource);
  // A speed source takes new speeds in place, without a restart of the decoder.
  if (speed && !SpeedText.empty()) speed->SetSpeeds(SpeedText);
  // Speeds asked for over a source that plays without them: open again as a speed source.
  const bool wantsSpeeds = !SpeedText.empty() && ReadBoolKey(Settings, u"UseSpeeds", false);
  if (FTried && identity == ClipIdentity && !(wantsSpeeds && FSource && !speed)) return;
  // Set before the attempt, so a clip that failed is not searched for again on each call while its
  // identity stays the same.
  FTried = true;
  ClipIdentity = identity;
  CloseExtractor();
  TVideoOpenOptions options;
  if (Host) {
    options.UseHardware = Host->DecodeFlags[0];
    options.MultiThreaded = Host->DecodeFlags[1];
  }
  // These options count at the moment of opening. Changing one of them later does not by itself
  // pass the early return above.
  options.Stabilize = DoStabilize;
  options.Denoise = DoDenoise;
  options.StabilizationLevel = StabilizeStrength;
  options.DenoiseLevel = DenoiseStrength;
  options.Zoom = FFZoom;
  TClipOpenResult outcome = coNotFound;
  FSource = Settings ? OpenClipSource(Settings, tracks, HostAccessor(Host), options, &outcome) : nullptr;
  if (!FSource) {
    // A clip the accessor found that then opens no video is a load error, not a missing
    // clip, wherever the accessor found it.
    LoadState = outcome == coLoadError ? lsLoadError : lsNotFound;
    return;
  }
  // The speeds are set before the extractor gets the source, so its first frames already follow
  // them.
  if (auto* s = dynamic_cast<TSpeedVideoSource*>(FSource); s && !SpeedText.empty()) s->SetSpeeds(SpeedText);
  TRefObject::AddRef(FSource);  // the extractor takes one reference, this wrapper keeps one
  FExtractor = Create<TVideoExtractor>(FSource, Reversed());
  LoadState = lsOpened;
  Started = false;
}

// Prepares the extractor for this drawer. Time offset and read-ahead are set on each call, as the
// same clip may be drawn on screen and then for output; the pictures are created once per opened
// source.
void TExtractorWrapper::Start(T3DDrawer* drawer) {
  if (!FExtractor || !FSource) return;
  FExtractor->SetTimeOffset(drawer && drawer->Offscreen ? 270 : 0);
  // A clip drawn live decodes ahead; drawing for output asks for each frame itself.
  if (drawer) FExtractor->SetReadAhead(!drawer->Offscreen);
  if (Started || !drawer) return;
  Started = true;
  const TVideoParams& p = FSource->Params;
  // The number of pictures is fixed by the first drawer that arrives after opening.
  const int32_t pictures = drawer->Offscreen ? kOffscreenPictureCount : kPictureCount;
  for (int32_t i = 0; i < pictures; ++i) {
    T3DYUV* picture = drawer->CreateYUV(p.Width, p.Height, p.HasAlpha, p.TenBit);
    // When a picture cannot be created, the extractor goes on with those it already has.
    if (!picture) break;
    TVideoItem* item = Create<TVideoItem>(picture);
    // The item is not released here: from now on it circulates between the extractor and the frame
    // slots.
    FExtractor->AddItem(item);
  }
}

// Kind 1 is the current frame, kind 2 the following one. The first caller takes a frame from the
// extractor; further callers get the frame already held, whatever time they pass, and raise its
// use count. A filled slot must be matched by one ReleaseFrame of the same kind; a null slot has
// not been counted.
void TExtractorWrapper::RequestFrame(TVideoItem*& slot, double time, double rate, int32_t kind) {
  slot = nullptr;
  if (!FExtractor || kind < 1 || kind > 2) return;
  const int32_t k = kind - 1;
  TVideoItem* frame = Frames[k];
  // A negative index marks a held item as unusable: it goes back to the extractor and counting
  // starts afresh.
  if (!frame || frame->Info.Index < 0) {
    if (frame) {
      Frames[k] = nullptr;
      UseCount[k] = 0;
      FExtractor->AddItem(frame);
    }
    frame = FExtractor->TakeFrame(time, rate);
    // A picture whose content was lost, or an item without a valid index, is returned and the time
    // requested anew with force. The second take is accepted as it comes, so callers still check
    // index and picture.
    if (frame && ((frame->Picture && frame->Picture->ContentLost) || frame->Info.Index < 0)) {
      FExtractor->AddItem(frame);
      FExtractor->RequestFrame(time, true);
      frame = FExtractor->TakeFrame(time, rate);
    }
    Frames[k] = frame;
  }
  if (!frame) return;
  ++UseCount[k];
  slot = frame;
}

// The frame returns to the extractor when its last user lets go. With two objects on one clip the
// count goes 2, 1, 0, and the frame stays valid for the second object after the first release.
void TExtractorWrapper::ReleaseFrame(int32_t kind) {
  if (kind < 1 || kind > 2) return;
  const int32_t k = kind - 1;
  if (UseCount[k] > 0) --UseCount[k];
  if (UseCount[k] > 0 || !Frames[k]) return;
  TVideoItem* frame = Frames[k];
  Frames[k] = nullptr;
  // Without an extractor there is nowhere to return the item to, so its reference is dropped.
  if (FExtractor)
    FExtractor->AddItem(frame);
  else
    TRefObject::Release(frame);
}

// An unforced seek works once per opened source; a forced one goes through each time.
void TExtractorWrapper::Seek(double time, bool force) {
  if (!FExtractor || (Seeked && !force)) return;
  FExtractor->RequestFrame(time, force);
  Seeked = true;
}

// Returns 0 when no frame covers x, 1 when one does but the following is missing, and 2 when
// playback can go on. It also has a side effect: what is missing is requested, so polling moves
// the decoder forward.
int32_t TExtractorWrapper::PrefetchState(double x) {
  if (!FExtractor || !FSource) return 0;
  // Reversed clips and speed sources are reported ready without looking at the queue.
  if (Reversed() || FSource->Is<TSpeedVideoSource>()) return 2;
  const TVideoItem* current = Frames[0];
  bool covered = false, nextReady = false;
  double h = x;
  if (current && current->Info.Index >= 0) {
    covered = current->Info.StartMs <= x && x <= current->Info.EndMs;
    // A point one frame length later, where the following frame should lie: with a current frame
    // of 40 to 80 ms and x at 50, h is 90. Without a current frame h stays at x, and a covering
    // item then counts for both tests.
    h = x + (current->Info.EndMs - current->Info.StartMs);
  }
  const int32_t count = FExtractor->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    double s = 0, e = 0;
    if (!FExtractor->GetItemTimes(i, s, e)) continue;
    // Frame times are compared with a tolerance of 0.05 ms, so rounding leaves no gap between
    // neighbours: a frame ending at 80 still covers 80.02.
    if (s - x < 0.05 && x - e < 0.05) covered = true;
    if (s - h < 0.05 && h - e < 0.05) nextReady = true;
  }
  // At or past the end of the source no following frame can come, so a covered time is enough for
  // state 2.
  int32_t state = !covered ? 0 : (nextReady || FSource->GetDurationMsExact() <= x) ? 2 : 1;
  // A missing following frame is requested at its middle, clear of rounding at its edges: after a
  // frame of 40 to 80 ms the request is for 100.
  if (state == 0)
    FExtractor->RequestFrame(x, false);
  else if (state == 1 && current)
    FExtractor->RequestFrame(current->Info.EndMs + (current->Info.EndMs - current->Info.StartMs) / 2, false);
  return state;
}

double TExtractorWrapper::SourceDuration() { return FSource ? FSource->GetDurationMsExact() : 0; }

// Works from the settings and not from the open source, so a clip that failed to open can still be
// named in the error image.
std::u16string TExtractorWrapper::FileName() {
  std::u16string name;
  GetClipFileName(ResolveClipSettings(Settings, LookupSection(Host, u"Tracks")), name);
  return name;
}

// ---- TKroVideo -------------------------------------------------------------------------------

void TKroVideo::Destroy() {
  // Comes first so that this object's frames are given back to the shared wrapper; otherwise their
  // use counts would stay up for the other objects.
  DetachExtractor();
  if (ErrorImage) TRefObject::Release(ErrorImage);
  ErrorImage = nullptr;
  if (CachedShadow) TRefObject::Release(CachedShadow);
  CachedShadow = nullptr;
  if (FIdentityLut) TRefObject::Release(FIdentityLut);
  FIdentityLut = nullptr;
  if (FColorCube) TRefObject::Release(FColorCube);
  FColorCube = nullptr;
  TKroObject::Destroy();
}

void TKroVideo::InitDefaults() {
  ClipGUID.clear();
  AutoRotate = false;
  VideoRotateAngle = 0;
  InterpFrames = false;
  StartKROTime = 0;
  FPSMultiplier = 1;
  UseSpeeds = false;
  Reverse = false;
  Duration = 10000;
  StartVideoTime = 0;
  Antialiased = true;
  BorderParams = TBorderParams();
  DeinterlaceType = dtAuto;
  Chroma = TChromaKey();
  // This value stands for "no index": GetIndexedMedia then reports nothing, and OpenVideo updates
  // this object alone.
  ImageIndex = -2147483647;
  TKroObject::InitDefaults();
}

// An object has a clip only while its own ClipGUID is set, even if the shared wrapper holds one.
// The front entry is the one used.
TVideoClip2* TKroVideo::Clip() const {
  return Wrapper && !ClipGUID.empty() && !Wrapper->Clips.empty() ? Wrapper->Clips.front() : nullptr;
}

TFrameSource* TKroVideo::Source() const { return Wrapper ? Wrapper->Source() : nullptr; }

// The four Eff getters let the clip's timing override the object's own fields, which may hold
// different values at the same time.
double TKroVideo::EffDuration() const { return Clip() ? Clip()->Duration : Duration; }
double TKroVideo::EffStartKROTime() const { return Clip() ? Clip()->StartKROTime : StartKROTime; }
double TKroVideo::EffStartVideoTime() const { return Clip() ? Clip()->StartVideoTime : StartVideoTime; }
double TKroVideo::EffFPSMultiplier() const { return Clip() ? Clip()->FPSMultiplier : FPSMultiplier; }

// Adds the source's rotation and the object's angle and brings the sum into 0 to 359: 90 and -180
// give -90, which becomes 270. Without AutoRotate both are ignored.
int32_t TKroVideo::Rotation() const {
  if (!AutoRotate) return 0;
  const int32_t source = Source() ? Source()->Params.Rotation : 0;
  return ((source + VideoRotateAngle) % 360 + 360) % 360;
}

// ReadKeys takes no reread argument, so the flag travels in a field that is valid during this
// load.
void TKroVideo::Load(TKroObjectProps* props, bool reread) {
  FReread = reread;
  TKroObject::Load(props, reread);
  FReread = false;
}

// The order of the steps matters. The clip name decides the wrapper, the wrapper's settings and
// options must be set before opening, and the open source supplies the rotation, length and
// natural size used further down.
void TKroVideo::ReadKeys(TKroObjectProps* props) {
  const TIniList* b = props ? props->IniObject : nullptr;
  TKroSlideHost* host = GetHost();
  TIniList* tracks = LookupSection(host, u"Tracks");
  ClipGUID = TIniList::ReadString(b, u"ClipGUID", u"");
  // An id without an entry in Tracks is dropped, and the object then works from its own block
  // under its own name.
  if (!ClipGUID.empty() && !FindVideoClipObject(tracks, ClipGUID)) ClipGUID.clear();
  AutoRotate = ReadBoolKey(b, u"AutoRotate", false);
  VideoRotateAngle = ReadIntKey(b, u"VideoRotateAngle", 0);
  InterpFrames = ReadBoolKey(b, u"InterpFrames", false);
  StartKROTime = ReadFloat(b, u"StartKROTime", 0);
  FPSMultiplier = ReadFloat(b, u"FPSMultiplier", 1);
  UseSpeeds = ReadBoolKey(b, u"UseSpeeds", false);
  Reverse = ReadBoolKey(b, u"Reverse", false);
  // Forgets the cached length, which depends on the speeds and the duration being read anew.
  MappedDuration = -1;

  const std::u16string name = ClipGUID.empty() ? GetName() : ClipGUID;
  const bool clipChanged = !Wrapper || Wrapper->KeyName() != name;
  // A reread of the same clip keeps its wrapper, so the decoder and its frames live on.
  if (!FReread || clipChanged) AttachExtractor();
  if (Wrapper && b) Wrapper->Settings = const_cast<TIniList*>(b);
  if (Clip()) {
    // The entry in [Tracks] describes the clip; the object's own block does not.
    TIniList* entry = FindVideoClipObject(tracks, ClipGUID);
    if (entry) Wrapper->Settings = entry;
  }
  if (UseSpeeds && Wrapper) Wrapper->SpeedText = UnicodeToUTF8(TIniList::ReadString(b, u"Speeds", u""));
  if (Wrapper) {
    // The wrapper is shared, so the wishes of its users are merged: an effect is on once one
    // object asks for it, and the highest level wins. Levels 10 and 25 give 25, in whichever order
    // the objects load.
    Wrapper->DoStabilize = Wrapper->DoStabilize || ReadBoolKey(b, u"DoStabilize", false);
    Wrapper->DoDenoise = Wrapper->DoDenoise || ReadBoolKey(b, u"DoDenoise", false);
    Wrapper->StabilizeStrength = std::max(Wrapper->StabilizeStrength, ReadIntKey(b, u"StabilizeStrength", 10));
    Wrapper->DenoiseStrength = std::max(Wrapper->DenoiseStrength, ReadIntKey(b, u"DenoiseStrength", 0));
    Wrapper->FFZoom = std::max(Wrapper->FFZoom, ReadIntKey(b, u"FFZoom", 0));
  }
  if (TVideoClip2* clip = Clip()) {
    // A freshly attached wrapper has already created or reloaded the clip; this covers the reread
    // that kept its wrapper.
    if (FReread && !clipChanged) clip->Reload();
    OpenVideo();
    // Read after OpenVideo, which sets Duration to the source's full length. That length is thus
    // the default for a clip without the key.
    Duration = ReadFloat(b, u"Duration", Duration);
    StartVideoTime = ReadFloat(b, u"StartVideoTime", StartVideoTime);
  } else {
    SetLoadFromDisk(ReadBoolKey(b, u"LoadFromDisk", false));
    OpenVideo();
    // Here a missing key gives 0, and DrawContent treats a duration of 0 as nothing to play.
    SetDuration(ReadFloat(b, u"Duration", 0));
    SetStartVideoTime(ReadFloat(b, u"StartVideoTime", 0));
  }

  SetAntialiased(ReadBoolKey(b, u"Antialiased", ReadBoolKey(b, u"AntialiasedBorder", true)));
  TBorderParams border;
  border.EnableBorder = ReadBoolKey(b, u"EnableBorder", false);
  border.EnableCrop = ReadBoolKey(b, u"EnableCrop", false);
  border.EnableAspect = ReadBoolKey(b, u"EnableAspect", false);
  border.BorderWidth = static_cast<float>(ReadFloat(b, u"BorderWidth", 1.5));
  border.BorderColor = ReadColorValue(TIniList::FindValue(b, u"BorderColor"), 0xFFFFFFFF);
  border.CropRect = ReadFloatQuad(TIniList::FindValue(b, u"CropRect"), TFloatRect{0, 0, 0, 0});
  border.Aspect = static_cast<float>(ReadFloat(b, u"Aspect", 0));
  // The crop is given for the picture as shown, but the layout works on the unturned source, so
  // each side's amount moves round. At 90 degrees the source's left side lies at the top: left,
  // top, right, bottom of 1, 2, 3, 4 become 2, 3, 4, 1.
  const int32_t r = Rotation();
  const TFloatRect c = border.CropRect;
  if (r == 90) border.CropRect = TFloatRect{c.top, c.right, c.bottom, c.left};
  if (r == 180) border.CropRect = TFloatRect{c.right, c.bottom, c.left, c.top};
  if (r == 270) border.CropRect = TFloatRect{c.bottom, c.left, c.top, c.right};
  border.Zoom = 100;
  border.Pan = TFloatPoint{0, 0};
  // The converted colour is kept apart, so that the border parameters hold the colour as read. The
  // conversion replaces the three colour bytes and leaves alpha alone.
  DisplayBorderColor = border.BorderColor;
  if (border.EnableBorder && !ColorManagementOff && host) {
    const TFColor rgb{static_cast<uint8_t>(border.BorderColor), static_cast<uint8_t>(border.BorderColor >> 8),
                      static_cast<uint8_t>(border.BorderColor >> 16)};
    const TFColor shown = TColorProfile::ConvertColor(host->ColorProfile, rgb);
    DisplayBorderColor = (border.BorderColor & 0xFF000000u) | (uint32_t(shown.r) << 16) | (uint32_t(shown.g) << 8) |
                         uint32_t(shown.b);
  }
  BorderRead = border;
  SetBorderParams(border);
  const std::u16string deinterlace = LowerCase(TIniList::ReadString(b, u"DeinterlaceType", u"Auto"));
  DeinterlaceType = deinterlace == u"wave"      ? dtWave
                    : deinterlace == u"bobeven" ? dtBobEven
                    : deinterlace == u"bobodd"  ? dtBobOdd
                                                : dtAuto;
  TChromaKey chroma;
  chroma.Enable = ReadBoolKey(b, u"ChromaEnable", false);
  const T3DPoint key = ReadFloatTriple(TIniList::FindValue(b, u"Chromakey"), T3DPoint{0, 0, 0});
  chroma.Key[0] = key.x;
  chroma.Key[1] = key.y;
  chroma.Key[2] = key.z;
  chroma.Delta = static_cast<float>(ReadFloat(b, u"ChromaDelta", 0));
  SetChroma(chroma);
  ImageIndex = ReadIntKey(b, u"ImageIndex", -2147483647);
  if (props) {
    // Known only once the video is open, and 0 by 0 without a source. It is applied before the
    // base class reads the props.
    TPoint natural = GetNaturalSize();
    props->ApplyAspect(natural.x, natural.y);
  }
  if (props) TKroObject::ReadKeys(props);
}

// Finds the wrapper for this object's key or makes and registers a new one. The old wrapper is let
// go first, so this also serves a change of clip.
void TKroVideo::AttachExtractor() {
  DetachExtractor();
  TKroSlideHost* host = GetHost();
  TKroSlide* slide = GetSlide();
  const std::u16string name = ClipGUID.empty() ? GetName() : ClipGUID;
  // The loop index keeps repetitions of a slide apart: "intro|0" and "intro|1" get separate
  // decoders.
  const std::u16string key = name + u"|" + IntToText(slide ? slide->LoopIndex : 0);
  if (host) {
    // The lookup hands over a reference: a matching wrapper keeps it until DetachExtractor, and an
    // item of another type is released at once.
    TSharedItem* shared = host->FindSharedItem(key);
    if (shared && shared->Is<TExtractorWrapper>())
      Wrapper = static_cast<TExtractorWrapper*>(shared);
    else if (shared)
      TRefObject::Release(shared);
  }
  if (!Wrapper) {
    Wrapper = Create<TExtractorWrapper>(host, key);
    if (host) host->AddSharedItem(Wrapper);
  }
  // A wrapper holds one clip object for its users; those attaching later have it read again
  // instead of adding a second.
  if (!ClipGUID.empty()) {
    if (!Wrapper->Clips.empty())
      Wrapper->Clips.front()->Reload();
    else
      Create<TVideoClip2>(Wrapper, host);  // owned by the wrapper's list
  }
}

// A count of 2 below means this object's reference plus the host's. Unregistering drops the
// host's, and the final release then destroys the wrapper and stops its decoder. With a second
// object attached the count is 3 and the wrapper stays registered.
void TKroVideo::DetachExtractor() {
  if (!Wrapper) return;
  if (CurrentFrame) Wrapper->ReleaseFrame(1);
  if (NextFrame) Wrapper->ReleaseFrame(2);
  CurrentFrame = NextFrame = nullptr;
  TExtractorWrapper* wrapper = Wrapper;
  Wrapper = nullptr;
  // The host's reference alone would keep the decoder and its thread until the show
  // ends: the last object to let go unregisters it.
  if (wrapper->Host && wrapper->RefCount() == 2) wrapper->Host->RemoveSharedItem(wrapper);
  TRefObject::Release(wrapper);
}

// Opens the clip if needed, refreshes the geometry and replaces the error image. It overwrites
// Duration with the source's length, so callers set their own value afterwards.
void TKroVideo::OpenVideo() {
  if (!Wrapper) AttachExtractor();
  if (TVideoClip2* clip = Clip())
    clip->Refresh();
  else
    Wrapper->Open();
  if (ImageIndex == -2147483647) {
    UpdateGeometry();
  } else if (TKroSlide* slide = GetSlide()) {
    // Every video of the slide showing this clip or standing in for the same picture.
    std::vector<TKroObject*> stack{slide};
    const std::u16string name = Wrapper->KeyName();
    // Walks the object tree with its own stack, starting at the slide, so nested videos are
    // reached too.
    while (!stack.empty()) {
      TKroObject* o = stack.back();
      stack.pop_back();
      for (TKroObject* child : o->Children) stack.push_back(child);
      auto* video = dynamic_cast<TKroVideo*>(o);
      if (!video || (video != this && video->ClipGUID != name && video->ImageIndex != ImageIndex)) continue;
      video->UpdateGeometry();
      video->Prepare(false);
    }
  } else {
    UpdateGeometry();
  }
  if (TFrameSource* source = Source()) Duration = source->GetDurationMsExact();
  if (ErrorImage) TRefObject::Release(ErrorImage);
  ErrorImage = nullptr;
  // A failed clip gets a picture that names the file, and the object takes that picture's size,
  // since UpdateGeometry leaves the size alone without a source.
  if (Wrapper->LoadState != TExtractorWrapper::lsOpened) {
    if (TKroSlideHost* host = GetHost(); host && host->OnLoadFailed) host->OnLoadFailed(ClipFileName());
    ErrorImage = MakeErrorImage(ClipFileName(), Wrapper->LoadState == TExtractorWrapper::lsLoadError, true);
    if (ErrorImage) SetSize(static_cast<float>(ErrorImage->Width()), static_cast<float>(ErrorImage->Height()));
  }
}

std::u16string TKroVideo::ClipFileName() { return Wrapper ? Wrapper->FileName() : std::u16string(); }

// The flag lives in the shared wrapper and so applies to its other users too, while only this
// object is marked as changed.
void TKroVideo::SetLoadFromDisk(bool value) {
  if (Wrapper) ChangeValue(Wrapper->LoadFromDisk, value, Changed);
}

void TKroVideo::SetDuration(double value) { ChangeValue(Duration, value, Changed); }

void TKroVideo::SetStartVideoTime(double value) { ChangeValue(StartVideoTime, value, Changed); }

// Marks a change without comparing, unlike the setters that go through ChangeValue.
void TKroVideo::SetChroma(const TChromaKey& value) {
  Chroma = value;
  Changed = 1;
}

void TKroVideo::SetAntialiased(bool value) { ChangeValue(Antialiased, value, Changed); }

void TKroVideo::SetBorderParams(const TBorderParams& value) {
  if (ChangeValue(BorderParams, value, Changed, SameBorderParams)) UpdateGeometry();
}

// Without an index it returns false and leaves the outputs untouched. A clip that is not open
// still reports its index and name, with a size of 0 by 0.
bool TKroVideo::GetIndexedMedia(int32_t& index, std::u16string& fileName, TPoint& mediaSize) {
  if (ImageIndex == -2147483647) return false;
  index = ImageIndex;
  fileName = ClipFileName();
  mediaSize = Source() ? GetNaturalSize() : TPoint{0, 0};
  return true;
}

TPoint TKroVideo::GetNaturalSize() {
  TFrameSource* source = Source();
  return source ? TPoint{source->Params.Width, source->Params.Height} : TPoint{0, 0};
}

// Derives the visible part, the content size and the border from the source and the border
// parameters. Without a source the former values stay.
void TKroVideo::UpdateGeometry() {
  TFrameSource* source = Source();
  if (!source) return;
  const TVideoParams& p = source->Params;
  // Width of a pixel relative to its height, for sources whose picture is 4:3 or 16:9 whatever
  // their pixel count. A 720 by 576 source of kind 2 gives 576 * 1.777778 / 720, about 1.422.
  PixelAspect = p.AspectKind == 1 && p.Width > 0   ? p.Height * 1.333333 / p.Width
                : p.AspectKind == 2 && p.Width > 0 ? p.Height * 1.777778 / p.Width
                                                   : 1.0;
  float border = 0;
  VisibleRect = CalcBorderLayout(BorderParams, p.Width, p.Height, PixelAspect, border);
  const float w = static_cast<float>((VisibleRect.right - VisibleRect.left) * PixelAspect);
  const float h = VisibleRect.bottom - VisibleRect.top;
  ContentSize = TFloatPoint{2 * border + w, 2 * border + h};
  const bool turned = Rotation() % 180 == 90;
  // A quarter turn keeps the height and inverts the aspect: 1920 by 1080 becomes 607.5 by 1080.
  if (turned && ContentSize.x > 0) ContentSize = TFloatPoint{ContentSize.y * ContentSize.y / ContentSize.x, ContentSize.y};
  SetSize(ContentSize.x, ContentSize.y);
  BorderOffset = TFloatPoint{border, border};
  if (turned && ContentSize.y > 0) BorderOffset.x = border * ContentSize.x / ContentSize.y;
}

// Takes the object's content offset into texture units; sx and sy are the content units per texel.
// The result includes the corner of VisibleRect, which DrawContent subtracts again for the anchor.
TFloatPoint TKroVideo::TextureOrigin(float sx, float sy) {
  TFloatPoint p{ContentOffset.x / sx, ContentOffset.y / sy};
  if (BorderParams.EnableBorder) p = TFloatPoint{p.x + BorderOffset.x / sx, p.y + BorderOffset.y / sy};
  // For a quarter turn the point's relative positions change places: a point at 0.25 of the width
  // and 0.5 of the height moves to 0.5 and 0.25.
  if (Rotation() % 180 == 90 && ContentSize.x > 0 && ContentSize.y > 0) {
    const TFloatPoint half{ContentSize.x / 2, ContentSize.y / 2};
    const TFloatPoint q{p.x + half.x, p.y + half.y};
    p = TFloatPoint{q.y / ContentSize.y * ContentSize.x - half.x, q.x / ContentSize.x * ContentSize.y - half.y};
  }
  return TFloatPoint{VisibleRect.left - p.x, VisibleRect.top - p.y};
}

// Turns slide time into clip time. Start and duration are first divided by the speed, so that they
// can be compared with t, and the result is multiplied back. With S 1000, V 2000, D 4000 and
// multiplier 2, V becomes 1000 and D 2000; t 1500 gives 1500, and times 2 that is 3000. Reversed,
// the same t gives 5000.
double TKroVideo::MapTime(double t) {
  double D = EffDuration(), V = EffStartVideoTime(), S = EffStartKROTime();
  double k;
  if (UseSpeeds) {
    double m = 1;
    if (auto* speed = dynamic_cast<TSpeedVideoSource*>(Source()); speed && D != 0) {
      // The mapped length is computed once and kept until ReadKeys resets it. Its ratio to the
      // duration is the average speed.
      if (MappedDuration < 0) MappedDuration = speed->MapTime(D);
      m = MappedDuration / D;
    }
    if (m != 0) {
      V /= m;
      D /= m;
    }
    // With speeds the result stays on the playing timeline, so it is not multiplied back.
    k = 1;
  } else {
    k = EffFPSMultiplier();
    // A multiplier of 0 skips the division, and the final product is then 0.
    if (k != 0) {
      V /= k;
      D /= k;
    }
  }
  double offset = 0;
  if (TVideoClip2* clip = Clip()) {
    TKroSlide* slide = GetSlide();
    // Lets a clip run on over slides: if it began on a slide at 10000 and this one starts at
    // 15000, the offset is 5000, S moves back by as much, and the slide opens 5000 into the clip's
    // playing time.
    offset = (slide ? slide->SynchStart : 0) - clip->ClipSlideStart;
  }
  S -= offset;
  // A clip that belongs to this slide also holds its first picture until the props' first delta
  // time. One carried over from another slide must not pause there, so S alone counts.
  const double b = std::fabs(offset) >= 0.00001 ? S : std::max(S, Props ? Props->GetDeltaTime(0) : 0.0);
  double result;
  // Outside the playing range the nearest end is held; for a reversed clip the two ends change
  // places.
  if (t < b)
    result = Reverse ? V + D : V;
  else if (t > S + D)
    result = Reverse ? V : V + D;
  else
    result = Reverse ? S + D - t + V : t - S + V;
  return result * k;
}

double TKroVideo::CurrentClipTime() { return MapTime(Props ? Props->LastTime : 0); }

// The time passed in belongs to the whole show while LastTime counts from the slide's start, hence
// the sum. The comparison comes before the base class takes the new time.
void TKroVideo::SetTime(double time, bool recurse) {
  TKroSlide* slide = GetSlide();
  const double current = (Props ? Props->LastTime : 0) + (slide ? slide->SynchStart : 0);
  if (time != current) Changed = 1;
  TKroObject::SetTime(time, recurse);
}

void TKroVideo::DrawTo(T3DDrawer* drawer) {
  try {
    DrawContent(drawer);
  } catch (const std::exception&) {
    // A clip that fails to draw must not take the rest of the slide with it.
  }
  CommitState(false);
  DrawChildren(drawer);
}

void TKroVideo::DrawContent(T3DDrawer* drawer) {
  // A skipped video still fetches its frame further down and returns only then, so the decoder
  // keeps pace while the object is invisible.
  const bool skip = !VisibleInTime || !IsFacingVisible() || Hidden || GetOpacity() == 0;
  TFrameSource* source = Source();
  TPlacement placement;
  placement.Origin = Basis.Origin;
  placement.AxisX = Basis.AxisX;
  placement.AxisY = Basis.AxisY;
  if (!source || EffDuration() <= 0) {
    if (!skip && ErrorImage && drawer) {
      placement.Anchor = TFloatPoint{-ContentOffset.x, -ContentOffset.y};
      TImageDrawParams params;
      params.Opacity = GetOpacity();
      drawer->DrawImage(ErrorImage, placement, params);
    }
    return;
  }
  // A source comes from the wrapper, so the wrapper cannot be null past this point.
  Wrapper->Start(drawer);
  const double T = CurrentClipTime();
  // A frame still held from an earlier output frame (no UpdateFrames in between) is
  // given back, so that a new time never shows an old picture.
  if (CurrentFrame && T != FTakenAt) {
    Wrapper->ReleaseFrame(1);
    CurrentFrame = nullptr;
    if (NextFrame) Wrapper->ReleaseFrame(2);
    NextFrame = nullptr;
  }
  FTakenAt = T;
  if (!CurrentFrame || CurrentFrame->Info.Index < 0) {
    // Output must show the frame for exactly this time, so the seek is forced; on screen the
    // nearest decoded frame will do.
    if (drawer && drawer->Offscreen) Wrapper->Seek(T, true);
    // An item without a valid index still counts as used, so it is released before a new request
    // raises the count again.
    if (CurrentFrame) Wrapper->ReleaseFrame(1);
    Wrapper->RequestFrame(CurrentFrame, T, DisplayRate, 1);
  }
  if (skip || !drawer) return;
  if (ShadowEnabled) {
    UpdateVideoShadow();
    if (CachedShadow && Size.x > 0 && Size.y > 0) {
      // A shape shadow spans the object: its axes cover the whole size, and offsets are
      // in the units of the normalised shape.
      const TShadowParams& p = CachedShadow->Params;
      const float w = p.Rect.right - p.Rect.left, h = p.Rect.bottom - p.Rect.top;
      const float W = w + 2 * p.Margin.x, H = h + 2 * p.Margin.y;
      CachedShadow->DistanceScale = std::sqrt(std::max(w * h, 0.0f));
      CachedShadow->Params.UseObjectAxes = Shadow3D;
      auto scaled = [](const T3DPoint& a, float f) { return T3DPoint{a.x * f, a.y * f, a.z * f}; };
      TShadow::Draw(CachedShadow, drawer, Basis.Origin,
                    TFloatPoint{-ContentOffset.x * W / Size.x, -ContentOffset.y * H / Size.y},
                    scaled(Basis.AxisX, Size.x), scaled(Basis.AxisY, Size.y), ShadowDistance,
                    static_cast<float>(ShadowAngle), GetOpacity() * ShadowOpacity / 100, ShadowDrawColor);
    }
  }
  // With no decoded picture yet, the shadow may be drawn but the video is left out. The type check
  // also makes the cast further down valid.
  if (!CurrentFrame || !CurrentFrame->Picture || !CurrentFrame->Picture->Is<T3DYUV>()) return;
  const double h = CurrentFrame->Info.StartMs, l = CurrentFrame->Info.EndMs;
  // Says which of an interlaced frame's two fields is due: for a frame of 40 to 80 ms and a time
  // of 50 the middle is 60, so the first.
  FirstHalf = (h + l) / 2 > T;
  BlendWeight = 0;
  if (InterpFrames) {
    if (NextFrame) Wrapper->ReleaseFrame(2);
    // Rendering for output waits for the following frame as it does for the current one:
    // the blend must not depend on how far the decoder has got.
    if (drawer->Offscreen) Wrapper->Seek(T + l - h, true);
    // One frame length later falls in the following frame: time 50 in a frame of 40 to 80 asks for
    // 90.
    Wrapper->RequestFrame(NextFrame, T + l - h, DisplayRate, 2);
    // Guards the division against a frame of no length. For an ordinary source, time 50 in a frame
    // of 40 to 80 gives a weight of 0.25.
    if (h < l) {
      auto* speed = dynamic_cast<TSpeedVideoSource*>(source);
      BlendWeight = speed ? (l - speed->MapTime(T)) / (l - h) : (T - h) / (l - h);
      // The nearest frame may start after the time: the blend never runs outside the
      // two frames.
      BlendWeight = std::clamp(BlendWeight, 0.0, 1.0);
    }
  } else if (NextFrame) {
    Wrapper->ReleaseFrame(2);
    NextFrame = nullptr;
  }

  TVideoDrawParams params;
  params.Opacity = UsesOpacity() ? 100 : GetOpacity();
  params.Antialias = Antialiased;
  params.Crop = VisibleRect;
  uint8_t field = DeinterlaceType;
  // Automatic mode follows the source: interlaced clips start with the field that comes first, and
  // progressive ones end at dtWave, which sets no field below.
  if (field == dtAuto)
    field = source->Params.Interlaced ? (source->Params.TopFieldFirst ? dtBobEven : dtBobOdd) : dtWave;
  if (field == dtBobEven) params.Deinterlace = FirstHalf ? 1 : 2;
  if (field == dtBobOdd) params.Deinterlace = FirstHalf ? 2 : 1;
  params.Matrix = source->Params.Bt2020 ? 1 : source->Params.Bt601 ? 2 : 0;
  params.ChromaLocation = source->Params.ChromaLocation;
  // An output takes a turned clip's samples as they are, as players turn them; on screen
  // the chroma stays at its own sites.
  if (drawer->Offscreen && Rotation() % 90 == 0) params.QuarterTurns = static_cast<uint8_t>(Rotation() / 90);
  params.ChromaKey = Chroma.Enable;
  // The key's two chroma parts go to the drawer; its first part, the luma, plays no role in the
  // match.
  params.KeyU = Chroma.Key[1];
  params.KeyV = Chroma.Key[2];
  params.KeyTolerance = Chroma.Delta;
  GetColorGrade(params.ColorGrade, drawer);
  if (!params.ColorGrade.LutA || !params.ColorGrade.LutB) {
    // Video is always drawn through two lookups: without grading, the identity.
    if (FIdentityLut && FIdentityLut->Screen != drawer->Screen) {
      // The lookup belongs to one screen, so a drawer on another screen needs a new one.
      TRefObject::Release(FIdentityLut);
      FIdentityLut = nullptr;
    }
    if (!FIdentityLut && drawer->Screen) FIdentityLut = Create<TCustomColorGradeTexture>(drawer->Screen, 1);
    // Without key frames the display conversion still applies: the volume holds it.
    TBitmap* lookup = GetColorLookup();
    if (FIdentityLut && lookup != FIdentityLut->Source) {
      // GetColorLookup keeps ownership of its cube, so the lookup texture gets a reference of its
      // own.
      if (lookup) TRefObject::AddRef(lookup);
      FIdentityLut->SetSource(lookup != nullptr, lookup);
      // Dropped so that the texture is built again from the new source.
      FIdentityLut->ReleaseDeviceObjects();
    }
    params.ColorGrade.LutA = params.ColorGrade.LutB = FIdentityLut;
    params.ColorGrade.Kind = 1;
  }

  const float vw = VisibleRect.right - VisibleRect.left, vh = VisibleRect.bottom - VisibleRect.top;
  const float cw = ContentSize.x - 2 * BorderOffset.x, ch = ContentSize.y - 2 * BorderOffset.y;
  // Content units per source pixel, borders excluded. For a 720 wide picture with wide pixels and
  // a content of 1024 it is about 1.422.
  float sx = vw > 0 ? cw / vw : 1, sy = vh > 0 ? ch / vh : 1;
  // A turned picture's texture width runs along the content's height and its height
  // along the content's width: the exchange of the axes below then gives each texel
  // its share of the turned content.
  if (Rotation() % 180 == 90) {
    sx = vh > 0 ? ch / vh : 1;
    sy = vw > 0 ? cw / vw : 1;
  }
  auto scaled = [](const T3DPoint& a, float f) { return T3DPoint{a.x * f, a.y * f, a.z * f}; };
  placement.AxisX = scaled(Basis.AxisX, sx);
  placement.AxisY = scaled(Basis.AxisY, sy);
  const int32_t r = Rotation();
  if (r % 180 == 90 && ContentSize.x > 0 && ContentSize.y > 0) {
    // Saved because AxisX is overwritten before AxisY needs it. For 1920 by 1080 turned into 607.5
    // by 1080, a texel step along the source's width becomes 0.5625 downwards, so 1920 of them
    // fill the height of 1080.
    const T3DPoint x = placement.AxisX;
    placement.AxisX = scaled(placement.AxisY, ContentSize.y / ContentSize.x);
    placement.AxisY = scaled(x, -ContentSize.x / ContentSize.y);
  }
  // True for 180 and 270: half a turn is added, which makes 270 out of the quarter turn above.
  if (r / 180 == 1) {
    placement.AxisX = scaled(placement.AxisX, -1);
    placement.AxisY = scaled(placement.AxisY, -1);
  }
  // Drawn before the picture and along the object's own axes, as BorderOffset and Size already
  // describe the turned content.
  if (BorderParams.EnableBorder) {
    TPlacement frame;
    frame.Origin = Basis.Origin;
    frame.AxisX = Basis.AxisX;
    frame.AxisY = Basis.AxisY;
    frame.Anchor = TFloatPoint{-ContentOffset.x, -ContentOffset.y};
    drawer->DrawFrameBorder(frame, BorderOffset, Size, DisplayBorderColor, GetOpacity(), Antialiased);
  }
  // The drawer places the crop's top-left corner at the anchor.
  const TFloatPoint origin = TextureOrigin(sx, sy);
  placement.Anchor = TFloatPoint{origin.x - VisibleRect.left, origin.y - VisibleRect.top};
  auto* current = static_cast<T3DYUV*>(CurrentFrame->Picture);
  // If the following frame has not arrived, the current one is drawn alone instead of waiting.
  if (NextFrame && NextFrame->Picture && NextFrame->Picture->Is<T3DYUV>()) {
    params.BlendFactor = BlendWeight;
    drawer->DrawYUVBlend(current, static_cast<T3DYUV*>(NextFrame->Picture), placement, params);
  } else {
    drawer->DrawYUVFrame(current, placement, params);
  }
}

namespace {

// Compares the used bytes of each row and leaves out any padding at its end. A null bitmap equals
// nothing, not even another null.
bool SameBitmapContent(TSysBitmap* a, TSysBitmap* b) {
  if (!a || !b || a->Width() != b->Width() || a->Height() != b->Height() || a->Format() != b->Format())
    return false;
  const size_t row = size_t(a->Width()) * size_t(a->Format()->BytesPerPixel);
  for (int32_t y = 0; y < a->Height(); ++y)
    if (std::memcmp(a->ScanLine(y), b->ScanLine(y), row) != 0) return false;
  return true;
}

}  // namespace

// A clip counts as BT.2020 if either its matrix or its primaries say so, as sources may carry just
// one of the two.
int32_t ClipColorCubeVariant(const TVideoParams& params) {
  return params.Bt2020 || params.ColorPrimaries == kPrimariesBt2020 ? 1 : 0;
}

// Returns the cube that takes the clip's colours to the display, or null when none is needed. The
// object keeps ownership; the pointer holds until the variant or the target profile changes.
TBitmap* TKroVideo::GetColorLookup() {
  // The clip's range plays no part here: media hands every picture over in the limited
  // range (full-range samples are mapped while they are copied), which is what the
  // drawer's video conversion expects, so one lookup serves both ranges.
  TKroSlideHost* host = GetHost();
  TFrameSource* source = Source();
  if (!source) return nullptr;
  const int32_t variant = ClipColorCubeVariant(source->Params);
  TColorProfile* target = host ? host->ColorProfile : nullptr;
  // BT.709 and BT.601 clips without a display profile (or with colour management off)
  // are drawn through the identity, as before; BT.2020 colours are always brought into
  // the working space.
  if (variant == 0 && (ColorManagementOff || !target)) return nullptr;
  // The cube is built again only for a new variant or target, since GetColorLookup runs while
  // drawing.
  if (!FColorCube || variant != FCubeVariant || target != FCubeTarget) {
    if (FColorCube) TRefObject::Release(FColorCube);
    FColorCube = GetColorCube(false, variant, target);
    FCubeVariant = variant;
    FCubeTarget = target;
    // Without a transform between the two profiles the cube is the identity: the frames
    // are then drawn without it, exactly and without the volume's sampling steps.
    Ref<TSysBitmap> identity = Ref<TSysBitmap>::Adopt(FColorCube ? FillIdentityColorCube() : nullptr);
    FCubeIsIdentity = FColorCube && SameBitmapContent(FColorCube, identity.Get());
  }
  return FCubeIsIdentity ? nullptr : FColorCube;
}

// Brings the cached shadow in line with the object's size and border. The first shadow is made at
// once; later changes go to the image queue if there is one, and the old shadow stays visible
// until the new image is ready.
void TKroVideo::UpdateVideoShadow() {
  if (!ShadowEnabled || !(Size.x > 0) || !(Size.y > 0)) return;
  TShadowParams& p = Shadow;
  p.SetAlpha1(255);
  p.SetAlpha2(255);
  p.SetGradientType(8);
  p.SetRect(TFloatRect{0, 0, Size.x - 2 * BorderOffset.x, Size.y - 2 * BorderOffset.y});
  p.SetScaleShift(0);
  p.SetMargin(BorderOffset);
  p.SetFillAlpha(static_cast<uint8_t>(BorderRead.BorderColor >> 24));
  p.UseObjectAxes = Shadow3D;
  if (CachedShadow && TShadow::IsSameParams(CachedShadow, p)) return;
  TKroSlideHost* host = GetHost();
  TImageTaskQueue* queue = HostImageQueue(host);
  if (CachedShadow && queue) {
    // Named as CreateShapeShadow names it, so that the queued image is the same one.
    TShadow* probe = CreateShapeShadow(p, nullptr);
    TShadowParams keyed = probe->Params;
    TRefObject::Release(probe);
    // Scales the blur size to the shape's mean side: a keyed rectangle of 400 by 100 has a mean of
    // 200, and with p.Size 20 the result is 10.
    keyed.Size = std::sqrt((keyed.Rect.right - keyed.Rect.left) * (keyed.Rect.bottom - keyed.Rect.top)) * p.Size / 400;
    // The key must be formed again, as Size has just changed.
    keyed.ClearKey();
    AddImageTask(queue, TImageTaskCallback::Bind<&TKroVideo::ShadowTaskDone>(this), GetName(), std::u16string(),
                 keyed.GetKey(), 0);
    return;
  }
  // Tasks queued under this name belong to earlier parameters and must not replace the shadow made
  // here.
  if (queue) CancelImageTasks(queue, GetName());
  if (CachedShadow) TRefObject::Release(CachedShadow);
  CachedShadow = CreateShapeShadow(p, HostAccessor(host));
}

// The new shadow is built from the parameters as they are now, and the finished image is handed
// over together with it.
void TKroVideo::ShadowTaskDone(TImageTask* /*task*/, TImage* /*picture*/, TImage* shadow) {
  AdoptShadowTaskResult(CachedShadow, CreateShapeShadow(Shadow, nullptr), shadow, Changed);
}

// Ends the use of the frames for this round of output, so the next drawing requests fresh ones for
// its own time.
void TKroVideo::UpdateFrames() {
  if (Wrapper && Wrapper->Extractor()) {
    if (CurrentFrame) {
      // Asks for another drawing when the shown frame was more than one away from the wanted one:
      // 10 shown for 12 does, 10 for 11 does not. The subtraction is done in 64 bits, so it cannot
      // overflow.
      Changed = std::abs(static_cast<int64_t>(CurrentFrame->Info.Index) - CurrentFrame->WantedIndex) > 1 ? 1 : 0;
      Wrapper->ReleaseFrame(1);
      CurrentFrame = nullptr;
    }
    if (NextFrame) {
      Wrapper->ReleaseFrame(2);
      NextFrame = nullptr;
    }
  }
  TKroObject::UpdateFrames();
}

void TKroVideo::PrefetchFrames(T3DDrawer* drawer, double time, double clipTime) {
  if (Wrapper && EffDuration() > 0) {
    Wrapper->Start(drawer);
    // A clip from Tracks is sought by the clip time passed in, an object's own video by the plain
    // time.
    Wrapper->Seek(MapTime(Clip() ? clipTime : time), true);
  }
  TKroObject::PrefetchFrames(drawer, time, clipTime);
}

// Combines the video's state with that of the base class: 0 if either is 0, 2 if both are 2,
// otherwise 1. Without a wrapper the result is 0.
int32_t TKroVideo::GetReadyState(int32_t mode, double time) {
  int32_t a = 0;
  if (Wrapper) {
    TKroSlide* slide = GetSlide();
    // Nothing needs decoding for a clip shorter than 10 or for a time outside the slide, so
    // neither may hold up the show.
    if (EffDuration() < 10 || (Clip() && (time < 0 || (slide && time > slide->SynchEnd))))
      a = 2;
    else
      a = Wrapper->PrefetchState(MapTime(time));
  }
  // Asked before the video's own state is judged, so the base class gets its call even while the
  // video is not ready.
  const int32_t base = TKroObject::GetReadyState(mode, time);
  if (a == 0 || base == 0) return 0;
  return a == 2 && base == 2 ? 2 : 1;
}

// ---- Factory link ----------------------------------------------------------------------------

void InitKroVideo() { TObjectFactoryLink<TKroVideo, pot_Video>::Install(); }

// Undoes InitKroVideo, after which the factory no longer makes this class for pot_Video.
void FinalizeKroVideo() { TObjectFactoryLink<TKroVideo, pot_Video>::Remove(); }

}  // namespace qv

/*
 * Keeps a show viewer, a play button, a tracker and two captions in step with each other. Position
 * reports from the viewer enter at ViewerPosition and move the tracker and the texts; clicks and
 * drags enter at HandleEvent and go out to the viewer as seeks or pauses. The play button's image
 * doubles as the record of the wanted state, which IsPaused reads. UpdateDepth is above zero while
 * the panel itself moves the tracker, so that HandleEvent does not take the move for a seek by the
 * user.
 */
#include "app/ViewerPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "controls/ControlStyles.h"
#include "controls/FrameCaption.h"
#include "controls/FramePanel.h"
#include "controls/HoverHint.h"
#include "controls/Hyperlink.h"
#include "controls/MediaControls.h"
#include "controls/Memo.h"
#include "controls/EditBox.h"
#include "controls/UnstyledControls.h"
#include "core/ByteString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "encoding/VideoConvertBuilder.h"
#include "media/VideoSource.h"
#include "playback/KroEngine.h"
#include "playback/ShowViewer.h"
#include "scene/FileAccessor.h"

namespace qv {

// A template: ShowClip writes the clip's file into Slide1 and its length over the zero in
// opt_synchpos1 before the project is opened.
const char* const kOneClipProjectText =
    "[Main]\n"
    "opt_scr_width=1920\n"
    "opt_scr_height=1080\n"
    "opt_repeat=stop\n"
    "opt_pausewheninactive=0\n"
    "[Slide1]\n"
    "object Container:Root\n"
    "  object MainVideo:Video\n"
    "    ClipGUID={6F1A0C52-3B7E-4D2A-9C11-5E0B7A2D4C01}\n"
    "    ImageIndex=1\n"
    "    AutoRotate=1\n"
    "  end\n"
    "end\n"
    "object TheEffect:AnEffect\n"
    "  caption=quick\n"
    "  group=GroupBasic\n"
    "  islocal=1\n"
    "  ref=quick\n"
    "  time=\n"
    "  smoothline=\n"
    "  checked=1\n"
    "end\n"
    "[Tracks]\n"
    "[Effects]\n"
    "[Times]\n"
    "opt_synchpos1=0\n"
    "opt_slidescount=1\n";

// Negative input counts as 0. One second past the hour the form changes from "60:00" to "1:00:01";
// 3725 s gives "1:02:05".
std::u16string FormatSeconds(int64_t s) {
  if (s < 0) s = 0;
  char text[48];
  if (s <= 3600)
    std::snprintf(text, sizeof text, "%02lld:%02lld", (long long)(s / 60), (long long)(s % 60));
  else
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", (long long)(s / 3600), (long long)(s / 60 % 60),
                  (long long)(s % 60));
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Milliseconds are cut off the whole seconds, not rounded into them: 65432 ms gives "01:05" and
// ".432".
std::u16string FormatMilliseconds(int64_t ms) {
  if (ms < 0) ms = 0;
  char text[8];
  std::snprintf(text, sizeof text, ".%03d", int(ms % 1000));
  return FormatSeconds(ms / 1000) + std::u16string(text, text + 4);
}

TVCViewerPanel::TVCViewerPanel(TDrawFrame* frame) : TFrameControl(frame) {
  GetShowViewer();
  Bar = qv::Create<TFramePanel>(CreateChildFrame());
  // The child frame holds the control from here on, so the creating reference is given up and the
  // member stays a plain pointer. The same holds for the controls below.
  TRefObject::Release(Bar);
  Bar->SetColor(GetStyles()->DialogFill | 0xFF000000u);
  PlayButton = CreateMediaButton(Bar->CreateChildFrame(), mkStripSmall);
  TRefObject::Release(PlayButton);
  PlayButton->SetImageIndex(kPlayImage);
  BackButton = CreateMediaButton(Bar->CreateChildFrame(), mkStripSmall);
  TRefObject::Release(BackButton);
  BackButton->SetImageIndex(kBackImage);
  SetHoverHint(BackButton,
               Translate(u"Common", u"BtnBackHint", u"Back to where playback was last paused, or to the start"));
  PositionCaption = qv::Create<TFrameCaption>(Bar->CreateChildFrame());
  TRefObject::Release(PositionCaption);
  THyperlinkHelper::Attach(PositionCaption);
  Tracker = CreateMediaTracker(Bar->CreateChildFrame(), 1, 1);
  TRefObject::Release(Tracker);
  DurationCaption = qv::Create<TFrameCaption>(Bar->CreateChildFrame());
  TRefObject::Release(DurationCaption);
  PlayButton->Name = "BtnPlayPause";
  BackButton->Name = "BtnBack";
  PositionCaption->Name = "PositionCaption";
  Tracker->Name = "PositionTracker";
  DurationCaption->Name = "DurationCaption";
  // The duration caption is left out, as HandleEvent has no reaction to it.
  for (TFrameControl* c : std::initializer_list<TFrameControl*>{PlayButton, BackButton, PositionCaption, Tracker})
    c->GetEvents()->SubscribeMany({fnClick, fnMouse, fnContentChanged}, this);
  // With no show open yet this puts zeros in the captions and disables the controls.
  UpdateTexts();
}

TVCViewerPanel* TVCViewerPanel::Create(TFrameControl* parent) {
  auto* panel = qv::Create<TVCViewerPanel>(parent->CreateChildFrame());
  TRefObject::Release(panel);
  return panel;
}

void TVCViewerPanel::Destroy() {
  TRefObject::Free(std::exchange(ClipProject, nullptr));
  if (Viewer) {
    // The viewer is a child that the base class takes down later, so its callbacks are cleared
    // first and cannot reach a panel already being destroyed.
    Viewer->OnPosition = {};
    Viewer->OnEngineCreated = {};
  }
  TFrameControl::Destroy();
}

// Makes the viewer on the first call and returns the same one afterwards. The constructor calls it
// before the bar exists.
TFrameShowViewer* TVCViewerPanel::GetShowViewer() {
  if (Viewer) return Viewer;
  Viewer = qv::Create<TFrameShowViewer>(this);
  TRefObject::Release(Viewer);
  Viewer->OnPosition = TFrameShowViewer::TPositionEvent::Bind<&TVCViewerPanel::ViewerPosition>(this);
  Viewer->OnEngineCreated = TMethod<void(TObject*)>::Bind<&TVCViewerPanel::ViewerOpened>(this);
  TControlStyles* styles = GetStyles();
  const TFColorA dark = ViewerBackground(styles);
  // The colour's bytes are split from the lowest up: 0xFF203040 becomes {0x40, 0x30, 0x20}.
  Viewer->SetColor(styles->IsDark() ? TFColor{uint8_t(dark), uint8_t(dark >> 8), uint8_t(dark >> 16)}
                                    : TFColor{0x10, 0x10, 0x10});
  Viewer->GetEvents()->Subscribe(fnMouse, this);
  return Viewer;
}

void TVCViewerPanel::ViewerOpened(TObject*) {
  if (Viewer) {
    // Unsubscribing first avoids a second subscription, with which one click on the picture could
    // toggle playback twice.
    Viewer->GetEvents()->Unsubscribe(fnMouse, this);
    Viewer->GetEvents()->Subscribe(fnMouse, this);
  }
  if (Bar) Bar->SetEnabled(true);
}

// The viewer must open the show first, since its Duration is read right after. The start also
// becomes the place that the back button returns to until the first pause.
void TVCViewerPanel::OpenShow(TFileAccessor* accessor, TIniFile* project, int32_t startMs, bool paused) {
  GetShowViewer()->OpenShow(accessor, project, startMs);
  BackPosition = startMs;
  // The texts and the tracker belong to the new show at once: its length and its start,
  // which the show's first report (through the loop) confirms.
  Duration = Viewer->Duration;
  // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow. A
  // start of 9000 in a 5000 ms show becomes 5000.
  CurrentPosition = std::clamp(startMs, 0, std::max(Duration, 0));
  HasShow = 1;
  PlayButton->SetImageIndex(paused ? kPlayImage : kPauseImage);
  Viewer->SetPaused(paused);
  ++UpdateDepth;
  Tracker->SetPosition(Duration > 0 ? float(double(CurrentPosition) / Duration) : 0.0f);
  --UpdateDepth;
  UpdateTexts();
}

bool TVCViewerPanel::ShowClip(const std::u16string& fileName) {
  // The template is parsed once; later clips reuse the same tree with only the file and the length
  // rewritten.
  if (!ClipProject) {
    ClipProject = qv::Create<TIniFile>();
    ClipProject->LoadFromText(TByteString::FromBytes(kOneClipProjectText));
  }
  const TVideoParams params = GetVideoParams(fileName);
  const int64_t duration = params.GetDurationMs();
  if (TIniList* slide = ClipProject->FindSection(u"Slide1")) SetClipFile(slide, fileName, duration);
  // The length is 64-bit but the project stores 32 bits, so it is limited to 2147483647 ms, a
  // little under 25 days.
  ClipProject->WriteInteger(u"Times", u"opt_synchpos1", int32_t(std::clamp<int64_t>(duration, 0, 2147483647)));
  OpenShow(EmptyShowAccessor(), ClipProject, 0, true);
  // The show is opened even without a length; the result only tells the caller about it.
  return duration > 0;
}

bool TVCViewerPanel::IsPaused() const { return PlayButton->ImageIndex == kPlayImage; }

// Pausing also stores the current position for PressBack; starting to play leaves the stored one
// alone.
void TVCViewerPanel::SetPaused(bool paused) {
  if (paused) {
    BackPosition = CurrentPosition;
    PlayButton->SetImageIndex(kPlayImage);
  } else {
    PlayButton->SetImageIndex(kPauseImage);
  }
  if (Viewer) Viewer->SetPaused(PlayButton->ImageIndex == kPlayImage);
}

void TVCViewerPanel::PressBack() {
  if (!HasShow) return;
  PlayButton->SetImageIndex(kPlayImage);
  // The second argument keeps the viewer paused after the jump, matching the play image set just
  // before.
  Viewer->SetPosition(BackPosition, true);
  ReleaseEditFocus();
}

void TVCViewerPanel::ViewerPosition(TObject*, int32_t time, int32_t duration) {
  CurrentPosition = time;
  Duration = duration;
  ++UpdateDepth;
  Tracker->SetPosition(duration > 0 ? float(double(time) / duration) : 0.0f);
  --UpdateDepth;
  UpdateTexts();
  // The end of the show pauses the panel. This comes after UpdateTexts, which has just refreshed
  // the button image that IsPaused looks at.
  if (duration > 0 && time == duration && !IsPaused()) SetPaused(true);
}

void TVCViewerPanel::UpdateTexts() {
  const bool enabled = HasShow && Duration >= 1;
  PositionCaption->SetText(enabled ? FormatMilliseconds(CurrentPosition) : u"00:00.000");
  DurationCaption->SetText(enabled ? FormatSeconds(Duration / 1000) : u"00:00");
  for (TFrameControl* c : std::initializer_list<TFrameControl*>{PositionCaption, DurationCaption, Tracker, PlayButton,
                                                                 BackButton})
    c->SetEnabled(enabled);
  // Seeks during a drag pause the viewer, so the image is left alone then. It still tells
  // HandleEvent at the release whether the show was playing.
  if (!Tracker->Dragging) {
    const bool playing = Viewer && !Viewer->Paused && PlayButton->IsEnabled();
    PlayButton->SetImageIndex(playing ? kPauseImage : kPlayImage);
  }
  const int32_t pw = PositionCaption->GetPreferredWidth(), dw = DurationCaption->GetPreferredWidth();
  // Position reports are frequent, so the layout is redone only when a caption's width changed.
  // The initial -1 makes the first call lay out.
  if (pw != FPositionWidth || dw != FDurationWidth) {
    FPositionWidth = pw;
    FDurationWidth = dw;
    Layout();
  }
}

void TVCViewerPanel::Resized() {
  TFrameControl::Resized();
  Layout();
}

void TVCViewerPanel::Layout() {
  // Needed because Layout can be called while the constructor has made only some of the parts.
  if (!Bar || !Viewer) return;
  const int32_t barHeight = Scale(40), button = Scale(25);
  // The bar takes the lowest 40 units and the viewer the rest: a height of 340 at scale 1 gives
  // 300 to the picture. In a panel lower than the bar the viewer gets height 0.
  Viewer->SetBounds(TRect{0, 0, Width, std::max(Height - barHeight, 0)});
  Bar->SetBounds(TRect{0, std::max(Height - barHeight, 0), Width, Height});
  const int32_t top = (barHeight - button) / 2;
  int32_t x = Scale(10);
  // The buttons keep the size their picture strip allows within 25 by 25, centred.
  PlayButton->SetBounds(TRect{x, top, x + button, top + button});
  PlayButton->SetPosition(x, (barHeight - PlayButton->Height) / 2);
  x += PlayButton->Width + Scale(3);
  BackButton->SetBounds(TRect{x, top, x + button, top + button});
  BackButton->SetPosition(x, (barHeight - BackButton->Height) / 2);
  x += BackButton->Width + Scale(10);
  const int32_t pw = PositionCaption->GetPreferredWidth(), ph = PositionCaption->GetPreferredHeight(pw);
  PositionCaption->SetBounds(TRect{x, (barHeight - ph) / 2, x + pw, (barHeight - ph) / 2 + ph});
  const int32_t dw = DurationCaption->GetPreferredWidth(), dh = DurationCaption->GetPreferredHeight(dw);
  const int32_t dRight = Width - Scale(10);
  DurationCaption->SetBounds(TRect{dRight - dw, (barHeight - dh) / 2, dRight, (barHeight - dh) / 2 + dh});
  // The tracker fills what lies between the captions. At scale 1 with 25-wide buttons, width 400
  // and captions of 60 and 40, it runs from 143 to 344. The max keeps its width from going
  // negative in a narrow panel.
  const int32_t tl = x + pw + Scale(10), tr = std::max(dRight - dw - Scale(6), tl);
  const int32_t th = Tracker->GetPreferredHeight(tr - tl);
  Tracker->SetBounds(TRect{tl, (barHeight - th) / 2, tr, (barHeight - th) / 2 + th});
}

void TVCViewerPanel::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFrameControl::HandleEvent(sender, value, param);
  if (sender == Tracker && value == fnContentChanged) {
    if (UpdateDepth > 0 || !HasShow) return;
    // The tracker's position is a fraction of the length: 0.25 of 10000 ms seeks to 2500.
    const int32_t at = int32_t(std::lround(double(Duration) * Tracker->Position));
    // The release can put the thumb somewhere else than the last move did: the show
    // goes there too before it plays on.
    if (Tracker->Dragging || at != CurrentPosition) {
      Viewer->SetPosition(at, true);
      CurrentPosition = at;
      UpdateTexts();
    }
    // On release the viewer takes up the state that the button image kept during the drag.
    if (!Tracker->Dragging) Viewer->SetPaused(PlayButton->ImageIndex == kPlayImage);
    return;
  }
  if (value == fnClick && sender == PlayButton) {
    SetPaused(!IsPaused());
    ReleaseEditFocus();
  } else if (value == fnClick && sender == BackButton) {
    PressBack();
  } else if (value == fnMouse && (sender == PositionCaption || sender == Viewer)) {
    auto* m = NotifyObject<TFrameMouseData>(param);
    if (!m || m->Kind != mkDown || m->Button != mbtLeft) return;
    if (sender == PositionCaption) {
      // A click on the position goes to the start and keeps playing or stays paused as before; a
      // click on the picture toggles instead.
      if (HasShow) Viewer->SetPosition(0, IsPaused());
    } else if (HasShow) {
      SetPaused(!IsPaused());
    }
    ReleaseEditFocus();
  }
}

void TVCViewerPanel::MouseEvent(TFrameMouseData* mouse) {
  TFrameControl::MouseEvent(mouse);
  if (mouse->Kind == mkDown && mouse->Button == mbtLeft) ReleaseEditFocus();
}

void TVCViewerPanel::ReleaseEditFocus() {
  // Follows the focus chain down from the window's root and stops at the first control of a listed
  // type. When the chain holds none of them, the focus stays where it is.
  TFrameControl* c = RootControlOf(this);
  while (c && c->FocusedChild) {
    c = c->FocusedChild;
    if (c->Is<TFrameCheckBox>() || c->Is<TFrameRadioButton>() || c->Is<TFrameMemo>() || c->Is<TFrameEdit>() ||
        c->Is<TFrameButton>()) {
      if (c->Parent) c->Parent->SetFocusedChild(nullptr);
      return;
    }
  }
}

}  // namespace qv

/*
 * Trims a clip by dragging: a strip wraps a segment editor and turns its callbacks into tnDrag and
 * tnDragEnd, which the helper copies into the start, duration and end editors. Dragging a handle
 * or the marker also shows a floating preview, whose picture a worker thread decodes. Requests and
 * results each have a single slot under the loader's lock, so a newer one replaces an older one.
 * The post that announces a result carries no data; the helper fetches it with TakeResult. In the
 * other direction, a focus change in an editor writes its time to the strip.
 */
#include "app/options/TrimHelper.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/options/PropHelper.h"
#include "controls/ControlStyles.h"
#include "controls/FrameCaption.h"
#include "controls/OptionsList.h"
#include "controls/SegmentEditor.h"
#include "controls/StylesStore.h"
#include "controls/TimeEdit.h"
#include "core/FileAPI.h"
#include "core/FileStreams.h"
#include "core/SysUtils.h"
#include "encoding/VideoPreset.h"
#include "imaging/Bitmap.h"
#include "imaging/DevDrawer.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/Resampling.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"

namespace qv {

namespace {

// Pads with zeros on the left up to width, so 7 with width 2 gives "07"; a longer number is kept
// whole. The digits are ASCII, which is why widening char by char is enough.
std::u16string Num(int64_t v, int32_t width = 0) {
  std::string s = std::to_string(v);
  while (static_cast<int32_t>(s.size()) < width) s.insert(s.begin(), '0');
  return std::u16string(s.begin(), s.end());
}

}  // namespace

// A quarter turn swaps the sides: 1920x1080 with rotation 90 or 270 is shown as 1080x1920.
TSize GetDisplaySize(const TVideoParams& params) {
  if (params.Rotation % 180 == 90) return TSize{params.Height, params.Width};
  return TSize{params.Width, params.Height};
}

// The number of fields grows with the time: 5250 gives "5:250", 61250 gives "1:01:250" and 3661250
// gives "1:01:01:250". Negative times count as 0.
std::u16string FormatTrimTime(int32_t ms) {
  if (ms < 0) ms = 0;
  const int32_t seconds = (ms / 1000) % 60, minutes = (ms / 60000) % 60, hours = ms / 3600000;
  std::u16string text = Num(ms % 1000);
  // The leading field is left unpadded, so seconds get two digits only once minutes stand before
  // them.
  if (ms >= 60000) {
    text = Num(seconds, 2) + u":" + text;
    if (ms >= 3600000)
      text = Num(hours) + u":" + Num(minutes, 2) + u":" + text;
    else
      text = Num(minutes) + u":" + text;
  } else {
    text = Num(seconds) + u":" + text;
  }
  return text;
}

// ---- TFrameTrimControl ----------------------------------------------------------------

TFrameTrimControl::TFrameTrimControl(TDrawFrame* frame, TFrameControl* host) : TFrameControl(frame), Host(host) {
  Segment = Create<TFrameSegmentEditor>(CreateChildFrame(), TSize{std::max(Width, 1), ScaleY(25)});
  TRefObject::Release(Segment);  // the child list holds it
  Segment->OnDragStarted = TMethod<void(TFrameMouseData*)>::Bind<&TFrameTrimControl::DragStarted>(this);
  Segment->OnChanged = TMethod<void(TFrameSegmentEditor*)>::Bind<&TFrameTrimControl::DragChanged>(this);
  Segment->OnDragEnded = TMethod<void(TFrameSegmentEditor*)>::Bind<&TFrameTrimControl::DragEnded>(this);
  if (Host) {
    Host->GetEvents()->Subscribe(fnResized, this);
    SetSize(Host->Width, GetPreferredHeight(Host->Width));
  }
}

// The child list still holds the segment editor here, so the callbacks bound to this object are
// cleared before the base class tears down.
void TFrameTrimControl::Destroy() {
  TRefObject::Release(std::exchange(DragMouse, nullptr));
  if (Segment) {
    Segment->OnDragStarted = {};
    Segment->OnChanged = {};
    Segment->OnDragEnded = {};
  }
  TFrameControl::Destroy();
}

void TFrameTrimControl::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (Host && sender == Host && value == fnResized) {
    SetSize(Host->Width, GetPreferredHeight(Host->Width));
    return;
  }
  TFrameControl::HandleEvent(sender, value, param);
}

void TFrameTrimControl::Resized() {
  if (Segment) Segment->SetSize(Width, ScaleY(25));
  TFrameControl::Resized();
}

int32_t TFrameTrimControl::GetPreferredHeight(int32_t) { return ScaleY(25); }

int32_t TFrameTrimControl::GetLength() const { return Segment ? Segment->Length : 0; }
int32_t TFrameTrimControl::GetStart() const { return Segment ? Segment->SegmentStart : 0; }
// Derived from the two edges, not stored: moving one edge alone changes the duration.
int32_t TFrameTrimControl::GetDuration() const { return Segment ? Segment->SegmentEnd - Segment->SegmentStart : 0; }
int32_t TFrameTrimControl::GetPosition() const { return Segment ? Segment->Position : 0; }

// Whatever still lies beyond the new length is pulled back to it. With a kept part of 2000 to
// 8000, a length of 5000 leaves 2000 to 5000; a start of 6000 would leave an empty part at 5000.
void TFrameTrimControl::SetLength(int32_t value) {
  if (!Segment || value == Segment->Length) return;
  Segment->SetLength(value);
  if (Segment->SegmentStart > value) Segment->SegmentStart = std::max(value, 0);
  if (Segment->SegmentEnd > value) Segment->SetSegmentEnd(value);
  if (Segment->Position > value) Segment->SetPlayPosition(value);
}

// Moves the start without asking to keep the duration. Start plus GetDuration() is simply the
// segment's end, so the last line pulls back an end that lies past the length.
void TFrameTrimControl::SetStart(int32_t value) {
  if (!Segment) return;
  value = std::min(value, Segment->Length);
  if (value != Segment->SegmentStart) Segment->SetSegmentStart(value);
  if (int64_t(Segment->SegmentStart) + GetDuration() > Segment->Length) Segment->SetSegmentEnd(Segment->Length);
}

// Cuts the duration to what is left after the start: with length 10000 and start 8000, a value of
// 5000 becomes 2000. The start must therefore be set first. The sum is taken in 64 bits so that a
// huge value cannot overflow it.
void TFrameTrimControl::SetDuration(int32_t value) {
  if (!Segment) return;
  if (int64_t(Segment->SegmentStart) + value > Segment->Length) value = Segment->Length - Segment->SegmentStart;
  if (value != GetDuration()) Segment->SetSegmentEnd(Segment->SegmentStart + value);
}

// The play position marker counts as an edge too; dragging the whole kept part does not.
bool TFrameTrimControl::DraggingEdge() const {
  return Segment && (Segment->DragPart == sdPosition || Segment->DragPart == sdStart || Segment->DragPart == sdEnd);
}

// Keeps its own copy of the mouse data, because DragChanged sends it again after this call has
// returned. The object is reused by later drags and released in Destroy. Notifying at once brings
// up the preview before the first move.
void TFrameTrimControl::DragStarted(TFrameMouseData* mouse) {
  if (!DraggingEdge() || !mouse) return;
  if (!DragMouse) DragMouse = Create<TFrameMouseData>();
  DragMouse->Assign(*mouse);
  DragMouse->X = mouse->X;
  DragMouse->Y = mouse->Y;
  DragMouse->ScreenPos = mouse->ScreenPos;
  Notify(tnDrag, NotifyParam(DragMouse));
}

void TFrameTrimControl::DragChanged(TFrameSegmentEditor*) {
  // The changed callback brings no mouse data: the copy from the drag's start stays.
  if (DraggingEdge())
    Notify(tnDrag, NotifyParam(DragMouse));
  else if (Segment && Segment->DragPart == sdSegment)
    Notify(tnDrag);  // the whole kept part moved: its start and end change, no thumbnail
}

void TFrameTrimControl::DragEnded(TFrameSegmentEditor*) { Notify(tnDragEnd); }

// ---- TTrimVideoFrame ------------------------------------------------------------------

TTrimVideoFrame::TTrimVideoFrame(TDrawFrame* frame) : TFrameControl(frame) {
  Label = CreateFrameCaption(CreateChildFrame(), u"TrimTime");
  if (Label) TRefObject::Release(Label);
  // The fill colour is combined with a full alpha byte to make the background opaque.
  if (TControlStyles* styles = GetStyles())
    if (styles->DefaultState) Background = 0xFF000000u | styles->DefaultState->FillColor;
}

// The display image is drawn from Display without owning it, so it goes first. Frame is shared
// with others and is released rather than freed.
void TTrimVideoFrame::Destroy() {
  TRefObject::Free(std::exchange(FDisplayImage, nullptr));
  TRefObject::Free(std::exchange(Display, nullptr));
  TRefObject::Release(std::exchange(Frame, nullptr));
  TFrameControl::Destroy();
}

// Prepares the scaled picture whenever the frame or the size changes, so Paint only has to draw
// it. The old picture is dropped before the checks: without a frame, or with no room inside the
// border, only the background is painted.
void TTrimVideoFrame::MakeDisplay() {
  TRefObject::Free(std::exchange(FDisplayImage, nullptr));
  TRefObject::Free(std::exchange(Display, nullptr));
  const int32_t inset = Scale(1);
  const int32_t w = Width - 2 * inset, h = Height - 2 * inset;
  if (!Frame || w < 1 || h < 1) return;
  // Resampled from a 32-bit copy of the frame, whatever its own format.
  auto* source = Create<TDirectBitmap>(Frame->Width(), Frame->Height(), pfA8R8G8B8);
  source->CopyFrom(Frame);
  Display = Create<TDirectBitmap>(w, h, pfA8R8G8B8);
  if (!ResizeBitmap(Display, source)) TRefObject::Free(std::exchange(Display, nullptr));
  TRefObject::Free(source);
  if (Display) FDisplayImage = ImageFromBitmap(Display, false, u"");
}

// Centres the caption near the lower edge: in a width of 250, a caption 50 wide spans 100 to 150.
void TTrimVideoFrame::PlaceLabel() {
  if (!Label) return;
  Label->SetText(FormatTrimTime(Time));
  const int32_t w = Label->GetPreferredWidth(), h = Label->GetPreferredHeight(w);
  Label->SetBounds(TRect{(Width - w) / 2, Height - Scale(10) - h, (Width - w) / 2 + w, Height - Scale(10)});
}

void TTrimVideoFrame::Resized() {
  MakeDisplay();
  PlaceLabel();
  TFrameControl::Resized();
}

// The new reference is taken before the old one is released, so passing the bitmap already held
// does not destroy it.
void TTrimVideoFrame::SetBitmap(TBitmap* bitmap) {
  if (bitmap) TRefObject::AddRef(bitmap);
  TRefObject::Release(std::exchange(Frame, bitmap));
  MakeDisplay();
  Invalidate();
}

void TTrimVideoFrame::SetTime(int32_t ms) {
  Time = ms;
  PlaceLabel();
  Invalidate();
}

void TTrimVideoFrame::Paint(TDrawSurface* surface) {
  if (!surface) return;
  surface->FillRectAlpha(TRect{0, 0, Width, Height}, Background);
  if (FDisplayImage) {
    const int32_t inset = Scale(1);
    surface->DrawImageAt(FDisplayImage, TRect{inset, inset, Width - inset, Height - inset}, inset, inset);
  }
}

// ---- TVideoFrameData / TVideoFrameLoader ---------------------------------------------

void TVideoFrameData::Destroy() {
  TRefObject::Free(std::exchange(Image, nullptr));
  TRefObject::Destroy();
}

// The post box exists before the worker starts, so Execute sees a settled FBox. Without an
// AppPostman it stays null and finished frames are not announced.
TVideoFrameLoader::TVideoFrameLoader(int32_t msgId, TAppPostman::THandler handler) : FMsgId(msgId) {
  if (AppPostman) FBox = AppPostman->CreatePostBox(handler);
  Run(TTask::Bind<&TVideoFrameLoader::Execute>(this), false);
}

void TVideoFrameLoader::Destroy() {
  CloseSource();
  TRefObject::Release(std::exchange(FResult, nullptr));
  TActiveMonitor::Destroy();
}

void TVideoFrameLoader::CloseSource() { TRefObject::Release(std::exchange(FSource, nullptr)); }

// Leaves the request in the single slot, replacing one the worker has not yet taken. A
// non-negative FTime is what marks a request as waiting. Without a file nothing is queued and the
// returned id is empty.
std::u16string TVideoFrameLoader::Request(int32_t timeMs) {
  Enter();
  std::u16string id;
  if (!FFileName.empty()) {
    TGUID guid;
    CreateGuid(guid);
    id = GuidToText(guid);
    FTime = timeMs;
    FRequestId = id;
  }
  Leave();  // wakes the worker
  return id;
}

// The caller receives the reference and must release it. Two posts may find a single result, so
// null is a normal answer.
TVideoFrameData* TVideoFrameLoader::TakeResult() {
  Enter();
  TVideoFrameData* result = std::exchange(FResult, nullptr);
  Leave();
  return result;
}

void TVideoFrameLoader::SetFile(const std::u16string& fileName) {
  Enter();
  // The worker owns the open source: it drops it before its next frame.
  FSourceStale = true;
  FFileName = fileName;
  Leave();
}

// The stop is raised under the lock, so the worker cannot test StopRequested, miss the change and
// then go to sleep.
void TVideoFrameLoader::Terminate() {
  Enter();
  TActiveMonitor::Terminate();
  Leave();
  if (FBox) FBox->Close();
}

// Runs on the worker. The lock is held just to read the file name and to store the result, so
// Request and TakeResult do not wait for the decoding. The source stays open between requests. A
// false return leaves any earlier result in place.
bool TVideoFrameLoader::LoadFrame(int32_t timeMs, const std::u16string& requestId) {
  Enter();
  const bool stale = std::exchange(FSourceStale, false);
  const std::u16string fileName = FFileName;
  Leave();
  if (stale) CloseSource();
  if (fileName.empty()) return false;
  if (!FSource) {
    TFileStream* stream = nullptr;
    try {
      // Sharing write and delete access lets others change or remove the file while the preview
      // holds it open.
      stream = TFileStream::CreateAndOpen(fileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          OPEN_EXISTING);
    } catch (const std::exception&) {
      return false;
    }
    FSource = OpenVideoSource(stream, true, fileName);
    if (!FSource) return false;
    // The remainder operator keeps the sign, so a negative rotation would miss the tests for turns
    // below; -90 is first made 270.
    FParams = GetVideoParams(fileName);
    while (FParams.Rotation < 0) FParams.Rotation += 360;
  }
  int32_t index = -1;
  bool found = false;
  try {
    // A frame-indexed source is read by number, any other one by seeking to the time; both paths
    // yield an index, by which LoaderResult recognises a repeated frame.
    if (auto* frames = dynamic_cast<TFrameSource*>(FSource)) {
      index = frames->TimeToIndex(timeMs);
      TFrameInfo info;
      found = index >= 0 && frames->ReadFrame(index, info);
    } else {
      TFrameInfo info;
      found = FSource->Seek(timeMs, info);
      index = info.Index;
    }
  } catch (const std::exception&) {
    found = false;
  }
  if (!found) return false;
  const int32_t w = FSource->Params.Width > 0 ? FSource->Params.Width : FParams.Width;
  const int32_t h = FSource->Params.Height > 0 ? FSource->Params.Height : FParams.Height;
  if (w < 1 || h < 1) return false;
  TSysBitmap* bitmap = CreateSysBitmapSized(TSize{w, h}, pfR8G8B8);
  if (!bitmap) return false;
  if (!FSource->CopyToBitmap(bitmap)) {
    TRefObject::Free(bitmap);
    return false;
  }
  // Upright: a half turn for an odd number of half turns, then a quarter turn clockwise.
  if ((FParams.Rotation / 180) % 2 == 1) RotateRowsHalfTurn(bitmap);
  // Rotation 270 has already had its half turn, so this quarter completes it. The turn may put
  // another bitmap into held, hence the pointer is read back.
  if (FParams.Rotation % 180 == 90) {
    TLevelLoad held{bitmap, true, 0};
    RotateBitmapQuarter(nullptr, held);
    bitmap = static_cast<TSysBitmap*>(held.Bitmap);
  }
  // The image takes over the bitmap, so it is not freed here.
  TImage* image = ImageFromBitmap(bitmap, true, u"");
  Enter();
  // A result not yet taken is reused and its image replaced. All its fields change under one lock,
  // so the reader does not see a picture paired with another frame's time.
  if (!FResult) FResult = Create<TVideoFrameData>();
  TRefObject::Free(std::exchange(FResult->Image, image));
  FResult->FrameNumber = index;
  FResult->RequestId = requestId;
  FResult->Time = timeMs;
  Leave();
  return true;
}

void TVideoFrameLoader::Execute() {
  while (!StopRequested()) {
    Enter();
    while (!StopRequested() && FTime < 0) Wait();
    // Taking the request empties the slot before decoding starts; one that arrives meanwhile is
    // handled in the next round, and those in between are skipped.
    const int32_t time = std::exchange(FTime, -1);
    const std::u16string id = std::exchange(FRequestId, std::u16string());
    Leave();
    if (StopRequested() || time < 0) continue;
    if (!LoadFrame(time, id)) continue;
    // A stop during the decode posts nothing; the closed box refuses it too.
    if (!StopRequested() && FBox) FBox->Post(FMsgId, nullptr);
  }
  // The source is closed on the thread that used it; the second close in Destroy then finds null.
  CloseSource();
}

// ---- TTrimHelper ----------------------------------------------------------------------

TTrimHelper::TTrimHelper(TVCPropHelper* propEditor, TFrameControl* panel, TVCPropItem* item, TFrameTimeEdit* startEdit,
                         TFrameTimeEdit* durationEdit, TFrameTimeEdit* endEdit, int32_t start, int32_t duration,
                         int32_t length)
    : Panel(panel), PropEditor(propEditor) {
  if (panel) {
    Trim = Create<TFrameTrimControl>(panel->CreateChildFrame(), panel);
    TRefObject::Release(Trim);  // the panel's child list holds it
    Trim->GetEvents()->SubscribeMany({tnDrag, tnDragEnd, fnDestroyed}, this);
    const int32_t preferred = Trim->GetPreferredHeight(panel->Width);
    // The panel grows to fit the strip but is not shrunk.
    if (panel->Height < preferred) panel->SetSize(panel->Width, preferred);
  }
  SetItem(item);
  StartEdit = startEdit;
  DurationEdit = durationEdit;
  EndEdit = endEdit;
  // The editors are not counted here; fnDestroyed tells the helper to forget them.
  for (TFrameTimeEdit* edit : {startEdit, durationEdit, endEdit})
    if (edit) edit->GetEvents()->SubscribeMany({fnFocusChanged, fnDestroyed}, this);
  // Comes after SetItem, so the range passed in replaces the values read from the item.
  SetRange(start, duration, length);
  Loader = Create<TVideoFrameLoader>(0, TAppPostman::THandler::Bind<&TTrimHelper::LoaderResult>(this));
}

// OnDestroy is called while the helper is still whole. Loader is cleared before the wait, so a
// result handled from then on is ignored, and the wait is limited to 100 ms.
void TTrimHelper::Destroy() {
  if (OnDestroy) OnDestroy(this);
  RemovePreview();
  TRefObject::Release(std::exchange(Item, nullptr));
  if (TVideoFrameLoader* loader = std::exchange(Loader, nullptr)) {
    loader->Terminate();
    loader->WaitForDoneTimeout(100);
    TRefObject::Release(loader);
  }
  TEventHandler::Destroy();
}

void TTrimHelper::SetRange(int32_t start, int32_t duration, int32_t length) {
  if (!Trim) return;
  // Length first, then a span over everything, so neither value is clamped by the old range.
  Trim->SetLength(length);
  // Going from 0 to 5000 to a start of 6000 and a duration of 2000, the span first becomes 0 to
  // 8000, then 6000 to 8000. Setting the start first would place it beyond the old end.
  Trim->SetStart(0);
  Trim->SetDuration(start + duration);
  Trim->SetStart(start);
  Trim->SetDuration(duration);
}

void TTrimHelper::SetItem(TVCPropItem* item) {
  if (item) TRefObject::AddRef(item);
  TRefObject::Release(std::exchange(Item, item));
  if (!item || !Trim) return;
  // Accepts a value only if the whole text is a number: "1500" is taken, while "15x", an empty
  // text or a missing child leaves the strip as it is. Numbers beyond 32 bits are clamped.
  auto readInt = [](TVCPropItem* child, int32_t& out) {
    if (!child) return false;
    const std::string v = child->GetValue();
    if (v.empty()) return false;
    try {
      size_t used = 0;
      const long long n = std::stoll(v, &used);
      if (used != v.size()) return false;
      out = static_cast<int32_t>(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  int32_t v;
  // Start goes before duration, since SetDuration limits its value by the current start.
  if (readInt(item->FindChild("StartTime"), v)) Trim->SetStart(v);
  if (readInt(item->FindChild("Duration"), v)) Trim->SetDuration(v);
}

// The name is kept here as well, because ShowPreview needs the clip's proportions before any frame
// has been decoded.
void TTrimHelper::SetFile(const std::u16string& name) {
  FileName = name;
  if (Loader) Loader->SetFile(name);
}

bool TTrimHelper::IsEnabled() {
  if (!Panel) return false;
  TFrameControl* line = Panel->Parent ? Panel->Parent : Panel;
  return line->IsEnabled();
}

void TTrimHelper::SetEnabled(bool flag) {
  if (Trim) Trim->SetEnabled(flag);
  for (TFrameTimeEdit* edit : {StartEdit, DurationEdit, EndEdit}) {
    if (!edit) continue;
    // The editor's line: the nearest ancestor that is an options line, else the editor.
    TFrameControl* line = edit;
    for (TFrameControl* c = edit; c; c = c->Parent)
      if (c->Is<TOptionsLine>()) {
        line = c;
        break;
      }
    line->SetEnabled(flag);
  }
}

void TTrimHelper::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  // These pointers hold no reference, so they must be cleared before anything else uses them; the
  // null checks throughout the helper rely on this.
  if (value == fnDestroyed) {
    if (sender == StartEdit) StartEdit = nullptr;
    if (sender == DurationEdit) DurationEdit = nullptr;
    if (sender == EndEdit) EndEdit = nullptr;
    if (sender == Trim) Trim = nullptr;
    return;
  }
  if (Trim && sender == Trim) {
    if (value == tnDrag) Drag(NotifyObject<TFrameMouseData>(param));
    if (value == tnDragEnd) RemovePreview();
    return;
  }
  if (value == fnFocusChanged) EditorLeft(sender);
}

// Copies the editor's time to the strip on a focus change, without checking its direction. The
// strip stores no end of its own for callers to set, so an end of 8000 with a start of 3000 is
// passed on as a duration of 5000.
void TTrimHelper::EditorLeft(TObject* editor) {
  if (!Trim) return;
  Trim->SetEnabled(true);
  auto time = [](TFrameTimeEdit* e) {
    return static_cast<int32_t>(std::clamp<int64_t>(e->GetTime(), INT32_MIN, INT32_MAX));
  };
  if (editor == StartEdit && StartEdit) Trim->SetStart(time(StartEdit));
  if (editor == DurationEdit && DurationEdit) Trim->SetDuration(time(DurationEdit));
  if (editor == EndEdit && EndEdit) Trim->SetDuration(time(EndEdit) - Trim->GetStart());
}

void TTrimHelper::Drag(TFrameMouseData* mouse) {
  if (!Trim) return;
  ++DragNesting;
  const int32_t start = Trim->GetStart(), duration = Trim->GetDuration(), end = start + duration;
  // The differences must be noted before the editors are set, since afterwards they all match.
  // Moving the start from 2000 to 3000 with the end at 8000 changes start and duration but not the
  // end, so two editors notify.
  const bool startDiffers = StartEdit && StartEdit->GetTime() != start;
  const bool durationDiffers = DurationEdit && DurationEdit->GetTime() != duration;
  const bool endDiffers = EndEdit && EndEdit->GetTime() != end;
  if (PropEditor) PropEditor->BeginUpdate();
  if (StartEdit) StartEdit->SetTime(start);
  if (DurationEdit) DurationEdit->SetTime(duration);
  if (EndEdit) EndEdit->SetTime(end);
  // A handle or the marker brings the mouse of its drag; the whole kept part none.
  if (mouse) ShowPreview(Trim->GetPosition(), mouse);
  // The update is closed before the notifications, so the property editor is no longer marked as
  // updating when they arrive.
  if (PropEditor) PropEditor->EndUpdate();
  // Only the editors that changed tell it, so the property editor stores them.
  if (startDiffers && StartEdit) StartEdit->Notify(fnContentChanged, NotifyParam(StartEdit));
  // The pointer is tested again because handling the previous notification may have destroyed the
  // editor.
  if (durationDiffers && DurationEdit) DurationEdit->Notify(fnContentChanged, NotifyParam(DurationEdit));
  if (endDiffers && EndEdit) EndEdit->Notify(fnContentChanged, NotifyParam(EndEdit));
  --DragNesting;
}

// Creates the preview on the first call of a drag and moves it on later ones. It is a child of the
// root control, so it can extend beyond the strip's panel.
void TTrimHelper::ShowPreview(int32_t time, TFrameMouseData* mouse) {
  if (!Trim) return;
  TFrameControl* root = RootControlOf(Trim);
  if (!root) return;
  if (!Preview) {
    Preview = Create<TTrimVideoFrame>(root->CreateChildFrame());
    // No frame has been shown in this new preview, so the first result is accepted even if the
    // last drag ended on the same frame.
    LastFrame = -1;
    TVideoParams params;
    if (!FileName.empty()) params = GetVideoParams(FileName);
    TSize shown = GetDisplaySize(params);
    if (shown.cx < 1 || shown.cy < 1) shown = TSize{4, 3};
    const int32_t boxW = Trim->Scale(250), boxH = Trim->Scale(200);
    int32_t w, h;
    // Fits the picture into 250 by 200 scaled units, keeping its proportions: 1920x1080 is wider
    // than the box and gives 250 by 141, while 1080x1920 gives 113 by 200.
    if (static_cast<double>(shown.cx) / shown.cy <= 250.0 / 200.0) {
      h = boxH;
      w = static_cast<int32_t>(std::lround(static_cast<double>(h) * shown.cx / shown.cy));
    } else {
      w = boxW;
      h = static_cast<int32_t>(std::lround(static_cast<double>(w) * shown.cy / shown.cx));
    }
    Preview->SetSize(w, h);
  }
  const TPoint rootOrigin = root->ClientToScreen();
  const TPoint trimOrigin = Trim->ClientToScreen();
  const TPoint trimInRoot{trimOrigin.x - rootOrigin.x, trimOrigin.y - rootOrigin.y};
  const int32_t centre = mouse ? mouse->ScreenPos.x - rootOrigin.x : trimInRoot.x + Trim->Width / 2;
  // Centred on the mouse, then kept within the strip's right end: with the strip at 20, 400 wide,
  // and a preview 250 wide, a centre of 400 gives 275, cut to 170.
  int32_t left = centre - Preview->Width / 2;
  left = std::min(left, trimInRoot.x + Trim->Width - Preview->Width);
  left = std::max(left, Trim->Scale(1));  // the left limit wins
  // Subtracting the strip's offset in its parent gives the parent's top edge, on which the preview
  // stands. The qualified call is needed because TFrameTrimControl's own GetPosition returns the
  // play position in ms.
  const int32_t bottom = trimInRoot.y - Trim->TFrameControl::GetPosition().y;
  Preview->SetPosition(left, bottom - Preview->Height);
  if (Loader) Loader->Request(time);
}

// Two references are given up: the one the child list held, handed back by DeleteChild, and the
// one kept since Create. Preview is cleared first, so a late result finds none.
void TTrimHelper::RemovePreview() {
  TTrimVideoFrame* preview = std::exchange(Preview, nullptr);
  if (!preview) return;
  if (TFrameControl* parent = preview->Parent) {
    for (int32_t i = 0; i < parent->ChildCount(); ++i)
      if (parent->ChildAt(i) == preview) {
        TRefObject::Release(parent->DeleteChild(i));
        break;
      }
  }
  TRefObject::Release(preview);
}

void TTrimHelper::LoaderResult(int32_t, TObject*&) {
  if (!Loader) return;
  TVideoFrameData* data = Loader->TakeResult();
  if (!data) return;
  // Nearby times can fall on the same frame, which is then not scaled again. A result that arrives
  // after the drag has ended is dropped.
  if (data->Image && data->FrameNumber != LastFrame && Preview) {
    if (TBitmap* bitmap = data->Image->GetBitmap()) {
      Preview->SetBitmap(bitmap);
      Preview->SetTime(data->Time);
      LastFrame = data->FrameNumber;
    }
  }
  // The preview took its own reference in SetBitmap, so the data can go.
  TRefObject::Release(data);
}

}  // namespace qv

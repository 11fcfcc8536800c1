// Trimming: a strip on which the user drags the kept part of a clip (a wrapper around
// the segment editor), tied to the start, length and end time editors of a preset's
// trim group, with a floating thumbnail of the frame at the dragged handle. Frames are
// decoded on a worker that serves only the latest request.
#pragma once
#include <cstdint>
#include <string>

#include "controls/FrameControl.h"
#include "core/Monitors.h"
#include "media/VideoSource.h"
#include "shell/AppPostman.h"

namespace qv {

class TBitmap;
class TDirectBitmap;
class TFrameCaption;
class TFrameSegmentEditor;
class TFrameTimeEdit;
class TImage;
class TVCPropHelper;
class TVCPropItem;

// The size a clip shows at: width and height swapped when the rotation modulo 180 is
// 90, nothing else.
TSize GetDisplaySize(const TVideoParams& params);
// The preview's time label: 65,250 ms reads "1:05:250", 5 ms "0:5".
std::u16string FormatTrimTime(int32_t ms);

// Notifications of the trim control.
enum : int32_t { tnDrag = 101, tnDragEnd = 102 };

class TFrameTrimControl : public TFrameControl {
  QV_CLASS(TFrameTrimControl, TFrameControl)
 public:
  // Follows the host panel's width.
  TFrameTrimControl(TDrawFrame* frame, TFrameControl* host);

  void Resized() override;
  int32_t GetPreferredHeight(int32_t width) override;
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  void SetLength(int32_t value);
  void SetStart(int32_t value);
  void SetDuration(int32_t value);
  int32_t GetLength() const;
  int32_t GetStart() const;
  int32_t GetDuration() const;
  int32_t GetPosition() const;

  TFrameControl* Host = nullptr;  // not counted
  TFrameSegmentEditor* Segment = nullptr;  // a child
  TFrameMouseData* DragMouse = nullptr;  // owned: the copy from the drag's start

 protected:
  void Destroy() override;

 private:
  void DragStarted(TFrameMouseData* mouse);
  void DragChanged(TFrameSegmentEditor* editor);
  void DragEnded(TFrameSegmentEditor* editor);
  bool DraggingEdge() const;
};

// The floating preview: the frame resampled inside a 1-unit border, the time under it.
class TTrimVideoFrame : public TFrameControl {
  QV_CLASS(TTrimVideoFrame, TFrameControl)
 public:
  explicit TTrimVideoFrame(TDrawFrame* frame);
  void Paint(TDrawSurface* surface) override;
  void Resized() override;

  void SetBitmap(TBitmap* bitmap);
  void SetTime(int32_t ms);

  TDirectBitmap* Display = nullptr;  // owned
  TBitmap* Frame = nullptr;           // counted
  TFrameCaption* Label = nullptr;     // a child
  int32_t Time = 0;
  TFColorA Background = 0xFFFFFFFFu;

 protected:
  void Destroy() override;

 private:
  void MakeDisplay();
  void PlaceLabel();
  TImage* FDisplayImage = nullptr;
};

class TVideoFrameData : public TRefObject {
  QV_CLASS(TVideoFrameData, TRefObject)
 public:
  void Destroy() override;
  TImage* Image = nullptr;  // counted
  int32_t FrameNumber = -1;
  std::u16string RequestId;
  int32_t Time = 0;
};

class TVideoFrameLoader : public TActiveMonitor {
  QV_CLASS(TVideoFrameLoader, TActiveMonitor)
 public:
  // Notices (msgId, nil) reach the handler on the main thread; the receiver takes the
  // result itself. The worker starts here.
  TVideoFrameLoader(int32_t msgId, TAppPostman::THandler handler);
  // A new request id, replacing a pending request; empty (nothing queued) without a file.
  std::u16string Request(int32_t timeMs);
  // The latest result (the caller's) or nil.
  TVideoFrameData* TakeResult();
  void SetFile(const std::u16string& fileName);
  // Stops the worker and closes the box: nothing is posted after it.
  void Terminate() override;

  // Decodes the frame at the time (turned upright) into a result; false when the file
  // or frame cannot be read. Runs on the worker; public for the tests.
  bool LoadFrame(int32_t timeMs, const std::u16string& requestId);

 protected:
  void Destroy() override;

 private:
  void Execute();
  void CloseSource();

  int32_t FTime = -1;
  std::u16string FRequestId;
  Ref<TAppPostBox> FBox;
  int32_t FMsgId;
  TVideoSource* FSource = nullptr;  // owned; the worker's
  bool FSourceStale = false;
  TVideoParams FParams;
  TVideoFrameData* FResult = nullptr;  // owned until taken
  std::u16string FFileName;
};

class TTrimHelper : public TEventHandler {
  QV_CLASS(TTrimHelper, TEventHandler)
 public:
  TTrimHelper(TVCPropHelper* propEditor, TFrameControl* panel, TVCPropItem* item, TFrameTimeEdit* startEdit,
              TFrameTimeEdit* durationEdit, TFrameTimeEdit* endEdit, int32_t start, int32_t duration, int32_t length);
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  void SetRange(int32_t start, int32_t duration, int32_t length);
  void SetItem(TVCPropItem* item);
  void SetFile(const std::u16string& name);
  bool IsEnabled();
  void SetEnabled(bool flag);
  void ShowPreview(int32_t time, TFrameMouseData* mouse);
  void RemovePreview();
  // Takes the loader's result (the loader's notice lands here).
  void LoaderResult(int32_t msgId, TObject*& data);

  TFrameControl* Panel = nullptr;  // not counted
  TFrameTrimControl* Trim = nullptr;  // the panel's child
  TVCPropItem* Item = nullptr;  // counted
  TFrameTimeEdit* StartEdit = nullptr;
  TFrameTimeEdit* DurationEdit = nullptr;
  TFrameTimeEdit* EndEdit = nullptr;
  TVCPropHelper* PropEditor = nullptr;  // not counted
  TTrimVideoFrame* Preview = nullptr;   // counted, on the root control while dragging
  std::u16string FileName;
  TVideoFrameLoader* Loader = nullptr;  // owned
  int32_t LastFrame = -1;
  int32_t DragNesting = 0;
  TMethod<void(TTrimHelper*)> OnDestroy;

 protected:
  void Destroy() override;

 private:
  void Drag(TFrameMouseData* mouse);
  void EditorLeft(TObject* editor);
};

}  // namespace qv

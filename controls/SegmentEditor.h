// The segment editor: a horizontal strip that edits a segment (start and end) and a
// current position inside a length, for example the part of a clip to keep. It draws a
// track, the segment over it, a position marker above and two handles below, all from
// small embedded pictures, and lets the user drag the marker, either handle or the
// whole segment.
#pragma once
#include <cstdint>

#include "controls/FrameControl.h"
#include "core/ColorTypes.h"

namespace qv {

class TBitmap;
class TDirectBitmap;
class TImage;

// The mark pictures, by index.
enum : int32_t { smPosition = 0, smStart = 1, smEnd = 2, smTrack = 3, smSegment = 4 };
// The parts a drag can hold.
enum : int32_t { sdNone = -1, sdPosition = 0, sdStart = 1, sdEnd = 2, sdSegment = 4 };

// A picture of the segment editor's set ("segmarker", "segstart", "segend", "segtrack",
// "segsegment") or of the file lines ("folderopen"), as a new 32-bit bitmap; nil when
// missing.
TDirectBitmap* LoadSegmentPicture(const std::u16string& name);

class TFrameSegmentEditor : public TFrameControl {
  QV_CLASS(TFrameSegmentEditor, TFrameControl)
 public:
  TFrameSegmentEditor(TDrawFrame* frame, TSize size);

  void Paint(TDrawSurface* surface) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void EnabledChanged() override;
  void Resized() override;

  void SetLength(int32_t value);
  void SetSegmentStart(int32_t value);
  void SetSegmentEnd(int32_t value);
  void SetPlayPosition(int32_t value);

  // The x of a value and the value at an x (0 for results below 0 or not finite).
  int32_t ValueToX(int32_t value);
  int32_t XToValue(int32_t x);
  TRect PartRect(int32_t part);
  // The rendering, made when missing or out of date (nil for an empty control).
  TDirectBitmap* GetRendering();

  TBitmap* Marks[5] = {};  // owned
  TDirectBitmap* Rendering = nullptr;
  int32_t DragPart = sdNone;
  int32_t Length = 10000, SegmentStart = 1000, SegmentEnd = 5000, Position = 0;
  int32_t KeptLength = 0;
  int32_t GrabOffset = 0;
  bool Dirty = true;
  TFColorA Background = 0;
  TMethod<void(TFrameSegmentEditor*)> OnDragEnded;
  TMethod<void(TFrameMouseData*)> OnDragStarted;
  TMethod<void(TFrameSegmentEditor*)> OnChanged;

 protected:
  void Destroy() override;

 private:
  int32_t MarkWidth(int32_t i) const;
  int32_t MarkHeight(int32_t i) const;
  void Changed();
  void EndDrag();
  TImage* FRenderingImage = nullptr;
};

}  // namespace qv

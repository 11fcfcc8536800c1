// Animated GIFs played as video: a frame source that indexes the GIF's frames once,
// answers the clip parameters from their delays and composes any frame on demand into
// a full-screen picture with transparency, following the GIF disposal rules. Frames are
// drawn onto the screen as their rows are decoded, so a frame costs nothing beyond the
// screen whatever size it declares. Every tenth frame keeps its composed picture once
// built (up to a memory budget), so a jump costs at most nine decodes after the key
// picture below it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Geometry.h"
#include "core/RefObject.h"
#include "imaging/Bitmap.h"
#include "media/VideoSource.h"

namespace qv {

class TFPReaderGif;
class TStream;

// One GIF frame as the index keeps it.
class TGifFrameData : public TRefObject {
  QV_CLASS(TGifFrameData, TRefObject)
 public:
  void Destroy() override;

  // Disposal method of this frame; the reserved values 4 to 7 count as 0.
  int32_t Disposal() const;

  // The composed screen after this frame (key frames, once built; frame 0 always).
  TDirectBitmap* Picture = nullptr;
  // For a key frame with disposal 3 ("restore previous"): the screen before this frame
  // was drawn, which the frame after it starts from.
  TDirectBitmap* RestorePicture = nullptr;
  uint16_t Left = 0, Top = 0, Width = 0, Height = 0;
  uint8_t ImageFlags = 0;
  // From the frame's graphic control extension; zero for a frame without one.
  uint8_t ControlFlags = 0;
  uint16_t Delay = 0;  // hundredths of a second
  uint8_t TransparentIndex = 0;
  bool KeyFrame = false;
  int32_t PreviousDisposal = -1;  // -1 for frame 0
  TRect PreviousRect;             // the previous frame's rectangle, clipped to the screen
  // When the previous frame has disposal 3: the frame whose disposed screen this one is
  // drawn on (the last earlier frame with another disposal), -1 for the empty screen.
  // Otherwise -1.
  int32_t RestoreIndex = -1;
  int64_t StreamPosition = 0;  // after this frame's data
  // The frame's data did not decode once: it is not read again.
  bool Broken = false;
};

class TGifVideoSource : public TFrameSource {
  QV_CLASS(TGifVideoSource, TFrameSource)
 public:
  // Takes the caller's reference on the stream when owns is set.
  TGifVideoSource(TStream* stream, bool owns, const std::u16string& fileName);
  void Destroy() override;

  // Indexes the frames; false for a GIF that is not an animation or cannot be read.
  bool Load();

  bool CopyToImage(TYUVImage* image) override;
  bool CopyToBitmap(TBitmap* bitmap) override;
  bool DecodeFrame(int32_t index) override;

  // The GIF frame shown at a frame index of the source.
  int32_t GifFrameForIndex(int32_t index) const;
  // The composed picture of GIF frame c (owned by the source; valid until the next
  // composition), or nil when a frame on the way does not decode.
  TDirectBitmap* ComposeFrame(int32_t c);

  int32_t FrameCount() const { return static_cast<int32_t>(Frames.size()); }
  const TGifFrameData* Frame(int32_t i) const { return Frames[static_cast<size_t>(i)].Get(); }
  int32_t LoopCount() const { return FLoopCount; }
  // The GIF frame the running screen shows.
  int32_t CanvasIndex() const { return FScreen.Index; }
  // Gives up the stream without releasing it (a factory that refuses the file leaves
  // the stream to its caller).
  void ReleaseStream();

  // GIF frames decoded so far, in order (frame 0 at indexing is not counted).
  std::vector<int32_t> DecodedFrames;
  // Kept only while set: tests look at the order of decodes.
  bool RecordDecodes = false;

 private:
  // A composed screen: frame Index drawn, and the screen before that frame when its
  // disposal is 3 (what the next frame starts from).
  struct TGifScreen {
    Ref<TDirectBitmap> Canvas;
    Ref<TDirectBitmap> Restore;
    int32_t Index = -1;
  };
  static TGifScreen ScreenCopy(TDirectBitmap* canvas, TDirectBitmap* restore, int32_t index);

  // Decodes frame i straight onto the canvas; false (the frame marked broken) when its
  // data does not decode whole.
  bool DrawGifFrame(int32_t i, TDirectBitmap* canvas);
  // Moves the screen from frame i - 1 to frame i; false when frame i does not decode
  // (the screen unchanged for a frame known to be broken, else no longer any frame's).
  bool Advance(TGifScreen& screen, int32_t i);

  TStream* FStream = nullptr;
  bool FOwnsStream = false;
  TFPReaderGif* FReader = nullptr;
  bool FOpened = false;
  int32_t FCanvasWidth = 0, FCanvasHeight = 0;
  std::vector<Ref<TGifFrameData>> Frames;
  std::vector<double> FEndTimes;  // ms: sum of the delays up to and including each frame
  double FShortestDelay = 0;
  double FDurationMs = 0;
  int32_t FLoopCount = 1;
  int64_t FFirstFramePosition = 0;
  // The running screen: the last composed frame.
  TGifScreen FScreen;
  std::u16string FFileName;
  int32_t FRequestedIndex = 0;
  int64_t FKeyPictureBytes = 0;  // held by the key pictures after frame 0
};

// Installs the ".gif" can-open test and factory in front of the ones found.
void InitGifVideoSource();
void FinalizeGifVideoSource();

}  // namespace qv

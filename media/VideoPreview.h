// Video files as pictures: a loader for the video extensions that decodes one
// representative frame, converts it to RGB in the clip's colour standard, turns it
// upright and, when the hook is set, frames it with a film-strip edge.
#pragma once
#include <cstdint>
#include <string>

#include "imaging/SysImage.h"
#include "media/VideoSource.h"

namespace qv {

class TDirectBitmap;
class TSysBitmap;

extern const char16_t* const VideoPreviewExtensions;

// A decoded frame in memory: three 8-bit planes, or one A8R8G8B8 plane for clips with alpha.
class TDirectYUVImage : public TYUVImage {
  QV_CLASS(TDirectYUVImage, TYUVImage)
 public:
  explicit TDirectYUVImage(const TVideoParams& params);
  void Destroy() override;
  // Kinds 0..2; any other kind gives plane 0 (the packed plane of an Rgba picture).
  TBitmap* LockPlane(int32_t kind) override;
  bool UnlockPlane(int32_t kind, TBitmap* bitmap) override;
  void Commit() override {}
  TSysBitmap* Plane(int32_t kind) const { return Planes[kind >= 0 && kind < 3 ? kind : 0]; }

  int32_t Rotation = 0;
  int32_t DisplayWidth = 0;
  int32_t DisplayHeight = 0;
  TSysBitmap* Planes[3] = {};
};

// The clip's display size (4:3 and 16:9 clips widened to their aspect); with rotate,
// a quarter turn swaps the sides.
TSize VideoDisplaySize(const TVideoParams& params, bool rotate);

class TVideoPreviewImage : public TSysBitmapStore {
  QV_CLASS(TVideoPreviewImage, TSysBitmapStore)
 public:
  // Takes over the caller's reference on the source when ownsSource.
  TVideoPreviewImage(const std::u16string& fileName, TVideoSource* source, bool ownsSource, const TLevelChooser& chooser);
  void Destroy() override;
  void LoadLevel(TLevelLoad& result, int32_t level) override;
  // Decodes the representative frame once and lets the source go.
  void LoadFrame();

  TVideoSource* Source = nullptr;
  bool OwnsSource = false;
  bool Bt2020 = false;
  TDirectYUVImage* Picture = nullptr;

 private:
  std::recursive_mutex FFrameLock;
};

// The image loader of the video extensions: nil, with the stream back where it was,
// when no video source opens the file.
TBitmapStore* VideoPreviewLoader(TStream* stream, const std::u16string& fileName, bool owns,
                                 const TLevelChooser& chooser);
// A new A8R8G8B8 bitmap of the picture's display size (the caller's reference).
TDirectBitmap* ConvertYuvToBitmap(TDirectYUVImage* picture, bool bt2020);

// (bitmap, release input) → decorated bitmap; nil switches the decoration off.
using TFilmStripHook = TDirectBitmap* (*)(TBitmap* bitmap, bool releaseInput);
extern TFilmStripHook FilmStripHook;
// Copies the film edge over the left and right sides of the bitmap.
TDirectBitmap* FilmStripDecorate(TBitmap* bitmap, bool releaseInput);
// The built-in 58 × 187 film edge; nil when it cannot be read. No new reference.
TDirectBitmap* FilmStripPicture();

// Registers the loader and installs the film-strip hook.
void InitVideoPreview();
void FinalizeVideoPreview();

}  // namespace qv

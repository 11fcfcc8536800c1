// The image object of a slide: one picture fetched through the show's file accessor (a
// file, a GIF played from a frame atlas, or a picture the slide host generates), drawn
// with its colour lookup, an optional border, and cropping to an aspect with zoom and pan.
#pragma once
#include <cstdint>
#include <string>

#include "core/ValueUtils.h"
#include "scene/KroObject.h"

namespace qv {

class TImage;
class TImageTask;
class TShadow;
class TSysBitmap;
struct TImageDrawParams;

constexpr int32_t kImageIndexUnset = -2147483647;

// The cell of frame (column, row) of a width x height atlas: the even division of the
// atlas, moved right by 2·column + 1 and down by 2·row + 1 pixels.
TFloatRect AtlasCellRect(double width, double height, int32_t columns, int32_t rows, int32_t column, int32_t row);

class TKroImage : public TKroObject {
  QV_CLASS(TKroImage, TKroObject)
 public:
  using TKroObject::TKroObject;
  void Destroy() override;

  void InitDefaults() override;
  void ReadKeys(TKroObjectProps* props) override;
  bool HasContent() override;
  void Prepare(bool recurse) override;
  void DrawContent(T3DDrawer* drawer) override;
  TBitmap* GetColorLookup() override;
  // Without key frames there is nothing to blend, but the picture's profile lookup still
  // converts it into the output's colours.
  void GetColorGrade(TColorGradeParams& params, T3DDrawer* drawer) override;
  TPoint GetNaturalSize() override;
  void Preload(T3DDrawer* drawer) override;
  void CommitState(bool recurse) override;
  bool ReplacesWithEffectBuffer() override { return ReplaceWithEffectBuffer != 0; }
  void UpdateImageLayout() override;
  bool ChoosesDownscaleLevel() override { return true; }
  bool IsAnimated() override { return Anim.AnimEnable; }
  int32_t GetPreloadedLevel() override { return PreloadedLevel; }
  bool GetIndexedMedia(int32_t& index, std::u16string& fileName, TPoint& mediaSize) override;

  virtual void FillImageDrawOptions(TImageDrawParams& options, T3DDrawer* drawer);
  // Fetches the picture when none is held.
  virtual void AcquireImage();
  virtual float GetContentOpacity();
  // Shadow hooks of the kinds built on the image (text, buttons): the size the shadow's
  // distance refers to, the blur scale of a shadow made from the picture, and whether the
  // shadow may be made by the host's background queue.
  virtual float ShadowReferenceSize();
  virtual float ShadowBlurScale();
  virtual bool ShadowsInBackground() { return true; }
  virtual bool ShadowTextFlag() { return false; }
  // Keeps the shadow in step with the picture and the shadow settings.
  void UpdateImageShadow();

  void SetAntialiased(bool value);
  void SetFiltering(uint8_t value);
  void SetMipLodBias(float value);
  void SetImageName(const std::u16string& value);
  void SetRestoreAlpha(int32_t value);
  void SetBorderParams(const TBorderParams& value);
  void SetAnimationParams(const TImageAnimationParams& value);
  // The atlas cell shown at the property set's last time.
  int32_t GetAnimationFrame();

  uint8_t ReplaceWithEffectBuffer = 0;
  int32_t RestoreAlpha = 0;
  bool Antialiased = true;
  uint8_t Filtering = 2;  // 0 Nearest, 1 Bilinear, 2 Default
  float MipLodBias = -0.5f;
  TPoint PictureSize;
  int32_t CommittedFrame = 0;
  int32_t ImageIndex = kImageIndexUnset;
  TFloatRect ShadowRect;
  int32_t PreloadedLevel = -1;
  TSysBitmap* ColorLookup = nullptr;  // owned
  TColorGradeWrapper* ProfileGrade = nullptr;  // owned; the lookup without key frames
  std::u16string ImageName;
  TImage* Picture = nullptr;          // counted
  TImage* PreviousPicture = nullptr;  // counted
  TImageAnimationParams Anim;
  TBorderParams Border;  // as read
  TFColorA DisplayBorderColor = 0xFFFFFFFF;
  TFloatPoint BorderOffset;
  TShadow* ObjShadow = nullptr;  // owned
  bool ShadowRebuild = false;

 protected:
  // The current picture becomes the previous one, kept until the next is fetched.
  void DropPicture();
  // The picture's name as fetched for the shadow's alpha ("Mask: " in front for masks).
  virtual std::u16string ShadowPictureName() const;
  void ShadowTaskDone(TImageTask* task, TImage* picture, TImage* shadow);
};

// Installs the image kinds into the object class factory (in front of the kinds found).
void InitKroImage();
void FinalizeKroImage();

}  // namespace qv

// The slide drawer: video frames in plane textures, graded, blended or plain.
#include "slide_render/Drawer3D.h"

#include <algorithm>
#include <cmath>

#include "render3d/ColorGradeGenerator.h"

namespace qv {

// The order is that of the BT.601 row below: V to red, V to green, U to green, U to blue. The
// stretch of limited-range chroma is already included, so 1.5748 x 255/224 gives the 1.79274 here.
const float YUVCoefficients709[4] = {1.7927411f, 0.53290904f, 0.2132483f, 2.1124017f};
// Limited-range BT.601: (1.402, 0.714136, 0.344136, 1.772) x 255/224.
const float YUVCoefficients601[4] = {1.5960268f, 0.8129676f, 0.3917623f, 2.0172321f};
const float YUVCoefficients2020[4] = {1.6786741f, 0.6504242f, 0.18732595f, 2.1417723f};
// Any matrix value other than 1 and 2 falls back to BT.709, so an unknown one still yields four
// usable numbers. The result points into a static table and must not be freed.
const float* YUVCoefficients(uint8_t matrix) {
  return matrix == 1 ? YUVCoefficients2020 : matrix == 2 ? YUVCoefficients601 : YUVCoefficients709;
}

// ---- video frames ----

T3DYUV* T3DDrawer::CreateYUV(int32_t width, int32_t height, bool rgbaMode, bool sixteenBit) {
  if (!Screen) return nullptr;
  // A drawer that keeps the planes in memory may hand a frame on without drawing it.
  auto* f = Create<T3DYUV>(Screen, width, height, rgbaMode, sixteenBit, KeepVideoPlanes != 0);
  // The frame reports its own end, because YUVFrames would otherwise keep an entry for a destroyed
  // frame.
  f->OnDestroy = TMethod<void(T3DYUV*)>::Bind<&T3DDrawer::FrameDestroyed>(this);
  f->KeepHostPlanes = KeepVideoPlanes;
  YUVFrames.push_back(f);
  return f;
}

void T3DDrawer::FrameDestroyed(T3DYUV* frame) {
  YUVFrames.erase(std::remove(YUVFrames.begin(), YUVFrames.end(), frame), YUVFrames.end());
}

// Draws from the planes when there is a Y plane and the capability level is not zero, otherwise
// from a single texture. True can also mean that the frame was only stored in Held for the output
// pass, so it does not prove that pixels were written.
bool T3DDrawer::DrawYUVFrame(T3DYUV* frame, const TPlacement& placement, const TVideoDrawParams& params) {
  if (!frame || !IsReady()) return false;
  TFloatRect crop = params.Crop;
  // An empty or inverted crop stands for the whole frame.
  if (crop.right <= crop.left || crop.bottom <= crop.top)
    crop = TFloatRect{0, 0, float(frame->Width), float(frame->Height)};
  // Opacity runs from 0 to 100: 40 becomes alpha 102, while 120 would give 306 and is clamped to
  // 255 so that it fits the top byte.
  const TFColorA color = (TFColorA(std::clamp<long>(std::lround(params.Opacity * 2.55f), 0, 255)) << 24) | 0xFFFFFF;
  T3DPoint c[4];
  ProjectedCorners(placement, crop.right - crop.left, crop.bottom - crop.top, c);
  if (frame->Y && GetCapabilityLevel() != 0) {
    const bool deinter = params.Deinterlace == 1 || params.Deinterlace == 2;
    // Identity lookups change nothing: the frame is converted without sampling them.
    auto identity = [](TCustomColoringTexture* t) {
      return t && t->Is<TCustomColorGradeTexture>() && static_cast<TCustomColorGradeTexture*>(t)->IsIdentity();
    };
    // A missing table does not count as identity; such a frame goes on to the check of a and b
    // below and is refused there.
    const bool plain = identity(params.ColorGrade.LutA) && identity(params.ColorGrade.LutB);
    const bool opaque = (color >> 24) == 255;
    // The order of the tests sets the priority: keying, then deinterlacing, then the plain case.
    // With Deinterlace 1, no key, identity tables and full opacity the choice is still
    // dsColorGradeDeinter.
    const int shader = params.ChromaKey ? (deinter ? dsColorGradeChromaDeinter : dsColorGradeChromaKey)
                       : deinter        ? dsColorGradeDeinter
                       : plain          ? (opaque ? dsVideoPlainOpaque : dsVideoPlain)
                       : opaque         ? dsColorGradeVideoOpaque
                                        : dsColorGradeVideo;
    const float* k = YUVCoefficients(params.Matrix);
    // The shader gets its constants by position, so the order of the pushes below is fixed:
    // coefficients, intensity, then the deinterlace row, then the key row. With both options on,
    // the zero row brings the list to five.
    std::vector<std::vector<float>> p{{k[0], k[1], k[2], k[3]}, {params.ColorGrade.Intensity, 0, 0, 0}};
    const float th = float(frame->Y->TextureSize.cy);
    if (deinter)
      p.push_back(params.Deinterlace == 1 ? std::vector<float>{th, 1 / th, 0, 0}
                                          : std::vector<float>{th, 1 / th, 1, -1});
    if (params.ChromaKey) {
      const float t = params.KeyTolerance;
      // The reciprocal spares the shader a division: a tolerance of 0.25 sends 4. Zero or less
      // sends 0, which avoids dividing by zero.
      p.push_back({params.KeyU, params.KeyV, t, t > 0 ? 1 / t : 0});
    }
    if (shader == dsColorGradeChromaDeinter) p.push_back({0, 0, 0, 0});
    T3DTexture* a = params.ColorGrade.LutA ? params.ColorGrade.LutA->GetDeviceTexture() : nullptr;
    T3DTexture* b = params.ColorGrade.LutB ? params.ColorGrade.LutB->GetDeviceTexture() : nullptr;
    // Both tables must have a device texture even for the plain shaders, which are drawn without
    // them.
    if (!a || !b || !frame->U || !frame->V) return false;
    // The scale is that of the texture and not of the picture: a right edge at 1920 in a texture
    // 2048 wide gives 0.9375.
    const TFloatRect ty{float(crop.left * frame->Y->InvTextureWidth), float(crop.top * frame->Y->InvTextureHeight),
                        float(crop.right * frame->Y->InvTextureWidth),
                        float(crop.bottom * frame->Y->InvTextureHeight)};
    const TFloatPoint shift = TurnedChromaShift(params.ChromaLocation, params.QuarterTurns);
    // Chroma planes have half the luma extent, so the crop is halved first and the siting shift is
    // then added in chroma texels. A left edge of 100 with a shift of 0.25 reads from 50.25.
    const TFloatRect tc{float((crop.left / 2 + shift.x) * frame->U->InvTextureWidth),
                        float((crop.top / 2 + shift.y) * frame->U->InvTextureHeight),
                        float((crop.right / 2 + shift.x) * frame->U->InvTextureWidth),
                        float((crop.bottom / 2 + shift.y) * frame->U->InvTextureHeight)};
    // Over a held fill or covering the whole frame, the first video of a folded frame is
    // left to the output pass.
    if (shader == dsVideoPlainOpaque && Folding() && !FFrameDrawn && !Held.Video && !Held.Layer && Shader(shader) &&
        Shader(shader)->GetDeviceShader()) {
      const bool covers = CoversTarget(c);
      if (covers || Held.HasFill) {
        // The reference keeps the frame alive until the output pass, and the fields below copy
        // what that pass needs, since the corners and coordinates are locals of this call.
        Held.Video = Ref<T3DYUV>(frame);
        std::copy(c, c + 4, Held.Corners);
        Held.TexY = ty;
        Held.TexC = tc;
        std::copy(k, k + 4, Held.Coef);
        Screen->GetView(Held.VideoView);
        Held.VideoCovers = covers ? 1 : 0;
        Held.TexelForTexel = TexelForTexel(c, crop, Held.LumaOffset) ? 1 : 0;
        // U and V in one texture of the same extent read with one fetch.
        Held.ChromaPair = frame->UVCurrent && frame->UV && frame->UV->TextureSize == frame->U->TextureSize
                              ? frame->UV->GetDeviceTexture()
                              : nullptr;
        FFoldSerial = FFoldTarget->DrawSerial;
        return true;
      }
    }
    // The plane textures are taken only now: a frame held for the output pass may be
    // handed on as planes and never need them.
    T3DTexture* dev[5] = {frame->Y->GetDeviceTexture(), frame->U->GetDeviceTexture(), frame->V->GetDeviceTexture(), a,
                          b};
    // Only the planes are tested here; a and b were already found to be set.
    for (int i = 0; i < 3; ++i)
      if (!dev[i]) return false;
    for (int i = 0; i < 3; ++i) {
      dev[i]->SetFiltering(true);
      // Clamping keeps filtered samples at the picture's edge from wrapping round to the opposite
      // side.
      dev[i]->SetAddressMode(amClamp, amClamp);
    }
    Touch();
    if (shader == dsVideoPlainOpaque) return DrawPlainVideo(frame, c, ty, tc, k, color);
    frame->Upload();
    if (!SelectShader(shader, p)) return false;
    // The plain shader gets just the three planes; the others also get the two tables in slots 3
    // and 4.
    const bool ok = Quad->Draw(dev, shader == dsVideoPlain ? 3 : 5, c, ty, tc, color);
    // The shader is dropped even after a failed draw, so that it does not stay selected for
    // whatever is drawn next.
    SetShader(nullptr);
    return ok;
  }
  Touch();
  TCustomTexture* t = frame->RGBA ? frame->RGBA : frame->OneTexture;
  if (!t) return false;
  // The source rectangle is in whole pixels and the cast cuts fractions off, so 10.7 becomes 10.
  const TRect r{int32_t(crop.left), int32_t(crop.top), int32_t(crop.right), int32_t(crop.bottom)};
  const TFColorA colors[4] = {color, color, color, color};
  Screen->DrawQuad(&t, 1, &r, c[0], TFloatPoint{crop.left, crop.top}, placement.AxisX, placement.AxisY, colors);
  return true;
}

bool T3DDrawer::DrawPlainVideo(T3DYUV* frame, const T3DPoint* corners, const TFloatRect& ty, const TFloatRect& tc,
                               const float* k, TFColorA color) {
  if (frame) frame->Upload();
  T3DTexture* dev[3] = {frame->Y ? frame->Y->GetDeviceTexture() : nullptr,
                        frame->U ? frame->U->GetDeviceTexture() : nullptr,
                        frame->V ? frame->V->GetDeviceTexture() : nullptr};
  for (T3DTexture* d : dev)
    if (!d) return false;
  for (T3DTexture* d : dev) {
    d->SetFiltering(true);
    d->SetAddressMode(amClamp, amClamp);
  }
  // The constants keep the two-row layout of DrawYUVFrame, with an intensity of zero because no
  // table is applied.
  if (!SelectShader(dsVideoPlainOpaque, {{k[0], k[1], k[2], k[3]}, {0, 0, 0, 0}})) return false;
  const bool ok = Quad->Draw(dev, 3, corners, ty, tc, color);
  SetShader(nullptr);
  return ok;
}

// Mixes two frames in one draw. Both are sampled with coordinates worked out from fa alone and
// converted with one matrix, so they need the same picture and texture size. Crop, keying and
// deinterlacing are not looked at, and there is no fallback to a single texture.
bool T3DDrawer::DrawYUVBlend(T3DYUV* fa, T3DYUV* fb, const TPlacement& placement, const TVideoDrawParams& params) {
  if (!fa || !fb || !fa->Y || !fb->Y || !IsReady()) return false;
  Touch();
  fa->Upload();
  fb->Upload();
  const float* k = YUVCoefficients(params.Matrix);
  const float mixB = float(std::clamp(params.BlendFactor, 0.0, 1.0));
  T3DTexture* dev[8] = {fa->Y->GetDeviceTexture(), fa->U->GetDeviceTexture(), fa->V->GetDeviceTexture(),
                        fb->Y->GetDeviceTexture(), fb->U->GetDeviceTexture(), fb->V->GetDeviceTexture(),
                        params.ColorGrade.LutA ? params.ColorGrade.LutA->GetDeviceTexture() : nullptr,
                        params.ColorGrade.LutB ? params.ColorGrade.LutB->GetDeviceTexture() : nullptr};
  // Six planes and two tables are all required; one missing texture refuses the blend.
  for (T3DTexture* d : dev)
    if (!d) return false;
  for (int i = 0; i < 6; ++i) {
    dev[i]->SetFiltering(true);
    dev[i]->SetAddressMode(amClamp, amClamp);
  }
  if (!SelectShader(dsColorGradeVideo2, {{k[0], k[1], k[2], k[3]}, {params.ColorGrade.Intensity, mixB, 0, 0}}))
    return false;
  T3DPoint c[4];
  ProjectedCorners(placement, float(fa->Width), float(fa->Height), c);
  const TFColorA color = (TFColorA(std::clamp<long>(std::lround(params.Opacity * 2.55f), 0, 255)) << 24) | 0xFFFFFF;
  const TFloatRect ty{0, 0, float(fa->Width * fa->Y->InvTextureWidth), float(fa->Height * fa->Y->InvTextureHeight)};
  const TFloatPoint shift = TurnedChromaShift(params.ChromaLocation, params.QuarterTurns);
  const TFloatRect tc{float(shift.x * fa->U->InvTextureWidth), float(shift.y * fa->U->InvTextureHeight),
                      float((fa->Width / 2 + shift.x) * fa->U->InvTextureWidth),
                      float((fa->Height / 2 + shift.y) * fa->U->InvTextureHeight)};
  const bool ok = Quad->Draw(dev, 8, c, ty, tc, color);
  SetShader(nullptr);
  return ok;
}

}  // namespace qv

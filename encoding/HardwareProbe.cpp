/*
 * Answers encoder questions by loading libavcodec on demand and looking the name up. The existence
 * check stops there, while the opening check goes on to set up a throwaway context and open it
 * without sending a frame. The parameter line's probe passes its fields straight to that second
 * check.
 */
#include "encoding/HardwareProbe.h"

#include "core/UString.h"
#include "encoding/ParamLine.h"
#include "media/FFApi.h"
#include "media/FFLoader.h"

namespace qv {

bool VideoEncoderExists(const std::u16string& name) {
  if (name.empty() || !LoadLibAV(0)) return false;
  const AVCodec* codec = ff::avcodec_find_encoder_by_name(UnicodeToUTF8(name).c_str());
  return codec && codec->type == AVMEDIA_TYPE_VIDEO;
}

bool VideoEncoderOpens(const std::u16string& name, int32_t width, int32_t height, int32_t fpsNum,
                       int32_t fpsDen) {
  if (name.empty() || !LoadLibAV(0)) return false;
  const AVCodec* codec = ff::avcodec_find_encoder_by_name(UnicodeToUTF8(name).c_str());
  if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) return false;
  AVCodecContext* ctx = ff::avcodec_alloc_context3(codec);
  if (!ctx) return false;
  // Even sizes of at least 64: every encoder accepts those.
  ctx->width = width >= 64 ? width & ~1 : 64;
  ctx->height = height >= 64 ? height & ~1 : 64;
  ctx->pix_fmt = name.find(u"qsv") != std::u16string::npos ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
  // One bad term replaces both, so 30/0 becomes 25/1.
  if (fpsNum <= 0 || fpsDen <= 0) {
    fpsNum = 25;
    fpsDen = 1;
  }
  // The time base is the inverse of the rate: 30000/1001 fps gives ticks of 1001/30000 s.
  ctx->time_base = {fpsDen, fpsNum};
  ctx->framerate = {fpsNum, fpsDen};
  bool opened = ff::avcodec_open2(ctx, codec, nullptr) >= 0;
  // Frees the context whether or not it opened.
  ff::avcodec_free_context(&ctx);
  return opened;
}

bool ProbeHardwareEncoder(const THardwareProbe& probe) {
  return VideoEncoderOpens(probe.VideoEncoder, probe.Width, probe.Height, probe.FpsNum, probe.FpsDen);
}

}  // namespace qv

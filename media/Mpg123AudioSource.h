// MP3 files as audio sources: blocks decoded by libmpg123, opened in front of the
// other decoders through the audio opener hook.
#pragma once
#include <cstdint>
#include <string>

#include "media/AudioSource.h"
#include "media/MP3Decoder.h"

namespace qv {

class TMpg123AudioSource : public TBlockAudioSource {
  QV_CLASS(TMpg123AudioSource, TBlockAudioSource)
 public:
  // Takes over the references to decoder and stream.
  TMpg123AudioSource(const TAudioFormat& format, double durationMs, double startMs, TMP3Decoder* decoder,
                     TStream* stream);
  void Destroy() override;
  // The decoder's own buffer, not copied: 0 at the end, -1 on a decoding error.
  int32_t FillBlock(const uint8_t*& block) override;

  TMP3Decoder* Decoder() const { return FDecoder; }

 private:
  TMP3Decoder* FDecoder = nullptr;
  bool FEnded = false;
  TStream* FStream = nullptr;
};

// Takes files named ".mp3" (any case) that libmpg123 can open; everything else goes,
// with the same arguments, to the opener that was installed before.
TAudioSource* OpenMp3AudioSource(TStream* stream, const std::u16string& name, bool handOver, double startMs);
// The opener asked when the MP3 source declines (saved at start-up).
extern TAudioOpenerFunc Mp3NextAudioOpener;

void InitMpg123AudioSource();
void FinalizeMpg123AudioSource();

}  // namespace qv

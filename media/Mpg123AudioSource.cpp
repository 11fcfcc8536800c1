#include "media/Mpg123AudioSource.h"

#include <cmath>

#include "core/Paths.h"
#include "core/Streams.h"
#include "core/UString.h"

namespace qv {

TAudioOpenerFunc Mp3NextAudioOpener = nullptr;

namespace {
bool GInstalled = false;
}

TMpg123AudioSource::TMpg123AudioSource(const TAudioFormat& format, double durationMs, double startMs,
                                       TMP3Decoder* decoder, TStream* stream)
    : TBlockAudioSource(format, durationMs, startMs), FDecoder(decoder), FStream(stream) {}

void TMpg123AudioSource::Destroy() {
  TRefObject::Free(FDecoder);
  FDecoder = nullptr;
  TRefObject::Free(FStream);
  FStream = nullptr;
  TBlockAudioSource::Destroy();
}

int32_t TMpg123AudioSource::FillBlock(const uint8_t*& block) {
  block = nullptr;
  // Once ended, the source stays ended: a reader that asks again must not get sound
  // from somewhere after a damaged part.
  if (FEnded) return 0;
  if (!FDecoder || !FDecoder->Decode()) {
    FEnded = true;
    return -1;
  }
  int64_t bytes = FDecoder->BytesDecoded();
  if (bytes <= 0) {
    FEnded = true;
    return 0;
  }
  block = FDecoder->Block();
  return static_cast<int32_t>(bytes);
}

TAudioSource* OpenMp3AudioSource(TStream* stream, const std::u16string& name, bool handOver, double startMs) {
  if (stream && UnicodeSameText(ExtractFileExt(name), u".mp3")) {
    // The decoder reads from wherever it likes: the next opener gets the stream
    // where it stood.
    int64_t oldPosition = stream->Position();
    TMP3Decoder* decoder = Create<TMP3Decoder>();
    // MPEG audio has one or two channels; anything else is left to the next opener.
    if (decoder->Open(stream, name) && decoder->Duration() > 0 &&
        (decoder->Channels() == 1 || decoder->Channels() == 2)) {
      decoder->SeekMs(std::nearbyint(startMs));
      TAudioFormat format;
      format.SampleRate = decoder->Rate();
      format.BitsPerSample = 16;
      format.SampleFlags = asfSigned;
      if (decoder->Channels() == 1)
        SetMono(format);
      else
        SetStereo(format);
      if (!handOver) TRefObject::AddRef(stream);
      return Create<TMpg123AudioSource>(format, decoder->Duration(), startMs, decoder, stream);
    }
    TRefObject::Free(decoder);
    stream->SetPosition(oldPosition);
  }
  return Mp3NextAudioOpener ? Mp3NextAudioOpener(stream, name, handOver, startMs) : nullptr;
}

void InitMpg123AudioSource() {
  if (GInstalled) return;
  GInstalled = true;
  Mp3NextAudioOpener = AudioOpenerHook;
  AudioOpenerHook = &OpenMp3AudioSource;
}

void FinalizeMpg123AudioSource() {
  if (!GInstalled) return;
  GInstalled = false;
  if (AudioOpenerHook == &OpenMp3AudioSource) AudioOpenerHook = Mp3NextAudioOpener;
  Mp3NextAudioOpener = nullptr;
}

}  // namespace qv

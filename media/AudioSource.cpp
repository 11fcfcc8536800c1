/*
 * Supplies sound as a chain of pull sources: a reader at the bottom decodes a stream, and wrappers
 * change channel count, rate or direction. Read calls ReadData and then advances FPosition;
 * ReadData by itself leaves the position as it was. Block-based sources implement only FillBlock,
 * and TBlockAudioSource cuts the blocks to the sizes requested. OpenAudioSource tries the
 * installed opener before the built-in WAVE reader, and ConvertAudioSource stacks the wrappers
 * needed to reach a wanted format. Each wrapper owns the source below it and frees it in Destroy,
 * so the caller holds only the top of the chain.
 */
#include "media/AudioSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Streams.h"

namespace qv {

TAudioOpenerFunc AudioOpenerHook = nullptr;
TAudioConverterFunc AudioConverterHook = nullptr;

// ---- format helpers ----

void SetChannelsFromMask(TAudioFormat& format, uint32_t mask) {
  // The mask is stored whole, but only its lowest ChannelPositionCount bits are counted; a mask of
  // 3 gives two channels.
  format.ChannelMask = mask;
  int32_t count = 0;
  for (int32_t bit = 0; bit < ChannelPositionCount; ++bit)
    if (mask & (1u << bit)) ++count;
  format.Channels = count;
}

void SetMono(TAudioFormat& format) {
  format.Channels = 1;
  format.ChannelMask = ChannelMaskMono;
}

void SetStereo(TAudioFormat& format) {
  format.Channels = 2;
  format.ChannelMask = ChannelMaskStereo;
}

TAudioFormat StandardAudioFormat() {
  TAudioFormat f;
  f.SampleRate = 44100;
  f.BitsPerSample = 16;
  f.SampleFlags = asfSigned;
  SetStereo(f);
  return f;
}

// Bits are rounded up to whole bytes per frame: stereo 16-bit gives 39 / 8 = 4, and mono 12-bit
// gives 19 / 8 = 2.
int32_t GetBlockAlign(const TAudioFormat& format) { return (format.Channels * format.BitsPerSample + 7) / 8; }

bool SameAudioFormat(const TAudioFormat& a, const TAudioFormat& b) {
  return a.SampleRate == b.SampleRate && a.BitsPerSample == b.BitsPerSample && a.SampleFlags == b.SampleFlags &&
         a.ChannelMask == b.ChannelMask;
}

double FormatBytesToMs(const TAudioFormat& format, int64_t bytes) {
  int32_t align = GetBlockAlign(format);
  // A format without frames or rate has no time line.
  if (align <= 0 || format.SampleRate <= 0) return 0;
  // The integer division drops a partial frame. For 44100 Hz stereo 16-bit, 176400 bytes are 44100
  // frames, or 1000 ms.
  return static_cast<double>((bytes / align) * 1000) / format.SampleRate;
}

int64_t FormatMsToBytes(const TAudioFormat& format, double ms) {
  // Rounding to a whole frame before multiplying keeps the byte offset on a frame boundary, so
  // channels cannot swap after a seek. At 44100 Hz with 4-byte frames, 1 ms is 44.1 frames,
  // rounded to 44, giving 176 bytes.
  return static_cast<int64_t>(std::nearbyint(static_cast<double>(format.SampleRate) * ms / 1000.0)) *
         GetBlockAlign(format);
}

// ---- TAudioSource ----

TAudioSource::TAudioSource(const TAudioFormat& format, double durationMs, double startMs)
    : FFormat(format), FBlockAlign(GetBlockAlign(format)) {
  FPosition = MsToBytes(startMs);
  SetDuration(durationMs);
}

int32_t TAudioSource::Read(void* buffer, int32_t count) {
  int32_t got = ReadData(buffer, count);
  // Only delivered bytes count, so a failed or empty read leaves the position alone.
  if (got > 0) FPosition += got;
  return got;
}

void TAudioSource::SetDuration(double ms) {
  FDuration = ms;
  FLength = MsToBytes(ms);
}

// ---- TBlockAudioSource ----

int32_t TBlockAudioSource::ReadData(void* buffer, int32_t count) {
  int64_t start = FPosition;
  int32_t delivered = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (delivered < count) {
    // What is left of the previous block is used up before a new one is requested. If a block has
    // 4096 bytes and the caller wants 1000, the other 3096 wait for the next call. FBlock points
    // into the subclass's buffer, which therefore must stay unchanged until the next FillBlock.
    if (FBlockLeft > 0) {
      int32_t n = std::min(FBlockLeft, count - delivered);
      std::memcpy(out + delivered, FBlock, n);
      FBlock += n;
      FBlockLeft -= n;
      delivered += n;
      continue;
    }
    // The block source learns the byte time of the block it is asked for.
    FPosition = start + delivered;
    const uint8_t* block = nullptr;
    int32_t size = FillBlock(block);
    if (size <= 0 || !block) {
      FBlockLeft = 0;
      break;
    }
    FBlock = block;
    FBlockLeft = size;
  }
  // Read adds the delivered count itself, so the position moved for FillBlock is put back;
  // otherwise those bytes would be counted twice.
  FPosition = start;
  return delivered;
}

// ---- WAVE reader ----

namespace {

bool TagIs(const char tag[4], const char* text) { return std::memcmp(tag, text, 4) == 0; }

// Highest rate a WAVE header may name; keeps the one-second buffer bounded.
constexpr int32_t MaxWavSampleRate = 1536000;

int32_t ParseWavHeader(TStream* stream, int64_t p0, TWavInfo& info) {
  int64_t size = stream->GetSize();
  if (size <= p0 + 36) return 0;
  char tag[4];
  stream->SetPosition(p0);
  if (stream->ReadBuf(tag, 4) != 4 || !TagIs(tag, "RIFF")) return 0;
  // The fixed offsets assume that the format chunk directly follows the 12-byte RIFF header: its
  // size at 16, then format tag, channels and rate from 20, and bits per sample at 34.
  stream->SetPosition(p0 + 16);
  uint32_t fmtSize = stream->ReadUInt32();
  int32_t formatTag = stream->ReadWord();
  int32_t channels = stream->ReadWord();
  TAudioFormat format;
  if (channels == 1)
    SetMono(format);
  else if (channels == 2)
    SetStereo(format);
  else
    return 0;
  format.SampleRate = stream->ReadInt32();
  stream->SetPosition(p0 + 34);
  format.BitsPerSample = stream->ReadWord();
  format.SampleFlags = asfSigned;
  // A corrupt header must not give a zero-sized frame or an absurd block buffer.
  if (format.SampleRate <= 0 || format.SampleRate > MaxWavSampleRate || format.BitsPerSample <= 0 ||
      format.BitsPerSample > 64)
    return 0;
  // The first chunk after the format chunk; with the usual format size of 16 it starts at 36, and
  // its contents at 44.
  int64_t pos = p0 + 20 + static_cast<int64_t>(fmtSize);
  while (pos + 4 < size) {
    stream->SetPosition(pos);
    if (stream->ReadBuf(tag, 4) != 4) return 0;
    uint32_t chunkSize = stream->ReadUInt32();
    pos = stream->GetPosition();
    if (TagIs(tag, "data")) {
      // A data chunk claiming more bytes than the stream holds rejects the whole header. The sum
      // is made in 64 bits, so a huge size cannot wrap, and info is filled only once this test has
      // passed.
      if (pos + static_cast<int64_t>(chunkSize) > size) return 0;
      info.Format = format;
      info.DataOffset = pos;
      info.DataSize = chunkSize;
      return formatTag;
    }
    // RIFF chunks are padded to an even length.
    pos += static_cast<int64_t>(chunkSize) + (chunkSize & 1);
  }
  return 0;
}

}  // namespace

int32_t ReadWavHeader(TStream* stream, TWavInfo& info) {
  if (!stream) return 0;
  int64_t p0 = stream->GetPosition();
  int32_t tag = 0;
  try {
    tag = ParseWavHeader(stream, p0, info);
  } catch (const EStreamError&) {
    tag = 0;  // a truncated header is no WAVE file
  }
  // On failure the stream is back where it was found; on success it stands at the first sample
  // byte.
  if (tag == 0) stream->SetPosition(p0);
  return tag;
}

TWavAudioSource::TWavAudioSource(TStream* stream, const TWavInfo& info, double startMs)
    : TBlockAudioSource(info.Format, FormatBytesToMs(info.Format, info.DataSize), startMs), FStream(stream) {
  FDataEnd = info.DataOffset + info.DataSize;
  // One second of sound, 176400 bytes for 44100 Hz stereo 16-bit. The limits in ParseWavHeader cap
  // it at 1536000 frames of 16 bytes, or 24576000 bytes.
  FBuffer.resize(static_cast<size_t>(FBlockAlign) * FFormat.SampleRate);
  FStream->SetPosition(info.DataOffset + MsToBytes(startMs));
}

void TWavAudioSource::Destroy() {
  TRefObject::Free(std::exchange(FStream, nullptr));
  TBlockAudioSource::Destroy();
}

int32_t TWavAudioSource::FillBlock(const uint8_t*& block) {
  // Chunks after the sample data (tags, cue lists) are not sound.
  int64_t left = std::min(FDataEnd, FStream->GetSize()) - FStream->GetPosition();
  // A start time past the end makes the remainder negative; clamping it to zero turns that into a
  // plain end of sound.
  int32_t want = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(FBuffer.size()), std::max<int64_t>(left, 0)));
  if (want <= 0) return 0;
  int32_t got = FStream->ReadBuf(FBuffer.data(), want);
  block = FBuffer.data();
  return got;
}

// ---- opening ----

TAudioSource* OpenAudioSource(TStream* stream, const std::u16string& name, bool handOver, double startMs) {
  if (!stream) return nullptr;
  TAudioSource* source = nullptr;
  // An opener that returns null must leave the stream alive and at its starting position, because
  // the WAVE reader tries the same stream next.
  if (AudioOpenerHook) source = AudioOpenerHook(stream, name, handOver, startMs);
  if (!source) {
    TWavInfo info;
    // Format tag 1 is plain PCM; WAVE files with another tag are not handled by the built-in
    // reader.
    if (ReadWavHeader(stream, info) == 1) {
      // The WAVE source frees its stream in Destroy, so a caller that keeps the stream needs an
      // extra reference taken for it.
      if (!handOver) TRefObject::AddRef(stream);
      source = Create<TWavAudioSource>(stream, info, startMs);
      return source;
    }
  }
  if (!source && handOver) TRefObject::Free(stream);
  return source;
}

TAudioSource* OpenAudioFile(const std::u16string& name, double startMs) {
  TStream* stream = OpenReadStreamHook ? OpenReadStreamHook(name) : nullptr;
  return OpenAudioSource(stream, name, true, startMs);
}

bool GetAudioStreamDuration(TStream* stream, const std::u16string& name, double& ms) {
  ms = 0;
  if (!stream) return false;
  int64_t pos = stream->GetPosition();
  // The added reference is the one handed over, and it is given up whether or not a source opens.
  // The caller's own reference survives, so the stream can still be repositioned below.
  TRefObject::AddRef(stream);
  TAudioSource* source = OpenAudioSource(stream, name, true, 0);
  bool ok = source != nullptr;
  if (source) {
    ms = source->Duration();
    TRefObject::Free(source);
  }
  stream->SetPosition(pos);
  return ok;
}

bool GetAudioFileDuration(const std::u16string& name, double& ms) {
  ms = 0;
  TStream* stream = OpenReadStreamHook ? OpenReadStreamHook(name) : nullptr;
  if (!stream) return false;
  bool ok = GetAudioStreamDuration(stream, name, ms);
  TRefObject::Free(stream);
  return ok;
}

TAudioSource* ConvertAudioSource(TAudioSource* source, const TAudioFormat& wanted) {
  // Takes over the source in every case: it is returned as it is, wrapped in the result, or freed
  // when no conversion exists. Callers must not use the old pointer after a null result.
  if (!source) return nullptr;
  const TAudioFormat& have = source->Format();
  if (have.Channels == 1 && wanted.Channels == 2) {
    // Rate and sample size are converted while the sound is still mono, and the channel is doubled
    // last. The inner format asks for one channel, so the nested call cannot enter this branch
    // again.
    TAudioFormat inner = wanted;
    inner.Channels = have.Channels;
    inner.ChannelMask = have.ChannelMask;
    TAudioSource* mono = ConvertAudioSource(source, inner);
    // The nested call has already freed the source.
    if (!mono) return nullptr;
    return Create<TMono2StereoResampler>(mono);
  }
  if (SameAudioFormat(have, wanted)) return source;
  TAudioSource* result = nullptr;
  // A converter that returns null must not have freed the source, since it is used again below.
  if (AudioConverterHook) result = AudioConverterHook(source, wanted);
  if (result) return result;
  // The built-in interpolation handles any interleaved 16-bit channel count, as long
  // as the channels stay the same.
  if (have.BitsPerSample == 16 && wanted.BitsPerSample == 16 && have.Channels == wanted.Channels &&
      have.Channels > 0 && !(have.SampleFlags & (asfPlanar | asfFloat)) &&
      !(wanted.SampleFlags & (asfPlanar | asfFloat)))
    return Create<TAudioResampler>(source, wanted.SampleRate);
  TRefObject::Free(source);
  return nullptr;
}

// ---- mono to stereo ----

namespace {
TAudioFormat StereoOf(TAudioFormat f) {
  SetStereo(f);
  return f;
}
}  // namespace

TMono2StereoResampler::TMono2StereoResampler(TAudioSource* source)
    : TBlockAudioSource(StereoOf(source->Format()), source->Duration(), source->GetPositionMs()), FSource(source) {
  FInFrameBytes = source->BlockAlign();
  FInput.resize(static_cast<size_t>(FInFrameBytes) * FramesPerBlock);
  // Every input frame is written twice, so the output needs exactly double the space.
  FOutput.resize(FInput.size() * 2);
}

void TMono2StereoResampler::Destroy() {
  TRefObject::Free(std::exchange(FSource, nullptr));
  TBlockAudioSource::Destroy();
}

int32_t TMono2StereoResampler::FillBlock(const uint8_t*& block) {
  if (FInFrameBytes <= 0) return 0;
  int32_t got = FSource->ReadData(FInput.data(), static_cast<int32_t>(FInput.size()));
  if (got <= 0) return 0;
  // An incomplete frame at the end is dropped. Copying whole frames as bytes makes this work for
  // any sample size: with 2-byte frames the copies go to offsets 0 and 2, and the output advances
  // by 4.
  int32_t frames = got / FInFrameBytes;
  const uint8_t* in = FInput.data();
  uint8_t* out = FOutput.data();
  for (int32_t i = 0; i < frames; ++i) {
    std::memcpy(out, in, FInFrameBytes);
    std::memcpy(out + FInFrameBytes, in, FInFrameBytes);
    in += FInFrameBytes;
    out += 2 * FInFrameBytes;
  }
  block = FOutput.data();
  return frames * 2 * FInFrameBytes;
}

// ---- rate conversion ----

void ResampleInterleaved16(const int16_t* input, int16_t* output, int32_t n, int32_t m, int32_t channels) {
  if (n <= 0 || m <= 0 || channels <= 0) return;
  // The step is in 1/256ths of an input frame and maps the first and last output frames onto the
  // first and last input frames. For n = 3 and m = 5 it is 512 / 4 = 128, so output 1 lies halfway
  // between inputs 0 and 1. A single output frame takes the first input frame.
  float step = m < 2 ? 0.0f : static_cast<float>((static_cast<double>(n - 1) * 256.0) / (m - 1));
  int64_t lastPos = static_cast<int64_t>(n - 1) * 256;
  for (int32_t i = 0; i < m; ++i) {
    float product = static_cast<float>(i) * step;
    int64_t pos = static_cast<int64_t>(std::nearbyint(product));
    // The block ends on its last input frame whatever single precision did.
    if (pos > lastPos || (i == m - 1 && m > 1)) pos = lastPos;
    if (pos < 0) pos = 0;
    int64_t whole = pos / 256;
    int32_t frac = static_cast<int32_t>(pos % 256);
    const int16_t* f0 = input + whole * channels;
    int16_t* o = output + static_cast<int64_t>(i) * channels;
    for (int32_t c = 0; c < channels; ++c) {
      // Besides being a plain copy, this keeps the last input frame from reading the frame after
      // it, which does not exist.
      if (frac == 0) {
        o[c] = f0[c];
      } else {
        int32_t s0 = f0[c];
        int32_t s1 = f0[channels + c];
        // With samples 100 and 200 and a fraction of 128 the result is 100 + 12800 / 256 = 150.
        // The product is at most 255 * 65535, which fits in 32 bits.
        o[c] = static_cast<int16_t>(s0 + (frac * (s1 - s0)) / 256);
      }
    }
  }
}

void ResampleStereo16(const int16_t* input, int16_t* output, int32_t n, int32_t m) {
  ResampleInterleaved16(input, output, n, m, 2);
}

namespace {
TAudioFormat WithRate(TAudioFormat f, int32_t rate) {
  f.SampleRate = rate;
  return f;
}
// Blocks are bounded so that a wild rate pair cannot ask for gigabytes.
constexpr int64_t MaxResampleBlockFrames = 4 * 1024 * 1024;
}  // namespace

TAudioResampler::TAudioResampler(TAudioSource* source, int32_t targetRate)
    : TBlockAudioSource(WithRate(source->Format(), targetRate), source->Duration(), 0), FSource(source) {
  // Continue where the wrapped source stands, in the new rate's frames.
  FPosition = MsToBytes(source->GetPositionMs());
  // A block holds a whole number of reduced rate ratios, so input and output blocks span the same
  // time without rounding. For 44100 to 48000 the ratio is 147 to 160.
  auto [p, q] = ReduceFraction(source->Format().SampleRate, targetRate);
  if (p > 0 && q > 0) {
    // The smallest factor that gives at least 1024 output frames. For q = 160 it is 6 + 1 = 7,
    // making blocks of 1029 input and 1120 output frames.
    int64_t k = 1023 / q + 1;
    if (p * k <= MaxResampleBlockFrames && q * k <= MaxResampleBlockFrames) {
      FInFrames = static_cast<int32_t>(p * k);
      FOutFrames = static_cast<int32_t>(q * k);
    }
  }
  FInput.resize(static_cast<size_t>(FInFrames) * source->BlockAlign());
  FOutput.resize(static_cast<size_t>(FOutFrames) * FBlockAlign);
}

void TAudioResampler::Destroy() {
  TRefObject::Free(std::exchange(FSource, nullptr));
  TBlockAudioSource::Destroy();
}

int32_t TAudioResampler::FillBlock(const uint8_t*& block) {
  if (FInFrames <= 0 || FOutFrames <= 0 || FBlockAlign <= 0) return 0;
  int32_t wanted = static_cast<int32_t>(FInput.size());
  int32_t got = FSource->ReadData(FInput.data(), wanted);
  if (got <= 0) return 0;
  // The resampler always reads the full input block, so the tail is silenced rather than left with
  // samples from the previous block.
  if (got < wanted) std::memset(FInput.data() + got, 0, wanted - got);
  ResampleInterleaved16(reinterpret_cast<const int16_t*>(FInput.data()), reinterpret_cast<int16_t*>(FOutput.data()),
                        FInFrames, FOutFrames, FFormat.Channels);
  block = FOutput.data();
  if (got == wanted) return static_cast<int32_t>(FOutput.size());
  // A short last block keeps its share of output, in whole frames.
  int64_t frames = (static_cast<int64_t>(FOutFrames) * got + wanted - 1) / wanted;
  return static_cast<int32_t>(std::min<int64_t>(frames, FOutFrames) * FBlockAlign);
}

// ---- reversal ----

TReverseAudioSource::TReverseAudioSource(TAudioSource* source, double durationMs)
    : TBlockAudioSource(source->Format(), durationMs, 0), FSource(source) {
  FBlockBuffer.resize(static_cast<size_t>(std::max(FBlockAlign, 0)) * FramesPerBlock);
  // Playback starts at the end of the span and FReadBack moves down to zero.
  FReadBack = FLength;
}

void TReverseAudioSource::Destroy() {
  TRefObject::Free(std::exchange(FSource, nullptr));
  ReleaseBuffer();
  TBlockAudioSource::Destroy();
}

void TReverseAudioSource::CreateBuffer() { FDecodedAudio.clear(); }

void TReverseAudioSource::ReleaseBuffer() {
  FDecodedAudio.clear();
  // Clearing alone would keep the decoded sound's memory allocated.
  FDecodedAudio.shrink_to_fit();
}

int32_t TReverseAudioSource::FillBlock(const uint8_t*& block) {
  // The first request decodes the whole span into memory, since the last frame has to be known
  // before anything can be played. The source is then no longer needed and is freed at once.
  if (!FDecoded) {
    FDecoded = true;
    CreateBuffer();
    if (FSource && !FBlockBuffer.empty()) {
      // Nothing beyond the reversed span is ever played back.
      while (static_cast<int64_t>(FDecodedAudio.size()) < FLength) {
        int32_t got = FSource->Read(FBlockBuffer.data(), static_cast<int32_t>(FBlockBuffer.size()));
        if (got <= 0) break;
        FDecodedAudio.insert(FDecodedAudio.end(), FBlockBuffer.data(), FBlockBuffer.data() + got);
      }
    }
    TRefObject::Free(std::exchange(FSource, nullptr));
  }
  int64_t n = static_cast<int64_t>(FBlockBuffer.size());
  // The final block takes whatever remains. With a length of 10000 and a buffer of 4096, the
  // blocks are 4096, 4096 and 1808 bytes, read from offsets 5904, 1808 and 0.
  if (FReadBack < n) {
    n = FReadBack;
    FReadBack = 0;
  } else {
    FReadBack -= n;
  }
  if (n <= 0) return 0;
  int64_t avail = static_cast<int64_t>(FDecodedAudio.size()) - FReadBack;
  // When the source decoded less than the stated length, the missing bytes become zeros. If 9000
  // of 10000 bytes exist, the first block copies 3096 and clears 1000; after reversal that silence
  // plays first, so the total length holds.
  int64_t got = std::clamp<int64_t>(avail, 0, n);
  if (got > 0) std::memcpy(FBlockBuffer.data(), FDecodedAudio.data() + FReadBack, got);
  std::memset(FBlockBuffer.data() + got, 0, n - got);
  if (got > 0)
    ReverseFrames(FBlockBuffer.data(), static_cast<int32_t>(FBlockBuffer.size()) - 1, static_cast<int32_t>(n),
                  FBlockAlign);
  block = FBlockBuffer.data();
  return static_cast<int32_t>(n);
}

// ---- filter marker ----

TAudioFilter::TAudioFilter(TAudioFilter* previous, uint8_t kind, const std::u16string& name)
    : FPrevious(previous), FKind(kind), FName(name) {}

void TAudioFilter::Destroy() {
  // A filter owns its predecessor, so freeing the newest one passes down the chain.
  TRefObject::Free(std::exchange(FPrevious, nullptr));
  TRefObject::Destroy();
}

// ---- sample-buffer helpers ----

int64_t GreatestCommonDivisor(int64_t a, int64_t b) {
  // Euclid's method: 44100 and 48000 pass through remainders 3900, 1200 and 300 and end at 300. If
  // b is zero the result is the absolute value of a.
  while (b != 0) {
    int64_t r = a % b;
    a = b;
    b = r;
  }
  return a < 0 ? -a : a;
}

std::pair<int64_t, int64_t> ReduceFraction(int64_t numerator, int64_t denominator) {
  // The sign moves to the numerator, so callers can test the denominator for being positive. A
  // zero denominator stays zero, which TAudioResampler's constructor checks for.
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  if (denominator != 1) {
    int64_t g = GreatestCommonDivisor(numerator, denominator);
    if (g > 1) {
      numerator /= g;
      denominator /= g;
    }
  }
  return {numerator, denominator};
}

void SwapBytes(uint8_t* a, uint8_t* b, int32_t count) {
  for (int32_t i = 0; i < count; ++i) std::swap(a[i], b[i]);
}

void Reverse16(uint8_t* buffer, int32_t count) {
  // Only whole samples move; an odd trailing byte stays where it is.
  int32_t lo = 0, hi = count / 2 - 1;
  while (lo < hi) {
    SwapBytes(buffer + lo * 2, buffer + hi * 2, 2);
    ++lo;
    --hi;
  }
}

void Reverse32(uint8_t* buffer, int32_t count) {
  int32_t lo = 0, hi = count / 4 - 1;
  while (lo < hi) {
    SwapBytes(buffer + lo * 4, buffer + hi * 4, 4);
    ++lo;
    --hi;
  }
}

void ReverseFrames(uint8_t* buffer, int32_t high, int32_t byteCount, int32_t frameSize) {
  // A zero frame size has no frames to reverse.
  if (!buffer || frameSize <= 0 || frameSize > byteCount) return;
  // The high argument is the last valid index of the buffer, so a larger byte count is cut to fit.
  byteCount = std::min(byteCount, high + 1);
  if (frameSize == 2) {
    Reverse16(buffer, byteCount);
  } else if (frameSize == 4) {
    Reverse32(buffer, byteCount);
  } else {
    // Frames change places but the bytes inside each keep their order, so samples and channels
    // stay intact. With 18 bytes and a frame size of 6, frames 0 and 2 swap and frame 1 stays.
    int32_t frames = byteCount / frameSize;
    int32_t lo = 0, hi = frames - 1;
    while (lo < hi) {
      SwapBytes(buffer + lo * frameSize, buffer + hi * frameSize, frameSize);
      ++lo;
      --hi;
    }
  }
}

}  // namespace qv

/*
 * Decodes MP3 data from a stream into signed 16-bit samples with libmpg123. TMP3Source stands
 * between the two: the library calls its read and seek callbacks, which keep a position of their
 * own instead of relying on the stream's. TMP3Decoder owns the library handle and that source;
 * Open connects them, scans for the length, fixes the output format and sizes the block. Decode
 * then refills that same block on each call, and the seeks move the point it continues from.
 */
#include "media/MP3Decoder.h"

#include <atomic>
#include <climits>
#include <cmath>

#include "core/Log.h"
#include "core/StreamAdapters.h"
#include "core/SysUtils.h"
#include "platform/Platform.h"

namespace qv {

namespace {

// A decoder copies this flag when it is constructed, so a later change does not reach decoders
// that already exist.
std::atomic<bool> GLibraryFailed{false};
bool GInitialised = false;

void LogLine(const std::u16string& text) { GetGlobalLog()->Log(text); }

void LogCode(const std::u16string& text, int64_t code) { LogLine(text + Int64ToText(code)); }

std::u16string ThreadIdText() { return Int64ToText(platform::CurrentThreadId()); }

constexpr int32_t kScanCacheSize = 32768;

}  // namespace

bool Mpg123LibraryFailed() { return GLibraryFailed.load(); }
void SetMpg123LibraryFailed(bool failed) { GLibraryFailed.store(failed); }

void InitMP3Decoder() {
  if (GInitialised) return;
  GInitialised = true;
  if (mpg123_init() != MPG123_OK) {
    LogLine(u"mpg123_init() failed");
    GLibraryFailed.store(true);
  }
}

void FinalizeMP3Decoder() {
  if (!GInitialised) return;
  GInitialised = false;
  // mpg123_exit pairs with an mpg123_init that worked, so it is skipped while the failure flag is
  // set.
  if (!GLibraryFailed.load()) mpg123_exit();
}

// ---- TMP3Source

TMP3Source::TMP3Source(TStream* stream) : FStream(stream) {
  if (FStream) TRefObject::AddRef(FStream);
}

void TMP3Source::Destroy() {
  // The cache reads from FStream, so it goes before the stream's reference does.
  EndCache();
  TRefObject::Free(FStream);
  FStream = nullptr;
  TRefObject::Destroy();
}

void TMP3Source::BeginCache(int32_t cacheSize) {
  EndCache();
  if (!FStream) return;
  TRefObject::AddRef(FStream);
  FCache = Create<TCachedReadStream>(FStream, true, cacheSize);
}

void TMP3Source::EndCache() {
  TRefObject::Free(FCache);
  FCache = nullptr;
}

mpg123_ssize_t TMP3Source::ReadCallback(void* handle, void* buffer, size_t count) {
  auto* self = static_cast<TMP3Source*>(handle);
  TStream* current = self->FCache ? self->FCache : self->FStream;
  if (!current) return 0;
  // No exception may cross libmpg123's C frames: a stream failure reads as an error.
  try {
    // SeekCallback changes FPosition alone, and cache and stream have positions of their own, so
    // whichever is read next is moved here. Without this the first read after EndCache would start
    // wherever the bare stream stood.
    if (current->Position() != self->FPosition) current->SetPosition(self->FPosition);
    int32_t wanted = count > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(count);
    int32_t got = current->ReadBuf(buffer, wanted);
    if (got < 0) return -1;
    self->FPosition += got;
    return got;
  } catch (...) {
    return -1;
  }
}

// Moves only FPosition; the stream follows at the next read. The target is held between 0 and the
// stream's size: with 1000 bytes, SEEK_END and -128 give 872, while SEEK_SET and 1200 give 1000.
off_t TMP3Source::SeekCallback(void* handle, off_t offset, int whence) {
  auto* self = static_cast<TMP3Source*>(handle);
  try {
    int64_t size = self->FStream ? self->FStream->Size() : 0;
    int64_t target;
    switch (whence) {
      case SEEK_SET: target = offset; break;
      case SEEK_CUR: target = self->FPosition + offset; break;
      case SEEK_END: target = size + offset; break;
      default: return 0;
    }
    if (target <= 0) target = 0;
    if (target > size) target = size;
    self->FPosition = target;
    return static_cast<off_t>(target);
  } catch (...) {
    return -1;
  }
}

// ---- TMP3Decoder

TMP3Decoder::TMP3Decoder() : FLibraryFailed(GLibraryFailed.load()) {}

void TMP3Decoder::Destroy() {
  Close();
  TRefObject::Destroy();
}

// A false return can leave the handle and the source in place; the next Open, Close or Destroy
// frees them.
bool TMP3Decoder::Open(TStream* stream, const std::u16string& /*fileName*/) {
  int64_t started = GetClockMs();
  LogLine(u"Open. Begin. ThreadID: " + ThreadIdText());
  if (FLibraryFailed) return false;
  Close();
  FReader = Create<TMP3Source>(stream);

  int error = MPG123_OK;
  FHandle = mpg123_new(nullptr, &error);
  if (!FHandle) {
    LogLine(u"mpg123_new() failed, result is nil");
    return false;
  }
  // Failures go to our log; the library's own notes would only reach stderr.
  mpg123_param(FHandle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  // The reader has to be replaced before mpg123_open_handle. The cleanup callback is null because
  // Close frees the source itself.
  int r = mpg123_replace_reader_handle(FHandle, &TMP3Source::ReadCallback, &TMP3Source::SeekCallback, nullptr);
  if (r != MPG123_OK) {
    LogCode(u"mpg123_replace_reader_handle() failed: ", r);
    return false;
  }
  r = mpg123_open_handle(FHandle, FReader);
  if (r != MPG123_OK) {
    LogCode(u"mpg123_open_handle() failed: ", r);
    return false;
  }

  // Counting the frames exactly reads the whole file: do it through a read cache.
  int64_t scanStart = GetClockMs();
  FReader->BeginCache(kScanCacheSize);
  try {
    r = mpg123_scan(FHandle);
  } catch (...) {
    r = MPG123_ERR;
  }
  FReader->EndCache();
  LogLine(u"After mpg123_scan(). Time = " + Int64ToText(GetClockMs() - scanStart) + u" ms");
  // A failed scan does not end the opening: ReadFormat still asks for the length and refuses the
  // file when there is none.
  if (r != MPG123_OK) LogCode(u"mpg123_scan() failed: ", r);

  if (!ReadFormat() || !AllocBlock()) return false;
  LogLine(u"Open. End (" + Int64ToText(GetClockMs() - started) + u" ms). ThreadID: " + ThreadIdText());
  return true;
}

bool TMP3Decoder::ReadFormat() {
  if (!FHandle) return false;
  long rate = 0;
  int channels = 0, encoding = 0;
  int r = mpg123_getformat(FHandle, &rate, &channels, &encoding);
  if (r != MPG123_OK) {
    LogCode(u"mpg123_getformat() failed: ", r);
    return false;
  }
  // Everything downstream takes the samples as signed 16-bit: ask for exactly that,
  // and fix the format so it cannot change in the middle of the file.
  encoding = MPG123_ENC_SIGNED_16;
  r = mpg123_format_none(FHandle);
  if (r != MPG123_OK) {
    LogCode(u"mpg123_format_none() failed: ", r);
    return false;
  }
  r = mpg123_format(FHandle, rate, channels, encoding);
  if (r != MPG123_OK) {
    LogCode(u"mpg123_format() failed: ", r);
    return false;
  }
  FRate = static_cast<int32_t>(rate);
  FChannels = channels;
  FEncoding = encoding;
  r = mpg123_info(FHandle, &FFrameInfo);
  if (r != MPG123_OK) {
    LogCode(u"mpg123_info() failed: ", r);
    return false;
  }
  FBitrate = FFrameInfo.bitrate;
  FBytesPerSample = 2;
  // The length counts samples per channel and is negative when unknown, which becomes 0 and fails
  // the check below. 441000 samples at 44100 Hz make 10000 ms, mono or stereo.
  off_t length = mpg123_length(FHandle);
  FSamples = length > 0 ? static_cast<int64_t>(length) : 0;
  FDuration = FRate > 0 ? std::nearbyint(static_cast<double>(FSamples) * 1000.0 / FRate) : 0;
  if (FSamples <= 0 || FRate <= 0 || FChannels <= 0) {
    LogLine(u"Cannot detect SamplesCount for MP3. mpg123_length() returns 0");
    return false;
  }
  return true;
}

bool TMP3Decoder::AllocBlock() {
  if (!FHandle) return false;
  size_t size = mpg123_outblock(FHandle);
  if (size == 0) {
    LogLine(u"mpg123_outblock() failed. Size of buffer is 0.");
    return false;
  }
  FBlockSize = static_cast<int64_t>(size);
  // Rounded up to whole 32-bit words: 4608 bytes take 1152 words, 4609 would take 1153. FBlockSize
  // keeps the exact byte count for mpg123_read.
  FBlockWords = static_cast<int32_t>((FBlockSize + 3) / 4);
  FBlock.assign(static_cast<size_t>(FBlockWords), 0);
  return true;
}

bool TMP3Decoder::Decode() {
  if (FLibraryFailed || !FHandle || FBlock.empty()) return false;
  size_t done = 0;
  int r;
  try {
    r = mpg123_read(FHandle, FBlock.data(), static_cast<size_t>(FBlockSize), &done);
  } catch (...) {
    r = MPG123_ERR;
  }
  FBytesDecoded = static_cast<int64_t>(done);
  // The end can arrive together with the last samples, so it counts as success; the caller has to
  // look at BytesDecoded, where 0 means nothing was delivered.
  if (r == MPG123_DONE) {
    FEndReached = true;
  } else if (r != MPG123_OK) {
    LogCode(u"mpg123_read() failed: ", r);
    return false;
  }
  // Two bytes per sample and channel: 4608 bytes of stereo advance the position by 1152.
  if (FChannels > 0) FSamplePosition += FBytesDecoded / FChannels / 2;
  return true;
}

bool TMP3Decoder::SeekSample(int64_t sample) {
  if (!FHandle) return false;
  off_t r = mpg123_seek(FHandle, static_cast<off_t>(sample), SEEK_SET);
  if (r < 0) {
    LogCode(u"mpg123_seek() failed: ", r);
    return false;
  }
  FSamplePosition = sample;
  FEndReached = false;
  return true;
}

// Needs the rate that Open found: 1500 ms at 44100 Hz is sample 66150.
bool TMP3Decoder::SeekMs(double ms) { return SeekSample(static_cast<int64_t>(std::nearbyint(ms / 1000.0 * FRate))); }

void TMP3Decoder::Close() {
  FEndReached = false;
  FSamplePosition = 0;
  // The handle goes before the source, because the library holds FReader as its I/O handle until
  // it is closed.
  if (FHandle) {
    int r = mpg123_close(FHandle);
    if (r != MPG123_OK) LogCode(u"mpg123_close() failed: ", r);
    mpg123_delete(FHandle);
    FHandle = nullptr;
  }
  TRefObject::Free(FReader);
  FReader = nullptr;
}

}  // namespace qv

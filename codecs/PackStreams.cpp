/*
 * Passes bytes through a packing or unpacking method picked by name. A caller finds a creator
 * function in the registries, makes the stream over another one and then uses it as an ordinary
 * stream, write-only for packing and read-only for unpacking. Each stream notes where the other
 * stood at creation and seeks to its own place before using it, so the other may be moved between
 * calls. Deflated output is complete only after Finish. The registries are guarded by gLock and
 * filled by InitPackStreams.
 */
#include "codecs/PackStreams.h"

#include <zlib.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/UString.h"

namespace qv {

// ---------------------------------------------------------------- pack side

int32_t TPackStream::Read(void*, int32_t, int32_t, int32_t) { throw EPackError("Invalid Operation"); }

void TPackStream::DoProgress() {
  if (OnProgress) OnProgress(this);
}

// The level has no meaning here and is accepted only to fit TPackStreamClass. Without qv:: the
// name Create would find this static method instead of the free function.
TPackStream* TStoreStream::Create(TStream* dest, int8_t) { return qv::Create<TStoreStream>(dest); }

TStoreStream::TStoreStream(TStream* dest) : Dest(dest), Start(dest->GetPosition()) {}

int32_t TStoreStream::Write(const void* buffer, int32_t high, int32_t offset, int32_t count) {
  if (Dest->GetPosition() != Start + Position) Dest->SetPosition(Start + Position);
  int32_t n = Dest->Write(buffer, high, offset, count);
  Position += n;
  Size = std::max(Size, Position);
  return n;
}

struct TDeflateStream::TZState {
  z_stream Stream{};
  std::vector<uint8_t> Buffer;
  bool Open = false;
};

TPackStream* TDeflateStream::Create(TStream* dest, int8_t level) { return qv::Create<TDeflateStream>(dest, level); }

TDeflateStream::TDeflateStream(TStream* dest, int8_t level)
    : Dest(dest), WritePos(dest->GetPosition()), FZ(std::make_unique<TZState>()) {
  static const int8_t kLevels[] = {-1, 0, 1, 3, 5, 7, 9};
  // Must come before the table is used, which is indexed by level + 1: level 2 reads entry 3, zlib
  // level 3.
  if (level < -1 || level > 5) throw EPackError("Invalid compression level " + std::to_string(level));
  FZ->Buffer.assign(BufferSize, 0);
  // Negative window bits select raw deflate; TInflateStream has to open its side with the same
  // -15.
  ZCompressCheck(deflateInit2(&FZ->Stream, kLevels[level + 1], Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY));
  FZ->Open = true;
  FZ->Stream.next_out = FZ->Buffer.data();
  FZ->Stream.avail_out = BufferSize;
}

TDeflateStream::~TDeflateStream() {
  if (FZ && FZ->Open) deflateEnd(&FZ->Stream);
}

void TDeflateStream::FlushBuffer(int32_t count) {
  if (count <= 0) return;
  if (Dest->GetPosition() != WritePos) Dest->SetPosition(WritePos);
  int32_t written = Dest->WriteBuf(FZ->Buffer.data(), count);
  // Counts what was really written even when the call then throws, so WritePos keeps matching
  // Dest.
  WritePos += written;
  if (written != count) throw EPackError("Cannot write the packed data");
}

int32_t TDeflateStream::Write(const void* buffer, int32_t high, int32_t offset, int32_t count) {
  if (!FZ->Open) throw EPackError("Invalid Operation");
  int32_t n = ClipToBuffer(high, offset, count);
  if (n <= 0) return 0;
  z_stream& z = FZ->Stream;
  z.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(buffer) + offset);
  z.avail_in = static_cast<uInt>(n);
  // Runs until all input is taken, so zlib keeps no pointer into the caller's buffer. Output waits
  // in Buffer until that is full; emptying it inside the loop gives every deflate call room,
  // without which zlib would report Z_BUF_ERROR.
  while (z.avail_in > 0) {
    ZCompressCheck(deflate(&z, Z_NO_FLUSH));
    if (z.avail_out == 0) {
      FlushBuffer(BufferSize);
      z.next_out = FZ->Buffer.data();
      z.avail_out = BufferSize;
    }
  }
  Position += n;
  Size = std::max(Size, Position);
  DoProgress();
  return n;
}

void TDeflateStream::LoadFromStream(TStream* source) {
  source->SetPosition(0);
  std::vector<uint8_t> block(BufferSize);
  for (;;) {
    int32_t got = source->ReadBuf(block.data(), BufferSize);
    if (got <= 0) break;
    WriteBuf(block.data(), got);
  }
}

void TDeflateStream::Finish() {
  if (!FZ->Open) return;
  z_stream& z = FZ->Stream;
  z.next_in = nullptr;
  z.avail_in = 0;
  try {
    int rc;
    // Z_FINISH has to be repeated with fresh output space until Z_STREAM_END. A round that
    // produced nothing is harmless, because FlushBuffer ignores a zero count.
    do {
      rc = ZCompressCheck(deflate(&z, Z_FINISH));
      FlushBuffer(BufferSize - static_cast<int32_t>(z.avail_out));
      z.next_out = FZ->Buffer.data();
      z.avail_out = BufferSize;
    } while (rc != Z_STREAM_END);
  } catch (...) {
    // The stream is closed on failure too, so that Destroy, which calls Finish again, returns at
    // once instead of writing more after a failed write.
    deflateEnd(&z);
    FZ->Open = false;
    FZ->Buffer = {};
    throw;
  }
  deflateEnd(&z);
  FZ->Open = false;
  FZ->Buffer = {};
}

// Finish may still write to Dest, so Dest must be alive when this stream is freed.
void TDeflateStream::Destroy() {
  try {
    Finish();
  } catch (const std::exception&) {
    // Freeing cannot report; Finish is there for callers that need to know.
  }
  TPackStream::Destroy();
}

// ---------------------------------------------------------------- unpack side

int32_t TUnpackStream::Write(const void*, int32_t, int32_t, int32_t) {
  throw EUnpackError("Cannot write to read-only stream");
}

void TUnpackStream::DoProgress() {
  if (OnProgress) OnProgress(this);
}

TUnpackStream* TRestoreStream::Create(TStream* source, int64_t size) {
  return qv::Create<TRestoreStream>(source, size);
}

TRestoreStream::TRestoreStream(TStream* source, int64_t size)
    : TUnpackStream(size), Source(source), Start(source->GetPosition()) {}

int32_t TRestoreStream::Read(void* buffer, int32_t high, int32_t offset, int32_t count) {
  if (Source->GetPosition() != Start + Position) Source->SetPosition(Start + Position);
  int32_t n = Source->Read(buffer, high, offset, count);
  Position += n;
  DoProgress();
  return n;
}

struct TInflateStream::TZState {
  z_stream Stream{};
  std::vector<uint8_t> Buffer;
  // Start + Taken is where the next block begins. It can lie beyond the end of the deflate data,
  // since the source is read in blocks of up to BufferSize.
  int64_t Taken = 0;  // compressed bytes read from the source so far
  bool Open = false;
  bool Ended = false;
};

TUnpackStream* TInflateStream::Create(TStream* source, int64_t size) {
  return qv::Create<TInflateStream>(source, size);
}

TInflateStream::TInflateStream(TStream* source, int64_t size)
    : TUnpackStream(size), Source(source), Start(source->GetPosition()), FZ(std::make_unique<TZState>()) {
  FZ->Buffer.assign(BufferSize, 0);
  ZDecompressCheck(inflateInit2(&FZ->Stream, -15));
  FZ->Open = true;
}

TInflateStream::~TInflateStream() {
  if (FZ && FZ->Open) inflateEnd(&FZ->Stream);
}

int32_t TInflateStream::Read(void* buffer, int32_t high, int32_t offset, int32_t count) {
  int32_t want = ClipToBuffer(high, offset, count);
  if (want <= 0 || FZ->Ended) return 0;
  z_stream& z = FZ->Stream;
  if (z.avail_in == 0 && Source->GetPosition() != Start + FZ->Taken) Source->SetPosition(Start + FZ->Taken);
  z.next_out = static_cast<Bytef*>(buffer) + offset;
  z.avail_out = static_cast<uInt>(want);
  while (z.avail_out > 0 && !FZ->Ended) {
    if (z.avail_in == 0) {
      if (Source->GetPosition() != Start + FZ->Taken) Source->SetPosition(Start + FZ->Taken);
      int32_t got = Source->ReadBuf(FZ->Buffer.data(), BufferSize);
      if (got <= 0) throw EZDecompressionError(ZLibErrorText(Z_BUF_ERROR));
      FZ->Taken += got;
      z.next_in = FZ->Buffer.data();
      z.avail_in = static_cast<uInt>(got);
    }
    // Z_BUF_ERROR only sends the loop round for the next block. Z_NEED_DICT is a positive code, so
    // it is turned into an error code before the check.
    int rc = inflate(&z, Z_SYNC_FLUSH);
    if (rc == Z_STREAM_END)
      FZ->Ended = true;
    else if (rc != Z_BUF_ERROR)  // no progress: more input is needed
      ZDecompressCheck(rc == Z_NEED_DICT ? Z_DATA_ERROR : rc);
  }
  int32_t delivered = want - static_cast<int32_t>(z.avail_out);
  Position += delivered;
  DoProgress();
  return delivered;
}

void TInflateStream::SetPosition(int64_t position) {
  if (position == Position) return;
  if (position < Position) {
    // Input still buffered belongs to the old place and is dropped with the counter; the next Read
    // then seeks back to Start.
    ZDecompressCheck(inflateReset(&FZ->Stream));
    FZ->Stream.avail_in = 0;
    FZ->Taken = 0;
    FZ->Ended = false;
    Position = 0;
  }
  // Going from 0 to 3000000 reads pieces of 1048576, 1048576 and 902848 bytes. Skipping runs
  // through Read, so it costs full decompression and calls OnProgress as well.
  std::vector<uint8_t> scrap(static_cast<size_t>(std::min<int64_t>(position - Position, BufferSize)));
  while (Position < position) {
    int32_t step = static_cast<int32_t>(std::min<int64_t>(position - Position, BufferSize));
    if (Read(scrap.data(), step - 1, 0, step) <= 0) break;
  }
}

// ---------------------------------------------------------------- registries

namespace {

// Keeps registration order. The first match wins, so a name registered twice keeps its earlier
// class in Find, while Names lists both.
template <class C>
struct TMethodList {
  std::vector<std::pair<std::u16string, C>> Items;
  C Find(const std::u16string& name) const {
    for (auto& [n, c] : Items)
      if (UnicodeSameText(n, name)) return c;
    return nullptr;
  }
  std::vector<std::u16string> Names() const {
    std::vector<std::u16string> r;
    for (auto& [n, c] : Items) r.push_back(n);
    return r;
  }
};

std::mutex gLock;
TMethodList<TPackStreamClass> gPack;
TMethodList<TUnpackStreamClass> gUnpack;

}  // namespace

void RegisterPackMethod(const std::u16string& name, TPackStreamClass cls) {
  std::lock_guard<std::mutex> g(gLock);
  gPack.Items.emplace_back(name, cls);
}

void RegisterUnpackMethod(const std::u16string& name, TUnpackStreamClass cls) {
  std::lock_guard<std::mutex> g(gLock);
  gUnpack.Items.emplace_back(name, cls);
}

TPackStreamClass FindPackMethod(const std::u16string& name) {
  std::lock_guard<std::mutex> g(gLock);
  return gPack.Find(name);
}

TUnpackStreamClass FindUnpackMethod(const std::u16string& name) {
  std::lock_guard<std::mutex> g(gLock);
  return gUnpack.Find(name);
}

std::vector<std::u16string> PackMethodNames() {
  std::lock_guard<std::mutex> g(gLock);
  return gPack.Names();
}

std::vector<std::u16string> UnpackMethodNames() {
  std::lock_guard<std::mutex> g(gLock);
  return gUnpack.Names();
}

void InitPackStreams() {
  // Emptying first keeps a second call from listing each method twice. gLock is not held here,
  // because each function called takes it itself.
  FinalizePackStreams();
  RegisterPackMethod(u"Store", &TStoreStream::Create);
  RegisterPackMethod(u"Deflate", &TDeflateStream::Create);
  RegisterUnpackMethod(u"ReStore", &TRestoreStream::Create);
  RegisterUnpackMethod(u"Inflate", &TInflateStream::Create);
}

void FinalizePackStreams() {
  std::lock_guard<std::mutex> g(gLock);
  gPack.Items.clear();
  gUnpack.Items.clear();
}

}  // namespace qv

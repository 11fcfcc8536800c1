/*
 * Reads ZIP archives and unpacks their entries to files or to streams given by a handler.
 * TUnZipper opens the archive, finds the central directory from the end of the file and turns it
 * into FEntries; Examine stops there, while ExtractAll goes on to unpack the entries that
 * NameFilter lets through. For each file the local header is read, a decoder for its method copies
 * the data and keeps a running CRC, and the outcome must match the recorded size and CRC.
 * TFileUnzipper plugs its own archive and output streams into the same path.
 */
#include "codecs/UnZipper.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/DateUtils.h"
#include "core/FileAPI.h"
#include "core/FileInfo.h"
#include "core/FileStreams.h"
#include "core/Paths.h"
#include "core/StreamAdapters.h"
#include "core/UString.h"

namespace qv {

namespace {

// Signatures are compared with what Get32 reads, low byte first, so this one stands in the archive
// as the bytes 50 4B 05 06.
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
// The largest signed 64-bit value: stream positions are signed, while the archive's 64-bit fields
// are not, so those are checked against it before a cast.
constexpr int64_t kMaxOffset = 9223372036854775807LL;
constexpr uint32_t kMaxEntries = 2147483647u;
// The end record, its largest comment, the ZIP64 locator: what the backward scan reads.
constexpr int64_t kEndScanSize = 65686;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is made unsigned before its shift, because 128 or more moved up by 24 bits does not
// fit a signed int.
uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

std::string Quoted(const char* before, const std::string& name, const char* after) {
  return std::string(before) + name + after;
}

[[noreturn]] void RaiseOffset(uint64_t value) {
  throw EZipError("Position/offset " + std::to_string(value) + " is larger than maximum supported " +
                  std::to_string(kMaxOffset) + ".");
}

// A failed seek answers another position than the one asked for, so comparing the two reveals it.
bool Seek(std::streambuf* s, int64_t position) {
  return s->pubseekpos(std::streampos(std::streamoff(position)), std::ios_base::in) ==
         std::streampos(std::streamoff(position));
}

// A short read counts as failure, so callers never parse a header that was filled in part.
bool ReadExact(std::streambuf* s, void* buffer, int64_t count) {
  return s->sgetn(static_cast<char*>(buffer), static_cast<std::streamsize>(count)) == count;
}

// The ZIP64 extended information: only the fields whose 32-bit header value is
// saturated are present, in the order uncompressed size, compressed size, offset.
void ReadZip64Extra(const uint8_t* data, uint32_t size, bool wantSize, bool wantPacked, bool wantOffset,
                    uint64_t& sizeOut, uint64_t& packedOut, uint64_t& offsetOut) {
  uint32_t pos = 0;
  auto next = [&](bool want, uint64_t& out) {
    // An unwanted field takes no room in the record. If just the packed size is saturated, its
    // value is therefore in bytes 0 to 7, not 8 to 15.
    if (!want) return;
    // A record cut short leaves the caller's 32-bit value in place; the position still moves on,
    // so a later field is not read from the wrong bytes.
    if (pos + 8 <= size) out = Get64(data + pos);
    pos += 8;
  };
  next(wantSize, sizeOut);
  next(wantPacked, packedOut);
  next(wantOffset, offsetOut);
}

// Walks an extra field in 4-byte tag headers and hands the ZIP64 record (tag 1) over.
template <class F>
void WalkExtra(const std::vector<uint8_t>& extra, F&& onZip64) {
  size_t pos = 0;
  while (pos + 4 <= extra.size()) {
    uint16_t tag = Get16(&extra[pos]);
    uint16_t size = Get16(&extra[pos + 2]);
    pos += 4;
    // The record may claim more bytes than the field has left; the handler gets the number really
    // there. The full size is still added below, which then ends the loop.
    uint32_t avail = static_cast<uint32_t>(std::min<size_t>(size, extra.size() - pos));
    if (tag == 1) onZip64(extra.data() + pos, avail);
    pos += size;
  }
}

bool ValidDateTime(const TSystemTime& t) {
  // The month is checked before DaysInMonth uses it. Seconds need the test too, since
  // ZipDosDateTime can give 60 or 62 from the raw values 30 and 31.
  return t.Month >= 1 && t.Month <= 12 && t.Day >= 1 && t.Day <= DaysInMonth(t.Year, t.Month) && t.Hour < 24 &&
         t.Minute < 60 && t.Second < 60;
}

std::u16string U(const std::string& s) { return UTF8ToUnicode(s); }

bool IsSymlink(const std::string& sysPath) {
  struct stat st;
  // lstat looks at the link itself, where stat would follow it. A path that does not exist yet
  // answers false.
  return lstat(sysPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// ---------------------------------------------------------------- helpers

TSystemTime ZipDosDateTime(uint16_t date, uint16_t time) {
  // The time packs 5 bits of hours, 6 of minutes and 5 of double seconds: 0x6C30 gives 13, 33 and
  // 16 × 2, so 13:33:32. The date holds 7 bits of years since 1980, 4 of month and 5 of day.
  TSystemTime t{};
  t.Hour = static_cast<uint16_t>((time >> 11) & 31);
  t.Minute = static_cast<uint16_t>((time >> 5) & 63);
  t.Second = static_cast<uint16_t>((time & 31) * 2);
  t.Year = static_cast<uint16_t>(1980 + (date >> 9));
  t.Month = static_cast<uint16_t>((date >> 5) & 15);
  t.Day = static_cast<uint16_t>(date & 31);
  // A zero date field would otherwise give month 0 and day 0, which ValidDateTime refuses.
  if (t.Month == 0) t.Month = 1;
  if (t.Day == 0) t.Day = 1;
  return t;
}

// Expects the bare file name, since a leading dot makes the file hidden. The mode 0x81A4
// (rw-r--r--) gives the archive attribute alone; 0x8124 (r--r--r--) adds read-only.
uint32_t UnixModeToFileAttributes(const std::string& name, uint32_t mode) {
  uint32_t result = FILE_ATTRIBUTE_ARCHIVE;
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") result |= FILE_ATTRIBUTE_HIDDEN;
  // Values up to 4095 hold permission bits without a file type, so there is no type to translate.
  if (mode > 4095) {
    switch (mode & 0xF000) {
      // Pipes, character and block devices and sockets have no counterpart among the file
      // attributes and are marked as system files.
      case 0x1000:
      case 0x2000:
      case 0x6000:
      case 0xC000:
        result |= 4;
        break;
      case 0x4000:
        result |= FILE_ATTRIBUTE_DIRECTORY;
        break;
      case 0xA000:
        result |= FILE_ATTRIBUTE_REPARSE_POINT;
        break;
    }
  }
  // Bit 0x80 is the owner's write permission; group and others do not count.
  if ((mode & 0x80) == 0) result |= FILE_ATTRIBUTE_READONLY;
  return result;
}

// Accepts relative names that cannot climb upwards. Backslashes count as separators, and a leading
// slash or a colon in second place is refused. Just a whole part of two dots is rejected: "a/../b"
// fails, "a/..b" passes.
bool IsSafeZipEntryName(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  std::string n = name;
  std::replace(n.begin(), n.end(), '\\', '/');
  if (n[0] == '/') return false;
  if (n.size() >= 2 && n[1] == ':') return false;
  size_t start = 0;
  // The bound includes the size itself, so the part after the last slash is looked at as well,
  // even an empty one.
  while (start <= n.size()) {
    size_t end = n.find('/', start);
    if (end == std::string::npos) end = n.size();
    if (n.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// ---------------------------------------------------------------- entries

TZipFileEntry::TZipFileEntry() { GetLocalDateTime(DateTime); }

std::string TZipFileEntry::ArchiveFileName() const {
  // An entry given just a disk name uses that as its archive name, with the backslashes it is
  // stored with.
  return FArchiveFileName.empty() ? FDiskFileName : FArchiveFileName;
}

void TZipFileEntry::SetArchiveFileName(const std::string& name) {
  std::string n = name;
  std::replace(n.begin(), n.end(), '\\', '/');
  FArchiveFileName = n;
}

// Disk names are kept with backslashes. ExtractEntry relies on this when it takes a trailing
// backslash as the sign of a folder.
void TZipFileEntry::SetDiskFileName(const std::string& name) {
  std::string n = name;
  std::replace(n.begin(), n.end(), '/', '\\');
  FDiskFileName = n;
}

void TZipFileEntry::Assign(const TZipFileEntry& source) {
  // The stored fields are copied instead of the getter's answer, so an unset archive name stays
  // unset and goes on following the disk name.
  FArchiveFileName = source.FArchiveFileName;
  FDiskFileName = source.FDiskFileName;
  Size = source.Size;
  DateTime = source.DateTime;
  OS = source.OS;
  Attributes = source.Attributes;
}

// ---------------------------------------------------------------- decoders

TDeCompressor::TDeCompressor(std::streambuf* in, std::streambuf* out, uint32_t chunkSize)
    : InStream(in), OutStream(out), ChunkSize(std::max<uint32_t>(chunkSize, 1)) {}

void TDeCompressor::Emit(const uint8_t* data, uint32_t count) {
  if (count == 0) return;
  // Checked before the write, so no byte beyond the declared size reaches the output. A negative
  // limit means none.
  if (OutLimit >= 0 && FWritten + count > OutLimit)
    throw EZipError(Quoted("Cannot unzip item \"", ItemName, "\" : its data is larger than its declared size."));
  // RunningCrc is kept inverted between calls, while zlib's crc32 takes and returns the finished
  // form, hence the two inversions. The starting value 0xFFFFFFFF becomes 0, the start zlib
  // expects.
  RunningCrc = ~static_cast<uint32_t>(crc32(~RunningCrc, data, count));
  if (OutStream->sputn(reinterpret_cast<const char*>(data), count) != count)
    throw EZipError(Quoted("Cannot write item \"", ItemName, "\"."));
  FWritten += count;
  if (OnProgress && FWritten >= FNextReport) {
    OnProgress(this, FWritten, ProgressTotal);
    // One large chunk may pass several steps but is reported once. With a total of 1000 and a step
    // of 10 percent, 250 bytes written move the next report from 1 over 101 and 201 to 301. The
    // minimum of 1 keeps the loop from running forever on small totals.
    int64_t step = std::max<int64_t>(1, ProgressTotal * std::max(ProgressStep, 1) / 100);
    while (FNextReport <= FWritten) FNextReport += step;
  }
}

void TInflater::Decode() {
  RunningCrc = 0xFFFFFFFFu;
  FWritten = 0;
  FNextReport = 1;
  if (OnProgress) OnProgress(this, 0, ProgressTotal);
  z_stream z{};
  // Negative window bits select raw deflate data: ZIP entries carry neither the zlib header nor
  // its checksum.
  if (inflateInit2(&z, -15) != Z_OK) throw EZDecompressionError(z.msg ? z.msg : "zlib initialisation failed");
  std::vector<uint8_t> in(ChunkSize), out(ChunkSize);
  int64_t inLeft = InLimit;
  try {
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      if (z.avail_in == 0) {
        int64_t want = ChunkSize;
        // Reads stay within the entry's packed data, so the records that follow it are not taken
        // for input. A negative limit leaves the end to the deflate stream itself.
        if (inLeft >= 0) want = std::min<int64_t>(want, inLeft);
        std::streamsize got = want > 0 ? InStream->sgetn(reinterpret_cast<char*>(in.data()), want) : 0;
        if (got <= 0)
          throw EZipError(Quoted("Cannot unzip item \"", ItemName, "\" : its compressed data ends early."));
        if (inLeft >= 0) inLeft -= got;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(got);
      }
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        throw EZDecompressionError(z.msg ? z.msg : "inflate error");
      Emit(out.data(), static_cast<uint32_t>(out.size() - z.avail_out));
    }
  } catch (...) {
    // zlib's state is not freed by leaving the scope, and reading, inflating and Emit can all
    // throw.
    inflateEnd(&z);
    throw;
  }
  inflateEnd(&z);
  if (OnProgress) OnProgress(this, ProgressTotal, ProgressTotal);
  // Turns the running value into the finished CRC, the form the archive records and DecodeInto
  // compares.
  RunningCrc = ~RunningCrc;
}

void TStoredCopier::Decode() {
  RunningCrc = 0xFFFFFFFFu;
  FWritten = 0;
  FNextReport = 1;
  if (OnProgress) OnProgress(this, 0, ProgressTotal);
  std::vector<uint8_t> buf(ChunkSize);
  // Stored data has no end mark, so the length must come from InLimit; a negative limit copies
  // nothing here, unlike in TInflater.
  int64_t left = std::max<int64_t>(InLimit, 0);
  while (left > 0) {
    int64_t want = std::min<int64_t>(left, ChunkSize);
    std::streamsize got = InStream->sgetn(reinterpret_cast<char*>(buf.data()), want);
    if (got != want) throw EZipError(Quoted("Cannot unzip item \"", ItemName, "\" : its data ends early."));
    Emit(buf.data(), static_cast<uint32_t>(got));
    left -= got;
  }
  if (OnProgress) OnProgress(this, ProgressTotal, ProgressTotal);
  RunningCrc = ~RunningCrc;
}

// ---------------------------------------------------------------- TUnZipper

TUnZipper::TUnZipper() = default;

TUnZipper::~TUnZipper() { CloseInput(); }

void TUnZipper::SetArchiveName(const std::string& name) {
  // FBusy is set for the whole of ExtractAll, so an event handler cannot change the paths in the
  // middle of a run.
  if (FBusy) throw EZipError("Changing output file name is not allowed while (un)zipping.");
  FArchiveName = name;
}

void TUnZipper::SetTargetFolder(const std::string& folder) {
  if (FBusy) throw EZipError("Changing output file name is not allowed while (un)zipping.");
  FTargetFolder = folder;
}

void TUnZipper::Corrupt() const { throw EZipError("Corrupt ZIP file " + FArchiveName + "."); }

void TUnZipper::OpenInput() {
  CloseInput();
  if (OnOpenArchive) {
    // The stream a handler returns is taken over: CloseInput deletes it.
    FArchiveStream = OnOpenArchive(this);
  } else {
    TFileStream* file = TFileStream::CreateAndOpen(U(FArchiveName), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    FArchiveStream = new TRtlStreamAdapter(file);
  }
  if (!FArchiveStream) Corrupt();
  std::streamoff end = FArchiveStream->pubseekoff(0, std::ios_base::end, std::ios_base::in);
  // A stream that cannot tell its end counts as empty, and ReadDirectory then reports a corrupt
  // archive.
  FArchiveSize = end < 0 ? 0 : static_cast<int64_t>(end);
}

void TUnZipper::CloseInput() {
  // Makes repeated calls harmless, as from the destructor after a run, and fires OnArchiveClosed
  // once for each opened stream.
  if (!FArchiveStream) return;
  delete FArchiveStream;
  FArchiveStream = nullptr;
  if (OnArchiveClosed) OnArchiveClosed(this);
}

void TUnZipper::ReadDirectory() {
  std::streambuf* in = FArchiveStream;
  const int64_t size = FArchiveSize;
  int64_t endPos = -1;
  uint8_t end[22];
  FArchiveComment.clear();
  if (size >= 22) {
    // An archive without a comment ends in the 22-byte end record, so this spares the scan in the
    // common case.
    if (Seek(in, size - 22) && ReadExact(in, end, 22) && Get32(end) == kEndSignature && Get16(end + 20) == 0)
      endPos = size - 22;
    if (endPos < 0) {
      int64_t n = std::min(kEndScanSize, size);
      std::vector<uint8_t> tail(static_cast<size_t>(n));
      if (Seek(in, size - n) && ReadExact(in, tail.data(), n)) {
        for (int64_t i = n - 22; i >= 0; --i) {
          const uint8_t* p = &tail[static_cast<size_t>(i)];
          // The comment must reach exactly to the end of the file, which rules out most chance
          // signatures inside data or comment. In a tail of 1000 bytes a record at 968 needs a
          // comment length of 1000 - 968 - 22 = 10.
          if (Get32(p) == kEndSignature && Get16(p + 20) == n - i - 22) {
            std::memcpy(end, p, 22);
            endPos = size - n + i;
            FArchiveComment.assign(reinterpret_cast<const char*>(p + 22), static_cast<size_t>(n - i - 22));
            break;
          }
        }
      }
    }
  }
  // The ZIP64 end record, found through the locator just before the end record.
  bool zip64 = false;
  uint8_t rec64[56];
  if (endPos >= 20) {
    uint8_t loc[20];
    if (Seek(in, endPos - 20) && ReadExact(in, loc, 20) && Get32(loc) == kZip64LocatorSignature) {
      uint64_t offset = Get64(loc + 8);
      if (offset > static_cast<uint64_t>(kMaxOffset)) RaiseOffset(offset);
      if (static_cast<int64_t>(offset) + 56 <= size && Seek(in, static_cast<int64_t>(offset)) &&
          ReadExact(in, rec64, 56) && Get32(rec64) == kZip64EndSignature)
        zip64 = true;
      else
        endPos = -1;
    }
  }
  if (endPos < 0) Corrupt();

  // The 32-bit offset stands unless the ZIP64 record gives one that is not zero; the entry counts
  // below follow the same rule.
  uint64_t dirOffset = Get32(end + 16);
  if (zip64 && Get64(rec64 + 48) != 0) {
    dirOffset = Get64(rec64 + 48);
    if (dirOffset > static_cast<uint64_t>(kMaxOffset)) RaiseOffset(dirOffset);
  }
  FEntries.clear();
  uint64_t count = Get16(end + 8), total = Get16(end + 10);
  if (zip64 && Get64(rec64 + 24) != 0) {
    count = Get64(rec64 + 24);
    total = Get64(rec64 + 32);
  }
  // The first number counts the entries on this disk, the second those of the whole archive.
  if (count != total) throw EZipError("A central directory split over multiple disks is unsupported.");
  if (count > kMaxEntries)
    throw EZipError("Encountered " + std::to_string(count) + " file entries; maximum supported is " +
                    std::to_string(kMaxEntries) + ".");
  // Every entry needs its 46-byte header inside the archive: a count the file
  // cannot hold is damage, not a reason to allocate.
  if (dirOffset > static_cast<uint64_t>(size) || count > (static_cast<uint64_t>(size) - dirOffset) / 46) Corrupt();

  int64_t pos = static_cast<int64_t>(dirOffset);
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t h[46];
    // The position is set anew for each entry, because the entry's comment is never read and the
    // stream stops before it.
    if (!Seek(in, pos) || !ReadExact(in, h, 46) || Get32(h) != kCentralSignature) Corrupt();
    uint16_t nameLen = Get16(h + 28), extraLen = Get16(h + 30), commentLen = Get16(h + 32);
    std::string name(nameLen, '\0');
    std::vector<uint8_t> extra(extraLen);
    if (!ReadExact(in, name.data(), nameLen) || !ReadExact(in, extra.data(), extraLen)) Corrupt();
    auto e = std::make_unique<TFullZipFileEntry>();
    // The 32-bit fields are the starting values; one of 0xFFFFFFFF marks a field whose real value
    // is in the ZIP64 record.
    uint32_t size32 = Get32(h + 24), packed32 = Get32(h + 20), offset32 = Get32(h + 42);
    uint64_t entrySize = size32, entryPacked = packed32, entryOffset = offset32;
    WalkExtra(extra, [&](const uint8_t* data, uint32_t len) {
      ReadZip64Extra(data, len, size32 == 0xFFFFFFFFu, packed32 == 0xFFFFFFFFu, offset32 == 0xFFFFFFFFu,
                     entrySize, entryPacked, entryOffset);
    });
    if (entryOffset > static_cast<uint64_t>(kMaxOffset)) RaiseOffset(entryOffset);
    // After these checks the casts to signed values cannot turn negative, which the decoders would
    // take for "no limit".
    if (entrySize > static_cast<uint64_t>(kMaxOffset) || entryPacked > static_cast<uint64_t>(kMaxOffset)) Corrupt();
    e->HeaderOffset = static_cast<int64_t>(entryOffset);
    e->GeneralFlags = Get16(h + 8);
    e->SetArchiveFileName(name);
    e->SetDiskFileName(name);
    e->Size = static_cast<int64_t>(entrySize);
    e->PackedSize = static_cast<int64_t>(entryPacked);
    e->StoredCrc = Get32(h + 16);
    e->OS = h[5];
    uint32_t external = Get32(h + 38);
    // Entries made on Unix (3) keep the file mode in the upper half: 0x81A40000 becomes 0x81A4.
    // The tests and conversions in ExtractEntry expect it shifted.
    e->Attributes = e->OS == 3 ? external >> 16 : external;
    e->DateTime = ZipDosDateTime(Get16(h + 14), Get16(h + 12));
    FEntries.push_back(std::move(e));
    // The next header follows the three variable parts: a name of 8 bytes without extra field or
    // comment moves on by 54.
    pos += 46 + nameLen + extraLen + commentLen;
  }
}

// Refreshes the entry from its local header and leaves the stream at the first data byte, where
// DecodeInto starts reading. Nothing may move the stream between the two calls.
void TUnZipper::ReadLocalHeader(TFullZipFileEntry* entry, uint16_t& method, int64_t& packedSize) {
  std::streambuf* in = FArchiveStream;
  uint8_t h[30];
  if (!Seek(in, entry->HeaderOffset) || !ReadExact(in, h, 30) || Get32(h) != kLocalSignature) Corrupt();
  uint16_t nameLen = Get16(h + 26), extraLen = Get16(h + 28);
  std::string name(nameLen, '\0');
  std::vector<uint8_t> extra(extraLen);
  if (!ReadExact(in, name.data(), nameLen) || !ReadExact(in, extra.data(), extraLen)) Corrupt();
  uint16_t flags = Get16(h + 6);
  // The central directory's encryption flag counts too: either one refuses the entry.
  bool encrypted = (flags & 1) || (entry->GeneralFlags & 1);
  // The local name replaces the central one for the output path. ExtractAll has matched NameFilter
  // before this, so against the central name.
  entry->SetArchiveFileName(name);
  entry->SetDiskFileName(name);
  entry->GeneralFlags = flags;
  if (encrypted) entry->GeneralFlags |= 1;
  method = Get16(h + 8);
  entry->DateTime = ZipDosDateTime(Get16(h + 12), Get16(h + 10));
  uint32_t crc = Get32(h + 14), packed32 = Get32(h + 18), size32 = Get32(h + 22);
  uint64_t localSize = size32, localPacked = packed32, unusedOffset = 0;
  WalkExtra(extra, [&](const uint8_t* data, uint32_t len) {
    // A local header has no offset field, so that value is never asked for.
    ReadZip64Extra(data, len, size32 == 0xFFFFFFFFu, packed32 == 0xFFFFFFFFu, false, localSize, localPacked,
                   unusedOffset);
  });
  if (localSize > static_cast<uint64_t>(kMaxOffset) || localPacked > static_cast<uint64_t>(kMaxOffset)) Corrupt();
  // With a data descriptor (flag bit 3) the local sizes and CRC are zeros; the
  // central directory's values are the real ones.
  bool descriptor = (flags & 8) != 0;
  // Without a descriptor even a size of 0 is taken, as for an empty file; with one, 0 means
  // unknown and the central value stays.
  if (!descriptor || localSize != 0) entry->Size = static_cast<int64_t>(localSize);
  if (crc != 0) entry->StoredCrc = crc;
  if (localPacked != 0 || !descriptor)
    packedSize = static_cast<int64_t>(localPacked);
  else
    packedSize = entry->PackedSize;
  entry->PackedSize = packedSize;
}

std::unique_ptr<TDeCompressor> TUnZipper::MakeDecoder(TFullZipFileEntry* entry, uint16_t method, std::streambuf* in,
                                                      std::streambuf* out) {
  std::unique_ptr<TDeCompressor> d;
  if (method == 8)
    d = std::make_unique<TInflater>(in, out, ChunkSize);
  else if (method == 0)
    d = std::make_unique<TStoredCopier>(in, out, ChunkSize);
  else
    throw EZipError("Unsupported compression format " + std::to_string(method));
  d->ProgressStep = ProgressStep;
  d->OnProgress = OnProgress;
  d->ProgressTotal = entry->Size;
  // The name is used in the decoder's error messages.
  d->ItemName = entry->ArchiveFileName();
  return d;
}

void TUnZipper::DecodeInto(TFullZipFileEntry* entry, uint16_t method, int64_t packedSize, std::streambuf* out) {
  // The data follows the local header, which ReadLocalHeader left the stream after.
  std::unique_ptr<TDeCompressor> d = MakeDecoder(entry, method, FArchiveStream, out);
  // The limits bound both sides: the decoder stops at the entry's packed data and Emit refuses
  // output beyond the declared size.
  d->InLimit = packedSize;
  d->OutLimit = entry->Size;
  d->Decode();
  // Emit has caught data that is too long, so what fails here came out too short.
  if (d->Written() != entry->Size)
    throw EZipError(Quoted("Cannot unzip item \"", entry->ArchiveFileName(),
                           "\" : its data does not match its declared size."));
  if (d->RunningCrc != entry->StoredCrc)
    throw EZipError("Invalid CRC checksum while unzipping " + entry->ArchiveFileName() + ".");
}

void TUnZipper::ExtractToFile(TFullZipFileEntry* entry, uint16_t method, int64_t packedSize,
                              const std::string& outputName) {
  // Written under a temporary name beside the target and renamed once it proved good.
  TGUID guid;
  CreateGuid(guid);
  // Eight characters of a fresh GUID keep the name apart from other files; staying in the same
  // folder makes the later move a plain rename.
  std::string temp = outputName + ".~" + UnicodeToUTF8(GuidToText(guid)).substr(1, 8);
  std::streambuf* out = nullptr;
  try {
    if (OnCreateItemFile)
      out = OnCreateItemFile(this, temp, fmCreate);
    else
      out = new TRtlStreamAdapter(
          TFileStream::CreateAndOpen(U(temp), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS));
    if (!out) throw EZipError("Cannot create file " + outputName + ".");
    DecodeInto(entry, method, packedSize, out);
    out->pubsync();
    // The stream must be gone before the move so that the file is closed, and the pointer is
    // cleared so that the handler below does not delete it twice.
    delete out;
    out = nullptr;
    // A file already under this name stays untouched until here, so a failed entry does not
    // destroy it.
    if (!FileAPI->MoveFile(U(temp), U(outputName), MOVEFILE_REPLACE_EXISTING))
      throw EZipError("Cannot create file " + outputName + ".");
  } catch (...) {
    delete out;
    FileAPI->DeleteFile(U(temp));
    throw;
  }
}

void TUnZipper::ExtractEntry(TFullZipFileEntry* entry) {
  uint16_t method = 0;
  int64_t packedSize = 0;
  ReadLocalHeader(entry, method, packedSize);
  // Taken after ReadLocalHeader, which may have changed the name.
  const std::string archiveName = entry->ArchiveFileName();
  if (entry->GeneralFlags & 1)
    throw EZipError(Quoted("Cannot unzip item \"", archiveName, "\" : encryption is not supported."));
  if (entry->GeneralFlags & 32)
    throw EZipError(Quoted("Cannot unzip item \"", archiveName, "\" : Patch sets are not supported."));
  // Refused before any output is made for it.
  if (method != 0 && method != 8) throw EZipError("Unsupported compression format " + std::to_string(method));

  std::string outputName = entry->DiskFileName();
  std::replace(outputName.begin(), outputName.end(), '\\', '/');
  // With OnItemStream the output does not go to the target folder, so handlers get the name as the
  // archive has it.
  if (!OnItemStream && !FTargetFolder.empty()) outputName = FTargetFolder + "/" + outputName;

  uint32_t type = entry->Attributes & 0xF000;
  // A link is marked by the reparse bit 0x400 in DOS attributes (0) or by the file type 0xA000 in
  // a Unix mode (3).
  bool isLink = entry->Attributes != 0 &&
                ((entry->OS == 0 && (entry->Attributes & 0x400)) || (entry->OS == 3 && type == 0xA000));
  bool isFolder;
  if (entry->Attributes != 0 && entry->OS == 0 && (entry->Attributes & 0x10))
    isFolder = true;
  else if (entry->Attributes != 0 && entry->OS == 3 && type == 0x4000)
    isFolder = true;
  else
    isFolder = !entry->DiskFileName().empty() && entry->DiskFileName().back() == '\\';

  if (OnItemStart) OnItemStart(this, outputName);

  if (OnItemStream) {
    // The handler is asked for folders as well, but no data is decoded for them. This path returns
    // before the steps on disk below, so dates and attributes are left to the handler.
    std::streambuf* out = OnItemStream(this, entry);
    try {
      if (!isFolder && out) DecodeInto(entry, method, packedSize, out);
    } catch (...) {
      // A failed entry gives its stream back the same way as a good one: to OnItemStreamDone if
      // set, otherwise it is deleted here.
      if (OnItemStreamDone)
        OnItemStreamDone(this, out, entry);
      else
        delete out;
      throw;
    }
    if (OnItemStreamDone)
      OnItemStreamDone(this, out, entry);
    else
      delete out;
    return;
  }

  if (!IsSafeZipEntryName(entry->DiskFileName()))
    throw EZipError(Quoted("Cannot unzip item \"", archiveName, "\" : its name leads outside the target folder."));
  // No part of the way down from the target folder may be a symbolic link.
  {
    std::string rel = entry->DiskFileName();
    std::replace(rel.begin(), rel.end(), '\\', '/');
    std::string path = FTargetFolder;
    size_t start = 0;
    while (true) {
      // Each part before a slash is tested: with the target "out", the name "a/b/c.txt" checks
      // "out/a" and "out/a/b".
      size_t slash = rel.find('/', start);
      if (slash == std::string::npos) break;
      path += "/" + rel.substr(start, slash - start);
      if (IsSymlink(PathToSystem(U(path))))
        throw EZipError(
            Quoted("Cannot unzip item \"", archiveName, "\" : its name leads outside the target folder."));
      start = slash + 1;
    }
  }
  if (isLink) return;  // links are never made on disk

  if (isFolder) {
    if (!DirectoryExists(U(outputName)) && !ForceDirectories(U(outputName)))
      throw EZipError("Cannot create folder " + outputName + ".");
    // Folders end here, without OnItemDone, date or attributes.
    return;
  }
  std::u16string folder = ExtractFileDir(U(outputName));
  if (!folder.empty() && !DirectoryExists(folder) && !ForceDirectories(folder))
    throw EZipError("Cannot create folder " + UnicodeToUTF8(folder) + ".");
  ExtractToFile(entry, method, packedSize, outputName);

  if (OnItemDone) {
    // The share saved by packing: 200 bytes stored in 50 give 75. An empty file gives 0 instead of
    // a division by zero.
    double ratio = entry->Size > 0 ? 100.0 * (1.0 - static_cast<double>(entry->PackedSize) / entry->Size) : 0.0;
    OnItemDone(this, entry, ratio);
  }

  std::u16string name16 = U(outputName);
  // The date goes on before the attributes, since a file already made read-only may refuse to open
  // for writing. If it cannot be opened, the date is left alone and extraction goes on.
  if (ValidDateTime(entry->DateTime)) {
    THandle h = FileAPI->CreateFile(name16, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0);
    if (h != INVALID_HANDLE_VALUE) {
      TFileTime w = LocalSystemTimeToFileTime(entry->DateTime);
      FileAPI->SetFileTime(h, nullptr, nullptr, &w);
      FileAPI->CloseHandle(h);
    }
  }
  if (entry->Attributes != 0) {
    uint32_t attributes = 0;
    switch (entry->OS) {
      // These systems' attributes are used as they are, while 3 and 19 go through the Unix
      // conversion. Any other system leaves the value 0, and the file keeps the attributes it has.
      case 0:
      case 6:
      case 10:
      case 14:
        attributes = entry->Attributes;
        break;
      case 3:
      case 19: {
        // Just the last part is passed on, because the conversion looks for a dot at the start:
        // "out/.x" has to arrive as ".x".
        size_t slash = outputName.rfind('/');
        attributes = UnixModeToFileAttributes(
            slash == std::string::npos ? outputName : outputName.substr(slash + 1), entry->Attributes);
        break;
      }
    }
    if (attributes != 0) FileAPI->SetFileAttributes(name16, attributes);
  }
}

// Fills FEntries without unpacking, and closes the archive again whether or not reading succeeds.
void TUnZipper::Examine() {
  try {
    OpenInput();
    ReadDirectory();
  } catch (...) {
    CloseInput();
    throw;
  }
  CloseInput();
}

void TUnZipper::ExtractAll() {
  FBusy = true;
  try {
    OpenInput();
    ReadDirectory();
    for (auto& e : FEntries) {
      // An empty filter lets all entries through; otherwise a name must match exactly, with
      // forward slashes and the same case.
      if (!NameFilter.empty() &&
          std::find(NameFilter.begin(), NameFilter.end(), e->ArchiveFileName()) == NameFilter.end())
        continue;
      ExtractEntry(e.get());
    }
  } catch (...) {
    // The first entry that fails ends the run. Files finished before it stay on disk, and clearing
    // FBusy makes the object usable again.
    CloseInput();
    FBusy = false;
    throw;
  }
  CloseInput();
  FBusy = false;
}

// ---------------------------------------------------------------- TFileUnzipper

void TFileUnzipper::Destroy() {
  SetGivenArchive(nullptr);
  TRefObject::Destroy();
}

void TFileUnzipper::SetGivenArchive(TStream* stream) {
  // The new reference is taken before the old one is dropped, so setting the same stream again
  // cannot destroy it in between.
  if (stream) TRefObject::AddRef(stream);
  if (FGivenArchive) TRefObject::Release(FGivenArchive);
  FGivenArchive = stream;
}

std::streambuf* TFileUnzipper::OpenArchive(const std::u16string& name) {
  if (FGivenArchive) {
    // The adapter gets a reference of its own beside the one FGivenArchive holds, so the stream
    // can serve further runs.
    TRefObject::AddRef(FGivenArchive);
    return new TRtlStreamAdapter(FGivenArchive);
  }
  return new TRtlStreamAdapter(TFileStream::CreateAndOpen(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
}

std::streambuf* TFileUnzipper::DoOpenArchive(TUnZipper* sender) { return OpenArchive(U(sender->ArchiveName())); }

// The name that arrives is the temporary one from ExtractToFile, which renames the file when its
// data proved good.
std::streambuf* TFileUnzipper::DoCreateItemFile(TUnZipper*, const std::string& fileName, uint32_t) {
  std::u16string name = U(fileName);
  std::u16string folder = ExtractFileDir(name);
  if (!folder.empty() && !DirectoryExists(folder)) ForceDirectories(folder);
  return new TRtlStreamAdapter(TFileStream::CreateAndOpen(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS));
}

void TFileUnzipper::Extract(const std::u16string& archiveFileName, const std::u16string& outputFolder) {
  // The unzipper lives for this call alone, so the handlers bound to this object cannot outlast
  // it. With a given archive the file name is not opened and serves for messages.
  TUnZipper zip;
  zip.OnOpenArchive = TUnZipper::TOpenArchiveEvent::Bind<&TFileUnzipper::DoOpenArchive>(this);
  zip.OnCreateItemFile = TUnZipper::TCreateItemFileEvent::Bind<&TFileUnzipper::DoCreateItemFile>(this);
  zip.SetArchiveName(UnicodeToUTF8(archiveFileName));
  zip.SetTargetFolder(UnicodeToUTF8(outputFolder));
  zip.ExtractAll();
}

}  // namespace qv

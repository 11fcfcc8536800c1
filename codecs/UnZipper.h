// Reading ZIP archives: the central directory (with ZIP64 records), stored and
// deflated entries extracted into files under a target folder or into streams the
// owner supplies. Only reading; there is no zip writer.
//
// Entries are extracted under a temporary name beside their target and renamed
// once their size and CRC proved right, so a damaged entry never replaces a good
// file. Names that would lead outside the target folder (absolute, drive, "..",
// NUL, or through a symbolic link) are refused before anything is written.
#pragma once
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "core/RefObject.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "codecs/ZLibErrors.h"

namespace qv {

QV_EXCEPTION(EZipError, TCommonException)

enum TZipCompressionLevel : uint8_t { clnone, clfastest, cldefault, clmax };

class TZipFileEntry : public TObject {
  QV_CLASS(TZipFileEntry, TObject)
 public:
  TZipFileEntry();

  // "/" separators; falls back to DiskFileName when empty.
  std::string ArchiveFileName() const;
  void SetArchiveFileName(const std::string& name);
  // "\" separators.
  const std::string& DiskFileName() const { return FDiskFileName; }
  void SetDiskFileName(const std::string& name);

  virtual void Assign(const TZipFileEntry& source);

  int64_t Size = 0;
  TSystemTime DateTime{};
  uint8_t OS = 0;
  uint32_t Attributes = 0;
  TZipCompressionLevel CompressionLevel = cldefault;
  int64_t HeaderOffset = 0;

 private:
  std::string FArchiveFileName;
  std::string FDiskFileName;
};

class TFullZipFileEntry : public TZipFileEntry {
  QV_CLASS(TFullZipFileEntry, TZipFileEntry)
 public:
  uint16_t GeneralFlags = 0;
  int64_t PackedSize = 0;
  uint32_t StoredCrc = 0;
};

using TFullZipFileEntries = std::vector<std::unique_ptr<TFullZipFileEntry>>;

// (sender, position, total)
using TZipProgressEvent = TMethod<void(TObject*, int64_t, int64_t)>;

// Decodes one entry's data from InStream into OutStream (neither owned).
class TDeCompressor : public TObject {
  QV_CLASS(TDeCompressor, TObject)
 public:
  TDeCompressor(std::streambuf* in, std::streambuf* out, uint32_t chunkSize);
  virtual void Decode() = 0;
  virtual int32_t MethodId() = 0;

  std::streambuf* InStream;
  std::streambuf* OutStream;
  uint32_t RunningCrc = 0xFFFFFFFFu;
  uint32_t ChunkSize;
  int32_t ProgressStep = 1;
  TZipProgressEvent OnProgress;
  // Bytes the decoder may read from InStream and may write; -1: no bound. Going
  // past either raises EZipError.
  int64_t InLimit = -1;
  int64_t OutLimit = -1;
  // The total reported to the progress notification.
  int64_t ProgressTotal = 0;
  // Entry name for error texts.
  std::string ItemName;
  int64_t Written() const { return FWritten; }

 protected:
  // Adds the block to RunningCrc, writes it, reports progress.
  void Emit(const uint8_t* data, uint32_t count);
  int64_t FWritten = 0;
  int64_t FNextReport = 0;
};

// Raw deflate (method 8).
class TInflater : public TDeCompressor {
  QV_CLASS(TInflater, TDeCompressor)
 public:
  using TDeCompressor::TDeCompressor;
  void Decode() override;
  int32_t MethodId() override { return 8; }
};

// Stored data (method 0): copied through with the same CRC and bounds.
class TStoredCopier : public TDeCompressor {
  QV_CLASS(TStoredCopier, TDeCompressor)
 public:
  using TDeCompressor::TDeCompressor;
  void Decode() override;
  int32_t MethodId() override { return 0; }
};

class TUnZipper : public TObject {
  QV_CLASS(TUnZipper, TObject)
 public:
  // Supplies the stream an entry is decoded into; when set, nothing goes to disk.
  using TItemStreamEvent = TMethod<std::streambuf*(TUnZipper*, TFullZipFileEntry*)>;
  // Takes the stream back after the entry; without it the unzipper deletes it.
  using TItemStreamDoneEvent = TMethod<void(TUnZipper*, std::streambuf*, TFullZipFileEntry*)>;
  using TItemDoneEvent = TMethod<void(TUnZipper*, TFullZipFileEntry*, double ratio)>;
  using TItemStartEvent = TMethod<void(TUnZipper*, const std::string& outputName)>;
  // The archive's input; the unzipper deletes it when closing.
  using TOpenArchiveEvent = TMethod<std::streambuf*(TUnZipper*)>;
  using TArchiveClosedEvent = TMethod<void(TUnZipper*)>;
  // The output stream for a file name (UTF-8) and a mode (fmCreate); the unzipper
  // deletes it after writing.
  using TCreateItemFileEvent = TMethod<std::streambuf*(TUnZipper*, const std::string& fileName, uint32_t mode)>;

  static constexpr uint32_t fmCreate = 0xFF00;

  TUnZipper();
  ~TUnZipper() override;

  const std::string& ArchiveName() const { return FArchiveName; }
  void SetArchiveName(const std::string& name);
  const std::string& TargetFolder() const { return FTargetFolder; }
  void SetTargetFolder(const std::string& folder);
  bool Busy() const { return FBusy; }
  const std::string& ArchiveComment() const { return FArchiveComment; }
  TFullZipFileEntries& EntryList() { return FEntries; }

  virtual void ExtractEntry(TFullZipFileEntry* entry);
  virtual std::unique_ptr<TDeCompressor> MakeDecoder(TFullZipFileEntry* entry, uint16_t method, std::streambuf* in,
                                                     std::streambuf* out);
  // Opens the archive, reads the directory and extracts the entries in NameFilter
  // (all when it is empty); the archive is closed in every case.
  virtual void ExtractAll();

  // Opens the archive and reads the directory only (for listing); closes it again.
  void Examine();

  TItemStreamEvent OnItemStream;
  TItemStreamDoneEvent OnItemStreamDone;
  TZipProgressEvent OnProgress;
  TItemDoneEvent OnItemDone;
  TItemStartEvent OnItemStart;
  TOpenArchiveEvent OnOpenArchive;
  TArchiveClosedEvent OnArchiveClosed;
  TCreateItemFileEvent OnCreateItemFile;

  uint32_t ChunkSize = 16384;
  int32_t ProgressStep = 1;
  std::vector<std::string> NameFilter;

 protected:
  void OpenInput();
  void CloseInput();
  void ReadDirectory();

 private:
  void ReadLocalHeader(TFullZipFileEntry* entry, uint16_t& method, int64_t& packedSize);
  void DecodeInto(TFullZipFileEntry* entry, uint16_t method, int64_t packedSize, std::streambuf* out);
  void ExtractToFile(TFullZipFileEntry* entry, uint16_t method, int64_t packedSize, const std::string& outputName);
  [[noreturn]] void Corrupt() const;

  bool FBusy = false;
  std::string FArchiveName;
  std::string FTargetFolder;
  std::string FArchiveComment;
  TFullZipFileEntries FEntries;
  std::streambuf* FArchiveStream = nullptr;
  int64_t FArchiveSize = 0;
};

// Extracts a whole archive, from a file or a given stream, under a folder.
class TFileUnzipper : public TRefObject {
  QV_CLASS(TFileUnzipper, TRefObject)
 public:
  void Destroy() override;
  // Errors pass to the caller; entries extracted before a failure stay.
  void Extract(const std::u16string& archiveFileName, const std::u16string& outputFolder);
  // The archive's input: GivenArchive (a new reference) when set, else the file
  // opened for reading, sharing reading.
  virtual std::streambuf* OpenArchive(const std::u16string& name);

  // Optional; the caller's reference stays the caller's.
  void SetGivenArchive(TStream* stream);
  TStream* GivenArchive() const { return FGivenArchive; }

 private:
  std::streambuf* DoOpenArchive(TUnZipper* sender);
  std::streambuf* DoCreateItemFile(TUnZipper* sender, const std::string& fileName, uint32_t mode);

  TStream* FGivenArchive = nullptr;
};

// ---- Helpers
// DOS date and time words to a date-time (a month or day of 0 becomes 1).
TSystemTime ZipDosDateTime(uint16_t date, uint16_t time);
// Windows attributes for a Unix mode and the entry name's last part.
uint32_t UnixModeToFileAttributes(const std::string& name, uint32_t mode);
// True when an entry name ("/" or "\" separators) stays inside the folder it is
// extracted to: not absolute, no drive, no ".." part, no NUL.
bool IsSafeZipEntryName(const std::string& name);

}  // namespace qv

/*
 * Copies single files through a pending file that takes the destination's place at the end, and
 * walks folder trees by recursion. A tree copy runs CopyFolder, then CopyFolderContents, which
 * hands plain files to CopyFile and symbolic links to CopyLink. The levels of that walk share
 * FEntryList as a stack of directory entries, and FBuffer is kept from one file to the next.
 * Options and callbacks are read while a copy runs, so they are set beforehand, as CopyOneFile and
 * CopyFolderTree do. The path splitters and the sub-folder search work without a copier.
 */
#include "core/FileCopier.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/AtomicFile.h"
#include "core/FileInfo.h"
#include "core/FileStreams.h"
#include "core/List.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/SysUtils.h"

namespace qv {

namespace {

// Two calendar times can be compared with > only after each has become a single 64-bit number.
int64_t FileTimeOf(const TSystemTime& t) { return LocalSystemTimeToFileTime(t); }

}  // namespace

TFileCopier::TFileCopier() = default;

void TFileCopier::Destroy() {
  // The list exists only once CopyFolder has run. Its entries are freed before the list itself is
  // released.
  if (FEntryList) {
    FEntryList->FreeAll();
    TRefObject::Release(FEntryList);
    FEntryList = nullptr;
  }
  TRefObject::Destroy();
}

int32_t TFileCopier::CopyFile(const std::u16string& source, const std::u16string& destination) {
  uint32_t sourceAttributes = 0;
  if (!GetFileAttributesEx(source, sourceAttributes) || (sourceAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return cfNoSource;
  Ref<TFileStream> in;
  int64_t size = 0;
  struct stat sourceStat;
  try {
    in = Ref<TFileStream>::Adopt(TFileStream::CreateAndOpen(source, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    size = in->GetSize();
    // The mode comes from the open handle, not the path, so it belongs to the very file being read
    // even if the name passes to another file meanwhile.
    if (fstat(static_cast<int>(in->Handle()), &sourceStat) != 0) return cfNoSource;
  } catch (const std::exception&) {
    return cfNoSource;
  }
  TFileParams sourceInfo;
  // A failure here does not stop the copy; it only means that no times are carried over.
  bool haveTimes = FindFileInfo(source, sourceInfo);

  uint32_t destinationAttributes = 0;
  if (GetFileAttributesEx(destination, destinationAttributes)) {
    if (destinationAttributes & FILE_ATTRIBUTE_DIRECTORY) return cfDestination;
    // The question is put in count-only mode too, so a declined file adds nothing to BytesCopied.
    if (!Overwrite) {
      if (!OnAskOverwrite.Assigned()) return cfDestination;
      if (!OnAskOverwrite(this, source, destination)) return cfDeclined;
    }
    if (!CountOnly) {
      // A file another process holds exclusively is not replaced behind its back
      // (checked again when the copy takes its place).
      THandle probe = FileAPI->CreateFile(destination, GENERIC_READ, 7, nullptr, OPEN_EXISTING, 0);
      // Only a sharing violation refuses here. A probe that fails for another reason is passed
      // over, and the steps below decide.
      if (probe == INVALID_HANDLE_VALUE && GetLastFileError() == ERROR_SHARING_VIOLATION) return cfDestination;
      if (probe != INVALID_HANDLE_VALUE) FileAPI->CloseHandle(probe);
    }
  }
  if (CountOnly) {
    BytesCopied += size;
    return cfCopied;
  }

  // The copy goes to a pending file beside the destination and replaces it only when
  // complete, so a failed or cancelled copy never costs the old file. A new copy is
  // never more open than its source; an existing destination keeps its own mode.
  TAtomicFile out;
  // The owner may write the copy; a read-only source passes that on through the
  // attributes below.
  const int32_t sourceMode = static_cast<int32_t>(sourceStat.st_mode & 07777) | S_IWUSR;
  // A source of mode 0444 gives 0644 here, as the owner's write bit is added.
  if (!out.Open(destination, sourceMode, sourceMode)) return cfDestination;

  int32_t code = cfCopied;
  // A BufferSize of 1000 works as 16384. The buffer is reallocated only when the clamped size
  // differs from the one in use.
  int32_t bufferSize = std::clamp(BufferSize, 16384, 16777216);
  if (static_cast<int32_t>(FBuffer.size()) != bufferSize) FBuffer.assign(static_cast<size_t>(bufferSize), 0);
  bool cancel = false;
  try {
    // Setting the full length first lets a refused size end the copy before any data is read.
    out.Stream()->SetSize(size);
  } catch (const std::exception&) {
    code = cfWriteFailed;
  }
  int64_t done = 0;
  // The size taken at opening bounds the loop: bytes appended to the source later are not copied,
  // and a source that became shorter ends in cfReadFailed. An empty file skips the loop.
  while (code == cfCopied && done < size) {
    if (OnProgress.Assigned()) {
      OnProgress(this, source, destination, done, size, cancel);
      if (cancel) break;
    }
    // With full reads, 70000 bytes and a buffer of 65536 give rounds of 65536 and 4464.
    int32_t want = static_cast<int32_t>(std::min<int64_t>(bufferSize, size - done));
    int32_t got = 0;
    try {
      got = in->Read(FBuffer.data(), bufferSize - 1, 0, want);
    } catch (const std::exception&) {
      got = 0;
    }
    if (got <= 0) {
      code = cfReadFailed;
      break;
    }
    if (!out.Write(FBuffer.data(), got)) {
      code = cfWriteFailed;
      break;
    }
    BytesCopied += got;
    done += got;
  }
  if (code == cfCopied) {
    if (OnProgress.Assigned()) OnProgress(this, source, destination, size, size, cancel);
    if (cancel) code = cfDeclined;
  }
  in = nullptr;
  if (code != cfCopied) {
    out.Abort();
    return code;
  }
  // The times go onto the pending file through its handle and arrive with it at Commit. They went
  // through calendar form, so anything finer than a millisecond is lost.
  if (KeepTimes && haveTimes) {
    TFileTime access = LocalSystemTimeToFileTime(sourceInfo.LastAccess);
    TFileTime write = LocalSystemTimeToFileTime(sourceInfo.LastWrite);
    FileAPI->SetFileTime(out.Handle(), nullptr, &access, &write);
  }
  if (!out.Commit()) return GetLastFileError() == ERROR_SHARING_VIOLATION ? cfDestination : cfWriteFailed;
  // Attributes are set by path, so this has to wait until Commit has put the copy there.
  if (KeepAttributes) FileAPI->SetFileAttributes(destination, sourceAttributes);
  return cfCopied;
}

bool TFileCopier::CopyFolder(const std::u16string& source, const std::u16string& destination) {
  FilesCopied = 0;
  BytesCopied = 0;
  std::u16string from = IncludeTrailingBackslash(source);
  std::u16string to = IncludeTrailingBackslash(destination);
  if (!FEntryList) FEntryList = Create<TList>();
  bool ok = false;
  try {
    ok = ForceDirectories(to) && CopyFolderContents(from, to, FEntryList);
  } catch (...) {
    // An exception, for instance from a callback, skips the removal in the nested levels, so what
    // they left on the list is freed here.
    FEntryList->FreeAll();
    throw;
  }
  FEntryList->FreeAll();
  return ok;
}

bool TFileCopier::CopyFolderContents(const std::u16string& sourceFolder, const std::u16string& destinationFolder,
                                     TList* entryList) {
  // Each level owns the range from first up to end on the shared list. A nested call appends
  // behind it and takes its entries off again, so these indexes stay valid: with three entries at
  // 0 to 2, a sub-folder holding two uses 3 and 4 and gives them back.
  int32_t first = entryList->Count();
  try {
    ListFolder(sourceFolder, entryList);
  } catch (const EFileError&) {
    // Keep what was added; the removal below releases it.
  }
  int32_t end = entryList->Count();
  auto removeEntries = [&] {
    // Going from the back keeps the positions of the entries still to be removed unchanged.
    for (int32_t i = end - 1; i >= first; --i) TList::ReleaseOrFree(entryList->ExtractAt(i));
  };
  if (!CountOnly && !ForceDirectories(destinationFolder)) {
    removeEntries();
    return false;
  }
  bool result = true;
  auto isLink = [](TFileInfo* entry) { return (entry->Params.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; };
  // Folders come first, files and links in the second loop. OnFilter sees an entry once, in the
  // loop that handles it; refusing a folder leaves out everything below it without making the
  // result false.
  for (int32_t i = first; i < end; ++i) {
    auto* entry = entryList->ItemAs<TFileInfo>(i);
    if (!entry || !entry->Params.IsFolder || isLink(entry)) continue;
    if (OnFilter.Assigned() && !OnFilter(this, sourceFolder, entry)) continue;
    std::u16string to = destinationFolder + entry->Params.Name + u"/";
    if (!CopyFolderContents(sourceFolder + entry->Params.Name + u"/", to, entryList)) {
      result = false;
    } else if (!CountOnly) {
      // Attributes and times wait until the contents are in place, because creating files in a
      // folder changes its write time.
      if (KeepAttributes) SetFileAttributes16(to, entry->Params.Attributes);
      if (KeepTimes) SetFileTimes(to, entry->Params.Created, entry->Params.LastAccess, entry->Params.LastWrite);
    }
  }
  for (int32_t i = first; i < end; ++i) {
    auto* entry = entryList->ItemAs<TFileInfo>(i);
    if (!entry || (entry->Params.IsFolder && !isLink(entry))) continue;
    if (OnFilter.Assigned() && !OnFilter(this, sourceFolder, entry)) continue;
    if (isLink(entry)) {
      // A symbolic link is copied as the link: what it points to may lie outside the
      // tree or above it, and is never entered.
      if (!CopyLink(sourceFolder + entry->Params.Name, destinationFolder + entry->Params.Name))
        result = false;
      else
        ++FilesCopied;
      continue;
    }
    // A file that fails or is declined makes the result false, but the remaining entries are still
    // tried.
    if (CopyFile(sourceFolder + entry->Params.Name, destinationFolder + entry->Params.Name) != cfCopied)
      result = false;
    else
      ++FilesCopied;
  }
  removeEntries();
  return result;
}

bool TFileCopier::CopyLink(const std::u16string& source, const std::u16string& destination) {
  // In count-only mode a link counts as a file but adds no bytes.
  if (CountOnly) return true;
  std::string from = PathToSystem(source);
  std::string to = PathToSystem(destination);
  std::vector<char> text(PATH_MAX + 1);
  // readlink writes no terminator, so one byte is held back for the zero set below.
  ssize_t n = readlink(from.c_str(), text.data(), text.size() - 1);
  if (n < 0) return SetLastFileErrorFromErrno(errno, from);
  text[static_cast<size_t>(n)] = 0;
  struct stat st;
  // lstat looks at the name itself, so a link standing there is replaced as a link, even if it
  // points to a folder or to nothing. A real folder is refused.
  if (lstat(to.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return SetLastFileErrorFromErrno(EISDIR);
    if (!Overwrite && !(OnAskOverwrite.Assigned() && OnAskOverwrite(this, source, destination)))
      return SetLastFileErrorFromErrno(EEXIST);
    // symlink does not replace an existing name, so the old one has to go first.
    if (unlink(to.c_str()) != 0) return SetLastFileErrorFromErrno(errno, to);
  }
  if (symlink(text.data(), to.c_str()) != 0) return SetLastFileErrorFromErrno(errno, to);
  return true;
}

int32_t CopyOneFile(const std::u16string& source, const std::u16string& destination, bool keepAttributes,
                    bool keepTimes, bool overwrite) {
  Ref<TFileCopier> copier = MakeRef<TFileCopier>();
  copier->KeepAttributes = keepAttributes;
  copier->KeepTimes = keepTimes;
  copier->Overwrite = overwrite;
  return copier->CopyFile(source, destination);
}

bool CopyFolderTree(const std::u16string& sourceFolder, const std::u16string& destinationFolder,
                    bool keepAttributes, bool keepTimes, bool overwrite) {
  Ref<TFileCopier> copier = MakeRef<TFileCopier>();
  copier->KeepAttributes = keepAttributes;
  copier->KeepTimes = keepTimes;
  copier->Overwrite = overwrite;
  return copier->CopyFolder(sourceFolder, destinationFolder);
}

std::u16string ExtractPathTail(const std::u16string& path) {
  std::u16string p = path;
  // "a/b/" gives "b", while "/" loses its only character and gives "".
  if (!p.empty() && IsPathSeparator(p.back())) p.pop_back();
  size_t i = p.find_last_of(u"\\/");
  return i == std::u16string::npos ? p : p.substr(i + 1);
}

std::u16string ExtractPathHead(const std::u16string& path, bool includeTrailingSeparator) {
  // For a shorter path size() - 2 would wrap round. "a/b/" is searched backwards from its third
  // character and gives "a/" or "a".
  if (path.size() < 2) return std::u16string();
  size_t i = path.find_last_of(u"\\/", path.size() - 2);
  if (i == std::u16string::npos) return std::u16string();
  return path.substr(0, includeTrailingSeparator ? i + 1 : i);
}

std::u16string FindNewestListedFolder(const std::u16string& folder, const std::u16string& fileName,
                                      TStringList* names, int32_t& position) {
  position = -1;
  std::u16string chosen;
  int64_t chosenCreated = 0;
  Ref<TList> entries = MakeRef<TList>();
  try {
    // If the listing raises, the scan goes on over whatever was added before; with nothing added,
    // the result is "" and position stays -1.
    ListFolder(folder, entries.Get());
  } catch (const EFileError&) {
  }
  std::u16string base = IncludeTrailingBackslash(folder);
  for (int32_t i = 0; i < entries->Count(); ++i) {
    auto* entry = entries->ItemAs<TFileInfo>(i);
    if (!entry || !entry->Params.IsFolder) continue;
    if (!FileExists(base + entry->Params.Name + u"/" + fileName)) continue;
    int64_t created = FileTimeOf(entry->Params.Created);
    if (position < 0 || created > chosenCreated) {
      chosen = entry->Params.Name;
      chosenCreated = created;
      position = names ? names->IndexOf(chosen) : -1;
    }
  }
  entries->FreeAll();
  return chosen;
}

}  // namespace qv

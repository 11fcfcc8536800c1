#include "core/FileCopier.h"

#include <algorithm>

#include "core/FileInfo.h"
#include "core/FileStreams.h"
#include "core/List.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/SysUtils.h"

namespace qv {

namespace {

// A name beside the destination for the copy in progress.
std::u16string PendingNameFor(const std::u16string& destination) {
  TGUID guid;
  CreateGuid(guid);
  return ExtractFileDir(destination, true) + u"." + ExtractFileName(destination) + u".qvcopy-" +
         IntToHexText(guid.D1, 8);
}

void DeleteQuietly(const std::u16string& path) {
  try {
    ForceDeleteFile(path);
  } catch (...) {
  }
}

int64_t FileTimeOf(const TSystemTime& t) { return LocalSystemTimeToFileTime(t); }

}  // namespace

TFileCopier::TFileCopier() = default;

void TFileCopier::Destroy() {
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
  try {
    in = Ref<TFileStream>::Adopt(TFileStream::CreateAndOpen(source, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    size = in->GetSize();
  } catch (const std::exception&) {
    return cfNoSource;
  }
  TFileParams sourceInfo;
  bool haveTimes = FindFileInfo(source, sourceInfo);

  uint32_t destinationAttributes = 0;
  if (GetFileAttributesEx(destination, destinationAttributes)) {
    if (destinationAttributes & FILE_ATTRIBUTE_DIRECTORY) return cfDestination;
    if (!Overwrite) {
      if (!OnAskOverwrite.Assigned()) return cfDestination;
      if (!OnAskOverwrite(this, source, destination)) return cfDeclined;
    }
    if (!CountOnly) {
      // A file another process holds exclusively is not replaced behind its back.
      THandle probe = FileAPI->CreateFile(destination, GENERIC_READ, 7, nullptr, OPEN_EXISTING, 0);
      if (probe == INVALID_HANDLE_VALUE && GetLastFileError() == ERROR_SHARING_VIOLATION) return cfDestination;
      if (probe != INVALID_HANDLE_VALUE) FileAPI->CloseHandle(probe);
    }
  }
  if (CountOnly) {
    BytesCopied += size;
    return cfCopied;
  }

  // The copy goes to a new file beside the destination and replaces it only when
  // complete, so a failed or cancelled copy never costs the old file.
  std::u16string pending = PendingNameFor(destination);
  Ref<TFileStream> out;
  try {
    out = Ref<TFileStream>::Adopt(
        TFileStream::CreateAndOpen(pending, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW));
  } catch (const EFileError&) {
    return cfDestination;
  }

  int32_t code = cfCopied;
  int32_t bufferSize = std::clamp(BufferSize, 16384, 16777216);
  if (static_cast<int32_t>(FBuffer.size()) != bufferSize) FBuffer.assign(static_cast<size_t>(bufferSize), 0);
  bool cancel = false;
  try {
    out->SetSize(size);
  } catch (const std::exception&) {
    code = cfWriteFailed;
  }
  int64_t done = 0;
  while (code == cfCopied && done < size) {
    if (OnProgress.Assigned()) {
      OnProgress(this, source, destination, done, size, cancel);
      if (cancel) break;
    }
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
    int32_t put = 0;
    try {
      put = out->Write(FBuffer.data(), bufferSize - 1, 0, got);
    } catch (const std::exception&) {
      put = 0;
    }
    if (put < got) {
      code = cfWriteFailed;
      break;
    }
    BytesCopied += put;
    done += put;
  }
  if (code == cfCopied) {
    if (OnProgress.Assigned()) OnProgress(this, source, destination, size, size, cancel);
    if (cancel) code = cfDeclined;
  }
  try {
    out->Close();
  } catch (const std::exception&) {
    if (code == cfCopied) code = cfWriteFailed;
  }
  out = nullptr;
  in = nullptr;

  if (code == cfCopied && !FileAPI->MoveFile(pending, destination, MOVEFILE_REPLACE_EXISTING)) code = cfWriteFailed;
  if (code != cfCopied) {
    DeleteQuietly(pending);
    return code;
  }
  if (KeepTimes && haveTimes)
    SetFileTimes(destination, sourceInfo.Created, sourceInfo.LastAccess, sourceInfo.LastWrite);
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
    FEntryList->FreeAll();
    throw;
  }
  FEntryList->FreeAll();
  return ok;
}

bool TFileCopier::CopyFolderContents(const std::u16string& sourceFolder, const std::u16string& destinationFolder,
                                     TList* entryList) {
  int32_t first = entryList->Count();
  try {
    ListFolder(sourceFolder, entryList);
  } catch (const EFileError&) {
    // Keep what was added; the removal below releases it.
  }
  int32_t end = entryList->Count();
  auto removeEntries = [&] {
    for (int32_t i = end - 1; i >= first; --i) TList::ReleaseOrFree(entryList->ExtractAt(i));
  };
  if (!CountOnly && !ForceDirectories(destinationFolder)) {
    removeEntries();
    return false;
  }
  bool result = true;
  for (int32_t i = first; i < end; ++i) {
    auto* entry = entryList->ItemAs<TFileInfo>(i);
    if (!entry || !entry->Params.IsFolder) continue;
    if (OnFilter.Assigned() && !OnFilter(this, sourceFolder, entry)) continue;
    std::u16string to = destinationFolder + entry->Params.Name + u"/";
    if (!CopyFolderContents(sourceFolder + entry->Params.Name + u"/", to, entryList)) {
      result = false;
    } else if (!CountOnly) {
      if (KeepAttributes) SetFileAttributes16(to, entry->Params.Attributes);
      if (KeepTimes) SetFileTimes(to, entry->Params.Created, entry->Params.LastAccess, entry->Params.LastWrite);
    }
  }
  for (int32_t i = first; i < end; ++i) {
    auto* entry = entryList->ItemAs<TFileInfo>(i);
    if (!entry || entry->Params.IsFolder) continue;
    if (OnFilter.Assigned() && !OnFilter(this, sourceFolder, entry)) continue;
    if (CopyFile(sourceFolder + entry->Params.Name, destinationFolder + entry->Params.Name) != cfCopied)
      result = false;
    else
      ++FilesCopied;
  }
  removeEntries();
  return result;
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
  if (!p.empty() && IsPathSeparator(p.back())) p.pop_back();
  size_t i = p.find_last_of(u"\\/");
  return i == std::u16string::npos ? p : p.substr(i + 1);
}

std::u16string ExtractPathHead(const std::u16string& path, bool includeTrailingSeparator) {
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

#include "data/VirtFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <vector>

#include "core/ByteString.h"
#include "core/FileCopier.h"
#include "core/FileInfo.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/UString.h"
#include "data/IniFile.h"

namespace qv {

namespace {

const std::u16string kLinkExt = u".krolnk";
// Link chains longer than this are taken as ending where they stand.
constexpr int32_t kMaxLinkSteps = 64;

TVirtFileSystem* Chain = nullptr;

bool IsRooted(const std::u16string& path) { return GetPathRootLength(path) > 0; }

bool StartsWith(const std::u16string& s, const std::u16string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// A name in the chain's form: a single leading "\" means "relative to the root" and is
// dropped; "\" becomes "/"; doubled separators become one.
std::u16string CanonicalName(const std::u16string& name) {
  size_t start = 0;
  if (!name.empty() && name[0] == u'\\' && !(name.size() > 1 && name[1] == u'\\'))
    while (start < name.size() && IsPathSeparator(name[start])) ++start;
  std::u16string out;
  out.reserve(name.size() - start);
  for (size_t i = start; i < name.size(); ++i) {
    char16_t c = name[i] == u'\\' ? u'/' : name[i];
    if (c == u'/' && !out.empty() && out.back() == u'/' && out.size() > 1) continue;
    out += c;
  }
  return out;
}

// A relative name that stays inside its root: not empty, not rooted, no ".." part.
bool SafeRelative(const std::u16string& relative) {
  if (relative.empty() || IsRooted(relative)) return false;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find(u'/', start);
    if (end == std::u16string::npos) end = relative.size();
    if (relative.compare(start, end - start, u"..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

std::u16string FolderForm(const std::u16string& folder) {
  return IncludeTrailingBackslash(NormalizeVirtualSlashes(folder));
}

// "itemN" of a link file, or "" when it is missing or cannot be read.
std::u16string ReadLinkItem(const std::u16string& linkFile, int32_t number) {
  auto ini = MakeRef<TIniFile>();
  if (!ini->LoadFromFile(linkFile)) return std::u16string();
  return TIniItem::GetString(ini->FindIndexedValue(u"item", number));
}

void ForceFoldersBeneath(const std::u16string& rootFolder, const std::u16string& path);

// Writes a link file atomically (folders made first, no link followed).
void WriteLinkFile(const std::u16string& rootFolder, const std::u16string& path, TIniFile* ini) {
  ForceFoldersBeneath(rootFolder, path);
  if (!ini->SaveToFile(path)) throw EFileWriteError(path);
}

// ---- Names below a root, reached with no symbolic link followed
//
// Whatever changes the store (creating, writing, deleting) walks from the root's
// folder one component at a time with O_NOFOLLOW, so a symbolic link planted inside a
// root never leads a change out of it, and a link is deleted as the link.

// The folder that holds relative (a safe relative name, "/" separated) below the root,
// opened; missing folders are made when create is set. -1 with errno set when a
// component is a link (ELOOP or ENOTDIR) or missing (ENOENT).
int OpenParentBeneath(const std::u16string& rootFolder, const std::u16string& relative, bool create,
                      std::string& leaf) {
  const std::string rel = PathToSystem(relative);
  int dir = open(PathToSystem(rootFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t start = 0;
  while (dir >= 0) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) {
      leaf = rel.substr(start);
      return dir;
    }
    const std::string part = rel.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create && (mkdirat(dir, part.c_str(), 0777) == 0 || errno == EEXIST))
      next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int e = errno;
    close(dir);
    errno = e;
    dir = next;
  }
  return -1;
}

enum class TBeneath { Missing, File, Folder, Link, Blocked };

// What a name below the root is, its last component not followed; Blocked when a
// link (or a file) stands where a folder on the way should be.
TBeneath ProbeBeneath(const std::u16string& rootFolder, const std::u16string& relative) {
  std::string leaf;
  int dir = OpenParentBeneath(rootFolder, relative, false, leaf);
  if (dir < 0) return errno == ENOENT ? TBeneath::Missing : TBeneath::Blocked;
  struct stat st;
  int rc = leaf.empty() ? fstat(dir, &st) : fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  close(dir);
  if (rc != 0) return TBeneath::Missing;
  if (S_ISLNK(st.st_mode)) return TBeneath::Link;
  return S_ISDIR(st.st_mode) ? TBeneath::Folder : TBeneath::File;
}

[[noreturn]] void RefuseThroughLink(const std::u16string& path) {
  throw EFileOpenError(u"Not changed: a symbolic link stands on the way to " + path, ERROR_ACCESS_DENIED);
}

// The relative part of a path below the root; false when it is not below it.
bool BelowRoot(const std::u16string& rootFolder, const std::u16string& path, std::u16string& relative) {
  if (path.size() <= rootFolder.size() || !StartsWith(path, rootFolder)) return false;
  relative = path.substr(rootFolder.size());
  return SafeRelative(relative);
}

// A read-write stream on root + relative, made (with its folders) when missing. Neither
// the name nor a folder on the way may be a symbolic link; the stream is checked to be
// on the very file the walk found. With truncate the file is emptied once checked.
TFileStream* OpenForWritingBeneath(const std::u16string& rootFolder, const std::u16string& relative,
                                   bool truncate) {
  const std::u16string full = rootFolder + relative;
  std::string leaf;
  int dir = OpenParentBeneath(rootFolder, relative, true, leaf);
  if (dir < 0) {
    if (errno == ELOOP || errno == ENOTDIR) RefuseThroughLink(full);
    throw EFileOpenError(full, static_cast<int32_t>(ERROR_PATH_NOT_FOUND));
  }
  int fd = leaf.empty() ? -1 : openat(dir, leaf.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  const int e = errno;
  close(dir);
  if (fd < 0) {
    if (e == ELOOP) RefuseThroughLink(full);
    throw EFileOpenError(full, static_cast<int32_t>(ERROR_ACCESS_DENIED));
  }
  struct stat want;
  const bool regular = fstat(fd, &want) == 0 && S_ISREG(want.st_mode);
  close(fd);
  if (!regular) throw EFileOpenError(full, static_cast<int32_t>(ERROR_ACCESS_DENIED));
  TFileStream* stream = TFileStream::CreateAndOpen(full, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  struct stat got;
  if (fstat(static_cast<int>(stream->Handle()), &got) != 0 || got.st_dev != want.st_dev || got.st_ino != want.st_ino) {
    TRefObject::Free(stream);
    RefuseThroughLink(full);
  }
  if (truncate) stream->SetSize(0);
  return stream;
}

// Deletes a name below the root (a link as the link); false when there was nothing to
// delete or a link stands on the way.
bool DeleteBeneath(const std::u16string& rootFolder, const std::u16string& relative, bool folder = false) {
  std::string leaf;
  int dir = OpenParentBeneath(rootFolder, relative, false, leaf);
  if (dir < 0) return false;
  bool ok = !leaf.empty() && unlinkat(dir, leaf.c_str(), folder ? AT_REMOVEDIR : 0) == 0;
  close(dir);
  return ok;
}

// Deletes a path below the root when it is a file or a link; paths not below it stay.
void DeleteIfExists(const std::u16string& rootFolder, const std::u16string& path) {
  std::u16string relative;
  if (!BelowRoot(rootFolder, path, relative)) return;
  TBeneath kind = ProbeBeneath(rootFolder, relative);
  if (kind == TBeneath::File || kind == TBeneath::Link) DeleteBeneath(rootFolder, relative);
}

// Makes the folders of a path below the root; a link on the way refuses.
void ForceFoldersBeneath(const std::u16string& rootFolder, const std::u16string& path) {
  std::u16string relative;
  if (!BelowRoot(rootFolder, path, relative)) RefuseThroughLink(path);
  std::string leaf;
  int dir = OpenParentBeneath(rootFolder, relative, true, leaf);
  if (dir < 0) RefuseThroughLink(path);
  struct stat st;
  bool link = !leaf.empty() && fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  close(dir);
  if (link) RefuseThroughLink(path);
}

// A real path (all links resolved) inside the given root or one of the chain's roots.
bool ResolvesInsideRoots(const std::u16string& path, const std::u16string& ownRoot) {
  auto real = [](const std::string& sys) {
    std::string out;
    if (char* r = realpath(sys.c_str(), nullptr)) {
      out = r;
      std::free(r);
    }
    return out;
  };
  const std::string target = real(PathToSystem(path));
  if (target.empty()) return false;
  auto inside = [&](const std::u16string& rootFolder) {
    std::string folder = real(PathToSystem(rootFolder));
    if (folder.empty()) return false;
    if (folder.back() != '/') folder += '/';
    return target.compare(0, folder.size(), folder) == 0;
  };
  if (!ownRoot.empty() && inside(ownRoot)) return true;
  for (TVirtFileSystem* root = Chain; root; root = root->Next)
    if (inside(root->Folder)) return true;
  return false;
}

}  // namespace

// ---- Roots

TVirtFileSystem::TVirtFileSystem(const std::u16string& folder, bool readOnly)
    : Folder(FolderForm(folder)), ReadOnly(readOnly) {}

void TVirtFileSystem::Destroy() {
  // Released link by link: a long chain does not recurse through the destructors.
  TVirtFileSystem* next = std::exchange(Next, nullptr);
  while (next) {
    TVirtFileSystem* after = next->RefCount() == 1 ? std::exchange(next->Next, nullptr) : nullptr;
    TRefObject::Free(next);
    next = after;
  }
  TRefObject::Destroy();
}

bool TVirtFileSystem::RelativeName(const std::u16string& name, std::u16string& relative) const {
  std::u16string n = CanonicalName(name);
  if (IsRooted(n)) {
    if (n.size() <= Folder.size() || !StartsWith(n, Folder)) return false;
    relative = n.substr(Folder.size());
  } else {
    relative = n;
  }
  return SafeRelative(relative);
}

std::u16string TVirtFileSystem::Resolve(const std::u16string& name) {
  const std::u16string n = CanonicalName(name);
  const bool absolute = IsRooted(n);
  for (TVirtFileSystem* root = this; root; root = root->Next) {
    std::u16string relative;
    if (!root->RelativeName(n, relative)) continue;
    std::u16string full = root->Folder + relative;
    if (FileExists(full)) return full;
    if (FileExists(full + kLinkExt)) {
      // A lookup changes nothing: the linker reads only.
      auto linker = MakeRef<TFileLinker>(root->Folder, relative, true);
      return linker->TargetPath();
    }
    if (absolute) return n;
    if (root->Next && (root->ReadOnly || root->Next->Exists(n, true))) continue;
    return full;
  }
  return n;
}

bool TVirtFileSystem::Exists(const std::u16string& name, bool searchFurther) {
  const std::u16string n = CanonicalName(name);
  const bool absolute = IsRooted(n);
  for (TVirtFileSystem* root = this; root; root = root->Next) {
    std::u16string relative;
    if (root->RelativeName(n, relative)) {
      std::u16string full = root->Folder + relative;
      if (FileExists(full)) return true;
      if (FileExists(full + kLinkExt)) {
        auto linker = MakeRef<TFileLinker>(root->Folder, relative, true);
        if (linker->Items->GetCount() > 0 || FileExists(linker->TargetPath())) return true;
      }
      if (!searchFurther || absolute) return false;
    } else if (!searchFurther) {
      return false;
    }
  }
  return false;
}

TVirtualStream* TVirtFileSystem::Open(const std::u16string& name) {
  const std::u16string n = CanonicalName(name);
  for (TVirtFileSystem* root = this; root; root = root->Next) {
    std::u16string relative;
    if (!root->RelativeName(n, relative)) continue;
    if (IsRooted(n)) return root->OpenHere(relative, !root->ReadOnly);
    if (TVirtualStream* s = root->OpenHere(relative, false)) return s;
    if (root->Next)
      if (TVirtualStream* s = root->Next->Open(n)) return s;
    return root->ReadOnly ? nullptr : root->OpenHere(relative, true);
  }
  return nullptr;
}

TVirtualStream* TVirtFileSystem::OpenHere(const std::u16string& relative, bool create) {
  const std::u16string full = Folder + relative;
  TVirtualStream* stream = nullptr;
  if (FileExists(full)) {
    stream = TVirtualStream::OpenFile(full, Folder, std::u16string(), false);
  } else if (FileExists(full + kLinkExt)) {
    auto linker = MakeRef<TFileLinker>(Folder, relative, true);
    std::u16string target = linker->TargetPath();
    if (target != full && FileExists(target)) stream = TVirtualStream::OpenFile(target, Folder, relative, false);
  }
  if (!stream && create) stream = TVirtualStream::OpenFile(full, Folder, std::u16string(), true);
  if (stream) {
    stream->OnBeforeWrite = TVirtualStream::TBeforeWrite::Bind<&TVirtFileSystem::BeforeWrite>(this);
    stream->KeepRootAlive(this);
  }
  return stream;
}

// A name that shares a file gets a file of its own before it is written, so the other
// names keep their content: the shared content is copied to the name's own path, the
// name leaves the link group, and the stream continues on its own file.
void TVirtFileSystem::BeforeWrite(TVirtualStream* stream) {
  if (!stream->Inner) return;
  if (ReadOnly) {
    GiveOwnCopy(stream);
    return;
  }
  if (stream->LinkName.empty()) return;
  std::u16string relative;
  if (!RelativeName(stream->LinkName, relative)) return;
  // The linker is loaded while the name still has no file, so it follows the link.
  auto linker = MakeRef<TFileLinker>(Folder, relative, false);
  const std::u16string own = Folder + relative;
  const int64_t position = stream->Inner->GetPosition();
  TFileStream* file = OpenForWritingBeneath(Folder, relative, true);
  try {
    stream->Inner->SetPosition(0);
    int64_t size = stream->Inner->GetSize();
    if (file->CopyFrom(stream->Inner, size) != size) throw EStreamWriteError();
    file->SetPosition(position);
  } catch (...) {
    TRefObject::Free(file);
    DeleteBeneath(Folder, relative);
    stream->Inner->SetPosition(position);
    throw;
  }
  linker->RemoveLink(relative);
  DeleteIfExists(Folder, own + kLinkExt);
  stream->ReplaceInner(file, own, true);
  stream->LinkName.clear();
}

// A name found in a read-only root is written as a copy of its own in the chain's
// writable root; the read-only root stays as it was.
void TVirtFileSystem::GiveOwnCopy(TVirtualStream* stream) {
  std::u16string relative = stream->LinkName;
  if (relative.empty() && !BelowRoot(Folder, stream->RealPath, relative))
    throw EFileWriteError(u"Not changed: " + stream->RealPath + u" lies outside the store");
  TVirtFileSystem* writable = Chain;
  while (writable && writable->ReadOnly) writable = writable->Next;
  if (!writable) throw EFileWriteError(u"Not changed: the store has no writable folder for " + relative);
  const int64_t position = stream->Inner->GetPosition();
  TFileStream* file = OpenForWritingBeneath(writable->Folder, relative, true);
  try {
    stream->Inner->SetPosition(0);
    int64_t size = stream->Inner->GetSize();
    if (file->CopyFrom(stream->Inner, size) != size) throw EStreamWriteError();
    file->SetPosition(position);
  } catch (...) {
    TRefObject::Free(file);
    DeleteBeneath(writable->Folder, relative);
    stream->Inner->SetPosition(position);
    throw;
  }
  stream->ReplaceInner(file, writable->Folder + relative, true);
  stream->Folder = writable->Folder;
  stream->LinkName.clear();
}

bool TVirtFileSystem::DeleteFile(const std::u16string& name) {
  const std::u16string n = CanonicalName(name);
  const bool absolute = IsRooted(n);
  bool any = false;
  for (TVirtFileSystem* root = this; root; root = root->Next) {
    if (root->ReadOnly) continue;
    std::u16string relative;
    if (!root->RelativeName(n, relative)) continue;
    {
      auto linker = MakeRef<TFileLinker>(root->Folder, relative, false);
      if (linker->Items->GetCount() > 0) {
        linker->RemoveLink(relative);
        any = true;
      }
    }
    // Deleted as names below the root: a symbolic link goes as the link, and a link
    // on the way to the name stops the deletion.
    const TBeneath kind = ProbeBeneath(root->Folder, relative);
    if (kind == TBeneath::File || kind == TBeneath::Link) {
      any = DeleteBeneath(root->Folder, relative) || any;
    } else if (kind == TBeneath::Missing) {
      // A link of this name that no group lists any more.
      const TBeneath linkKind = ProbeBeneath(root->Folder, relative + kLinkExt);
      if (linkKind == TBeneath::File || linkKind == TBeneath::Link)
        any = DeleteBeneath(root->Folder, relative + kLinkExt) || any;
    }
    if (absolute) break;
  }
  return any;
}

// ---- Links

TFileLinker::TFileLinker(const std::u16string& rootFolder, const std::u16string& name, bool readOnly)
    : RootFolder(FolderForm(rootFolder)), ReadOnly(readOnly) {
  Items = Create<TStringList>();
  std::u16string n = CanonicalName(name);
  if (IsRooted(n)) {
    if (StartsWith(n, RootFolder) && SafeRelative(n.substr(RootFolder.size()))) LinkName = n;
  } else if (SafeRelative(n)) {
    LinkName = RootFolder + n;
  }
  if (ValidName() && FileExists(LinkName)) Target = LinkName;
  Load();
}

void TFileLinker::Destroy() {
  ReleaseLinkStream();
  TRefObject::Free(Items);
  Items = nullptr;
  TRefObject::Destroy();
}

void TFileLinker::ReleaseLinkStream() {
  TRefObject::Free(LinkStream);
  LinkStream = nullptr;
}

void TFileLinker::Load() {
  ReleaseLinkStream();
  Items->Clear();
  Loaded = true;
  if (!ValidName()) return;

  if (Target.empty()) {
    std::u16string current = LinkName;
    std::set<std::u16string> visited{current};
    int32_t passed = 0;
    while (!FileExists(current) && passed < kMaxLinkSteps) {
      std::u16string value = CanonicalName(ReadLinkItem(current + kLinkExt, 1));
      // An item leading out of the root ends the chain, as does a path already visited.
      if (!SafeRelative(value)) break;
      std::u16string next = RootFolder + value;
      if (!visited.insert(next).second) break;
      ++passed;
      current = next;
    }
    Target = current;
    if (passed > 1) Items->Add(LinkName.substr(RootFolder.size()));
  }

  const std::u16string groupFile = Target + kLinkExt;
  if (!FileExists(groupFile)) return;
  try {
    LinkStream = TFileStream::CreateAndOpen(groupFile, ReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE, 0,
                                            OPEN_EXISTING);
  } catch (const EFileError&) {
    // A lookup goes on without the group; a change must not.
    if (!ReadOnly) throw;
    return;
  }
  auto ini = MakeRef<TIniFile>();
  LinkStream->SetPosition(0);
  if (!ini->LoadFromStream(LinkStream)) return;
  for (int32_t i = 1;; ++i) {
    TIniItem* item = ini->FindIndexedValue(u"item", i);
    if (!item) break;
    std::u16string value = CanonicalName(item->GetString());
    if (!SafeRelative(value) || RootFolder + value == Target) continue;
    if (Items->IndexOf(value) < 0) Items->Add(value);
  }
}

void TFileLinker::Save() {
  if (ReadOnly || !ValidName() || Target.empty()) return;
  ReleaseLinkStream();
  const std::u16string groupFile = Target + kLinkExt;
  if (Items->GetCount() == 0) {
    DeleteIfExists(RootFolder, groupFile);
    return;
  }
  auto group = MakeRef<TIniFile>();
  for (int32_t i = 0; i < Items->GetCount(); ++i)
    group->WriteString(u"", u"item" + Latin1ToUnicode(std::to_string(i + 1)), Items->GetString(i));
  WriteLinkFile(RootFolder, groupFile, group.Get());
  LinkStream = TFileStream::CreateAndOpen(groupFile, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);

  const std::u16string targetName = StartsWith(Target, RootFolder) ? Target.substr(RootFolder.size()) : Target;
  for (int32_t i = 0; i < Items->GetCount(); ++i) {
    auto link = MakeRef<TIniFile>();
    link->WriteString(u"", u"item1", targetName);
    WriteLinkFile(RootFolder, RootFolder + Items->GetString(i) + kLinkExt, link.Get());
  }
}

bool TFileLinker::RemoveLink(const std::u16string& name) {
  if (!ValidName()) return false;
  std::u16string n = CanonicalName(name);
  std::u16string full = IsRooted(n) ? n : RootFolder + n;
  if (full == Target) return RemoveTarget();
  if (!StartsWith(full, RootFolder)) return false;
  int32_t index = Items->IndexOf(full.substr(RootFolder.size()));
  return index >= 0 && RemoveItem(index);
}

namespace {

// Removes the folders above path that became empty, never the root or anything above it.
void RemoveEmptyFoldersAbove(const std::u16string& path, const std::u16string& rootFolder) {
  std::u16string folder = ExtractFileDir(path);
  while (StartsWith(folder, rootFolder) && folder.size() >= rootFolder.size() &&
         IncludeTrailingBackslash(folder).size() > rootFolder.size()) {
    std::u16string relative;
    if (!BelowRoot(rootFolder, folder, relative) || !DeleteBeneath(rootFolder, relative, true)) break;
    folder = ExtractFileDir(folder);
  }
}

}  // namespace

bool TFileLinker::RemoveItem(int32_t index) {
  if (ReadOnly || index < 0 || index >= Items->GetCount()) return false;
  const std::u16string linkFile = RootFolder + Items->GetString(index) + kLinkExt;
  DeleteIfExists(RootFolder, linkFile);
  RemoveEmptyFoldersAbove(linkFile, RootFolder);
  Items->Delete(index);
  if (Items->GetCount() > 0) {
    Save();
    return true;
  }
  ReleaseLinkStream();
  DeleteIfExists(RootFolder, Target + kLinkExt);
  // A mirror copy without names left has no reason to stay.
  std::u16string relative = StartsWith(Target, RootFolder) ? Target.substr(RootFolder.size()) : std::u16string();
  size_t slash = relative.find(u'/');
  if (slash != std::u16string::npos && relative.compare(0, slash, u"Mirror") == 0) RemoveTarget();
  return true;
}

bool TFileLinker::RemoveTarget() {
  if (ReadOnly || !ValidName() || Target.empty()) return false;
  const std::u16string old = Target;
  bool result;
  if (Items->GetCount() == 0) {
    ReleaseLinkStream();
    DeleteIfExists(RootFolder, old);
    DeleteIfExists(RootFolder, old + kLinkExt);
    result = true;
  } else {
    const std::u16string first = RootFolder + Items->GetString(0);
    ForceFoldersBeneath(RootFolder, first);
    if (CopyOneFile(old, first, true, true, true) != TFileCopier::cfCopied) return false;
    Items->Delete(0);
    Target = first;
    Save();
    DeleteIfExists(RootFolder, old);
    DeleteIfExists(RootFolder, old + kLinkExt);
    result = false;
  }
  RemoveEmptyFoldersAbove(old, RootFolder);
  return result;
}

// ---- Streams

TVirtualStream* TVirtualStream::OpenFile(const std::u16string& realPath, const std::u16string& folder,
                                         const std::u16string& linkName, bool create) {
  TFileStream* inner = nullptr;
  bool writable = false;
  if (FileExists(realPath)) {
    // A link may lead a reader to another file of the store, never out of it.
    if (!ResolvesInsideRoots(realPath, folder)) return nullptr;
    try {
      inner = TFileStream::CreateAndOpen(realPath, GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    } catch (const EFileError&) {
      return nullptr;
    }
  } else if (create) {
    std::u16string relative;
    if (!BelowRoot(folder, realPath, relative)) RefuseThroughLink(realPath);
    inner = OpenForWritingBeneath(folder, relative, false);
    writable = true;
  } else {
    return nullptr;
  }
  TVirtualStream* stream = Create<TVirtualStream>();
  stream->Inner = inner;
  stream->RealPath = realPath;
  stream->Folder = folder;
  stream->LinkName = linkName;
  stream->Writable = writable;
  return stream;
}

void TVirtualStream::Destroy() {
  TRefObject::Free(Inner);
  Inner = nullptr;
  FRoot = nullptr;
  TStream::Destroy();
}

void TVirtualStream::KeepRootAlive(TRefObject* root) { FRoot = Ref<TRefObject>(root); }

int64_t TVirtualStream::GetPosition() { return Inner ? Inner->GetPosition() : 0; }
void TVirtualStream::SetPosition(int64_t position) {
  if (Inner) Inner->SetPosition(position);
}
int64_t TVirtualStream::GetSize() { return Inner ? Inner->GetSize() : 0; }

void TVirtualStream::SetSize(int64_t size) {
  PrepareWrite();
  if (Inner) Inner->SetSize(size);
}

void TVirtualStream::LoadFromStream(TStream* source) {
  if (source && source->Is<TVirtualStream>()) {
    TVirtualStream* other = static_cast<TVirtualStream*>(source);
    if (other->Inner) source = other->Inner;
  }
  TStream::LoadFromStream(source);
}

void TVirtualStream::Clear() {
  PrepareWrite();
  if (Inner) Inner->Clear();
}

int32_t TVirtualStream::Read(void* buffer, int32_t high, int32_t offset, int32_t count) {
  return Inner ? Inner->Read(buffer, high, offset, count) : 0;
}

int32_t TVirtualStream::Write(const void* buffer, int32_t high, int32_t offset, int32_t count) {
  PrepareWrite();
  return Inner ? Inner->Write(buffer, high, offset, count) : 0;
}

void TVirtualStream::ReplaceInner(TFileStream* inner, const std::u16string& realPath, bool writable) {
  TRefObject::Free(Inner);
  Inner = inner;
  RealPath = realPath;
  Writable = writable;
}

void TVirtualStream::PrepareWrite() {
  if (!FBeforeWriteDone) {
    if (OnBeforeWrite) OnBeforeWrite(this);
    FBeforeWriteDone = true;
  }
  if (Writable || !Inner) return;
  const int64_t position = Inner->GetPosition();
  std::u16string relative;
  if (!BelowRoot(Folder, RealPath, relative)) RefuseThroughLink(RealPath);
  TFileStream* file = OpenForWritingBeneath(Folder, relative, false);
  file->SetPosition(position);
  ReplaceInner(file, RealPath, true);
}

// ---- Module functions

void SetVirtualFileRoots(const TCommaList& folders, int32_t writableIndex) {
  TRefObject::Free(Chain);
  Chain = nullptr;
  TVirtFileSystem** tail = &Chain;
  for (int32_t i = 0; i < folders.Count(); ++i) {
    std::u16string folder = folders.GetText(i);
    // An empty entry would make the file-system root a store.
    if (folder.empty()) continue;
    TVirtFileSystem* root = Create<TVirtFileSystem>(folder, i != writableIndex);
    *tail = root;
    tail = &root->Next;
  }
}

TVirtFileSystem* VirtualFileRoots() { return Chain; }

TVirtFileSystem* FindVirtualRoot(const std::u16string& folder) {
  const std::u16string wanted = FolderForm(folder);
  for (TVirtFileSystem* root = Chain; root; root = root->Next)
    if (root->Folder == wanted) return root;
  return nullptr;
}

// The chain takes names as given: a single leading "\" still means "relative to the root"
// there, which turning the slashes first would lose.
std::u16string ResolveVirtualFileName(const std::u16string& name) {
  if (!Chain) return NormalizeVirtualSlashes(name);
  return Chain->Resolve(ExpandStoreMacro(name));
}

bool VirtualFileExists(const std::u16string& name) {
  std::u16string n = ExpandStoreMacro(name);
  if (Chain && Chain->Exists(n, true)) return true;
  return FileExists(NormalizeVirtualSlashes(n));
}

TVirtualStream* VirtualOpenFile(const std::u16string& name) {
  if (!Chain) return nullptr;
  return Chain->Open(ExpandStoreMacro(name));
}

bool VirtualDeleteFile(const std::u16string& name) {
  if (!Chain) return false;
  return Chain->DeleteFile(name);
}

namespace {

struct TEntry {
  std::u16string Name;
  bool IsFolder;
  bool IsLink;
};

bool CollectEntry(void* context, int32_t, const TFileParams& params, bool&) {
  static_cast<std::vector<TEntry>*>(context)->push_back(
      {params.Name, params.IsFolder, (params.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
  return true;
}

std::vector<TEntry> ListEntries(const std::u16string& folder) {
  std::vector<TEntry> entries;
  try {
    EnumerateFolder(&entries, folder, u"*", CollectEntry);
  } catch (const EFileError&) {
    entries.clear();
  }
  return entries;
}

}  // namespace

namespace {

// The writable root a folder is or lies in, with the folder's name relative to it ("" for
// the root itself); nil when it lies in none.
TVirtFileSystem* WritableRootOf(const std::u16string& dir, std::u16string& relative) {
  for (TVirtFileSystem* root = Chain; root; root = root->Next) {
    if (root->ReadOnly) continue;
    if (IncludeTrailingBackslash(dir) == root->Folder) {
      relative.clear();
      return root;
    }
    if (BelowRoot(root->Folder, dir, relative)) return root;
  }
  return nullptr;
}

}  // namespace

bool VirtualDeleteFolder(const std::u16string& folder) {
  const std::u16string dir = ExcludeTrailingBackslash(NormalizeVirtualSlashes(folder));
  std::u16string relative;
  TVirtFileSystem* root = WritableRootOf(dir, relative);
  if (!root) return false;
  if (!relative.empty()) {
    const TBeneath kind = ProbeBeneath(root->Folder, relative);
    // A folder name that is a link goes as the link; the folder it names is not entered.
    if (kind == TBeneath::Link) return DeleteBeneath(root->Folder, relative);
    if (kind != TBeneath::Folder) return false;
  }
  const std::u16string prefix = relative.empty() ? std::u16string() : relative + u"/";
  // Deleting a shared file passes its content to another name, which may stand in this
  // folder too: list again until nothing more goes.
  size_t before = SIZE_MAX;
  for (int32_t pass = 0; pass < 16; ++pass) {
    std::vector<TEntry> entries = ListEntries(dir);
    if (entries.empty() || entries.size() >= before) break;
    before = entries.size();
    for (const TEntry& e : entries) {
      const std::u16string path = dir + u"/" + e.Name;
      if (e.IsLink) {
        // A symbolic link goes as the link; what it names is never entered.
        DeleteBeneath(root->Folder, prefix + e.Name);
      } else if (e.IsFolder) {
        VirtualDeleteFolder(path);
      } else if (e.Name.size() > kLinkExt.size() &&
                 e.Name.compare(e.Name.size() - kLinkExt.size(), kLinkExt.size(), kLinkExt) == 0) {
        // A shared file's link file goes with its base; a name's link leaves its group.
        const std::u16string base = path.substr(0, path.size() - kLinkExt.size());
        if (FileExists(base)) continue;
        VirtualDeleteFile(base);
        if (FileExists(path)) VirtualDeleteFile(path);
      } else {
        VirtualDeleteFile(path);
      }
    }
  }
  // Passing content on may already have removed the emptied folder.
  if (relative.empty()) return RemoveFolder(dir) || !DirectoryExists(dir);
  return DeleteBeneath(root->Folder, relative, true) || ProbeBeneath(root->Folder, relative) == TBeneath::Missing;
}

std::u16string ExpandStoreMacro(const std::u16string& path) {
  size_t first = path.find(u'%');
  if (first == std::u16string::npos) return path;
  size_t second = path.find(u'%', first + 1);
  if (second == std::u16string::npos) return path;
  std::u16string macro = path.substr(first + 1, second - first - 1);
  size_t third = path.find(u'%', second + 1);
  std::u16string rest =
      path.substr(second + 1, third == std::u16string::npos ? std::u16string::npos : third - second - 1);
  if (!rest.empty()) rest.erase(0, 1);
  if (UnicodeSameText(macro, u"store")) return rest;
  if (UnicodeSameText(macro, u"styles")) return u"Slide Styles/" + rest;
  if (UnicodeSameText(macro, u"effects")) return u"Transitions/" + rest;
  return path;
}

std::u16string NormalizeVirtualSlashes(const std::u16string& path) {
  std::u16string out = path;
  for (char16_t& c : out)
    if (c == u'\\') c = u'/';
  return out;
}

std::u16string ExtractLastPathPart(const std::u16string& path) {
  std::u16string p = path;
  if (!p.empty() && IsPathSeparator(p.back())) p.pop_back();
  size_t i = p.find_last_of(u"\\/");
  return i == std::u16string::npos ? std::u16string() : p.substr(i + 1);
}

void FinalizeVirtFileSystem() {
  TRefObject::Free(Chain);
  Chain = nullptr;
}

}  // namespace qv

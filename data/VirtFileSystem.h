// The virtual file system of the effects and styles store: names relative to a chain of
// root folders, looked up root after root as if the roots were overlaid, new files going
// to the one writable root; several names may share one real file through ".krolnk" link
// files (INI text with "item1", "item2" ... before any section).
//
// Names use "/" (a "\" is accepted and turned; a single leading "\" keeps its meaning of
// "relative to the root"). Names compare exactly, as file names on Linux do. A relative
// name or a link item that would lead out of its root (an absolute path, a ".." part)
// belongs to no root: it is never created, written or deleted through the chain, and link
// chains stop at a path already visited.
//
// Symbolic links inside a root are never followed to create, write or delete: such a
// change refuses with an EFileOpenError, and deleting a link deletes the link itself.
// Reading follows links only while they stay inside the roots.
#pragma once
#include <cstdint>
#include <string>

#include "core/FileStreams.h"
#include "core/RefObject.h"

namespace qv {

class TCommaList;
class TStringList;
class TVirtualStream;

// One root of the chain.
class TVirtFileSystem : public TRefObject {
  QV_CLASS(TVirtFileSystem, TRefObject)
 public:
  TVirtFileSystem(const std::u16string& folder, bool readOnly);
  // Releases the rest of the chain.
  void Destroy() override;

  // The real path of a name: the first root holding it (or a link to it), else the place
  // in the writable root; a name under no root comes back unchanged.
  std::u16string Resolve(const std::u16string& name);
  bool Exists(const std::u16string& name, bool searchFurther);
  // A stream on the name's real file, created in the writable root when no root has it;
  // nil when nothing opens. The caller owns the stream.
  TVirtualStream* Open(const std::u16string& name);
  // Unlinks or deletes the name in every writable root from this one on; true when a root
  // deleted or unlinked something.
  bool DeleteFile(const std::u16string& name);

  // The relative name of a name under this root; false when it is not under it or would
  // leave it.
  bool RelativeName(const std::u16string& name, std::u16string& relative) const;

  std::u16string Folder;  // "/" separators and a trailing "/"
  TVirtFileSystem* Next = nullptr;
  std::u16string MirrorName = u"Mirror";
  bool ReadOnly = false;

 private:
  TVirtualStream* OpenHere(const std::u16string& relative, bool create);
  // Gives a name written through a link a file of its own (see the source).
  void BeforeWrite(TVirtualStream* stream);
  // Gives a name found in this read-only root its own copy in the writable root.
  void GiveOwnCopy(TVirtualStream* stream);
};

// The link group of one name.
class TFileLinker : public TRefObject {
  QV_CLASS(TFileLinker, TRefObject)
 public:
  // name: relative to the root, or absolute under it. Loads at once.
  TFileLinker(const std::u16string& rootFolder, const std::u16string& name, bool readOnly);
  void Destroy() override;

  void Load();
  // Rewrites the target's link file and the link file of every item (nothing when read-only).
  void Save();
  std::u16string TargetPath() const { return Target.empty() ? LinkName : Target; }
  // The name leaves the group; the target's own name passes the content on.
  bool RemoveLink(const std::u16string& name);
  bool RemoveItem(int32_t index);
  // Without items deletes the target (true); with items copies it to the first item,
  // which becomes the target, and deletes the old one (false). False when the copy fails.
  bool RemoveTarget();

  std::u16string LinkName;
  std::u16string Target;
  std::u16string RootFolder;
  TStringList* Items = nullptr;  // names relative to the root
  TFileStream* LinkStream = nullptr;
  bool ReadOnly = false;
  bool Loaded = false;

 private:
  void ReleaseLinkStream();
  bool ValidName() const { return !LinkName.empty(); }
};

// A file stream reached through the virtual file system. Opened for reading, it switches
// to writing on the first change, after OnBeforeWrite.
class TVirtualStream : public TStream {
  QV_CLASS(TVirtualStream, TStream)
 public:
  using TBeforeWrite = TMethod<void(TVirtualStream* stream)>;

  // Opens the file for reading, or creates it (folders first) when it is missing and
  // create is set. Nil when it cannot be opened; file errors of creating pass through.
  static TVirtualStream* OpenFile(const std::u16string& realPath, const std::u16string& folder,
                                  const std::u16string& linkName, bool create);

  void Destroy() override;
  int64_t GetPosition() override;
  void SetPosition(int64_t position) override;
  int64_t GetSize() override;
  // A change like Write: the stream switches to writing first.
  void SetSize(int64_t size) override;
  void LoadFromStream(TStream* source) override;
  void Clear() override;
  int32_t Read(void* buffer, int32_t high, int32_t offset, int32_t count) override;
  int32_t Write(const void* buffer, int32_t high, int32_t offset, int32_t count) override;

  // Puts another open file in place of Inner (the stream takes over the reference).
  void ReplaceInner(TFileStream* inner, const std::u16string& realPath, bool writable);
  // The root that receives OnBeforeWrite lives as long as the stream.
  void KeepRootAlive(TRefObject* root);

  TFileStream* Inner = nullptr;
  std::u16string RealPath;
  std::u16string Folder;
  std::u16string LinkName;
  bool Writable = false;
  TBeforeWrite OnBeforeWrite;

 private:
  void PrepareWrite();
  bool FBeforeWriteDone = false;
  Ref<TRefObject> FRoot;
};

// ---- The module's chain and helpers

// One root per folder of the list, in list order; all read-only but the one at
// writableIndex. Empty entries make no root. Frees the old chain.
void SetVirtualFileRoots(const TCommaList& folders, int32_t writableIndex);
// The head of the chain (nil without one); for tests and diagnostics.
TVirtFileSystem* VirtualFileRoots();
TVirtFileSystem* FindVirtualRoot(const std::u16string& folder);
std::u16string ResolveVirtualFileName(const std::u16string& name);
bool VirtualFileExists(const std::u16string& name);
TVirtualStream* VirtualOpenFile(const std::u16string& name);
bool VirtualDeleteFile(const std::u16string& name);
// Deletes a folder tree below a writable root through the chain; true when the folder
// itself was removed. A folder under no writable root is left alone (false); a folder
// name that is a symbolic link loses the link only.
bool VirtualDeleteFolder(const std::u16string& folder);

// "%store%\x" gives "x", "%styles%\x" gives "Slide Styles/x", "%effects%\x" gives
// "Transitions/x"; other paths come back unchanged.
std::u16string ExpandStoreMacro(const std::u16string& path);
// "\" turned into "/", the separator the program produces.
std::u16string NormalizeVirtualSlashes(const std::u16string& path);
// The part after the last separator (one trailing separator ignored); "" without one.
std::u16string ExtractLastPathPart(const std::u16string& path);

// Frees the chain.
void FinalizeVirtFileSystem();

}  // namespace qv

// Copies a file or a folder tree through its own buffer, keeping attributes and
// times, asking before overwriting, reporting progress and filtering entries; a
// count-only mode adds up the bytes a copy would move. Also two path helpers that
// accept "\" and "/" and a search for the newest sub-folder holding a given file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

class TList;
class TFileInfo;
class TStringList;

class TFileCopier : public TRefObject {
  QV_CLASS(TFileCopier, TRefObject)
 public:
  using TAskOverwrite = TMethod<bool(TFileCopier* copier, const std::u16string& source,
                                     const std::u16string& destination)>;
  using TProgress = TMethod<void(TFileCopier* copier, const std::u16string& source,
                                 const std::u16string& destination, int64_t done, int64_t total, bool& cancel)>;
  using TFilter = TMethod<bool(TFileCopier* copier, const std::u16string& sourceFolder, TFileInfo* entry)>;

  // Result codes of CopyFile.
  enum : int32_t {
    cfCopied = 0,       // copied, or counted in count-only mode
    cfDeclined = 1,     // declined by OnAskOverwrite or cancelled by OnProgress
    cfNoSource = 2,     // the source is missing or is a folder
    cfDestination = 3,  // the destination is a folder, may not be overwritten, or cannot be written
    cfReadFailed = 4,   // reading the source delivered nothing before its end
    cfWriteFailed = 5,  // the destination took fewer bytes, or closing or placing it failed
  };

  TFileCopier();
  void Destroy() override;

  // Copies a folder's contents into destination (created as needed). Symbolic links
  // inside are copied as links and never followed.
  bool CopyFolder(const std::u16string& source, const std::u16string& destination);
  // Both folders with a trailing separator. The entries are appended to entryList and
  // removed again afterwards.
  virtual bool CopyFolderContents(const std::u16string& sourceFolder, const std::u16string& destinationFolder,
                                  TList* entryList);
  // Copies one file. An existing destination is replaced only when the copy is
  // complete (written under a temporary name beside it, then renamed); a failed or
  // cancelled copy leaves it as it was.
  // The copy is created no more open than the source; an existing destination keeps
  // its mode. A destination another process holds exclusively gives cfDestination.
  virtual int32_t CopyFile(const std::u16string& source, const std::u16string& destination);
  // Copies a symbolic link as a link (its text unchanged); false when the destination
  // exists and may not be replaced, or the system refuses.
  bool CopyLink(const std::u16string& source, const std::u16string& destination);

  int32_t BufferSize = 65536;  // used clamped to 16384..16777216
  bool KeepAttributes = true;
  bool KeepTimes = true;
  bool Overwrite = false;
  bool CountOnly = false;
  int32_t FilesCopied = 0;
  int64_t BytesCopied = 0;
  TAskOverwrite OnAskOverwrite;
  TProgress OnProgress;
  TFilter OnFilter;

  const std::vector<uint8_t>& Buffer() const { return FBuffer; }
  TList* EntryList() const { return FEntryList; }

 private:
  std::vector<uint8_t> FBuffer;
  TList* FEntryList = nullptr;
};

int32_t CopyOneFile(const std::u16string& source, const std::u16string& destination, bool keepAttributes,
                    bool keepTimes, bool overwrite);
bool CopyFolderTree(const std::u16string& sourceFolder, const std::u16string& destinationFolder,
                    bool keepAttributes, bool keepTimes, bool overwrite);

// The last component, "\" or "/" separated, ignoring one trailing separator.
std::u16string ExtractPathTail(const std::u16string& path);
// The part before the last separator that stands before the final character.
std::u16string ExtractPathHead(const std::u16string& path, bool includeTrailingSeparator);

// Scans folder's sub-folders in listing order for the newest one holding fileName;
// position receives that sub-folder's index in names (-1 when none or not listed).
// Returns the chosen sub-folder's name ("" when none).
std::u16string FindNewestListedFolder(const std::u16string& folder, const std::u16string& fileName,
                                      TStringList* names, int32_t& position);

}  // namespace qv

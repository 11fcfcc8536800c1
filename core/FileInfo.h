// Directory entries as records and objects, folder listings, file times and
// attributes, and the special folders (mapped onto the XDG folders on Linux).
#pragma once
#include <cstdint>
#include <string>

#include "core/FileAPI.h"
#include "core/FileStreams.h"
#include "core/RefObject.h"
#include "core/SysUtils.h"

namespace qv {

class TList;

// One directory entry. Times are local.
struct TFileParams {
  std::u16string Name;
  // 1-based position of the last "." in Name, or its length + 1.
  int32_t ExtPos = 1;
  std::u16string ShortName;
  uint16_t Attributes = 0;
  bool IsFolder = false;
  int64_t Size = 0;
  // Bytes the file occupies on disk; 0 for a folder.
  int64_t SizeOnDisk = 0;
  TSystemTime Created{};
  TSystemTime LastAccess{};
  TSystemTime LastWrite{};
};

class TFileInfo : public TRefObject {
  QV_CLASS(TFileInfo, TRefObject)
 public:
  TFileParams Params;
  // Entries accepted before this one.
  int32_t Index = 0;
  bool IsFile = false;
  // The extension with its dot ("" when none).
  std::u16string Extension() const;
};

QV_FILE_EXCEPTION(EFolderError, EFileError)
QV_FILE_EXCEPTION(EFolderAccessDenied, EFolderError)
QV_FILE_EXCEPTION(EFolderNotFound, EFolderError)

// UTC file time to local calendar time and back.
TSystemTime FileTimeToLocalSystemTime(TFileTime time);
TFileTime LocalSystemTimeToFileTime(const TSystemTime& time);

// The entry of a file or folder ("." and ".." do not count).
bool FindFileInfo(const std::u16string& path, TFileParams& params);

// Called for each entry; returns true to count it; stop ends the listing at once.
using TEnumerateCallback = bool (*)(void* context, int32_t count, const TFileParams& params, bool& stop);
// Lists folder entries matching mask (Windows wildcards, sorted case-insensitively).
// A missing folder raises EFolderNotFound, a refused one EFolderAccessDenied, other
// failures EFolderError. Without a callback every entry counts.
int32_t EnumerateFolder(void* context, const std::u16string& folder, const std::u16string& mask,
                        TEnumerateCallback callback);
// Adds a new TFileInfo for every entry to the list, which owns them.
int32_t ListFolder(const std::u16string& folder, TList* list);
int32_t ListFolderMask(const std::u16string& folder, const std::u16string& mask, TList* list);

bool GetFileAttributesEx(const std::u16string& path, uint32_t& attributes);
bool SetFileAttributes16(const std::u16string& path, uint16_t attributes);
// The creation time cannot be set on Linux and is ignored.
bool SetFileTimes(const std::u16string& path, const TSystemTime& created, const TSystemTime& lastAccess,
                  const TSystemTime& lastWrite);

// Shell folder identifiers the program asks for.
constexpr int32_t CSIDL_PERSONAL = 5;
constexpr int32_t CSIDL_MYDOCUMENTS = 12;
constexpr int32_t CSIDL_MYMUSIC = 13;
constexpr int32_t CSIDL_MYVIDEO = 14;
constexpr int32_t CSIDL_APPDATA = 26;
constexpr int32_t CSIDL_LOCAL_APPDATA = 28;
constexpr int32_t CSIDL_COMMON_APPDATA = 35;
constexpr int32_t CSIDL_WINDOWS = 36;
constexpr int32_t CSIDL_MYPICTURES = 39;
constexpr int32_t CSIDL_COMMON_DOCUMENTS = 46;

// The XDG folder standing in for a shell folder; "" when there is none (the
// Windows folder, unknown identifiers).
std::u16string GetSpecialFolder(int32_t csidl);
// kind 0 common, 1 local, 2 roaming application data.
std::u16string GetAppDataFolder(int32_t kind, bool trailingBackslash = false);
std::u16string GetDocumentsFolder(bool common, bool trailingBackslash = false);
// kind 1 pictures, 2 music, 3 videos.
std::u16string GetMediaFolder(int32_t kind, bool trailingBackslash = false);
// There is no Windows folder on Linux: always "".
std::u16string GetWindowsFolder(bool trailingBackslash = false);
// $TMPDIR, else /tmp, else the program folder's TEMP (created when missing), else
// the program folder.
std::u16string GetTempFolder(bool trailingBackslash = false);

}  // namespace qv

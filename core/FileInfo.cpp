/*
 * Turns file-system search results into entry records and objects, converts and sets file times,
 * and finds the user's standard folders. Lookups and listings start a FileAPI search and pass
 * results through ParamsOf; a listing then hands each record to a callback, and AddToList is the
 * one that fills a TList. Failed listings raise exceptions chosen by GetLastFileError, while the
 * functions for a single path answer false. The folder functions build on XdgBase and XdgUserDir,
 * which fall back to places below Home().
 */
#include "core/FileInfo.h"

#include <time.h>
#include <unistd.h>

#include <fstream>

#include "core/List.h"
#include "core/Paths.h"
#include "core/UString.h"

namespace qv {

namespace {

// Closes a search handle on every path out.
struct TSearchGuard {
  THandle Handle;
  ~TSearchGuard() {
    if (Handle != INVALID_HANDLE_VALUE) FileAPI->FindClose(Handle);
  }
};

TFileParams ParamsOf(const TWin32FindData& d) {
  TFileParams p;
  p.Name = d.FileName;
  // "a.txt" gets ExtPos 2, and "abc" gets 4, one past its end. ".profile" gets 1, so the whole
  // name counts as extension.
  size_t dot = p.Name.rfind(u'.');
  p.ExtPos = dot == std::u16string::npos ? Length(p.Name) + 1 : static_cast<int32_t>(dot) + 1;
  p.ShortName = d.AlternateFileName.empty() ? d.FileName : d.AlternateFileName;
  // Only the low 16 bits are kept; the folder and reparse-point bits lie within them.
  p.Attributes = static_cast<uint16_t>(d.FileAttributes & 0xFFFF);
  p.IsFolder = d.FileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  p.Size = p.IsFolder ? 0 : d.FileSize;
  p.SizeOnDisk = p.IsFolder ? 0 : d.AllocationSize;
  p.Created = FileTimeToLocalSystemTime(d.CreationTime);
  p.LastAccess = FileTimeToLocalSystemTime(d.LastAccessTime);
  p.LastWrite = FileTimeToLocalSystemTime(d.LastWriteTime);
  return p;
}

// Callback behind ListFolder and ListFolderMask, with the TList as context. It accepts each entry
// and leaves stop alone, so Index runs 0, 1, 2 without gaps within one listing.
bool AddToList(void* context, int32_t count, const TFileParams& params, bool&) {
  TFileInfo* info = Create<TFileInfo>();
  info->Params = params;
  info->Index = count;
  info->IsFile = !params.IsFolder;
  static_cast<TList*>(context)->Add(info);
  return true;
}

std::u16string WithTrailing(const std::u16string& folder, bool trailing) {
  // Empty means that no folder was found and has to stay empty; an added separator would make it
  // look like a path.
  if (folder.empty()) return folder;
  return trailing ? IncludeTrailingBackslash(folder) : ExcludeTrailingBackslash(folder);
}

std::u16string Home() {
  std::u16string home = GetEnvVar(u"HOME");
  return home.empty() ? u"/" : ExcludeTrailingBackslash(home);
}

// An XDG base folder: the variable when it holds an absolute path, else the default
// below the home folder.
std::u16string XdgBase(const char16_t* variable, const char16_t* homeRelative) {
  std::u16string v = GetEnvVar(variable);
  // A relative value is ignored. With HOME at /home/u and no usable variable, ".config" gives
  // /home/u/.config.
  if (!v.empty() && v[0] == u'/') return ExcludeTrailingBackslash(v);
  return Home() + u"/" + homeRelative;
}

// A user folder as xdg-user-dir finds it: user-dirs.dirs, then the environment,
// then the usual folder below home.
std::u16string XdgUserDir(const std::string& key, const char16_t* fallback) {
  std::ifstream in(PathToSystem(XdgBase(u"XDG_CONFIG_HOME", u".config") + u"/user-dirs.dirs"));
  std::string line;
  std::string prefix = "XDG_" + key + "_DIR=";
  // If the file could not be opened, the loop ends at once. Comment lines and other keys fail the
  // prefix test.
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0) continue;
    std::string value = line.substr(start + prefix.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    std::u16string v = UTF8ToUnicode(value);
    // Only a leading $HOME is expanded: "$HOME/Music" becomes the home folder plus "/Music". The
    // first matching line that yields an absolute path wins.
    if (v.compare(0, 5, u"$HOME") == 0) v = Home() + v.substr(5);
    if (!v.empty() && v[0] == u'/') return ExcludeTrailingBackslash(v);
  }
  std::u16string env = GetEnvVar(UTF8ToUnicode("XDG_" + key + "_DIR"));
  if (!env.empty() && env[0] == u'/') return ExcludeTrailingBackslash(env);
  return Home() + u"/" + fallback;
}

}  // namespace

std::u16string TFileInfo::Extension() const {
  // ExtPos is 1-based: for "a.txt" it is 2, and substr(1) gives ".txt".
  if (Params.ExtPos > Length(Params.Name)) return std::u16string();
  return Params.Name.substr(static_cast<size_t>(Params.ExtPos - 1));
}

TSystemTime FileTimeToLocalSystemTime(TFileTime time) {
  int64_t t = time - kUnixEpochAsFileTime;
  int64_t sec = t / 10000000LL;
  int64_t rest = t % 10000000LL;
  // Division rounds toward zero, so a time before 1970 can leave a negative remainder. One tick of
  // 100 ns before the epoch gives sec 0 and rest -1, corrected to sec -1 and rest 9999999, which
  // makes 999 milliseconds.
  if (rest < 0) {
    rest += 10000000LL;
    --sec;
  }
  time_t tt = static_cast<time_t>(sec);
  struct tm tm {};
  localtime_r(&tt, &tm);
  TSystemTime st;
  st.Year = static_cast<uint16_t>(tm.tm_year + 1900);
  st.Month = static_cast<uint16_t>(tm.tm_mon + 1);
  st.DayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  st.Day = static_cast<uint16_t>(tm.tm_mday);
  st.Hour = static_cast<uint16_t>(tm.tm_hour);
  st.Minute = static_cast<uint16_t>(tm.tm_min);
  st.Second = static_cast<uint16_t>(tm.tm_sec);
  // Ticks below a millisecond are dropped, so converting back need not give the exact file time.
  st.Milliseconds = static_cast<uint16_t>(rest / 10000);
  return st;
}

TFileTime LocalSystemTimeToFileTime(const TSystemTime& st) {
  struct tm tm {};
  tm.tm_year = st.Year - 1900;
  tm.tm_mon = st.Month - 1;
  tm.tm_mday = st.Day;
  tm.tm_hour = st.Hour;
  tm.tm_min = st.Minute;
  tm.tm_sec = st.Second;
  // With -1 mktime works out itself whether daylight saving applied on that date. For the hour
  // repeated when clocks go back, the calendar time cannot tell which of the two was meant.
  tm.tm_isdst = -1;
  time_t tt = mktime(&tm);
  // 250 milliseconds add 2500000 ticks. DayOfWeek plays no part.
  return kUnixEpochAsFileTime + static_cast<int64_t>(tt) * 10000000LL + static_cast<int64_t>(st.Milliseconds) * 10000;
}

bool FindFileInfo(const std::u16string& path, TFileParams& params) {
  TWin32FindData d;
  // The path itself is the search pattern. When nothing is found, params is left as it was.
  TSearchGuard search{FileAPI->FindFirstFile(path, d)};
  if (search.Handle == INVALID_HANDLE_VALUE) return false;
  do {
    // In a do-while, continue goes to the condition, so the next entry is still fetched.
    if (d.FileName == u"." || d.FileName == u"..") continue;
    params = ParamsOf(d);
    return true;
  } while (FileAPI->FindNextFile(search.Handle, d));
  return false;
}

int32_t EnumerateFolder(void* context, const std::u16string& folder, const std::u16string& mask,
                        TEnumerateCallback callback) {
  TWin32FindData d;
  TSearchGuard search{FileAPI->FindFirstFile(CombinePath(folder, mask), d)};
  if (search.Handle == INVALID_HANDLE_VALUE) {
    switch (GetLastFileError()) {
      // Nothing matching the mask is an empty listing, not an error.
      case ERROR_FILE_NOT_FOUND:
        return 0;
      case ERROR_PATH_NOT_FOUND:
        throw EFileError::CreateFromLastError<EFolderNotFound>();
      case ERROR_ACCESS_DENIED:
        throw EFileError::CreateFromLastError<EFolderAccessDenied>();
      default:
        throw EFolderError(folder);
    }
  }
  int32_t count = 0;
  bool stop = false;
  do {
    if (d.FileName == u"." || d.FileName == u"..") continue;
    TFileParams params = ParamsOf(d);
    // The count moves on only for accepted entries, so the callback gets the number accepted
    // before. An entry that sets stop is still counted if it was accepted.
    if (!callback || callback(context, count, params, stop)) ++count;
    if (stop) return count;
  } while (FileAPI->FindNextFile(search.Handle, d));
  // FindNextFile answers false both at the end and on failure, and only the error code tells them
  // apart. Entries already handed to the callback stay delivered.
  switch (GetLastFileError()) {
    case ERROR_NO_MORE_FILES:
    case ERROR_SUCCESS:
      break;
    case ERROR_PATH_NOT_FOUND:
      throw EFileError::CreateFromLastError<EFolderNotFound>();
    case ERROR_ACCESS_DENIED:
      throw EFileError::CreateFromLastError<EFolderAccessDenied>();
    default:
      throw EFileError::CreateFromLastError<EFolderError>();
  }
  return count;
}

int32_t ListFolder(const std::u16string& folder, TList* list) { return ListFolderMask(folder, u"*.*", list); }

int32_t ListFolderMask(const std::u16string& folder, const std::u16string& mask, TList* list) {
  // Entries join the list as they are found, so after an exception it may be partly filled and its
  // owner still has to free them.
  return EnumerateFolder(list, folder, mask, AddToList);
}

bool GetFileAttributesEx(const std::u16string& path, uint32_t& attributes) {
  attributes = FileAPI->GetFileAttributes(path);
  // When the direct query fails, the directory entry is tried. If that fails too, attributes still
  // holds INVALID_FILE_ATTRIBUTES, so the result must be tested before any bit.
  if (attributes != INVALID_FILE_ATTRIBUTES) return true;
  TWin32FindData d;
  TSearchGuard search{FileAPI->FindFirstFile(path, d)};
  if (search.Handle == INVALID_HANDLE_VALUE) return false;
  attributes = d.FileAttributes;
  return true;
}

bool SetFileAttributes16(const std::u16string& path, uint16_t attributes) {
  return FileAPI->SetFileAttributes(path, attributes);
}

bool SetFileTimes(const std::u16string& path, const TSystemTime& created, const TSystemTime& lastAccess,
                  const TSystemTime& lastWrite) {
  uint32_t attributes = FileAPI->GetFileAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // The Windows file interface opens a folder as a handle only with this flag.
  uint32_t flags = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FILE_FLAG_BACKUP_SEMANTICS : 0;
  THandle h = FileAPI->CreateFile(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, flags);
  if (h == INVALID_HANDLE_VALUE) return false;
  TFileTime c = LocalSystemTimeToFileTime(created);
  TFileTime a = LocalSystemTimeToFileTime(lastAccess);
  TFileTime w = LocalSystemTimeToFileTime(lastWrite);
  // The result is kept rather than returned at once, so the handle is closed on failure too.
  bool ok = FileAPI->SetFileTime(h, &c, &a, &w);
  FileAPI->CloseHandle(h);
  return ok;
}

std::u16string GetSpecialFolder(int32_t csidl) {
  switch (csidl) {
    case CSIDL_APPDATA:
      return XdgBase(u"XDG_CONFIG_HOME", u".config");
    // Local and common application data lead to the same path here.
    case CSIDL_LOCAL_APPDATA:
    case CSIDL_COMMON_APPDATA:
      return XdgBase(u"XDG_DATA_HOME", u".local/share");
    case CSIDL_PERSONAL:
    case CSIDL_MYDOCUMENTS:
    case CSIDL_COMMON_DOCUMENTS:
      return XdgUserDir("DOCUMENTS", u"Documents");
    case CSIDL_MYPICTURES:
      return XdgUserDir("PICTURES", u"Pictures");
    case CSIDL_MYMUSIC:
      return XdgUserDir("MUSIC", u"Music");
    case CSIDL_MYVIDEO:
      return XdgUserDir("VIDEOS", u"Videos");
    default:
      return std::u16string();
  }
}

std::u16string GetAppDataFolder(int32_t kind, bool trailingBackslash) {
  // A kind other than 0 and 1 is taken as roaming data.
  int32_t csidl = kind == 0 ? CSIDL_COMMON_APPDATA : kind == 1 ? CSIDL_LOCAL_APPDATA : CSIDL_APPDATA;
  std::u16string folder = GetSpecialFolder(csidl);
  if (folder.empty()) folder = GetEnvVar(kind == 1 ? u"%LOCALAPPDATA%" : u"%APPDATA%");
  return WithTrailing(folder, trailingBackslash);
}

std::u16string GetDocumentsFolder(bool common, bool trailingBackslash) {
  // Both identifiers lead to the same DOCUMENTS lookup.
  return WithTrailing(GetSpecialFolder(common ? CSIDL_COMMON_DOCUMENTS : CSIDL_PERSONAL), trailingBackslash);
}

std::u16string GetMediaFolder(int32_t kind, bool trailingBackslash) {
  // An unknown kind becomes -1, skips the lookup and ends up with the documents folder.
  int32_t csidl = kind == 1 ? CSIDL_MYPICTURES : kind == 2 ? CSIDL_MYMUSIC : kind == 3 ? CSIDL_MYVIDEO : -1;
  std::u16string folder = csidl < 0 ? std::u16string() : GetSpecialFolder(csidl);
  if (folder.empty()) folder = GetSpecialFolder(CSIDL_MYDOCUMENTS);
  if (folder.empty()) folder = GetSpecialFolder(CSIDL_LOCAL_APPDATA);
  return WithTrailing(folder, trailingBackslash);
}

std::u16string GetWindowsFolder(bool) { return std::u16string(); }

std::u16string GetTempFolder(bool trailingBackslash) {
  std::u16string folder;
  std::u16string tmpdir = GetEnvVar(u"TMPDIR");
  // A TMPDIR that names no existing folder is passed over.
  if (!tmpdir.empty() && DirectoryExists(tmpdir))
    folder = tmpdir;
  else if (DirectoryExists(u"/tmp"))
    folder = u"/tmp";
  else {
    // TEMP is appended without a separator, so ProgramFolder has to end in one already.
    folder = ProgramFolder + u"TEMP";
    if (!DirectoryExists(folder) && !ForceDirectories(folder)) folder = ProgramFolder;
  }
  return WithTrailing(folder, trailingBackslash);
}

}  // namespace qv

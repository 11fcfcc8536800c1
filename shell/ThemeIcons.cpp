/*
 * Finds icons for paths, file types and stock kinds, and loads them as images. The work has two
 * halves joined by a location string, which is a theme icon name or a file path with an optional
 * ",index": the path and type functions produce it, and LoadIconImage consumes it. Theme names are
 * resolved by TIconThemeLookup, which reads index.theme files on demand and keeps the parsed
 * themes and their search order. Mount table text decides which paths are roots and which drive
 * icon they get. When a theme has nothing for a stock name, an authored icon steps in.
 */
#include "shell/ThemeIcons.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "core/Streams.h"
#include "core/UString.h"
#include "imaging/IcoFile.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"

namespace qv {

namespace {

// stat follows links, so a link to a regular file counts and a dangling one does not.
bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The text files read here (index.theme, .directory, settings.ini, the mount table)
// are small: a longer one is not read at all.
constexpr size_t kMaxTextFile = 8 << 20;

// A regular file's text, or nothing: a FIFO, a device or a socket at the name is
// never waited on nor read, and a file over the limit reads as missing.
std::string ReadText(const std::string& path) {
  // The type is checked before opening, because opening a device can already have effects.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // The name may point to something else by now, so the open does not block on a FIFO, and fstat
  // repeats the check on what was really opened.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxTextFile) {
    // Files of /proc and /sys tell no size: the limit holds for what is read.
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A read error drops the part already read, so callers see a whole file or an empty text.
        if (n < 0) text.clear();
        break;
      }
      // Checked before appending, so the text never grows beyond the limit even if the file grows
      // while it is read.
      if (text.size() + static_cast<size_t>(n) > kMaxTextFile) {
        text.clear();
        break;
      }
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return text;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// Items are trimmed and empty ones dropped: "a, ,b" gives a and b.
std::vector<std::string> SplitList(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(s);
  while (std::getline(in, item, sep)) {
    item = Trim(item);
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// Sections of a desktop-entry style file: section -> key -> value.
using TIniSections = std::map<std::string, std::map<std::string, std::string>>;

// Lines before the first header land in a section with an empty name. Only the first "=" splits,
// so a value may contain more of them, and of repeated keys the last one wins. Lines without "="
// are ignored.
TIniSections ParseIni(const std::string& text) {
  TIniSections out;
  std::string section;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    out[section][Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
  }
  return out;
}

// Digits at the start are enough, so "48px" reads as 48. A missing key, text without a number, a
// negative value or one above 100000 gives the fallback, which also keeps later sums of sizes far
// from overflow.
int32_t ToInt(const std::map<std::string, std::string>& keys, const char* key, int32_t fallback) {
  auto it = keys.find(key);
  if (it == keys.end()) return fallback;
  char* end = nullptr;
  long v = std::strtol(it->second.c_str(), &end, 10);
  if (end == it->second.c_str() || v < 0 || v > 100000) return fallback;
  return int32_t(v);
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The result includes the dot and is lower case: "/a/B.PNG" gives ".png". A dot in a folder name
// does not count, so "/a.d/file" gives an empty string.
std::string ExtensionOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return LowerAscii(path.substr(dot));
}

// The theme names of the stock kinds 1..6, and the authored icons that stand in for them.
const char* const kStockNames[] = {"dialog-error", "dialog-warning", "dialog-question", "dialog-information",
                                   "text-x-generic", "folder"};
// Runs parallel to kStockNames: the same index must mean the same icon in both, since
// AuthoredStandIn pairs them by position.
const char16_t* const kAuthoredNames[] = {u"dlg_error", u"dlg_warning", u"dlg_question",
                                          u"dlg_information", u"file", u"folder"};

const char16_t* AuthoredStandIn(const std::string& name) {
  for (int i = 0; i < 6; ++i)
    if (name == kStockNames[i]) return kAuthoredNames[i];
  return nullptr;
}

bool IsAuthoredName(const std::u16string& name) {
  for (const char16_t* n : kAuthoredNames)
    if (name == n) return true;
  return false;
}

// Splits a location at its last ",": the file and the index (0 without one).
void SplitLocation(const std::u16string& location, std::u16string& file, int32_t& index) {
  index = 0;
  file = location;
  size_t comma = location.rfind(u',');
  if (comma == std::u16string::npos) return;
  const std::string tail = UnicodeToUTF8(location.substr(comma + 1));
  char* end = nullptr;
  long v = std::strtol(tail.c_str(), &end, 10);
  // "app.ico,3" splits into app.ico and 3, while "a,b.png" stays whole, as the text after its
  // comma is no number.
  if (tail.empty() || *end != 0) return;  // not an index: the comma belongs to the file
  file = location.substr(0, comma);
  index = int32_t(v);
}

std::string MountField(const std::string& field) {
  // /proc/self/mounts writes blanks and tabs in paths as octal escapes.
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Three octal digits must follow the backslash: "My\040Disk" becomes "My Disk". Any other
    // backslash is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string oct = field.substr(i + 1, 3);
      if (oct.size() == 3 && std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += char(std::strtol(oct.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

struct TMountEntry {
  std::string Device, Dir, Type;
};

std::vector<TMountEntry> ParseMounts(const std::string& table) {
  std::vector<TMountEntry> out;
  std::istringstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    TMountEntry e;
    // A line with fewer than three fields is skipped. The escapes are decoded only after the
    // split, since a decoded blank would otherwise cut a path in two.
    if (!(fields >> e.Device >> e.Dir >> e.Type)) continue;
    e.Device = MountField(e.Device);
    e.Dir = MountField(e.Dir);
    out.push_back(e);
  }
  return out;
}

std::string StripTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool IsWindowsRoot(const std::u16string& path) {
  // "X:" or "X:\"; "\\server\share" with an optional trailing separator.
  auto sep = [](char16_t c) { return c == u'\\' || c == u'/'; };
  if ((path.size() == 2 || (path.size() == 3 && sep(path[2]))) && path[1] == u':' &&
      ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')))
    return true;
  return IsNetworkShare(path);
}

}  // namespace

// "\\srv\data" and "\\srv\data\" are shares; "\\srv\data\sub" is a folder inside one and is not.
// Only backslashes count here.
bool IsNetworkShare(const std::u16string& path) {
  if (path.size() < 5 || path[0] != u'\\' || path[1] != u'\\') return false;
  size_t server = path.find(u'\\', 2);
  if (server == std::u16string::npos || server == 2) return false;
  size_t share = path.find(u'\\', server + 1);
  if (share == server + 1) return false;
  return share == std::u16string::npos || share == path.size() - 1;
}

// ---- Size matching of the freedesktop icon theme rules (directory Size, Type, Threshold, Min/MaxSize)

bool TIconThemeLookup::TThemeDir::MatchesSize(int32_t size) const {
  switch (Type) {
    case tdFixed: return Size == size;
    case tdScalable: return MinSize <= size && size <= MaxSize;
    default: return Size - Threshold <= size && size <= Size + Threshold;
  }
}

// The distance is 0 wherever MatchesSize holds. Outside, it is measured from the near edge of the
// range: for size 32 with threshold 2, a request for 40 is 6 away.
int32_t TIconThemeLookup::TThemeDir::SizeDistance(int32_t size) const {
  switch (Type) {
    case tdFixed: return std::abs(Size - size);
    case tdScalable:
      if (size < MinSize) return MinSize - size;
      if (size > MaxSize) return size - MaxSize;
      return 0;
    default:
      if (size < Size - Threshold) return Size - Threshold - size;
      if (size > Size + Threshold) return size - Size - Threshold;
      return 0;
  }
}

// ---- The lookup

std::string TIconThemeLookup::DesktopThemeName() {
  // GSettings only when its schema is installed: asking for a missing schema aborts.
  if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
    if (GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)) {
      // A missing key aborts the program just as a missing schema does, so it is tested as well.
      const bool hasKey = g_settings_schema_has_key(schema, "icon-theme");
      g_settings_schema_unref(schema);
      if (hasKey) {
        GSettings* settings = g_settings_new("org.gnome.desktop.interface");
        gchar* name = g_settings_get_string(settings, "icon-theme");
        std::string result = name ? name : "";
        g_free(name);
        g_object_unref(settings);
        // An empty setting falls through to the GTK settings file below.
        if (!result.empty()) return result;
      }
    }
  }
  // Without XDG_CONFIG_HOME and HOME there is no place to look, and the theme name stays empty;
  // LoadTheme then finds no theme for it.
  std::string config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) config = x;
  else if (const char* h = std::getenv("HOME"); h && *h) config = std::string(h) + "/.config";
  if (config.empty()) return {};
  auto ini = ParseIni(ReadText(config + "/gtk-3.0/settings.ini"));
  auto it = ini["Settings"].find("gtk-icon-theme-name");
  return it == ini["Settings"].end() ? std::string() : it->second;
}

// The order of BaseDirs is the order of preference: the user's own folders come before the
// system's, so a user's copy of an icon wins.
TIconThemeLookup TIconThemeLookup::FromEnvironment() {
  TIconThemeLookup lookup;
  const char* home = std::getenv("HOME");
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) lookup.BaseDirs.push_back(std::string(x) + "/icons");
  else if (home && *home) lookup.BaseDirs.push_back(std::string(home) + "/.local/share/icons");
  if (home && *home) lookup.BaseDirs.push_back(std::string(home) + "/.icons");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  for (const std::string& d : SplitList(dirs && *dirs ? dirs : "/usr/local/share:/usr/share", ':'))
    lookup.BaseDirs.push_back(d + "/icons");
  // This folder is known for loose icons, which the last pass of FindIcon looks for.
  lookup.BaseDirs.push_back("/usr/share/pixmaps");
  lookup.UserTheme = DesktopThemeName();
  return lookup;
}

// Names that could lead out of the base folders are refused. Both outcomes are remembered, so a
// theme installed after the first request is not noticed by this lookup.
TIconThemeLookup::TTheme* TIconThemeLookup::LoadTheme(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return nullptr;
  if (auto it = FThemes.find(name); it != FThemes.end()) return &it->second;
  if (FMissingThemes.count(name)) return nullptr;
  TTheme theme;
  theme.Name = name;
  std::string indexText;
  // One theme may be spread over several base folders. All its roots are kept for the icon search,
  // but the first index text that is not empty describes the theme.
  for (const std::string& base : BaseDirs) {
    const std::string root = base + "/" + name;
    if (!DirExists(root)) continue;
    theme.Roots.push_back(root);
    if (indexText.empty()) indexText = ReadText(root + "/index.theme");
  }
  if (theme.Roots.empty() || indexText.empty()) {
    FMissingThemes[name] = true;
    return nullptr;
  }
  TIniSections ini = ParseIni(indexText);
  auto& head = ini["Icon Theme"];
  theme.Inherits = SplitList(head["Inherits"], ',');
  for (const std::string& dirName : SplitList(head["Directories"], ',')) {
    auto section = ini.find(dirName);
    // A folder that is listed but has no section of its own, or no positive size, cannot be
    // matched to a request and is left out.
    if (section == ini.end()) continue;
    const auto& keys = section->second;
    TThemeDir dir;
    dir.Path = dirName;
    dir.Size = ToInt(keys, "Size", 0);
    if (dir.Size <= 0) continue;
    dir.Scale = ToInt(keys, "Scale", 1);
    // Both bounds default to Size, so a scalable folder that names neither takes just that one
    // size.
    dir.MinSize = ToInt(keys, "MinSize", dir.Size);
    dir.MaxSize = ToInt(keys, "MaxSize", dir.Size);
    dir.Threshold = ToInt(keys, "Threshold", 2);
    auto type = keys.find("Type");
    const std::string t = type == keys.end() ? "Threshold" : type->second;
    // Threshold is the default for a missing type and also for an unknown one.
    dir.Type = t == "Fixed" ? TThemeDir::tdFixed : t == "Scalable" ? TThemeDir::tdScalable : TThemeDir::tdThreshold;
    if (dir.Scale != 1) continue;  // the program draws at scale 1 and sizes icons itself
    theme.Dirs.push_back(dir);
  }
  return &FThemes.emplace(name, std::move(theme)).first->second;
}

// The user's theme comes first, then its parents depth first, then Adwaita and hicolor. The list
// is built once, so a change of UserTheme or BaseDirs afterwards does not alter it.
std::vector<std::string> TIconThemeLookup::ThemeOrder() {
  if (FOrderBuilt) return FOrder;
  FOrderBuilt = true;
  // A lambda has no name for itself inside its body, so it gets itself as an argument in order to
  // recurse.
  auto add = [this](auto& self, const std::string& name, int depth) -> void {
    // Themes that inherit from each other would recurse without end; a name already in the list
    // stops that, and the depth limit bounds long chains.
    if (depth > 16 || std::find(FOrder.begin(), FOrder.end(), name) != FOrder.end()) return;
    TTheme* theme = LoadTheme(name);
    if (!theme) return;
    FOrder.push_back(name);
    // A parent named hicolor is passed over, because the last call adds it; entered here, it would
    // come before other parents and Adwaita.
    for (const std::string& parent : theme->Inherits)
      if (parent != "hicolor") self(self, parent, depth + 1);
  };
  add(add, UserTheme, 0);
  add(add, "Adwaita", 0);
  add(add, "hicolor", 0);
  return FOrder;
}

// The first file in a folder that matches the size ends the search. Until then the nearest one is
// remembered, so an icon present only in other sizes is still found. Empty means the theme lacks
// the name.
std::string TIconThemeLookup::FindInTheme(TTheme& theme, const std::string& name, int32_t size) {
  std::string closest;
  int32_t best = INT32_MAX;
  for (const TThemeDir& dir : theme.Dirs) {
    for (const std::string& root : theme.Roots) {
      for (const std::string& ext : Extensions) {
        const std::string file = root + "/" + dir.Path + "/" + name + ext;
        if (!FileExists(file)) continue;
        if (dir.MatchesSize(size)) return file;
        const int32_t d = dir.SizeDistance(size);
        // Of two equally distant sizes the larger one scales down more cleanly.
        if (d < best) {
          best = d;
          closest = file;
        }
      }
    }
  }
  return closest;
}

// Names form the outer loop: the first name found in any theme, even hicolor, beats the second
// name in the user's own theme. Callers therefore put the most fitting name first.
std::string TIconThemeLookup::FindIcon(const std::vector<std::string>& names, int32_t size) {
  const std::vector<std::string> order = ThemeOrder();
  for (const std::string& name : names) {
    if (name.empty() || name.find('/') != std::string::npos) continue;
    for (const std::string& themeName : order) {
      TTheme* theme = LoadTheme(themeName);
      if (!theme) continue;
      std::string file = FindInTheme(*theme, name, size);
      if (!file.empty()) return file;
    }
  }
  // Loose files are tried only after all names failed in all themes, and here size plays no part.
  for (const std::string& name : names) {
    if (name.empty() || name.find('/') != std::string::npos) continue;
    for (const std::string& base : BaseDirs)
      for (const std::string& ext : Extensions)
        if (FileExists(base + "/" + name + ext)) return base + "/" + name + ext;
  }
  return {};
}

// ---- Drives and types

bool IsRootPath(const std::string& mountTable, const std::u16string& path) {
  if (IsWindowsRoot(path)) return true;
  if (path.empty() || path[0] != u'/') return false;
  // Trailing slashes are removed on both sides, so "/mnt/usb/" matches a mount at "/mnt/usb".
  const std::string p = StripTrailingSlashes(UnicodeToUTF8(path));
  if (p == "/") return true;
  for (const TMountEntry& e : ParseMounts(mountTable))
    if (StripTrailingSlashes(e.Dir) == p) return true;
  return false;
}

// Finds the mount that holds the path, then decides from special to general: network file systems,
// optical discs, the usual places for removable media, the block device, and finally a plain hard
// disk.
std::string DriveIconName(const std::string& mountTable, const std::string& mountPoint) {
  const std::string p = StripTrailingSlashes(mountPoint);
  const TMountEntry* found = nullptr;
  size_t foundLen = 0;
  // Kept in a variable because "found" points into it until the end of the function.
  std::vector<TMountEntry> mounts = ParseMounts(mountTable);
  for (const TMountEntry& e : mounts) {
    const std::string dir = StripTrailingSlashes(e.Dir);
    // The character after the prefix must be a slash, or "/media/ab" would count as lying in
    // "/media/a".
    const bool holds = dir == "/" || p == dir || (p.size() > dir.size() && p.compare(0, dir.size(), dir) == 0 && p[dir.size()] == '/');
    // The longest mount point wins: for "/mnt/usb/x", "/mnt/usb" with 8 characters beats "/" with
    // 1.
    if (holds && dir.size() >= foundLen) {  // the last of equal mounts is the one seen
      found = &e;
      foundLen = dir.size();
    }
  }
  if (!found) return "drive-harddisk";
  const std::string type = found->Type;
  static const char* const kNetwork[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "sshfs",
                                         "9p", "afs", "ncpfs", "fuse.rclone", "davfs", "fuse.davfs2"};
  for (const char* n : kNetwork)
    if (type == n) return "network-server";
  if (type == "iso9660" || type == "udf" || found->Device.rfind("/dev/sr", 0) == 0) return "drive-optical";
  const std::string dir = StripTrailingSlashes(found->Dir);
  if (dir.rfind("/media/", 0) == 0 || dir.rfind("/run/media/", 0) == 0) return "drive-removable-media";
  if (found->Device.rfind("/dev/", 0) == 0) {
    // The block device's own flag; a partition's flag sits on its disk.
    std::string dev = found->Device.substr(5);
    // Cuts the partition number off step by step: sda12 tries sda12, sda1 and sda. For nvme0n1p2,
    // the "p" goes together with the digit, which leaves nvme0n1. Three tries cover numbers of up
    // to two digits.
    for (int strip = 0; strip < 3 && !dev.empty(); ++strip) {
      const std::string flag = Trim(ReadText("/sys/block/" + dev + "/removable"));
      if (!flag.empty()) return flag == "1" ? "drive-removable-media" : "drive-harddisk";
      dev.pop_back();
      if (!dev.empty() && dev.back() == 'p') dev.pop_back();
    }
  }
  return "drive-harddisk";
}

// The guess works on file names, so one is made up: "png" and ".png" both become "file.png". An
// empty extension or one with a slash gives no names.
std::vector<std::string> FileTypeIconNames(const std::u16string& extension) {
  std::vector<std::string> out;
  std::string ext = UnicodeToUTF8(extension);
  if (ext.empty() || ext.find('/') != std::string::npos) return out;
  if (ext[0] != '.') ext = "." + ext;
  const std::string name = "file" + ext;
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  if (!type) return out;
  // An unknown type adds no names, which leaves the choice of a general icon to the caller.
  if (!g_content_type_is_unknown(type)) {
    if (GIcon* icon = g_content_type_get_icon(type)) {
      if (G_IS_THEMED_ICON(icon))
        for (const gchar* const* n = g_themed_icon_get_names(G_THEMED_ICON(icon)); n && *n; ++n) out.push_back(*n);
      g_object_unref(icon);
    }
  }
  g_free(type);
  return out;
}

// ---- The provider

TThemeIconUtils::TThemeIconUtils() : Lookup(TIconThemeLookup::FromEnvironment()) {}

TThemeIconUtils::TThemeIconUtils(TIconThemeLookup lookup) : Lookup(std::move(lookup)) {}

// A MountTable that is set replaces the system's. Otherwise the table is read anew on each call,
// so drives mounted meanwhile are seen.
std::string TThemeIconUtils::Mounts() { return MountTable.empty() ? ReadText("/proc/self/mounts") : MountTable; }

// Kinds start at 1 and the array at 0. Kind 0 and kinds above 6 give an empty location, for which
// LoadIconImage returns no image.
std::u16string TThemeIconUtils::StockIconLocation(uint8_t kind) {
  if (kind < 1 || kind > 6) return {};
  return UTF8ToUnicode(kStockNames[kind - 1]);
}

// Checks roots first, then folders, then files that serve as their own icon, and last the type. A
// path that does not exist still gets an icon, from its extension.
std::u16string TThemeIconUtils::PathIconLocation(const std::u16string& path) {
  const std::string mounts = Mounts();
  if (IsRootPath(mounts, path)) {
    if (IsNetworkShare(path)) return u"network-server";
    // Shares are already handled, so a root without a leading slash is a drive letter, which the
    // mount table knows nothing about.
    if (path[0] != u'/') return u"drive-harddisk";
    return UTF8ToUnicode(DriveIconName(mounts, UnicodeToUTF8(path)));
  }
  const std::string p = UnicodeToUTF8(path);
  if (DirExists(p)) {
    std::u16string location;
    // The two functions call each other for opposite cases: this one passes on only paths that are
    // not roots, and FolderIconLocation passes back only roots. Changing one test alone could make
    // them recurse without end.
    FolderIconLocation(path, location);
    return location;
  }
  const std::string ext = ExtensionOf(p);
  if (ext == ".ico" || ext == ".cur") {
    if (FileExists(p)) return path;
  } else if (FileExists(p) && ext != ".svg" && p.find(',') == std::string::npos) {
    // A picture shows itself; anything else its type's icon.
    std::vector<std::string> names = FileTypeIconNames(UTF8ToUnicode(ext));
    // The first name decides whether it is a picture. A path with a comma does not get this far,
    // because SplitLocation could take the text after the comma for an index.
    if (!names.empty() && names[0].rfind("image-", 0) == 0) return path;
  }
  return FileTypeIconLocation(UTF8ToUnicode(ext));
}

// The answer is true in every case, as "folder" is set before the folder's own settings are looked
// at.
bool TThemeIconUtils::FolderIconLocation(const std::u16string& path, std::u16string& location) {
  const std::string mounts = Mounts();
  if (IsRootPath(mounts, path)) {
    location = PathIconLocation(path);
    return true;
  }
  location = u"folder";
  // The folder's own icon, as the desktop's folder settings (".directory") name it.
  auto ini = ParseIni(ReadText(StripTrailingSlashes(UnicodeToUTF8(path)) + "/.directory"));
  // The value is either an absolute file path or a theme icon name. If that file or name cannot be
  // found, the location stays "folder" rather than pointing to nothing.
  const std::string icon = ini["Desktop Entry"]["Icon"];
  if (!icon.empty()) {
    if (icon[0] == '/') {
      if (FileExists(icon)) location = UTF8ToUnicode(icon);
    } else if (Lookup.HasIcon(icon)) {
      location = UTF8ToUnicode(icon);
    }
  }
  return true;
}

// A root gets its icon but an empty name, and so does a folder whose .directory file has no Name.
std::u16string TThemeIconUtils::FolderNameAndIcon(const std::u16string& path, std::u16string& location) {
  FolderIconLocation(path, location);
  if (IsRootPath(Mounts(), path)) return {};
  auto ini = ParseIni(ReadText(StripTrailingSlashes(UnicodeToUTF8(path)) + "/.directory"));
  return UTF8ToUnicode(ini["Desktop Entry"]["Name"]);
}

// The type's names are tried in GIO's order, and the first one the lookup has is taken. The two
// Windows program extensions are answered before any guess, in upper or lower case.
std::u16string TThemeIconUtils::FileTypeIconLocation(const std::u16string& extension) {
  const std::string ext = LowerAscii(UnicodeToUTF8(extension));
  if (ext == ".exe" || ext == ".scr") return u"application-x-executable";
  for (const std::string& name : FileTypeIconNames(extension))
    if (Lookup.HasIcon(name)) return UTF8ToUnicode(name);
  return u"text-x-generic";
}

TImage* RenderSvgIcon(const std::string& path, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || width > kMaxSvgIconSide || height > kMaxSvgIconSide || !pfA8R8G8B8) return nullptr;
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_file(path.c_str(), &error);
  if (!handle) {
    if (error) g_error_free(error);
    return nullptr;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  // The document fitted into the whole square, its aspect kept, as icon themes draw them.
  const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
  // cairo_create reports failure through its status and not with null, so the status is asked
  // before drawing. This also covers a surface that could not be made.
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS && rsvg_handle_render_document(handle, cr, &viewport, &error);
  if (error) g_error_free(error);
  cairo_destroy(cr);
  g_object_unref(handle);
  TImage* image = nullptr;
  if (drawn) {
    // Cairo may still hold back drawing; the flush must come before the pixels are read directly.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    auto* bitmap = Create<TDirectBitmap>(width, height, pfA8R8G8B8);
    for (int32_t y = 0; y < height; ++y) {
      // The stride counts bytes, so the row is found in the byte pointer before the cast to 32-bit
      // pixels.
      const auto* from = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
      auto* to = reinterpret_cast<uint32_t*>(bitmap->RowBytes(y));
      // Cairo's pixels are premultiplied; the bitmap's are not.
      for (int32_t x = 0; x < width; ++x) {
        const uint32_t p = from[x];
        const uint32_t a = p >> 24;
        // A fully transparent pixel has no colour to recover, and dividing by its alpha would be a
        // division by zero.
        if (a == 0) {
          to[x] = 0;
          continue;
        }
        // Adding half of the alpha rounds to the nearest value: with alpha 128, a stored 64
        // becomes (64 * 255 + 64) / 128 = 128. The cap keeps a channel from spilling into its
        // neighbour.
        auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
        to[x] = (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
      }
    }
    image = ImageFromBitmap(bitmap, true, UTF8ToUnicode(path));
  }
  cairo_surface_destroy(surface);
  return image;
}

// A location without a slash is a theme name and goes through the lookup; one with a slash is a
// file, loaded according to its extension. Authored names that are not also stock names skip the
// theme. Null means that no icon is to be had.
TImage* TThemeIconUtils::LoadIconImage(const std::u16string& location, int32_t width, int32_t height) {
  std::u16string file;
  int32_t index = 0;
  SplitLocation(location, file, index);
  if (file.empty()) return nullptr;
  // "folder" names both an authored icon and the theme's: the theme's comes first.
  if (IsAuthoredName(file) && !AuthoredStandIn(UnicodeToUTF8(file))) return TDefIconUtils::LoadIcon(file, width, height);
  // Theme icons are square, so the longer side is what is asked for: 32 by 16 looks for 32. The
  // lower bound of 1 keeps a zero size from reaching the lookup.
  const int32_t size = std::max(std::max(width, height), 1);
  try {
    if (file.find(u'/') == std::u16string::npos) {
      const std::string name = UnicodeToUTF8(file);
      const std::string path = Lookup.FindIcon({name}, size);
      if (!path.empty()) {
        TImage* image = ExtensionOf(path) == ".svg" ? RenderSvgIcon(path, size, size)
                                                    : LoadImageFromPath(UTF8ToUnicode(path));
        if (image) return image;
      }
      const char16_t* standIn = AuthoredStandIn(name);
      // The base class is named on purpose: this class's own LoadIcon leads back to LoadIconImage
      // and would recurse.
      return standIn ? TDefIconUtils::LoadIcon(standIn, width, height) : nullptr;
    }
    const std::string ext = ExtensionOf(UnicodeToUTF8(file));
    if (ext == ".ico" || ext == ".cur") {
      TStream* stream = OpenReadStreamHook ? OpenReadStreamHook(file) : nullptr;
      if (!stream) return nullptr;
      // The reference frees the icon file on each way out, also when reading an image throws.
      auto ico = Ref<TIcoFile>::Adopt(Create<TIcoFile>(stream, true, file));
      // Index 0 is also what a location without an index gives, so it means a free choice by size,
      // as does an index beyond the count.
      if (index > 0 && index < ico->Count) return ico->LoadImage(index);
      return ico->ChooseImage(width, height, true);
    }
    if (ext == ".svg") return RenderSvgIcon(UnicodeToUTF8(file), size, size);
    return LoadImageFromPath(file);
  } catch (const std::exception&) {
    return nullptr;  // a broken icon file shows no icon
  }
}

void TThemeIconUtils::GetStockIconName(std::u16string& name, uint8_t kind) { name = StockIconLocation(kind); }

void TThemeIconUtils::GetFileIconName(std::u16string& name, const std::u16string& path) { name = PathIconLocation(path); }

// An empty path counts as a folder, and the answer is true for each path, since PathIconLocation
// falls back to a general icon.
bool TThemeIconUtils::GetIconLocation(const std::u16string& path, std::u16string& location) {
  location = path.empty() ? std::u16string(u"folder") : PathIconLocation(path);
  return true;
}

bool TThemeIconUtils::GetIconLocationEx(const std::u16string& path, std::u16string& location, std::u16string& second) {
  second.clear();
  return GetIconLocation(path, location);
}

void TThemeIconUtils::GetDefaultFileIconName(std::u16string& name) { name = u"text-x-generic"; }

TImage* TThemeIconUtils::LoadIcon(const std::u16string& name, int32_t width, int32_t height) {
  return LoadIconImage(name, width, height);
}

// Creating the object reads the environment and the desktop's theme name once; a theme changed
// later is not picked up by it.
void InitThemeIcons() { SetIconUtils(Create<TThemeIconUtils>()); }

}  // namespace qv

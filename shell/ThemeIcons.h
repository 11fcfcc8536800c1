// The desktop's icons: an icon provider that answers from the freedesktop icon theme
// (the user's theme, then Adwaita, then hicolor), with the program's own authored icons
// as the fallback for the stock kinds.
//
// Locations are texts of file "," index. A file part without a "/" is an icon name of
// the theme ("dialog-error", "video-x-generic"); a file part with one is a file: an
// ".ico"/".cur" file gives its best-fitting entry, any other picture itself.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "imaging/IconUtils.h"

namespace qv {

// The freedesktop icon theme lookup (themes, their index.theme folders and sizes) over a list of base folders.
class TIconThemeLookup {
 public:
  struct TThemeDir {
    std::string Path;  // relative to the theme folder, e.g. "48x48/legacy"
    int32_t Size = 0;
    int32_t MinSize = 0;
    int32_t MaxSize = 0;
    int32_t Threshold = 2;
    int32_t Scale = 1;
    enum { tdFixed, tdScalable, tdThreshold } Type = tdThreshold;
    bool MatchesSize(int32_t size) const;
    int32_t SizeDistance(int32_t size) const;
  };
  struct TTheme {
    std::string Name;
    std::vector<std::string> Roots;  // the theme's folder under each base folder that has it
    std::vector<std::string> Inherits;
    std::vector<TThemeDir> Dirs;
  };

  // Base folders in order ($XDG_DATA_HOME/icons, ~/.icons, $XDG_DATA_DIRS/icons, then
  // /usr/share/pixmaps for unthemed icons), and the user's theme from the desktop
  // settings (GSettings, else GTK's settings.ini; empty when neither names one).
  static TIconThemeLookup FromEnvironment();
  static std::string DesktopThemeName();

  std::vector<std::string> BaseDirs;
  std::string UserTheme;
  // File extensions that can be loaded, in order of preference: a picture drawn for the
  // size before one drawn to be scaled.
  std::vector<std::string> Extensions{".png", ".svg"};

  // The theme chain: the user's theme and what it inherits, then Adwaita, then hicolor,
  // each once, only themes that exist under a base folder.
  std::vector<std::string> ThemeOrder();
  // The file of the first name in the list that a theme of the chain (or a base folder
  // directly) has, at the size nearest to size; empty when none has it.
  std::string FindIcon(const std::vector<std::string>& names, int32_t size);
  bool HasIcon(const std::string& name) { return !FindIcon({name}, 48).empty(); }

 private:
  TTheme* LoadTheme(const std::string& name);
  std::string FindInTheme(TTheme& theme, const std::string& name, int32_t size);
  std::map<std::string, TTheme> FThemes;
  std::map<std::string, bool> FMissingThemes;
  std::vector<std::string> FOrder;
  bool FOrderBuilt = false;
};

// The icon name of a mount point, or of the mount that holds a path, from a mount table
// in the format of /proc/self/mounts: "drive-harddisk", "drive-removable-media",
// "drive-optical" or "network-server".
std::string DriveIconName(const std::string& mountTable, const std::string& mountPoint);
// Whether the path names a root: "/", a mount point of the table, a drive "X:" ("X:\")
// or a network share "\\server\share".
bool IsRootPath(const std::string& mountTable, const std::u16string& path);
// "\\server\share", with or without a trailing "\".
bool IsNetworkShare(const std::u16string& path);
// The icon names GIO gives for a file name's type by its extension, most specific first;
// empty for a type it does not know.
std::vector<std::string> FileTypeIconNames(const std::u16string& extension);

// The largest side an SVG icon is drawn at.
constexpr int32_t kMaxSvgIconSide = 1024;
// An SVG file drawn at width x height (the document fitted in, its aspect kept) as a
// 32-bit picture with alpha; nil for a file that is no readable SVG or a size out of
// 1 to kMaxSvgIconSide.
TImage* RenderSvgIcon(const std::string& path, int32_t width, int32_t height);

class TThemeIconUtils : public TDefIconUtils {
  QV_CLASS(TThemeIconUtils, TDefIconUtils)
 public:
  TThemeIconUtils();
  explicit TThemeIconUtils(TIconThemeLookup lookup);

  // The six stock kinds give the theme's names; other kinds an empty text.
  std::u16string StockIconLocation(uint8_t kind);
  std::u16string PathIconLocation(const std::u16string& path);
  bool FolderIconLocation(const std::u16string& path, std::u16string& location);
  // The folder's own display name from its ".directory" settings; empty when none.
  std::u16string FolderNameAndIcon(const std::u16string& path, std::u16string& location);
  std::u16string FileTypeIconLocation(const std::u16string& extension);
  // An image (the caller's reference) or nil.
  TImage* LoadIconImage(const std::u16string& location, int32_t width, int32_t height);

  void GetStockIconName(std::u16string& name, uint8_t kind) override;
  void GetFileIconName(std::u16string& name, const std::u16string& path) override;
  bool GetIconLocation(const std::u16string& path, std::u16string& location) override;
  bool GetIconLocationEx(const std::u16string& path, std::u16string& location, std::u16string& second) override;
  void GetDefaultFileIconName(std::u16string& name) override;
  TImage* LoadIcon(const std::u16string& name, int32_t width, int32_t height) override;

  TIconThemeLookup Lookup;
  // The mount table read for drives; empty means /proc/self/mounts (tests set their own).
  std::string MountTable;

 private:
  std::string Mounts();
};

// Installs a TThemeIconUtils as the global icon provider.
void InitThemeIcons();

}  // namespace qv

/*
 * Builds a list of programs that can open a set of files, and starts the chosen one. CreateFor
 * checks the folder and names and stores full paths; QueryContextMenu turns their types into
 * Entries; InvokeCommand picks an entry by its 1-based place, so a query has to come first. A
 * program entry goes through ExpandDesktopExec, which makes argument vectors, and the closing
 * entry goes to RevealInFileManager. Both hand their vectors to ShellLaunchHook, which can be
 * replaced, so launching is kept in one place.
 */
#include "shell/ShellMenu.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "core/Process.h"
#include "core/UString.h"

namespace qv {

namespace {

// An empty vector counts as a failed start; otherwise only an answer of 0 from RunProgramArgs
// counts as success.
bool DefaultLaunch(const std::vector<std::string>& argv) {
  std::vector<std::u16string> args;
  for (const std::string& a : argv) args.push_back(UTF8ToUnicode(a));
  return !args.empty() && RunProgramArgs(args, false) == 0;
}

// GLib refuses a path that is not absolute and returns null, which becomes an empty string here.
std::string FileUri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// stat follows links, so a link to a folder has the folder type. Any other type is guessed from
// the name alone: no data is passed, so the file is not opened.
std::string TypeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "inode/directory";
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  std::string out = type ? type : "application/octet-stream";
  g_free(type);
  return out;
}

// The subtype test lets an application that lists text/plain also take a more special text type.
// An application without a list of types supports nothing.
bool AppSupports(GAppInfo* app, const std::string& type) {
  GDesktopAppInfo* desktop = G_IS_DESKTOP_APP_INFO(app) ? G_DESKTOP_APP_INFO(app) : nullptr;
  if (!desktop) return false;
  const char* const* types = g_app_info_get_supported_types(app);
  for (const char* const* t = types; t && *t; ++t)
    if (g_content_type_is_a(type.c_str(), *t)) return true;
  return false;
}

}  // namespace

TShellLaunchHook ShellLaunchHook = DefaultLaunch;

// Backslashes in the folder become slashes and trailing slashes go, though "/" itself stays. A
// relative folder is refused, because the stored paths must hold whatever the working directory
// is.
TShellMenu* TShellMenu::CreateFor(const std::u16string& folder, const std::vector<std::u16string>& names) {
  std::string dir = UnicodeToUTF8(folder);
  for (char& c : dir)
    if (c == '\\') c = '/';
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  struct stat st;
  if (dir.empty() || dir[0] != '/' || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  std::vector<std::string> children;
  for (const std::u16string& name : names) {
    const std::string n = UnicodeToUTF8(name);
    // A name is one entry of the folder: no separators, no way up.
    if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos || n.find('\\') != std::string::npos)
      continue;
    // With the root as folder, "etc" becomes "/etc" and not "//etc".
    const std::string path = (dir == "/" ? "" : dir) + "/" + n;
    // lstat looks at the entry itself, so a link whose target is gone still counts as a child.
    if (lstat(path.c_str(), &st) == 0) children.push_back(path);
  }
  if (children.empty()) return nullptr;
  auto* menu = Create<TShellMenu>();
  menu->Folder = dir;
  menu->Children = std::move(children);
  return menu;
}

// Needs at least one child, since the first type is read without a check; CreateFor returns no
// menu without one. Each call starts the list afresh, so offsets from an earlier query may no
// longer fit.
int32_t TShellMenu::QueryContextMenu() {
  ++QueryCount;
  Entries.clear();
  std::vector<std::string> types;
  for (const std::string& child : Children) {
    const std::string t = TypeOf(child);
    if (std::find(types.begin(), types.end(), t) == types.end()) types.push_back(t);
  }
  // The first file's applications (its default first), kept when they take every type.
  std::vector<std::string> seen;
  // GIO's associations (the desktop's defaults and its desktop-file cache) come first;
  // then every other application whose own entry names the types, which a cache that
  // was not brought up to date misses.
  GList* apps = g_app_info_get_all_for_type(types[0].c_str());
  GList* all = g_app_info_get_all();
  for (GList* list : {apps, all}) {
    for (GList* l = list; l; l = l->next) {
      GAppInfo* app = G_APP_INFO(l->data);
      if (!G_IS_DESKTOP_APP_INFO(app) || !g_app_info_should_show(app)) continue;
      bool every = true;
      // Applications in the first list are already associated with type 0, so their check starts
      // at type 1; the full list is checked from type 0. For a PNG and a text file, an associated
      // image viewer is only asked about text.
      for (size_t i = list == apps ? 1 : 0; i < types.size() && every; ++i) every = AppSupports(app, types[i]);
      if (!every) continue;
      const char* id = g_app_info_get_id(app);
      // An application found in both lists keeps its earlier place and appears once.
      if (!id || std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      GDesktopAppInfo* desktop = G_DESKTOP_APP_INFO(app);
      gchar* exec = g_desktop_app_info_get_string(desktop, "Exec");
      if (exec && *exec) {
        seen.push_back(id);
        TEntry e;
        e.Caption = UTF8ToUnicode(g_app_info_get_display_name(app) ? g_app_info_get_display_name(app) : id);
        e.DesktopId = id;
        e.Exec = exec;
        const char* file = g_desktop_app_info_get_filename(desktop);
        e.DesktopFile = file ? file : "";
        gchar* icon = g_desktop_app_info_get_string(desktop, "Icon");
        e.IconName = icon ? icon : "";
        g_free(icon);
        Entries.push_back(std::move(e));
      }
      g_free(exec);
    }
  }
  // The entries hold copies of the strings, so both lists and their references can go now.
  g_list_free_full(apps, g_object_unref);
  g_list_free_full(all, g_object_unref);
  // DesktopId stays empty here, and InvokeCommand recognises this entry by that.
  TEntry reveal;
  reveal.Caption = u"Open containing folder";
  Entries.push_back(reveal);
  return int32_t(Entries.size());
}

bool TShellMenu::InvokeCommand(int32_t offset) {
  if (offset < 1 || offset > int32_t(Entries.size())) return false;
  const TEntry& e = Entries[size_t(offset - 1)];
  if (e.DesktopId.empty()) return RevealInFileManager(Folder, Children);
  const auto runs = ExpandDesktopExec(e.Exec, Children, UnicodeToUTF8(e.Caption), e.DesktopFile);
  if (runs.empty()) return false;
  bool ok = true;
  // The hook stands before "&& ok" so that one failed start does not keep the remaining files from
  // being opened; the answer is still false then.
  for (const auto& argv : runs) ok = ShellLaunchHook(argv) && ok;
  return ok;
}

// Works word by word after the line is split, so a file name with blanks or quotes stays one
// argument and is never parsed again.
std::vector<std::vector<std::string>> ExpandDesktopExec(const std::string& exec, const std::vector<std::string>& files,
                                                         const std::string& name, const std::string& desktopFile) {
  std::vector<std::vector<std::string>> runs;
  // The Exec line's quoting is a subset of the one GLib parses; GLib only parses here
  // and runs nothing.
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(exec.c_str(), &argc, &argv, nullptr) || argc < 1) return runs;
  std::vector<std::string> words(argv, argv + argc);
  g_strfreev(argv);
  // For two files, "view %f" gives two vectors with one file each, while "view %F" gives one
  // vector with both.
  bool single = false;
  for (const std::string& w : words)
    if (w.find("%f") != std::string::npos || w.find("%u") != std::string::npos) single = true;
  const size_t count = single ? files.size() : 1;
  for (size_t run = 0; run < count; ++run) {
    std::vector<std::string> out;
    for (const std::string& w : words) {
      // The list codes expand only as a whole word, because each file must become its own
      // argument.
      if (w == "%F" || w == "%U") {
        for (const std::string& f : files) out.push_back(w == "%F" ? f : FileUri(f));
        continue;
      }
      std::string arg;
      bool dropped = false;
      for (size_t i = 0; i < w.size(); ++i) {
        if (w[i] != '%' || i + 1 >= w.size()) {
          arg += w[i];
          continue;
        }
        const char code = w[++i];
        switch (code) {
          case '%': arg += '%'; break;
          case 'f': if (run < files.size()) arg += files[run]; else dropped = true; break;
          case 'u': if (run < files.size()) arg += FileUri(files[run]); else dropped = true; break;
          case 'c': arg += name; break;
          case 'k': arg += desktopFile; break;
          default: break;  // %i, %d, %D, %n, %N, %v, %m and unknown codes give nothing
        }
      }
      // A word that starts with a code and comes out empty is left out: "%i" vanishes, while
      // "--icon=%i" stays as "--icon=". An argument quoted as empty in the line is kept.
      if (!dropped && !(arg.empty() && !w.empty() && w[0] == '%')) out.push_back(arg);
    }
    if (!out.empty()) runs.push_back(std::move(out));
  }
  return runs;
}

// Builds the list of URIs in GVariant text form, which is how gdbus reads an array argument.
bool RevealInFileManager(const std::string& folder, const std::vector<std::string>& files) {
  std::string uris = "[";
  for (size_t i = 0; i < files.size(); ++i) {
    std::string uri = FileUri(files[i]);
    std::string quoted;
    for (char c : uri) {
      // A URI may hold an apostrophe, which would end the quoted string early: it's.txt is written
      // as it\'s.txt.
      if (c == '\'' || c == '\\') quoted += '\\';
      quoted += c;
    }
    uris += (i ? ", '" : "'") + quoted + "'";
  }
  uris += "]";
  const std::vector<std::string> call{"gdbus", "call", "--session", "--timeout", "5", "--dest",
                                     "org.freedesktop.FileManager1", "--object-path", "/org/freedesktop/FileManager1",
                                     "--method", "org.freedesktop.FileManager1.ShowItems", uris, ""};
  if (!files.empty() && !FindProgramInPath("gdbus", getenv("PATH")).empty()) {
    // The call is waited for: without a file manager on the bus the folder opens instead.
    if (ShellLaunchHook != DefaultLaunch) {
      // A replaced hook receives the gdbus call too, and its answer decides whether the folder
      // still has to be opened.
      if (ShellLaunchHook(call)) return true;
    } else {
      // DefaultLaunch passes false to RunProgramArgs, so the waiting call is made directly with
      // true, and its result tells whether the file manager answered.
      std::vector<std::u16string> args;
      for (const std::string& a : call) args.push_back(UTF8ToUnicode(a));
      if (RunProgramArgs(args, true) == 0) return true;
    }
  }
  return ShellLaunchHook({"xdg-open", folder});
}

}  // namespace qv

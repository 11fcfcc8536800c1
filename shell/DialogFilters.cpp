/*
 * Turns lists of file extensions into the filter text of file dialogs and finds a file's extension
 * in such a list. GetDialogFilter pairs a translated caption with masks built by ExtensionMasks,
 * and BuildDialogFilter strings several pairs together. InitDialogFilters must run first, because
 * all lists but the video one are empty until then and would give captions without masks.
 */
#include "shell/DialogFilters.h"

#include "core/Paths.h"
#include "core/UString.h"
#include "shell/Localize.h"

namespace qv {

// Constant, so it is ready without InitDialogFilters and isn't cleared by FinalizeDialogFilters.
const std::u16string VideoExtensions =
    u"avi mpg mpeg mpe mp2 mov mp4 m4v mkv divx xvid 3gp wmv flv rm ram rmvb mts m2ts m2v m2t f4v webm ts";
std::u16string AudioExtensions;
std::u16string ImageExtensions;
std::u16string EffectPresetExtensions;
std::u16string ArchiveExtensions;
std::u16string EffectExtensions;
std::u16string ApplicationExtensions;
std::u16string ShowExecutableExtensions;
std::u16string ProjectExtensions;
std::u16string ScreenSaverExtensions;
std::u16string ShowPackageExtensions;
std::u16string ColorProfileExtensions;

namespace {

// Tokens are runs of characters above the blank; anything up to the blank separates.
template <class F>
void ForEachToken(const std::u16string& list, F&& f) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && list[i] <= u' ') ++i;
    const size_t start = i;
    while (i < list.size() && list[i] > u' ') ++i;
    if (i > start && !f(start, i - start)) return;
  }
}

std::u16string Pair(const char16_t* key, const char16_t* english, const std::u16string& masks) {
  return Translate(u"Messages", key, english) + u"|" + masks;
}

}  // namespace

std::u16string ExtensionMasks(const std::u16string& list) {
  std::u16string r;
  // The separator depends on whether anything has been written yet: "icc icm" becomes "*.icc" and
  // then "*.icc;*.icm". An empty list gives an empty string.
  ForEachToken(list, [&](size_t start, size_t length) {
    r += r.empty() ? u"*." : u";*.";
    r.append(list, start, length);
    return true;
  });
  return r;
}

int32_t ExtensionIndex(const std::u16string& fileName, const std::u16string& list) {
  std::u16string ext = ExtractFileExt(fileName);
  if (ext.size() < 2) return -1;  // none, or a name ending in "."
  // The list holds extensions without their dot, so it must go before the comparison.
  ext.erase(0, 1);
  int32_t index = 0, found = -1;
  // For "clip.MOV" and VideoExtensions the tokens avi, mpg, mpeg, mpe and mp2 raise index to 5,
  // where "mov" matches and the walk stops. An extension listed twice reports its first position.
  ForEachToken(list, [&](size_t start, size_t length) {
    if (length == ext.size() && UnicodeSameText(list.substr(start, length), ext)) {
      found = index;
      return false;
    }
    ++index;
    return true;
  });
  return found;
}

std::u16string GetDialogFilter(int32_t kind) {
  switch (kind) {
    case dfImages: return Pair(u"OpenDialogImages", u"Graphic Files", ExtensionMasks(ImageExtensions));
    case dfAudio: return Pair(u"OpenDialogAudio", u"Audio Files", ExtensionMasks(AudioExtensions));
    case dfVideo: return Pair(u"OpenDialogVideo", u"Video Files", ExtensionMasks(VideoExtensions));
    case dfAllFormats:
      return Pair(u"OpenDialogAllFormats", u"All Supported",
                  ExtensionMasks(ImageExtensions) + u";" + ExtensionMasks(VideoExtensions));
    case dfEffectPresets: return Pair(u"OpenDialogEffects", u"Effect Files", ExtensionMasks(EffectPresetExtensions));
    // The masks for zip, projects and screen savers are written out here, so a change to
    // ArchiveExtensions, ProjectExtensions or ScreenSaverExtensions doesn't reach these filters.
    case dfZip: return Pair(u"SaveDialogZip", u"Zip archives", u"*.zip");
    case dfEffects: return Pair(u"OpenDialogEffects", u"Effect Files", ExtensionMasks(EffectExtensions));
    case dfAllEffectFormats:
      // With the lists set by InitDialogFilters the masks are "*.zip;*.krof;*.kroeff".
      return Pair(u"OpenDialogAllFormats", u"All Supported",
                  ExtensionMasks(u"zip") + u";" + ExtensionMasks(EffectPresetExtensions) + u";" +
                      ExtensionMasks(EffectExtensions));
    case dfApplications:
      return Pair(u"OpenDialogApplicationFiles", u"Applications", ExtensionMasks(ApplicationExtensions));
    case dfProjects: return Pair(u"SaveDialogKro", u"Glimmerdeck Projects", u"*.kro");
    case dfScreenSavers: return Pair(u"SaveDialogScr", u"ScreenSavers", u"*.scr");
    case dfColorProfiles:
      return Pair(u"OpenDialogColorProfiles", u"Color Profiles", ExtensionMasks(ColorProfileExtensions));
    case dfShowExecutables: return Pair(u"SaveDialogKrshow", u"Kro Show", ExtensionMasks(ShowExecutableExtensions));
    default: return Pair(u"OpenDialogAllFiles", u"All Files", u"*.*");
  }
}

std::u16string BuildDialogFilter(const std::vector<int32_t>& kinds) {
  std::u16string r;
  for (int32_t kind : kinds) {
    // Captions and masks alternate with the same "|" between them. With untranslated captions,
    // dfZip and dfScreenSavers give "Zip archives|*.zip|ScreenSavers|*.scr".
    if (!r.empty()) r += u"|";
    r += GetDialogFilter(kind);
  }
  return r.empty() ? GetDialogFilter(dfAllFiles) : r;
}

void InitDialogFilters() {
  AudioExtensions = u"mp3 wma ogg wav m4a flac";
  ImageExtensions = u"bmp png gif jpeg jpg jpe jfif zkgfx tif tiff webp";
  EffectPresetExtensions = u"krof";
  ArchiveExtensions = u"zip";
  EffectExtensions = u"kroeff";
  ApplicationExtensions = u"exe";
  ShowExecutableExtensions = u"kroav krshow exe";
  ProjectExtensions = u"kro";
  ScreenSaverExtensions = u"scr";
  ShowPackageExtensions = u"kroav";
  ColorProfileExtensions = u"icc icm";
}

void FinalizeDialogFilters() {
  for (std::u16string* s : {&AudioExtensions, &ImageExtensions, &EffectPresetExtensions, &ArchiveExtensions,
                            &EffectExtensions, &ApplicationExtensions, &ShowExecutableExtensions,
                            &ProjectExtensions, &ScreenSaverExtensions, &ShowPackageExtensions,
                            &ColorProfileExtensions})
    s->clear();
}

}  // namespace qv

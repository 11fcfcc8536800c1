/*
 * Expands macros on a copy of the text: the two fixed tokens first, then the picture macros. A
 * picture macro is found by its opener and the nearest table suffix behind it, and what lies
 * between them is read as the picture number. The resolver supplies a raw value for the suffix and
 * number, and PostProcess then cuts out the piece the suffix asks for. Searches run on lower-cased
 * copies while edits go to the real text, so both must keep the same character positions.
 */
#include "scene/TextMacros.h"

#include "core/UString.h"

namespace qv {

namespace {

// Ends before the number, so "<%MainImg2.Width%>" leaves "2.Width%>" once the opener is cut.
const std::u16string kOpener = u"<%MainImg";

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Looks only at characters before end; i stays one above the tested index, so the unsigned counter
// cannot pass below zero.
size_t LastSeparator(const std::u16string& s, size_t end) {
  for (size_t i = end; i > 0; --i)
    if (IsSeparator(s[i - 1])) return i - 1;
  return std::u16string::npos;
}

// The extension starts at the last dot after the last separator.
std::u16string WithoutExtension(const std::u16string& s) {
  const size_t sep = LastSeparator(s, s.size());
  const size_t dot = s.rfind(u'.');
  // A dot before the last separator belongs to a folder: "a.b\pic" is returned whole.
  if (dot == std::u16string::npos || (sep != std::u16string::npos && dot < sep)) return s;
  return s.substr(0, dot);
}

std::u16string LastComponent(const std::u16string& s) {
  size_t end = s.size();
  // One trailing separator is ignored, so "a\b\" gives "b" and not an empty name.
  if (end > 0 && IsSeparator(s[end - 1])) --end;
  const size_t sep = LastSeparator(s, end);
  const size_t start = sep == std::u16string::npos ? 0 : sep + 1;
  return s.substr(start, end - start);
}

// Decimal with an optional sign; anything else is -1.
int32_t ParsePictureNumber(const std::u16string& text) {
  if (text.empty()) return -1;
  size_t i = 0;
  bool negative = false;
  if (text[0] == u'-' || text[0] == u'+') {
    negative = text[0] == u'-';
    i = 1;
  }
  if (i >= text.size()) return -1;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return -1;
    v = v * 10 + (text[i] - u'0');
    // Checking after each digit keeps v far from int64 overflow and makes the final cast fit.
    if (v > 2147483647) return -1;
  }
  return static_cast<int32_t>(negative ? -v : v);
}

}  // namespace

// The position in the table is the TMacroSuffix value, so the order must match the enum. Entries
// past msExifTime go through PostProcess unchanged.
const std::vector<std::u16string>& TMTParser::SuffixTable() {
  static const std::vector<std::u16string> table = {
      u".PathNameExt%>",
      u".FileNameExt%>",
      u".PathName%>",
      u".FileName%>",
      u".FolderPath%>",
      u".FolderName%>",
      u".Width%>",
      u".Height%>",
      u".Exif.Date%>",
      u".Exif.Time%>",
      u".Exif.Comment%>",
      u".Exif.Description%>",
      u".IPTC.DocumentTitle%>",
      u".IPTC.SpecialInstructions%>",
      u".IPTC.AuthorByline%>",
      u".IPTC.AuthorTitle%>",
      u".IPTC.City%>",
      u".IPTC.Sublocation%>",
      u".IPTC.ProvinceState%>",
      u".IPTC.Country%>",
      u".IPTC.OTR%>",
      u".IPTC.Headline%>",
      u".IPTC.Credits%>",
      u".IPTC.Source%>",
      u".IPTC.Copyright%>",
      u".IPTC.CaptionDescription%>",
      u".IPTC.CaptionWriter%>",
  };
  return table;
}

TMTParser::TMTParser() = default;

std::u16string TMTParser::PostProcess(int32_t suffix, const std::u16string& value) {
  switch (suffix) {
    case msFileNameExt:
      return LastComponent(value);
    case msPathName:
      return WithoutExtension(value);
    case msFileName:
      return WithoutExtension(LastComponent(value));
    case msFolderPath: {
      const size_t sep = LastSeparator(value, value.size());
      return sep == std::u16string::npos ? std::u16string() : value.substr(0, sep + 1);
    }
    // Needs two separators: "C:\pics\a.jpg" gives "pics", while "pics\a.jpg" gives an empty text.
    case msFolderName: {
      const size_t last = LastSeparator(value, value.size());
      if (last == std::u16string::npos) return std::u16string();
      const size_t before = LastSeparator(value, last);
      if (before == std::u16string::npos) return std::u16string();
      return value.substr(before + 1, last - before - 1);
    }
    case msExifDate: {
      const size_t blank = value.find(u' ');
      return blank == std::u16string::npos ? value : value.substr(0, blank);
    }
    // Takes what follows the first blank; without one the whole value counts as the date and the
    // time is empty.
    case msExifTime: {
      const size_t blank = value.find(u' ');
      return blank == std::u16string::npos ? std::u16string() : value.substr(blank + 1);
    }
    default:
      return value;
  }
}

void TMTParser::ReplaceToken(std::u16string& text, const std::u16string& token) {
  const std::u16string lowToken = LowerCase(token);
  size_t from = 0;
  for (;;) {
    const size_t p = LowerCase(text).find(lowToken, from);
    if (p == std::u16string::npos) return;
    text.erase(p, token.size());
    std::u16string value;
    // Without a resolver the value stays empty and the token just disappears.
    if (Resolver) Resolver(token, 1, value);
    text.insert(p, value);
    from = p + value.size();
  }
}

void TMTParser::ExpandPictureMacros(std::u16string& text) {
  const std::vector<std::u16string>& suffixes = SuffixTable();
  std::vector<std::u16string> lowSuffixes;
  lowSuffixes.reserve(suffixes.size());
  for (const std::u16string& s : suffixes) lowSuffixes.push_back(LowerCase(s));
  const std::u16string lowOpener = LowerCase(kOpener);
  size_t from = 0;
  for (;;) {
    std::u16string low = LowerCase(text);
    const size_t p = low.find(lowOpener, from);
    if (p == std::u16string::npos) return;
    text.erase(p, kOpener.size());
    // Cut from both strings, so offsets found in low are valid in text.
    low.erase(p, kOpener.size());
    size_t best = std::u16string::npos;
    int32_t found = -1;
    for (size_t i = 0; i < lowSuffixes.size(); ++i) {
      const size_t q = low.find(lowSuffixes[i], p);
      if (q != std::u16string::npos && q < best) {
        best = q;
        found = static_cast<int32_t>(i);
      }
    }
    if (found < 0) {
      // No suffix follows: the opener stays removed and the search goes on from the same place.
      from = p;
      continue;
    }
    const int32_t picture = ParsePictureNumber(text.substr(p, best - p));
    const bool fileToken = found >= msFileNameExt && found <= msFolderName;
    std::u16string value;
    // File name pieces all ask for the full path, which PostProcess then cuts down.
    if (Resolver) Resolver(fileToken ? suffixes[msPathNameExt] : suffixes[size_t(found)], picture, value);
    value = PostProcess(found, value);
    text.erase(p, best - p + suffixes[size_t(found)].size());
    text.insert(p, value);
    from = p + value.size();
  }
}

std::u16string TMTParser::ExpandMacros(const std::u16string& text) {
  std::u16string result = text;
  ReplaceToken(result, u"<%SlideIndex%>");
  ReplaceToken(result, u"<%SlidesCount%>");
  ExpandPictureMacros(result);
  if (result.empty()) result = u" ";
  return result;
}

}  // namespace qv

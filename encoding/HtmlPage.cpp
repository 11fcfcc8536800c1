/*
 * Renders an HTML template for an encoded file and saves the result beside it. The template parser
 * calls back into a small value object, which answers names and conditions from the output path
 * and the parameter line's fields. Text from the file name is escaped before it enters the markup.
 * The finished page goes through an atomic file, and its video element is also cut out for the
 * caller.
 */
#include "encoding/HtmlPage.h"

#include "core/AtomicFile.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/MustacheTemplates.h"
#include "encoding/ParamLine.h"

namespace qv {

std::u16string HtmlEscape(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  // A single pass over the source, so the ampersands it inserts are not escaped again.
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// The file name as a relative URL: characters that would end the path ("#", "?"),
// start an escape ("%"), name a scheme (":") or count as a separator ("\\") are
// percent-encoded, as are control characters.
std::u16string UrlOfFileName(const std::u16string& name) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string out;
  for (char16_t c : name) {
    // The encoded characters are all below 128, so two hex digits suffice: "#" (0x23) becomes
    // "%23". Others, spaces and non-ASCII letters included, pass unchanged.
    if (c == u'%' || c == u'#' || c == u'?' || c == u':' || c == u'\\' || c < 32 || c == 127) {
      out += u'%';
      out += kHex[(c >> 4) & 15];
      out += kHex[c & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// The parser's callbacks: values and conditions from the output and the line.
struct TPageValues {
  const TParamLineFields* Fields;
  std::u16string Output;

  // FileName is encoded as a URL first and for HTML second: "a&b#1.mp4" becomes "a&amp;b%231.mp4".
  // An unknown name yields empty text.
  void GetValue(TMustacheParser*, const std::u16string& name, std::u16string& value) {
    const TParamLineFields& f = *Fields;
    std::u16string fileName = ExtractFileName(Output);
    if (name == u"name")
      value = HtmlEscape(ChangeFileExt(fileName, std::u16string()));
    else if (name == u"FileName")
      value = HtmlEscape(UrlOfFileName(fileName));
    else if (name == u"value_w")
      value = IntToText(f.HtmlWidth);
    else if (name == u"value_h")
      value = IntToText(f.HtmlHeight);
    else if (name == u"res_w")
      value = IntToText(f.Width);
    else if (name == u"res_h")
      value = IntToText(f.Height);
    else
      value.clear();
  }

  bool Section(TMustacheParser*, const std::u16string& name) {
    if (name == u"if_cont") return Fields->Flags & kParamPlayerControls;
    if (name == u"if_auto") return Fields->Flags & kParamAutoplay;
    if (name == u"if_loop") return Fields->Flags & kParamLoop;
    return false;
  }
};

}  // namespace

bool WriteHtmlPage(const TParamLineFields& fields, const std::u16string& output, const std::u16string& templateFile,
                   THtmlPageResult& result) {
  result = THtmlPageResult();
  // The callbacks bound below keep a pointer to this local, so it must outlive Execute.
  TPageValues values{&fields, output};
  Ref<TMustacheParser> parser = MakeRef<TMustacheParser>();
  bool loaded = parser->LoadFromFile(templateFile);
  parser->OnGetValue = TMustacheValueEvent::Bind<&TPageValues::GetValue>(&values);
  parser->OnSection = TMustacheSectionEvent::Bind<&TPageValues::Section>(&values);
  // After a failed load nothing is rendered, yet the save below still runs and commits an empty
  // page.
  if (loaded) parser->Execute();

  result.PageFile = ChangeFileExt(output, u".html");
  TAtomicFile file;
  file.KeepOwnFileAttributesOnly = true;
  bool saved = file.Open(result.PageFile);
  if (saved && loaded && parser->SourceHasBOM()) saved = file.Write("\xEF\xBB\xBF", 3);
  std::string_view page = parser->Output.View();
  if (saved && !page.empty()) saved = file.Write(page.data(), static_cast<int32_t>(page.size()));
  // Reached with saved still true only if the opening and the writes succeeded.
  if (saved) saved = file.Commit();

  size_t start = page.find("<video");
  // A missing start tag carries npos over to end, so one test covers both tags. The 8 is the
  // length of "</video>", which keeps the closing tag in the snippet.
  size_t end = start == std::string_view::npos ? start : page.find("</video>", start);
  if (end != std::string_view::npos) result.Snippet = UTF8ToUnicode(page.substr(start, end + 8 - start));
  return loaded && saved;
}

}  // namespace qv

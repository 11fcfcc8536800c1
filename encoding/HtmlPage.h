// The HTML5 page written beside an encoded file: the page template "videohtml.ini"
// of the program folder rendered with the output's names and the element size and
// switches of the parameter line.
#pragma once
#include <string>

namespace qv {

struct TParamLineFields;

// &, <, >, " and ' as character references.
std::u16string HtmlEscape(const std::u16string& text);

struct THtmlPageResult {
  std::u16string PageFile;
  // The page's <video ...>...</video> part, empty when the page has none.
  std::u16string Snippet;
};

// Renders templateFile for output and saves the page as output with the extension
// "html". A template that cannot be read gives an empty page and false; a page that
// cannot be saved gives false.
bool WriteHtmlPage(const TParamLineFields& fields, const std::u16string& output, const std::u16string& templateFile,
                   THtmlPageResult& result);

}  // namespace qv

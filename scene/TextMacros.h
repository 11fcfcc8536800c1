// Text macros: "<%SlideIndex%>", "<%SlidesCount%>" and the picture macros
// "<%MainImg[n].<Suffix>%>" are replaced in slide texts by values a resolver supplies.
// Matching ignores case. Each inserted value is skipped by the search, so a value that
// itself holds a macro (a caption taken from a file's metadata) is not expanded again.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

// Post-processing of a picture macro's file name by suffix index (the table order).
enum TMacroSuffix : int32_t {
  msPathNameExt = 0,
  msFileNameExt = 1,
  msPathName = 2,
  msFileName = 3,
  msFolderPath = 4,
  msFolderName = 5,
  msWidth = 6,
  msHeight = 7,
  msExifDate = 8,
  msExifTime = 9,
};

class TMTParser : public TRefObject {
  QV_CLASS(TMTParser, TRefObject)
 public:
  // token is "<%SlideIndex%>", "<%SlidesCount%>" or a picture suffix (".Width%>", ...);
  // the file name suffixes all ask for ".PathNameExt%>".
  using TResolver = TMethod<void(const std::u16string& token, int32_t picture, std::u16string& value)>;
  TMTParser();

  std::u16string ExpandMacros(const std::u16string& text);
  void ReplaceToken(std::u16string& text, const std::u16string& token);
  void ExpandPictureMacros(std::u16string& text);

  static const std::vector<std::u16string>& SuffixTable();
  // The value after the post-processing of a suffix index.
  static std::u16string PostProcess(int32_t suffix, const std::u16string& value);

  TResolver Resolver;
};

}  // namespace qv

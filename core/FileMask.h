// File masks such as "*.jpg; *.png |thumbs.*": compiled once into include and exclude
// lists of small matching parts, then tested against file names (names only, no
// folders). Matching ignores case and keeps the old dot rule: the first dot of a mask
// also matches the end of a name without extension.
#pragma once
#include <cstdint>
#include <string>

#include "core/Exceptions.h"
#include "core/RefObject.h"

namespace qv {

// Raised by TCompoundFileMask::SetMask; the message names the 1-based position.
QV_EXCEPTION(EFileMaskParsing, TCommonException)

// State shared by the parts of one test: the lower-cased name is made on first need.
struct TCheckParams {
  bool Lowered = false;
  std::u16string LowerName;
  int32_t LowerLength = 0;
  int32_t NameLength = 0;
};

// One link of a mask's part chain. Releasing a part releases its successor.
class TMaskPart : public TRefObject {
  QV_CLASS(TMaskPart, TRefObject)
 public:
  void Destroy() override;
  // index: 1-based position in the name; dots: "." characters of the name consumed so far.
  virtual bool Matches(const std::u16string& name, TCheckParams& params, int32_t index, int32_t dots) = 0;

  TMaskPart* NextPart = nullptr;  // owned
};

// A literal, held lower-cased.
class TEqualPart : public TMaskPart {
  QV_CLASS(TEqualPart, TMaskPart)
 public:
  explicit TEqualPart(const std::u16string& text);
  bool Matches(const std::u16string& name, TCheckParams& params, int32_t index, int32_t dots) override;

  std::u16string Text;
  int32_t TextLength = 0;
};

// "*"
class TAnyChars : public TMaskPart {
  QV_CLASS(TAnyChars, TMaskPart)
 public:
  bool Matches(const std::u16string& name, TCheckParams& params, int32_t index, int32_t dots) override;
};

// "?"
class TSingleChar : public TMaskPart {
  QV_CLASS(TSingleChar, TMaskPart)
 public:
  bool Matches(const std::u16string& name, TCheckParams& params, int32_t index, int32_t dots) override;
};

// "."; DotIndex counts the dots of its mask from 0.
class TDotChar : public TMaskPart {
  QV_CLASS(TDotChar, TMaskPart)
 public:
  explicit TDotChar(int32_t dotIndex) : DotIndex(dotIndex) {}
  bool Matches(const std::u16string& name, TCheckParams& params, int32_t index, int32_t dots) override;

  int32_t DotIndex = 0;
};

// One mask of a list. Releasing it releases its successor and its parts.
class TSingleFileMask : public TRefObject {
  QV_CLASS(TSingleFileMask, TRefObject)
 public:
  void Destroy() override;
  // False without parts.
  bool Matches(const std::u16string& name);

  TSingleFileMask* NextMask = nullptr;  // owned
  TMaskPart* FirstPart = nullptr;       // owned
};

class TCompoundFileMask : public TRefObject {
  QV_CLASS(TCompoundFileMask, TRefObject)
 public:
  void Destroy() override;
  // Compiles the text unless it equals MaskText; an empty text leaves both lists empty.
  // Raises EFileMaskParsing; the lists then hold what was compiled before the error.
  void SetMask(const std::u16string& text);
  // False when an exclude mask matches; else true without include masks or when one
  // of them matches.
  bool Matches(const std::u16string& name);

  std::u16string MaskText;
  TSingleFileMask* IncludeMasks = nullptr;  // first of a chain, owned
  TSingleFileMask* ExcludeMasks = nullptr;  // first of a chain, owned

 private:
  void ReleaseLists();
};

}  // namespace qv

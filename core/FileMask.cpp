/*
 * Compiles mask text such as "*.txt;*.doc|old*" into linked parts and tests file names against
 * them without regard to case. SetMask builds one chain of masks to include and one to exclude,
 * each mask being a chain of parts from CompileOneMask. In matching, a part checks its piece of
 * the name at a 1-based index and calls the next part for the rest. TCheckParams carries the
 * name's length and lowered copy through one such run, and dots counts the dots passed so far.
 */
#include "core/FileMask.h"

#include <utility>

#include "core/UString.h"

namespace qv {

namespace {

// Releases a chain of parts or masks link by link, so a long chain does not recurse
// through the destructors. A link someone else still holds keeps its successors.
template <class T, T* T::*Next>
void ReleaseChain(T*& first) {
  T* link = std::exchange(first, nullptr);
  while (link) {
    T* next = nullptr;
    if (link->RefCount() == 1) next = std::exchange(link->*Next, nullptr);
    TRefObject::Free(link);
    link = next;
  }
}

[[noreturn]] void RaiseAt(const char* what, char16_t c, int32_t position) {
  std::string message = what;
  message += " \"";
  message += UnicodeToUTF8(std::u16string(1, c));
  message += "\" at pos: ";
  message += std::to_string(position);
  throw EFileMaskParsing(message);
}

void EnsureLowered(const std::u16string& name, TCheckParams& params) {
  // The lowered copy is made at most once per run, and only when a text part needs it.
  if (params.Lowered) return;
  params.LowerName = LowerCase(name);
  params.LowerLength = Length(params.LowerName);
  params.Lowered = true;
}

bool IsSeparator(char16_t c) { return c == u',' || c == u';'; }

}  // namespace

// ---- Parts

void TMaskPart::Destroy() {
  ReleaseChain<TMaskPart, &TMaskPart::NextPart>(NextPart);
  TRefObject::Destroy();
}

TEqualPart::TEqualPart(const std::u16string& text) : Text(LowerCase(text)) { TextLength = Length(Text); }

bool TEqualPart::Matches(const std::u16string& name, TCheckParams& params, int32_t index, int32_t dots) {
  // For "a.txt" and the text "txt" at index 3, 5 - 3 + 1 = 3 characters are left, just enough.
  if (index < 1 || params.NameLength - index + 1 < TextLength) return false;
  EnsureLowered(name, params);
  // The lowered copy is measured separately before it is indexed, as its length need not equal the
  // name's.
  if (params.LowerLength - index + 1 < TextLength) return false;
  for (int32_t k = 0; k < TextLength; ++k) {
    char16_t c = params.LowerName[index - 1 + k];
    if (c != Text[k]) return false;
    if (c == u'.') ++dots;
  }
  if (NextPart) return NextPart->Matches(name, params, index + TextLength, dots);
  return index + TextLength - 1 == params.NameLength;
}

bool TAnyChars::Matches(const std::u16string& name, TCheckParams& params, int32_t index, int32_t dots) {
  if (!NextPart) return true;
  const int32_t len = params.NameLength;
  // The shortest stretch is tried first. Going on to len + 1 offers the next part the end of the
  // name too, where a TDotChar can still match.
  for (int32_t i = index; i <= len + 1; ++i) {
    if (NextPart->Matches(name, params, i, dots)) return true;
    if (i >= 1 && i <= len && name[i - 1] == u'.') ++dots;
  }
  return false;
}

bool TSingleChar::Matches(const std::u16string& name, TCheckParams& params, int32_t index, int32_t dots) {
  if (index < 1 || index > params.NameLength) return false;
  if (name[index - 1] == u'.') ++dots;
  if (!NextPart) return index == params.NameLength;
  return NextPart->Matches(name, params, index + 1, dots);
}

bool TDotChar::Matches(const std::u16string& name, TCheckParams& params, int32_t index, int32_t dots) {
  const int32_t len = params.NameLength;
  // For "readme" and "*.*" the star reaches index 7 with dots at 0, the dot matches there and the
  // last star accepts. For "a.b" and "*." dots is 1 at the end, so the name is refused.
  if (index == len + 1) {
    // The end of the name: the mask's first dot stands for a missing extension.
    if (DotIndex == 0 && dots > 0) return false;
    if (!NextPart) return true;
    // A later dot matches at the end only as the mask's last part.
    if (DotIndex != 0) return false;
    // No character or name end lies at len + 2, so only a closing star succeeds from there.
    return NextPart->Matches(name, params, len + 2, dots + 1);
  }
  if (index < 1 || index > len || name[index - 1] != u'.') return false;
  if (!NextPart) return index == len;
  return NextPart->Matches(name, params, index + 1, dots + 1);
}

// ---- Masks

void TSingleFileMask::Destroy() {
  ReleaseChain<TMaskPart, &TMaskPart::NextPart>(FirstPart);
  ReleaseChain<TSingleFileMask, &TSingleFileMask::NextMask>(NextMask);
  TRefObject::Destroy();
}

bool TSingleFileMask::Matches(const std::u16string& name) {
  // A mask without parts, as from two quotes with nothing between them, matches nothing.
  if (!FirstPart) return false;
  TCheckParams params;
  params.NameLength = Length(name);
  return FirstPart->Matches(name, params, 1, 0);
}

namespace {

// Compiles one mask from start up to the first ",", ";" or "|" (or the end); answers
// the position where it stopped.
int32_t CompileOneMask(const std::u16string& text, int32_t start, TSingleFileMask* mask) {
  const int32_t len = Length(text);
  TMaskPart** tail = &mask->FirstPart;
  TMaskPart* last = nullptr;
  auto append = [&](TMaskPart* part) {
    *tail = part;
    // tail points at the link to fill next, so the first part and later ones are appended alike.
    tail = &part->NextPart;
    last = part;
  };
  std::u16string pending;
  auto flush = [&]() {
    if (!pending.empty()) append(Create<TEqualPart>(pending));
    pending.clear();
  };
  int32_t dotIndex = 0;
  bool quoted = false;
  int32_t i = start;
  for (; i <= len; ++i) {
    char16_t c = text[i - 1];
    if (c == u'"') {
      flush();
      quoted = !quoted;
      continue;
    }
    if (IsSeparator(c) || c == u'|') break;
    if (c == u'*' || c == u'?' || c == u'.') {
      if (quoted) throw EFileMaskParsing(" Incorrect File Mask: Brace hasn't been closed ");
      flush();
      if (c == u'*') {
        // Stars in a row become one; they match the same names, and further ones would only
        // multiply the positions tried.
        if (!(last && last->Is<TAnyChars>())) append(Create<TAnyChars>());
      } else if (c == u'?') {
        append(Create<TSingleChar>());
      } else {
        append(Create<TDotChar>(dotIndex++));
      }
      continue;
    }
    pending += c;
  }
  while (!pending.empty() && pending.back() == u' ') pending.pop_back();
  // Text at the end of a mask has no wildcard after it to flush it.
  flush();
  return i;
}

}  // namespace

void TCompoundFileMask::Destroy() {
  ReleaseLists();
  TRefObject::Destroy();
}

void TCompoundFileMask::ReleaseLists() {
  ReleaseChain<TSingleFileMask, &TSingleFileMask::NextMask>(IncludeMasks);
  ReleaseChain<TSingleFileMask, &TSingleFileMask::NextMask>(ExcludeMasks);
}

void TCompoundFileMask::SetMask(const std::u16string& text) {
  if (text == MaskText) return;
  ReleaseLists();
  MaskText = text;
  if (text.empty()) return;

  enum : uint8_t { kStart = 1, kSeparator = 2, kExclude = 4 };
  // The state says what may come next. At the start that is a mask or "|", so "|*.tmp" is valid
  // while a leading separator raises.
  uint8_t state = kStart | kExclude;
  bool excludeSeen = false;
  TSingleFileMask** tail = &IncludeMasks;
  const int32_t len = Length(text);
  int32_t i = 1;
  while (i <= len) {
    char16_t c = text[i - 1];
    if (c == u' ') {
      ++i;
    } else if (IsSeparator(c)) {
      if (!(state & kSeparator)) RaiseAt("Incorrect separator", c, i);
      while (i <= len && IsSeparator(text[i - 1])) ++i;
      // A separator as the last character leaves 0, which asks for no further mask.
      state = i <= len ? kStart : 0;
    } else if (c == u'|') {
      if (!(state & kExclude)) RaiseAt("Incorrect Exclude File Mask Prefix", c, i);
      if (excludeSeen) RaiseAt("Duplicate Exclude File Mask Prefix", c, i);
      excludeSeen = true;
      tail = &ExcludeMasks;
      ++i;
      state = i <= len ? kStart : 0;
    } else {
      if (!(state & kStart)) RaiseAt("Incorrect char", c, i);
      // The mask joins the chain before it is compiled, so ReleaseLists still finds it if
      // CompileOneMask throws.
      TSingleFileMask* mask = Create<TSingleFileMask>();
      *tail = mask;
      tail = &mask->NextMask;
      i = CompileOneMask(text, i, mask);
      state = kSeparator | kExclude;
    }
  }
  // Text made up of blanks alone ends here.
  if (state & kStart) throw EFileMaskParsing("File Mask Expected");
}

bool TCompoundFileMask::Matches(const std::u16string& name) {
  // Exclusion is tested first and wins over the include masks.
  for (TSingleFileMask* m = ExcludeMasks; m; m = m->NextMask)
    if (m->Matches(name)) return false;
  // With no include masks, each name not excluded matches; an empty mask text thus accepts all
  // names.
  if (!IncludeMasks) return true;
  for (TSingleFileMask* m = IncludeMasks; m; m = m->NextMask)
    if (m->Matches(name)) return true;
  return false;
}

}  // namespace qv

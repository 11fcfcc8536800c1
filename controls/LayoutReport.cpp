/*
 * Walks a control tree depth first and writes one text line per visible control, adding up
 * positions on the way down so that the coordinates come out relative to the root. A hidden
 * control ends the walk for its whole subtree.
 */
#include "controls/LayoutReport.h"

#include <cstdlib>

#include "controls/EditBox.h"
#include "controls/FrameCaption.h"
#include "controls/FrameControl.h"
#include "controls/Memo.h"
#include "core/UString.h"

namespace qv {

namespace {

std::string TextOf(TFrameControl* c) {
  std::u16string text;
  if (auto* caption = dynamic_cast<TFrameCaption*>(c))
    text = caption->Text;
  else if (auto* edit = dynamic_cast<TFrameEdit*>(c))
    text = edit->GetText();
  else if (auto* memo = dynamic_cast<TFrameMemo*>(c))
    text = memo->GetText();
  // The cut counts UTF-16 units before the conversion, so the UTF-8 result can be longer than 500
  // bytes.
  std::string out = UnicodeToUTF8(text.substr(0, 500));
  for (char& ch : out)
    if (ch == '|' || ch == '\n' || ch == '\r') ch = ' ';
  return out;
}

void Describe(TFrameControl* c, int32_t depth, int32_t x, int32_t y, std::string& out) {
  if (!c || !c->GetVisible()) return;
  const TPoint p = c->GetPosition();
  x += p.x;
  y += p.y;
  std::string name = c->Name;
  for (char& ch : name)
    if (ch == '|' || ch == '\n') ch = ' ';
  out.append(static_cast<size_t>(depth), ' ');
  out += c->ClassName();
  out += '|' + name + '|' + TextOf(c) + '|' + std::to_string(x) + ',' + std::to_string(y) + ',' +
         std::to_string(c->Width) + ',' + std::to_string(c->Height) + '|' + (c->IsEnabled() ? '1' : '0') + '|' +
         (c->Focused ? '1' : '0') + '\n';
  for (int32_t i = 0; i < c->ChildCount(); ++i) Describe(c->ChildAt(i), depth + 1, x, y, out);
}

}  // namespace

std::string DescribeControlTree(TFrameControl* root) {
  std::string out;
  // Starting from minus the root's own position cancels it in the first step: a root at 40,30 is
  // reported at 0,0 and its child at 5,6 as 5,6.
  if (root) Describe(root, 0, -root->GetPosition().x, -root->GetPosition().y, out);
  return out;
}

bool LayoutReportWanted() {
  static const bool wanted = [] {
    const char* v = std::getenv("QV_TEST_LAYOUT");
    return v && *v && std::string(v) != "0";
  }();
  return wanted;
}

}  // namespace qv

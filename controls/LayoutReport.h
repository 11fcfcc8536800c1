// A description of a form's control tree for test programs that drive the installed
// program from outside: each visible control's class, name, text and rectangle in the
// window's client coordinates, published on the window while QV_TEST_LAYOUT is set in
// the environment, so a test can find "the button whose caption is Convert" instead of
// guessing pixel positions.
#pragma once
#include <string>

namespace qv {

class TFrameControl;

// One line per visible control, parents first, indented by one space per level:
// "Class|name|text|x,y,w,h|enabled|focused" (text with '|' and line breaks as spaces).
std::string DescribeControlTree(TFrameControl* root);

// True when the environment asks for the description (read once).
bool LayoutReportWanted();

}  // namespace qv

#include "app/ImportSettingsFrame.h"

#include <gtest/gtest.h>

#include "core/FileTestDir.h"

namespace qv {
namespace {

using qvtest::TTestDir;

TEST(ImportUserStylesAndEffects, EachFolderNeedsItsMarkerAndAnExistingStylesFileIsKept) {
  struct Case {
    const char* name;
    bool stylesMarker, effectsMarker, targetHasStyles;
    bool result;
    const char* stylesFile;  // target's "Slide Styles/styles.ini" afterwards ("" for none)
    bool transitions;        // target's "Transitions/effectuser.ini" afterwards
  } cases[] = {
      {"styles without marker", false, true, false, true, "", true},
      {"styles file in the way", true, false, true, false, "OLD", false},
      {"styles file in the way, effects copied", true, true, true, true, "OLD", true},
      {"both", true, true, false, true, "NEW", true},
      {"neither", false, false, false, false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTestDir d;
    d.Write("old/styles/frame.png", "F");
    if (c.stylesMarker) d.Write("old/styles/userstyles_v9.ini", "NEW");
    d.Write("old/effects/swirl/swirl.effsrc", "X");
    if (c.effectsMarker) d.Write("old/effects/effectuser.ini", "E");
    if (c.targetHasStyles) d.Write("new/Slide Styles/styles.ini", "OLD");
    EXPECT_EQ(ImportUserStylesAndEffects(d.U("old/styles"), d.U("old/effects"), d.U("new")), c.result);
    EXPECT_EQ(d.Exists("new/Slide Styles/styles.ini") ? d.Read("new/Slide Styles/styles.ini") : "", c.stylesFile);
    EXPECT_EQ(d.Exists("new/Slide Styles/frame.png"), c.stylesMarker) << "a folder without its marker stays out";
    EXPECT_EQ(d.Exists("new/Transitions/effectuser.ini"), c.transitions);
    EXPECT_EQ(d.Exists("new/Transitions/swirl/swirl.effsrc"), c.transitions);
  }
}

}  // namespace
}  // namespace qv

/*
 * Checks that of the tested first arguments only the exact "-encoder" leaves the film edge hook
 * for video thumbnails in place.
 */
#include <gtest/gtest.h>

#include "app/ProgramBody.h"
#include "media/VideoPreview.h"

using namespace qv;

TEST(ModeHooks, FilmEdgeOfVideoThumbnailsStaysOnlyInEncoderMode) {
  const TFilmStripHook installed = FilmStripHook;
  ASSERT_EQ(installed, &FilmStripDecorate);  // the media library installs it
  struct TCase {
    const char16_t* mode;
    bool kept;
  } cases[] = {{u"-encoder", true}, {u"-TaskListMode", false}, {u"-TaskEdit", false},
               {u"", false},        {u"clip.mp4", false},      {u"-Encoder", false}};
  for (const TCase& c : cases) {
    // An earlier row may have cleared the hook.
    FilmStripHook = installed;
    SetModeHooks(c.mode);
    EXPECT_EQ(FilmStripHook != nullptr, c.kept);
  }
  FilmStripHook = installed;
}

/*
 * Checks the progress panel in two ways: built directly in a host frame, for its layout, colour
 * and updates, and through the AudioExportUi hooks, for the life of the object an export passes
 * around. Both tests build a TFrameTree and read the panel's fields straight after each call. The
 * second swaps process-wide hooks, so it keeps a copy and puts it back at the end.
 */
#include <gtest/gtest.h>

#include "app/AudioExport.h"
#include "app/AudioExportDialog.h"
#include "controls/FrameCaption.h"
#include "controls/SmallProgress.h"
#include "gui/controls/FrameTestUtil.h"

namespace qv {
namespace {

using test::TFrameTree;

TEST(ProgressPanel, StaysCentredInItsHostAndShowsTextAndPercent) {
  TFrameTree t(800, 600);
  TFrameControl* host = t.Add<TFramePanel>(t.Root.Get(), TRect{0, 0, 800, 600});
  TProgressPanel* panel = CreateProgressPanel(host);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->Width, 254);
  const auto centred = [&] {
    const TRect r = panel->GetBoundsRect();
    return r.left == (host->Width - 254) / 2 && r.top == (host->Height - panel->Height) / 2;
  };
  EXPECT_TRUE(centred());
  // With 12 at each side, the 254 wide panel leaves a bar 230 wide and 15 high.
  EXPECT_EQ(panel->Progress->GetBoundsRect(), (TRect{12, panel->Caption->GetBoundsRect().bottom + 12, 242,
                                                     panel->Caption->GetBoundsRect().bottom + 27}));
  EXPECT_EQ(panel->Height, panel->Progress->GetBoundsRect().bottom + 19);
  EXPECT_EQ(panel->Color, t.Store->RampColor(0.3f) | 0xFF000000u);
  // The new left edge is (500 - 254) / 2 = 123.
  host->SetSize(500, 301);
  EXPECT_TRUE(centred()) << "centred again when the host is resized";

  const std::u16string text = u"Saving the sound as MP3";
  panel->SetProgress(&text, 42);
  // 150 is held to 100, and a null text still counts as an update.
  panel->SetProgress(nullptr, 150);
  EXPECT_EQ(panel->Caption->Text, text) << "no text leaves the caption";
  EXPECT_FLOAT_EQ(panel->Progress->Percent, 100);
  EXPECT_EQ(panel->Updates, 2);
}

TEST(ProgressPanel, TheExportOpensShowsAndClosesItThroughItsHooks) {
  const TAudioExportUi saved = AudioExportUi;
  InstallAudioExportPanels();
  TFrameTree t(400, 300);
  TRefObject* panel = AudioExportUi.OpenProgress(t.Root.Get());
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(t.Root->ChildCount(), 1);
  AudioExportUi.ShowProgress(panel, u"Saving", 7);
  auto* p = static_cast<TProgressPanel*>(panel);
  EXPECT_EQ(p->Caption->Text, u"Saving");
  EXPECT_FLOAT_EQ(p->Progress->Percent, 7);
  AudioExportUi.CloseProgress(panel);
  EXPECT_EQ(t.Root->ChildCount(), 0) << "the host let go of it";
  // The panel is resized past while this test's own reference keeps it alive; Release comes only
  // afterwards.
  t.Root->SetSize(200, 200);  // no longer watched
  TRefObject::Release(panel);
  AudioExportUi = saved;
}

}  // namespace
}  // namespace qv

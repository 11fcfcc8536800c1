// The preset property editor on a real window: the shipped preset's lines for a 10 s
// clip, the trim strip's track and handles where the values put them, and a drag of the
// start handle that moves the start editor and shows the floating frame preview above
// the strip until the release. The screenshots are kept as evidence and checked.
#include <gtest/gtest.h>

#include <string>

#include "codecs/Codecs.h"
#include "controls/FrameCaption.h"
#include "controls/OptionsList.h"
#include "controls/SegmentEditor.h"
#include "controls/TimeEdit.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "app/options/PropHelper.h"
#include "app/options/TrimHelper.h"
#include "encoding/VideoPreset.h"
#include "media/Media.h"
#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;

namespace {

// Codecs and media are set up once for the whole suite, not for each test, and taken down in the
// reverse order.
class PresetEditorWindow : public FormWindowFixture {
 protected:
  static void SetUpTestSuite() {
    InitCodecs();
    InitMedia();
  }
  static void TearDownTestSuite() {
    FinalizeMedia();
    FinalizeCodecs();
  }
};

// Texts from the shipped language file, as the program reads them.
void EnglishLookup(void* ctx, std::u16string& result, const std::u16string& section, const std::u16string& name,
                   const std::u16string& def) {
  // The marker stands in for a missing key, so an absent text falls back to the caller's default
  // while a key that is present but empty stays empty. The cast is unchecked: ctx must be the
  // TIniFile given to SetTranslateHook.
  result = static_cast<TIniFile*>(ctx)->ReadString(section, name, u"_Error_");
  if (result == u"_Error_") result = def;
}

std::string ClipPath() { return (EvidenceDir() / "preset-editor-clip.mp4").string(); }

// Answers the property helper's questions about the current clip. The length of 10000 ms must
// match the 10 s that ffmpeg is told to generate, and the object must outlive the helper, which is
// bound to its address.
struct TCallbacks {
  std::u16string File;
  void TimeInfo(TVCPropItem*, int32_t& time, int32_t& length) {
    time = 0;
    length = 10000;
  }
  std::u16string CurrentFile() { return File; }
};

}  // namespace

TEST_F(PresetEditorWindow, TheTrimStripDragsTheStartAndShowsTheFrameAboveIt) {
  // Starts at -1 so that a run that reports no status fails the check below.
  int st = -1;
  RunTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
           "testsrc2=size=320x240:rate=25:duration=10", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
           "yuv420p", ClipPath()},
          &st);
  ASSERT_EQ(st, 0);
  Ref<TKroVideoPreset> preset = Ref<TKroVideoPreset>::Adopt(
      LoadVideoPreset(UTF8ToUnicode(QV_DIST_DIR "/KroX/Main/PresetList"), u"Main"));
  ASSERT_TRUE(preset);

  auto english = MakeRef<TIniFile>();
  ASSERT_TRUE(english->LoadFromFile(UTF8ToUnicode(QV_DIST_DIR "/KroX/Main/English.ini")));
  const TTranslateHook savedTranslate = GetTranslateHook();
  SetTranslateHook(&EnglishLookup, english.Get());
  // Declared after the ini file, so it is destroyed first: the hook is put back on every exit, a
  // failed ASSERT included, before the file it reads from goes.
  struct TRestore {
    TTranslateHook Hook;
    ~TRestore() { SetTranslateHook(Hook, nullptr); }
  } restore{savedTranslate};

  TDrawFormServices* s = Make(0, u"Quorvane preset editor", TRect{200, 100, 900, 700});
  TFrameOptionsList* list = CreateOptionsList(s->RootControl);
  TRefObject::Release(list);
  // Room above the list, so the preview fitted into 250 x 200 above the strip shows whole.
  list->SetBounds(TRect{0, 180, s->RootControl->Width, s->RootControl->Height});
  TCallbacks callbacks;
  callbacks.File = UTF8ToUnicode(ClipPath());
  auto props = MakeRef<TVCPropHelper>(list);
  props->OnTimeInfo = TVCPropHelper::TTimeInfo::Bind<&TCallbacks::TimeInfo>(&callbacks);
  props->OnCurrentFile = TVCPropHelper::TCurrentFile::Bind<&TCallbacks::CurrentFile>(&callbacks);
  props->Fill(preset.Get(), 1);
  TTrimHelper* trim = props->GetTrimControl();
  ASSERT_TRUE(trim);
  TFrameSegmentEditor* seg = trim->Trim->Segment;
  TOptionsLine* startLine = props->FindLine("Trim:TrimStart");
  ASSERT_TRUE(startLine);
  TFrameTimeEdit* start = nullptr;
  // The editor is found by its type, since a line holds several props and some may have no editor.
  for (TOptionsProp* p : startLine->Props)
    if (p->Editor && p->Editor->Is<TFrameTimeEdit>()) start = static_cast<TFrameTimeEdit*>(p->Editor);
  ASSERT_TRUE(start);

  const std::string id = ShowActive(s);
  ASSERT_FALSE(id.empty());
  const TRect form = WindowRect(id);
  const TPoint origin = seg->ClientToScreen();
  EXPECT_GE(origin.y - form.top, 210) << "the strip lies low enough for the preview";
  // An untrimmed clip: the segment covers the whole length that TimeInfo gave.
  EXPECT_EQ(seg->Length, 10000);
  EXPECT_EQ(seg->SegmentStart, 0);
  EXPECT_EQ(seg->SegmentEnd, 10000);
  TOptionsLine* resolution = props->FindLine("Resolution");
  ASSERT_TRUE(resolution);
  EXPECT_EQ(static_cast<TFrameCaption*>(resolution->Props[0]->Editor)->Text, u"Resolution") << "from [Property]";

  // The whole screen is captured, so ClientToScreen positions index the shot directly; the crop to
  // the form is only evidence.
  const TShot shot = CaptureSettled("root", "preset-editor-screen.png");
  ASSERT_GT(shot.W, 0);
  EXPECT_TRUE(SaveCrop("preset-editor-screen.png", "preset-editor.png", form));
  const uint32_t background = shot.At(origin.x + seg->Width / 2, origin.y + 2);  // above the track, no marker
  const TRect track = seg->PartRect(sdSegment);
  const int32_t trackY = origin.y + (track.top + track.bottom) / 2;
  const TRect startHandle = seg->PartRect(sdStart), endHandle = seg->PartRect(sdEnd);
  // The handles stand outside the values they mark: the start handle's right edge and the end
  // handle's left edge are the value positions, 8 px in from either end.
  EXPECT_EQ(startHandle.right, 8) << "start 0 sits at the left end";
  EXPECT_EQ(endHandle.left, seg->Width - 8) << "the end at the right end";
  EXPECT_NE(shot.At(origin.x + seg->Width / 2, trackY), background) << "the track and segment are drawn";
  const int32_t handleY = origin.y + (startHandle.top + startHandle.bottom) / 2 + 1;
  EXPECT_NE(shot.At(origin.x + startHandle.right - 2, handleY), background) << "the start handle";
  EXPECT_NE(shot.At(origin.x + endHandle.left + 1, handleY), background) << "the end handle";
  EXPECT_EQ(shot.At(origin.x + seg->Width / 2, handleY), background) << "nothing between the handles";

  // Press at the start handle's centre and drag 50 px to the right.
  const TPoint press{origin.x + (startHandle.left + startHandle.right) / 2,
                     origin.y + (startHandle.top + startHandle.bottom) / 2};
  MouseTo(press);
  RunTool({"xdotool", "mousedown", "1"});
  InputHandled();
  // Five moves of 10 px with the button held, so the strip sees a drag and not a single jump.
  for (int32_t dx = 10; dx <= 50; dx += 10) MouseTo(TPoint{press.x + dx, press.y});
  // The handle is gripped at its centre but its value is read at its right edge, so that edge is
  // what moves by 50 px: from 8 to 58.
  const int32_t expected = seg->XToValue(startHandle.right + 50);
  EXPECT_TRUE(WaitUntil([&] { return start->GetTime() == expected; })) << start->GetTime() << " vs " << expected;
  EXPECT_EQ(seg->SegmentStart, expected);
  // The preview can exist before its frame does, so the pointer is tested first and the frame gets
  // up to 30 s.
  ASSERT_TRUE(WaitUntil([&] { return trim->Preview && trim->Preview->Frame; }, 30000)) << "the frame arrives";
  const TRect preview = trim->Preview->GetBoundsRect();
  const TPoint root = s->RootControl->ClientToScreen();
  const TShot during = CaptureSettled("root", "preset-editor-drag-screen.png");
  EXPECT_TRUE(SaveCrop("preset-editor-drag-screen.png", "preset-editor-drag.png", form));
  EXPECT_EQ(root.y + preview.bottom, trim->Panel->ClientToScreen().y) << "the preview stands on the strip";
  // Samples a 10 px grid inside the preview. A 250 x 188 preview would give 23 x 15 = 345 probes,
  // of which more than 172 must differ from the background; not all need to, as the picture may
  // match that colour in places.
  int32_t drawn = 0, probes = 0;
  for (int32_t y = root.y + preview.top + 10; y < root.y + preview.bottom - 30; y += 10)
    for (int32_t x = root.x + preview.left + 10; x < root.x + preview.right - 10; x += 10) {
      ++probes;
      if (during.At(x, y) != background) ++drawn;
    }
  EXPECT_GT(drawn, probes / 2) << "the frame shows above the strip";

  RunTool({"xdotool", "mouseup", "1"});
  InputHandled();
  EXPECT_TRUE(WaitUntil([&] { return trim->Preview == nullptr; })) << "the release removes the preview";
  const TShot after = CaptureSettled("root", "preset-editor-after-screen.png");
  int32_t left = 0;
  // The same grid again, from the rectangle copied while the preview existed. It is compared with
  // the drag's shot, not with the background, because other controls may lie underneath.
  for (int32_t y = root.y + preview.top + 10; y < root.y + preview.bottom - 30; y += 10)
    for (int32_t x = root.x + preview.left + 10; x < root.x + preview.right - 10; x += 10)
      if (after.At(x, y) != during.At(x, y)) ++left;
  EXPECT_GT(left, probes / 2) << "the preview's pixels are gone";
  EXPECT_EQ(start->GetTime(), expected);
  // The drag must reach the preset too, which gives the time as milliseconds in decimal text.
  EXPECT_EQ(preset->FindProp("Trim:TrimStart")->GetValue(), std::to_string(expected));
  // Lets go of the helper while the list, the preset and the callbacks it was given still exist.
  props = nullptr;
}

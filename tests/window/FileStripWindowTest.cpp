// The converter's file strip in a real window: thumbnails of generated clips, clicks
// with modifiers, a tile dragged with the real mouse, and another program's drop.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/FileListView.h"
#include "codecs/Codecs.h"
#include "controls/ControlStyles.h"
#include "controls/SlideItem.h"
#include "core/FileTestDir.h"
#include "core/StringList.h"
#include "core/UString.h"
#include "media/Media.h"
#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;

namespace {

// Ten 3 s clips of the test pattern (16:9), three more to drop and a text file.
struct TClips {
  qvtest::TTestDir Dir;
  std::vector<std::u16string> Names, Extra;
  std::string Text;
  bool Ok = true;
  TClips() {
    for (int i = 0; i < 13; ++i) {
      const std::string path = Dir.Sys("clip" + std::to_string(i) + ".mp4");
      int st = -1;
      RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
               "testsrc2=size=320x180:rate=25:duration=3", "-vf", "hue=h=" + std::to_string(i * 30),
               "-pix_fmt", "yuv420p", path},
              &st);
      Ok = Ok && st == 0;
      (i < 10 ? Names : Extra).push_back(UTF8ToUnicode(path));
    }
    Text = Dir.Sys("notes.txt");
    FILE* f = std::fopen(Text.c_str(), "w");
    if (f) {
      std::fputs("not a clip\n", f);
      std::fclose(f);
    }
  }
};

class FileStripWindow : public FormWindowFixture {
 public:
  static void SetUpTestSuite() {
    InitCodecs();
    InitMedia();
  }
  static void TearDownTestSuite() {
    FinalizeMedia();
    FinalizeCodecs();
  }

  // The window's file list as the converter keeps it: a drop puts the dragged names at
  // the index among the unselected entries.
  void Reorder(int32_t k) {
    Drops.push_back(k);
    std::vector<std::u16string> dragged;
    for (int32_t i = 0; i < Owner->DraggedNames->GetCount(); ++i) dragged.push_back(Owner->DraggedNames->GetString(i));
    DroppedNames.push_back(dragged);
    std::vector<std::u16string> before, after;
    for (int32_t i = 0; i < int32_t(Files.size()); ++i) {
      if (Owner->ListView->GetItemSelected(i)) continue;
      (i < k ? before : after).push_back(Files[i]);
    }
    Files = before;
    Files.insert(Files.end(), dragged.begin(), dragged.end());
    Files.insert(Files.end(), after.begin(), after.end());
    Owner->SyncItems(Files);
  }
  void Collect(TStringList* names) {
    for (int32_t i : Owner->ListView->SelectedIndexes()) names->Add(Files[i]);
  }
  TPoint TileCentre(int32_t i) {
    const TRect r = Owner->ListView->GetItemRect(i);
    return TPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  void ClickWith(int32_t tile, const char* key) {
    if (key) RunTool({"xdotool", "keydown", key});
    ClickAt(TileCentre(tile));
    if (key) RunTool({"xdotool", "keyup", key});
    InputHandled();
  }
  void PushDrop(uint32_t type, uint32_t windowId, const std::string& file = std::string()) {
    SDL_Event ev{};
    ev.type = type;
    ev.drop.windowID = windowId;
    ev.drop.file = file.empty() ? nullptr : SDL_strdup(file.c_str());
    ASSERT_EQ(SDL_PushEvent(&ev), 1);
  }

  TVCListViewHelper* Owner = nullptr;
  std::vector<std::u16string> Files;
  std::vector<int32_t> Drops;
  std::vector<std::vector<std::u16string>> DroppedNames;
};

TEST_F(FileStripWindow, ThumbnailsSelectionDragAndAnOutsideDrop) {
  TClips clips;
  ASSERT_TRUE(clips.Ok) << "ffmpeg made the clips";
  TDrawFormServices* form = Make(0, u"Quorvane file strip", TRect{20, 200, 1900, 440});
  TFrameControl* root = form->RootControl;
  auto* panel = Create<TFrameControl>(root->CreateChildFrame());
  TRefObject::Release(panel);
  panel->SetBounds(TRect{0, 20, root->Width, 160});
  Owner = new TVCListViewHelper(panel);
  struct TFree {
    TVCListViewHelper*& Owner;
    ~TFree() { TRefObject::Free(std::exchange(Owner, nullptr)); }
  } freeOwner{Owner};
  Owner->ListView->SetMultiSelect(true);
  Owner->OnFilesDropped = TFileListDropped::Bind<&FileStripWindow::Reorder>(this);
  Owner->OnCollectFiles = TFileListCollect::Bind<&FileStripWindow::Collect>(this);
  Files = clips.Names;
  Owner->SyncItems(Files);
  const std::string id = ShowActive(form);
  ASSERT_FALSE(id.empty());
  TFrameListView* view = Owner->ListView;
  ASSERT_EQ(view->GetCount(), 10);
  const TSize tile = view->GetTileSize();
  EXPECT_EQ(tile, (TSize{180, 137}));
  EXPECT_EQ(view->GetContentSize().cx, 1836);
  auto slide = [&](int32_t i) { return static_cast<TFrameSlideItem*>(view->GetItem(i)->Inner); };
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (int32_t i = 0; i < 10; ++i)
          if (!slide(i)->Picture) return false;
        return true;
      },
      30000))
      << "every thumbnail arrived";

  // Ten tiles, each picture not uniform (the loader's failure picture is) and shadowed.
  const TShot shot = CaptureSettled(id, "file-strip.png");
  ASSERT_GT(shot.W, 0);
  const TPoint origin = root->ClientToScreen();
  const TRect win = WindowRect(id);
  const auto local = [&](TPoint screen) { return TPoint{screen.x - win.left, screen.y - win.top}; };
  for (int32_t i = 0; i < 10; ++i) {
    TFrameSlideItem* s = slide(i);
    const TRect pr = s->GetPictureRect();
    const TPoint at = local(s->ClientToScreen());
    std::set<uint32_t> colours;
    for (int32_t y = pr.top + 2; y < pr.bottom - 2; y += 3)
      for (int32_t x = pr.left + 2; x < pr.right - 2; x += 3) colours.insert(shot.At(at.x + x, at.y + y));
    EXPECT_GT(colours.size(), 20u) << "tile " << i;
    ASSERT_NE(s->Shadow, nullptr) << i;
    // Below the picture's right half the shadow darkens the background.
    const uint32_t under = shot.At(at.x + (pr.left + pr.right) / 2, at.y + pr.bottom + 2);
    const uint32_t clear = shot.At(at.x + 1, at.y + pr.bottom + 2);
    EXPECT_LT(under & 0xFF, clear & 0xFF) << "tile " << i;
  }
  (void)origin;

  // The selection table with the real keys.
  ClickWith(2, nullptr);
  EXPECT_EQ(view->SelectedIndexes(), (std::vector<int32_t>{2}));
  ClickWith(4, "ctrl");
  EXPECT_EQ(view->SelectedIndexes(), (std::vector<int32_t>{2, 4}));
  ClickWith(6, "shift");
  EXPECT_EQ(view->SelectedIndexes(), (std::vector<int32_t>{4, 5, 6}));
  // Seen as tinted frames: the gap above a selected picture differs from an unselected one's.
  const TShot selected = CaptureSettled(id, "file-strip-selection.png");
  const auto topGap = [&](int32_t i) {
    const TPoint at = local(slide(i)->ClientToScreen());
    return selected.At(at.x + slide(i)->Width / 2, at.y + 2);
  };
  EXPECT_NE(topGap(5), topGap(1));
  EXPECT_NE(topGap(5), topGap(8));
  EXPECT_EQ(topGap(1), topGap(8));

  // Tile 0 dragged into the right half of tile 3 lands at 4.
  const std::u16string first = Files[0];
  MouseTo(TileCentre(0));
  RunTool({"xdotool", "mousedown", "1"});
  InputHandled();
  const TRect r3 = view->GetItemRect(3);
  for (int step = 1; step <= 4; ++step) {
    const TPoint from = TileCentre(0);
    const int32_t x = from.x + (r3.right - tile.cx / 4 - from.x) * step / 4;
    RunTool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(from.y)});
    InputHandled();
  }
  RunTool({"xdotool", "mouseup", "1"});
  InputHandled();
  ASSERT_EQ(Drops, (std::vector<int32_t>{4}));
  EXPECT_EQ(DroppedNames[0], (std::vector<std::u16string>{first}));
  EXPECT_EQ(Files[3], first);
  EXPECT_EQ(ControlName(view->GetItem(3)), first);

  // Another program drops three clips and a text file on the left half of tile 1.
  const std::vector<std::u16string> before = Files;
  // The reordered tiles glide to their new slots first.
  EXPECT_TRUE(WaitUntil([&] {
    for (int32_t i = 0; i < view->GetCount(); ++i)
      if (view->GetItem(i)->GetPosition().x != i * tile.cx) return false;
    return true;
  }));
  const TRect r1 = view->GetItemRect(1);
  MouseTo(TPoint{r1.left + tile.cx / 4, (r1.top + r1.bottom) / 2});
  // SDL keeps the pointer's global place until the server reports raw input, which the
  // test server sends for buttons but not for XTest moves: a wheel step (nothing to
  // scroll) makes the drop read the place the pointer went to.
  RunTool({"xdotool", "click", "5"});
  InputHandled();
  const uint32_t windowId = SDL_GetWindowID(SDL_GetMouseFocus() ? SDL_GetMouseFocus() : SDL_GetKeyboardFocus());
  ASSERT_NE(windowId, 0u);
  PushDrop(SDL_DROPBEGIN, windowId);
  for (const auto& name : clips.Extra) PushDrop(SDL_DROPFILE, windowId, UnicodeToUTF8(name));
  PushDrop(SDL_DROPFILE, windowId, clips.Text);
  PushDrop(SDL_DROPCOMPLETE, windowId);
  ASSERT_TRUE(WaitUntil([&] { return Drops.size() == 2; }));
  ASSERT_NE(Owner->OutsideMouse, nullptr);
  EXPECT_EQ(Owner->OutsideMouse->ScreenPos, (TPoint{r1.left + tile.cx / 4, (r1.top + r1.bottom) / 2}));
  EXPECT_EQ(Drops[1], 1);
  EXPECT_EQ(DroppedNames[1], clips.Extra);
  std::vector<std::u16string> expected = before;
  expected.insert(expected.begin() + 1, clips.Extra.begin(), clips.Extra.end());
  EXPECT_EQ(Files, expected) << "nothing else moves";
  EXPECT_EQ(view->GetCount(), 13);
}

}  // namespace

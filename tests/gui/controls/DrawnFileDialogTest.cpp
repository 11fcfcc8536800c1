// The drawn file dialog serving the facades when zenity is missing, driven offscreen
// while its modal loop runs.
#include "controls/DrawnFileDialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "codecs/SysBmpLoader.h"
#include "controls/BitmapSurface.h"
#include "controls/DrawFrame.h"
#include "controls/EditBox.h"
#include "controls/FrameCaption.h"
#include "controls/FrameFileDialogs.h"
#include "controls/FrameList.h"
#include "controls/ListBox.h"
#include "controls/MessageBox.h"
#include "controls/PicturePreview.h"
#include "controls/UnstyledControls.h"
#include "core/StringList.h"
#include "core/UString.h"
#include "gui/controls/FrameTestUtil.h"
#include "gui/controls/OffscreenFormUtil.h"
#include "imaging/Image.h"
#include "platform/Win32Messages.h"

using namespace qv;
using namespace qv::test;

namespace {

// The names in the order of the list, including the ".." entry, so comparisons check sorting as
// well as filtering.
std::vector<std::u16string> RowNames(TDrawnFileDialog* d) {
  std::vector<std::u16string> names;
  for (const auto& e : d->Entries) names.push_back(e.Name);
  return names;
}

// A key pressed on the dialog's form, as its window would deliver it.
void PressKey(TDrawnFileDialog* d, uint16_t key) {
  // The cast holds as long as a form hosts the dialog. The form is looked up once, before the
  // keys, because the key press may already end the dialog.
  auto* form = static_cast<TDrawFormServices*>(d->Services)->Form;
  form->KeyEvent(0, key, kkKeyDown);
  form->KeyEvent(0, key, kkKeyUp);
}

// Depth first, returning the first button with that name, or null. The tests click the result
// directly, so a renamed button would crash them instead of failing an expectation.
TFrameButton* FindButton(TFrameControl* root, const std::u16string& name) {
  if (auto* b = dynamic_cast<TFrameButton*>(root); b && b->GetName() == name) return b;
  for (TFrameControl* c : root->Children)
    if (TFrameButton* b = FindButton(c, name)) return b;
  return nullptr;
}

// Relies on list rows and Entries sharing the same index. A name that is not listed changes
// nothing, so the expectation after the call is what notices it.
void FocusRow(TDrawnFileDialog* d, const std::u16string& name) {
  for (size_t i = 0; i < d->Entries.size(); ++i)
    if (d->Entries[i].Name == name) d->ListBox->List->SetFocusedChild(d->ListBox->List->GetItem(int32_t(i)));
}

// The control's rectangle in its form's root.
TRect RootRect(TFrameControl* c) {
  TPoint at{0, 0};
  // Adds up positions to the root but leaves out the root's own, since it has no parent. A control
  // at (5, 5) in a panel at (10, 20) of the root starts at (15, 25).
  for (TFrameControl* p = c; p && p->Parent; p = p->Parent) {
    at.x += p->GetPosition().x;
    at.y += p->GetPosition().y;
  }
  return TRect{at.x, at.y, at.x + c->Width, at.y + c->Height};
}

// The dialog's form painted in software.
Ref<TBitmapDrawSurface> PaintForm(TDrawnFileDialog* d) {
  TFrameControl* root = d->Services->RootControl;
  TFrameDevice* device = root->Frame->Device;
  const TRect all{0, 0, root->Width, root->Height};
  // Positions and clips are brought up to date first, because painting uses what the last update
  // worked out.
  device->UpdateFrames(root->Frame, TPoint{}, all);
  auto surface = MakeRef<TBitmapDrawSurface>(root->Width, root->Height, 0xFFFFFFFFu);
  device->PaintFrames(surface.Get(), root->Frame, TPoint{}, all);
  return surface;
}

// Runs the dialog for real. Execute blocks in a modal loop, so a test first hands its user actions
// to WhenShown, which posts a call; the loop runs that call through Act, and the actions have to
// end the dialog. The environment and hooks changed here are put back in TearDown.
class DrawnFileDialogTest : public ::testing::Test {
 protected:
  TOffscreenMainForm Forms;
  std::filesystem::path Dir;
  std::vector<std::pair<std::string, std::string>> Saved;
  TFileDialogEngine SavedEngine = nullptr;
  // What the user does once the dialog shows; runs inside its modal loop.
  std::function<void(TDrawnFileDialog*)> User;
  bool UserRan = false;

  void SetUp() override {
    ASSERT_TRUE(Forms.Ready);
    // The process id keeps test runs in parallel out of each other's folder. Leftovers under the
    // same name are removed before it is filled.
    Dir = std::filesystem::temp_directory_path() / ("qv-drawn-" + std::to_string(getpid()));
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir / "sub folder");
    // The names cover the filter's cases: a space, an extension in capitals, a file of another
    // type, and a dot file whose extension would match.
    for (const char* name : {"a clip.mp4", "b.MKV", "notes.txt", ".hidden.mp4"}) std::ofstream(Dir / name) << "x";
    // Without a display zenity is not tried, so the drawn dialog is the engine.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
      // Only variables that were set are saved, so TearDown does not create ones that were
      // missing.
      if (const char* value = getenv(name)) Saved.emplace_back(name, value);
      unsetenv(name);
    }
    // No engine may be installed, or it would answer in place of the drawn dialog. The check below
    // makes sure the drawn one is registered.
    SavedEngine = std::exchange(FileDialogEngineHook, nullptr);
    ASSERT_NE(DrawnFileDialogHook, nullptr);
  }
  void TearDown() override {
    for (const auto& [name, value] : Saved) setenv(name.c_str(), value.c_str(), 1);
    FileDialogEngineHook = SavedEngine;
    MessageBoxHook = nullptr;
    std::filesystem::remove_all(Dir);
  }
  std::u16string Path(const char* name) { return UTF8ToUnicode((Dir / name).string()); }
  void Act(void*, int32_t, TObject*) {
    UserRan = true;
    TDrawnFileDialog* d = RunningDrawnFileDialog;
    // Returns from Act before the user's actions if no dialog is running. UserRan is set already,
    // so it only tells that the call arrived.
    ASSERT_NE(d, nullptr);
    User(d);
    // A user stopped by a failed assertion cancels, so the dialog cannot hold the test.
    if (HasFatalFailure() && d->Services) d->Services->EndModal(0);
  }
  // Must come before Execute, once for each run. UserRan is cleared so that an earlier run cannot
  // count for this one.
  void WhenShown(std::function<void(TDrawnFileDialog*)> user) {
    User = std::move(user);
    UserRan = false;
    Forms.App.App->PostCall(TMethod<void(void*, int32_t, TObject*)>::Bind<&DrawnFileDialogTest::Act>(this), nullptr,
                            0, nullptr);
  }
};

// Answers the replace question.
struct TAnswer {
  // The reply to give: 0 is Yes and 1 is No. The hook is a plain function, so the reply and the
  // count are static and keep their values between tests; a test that uses them sets them itself.
  static inline int32_t Next = 1;
  static inline int32_t Asked = 0;
  static int32_t Box(TMessageBoxRequest&) {
    ++Asked;
    return Next;
  }
};

}  // namespace

TEST_F(DrawnFileDialogTest, OpenListsTheFilterMatchesAndTakesSeveralQuotedNames) {
  Ref<TFrameFormOpenDialog> open = Ref<TFrameFormOpenDialog>::Adopt(OpenDialogFactory(Forms.Main));
  open->Options = 1;
  open->FileName = Path("b.MKV");  // no start folder: the proposed file's folder
  // Pairs of a label and its patterns, with several patterns separated by semicolons. The first
  // pair applies at the start.
  open->Filter = u"Video Files|*.mp4;*.mkv|All Files|*.*";
  WhenShown([&](TDrawnFileDialog* d) {
    EXPECT_EQ(d->Folder, UTF8ToUnicode(Dir.string()));
    EXPECT_EQ(d->NameEdit->GetText(), u"b.MKV");
    // The form the facade was made for owns the dialog while it runs.
    EXPECT_EQ(d->Services->ModalOwner, Forms.Main);
    EXPECT_EQ(Forms.Main->ModalCount, 1);
    // Folders come before files. "b.MKV" matches *.mkv, so case is ignored, and ".hidden.mp4" is
    // left out although its extension fits.
    EXPECT_EQ(RowNames(d), (std::vector<std::u16string>{u"..", u"sub folder", u"a clip.mp4", u"b.MKV"}));
    // Filters are counted from 0, so 1 is "All Files". It adds "notes.txt" but still not the dot
    // file.
    d->SetFilter(1);
    EXPECT_EQ(RowNames(d),
              (std::vector<std::u16string>{u"..", u"sub folder", u"a clip.mp4", u"b.MKV", u"notes.txt"}));
    FocusRow(d, u"notes.txt");
    EXPECT_EQ(d->NameEdit->GetText(), u"notes.txt");

    // A name that does not exist keeps the dialog open.
    d->NameEdit->SetText(u"\"a clip.mp4\" \"missing.mp4\"");
    // One missing name rejects the whole entry, although the other file exists. The dialog has to
    // be still running before the corrected names are tried.
    FindButton(d, u"FileOk")->Click();
    EXPECT_EQ(RunningDrawnFileDialog, d);
    d->NameEdit->SetText(u"\"a clip.mp4\" \"b.MKV\"");
    FindButton(d, u"FileOk")->Click();
  });
  const bool chosen = open->Execute();
  // Checked apart from the result, to tell a dialog that never ran the actions from one that was
  // cancelled.
  ASSERT_TRUE(UserRan);
  ASSERT_TRUE(chosen);
  ASSERT_EQ(open->Files->GetCount(), 2);
  EXPECT_EQ(open->Files->GetString(0), Path("a clip.mp4"));
  EXPECT_EQ(open->Files->GetString(1), Path("b.MKV"));
  // With several files chosen, FileName holds the first in the order typed.
  EXPECT_EQ(open->FileName, Path("a clip.mp4"));

  // Escape cancels: nothing chosen.
  WhenShown([](TDrawnFileDialog* d) { PressKey(d, platform::VK_ESCAPE); });
  // The same object runs again, and cancelling empties the FileName left by the first run. The
  // save dialog differs: it keeps its name.
  EXPECT_FALSE(open->Execute());
  EXPECT_EQ(open->FileName, u"");
}

TEST_F(DrawnFileDialogTest, FoldersOpenFromTheListAndTheNameBox) {
  Ref<TFrameFormOpenDialog> open = Ref<TFrameFormOpenDialog>::Adopt(OpenDialogFactory(Forms.Main));
  open->InitialDir = UTF8ToUnicode(Dir.string());
  // Written before the dialog opens the folder, so the listing there has one file to show.
  std::ofstream(Dir / "sub folder" / "inner.mp4") << "x";
  WhenShown([&](TDrawnFileDialog* d) {
    FocusRow(d, u"sub folder");
    d->ListBox->List->Click();  // what a double click does
    EXPECT_EQ(d->Folder, Path("sub folder"));
    EXPECT_EQ(RowNames(d), (std::vector<std::u16string>{u"..", u"inner.mp4"}));
    // A typed folder is entered and does not count as a choice, so OK leaves the dialog running
    // here.
    d->NameEdit->SetText(u"..");
    FindButton(d, u"FileOk")->Click();  // enters the parent, does not end
    EXPECT_EQ(d->Folder, UTF8ToUnicode(Dir.string()));
    // A relative path is resolved against the folder shown, so a file below it can be chosen
    // without going there first.
    d->NameEdit->SetText(u"sub folder/inner.mp4");
    PressKey(d, platform::VK_RETURN);  // Enter in the name box is OK
  });
  ASSERT_TRUE(open->Execute());
  EXPECT_EQ(open->FileName, Path("sub folder/inner.mp4"));

  Ref<TFrameFormFolderDialog> folder = Ref<TFrameFormFolderDialog>::Adopt(FolderDialogFactory(Forms.Main));
  folder->Folder = UTF8ToUnicode(Dir.string());
  WhenShown([&](TDrawnFileDialog* d) {
    EXPECT_EQ(RowNames(d), (std::vector<std::u16string>{u"..", u"sub folder"}));  // no files
    FocusRow(d, u"sub folder");
    // For this dialog the focused folder is the answer: OK ends with it, where the list's Click in
    // the open dialog entered it.
    FindButton(d, u"FileOk")->Click();
  });
  ASSERT_TRUE(folder->Execute());
  EXPECT_EQ(folder->Folder, Path("sub folder"));
}

TEST_F(DrawnFileDialogTest, SaveAsksBeforeReplacingAndAddsTheDefaultExtension) {
  // The count is static and has to start at 0, because the expectations below compare its total
  // over several runs.
  TAnswer::Asked = 0;
  MessageBoxHook = &TAnswer::Box;
  Ref<TFrameFormSaveDialog> save = Ref<TFrameFormSaveDialog>::Adopt(SaveDialogFactory(Forms.Main));
  save->Options = 1;
  save->DefaultExt = u"mp4";
  save->FileName = Path("a clip.mp4");
  save->Filter = u"Video Files|*.mp4";
  WhenShown([&](TDrawnFileDialog* d) {
    EXPECT_EQ(d->NameEdit->GetText(), u"a clip.mp4");
    TAnswer::Next = 1;  // No: the dialog stays
    // "a clip.mp4" exists, so the question comes up. The answer No leaves the dialog open for
    // another name.
    FindButton(d, u"FileOk")->Click();
    EXPECT_EQ(TAnswer::Asked, 1);
    EXPECT_EQ(RunningDrawnFileDialog, d);
    d->NameEdit->SetText(u"new movie");
    FindButton(d, u"FileOk")->Click();  // a new name is not asked about
  });
  ASSERT_TRUE(save->Execute());
  // Still 1: "new movie.mp4" does not exist, so nothing was asked. The extension is given without
  // its dot, and the dot is added with it.
  EXPECT_EQ(TAnswer::Asked, 1);
  EXPECT_EQ(save->FileName, Path("new movie.mp4"));

  WhenShown([&](TDrawnFileDialog* d) {
    // The extension is added before the check for an existing file: "a clip" alone does not exist,
    // but "a clip.mp4" does, so the question is asked a second time.
    d->NameEdit->SetText(u"a clip");
    TAnswer::Next = 0;  // Yes
    FindButton(d, u"FileOk")->Click();
  });
  ASSERT_TRUE(save->Execute());
  EXPECT_EQ(TAnswer::Asked, 2);
  EXPECT_EQ(save->FileName, Path("a clip.mp4"));

  WhenShown([](TDrawnFileDialog* d) { FindButton(d, kDialogCancelName)->Click(); });
  EXPECT_FALSE(save->Execute());
  // Cancelling keeps the name from the run before.
  EXPECT_EQ(save->FileName, Path("a clip.mp4"));
}

TEST_F(DrawnFileDialogTest, PreviewShowsThePictureAndItsSizeAndClearsForOtherFiles) {
  bool bmp = false;
  for (const TImageLoader& loader : ImageLoaders)
    for (const std::u16string& ext : loader.Extensions) bmp = bmp || ext == u".bmp";
  // Registered only if no loader handles .bmp yet, so the list does not get a second one when
  // other tests ran before.
  if (!bmp) InitSysBmpLoader();
  // Needs ImageMagick's convert on the machine, and the test stops here without it. The picture is
  // a single colour, so one pixel is enough to tell picture from background.
  ASSERT_EQ(std::system(("convert -size 400x100 xc:'#2040C0' BMP3:'" + (Dir / "pic.bmp").string() + "'").c_str()), 0);

  Ref<TOpenDialog> dialog = MakeRef<TOpenDialog>(0);
  dialog->ShowPreview = true;
  dialog->InitialDir = UTF8ToUnicode(Dir.string());
  WhenShown([&](TDrawnFileDialog* d) {
    ASSERT_NE(d->Preview, nullptr);
    FocusRow(d, u"pic.bmp");
    ASSERT_NE(d->Preview->Image, nullptr);
    EXPECT_EQ(d->SizeLabel->Text, u"(400x100)");
    // A file that is not a picture must clear both the image and the size, or the previous file's
    // would stay on display. The picture is then chosen again for the checks on the painted form.
    FocusRow(d, u"notes.txt");
    EXPECT_EQ(d->Preview->Image, nullptr);
    EXPECT_EQ(d->SizeLabel->Text, u"");
    FocusRow(d, u"pic.bmp");

    // The picture of the dialog: the picture fitted and centred in its box, the rows
    // drawn inside the list, the buttons below everything else.
    Ref<TBitmapDrawSurface> shot = PaintForm(d);
    EXPECT_TRUE(SaveEvidencePng(shot.Get(), "G13-drawn-file-dialog.png"));
    const TRect box = RootRect(d->Preview);
    // The picture is four times as wide as high, so its width decides the fit. A box of 200 × 200
    // would give 200 × 50, with 75 free above and below.
    const TSize fit = FitSize(400, 100, box.right - box.left, box.bottom - box.top);
    const int32_t cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
    EXPECT_EQ(PixelOf(shot.Get(), cx, cy), MakeFColor(0x20, 0x40, 0xC0));
    // Just inside the left edge the picture's colour is expected, so it fills the width. The next
    // check looks 2 pixels above the fitted picture, where the box must show through.
    EXPECT_EQ(PixelOf(shot.Get(), box.left + 1, cy), MakeFColor(0x20, 0x40, 0xC0));
    EXPECT_NE(PixelOf(shot.Get(), cx, box.top + (box.bottom - box.top - fit.cy) / 2 - 2), MakeFColor(0x20, 0x40, 0xC0));
    const TRect list = RootRect(d->ListBox);
    EXPECT_LE(list.right, box.left);
    int32_t dark = 0;
    for (int32_t y = list.top; y < list.bottom; ++y)
      for (int32_t x = list.left; x < list.right; ++x) {
        // Counts pixels whose three channels add up to less than 200. More than 100 of them within
        // the list mean that text was drawn, without depending on a font's exact shapes.
        const TFColor p = PixelOf(shot.Get(), x, y);
        dark += p.r + p.g + p.b < 200;
      }
    EXPECT_GT(dark, 100) << "the rows' text";
    // The chosen row is marked across the whole list.
    ASSERT_GE(d->ListBox->List->GetItemIndex(), 0);
    const TRect chosen = RootRect(d->ListBox->List->GetItem(d->ListBox->List->GetItemIndex()));
    // Row 2 follows ".." and the folder and serves as an unmarked row to compare with.
    const TRect other = RootRect(d->ListBox->List->GetItem(2));
    // Near the right edge, past the text, so that a difference between the two rows comes from the
    // marking and not from letters.
    const int32_t edge = list.right - 3;
    EXPECT_NE(PixelOf(shot.Get(), edge, (chosen.top + chosen.bottom) / 2), PixelOf(shot.Get(), edge, (other.top + other.bottom) / 2));
    const TRect ok = RootRect(FindButton(d, u"FileOk"));
    EXPECT_GE(ok.top, RootRect(d->NameEdit).bottom);
    // The button must also end inside the painted form, since the comparison with the name box
    // covers only its height.
    EXPECT_LE(ok.right, shot->Bitmap()->Width());
    FindButton(d, u"FileOk")->Click();
  });
  ASSERT_TRUE(dialog->Execute());
  EXPECT_EQ(dialog->FileName, Path("pic.bmp"));
}

/*
 * Hands a finished output to the desktop's opener and turns a reported failure into a message box.
 * Play and Reveal pass the post box along with a message id; a failure comes back through that box
 * to Failed, which uses the id to pick the wording. The owner pointer is not counted, so Close
 * must run before the owner goes.
 */
#include "app/OutputOpener.h"

#include <initializer_list>
#include <utility>

#include "controls/FormServices.h"
#include "controls/FrameControl.h"
#include "controls/MessageBox.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "imaging/IconUtils.h"
#include "data/Translate.h"
#include "encoding/AfterJobCommands.h"
#include "shell/AppPostman.h"

namespace qv {

namespace {

enum : int32_t { kPlayMsg = 1, kRevealMsg = 2 };

// Each "##" of the text, in order, becomes the next value; what a value holds (a file
// name may hold "#") is never read as a mark.
std::u16string FillMarks(const std::u16string& text, std::initializer_list<std::u16string> values) {
  // The search runs over text, never over out, and resumes after each mark. "## by ##" with "a##b"
  // and "c" gives "a##b by c". Values without a mark are dropped, and marks without a value stay
  // as they are.
  std::u16string out;
  size_t from = 0;
  for (const std::u16string& value : values) {
    const size_t at = text.find(u"##", from);
    if (at == std::u16string::npos) break;
    out += text.substr(from, at - from) + value;
    from = at + 2;
  }
  return out + text.substr(from);
}

}  // namespace

TOutputOpener::TOutputOpener(TFrameControl* owner) : FOwner(owner) {
  // Detach hands the box's reference to FBox; Destroy gives it back.
  if (AppPostman) FBox = AppPostman->CreatePostBox(TAppPostman::THandler::Bind<&TOutputOpener::Failed>(this)).Detach();
}

void TOutputOpener::Destroy() {
  Close();
  TRefObject::Release(std::exchange(FBox, nullptr));
  TRefObject::Destroy();
}

void TOutputOpener::Close() {
  if (FBox) FBox->Close();
  // Failed checks this pointer, so a failure handled after closing shows nothing.
  FOwner = nullptr;
}

void TOutputOpener::Play(const std::u16string& file) { OpenReporting(u"\"" + file + u"\"", FBox, kPlayMsg); }

void TOutputOpener::Reveal(const std::u16string& file) { RevealReporting(file, FBox, kRevealMsg); }

void TOutputOpener::Failed(int32_t msgId, TObject*& data) {
  // Clearing data takes the failure over from the caller, and owned then releases it on each way
  // out, including the early return.
  auto* failure = dynamic_cast<TOpenerFailure*>(std::exchange(data, nullptr));
  Ref<TOpenerFailure> owned = Ref<TOpenerFailure>::Adopt(failure);
  if (!failure || !FOwner) return;
  const bool play = msgId == kPlayMsg;
  // By what was asked (play, show) and what went wrong (missing, failed).
  static const char16_t* const kTexts[2][2][2] = {
      {{u"OpenerMissing", u"The file \"##\" cannot be opened: the program \"##\" that opens it was not found."},
       {u"OpenerFailed", u"The file \"##\" cannot be opened: \"##\" ended with error code ##."}},
      {{u"FolderOpenerMissing",
        u"The folder of \"##\" cannot be shown: the program \"##\" that shows it was not found."},
       {u"FolderOpenerFailed", u"The folder of \"##\" cannot be shown: \"##\" ended with error code ##."}}};
  // A negative exit code selects the text for an opener that was not found. Reveal with code 3
  // takes kTexts[1][1], Play with -1 takes kTexts[0][0].
  const char16_t* const* entry = kTexts[play ? 0 : 1][failure->ExitCode < 0 ? 0 : 1];
  std::u16string text = Translate(u"Messages", entry[0], entry[1]);
  // Values go in by position, so a translation must keep the order file, opener, code. The texts
  // for a missing opener have two marks and leave the code unused.
  text = FillMarks(text, {failure->Target, failure->Opener, IntToText(failure->ExitCode)});
  const std::u16string caption = play ? Translate(u"Messages", u"OutputPlay", u"Play File Error?")
                                      : Translate(u"Messages", u"OutputExplorer", u"Explorer file error?");
  const std::u16string buttons[] = {Translate(u"Common", u"BtnOK", u"OK?")};
  TMessageBoxIcon icon;
  LoadStockIcon(icon, sikError);
  ShowMessageBox(GetFormServices(FOwner), text, caption, buttons, 0, icon, 0, 0);
}

}  // namespace qv

#include "shell/Clipboard.h"

#include "core/UString.h"
#include "platform/SystemClipboard.h"
#include "platform/Win32Messages.h"
#include "shell/Application.h"

namespace qv {

TClipbrd* Clipbrd = nullptr;
TClipboard* ClipboardInstance = nullptr;

namespace {
platform::TNativeEventHook gPreviousHook = nullptr;
bool gHookInstalled = false;
}  // namespace

// ---- TClipbrd ------------------------------------------------------------------

TClipbrd::TClipbrd() : TEvents(nullptr, 16) {
  InitTimerRec(FTimer);
  SetTimerHandler(FTimer, TTimerEvent::TOnTimer::Bind<&TClipbrd::Tick>(this));
  SetTimerInterval(FTimer, 100);
}

void TClipbrd::AfterConstruction() {
  TEvents::AfterConstruction();
  // One behind, so that the first check reports a change.
  FLastSequence = GetSequenceNumber() - 1;
}

void TClipbrd::Destroy() {
  StopTimer(FTimer);
  TEvents::Destroy();
}

bool TClipbrd::CheckChanged() {
  const uint32_t seq = GetSequenceNumber();
  if (seq == FLastSequence) return false;
  FLastSequence = seq;
  NotifyFrom(this, ceClipboardChanged, 0);
  return true;
}

void TClipbrd::SetText(const std::u16string& text) {
  PutText(text);
  FCheckPending = true;
  SetTimerEnabled(FTimer, true);
}

void TClipbrd::Tick(TTimerEvent*) {
  FCheckPending = false;
  StopTimer(FTimer);
  CheckChanged();
}

// ---- TClipboard ----------------------------------------------------------------

void TClipboard::AfterConstruction() {
  TClipbrd::AfterConstruction();
  FListener = new TClipbrdNotifier(TNotifyEvent::Bind<&TClipboard::ListenerChanged>(this));
  FListener->AfterConstruction();
}

void TClipboard::Destroy() {
  if (FListener) {
    TRefObject::Release(FListener);
    FListener = nullptr;
  }
  if (Clipbrd == this) Clipbrd = nullptr;
  if (ClipboardInstance == this) ClipboardInstance = nullptr;
  TClipbrd::Destroy();
}

void TClipboard::ListenerChanged(TObject*) { CheckChanged(); }

bool TClipboard::Open() {
  if (FOpenCount == 0) {
    if (!platform::ClipboardAvailable()) return false;
    FEmptied = false;
  }
  ++FOpenCount;
  return true;
}

void TClipboard::Close() {
  if (FOpenCount > 0) --FOpenCount;
}

void TClipboard::Clear() {
  if (!Open()) return;
  if (platform::SetClipboardTextUTF8("")) ++FSequence;
  FEmptied = true;
  Close();
}

void TClipboard::PutText(const std::u16string& text) {
  if (!Open()) return;
  const std::string utf8 = UnicodeToUTF8(text);
  if (platform::SetClipboardTextUTF8(utf8)) {
    ++FSequence;
    FLastText = utf8;
  }
  Close();
}

void TClipboard::GetText(std::u16string& text) {
  text.clear();
  if (!Open()) return;
  if (platform::ClipboardHasText()) text = UTF8ToUnicode(platform::GetClipboardTextUTF8());
  Close();
}

void TClipboard::SetImage(TObject*) {}

uint32_t TClipboard::GetSequenceNumber() {
  // The platform keeps no count: a text other than the last one seen is a change.
  // Before anything started the video layer there is nothing to compare.
  if (platform::ClipboardStarted() && Open()) {
    std::string now = platform::ClipboardHasText() ? platform::GetClipboardTextUTF8() : std::string();
    if (now != FLastText) {
      FLastText = std::move(now);
      ++FSequence;
    }
    Close();
  }
  return FSequence;
}

bool TClipboard::TextStartsWith(const std::u16string& prefix, bool ignoreCase) {
  if (!Open()) return false;
  bool result = false;
  if (platform::ClipboardHasText()) {
    const std::u16string text = UTF8ToUnicode(platform::GetClipboardTextUTF8());
    if (text.size() >= prefix.size()) {
      const std::u16string head = text.substr(0, prefix.size());
      result = ignoreCase ? UnicodeSameText(head, prefix) : head == prefix;
    }
  }
  Close();
  return result;
}

// ---- module --------------------------------------------------------------------

void ClipboardNativeEvent(const void* sdlEvent) {
  if (platform::IsClipboardUpdateEvent(sdlEvent)) {
    if (Clipbrd) Clipbrd->CheckChanged();
    return;
  }
  if (gPreviousHook) gPreviousHook(sdlEvent);
}

void InitClipboard() {
  if (Clipbrd) TRefObject::Release(Clipbrd);
  auto* c = Create<TClipboard>();
  Clipbrd = c;
  ClipboardInstance = c;
  if (!gHookInstalled) {
    gPreviousHook = platform::NativeEventHook;
    platform::NativeEventHook = ClipboardNativeEvent;
    gHookInstalled = true;
  }
}

void FinalizeClipboard() {
  if (gHookInstalled && platform::NativeEventHook == ClipboardNativeEvent) platform::NativeEventHook = gPreviousHook;
  gHookInstalled = false;
  gPreviousHook = nullptr;
  if (Clipbrd) TRefObject::Release(Clipbrd);
  Clipbrd = nullptr;
  ClipboardInstance = nullptr;
  platform::ReleaseClipboard();
}

}  // namespace qv

/*
 * Keeps text and pictures on the system clipboard and tells subscribers when the content changes.
 * Text is read over the X selection connection where there is one and through SDL otherwise;
 * pictures are encoded here as PNG and BMP and offered through the X selection. Native update
 * events, the application's clipboard notifier and a one-shot timer all end in CheckChanged, which
 * compares a sequence number with the last one seen and notifies when they differ. TClipboard's
 * operations bracket their access with Open and Close. InitClipboard creates the global object and
 * hooks the native events; FinalizeClipboard undoes both.
 */
#include "shell/Clipboard.h"

#include <zlib.h>

#include <cstring>

#include "core/Log.h"
#include "core/UString.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "platform/SystemClipboard.h"
#include "platform/X11Selection.h"
#include "platform/Win32Messages.h"
#include "shell/Application.h"

namespace qv {

TClipbrd* Clipbrd = nullptr;
TClipboard* ClipboardInstance = nullptr;

namespace {
platform::TNativeEventHook gPreviousHook = nullptr;
bool gHookInstalled = false;

void PutBE32(std::string& out, uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

void PutLE(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char(v >> (8 * i));
}

// The length field counts the data alone, while the CRC covers type and data, which is why both
// are joined in body first. IEND, with no data, comes out as 12 bytes: a zero length, the type and
// the CRC.
void PngChunk(std::string& out, const char* type, const std::string& data) {
  PutBE32(out, uint32_t(data.size()));
  std::string body(type, 4);
  body += data;
  out += body;
  PutBE32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// The bitmap's pixels as 0xAARRGGBB rows, top row first.
std::vector<uint32_t> PixelsOf(TBitmap* bitmap) {
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  std::vector<uint32_t> pixels(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y) bitmap->ReadRow32(pixels.data() + size_t(y) * size_t(w), 0, 0, y, w);
  return pixels;
}

// The clipboard's text. On X it is read through our own selection connection, which
// takes a large text sent in pieces (INCR) and one offered only as Latin-1 (STRING):
// SDL reads either as nothing, and a piecewise send it starts and never finishes keeps
// the owner from answering anyone else. SDL reads it where we have no connection of our
// own. False when there is no text.
bool ReadClipboardText(std::u16string& text, int32_t timeoutMs = 3000) {
  text.clear();
  if (platform::X11SelectionAvailable()) {
    // Our own text write through SDL reaches the server first.
    platform::PumpClipboardRequests();
    std::string mime, data;
    if (!platform::GetX11ClipboardData({"UTF8_STRING", "STRING"}, mime, data, timeoutMs,
                                       platform::PumpClipboardRequests)) {
      GetGlobalLog()->Log(u"Clipboard text not read: " + UTF8ToUnicode(platform::X11ClipboardLastReadEnd()));
      return false;
    }
    if (mime == "STRING") {
      text.assign(data.size(), u'\0');
      // Latin-1 bytes equal their code points. The step through uint8_t stops sign extension where
      // char is signed: 0xE9 must become U+00E9, not U+FFE9.
      for (size_t i = 0; i < data.size(); ++i) text[i] = char16_t(uint8_t(data[i]));
    } else {
      text = UTF8ToUnicode(data);
    }
    return true;
  }
  if (!platform::ClipboardHasText()) return false;
  text = UTF8ToUnicode(platform::GetClipboardTextUTF8());
  return true;
}

}  // namespace

std::string EncodeClipboardPng(TBitmap* bitmap) {
  const int32_t w = bitmap ? bitmap->Width() : 0, h = bitmap ? bitmap->Height() : 0;
  if (w < 1 || h < 1) return {};
  const std::vector<uint32_t> pixels = PixelsOf(bitmap);
  std::string raw;
  // Each row is preceded by one filter byte, so 2 by 2 pixels take 2 * (2 * 4 + 1) = 18 bytes.
  raw.reserve(size_t(h) * (size_t(w) * 4 + 1));
  for (int32_t y = 0; y < h; ++y) {
    raw += char(0);  // no filter
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t c = pixels[size_t(y) * size_t(w) + size_t(x)];
      // PNG wants the bytes as R, G, B, A: 0x80FF1020 is written as FF 10 20 80.
      const char rgba[4] = {char(c >> 16), char(c >> 8), char(c), char(c >> 24)};
      raw.append(rgba, 4);
    }
  }
  // compressBound gives the worst case to allocate; compress2 then overwrites size with the length
  // really used, and packed is cut to it.
  uLongf size = compressBound(uLong(raw.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                uLong(raw.size()), 6) != Z_OK)
    return {};
  packed.resize(size);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  PutBE32(ihdr, uint32_t(w));
  PutBE32(ihdr, uint32_t(h));
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  PngChunk(png, "IHDR", ihdr);
  PngChunk(png, "IDAT", packed);
  PngChunk(png, "IEND", {});
  return png;
}

std::string EncodeClipboardBmp(TBitmap* bitmap) {
  const int32_t w = bitmap ? bitmap->Width() : 0, h = bitmap ? bitmap->Height() : 0;
  if (w < 1 || h < 1) return {};
  const std::vector<uint32_t> pixels = PixelsOf(bitmap);
  const uint32_t image = uint32_t(w) * uint32_t(h) * 4;
  std::string bmp = "BM";
  // The file size is both headers plus the pixels: 2 by 2 pixels make 16 bytes of image and 70 in
  // all.
  PutLE(bmp, 14 + 40 + image, 4);
  PutLE(bmp, 0, 4);
  PutLE(bmp, 14 + 40, 4);
  // The 40-byte header, 32 bits, bottom-up rows.
  PutLE(bmp, 40, 4);
  PutLE(bmp, uint32_t(w), 4);
  PutLE(bmp, uint32_t(h), 4);
  PutLE(bmp, 1, 2);
  PutLE(bmp, 32, 2);
  PutLE(bmp, 0, 4);
  PutLE(bmp, image, 4);
  PutLE(bmp, 2835, 4);
  PutLE(bmp, 2835, 4);
  PutLE(bmp, 0, 4);
  PutLE(bmp, 0, 4);
  // The positive height in the header declares the last row first. Little-endian output turns
  // 0xAARRGGBB into B, G, R, A, and rows of four-byte pixels need no padding.
  for (int32_t y = h - 1; y >= 0; --y)
    for (int32_t x = 0; x < w; ++x) PutLE(bmp, pixels[size_t(y) * size_t(w) + size_t(x)], 4);
  return bmp;
}

// ---- TClipbrd ------------------------------------------------------------------

TClipbrd::TClipbrd() : TEvents(nullptr, 16) {
  InitTimerRec(FTimer);
  SetTimerHandler(FTimer, TTimerEvent::TOnTimer::Bind<&TClipbrd::Tick>(this));
  SetTimerInterval(FTimer, 100);
}

// The sequence number is read here and not in the constructor, where GetSequenceNumber is still
// pure virtual.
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
  // Stored before notifying, so a subscriber that calls CheckChanged again is not told twice of
  // the same change. The test is for inequality, so a wrapped number still counts as a change.
  FLastSequence = seq;
  NotifyFrom(this, ceClipboardChanged, 0);
  return true;
}

void TClipbrd::SetText(const std::u16string& text) {
  PutText(text);
  FCheckPending = true;
  SetTimerEnabled(FTimer, true);
}

// Stopping the timer makes it fire once per SetText. If a native event has already reported the
// write, the number is unchanged and this check stays silent.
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

// The listener's callback is bound to this object, so it is released first. The globals are
// cleared only while they still point here, which leaves a replacement untouched.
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

// The platform is asked at the outermost level only; a nested Open just raises the count. Each
// successful Open needs one Close, and a failed one needs none.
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
  platform::X11SelectionAvailable();
  platform::NoteOwnClipboardWrite();
  if (platform::SetClipboardTextUTF8("")) {
    ++FSequence;
  }
  FEmptied = true;
  Close();
}

void TClipboard::PutText(const std::u16string& text) {
  if (!Open()) return;
  const std::string utf8 = UnicodeToUTF8(text);
  platform::X11SelectionAvailable();  // watching the owner before our write
  platform::NoteOwnClipboardWrite();
  if (platform::SetClipboardTextUTF8(utf8)) {
    ++FSequence;
    // Remembering our own text keeps GetSequenceNumber from counting it a second time: FSequence
    // goes from 1 to 2 here, and the next read finds the same text and leaves it at 2.
    FLastText = utf8;
  }
  Close();
}

void TClipboard::GetText(std::u16string& text) {
  text.clear();
  if (!Open()) return;
  // While our picture is on the clipboard there is no text (the window layer would
  // answer with the last text it fetched).
  if (!platform::X11OwnsClipboard()) ReadClipboardText(text);
  Close();
}

void TClipboard::SetImage(TObject* image) {
  TBitmap* bitmap = dynamic_cast<TBitmap*>(image);
  if (auto* handle = dynamic_cast<TImage*>(image)) bitmap = handle->GetBitmap();
  if (!bitmap || bitmap->Width() < 1 || bitmap->Height() < 1) return;
  if (!Open()) return;
  std::string png = EncodeClipboardPng(bitmap);
  std::string bmp = EncodeClipboardBmp(bitmap);
  // Without a PNG nothing is offered, and the sequence number stays as it was.
  if (!png.empty() && platform::SetX11ClipboardData({{"image/png", std::move(png)}, {"image/bmp", std::move(bmp)}})) {
    ++FSequence;
    if (auto* handle = dynamic_cast<TImage*>(image)) FLastImageName = handle->Params().Name;
  }
  Close();
}

TObject* TClipboard::GetImage() {
  if (!Open()) return nullptr;
  std::string mime, data;
  TObject* result = nullptr;
  if (platform::GetX11ClipboardData({"image/png", "image/bmp"}, mime, data, 3000, platform::PumpClipboardRequests)) {
    TImage* image = LoadImageFromString(data, mime == "image/png" ? u"clipboard.png" : u"clipboard.bmp");
    TBitmap* level = image ? image->GetBitmap() : nullptr;
    if (level && level->Width() >= 1 && level->Height() >= 1) {
      // The level is reached through image, which is freed below, so the caller gets a separate
      // copy to own.
      auto* copy = Create<TDirectBitmap>(level->Width(), level->Height(), pfA8R8G8B8);
      copy->CopyFrom(level);
      result = copy;
    }
    if (image) image->Free();
  }
  Close();
  return result;
}

uint32_t TClipboard::GetSequenceNumber() {
  // The platform keeps no count: a text other than the last one seen is a change.
  // Before anything started the video layer there is nothing to compare.
  if (platform::ClipboardStarted() && !platform::X11OwnsClipboard() && Open()) {
    std::u16string read;
    // Waits at most 1000 ms instead of the default 3000, since this runs on every change check.
    // When there is no text, read stays empty and is compared as such.
    ReadClipboardText(read, 1000);
    std::string now = UnicodeToUTF8(read);
    if (now != FLastText) {
      FLastText = std::move(now);
      ++FSequence;
    }
    Close();
  }
  // Every owner change by another program counts too, pictures included.
  platform::X11SelectionAvailable();
  // One foreign text change may raise both terms; callers should compare for a difference and not
  // read the sum as a number of changes.
  return FSequence + platform::X11ClipboardChangeCount();
}

bool TClipboard::TextStartsWith(const std::u16string& prefix, bool ignoreCase) {
  if (!Open()) return false;
  bool result = false;
  // An empty prefix matches any text that could be read, but the answer is false when there is no
  // text or our own picture is on the clipboard.
  if (std::u16string text; !platform::X11OwnsClipboard() && ReadClipboardText(text)) {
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
  // Update events stop here, even with no clipboard object; the others go on to the hook that was
  // installed before.
  if (platform::IsClipboardUpdateEvent(sdlEvent)) {
    if (Clipbrd) Clipbrd->CheckChanged();
    return;
  }
  if (gPreviousHook) gPreviousHook(sdlEvent);
}

void InitClipboard() {
  // The old object goes before the new one is made; its Destroy clears the globals, which are then
  // set again.
  if (Clipbrd) TRefObject::Release(Clipbrd);
  auto* c = Create<TClipboard>();
  Clipbrd = c;
  ClipboardInstance = c;
  // On a repeated call the hook must not be saved again: gPreviousHook would then be
  // ClipboardNativeEvent itself, which would call itself without end.
  if (!gHookInstalled) {
    gPreviousHook = platform::NativeEventHook;
    platform::NativeEventHook = ClipboardNativeEvent;
    gHookInstalled = true;
  }
}

void FinalizeClipboard() {
  // The earlier hook is put back only if ours is still the one in place, so a hook installed later
  // is not overwritten.
  if (gHookInstalled && platform::NativeEventHook == ClipboardNativeEvent) platform::NativeEventHook = gPreviousHook;
  gHookInstalled = false;
  gPreviousHook = nullptr;
  if (Clipbrd) TRefObject::Release(Clipbrd);
  Clipbrd = nullptr;
  ClipboardInstance = nullptr;
  platform::ReleaseClipboard();
  platform::ReleaseX11Selection();
}

}  // namespace qv

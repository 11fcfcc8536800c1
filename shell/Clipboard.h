// The system clipboard through one global object. TClipbrd is the neutral side: a hub
// that tells its subscribers (event 1) when the content changed, and the abstract text
// and image operations; TClipboard keeps them over the platform's text clipboard.
#pragma once
#include <cstdint>
#include <string>

#include "core/Events.h"
#include "core/Timers.h"

namespace qv {

class TClipbrdNotifier;

enum : int32_t { ceClipboardChanged = 1 };

class TClipbrd : public TEvents {
  QV_CLASS(TClipbrd, TEvents)
 public:
  TClipbrd();
  void AfterConstruction() override;

  virtual void GetText(std::u16string& text) = 0;
  virtual void PutText(const std::u16string& text) = 0;
  virtual void SetImage(TObject* image) = 0;
  virtual uint32_t GetSequenceNumber() = 0;
  virtual bool TextStartsWith(const std::u16string& prefix, bool ignoreCase) = 0;
  // The caller's bitmap, or nil.
  virtual TObject* GetImage() = 0;

  // Notifies event 1 when the sequence number moved since the last check.
  bool CheckChanged();
  // PutText, then a check on the next 100 ms tick.
  void SetText(const std::u16string& text);
  // The timer's handler (tests call it in place of the timer).
  void Tick(TTimerEvent* sender);
  bool CheckPending() const { return FCheckPending; }

 protected:
  void Destroy() override;

 private:
  TTimerRec FTimer;
  bool FCheckPending = false;
  uint32_t FLastSequence = 0;
};

class TClipboard : public TClipbrd {
  QV_CLASS(TClipboard, TClipbrd)
 public:
  TClipboard() = default;
  void AfterConstruction() override;

  void GetText(std::u16string& text) override;
  void PutText(const std::u16string& text) override;
  // A picture (an image handle or a bitmap) is offered as "image/png" and "image/bmp".
  void SetImage(TObject* image) override;
  // Grows with every change of the text, our own writes and other programs'.
  uint32_t GetSequenceNumber() override;
  bool TextStartsWith(const std::u16string& prefix, bool ignoreCase) override;
  // A new A8R8G8B8 bitmap of the "image/png" or "image/bmp" on the clipboard, or nil.
  TObject* GetImage() override;

  void Clear();
  void Close();
  // Counted: only the outermost Close closes. False when there is no clipboard.
  bool Open();
  int32_t OpenCount() const { return FOpenCount; }

 protected:
  void Destroy() override;

 private:
  void ListenerChanged(TObject* sender);
  int32_t FOpenCount = 0;
  bool FEmptied = false;
  TClipbrdNotifier* FListener = nullptr;
  uint32_t FSequence = 1;
  std::string FLastText;  // UTF-8, as last seen
  std::u16string FLastImageName;
};

class TBitmap;
// The clipboard's picture encodings: an RGBA PNG and a 32-bit bottom-up BMP with the
// 40-byte header; empty for an empty bitmap.
std::string EncodeClipboardPng(TBitmap* bitmap);
std::string EncodeClipboardBmp(TBitmap* bitmap);

// The global clipboard; nil before InitClipboard and after FinalizeClipboard.
extern TClipbrd* Clipbrd;
extern TClipboard* ClipboardInstance;

// Called for SDL events the window layer does not take; a clipboard update runs
// CheckChanged (installed on the layer's native event hook by InitClipboard).
void ClipboardNativeEvent(const void* sdlEvent);

void InitClipboard();
void FinalizeClipboard();

}  // namespace qv

// The editable-text view that the shell's input support talks to: the selection as
// a packed text range, replacing and reading ranges, and the change notification
// through which the form controller listens in front of the editor.
#pragma once
#include <cstdint>
#include <string>

#include "core/RefObject.h"

namespace qv {

class TDirectBitmap;
class TImage;
class TTextInputClient;

// Two 32-bit positions in one value, the first in the low half; the ends may come in
// either order (anchor, caret).
using TTextRange = uint64_t;

TTextRange TextRange(int32_t a, int32_t b);
TTextRange TextRangeFromLength(int32_t start, int32_t length);
int32_t TextRangeFirst(TTextRange range);
int32_t TextRangeSecond(TTextRange range);
int32_t TextRangeStart(TTextRange range);
int32_t TextRangeEnd(TTextRange range);
int32_t TextRangeLength(TTextRange range);
bool TextRangeEquals(TTextRange a, TTextRange b);

// Called as (client, reason or code, parameter).
using TTextInputNotify = TMethod<void(TTextInputClient* client, uint8_t reason, int64_t param)>;

class TTextInputClient : public TRefObject {
  QV_CLASS(TTextInputClient, TRefObject)
 public:
  TTextRange Selection = 0;
  TTextInputNotify OnChange;
  // A key offered for its character (RequestTypedChar) and whether the listener took it.
  uint16_t PendingKey = 0;
  uint8_t PendingShift = 0;
  bool AcceptChar = false;

  // Stores a range that differs from the current one and notifies reason 0.
  virtual void SetSelection(TTextRange range);
  // Replaces count characters from start (0-based) by text; false when refused.
  virtual bool ReplaceRange(const std::u16string& text, int32_t start, int32_t count) = 0;
  virtual void GetRange(std::u16string& text, int32_t start, int32_t count) = 0;
  virtual int32_t GetLength() = 0;

  // Replaces the selection; on success the selection becomes empty right after the text.
  bool InsertText(const std::u16string& text);
};

// Calls the client's notification with (client, reason, 0); true when it was called.
bool NotifyChange(TTextInputClient* client, uint8_t reason);

// The image's full-size bitmap as a direct bitmap, A8R8G8B8 when its format has alpha,
// else R8G8B8; owned by the image's store. nil for nil or when it cannot be made.
TDirectBitmap* GetImageDirectBitmap(TImage* image);

}  // namespace qv

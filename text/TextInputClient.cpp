/*
 * Packs two 32-bit text positions into one 64-bit value and keeps a client's selection in that
 * form. InsertText works through the client's own ReplaceRange and then SetSelection, which
 * reports a real change through NotifyChange. The bitmap function at the end stands apart from the
 * selection code.
 */
#include "text/TextInputClient.h"

#include <algorithm>

#include "imaging/Bitmap.h"
#include "imaging/Image.h"

namespace qv {

// The casts through uint32_t keep a negative position from spreading its sign into the other half:
// TextRange(-1, 0) is 0x00000000FFFFFFFF.
TTextRange TextRange(int32_t a, int32_t b) {
  return static_cast<uint64_t>(static_cast<uint32_t>(a)) | (static_cast<uint64_t>(static_cast<uint32_t>(b)) << 32);
}
TTextRange TextRangeFromLength(int32_t start, int32_t length) { return TextRange(start, start + length); }
int32_t TextRangeFirst(TTextRange range) { return static_cast<int32_t>(static_cast<uint32_t>(range)); }
int32_t TextRangeSecond(TTextRange range) { return static_cast<int32_t>(static_cast<uint32_t>(range >> 32)); }
int32_t TextRangeStart(TTextRange range) { return std::min(TextRangeFirst(range), TextRangeSecond(range)); }
int32_t TextRangeEnd(TTextRange range) { return std::max(TextRangeFirst(range), TextRangeSecond(range)); }
int32_t TextRangeLength(TTextRange range) {
  // In 64 bits: ends at the two extremes of the 32-bit range must not overflow.
  const int64_t d = static_cast<int64_t>(TextRangeEnd(range)) - TextRangeStart(range);
  return static_cast<int32_t>(std::min<int64_t>(d, INT32_MAX));
}
// Order counts here: (3, 7) and (7, 3) cover the same characters but differ, so SetSelection still
// notifies when just the caret changes ends.
bool TextRangeEquals(TTextRange a, TTextRange b) { return a == b; }

void TTextInputClient::SetSelection(TTextRange range) {
  if (TextRangeEquals(range, Selection)) return;
  Selection = range;
  NotifyChange(this, 0);
}

bool TTextInputClient::InsertText(const std::u16string& text) {
  const int32_t start = TextRangeStart(Selection);
  // A refused replacement leaves before the caret is computed, so InsertText itself does not touch
  // the selection then.
  if (!ReplaceRange(text, start, TextRangeLength(Selection))) return false;
  const int32_t caret = start + static_cast<int32_t>(text.size());
  SetSelection(TextRange(caret, caret));
  return true;
}

bool NotifyChange(TTextInputClient* client, uint8_t reason) {
  if (!client || !client->OnChange) return false;
  client->OnChange(client, reason, 0);
  return true;
}

TDirectBitmap* GetImageDirectBitmap(TImage* image) {
  if (!image || !image->Store()) return nullptr;
  TPixelFormat* format = image->PixelFormat() && image->PixelFormat()->HasAlpha ? pfA8R8G8B8 : pfR8G8B8;
  TBitmap* bitmap = image->Store()->GetBitmap(0, format, TDirectBitmap::StaticClassInfo());
  return bitmap && bitmap->Is<TDirectBitmap>() ? static_cast<TDirectBitmap*>(bitmap) : nullptr;
}

}  // namespace qv
